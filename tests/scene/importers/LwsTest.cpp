// The LightWave scene importer on the recording device: scenes from small LWS texts the tests
// write (hierarchies, lights and spots, cameras and zoom, bones, ambient light, fog, targets),
// the vertex weights of bones, and tables of the conversions' edge cases.
#include "scene/importers/Lws.h"
#include "scene/importers/HierarchyDepth.h"
#include "tests/scene/SceneTestSupport.h"

#include "core/base/Keyframe.h"
#include "core/base/Log.h"
#include "scene/AmbientLight.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Fog.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/Skeleton.h"
#include "scene/WeightMap.h"
#include "scene/importers/LwsScene.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "scene/MorphMap.h"
#include "tests/scene/importers/LwoFixture.h"
#include "tests/scene/importers/LwsFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn {

// Reaches the weight set-up of one geometry for one object of the open scene.
class LwsInspector {
public:
    // Passes the geometry and the parsed scene's object record at meshIndex to the importer's own
    // bone set-up. Because at() throws std::out_of_range past the last object, meshIndex must be
    // the index of an object block that the scene text really contains. That record still exists
    // when the object's file was not found.
    static void SetupBones(Lws& lws, Geom* geom, unsigned meshIndex)
    {
        lws.SetupBones(geom, lws.mpLwsScene->meshes.at(meshIndex));
    }
};

namespace Test {
namespace {

namespace fs = std::filesystem;
using namespace LwsFixture;

// Float, like the angles the importer returns, so that expected degree values convert to radians
// at the precision the assertions compare with.
constexpr float Pi = 3.14159265358979f;

// Convert hands back a Scene that the caller owns; ScenePtr deletes it when the test's pointer
// goes out of scope.
struct SceneDeleter {
    void operator()(Scene* scene) const { delete scene; }
};
using ScenePtr = std::unique_ptr<Scene, SceneDeleter>;
// Geometries are released rather than deleted. A GeomPtr holding nullptr, as Positions returns on
// failure, never calls this, because unique_ptr skips the deleter for null.
struct GeomReleaser {
    void operator()(Geom* geom) const { geom->Release(); }
};
using GeomPtr = std::unique_ptr<Geom, GeomReleaser>;

// Gives each fixture its own fresh folder under the system temporary path, so scene, object and
// log files of one test never meet those of another.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must end in six X's and
        // live in a writable buffer; std::string::data() is writable since C++17.
        std::string pattern = (fs::temp_directory_path() / "kestrivane-lws-XXXXXX").string();
        // A failure throws, so the fixture is never built without a folder of its own.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        mPath = pattern;
    }
    // Removes the folder with every file the test wrote into it, logs and objects included.
    ~TempFolder() { fs::remove_all(mPath); }
    // Only builds the path and creates nothing, so tests also use it for files that must not
    // exist, such as missing.lws.
    std::string File(const std::string& name) const { return (mPath / name).string(); }
    // Writes the bytes exactly as given; binary mode keeps newline translation away from the LWS
    // and LWO2 texts.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = File(name);
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned and opened.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

private:
    fs::path mPath;
};

// Reads a whole file, here the engine log, into one string; a file that does not open gives an
// empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// mFolder is declared before mLws, so the importer is destroyed before the folder and its files
// are removed.
class LwsTest : public RecordingSceneTest {
protected:
    // Converts the scene text, written as scene.lws in the test's folder.
    ScenePtr Import(const std::string& text)
    {
        // Every call writes the same scene.lws, so a second Import in one test replaces the first
        // text and reopens it with the same Lws.
        const std::string path = mFolder.Write("scene.lws", text);
        // Only EXPECT can be used here, since an ASSERT returns void from a function that must
        // return a ScenePtr. After a failed Open, Convert gives nullptr, which the callers'
        // ASSERT_TRUE(scene) then reports.
        EXPECT_TRUE(mLws.Open(path.c_str()));
        // Ownership of the converted scene passes straight into the ScenePtr.
        return ScenePtr(mLws.Convert(unsigned(-1), 1, unsigned(-1), false, false));
    }

    TempFolder mFolder;
    Lws mLws;
};

// Gives the keyframe curve of one component of a vector envelope. The tests read nullptr as "this
// component is static".
Core::Keyframe* Curve(Core::Envelope<D3DXVECTOR3, 3>* envelope, unsigned component)
{
    return envelope->GetChannel(component);
}

// A geometry of the given vertex positions (position and normal per vertex).
GeomPtr Positions(const std::vector<D3DXVECTOR3>& positions)
{
    // The geometry is held at once, so each early return below releases it.
    GeomPtr geom(new Geom);
    const unsigned count = unsigned(positions.size());
    // Asks for one face per three vertices, at least one, so a one-vertex geometry is created too:
    // 3 vertices give 1 face, 1 vertex gives 1. XYZ and NORMAL make six floats per vertex, the
    // stride the loop writes.
    if (!geom->Create(count, std::max(1u, count / 3), 1, D3DFVF_XYZ | D3DFVF_NORMAL, Geom::ManagedOptions))
        return nullptr;
    float* data = nullptr;
    // A failed lock returns nullptr; the GeomPtr then releases the half-built geometry.
    if (!geom->LockVertexBuffer(0, reinterpret_cast<void**>(&data)))
        return nullptr;
    // Vertex v takes floats v*6 to v*6+5: position first, then a normal of (0, 0, 1); vertex 2,
    // for example, fills floats 12 to 17.
    for (unsigned v = 0; v < count; ++v) {
        data[v * 6 + 0] = positions[v].x;
        data[v * 6 + 1] = positions[v].y;
        data[v * 6 + 2] = positions[v].z;
        data[v * 6 + 3] = 0.0f;
        data[v * 6 + 4] = 0.0f;
        data[v * 6 + 5] = 1.0f;
    }
    // Unlocked before returning, so that the bone set-up and the byte comparison can lock the
    // buffer again.
    geom->UnlockVertexBuffer();
    return geom;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tables of the fixed conversions

TEST(LwsConversions, ZoomFactorsGiveFullFieldOfViewAngles)
{
    // One row per camera: frame width and height, zoom factor, and the expected full horizontal
    // and vertical angles in degrees.
    struct Case {
        float width, height, zoom;
        float horizontalDegrees, verticalDegrees;
    };
    // The vertical angle is 2·atan(1/zoom) and the horizontal 2·atan(aspect/zoom). Zoom 1 at
    // 640×480 gives 90 degrees and 2·atan(4/3) = 106.26 degrees; zoom 3.2 gives 2·atan(0.3125) =
    // 34.71 degrees vertically. A zoom of 0 takes atan2(x, 0) = 90 degrees per half, so 180
    // degrees both ways.
    const Case cases[] = {
        {640, 480, 3.2f, 2 * std::atan2(640.0f / 480.0f, 3.2f) * 180 / Pi, 34.7076f},
        {640, 480, 1.0f, 106.2602f, 90.0f},
        {100, 100, 1.0f, 90.0f, 90.0f},
        {640, 480, 0.0f, 180.0f, 180.0f},
    };
    for (const Case& c : cases) {
        // Names the failing row by its zoom factor, which differs in every row but the two at 1.0.
        SCOPED_TRACE(c.zoom);
        // Set to 0 first, so a call that writes nothing shows up as a mismatch rather than as
        // garbage.
        float h = 0, v = 0;
        Lws::CameraZoomToFov(c.width, c.height, c.zoom, &h, &v);
        EXPECT_NEAR(h, c.horizontalDegrees, 1e-3);
        EXPECT_NEAR(v, c.verticalDegrees, 1e-3);
    }
    // The same 34.71 degrees as the table's first row, but in radians: 2·atan(1/3.2) = 0.6058.
    EXPECT_NEAR(Lws::ZoomToVerticalFov(3.2f), 0.6058, 1e-4);
    EXPECT_NEAR(Lws::ZoomToVerticalFov(3.2f), 2 * std::atan(1 / 3.2), 1e-6);
}

// LightWave's cone angle runs from the axis to the edge, its soft edge inward from the edge.
TEST(LwsConversions, SpotConesBecomeFullAnglesInRadians)
{
    // One row per spot: the file's cone and soft-edge angles, and the expected full inner and
    // outer angles in degrees.
    struct Case {
        float cone, edge;
        float innerDegrees, outerDegrees;
    };
    // Outer is twice the cone and inner twice the cone less the edge, neither below 0. So 30 and 5
    // give 60 and 50; 35 and 40 give 70 and 2·(35−40) → 0; 90 and 10 give 180 and 160; a cone of
    // −10 gives 0 for both.
    const Case cases[] = {
        {30, 5, 50, 60},  // LightWave's own defaults
        {30, 0, 60, 60},  // a hard edge
        {30, 30, 0, 60},  // soft all the way to the axis
        {35, 40, 0, 70},  // a border wider than the cone fades from the axis
        {90, 10, 160, 180},
        {-10, 0, 0, 0},   // a negative cone lights nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cone << " " << c.edge);
        // Expectations are turned into radians here, since that is what both functions return.
        EXPECT_NEAR(Lws::SpotInnerAngle(c.cone, c.edge), c.innerDegrees * Pi / 180, 1e-5);
        EXPECT_NEAR(Lws::SpotOuterAngle(c.cone), c.outerDegrees * Pi / 180, 1e-5);
    }
}

TEST(LwsConversions, PointSegmentDistances)
{
    // One row per check: segment start s, end e, point p, and the expected shortest distance from
    // p to the segment.
    struct Case {
        double s[3], e[3], p[3];
        double distance;
    };
    // The distance is to the nearest point of the segment, ends included. (3,4,1) is nearest
    // (0,0,1), which gives √(9+16) = 5; (0,3,6) is nearest the end (0,0,2), which gives √(9+16) =
    // 5 again.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 2}, {0, 0, -3}, 3},      // before the start
        {{0, 0, 0}, {0, 0, 2}, {0, 0, 1}, 0},       // on the segment
        {{0, 0, 0}, {0, 0, 2}, {3, 4, 1}, 5},       // beside it
        {{0, 0, 0}, {0, 0, 2}, {0, 3, 6}, 5},       // past the end
        {{1, 1, 1}, {1, 1, 1}, {4, 5, 1}, 5},       // a bone of no length measures to its start
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        const double d = Lws::PointSegmentDistance(c.s, c.e, c.p);
        // A zero-length segment must not turn into a division by zero that yields NaN.
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_NEAR(d, c.distance, 1e-9);
    }
}

TEST(LwsConversions, FalloffWeightsAreBoundedAndFinite)
{
    // One row per call: distance, falloff type, strength, and the exact weight expected.
    struct Case {
        double distance;
        int falloff;
        double strength;
        double weight;
    };
    // Weight is strength / distance^p. Types 0 and 1 give p = 1 (2 → 0.5); type 2 gives p = 2
    // (0.25); type 3 gives p = 4 (3/16 with strength 3); type 8 gives p = 128. Larger types stay
    // at 128, and negative ones act as p = 1. At 0.5, 0.5^128 = 2^−128, so the weight 2^128 is
    // clamped to FLT_MAX; a distance of 0 and a NaN strength both give 0.
    const Case cases[] = {
        {2, 0, 1, 0.5},
        {2, 1, 1, 0.5},
        {2, 2, 1, 0.25},
        {2, 3, 3, 3.0 / 16},
        {0.5, 8, 1, double(FLT_MAX)},             // 2^128 is past the float range
        {2, 8, 1, std::pow(2.0, -128)},
        {2, INT_MAX, 1, std::pow(2.0, -128)},      // types past ^128 are ^128
        {2, -5, 1, 0.5},
        {2, INT_MIN, 1, 0.5},
        {0, 2, 1, 0},                              // on the bone: no weight from it
        {1e-30, 8, 1, double(FLT_MAX)},
        {1e-30, 8, -1, -double(FLT_MAX)},
        {2, 1, std::nan(""), 0},
        {2, 1, INFINITY, double(FLT_MAX)},
        {INFINITY, 1, INFINITY, 0},               // 0 x infinity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " " << c.falloff << " " << c.strength);
        const double w = Lws::FalloffWeight(c.distance, c.falloff, c.strength);
        // A weight must never be NaN and never leave the float range, whatever the distance, type
        // or strength.
        EXPECT_FALSE(std::isnan(w));
        EXPECT_LE(std::fabs(w), double(FLT_MAX));
        // EXPECT_DOUBLE_EQ allows only a few units in the last place, so the clamp must land on
        // FLT_MAX itself, and 2^−128 must come out exact.
        EXPECT_DOUBLE_EQ(w, c.weight);
    }
}

TEST(LwsConversions, ObjectFileNames)
{
    // One row per name: the name as written, and the name GetValidFilename should return.
    struct Case {
        const char* name;
        const char* valid;
    };
    // A drive letter directly followed by a path gets a slash after its colon ("C:objects/…" →
    // "C:/objects/…"). Names already separated, backslash paths, names without a drive and the
    // empty name come back unchanged.
    const Case valid[] = {
        {"C:objects/a.lwo", "C:/objects/a.lwo"},
        {"C:/objects/a.lwo", "C:/objects/a.lwo"},
        {"C:\\objects\\a.lwo", "C:\\objects\\a.lwo"},
        {"C:a.lwo", "C:/a.lwo"}, // the object importer's rule
        {"objects/a.lwo", "objects/a.lwo"},
        {"", ""},
    };
    for (const Case& c : valid)
        EXPECT_STREQ(Lws::GetValidFilename(c.name).c_str(), c.valid) << c.name;

    // A separate importer opened from memory: OpenText takes the scene path "D:scenes/show.lws",
    // whose folder the flag-1 lookups below resolve against.
    Lws lws;
    // Only a header and no items, just enough for OpenText to succeed.
    const std::string head = "LWSC\n3\n";
    ASSERT_TRUE(lws.OpenText("D:scenes/show.lws", head.data(), head.size()));
    // One row per lookup: the object name, the flag passed to ConvertToLwsFilename, and the
    // expected result.
    struct Place {
        const char* name;
        unsigned flag;
        const char* result;
    };
    // Flag 0 only repairs the drive, as GetValidFilename does. Flag 1 keeps just the file name
    // after the last slash or backslash and puts it in the scene's folder with the drive repaired:
    // "Objects\Ship.lwo" → "D:/scenes/Ship.lwo"; a name without an extension such as "box" stays
    // as it is.
    const Place places[] = {
        {"Objects\\Ship.lwo", 0, "Objects\\Ship.lwo"},
        {"Objects\\Ship.lwo", 1, "D:/scenes/Ship.lwo"},
        {"C:objects/box.lwo", 0, "C:/objects/box.lwo"},
        {"C:objects/box.lwo", 1, "D:/scenes/box.lwo"},
        {"box", 1, "D:/scenes/box"},
    };
    for (const Place& p : places) {
        // ConvertToLwsFilename rewrites its argument in place, so each row starts from a fresh
        // copy.
        Core::String name = p.name;
        lws.ConvertToLwsFilename(name, p.flag);
        EXPECT_STREQ(name.c_str(), p.result) << p.name << " " << p.flag;
    }
}

// ---------------------------------------------------------------------------------------------
// Scenes without objects

TEST_F(LwsTest, NothingOpenConvertsToNothing)
{
    // Nothing has been opened yet, so there is nothing to convert.
    EXPECT_EQ(mLws.Convert(0, 0, 0, false, false), nullptr);
    // A file that does not exist fails to open.
    EXPECT_FALSE(mLws.Open(mFolder.File("missing.lws").c_str()));
    EXPECT_EQ(mLws.Convert(0, 0, 0, false, false), nullptr);
    // A header of another kind is refused and leaves the importer closed, which IsOpen confirms.
    EXPECT_FALSE(mLws.Open(mFolder.Write("not.lws", "LWOB\n3\n").c_str()));
    EXPECT_FALSE(mLws.IsOpen());
    // A header with no items converts to a scene without nodes and without fog.
    ASSERT_TRUE(mLws.Open(mFolder.Write("empty.lws", Head()).c_str()));
    ScenePtr scene(mLws.Convert(0, 0, 0, false, false));
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->GetNodeCount(), 0u);
    EXPECT_EQ(scene->GetFog(), nullptr);
    // Close discards what was parsed, so a later Convert returns nullptr again.
    mLws.Close();
    EXPECT_EQ(mLws.Convert(0, 0, 0, false, false), nullptr);
}

TEST_F(LwsTest, NullObjectsBecomeHelpersWithMotionAndPivots)
{
    // Id(1, n) points at the n-th object item, as the mesh(n) node names below show. Child hangs
    // under Root and GrandChild under Child; Short gives only two channel values.
    const std::string text = Head() +
        NullBlock("Root", {1, 2, 3, 0.5, 0.25, 0.125, 2, 3, 4}, "PivotPosition 7 8 9\nPivotRotation 90 0 0\n\n") +
        NullBlock("Child", Rest, "ParentItem " + Id(1, 0) + "\n\n") +
        NullBlock("Short", {5, 6}) +   // two channels: the rest stay static
        NullBlock("GrandChild", Rest, "ParentItem " + Id(1, 1) + "\n\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetHelperCount(), 4u);
    // Node names are "mesh(i).Name", where i counts object items in file order.
    Node* root = scene->FindNode("mesh(0).Root", NodeType_Helper);
    Node* child = scene->FindNode("mesh(1).Child", NodeType_Helper);
    Node* grandChild = scene->FindNode("mesh(3).GrandChild", NodeType_Helper);
    Node* shortMotion = scene->FindNode("mesh(2).Short", NodeType_Helper);
    ASSERT_TRUE(root && child && grandChild && shortMotion);
    EXPECT_EQ(child->GetParent(), root);
    EXPECT_EQ(grandChild->GetParent(), child);
    // Root and Short have no parent, so they are the two roots.
    EXPECT_EQ(scene->GetRootNodeCount(), 2u);

    // Position x, y, z; heading to y, pitch to x, bank to z; scale; rotations as they are.
    struct Channel {
        // One row per motion channel: the envelope, the component index within it, and the value
        // expected at time 0.
        Core::Envelope<D3DXVECTOR3, 3>* envelope;
        unsigned component;
        float value;
    };
    // Heading (0.5) lands on y, pitch (0.25) on x, bank (0.125) on z. Motion rotations are
    // compared exactly as written in the file, with no degree conversion.
    const Channel channels[] = {
        {root->GetPosition(), 0, 1},   {root->GetPosition(), 1, 2},   {root->GetPosition(), 2, 3},
        {root->GetRotation(), 1, 0.5}, {root->GetRotation(), 0, 0.25}, {root->GetRotation(), 2, 0.125},
        {root->GetScale(), 0, 2},      {root->GetScale(), 1, 3},      {root->GetScale(), 2, 4},
    };
    for (const Channel& c : channels) {
        Core::Keyframe* curve = Curve(c.envelope, c.component);
        ASSERT_NE(curve, nullptr);
        EXPECT_FLOAT_EQ(curve->Eval(0.0f), c.value);
    }
    // Pivot rotation heading 90 degrees: y.
    EXPECT_FLOAT_EQ(root->GetPivotPosition()->value.z, 9.0f);
    // Pivot rotations, unlike motion channels, are read as degrees: heading 90 becomes π/2 =
    // 1.5707963 on y.
    EXPECT_FLOAT_EQ(root->GetPivotRotation()->value.x, 0.0f);
    EXPECT_NEAR(root->GetPivotRotation()->value.y, 1.5707963f, 1e-6);
    EXPECT_FLOAT_EQ(root->GetPivotRotation()->value.z, 0.0f);

    // Short's two values fill position x and y only; z, rotation and scale get no curve.
    EXPECT_NE(Curve(shortMotion->GetPosition(), 1), nullptr);
    EXPECT_EQ(Curve(shortMotion->GetPosition(), 2), nullptr);
    EXPECT_EQ(Curve(shortMotion->GetRotation(), 1), nullptr);
    EXPECT_EQ(Curve(shortMotion->GetScale(), 0), nullptr);
}

TEST_F(LwsTest, KeysKeepTheirSpansParametersAndBehaviours)
{
    // Each key gives value, time, span type and six parameters; 9 marks a parameter that the span
    // type should not take. Span types 0 to 5 run through TCB, Hermite, Bezier, linear, step and
    // two-handle Bezier.
    const std::vector<Key> keys = {
        {1, 0, 0, {0.1, 0.2, 0.3, 9, 9, 9}},     // TCB: tension, continuity, bias
        {2, 1, 1, {0.4, 0.5, 0.6, 0.7, 0.8, 9}}, // Hermite: and the tangents
        {3, 2, 2, {0.1, 0.1, 0.1, 1.5, 2.5, 9}}, // Bezier: the same
        {4, 3, 3, {9, 9, 9, 9, 9, 9}},           // linear: none
        {5, 4, 4, {9, 9, 9, 9, 9, 9}},           // step: none
        {6, 5, 5, {-0.3, 0.1, 0.2, -0.4, 9, 9}}, // two-handle Bezier: handle times and values
    };
    // N's motion has no channel values at all, while Animated's carries the six keys above. The
    // test expects the curve's pre behaviour to be Repeat and its post behaviour Offset.
    ScenePtr scene = Import(Head() + NullBlock("N", {}, "") + "AddNullObject Animated\n" +
                            MotionWith("ObjectMotion", Rest, 0, keys, 2, 4) + "\n");
    ASSERT_TRUE(scene);
    Node* node = scene->FindNode("mesh(1).Animated", 255);
    ASSERT_NE(node, nullptr);
    Core::Keyframe* curve = Curve(node->GetPosition(), 0);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->GetPreBehavior(), Core::KeyframeBehavior_Repeat);
    EXPECT_EQ(curve->GetPostBehavior(), Core::KeyframeBehavior_Offset);
    ASSERT_EQ(curve->GetKeyCount(), 6u);
    // Key k sits at time k with value k+1, and its interpolation enum equals the file's span type
    // k. That only holds if the enum keeps the file's order from 0 to 5.
    for (unsigned k = 0; k < 6; ++k) {
        const Core::KeyframeKey* key = curve->GetKey(k);
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(key->GetTime(), float(k));
        EXPECT_FLOAT_EQ(key->GetChannel(), float(k + 1));
        EXPECT_EQ(int(key->GetInterpolation()), int(k));
    }
    auto key = [&](unsigned k) { return curve->GetKey(k); };
    // TCB keeps tension, continuity and bias but no tangents. Hermite and Bezier also take
    // parameters 4 and 5 as incoming and outgoing tangents (0.7, 2.5). Linear and step take
    // nothing, so their 9s are dropped.
    EXPECT_FLOAT_EQ(key(0)->GetTension(), 0.1f);
    EXPECT_FLOAT_EQ(key(0)->GetBias(), 0.3f);
    EXPECT_FLOAT_EQ(key(0)->GetIncomingTangent(), 0.0f) << "TCB keys take no tangents";
    EXPECT_FLOAT_EQ(key(1)->GetContinuity(), 0.5f);
    EXPECT_FLOAT_EQ(key(1)->GetIncomingTangent(), 0.7f);
    EXPECT_FLOAT_EQ(key(2)->GetOutgoingTangent(), 2.5f);
    EXPECT_FLOAT_EQ(key(3)->GetTension(), 0.0f);
    EXPECT_FLOAT_EQ(key(4)->GetIncomingTangent(), 0.0f);
    // Two-handle Bezier keys read their parameters as incoming time and value, then outgoing time
    // and value: −0.3, 0.1, 0.2, −0.4. They carry no tension.
    EXPECT_FLOAT_EQ(key(5)->GetIncomingTime(), -0.3f);
    EXPECT_FLOAT_EQ(key(5)->GetIncomingValue(), 0.1f);
    EXPECT_FLOAT_EQ(key(5)->GetOutgoingTime(), 0.2f);
    EXPECT_FLOAT_EQ(key(5)->GetOutgoingValue(), -0.4f);
    EXPECT_FLOAT_EQ(key(5)->GetTension(), 0.0f);

    // An empty motion channel still gets its curve; the node keeps its static value then.
    Node* empty = scene->FindNode("mesh(0).N", 255);
    ASSERT_NE(empty, nullptr);
    // N was given no channel values, so its position x has no curve.
    EXPECT_EQ(Curve(empty->GetPosition(), 0), nullptr) << "no channels, no curves";
}

TEST_F(LwsTest, LightTypesColoursRangesAndAttenuation)
{
    // Light types 0, 1 and 2 are directional, point and spot. Types 3, 4 and 7 have no direct
    // counterpart and fall back to point. Pulse animates its intensity and three colour channels
    // through envelopes.
    const std::string text = Head() +
        LightBlock("Sun", 0, "LightColor 1 0.5 0.25\nLightIntensity 0.75\n\n") +
        LightBlock("Lamp", 1, "LightFalloffType 1\nLightRange 12.5\n\n") +
        LightBlock("Spot", 2, "LightConeAngle 30\nLightEdgeAngle 5\n\n") +
        LightBlock("Linear", 3) + LightBlock("Area", 4) + LightBlock("Odd", 7) +
        LightBlock("Pulse", 1, "LightIntensity (envelope)\n" + Envelope({{0, 0, 3, {}}, {2, 1, 3, {}}}) +
                              "LightColor (envelope)\n" + Envelope({{1, 0, 3, {}}}) + Envelope({{0.5, 0, 3, {}}}) +
                              Envelope({{0.25, 0, 3, {}}, {1, 2, 3, {}}}) + "\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    // The seven blocks give seven lights, listed in file order.
    ASSERT_EQ(scene->GetLightCount(), 7u);
    const LightType types[] = {LightType_Directional, LightType_Point, LightType_Spot, LightType_Point,
                               LightType_Point,       LightType_Point, LightType_Point};
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(scene->GetLight(i)->GetLightType(), types[i]) << scene->GetLight(i)->GetName();

    Light* sun = scene->GetLight(0);
    EXPECT_STREQ(sun->GetName(), "light(0).Sun");
    EXPECT_FLOAT_EQ(sun->GetDiffuse()->value.r, 1.0f);
    EXPECT_FLOAT_EQ(sun->GetDiffuse()->value.g, 0.5f);
    EXPECT_FLOAT_EQ(sun->GetDiffuse()->value.b, 0.25f);
    EXPECT_FALSE(sun->GetDiffuse()->IsAnimated());
    EXPECT_FLOAT_EQ(sun->GetDiffuseIntensity()->value, 0.75f);
    // Falloff type 0 gives an unlimited range, stored as FLT_MAX, and it is not animated.
    EXPECT_FLOAT_EQ(sun->GetRange()->value, FLT_MAX) << "falloff type 0: no range";
    EXPECT_FLOAT_EQ(sun->GetRange()->value, 3.4028235e38f);
    EXPECT_FALSE(sun->GetRange()->IsAnimated());
    // The file sets none of these, so they are the converter's fixed values: ambient alpha 0,
    // specular 1, attenuation 1/0/0, falloff 2.
    EXPECT_FLOAT_EQ(sun->GetAmbient()->value.a, 0.0f);
    EXPECT_FLOAT_EQ(sun->GetSpecular()->value.g, 1.0f);
    EXPECT_FLOAT_EQ(sun->GetAttenuation(LightAttenuation_Constant)->value, 1.0f);
    EXPECT_FLOAT_EQ(sun->GetAttenuation(LightAttenuation_Linear)->value, 0.0f);
    EXPECT_FLOAT_EQ(sun->GetAttenuation(LightAttenuation_Quadratic)->value, 0.0f);
    EXPECT_FLOAT_EQ(sun->GetFalloff()->value, 2.0f);
    // With falloff type 1, the Lamp takes its LightRange of 12.5.
    EXPECT_FLOAT_EQ(scene->GetLight(1)->GetRange()->value, 12.5f);

    Light* pulse = scene->GetLight(6);
    // Intensity keys go from value 0 at time 0 to 2 at time 1, linearly, so time 0.5 evaluates to
    // 1.
    ASSERT_NE(pulse->GetDiffuseIntensity()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(pulse->GetDiffuseIntensity()->GetChannel(0)->Eval(0.5f), 1.0f);
    ASSERT_NE(pulse->GetDiffuse()->GetChannel(2), nullptr);
    // Channel 2 is blue: 0.25 at time 0 to 1 at time 2, linearly, so time 1 gives 0.625.
    EXPECT_FLOAT_EQ(pulse->GetDiffuse()->GetChannel(2)->Eval(1.0f), 0.625f);
    // The file has three colour envelopes, so channel 3, alpha, gets no curve.
    EXPECT_EQ(pulse->GetDiffuse()->GetChannel(3), nullptr) << "alpha keeps its default";
    // An animated channel's static value is its first key's value, here 0.25.
    EXPECT_FLOAT_EQ(pulse->GetDiffuse()->value.b, 0.25f);
}

// The file's cone and soft-edge angles are degrees from the axis and inward from the edge;
// the light's inner and outer angles are full angles in radians.
TEST_F(LwsTest, SpotConesAreConvertedFromDegreesWithTheirKeys)
{
    // One spot per case: default angles, static angles, an animated cone, an animated edge, both
    // animated on shared times, and both animated on different times.
    const std::string text = Head() +
        LightBlock("Default", 2) +
        LightBlock("Static", 2, "LightConeAngle 30\nLightEdgeAngle 5\n\n") +
        LightBlock("Opening", 2, "LightConeAngle (envelope)\n" + Envelope({{10, 0, 3, {}}, {40, 1, 3, {}}}) +
                                "LightEdgeAngle 5\n\n") +
        LightBlock("Softening", 2, "LightConeAngle 30\nLightEdgeAngle (envelope)\n" +
                                  Envelope({{0, 0, 1, {0, 0, 0, 10, 20, 0}}, {30, 1, 3, {}}}) + "\n") +
        LightBlock("Both", 2, "LightConeAngle (envelope)\n" + Envelope({{20, 0, 3, {}}, {40, 2, 3, {}}}) +
                             "LightEdgeAngle (envelope)\n" + Envelope({{0, 0, 3, {}}, {10, 2, 3, {}}}) + "\n") +
        LightBlock("Apart", 2, "LightConeAngle (envelope)\n" + Envelope({{20, 0, 3, {}}, {40, 2, 3, {}}}) +
                              "LightEdgeAngle (envelope)\n" + Envelope({{0, 1, 3, {}}, {10, 3, 3, {}}}) + "\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetLightCount(), 6u);
    const float rad = Pi / 180;

    // The parser's defaults, 35 and 40 degrees: a cone of 70 degrees that fades from its axis.
    Light* defaults = scene->GetLight(0);
    // Cone 35 and edge 40 give an outer angle of 70 and an inner angle of 2·(35−40), which stops
    // at 0.
    EXPECT_NEAR(defaults->GetOuterConeAngle()->value, 70 * rad, 1e-5);
    EXPECT_FLOAT_EQ(defaults->GetInnerConeAngle()->value, 0.0f);

    Light* fixed = scene->GetLight(1);
    // 30 and 5 give 60 and 50 degrees, as in the conversion table.
    EXPECT_NEAR(fixed->GetOuterConeAngle()->value, 60 * rad, 1e-5);
    EXPECT_NEAR(fixed->GetInnerConeAngle()->value, 50 * rad, 1e-5);
    EXPECT_FALSE(fixed->GetOuterConeAngle()->IsAnimated());

    Light* opening = scene->GetLight(2);
    // Each cone angle is a single value, so its curve is channel 0.
    Core::Keyframe* outer = opening->GetOuterConeAngle()->GetChannel(0);
    Core::Keyframe* inner = opening->GetInnerConeAngle()->GetChannel(0);
    ASSERT_TRUE(outer && inner);
    // Cone keys of 10 and 40 at times 0 and 1 double to 20 and 80, linear between them (50 at
    // 0.5). With the edge at 5, inner runs 2·(10−5) = 10 to 2·(40−5) = 70.
    EXPECT_NEAR(opening->GetOuterConeAngle()->value, 20 * rad, 1e-5) << "the first key's value";
    EXPECT_NEAR(outer->Eval(0.0f), 20 * rad, 1e-5);
    EXPECT_NEAR(outer->Eval(1.0f), 80 * rad, 1e-5);
    EXPECT_NEAR(outer->Eval(0.5f), 50 * rad, 1e-5);
    EXPECT_NEAR(inner->Eval(0.0f), 10 * rad, 1e-5);
    EXPECT_NEAR(inner->Eval(1.0f), 70 * rad, 1e-5);

    // Only the border is animated: the inner angle follows it the other way, its tangents too.
    Light* softening = scene->GetLight(3);
    EXPECT_FALSE(softening->GetOuterConeAngle()->IsAnimated());
    EXPECT_NEAR(softening->GetOuterConeAngle()->value, 60 * rad, 1e-5);
    // Inner = 2·(30 − edge): 60 at time 0, where the edge is 0, and 0 at time 1, where it is 30.
    // The edge key's Hermite tangents 10 and 20 become −20 and −40 degrees, doubled and negated.
    inner = softening->GetInnerConeAngle()->GetChannel(0);
    ASSERT_NE(inner, nullptr);
    EXPECT_NEAR(inner->Eval(0.0f), 60 * rad, 1e-5);
    EXPECT_NEAR(inner->Eval(1.0f), 0.0f, 1e-5);
    EXPECT_NEAR(inner->GetKey(0)->GetIncomingTangent(), -20 * rad, 1e-5);
    EXPECT_NEAR(inner->GetKey(0)->GetOutgoingTangent(), -40 * rad, 1e-5);

    Light* both = scene->GetLight(4);
    // Both curves are keyed at times 0 and 2, so inner is 2·(20−0) = 40 and 2·(40−10) = 60, and
    // outer at 2 is 80.
    inner = both->GetInnerConeAngle()->GetChannel(0);
    ASSERT_NE(inner, nullptr);
    EXPECT_NEAR(inner->Eval(0.0f), 40 * rad, 1e-5);
    EXPECT_NEAR(inner->Eval(2.0f), 60 * rad, 1e-5);
    EXPECT_NEAR(both->GetOuterConeAngle()->GetChannel(0)->Eval(2.0f), 80 * rad, 1e-5);

    // Cone keyed at 0 and 2 s, border at 1 and 3 s: the inner angle is keyed at all four times,
    // twice the cone less the border (20 - 0, 30 - 0, 40 - 5, 40 - 10 degrees). With the cone's
    // times alone it would run 40, 55, 70, 70.
    inner = scene->GetLight(5)->GetInnerConeAngle()->GetChannel(0);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->GetKeyCount(), 4u);
    // The two extra times check the merged keys interpolate. At 0.5, cone 25 less edge 0 doubles
    // to 50. At 2.5, cone 40 less edge 7.5 doubles to 65.
    const float apart[][2] = {{0, 40}, {1, 60}, {2, 70}, {3, 60}, {0.5f, 50}, {2.5f, 65}};
    for (const auto& [time, degrees] : apart)
        EXPECT_NEAR(inner->Eval(time), degrees * rad, 1e-5) << "at " << time;
}

// Keys whose soft edge is wider than the cone, or whose cone is negative, stop at 0 as the
// static angles do.
TEST_F(LwsTest, KeyedSpotConesStopAtZeroLikeStaticOnes)
{
    // Each spot drives its inner angle below 0 at its second key: cone 30→5 under edge 10, edge
    // 5→30 over cone 20, and cone 20→−10 with edge 5→25.
    const std::string text = Head() +
        LightBlock("Narrowing", 2, "LightConeAngle (envelope)\n" + Envelope({{30, 0, 3, {}}, {5, 1, 3, {}}}) +
                                  "LightEdgeAngle 10\n\n") +
        LightBlock("Widening", 2, "LightConeAngle 20\nLightEdgeAngle (envelope)\n" +
                                 Envelope({{5, 0, 3, {}}, {30, 1, 3, {}}}) + "\n") +
        LightBlock("Both", 2, "LightConeAngle (envelope)\n" + Envelope({{20, 0, 3, {}}, {-10, 1, 3, {}}}) +
                             "LightEdgeAngle (envelope)\n" + Envelope({{5, 0, 3, {}}, {25, 1, 3, {}}}) + "\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetLightCount(), 3u);
    const float rad = Pi / 180;
    struct Row {
        unsigned light;
        float inner0, inner1; // full angles in degrees at the two key times
    };
    // Inner at the first key: 2·(30−10) = 40, 2·(20−5) = 30 and 2·(20−5) = 30; at the second key
    // each would be negative and stops at 0.
    for (const Row& row : {Row{0, 40, 0}, Row{1, 30, 0}, Row{2, 30, 0}}) {
        SCOPED_TRACE(row.light);
        Core::Keyframe* inner = scene->GetLight(row.light)->GetInnerConeAngle()->GetChannel(0);
        ASSERT_NE(inner, nullptr);
        ASSERT_EQ(inner->GetKeyCount(), 2u);
        EXPECT_NEAR(inner->GetKey(0)->GetChannel(), row.inner0 * rad, 1e-5);
        // The clamped key must be exactly 0, so it is compared exactly.
        EXPECT_FLOAT_EQ(inner->GetKey(1)->GetChannel(), row.inner1 * rad);
    }
    // A negative keyed cone: the outer angle stops at 0 too.
    Core::Keyframe* outer = scene->GetLight(2)->GetOuterConeAngle()->GetChannel(0);
    ASSERT_NE(outer, nullptr);
    // Cone 20 doubles to 40, and −10 would give −20, which stops at 0.
    EXPECT_NEAR(outer->GetKey(0)->GetChannel(), 40 * rad, 1e-5);
    EXPECT_FLOAT_EQ(outer->GetKey(1)->GetChannel(), 0.0f);
}

TEST_F(LwsTest, CamerasTakeTheirZoomAsVerticalFieldOfView)
{
    // Default keeps the parser's zoom and frame. Wide sets zoom 1 and a 320×240 frame. Zooming
    // keys its zoom. Flat has a frame of no height. Nine is written by hand with nine motion
    // values.
    const std::string text = Head() +
        CameraBlock("Default") +
        CameraBlock("Wide", "ZoomFactor 1\nFrameSize 320 240\n\n", {1, 2, 3, 0.1, 0.2, 0.3}) +
        CameraBlock("Zooming", "ZoomFactor (envelope)\n" + Envelope({{3.2, 0, 1, {0, 0, 0, 0.5, 0.25, 0}}, {1, 2, 3, {}}}) +
                              "FrameSize 1920 1080\n\n") +
        CameraBlock("Flat", "FrameSize 640 0\n\n") +
        "AddCamera\nCameraName Nine\n" + Motion("CameraMotion", {1, 2, 3, 0, 0, 0, 5, 6, 7}) + "\n";
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetCameraCount(), 5u);
    Camera* standard = scene->GetCamera(0);
    EXPECT_STREQ(standard->GetName(), "camera(0).Default");
    // The default zoom of 3.2 gives 2·atan(1/3.2) = 0.6058 rad; the default frame is 640×480.
    EXPECT_NEAR(standard->GetFieldOfView()->value, 0.6058f, 1e-4);
    EXPECT_FLOAT_EQ(standard->GetAspectRatio()->value, 640.0f / 480.0f);
    EXPECT_FALSE(standard->GetFieldOfView()->IsAnimated());

    Camera* wide = scene->GetCamera(1);
    // Zoom 1 gives 2·atan(1) = π/2; a 320×240 frame gives the same 4:3 aspect ratio.
    EXPECT_NEAR(wide->GetFieldOfView()->value, Pi / 2, 1e-6);
    EXPECT_FLOAT_EQ(wide->GetAspectRatio()->value, 4.0f / 3.0f);
    // Heading, the first rotation value 0.1, lands on y, as it does for null objects.
    EXPECT_FLOAT_EQ(Curve(wide->GetRotation(), 1)->Eval(0), 0.1f);

    Camera* zooming = scene->GetCamera(2);
    EXPECT_FLOAT_EQ(zooming->GetAspectRatio()->value, 1920.0f / 1080.0f);
    Core::Keyframe* fov = zooming->GetFieldOfView()->GetChannel(0);
    ASSERT_NE(fov, nullptr);
    ASSERT_EQ(fov->GetKeyCount(), 2u);
    // Each zoom key is turned into a vertical angle: 3.2 → 0.6058 and 1 → π/2 at time 2. The first
    // key keeps its Hermite span.
    EXPECT_NEAR(fov->GetKey(0)->GetChannel(), 0.6058f, 1e-4);
    EXPECT_NEAR(fov->GetKey(1)->GetChannel(), Pi / 2, 1e-6);
    EXPECT_FLOAT_EQ(fov->GetKey(1)->GetTime(), 2.0f);
    EXPECT_EQ(fov->GetKey(0)->GetInterpolation(), Core::Interpolation_Hermite);
    // The tangent is copied as written in the file, with no zoom-to-angle conversion.
    EXPECT_FLOAT_EQ(fov->GetKey(0)->GetOutgoingTangent(), 0.25f) << "tangents are kept";
    EXPECT_NEAR(fov->Eval(2.0f), Pi / 2, 1e-6);

    // A frame of no height from a damaged file keeps the 4:3 frame rather than an infinite one.
    EXPECT_FLOAT_EQ(scene->GetCamera(3)->GetAspectRatio()->value, 640.0f / 480.0f);
    // Cameras have no scale channels.
    Camera* nine = scene->GetCamera(4);
    // Nine's position has its z curve, but the nine values give no scale channels.
    EXPECT_NE(Curve(nine->GetPosition(), 2), nullptr);
    EXPECT_EQ(Curve(nine->GetScale(), 0), nullptr);
}

TEST_F(LwsTest, AmbientLightAndFog)
{
    // Fog type 0 means no fog, even though distances and a colour are given.
    ScenePtr plain = Import(Head() + "AmbientColor 0.5 0.25 0.125\nAmbientIntensity 0.5\nFogType 0\n"
                                     "FogMinDistance 3\nFogMaxDistance 30\nFogColor 1 1 1\n");
    ASSERT_TRUE(plain);
    AmbientLight* ambient = plain->GetAmbientLight();
    ASSERT_NE(ambient, nullptr);
    EXPECT_FLOAT_EQ(ambient->GetColor()->value.r, 0.5f);
    EXPECT_FLOAT_EQ(ambient->GetColor()->value.b, 0.125f);
    // The intensity stays 0.5 as written; it is not folded into the colour.
    EXPECT_FLOAT_EQ(ambient->GetIntensity()->value, 0.5f);
    EXPECT_FALSE(ambient->GetColor()->IsAnimated());
    EXPECT_EQ(plain->GetFog(), nullptr) << "fog type 0: no fog, whatever the channels say";

    ScenePtr animated = Import(
        Head() + "AmbientColor (envelope)\n" + Envelope({{0.1, 0, 3, {}}, {0.9, 1, 3, {}}}) + Envelope({{0.2, 0, 3, {}}}) +
        Envelope({}) + "AmbientIntensity (envelope)\n" + Envelope({{1, 0, 3, {}}, {3, 2, 3, {}}}) + "FogType 1\n" +
        "FogMinDistance 2\nFogMaxDistance (envelope)\n" + Envelope({{10, 0, 3, {}}, {20, 1, 3, {}}}) +
        "FogColor 0.25 0.5 0.75\nFogMinAmount 0.5\n");
    ASSERT_TRUE(animated);
    ambient = animated->GetAmbientLight();
    ASSERT_NE(ambient->GetColor()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(ambient->GetColor()->GetChannel(0)->Eval(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(ambient->GetColor()->value.r, 0.1f);
    EXPECT_NE(ambient->GetColor()->GetChannel(1), nullptr);
    // Blue keeps the parser's default of 0.25.
    EXPECT_EQ(ambient->GetColor()->GetChannel(2), nullptr) << "an envelope without keys stays static";
    EXPECT_FLOAT_EQ(ambient->GetColor()->value.b, 0.25f) << "and keeps the parser's default";
    ASSERT_NE(ambient->GetIntensity()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(ambient->GetIntensity()->GetChannel(0)->Eval(1.0f), 2.0f);

    Fog* fog = animated->GetFog();
    ASSERT_NE(fog, nullptr);
    // The near distance is a plain 2; the far distance is keyed 10→20 over times 0 to 1, giving 15
    // at 0.5, with 10, its first key, as the static value.
    EXPECT_FLOAT_EQ(fog->GetNearDistance()->value, 2.0f);
    EXPECT_FALSE(fog->GetNearDistance()->IsAnimated());
    ASSERT_NE(fog->GetFarDistance()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(fog->GetFarDistance()->GetChannel(0)->Eval(0.5f), 15.0f);
    EXPECT_FLOAT_EQ(fog->GetFarDistance()->value, 10.0f);
    EXPECT_FLOAT_EQ(fog->GetColor()->value.r, 0.25f);
    EXPECT_FLOAT_EQ(fog->GetColor()->value.b, 0.75f);
}

TEST_F(LwsTest, TargetsAndParentsOfEveryKind)
{
    // Id(kind, index) points at the item: kind 1 objects, 2 lights, 3 cameras, as the links below
    // show. Nowhere points at light 9, which does not exist, and at a kind 7 item, which is not a
    // kind.
    const std::string text = Head() +
        NullBlock("Target") +
        LightBlock("Spot", 2, "TargetItem " + Id(1, 0) + "\n\n") +
        CameraBlock("Cam", "ParentItem " + Id(2, 0) + "\nTargetItem " + Id(1, 0) + "\n\n") +
        NullBlock("Under camera", Rest, "ParentItem " + Id(3, 0) + "\n\n") +
        NullBlock("Nowhere", Rest, "ParentItem " + Id(2, 9) + "\nTargetItem " + Id(7, 0) + "\n\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    Node* target = scene->FindNode("mesh(0).Target", 255);
    Node* spot = scene->FindNode("light(0).Spot", 255);
    Node* camera = scene->FindNode("camera(0).Cam", 255);
    ASSERT_TRUE(target && spot && camera);
    EXPECT_EQ(spot->GetTarget(), target);
    EXPECT_EQ(camera->GetParent(), spot);
    // Cam has both a parent and a target; the parent is kept and the target dropped.
    EXPECT_EQ(camera->GetTarget(), nullptr) << "an item with a parent is not aimed at its target";
    EXPECT_EQ(scene->FindNode("mesh(1).Under camera", 255)->GetParent(), camera);
    Node* nowhere = scene->FindNode("mesh(2).Nowhere", 255);
    // Links to items that do not exist are dropped, not guessed.
    EXPECT_EQ(nowhere->GetParent(), nullptr);
    EXPECT_EQ(nowhere->GetTarget(), nullptr);
}

TEST_F(LwsTest, ParentLinksThatWouldMakeACycleAreRefusedWithALogLine)
{
    const std::string logPath = mFolder.File("engine.log");
    // The log is opened before the import and closed after it, so the refused link's line is
    // written out before ReadAll reads it.
    ASSERT_TRUE(Core::Log::Create(logPath.c_str()));
    // Links are taken in file order. A→B is accepted; B→A would close a loop and is refused with a
    // log line; Self→Self is dropped by the parser; C→B is accepted. B and Self stay roots.
    const std::string text = Head() +
        NullBlock("A", Rest, "ParentItem " + Id(1, 1) + "\n\n") +
        NullBlock("B", Rest, "ParentItem " + Id(1, 0) + "\n\n") +
        NullBlock("Self", Rest, "ParentItem " + Id(1, 2) + "\n\n") +
        NullBlock("C", Rest, "ParentItem " + Id(1, 1) + "\n\n");
    ScenePtr scene = Import(text);
    Core::Log::Close();
    ASSERT_TRUE(scene);
    Node* a = scene->FindNode("mesh(0).A", 255);
    Node* b = scene->FindNode("mesh(1).B", 255);
    Node* self = scene->FindNode("mesh(2).Self", 255);
    EXPECT_EQ(a->GetParent(), b);
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(self->GetParent(), nullptr);
    EXPECT_EQ(scene->FindNode("mesh(3).C", 255)->GetParent(), b);
    EXPECT_EQ(scene->GetRootNodeCount(), 2u);
    const std::string log = ReadAll(logPath);
    EXPECT_NE(log.find("mesh(1).B cannot take mesh(0).A as its parent"), std::string::npos) << log;
    // The self-link is dropped before any cycle check, so the log never names Self.
    EXPECT_EQ(log.find("mesh(2).Self"), std::string::npos) << "the parser drops a link to the item itself";
    // The tree can be walked: every node updates without recursing forever.
    scene->Render(0.0f, 0.0f);
}

// Every walk of the tree recurses once per level; a chain from a hostile file is cut where it
// would pass the limit, so that a deep file cannot overflow the stack.
TEST_F(LwsTest, HierarchiesDeeperThanTheLimitAreCut)
{
    // Logging is on, so that the line for the cut link can be found afterwards.
    const std::string logPath = mFolder.File("engine.log");
    ASSERT_TRUE(Core::Log::Create(logPath.c_str()));
    // Ten nulls more than the limit, so the chain must be cut once, with nine nodes hanging under
    // the cut.
    const unsigned count = MaxHierarchyDepth + 10;
    std::string text = Head();
    for (unsigned i = 0; i < count; ++i)
        text += "AddNullObject N" + std::to_string(i) + "\n\n" + (i ? "ParentItem " + Id(1, i - 1) + "\n\n" : "");
    ScenePtr scene = Import(text);
    Core::Log::Close();
    ASSERT_TRUE(scene);
    // Every node is kept; only the one link that would pass the limit is dropped.
    ASSERT_EQ(scene->GetNodeCount(), count);
    EXPECT_EQ(DeepestLevel(*scene), MaxHierarchyDepth);
    EXPECT_EQ(scene->GetRootNodeCount(), 2u) << "the first node, and the one cut off with the rest under it";
    const std::string log = ReadAll(logPath);
    // N0 to N1023 fill the 1024 levels, so N1024's link to N1023 is refused. N1024 becomes the
    // second root, with the remaining nine below it.
    EXPECT_NE(log.find("cannot take mesh(1023).N1023 as its parent: the hierarchy would be deeper than 1024 levels"),
              std::string::npos)
        << log.substr(0, 400);
    // Rendering walks the whole tree; with the cut, no walk goes deeper than the limit.
    scene->Render(0.0f, 0.0f);
}

TEST_F(LwsTest, BonesTakeRestPosesAndLinkOnlyToBones)
{
    // Upper has a rest position 2 up y, a pitch of 90, length 3 and weight map Arm. Lower has a
    // rest position 3 along z and length 2.
    BoneSpec upper;
    upper.name = "Upper";
    upper.restPosition[1] = 2;
    upper.restDirection[1] = 90; // pitch 90 degrees
    upper.restLength = 3;
    upper.weightMap = "Arm";
    BoneSpec lower;
    lower.name = "Lower";
    lower.restPosition[2] = 3;
    lower.restLength = 2;
    // Holder is object item 0 and the missing object item 1. Upper hangs under the missing object,
    // and Lower under bone 0 of object 1 via Id(4, 1, 0).
    const std::string text = Head() + NullBlock("Holder") +
        ObjectBlock("missing.lwo", 1, Rest, "ParentItem " + Id(1, 0) + "\n\n") +
        BoneBlock(upper, "ParentItem " + Id(1, 1) + "\n\n") +
        BoneBlock(lower, "ParentItem " + Id(4, 1, 0) + "\n\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    // The object's file is missing, yet its bones still become Bone nodes.
    EXPECT_EQ(scene->GetMeshCount(), 0u) << "an object that is not found gives no node";
    ASSERT_EQ(scene->GetBoneCount(), 2u);
    auto* first = static_cast<Bone*>(scene->FindNode("bone(0).Upper", NodeType_Bone));
    auto* second = static_cast<Bone*>(scene->FindNode("bone(1).Lower", NodeType_Bone));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetParent(), nullptr) << "a bone under an object (here a missing one) is a root bone";
    EXPECT_EQ(second->GetParent(), first);
    EXPECT_STREQ(first->GetWeightMapName(), "Arm");
    EXPECT_FLOAT_EQ(first->GetRestLength(), 3.0f);
    // Pitch 90 degrees lands on x as π/2.
    EXPECT_NEAR(first->GetRestRotation()->x, Pi / 2, 1e-6) << "pitch is x";
    EXPECT_FLOAT_EQ(first->GetRestRotation()->y, 0.0f);
    EXPECT_FLOAT_EQ(first->GetRestPosition()->y, 2.0f);
    // Rest matrices are then built along the bone chain: the first bone starts at its rest
    // position, the second at its own rest position moved by the first bone's rest pose.
    EXPECT_FLOAT_EQ(first->GetRestStart().y, 2.0f);
    const D3DXVECTOR3 end = first->GetRestEnd();
    // The end lies 3 from the start along y; only the distance is checked, so the sign the
    // rotation gives does not matter.
    EXPECT_NEAR(std::fabs(end.y - 2.0f), 3.0f, 1e-5) << "pitch 90 turns the bone's length onto y";
    // Lower's start is its own rest position carried through Upper's rest pose, which places it on
    // Upper's end.
    EXPECT_NEAR(second->GetRestStart().y, end.y, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Vertex weights of bones

namespace {

// Rest start, rest length and strength of one bone. Its direction stays the BoneSpec default.
struct BoneAt {
    double start[3];
    double length;
    double strength = 1.0;
};

// Writes a scene whose object item 0 is a missing file with the given falloff type, followed by
// one bone per entry, all parented to that object and named B0, B1, ….
std::string BoneScene(const std::vector<BoneAt>& bones, int falloff, const std::vector<BoneSpec>& specs = {})
{
    std::string text = Head() + ObjectBlock("missing.lwo", 1, Rest, "BoneFalloffType " + std::to_string(falloff) + "\n\n");
    for (size_t i = 0; i < bones.size(); ++i) {
        // Other fields come from specs when one is given for this bone. Name, rest position,
        // length and strength are always taken from bones.
        BoneSpec spec = i < specs.size() ? specs[i] : BoneSpec{};
        spec.name = "B" + std::to_string(i);
        for (int c = 0; c < 3; ++c)
            spec.restPosition[c] = bones[i].start[c];
        spec.restLength = bones[i].length;
        spec.strength = bones[i].strength;
        text += BoneBlock(spec, "ParentItem " + Id(1, 0) + "\n\n");
    }
    return text;
}

} // namespace

class LwsBoneTest : public LwsTest {
protected:
    // Converts the bones, binds them to a geometry of the given vertices and sets up weights.
    Skeleton* Weigh(const std::string& text, const std::vector<D3DXVECTOR3>& vertices,
                    WeightMapList* maps = nullptr)
    {
        // The scene is stored in the fixture, so its bones outlive this call for as long as the
        // skeleton points at them.
        mScene = Import(text);
        if (!mScene)
            return nullptr;
        mGeom = Positions(vertices);
        if (!mGeom)
            return nullptr;
        // A null list leaves the geometry without weight maps.
        mGeom->SetWeightMapList(maps);
        // Bones go into the skeleton in scene order, so a skeleton index equals the bone's index
        // in the text. The expected slot numbers rely on this.
        auto* skeleton = new Skeleton;
        for (unsigned i = 0; i < mScene->GetBoneCount(); ++i)
            skeleton->AddBone(static_cast<Bone*>(mScene->GetBone(i)));
        EXPECT_TRUE(mGeom->SetSkeleton(skeleton));
        // The local reference is dropped only after the geometry has taken the skeleton.
        skeleton->Release();
        // Object record 0 is the object block BoneScene writes first; its falloff type and weight
        // maps drive the weighting.
        LwsInspector::SetupBones(mLws, mGeom.get(), 0);
        return mGeom->GetSkeleton();
    }
    // The skeleton holds the scene's Bone pointers, so it is detached from the geometry before the
    // geometry is released and the scene deleted.
    void TearDown() override
    {
        if (mGeom)
            mGeom->SetSkeleton(nullptr);
        mGeom.reset();
        mScene.reset();
        LwsTest::TearDown();
    }

    ScenePtr mScene;
    GeomPtr mGeom;
};

TEST_F(LwsBoneTest, WeightsFollowDistanceFalloffAndStrength)
{
    // One row per vertex check: the bones, the falloff type, the vertex, the expected bone slots
    // in order, and their weights after normalising.
    struct Case {
        const char* what;
        std::vector<BoneAt> bones;
        int falloff;
        D3DXVECTOR3 vertex;
        std::vector<int> slots;
        std::vector<float> weights;
    };
    // Bones run along z from their start. Vertex (1,0,0.5) is 1 from B0 and 2 from B1. Inverse
    // distance gives 1 and 0.5, normalised to 2/3 and 1/3; squared gives 1 and 0.25, that is 0.8
    // and 0.2. With strength 3 against 1 at equal distances it is 0.75 and 0.25.
    const Case cases[] = {
        {"inverse distance, normalised", {{{0, 0, 0}, 1}, {{3, 0, 0}, 1}}, 1, {1, 0, 0.5f}, {0, 1}, {2.0f / 3, 1.0f / 3}},
        {"squared", {{{0, 0, 0}, 1}, {{3, 0, 0}, 1}}, 2, {1, 0, 0.5f}, {0, 1}, {0.8f, 0.2f}},
        {"on a bone: no weight from it", {{{0, 0, 0}, 2}, {{3, 0, 0}, 1}}, 1, {0, 0, 1}, {1}, {1}},
        {"strength scales", {{{0, 0, 0}, 1, 3}, {{2, 0, 0}, 1, 1}}, 1, {1, 0, 0.5f}, {0, 1}, {0.75f, 0.25f}},
        {"weights cancelling to 0 stay as they are", {{{0, 0, 0}, 1, 1}, {{2, 0, 0}, 1, -1}}, 1, {1, 0, 0.5f},
         {0, 1}, {1, -1}},
        {"a bone of no length measures to its start", {{{0, 0, 0}, 0, 1}, {{6, 8, 0}, 2, -1}}, 1, {3, 4, 0},
         {0, 1}, {0.2f, -0.2f}},
        {"falloff types past ^128 are ^128", {{{0, 0, 0}, 1}}, INT_MAX, {2, 0, 0}, {0}, {1}},
        // The second bone lies 2^(1/128) away against 1: ^128 halves its weight, any higher power
        // (or a loop over every squaring the type asks for) leaves it nothing.
        {"falloff types past ^128 weigh as ^128", {{{0, 0, 0}, 1}, {{1 + 1.0054299011128028, 0, 0}, 1}}, INT_MAX,
         {1, 0, 0.5f}, {0, 1}, {2.0f / 3, 1.0f / 3}},
        {"weights past the float range stay finite", {{{0, 0, 0}, 1, 1e30}, {{0, 0.5, 0}, 1, 1e30}}, 8,
         {0, 0.25f, 0.5f}, {0, 1}, {0.5f, 0.5f}},
        {"no strength, no bone", {{{0, 0, 0}, 1, 0}}, 1, {1, 0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The vertex is repeated three times so that the geometry holds one whole triangle; only
        // vertex 0 is checked.
        Skeleton* skeleton = Weigh(BoneScene(c.bones, c.falloff), {c.vertex, c.vertex, c.vertex});
        ASSERT_NE(skeleton, nullptr);
        const SkeletonVertex* v = skeleton->GetVertex(0);
        // Each vertex has four slots; the ones not used must hold bone −1 and weight 0.
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_FALSE(std::isnan(v->Weights[k]));
            if (k < c.slots.size()) {
                EXPECT_EQ(v->Bones[k], c.slots[k]) << k;
                EXPECT_NEAR(v->Weights[k], c.weights[k], 1e-5) << k;
            } else {
                EXPECT_EQ(v->Bones[k], -1) << k;
                EXPECT_EQ(v->Weights[k], 0.0f) << k;
            }
        }
        // Weigh replaces the scene before the geometry, so the old skeleton is detached first.
        // Otherwise it would outlive the bones it points at.
        mGeom->SetSkeleton(nullptr);
    }
}

TEST_F(LwsBoneTest, SixBonesKeepTheFourStrongest)
{
    std::vector<BoneAt> bones;
    for (int i = 0; i < 6; ++i)
        bones.push_back({{double(i + 1), 0, 0}, 0}); // points at distance 1 .. 6 from the origin
    // After the swap, bone 0 sits at x = 5 and bone 4 at x = 1. The weights in list order are 1/5,
    // 1/2, 1/3, 1/4, 1, 1/6.
    std::swap(bones[0], bones[4]);                  // list order is not weight order
    Skeleton* skeleton = Weigh(BoneScene(bones, 1), {{0, 0, 0}});
    ASSERT_NE(skeleton, nullptr);
    const SkeletonVertex* v = skeleton->GetVertex(0);
    // The four largest are kept, strongest first: bone 4 (1), 1 (1/2), 2 (1/3), 3 (1/4). Bones 0
    // and 5 are dropped, and the four kept are normalised by their own sum of 2.083.
    EXPECT_EQ(std::vector<int>(v->Bones, v->Bones + 4), (std::vector<int>{4, 1, 2, 3}));
    const double sum = 1 + 1.0 / 2 + 1.0 / 3 + 1.0 / 4;
    EXPECT_NEAR(v->Weights[0], 1 / sum, 1e-6);
    EXPECT_NEAR(v->Weights[3], 0.25 / sum, 1e-6);
    EXPECT_NEAR(v->Weights[0] + v->Weights[1] + v->Weights[2] + v->Weights[3], 1.0f, 1e-6);
}

TEST_F(LwsBoneTest, WeightMapsChooseTheirVertices)
{
    BoneSpec byMap;
    byMap.weightMap = "Arm";
    BoneSpec onlyMap;
    onlyMap.weightMap = "Leg";
    // With weightMapOnly set, this bone weighs only the vertices in its map, whatever its
    // distance.
    onlyMap.weightMapOnly = 1;
    BoneSpec missingMap;
    missingMap.weightMap = "Tail";
    auto* maps = new WeightMapList;
    auto* arm = new WeightMap;
    // Sized for the three entries added below; each entry is a vertex index and a weight.
    arm->Create(3);
    arm->SetName("arm"); // names match ignoring case
    arm->AddVertex({0, 0.5f});
    arm->AddVertex({2, NAN});
    arm->AddVertex({99, 1.0f}); // past the geometry: ignored
    maps->AddMap(arm);
    auto* leg = new WeightMap;
    leg->Create(2);
    leg->SetName("Leg");
    leg->AddVertex({1, 0.25f});
    leg->AddVertex({2, INFINITY});
    maps->AddMap(leg);
    // Bone 0 at distance 1 from every vertex (weight 1 before its map), bone 1 far away but
    // weight-map only, bone 2 with a map the geometry does not have.
    const std::vector<BoneAt> bones = {{{0, 1, 0}, 1}, {{50, 0, 0}, 1}, {{0, -4, 0}, 1}};
    Skeleton* skeleton = Weigh(BoneScene(bones, 1, {byMap, onlyMap, missingMap}),
                               {{0, 0, 0.5f}, {0, 0, 0.5f}, {0, 0, 0.5f}}, maps);
    ASSERT_NE(skeleton, nullptr);
    struct Expect {
        std::vector<int> slots;
        std::vector<float> weights;
    };
    // Bone 0 gives weight only to vertices in Arm and is scaled by the map: 0.5 on vertex 0,
    // nothing on vertex 1, which is not in Arm. Tail does not exist, so bone 2 falls back to
    // distance alone.
    const Expect expected[] = {
        {{0, 2}, {0.5f / 0.75f, 0.25f / 0.75f}}, // arm 0.5 x 1, the bone without map 1/4
        {{1, 2}, {0.5f, 0.5f}},                   // leg's 0.25 as it stands
        {{1, 2}, {1.0f, 0.0f}},                   // NaN gives no weight; infinity the largest float
    };
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SkeletonVertex* v = skeleton->GetVertex(i);
        for (unsigned k = 0; k < expected[i].slots.size(); ++k) {
            EXPECT_EQ(v->Bones[k], expected[i].slots[k]);
            EXPECT_NEAR(v->Weights[k], expected[i].weights[k], 1e-6);
        }
        // Whatever the maps hold, NaN or infinity, every weight must come out finite.
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_TRUE(std::isfinite(v->Weights[k]));
    }
}

// With a bone in the scene but none bound to the geometry, the weighting changes nothing: no
// skeleton appears, the vertices keep every byte, the geometry keeps its one reference.
TEST_F(LwsBoneTest, AGeometryWithoutSkeletonIsLeftAlone)
{
    // The scene has one bone, but the geometry below is never given a skeleton.
    ScenePtr scene = Import(BoneScene({{{0, 0, 0}, 1}}, 1));
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetBoneCount(), 1u);
    GeomPtr geom = Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_TRUE(geom);
    // Copies every vertex byte under a read-only lock. The copy is empty if the lock fails, and
    // the buffer is unlocked either way.
    auto bytes = [&] {
        void* data = nullptr;
        std::string copy;
        if (geom->LockVertexBuffer(D3DLOCK_READONLY, &data) && data)
            copy.assign(static_cast<const char*>(data), size_t(geom->GetVertexCount()) * geom->GetBytesPerVertex());
        geom->UnlockVertexBuffer();
        return copy;
    };
    const std::string before = bytes();
    // Without bytes the comparison below would prove nothing.
    ASSERT_FALSE(before.empty());
    LwsInspector::SetupBones(mLws, geom.get(), 0);
    // A null geometry is accepted as well and changes nothing.
    LwsInspector::SetupBones(mLws, nullptr, 0);
    EXPECT_EQ(geom->GetSkeleton(), nullptr);
    EXPECT_EQ(bytes(), before);
    // The set-up keeps no reference of its own to the geometry.
    EXPECT_EQ(geom->GetRefCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Objects through their LWO2 files

namespace {

// A two-layer object: layer 0 a triangle on surface "Hull", layer 1 a square. The triangle's
// points carry weight map "Arm" (point 0) and morph targets "Smile" and "Frown".
std::string TwoLayerObject()
{
    using namespace LwoFixture;
    // LWS layer numbers count from 1, so LWS layer 1 is this LWO layer 0 triangle and LWS layer 2
    // is the square. The square's one quad comes out as two triangles. Polygon 0 of each layer
    // takes tag 0, Hull.
    return Form(Tags({"Hull"}) + Layer(0) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
                VertexMap("WGHT", 1, "Arm", {{0, {1.0f}}}) + VertexMap("MORF", 3, "Smile", {{1, {0, 0, 2}}}) +
                VertexMap("MORF", 3, "Frown", {{2, {0, 0, -2}}}) + Faces({{0, 1, 2}}) +
                PolygonTags("SURF", {{0, 0}}) + Layer(1) + Points({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) +
                Faces({{0, 1, 2, 3}}) + PolygonTags("SURF", {{0, 0}}));
}

// Writes the text of a morph mixer plugin block: the target count, then each target's quoted name
// and its weight text. Each weight text is a value, optionally with an envelope, and is followed
// by one more line.
std::string MorphMixer(const std::vector<std::pair<std::string, std::string>>& targets)
{
    std::string text = "Plugin DisplacementHandler 1 LW_MorphMixer\n" + std::to_string(targets.size()) + "\nVersion\n{ Groups\n}\n";
    for (const auto& [name, weight] : targets)
        text += "Target\n\"" + name + "\"\n" + weight + "skipped\n";
    return text + "EndPlugin\n";
}

} // namespace

TEST_F(LwsTest, ObjectsShareGeometryByFileAndLayer)
{
    // The object is written into the test folder, the same folder that holds scene.lws.
    const std::string object = mFolder.Write("ship.lwo", TwoLayerObject());
    // Objects\ship.lwo is not found where it is written but is found beside the scene. The
    // absolute path is found as is. Layer 2 is expected to give the square. The missing file and
    // layer 5 give no mesh.
    const std::string text = Head() +
        ObjectBlock("Objects\\ship.lwo", 1, {1, 0, 0, 0, 0, 0, 1, 1, 1}, "ShadowOptions 2\n\n") + // found beside the scene
        ObjectBlock(object, 1) +                                    // found where the file says
        ObjectBlock("objects/SHIP.lwo", 2) +
        ObjectBlock("nowhere/missing.lwo", 1) +
        ObjectBlock("ship.lwo", 5) +                                // no such layer
        NullBlock("Orphan", Rest, "ParentItem " + Id(1, 3) + "\n\n") +
        NullBlock("Rider", Rest, "ParentItem " + Id(1, 0) + "\n\n");
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetMeshCount(), 3u) << "the missing object and the missing layer give no node";
    Mesh* first = scene->GetMesh(0);
    Mesh* second = scene->GetMesh(1);
    Mesh* square = scene->GetMesh(2);
    // The mesh and its geometry keep the object's name as the scene wrote it.
    EXPECT_STREQ(first->GetName(), "mesh(0).Objects\\ship.lwo");
    ASSERT_TRUE(first->GetGeom() && second->GetGeom() && square->GetGeom());
    EXPECT_EQ(first->GetGeom()->GetFaceCount(), 1u);
    EXPECT_STREQ(first->GetGeom()->GetFilename(), "Objects\\ship.lwo");
    EXPECT_EQ(first->GetGeom()->GetLayerIndex(), 1u);
    // Geometry is shared by name as written, so the absolute path gets a geometry of its own even
    // though it names the same file.
    EXPECT_NE(second->GetGeom(), first->GetGeom()) << "another file name";
    EXPECT_EQ(square->GetGeom()->GetFaceCount(), 2u);
    EXPECT_EQ(square->GetGeom()->GetLayerIndex(), 2u);
    // ShadowOptions 2 makes the first mesh cast shadows; the second, with no ShadowOptions, does
    // not.
    EXPECT_TRUE(first->CastShadow());
    EXPECT_FALSE(second->CastShadow());
    EXPECT_FLOAT_EQ(Curve(first->GetPosition(), 0)->Eval(0), 1.0f);
    // Rotation keys of meshes keep the file's spans (here TCB) and values, as every channel does.
    ASSERT_NE(Curve(first->GetRotation(), 1), nullptr);
    EXPECT_EQ(Curve(first->GetRotation(), 1)->GetKey(0)->GetInterpolation(), Core::Interpolation_Tcb);
    // Every mesh names the object ship and the surface Hull, so all three share one shader,
    // ship.Hull.
    EXPECT_EQ(scene->GetShaderCount(), 1u) << "one shader per object name and surface";
    ASSERT_NE(scene->FindShader("ship.Hull"), nullptr);

    // Orphan's parent, object item 3, gave no node, so Orphan becomes a root. Node names keep the
    // file's item indices, 5 and 6, despite the gaps.
    EXPECT_EQ(scene->FindNode("mesh(5).Orphan", 255)->GetParent(), nullptr) << "its parent failed to load";
    EXPECT_EQ(scene->FindNode("mesh(6).Rider", 255)->GetParent(), first);

    // The same file and layer again shares the geometry.
    ScenePtr twice = Import(Head() + ObjectBlock(object, 1) + ObjectBlock(object, 1) + ObjectBlock(object, 2));
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->GetMeshCount(), 3u);
    EXPECT_EQ(twice->GetMesh(0)->GetGeom(), twice->GetMesh(1)->GetGeom());
    EXPECT_NE(twice->GetMesh(0)->GetGeom(), twice->GetMesh(2)->GetGeom());
    EXPECT_EQ(twice->GetShaderCount(), 1u);
    twice->Render(0.0f, 0.0f);
}

// An object that gives no mesh is left out with one line naming the object, its layer and why.
TEST_F(LwsTest, ObjectsThatGiveNoMeshAreNamedWithTheirLayer)
{
    using namespace LwoFixture;
    // One file per way an object can fail: a good two-layer object, a face pointing at point 7 of
    // 3, an LWOB form, four bytes, points without faces, and a folder.
    const std::string ship = mFolder.Write("ship.lwo", TwoLayerObject());
    const std::string damaged = mFolder.Write("damaged.lwo", Form(Layer(0) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Faces({{0, 1, 7}})));
    const std::string lwob = mFolder.Write("old.lwo", Form(Chunk("PNTS", F4s(0, 0, 0)), "LWOB"));
    const std::string short_ = mFolder.Write("short.lwo", "FORM");
    const std::string points = mFolder.Write("points.lwo", Form(Layer(0) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0})));
    const std::string folder = mFolder.File("folder.lwo");
    fs::create_directory(folder);
    // One row per failure: what it is, the object path, the LWS layer, and the log line expected
    // for it.
    const struct {
        const char* what;
        std::string object;
        int layer;
        std::string line;
    } cases[] = {
        {"no such layer", ship, 5, "LWS: object '" + ship + "' layer 5 is left out: the object has no layer 5"},
        {"a layer without triangles", points, 1, "LWS: object '" + points + "' layer 1 is left out: the layer has no triangles"},
        {"damaged", damaged, 1, "LWS: object '" + damaged + "' layer 1 is left out: '" + damaged + "': it is damaged: chunk 'POLS' at byte "},
        {"LWOB", lwob, 1,
         "LWS: object '" + lwob + "' layer 1 is left out: '" + lwob + "': it is an LWOB object (LightWave 5); only LWO2 objects are read"},
        {"shorter than a header", short_, 1,
         "LWS: object '" + short_ + "' layer 1 is left out: '" + short_ + "': it is shorter than an object header"},
        {"a folder", folder, 1, "LWS: object '" + folder + "' layer 1 is left out: '" + folder + "': it does not open: Is a directory"},
        {"missing where the scene names it and beside the scene", "nowhere/missing.lwo", 1,
         "LWS: object 'nowhere/missing.lwo' layer 1 is left out: 'nowhere/missing.lwo' and '" + mFolder.File("missing.lwo") +
             "' do not open: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logPath = mFolder.File("engine.log");
        ASSERT_TRUE(Core::Log::Create(logPath.c_str()));
        // The Kept null follows the failing object, to show the failure drops only that object.
        ScenePtr scene = Import(Head() + ObjectBlock(c.object, c.layer) + NullBlock("Kept"));
        Core::Log::Close();
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->GetMeshCount(), 0u);
        EXPECT_EQ(scene->GetNodeCount(), 1u) << "the null object stays";
        const std::string log = ReadAll(logPath);
        // The expected line is searched for, not matched whole, so the damaged case needs only the
        // start of its message before the byte offset.
        EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
        // Counts the object lines: each failure must be reported exactly once.
        size_t lines = 0;
        for (size_t at = log.find("LWS: object "); at != std::string::npos; at = log.find("LWS: object ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << log;
    }
}

TEST_F(LwsTest, TheMorphMixerAnimatesTheObjectsMorphTargets)
{
    const std::string object = mFolder.Write("face.lwo", TwoLayerObject());
    // The mixer follows the first object and applies to it. Smile is 0.75 with keys going 0→1 over
    // times 0 to 2. Frown is 0.5 with no keys. Missing names a morph target that the object lacks.
    const std::string text = Head() + ObjectBlock(object, 1) +
        MorphMixer({{"Smile", "0.75\n" + Envelope({{0, 0, 3, {}}, {1, 2, 3, {}}})},
                    {"Frown", "0.5\n" + Envelope({})},
                    {"Missing", "1\n" + Envelope({{1, 0, 3, {}}})}}) +
        ObjectBlock(object, 1);
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetMeshCount(), 2u);
    Geom* geom = scene->GetMesh(0)->GetGeom();
    ASSERT_NE(geom, nullptr);
    MorphMap* morphs = geom->GetMorphMap();
    ASSERT_NE(morphs, nullptr);
    VertexDisplacementMap* smile = morphs->FindMap("Smile");
    VertexDisplacementMap* frown = morphs->FindMap("Frown");
    ASSERT_TRUE(smile && frown);
    // The static weight is the written 0.75, not the first key's 0; the curve evaluates to 0.5 at
    // time 1.
    EXPECT_FLOAT_EQ(smile->GetMorphWeight()->value, 0.75f);
    ASSERT_NE(smile->GetMorphWeight()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(smile->GetMorphWeight()->GetChannel(0)->Eval(1.0f), 0.5f);
    EXPECT_FLOAT_EQ(frown->GetMorphWeight()->value, 0.5f);
    EXPECT_EQ(frown->GetMorphWeight()->GetChannel(0), nullptr) << "a weight without keys stays static";
    // The mixer's object has geometry of its own; the next one may share it.
    EXPECT_EQ(scene->GetMesh(1)->GetGeom(), geom);
    scene->Render(1.0f, 0.0f);
}

TEST_F(LwsTest, ObjectsWithBonesAreSkinnedByDistanceAndWeightMap)
{
    const std::string object = mFolder.Write("arm.lwo", TwoLayerObject());
    BoneSpec mapped;
    mapped.name = "Mapped";
    mapped.weightMap = "Arm";
    mapped.weightMapOnly = 1;
    mapped.restPosition[0] = 5;
    BoneSpec near;
    near.name = "Near";
    near.restPosition[0] = 1;
    near.restPosition[1] = 1; // a point-like bone at (1, 1, 0)
    near.restLength = 0;
    // Mapped counts only where the Arm map has point 0 at weight 1. Near is a point-like bone hung
    // under bone 0 of object 0 via Id(4, 0, 0).
    const std::string text = Head() + ObjectBlock(object, 1, Rest, "BoneFalloffType 1\n\n") +
        BoneBlock(mapped, "ParentItem " + Id(1, 0) + "\n\n") + BoneBlock(near, "ParentItem " + Id(4, 0, 0) + "\n\n") +
        ObjectBlock(object, 1);
    ScenePtr scene = Import(text);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetMeshCount(), 2u);
    Geom* geom = scene->GetMesh(0)->GetGeom();
    ASSERT_NE(geom, nullptr);
    Skeleton* skeleton = geom->GetSkeleton();
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetBoneCount(), 2u);
    EXPECT_STREQ(skeleton->GetBone(0)->GetName(), "bone(0).Mapped");
    EXPECT_EQ(skeleton->GetBone(0)->GetParent(), nullptr) << "a bone under its object is a root bone";
    EXPECT_EQ(skeleton->GetBone(1)->GetParent(), skeleton->GetBone(0));
    ASSERT_EQ(skeleton->GetVertexCount(), 3u);
    // Vertex 0 is in the map: the mapped bone weighs its map's 1 as it stands, the near bone
    // the inverse distance to its rest start (placed under the mapped bone).
    const Bone* nearBone = skeleton->GetBone(1);
    // Near's rest start is taken from the skeleton, since its rest position of (1,1,0) is placed
    // under the mapped bone.
    const D3DXVECTOR3 start = nearBone->GetRestStart();
    for (unsigned v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const SkeletonVertex* vertex = skeleton->GetVertex(v);
        const D3DXVECTOR3 d = vertex->Position - start;
        // Falloff type 1 gives the inverse of the distance from the vertex to that start.
        const float nearWeight = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (v == 0) {
            EXPECT_EQ(vertex->Bones[0], 0);
            EXPECT_EQ(vertex->Bones[1], 1);
            // The mapped bone gives its map's weight of 1; together with the near bone's weight,
            // the pair is normalised.
            EXPECT_NEAR(vertex->Weights[0], 1.0f / (1.0f + nearWeight), 1e-5);
            EXPECT_NEAR(vertex->Weights[1], nearWeight / (1.0f + nearWeight), 1e-5);
        } else {
            // Vertices 1 and 2 are not in Arm, so only the near bone is left, with weight 1.
            EXPECT_EQ(vertex->Bones[0], 1) << "outside the map: the mapped bone gives nothing";
            EXPECT_EQ(vertex->Bones[1], -1);
            EXPECT_FLOAT_EQ(vertex->Weights[0], 1.0f);
        }
    }
    EXPECT_NE(scene->GetMesh(1)->GetGeom(), nullptr);
    scene->Render(0.5f, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Damaged scenes

TEST_F(LwsTest, DamagedScenesNeverCrashTheConversion)
{
    BoneSpec bone;
    bone.weightMap = "W";
    const std::string object = mFolder.Write("box.lwo", TwoLayerObject());
    // Every block carries a value the converter must survive: pivot angles past float range, NaN
    // and −inf; layer INT_MIN; falloff types INT_MIN and INT_MAX; links to bone 200 and to object
    // 99; cone keys of ±1e38 with invalid span types; a NaN edge; a negative range; zoom keys of 0
    // and −1 with a 0×0 frame; an unknown fog type; envelopes left open.
    const std::string good = Head() + NullBlock("Root", Rest, "PivotRotation 1e39 nan -inf\n\n") +
        ObjectBlock(object, INT_MIN) + ObjectBlock(object, 1, Rest, "BoneFalloffType -2147483648\n\n") +
        BoneBlock(bone, "ParentItem " + Id(4, 2, 0) + "\n\n") + ObjectBlock(object, 1, Rest, "UseBonesFrom 99\n\n") +
        ObjectBlock("missing.lwo", 0, Rest, "ParentItem " + Id(1, 0) + "\nBoneFalloffType 2147483647\n\n") +
        BoneBlock(bone, "ParentItem " + Id(4, 1, 200) + "\n\n") + BoneBlock(bone, "ParentItem " + Id(4, 1, 0) + "\n\n") +
        LightBlock("L", 2, "LightConeAngle (envelope)\n" + Envelope({{1e38, 0, 9, {}}, {-1e38, -1, -3, {}}}, 99, -7) +
                          "LightEdgeAngle nan\nLightFalloffType 3\nLightRange -1\n\n") +
        CameraBlock("C", "ZoomFactor (envelope)\n" + Envelope({{0, 0, 5, {}}, {-1, 1, 2, {}}}) + "FrameSize 0 0\n\n") +
        "FogType 7\nFogMinDistance (envelope)\n{ Envelope\n" + "AmbientColor (envelope)\n";
    // Every prefix of the file, and the file with single lines dropped.
    std::vector<std::string> lines;
    // Splits the text into lines, each keeping its '\n'; the last piece runs to the end, newline
    // or not.
    for (size_t start = 0; start < good.size();) {
        const size_t end = good.find('\n', start);
        // Keeping the newline makes the pieces join back into the original text.
        lines.push_back(good.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
        start = end == std::string::npos ? good.size() : end + 1;
    }
    unsigned converted = 0;
    // Each n gives the first n lines as a prefix and the whole text without line n. At n equal to
    // the line count, both are the full text.
    for (size_t n = 0; n <= lines.size(); ++n) {
        std::string prefix, without;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i < n)
                prefix += lines[i];
            if (i != n)
                without += lines[i];
        }
        for (const std::string* text : {&prefix, &without}) {
            Lws lws;
            // The path only names the scene for object lookups; the text comes from memory. A text
            // that does not open is skipped.
            if (!lws.OpenText(mFolder.File("damaged.lws").c_str(), text->data(), text->size()))
                continue;
            // Any text that opens must convert to a scene and render without crashing.
            ScenePtr scene(lws.Convert(0, 0, 0, false, false));
            ASSERT_TRUE(scene);
            scene->Render(0.5f, 0.5f);
            ++converted;
        }
    }
    // Of the 2·(lines+1) texts, more than half must open and convert.
    EXPECT_GT(converted, lines.size()) << "most of the damaged texts still parse";
}

} // namespace Test
} // namespace Kestrivane::Vaskelorn

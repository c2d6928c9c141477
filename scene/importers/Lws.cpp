/*
 * Turns a parsed LightWave scene into an engine Scene. Open or OpenText parses the scene text into
 * mpLwsScene, and Convert then works in a fixed order: it turns each item into a node (a mesh
 * loaded through Lwo, a helper for a null object, a light, a camera or a bone), builds name
 * tables, attaches skeletons, links parents and targets, sets ambient light and fog, computes bone
 * rest matrices and finally the bone weights of each skinned vertex. Items and nodes are found by
 * lower-cased name through mItemsByName and mNodesByName, and Convert fills both before any step
 * that needs them. Convert hands the finished scene to the caller and keeps no pointer to it.
 */
#include "scene/importers/Lws.h"

#include "core/base/Keyframe.h"
#include "core/base/Log.h"
#include "core/base/MathUtil.h"
#include "scene/AmbientLight.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Fog.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/MorphMap.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"
#include "scene/WeightMap.h"
#include "scene/importers/DebugTrace.h"
#include "scene/importers/HierarchyDepth.h"
#include "scene/importers/ImportPath.h"
#include "scene/importers/Lwo.h"
#include "scene/importers/LwsScene.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace Kestrivane::Vaskelorn {

using namespace Lightwave;

namespace {

// Motion channels by their position in an item's motion list.
enum MotionChannel : unsigned {
    // The order is that of an item's motion list. ConvertNode uses the index directly: entries 0
    // to 2 feed position channels 0 to 2, and entries 6 to 8 feed scale channels 0 to 2.
    Motion_PositionX,
    Motion_PositionY,
    Motion_PositionZ,
    Motion_Heading,
    Motion_Pitch,
    Motion_Bank,
    Motion_ScaleX,
    Motion_ScaleY,
    Motion_ScaleZ,
    // Nine channels. Meshes, helpers, lights and bones pass this as their channel count.
    Motion_Count,
};
// Cameras have no scale channels.
constexpr unsigned CameraMotionCount = Motion_ScaleX;

// The product is taken in double and narrowed to float, so 180 gives pi.
float Radians(float degrees) { return static_cast<float>(degrees * Lws::DegToRad); }

// A weight as a float: NaN becomes 0, anything beyond the float range its largest value.
float FiniteWeight(double weight)
{
    // NaN is tested first because std::clamp would pass it through unchanged. 1e300 becomes
    // FLT_MAX and negative infinity becomes -FLT_MAX.
    if (std::isnan(weight))
        return 0.0f;
    return static_cast<float>(std::clamp(weight, -double(FLT_MAX), double(FLT_MAX)));
}

// A channel with no keys is static, and only its value is used.
bool HasKeys(const LwsChannel& channel) { return !channel.keys.empty(); }

// Every key of the curve moves to scale x value + offset; tangents and handle values follow.
void MapKeyValues(Core::Keyframe* curve, float scale, float offset)
{
    // Only the key value gets the offset; tangents and handle values are multiplied by scale
    // alone. With scale 2·DegToRad and offset 0, a key of 30 becomes about 1.047.
    for (unsigned k = 0; k < curve->GetKeyCount(); ++k) {
        Core::KeyframeKey* key = curve->GetKey(k);
        key->SetChannel(key->GetChannel() * scale + offset);
        key->SetIncomingTangent(key->GetIncomingTangent() * scale);
        key->SetOutgoingTangent(key->GetOutgoingTangent() * scale);
        key->SetIncomingValue(key->GetIncomingValue() * scale);
        key->SetOutgoingValue(key->GetOutgoingValue() * scale);
    }
}

// A cone angle below 0 lights nothing: keyed cones are held at 0 as static ones are.
void ClampKeyValuesAtZero(Core::Keyframe* curve)
{
    for (unsigned k = 0; k < curve->GetKeyCount(); ++k) {
        Core::KeyframeKey* key = curve->GetKey(k);
        // Written as a negated >= so that NaN keys are also set to 0.
        if (!(key->GetChannel() >= 0.0f))
            key->SetChannel(0.0f);
    }
}

// Takes the first plugin named LW_MorphMixer (any case) whose type is 1, skipping null entries.
// The static_cast relies on that name and type pair.
const LwsMorphMixer* FindMorphMixer(const LwsItem* item)
{
    for (const auto& plugin : item->plugins)
        if (plugin && strcasecmp(plugin->GetName(), "LW_MorphMixer") == 0 && plugin->GetType() == 1)
            return static_cast<const LwsMorphMixer*>(plugin.get());
    return nullptr;
}

// Lower-cases the name so lookups ignore case; a null name gives the empty key. Because the tables
// use emplace, the first of several equal keys wins.
std::string Key(const char* name)
{
    std::string key = name ? name : "";
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// A mesh item that is not a null object. Only these get geometry, a skeleton and bone weights.
bool IsObject(const LwsItem* item)
{
    return item->GetType() == LwsItemType_Mesh && static_cast<const LwsMesh*>(item)->nullObject == 0;
}

} // namespace

Lws::Lws() = default;

Lws::~Lws()
{
    Close();
}

// Clears any earlier scene first. On a parse failure it keeps the parser's failure text and drops
// the parsed scene, so Convert then returns null.
bool Lws::Open(const char* path)
{
    Close();
    mFileName = path;
    mpLwsScene = std::make_unique<LwsScene>();
    if (!mpLwsScene->Parse(mFileName)) {
        mFailure = mpLwsScene->failure;
        mpLwsScene.reset();
        return false;
    }
    return true;
}

// Works like Open over text in memory. The path is still kept, because ConvertToLwsFilename
// resolves object paths against mFileName; null text fails with "no text".
bool Lws::OpenText(const char* path, const char* text, size_t size)
{
    Close();
    mFileName = path;
    mpLwsScene = std::make_unique<LwsScene>();
    if (text == nullptr || !mpLwsScene->ParseText(text, size)) {
        mFailure = text == nullptr ? "no text" : mpLwsScene->failure;
        mpLwsScene.reset();
        return false;
    }
    return true;
}

// Clears the failure text, the parsed scene and both name tables, and forgets mpScene without
// releasing it.
void Lws::Close()
{
    mFailure.clear();
    mItemsByName.clear();
    mNodesByName.clear();
    mpLwsScene.reset();
    mpScene = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Helpers with fixed results

void Lws::CameraZoomToFov(float width, float height, float zoom, float* horizontal, float* vertical)
{
    // atan2(x, zoom) · 360/pi equals 2·atan(x/zoom) in degrees, the full angle. For zoom 1 on a
    // square frame both angles are 90; for zoom 3.2 the vertical angle is about 34.7.
    const double halfTurn = 3.14159265358979323846;
    if (horizontal)
        *horizontal = static_cast<float>(std::atan2(double(width) / double(height), double(zoom)) * 360.0 / halfTurn);
    if (vertical)
        *vertical = static_cast<float>(std::atan2(1.0, double(zoom)) * 360.0 / halfTurn);
}

// Gives the full vertical angle in radians: zoom 1 gives pi/2, and zoom 0 gives pi.
float Lws::ZoomToVerticalFov(float zoom)
{
    float vertical = 0.0f;
    CameraZoomToFov(1.0f, 1.0f, zoom, nullptr, &vertical);
    return Radians(vertical);
}

// Doubles the axis-to-edge half-angle. A cone of 30 degrees gives 60 degrees, about 1.047 radians;
// negative cones give 0.
float Lws::SpotOuterAngle(float coneDegrees)
{
    return std::max(0.0f, static_cast<float>(2.0 * coneDegrees * DegToRad));
}

// The inner full angle is twice the cone less the soft edge. Cone 30 and edge 5 give 50 degrees,
// about 0.873; an edge wider than the cone gives 0.
float Lws::SpotInnerAngle(float coneDegrees, float edgeDegrees)
{
    return std::max(0.0f, static_cast<float>(2.0 * (double(coneDegrees) - double(edgeDegrees)) * DegToRad));
}

// t is the projection of p on the bone scaled by its length. If t is below 0 the start is nearest;
// up to aa the distance is perpendicular, by Pythagoras; beyond that the end is nearest. For
// s=(0,0,0), e=(2,0,0), p=(1,1,0): t=2, aa=4, bb=2, so the result is sqrt(2-1)=1. For p=(3,0,0),
// t=6 exceeds 4 and the distance to the end is 1.
double Lws::PointSegmentDistance(const double s[3], const double e[3], const double p[3])
{
    const double a[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
    const double b[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
    const double t = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const double bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    // A bone of zero length is a point: the distance is the one to its start.
    if (t < 0.0 || aa == 0.0)
        return std::sqrt(bb);
    if (t <= aa)
        return std::sqrt(std::max(0.0, bb - t * t / aa));
    const double c[3] = {p[0] - e[0], p[1] - e[1], p[2] - e[2]};
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// Starts from 1/distance and squares it once less than the falloff type, which is first clamped to
// 1 up to MaxBoneFalloffType: type 1 gives 1/d, 2 gives 1/d², 3 gives 1/d⁴. For d=2 and type 3:
// 0.5, then 0.25, then 0.0625, times the strength. Distance 0 gives weight 0; NaN gives 0, and the
// result is clamped to the float range.
double Lws::FalloffWeight(double distance, int falloffType, double strength)
{
    double weight = distance != 0.0 ? 1.0 / distance : 0.0;
    const int squarings = std::clamp(falloffType, 1, MaxBoneFalloffType) - 1;
    for (int i = 0; i < squarings; ++i)
        weight *= weight;
    weight *= strength;
    if (std::isnan(weight))
        return 0.0;
    return std::clamp(weight, -double(FLT_MAX), double(FLT_MAX));
}

Core::String Lws::GetValidFilename(const char* name)
{
    return Core::String(ImportPath::ValidFilename(name).c_str());
}

// With flag 0 the object keeps its own drive and directory. Any other flag puts the object's base
// name and extension into the scene file's drive and directory, so the object is looked for beside
// the scene.
void Lws::ConvertToLwsFilename(Core::String& name, unsigned flag) const
{
    const ImportPath scene = ImportPath::Split(GetValidFilename(mFileName));
    const ImportPath file = ImportPath::Split(GetValidFilename(name));
    const ImportPath& folder = flag == 0 ? file : scene;
    name = Core::String((folder.drive + folder.directory + file.base + file.extension).c_str());
}

// ---------------------------------------------------------------------------------------------
// Scene

Scene* Lws::Convert(unsigned filter, unsigned mipLevels, unsigned mipFilter, bool quality, bool)
{
    // Without a parsed scene there is nothing to convert.
    if (!mpLwsScene)
        return nullptr;
    // Kept for the Lwo::Convert calls in ConvertMesh.
    mFilter = filter;
    mMipLevels = mipLevels;
    mMipFilter = mipFilter;
    mQuality = quality;
    mpScene = new Scene;
    mItemsByName.clear();
    mNodesByName.clear();
    // The item table is built before any node; with duplicate names only the first item can be
    // found by name.
    for (const auto& owned : mpLwsScene->items)
        mItemsByName.emplace(Key(owned->name), owned.get());

    for (const auto& owned : mpLwsScene->items) {
        LwsItem* item = owned.get();
        Node* node = nullptr;
        switch (item->GetType()) {
        case LwsItemType_Mesh: {
            auto* mesh = static_cast<LwsMesh*>(item);
            // Null objects become helpers. A mesh whose object cannot be loaded gives null and is
            // left out of the scene.
            node = mesh->nullObject != 0 ? static_cast<Node*>(ConvertHelper(mesh)) : ConvertMesh(mesh);
            break;
        }
        case LwsItemType_Light: node = ConvertLight(static_cast<LwsLight*>(item)); break;
        case LwsItemType_Camera: node = ConvertCamera(static_cast<LwsCamera*>(item)); break;
        case LwsItemType_Bone: node = ConvertBone(static_cast<LwsBone*>(item)); break;
        default: break;
        }
        if (node) {
            mpScene->AddNode(node);
            // The converter's own reference is dropped once the scene holds the node.
            node->Release();
        }
    }

    // The node table is built only after every node exists, so that BuildSkeletons, LinkNodes and
    // SetupBones can find bones, meshes, parents and targets.
    for (unsigned i = 0; i < mpScene->GetNodeCount(); ++i)
        mNodesByName.emplace(Key(mpScene->GetNode(i)->GetName()), mpScene->GetNode(i));

    // Skeletons need the mesh and bone nodes. Rest matrices are computed after LinkNodes has set
    // parents, and SetupBones reads the bones' rest start and end after that.
    BuildSkeletons();
    LinkNodes();
    ConvertAmbientLight();
    ConvertFog();

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (unsigned i = 0; i < mpScene->GetBoneCount(); ++i)
        mpScene->GetBone(i)->PrecalculateBoneRestMatrices(&identity);

    for (LwsMesh* item : mpLwsScene->meshes) {
        if (!IsObject(item) || item->bones.empty())
            continue;
        if (auto* mesh = static_cast<Mesh*>(FindNode(item->name, NodeType_Mesh)))
            SetupBones(mesh->GetGeom(), item);
    }

    DebugTrace("Lws - Dumping scenetree\n");
    mpScene->DumpTree();
    Scene* scene = mpScene;
    mpScene = nullptr;
    // Clearing the table keeps no pointers into the scene that now belongs to the caller.
    mNodesByName.clear(); // the scene is the caller's now
    return scene;
}

void Lws::BuildSkeletons()
{
    // Builds one skeleton for each object with bones, out of the bones that exist as bone nodes. A
    // skeleton left empty is not attached.
    for (LwsMesh* item : mpLwsScene->meshes) {
        if (!IsObject(item) || item->bones.empty())
            continue;
        auto* mesh = static_cast<Mesh*>(FindNode(item->name, NodeType_Mesh));
        if (!mesh || !mesh->GetGeom())
            continue;
        auto* skeleton = new Skeleton;
        for (LwsBone* bone : item->bones)
            if (Node* node = FindNode(bone->name, NodeType_Bone))
                skeleton->AddBone(static_cast<Bone*>(node));
        if (skeleton->GetBoneCount() > 0)
            mesh->GetGeom()->SetSkeleton(skeleton);
        skeleton->Release();
    }
}

void Lws::LinkNodes()
{
    // Matches each node to its item by name. Parents and targets are looked up with mask 255,
    // across node types.
    for (unsigned i = 0; i < mpScene->GetNodeCount(); ++i) {
        Node* node = mpScene->GetNode(i);
        const LwsItem* item = FindItem(node->GetName());
        if (!item)
            continue;
        if (item->parent) {
            Node* parent = FindNode(item->parent->name, 255);
            // A bone whose parent is not a bone stays a root of its own hierarchy.
            if (parent && node->GetNodeType() == NodeType_Bone && parent->GetNodeType() != NodeType_Bone) {
                DebugTrace("Lws - setting root bone parent to NULL\n");
            } else if (parent && !node->SetParent(parent)) {
                Core::Log::Output("LWS: %s cannot take %s as its parent: it would be its own ancestor\n",
                                  node->GetName(), parent->GetName());
            }
        }
        if (item->target)
            if (Node* target = FindNode(item->target->name, 255))
                node->SetTarget(target);
    }
    // The depth limit runs after every parent is set, and the root list is rebuilt afterwards
    // because parenting changed which nodes are roots.
    LimitHierarchyDepth(*mpScene, "LWS");
    mpScene->RebuildRootNodes();
}

LwsItem* Lws::FindItem(const char* name) const
{
    auto found = mItemsByName.find(Key(name));
    return found != mItemsByName.end() ? found->second : nullptr;
}

Node* Lws::FindNode(const char* name, unsigned mask) const
{
    auto found = mNodesByName.find(Key(name));
    // The mask is ANDed with the node type, so a name whose node is of another type gives null.
    return found != mNodesByName.end() && (unsigned(found->second->GetNodeType()) & mask) ? found->second : nullptr;
}

void Lws::ConvertAmbientLight()
{
    // A scene without an ambient light gets nothing.
    AmbientLight* ambient = mpScene->GetAmbientLight();
    if (!ambient)
        return;
    for (unsigned c = 0; c < 3; ++c) {
        const LwsChannel& channel = mpLwsScene->ambientColor[c];
        // Keyed colour channels get a curve, and the static value is set in either case; intensity
        // gets either a curve or a value.
        if (HasKeys(channel))
            ambient->GetColor()->SetChannel(c, ConvertKeyframe(channel));
        ambient->GetColor()->SetComponent(c, channel.value);
    }
    const LwsChannel& intensity = mpLwsScene->ambientIntensity;
    if (HasKeys(intensity))
        ambient->GetIntensity()->SetChannel(0, ConvertKeyframe(intensity));
    else
        ambient->GetIntensity()->value = intensity.value;
}

void Lws::ConvertFog()
{
    // Fog type 0 means no fog.
    if (mpLwsScene->fogType == 0)
        return;
    auto* fog = new Fog;
    auto set = [this](Core::Envelope<float, 1>* envelope, const LwsChannel& channel) {
        if (HasKeys(channel))
            envelope->SetChannel(0, ConvertKeyframe(channel));
        envelope->value = channel.value;
    };
    set(fog->GetNearDistance(), mpLwsScene->fogMinDistance);
    set(fog->GetFarDistance(), mpLwsScene->fogMaxDistance);
    for (unsigned c = 0; c < 3; ++c) {
        const LwsChannel& channel = mpLwsScene->fogColor[c];
        if (HasKeys(channel))
            fog->GetColor()->SetChannel(c, ConvertKeyframe(channel));
        fog->GetColor()->SetComponent(c, channel.value);
    }
    mpScene->SetFog(fog);
}

// ---------------------------------------------------------------------------------------------
// Items

void Lws::ConvertNode(Node* node, LwsItem* item, unsigned channelCount)
{
    node->SetName(item->name);
    // Motion lists shorter than the count leave the remaining channels at their defaults, and
    // extra entries are ignored. Cameras pass 6, so they never reach the scale cases.
    const unsigned count = std::min<unsigned>(channelCount, unsigned(item->motion.size()));
    for (unsigned i = 0; i < count; ++i) {
        Core::Keyframe* curve = ConvertKeyframe(item->motion[i]);
        switch (i) {
        case Motion_PositionX:
        case Motion_PositionY:
        case Motion_PositionZ: node->GetPosition()->SetChannel(i - Motion_PositionX, curve); break;
        // Heading turns about y, pitch about x and bank about z, so the entries are put into
        // rotation channels 1, 0 and 2.
        case Motion_Heading: node->GetRotation()->SetChannel(1, curve); break;
        case Motion_Pitch: node->GetRotation()->SetChannel(0, curve); break;
        case Motion_Bank: node->GetRotation()->SetChannel(2, curve); break;
        default: node->GetScale()->SetChannel(i - Motion_ScaleX, curve); break;
        }
    }
    for (unsigned c = 0; c < 3; ++c)
        node->GetPivotPosition()->SetComponent(c, item->pivotPosition[c]);
    // Pivot rotations are heading, pitch, bank in degrees: y, x, z of the engine.
    node->GetPivotRotation()->SetComponent(0, Radians(item->pivotRotation[1]));
    node->GetPivotRotation()->SetComponent(1, Radians(item->pivotRotation[0]));
    node->GetPivotRotation()->SetComponent(2, Radians(item->pivotRotation[2]));
}

// Returns a new curve owned by the caller. Behaviours and span types are cast directly, so their
// LightWave numbering must match the engine's enums. Span types without parameters only get a time
// and a value.
Core::Keyframe* Lws::ConvertKeyframe(const LwsChannel& channel)
{
    auto* curve = new Core::Keyframe;
    curve->SetPreBehavior(static_cast<Core::KeyframeBehavior>(channel.preBehavior));
    curve->SetPostBehavior(static_cast<Core::KeyframeBehavior>(channel.postBehavior));
    for (const LwsKey& in : channel.keys) {
        Core::KeyframeKey* key = curve->CreateKey();
        key->SetTime(in.time);
        key->SetChannel(in.value);
        key->SetInterpolation(static_cast<Core::Interpolation>(in.spanType));
        switch (in.spanType) {
        case Core::Interpolation_Tcb:
            key->SetTension(in.p[0]);
            key->SetContinuity(in.p[1]);
            key->SetBias(in.p[2]);
            break;
        case Core::Interpolation_Hermite:
        case Core::Interpolation_Bezier:
            key->SetTension(in.p[0]);
            key->SetContinuity(in.p[1]);
            key->SetBias(in.p[2]);
            key->SetIncomingTangent(in.p[3]);
            key->SetOutgoingTangent(in.p[4]);
            break;
        case Core::Interpolation_Bezier2:
            key->SetIncomingTime(in.p[0]);
            key->SetIncomingValue(in.p[1]);
            key->SetOutgoingTime(in.p[2]);
            key->SetOutgoingValue(in.p[3]);
            break;
        default: break;
        }
        curve->AddKey(key);
    }
    return curve;
}

// Searches the meshes converted so far for geometry from the same source file (any case) and
// layer.
Geom* Lws::FindSharedGeom(const LwsMesh* item) const
{
    for (unsigned i = 0; i < mpScene->GetMeshCount(); ++i) {
        Geom* geom = mpScene->GetMesh(i)->GetGeom();
        if (geom && strcasecmp(geom->GetFilename(), item->sourceName) == 0 &&
            geom->GetLayerIndex() == unsigned(item->layer))
            return geom;
    }
    return nullptr;
}

Mesh* Lws::ConvertMesh(LwsMesh* item)
{
    DebugTrace("Lws - Converting Mesh\n");
    const LwsMorphMixer* mixer = FindMorphMixer(item);
    // Objects with a morph mixer or bones never share geometry, since morph weights are set on the
    // geometry's maps and the skeleton is attached to the geometry itself.
    Geom* shared = (!mixer && item->bones.empty()) ? FindSharedGeom(item) : nullptr;
    auto* mesh = new Mesh;
    if (shared) {
        DebugTrace("Lws - Cloning Mesh\n");
        mesh->SetGeom(shared);
    } else {
        Lwo lwo;
        Core::String name = item->sourceName;
        ConvertToLwsFilename(name, 0);
        // The first try is the path as the scene names it; the second is the object's file name
        // beside the scene file.
        if (!lwo.Open(name)) {
            // The path as the scene names it, then the object's name beside the scene.
            const std::string firstPath = name.c_str();
            const std::string firstFailure = lwo.GetFailure();
            name = item->sourceName;
            ConvertToLwsFilename(name, 1);
            if (!lwo.Open(name)) {
                // A file that is there but cannot be read says more than one that is missing.
                const char* const notOpened = "it does not open: ";
                // A failure text beginning with notOpened counts as a missing file. If the first
                // path was missing, the second try's reason and path are reported; otherwise the
                // first's are. When both are missing under different paths, one line names both
                // paths and strips the prefix from the reason.
                const bool firstMissing = firstFailure.rfind(notOpened, 0) == 0;
                const bool secondMissing = lwo.GetFailure().rfind(notOpened, 0) == 0;
                const std::string reason = firstMissing ? lwo.GetFailure() : firstFailure;
                const std::string path = firstMissing ? std::string(name.c_str()) : firstPath;
                if (firstMissing && secondMissing && firstPath != path)
                    Core::Log::Output("LWS: object '%s' layer %d is left out: '%s' and '%s' do not open: %s\n",
                                      item->sourceName.c_str(), item->layer, firstPath.c_str(), path.c_str(),
                                      reason.c_str() + std::strlen(notOpened));
                else
                    Core::Log::Output("LWS: object '%s' layer %d is left out: '%s': %s\n", item->sourceName.c_str(),
                                      item->layer, path.c_str(), reason.c_str());
                mesh->Release();
                return nullptr;
            }
        }
        // Scene layers count from 1 and Lwo::Convert takes a 0-based index, so layer 1 becomes 0.
        Geom* geom = lwo.Convert(unsigned(item->layer) - 1u, mpScene, mFilter, mMipLevels, mMipFilter, mQuality, false);
        if (!geom) {
            Core::Log::Output("LWS: object '%s' layer %d is left out: %s\n", item->sourceName.c_str(), item->layer,
                              lwo.GetFailure().c_str());
            mesh->Release();
            return nullptr;
        }
        // The layer and source name are what FindSharedGeom matches later items on.
        geom->SetLayerIndex(unsigned(item->layer));
        geom->SetFilename(item->sourceName);
        mesh->SetGeom(geom);
        geom->Release();
    }
    // Only the 2 bit of the shadow options is read, as the mesh's cast-shadow setting.
    if (item->shadowOptions & 2)
        mesh->CastShadow(true);
    ConvertNode(mesh, item, Motion_Count);

    if (mixer) {
        MorphMap* morphs = mesh->GetGeom()->GetMorphMap();
        // Morph targets whose map the geometry lacks are skipped. The static weight is always set,
        // and a curve is added when the weight is keyed.
        for (const LwsMorphTarget& target : mixer->targets) {
            VertexDisplacementMap* map = morphs ? morphs->FindMap(target.name) : nullptr;
            if (!map)
                continue;
            map->GetMorphWeight()->value = target.weight.value;
            if (HasKeys(target.weight))
                map->GetMorphWeight()->SetChannel(0, ConvertKeyframe(target.weight));
        }
    }
    return mesh;
}

Helper* Lws::ConvertHelper(LwsMesh* item)
{
    DebugTrace("Lws - Converting Helper\n");
    auto* helper = new Helper;
    ConvertNode(helper, item, Motion_Count);
    return helper;
}

Light* Lws::ConvertLight(LwsLight* item)
{
    DebugTrace("Lws - Converting Light\n");
    auto* light = new Light;
    ConvertNode(light, item, Motion_Count);
    // Types 1, 3 and 4, and any unknown type, become point lights; 0 becomes directional and 2
    // becomes spot.
    switch (item->lightType) {
    case 0: light->SetLightType(LightType_Directional); break;
    case 2: light->SetLightType(LightType_Spot); break;
    case 1:
    case 3:
    case 4: light->SetLightType(LightType_Point); break;
    default:
        DebugTrace("Lws - Unknown lighttype, setting it to LightType_Point\n");
        light->SetLightType(LightType_Point);
        break;
    }
    auto set = [this](Core::Envelope<float, 1>* envelope, const LwsChannel& channel) {
        if (HasKeys(channel))
            envelope->SetChannel(0, ConvertKeyframe(channel));
        envelope->value = channel.value;
    };
    for (unsigned c = 0; c < 3; ++c) {
        if (HasKeys(item->color[c]))
            light->GetDiffuse()->SetChannel(c, ConvertKeyframe(item->color[c]));
        light->GetDiffuse()->SetComponent(c, item->color[c].value);
    }
    // Ambient is fixed at black and specular at white; only diffuse comes from the scene.
    light->GetAmbient()->value = D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.0f);
    light->GetSpecular()->value = D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f);
    set(light->GetDiffuseIntensity(), item->intensity);
    // Falloff type 0 means the light has no range limit.
    if (item->falloffType != 0)
        set(light->GetRange(), item->range);
    else
        light->GetRange()->value = FLT_MAX;

    // LightWave's cone angle runs from the axis to the edge of the light and its soft edge is
    // the border inside that edge; the light takes full angles in radians.
    const LwsChannel& cone = item->coneAngle;
    const LwsChannel& edge = item->edgeAngle;
    // Turns half-angle degrees into full radians: a key of 30 becomes about 1.047.
    const float toFull = static_cast<float>(2.0 * DegToRad);
    light->GetOuterConeAngle()->value = SpotOuterAngle(cone.value);
    if (HasKeys(cone)) {
        Core::Keyframe* outer = ConvertKeyframe(cone);
        MapKeyValues(outer, toFull, 0.0f);
        ClampKeyValuesAtZero(outer);
        light->GetOuterConeAngle()->SetChannel(0, outer);
    }
    light->GetInnerConeAngle()->value = SpotInnerAngle(cone.value, edge.value);
    if (HasKeys(cone) || HasKeys(edge)) {
        // The inner angle follows the animated one of the two. With both animated it is keyed
        // at every time either of them is (the cone's keys first, then the border's at times
        // the cone has no key at), each key holding the cone less the border there.
        Core::Keyframe* inner = nullptr;
        // With only the cone keyed, the inner angle is toFull·(cone − edge) with a static edge.
        // For edge 5, a cone key of 30 becomes 50 degrees, about 0.873.
        if (!HasKeys(edge)) {
            inner = ConvertKeyframe(cone);
            MapKeyValues(inner, toFull, -toFull * edge.value);
        } else if (!HasKeys(cone)) {
            // With only the edge keyed, the scale is negative, so the edge keys' tangents and
            // handles change sign along with their values.
            inner = ConvertKeyframe(edge);
            MapKeyValues(inner, -toFull, toFull * cone.value);
        } else {
            // Edge keys are added only at times where the cone has no key exactly equal, and the
            // stable sort keeps keys of equal time in the order they were added. Each key keeps
            // its source key's interpolation and tangents; only its value is replaced by the cone
            // less the border, both evaluated in degrees at that key's time.
            LwsChannel times = cone;
            for (const LwsKey& key : edge.keys) {
                const bool shared = std::any_of(cone.keys.begin(), cone.keys.end(),
                                                [&](const LwsKey& k) { return k.time == key.time; });
                if (!shared)
                    times.keys.push_back(key);
            }
            std::stable_sort(times.keys.begin(), times.keys.end(),
                             [](const LwsKey& a, const LwsKey& b) { return a.time < b.time; });
            inner = ConvertKeyframe(times);
            Core::Keyframe* outer = ConvertKeyframe(cone);
            Core::Keyframe* border = ConvertKeyframe(edge);
            for (unsigned k = 0; k < inner->GetKeyCount(); ++k) {
                Core::KeyframeKey* key = inner->GetKey(k);
                key->SetChannel(outer->Eval(key->GetTime()) - border->Eval(key->GetTime()));
            }
            // The two curves were needed only for evaluation.
            delete outer;
            delete border;
            MapKeyValues(inner, toFull, 0.0f);
        }
        ClampKeyValuesAtZero(inner);
        light->GetInnerConeAngle()->SetChannel(0, inner);
    }

    // Fixed constant attenuation with falloff 2, whatever the scene says.
    light->GetAttenuation(LightAttenuation_Constant)->value = 1.0f;
    light->GetAttenuation(LightAttenuation_Linear)->value = 0.0f;
    light->GetAttenuation(LightAttenuation_Quadratic)->value = 0.0f;
    light->GetFalloff()->value = 2.0f;
    return light;
}

Camera* Lws::ConvertCamera(LwsCamera* item)
{
    DebugTrace("Lws - Converting Camera\n");
    auto* camera = new Camera;
    ConvertNode(camera, item, CameraMotionCount);
    // A zero height gives infinity or NaN, and a negative one gives a negative ratio; the test
    // below replaces all of these.
    const float aspect = item->frameWidth / item->frameHeight;
    // A frame of no height (or none at all) from a damaged file keeps the 4:3 frame.
    camera->GetAspectRatio()->value = std::isfinite(aspect) && aspect > 0.0f ? aspect : 640.0f / 480.0f;
    const LwsChannel& zoom = item->zoomFactor;
    // Each key value is turned into a vertical angle; tangents are left as the zoom curve had
    // them.
    if (HasKeys(zoom)) {
        Core::Keyframe* curve = ConvertKeyframe(zoom);
        for (unsigned k = 0; k < curve->GetKeyCount(); ++k) {
            Core::KeyframeKey* key = curve->GetKey(k);
            key->SetChannel(ZoomToVerticalFov(key->GetChannel()));
        }
        camera->GetFieldOfView()->SetChannel(0, curve);
    }
    camera->GetFieldOfView()->value = ZoomToVerticalFov(zoom.value);
    return camera;
}

Bone* Lws::ConvertBone(LwsBone* item)
{
    DebugTrace("Lws - Converting Bone\n");
    auto* bone = new Bone;
    ConvertNode(bone, item, Motion_Count);
    bone->SetWeightMapName(item->weightMapName);
    bone->SetRestLength(item->restLength);
    *bone->GetRestPosition() = D3DXVECTOR3(item->restPosition[0], item->restPosition[1], item->restPosition[2]);
    // Rest directions are heading, pitch, bank in degrees: y, x, z of the engine.
    D3DXVECTOR3& rotation = *bone->GetRestRotation();
    // Rest directions are stored as degrees of heading, pitch and bank and are set here as the
    // engine's x, y and z angles.
    rotation = D3DXVECTOR3(Radians(item->restDirection[1]), Radians(item->restDirection[0]),
                           Radians(item->restDirection[2]));
    D3DXMATRIX rest;
    Core::MatrixRotationAngles(&rest, rotation.x, rotation.y, rotation.z);
    // The rest position goes into the matrix's fourth row, the translation row of D3DX matrices.
    rest._41 = item->restPosition[0];
    rest._42 = item->restPosition[1];
    rest._43 = item->restPosition[2];
    bone->SetRestMatrix(&rest);
    return bone;
}

// ---------------------------------------------------------------------------------------------
// Vertex weights

// Every vertex takes up to four bones, the strongest by absolute weight: each bone weighs by
// the inverse distance of the vertex to the bone at rest (raised by the object's falloff
// type) times its strength, or by its weight map. The weights of a vertex are then made to sum
// to 1; weights that cancel to 0 stay as they are.
void Lws::SetupBones(Geom* geom, LwsMesh* item)
{
    // Nothing is weighted unless the geometry has a skeleton attached.
    Skeleton* skeleton = geom ? geom->GetSkeleton() : nullptr;
    if (!skeleton)
        return;
    const unsigned vertexCount = skeleton->GetVertexCount();
    const unsigned boneCount = skeleton->GetBoneCount();
    DebugTrace("Lws - Precalcing bones\n");
    DebugTrace("Num bones in final skeleton: %d\n", int(boneCount));

    // Per-bone data read once, so the loop over vertices only looks values up.
    struct BoneInput {
        double start[3], end[3];
        double strength = 0.0;
        bool mapOnly = false;
        const WeightMap* map = nullptr;
        std::vector<float> mapWeight;     // per vertex, from the map
        std::vector<unsigned char> inMap; // per vertex: the map has an entry
    };
    std::vector<BoneInput> bones(boneCount);
    for (unsigned i = 0; i < boneCount; ++i) {
        Bone* node = skeleton->GetBone(i);
        BoneInput& in = bones[i];
        const D3DXVECTOR3& s = node->GetRestStart();
        const D3DXVECTOR3& e = node->GetRestEnd();
        in.start[0] = s.x, in.start[1] = s.y, in.start[2] = s.z;
        in.end[0] = e.x, in.end[1] = e.y, in.end[2] = e.z;
        const LwsItem* found = FindItem(node->GetName());
        const LwsBone* bone = found && found->GetType() == LwsItemType_Bone ? static_cast<const LwsBone*>(found) : nullptr;
        if (bone) {
            in.strength = bone->strength;
            // With scaleStrength set, longer bones weigh more: strength 2 and rest length 3 give
            // 6.
            if (bone->scaleStrength)
                in.strength *= bone->restLength;
            in.mapOnly = bone->weightMapOnly != 0;
        }
        // Map entries whose vertex is out of range are skipped; for a vertex listed more than once
        // the first entry wins.
        in.map = geom->FindWeightMap(node->GetWeightMapName());
        if (in.map) {
            in.mapWeight.assign(vertexCount, 0.0f);
            in.inMap.assign(vertexCount, 0);
            for (unsigned r = 0; r < in.map->GetNumVertices(); ++r) {
                const WeightVertex* entry = in.map->GetVertex(r);
                if (entry->Index < vertexCount && !in.inMap[entry->Index]) {
                    in.inMap[entry->Index] = 1;
                    in.mapWeight[entry->Index] = entry->Weight;
                }
            }
        }
    }

    struct Cell {
        int bone;
        double weight;
    };
    std::vector<Cell> cells;
    cells.reserve(boneCount);
    for (unsigned v = 0; v < vertexCount; ++v) {
        SkeletonVertex* vertex = skeleton->GetVertex(v);
        const double p[3] = {vertex->Position.x, vertex->Position.y, vertex->Position.z};
        cells.clear();
        for (unsigned i = 0; i < boneCount; ++i) {
            const BoneInput& in = bones[i];
            // A map-only bone starts at 1, so without a map it weighs 1 on every vertex. With a
            // map, a vertex missing from it gets 0; otherwise it gets the map weight alone, or the
            // map weight times the falloff.
            double w = in.mapOnly ? 1.0 : FalloffWeight(PointSegmentDistance(in.start, in.end, p), item->boneFalloffType,
                                                        in.strength);
            if (in.map) {
                if (!in.inMap[v])
                    w = 0.0;
                else
                    w = in.mapOnly ? double(in.mapWeight[v]) : in.mapWeight[v] * w;
            }
            // Non-finite weights become 0 or the float limit, and bones with weight 0 take no
            // slot.
            w = FiniteWeight(w);
            if (w != 0.0)
                cells.push_back({int(i), w});
        }
        // Strongest by absolute value first; the stable sort keeps equal weights in bone order.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell& a, const Cell& b) { return std::fabs(a.weight) > std::fabs(b.weight); });
        // Takes the first four weights and divides them by their signed sum: 3 and 1 become 0.75
        // and 0.25. Weights 1 and −1 sum to 0 and stay as they are. Unused slots get bone −1 and
        // weight 0.
        const size_t taken = std::min<size_t>(cells.size(), 4);
        double sum = 0.0;
        for (size_t k = 0; k < taken; ++k)
            sum += cells[k].weight;
        for (unsigned k = 0; k < 4; ++k) {
            if (k < taken) {
                vertex->Bones[k] = cells[k].bone;
                const double w = sum != 0.0 ? cells[k].weight / sum : cells[k].weight;
                vertex->Weights[k] = FiniteWeight(w);
            } else {
                vertex->Bones[k] = -1;
                vertex->Weights[k] = 0.0f;
            }
        }
    }
}

} // namespace Kestrivane::Vaskelorn

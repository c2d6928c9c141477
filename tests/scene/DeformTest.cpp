// Morph maps, weight maps, skeletons and bones on the recording device, read back through the
// geometry's vertex lock.
#include "SceneDeviceFixture.h"
#include "SceneTestSupport.h"

#include "core/base/MathUtil.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Mesh.h"
#include "scene/MorphMap.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"
#include "scene/WeightMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

constexpr DWORD PositionNormalUv = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

class DeformTest : public RecordingSceneTest {
protected:
    void TearDown() override
    {
        for (Node* node : mNodes)
            node->Release();
        if (mGeom) {
            mGeom->SetSkeleton(nullptr);
            mGeom->Release();
        }
        RecordingSceneTest::TearDown();
    }

    // count vertices: vertex i at (i, 0, 0) with normal (0, 1, 0) and texture pair (i + 0.25, 0.75).
    Geom* MakeGeom(unsigned count, DWORD fvf = PositionNormalUv)
    {
        mGeom = new Geom;
        EXPECT_TRUE(mGeom->Create(count, 1, 1, fvf, Geom::ManagedOptions));
        if (fvf == PositionNormalUv) {
            std::vector<Vertex> vertices(count);
            for (unsigned i = 0; i < count; ++i)
                vertices[i] = {float(i), 0, 0, 0, 1, 0, float(i) + 0.25f, 0.75f};
            WriteVertices(vertices);
        }
        return mGeom;
    }
    void WriteVertices(const std::vector<Vertex>& vertices)
    {
        void* data = nullptr;
        ASSERT_TRUE(mGeom->LockVertexBuffer(0, &data));
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
        mGeom->UnlockVertexBuffer();
    }
    std::vector<Vertex> ReadVertices()
    {
        std::vector<Vertex> vertices(mGeom->GetVertexCount());
        void* data = nullptr;
        EXPECT_TRUE(mGeom->LockVertexBuffer(D3DLOCK_READONLY, &data));
        if (data)
            std::memcpy(vertices.data(), data, vertices.size() * sizeof(Vertex));
        mGeom->UnlockVertexBuffer();
        return vertices;
    }
    static D3DXVECTOR3 Position(const Vertex& v) { return D3DXVECTOR3(v.x, v.y, v.z); }
    static D3DXVECTOR3 Normal(const Vertex& v) { return D3DXVECTOR3(v.nx, v.ny, v.nz); }

    static VertexDisplacementMap* Target(const char* name, std::initializer_list<std::pair<unsigned, D3DXVECTOR3>> records,
                                         float weight)
    {
        auto* map = new VertexDisplacementMap;
        map->SetName(name);
        map->Create(unsigned(records.size()));
        for (auto [index, position] : records) {
            VertexDisplacement d;
            d.Index = index;
            d.Position = position;
            d.Normal = D3DXVECTOR3(0, 0, 1);
            d.Offset = 0;
            EXPECT_TRUE(map->AddVertex(d));
        }
        map->GetMorphWeight()->value = weight;
        return map;
    }

    Bone* MakeBone(const D3DXMATRIX& boneMatrix)
    {
        Bone* bone = new Bone;
        *bone->GetBoneMatrix() = boneMatrix;
        mNodes.push_back(bone);
        return bone;
    }

    Geom* mGeom = nullptr;
    std::vector<Node*> mNodes;
};

// ---------------------------------------------------------------------------------------------
// Morph maps
// ---------------------------------------------------------------------------------------------

TEST_F(DeformTest, OneMapMovesItsVerticesByTheWeight)
{
    struct Case {
        float weight;
        D3DXVECTOR3 expected; // vertex 1, rest (1, 0, 0), target (3, 4, -2)
    } cases[] = {
        {0.0f, {1, 0, 0}},
        {0.5f, {2, 2, -1}},
        {1.0f, {3, 4, -2}},
    };
    Geom* geom = MakeGeom(3);
    auto* morph = new MorphMap;
    morph->AddMap(Target("smile", {{1, D3DXVECTOR3(3, 4, -2)}}, 0.0f));
    ASSERT_TRUE(geom->SetMorphMap(morph));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        morph->GetMap(0)->GetMorphWeight()->value = c.weight;
        geom->ApplyModifiers(0, 0);
        const std::vector<Vertex> v = ReadVertices();
        EXPECT_TRUE(VectorNear(Position(v[1]), c.expected));
        EXPECT_TRUE(VectorNear(Normal(v[1]), D3DXVECTOR3(0, 1, 0))); // normals are not morphed
        EXPECT_TRUE(VectorNear(Position(v[0]), D3DXVECTOR3(0, 0, 0)));
        EXPECT_TRUE(VectorNear(Position(v[2]), D3DXVECTOR3(2, 0, 0)));
        EXPECT_FLOAT_EQ(v[1].u, 1.25f);
    }
}

TEST_F(DeformTest, LaterMapsBlendFromWhereTheEarlierOnesLeftTheVertex)
{
    Geom* geom = MakeGeom(2);
    auto* morph = new MorphMap;
    morph->AddMap(Target("a", {{0, D3DXVECTOR3(4, 0, 0)}}, 1.0f));
    morph->AddMap(Target("b", {{0, D3DXVECTOR3(0, 4, 0)}}, 0.5f));
    ASSERT_TRUE(geom->SetMorphMap(morph));
    for (int frame = 0; frame < 3; ++frame) {
        geom->ApplyModifiers(0, 0);
        EXPECT_TRUE(VectorNear(Position(ReadVertices()[0]), D3DXVECTOR3(2, 2, 0))) << "frame " << frame;
    }
}

// Vertex 1 is named only by the second map: it starts at rest every frame instead of creeping
// towards the target from last frame's result.
TEST_F(DeformTest, VertexOfALaterMapOnlyStaysSteadyFrameAfterFrame)
{
    Geom* geom = MakeGeom(3);
    auto* morph = new MorphMap;
    morph->AddMap(Target("a", {{0, D3DXVECTOR3(0, 2, 0)}}, 1.0f));
    morph->AddMap(Target("b", {{1, D3DXVECTOR3(1, 8, 0)}}, 0.5f));
    ASSERT_TRUE(geom->SetMorphMap(morph));
    for (int frame = 0; frame < 10; ++frame) {
        geom->ApplyModifiers(float(frame), 0.1f);
        const std::vector<Vertex> v = ReadVertices();
        ASSERT_TRUE(VectorNear(Position(v[1]), D3DXVECTOR3(1, 4, 0))) << "frame " << frame;
        ASSERT_TRUE(VectorNear(Position(v[0]), D3DXVECTOR3(0, 2, 0))) << "frame " << frame;
    }
}

TEST_F(DeformTest, RecordsNamingMissingVerticesAreDropped)
{
    Geom* geom = MakeGeom(3);
    auto* morph = new MorphMap;
    morph->AddMap(Target("a", {{7, D3DXVECTOR3(9, 9, 9)}, {2, D3DXVECTOR3(2, 5, 0)}, {3, D3DXVECTOR3(9, 9, 9)},
                               {0xFFFFFFFFu, D3DXVECTOR3(9, 9, 9)}},
                        1.0f));
    ASSERT_TRUE(geom->SetMorphMap(morph));
    VertexDisplacementMap* map = morph->GetMap(0);
    ASSERT_EQ(map->GetNumVertices(), 1u);
    EXPECT_EQ(map->GetVertex(0)->Index, 2u);
    EXPECT_EQ(map->GetVertex(0)->Offset, 2u * sizeof(Vertex));
    geom->ApplyModifiers(0, 0);
    const std::vector<Vertex> v = ReadVertices();
    EXPECT_TRUE(VectorNear(Position(v[2]), D3DXVECTOR3(2, 5, 0)));
    EXPECT_TRUE(VectorNear(Position(v[0]), D3DXVECTOR3(0, 0, 0)));
    EXPECT_TRUE(VectorNear(Position(v[1]), D3DXVECTOR3(1, 0, 0)));
}

TEST_F(DeformTest, MorphMapInitializeRefusesWhatItCannotRead)
{
    MorphMap morph;
    EXPECT_FALSE(morph.Initialize(nullptr));

    Geom* positionsOnly = MakeGeom(3, D3DFVF_XYZ); // 12-byte vertices: no normal to read
    EXPECT_FALSE(morph.Initialize(positionsOnly));
    EXPECT_EQ(morph.GetGeometry(), nullptr);
    mGeom->Release();

    Geom* geom = MakeGeom(3);
    void* data = nullptr;
    ASSERT_TRUE(geom->LockVertexBuffer(0, &data)); // locks nest: the map reads through its own
    EXPECT_TRUE(morph.Initialize(geom));
    geom->UnlockVertexBuffer();
    EXPECT_TRUE(morph.Initialize(geom));
    ASSERT_NE(morph.GetRest(2), nullptr);
    EXPECT_FLOAT_EQ(morph.GetRest(2)[0], 2.0f);
    EXPECT_FLOAT_EQ(morph.GetRest(2)[4], 1.0f);
    EXPECT_EQ(morph.GetRest(3), nullptr);
}

TEST_F(DeformTest, MorphWeightsFollowTheirCurvesThroughTheMesh)
{
    Geom* geom = MakeGeom(2);
    auto* morph = new MorphMap;
    morph->AddMap(Target("a", {{0, D3DXVECTOR3(0, 10, 0)}}, 0.0f));
    morph->GetMap(0)->GetMorphWeight()->SetChannel(0, Curve({{0, 0}, {2, 1}}));
    ASSERT_TRUE(geom->SetMorphMap(morph));
    Mesh* mesh = new Mesh;
    mNodes.push_back(mesh);
    mesh->SetGeom(geom);
    mesh->Eval(1.5f, 0.0f);
    mesh->ApplyModifiers(1.5f, 0.0f);
    EXPECT_TRUE(VectorNear(Position(ReadVertices()[0]), D3DXVECTOR3(0, 7.5f, 0)));
}

TEST_F(DeformTest, DisplacementMapStorage)
{
    VertexDisplacementMap map;
    EXPECT_FLOAT_EQ(map.GetMorphWeight()->value, 0.0f); // a map nothing animates stays at rest
    VertexDisplacement d{};
    EXPECT_FALSE(map.AddVertex(d)); // no room before Create
    ASSERT_TRUE(map.Create(3));
    d.Index = 1;
    EXPECT_TRUE(map.AddVertex(d));
    d.Index = 2;
    EXPECT_TRUE(map.AddVertex(d));
    map.Optimize();
    EXPECT_EQ(map.GetCapacity(), 2u);
    EXPECT_FALSE(map.AddVertex(d)); // full: refused
    const VertexDisplacement* before = map.GetVertex(0);
    map.Optimize(); // full: the same storage
    EXPECT_EQ(map.GetVertex(0), before);
    EXPECT_EQ(map.GetNumVertices(), 2u);
    EXPECT_EQ(map.GetVertex(1)->Index, 2u);
    ASSERT_TRUE(map.Create(1)); // a smaller size keeps what fits
    EXPECT_EQ(map.GetNumVertices(), 1u);
    EXPECT_EQ(map.GetVertex(0)->Index, 1u);
}

TEST_F(DeformTest, FindMapIgnoresCaseAndTakesTheFirst)
{
    MorphMap morph;
    morph.AddMap(Target("Blink", {}, 0));
    morph.AddMap(Target("BLINK", {}, 0));
    EXPECT_EQ(morph.FindMap("blink"), morph.GetMap(0));
    EXPECT_EQ(morph.FindMap("wink"), nullptr);
    EXPECT_EQ(morph.FindMap(nullptr), nullptr);

    WeightMapList list;
    auto* first = new WeightMap;
    first->SetName("Arm");
    auto* second = new WeightMap;
    second->SetName("arm");
    list.AddMap(first);
    list.AddMap(second);
    EXPECT_EQ(list.FindMap("ARM"), first);
    EXPECT_EQ(list.FindMap("leg"), nullptr);
}

TEST_F(DeformTest, WeightMapStorage)
{
    WeightMap map;
    ASSERT_TRUE(map.Create(4));
    EXPECT_TRUE(map.AddVertex({3, 0.25f}));
    EXPECT_TRUE(map.AddVertex({1, 0.75f}));
    map.Optimize();
    EXPECT_EQ(map.GetCapacity(), 2u);
    EXPECT_FALSE(map.AddVertex({0, 1.0f}));
    EXPECT_EQ(map.GetVertex(1)->Index, 1u);
    EXPECT_FLOAT_EQ(map.GetVertex(0)->Weight, 0.25f);
}

TEST_F(DeformTest, GeometryOwnsAndReplacesItsMaps)
{
    Geom* geom = MakeGeom(2);
    EXPECT_EQ(geom->FindWeightMap("a"), nullptr); // no list
    auto* list = new WeightMapList;
    auto* map = new WeightMap;
    map->SetName("a");
    list->AddMap(map);
    geom->SetWeightMapList(list);
    EXPECT_EQ(geom->FindWeightMap("A"), map);
    geom->SetWeightMapList(nullptr);
    EXPECT_EQ(geom->GetWeightMapList(), nullptr);

    auto* morph = new MorphMap;
    morph->AddMap(Target("a", {{0, D3DXVECTOR3(5, 5, 5)}}, 1.0f));
    ASSERT_TRUE(geom->SetMorphMap(morph));
    EXPECT_TRUE(geom->SetMorphMap(nullptr)); // removes the deformer
    EXPECT_EQ(geom->GetMorphMap(), nullptr);
    geom->ApplyModifiers(0, 0);
    EXPECT_TRUE(VectorNear(Position(ReadVertices()[0]), D3DXVECTOR3(0, 0, 0)));
}

// ---------------------------------------------------------------------------------------------
// Skeletons
// ---------------------------------------------------------------------------------------------

D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

TEST_F(DeformTest, SkeletonSlots)
{
    const D3DXMATRIX identity = Identity();
    struct Case {
        const char* what;
        int bones[4];
        float weights[4];
        D3DXVECTOR3 position; // vertex 1 rests at (1, 0, 0) with normal (0, 1, 0)
        D3DXVECTOR3 normal;
    } cases[] = {
        {"weight 1 on the identity bone keeps the rest", {0, -1, -1, -1}, {1, 0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {"all slots empty: origin", {-1, -1, -1, -1}, {1, 1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {"halves on +x and -x give the rest", {1, 2, -1, -1}, {0.5f, 0.5f, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {"weights summing to 2 double", {0, 0, -1, -1}, {1, 1, 0, 0}, {2, 0, 0}, {0, 2, 0}},
        {"one bone moved by +x", {-1, -1, -1, 1}, {0, 0, 0, 1}, {4, 0, 0}, {0, 1, 0}},
        {"indices naming no bone are empty", {3, 99, -7, 0}, {5, 5, 5, 1}, {1, 0, 0}, {0, 1, 0}},
    };
    Geom* geom = MakeGeom(3);
    auto* skeleton = new Skeleton;
    skeleton->AddBone(MakeBone(identity));
    skeleton->AddBone(MakeBone(Translation(3, 0, 0)));
    skeleton->AddBone(MakeBone(Translation(-3, 0, 0)));
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    skeleton->Release(); // the geometry holds it
    ASSERT_EQ(skeleton->GetVertexCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        SkeletonVertex* v = skeleton->GetVertex(i);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(v->Bones[k], -1);
            EXPECT_EQ(v->Weights[k], 0.0f);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkeletonVertex* v = skeleton->GetVertex(1);
        std::memcpy(v->Bones, c.bones, sizeof v->Bones);
        std::memcpy(v->Weights, c.weights, sizeof v->Weights);
        geom->ApplyModifiers(0, 0);
        const std::vector<Vertex> out = ReadVertices();
        EXPECT_TRUE(VectorNear(Position(out[1]), c.position));
        EXPECT_TRUE(VectorNear(Normal(out[1]), c.normal));
        EXPECT_FLOAT_EQ(out[1].u, 1.25f); // the texture pair is kept
        EXPECT_FLOAT_EQ(out[1].v, 0.75f);
        EXPECT_TRUE(VectorNear(Position(out[0]), D3DXVECTOR3(0, 0, 0))); // untouched slots: origin
    }
}

TEST_F(DeformTest, SkinnedNormalsTurnWithTheBone)
{
    Geom* geom = MakeGeom(2);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, float(Core::HalfPi));
    turn._41 = 5.0f;
    auto* skeleton = new Skeleton;
    skeleton->AddBone(MakeBone(turn));
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    skeleton->Release();
    SkeletonVertex* v = skeleton->GetVertex(1);
    v->Bones[0] = 0;
    v->Weights[0] = 1.0f;
    geom->ApplyModifiers(0, 0);
    const std::vector<Vertex> out = ReadVertices();
    // (1, 0, 0) turned a quarter about z is (0, 1, 0), then moved by 5 in x; the normal only turns.
    EXPECT_TRUE(VectorNear(Position(out[1]), D3DXVECTOR3(5, 1, 0)));
    EXPECT_TRUE(VectorNear(Normal(out[1]), D3DXVECTOR3(-1, 0, 0)));
}

// A bone with a perspective term: the point is divided by its w, as D3DXVec3TransformCoord
// does (w = 0 gives the origin); the normal is not.
TEST_F(DeformTest, PointsAreDividedByWWhenABoneHasIt)
{
    Geom* geom = MakeGeom(3);
    D3DXMATRIX halve = Identity(), flat = Identity();
    halve._44 = 2.0f;
    flat._44 = 0.0f;
    auto* skeleton = new Skeleton;
    skeleton->AddBone(MakeBone(halve));
    skeleton->AddBone(MakeBone(flat));
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    skeleton->Release();
    for (unsigned i = 1; i < 3; ++i) {
        skeleton->GetVertex(i)->Bones[0] = int(i - 1);
        skeleton->GetVertex(i)->Weights[0] = 1.0f;
    }
    geom->ApplyModifiers(0, 0);
    const std::vector<Vertex> out = ReadVertices();
    EXPECT_TRUE(VectorNear(Position(out[1]), D3DXVECTOR3(0.5f, 0, 0)));
    EXPECT_TRUE(VectorNear(Normal(out[1]), D3DXVECTOR3(0, 1, 0)));
    EXPECT_TRUE(VectorNear(Position(out[2]), D3DXVECTOR3(0, 0, 0)));
    EXPECT_TRUE(VectorNear(Normal(out[2]), D3DXVECTOR3(0, 1, 0)));
}

// Through a scene's frame: the bone's keys are evaluated and its world matrix updated before
// the mesh's deformers run, so the skin follows the bone in the same frame, not one behind.
TEST_F(DeformTest, SceneFrameSkinsWithThisFramesBoneMatrix)
{
    Geom* geom = MakeGeom(2);
    Bone* bone = new Bone; // rests at the origin unturned: its bone matrix is its world matrix
    bone->GetPosition()->SetChannel(1, Curve({{0.0f, 0.0f}, {1.0f, 7.0f}}));
    auto* skeleton = new Skeleton;
    skeleton->AddBone(bone);
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    skeleton->Release();
    for (unsigned i = 0; i < 2; ++i) {
        skeleton->GetVertex(i)->Bones[0] = 0;
        skeleton->GetVertex(i)->Weights[0] = 1.0f;
    }
    {
        Scene scene;
        Camera* camera = new Camera;
        scene.AddNode(camera);
        camera->Release();
        Mesh* mesh = new Mesh;
        mesh->SetGeom(geom);
        scene.AddNode(mesh);
        mesh->Release();
        scene.AddNode(bone);
        scene.RebuildRootNodes();
        for (float time : {1.0f, 0.5f}) {
            SCOPED_TRACE(time);
            scene.Render(time, 0.0f);
            const std::vector<Vertex> out = ReadVertices();
            EXPECT_TRUE(VectorNear(Position(out[1]), D3DXVECTOR3(1, 7 * time, 0)));
        }
    }
    mNodes.push_back(bone); // the creation reference
}

TEST_F(DeformTest, ApplyWritesOnlyPositionsAndNormals)
{
    Geom* geom = MakeGeom(2);
    auto* skeleton = new Skeleton;
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    skeleton->Release();
    skeleton->GetVertex(0)->Bones[0] = 0; // a slot naming a bone the skeleton lacks
    skeleton->GetVertex(0)->Weights[0] = 1;
    geom->ApplyModifiers(0, 0);
    const std::vector<Vertex> out = ReadVertices();
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(out[i].u, float(i) + 0.25f);
        EXPECT_FLOAT_EQ(out[i].v, 0.75f);
    }
}

TEST_F(DeformTest, SkeletonInitializeTwiceKeepsOneBinding)
{
    Geom* geom = MakeGeom(2);
    auto* skeleton = new Skeleton;
    ASSERT_TRUE(geom->SetSkeleton(skeleton));
    // Importers bind a second time after SetSkeleton: the first binding's reference goes.
    ASSERT_TRUE(skeleton->Initialize(geom));
    EXPECT_EQ(geom->AddRef(), 2u); // the count before: the test's and the skeleton's
    geom->Release();
    EXPECT_EQ(skeleton->GetVertexCount(), 2u);

    // Detaching breaks the pair: only the test's reference on the geometry is left.
    EXPECT_TRUE(geom->SetSkeleton(nullptr));
    EXPECT_EQ(geom->GetSkeleton(), nullptr);
    EXPECT_EQ(skeleton->GetGeometry(), nullptr);
    EXPECT_EQ(geom->AddRef(), 1u);
    geom->Release();
    EXPECT_EQ(skeleton->AddRef(), 1u);
    skeleton->Release();
    skeleton->Release();
}

TEST_F(DeformTest, SkeletonInitializeRefusesWhatItCannotRead)
{
    auto* skeleton = new Skeleton;
    EXPECT_FALSE(skeleton->Initialize(nullptr));

    Geom* positionsOnly = MakeGeom(2, D3DFVF_XYZ); // 12 bytes: no normal
    EXPECT_FALSE(skeleton->Initialize(positionsOnly));
    EXPECT_EQ(skeleton->GetGeometry(), nullptr);
    EXPECT_EQ(positionsOnly->AddRef(), 1u); // no reference kept
    positionsOnly->Release();
    positionsOnly->Release();
    mGeom = nullptr;

    skeleton->Apply(0, 0); // unbound: nothing
    skeleton->Release();
}

TEST_F(DeformTest, BonesAreCountedByTheSkeleton)
{
    auto* skeleton = new Skeleton;
    Bone* a = MakeBone(Identity());
    Bone* b = MakeBone(Identity());
    skeleton->AddBone(a);
    skeleton->AddBone(b);
    skeleton->AddBone(nullptr);
    EXPECT_EQ(skeleton->GetBoneCount(), 2u);
    EXPECT_EQ(a->AddRef(), 2u);
    a->Release();
    skeleton->RemoveBone(a);
    skeleton->RemoveBone(a); // absent: nothing
    EXPECT_EQ(skeleton->GetBoneCount(), 1u);
    EXPECT_EQ(skeleton->GetBone(0), b);
    EXPECT_EQ(skeleton->GetBone(1), nullptr);
    EXPECT_EQ(a->AddRef(), 1u);
    a->Release();
    skeleton->Release();
    EXPECT_EQ(b->AddRef(), 1u);
    b->Release();
}

TEST_F(DeformTest, BoneMatricesGoToTheDeviceBlendSlots)
{
    auto* skeleton = new Skeleton;
    Bone* bone = MakeBone(Translation(1, 2, 3));
    bone->SetBoneId(2);
    skeleton->AddBone(bone);
    skeleton->SetBoneMatrices();
    DWORD blend = 0;
    mDevice->GetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, &blend);
    EXPECT_EQ(blend, DWORD(TRUE));
    D3DMATRIX m{};
    ASSERT_EQ(mDevice->GetTransform(D3DTS_WORLDMATRIX(2), &m), D3D_OK);
    EXPECT_FLOAT_EQ(m._42, 2.0f);
    skeleton->Release();
}

// ---------------------------------------------------------------------------------------------
// Bones
// ---------------------------------------------------------------------------------------------

TEST_F(DeformTest, NewBoneStartsAtRest)
{
    Bone* bone = new Bone;
    mNodes.push_back(bone);
    EXPECT_EQ(bone->GetNodeType(), NodeType_Bone);
    EXPECT_EQ(bone->GetRestLength(), 0.0f);
    EXPECT_TRUE(VectorNear(*bone->GetRestPosition(), D3DXVECTOR3(0, 0, 0), 0));
    EXPECT_TRUE(VectorNear(*bone->GetRestRotation(), D3DXVECTOR3(0, 0, 0), 0));
    EXPECT_TRUE(VectorNear(bone->GetRestStart(), D3DXVECTOR3(0, 0, 0), 0));
    EXPECT_TRUE(VectorNear(bone->GetRestEnd(), D3DXVECTOR3(0, 0, 0), 0));
    EXPECT_TRUE(MatrixNear(*bone->GetBoneMatrix(), Identity(), 0));
    EXPECT_TRUE(MatrixNear(*bone->GetRestMatrix(), Identity(), 0));
    EXPECT_TRUE(MatrixNear(*bone->GetInvRestMatrix(), Identity(), 0));
    EXPECT_EQ(bone->GetBoneId(), 0u);
    EXPECT_STREQ(bone->GetWeightMapName(), "");
}

TEST_F(DeformTest, BoneMatrixIsTheWorldRelativeToTheRest)
{
    Bone* bone = new Bone;
    mNodes.push_back(bone);
    const D3DXMATRIX rest = Translation(0, 5, 0);
    bone->SetRestMatrix(&rest);
    EXPECT_TRUE(MatrixNear(*bone->GetInvRestMatrix(), Translation(0, -5, 0)));
    const D3DXMATRIX identity = Identity();
    bone->GetPosition()->value = D3DXVECTOR3(0, 5, 0);
    bone->UpdateTransformation(&identity);
    EXPECT_TRUE(MatrixNear(*bone->GetBoneMatrix(), Identity()));
    bone->GetPosition()->value = D3DXVECTOR3(2, 5, 0);
    bone->UpdateTransformation(&identity);
    EXPECT_TRUE(MatrixNear(*bone->GetBoneMatrix(), Translation(2, 0, 0)));

    const D3DXMATRIX singular; // all zero: no inverse
    bone->SetRestMatrix(&singular);
    EXPECT_TRUE(AllFinite(*bone->GetInvRestMatrix()));
}

// Hand-computed: the child turns a quarter about x (MatrixRotationAngles(pi/2, 0, 0) is the x
// rotation) at (0, 2, 0) from its parent, which rests at (1, 0, 0) unturned. Rest matrix =
// Rx(90) moved to (1, 2, 0); its end (0, 0, 3) turns to (0, -3, 0), so it ends at (1, -1, 0).
// The helper above the parent carries no rest pose and is not read.
TEST_F(DeformTest, RestMatricesOfTwoBonesByHand)
{
    Helper* helper = new Helper;
    mNodes.push_back(helper);
    helper->GetPosition()->value = D3DXVECTOR3(100, 100, 100);
    helper->GetPivotPosition()->value = D3DXVECTOR3(50, 50, 50);
    Bone* parent = new Bone;
    mNodes.push_back(parent);
    Bone* child = new Bone;
    mNodes.push_back(child);
    ASSERT_TRUE(parent->SetParent(helper));
    ASSERT_TRUE(child->SetParent(parent));
    *parent->GetRestPosition() = D3DXVECTOR3(1, 0, 0);
    parent->SetRestLength(1.0f);
    *child->GetRestPosition() = D3DXVECTOR3(0, 2, 0);
    *child->GetRestRotation() = D3DXVECTOR3(float(Core::HalfPi), 0, 0);
    child->SetRestLength(3.0f);

    parent->PrecalculateBoneRestMatrices(nullptr);
    child->PrecalculateBoneRestMatrices(nullptr);

    EXPECT_TRUE(MatrixNear(*parent->GetRestMatrix(), Translation(1, 0, 0)));
    EXPECT_TRUE(MatrixNear(*parent->GetInvRestMatrix(), Translation(-1, 0, 0)));
    EXPECT_TRUE(VectorNear(parent->GetRestStart(), D3DXVECTOR3(1, 0, 0)));
    EXPECT_TRUE(VectorNear(parent->GetRestEnd(), D3DXVECTOR3(1, 0, 1)));

    D3DXMATRIX expected;
    D3DXMatrixRotationX(&expected, float(Core::HalfPi));
    expected._41 = 1;
    expected._42 = 2;
    EXPECT_TRUE(MatrixNear(*child->GetRestMatrix(), expected));
    // Inverse of a turn then a move: move back, then turn back.
    D3DXMATRIX back;
    D3DXMatrixRotationX(&back, -float(Core::HalfPi));
    const D3DXMATRIX inverse = Translation(-1, -2, 0) * back;
    EXPECT_TRUE(MatrixNear(*child->GetInvRestMatrix(), inverse));
    EXPECT_TRUE(VectorNear(child->GetRestStart(), D3DXVECTOR3(1, 2, 0)));
    EXPECT_TRUE(VectorNear(child->GetRestEnd(), D3DXVECTOR3(1, -1, 0)));

    for (Node* node : mNodes)
        node->SetParent(nullptr);
}

// A turned parent in the rest chain and turned world matrices: the child's rest matrix is its
// own placement, then its parent's (not the other way round), and the bone matrix takes rest
// space to the posed world (inverse rest, then world).
TEST_F(DeformTest, TurnedRestChainAndPosedWorld)
{
    Bone* parent = new Bone;
    mNodes.push_back(parent);
    Bone* child = new Bone;
    mNodes.push_back(child);
    ASSERT_TRUE(child->SetParent(parent));
    // Parent: a quarter about z at (1, 0, 0); child: a quarter about x at (0, 2, 0) from it.
    *parent->GetRestPosition() = D3DXVECTOR3(1, 0, 0);
    *parent->GetRestRotation() = D3DXVECTOR3(0, 0, float(Core::HalfPi));
    *child->GetRestPosition() = D3DXVECTOR3(0, 2, 0);
    *child->GetRestRotation() = D3DXVECTOR3(float(Core::HalfPi), 0, 0);
    child->SetRestLength(3.0f);
    parent->PrecalculateBoneRestMatrices(nullptr);
    child->PrecalculateBoneRestMatrices(nullptr);

    D3DXMATRIX rz, rx;
    D3DXMatrixRotationZ(&rz, float(Core::HalfPi));
    D3DXMatrixRotationX(&rx, float(Core::HalfPi));
    const D3DXMATRIX parentLocal = rz * Translation(1, 0, 0), childLocal = rx * Translation(0, 2, 0);
    EXPECT_TRUE(MatrixNear(*child->GetRestMatrix(), childLocal * parentLocal));
    // By hand: the child's origin (0, 2, 0) turns with the parent to (-2, 0, 0), then moves to
    // (-1, 0, 0); its end (0, 0, 3) turns to (0, -3, 0), moves to (0, -1, 0), turns with the
    // parent to (1, 0, 0) and moves to (2, 0, 0). The other order would start at (1, 2, 0).
    EXPECT_TRUE(VectorNear(child->GetRestStart(), D3DXVECTOR3(-1, 0, 0)));
    EXPECT_TRUE(VectorNear(child->GetRestEnd(), D3DXVECTOR3(2, 0, 0)));

    // Posed: the parent turned about y and moved, the child at its own rest placement.
    parent->GetPosition()->value = D3DXVECTOR3(4, 5, 6);
    parent->GetRotation()->value = D3DXVECTOR3(0, 0.7f, 0.3f);
    child->GetPosition()->value = D3DXVECTOR3(0, 2, 0);
    child->GetRotation()->value = D3DXVECTOR3(float(Core::HalfPi), 0, 0);
    const D3DXMATRIX identity = Identity();
    parent->UpdateTransformation(&identity);
    const D3DXMATRIX& world = *child->GetTransformation();
    const D3DXMATRIX expected = *child->GetInvRestMatrix() * world;
    EXPECT_TRUE(MatrixNear(*child->GetBoneMatrix(), expected));
    // The rest end of the bone lands where the posed bone's end is.
    const D3DXVECTOR3 end(0, 0, 3), restEnd = child->GetRestEnd();
    D3DXVECTOR3 posed, moved;
    D3DXVec3TransformCoord(&posed, &end, &world);
    D3DXVec3TransformCoord(&moved, &restEnd, child->GetBoneMatrix());
    EXPECT_TRUE(VectorNear(moved, posed, 1e-4f));
    const D3DXMATRIX swapped = world * *child->GetInvRestMatrix();
    EXPECT_FALSE(MatrixNear(swapped, expected, 1e-3f)) << "the case must tell the orders apart";

    for (Node* node : mNodes)
        node->SetParent(nullptr);
}

TEST_F(DeformTest, PivotsEnterTheRestMatrix)
{
    Bone* bone = new Bone;
    mNodes.push_back(bone);
    *bone->GetRestPosition() = D3DXVECTOR3(3, 0, 0);
    bone->GetPivotPosition()->value = D3DXVECTOR3(1, 0, 0);
    bone->GetPivotRotation()->value = D3DXVECTOR3(0, 0, float(Core::HalfPi)); // a quarter about z
    bone->PrecalculateBoneRestMatrices(nullptr);
    // As the world matrix places the bone: turned a quarter about z round its pivot point, which
    // sits at the rest position; the bone's own origin, one unit before the pivot along x, turns
    // to one unit below it.
    EXPECT_TRUE(VectorNear(bone->GetRestStart(), D3DXVECTOR3(3, -1, 0)));
    // At rest the world matrix is the rest matrix, so the bone deforms nothing.
    bone->GetPosition()->value = *bone->GetRestPosition();
    const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    bone->UpdateTransformation(&identity);
    EXPECT_TRUE(MatrixNear(*bone->GetBoneMatrix(), identity));
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

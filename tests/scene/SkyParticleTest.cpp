// Flares, sky boxes, sky domes and particle systems on the CPU and on the recording device.
#include "scene/Camera.h"
#include "scene/Flare.h"
#include "scene/Helper.h"
#include "scene/ParticleEmitter.h"
#include "scene/ParticleSystem.h"
#include "scene/RenderContext.h"
#include "scene/Scene.h"
#include "scene/SkyBox.h"
#include "scene/SkyDome.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "tests/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

// Checks the flare, sky box, sky dome, particle emitter and particle system nodes, partly as pure
// math and partly by rendering them on a recording device whose call log and state the tests read
// back. The recording fixtures expose logged calls as strings in which resources appear as their
// serial, and tests compare those strings, or their positions in the log, through Find and Count.
// SkyBox and ParticleEmitter keep static buffers shared by every instance: the first instance
// makes them, and they go on device loss or when the last instance is released. Each test
// therefore releases everything it made, and several tests assert that those buffers are null on
// entry. Emitters also share a ring position that carries over from one render to the next.
constexpr float Pi = 3.14159265f;

// Formats exactly three unsigned values into a 96-byte buffer, and snprintf cuts longer text
// short. Callers whose format uses fewer specifiers pass zeros, which snprintf ignores.
std::string Format(const char* format, unsigned a, unsigned b, unsigned c)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// A node that counts the passes it was rendered in.
class PassCounter : public Node {
public:
    NodeType GetNodeType() const override { return NodeType_Helper; }
    // Records the pass before calling the base Render, so a test can see in which passes a parent
    // lets its children render; the vector keeps the order of those calls.
    void Render(const RenderContext& context) override
    {
        passes.push_back(context.pass);
        Node::Render(context);
    }
    std::vector<unsigned> passes;
};

// Builds a context for one pass with identity view and projection; tests overwrite view or
// projection where they need a real camera.
RenderContext ContextOf(unsigned pass)
{
    RenderContext context;
    context.pass = pass;
    D3DXMatrixIdentity(&context.view);
    D3DXMatrixIdentity(&context.projection);
    return context;
}

// ---------------------------------------------------------------------------------------------
// Flares
// ---------------------------------------------------------------------------------------------

TEST(FlareMath, CornersFaceTheCamera)
{
    struct Case {
        const char* name;
        float turn; // view turned about y, radians
        D3DXVECTOR3 corners[6];
    };
    // Turned a quarter about y, the camera's right axis is +z in the node's space and the square
    // lies in the y-z plane.
    const Case cases[] = {
        {"identity", 0.0f, {{-2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {-2, -2, 0}, {2, -2, 0}, {2, 2, 0}}},
        {"quarter turn", Pi / 2, {{0, -2, -2}, {0, 2, 2}, {0, 2, -2}, {0, -2, -2}, {0, -2, 2}, {0, 2, 2}}},
    };
    // Each case rotates the view about y and checks the six corners FacingCorners writes for size
    // 2: two triangles whose corners sit at plus or minus the size along the camera's right and up
    // axes. With the quarter turn, corner 0 is -2 right and -2 up, which is (0, -2, -2).
    for (const Case& c : cases) {
        D3DXMATRIX view;
        D3DXMatrixRotationY(&view, c.turn);
        FlareVertex vertices[6];
        Flare::FacingCorners(view, 2.0f, vertices);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(VectorNear(D3DXVECTOR3(vertices[i].x, vertices[i].y, vertices[i].z), c.corners[i], 1e-5f))
                << c.name << " corner " << i;
    }
}

TEST(FlareMath, ColourIsClampedIntoEveryVertex)
{
    // The colour is out of range on purpose. After Eval each vertex colour packs to ARGB with
    // every channel clamped into 0..1, so (2, -1, 0.5, 1) gives alpha FF, red FF, green 00 and
    // blue 80.
    Flare* flare = new Flare;
    flare->GetColor()->value = D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f);
    flare->Eval(0.0f, 0.0f);
    // Texture pairs in the corner order FacingCorners uses; v falls as a corner goes up, so the
    // (-,-) corner gets (0, 1) and the (+,+) corner gets (1, 0).
    const float uv[6][2] = {{0, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(flare->GetVertices()[i].color, 0xFFFF0080u) << i;
        EXPECT_EQ(flare->GetVertices()[i].u, uv[i][0]) << i;
        EXPECT_EQ(flare->GetVertices()[i].v, uv[i][1]) << i;
    }
    EXPECT_EQ(flare->GetFlareType(), FlareType_Sprite);
    EXPECT_EQ(flare->GetNodeType(), NodeType_Flare);
    flare->Release();
    // A LensFlare reports its own node type, distinct from the plain flare's.
    LensFlare* lens = new LensFlare;
    EXPECT_EQ(lens->GetNodeType(), NodeType_LensFlare);
    lens->Release();
}

// Adds texture, serial and call-filter helpers to the recording scene fixture; ParticleRecording
// builds on it.
class SkyRecording : public RecordingSceneTest {
protected:
    // Makes a one-level 4 by 4 managed texture on the recording device and fails the current test
    // if creation does not return D3D_OK.
    IDirect3DTexture9* MakeTexture()
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        return texture;
    }
    // Recorded calls name a resource as '#' followed by this serial, so tests build their expected
    // strings from it. The resource must come from the recording device for the cast to find a
    // GpuObject.
    static unsigned Serial(IDirect3DResource9* resource)
    {
        return dynamic_cast<Platform::GpuObject*>(resource)->mSerial;
    }
    // Calls logged from index from on that begin with prefix.
    std::vector<std::string> CallsFrom(const char* prefix, size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < Calls().size(); ++i)
            if (Calls()[i].rfind(prefix, 0) == 0)
                out.push_back(Calls()[i]);
        return out;
    }
};

TEST_F(SkyRecording, FlareDrawsOnlyInTheParticlePass)
{
    Flare* flare = new Flare;
    PassCounter* child = new PassCounter;
    ASSERT_TRUE(child->SetParent(flare));
    IDirect3DTexture9* texture = MakeTexture();
    flare->SetTexture(texture);
    const D3DXMATRIX identity = Identity();
    flare->UpdateTransformation(&identity);

    // In every pass except the particle pass the flare sets no state and draws nothing. Its child
    // is still rendered in each of these passes, as the pass list checked below shows.
    for (unsigned pass : {unsigned(RenderPass_Solid), unsigned(RenderPass_Transparent), unsigned(RenderPass_Reflective)}) {
        Recorder()->ClearCalls();
        flare->Render(ContextOf(pass));
        EXPECT_EQ(Count("Draw"), 0u) << pass;
        EXPECT_EQ(Count("Set"), 0u) << pass;
    }
    Recorder()->ClearCalls();
    flare->Render(ContextOf(RenderPass_Particle));
    // One DrawPrimitiveUP of two triangles in a triangle list, from a user array with a 24-byte
    // stride, which matches six FlareVertex corners of x, y, z, colour, u and v.
    EXPECT_EQ(Count("DrawPrimitiveUP"), 1u);
    EXPECT_TRUE(Recorder()->Contains("DrawPrimitiveUP(4, 2, 24)"));
    EXPECT_TRUE(Recorder()->Contains("SetTexture(0, #" + std::to_string(Serial(texture)) + ")"));
    // Stage 1 is bound to the null serial #0, so it holds no texture during the flare's draw.
    EXPECT_TRUE(Recorder()->Contains("SetTexture(1, #0)"));
    EXPECT_TRUE(Recorder()->Contains("SetFVF(0x142)"));
    // Additive blending of source colour onto the target, with both faces drawn and no depth
    // writes.
    struct State {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    const State states[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE},          {D3DRS_SHADEMODE, D3DSHADE_FLAT},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_ALPHABLENDENABLE, TRUE},          {D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR},
        {D3DRS_DESTBLEND, D3DBLEND_ONE},         {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_ZWRITEENABLE, FALSE},
    };
    for (const State& s : states)
        EXPECT_EQ(RenderState(s.state), s.value) << "render state " << s.state;
    // Stage 0 multiplies the texture by the vertex colour and takes alpha from the vertex colour
    // alone; stage 1 ends the cascade.
    DWORD op = 0;
    mDevice->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_MODULATE));
    mDevice->GetTextureStageState(0, D3DTSS_ALPHAOP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG1));
    mDevice->GetTextureStageState(0, D3DTSS_ALPHAARG1, &op);
    EXPECT_EQ(op, DWORD(D3DTA_DIFFUSE));
    mDevice->GetTextureStageState(1, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_DISABLE));
    // The child was rendered once in each of the four passes above, in call order, which gives
    // Solid as 0, Transparent as 1, Reflective as 5 and Particle as 2.
    EXPECT_EQ(child->passes, (std::vector<unsigned>{0, 1, 5, 2}));

    // Untextured: still drawn, with no texture on stage 0.
    flare->SetTexture(nullptr);
    Recorder()->ClearCalls();
    flare->Render(ContextOf(RenderPass_Particle));
    // With a null texture the flare still binds stage 0, to the null serial, and still draws once.
    EXPECT_TRUE(Recorder()->Contains("SetTexture(0, #0)"));
    EXPECT_EQ(Count("DrawPrimitiveUP(4, 2, 24)"), 1u);

    texture->Release();
    child->SetParent(nullptr);
    child->Release();
    flare->Release();
}

// Under a turned, moved parent and a camera looking from elsewhere: the device's world is the
// flare's world matrix, and the corners, taken through world and view, stand square to the view
// around the flare's centre at its size.
TEST_F(SkyRecording, FlareFacesTheCameraThroughATurnedWorld)
{
    Helper* parent = new Helper;
    Flare* flare = new Flare;
    ASSERT_TRUE(flare->SetParent(parent));
    parent->GetPosition()->value = D3DXVECTOR3(3, -1, 4);
    parent->GetRotation()->value = D3DXVECTOR3(0.6f, 0.2f, -0.9f);
    flare->GetPosition()->value = D3DXVECTOR3(1, 2, 0);
    flare->GetRotation()->value = D3DXVECTOR3(0, 1.1f, 0);
    flare->GetFlareSize()->value = 1.5f;
    const D3DXMATRIX identity = Identity();
    // Only the parent's transformation is updated. The flare's world follows from it, which the
    // check against identity below confirms.
    parent->UpdateTransformation(&identity);

    RenderContext context = ContextOf(RenderPass_Particle);
    const D3DXVECTOR3 eye(-6, 4, -8), at(2, 0, 3), up(0, 1, 0);
    // A camera off to one side, so the view and the world both turn the quad and an untransformed
    // square would fail the check.
    D3DXMatrixLookAtLH(&context.view, &eye, &at, &up);
    Recorder()->ClearCalls();
    flare->Render(context);
    D3DXMATRIX world;
    mDevice->GetTransform(D3DTS_WORLD, &world);
    // The device world is exactly the flare's transformation, compared with zero tolerance.
    EXPECT_TRUE(MatrixNear(world, *flare->GetTransformation(), 0));
    EXPECT_FALSE(MatrixNear(world, Identity(), 1e-3f));

    D3DXMATRIX worldView;
    // Corners are stored in the flare's local space, so they go through world and then view; the
    // centre is the local origin taken the same way.
    D3DXMatrixMultiply(&worldView, &world, &context.view);
    D3DXVECTOR3 centre;
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVec3TransformCoord(&centre, &origin, &worldView);
    // Offsets from the centre in view space must be plus or minus the flare size along view x and
    // y, with no depth. Corner 0, for example, is at (-1.5, -1.5, 0), and the rest follow the
    // FacingCorners order.
    const float signs[6][2] = {{-1, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 6; ++i) {
        const FlareVertex& v = flare->GetVertices()[i];
        const D3DXVECTOR3 corner(v.x, v.y, v.z);
        D3DXVECTOR3 inView;
        D3DXVec3TransformCoord(&inView, &corner, &worldView);
        EXPECT_TRUE(VectorNear(inView - centre, D3DXVECTOR3(1.5f * signs[i][0], 1.5f * signs[i][1], 0), 1e-4f))
            << "corner " << i;
    }
    flare->SetParent(nullptr);
    flare->Release();
    parent->Release();
}

TEST_F(SkyRecording, SettersKeepAnObjectTheyHoldTheLastReferenceOf)
{
    // Baseline count of live recording-device objects, compared at the end to show the texture was
    // freed exactly when the flare went.
    const size_t objects = Recorder()->ObjectCount();
    IDirect3DTexture9* texture = MakeTexture();
    Flare* flare = new Flare;
    SkyBox* box = new SkyBox;
    SkyDome* dome = new SkyDome;
    flare->SetTexture(texture);
    box->SetTexture(SkyPlane_Up, texture);
    dome->SetTexture(texture);
    texture->Release(); // the three holders keep it
    // Each holder is handed the object it already holds. Through that swap the object must stay
    // alive even when the holder's reference is the last one.
    flare->SetTexture(flare->GetTexture());
    box->SetTexture(SkyPlane_Up, box->GetTexture(SkyPlane_Up));
    dome->SetTexture(dome->GetTexture());
    box->Release();
    dome->Release();
    // The flare holds the last reference, re-set once more: the texture lives on.
    flare->SetTexture(flare->GetTexture());
    ASSERT_EQ(flare->GetTexture(), texture);
    // AddRef returning 2 shows the flare's reference is the only other one; the box and dome
    // dropped theirs when they were released.
    EXPECT_EQ(texture->AddRef(), 2u);
    EXPECT_EQ(texture->Release(), 1u);
    flare->Release(); // the last reference goes with the flare
    EXPECT_EQ(Recorder()->ObjectCount(), objects);

    // The scene holds its sky box and dome by reference in the same way. Once the test's own
    // references are gone, a count of 1 after re-setting shows that neither object was lost or
    // referenced twice.
    Scene scene;
    SkyBox* sceneBox = new SkyBox;
    SkyDome* sceneDome = new SkyDome;
    scene.SetSkyBox(sceneBox);
    scene.SetSkyDome(sceneDome);
    sceneBox->Release();
    sceneDome->Release();
    scene.SetSkyBox(scene.GetSkyBox());
    scene.SetSkyDome(scene.GetSkyDome());
    ASSERT_EQ(scene.GetSkyBox(), sceneBox);
    ASSERT_EQ(scene.GetSkyDome(), sceneDome);
    EXPECT_EQ(sceneBox->GetRefCount(), 1u);
    EXPECT_EQ(sceneDome->GetRefCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Sky boxes
// ---------------------------------------------------------------------------------------------

TEST_F(SkyRecording, SkyBoxDrawsEverySetPlaneInOrder)
{
    SkyBox* box = new SkyBox;
    IDirect3DTexture9* textures[6];
    for (IDirect3DTexture9*& texture : textures)
        texture = MakeTexture();
    // Drawing order of the planes and the first index of the face each is drawn on.
    const SkyPlane order[6] = {SkyPlane_Front, SkyPlane_Back, SkyPlane_Down, SkyPlane_Up, SkyPlane_Left, SkyPlane_Right};

    RenderContext context = ContextOf(RenderPass_Solid);
    // A translated view and a real projection, so the restore checks below can tell the caller's
    // matrices apart from the ones the box sets.
    D3DXMatrixTranslation(&context.view, 1, 2, 3);
    D3DXMatrixPerspectiveFovLH(&context.projection, 1.0f, 1.0f, 1.0f, 10.0f);

    struct Case {
        const char* name;
        std::vector<SkyPlane> planes;
    };
    const Case cases[] = {
        {"all six", {SkyPlane_Left, SkyPlane_Right, SkyPlane_Up, SkyPlane_Down, SkyPlane_Front, SkyPlane_Back}},
        {"front only", {SkyPlane_Front}},
        {"up and left", {SkyPlane_Up, SkyPlane_Left}},
        {"none", {}},
    };
    // Each case clears all six planes, sets only its own, and compares the texture binds and
    // indexed draws in the log with the sequence the drawing order predicts.
    for (const Case& c : cases) {
        for (unsigned p = 0; p < 6; ++p)
            box->SetTexture(SkyPlane(p), nullptr);
        for (SkyPlane p : c.planes)
            box->SetTexture(p, textures[p]);
        Recorder()->ClearCalls();
        box->Render(context);

        // Face k is drawn from index 6k as two triangles over the cube's 24 vertices, and only if
        // its plane has a texture. For 'up and left' that means face 3 from index 18, then face 4
        // from index 24.
        std::vector<std::string> expected;
        for (unsigned face = 0; face < 6; ++face)
            if (box->GetTexture(order[face]) != nullptr) {
                expected.push_back("SetTexture(0, #" + std::to_string(Serial(textures[order[face]])) + ")");
                expected.push_back(Format("DrawIndexedPrimitive(4, 0, 0, 24, %u, 2)", 6 * face, 0, 0));
            }
        std::vector<std::string> got;
        for (const std::string& call : Calls())
            if (call.rfind("SetTexture(0,", 0) == 0 || call.rfind("DrawIndexedPrimitive", 0) == 0)
                got.push_back(call);
        EXPECT_EQ(got, expected) << c.name;

        // Clamped while the faces are drawn, wrapped afterwards.
        const long clampU = Find("SetSamplerState(0, 1, 3)"), clampV = Find("SetSamplerState(0, 2, 3)");
        const long wrapU = Find("SetSamplerState(0, 1, 1)"), wrapV = Find("SetSamplerState(0, 2, 1)");
        // With nothing drawn there is no first draw, so the string searched for is one never
        // logged, and firstDraw is used only when expected is not empty. The clamp states are
        // asserted in the empty case too, so the box sets them even when no plane has a texture.
        const long firstDraw = Find(expected.empty() ? "none" : expected[1]);
        ASSERT_GE(clampU, 0) << c.name;
        ASSERT_GE(clampV, 0) << c.name;
        EXPECT_GT(wrapU, clampU) << c.name;
        EXPECT_GT(wrapV, clampV) << c.name;
        if (!expected.empty()) {
            EXPECT_LT(clampU, firstDraw);
            EXPECT_GT(wrapU, long(Find(expected.back())));
        }
    }

    // The box's position replaces the view's translation while it is drawn; view and projection
    // come back afterwards, the world keeps the half turn.
    box->Position()->value = D3DXVECTOR3(7, 8, 9);
    box->SetTexture(SkyPlane_Front, textures[SkyPlane_Front]);
    Recorder()->ClearCalls();
    box->Render(context);
    // SetTransform(2, ...) sets the view. It is an identity rotation with the box's position (7,
    // 8, 9) as its translation, in place of the context's (1, 2, 3).
    EXPECT_TRUE(Recorder()->Contains("SetTransform(2, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 7 8 9 1])"));
    D3DXMATRIX m;
    mDevice->GetTransform(D3DTS_VIEW, &m);
    EXPECT_TRUE(MatrixNear(m, context.view));
    mDevice->GetTransform(D3DTS_PROJECTION, &m);
    EXPECT_TRUE(MatrixNear(m, context.projection));
    // After drawing, the world stays a half turn about x, the rotation the box draws with; depth
    // testing is off, culling is counter-clockwise and lighting is off.
    D3DXMATRIX half;
    D3DXMatrixRotationX(&half, Pi);
    mDevice->GetTransform(D3DTS_WORLD, &m);
    EXPECT_TRUE(MatrixNear(m, half));
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), DWORD(D3DZB_FALSE));
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), DWORD(FALSE));

    // A plane outside the six is ignored.
    box->SetTexture(SkyPlane(6), textures[0]);
    // Plane index 6 is out of range: nothing is stored, and the getter answers null for it.
    EXPECT_EQ(box->GetTexture(SkyPlane(6)), nullptr);
    EXPECT_EQ(textures[0]->AddRef(), 2u); // the test's own reference and this one
    textures[0]->Release();

    box->Release();
    for (IDirect3DTexture9* texture : textures)
        texture->Release();
}

TEST_F(SkyRecording, SkyBoxCubeAndSharedBuffers)
{
    // No box exists yet, so the shared buffers are absent; the first constructor makes them once.
    ASSERT_EQ(SkyBox::GetSharedVertexBuffer(), nullptr);
    SkyBox* first = new SkyBox;
    Core::StaticVertexBuffer* vb = SkyBox::GetSharedVertexBuffer();
    Core::StaticIndexBuffer* ib = SkyBox::GetSharedIndexBuffer();
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    // The sizes follow from the cube: 24 vertices of five floats (x, y, z, u, v) take 480 bytes,
    // and 36 16-bit indices take 72 bytes.
    EXPECT_EQ(Count("CreateVertexBuffer(480, 0x8, 0x102, 0)"), 1u);
    EXPECT_EQ(Count("CreateIndexBuffer(72, 0x8, 101, 0)"), 1u);

    // The cube: every face's two triangles cover its four corners, all on one plane of the cube.
    void* data = nullptr;
    ASSERT_EQ(vb->GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    float cube[24][5];
    std::memcpy(cube, data, sizeof cube);
    vb->GetVertexBuffer()->Unlock();
    ASSERT_EQ(ib->GetIndexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    uint16_t indices[36];
    std::memcpy(indices, data, sizeof indices);
    ib->GetIndexBuffer()->Unlock();
    // The constant coordinate of face k: faces 0 and 1 lie on z = -50 and +50, faces 2 and 3 on y
    // = +50 and -50, and faces 4 and 5 on x = -50 and +50. Each face's indices split its quad
    // b..b+3 into the triangles (b, b+1, b+3) and (b+1, b+2, b+3).
    const int axis[6] = {2, 2, 1, 1, 0, 0};
    const float side[6] = {-50, 50, 50, -50, -50, 50};
    for (unsigned k = 0; k < 6; ++k) {
        const uint16_t b = uint16_t(4 * k);
        const uint16_t want[6] = {b, uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 3)};
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(indices[6 * k + j], want[j]) << "face " << k;
        for (unsigned v = 4 * k; v < 4 * k + 4; ++v)
            EXPECT_EQ(cube[v][axis[k]], side[k]) << "face " << k << " vertex " << v;
    }
    // Face 0 carries its image mirrored: u runs 0 to 1 as x falls.
    EXPECT_EQ(cube[0][0], 50.0f);
    EXPECT_EQ(cube[0][3], 0.0f);
    EXPECT_EQ(cube[1][0], -50.0f);
    EXPECT_EQ(cube[1][3], 1.0f);

    // A second box reuses the buffers and logs no further CreateVertexBuffer. Releasing the first
    // box leaves the buffers in place because the second box still exists.
    SkyBox* second = new SkyBox;
    EXPECT_EQ(SkyBox::GetSharedVertexBuffer(), vb);
    EXPECT_EQ(Count("CreateVertexBuffer"), 1u);
    first->Release();
    EXPECT_EQ(SkyBox::GetSharedVertexBuffer(), vb);
    EXPECT_EQ(SkyBox::GetSharedIndexBuffer(), ib);

    // Device loss drops both; without them nothing is drawn; a reset rebuilds them.
    second->OnLostDevice();
    EXPECT_EQ(SkyBox::GetSharedVertexBuffer(), nullptr);
    EXPECT_EQ(SkyBox::GetSharedIndexBuffer(), nullptr);
    IDirect3DTexture9* texture = MakeTexture();
    second->SetTexture(SkyPlane_Front, texture);
    Recorder()->ClearCalls();
    // With the shared buffers gone the box records no calls at all, not even state changes,
    // although one plane has a texture.
    second->Render(ContextOf(RenderPass_Solid));
    EXPECT_TRUE(Calls().empty());

    // A buffer that cannot be made: false, and nothing is left half made.
    Platform::GpuFailResourceCreation(1);
    EXPECT_FALSE(second->OnResetDevice());
    EXPECT_EQ(SkyBox::GetSharedVertexBuffer(), nullptr);
    EXPECT_EQ(SkyBox::GetSharedIndexBuffer(), nullptr);
    // Once the fault is cleared, the next reset builds both buffers again.
    Platform::GpuClearFaults();
    EXPECT_TRUE(second->OnResetDevice());
    EXPECT_NE(SkyBox::GetSharedVertexBuffer(), nullptr);
    EXPECT_NE(SkyBox::GetSharedIndexBuffer(), nullptr);

    // Both shared buffers sit in the default pool. Releasing the last box frees them, so the pool
    // count falls by exactly two.
    const unsigned pool = Recorder()->DefaultPoolCount();
    second->Release();
    texture->Release();
    EXPECT_EQ(SkyBox::GetSharedVertexBuffer(), nullptr);
    EXPECT_EQ(SkyBox::GetSharedIndexBuffer(), nullptr);
    EXPECT_EQ(Recorder()->DefaultPoolCount(), pool - 2);
}

// Every corner of the six faces with its texture pair, in the cube's vertex order (before the
// half turn about x). Face k is drawn with the plane of the drawing order's k-th entry (Front,
// Back, Down, Up, Left, Right).
TEST_F(SkyRecording, SkyBoxFacesCornersAndTexturePairs)
{
    // Reads back the shared cube vertices, which exist as soon as one box does.
    SkyBox* box = new SkyBox;
    Core::StaticVertexBuffer* vb = SkyBox::GetSharedVertexBuffer();
    ASSERT_NE(vb, nullptr);
    void* data = nullptr;
    ASSERT_EQ(vb->GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    float cube[24][5];
    std::memcpy(cube, data, sizeof cube);
    vb->GetVertexBuffer()->Unlock();
    const float expected[24][5] = {
        // 0: z = -50, drawn with Front
        {50, 50, -50, 0, 1}, {-50, 50, -50, 1, 1}, {-50, -50, -50, 1, 0}, {50, -50, -50, 0, 0},
        // 1: z = +50, Back
        {-50, 50, 50, 0, 1}, {50, 50, 50, 1, 1}, {50, -50, 50, 1, 0}, {-50, -50, 50, 0, 0},
        // 2: y = +50, Down
        {50, 50, 50, 0, 0}, {-50, 50, 50, 0, 1}, {-50, 50, -50, 1, 1}, {50, 50, -50, 1, 0},
        // 3: y = -50, Up
        {-50, -50, 50, 0, 0}, {50, -50, 50, 0, 1}, {50, -50, -50, 1, 1}, {-50, -50, -50, 1, 0},
        // 4: x = -50, Left
        {-50, 50, -50, 0, 1}, {-50, 50, 50, 1, 1}, {-50, -50, 50, 1, 0}, {-50, -50, -50, 0, 0},
        // 5: x = +50, Right
        {50, 50, 50, 0, 1}, {50, 50, -50, 1, 1}, {50, -50, -50, 1, 0}, {50, -50, 50, 0, 0},
    };
    // Every corner and texture pair is compared exactly, with no tolerance.
    for (unsigned v = 0; v < 24; ++v)
        for (unsigned c = 0; c < 5; ++c)
            EXPECT_EQ(cube[v][c], expected[v][c]) << "face " << v / 4 << " vertex " << v << " component " << c;

    // Each plane's texture goes with its own face: a draw from face k's first index follows it.
    const SkyPlane planeOfFace[6] = {SkyPlane_Front, SkyPlane_Back, SkyPlane_Down,
                                     SkyPlane_Up,    SkyPlane_Left, SkyPlane_Right};
    // Sets one plane at a time and checks that its texture is bound before the single draw that
    // starts at face k's first index, 6k. For example, face 2, for Down, is drawn from index 12.
    for (unsigned face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        for (unsigned p = 0; p < 6; ++p)
            box->SetTexture(SkyPlane(p), nullptr);
        IDirect3DTexture9* texture = MakeTexture();
        box->SetTexture(planeOfFace[face], texture);
        Recorder()->ClearCalls();
        box->Render(ContextOf(RenderPass_Solid));
        const long set = Find("SetTexture(0, #" + std::to_string(Serial(texture)) + ")");
        const long draw = Find(Format("DrawIndexedPrimitive(4, 0, 0, 24, %u, 2)", 6 * face, 0, 0));
        EXPECT_GE(set, 0);
        EXPECT_GT(draw, set);
        EXPECT_EQ(Count("DrawIndexedPrimitive("), 1u);
        box->SetTexture(planeOfFace[face], nullptr);
        texture->Release();
    }
    box->Release();
}

TEST_F(SkyRecording, SkyBoxEvaluatesOnlyItsProjection)
{
    SkyBox* box = new SkyBox;
    EXPECT_FLOAT_EQ(box->AspectRatio()->value, 1.33f);
    EXPECT_FLOAT_EQ(box->FieldOfView()->value, 1.134464f);
    box->AspectRatio()->SetChannel(0, Curve({{0.0f, 1.0f}, {1.0f, 2.0f}}));
    box->Position()->SetChannel(0, Curve({{0.0f, 5.0f}, {1.0f, 6.0f}}));
    box->Position()->value = D3DXVECTOR3(1, 1, 1);
    // At time 0.5 the aspect curve from 1 to 2 gives 1.5. The position curve is not evaluated, so
    // the position set by hand stays (1, 1, 1).
    box->Eval(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(box->AspectRatio()->value, 1.5f);
    EXPECT_TRUE(VectorNear(box->Position()->value, D3DXVECTOR3(1, 1, 1)));
    box->Release();
}

// ---------------------------------------------------------------------------------------------
// Sky domes
// ---------------------------------------------------------------------------------------------

// The point of the dome at azimuth and elevation in degrees, computed in doubles, with the
// texture tiled su times around and sv times up.
SkyDomeVertex Expected(double radius, double theta, double phi, double su = 1, double sv = 1)
{
    const double k = 3.14159265358979 / 180.0;
    // Spherical coordinates with phi measured from the +z pole, so phi 0 gives (0, 0, radius). u
    // comes from the angle in the x-z plane and v from the arcsine of y over the length; both are
    // scaled by the tiling factors and then shifted by 0.5.
    const double x = radius * std::sin(phi * k) * std::cos(theta * k);
    const double y = radius * std::sin(phi * k) * std::sin(theta * k);
    const double z = radius * std::cos(phi * k);
    const double m = std::sqrt(x * x + y * y + z * z);
    SkyDomeVertex v;
    v.x = float(x);
    v.y = float(y);
    v.z = float(z);
    v.u = float(su * std::atan2(x / m, z / m) / (2 * 3.14159265358979) + 0.5);
    v.v = float(sv * std::asin(y / m) / 3.14159265358979 + 0.5);
    return v;
}

// Tiling scales both texture coordinates about the centre of the image; positions stay.
TEST(SkyDomeMath, TilingScalesTheTextureCoordinates)
{
    const struct {
        float su, sv;
    } cases[] = {{2.0f, 0.5f}, {0.25f, 3.0f}};
    // Tiling only changes u and v, so x and z are checked against positions computed by the same
    // formula.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.su << " x " << c.sv);
        const std::vector<SkyDomeVertex> dome = SkyDome::BuildVertices(600, 3, 3, c.su, c.sv);
        ASSERT_EQ(dome.size(), 14400u);
        // Quads well away from the seam at u = 0 / 1: (30, 45) and (33, 48) and their neighbours.
        const double points[4][2] = {{30, 45}, {30, 48}, {33, 45}, {33, 48}};
        // Vertices run elevation by elevation, with 120 azimuth quads of four vertices each. (30,
        // 45) is quad 10 of row 15, so it starts at 15 * 480 + 10 * 4 = 7240.
        const size_t first = (45 / 3) * 120 * 4 + (30 / 3) * 4;
        for (int i = 0; i < 4; ++i) {
            const SkyDomeVertex want = Expected(600, points[i][0], points[i][1], c.su, c.sv);
            EXPECT_NEAR(dome[first + i].x, want.x, 1e-3) << i;
            EXPECT_NEAR(dome[first + i].z, want.z, 1e-3) << i;
            EXPECT_NEAR(dome[first + i].u, want.u, 1e-5) << i;
            EXPECT_NEAR(dome[first + i].v, want.v, 1e-5) << i;
        }
    }
}

TEST(SkyDomeMath, DomeOfThreeDegreeSteps)
{
    // Steps of 3 degrees make 120 azimuths by 30 elevations, which is 3600 quads of four vertices,
    // 14400 in all.
    const std::vector<SkyDomeVertex> dome = SkyDome::BuildVertices(600, 3, 3, 1, 1);
    ASSERT_EQ(dome.size(), 14400u);
    // The first vertex is the pole at (0, 0, 600). Its u is 0.5 because atan2(0, 1) is 0, and its
    // v is 0.5 because y is 0.
    EXPECT_EQ(dome[0].x, 0.0f);
    EXPECT_EQ(dome[0].y, 0.0f);
    EXPECT_EQ(dome[0].z, 600.0f);
    EXPECT_EQ(dome[0].u, 0.5f);
    EXPECT_EQ(dome[0].v, 0.5f);
    // Each quad: (theta, phi), (theta, phi + 3), (theta + 3, phi), (theta + 3, phi + 3).
    const double points[8][2] = {{0, 0}, {0, 3}, {3, 0}, {3, 3}, {3, 0}, {3, 3}, {6, 0}, {6, 3}};
    for (int i = 0; i < 8; ++i) {
        const SkyDomeVertex want = Expected(600, points[i][0], points[i][1]);
        EXPECT_NEAR(dome[i].x, want.x, 1e-3) << i;
        EXPECT_NEAR(dome[i].y, want.y, 1e-3) << i;
        EXPECT_NEAR(dome[i].z, want.z, 1e-3) << i;
        EXPECT_NEAR(dome[i].u, want.u, 1e-5) << i;
        EXPECT_NEAR(dome[i].v, want.v, 1e-5) << i;
    }
    // At theta 0 and phi 3 the point is (600 sin 3°, 0, 600 cos 3°), so u = 3/360 + 0.5.
    EXPECT_NEAR(dome[1].u, 0.5 + 3.0 / 360.0, 1e-6);
    // Every vertex lies on the sphere of radius 600.
    for (const SkyDomeVertex& v : dome)
        ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 600.0f, 0.01f);
}

TEST(SkyDomeMath, SeamRepairTable)
{
    struct Case {
        const char* name;
        std::vector<float> u, v;         // in
        std::vector<float> wantU, wantV; // out
    };
    // Each row gives u and v before and after RepairSeams. Where one of a quad's first three u
    // values lies more than 0.9 above another, the lower ones gain 1, so 0.95 and 0.02 become 0.95
    // and 1.02. The fourth vertex of each row is never moved.
    const Case cases[] = {
        {"a above b", {0.95f, 0.02f, 0.5f, 0}, {0, 0, 0, 0}, {0.95f, 1.02f, 0.5f, 0}, {0, 0, 0, 0}},
        {"b above a", {0.02f, 0.95f, 0.5f, 0}, {0, 0, 0, 0}, {1.02f, 0.95f, 0.5f, 0}, {0, 0, 0, 0}},
        {"c above a and b", {0.05f, 0.05f, 0.99f, 0}, {0, 0, 0, 0}, {1.05f, 1.05f, 0.99f, 0}, {0, 0, 0, 0}},
        {"jump of 0.85: v only", {0.85f, 0, 0, 0}, {0.85f, 0, 0, 0}, {0.85f, 0, 0, 0}, {0.85f, 1, 1, 0}},
        {"jump of 0.9 exactly", {0.9f, 0, 0.5f, 0}, {0, 0, 0, 0}, {0.9f, 0, 0.5f, 0}, {0, 0, 0, 0}},
        {"the last vertex opens no window", {0.5f, 0.5f, 0.5f, 0.0f, 0.95f}, {0, 0, 0, 0, 0},
         {0.5f, 0.5f, 0.5f, 0.0f, 0.95f}, {0, 0, 0, 0, 0}},
        {"three vertices: no window", {0.95f, 0.0f, 0.0f}, {0, 0, 0}, {0.95f, 0.0f, 0.0f}, {0, 0, 0}},
    };
    // Positions are zero throughout; the rows vary only u and v.
    for (const Case& c : cases) {
        std::vector<SkyDomeVertex> vertices(c.u.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            vertices[i].x = vertices[i].y = vertices[i].z = 0;
            vertices[i].u = c.u[i];
            vertices[i].v = c.v[i];
        }
        // In the 0.85 row the same gap moves v but not u, so v is repaired at a smaller gap than
        // u. The 0.9 row shows that u's gap must exceed 0.9, not just equal it. A row of three
        // vertices, or a single vertex left after a group of four, stays as it was.
        SkyDome::RepairSeams(vertices.data(), unsigned(vertices.size()));
        for (size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_FLOAT_EQ(vertices[i].u, c.wantU[i]) << c.name << " u" << i;
            EXPECT_FLOAT_EQ(vertices[i].v, c.wantV[i]) << c.name << " v" << i;
        }
    }
}

TEST(SkyDomeMath, StepsThatAreNotWholeOrTooSmall)
{
    // Loops advance by 2 while the quads span 2.5 degrees: 179 azimuths (0 .. 356) by 30
    // elevations, all written and counted.
    EXPECT_EQ(SkyDome::BuildVertices(600, 2.5f, 3, 1, 1).size(), 179u * 30u * 4u);
    // An azimuth step below 1 gives no vertices. So do elevation steps that are zero, negative,
    // greater than 90 or NaN.
    EXPECT_EQ(SkyDome::BuildVertices(600, 0.5f, 3, 1, 1).size(), 0u);
    EXPECT_EQ(SkyDome::BuildVertices(600, 3, 0.0f, 1, 1).size(), 0u);
    EXPECT_EQ(SkyDome::BuildVertices(600, 3, -2.0f, 1, 1).size(), 0u);
    EXPECT_EQ(SkyDome::BuildVertices(600, 3, 100.0f, 1, 1).size(), 0u); // 90 - step is negative
    EXPECT_EQ(SkyDome::BuildVertices(600, 3, std::nanf(""), 1, 1).size(), 0u);
}

TEST_F(SkyRecording, SkyDomeBuildsDrawsAndRebuilds)
{
    SkyDome* dome = new SkyDome;
    // Before any Init a reset builds nothing.
    EXPECT_TRUE(dome->OnResetDevice());
    EXPECT_EQ(dome->GetVertexBuffer(), nullptr);
    EXPECT_EQ(Count("CreateVertexBuffer"), 0u);
    Recorder()->ClearCalls();
    dome->Render(ContextOf(RenderPass_Solid));
    EXPECT_EQ(Count("Draw"), 0u);

    const unsigned pool = Recorder()->DefaultPoolCount();
    // These arguments give the same 14400 vertices as BuildVertices; at 20 bytes each the buffer
    // is 288000 bytes.
    ASSERT_TRUE(dome->Init(600, 3, 3, 1, 1));
    EXPECT_EQ(dome->GetVertexCount(), 14400u);
    EXPECT_EQ(Count("CreateVertexBuffer(288000, 0x8, 0x102, 0)"), 1u);
    ASSERT_TRUE(dome->Init(600, 3, 3, 1, 1)); // the old buffer goes
    // The second Init freed the first buffer, so the pool holds just one object more than before
    // the first Init.
    EXPECT_EQ(Recorder()->DefaultPoolCount(), pool + 1);

    // Copies the dome's buffer back so it can be compared with BuildVertices, and later with
    // itself after a reset.
    auto bytes = [&] {
        std::vector<uint8_t> out(dome->GetVertexCount() * sizeof(SkyDomeVertex));
        void* data = nullptr;
        EXPECT_EQ(dome->GetVertexBuffer()->GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
        if (data != nullptr)
            std::memcpy(out.data(), data, out.size());
        dome->GetVertexBuffer()->GetVertexBuffer()->Unlock();
        return out;
    };
    const std::vector<uint8_t> built = bytes();
    const std::vector<SkyDomeVertex> reference = SkyDome::BuildVertices(600, 3, 3, 1, 1);
    ASSERT_EQ(built.size(), reference.size() * sizeof(SkyDomeVertex));
    EXPECT_EQ(std::memcmp(built.data(), reference.data(), built.size()), 0);
    // Losing the device frees the buffer. The reset below rebuilds it, byte for byte, from the
    // parameters of the last Init.
    dome->OnLostDevice();
    EXPECT_EQ(dome->GetVertexBuffer(), nullptr);
    EXPECT_EQ(Recorder()->DefaultPoolCount(), pool);
    Recorder()->ClearCalls();
    dome->Render(ContextOf(RenderPass_Solid));
    EXPECT_TRUE(Calls().empty());
    ASSERT_TRUE(dome->OnResetDevice());
    EXPECT_EQ(bytes(), built);

    IDirect3DTexture9* texture = MakeTexture();
    dome->SetTexture(texture);
    dome->GetCenter()->value = D3DXVECTOR3(4, 5, 6);
    RenderContext context = ContextOf(RenderPass_Solid);
    D3DXMatrixTranslation(&context.view, 1, 2, 3);
    Recorder()->ClearCalls();
    dome->Render(context);
    // Primitive type 5 with a count two below the 14400 vertices: the whole dome drawn as one
    // strip from vertex 0.
    EXPECT_TRUE(Recorder()->Contains("DrawPrimitive(5, 0, 14398)"));
    // The view becomes a translation to the dome's centre (4, 5, 6) in place of the context's (1,
    // 2, 3). The context's view is back on the device after the draw.
    EXPECT_TRUE(Recorder()->Contains("SetTransform(2, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 4 5 6 1])"));
    EXPECT_TRUE(Recorder()->Contains("SetTexture(0, #" + std::to_string(Serial(texture)) + ")"));
    EXPECT_TRUE(Recorder()->Contains("SetFVF(0x102)"));
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
    EXPECT_EQ(RenderState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    // The dome sets its own states (not left from the device's defaults).
    for (const char* state : {"SetRenderState(7, 1)", "SetRenderState(14, 1)", "SetRenderState(137, 0)",
                              "SetRenderState(27, 0)", "SetRenderState(22, 2)"})
        EXPECT_TRUE(Recorder()->Contains(state)) << state; // z test, z writes, lighting, blending, cull CW
    // The dome stands on its side: a quarter turn back about x, so its pole (0, 0, r) points up.
    D3DXMATRIX world, quarter;
    mDevice->GetTransform(D3DTS_WORLD, &world);
    D3DXMatrixRotationX(&quarter, -Pi / 2);
    EXPECT_TRUE(MatrixNear(world, quarter));
    const D3DXVECTOR3 pole(0, 0, 600);
    D3DXVECTOR3 up;
    D3DXVec3TransformCoord(&up, &pole, &world);
    EXPECT_TRUE(VectorNear(up, D3DXVECTOR3(0, 600, 0), 1e-3f));
    // Stage 0 takes its colour from the texture alone.
    DWORD op = 0;
    mDevice->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG1));
    D3DXMATRIX m;
    mDevice->GetTransform(D3DTS_VIEW, &m);
    EXPECT_TRUE(MatrixNear(m, context.view));

    // Steps below 1 are refused and leave no geometry.
    EXPECT_FALSE(dome->Init(600, 0.5f, 3, 1, 1));
    EXPECT_EQ(dome->GetVertexBuffer(), nullptr);
    EXPECT_EQ(Recorder()->DefaultPoolCount(), pool);
    // A buffer that cannot be made: false, with the dome's one log line.
    {
        // CapturedLog collects what is logged inside this block; the failed creation must log
        // exactly one line.
        Core::Test::CapturedLog log;
        Platform::GpuFailResourceCreation(1);
        EXPECT_FALSE(dome->Init(600, 3, 3, 1, 1));
        EXPECT_EQ(dome->GetVertexBuffer(), nullptr);
        Platform::GpuClearFaults();
        EXPECT_EQ(log.Body(), "Unable to create skydome vertexbuffer\n");
    }

    dome->Release();
    texture->Release();
}

// ---------------------------------------------------------------------------------------------
// Particle systems
// ---------------------------------------------------------------------------------------------

class StubEmitter : public ParticleEmitter {
public:
    // Fills count particles at (i, 1, 2), each of size 0.25 and colour (1, 0.5, 0, 2), with alpha
    // above 1. Every deadEvery-th index, starting with 0, reports dead, and a deadEvery of 0 keeps
    // all particles alive.
    explicit StubEmitter(unsigned count, unsigned deadEvery = 0) : mParticles(count), mDeadEvery(deadEvery)
    {
        for (unsigned i = 0; i < count; ++i) {
            mParticles[i].position = D3DXVECTOR3(float(i), 1.0f, 2.0f);
            mParticles[i].size = 0.25f;
            mParticles[i].color = D3DXCOLOR(1.0f, 0.5f, 0.0f, 2.0f);
        }
        mCount = count;
    }
    // Records each time the emitter is evaluated with, so tests can count calls per emitter.
    void Eval(float time, float) override { evaluated.push_back(time); }
    unsigned GetParticleCount() override { return mCount; }
    // When index shrinkAt is asked for, the reported count drops to shrinkTo. This lets a test see
    // whether the renderer reads the count again after each particle.
    Particle* GetParticle(unsigned i) override
    {
        if (i == shrinkAt)
            mCount = shrinkTo;
        return &mParticles[i];
    }
    bool IsParticleAlive(unsigned i) override { return mDeadEvery == 0 || i % mDeadEvery != 0; }

    std::vector<float> evaluated;
    // The default shrinkAt of ~0u is never reached by a real index, so the count normally stays as
    // built.
    unsigned shrinkAt = ~0u, shrinkTo = 0;

private:
    std::vector<Particle> mParticles;
    unsigned mDeadEvery;
    unsigned mCount;
};

class ParticleRecording : public SkyRecording {
protected:
    // The lock and draw calls of the ring, as "lock offset size flags" and "draw start count".
    std::vector<std::string> RingCalls() const
    {
        std::vector<std::string> out;
        for (const std::string& call : Calls()) {
            unsigned serial, offset, size, flags, type, start, count;
            if (std::sscanf(call.c_str(), "LockVertexBuffer(#%u, %u, %u, 0x%x)", &serial, &offset, &size, &flags) == 4)
                out.push_back(Format("lock %u %u ", offset / 20, size / 20, 0) +
                              (flags == D3DLOCK_DISCARD ? "discard" : flags == D3DLOCK_NOOVERWRITE ? "nooverwrite" : "other"));
            else if (std::sscanf(call.c_str(), "DrawPrimitive(%u, %u, %u)", &type, &start, &count) == 3)
                out.push_back(Format("draw %u %u %u", type, start, count));
            else if (call.rfind("UnlockVertexBuffer", 0) == 0)
                out.push_back("unlock");
        }
        return out;
    }
};

TEST_F(ParticleRecording, BatchingTable)
{
    struct Case {
        unsigned live;
        std::vector<std::string> ring;
    };
    // The ring holds 2000 vertices in blocks of 500, and a new ring's first batch starts at vertex
    // 500. A batch is drawn when its block fills, and the next block is locked at once, so 500
    // live particles draw 500 and then lock 1000..1500 with nothing to draw. 1600 live particles
    // fill the blocks from 500, 1000 and 1500, then wrap to 0 with a discard lock and draw the
    // last 100.
    const Case cases[] = {
        {0, {"lock 500 500 nooverwrite", "unlock"}},
        {499, {"lock 500 500 nooverwrite", "unlock", "draw 1 500 499"}},
        {500, {"lock 500 500 nooverwrite", "unlock", "draw 1 500 500", "lock 1000 500 nooverwrite", "unlock"}},
        {1499,
         {"lock 500 500 nooverwrite", "unlock", "draw 1 500 500", "lock 1000 500 nooverwrite", "unlock",
          "draw 1 1000 500", "lock 1500 500 nooverwrite", "unlock", "draw 1 1500 499"}},
        {1600,
         {"lock 500 500 nooverwrite", "unlock", "draw 1 500 500", "lock 1000 500 nooverwrite", "unlock",
          "draw 1 1000 500", "lock 1500 500 nooverwrite", "unlock", "draw 1 1500 500", "lock 0 500 discard",
          "unlock", "draw 1 0 100"}},
    };
    for (const Case& c : cases) {
        // A first emitter makes a new ring: every case starts as the first call does.
        ASSERT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
        StubEmitter* emitter = new StubEmitter(c.live);
        ASSERT_NE(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
        Recorder()->ClearCalls();
        // Each call renders the emitter alone, with a null second argument.
        emitter->Render(ContextOf(RenderPass_Particle), nullptr);
        EXPECT_EQ(RingCalls(), c.ring) << c.live << " live";
        EXPECT_TRUE(Recorder()->Contains("SetRenderState(156, 1)")) << c.live; // point sprites
        EXPECT_TRUE(Recorder()->Contains("SetRenderState(157, 1)")) << c.live; // point scaling
        EXPECT_TRUE(Recorder()->Contains("SetFVF(0x62)")) << c.live;
        EXPECT_EQ(RenderState(D3DRS_POINTSPRITEENABLE), DWORD(TRUE)) << c.live; // left on
        EXPECT_EQ(RenderState(D3DRS_POINTSCALEENABLE), DWORD(TRUE)) << c.live;
        emitter->Release();
    }
}

TEST_F(ParticleRecording, RingCarriesOverBetweenEmittersAndFrames)
{
    StubEmitter* a = new StubEmitter(300);
    StubEmitter* b = new StubEmitter(600, 2); // every other particle dead: 300 live
    Recorder()->ClearCalls();
    a->Render(ContextOf(RenderPass_Particle), nullptr);
    b->Render(ContextOf(RenderPass_Particle), nullptr);
    // a fills 500..800. b's first lock runs only to the 1000 boundary, 200 vertices, and b then
    // goes on in the block from 1000 with its last 100, which leaves the ring position at 1100.
    EXPECT_EQ(RingCalls(), (std::vector<std::string>{
                               "lock 500 500 nooverwrite", "unlock", "draw 1 500 300", // a
                               "lock 800 200 nooverwrite", "unlock", "draw 1 800 200", // b, to the block's end
                               "lock 1000 500 nooverwrite", "unlock", "draw 1 1000 100"}));
    EXPECT_EQ(ParticleEmitter::GetRingPosition(), 1100u);
    // The next frame goes on after the last batch and wraps with a discard.
    Recorder()->ClearCalls();
    // Second frame: a's lock runs from 1100 to the block's end, 400 vertices, and a draws 300
    // there. b draws 100 up to 1500 and then 200 more up to 1700. b again fills 1700..2000
    // exactly, which wraps the ring and locks 0 with a discard, with nothing left to draw.
    a->Render(ContextOf(RenderPass_Particle), nullptr);
    b->Render(ContextOf(RenderPass_Particle), nullptr);
    b->Render(ContextOf(RenderPass_Particle), nullptr);
    EXPECT_EQ(RingCalls(), (std::vector<std::string>{
                               "lock 1100 400 nooverwrite", "unlock", "draw 1 1100 300", "lock 1400 100 nooverwrite",
                               "unlock", "draw 1 1400 100", "lock 1500 500 nooverwrite", "unlock", "draw 1 1500 200",
                               "lock 1700 300 nooverwrite", "unlock", "draw 1 1700 300", "lock 0 500 discard", "unlock"}));
    // Outside the particle pass: nothing at all.
    Recorder()->ClearCalls();
    a->Render(ContextOf(RenderPass_Solid), nullptr);
    a->Render(ContextOf(RenderPass_Transparent), nullptr);
    EXPECT_TRUE(Calls().empty());
    a->Release();
    b->Release();
}

TEST_F(ParticleRecording, CountAskedAfterEveryParticleAndVerticesWritten)
{
    StubEmitter* emitter = new StubEmitter(10);
    emitter->shrinkAt = 4;
    emitter->shrinkTo = 7;
    Recorder()->ClearCalls();
    // GetParticle(4) cuts the count from 10 to 7, and only 7 particles are drawn, so the count is
    // read again after every particle.
    emitter->Render(ContextOf(RenderPass_Particle), nullptr);
    EXPECT_EQ(RingCalls(), (std::vector<std::string>{"lock 500 500 nooverwrite", "unlock", "draw 1 500 7"}));

    void* data = nullptr;
    IDirect3DVertexBuffer9* buffer = ParticleEmitter::GetSharedVertexBuffer()->GetVertexBuffer();
    // Reads back the seven vertices written from vertex 500 of the shared ring.
    ASSERT_EQ(buffer->Lock(500 * 20, 7 * 20, &data, D3DLOCK_READONLY), D3D_OK);
    ParticleVertex vertices[7];
    std::memcpy(vertices, data, sizeof vertices);
    buffer->Unlock();
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(vertices[i].x, float(i));
        EXPECT_EQ(vertices[i].y, 1.0f);
        EXPECT_EQ(vertices[i].z, 2.0f);
        EXPECT_EQ(vertices[i].size, 0.25f);
        // Colour (1, 0.5, 0, 2) packs as ARGB, with alpha clamped to FF, red FF, green 80 and blue
        // 00.
        EXPECT_EQ(vertices[i].color, 0xFFFF8000u) << i;
    }
    emitter->Release();
}

TEST_F(ParticleRecording, NoRingNoDrawing)
{
    // The ring creation triggered by the first emitter is made to fail. The emitter still exists
    // without a ring, and its Render then draws nothing.
    Platform::GpuFailResourceCreation(1);
    StubEmitter* emitter = new StubEmitter(10);
    Platform::GpuClearFaults();
    EXPECT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
    Recorder()->ClearCalls();
    emitter->Render(ContextOf(RenderPass_Particle), nullptr);
    EXPECT_EQ(Count("Draw"), 0u);
    Platform::GpuFailResourceCreation(1);
    EXPECT_FALSE(emitter->OnResetDevice());
    Platform::GpuClearFaults();
    Recorder()->ClearCalls();
    EXPECT_TRUE(emitter->OnResetDevice());
    EXPECT_NE(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
    // 40000 bytes hold 2000 vertices of 20 bytes each.
    EXPECT_EQ(Count("CreateVertexBuffer(40000, 0x248, 0x62, 0)"), 1u);

    // Device loss through any emitter drops the ring for all; the last emitter deletes it.
    StubEmitter* other = new StubEmitter(1);
    emitter->OnLostDevice();
    EXPECT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
    // Any emitter can reset the shared ring. Releasing one of two emitters keeps the ring, and
    // releasing the last one deletes it.
    EXPECT_TRUE(other->OnResetDevice());
    emitter->Release();
    EXPECT_NE(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
    other->Release();
    EXPECT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
}

TEST_F(ParticleRecording, ParticleSystemEmitters)
{
    ParticleSystem* system = new ParticleSystem;
    PassCounter* child = new PassCounter;
    ASSERT_TRUE(child->SetParent(system));
    D3DXMATRIX placed;
    D3DXMatrixTranslation(&placed, 3, 0, 0);
    // The system's world is a translation of 3 along x, which Render later sets on the device.
    system->UpdateTransformation(&placed);

    // Without emitters: no world matrix, the children still drawn.
    Recorder()->ClearCalls();
    system->Render(ContextOf(RenderPass_Particle));
    EXPECT_EQ(Count("SetTransform"), 0u);
    EXPECT_EQ(child->passes, (std::vector<unsigned>{2}));

    StubEmitter* a = new StubEmitter(3);
    StubEmitter* b = new StubEmitter(5);
    // A null emitter is not added. Adding a twice keeps both entries, each with its own reference:
    // three entries in all, and a count of 2 on a once the test drops its own reference.
    system->AddEmitter(nullptr);
    system->AddEmitter(a);
    system->AddEmitter(b);
    system->AddEmitter(a);
    a->Release();
    b->Release();
    ASSERT_EQ(system->GetEmitterCount(), 3u);
    EXPECT_EQ(a->GetRefCount(), 2u);
    // Eval passes the time to each entry, so a, listed twice, records 1.5 twice and b records it
    // once.
    system->Eval(1.5f, 0.1f);
    EXPECT_EQ(a->evaluated, (std::vector<float>{1.5f, 1.5f}));
    EXPECT_EQ(b->evaluated, (std::vector<float>{1.5f}));

    Recorder()->ClearCalls();
    system->Render(ContextOf(RenderPass_Particle));
    // SetTransform(256, ...) sets the world. It is set once for all emitters, with the system's
    // matrix.
    EXPECT_EQ(Count("SetTransform(256, [1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 3 0 0 1])"), 1u);
    std::vector<std::string> draws;
    for (const std::string& call : RingCalls())
        if (call.rfind("draw", 0) == 0)
            draws.push_back(call);
    // The three batches follow one another in the ring: 3 from 500, 5 from 503 and 3 from 508.
    EXPECT_EQ(draws, (std::vector<std::string>{"draw 1 500 3", "draw 1 503 5", "draw 1 508 3"}));

    system->RemoveEmitter(a); // the first occurrence
    ASSERT_EQ(system->GetEmitterCount(), 2u);
    // Removing drops one reference and keeps the order of the rest: b, then the second a.
    EXPECT_EQ(system->GetEmitter(0), b);
    EXPECT_EQ(system->GetEmitter(1), a);
    EXPECT_EQ(a->GetRefCount(), 1u);
    StubEmitter* stranger = new StubEmitter(1);
    // Removing an emitter the system does not hold, or null, changes nothing.
    system->RemoveEmitter(stranger);
    system->RemoveEmitter(nullptr);
    EXPECT_EQ(system->GetEmitterCount(), 2u);
    stranger->Release();

    child->SetParent(nullptr);
    child->Release();
    system->Release(); // releases a and b
    EXPECT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The scene's sky and emitter steps
// ---------------------------------------------------------------------------------------------

TEST_F(SkyRecording, SceneDrawsSkyAndToldEmitters)
{
    auto* scene = new Scene;
    Camera* camera = new Camera;
    scene->AddNode(camera);
    camera->Release();
    ParticleSystem* system = new ParticleSystem;
    StubEmitter* emitter = new StubEmitter(4);
    system->AddEmitter(emitter);
    emitter->Release();
    scene->AddNode(system);
    system->Release();
    scene->RebuildRootNodes();

    SkyBox* box = new SkyBox;
    IDirect3DTexture9* texture = MakeTexture();
    box->SetTexture(SkyPlane_Front, texture);
    box->AspectRatio()->SetChannel(0, Curve({{0.0f, 1.0f}, {1.0f, 2.0f}}));
    SkyDome* dome = new SkyDome;
    // 30-degree steps keep the dome small; its draw is found below by its own vertex count less
    // two.
    ASSERT_TRUE(dome->Init(100, 30, 30, 1, 1));
    // A curve on channel 1 of the centre, running from 0 to 4 over one unit of time.
    dome->GetCenter()->SetChannel(1, Curve({{0.0f, 0.0f}, {1.0f, 4.0f}}));
    // The sky box and dome are handed to the scene through their own setters rather than AddNode.
    scene->SetSkyBox(box);
    scene->SetSkyDome(dome);
    box->Release();
    dome->Release();

    Recorder()->ClearCalls();
    // Rendering at time 0.5 evaluates the sky box's aspect ratio and the dome's centre, giving 1.5
    // and y = 2 from their curves.
    scene->Render(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(box->AspectRatio()->value, 1.5f);
    EXPECT_FLOAT_EQ(dome->GetCenter()->value.y, 2.0f);
    const long boxDraw = Find("DrawIndexedPrimitive(4, 0, 0, 24, 0, 2)");
    const long domeDraw = Find("DrawPrimitive(5, 0, " + std::to_string(dome->GetVertexCount() - 2) + ")");
    const long particles = Find("DrawPrimitive(1, 500, 4)");
    ASSERT_GE(boxDraw, 0);
    ASSERT_GE(domeDraw, 0);
    ASSERT_GE(particles, 0);
    // Draw order within the frame: sky box face 0, then the dome, then the four particles from
    // ring vertex 500.
    EXPECT_LT(boxDraw, domeDraw);
    EXPECT_LT(domeDraw, particles);
    // The dome comes after the lights are set up and is followed by the set-up again.
    const long lightingBeforeDome = Find("SetRenderState(137, 1)");
    EXPECT_LT(lightingBeforeDome, domeDraw);
    // Render state 137, lighting, is set to 1 before the dome's draw and again somewhere after it,
    // since the second Find starts at the dome's index.
    EXPECT_GE(Find("SetRenderState(137, 1)", size_t(domeDraw)), 0);

    // Device loss and reset through the scene reach the emitter's shared ring.
    scene->OnLostDevice();
    EXPECT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
    EXPECT_TRUE(scene->OnResetDevice());
    EXPECT_NE(ParticleEmitter::GetSharedVertexBuffer(), nullptr);

    delete scene; // releases sky box, dome, system and its emitter
    // Deleting the scene releases the last box and the last emitter, so both shared buffers are
    // gone; the texture is left to the test alone.
    EXPECT_EQ(SkyBox::GetSharedVertexBuffer(), nullptr);
    EXPECT_EQ(ParticleEmitter::GetSharedVertexBuffer(), nullptr);
    texture->Release();
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

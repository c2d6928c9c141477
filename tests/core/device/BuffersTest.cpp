// Vertex and index buffers on the recording device: appending, the dynamic ring, binding, and
// the release-and-rebuild pair through a device loss.
#include "core/device/IndexBuffer.h"
#include "core/device/RenderDevice.h"
#include "core/device/VertexBuffer.h"
#include "platform/gpu/DeviceBase.h"
#include "platform/gpu/RecordingDevice.h"
#include "tests/core/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace Kestrivane::Core::Test {
namespace {

using namespace Kestrivane::Platform;

class BuffersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        ASSERT_TRUE(mDevice.Open(mode, "Buffers", nullptr));
    }
    void TearDown() override
    {
        mDevice.Close();
        GpuClearFaults();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    RecordingDevice* Recorder() { return RecordingDevice::From(mDevice.GetDirect3DDevice()); }

    CapturedLog mLog;
    RenderDevice mDevice;
};

TEST_F(BuffersTest, StaticIndexBufferAppendsUntilFull)
{
    StaticIndexBuffer buffer(6, D3DPOOL_MANAGED, true);
    ASSERT_NE(buffer.GetIndexBuffer(), nullptr);
    EXPECT_EQ(buffer.GetIndexCount(), 6u);
    EXPECT_EQ(buffer.GetIndexBufferDesc()->Size, 12u);
    EXPECT_EQ(buffer.GetIndexBufferDesc()->Usage, D3DUSAGE_WRITEONLY);
    EXPECT_EQ(buffer.GetIndexBufferDesc()->Format, D3DFMT_INDEX16);
    unsigned first = 99;
    EXPECT_EQ(buffer.Lock(7, first), nullptr); // more than the capacity, at once
    EXPECT_EQ(first, 0u);
    ASSERT_NE(buffer.Lock(4, first), nullptr);
    EXPECT_EQ(first, 0u);
    buffer.Unlock();
    ASSERT_NE(buffer.Lock(2, first), nullptr);
    EXPECT_EQ(first, 4u);
    buffer.Unlock();
    EXPECT_EQ(buffer.Lock(1, first), nullptr); // full: nothing wraps
    buffer.Flush();
    EXPECT_EQ(buffer.Lock(1, first), nullptr); // Flush does nothing to a static buffer
}

// The flags of the Direct3D buffer's last lock.
template <class Buffer>
DWORD LastLockFlags(Buffer* buffer)
{
    using Impl = std::conditional_t<std::is_same_v<Buffer, IDirect3DVertexBuffer9>, VertexBufferImpl, IndexBufferImpl>;
    auto* impl = dynamic_cast<Impl*>(buffer);
    EXPECT_NE(impl, nullptr);
    return impl != nullptr ? impl->mLastLockFlags : 0xFFFFFFFFu;
}

TEST_F(BuffersTest, DynamicBuffersAreRingsWithDiscardAndNoOverwrite)
{
    DynamicVertexBuffer vertices(D3DFVF_XYZ | D3DFVF_DIFFUSE, 100, D3DPOOL_DEFAULT, true, false);
    DynamicIndexBuffer indices(100, D3DPOOL_DEFAULT, true);
    ASSERT_NE(vertices.GetVertexBuffer(), nullptr);
    ASSERT_NE(indices.GetIndexBuffer(), nullptr);
    EXPECT_EQ(vertices.GetStride(), 16u);
    EXPECT_EQ(vertices.GetVertexBufferDesc()->Size, 1600u);
    EXPECT_EQ(vertices.GetVertexBufferDesc()->Usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    EXPECT_EQ(indices.GetIndexBufferDesc()->Usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    // Rows: elements locked (0: Flush first), the first element and the lock flag. The first lock
    // after Create discards; locks that fit after those written do not overwrite; one that does
    // not fit, and the first after Flush, discard and start over.
    const struct {
        unsigned count;
        unsigned first;
        DWORD flags;
    } locks[] = {
        {40, 0, D3DLOCK_DISCARD},  {40, 40, D3DLOCK_NOOVERWRITE}, {20, 80, D3DLOCK_NOOVERWRITE},
        {1, 0, D3DLOCK_DISCARD},   {99, 1, D3DLOCK_NOOVERWRITE},  {0, 0, 0},
        {10, 0, D3DLOCK_DISCARD},  {10, 10, D3DLOCK_NOOVERWRITE}, {100, 0, D3DLOCK_DISCARD},
    };
    for (const auto& l : locks) {
        if (l.count == 0) {
            vertices.Flush();
            indices.Flush();
            continue;
        }
        SCOPED_TRACE(std::to_string(l.count) + " from " + std::to_string(l.first));
        unsigned first = 99;
        ASSERT_NE(vertices.Lock(l.count, first), nullptr);
        EXPECT_EQ(first, l.first);
        EXPECT_EQ(LastLockFlags(vertices.GetVertexBuffer()), l.flags);
        vertices.Unlock();
        first = 99;
        ASSERT_NE(indices.Lock(l.count, first), nullptr);
        EXPECT_EQ(first, l.first);
        EXPECT_EQ(LastLockFlags(indices.GetIndexBuffer()), l.flags);
        indices.Unlock();
    }
    unsigned first = 0;
    EXPECT_EQ(vertices.Lock(101, first), nullptr);
    EXPECT_EQ(indices.Lock(101, first), nullptr);

    // Static buffers lock with no flags.
    StaticVertexBuffer fixed(D3DFVF_XYZ, 10, D3DPOOL_MANAGED, true, false);
    StaticIndexBuffer fixedIndices(10, D3DPOOL_MANAGED, true);
    ASSERT_NE(fixed.Lock(4, first), nullptr);
    EXPECT_EQ(LastLockFlags(fixed.GetVertexBuffer()), 0u);
    fixed.Unlock();
    ASSERT_NE(fixedIndices.Lock(4, first), nullptr);
    EXPECT_EQ(LastLockFlags(fixedIndices.GetIndexBuffer()), 0u);
    fixedIndices.Unlock();
}

TEST_F(BuffersTest, LocksWriteWhereTheyReport)
{
    StaticVertexBuffer buffer(D3DFVF_XYZ, 4, D3DPOOL_MANAGED, false, true);
    EXPECT_EQ(buffer.GetVertexBufferDesc()->Usage, D3DUSAGE_POINTS);
    unsigned first = 0;
    auto* a = static_cast<float*>(buffer.Lock(2, first));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 6; ++i)
        a[i] = float(i);
    buffer.Unlock();
    auto* b = static_cast<float*>(buffer.Lock(2, first));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(first, 2u);
    for (int i = 0; i < 6; ++i)
        b[i] = float(10 + i);
    buffer.Unlock();
    void* all = nullptr;
    ASSERT_EQ(buffer.GetVertexBuffer()->Lock(0, 0, &all, D3DLOCK_READONLY), D3D_OK);
    const float* f = static_cast<const float*>(all);
    EXPECT_EQ(f[5], 5.0f);
    EXPECT_EQ(f[6], 10.0f);
    buffer.GetVertexBuffer()->Unlock();
}

// A Lock while the buffer is locked gives null and leaves the position where it was: a second
// Direct3D lock would leave the buffer locked after the one Unlock, and every draw from it
// refused. After the Unlock the next lock goes on from the position and the draw succeeds.
TEST_F(BuffersTest, ALockWhileLockedGivesNullAndKeepsThePosition)
{
    IDirect3DDevice9* device = mDevice.GetDirect3DDevice();
    constexpr DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    auto twice = [](auto& buffer, size_t elementBytes) {
        unsigned first = 99;
        void* a = buffer.Lock(3, first);
        ASSERT_NE(a, nullptr);
        std::memset(a, 0, 3 * elementBytes);
        EXPECT_EQ(buffer.Lock(3, first), nullptr);
        EXPECT_EQ(first, 0u);
        buffer.Unlock();
        void* b = buffer.Lock(3, first);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(first, 3u);
        std::memset(b, 0, 3 * elementBytes);
        buffer.Unlock();
    };
    StaticVertexBuffer staticVertices(fvf, 6, D3DPOOL_MANAGED, true, false);
    StaticIndexBuffer staticIndices(6, D3DPOOL_MANAGED, true);
    DynamicVertexBuffer dynamicVertices(fvf, 6, D3DPOOL_DEFAULT, true, false);
    DynamicIndexBuffer dynamicIndices(6, D3DPOOL_DEFAULT, true);
    const struct {
        const char* name;
        VertexBuffer& vertices;
        IndexBuffer& indices;
    } pairs[] = {{"static", staticVertices, staticIndices}, {"dynamic", dynamicVertices, dynamicIndices}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        twice(pair.vertices, 16);
        twice(pair.indices, 2);
        device->SetFVF(fvf);
        pair.vertices.Bind(0);
        pair.indices.Bind();
        EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 3, 1), D3D_OK);
    }
    device->SetIndices(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
}

TEST_F(BuffersTest, BindSetsIndicesAndStreamWithTheStoredStride)
{
    StaticIndexBuffer indices(6, D3DPOOL_MANAGED, true);
    DynamicVertexBuffer vertices(D3DFVF_XYZRHW | D3DFVF_TEX1, 8, D3DPOOL_DEFAULT, true, false);
    Recorder()->ClearCalls();
    indices.Bind();
    vertices.Bind(1);
    ASSERT_EQ(Recorder()->Calls().size(), 2u);
    EXPECT_EQ(Recorder()->Calls()[0].rfind("SetIndices(#", 0), 0u);
    EXPECT_NE(Recorder()->Calls()[1].find(", 0, 24)"), std::string::npos) << Recorder()->Calls()[1];
    EXPECT_EQ(Recorder()->Calls()[1].rfind("SetStreamSource(1, #", 0), 0u);
    IDirect3DIndexBuffer9* bound = nullptr;
    mDevice.GetDirect3DDevice()->GetIndices(&bound);
    EXPECT_EQ(bound, indices.GetIndexBuffer());
    bound->Release();
    mDevice.GetDirect3DDevice()->SetIndices(nullptr);
    mDevice.GetDirect3DDevice()->SetStreamSource(1, nullptr, 0, 0);
}

TEST_F(BuffersTest, CreationFailuresAreFalseWithoutLogLines)
{
    const std::string before = mLog.Text();
    GpuFailResourceCreation(1);
    StaticIndexBuffer indices;
    EXPECT_FALSE(indices.Create(6, D3DPOOL_MANAGED, true));
    unsigned first = 0;
    EXPECT_EQ(indices.Lock(1, first), nullptr);
    DynamicVertexBuffer bad;
    EXPECT_FALSE(bad.Create(0x0E | 0x4000, 10, D3DPOOL_DEFAULT, true, false)); // not a valid FVF
    StaticVertexBuffer huge;
    EXPECT_FALSE(huge.Create(D3DFVF_XYZ, 0x20000000u, D3DPOOL_MANAGED, true, false)); // bytes beyond 32 bits
    EXPECT_EQ(mLog.Text(), before);
}

// The device loss path, driven by the fault hook: every buffer and texture is released, the
// device reset, and everything rebuilt; a static buffer can be filled again.
TEST_F(BuffersTest, DeviceLossReleasesAndRebuildsEveryBuffer)
{
    IDirect3DDevice9* d = mDevice.GetDirect3DDevice();
    StaticVertexBuffer staticVertices(D3DFVF_XYZ, 3, D3DPOOL_DEFAULT, true, false);
    DynamicVertexBuffer dynamicVertices(D3DFVF_XYZ, 30, D3DPOOL_DEFAULT, true, false);
    StaticIndexBuffer staticIndices(3, D3DPOOL_DEFAULT, true);
    DynamicIndexBuffer dynamicIndices(30, D3DPOOL_DEFAULT, true);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(d->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
    unsigned first = 0;
    ASSERT_NE(staticVertices.Lock(3, first), nullptr);
    staticVertices.Unlock();
    ASSERT_NE(dynamicIndices.Lock(20, first), nullptr);
    dynamicIndices.Unlock();
    EXPECT_EQ(GpuGetCounters(d).DefaultPoolObjects, 5u);

    GpuLoseDevice(d);
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    ASSERT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp = mDevice.GetPresentParams();
    EXPECT_FALSE(mDevice.Reset(&pp)); // the default-pool objects still exist

    VertexBuffer* vertexBuffers[] = {&staticVertices, &dynamicVertices};
    IndexBuffer* indexBuffers[] = {&staticIndices, &dynamicIndices};
    for (VertexBuffer* b : vertexBuffers) {
        EXPECT_TRUE(b->OnLostDevice());
        EXPECT_EQ(b->GetVertexBuffer(), nullptr);
        EXPECT_EQ(b->Lock(1, first), nullptr); // released: no lock until rebuilt
    }
    for (IndexBuffer* b : indexBuffers) {
        EXPECT_TRUE(b->OnLostDevice());
        EXPECT_EQ(b->GetIndexBuffer(), nullptr);
    }
    target->Release();
    EXPECT_EQ(GpuGetCounters(d).DefaultPoolObjects, 0u);
    ASSERT_TRUE(mDevice.Reset(&pp));
    EXPECT_EQ(d->TestCooperativeLevel(), D3D_OK);
    for (VertexBuffer* b : vertexBuffers)
        EXPECT_TRUE(b->OnResetDevice());
    for (IndexBuffer* b : indexBuffers)
        EXPECT_TRUE(b->OnResetDevice());
    EXPECT_EQ(GpuGetCounters(d).DefaultPoolObjects, 4u);
    // A full static buffer takes its content again after the rebuild, from vertex 0.
    ASSERT_NE(staticVertices.Lock(3, first), nullptr);
    EXPECT_EQ(first, 0u);
    staticVertices.Unlock();
    // A dynamic buffer goes on from its position in the rebuilt (empty) buffer, without a discard.
    ASSERT_NE(dynamicIndices.Lock(5, first), nullptr);
    EXPECT_EQ(first, 20u);
    EXPECT_EQ(LastLockFlags(dynamicIndices.GetIndexBuffer()), DWORD(D3DLOCK_NOOVERWRITE));
    dynamicIndices.Unlock();
    ASSERT_NE(dynamicIndices.Lock(10, first), nullptr);
    EXPECT_EQ(first, 0u); // past the end: a discard from 0
    dynamicIndices.Unlock();
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

} // namespace
} // namespace Kestrivane::Core::Test

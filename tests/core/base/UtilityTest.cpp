#include "core/base/Bitset.h"
#include "core/base/ImportBlocks.h"
#include "core/base/MathUtil.h"
#include "core/base/Randomizer.h"
#include "core/base/RefCounter.h"
#include "core/base/Timer.h"
#include "platform/os/OsProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Kestrivane::Core;

TEST(Timer, FpsOverSixtyOneUpdates)
{
    Timer timer(false);
    const int64_t second = timer.GetFrequency();
    timer.UpdateAt(123); // stopped: nothing changes
    EXPECT_EQ(timer.GetTime(), 0.0f);
    timer.StartAt(0);
    int64_t now = 0;
    for (int i = 1; i <= 61; ++i) {
        now += second / 100; // 10 ms frames
        timer.UpdateAt(now);
        if (i < 61) {
            EXPECT_EQ(timer.GetFps(), 0.0f) << i;
        }
    }
    EXPECT_NEAR(timer.GetFps(), 100.0f, 0.01f);
    EXPECT_NEAR(timer.GetDelta(), 0.01f, 1e-6f);
    EXPECT_NEAR(timer.GetTime(), 0.61f, 1e-5f);
}

TEST(Timer, RestartMeasuresFromTheStart)
{
    Timer timer(false);
    const int64_t second = timer.GetFrequency();
    timer.StartAt(0);
    timer.UpdateAt(second);
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    timer.UpdateAt(5 * second); // ignored while stopped
    timer.StartAt(100 * second);
    timer.UpdateAt(100 * second + second / 2);
    EXPECT_NEAR(timer.GetDelta(), 0.5f, 1e-6f);
    timer.TogglePause();
    EXPECT_FALSE(timer.IsRunning());
    timer.TogglePause();
    EXPECT_TRUE(timer.IsRunning());
}

// On the real clock, a started timer's time lies between the counter readings taken around its
// start and its update, in seconds of the counter's own frequency; stopped, an update changes
// nothing.
TEST(Timer, RealClockAdvances)
{
    const int64_t frequency = Kestrivane::Platform::OsQueryPerformanceFrequency();
    const int64_t beforeStart = Kestrivane::Platform::OsQueryPerformanceCounter();
    Timer timer(true);
    const int64_t afterStart = Kestrivane::Platform::OsQueryPerformanceCounter();
    EXPECT_EQ(timer.GetFrequency(), frequency);
    // Wait for the counter to move on by a thousandth of a second (no fixed sleep; capped).
    int64_t beforeUpdate = afterStart;
    for (int spin = 0; spin < 100000000 && beforeUpdate - afterStart < frequency / 1000; ++spin)
        beforeUpdate = Kestrivane::Platform::OsQueryPerformanceCounter();
    ASSERT_GE(beforeUpdate - afterStart, frequency / 1000) << "the counter did not move";
    timer.Update();
    const int64_t afterUpdate = Kestrivane::Platform::OsQueryPerformanceCounter();
    const double least = double(beforeUpdate - afterStart) / double(frequency);
    const double most = double(afterUpdate - beforeStart) / double(frequency);
    EXPECT_GE(timer.GetTime(), least * (1 - 1e-6));
    EXPECT_LE(timer.GetTime(), most * (1 + 1e-6));
    EXPECT_EQ(timer.GetDelta(), timer.GetTime()); // the first frame counts from the start

    const float time = timer.GetTime();
    timer.Stop();
    int64_t later = afterUpdate;
    for (int spin = 0; spin < 100000000 && later - afterUpdate < frequency / 1000; ++spin)
        later = Kestrivane::Platform::OsQueryPerformanceCounter();
    timer.Update();
    EXPECT_EQ(timer.GetTime(), time);
}

TEST(Randomizer, SameSequenceEveryRunWithinRange)
{
    // The generator restarts from the same state: the first values of the classic 15-bit
    // sequence from seed 1.
    Randomizer::Seed(1);
    EXPECT_EQ(Randomizer::Next(), 41);
    EXPECT_EQ(Randomizer::Next(), 18467);
    EXPECT_EQ(Randomizer::Next(), 6334);
    for (int i = 0; i < 10000; ++i) {
        const float r = Randomizer::Rnd(2.0f, 4.0f);
        ASSERT_GE(r, 2.0f);
        ASSERT_LE(r, 4.0f);
    }
    EXPECT_EQ(Randomizer::Rnd(5.0f, 5.0f), 5.0f);
    EXPECT_GT(Randomizer::Rnd(), 0.0f);
}

namespace {
class Counted : public RefCounter {
public:
    explicit Counted(bool* deleted) : mpDeleted(deleted) {}
    ~Counted() override { *mpDeleted = true; }

private:
    bool* mpDeleted;
};
} // namespace

TEST(RefCounter, AddRefReturnsThePreviousCount)
{
    bool deleted = false;
    auto* object = new Counted(&deleted);
    EXPECT_EQ(object->GetRefCount(), 1u);
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->GetRefCount(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(deleted);
}

TEST(MatrixRotationAngles, OrderIsZThenXThenY)
{
    D3DXMATRIX combined, expected, rx, ry, rz;
    // All three angles at once, against RotZ x RotX x RotY from the D3DX primitives; the other
    // orders give other matrices here, so a swap of two rotations shows.
    MatrixRotationAngles(&combined, 0.4f, -1.3f, 2.2f);
    D3DXMatrixRotationX(&rx, 0.4f);
    D3DXMatrixRotationY(&ry, -1.3f);
    D3DXMatrixRotationZ(&rz, 2.2f);
    const D3DXMATRIX others[] = {rx * rz * ry, rz * ry * rx, ry * rx * rz, rx * ry * rz, ry * rz * rx};
    expected = rz * rx * ry;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(combined(row, column), expected(row, column), 1e-6f) << row << "," << column;
    for (const D3DXMATRIX& other : others) {
        float difference = 0;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                difference = std::max(difference, std::fabs(other(row, column) - expected(row, column)));
        EXPECT_GT(difference, 0.1f);
    }

    MatrixRotationAngles(&combined, 0, 0, 0.7f);
    D3DXMatrixRotationZ(&expected, 0.7f);
    EXPECT_EQ(combined, expected);

    MatrixRotationAngles(&combined, 0.3f, 1.1f, 0);
    D3DXMatrixRotationX(&rx, 0.3f);
    D3DXMatrixRotationY(&ry, 1.1f);
    EXPECT_EQ(combined, rx * ry);

    // A vector along X turned 90 degrees about Z points along Y, then X (no change to Y), then
    // 90 degrees about Y leaves Y.
    MatrixRotationAngles(&combined, 0, static_cast<float>(HalfPi), static_cast<float>(HalfPi));
    D3DXVECTOR3 v(1, 0, 0), out;
    D3DXVec3TransformCoord(&out, &v, &combined);
    EXPECT_NEAR(out.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.y, 1.0f, 1e-6f);
    EXPECT_NEAR(out.z, 0.0f, 1e-6f);
}

TEST(Bitset, SetClearAndRead)
{
    Bitset bits;
    bits.Resize(40);
    bits.Set(0);
    bits.Set(33);
    EXPECT_EQ(bits.On(33), 1u << 1);
    EXPECT_NE(bits.On(0), 0u);
    EXPECT_EQ(bits.On(1), 0u);
    bits.Clear(33);
    EXPECT_EQ(bits.On(33), 0u);
    bits.ClearAll();
    EXPECT_EQ(bits.On(0), 0u);
    bits.Set(1000); // beyond the size: ignored
    EXPECT_EQ(bits.On(1000), 0u);
}

// Work added to the return of freed memory runs at every return, once however often it was added.
int gReturnedTimes = 0;
void CountReturn() { ++gReturnedTimes; }

TEST(FreedMemory, HandlersRunOnceAtEveryReturn)
{
    Kestrivane::Platform::OsOnReturnFreedMemory(CountReturn);
    Kestrivane::Platform::OsOnReturnFreedMemory(CountReturn);
    Kestrivane::Platform::OsOnReturnFreedMemory(nullptr);
    Kestrivane::Platform::OsReturnFreedMemory();
    EXPECT_EQ(gReturnedTimes, 1);
    Kestrivane::Platform::OsReturnFreedMemory();
    EXPECT_EQ(gReturnedTimes, 2);
}

// A freed large block goes to the next block asked for that it holds, unless that one needs
// less than half of it: a second load of an object finds its arrays' pages in place.
TEST(ImportBlocks, AFreedLargeBlockGoesToTheNextThatFits)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "every block is a heap block under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "every block is a heap block under AddressSanitizer";
#endif
#endif
    constexpr size_t Large = size_t(3) << 20;
    void* first = ImportBlockNew(Large);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(ImportBlockCapacity(first), Large);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    std::memset(first, 0x5A, Large);
    ImportBlockFree(first);
    void* underHalf = ImportBlockNew(Large / 2 - 4096);
    EXPECT_NE(underHalf, first);
    void* fits = ImportBlockNew(Large - 100);
    EXPECT_EQ(fits, first);
    ImportBlockFree(fits);
    ImportBlockFree(underHalf);
    Kestrivane::Platform::OsReturnFreedMemory();
}

// A vector over the blocks keeps its values as it grows from heap blocks into mappings.
TEST(ImportBlocks, AVectorOverTheBlocksKeepsItsValuesAsItGrows)
{
    std::vector<uint32_t, ImportBlockAllocator<uint32_t>> values;
    for (uint32_t i = 0; i < 300000; ++i)
        values.push_back(i * 2654435761u);
    bool same = true;
    for (uint32_t i = 0; i < 300000; ++i)
        same = same && values[i] == i * 2654435761u;
    EXPECT_TRUE(same);
    values.clear();
    values.shrink_to_fit();
    Kestrivane::Platform::OsReturnFreedMemory();
}

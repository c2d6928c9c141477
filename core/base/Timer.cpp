#include "core/base/Timer.h"

#include "platform/os/OsProcess.h"

namespace Kestrivane::Core {

Timer::Timer(bool start) : mFrequency(Platform::OsQueryPerformanceFrequency())
{
    if (mFrequency <= 0)
        mFrequency = 1;
    if (start)
        Start(true);
}

void Timer::Start(bool)
{
    StartAt(Platform::OsQueryPerformanceCounter());
}

void Timer::StartAt(int64_t counter)
{
    mRunning = true;
    mStart = mPrevious = mCurrent = counter;
}

void Timer::Stop()
{
    mRunning = false;
}

void Timer::TogglePause()
{
    if (mRunning)
        Stop();
    else
        Start(true);
}

float Timer::GetTime() const
{
    return static_cast<float>(static_cast<double>(mCurrent - mStart) / static_cast<double>(mFrequency));
}

float Timer::GetDelta() const
{
    const int64_t ticks = mCurrent - mPrevious;
    return ticks < 0 ? 0.0f : static_cast<float>(static_cast<double>(ticks) / static_cast<double>(mFrequency));
}

void Timer::Update()
{
    if (mRunning)
        UpdateAt(Platform::OsQueryPerformanceCounter());
}

void Timer::UpdateAt(int64_t counter)
{
    if (!mRunning)
        return;
    mPrevious = mCurrent;
    mCurrent = counter;
    mFrameCount += 1.0f;
    mAccumulated += GetDelta();
    if (mFrameCount > FpsWindow - 1) {
        mFps = mAccumulated > 0.0f ? mFrameCount / mAccumulated : 0.0f;
        mFrameCount = 0;
        mAccumulated = 0;
    }
}

} // namespace Kestrivane::Core

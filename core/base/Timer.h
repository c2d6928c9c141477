// The frame timer behind the show clock, on the performance counter.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

class Timer {
public:
    // Updates over which the frame rate is measured.
    static constexpr int FpsWindow = 61;

    explicit Timer(bool start);

    // Restarts the time base: the first delta afterwards counts from here. The argument is unused.
    void Start(bool reset = true);
    void Stop();
    void TogglePause();
    bool IsRunning() const { return mRunning; }

    // Seconds from the start to the last update.
    float GetTime() const;
    // Length of the last frame in seconds; never negative.
    float GetDelta() const;
    // Frames per second over the last FpsWindow updates; 0 until the first window is complete.
    float GetFps() const { return mFps; }
    // Reads the counter; nothing while stopped.
    void Update();

    // Tests drive the timer with counter values of their own instead of the clock.
    void UpdateAt(int64_t counter);
    void StartAt(int64_t counter);
    int64_t GetFrequency() const { return mFrequency; }

private:
    float mFps = 0;
    float mFrameCount = 0;
    float mAccumulated = 0;
    bool mRunning = false;
    int64_t mFrequency = 1;
    int64_t mPrevious = 0;
    int64_t mCurrent = 0;
    int64_t mStart = 0;
};

} // namespace Kestrivane::Core

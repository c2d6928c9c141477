// Audio stand-in: spectrum magnitudes of a channel's latest output, on kissfft's real transform.
#include "platform/audio/AudioInternal.h"

#include <kiss_fftr.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace Kestrivane::Platform::AudioInternal {

namespace {

constexpr uint32_t MaxFftLog2 = 12; // 4096 samples

struct FftPlan {
    kiss_fftr_cfg config = nullptr;
    std::vector<float> window; // Hann: w[n] = 0.5 - 0.5 cos(2 pi n / N)
    float windowSum = 0;
};

// Plans are made once per size and kept for the process (called under the mixer lock, but the
// plans need no lock of their own beyond the call_once).
const FftPlan* GetPlan(uint32_t log2) {
    static FftPlan plans[MaxFftLog2 + 1];
    static std::once_flag once[MaxFftLog2 + 1];
    std::call_once(once[log2], [log2] {
        FftPlan& plan = plans[log2];
        const uint32_t n = 1u << log2;
        plan.config = kiss_fftr_alloc(int(n), 0, nullptr, nullptr);
        plan.window.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            plan.window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
            plan.windowSum += plan.window[i];
        }
    });
    return plans[log2].config ? &plans[log2] : nullptr;
}

} // namespace

bool Spectrum(const float* stereo, uint32_t available, uint32_t fftSize, uint32_t channels,
              bool window, float* out) {
    uint32_t log2 = 0;
    switch (fftSize) {
    case 512: log2 = 9; break;
    case 1024: log2 = 10; break;
    case 2048: log2 = 11; break;
    case 4096: log2 = 12; break;
    default: return false;
    }
    const FftPlan* plan = GetPlan(log2);
    if (plan == nullptr)
        return false;
    std::vector<float> input(fftSize);
    std::vector<kiss_fft_cpx> spectrum(fftSize / 2 + 1);
    const uint32_t missing = available < fftSize ? fftSize - available : 0;
    const float* latest = stereo + 2 * (available > fftSize ? available - fftSize : 0);
    // Scale so that a sine of amplitude A shows about A in its bin: a windowed sine's bin holds
    // A * sum(w) / 2.
    const float scale = 2.0f / (window ? plan->windowSum : float(fftSize));
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < fftSize; ++i) {
            float v = 0;
            if (i >= missing) {
                const float* frame = latest + 2 * (i - missing);
                v = channels == 1 ? 0.5f * (frame[0] + frame[1]) : frame[c];
            }
            input[i] = window ? v * plan->window[i] : v;
        }
        kiss_fftr(plan->config, input.data(), spectrum.data());
        for (uint32_t k = 0; k < fftSize / 2; ++k)
            out[k * channels + c] = std::sqrt(spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i) * scale;
    }
    return true;
}

} // namespace Kestrivane::Platform::AudioInternal

// XM module player: the mixer voices and the offline render.
//
// A voice plays its sample with linear interpolation at a 32.32 fixed-point step. Each call is cut
// into pieces that need no test inside the per-sample loop: a piece ends at the sample's playing
// end (found with one division), at the end of a volume ramp, or at the end of the call. A ramp
// piece moves the gains by a constant amount per sample; a steady piece mixes at constant gain.
// The loader keeps the value after the playing end continuing the loop, so the interpolation at
// the loop's last position reads the right neighbour, and lays ping-pong loops out forward and
// backward, so that every loop here runs forward.
#include "core/music/XmInternal.h"
#include "core/music/XmPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kestrivane::Core::XmPlayer {

namespace {

// The fraction's top 31 bits as a signed integer convert to float in one instruction.
constexpr float FractionScale = 1.0f / 2147483648.0f;

inline float Interpolate(const float* data, int64_t position)
{
    // Called for every output sample of every voice.
    const int64_t index = position >> 32;
    const float s0 = data[index];
    const float s1 = data[index + 1];
    const int32_t fraction = static_cast<int32_t>(static_cast<uint32_t>(position) >> 1);
    return s0 + (s1 - s0) * (static_cast<float>(fraction) * FractionScale);
}

// Constant gain, four output samples per iteration and then two: the four take the same steps
// as Interpolate, side by side in one register, so that their sums are the same to the bit.
int64_t MixSteady(const float* data, int64_t position, int64_t step, float* out, unsigned count, float left, float right)
{
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128 gains = _mm_setr_ps(left, right, left, right);
    const __m128 scale = _mm_set1_ps(FractionScale);
    for (; i + 4 <= count; i += 4) {
        alignas(16) float s0[4], s1[4];
        alignas(16) int32_t fraction[4];
        for (int k = 0; k < 4; ++k) {
            const int64_t p = position + k * step;
            const int64_t index = p >> 32;
            s0[k] = data[index];
            s1[k] = data[index + 1];
            fraction[k] = static_cast<int32_t>(static_cast<uint32_t>(p) >> 1);
        }
        const __m128 a = _mm_load_ps(s0);
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(fraction))), scale);
        const __m128 v = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(s1), a), f));
        float* o = out + 2 * i;
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(v, v), gains)));
        _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(v, v), gains)));
        position += 4 * step;
    }
#endif
    for (; i + 2 <= count; i += 2) {
        const float a = Interpolate(data, position);
        const float b = Interpolate(data, position + step);
        out[2 * i] += a * left;
        out[2 * i + 1] += a * right;
        out[2 * i + 2] += b * left;
        out[2 * i + 3] += b * right;
        position += 2 * step;
    }
    if (i < count) {
        const float a = Interpolate(data, position);
        out[2 * i] += a * left;
        out[2 * i + 1] += a * right;
        position += step;
    }
    return position;
}

int64_t MixRamp(const float* data, int64_t position, int64_t step, float* out, unsigned count, XmVoice& voice)
{
    // Locals: the output buffer could otherwise alias the voice's fields.
    float left = voice.gainLeft, right = voice.gainRight;
    const float rampLeft = voice.rampLeft, rampRight = voice.rampRight;
    for (unsigned i = 0; i < count; ++i) {
        const float s = Interpolate(data, position);
        out[2 * i] += s * left;
        out[2 * i + 1] += s * right;
        left += rampLeft;
        right += rampRight;
        position += step;
    }
    voice.gainLeft = left;
    voice.gainRight = right;
    return position;
}

// Puts a position that ran past the playing end back into the loop (a ping-pong loop is laid out
// as a forward loop of twice its length). False when the sample has no loop and the voice has
// finished.
bool WrapPosition(XmVoice& voice)
{
    const XmSample* sample = voice.sample;
    if (sample->loopMode == XmLoopMode_None)
        return false;
    const int64_t start = int64_t(sample->loopStart) << 32;
    const int64_t length = int64_t(sample->loopLength) << (sample->loopMode == XmLoopMode_PingPong ? 33 : 32);
    voice.position = start + (voice.position - start - length) % length;
    return true;
}

void MixVoice(XmModule* module, int index, float* out, unsigned n)
{
    XmVoice& voice = module->voice[index];
    const XmSample* sample = voice.sample;
    const float* data = sample->mixData;
    const int64_t start = int64_t(sample->loopStart) << 32;
    const int64_t end = start + (int64_t(sample->loopLength) << (sample->loopMode == XmLoopMode_PingPong ? 33 : 32));
    const bool audible = (module->channelMask >> voice.channel) & 1;
    // A voice that its channel left behind only fades out.
    const bool released = module->channel[voice.channel].voice != index;
    const float rampLength = static_cast<float>(module->rampLength);

    // A voice started without a pitch (no note ever set one) holds its position.
    if (voice.step <= 0)
        voice.step = 1;
    while (n > 0) {
        if (module->noRamp) {
            voice.gainLeft = voice.rampToLeft = voice.targetLeft;
            voice.gainRight = voice.rampToRight = voice.targetRight;
            voice.rampLeftover = 0;
        } else if (voice.targetLeft != voice.rampToLeft || voice.targetRight != voice.rampToRight) {
            voice.rampToLeft = voice.targetLeft;
            voice.rampToRight = voice.targetRight;
            voice.rampLeft = (voice.rampToLeft - voice.gainLeft) / rampLength;
            voice.rampRight = (voice.rampToRight - voice.gainRight) / rampLength;
            voice.rampLeftover = module->rampLength;
        }
        unsigned count = n;
        if (voice.rampLeftover != 0)
            count = std::min(count, voice.rampLeftover);
        // Output samples until the position leaves the playing range.
        const int64_t toEnd = std::max<int64_t>(0, (end - voice.position + voice.step - 1) / voice.step);
        const bool reachesEnd = toEnd <= count;
        if (reachesEnd)
            count = static_cast<unsigned>(toEnd);
        const int64_t step = voice.step;

        if (voice.rampLeftover != 0) {
            if (audible) {
                voice.position = MixRamp(data, voice.position, step, out, count, voice);
            } else {
                voice.position += step * count;
                voice.gainLeft += voice.rampLeft * count;
                voice.gainRight += voice.rampRight * count;
            }
            voice.rampLeftover -= count;
            if (voice.rampLeftover == 0) {
                voice.gainLeft = voice.rampToLeft;
                voice.gainRight = voice.rampToRight;
                voice.rampLeft = voice.rampRight = 0;
            }
        } else if (audible && (voice.gainLeft != 0 || voice.gainRight != 0)) {
            voice.position = MixSteady(data, voice.position, step, out, count, voice.gainLeft, voice.gainRight);
        } else {
            voice.position += step * count;
        }
        n -= count;
        out += 2 * count;

        if (reachesEnd && !WrapPosition(voice)) {
            voice.sample = nullptr;
            voice.position = 0;
            return;
        }
        if (released && voice.rampLeftover == 0 && voice.gainLeft == 0 && voice.gainRight == 0) {
            voice.sample = nullptr;
            return;
        }
    }
}

} // namespace

void MixChannels(XmModule* module, float* buffer, unsigned n)
{
    for (unsigned v = 0; v < XmMaxVoices; ++v) {
        if (module->voice[v].sample != nullptr)
            MixVoice(module, static_cast<int>(v), buffer, n);
    }
}

bool BeginRender(XmModule* module, unsigned rate, unsigned startOrder, unsigned options)
{
    if (module == nullptr || rate == 0)
        return false;
    ResetPlayback(module, rate, startOrder);
    module->channelMask = ~0u;
    module->noRamp = (options & Render_NoRamp) != 0;
    return true;
}

void MixFloat(XmModule* module, float* buffer, unsigned frames)
{
    if (module == nullptr || module->outputRate == 0 || module->tickFunction == nullptr)
        return;
    while (frames > 0) {
        if (module->samplesLeft == 0) {
            module->tickFunction(module);
            module->samplesLeft = module->samplesPerTick;
        }
        unsigned n = std::min(module->samplesLeft, frames);
        MixChannels(module, buffer, n);
        module->samplesLeft -= n;
        buffer += 2 * n;
        frames -= n;
    }
}

void Render(XmModule* module, int16_t* pcm, unsigned frames)
{
    constexpr unsigned Chunk = 1024;
    float mix[2 * Chunk];
    while (frames > 0) {
        unsigned n = std::min(frames, Chunk);
        std::memset(mix, 0, sizeof(float) * 2 * n);
        MixFloat(module, mix, n);
        ClipToPcm16(pcm, mix, n);
        pcm += 2 * n;
        frames -= n;
    }
}

void ClipToPcm16(int16_t* destination, const float* source, unsigned pairs)
{
    for (unsigned i = 0; i < 2 * pairs; ++i) {
        // Rounded to the nearest integer, halves away from zero.
        const float s = std::clamp(source[i], -32768.0f, 32767.0f);
        destination[i] = static_cast<int16_t>(s + (s >= 0 ? 0.5f : -0.5f));
    }
}

} // namespace Kestrivane::Core::XmPlayer

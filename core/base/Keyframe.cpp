#include "core/base/Keyframe.h"

#include <algorithm>
#include <cmath>

namespace Kestrivane::Core {

namespace {

// Keys in ascending time, keys of equal time in the order of addition. Keys whose time is not a
// number go last, so that the order stays a strict weak ordering whatever a file put there.
bool KeyLess(const KeyframeKey* a, const KeyframeKey* b, uint32_t sequenceA, uint32_t sequenceB)
{
    const bool nanA = std::isnan(a->GetTime());
    const bool nanB = std::isnan(b->GetTime());
    if (nanA != nanB)
        return nanB;
    if (!nanA && a->GetTime() != b->GetTime())
        return a->GetTime() < b->GetTime();
    return sequenceA < sequenceB;
}

// a / b, or 0 where the keys share a time (b = 0): such a span holds no curve to follow.
float Ratio(float a, float b)
{
    return b != 0 ? a / b : 0.0f;
}

} // namespace

// KeyframeKey ------------------------------------------------------------------------------------

void KeyframeKey::SetTime(float time)
{
    mTime = time;
    if (mpOwner != nullptr)
        mpOwner->mSorted = false;
}

void KeyframeKey::Next(KeyframeKey* key)
{
    if (mpNext != nullptr)
        mpNext->mpPrev = nullptr;
    mpNext = key;
    if (key != nullptr)
        key->mpPrev = this;
}

void KeyframeKey::Prev(KeyframeKey* key)
{
    if (mpPrev != nullptr)
        mpPrev->mpNext = nullptr;
    mpPrev = key;
    if (key != nullptr)
        key->mpNext = this;
}

// Keyframe: the key list ---------------------------------------------------------------------------

void Keyframe::AddKey(KeyframeKey* key)
{
    if (key == nullptr || key->mpOwner != nullptr)
        return;
    key->mpOwner = this;
    key->mSequence = mNextSequence++;
    key->mpNext = nullptr;
    key->mpPrev = nullptr;
    if (mSorted && !mKeys.empty()) {
        KeyframeKey* last = mKeys.back();
        if (KeyLess(key, last, key->mSequence, last->mSequence)) {
            mSorted = false; // re-sorted at the next use
        } else {
            last->mpNext = key;
            key->mpPrev = last;
        }
    }
    mKeys.push_back(key);
    mTimes.push_back(key->mTime);
}

KeyframeKey* Keyframe::GetFirstKey() const
{
    EnsureSorted();
    return mKeys.empty() ? nullptr : mKeys.front();
}

KeyframeKey* Keyframe::GetKey(unsigned index) const
{
    EnsureSorted();
    return index < mKeys.size() ? mKeys[index] : nullptr;
}

void Keyframe::DeleteKey(KeyframeKey* key)
{
    if (key == nullptr || key->mpOwner != this)
        return;
    auto at = std::find(mKeys.begin(), mKeys.end(), key);
    if (at == mKeys.end())
        return;
    mTimes.erase(mTimes.begin() + (at - mKeys.begin()));
    mKeys.erase(at);
    if (mSorted)
        Relink();
    delete key;
}

void Keyframe::DeleteAllKeys()
{
    for (KeyframeKey* key : mKeys)
        delete key;
    mKeys.clear();
    mTimes.clear();
    mSorted = true;
}

void Keyframe::EnsureSorted() const
{
    if (mSorted)
        return;
    // std::sort works in place: no allocation, also when this runs inside Eval.
    std::sort(mKeys.begin(), mKeys.end(), [](const KeyframeKey* a, const KeyframeKey* b) {
        return KeyLess(a, b, a->mSequence, b->mSequence);
    });
    Relink();
    mSorted = true;
}

void Keyframe::Relink() const
{
    const size_t count = mKeys.size();
    mTimes.resize(count); // never grows here: one time per key is already held
    for (size_t i = 0; i < count; ++i) {
        mTimes[i] = mKeys[i]->mTime;
        mKeys[i]->mpPrev = i > 0 ? mKeys[i - 1] : nullptr;
        mKeys[i]->mpNext = i + 1 < count ? mKeys[i + 1] : nullptr;
    }
}

// Keyframe: evaluation -----------------------------------------------------------------------------

float Keyframe::Range(float t, float lo, float hi, int* repetition)
{
    const float r = hi - lo;
    if (r == 0 || !std::isfinite(r)) {
        *repetition = 0;
        return lo;
    }
    const double periods = std::floor(static_cast<double>(t - lo) / r);
    const float time = static_cast<float>(t - r * periods);
    // The repetition number is -round((time - t) / r); held to the int range, which the number of
    // periods of a finite float time can exceed.
    double back = (static_cast<double>(time) - t) / r;
    back += time > t ? 0.5 : -0.5;
    if (!std::isfinite(back))
        back = 0;
    back = std::clamp(back, -2147483647.0, 2147483647.0);
    *repetition = -static_cast<int>(back);
    return time;
}

void Keyframe::Hermite(float u, float* h1, float* h2, float* h3, float* h4)
{
    const float u2 = u * u;
    const float u3 = u * u2;
    *h2 = 3.0f * u2 - 2.0f * u3;
    *h1 = 1.0f - *h2;
    *h4 = u3 - u2;
    *h3 = u3 - 2.0f * u2 + u;
}

float Keyframe::Bezier(float x0, float x1, float x2, float x3, float s)
{
    const float c = 3.0f * (x1 - x0);
    const float b = 3.0f * (x2 - x1) - c;
    const float a = x3 - x0 - c - b;
    return a * s * s * s + b * s * s + c * s + x0;
}

float Keyframe::Bez2Time(float x0, float x1, float x2, float x3, float time, float t0, float t1)
{
    // Bisection for the bezier parameter whose x is time. Long segments cannot always reach the
    // tolerance in single precision, so the search also ends when the midpoint stops moving and
    // after a bounded number of halvings.
    float s = t0 + (t1 - t0) * 0.5f;
    for (int step = 0; step < Bezier2MaxSteps; ++step) {
        const float x = Bezier(x0, x1, x2, x3, s);
        if (!(std::fabs(static_cast<double>(time) - x) > 0.0001f))
            break;
        if (x <= time)
            t0 = s;
        else
            t1 = s;
        const float next = t0 + (t1 - t0) * 0.5f;
        if (next == s)
            break;
        s = next;
    }
    return s;
}

float Keyframe::Bez2(const KeyframeKey* k0, const KeyframeKey* k1, float time)
{
    const bool handles = k0->mInterpolation == Interpolation_Bezier2;
    const float x0 = k0->mTime;
    const float x1 = handles ? k0->mTime + k0->mOutgoingTime : k0->mTime + (k1->mTime - k0->mTime) * 0.33333334f;
    const float x2 = k1->mTime + k1->mIncomingTime;
    const float x3 = k1->mTime;
    const float s = Bez2Time(x0, x1, x2, x3, time, 0.0f, 1.0f);
    // A start key of another shape carries no handle value: as in LightWave's envelopes its
    // outgoing handle lies a third of its outgoing tangent above its value.
    const float y0 = k0->mValue;
    const float y1 = handles ? k0->mValue + k0->mOutgoingValue : k0->mValue + k0->mOutgoingTangent / 3.0f;
    const float y2 = k1->mValue + k1->mIncomingValue;
    const float y3 = k1->mValue;
    return Bezier(y0, y1, y2, y3, s);
}

float Keyframe::Outgoing(const KeyframeKey* k0, const KeyframeKey* k1)
{
    const KeyframeKey* p = k0->mpPrev;
    const float s = p != nullptr ? Ratio(k1->mTime - k0->mTime, k1->mTime - p->mTime) : 1.0f;
    const float d = k1->mValue - k0->mValue;
    switch (k0->mInterpolation) {
    case Interpolation_Tcb: {
        const float a = (1.0f - k0->mTension) * (1.0f + k0->mContinuity) * (1.0f + k0->mBias);
        const float b = (1.0f - k0->mTension) * (1.0f - k0->mContinuity) * (1.0f - k0->mBias);
        return p != nullptr ? s * (a * (k0->mValue - p->mValue) + b * d) : b * d;
    }
    case Interpolation_Hermite:
    case Interpolation_Bezier:
        return k0->mOutgoingTangent * s;
    case Interpolation_Linear:
        return p != nullptr ? s * ((k0->mValue - p->mValue) + d) : d;
    case Interpolation_Bezier2: {
        const float span = k1->mTime - k0->mTime;
        return std::fabs(k0->mOutgoingTime) > 0.00001f ? k0->mOutgoingValue * span / k0->mOutgoingTime
                                                        : k0->mOutgoingValue * span * 100000.0f;
    }
    default:
        return 0;
    }
}

float Keyframe::Incoming(const KeyframeKey* k0, const KeyframeKey* k1)
{
    const KeyframeKey* n = k1->mpNext;
    const float s = n != nullptr ? Ratio(k1->mTime - k0->mTime, n->mTime - k0->mTime) : 1.0f;
    const float d = k1->mValue - k0->mValue;
    switch (k1->mInterpolation) {
    case Interpolation_Tcb: {
        const float a = (1.0f - k1->mTension) * (1.0f - k1->mContinuity) * (1.0f + k1->mBias);
        const float b = (1.0f - k1->mTension) * (1.0f + k1->mContinuity) * (1.0f - k1->mBias);
        return n != nullptr ? s * (b * (n->mValue - k1->mValue) + a * d) : a * d;
    }
    case Interpolation_Hermite:
    case Interpolation_Bezier:
        return k1->mIncomingTangent * s;
    case Interpolation_Linear:
        return n != nullptr ? s * ((n->mValue - k1->mValue) + d) : d;
    case Interpolation_Bezier2: {
        const float span = k1->mTime - k0->mTime;
        return std::fabs(k1->mIncomingTime) > 0.00001f ? k1->mIncomingValue * span / k1->mIncomingTime
                                                        : k1->mIncomingValue * span * 100000.0f;
    }
    default:
        return 0;
    }
}

float Keyframe::EvalSegment(float t, float offset) const
{
    // K1 is the first key after the first whose time is not below t, held within the keys
    // (binary search over ascending times); K0 precedes it.
    const size_t count = mTimes.size();
    const auto at = std::lower_bound(mTimes.begin() + 1, mTimes.begin() + (count - 1), t);
    const size_t i1 = static_cast<size_t>(at - mTimes.begin());
    const KeyframeKey* k0 = mKeys[i1 - 1];
    const KeyframeKey* k1 = mKeys[i1];

    if (t == k0->mTime)
        return k0->mValue + offset;
    if (t == k1->mTime)
        return k1->mValue + offset;
    const float span = k1->mTime - k0->mTime;
    if (span == 0) // keys that share a time: a step
        return (t > k1->mTime ? k1->mValue : k0->mValue) + offset;
    const float u = (t - k0->mTime) / span;

    switch (k1->mInterpolation) {
    case Interpolation_Tcb:
    case Interpolation_Hermite:
    case Interpolation_Bezier: {
        const float out = Outgoing(k0, k1);
        const float in = Incoming(k0, k1);
        float h1, h2, h3, h4;
        Hermite(u, &h1, &h2, &h3, &h4);
        return h1 * k0->mValue + h2 * k1->mValue + h3 * out + h4 * in + offset;
    }
    case Interpolation_Linear:
        return k0->mValue + u * (k1->mValue - k0->mValue) + offset;
    case Interpolation_Step:
        return k0->mValue + offset;
    case Interpolation_Bezier2:
        return Bez2(k0, k1, t) + offset;
    default:
        return offset;
    }
}

float Keyframe::Eval(float time)
{
    EnsureSorted();
    if (mKeys.empty())
        return mChannel = 0;
    if (mKeys.size() == 1)
        return mChannel = mKeys[0]->mValue;

    const KeyframeKey* first = mKeys.front();
    const KeyframeKey* last = mKeys.back();
    float offset = 0;
    int repetition = 0;
    float t = time;

    // Outside the keys: the behaviour at that end either gives the result or maps t into the keys.
    // The times come from the contiguous array: a frame evaluates thousands of curves, and only the
    // keys of the segment itself need to be read.
    const bool before = t < mTimes.front();
    const bool after = !before && t > mTimes.back();
    if (before || after) {
        switch (before ? mPreBehavior : mPostBehavior) {
        case KeyframeBehavior_Reset:
            return mChannel = 0;
        case KeyframeBehavior_Constant:
            return mChannel = before ? first->mValue : last->mValue;
        case KeyframeBehavior_Repeat:
            t = Range(t, first->mTime, last->mTime, &repetition);
            break;
        case KeyframeBehavior_Oscillate:
            t = Range(t, first->mTime, last->mTime, &repetition);
            if (repetition % 2 != 0)
                t = first->mTime + last->mTime - t;
            break;
        case KeyframeBehavior_Offset:
            t = Range(t, first->mTime, last->mTime, &repetition);
            offset = (last->mValue - first->mValue) * static_cast<float>(repetition);
            break;
        case KeyframeBehavior_Linear:
            if (before) {
                const KeyframeKey* next = first->mpNext;
                return mChannel = first->mValue + (t - first->mTime) * Ratio(Outgoing(first, next), next->mTime - first->mTime);
            } else {
                const KeyframeKey* prev = last->mpPrev;
                return mChannel = last->mValue + (t - last->mTime) * Ratio(Incoming(prev, last), last->mTime - prev->mTime);
            }
        default:
            break;
        }
    }
    return mChannel = EvalSegment(t, offset);
}

} // namespace Kestrivane::Core

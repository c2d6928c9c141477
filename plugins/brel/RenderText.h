// "brel.rendertext": a text in a bitmap font, drawn as one textured quad per letter. The letters
// fly in from their away values to their places, hold there for "delay" seconds and fly back out;
// "mode" picks one of the motion patterns (table in RenderText.cpp).
#pragma once

#include "core/application/Effect.h"
#include "core/base/String.h"
#include "plugins/brel/ImageDrawing.h"
#include "plugins/brel/LetterPlacing.h"

#include <memory>
#include <vector>

namespace Kestrivane::BrelFx {

class Char;
class FontMap;
class FontResource;
class ImageResource;

// The motion of one letter: away and rest values of position, rotation (degrees), scale and
// colour, and its timing inside the fly-in and fly-out phases. A new record rests at the origin
// with scale 1 and colour 1,1,1,1, is away with colour 0,0,0,0 and has all timing values 0.
struct LetterMotion {
    float awayPosition[3] = {0, 0, 0};
    float restPosition[3] = {0, 0, 0};
    float awayRotation[3] = {0, 0, 0};
    float restRotation[3] = {0, 0, 0};
    float awayScale[3] = {1, 1, 1};
    float restScale[3] = {1, 1, 1};
    float awayColor[4] = {0, 0, 0, 0};
    float restColor[4] = {1, 1, 1, 1};
    float flyInStart = 0;     // s_in: seconds into the fly-in before the letter moves
    float flyInMargin = 0;    // m_in: it arrives this long before the fly-in ends
    float flyOutStart = 0;    // s_out: seconds into the fly-out before it moves
    float flyOutMargin = 0;   // m_out: it is away this long before the fly-out ends
};
static_assert(sizeof(LetterMotion) == 30 * sizeof(float));

// The phases of a text effect of length L = end - start: fly-in over [0, T1), hold over
// [T1, T2), fly-out from T2 on, with T1 = (L - delay) / 2 and T2 = T1 + delay.
struct TextPhases {
    float t1;
    float t2;
};
TextPhases GetTextPhases(const Core::TimeSegment& segment, float delay);

// Where one letter's motion stands at local time t: at its away or rest values, or inside its
// fly-in or fly-out segment (the same for every value of the letter), with the part of the
// segment behind it.
struct LetterBlend {
    enum Kind { Away, Rest, FlyingIn, FlyingOut } kind;
    float fraction;
    // The letter's value between away and rest.
    float Value(float away, float rest) const
    {
        switch (kind) {
        case Away: return away;
        case Rest: return rest;
        case FlyingIn: return away + (rest - away) * fraction;
        case FlyingOut: break;
        }
        return rest + (away - rest) * fraction;
    }
};
LetterBlend GetLetterBlend(float t, const TextPhases& phases, const LetterMotion& motion);

// The value between away and rest of one letter at local time t (Interpolation in RenderText.cpp).
// A fly segment of zero or negative length is a step at its start.
float LetterValue(float away, float rest, float t, const TextPhases& phases, const LetterMotion& motion);

// The letters' records of a text of n characters in motion pattern mode, drawing from the
// randomizer in the pattern's order.
std::vector<LetterMotion> MakeLetterMotions(int mode, unsigned n);

// Where a text's letters lie on its line: each drawn letter's centre and glyph, in text order.
struct PlacedLetter {
    unsigned index;    // the character's place in the text
    float center;      // x of the letter's centre before its motion offset
    const Char* glyph;
};
// Lays out text with map: spaces advance by the space width, characters without a defined entry
// are skipped, others advance by their glyph width. centered: the line's middle at x = 0, else its
// left end. Text bytes are unsigned (UTF-8 bytes use their own entries). Replaces out's content.
void LayOutText(const char* text, const FontMap& map, bool centered, std::vector<PlacedLetter>& out);

class RenderText : public Core::Effect {
public:
    RenderText();
    ~RenderText() override;

    const char* GetDesc() override;
    // Makes the letters' records for the text of this moment.
    bool Initialise() override;
    // Draws the text when both the image and the font have data; then the nested effects.
    void BeginFrame(float time, float delta) override;

    const std::vector<LetterMotion>& GetLetters() const { return mLetters; }

private:
    struct Letters;

    // One log line when characters of the text have no glyph in the font (mLayout holds the
    // text's layout).
    void ReportSkippedCharacters();
    // The letters' data of this frame's text, font, scale, shadow, base colour and placing: the
    // cache's, or laid out again when one of them changed since the last frame.
    Letters& GetLetterData(const FontMap& map, LetterPlacing placing);

    ImageResource* mpImage = nullptr;
    FontResource* mpFont = nullptr;
    Core::String mText;
    int mMode = 0;
    float mDelay = 1.0f;
    float mScale[3] = {1, 1, 1};
    float mPosition[3] = {0, 0, 0};
    float mRotation[3] = {0, 0, 0};
    int mCenterText = 0;
    float mBaseColor[4] = {1, 1, 1, 1};
    int mShadow = 0;
    std::vector<LetterMotion> mLetters; // one per character of the text at Initialise
    std::vector<PlacedLetter> mLayout;  // the layout of the text the letters' data was made for
    std::unique_ptr<Letters> mpLetterData;
    bool mSkipsReported = false;
};

} // namespace Kestrivane::BrelFx

// The text effect's arithmetic without a device: the letters' motion patterns, the phases and
// interpolation of a letter over the effect's time, and the layout of a line.
#include "core/base/Randomizer.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/LetterPlacing.h"
#include "plugins/brel/RenderText.h"
#include "tests/plugins/brel/LetterPlacings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

using Core::Randomizer;

float U(float lo, float hi)
{
    return Randomizer::Rnd(lo, hi);
}

// The away values and timing of letter j of n as the pattern's table gives them, drawn from the
// randomizer in the order the table names.
using Expected = std::function<LetterMotion(unsigned j, unsigned n)>;

LetterMotion Scatter(bool reversed, unsigned j, unsigned n)
{
    LetterMotion m;
    m.awayPosition[1] = U(-400, 400);
    m.awayPosition[0] = U(-300, 300);
    const float k = U(-1, 7);
    m.awayScale[0] = m.awayScale[1] = m.awayScale[2] = k;
    m.awayRotation[2] = U(-900, 900);
    m.awayRotation[1] = U(-700, 700);
    m.awayRotation[0] = U(-500, 500);
    const float f = float(j) / float(n);
    m.flyInMargin = m.flyOutStart = reversed ? f : 1 - f;
    return m;
}

void Spin5(LetterMotion& m)
{
    m.awayRotation[2] = U(-700, 700);
    m.awayRotation[1] = U(-200, 200);
    m.awayRotation[0] = U(-100, 100);
}

void ExpectSame(const LetterMotion& a, const LetterMotion& e, int mode, unsigned j)
{
    const float* got = &a.awayPosition[0];
    const float* want = &e.awayPosition[0];
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(got[i], want[i]) << "mode " << mode << " letter " << j << " float " << i;
}

TEST(TextMotion, EveryPatternDrawsItsValuesInTheTablesOrder)
{
    const struct {
        int mode;
        Expected expected;
    } patterns[] = {
        {0, [](unsigned j, unsigned n) { return Scatter(false, j, n); }},
        {1,
         [](unsigned j, unsigned n) {
             LetterMotion m;
             m.awayPosition[0] = -50.0f * float(j);
             m.awayPosition[1] = U(300, 600);
             const float k = U(-1, 7);
             m.awayScale[0] = m.awayScale[1] = m.awayScale[2] = k;
             m.awayRotation[2] = U(-900, 900);
             m.awayRotation[1] = U(-700, 700);
             m.awayRotation[0] = U(-500, 500);
             m.flyInMargin = (1 - float(j) / float(n)) * 0.5f;
             m.flyOutStart = 1 - float(j) / float(n);
             return m;
         }},
        {2,
         [](unsigned, unsigned) {
             LetterMotion m;
             m.awayRotation[2] = U(-700, 700);
             m.awayRotation[1] = U(-500, 500);
             m.awayRotation[0] = U(-300, 300);
             m.awayScale[0] = m.awayScale[1] = m.awayScale[2] = 0;
             return m;
         }},
        {3, [](unsigned j, unsigned n) { return Scatter(true, j, n); }},
        {4, [](unsigned, unsigned) { return LetterMotion(); }},
        {5,
         [](unsigned j, unsigned n) {
             LetterMotion m;
             m.awayPosition[1] = U(0, 0);
             m.awayPosition[0] = U(-100.0f * float(j), -100.0f * float(j));
             m.awayPosition[2] = -1000;
             Spin5(m);
             m.flyInMargin = m.flyOutStart = float(j) / float(n);
             return m;
         }},
        {6,
         [](unsigned j, unsigned n) {
             LetterMotion m;
             m.awayPosition[0] = 100.0f * float(j);
             m.awayRotation[0] = -90;
             m.awayRotation[1] = 90;
             m.awayRotation[2] = 180;
             m.flyInMargin = m.flyOutStart = float(j) / float(n);
             return m;
         }},
        {7,
         [](unsigned j, unsigned n) {
             LetterMotion m;
             m.awayPosition[0] = U(-200, 200);
             m.awayPosition[1] = (-float(j) - float(n)) * 30;
             m.awayPosition[2] = 500;
             Spin5(m);
             m.flyInMargin = m.flyOutStart = float(j) / float(n);
             return m;
         }},
        {8,
         [](unsigned, unsigned) {
             LetterMotion m;
             m.awayPosition[1] = -1400;
             m.awayPosition[2] = -400;
             Spin5(m);
             return m;
         }},
        {9,
         [](unsigned, unsigned) {
             LetterMotion m;
             m.awayRotation[1] = 120;
             return m;
         }},
        {10, [](unsigned, unsigned) { return LetterMotion(); }},
        {11,
         [](unsigned j, unsigned n) {
             LetterMotion m;
             m.awayPosition[0] = -(float(n) * 0.5f) * (float(j) / float(n) + 1) * 100;
             m.awayPosition[2] = U(-500, 500);
             m.awayRotation[2] = 200 + U(0, 200);
             return m;
         }},
        {12, [](unsigned, unsigned) { return LetterMotion(); }},
        {-3, [](unsigned, unsigned) { return LetterMotion(); }},
    };
    constexpr unsigned n = 5;
    for (const auto& p : patterns) {
        Randomizer::Seed(7);
        const std::vector<LetterMotion> letters = MakeLetterMotions(p.mode, n);
        ASSERT_EQ(letters.size(), n);
        Randomizer::Seed(7);
        for (unsigned j = 0; j < n; ++j)
            ExpectSame(letters[j], p.expected(j, n), p.mode, j);
        // The next draw is the same on both sides: no pattern draws more than its table says.
        const int after = Randomizer::Next();
        Randomizer::Seed(7);
        MakeLetterMotions(p.mode, n);
        EXPECT_EQ(Randomizer::Next(), after) << "mode " << p.mode;
    }
    EXPECT_TRUE(MakeLetterMotions(0, 0).empty());
}

TEST(TextMotion, ScatteredValuesStayInTheirRanges)
{
    Randomizer::Seed(3);
    for (const LetterMotion& m : MakeLetterMotions(0, 200)) {
        EXPECT_LE(std::fabs(m.awayPosition[0]), 300.0f);
        EXPECT_LE(std::fabs(m.awayPosition[1]), 400.0f);
        EXPECT_GE(m.awayScale[0], -1.0f);
        EXPECT_LE(m.awayScale[0], 7.0f);
        EXPECT_LE(std::fabs(m.awayRotation[2]), 900.0f);
        // Rest values and the other timing values are never touched.
        EXPECT_EQ(m.restPosition[0] + m.restRotation[1] + m.flyInStart + m.flyOutMargin, 0.0f);
        EXPECT_EQ(m.restColor[3], 1.0f);
    }
}

TEST(TextPhasesOf, AnEffectSplitsIntoFlyInHoldAndFlyOut)
{
    // Rows: start, end, delay, T1, T2.
    const struct {
        float start, end, delay, t1, t2;
    } cases[] = {
        {0, 5, 1, 2, 3},
        {1, 5, 1, 1.5f, 2.5f},
        {0, 4, 0, 2, 2},
        {0, 2, 4, -1, 3}, // a delay longer than the effect: no fly-in at all
    };
    for (const auto& c : cases) {
        const TextPhases p = GetTextPhases(Core::TimeSegment(c.start, c.end), c.delay);
        EXPECT_FLOAT_EQ(p.t1, c.t1) << c.start << " " << c.end << " " << c.delay;
        EXPECT_FLOAT_EQ(p.t2, c.t2) << c.start << " " << c.end << " " << c.delay;
    }
}

TEST(TextInterpolation, ALetterFliesInHoldsAndFliesOut)
{
    // Mode 4's fade (no stagger) with start 0, end 5, delay 1: T1 = 2, T2 = 3. Rows: local time,
    // alpha (away 0, rest 1).
    const TextPhases phases = GetTextPhases(Core::TimeSegment(0, 5), 1);
    const LetterMotion still;
    const struct {
        float t, alpha;
    } fade[] = {{0, 0}, {0.5f, 0.25f}, {1, 0.5f}, {1.999f, 0.9995f}, {2, 1}, {2.9f, 1}, {3, 1},
                {3.5f, 0.75f}, {4, 0.5f}, {5, 0}, {6, 0}};
    for (const auto& f : fade)
        EXPECT_NEAR(LetterValue(0, 1, f.t, phases, still), f.alpha, 1e-5f) << f.t;

    // Staggered: s_out 0.5 and m_in 0.5 move the letter later in, later out.
    LetterMotion late;
    late.flyInMargin = 0.5f;
    late.flyOutStart = 0.5f;
    EXPECT_NEAR(LetterValue(10, 20, 0.75f, phases, late), 15, 1e-4f); // halfway to T1 - m_in = 1.5
    EXPECT_EQ(LetterValue(10, 20, 1.6f, phases, late), 20);
    EXPECT_EQ(LetterValue(10, 20, 3.4f, phases, late), 20);             // still resting until T2 + 0.5
    EXPECT_NEAR(LetterValue(10, 20, 4.25f, phases, late), 15, 1e-4f); // halfway over 0.5 ... 2
}

TEST(TextInterpolation, AnEffectStartingLaterHasItsLettersAwayAfterItsLength)
{
    // Start 1, end 5, delay 1: T1 = 1.5, T2 = 2.5; away from local time 4 until the end at 5.
    const TextPhases phases = GetTextPhases(Core::TimeSegment(1, 5), 1);
    const LetterMotion still;
    EXPECT_FLOAT_EQ(LetterValue(0, 1, 0.75f, phases, still), 0.5f);
    EXPECT_EQ(LetterValue(0, 1, 2.0f, phases, still), 1.0f);
    EXPECT_FLOAT_EQ(LetterValue(0, 1, 3.25f, phases, still), 0.5f);
    for (float t : {4.0f, 4.5f, 4.99f})
        EXPECT_EQ(LetterValue(0, 1, t, phases, still), 0.0f) << t;
}

TEST(TextInterpolation, ASegmentOfNoLengthIsAStepAtItsStart)
{
    // m_in equal to T1 leaves the fly-in no time; larger m_in (mode 0's first letter has 1) ends
    // it before it starts. Either way: away before s_in, resting from it on; never a division
    // by zero or a value beyond the two.
    const TextPhases phases = GetTextPhases(Core::TimeSegment(0, 2), 1); // T1 = 0.5, T2 = 1.5
    for (float margin : {0.5f, 1.0f}) {
        LetterMotion m;
        m.flyInMargin = margin;
        m.flyOutStart = 0.5f; // the fly-out segment 0.5 ... T1 = 0.5 has no length either
        EXPECT_EQ(LetterValue(3, 7, -0.01f, phases, m), 3) << margin;
        for (float t : {0.0f, 0.25f, 0.49f, 1.0f, 1.99f})
            EXPECT_EQ(LetterValue(3, 7, t, phases, m), 7) << margin << " " << t;
        EXPECT_EQ(LetterValue(3, 7, 2.0f, phases, m), 3) << margin;
        EXPECT_EQ(LetterValue(3, 7, 2.5f, phases, m), 3) << margin;
    }
}

// Blocks of eight copies of one letter whose position x runs from away to rest (rest x 1,
// alpha from 0 to 1, no turn), with its fly-in and fly-out segments over the first half of
// their phase (T1 1).
LetterBlock BlockFlyingBetween(float awayX, float restX)
{
    LetterBlock block = {};
    for (unsigned lane = 0; lane < LetterBlock::Lanes; ++lane) {
        block.away[3][lane] = awayX;
        block.rest[3][lane] = restX;
        block.toRest[3][lane] = restX - awayX;
        block.rest[6][lane] = block.toRest[6][lane] = 1;
        block.flyInMargin[lane] = block.flyOutMargin[lane] = 0.5f;
        block.center[lane] = 100;
        for (int k = 0; k < 3; ++k) {
            block.across[k][lane] = 5;
            block.down[k][lane] = 8;
        }
    }
    return block;
}

TEST(TextPlacing, LettersPastTheirSegmentLieExactlyAtTheirEnds)
{
    // Past its fly-in segment a letter is at its rest values and past its fly-out segment at
    // its away values, bit for bit as a letter whose values are those ends throughout, also
    // where away + (rest - away) does not round to rest (away 1e8); with each placing code the
    // processor runs.
    for (const LetterPlacing placing : Placings()) {
        for (const TextPhase phase : {TextPhase::FlyIn, TextPhase::FlyOut})
            for (const float awayX : {50.0f, 1e8f}) {
                const std::vector<LetterBlock> flying = {BlockFlyingBetween(awayX, 1)};
                const float end = phase == TextPhase::FlyIn ? 1 : awayX;
                std::vector<LetterBlock> still = {BlockFlyingBetween(end, end)};
                const float endAlpha = phase == TextPhase::FlyIn ? 1.0f : 0.0f;
                for (unsigned lane = 0; lane < LetterBlock::Lanes; ++lane) {
                    still[0].away[6][lane] = still[0].rest[6][lane] = endAlpha;
                    still[0].toRest[6][lane] = 0;
                }
                EXPECT_EQ(ReachesEndsExactly(flying[0]), awayX == 50.0f) << awayX;
                EXPECT_TRUE(ReachesEndsExactly(still[0]));
                LetterFrame frame = {phase, 0.75f, 1.0f, {1, 1, 1}, 0.0f, 0x00FFFFFFu, ReachesEndsExactly(flying[0])};
                std::vector<LitVertex> got(LetterBlock::Lanes * 4), want(LetterBlock::Lanes * 4);
                std::vector<SettledLanes> settled = {0};
                PlaceLetters(placing, frame, flying, settled, got.data(), false);
                frame.endsExact = true;
                settled = {0};
                PlaceLetters(placing, frame, still, settled, want.data(), false);
                for (size_t v = 0; v < got.size(); ++v)
                    EXPECT_EQ(std::memcmp(&got[v], &want[v], sizeof got[v]), 0)
                        << PlacingName(placing) << " phase " << int(phase) << " away "
                        << awayX << " vertex " << v << ": " << got[v].x << " " << want[v].x;
            }
    }
}

// A map with the given glyph widths.
FontMap MapWith(std::initializer_list<std::pair<unsigned, float>> widths)
{
    FontMap map;
    map.SetSize(512, 32, 10);
    for (const auto& [code, width] : widths) {
        Char* c = map.GetChar(code);
        c->width = width;
        c->defined = true;
    }
    return map;
}

TEST(TextLayout, ACentredLineSpansItsGlyphsAndSpaces)
{
    const FontMap map = MapWith({{'A', 20}, {'B', 20}});
    std::vector<PlacedLetter> placed;
    LayOutText("A B", map, true, placed);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].index, 0u);
    EXPECT_FLOAT_EQ(placed[0].center, -15);
    EXPECT_EQ(placed[1].index, 2u);
    EXPECT_FLOAT_EQ(placed[1].center, 15);
    EXPECT_FLOAT_EQ(placed[1].center + 10, 25); // the line ends at 25

    LayOutText("A B", map, false, placed);
    EXPECT_FLOAT_EQ(placed[0].center, 10);
    EXPECT_FLOAT_EQ(placed[1].center, 40);
}

TEST(TextLayout, BytesFrom128OnUseTheirOwnEntriesAndUndefinedOnesTakeNoRoom)
{
    // "é" in UTF-8 is the bytes C3 A9; each is a letter of its own entry. 255 and the undefined
    // 'Z' draw nothing and take no room.
    const FontMap map = MapWith({{'A', 20}, {0xC3, 6}, {0xA9, 8}, {0x80, 4}});
    std::vector<PlacedLetter> placed;
    LayOutText("A\xC3\xA9Z\xFF\x80", map, false, placed);
    ASSERT_EQ(placed.size(), 4u);
    const unsigned indexes[] = {0, 1, 2, 5};
    const float centers[] = {10, 23, 30, 36};
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].index, indexes[i]) << i;
        EXPECT_FLOAT_EQ(placed[i].center, centers[i]) << i;
    }
    EXPECT_EQ(placed[1].glyph, map.GetChar(0xC3));

    LayOutText("", map, true, placed);
    EXPECT_TRUE(placed.empty());
}

} // namespace
} // namespace Kestrivane::BrelFx::Test

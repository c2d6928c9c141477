#include "core/application/Property.h"
#include "core/application/Resource.h"
#include "core/base/Expression.h"
#include "core/base/Keyframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Kestrivane::Core;

namespace {

// A resource whose data is a pointer to its own id field, so tests can tell resources apart.
class DataResource : public Resource {
public:
    explicit DataResource(unsigned int id) { SetResourceId(id); }
    const char* GetResourceType() override { return "test.data"; }
    void* GetResourceData() override { return &mData; }
    bool Import() override { return true; }
    int mData = 0;
};

// A resource of a given type.
class TypedResource : public Resource {
public:
    TypedResource(unsigned int id, const char* type) : mpType(type) { SetResourceId(id); }
    const char* GetResourceType() override { return mpType; }
    void* GetResourceData() override { return &mData; }
    bool Import() override { return true; }
    int mData = 0;

private:
    const char* mpType;
};

Keyframe* LinearCurve(float t0, float v0, float t1, float v1)
{
    Keyframe* curve = new Keyframe;
    for (auto [t, v] : {std::pair{t0, v0}, std::pair{t1, v1}}) {
        KeyframeKey* key = curve->CreateKey();
        key->SetTime(t);
        key->SetChannel(v);
        key->SetInterpolation(Interpolation_Linear);
        curve->AddKey(key);
    }
    return curve;
}

} // namespace

TEST(Property, ChannelsFromTheDefault)
{
    float color[4] = {};
    Property property("color", "1,1,1,1", PropertyType_Float, color, "");
    EXPECT_EQ(property.GetChannelCount(), 4u);
    property.SetValues("0.5");
    EXPECT_EQ(color[0], 0.5f);
    EXPECT_EQ(color[1], 1.0f);
    EXPECT_EQ(color[3], 1.0f);
    property.SetValues("1,2,3,4,5"); // the fifth value is ignored
    EXPECT_EQ(color[3], 4.0f);

    float pair[2] = {};
    Property sparse("p", "1,,2", PropertyType_Float, pair, "");
    EXPECT_EQ(sparse.GetChannelCount(), 2u);
    EXPECT_EQ(pair[1], 2.0f);

    Property none("none", "", PropertyType_Float, nullptr, "");
    EXPECT_EQ(none.GetChannelCount(), 0u);
    none.SetValues("1,2");
    none.Set(3.0f, 0);
    EXPECT_EQ(none.AsFloat(0), 0.0f);
    EXPECT_STREQ(none.GetSaveableValue(), "");
}

TEST(Property, NumericConversions)
{
    int32_t value = 0;
    Property property("count", "7", PropertyType_Int, &value, "");
    property.SetValues("2.9");
    EXPECT_EQ(value, 2);
    property.Set(-2.9f, 0);
    EXPECT_EQ(value, -2);
    property.Set(1e20f, 0); // beyond the int range: held at its end
    EXPECT_EQ(value, 2147483647);
    property.Set(std::nanf(""), 0);
    EXPECT_EQ(value, 0);
    property.Set("abc", 0);
    EXPECT_EQ(value, 0);
    property.Set(12, 0);
    EXPECT_STREQ(property.AsString(0), "12");
    EXPECT_EQ(property.AsFloat(0), 12.0f);
    property.Set(99, 5); // no such channel: nothing
    EXPECT_EQ(value, 12);

    float f = 0;
    Property real("f", "1", PropertyType_Float, &f, "");
    real.Set("1.5x", 0);
    EXPECT_EQ(f, 1.5f);
    EXPECT_STREQ(real.AsString(0), "1.500000");
    real.Set(-3.7f, 0);
    EXPECT_EQ(real.AsInt(0), -3);
    EXPECT_EQ(real.AsFloat(9), 0.0f);
    EXPECT_STREQ(real.AsString(9), "");
}

TEST(Property, StringProperty)
{
    String text;
    Property property("text", "a,b", PropertyType_String, &text, "");
    EXPECT_EQ(property.GetChannelCount(), 1u);
    EXPECT_STREQ(text, "a,b");
    property.Set(2.5f, 0);
    EXPECT_STREQ(text, "2.500000");
    property.Set(3, 7); // the channel is ignored for text
    EXPECT_STREQ(text, "3");
    EXPECT_EQ(property.AsInt(0), 3);
    property.SetValues("x, y");
    EXPECT_STREQ(property.GetSaveableValue(), "x, y");
    property.Push();
    property.SetValues("changed");
    property.Pop();
    EXPECT_STREQ(property.AsString(0), "x, y");
}

TEST(Property, SaveableValueRoundTrip)
{
    float values[2] = {};
    Property property("p", "1,2", PropertyType_Float, values, "");
    EXPECT_STREQ(property.GetSaveableValue(), "1.000000,2.000000");
    float copy[2] = {};
    Property other("q", "0,0", PropertyType_Float, copy, "");
    other.SetValues(property.GetSaveableValue());
    EXPECT_EQ(copy[0], 1.0f);
    EXPECT_EQ(copy[1], 2.0f);
}

TEST(Property, PushAndPopLeaveTheOwnerFieldAlone)
{
    float value = 0;
    Property property("p", "1", PropertyType_Float, &value, "");
    property.Push();
    property.Set(5.0f, 0);
    property.Pop();
    EXPECT_EQ(property.AsFloat(0), 1.0f);
    EXPECT_EQ(value, 5.0f); // until the next write
    property.Eval(0, 0);
    EXPECT_EQ(value, 1.0f);
}

// Frames of Push, changes and Pop in a row: each Pop gives back the values of its own Push,
// whether the frames between changed them or not, for numbers and text alike.
TEST(Property, EveryPopRestoresItsOwnPushOverManyFrames)
{
    float value = 0;
    String text;
    Property number("p", "1", PropertyType_Float, &value, "");
    Property words("s", "one", PropertyType_String, &text, "");
    struct Frame {
        const char* before; // set outside the frame, or null
        const char* inside; // set between Push and Pop, or null
        float restored;
        const char* restoredText;
    };
    const Frame frames[] = {
        {nullptr, "5", 1, "one"},   {nullptr, nullptr, 1, "one"}, {nullptr, "7", 1, "one"},
        {"3", nullptr, 3, "three"}, {nullptr, "9", 3, "three"},   {nullptr, "9", 3, "three"},
        {"4", "4", 4, "four"},
    };
    for (const Frame& frame : frames) {
        if (frame.before != nullptr) {
            number.SetValues(frame.before);
            words.SetValues(frame.restoredText);
        }
        number.Push();
        words.Push();
        if (frame.inside != nullptr) {
            number.SetValues(frame.inside);
            number.Set(frame.inside, 0);
            words.Set(frame.inside, 0);
        }
        number.Eval(0, 0);
        words.Eval(0, 0);
        number.Pop();
        words.Pop();
        EXPECT_EQ(number.AsFloat(0), frame.restored) << frame.restored;
        EXPECT_STREQ(words.AsString(0), frame.restoredText);
        number.Eval(0, 0);
        words.Eval(0, 0);
        EXPECT_EQ(value, frame.restored);
        EXPECT_STREQ(text, frame.restoredText);
    }
}

TEST(Property, Hints)
{
    Property property("p", "0", PropertyType_Int, nullptr, "resource=brel.image;static=1");
    EXPECT_STREQ(property.GetHintString(), "resource=brel.image; static=1; ");
    EXPECT_STREQ(property.GetHint("resource"), "brel.image");
    EXPECT_STREQ(property.GetHint("missing"), "");
    EXPECT_STREQ(property.GetHintString(), "missing=; resource=brel.image; static=1; ");
    property.SetHintString(" static=2;;=v;k");
    EXPECT_STREQ(property.GetHint(" static"), "2");
    EXPECT_STREQ(property.GetHint("static"), "1");
    EXPECT_STREQ(property.GetHint("k"), "");
    EXPECT_TRUE(property.GetChannelsHint("x").empty());
    EXPECT_EQ(property.GetEditType(), EditType_Default);
}

TEST(Property, UnknownTypeIsInert)
{
    int field = 17;
    Property property("p", "1,2", static_cast<PropertyType>(9), &field, "");
    EXPECT_EQ(property.GetChannelCount(), 0u);
    property.SetValues("5");
    property.Set(3, 0);
    property.Eval(1, 1);
    EXPECT_EQ(field, 17);
    EXPECT_EQ(property.AsInt(0), 0);
    EXPECT_STREQ(property.AsString(0), "");
}

// Every kind a resource property reads against the type of every resource of the plug-in
// libraries: the data arrives only for the kind named by the property's "resource" hint (ignoring
// case), a screen counts as an image, and a property without a kind takes any resource.
TEST(Property, ResourceDataArrivesOnlyForTheKindThePropertyReads)
{
    const char* types[] = {"brel.image", "brel.screen", "{7A3E51C2-9D40-4b6e-9F21-3C8B0A5E7D14}",
                           "{7A3E51C2-8D40-4b6e-9F21-3C8B0A5E7D14}", "brel.scene", "brel.SkyBox", "brel.SkyDome"};
    const char* kindNames[] = {"brel.image", "brel.screen", "brel.font", "brel.sound",
                               "brel.scene", "brel.skybox", "brel.skydome"};
    // Per hint: which of the types above it reads ('x').
    const struct {
        const char* hint;
        const char* reads;
    } rows[] = {
        {"resource=brel.image", "xx....."},   {"resource=brel.screen", ".x....."},
        {"resource=brel.font", "..x...."},    {"resource=brel.sound", "...x..."},
        {"resource=brel.scene", "....x.."},   {"resource=brel.skybox", ".....x."},
        {"resource=brel.skydome", "......x"}, {"resource=BREL.IMAGE", "xx....."},
        {"resource=brel.other", "......."},   {"static=1", "xxxxxxx"},
        {"", "xxxxxxx"},
    };
    ResourceManager resources;
    std::vector<TypedResource*> typed;
    for (unsigned i = 0; i < 7; ++i) {
        typed.push_back(new TypedResource(i + 1, types[i]));
        resources.AddResource(typed.back());
        EXPECT_STREQ(typed.back()->GetKindName(), kindNames[i]);
    }
    ResourceManager::SetActive(&resources);
    for (const auto& row : rows) {
        for (unsigned i = 0; i < 7; ++i) {
            SCOPED_TRACE(std::string(row.hint) + " / " + types[i]);
            void* data = reinterpret_cast<void*>(1);
            Property property("p", std::to_string(i + 1).c_str(), PropertyType_Resource, &data, row.hint);
            void* expected = row.reads[i] == 'x' ? &typed[i]->mData : nullptr;
            EXPECT_EQ(data, expected) << "at construction";
            property.SetValues("0");
            property.SetValues(std::to_string(i + 1).c_str());
            EXPECT_EQ(data, expected);
            property.Eval(0, 0);
            EXPECT_EQ(data, expected);
            EXPECT_EQ(typed[i]->IsOfKind(property.GetResourceKind().c_str()), row.reads[i] == 'x');
        }
    }
    ResourceManager::SetActive(nullptr);
}

TEST(Property, ResourceIdDeliversTheResourceData)
{
    ResourceManager resources;
    DataResource* first = new DataResource(3);
    resources.AddResource(first);
    ResourceManager::SetActive(&resources);

    void* data = reinterpret_cast<void*>(1);
    Property property("image", "3", PropertyType_Resource, &data, "resource=test.data");
    EXPECT_EQ(data, &first->mData);
    property.SetValues("4"); // no resource with that id
    EXPECT_EQ(data, nullptr);
    // A resource loaded after the property was set shows up at the next evaluation.
    DataResource* second = new DataResource(4);
    resources.AddResource(second);
    EXPECT_EQ(data, nullptr);
    property.Eval(0, 0);
    EXPECT_EQ(data, &second->mData);
    property.SetValues("-1");
    EXPECT_EQ(data, nullptr);
    // A negative id names the unsigned id of the same bits, as a Resource element's "id" -1 does.
    DataResource* last = new DataResource(4294967295u);
    resources.AddResource(last);
    property.Eval(0, 0);
    EXPECT_EQ(data, &last->mData);

    // Animated by a keyframe, the delivered data follows the truncated id.
    property.SetValues("0");
    property.SetKeyframe(0, LinearCurve(0, 3, 2, 5));
    property.Eval(0.5f, 0); // 3.5
    EXPECT_EQ(data, &first->mData);
    property.Eval(1.2f, 0); // 4.2
    EXPECT_EQ(data, &second->mData);
    property.Eval(2, 0); // 5: none
    EXPECT_EQ(data, nullptr);

    ResourceManager::SetActive(nullptr);
    property.Eval(0.5f, 0);
    EXPECT_EQ(data, nullptr);
}

TEST(PropertyContainer, FindAddCountAndOrder)
{
    PropertyContainer container;
    int a = 0, b = 0;
    container.AddProperty("color", "1", PropertyType_Int, &a, "");
    container.AddProperty("Color", "2", PropertyType_Int, &b, "");
    EXPECT_EQ(container.GetPropertyCount(), 2u);
    EXPECT_EQ(container.FindProperty("COLOR"), container.GetProperty(0));
    EXPECT_EQ(container.FindProperty("colour"), nullptr);
    EXPECT_EQ(container.FindProperty(nullptr), nullptr);
    EXPECT_EQ(container.GetProperty(2), nullptr);
    container.Push();
    container.GetProperty(0)->Set(5, 0);
    container.Pop();
    container.Eval(0, 0);
    EXPECT_EQ(a, 1);
}

// Animation ----------------------------------------------------------------------------------------

TEST(PropertyAnimation, ExpressionOverTheStaticValueDoesNotDrift)
{
    float value = 0;
    Property property("p", "1", PropertyType_Float, &value, "");
    ASSERT_TRUE(property.SetExpression(0, "CHANNELVALUE+sin(TIME*70)*0.01"));
    for (int frame = 0; frame < 50; ++frame) {
        const float t = frame * 0.02f;
        property.Push();
        property.Eval(t, 0.02f);
        EXPECT_NEAR(value, 1 + std::sin(70 * t) * 0.01f, 1e-5f) << frame;
        property.Pop();
    }
}

TEST(PropertyAnimation, KeyframeThenExpression)
{
    float value = 0;
    Property property("p", "0", PropertyType_Float, &value, "");
    property.SetKeyframe(0, LinearCurve(0, 0, 1, 10));
    property.SetExpression(0, "CHANNELVALUE*2");
    property.Eval(0.25f, 0);
    EXPECT_NEAR(value, 5.0f, 1e-5f);

    // Variables: TIME, DELTA and the constants.
    property.SetKeyframe(0, nullptr);
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"TIME", 0.75f}, {"DELTA", 0.125f}, {"PI", 3.14159265f}, {"TWOPI", 6.2831853f}, {"HALFPI", 1.5707963f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(property.SetExpression(0, c.text)) << c.text;
        property.Eval(0.75f, 0.125f);
        EXPECT_NEAR(value, c.expected, 1e-6f) << c.text;
    }
}

TEST(PropertyAnimation, IntChannelsTruncate)
{
    int32_t value = 0;
    Property property("p", "0", PropertyType_Int, &value, "");
    property.SetKeyframe(0, LinearCurve(0, 0, 1, -3.4f)); // -1.7 at 0.5
    property.SetExpression(0, "CHANNELVALUE*10+0.5");
    property.Eval(0.5f, 0);
    EXPECT_EQ(value, -9); // CHANNELVALUE = -1: -10 + 0.5 = -9.5, truncated
}

TEST(PropertyAnimation, ChannelFunctionReadsThisFrameBelowAndStaticAbove)
{
    float values[3] = {};
    Property property("p", "1,2,3", PropertyType_Float, values, "");
    property.SetExpression(0, "channel(2)*10");  // the static value of channel 2
    property.SetExpression(1, "TIME");
    property.SetExpression(2, "channel(0)+channel(1)"); // this frame's 0 and 1
    property.Push();
    property.Eval(5, 0);
    EXPECT_EQ(values[0], 30.0f);
    EXPECT_EQ(values[1], 5.0f);
    EXPECT_EQ(values[2], 35.0f);
    property.Pop();
    // Outside the channels: 0, no read out of bounds.
    property.SetExpression(0, "channel(3)+channel(-1)+channel(1000000)+1");
    property.Eval(5, 0);
    EXPECT_EQ(values[0], 1.0f);
}

TEST(PropertyAnimation, RndGivesNewValuesInRange)
{
    float value = 0;
    Property property("p", "0", PropertyType_Float, &value, "");
    ASSERT_TRUE(property.SetExpression(0, "rnd(10)"));
    float previous = -1;
    int changes = 0;
    for (int i = 0; i < 100; ++i) {
        property.Eval(0, 0);
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 10.0f);
        changes += value != previous;
        previous = value;
    }
    EXPECT_GT(changes, 90);
}

// An expression that does not compile makes its channel read 0, over the static value (channel 0)
// and over the keyframe (channel 1), also on an int channel; it does not touch the other channels.
TEST(PropertyAnimation, FailedExpressionReadsZero)
{
    float values[3] = {};
    Property property("p", "4,6,8", PropertyType_Float, values, "");
    EXPECT_FALSE(property.SetExpression(0, "CHANNELVALUE*"));
    EXPECT_FALSE(property.SetExpression(1, "nonsense"));
    property.SetKeyframe(1, LinearCurve(0, 1, 1, 2));
    for (int frame = 0; frame < 2; ++frame) {
        property.Push();
        property.Eval(0.5f, 0);
        EXPECT_EQ(values[0], 0.0f) << frame;
        EXPECT_EQ(values[1], 0.0f) << frame;
        EXPECT_EQ(values[2], 8.0f) << frame;
        property.Pop();
    }
    int32_t count = 0;
    Property ints("n", "7", PropertyType_Int, &count, "");
    EXPECT_FALSE(ints.SetExpression(0, "1+"));
    ints.Eval(0, 0);
    EXPECT_EQ(count, 0);
    // The expression stays attached, with its text; it drives its channel (to 0), so the
    // channel counts as animated.
    ASSERT_NE(property.GetExpression(0), nullptr);
    EXPECT_STREQ(property.GetExpression(0)->GetText(), "CHANNELVALUE*");
    EXPECT_TRUE(property.IsChannelAnimated(0));
    EXPECT_FALSE(property.IsChannelAnimated(2));
    // Null text removes it.
    EXPECT_TRUE(property.SetExpression(0, nullptr));
    EXPECT_EQ(property.GetExpression(0), nullptr);
    EXPECT_FALSE(property.IsChannelAnimated(0));
}

// Animation that is taken away again: the channel keeps its static value from then on, and an
// owner field that the owner changed is written back at every evaluation.
TEST(PropertyAnimation, RemovedAnimationLeavesTheStaticValue)
{
    float value = 0;
    Property property("p", "2", PropertyType_Float, &value, "");
    for (int round = 0; round < 2; ++round) {
        if (round == 0)
            property.SetKeyframe(0, LinearCurve(0, 10, 1, 20));
        else
            ASSERT_TRUE(property.SetExpression(0, "CHANNELVALUE*3"));
        property.Push();
        property.Eval(0.5f, 0);
        EXPECT_EQ(value, round == 0 ? 15.0f : 6.0f);
        property.Pop();
        EXPECT_EQ(property.AsFloat(0), 2.0f);
        if (round == 0)
            property.SetKeyframe(0, nullptr);
        else
            property.SetExpression(0, nullptr);
        EXPECT_FALSE(property.IsChannelAnimated(0));
        for (int frame = 0; frame < 3; ++frame) {
            value = -1; // the owner's own change
            property.Push();
            property.Eval(0.5f, 0);
            EXPECT_EQ(value, 2.0f);
            property.Pop();
        }
    }
}

TEST(PropertyAnimation, SlotsOutOfRangeAndReplacement)
{
    float value = 0;
    Property property("p", "0", PropertyType_Float, &value, "");
    EXPECT_FALSE(property.SetKeyframe(1, LinearCurve(0, 0, 1, 1))); // deleted, not stored
    EXPECT_FALSE(property.SetExpression(1, "1"));
    EXPECT_EQ(property.GetKeyframe(1), nullptr);
    property.SetKeyframe(0, LinearCurve(0, 0, 1, 1));
    property.SetKeyframe(0, LinearCurve(0, 5, 1, 5)); // replaces (deletes) the first
    property.Eval(0.5f, 0);
    EXPECT_EQ(value, 5.0f);

    String text;
    Property string("s", "abc", PropertyType_String, &text, "");
    EXPECT_FALSE(string.SetExpression(1, "1"));
    text = "";
    string.Eval(0, 0);
    EXPECT_STREQ(text, "abc");
}

/*
 * Checks ScriptReader against XML show scripts: each test parses text into an XmlDocument, runs
 * ReadSettings into a settings PropertyContainer and ReadContent into a ResourceManager and
 * LayerManager, then inspects the objects built and the exact lines written to the log. The
 * fixture makes the resource manager active and opens the log before any read, and TearDown closes
 * the log and removes every layer and resource. TearDown then requires the fake plug-ins'
 * live-object count to be zero, so each test also proves that no skipped, replaced or rejected
 * plug-in object was leaked. Log lines are isolated per read by taking the log's size before a
 * read and the text after it.
 */
#include "core/application/Layer.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"
#include "core/application/Resource.h"
#include "core/application/ScriptReader.h"
#include "core/base/Expression.h"
#include "core/base/Keyframe.h"
#include "core/base/Log.h"

#include "tests/core/application/FakeFactory.h"
#include "tests/core/base/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

using namespace Kestrivane::Core;
using TestPlugins::TestEffect;
using TestPlugins::TestResource;

namespace {

// Opens the script in binary mode so its bytes, including any CR LF line ends, reach the parser
// unchanged; a file that cannot be opened yields an empty text.
std::string ReadScript(const char* name)
{
    // The base folder comes from a build-time macro, so the scripts are found wherever the tests
    // run from.
    std::ifstream in(std::string(KESTRIVANE_TEST_SOURCE_DIR) + "/core/application/scripts/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A reader over the standard fake plug-ins, a settings table like the application's (title,
// Resolution, usesound) and a log file whose text the tests read back.
class ReaderFixture : public ::testing::Test {
protected:
    // The three settings mirror the application's table; "Resolution" is a two-channel float
    // property writing into mResolution, so a settings value such as "320,240" lands in both
    // elements.
    void SetUp() override
    {
        // MakeStandardFactory gets the shared state so each fake plug-in object can count itself
        // in mState.liveObjects.
        mPlugins.AddFactory(MakeStandardFactory(&mState));
        mSettings.AddProperty("title", "Kestrivane Application", PropertyType_String, &mTitle, "");
        mSettings.AddProperty("Resolution", "640,480", PropertyType_Float, mResolution, "");
        mSettings.AddProperty("usesound", "1", PropertyType_Int, &mUseSound, "");
        // Activated before any read because resource properties resolve their ids through the
        // active manager; ReadsAWholeShow relies on this when it compares an effect's image
        // pointer with the resource's data.
        ResourceManager::SetActive(&mResources);
        // ASSERT here stops the test if the log cannot be created, since most checks read that
        // file back.
        ASSERT_TRUE(Log::Create(mFolder.Path("test.log").c_str()));
    }
    // Runs after every test, including failed ones, so the leak check below covers all of them.
    void TearDown() override
    {
        Log::Close();
        ResourceManager::SetActive(nullptr);
        // Layers and resources are removed here so every plug-in object they own is destroyed
        // before liveObjects is checked.
        mLayers.RemoveAllLayers();
        mResources.RemoveAllResources();
        EXPECT_EQ(mState.liveObjects, 0) << "a plug-in object was leaked";
    }

    // Parses text and reads settings then content; both results must be sound unless expected.
    bool Read(const std::string& text)
    {
        // A fresh document per call, so nothing from an earlier read can leak into the next one.
        XmlDocument document;
        // The inputs are meant to be well-formed XML; a parse failure is a fault of the test text,
        // not a reader result, so it is reported as a failure.
        if (!document.ParseText(text.data(), static_cast<unsigned>(text.size()))) {
            ADD_FAILURE() << "the test document does not parse";
            return false;
        }
        ScriptReader reader(mPlugins, mResources, mLayers);
        // Both results are stored before combining them, so ReadContent always runs even when the
        // settings are damaged; a plain && on the calls would skip it.
        const bool settings = reader.ReadSettings(document, mSettings);
        const bool content = reader.ReadContent(document);
        return settings && content;
    }
    // Reads the whole file on each call; tests keep the size from before a read and take the tail
    // to get only that read's lines.
    std::string LogText() const { return mFolder.ReadAll("test.log"); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    // Null when the layer does not exist; a layer with no effects still yields whatever
    // GetEffect(0) gives.
    Effect* FirstEffect(unsigned int layer = 0) const
    {
        return mLayers.GetLayer(layer) != nullptr ? mLayers.GetLayer(layer)->GetEffect(0) : nullptr;
    }

    TempFolder mFolder;
    TestPluginState mState;
    PluginFactoryManager mPlugins;
    ResourceManager mResources;
    LayerManager mLayers;
    PropertyContainer mSettings;
    String mTitle;
    float mResolution[2] = {};
    int mUseSound = 0;
};

} // namespace

// Reads a complete script with settings, two resources and one layer holding a nested effect, then
// runs a frame through the animated properties.
TEST_F(ReaderFixture, ReadsAWholeShow)
{
    ASSERT_TRUE(Read(ReadScript("show.script")));
    EXPECT_STREQ(mTitle, "Test show");
    EXPECT_EQ(mResolution[0], 320.0f);
    EXPECT_EQ(mResolution[1], 240.0f);
    EXPECT_TRUE(Logged("Loading settings\r\n"));

    // Resources in id order, with their properties.
    ASSERT_EQ(mResources.GetResourceCount(), 2u);
    // Index 0 is the lowest id, so the resources are held in id order rather than document order.
    EXPECT_EQ(mResources.GetResource(0)->GetResourceId(), 1u);
    // FindResourceA looks up by resource id, here 2, not by index.
    TestResource* image = static_cast<TestResource*>(mResources.FindResourceA(2));
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->GetId(), "test.image");
    // The backslash is kept as written: property text is stored without path conversion.
    EXPECT_STREQ(image->mFile, "data\\logo.png");
    EXPECT_EQ(image->mSize[1], 32);

    // The layer and its effect tree.
    ASSERT_EQ(mLayers.GetLayerCount(), 1u);
    Layer* layer = mLayers.GetLayer(0);
    EXPECT_STREQ(layer->GetName(), "Main");
    EXPECT_EQ(layer->GetTimeSegment()->GetEnd(), 20.0f);
    TestEffect* effect = static_cast<TestEffect*>(FirstEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetTimeSegment()->GetStart(), 1.0f);
    EXPECT_EQ(effect->GetTimeSegment()->GetEnd(), 10.0f);
    EXPECT_STREQ(effect->mText, "a,b");
    EXPECT_EQ(effect->mpImage, image->GetResourceData());
    ASSERT_EQ(effect->GetEffectCount(), 1u);
    TestEffect* nested = static_cast<TestEffect*>(effect->GetEffect(0));
    EXPECT_EQ(nested->mCount, 7);
    EXPECT_EQ(nested->GetTimeSegment()->GetStart(), 0.5f);
    EXPECT_EQ(mLayers.GetNumEffects(), 2u);

    // Animation: channel 0 follows its keyframe (post behaviour repeat), channel 1 its expression.
    Property* color = effect->GetProperties()->FindProperty("color");
    Keyframe* keyframe = color->GetKeyframe(0);
    ASSERT_NE(keyframe, nullptr);
    EXPECT_EQ(keyframe->GetPreBehavior(), KeyframeBehavior_Constant);
    EXPECT_EQ(keyframe->GetPostBehavior(), KeyframeBehavior_Repeat);
    ASSERT_EQ(keyframe->GetKeyCount(), 2u);
    EXPECT_EQ(keyframe->GetKey(1)->GetInterpolation(), Interpolation_Linear);
    // The effect starts at 1 s, so layer time 4 is effect-local time 3; channel 0 follows its
    // repeating keyframe and channel 1 its expression, built on the static 0.25 that the last
    // check reads back.
    mLayers.EvalFrame(4, 0.02f); // effect-local time 3
    EXPECT_NEAR(effect->mColor[0], 0.5f, 1e-5f);
    EXPECT_NEAR(effect->mColor[1], 0.25f * 2 + 3, 1e-5f);
    EXPECT_EQ(effect->mColor[2], 1.0f);
    mLayers.RenderFrame(4, 0.02f);
    // After RenderFrame the frame's values are popped, so the property reads its static value
    // again, not the animated one written to mColor.
    EXPECT_EQ(color->AsFloat(1), 0.25f); // restored after the frame
}

// Reads every key shape and both behaviours from one script and checks that a property is found
// whatever the case of its name.
TEST_F(ReaderFixture, KeysShapesBehavioursAndCase)
{
    ASSERT_TRUE(Read(ReadScript("keys.script")));
    ASSERT_EQ(mLayers.GetLayerCount(), 1u);
    Effect* effect = FirstEffect();
    ASSERT_NE(effect, nullptr);
    Property* color = effect->GetProperties()->FindProperty("COLOR");
    Keyframe* curve = color->GetKeyframe(0);
    ASSERT_NE(curve, nullptr);
    // Pre- and post-behaviour are read from attributes; the second keyframe below shows that
    // Constant is what a keyframe gets when none is given.
    EXPECT_EQ(curve->GetPreBehavior(), KeyframeBehavior_Reset);
    EXPECT_EQ(curve->GetPostBehavior(), KeyframeBehavior_Linear);
    ASSERT_EQ(curve->GetKeyCount(), 4u);
    const KeyframeKey* tcb = curve->GetKey(0);
    EXPECT_EQ(tcb->GetTension(), 0.5f);
    EXPECT_EQ(tcb->GetContinuity(), -0.25f);
    EXPECT_EQ(tcb->GetBias(), 0.125f);
    const KeyframeKey* hermite = curve->GetKey(1);
    EXPECT_EQ(hermite->GetInterpolation(), Interpolation_Hermite);
    EXPECT_EQ(hermite->GetIncomingTangent(), 0.5f);
    EXPECT_EQ(hermite->GetOutgoingTangent(), -0.5f);
    const KeyframeKey* bezier = curve->GetKey(2);
    EXPECT_EQ(bezier->GetInterpolation(), Interpolation_Bezier2);
    EXPECT_EQ(bezier->GetIncomingValue(), 0.2f);
    EXPECT_EQ(bezier->GetOutgoingValue(), -0.2f);
    EXPECT_EQ(bezier->GetIncomingTime(), -0.3f);
    EXPECT_EQ(bezier->GetOutgoingTime(), 0.3f);
    EXPECT_EQ(curve->GetKey(3)->GetInterpolation(), Interpolation_Step);

    // The later keyframe of channel 1 wins; "tcb" and a lower-case "continuity" are not read.
    Keyframe* second = color->GetKeyframe(1);
    ASSERT_EQ(second->GetKeyCount(), 1u);
    EXPECT_EQ(second->GetKey(0)->GetChannel(), 4.0f);
    EXPECT_EQ(second->GetKey(0)->GetTension(), 0.0f);
    EXPECT_EQ(second->GetKey(0)->GetContinuity(), 0.0f);
    EXPECT_EQ(second->GetPreBehavior(), KeyframeBehavior_Constant);

    // A valid expression is kept compiled on channel 2 next to the keyframes of the other
    // channels.
    ASSERT_NE(color->GetExpression(2), nullptr);
    EXPECT_TRUE(color->GetExpression(2)->IsValid());
    // A resource section after the layers is read too.
    EXPECT_NE(mResources.FindResourceA(0), nullptr);
}

// The whole read reports damage because one Effect element, spelled with PluginId, has no plug-in
// id the reader sees.
TEST_F(ReaderFixture, NamesOfElementsIgnoreCaseAttributesDoNot)
{
    // The effect whose attribute is spelled PluginId has no plug-in id: damage.
    EXPECT_FALSE(Read(R"(<Doc><layers><LAYER name="L" end="5">
        <EFFECT pluginid="test.effect">
          <property name="count" value="11"/>
          <Property Name="text" value="not read"/>
          <Property name="TEXT" Value="not read either"/>
        </EFFECT>
        <Effect PluginId="test.effect"/>
        <Effect pluginid="TEST.EFFECT"/>
      </LAYER></layers></Doc>)"));
    // LAYER, EFFECT and property all match regardless of case, so the first effect and its
    // properties are read.
    TestEffect* effect = static_cast<TestEffect*>(FirstEffect());
    ASSERT_NE(effect, nullptr);
    // count is set by the lower-case element; the Property with a capitalised Name attribute has
    // no name the reader sees and is not used.
    EXPECT_EQ(effect->mCount, 11);
    // The TEXT element matches by name, but its capitalised Value attribute is not read.
    EXPECT_STREQ(effect->mText, ""); // found by name, but without "value": empty
    // PluginId is not "pluginid"; plug-in ids compare exactly.
    EXPECT_EQ(mLayers.GetLayer(0)->GetEffectCount(), 1u);
}

// Unknown plug-in ids and property names only log a line and skip their element, so Read still
// returns true.
TEST_F(ReaderFixture, UnknownIdsAndPropertiesAreSkippedWithoutDamage)
{
    ASSERT_TRUE(Read(R"(<Doc>
      <Resources><Resource pluginid="brel.missing" id="1"/></Resources>
      <Layers><Layer name="L" end="9">
        <Effect pluginid="no.such.effect"><Effect pluginid="test.effect"/></Effect>
        <Effect pluginid="test.effect">
          <Property name="nothing" value="1"><Keyframe channel="0"><Key time="0" value="1"/></Keyframe></Property>
        </Effect>
      </Layer></Layers></Doc>)"));
    // The resource with an unknown plug-in id is not added.
    EXPECT_EQ(mResources.GetResourceCount(), 0u);
    // Only the second top-level effect counts; the child of the unknown effect is skipped with its
    // parent, not lifted into the layer.
    EXPECT_EQ(mLayers.GetNumEffects(), 1u); // the unknown effect went with its nested one
    EXPECT_TRUE(Logged("No plug-in library offers 'brel.missing', Resource element skipped"));
    EXPECT_TRUE(Logged("No plug-in library offers 'no.such.effect', Effect element skipped"));
    // The keyframe inside the unknown property goes with it and gets no line of its own.
    EXPECT_TRUE(Logged("No property named 'nothing', Property element skipped"));
}

// Settings sections are read in document order wherever they appear, also after Layers and in
// upper case, so later values override earlier ones.
TEST_F(ReaderFixture, LayerDefaultsAndSettingsSections)
{
    ASSERT_TRUE(Read(R"(<Doc>
      <Settings><Property name="title" value="first"/><Property name="usesound" value="0"/></Settings>
      <Layers><Layer/></Layers>
      <SETTINGS><Property name="title" value="second"/></SETTINGS>
      <Settings><Property name="Resolution"/></Settings></Doc>)"));
    // "first" from the first section is overwritten by "second" from the third.
    EXPECT_STREQ(mTitle, "second");
    EXPECT_EQ(mUseSound, 0);
    // A Property element without value leaves the channels as they were, so the default 640 stays.
    EXPECT_EQ(mResolution[0], 640.0f); // no value: the channels keep theirs
    Layer* layer = mLayers.GetLayer(0);
    ASSERT_NE(layer, nullptr);
    // A layer without attributes gets an empty name and ends at 0.
    EXPECT_STREQ(layer->GetName(), ""); // not "Untitled Layer"
    EXPECT_EQ(layer->GetTimeSegment()->GetEnd(), 0.0f);
}

// A second resource with an id already in use is rejected and logged as damage; the first keeps
// the id.
TEST_F(ReaderFixture, DuplicateResourceIdKeepsTheFirst)
{
    EXPECT_FALSE(Read(R"(<Doc><Resources>
        <Resource pluginid="test.image" id="5"><Property name="file" value="first"/></Resource>
        <Resource pluginid="test.image" id="5"><Property name="file" value="second"/></Resource>
        <Resource pluginid="test.image" id="3"/>
      </Resources></Doc>)"));
    // Id 5 once plus id 3 gives two resources; the rejected duplicate must also be destroyed,
    // which TearDown's count checks.
    ASSERT_EQ(mResources.GetResourceCount(), 2u);
    EXPECT_STREQ(static_cast<TestResource*>(mResources.FindResourceA(5))->mFile, "first");
    EXPECT_TRUE(Logged("Resource id 5 is already in use"));
}

// A resource id is read as atoi reads it; one line says how a text that is no plain int was read,
// and the resource then has that id.
TEST_F(ReaderFixture, ResourceIdsReadAsAtoiReadsThem)
{
    // Each row is an id attribute, the id the resource ends up with, and the one line expected, or
    // null for a clean read.
    const struct {
        const char* text;
        unsigned int id;
        const char* logged; // null: no line
    } rows[] = {
        {"12", 12, nullptr},
        {" 12 ", 12, nullptr},
        {"2x", 2, "Bad integer '2x' in attribute 'id' of element 'Resource', read as 2\r\n"},
        {"1.5", 1, "Bad integer '1.5' in attribute 'id' of element 'Resource', read as 1\r\n"},
        {"x", 0, "Bad integer 'x' in attribute 'id' of element 'Resource', read as 0\r\n"},
        {"", 0, "Bad integer '' in attribute 'id' of element 'Resource', read as 0\r\n"},
        {"-1", 4294967295u, "Resource id -1 of 'test.image' is negative, read as 4294967295\r\n"},
        // Beyond the int range: atoi's value, as a resource property's value text reads it.
        {"99999999999", 1215752191u, "Bad integer '99999999999' in attribute 'id' of element 'Resource', read as 1215752191\r\n"},
    };
    // Resources are cleared each round so the one resource added can be found by its id alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        mResources.RemoveAllResources();
        // The log size before this read; only the text written after it is checked.
        const size_t before = LogText().size();
        const bool sound = Read(std::string(R"(<Doc><Resources><Resource pluginid="test.image" id=")") + row.text +
                                R"("/></Resources></Doc>)");
        // The read counts as sound exactly when nothing was logged; a logged id still yields a
        // resource, as the count below shows.
        EXPECT_EQ(sound, row.logged == nullptr);
        ASSERT_EQ(mResources.GetResourceCount(), 1u);
        EXPECT_NE(mResources.FindResourceA(row.id), nullptr);
        const std::string lines = LogText().substr(before);
        if (row.logged != nullptr) {
            EXPECT_NE(lines.find(row.logged), std::string::npos) << lines;
            // One newline in the new text means exactly one log line for the row, for example "2x"
            // logs once and is read as 2.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
        } else {
            // Plain ids, blanks around them included, add nothing to the log.
            EXPECT_EQ(lines, "");
        }
    }
}

// A plug-in of the wrong kind is created, found unsuitable and deleted through its base class;
// liveObjects reaching 0 shows the delete ran.
TEST_F(ReaderFixture, WrongKindOfObjectIsDeletedThroughItsBase)
{
    EXPECT_FALSE(Read(R"(<Doc>
      <Resources><Resource pluginid="test.effect" id="1"/></Resources>
      <Layers><Layer end="5"><Effect pluginid="test.image"><Effect pluginid="test.effect"/></Effect></Layer></Layers>
      </Doc>)"));
    EXPECT_EQ(mResources.GetResourceCount(), 0u);
    // The nested valid effect inside the rejected one is dropped with it, so the layer holds no
    // effects.
    EXPECT_EQ(mLayers.GetNumEffects(), 0u);
    EXPECT_EQ(mState.liveObjects, 0);
    EXPECT_TRUE(Logged("Plug-in 'test.effect' is not a resource"));
    EXPECT_TRUE(Logged("Plug-in 'test.image' is not an effect"));
}

// The color property has 4 channels, so channels 5, -1 and 4 and the smallest int are each skipped
// with a line; the later channel 3 element is still read.
TEST_F(ReaderFixture, ChannelsOutsideThePropertyAreSkipped)
{
    EXPECT_FALSE(Read(R"(<Doc><Layers><Layer end="5"><Effect pluginid="test.effect">
        <Property name="color">
          <Keyframe channel="5"><Key time="0" value="1"/></Keyframe>
          <Keyframe channel="-1"><Key time="0" value="1"/></Keyframe>
          <Expression channel="4" value="1"/>
          <Expression channel="-2147483648" value="1"/>
          <Keyframe channel="3"><Key time="0" value="8"/></Keyframe>
        </Property></Effect></Layer></Layers></Doc>)"));
    Property* color = FirstEffect()->GetProperties()->FindProperty("color");
    // None of the rejected elements may have been stored under another channel index, for example
    // -1 wrapped to a large unsigned value.
    for (unsigned int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(color->GetKeyframe(channel), nullptr);
        EXPECT_EQ(color->GetExpression(channel), nullptr);
    }
    ASSERT_NE(color->GetKeyframe(3), nullptr); // the valid element after them is read
    EXPECT_TRUE(Logged("Channel 5 of property 'color' does not exist (4 channels), Keyframe element skipped"));
    EXPECT_TRUE(Logged("Channel -1 of property 'color'"));
}

// Expressions that fail to compile are logged and kept; their channel reads 0 over the static
// value and over a keyframe.
TEST_F(ReaderFixture, ExpressionThatDoesNotCompileIsLoggedAndReadsZero)
{
    EXPECT_FALSE(Read(R"x(<Doc><Layers><Layer end="5"><Effect pluginid="test.effect" end="5">
        <Property name="color" value="0.5,0.5,0.5,0.5">
          <Expression channel="1" value="CHANNELVALUE*2)"/>
          <Keyframe channel="2"><Key time="0" value="0"/><Key time="1" value="1" interpolation="3"/></Keyframe>
          <Expression channel="2" value="nosuchname"/>
          <Expression channel="3" value="CHANNELVALUE*(2"/>
        </Property></Effect></Layer></Layers></Doc>)x"));
    EXPECT_TRUE(Logged("Expression 'CHANNELVALUE*2)' of property 'color' does not compile; channel 1 reads 0"));
    EXPECT_TRUE(Logged("Expression 'nosuchname' of property 'color' does not compile; channel 2 reads 0"));
    // "CHANNELVALUE*(2" compiles because an open parenthesis is closed at the end of the text, so
    // channel 3 gets no line.
    EXPECT_FALSE(Logged("channel 3")); // an open parenthesis closes at the end
    TestEffect* effect = static_cast<TestEffect*>(FirstEffect());
    // At effect time 0.25: channel 0 has no animation and stays 0.5; channels 1 and 2 have failed
    // expressions and read 0, channel 2 despite its keyframe; channel 3 gives 0.5*2 = 1.
    mLayers.EvalFrame(0.25f, 0);
    EXPECT_EQ(effect->mColor[0], 0.5f);
    EXPECT_EQ(effect->mColor[1], 0.0f);
    EXPECT_EQ(effect->mColor[2], 0.0f);
    EXPECT_EQ(effect->mColor[3], 1.0f);
}

// A time attribute that is no clean number reports damage and is read as its leading numeric part
// or 0; the start must come out finite even for "nan" and "1e40".
TEST_F(ReaderFixture, DamagedNumbersReadAsZeroAndReport)
{
    const struct {
        const char* attribute;
        const char* logged;
    } cases[] = {
        {R"(start="abc")", "Bad number 'abc' in attribute 'start' of element 'Effect', read as 0"},
        {R"(start="nan")", "Bad number 'nan'"},
        {R"(start="1e40")", "Bad number '1e40'"},
        {R"(start="2.5s")", "Bad number '2.5s' in attribute 'start' of element 'Effect', read as 2.5"},
    };
    for (const auto& c : cases) {
        // Layers are cleared each round so FirstEffect sees this round's effect.
        mLayers.RemoveAllLayers();
        EXPECT_FALSE(Read(std::string(R"(<Doc><Layers><Layer end="5"><Effect pluginid="test.effect" )") + c.attribute +
                          "/></Layer></Layers></Doc>"))
            << c.attribute;
        EXPECT_TRUE(Logged(c.logged)) << c.attribute << "\n" << LogText();
        ASSERT_NE(FirstEffect(), nullptr);
        // Only finiteness is checked, because the value read for "nan" or "1e40" is not fixed by
        // these cases.
        EXPECT_TRUE(std::isfinite(FirstEffect()->GetTimeSegment()->GetStart()));
    }
    // Blanks around a number are fine.
    mLayers.RemoveAllLayers();
    // Blanks before or after a number do not count as damage, so this read returns true with start
    // 1.5.
    EXPECT_TRUE(Read(R"(<Doc><Layers><Layer end=" 5 "><Effect pluginid="test.effect" start=" 1.5"/></Layer></Layers></Doc>)"));
    EXPECT_EQ(FirstEffect()->GetTimeSegment()->GetStart(), 1.5f);
}

// Mistakes a new user makes in property values, animations and layers: each gets its one line
// (or none, for what is right), and the value read is what atof or atoi gives.
TEST_F(ReaderFixture, MistakesInPropertiesAndLayersGetOneLineEach)
{
    // Wraps property elements in one test.effect inside a layer, both ending at 5 s.
    auto effect = [](const std::string& properties) {
        return "<Doc><Layers><Layer end=\"5\"><Effect pluginid=\"test.effect\" end=\"5\">" + properties +
               "</Effect></Layer></Layers></Doc>";
    };
    // Each case pairs a script with the full set of lines its read must log, each ending in a
    // plain LF.
    const struct {
        std::string script;
        std::string lines; // all that the reader logs, "Loading settings" left out
    } cases[] = {
        // 00-09: values that are not numbers of the property's type, and too many values.
        {effect(R"(<Property name="count" value="add"/>)"), "Bad number 'add' in property 'count' of test.effect, read as 0\n"},
        {effect(R"(<Property name="count" value="1.7"/>)"), "Bad number '1.7' in property 'count' of test.effect, read as 1\n"},
        {effect(R"(<Property name="count" value="3.4e38"/>)"), "Bad number '3.4e38' in property 'count' of test.effect, read as 3\n"},
        {effect(R"(<Property name="count" value="99999999999999999999"/>)"),
         "Bad number '99999999999999999999' in property 'count' of test.effect, read as -1\n"},
        {effect(R"(<Property name="color" value="big,small"/>)"),
         "Bad number 'big' in property 'color' of test.effect, read as 0\n"
         "Bad number 'small' in property 'color' of test.effect, read as 0\n"},
        {effect(R"(<Property name="color" value="1e39,1"/>)"), "Bad number '1e39' in property 'color' of test.effect, read as inf\n"},
        {effect(R"(<Property name="color" value="1,2,3,4,5,6"/>)"),
         "Property 'color' of test.effect takes 4 values: '5' and what follows are ignored\n"},
        {R"(<Doc><Resources><Resource pluginid="test.image" id="1"><Property name="size" value="1,2,x"/></Resource></Resources></Doc>)",
         "Property 'size' of test.image takes 2 values: 'x' and what follows are ignored\n"},
        {R"(<Doc><Settings><Property name="Resolution" value="640x480"/></Settings></Doc>)",
         "Bad number '640x480' in property 'Resolution' of the settings, read as 640\n"},
        {effect(R"(<Property name="color" value=" 0.5, 1 ,,-2e3"/><Property name="count" value="-7"/><Property name="text" value="x,y"/>)"), ""},
        // 10-13: animations of what is never animated, and channels an expression cannot read.
        {effect(R"(<Property name="text" value="hi"><Keyframe channel="0"><Key time="0" value="1"/></Keyframe></Property>)"),
         "Keyframe element on property 'text' of test.effect does nothing: a text property is not animated\n"},
        {R"(<Doc><Settings><Property name="usesound" value="1"><Expression channel="0" value="1"/></Property></Settings></Doc>)",
         "Expression element on property 'usesound' of the settings does nothing: settings are not animated\n"},
        {effect(R"x(<Property name="color"><Expression channel="1" value="channel(99)+channel( -1 )"/></Property>)x"),
         "Expression 'channel(99)+channel( -1 )' of property 'color' (channel 1) reads channel(99), but the property has channels "
         "0 to 3; the call reads 0\n"
         "Expression 'channel(99)+channel( -1 )' of property 'color' (channel 1) reads channel( -1 ), but the property has "
         "channels 0 to 3; the call reads 0\n"},
        {effect(R"x(<Property name="color"><Expression channel="0" value="channel(3)*channel(TIME)"/></Property>)x"), ""},
        // 14-21: elements in the wrong place, and a layer that ends before it starts.
        {R"(<Doc><Layers><Layer end="1"/><effect pluginid="test.effect"/></Layers></Doc>)",
         "Effect element 'test.effect' directly under Layers skipped: effects go inside a Layer\n"},
        {R"(<Doc><Layers><Layer name="a" end="5"><Resource pluginid="test.image" id="1"/></Layer></Layers></Doc>)",
         "Resource element inside Layer 'a' skipped: resources go inside Resources\n"},
        {R"(<Doc><Layers><resource pluginid="test.image" id="1"/></Layers></Doc>)",
         "Resource element 'test.image' directly under Layers skipped: resources go inside Resources\n"},
        {R"(<Doc><Resources><Effect pluginid="test.effect"/><Layer name="d" end="5"/></Resources></Doc>)",
         "Effect element 'test.effect' directly under Resources skipped: effects go inside a Layer\n"
         "Layer element 'd' directly under Resources skipped: layers go inside Layers\n"},
        {R"(<Doc><Resource pluginid="test.image" id="1"/><Layer end="5"/><Effect pluginid="test.effect"/></Doc>)",
         "Resource element 'test.image' directly under the root skipped: resources go inside Resources\n"
         "Layer element '' directly under the root skipped: layers go inside Layers\n"
         "Effect element 'test.effect' directly under the root skipped: effects go inside a Layer\n"},
        {R"(<Doc><Layers><Layer name="a" end="5"><Property name="end" value="9"/></Layer></Layers></Doc>)",
         "Property element inside Layer 'a' skipped: a layer has no properties\n"},
        {R"(<Doc><Layers><Layer name="b" start="5" end="3"/></Layers></Doc>)",
         "Layer 'b' ends at 3 s, before it starts at 5 s: its effects do not play\n"},
        {R"(<Doc><Layers><Layer name="c" start="5"/></Layers></Doc>)", ""},
    };
    // Layers and resources are cleared so each case starts empty and resource ids do not collide
    // across cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        mLayers.RemoveAllLayers();
        mResources.RemoveAllResources();
        const size_t before = LogText().size();
        // The result of Read is ignored; only the lines logged are compared.
        Read(c.script);
        std::string added = LogText().substr(before);
        // The log writes CR LF; removing every CR lets the expected lines end in a bare LF.
        added.erase(std::remove(added.begin(), added.end(), '\r'), added.end()); // the log file ends lines with CR LF
        // Every ReadSettings call writes this line, even when the document has no Settings; 17 is
        // its length including the LF.
        for (size_t at; (at = added.find("Loading settings\n")) != std::string::npos;)
            added.erase(at, 17);
        EXPECT_EQ(added, c.lines);
    }
    // The values are the ones atof and atoi give.
    mLayers.RemoveAllLayers();
    // The values themselves: "3.4e38" on the int count is read up to the dot as 3, "big" is 0 and
    // "2.5x" is read up to the x as 2.5.
    Read(effect(R"(<Property name="count" value="3.4e38"/><Property name="color" value="big,2.5x"/>)"));
    const TestEffect* read = static_cast<TestEffect*>(FirstEffect());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->mCount, 3);
    EXPECT_EQ(read->mColor[0], 0.0f);
    EXPECT_EQ(read->mColor[1], 2.5f);
}

// A damaged script still builds what it can: the read reports damage, yet resources, the layer and
// one effect remain usable.
TEST_F(ReaderFixture, DamagedScriptIsReadWithoutHarm)
{
    EXPECT_FALSE(Read(ReadScript("damaged.script")));
    // The ids -3 and 4294967296 read as 4294967293 and 0 (atoi's value); the first id 7 stays.
    ASSERT_EQ(mResources.GetResourceCount(), 3u);
    // The first resource with id 7 keeps its empty file; a later element reusing 7 does not
    // replace it.
    EXPECT_STREQ(static_cast<TestResource*>(mResources.FindResourceA(7))->mFile, "");
    EXPECT_NE(mResources.FindResourceA(4294967293u), nullptr);
    EXPECT_NE(mResources.FindResourceA(0u), nullptr);
    EXPECT_TRUE(Logged("Resource id -3 of 'test.image' is negative, read as 4294967293"));
    // A Resource element with no plug-in id is skipped with a line and adds nothing.
    EXPECT_TRUE(Logged("Resource element without pluginid skipped"));
    // The layer and its one good effect survive with finite times.
    ASSERT_EQ(mLayers.GetLayerCount(), 1u);
    Layer* layer = mLayers.GetLayer(0);
    EXPECT_EQ(layer->GetTimeSegment()->GetStart(), 0.0f);
    EXPECT_EQ(layer->GetEffectCount(), 1u);
    // Evaluating the result at many times must neither crash nor trap.
    Effect* effect = layer->GetEffect(0);
    // Times from -2 to about 3 in steps of 0.37, negative ones included, drive both the layer
    // manager and the effect directly, so each path meets the damaged values.
    for (float t = -2; t < 3; t += 0.37f) {
        mLayers.EvalFrame(t, 0.02f);
        mLayers.RenderFrame(t, 0.02f);
        effect->Eval(t, 0.02f);
        effect->EndFrame(t, 0.02f);
    }
}

// Effects nest as deep as the XML reader lets a document nest (the document, Layers and Layer
// take three of its levels): every level is read and a frame runs through all of them.
TEST_F(ReaderFixture, EffectsNestAsDeepAsTheDocument)
{
    // The document, Layers and Layer use three levels of nesting, leaving MaxDepth - 3 levels for
    // effects.
    std::string text = "<Doc><Layers><Layer end=\"5\">";
    const int depth = XmlDocument::MaxDepth - 3;
    for (int i = 0; i < depth; ++i)
        text += "<Effect pluginid=\"test.effect\" end=\"5\">";
    for (int i = 0; i < depth; ++i)
        text += "</Effect>";
    text += "</Layer></Layers></Doc>";
    const size_t before = LogText().size();
    EXPECT_TRUE(Read(text));
    // Every nesting level yields one effect, so the total equals the depth.
    EXPECT_EQ(mLayers.GetNumEffects(), static_cast<unsigned int>(depth));
    // A document at the nesting limit must read cleanly, without a single log line.
    EXPECT_EQ(LogText().substr(before), "");
    mLayers.EvalFrame(1, 0.02f);
    mLayers.RenderFrame(1, 0.02f);
}

// An empty document has no root element; both reads report failure instead of reading nothing as
// success.
TEST_F(ReaderFixture, DocumentWithoutRoot)
{
    XmlDocument document;
    ScriptReader reader(mPlugins, mResources, mLayers);
    EXPECT_EQ(ScriptReader::GetRoot(document), nullptr);
    EXPECT_FALSE(reader.ReadSettings(document, mSettings));
    EXPECT_FALSE(reader.ReadContent(document));
}

// ParseEffect builds an effect tree from a lone element that sits in no layer, and the caller owns
// the result.
TEST_F(ReaderFixture, ParseEffectReturnsTheTree)
{
    XmlDocument document;
    const std::string text = R"(<Effect pluginid="test.effect" start="2"><Effect pluginid="test.effect"/></Effect>)";
    ASSERT_TRUE(document.ParseText(text.data(), static_cast<unsigned>(text.size())));
    ScriptReader reader(mPlugins, mResources, mLayers);
    // Starts false and stays false for a clean element; a reader only sets it on damage.
    bool damaged = false;
    Effect* effect = reader.ParseEffect(document.FirstChildElement(), &damaged);
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(effect->GetTimeSegment()->GetStart(), 2.0f);
    // Without an end attribute the effect ends at 0.
    EXPECT_EQ(effect->GetTimeSegment()->GetEnd(), 0.0f);
    EXPECT_EQ(effect->GetEffectCount(), 1u);
    // With null arguments ParseController reports success, so there is nothing for it to read.
    EXPECT_TRUE(reader.ParseController(nullptr, nullptr));
    // Deleting the parent must also free the nested effect, or TearDown's live-object count is not
    // zero.
    delete effect;
}

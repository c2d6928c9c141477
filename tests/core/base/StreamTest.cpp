#include "core/base/MemStream.h"
#include "core/base/XmlDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kestrivane::Core;

namespace {

// A MemStream over a copy of text that it owns.
MemStream* StreamOver(const std::string& text)
{
    char* data = new char[text.size() ? text.size() : 1];
    std::memcpy(data, text.data(), text.size());
    auto* stream = new MemStream;
    stream->Create(data, static_cast<unsigned>(text.size()), MemStreamOptions_OwnsBuffer);
    return stream;
}

} // namespace

TEST(MemStream, SetPositionClampsAndWraps)
{
    char data[10] = {};
    MemStream stream;
    stream.Create(data, sizeof data, MemStreamOptions_None);
    struct Case {
        unsigned from;
        unsigned offset;
        StreamOrigin origin;
        unsigned expected;
    } cases[] = {
        {0, 20, StreamOrigin_Begin, 10},
        {4, static_cast<unsigned>(-2), StreamOrigin_Current, 2},
        {2, static_cast<unsigned>(-3), StreamOrigin_Current, 10}, // below 0 wraps, then clamps
        {0, static_cast<unsigned>(-3), StreamOrigin_End, 7},
        {0, 5, StreamOrigin_End, 10},
        {0, 0, StreamOrigin_End, 10},
        {3, 7, static_cast<StreamOrigin>(9), 3},
    };
    for (const Case& c : cases) {
        stream.SetPosition(c.from, StreamOrigin_Begin);
        EXPECT_EQ(stream.SetPosition(c.offset, c.origin), c.expected) << c.from << " " << c.offset;
    }
}

TEST(MemStream, ReadAndWriteStopAtTheEnd)
{
    char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemStream stream;
    stream.Create(data, sizeof data, MemStreamOptions_None);
    char buffer[8] = {};
    stream.SetPosition(6, StreamOrigin_Begin);
    EXPECT_EQ(stream.Read(buffer, 8), 4u);
    EXPECT_EQ(buffer[3], 9);
    EXPECT_EQ(stream.Read(buffer, 8), 0u);
    EXPECT_TRUE(stream.Eof());

    char source[8] = {42, 42, 42, 42, 42, 42, 42, 42};
    stream.SetPosition(6, StreamOrigin_Begin);
    EXPECT_EQ(stream.Write(source, 8), 4u);
    EXPECT_EQ(stream.GetSize(), 10u);
    EXPECT_EQ(data[9], 42);
    EXPECT_EQ(stream.Read(nullptr, 4), 0u);
    EXPECT_EQ(stream.Write(source, 0), 0u);

    MemStream closed;
    EXPECT_EQ(closed.Read(buffer, 4), 0u);
    EXPECT_EQ(closed.GetDataPtr(), nullptr);
}

TEST(Stream, LittleEndianValuesAndShortReads)
{
    std::unique_ptr<MemStream> stream(StreamOver(std::string("\x78\x56\x34\x12\xCD\xAB\xEF\x01\x02", 9)));
    EXPECT_EQ(stream->ReadDword(), 0x12345678u);
    EXPECT_EQ(stream->ReadWord(), 0xABCD);
    EXPECT_EQ(stream->ReadByte(), 0xEF);
    // Two bytes left: the missing bytes of a short read are 0.
    EXPECT_EQ(stream->ReadDword(), 0x0201u);
    EXPECT_EQ(stream->ReadDword(), 0u);
    EXPECT_EQ(stream->ReadWord(), 0);
    EXPECT_EQ(stream->ReadByte(), 0);
    String line("keep");
    stream->ReadString(line);
    EXPECT_TRUE(line.IsNull());
}

TEST(Stream, WritersRoundTrip)
{
    char data[16] = {};
    MemStream stream;
    stream.Create(data, sizeof data, MemStreamOptions_None);
    stream.WriteDword(0xDEADBEEF);
    stream.WriteWord(0x1234);
    stream.WriteByte(0x56);
    stream.WriteString("abc", true);
    EXPECT_EQ(stream.GetPosition(), 11u);
    stream.WriteString("xy", false);
    EXPECT_EQ(stream.GetPosition(), 13u);
    stream.SetPosition(0, StreamOrigin_Begin);
    EXPECT_EQ(stream.ReadDword(), 0xDEADBEEFu);
    EXPECT_EQ(stream.ReadWord(), 0x1234);
    EXPECT_EQ(stream.ReadByte(), 0x56);
    String text;
    stream.ReadString(text);
    EXPECT_EQ(text, "abc");
}

TEST(Stream, ReadStringLineEnds)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\rb\nc", {"a", "b", "c"}},
        {"\r\n\r", {"", ""}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {std::string("x\0y", 3), {"x", "y"}},
        {"last", {"last"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MemStream> stream(StreamOver(c.bytes));
        std::vector<std::string> got;
        while (!stream->Eof()) {
            String line;
            stream->ReadString(line);
            got.emplace_back(line.c_str());
        }
        EXPECT_EQ(got, c.lines);
    }
}

TEST(XmlDocument, ParsesAWholeStream)
{
    std::unique_ptr<MemStream> stream(StreamOver("<KestrivaneDoc><Settings title=\"x\"/></KestrivaneDoc>"));
    XmlDocument document;
    ASSERT_TRUE(document.Parse(stream.get()));
    // The document stays usable after the read buffer is gone.
    const XmlElement* root = document.FirstChildElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Value(), "KestrivaneDoc");
    EXPECT_STREQ(root->FirstChildElement()->Attribute("title"), "x");
}

TEST(XmlDocument, RejectsBrokenText)
{
    XmlDocument document;
    EXPECT_FALSE(document.Parse(static_cast<Stream*>(nullptr)));
    std::unique_ptr<MemStream> broken(StreamOver("<a><b></a>"));
    EXPECT_FALSE(document.Parse(broken.get()));
    // Text without a terminating NUL is parsed within its length only.
    const char text[] = {'<', 'a', '/', '>', '<', 'b'};
    EXPECT_TRUE(document.ParseText(text, 4));
}

TEST(XmlDocument, RefusesEndlessNesting)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<e>";
    XmlDocument document;
    EXPECT_FALSE(document.ParseText(deep.data(), static_cast<unsigned>(deep.size())));

    std::string fine;
    for (int i = 0; i < XmlDocument::MaxDepth; ++i)
        fine += "<e a=\"x>y\"><!-- <a><b> --><![CDATA[<c><d>]]><f/>";
    for (int i = 0; i < XmlDocument::MaxDepth; ++i)
        fine += "</e>";
    EXPECT_EQ(XmlDocument::NestingDepth(fine.c_str(), 100000), XmlDocument::MaxDepth);
    EXPECT_TRUE(document.ParseText(fine.data(), static_cast<unsigned>(fine.size())));
}

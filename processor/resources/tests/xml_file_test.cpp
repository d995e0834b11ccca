/*
 * Sends XML documents and binary texts through files and compares what comes back. Sample() is
 * written and read again under three flag values, a handmade byte string checks that a false
 * length is refused, and a memory file goes into an element's text and out again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "processor/resources/xml_file.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Processor;

namespace {

// Holds accented letters, a character that takes two UTF-16 units and a line break, which a
// careless writer or reader would damage. Each call builds an equal document, so a fresh one can
// serve as the expected value.
XmlDocument Sample() {
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>("script"));
    root->SetAttribute("name", u"r\u00e9sum\u00e9 \U0001F600");
    root->texts[0] = u"text";
    root->AppendChild(std::make_unique<XmlElement>("step"))->texts[0] = u"a\nb";
    return doc;
}

TEST(XmlFile, WrittenAndReadThroughLocalFiles) {
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    for (uint32_t flags : {3u, 0u, uint32_t(XmlFlags::Binary)}) {
        SCOPED_TRACE(flags);
        std::unique_ptr<rio_file> out(dir.CreateFile(u"doc.xml", false, nullptr));
        ASSERT_TRUE(out);
        ASSERT_TRUE(XmlToText(Sample(), out.get(), flags));
        // The writer is deleted before the same name is opened for reading.
        out.reset();

        std::unique_ptr<ri_file> in(dir.OpenFile(u"doc.xml", false));
        ASSERT_TRUE(in);
        XmlDocument back;
        int32_t line, column;
        std::string problem;
        // No flags are passed here: the reader has to tell the binary form from text by the bytes
        // alone.
        ASSERT_TRUE(ParseXmlStream(back, in.get(), line, column, &problem)) << problem;
        EXPECT_EQ(back.Root()->GetAttribute("name"), Sample().Root()->GetAttribute("name"));
        EXPECT_EQ(back.Root()->children.size(), 1u);
    }
}

TEST(XmlFile, SizedFileRefusesFalseLengthsAtOnce) {
    TestSupport::TempDir tmp;
    // Element "a", no attributes, one text claiming 2^31 bytes.
    std::string bytes(
        "BXML\x01\x01\x00\x01"
        "a"
        "\x00\x01\x80\x80\x80\x80\x08",
        17);
    tmp.Write("bad.bxml", bytes);
    posix_dir dir(tmp.Path());
    // Opened as ri_file, which picks the overload that knows how many bytes are left.
    std::unique_ptr<ri_file> in(dir.OpenFile(u"bad.bxml", false));
    ASSERT_TRUE(in);
    XmlDocument doc;
    int32_t line, column;
    std::string problem;
    EXPECT_FALSE(ParseXmlStream(doc, in.get(), line, column, &problem));
    // The wording shows that the length check refused the file, not a later read that ran short.
    EXPECT_NE(problem.find("past the end"), std::string::npos) << problem;
}

TEST(XmlFile, BinaryTextsAsFiles) {
    std::string data;
    // Covers the byte values 0 to 250, zero included. The period of 251 does not divide evenly
    // into power-of-two blocks, so a lost or repeated block would show.
    for (int i = 0; i < 4000; ++i) data.push_back(char(i % 251));
    std::unique_ptr<rio_file> source(create_memory_file());
    o_file::WriteExact(source.get(), data.data(), uint32_t(data.size()));
    source->SeekSet(0);

    XmlElement e("blob");
    SetTextFromStream(e, source.get());
    std::unique_ptr<rio_file> back(TextAsBinary(e));
    ASSERT_TRUE(back);
    // Ten bytes more than expected, so that surplus output would raise count and fail the
    // comparison.
    std::string read(data.size() + 10, '\0');
    uint32_t count = 0;
    back->Read(read.data(), uint32_t(read.size()), count);
    read.resize(count);
    EXPECT_EQ(read, data);

    // The asterisk is not in the base64 alphabet, so decoding fails and no file is made.
    e.texts[0] = u"**";
    EXPECT_EQ(TextAsBinary(e), nullptr);
}

}  // namespace

// The writer's output checked by a real XML parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/platform.h"
#include "processor/utf8.h"
#include "processor/xml_writer.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "xml_test_util.h"

using namespace Processor;
using XmlTest::Write;

namespace {

// Texts made only of characters that XML 1.0 allows (controls other than
// tab, line feed and carriage return have no XML form at all).
const std::u16string kTexts[] = {
    u"plain",
    u"  lead, inner  and trail  ",
    u"tab\tand\nline feed",
    u"two\n\nlines with ]]> inside",
    u"carriage\r\nreturn",
    u"<markup> & \"quotes\" 'apos' >",
    u"\U0001F600 outside the BMP \U00010348, \u00e9 \u4e2d",
};

TEST(XmlWriterIntegration, XmllintAcceptsAndReadsTheSameText) {
    if (!TestSupport::RequireTool("xmllint")) return;
    std::string xmllint = TestSupport::FindTool("xmllint");
    TestSupport::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    int n = 0;
    for (const std::u16string& text : kTexts) {
        XmlDocument doc;
        XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>("root"));
        root->SetAttribute("value", text);
        root->texts[0] = text;
        for (uint32_t flags : {0u, 3u, 4u}) {
            std::string file = dir.Write("doc" + std::to_string(n++) + ".xml", Write(doc, flags));
            SCOPED_TRACE(file);
            Platform::RunResult check = Platform::Run({xmllint, "--noout", file});
            ASSERT_TRUE(check.started);
            EXPECT_EQ(check.status, 0) << check.err;
            if (flags & XmlFlags::Indent) continue;  // indentation adds blanks by design
            // What a real parser reads must be the text itself (the CR LF of
            // a CDATA section is read as the text's own line feed).
            for (const char* path : {"string(/root)", "string(/root/@value)"}) {
                Platform::RunResult r = Platform::Run({xmllint, "--xpath", path, file});
                ASSERT_EQ(r.status, 0) << r.err;
                std::string got = r.out;
                if (!got.empty() && got.back() == '\n') got.pop_back();
                EXPECT_EQ(got, Utf16ToUtf8(text)) << path;
            }
        }
    }
}

TEST(XmlWriterIntegration, XmllintAcceptsNestedIndentedDocuments) {
    if (!TestSupport::RequireTool("xmllint")) return;
    std::string xmllint = TestSupport::FindTool("xmllint");
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>("resource"));
    for (int i = 0; i < 3; ++i) {
        XmlElement* s = root->AppendChild(std::make_unique<XmlElement>("string"));
        s->SetAttributeUnsigned("id", uint32_t(i));
        s->texts[0] = kTexts[i];
        s->AppendChild(std::make_unique<XmlElement>("uxml:empty"));
        root->texts.back() = u" between ";
    }
    TestSupport::TempDir dir;
    for (uint32_t flags : {0u, 1u, 3u}) {
        std::string file = dir.Write("nested" + std::to_string(flags) + ".xml", Write(doc, flags));
        Platform::RunResult check = Platform::Run({xmllint, "--noout", file});
        EXPECT_EQ(check.status, 0) << flags << ": " << check.err;
    }
}

}  // namespace

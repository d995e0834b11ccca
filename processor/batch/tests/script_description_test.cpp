// Description scripts: the version text, values read from elements and
// attributes, the written form and its reading back; the process_guid key.
#include <gtest/gtest.h>

#include <string>

#include "processor/batch/batch_services.h"
#include "processor/batch/script_description.h"
#include "processor/tests/script_test_util.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"

using namespace Processor;
using ScriptTest::ParseText;
using ScriptTest::U8;

namespace {

// Runs a description through its script in both directions and checks the fields or the tree that
// result. The helper here parses XML text, wraps the script in a reader and returns the parse
// result, while the values land in the caller's description. The writing test builds trees from
// one description and reads the first of them into a second, empty one. The last test changes the
// identity of the whole process, so it saves the old value and puts it back.
int Read(Description& d, const std::string& xml) {
    auto doc = ParseText(xml);
    DescriptionScript script(d);
    XMLScript reader(&script);
    return reader.Parse(*doc->Root());
}

TEST(DescriptionScript, VersionTexts) {
    struct Case {
        const char* text;
        int result;
        uint32_t major, minor;
    } cases[] = {
        {"3.1", ParseResult::Done, 3, 1},
        {"3.1.4", ParseResult::Done, 3, 1},
        {"10.25", ParseResult::Done, 10, 25},
        {"3", ParseResult::Reported, 7, 7},  // the previous version stays
        {"-1.2", ParseResult::Reported, 7, 7},
        {"99999999999.1", ParseResult::Reported, 7, 7},
    };
    // A version needs two parts: "3" is refused, while "3.1.4" is accepted as 3 and 1 with its
    // third part dropped. A negative number and one too large for 32 bits are refused too.
    for (const Case& c : cases) {
        ScriptTest::TraceCapture trace;
        Description d;
        // No accepted text gives 7.7, so finding it afterwards shows that a refused text changed
        // neither half.
        d.SetVersion(7, 7);
        EXPECT_EQ(Read(d, std::string("<task><version>") + c.text + "</version></task>"), c.result)
            << c.text;
        EXPECT_EQ(d.Major(), c.major) << c.text;
        EXPECT_EQ(d.Minor(), c.minor) << c.text;
        if (c.result == ParseResult::Reported) {
            // The first trace comes from the failing element itself; reports from the enclosing
            // levels follow it.
            EXPECT_EQ(trace.Take().front(),
                      std::string("1/100/0 Failed to parse text: version \"") + c.text + "\"");
        }
    }
    // As an attribute of any element.
    Description d;
    EXPECT_EQ(Read(d, "<task version='2.5'/>"), ParseResult::Done);
    EXPECT_EQ(d.Major(), 2u);
    EXPECT_EQ(d.Minor(), 5u);
}

TEST(DescriptionScript, ValuesFromElementsAndAttributes) {
    Description d;
    ASSERT_EQ(Read(d,
                   "<task uuid='from-attribute'><display x='y'>Nightly</display>"
                   "<description></description><other>ignored</other></task>"),
              ParseResult::Done);
    String s;
    EXPECT_TRUE(d.GetDisplay(s));
    EXPECT_EQ(U8(s), "Nightly");
    // The empty element in the input leaves the description unset, so the getter answers false.
    EXPECT_FALSE(d.GetDescription(s));
    EXPECT_TRUE(d.GetUuid(s));
    EXPECT_EQ(U8(s), "from-attribute");
    // The element's text wins over its own uuid attribute.
    Description e;
    // The pair walk gives attributes before texts, so the text arrives last and replaces "attr".
    ASSERT_EQ(Read(e, "<task><uuid uuid='attr'>text</uuid></task>"), ParseResult::Done);
    EXPECT_TRUE(e.GetUuid(s));
    EXPECT_EQ(U8(s), "text");
}

TEST(DescriptionScript, WritesAndReadsBack) {
    Description d;
    d.SetVersion(4, 2);
    d.SetDisplay(String(u"Weekly backup"));
    DescriptionScript script(d);
    XMLScript writer(&script);
    XmlElement first("task"), second("task");
    ASSERT_TRUE(writer.Write(first));
    // The second tree shows that the identifier made for the first is stored in the description,
    // not made anew.
    ASSERT_TRUE(writer.Write(second));
    ASSERT_EQ(first.children.size(), 3u);  // no empty description
    EXPECT_EQ(first.children[0]->name, "version");
    EXPECT_EQ(first.children[0]->texts[0], u"4.2");
    EXPECT_EQ(first.children[1]->name, "uuid");
    EXPECT_EQ(first.children[1]->texts[0].size(), 36u);  // a new identifier, kept
    EXPECT_EQ(first.children[1]->texts[0], second.children[1]->texts[0]);
    EXPECT_EQ(first.children[2]->name, "display");

    Description back;
    DescriptionScript reader_script(back);
    XMLScript reader(&reader_script);
    ASSERT_EQ(reader.Parse(first), ParseResult::Done);
    String a, b;
    EXPECT_EQ(back.Major(), 4u);
    EXPECT_EQ(back.Minor(), 2u);
    back.GetUuid(a);
    d.GetUuid(b);
    EXPECT_EQ(U8(a), U8(b));
    EXPECT_FALSE(back.GetDescription(a));
    EXPECT_TRUE(back.GetDisplay(a));
    EXPECT_EQ(U8(a), "Weekly backup");
}

TEST(PairProcessGUID, SetsTheProcessIdentityAsGiven) {
    String before = GetProcessGuid();
    EXPECT_EQ(before.length(), 36);
    EXPECT_EQ(U8(GetProcessGuid()), U8(before));
    PairProcessGUID handler;
    XmlElement other("x");
    // The key is matched with its case, so the upper-case form is left alone.
    EXPECT_EQ(handler.ProcessPair(other, "PROCESS_GUID", String(u"no")), PairResult::NotMine);
    EXPECT_EQ(U8(GetProcessGuid()), U8(before));
    // The value is taken as it stands: "abc" does not have the 36 characters of a generated
    // identity, yet it is used.
    EXPECT_EQ(handler.ProcessPair(other, "process_guid", String(u"abc")), PairResult::Used);
    EXPECT_EQ(U8(GetProcessGuid()), "abc");
    SetProcessGuid(before);
}

}  // namespace

// The activation's script: boolean keys as the table reads them, texts
// through the converter and back, the keep marker untouched, the written
// form well-formed XML (xmllint) that reads back the same; and no value in
// any trace.
#include <gtest/gtest.h>

#include <string>

#include "processor/batch/script.h"
#include "processor/tests/script_test_util.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "recovery/wakemend/activation_script.h"
#include "recovery/wakemend/zone_settings.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Recovery;
using Processor::String;
using ScriptTest::ParseText;
using ScriptTest::U8;

int Read(ActivationRequest& r, const std::string& xml) {
    auto doc = ParseText(xml);
    ActivationScript script(r);
    Processor::XMLScript reader(&script);
    return reader.Parse(*doc->Root());
}

TEST(ActivationScript, BooleanValues) {
    struct Case {
        const char* value;
        bool set;
    } cases[] = {{"0", false}, {"yes", false}, {"ON", true},   {"True", true},
                 {"1", true},  {"", false},    {"onn", false}, {"tru", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ActivationRequest r;
        r.SetFlags(ActivationFlag::ForceCopy | ActivationFlag::WriteBoot);
        ASSERT_EQ(Read(r, std::string("<activate force_copy=\"") + c.value + "\"/>"),
                  Processor::ParseResult::Done);
        EXPECT_EQ((r.Flags() & ActivationFlag::ForceCopy) != 0, c.set);
        EXPECT_TRUE(r.Flags() & ActivationFlag::WriteBoot) << "other flags stay";
    }
    struct KeyCase {
        const char* key;
        uint32_t flag;
    } keys[] = {{"write_boot", ActivationFlag::WriteBoot},
                {"oem", ActivationFlag::Oem},
                {"keep_mbr", ActivationFlag::KeepMbr},
                {"qlz_change_password", ActivationFlag::ChangePassword}};
    for (const KeyCase& k : keys) {
        ActivationRequest r;
        ASSERT_EQ(Read(r, std::string("<activate ") + k.key + "=\"true\"/>"),
                  Processor::ParseResult::Done);
        EXPECT_EQ(r.Flags(), k.flag) << k.key;
    }
}

TEST(ActivationScript, TextsThroughTheConverterAndTheKeepMarker) {
    ActivationRequest r;
    r.SetPassword(String(u"s\u00e9cret"));
    EXPECT_NE(U8(r.PasswordHeld()), U8(String(u"s\u00e9cret"))) << "held in the converter's form";
    EXPECT_EQ(U8(r.Password()), U8(String(u"s\u00e9cret")));
    r.SetPassword(String(kKeepZonePassword));
    EXPECT_EQ(U8(r.PasswordHeld()), U8(String(kKeepZonePassword)));
    EXPECT_EQ(U8(r.Password()), U8(String(kKeepZonePassword)));
    r.SetQuestion(String(u""));
    EXPECT_EQ(U8(r.Question()), "");
    r.SetAnswer(String(u"42"));
    EXPECT_EQ(U8(r.Answer()), "42");
}

// Texts with the characters mark-up must escape.
void FillAwkward(ActivationRequest& r) {
    r.SetFlags(ActivationFlag::ForceCopy | ActivationFlag::KeepMbr | ActivationFlag::Oem);
    r.SetSource(String(u"disc <1> & \"2\""));
    r.SetPassword(String(u"p&w<d>"));
    r.SetQuestion(String(u"Who?"));
    r.SetAnswer(String(u"\u00e9l\u00e8ve"));
}

std::string WrittenText(ActivationRequest& r) {
    auto doc = std::make_unique<Processor::XmlDocument>();
    doc->SetRoot(std::make_unique<Processor::XmlElement>("activate"));
    ActivationScript script(r);
    Processor::XMLScript writer(&script);
    EXPECT_TRUE(writer.Write(*doc->Root()));
    Processor::StringByteSink sink;
    EXPECT_TRUE(Processor::XmlToText(*doc, sink, 3));
    return sink.Bytes();
}

TEST(ActivationScript, WrittenXmlPassesXmllintIntegration) {
    REQUIRE_TOOL("xmllint");
    ActivationRequest r;
    FillAwkward(r);
    const std::string text = WrittenText(r);
    TestSupport::TempDir tmp;
    auto lint = TestSupport::RunTool({"xmllint", "--noout", tmp.Write("a.xml", text)});
    EXPECT_EQ(lint.status, 0) << lint.err << text;
    EXPECT_NE(text.find("force_copy"), std::string::npos) << text;
}

TEST(ActivationScript, WriterOutputReadsBack) {
    ActivationRequest r;
    r.SetFlags(ActivationFlag::WriteBoot);
    Processor::XmlElement only("activate");
    {
        ActivationScript script(r);
        Processor::XMLScript writer(&script);
        ASSERT_TRUE(writer.Write(only));
    }
    // Only write_boot among the booleans; the three texts even when empty.
    EXPECT_EQ(only.attributes.count("write_boot"), 1u);
    EXPECT_EQ(only.attributes.count("force_copy"), 0u);
    EXPECT_EQ(only.attributes.count("qlz_password"), 1u);
    EXPECT_EQ(only.attributes.count("qlz_question"), 1u);
    EXPECT_EQ(only.attributes.count("qlz_answer"), 1u);

    FillAwkward(r);
    const std::string text = WrittenText(r);
    ActivationRequest back;
    ASSERT_EQ(Read(back, text), Processor::ParseResult::Done);
    EXPECT_EQ(back.Flags(), r.Flags());
    EXPECT_EQ(U8(back.Source()), U8(r.Source()));
    EXPECT_EQ(U8(back.Password()), U8(r.Password()));
    EXPECT_EQ(U8(back.Question()), U8(r.Question()));
    EXPECT_EQ(U8(back.Answer()), U8(r.Answer()));
}

TEST(ActivationScript, UnknownKeysPassAndNoValueIsTraced) {
    ScriptTest::TraceCapture trace;
    ActivationRequest r;
    auto doc = ParseText("<activate qlz_password=\"hunter2\" qlz_answer=\"tiger\" other=\"x\"/>");
    ActivationScript script(r);
    EXPECT_EQ(script.ProcessPair(*doc->Root(), "other", String(u"x")),
              Processor::PairResult::NotMine);
    Processor::XMLScript reader(&script);
    reader.Parse(*doc->Root());
    EXPECT_EQ(U8(r.Password()), "hunter2");
    for (const std::string& e : trace.Take()) {
        EXPECT_EQ(e.find("hunter2"), std::string::npos) << e;
        EXPECT_EQ(e.find("tiger"), std::string::npos) << e;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_dir.h"
#include "processor/platform.h"
#include "processor/resources/file_trace.h"
#include "processor/resources/trace_variables.h"
#include "processor/resources/xml_file.h"
#include "processor/tests/trace_test_support.h"
#include "processor/trace_message.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Processor;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The time attribute changes from run to run; the rest is compared.
std::string WithoutTime(std::string line) {
    size_t at = line.find(" time=\"");
    if (at == std::string::npos) return line;
    size_t end = line.find('"', at + 7);
    return line.erase(at, end + 1 - at);
}

class FileTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceTest::InstallCatalogue();
        ASSERT_FALSE(tmp.Path().empty());
        dir = std::make_unique<posix_dir>(tmp.Path());
        unsetenv("ENV_TRACE_TASK_GUID");
        setenv("ENV_TRACE_PROCESS_GUID", "PROC-1", 1);
        unsetenv("ENV_TRACE_PRODUCT_NAME");
    }
    void TearDown() override { unsetenv("ENV_TRACE_PROCESS_GUID"); }

    std::unique_ptr<FileTrace> Open(const char16_t* name, bool append) {
        return std::unique_ptr<FileTrace>(FileTrace::create(dir.get(), String(name), append));
    }
    void ExpectWellFormed(const std::string& path) {
        std::string xmllint = TestSupport::FindTool("xmllint");
        if (xmllint.empty()) return;  // the integration test below says so
        Platform::RunResult r = Platform::Run({xmllint, "--noout", path});
        EXPECT_EQ(r.status, 0) << r.err;
    }

    TestSupport::TempDir tmp;
    std::unique_ptr<posix_dir> dir;
};

TEST(TraceEscape, HostileTexts) {
    struct Case {
        const char16_t* in;
        const char* out;
    };
    const Case cases[] = {
        {u" a  b ", "&#32;a &#32;b&#32;"},
        {u"\"<&>\n", "&quot;&lt;&amp;>&#10;"},
        {u"'x'", "'x'"},
        {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},  // one 4-byte sequence, not two halves
        {u"\t\r", "&#9;&#13;"},
        {u"\x01z\x1f", "\xE2\x90\x81z\xE2\x90\x9F"},  // no XML 1.0 form: visible pictures
        {u"a\xD800", "a\xEF\xBF\xBD"},                // a lone surrogate
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xFFFE", "\xEF\xBF\xBD"},
        {u"   ", "&#32; &#32;"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TraceEscaped(String(c.in)), c.out) << String(c.in).ToUtf8();
    }
}

TEST_F(FileTraceTest, TextEventsAndHeader) {
    {
        auto sink = Open(u"a.log", false);
        ASSERT_TRUE(sink);
        sink->attach();
        sink->attach();  // harmless
        Trace::dispatch(Trace::Level::Debug, 1, 1, u"dropped");
        Trace::dispatch(Trace::Level::Information, 5, 6, u"first");
        Trace::dispatch(Trace::Level::Warning, 5, 7, u"second");
        sink->detach();
        Trace::dispatch(Trace::Level::Information, 5, 8, u"after detach");
        sink->detach();
    }
    std::string text = ReadAll(tmp.File("a.log"));
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    auto lines = Lines(text.substr(3));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    EXPECT_EQ(lines[1], "<log uuid=\"PROC-1\" product=\"Tessar\" version=\"1.0\" build=\"0\" >");
    EXPECT_EQ(WithoutTime(lines[2]),
              "\t<event id=\"1\" level=\"2\" module=\"5\" code=\"6\" message=\"first\"/>");
    EXPECT_EQ(WithoutTime(lines[3]),
              "\t<event id=\"2\" level=\"3\" module=\"5\" code=\"7\" message=\"second\"/>");
    EXPECT_EQ(lines[4], "</log>");
    ExpectWellFormed(tmp.File("a.log"));
}

TEST_F(FileTraceTest, HeaderTextsFromTheEnvironmentAreEscaped) {
    setenv("ENV_TRACE_PROCESS_GUID", "\"><evil x=\"", 1);
    setenv("ENV_TRACE_TASK_GUID", "task&1", 1);
    setenv("ENV_TRACE_PRODUCT_NAME", std::string(1000, 'p').c_str(), 1);
    { ASSERT_TRUE(Open(u"h.log", false)); }
    unsetenv("ENV_TRACE_TASK_GUID");
    unsetenv("ENV_TRACE_PRODUCT_NAME");
    auto lines = Lines(ReadAll(tmp.File("h.log")).substr(3));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "<log uuid=\"&quot;>&lt;evil x=&quot;\" product=\"" +
                            std::string(256, 'p') +
                            "\" version=\"1.0\" build=\"0\" task=\"task&amp;1\" >");
    ExpectWellFormed(tmp.File("h.log"));
}

TEST_F(FileTraceTest, FieldsAndErrors) {
    {
        auto sink = Open(u"f.log", false);
        ASSERT_TRUE(sink);
        sink->attach();
        TraceField f[2];
        f[0].name = "size";
        f[0].value = TraceValue(uint32_t(5));
        f[1].name = "who";
        f[1].value = TraceValue(u"a<b \U0001F600");
        Trace::dispatchFields(2, 1, 2, u"with fields", f, 2);

        // Two attached values and a cause: the cause nests inside.
        Common::ErrorArgument a1, a2;
        a1.name = "path";
        a1.kind = 'W';
        a1.wide = u"/x";
        a2.name = "code";
        a2.kind = 'N';
        a2.integer = 13;
        Common::Error e =
            Common::Error::Adopt(Common::NewParsedRecord(1, 0x40007, u"open failed", {a1, a2}));
        e.Chain(Common::Error(2, 0x40001));
        Trace::dispatchError(4, e);
        // Without attached values: self-closed, cause after it, one tab deeper.
        Common::Error plain(3, 0x40003, "plain");
        plain.Chain(Common::Error(4, 0x40002));
        Trace::dispatchError(4, plain);
    }
    auto lines = Lines(ReadAll(tmp.File("f.log")).substr(3));
    std::vector<std::string> expected = {
        "\t<event id=\"1\" level=\"2\" module=\"1\" code=\"2\" message=\"with fields\" >",
        "\t\t<field name=\"size\" type=\"TULong\">",
        "\t\t\t5",
        "\t\t</field>",
        "\t\t<field name=\"who\" type=\"TString\">",
        "\t\t\ta&lt;b \xF0\x9F\x98\x80",
        "\t\t</field>",
        "\t</event>",
        "\t<event id=\"2\" level=\"4\" module=\"4\" code=\"7\" message=\"open failed\" >",
        "\t\t<field name=\"path\" type=\"TString\">",
        "\t\t\t/x",
        "\t\t</field>",
        "\t\t<field name=\"code\" type=\"TULong64\">",
        "\t\t\t13",
        "\t\t</field>",
        "\t\t<event id=\"3\" level=\"4\" module=\"4\" code=\"1\" message=\"Error reading the "
        "file.\"/>",
        "\t</event>",
        "\t<event id=\"4\" level=\"4\" module=\"4\" code=\"3\" message=\"plain\"/>",
        "\t\t<event id=\"5\" level=\"4\" module=\"4\" code=\"2\" message=\"End of file was "
        "encountered.\"/>",
        "</log>",
    };
    ASSERT_EQ(lines.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(WithoutTime(lines[i + 2]), expected[i]) << i;
    ExpectWellFormed(tmp.File("f.log"));
}

TEST_F(FileTraceTest, AppendContinuesTheIds) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        bool fresh;
        uint32_t next_id;
    };
    const Case cases[] = {
        {"missing.log", nullptr, true, 1},
        {"garbage.log", "not xml at all", true, 1},
        {"empty.log", "<log uuid=\"x\" >\r\n", true, 1},
        {"noid.log", "<log>\r\n\t<event level=\"2\"/>\r\n", true, 1},
        {"seven.log", "<log>\r\n\t<event id=\"6\"/>\r\n\t<event id=\"7\"/>\r\n", false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) tmp.Write(c.name, c.before);
        {
            std::u16string name(c.name, c.name + strlen(c.name));
            auto sink = Open(name.c_str(), true);
            ASSERT_TRUE(sink);
            sink->writeText(2, 1, 1, u"next");
        }
        std::string text = ReadAll(tmp.File(c.name));
        EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml", 0) == 0, c.fresh);
        EXPECT_NE(text.find("<event id=\"" + std::to_string(c.next_id) + "\""), std::string::npos);
        if (!c.fresh) {
            EXPECT_EQ(text.rfind(c.before, 0), 0u);
        }
        ExpectWellFormed(tmp.File(c.name));
    }
}

TEST_F(FileTraceTest, LeftOpenForALaterWriter) {
    {
        auto sink = Open(u"c.log", false);
        ASSERT_TRUE(sink);
        sink->writeText(2, 1, 1, u"one");
        sink->setCloseLog(false);
    }
    EXPECT_EQ(ReadAll(tmp.File("c.log")).find("</log>"), std::string::npos);
    {
        auto sink = Open(u"c.log", true);
        ASSERT_TRUE(sink);
        sink->writeText(2, 1, 1, u"two");
    }
    std::string text = ReadAll(tmp.File("c.log"));
    EXPECT_NE(text.find("id=\"2\""), std::string::npos);
    ExpectWellFormed(tmp.File("c.log"));
    // The log reads back with the system's own reader.
    posix_dir d(tmp.Path());
    std::unique_ptr<ri_file> f(d.OpenFile(u"c.log", false));
    XmlDocument doc;
    int32_t line = 0, column = 0;
    ASSERT_TRUE(ParseXmlStream(doc, f.get(), line, column));
    ASSERT_EQ(doc.Root()->children.size(), 2u);
}

TEST_F(FileTraceTest, UnopenableFileGivesNoSink) {
    EXPECT_FALSE(Open(u"no/such/folder/x.log", false));
    EXPECT_FALSE(FileTrace::create(nullptr, String(u"x.log"), false));
}

TEST_F(FileTraceTest, BindingsAreLimited) {
    std::vector<std::unique_ptr<FileTrace>> sinks;
    for (int i = 0; i < 33; ++i) {
        std::u16string name =
            u"s" + std::u16string(1, char16_t(u'a' + i % 26)) + (i >= 26 ? u"2" : u"");
        sinks.push_back(Open(name.c_str(), false));
        ASSERT_TRUE(sinks.back());
        sinks.back()->attach();
    }
    Trace::dispatch(Trace::Level::Information, 1, 1, u"to all");
    sinks.clear();
    int with_event = 0;
    for (int i = 0; i < 33; ++i) {
        std::string name = "s" + std::string(1, char('a' + i % 26)) + (i >= 26 ? "2" : "");
        if (ReadAll(tmp.File(name)).find("to all") != std::string::npos) ++with_event;
        ExpectWellFormed(tmp.File(name));
    }
    EXPECT_EQ(with_event, 32);
    // Freed bindings are taken again.
    auto again = Open(u"again.log", false);
    again->attach();
    Trace::dispatch(Trace::Level::Information, 1, 1, u"again");
    again.reset();
    EXPECT_NE(ReadAll(tmp.File("again.log")).find("again"), std::string::npos);
}

TEST_F(FileTraceTest, LogsFolderOfTheHomeStorageFolder) {
    const char* saved = getenv("HOME");
    std::string keep = saved ? saved : "";
    setenv("HOME", tmp.Path().c_str(), 1);
    unsetenv("ENV_TRACE_STORAGE_DIR");
    std::unique_ptr<FileTrace> sink(FileTrace::createInLogs(String(u"in-logs.log"), false));
    if (saved) {
        setenv("HOME", keep.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    ASSERT_TRUE(sink);
    sink->writeText(2, 1, 1, u"kept");
    sink.reset();
    // No settings file here: the storage name is empty and the chain is
    // maker / (none) / Logs.
    std::string found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.Path()))
        if (e.path().filename() == "in-logs.log") found = e.path().string();
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found.find("/Qorvane/"), std::string::npos);
    EXPECT_NE(found.find("/Logs/in-logs.log"), std::string::npos);
    EXPECT_NE(ReadAll(found).find("kept"), std::string::npos);
}

TEST_F(FileTraceTest, EventsOfManyThreadsStayWhole) {
    {
        auto sink = Open(u"threads.log", false);
        ASSERT_TRUE(sink);
        sink->attach();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                TraceField f[1];
                f[0].name = "thread";
                f[0].value = TraceValue(int32_t(t));
                for (int i = 0; i < 200; ++i) {
                    if (i % 2)
                        Trace::dispatch(Trace::Level::Information, 1, uint32_t(t), u"text event");
                    else
                        Trace::dispatchFields(2, 1, uint32_t(t), u"field event", f, 1);
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    ExpectWellFormed(tmp.File("threads.log"));
    posix_dir d(tmp.Path());
    std::unique_ptr<ri_file> f(d.OpenFile(u"threads.log", false));
    XmlDocument doc;
    int32_t line = 0, column = 0;
    ASSERT_TRUE(ParseXmlStream(doc, f.get(), line, column));
    ASSERT_EQ(doc.Root()->children.size(), 800u);
    for (size_t i = 0; i < 800; ++i) {
        const XmlElement& e = *doc.Root()->children[i];
        EXPECT_EQ(e.GetAttributeUnsigned("id", 0), i + 1);
        bool with_field = e.GetAttributeNarrow("message") == "field event";
        ASSERT_EQ(e.children.size(), with_field ? 1u : 0u) << i;
        if (with_field) {
            EXPECT_EQ(e.children[0]->GetAttributeNarrow("name"), "thread");
        }
    }
}

TEST_F(FileTraceTest, LogFileNames) {
    String a = MakeLogFileName(String(kLogFileSuffix));
    String b = MakeLogFileName(String(kLogFileSuffix));
    EXPECT_EQ(a.length(), 36 + 8);
    EXPECT_TRUE(a.endsWith(String(u".vrx.log")));
    EXPECT_NE(a, b);
}

TEST(FileTraceIntegration, XmllintReadsEveryLog) {
    if (!TestSupport::RequireTool("xmllint")) return;
    std::string xmllint = TestSupport::FindTool("xmllint");
    TraceTest::InstallCatalogue();
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    const char16_t* hostile[] = {u" lead",
                                 u"trail ",
                                 u"a  b",
                                 u"\"q\" & <t> 'a'",
                                 u"\x01\x02\x1b\x7f",
                                 u"\U0001F600\U00010348 \u4e2d",
                                 u"\xD800 lone",
                                 u"\r\n\t"};
    {
        std::unique_ptr<FileTrace> sink(FileTrace::create(&dir, String(u"h.log"), false));
        ASSERT_TRUE(sink);
        for (const char16_t* t : hostile) {
            sink->writeText(2, 1, 1, t);
            TraceField f[1];
            f[0].name = "t";
            f[0].value = TraceValue(t);
            sink->writeEvent(2, 1, 1, t, f, 1);
            sink->writeError(4, Common::Error::Make(1, 0x40001, icu::UnicodeString(t)));
        }
    }
    Platform::RunResult r = Platform::Run({xmllint, "--noout", tmp.File("h.log")});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

// The user commands of a backup: their parameters cut into words, run
// without a shell (the probe prints the argument vector it received), their
// outcome traced, and their key/value script read and written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processor/batch/script.h"
#include "processor/progress.h"
#include "processor/tests/script_test_util.h"
#include "processor/xml.h"
#include "products/imager/bootable_agent/agent_arguments.h"
#include "products/imager/bootable_agent/tests/remora_catalogue.h"
#include "products/imager/bootable_agent/user_command_operation.h"
#include "testkit/temp_dir.h"

namespace {

using namespace Tessarin;
using Processor::AutoRef;
using Processor::String;
using ScriptTest::TraceCapture;

const std::string kProbe = SPAWN_PROBE;

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    splitArguments(text, words);
    return words;
}

class Percentages : public virtual Processor::Progress {
    PROCESSOR_IMPLEMENTS(Progress)
public:
    bool SetProgress(const Processor::SimpleProgress& p) override {
        if (p.flags & Processor::SimpleProgress::kPercentage) values.push_back(p.percentage);
        return true;
    }
    std::vector<uint32_t> values;
};

AutoRef<UserCommandOperation> Command(const std::string& command, const std::string& parameters,
                                      int32_t mode = UserCommandMode::kBackup) {
    AutoRef<UserCommandOperation> op = CreateUserCommandOperation();
    op->SetCommand(String::FromUtf8(command));
    op->SetParameters(String::FromUtf8(parameters));
    op->SetEnabled(true);
    op->SetMode(mode);
    return op;
}

bool Has(const std::vector<std::string>& events, const std::string& prefix) {
    for (const std::string& e : events)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

// The script as text, written by the operation's script.
std::string Written(UserCommandOperation& op) {
    Processor::XmlElement root("user_command");
    UserCommandScript script(op);
    Processor::XMLScript writer(&script);
    EXPECT_TRUE(writer.Write(root));
    std::string out;
    for (const auto& child : root.children) {
        out += "<" + child->name;
        for (const auto& [k, v] : child->attributes) out += " " + k + "=" + ScriptTest::U8(v);
        out += ">" + (child->texts.empty() ? std::string() : ScriptTest::U8(child->texts[0])) + ";";
    }
    return out;
}

AutoRef<UserCommandOperation> Read(const std::string& xml) {
    AutoRef<UserCommandOperation> op = CreateUserCommandOperation();
    auto doc = ScriptTest::ParseText(xml);
    UserCommandScript script(*op);
    script.Parse(*doc->Root());
    return op;
}

}  // namespace

TEST(SplitArguments, CutsAtBlanksAndKeepsQuotedStretchesWhole) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } const cases[] = {
        {"", {}},
        {"   \t\r\n ", {}},
        {"one", {"one"}},
        {" a  b\tc\r\nd ", {"a", "b", "c", "d"}},
        {"\"two words\" three", {"two words", "three"}},
        {"pre\"fix mid\"post", {"prefix midpost"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"a; touch X", {"a;", "touch", "X"}},
        {"$(touch X) `id` $HOME *", {"$(touch", "X)", "`id`", "$HOME", "*"}},
        {"it\\'s \\\"x\\\"", {"it\\'s", "\\x\\"}},
        {"'single quotes' stay", {"'single", "quotes'", "stay"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.words) << c.text;
    std::vector<std::string> words = {"kept"};
    splitArguments("added", words);
    EXPECT_EQ(words, (std::vector<std::string>{"kept", "added"})) << "words are appended";
}

// The parameters reach the program as the words splitArguments gives,
// with nothing run by a shell.
TEST(UserCommand, ParametersReachTheProgramAsTheirWords) {
    TestSupport::TempDir dir;
    struct Case {
        std::string parameters;
        std::string printed;
    } const cases[] = {
        {"a; touch X", "[a;]\n[touch]\n[X]\n"},
        {"$(touch X)", "[$(touch]\n[X)]\n"},
        {"`touch X`", "[`touch]\n[X`]\n"},
        {"a|b", "[a|b]\n"},
        {"\"two words\" three", "[two words]\n[three]\n"},
        {"\"name with 'quotes' and blanks\"", "[name with 'quotes' and blanks]\n"},
        {"> X", "[>]\n[X]\n"},
    };
    for (const Case& c : cases) {
        // The operation discards the command's output: the probe writes
        // what it received into a file.
        const std::string out = dir.File("printed");
        std::filesystem::remove(out);
        AutoRef<UserCommandOperation> op = Command(kProbe, "args-to " + out + " " + c.parameters);
        op->SetWorkingDirectory(String::FromUtf8(dir.Path()));
        EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), 0u) << c.parameters;
        std::ifstream in(out);
        const std::string printed((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(printed, c.printed) << c.parameters;
        EXPECT_FALSE(std::filesystem::exists(dir.File("X"))) << c.parameters;
    }
}

TEST(UserCommand, OutcomeIsTracedUnlessInDatabaseMode) {
    struct Case {
        std::string parameters;
        int32_t mode;
        bool skip;
        uint32_t result;
        bool failed_event, done_event;
    } const cases[] = {
        {"exit 3", UserCommandMode::kBackup, false, 1, true, false},
        {"exit 3", UserCommandMode::kBackup, true, 0, false, true},
        {"exit 0", UserCommandMode::kRestore, false, 0, false, true},
        {"exit 3", UserCommandMode::kDatabase, false, 1, false, false},
        {"exit 0", UserCommandMode::kDatabase, false, 0, false, false},
    };
    for (const Case& c : cases) {
        TraceCapture traces;
        AutoRef<UserCommandOperation> op = Command(kProbe, c.parameters, c.mode);
        op->SetSkipResult(c.skip);
        EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), c.result) << c.parameters;
        const std::vector<std::string> events = traces.Take();
        EXPECT_EQ(
            Has(events, "4/100/133 Execution of user command " + kProbe + " failed. Error code: 1"),
            c.failed_event)
            << c.parameters << " mode " << c.mode;
        EXPECT_EQ(Has(events, "2/100/134 Execution of user command succeeded: " + kProbe),
                  c.done_event)
            << c.parameters << " mode " << c.mode;
        if (c.parameters == "exit 3" && !c.skip) {
            EXPECT_TRUE(Has(events, "4/1/1024 Child process has exited with code 3"));
        }
    }
}

TEST(UserCommand, ADisabledOrEmptyCommandStartsNothing) {
    TestSupport::TempDir dir;
    const std::string mark = dir.File("ran");
    for (bool enabled : {false, true}) {
        AutoRef<UserCommandOperation> op = Command(enabled ? "" : "touch", mark);
        op->SetEnabled(enabled);
        Percentages progress;
        AutoRef<Processor::Progress> p(static_cast<Processor::Progress*>(&progress));
        progress.AddRef();
        EXPECT_EQ(op->Perform(p), 0u);
        EXPECT_EQ(progress.values, (std::vector<uint32_t>{0, 100}));
        EXPECT_FALSE(std::filesystem::exists(mark));
    }
}

TEST(UserCommand, WithoutWaitingTheRunSucceedsOnceStarted) {
    TraceCapture traces;
    AutoRef<UserCommandOperation> op = Command("sleep", "600");
    op->SetWaitForEnd(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Has(traces.Take(), "2/100/134 Execution of user command succeeded: sleep"));
    // The step's end (its destruction) ends the command.
    op->Cancel();
    EXPECT_TRUE(op->IsCancelled());
}

TEST(UserCommandScript, ReadsAsTheKeysSay) {
    struct Case {
        std::string xml;
        bool enabled;
        int32_t mode;
        bool wait, skip;
        std::string command, parameters, folder;
    } const cases[] = {
        // The text comes after the attributes and decides.
        {"<u><command enabled='false'>run-me</command></u>", true, 0, true, false, "run-me", "",
         ""},
        {"<u><command enabled='true'>  </command></u>", false, 0, true, false, "", "", ""},
        {"<u><command mode='Restore' wait_for_end='ON' skip_result='1'> x </command></u>", true, 0,
         true, true, "x", "", ""},
        {"<u><command mode='restore' wait_for_end='no'>x</command></u>", true, 1, false, false, "x",
         "", ""},
        {"<u><command mode='dbase' skip_result='TRUE'>x</command><parameters>-a \"b "
         "c\"</parameters>"
         "<work_directory>/tmp/w d</work_directory></u>",
         true, 2, true, true, "x", "-a \"b c\"", "/tmp/w d"},
    };
    for (const Case& c : cases) {
        AutoRef<UserCommandOperation> op = Read(c.xml);
        EXPECT_EQ(op->IsEnabled(), c.enabled) << c.xml;
        EXPECT_EQ(op->GetMode(), c.mode) << c.xml;
        EXPECT_EQ(op->GetWaitForEnd(), c.wait) << c.xml;
        EXPECT_EQ(op->GetSkipResult(), c.skip) << c.xml;
        EXPECT_EQ(op->GetCommand().ToUtf8(), c.command) << c.xml;
        EXPECT_EQ(op->GetParameters().ToUtf8(), c.parameters) << c.xml;
        EXPECT_EQ(op->GetWorkingDirectory().ToUtf8(), c.folder) << c.xml;
    }
}

TEST(UserCommandScript, WritesWhatReadsBack) {
    AutoRef<UserCommandOperation> op =
        Command("/usr/bin/backup-hook", "--before \"my disk\"", UserCommandMode::kDatabase);
    op->SetWorkingDirectory(String(u"/var/tmp"));
    op->SetWaitForEnd(false);
    op->SetSkipResult(true);
    const std::string text = Written(*op);
    EXPECT_EQ(text,
              "<command mode=dbase skip_result=true wait_for_end=false>/usr/bin/backup-hook;"
              "<parameters>--before \"my disk\";<work_directory>/var/tmp;");
    Processor::XmlElement root("user_command");
    UserCommandScript script(*op);
    Processor::XMLScript writer(&script);
    ASSERT_TRUE(writer.Write(root));
    AutoRef<UserCommandOperation> back = CreateUserCommandOperation();
    UserCommandScript reader(*back);
    reader.Parse(root);
    EXPECT_EQ(Written(*back), text);

    AutoRef<UserCommandOperation> off = CreateUserCommandOperation();
    EXPECT_EQ(Written(*off), "<command enabled=false>;");
    // Mode 1 and anything else.
    op->SetMode(UserCommandMode::kRestore);
    EXPECT_NE(Written(*op).find("mode=restore"), std::string::npos);
    op->SetMode(7);
    EXPECT_NE(Written(*op).find("mode=backup"), std::string::npos);
}

TEST(UserCommand, CopiesTheSettingsButNotTheNameOrEnabled) {
    AutoRef<UserCommandOperation> from = Command("cmd", "p", UserCommandMode::kRestore);
    from->SetName(String(u"name"));
    from->SetWorkingDirectory(String(u"/w"));
    from->SetWaitForEnd(false);
    from->SetSkipResult(true);
    AutoRef<UserCommandOperation> to = CreateUserCommandOperation();
    to->CopySettings(*from);
    EXPECT_EQ(to->GetCommand().ToUtf8(), "cmd");
    EXPECT_EQ(to->GetParameters().ToUtf8(), "p");
    EXPECT_EQ(to->GetWorkingDirectory().ToUtf8(), "/w");
    EXPECT_EQ(to->GetMode(), UserCommandMode::kRestore);
    EXPECT_FALSE(to->GetWaitForEnd());
    EXPECT_TRUE(to->GetSkipResult());
    EXPECT_TRUE(to->GetName().isEmpty());
    EXPECT_FALSE(to->IsEnabled());
}

// What the user typed is shown as plain text in the step's description: a
// command that looks like mark-up never becomes mark-up.
TEST(UserCommand, DescriptionShowsTheCommandAsPlainText) {
    AutoRef<UserCommandOperation> op =
        Command("*<link href='x'>run</link>", "<button verb='delete'/>");
    String text;
    op->Describe(text);
    const std::u16string d = text.ToU16();
    const std::u16string q(1, u'\uF800');
    EXPECT_NE(d.find(q + u"*<link href='x'>run</link>" + q), std::u16string::npos)
        << ScriptTest::U8(d);
    EXPECT_NE(d.find(q + u"<button verb='delete'/>" + q), std::u16string::npos)
        << ScriptTest::U8(d);
    EXPECT_NE(d.find(u"(Execute user command that is set as default)"), std::u16string::npos)
        << "a command beginning with * is the default one";
}

// The description the agent shows, from its own catalogue: every setting of
// the step is in it, the waiting too.
TEST(UserCommand, DescriptionFromTheCatalogueNamesEverySetting) {
    AgentTest::RemoraCatalogue catalogue;
    ASSERT_TRUE(catalogue.loaded);
    ASSERT_NE(Processor::MessageText(AgentMsg::kUserCommandDescription)[0], u'\0')
        << "the catalogue has the description";
    struct Case {
        const char* command;
        bool wait, is_default;
    };
    const Case cases[] = {{"/usr/bin/true", true, false}, {"*backup-hook", false, true}};
    for (const Case& c : cases) {
        AutoRef<UserCommandOperation> op = Command(c.command, "-v --all");
        op->SetWorkingDirectory(String(u"/srv/hooks"));
        op->SetWaitForEnd(c.wait);
        String text;
        op->Describe(text);
        const std::string d = ScriptTest::U8(text.ToU16());
        const std::string q = "\xEF\xA0\x80";  // U+F800 around a protected text
        EXPECT_EQ(d.rfind("<bold>Carrying out user command</bold>", 0), 0u) << d;
        for (const std::string& shown :
             {"Command: " + q + c.command + q, "Parameters: " + q + "-v --all" + q,
              "Working directory: " + q + "/srv/hooks" + q})
            EXPECT_NE(d.find(shown), std::string::npos) << shown << " in " << d;
        EXPECT_NE(d.find(c.wait ? "Waits for the command to end"
                                : "Does not wait for the command to end"),
                  std::string::npos)
            << d;
        EXPECT_EQ(d.find("(Execute user command that is set as default)") != std::string::npos,
                  c.is_default)
            << d;
    }
}

// The agent's configuration read through "/script:" and "/etc/config":
// the keys and their edge cases as a table, the task folder over a file of
// the same name, the written form read back, and the refusals: scripts
// that include themselves, values the configuration cannot hold, a named
// script that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/batch/script.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "products/imager/bootable_agent/remora_config.h"
#include "products/imager/bootable_agent/task_browser.h"
#include "products/imager/bootable_agent/tests/trace_catcher.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/temp_dir.h"

namespace {

using AgentTest::TraceCatcher;
using Processor::String;
using Tessarin::ConfigReading;
using Tessarin::RemoraConfig;

// Runs the agent's configuration reading against real temporary files and checks what ends up in a
// RemoraConfig. A Workspace holds one folder for plain files and another for stored tasks, and its
// Read turns a list of arguments into the argc/argv call the program makes. BatchText turns the
// resulting task into one line of XML, so that cases can compare it as a string. Cases that use
// absolute names such as "/etc/config" first put a platform root in place, which must live until
// the reading is done. The last test also goes the other way, writing a configuration out and
// reading it again.
struct Workspace {
    TestSupport::TempDir dir;  // the working folder's files
    // Kept apart from dir so that a task and a plain file can answer to the same name without one
    // overwriting the other.
    TestSupport::TempDir tasks;
    void File(const std::string& name, const std::string& xml) const {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and a Read that follows sees the whole text.
        std::ofstream(dir.File(name)) << xml;
    }
    void Task(const std::string& name, const std::string& xml) const {
        std::ofstream(tasks.File(name)) << xml;
    }
    Tessarin::TaskBrowserMaker Maker() const {
        // The lambda owns a copy of the path, so the maker does not depend on this Workspace. A
        // browser is built only when the maker is called.
        const std::string folder = tasks.Path();
        return [folder] {
            return std::make_unique<Processor::TaskBrowser>(std::make_shared<posix_dir>(folder));
        };
    }
    // Arguments are given without the program name, which is put in front here.
    ConfigReading Read(RemoraConfig& config, std::vector<std::string> args) const {
        std::vector<const char*> argv{"remora"};
        // These pointers refer to the strings in args, which is taken by value and lives until the
        // reading returns. Nothing may change args after this loop.
        for (const std::string& a : args) argv.push_back(a.c_str());
        return Tessarin::ReadAgentConfiguration(config, int(argv.size()), argv.data(), Maker());
    }
    std::string Path(const std::string& name) const { return dir.File(name); }
};

// Gives "(none)" without a task, so a missing batch shows up as a readable mismatch instead of a
// null dereference.
std::string BatchText(const RemoraConfig& c) {
    if (!c.getBatch()) return "(none)";
    Processor::XmlDocument d;
    // The document owns its root, so it gets a clone and the configuration keeps its own batch.
    d.SetRoot(c.getBatch()->Clone());
    Processor::StringByteSink sink;
    Processor::XmlToText(d, sink, 0);
    std::string t = sink.Bytes();
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    // Drops whatever the writer puts before the element, such as an XML declaration. Without a
    // "<batch" the whole text is returned, so the failed comparison shows it.
    const size_t start = t.find("<batch");
    return start == std::string::npos ? t : t.substr(start);
}

// Each row reads one file as the script and checks the result. Expected batches are in the
// writer's form, where "<backup/>" becomes "<backup />".
TEST(RemoraConfig, KeysAndTheirEdgeCases) {
    struct Case {
        const char* name;
        const char* xml;
        std::function<void(const RemoraConfig&)> check;
    } cases[] = {
        {"the usual form",
         "<config><session_id>S-1</session_id><authorisation><username>admin</username>"
         "<password>secret</password></authorisation><timezone timezone=\"-60\" dstflag=\"1\"/>"
         "<demon_script><batch><backup/></batch></demon_script></config>",
         [](const RemoraConfig& c) {
             EXPECT_EQ(c.SessionId().ToUtf8(), "S-1");
             EXPECT_EQ(c.UserName().ToUtf8(), "admin");
             EXPECT_EQ(c.Password().ToUtf8(), "secret");
             EXPECT_EQ(c.TimeZoneOffset(), -60);
             EXPECT_EQ(c.DaylightFlag(), 1);
             EXPECT_EQ(BatchText(c), "<batch><backup /></batch>");
         }},
        {"a batch root is the task itself", "<batch><check/></batch>",
         [](const RemoraConfig& c) { EXPECT_EQ(BatchText(c), "<batch><check /></batch>"); }},
        {"a demon_script without batch changes nothing",
         "<config><batch><a/></batch><demon_script><other/></demon_script></config>",
         [](const RemoraConfig& c) { EXPECT_EQ(BatchText(c), "<batch><a /></batch>"); }},
        {"the later task wins", "<config><batch><a/></batch><batch><b/></batch></config>",
         [](const RemoraConfig& c) { EXPECT_EQ(BatchText(c), "<batch><b /></batch>"); }},
        {"an offset alone", "<config><timezone timezone=\"-330\"/></config>",
         [](const RemoraConfig& c) {
             // The offset is taken without its companion attribute, and the flag stays at its
             // starting value of 0.
             EXPECT_EQ(c.TimeZoneOffset(), -330);
             EXPECT_EQ(c.DaylightFlag(), 0);
         }},
        {"values the clock cannot take",
         "<config><timezone timezone=\"70000\" dstflag=\"2\"/></config>",
         [](const RemoraConfig& c) {
             EXPECT_EQ(c.TimeZoneOffset(), 0) << "70000 would be cut to 4464";
             // The flag 2 is refused like the offset: both keep 0, rather than 2 being taken as
             // "set".
             EXPECT_EQ(c.DaylightFlag(), 0);
         }},
        {"the archive's six attributes",
         "<config><archive_uuid file=\"/mnt/a.tib\" uuid_0=\"1\" uuid_1=\"2\" uuid_2=\"3\" "
         "uuid_3=\"4\"/></config>",
         [](const RemoraConfig& c) {
             EXPECT_EQ(c.ArchiveFile().ToUtf8(), "/mnt/a.tib");
             // ArchiveId gives a pointer to four numbers. Copying them into a vector compares the
             // contents, not the address.
             EXPECT_EQ(std::vector<uint32_t>(c.ArchiveId(), c.ArchiveId() + 4),
                       (std::vector<uint32_t>{1, 2, 3, 4}));
         }},
        {"an index past the identifier",
         "<config><archive_uuid uuid_0=\"9\" uuid_4=\"7\" uuid_0x10=\"5\"/></config>",
         [](const RemoraConfig& c) {
             // Only uuid_0 fits the four slots. uuid_4 would be a fifth, and uuid_0x10 must not be
             // taken as index 0, which would turn the 9 into 5.
             EXPECT_EQ(std::vector<uint32_t>(c.ArchiveId(), c.ArchiveId() + 4),
                       (std::vector<uint32_t>{9, 0, 0, 0}));
         }},
        {"narrowed texts",
         "<config><session_id>\xC5\x81x</session_id><agent_hostname>h</agent_hostname>"
         "<agent_id>42</agent_id><da_state>[state]</da_state></config>",
         [](const RemoraConfig& c) {
             // U+0141 keeps its low byte 0x41.
             EXPECT_EQ(c.SessionId().ToUtf8(), "Ax");
             EXPECT_EQ(c.HostName().ToUtf8(), "h");
             EXPECT_EQ(c.AgentId(), 42u);
             EXPECT_EQ(c.DaState(), "[state]");
         }},
        {"passwords keep every unit",
         "<config><authorisation><username>\xC5\x81ukasz</username>"
         "<password>p\xC5\xA1ss</password></authorisation></config>",
         [](const RemoraConfig& c) {
             // Compared as UTF-16 text, since narrowing would keep only the low byte of U+0141 and
             // turn the first letter into "A".
             EXPECT_EQ(c.UserName(), String(u"\u0141ukasz"));
             EXPECT_EQ(c.Password(), String(u"p\u0161ss")) << "narrowed it would equal \"pass\"";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and a new configuration for every row, so a value left at its default
        // really was not set by that row's file.
        Workspace s;
        s.File("c.xml", c.xml);
        RemoraConfig config;
        EXPECT_EQ(s.Read(config, {"/script:" + s.Path("c.xml")}), ConfigReading::kRead);
        c.check(config);
    }
}

TEST(RemoraConfig, ATaskOfTheFolderWinsOverAFileOfItsName) {
    Workspace s;
    s.Task("weekly.xml", "<batch><uuid>weekly</uuid><from-task/></batch>");
    s.File("weekly", "<batch><from-file/></batch>");
    const std::filesystem::path old = std::filesystem::current_path();
    // Both names below are relative, so the plain file "weekly" can be found only from inside the
    // working folder.
    std::filesystem::current_path(s.dir.Path());
    RemoraConfig config;
    // The bare name fits both the stored task and the file, and the task must be chosen.
    const ConfigReading r = s.Read(config, {"/script:weekly"});
    RemoraConfig from_file;
    // The value may also come as the next argument. The "./" makes it a path, which leads to the
    // file although the task still exists.
    const ConfigReading r2 = s.Read(from_file, {"--script:", "./weekly"});
    // Restored before the checks and before the temporary folder is removed, so later tests do not
    // start in a deleted directory.
    std::filesystem::current_path(old);
    EXPECT_EQ(r, ConfigReading::kRead);
    EXPECT_EQ(BatchText(config), "<batch><uuid>weekly</uuid><from-task /></batch>");
    EXPECT_EQ(r2, ConfigReading::kRead);
    EXPECT_EQ(BatchText(from_file), "<batch><from-file /></batch>");
}

TEST(RemoraConfig, CommandLineKeysSetNothingButTheScript) {
    Workspace s;
    RemoraConfig config;
    // Keys of the configuration file given as switches are accepted without an error, yet neither
    // "x" nor 60 may reach the configuration.
    EXPECT_EQ(s.Read(config, {"/session_id:x", "-timezone:60"}), ConfigReading::kRead);
    EXPECT_TRUE(config.SessionId().isEmpty());
    EXPECT_EQ(config.TimeZoneOffset(), 0);
    EXPECT_EQ(config.getBatch(), nullptr);
}

TEST(RemoraConfig, ScriptsThatCannotBeReadStopTheReading) {
    Workspace s;
    // Absolute names are host paths: they lie under the platform root, as
    // "/etc/config" does.
    TestSupport::PlatformRoot root("remora-config");
    // This script has a batch of its own besides the reference to itself, so a failed reading may
    // leave that batch behind. The checks below therefore name the batches that must not appear
    // instead of asking for "(none)".
    root.write("/scripts/self.xml", "<config script=\"/scripts/self.xml\"><batch/></config>");
    // A chain longer than eight scripts.
    for (int i = 0; i < 10; ++i)
        root.write("/scripts/n" + std::to_string(i) + ".xml",
                   "<config script=\"/scripts/n" + std::to_string(i + 1) + ".xml\"/>");
    // The end of the chain holds the only batch. From n0 it is the eleventh script, from n3 the
    // eighth.
    root.write("/scripts/n10.xml", "<config><batch><deep/></batch></config>");
    root.write("/scripts/bad.xml", "<config>\n  <batch>\n</config>");
    root.write("/scripts/ok.xml", "<batch><fine/></batch>");
    // Another task waits in /etc/config: it must not run in the failed one's place.
    root.write("/etc/config", "<batch><other/></batch>");
    struct Case {
        const char* name;
        const char* arg;
        // The number of the trace message expected: malformed XML is told apart from scripts that
        // are missing or nested too deeply.
        uint32_t trace;
    } cases[] = {
        {"includes itself", "/script:/scripts/self.xml", 108},
        {"too deep", "/script:/scripts/n0.xml", 108},
        {"missing", "/script:/scripts/none.xml", 108},
        {"not well-formed", "/script:/scripts/bad.xml", 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCatcher traces;
        RemoraConfig config;
        // A second, readable script follows the failing one, to show that the reading stops at the
        // first failure.
        EXPECT_EQ(s.Read(config, {c.arg, "/script:/scripts/ok.xml"}), ConfigReading::kFailed);
        EXPECT_TRUE(traces.Saw(c.trace));
        EXPECT_NE(BatchText(config), "<batch><other /></batch>");
        EXPECT_NE(BatchText(config), "<batch><fine /></batch>")
            << "the rest of the command line is not processed";
    }
    {
        // Eight deep is still read.
        RemoraConfig config;
        // n3 to n10 are exactly eight scripts, the longest chain accepted, so this fixes the limit
        // from below as n0 exceeds it from above.
        EXPECT_EQ(s.Read(config, {"/script:/scripts/n3.xml"}), ConfigReading::kRead);
        EXPECT_EQ(BatchText(config), "<batch><deep /></batch>");
    }
    // Must exist before the reading, as it catches what is traced while it lives.
    TraceCatcher traces;
    RemoraConfig bad;
    s.Read(bad, {"/script:/scripts/bad.xml"});
    const std::string text = String(traces.Text(105).c_str()).ToUtf8();
    // The message has to name the script and the place: "</config>" on the third line meets a
    // batch that is still open.
    EXPECT_NE(text.find("/scripts/bad.xml line(3)"), std::string::npos) << text;
}

TEST(RemoraConfig, EtcConfigIsReadWhenNoTaskCame) {
    Workspace s;
    {
        TestSupport::PlatformRoot root("remora-etc");
        root.write("/etc/config", "<config><session_id>E</session_id><batch><x/></batch></config>");
        RemoraConfig config;
        // With no arguments there is no script, so the file under the platform root supplies both
        // the settings and the task.
        EXPECT_EQ(s.Read(config, {}), ConfigReading::kRead);
        EXPECT_EQ(config.SessionId().ToUtf8(), "E");
        EXPECT_EQ(BatchText(config), "<batch><x /></batch>");
    }
    {
        // Empty: not read, and no task anywhere is no failure.
        TestSupport::PlatformRoot root("remora-etc-empty");
        root.write("/etc/config", "");
        RemoraConfig config;
        EXPECT_EQ(s.Read(config, {}), ConfigReading::kRead);
        EXPECT_EQ(config.getBatch(), nullptr);
    }
}

TEST(RemoraConfig, TheWrittenFormReadsBackTheSame) {
    Workspace s;
    RemoraConfig only_flag;
    // An offset of 0 with the flag set: a writer that left out the element for a zero offset would
    // lose the flag.
    only_flag.setTimeZone(0, 1);
    {
        Processor::XmlElement root("config");
        Processor::XMLScript w(&only_flag);
        ASSERT_TRUE(w.Write(root));
        const Processor::XmlElement* t = root.FindChild("timezone");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetAttributeNarrow("timezone"), "0");
        EXPECT_EQ(t->GetAttributeNarrow("dstflag"), "1");
    }
    // A batch that writes itself.
    struct Batch final : Processor::PairProcessor {
        // Claims no element while reading. The batch takes part only when the configuration is
        // written.
        int ProcessPair(const Processor::XmlElement&, const std::string&, const String&) override {
            return Processor::PairResult::NotMine;
        }
        bool Unparse(Processor::BaseScript& w) override {
            // Writes just the content. The surrounding "<batch>" comes from the configuration's
            // own writing, as the last batch check shows.
            Processor::XmlElement* e = w.OpenElement("backup");
            w.CloseElement(e, false);
            return true;
        }
    } batch;
    // Only the address is handed over, so batch is declared first and outlives the configuration.
    RemoraConfig a(&batch);
    s.File("in.xml",
           "<config><agent_id>7</agent_id><agent_hostname>host</agent_hostname>"
           "<session_id>S</session_id><authorisation><username>u</username>"
           "<password>pw</password></authorisation><timezone timezone=\"-330\"/>"
           "<archive_uuid file=\"/a.tib\" uuid_0=\"1\" uuid_1=\"2\" uuid_2=\"3\" uuid_3=\"4\"/>"
           "<da_state>[state] version 1</da_state></config>");
    // The input has no batch, so the one in the written form can come only from the processor
    // above.
    ASSERT_EQ(s.Read(a, {"/script:" + s.Path("in.xml")}), ConfigReading::kRead);
    Processor::XmlDocument out;
    Processor::XmlElement* root = out.SetRoot(std::make_unique<Processor::XmlElement>("config"));
    Processor::XMLScript w(&a);
    ASSERT_TRUE(w.Write(*root));
    const Processor::XmlElement* uuid = root->FindChild("archive_uuid");
    ASSERT_NE(uuid, nullptr);
    EXPECT_EQ(uuid->attributes.size(), 5u) << "file and uuid_0 to uuid_3";
    Processor::StringByteSink sink;
    ASSERT_TRUE(Processor::XmlToText(out, sink, Processor::XmlFlags::Indent));
    // Looks for the password as the whole text of an element. The bare letters "pw" could turn up
    // by chance in its encoded form.
    EXPECT_EQ(sink.Bytes().find(">pw<"), std::string::npos)
        << "the password is not kept in the clear";
    std::ofstream(s.Path("out.xml")) << sink.Bytes();

    RemoraConfig b;
    // A second configuration without a batch processor, so everything checked below has come
    // through the written file.
    ASSERT_EQ(s.Read(b, {"/script:" + s.Path("out.xml")}), ConfigReading::kRead);
    EXPECT_EQ(b.AgentId(), 7u);
    EXPECT_EQ(b.HostName().ToUtf8(), "host");
    EXPECT_EQ(b.SessionId().ToUtf8(), "S");
    EXPECT_EQ(b.UserName().ToUtf8(), "u");
    EXPECT_EQ(b.Password().ToUtf8(), "pw");
    // The input gave no dstflag, and the negative offset must survive being written and parsed
    // again.
    EXPECT_EQ(b.TimeZoneOffset(), -330);
    EXPECT_EQ(b.ArchiveFile().ToUtf8(), "/a.tib");
    EXPECT_EQ(std::vector<uint32_t>(b.ArchiveId(), b.ArchiveId() + 4),
              (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(b.DaState(), "[state] version 1");
    // The writer's batch comes back as the task.
    EXPECT_EQ(BatchText(b), "<batch><backup /></batch>");
    // Checked last, because the password read back above is gone after this call.
    b.ForgetPassword();
    EXPECT_TRUE(b.Password().isEmpty());
}

}  // namespace

// The agent's settings files and default options: the file loaded once and
// replaced whole, a failed save that leaves the old file, the backup
// defaults' "additional" element and the priority script.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/resources/trace_variables.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/bootable_agent/config_file.h"
#include "products/imager/bootable_agent/default_options.h"
#include "products/imager/bootable_agent/priority_script.h"
#include "products/imager/bootable_agent/tests/trace_catcher.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::String;

// A path that cannot be opened gives an empty string, not an error, so a caller comparing two
// readings must first make sure that one of them is not empty.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The root is cloned because doc is destroyed on return. A failed parse is recorded but does not
// stop the test; where no root came out, an element named "none" is returned, so callers can
// dereference the result.
std::unique_ptr<Processor::XmlElement> Tree(const std::string& text) {
    Processor::XmlDocument doc;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
    return doc.Root() ? doc.Root()->Clone() : std::make_unique<Processor::XmlElement>("none");
}

using AgentTest::TraceCatcher;

TEST(AgentConfigFile, LoadedOnceAndReplacedWhole) {
    TestSupport::TempDir dir;
    // One catcher covers the missing and the broken file. The missing one has to leave 118 unseen
    // first, or the later check for 118 would prove nothing about the broken one.
    TraceCatcher traces;
    {
        Tessarin::ConfigImpl missing("no-such-setting-key", "missing.config", dir.Path());
        EXPECT_EQ(missing.Root(), nullptr);
        EXPECT_FALSE(traces.Saw(118)) << "a missing file is no failure";
    }
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // ConfigImpl reads it. The element a is never closed, which makes the parse fail.
    std::ofstream(dir.File("broken.config")) << "<options><a></options>";
    {
        Tessarin::ConfigImpl broken("no-such-setting-key", "broken.config", dir.Path());
        EXPECT_EQ(broken.Root(), nullptr);
        EXPECT_TRUE(traces.Saw(118));
        // Saving over a broken file makes a new document.
        EXPECT_TRUE(broken.Save(*Tree("<options><b>2</b></options>")));
    }
    // A new object holds nothing from the save above, so a root with the child b can come from the
    // replaced file alone.
    Tessarin::ConfigImpl again("no-such-setting-key", "broken.config", dir.Path());
    ASSERT_NE(again.Root(), nullptr);
    EXPECT_EQ(again.Root()->name, "options");
    EXPECT_NE(again.Root()->FindChild("b"), nullptr);
    // The loaded document is kept: a change on disk is not seen again.
    std::ofstream(dir.File("broken.config")) << "<other/>";
    // The file's root is now "other". The answer is still "options" because the Root() call before
    // the overwrite had already loaded the document; without that earlier call this check would
    // read the new file.
    EXPECT_EQ(again.Root()->name, "options");
    // No temporary file is left beside it.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.is_regular_file();
    // The one file is broken.config: asking for missing.config must not create it.
    EXPECT_EQ(files, 1u);
}

// A save onto a full file system fails, is traced and leaves the old file.
TEST(AgentConfigFileIntegration, AFailedSaveLeavesTheOldFile) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting a small file system needs root");
    TestSupport::TempDir dir;
    const std::string mnt = dir.File("small");
    std::filesystem::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        return TestSupport::Skip("no tmpfs mount here");
    // Declared after dir, so it is destroyed before dir and the mount is gone when the folder is
    // cleaned up. Being a destructor, it also runs when an ASSERT leaves the test early.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{mnt};
    {
        Tessarin::ConfigImpl config("no-such-setting-key", "backupsupp.config", mnt);
        ASSERT_TRUE(
            config.Save(*Tree("<Backup-default-options><backup/></Backup-default-options>")));
    }
    const std::string before = Slurp(mnt + "/backupsupp.config");
    // Were this empty, the comparison after the failed save would also pass for a file that had
    // been lost, since Slurp gives an empty string for both.
    ASSERT_FALSE(before.empty());
    {
        // Fill what is left.
        std::ofstream filler(mnt + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        // The loop offers 64 blocks of 4096 bytes, 256 KiB against a file system of 64 KiB, so a
        // write fails before the count runs out and the stream's state ends the loop.
        for (int i = 0; i < 64 && filler; ++i)
            filler.write(block.data(), std::streamsize(block.size()));
    }
    // Created after the first save and the filling, so that a trace of 119 belongs to the save
    // that must fail.
    TraceCatcher traces;
    Tessarin::ConfigImpl config("no-such-setting-key", "backupsupp.config", mnt);
    auto big = std::make_unique<Processor::XmlElement>("Backup-default-options");
    // The text is put into the tree directly, with no parse. Its 40000 characters take at least
    // 40000 bytes, which cannot fit once the filler has used up the space.
    big->texts.assign(1, std::u16string(40000, u'y'));
    EXPECT_FALSE(config.Save(*big));
    EXPECT_TRUE(traces.Saw(119));
    EXPECT_EQ(Slurp(mnt + "/backupsupp.config"), before);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(mnt)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "the config and the filler, no temporary file";
}

// When the storage folder cannot be made (the named one and the fallback
// beside the program lie on a read-only file system), nothing is read, a
// save fails, and nothing lands in the root of the file system.
TEST(AgentConfigFileIntegration, AStorageFolderThatCannotBeOpenedIsNoFolder) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("a mount namespace needs root");
    TestSupport::TempDir dir;
    // The process id keeps the name apart from files of other runs. It is taken before the fork,
    // so parent and child mean the same file.
    const std::string name = "agent-defaults-" + std::to_string(::getpid()) + ".config";
    const std::string at_root = "/" + name;
    // The mounts and the trace variable are changed in a child, so they end with it and later
    // tests don't see them. Expectations failing there would not reach the parent's results, so
    // the child reports through its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A namespace of its own: the fallback folder beside the program is
        // hidden under an empty read-only file system for this process only.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(100);
        // The path has to be read before the mount, which then covers the program's own folder.
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string exe_dir = exe.substr(0, exe.rfind('/'));
        if (::mount("tmpfs", exe_dir.c_str(), "tmpfs", MS_RDONLY, "size=16k") != 0) ::_exit(100);
        // The named storage folder lies there too, so it cannot be made.
        Processor::SetTraceVariable(Processor::TraceVar::StorageDir,
                                    String::FromUtf8(exe_dir + "/storage"));
        Tessarin::ConfigImpl config("no-such-setting-key", name);
        // The faults are separate bits, so one status can carry both: 6 means a root was read and
        // a save succeeded. The value 100 for a failed setup lies outside these bits.
        int faults = 0;
        if (config.Root() != nullptr) faults |= 2;
        if (config.Save(*Tree("<Backup-default-options><backup/></Backup-default-options>")))
            faults |= 4;
        ::_exit(faults);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Looked up and removed before the assertions, which may leave the test, so a stray file does
    // not stay behind. The child's mounts are private, but the files under "/" are shared, so the
    // parent can see what the child wrote there.
    const bool landed = std::filesystem::exists(at_root);
    if (landed) std::filesystem::remove(at_root);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) return TestSupport::Skip("no mount namespace here");
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a root was read, 4: a save succeeded";
    EXPECT_FALSE(landed) << at_root << " was written";
}

TEST(AgentDefaultOptions, TheAdditionalElementGivesVerifyAndPriority) {
    struct Case {
        const char* name;
        const char* body;  // children of the root
        bool verify;
        // 1 is the value without a usable priority word, 3 comes from "normal" and 4 from "high".
        // With two "additional" elements both values follow the second: true and 4 are replaced by
        // false and 3.
        int32_t priority;
    } cases[] = {
        {"none", "<backup/>", false, 1},
        {"verify", R"(<additional verify="true"><priority>high</priority></additional>)", true, 4},
        {"exact comparison", R"(<additional verify="True"/>)", false, 1},
        {"the later wins",
         R"(<additional verify="true"><priority>high</priority></additional>)"
         R"(<additional verify="false"><priority>normal</priority></additional>)",
         false, 3},
        {"priority exact", R"(<additional><priority>Normal</priority></additional>)", false, 1},
        {"priority attribute", R"(<additional><priority value="low"/></additional>)", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so no settings file is carried over from the case before.
        TestSupport::TempDir dir;
        std::ofstream(dir.File("backupsupp.config"))
            << "<Backup-default-options>" << c.body << "</Backup-default-options>";
        Tessarin::BackupDefaultsImpl defaults(dir.Path());
        Tessarin::BackupOptionRecord record;
        record.verify = true;  // cleared by the load
        // With no Backup given, the load fills the record alone; the next test passes them the
        // other way round.
        EXPECT_TRUE(defaults.Load(nullptr, &record));
        EXPECT_EQ(record.verify, c.verify);
        EXPECT_EQ(record.priority, c.priority);
    }
    TestSupport::TempDir empty;
    Tessarin::BackupDefaultsImpl none(empty.Path());
    Tessarin::BackupOptionRecord record;
    record.verify = true;
    // Without a settings file the load answers false, yet verify is still cleared. A caller must
    // not expect its earlier value to survive a failed load.
    EXPECT_FALSE(none.Load(nullptr, &record));
    EXPECT_FALSE(record.verify);
}

TEST(AgentDefaultOptions, SavedOptionsComeBackInAFreshObject) {
    TestSupport::TempDir dir;
    {
        Tessarin::Backup backup;
        backup.SetCompression(3);
        backup.SetDescription(String(u"nightly"));
        Tessarin::BackupDefaultsImpl defaults(dir.Path());
        EXPECT_TRUE(defaults.Save(backup));
    }
    {
        Tessarin::Backup backup;
        Tessarin::BackupDefaultsImpl defaults(dir.Path());
        EXPECT_TRUE(defaults.Load(&backup, nullptr));
        EXPECT_EQ(backup.Compression(), 3u);
        EXPECT_EQ(backup.Description().ToUtf8(), "nightly");
        // Saving a Backup writes no "additional" element, so verify and priority are not stored by
        // this path.
        EXPECT_EQ(Tree(Slurp(dir.File("backupsupp.config")))->FindChild("additional"), nullptr);
    }
    const std::string archive = dir.File("defaults.tib");
    {
        Tessarin::Backup made;  // the archive file must exist for a reading open
        ASSERT_TRUE(made.OpenArchiveFile(String::FromUtf8(archive)));
    }
    {
        auto* restore = new Tessarin::Restore;
        // keep holds the reference to the new object, while restore is a plain pointer for the
        // calls. The script works on *restore and is declared later, so it is gone before the
        // reference is released.
        Processor::AutoRef<DaProcessor::Operation> keep(
            static_cast<DaProcessor::Operation*>(restore));
        DaProcessor::RestoreScript script(*restore);
        ASSERT_EQ(script.Parse(*Tree("<restore><archive><file>" + archive +
                                     "</file></archive><files><include>/etc</include>"
                                     "<mask-mode>ignore</mask-mode></files>"
                                     "<destination>/mnt/out</destination></restore>")),
                  Processor::ParseResult::Done);
        Tessarin::RestoreDefaultsImpl defaults(dir.Path());
        EXPECT_TRUE(defaults.Save(script));
    }
    // This operation starts without settings, so the mask mode, destination and include checked
    // below must come from the saved file, through the script and into the object.
    auto* restore = new Tessarin::Restore;
    Processor::AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    DaProcessor::RestoreScript script(*restore);
    Tessarin::RestoreDefaultsImpl defaults(dir.Path());
    EXPECT_TRUE(defaults.Load(&script));
    EXPECT_EQ(restore->MaskMode(), Tessarin::kMaskModeIgnore)
        << Slurp(dir.File("restoresupp.config"));
    EXPECT_EQ(restore->Destination().ToUtf8(), "/mnt/out");
    EXPECT_EQ(restore->Includes().size(), 1u);
    EXPECT_EQ(Tree(Slurp(dir.File("restoresupp.config")))->name, "Restore-default-options");
}

TEST(AgentPriorityScript, ReadsExactWordsAndWritesThree) {
    struct Read {
        const char* xml;
        int32_t priority;
        // Tells whether Parse accepted a word. A priority of 1 alone cannot show this, as "low"
        // and an unknown word both give 1.
        bool changed;
    } reads[] = {
        {"<priority>low</priority>", 1, true},     {"<priority>normal</priority>", 3, true},
        {"<priority>high</priority>", 4, true},    {R"(<priority level="high"/>)", 4, true},
        {"<priority>Normal</priority>", 1, false}, {"<other>high</other>", 1, false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.xml);
        Processor::PriorityScript script;
        script.Parse(*Tree(r.xml));
        // IsChanged has to be asked before GetPriority, because fetching the value clears the
        // flag.
        EXPECT_EQ(script.IsChanged(), r.changed);
        EXPECT_EQ(script.GetPriority(), r.priority);
        EXPECT_FALSE(script.IsChanged()) << "reading the value clears the flag";
    }
    struct Write {
        int32_t priority;
        const char* text;
    } writes[] = {{1, "low"}, {2, "low"}, {3, "normal"}, {4, "high"}, {9, "low"}};
    // Numbers without a word of their own fall back to "low": 2 and 9 are written like 1.
    for (const Write& w : writes) {
        Processor::PriorityScript script;
        script.SetPriority(w.priority);
        Processor::XmlElement root("task");
        Processor::XMLScript writer(&script);
        ASSERT_TRUE(writer.Write(root));
        const Processor::XmlElement* p = root.FindChild("priority");
        // These two are assertions because the next lines dereference p and take its first text.
        ASSERT_NE(p, nullptr);
        ASSERT_FALSE(p->texts.empty());
        EXPECT_EQ(String(p->texts[0].c_str()).ToUtf8(), w.text) << w.priority;
    }
}

}  // namespace

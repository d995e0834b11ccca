// The file-level operations: a backup script with a `files` element runs
// the backup operation through the file backup process into a real
// file-level archive, the check operation judges it, and a restore script
// brings it back into a new folder, judged by diff -r and stat (modes,
// times, the hard link, the symbolic link); an excluded folder and a
// masked file never come back, and a cancel from another thread leaves no
// archive. The backup's file-level steps are also run over a scripted
// process for the outcomes the real one cannot be made to give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/tests/restore_test_util.h"
#include "backup/file_writer/cd_archive_appender.h"
#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/backup/restore_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/position_recorder.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/errors_runtime.h"
#include "processor/nls/message_format.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::String;
using TestSupport::RunTool;
namespace fs = std::filesystem;
using RestoreTest::Random;
using RestoreTest::WriteFile;

// Every trace event while a test runs: level, module, code and text.
struct Event {
    int32_t level;
    uint32_t module;
    uint32_t code;
    std::string text;
};
std::mutex g_eventLock;
std::vector<Event> g_events;
void Collect(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    std::lock_guard<std::mutex> hold(g_eventLock);
    g_events.push_back({level, module, code, text ? String(text).ToUtf8() : std::string()});
}

class Traces {
public:
    Traces() {
        level_ = Processor::Trace::setLevel(0);
        Processor::Trace::addSink(&Collect, nullptr, nullptr);
        std::lock_guard<std::mutex> hold(g_eventLock);
        g_events.clear();
    }
    ~Traces() {
        Processor::Trace::removeSink(&Collect);
        Processor::Trace::setLevel(level_);
    }
    std::vector<Event> With(uint32_t module, uint32_t code) {
        std::lock_guard<std::mutex> hold(g_eventLock);
        std::vector<Event> out;
        for (const Event& e : g_events)
            if (e.module == module && e.code == code) out.push_back(e);
        return out;
    }
    // The error events, for a failure's message.
    static std::string ErrorTexts() {
        std::lock_guard<std::mutex> hold(g_eventLock);
        std::string out;
        for (const Event& e : g_events)
            if (e.level >= 4)
                out +=
                    std::to_string(e.module) + "/" + std::to_string(e.code) + " " + e.text + "\n";
        return out;
    }
    size_t Errors() {
        std::lock_guard<std::mutex> hold(g_eventLock);
        size_t n = 0;
        for (const Event& e : g_events) n += e.level >= 4;
        return n;
    }

private:
    int32_t level_;
};

rio_dir* FileSystemRoot() {
    static posix_dir root("/");
    return &root;
}

uint32_t RunInBatch(DaProcessor::OperationImpl* op) {
    AutoRef<DaProcessor::Operation> ref(static_cast<DaProcessor::Operation*>(op));
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(ref));
    return batch->Run();
}

std::string Stat(const std::string& format, const std::string& path) {
    return RunTool({"stat", "-c", format, path}).out;
}

// The program as it runs: the file-level archive, its backup and restore
// processes and the mount root are installed; the layer runs without the
// local computer (no disk is touched by a file-level operation).
class FileLevelOperationsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"diff", "stat", "cp", "cmp"})) return;
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        DaProcessor::InstallFileArchive();
        DaProcessor::InstallFileBackupProcess();
        DaProcessor::InstallFileRestore();
        oldRoot_ = backupmedia::SetMountRootProvider(&FileSystemRoot);
        tree_ = t_.File("src/tree");
        out_ = t_.File("out");
        fs::create_directories(out_);
        ready_ = true;
    }
    void TearDown() override {
        if (!ready_) return;
        backupmedia::SetMountRootProvider(oldRoot_);
        SetFileBackupMaker(nullptr);
        SetFileRestoreMaker(nullptr);
        DaProcessor::SetFileArchiveFactory(nullptr);
        if (da_is_initialized()) da_shutdown();
    }

    // Files and folders with their own modes and times, a hard link, a
    // symbolic link, an empty folder; a folder to exclude and files that
    // the mask leaves out.
    void MakeTree() {
        fs::create_directories(tree_ + "/docs/deep");
        fs::create_directories(tree_ + "/empty");
        fs::create_directories(tree_ + "/skip/inner");
        WriteFile(tree_ + "/docs/readme.txt", "read me\n");
        WriteFile(tree_ + "/docs/deep/big.bin", Random(700000, 7));
        WriteFile(tree_ + "/run.sh", "#!/bin/sh\necho run\n");
        WriteFile(tree_ + "/private.key", "0123456789");
        WriteFile(tree_ + "/empty.file", "");
        WriteFile(tree_ + "/skip/inner/never", "excluded");
        WriteFile(tree_ + "/scratch.tmp", "masked");
        WriteFile(tree_ + "/docs/deep/more.TMP", "masked too");
        fs::create_hard_link(tree_ + "/docs/readme.txt", tree_ + "/docs/deep/hard link");
        fs::create_symlink("docs/readme.txt", tree_ + "/link");
        ::chmod((tree_ + "/run.sh").c_str(), 0755);
        ::chmod((tree_ + "/private.key").c_str(), 0600);
        ::chmod((tree_ + "/docs/deep").c_str(), 0750);
        ::chmod((tree_ + "/empty").c_str(), 0700);
        time_t t = 1300000000;
        for (const char* p : {"/docs/readme.txt", "/docs/deep/big.bin", "/run.sh", "/private.key",
                              "/empty.file", "/link", "/docs/deep", "/empty", "/docs"})
            RestoreTest::SetTime(tree_ + p, t += 86400 * 37 + 11);
    }

    // A script as a task would hand it, read into its operation.
    void ReadScript(Processor::Script& script, const std::string& name, const std::string& text) {
        const std::string path = t_.Write(name, text);
        if (TestSupport::HaveTool("xmllint")) {
            EXPECT_EQ(RunTool({"xmllint", "--noout", path}).status, 0) << text;
        }
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(doc, source, line, column)) << text;
        ASSERT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done) << text;
    }

    std::string BackupText(const std::string& archive) {
        return "<?xml version=\"1.0\"?>\n<backup>\n"
               "  <files>\n    <include>" +
               tree_ + "</include>\n    <exclude>" + tree_ + "/skip</exclude>\n    <include>" +
               t_.File("src/not there") +
               "</include>\n  </files>\n"
               "  <filtering exclude_by_mask=\"true\"><mask>*.tmp</mask></filtering>\n"
               "  <archive><file>" +
               archive +
               "</file></archive>\n"
               "  <options compression=\"normal\" description=\"the files\"/>\n"
               "  <quiet message=\"all\"/>\n</backup>\n";
    }

    // Restores the archive by a script into the folder; files: the
    // script's files element (empty: none, the whole pit).
    void RestoreInto(const std::string& archive, const std::string& folder,
                     const std::string& files = "") {
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::RestoreScript script(*op);
        ReadScript(script, "restore.xml",
                   "<restore><archive><file>" + archive + "</file></archive><destination>" +
                       folder + "</destination>" + files +
                       "<file_restoring overwrite_new=\"always\"/>"
                       "<quiet message=\"all\"/></restore>\n");
        if (HasFatalFailure()) return;
        EXPECT_EQ(RunInBatch(op), 0u) << Traces::ErrorTexts();
        EXPECT_TRUE(op->IsFileRestore()) << "a file-level archive restores files";
    }

    uint32_t Check(const std::string& archive) {
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::ArchiveOperaionScript script(*op, *op);
        ReadScript(script, "check.xml",
                   "<check><archive><file>" + archive + "</file></archive></check>\n");
        op->SetQuietMode(1);
        return RunInBatch(op);
    }

    // The restored copy of the tree: the restore writes the chain of
    // folders from the top of the volume the tree lies on.
    static std::string Find(const std::string& restored) {
        if (fs::exists(restored + "/run.sh")) return restored;
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.path().filename() == "run.sh") return e.path().parent_path().string();
        return "";
    }

    TestSupport::TempDir t_;
    std::string tree_, out_;
    bool ready_ = false;
    backupmedia::MountRootProvider oldRoot_ = nullptr;
};

TEST_F(FileLevelOperationsIntegration, AScriptedBackupIsCheckedAndRestoredIntoANewFolder) {
    MakeTree();
    const std::string archive = out_ + "/files.tib";
    Traces traces;
    {
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "backup.xml", BackupText(archive));
        if (HasFatalFailure()) return;
        // The path that is not there is left out with its trace.
        ASSERT_TRUE(op->GetFileSelection());
        EXPECT_EQ(op->GetFileSelection()->include, std::vector<String>{String(tree_.c_str())});
        EXPECT_EQ(op->ArchiveKind(), DaProcessor::kFileLevelArchive);
        const auto missing = traces.With(4, 17);
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_NE(missing[0].text.find("not there"), std::string::npos) << missing[0].text;
        EXPECT_EQ(RunInBatch(op), 0u);
    }
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(Check(archive), 0u) << "the check finds the archive sound";

    // A copy with one byte changed in its middle is not sound.
    const std::string broken = out_ + "/broken.tib";
    fs::copy_file(archive, broken);
    {
        std::fstream f(broken, std::ios::binary | std::ios::in | std::ios::out);
        const std::streamoff at = std::streamoff(fs::file_size(broken) / 2);
        f.seekg(at);
        const char c = char(f.get());
        f.seekp(at);
        f.put(char(c ^ 0x5A));
    }
    EXPECT_NE(Check(broken), 0u) << "a flipped byte fails the check";

    const std::string restored = t_.File("restored");
    RestoreInto(archive, restored);
    if (HasFatalFailure()) return;
    const std::string back = Find(restored);
    ASSERT_FALSE(back.empty()) << "nothing restored under " << restored;

    // What the backup should have kept: the tree less the excluded folder
    // and the masked files (the mask is matched without case).
    const std::string want = t_.File("want");
    ASSERT_EQ(RunTool({"cp", "-a", tree_, want}).status, 0);
    fs::remove_all(want + "/skip");
    fs::remove(want + "/scratch.tmp");
    fs::remove(want + "/docs/deep/more.TMP");
    const auto diff = RunTool({"diff", "-r", "--no-dereference", want, back});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_FALSE(fs::exists(back + "/skip")) << "an excluded folder never comes back";
    EXPECT_FALSE(fs::exists(back + "/scratch.tmp")) << "a masked file never comes back";
    EXPECT_FALSE(fs::exists(back + "/docs/deep/more.TMP"));

    // Modes, sizes and times of every entry (a link's own), the link's
    // target, the hard link one file.
    for (const auto& e : fs::recursive_directory_iterator(want)) {
        const std::string rel = e.path().lexically_relative(want).string();
        const bool link = e.is_symlink();
        const bool dir = e.is_directory() && !link;
        // A folder's time is the restore's once it is written into.
        const std::string format = dir ? "%F %a" : link ? "%F %s %Y" : "%F %a %s %Y";
        EXPECT_EQ(Stat(format, back + "/" + rel), Stat(format, want + "/" + rel))
            << rel << " (" << format << ")";
        if (link) {
            EXPECT_EQ(fs::read_symlink(back + "/" + rel), fs::read_symlink(e.path())) << rel;
        }
    }
    EXPECT_EQ(fs::read_symlink(back + "/link"), fs::path("docs/readme.txt"));
    EXPECT_EQ(Stat("%i %h", back + "/docs/readme.txt"),
              Stat("%i %h", back + "/docs/deep/hard link"))
        << "the hard link is one file again";
    EXPECT_EQ(Stat("%h", back + "/docs/readme.txt"), "2\n");
}

// A place given by name as a backup source: a folder place is backed up
// file by file and restored whole; a name that is no folder is refused
// with its trace and selects nothing.
TEST_F(FileLevelOperationsIntegration, AFolderPlaceIsASourceBackedUpAndRestored) {
    MakeTree();
    const std::string archive = out_ + "/place.tib";
    auto script_text = [&](const std::string& place) {
        return "<?xml version=\"1.0\"?>\n<backup>\n  <source place=\"" + place +
               "\"/>\n  <archive><file>" + archive +
               "</file></archive>\n  <quiet message=\"all\"/>\n</backup>\n";
    };
    {
        Traces traces;
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "backup.xml", script_text(tree_));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(op->GetFileSelection());
        EXPECT_EQ(op->GetFileSelection()->include, std::vector<String>{String(tree_.c_str())});
        EXPECT_EQ(op->ArchiveKind(), DaProcessor::kFileLevelArchive);
        EXPECT_EQ(RunInBatch(op), 0u) << Traces::ErrorTexts();
        EXPECT_TRUE(traces.With(1, 1014).empty());
    }
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(Check(archive), 0u) << "the check finds the archive sound";
    const std::string restored = t_.File("restored");
    RestoreInto(archive, restored);
    if (HasFatalFailure()) return;
    const std::string back = Find(restored);
    ASSERT_FALSE(back.empty()) << "nothing restored under " << restored;
    const auto diff = RunTool({"diff", "-r", "--no-dereference", tree_, back});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;

    // Names that are no folder: a file, a missing path, a folder below a
    // file.
    for (const std::string& name :
         {tree_ + "/run.sh", t_.File("src/not there"), tree_ + "/run.sh/inner"}) {
        SCOPED_TRACE(name);
        Traces traces;
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        const std::string text = script_text(name);
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(doc, source, line, column)) << text;
        EXPECT_NE(script.Parse(*doc.Root()), Processor::ParseResult::Done);
        EXPECT_FALSE(op->GetFileSelection());
        const auto refused = traces.With(1, 1014);
        ASSERT_EQ(refused.size(), 1u) << Traces::ErrorTexts();
        EXPECT_NE(refused[0].text.find(name), std::string::npos) << refused[0].text;
    }
}

// A restore script's own choice: the whole pit less the names its masks
// exclude, from a pit whose top is the volume entry ("/") that a backup
// through the mount root makes.
// Files out of a sector image come from the image mounted as a folder
// tree. When it cannot be mounted (no file system the mount could read,
// here: no mounter at all), the restore fails before the destination is
// touched, never a success that restored nothing.
TEST_F(FileLevelOperationsIntegration, FilesOfAnImageComeOnlyFromItsMountedTree) {
    if (!ready_) return;
    {
        ArchiveTest::Source source(t_.File("disk.img"), 256, 5);
        Tessarin::TsImageArchive writer;
        posix_dir out(out_);
        ASSERT_TRUE(writer.OpenArchiveFile(String(u"image.tib"), &out));
        writer.SetArchiveKind(DaProcessor::kSectorImageArchive);
        ASSERT_EQ(writer.OpenForWriting(), DaProcessor::kOpened);
        ASSERT_TRUE(writer.CurrentBuilder());
        ASSERT_FALSE(ArchiveTest::BackUp(*writer.CurrentBuilder(), source).Failed());
        ASSERT_FALSE(writer.CurrentBuilder()->Close().Failed());
        writer.Close();
    }
    const std::string restored = t_.File("restored");
    auto* op = new Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    DaProcessor::RestoreScript script(*op);
    ReadScript(script, "restore.xml",
               "<restore><archive><file>" + out_ + "/image.tib</file></archive><destination>" +
                   restored +
                   "</destination><files><include>/docs</include></files>"
                   "<quiet message=\"all\"/></restore>\n");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(op->IsFileRestore()) << "an include list makes a file restore";
    EXPECT_NE(RunInBatch(op), 0u);
    EXPECT_FALSE(fs::exists(restored)) << "nothing is written";
    EXPECT_EQ(op->ArchiveKind(), DaProcessor::kSectorImageArchive);

    // With the image's tree at hand (a folder stands for the mounted
    // image), the run is the file-level process: the chosen folder is
    // copied, and only it.
    MakeTree();
    struct Mounter {
        explicit Mounter(std::string tree) {
            SetArchiveComputerMounter([tree](da_value) -> std::unique_ptr<rio_dir> {
                return std::make_unique<posix_dir>(tree);
            });
        }
        ~Mounter() { SetArchiveComputerMounter(nullptr); }
    } mounter(tree_);
    auto* again = new Restore;
    AutoRef<DaProcessor::Operation> hold(static_cast<DaProcessor::Operation*>(again));
    DaProcessor::RestoreScript second(*again);
    ReadScript(second, "restore2.xml",
               "<restore><archive><file>" + out_ + "/image.tib</file></archive><destination>" +
                   restored +
                   "</destination><files><include>/docs</include></files><quiet "
                   "message=\"all\"/></restore>\n");
    if (HasFatalFailure()) return;
    EXPECT_EQ(RunInBatch(again), 0u) << Traces::ErrorTexts();
    String summary;
    again->GetSummary(summary);
    EXPECT_NE(summary.ToUtf8().find("Backup type: Image"), std::string::npos);
    EXPECT_NE(summary.ToUtf8().find("Restoration of: Files"), std::string::npos);
    std::string copied;
    if (fs::exists(restored))
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.path().filename() == "readme.txt") copied = e.path().string();
    ASSERT_FALSE(copied.empty()) << "the chosen folder was restored";
    EXPECT_EQ(RunTool({"cmp", copied, tree_ + "/docs/readme.txt"}).status, 0);
    for (const auto& e : fs::recursive_directory_iterator(restored))
        EXPECT_NE(e.path().filename(), "run.sh") << "only the chosen folder";
}

// A restore's texts and the folder tree of a file-level archive's pit: the
// summary says where from, what and where to, with outside text protected,
// and counts the archive's backups.
TEST_F(FileLevelOperationsIntegration, ARestoreSummarisesItsArchiveAndOpensItsPitAsAFolderTree) {
    if (!ready_) return;
    MakeTree();
    const std::string archive = out_ + "/files.tib";
    for (const char* mode : {"", " incremental=\"on\""}) {
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        std::string text = BackupText(archive);
        const std::string options = "description=\"the files\"";
        text.insert(text.find(options) + options.size(), mode);
        ReadScript(script, "backup.xml", text);
        if (HasFatalFailure()) return;
        ASSERT_EQ(RunInBatch(op), 0u) << mode;
    }
    auto* op = new Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    posix_dir out(out_);
    ASSERT_TRUE(op->OpenArchiveFile(String(u"files.tib"), &out));
    op->SetArchiveDescription(String(u"<b>weekly</b>"));
    op->SetDestination(String(u"/srv/<new>"));
    ASSERT_EQ(op->OpenForReading(), DaProcessor::kOpened);
    String summary;
    ASSERT_GT(op->GetSummary(summary), 0);
    const std::u16string text = summary.ToU16();
    String where;
    ASSERT_TRUE(op->Location()->GetDisplayName(where));
    for (const std::u16string& part :
         {std::u16string(u"<bold>Restore data</bold>"),
          u"From file: " + Processor::ProtectMarkup(where).ToU16(),
          Processor::ProtectMarkup(String(u"<b>weekly</b>")).ToU16(),
          std::u16string(u"Backup type: Files"), std::u16string(u"Restoration of: Files"),
          u"Destination: " + Processor::ProtectMarkup(String(u"/srv/<new>")).ToU16(),
          std::u16string(u"Increments: 2"), std::u16string(u"Created: ")})
        EXPECT_NE(text.find(part), std::u16string::npos) << String(part.c_str()).ToUtf8();
    EXPECT_EQ(text.find(u"<b>weekly"), text.find(u"\uf800<b>weekly") + 1) << "never mark-up";
    String described;
    op->Describe(described);
    EXPECT_EQ(described.ToU16(), text);
    String title;
    EXPECT_GT(op->GetTitle(title), 0);
    EXPECT_EQ(title.ToUtf8(), "Recovering");

    // The chosen pit as a folder tree: the same one until the archive is
    // closed, a new one after.
    i_dir* tree = op->MountImage();
    ASSERT_TRUE(tree);
    EXPECT_EQ(op->MountImage(), tree);
    std::unique_ptr<i_dir::iterator> it(tree->Iterate());
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->Succeeded()) << "the pit holds the backed-up files";
    it.reset();
    op->Close();
    EXPECT_TRUE(op->MountImage());
}

TEST_F(FileLevelOperationsIntegration, AMaskedRestoreLeavesOutOnlyTheMaskedNames) {
    MakeTree();
    const std::string archive = out_ + "/files.tib";
    {
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "backup.xml", BackupText(archive));
        if (HasFatalFailure()) return;
        ASSERT_EQ(RunInBatch(op), 0u);
    }
    const std::string partial = t_.File("partial");
    RestoreInto(archive, partial,
                "<files><mask-mode>exclude</mask-mode><mask>*.key</mask>"
                "<mask>big.bin</mask></files>");
    if (HasFatalFailure()) return;
    const std::string some = Find(partial);
    ASSERT_FALSE(some.empty()) << RunTool({"find", partial}).out << Traces::ErrorTexts();
    const std::string want = t_.File("want");
    ASSERT_EQ(RunTool({"cp", "-a", tree_, want}).status, 0);
    for (const char* gone :
         {"/skip", "/scratch.tmp", "/docs/deep/more.TMP", "/private.key", "/docs/deep/big.bin"})
        fs::remove_all(want + gone);
    const auto diff = RunTool({"diff", "-r", "--no-dereference", want, some});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// Include and exclude paths that name the volume entry ("/") of such a
// pit and what lies below it, and the mask modes: "ignore" (also the
// default) keeps the masked names, "exclude" leaves them out.
TEST_F(FileLevelOperationsIntegration, PathsBelowTheVolumeEntryAndTheMaskModes) {
    MakeTree();
    const std::string archive = out_ + "/files.tib";
    {
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "backup.xml", BackupText(archive));
        if (HasFatalFailure()) return;
        ASSERT_EQ(RunInBatch(op), 0u);
    }
    // What the backup left out.
    const std::vector<std::string> backedUpWithout = {"/skip", "/scratch.tmp",
                                                      "/docs/deep/more.TMP"};
    struct Case {
        const char* name;
        std::string files;
        std::vector<std::string> gone;
    };
    const Case cases[] = {
        {"a folder below the volume entry",
         "<files><include>" + tree_ + "/docs</include></files>",
         {"/empty", "/run.sh", "/private.key", "/empty.file", "/link"}},
        {"the volume entry itself", "<files><include>/</include></files>", {}},
        {"an excluded folder below the volume entry",
         "<files><exclude>" + tree_ + "/docs</exclude></files>",
         {"/docs"}},
        {"an excluded file below the volume entry",
         "<files><include>" + tree_ + "</include><exclude>" + tree_ +
             "/private.key</exclude></files>",
         {"/private.key"}},
        {"masks in the ignore mode",
         "<files><mask-mode>ignore</mask-mode><mask>*.key</mask></files>",
         {}},
        {"masks without a mode are ignored", "<files><mask>*.key</mask></files>", {}},
        {"masks in the exclude mode",
         "<files><mask-mode>exclude</mask-mode><mask>*.key</mask></files>",
         {"/private.key"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string restored = t_.File("case" + std::to_string(n));
        RestoreInto(archive, restored, c.files);
        if (HasFatalFailure()) return;
        // The restored copy of the tree folder (the chain of folders from
        // the volume's top leads to it).
        std::string back;
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.is_directory() && e.path().filename() == "tree" &&
                e.path().parent_path().filename() == "src")
                back = e.path().string();
        ASSERT_FALSE(back.empty()) << RunTool({"find", restored}).out << Traces::ErrorTexts();
        const std::string want = t_.File("want" + std::to_string(n++));
        ASSERT_EQ(RunTool({"cp", "-a", tree_, want}).status, 0);
        for (const std::string& gone : backedUpWithout) fs::remove_all(want + gone);
        for (const std::string& gone : c.gone) fs::remove_all(want + gone);
        const auto diff = RunTool({"diff", "-r", "--no-dereference", want, back});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

TEST_F(FileLevelOperationsIntegration, ACancelFromAnotherThreadLeavesNoArchive) {
    fs::create_directories(tree_);
    // Enough data that the walk is still running when the cancel comes.
    for (int i = 0; i < 40; ++i)
        WriteFile(tree_ + "/part" + std::to_string(i), Random(1 << 20, uint32_t(100 + i)));
    const std::string archive = out_ + "/cancelled.tib";
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    DaProcessor::BackupScript script(*op);
    ReadScript(script, "cancel.xml",
               "<backup><files><include>" + tree_ + "</include></files><archive><file>" + archive +
                   "</file></archive><options compression=\"high\"/>"
                   "<quiet message=\"all\"/></backup>");
    if (HasFatalFailure()) return;
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(keep));
    // The cancel comes once the archive is being written, from another
    // thread, and again until the run ends (it takes the archive's lock).
    std::atomic<bool> stop{false};
    std::atomic<bool> sent{false};
    std::thread canceller([&] {
        while (!stop.load()) {
            bool writing = false;
            for (const auto& e : fs::directory_iterator(out_)) writing = true, (void)e;
            if (writing || sent.load()) {
                op->Cancel();
                sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const uint32_t result = batch->Run();
    stop = true;
    canceller.join();
    EXPECT_TRUE(sent.load()) << "the archive was never seen being written";
    EXPECT_NE(result, 0u) << "a cancelled backup never ends as a success";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out_)) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left[0]);
}

// The backup's file-level steps over a scripted process: what its run,
// its output's completion and the cancel answer, and what the steps make
// of it.
class ScriptedProcess final : public FileBackupProcess {
public:
    struct Log {
        int runs = 0, completions = 0, cancels = 0;
        bool destroyed = false;
    };
    ScriptedProcess(Log& log, uint32_t run_error, uint32_t output_error,
                    const char* run_text = nullptr)
        : log_(log), runError_(run_error), outputError_(output_error), runText_(run_text) {}
    ~ScriptedProcess() override { log_.destroyed = true; }
    bool Prepare() override { return true; }
    Common::Error Run(uint32_t) override {
        ++log_.runs;
        if (runError_ && runText_)
            return Common::MakeErrorRecordText(COMMON_HERE, runError_, runText_);
        return runError_ ? Common::MakeErrorRecord(COMMON_HERE, runError_) : Common::Error();
    }
    Common::Error CompleteOutput() override {
        ++log_.completions;
        return outputError_ ? Common::MakeErrorRecord(COMMON_HERE, outputError_) : Common::Error();
    }
    void Cancel() override { ++log_.cancels; }

private:
    Log& log_;
    uint32_t runError_, outputError_;
    const char* runText_;
};

TEST(BackupFileSteps, RunAnswersFromTheArchiverAndTheOutput) {
    struct Case {
        const char* name;
        uint32_t runError, outputError;
        uint32_t answer;
        int completions;
        bool traced;
        const char* runText = nullptr;  // the walk's error's own message
        // What the trace says: the error's own message, or else the
        // general text.
        const char* shown = "Unknown error during backup operation.";
    };
    const Case cases[] = {
        {"success", 0, 0, 0, 1, false},
        {"the user's cancel in the walk", Processor::Err::Cancelled, 0, 2, 0, false},
        // (Numbers with no standard text of their own, whichever catalogue
        // is loaded: the general text is shown.)
        {"the walk fails", 0x70002, 0, 1, 0, true},
        {"the walk fails with its own message", 0x40006, 0, 1, 0, true,
         "Cannot read /data/report.odt", "Cannot read /data/report.odt"},
        {"the output fails to close", 0, 0x70006, 1, 1, true},
        {"the output's cancel", 0, Processor::Err::Cancelled, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Traces traces;
        ScriptedProcess::Log log;
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        op->SetFileProcess(
            std::make_unique<ScriptedProcess>(log, c.runError, c.outputError, c.runText));
        EXPECT_EQ(op->RunFileProcess(0), c.answer);
        EXPECT_EQ(log.runs, 1);
        EXPECT_EQ(log.completions, c.completions);
        const uint32_t code = c.runError ? c.runError : c.outputError;
        const auto reported = traces.With(code >> 16, code & 0xFFFF);
        EXPECT_EQ(reported.size(), c.traced ? 1u : 0u);
        if (c.traced && !reported.empty()) {
            EXPECT_EQ(reported[0].level, 4);
            EXPECT_NE(reported[0].text.find(c.shown), std::string::npos) << reported[0].text;
            if (c.runText) {
                EXPECT_EQ(reported[0].text.find("Unknown error"), std::string::npos)
                    << reported[0].text;
            }
        }
    }
}

TEST(BackupFileSteps, ACancelBeforeTheRunKeepsTheOutputFromClosing) {
    ScriptedProcess::Log log;
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    // Nothing to cancel yet: only the operation's own flag is raised.
    op->CancelFileProcess();
    op->SetFileProcess(std::make_unique<ScriptedProcess>(log, 0, 0));
    op->Cancel();
    EXPECT_EQ(log.cancels, 1) << "the cancel reaches the process";
    EXPECT_EQ(op->RunFileProcess(0), 2u);
    EXPECT_EQ(log.completions, 0) << "a cancelled backup is never closed as finished";
    op->FinishFileProcess();
    EXPECT_TRUE(log.destroyed);
    // Finish without a process releases the location all the same.
    op->FinishFileProcess();
    op->CancelFileProcess();
    EXPECT_EQ(log.cancels, 1);
    EXPECT_EQ(op->RunFileProcess(0), 1u) << "no process: a failure";
}

// The backup script's `files` element over a real folder as the mount
// root: what is read, what is refused without a lookup, and the written
// script read back into an equal selection with its log-ons.
class FilesElement : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(t_.File("root/d/sub"));
        WriteFile(t_.File("root/d/f"), "f");
        root_ = std::make_unique<posix_dir>(t_.File("root"));
        g_root = root_.get();
        old_ = backupmedia::SetMountRootProvider([]() -> rio_dir* { return g_root; });
    }
    void TearDown() override {
        backupmedia::SetMountRootProvider(old_);
        g_root = nullptr;
    }
    static std::unique_ptr<Processor::XmlElement> Tree(const std::string& text) {
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column)) << text;
        return doc.Root() ? doc.Root()->Clone() : std::make_unique<Processor::XmlElement>("none");
    }

    static inline rio_dir* g_root = nullptr;
    TestSupport::TempDir t_;
    std::unique_ptr<posix_dir> root_;
    backupmedia::MountRootProvider old_ = nullptr;
};

TEST_F(FilesElement, EntriesThatDoNotResolveAreLeftOutWithTheirTrace) {
    const std::string longest(40000, 'x');
    struct Case {
        std::string files;
        std::vector<String> include, exclude;
        size_t notFound;
    };
    const Case cases[] = {
        {"<include>d</include><exclude>d/f</exclude>", {String(u"d")}, {String(u"d/f")}, 0},
        {"<include>d/sub/</include><include>d/f</include>",
         {String(u"d/sub/"), String(u"d/f")},
         {},
         0},
        // Not there, or never looked up: left out, and said so.
        {"<include>missing</include><exclude>d/missing</exclude>", {}, {}, 2},
        {"<include>" + longest + "</include>", {}, {}, 1},
        // No path at all: nothing to say.
        {"<include></include><include/>", {}, {}, 0},
        // Other children and texts of the element are not entries.
        {"<mask>d</mask>text<file>d</file><include>d</include>", {String(u"d")}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.substr(0, 80));
        Traces traces;
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        EXPECT_EQ(script.Parse(*Tree("<backup><files>" + c.files + "</files></backup>")),
                  Processor::ParseResult::Done);
        ASSERT_TRUE(op->GetFileSelection()) << "the element still gives a selection";
        EXPECT_EQ(op->GetFileSelection()->include, c.include);
        EXPECT_EQ(op->GetFileSelection()->exclude, c.exclude);
        EXPECT_EQ(op->ArchiveKind(), DaProcessor::kFileLevelArchive);
        const auto missing = traces.With(4, 17);
        EXPECT_EQ(missing.size(), c.notFound);
        for (const Event& e : missing) EXPECT_EQ(e.level, 4);
    }
}

// Each entry keeps its own log-on: one left out between them (not found)
// never shifts a log-on onto the next path.
TEST_F(FilesElement, EachPathKeepsItsOwnLogOn) {
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    DaProcessor::BackupScript script(*op);
    ASSERT_EQ(script.Parse(*Tree("<backup><files>"
                                 "<include username=\"bob\">d</include>"
                                 "<include username=\"eve\">missing</include>"
                                 "<exclude username=\"joe\">d/missing</exclude>"
                                 "<include>d/sub</include>"
                                 "<exclude>d/sub</exclude>"
                                 "<include username=\"amy\">d/f</include>"
                                 "</files></backup>")),
              Processor::ParseResult::Done);
    const auto selection = op->GetFileSelection();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->include,
              (std::vector<String>{String(u"d"), String(u"d/sub"), String(u"d/f")}));
    EXPECT_EQ(selection->exclude, std::vector<String>{String(u"d/sub")});
    const char16_t* users[] = {u"bob", u"", u"amy"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(FileSelection::LoginOf(selection->includeLogins, i).user, String(users[i])) << i;
    EXPECT_TRUE(FileSelection::LoginOf(selection->excludeLogins, 0).user.isEmpty());
}

TEST_F(FilesElement, TheWrittenScriptReadsBackWithItsLogOns) {
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    {
        DaProcessor::BackupScript script(*op);
        const String encoded = DaProcessor::EncodeCredential(String(u"s3cret pass"));
        ASSERT_EQ(script.Parse(*Tree("<backup><files><include username=\"bob\" password=\"" +
                                     encoded.ToUtf8() +
                                     "\">d</include><include>d/sub</include>"
                                     "<exclude username=\"amy\">d/f</exclude></files></backup>")),
                  Processor::ParseResult::Done);
    }
    const auto selection = op->GetFileSelection();
    ASSERT_TRUE(selection);
    ASSERT_EQ(selection->include.size(), 2u);
    EXPECT_EQ(FileSelection::LoginOf(selection->includeLogins, 0).user, String(u"bob"));
    EXPECT_EQ(FileSelection::LoginOf(selection->includeLogins, 0).password, String(u"s3cret pass"));
    EXPECT_TRUE(FileSelection::LoginOf(selection->includeLogins, 1).user.isEmpty());
    EXPECT_EQ(FileSelection::LoginOf(selection->excludeLogins, 0).user, String(u"amy"));
    EXPECT_TRUE(FileSelection::LoginOf(selection->excludeLogins, 0).password.isEmpty());

    auto root = std::make_unique<Processor::XmlElement>("backup");
    DaProcessor::BackupScript writer_script(*op);
    Processor::XMLScript writer(&writer_script);
    writer.Write(*root);
    const Processor::XmlElement* files = nullptr;
    for (const auto& c : root->children)
        if (c && c->name == "files") files = c.get();
    ASSERT_TRUE(files) << "a file selection is written as a files element";
    std::vector<std::string> names;
    for (const auto& c : files->children)
        if (c) {
            names.push_back(c->name);
            EXPECT_EQ(c->GetAttribute("password", u"").find(u"s3cret"), std::u16string::npos)
                << "a password is never written in the clear";
        }
    EXPECT_EQ(names, (std::vector<std::string>{"include", "include", "exclude"}));

    auto* again = new Backup;
    AutoRef<DaProcessor::Operation> keep_again(static_cast<DaProcessor::Operation*>(again));
    DaProcessor::BackupScript read_back(*again);
    EXPECT_EQ(read_back.Parse(*root), Processor::ParseResult::Done);
    const auto second = again->GetFileSelection();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->include, selection->include);
    EXPECT_EQ(second->exclude, selection->exclude);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(FileSelection::LoginOf(second->includeLogins, i).user,
                  FileSelection::LoginOf(selection->includeLogins, i).user);
        EXPECT_EQ(FileSelection::LoginOf(second->includeLogins, i).password,
                  FileSelection::LoginOf(selection->includeLogins, i).password);
    }
    EXPECT_EQ(FileSelection::LoginOf(second->excludeLogins, 0).user, String(u"amy"));
}

TEST(BackupFileSteps, FinishWithoutAProcessReleasesTheLocationsWriter) {
    DaProcessor::InstallFileArchive();
    TestSupport::TempDir t;
    {
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir dir(t.Path());
        ASSERT_TRUE(op->OpenArchiveFile(String(u"unfinished.tib"), &dir));
        op->SetArchiveKind(DaProcessor::kFileLevelArchive);
        ASSERT_EQ(op->OpenForWriting(), DaProcessor::kOpened);
        ASSERT_TRUE(op->CurrentFileBuilder());
        op->FinishFileProcess();
        EXPECT_FALSE(op->CurrentFileBuilder()) << "the writer went with the location's streams";
    }
    DaProcessor::SetFileArchiveFactory(nullptr);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(t.Path())) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << "an archive never closed is not left: " << left[0];
}

// The batch's position over a file-level backup: it never goes back and
// ends at the total.
TEST_F(FileLevelOperationsIntegration, ABackupsPositionRisesWhileItWritesAndEndsAtTheTotal) {
    MakeTree();
    const std::string archive = out_ + "/position.tib";
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    DaProcessor::BackupScript script(*op);
    ReadScript(script, "backup.xml", BackupText(archive));
    if (HasFatalFailure()) return;
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(keep));
    auto* recorder = new ArchiveTest::PositionRecorder;
    AutoRef<Processor::ProgressHandler> hold(recorder);
    batch->SetProgressHandler(hold);
    EXPECT_EQ(batch->Run(), 0u);
    // The file-level archiver shows its percentage only once its scan has
    // counted the bytes, which runs beside the writing: on a loaded machine
    // a small tree may be written before, so no position inside the run is
    // asked for here.
    ArchiveTest::ExpectRisingToTotal(*recorder, 0);
    EXPECT_TRUE(fs::exists(archive));
}

}  // namespace
}  // namespace Tessarin

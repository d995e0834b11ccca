// A file-level backup run by the backup operation with its file-level
// steps, over the program's environment (the mount root, partitions told
// by their devices, snapshots that read the live volume): written through
// the file location's builder, judged by restoring it and diff -r.
#include "backup/file_writer/cd_archive_appender.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/backup/pits.h"
#include "processor/backup/restore_operation.h"
#include "processor/diskadm/da_api.h"

using namespace ImagerTest;
using namespace DaProcessor;
using Processor::AutoRef;
using Processor::String;

namespace {

rio_dir* FileSystemRoot() {
    static posix_dir root("/");
    return &root;
}

struct Installed {
    Installed() {
        da_init(DaInit::kNoLocal);
        InstallFileArchive();
        InstallFileBackupProcess();
        old = backupmedia::SetMountRootProvider(&FileSystemRoot);
    }
    ~Installed() {
        backupmedia::SetMountRootProvider(old);
        Tessarin::SetFileBackupMaker(nullptr);
        SetFileArchiveFactory(nullptr);
        da_shutdown();
    }
    backupmedia::MountRootProvider old;
};

// One backup of the source into folder/files.tib by the operation.
uint32_t BackUp(const std::string& folder, const std::string& source, uint32_t mode,
                const char16_t* comment, const Tessarin::FileLogin& login = {}) {
    auto* op = new Tessarin::Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    posix_dir dir(folder);
    if (!op->OpenArchiveFile(String(u"files.tib"), &dir)) return 100;
    op->SetArchiveKind(kFileLevelArchive);
    op->SetAppendMode(mode);
    auto selection = std::make_shared<Tessarin::FileSelection>();
    selection->include.push_back(String(source.c_str()));
    selection->includeLogins.push_back(login);
    selection->exclude.push_back(String((source + "/skip").c_str()));
    op->SetFileSelection(selection);
    op->SetExclusionFlag(Tessarin::kExcludeByMask, true);
    op->SetExclusionMasks({String(u"*.o")});
    op->SetDescription(String(comment));
    op->SetCompression(2);
    if (!op->Initialize()) return 101;
    if (!op->Prepare(AutoRef<Processor::Progress>())) return 102;
    const uint32_t result = op->Perform(AutoRef<Processor::Progress>());
    op->Complete();
    return result;
}

}  // namespace

TEST(BackupOperationJoinIntegration, FullAndIncrementalThroughTheOperation) {
    if (!TestSupport::RequireTools({"diff", "cp"})) return;
    Installed installed;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    MakeTree(source);
    fs::create_directories(source + "/skip");
    WriteFile(source + "/skip/file", "excluded");
    WriteFile(source + "/docs/build.o", "masked");
    ASSERT_EQ(BackUp(dir.Path(), source, 0, u"full"), 0u);
    WriteFile(source + "/docs/readme.txt", "changed for the second pit");
    ASSERT_EQ(BackUp(dir.Path(), source, 1, u"incremental"), 0u);

    // The appended pit is a volume of its own: read through the location.
    auto* op = new Tessarin::Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    posix_dir folder(dir.Path());
    ASSERT_TRUE(op->OpenArchiveFile(String(u"files.tib"), &folder));
    op->SetArchiveKind(kFileLevelArchive);
    ASSERT_EQ(op->OpenForReading(), kOpened) << std::hex << op->LastOpenError().Code();
    FileBackupReader* files = op->CurrentFileReader();
    ASSERT_TRUE(files);
    ASSERT_TRUE(Unlock(*files, ""));
    ASSERT_EQ(files->GetPitCount(), 2u);
    EXPECT_EQ(files->GetPitComment(1), String(u"full"));
    {
        // The pit browser lists them through the reader, with their kinds.
        PitsBrowser browser;
        std::unique_ptr<Processor::Browser::Iterator> it = browser.IterateArchive(*op);
        ASSERT_TRUE(it);
        std::vector<uint32_t> kinds;
        for (; it->HasCurrent() && kinds.size() < 10; it->StepForward()) {
            AutoRef<ArchivePit> pit =
                Processor::QueryFrom<ArchivePit>(it->CurrentBrowserItem().Get());
            ASSERT_TRUE(pit);
            kinds.push_back(pit->GetPitKind());
        }
        EXPECT_EQ(kinds, (std::vector<uint32_t>{PitKind::kFull, PitKind::kIncremental}));
    }
    const std::string target = dir.File("restored");
    fs::create_directories(target);
    posix_dir into(target);
    files->SelectPit(2);
    ASSERT_FALSE(files->Restore(&into, {}, nullptr, nullptr, nullptr));
    CopyTree(source, dir.File("want"));
    fs::remove_all(dir.File("want/skip"));
    fs::remove(dir.File("want/docs/build.o"));
    // The restored tree holds the chain of folders down to the source.
    ExpectNoDiff(dir.File("want"), target + source);
}

// The log-on a script gives a chosen path reaches the backup: a local
// folder knows no log-on, so a user name there stops the backup (it must
// not be dropped on the way and the folder backed up as anyone).
TEST(BackupOperationJoinIntegration, ThePathsLogOnReachesTheBackup) {
    Installed installed;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    WriteFile(source + "/file", "data");
    EXPECT_NE(BackUp(dir.Path(), source, 0, u"", {String(u"alice"), String(u"p4ss")}), 0u);
    EXPECT_EQ(BackUp(dir.Path(), source, 0, u"", {String(u""), String(u"p4ss")}), 0u);
}

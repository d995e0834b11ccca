// The file-level archive behind the archive operations: a backup written
// through a file location's builder, and a file restore run by the restore
// operation with its file-level steps, judged by diff -r.
#include "backup/file_writer/cd_archive_appender.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/backup/restore_operation.h"
#include "processor/diskadm/da_api.h"

using namespace ImagerTest;
using namespace DaProcessor;
using Processor::AutoRef;
using Processor::String;

namespace {

// The provider hands out a bare pointer, so the root is static and stays valid however long the
// restore code holds on to it.
rio_dir* FileSystemRoot() {
    static posix_dir root("/");
    return &root;
}

// Sets up the process-wide hooks for one test and undoes them at its end. A test declares it
// first, so it is destroyed last, after the operations that use the hooks.
struct Installed {
    Installed() {
        da_init(DaInit::kNoLocal);
        InstallFileArchive();
        InstallFileRestore();
        // The former provider is kept so that the destructor can put it back for the tests that
        // follow.
        old = backupmedia::SetMountRootProvider(&FileSystemRoot);
    }
    ~Installed() {
        backupmedia::SetMountRootProvider(old);
        Tessarin::SetFileRestoreMaker(nullptr);
        SetFileArchiveFactory(nullptr);
        da_shutdown();
    }
    backupmedia::MountRootProvider old;
};

void BackUpThroughTheLocation(const std::string& folder, const std::string& source,
                              const char* password) {
    auto* op = new Tessarin::Backup;
    // keep holds the operation until the function ends, while op gives access to the members of
    // the derived class.
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    posix_dir dir(folder);
    ASSERT_TRUE(op->OpenArchiveFile(String(u"files.tib"), &dir));
    // The kind is set before the archive is opened, because opening picks the builder by it: the
    // file builder must exist afterwards and the other one must not.
    op->SetArchiveKind(kFileLevelArchive);
    ASSERT_EQ(op->OpenForWriting(), kOpened);
    FileBackupBuilder* builder = op->CurrentFileBuilder();
    ASSERT_TRUE(builder);
    EXPECT_FALSE(op->CurrentBuilder());
    ASSERT_TRUE(builder->SetPassword(reinterpret_cast<const uint8_t*>(password), strlen(password)));
    builder->SetComment(String(u"through the location"));
    posix_dir src(source);
    ASSERT_FALSE(builder->Run(&src, {}));
    // The builder finishes the archive before the operation closes the location under it.
    ASSERT_FALSE(builder->Close());
    op->Close();
}

TEST(FileArchiveJoinIntegration, ALocationBackupRestoredByTheRestoreOperation) {
    REQUIRE_TOOL("diff");
    REQUIRE_TOOL("cp");
    Installed installed;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    MakeTree(source);
    BackUpThroughTheLocation(dir.Path(), source, "");

    // One volume: the pit's own commit is the archive's.
    EXPECT_FALSE(fs::exists(dir.File("files2.tib")));
    auto* op = new Tessarin::Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    posix_dir folder(dir.Path());
    ASSERT_TRUE(op->OpenArchiveFile(String(u"files.tib"), &folder));
    op->SetArchiveKind(kFileLevelArchive);
    // None of these three nested folders exists yet, so the restore has to create the destination
    // itself.
    const std::string target = dir.File("restored/into/here");
    op->SetDestination(String(target.c_str()));
    op->SetIncludes({String(u"")});
    op->SetExcludes({String(u"licenses")});
    // In exclude mode the mask takes matching files away, on top of the folder that is excluded by
    // name.
    op->SetMasks({String(u"*.txt")});
    op->SetMaskMode(Tessarin::kMaskModeExclude);
    ASSERT_TRUE(op->IsFileRestore());
    ASSERT_TRUE(op->Initialize());
    ASSERT_EQ(op->OpenForReading(), kOpened) << std::hex << op->LastOpenError().Code();
    ASSERT_TRUE(op->CurrentFileReader());
    ASSERT_TRUE(op->Prepare(AutoRef<Processor::Progress>()));
    EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), 0u);
    op->Complete();
    // The expected tree is a copy of the source less what the two filters drop: licenses by name,
    // and docs/readme.txt by the *.txt mask. A file missing from the restore, or one too many,
    // shows up as a difference.
    CopyTree(source, dir.File("want"));
    fs::remove_all(dir.File("want/licenses"));
    fs::remove(dir.File("want/docs/readme.txt"));
    ExpectNoDiff(dir.File("want"), target);
}

// No password is given to the restore operation, so Prepare has to fail, and the one file of the
// backup must not appear at the destination.
TEST(FileArchiveJoinIntegration, ALockedArchiveIsNotRestored) {
    Installed installed;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    WriteFile(source + "/secret", "data");
    BackUpThroughTheLocation(dir.Path(), source, "pw");
    auto* op = new Tessarin::Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    posix_dir folder(dir.Path());
    ASSERT_TRUE(op->OpenArchiveFile(String(u"files.tib"), &folder));
    op->SetArchiveKind(kFileLevelArchive);
    op->SetDestination(String(dir.File("out").c_str()));
    EXPECT_FALSE(op->Prepare(AutoRef<Processor::Progress>()));
    EXPECT_FALSE(fs::exists(dir.File("out/secret")));
}

}  // namespace

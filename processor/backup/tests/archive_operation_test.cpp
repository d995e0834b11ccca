// The operation side of an archive: a file-level archive runs the
// file-level process instead of the commit, and the end of the operation
// closes the archive unless it is to stay open.
#include <gtest/gtest.h>

#include "processor/backup/archive_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/file_archive_double.h"
#include "testkit/temp_dir.h"

namespace DaProcessor {
namespace {

using namespace ArchiveTest;
using Processor::AutoRef;

class RecordingOperation : public ArchiveOperationImpl {
public:
    Tessarin::TsImageArchive archive;
    int fileRuns = 0;

protected:
    Tessarin::TsImageArchive& Archive() override { return archive; }
    uint32_t RunFileLevel(const AutoRef<Processor::Progress>&) override {
        ++fileRuns;
        return 0;
    }
    Processor::String DescriptionText() override { return Processor::String(u"archive job"); }
};

TEST(ArchiveOperation, FileLevelRunsItsProcessAndTheEndClosesTheArchive) {
    struct Installed {
        Installed() { SetFileArchiveFactory(&factory); }
        ~Installed() { SetFileArchiveFactory(nullptr); }
        SlotFactory factory;
    } installed;
    TestSupport::TempDir t;
    auto* op = new RecordingOperation;
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    posix_dir dir(t.Path());
    ASSERT_TRUE(op->archive.OpenArchiveFile(Processor::String(u"f.tib"), &dir));
    op->archive.SetArchiveKind(kFileLevelArchive);
    ASSERT_EQ(op->archive.OpenForWriting(), kOpened);
    EXPECT_TRUE(op->IsFileLevel());
    EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), 0u);
    EXPECT_EQ(op->fileRuns, 1);
    // Kept open: the end leaves the writer.
    op->archive.SetKeepOpen(true);
    op->Complete();
    EXPECT_NE(op->archive.GetOpenState(), 6);
    op->archive.SetKeepOpen(false);
    op->Complete();
    EXPECT_EQ(op->archive.GetOpenState(), 6);
    Processor::String text;
    EXPECT_EQ(op->Describe(text), 1);
    EXPECT_EQ(text.ToUtf8(), "archive job");
    op->SetQuietMode(1);
    op->SetFlag(3);
    EXPECT_EQ(op->GetQuietMode(), 1u);
    EXPECT_EQ(op->GetFlag(), 3u);
}

}  // namespace
}  // namespace DaProcessor

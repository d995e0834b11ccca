// The backup operation's own decisions: the rotation count and its check,
// the media decisions of a quiet run, and its summary keeping outside text
// out of the mark-up.
#include <gtest/gtest.h>

#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"

namespace Tessarin {
namespace {

// A backup whose archive holds a chosen number of images.
class CountedBackup : public Backup {
public:
    int32_t CountImages() override { return images; }
    int32_t images = 0;
};

TEST(BackupOperation, ARotationThatDoesNotFitIsRefusedAndChangesNothing) {
    CountedBackup b;
    EXPECT_TRUE(b.SetRotation(2));
    for (int64_t bad : {int64_t(-1), int64_t(INT32_MIN), int64_t(UINT32_MAX), INT64_MAX}) {
        EXPECT_FALSE(b.SetRotation(bad)) << bad;
        EXPECT_EQ(b.Rotation(), 2u) << bad;
    }
}

TEST(BackupOperation, RotationTwoForcesAFullImageEveryThirdIncrement) {
    // Images already in the archive, and whether the next backup is full.
    const struct {
        int32_t images;
        bool full;
    } cases[] = {{0, true},  {1, false}, {2, false}, {3, false}, {4, true},
                 {5, false}, {6, false}, {7, true},  {-1, true}};
    for (const auto& c : cases) {
        CountedBackup b;
        ASSERT_TRUE(b.SetRotation(2));
        b.SetAppendMode(1);
        b.images = c.images;
        b.CheckRotation();
        EXPECT_EQ(b.AppendMode(), c.full ? 0u : 1u) << c.images << " images";
    }
    // Without a rotation the count is never asked and the mode stays.
    CountedBackup none;
    none.SetAppendMode(2);
    none.images = 4;
    none.CheckRotation();
    EXPECT_EQ(none.AppendMode(), 2u);
}

TEST(BackupOperation, AQuietRunRefusesQuestionsButNotTheRoutineNextFile) {
    const Common::Error failure = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    Backup backup;
    auto* restore = new Restore;
    Processor::AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    // Not quiet: the base question gives the reason back.
    EXPECT_EQ(backup.OnWriteError(2, failure).Code(), Processor::Err::NotFound);
    backup.SetQuietMode(1);
    restore->SetQuietMode(1);
    EXPECT_EQ(backup.OnWriteError(2, failure).Code(), kQuietModeError);
    EXPECT_EQ(backup.OnReadError(2, failure).Code(), 0x103f1u);
    EXPECT_EQ(restore->OnRestoreError(failure).Code(), 0x103f1u);
    // A volume writer starting its next file in a folder asks nobody.
    EXPECT_FALSE(backup.OnWriteError(2, Common::Error()).Failed());
    EXPECT_FALSE(restore->OnReadError(2, Common::Error()).Failed());
}

TEST(BackupOperation, TheSummaryShowsACommentThatReadsLikeMarkupAsText) {
    Backup backup;
    const Processor::String comment(u"nightly <bold>copy</bold> <endl/>");
    backup.SetDescription(comment);
    Processor::String summary;
    ASSERT_GT(backup.GetSummary(summary), 0);
    Processor::StripMessageMarkup(summary);
    const std::u16string shown(summary.Buffer(), size_t(summary.length()));
    EXPECT_NE(shown.find(u"Create Full Backup Archive"), std::u16string::npos);
    EXPECT_NE(shown.find(comment.Buffer()), std::u16string::npos) << "the comment's tags are lost";
}

}  // namespace
}  // namespace Tessarin

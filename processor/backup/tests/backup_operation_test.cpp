// The backup operation's own decisions: the rotation count and its check,
// the media decisions of a quiet run, and its summary keeping outside text
// out of the mark-up.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"

namespace Tessarin {
namespace {

// A backup whose archive holds a chosen number of images.
class CountedBackup : public Backup {
public:
    // Replaces the look into a real archive, so CheckRotation can be driven with any count, a
    // negative one included.
    int32_t CountImages() override { return images; }
    int32_t images = 0;
};

TEST(BackupOperation, ARotationThatDoesNotFitIsRefusedAndChangesNothing) {
    CountedBackup b;
    EXPECT_TRUE(b.SetRotation(2));
    // Two negative values and two that are too large. The argument is 64 bits wide so that these
    // reach the check whole: cut to 32 bits, INT64_MAX would arrive as 0xFFFFFFFF.
    for (int64_t bad : {int64_t(-1), int64_t(INT32_MIN), int64_t(UINT32_MAX), INT64_MAX}) {
        EXPECT_FALSE(b.SetRotation(bad)) << bad;
        // Checked after each refusal: the 2 set before the loop must still stand.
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
        // Starts as incremental, so a forced full image shows as a change to mode 0. CheckRotation
        // rewrites this mode, which is why each case has its own object.
        b.SetAppendMode(1);
        b.images = c.images;
        b.CheckRotation();
        EXPECT_EQ(b.AppendMode(), c.full ? 0u : 1u) << c.images << " images";
    }
    // Without a rotation the count is never asked and the mode stays.
    CountedBackup none;
    none.SetAppendMode(2);
    // Four images would force a full one under a rotation of 2, so the unchanged mode shows that
    // the check was skipped.
    none.images = 4;
    none.CheckRotation();
    EXPECT_EQ(none.AppendMode(), 2u);
}

TEST(BackupOperation, AQuietRunRefusesQuestionsButNotTheRoutineNextFile) {
    const Common::Error failure = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    Backup backup;
    // The raw pointer is kept for calls that the Operation type does not offer; the reference
    // below owns the object and holds it to the end of the test.
    auto* restore = new Restore;
    Processor::AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    // Not quiet: the base question gives the reason back.
    EXPECT_EQ(backup.OnWriteError(2, failure).Code(), Processor::Err::NotFound);
    backup.SetQuietMode(1);
    restore->SetQuietMode(1);
    // Quiet mode replaces the reason: the caller gets the quiet error, no longer the NotFound it
    // passed in.
    EXPECT_EQ(backup.OnWriteError(2, failure).Code(), kQuietModeError);
    EXPECT_EQ(backup.OnReadError(2, failure).Code(), 0x103f1u);
    EXPECT_EQ(restore->OnRestoreError(failure).Code(), 0x103f1u);
    // A volume writer starting its next file in a folder asks nobody.
    EXPECT_FALSE(backup.OnWriteError(2, Common::Error()).Failed());
    EXPECT_FALSE(restore->OnReadError(2, Common::Error()).Failed());
}

TEST(BackupOperation, TheSummaryShowsACommentThatReadsLikeMarkupAsText) {
    Backup backup;
    // Contains paired tags and a single one. The stripping below removes the summary's own
    // mark-up, so these survive only if GetSummary protected them.
    const Processor::String comment(u"nightly <bold>copy</bold> <endl/>");
    backup.SetDescription(comment);
    Processor::String summary;
    ASSERT_GT(backup.GetSummary(summary), 0);
    Processor::StripMessageMarkup(summary);
    const std::u16string shown(summary.Buffer(), size_t(summary.length()));
    EXPECT_NE(shown.find(u"Create Full Backup Archive"), std::u16string::npos);
    // Looks for the whole comment in one piece; losing a single tag would break the match.
    EXPECT_NE(shown.find(comment.Buffer()), std::u16string::npos) << "the comment's tags are lost";
}

// The summary shows each setting that was chosen, and nothing of one that
// was not.
TEST(BackupOperation, TheSummaryNamesEveryChosenSetting) {
    // The device cases capture these two records by reference, so they are declared before the
    // table and outlive the loop.
    backupmedia::DeviceRecord tape;
    tape.kind = backupmedia::kDeviceTape;
    backupmedia::DeviceRecord recorder;
    recorder.kind = backupmedia::kDeviceCdRecorder;
    // Each case changes a default Backup through set, then lists what the summary must contain and
    // what it must not. The second list catches a line that is printed without its setting.
    const struct {
        const char* name;
        std::function<void(Backup&)> set;
        std::vector<std::u16string> shown;
        std::vector<std::u16string> absent;
    } cases[] = {
        {"defaults",
         [](Backup&) {},
         {u"Create Full Backup Archive", u"Compression: Normal"},
         {u"password", u"Split", u"Exclude", u"Masks", u"Ask ", u"Description"}},
        {"differential, maximum, password",
         [](Backup& b) {
             b.SetAppendMode(2);
             b.SetCompression(3);
             // The summary says that a password is set, but the password itself must not appear in
             // it.
             b.SetArchivePassword(u"secret");
         },
         {u"Create Differential Backup Archive", u"Compression: Maximum",
          u"The archive is protected by a password"},
         {u"secret"}},
        {"incremental, none, split",
         [](Backup& b) {
             b.SetAppendMode(1);
             b.SetCompression(0);
             // 650 << 20 is 681,574,400 bytes, which the summary gives back as 650.
             b.SetSplitSize(int64_t(650) << 20);
         },
         {u"Create Incremental Backup Archive", u"Compression: None", u"Split into files of 650"},
         {}},
        {"full without increments",
         [](Backup& b) { b.SetIncrementalAllowed(false); },
         {u"Incremental backups of this archive are not allowed"},
         {}},
        {"exclusions",
         [](Backup& b) {
             b.SetExclusionFlag(kExcludeHidden, true);
             b.SetExclusionFlag(kExcludeByMask, true);
             // The masks are joined with commas and the list is cut after 15 characters: "*.tmp,
             // <b>x, pa", then "; ...". The cut falls inside the third mask, so the fourth must be
             // absent. The second looks like a tag and has to come through as text.
             b.SetExclusionMasks({u"*.tmp", u"<b>x", u"pagefile.sys", u"hiberfil.sys"});
         },
         {u"Exclude: Hidden files, Files matching mask", u"Masks: *.tmp, <b>x, pa; ..."},
         {u"System files", u"hiberfil"}},
        {"tape, overwriting allowed",
         [&](Backup& b) {
             // A tape yields a location and no file line. The tape and disc cases each permit one
             // thing, and each checks that the other's question stays out.
             b.OpenDevice(tape, u"backup");
             b.SetOverwriteTapeAllowed(true);
         },
         {u"Ask before tape overwriting", u"Location: "},
         {u"Ask for the first media", u"File: "}},
        {"disc, silent media",
         [&](Backup& b) {
             b.OpenDevice(recorder, u"backup");
             b.SetSilentMediaAllowed(true);
         },
         {u"Ask for the first media"},
         {u"tape overwriting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backup backup;
        c.set(backup);
        Processor::String summary;
        ASSERT_GT(backup.GetSummary(summary), 0);
        // Stripped before searching, so that a label and its value match as one run of text even
        // where mark-up stands between them.
        Processor::StripMessageMarkup(summary);
        const std::u16string shown(summary.Buffer(), size_t(summary.length()));
        for (const std::u16string& s : c.shown)
            EXPECT_NE(shown.find(s), std::u16string::npos)
                << Processor::String(s.c_str()).ToUtf8() << " in " << summary.ToUtf8();
        for (const std::u16string& s : c.absent)
            EXPECT_EQ(shown.find(s), std::u16string::npos)
                << Processor::String(s.c_str()).ToUtf8() << " in " << summary.ToUtf8();
    }
}

}  // namespace
}  // namespace Tessarin

// The questions of the archive operations, put to a scripted question
// handler: each case an operation over a location (volume files in a
// folder, a tape, a recorder, the hidden zone), one media event and the
// answer given; judged by the record that was shown (or that none was) and
// the decision. Outside text in the records is checked to be protected
// mark-up.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/backup/archive_prompts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/operation_common.h"
#include "processor/backup/restore_operation.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "testkit/temp_dir.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::DaTextRecord;
using Processor::String;
namespace Err = Processor::Err;

// Plays the user for all the prompt tests. Show keeps a copy of the record it was given and hands
// back the next answer from the queue, so a test sets answers first, raises one media event, and
// then reads shown to see what was asked.
class ScriptedQuestions : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const DaTextRecord& m) override {
        shown.push_back(m);
        // An empty queue answers 0, because front() on an empty deque is undefined. The record is
        // stored before this check, so a question without a prepared answer still counts in shown.
        if (answers.empty()) return 0;
        const uint32_t a = answers.front();
        answers.pop_front();
        return a;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    // The tests assign a whole new queue instead of appending to it. An answer left over from a
    // case that asked nothing is dropped that way and cannot reach the next case.
    std::deque<uint32_t> answers;
    std::vector<DaTextRecord> shown;
};

// An error with a text of its own (the catalogue's texts are not loaded).
Common::Error E(uint32_t code) {
    // Code 0 gives the empty error, so a table row can say "no error" with a plain 0. The other
    // codes carry the text "media trouble", which rows look for to see that the error's own words
    // reached the question.
    return code ? Common::MakeErrorRecordText(COMMON_HERE, code, "media trouble") : Common::Error();
}

// The string is taken by value, so stripping works on a copy and the caller's record keeps its
// mark-up for later checks.
std::string Plain(String s) {
    Processor::StripMessageMarkup(s);
    return s.ToUtf8();
}

enum class Where { Folder, Tape, Recorder, Hidden };

// Builds a drive by hand, with no hardware behind it. A null node leaves the node name untouched,
// which is how the tests get a drive that must be named by vendor and model.
backupmedia::DeviceRecord Device(uint32_t kind, const char16_t* node, const char* vendor,
                                 const char* model) {
    backupmedia::DeviceRecord r;
    r.kind = kind;
    // Copies at most one unit less than the array holds and writes no terminator itself. The end
    // of the name therefore relies on a fresh DeviceRecord starting out with zeros there.
    for (size_t i = 0; node && node[i] && i + 1 < std::size(r.nodeName); ++i)
        r.nodeName[i] = node[i];
    std::snprintf(r.vendor, sizeof r.vendor, "%s", vendor);
    std::snprintf(r.product, sizeof r.product, "%s", model);
    return r;
}

// Opens the location on anything that is an archive, so backups, restores, checks and a bare
// archive state all go through it. ASSERT_TRUE needs a void function and leaves only this one:
// after a failed open the calling test goes on, already marked as failed.
void Place(TsImageArchive& archive, Where where, const std::string& folder) {
    switch (where) {
        case Where::Folder: {
            posix_dir dir(folder);
            ASSERT_TRUE(archive.OpenArchiveFile(String(u"set.tib"), &dir));
            break;
        }
        case Where::Tape:
            ASSERT_TRUE(archive.OpenDevice(Device(kTapeDrive, u"/dev/nst0", "ACME", "T9"),
                                           String(u"weekly")));
            break;
        case Where::Recorder:
            ASSERT_TRUE(archive.OpenDevice(Device(kRecorderDrive, u"/dev/sr0", "ACME", "RW"),
                                           String(u"weekly")));
            break;
        case Where::Hidden:
            ASSERT_TRUE(archive.OpenHiddenZone());
            break;
    }
}

// Gives each test one folder, one question handler and a list of the operations it made. The
// operations share that handler, so a test that loops over cases must clear shown at the start of
// each round, or the count of questions would run on from the case before.
class Prompts : public ::testing::Test {
protected:
    // A backup (owned by the reference) over the location, asking q.
    Backup& MakeBackup(Where where, bool quiet = false) {
        auto* b = new Backup;
        // The reference goes into keep_ before anything else can fail, so the operation has an
        // owner from the start. When the vector grows it moves the references and not the
        // operations, which keeps the returned Backup& valid until the fixture ends.
        keep_.push_back(AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(b)));
        Place(*b, where, dir_.Path());
        b->SetQuestionHandler(AutoRef<Processor::Messenger>(q_.Get()));
        if (quiet) b->SetQuietMode(1);
        return *b;
    }
    Restore& MakeRestore(Where where, bool quiet = false) {
        auto* r = new Restore;
        keep_.push_back(AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(r)));
        Place(*r, where, dir_.Path());
        r->SetQuestionHandler(AutoRef<Processor::Messenger>(q_.Get()));
        if (quiet) r->SetQuietMode(1);
        return *r;
    }

    // Members are destroyed in reverse order: first the operations in keep_, then the fixture's
    // reference to the handler, then the folder. Moving dir_ below keep_ would remove the folder
    // while archives may still be open in it.
    TestSupport::TempDir dir_;
    AutoRef<ScriptedQuestions> q_{new ScriptedQuestions};
    std::vector<AutoRef<DaProcessor::Operation>> keep_;
};

// Runs each row on a new backup, so no volume or answer carries over. The rows with volume 0
// concern the archive that an append builds on, the others a volume to be written.
TEST_F(Prompts, WriteEventsAskWhatTheMediumNeeds) {
    // Serves both as an error code that E turns into the empty error and as the result expected
    // when the operation may go on.
    constexpr uint32_t kNone = 0;
    const struct Case {
        const char* name;
        Where where;
        uint32_t before;  // a volume event without error first (0: none)
        uint32_t volume;
        uint32_t error;
        // The answers are bits of the same set as the flags that offer them. The recorder's write
        // error shows 0x21211, which is 0x20211 plus 0x1000 for Format, and is answered with
        // 0x1000. The tape row gives the same answer although its flags 0x20211 do not offer it,
        // and that must end as Cancelled.
        uint32_t answer;
        bool asked;
        uint32_t code;        // of the record shown
        uint32_t flags;       // of the record shown
        const char* text;     // part of the record's text
        const char* details;  // part of the record's details
        // The code that OnWriteError must return. Format comes back as NoText18, distinct from
        // both 0 and Cancelled, so the caller can tell it from a retry. For the full hidden zone
        // even 0x20, which lets the other rows go on, must give Cancelled.
        uint32_t result;
    } cases[] = {
        {"recorder busy: Retry and Cancel, no Format", Where::Recorder, 0, 2, Err::Busy, 0x200,
         true, 0x40010, 0x20211, "", "continue with Volume 2", kNone},
        {"recorder read error offers Format", Where::Recorder, 0, 2, Err::WriteError, 0x1000, true,
         0x40003, 0x21211, "media trouble", "poor media quality", Err::NoText18},
        {"tape error without Format", Where::Tape, 0, 3, Err::WriteError, 0x1000, true, 0x40003,
         0x20211, "", "Volume 3", Err::Cancelled},
        {"first tape", Where::Tape, 0, 1, kNone, 0x20, true, PromptCode::FirstMedium, 0x20032,
         "first media", "insert a tape", kNone},
        {"first disc", Where::Recorder, 0, 1, kNone, 0x20, true, PromptCode::FirstMedium, 0x20032,
         "first media", "empty disc", kNone},
        {"next tape names the finished volume", Where::Tape, 1, 2, kNone, 0x20000, true,
         PromptCode::NextMedium, 0x20032, "next volume", "Volume 1", Err::Cancelled},
        {"next disc", Where::Recorder, 4, 5, kNone, 0x20, true, PromptCode::NextMedium, 0x20032,
         "next volume", "burned disc and mark it as <bold>Volume 4", kNone},
        {"next volume file on a hard disk asks nothing", Where::Folder, 1, 2, kNone, 0, false, 0, 0,
         "", "", kNone},
        {"hard disk full: retry or stop", Where::Folder, 0, 2, Err::DiskFull, 0x200, true, 0x40004,
         0x20211, "media trouble", "try again", kNone},
        {"hidden zone full always cancels", Where::Hidden, 0, 1, Err::DiskFull, 0x20, true,
         PromptCode::LockzoneFull, 0x80000031, "Lockzone is full", "Manage Qorvane Lockzone",
         Err::Cancelled},
        {"not the archive: Yes overwrites", Where::Folder, 0, 0, Err::AlreadyExists, 0x40, true,
         PromptCode::NoIncrement, 0xd3, "Incremental backup is not possible", "overwritten", kNone},
        {"drive not ready for append", Where::Tape, 0, 0, Err::NotReady, 0x200, true,
         PromptCode::InsertLastForAppend, 0x20214, "last archive volume", "not ready", kNone},
        {"base of an append not found asks nothing", Where::Tape, 0, 0, Err::NotFound, 0, false, 0,
         0, "", "", kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        q_->shown.clear();
        Backup& b = MakeBackup(c.where);
        // Gives the backup an earlier volume. In "next disc" event 4 comes first, is answered with
        // 0x20 and its record is thrown away; event 5 must then name Volume 4 as the one just
        // finished.
        if (c.before) {
            q_->answers = {0x20};
            b.Prompts().HandleWriteEvent(c.before, Common::Error());
            q_->shown.clear();
        }
        q_->answers = {c.answer};
        const Common::Error r = b.OnWriteError(c.volume, E(c.error));
        EXPECT_EQ(r.Code(), c.result);
        // Must stay an ASSERT, since shown[0] is read right below and does not exist when nothing
        // was asked. A wrong count ends the whole test, so the rows after it do not run.
        ASSERT_EQ(q_->shown.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        const DaTextRecord& m = q_->shown[0];
        EXPECT_EQ(m.code, c.code);
        EXPECT_EQ(m.flags, c.flags);
        // The text is compared without its mark-up, the details with it, because one row looks for
        // a tag inside them ("<bold>Volume 4"). An empty expectation is found at position 0, so a
        // row with "" makes no demand here.
        EXPECT_NE(Plain(m.text).find(c.text), std::string::npos) << Plain(m.text);
        EXPECT_NE(m.details.ToUtf8().find(c.details), std::string::npos) << m.details.ToUtf8();
        EXPECT_TRUE(m.detailsMarkup) << "the details' own tags are meant";
        // Ties the label to the flag instead of to a column: whichever row offers the extra answer
        // must also name it.
        if (m.flags & kFormatAnswer) {
            EXPECT_EQ(m.further.ToUtf8(), "&Format");
        }
        if (c.code == PromptCode::NextMedium || c.code == PromptCode::FirstMedium) {
            EXPECT_EQ(m.title.ToUtf8(), "Insert next volume");
        }
    }
}

TEST_F(Prompts, AnAppendedBackupsLaterVolumeIsTheNextMediumNotTheFirst) {
    Backup& b = MakeBackup(Where::Tape);
    // With append mode on, the first event of the run can already be a later volume. Event 3
    // arrives with no earlier one, so the finished volume has to come from the number itself: 3 -
    // 1 gives "Volume 2".
    b.SetAppendMode(1);
    q_->answers = {0x20};
    EXPECT_FALSE(b.OnWriteError(3, Common::Error()).Failed());
    ASSERT_EQ(q_->shown.size(), 1u);
    EXPECT_EQ(q_->shown[0].code, PromptCode::NextMedium);
    EXPECT_NE(q_->shown[0].details.ToUtf8().find("Volume 2"), std::string::npos);
}

// Covers the reading side with a restore. Volume 0 means the last volume, whose number is not
// known yet, so its question speaks of the last media instead of "Volume 0".
TEST_F(Prompts, ReadEventsAskForTheVolumeOrExplainTheError) {
    const struct Case {
        const char* name;
        Where where;
        uint32_t volume;
        uint32_t error;
        bool asked;
        // Two kinds of question differ in their low bits: 0x20204 asks for a medium, 0x20201
        // explains an error. The next tape uses the first kind even without an error, while a
        // folder without an error asks nothing.
        uint32_t flags;
        const char* text;
        const char* details;
    } cases[] = {
        // The next volume file of a split archive in a folder.
        {"no error on a hard disk", Where::Folder, 2, 0, false, 0, "", ""},
        {"no error on volume 1", Where::Folder, 1, 0, false, 0, "", ""},
        {"a missing volume by number", Where::Folder, 3, Err::NotFound, true, 0x20204,
         "Please insert the media marked \"Volume 3\".", "Retry</bold> when ready"},
        {"a missing last volume", Where::Folder, 0, Err::NotFound, true, 0x20204,
         "last volume of the multi-volume", "last media of the archive"},
        {"a read error", Where::Folder, 2, Err::ReadError, true, 0x20201, "media trouble",
         "poor media quality"},
        {"a busy drive", Where::Tape, 2, Err::Busy, true, 0x20201, "", "continue with Volume 2"},
        {"the next tape", Where::Tape, 2, 0, true, 0x20204, "\"Volume 2\"", "when ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        q_->shown.clear();
        Restore& r = MakeRestore(c.where);
        // 0x200 is Retry, so every row must come back without a failure, whether or not it asked.
        // Rows that ask nothing leave the answer in the queue, and the next round replaces it.
        q_->answers = {0x200};
        EXPECT_FALSE(r.OnReadError(c.volume, E(c.error)).Failed());
        ASSERT_EQ(q_->shown.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        EXPECT_EQ(q_->shown[0].flags, c.flags);
        EXPECT_NE(Plain(q_->shown[0].text).find(c.text), std::string::npos)
            << Plain(q_->shown[0].text);
        EXPECT_NE(q_->shown[0].details.ToUtf8().find(c.details), std::string::npos);
        EXPECT_TRUE(q_->shown[0].detailsMarkup);
    }
    // Anything but Retry cancels.
    Restore& r = MakeRestore(Where::Folder);
    q_->answers = {0x20000};
    EXPECT_EQ(r.OnReadError(2, E(Err::ReadError)).Code(), Err::Cancelled);
}

TEST_F(Prompts, QuietModeAsksNothingAndFailsWithTheQuestionAsCause) {
    Backup& b = MakeBackup(Where::Tape, true);
    EXPECT_FALSE(b.OnWriteError(1, Common::Error()).Failed()) << "the first tape in the drive";
    // The second tape would need a question, which quiet mode forbids. The result is the quiet
    // mode error, and since there was no media error to report, its cause carries the code of the
    // question that could not be put.
    const Common::Error next = b.OnWriteError(2, Common::Error());
    EXPECT_EQ(next.Code(), kQuietModeError);
    EXPECT_EQ(next.GetCause().Code(), PromptCode::NextMedium);
    EXPECT_NE(Processor::ErrorText(next).ToUtf8().find("quiet mode"), std::string::npos);
    Restore& r = MakeRestore(Where::Folder, true);
    EXPECT_FALSE(r.OnReadError(1, Common::Error()).Failed());
    EXPECT_FALSE(r.OnReadError(2, Common::Error()).Failed());
    // Here a real error exists, so the cause is that error and not a prompt code. A caller that
    // wants the true reason has to look at GetCause(), because the outer code is the same in both
    // cases.
    const Common::Error read = r.OnReadError(2, E(Err::ReadError));
    EXPECT_EQ(read.Code(), kQuietModeError);
    EXPECT_EQ(read.GetCause().Code(), Err::ReadError);
    EXPECT_TRUE(q_->shown.empty());
    // Without a question handler the quiet error still names its cause.
    Backup plain;
    plain.SetQuietMode(1);
    EXPECT_EQ(plain.OnWriteError(2, E(Err::NotFound)).GetCause().Code(), Err::NotFound);
}

// A script run asks nobody: the medium already in the drive is written
// without a question, a further one is never written unasked.
TEST_F(Prompts, ARunWithoutAQuestionHandlerStartsOnTheFirstMediumOnly) {
    // Goes through both drives with quiet mode on and off and expects the same results. A missing
    // handler counts as quiet mode: volume 2 gives kQuietModeError even where SetQuietMode was
    // never called.
    for (const Where where : {Where::Tape, Where::Recorder}) {
        for (const bool quiet : {true, false}) {
            SCOPED_TRACE(std::string(where == Where::Tape ? "tape" : "recorder") +
                         (quiet ? ", quiet" : ""));
            // Made by hand because MakeBackup would install the fixture's question handler, and
            // this test is about having none.
            auto* b = new Backup;
            AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(b));
            Place(*b, where, dir_.Path());
            if (quiet) b->SetQuietMode(1);
            EXPECT_FALSE(b->OnWriteError(1, Common::Error()).Failed());
            const Common::Error next = b->OnWriteError(2, Common::Error());
            EXPECT_EQ(next.Code(), kQuietModeError);
            EXPECT_NE(Processor::ErrorText(next).ToUtf8().find("quiet mode"), std::string::npos);
            // A failed write is never turned into a success.
            EXPECT_TRUE(b->OnWriteError(1, E(Err::WriteError)).Failed());
            if (!quiet) continue;
            // An append reads the medium in the drive; a later one cannot
            // be asked for.
            EXPECT_FALSE(b->OnReadError(1, Common::Error()).Failed());
            EXPECT_EQ(b->OnReadError(2, E(Err::NotFound)).Code(), kQuietModeError);
        }
    }
    EXPECT_TRUE(q_->shown.empty());
}

// OnRestoreError either hands the error back unchanged or asks and turns Retry into success. In
// quiet mode it returns the plain ReadError, unlike OnReadError, which wraps the error in
// kQuietModeError.
TEST_F(Prompts, ARestoresArchiveErrorAsksOnlyForRemovableMedia) {
    const struct Case {
        const char* name;
        Where where;
        uint32_t error;
        bool quiet;
        bool asked;
        uint32_t flags;
        // The expected code after the answer Retry: 0 where a question was asked, the incoming
        // code where none was. A corrupted archive comes back unchanged even from a tape, so the
        // kind of location alone does not decide.
        uint32_t result;
    } cases[] = {
        {"corrupted archive unchanged", Where::Tape, Err::Corrupted, false, false, 0,
         Err::Corrupted},
        {"hard disk unchanged", Where::Folder, Err::ReadError, false, false, 0, Err::ReadError},
        {"quiet unchanged", Where::Tape, Err::ReadError, true, false, 0, Err::ReadError},
        {"missing last volume", Where::Tape, Err::NotFound, false, true, 0x20204, 0},
        {"other error", Where::Recorder, Err::ReadError, false, true, 0x20201, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        q_->shown.clear();
        Restore& r = MakeRestore(c.where, c.quiet);
        q_->answers = {0x200};
        EXPECT_EQ(r.OnRestoreError(E(c.error)).Code(), c.result);
        ASSERT_EQ(q_->shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(q_->shown[0].flags, c.flags);
        }
    }
}

TEST_F(Prompts, OutsideTextGoesIntoTheRecordsAsProtectedRuns) {
    // A location name that would be a tag and carries the quote unit.
    Restore& r = MakeRestore(Where::Tape);
    // Opens a second location on the same restore, which replaces the one Place had set. The null
    // node makes the name fall back to vendor and model, so both outside texts, the model and the
    // archive name, carry something that looks like a tag.
    ASSERT_TRUE(r.OpenDevice(Device(kTapeDrive, nullptr, "ACME", "T<b>9"),
                             String(u"a<bold>\uf800b</bold>")));
    String text;
    const int32_t length = r.Prompts().DescribeLocation(text);
    EXPECT_EQ(length, text.length());
    EXPECT_EQ(text.ToU16(), std::u16string(u"Tape Drive (\uf800ACME T<b>9\uf800)\\"
                                           u"\uf800a<bold>b</bold>\uf800"));
    EXPECT_EQ(Plain(text), "Tape Drive (ACME T<b>9)\\a<bold>b</bold>");
    // A drive's node name loses its trailing backslash.
    ASSERT_TRUE(r.OpenDevice(Device(kRecorderDrive, u"E:\\", "ACME", "RW"), String()));
    r.Prompts().DescribeLocation(text);
    EXPECT_EQ(Plain(text), "CD-RW Drive (E:)");
    ASSERT_TRUE(r.OpenHiddenZone());
    r.Prompts().DescribeLocation(text);
    EXPECT_EQ(Plain(text), "Qorvane Lockzone");
    // An error's own text in a question.
    Restore& t = MakeRestore(Where::Tape);
    Common::Error e =
        Common::MakeErrorRecordText(COMMON_HERE, Err::ReadError, "<a href=\"verb:format\">x</a>");
    q_->answers = {0x20000};
    t.OnReadError(2, e);
    ASSERT_EQ(q_->shown.size(), 1u);
    EXPECT_EQ(q_->shown[0].text.ToU16(), std::u16string(u"\uf800<a href=\"verb:format\">x</a>"
                                                        u"\uf800 "));
}

// A check follows the same rules as a restore: volume 2 in a folder passes without a question, and
// a missing volume 4 is asked for by its number.
TEST_F(Prompts, ACheckAsksThroughTheSamePrompts) {
    auto* c = new CheckArchive;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(c));
    Place(*c, Where::Folder, dir_.Path());
    c->SetQuestionHandler(AutoRef<Processor::Messenger>(q_.Get()));
    EXPECT_FALSE(c->OnReadError(2, Common::Error()).Failed());
    EXPECT_TRUE(q_->shown.empty());
    q_->answers = {0x200};
    EXPECT_FALSE(c->OnReadError(4, E(Err::NotFound)).Failed());
    ASSERT_EQ(q_->shown.size(), 1u);
    EXPECT_NE(q_->shown[0].text.ToUtf8().find("Volume 4"), std::string::npos);
}

// The three operations name their location as their questions do, in
// plain text; the archive state alone gives the location's display name.
TEST_F(Prompts, OperationsNameTheirLocationInPlainText) {
    const struct Case {
        const char* name;
        Where where;
        // The operations add the kind of drive and a backslash before the archive name. The bare
        // state does not: for the recorder it joins node and name directly into "/dev/sr0weekly",
        // for the tape it gives the node alone.
        std::string operations;  // a backup, a restore and a check
        std::string state;       // a bare archive state
    } cases[] = {
        {"tape", Where::Tape, "Tape Drive (/dev/nst0)\\weekly", "/dev/nst0"},
        {"recorder", Where::Recorder, "CD-RW Drive (/dev/sr0)\\weekly", "/dev/sr0weekly"},
        {"hidden zone", Where::Hidden, "Qorvane Lockzone", "qlz"},
        {"folder", Where::Folder, dir_.Path() + "/set.tib", dir_.Path() + "/set.tib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One string is reused for all the calls, so each GetLocationName has to replace the old
        // content. Appending to it would break the second comparison.
        String name;
        EXPECT_TRUE(MakeBackup(c.where).GetLocationName(name));
        EXPECT_EQ(name.ToUtf8(), c.operations);
        EXPECT_TRUE(MakeRestore(c.where).GetLocationName(name));
        EXPECT_EQ(name.ToUtf8(), c.operations);
        auto* check = new CheckArchive;
        keep_.push_back(
            AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(check)));
        Place(*check, c.where, dir_.Path());
        EXPECT_TRUE(check->GetLocationName(name));
        EXPECT_EQ(name.ToUtf8(), c.operations);
        TsImageArchive state;
        Place(state, c.where, dir_.Path());
        EXPECT_TRUE(state.GetLocationName(name));
        EXPECT_EQ(name.ToUtf8(), c.state);
    }
    // A tape without a node name goes by vendor and model; outside text
    // stays as it is.
    Restore& r = MakeRestore(Where::Tape);
    ASSERT_TRUE(r.OpenDevice(Device(kTapeDrive, nullptr, "ACME", "T<b>9"), String(u"a<b>")));
    String name;
    ASSERT_TRUE(r.GetLocationName(name));
    EXPECT_EQ(name.ToUtf8(), "Tape Drive (ACME T<b>9)\\a<b>");
    Restore& none = *new Restore;
    keep_.push_back(AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(&none)));
    // This restore was never given a location, so there is nothing to name and the call must
    // answer false.
    EXPECT_FALSE(none.GetLocationName(name));
}

// Open is the side each operation works on: a backup writes, a restore
// reads (here an archive that is not there yet).
TEST_F(Prompts, ABackupOpensForWritingARestoreForReading) {
    Backup& b = MakeBackup(Where::Folder);
    // Open takes no direction from the caller. For a backup it has to leave a builder and no
    // reader, which is how the test sees that the writing side was opened.
    EXPECT_EQ(b.Open(), DaProcessor::kOpened);
    EXPECT_TRUE(b.CurrentBuilder());
    EXPECT_FALSE(b.CurrentImageReader());
    // Ends the writer before a restore is placed over the same set.tib.
    b.Close();
    Restore& r = MakeRestore(Where::Folder);
    EXPECT_EQ(r.Open(), DaProcessor::kOpenFailed);
    // After the failed open there must be no builder, which shows that the restore did not fall
    // back to creating the archive it could not find.
    EXPECT_FALSE(r.CurrentBuilder());
}

}  // namespace
}  // namespace Tessarin

// The builder and reader through the factory, judged by restoring every
// pit and comparing the trees with diff -r and stat.
#include <mutex>
#include <thread>

#include "archive/errors_archive.h"
#include "processor/backup/file_imager/arch_progress.h"
#include "processor/backup/file_imager/file_pit_iterator.h"
#include "processor/backup/file_imager/pit_cloner.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/backup/pits.h"
#include "processor/errors_runtime.h"
#include "processor/trace.h"

using namespace ImagerTest;
using namespace DaProcessor;
namespace Err = Processor::Err;

namespace {

// Three pits of one tree: the full backup of version 1, an incremental of
// version 2 and a differential of version 3 (against version 1).
class ThreePits : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("cp");
        source = dir.File("source");
        MakeTree(source);
        // Each version is copied aside before the source changes again, as the later comparisons
        // need the tree as it was at that backup.
        CopyTree(source, dir.File("v1"));
        // The third argument picks the kind of pit: 0 full, 1 incremental, 2 differential. The
        // pits also differ in compression, so one archive mixes them.
        ASSERT_FALSE(Backup(dir.Path(), source, 0, "pw", "first", CompressionChoice::High));
        WriteFile(source + "/docs/readme.txt", "changed\n");
        SetTime(source + "/docs/readme.txt", 1400000000);
        WriteFile(source + "/added", Random(50000, 9));
        // Pit 1 still holds this file, so a restore of pit 2 is right only if the deletion was
        // recorded too.
        fs::remove(source + "/empty");
        CopyTree(source, dir.File("v2"));
        ASSERT_FALSE(Backup(dir.Path(), source, 1, "pw", "second"));
        WriteFile(source + "/docs/deep/deeper/small", "y");
        SetTime(source + "/docs/deep/deeper/small", 1500000000);
        CopyTree(source, dir.File("v3"));
        // As a differential against version 1, this pit must also account for the changes already
        // made for version 2: the new readme text, the added file and the deleted one.
        ASSERT_FALSE(Backup(dir.Path(), source, 2, "pw", "third", CompressionChoice::None));
    }
    TestSupport::TempDir dir;
    std::string source;
};

TEST_F(ThreePits, EveryPitRestoresItsVersion) {
    REQUIRE_TOOL("diff");
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(Unlock(*reader, "pw"));
    ASSERT_EQ(reader->GetPitCount(), 3u);
    struct Case {
        int number;
        const char* version;
    };
    // Number 0 selects the newest pit, so the third version is expected twice, once by its number
    // and once by 0.
    for (const Case& c : {Case{1, "v1"}, Case{2, "v2"}, Case{3, "v3"}, Case{0, "v3"}}) {
        SCOPED_TRACE(c.number);
        const std::string target = dir.File("out" + std::to_string(c.number));
        // Every pit gets an empty folder of its own; files left by another version could otherwise
        // hide one that was not restored.
        fs::create_directories(target);
        posix_dir into(target);
        reader->SelectPit(c.number);
        ASSERT_FALSE(reader->Restore(&into, {}, nullptr, nullptr, nullptr));
        ExpectNoDiff(dir.File(c.version), target);
        ExpectSameTree(target, dir.File(c.version));
    }
}

// The installed factory copies chosen pits through the container's own
// cloner: the new archive holds them renumbered, verifies, and each
// restores the version it was taken of (the incremental one needs data
// stored in the full pit that is left out).
TEST_F(ThreePits, InstalledFactoryCopiesChosenPitsIntoANewArchive) {
    REQUIRE_TOOL("diff");
    InstallFileArchive();
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(Unlock(*reader, "pw"));
    TestSupport::TempDir out;
    // The factory takes the stream as an o_file, so ownership is released from the wider type and
    // adopted again under this one.
    std::unique_ptr<o_file> media(OpenArchive(out.Path(), u"archive.tib", true).release());
    auto builder = GetFileArchiveFactory()->CreateBuilder(media, 0);
    ASSERT_TRUE(builder);
    ASSERT_TRUE(builder->SetPassword(reinterpret_cast<const uint8_t*>("new"), 3));
    // Source pits 2 and 3 become pits 1 and 2 of the copy, which is why the cases below expect v2
    // for number 1 and v3 for number 2.
    ASSERT_FALSE(reader->CopyPitsTo(*builder, {2, 3}, {}));
    ASSERT_FALSE(builder->Close());
    // Both objects go before the copy is opened, so the checks below read only what was really
    // stored, under the new password.
    builder.reset();
    reader.reset();
    auto copy = Reader(out.Path());
    ASSERT_TRUE(copy);
    ASSERT_TRUE(Unlock(*copy, "new"));
    ASSERT_EQ(copy->GetPitCount(), 2u);
    EXPECT_FALSE(copy->Verify({}));
    struct Case {
        int number;
        const char* version;
    };
    for (const Case& c : {Case{1, "v2"}, Case{2, "v3"}}) {
        SCOPED_TRACE(c.number);
        const std::string target = out.File("out" + std::to_string(c.number));
        fs::create_directories(target);
        posix_dir into(target);
        copy->SelectPit(c.number);
        ASSERT_FALSE(copy->Restore(&into, {}, nullptr, nullptr, nullptr));
        ExpectNoDiff(dir.File(c.version), target);
        ExpectSameTree(target, dir.File(c.version));
    }
}

TEST_F(ThreePits, PitQueriesAndTheirEdges) {
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(reader);
    // Locked: nothing shows, and a restore is refused, not a success.
    EXPECT_FALSE(reader->CheckPassword(nullptr, 0));
    EXPECT_FALSE(Unlock(*reader, "wrong"));
    EXPECT_EQ(reader->GetPitCount(), 0u);
    EXPECT_EQ(reader->GetPitKind(1), FilePitKind::Unknown);
    posix_dir into(dir.Path());
    EXPECT_EQ(reader->Restore(&into, {}, nullptr, nullptr, nullptr).Code(), Err::AccessDenied);
    EXPECT_FALSE(reader->OpenPitContents(1));

    // Two failed tries went before this one, and the same reader must still accept the right
    // password.
    ASSERT_TRUE(Unlock(*reader, "pw"));
    const int kinds[] = {FilePitKind::Full, FilePitKind::Incremental, FilePitKind::Differential};
    const char16_t* comments[] = {u"first", u"second", u"third"};
    uint64_t last_time = 0;
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(reader->GetPitKind(n), kinds[n - 1]);
        EXPECT_EQ(reader->GetPitComment(n).ToU16(), comments[n - 1]);
        // Equal times are allowed, because backups made right after each other may carry the same
        // time.
        EXPECT_GE(reader->GetPitTime(n), last_time);
        last_time = reader->GetPitTime(n);
        uint8_t id[16];
        reader->GetPitId(n, id);
        EXPECT_EQ(FindPitById(*reader, id), n);
        // For this kind of archive the handle is the pit number itself.
        EXPECT_EQ(reader->FindPit(id), PitHandle(n));
    }
    // 0 is the newest.
    EXPECT_EQ(reader->GetPitKind(0), FilePitKind::Differential);
    EXPECT_EQ(reader->GetPitComment(0).ToU16(), u"third");
    EXPECT_EQ(reader->GetPitTime(0), reader->GetPitTime(3));
    // Beyond the count: the answers of a missing pit.
    for (int n : {4, 100, -1}) {
        EXPECT_EQ(reader->GetPitKind(n), FilePitKind::Unknown);
        EXPECT_TRUE(reader->GetPitComment(n).isEmpty());
        EXPECT_EQ(reader->GetPitTime(n), 0u);
        uint8_t id[16];
        // The buffer is not initialised, so the zeros expected below prove that GetPitId fills it
        // even for a pit that does not exist.
        reader->GetPitId(n, id);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 16), std::string(16, '\0'));
        EXPECT_FALSE(reader->OpenPitContents(n));
    }
    uint8_t none[16] = {1, 2, 3};
    // Here 0 means not found, while the other queries take 0 for the newest pit. A caller has to
    // test the result before it uses it as a number, or it would silently get the newest pit.
    EXPECT_EQ(FindPitById(*reader, none), 0);
    // A pit that is not there is the depository's error.
    reader->SelectPit(7);
    // Selecting a missing number reports nothing by itself; the error comes out of the restore
    // that follows.
    const Common::Error e = reader->Restore(&into, {}, nullptr, nullptr, nullptr);
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), ::Archive::Err::PitNotFound);
    // The slots that the pit lists read.
    FileBackupSlot slot;
    ASSERT_TRUE(reader->GetSlot(2, slot));
    EXPECT_EQ(slot.type, 1u);
    EXPECT_EQ(slot.description.ToU16(), u"second");
    EXPECT_FALSE(reader->GetSlot(4, slot));
    // Unlike the kind, comment and time queries, slots do not accept 0 as the newest pit.
    EXPECT_FALSE(reader->GetSlot(0, slot));
    // The pit's contents as a folder.
    std::unique_ptr<i_dir> top(reader->OpenPitContents(2));
    ASSERT_TRUE(top);
    // This file first appears in version 2, so it must be found in pit 2 and be absent from pit 1.
    std::unique_ptr<i_dir::iterator> added(top->FindEntry(u"added"));
    EXPECT_TRUE(added && added->Succeeded());
    std::unique_ptr<i_dir> first(reader->OpenPitContents(1));
    ASSERT_TRUE(first);
    std::unique_ptr<i_dir::iterator> missing(first->FindEntry(u"added"));
    // A lookup may report a missing entry either by no iterator or by a failed one, and both are
    // accepted.
    EXPECT_TRUE(!missing || missing->Failed());
}

TEST_F(ThreePits, VerifyPassesAndFindsDamage) {
    {
        // The inner block ends this reader's life, so the file is no longer open when it is
        // rewritten with the damage.
        auto reader = Reader(dir.Path());
        ASSERT_TRUE(reader);
        ASSERT_TRUE(Unlock(*reader, "pw"));
        Sink* sink;
        ProgressRef ref = MakeSink(sink);
        EXPECT_FALSE(reader->Verify(ref));
        EXPECT_GT(sink->reports.load(), 0);
    }
    // One byte changed inside the first pit's data.
    const std::string path = dir.File("archive.tib");
    std::string bytes = ReadFile(path);
    // XOR with a nonzero value changes the byte whatever it was, where writing a fixed value might
    // happen to leave it the same.
    bytes[bytes.size() / 8] ^= 0x5a;
    WriteFile(path, bytes);
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->Verify({}).Failed());
}

TEST_F(ThreePits, PitIteratorListsEveryPit) {
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(Unlock(*reader, "pw"));
    auto it = reader->CreatePitIterator();
    ASSERT_TRUE(it);
    // CreatePitIterator returns a more general interface, so the stepping members are reached
    // through a cast, which must succeed.
    auto* walk = dynamic_cast<Processor::Browser::Iterator*>(it.get());
    ASSERT_TRUE(walk);
    std::vector<int32_t> numbers;
    std::vector<uint32_t> kinds;
    for (; walk->HasCurrent(); walk->StepForward()) {
        auto pit = Processor::QueryFrom<ArchivePit>(walk->CurrentBrowserItem().Get());
        ASSERT_TRUE(pit);
        numbers.push_back(pit->GetPitHandle());
        kinds.push_back(pit->GetPitKind());
        Processor::String comment;
        EXPECT_TRUE(pit->GetPitDescription(comment));
    }
    // The walk goes from the oldest pit to the newest, and the handles are the numbers that
    // SelectPit takes.
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{PitKind::kFull, PitKind::kIncremental,
                                            PitKind::kDifferential}));
}

// An essence whose second pit cannot be read.
class HoleEssence final : public ::Archive::Essence {
public:
    // Only a reference is kept, so the wrapped essence, and the reader that owns it, must outlive
    // this object.
    explicit HoleEssence(::Archive::Essence& inner) : inner_(inner) {}
    std::unique_ptr<::Archive::Verifier> CreateVerifier(::Archive::Progress* p) override {
        return inner_.CreateVerifier(p);
    }
    bool SetPassword(const std::u16string& p) override { return inner_.SetPassword(p); }
    std::unique_ptr<::Archive::Restorer> CreateRestorer(uint32_t i, rio_dir* t, uint32_t o,
                                                        i_dir* s,
                                                        ::Archive::RestoreCallback* c) override {
        return inner_.CreateRestorer(i, t, o, s, c);
    }
    // The count is passed on unchanged and still includes the unreadable pit, so an iterator meets
    // the hole in the middle of its range.
    Common::Error PitCount(uint32_t& count) override { return inner_.PitCount(count); }
    Common::Error GetPit(uint32_t index, ::Archive::Pit*& pit) override {
        // The index counts from 0 here, so index 1 is the pit with number 2.
        if (index == 1) {
            pit = nullptr;
            return Common::MakeErrorRecord(COMMON_HERE, Err::Corrupted);
        }
        return inner_.GetPit(index, pit);
    }

private:
    ::Archive::Essence& inner_;
};

TEST_F(ThreePits, PitIteratorSkipsAPitThatCannotBeRead) {
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(Unlock(*reader, "pw"));
    // The reader is unlocked first, as the wrapper passes every other pit request on to its
    // essence.
    HoleEssence holes(*reader->GetEssence());
    auto walk = CreateFileArchivePitIterator(holes);
    std::vector<int32_t> numbers;
    for (; walk->HasCurrent(); walk->StepForward()) {
        // The item is kept in a variable because both the pit query and the clone below start from
        // it.
        auto item = walk->CurrentBrowserItem();
        auto pit = Processor::QueryFrom<ArchivePit>(item.Get());
        ASSERT_TRUE(pit);
        numbers.push_back(pit->GetPitHandle());
        // A clone is the same pit.
        auto clone = Processor::QueryFrom<ArchivePit>(item->Clone().Get());
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetPitHandle(), pit->GetPitHandle());
    }
    // The numbers keep their gap. If the iterator counted only the readable pits, the third would
    // be listed as 2 and a restore by that number would pick the wrong one.
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3}));
}

TEST(FileImager, StreamsThatHoldNoArchiveStayWithTheCaller) {
    TestSupport::TempDir dir;
    WriteFile(dir.File("archive.tib"), "not an archive at all, just bytes");
    std::unique_ptr<rio_file> file = OpenArchive(dir.Path(), u"archive.tib", false);
    // The bare pointer is kept to check that the very same stream is still with the caller after
    // each refusal.
    rio_file* raw = file.get();
    std::unique_ptr<ri_file> in(file.release());
    EXPECT_FALSE(TheFileArchiveFactory().CreateReader(in));
    ASSERT_EQ(in.get(), static_cast<ri_file*>(raw));
    std::unique_ptr<o_file> out(raw);
    // For a moment both pointers own the stream; letting go here leaves out as the only owner, so
    // it is deleted once.
    in.release();
    // Modes 1 and 2 add to an archive that already exists, so they must refuse a stream that holds
    // none. Mode 0 starts a new archive and does not belong in this loop.
    for (uint32_t mode : {1u, 2u}) {
        EXPECT_FALSE(TheFileArchiveFactory().CreateBuilder(out, mode));
        EXPECT_EQ(out.get(), static_cast<o_file*>(raw));
    }
    // The stream is untouched.
    out.reset();
    EXPECT_EQ(ReadFile(dir.File("archive.tib")), "not an archive at all, just bytes");
}

TEST(FileImager, AnAppendWithTheWrongPasswordWritesNothing) {
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    WriteFile(source + "/a", "a");
    ASSERT_FALSE(Backup(dir.Path(), source, 0, "secret", ""));
    const std::string before = ReadFile(dir.File("archive.tib"));
    std::unique_ptr<o_file> media(OpenArchive(dir.Path(), u"archive.tib", false).release());
    auto builder = TheFileArchiveFactory().CreateBuilder(media, 1);
    ASSERT_TRUE(builder);
    // The password differs from the right one only in the case of its first letter.
    EXPECT_FALSE(builder->SetPassword(reinterpret_cast<const uint8_t*>("Secret"), 6));
    posix_dir src(source);
    // The refused password is not forgotten: a caller that ignores the result above still gets an
    // error here and no pit is added.
    EXPECT_EQ(builder->Run(&src, {}).Code(), Err::AccessDenied);
    // The builder is destroyed before the bytes are compared, so a write made while it closes
    // would be noticed too.
    builder.reset();
    EXPECT_EQ(ReadFile(dir.File("archive.tib")), before);
    EXPECT_EQ(Backup(dir.Path(), source, 1, "", "").Code(), Err::AccessDenied);
    // Cloning is for a new archive only.
    media.reset(OpenArchive(dir.Path(), u"archive.tib", false).release());
    builder = TheFileArchiveFactory().CreateBuilder(media, 2);
    ASSERT_TRUE(builder);
    EXPECT_EQ(builder->CloneFrom(nullptr, {1}, {}).Code(), Err::BackupFailed);
}

TEST(FileImager, CopyingPitsGoesThroughTheInstalledCloner) {
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    WriteFile(source + "/a", "a");
    ASSERT_FALSE(Backup(dir.Path(), source, 0, "", ""));
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(reader);
    TestSupport::TempDir out;
    std::unique_ptr<o_file> media(OpenArchive(out.Path(), u"copy.tib", true).release());
    auto builder = TheFileArchiveFactory().CreateBuilder(media, 0);
    ASSERT_TRUE(builder);
    // Without a cloner (an earlier test may have installed the real one).
    SetPitCloner(nullptr);
    EXPECT_EQ(reader->CopyPitsTo(*builder, {1}, {}).Code(), Err::NotSupported);
    std::vector<uint32_t> asked;
    uint32_t compression = 0;
    SetPitCloner([&](Archive::Essence& essence, o_file* output,
                     const Archive::PasswordRecord& password, const std::vector<uint32_t>& pits,
                     Archive::BackupCallback*) -> std::unique_ptr<Archive::Activity> {
        EXPECT_EQ(&essence, reader->GetEssence());
        EXPECT_TRUE(output);
        asked = pits;
        compression = password.compression;
        // No activity makes the copy fail with BackupFailed. That differs from the NotSupported
        // seen without a cloner and so shows that the call got this far.
        return nullptr;
    });
    builder->SetCompression(CompressionChoice::Maximum);
    EXPECT_EQ(reader->CopyPitsTo(*builder, {1}, {}).Code(), Err::BackupFailed);
    SetPitCloner(nullptr);
    EXPECT_EQ(asked, std::vector<uint32_t>{1});
    // The choice made on the builder travels to the cloner inside the password record, where
    // Maximum is the number 10.
    EXPECT_EQ(compression, 10u);
}

TEST(FileImager, CompressionChoicesAndOptionWords) {
    // The compression setting reaches the pit header: none stores the
    // data as it is, so the archive is larger than with maximum.
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    std::string text;
    // The lines repeat every 97, so the text shrinks very well. 20000 of them make 157,930 bytes.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    WriteFile(source + "/text", text);
    uint64_t sizes[2];
    int n = 0;
    for (int choice : {CompressionChoice::None, CompressionChoice::Maximum}) {
        TestSupport::TempDir at;
        // Each choice writes into a folder of its own, so the two sizes come from separate
        // archives of the same source.
        ASSERT_FALSE(Backup(at.Path(), source, 0, "", "", choice));
        sizes[n++] = fs::file_size(at.File("archive.tib"));
    }
    // Stored data keeps its full length and the container adds its own records, hence more than
    // the text itself.
    EXPECT_GT(sizes[0], text.size());
    // A quarter of the text is 39,482 bytes, a bound that stored or barely compressed data cannot
    // meet.
    EXPECT_LT(sizes[1], text.size() / 4);
}

TEST(FileImager, CancelFromAnotherThreadStopsRunAndRestore) {
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    // Forty files of 1 MiB each, with random contents that do not compress, keep the work going
    // long enough for a cancel to arrive in the middle.
    for (int i = 0; i < 40; ++i) WriteFile(source + "/f" + std::to_string(i), Random(1 << 20, i));
    {
        std::unique_ptr<o_file> media(OpenArchive(dir.Path(), u"archive.tib", true).release());
        auto builder = TheFileArchiveFactory().CreateBuilder(media, 0);
        ASSERT_TRUE(builder);
        Sink* sink;
        ProgressRef ref = MakeSink(sink);
        std::atomic<bool> go{false};
        // The first progress report proves that the backup is running. A cancel sent earlier could
        // find the builder idle and have no effect.
        sink->hook = [&] { go = true; };
        std::thread canceller([&] {
            while (!go) std::this_thread::yield();
            builder->Cancel();
        });
        posix_dir src(source);
        const Common::Error e = builder->Run(&src, ref);
        // The thread uses the builder and the flag by reference, so it is joined before either
        // goes away.
        canceller.join();
        EXPECT_EQ(e.Code(), Err::Cancelled);
        builder->Cancel();  // idle: nothing happens
    }
    // Mode 0 writes a complete archive under the same name, in place of the cancelled one, for the
    // restore half of the test.
    ASSERT_FALSE(Backup(dir.Path(), source, 0, "", ""));
    auto reader = Reader(dir.Path());
    ASSERT_TRUE(reader);
    reader->Cancel();  // idle
    // No password: the empty one opens it.
    EXPECT_TRUE(reader->CheckPassword(nullptr, 0));
    const std::string target = dir.File("target");
    fs::create_directories(target);
    posix_dir into(target);
    Sink* sink;
    ProgressRef ref = MakeSink(sink);
    std::atomic<bool> go{false};
    sink->hook = [&] {
        // Steps run to 1000, so the cancel waits until more than a tenth is done and the restore
        // is well under way.
        if (sink->lastStep > 100) go = true;
    };
    std::thread canceller([&] {
        while (!go) std::this_thread::yield();
        reader->Cancel();
    });
    const Common::Error e = reader->Restore(&into, ref, nullptr, nullptr, nullptr);
    canceller.join();
    EXPECT_EQ(e.Code(), Err::Cancelled);
    // A cancelled restore leaves nothing of its own behind.
    EXPECT_TRUE(Temporaries(target).empty());
}

// The container's percentages become the operation's own position too, in
// thousandths, kept below the whole until the operation itself ends (the
// container still closes the archive after its last item).
TEST(ArchProgressTest, PercentagesBecomeAPositionShortOfTheEnd) {
    Sink* sink;
    ProgressRef ref = MakeSink(sink);
    ArchProgress progress(ref, nullptr, nullptr);
    // The step and the position agree up to 99 percent, which gives 990 for both. At 100 the step
    // reaches 1000 while the position stops at 999. Values out of range are clamped first, so 250
    // counts as 100 and -5 as 0.
    const struct {
        int percent;
        uint32_t step, done;
    } cases[] = {{0, 0, 0},        {37, 370, 370},   {99, 990, 990},
                 {100, 1000, 999}, {250, 1000, 999}, {-5, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        progress.ShowPercent(c.percent);
        Processor::ProgressInfo now;
        // The flags name the fields that are asked for, and GetChanges fills them in from the
        // sink.
        now.flags = Processor::ProgressInfo::Total | Processor::ProgressInfo::Done |
                    Processor::ProgressInfo::StepTotal | Processor::ProgressInfo::StepDone;
        sink->GetChanges(now);
        EXPECT_EQ(now.stepTotal, 1000u);
        EXPECT_EQ(now.stepDone, c.step);
        EXPECT_EQ(now.total, 1000u);
        EXPECT_EQ(now.done, c.done);
    }
}

TEST(ArchProgressTest, QuestionsAndTheirAnswers) {
    Sink* sink;
    ProgressRef ref = MakeSink(sink);
    auto* messenger = new ScriptedMessenger;
    Processor::AutoRef<Processor::Messenger> mref(messenger);
    ref->SetMessenger(mref);
    PendingReplacements pending;
    ArchProgress progress(ref, &pending, nullptr);

    progress.ShowPercent(37);
    EXPECT_EQ(sink->lastStep.load(), 370u);

    const Common::Error failed = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
    const Common::Error permission =
        Common::MakeErrorRecord(COMMON_HERE, ::Archive::Err::RestoreItemQuery);
    // There are four scripted answers for six errors, as two of the calls below must not ask at
    // all.
    messenger->answers = {Processor::Answer::Retry, Processor::Answer::IgnoreAll,
                          Processor::Answer::Ignore, Processor::Answer::Cancel};
    // The result tells the restorer how to go on: 1 tries the item again, 2 skips it and 0 stops
    // the restore.
    EXPECT_EQ(progress.OnRestoreError(nullptr, u"/a", failed), 1);
    EXPECT_EQ(progress.OnRestoreError(nullptr, u"/b", permission), 2);
    // Ignore All holds for permissions: no question.
    EXPECT_EQ(progress.OnRestoreError(nullptr, u"/c", permission), 2);
    // The earlier Ignore All was given to a permission question and does not cover other failures,
    // so this one is asked. Its plain Ignore holds for this item alone, and the next error is
    // asked again.
    EXPECT_EQ(progress.OnRestoreError(nullptr, u"/d", failed), 2);
    EXPECT_EQ(progress.OnRestoreError(nullptr, u"/e", failed), 0);
    // Cancelled is never asked.
    EXPECT_EQ(progress.OnRestoreError(nullptr, u"/f",
                                      Common::MakeErrorRecord(COMMON_HERE, Err::Cancelled)),
              0);
    // Only /a, /b, /d and /e led to a question; /c was covered by Ignore All and /f was a cancel.
    ASSERT_EQ(messenger->shown.size(), 4u);
    EXPECT_EQ(messenger->shown[0].text.ToU16(), u"Failed to restore file or folder '/a'.");
    EXPECT_EQ(messenger->shown[0].flags, 0x20611u);
    EXPECT_EQ(messenger->shown[0].code, Err::ReadError);
    EXPECT_EQ(messenger->shown[1].text.ToU16(), u"Failed to modify permissions");
    EXPECT_EQ(messenger->shown[1].flags, 0x20c11u);
    // A permission question has a fixed text, so the path is found in its details; the other
    // question names it in the text.
    EXPECT_NE(messenger->shown[1].details.ToU16().find(u"\"/b\""), std::u16string::npos);
    EXPECT_EQ(messenger->shown[0].title.ToU16(), u"Error on Backup Operation");
    EXPECT_FALSE(messenger->shown[0].details.isEmpty());

    // Without a messenger nothing is asked and the answer is stop.
    ArchProgress silent({}, nullptr, nullptr);
    EXPECT_EQ(silent.OnRestoreError(nullptr, u"/a", failed), 0);
    posix_dir here("/tmp");
    // This object was given no list to keep replacements in, so it declines, while the first one
    // was given one and accepts.
    EXPECT_FALSE(silent.AddPendingReplacement(&here, u"a~1", u"a"));
    EXPECT_TRUE(progress.AddPendingReplacement(&here, u"a~1", u"a"));
    ASSERT_EQ(pending.size(), 1u);
    // Each entry pairs the full path of the temporary name with the full path that it is to take
    // later, in that order.
    EXPECT_EQ(pending[0].first.ToU16(), u"/tmp/a~1");
    EXPECT_EQ(pending[0].second.ToU16(), u"/tmp/a");
}

// Traces of one case: "level/module/code text".
std::mutex g_reportLock;
// Guarded by the lock above, both in the sink and in the test that reads the list.
std::vector<std::u16string> g_reports;
void CollectReport(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    std::lock_guard<std::mutex> hold(g_reportLock);
    std::string head =
        std::to_string(level) + "/" + std::to_string(module) + "/" + std::to_string(code) + " ";
    // The head holds only digits, slashes and a space, so copying it character by character into
    // UTF-16 is exact. A null text counts as empty.
    g_reports.push_back(std::u16string(head.begin(), head.end()) + (text ? text : u""));
}

// An operation error is traced under its own facility and number: with its
// message text alone when it has one, else the caption above the error.
TEST(FileImager, OperationErrorsAreTracedWithTheirTextOrTheCaption) {
    struct Case {
        const char* what;
        Common::Error error;
        std::u16string head;  // "level/module/code "
        std::u16string starts;
        bool caption;
    };
    const uint32_t kNoText = 0x7F0123;  // a number without a message of its own
    // A code splits into facility (upper 16 bits) and number (lower 16 bits). 0xb and 0x3f0 give
    // 11/1008, and 0x7F0123 gives 127/291, as the heads expect.
    const Case cases[] = {
        {"with a text",
         Common::Error::Make(COMMON_HERE, (0xbu << 16) | 0x3f0,
                             Processor::String(u"Failed to create destination folder: \"x\"")),
         u"4/11/1008 ", u"Failed to create destination folder: \"x\"", false},
        {"without", Common::MakeErrorRecord(COMMON_HERE, kNoText), u"4/127/291 ",
         u"Unknown error during restoration.\n", true},
    };
    // The former level is returned and kept, to be set again at the end.
    const int32_t level = Processor::Trace::setLevel(0);
    Processor::Trace::addSink(&CollectReport, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The lock is held only for the clearing. The report below calls the sink on this
            // thread, which takes the same mutex, and a std::mutex must not be locked twice by one
            // thread.
            std::lock_guard<std::mutex> hold(g_reportLock);
            g_reports.clear();
        }
        ReportOperationError(c.error, Processor::String(u"Unknown error during restoration."));
        std::lock_guard<std::mutex> hold(g_reportLock);
        ASSERT_EQ(g_reports.size(), 1u);
        const std::u16string& got = g_reports[0];
        // rfind with position 0 looks only at the start, so this checks the head and the beginning
        // of the text and leaves the rest of the report open.
        EXPECT_EQ(got.rfind(c.head + c.starts, 0), 0u) << std::string(got.begin(), got.end());
        // Checked in both directions: the caption has to be there for the error without a text and
        // must be missing for the one that has its own.
        EXPECT_EQ(got.find(u"Unknown error during restoration.") != std::u16string::npos,
                  c.caption);
    }
    Processor::Trace::removeSink(&CollectReport);
    Processor::Trace::setLevel(level);
}

}  // namespace

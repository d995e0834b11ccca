// The archive state and its locations with real archives: volume files in
// a folder written, appended to and read back through the engine (restores
// compared with their source), the questions of a missing or damaged base,
// the hidden zone over a folder, the backup server that is not there, a
// CD/DVD recorder that is never read, and the archive attached to the disk
// administration as an archive computer. Trace events are read back from
// the XML log.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "backup/file_writer/multi_volume_writer.h"
#include "backup/media_devices.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/file_archive_double.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/resources/file_trace.h"
#include "processor/trace.h"
#include "resizer/backup/image_appender.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using namespace ArchiveTest;
using namespace DaProcessor;
using Processor::AutoRef;
using Processor::String;
namespace Err = Processor::Err;
namespace P = DaParam;

// The operation's decisions: every question is recorded and answered from
// the list (then with "go on").
class Decisions : public TsImageArchive {
public:
    using TsImageArchive::TsImageArchive;
    Common::Error OnWriteError(uint32_t volume, Common::Error reason) override {
        return Answer('w', volume, reason);
    }
    Common::Error OnReadError(uint32_t volume, Common::Error reason) override {
        return Answer('r', volume, reason);
    }
    Common::Error OnRestoreError(Common::Error reason) override { return reason; }

    // Questions with a reason (the first-volume calls come without one).
    std::vector<std::pair<char, uint32_t>> asked;
    std::deque<uint32_t> answers;

private:
    Common::Error Answer(char side, uint32_t, const Common::Error& reason) {
        if (!reason.Failed()) return Common::Error();
        asked.push_back({side, reason.Code()});
        if (answers.empty()) return Common::Error();
        const uint32_t a = answers.front();
        answers.pop_front();
        return a ? Common::MakeErrorRecord(COMMON_HERE, a) : Common::Error();
    }
};

// The trace events of a test, read back from the XML log file.
class TraceLog {
public:
    explicit TraceLog(const std::string& folder) : folder_(folder), dir_(folder) {
        previous_ = Processor::Trace::setLevel(Processor::Trace::Level::Information);
        sink_.reset(Processor::FileTrace::create(&dir_, String(u"ops.vrx.log"), false));
        if (sink_) sink_->attach();
    }
    ~TraceLog() {
        Stop();
        Processor::Trace::setLevel(previous_);
    }
    // The event lines of that code.
    std::vector<std::string> Events(uint32_t code) {
        Stop();
        std::ifstream f(folder_ + "/ops.vrx.log");
        std::vector<std::string> out;
        const std::string key = "code=\"" + std::to_string(code) + "\"";
        for (std::string line; std::getline(f, line);)
            if (line.find("<event") != std::string::npos && line.find(key) != std::string::npos)
                out.push_back(line);
        return out;
    }

private:
    void Stop() {
        if (!sink_) return;
        sink_->detach();
        sink_.reset();
    }
    std::string folder_;
    posix_dir dir_;
    std::unique_ptr<Processor::FileTrace> sink_;
    int32_t previous_;
};

bool Has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

std::map<std::string, Bytes> Snapshot(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const std::string& n : Listing(folder)) {
        std::ifstream f(folder + "/" + n, std::ios::binary);
        files[n] = Bytes(std::istreambuf_iterator<char>(f), {});
    }
    return files;
}

class ArchiveState : public ::testing::Test {
protected:
    void SetUp() override {
        da_init(DaInit::kNoLocal);
        std::filesystem::create_directory(t.File("out"));
        std::filesystem::create_directory(t.File("log"));
    }
    void TearDown() override { da_shutdown(); }

    // A backup of the source through the state's open writer.
    void BackUpWith(TsImageArchive& a, Source& s, const char* comment = nullptr) {
        ASSERT_EQ(a.OpenForWriting(), kOpened) << std::hex << a.LastOpenError().Code();
        ASSERT_TRUE(a.CurrentBuilder());
        ASSERT_FALSE(BackUp(*a.CurrentBuilder(), s, comment).Failed());
        ASSERT_FALSE(a.CurrentBuilder()->Close().Failed());
        a.Close();
    }
    bool OpenFile(TsImageArchive& a, const char16_t* name) {
        posix_dir out(t.File("out"));
        return a.OpenArchiveFile(String(name), &out);
    }

    TestSupport::TempDir t;
};

TEST_F(ArchiveState, FileLocationWritesAppendsAndReadsThroughVolumeFiles) {
    Source first(t.File("first.img"), 1024, 21), second(t.File("second.img"), 1024, 22);
    Decisions a;
    ASSERT_TRUE(OpenFile(a, u"backup.tib"));
    EXPECT_TRUE(a.Location()->IsFileArchive());
    EXPECT_TRUE(a.Location()->IsLocalDisk());
    BackUpWith(a, first, "full");
    EXPECT_EQ(Listing(t.File("out")), (std::vector<std::string>{"backup.tib"}));
    // An incremental backup continues the archive in its next volume.
    a.SetAppendMode(1);
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    EXPECT_TRUE(dynamic_cast<resizer::BackupImageAppender*>(a.CurrentBuilder()));
    ASSERT_FALSE(BackUp(*a.CurrentBuilder(), second, "incremental").Failed());
    ASSERT_FALSE(a.CurrentBuilder()->Close().Failed());
    a.Close();
    EXPECT_EQ(Listing(t.File("out")), (std::vector<std::string>{"backup.tib", "backup2.tib"}));
    EXPECT_TRUE(a.asked.empty());

    // Read back: attached as an archive computer; both images restore.
    ASSERT_EQ(a.OpenForReading(), kOpened);
    EXPECT_EQ(a.ArchiveKind(), kSectorImageArchive);
    ASSERT_NE(a.ArchiveComputer(), 0u);
    EXPECT_EQ(a.GetOpenState(), 0);
    {
        SelectionSaver saved;
        da_set_param(P::kComputer, a.ArchiveComputer());
        EXPECT_EQ(da_get_param(P::kComputerArchive), 1u);
    }
    resizer::BackupImageReader* reader = a.CurrentImageReader();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(RestoresAs(*reader, first, t.File("r1.img"), 0));
    EXPECT_TRUE(RestoresAs(*reader, second, t.File("r2.img"), 1));
    EXPECT_FALSE(a.IsEmpty());
    // The second image is a point in time of its own.
    uint8_t id[16];
    uint32_t image = 0;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
        if (reader->GetItemKind(i) == 1) image = i;
    std::memcpy(id, reader->GetImageId(image), 16);
    EXPECT_TRUE(a.SelectPit(id));
    EXPECT_EQ(a.PitHandleValue(), image);
    const da_value computer = a.ArchiveComputer();
    a.Close();
    EXPECT_EQ(a.ArchiveComputer(), 0u);
    da_set_param(P::kComputer, computer);
    EXPECT_EQ(da_get_param(P::kComputerArchive), 0u) << "the archive computer is gone";
}

TEST_F(ArchiveState, AppendingToAMissingBaseAsksOnceAndWritesAFullArchive) {
    Source s(t.File("s.img"), 512, 23);
    TraceLog log(t.File("log"));
    Decisions a;
    ASSERT_TRUE(OpenFile(a, u"none.tib"));
    a.SetAppendMode(1);
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    EXPECT_EQ(a.asked, (std::vector<std::pair<char, uint32_t>>{{'w', Err::NotFound}}));
    EXPECT_FALSE(dynamic_cast<resizer::BackupImageAppender*>(a.CurrentBuilder()));
    ASSERT_FALSE(BackUp(*a.CurrentBuilder(), s).Failed());
    ASSERT_FALSE(a.CurrentBuilder()->Close().Failed());
    a.Close();
    EXPECT_EQ(Listing(t.File("out")), (std::vector<std::string>{"none.tib"}));
    const std::vector<std::string> events = log.Events(ArchiveEvent::FullMode);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(Has(events[0], "level=\"2\""));
    EXPECT_TRUE(Has(events[0], "module=\"1\""));
    EXPECT_TRUE(Has(events[0],
                    "The base backup archive file none.tib for appending "
                    "incrementally is not found. Backup was started in the full mode."))
        << events[0];
}

TEST_F(ArchiveState, ADamagedBaseIsAskedForAndACancelledNewBackupLeavesItsFiles) {
    Source s(t.File("s.img"), 512, 24);
    {
        Decisions a;
        ASSERT_TRUE(OpenFile(a, u"base.tib"));
        BackUpWith(a, s);
    }
    // The volume header no longer names an archive volume.
    {
        std::fstream f(t.File("out/base.tib"), std::ios::in | std::ios::out | std::ios::binary);
        f.write("damaged!", 8);
    }
    const std::map<std::string, Bytes> before = Snapshot(t.File("out"));
    // The user refuses to replace it: nothing is written, the run stops.
    {
        Decisions a;
        a.answers = {Err::Cancelled};
        ASSERT_TRUE(OpenFile(a, u"base.tib"));
        a.SetAppendMode(2);
        EXPECT_EQ(a.OpenForWriting(), kOpenFailed);
        EXPECT_EQ(a.asked, (std::vector<std::pair<char, uint32_t>>{{'w', Err::AlreadyExists}}));
        EXPECT_EQ(da_get_param(P::kCancelFlag), 1u);
        da_set_param(P::kCancelFlag, 0);
    }
    EXPECT_EQ(Snapshot(t.File("out")), before);
    // The user accepts a new full backup and cancels it before its end:
    // the old files of that name are as they were.
    {
        Decisions a;
        ASSERT_TRUE(OpenFile(a, u"base.tib"));
        a.SetAppendMode(1);
        ASSERT_EQ(a.OpenForWriting(), kOpened);
        EXPECT_EQ(a.asked, (std::vector<std::pair<char, uint32_t>>{{'w', Err::AlreadyExists},
                                                                   {'w', Err::NotFound}}));
        ASSERT_FALSE(BackUp(*a.CurrentBuilder(), s).Failed());
        a.DropLocation();  // cancelled: never closed
    }
    EXPECT_EQ(Snapshot(t.File("out")), before);
}

// The pits of an archive that nobody opened yet: asking for them opens it,
// so an archive is never taken for empty only because it was not read.
TEST_F(ArchiveState, PitsAreCountedAlsoBeforeTheArchiveIsOpened) {
    Source first(t.File("first.img"), 1024, 31), second(t.File("second.img"), 1024, 32);
    {
        Decisions w;
        ASSERT_TRUE(OpenFile(w, u"one.tib"));
        BackUpWith(w, first, "full");
        ASSERT_TRUE(OpenFile(w, u"two.tib"));
        BackUpWith(w, first, "full");
        w.SetAppendMode(1);
        BackUpWith(w, second, "incremental");
    }
    const struct Case {
        const char16_t* file;
        bool empty;
        bool several;
        std::vector<uint32_t> kinds;
    } cases[] = {
        {u"one.tib", false, false, {PitKind::kFull}},
        {u"two.tib", false, true, {PitKind::kFull, PitKind::kIncremental}},
        {u"none.tib", true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String(c.file).ToUtf8());
        // A fresh state for each question: none of them may rely on an
        // earlier one having opened the archive.
        Decisions a;
        ASSERT_TRUE(OpenFile(a, c.file));
        EXPECT_EQ(a.IsEmpty(), c.empty);
        Decisions b;
        ASSERT_TRUE(OpenFile(b, c.file));
        EXPECT_EQ(b.HasSeveralPits(), c.several);
        Decisions d;
        ASSERT_TRUE(OpenFile(d, c.file));
        std::unique_ptr<ArchivePitsIterator> pits = d.CreatePitsIterator();
        ASSERT_TRUE(pits);
        std::vector<uint32_t> kinds;
        std::vector<std::vector<uint8_t>> ids;
        for (; pits->IsValid(); pits->Next()) {
            AutoRef<ArchivePit> pit = pits->CurrentPit();
            ASSERT_TRUE(pit);
            EXPECT_EQ(pits->CurrentPit().Raw(), pit.Raw()) << "cached until the next move";
            EXPECT_TRUE(pits->Current());
            kinds.push_back(pit->GetPitKind());
            ids.emplace_back(pit->GetPitId(), pit->GetPitId() + 16);
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_FALSE(pits->CurrentPit());
        if (c.kinds.empty()) continue;
        // The pits are the images of the archive, each chosen by its id.
        resizer::BackupImageReader* reader = d.CurrentImageReader();
        ASSERT_TRUE(reader);
        std::vector<std::vector<uint8_t>> images;
        for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
            if (reader->GetItemKind(i) == 1)
                images.emplace_back(reader->GetImageId(i), reader->GetImageId(i) + 16);
        EXPECT_EQ(ids, images);
        // First starts the walk again.
        pits->First();
        EXPECT_TRUE(pits->IsValid());
        uint8_t id[16];
        std::memcpy(id, ids.back().data(), 16);
        EXPECT_TRUE(d.SelectPit(id));
        d.Close();
    }
}

TEST_F(ArchiveState, OpenResultsOverTheArchiveComputer) {
    Source s(t.File("s.img"), 512, 25);
    TraceLog log(t.File("log"));
    Decisions a;
    EXPECT_EQ(a.OpenForReading(), kNoLocation);
    EXPECT_EQ(a.OpenForWriting(), kNoLocation);
    EXPECT_EQ(a.GetOpenState(), 6);
    PitHandle pit = 7;
    EXPECT_EQ(a.GetComputerId(&pit), 0u);
    EXPECT_EQ(pit, 7u);
    ASSERT_TRUE(OpenFile(a, u"locked.tib"));
    a.SetArchivePassword(String(u"secret"));
    BackUpWith(a, s);

    // A wrong password: refused, the reader stays open and unattached.
    a.SetArchivePassword(String(u"wrong"));
    EXPECT_EQ(a.OpenForReading(), kPasswordRefused);
    EXPECT_EQ(a.GetOpenState(), 1);
    EXPECT_EQ(a.ArchiveComputer(), 0u);
    a.SetArchivePassword(String(u"secret"));
    // An unknown point in time: code 4, and the caller's selection stays.
    const uint8_t unknown[16] = {1, 2, 3};
    EXPECT_TRUE(a.SelectPit(unknown)) << "nothing to look in before the open";
    const da_value computer_before = da_get_param(P::kComputer);
    EXPECT_EQ(a.OpenForReading(), kPitNotFound);
    ASSERT_NE(a.ArchiveComputer(), 0u);
    EXPECT_EQ(a.GetOpenState(), 0);
    EXPECT_TRUE(a.IsPasswordProtected());
    String password;
    EXPECT_TRUE(a.GetPassword(password));
    EXPECT_EQ(password.ToUtf8(), "secret");
    const da_value computer_after = da_get_param(P::kComputer);
    EXPECT_FALSE(a.SelectPit(unknown));
    EXPECT_EQ(da_get_param(P::kComputer), computer_after);
    const uint8_t none[16] = {};
    EXPECT_TRUE(a.SelectPit(none));
    EXPECT_EQ(a.PitHandleValue(), 0u);
    a.Close();
    (void)computer_before;

    EXPECT_EQ(log.Events(ArchiveEvent::PasswordRefused).size(), 1u);
    const std::vector<std::string> missing = log.Events(ArchiveEvent::BackupInternal);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_TRUE(Has(missing[0], "Backup date was not found."));
    EXPECT_TRUE(Has(missing[0], "level=\"4\""));
    const std::vector<std::string> internal = log.Events(0);
    ASSERT_EQ(internal.size(), 1u);
    EXPECT_TRUE(Has(internal[0], "module=\"11\""));
    EXPECT_TRUE(Has(internal[0],
                    "Attempt to receive the identifier of a computer of unopened "
                    "archive"));
}

TEST_F(ArchiveState, WritingTwiceContinuesTheSameMediaWriter) {
    Decisions a;
    String password;
    EXPECT_FALSE(a.GetPassword(password));
    EXPECT_TRUE(password.isEmpty());
    ASSERT_TRUE(OpenFile(a, u"twice.tib"));
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    resizer::BackupImageBuilder* builder = a.CurrentBuilder();
    ASSERT_TRUE(builder);
    file_object* media = builder->MediaStream();
    a.SetSplitSize(1 << 20);
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    EXPECT_EQ(a.CurrentBuilder(), builder);
    EXPECT_EQ(builder->MediaStream(), media);
    // A new append mode means a new writer.
    a.SetAppendMode(0);
    EXPECT_EQ(a.CurrentBuilder(), builder) << "the same mode changes nothing";
    a.SetAppendMode(2);
    EXPECT_EQ(a.CurrentBuilder(), nullptr);
}

// A builder handed to the backup commit is the commit's to free: the state
// never gives it out or asks it again, and the next writer open makes a new
// one.
TEST_F(ArchiveState, ABuilderHandedToTheCommitIsNotAskedAgain) {
    Source s(t.File("handed.img"), 1024, 41);
    Decisions a;
    ASSERT_TRUE(OpenFile(a, u"handed.tib"));
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    std::unique_ptr<resizer::BackupImageBuilder> taken = a.Location()->TakeImageBuilder();
    ASSERT_TRUE(taken);
    taken.reset();  // the run ended
    EXPECT_EQ(a.CurrentBuilder(), nullptr);
    EXPECT_EQ(a.GetOpenState(), 6);
    EXPECT_FALSE(a.IsPasswordProtected());
    BackUpWith(a, s, "after");
    ASSERT_EQ(a.OpenForReading(), kOpened);
    ASSERT_TRUE(a.CurrentImageReader());
    EXPECT_FALSE(a.IsEmpty());
    a.Close();
}

// The write-speed limit of a file location on a local disk, from the
// owner's local mode and value (the network's are not looked at), set
// before each writer open.
TEST_F(ArchiveState, TheWriteSpeedLimitOfALocalDisk) {
    const struct Case {
        int mode, value;
        int64_t limit;
    } cases[] = {
        {0, 100, 0},                        // 100 percent: no limit
        {0, 150, 0}, {0, 99, -99},          // a percentage below 100
        {0, 1, -1},  {1, 300, 300 * 1024},  // KB/s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.value);
        Decisions a;
        a.SetLocalSpeedMode(c.mode);
        a.SetLocalSpeedLimit(c.value);
        a.SetNetworkSpeedMode(1);
        a.SetNetworkSpeedLimit(7);
        ASSERT_TRUE(OpenFile(a, u"speed.tib"));
        auto* file = dynamic_cast<ArchiveFile*>(a.Location());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->IsLocalDisk());
        EXPECT_EQ(file->ComputeSpeedLimit(), c.limit);
        EXPECT_EQ(file->GetSpeedLimit(), 0) << "not before a writer is opened";
        ASSERT_EQ(a.OpenForWriting(), kOpened);
        EXPECT_EQ(file->GetSpeedLimit(), c.limit);
        a.DropLocation();
    }
}

TEST_F(ArchiveState, PathsThatNameNoFileAreRefused) {
    Decisions a;
    for (const char16_t* path : {u"", u"..", u".", u"sub/", u"missing/x.tib"}) {
        EXPECT_FALSE(OpenFile(a, path)) << String(path).ToUtf8();
        EXPECT_EQ(a.Location(), nullptr);
    }
    EXPECT_TRUE(Listing(t.File("out")).empty());
    // Through the root: an absolute path.
    ASSERT_TRUE(a.OpenArchiveFile(String::FromUtf8(t.File("out/abs.tib"))));
    String name;
    ASSERT_TRUE(a.GetLocationName(name));
    EXPECT_EQ(name.ToUtf8(), t.File("out/abs.tib"));
}

TEST_F(ArchiveState, BackupServerFailsEveryOpen) {
    TraceLog log(t.File("log"));
    Decisions a;
    ASSERT_TRUE(a.OpenBackupServer(String(u"bsp://vault/archives/a.tib")));
    EXPECT_TRUE(a.Location()->IsBackupServer());
    EXPECT_EQ(a.OpenForWriting(), kOpenFailed);
    EXPECT_EQ(a.LastOpenError().Code(), Err::NetworkDisconnected);
    a.SetAppendMode(1);
    EXPECT_EQ(a.OpenForWriting(), kOpenFailed);
    EXPECT_EQ(a.LastOpenError().Code(), Err::NetworkDisconnected);
    const uint8_t pit[16] = {};
    Common::Error e;
    EXPECT_FALSE(a.Location()->OpenMediaReader(pit, e));
    EXPECT_EQ(e.Code(), Err::NetworkDisconnected);
    // Reading logs on first, which no client can do.
    EXPECT_EQ(a.OpenForReading(), kCredentialsRefused);
    const std::vector<std::string> failed = log.Events(ArchiveEvent::OpenFailed);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_TRUE(Has(failed[0],
                    "Failed to open the storage server device/file "
                    "bsp://vault/archives/a.tib for write:"));
    EXPECT_TRUE(Has(failed[2], "for read:"));
    // The decisions accepted the full backup that the server cannot take.
    EXPECT_EQ(log.Events(ArchiveEvent::FullMode).size(), 1u);
    EXPECT_EQ(log.Events(ArchiveEvent::CredentialsRefused).size(), 1u);

    struct Case {
        const char16_t* path;
        uint32_t code;
        const char* host;
        const char* rest;
    } cases[] = {
        {u"BSP://Host/x/y", 0, "Host", "x/y"},
        {u"bsp://host", Err::NotFound, "", ""},
        {u"http://host/x", Err::NotFound, "", ""},
        {u"bsp:/", Err::NotFound, "", ""},
    };
    for (const Case& c : cases) {
        String host, rest;
        EXPECT_EQ(ParseServerPath(String(c.path), host, rest).Code(), c.code);
        EXPECT_EQ(host.ToUtf8(), c.host);
        EXPECT_EQ(rest.ToUtf8(), c.rest);
    }
}

// The recorder's media (a stand-in until the CD/DVD writer is installed):
// volume files in a folder, counting every use.
class FolderRecorder : public CdMediaFactory {
public:
    explicit FolderRecorder(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<o_file> CreateWriter(const backupmedia::DeviceRecord&, const String& name,
                                         std::unique_ptr<MultiFileArchiveCallBack> write, bool,
                                         Common::Error& error) override {
        ++uses;
        posix_dir dir(folder_);
        return backupmedia::CreateMultiFileArchiveWriter(&dir, name.Buffer(), std::move(write),
                                                         true, INT64_MAX, 0, &error);
    }
    std::unique_ptr<o_file> CreateAppender(const backupmedia::DeviceRecord&, const String&,
                                           std::unique_ptr<MultiFileArchiveCallBack>,
                                           std::unique_ptr<MultiFileArchiveCallBack>, bool,
                                           Common::Error& error) override {
        ++uses;
        error = Common::MakeErrorRecord(COMMON_HERE, Err::NotFound);
        return nullptr;
    }
    int uses = 0;

private:
    std::string folder_;
};

TEST_F(ArchiveState, ACdRecorderIsWrittenButNeverRead) {
    FolderRecorder recorder(t.File("out"));
    SetCdMediaFactory(&recorder);
    Source s(t.File("s.img"), 256, 26);
    backupmedia::DeviceRecord record;
    record.kind = backupmedia::kDeviceCdRecorder;
    std::memcpy(record.nodeName, u"/dev/sr0", 9 * sizeof(char16_t));
    Decisions a;
    ASSERT_TRUE(a.OpenDevice(record, String(u"disc.tib")));
    EXPECT_TRUE(a.Location()->IsOptical());
    EXPECT_EQ(a.OpenForReading(), kOpenFailed);
    EXPECT_EQ(a.LastOpenError().Code(), Err::NotSupported);
    EXPECT_EQ(recorder.uses, 0) << "reading never touches the recorder";
    BackUpWith(a, s);
    EXPECT_EQ(recorder.uses, 1);
    EXPECT_EQ(Listing(t.File("out")), (std::vector<std::string>{"disc.tib"}));
    SetCdMediaFactory(nullptr);
    // Without the recorder's media every write fails.
    EXPECT_EQ(a.OpenForWriting(), kOpenFailed);
    EXPECT_EQ(a.LastOpenError().Code(), Err::NetworkDisconnected);
    backupmedia::DeviceRecord other;
    other.kind = 1;
    EXPECT_FALSE(a.OpenDevice(other, String(u"x")));
    EXPECT_EQ(a.Location(), nullptr);
}

// The hidden zone's place (a stand-in until the places are built): a local
// folder as its root.
class FolderPlace : public BackupPlace {
public:
    explicit FolderPlace(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<rio_dir> LocalDirectory() override {
        return std::make_unique<posix_dir>(folder_);
    }

private:
    std::string folder_;
};

TEST_F(ArchiveState, TheHiddenZoneKeepsItsArchivesInThePlaceStore) {
    Source first(t.File("first.img"), 512, 27), second(t.File("second.img"), 512, 28);
    auto place = std::make_shared<FolderPlace>(t.File("out"));
    Decisions a;
    ASSERT_TRUE(a.OpenHiddenZone(place));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_FALSE(a.Location()->CanCheckPassword());
    BackUpWith(a, first, "one");
    a.SetArchivePassword(String(u"pw"));
    BackUpWith(a, second, "two");
    // A junk file with an archive name and names that are none stay unread.
    std::ofstream(t.File("out/AAC.TSB")) << "not an archive";
    std::ofstream(t.File("out/AAA99999999999.TSB")) << "x";
    EXPECT_EQ(Listing(t.File("out")),
              (std::vector<std::string>{"AAA.TSB", "AAA99999999999.TSB", "AAB.TSB", "AAC.TSB"}));
    const std::map<std::string, Bytes> before = Snapshot(t.File("out"));
    EXPECT_FALSE(a.IsEmpty());

    // The protected archive's pit is found only with the password.
    PitList pits;
    posix_dir out(t.File("out"));
    ListImagePits(&out, pits, "pw");
    ASSERT_EQ(pits.size(), 2u);
    EXPECT_TRUE(a.SelectPit(pits[1].id));
    ASSERT_EQ(a.OpenForReading(), kOpened);
    EXPECT_TRUE(RestoresAs(*a.CurrentImageReader(), second, t.File("r.img")));
    a.Close();
    a.SetArchivePassword(String());
    EXPECT_TRUE(a.SelectPit(pits[1].id));
    EXPECT_EQ(a.OpenForReading(), kOpenFailed);
    EXPECT_EQ(a.LastOpenError().Code(), Err::NotSupported);
    EXPECT_EQ(Snapshot(t.File("out")), before) << "reading wrote nothing";
    // No place: the writer is refused.
    ASSERT_TRUE(a.OpenHiddenZone());
    EXPECT_EQ(a.OpenForWriting(), kOpenFailed);
}

TEST(ArchiveStateIntegration, RestoredVolumeMatchesItsSourceByCmp) {
    if (!TestSupport::RequireTools({"cmp"})) return;
    TestSupport::TempDir t;
    da_init(DaInit::kNoLocal);
    std::filesystem::create_directory(t.File("out"));
    Source s(t.File("s.img"), 2048, 29);
    {
        Decisions a;
        posix_dir out(t.File("out"));
        ASSERT_TRUE(a.OpenArchiveFile(String(u"cmp.tib"), &out));
        a.SetSplitSize(300 * 1024);  // split into volumes
        ASSERT_EQ(a.OpenForWriting(), kOpened);
        ASSERT_FALSE(BackUp(*a.CurrentBuilder(), s).Failed());
        ASSERT_FALSE(a.CurrentBuilder()->Close().Failed());
        a.Close();
        EXPECT_GE(Listing(t.File("out")).size(), 3u);
        ASSERT_EQ(a.OpenForReading(), kOpened);
        ASSERT_TRUE(RestoresAs(*a.CurrentImageReader(), s, t.File("r.img")));
        a.Close();
    }
    da_shutdown();
    auto restored = TestSupport::ImageDisk::Open(t.File("r.img"));
    const Bytes r = restored.ReadBytes(kStart * 512, size_t(s.sectors * 512));
    std::ofstream(t.File("r.part"), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    const Bytes o = s.VolumeBytes();
    std::ofstream(t.File("s.part"), std::ios::binary)
        .write(reinterpret_cast<const char*>(o.data()), std::streamsize(o.size()));
    const Platform::RunResult c = TestSupport::RunTool({"cmp", t.File("s.part"), t.File("r.part")});
    EXPECT_EQ(c.status, 0) << c.out;
}

}  // namespace
}  // namespace Tessarin

namespace Tessarin {
namespace {

TEST_F(ArchiveState, AFileLevelArchiveIsReadInPlaceAndNeverAttached) {
    struct Installed {
        Installed() { SetFileArchiveFactory(&factory); }
        ~Installed() { SetFileArchiveFactory(nullptr); }
        SlotFactory factory;
    } installed;
    Decisions a;
    ASSERT_TRUE(OpenFile(a, u"files.tib"));
    a.SetArchiveKind(kFileLevelArchive);
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    ASSERT_TRUE(a.CurrentFileBuilder());
    EXPECT_FALSE(a.CurrentBuilder());
    EXPECT_TRUE(static_cast<SlotBuilder*>(a.CurrentFileBuilder())->Write({5000, {4, 4}, 1}));
    a.Close();
    {
        // Not opened yet: asking opens it, and it holds a pit.
        Decisions fresh;
        ASSERT_TRUE(OpenFile(fresh, u"files.tib"));
        EXPECT_FALSE(fresh.IsEmpty());
        EXPECT_EQ(fresh.ArchiveKind(), kFileLevelArchive);
        EXPECT_FALSE(fresh.HasSeveralPits());
    }
    ASSERT_EQ(a.OpenForReading(), kOpened);
    EXPECT_EQ(a.ArchiveKind(), kFileLevelArchive);
    EXPECT_EQ(a.ArchiveComputer(), 0u);
    EXPECT_EQ(a.GetOpenState(), 0);
    EXPECT_FALSE(a.IsEmpty());
    const uint8_t id[16] = {4, 4};
    EXPECT_TRUE(a.SelectPit(id));
    EXPECT_EQ(a.PitHandleValue(), 1u);
    a.Close();
    // The image kind asked for: no file-level builder even with the factory.
    a.SetArchiveKind(kSectorImageArchive);
    ASSERT_EQ(a.OpenForWriting(), kOpened);
    EXPECT_TRUE(a.CurrentBuilder());
    EXPECT_FALSE(a.CurrentFileBuilder());
}

}  // namespace
}  // namespace Tessarin

namespace Tessarin {
namespace {

void TwoRecorders(std::vector<backupmedia::DeviceRecord>& list) {
    for (const char16_t* node : {u"/dev/sr0", u"/dev/sr1"}) {
        backupmedia::DeviceRecord r;
        r.kind = backupmedia::kDeviceCdRecorder;
        std::memcpy(r.nodeName, node, 9 * sizeof(char16_t));
        list.push_back(r);
    }
}

void NoRecorders(std::vector<backupmedia::DeviceRecord>&) {}

void LetteredRecorders(std::vector<backupmedia::DeviceRecord>& list) {
    TwoRecorders(list);
    backupmedia::DeviceRecord r;
    r.kind = backupmedia::kDeviceCdRecorder;
    std::memcpy(r.nodeName, u"E:\\", 4 * sizeof(char16_t));
    list.push_back(r);
}

// What the script writer puts down for a device, its display name (drive
// and archive name), opens that drive with that name again.
TEST_F(ArchiveState, ADeviceIsFoundByItsDisplayName) {
    Decisions a;
    backupmedia::SetRecorderLister(&LetteredRecorders);
    backupmedia::ResetMediaDevicesForTests();
    const struct Case {
        const char16_t* value;
        const char16_t* node;  // null: not found
        const char16_t* name;
    } cases[] = {
        {u"E:\\a.tib", u"E:\\", u"a.tib"},    {u"/dev/sr1/b.tib", u"/dev/sr1", u"b.tib"},
        {u"/dev/sr1", u"/dev/sr1", u""},      {u"E:\\dir\\a.tib", nullptr, nullptr},
        {u"E:\\..\\a.tib", nullptr, nullptr}, {u"/dev/sr10", nullptr, nullptr},
        {u"F:\\a.tib", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String(c.value).ToUtf8());
        const bool opened = a.OpenDeviceByName(String(c.value), String());
        ASSERT_EQ(opened, c.node != nullptr);
        if (!opened) continue;
        ASSERT_TRUE(a.Location()->GetDeviceRecord());
        EXPECT_EQ(std::u16string(a.Location()->GetDeviceRecord()->nodeName), c.node);
        EXPECT_EQ(a.Location()->GetName().ToU16(), std::u16string(c.name));
    }
    backupmedia::SetRecorderLister(nullptr);
    backupmedia::ResetMediaDevicesForTests();
}

TEST_F(ArchiveState, DevicesAreFoundByName) {
    TraceLog log(t.File("log"));
    Decisions a;
    backupmedia::SetRecorderLister(&TwoRecorders);
    backupmedia::ResetMediaDevicesForTests();
    ASSERT_TRUE(a.OpenDeviceByName(String(u"/dev/sr1"), String(u"a.tib")));
    ASSERT_TRUE(a.Location()->GetDeviceRecord());
    EXPECT_EQ(std::u16string(a.Location()->GetDeviceRecord()->nodeName), u"/dev/sr1");
    EXPECT_FALSE(a.OpenDeviceByName(String(u"/dev/sr7"), String(u"a.tib")));
    backupmedia::SetRecorderLister(&NoRecorders);
    backupmedia::ResetMediaDevicesForTests();
    std::vector<backupmedia::DeviceRecord> list;
    const bool any = a.ListDevices(list);
    if (!any) {
        EXPECT_FALSE(a.OpenDeviceByName(String(u"/dev/sr0"), String(u"a.tib")));
    }
    backupmedia::SetRecorderLister(nullptr);
    backupmedia::ResetMediaDevicesForTests();
    const std::vector<std::string> missing = log.Events(ArchiveEvent::DeviceNotFound);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(Has(missing[0], "CD-ROM &quot;/dev/sr7&quot; was not found.")) << missing[0];
    // Tape drives of the machine may be listed: the list failure is seen
    // only without any.
    EXPECT_EQ(log.Events(ArchiveEvent::DeviceListFailed).size(), any ? 0u : 1u);
}

}  // namespace
}  // namespace Tessarin

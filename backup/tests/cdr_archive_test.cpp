// The CD/DVD archive writer through the stand-in recorder programs: a disc
// file per drive, sessions streamed into it, then read with outside readers
// and the multi-volume reader.
#include "backup/cdr_archive_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "backup/cdrecord/recorder_scan.h"
#include "backup/file_writer/cd_archive_appender.h"
#include "backup/tests/recorder_fixture.h"
#include "backup/tests/volume_fixture.h"
#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "processor/byte_order.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/tools.h"

namespace backupmedia {
namespace {

using VolumeTest::Bytes;

DeviceRecord Drive() {
    DeviceRecord r;
    r.kind = kDeviceOpticalDrive;
    std::strncpy(r.identifier, "-dev=/dev/sr0/generic", sizeof r.identifier - 1);
    r.nodeNameFlag = 1;
    return r;
}

std::string Atip(uint32_t leadout) {
    return "ATIP info from disk:\n  ATIP start of lead out: " + std::to_string(leadout) +
           " (79:59/74)\n";
}

class CdArchiveUnit : public RecorderPrograms {};

TEST_F(CdArchiveUnit, PreparationRefusesWhatCannotTakeASession) {
    struct Case {
        const char* what;
        std::string atip, toc, msinfo;
        uint32_t code;
    };
    const std::string used_toc =
        "first: 1 last 1\ntrack:   1 lba: 0 (0) 00:02:00 adr: 1 control: 4 mode: 1\n"
        "track:lout lba: 20000 (0) 00:00:00 adr: 1 control: 4 mode: -1\n";
    const Case cases[] = {
        {"no disc", "", "", "", 0x40004},
        {"too small", Atip(700), "", "", 0x40004},
        {"lead-out leaves no room", Atip(20500), used_toc, "0,31400\n", 0x40004},
        {"table and session info disagree", Atip(359849), used_toc, "16,31400\n", 0x40004},
        {"previous start not below next", Atip(359849),
         "first: 1 last 1\ntrack:   1 lba: 40000 (0) 00:02:00 adr: 1 control: 4 mode: 1\n"
         "track:lout lba: 20000 (0) 00:00:00 adr: 1 control: 4 mode: -1\n",
         "40000,31400\n", 0x40004},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Disc());
        std::filesystem::create_directories(Disc());
        if (!c.atip.empty()) Script("atip", c.atip);
        if (!c.toc.empty()) Script("toc", c.toc);
        if (!c.msinfo.empty()) Script("msinfo", c.msinfo);
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        EXPECT_EQ(w.ErrorCode(), c.code) << c.what;
        EXPECT_EQ(w.State(), 0) << c.what;
        EXPECT_EQ(w.Builder(), nullptr) << c.what;
    }
}

TEST_F(CdArchiveUnit, WrongStatesPaddingAndSpace) {
    Script("atip", Atip(359849));
    CDRArchiveWriter w(Drive());
    uint32_t count = 7;
    uint8_t byte = 1;
    w.Write(&byte, 1, count);
    EXPECT_EQ(w.ErrorCode(), 0x4000eu);
    EXPECT_EQ(count, 0u);
    w.ResetError();
    EXPECT_EQ(w.CreateVolumeFile(u"a.img", 0, 100), nullptr);
    EXPECT_EQ(w.ErrorCode(), 0x4000eu);
    w.ResetError();
    EXPECT_EQ(w.SpaceForVolume(u"a.img", true), INT64_MAX);
    w.BeginMedium();
    ASSERT_TRUE(w.Succeeded()) << std::hex << w.ErrorCode();
    EXPECT_EQ(w.State(), 1);
    EXPECT_EQ(w.SpaceForVolume(u"a.img", false), INT64_MAX);
    const int64_t room = w.SpaceForVolume(u"a.img", true);
    EXPECT_GT(room, 0);
    EXPECT_LT(room, int64_t(w.Capacity() * kDiscSector));
    EXPECT_EQ(room % kDiscSector, 0);
    // A minimum above the disc's room.
    EXPECT_EQ(w.CreateVolumeFile(u"a.img", int64_t(w.Capacity() + 1) * kDiscSector, INT64_MAX),
              nullptr);
    EXPECT_EQ(w.ErrorCode(), 0x4000au);
    w.ResetError();
    EXPECT_EQ(w.PaddingRequest(), 0u);
    // No drive directory: the drive can always be released.
    w.EraseMedium();
    EXPECT_TRUE(w.Succeeded());
}

TEST_F(CdArchiveUnit, PaddingIsAskedOncePerBufferLowReport) {
    Script("atip", Atip(359849));
    struct Case {
        const char* what;
        std::string progress;
        uint32_t first;
    };
    const Case cases[] = {
        {"buffer low, burn-free off",
         "Turning BURN-Free off\nTrack 01:    1 of    2 MB written (fifo  10%) [buf   5%]  4.0x.\n",
         1048576},
        {"buffer low, then refilled",
         "Turning BURN-Free off\nTrack 01:    1 of    2 MB written (fifo  10%) [buf   5%]  4.0x.\n"
         "Track 01:    2 of    2 MB written (fifo 100%) [buf  99%]  4.0x.\n",
         0},
        // cdrecord rewrites its progress line after carriage returns and
        // ends it only when the track is done.
        {"progress line rewritten, not yet ended",
         "Turning BURN-Free off\n\rTrack 01:    1 of    2 MB written (fifo 100%) [buf  99%]  4.0x."
         "\rTrack 01:    2 of    2 MB written (fifo  12%) [buf   5%]  4.0x.",
         1048576},
        {"buffer low, burn-free on",
         "Turning BURN-Free on\nTrack 01:    1 of    2 MB written (fifo  10%) [buf   5%]  4.0x.\n",
         0},
        {"buffer full", "Track 01:    1 of    2 MB written (fifo  90%) [buf  95%]  4.0x.\n", 0},
    };
    for (const Case& c : cases) {
        Script("write", c.progress);
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        ASSERT_EQ(w.State(), 1) << c.what;
        o_file* volume = w.CreateVolumeFile(u"v.img", 0, 1 << 20);
        ASSERT_NE(volume, nullptr) << c.what << std::hex << w.ErrorCode();
        EXPECT_EQ(w.State(), 2);
        const Bytes data = VolumeTest::Pattern(100000, 1);
        uint32_t wrote = 0;
        volume->Write(data.data(), uint32_t(data.size()), wrote);
        EXPECT_EQ(wrote, data.size());
        EXPECT_FALSE(w.CloseVolumeFile(volume));
        EXPECT_TRUE(w.Succeeded()) << c.what << std::hex << w.ErrorCode();
        EXPECT_EQ(w.PaddingRequest(), c.first) << c.what;
        EXPECT_EQ(w.PaddingRequest(), 0u) << c.what;
    }
}

// Near the end of a disc the last volume is filled up to its planned size
// once a later session would no longer fit after it: then the directories
// written at the session's start are right and no correcting session is
// needed. The figures follow from the disc: a blank CD of C sectors with the
// volume alone in the root has its structures end at sector 38, usable
// space end E = C - 160, and keeps R = 6902 + 4500 + 608 sectors for a
// later session.
TEST_F(CdArchiveUnit, LastVolumeFilledWhenNoLaterSessionFits) {
    struct Case {
        const char* what;
        uint64_t capacity;
        bool fills;
    };
    const Case cases[] = {
        {"room for a later session", 20000, true},
        {"no room for a later session at all", 12000, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Disc());
        std::filesystem::create_directories(Disc());
        Script("atip", Atip(uint32_t(c.capacity + 152)));
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        ASSERT_EQ(w.State(), 1) << c.what;
        o_file* volume = w.CreateVolumeFile(u"v.img", 0, INT64_MAX);
        ASSERT_NE(volume, nullptr) << c.what << std::hex << w.ErrorCode();
        const uint64_t usable_end = c.capacity - 160;
        const uint64_t planned = (usable_end - 38) * kDiscSector;
        const uint64_t threshold = (usable_end - 38 - (6902 + 4500 + 608)) * kDiscSector + 1;
        EXPECT_EQ(w.ClosingExtra(4096), 0u) << c.what;
        EXPECT_EQ(w.ClosingExtra(uint32_t(planned)), 0u) << c.what;
        if (c.fills) {
            EXPECT_EQ(w.ClosingExtra(uint32_t(threshold - 1)), 0u) << c.what;
            EXPECT_EQ(w.ClosingExtra(uint32_t(threshold)), planned - threshold) << c.what;
            // What was written counts toward the threshold.
            const Bytes data = VolumeTest::Pattern(8192, 3);
            uint32_t wrote = 0;
            volume->Write(data.data(), uint32_t(data.size()), wrote);
            ASSERT_EQ(wrote, data.size());
            EXPECT_EQ(w.ClosingExtra(uint32_t(threshold - 8192)), planned - threshold) << c.what;
        } else {
            EXPECT_EQ(w.ClosingExtra(uint32_t(planned / 2)), 0u) << c.what;
            EXPECT_EQ(w.ClosingExtra(uint32_t(planned - 1)), 0u) << c.what;
        }
        EXPECT_FALSE(w.CloseVolumeFile(volume));
        EXPECT_TRUE(w.Succeeded()) << c.what << std::hex << w.ErrorCode();
        EXPECT_EQ(w.ClosingExtra(uint32_t(threshold)), 0u) << c.what << " (not recording)";
    }
}

// The stand-in discs, their files taken away when the callback asks for the
// next one.
class Changer : public MultiFileArchiveCallBack {
public:
    Changer(std::string folder, std::vector<std::string>* removed)
        : folder_(std::move(folder)), removed_(removed) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        asked.push_back(volume);
        if (reason.Failed() || asked.size() > 4) return reason;
        const std::string disc = folder_ + "/disc";
        if (std::filesystem::exists(disc)) {
            const std::string kept = folder_ + "/../disc" + std::to_string(removed_->size() + 1);
            std::filesystem::rename(disc, kept);
            removed_->push_back(kept);
            if (!next_atip.empty()) std::ofstream(folder_ + "/atip", std::ios::binary) << next_atip;
        }
        std::filesystem::remove(folder_ + "/msinfo");
        std::filesystem::remove(folder_ + "/toc");
        return {};
    }
    std::vector<uint32_t> asked;
    // The capacity report of the discs put in next, when not the same.
    std::string next_atip;

private:
    std::string folder_;
    std::vector<std::string>* removed_;
};

class CdArchiveIntegration : public RecorderPrograms {
protected:
    void SetUp() override {
        RecorderPrograms::SetUp();
        if (!TestSupport::RequireTools({"isoinfo", "xorriso"})) return;
        Script("follow", "");
    }
    std::string Run(const std::vector<std::string>& argv) {
        auto r = TestSupport::RunTool(argv);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        return r.out + r.err;
    }
    // Every session of the disc file, newest last: the session starts the
    // stand-in reported, read back from the calls.
    void Extract(const std::string& disc, uint64_t start, const std::string& into) {
        std::filesystem::create_directories(into);
        Run({"xorriso", "-abort_on", "FATAL", "-indev", disc, "-load", "sbsector",
             std::to_string(start), "-osirrox", "on", "-extract", "/", into});
    }
    std::string List(const std::string& disc, uint64_t start) {
        return Run({"xorriso", "-abort_on", "FATAL", "-indev", disc, "-load", "sbsector",
                    std::to_string(start), "-find", "/", "-exec", "lsdl"});
    }
};

TEST_F(CdArchiveIntegration, ArchiveOverTwoDiscsComesBack) {
    Script("atip", Atip(20152));
    std::vector<std::string> discs;
    auto changer = std::make_unique<Changer>(Disc(), &discs);
    Changer* asked = changer.get();
    auto writer = CreateCdArchiveWriter(Drive(), u"backup.img", std::move(changer), false);
    ASSERT_NE(writer, nullptr);
    // More than one disc of about 40 MB takes.
    const Bytes payload = VolumeTest::Pattern(45u << 20, 3);
    ASSERT_EQ(VolumeTest::WriteAll(*writer, payload, 1u << 20), 0u);
    writer->Commit();
    ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    EXPECT_EQ(writer->ClosedVolumes(), 2u);
    // The callback goes with the writer.
    EXPECT_EQ(asked->asked, (std::vector<uint32_t>{1, 2}));
    writer.reset();
    ASSERT_EQ(discs.size(), 1u);
    const std::string second = Disc() + "/disc";

    const std::string info = Run({"isoinfo", "-d", "-i", discs[0]});
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_NE(Run({"isoinfo", "-J", "-l", "-i", discs[0]}).find("backup1.img"), std::string::npos);
    // The second disc ended below its planned size: a closing session at
    // the sector the disc named lists the volume at its real size.
    const std::string msinfo = Read("msinfo");
    const uint64_t last = std::strtoull(msinfo.c_str(), nullptr, 10);
    EXPECT_GT(last, 0u);
    EXPECT_NE(List(second, last).find("backup2.img"), std::string::npos);

    const std::string folder = dir_.Path() + "/volumes";
    Extract(discs[0], 0, folder);
    Extract(second, last, folder);
    uint32_t code = 1;
    const Bytes back = VolumeTest::ReadArchive(folder, "backup.img", code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(back == payload) << back.size();
}

// The mount root double: a folder whose subfolders are the drives'
// directories by node name.
posix_dir* g_mount_root = nullptr;
rio_dir* MountRootDouble() {
    return g_mount_root;
}

TEST_F(CdArchiveIntegration, ArchiveContinuedOnItsLastDisc) {
    Script("atip", Atip(20152));
    std::vector<std::string> discs;
    const Bytes payload = VolumeTest::Pattern(45u << 20, 31);
    {
        // The second disc is larger, so that it has room for another session.
        auto changer = std::make_unique<Changer>(Disc(), &discs);
        changer->next_atip = Atip(359849);
        auto writer = CreateCdArchiveWriter(Drive(), u"backup.img", std::move(changer), false);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(VolumeTest::WriteAll(*writer, payload, 1u << 20), 0u);
        writer->Commit();
        ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
        EXPECT_EQ(writer->ClosedVolumes(), 2u);
    }
    ASSERT_EQ(discs.size(), 1u);
    const std::string second = Disc() + "/disc";
    const uint64_t before = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    // The drive's directory in the mount root holds the discs' files as
    // mounted: both volumes.
    const std::string root = dir_.Path() + "/mounts";
    const std::string drive = root + "/cdrom0";
    Extract(discs[0], 0, drive);
    Extract(second, before, drive);
    const Bytes volume1 = VolumeTest::FileBytes(drive + "/backup1.img");
    const Bytes volume2 = VolumeTest::FileBytes(drive + "/backup2.img");
    posix_dir mounts(root);
    g_mount_root = &mounts;
    const MountRootProvider old = SetMountRootProvider(MountRootDouble);
    DeviceRecord record = Drive();
    std::memcpy(record.nodeName, u"cdrom0", sizeof(u"cdrom0"));
    record.nodeNameFlag = 0;

    // What cannot be opened: no node name, no mount root, no directory of
    // that name, an archive not there.
    struct Refusal {
        const char* what;
        const char16_t* node;
        bool provider;
        std::u16string name;
        uint32_t code;
    };
    const Refusal refusals[] = {
        {"no node name", u"", true, u"backup.img", 0x40007},
        {"no mount root", u"cdrom0", false, u"backup.img", 0x40007},
        // A directory of the mount root opens even when nothing is there.
        {"no such drive directory", u"cdrom9", true, u"backup.img", 0x40011},
        {"another archive", u"cdrom0", true, u"other.img", 0x40011},
    };
    for (const Refusal& r : refusals) {
        DeviceRecord bad = record;
        std::memset(bad.nodeName, 0, sizeof bad.nodeName);
        std::memcpy(bad.nodeName, r.node, std::char_traits<char16_t>::length(r.node) * 2);
        SetMountRootProvider(r.provider ? MountRootDouble : nullptr);
        Common::Error error;
        EXPECT_EQ(CreateCdArchiveAppender(bad, r.name, nullptr, nullptr, false, error), nullptr)
            << r.what;
        EXPECT_EQ(error.Code(), r.code) << r.what;
    }
    SetMountRootProvider(MountRootDouble);
    ForgetCalls();
    const Bytes more = VolumeTest::Pattern(3u << 20, 32);
    {
        Common::Error error;
        auto appender =
            CreateCdArchiveAppender(record, u"backup.img", nullptr, nullptr, false, error);
        ASSERT_NE(appender, nullptr) << std::hex << error.Code();
        EXPECT_EQ(appender->VolumeCount(), 2u);
        // The archive reads as it is before it is continued.
        Bytes head(4096);
        uint32_t got = 0;
        appender->Read(head.data(), uint32_t(head.size()), got);
        ASSERT_EQ(got, head.size());
        EXPECT_TRUE(std::equal(head.begin(), head.end(), payload.begin()));
        ASSERT_EQ(VolumeTest::WriteAll(*appender, more, 1u << 20), 0u);
        appender->Commit();
        ASSERT_TRUE(appender->Succeeded()) << std::hex << appender->ErrorCode();
        EXPECT_EQ(appender->ClosedVolumes(), 3u);
    }
    SetMountRootProvider(old);
    g_mount_root = nullptr;
    // The third volume went into a new session of the last disc, which
    // still lists the second; nothing was blanked.
    const uint64_t after = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    EXPECT_GT(after, before);
    for (const std::string& call : Calls())
        EXPECT_EQ(call.find("blank"), std::string::npos) << call;
    const std::string listing = List(second, after);
    EXPECT_NE(listing.find("backup2.img"), std::string::npos) << listing;
    EXPECT_NE(listing.find("backup3.img"), std::string::npos) << listing;
    const std::string folder = dir_.Path() + "/volumes";
    Extract(discs[0], 0, folder);
    Extract(second, after, folder);
    // The recorded volumes are untouched; the whole set reads back as the
    // archive and what was added.
    EXPECT_TRUE(VolumeTest::FileBytes(folder + "/backup1.img") == volume1);
    EXPECT_TRUE(VolumeTest::FileBytes(folder + "/backup2.img") == volume2);
    uint32_t code = 1;
    const Bytes back = VolumeTest::ReadArchive(folder, "backup.img", code);
    EXPECT_EQ(code, 0u);
    Bytes both = payload;
    both.insert(both.end(), more.begin(), more.end());
    EXPECT_TRUE(back == both) << back.size();
}

TEST_F(CdArchiveIntegration, OneDiscArchiveWrittenBeforeItsEndIsKnownBearsTheBaseName) {
    // Larger than the staging cache: the volume is made before the archive's
    // end is known (as backup1.img) and renamed to the base name at the
    // commit, which must find it in the disc's tree.
    Script("atip", Atip(359849));
    std::vector<std::string> discs;
    const Bytes payload = VolumeTest::Pattern(45u << 20, 33);
    auto changer = std::make_unique<Changer>(Disc(), &discs);
    Changer* asked = changer.get();
    auto writer = CreateCdArchiveWriter(Drive(), u"backup.img", std::move(changer), false);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(VolumeTest::WriteAll(*writer, payload, 1u << 20), 0u);
    writer->Commit();
    ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    EXPECT_EQ(asked->asked, (std::vector<uint32_t>{1}));
    writer.reset();
    const uint64_t last = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    ASSERT_GT(last, 0u);
    const std::string listing = List(Disc() + "/disc", last);
    EXPECT_NE(listing.find("/backup.img"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("backup1.img"), std::string::npos) << listing;
    const std::string folder = dir_.Path() + "/out";
    Extract(Disc() + "/disc", last, folder);
    uint32_t code = 1;
    EXPECT_TRUE(VolumeTest::ReadArchive(folder, "backup.img", code) == payload);
    EXPECT_EQ(code, 0u);
}

// Puts the first disc's volume into the folder the reader reads, as a user
// inserting the disc the reader asks for; the requests go into `asked`,
// which outlives the callback (the reader owns it).
class InsertFirstDisc : public MultiFileArchiveCallBack {
public:
    InsertFirstDisc(std::function<void()> insert, std::vector<uint32_t>& asked)
        : insert_(std::move(insert)), asked_(asked) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        asked_.push_back(volume);
        if (volume != 1 || inserted_) return reason;
        inserted_ = true;
        insert_();
        return {};
    }

private:
    std::function<void()> insert_;
    std::vector<uint32_t>& asked_;
    bool inserted_ = false;
};

TEST_F(CdArchiveIntegration, ImageArchiveOverTwoDiscsRestoresThePartition) {
    REQUIRE_TOOL("cmp");
    static const bool registered = (resizer::RegisterNoFSProcessor(), true);
    (void)registered;
    // A partition of noise (it does not compress) larger than one disc.
    constexpr uint64_t kFirst = 2048, kSectors = 100000;  // about 49 MiB
    const std::string source_path = dir_.Path() + "/source.img";
    auto source = TestSupport::ImageDisk::Create(source_path, kFirst + kSectors + 2048);
    const std::string noise = TestSupport::RandomBytes(size_t(kSectors) * 512, 41);
    source.WriteBytes(kFirst * 512, noise.data(), noise.size());
    std::ofstream(dir_.Path() + "/partition", std::ios::binary) << noise;

    Script("atip", Atip(20152));
    std::vector<std::string> discs;
    {
        // The builder's close releases the writer and its callback: the
        // disc taken out tells that the second was asked for.
        auto writer = CreateCdArchiveWriter(Drive(), u"image.tib",
                                            std::make_unique<Changer>(Disc(), &discs), false);
        ASSERT_NE(writer, nullptr);
        resizer::BackupImageBuilderImp builder(std::move(writer));
        resizer::VolumeInfo info;
        info.disk = &source;
        info.sectorSize = 512;
        info.firstSector = kFirst;
        info.partitionSectors = kSectors;
        resizer::PartitionRecord record;
        record.typeByte = 0x83;
        Common::Error e = builder.BackUpPlainVolume(info, record, {}, false);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
        e = builder.Close();
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
    }
    ASSERT_EQ(discs.size(), 1u);
    const std::string second = Disc() + "/disc";
    const uint64_t last = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    EXPECT_NE(List(second, last).find("image2.tib"), std::string::npos);

    // The reader starts on the last disc, which ends the archive; the first
    // disc's volume comes when the reader asks for it (the chunks on it).
    const std::string folder = dir_.Path() + "/volumes";
    Extract(second, last, folder);
    ASSERT_FALSE(std::filesystem::exists(folder + "/image1.tib"));
    std::vector<uint32_t> asked;
    auto inserting =
        std::make_unique<InsertFirstDisc>([&] { Extract(discs[0], 0, folder); }, asked);
    posix_dir root(folder);
    Common::Error error;
    // Opened by the file the user has at hand: the last disc's volume.
    auto reader = CreateMultiFileArchiveReader(&root, u"image2.tib", std::move(inserting), error);
    ASSERT_NE(reader, nullptr) << std::hex << error.Code();
    std::unique_ptr<resizer::BackupImageReader> image;
    ASSERT_FALSE(resizer::CreateBackupImageReader(std::move(reader), image).Failed());
    uint32_t stream = 0;
    for (uint32_t i = 0; i < image->GetItemCount(); ++i)
        if (image->GetItemKind(i) == 4) stream = i;
    ASSERT_NE(stream, 0u);
    const std::string restored_path = dir_.Path() + "/restored.img";
    {
        auto target = TestSupport::ImageDisk::Create(restored_path, kFirst + kSectors + 2048);
        resizer::VolumeInfo place;
        place.disk = &target;
        place.sectorSize = 512;
        place.firstSector = kFirst;
        place.partitionSectors = kSectors;
        try {
            image->RestoreStream(stream, place, resizer::FormatParameters{});
        } catch (const Common::Error& e) {
            FAIL() << std::hex << e.Code();
        }
        const std::vector<uint8_t> back = target.ReadBytes(kFirst * 512, size_t(kSectors) * 512);
        std::ofstream(dir_.Path() + "/partition.back", std::ios::binary)
            .write(reinterpret_cast<const char*>(back.data()), std::streamsize(back.size()));
    }
    image.reset();
    EXPECT_EQ(asked, (std::vector<uint32_t>{1}));
    const auto r =
        TestSupport::RunTool({"cmp", dir_.Path() + "/partition", dir_.Path() + "/partition.back"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CdArchiveIntegration, ArchiveOfARecordedNameReplacesItOnlyAtTheCommit) {
    // CD and write-once DVD: the new volume is recorded under another name
    // while the old archive stays listed, and takes the name at the commit.
    struct Medium {
        const char* what;
        std::string atip, dvdprobe;
    } const media[] = {
        {"CD", Atip(359849), ""},
        {"DVD-R", "Found DVD-R media (book type DVD-R).\n",
         "Next session start: 0\nTotal disc capacity: 40000\n"},
    };
    for (const Medium& m : media) {
        std::filesystem::remove_all(Disc());
        std::filesystem::create_directories(Disc());
        Script("follow", "");
        Script("atip", m.atip);
        if (!m.dvdprobe.empty()) Script("dvdprobe", m.dvdprobe);
        const Bytes old_bytes = VolumeTest::Pattern(300000, 35),
                    new_bytes = VolumeTest::Pattern(400000, 36);
        for (const Bytes* bytes : {&old_bytes, &new_bytes}) {
            auto writer = CreateCdArchiveWriter(Drive(), u"same.img", nullptr, true);
            ASSERT_NE(writer, nullptr) << m.what;
            ASSERT_EQ(VolumeTest::WriteAll(*writer, *bytes), 0u) << m.what;
            writer->Commit();
            ASSERT_TRUE(writer->Succeeded()) << m.what << std::hex << writer->ErrorCode();
        }
        // The newest session, as the next preparation reads it back.
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        ASSERT_EQ(w.State(), 1) << m.what << std::hex << w.ErrorCode();
        const Disc::CDImageDir* root = w.Builder()->Root();
        ASSERT_EQ(root->children.size(), 1u) << m.what;
        const Disc::CDImageFile* same = root->Find(u"same.img");
        ASSERT_NE(same, nullptr) << m.what;
        EXPECT_GE(same->size, new_bytes.size()) << m.what;
        EXPECT_LT(same->size, new_bytes.size() + 2 * kDiscSector) << m.what;
        if (!m.dvdprobe.empty()) continue;
        const uint64_t last = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
        const std::string folder = dir_.Path() + "/out";
        Extract(Disc() + "/disc", last, folder);
        uint32_t code = 1;
        EXPECT_TRUE(VolumeTest::ReadArchive(folder, "same.img", code) == new_bytes);
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(CdArchiveIntegration, LaterArchiveOnTheSameDiscKeepsTheFirstVisible) {
    Script("atip", Atip(359849));
    const Bytes first = VolumeTest::Pattern(300000, 5), later = VolumeTest::Pattern(700000, 6);
    for (const auto& [name, bytes] :
         {std::pair{u"first.img", &first}, std::pair{u"later.img", &later}}) {
        auto writer = CreateCdArchiveWriter(Drive(), name, nullptr, true);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(VolumeTest::WriteAll(*writer, *bytes), 0u);
        writer->Commit();
        ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    }
    const uint64_t last = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    ASSERT_GT(last, 0u);
    const std::string listing = List(Disc() + "/disc", last);
    {
        // Asking for the room of a volume named like a recorded file keeps
        // that file on the disc.
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        ASSERT_EQ(w.State(), 1);
        EXPECT_GT(w.SpaceForVolume(u"first.img", true), 0);
        const Disc::CDImageFile* kept = w.Builder()->Root()->Find(u"first.img");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->GetKind(), Disc::Kind::Old);
        EXPECT_GT(kept->size, first.size());
    }
    EXPECT_NE(listing.find("first.img"), std::string::npos) << listing;
    EXPECT_NE(listing.find("later.img"), std::string::npos) << listing;
    const std::string folder = dir_.Path() + "/out";
    Extract(Disc() + "/disc", last, folder);
    for (const auto& [name, bytes] :
         {std::pair{"first.img", &first}, std::pair{"later.img", &later}}) {
        uint32_t code = 1;
        EXPECT_TRUE(VolumeTest::ReadArchive(folder, name, code) == *bytes) << name;
        EXPECT_EQ(code, 0u) << name;
    }
}

TEST_F(CdArchiveIntegration, RewritableDvdGrowsInPlace) {
    Script("atip", "Found DVD+RW media (book type DVD-ROM).\n");
    Script("dvdprobe",
           "Next session start: 0\nTotal disc capacity: 2295104\n"
           "Emulating multiple sessions on rewritable media\n");
    const Bytes first = VolumeTest::Pattern(400000, 7), later = VolumeTest::Pattern(900000, 8);
    for (const auto& [name, bytes] :
         {std::pair{u"first.img", &first}, std::pair{u"later.img", &later}}) {
        auto writer = CreateCdArchiveWriter(Drive(), name, nullptr, true);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(VolumeTest::WriteAll(*writer, *bytes), 0u);
        writer->Commit();
        ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    }
    // The disc's start describes the newest tree.
    const std::string disc = Disc() + "/disc";
    const std::string listing = Run({"isoinfo", "-J", "-l", "-i", disc});
    EXPECT_NE(listing.find("first.img"), std::string::npos) << listing;
    EXPECT_NE(listing.find("later.img"), std::string::npos) << listing;
    const std::string folder = dir_.Path() + "/out";
    Extract(disc, 0, folder);
    for (const auto& [name, bytes] :
         {std::pair{"first.img", &first}, std::pair{"later.img", &later}}) {
        uint32_t code = 1;
        EXPECT_TRUE(VolumeTest::ReadArchive(folder, name, code) == *bytes) << name;
        EXPECT_EQ(code, 0u) << name;
    }
}

TEST_F(CdArchiveIntegration, HostilePreviousSessionIsRefusedAndTheDiscCanBeChanged) {
    Script("atip", Atip(359849));
    {
        auto writer = CreateCdArchiveWriter(Drive(), u"first.img", nullptr, true);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(VolumeTest::WriteAll(*writer, VolumeTest::Pattern(300000, 9)), 0u);
        writer->Commit();
        ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    }
    const uint64_t last = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    const std::string good = Read("disc");
    // The Joliet descriptor of the last session and its root record.
    const size_t svd = size_t(last + 17) * kDiscSector;
    ASSERT_GT(good.size(), svd + 2048);
    ASSERT_EQ(uint8_t(good[svd]), 2u);
    struct Case {
        const char* what;
        size_t at;  // offset inside the root record
        uint32_t value;
    };
    const Case cases[] = {
        {"root extent past the end", 2, 0x7FFFFFF0u},
        {"root size beyond the readable area", 10, 0x7FFFF800u},
        {"root size not whole sectors", 10, 2049u},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(bad.data()) + svd + 156 + c.at,
                                  c.value);
        Script("disc", bad);
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        EXPECT_EQ(w.ErrorCode(), 0x40004u) << c.what;
        EXPECT_EQ(w.Error().GetCause().Code(), 0x4000du) << c.what;
        EXPECT_EQ(w.State(), 0) << c.what;
        EXPECT_EQ(w.Builder(), nullptr) << c.what;
        // Another disc is taken by the same writer.
        Script("disc", good);
        w.BeginMedium();
        EXPECT_TRUE(w.Succeeded()) << c.what << std::hex << w.ErrorCode();
        EXPECT_EQ(w.State(), 1) << c.what;
    }
}

// A copy of the disc for a UDF reader of image files, which looks for the
// anchor at sector 256 only: there the copy holds an anchor pointing at the
// descriptor sequences of the session that ends at the disc's last sector,
// as a drive gives a reader the last session's start. Only a sector that
// holds an anchor of an earlier session is replaced, so no file data
// change. That session's integrity descriptor, which this reader does not
// read but whose place right after the reserve sequence it takes for the
// image's end, is blanked (udfinfo judges it on the disc itself).
std::string LastSessionView(const std::string& disc, const std::string& into) {
    std::string bytes;
    {
        std::ifstream in(disc, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    auto sector = [&](uint64_t n) {
        return reinterpret_cast<uint8_t*>(bytes.data()) + n * kDiscSector;
    };
    const uint64_t sectors = bytes.size() / kDiscSector;
    if (sectors <= 256) {
        ADD_FAILURE() << "disc too small";
        return into;
    }
    using Processor::Bytes::GetLe16;
    using Processor::Bytes::GetLe32;
    EXPECT_EQ(GetLe16(sector(256)), 2u);
    const uint8_t* end = sector(sectors - 1);
    EXPECT_EQ(GetLe16(end), 2u);
    const uint64_t integrity = GetLe32(end + 20) + 32;
    EXPECT_LT(integrity, sectors);
    EXPECT_EQ(GetLe16(sector(integrity)), 9u);
    std::memcpy(sector(256), end, kDiscSector);
    Processor::Bytes::PutLe32(sector(256) + 12, 256);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + sector(256)[i]);
    sector(256)[4] = sum;
    std::memset(sector(integrity), 0, kDiscSector);
    std::ofstream(into, std::ios::binary) << bytes;
    return into;
}

TEST_F(CdArchiveIntegration, WriteOnceDvdTakesOneSessionPerArchive) {
    Script("atip", "Found DVD-R media (book type DVD-R).\n");
    Script("dvdprobe", "Next session start: 0\nTotal disc capacity: 2295104\n");
    // The first archive is small enough that its session's anchors cover
    // sector 256, where UDF readers of a disc file look first.
    const Bytes first = VolumeTest::Pattern(150000, 14), later = VolumeTest::Pattern(600000, 15);
    for (const auto& [name, bytes] :
         {std::pair{u"first.img", &first}, std::pair{u"later.img", &later}}) {
        auto writer = CreateCdArchiveWriter(Drive(), name, nullptr, true);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(VolumeTest::WriteAll(*writer, *bytes), 0u);
        writer->Commit();
        ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    }
    const std::string probe = Read("dvdprobe");
    const size_t at = probe.find("Previous session start: ");
    ASSERT_NE(at, std::string::npos);
    const uint64_t last = std::strtoull(probe.c_str() + at + 24, nullptr, 10);
    ASSERT_GT(last, 0u);
    REQUIRE_TOOL("udfinfo");
    REQUIRE_TOOL("7zz");
    const std::string disc = Disc() + "/disc";
    const std::string raw = Read("disc");
    // The first session's volume space, from its primary descriptor.
    const uint64_t first_end = Processor::Bytes::GetLe32(
        reinterpret_cast<const uint8_t*>(raw.data()) + 16 * kDiscSector + 80);
    ASSERT_LE(first_end, last);

    // ISO 9660 and Joliet of each session: the volume being recorded is
    // listed in UDF only (its size and final name come at its end); the
    // next session lists the earlier volume at its real size.
    for (const uint64_t s : {uint64_t(0), last}) {
        const std::string info = Run({"isoinfo", "-d", "-i", disc, "-T", std::to_string(s)});
        EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    }
    const std::string iso1 = Run({"isoinfo", "-J", "-l", "-i", disc, "-T", "0"});
    EXPECT_EQ(iso1.find(".img"), std::string::npos) << iso1;
    const std::string iso2 = Run({"isoinfo", "-J", "-l", "-i", disc, "-T", std::to_string(last)});
    EXPECT_NE(iso2.find("first.img"), std::string::npos) << iso2;
    EXPECT_EQ(iso2.find("later.img"), std::string::npos) << iso2;

    // UDF of each session, judged by udfinfo.
    const std::string udf1 = Run({"udfinfo", "--lastblock=" + std::to_string(first_end - 1), disc});
    const std::string udf2 = Run({"udfinfo", "--startblock=" + std::to_string(last), disc});
    for (const std::string* info : {&udf1, &udf2}) {
        EXPECT_NE(info->find("lvid=Qorvane Media"), std::string::npos) << *info;
        EXPECT_NE(info->find("udfrev=1.02"), std::string::npos) << *info;
        EXPECT_NE(info->find("integrity=closed"), std::string::npos) << *info;
        EXPECT_NE(info->find("numdirs=1"), std::string::npos) << *info;
    }
    EXPECT_NE(udf1.find("numfiles=1"), std::string::npos) << udf1;
    EXPECT_NE(udf2.find("numfiles=2"), std::string::npos) << udf2;

    // Extracted through UDF, each session's volumes equal what was written.
    struct Session {
        std::string image;
        std::vector<std::pair<const char*, const Bytes*>> volumes;
    };
    const Session sessions[] = {
        {disc, {{"first.img", &first}}},
        {LastSessionView(disc, dir_.Path() + "/view"),
         {{"first.img", &first}, {"later.img", &later}}},
    };
    for (size_t k = 0; k < std::size(sessions); ++k) {
        const std::string folder = dir_.Path() + "/out" + std::to_string(k);
        Run({"7zz", "x", "-tudf", "-y", "-o" + folder, sessions[k].image});
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, sessions[k].volumes.size()) << k;
        for (const auto& [name, bytes] : sessions[k].volumes) {
            uint32_t code = 1;
            EXPECT_TRUE(VolumeTest::ReadArchive(folder, name, code) == *bytes) << k << name;
            EXPECT_EQ(code, 0u) << k << name;
        }
    }
}

TEST_F(CdArchiveIntegration, WriteOnceDvdVolumeEndingEarlyKeepsItsAnchorsAtTheEnd) {
    // The recorder is told the track of the planned volume; one that ends
    // early still ends its session with anchors, where readers look.
    Script("atip", "Found DVD-R media (book type DVD-R).\n");
    Script("dvdprobe", "Next session start: 0\nTotal disc capacity: 40000\n");
    const Bytes payload = VolumeTest::Pattern(1000000, 21);
    {
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        ASSERT_TRUE(w.Succeeded()) << std::hex << w.ErrorCode();
        ASSERT_TRUE(w.Builder()->IsUdf());
        o_file* file = w.CreateVolumeFile(u"short.img", 0, 4 << 20);
        ASSERT_NE(file, nullptr) << std::hex << w.ErrorCode();
        o_file::WriteExact(file, payload.data(), uint32_t(payload.size()));
        ASSERT_TRUE(file->Succeeded()) << std::hex << file->ErrorCode();
        w.CloseVolumeFile(file);
        ASSERT_TRUE(w.Succeeded()) << std::hex << w.ErrorCode();
        // UDF lists the size reached: no closing session.
        EXPECT_FALSE(w.Builder()->HasPendingChanges());
        w.EndMedium();
        ASSERT_TRUE(w.Succeeded()) << std::hex << w.ErrorCode();
        w.ReleaseMedium();
    }
    const std::string raw = Read("disc");
    const uint64_t sectors = raw.size() / kDiscSector;
    // The whole announced track was recorded (beyond the payload's room).
    ASSERT_GT(sectors, (4u << 20) / kDiscSector);
    auto tag = [&](uint64_t n) {
        return Processor::Bytes::GetLe16(reinterpret_cast<const uint8_t*>(raw.data()) +
                                         n * kDiscSector);
    };
    EXPECT_NE(tag(256), 2u);  // the volume's data
    EXPECT_EQ(tag(sectors - 1), 2u);
    EXPECT_EQ(tag(sectors - 257), 2u);
    REQUIRE_TOOL("udfinfo");
    const std::string info = Run({"udfinfo", Disc() + "/disc"});
    EXPECT_NE(info.find("numfiles=1"), std::string::npos) << info;
    EXPECT_NE(info.find("integrity=closed"), std::string::npos) << info;

    // The next backup reads the UDF tree back, and its session lists the
    // volume at the size it reached, in ISO 9660 and Joliet too.
    const Bytes next = VolumeTest::Pattern(50000, 22);
    {
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        ASSERT_TRUE(w.Succeeded()) << std::hex << w.ErrorCode();
        const Disc::CDImageFile* kept = w.Builder()->Root()->Find(u"short.img");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->size, payload.size());
        o_file* file = w.CreateVolumeFile(u"next.img", 0, int64_t(next.size()));
        ASSERT_NE(file, nullptr) << std::hex << w.ErrorCode();
        o_file::WriteExact(file, next.data(), uint32_t(next.size()));
        w.CloseVolumeFile(file);
        w.EndMedium();
        ASSERT_TRUE(w.Succeeded()) << std::hex << w.ErrorCode();
    }
    const std::string probe = Read("dvdprobe");
    const size_t at = probe.find("Previous session start: ");
    ASSERT_NE(at, std::string::npos);
    const uint64_t last = std::strtoull(probe.c_str() + at + 24, nullptr, 10);
    ASSERT_GE(last, sectors);
    const std::string folder = dir_.Path() + "/out";
    Extract(Disc() + "/disc", last, folder);
    std::ifstream in(folder + "/short.img", std::ios::binary);
    const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(back == payload) << back.size();
    const std::string udf =
        Run({"udfinfo", "--startblock=" + std::to_string(last), Disc() + "/disc"});
    EXPECT_NE(udf.find("numfiles=2"), std::string::npos) << udf;
}

TEST_F(CdArchiveIntegration, HostileUdfSessionIsRefusedAndTheDiscCanBeChanged) {
    Script("atip", "Found DVD-R media (book type DVD-R).\n");
    Script("dvdprobe", "Next session start: 0\nTotal disc capacity: 40000\n");
    {
        auto writer = CreateCdArchiveWriter(Drive(), u"first.img", nullptr, true);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(VolumeTest::WriteAll(*writer, VolumeTest::Pattern(300000, 19)), 0u);
        writer->Commit();
        ASSERT_TRUE(writer->Succeeded()) << std::hex << writer->ErrorCode();
    }
    const std::string good = Read("disc");
    const uint64_t sectors = good.size() / kDiscSector;
    auto at = [](std::string& b, uint64_t n) {
        return reinterpret_cast<uint8_t*>(b.data()) + n * kDiscSector;
    };
    struct Case {
        const char* what;
        void (*patch)(std::string&, uint64_t sectors);
    } const cases[] = {
        {"no anchor",
         [](std::string& b, uint64_t n) {
             for (uint64_t k = 0; k < n; ++k)
                 if (Processor::Bytes::GetLe16(reinterpret_cast<uint8_t*>(b.data()) +
                                               k * kDiscSector) == 2)
                     std::memset(b.data() + k * kDiscSector, 0, kDiscSector);
         }},
        {"damaged descriptor sequences",
         [](std::string& b, uint64_t n) {
             const uint8_t* anchor = reinterpret_cast<uint8_t*>(b.data()) + (n - 1) * kDiscSector;
             for (uint32_t seq :
                  {Processor::Bytes::GetLe32(anchor + 20), Processor::Bytes::GetLe32(anchor + 28)})
                 for (uint32_t k = 0; k < 6; ++k) b[(seq + k) * kDiscSector + 4] ^= 0x5A;
         }},
    };
    ASSERT_EQ(Processor::Bytes::GetLe16(at(const_cast<std::string&>(good), sectors - 1)), 2u);
    for (const Case& c : cases) {
        std::string bad = good;
        c.patch(bad, sectors);
        Script("disc", bad);
        CDRArchiveWriter w(Drive());
        w.BeginMedium();
        EXPECT_EQ(w.ErrorCode(), 0x40004u) << c.what;
        EXPECT_EQ(w.Error().GetCause().Code(), 0x4000du) << c.what;
        EXPECT_EQ(w.State(), 0) << c.what;
        EXPECT_EQ(w.Builder(), nullptr) << c.what;
        Script("disc", good);
        w.BeginMedium();
        EXPECT_TRUE(w.Succeeded()) << c.what << std::hex << w.ErrorCode();
        ASSERT_EQ(w.State(), 1) << c.what;
        EXPECT_NE(w.Builder()->Root()->Find(u"first.img"), nullptr) << c.what;
    }
}

TEST(CdArchiveProbe, RewritableStartIsRecognisedOrRefused) {
    auto sector = [](std::vector<uint8_t>& d, uint32_t n) { return d.data() + size_t(n) * 2048; };
    struct Case {
        const char* what;
        int layout;  // 0 zero, 1 blank pattern, 2 our descriptors, 3 no primary, 4 junk after
        uint32_t code;
        uint64_t next;
    };
    const Case cases[] = {
        {"all zero", 0, 0, 0},
        {"blank pattern", 1, 0, 0},
        {"descriptors", 2, 0, 1232},
        {"no primary", 3, 0x4000d, 0},
        {"junk after the terminator", 4, 0x4000d, 0},
    };
    static const uint8_t pattern[55] = {
        0x00, 0x20, 0x62, 0x20, 0x01, 0x20, 0x6C, 0x20, 0x02, 0x20, 0x61, 0x20, 0x03, 0x20,
        0x6E, 0x20, 0x04, 0x20, 0x6B, 0x20, 0x05, 0x20, 0x20, 0x06, 0x20, 0x73, 0x20, 0x07,
        0x20, 0x65, 0x20, 0x08, 0x20, 0x63, 0x20, 0x09, 0x20, 0x74, 0x20, 0x0A, 0x20, 0x6F,
        0x20, 0x0B, 0x20, 0x72, 0x20, 0x0C, 0x20, 0x0D, 0x20, 0x0E, 0x20, 0x0F, 0x00};
    for (const Case& c : cases) {
        std::vector<uint8_t> d(65536, 0);
        if (c.layout == 1)
            for (uint32_t i = 0; i < 32; ++i) std::memcpy(sector(d, i), pattern, sizeof pattern);
        if (c.layout >= 2) {
            for (uint32_t i = 16; i < 19; ++i) std::memcpy(sector(d, i) + 1, "CD001", 5);
            sector(d, 16)[0] = c.layout == 3 ? 2 : 1;
            sector(d, 17)[0] = 2;
            sector(d, 18)[0] = 255;
            Processor::Bytes::PutLe32(sector(d, 16) + 80, 1230);
            if (c.layout == 4) sector(d, 25)[7] = 1;
        }
        std::unique_ptr<rio_file> disc(create_memory_file());
        uint32_t wrote = 0;
        disc->Write(d.data(), uint32_t(d.size()), wrote);
        uint64_t next = 99;
        EXPECT_EQ(ProbeRewritable(disc.get(), next), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(next, c.next) << c.what;
        }
    }
}

}  // namespace
}  // namespace backupmedia

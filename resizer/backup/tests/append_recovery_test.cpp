// An append that dies before its end is written (killed, power lost, the
// caller never cut its bytes away) leaves an archive that opens at its old
// end with every older point in time intact, and the next append cuts the
// dead bytes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "file/posix_file.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_appender.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/backup/tests/stream_fixture.h"
#include "resizer/fs_operation.h"
#include "testkit/temp_dir.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::kSector;
using ImageTest::MemoryDisk;

constexpr uint64_t kDisk = 4096, kStart = 1024, kSize = 2048;

Bytes ReadFile(const std::string& path) {
    Bytes out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    uint8_t buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
    ::close(fd);
    return out;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

std::unique_ptr<posix_file> Open(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return std::make_unique<posix_file>(fd);
}

// The volume's source; after `stall_after` sectors were read it tells the
// pipe and never returns (the process is then killed).
class StallingDisk : public Fdisk::SimpleDisk {
public:
    StallingDisk(MemoryDisk& inner, uint64_t stall_after, int tell)
        : inner_(inner), stallAfter_(stall_after), tell_(tell) {
        SetUp(inner.SectorSize(), inner.LastSector(), inner.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kRead && first >= kStart) {
            read_ += count;
            if (read_ > stallAfter_) {
                const char c = 1;
                (void)!::write(tell_, &c, 1);
                for (;;) ::pause();
            }
        }
        return inner_.IoOp(op, first, buffer, count);
    }

private:
    MemoryDisk& inner_;
    uint64_t stallAfter_;
    int tell_;
    uint64_t read_ = 0;
};

struct Archive {
    Archive() {
        Bytes data = ImageTest::SourceSectors(0, kDisk);
        std::memcpy(disk.bytes.data(), data.data(), data.size());
    }
    VolumeInfo Volume(Fdisk::SimpleDisk* on) {
        VolumeInfo v;
        v.disk = on;
        v.sectorSize = kSector;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        return v;
    }
    void Configure(BackupImageBuilderImp& b, uint32_t type) {
        BuilderParameters p;
        b.GetParameters(p);
        p.codec = 1;
        p.chunkSize = 32 * 1024;
        p.workers = 2;
        p.type = type;
        b.SetParameters(p);
    }
    void Full() {
        BackupImageBuilderImp builder(Open(path, O_WRONLY | O_CREAT | O_TRUNC));
        Configure(builder, 2);
        PartitionRecord part;
        part.notAligned = true;
        ASSERT_FALSE(builder.BackUpPlainVolume(Volume(&disk), part, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
        states.push_back(disk.Range(kStart, kSize));
    }
    // An incremental of the volume read through source; false when it failed.
    bool Append(Fdisk::SimpleDisk& source, bool* dropped = nullptr) {
        std::unique_ptr<BackupImageAppender> a;
        Common::Error e =
            CreateBackupImageAppender(Open(path, O_RDONLY), Open(path, O_WRONLY | O_APPEND), a);
        if (e.Failed()) return false;
        if (dropped) *dropped = a->DroppedUnfinished();
        Configure(*a, 2);
        PartitionRecord part;
        part.notAligned = true;
        // Bases are chosen for the volume as its analysis describes it.
        VolumeInfo analysed = Volume(&disk);
        AnalyseVolume(analysed);
        a->SelectBases(analysed, part);
        if (a->PrepareBases().Failed()) return false;
        if (a->BackUpPlainVolume(Volume(&source), part, {}, false).Failed()) return false;
        if (a->Close().Failed()) return false;
        states.push_back(disk.Range(kStart, kSize));
        return true;
    }
    void Change(uint64_t sector, uint64_t count, uint8_t fill) {
        std::memset(&disk.bytes[size_t(kStart + sector) * kSector], fill, size_t(count) * kSector);
    }
    // The archive verifies and each stream reads as the volume at its time.
    // Opened at an earlier end, it never verifies: the failure names the
    // images that remain, after they were checked.
    void CheckPointsInTime(const Bytes& archive) {
        BackupImageReaderImp reader(ImageTest::MemoryFile(archive));
        const Common::Error checked = CheckImages(reader, nullptr, {});
        if (reader.EndRecovered()) {
            EXPECT_EQ(checked.Code(), Err::ImageCorrupted);
            std::string text;
            checked.Describe().toUTF8String(text);
            uint32_t images = 0;
            for (uint32_t i = 0; i < reader.GetItemCount(); ++i)
                images += reader.GetItemKind(i) == 1;
            const std::string last = "image " + std::to_string(images - 1) + " (item";
            EXPECT_NE(text.find(last), std::string::npos) << text;
            EXPECT_EQ(text.find("image " + std::to_string(images) + " (item"), std::string::npos)
                << text;
        } else {
            EXPECT_FALSE(checked.Failed());
        }
        size_t k = 0;
        for (uint32_t i = 0; i < reader.GetItemCount(); ++i) {
            if (reader.GetItemKind(i) != 4) continue;
            ASSERT_LT(k, states.size());
            auto s = reader.OpenStream(i);
            ASSERT_TRUE(s);
            Bytes got(size_t(kSize) * kSector);
            ASSERT_FALSE(s->IoOp(Fdisk::SimpleDisk::kRead, 0, got.data(), kSize).Failed());
            EXPECT_TRUE(got == states[k]) << "point in time " << k;
            ++k;
        }
        EXPECT_EQ(k, states.size());
    }

    TestSupport::TempDir dir;
    std::string path = dir.File("archive.tib");
    MemoryDisk disk{kDisk};
    std::vector<Bytes> states;
};

TEST(AppendRecovery, EveryCutOfAnAppendOpensAtTheOldEnd) {
    Archive a;
    a.Full();
    a.Change(10, 200, 0x11);
    ASSERT_TRUE(a.Append(a.disk));
    const Bytes old_end = ReadFile(a.path);
    a.Change(900, 300, 0x22);
    ASSERT_TRUE(a.Append(a.disk));
    const Bytes whole = ReadFile(a.path);
    ASSERT_GT(whole.size(), old_end.size() + 64);
    const std::vector<Bytes> states = a.states;
    const size_t grown = whole.size() - old_end.size();
    // Cuts in the new chunks, in the new tail and list, and inside the
    // trailer's last bytes.
    for (size_t cut :
         {size_t(1), size_t(100), grown / 2, grown - 200, grown - 9, grown - 4, grown - 1}) {
        SCOPED_TRACE(cut);
        const Bytes prefix(whole.begin(), whole.begin() + ptrdiff_t(old_end.size() + cut));
        a.states.assign(states.begin(), states.end() - 1);
        a.CheckPointsInTime(prefix);
        // The next append cuts the dead bytes and adds its backup behind
        // the old end.
        WriteFile(a.path, prefix);
        bool dropped = false;
        ASSERT_TRUE(a.Append(a.disk, &dropped));
        EXPECT_TRUE(dropped);
        const Bytes after = ReadFile(a.path);
        EXPECT_TRUE(std::equal(old_end.begin(), old_end.end(), after.begin()));
        a.CheckPointsInTime(after);
    }
}

TEST(AppendRecovery, NoEndAtAllIsImageCorrupted) {
    Archive a;
    a.Full();
    Bytes bytes = ReadFile(a.path);
    ASSERT_FALSE(bytes.empty());
    bytes.pop_back();
    std::unique_ptr<BackupImageReader> reader;
    EXPECT_EQ(CreateBackupImageReader(ImageTest::MemoryFile(bytes), reader).Code(),
              Err::ImageCorrupted);
}

TEST(AppendRecovery, AnAppendKilledMidwayLeavesTheOldImagesIntact) {
    Archive a;
    a.Full();
    a.Change(10, 200, 0x11);
    ASSERT_TRUE(a.Append(a.disk));
    const Bytes old_end = ReadFile(a.path);
    a.Change(700, 900, 0x33);
    int tell[2];
    ASSERT_EQ(::pipe(tell), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(tell[0]);
        StallingDisk source(a.disk, kSize * 3 / 4, tell[1]);
        a.Append(source);
        ::_exit(3);  // the append was to stall, not to finish
    }
    ::close(tell[1]);
    pollfd p{tell[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the appending process never stalled";
    // Let the writer put the chunks read so far into the archive.
    for (int i = 0; i < 200 && ReadFile(a.path).size() <= old_end.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(tell[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    const Bytes killed = ReadFile(a.path);
    EXPECT_GT(killed.size(), old_end.size()) << "nothing of the killed append was written";
    EXPECT_TRUE(std::equal(old_end.begin(), old_end.end(), killed.begin()));
    // The old images verify and restore byte for byte.
    a.CheckPointsInTime(killed);
    BackupImageReaderImp reader(ImageTest::MemoryFile(killed));
    EXPECT_EQ(reader.End(), old_end.size());
    // And the archive takes the next backup.
    ASSERT_TRUE(a.Append(a.disk));
    a.CheckPointsInTime(ReadFile(a.path));
}

}  // namespace
}  // namespace resizer

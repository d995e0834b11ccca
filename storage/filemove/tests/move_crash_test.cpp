// A power cut during a move between two FAT volumes (made by mkfs.fat and
// mtools, written through the built-in FAT driver): both disks sit behind
// the error-simulation mapper, and a run is stopped at its n-th write to
// either disk (that write and every later one fail, as if the power went),
// for every n from the first write to the last of an uncut run. After each
// cut the two images are read back, by mtools and by fsck.fat once it has
// repaired them: every file is whole on the source or on the target, never
// in neither place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;
using namespace Fdisk::ErrorSimulation;
using TestSupport::RunTool;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = 1048576;

// Under a sanitizer the run is several times slower: that build cuts after
// every fourth write (and after the last), which still reaches each kind of
// write for the sanitizer; the plain builds cut after every one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MOVE_CRASH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOVE_CRASH_SANITIZED 1
#endif
#ifdef MOVE_CRASH_SANITIZED
constexpr uint64_t kCutStride = 4;
#else
constexpr uint64_t kCutStride = 1;
#endif
constexpr uint64_t kVolumeSectors = 24 * MiB / 512;

// Counts the writes to both disks: yes (fail) from the write after the
// limit on.
class PowerCut final : public SequenceGenerator {
public:
    PowerCut(uint64_t* writes, uint64_t limit) : writes_(writes), limit_(limit) {}
    uint32_t Next() override { return ++*writes_ > limit_ ? 1 : 0; }

private:
    uint64_t* writes_;
    uint64_t limit_;
};

// One FAT volume on an image, written through the driver over the mapper.
struct Volume {
    std::unique_ptr<Fdisk::ImageFileDisk> image;
    std::unique_ptr<SimpleDiskErrorMapper> mapper;
    FATDriver* driver = nullptr;

    bool Open(const std::string& path, uint64_t* writes, uint64_t limit) {
        image = std::make_unique<Fdisk::ImageFileDisk>(path, 512);
        mapper = std::make_unique<SimpleDiskErrorMapper>(image.get());
        mapper->AddError(Fdisk::SimpleDisk::kWrite, 0, image->SectorCount(),
                         std::make_shared<TwoComposeErrorDescription>(
                             std::make_shared<NotAbortedErrorDescription>(
                                 NotAbortedErrorDescription::kUntouched, 512),
                             std::make_shared<AbortedErrorDescription>(3),
                             std::make_unique<PowerCut>(writes, limit)));
        driver = FATDriver::TryCreate(mapper.get(), 0, kVolumeSectors, nullptr);
        if (!driver) return false;
        AddRefDriver(driver);
        return true;
    }
    // What the driver still holds is lost with it when the power is gone.
    void Close() {
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
        mapper.reset();
        image.reset();
    }
};

class MoveCrash : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy"})) return;
        big_ = MoveKit::Pattern(7 * MiB + 1234, 21);
        small_ = MoveKit::Pattern(5000, 22);
        // The volumes as they are before the move, made once.
        base_a_ = dir_.File("base_a.img");
        base_b_ = dir_.File("base_b.img");
        for (const std::string& img : {base_a_, base_b_}) {
            auto r = RunTool({"mkfs.fat", "-C", "-F", "12", "-S", "512", "-s", "128", img,
                              std::to_string(kVolumeSectors / 2)});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        MoveKit::WriteFile(dir_.File("big.bin"), big_);
        MoveKit::WriteFile(dir_.File("small.txt"), small_);
        ASSERT_EQ(RunTool({"mmd", "-i", base_a_, "::/data"}).status, 0);
        for (const char* name : {"big.bin", "small.txt"}) {
            auto r =
                RunTool({"mcopy", "-i", base_a_, dir_.File(name), std::string("::/data/") + name});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        ready_ = true;
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
    }

    // Moves /data from a copy of A to a copy of B, the power cut after
    // `limit` writes; the writes the run made (or tried).
    uint64_t MoveWithCut(const std::string& a, const std::string& b, uint64_t limit) {
        fs::copy_file(base_a_, a, fs::copy_options::overwrite_existing);
        fs::copy_file(base_b_, b, fs::copy_options::overwrite_existing);
        uint64_t writes = 0;
        Volume va, vb;
        if (!va.Open(a, &writes, limit) || !vb.Open(b, &writes, limit)) {
            ADD_FAILURE() << "the FAT driver does not open the volumes";
            return 0;
        }
        MoveKit::MapVolumeOpener(1, [&]() -> rio_dir* { return va.driver->RootDirectory(); });
        MoveKit::MapVolumeOpener(2, [&]() -> rio_dir* { return vb.driver->RootDirectory(); });
        {
            Mounter ma(1), mb(2);
            MoverListImpl list(&ma, &mb);
            list.AddPath(u"data");
            if (list.Prepare())
                for (int i = 0; i < 1000 && list.Step(); ++i) {
                }
            // As the executor does: the source volume first.
            ma.Unmount();
            mb.Unmount();
        }
        MoveKit::ClearVolumes();
        va.Close();
        vb.Close();
        return writes;
    }

    // The bytes of a file as mtools reads them; empty when missing.
    std::string Read(const std::string& img, const std::string& path, bool* found) {
        const std::string out = dir_.File("read.bin");
        ::unlink(out.c_str());
        auto r = RunTool({"mcopy", "-n", "-i", img, "::" + path, out});
        *found = r.status == 0;
        return *found ? MoveKit::ReadFile(out) : std::string();
    }

    // Every file whole on one of the volumes (the source's copy, or else
    // the target's); what is wrong, empty when nothing.
    std::string Whole(const std::string& a, const std::string& b) {
        std::string wrong;
        for (const auto& [name, bytes] :
             {std::pair<std::string, const std::string&>{"big.bin", big_}, {"small.txt", small_}}) {
            bool on_a = false, on_b = false;
            const std::string from_a = Read(a, "/data/" + name, &on_a);
            const std::string from_b = Read(b, "/data/" + name, &on_b);
            if ((on_a && from_a == bytes) || (on_b && from_b == bytes)) continue;
            wrong += name + " is whole in neither place (source " +
                     (on_a ? std::to_string(from_a.size()) + " bytes" : "missing") + ", target " +
                     (on_b ? std::to_string(from_b.size()) + " bytes" : "missing") + "); ";
        }
        return wrong;
    }

    TestSupport::TempDir dir_;
    std::string base_a_, base_b_, big_, small_;
    bool ready_ = false;
};

TEST_F(MoveCrash, EveryCutLeavesEachFileWholeInOnePlace) {
    if (!ready_) return;
    const std::string a = dir_.File("a.img"), b = dir_.File("b.img");
    // The uncut run: the files arrive and leave the source.
    const uint64_t total = MoveWithCut(a, b, UINT64_MAX);
    ASSERT_GT(total, 4u);
    bool found = false;
    EXPECT_TRUE(Read(b, "/data/big.bin", &found) == big_);
    EXPECT_EQ(Read(b, "/data/small.txt", &found), small_);
    Read(a, "/data/big.bin", &found);
    EXPECT_FALSE(found) << "the moved file left the source";
    for (const std::string& img : {a, b}) {
        auto fsck = RunTool({"fsck.fat", "-n", img});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }

    for (uint64_t cut = 0; cut < total;
         cut = (cut + kCutStride < total || cut + 1 == total) ? cut + kCutStride : total - 1) {
        SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(total) +
                     " writes");
        MoveWithCut(a, b, cut);
        if (HasFatalFailure()) return;
        EXPECT_EQ(Whole(a, b), "") << "read back as the cut left it";
        // Repaired as after a power cut (fsck.fat may need a second pass
        // for what its first one changed), and read again.
        for (const std::string& img : {a, b}) {
            Platform::RunResult check = RunTool({"fsck.fat", "-n", img});
            for (int pass = 0; pass < 3 && check.status != 0; ++pass) {
                RunTool({"fsck.fat", "-a", "-w", img});
                check = RunTool({"fsck.fat", "-n", img});
            }
            EXPECT_EQ(check.status, 0) << check.out << check.err;
        }
        EXPECT_EQ(Whole(a, b), "") << "read back after fsck.fat repaired the volumes";
    }
}

}  // namespace

// The volume handlers of the drive-letter manager: letters, sector I/O
// relative to the volume, the release of all drives while the disk model
// still holds its handlers, the lock that takes a volume away from file
// access, and volumes beyond 2^32 sectors.
#include "file/mount/volume/volume_mount_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/filesys/driver.h"
#include "file/filesys/probe/driver_probe.h"
#include "file/filesys/tests/test_driver.h"
#include "file/mount/volume/tests/test_disks.h"
#include "storage/local_computer.h"
#include "storage/tests/kit/kernel_mount_kit.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

namespace {

namespace Err = Processor::Err;
using MountTest::FileDisk;
using Handler = VolumeMountManager::VolHandler;

// The handler as the disk model binds it: attach with the letter, then the
// geometry in the base.
Handler* Bind(VolumeMountManager& m, Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count,
              uint8_t letter) {
    auto* h = static_cast<Handler*>(m.make_volume_handler());
    h->checked_bind(disk, 0, first, count, letter);
    return h;
}

std::string Letters(VolumeMountManager& m) {
    std::string s;
    for (uint32_t i = 0; i < MountManager::kDrives; ++i)
        if (m.Slot(i)) s += char('A' + i);
    return s;
}

// A drive of the manager's own making, counted when it goes.
class MadeDrive : public MountManager::DriveHandler {
public:
    explicit MadeDrive(std::atomic<int>* gone) : gone_(gone) {}
    ~MadeDrive() override { ++*gone_; }
    rio_dir* OpenPath(const char16_t*) override { return nullptr; }
    uint32_t DriveKind() override { return kDriveCdRom; }

private:
    std::atomic<int>* gone_;
};

class VolumeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = tmp.File("disk.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image, 8ull << 20));
        disk = std::make_unique<FileDisk>(image);
        ASSERT_TRUE(disk->ok());
    }

    TestSupport::TempDir tmp;
    std::string image;
    std::unique_ptr<FileDisk> disk;
};

// The NTFS slot's driver until the real one is linked here: takes what
// says "NTFS" and counts the lengths it was offered.
std::vector<uint64_t> g_offered;
FileSystemDriver* RecordingNtfs(Fdisk::SimpleDisk* d, uint64_t first, uint64_t length,
                                const uint8_t* sector) {
    g_offered.push_back(length);
    if (!sector || std::memcmp(sector + 3, "NTFS    ", 8) != 0) return nullptr;
    return new FsTest::TestDriver(d, first, length);
}

}  // namespace

TEST_F(VolumeManagerTest, LettersAreTakenOnlyWhenFreeAndValid) {
    VolumeMountManager m;
    EXPECT_EQ(m.free_letter_mask(), 0x03FFFFFFu);
    EXPECT_EQ(VolumeMounterHook(), &m) << "the disk model reaches the manager";
    struct Case {
        uint8_t letter;
        uint8_t kept;
    } cases[] = {{'C', 'C'}, {0, 0}, {'?', 0}, {'c', 0}, {'Z', 'Z'}, {'C', 0}, {'[', 0}};
    std::vector<Handler*> handlers;
    for (const Case& k : cases) {
        Handler* h = Bind(m, disk.get(), 2048, 1024, k.letter);
        handlers.push_back(h);
        EXPECT_EQ(h->letter(), k.kept) << int(k.letter);
        EXPECT_FALSE(h->Detached()) << "attached and usable with or without a letter";
        uint8_t sector[512] = {};
        EXPECT_FALSE(h->IoOp(Fdisk::SimpleDisk::kRead, 0, sector, 1).Failed());
    }
    EXPECT_EQ(Letters(m), "CZ");
    EXPECT_EQ(m.free_letter_mask(), 0x03FFFFFFu & ~(1u << 2) & ~(1u << 25));

    // A letter given later, and given up.
    handlers[1]->set_letter('D', true);
    EXPECT_EQ(handlers[1]->letter(), 'D');
    handlers[1]->set_letter(0, true);
    EXPECT_EQ(Letters(m), "CZ");
    for (Handler* h : handlers) h->release();
    EXPECT_EQ(Letters(m), "CZ") << "the letters keep their handlers until all drives go";
    m.unmount_all();
    EXPECT_EQ(Letters(m), "");
}

TEST_F(VolumeManagerTest, WithoutManagerTheHandlerStaysDetached) {
    Handler* h = nullptr;
    {
        VolumeMountManager m;
        h = static_cast<Handler*>(m.make_volume_handler());
    }
    EXPECT_EQ(VolumeMounterHook(), nullptr);
    h->checked_bind(disk.get(), 0, 0, 100, 'C');
    EXPECT_TRUE(h->Detached());
    EXPECT_EQ(h->has_device(), nullptr);
    EXPECT_EQ(h->OpenPath(u"/"), nullptr);
    uint8_t sector[512] = {};
    EXPECT_EQ(h->IoOp(Fdisk::SimpleDisk::kRead, 0, sector, 1).Code(), Err::NotSupported);
    h->release();
}

TEST_F(VolumeManagerTest, IoIsRelativeToTheVolumeAndWritesCountPerRequest) {
    VolumeMountManager m;
    Handler* h = Bind(m, disk.get(), 4096, 2048, 'E');
    std::vector<uint8_t> data(16 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    for (uint64_t n = 1; n <= 10; ++n)
        ASSERT_FALSE(h->IoOp(Fdisk::SimpleDisk::kWrite, n * 20, data.data(), n).Failed());
    uint8_t back[512];
    ASSERT_FALSE(h->IoOp(Fdisk::SimpleDisk::kRead, 200, back, 1).Failed());
    EXPECT_EQ(h->WriteCount(), 10u) << "one per request, reads not counted";
    TestSupport::ImageDisk raw = TestSupport::ImageDisk::Open(image);
    EXPECT_EQ(raw.ReadBytes((4096 + 200) * 512, 512),
              std::vector<uint8_t>(data.begin(), data.begin() + 512))
        << "written at the volume's start plus the sector";
    h->release();
}

TEST_F(VolumeManagerTest, ReleaseOfAllDrivesFreesNothingTheDiskModelHolds) {
    std::atomic<int> gone{0};
    VolumeMountManager m;
    std::vector<Handler*> held;
    for (uint8_t l : {'C', 'D', 'E'}) held.push_back(Bind(m, disk.get(), 2048, 1024, l));
    m.SetSlot(0, new MadeDrive(&gone));  // a floppy of the manager's own
    m.Slot(0)->ReleaseDriveRef();        // the slot's is the only one now
    m.SetSlot(1, new MadeDrive(&gone));
    m.Slot(1)->ReleaseDriveRef();
    m.SetSlot(1, new MadeDrive(&gone));  // B: overwritten: the old one goes
    m.Slot(1)->ReleaseDriveRef();
    EXPECT_EQ(gone.load(), 1);
    EXPECT_EQ(Letters(m), "ABCDE");

    m.unmount_all();
    EXPECT_EQ(Letters(m), "");
    EXPECT_EQ(gone.load(), 3) << "the manager's own drives went";
    for (Handler* h : held) {
        EXPECT_EQ(h->letter(), 0) << "the disk model's handlers live on, without letters";
        EXPECT_EQ(h->ref_count(), 1);
    }
    // A letter taken again after the release.
    held[0]->set_letter('C', true);
    EXPECT_EQ(Letters(m), "C");
    for (Handler* h : held) h->release();
    EXPECT_EQ(Letters(m), "C");
    m.unmount_all();
    EXPECT_EQ(Letters(m), "") << "and the last reference goes with the letter";
}

TEST_F(VolumeManagerTest, VolumesPastTwoToTheThirtyTwoSectorsAreOfferedWhole) {
    const std::string big = tmp.File("big.img");
    const uint64_t sectors = (1ull << 32) + 8192;
    ASSERT_TRUE(TestSupport::MakeImageFile(big, sectors * 512));
    FileDisk d(big);
    // An NTFS boot sector at the volume's start (sector 2048).
    uint8_t boot[512] = {};
    std::memcpy(boot + 3, "NTFS    ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    ASSERT_FALSE(d.IoOp(Fdisk::SimpleDisk::kWrite, 2048, boot, 1).Failed());

    const FileSys::DriverConstructor before = FileSys::BuiltInDrivers().ntfs;
    FileSys::SetNtfsConstructor(&RecordingNtfs);
    g_offered.clear();
    {
        VolumeMountManager m;
        const uint64_t count = sectors - 4096;
        Handler* h = Bind(m, &d, 2048, count, 'N');
        std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
        ASSERT_EQ(g_offered.size(), 1u);
        EXPECT_EQ(g_offered[0], count) << "the whole 64-bit length";
        EXPECT_NE(h->Driver(), nullptr);
        h->release();
    }
    FileSys::SetNtfsConstructor(before);
}

// The lock of the disk model with a FAT volume made by mkfs.fat: refused
// while a file is open, granted once it is closed; the volume stays away
// from file access until it is given back, and is served by a fresh driver
// then.
TEST_F(VolumeManagerTest, LockWithAnOpenFileIntegration) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    const std::string vol = tmp.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(vol, 32ull << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", vol}).status, 0);
    tmp.Write("hello.txt", "hello, volume");
    ASSERT_EQ(
        TestSupport::RunTool({"mcopy", "-i", vol, tmp.File("hello.txt"), "::/HELLO.TXT"}).status,
        0);
    FileDisk d(vol);
    VolumeMountManager m;
    Handler* h = Bind(m, &d, 0, d.SectorCount(), 'F');
    ASSERT_EQ(h->in_use_count(), 1u);

    std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
    ASSERT_NE(root, nullptr);
    FileSystemDriver* first = h->Driver();
    std::unique_ptr<ri_file> f(root->OpenFile(u"HELLO.TXT", false));
    ASSERT_NE(f, nullptr);
    root.reset();
    EXPECT_FALSE(h->try_lock()) << "a file of the volume is open";
    EXPECT_FALSE(h->Detached());
    std::unique_ptr<rio_dir> again(h->OpenPath(u"/"));
    EXPECT_NE(again, nullptr) << "and the volume stays usable";
    again.reset();
    f.reset();

    EXPECT_TRUE(h->try_lock());
    EXPECT_TRUE(h->Detached());
    EXPECT_EQ(h->OpenPath(u"/"), nullptr) << "taken away from file access";
    EXPECT_EQ(h->Driver(), nullptr) << "the cache went with the lock";
    h->release_device_lock();
    std::unique_ptr<rio_dir> back(h->OpenPath(u"/"));
    ASSERT_NE(back, nullptr);
    (void)first;
    std::unique_ptr<i_dir::iterator> it(back->FindEntry(u"HELLO.TXT"));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->GetSize(), 13);
    back.reset();
    it.reset();
    h->release();
}

// The root of the letters reaches a volume's files through its handler.
TEST_F(VolumeManagerTest, LetterRootReachesTheVolumeIntegration) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mmd");
    const std::string vol = tmp.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(vol, 32ull << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", vol}).status, 0);
    ASSERT_EQ(TestSupport::RunTool({"mmd", "-i", vol, "::/DOCS"}).status, 0);
    FileDisk d(vol);
    VolumeMountManager m;
    Handler* h = Bind(m, &d, 0, d.SectorCount(), 'G');
    rio_dir* root = m.RootDirectory();
    std::unique_ptr<rio_dir> g(root->OpenDirectory(u"G:\\"));
    std::unique_ptr<i_dir::iterator> it(g->Iterate());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(std::u16string(it->GetName()), u"DOCS");
    EXPECT_EQ(g->GetDirectoryType(), kDriveVolume);
    it.reset();
    g.reset();
    h->release();
}

// A write-back that fails keeps the volume: the lock is refused and the
// driver with what it still caches stays.
TEST_F(VolumeManagerTest, FailedWriteBackRefusesTheLockIntegration) {
    REQUIRE_TOOL("mkfs.fat");
    const std::string vol = tmp.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(vol, 16ull << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", vol}).status, 0);
    TestSupport::ImageDisk d = TestSupport::ImageDisk::Open(vol);
    VolumeMountManager m;
    Handler* h = Bind(m, &d, 0, d.SectorCount(), 'W');
    {
        std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
        ASSERT_NE(root, nullptr);
        root->MakeDirectory(u"NEW", nullptr);
        ASSERT_TRUE(root->Succeeded());
    }
    for (uint64_t s = 0; s < d.SectorCount(); ++s) d.FailAt(s);
    const uint64_t writes = h->WriteCount();
    EXPECT_FALSE(h->try_lock()) << "the cached change is not on the volume";
    EXPECT_GT(h->WriteCount(), writes) << "the write-back was tried";
    EXPECT_FALSE(h->Detached());
    EXPECT_NE(h->Driver(), nullptr);
    h->release();
}

// What the driver still caches reaches the volume when the handler goes:
// fsck.fat finds the volume sound and mdir lists the new folder.
TEST_F(VolumeManagerTest, ChangesReachTheVolumeWhenTheHandlerGoesIntegration) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mdir", "fsck.fat"})) return;
    const std::string vol = tmp.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(vol, 16ull << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", vol}).status, 0);
    {
        FileDisk d(vol);
        VolumeMountManager m;
        Handler* h = Bind(m, &d, 0, d.SectorCount(), 'K');
        std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
        ASSERT_NE(root, nullptr);
        root->MakeDirectory(u"KEPT", nullptr);
        ASSERT_TRUE(root->Succeeded());
        root.reset();
        h->release();
    }
    const auto listing = TestSupport::RunTool({"mdir", "-i", vol, "::/"});
    EXPECT_NE(listing.out.find("KEPT"), std::string::npos) << listing.out;
    EXPECT_EQ(TestSupport::RunTool({"fsck.fat", "-n", vol}).status, 0);
}

// The drivers behind a handler ask the kernel's mounts by the disk the
// handler is bound to, from the volume's start: a partition the kernel
// holds through a loop device at its offset is refused with nothing
// written, its neighbour on the same disk is served. The loop device and
// its sysfs are the kernel's own; this kernel has no vfat, so the mount
// table's line is laid out.
TEST_F(VolumeManagerTest, AVolumeTheKernelHoldsThroughALoopDeviceIsNeverWrittenIntegration) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices need root");
    if (!TestSupport::RequireTools({"mkfs.fat", "sfdisk", "dd", "cmp", "fsck.fat", "mdir"}) ||
        !TestSupport::RequireLoopDevices())
        return;
    const std::string vol = tmp.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(vol, TestSupport::kVolumeRoom * 512));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", vol}).status, 0);
    const std::string whole = tmp.File("two.img");
    ASSERT_TRUE(TestSupport::MakeTwoVolumeDisk(vol, whole));
    const std::string before = tmp.File("before.img");
    ASSERT_EQ(TestSupport::RunTool({"cp", whole, before}).status, 0);
    TestSupport::LoopDevice loop(whole, TestSupport::kFirstVolume * 512,
                                 TestSupport::kVolumeRoom * 512);
    if (!loop.Ok()) return TestSupport::Skip("no loop device: " + loop.Why());
    {
        TestSupport::LaidOutMount mounted("handler-loop", {whole}, loop.Major(), loop.Minor(),
                                          "/media/first");
        TestSupport::ImageDisk d = TestSupport::ImageDisk::Open(whole);
        VolumeMountManager m;
        Handler* held = Bind(m, &d, TestSupport::kFirstVolume, TestSupport::kVolumeRoom, 'H');
        Handler* free = Bind(m, &d, TestSupport::kSecondVolume, TestSupport::kVolumeRoom, 'F');
        {
            std::unique_ptr<rio_dir> root(held->OpenPath(u"/"));
            ASSERT_NE(root, nullptr);
            root->MakeDirectory(u"NEW", nullptr);
            EXPECT_FALSE(root->Succeeded());
            std::string why;
            root->Error().Describe().toUTF8String(why);
            EXPECT_NE(why.find(TestSupport::KernelMountRefusal("/media/first")), std::string::npos)
                << why;
        }
        EXPECT_EQ(held->WriteCount(), 0u);
        {
            std::unique_ptr<rio_dir> root(free->OpenPath(u"/"));
            ASSERT_NE(root, nullptr);
            root->MakeDirectory(u"NEW", nullptr);
            EXPECT_TRUE(root->Succeeded());
        }
        held->release();
        free->release();
        EXPECT_FALSE(d.Written().empty());
    }
    EXPECT_EQ(loop.Detach(), "");
    std::string why;
    EXPECT_TRUE(
        TestSupport::SameOutside(whole, before,
                                 {{TestSupport::kSecondVolume * 512,
                                   (TestSupport::kSecondVolume + TestSupport::kVolumeRoom) * 512}},
                                 &why))
        << why;
    const std::string second = tmp.File("second.img");
    TestSupport::ExtractBytes(whole, TestSupport::kSecondVolume * 512,
                              TestSupport::kVolumeRoom * 512, second);
    EXPECT_EQ(TestSupport::RunTool({"fsck.fat", "-n", second}).status, 0);
    EXPECT_NE(TestSupport::RunTool({"mdir", "-i", second, "::/"}).out.find("NEW"),
              std::string::npos);
}

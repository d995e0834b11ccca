/*
 * Runs the model of the local machine against real loop devices: images are partitioned with
 * sfdisk, attached, and found again through StartLocalComputer and the device table. A
 * PlatformRoot limits which device nodes discovery can see, so it has to be in place before the
 * computer is started. Disks are then looked up by the key of their device record, and their
 * reads, writes and re-reads are compared with the image file or with what the kernel reports. The
 * computer is shared by the whole process, so a guard takes it out of the list after each test
 * that starts it. The I/O calls return an error value, so false means success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "storage/bios_numbering.h"
#include "storage/da_computer.h"
#include "storage/device_table.h"
#include "storage/disk_u.h"
#include "storage/local_computer.h"
#include "storage/snapshot_pipe.h"
#include "storage/standin/bios_table.h"
#include "storage/standin/snapshot_driver.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

namespace {

// The second partition starts at 22528, exactly where the first ends (2048 + 20480), so a wrong
// size or start would show as a gap or an overlap.
const char* kTwoPartitions =
    "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=30720, type=7\n";

// A platform root that shows the host's /proc/partitions and /sys but only
// the given device nodes, so that discovery finds no other disk to open.
uint64_t BlockdevSectors(const std::string& dev) {
    // blockdev prints bytes, and the division gives 512-byte sectors whatever the sector size of
    // the device.
    return std::strtoull(TestSupport::RunTool({"blockdev", "--getsize64", dev}).out.c_str(),
                         nullptr, 10) /
           512;
}

// The lookup only works once the device table has been filled, and gives 0 when there is no such
// record. Keys do not survive the deletion of a disk, so look the key up again after one.
uint32_t DiskKey(const TestSupport::LoopDevice& loop) {
    return DeviceTable::Find(true, loop.Major(), loop.Minor());
}

// Declare it after the loop device and the platform root: locals are destroyed in reverse order,
// so the computer lets go of its disks before the device is detached and the root goes away.
struct ComputerGuard {
    local_computer* c = nullptr;
    ~ComputerGuard() {
        if (c) {
            // Taken out of the list before the release, so that the next StartLocalComputer cannot
            // find a computer that has been released.
            Unlink(Computers(), c);
            c->release();
        }
        SnapshotPipe::Close();
    }
};

}  // namespace

TEST(LocalComputer, NothingBeforeStartUp) {
    TestSupport::PlatformRoot root("local-new");
    local_computer c;
    uint32_t n = 7;
    EXPECT_FALSE(c.disk_count(&n));
    EXPECT_EQ(c.make_disk(1), nullptr);
    EXPECT_EQ(c.free_letter_mask(), 0u);
    EXPECT_EQ(c.make_volume_handler(), nullptr);
}

TEST(LocalComputerIntegration, LoopDisksAreFoundReadAndWritten) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("local.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(img, kTwoPartitions));
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("local-loop");
    root.show_devices({loop.Device(), loop.Device() + "p1", loop.Device() + "p2"});

    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    // The second call returns the same pointer, and the guard still releases it just once.
    EXPECT_EQ(StartLocalComputer(0), g.c) << "the running machine is modelled once";
    const uint32_t key = DiskKey(loop);
    ASSERT_NE(key, 0u) << "the loop disk is a disk record";
    device_record r;
    ASSERT_TRUE(DeviceTable::Read(true, key, &r));
    EXPECT_EQ(r.path, loop.Device());
    EXPECT_EQ(r.size, BlockdevSectors(loop.Device()));

    // The scan made exactly our disk and read its table.
    auto* d = dynamic_cast<disk_u*>(find_disk_by_platform(g.c, key));
    ASSERT_NE(d, nullptr);
    // A second disk here would mean that discovery reached beyond the nodes shown above.
    EXPECT_EQ(g.c->disks.size(), 1u);
    EXPECT_EQ(d->SectorSize(), 512u);
    EXPECT_EQ(d->SectorCount(), BlockdevSectors(loop.Device()));
    EXPECT_EQ(TestSupport::Layout(d),
              (std::vector<std::string>{"2048:20480:83", "22528:30720:07"}));
    EXPECT_TRUE(d->writable());

    // Direct I/O: aligned and unaligned buffers, compared with the file.
    const auto file = TestSupport::ReadFile(img);
    // 72 sectors are 36864 bytes, which is 9 * 4096. The 3 spare bytes let the buffer start at an
    // odd address, which can never meet the alignment that direct I/O asks for.
    std::vector<uint8_t> store(9 * 4096 + 3);
    uint8_t* unaligned = store.data() + 3;
    ASSERT_FALSE(d->Read(0, unaligned, 72));
    EXPECT_EQ(0, std::memcmp(unaligned, file.data(), 72 * 512));
    void* aligned = nullptr;
    ASSERT_EQ(posix_memalign(&aligned, 4096, 9 * 4096), 0);
    // Memory from posix_memalign must go back through free, not delete, and the holder does that
    // even when an assertion returns early.
    std::unique_ptr<void, decltype(&free)> keep(aligned, &free);
    ASSERT_FALSE(d->Read(0, aligned, 72));
    EXPECT_EQ(0, std::memcmp(aligned, file.data(), 72 * 512));

    for (size_t i = 0; i < 72 * 512; ++i) unaligned[i] = uint8_t(i * 7 + 1);
    // Sector 4096 lies inside the first partition, so the table stays as it is. The source is the
    // misaligned buffer, so the write has to cope with it just as the read did.
    ASSERT_FALSE(d->Write(4096, unaligned, 72));
    const std::string expected = TestSupport::SharedTempDir() + "/local-expected.img";
    {
        auto bytes = file;
        std::memcpy(bytes.data() + 4096 * 512, unaligned, 72 * 512);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before cmp reads it.
        std::ofstream(expected, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", img, expected}), 0)
        << "only the written sectors changed";
    Platform::RunOptions o;
    o.redirect_program = false;
    EXPECT_EQ(Platform::Run({"cmp", "-s", img, expected}, o).status, 0);
}

TEST(LocalComputerIntegration, TheKernelSeesATableWrittenThroughTheDiskAfterTheReread) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("local-reread.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(img, kTwoPartitions));
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    // Without partition nodes for loop devices the re-read could not be observed, so the test is
    // skipped rather than failed.
    if (!std::filesystem::exists("/sys/class/block/" + loop.Name() + "p1"))
        GTEST_SKIP() << "this kernel makes no partitions of loop devices";
    TestSupport::PlatformRoot root("local-reread");
    root.show_devices({loop.Device(), loop.Device() + "p1", loop.Device() + "p2"});
    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    ASSERT_TRUE(DeviceTable::Rescan(0));
    EXPECT_NE(DeviceTable::Find(false, loop.Major(), loop.Minor() + 1), 0u) << "p1 is a partition";
    EXPECT_EQ(DeviceTable::Find(true, loop.Major(), loop.Minor() + 1), 0u);
    stddisk* d = find_disk_by_platform(g.c, DiskKey(loop));
    ASSERT_NE(d, nullptr);

    const std::string other = TestSupport::MakeImage("local-three.img", 32ull << 20);
    ASSERT_TRUE(
        TestSupport::SfdiskOwnGeometry(other,
                                       "label: dos\nstart=2048, size=4096\nstart=8192, size=4096\n"
                                       "start=16384, size=4096\n"));
    const auto three = TestSupport::ReadFile(other);
    // One sector is enough, because the primary entries of a DOS table all lie in sector 0. The
    // old table has two partitions, so a p3 can only come from the new one.
    ASSERT_FALSE(d->Write(0, three.data(), 1));
    ASSERT_FALSE(d->IoOp(smart_op_disk::kReread, 0, nullptr, 0));
    // The nodes are made by udev after the kernel has read the table, so wait for it before
    // listing them.
    TestSupport::RunTool({"udevadm", "settle", "--timeout=5"});
    const std::string names =
        TestSupport::RunTool({"lsblk", "-ln", "-o", "NAME", loop.Device()}).out;
    EXPECT_NE(names.find(loop.Name() + "p3"), std::string::npos) << names;
    EXPECT_EQ(g.c->need_reboot, 0);
}

// A loop device attached read-only (losetup -r) opens for writing on some
// kernels, which then refuse only the writes: the disk must say it is not
// writable, so that nothing plans a write onto it.
TEST(LocalComputerIntegration, AReadOnlyLoopDiskIsNotWritable) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("local-readonly.img", 8ull << 20);
    ASSERT_TRUE(
        TestSupport::SfdiskOwnGeometry(img, "label: dos\nstart=2048, size=8192, type=83\n"));
    // losetup is called directly to get the read-only attachment, so the device path has to be cut
    // from its output and the detaching done by hand.
    const Platform::RunResult attach =
        TestSupport::RunTool({"losetup", "--find", "--show", "-r", img});
    ASSERT_EQ(attach.status, 0) << attach.err;
    const std::string device = attach.out.substr(0, attach.out.find('\n'));
    // Declared before the guard, so it runs after the computer has been released. It also runs
    // when an assertion leaves the test early.
    struct Detach {
        std::string device;
        ~Detach() { TestSupport::RunTool({"losetup", "-d", device}); }
    } detach{device};
    const auto before = TestSupport::ReadFile(img);
    TestSupport::PlatformRoot root("local-readonly");
    root.show_devices({device});
    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    uint32_t major = 0, minor = 0;
    {
        // Without a LoopDevice object to ask, the major and minor numbers come from the node
        // itself.
        struct stat st {};
        ASSERT_EQ(::stat(device.c_str(), &st), 0);
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
    }
    auto* d = dynamic_cast<disk_u*>(
        find_disk_by_platform(g.c, DeviceTable::Find(true, int32_t(major), int32_t(minor))));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TestSupport::Layout(d), (std::vector<std::string>{"2048:8192:83"}))
        << "the disk is read";
    EXPECT_FALSE(d->writable());
    EXPECT_FALSE(d->is_read_write());
    std::vector<uint8_t> sector(512, 0xA5);
    // The write must report its error, and the comparison below shows that nothing reached the
    // image either.
    EXPECT_TRUE(d->Write(4096, sector.data(), 1)) << "a write fails";
    EXPECT_TRUE(TestSupport::ReadFile(img) == before) << "the image was written";
}

TEST(LocalComputerIntegration, RefusedRereadSetsNeedRebootAndRemovableRecordsGiveNoDisk) {
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string img = TestSupport::MakeImage("local-noscan.img", 8ull << 20);
    // Attached without partition scanning, in which state the kernel refuses to re-read the table.
    // That is the failure needed here.
    TestSupport::LoopDevice loop(img);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("local-noscan");
    root.show_devices({loop.Device()});
    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    // The refusal counts as done only while a current computer is set, because that is where the
    // need for a reboot is noted.
    set_current_computer(g.c);
    const uint32_t key = DiskKey(loop);
    stddisk* d = find_disk_by_platform(g.c, key);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->IoOp(smart_op_disk::kReread, 0, nullptr, 0))
        << "a refused re-read with a computer present counts as done";
    EXPECT_EQ(g.c->need_reboot, 1);
    // Cleared before the guard releases the computer, so that the global pointer does not outlive
    // it.
    set_current_computer(nullptr);

    // The same device marked removable is not offered as a disk.
    g.c->disks.unlink(d);
    delete d;  // its record goes with it and comes back on a rescan
    uint32_t count = 0;
    // Called for its rescan, which brings the record back; the count itself is not looked at.
    ASSERT_TRUE(g.c->disk_count(&count));
    const uint32_t again = DiskKey(loop);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, key) << "a record dropped with its disk comes back under a new key";
    device_record r;
    ASSERT_TRUE(DeviceTable::Read(true, again, &r));
    r.flags |= kDevRemovable;
    // Read filled a copy, so the changed flag counts only once it has been written back to the
    // table.
    ASSERT_TRUE(DeviceTable::Write(true, again, r));
    EXPECT_EQ(g.c->make_disk(again), nullptr);
    ASSERT_TRUE(DeviceTable::Read(true, again, &r));
    // The refused make_disk must not leave a disk pointer in the record.
    EXPECT_EQ(r.disk, nullptr);
}

TEST(LocalComputerIntegration, FourKilobyteSectorDisksKeepTheirRealScheme) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("local-4k.img", 64ull << 20);
    TestSupport::LoopDevice loop(img, {.sector_size = 4096, .partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    // sfdisk works on the device and not on the image file, because only the device tells it that
    // sectors have 4096 bytes. On the file it would place the GPT for 512-byte sectors.
    ASSERT_TRUE(
        TestSupport::SfdiskOwnGeometry(loop.Device(), "label: gpt\nsize=4096, type=linux\n"));
    TestSupport::PlatformRoot root("local-4k");
    root.show_devices({loop.Device(), loop.Device() + "p1"});
    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    auto* d = dynamic_cast<plain_disk*>(find_disk_by_platform(g.c, DiskKey(loop)));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SectorSize(), 4096u);
    // 64 MiB in sectors of 4096 bytes makes 16384, so a count in 512-byte units would be eight
    // times too high.
    EXPECT_EQ(d->SectorCount(), (64ull << 20) / 4096);
    EXPECT_EQ(d->scheme_code(), 0xee) << "a GPT disk with 4096-byte sectors is not taken for MBR";
    EXPECT_TRUE(TestSupport::Layout(d).empty()) << "its protective MBR is not read as a table";
    EXPECT_EQ(d->has_bios_number, 0) << "no BIOS view of a 4Kn disk's MBR";
}

TEST(LocalComputerIntegration, BiosNumbersFromTheBootLoadersTable) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    const std::string a = TestSupport::MakeImage("bios-a.img", 16ull << 20);
    const std::string b = TestSupport::MakeImage("bios-b.img", 16ull << 20);
    // The two images differ in label id and partition type, so their first sectors have different
    // checksums and only one can match.
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(
        a, "label: dos\nlabel-id: 0x11111111\nstart=2048, type=83\n"));
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(
        b, "label: dos\nlabel-id: 0x22222222\nstart=2048, type=7\n"));
    TestSupport::LoopDevice la(a, {.partscan = true}), lb(b, {.partscan = true});
    ASSERT_TRUE(la.Ok() && lb.Ok()) << la.Why() << lb.Why();
    TestSupport::PlatformRoot root("bios-loop");
    root.show_devices({la.Device(), lb.Device()});
    const auto sector = TestSupport::ReadFile(a);
    // Taken after sfdisk has written the table, since the checksum covers the whole first sector.
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), sector.data(), 512));
    char line[64];
    // The list goes by position: the zero belongs to BIOS disk 0x80 and the real checksum to 0x81.
    std::snprintf(line, sizeof line, "quiet MBRCRCS=00000000,%08x\n", crc);
    root.write("/proc/cmdline", line);
    StandIn::bios_disk other{63, 15, 10, false, 0, 0};
    // This second record carries 32 sectors per track and a highest head of 63, unlike the first
    // record and unlike the 63 sectors expected from the MBR of the other disk. The geometry found
    // later thus shows where it came from.
    StandIn::bios_disk ours{32, 63, 15, false, 0, 0};
    StandIn::WriteMemImage(root.at("/dev/mem"), StandIn::BiosTable({other, ours}));
    // Replaces boot data held from before with an empty value, so that the start works from the
    // table just written.
    Bios::SetHeld(Bios::boot_data());

    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    stddisk* da = find_disk_by_platform(g.c, DiskKey(la));
    stddisk* db = find_disk_by_platform(g.c, DiskKey(lb));
    ASSERT_NE(da, nullptr);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(da->has_bios_number, 1);
    EXPECT_EQ(da->bios_number, 0x81) << "the second record carries this disk's checksum";
    EXPECT_EQ(da->GetGeometry().sectors_per_track, 32);
    EXPECT_EQ(da->GetGeometry().max_head, 63);
    EXPECT_EQ(db->has_bios_number, 0) << "no record matches the other disk";
    EXPECT_EQ(db->GetGeometry().sectors_per_track, 63) << "its geometry comes from its MBR";
    // Emptied again, so that later tests do not inherit the made-up BIOS disks.
    Bios::SetHeld(Bios::boot_data());
}

TEST(LocalComputerIntegration, OwnNoticesComeBackAsDeviceEvents) {
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string img = TestSupport::MakeImage("local-events.img", 8ull << 20);
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("local-events");
    root.show_devices({loop.Device()});
    // The driver and its relay have to be ready before the computer starts, as the start opens the
    // event channel. Declared before the guard, the driver also outlives the computer that talks
    // to it.
    StandIn::snapshot_driver driver(root.dir());
    driver.relay = true;
    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    ASSERT_EQ(g.c->open_level, local_computer::kEventsRunning);
    const uint32_t key = DiskKey(loop);
    ASSERT_NE(find_disk_by_platform(g.c, key), nullptr);
    EXPECT_FALSE(driver.handed_over().empty()) << "the disk's descriptor went to the driver";

    g.c->notify_disk_range(key, 2048, 100);
    // The event thread may send commands of its own meanwhile.
    bool sent = false;
    // Searched by command code and not by position, since other commands may stand before or after
    // the notice.
    for (const auto& cmd : driver.commands())
        if (cmd.words[0] == SnapshotPipe::kDiskRangeChanged) {
            sent = true;
            EXPECT_EQ(cmd.words[1], uint32_t(loop.Major()));
            EXPECT_EQ(cmd.words[2], uint32_t(loop.Minor()));
            EXPECT_EQ(cmd.words[3], 2048u);
            EXPECT_EQ(cmd.words[4], 0u) << "the high word";
            EXPECT_EQ(cmd.words[5], 100u);
        }
    EXPECT_TRUE(sent);
    auto noted = [&] {
        // The event thread adds to this list, so it may only be walked under the device lock.
        Processor::ScopedLock lock(DeviceLock());
        for (change_record* r = g.c->changes.first; r; r = r->next)
            if (r->disk_key == key && r->start == 2048 && r->count == 100) return true;
        return false;
    };
    // Waits up to 500 * 10 ms, or 5 seconds, and ends as soon as the range is noted.
    for (int i = 0; i < 500 && !noted(); ++i) usleep(10000);
    EXPECT_TRUE(noted()) << "the relayed event noted the range";
}

TEST(DiskU, ReportedSectorSizes) {
    // Sizes from 512 to 32768 are taken as they are, with both ends included. 256 and 1 << 20 are
    // powers of two but lie outside that range, so they fall back to 512 like the error value -1.
    const std::pair<int, uint32_t> cases[] = {{0, 512},     {-1, 512},     {256, 512},
                                              {512, 512},   {4096, 4096},  {32768, 32768},
                                              {32769, 512}, {1 << 20, 512}};
    for (const auto& [reported, used] : cases)
        EXPECT_EQ(disk_u::UsableSectorSize(reported), used) << reported;
}

TEST(LocalComputerIntegration, ADiskWhoseDeviceWentAwayIsGoneAndNeverReopensAnother) {
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string img = TestSupport::MakeImage("local-gone.img", 8ull << 20);
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("local-gone");
    root.show_devices({loop.Device()});
    ComputerGuard g;
    g.c = StartLocalComputer(0);
    ASSERT_NE(g.c, nullptr);
    stddisk* d = find_disk_by_platform(g.c, DiskKey(loop));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->is_gone());
    // The disk's own descriptor would keep the loop device attached, so it is closed before the
    // detach.
    d->close_device();
    const std::string sys = "/sys/class/block/" + loop.Name();
    // Gives an empty string when the file cannot be read.
    auto read_sys = [&](const char* file) {
        std::ifstream in(sys + "/" + file);
        std::string v;
        in >> v;
        return v;
    };
    const std::string seq = read_sys("diskseq");
    ASSERT_EQ(loop.Detach(), "");
    // While someone else still has it open the kernel detaches it later.
    bool detached = false;
    for (int i = 0; i < 500 && !detached; ++i) {
        // The size drops to 0 after a detach, but another program may attach the same device at
        // once. A changed sequence number catches that case. On a kernel without diskseq both
        // reads are empty and the size alone decides.
        detached = read_sys("size") == "0" || read_sys("diskseq") != seq;
        if (!detached) usleep(10000);
    }
    ASSERT_TRUE(detached) << "the loop device stayed attached: a descriptor of it is still open";
    uint32_t count = 0;
    // The call makes the computer look at its devices again, after which the disk has to know that
    // it is gone.
    ASSERT_TRUE(g.c->disk_count(&count));
    EXPECT_TRUE(d->is_gone());
    std::vector<uint8_t> buf(512);
    // The device node may still exist or carry another image by now, so the read has to fail
    // instead of opening the path again.
    EXPECT_TRUE(d->Read(0, buf.data(), 1)) << "no other device is opened under its key";
}

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/device_table.h"
#include "storage/snapshot_pipe.h"
#include "storage/standin/snapshot_driver.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/tests/kit/platform_root.h"

namespace {

const char* kHeader = "major minor  #blocks  name\n\n";

// The first argument of Read picks the disk records (true) or the partition records (false). A
// missing key fails the test but still returns a default record, so the caller carries on.
device_record Disk(uint32_t key) {
    device_record r;
    EXPECT_TRUE(DeviceTable::Read(true, key, &r)) << "no disk record " << key;
    return r;
}

// Joins key and path in the order the table lists them, so one comparison covers keys, paths and
// order.
std::vector<std::string> DiskPaths() {
    std::vector<std::string> out;
    for (uint32_t k : DeviceTable::Keys(true))
        out.push_back(std::to_string(k) + ":" + Disk(k).path);
    return out;
}

// The BIOS RAID lister stand-in under the root, listing the given sets.
void InstallDmraid(const TestSupport::PlatformRoot& root, const std::string& sets) {
    std::filesystem::create_directories(root.at("/bin"));
    std::filesystem::copy_file(std::string(PROJECT_SOURCE_DIR) + "/storage/standin/dmraid",
                               root.at("/bin/dmraid"));
    // With an empty string no list file is written, which is how a test gets a lister that knows
    // no sets.
    if (!sets.empty()) root.write("/bin/dmraid.sets", sets);
}

}  // namespace

TEST(DeviceTable, WholeDiskDecisionByMajorAndName) {
    TestSupport::PlatformRoot root("whole");
    struct Case {
        int32_t major;
        const char* name;
        bool whole;
    };
    // No /sys files exist under the root yet, so major number and name decide alone. md0 counts as
    // no whole disk here, although a rescan does list it, flagged as a set.
    const Case cases[] = {
        {3, "hda", true},
        {3, "hda1", false},
        {8, "sdb", true},
        {8, "sdb2", false},
        {65, "sdq", true},
        {9, "md0", false},
        {48, "rd/c0d0", true},
        {48, "rd/c0d0p1", false},
        {114, "ataraid/d0", true},
        {114, "ataraid/d0p2", false},
        {254, "vda", true},
        {254, "vda1", false},
        {8, "sd", false},
        {3, "ide/host0/bus0/target0/lun0/disc", true},
        {3, "ide/host0/bus0/target0/lun0/part1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceTable::IsWholeDisk(c.major, c.name), c.whole) << c.name;

    // Where the kernel tells it in /sys, its answer holds: loop and NVMe
    // disks end in digits.
    root.write("/sys/class/block/loop3/size", "100\n");
    // The partition file is what marks loop3p1 as a partition. loop3 and nvme0n1 have an entry
    // without one and so count as whole disks.
    root.write("/sys/class/block/loop3p1/partition", "1\n");
    root.write("/sys/class/block/nvme0n1/size", "100\n");
    EXPECT_TRUE(DeviceTable::IsWholeDisk(7, "loop3"));
    EXPECT_FALSE(DeviceTable::IsWholeDisk(7, "loop3p1"));
    EXPECT_TRUE(DeviceTable::IsWholeDisk(259, "nvme0n1"));
}

TEST(DeviceTable, FirstScanKeysFollowThePathsAndRescansKeepThem) {
    TestSupport::PlatformRoot root("keys");
    // Made before SetUp, so that the pipe to the driver can be opened there.
    StandIn::snapshot_driver driver(root.dir());
    root.write("/proc/devices",
               "Character devices:\n  1 mem\n\nBlock devices:\n  9 md\n253 device-mapper\n");
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8       16    1048576 sdb\n"
                                       "   8        0    2097152 sda\n"
                                       "   8        1       1024 sda1\n"
                                       "   3        0     524288 hda\n"
                                       " 250        0       1000 kivdev0\n"
                                       "   9        0      10000 md0\n");
    ASSERT_TRUE(DeviceTable::SetUp());
    ASSERT_TRUE(SnapshotPipe::IsOpen());
    ASSERT_TRUE(DeviceTable::Rescan(1));
    // Keys start at 1 and follow the sorted paths, not the order of the lines: sdb is listed first
    // and gets 4. The partition sda1 and kivdev0 get no disk record.
    EXPECT_EQ(DiskPaths(),
              (std::vector<std::string>{"1:/dev/hda", "2:/dev/md0", "3:/dev/sda", "4:/dev/sdb"}));
    // /proc/partitions counts blocks of 1024 bytes and the record counts sectors of 512, hence the
    // doubling to 4194304.
    EXPECT_EQ(Disk(3).size, 2097152u * 2);
    EXPECT_EQ(Disk(3).bus_type, 1u);
    EXPECT_EQ(Disk(1).bus_type, 3u);
    EXPECT_TRUE(Disk(2).flags & kDevSet) << "MD arrays are sets";
    EXPECT_EQ(Disk(3).name, "sda");
    EXPECT_EQ(DeviceTable::LargestDiskKey(), 4u);

    // sda keeps its key and disk object; sdb goes and comes back under a new key.
    device_record sda = Disk(3);
    // A made-up address that is only compared, never followed. It stands for a disk object that
    // the rescans must leave attached to the record.
    sda.disk = reinterpret_cast<stddisk*>(uintptr_t(0x1000));
    ASSERT_TRUE(DeviceTable::Write(true, 3, sda));
    // Remembered so that the check below proves the rescan sent something new.
    const size_t before = driver.commands().size();
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   3        0     524288 hda\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    // sda stays at 3 although 2 has become free: keys are not closed up when disks go.
    EXPECT_EQ(DiskPaths(), (std::vector<std::string>{"1:/dev/hda", "3:/dev/sda"}));
    EXPECT_EQ(Disk(3).disk, sda.disk);
    ASSERT_GT(driver.commands().size(), before);
    EXPECT_EQ(driver.commands().back().words[0], SnapshotPipe::kDisksChanged);
    // The command carries the id of the calling process in its eighth word.
    EXPECT_EQ(driver.commands().back().words[7], uint32_t(getpid()));
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8       16    1048576 sdb\n"
                                       "   3        0     524288 hda\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    // Back under a key never given before (4 went with it).
    EXPECT_EQ(DiskPaths(), (std::vector<std::string>{"1:/dev/hda", "3:/dev/sda", "5:/dev/sdb"}));
    EXPECT_EQ(DeviceTable::FindDisk(8, 0), sda.disk);
    // Looks up by major and minor number, and finds sdb under its new key.
    EXPECT_EQ(DeviceTable::Find(true, 8, 16), 5u);

    // Partitions: the driver's answer gives first sector and size.
    driver.partitions[{8, 1}] = {2048, 2048};
    // The driver now knows a partition 8:1, but an answer from the driver alone makes no record:
    // /proc/partitions must list it too.
    ASSERT_TRUE(DeviceTable::Rescan(0));
    ASSERT_EQ(DeviceTable::Keys(false).size(), 0u) << "the last /proc/partitions has no sda1";
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8        1       1024 sda1\n");
    ASSERT_TRUE(DeviceTable::Rescan(0));
    device_record p;
    ASSERT_TRUE(DeviceTable::Read(false, 1, &p));
    EXPECT_EQ(p.path, "/dev/sda1");
    EXPECT_EQ(p.first_sector, 2048u);
    EXPECT_EQ(p.size, 2048u);
    // A partition rescan that finds a change announces it with a different command from the one a
    // disk rescan sends.
    EXPECT_EQ(driver.commands().back().words[0], SnapshotPipe::kStructureChanged);
    SnapshotPipe::Close();
}

TEST(DeviceTable, MissingProcPartitionsLeavesTheTable) {
    TestSupport::PlatformRoot root("noproc");
    ASSERT_TRUE(DeviceTable::SetUp());
    // An absent file is a failure, unlike a file with only its header, which counts as a valid
    // empty list.
    EXPECT_FALSE(DeviceTable::Rescan(1));
    EXPECT_TRUE(DeviceTable::Keys(true).empty());
}

TEST(DeviceTable, NetworkDisksAndTheDevfsIdePattern) {
    TestSupport::PlatformRoot root("devfs");
    // The mere presence of this file turns on the devfs naming.
    root.write("/dev/.devfsd", "");
    root.write("/proc/ide/ide1/hdc/media", "disk\n");
    root.write("/proc/ide/ide1/hdd/media", "cdrom\n");
    root.write("/proc/partitions", std::string(kHeader) +
                                       "  22        0     100000 hdc\n"
                                       "  22       64     100000 hdd\n"
                                       "  43        0      50000 nda\n");
    ASSERT_TRUE(DeviceTable::SetUp());
    EXPECT_TRUE(DeviceTable::DevfsNaming());
    ASSERT_TRUE(DeviceTable::Rescan(1));
    // hdd is dropped because its media file says cdrom, so only hdc and the network disk remain.
    ASSERT_EQ(DeviceTable::Keys(true).size(), 2u) << "the CD-ROM drive is not offered";
    device_record ide = Disk(1);
    // hdc is the first drive on the second IDE channel, which gives bus1 and target0. The path
    // follows the devfs pattern while the name keeps the kernel's form.
    EXPECT_EQ(ide.path, "/dev/ide/host0/bus1/target0/lun0/disc");
    EXPECT_EQ(ide.name, "hdc");
    EXPECT_EQ(ide.channel, 1u);
    device_record nd = Disk(2);
    EXPECT_EQ(nd.bus_type, 12u);
    EXPECT_TRUE(nd.flags & kDevNetwork);
    EXPECT_EQ(nd.name, "unknown1");
}

TEST(DeviceTable, BiosOrderFromTheDeviceMapFiles) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        uint8_t sda, sdb;
    };
    // The last two columns are the numbers expected for sda and sdb. GRUB's hd0 becomes 0x80 and
    // hd1 0x81. The lilo file adds to what the GRUB map gave, but the program's own map shuts the
    // GRUB map out, so sda stays at 0, which means unknown.
    const Case cases[] = {
        {"grub", {{"/boot/grub/device.map", "(hd0) /dev/sdb\n(hd1) /dev/sda\n"}}, 0x81, 0x80},
        {"lilo after grub",
         {{"/boot/grub/device.map", "(hd0) /dev/sda\n"},
          {"/etc/lilo.conf", "disk=/dev/sdb\nbios=0x81\n"}},
         0x80,
         0x81},
        {"own map alone",
         {{"/etc/Qorvane/device.map", "0x82 /dev/sdb\n"},
          {"/boot/grub/device.map", "(hd0) /dev/sda\n"}},
         0,
         0x82},
        {"no files, two fixed disks", {}, 0, 0},
    };
    for (const Case& c : cases) {
        // A new root for each case, so no map file is left over from the one before.
        TestSupport::PlatformRoot root("maps");
        root.write("/proc/partitions", std::string(kHeader) +
                                           "   8        0    2097152 sda\n"
                                           "   8       16    1048576 sdb\n");
        for (const auto& [path, text] : c.files) root.write(path, text);
        ASSERT_TRUE(DeviceTable::SetUp());
        ASSERT_TRUE(DeviceTable::Rescan(1));
        // Keys follow the paths, so 1 is sda and 2 is sdb.
        EXPECT_EQ(Disk(1).bios_number, c.sda) << c.what;
        EXPECT_EQ(Disk(2).bios_number, c.sdb) << c.what;
    }
    TestSupport::PlatformRoot root("maps-one");
    root.write("/proc/partitions", std::string(kHeader) + "   8        0    2097152 sda\n");
    ASSERT_TRUE(DeviceTable::SetUp());
    ASSERT_TRUE(DeviceTable::Rescan(1));
    EXPECT_EQ(Disk(1).bios_number, 0x80) << "a single fixed disk is the first BIOS disk";
}

TEST(DeviceTable, LockFoldersAreMadeButNeverReplaced) {
    TestSupport::PlatformRoot root("lock");
    std::filesystem::create_directories(root.at("/run/lock"));
    std::filesystem::create_directories(root.at("/var"));
    // Many systems have /var/lock as a link to /run/lock. SetUp must create its subsys folder
    // through the link, so it appears under /run/lock.
    std::filesystem::create_symlink(root.at("/run/lock"), root.at("/var/lock"));
    ASSERT_TRUE(DeviceTable::SetUp());
    EXPECT_TRUE(std::filesystem::is_symlink(root.at("/var/lock"))) << "the link stays";
    EXPECT_TRUE(std::filesystem::is_directory(root.at("/run/lock/subsys")));

    TestSupport::PlatformRoot other("lock-file");
    other.write("/var/lock", "not a folder");
    // The table has already been set up once in this test, so it is reset before SetUp runs
    // against the second root.
    DeviceTable::Reset();
    // Succeeds even though a plain file stands where the folder should be; the file and its text
    // must survive.
    ASSERT_TRUE(DeviceTable::SetUp());
    EXPECT_TRUE(std::filesystem::is_regular_file(other.at("/var/lock")));
    std::ifstream in(other.at("/var/lock"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a folder");
}

TEST(DeviceTableIntegration, BiosRaidSetsAskDmraidWithAnArgumentVector) {
    if (getuid() != 0) GTEST_SKIP() << "making a block node under the test root needs root";
    TestSupport::PlatformRoot root("dmraid");
    root.write("/proc/devices", "Character devices:\n\nBlock devices:\n253 device-mapper\n");
    // A shell would expand the $(...) part and split the name at the semicolon. Passed on as a
    // plain argument, it stays one string.
    const std::string name = "isw_set$(touch pwned);x";
    std::filesystem::create_directories(root.at("/dev/mapper"));
    // The node's numbers 253:0 match the dm-0 line, and that is how the table gets from the
    // kernel's name to the name under /dev/mapper.
    ASSERT_EQ(mknod(root.at("/dev/mapper/" + name).c_str(), S_IFBLK | 0600, makedev(253, 0)), 0);
    root.write("/proc/partitions", std::string(kHeader) + " 253        0    1000000 dm-0\n");
    // The fields are separated by bars: set name, format and description. The last two come back
    // joined by a space as the record's description.
    InstallDmraid(root, name + "|isw|Intel RAID\n");
    ASSERT_TRUE(DeviceTable::SetUp());
    ASSERT_TRUE(DeviceTable::Rescan(1));
    device_record r = Disk(1);
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.path, "/dev/mapper/" + name);
    EXPECT_EQ(r.bus_type, 8u);
    EXPECT_FALSE(r.flags & (kDevSet | kDevMapper)) << "a BIOS RAID set is offered as a disk";
    EXPECT_EQ(r.description, "isw Intel RAID");
    EXPECT_FALSE(std::filesystem::exists(root.at("/bin/pwned")));
    // Also looks in the working directory, where a command started by a shell could have left the
    // file.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    std::ifstream args(root.at("/bin/dmraid.args"));
    std::string first, second, third;
    std::getline(args, first);
    std::getline(args, second);
    std::getline(args, third);
    EXPECT_EQ(first, "-s");
    EXPECT_EQ(second, "-c");
    EXPECT_EQ(third, name) << "the name is one argument, never shell text";
}

TEST(DeviceTable, DmraidWithoutSetsLeavesMapperDevices) {
    TestSupport::PlatformRoot root("dmraid-none");
    root.write("/proc/devices", "Character devices:\n\nBlock devices:\n253 device-mapper\n");
    root.write("/proc/partitions", std::string(kHeader) + " 253        0    1000000 dm-0\n");
    InstallDmraid(root, "");
    ASSERT_TRUE(DeviceTable::SetUp());
    ASSERT_TRUE(DeviceTable::Rescan(1));
    device_record r = Disk(1);
    // With no matching node under /dev/mapper the path is built from the kernel's own name.
    EXPECT_EQ(r.path, "/dev/mapper/dm-0") << "no node is made for a name not found";
    EXPECT_FALSE(std::filesystem::exists(root.at("/dev/mapper/dm-0")));
    // Stays flagged as a mapper device, whereas a set known to the lister loses that flag.
    EXPECT_TRUE(r.flags & kDevMapper);
    EXPECT_FALSE(std::filesystem::exists(root.at("/dev/mapper/control")));
}

TEST(DeviceTable, ARenumberedPartitionOnTheSameDiskKeepsItsKey) {
    TestSupport::PlatformRoot root("renumber");
    StandIn::snapshot_driver driver(root.dir());
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8        1       1024 sda1\n"
                                       "   8        2       2048 sda2\n");
    driver.partitions[{8, 1}] = {2048, 2048};
    driver.partitions[{8, 2}] = {8192, 4096};
    ASSERT_TRUE(DeviceTable::SetUp());
    // Disks are scanned first, then the partitions on them.
    ASSERT_TRUE(DeviceTable::Rescan(1));
    ASSERT_TRUE(DeviceTable::Rescan(0));
    const uint32_t second = DeviceTable::Find(false, 8, 2);
    ASSERT_EQ(second, 2u);
    // The first partition was deleted and the kernel numbers the second 1.
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8        1       2048 sda1\n");
    driver.partitions.clear();
    // Minor 1 now answers with the position that belonged to minor 2: first sector 8192, 4096
    // sectors. The match has to go by position, since by number this would look like the old first
    // partition.
    driver.partitions[{8, 1}] = {8192, 4096};
    ASSERT_TRUE(DeviceTable::Rescan(0));
    EXPECT_EQ(DeviceTable::Keys(false), std::vector<uint32_t>{second})
        << "same place on the same disk: the same partition";
    device_record p;
    ASSERT_TRUE(DeviceTable::Read(false, second, &p));
    // Number and path are brought up to date in the record, while the key stays 2.
    EXPECT_EQ(p.minor, 1);
    EXPECT_EQ(p.path, "/dev/sda1");
    SnapshotPipe::Close();
}

TEST(DeviceTable, KeysOfVanishedDisksAreNeverGivenAgain) {
    TestSupport::PlatformRoot root("reuse");
    ASSERT_TRUE(DeviceTable::SetUp());
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8       16    1048576 sdb\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    root.write("/proc/partitions", std::string(kHeader) + "   8        0    2097152 sda\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8       32    1048576 sdc\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    // A disk object still held for sdb (key 2) must not find sdc under it.
    EXPECT_EQ(DiskPaths(), (std::vector<std::string>{"1:/dev/sda", "3:/dev/sdc"}));
    // Only the header, so the rescan succeeds and removes every disk.
    root.write("/proc/partitions", std::string(kHeader));
    ASSERT_TRUE(DeviceTable::Rescan(1));
    EXPECT_TRUE(DeviceTable::Keys(true).empty());
    root.write("/proc/partitions", std::string(kHeader) + "   8        0    2097152 sda\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    // Even the same disk comes back under a new key: 1 to 3 have been used, so sda now gets 4.
    EXPECT_EQ(DiskPaths(), (std::vector<std::string>{"4:/dev/sda"}));
}

TEST(DeviceTable, AnotherMediumUnderTheSameNumbersIsAnotherDisk) {
    TestSupport::PlatformRoot root("diskseq");
    ASSERT_TRUE(DeviceTable::SetUp());
    root.write("/proc/partitions", std::string(kHeader) + "   7        0      8192 loop0\n");
    // The kernel raises this number when a device gets a new medium, so it tells apart what
    // numbers, name and size cannot.
    root.write("/sys/class/block/loop0/diskseq", "41\n");
    ASSERT_TRUE(DeviceTable::Rescan(1));
    ASSERT_EQ(DiskPaths(), std::vector<std::string>{"1:/dev/loop0"});
    EXPECT_EQ(Disk(1).sequence, 41u);
    // Nothing has changed, so a repeated rescan must not hand out a new key.
    ASSERT_TRUE(DeviceTable::Rescan(1));
    EXPECT_EQ(DiskPaths(), std::vector<std::string>{"1:/dev/loop0"}) << "the same medium";
    root.write("/sys/class/block/loop0/diskseq", "42\n");
    // Only the sequence went from 41 to 42. Key 1 is dropped and the device is listed under 2, so
    // an object held for the old medium does not find the new one.
    ASSERT_TRUE(DeviceTable::Rescan(1));
    EXPECT_EQ(DiskPaths(), std::vector<std::string>{"2:/dev/loop0"})
        << "numbers and size alike, but the kernel says it is a new medium";
}

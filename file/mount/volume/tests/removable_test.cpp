// Floppy drives and removable devices of the Linux manager: the letters of
// the device scan, the medium's partition, medium changes and the floppy
// geometry, through the device-control stand-in with image files as nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file/filesys/driver.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/removable_handlers.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "storage/tests/kit/kernel_mount_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// The device table's removable list as the test sets it.
class ScanManager : public LinuxMountManager {
public:
    std::vector<std::string> removable;

protected:
    void RemovableDeviceList(std::vector<std::string>* out) override { *out = removable; }
};

// Each occupied letter with its drive kind: "A129 B130".
std::string Letters(LinuxMountManager& m) {
    std::string s;
    for (uint32_t i = 0; i < MountManager::kDrives; ++i) {
        MountManager::DriveHandler* h = m.Slot(i);
        if (!h) continue;
        if (!s.empty()) s += ' ';
        s += char('A' + i) + std::to_string(h->DriveKind());
    }
    return s;
}

std::string Narrow(const char16_t* t) {
    std::string s;
    for (; t && *t; ++t) s.push_back(char(*t));
    return s;
}

std::set<std::string> List(rio_dir* d) {
    std::set<std::string> names;
    std::unique_ptr<i_dir::iterator> it(d ? d->Iterate() : nullptr);
    for (; it && it->Succeeded(); it->Next()) {
        const std::string n = Narrow(it->GetName());
        if (n != "." && n != "..") names.insert(n);
    }
    return names;
}

void Touch(const TestSupport::PlatformRoot& root, const std::string& node) {
    root.write(node, "");
}

struct ScanCase {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> removable;
    const char* letters;
};

TEST(DeviceScan, LettersOfFloppiesAndRemovableDevices) {
    const ScanCase cases[] = {
        {"fd0 alone", {"/dev/fd0"}, {"/dev/sda"}, "A129 B130"},
        {"no floppy", {}, {"/dev/sda", "/dev/sdb"}, "A130 B130"},
        {"both floppies", {"/dev/fd0", "/dev/fd1"}, {"/dev/sda"}, "A129 B129 C130"},
        {"devfs floppy", {"/devfs/floppy/1"}, {"/dev/sda"}, "A130 B129"},
        {"floppy folder before fd", {"/dev/floppy/0", "/dev/fd0"}, {}, "A129"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::PlatformRoot root("scan");
        for (const std::string& n : c.nodes) Touch(root, n);
        ScanManager m;
        m.removable = c.removable;
        m.begin();
        EXPECT_EQ(Letters(m), c.letters);
        // A second scan of the same cycle changes nothing.
        m.removable.push_back("/dev/sdz");
        m.begin();
        EXPECT_EQ(Letters(m), c.letters);
        m.unmount_all();
        EXPECT_EQ(Letters(m), "");
    }
}

TEST(DeviceScan, FloppyPathIsTheDevfsFormWhenTheFolderIsMissing) {
    TestSupport::PlatformRoot root("scan");
    Touch(root, "/devfs/floppy/0");
    ScanManager m;
    m.begin();
    auto* h = dynamic_cast<LinuxMountManager::FloppyHandler*>(m.Slot(0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->DevicePath(), "/devfs/floppy/0");
    m.unmount_all();
}

TEST(DeviceScan, RescanGivesUpRemovedDevicesAndLettersNewOnes) {
    TestSupport::PlatformRoot root("scan");
    Touch(root, "/dev/fd0");
    ScanManager m;
    m.removable = {"/dev/sda", "/dev/sdb"};
    m.begin();
    ASSERT_EQ(Letters(m), "A129 B130 C130");
    m.removable = {"/dev/sdb"};
    m.RescanRemovable();
    EXPECT_EQ(Letters(m), "A129 C130");
    EXPECT_EQ(m.RemovableLetter("/dev/sda"), -1);
    EXPECT_EQ(m.RemovableLetter("/dev/sdb"), 2);
    // Plugged in again: the first empty letter.
    m.removable = {"/dev/sdb", "/dev/sdc", "/dev/sda"};
    m.RescanRemovable();
    EXPECT_EQ(m.RemovableLetter("/dev/sdc"), 1);
    EXPECT_EQ(m.RemovableLetter("/dev/sda"), 3);
    // After a release, the old letters are forgotten: a rescan then never
    // clears what a letter holds by then.
    m.unmount_all();
    EXPECT_EQ(m.RemovableLetter("/dev/sdb"), -1);
    m.RescanRemovable();
    EXPECT_EQ(m.RemovableLetter("/dev/sdb"), 0);
    m.unmount_all();
}

TEST(DeviceScan, FloppyBootSectorGeometry) {
    struct Case {
        uint16_t per_track, heads, total16;
        uint32_t total32;
        bool ok;
        FloppyGeometry g;
    };
    const Case cases[] = {
        {18, 2, 2880, 0, true, {2880, 18, 2, 80}},
        {21, 2, 3360, 0, true, {3360, 21, 2, 80}},
        {9, 2, 0, 1440, true, {1440, 9, 2, 80}},
        {0, 2, 2880, 0, false, {}},
        {64, 2, 2880, 0, false, {}},
        {18, 3, 2880, 0, false, {}},
        {18, 2, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        uint8_t s[512] = {};
        s[24] = uint8_t(c.per_track);
        s[25] = uint8_t(c.per_track >> 8);
        s[26] = uint8_t(c.heads);
        s[19] = uint8_t(c.total16);
        s[20] = uint8_t(c.total16 >> 8);
        std::memcpy(s + 32, &c.total32, 4);
        FloppyGeometry g;
        EXPECT_EQ(LinuxMountManager::FloppyHandler::GeometryOfBootSector(s, &g), c.ok)
            << c.per_track << "/" << c.heads;
        if (c.ok) {
            EXPECT_EQ(g, c.g) << c.per_track;
        }
    }
}

// Writes bytes of one file into another at an offset.
void Place(const std::string& from, const std::string& to, uint64_t offset) {
    std::ifstream in(from, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    const std::string s = data.str();
    out.write(s.data(), std::streamsize(s.size()));
}

std::string MakeFat(const TestSupport::TempDir& tmp, const std::string& name, uint64_t kib,
                    const std::vector<std::string>& files) {
    const std::string img = tmp.File(name);
    EXPECT_EQ(TestSupport::RunTool({"mkfs.fat", "-C", img, std::to_string(kib)}).status, 0);
    for (const std::string& f : files) {
        const std::string src = tmp.File(f + ".src");
        std::ofstream(src) << "content of " << f << "\n";
        EXPECT_EQ(TestSupport::RunTool({"mcopy", "-i", img, src, "::/" + f}).status, 0);
    }
    return img;
}

// The names mdir lists in a FAT at a byte offset of an image.
std::set<std::string> Mdir(const std::string& image, uint64_t offset) {
    const auto r =
        TestSupport::RunTool({"mdir", "-b", "-i", image + "@@" + std::to_string(offset), "::/"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        const size_t slash = l.rfind('/');
        if (slash != std::string::npos && slash + 1 < l.size()) names.insert(l.substr(slash + 1));
    }
    return names;
}

TEST(RemovableMediumIntegration, ExtendedPartitionWithLogicalFatDriveAndMediumChange) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mdir"})) return;
    TestSupport::TempDir tmp;
    TestSupport::PlatformRoot root("removable");
    DeviceControlStandIn control;
    const std::string node = root.at("/dev/sdx");
    root.write("/dev/sdx", "");
    ASSERT_TRUE(TestSupport::MakeImageFile(node, 24ull << 20));
    // The first entry is the extended partition; its logical drive at 4096.
    const std::string layout = "start=2048, size=40960, type=5\nstart=4096, size=36864, type=6\n";
    Platform::RunOptions opts;
    opts.input = &layout;
    opts.redirect_program = false;
    ASSERT_EQ(Platform::Run({"sfdisk", "-q", node}, opts).status, 0);
    const auto dump = TestSupport::RunTool({"sfdisk", "-d", node});
    ASSERT_NE(dump.out.find("start=        4096"), std::string::npos) << dump.out;
    Place(MakeFat(tmp, "old.fat", 18432, {"OLD.TXT", "SECOND.TXT"}), node, 4096ull * 512);

    ScanManager m;
    m.removable = {"/dev/sdx"};
    m.begin();
    ASSERT_EQ(Letters(m), "A130");
    MountManager::DriveRef drive = m.AcquireSlot(0);
    std::unique_ptr<rio_dir> dir(drive->OpenPath(u"/"));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(List(dir.get()), Mdir(node, 4096ull * 512));
    EXPECT_EQ(List(dir.get()), (std::set<std::string>{"OLD.TXT", "SECOND.TXT"}));
    EXPECT_EQ(control.DoorUnlocks("/dev/sdx"), 1u);

    // A new medium while a file of the old one is open: nothing until the
    // file is closed, then the new medium's file system.
    std::unique_ptr<ri_file> file(dir->OpenFile(u"OLD.TXT", false));
    ASSERT_NE(file, nullptr);
    dir.reset();
    const std::string fresh = MakeFat(tmp, "new.fat", 8192, {"NEW.TXT"});
    std::filesystem::copy_file(fresh, node, std::filesystem::copy_options::overwrite_existing);
    control.ChangeMedium("/dev/sdx");
    EXPECT_EQ(drive->OpenPath(u"/"), nullptr);
    file.reset();
    dir.reset(drive->OpenPath(u"/"));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(List(dir.get()), (std::set<std::string>{"NEW.TXT"}));
    EXPECT_EQ(List(dir.get()), Mdir(node, 0));
    dir.reset();
    m.unmount_all();
}

TEST(RemovableMediumIntegration, MediumSizeIsTheDevicesNotTheBootSectors) {
    if (!TestSupport::RequireTools({"mkfs.fat"})) return;
    TestSupport::TempDir tmp;
    TestSupport::PlatformRoot root("removable");
    DeviceControlStandIn control;
    // A volume made for 16 MiB on a medium cut to 4 MiB.
    const std::string node = root.at("/dev/sdy");
    std::filesystem::create_directories(std::filesystem::path(node).parent_path());
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-C", node, "16384"}).status, 0);
    std::filesystem::resize_file(node, 4ull << 20);
    LinuxMountManager::RemovableHandler h("/dev/sdy");
    std::unique_ptr<rio_dir> dir(h.OpenPath(u"/"));
    EXPECT_TRUE(h.IsOpen());
    EXPECT_EQ(h.SectorCount(), (4ull << 20) / 512);
    // Past the medium: refused before any read.
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(h.TransferSectors(2, h.SectorCount(), buf.data(), 1).Code(),
              Processor::Err::SeekError);
    EXPECT_EQ(h.TransferSectors(7, 0, buf.data(), 1).Code(), Processor::Err::NotSupported);
    EXPECT_FALSE(h.TransferSectors(2, h.SectorCount() - 1, buf.data(), 1).Failed());
}

TEST(FloppyIntegration, GeometryFollowsTheBootSector) {
    if (!TestSupport::RequireTools({"mkfs.fat"})) return;
    TestSupport::PlatformRoot root("floppy");
    DeviceControlStandIn control;
    const std::string node = root.at("/dev/fd0");
    std::filesystem::create_directories(std::filesystem::path(node).parent_path());
    const FloppyGeometry drive{2880, 18, 2, 80};
    struct Case {
        uint64_t kib;
        uint16_t per_track;
        uint32_t sets;
        FloppyGeometry after;
    };
    const Case cases[] = {{1440, 18, 0, drive}, {1680, 21, 1, {3360, 21, 2, 80}}};
    for (const Case& c : cases) {
        std::filesystem::remove(node);
        ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-C", node, std::to_string(c.kib)}).status, 0);
        {
            std::fstream f(node, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(24);
            const char spt[2] = {char(c.per_track), 0};
            f.write(spt, 2);
            const char heads[2] = {2, 0};
            f.write(heads, 2);
        }
        control.SetGeometry("/dev/fd0", drive);
        const uint32_t before = control.GeometrySets("/dev/fd0");
        LinuxMountManager::FloppyHandler h("/dev/fd0");
        std::unique_ptr<rio_dir> dir(h.OpenPath(u"/"));
        ASSERT_NE(dir, nullptr) << c.kib;
        EXPECT_EQ(control.GeometrySets("/dev/fd0") - before, c.sets) << c.kib;
        EXPECT_EQ(control.Geometry("/dev/fd0"), c.after) << c.kib;
    }
}

}  // namespace

// A medium the kernel has mounted (an ext2 stick, here a loop device the
// kernel really mounted read-only) is read through the handler but never
// written: the change is refused with the drivers' one refusal and the
// medium stays as it was.
TEST(RemovableMediumIntegration, AMediumTheKernelMountedIsNeverWritten) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices and mounts need root");
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "mount", "umount", "cmp"}) ||
        !TestSupport::RequireLoopDevices())
        return;
    if (const std::string lacks = TestSupport::KernelLacks("ext2"); !lacks.empty())
        return TestSupport::Skip(lacks);
    TestSupport::TempDir tmp;
    const std::string image = tmp.File("stick.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8ull << 20));
    ASSERT_EQ(TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", image}).status, 0);
    const std::string before = tmp.File("before.img");
    std::filesystem::copy_file(image, before);
    TestSupport::LoopDevice loop(image);
    if (!loop.Ok()) return TestSupport::Skip("no loop device: " + loop.Why());
    TestSupport::KernelMount mounted(
        {"mount", "-t", "ext2", "-o", "ro", loop.Device(), tmp.File("mnt")});
    ASSERT_TRUE(mounted.Ok()) << mounted.Why();
    {
        // The medium's node is the loop device; the kernel's tables are its own.
        TestSupport::PlatformRoot root("removable-mounted");
        std::filesystem::create_directories(root.at("/dev"));
        std::filesystem::create_directories(root.at("/proc/self"));
        std::filesystem::create_symlink(loop.Device(), root.at("/dev/sdw"));
        std::filesystem::create_symlink("/sys", root.at("/sys"));
        std::filesystem::create_symlink("/proc/self/mountinfo", root.at("/proc/self/mountinfo"));
        DeviceControlStandIn control;
        LinuxMountManager::RemovableHandler h("/dev/sdw");
        std::unique_ptr<rio_dir> dir(h.OpenPath(u"/"));
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(List(dir.get()), (std::set<std::string>{"lost+found"}));
        dir->MakeDirectory(u"new", nullptr);
        EXPECT_FALSE(dir->Succeeded());
        std::string why;
        dir->Error().Describe().toUTF8String(why);
        EXPECT_NE(why.find(TestSupport::KernelMountRefusal(mounted.Point())), std::string::npos)
            << why;
        dir.reset();
        h.Dismount();
    }
    EXPECT_EQ(mounted.Unmount(), "");
    EXPECT_EQ(loop.Detach(), "");
    const auto same = TestSupport::RunTool({"cmp", image, before});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_EQ(TestSupport::RunTool({"e2fsck", "-fn", image}).status, 0);
}

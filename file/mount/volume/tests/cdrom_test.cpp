// CD-ROM drives of the Linux manager: their letters in the device scan, the
// recorder list of the disc writer, and the kernel mount of a disc (through
// the device-control stand-in, which serves ISO images with fuseiso).
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file/control_codes.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/optical_drives.h"
#include "file/mount/volume/removable_handlers.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

class ScanManager : public LinuxMountManager {
public:
    std::vector<std::string> removable;

protected:
    void RemovableDeviceList(std::vector<std::string>* out) override { *out = removable; }
};

// Empty slots are skipped, so the string shows both which letters are taken and by what: "A129
// C133" is a drive of kind 129 on A: and one of kind 133 on C:, with B: free.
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

// Each 16-bit unit is encoded on its own, in one to three bytes; a null pointer gives an empty
// string. For example ü (0xFC) takes the second branch: 0xC0 | 3 and 0x80 | 0x3C give the bytes C3
// BC.
std::string Utf8(const char16_t* t) {
    std::string s;
    for (; t && *t; ++t) {
        const char32_t c = *t;
        if (c < 0x80) {
            s.push_back(char(c));
        } else if (c < 0x800) {
            s.push_back(char(0xc0 | (c >> 6)));
            s.push_back(char(0x80 | (c & 0x3f)));
        } else {
            s.push_back(char(0xe0 | (c >> 12)));
            s.push_back(char(0x80 | ((c >> 6) & 0x3f)));
            s.push_back(char(0x80 | (c & 0x3f)));
        }
    }
    return s;
}

// A null directory gives an empty set, as does an iterator that fails at once. Returning a set
// keeps the comparisons independent of the order in which the directory yields its names.
std::set<std::string> List(rio_dir* d) {
    std::set<std::string> names;
    std::unique_ptr<i_dir::iterator> it(d ? d->Iterate() : nullptr);
    for (; it && it->Succeeded(); it->Next()) {
        const std::string n = Utf8(it->GetName());
        if (n != "." && n != "..") names.insert(n);
    }
    return names;
}

struct ScanCase {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> removable;
    const char* letters;
};

TEST(CdScan, LettersOfCdDrives) {
    // In the second case the stick takes A: and the first CD still gets C:, although B: is free:
    // CD letters start at C:. In the third, sr2 gets no letter because sr1 is missing. A name that
    // starts with a dot gets none either.
    const ScanCase cases[] = {
        {"floppy, stick, cd", {"/dev/fd0", "/dev/sr0"}, {"/dev/sda"}, "A129 B130 C133"},
        {"cd from C: on", {"/dev/sr0", "/dev/sr1"}, {"/dev/sda"}, "A130 C133 D133"},
        {"sr1 missing", {"/dev/sr0", "/dev/sr2"}, {}, "C133"},
        {"devfs and scsi forms",
         {"/dev/cdroms/cdrom0", "/dev/cdroms/.hidden", "/dev/sr0"},
         {},
         "C133 D133"},
        {"devfs folder", {"/devfs/cdroms/cdrom0"}, {}, "C133"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Root and manager are new for each case, so no node or letter carries over to the next
        // one. Empty files are enough as nodes, since the scan opens no disc.
        TestSupport::PlatformRoot root("cdscan");
        for (const std::string& n : c.nodes) root.write(n, "");
        ScanManager m;
        m.removable = c.removable;
        m.begin();
        EXPECT_EQ(Letters(m), c.letters);
        m.unmount_all();
    }
}

TEST(CdScan, NoCdLetterOnceTheLettersAreUsedUp) {
    TestSupport::PlatformRoot root("cdscan");
    root.write("/dev/sr0", "");
    ScanManager m;
    // The names run from /dev/sda to /dev/sdz, one for each letter, which leaves nothing for sr0.
    for (int i = 0; i < 26; ++i) m.removable.push_back("/dev/sd" + std::string(1, char('a' + i)));
    m.begin();
    EXPECT_EQ(m.FreeLetterMask(), 0u);
    for (uint32_t i = 0; i < MountManager::kDrives; ++i)
        EXPECT_EQ(m.Slot(i)->DriveKind(), uint32_t(kDriveRemovable));
    m.unmount_all();
}

TEST(CdScan, RecordersFromTheLinkLayout) {
    TestSupport::PlatformRoot root("recorders");
    // A recorder needs a node called "generic" in the same directory as the cd node its link
    // points to. That path, after "-dev=", becomes the recorder's argument.
    const std::string host = "/dev/scsi/host0/bus0/target0/lun0";
    root.write(host + "/cd", "");
    root.write(host + "/generic", "");
    root.write("/dev/scsi/host1/cd", "");  // no generic node beside it
    root.write("/dev/x/cd", "");
    std::filesystem::create_symlink("scsi/host0/bus0/target0/lun0/cd", root.at("/dev/sr0"));
    std::filesystem::create_symlink("scsi/host1/cd", root.at("/dev/sr1"));
    // Absolute, and leading out of the root: both skipped.
    std::filesystem::create_symlink(root.at(host + "/cd"), root.at("/dev/sr2"));
    root.write("/dev/deep/a/cd", "");
    std::filesystem::create_symlink("../../../x/cd", root.at("/dev/deep/a/sr"));
    // Writing this file creates the cdroms directory that the next link is placed in. Its leading
    // dot keeps it from getting a letter.
    root.write("/dev/cdroms/.keep", "");
    // The target is relative to /dev/cdroms, so it names the same cd node as /dev/sr0 does. Two
    // drives therefore end up with the same recorder argument.
    std::filesystem::create_symlink("../scsi/host0/bus0/target0/lun0/cd",
                                    root.at("/dev/cdroms/cdrom0"));
    ScanManager m;
    m.begin();
    ASSERT_EQ(Letters(m), "C133 D133 E133 F133");
    std::vector<LinuxMountManager::CDRecorder> list;
    m.ListCDRecorders(&list);
    // Four drives have letters but only two are recorders: those reached through sr0 and cdrom0,
    // on C: and D:. The links sr1 and sr2 hold E: and F: without being listed.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].argument, "-dev=/dev/scsi/host0/bus0/target0/lun0/generic");
    EXPECT_EQ(std::u16string(list[0].root), u"C:\\");
    EXPECT_EQ(list[1].argument, "-dev=/dev/scsi/host0/bus0/target0/lun0/generic");
    EXPECT_EQ(std::u16string(list[1].root), u"D:\\");
    EXPECT_EQ(list[0].kind, uint32_t(kDriveCdRom));

    // The disc writer's records: appended after what the list holds.
    LinuxOpticalDrives drives(m);
    // The record already in the vector shows that the call appends: one kept and two added make
    // three, and the first must keep its kind.
    std::vector<backupmedia::DeviceRecord> records(1);
    records[0].kind = backupmedia::kDeviceCdRecorder;
    drives.AppendOpticalDrives(records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, backupmedia::kDeviceCdRecorder);
    for (size_t i = 1; i < 3; ++i) {
        const backupmedia::DeviceRecord& r = records[i];
        EXPECT_EQ(r.kind, backupmedia::kDeviceOpticalDrive);
        // strnlen bounds the read to the size of the field, so the check doesn't rely on a
        // terminator within it.
        EXPECT_EQ(std::string(r.identifier, strnlen(r.identifier, sizeof r.identifier)),
                  "-dev=/dev/scsi/host0/bus0/target0/lun0/generic");
        EXPECT_EQ(std::u16string(r.nodeName), i == 1 ? u"C:\\" : u"D:\\");
        EXPECT_EQ(r.nodeNameFlag, 1u);
        EXPECT_EQ(r.vendor[0], 0);
    }
    // Drive directories only for the roots of CD letters.
    struct Case {
        const char16_t* node;
        bool opened;
    };
    // The node must be exactly letter, colon and backslash, in either case. F: opens although it
    // is no recorder, since a CD letter is enough here; G: has no drive, and the other three are
    // not drive roots.
    for (const Case& c : {Case{u"C:\\", true}, Case{u"f:\\", true}, Case{u"G:\\", false},
                          Case{u"C:", false}, Case{u"C:\\x", false}, Case{u"", false}}) {
        std::unique_ptr<file_object> d(drives.OpenDriveDirectory(c.node));
        EXPECT_EQ(bool(d), c.opened)
            << std::string(c.node, c.node + std::char_traits<char16_t>::length(c.node));
    }
    m.unmount_all();
}

TEST(CdScan, LongRecorderArgumentSkipsTheDrive) {
    TestSupport::PlatformRoot root("recorders");
    // With this directory the argument would be 78 characters: 5 for "-dev=", 5 for "/dev/", 60
    // for the name and 8 for "/generic". The 46 characters of the previous test are accepted. Link
    // and generic node are in order here, so length alone keeps the drive off the list, and no
    // shortened argument is reported.
    const std::string host = "/dev/" + std::string(60, 'x');
    root.write(host + "/cd", "");
    root.write(host + "/generic", "");
    std::filesystem::create_symlink(std::string(60, 'x') + "/cd", root.at("/dev/sr0"));
    ScanManager m;
    m.begin();
    std::vector<LinuxMountManager::CDRecorder> list;
    m.ListCDRecorders(&list);
    EXPECT_TRUE(list.empty());
    m.unmount_all();
}

// A file that can't be opened reads as an empty string, so a missing reference file shows up as a
// content mismatch.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CdMountIntegration, IsoMountedReadOnlyListedAndRemountedAfterAChange) {
    if (!TestSupport::RequireTools({"xorriso", "osirrox", "fuseiso"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("fuse mounts need root");
    if (access("/dev/fuse", R_OK | W_OK) != 0) return TestSupport::Skip("no /dev/fuse");
    TestSupport::TempDir tmp;
    TestSupport::PlatformRoot root("cd");
    std::filesystem::create_directories(root.at("/mnt"));
    // Declared before the manager, so it is destroyed after it and still answers any request the
    // manager makes while it is torn down.
    DeviceControlStandIn control;
    const std::string tree = tmp.File("tree");
    std::filesystem::create_directories(tree + "/sub");
    std::ofstream(tree + "/Grüße.txt") << "umlauts in the name\n";
    std::ofstream(tree + "/sub/data.bin") << std::string(5000, 'z');
    // Maps the directory to the root of a new image with both Joliet and Rock Ridge names, and
    // returns the exit status of xorriso.
    const auto mk = [&](const std::string& from, const std::string& iso) {
        return TestSupport::RunTool({"xorriso", "-outdev", iso, "-joliet", "on", "-rockridge", "on",
                                     "-map", from, "/", "-commit"})
            .status;
    };
    root.write("/dev/sr0", "");
    ASSERT_EQ(mk(tree, tmp.File("a.iso")), 0);
    std::filesystem::copy_file(tmp.File("a.iso"), root.at("/dev/sr0"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string out = tmp.File("out");
    // This second tool unpacks the same image without any mount, which gives the file contents
    // that the read through the drive is compared with.
    ASSERT_EQ(
        TestSupport::RunTool({"osirrox", "-indev", tmp.File("a.iso"), "-extract", "/", out}).status,
        0);

    ScanManager m;
    m.begin();
    ASSERT_EQ(Letters(m), "C133");
    // Slot 2 is C:, counting from A: as 0. The reference is kept until the end of the test,
    // because cd below is only a plain pointer to the handler it holds.
    MountManager::DriveRef drive = m.AcquireSlot(2);
    auto* cd = dynamic_cast<LinuxMountManager::CDROMHandler*>(drive.get());
    ASSERT_NE(cd, nullptr);
    {
        std::unique_ptr<rio_dir> dir(cd->OpenPath(u"/"));
        ASSERT_NE(dir, nullptr);
        // The first open does the mounting, and nothing was mounted during the scan: udf is tried
        // first and refused, then iso9660 succeeds.
        EXPECT_EQ(control.mount_types, (std::vector<std::string>{"udf", "iso9660"}));
        EXPECT_EQ(cd->MountedType(), "iso9660");
        const unsigned long want = MS_RDONLY | MS_NOSUID | MS_NODEV;
        EXPECT_EQ(control.last_flags & want, want);
        EXPECT_EQ(control.last_data, "utf8");
        EXPECT_EQ(control.OptionClears("/dev/sr0"), 1u);
        EXPECT_EQ(List(dir.get()), (std::set<std::string>{"Grüße.txt", "sub"}));
        std::unique_ptr<rio_dir> sub(cd->OpenPath(u"/sub"));
        ASSERT_NE(sub, nullptr);
        std::unique_ptr<ri_file> f(sub->OpenFile(u"data.bin", false));
        ASSERT_NE(f, nullptr);
        // The buffer is larger than the 5000 bytes of the file, so surplus bytes would be noticed
        // too.
        std::string got(6000, '\0');
        uint32_t n = 0;
        f->Read(got.data(), uint32_t(got.size()), n);
        got.resize(n);
        EXPECT_EQ(got, Slurp(out + "/sub/data.bin"));
    }

    // A new disc: unmounted and mounted again, the new content seen.
    std::filesystem::remove(tree + "/sub/data.bin");
    std::ofstream(tree + "/second.txt") << "second disc\n";
    ASSERT_EQ(mk(tree, tmp.File("b.iso")), 0);
    const std::string before = cd->MountDirectory();
    std::filesystem::copy_file(tmp.File("b.iso"), root.at("/dev/sr0"),
                               std::filesystem::copy_options::overwrite_existing);
    // Overwriting the image doesn't raise the flag by itself. The next OpenPath asks for a change,
    // takes the flag and mounts again, which adds another udf and iso9660 pair and makes four
    // types.
    control.ChangeMedium("/dev/sr0");
    {
        std::unique_ptr<rio_dir> dir(cd->OpenPath(u"/"));
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(control.mount_types.size(), 4u);
        EXPECT_EQ(List(dir.get()), (std::set<std::string>{"Grüße.txt", "second.txt", "sub"}));
    }
    EXPECT_EQ(cd->MountDirectory(), before);
    // The disc writer releases the drive through its directory.
    {
        LinuxOpticalDrives drives(m);
        std::unique_ptr<file_object> d(drives.OpenDriveDirectory(u"C:\\"));
        ASSERT_NE(d, nullptr);
        ReleaseMediumMessage release;
        d->Control(&release);
        EXPECT_TRUE(d->Succeeded());
        EXPECT_EQ(cd->MountState(), 0u);
        std::ifstream mounts("/proc/self/mounts");
        // Fields in this table are separated by spaces, so the spaces around the path make it
        // match a whole mount point and not the start of a longer one.
        for (std::string line; std::getline(mounts, line);)
            EXPECT_EQ(line.find(" " + before + " "), std::string::npos) << line;
    }
    // The drive is already released at this point; a further dismount must leave the state at 0.
    cd->Dismount();
    EXPECT_EQ(cd->MountState(), 0u);
    { MountManager::DriveRef gone(std::move(drive)); }
    m.unmount_all();
    EXPECT_FALSE(std::filesystem::exists(before));
}

}  // namespace

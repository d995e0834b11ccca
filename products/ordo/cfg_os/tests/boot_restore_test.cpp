// The boot configuration pointed at the partitions' new places after a
// restore: a FAT32 volume (mkfs.fat) holds a boot.ini (mcopy) and a BCD
// store made by hivexregedit beside bootmgr; the computer is a small
// workspace in which the Windows partition was restored to another start
// under another number, on a disk of another signature. mtype of boot.ini
// and hivexregedit --export of the device elements show the new places;
// entries naming other partitions stay byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "products/ordo/cfg_os/boot_restore.h"
#include "testkit/hive_builder.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;

namespace {

// Reports a failing tool without ending the test, so later checks may fail as a consequence; the
// first message names the tool and shows its output.
std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// Partitions and disks named by numbers.
class num_pid : public partition_identifier {
public:
    explicit num_pid(int n) : n_(n) {}
    std::unique_ptr<partition_identifier> clone() const override {
        return std::make_unique<num_pid>(n_);
    }
    bool equals(const partition_identifier& o) const override {
        // Compares by value, since each call of identifier() makes a new object and the two
        // workspaces never share one. An identifier of another class gives a null cast and
        // compares unequal.
        auto* x = dynamic_cast<const num_pid*>(&o);
        return x && x->n_ == n_;
    }

private:
    int n_;
};
class num_did : public disk_identifier {
public:
    explicit num_did(int n) : n_(n) {}
    std::unique_ptr<disk_identifier> clone() const override {
        return std::make_unique<num_did>(n_);
    }
    bool equals(const disk_identifier& o) const override {
        // The same rule as for partitions: equal numbers in different objects mean the same disk,
        // which is how a disk is recognized in both workspaces.
        auto* x = dynamic_cast<const num_did*>(&o);
        return x && x->n_ == n_;
    }

private:
    int n_;
};

// One partition as the mock model reports it. id is its identity within a workspace, and
// restored_from names the id that its source had in the workspace before the restore. A source can
// therefore not have the id 0.
struct PartSpec {
    int id;
    int restored_from;  // 0: not restored
    uint64_t start;
    uint32_t number;
    uint32_t fs;
    // Borrowed: the model never frees it. The test that opened the volume deletes it.
    rio_dir* root;  // the volume's root, or null
};
// The position of a disk in the model decides its BIOS number, while id is its identity; the two
// are independent.
struct DiskSpec {
    int id;
    uint32_t signature;
    std::vector<PartSpec> parts;
};
using Model = std::shared_ptr<std::vector<DiskSpec>>;

class computer_view;

// A view is a shared pointer to the model plus two indices. Clones are cheap and stay usable after
// the iterator or workspace they came from is gone, and a change to the model shows in every view
// of it.
class part_view : public partition_info {
public:
    part_view(Model m, size_t d, size_t p) : m_(std::move(m)), d_(d), p_(p) {}
    // Neither index is checked, so a view may be made only for a disk and partition that exist in
    // the model.
    const PartSpec& s() const { return (*m_)[d_].parts[p_]; }
    uint64_t start() const override { return s().start; }
    // The same size for every partition, whatever the image really holds; the tests tell
    // partitions apart by start, number and identity.
    uint64_t sector_count() const override { return 8192; }
    // The numbering scheme is ignored: a partition has the same number under each of them.
    uint32_t number(uint32_t) const override { return s().number; }
    std::unique_ptr<disk_info> disk() const override;
    std::unique_ptr<partition_info> clone() const override {
        return std::make_unique<part_view>(m_, d_, p_);
    }
    // Sector access through a partition fails every time, so the files of a volume can be reached
    // only through volume_root().
    Common::Error io(int, uint64_t, void*, uint64_t, uint32_t) override {
        return Common::Error(COMMON_HERE, 0x31);
    }
    uint32_t file_system() const override { return s().fs; }
    i_dir* volume_root() const override {
        // Opens "." through the root so that callers do not get the root object itself, which the
        // test deletes later. A partition without a root gives null, as a volume that cannot be
        // opened.
        return s().root ? s().root->OpenDirectory(u".") : nullptr;
    }
    std::unique_ptr<partition_identifier> identifier() const override {
        return std::make_unique<num_pid>(s().id);
    }
    std::unique_ptr<partition_identifier> restored_from() const override {
        // Null tells the repair that this partition did not come out of a restore.
        if (!s().restored_from) return nullptr;
        return std::make_unique<num_pid>(s().restored_from);
    }

private:
    Model m_;
    size_t d_, p_;
};

// Walks the partitions of one disk in the order of the model. current() does not check the
// position, so it may be called only while valid() is true.
class part_iter : public partition_iterator {
public:
    part_iter(Model m, size_t d) : m_(std::move(m)), d_(d) {}
    bool valid() const override { return i_ < (*m_)[d_].parts.size(); }
    void next() override { ++i_; }
    std::unique_ptr<partition_info> current() const override {
        return std::make_unique<part_view>(m_, d_, i_);
    }

private:
    Model m_;
    size_t d_, i_ = 0;
};

class disk_view : public disk_info {
public:
    disk_view(Model m, size_t d) : m_(std::move(m)), d_(d) {}
    // Disks are numbered by position: the first is 0x80, the second 0x81.
    uint32_t bios_number() const override { return uint32_t(0x80 + d_); }
    uint32_t signature() const override { return (*m_)[d_].signature; }
    std::unique_ptr<computer_info> computer() const override;
    std::unique_ptr<partition_iterator> partitions() const override {
        return std::make_unique<part_iter>(m_, d_);
    }
    std::unique_ptr<disk_info> clone() const override {
        return std::make_unique<disk_view>(m_, d_);
    }
    // Succeeds whatever the operation code, and fills the caller's buffer with zeros. count is in
    // sectors, so the buffer must hold count * 512 bytes.
    Common::Error io(int, uint64_t, void* buffer, uint64_t count, uint32_t) override {
        // A disk without a boot loader.
        std::fill_n(static_cast<uint8_t*>(buffer), count * 512, 0);
        return {};
    }
    // Has to agree with the 512 used in io() above, or callers would pass buffers of another size
    // than the one filled.
    uint32_t sector_size() const override { return 512; }
    // Uses the id of the model and not the index, so a disk keeps its identity if it moves to
    // another position.
    std::unique_ptr<disk_identifier> identifier() const override {
        return std::make_unique<num_did>((*m_)[d_].id);
    }

private:
    Model m_;
    size_t d_;
};

class disk_iter : public disk_iterator {
public:
    explicit disk_iter(Model m) : m_(std::move(m)) {}
    bool valid() const override { return i_ < m_->size(); }
    void next() override { ++i_; }
    std::unique_ptr<disk_info> current() const override {
        return std::make_unique<disk_view>(m_, i_);
    }

private:
    Model m_;
    size_t i_ = 0;
};

// Closes the circle of views: computer to disks, disk to partitions, and back up through disk()
// and computer(). All of them share the one model.
class computer_view : public computer_info {
public:
    explicit computer_view(Model m) : m_(std::move(m)) {}
    std::unique_ptr<disk_iterator> disks() const override {
        return std::make_unique<disk_iter>(m_);
    }
    std::unique_ptr<computer_info> clone() const override {
        return std::make_unique<computer_view>(m_);
    }
    bool is_local() const override { return true; }

private:
    Model m_;
};

// This body and the next stand here because make_unique needs the complete type: a partition makes
// a disk view and a disk makes a computer view, both defined further down than their users.
std::unique_ptr<disk_info> part_view::disk() const {
    return std::make_unique<disk_view>(m_, d_);
}
std::unique_ptr<computer_info> disk_view::computer() const {
    return std::make_unique<computer_view>(m_);
}

// A list of exactly one computer: valid until the first next().
class computer_iter : public computer_iterator {
public:
    explicit computer_iter(Model m) : m_(std::move(m)) {}
    bool valid() const override { return !done_; }
    void next() override { done_ = true; }
    std::unique_ptr<computer_info> current() const override {
        return std::make_unique<computer_view>(m_);
    }

private:
    Model m_;
    bool done_ = false;
};

class workspace : public computers_workspace {
public:
    explicit workspace(Model m) : m_(std::move(m)) {}
    std::unique_ptr<computers_workspace> clone() const override {
        return std::make_unique<workspace>(m_);
    }
    std::unique_ptr<computer_iterator> computers() const override {
        return std::make_unique<computer_iter>(m_);
    }
    void lock() override { ++locks; }
    void unlock() override { --locks; }
    // Taken minus released locks, zero when balanced. A clone of the workspace starts again at
    // zero and counts on its own.
    int locks = 0;

private:
    Model m_;
};

void Put(std::vector<uint8_t>& d, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}
std::string Bin(const std::vector<uint8_t>& d) {
    std::string out = "hex(3):";
    char b[4];
    for (size_t i = 0; i < d.size(); ++i) {
        std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", d[i]);
        out += b;
    }
    return out;
}
// Takes the place in sectors and stores it in bytes: sector 10240 becomes 5242880 at 0x20. Kind
// and partition style are the same for every record here, so records differ only in place,
// signature and length.
std::vector<uint8_t> Record(size_t size, uint64_t sector, uint32_t signature) {
    std::vector<uint8_t> d(size, 0);
    Put(d, 0x10, 6, 4);
    Put(d, 0x18, 0x48, 4);
    Put(d, 0x20, sector * 512, 8);
    Put(d, 0x34, 1, 4);
    Put(d, 0x38, signature, 4);
    // Marks the tail, starting with 0xE8 at byte 88, so that its loss or change shows in the
    // exported element.
    for (size_t i = 88; i < size; ++i) d[i] = uint8_t(0xE0 + i % 16);
    return d;
}

const char kSeven[] = "{22222222-0000-0000-0000-000000000002}";
const char kOther[] = "{33333333-0000-0000-0000-000000000003}";

// Without one of these tools the volume or the store cannot be made or checked, so the test is
// skipped before its body runs.
class BootRestoreOnFat : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mtype", "mmd", "hivexregedit"}))
            GTEST_SKIP();
    }
};

TEST_F(BootRestoreOnFat, EntriesFollowTheRestoredPartition) {
    TestSupport::TempDir tmp;
    const std::string img = tmp.File("boot.img");
    // The whole image is one volume without a partition table. The start of 2048 given in the
    // model below is only what boot entries are matched against.
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 64ull << 20));
    Tool({"mkfs.fat", "-F", "32", img});
    const std::string ini =
        "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
        "[operating systems]\r\n"
        "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Windows XP\" /fastdetect\r\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\OTHER=\"Other\"\r\n";
    Tool({"mcopy", "-i", img, tmp.Write("boot.ini", ini), "::/boot.ini"});
    // An NT 5 loader: boot.ini numbers partitions under scheme 2.
    Tool({"mcopy", "-i", img, tmp.Write("ntldr", "MZ....OS Loader V5.1...."), "::/ntldr"});
    // Not empty, because the store reader refuses a volume whose bootmgr has no content.
    Tool({"mcopy", "-i", img, tmp.Write("bootmgr", std::string(2048, 'M')), "::/bootmgr"});
    // Old place: disk 0x11223344, the Windows partition at 10240.
    const std::vector<uint8_t> seven = Record(88, 10240, 0x11223344);
    // 104 bytes, 16 more than the fields need, to show that the repair changes the element in
    // place and does not cut it to 88.
    const std::vector<uint8_t> seven_loader = Record(104, 10240, 0x11223344);
    // Names the boot volume at 2048, which does not move; its element has to come out unchanged.
    const std::vector<uint8_t> other = Record(88, 2048, 0x11223344);
    const std::string hive = tmp.Write("BCD", TestSupport::MinimalHive());
    std::string reg = "Windows Registry Editor Version 5.00\n\n[\\Objects]\n\n";
    for (const char* o : {kSeven, kOther})
        reg += std::string("[\\Objects\\") + o + "]\n\n[\\Objects\\" + o + "\\Elements]\n\n";
    // Appends to reg by reference, so all calls have to come before the merge that writes reg out.
    auto element = [&](const char* o, const char* type, const std::string& v) {
        reg += std::string("[\\Objects\\") + o + "\\Elements\\" + type + "]\n\"Element\"=" + v +
               "\n\n";
    };
    element(kSeven, "21000001", Bin(seven));
    element(kSeven, "11000001", Bin(seven_loader));
    element(kOther, "21000001", Bin(other));
    Tool({"hivexregedit", "--merge", hive, tmp.Write("bcd.reg", reg)});
    // mcopy does not create folders, so Boot has to exist before the store is copied into it.
    Tool({"mmd", "-i", img, "::/Boot"});
    Tool({"mcopy", "-i", img, hive, "::/Boot/BCD"});

    Fdisk::ImageFileDisk disk(img, 512);
    FATDriver* driver = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_NE(driver, nullptr);
    // Holds a reference for as long as root is in use; ReleaseDriver() below gives it back.
    AddRefDriver(driver);
    rio_dir* root = driver->RootDirectory();
    ASSERT_NE(root, nullptr);
    {
        // Before: the boot volume first, Windows second at 10240.
        auto before = std::make_shared<std::vector<DiskSpec>>(std::vector<DiskSpec>{
            {1, 0x11223344, {{1, 0, 2048, 1, 10, nullptr}, {2, 0, 10240, 2, 7, nullptr}}}});
        // After: Windows restored to 20480 as the third partition, onto a
        // disk of signature 0x55667788; the boot volume untouched.
        auto after = std::make_shared<std::vector<DiskSpec>>(std::vector<DiskSpec>{
            {1, 0x11223344, {{1, 0, 2048, 1, 10, root}}},
            {2, 0x55667788, {{8, 0, 2048, 1, 7, nullptr}, {9, 2, 20480, 3, 7, nullptr}}}});
        // One object has to see both workspaces, because the places it saw before the restore are
        // what the old entries are matched against. The first model has no volume roots, so that
        // step has only the layout to go by. The repair itself writes through the root in the
        // second model.
        auto br = create_boot_restore();
        workspace ws_before(before), ws_after(after);
        br->before_restore(ws_before);
        // Partition 9 was restored from 2, so entries for sector 10240 under the old signature
        // should follow it. Partition 8 is a decoy: it starts at 2048 like the boot volume but on
        // the other disk, so matching by start alone would mix them up.
        br->after_restore(ws_after);
        // Every lock taken on this workspace must have been released again.
        EXPECT_EQ(ws_after.locks, 0);
    }
    // The block above has ended, so no view or model still refers to root. It goes before the
    // driver reference, since it belongs to that driver's volume, and both go before mtools reads
    // the image.
    delete root;
    ReleaseDriver(driver);

    // boot.ini names the partition by BIOS disk and number: the number is
    // the new one, the other entry stays.
    std::string want = ini;
    // Changes both the default line and the Windows entry; 12 is the length of the text searched
    // for. The loop ends because the replacement does not contain that text.
    for (size_t at; (at = want.find("partition(2)")) != std::string::npos;)
        want.replace(at, 12, "partition(3)");
    // The writer spells the rewritten path in its own letter case.
    auto lower = [](std::string t) {
        // tolower() is defined only for values of unsigned char and EOF, so the cast is needed for
        // bytes above 0x7F where char is signed.
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    // Apart from letter case the whole file is compared, so line ends, the timeout and the options
    // after the Windows entry have to survive the rewrite too.
    EXPECT_EQ(lower(Tool({"mtype", "-i", img, "::/boot.ini"})), lower(want));

    // hivexregedit works on a file of the host, so the store is first copied out of the volume.
    Tool({"mcopy", "-o", "-i", img, "::/Boot/BCD", tmp.File("BCD.after")});
    auto exported = [&](const char* o, const char* type) {
        std::string out = Tool({"hivexregedit", "--export", tmp.File("BCD.after"),
                                std::string("\\Objects\\") + o + "\\Elements\\" + type});
        size_t at = out.find("\"Element\"=");
        // Skips the 10 characters of the quoted name and the equals sign. A missing element gives
        // an empty text, which cannot equal any expected record.
        return at == std::string::npos ? "" : out.substr(at + 10, out.find('\n', at) - at - 10);
    };
    std::vector<uint8_t> seven_new = seven, loader_new = seven_loader;
    // The loop goes over pointers so that the two vectors themselves are changed and not copies.
    // The new start of 20480 is stored as 20480 * 512 = 10485760 bytes.
    for (auto* r : {&seven_new, &loader_new}) {
        Put(*r, 0x20, 20480ull * 512, 8);
        Put(*r, 0x38, 0x55667788, 4);
    }
    EXPECT_EQ(exported(kSeven, "21000001"), Bin(seven_new));
    EXPECT_EQ(exported(kSeven, "11000001"), Bin(loader_new)) << "the longer element keeps its tail";
    // Same disk signature as the moved entry but another offset: the signature alone must not be
    // enough to rewrite an entry.
    EXPECT_EQ(exported(kOther, "21000001"), Bin(other));
}

}  // namespace

namespace {

// The same repair over volumes inside sfdisk images, the boot volume FAT32
// (mkfs.fat, mcopy) or NTFS (mkntfs, its folders and files through an
// ntfs-3g mount). The Windows partition of the source disk is restored to
// another start under another number on its own disk, or onto a second
// disk; the workspace before and after is what sfdisk -d and sfdisk
// --disk-id show of the images. Afterwards boot.ini (mtype, ntfscat) and
// the device elements (hivexregedit --export of the store taken out by
// mcopy or ntfscat) name the new number, byte offset and signature; the
// other entries and the longer element's tail stay; the disk the Windows
// partition went to and everything outside the boot volume are not written
// (cmp of the sectors).
enum class BootFs { kFat32, kNtfs };
// Where the Windows partition goes: further on in the source disk, where the signature stays, or
// to the second disk, where the signature changes as well.
enum class Moved { kAnotherStart, kAnotherDisk };

class BootRestoreOnDisks : public ::testing::Test {
protected:
    void SetUp() override {
        // ntfs-3g and umount are not asked for here: the test body looks for them itself, so the
        // FAT32 rounds still run on a host that cannot mount.
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mtype", "mmd",
                                        "hivexregedit", "mkntfs", "ntfscat"}))
            GTEST_SKIP();
    }
    // Shared by all rounds of the test, which is why images, stores and folders carry the round's
    // name.
    TestSupport::TempDir tmp;
};

std::vector<uint8_t> ImageBytes(const std::string& img) {
    return TestSupport::ReadFile(img);
}

TEST_F(BootRestoreOnDisks, EntriesFollowTheWindowsPartition) {
    // Mounting needs root, a usable /dev/fuse and both mount tools; if one is absent, only the
    // NTFS rounds are given up.
    const bool can_mount = TestSupport::IsRoot() && access("/dev/fuse", R_OK | W_OK) == 0 &&
                           TestSupport::HaveTool("ntfs-3g") && TestSupport::HaveTool("umount");
    // FAT32 comes first on purpose of the skip below: the return leaves the whole test, and by
    // then both FAT32 rounds have run.
    for (BootFs fs : {BootFs::kFat32, BootFs::kNtfs}) {
        for (Moved moved : {Moved::kAnotherStart, Moved::kAnotherDisk}) {
            const bool ntfs = fs == BootFs::kNtfs;
            const std::string name = std::string(ntfs ? "ntfs" : "fat32") +
                                     (moved == Moved::kAnotherStart ? "-start" : "-disk");
            SCOPED_TRACE(name);
            if (ntfs && !can_mount) {
                TestSupport::Skip(
                    "the NTFS boot volume's Boot folder needs an ntfs-3g mount: root and "
                    "/dev/fuse");
                return;
            }
            const std::string src = tmp.File(name + "-a.img");
            const std::string dst = tmp.File(name + "-b.img");
            ASSERT_TRUE(TestSupport::MakeImageFile(src, 64ull << 20));
            ASSERT_TRUE(TestSupport::MakeImageFile(dst, 64ull << 20));
            const std::string type = ntfs ? "7" : "c";
            // The two partitions touch: 2048 + 81920 = 83968, where the Windows partition starts.
            // The boot volume takes 81920 * 512 bytes, which is 40 MiB.
            ASSERT_TRUE(TestSupport::Sfdisk(
                src, "label: dos\nlabel-id: 0x11223344\n2048,81920," + type + "\n83968,16384,7\n"));
            // Only a label and a signature: the second disk has no partitions until the restore is
            // played.
            ASSERT_TRUE(TestSupport::Sfdisk(dst, "label: dos\nlabel-id: 0x55667788\n"));
            const uint64_t boot_start = 2048, boot_size = 81920;

            // The boot volume's files.
            const std::string ini =
                "[boot loader]\r\ntimeout=30\r\n"
                "default=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
                "[operating systems]\r\n"
                "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Windows XP\" /fastdetect\r\n"
                "multi(0)disk(0)rdisk(0)partition(1)\\OTHER=\"Other\"\r\n";
            // The old places are read back from the table instead of repeated from the script, so
            // the records name what the disk really holds.
            const std::vector<TestSupport::DumpEntry> was = TestSupport::SfdiskEntries(src);
            ASSERT_EQ(was.size(), 2u);
            const std::vector<uint8_t> seven = Record(88, was[1].start, 0x11223344);
            const std::vector<uint8_t> seven_loader = Record(104, was[1].start, 0x11223344);
            const std::vector<uint8_t> other = Record(88, was[0].start, 0x11223344);
            const std::string hive = tmp.Write(name + ".BCD", TestSupport::MinimalHive());
            std::string reg = "Windows Registry Editor Version 5.00\n\n[\\Objects]\n\n";
            for (const char* o : {kSeven, kOther})
                reg +=
                    std::string("[\\Objects\\") + o + "]\n\n[\\Objects\\" + o + "\\Elements]\n\n";
            auto element = [&](const char* o, const char* t, const std::string& v) {
                reg += std::string("[\\Objects\\") + o + "\\Elements\\" + t +
                       "]\n\"Element\"=" + v + "\n\n";
            };
            element(kSeven, "21000001", Bin(seven));
            element(kSeven, "11000001", Bin(seven_loader));
            element(kOther, "21000001", Bin(other));
            Tool({"hivexregedit", "--merge", hive, tmp.Write(name + ".reg", reg)});
            const std::string vol = tmp.File(name + ".vol");
            ASSERT_TRUE(TestSupport::MakeImageFile(vol, boot_size * 512));
            const std::string f_ini = tmp.Write("boot.ini", ini);
            const std::string f_ntldr = tmp.Write("ntldr", "MZ....OS Loader V5.1....");
            const std::string f_bootmgr = tmp.Write("bootmgr", std::string(2048, 'M'));
            if (ntfs) {
                // The volume is made in a file of its own so that it can be mounted, but -p tells
                // mkntfs the sector it will start at on the disk.
                Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-p",
                      std::to_string(boot_start), vol});
                const std::string mnt = tmp.File(name + ".mnt");
                ::mkdir(mnt.c_str(), 0755);
                Tool({"ntfs-3g", vol, mnt});
                Tool({"mkdir", mnt + "/Boot"});
                Tool({"cp", f_ini, f_ntldr, f_bootmgr, mnt + "/"});
                Tool({"cp", hive, mnt + "/Boot/BCD"});
                Tool({"umount", mnt});
                // Read only after umount, when everything written through the mount is in the
                // file.
                const std::vector<uint8_t> v = ImageBytes(vol);
                TestSupport::WriteAt(src, boot_start * 512, v.data(), v.size());
            } else {
                // --offset counts sectors, but the size is in blocks of 1024 bytes, hence 81920 /
                // 2 = 40960. One sector per cluster is needed for FAT32, which takes at least
                // 65525 clusters: two sectors per cluster would leave fewer than 40960.
                Tool({"mkfs.fat", "-F", "32", "-s", "1", "--offset", std::to_string(boot_start),
                      src, std::to_string(boot_size / 2)});
                // mtools takes a byte offset after "@@": 2048 * 512 = 1048576.
                const std::string in_src = src + "@@" + std::to_string(boot_start * 512);
                Tool({"mcopy", "-i", in_src, f_ini, f_ntldr, f_bootmgr, "::/"});
                Tool({"mmd", "-i", in_src, "::/Boot"});
                Tool({"mcopy", "-i", in_src, hive, "::/Boot/BCD"});
            }
            // The codes the model uses for a file system: 7 for NTFS and 10 for FAT32.
            const uint32_t fs_code = ntfs ? 7 : 10;

            // The workspace before, from the source disk's table.
            auto before = std::make_shared<std::vector<DiskSpec>>(std::vector<DiskSpec>{
                {1,
                 TestSupport::SfdiskLabelId(src),
                 {{1, 0, was[0].start, 1, fs_code, nullptr}, {2, 0, was[1].start, 2, 7, nullptr}}},
                {2, TestSupport::SfdiskLabelId(dst), {}}});

            // The restore: the Windows partition becomes the third of the
            // source disk further on, or the third of the second disk (the
            // source disk keeps only its boot volume).
            std::string windows_disk;
            // Only the tables are rewritten; no contents are moved, as the repair looks at places
            // and not at the Windows volume. The boot partition's line is repeated unchanged, so
            // its volume stays where it is.
            if (moved == Moved::kAnotherStart) {
                // The inserted partition ends at 83968 + 8192 = 92160, the new start of the
                // Windows partition, and makes it number 3 instead of 2.
                ASSERT_TRUE(
                    TestSupport::Sfdisk(src, "label: dos\nlabel-id: 0x11223344\n2048,81920," +
                                                 type + "\n83968,8192,83\n92160,16384,7\n"));
                windows_disk = src;
            } else {
                ASSERT_TRUE(TestSupport::Sfdisk(
                    src, "label: dos\nlabel-id: 0x11223344\n2048,81920," + type + "\n"));
                // The two partitions in front end at 2048 + 4096 + 4096 = 10240, so the Windows
                // partition is again number 3 but now under the other signature.
                ASSERT_TRUE(TestSupport::Sfdisk(dst,
                                                "label: dos\nlabel-id: 0x55667788\n"
                                                "2048,4096,83\n6144,4096,83\n10240,16384,7\n"));
                windows_disk = dst;
            }
            // Read again because both tables may have changed; the model after the restore and the
            // expected values are taken from these lists.
            const std::vector<TestSupport::DumpEntry> now_a = TestSupport::SfdiskEntries(src);
            const std::vector<TestSupport::DumpEntry> now_b = TestSupport::SfdiskEntries(dst);
            auto after = std::make_shared<std::vector<DiskSpec>>();
            for (int d = 0; d < 2; ++d) {
                const std::string& img = d == 0 ? src : dst;
                const auto& entries = d == 0 ? now_a : now_b;
                // The disks keep the ids 1 and 2 they had before, so they are recognized as the
                // same disks with other contents.
                DiskSpec spec{d + 1, TestSupport::SfdiskLabelId(img), {}};
                for (size_t i = 0; i < entries.size(); ++i) {
                    const bool is_boot = d == 0 && i == 0;
                    // The scripts above put the Windows partition third on its disk in both cases,
                    // so index 2 finds it.
                    const bool is_windows = img == windows_disk && i == 2;
                    // New ids run from 10 on the source disk and from 20 on the second, so none
                    // equals an old id 1 or 2. The link to the old partitions is restored_from
                    // alone: 2 for Windows, 1 for the boot volume and 0 for the others. The root
                    // is filled in once the volume is open.
                    spec.parts.push_back({int(10 * (d + 1) + int(i)),
                                          is_windows ? 2
                                          : is_boot  ? 1
                                                     : 0,
                                          entries[i].start, uint32_t(i + 1),
                                          is_boot                ? fs_code
                                          : entries[i].type == 7 ? 7u
                                                                 : 0u,
                                          nullptr});
                }
                after->push_back(spec);
            }
            // Only the boot volume's sectors may change.
            const std::vector<uint8_t> src_before = ImageBytes(src);
            const std::vector<uint8_t> dst_before = ImageBytes(dst);

            // The driver gets the whole disk with the start and size of the volume, so a wrong
            // sector calculation could reach the table or a neighbour; the sector comparison at
            // the end would show it.
            Fdisk::ImageFileDisk disk(src, 512);
            FileSystemDriver* driver = nullptr;
            if (ntfs)
                driver = ntfs::NTFSVolumeDriver::TryCreate(&disk, boot_start, boot_size, nullptr);
            else
                driver = FATDriver::TryCreate(&disk, boot_start, boot_size, nullptr);
            ASSERT_NE(driver, nullptr);
            AddRefDriver(driver);
            // Goes into the first partition of the source disk in the model, the only one whose
            // files the repair can open.
            rio_dir* root = driver->RootDirectory();
            ASSERT_NE(root, nullptr);
            (*after)[0].parts[0].root = root;
            {
                // The block ends the repair object and both workspaces before the root they reach
                // is deleted.
                auto br = create_boot_restore();
                workspace ws_before(before), ws_after(after);
                br->before_restore(ws_before);
                br->after_restore(ws_after);
            }
            // The model outlives this line and still holds the pointer, so volume_root() must not
            // be called on it from here on.
            delete root;
            ReleaseDriver(driver);

            // What sfdisk says of the Windows partition's new place.
            const auto& entries = windows_disk == src ? now_a : now_b;
            // Has to stop the test on failure, as entries[2] is read next.
            ASSERT_EQ(entries.size(), 3u);
            // 92160 * 512 = 47185920 when the partition stayed on its disk, 10240 * 512 = 5242880
            // when it went to the second one.
            const uint64_t new_offset = entries[2].start * 512;
            // Base 16 accepts the 0x that sfdisk prints, and the conversion stops at the newline.
            const uint32_t new_signature =
                uint32_t(std::stoul(Tool({"sfdisk", "--disk-id", windows_disk}), nullptr, 16));

            // The number becomes 3 in both ways of moving, so one expected text serves every
            // round.
            std::string want = ini;
            for (size_t at; (at = want.find("partition(2)")) != std::string::npos;)
                want.replace(at, 12, "partition(3)");
            auto lower = [](std::string t) {
                for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
                return t;
            };
            std::string got_ini;
            const std::string bcd_after = tmp.File(name + ".BCD.after");
            {
                const std::vector<uint8_t> all = ImageBytes(src);
                // Cuts the boot volume out of the disk image, since ntfscat and the checkers below
                // are given a volume that starts at the file's first byte.
                const std::string v(all.begin() + long(boot_start * 512),
                                    all.begin() + long((boot_start + boot_size) * 512));
                const std::string vol_after = tmp.Write(name + ".vol.after", v);
                if (ntfs) {
                    got_ini = Tool({"ntfscat", vol_after, "boot.ini"});
                    // Written under the name bcd_after stands for, so that the export below finds
                    // the store in the same place for both file systems.
                    tmp.Write(name + ".BCD.after", Tool({"ntfscat", vol_after, "Boot/BCD"}));
                    // With -n the tool only checks and changes nothing; status 0 means the repair
                    // left the volume consistent.
                    EXPECT_EQ(TestSupport::RunTool({"ntfsfix", "-n", vol_after}).status, 0);
                } else {
                    const std::string in_src = src + "@@" + std::to_string(boot_start * 512);
                    got_ini = Tool({"mtype", "-i", in_src, "::/boot.ini"});
                    Tool({"mcopy", "-o", "-i", in_src, "::/Boot/BCD", bcd_after});
                    // The FAT32 counterpart, also without writing: damaged chains or directory
                    // entries would give another status.
                    EXPECT_EQ(TestSupport::RunTool({"fsck.fat", "-n", vol_after}).status, 0);
                }
            }
            EXPECT_EQ(lower(got_ini), lower(want));
            auto exported = [&](const char* o, const char* t) {
                std::string out = Tool({"hivexregedit", "--export", bcd_after,
                                        std::string("\\Objects\\") + o + "\\Elements\\" + t});
                size_t at = out.find("\"Element\"=");
                return at == std::string::npos ? ""
                                               : out.substr(at + 10, out.find('\n', at) - at - 10);
            };
            // Both start as the old records, so only the offset and the signature may differ. When
            // the partition stayed on its disk, the signature written here equals the old one.
            std::vector<uint8_t> seven_new = seven, loader_new = seven_loader;
            for (auto* r : {&seven_new, &loader_new}) {
                Put(*r, 0x20, new_offset, 8);
                Put(*r, 0x38, new_signature, 4);
            }
            EXPECT_EQ(exported(kSeven, "21000001"), Bin(seven_new));
            EXPECT_EQ(exported(kSeven, "11000001"), Bin(loader_new))
                << "the longer element keeps its tail";
            // Still the boot volume at sector 2048 under the old signature, which is right in
            // every round because that volume never moves.
            EXPECT_EQ(exported(kOther, "21000001"), Bin(other));

            // Nothing outside the boot volume was written.
            for (uint64_t s : TestSupport::DifferingSectors(src_before, ImageBytes(src)))
                EXPECT_TRUE(s >= boot_start && s < boot_start + boot_size) << "sector " << s;
            // The second disk has to be identical even when the Windows partition went there: the
            // repair changes the boot volume and not the partition it names.
            EXPECT_EQ(TestSupport::DifferingSectors(dst_before, ImageBytes(dst)),
                      std::vector<uint64_t>{});
            // The table can still be read and has as many partitions as before the repair.
            EXPECT_EQ(TestSupport::SfdiskEntries(src).size(), now_a.size());
        }
    }
}

}  // namespace

// Partition files and the MBR classifier over an image disk whose
// partitions were made by Debian's tools: FAT16 by mkfs.fat with files put
// in by mcopy, NTFS by mkntfs with files put in by ntfscp, ext3 by mkfs.ext3.
// Results are judged by mtype and fsck.fat.
#include <gtest/gtest.h>

#include <cstring>

#include "processor/diskadm/da_param_ids.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/os_enum/partition_files.h"
#include "products/ordo/os_enum/tests/layer_fixture.h"
#include "storage/volume_local_dir.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;
namespace P = DaParam;

namespace {

// Returns what the tool wrote to standard output. A non-zero exit status is a non-fatal failure
// here, so the test goes on; where failure is the expected result, the tests call RunTool and look
// at the status themselves.
std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// Starts and sizes count 512-byte sectors and must agree with the sfdisk text in Make. The
// partitions touch: 2048 + 32768 = 34816 and 34816 + 32768 = 67584. The last one ends at sector
// 83968, which is 41 MiB into the 48 MiB image.
constexpr uint64_t kFatStart = 2048, kFatSize = 32768;
constexpr uint64_t kNtfsStart = 34816, kNtfsSize = 32768;
constexpr uint64_t kExtStart = 67584, kExtSize = 16384;

class PartitionFilesOverImages : public BootTest::OsEnumLayer {
protected:
    void SetUp() override {
        BootTest::OsEnumLayer::SetUp();
        // A skip raised in SetUp keeps gtest from running the test body, so Make never starts when
        // one of these tools is absent.
        if (!RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mattrib", "mtype", "mdir", "fsck.fat",
                           "mkntfs", "ntfscat", "ntfsfix", "ntfscp", "mkfs.ext3"}))
            GTEST_SKIP();
    }
    // Builds the whole image with outside tools first and opens it last, so the layer under test
    // reads finished volumes. Each test calls this itself before it touches ids_.
    void Make() {
        img_ = MakeImage("pf.img", 48ull << 20);
        ASSERT_TRUE(Sfdisk(img_, "label: dos\n2048,32768,6\n34816,32768,7\n67584,16384,83\n"));
        // The mtools form for a volume inside a larger file: the number after @@ is in bytes, here
        // 2048 * 512 = 1048576.
        fat_ = img_ + "@@" + std::to_string(kFatStart * 512);
        // mkfs.fat takes its offset in sectors but its size in 1024-byte blocks, hence 32768 / 2 =
        // 16384.
        Tool({"mkfs.fat", "-F", "16", "--offset", std::to_string(kFatStart), img_,
              std::to_string(kFatSize / 2)});
        // Zero bytes long on purpose: FilesByPath checks that such a file counts as not existing.
        std::string empty = tmp_.Write("io.sys", "");
        std::string msdos = tmp_.Write("msdos.sys",
                                       "[Paths]\r\nWinDir=C:\\WINDOWS\r\n[Options]\r\n"
                                       "BootGUI=1\r\nLogo=1\r\n");
        std::string big = tmp_.Write("big.bin", std::string(1 << 20, 'b'));
        Tool({"mcopy", "-i", fat_, empty, msdos, big, "::/"});
        // These three bits, with the archive bit, are what LineEditsRewriteTheFileWhole looks for
        // after its edits and copies.
        Tool({"mattrib", "-i", fat_, "+r", "+h", "+s", "::/msdos.sys"});
        // NTFS made in a file of its own and put in its place.
        std::string ntfs = tmp_.File("ntfs.img");
        ASSERT_TRUE(MakeImageFile(ntfs, kNtfsSize * 512));
        // A plain file has no partition start or disk geometry to ask for, so -p, -H and -S supply
        // the values for the boot sector. The start is the sector where the volume will lie in the
        // image, not 0, where it lies in this file.
        Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-p",
              std::to_string(kNtfsStart), "-H", "255", "-S", "63", ntfs});
        Tool({"ntfscp", "-f", ntfs, tmp_.Write("boot.ini", "[boot loader]\r\ntimeout=3\r\n"),
              "boot.ini"});
        std::vector<uint8_t> bytes = ReadFile(ntfs);
        WriteAt(img_, kNtfsStart * 512, bytes.data(), bytes.size());
        // Unlike mkfs.fat, the offset here is in bytes. The size is in KiB: 16384 sectors / 2 =
        // 8192k.
        Tool({"mkfs.ext3", "-F", "-q", "-E", "offset=" + std::to_string(kExtStart * 512), img_,
              std::to_string(kExtSize / 2) + "k"});
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        // Tests rely on this order: 0 is the FAT16 partition, 1 NTFS, 2 ext3.
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 3u);
    }
    TempDir tmp_;
    // ntfs_ stays empty until FoldersRenamesAndTheBiosDiskWalk cuts the NTFS partition out of the
    // image for the ntfs tools.
    std::string img_, fat_, ntfs_;
    std::vector<uint32_t> ids_;
};

TEST_F(PartitionFilesOverImages, OnePartitionOpensItsVolumeOnce) {
    Make();
    const uint32_t ntfs = ids_[1];
    // Held by pointer so that each object can be ended at a chosen moment, while the volume's
    // driver is looked up in between.
    auto first = std::make_unique<partition_files>(ntfs);
    auto second = std::make_unique<partition_files>(ntfs);
    ASSERT_NE(first->root_folder(), nullptr);
    EXPECT_EQ(second->root_folder(), first->root_folder());
    EXPECT_NE(FindVolumeLocalDriver(ntfs), nullptr);
    first.reset();
    EXPECT_TRUE(second->exists(u"boot.ini"));
    // "[boot loader]" and its line end make 15 bytes, "timeout=3" and its line end 11.
    EXPECT_EQ(second->size(u"boot.ini"), 26u);
    EXPECT_NE(FindVolumeLocalDriver(ntfs), nullptr) << "kept for the second";
    second.reset();
    EXPECT_EQ(FindVolumeLocalDriver(ntfs), nullptr) << "released with the last";
}

TEST_F(PartitionFilesOverImages, FilesByPath) {
    Make();
    partition_files fat(ids_[0]), ext(ids_[2]);
    // A partition whose volume does not open has a null root folder, and the calls on it answer
    // false or 0 instead of failing. That holds even for lost+found, which mkfs.ext3 creates.
    EXPECT_EQ(ext.root_folder(), nullptr);
    EXPECT_FALSE(ext.exists(u"etc\\fstab"));
    EXPECT_EQ(ext.size(u"lost+found"), 0u);
    // An empty io.sys is no io.sys.
    EXPECT_FALSE(fat.exists(u"io.sys"));
    EXPECT_EQ(fat.size(u"IO.SYS"), 0u);
    EXPECT_TRUE(fat.exists(u"MSDOS.SYS"));
    // The second argument caps the read: 512 bytes come back from a file of 1 MiB.
    auto head = fat.read_file(u"big.bin", 512);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 512u);
    // An empty file gives no value at all, not an empty buffer.
    EXPECT_EQ(fat.read_file(u"io.sys", 512), std::nullopt);
    EXPECT_FALSE(fat.is_folder(u"big.bin"));
    // Tokens count from 0, and quotes join words and are dropped: 0 is a, 1 is b c, 2 is d. An
    // index past the end gives an empty string.
    EXPECT_EQ(partition_files::token("a \"b c\" d", 1), "b c");
    EXPECT_EQ(partition_files::token("a \"b c\" d", 2), "d");
    EXPECT_EQ(partition_files::token("a", 3), "");
}

TEST_F(PartitionFilesOverImages, FoldersRenamesAndTheBiosDiskWalk) {
    Make();
    {
        // The inner block ends fat and the objects in all before the image is read back from
        // outside, since a volume is released with its last user.
        partition_files fat(ids_[0]);
        ASSERT_TRUE(fat.make_folders(u"WINDOWS\\system32\\drivers"));
        EXPECT_TRUE(fat.is_folder(u"WINDOWS\\system32"));
        EXPECT_TRUE(fat.folder_has_entries(u"WINDOWS"));
        EXPECT_TRUE(fat.folder_is_empty(u"WINDOWS\\system32\\drivers"));
        EXPECT_TRUE(fat.make_folders(u"WINDOWS\\system32")) << "already there";
        ASSERT_TRUE(fat.rename(u"big.bin", u"BIG2.BIN"));
        EXPECT_FALSE(fat.exists(u"big.bin"));
        EXPECT_EQ(fat.size(u"BIG2.BIN"), 1u << 20);
        EXPECT_GT(fat.time(u"msdos.sys"), 0);
        EXPECT_EQ(fat.time(u"none.sys"), 0);
        std::vector<partition_files> all;
        partition_files::partitions_of_bios_disks(all);
        ASSERT_EQ(all.size(), 3u);
        // The walk yields the ext3 partition too, although its volume does not open, and keeps the
        // order of ids_. So all[1] is NTFS.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(all[i].holder(), ids_[i]);
        EXPECT_TRUE(all[1].exists(u"boot.ini"));
        // A tree copied onto the NTFS partition, then removed from the FAT one.
        ASSERT_TRUE(fat.copy_file(u"msdos.sys", fat, u"WINDOWS\\system32\\drivers\\a.sys"));
        ASSERT_TRUE(fat.copy_tree(u"WINDOWS", all[1], u"WINDOWS"));
        EXPECT_EQ(all[1].size(u"WINDOWS\\system32\\drivers\\a.sys"), fat.size(u"msdos.sys"));
        ASSERT_TRUE(fat.delete_tree(u"WINDOWS"));
        EXPECT_FALSE(fat.is_folder(u"WINDOWS"));
    }
    ntfs_ = tmp_.File("ntfs_out.img");
    {
        std::vector<uint8_t> all = ReadFile(img_);
        // The ntfs tools get the volume as a file of its own, so bytes 17825792 up to 34603008 of
        // the image are cut out.
        tmp_.Write("ntfs_out.img", std::string(all.begin() + kNtfsStart * 512,
                                               all.begin() + (kNtfsStart + kNtfsSize) * 512));
    }
    EXPECT_EQ(Tool({"ntfscat", ntfs_, "WINDOWS/system32/drivers/a.sys"}),
              Tool({"mtype", "-i", fat_, "::/msdos.sys"}));
    // With -n ntfsfix reports without writing.
    Platform::RunResult fix = RunTool({"ntfsfix", "-n", ntfs_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(RunTool({"mdir", "-b", "-i", fat_, "::/WINDOWS"}).status, 1) << "the tree is gone";
    EXPECT_NE(Tool({"mdir", "-b", "-i", fat_, "::/"}).find("::/BIG2.BIN"), std::string::npos);
}

// The line edits rewrite msdos.sys whole: a shorter value leaves no tail of
// the old text, the other lines keep their bytes.
TEST_F(PartitionFilesOverImages, LineEditsRewriteTheFileWhole) {
    Make();
    {
        partition_files fat(ids_[0]);
        // The new value is 6 characters shorter than C:\WINDOWS, so bytes of the old text would
        // remain at the end if the file were not cut.
        ASSERT_TRUE(fat.set_value(u"msdos.sys", "Paths", "WinDir", "D:\\W"));
        ASSERT_TRUE(fat.comment_lines(u"msdos.sys", "Options", "Logo", true));
        // The line must land at the end of [Paths], before [Options], not at the end of the file;
        // the mtype comparison below shows its place.
        ASSERT_TRUE(fat.append_to_section(u"msdos.sys", "Paths", "WinBootDir=D:\\W"));
        ASSERT_TRUE(fat.prepend_line(u"msdos.sys", ";FORMAT"));
        EXPECT_TRUE(fat.file_contains(u"msdos.sys", "WinBootDir"));
        // A copy takes the attribute word along; a second copy of the same
        // file is not needed.
        ASSERT_TRUE(fat.copy_file(u"msdos.sys", fat, u"MSDOS.BAK"));
        ASSERT_TRUE(fat.copy_if_different(u"msdos.sys", fat, u"MSDOS.BAK"));
        EXPECT_TRUE(fat.same_file(u"msdos.sys", fat, u"MSDOS.BAK", true, true));
        // A missing source removes the target.
        ASSERT_TRUE(fat.copy_if_different(u"gone.sys", fat, u"MSDOS.BAK"));
        EXPECT_FALSE(fat.exists(u"MSDOS.BAK"));
        // The copy was just removed, and the checks by mtype and mattrib after this block need it
        // again.
        ASSERT_TRUE(fat.copy_file(u"msdos.sys", fat, u"MSDOS.BAK"));
    }
    EXPECT_EQ(Tool({"mtype", "-i", fat_, "::/msdos.sys"}),
              ";FORMAT\r\n[Paths]\r\nWinDir=D:\\W\r\nWinBootDir=D:\\W\r\n[Options]\r\n"
              "BootGUI=1\r\n;Logo=1\r\n");
    EXPECT_EQ(Tool({"mtype", "-i", fat_, "::/MSDOS.BAK"}),
              Tool({"mtype", "-i", fat_, "::/msdos.sys"}));
    // The first 12 columns of mattrib hold the flags: archive, system, hidden and read-only.
    // msdos.sys must still have them after four edits, and its copy must have received them.
    for (const char* name : {"::/msdos.sys", "::/MSDOS.BAK"})
        EXPECT_EQ(Tool({"mattrib", "-i", fat_, name}).substr(0, 12), "  A  SHR    ") << name;
    // fsck.fat takes no offset: it checks a copy of the partition.
    std::vector<uint8_t> all = ReadFile(img_);
    std::string part = tmp_.Write(
        "fat.img",
        std::string(all.begin() + kFatStart * 512, all.begin() + (kFatStart + kFatSize) * 512));
    // With -n fsck.fat changes nothing, and status 0 means it found no errors.
    Platform::RunResult r = RunTool({"fsck.fat", "-n", part});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

class LoaderMbrOverImages : public BootTest::OsEnumLayer {
protected:
    void SetUp() override {
        BootTest::OsEnumLayer::SetUp();
        if (!RequireTool("sfdisk")) GTEST_SKIP();
    }
};

TEST_F(LoaderMbrOverImages, Table) {
    const std::string img = MakeImage("mbr.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,16384,6\n"));
    // Sectors of the partition: one with the loader's text, one with both
    // texts, each in the boot-code area of a FAT16 boot sector.
    const char non_system[] = "Non-system disk, press any key...";
    const char trimvex[] = "TRIMVEX SYS";
    // The length leaves out the closing zero byte. Sector 2049 is the partition's second sector,
    // as the partition starts at 2048.
    WriteAt(img, 2049ull * 512 + 0x100, non_system, sizeof non_system - 1);
    WriteAt(img, 2050ull * 512 + 0x100, non_system, sizeof non_system - 1);
    WriteAt(img, 2050ull * 512 + 0x180, trimvex, sizeof trimvex - 1);
    // The text before the boot-code area does not count.
    WriteAt(img, 2051ull * 512 + 0x10, non_system, sizeof non_system - 1);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value disk = da_get_param(P::kCurDisk);
    // The sector written by sfdisk, with its partition table and boot signature, is the base that
    // each case changes in one place.
    std::vector<uint8_t> base = ReadFile(img);
    base.resize(512);
    struct Case {
        const char* name;
        std::function<void(uint8_t*)> change;
        uint32_t type;
    };
    // Stores an absolute disk sector at 0x1AA, low byte first: 2049 is 0x801 and becomes 01 08 00
    // 00.
    auto points_at = [](uint32_t sector) {
        return [sector](uint8_t* m) {
            for (int i = 0; i < 4; ++i) m[0x1AA + i] = uint8_t(sector >> (8 * i));
        };
    };
    // LILO and GRUB give 47, the loader's sector 48, everything else 51. The LILO pair marks a
    // limit: at 0x1BA the text ends at 0x1BD, the last byte before the partition table, while one
    // byte later it runs into the table. Sector 40000 is inside the image of 65536 sectors but
    // past the partition's end at 18432.
    const Case cases[] = {
        {"no boot signature", [](uint8_t* m) { m[0x1FE] = 0; }, 51},
        {"LILO ending at 0x1BD", [](uint8_t* m) { std::memcpy(m + 0x1BA, "LILO", 4); }, 47},
        {"LILO at 0x1BB", [](uint8_t* m) { std::memcpy(m + 0x1BB, "LILO", 4); }, 51},
        {"GRUB stage 1", [](uint8_t* m) { std::memcpy(m + 0x17E, "GRUB ", 5); }, 47},
        {"a partition's start", points_at(2048), 51},
        {"the loader's boot sector", points_at(2049), 48},
        {"both texts", points_at(2050), 51},
        {"text before the boot code", points_at(2051), 51},
        {"outside every partition", points_at(40000), 51},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one change cannot leak into the next.
        std::vector<uint8_t> mbr = base;
        c.change(mbr.data());
        EXPECT_EQ(classify_loader_mbr(disk, mbr.data()), c.type) << c.name;
    }
}

}  // namespace

namespace {

// The MBR that GRUB legacy's own shell installs ("setup (hd0)" with the
// image named in a device map) over an ext2 partition holding its stages.
TEST_F(LoaderMbrOverImages, GrubLegacyMbr) {
    if (!RequireTools({"grub", "mkfs.ext2"})) return;
    const std::string stages = "/usr/lib/grub/x86_64-pc";
    TempDir tmp;
    const std::string img = MakeImage("grub.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,30000,83\n"));
    const std::string root = tmp.Path() + "/root";
    ASSERT_EQ(ToolStatus({"mkdir", "-p", root + "/boot/grub"}), 0);
    for (const char* f : {"stage1", "stage2", "e2fs_stage1_5"})
        ASSERT_EQ(ToolStatus({"cp", stages + "/" + f, root + "/boot/grub/"}), 0) << f;
    const std::string part = tmp.File("part.img");
    ASSERT_TRUE(MakeImageFile(part, 30000ull * 512));
    // With -d mkfs.ext2 fills the new volume from a folder, so nothing has to be mounted.
    ASSERT_EQ(ToolStatus({"mkfs.ext2", "-q", "-F", "-d", root, part}), 0);
    std::vector<uint8_t> bytes = ReadFile(part);
    WriteAt(img, 2048ull * 512, bytes.data(), bytes.size());
    const std::string map = tmp.Write("device.map", "(hd0) " + img + "\n");
    // The commands go in as the tool's input. root selects the first partition, where setup finds
    // the stages, and setup then writes the MBR of the image. This must precede Open and the
    // reading of the sector.
    Platform::RunResult r = RunTool({"grub", "--batch", "--no-floppy", "--device-map=" + map},
                                    "root (hd0,0)\nsetup (hd0)\nquit\n");
    ASSERT_NE(r.out.find("succeeded"), std::string::npos) << r.out << r.err;
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    std::vector<uint8_t> mbr = ReadFile(img);
    mbr.resize(512);
    // The same answer as the hand-made GRUB row in Table, here from a real installed sector.
    EXPECT_EQ(classify_loader_mbr(da_get_param(P::kCurDisk), mbr.data()), 47u);
}

}  // namespace

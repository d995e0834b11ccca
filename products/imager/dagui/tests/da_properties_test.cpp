// The property pages of disks and partitions judged by Debian's tools: file
// systems made by mkfs.ext3 and mkfs.fat in files of their own, read by
// dumpe2fs, blkid and fsck.vfat there, then copied into an MBR image made by
// sfdisk and opened as the layer's emulated computer. Also the texts of the
// pages (serial numbers, positions without a geometry, sizes past 4 GiB),
// the check's progress and hooks, and the dialog opened by the processor's
// command 62.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/fxq_da_properties.h"
#include "products/imager/dagui/fxq_da_property_items.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "storage/disk_hooks.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_tree_list.h"
#include "toolkit/tests/kit/app_kit.h"

namespace {

using DaKit::Narrow;
namespace P = DaParam;

// --- texts ---

TEST(DaTexts, PositionsNeedAGeometryAndKeep64BitSectors) {
    struct Case {
        uint64_t sector;
        uint32_t sectors, heads;
        bool has;
        uint64_t c;
        uint32_t h, s;
    };
    const Case cases[] = {
        {0, 63, 255, true, 0, 0, 1},
        {62, 63, 255, true, 0, 0, 63},
        {63, 63, 255, true, 0, 1, 1},
        {16065, 63, 255, true, 1, 0, 1},
        // Past 2 TiB: the cylinder of a sector beyond 32 bits.
        {0x180000000ull, 63, 255, true, 0x180000000ull / 16065,
         uint32_t((0x180000000ull % 16065) / 63), uint32_t((0x180000000ull % 16065) % 63) + 1},
        // Loop devices and recorded disks report no geometry.
        {100, 0, 255, false, 0, 0, 0},
        {100, 63, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        const auto chs = FXQDaTexts::chsOf(c.sector, c.sectors, c.heads);
        ASSERT_EQ(chs.has_value(), c.has);
        if (!c.has) continue;
        EXPECT_EQ(chs->cylinder, c.c);
        EXPECT_EQ(chs->head, c.h);
        EXPECT_EQ(chs->sector, c.s);
    }
}

TEST(DaTexts, SerialNumbersByFileSystem) {
    uint8_t serial[16];
    for (int i = 0; i < 16; ++i) serial[i] = uint8_t(0xA0 + i);
    struct Case {
        uint32_t fs;
        const char* text;
    };
    const Case cases[] = {
        {4, "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF"},
        {5, "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF"},
        {7, "A7A6-A5A4-A3A2-A1A0"},
        {9, "A3A2-A1A0"},
        {10, "A3A2-A1A0"},
        {6, ""},
        {8, ""},
        {11, ""},
        {0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(FXQDaTexts::serialNumberText(c.fs, serial)), c.text) << c.fs;
}

// Every name and description as the catalogue words them; only the NTFS
// text joins "Windows" to its version with non-breaking spaces.
TEST(DaTexts, FileSystemNamesAndDescriptionsByCode) {
    struct Case {
        uint32_t code;
        const char16_t* name;
        const char16_t* description;
    };
    const Case cases[] = {
        {0, u"None",
         u"Leave the partition unformatted. No file system will be created. You will be able to "
         u"format this partition later with your operating system format utility."},
        {1, u"Reiser4",
         u"New journaling 64-bit file system for Linux kernel 2.6. It is the fastest among Linux "
         u"file systems. Choose it for your Linux data partition with caution: not thoroughly "
         u"tested yet."},
        {2, u"ReiserFS",
         u"Journaling file system for Linux. Generally it is more reliable and faster than Ext2. "
         u"Choose it for your Linux data partition."},
        {3, u"JFS",
         u"IBM's journaling file system technology, currently used in IBM enterprise servers, is "
         u"designed for high-throughput server environments, key to running intranet and other "
         u"high-performance e-business file servers. "},
        {4, u"Ext3",
         u"Officially introduced with Red Hat Linux version 7.2,  Ext3 is the Red Hat Linux "
         u"journaling file system. It is forwards- and backwards-compatible with Linux Ext2. It "
         u"has multiple journaling modes, as well as broad, cross-platform compatibility in both "
         u"32- and 64-bit architectures."},
        {5, u"Ext2", u"Linux native file system."},
        {6, u"XFS",
         u"Journaling 64-bit file system for IRIX. The given file system also is supported OS "
         u"Linux."},
        {7, u"NTFS",
         u"Windows NT, Windows\u00A02000 and Windows\u00A0XP native file system. Choose it if "
         u"you are using these operating systems. Note that Windows\u00A095/98/ME and DOS cannot "
         u"access NTFS partitions."},
        {8, u"HPFS", u""},
        {9, u"FAT16", u"Native DOS file system. Most operating systems recognize it."},
        {10, u"FAT32",
         u"This file system was introduced in Windows 95. It is more suitable for larger disks "
         u"than FAT16."},
        {11, u"Linux Swap",
         u"Swap partition for Linux. Choose it if you want to add more swap space for using "
         u"Linux."},
        {12, u"Unknown", u""},
        {0xFFFFFFFFu, u"Unknown", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Narrow(FXQDaTexts::fileSystemName(c.code)), Narrow(FXString(c.name)));
        EXPECT_EQ(Narrow(FXQDaTexts::fileSystemDescription(c.code)),
                  Narrow(FXString(c.description)));
    }
}

TEST(DaTexts, NamesTypesAndNumbers) {
    EXPECT_EQ(Narrow(FXQDaTexts::fileSystemName(9, 12)), "FAT12");
    EXPECT_EQ(Narrow(FXQDaTexts::fileSystemName(9)), "FAT16");
    EXPECT_EQ(Narrow(FXQDaTexts::fileSystemName(11)), "Linux Swap");
    EXPECT_EQ(Narrow(FXQDaTexts::fileSystemName(12)), "Unknown");
    EXPECT_EQ(Narrow(FXQDaTexts::fileSystemDescription(8)), "");
    EXPECT_EQ(Narrow(FXQDaTexts::fileSystemDescription(40)), "");
    EXPECT_EQ(Narrow(FXQDaTexts::partitionTypeName(0xE9)), "Unknown (E9)");
    EXPECT_EQ(Narrow(FXQDaTexts::numberText(0x1234567890ull, 16)), "1234567890");
    EXPECT_EQ(Narrow(FXQDaTexts::numberText(5000000000ull, 10)), "5000000000");
    // Past 4 GiB the sizes are whole 64-bit products.
    EXPECT_EQ(Narrow(FXQDaSizeCountText(uint64_t(3000000) * 4096, 3000000)),
              Narrow(FXQDaSizeText(12288000000ull)) + " (3000000)");
}

// --- pages against the tools ---

constexpr uint64_t kExtStart = 2048, kExtSize = 81920;
constexpr uint64_t kFatStart = 83968, kFatSize = 65536;
constexpr uint64_t kOneSector = 149504;

std::string Field(const std::string& text, const std::string& name) {
    const std::regex re("(^|\n)" + name + ":\\s*([^\n]*)");
    std::smatch m;
    return std::regex_search(text, m, re) ? m[2].str() : std::string();
}

// The count in the last parentheses of a value ("1.2 MB (300)").
std::string Count(const std::string& value) {
    const size_t open = value.rfind('('), close = value.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return value;
    std::string inner = value.substr(open + 1, close - open - 1);
    const size_t blank = inner.find(' ');
    return blank == std::string::npos ? inner : inner.substr(0, blank);
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The tree the ext3 fixture is made from: folders two deep, files, a second
// name of one file, a symbolic link and a pipe.
std::string MakeTree() {
    namespace fs = std::filesystem;
    const std::string root = TestSupport::SharedTempDir() + "/props_tree";
    fs::remove_all(root);
    fs::create_directories(root + "/a/b");
    fs::create_directories(root + "/c");
    for (const char* f : {"/f1", "/a/f2", "/a/b/f3", "/c/f4"}) std::ofstream(root + f) << f;
    fs::create_hard_link(root + "/a/f2", root + "/h");
    fs::create_hard_link(root + "/a/f2", root + "/c/h2");
    fs::create_symlink("f1", root + "/s");
    EXPECT_EQ(mkfifo((root + "/p").c_str(), 0644), 0);
    return root;
}

// What a debugfs walk of an ext2/ext3 image finds from its root: every
// folder (the root and lost+found included), every file once however many
// names it has, the names beyond a file's first, symbolic links and pipes,
// and the bytes of the files' data (each file once).
struct ExtWalk {
    uint64_t files = 0, folders = 0, hardLinks = 0, symlinks = 0, fifos = 0, dataBytes = 0;
};

ExtWalk DebugfsWalk(const std::string& image) {
    ExtWalk w;
    std::set<uint64_t> folders{2};
    std::map<uint64_t, uint64_t> names, sizes;
    std::vector<std::string> todo{"/"};
    while (!todo.empty()) {
        const std::string dir = todo.back();
        todo.pop_back();
        // One line per entry: /inode/mode/uid/gid/name/size/
        std::istringstream in(TestSupport::RunOutput({"debugfs", "-R", "ls -p " + dir, image}));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream parts(line);
            for (std::string x; std::getline(parts, x, '/');) f.push_back(x);
            if (f.size() < 6 || f[5] == "." || f[5] == "..") continue;
            const uint64_t inode = std::stoull(f[1]);
            const uint32_t type = uint32_t(std::stoul(f[2], nullptr, 8)) & 0170000;
            if (type == 0040000) {
                if (folders.insert(inode).second) todo.push_back(dir + f[5] + "/");
            } else if (type == 0100000) {
                ++names[inode];
                if (f.size() > 6) sizes[inode] = std::stoull(f[6]);
            } else if (type == 0120000) {
                ++w.symlinks;
            } else if (type == 0010000) {
                ++w.fifos;
            }
        }
    }
    w.folders = folders.size();
    w.files = names.size();
    for (const auto& [inode, n] : names) w.hardLinks += n - 1;
    for (const auto& [inode, bytes] : sizes) w.dataBytes += bytes;
    return w;
}

// The used entries of a directory's bytes up to its end mark (deleted ones
// not counted).
uint64_t UsedEntries(const std::vector<uint8_t>& image, uint64_t at, uint64_t entries) {
    uint64_t used = 0;
    for (uint64_t i = 0; i < entries && at + 32 * i < image.size(); ++i) {
        const uint8_t first = image[at + 32 * i];
        if (first == 0) break;
        if (first != 0xE5) ++used;
    }
    return used;
}

// The layer's size text of a byte count, as the useful-information row
// shows it.
std::string LayerSize(uint64_t bytes) {
    Processor::String out;
    DaProcessor::SizeText(out, double(bytes), Processor::SizeUnits::kAuto);
    return Narrow(FXString(out));
}

// The number a line of fsck.vfat -v starts with ("  4 reserved sectors").
std::string Leading(const std::string& text, const std::string& rest) {
    const std::regex re("(^|\n)\\s*([0-9]+) " + rest);
    std::smatch m;
    return std::regex_search(text, m, re) ? m[2].str() : std::string();
}

// The number that follows a text of fsck.vfat -v ("starts at byte 67584");
// "0" when it is missing.
std::string After(const std::string& text, const std::string& lead) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) return "0";
    const size_t from = at + lead.size();
    const size_t end = text.find_first_not_of("0123456789", from);
    const std::string n = text.substr(from, end == std::string::npos ? end : end - from);
    return n.empty() ? "0" : n;
}

// A value of minfo ("reserved (boot) sectors: 4").
std::string Minfo(const std::string& text, const std::string& name) {
    const std::regex re("(^|\n)" + name + ":\\s*([0-9]+)");
    std::smatch m;
    return std::regex_search(text, m, re) ? m[2].str() : std::string();
}

class DaPropertiesIntegration : public DaKit::DiskStage {
public:
    // A key from a job queued for the GUI thread.
    void pressKey(int32_t k) { key(k); }

protected:
    // A file system made in a file of its own, copied into the image.
    bool Place(const std::string& fsFile, const std::string& image, uint64_t start) {
        const std::string out = TestSupport::RunOutput({"dd", "if=" + fsFile, "of=" + image,
                                                        "bs=512", "seek=" + std::to_string(start),
                                                        "conv=notrunc", "status=none"});
        return !out.empty();
    }
    std::string MakeDisk() {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "dumpe2fs", "debugfs", "mkfs.fat",
                                        "fsck.vfat", "mmd", "mcopy", "mdir", "minfo", "mtype",
                                        "blkid", "dd"}))
            return {};
        const std::string img = TestSupport::MakeImage("props_disk.img", 128ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(
            img,
            "label: dos\nstart=2048, size=81920, type=83\nstart=83968, size=65536, "
            "type=6\nstart=149504, size=1, type=83\n"));
        ext_ = TestSupport::MakeImage("props_ext3.img", kExtSize * 512);
        // A fixed identifier, so that the pictured pages stay the same.
        EXPECT_EQ(TestSupport::ToolStatus({"mkfs.ext3", "-q", "-F", "-I", "128", "-L", "ROOT", "-U",
                                           "3f1c2a4b-5d6e-4f70-8192-a3b4c5d6e7f8", "-d", MakeTree(),
                                           ext_}),
                  0);
        dumpe2fs_ = TestSupport::RunOutput({"dumpe2fs", "-h", ext_});
        fat_ = TestSupport::MakeImage("props_fat16.img", kFatSize * 512);
        TestSupport::RunOutput({"mkfs.fat", "-F", "16", "-n", "DATA", "-i", "1A2B3C4D", fat_});
        // A folder, a short and a long name in the root, a file below.
        const std::string one = TestSupport::SharedTempDir() + "/props_tree/f1";
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{"mmd", "-i", fat_, "::SUB"},
              {"mcopy", "-i", fat_, one, "::A.TXT"},
              {"mcopy", "-i", fat_, one, "::Long file name.txt"},
              {"mcopy", "-i", fat_, one, "::SUB/B.TXT"}})
            EXPECT_EQ(TestSupport::ToolStatus(argv), 0) << argv[0];
        fsck_ = TestSupport::RunOutput({"fsck.vfat", "-n", "-v", fat_});
        EXPECT_TRUE(Place(ext_, img, kExtStart));
        EXPECT_TRUE(Place(fat_, img, kFatStart));
        return img;
    }
    std::vector<FXQBrowserItem*> Children(const FXQBrowserItem* parent) {
        std::vector<FXQBrowserItem*> out;
        FXQBrowser::iterator* it = Browser()->createChildIterator(parent, 1);
        for (; it && it->hasMore(); it->next()) out.push_back(it->current()->clone());
        delete it;
        return out;
    }
    // The partition that starts at the sector; the caller owns it.
    FXQBrowserItem* PartitionAt(uint64_t start) {
        FXQBrowserItem* found = nullptr;
        std::vector<FXQBrowserItem*> disks = Children(Browser()->getRoot());
        for (FXQBrowserItem* d : disks) {
            for (FXQBrowserItem* r : Children(d)) {
                auto space =
                    Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(r));
                if (!found && FXQDaBrowser::isPartition(r) && space &&
                    space->FirstSector() == start)
                    found = r;
                else
                    delete r;
            }
            delete d;
        }
        return found;
    }
    // The layer's check of a partition, as the dialog's runs it.
    void Analyse(uint64_t start) {
        auto* top = new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        {
            auto* view = new FXQDaPropertyView(top, Browser(), nullptr, 0x30000c00);
            std::unique_ptr<FXQBrowserItem> part(PartitionAt(start));
            if (auto* o = FXQDaBrowser::objectOf(part.get())) o->Select();
            view->runCheck();
        }
        delete top;
    }
    // The rows of a page filled in a window of its own, dropped afterwards
    // so that the windows of many pages do not pile up on the screen.
    std::map<std::string, std::string> Rows(const FXQBrowserItem* item, uint32_t kind) {
        auto* top = new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        std::map<std::string, std::string> out;
        {
            FXQDaParitionProperty page(nullptr, Browser(), item, kind);
            page.setPageContainer(top);
            page.createPage(top);
            for (const FXQDaPropertyRow& r : page.rows()) out[Narrow(r.label)] = Narrow(r.value);
            int n = 0;
            for (const FXString& l : page.lines()) out["line" + std::to_string(n++)] = Narrow(l);
        }
        delete top;
        return out;
    }

    std::string ext_, fat_, dumpe2fs_, fsck_;
};

TEST_F(DaPropertiesIntegration, Ext3PagesEqualDumpe2fs) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(kExtStart));
    ASSERT_NE(part, nullptr);
    // Before the check the pages of its counts wait for it.
    EXPECT_EQ(Rows(part.get(), FXQDaPage::Statistic)["line0"], "Calculating, please wait...");
    EXPECT_EQ(Rows(part.get(), FXQDaPage::Errors)["line0"], "Calculating, please wait...");
    EXPECT_EQ(Rows(part.get(), FXQDaPage::FileSystem)["Useful information"],
              "Calculating, please wait...");
    Analyse(kExtStart);
    auto blocks = Rows(part.get(), FXQDaPage::Blocks);
    EXPECT_EQ(blocks["Size"], Narrow(FXQDaSizeText(std::stoull(Field(dumpe2fs_, "Block size")))));
    EXPECT_EQ(Count(blocks["Total"]), Field(dumpe2fs_, "Block count"));
    EXPECT_EQ(Count(blocks["Free"]), Field(dumpe2fs_, "Free blocks"));
    auto inodes = Rows(part.get(), FXQDaPage::Inodes);
    EXPECT_EQ(inodes["Size"], Narrow(FXQDaSizeText(std::stoull(Field(dumpe2fs_, "Inode size")))));
    EXPECT_EQ(Count(inodes["Total"]), Field(dumpe2fs_, "Inode count"));
    EXPECT_EQ(Count(inodes["Free"]), Field(dumpe2fs_, "Free inodes"));
    // The data bytes one i-node stands for: a group's blocks over its
    // i-nodes.
    const uint64_t perInode = std::stoull(Field(dumpe2fs_, "Blocks per group")) *
                              std::stoull(Field(dumpe2fs_, "Block size")) /
                              std::stoull(Field(dumpe2fs_, "Inodes per group"));
    EXPECT_EQ(Count(inodes["Space per i-node"]), std::to_string(perInode));
    auto special = Rows(part.get(), FXQDaPage::Special);
    const std::string features = Field(dumpe2fs_, "Filesystem features");
    auto onOff = [&](const char* f) {
        return features.find(f) != std::string::npos ? "On" : "Off";
    };
    EXPECT_EQ(special["Sparse superblock"], onOff("sparse_super"));
    EXPECT_EQ(special["File types in folders"], onOff("filetype"));
    EXPECT_EQ(special["Files larger than 4G"], onOff("large_file"));
    // dumpe2fs gives the journal in KiB ("4096k"): two sectors each.
    const std::string journal = Field(dumpe2fs_, "Total journal size");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(Count(special["Journal size"]), std::to_string(std::stoull(journal) * 2));
    auto fs = Rows(part.get(), FXQDaPage::FileSystem);
    EXPECT_EQ(fs["Serial number"].size(), 36u);
    std::string uuid = Upper(Field(dumpe2fs_, "Filesystem UUID"));
    // dumpe2fs groups 8-4-4-4-12 digits: the same bytes as 4-2-2-2-6.
    EXPECT_EQ(fs["Serial number"], uuid);
    EXPECT_EQ(Upper(TestSupport::RunOutput({"blkid", "-o", "value", "-s", "UUID", ext_})),
              uuid + "\n");
    EXPECT_EQ(fs["Volume label"], "ROOT");
    // The check's counts against a debugfs walk of the same tree.
    const ExtWalk walk = DebugfsWalk(ext_);
    ASSERT_GT(walk.files, 0u) << "debugfs read the fixture";
    auto stats = Rows(part.get(), FXQDaPage::Statistic);
    EXPECT_EQ(stats["Files"], std::to_string(walk.files));
    EXPECT_EQ(stats["Folders"], std::to_string(walk.folders));
    EXPECT_EQ(stats["Hard links"], std::to_string(walk.hardLinks));
    EXPECT_EQ(stats["Symbolic links"], std::to_string(walk.symlinks));
    EXPECT_EQ(stats["FIFO count"], std::to_string(walk.fifos));
    EXPECT_EQ(stats["Block devices"], "0");
    EXPECT_EQ(stats["Character devices"], "0");
    EXPECT_EQ(stats["Sockets"], "0");
    // The useful information is the bytes of the files' data, each file
    // once however many names it has.
    ASSERT_GT(walk.dataBytes, 0u);
    EXPECT_EQ(fs["Useful information"], LayerSize(walk.dataBytes));
    EXPECT_EQ(Rows(part.get(), FXQDaPage::Errors)["line0"], "No errors were found.");
    // The layer keeps the check's word: a dialog opened again shows these
    // counts without checking again.
    if (auto* o = FXQDaBrowser::objectOf(part.get())) o->Select();
    EXPECT_NE(da_get_param(P::kCheck), 0u);
}

// mkfs.ext3's default 256-byte i-nodes: the processor refuses the volume
// (it works with 128-byte ones), and the pages still show what its
// superblock says, every value as dumpe2fs -h gives it; the refusal stays.
TEST_F(DaPropertiesIntegration, Ext3With256ByteInodesShowsItsSuperblockAndStaysRefused) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "dumpe2fs", "blkid", "dd"})) return;
    const std::string img = TestSupport::MakeImage("props_ext256.img", 48ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=81920, type=83\n"));
    const std::string ext = TestSupport::MakeImage("props_ext256_fs.img", kExtSize * 512);
    ASSERT_EQ(
        TestSupport::ToolStatus({"mkfs.ext3", "-q", "-F", "-L", "WIDE", "-U",
                                 "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "-d", MakeTree(), ext}),
        0);
    const std::string dump = TestSupport::RunOutput({"dumpe2fs", "-h", ext});
    ASSERT_EQ(Field(dump, "Inode size"), "256") << dump;
    ASSERT_TRUE(Place(ext, img, kExtStart));
    ASSERT_TRUE(Open({img}));
    Analyse(kExtStart);
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(kExtStart));
    ASSERT_NE(part, nullptr);
    if (auto* o = FXQDaBrowser::objectOf(part.get())) o->Select();
    EXPECT_NE(da_get_param(P::kFsError), 0u) << "the processor still refuses the volume";
    EXPECT_EQ(da_get_param(P::kCheck), 0u);

    auto blocks = Rows(part.get(), FXQDaPage::Blocks);
    auto inodes = Rows(part.get(), FXQDaPage::Inodes);
    auto special = Rows(part.get(), FXQDaPage::Special);
    auto fs = Rows(part.get(), FXQDaPage::FileSystem);
    const uint64_t blockSize = std::stoull(Field(dump, "Block size"));
    const uint64_t perInode = std::stoull(Field(dump, "Blocks per group")) * blockSize /
                              std::stoull(Field(dump, "Inodes per group"));
    const std::string journal = Field(dump, "Total journal size");
    ASSERT_FALSE(journal.empty()) << dump;
    const std::string features = Field(dump, "Filesystem features");
    auto onOff = [&](const char* f) {
        return std::regex_search(features, std::regex(std::string("(^| )") + f + "( |$)")) ? "On"
                                                                                           : "Off";
    };
    struct Row {
        const char* page;
        std::string shown, tool;
    };
    const Row rows[] = {
        {"block size", blocks["Size"], Narrow(FXQDaSizeText(blockSize))},
        {"blocks", Count(blocks["Total"]), Field(dump, "Block count")},
        {"free blocks", Count(blocks["Free"]), Field(dump, "Free blocks")},
        {"i-node size", inodes["Size"], Narrow(FXQDaSizeText(256))},
        {"i-nodes", Count(inodes["Total"]), Field(dump, "Inode count")},
        {"free i-nodes", Count(inodes["Free"]), Field(dump, "Free inodes")},
        {"bytes per i-node", Count(inodes["Space per i-node"]), std::to_string(perInode)},
        // dumpe2fs gives the journal in KiB ("4096k"): two sectors each.
        {"journal", Count(special["Journal size"]), std::to_string(std::stoull(journal) * 2)},
        {"sparse_super", special["Sparse superblock"], onOff("sparse_super")},
        {"filetype", special["File types in folders"], onOff("filetype")},
        {"large_file", special["Files larger than 4G"], onOff("large_file")},
        {"serial", fs["Serial number"], Upper(Field(dump, "Filesystem UUID"))},
        {"label", fs["Volume label"], Field(dump, "Filesystem volume name")},
    };
    for (const Row& r : rows) EXPECT_EQ(r.shown, r.tool) << r.page;
    EXPECT_EQ(Upper(TestSupport::RunOutput({"blkid", "-o", "value", "-s", "UUID", ext})),
              Upper(Field(dump, "Filesystem UUID")) + "\n");
    // Nothing was counted: the pages of the check say so.
    EXPECT_EQ(fs["Useful information"], "Information is unavailable.");
    EXPECT_EQ(Rows(part.get(), FXQDaPage::Statistic)["line0"], "Information is unavailable.");
    EXPECT_EQ(Rows(part.get(), FXQDaPage::Errors)["line0"].rfind("File system error: ", 0), 0u);
}

TEST_F(DaPropertiesIntegration, Fat16PagesEqualFsckAndBlkid) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    Analyse(kFatStart);
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(kFatStart));
    ASSERT_NE(part, nullptr);
    auto special = Rows(part.get(), FXQDaPage::Special);
    const std::string minfo = TestSupport::RunOutput({"minfo", "-i", fat_, "::"});
    struct Row {
        const char* label;
        std::string fsck, minfo;
    };
    const Row rows[] = {
        {"Reserved (boot record):", Leading(fsck_, "reserved sectors"),
         Minfo(minfo, "reserved \\(boot\\) sectors")},
        {"FAT size", After(fsck_, "bytes per FAT (= "), Minfo(minfo, "sectors per fat")},
        {"FAT copies", Leading(fsck_, "FATs"), Minfo(minfo, "fats")},
        {"Root size", Leading(fsck_, "root directory entries"),
         Minfo(minfo, "max available root directory slots")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_FALSE(r.fsck.empty()) << fsck_;
        EXPECT_EQ(r.fsck, r.minfo) << "the tools agree";
        const std::string v = special[r.label];
        EXPECT_EQ(r.label == std::string("FAT copies") ? v : Count(v), r.fsck);
    }
    // The root's entries as fsck.vfat places it: the label, the folder, the
    // short name and the long one with its two name parts.
    const uint64_t used = UsedEntries(TestSupport::ReadFile(fat_),
                                      std::stoull(After(fsck_, "Root directory starts at byte ")),
                                      std::stoull(Leading(fsck_, "root directory entries")));
    EXPECT_EQ(used, 6u);
    EXPECT_EQ(special["Used root entries"], std::to_string(used));
    // The check's counts against mdir's walk (its folders end in "/"; the
    // root is a folder of its own).
    std::istringstream listing(
        TestSupport::RunOutput({"mdir", "-/", "-a", "-b", "-i", fat_, "::"}));
    uint64_t files = 0, folders = 1;
    for (std::string line; std::getline(listing, line);)
        if (!line.empty()) ++(line.back() == '/' ? folders : files);
    auto stats = Rows(part.get(), FXQDaPage::Statistic);
    EXPECT_EQ(stats["Files"], std::to_string(files));
    EXPECT_EQ(stats["Folders"], std::to_string(folders));
    EXPECT_EQ(stats.count("Hard links"), 0u);
    // The useful information: the bytes of the files as mtype reads them.
    uint64_t dataBytes = 0;
    std::istringstream names(TestSupport::RunOutput({"mdir", "-/", "-a", "-b", "-i", fat_, "::"}));
    for (std::string line; std::getline(names, line);)
        if (!line.empty() && line.back() != '/')
            dataBytes += TestSupport::RunOutput({"mtype", "-i", fat_, line}).size();
    ASSERT_GT(dataBytes, 0u);
    auto fs = Rows(part.get(), FXQDaPage::FileSystem);
    EXPECT_EQ(fs["Serial number"], "1A2B-3C4D");
    EXPECT_EQ(fs["Useful information"], LayerSize(dataBytes));
    EXPECT_EQ(TestSupport::RunOutput({"blkid", "-o", "value", "-s", "UUID", fat_}), "1A2B-3C4D\n");
}

TEST_F(DaPropertiesIntegration, LocationEqualsSfdiskAndHasNoChsWithoutGeometry) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    const std::string dump = TestSupport::RunOutput({"sfdisk", "-d", img});
    for (uint64_t start : {kExtStart, kFatStart, kOneSector}) {
        SCOPED_TRACE(start);
        std::unique_ptr<FXQBrowserItem> part(PartitionAt(start));
        ASSERT_NE(part, nullptr);
        const std::regex re("start=\\s*" + std::to_string(start) + ", size=\\s*([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(dump, m, re)) << dump;
        const uint64_t size = std::stoull(m[1].str());
        auto rows = Rows(part.get(), FXQDaPage::Location);
        da_set_param(P::kCurDisk, da_get_param(P::kDisk));
        const uint64_t sectors = da_get_param(P::kMaxSect), heads = da_get_param(P::kMaxHead) + 1;
        auto expect = [&](uint64_t s) {
            std::string t = std::to_string(s);
            if (const auto chs = FXQDaTexts::chsOf(s, uint32_t(sectors), uint32_t(heads)))
                t += " (cyl. " + std::to_string(chs->cylinder) + ", head " +
                     std::to_string(chs->head) + ", sec. " + std::to_string(chs->sector) + ")";
            return t;
        };
        EXPECT_EQ(rows["First physical sector"], expect(start));
        EXPECT_EQ(rows["Last physical sector"], expect(start + size - 1));
        EXPECT_EQ(rows["Total physical sectors"], std::to_string(size));
        if (size == 1) {
            EXPECT_EQ(rows["First physical sector"], rows["Last physical sector"]);
        }
    }
}

// A loop device tells no geometry of its own: the layer gives it the
// translated one of a large disk, and the location's cylinders, heads and
// sectors follow what the disk's geometry page shows, not the emulated
// computer's.
TEST_F(DaPropertiesIntegration, ALoopDeviceShowsItsLocationInTheGeometryOfItsDiskPage) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = TestSupport::MakeImage("props_loop.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=20480, type=83\n"));
    TestSupport::LoopDevice loop(img);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot platform("props-loop");
    platform.show_devices({loop.Device()});
    da_set_param(P::kOpenLocal, 0);
    ASSERT_NE(da_get_param(P::kComputer), 0u);
    std::vector<FXQBrowserItem*> disks = Children(Browser()->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    std::map<std::string, std::string> geometry;
    {
        auto* top = new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        {
            FXQDaDiskProperty page(nullptr, Browser(), disks[0], FXQDaPage::DiskGeometry);
            page.setPageContainer(top);
            page.createPage(top);
            for (const FXQDaPropertyRow& r : page.rows())
                geometry[Narrow(r.label)] = Narrow(r.value);
        }
        delete top;
    }
    for (FXQBrowserItem* d : disks) delete d;
    EXPECT_EQ(geometry["Total size"], Narrow(FXQDaSizeText(64ull << 20)));
    const uint64_t s = std::stoull(geometry["Sectors per track"]);
    const uint64_t h = std::stoull(geometry["Heads"]);
    const uint64_t c = std::stoull(geometry["Cylinders"]);
    ASSERT_GT(s * h, 0u);
    // The last cylinder is the device's partial one.
    EXPECT_GE(c * h * s, (64ull << 20) / 512) << "the cylinders cover the device";
    EXPECT_LT((c - 1) * h * s, (64ull << 20) / 512);
    auto chs = [&](uint64_t n) {
        return std::to_string(n) + " (cyl. " + std::to_string(n / (s * h)) + ", head " +
               std::to_string(n % (s * h) / s) + ", sec. " + std::to_string(n % (s * h) % s + 1) +
               ")";
    };
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(2048));
    ASSERT_NE(part, nullptr);
    auto rows = Rows(part.get(), FXQDaPage::Location);
    EXPECT_EQ(rows["First physical sector"], chs(2048));
    EXPECT_EQ(rows["Last physical sector"], chs(22527));
    EXPECT_EQ(rows["Total physical sectors"], "20480");
}

// FAT32, NTFS, XFS and swap, each made in a file of its own and judged
// there, then copied into one MBR image.
TEST_F(DaPropertiesIntegration, Fat32NtfsXfsAndSwapPages) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.vfat", "fsck.vfat", "mcopy", "blkid",
                                    "mkfs.ntfs", "ntfsinfo", "ntfscat", "ntfscp", "mkfs.xfs",
                                    "xfs_db", "mkswap", "dd"}))
        return;
    struct Part {
        uint64_t start, size;
        std::vector<std::string> mkfs;
        std::string file;
    };
    std::vector<Part> parts = {
        {2048, 139264, {"mkfs.vfat", "-F", "32", "-s", "1", "-i", "5E6F7A8B"}, ""},
        {141312, 32768, {"mkfs.ntfs", "-f", "-q", "-F", "-c", "4096"}, ""},
        {174080, 655360, {"mkfs.xfs", "-q", "-f", "-m", "crc=0,finobt=0,rmapbt=0,reflink=0"}, ""},
        {829440, 8192, {"mkswap"}, ""},
    };
    const std::string img = TestSupport::MakeImage("props_more.img", 420ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\nstart=2048, size=139264, type=c\n"
                                    "start=141312, size=32768, type=7\n"
                                    "start=174080, size=655360, type=83\n"
                                    "start=829440, size=8192, type=82\n"));
    for (size_t i = 0; i < parts.size(); ++i) {
        Part& p = parts[i];
        p.file = TestSupport::MakeImage("props_more_" + std::to_string(i) + ".img", p.size * 512);
        std::vector<std::string> argv = p.mkfs;
        argv.push_back(p.file);
        ASSERT_FALSE(TestSupport::RunOutput(argv).empty()) << argv[0];
        ASSERT_TRUE(Place(p.file, img, p.start));
    }
    // One file in the FAT32 root, which has no label entry.
    const std::string one = TestSupport::SharedTempDir() + "/props_one.txt";
    std::ofstream(one) << "one";
    ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", parts[0].file, one, "::A.TXT"}), 0);
    ASSERT_TRUE(Place(parts[0].file, img, parts[0].start));
    // NTFS files whose data is resident in its record, in one run, and in
    // runs past the first extent's size: the useful size counts each file's
    // data once, and not the system files' data.
    uint64_t ntfsData = 0;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, size_t>>{
             {"small.txt", 100}, {"one_run.bin", 70000}, {"larger.bin", 1300000}}) {
        const std::string local = TestSupport::SharedTempDir() + "/props_ntfs_" + name;
        std::string data(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) data[i] = char('a' + i % 23);
        std::ofstream(local, std::ios::binary) << data;
        ASSERT_EQ(TestSupport::ToolStatus({"ntfscp", "-f", "-q", parts[1].file, local, name}), 0)
            << name;
        ntfsData += bytes;
    }
    ASSERT_TRUE(Place(parts[1].file, img, parts[1].start));
    const std::string fsck = TestSupport::RunOutput({"fsck.vfat", "-n", "-v", parts[0].file});
    const std::string ntfs = TestSupport::RunOutput({"ntfsinfo", "-m", "-f", parts[1].file});
    ASSERT_TRUE(Open({img}));
    Analyse(parts[0].start);

    std::unique_ptr<FXQBrowserItem> fat(PartitionAt(parts[0].start));
    ASSERT_NE(fat, nullptr);
    auto special = Rows(fat.get(), FXQDaPage::Special);
    EXPECT_EQ(special.count("Root size"), 0u) << "FAT32 has no fixed root";
    EXPECT_EQ(Count(special["Reserved (boot record):"]), Leading(fsck, "reserved sectors")) << fsck;
    EXPECT_EQ(Count(special["FAT size"]), After(fsck, "bytes per FAT (= "));
    EXPECT_EQ(special["FAT copies"], Leading(fsck, "FATs"));
    // The root's first cluster opens the data area; a volume made without
    // a label has no label entry there.
    const uint64_t rootUsed = UsedEntries(TestSupport::ReadFile(parts[0].file),
                                          std::stoull(After(fsck, "Data area starts at byte ")),
                                          std::stoull(Leading(fsck, "bytes per cluster")) / 32);
    EXPECT_EQ(rootUsed, 1u);
    EXPECT_EQ(special["Used root entries"], std::to_string(rootUsed));
    EXPECT_EQ(Rows(fat.get(), FXQDaPage::FileSystem)["Serial number"], "5E6F-7A8B");
    EXPECT_EQ(TestSupport::RunOutput({"blkid", "-o", "value", "-s", "UUID", parts[0].file}),
              "5E6F-7A8B\n");

    std::unique_ptr<FXQBrowserItem> nt(PartitionAt(parts[1].start));
    ASSERT_NE(nt, nullptr);
    // ntfsinfo -m does not print the serial; blkid gives its 16 digits.
    std::string serial =
        Upper(TestSupport::RunOutput({"blkid", "-o", "value", "-s", "UUID", parts[1].file}));
    ASSERT_EQ(serial.size(), 17u) << serial;
    const std::string grouped = serial.substr(0, 4) + "-" + serial.substr(4, 4) + "-" +
                                serial.substr(8, 4) + "-" + serial.substr(12, 4);
    EXPECT_EQ(Rows(nt.get(), FXQDaPage::FileSystem)["Serial number"], grouped);
    EXPECT_EQ(Rows(nt.get(), FXQDaPage::Clusters)["Size"],
              Narrow(FXQDaSizeText(std::stoull(Field(ntfs, "\\s*Cluster Size")))));
    // The file records as ntfsinfo and ntfscat read the MFT: its record
    // size, its data over that size, and the clear bits of its bitmap.
    {
        const std::string recordSize = Field(ntfs, "\\s*MFT Record Size");
        ASSERT_FALSE(recordSize.empty()) << ntfs;
        const std::string mft =
            TestSupport::RunOutput({"ntfsinfo", "-f", "-i", "0", parts[1].file});
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(mft, m, std::regex("\\$DATA \\(0x80\\)[^]*?Data size:\\s*([0-9]+)")))
            << mft;
        const uint64_t records = std::stoull(m[1].str()) / std::stoull(recordSize);
        const std::string bitmap =
            TestSupport::RunOutput({"ntfscat", "-f", "-a", "0xb0", parts[1].file, "$MFT"});
        uint64_t free = 0;
        for (uint64_t r = 0; r < records; ++r)
            if (r / 8 >= bitmap.size() || !(uint8_t(bitmap[r / 8]) >> (r % 8) & 1)) ++free;
        Analyse(parts[1].start);
        auto rows = Rows(nt.get(), FXQDaPage::FileRecords);
        EXPECT_EQ(rows["Size"], Narrow(FXQDaSizeText(std::stoull(recordSize))));
        EXPECT_EQ(Count(rows["Total"]), std::to_string(records));
        EXPECT_EQ(Count(rows["Free"]), std::to_string(free));
        EXPECT_EQ(rows.count("Space per i-node"), 0u);
        EXPECT_EQ(Rows(nt.get(), FXQDaPage::Statistic)["Files"], "3");
        EXPECT_EQ(Rows(nt.get(), FXQDaPage::FileSystem)["Useful information"], LayerSize(ntfsData));
    }

    // XFS as xfs_db reads its superblock: the programs register the Linux
    // file systems too, so the layer reads it rather than guessing ext2
    // from the partition type.
    const std::string sb = TestSupport::RunOutput(
        {"xfs_db", "-r", "-c", "sb 0", "-c",
         "p dblocks fdblocks blocksize logblocks inodesize icount ifree", parts[2].file});
    auto sbField = [&](const char* name) {
        const std::regex re(std::string("(^|\n)") + name + " = (\\d+)");
        std::smatch m;
        return std::regex_search(sb, m, re) ? m[2].str() : std::string();
    };
    {
        SCOPED_TRACE("mkfs.xfs");
        std::unique_ptr<FXQBrowserItem> p(PartitionAt(parts[2].start));
        ASSERT_NE(p, nullptr);
        auto fs = Rows(p.get(), FXQDaPage::FileSystem);
        EXPECT_EQ(fs["File system"], "XFS");
        EXPECT_EQ(fs["Size"], Narrow(FXQDaSizeSectorsText(parts[2].size * 512, parts[2].size)));
        EXPECT_EQ(fs["Volume label"], "");
        // Read, so the pages wait for the check like those of ext3.
        EXPECT_EQ(fs["Useful information"], "Calculating, please wait...");
        auto blocks = Rows(p.get(), FXQDaPage::Blocks);
        ASSERT_FALSE(sbField("dblocks").empty()) << sb;
        EXPECT_EQ(blocks["Size"], Narrow(FXQDaSizeText(std::stoull(sbField("blocksize")))));
        EXPECT_EQ(Count(blocks["Total"]), sbField("dblocks"));
        EXPECT_EQ(Count(blocks["Free"]), sbField("fdblocks"));
        const uint64_t logSectors =
            std::stoull(sbField("logblocks")) * std::stoull(sbField("blocksize")) / 512;
        EXPECT_EQ(Count(Rows(p.get(), FXQDaPage::Special)["Journal size"]),
                  std::to_string(logSectors));
        // The i-nodes as the superblock counts them: allocated and free.
        Analyse(parts[2].start);
        auto inodes = Rows(p.get(), FXQDaPage::Inodes);
        ASSERT_FALSE(sbField("icount").empty()) << sb;
        EXPECT_EQ(inodes["Size"], Narrow(FXQDaSizeText(std::stoull(sbField("inodesize")))));
        EXPECT_EQ(Count(inodes["Total"]), sbField("icount"));
        EXPECT_EQ(Count(inodes["Free"]), sbField("ifree"));
        EXPECT_EQ(inodes.count("Space per i-node"), 0u);
        // The check reads XFS for its blocks and counts no file data: the
        // page says so rather than showing an empty volume.
        EXPECT_EQ(Rows(p.get(), FXQDaPage::FileSystem)["Useful information"],
                  "Information is unavailable.");
    }
    {
        SCOPED_TRACE("mkswap");
        std::unique_ptr<FXQBrowserItem> p(PartitionAt(parts[3].start));
        ASSERT_NE(p, nullptr);
        auto rows = Rows(p.get(), FXQDaPage::FileSystem);
        EXPECT_EQ(rows["File system"], "Linux Swap");
        // Swap has no serial: a file system without one shows none rather
        // than the zeros of its block.
        EXPECT_EQ(rows.count("Serial number"), 1u);
        EXPECT_EQ(rows["Serial number"], "");
        // 4 KiB pages over the partition's 8192 sectors.
        EXPECT_EQ(Count(Rows(p.get(), FXQDaPage::Blocks)["Total"]), "1024");
    }
}

// A file system past 4 GiB: its sizes are 64-bit products of the counts.
TEST_F(DaPropertiesIntegration, SizesPast4GiBAreWhole) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    constexpr uint64_t kBlocks = 1310720;  // 5 GiB of 4 KiB blocks
    const std::string img =
        TestSupport::MakeImage("props_big.img", (kBlocks * 4096) + (2ull << 20));
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, type=83\n"));
    ASSERT_FALSE(
        TestSupport::RunOutput({"mkfs.ext3", "-q", "-F", "-I", "128", "-b", "4096", "-E",
                                "offset=1048576,lazy_itable_init=1", img, std::to_string(kBlocks)})
            .empty());
    ASSERT_TRUE(Open({img}));
    Analyse(2048);
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(2048));
    ASSERT_NE(part, nullptr);
    auto blocks = Rows(part.get(), FXQDaPage::Blocks);
    EXPECT_EQ(blocks["Total"], Narrow(FXQDaSizeCountText(kBlocks * 4096, kBlocks)));
    auto fs = Rows(part.get(), FXQDaPage::FileSystem);
    EXPECT_EQ(fs["Size"], Narrow(FXQDaSizeSectorsText(kBlocks * 4096, kBlocks * 8)));
}

// "Properties" is offered only with a current item; without one it opens
// nothing.
TEST_F(DaPropertiesIntegration, PropertiesNeedACurrentItem) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaProcessor processor(Browser(), nullptr, 0);
    new FXQDaProperties(&processor);
    AppKit::Recorder button;
    button.answer = 1;
    auto lastCommand = [&] {
        uint32_t id = 0;
        for (const AppKit::Received& r : button.received)
            if (r.type == MsgCommand) id = r.id;
        return id;
    };
    processor.onUpdate(FXQDaProperties::kId, &button, nullptr);
    EXPECT_EQ(lastCommand(), uint32_t(FXWindow::Disable));
    EXPECT_EQ(processor.onCommand(FXQDaProperties::kId, nullptr), 1);
    EXPECT_EQ(app_->getModalWindow(), nullptr) << "no dialog without an item";
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(kExtStart));
    ASSERT_NE(part, nullptr);
    Browser()->setCurrentItem(part.get(), false);
    processor.onUpdate(FXQDaProperties::kId, &button, nullptr);
    EXPECT_EQ(lastCommand(), uint32_t(FXWindow::Enable));
}

// The disk's pages: the geometry the layer reports and the image's size.
TEST_F(DaPropertiesIntegration, DiskPagesGiveTheGeometryAndSize) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    std::vector<FXQBrowserItem*> disks = Children(Browser()->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    if (auto* o = FXQDaBrowser::objectOf(disks[0])) o->Select();
    const uint64_t sectors = da_get_param(P::kMaxSect), heads = da_get_param(P::kMaxHead) + 1,
                   cylinders = da_get_param(P::kMaxCyl) + 1;
    auto* top = new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    std::map<std::string, std::string> rows;
    {
        FXQDaDiskProperty page(nullptr, Browser(), disks[0], FXQDaPage::DiskGeometry);
        page.setPageContainer(top);
        page.createPage(top);
        for (const FXQDaPropertyRow& r : page.rows()) rows[Narrow(r.label)] = Narrow(r.value);
    }
    delete top;
    for (FXQBrowserItem* d : disks) delete d;
    EXPECT_EQ(rows["Sectors per track"], std::to_string(sectors));
    EXPECT_EQ(rows["Heads"], std::to_string(heads));
    EXPECT_EQ(rows["Cylinders"], std::to_string(cylinders));
    EXPECT_EQ(rows["Total size"], Narrow(FXQDaSizeText(128ull << 20)));
}

// A hand-written MBR whose second primary begins inside the first.
TEST_F(DaPropertiesIntegration, OverlappingPrimariesShowTheStructureErrorPage) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = TestSupport::MakeImage("props_overlap.img", 16ull << 20);
    uint8_t mbr[512] = {};
    auto entry = [&](int n, uint32_t start, uint32_t size) {
        uint8_t* e = mbr + 446 + 16 * n;
        e[4] = 0x83;
        for (int i = 0; i < 4; ++i) {
            e[8 + i] = uint8_t(start >> (8 * i));
            e[12 + i] = uint8_t(size >> (8 * i));
        }
    };
    entry(0, 2048, 8192);
    entry(1, 4096, 8192);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    TestSupport::WriteAt(img, 0, mbr, sizeof mbr);
    const Platform::RunResult verify = TestSupport::RunTool({"sfdisk", "-V", img});
    EXPECT_NE((verify.out + verify.err).find("overlap"), std::string::npos)
        << "sfdisk agrees that they overlap: " << verify.out << verify.err;
    ASSERT_TRUE(Open({img}));
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(2048));
    ASSERT_NE(part, nullptr);
    if (auto* o = FXQDaBrowser::objectOf(part.get())) o->Select();
    EXPECT_NE(da_get_param(P::kStructErrs) & 0x1, 0u);
    auto rows = Rows(part.get(), FXQDaPage::StructureErrors);
    EXPECT_EQ(rows["line0"], "Overlapping");
}

// --- the check ---

constexpr int32_t kEnter = 0xFF0D, kDown = 0xFF54, kEscape = 0xFF1B;

class ThrowingCheckView : public FXQDaPropertyView {
public:
    using FXQDaPropertyView::FXQDaPropertyView;
    uint64_t runCheck() override {
        lockDuring = da_get_param(P::kLock);
        questionDuring = DiskHooks::GetIoErrorQuestion();
        throw Common::Error(0x1234, 0x70099u);
    }
    uint64_t lockDuring = 0;
    DiskHooks::IoErrorQuestion questionDuring = nullptr;
};

int32_t AskFail(uint32_t, int, uint64_t, uint32_t) {
    return DiskHooks::kIoErrorFail;
}
void OwnProgress(void*, uint8_t, uint32_t, uint32_t) {}

TEST_F(DaPropertiesIntegration, AThrowingCheckRestoresEveryHookAndEnds) {
    const std::string img = MakeMbrDisk("props_throw.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    DiskHooks::SetIoErrorQuestion(&AskFail);
    DaHooks::SetProgress(&OwnProgress);
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new ThrowingCheckView(top, Browser(), nullptr, 0x30000c00);
    top->create();
    view->startCheck();
    EXPECT_NE(view->questionDuring, &AskFail) << "the check goes on past read errors";
    EXPECT_EQ(view->checkError().Code(), 0x70099u);
    EXPECT_FALSE(view->running());
    EXPECT_EQ(da_get_param(P::kLock), 0u);
    EXPECT_EQ(DiskHooks::GetIoErrorQuestion(), &AskFail);
    EXPECT_EQ(DaHooks::GetProgress(), &OwnProgress);
    EXPECT_EQ(FXQDaPropertyView::current(), nullptr);
    // The default read-error answer fails a read again.
    EXPECT_EQ(DiskHooks::CallIoErrorQuestion(0, 0, 5, 0), DiskHooks::kIoErrorFail);
    view->stopCheck();
    EXPECT_FALSE(view->timerPending());
}

// A check that runs until the layer's cancel flag is set.
class CancellableCheckView : public FXQDaPropertyView {
public:
    using FXQDaPropertyView::FXQDaPropertyView;
    uint64_t runCheck() override {
        started.store(true);
        // The person closes the dialog while the check runs: the key goes
        // in on the GUI thread, queued there without waiting for it.
        if (auto* app = FXQDaApp::instance()) app->postToGui(closeJob, closeArg);
        while (da_get_param(P::kCancelFlag) == 0) std::this_thread::yield();
        ended.store(true);
        return 0;
    }
    void hideStatus() override {
        FXQDaPropertyView::hideStatus();
        if (started.load() && !stoppedAfterEnd) stoppedAfterEnd = ended.load() && !running();
    }
    std::atomic<bool> started{false}, ended{false};
    bool stoppedAfterEnd = false;
    FXQorvaneApp::Job closeJob = nullptr;
    void* closeArg = nullptr;
};

class CancellableDialog : public FXQDaPropertiesDialog {
public:
    using FXQDaPropertiesDialog::FXQDaPropertiesDialog;
    FXQPropertyView* createView(FXComposite* parent) override {
        view = new CancellableCheckView(parent, browser(), this, 0x30000c00);
        view->closeJob = closeJob;
        view->closeArg = closeArg;
        return view;
    }
    CancellableCheckView* view = nullptr;
    FXQorvaneApp::Job closeJob = nullptr;
    void* closeArg = nullptr;
};

TEST_F(DaPropertiesIntegration, ClosingDuringTheCheckReturnsAfterTheWorkerEnded) {
    const std::string img = MakeMbrDisk("props_close.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(2048));
    ASSERT_NE(part, nullptr);
    Browser()->setCurrentItem(part.get(), false);
    if (auto* o = FXQDaBrowser::objectOf(part.get())) o->Select();
    const uint64_t lockBefore = da_get_param(P::kLock);
    struct Close {
        DaPropertiesIntegration* stage;
        CancellableDialog* dialog = nullptr;
        bool runningWhenClosed = false;
    } close{this};
    CancellableDialog dialog(root_, Browser(), FXString(), FXString(), nullptr, 0x320000);
    close.dialog = &dialog;
    dialog.closeArg = &close;
    dialog.closeJob = [](void* a) -> int32_t {
        auto* c = static_cast<Close*>(a);
        c->runningWhenClosed = c->dialog->view->running();
        c->stage->pressKey(kEscape);
        return 0;
    };
    dialog.execute(PLACEMENT_OWNER);
    const bool runningWhenClosed = close.runningWhenClosed;
    ASSERT_NE(dialog.view, nullptr);
    EXPECT_TRUE(runningWhenClosed) << "the dialog was closed while the check ran";
    EXPECT_TRUE(dialog.view->stoppedAfterEnd) << "closing waits for the worker";
    EXPECT_FALSE(dialog.view->running());
    EXPECT_EQ(da_get_param(P::kCancelFlag), 0u) << "the cancel of the check does not outlive it";
    if (auto* o = FXQDaBrowser::objectOf(part.get())) o->Select();
    EXPECT_EQ(da_get_param(P::kLock), lockBefore) << "the check's lock is released";
}

// The disk of the read-error case: the image, one sector of which fails to
// read.
std::shared_ptr<TestSupport::ImageDisk> g_failing;

struct FailingSource : emulated_source {
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? g_failing : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        std::snprintf(out->model, sizeof out->model, "Failing disk");
        return true;
    }
};

std::unique_ptr<emulated_source> MakeFailingSource() {
    return std::make_unique<FailingSource>();
}

// The check goes on past a sector that does not read (it leaves zeros) and
// ends with the errors page; afterwards a read of that sector fails again,
// as it did before the check.
TEST_F(DaPropertiesIntegration, AReadErrorEndsTheCheckOnTheErrorsPageAndReadsFailAgainAfter) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    // The root folder's first block, as debugfs maps it.
    const std::string bmap = TestSupport::RunOutput({"debugfs", "-R", "bmap <2> 0", ext_});
    ASSERT_FALSE(bmap.empty());
    const uint64_t perBlock = std::stoull(Field(dumpe2fs_, "Block size")) / 512;
    const uint64_t bad = kExtStart + std::stoull(bmap) * perBlock;
    g_failing = std::make_shared<TestSupport::ImageDisk>(TestSupport::ImageDisk::Open(img));
    g_failing->FailAt(bad);
    // The person's answer to a failed read, outside the check: fail it.
    struct Question {
        DiskHooks::IoErrorQuestion saved = DiskHooks::SetIoErrorQuestion(&AskFail);
        ~Question() { DiskHooks::SetIoErrorQuestion(saved); }
    } question;
    da_set_emulated_source_maker(&MakeFailingSource);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    std::unique_ptr<FXQBrowserItem> part(PartitionAt(kExtStart));
    ASSERT_NE(part, nullptr);
    auto* o = FXQDaBrowser::objectOf(part.get());
    ASSERT_NE(o, nullptr);
    o->Select();
    const DiskHooks::IoErrorQuestion before = DiskHooks::GetIoErrorQuestion();
    static std::atomic<int> asked{0};
    asked = 0;
    struct Counting : FXQDaPropertyView {
        using FXQDaPropertyView::FXQDaPropertyView;
        uint64_t runCheck() override {
            // The view's question answers on; count what it is asked.
            static DiskHooks::IoErrorQuestion inner = nullptr;
            inner = DiskHooks::GetIoErrorQuestion();
            DiskHooks::SetIoErrorQuestion([](uint32_t d, int k, uint64_t s, uint32_t t) {
                ++asked;
                return inner(d, k, s, t);
            });
            const uint64_t r = FXQDaPropertyView::runCheck();
            DiskHooks::SetIoErrorQuestion(inner);
            return r;
        }
    };
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new Counting(top, Browser(), nullptr, 0x30000c00);
    top->create();
    view->startCheck();
    EXPECT_FALSE(view->running());
    EXPECT_GT(asked.load(), 0) << "the check met the bad sector";
    EXPECT_EQ(DiskHooks::GetIoErrorQuestion(), before);
    o->Select();
    EXPECT_NE(da_get_param(P::kFsError), 0u);
    EXPECT_EQ(da_get_param(P::kCheck), 0u) << "a check with a fault sets no check word";
    const std::string errors = Rows(part.get(), FXQDaPage::Errors)["line0"];
    EXPECT_EQ(errors.rfind("File system error: ", 0), 0u) << errors;
    EXPECT_EQ(Rows(part.get(), FXQDaPage::Statistic)["line0"], "Information is unavailable.");
    EXPECT_EQ(Rows(part.get(), FXQDaPage::FileSystem)["Useful information"],
              "Information is unavailable.");
    // The disk's own read of the sector fails, as the default answer says.
    da_set_param(P::kCurDisk, da_get_param(P::kDisk));
    auto* disk = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> sector(512);
    EXPECT_TRUE(bool(disk->IoOp(Fdisk::SimpleDisk::kRead, bad, sector.data(), 1)));
    view->stopCheck();
}

TEST_F(DaPropertiesIntegration, ProgressFollowsLowerReportsOnlyAndCreepsTo89) {
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new FXQDaPropertyView(top, Browser(), nullptr, 0x30000c00);
    top->create();
    struct Step {
        uint32_t before, current, total, after;
    };
    const Step steps[] = {
        {40, 95, 100, 40},
        {40, 10, 100, 10},
        {50, 1, 0, 50},
        // 64-bit: 50,000,000 of 100,000,000 is 50, not a wrapped product.
        {80, 50000000, 100000000, 50},
    };
    for (const Step& s : steps) {
        view->setProgress(s.before);
        view->onProgress(nullptr, 1, s.current, s.total);
        EXPECT_EQ(view->getProgress(), s.after) << s.current << "/" << s.total;
    }
    AppKit::DrivenClock clock;
    view->setProgress(85);
    view->handleMessage(nullptr, FXSEL(MsgTimeout, FXQDaPropertyView::TimerId), nullptr);
    for (int i = 0; i < 10; ++i) {
        clock.advance(FXQDaPropertyView::kTickMs);
        pump();
    }
    EXPECT_EQ(view->getProgress(), FXQDaPropertyView::kCreepLimit);
}

// --- the dialog ---

// Enter on the disk graph runs the processor's command 62 ("Properties");
// every page of the dialog, chosen by keys in the tree, is pictured once the
// check has run.
TEST_F(DaPropertiesIntegration, OpenedByCommand62FromTheGraphAndPictured) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaProcessor processor(Browser(), nullptr, 0);
    new FXQDaProperties(&processor);
    FXQDaGraphView* graph = Show(600);
    graph->setProcessor(&processor);
    AppKit::Recorder keys;
    keys.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void* data) -> int32_t {
        const auto* ev = static_cast<const FXEventRecord*>(data);
        if (type != MsgKeyPress || !ev || ev->code != kEnter) return 0;
        return processor.onCommand(FXQDaProperties::kId, nullptr);
    };
    graph->setTarget(&keys);
    FXQDaGraphHolderItem* ext = nullptr;
    for (FXQDaGraphHolderItem* b : Blocks(graph)) {
        auto space =
            Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(b->getItem()));
        if (space && FXQDaBrowser::isPartition(b->getItem()) && space->FirstSector() == kExtStart)
            ext = b;
    }
    ASSERT_NE(ext, nullptr);
    ClickOn(graph, ext);
    pump();
    ASSERT_NE(Browser()->getCurrentItem(), nullptr);
    const DiskHooks::IoErrorQuestion before = DiskHooks::GetIoErrorQuestion();
    std::vector<std::string> titles;
    bool checked = false, hooksBack = false;
    whenModal<FXQDaPropertiesDialog>([&](FXQDaPropertiesDialog* d) {
        FXQDaPropertyView* view = d->daView();
        ASSERT_NE(view, nullptr);
        runUntil([&] { return !view->running(); });
        checked = !view->timerPending();
        hooksBack = DiskHooks::GetIoErrorQuestion() == before;
        view->tree()->setFocus();
        int n = 0;
        for (FXTreeItem* item = view->tree()->getCurrentItem(); item; ++n) {
            auto* page = static_cast<FXQPropertyItem*>(item->getData());
            titles.push_back(Narrow(page->getName()));
            EXPECT_TRUE(
                WidgetKit::MatchesReference("da_properties_ext3_" + std::to_string(n), grab(d)))
                << titles.back();
            key(kDown);
            pump();
            FXTreeItem* next = view->tree()->getCurrentItem();
            if (next == item) break;
            item = next;
        }
        key(kEscape);
    });
    graph->setFocus();
    key(kEnter);
    pump();
    EXPECT_TRUE(checked) << "the bar's timer ends with the check";
    EXPECT_TRUE(hooksBack) << "the read-error question is the default again after the check";
    const std::vector<std::string> want = {"General", "Signature", "File system", "Special",
                                           "Blocks",  "I-nodes",   "Statistic",   "Errors"};
    EXPECT_EQ(titles, want);
    EXPECT_EQ(app_->getModalWindow(), nullptr);
}

}  // namespace

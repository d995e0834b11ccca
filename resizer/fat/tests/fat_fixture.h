// Fixtures of the FAT processor tests: volumes made by mkfs.fat and filled
// with mtools, and an independent reading of their FATs and file chains
// (raw FAT entries decoded here, chains as mshowfat reports them), against
// which the processors are judged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/fat/fs_fat.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"

namespace FatTest {

// Runs one mtools command and hands back its result unchecked, so the caller must look at the
// status or text; Mt is the form that asserts. The C locale keeps messages in the wording the
// tests search for, MTOOLS_SKIP_CHECK accepts boot sectors mtools would otherwise turn down, and
// MTOOLS_NO_VFAT=0 keeps long names on.
inline Platform::RunResult Mtools(const std::vector<std::string>& argv) {
    Platform::RunOptions options;
    options.redirect_program = false;
    options.env = {"LANG=C", "LC_ALL=C", "MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=0"};
    return Platform::Run(argv, options);
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    // Opened at its end, so that tellg gives the size. The file must exist: for one that does not
    // open, tellg gives -1 and the vector constructor throws.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(size_t(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates first, so nothing of a longer older file stays behind the new bytes.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// mkfs.fat over a fresh image of the sectors.
inline void MakeFat(const std::string& path, uint64_t sectors,
                    const std::vector<std::string>& args) {
    ASSERT_TRUE(TestSupport::MakeImageFile(path, sectors * 512));
    std::vector<std::string> argv = {"mkfs.fat"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    Platform::RunResult r = TestSupport::RunTool(argv);
    // A failed assertion returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// For steps that must succeed. The assertion needs a void function, so the command's output
// appears in the failure text but is not returned.
inline void Mt(const std::vector<std::string>& argv) {
    Platform::RunResult r = Mtools(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
}

// A host file of the size with varied bytes.
inline std::string HostFile(const TestSupport::TempDir& dir, const std::string& name, size_t size,
                            int seed = 1) {
    std::string bytes(size, '\0');
    // The bytes repeat every 251 positions but shift by one after each 509, and seeds less than
    // 251 apart differ in every byte. With seed 1, bytes 0 and 251 are both 17 and byte 509 is
    // 182, so swapped or misplaced clusters show up in a comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed * 17 + i / 509) % 251);
    return dir.Write(name, bytes);
}

// The tree every copied source holds: long names, deep folders, a
// directory of several clusters, a 0-byte file, a fragmented file.
inline void Fill(const TestSupport::TempDir& dir, const std::string& img) {
    // Parents stand before their children because mmd makes the folders in the order given.
    Mt({"mmd", "-i", img, "::/Deep", "::/Deep/er", "::/Deep/er/and", "::/Deep/er/and/deeper",
        "::/Many small files here", "::/EMPTYDIR"});
    Mt({"mcopy", "-i", img, HostFile(dir, "a", 12345), "::/A file with a long name.dat"});
    Mt({"mcopy", "-i", img, HostFile(dir, "z", 0), "::/Nothing in here.txt"});
    Mt({"mcopy", "-i", img, HostFile(dir, "d", 70000, 2), "::/Deep/er/and/deeper/leaf.bin"});
    Mt({"mcopy", "-i", img, HostFile(dir, "o", 1, 3), "::/Deep/er/ONE.TXT"});
    // Enough long names for a directory of several clusters.
    std::vector<std::string> many = {"mcopy", "-i", img};
    // Sizes run from 1 to 3000 and are never 0: i = 1 gives 398 bytes, i = 8 gives 177. Each name
    // of 31 or 32 characters takes three long-name slots and a short one, so the directory holds
    // 40 * 4 * 32 = 5120 bytes besides its dot entries, more than one cluster of 8 sectors.
    for (int i = 0; i < 40; ++i)
        many.push_back(HostFile(dir, "small file number " + std::to_string(i) + " of many.txt",
                                size_t((i * 397) % 3000 + 1), i));
    many.push_back("::/Many small files here/");
    Mt(many);
    // Holes, then a file that fills them.
    std::vector<std::string> holes = {"mcopy", "-i", img};
    for (int i = 0; i < 8; ++i) holes.push_back(HostFile(dir, "HOLE" + std::to_string(i), 5000, i));
    holes.push_back("::/");
    Mt(holes);
    // The even files stay and keep the freed runs from joining. The next file, at 150000 bytes, is
    // larger than the four freed ones together (20000), so it cannot fit in the holes alone.
    Mt({"mdel", "-i", img, "::/HOLE1", "::/HOLE3", "::/HOLE5", "::/HOLE7"});
    Mt({"mcopy", "-i", img, HostFile(dir, "f", 150000, 9), "::/Fragmented file.bin"});
}

// The boot sector's geometry, read here on its own.
struct RawGeometry {
    // Sizes are in sectors of 512 bytes. spc is sectors per cluster, spf sectors per FAT, and
    // first the sector, counted from the volume's start, where cluster number 2 begins.
    uint32_t spc = 0, reserved = 0, fats = 0, spf = 0, rootSectors = 0, first = 0;
    uint64_t clusters = 0;
    int bits = 0;
    uint32_t rootCluster = 0;
};

// Needs at least the boot sector in img and a non-zero cluster size, which is a divisor below.
inline RawGeometry ReadGeometry(const std::vector<uint8_t>& img) {
    namespace B = Processor::Bytes;
    const uint8_t* s = img.data();
    RawGeometry g;
    g.spc = s[13];
    g.reserved = B::GetLe16(s + 14);
    g.fats = s[16];
    // Root entries of 32 bytes, rounded up to sectors: 512 entries give 32, 16 give 1, and the 0
    // of FAT32 gives 0.
    g.rootSectors = (B::GetLe16(s + 17) * 32 + 511) / 512;
    // A zero in the 16-bit field means the 32-bit one holds the value; the total sector count
    // follows the same rule.
    g.spf = B::GetLe16(s + 22) ? B::GetLe16(s + 22) : B::GetLe32(s + 36);
    const uint64_t total = B::GetLe16(s + 19) ? B::GetLe16(s + 19) : B::GetLe32(s + 32);
    g.first = g.reserved + g.fats * g.spf + g.rootSectors;
    // The division drops a partial cluster at the end of the volume.
    g.clusters = (total - g.first) / g.spc;
    // FAT32 is told by its zero 16-bit FAT size, the other two by the cluster count alone: 4084
    // clusters are FAT12, 4085 are FAT16.
    g.bits = B::GetLe16(s + 22) == 0 ? 32 : g.clusters < 4085 ? 12 : 16;
    g.rootCluster = g.bits == 32 ? B::GetLe32(s + 44) : 0;
    return g;
}

// FAT entry of cluster number c in copy k.
inline uint32_t RawEntry(const std::vector<uint8_t>& img, const RawGeometry& g, uint64_t c,
                         uint32_t k = 0) {
    namespace B = Processor::Bytes;
    const uint8_t* fat = img.data() + (uint64_t(g.reserved) + uint64_t(k) * g.spf) * 512;
    if (g.bits == 12) {
        // Two entries share three bytes. Entry 4 is the low 12 bits of the word at byte 6, entry 5
        // the high 12 bits of the word at byte 7.
        const uint32_t w = B::GetLe16(fat + c * 3 / 2);
        return c & 1 ? w >> 4 : w & 0xFFF;
    }
    if (g.bits == 16) return B::GetLe16(fat + c * 2);
    // The top four bits of a FAT32 entry are reserved and no part of the cluster number.
    return B::GetLe32(fat + c * 4) & 0x0FFFFFFF;
}

// Changes copy k in memory only. The other FAT copies keep their old entry, and the image file
// changes when the caller writes the bytes back.
inline void PutRawEntry(std::vector<uint8_t>& img, const RawGeometry& g, uint64_t c, uint32_t v,
                        uint32_t k = 0) {
    namespace B = Processor::Bytes;
    uint8_t* fat = img.data() + (uint64_t(g.reserved) + uint64_t(k) * g.spf) * 512;
    if (g.bits == 12) {
        uint8_t* p = fat + c * 3 / 2;
        uint32_t w = B::GetLe16(p);
        // Four bits of this word belong to the neighbouring entry and must survive: the low ones
        // when c is odd, the high ones when it is even.
        w = c & 1 ? (w & 0x000F) | (v << 4) : (w & 0xF000) | (v & 0xFFF);
        B::PutLe16(p, uint16_t(w));
    } else if (g.bits == 16) {
        B::PutLe16(fat + c * 2, uint16_t(v));
    } else {
        B::PutLe32(fat + c * 4, v);
    }
}

// Cluster indexes with a non-zero FAT entry (bad ones left out).
inline std::set<uint64_t> NonZeroClusters(const std::vector<uint8_t>& img) {
    const RawGeometry g = ReadGeometry(img);
    const uint32_t bad = g.bits == 12 ? 0xFF7 : g.bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    std::set<uint64_t> out;
    // Cluster numbers start at 2, since entries 0 and 1 stand for no cluster. The set holds
    // indexes from 0, so number 2 is stored as 0.
    for (uint64_t c = 2; c < g.clusters + 2; ++c) {
        const uint32_t v = RawEntry(img, g, c);
        if (v != 0 && v != bad) out.insert(c - 2);
    }
    return out;
}

// A chain of cluster numbers from the first one.
inline std::vector<uint64_t> RawChain(const std::vector<uint8_t>& img, uint64_t first) {
    const RawGeometry g = ReadGeometry(img);
    std::vector<uint64_t> out;
    // An end mark lies above the last cluster number and a free entry below 2, so both stop the
    // walk. A looping chain stops after one number more than the volume has clusters. The result
    // holds numbers, not indexes.
    for (uint64_t c = first; c >= 2 && c < g.clusters + 2 && out.size() <= g.clusters;
         c = RawEntry(img, g, c))
        out.push_back(c);
    return out;
}

// The cluster indexes mshowfat reports for a path ("<6-142> <150>").
inline std::set<uint64_t> Clusters(const std::string& img, const std::string& path) {
    Platform::RunResult r = Mtools({"mshowfat", "-i", img, "::" + path});
    std::set<uint64_t> out;
    EXPECT_EQ(r.status, 0) << r.err;
    // Each bracket is one run with both ends included: "<6-142> <150>" adds the indexes 4 to 140
    // and 148.
    for (size_t at = r.out.find('<'); at != std::string::npos; at = r.out.find('<', at + 1)) {
        const size_t end = r.out.find('>', at);
        const std::string run = r.out.substr(at + 1, end - at - 1);
        const size_t dash = run.find('-');
        const uint64_t a = std::stoull(run.substr(0, dash));
        const uint64_t b = dash == std::string::npos ? a : std::stoull(run.substr(dash + 1));
        for (uint64_t c = a; c <= b; ++c) out.insert(c - 2);
    }
    return out;
}

// Paths keep their leading slash and lose a trailing one, as in "/Deep/er", so Clusters can put
// "::" before them.
struct Tree {
    std::vector<std::string> files;  // paths below ::
    std::vector<std::string> dirs;
};

inline Tree ListTree(const std::string& img) {
    Platform::RunResult r = Mtools({"mdir", "-/", "-b", "-a", "-i", img, "::/"});
    Tree t;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines that are no paths are passed over. The status is not checked, so a failed mdir
        // gives an empty tree.
        if (line.rfind("::", 0) != 0) continue;
        std::string path = line.substr(2);
        if (!path.empty() && path.back() == '/') {
            path.pop_back();
            t.dirs.push_back(path);
        } else {
            t.files.push_back(path);
        }
    }
    return t;
}

// The clusters reachable from the directory tree, and the FAT32 root chain.
inline std::set<uint64_t> ReachableClusters(const std::string& img) {
    // The result uses the same indexes as NonZeroClusters, so the two sets can be compared
    // directly; a cluster only in the latter is allocated but belongs to no file or folder.
    const std::vector<uint8_t> bytes = FileBytes(img);
    const RawGeometry g = ReadGeometry(bytes);
    std::set<uint64_t> out;
    const Tree t = ListTree(img);
    for (const auto* list : {&t.files, &t.dirs})
        for (const std::string& p : *list)
            for (uint64_t c : Clusters(img, p)) out.insert(c);
    // A FAT32 root is an ordinary chain that starts at the cluster named in the boot sector. The
    // FAT12 and FAT16 root lies before the data clusters and takes none.
    if (g.bits == 32)
        for (uint64_t c : RawChain(bytes, g.rootCluster)) out.insert(c - 2);
    return out;
}

inline std::set<uint64_t> SetBits(const Bitmap& b) {
    std::set<uint64_t> out;
    for (uint64_t i = 0; i < b.Size(); ++i)
        if (b.Test(i)) out.insert(i);
    return out;
}

// The description of the volume that fills the whole image disk, with the
// FAT types allowed.
inline resizer::VolumeInfo Volume(Fdisk::SimpleDisk* disk, uint64_t first = 0,
                                  uint64_t sectors = 0) {
    resizer::VolumeInfo v;
    v.disk = disk;
    v.sectorSize = 512;
    v.firstSector = first;
    // Zero sectors means the rest of the disk: 40063 sectors with first = 63 give 40000. The
    // description keeps a bare pointer, so the disk must outlive it.
    v.partitionSectors = sectors ? sectors : disk->SectorCount() - first;
    v.allowedTypes = 1u << resizer::kFsFAT16 | 1u << resizer::kFsFAT32;
    return v;
}

// Throws std::bad_cast when the processor is of another kind.
inline resizer::FATProcessor& AsFat(resizer::FSProcessor& p) {
    return dynamic_cast<resizer::FATProcessor&>(p);
}

// Gives the code of the Common::Error that f throws, or 0 when it returns normally; exceptions of
// other types pass through.
template <typename F>
uint32_t RaisedNumber(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

template <typename F>
std::string RaisedText(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        std::string out;
        e.Describe().toUTF8String(out);
        return out;
    }
    return std::string();
}

// The comma operator runs both registrations while static objects are set up. Being inline, it is
// one variable for the whole program, so they run once however many test files include this
// header.
inline const bool kRegistered =
    (resizer::RegisterNoFSProcessor(), resizer::RegisterProcessors(), true);

}  // namespace FatTest

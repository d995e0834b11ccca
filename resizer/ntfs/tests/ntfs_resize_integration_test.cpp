// Copying, moving, growing and shrinking NTFS volumes made by mkntfs and
// filled through ntfs-3g, run through the operation driver as the
// programs run them. Each result is judged by ntfs-3g's tools: ntfsfix -n
// and ntfsresize's consistency check find nothing, ntfsinfo shows the
// planned size, the processor's own full check passes with an empty $Bad
// stream, every directory's index entries agree with their records as
// ntfsinfo shows them (flags and data sizes), and every file, named stream and sparse layout read
// through ntfs-3g equals the source's. Refusals (a target too small, a dirty volume, an unclean
// $LogFile, a hibernated system, another cluster size) leave the image byte for byte as it was; a
// write failure midway reports the target as changed and leaves the source of a copy untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "processor/byte_order.h"
#include "resizer/fs_operation.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "resizer/registry/register_processors.h"

namespace {

using namespace resizer;
using namespace NtfsTest;
using Processor::Bytes::GetLe16;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;
using TestSupport::RunTool;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1u << 20;

std::string Text(const Common::Error& e) {
    std::string out;
    e.Describe().toUTF8String(out);
    char code[16];
    std::snprintf(code, sizeof code, " (%#x)", e.Code());
    return out + code;
}

bool SkipUnlessTools() {
    std::string why = MissingForFill();
    for (const char* t : {"ntfsfix", "ntfsinfo", "ntfsresize", "ntfscat", "setfattr"})
        if (why.empty() && !TestSupport::HaveTool(t)) why = TestSupport::MissingTool(t);
    if (why.empty()) return false;
    TestSupport::Skip(why);
    return true;
}

// Path -> MD5 and allocated blocks of every file and named stream, as
// ntfs-3g reads them.
using Tree = std::map<std::string, std::string>;

std::string ReadTree(const std::string& image, Tree& tree) {
    tree.clear();
    return WithMounted(image, {"-o", "ro,streams_interface=windows"}, [&](const std::string& m) {
        for (const auto& e : fs::recursive_directory_iterator(m)) {
            const std::string rel = e.path().string().substr(m.size());
            struct stat st;
            if (lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("stat " + rel);
            if (S_ISDIR(st.st_mode)) {
                tree[rel] = "dir";
                continue;
            }
            tree[rel] = FileDigest(e.path()) + " " + std::to_string(st.st_blocks);
        }
        for (const char* stream : {"/streams:named", "/streams:tiny"})
            tree[stream] = FileDigest(m + stream);
    });
}

// The bytes of src at sector `first` of a new sparse image of `sectors`.
void Place(const std::string& src, const std::string& dst, uint64_t first, uint64_t sectors) {
    ASSERT_TRUE(TestSupport::MakeImageFile(dst, sectors * 512));
    std::ifstream in(src, std::ios::binary);
    std::fstream out(dst, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> chunk(kMiB);
    uint64_t at = first * 512;
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const size_t n = size_t(in.gcount());
        bool zero = true;
        for (size_t i = 0; i < n && zero; ++i) zero = chunk[i] == 0;
        if (!zero) {
            out.seekp(std::streamoff(at));
            out.write(chunk.data(), std::streamsize(n));
        }
        at += n;
    }
}

// The sectors [first, first + count) of an image as an image of their own.
void Extract(const std::string& src, const std::string& dst, uint64_t first, uint64_t count) {
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    in.seekg(std::streamoff(first * 512));
    std::vector<char> chunk(kMiB);
    uint64_t left = count * 512;
    while (left > 0) {
        const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
        in.read(chunk.data(), std::streamsize(n));
        ASSERT_EQ(size_t(in.gcount()), n);
        out.write(chunk.data(), std::streamsize(n));
        left -= n;
    }
}

// An image disk that notes the sectors whose first access is a write: a
// failure injected there is a write failure, never a read of something the
// copy looks at first.
class FirstWriteDisk : public Fdisk::SimpleDisk {
public:
    explicit FirstWriteDisk(TestSupport::ImageDisk& inner) : inner_(inner) {
        SetUp(inner.SectorSize(), inner.LastSector(), inner.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        for (uint64_t k = first; k < first + count && op != kFlush; ++k)
            if (touched_.insert(k).second && op == kWrite) writtenFirst_.push_back(k);
        return inner_.IoOp(op, first, buffer, count);
    }
    const std::vector<uint64_t>& WrittenFirst() const { return writtenFirst_; }

private:
    TestSupport::ImageDisk& inner_;
    std::set<uint64_t> touched_;
    std::vector<uint64_t> writtenFirst_;
};

VolumeInfo Place(Fdisk::SimpleDisk& disk, uint64_t first, uint64_t sectors) {
    VolumeInfo v;
    v.disk = &disk;
    v.sectorSize = 512;
    v.firstSector = first;
    v.partitionSectors = sectors;
    v.allowedTypes = 0xFFE;
    return v;
}

// One filled source volume per cluster size, made once.
struct Source {
    std::string image;
    Tree tree;
    std::string why;
};

TestSupport::TempDir& Shared() {
    static TestSupport::TempDir dir;
    return dir;
}

// Compressed files (in a folder marked compressed, written through
// ntfs-3g's compression option) and a sparse file whose holes start and
// end off any power-of-two grouping of clusters.
std::string AddCompressedAndSparse(const std::string& image, bool mixed) {
    return WithMounted(image, {"-o", "compression"}, [=](const std::string& m) {
        fs::create_directories(m + "/compressed");
        const Platform::RunResult r = RunTool(
            {"setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000810", m + "/compressed"});
        if (!r.started || r.status != 0) throw std::runtime_error("setfattr: " + r.err);
        for (int f = 0; f < 3; ++f) {
            std::ofstream out(m + "/compressed/c" + std::to_string(f), std::ios::binary);
            for (uint32_t i = 0; i < 300000u * (f + 1); ++i)
                out.put(char("abcdefgh"[(i / 7 + f) % 8]));
        }
        // Units of which part compresses and part does not, a hole of
        // whole units and a short tail: cut for smaller clusters, some of
        // the new units stay compressed and some are stored expanded (not
        // in the fragmented fixtures, which keep the layout their cases
        // were made for).
        if (mixed) {
            std::ofstream out(m + "/compressed/mixed", std::ios::binary);
            uint32_t x = 12345;
            auto noise = [&](uint32_t bytes) {
                for (uint32_t i = 0; i < bytes; ++i) {
                    x = x * 1103515245u + 12345u;
                    out.put(char(x >> 24));
                }
            };
            for (int u = 0; u < 12; ++u) {
                noise(uint32_t(24576 + 1024 * u));
                for (int i = 0; i < 40960 - 1024 * u; ++i) out.put(char('a' + i % 3));
            }
            out.seekp(std::streamoff(12 * 65536 + 5 * 65536));
            noise(10000);
        }
        std::ofstream sparse(m + "/holes_off_grid", std::ios::binary);
        for (uint64_t at :
             {uint64_t(0), uint64_t(37) << 10, uint64_t(301) << 10, uint64_t(1027) << 10}) {
            sparse.seekp(std::streamoff(at));
            std::vector<char> data(5000, char(at >> 10));
            sparse.write(data.data(), std::streamsize(data.size()));
        }
    });
}

// A file in thousands of fragments, its run list split over extension
// records behind an attribute list: small files are written, the free
// space filled, every other small file deleted and the file written into
// the holes; the filler goes again, so that the volume has room to move.
// With `heavy`, six times the fragments: the list of its extents, rebuilt
// after a shrink, no longer fits the base record. With `odd`, holes of
// three clusters: under clusters twice as large every third target cluster
// of the file stays where it is and the others move, so its run list
// grows.
std::string AddFragmentedFile(const std::string& image, bool heavy = false, bool odd = false) {
    const int files = heavy ? 13500 : odd ? 3000 : 2400;
    const size_t size = odd ? 3072 : 2048;
    const uint32_t words = heavy ? 6000 * 2048 / 4 : odd ? 4000 * 1024 / 4 : 1000 * 2048 / 4;
    return WithMounted(image, {}, [=](const std::string& m) {
        fs::create_directories(m + "/frag");
        for (int i = 0; i < files; ++i) {
            std::ofstream f(m + "/frag/x" + std::to_string(i), std::ios::binary);
            const std::string bytes(size, char('a' + i % 26));
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
        ::sync();
        // Until no chunk fits any more, the space kept for $MFT included.
        for (const char* name : {"/filler", "/filler2", "/filler3"}) {
            FILE* f = std::fopen((m + name).c_str(), "wb");
            if (!f) throw std::runtime_error("filler");
            const std::vector<char> chunk(4 << 10, 0x55);
            while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() &&
                   std::fflush(f) == 0) {
            }
            std::fclose(f);
            ::sync();
        }
        for (int i = 0; i < files; i += 2) fs::remove(m + "/frag/x" + std::to_string(i));
        ::sync();
        {
            std::ofstream f(m + "/fragmented", std::ios::binary);
            for (uint32_t i = 0; i < words; ++i) {
                const uint32_t v = i * 2654435761u;
                f.write(reinterpret_cast<const char*>(&v), 4);
            }
        }
        ::sync();
        for (const char* name : {"/filler", "/filler2", "/filler3"}) fs::remove(m + name);
    });
}

const Source& SourceFor(uint32_t cluster, uint64_t mib, bool compressed = true,
                        bool fragmented = false, bool heavy = false, bool odd = false) {
    static std::map<uint32_t, Source> made;
    const uint32_t key = cluster * 16 + (compressed ? 1 : 0) + (fragmented ? 2 : 0) +
                         (heavy ? 4 : 0) + (odd ? 8 : 0);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    Source& s = made[key];
    s.image = Shared().File("source" + std::to_string(key) + ".img");
    s.why = MakeNtfs(s.image, mib * kMiB, cluster);
    if (s.why.empty()) s.why = FillVolume(s.image, nullptr, false);
    if (s.why.empty() && compressed) s.why = AddCompressedAndSparse(s.image, !fragmented);
    if (s.why.empty() && fragmented) {
        s.why = AddFragmentedFile(s.image, heavy, odd);
        // The fixture is only worth its name with the data in extents.
        const Platform::RunResult r = RunTool({"ntfsinfo", "-F", "/fragmented", s.image});
        size_t extents = 0;
        for (size_t at = r.out.find("Dumping attribute $DATA"); at != std::string::npos;
             at = r.out.find("Dumping attribute $DATA", at + 1))
            ++extents;
        if (s.why.empty() && extents < 2)
            s.why = "the fragmented file has " + std::to_string(extents) + " extents";
    }
    if (s.why.empty()) s.why = ReadTree(s.image, s.tree);
    return s;
}

struct Case {
    const char* name;
    uint32_t cluster;
    uint64_t sourceMiB;
    bool otherDisk;
    uint64_t sourceStart;  // sectors
    uint64_t targetStart;  // sectors
    uint64_t targetSectors;
    // Used clusters lie past the new end and must move.
    bool relocates = false;
    // Another cluster size for the target (bytes), 0 for the source's.
    uint32_t targetCluster = 0;
    // The source holds compressed files and holes off any grouping (always
    // with the source's cluster size).
    bool compressed = false;
    // The source holds a file whose run list is split over extension
    // records (written after the compressed files).
    bool fragmented = false;
    // Its fragments are three clusters long (see AddFragmentedFile).
    bool odd = false;
};

const Case kCases[] = {
    {"copy to another disk, same size", 4096, 96, true, 0, 0, 96 * 2048},
    {"copy to another disk, larger", 65536, 256, true, 0, 0, 400 * 2048},
    {"grow in place", 1024, 96, false, 2048, 2048, 160 * 2048 + 7},
    {"shrink in place", 4096, 96, false, 2048, 2048, 40 * 2048, true},
    {"shrink in place, 64 KiB clusters", 65536, 256, false, 0, 0, 120 * 2048, true},
    {"move up, overlapping", 4096, 96, false, 2048, 2048 + 40 * 2048 + 1, 96 * 2048},
    {"move down, overlapping, smaller", 1024, 96, false, 2048 + 30 * 2048, 2048, 80 * 2048},
    {"move up, apart", 1024, 96, false, 2048, 2048 + 100 * 2048, 96 * 2048},
    {"copy to another disk, clusters / 4", 4096, 96, true, 0, 0, 96 * 2048, false, 1024},
    {"shrink in place, clusters / 4", 65536, 256, false, 0, 0, 120 * 2048, true, 16384},
    {"move down, clusters / 4", 4096, 96, false, 2048 + 8 * 2048, 2048, 96 * 2048, false, 1024},
    {"copy to another disk, clusters x 4", 4096, 96, true, 0, 0, 96 * 2048, false, 16384},
    {"copy to another disk, clusters x 2", 1024, 96, true, 0, 2048, 80 * 2048, false, 2048},
    {"move up, apart, clusters x 4", 1024, 96, false, 2048, 2048 + 100 * 2048, 96 * 2048, false,
     4096},
    {"copy to another disk, compressed, clusters x 4", 4096, 96, true, 0, 0, 96 * 2048, false,
     16384, true},
    {"copy to another disk, compressed, clusters x 2", 1024, 96, true, 0, 0, 96 * 2048, false, 2048,
     true},
    {"fragmented, copy to another disk", 1024, 96, true, 0, 0, 96 * 2048, false, 0, false, true},
    {"fragmented, copy to another disk, clusters x 2", 1024, 96, true, 0, 0, 96 * 2048, false, 2048,
     true, true},
    {"fragmented, in place, clusters x 4", 1024, 96, false, 2048, 2048, 96 * 2048, false, 4096,
     true, true},
    // The fragmented file's runs, packed below the new end, overflow its
    // records: the file is rebuilt over more extension records.
    {"fragmented, shrink in place, rebuilt", 1024, 96, false, 0, 0, 60 * 2048, true, 0, true, true},
    {"fragmented, copy to a smaller disk", 1024, 96, true, 0, 0, 60 * 2048, false, 0, true, true},
    {"in place, clusters x 2", 4096, 96, false, 2048, 2048, 96 * 2048, false, 8192},
    {"shrink in place, clusters x 2", 4096, 96, false, 2048, 2048, 40 * 2048, true, 8192},
    {"grow in place, clusters x 4", 1024, 96, false, 2048, 2048, 160 * 2048 + 7, false, 4096},
    {"move down, overlapping, clusters x 2", 4096, 96, false, 2048 + 8 * 2048, 2048, 96 * 2048,
     false, 8192},
    {"move up, overlapping, clusters x 2", 1024, 96, false, 2048, 2048 + 24 * 2048, 96 * 2048,
     false, 2048},
    {"in place, compressed, clusters x 2", 1024, 96, false, 2048, 2048, 96 * 2048, false, 2048,
     true},
    // In place, every third target cluster of the file stays and its run
    // lists outgrow their records: the file is rebuilt. To another disk
    // its groups are packed and its extents keep fewer target clusters.
    {"fragments of three, in place, clusters x 2", 1024, 96, false, 0, 0, 96 * 2048, false, 2048,
     true, true, true},
    {"fragments of three, copy to another disk, clusters x 4", 1024, 96, true, 0, 0, 96 * 2048,
     false, 4096, true, true, true},
    // Compression units cut into units of the smaller clusters.
    {"copy to another disk, compressed, clusters / 4", 4096, 96, true, 0, 0, 96 * 2048, false, 1024,
     true},
    {"shrink in place, compressed, clusters / 8", 4096, 96, false, 2048, 2048, 40 * 2048, true, 512,
     true},
    {"grow in place, compressed, clusters / 2", 1024, 96, false, 2048, 2048, 160 * 2048 + 7, false,
     512, true},
    {"move up, apart, compressed, clusters / 2", 1024, 96, false, 2048, 2048 + 100 * 2048,
     96 * 2048, false, 512, true},
    {"move up, overlapping, compressed, clusters / 4", 4096, 96, false, 2048, 2048 + 24 * 2048 + 1,
     96 * 2048, false, 1024, true},
    {"move down, overlapping, compressed, clusters / 2", 1024, 96, false, 2048 + 8 * 2048, 2048,
     96 * 2048, false, 512, true},
};

// The same files with the same bytes; under larger clusters (`grows`)
// every allocation is rounded up and a hole that does not fill a whole new
// cluster is stored as zeros: no fewer blocks. Compressed files cut into
// the units of smaller clusters (`cut`) take other counts of blocks.
void ExpectSameFiles(const Tree& tree, const Tree& source, bool grows, bool cut = false) {
    EXPECT_EQ(tree.size(), source.size());
    for (const auto& [path, value] : source) {
        auto f = tree.find(path);
        if (f == tree.end()) {
            ADD_FAILURE() << path << " missing";
            continue;
        }
        if (cut && path.rfind("/compressed/", 0) == 0) {
            EXPECT_EQ(f->second.substr(0, f->second.find(' ')), value.substr(0, value.find(' ')))
                << path;
            continue;
        }
        if (!grows) {
            EXPECT_EQ(f->second, value) << path;
            continue;
        }
        // Larger clusters round every allocation up, and a hole that does
        // not fill a whole new cluster is stored as zeros: the same bytes
        // in no fewer blocks.
        const size_t space = value.find(' '), got = f->second.find(' ');
        EXPECT_EQ(f->second.substr(0, got), value.substr(0, space)) << path;
        if (space != std::string::npos && got != std::string::npos) {
            EXPECT_GE(std::stoull(f->second.substr(got + 1)), std::stoull(value.substr(space + 1)))
                << path;
        }
    }
}

// The number in the last parentheses of a line ("... (0x00000820)"), or
// the first number after the colon (decimal, or hexadecimal after 0x).
uint64_t FieldValue(const std::string& line) {
    const size_t open = line.rfind('(');
    if (open != std::string::npos && line.compare(open, 3, "(0x") == 0)
        return std::strtoull(line.c_str() + open + 1, nullptr, 16);
    const size_t colon = line.find(':');
    return colon == std::string::npos ? 0 : std::strtoull(line.c_str() + colon + 1, nullptr, 0);
}

// What ntfsinfo shows of one record: its standard information flags and
// its unnamed data's first extent.
struct RecordView {
    uint64_t flags = 0;
    bool nonResidentData = false;
    uint64_t dataFlags = 0, allocated = 0, size = 0, compressed = 0;
};

RecordView ViewRecord(const std::string& image, uint64_t n) {
    const Platform::RunResult r = RunTool({"ntfsinfo", "-v", "-i", std::to_string(n), image});
    RecordView v;
    std::istringstream lines(r.out);
    std::string line, section;
    bool unnamed = false, resident = true, first = false, taken = false;
    RecordView data;
    auto finish = [&] {
        if (section == "$DATA" && unnamed && !resident && first && !taken) {
            data.nonResidentData = true;
            v.nonResidentData = true;
            v.dataFlags = data.dataFlags;
            v.allocated = data.allocated;
            v.size = data.size;
            v.compressed = data.compressed;
            taken = true;
        }
    };
    while (std::getline(lines, line)) {
        if (line.rfind("Dumping attribute ", 0) == 0) {
            finish();
            section = line.substr(18, line.find(' ', 18) - 18);
            unnamed = false;
            resident = true;
            first = false;
            data = {};
            continue;
        }
        auto has = [&](const char* key) { return line.find(key) != std::string::npos; };
        if (section == "$STANDARD_INFORMATION" && has("File attributes:"))
            v.flags = FieldValue(line);
        if (section != "$DATA") continue;
        if (has("Name length:")) unnamed = FieldValue(line) == 0;
        if (has("Resident:")) resident = !has("No");
        if (has("Lowest VCN")) first = FieldValue(line) == 0;
        if (has("Attribute flags:")) data.dataFlags = FieldValue(line);
        if (has("Data size:")) data.size = FieldValue(line);
        if (has("Allocated size:")) data.allocated = FieldValue(line);
        if (has("Compressed size:")) data.compressed = FieldValue(line);
    }
    finish();
    return v;
}

// Every directory's index read against the records, as ntfsinfo shows
// them: each entry carries its file's compressed and sparse flags and,
// for data that is not resident, its size and its allocation (the
// clusters holding data where it is compressed or sparse). The mismatches
// found, by directory and name.
using Stale = std::map<std::string, std::string>;
Stale StaleIndexCopies(const std::string& image, const Tree& tree) {
    std::vector<std::string> dirs = {"/"};
    for (const auto& [path, value] : tree)
        if (value == "dir") dirs.push_back(path);
    std::map<uint64_t, RecordView> records;
    Stale stale;
    for (const std::string& dir : dirs) {
        const Platform::RunResult r = RunTool({"ntfsinfo", "-v", "-F", dir, image});
        if (r.status != 0) {
            stale[dir] = "ntfsinfo failed: " + r.err;
            continue;
        }
        std::istringstream lines(r.out);
        std::string line;
        bool in_entry = false;
        uint64_t n = 0, allocated = 0, size = 0, flags = 0;
        while (std::getline(lines, line)) {
            if (line.find("FILE record number:") != std::string::npos) {
                in_entry = true;
                n = FieldValue(line);
                continue;
            }
            if (!in_entry) continue;
            if (line.find("Allocated Size:") != std::string::npos) allocated = FieldValue(line);
            if (line.find("Data Size:") != std::string::npos) size = FieldValue(line);
            if (line.find("File attributes:") != std::string::npos) flags = FieldValue(line);
            if (line.find("Filename:") == std::string::npos) continue;
            in_entry = false;
            auto found = records.find(n);
            if (found == records.end()) found = records.emplace(n, ViewRecord(image, n)).first;
            const RecordView& v = found->second;
            const std::string key = dir + " " + line.substr(line.find('\'') + 1);
            std::string what;
            constexpr uint64_t kCompressedOrSparse = 0x0800 | 0x0200;
            if ((flags & kCompressedOrSparse) != (v.flags & kCompressedOrSparse))
                what += "flags " + std::to_string(flags) + " in the index, " +
                        std::to_string(v.flags) + " in the record; ";
            const uint64_t want = (v.dataFlags & 0x80ff) ? v.compressed : v.allocated;
            if (v.nonResidentData && (allocated != want || size != v.size))
                what += "sizes " + std::to_string(allocated) + "/" + std::to_string(size) +
                        " in the index, " + std::to_string(want) + "/" + std::to_string(v.size) +
                        " in the record";
            if (!what.empty()) stale[key] = "record " + std::to_string(n) + ": " + what;
        }
    }
    return stale;
}

// The entries stale in the target that agreed with their records in the
// source, one line each.
std::string NewlyStale(const Stale& source, const Stale& target) {
    std::string out;
    size_t shown = 0, more = 0;
    for (const auto& [key, what] : target) {
        if (source.count(key)) continue;
        if (shown++ < 20)
            out += key + " (" + what + ")\n";
        else
            ++more;
    }
    if (more) out += "... " + std::to_string(more) + " more\n";
    return out;
}

class NtfsResizeIntegration : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsResizeIntegration, TargetCheckedByNtfs3gTools) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Case& k = GetParam();
    const uint32_t cluster = k.targetCluster ? k.targetCluster : k.cluster;
    const Source& src = SourceFor(k.cluster, k.sourceMiB, k.targetCluster == 0 || k.compressed,
                                  k.fragmented, false, k.odd);
    ASSERT_EQ(src.why, "");
    TestSupport::TempDir dir;
    const uint64_t source_sectors = k.sourceMiB * 2048;
    const std::string a = dir.File("a.img");
    const std::string b = dir.File("b.img");
    const uint64_t a_sectors =
        k.otherDisk
            ? k.sourceStart + source_sectors
            : std::max(k.sourceStart + source_sectors, k.targetStart + k.targetSectors) + 2048;
    Place(src.image, a, k.sourceStart, a_sectors);
    ASSERT_GT(src.tree.size(), 300u);
    if (k.relocates) {
        Opened o = Open(src.image);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        Bitmap used;
        o.p->GetBitmap(used);
        EXPECT_GT(used.CountSet((k.targetSectors - 1) / (k.cluster / 512)), 0u);
    }
    if (k.otherDisk) {
        ASSERT_TRUE(TestSupport::MakeImageFile(b, (k.targetStart + k.targetSectors) * 512));
    }
    const std::string source_digest = FileDigest(a);
    {
        auto disk_a = TestSupport::ImageDisk::Open(a);
        std::unique_ptr<TestSupport::ImageDisk> disk_b;
        if (k.otherDisk)
            disk_b = std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Open(b));
        VolumeInfo s = Place(disk_a, k.sourceStart, source_sectors);
        VolumeInfo d = Place(disk_b ? *disk_b : disk_a, k.targetStart, k.targetSectors);
        FormatParameters p;
        p.targetType = kFsNTFS;
        p.forcedBlockSize = uint8_t(k.targetCluster / 512);
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        ASSERT_FALSE(e.Failed()) << Text(e);
        EXPECT_TRUE(changed);
        EXPECT_EQ(d.type, kFsNTFS);
        EXPECT_EQ(d.sectorsPerBlock * 512, cluster);
        EXPECT_EQ(d.blockCount, (k.targetSectors - 1) / d.sectorsPerBlock);
    }
    if (k.otherDisk) {
        EXPECT_EQ(FileDigest(a), source_digest) << "the source changed";
    }
    const std::string t = dir.File("t.img");
    Extract(k.otherDisk ? b : a, t, k.targetStart, k.targetSectors);

    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    EXPECT_NE(fix.out.find("Checking the alternate boot sector... OK"), std::string::npos)
        << fix.out;
    const Platform::RunResult check =
        RunTool({"ntfsresize", "--info", "--force", "--no-action", t});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const uint64_t clusters = (k.targetSectors - 1) / (cluster / 512);
    const Platform::RunResult info = RunTool({"ntfsinfo", "-m", t});
    const std::string key = "Volume Size in Clusters: ";
    const size_t at = info.out.find(key);
    ASSERT_NE(at, std::string::npos) << info.out;
    EXPECT_EQ(std::strtoull(info.out.c_str() + at + key.size(), nullptr, 10), clusters) << info.out;

    // The index entries' copies of flags and sizes follow what the copy
    // changed in the records: every entry that agreed with its record in
    // the source agrees in the target (ntfs-3g leaves the entry of a
    // grown $MFT as mkntfs made it).
    const Stale stale_before = StaleIndexCopies(src.image, src.tree);
    EXPECT_LT(stale_before.size(), 3u) << NewlyStale({}, stale_before);
    EXPECT_EQ(NewlyStale(stale_before, StaleIndexCopies(t, src.tree)), "");

    // Compressed files cut for smaller clusters stay compressed, in units
    // of 16 of the new clusters, and take fewer clusters than their size.
    if (k.compressed && cluster < k.cluster) {
        const Platform::RunResult mixed = RunTool({"ntfsinfo", "-F", "/compressed/mixed", t});
        const size_t data = mixed.out.find("Dumping attribute $DATA");
        ASSERT_NE(data, std::string::npos) << mixed.out;
        const std::string d = mixed.out.substr(data);
        EXPECT_NE(d.find("Attribute flags:\t 0x0001"), std::string::npos) << d;
        EXPECT_NE(d.find("Compression unit:\t 4 (0x4)"), std::string::npos) << d;
        auto field = [&](const char* name) {
            const size_t at = d.find(name);
            return at == std::string::npos
                       ? 0
                       : std::strtoull(d.c_str() + at + std::strlen(name), nullptr, 10);
        };
        // Read back by ntfscat too, without the mount.
        for (const char* name : {"/compressed/mixed", "/compressed/c0", "/compressed/c2"}) {
            const Platform::RunResult cat = RunTool({"ntfscat", t, name});
            EXPECT_EQ(cat.status, 0) << name << cat.err;
            const std::string copy = dir.File("cat.bin");
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << cat.out;
            const std::string& want = src.tree.at(name);
            EXPECT_EQ(FileDigest(copy), want.substr(0, want.find(' '))) << name;
        }
        EXPECT_GT(field("Compressed size:"), 0u) << d;
        EXPECT_LT(field("Compressed size:"), field("Allocated size:") / 2) << d;
    }

    // The processor's own full check, and the empty $Bad stream.
    try {
        Opened o = Open(t);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        EXPECT_EQ(o.p->Clusters(), clusters);
        EXPECT_EQ(o.p->BadBlocks(), 0u);
    } catch (const Common::Error& e) {
        ADD_FAILURE() << Text(e);
    }
    Tree tree;
    ASSERT_EQ(ReadTree(t, tree), "");
    ExpectSameFiles(tree, src.tree, cluster > k.cluster, k.compressed && cluster < k.cluster);
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsResizeIntegration, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n;
                             for (const char* c = i.param.name; *c; ++c)
                                 n += std::isalnum(uint8_t(*c)) ? *c : '_';
                             return n;
                         });

// Refusals come before any write: the image is unchanged.
struct Refusal {
    const char* name;
    uint32_t code;
    // Patches the volume (through the processor or ntfs-3g) before the
    // copy; the target size in MiB and a forced cluster size.
    std::function<void(const std::string& image)> patch;
    uint64_t targetMiB;
    uint8_t forcedSectors;
    // A part of the message.
    const char* says = "";
    // The target's first sector on the same image.
    uint64_t targetStart = 0;
    // The memory a change of cluster size may plan with, 0 for the default.
    uint64_t memoryLimit = 0;
};

void PatchDirty(const std::string& image) {
    Opened o = Open(image);
    o.p->ReadSuperblock();
    o.p->LoadMft();
    FileRecord r(*o.p);
    r.Load(3);
    uint8_t* a = r.FindAttr(Ntfs::kVolumeInformation, 0, nullptr, 0);
    ASSERT_NE(a, nullptr);
    uint8_t* v = a + GetLe16(a + 0x14);
    PutLe16(v + 0x0a, uint16_t(GetLe16(v + 0x0a) | 1));
    r.Save();
}

// A restart page whose NTFS client is in use without the clean flag.
void PatchUncleanLog(const std::string& image) {
    Opened o = Open(image);
    o.p->ReadSuperblock();
    o.p->LoadMft();
    FileRecord r(*o.p);
    r.Load(2);
    uint8_t* a = r.FindAttr(Ntfs::kData, 0, nullptr, 0);
    ASSERT_NE(a, nullptr);
    RunDecoder runs(o.p->Clusters(), a);
    uint32_t lcn, length;
    ASSERT_TRUE(runs.Next(lcn, length));
    std::vector<uint8_t> page(4096, 0);
    std::memcpy(page.data(), "RSTR", 4);
    PutLe16(page.data() + 4, 0x1e);
    PutLe16(page.data() + 6, 9);
    PutLe32(page.data() + 0x10, 4096);
    PutLe32(page.data() + 0x14, 4096);
    PutLe16(page.data() + 0x18, 0x30);
    uint8_t* area = page.data() + 0x30;
    PutLe64(area, 0x1000);
    PutLe16(area + 0x08, 1);
    PutLe16(area + 0x0a, 0xffff);
    PutLe16(area + 0x0c, 0);
    PutLe16(area + 0x0e, 0);
    const uint64_t size = Ntfs::DataSize(a);
    ASSERT_GT(size, 0u);
    const uint32_t bits = uint32_t(64 - __builtin_clzll(size));
    PutLe32(area + 0x10, 67 - bits);
    PutLe64(area + 0x18, size);
    uint8_t* client = area + 0x28;
    PutLe16(client + 0x10, 0xffff);
    PutLe16(client + 0x12, 0xffff);
    o.disk->WriteBytes(uint64_t(lcn) * o.p->SectorsPerBlock() * 512, page.data(), page.size());
}

// A restart page that fails its checks.
void PatchDamagedLog(const std::string& image) {
    Opened o = Open(image);
    o.p->ReadSuperblock();
    o.p->LoadMft();
    FileRecord r(*o.p);
    r.Load(2);
    uint8_t* a = r.FindAttr(Ntfs::kData, 0, nullptr, 0);
    ASSERT_NE(a, nullptr);
    RunDecoder runs(o.p->Clusters(), a);
    uint32_t lcn, length;
    ASSERT_TRUE(runs.Next(lcn, length));
    std::vector<uint8_t> page(512, 0);
    std::memcpy(page.data(), "RSTR", 4);
    PutLe32(page.data() + 0x10, 1000);
    o.disk->WriteBytes(uint64_t(lcn) * o.p->SectorsPerBlock() * 512, page.data(), page.size());
}

void PatchHibernated(const std::string& image) {
    ASSERT_EQ(WithMounted(image, {},
                          [](const std::string& m) {
                              std::fstream f(m + "/hiberfil.sys",
                                             std::ios::binary | std::ios::in | std::ios::out);
                              f.write("HIBR", 4);
                          }),
              "");
}

TEST(NtfsResizeRefusalIntegration, RefusedBeforeAnyWrite) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Source& src = SourceFor(4096, 96);
    ASSERT_EQ(src.why, "");
    const Refusal refusals[] = {
        {"target too small", Err::ResizeImpossible, nullptr, 8, 0},
        // Target cluster 0 would cover the source's $Boot and what follows
        // it, which the copy still reads.
        {"larger clusters, one sector up", Err::ResizeImpossible, nullptr, 95, 16, "", 1},
        // As on a 32-bit system with a volume of hundreds of millions of
        // used clusters.
        {"larger clusters, layout past the memory limit", Err::NotEnoughMemory, nullptr, 96, 16,
         "Not enough memory to change the cluster size", 0, 4 << 10},
        {"dirty volume", Err::UnfinishedTransactions, PatchDirty, 90, 0, "marked dirty"},
        {"unclean $LogFile", Err::UnfinishedTransactions, PatchUncleanLog, 90, 0,
         "not shut down cleanly"},
        {"hibernated", Err::UnfinishedTransactions, PatchHibernated, 90, 0, "hibernated"},
        {"damaged $LogFile", Err::UnfinishedTransactions, PatchDamagedLog, 90, 0, "damaged"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        TestSupport::TempDir dir;
        const std::string image = dir.File("v.img");
        fs::copy_file(src.image, image);
        if (r.patch) r.patch(image);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string before = FileDigest(image);
        {
            auto disk = TestSupport::ImageDisk::Open(image);
            VolumeInfo s = Place(disk, 0, disk.SectorCount());
            VolumeInfo d = Place(disk, r.targetStart, r.targetMiB * 2048);
            FormatParameters p;
            p.targetType = kFsNTFS;
            p.forcedBlockSize = r.forcedSectors;
            bool changed = false;
            const uint64_t limit = NTFSProcessor::GrowthMemoryLimit();
            if (r.memoryLimit) NTFSProcessor::SetGrowthMemoryLimit(r.memoryLimit);
            const Common::Error e = CopyVolume(p, s, d, &changed);
            NTFSProcessor::SetGrowthMemoryLimit(limit);
            EXPECT_EQ(e.Code(), r.code) << Text(e);
            EXPECT_NE(Text(e).find(r.says), std::string::npos) << Text(e);
            EXPECT_FALSE(changed);
            EXPECT_TRUE(disk.Written().empty());
        }
        EXPECT_EQ(FileDigest(image), before);
    }
}

// The smallest size a filled volume can be planned to is what it uses and
// its rebuilt metadata: far below its room (it was the whole room, so the
// layer could never take space from an NTFS partition), a shrink in place
// to it comes out clean with every file, and one cluster less is refused.
TEST(NtfsResizeMinimumIntegration, TheMinimalPlanHoldsTheVolumeAndNoLess) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Source& src = SourceFor(4096, 96);
    ASSERT_EQ(src.why, "");
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    fs::copy_file(src.image, image);
    uint64_t minimum = 0, room = 0;
    uint32_t cluster_sectors = 0;
    {
        auto disk = TestSupport::ImageDisk::Open(image);
        room = disk.SectorCount();
        VolumeInfo s = Place(disk, 0, room);
        ASSERT_FALSE(AnalyseVolume(s).Failed());
        cluster_sectors = s.sectorsPerBlock;
        VolumeInfo d = Place(disk, 0, room);
        FormatParameters p;
        p.targetType = kFsNTFS;
        p.minimal = true;
        const Common::Error e = PlanVolumeFrom(p, s, d);
        ASSERT_FALSE(e.Failed()) << Text(e);
        minimum = d.fsSectors;
        EXPECT_TRUE(disk.Written().empty()) << "a plan wrote";
    }
    EXPECT_GT(minimum, 0u);
    EXPECT_LT(minimum, room / 2) << "the minimum of a volume mostly free";
    // One cluster less does not hold what the volume keeps.
    {
        auto disk = TestSupport::ImageDisk::Open(image);
        VolumeInfo s = Place(disk, 0, room);
        ASSERT_FALSE(AnalyseVolume(s).Failed());
        VolumeInfo d = Place(disk, 0, minimum - cluster_sectors);
        FormatParameters p;
        p.targetType = kFsNTFS;
        EXPECT_EQ(PlanVolumeFrom(p, s, d).Code(), Err::ResizeImpossible);
    }
    {
        auto disk = TestSupport::ImageDisk::Open(image);
        VolumeInfo s = Place(disk, 0, room);
        VolumeInfo d = Place(disk, 0, minimum);
        FormatParameters p;
        p.targetType = kFsNTFS;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        ASSERT_FALSE(e.Failed()) << Text(e);
        EXPECT_TRUE(changed);
    }
    const std::string t = dir.File("t.img");
    Extract(image, t, 0, minimum);
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    Tree tree;
    ASSERT_EQ(ReadTree(t, tree), "");
    EXPECT_TRUE(tree == src.tree) << "the files differ after the shrink";
}

// A write failure midway through a copy to another disk (with the same,
// twice and four times the cluster size): the target is reported changed,
// the source is byte for byte as it was. In place, the failure is reported
// with the volume marked changed. The failing sector is the middle one of
// those a successful run writes.
TEST(NtfsResizeFaultIntegration, WriteFailureMidway) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Source& src = SourceFor(4096, 96);
    ASSERT_EQ(src.why, "");
    struct Fault {
        const char* name;
        bool otherDisk;
        uint8_t forcedSectors;
        // Fails an early sector instead of one midway (past the first
        // request, which holds at most a unit): under smaller clusters the
        // compressed units cut anew go out first.
        bool early = false;
    };
    for (const Fault& f : {Fault{"another disk", true, 0}, Fault{"another disk, x 2", true, 16},
                           Fault{"another disk, x 4", true, 32}, Fault{"in place, x 2", false, 16},
                           Fault{"another disk, / 4, compressed units", true, 2, true},
                           Fault{"in place, / 8", false, 1}}) {
        SCOPED_TRACE(f.name);
        uint64_t fail_at = UINT64_MAX;
        for (int pass = 0; pass < 2; ++pass) {
            TestSupport::TempDir dir;
            const std::string a = dir.File("a.img");
            const std::string b = dir.File("b.img");
            fs::copy_file(src.image, a);
            ASSERT_TRUE(TestSupport::MakeImageFile(b, 128 * kMiB));
            const std::string before = FileDigest(a);
            {
                auto disk_a = TestSupport::ImageDisk::Open(a);
                auto disk_b = TestSupport::ImageDisk::Open(b);
                TestSupport::ImageDisk& target = f.otherDisk ? disk_b : disk_a;
                if (pass == 1) target.FailAt(fail_at);
                VolumeInfo s = Place(disk_a, 0, disk_a.SectorCount());
                VolumeInfo d = Place(target, 0, target.SectorCount());
                FormatParameters p;
                p.targetType = kFsNTFS;
                p.forcedBlockSize = f.forcedSectors;
                bool changed = false;
                const Common::Error e = CopyVolume(p, s, d, &changed);
                EXPECT_TRUE(changed);
                if (pass == 0) {
                    ASSERT_FALSE(e.Failed()) << Text(e);
                    ASSERT_GT(target.Written().size(), 2u);
                    ASSERT_GT(target.Written().size(), 400u);
                    fail_at = target.Written()[f.early ? 200 : target.Written().size() / 2];
                    continue;
                }
                EXPECT_EQ(e.Code(), Err::WriteError) << Text(e);
                if (f.otherDisk) {
                    EXPECT_TRUE(disk_a.Written().empty());
                }
            }
            if (f.otherDisk) {
                EXPECT_EQ(FileDigest(a), before);
            }
        }
    }
}

// A copy to another disk cancelled midway (same and twice the cluster
// size): the target is reported changed, the source is byte for byte as
// it was.
TEST(NtfsResizeFaultIntegration, CancelledMidway) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Source& src = SourceFor(4096, 96);
    ASSERT_EQ(src.why, "");
    for (uint8_t forced : {uint8_t(0), uint8_t(16)}) {
        SCOPED_TRACE(forced ? "x 2" : "same clusters");
        TestSupport::TempDir dir;
        const std::string a = dir.File("a.img");
        const std::string b = dir.File("b.img");
        fs::copy_file(src.image, a);
        ASSERT_TRUE(TestSupport::MakeImageFile(b, 128 * kMiB));
        const std::string before = FileDigest(a);
        {
            auto disk_a = TestSupport::ImageDisk::Open(a);
            auto disk_b = TestSupport::ImageDisk::Open(b);
            std::atomic<uint8_t> cancel{0};
            VolumeInfo s = Place(disk_a, 0, disk_a.SectorCount());
            s.cancelFlag = &cancel;
            VolumeInfo d = Place(disk_b, 0, disk_b.SectorCount());
            FormatParameters p;
            p.targetType = kFsNTFS;
            p.forcedBlockSize = forced;
            p.progress = [&](uint64_t done, uint64_t total) {
                if (done > total / 3) cancel = 1;
            };
            bool changed = false;
            const Common::Error e = CopyVolume(p, s, d, &changed);
            EXPECT_EQ(e.Code(), Err::Cancelled) << Text(e);
            EXPECT_TRUE(changed);
            EXPECT_TRUE(disk_a.Written().empty());
        }
        EXPECT_EQ(FileDigest(a), before);
    }
}

// A copy to another disk whose process is killed midway (same and twice
// the cluster size): the source is byte for byte as it was, and the
// target got part of the copy.
TEST(NtfsResizeFaultIntegration, KilledMidway) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Source& src = SourceFor(4096, 96);
    ASSERT_EQ(src.why, "");
    for (uint8_t forced : {uint8_t(0), uint8_t(16)}) {
        SCOPED_TRACE(forced ? "x 2" : "same clusters");
        TestSupport::TempDir dir;
        const std::string a = dir.File("a.img");
        const std::string b = dir.File("b.img");
        fs::copy_file(src.image, a);
        ASSERT_TRUE(TestSupport::MakeImageFile(b, 128 * kMiB));
        const std::string before = FileDigest(a);
        const std::string empty = FileDigest(b);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto disk_a = TestSupport::ImageDisk::Open(a);
            auto disk_b = TestSupport::ImageDisk::Open(b);
            VolumeInfo s = Place(disk_a, 0, disk_a.SectorCount());
            VolumeInfo d = Place(disk_b, 0, disk_b.SectorCount());
            FormatParameters p;
            p.targetType = kFsNTFS;
            p.forcedBlockSize = forced;
            p.progress = [&](uint64_t done, uint64_t total) {
                if (done > total / 3) kill(getpid(), SIGKILL);
            };
            bool changed = false;
            CopyVolume(p, s, d, &changed);
            _exit(3);  // never reached when the copy reports progress
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ran to its end: " << status;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(FileDigest(a), before);
        EXPECT_NE(FileDigest(b), empty) << "nothing was copied before the kill";
    }
}

// The records of a file as ntfsinfo shows them: the $DATA extents, whether
// it has an attribute list, and the record numbers it names.
struct FileLayout {
    size_t extents = 0;
    bool list = false;
    std::string dump;
};

FileLayout LayoutOf(const std::string& image, const char* path) {
    FileLayout l;
    const Platform::RunResult r = RunTool({"ntfsinfo", "-v", "-F", path, image});
    l.dump = r.out;
    for (size_t at = r.out.find("Dumping attribute $DATA"); at != std::string::npos;
         at = r.out.find("Dumping attribute $DATA", at + 1))
        ++l.extents;
    l.list = r.out.find("Dumping attribute $ATTRIBUTE_LIST") != std::string::npos;
    return l;
}

// With the compressed files written first, an extent of the fragmented
// file fills its extension record and, packed below the new end, its runs
// need more bytes than the record holds: the file is laid out anew over
// more extents behind its attribute list, which moves into the base record
// or, for the heavy fixture, stays on disk; a failure midway is reported
// with the volume marked modified.
class NtfsResizeRebuildIntegration : public ::testing::TestWithParam<bool> {};

TEST_P(NtfsResizeRebuildIntegration, OverfullRecordIsRebuilt) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const bool heavy = GetParam();
    const Source& src = SourceFor(1024, 96, true, true, heavy);
    ASSERT_EQ(src.why, "");
    const FileLayout before = LayoutOf(src.image, "/fragmented");
    ASSERT_TRUE(before.list) << before.dump;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    fs::copy_file(src.image, image);
    std::vector<uint64_t> written;
    {
        auto image_disk = TestSupport::ImageDisk::Open(image);
        FirstWriteDisk disk(image_disk);
        VolumeInfo s = Place(disk, 0, disk.SectorCount());
        VolumeInfo d = Place(disk, 0, 60 * 2048);
        FormatParameters p;
        p.targetType = kFsNTFS;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        ASSERT_FALSE(e.Failed()) << Text(e);
        EXPECT_TRUE(changed);
        written = disk.WrittenFirst();
    }
    // A write failure while the data moves or while the rebuilt records
    // and bitmaps go out is reported, with the volume marked modified.
    ASSERT_GT(written.size(), 8u);
    for (const uint64_t fail_at : {written[written.size() / 2], written[written.size() - 4]}) {
        SCOPED_TRACE(fail_at);
        const std::string f = dir.File("f.img");
        fs::remove(f);
        fs::copy_file(src.image, f);
        auto disk = TestSupport::ImageDisk::Open(f);
        disk.FailAt(fail_at);
        VolumeInfo s = Place(disk, 0, disk.SectorCount());
        VolumeInfo d = Place(disk, 0, 60 * 2048);
        FormatParameters p;
        p.targetType = kFsNTFS;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        EXPECT_EQ(e.Code(), Err::WriteError) << Text(e);
        EXPECT_TRUE(changed);
    }
    const std::string t = dir.File("t.img");
    Extract(image, t, 0, 60 * 2048);
    const FileLayout after = LayoutOf(t, "/fragmented");
    EXPECT_TRUE(after.list) << after.dump;
    // The longer run lists take more extents than before.
    EXPECT_GT(after.extents, before.extents) << before.dump << after.dump;
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    const Platform::RunResult check =
        RunTool({"ntfsresize", "--info", "--force", "--no-action", t});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The processor's own full check: every record, run list and bitmap.
    try {
        Opened o = Open(t);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
    } catch (const Common::Error& e) {
        ADD_FAILURE() << Text(e);
    }
    Tree tree;
    ASSERT_EQ(ReadTree(t, tree), "");
    EXPECT_EQ(tree, src.tree);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsResizeRebuildIntegration, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "ListOnDisk" : "ListInRecord");
                         });

// Under clusters twice as large, in place: the fragmented file's runs of
// three clusters keep every third target cluster where it lies and move
// the others, so its run lists grow past its records (and extents that
// hold no whole target cluster vanish); the file is laid out anew over its
// records behind its attribute list.
TEST(NtfsResizeRebuildIntegration, OverfullRecordIsRebuiltUnderLargerClusters) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const Source& src = SourceFor(1024, 96, true, true, false, true);
    ASSERT_EQ(src.why, "");
    const FileLayout before = LayoutOf(src.image, "/fragmented");
    ASSERT_TRUE(before.list) << before.dump;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    fs::copy_file(src.image, image);
    const uint64_t sectors = 96 * 2048;
    std::vector<uint64_t> written;
    {
        auto disk = TestSupport::ImageDisk::Open(image);
        VolumeInfo s = Place(disk, 0, sectors);
        VolumeInfo d = Place(disk, 0, sectors);
        FormatParameters p;
        p.targetType = kFsNTFS;
        p.forcedBlockSize = 4;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        ASSERT_FALSE(e.Failed()) << Text(e);
        EXPECT_TRUE(changed);
        EXPECT_EQ(d.sectorsPerBlock, 4u);
        written = disk.Written();
    }
    // A write failure while the rebuilt records go out is reported, with
    // the volume marked modified.
    ASSERT_GT(written.size(), 8u);
    {
        const std::string f = dir.File("f.img");
        fs::copy_file(src.image, f);
        auto disk = TestSupport::ImageDisk::Open(f);
        disk.FailAt(written[written.size() - 4]);
        VolumeInfo s = Place(disk, 0, sectors);
        VolumeInfo d = Place(disk, 0, sectors);
        FormatParameters p;
        p.targetType = kFsNTFS;
        p.forcedBlockSize = 4;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        EXPECT_EQ(e.Code(), Err::WriteError) << Text(e);
        EXPECT_TRUE(changed);
    }
    const std::string t = dir.File("t.img");
    Extract(image, t, 0, sectors);
    const FileLayout after = LayoutOf(t, "/fragmented");
    EXPECT_TRUE(after.list) << after.dump;
    EXPECT_NE(after.extents, before.extents) << before.dump << after.dump;
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    const Platform::RunResult check =
        RunTool({"ntfsresize", "--info", "--force", "--no-action", t});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    try {
        Opened o = Open(t);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
    } catch (const Common::Error& e) {
        ADD_FAILURE() << Text(e);
    }
    Tree tree;
    ASSERT_EQ(ReadTree(t, tree), "");
    ExpectSameFiles(tree, src.tree, true);
}

// Bad clusters: a copy to another disk is planned, a resize in place is
// refused.
TEST(NtfsResizeRefusalIntegration, BadClustersOnlyToAnotherDisk) {
    if (!TestSupport::RequireTool("mkntfs")) return;
    TestSupport::TempDir dir;
    const std::string a = dir.File("a.img");
    ASSERT_EQ(MakeNtfs(a, 32 * kMiB, 4096), "");
    ASSERT_TRUE(TestSupport::MakeImageFile(dir.File("b.img"), 40 * kMiB));
    auto disk_a = TestSupport::ImageDisk::Open(a);
    auto disk_b = TestSupport::ImageDisk::Open(dir.File("b.img"));
    VolumeInfo described;
    {
        NTFSProcessor s;
        s.SetPlacement(&disk_a, 512, 0, disk_a.SectorCount(), nullptr, nullptr, nullptr);
        s.ReadSuperblock();
        s.ReadControlStructures(0, nullptr);
        s.GetVolumeInfo(described);
    }
    described.badBlocks = 3;
    FormatParameters p;
    p.targetType = kFsNTFS;
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same disk" : "another disk");
        NTFSProcessor s;
        s.SetPlacement(&disk_a, 512, 0, disk_a.SectorCount(), nullptr, nullptr, nullptr);
        s.SetVolumeInfo(described);
        NTFSProcessor t;
        Fdisk::SimpleDisk& disk = same ? static_cast<Fdisk::SimpleDisk&>(disk_a) : disk_b;
        t.SetPlacement(&disk, 512, 0, 30 * 2048, nullptr, nullptr, nullptr);
        uint32_t code = 0;
        try {
            t.CalculateParameters(p, &s);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, same ? Err::BadBlocksPreventResize : 0u);
    }
    EXPECT_TRUE(disk_a.Written().empty());
}

// What a copy carries besides the data, through the operation driver: the
// label asked for (written last, the source's otherwise), the serial number
// (the source's unless the target keeps its own fresh one), and the
// sectors the caller follows (the start of a file's first cluster moves
// with it; a sector inside a cluster or on a free one has no place of its
// own and comes back 0). Judged by ntfslabel, ntfsfix and the target's
// own bytes.
TEST(NtfsResizeCarriedIntegration, LabelSerialAndFollowedSectors) {
    if (SkipUnlessTools()) return;
    if (!TestSupport::RequireTool("ntfslabel")) return;
    RegisterProcessors();
    TestSupport::TempDir dir;
    const std::string made = dir.File("made.img");
    ASSERT_EQ(MakeNtfs(made, 32 * kMiB, 4096, {"-L", "OLD"}), "");
    std::vector<uint8_t> content(256 << 10);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 131 + i / 4096);
    ASSERT_EQ(WithMounted(made, {},
                          [&](const std::string& m) {
                              std::ofstream f(m + "/followed.bin", std::ios::binary);
                              f.write(reinterpret_cast<const char*>(content.data()),
                                      std::streamsize(content.size()));
                          }),
              "");
    // The first cluster of the file and a free cluster of the source.
    uint64_t first_lcn = 0, free_lcn = 0;
    {
        Opened o = Open(made);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        uint64_t ref = 0;
        CollectRootNames(*o.p, [&](uint64_t r, const char16_t* n) {
            if (std::u16string(n) == u"followed.bin") ref = r;
        });
        ASSERT_NE(ref, 0u);
        FileRecord r(*o.p);
        r.Load(uint32_t(ref));
        uint8_t* a = r.FindAttr(Ntfs::kData, 0, nullptr, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(Ntfs::NonResident(a));
        RunDecoder d(o.p->Clusters(), a);
        uint32_t lcn, length;
        ASSERT_TRUE(d.Next(lcn, length));
        ASSERT_NE(lcn, Ntfs::kNoLcn);
        first_lcn = lcn;
        Bitmap used;
        o.p->GetBitmap(used);
        free_lcn = used.FindClear(used.Size() * 3 / 4, 0);
        ASSERT_LT(free_lcn, used.Size());
    }
    std::vector<uint8_t> source_boot(512);
    {
        std::ifstream in(made, std::ios::binary);
        in.read(reinterpret_cast<char*>(source_boot.data()), 512);
    }
    struct Carried {
        const char* name;
        bool otherDisk;
        uint64_t targetMiB;
        uint32_t targetCluster;  // bytes, 0 for the source's
        bool labelGiven;
        bool keepVolumeId;
    };
    const Carried cases[] = {
        {"another disk, new label", true, 40, 0, true, false},
        {"another disk, own serial", true, 40, 0, false, true},
        {"shrink in place, new label", false, 24, 0, true, false},
        {"another disk, clusters x 2, new label", true, 40, 8192, true, false},
        {"another disk, clusters / 2", true, 40, 2048, false, false},
    };
    constexpr uint64_t kStart = 2048;
    for (const Carried& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string a = dir.File("a.img"), b = dir.File("b.img");
        Place(made, a, kStart, kStart + 32 * 2048 + 2048);
        const uint64_t target_sectors = k.targetMiB * 2048;
        if (k.otherDisk) {
            ASSERT_TRUE(TestSupport::MakeImageFile(b, (kStart + target_sectors) * 512));
        }
        const uint64_t cs = 8;
        VolumeInfo d;
        {
            auto disk_a = TestSupport::ImageDisk::Open(a);
            std::unique_ptr<TestSupport::ImageDisk> disk_b;
            if (k.otherDisk)
                disk_b = std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Open(b));
            VolumeInfo s = Place(disk_a, kStart, 32 * 2048);
            s.markedSectors[1] = kStart + first_lcn * cs;
            s.markedSectors[2] = kStart + first_lcn * cs + 1;
            s.markedSectors[3] = kStart + free_lcn * cs;
            d = Place(disk_b ? *disk_b : disk_a, kStart, target_sectors);
            FormatParameters p;
            p.targetType = kFsNTFS;
            p.forcedBlockSize = uint8_t(k.targetCluster / 512);
            p.labelGiven = k.labelGiven;
            const char16_t neu[] = u"NEU";
            for (int i = 0; i < 3; ++i) PutLe16(p.label + 2 * i, uint16_t(neu[i]));
            p.keepVolumeId = k.keepVolumeId;
            bool changed = false;
            const Common::Error e = CopyVolume(p, s, d, &changed);
            ASSERT_FALSE(e.Failed()) << Text(e);
        }
        const std::string t = dir.File("t.img");
        Extract(k.otherDisk ? b : a, t, kStart, target_sectors);
        const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
        EXPECT_EQ(RunTool({"ntfslabel", t}).out, k.labelGiven ? "NEU\n" : "OLD\n");
        // The description handed back names the label the volume holds.
        EXPECT_EQ(GetLe16(d.label), uint16_t(k.labelGiven ? 'N' : 'O'));
        std::vector<uint8_t> boot(512);
        {
            std::ifstream in(t, std::ios::binary);
            in.read(reinterpret_cast<char*>(boot.data()), 512);
        }
        const bool same_serial = std::memcmp(boot.data() + 0x48, source_boot.data() + 0x48, 8) == 0;
        EXPECT_EQ(same_serial, !k.keepVolumeId);
        // The followed sector holds the file's first bytes on the target.
        ASSERT_NE(d.markedSectors[1], 0u);
        EXPECT_EQ(d.markedSectors[0], 0u);
        EXPECT_EQ(d.markedSectors[2], 0u);
        EXPECT_EQ(d.markedSectors[3], 0u);
        ASSERT_GE(d.markedSectors[1], kStart);
        std::vector<uint8_t> at(4096);
        {
            std::ifstream in(k.otherDisk ? b : a, std::ios::binary);
            in.seekg(std::streamoff(d.markedSectors[1] * 512));
            in.read(reinterpret_cast<char*>(at.data()), std::streamsize(at.size()));
        }
        EXPECT_TRUE(std::equal(at.begin(), at.end(), content.begin()));
    }
}

// A source whose $BadClus names a bad cluster (its $Bad stream given a
// run there, and the cluster marked used, as chkdsk leaves it): copied to
// another disk it comes out with an empty, all-sparse $Bad stream and no
// bad clusters; resized in place it is refused before any write.
TEST(NtfsResizeBadClustersIntegration, BadStreamComesOutEmpty) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfscat", "ntfsfix"})) return;
    RegisterProcessors();
    TestSupport::TempDir dir;
    const std::string a = dir.File("a.img"), b = dir.File("b.img");
    ASSERT_EQ(MakeNtfs(a, 32 * kMiB, 4096), "");
    {
        Opened o = Open(a);
        o.p->ReadSuperblock();
        o.p->LoadMft();
        Bitmap tool;
        std::string why;
        ASSERT_TRUE(ToolBitmap(a, o.p->Clusters(), tool, &why)) << why;
        const uint64_t bad = tool.FindClear(o.p->Clusters() / 3, 0);
        ASSERT_LT(bad, o.p->Clusters());
        FileRecord r(*o.p);
        r.Load(8);
        uint8_t* attr = r.FindAttr(Ntfs::kData, 0, u"$Bad", 4);
        ASSERT_NE(attr, nullptr);
        RunEncoder runs;
        runs.Add(Ntfs::kNoLcn, uint32_t(bad));
        runs.Add(uint32_t(bad), 1);
        runs.Add(Ntfs::kNoLcn, uint32_t(o.p->Clusters() - bad - 1));
        const uint32_t n = runs.Flush();
        const uint32_t pairs = GetLe16(attr + 0x20);
        attr = r.ResizeAttribute(attr, pairs + n, false);
        std::memcpy(attr + pairs, runs.Bytes().data(), n);
        r.Save();
        // The cluster in use in $Bitmap.
        FileRecord r6(*o.p);
        r6.Load(6);
        uint8_t* data = r6.FindAttr(Ntfs::kData, 0, nullptr, 0);
        RunDecoder d(o.p->Clusters(), data);
        uint32_t lcn, length;
        ASSERT_TRUE(d.Next(lcn, length));
        std::fstream f(a, std::ios::binary | std::ios::in | std::ios::out);
        const uint64_t at = uint64_t(lcn) * 4096 + bad / 8;
        f.seekg(std::streamoff(at));
        char byte = 0;
        f.read(&byte, 1);
        byte = char(byte | (1 << (bad % 8)));
        f.seekp(std::streamoff(at));
        f.write(&byte, 1);
    }
    {
        Opened o = Open(a);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        ASSERT_EQ(o.p->BadBlocks(), 1u);
    }
    const std::string before = FileDigest(a);
    ASSERT_TRUE(TestSupport::MakeImageFile(b, 40 * kMiB));
    {
        auto disk_a = TestSupport::ImageDisk::Open(a);
        auto disk_b = TestSupport::ImageDisk::Open(b);
        FormatParameters p;
        p.targetType = kFsNTFS;
        // In place: refused, nothing written.
        {
            VolumeInfo s = Place(disk_a, 0, 32 * 2048);
            VolumeInfo t = Place(disk_a, 0, 28 * 2048);
            bool changed = false;
            EXPECT_EQ(CopyVolume(p, s, t, &changed).Code(), Err::BadBlocksPreventResize);
            EXPECT_FALSE(changed);
        }
        VolumeInfo s = Place(disk_a, 0, 32 * 2048);
        VolumeInfo t = Place(disk_b, 0, 40 * 2048);
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, t, &changed);
        ASSERT_FALSE(e.Failed()) << Text(e);
    }
    EXPECT_EQ(FileDigest(a), before);
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", b});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    Opened o = Open(b);
    o.p->ReadSuperblock();
    o.p->ReadControlStructures(0, nullptr);
    EXPECT_EQ(o.p->BadBlocks(), 0u);
    FileRecord r(*o.p);
    r.Load(8);
    uint8_t* attr = r.FindAttr(Ntfs::kData, 0, u"$Bad", 4);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(Ntfs::InitializedSize(attr), 0u);
    EXPECT_EQ(Ntfs::DataSize(attr), o.p->Clusters() * 4096);
    RunDecoder d(o.p->Clusters(), attr);
    uint32_t lcn, length;
    ASSERT_TRUE(d.Next(lcn, length));
    EXPECT_EQ(lcn, Ntfs::kNoLcn);
    EXPECT_EQ(length, o.p->Clusters());
    EXPECT_FALSE(d.Next(lcn, length));
}

// $MFT in hundreds of fragments: 1500-byte files fill the volume, every
// other one is deleted and `empty` empty files follow, so that ntfs-3g
// grows $MFT a few records at a time into the holes left. With 8000 its
// run list nearly fills record 0; with 10000 it already spans extension
// records behind a list on disk.
std::string AddFragmentedMft(const std::string& image, int empty) {
    return WithMounted(image, {}, [=](const std::string& m) {
        fs::create_directories(m + "/f");
        int n = 0;
        for (;; ++n) {
            std::ofstream f(m + "/f/x" + std::to_string(n), std::ios::binary);
            const std::string bytes(1500, char('a' + n % 26));
            f.write(bytes.data(), std::streamsize(bytes.size()));
            f.close();
            if (!f) break;
        }
        ::sync();
        for (int i = 0; i <= n; i += 2) fs::remove(m + "/f/x" + std::to_string(i));
        ::sync();
        for (int i = 0; i < empty; ++i) {
            std::ofstream f(m + "/f/e" + std::to_string(i));
            if (!f) throw std::runtime_error("empty file " + std::to_string(i));
        }
    });
}

const Source& MftSource(int empty) {
    static std::map<int, Source> made;
    auto found = made.find(empty);
    if (found != made.end()) return found->second;
    Source& s = made[empty];
    s.image = Shared().File("mft" + std::to_string(empty) + ".img");
    s.why = MakeNtfs(s.image, 48 * kMiB, 1024);
    if (s.why.empty()) s.why = AddFragmentedMft(s.image, empty);
    if (s.why.empty()) s.why = ReadTree(s.image, s.tree);
    return s;
}

// A 1 MB file written contiguously near the end of a 16 MiB volume whose
// other free space is then cut into holes of two clusters (1500-byte files
// until full, every other one deleted): shrunk below the file's start, its
// data is scattered over the holes and its runs need extension records
// where it had none.
std::string AddScatteredTarget(const std::string& image) {
    return WithMounted(image, {}, [=](const std::string& m) {
        for (const auto& [name, bytes] :
             {std::pair<const char*, uint32_t>{"/low", 4u << 20}, {"/scattered", 1000000u}}) {
            std::ofstream f(m + name, std::ios::binary);
            for (uint32_t i = 0; i < bytes / 4; ++i) {
                const uint32_t v = i * 2654435761u + bytes;
                f.write(reinterpret_cast<const char*>(&v), 4);
            }
            f.close();
            if (!f) throw std::runtime_error(name);
        }
        ::sync();
        fs::create_directories(m + "/s");
        int n = 0;
        for (;; ++n) {
            std::ofstream f(m + "/s/x" + std::to_string(n), std::ios::binary);
            const std::string bytes(1500, char('a' + n % 26));
            f.write(bytes.data(), std::streamsize(bytes.size()));
            f.close();
            if (!f) break;
        }
        ::sync();
        for (int i = 0; i <= n; i += 2) fs::remove(m + "/s/x" + std::to_string(i));
    });
}

const Source& ScatteredSource() {
    static Source s;
    if (!s.image.empty()) return s;
    s.image = Shared().File("scattered.img");
    s.why = MakeNtfs(s.image, 16 * kMiB, 1024);
    if (s.why.empty()) s.why = AddScatteredTarget(s.image);
    if (s.why.empty()) s.why = ReadTree(s.image, s.tree);
    return s;
}

// The records that hold a file's data ($MFT's without a path), as ntfsinfo
// shows them, and whether it has an attribute list.
struct MftLayout {
    std::vector<uint32_t> dataRecords;
    bool list = false;
    std::string dump;
};

MftLayout MftLayoutOf(const std::string& image, const char* file = nullptr) {
    MftLayout l;
    const Platform::RunResult r = file ? RunTool({"ntfsinfo", "-v", "-F", file, image})
                                       : RunTool({"ntfsinfo", "-i", "0", image});
    l.dump = r.out;
    const std::string key = "Dumping attribute $DATA (0x80) from mft record ";
    for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1))
        l.dataRecords.push_back(
            uint32_t(std::strtoul(r.out.c_str() + at + key.size(), nullptr, 10)));
    l.list = r.out.find("Dumping attribute $ATTRIBUTE_LIST") != std::string::npos;
    return l;
}

struct MftCase {
    const char* name;
    int empty;  // see AddFragmentedMft
    bool otherDisk;
    uint64_t targetSectors;
    uint8_t forcedSectors;
    // $MFT's data records in the target.
    std::vector<uint32_t> dataRecords;
    // Another file rebuilt on the scattered fixture instead of $MFT: it
    // takes free records for its extension records.
    const char* file = nullptr;
};

const MftCase kMftCases[] = {
    // The fragments past the new end fill the holes below it one by one:
    // record 0 overflows and record 15 becomes $MFT's extension record.
    {"record 15 taken, shrink in place", 8000, false, 90000, 0, {0, 15}},
    {"record 15 taken, in place, clusters / 2", 8000, false, 90000, 1, {0, 15}},
    // Its extension records are laid out again: the data over records 0,
    // 15, 16 and 17, the list moves into record 0 and record 18 is free.
    {"extension records, shrink in place", 10000, false, 90000, 0, {0, 15, 16, 17}},
    {"extension records, copy to another disk, clusters / 2", 10000, true, 98303, 1, {}},
    // Packed onto larger clusters $MFT's data would fit record 0 again, but
    // a later extent of its bitmap makes it rebuilt: record 15 keeps an
    // extent (the format keeps it in use), records 16 to 18 become free.
    {"extension records given up, copy to another disk, clusters x 2",
     10000,
     true,
     98303,
     4,
     {0, 15}},
    // A file with no extension records scattered over the holes: its list
    // goes into its base record and its runs into records that were free.
    {"new extension records, shrink in place", 0, false, 28600, 0, {}, "/scattered"},
    {"new extension records, shrink in place, clusters / 2", 0, false, 28600, 1, {}, "/scattered"},
};

class NtfsResizeMftIntegration : public ::testing::TestWithParam<MftCase> {};

TEST_P(NtfsResizeMftIntegration, MftRebuilt) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const MftCase& k = GetParam();
    const Source& src = k.file ? ScatteredSource() : MftSource(k.empty);
    ASSERT_EQ(src.why, "");
    const MftLayout before = MftLayoutOf(src.image, k.file);
    EXPECT_EQ(before.list, k.empty > 8000) << before.dump;
    if (k.file) {
        ASSERT_EQ(before.dataRecords.size(), 1u) << before.dump;
    }
    TestSupport::TempDir dir;
    const std::string a = dir.File("a.img");
    const std::string b = dir.File("b.img");
    fs::copy_file(src.image, a);
    if (k.otherDisk) {
        ASSERT_TRUE(TestSupport::MakeImageFile(b, k.targetSectors * 512));
    }
    const std::string source_digest = FileDigest(a);
    std::vector<uint64_t> written;
    auto copy = [&](uint64_t fail_at) {
        auto disk_a = TestSupport::ImageDisk::Open(a);
        std::unique_ptr<TestSupport::ImageDisk> disk_b;
        if (k.otherDisk)
            disk_b = std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Open(b));
        TestSupport::ImageDisk& target = disk_b ? *disk_b : disk_a;
        if (fail_at != UINT64_MAX) target.FailAt(fail_at);
        VolumeInfo s = Place(disk_a, 0, disk_a.SectorCount());
        VolumeInfo d = Place(target, 0, k.targetSectors);
        FormatParameters p;
        p.targetType = kFsNTFS;
        p.forcedBlockSize = k.forcedSectors;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        EXPECT_TRUE(changed);
        if (k.otherDisk) {
            EXPECT_TRUE(disk_a.Written().empty());
        }
        written = target.Written();
        return e;
    };
    {
        const Common::Error e = copy(UINT64_MAX);
        ASSERT_FALSE(e.Failed()) << Text(e);
    }
    if (k.otherDisk) {
        EXPECT_EQ(FileDigest(a), source_digest) << "the source changed";
    }
    const std::string t = dir.File("t.img");
    Extract(k.otherDisk ? b : a, t, 0, k.targetSectors);

    const MftLayout after = MftLayoutOf(t, k.file);
    EXPECT_TRUE(after.list) << after.dump;
    if (!k.dataRecords.empty()) {
        EXPECT_EQ(after.dataRecords, k.dataRecords) << after.dump;
    } else {
        EXPECT_GT(after.dataRecords.size(), 1u) << after.dump;
    }
    if (k.file) {
        // The extents outside the base record are in records that were
        // free in the source and are in use now (the MFT bitmap as ntfscat
        // reads it).
        const uint32_t base = before.dataRecords[0];
        auto in_use = [](const std::string& image, uint32_t m) {
            const Platform::RunResult r = RunTool({"ntfscat", "-a", "0xb0", "-i", "0", image});
            EXPECT_EQ(r.status, 0) << r.err;
            return m / 8 < r.out.size() && (uint8_t(r.out[m / 8]) >> (m % 8) & 1) != 0;
        };
        size_t taken = 0;
        for (const uint32_t m : after.dataRecords) {
            if (m == base) continue;
            SCOPED_TRACE(m);
            ++taken;
            EXPECT_FALSE(in_use(src.image, m));
            EXPECT_TRUE(in_use(t, m));
        }
        EXPECT_GT(taken, 0u) << after.dump;
    }
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    const Platform::RunResult check =
        RunTool({"ntfsresize", "--info", "--force", "--no-action", t});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const uint32_t cluster = k.forcedSectors ? k.forcedSectors * 512u : 1024u;
    const uint64_t clusters = (k.targetSectors - 1) / (cluster / 512);
    const Platform::RunResult info = RunTool({"ntfsinfo", "-m", t});
    const std::string key = "Volume Size in Clusters: ";
    const size_t at = info.out.find(key);
    ASSERT_NE(at, std::string::npos) << info.out;
    EXPECT_EQ(std::strtoull(info.out.c_str() + at + key.size(), nullptr, 10), clusters);
    try {
        Opened o = Open(t);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        EXPECT_EQ(o.p->Clusters(), clusters);
    } catch (const Common::Error& e) {
        ADD_FAILURE() << Text(e);
    }
    Tree tree;
    ASSERT_EQ(ReadTree(t, tree), "");
    EXPECT_EQ(tree, src.tree);

    // A write failure while the rebuilt records go out: reported, the
    // target marked changed, a source on another disk untouched.
    ASSERT_GT(written.size(), 8u);
    fs::remove(a);
    fs::copy_file(src.image, a);
    const Common::Error e = copy(written[written.size() - 4]);
    EXPECT_EQ(e.Code(), Err::WriteError) << Text(e);
    if (k.otherDisk) {
        EXPECT_EQ(FileDigest(a), source_digest) << "the source changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsResizeMftIntegration, ::testing::ValuesIn(kMftCases),
                         [](const ::testing::TestParamInfo<MftCase>& i) {
                             std::string n;
                             for (const char* c = i.param.name; *c; ++c)
                                 n += std::isalnum(uint8_t(*c)) ? *c : '_';
                             return n;
                         });

// The runs (LCN, length) of a record's unnamed $DATA, as ntfsinfo lists them.
std::vector<std::pair<uint64_t, uint64_t>> DataRuns(const std::string& image, int record) {
    const Platform::RunResult r = RunTool({"ntfsinfo", "-v", "-i", std::to_string(record), image});
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    std::istringstream in(r.out);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Runlist:") != std::string::npos) {
            listing = true;
            continue;
        }
        unsigned long long vcn = 0, lcn = 0, length = 0;
        if (listing && std::sscanf(line.c_str(), " %llx %llx %llx", &vcn, &lcn, &length) == 3)
            runs.emplace_back(lcn, length);
        else
            listing = false;
    }
    return runs;
}

// In place, $LogFile and $Bitmap stay on their clusters. A log that already
// holds only 0xFF bytes is not written again; one with anything else in it
// is reset all the same. The files stay, ntfsfix finds nothing.
struct KeptCase {
    const char* name;
    uint64_t mib;    // the target's size (the source's is 96 MiB)
    bool stale_log;  // a page of the source's log holds other bytes
};

class NtfsResizeKeptMetadataIntegration : public ::testing::TestWithParam<KeptCase> {};

TEST_P(NtfsResizeKeptMetadataIntegration, RebuiltFilesStayAndTheLogIsEmpty) {
    if (SkipUnlessTools()) return;
    RegisterProcessors();
    const KeptCase& k = GetParam();
    const Source& src = SourceFor(4096, 96);
    ASSERT_EQ(src.why, "");
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    fs::copy_file(src.image, image);
    const auto log_before = DataRuns(image, 2), bitmap_before = DataRuns(image, 6);
    ASSERT_EQ(log_before.size(), 1u);
    ASSERT_EQ(bitmap_before.size(), 1u);
    const uint64_t log_first = log_before[0].first * 8, log_sectors = log_before[0].second * 8;
    {
        const Platform::RunResult log = RunTool({"ntfscat", "-i", "2", image});
        ASSERT_EQ(log.out.size(), log_sectors * 512);
        ASSERT_EQ(log.out.find_first_not_of('\xff'), std::string::npos)
            << "mkntfs and ntfs-3g leave the log empty";
    }
    if (k.stale_log) {
        // Away from the pages a check of the log looks at first.
        auto disk = TestSupport::ImageDisk::Open(image);
        const std::vector<uint8_t> page(4096, 0x5a);
        disk.WriteBytes((log_first + 168) * 512, page.data(), page.size());
    }
    if (k.mib * kMiB > fs::file_size(image)) fs::resize_file(image, k.mib * kMiB);
    std::vector<uint64_t> written;
    {
        auto disk = TestSupport::ImageDisk::Open(image);
        VolumeInfo s = Place(disk, 0, 96 * 2048);
        VolumeInfo d = Place(disk, 0, k.mib * 2048);
        FormatParameters p;
        p.targetType = kFsNTFS;
        bool changed = false;
        const Common::Error e = CopyVolume(p, s, d, &changed);
        ASSERT_FALSE(e.Failed()) << Text(e);
        EXPECT_TRUE(changed);
        written = disk.Written();
    }
    const std::string t = dir.File("t.img");
    Extract(image, t, 0, k.mib * 2048);
    EXPECT_EQ(DataRuns(t, 2), log_before);
    const auto bitmap_after = DataRuns(t, 6);
    ASSERT_EQ(bitmap_after.size(), 1u);
    EXPECT_EQ(bitmap_after[0].first, bitmap_before[0].first);
    const Platform::RunResult log = RunTool({"ntfscat", "-i", "2", t});
    EXPECT_EQ(log.out.size(), log_sectors * 512);
    EXPECT_EQ(log.out.find_first_not_of('\xff'), std::string::npos) << "the log was not reset";
    const size_t log_writes = size_t(std::count_if(written.begin(), written.end(), [&](uint64_t s) {
        return s >= log_first && s < log_first + log_sectors;
    }));
    EXPECT_EQ(log_writes, k.stale_log ? log_sectors : 0u);
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", t});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("FAILED"), std::string::npos) << fix.out;
    Tree tree;
    ASSERT_EQ(ReadTree(t, tree), "");
    EXPECT_TRUE(tree == src.tree) << "the files differ after the copy";
}

const KeptCase kKeptCases[] = {
    {"shrink", 80, false},
    {"shrink_stale_log", 80, true},
    {"grow", 128, false},
    {"grow_stale_log", 128, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, NtfsResizeKeptMetadataIntegration, ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<KeptCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace

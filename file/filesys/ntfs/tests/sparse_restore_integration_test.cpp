// Sparse files restored onto the driver's volumes keep their holes: the
// file layer's restore writes the contents through the driver's "C:" view,
// and ntfs-3g's tools judge the result. ntfscat (and a mount through
// ntfs-3g where FUSE works) gives back every byte, compared by cmp; the
// runs ntfsinfo lists hold fewer clusters than the size, ntfscluster reads
// the same runs and names the file as the owner of its first stored
// cluster; the data is sparse with the wider
// header and its stored size, the standard information and the entry in
// the root's index carry the sparse bit and the entry the stored size as
// its allocation; ntfsfix -n finds the volume clean. Restored files are
// then cut, grown by holes and written into and after them, and a file of
// many pieces is made sparse afterwards, judged the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file/file_backup.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "file/memory_file.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
using TestSupport::RunTool;

constexpr uint64_t kMiB = 1 << 20;

struct Piece {
    uint64_t at;
    uint64_t length;
};

struct SparseCase {
    const char* name;
    uint32_t cluster;
    uint64_t size;
    std::vector<Piece> pieces;  // random bytes; zeros elsewhere
    uint32_t every = 0;         // with `count`: 4 KiB of data every `every` bytes
    uint32_t count = 0;
};

// Failures name the case rather than its bytes.
void PrintTo(const SparseCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<uint8_t> Contents(const SparseCase& c) {
    std::vector<uint8_t> bytes(c.size, 0);
    std::vector<Piece> pieces = c.pieces;
    for (uint32_t i = 0; i < c.count; ++i) pieces.push_back({uint64_t(i) * c.every, 4096});
    uint32_t seed = 1;
    for (const Piece& p : pieces) {
        const std::vector<uint8_t> r = RandomBytes(p.length, seed++);
        std::copy(r.begin(), r.end(), bytes.begin() + std::ptrdiff_t(p.at));
    }
    return bytes;
}

// Clusters that hold a byte other than zero: the least the file needs.
uint64_t DataClusters(const std::vector<uint8_t>& bytes, uint32_t cluster) {
    uint64_t n = 0;
    for (size_t at = 0; at < bytes.size(); at += cluster) {
        const size_t end = std::min(bytes.size(), at + cluster);
        if (std::any_of(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(end),
                        [](uint8_t b) { return b != 0; }))
            ++n;
    }
    return n;
}

// The number after the label on the line that holds it (decimal, or
// hexadecimal after 0x; a value in parentheses wins).
uint64_t Field(const std::string& line) {
    const size_t open = line.rfind("(0x");
    if (open != std::string::npos) return std::strtoull(line.c_str() + open + 1, nullptr, 16);
    const size_t colon = line.find(':');
    return colon == std::string::npos ? 0 : std::strtoull(line.c_str() + colon + 1, nullptr, 0);
}

// What ntfsinfo -v shows of a record and of its entry in the root's index.
struct View {
    uint64_t file_attributes = 0;  // standard information
    uint64_t name_attributes = 0;  // the record's $FILE_NAME
    uint64_t data_flags = 0;
    uint64_t data_size = 0;
    uint64_t compressed = 0;
    bool has_compressed = false;
    uint64_t stored = 0;  // clusters of the runs that are not holes
    uint64_t mapped = 0;  // clusters of all runs
    std::vector<ClusterRun> holes;
    bool entry_found = false;
    uint64_t entry_attributes = 0, entry_allocated = 0, entry_size = 0;
    std::string text;  // ntfsinfo's own, for the messages
};

View ViewOf(const std::string& image, uint64_t inode) {
    View v;
    // ntfsinfo lists each later piece after the runs of the pieces before it.
    std::map<uint64_t, ClusterRun> runs;
    for (const ClusterRun& r : ToolRuns(image, inode)) runs.emplace(r.vcn, r);
    for (const auto& [vcn, r] : runs) {
        EXPECT_EQ(vcn, v.mapped) << "runs overlap or leave a gap";
        v.mapped += r.length;
        if (!r.Sparse()) v.stored += r.length;
        if (r.Sparse()) v.holes.push_back(r);
    }
    const auto info = RunTool({"ntfsinfo", "-v", "-i", std::to_string(inode), image});
    EXPECT_EQ(info.status, 0) << info.err;
    v.text = info.out;
    std::istringstream lines(info.out);
    std::string line, section;
    int data_dumps = 0;  // the first is the piece at VCN 0, which has the sizes
    while (std::getline(lines, line)) {
        if (line.rfind("Dumping attribute ", 0) == 0) {
            section = line.substr(18, line.find(' ', 18) - 18);
            if (section == "$DATA") ++data_dumps;
            continue;
        }
        auto has = [&](const char* key) { return line.find(key) != std::string::npos; };
        if (section == "$STANDARD_INFORMATION" && has("File attributes:"))
            v.file_attributes = Field(line);
        if (section == "$FILE_NAME" && has("File attributes:")) v.name_attributes = Field(line);
        if (section != "$DATA" || data_dumps != 1) continue;
        if (has("Attribute flags:")) v.data_flags = Field(line);
        if (has("Data size:")) v.data_size = Field(line);
        if (has("Compressed size:")) {
            v.compressed = Field(line);
            v.has_compressed = true;
        }
    }
    // The root's index entries, each ending with its name.
    const auto root = RunTool({"ntfsinfo", "-v", "-F", "/", image});
    EXPECT_EQ(root.status, 0) << root.err;
    std::istringstream entries(root.out);
    bool in_entry = false;
    uint64_t n = 0, attributes = 0, allocated = 0, size = 0;
    while (std::getline(entries, line)) {
        if (line.find("FILE record number:") != std::string::npos) {
            in_entry = true;
            n = Field(line);
            continue;
        }
        if (!in_entry) continue;
        if (line.find("Allocated Size:") != std::string::npos) allocated = Field(line);
        if (line.find("Data Size:") != std::string::npos) size = Field(line);
        if (line.find("File attributes:") != std::string::npos) attributes = Field(line);
        if (line.find("Filename:") == std::string::npos) continue;
        in_entry = false;
        if (n != inode) continue;
        v.entry_found = true;
        v.entry_attributes = attributes;
        v.entry_allocated = allocated;
        v.entry_size = size;
    }
    return v;
}

// Restores `bytes` as a new file of the root through the driver.
void RestoreInto(const std::string& image, const std::string& name,
                 const std::vector<uint8_t>& bytes) {
    std::unique_ptr<rio_file> input(create_memory_file());
    uint32_t put = 0;
    input->Write(bytes.data(), uint32_t(bytes.size()), put);
    ASSERT_EQ(put, bytes.size());
    input->SeekSet(0);
    auto served = Serve(image, 512);
    ASSERT_TRUE(served);
    const std::u16string wide(name.begin(), name.end());
    std::unique_ptr<ro_file> output(served->root->CreateFile(wide.c_str(), false, nullptr));
    ASSERT_TRUE(output) << std::hex << served->root->TakeError().Code();
    Common::Error e = restore_plain_data(input.get(), output.get(), nullptr);
    ASSERT_FALSE(e) << std::hex << e.Code();
    output->Flush();
    ASSERT_TRUE(output->Succeeded());
}

// The file's bytes as ntfscat gives them equal the local copy (cmp), the
// volume is clean, and the data is sparse where holes stayed.
void ExpectRestored(const std::string& image, const std::string& name, const std::string& local,
                    const std::vector<uint8_t>& bytes, uint32_t cluster) {
    const auto fix = RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    const int64_t inode = InodeOf(image, name);
    ASSERT_GE(inode, 0) << name;
    const std::string dumped = local + ".ntfscat";
    {
        const std::string cat = CatInode(image, uint64_t(inode));
        WriteWhole(dumped, std::vector<uint8_t>(cat.begin(), cat.end()));
    }
    const auto cmp = RunTool({"cmp", local, dumped});
    EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;

    const View v = ViewOf(image, uint64_t(inode));
    const uint64_t least = DataClusters(bytes, cluster);
    const uint64_t whole = (bytes.size() + cluster - 1) / cluster;
    EXPECT_EQ(v.data_size, bytes.size());
    EXPECT_EQ(v.mapped, whole) << v.text;
    EXPECT_GE(v.stored, least);
    // A hole begins at the cluster a restored block of zeros starts; a
    // cluster that ends in zeros before one keeps its clusters.
    EXPECT_LE(v.stored, least + 2 + least / 2) << "of " << whole;
    EXPECT_LT(v.stored, whole);
    EXPECT_EQ(v.data_flags & 0x8000, 0x8000u) << std::hex << v.data_flags << v.text;
    EXPECT_TRUE(v.has_compressed) << "the sparse header has no stored size";
    EXPECT_EQ(v.compressed, v.stored * cluster);
    EXPECT_EQ(v.file_attributes & 0x200, 0x200u) << std::hex << v.file_attributes;
    EXPECT_EQ(v.name_attributes & 0x200, 0x200u) << std::hex << v.name_attributes;
    ASSERT_TRUE(v.entry_found) << name << " has no entry in the root's index";
    EXPECT_EQ(v.entry_attributes & 0x200, 0x200u) << std::hex << v.entry_attributes;
    EXPECT_EQ(v.entry_size, bytes.size());
    EXPECT_EQ(v.entry_allocated, v.stored * cluster);

    // ntfscluster reads the same runs (its own decoding), and names the
    // file as the owner of its first stored cluster.
    const auto dump = RunTool({"ntfscluster", "-f", "-I", std::to_string(inode), image});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::map<int64_t, std::pair<int64_t, uint64_t>> seen;  // vcn: {lcn, length}
    {
        std::istringstream rows(dump.out);
        std::string row;
        bool in_data = false;
        while (std::getline(rows, row)) {
            if (row.find(" - ") != std::string::npos) {
                in_data = row.find("0x80 - non-resident") != std::string::npos;
                continue;
            }
            std::istringstream f(row);
            int64_t vcn = 0, lcn = 0;
            uint64_t length = 0;
            // Runs other pieces map are listed below -1.
            if (in_data && (f >> vcn >> lcn >> length) && lcn >= -1)
                seen.emplace(vcn, std::make_pair(lcn, length));
        }
    }
    uint64_t seen_stored = 0, seen_mapped = 0;
    int64_t first_lcn = -1;
    for (const auto& [vcn, run] : seen) {
        seen_mapped += run.second;
        if (run.first < 0) continue;
        seen_stored += run.second;
        if (first_lcn < 0) first_lcn = run.first;
    }
    EXPECT_EQ(seen_mapped, whole) << dump.out;
    EXPECT_EQ(seen_stored, v.stored) << dump.out;
    if (first_lcn >= 0) {
        const std::string at = std::to_string(first_lcn);
        const auto owner = RunTool({"ntfscluster", "-f", "-c", at + "-" + at, image});
        EXPECT_NE(owner.out.find("/" + name), std::string::npos) << owner.out << owner.err;
    }

    if (MountMissing().empty()) {
        WithMounted(image, {"-o", "ro"}, [&](const std::string& mnt) {
            const auto same = RunTool({"cmp", local, mnt + "/" + name});
            EXPECT_EQ(same.status, 0) << same.out << same.err;
            struct stat st {};
            ASSERT_EQ(::stat((mnt + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(uint64_t(st.st_size), bytes.size());
            EXPECT_LT(uint64_t(st.st_blocks) * 512, bytes.size());
        });
    }
}

class SparseRestoreIntegration : public ::testing::TestWithParam<SparseCase> {};

// Each file is larger than the volume: restored with its holes written it
// would not fit.
TEST_P(SparseRestoreIntegration, HolesStayHoles) {
    const SparseCase& c = GetParam();
    if (!TestSupport::RequireTools({"mkntfs", "ntfsinfo", "ntfscat", "ntfsfix", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img"), local = dir.File("source");
    ASSERT_TRUE(MakeVolume(image, 24 * kMiB, 512, c.cluster));
    const std::vector<uint8_t> bytes = Contents(c);
    WriteWhole(local, bytes);
    RestoreInto(image, "sparse", bytes);
    if (HasFatalFailure()) return;
    ExpectRestored(image, "sparse", local, bytes, c.cluster);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SparseRestoreIntegration,
    ::testing::Values(
        // Holes at the start, between pieces (one not aligned) and at the end.
        SparseCase{"edges_4k",
                   4096,
                   64 * kMiB,
                   {{1 * kMiB, 12288}, {3 * kMiB + 100, 5000}, {6 * kMiB, 4096}}},
        SparseCase{"edges_512",
                   512,
                   64 * kMiB,
                   {{1 * kMiB, 12288}, {3 * kMiB + 100, 5000}, {6 * kMiB, 4096}}},
        // Clusters larger than a hole block: pieces inside clusters.
        SparseCase{"edges_16k",
                   16384,
                   64 * kMiB,
                   {{1 * kMiB + 4096, 4096}, {3 * kMiB + 8292, 5000}, {6 * kMiB + 12288, 8192}}},
        SparseCase{"only_a_hole", 4096, 64 * kMiB, {}},
        SparseCase{"ends_in_data", 4096, 40 * kMiB, {{0, 4096}, {40 * kMiB - 4096, 4096}}},
        // 700 runs of data between holes fill extension records; the
        // last hole grows the last piece there.
        SparseCase{"past_extension_records", 4096, 64 * kMiB, {}, 12288, 700}),
    [](const ::testing::TestParamInfo<SparseCase>& i) { return std::string(i.param.name); });

// A restored file of many pieces cut inside its data (the pieces past the
// cut go, their extension records with them), grown again by a hole,
// written into that hole and after its end: it stays sparse with the wider
// header, holds what it was given and the volume stays clean.
TEST(SparseResizeIntegration, ShrinkGrowAndWriteIntoAndAfterHoles) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfsinfo", "ntfscat", "ntfsfix", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img"), local = dir.File("source");
    ASSERT_TRUE(MakeVolume(image, 24 * kMiB, 512, 4096));
    const SparseCase c{"runs", 4096, 64 * kMiB, {}, 12288, 700};
    std::vector<uint8_t> bytes = Contents(c);
    RestoreInto(image, "sparse", bytes);
    if (HasFatalFailure()) return;

    struct Write {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    const uint64_t cut = 2 * kMiB + 1000, grown = 48 * kMiB;
    const std::vector<Write> writes = {
        {40 * kMiB + 512, RandomBytes(6000, 99)},        // into the hole, across clusters
        {4 * 12288 + 4096, RandomBytes(100, 98)},        // into a hole between runs
        {grown + 3 * kMiB + 7, RandomBytes(9000, 97)}};  // past the end, after a hole
    {
        auto served = Serve(image, 512);
        ASSERT_TRUE(served);
        std::unique_ptr<rio_file> f(served->root->OpenFileReadWrite(u"sparse", false));
        ASSERT_TRUE(f);
        f->SetSize(int64_t(cut));
        f->SetSize(int64_t(grown));
        for (const Write& w : writes) {
            f->SeekSet(int64_t(w.at));
            uint32_t put = 0;
            f->Write(w.bytes.data(), uint32_t(w.bytes.size()), put);
            EXPECT_EQ(put, w.bytes.size());
        }
        f->Flush();
        ASSERT_TRUE(f->Succeeded()) << std::hex << f->TakeError().Code();
    }
    bytes.resize(cut);
    bytes.resize(grown, 0);
    for (const Write& w : writes) {
        if (bytes.size() < w.at + w.bytes.size()) bytes.resize(w.at + w.bytes.size(), 0);
        std::copy(w.bytes.begin(), w.bytes.end(), bytes.begin() + std::ptrdiff_t(w.at));
    }
    WriteWhole(local, bytes);
    ExpectRestored(image, "sparse", local, bytes, 4096);
}

// A file of many pieces (written in turns with another, so that each 4 KiB
// is a run of its own) made sparse afterwards: every piece, in its
// extension record, takes the flag and the wider header; the file then
// grows by a hole and is written after it.
TEST(SparseResizeIntegration, AFileOfManyPiecesMadeSparse) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfsinfo", "ntfscat", "ntfsfix", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img"), local = dir.File("source");
    ASSERT_TRUE(MakeVolume(image, 24 * kMiB, 512, 4096));
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> late = RandomBytes(5000, 77);
    const uint64_t late_at = 30 * kMiB + 3;
    {
        auto served = Serve(image, 512);
        ASSERT_TRUE(served);
        std::unique_ptr<ro_file> a(served->root->CreateFile(u"sparse", false, nullptr));
        std::unique_ptr<ro_file> b(served->root->CreateFile(u"other", false, nullptr));
        ASSERT_TRUE(a && b);
        for (uint32_t t = 0; t < 700; ++t) {
            const std::vector<uint8_t> piece = RandomBytes(4096, 1000 + t);
            uint32_t put = 0;
            a->Write(piece.data(), 4096, put);
            ASSERT_EQ(put, 4096u) << t;
            b->Write(piece.data(), 4096, put);
            ASSERT_EQ(put, 4096u) << t;
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        control_message sparse{ControlTag::Sparse};
        a->Control(&sparse);
        ASSERT_TRUE(a->Succeeded()) << std::hex << a->TakeError().Code();
        a->SetSize(int64_t(20 * kMiB));
        a->SeekSet(int64_t(late_at));
        uint32_t put = 0;
        a->Write(late.data(), uint32_t(late.size()), put);
        EXPECT_EQ(put, late.size());
        a->Flush();
        ASSERT_TRUE(a->Succeeded()) << std::hex << a->TakeError().Code();
    }
    const auto info = RunTool({"ntfsinfo", "-v", "-F", "/sparse", image});
    size_t pieces = 0, sparse_pieces = 0;
    for (size_t at = info.out.find("Dumping attribute $DATA"); at != std::string::npos;
         at = info.out.find("Dumping attribute $DATA", at + 1)) {
        ++pieces;
        const size_t flags = info.out.find("Attribute flags:", at);
        if (flags != std::string::npos &&
            info.out.compare(flags, 24, "Attribute flags:\t 0x8000") == 0)
            ++sparse_pieces;
    }
    EXPECT_GE(pieces, 2u) << info.out;
    EXPECT_EQ(sparse_pieces, pieces) << info.out;
    bytes.resize(late_at, 0);
    bytes.insert(bytes.end(), late.begin(), late.end());
    WriteWhole(local, bytes);
    ExpectRestored(image, "sparse", local, bytes, 4096);
}

// A hole longer than 2^32 bytes before a write: the gap up to the write
// is longer than one piece of zeros, and still reads as zeros.
TEST(SparseResizeIntegration, AWriteAfterAHoleOfMoreThan4GiB) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfsinfo", "ntfsfix", "dd", "cmp"})) return;
    const std::string why = MountMissing();
    if (!why.empty()) GTEST_SKIP() << why;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    ASSERT_TRUE(MakeVolume(image, 24 * kMiB, 512, 4096));
    const std::vector<uint8_t> head = RandomBytes(3000, 5), tail = RandomBytes(7000, 6);
    const uint64_t tail_at = (uint64_t(9) << 29) + 12345;  // 4.5 GiB on
    {
        auto served = Serve(image, 512);
        ASSERT_TRUE(served);
        std::unique_ptr<ro_file> f(served->root->CreateFile(u"far", false, nullptr));
        ASSERT_TRUE(f);
        uint32_t put = 0;
        f->Write(head.data(), uint32_t(head.size()), put);
        control_message sparse{ControlTag::Sparse};
        f->Control(&sparse);
        f->SeekSet(int64_t(tail_at));
        f->Write(tail.data(), uint32_t(tail.size()), put);
        EXPECT_EQ(put, tail.size());
        f->Flush();
        ASSERT_TRUE(f->Succeeded()) << std::hex << f->TakeError().Code();
    }
    const auto fix = RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    const std::string head_file = dir.File("head"), tail_file = dir.File("tail");
    WriteWhole(head_file, head);
    WriteWhole(tail_file, tail);
    // Around the head, the start of the hole and the tail, read through
    // ntfs-3g: 1 MiB from 0, 1 MiB before the tail, the tail.
    std::vector<uint8_t> first(1 << 20, 0), before(1 << 20, 0);
    std::copy(head.begin(), head.end(), first.begin());
    const std::string first_file = dir.File("first"), before_file = dir.File("before");
    WriteWhole(first_file, first);
    WriteWhole(before_file, before);
    WithMounted(image, {"-o", "ro"}, [&](const std::string& mnt) {
        const std::string file = mnt + "/far";
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), tail_at + tail.size());
        EXPECT_LT(uint64_t(st.st_blocks) * 512, 64u * 1024);
        struct Slice {
            uint64_t at, length;
            std::string expected;
        };
        for (const Slice& s :
             {Slice{0, 1 << 20, first_file}, Slice{tail_at - (1 << 20), 1 << 20, before_file},
              Slice{tail_at, tail.size(), tail_file}}) {
            const std::string got = dir.File("got" + std::to_string(s.at));
            const auto dd = RunTool({"dd", "if=" + file, "of=" + got, "bs=65536",
                                     "iflag=skip_bytes,count_bytes", "skip=" + std::to_string(s.at),
                                     "count=" + std::to_string(s.length), "status=none"});
            ASSERT_EQ(dd.status, 0) << dd.err;
            const auto cmp = RunTool({"cmp", s.expected, got});
            EXPECT_EQ(cmp.status, 0) << s.at << ": " << cmp.out << cmp.err;
        }
    });
}

}  // namespace
}  // namespace ntfs

// The JFS processor against volumes made by mkfs.jfs and judged with
// jfs_fsck, jfs_tune; damage is made by hand in the image files.
#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/fs_operation.h"
#include "resizer/jfs/fuzz/jfs_volume_target.h"
#include "resizer/jfs/jfs_processor.h"
#include "resizer/jfs/tests/jfs_fill.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/guest_tree.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"

namespace {

using resizer::JFSProcessor;
using TestSupport::RunTool;

TEST(JfsLayout, Arithmetic) {
    EXPECT_EQ(JFSProcessor::Log2Exact(1), 0);
    EXPECT_EQ(JFSProcessor::Log2Exact(8192), 13);
    EXPECT_EQ(JFSProcessor::Log2Exact(0), -1);
    EXPECT_EQ(JFSProcessor::Log2Exact(3), -1);
    const struct {
        uint64_t blocks;
        uint32_t exponent;
    } groups[] = {{1000, 13}, {0xFFFFF, 13}, {0x100000, 13}, {0x100001, 14}, {0x200000, 14}};
    for (const auto& g : groups) EXPECT_EQ(JFSProcessor::AgExponent(g.blocks), g.exponent);
    // One dmap page behind the fixed pages for 8192 blocks.
    EXPECT_EQ(JFSProcessor::FilesetInodeBlockFor(8192, 4096), (0x1B000u + 4096) / 4096);
    EXPECT_EQ(JFSProcessor::FilesetInodeBlockFor(1, 512), (0x1B000u + 4096) / 512);
}

// Target planning without a source: the layout of a new aggregate.
TEST(JfsPlan, NewAggregateLayout) {
    const struct {
        const char* name;
        uint64_t bytes;
        uint8_t forced;  // block size in sectors
        uint32_t logBlocks;
        std::string error;
    } cases[] = {
        // 4096 blocks: a log of 1 MiB, below a tenth of the volume.
        {"16 MiB", 16ull << 20, 0, 256, ""},
        // T / 256 is 400 MiB: capped at 32 MiB.
        {"100 GiB", 100ull << 30, 0, 8192, ""},
        {"1 KiB blocks", 64ull << 20, 2, 1024, ""},
        {"below 16 MiB", (16ull << 20) - 512, 0, 0, "Resize impossible"},
        {"8 KiB blocks", 64ull << 20, 16, 0, "Format impossible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JFSProcessor p;
        p.SetPlacement(nullptr, 512, 0, c.bytes / 512, nullptr, nullptr, nullptr);
        resizer::FormatParameters f;
        f.forcedBlockSize = c.forced;
        std::string error;
        try {
            p.PlanTarget(f, nullptr);
        } catch (const Common::Error& e) {
            e.Describe().toUTF8String(error);
        }
        EXPECT_EQ(error, c.error);
        if (!error.empty()) continue;
        const uint64_t b = p.BlockSize();
        const uint64_t total = c.bytes / b;
        EXPECT_EQ(p.LogLength(), c.logBlocks);
        EXPECT_EQ(uint64_t(p.LogAddress()) + p.LogLength(), total);
        EXPECT_EQ(uint64_t(p.FsckAddress()) + p.FsckLength(), p.LogAddress());
        EXPECT_EQ(p.FsckAddress(), p.BlockCount());
        EXPECT_EQ(p.FilesetInodeBlock(),
                  JFSProcessor::FilesetInodeBlockFor(p.BlockCount(), uint32_t(b)));
        EXPECT_EQ(p.FreeBlocks(), p.BlockCount() - p.MetadataEnd());
        EXPECT_EQ(p.AgSize(), 1u << JFSProcessor::AgExponent(p.BlockCount()));
        EXPECT_EQ(p.FsSectors(), total * p.SectorsPerBlock());
    }
}

// The fuzz target over a made superblock page with each field pushed to
// an edge: every input ends in a named error or a clean pass.
TEST(JfsFuzz, DamagedSuperblocksAreRefusedCleanly) {
    std::vector<uint8_t> volume(0x20000, 0);
    std::memcpy(volume.data() + 0x8000, "JFS1", 4);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) volume[at + i] = uint8_t(v >> (8 * i));
    };
    put(0x8000 + 4, 1);
    put(0x8000 + 36, JFSProcessor::kInlineLog);
    put(0x8000 + 24, 512);
    put(0x8000 + 16, 4096);
    put(0x8000 + 8, 8 * 3000);
    put(0x8000 + 32, 8192);
    put(0x8000 + 84, 3000);
    put(0x8000 + 80, 4);
    put(0x8000 + 76, 3004);
    put(0x8000 + 72, 16);
    EXPECT_EQ(resizer::Fuzz::JfsVolume(volume.data(), volume.size()), 0);
    for (const size_t field : {4u, 8u, 12u, 16u, 24u, 32u, 36u, 72u, 76u, 80u, 84u}) {
        for (const uint32_t v : {0u, 1u, 0xFFFFFFFFu, 0x80000000u}) {
            std::vector<uint8_t> copy = volume;
            for (int i = 0; i < 4; ++i) copy[0x8000 + field + i] = uint8_t(v >> (8 * i));
            EXPECT_EQ(resizer::Fuzz::JfsVolume(copy.data(), copy.size()), 0);
        }
    }
    EXPECT_EQ(resizer::Fuzz::JfsVolume(volume.data(), 100), 0);
}

// The replay's fuzz target over its seed log page with fields pushed to
// edges and the page cut short: every input ends in a named error or a
// clean pass, in both modes.
TEST(JfsFuzz, DamagedLogsAreRefusedCleanly) {
    std::ifstream f(
        std::string(PROJECT_SOURCE_DIR) + "/resizer/jfs/fuzz/seeds_jfs_log/committed_map_update",
        std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    ASSERT_EQ(seed.size(), 4096u);
    EXPECT_EQ(resizer::Fuzz::JfsLog(seed.data(), seed.size()), 0);
    for (const size_t at : {0u, 6u, 8u + 16u, 44u + 8u, 44u + 10u, 44u + 24u, 44u + 26u, 44u + 28u,
                            44u + 32u, 80u + 8u, 4088u, 4094u}) {
        for (const uint32_t v : {0u, 1u, 0x7FFFu, 0xFFFFFFFFu, 8200u}) {
            std::vector<uint8_t> copy = seed;
            for (size_t i = 0; i < 4 && at + i < copy.size(); ++i)
                copy[at + i] = uint8_t(v >> (8 * i));
            EXPECT_EQ(resizer::Fuzz::JfsLog(copy.data(), copy.size()), 0);
        }
    }
    EXPECT_EQ(resizer::Fuzz::JfsLog(seed.data(), 60), 0);
}

std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

std::vector<uint8_t> Bytes(const std::string& path, uint64_t at, size_t n) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(at));
    std::vector<uint8_t> out(n);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    return out;
}

// Read in one piece: a byte-wise stream read is slow in the unoptimised
// test build.
uint64_t Checksum(const std::string& image) {
    const std::vector<uint8_t> bytes = TestSupport::ReadFile(image);
    uint64_t h = 1469598103934665603ull;
    for (const uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

void PutBytes(const std::string& path, uint64_t at, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutLe32(const std::string& path, uint64_t at, uint32_t v) {
    PutBytes(path, at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

struct Opened {
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    std::unique_ptr<resizer::FSProcessor> processor;
    JFSProcessor& Jfs() { return static_cast<JFSProcessor&>(*processor); }
};

resizer::VolumeInfo Describe(Fdisk::SimpleDisk& disk, uint64_t sectors = 0) {
    resizer::VolumeInfo d;
    d.disk = &disk;
    d.sectorSize = 512;
    d.partitionSectors = sectors ? sectors : disk.SectorCount();
    d.allowedTypes = 1u << resizer::kFsJFS;
    return d;
}

Opened Open(const std::string& image, uint64_t sectors = 0) {
    resizer::RegisterLinuxProcessors();
    Opened o;
    o.disk = std::make_unique<Fdisk::ImageFileDisk>(image);
    o.processor = resizer::DetectProcessor(Describe(*o.disk, sectors));
    return o;
}

// The error text an operation raises, "" when it passes.
template <typename F>
std::string ErrorOf(F&& f) {
    try {
        f();
        return "";
    } catch (const Common::Error& e) {
        std::string text;
        e.Describe().toUTF8String(text);
        return text;
    }
}

// The in-use count jfs_fsck gives, over the whole partition.
uint64_t FsckUsedBlocks(const std::string& image) {
    const std::string out = RunTool({"jfs_fsck", "-n", "-v", image}).out;
    auto value = [&](const std::string& key) {
        const size_t at = out.find(key);
        return at == std::string::npos ? 0 : std::stoull(out.substr(at + key.size()));
    };
    return value("Block count:") - value("Free block count:");
}

// Hand-written logs hold the record rules a kernel does not make on
// demand (uncommitted and no-redo records, lines of different ages, wrapped
// and damaged logs); the replay of a log the kernel left dirty is judged in
// the journal guest suite. jfs_fsck's own log redo (jfsutils 1.1.15) is no
// judge of either: it refuses every redo-page record with "Invalid RedoPage
// record" (rc 274) on the kernel's logs as on these, and a walk that ends
// at a sync point at the start of the log's first page with "Address of next
// log record is out of range" (rc 245). So these logs are judged by what the
// replay leaves: jfs_fsck -n on the result, and the bytes of the pages.
// They stay valid logs, not hostile ones: jfs_fsck refuses the kernel's own
// logs the same way, so its refusal says nothing of these, and a replay made
// to refuse them would refuse the logs a real kernel leaves. (The journal
// guest suite compares jfs_fsck's own redo with ours whenever it succeeds.)
// A log record as the tests lay it into the log: its data, then its
// 36-byte descriptor. Without data, dataBytes of filler; body is the
// record-specific part from byte 16. A sync point without a body names
// its own place.
struct LogRecord {
    uint16_t type;
    uint32_t tid;
    uint32_t dataBytes = 0;
    uint32_t backchain = 0;
    std::vector<uint8_t> body = {};
    std::vector<uint8_t> data = {};
};

// Writes the records, oldest first, into the log pages given (page 2 on
// by default), each page with a sequence number above the fresh log's
// newest and the end of its last record; marks the log as holding work.
void WriteLog(const std::string& image, uint64_t log_at, const std::vector<LogRecord>& records,
              std::vector<uint32_t> order = {}, uint32_t sequence = 253) {
    const size_t per_page = 4080;
    auto place = [&](size_t offset) {
        const size_t k = offset / per_page;
        const uint32_t page = k < order.size() ? order[k] : uint32_t(2 + k);
        return uint32_t(page * 4096 + 8 + offset % per_page);
    };
    std::vector<uint8_t> stream;
    std::vector<size_t> ends;
    for (const LogRecord& r : records) {
        const size_t start = stream.size();
        std::vector<uint8_t> data = r.data;
        if (data.empty()) data.assign((r.dataBytes + 3) / 4 * 4, 0x5A);
        stream.insert(stream.end(), data.begin(), data.end());
        uint8_t lrd[36] = {};
        Processor::Bytes::PutLe32(lrd, r.tid);
        Processor::Bytes::PutLe32(lrd + 4, r.backchain);
        Processor::Bytes::PutLe16(lrd + 8, r.type);
        Processor::Bytes::PutLe16(lrd + 10, uint16_t(r.data.empty() ? r.dataBytes : data.size()));
        std::copy(r.body.begin(), r.body.end(), lrd + 16);
        if (r.type == 0x4000 && r.body.empty()) Processor::Bytes::PutLe32(lrd + 16, place(start));
        stream.insert(stream.end(), lrd, lrd + 36);
        ends.push_back(stream.size());
    }
    const size_t pages = (stream.size() + per_page - 1) / per_page;
    for (size_t k = 0; k < pages; ++k) {
        std::vector<uint8_t> page(4096, 0);
        const size_t from = k * per_page, to = std::min(stream.size(), from + per_page);
        std::copy(stream.begin() + long(from), stream.begin() + long(to), page.begin() + 8);
        uint16_t eor = 4088;
        for (const size_t e : ends)
            if (e > from && e <= to) eor = uint16_t(8 + e - from);
        for (const size_t at : {size_t(0), size_t(4088)}) {
            Processor::Bytes::PutLe32(page.data() + at, uint32_t(sequence + k));
            Processor::Bytes::PutLe16(page.data() + at + 6, eor);
        }
        const uint32_t number = k < order.size() ? order[k] : uint32_t(2 + k);
        PutBytes(image, log_at + uint64_t(number) * 4096, page);
    }
    PutLe32(image, log_at + 4096 + 28, 0);
}

std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The record-specific part of a page or map record: fileset 16, inode,
// a 16-bit type and a 16-bit word, then a pxd.
std::vector<uint8_t> Body(uint32_t inode, uint16_t type, uint16_t word, uint32_t address,
                          uint32_t length) {
    std::vector<uint8_t> b = Le32(16);
    for (const uint32_t v : {inode, uint32_t(type) | (uint32_t(word) << 16), length, address}) {
        const std::vector<uint8_t> w = Le32(v);
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

// Record data of page segments: each segment's bytes, then its line
// offset and line count.
std::vector<uint8_t> Segments(
    const std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& [where, bytes] : parts) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.push_back(uint8_t(where.first));
        out.push_back(uint8_t(where.first >> 8));
        out.push_back(uint8_t(where.second));
        out.push_back(uint8_t(where.second >> 8));
    }
    return out;
}

class JfsVolumeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.jfs", "jfs_fsck", "jfs_tune", "jfs_debugfs"})) return;
        image_ = dir_.File("jfs.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image_, 48ull << 20));
        ASSERT_EQ(Tool({"mkfs.jfs", "-q", "-L", "source", image_}), "");
    }
    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_F(JfsVolumeIntegration, DescribesAndListsTheBlocksJfsFsckCounts) {
    Opened o = Open(image_);
    ASSERT_TRUE(o.processor);
    ASSERT_EQ(o.processor->GetType(), resizer::kFsJFS);
    JFSProcessor& j = o.Jfs();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(j.Label())), "source");
    EXPECT_EQ(j.BlockSize(), 4096u);
    EXPECT_EQ(j.FsckAddress(), j.BlockCount());
    EXPECT_EQ(j.LogAddress(), j.BlockCount() + j.FsckLength());
    j.ReadControlStructures(0, nullptr);
    EXPECT_GE(j.InodeMapPages().size(), 2u);
    EXPECT_FALSE(j.ExtentByInode().empty());
    Bitmap used;
    j.GetBitmap(used);
    ASSERT_EQ(used.Size(), uint64_t(j.BlockCount()) + j.FsckLength() + j.LogLength());
    // jfs_fsck counts the fsck area as used; the image leaves it out.
    EXPECT_EQ(used.CountSet(0) + j.FsckLength(), FsckUsedBlocks(image_));
    EXPECT_EQ(used.CountSet(0, j.BlockCount()), j.BlockCount() - j.FreeBlocks());
    EXPECT_EQ(used.CountSet(j.FsckAddress(), j.FsckAddress() + j.FsckLength()), 0u);
    EXPECT_EQ(used.CountSet(j.LogAddress(), j.LogAddress() + j.LogLength()), j.LogLength());
    resizer::VolumeInfo d;
    j.GetVolumeInfo(d);
    EXPECT_EQ(d.journalBlocks, j.LogLength());
    EXPECT_EQ(d.layoutWords[8], 512u);
}

TEST_F(JfsVolumeIntegration, LabelReachesBothSuperblocks) {
    Opened o = Open(image_);
    ASSERT_TRUE(o.processor);
    resizer::FormatParameters p;
    p.labelGiven = true;
    const char text[] = "a-twenty-char-label!";
    std::memcpy(p.label, text, 20);
    o.processor->SetLabel(p);
    o.processor.reset();
    o.disk.reset();
    const std::string out = RunTool({"jfs_tune", "-l", image_}).out;
    // jfs_tune shows the 11 bytes of s_fpack for a version 1 volume.
    EXPECT_NE(out.find("'a-twenty-ch'"), std::string::npos) << out;
    const std::vector<uint8_t> label = Bytes(image_, 0x8000 + 152, 16);
    EXPECT_EQ(std::string(label.begin(), label.end()), "a-twenty-char-la");
    EXPECT_EQ(Bytes(image_, 0xF000 + 152, 16), Bytes(image_, 0x8000 + 152, 16));
    const std::vector<uint8_t> fpack = Bytes(image_, 0xF000 + 101, 11);
    EXPECT_EQ(std::string(fpack.begin(), fpack.end()), "a-twenty-ch");
    EXPECT_EQ(Tool({"jfs_fsck", "-n", image_}), "");
}

// Each damaged field gives its named error and leaves the image as it was.
TEST_F(JfsVolumeIntegration, DamageIsNamedAndNothingIsWritten) {
    Opened probe = Open(image_);
    ASSERT_TRUE(probe.processor);
    const uint32_t block_count = uint32_t(probe.Jfs().BlockCount());
    const uint64_t dmap0 = 0x10000 + 4 * 4096;
    probe.processor.reset();
    const struct {
        const char* name;
        uint64_t at;
        uint32_t value;
        std::string error;
    } cases[] = {
        {"pbsize", 0x8000 + 24, 1024, "invalid sector size in JFS superblock"},
        {"bsize", 0x8000 + 16, 8192, "invalid block size in JFS superblock"},
        {"agsize", 0x8000 + 32, 12288, "invalid alloc-group size in JFS superblock"},
        {"fsck place", 0x8000 + 84, block_count + 1, "invalid journal or fsck position"},
        {"external log", 0x8000 + 36, 0x10200100, "Unsupported FS version"},
        {"version", 0x8000 + 4, 3, "Unsupported FS version"},
        {"bitmap inode", 0xB400 + 40, 2, "invalid bitmap inode"},
        {"dmap free count", dmap0 + 4, 1, "Block bitmap corrupted"},
        {"dmap start", dmap0 + 8, 100, "Block bitmap corrupted"},
        {"second inode map", 0xD000 + 224 + 32 + 12, 0x77, "corrupt second copy of inode map"},
    };
    const std::vector<uint8_t> clean = Bytes(image_, 0, 0x40000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir_.File(std::string("d-") + c.name);
        ASSERT_EQ(Tool({"cp", image_, damaged}), "");
        PutLe32(damaged, c.at, c.value);
        const std::vector<uint8_t> before = Bytes(damaged, 0, 0x40000);
        const std::string error = ErrorOf([&] {
            Opened o = Open(damaged);
            if (!o.processor) throw Common::Error(1, 7, "not recognised");
            o.processor->ReadControlStructures(0, nullptr);
            Bitmap used;
            o.processor->GetBitmap(used);
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Bytes(damaged, 0, 0x40000), before);
    }
    EXPECT_EQ(Bytes(image_, 0, 0x40000), clean);
}

TEST_F(JfsVolumeIntegration, ShortPartitionAndMountedVolumes) {
    Opened probe = Open(image_);
    ASSERT_TRUE(probe.processor);
    JFSProcessor& j = probe.Jfs();
    const uint64_t needed = (j.BlockCount() + j.FsckLength() + j.LogLength()) * 8;
    EXPECT_EQ(ErrorOf([&] { Open(image_, needed - 8); }), "Invalid partition size");
    const uint64_t log_super = uint64_t(j.LogAddress()) * 4096 + 4096;
    const uint32_t block_count = uint32_t(j.BlockCount());
    probe.processor.reset();
    PutLe32(image_, 0x8000 + 40, JFSProcessor::kStateMounted);
    // Left mounted but with its log redone: walked, the map not compared
    // (a block the map alone holds is no error), nothing written.
    const uint64_t dmap0 = 0x10000 + 4 * 4096;
    const uint64_t word_at = dmap0 + 2048 + (block_count - 1) / 32 * 4;
    const uint32_t word = Processor::Bytes::GetLe32(Bytes(image_, word_at, 4).data());
    PutLe32(image_, word_at, word | (0x80000000u >> ((block_count - 1) % 32)));
    PutLe32(image_, dmap0 + 4, Processor::Bytes::GetLe32(Bytes(image_, dmap0 + 4, 4).data()) - 1);
    std::vector<uint8_t> before = Bytes(image_, 0, 0x40000);
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        EXPECT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_FALSE(used.Test(block_count - 1));
        EXPECT_TRUE(used.Test(0));
    }
    // With committed records the log is replayed in memory; a record of
    // no page class changes nothing.
    WriteLog(image_, log_super - 4096, {{0x4000, 0}, {0x0800, 5, 40}, {0x8000, 5}});
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        EXPECT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_FALSE(used.Test(block_count - 1));
    }
    PutLe32(image_, log_super, 0x12345678);
    before = Bytes(image_, 0, 0x40000);
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        EXPECT_NE(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
    }
    EXPECT_EQ(Bytes(image_, 0, 0x40000), before);
}

// Target planning from a JFS source: block size, what the contents need,
// the minimal size, and the alignment of two volumes on one disk.
TEST_F(JfsVolumeIntegration, TargetPlanFromASource) {
    Opened source = Open(image_);
    ASSERT_TRUE(source.processor);
    JFSProcessor& from = source.Jfs();
    const uint64_t sectors = source.disk->SectorCount();
    auto plan = [&](JFSProcessor& target, const resizer::FormatParameters& f) {
        std::string error;
        try {
            target.PlanTarget(f, &from);
        } catch (const Common::Error& e) {
            e.Describe().toUTF8String(error);
        }
        return error;
    };
    {
        // Another disk, twice the size: the source's counts come along.
        JFSProcessor t;
        t.SetPlacement(nullptr, 512, 0, 2 * sectors, nullptr, nullptr, nullptr);
        EXPECT_EQ(plan(t, {}), "");
        EXPECT_EQ(t.SectorsPerBlock(), from.SectorsPerBlock());
        EXPECT_EQ(t.InodeCount(), from.InodeCount());
        EXPECT_EQ(t.Directories(), 1u);
        EXPECT_EQ(std::memcmp(t.VolumeId(), from.VolumeId(), 16), 0);
        // A fresh source's one inode extent and IAG fit in the fixed
        // metadata: nothing more is taken.
        EXPECT_EQ(t.FreeBlocks(), t.BlockCount() - t.MetadataEnd());
    }
    {
        resizer::FormatParameters f;
        f.forcedBlockSize = 2;
        JFSProcessor t;
        t.SetPlacement(nullptr, 512, 0, sectors, nullptr, nullptr, nullptr);
        EXPECT_EQ(plan(t, f), "Resize impossible");
    }
    {
        // Minimal: down to 16 MiB for a nearly empty source, never below.
        resizer::FormatParameters f;
        f.minimal = true;
        JFSProcessor t;
        t.SetPlacement(nullptr, 512, 0, sectors, nullptr, nullptr, nullptr);
        EXPECT_EQ(plan(t, f), "");
        EXPECT_EQ(t.FsSectors(), (16u << 20) / 512);
    }
    // The same disk, 3 sectors further on: moved up by 5 to share the
    // source's block boundaries, or refused without shifting.
    for (const bool no_shift : {false, true}) {
        resizer::FormatParameters f;
        f.noShift = no_shift;
        JFSProcessor t;
        t.SetPlacement(source.disk.get(), 512, 3, sectors - 3, nullptr, nullptr, nullptr);
        EXPECT_EQ(plan(t, f), no_shift ? "Resize impossible" : "");
        if (no_shift) continue;
        EXPECT_EQ(t.FirstSector(), 8u);
        EXPECT_EQ(t.PartitionSectors(), sectors - 8);
        EXPECT_GT(t.WindowEnd(), t.WindowStart());
        EXPECT_EQ(uint64_t(from.WindowStart()), uint64_t(t.WindowStart()) + 1);
    }
}

// New aggregates: judged by jfs_fsck and jfs_tune, and walked by the
// processor itself with the map comparison.
class JfsFormatIntegration : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::RequireTools({"jfs_fsck", "jfs_tune"}); }
    TestSupport::TempDir dir_;
};

TEST_F(JfsFormatIntegration, FormattedVolumesAreCleanForJfsFsck) {
    const struct {
        const char* name;
        uint64_t bytes;
        uint8_t forced;
        bool jfsBootArea;
    } cases[] = {
        {"16 MiB", 16ull << 20, 0, false},
        {"1 KiB blocks", 40ull << 20, 2, false},
        // Sized so that the fixed metadata ends at block 64.
        {"metadata end 64", 31ull * 8192 * 4096 - 4 * 4096, 0, false},
        {"JFS boot area kept", 48ull << 20, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir_.File(c.name);
        ASSERT_TRUE(TestSupport::MakeImageFile(image, c.bytes));
        // Other content at the start is zeroed; a JFS boot area is kept.
        std::vector<uint8_t> boot(0x8000, 0x77);
        if (c.jfsBootArea) std::memcpy(boot.data() + 36, "JFS     ", 8);
        PutBytes(image, 0, boot);
        uint32_t metadata_end = 0, log_address = 0, fileset_inodes = 0;
        {
            Fdisk::ImageFileDisk disk(image);
            JFSProcessor p;
            p.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            resizer::FormatParameters f;
            f.forcedBlockSize = c.forced;
            ASSERT_EQ(ErrorOf([&] { p.CalculateParameters(f, nullptr); }), "");
            ASSERT_EQ(ErrorOf([&] { p.Format(); }), "");
            EXPECT_EQ(p.CopiedSectors(), p.CountedSectors());
            metadata_end = p.MetadataEnd();
            log_address = p.LogAddress();
            fileset_inodes = p.FilesetInodeBlock();
        }
        const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", image});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const std::string tune = RunTool({"jfs_tune", "-l", image}).out;
        EXPECT_NE(tune.find("JFS_INLINELOG"), std::string::npos) << tune;
        EXPECT_NE(tune.find(c.forced == 2 ? "1024 bytes" : "4096 bytes"), std::string::npos)
            << tune;
        EXPECT_EQ(Bytes(image, 0, 0x8000), c.jfsBootArea ? boot : std::vector<uint8_t>(0x8000, 0));
        if (std::string(c.name) == "16 MiB") {
            // A log of 256 pages: page 2 holds the sync point as page 253,
            // pages 3 to 255 are numbered 0 to 252 and empty.
            const uint64_t log_at = uint64_t(log_address) * 4096;
            EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(image, log_at + 4096 + 12, 4).data()), 256u);
            for (const uint32_t page : {2u, 3u, 100u, 255u}) {
                SCOPED_TRACE(page);
                const std::vector<uint8_t> header = Bytes(image, log_at + page * 4096ull, 8);
                const std::vector<uint8_t> trailer =
                    Bytes(image, log_at + page * 4096ull + 4088, 8);
                EXPECT_EQ(header, trailer);
                EXPECT_EQ(Processor::Bytes::GetLe32(header.data()), page == 2 ? 253u : page - 3);
                EXPECT_EQ(Processor::Bytes::GetLe16(header.data() + 6), page == 2 ? 44u : 8u);
            }
            // The root directory: an empty dtree root of eight free slots.
            const uint64_t root = uint64_t(fileset_inodes) * 4096 + 2 * 512;
            EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(image, root + 120, 4).data()), 2u);
            EXPECT_EQ(Bytes(image, root + 224 + 16, 4), (std::vector<uint8_t>{0x83, 0, 8, 1}));
            EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(image, root + 40, 4).data()), 2u);
        }
        if (std::string(c.name) == "metadata end 64") {
            EXPECT_EQ(metadata_end, 64u);
            const uint64_t dmap0 = 0x10000 + 4 * 4096;
            EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(image, dmap0 + 4, 4).data()), 8128u);
            EXPECT_EQ(
                Bytes(image, dmap0 + 2048, 12),
                (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
        }
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_EQ(o.Jfs().Directories(), 1u);
        EXPECT_EQ(used.CountSet(0, o.Jfs().BlockCount()), metadata_end);
        EXPECT_EQ(used.CountSet(0) + o.Jfs().FsckLength(), FsckUsedBlocks(image));
    }
}

// An aggregate of exactly whole allocation groups: the last group counts
// at its full size, and jfs_fsck agrees with the map Format writes.
TEST_F(JfsFormatIntegration, WholeGroupsCountTheLastGroupInFull) {
    uint64_t bytes = 0;
    for (uint64_t b = 60ull << 20; b < (80ull << 20) && bytes == 0; b += 4096) {
        JFSProcessor p;
        p.SetPlacement(nullptr, 512, 0, b / 512, nullptr, nullptr, nullptr);
        p.PlanTarget(resizer::FormatParameters{}, nullptr);
        if (p.BlockCount() % p.AgSize() == 0) bytes = b;
    }
    ASSERT_NE(bytes, 0u);
    const std::string image = dir_.File("groups.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, bytes));
    uint64_t groups = 0, ag_size = 0;
    {
        Fdisk::ImageFileDisk disk(image);
        JFSProcessor p;
        p.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        ASSERT_EQ(ErrorOf([&] { p.CalculateParameters({}, nullptr); }), "");
        ASSERT_EQ(ErrorOf([&] { p.Format(); }), "");
        ag_size = p.AgSize();
        groups = p.BlockCount() / ag_size;
        ASSERT_GE(groups, 2u);
    }
    const std::vector<uint8_t> control = Bytes(image, 0x10000, 4096);
    EXPECT_EQ(Processor::Bytes::GetLe32(control.data() + 20), groups);  // dn_numag
    EXPECT_EQ(Processor::Bytes::GetLe32(control.data() + 28), 0u);      // dn_maxag
    EXPECT_EQ(Processor::Bytes::GetLe64(control.data() + 56 + 8 * (groups - 1)), ag_size);
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", image});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Format through the operation order of a program that registered the
// Linux processors: planned, written, labelled, described.
TEST_F(JfsFormatIntegration, FormatOperationMakesALabelledVolume) {
    resizer::RegisterLinuxProcessors();
    const std::string image = dir_.File("op.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 32ull << 20));
    Fdisk::ImageFileDisk disk(image);
    resizer::FormatParameters options;
    options.targetType = resizer::kFsJFS;
    options.labelGiven = true;
    std::memcpy(options.label, "fresh", 5);
    resizer::VolumeInfo d = Describe(disk);
    bool changed = false;
    resizer::OperationRecords records;
    records.options = &options;
    records.destination = &d;
    records.targetChanged = &changed;
    ASSERT_EQ(
        ErrorOf([&] { resizer::DoOperation(resizer::kOpBuild | resizer::kOpFormat, records); }),
        "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(d.type, resizer::kFsJFS);
    EXPECT_EQ(Tool({"jfs_fsck", "-n", image}), "");
    const std::string tune = RunTool({"jfs_tune", "-l", image}).out;
    EXPECT_NE(tune.find("'fresh'"), std::string::npos) << tune;
    Opened o = Open(image);
    ASSERT_TRUE(o.processor);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.Jfs().Label())), "fresh");
}

// A volume of 1 KiB blocks: its log has a quarter as many pages as blocks.
// The walk wraps at the log's last page (from the log superblock), and the
// replay onto the volume rebuilds maps that jfs_fsck finds clean.
TEST_F(JfsFormatIntegration, SmallBlockLogWrapsAtItsOwnLastPage) {
    const std::string image = dir_.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 40ull << 20));
    uint64_t log_at = 0;
    {
        Fdisk::ImageFileDisk disk(image);
        JFSProcessor p;
        p.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        resizer::FormatParameters f;
        f.forcedBlockSize = 2;
        ASSERT_EQ(ErrorOf([&] { p.CalculateParameters(f, nullptr); }), "");
        ASSERT_EQ(ErrorOf([&] { p.Format(); }), "");
        log_at = uint64_t(p.LogAddress()) * p.BlockSize();
        ASSERT_EQ(p.LogLength() % 4, 0u);
    }
    const uint32_t pages = Processor::Bytes::GetLe32(Bytes(image, log_at + 4096 + 12, 4).data());
    PutLe32(image, 0x8000 + 40, JFSProcessor::kStateMounted);
    std::vector<LogRecord> records = {{0x4000, 0}};
    for (int i = 0; i < 230; ++i) records.push_back({0x2000, 0});
    WriteLog(image, log_at, records, {pages - 2, pages - 1, 2}, 300);
    const uint64_t before = Checksum(image);
    {
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        EXPECT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_EQ(Checksum(image), before);
        EXPECT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", image});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(image, 0x8000 + 40, 4).data()), 0u);
}

// Where the root directory's inode lies in a fresh volume.
uint64_t RootInodeAt(const std::string& image) {
    Opened o = Open(image);
    if (!o.processor) return 0;
    o.processor->ReadControlStructures(0, nullptr);
    const auto& extents = o.Jfs().ExtentByInode();
    return extents.empty() ? 0 : uint64_t(extents.begin()->second) * o.Jfs().BlockSize() + 2 * 512;
}

TEST_F(JfsVolumeIntegration, WalkCountsTheFreshVolume) {
    Opened o = Open(image_);
    ASSERT_TRUE(o.processor);
    JFSProcessor& j = o.Jfs();
    j.ReadControlStructures(0, nullptr);
    EXPECT_EQ(j.Directories(), 1u);
    EXPECT_EQ(j.RegularFiles(), 0u);
    EXPECT_EQ(j.DataBlocks(), 0u);
    // Inodes 0 to 3 are in use in a fresh fileset.
    EXPECT_EQ(j.InodeCount() - j.FreeInodes(), 4u);
    resizer::VolumeInfo d;
    j.GetVolumeInfo(d);
    EXPECT_EQ(d.directoryCount, 1u);
    EXPECT_EQ(d.fileCount, 0u);
    EXPECT_EQ(d.freeObjects, j.FreeInodes());
}

// Damage to the fileset's own structures, each found by the walk with its
// named error; the image is never written.
TEST_F(JfsVolumeIntegration, WalkNamesDamagedTreesAndWritesNothing) {
    const uint64_t root = RootInodeAt(image_);
    ASSERT_NE(root, 0u);
    Opened probe = Open(image_);
    ASSERT_TRUE(probe.processor);
    const uint32_t block_count = uint32_t(probe.Jfs().BlockCount());
    const uint32_t metadata_end = probe.Jfs().MetadataEnd();
    probe.processor.reset();
    const uint32_t mode = Processor::Bytes::GetLe32(Bytes(image_, root + 52, 4).data());
    const uint64_t dtree = root + 224;
    struct Edit {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                    uint8_t(v >> 24)};
    };
    // One root entry in slot 1 for inode 2 whose name continues in slot 2.
    const std::vector<Edit> one_entry = {
        {dtree + 17, {1}}, {dtree + 24, {1}}, {dtree + 32, le32(2)}, {dtree + 32 + 4, {2, 1}}};
    auto with = [](std::vector<Edit> base, std::vector<Edit> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    auto ea = [&](uint32_t length, uint32_t address) {
        return std::vector<Edit>{{root + 52, le32(mode & ~0x40000u)},
                                 {root + 104, {0x20}},
                                 {root + 112, {uint8_t(length), 0, 0, 0}},
                                 {root + 116, le32(address)}};
    };
    const struct {
        const char* name;
        std::vector<Edit> edits;
        std::string error;
    } cases[] = {
        // Two continuation slots naming each other never reach the end mark.
        {"dtree slot loop", with(one_entry, {{dtree + 64, {1}}}), "Directory corrupted"},
        {"dtree slot names itself", with(one_entry, {{dtree + 64, {2}}}), "Directory corrupted"},
        {"entry for a free inode", with(one_entry, {{dtree + 32, le32(20)}, {dtree + 64, {0xFF}}}),
         "I-node bitmap corrupted"},
        {"dtree page owned twice",
         {{dtree + 16, {5}},
          {dtree + 17, {1}},
          {dtree + 24, {1}},
          {dtree + 32, {1, 0, 0, 0}},
          {dtree + 36, le32(2)},
          {dtree + 40, {0xFF}},
          // Block 2 of the reserved area, made a dtree leaf page of its own.
          {0x2000 + 16, {2, 0}},
          {0x2000 + 21, {1}},
          {0x2000 + 24, {1, 0, 0, 0}},
          {0x2000 + 28, le32(2)}},
         "Block bitmap corrupted"},
        {"dtree child not a page", with(one_entry, {{dtree + 16, {5}}}), "Directory corrupted"},
        {"EA extent of two blocks", ea(2, metadata_end + 10), "Attribute list corrupted"},
        {"EA past the aggregate", ea(1, block_count), "Attribute list corrupted"},
        {"EA block the map calls free", ea(1, block_count - 1),
         "BlockBitmap formed by check differs from original"},
        {"directory size", {{root + 24, le32(5)}}, "Directory corrupted"},
        {"inode number", {{root + 8, le32(7)}}, "I-node corrupted"},
        {"root not a directory",
         {{root + 52, le32(0x8000 | (mode & ~0xF000u))}},
         "I-node corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir_.File(std::string("w-") + c.name);
        ASSERT_EQ(Tool({"cp", image_, damaged}), "");
        for (const Edit& e : c.edits) PutBytes(damaged, e.at, e.bytes);
        const std::vector<uint8_t> before = Bytes(damaged, 0, 0x200000);
        const std::string error = ErrorOf([&] {
            Opened o = Open(damaged);
            if (!o.processor) throw Common::Error(1, 7, "not recognised");
            Bitmap used;
            o.processor->GetBitmap(used);
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Bytes(damaged, 0, 0x200000), before);
    }
}

// A block the on-disk map allocates but no structure owns.
TEST_F(JfsVolumeIntegration, MapBlockNoStructureOwnsIsRefused) {
    Opened probe = Open(image_);
    ASSERT_TRUE(probe.processor);
    const uint32_t block_count = uint32_t(probe.Jfs().BlockCount());
    probe.processor.reset();
    ASSERT_GT(block_count, 8192u);
    const uint64_t dmap0 = 0x10000 + 4 * 4096;
    // Block 8000 of the first dmap: its word's most significant bit first.
    const uint32_t b = 8000;
    const uint64_t word_at = dmap0 + 2048 + (b / 32) * 4;
    const uint32_t word = Processor::Bytes::GetLe32(Bytes(image_, word_at, 4).data());
    ASSERT_EQ(word & (0x80000000u >> (b % 32)), 0u);
    PutLe32(image_, word_at, word | (0x80000000u >> (b % 32)));
    const uint32_t nfree = Processor::Bytes::GetLe32(Bytes(image_, dmap0 + 4, 4).data());
    PutLe32(image_, dmap0 + 4, nfree - 1);
    Opened o = Open(image_);
    ASSERT_TRUE(o.processor);
    EXPECT_EQ(ErrorOf([&] { o.processor->ReadControlStructures(0, nullptr); }),
              "BlockBitmap formed by check differs from original");
}

// Superblock versions: 1 and 2 with an inline log open, 3 stops detection.
// A recorded description stands in for the walk: the counts it gives back
// are those the walk found. The quick mode takes the free blocks from the
// map on disk.
TEST_F(JfsVolumeIntegration, VersionsAndRecordedDescriptions) {
    const struct {
        uint32_t version;
        std::string error;
    } versions[] = {{1, ""}, {2, ""}, {3, "Unsupported FS version"}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        const std::string copy = dir_.File("v" + std::to_string(v.version));
        ASSERT_EQ(Tool({"cp", image_, copy}), "");
        PutLe32(copy, 0x8000 + 4, v.version);
        EXPECT_EQ(ErrorOf([&] {
                      Opened o = Open(copy);
                      if (!o.processor) throw Common::Error(1, 7, "not recognised");
                  }),
                  v.error);
    }
    ASSERT_EQ(ErrorOf([&] {
                  JfsTest::JfsFiller f(image_, 4096);
                  f.MakeFile(JfsTest::JfsFiller::kRoot, "a", {{0, 3}}, 1);
                  f.MakeSymlink(JfsTest::JfsFiller::kRoot, "l", "a");
                  f.MakeDevice(JfsTest::JfsFiller::kRoot, "tty", false, 0x0401);
                  f.Save();
              }),
              "");
    ASSERT_LE(RunTool({"jfs_fsck", "-f", "-p", image_}).status, 1);
    ASSERT_EQ(Tool({"jfs_fsck", "-n", image_}), "");
    resizer::VolumeInfo walked;
    uint64_t free_blocks = 0;
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, nullptr);
        o.processor->GetVolumeInfo(walked);
        free_blocks = o.processor->FreeBlocks();
        EXPECT_EQ(walked.fileCount, 1u);
        EXPECT_EQ(walked.objectCounts[1], 1u);  // symlinks
        EXPECT_EQ(walked.objectCounts[3], 1u);  // character devices
        EXPECT_EQ(walked.typeWords[0], 3u);     // data blocks
    }
    walked.type = resizer::kFsJFS;
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, &walked);
        resizer::VolumeInfo back;
        o.processor->GetVolumeInfo(back);
        EXPECT_EQ(o.processor->FreeBlocks(), free_blocks);
        EXPECT_EQ(back.fileCount, walked.fileCount);
        EXPECT_EQ(back.directoryCount, walked.directoryCount);
        EXPECT_EQ(back.freeObjects, walked.freeObjects);
        EXPECT_EQ(back.journalBlocks, walked.journalBlocks);
        EXPECT_EQ(back.dataBytes, walked.dataBytes);
        for (int i = 6; i < 9; ++i) EXPECT_EQ(back.layoutWords[i], walked.layoutWords[i]) << i;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(back.objectCounts[i], walked.objectCounts[i]) << i;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(back.typeWords[i], walked.typeWords[i]) << i;
    }
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(1, nullptr);
        EXPECT_EQ(o.processor->FreeBlocks(), free_blocks);
        // The aggregate's own inode map: one extent of 32 inodes.
        EXPECT_EQ(o.Jfs().InodeCount(), 32u);
    }
}

// What the walk makes of a file's block count and of inodes the map holds
// allocated although they are empty: counted free, unless a directory
// walked after them names them.
TEST_F(JfsVolumeIntegration, WalkJudgesBlockCountsAndEmptyInodes) {
    uint32_t file = 0, named = 0, linked = 0, unnamed = 0;
    ASSERT_EQ(ErrorOf([&] {
                  JfsTest::JfsFiller f(image_, 4096);
                  const uint32_t root = JfsTest::JfsFiller::kRoot;
                  file = f.MakeFile(root, "a", {{0, 3}}, 1);
                  named = f.MakeDevice(root, "named", false, 0x0401);
                  linked = f.MakeDevice(root, "linked", false, 0x0402);
                  unnamed = f.MakeDevice(root, "unnamed", true, 0x0800);
                  // A directory the walk reaches after the devices.
                  f.Link(f.MakeDirectory(root, "later"), "again", linked);
                  f.Save();
              }),
              "");
    ASSERT_LE(RunTool({"jfs_fsck", "-f", "-p", image_}).status, 1);
    ASSERT_EQ(Tool({"jfs_fsck", "-n", image_}), "");
    ASSERT_LT(unnamed, 32u);
    uint64_t extent = 0;
    uint32_t free_inodes = 0;
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, nullptr);
        extent = uint64_t(o.Jfs().ExtentByInode().begin()->second) * 4096;
        free_inodes = o.Jfs().FreeInodes();
    }
    const uint64_t root_at = extent + 2 * 512;
    // The root's dtree slot that names the unnamed device.
    uint64_t entry_at = 0;
    for (uint32_t k = 1; k < 9; ++k) {
        const uint64_t at = root_at + 224 + 32 * k;
        if (Processor::Bytes::GetLe32(Bytes(image_, at, 4).data()) == unnamed) entry_at = at;
    }
    ASSERT_NE(entry_at, 0u);
    auto emptied = [&](uint32_t n) {
        // Number, stamp and extent stay; mode, links and size go.
        const uint64_t at = extent + uint64_t(n) * 512;
        return std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
            {at + 52, Le32(0)}, {at + 40, Le32(0)}, {at + 24, std::vector<uint8_t>(8, 0)}};
    };
    auto plus = [](std::vector<std::pair<uint64_t, std::vector<uint8_t>>> a,
                   std::vector<std::pair<uint64_t, std::vector<uint8_t>>> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const uint64_t nblocks_at = extent + uint64_t(file) * 512 + 32;
    const uint32_t nblocks = Processor::Bytes::GetLe32(Bytes(image_, nblocks_at, 4).data());
    const struct {
        const char* name;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> edits;
        std::string error;
        uint32_t freeInodes;
    } cases[] = {
        {"as made", {}, "", free_inodes},
        {"block count one short", {{nblocks_at, Le32(nblocks - 1)}}, "I-node corrupted", 0},
        // The root was walked before the inode was found empty.
        {"empty, named before", emptied(named), "", free_inodes + 1},
        {"empty, named again later", emptied(linked), "", free_inodes},
        // The entry now names the other device; the emptied inode has no
        // name left.
        {"empty and unnamed", plus(emptied(unnamed), {{entry_at, Le32(named)}}), "",
         free_inodes + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir_.File(std::string("e-") + c.name);
        ASSERT_EQ(Tool({"cp", image_, damaged}), "");
        for (const auto& [at, bytes] : c.edits) PutBytes(damaged, at, bytes);
        const uint64_t before = Checksum(damaged);
        Opened o = Open(damaged);
        ASSERT_TRUE(o.processor);
        EXPECT_EQ(ErrorOf([&] { o.processor->ReadControlStructures(0, nullptr); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.Jfs().FreeInodes(), c.freeInodes);
            EXPECT_EQ(o.Jfs().RegularFiles(), 1u);
        }
        EXPECT_EQ(Checksum(damaged), before);
    }
}

// The directory index of a directory: inline up to next index 14 (12
// slots, di_size (next index - 2) x 8), an xtree from 15 on. The slots
// past the names are those of deleted entries.
TEST_F(JfsVolumeIntegration, InlineDirectoryIndexEndsAtFourteen) {
    uint32_t dir = 0;
    ASSERT_EQ(ErrorOf([&] {
                  JfsTest::JfsFiller f(image_, 4096);
                  dir = f.MakeDirectory(JfsTest::JfsFiller::kRoot, "d");
                  for (uint32_t i = 0; i < 8; ++i)
                      f.MakeFile(dir, "f" + std::to_string(i), {{0, 1}}, 40 + i);
                  f.Save();
              }),
              "");
    ASSERT_LE(RunTool({"jfs_fsck", "-f", "-p", image_}).status, 1);
    ASSERT_EQ(Tool({"jfs_fsck", "-n", image_}), "");
    ASSERT_LT(dir, 32u);
    uint64_t at = 0;
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, nullptr);
        at = uint64_t(o.Jfs().ExtentByInode().begin()->second) * 4096 + uint64_t(dir) * 512;
    }
    ASSERT_EQ(Processor::Bytes::GetLe32(Bytes(image_, at + 120, 4).data()), 10u);
    const struct {
        uint32_t nextIndex;
        uint32_t size;
        std::string error;
    } cases[] = {
        {10, 64, ""},
        {14, 96, ""},
        {14, 88, "Directory corrupted"},
        // From 15 on the index must be an xtree root.
        {15, 104, "Directory corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nextIndex);
        const std::string copy =
            dir_.File("i" + std::to_string(c.nextIndex) + "-" + std::to_string(c.size));
        ASSERT_EQ(Tool({"cp", image_, copy}), "");
        PutLe32(copy, at + 120, c.nextIndex);
        PutLe32(copy, at + 24, c.size);
        Opened o = Open(copy);
        ASSERT_TRUE(o.processor);
        EXPECT_EQ(ErrorOf([&] { o.processor->ReadControlStructures(0, nullptr); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.Jfs().Directories(), 2u);
            EXPECT_EQ(o.Jfs().RegularFiles(), 8u);
        }
    }
}

// mkfs.jfs always records 512-byte sectors; the same aggregate described
// for a disk of larger sectors must give the same walk.
TEST_F(JfsVolumeIntegration, SectorSizesGiveTheSameUsedBlocks) {
    Opened reference = Open(image_);
    ASSERT_TRUE(reference.processor);
    Bitmap expected;
    reference.processor->GetBitmap(expected);
    const uint64_t sectors512 = Processor::Bytes::GetLe64(Bytes(image_, 0x8000 + 8, 8).data());
    reference.processor.reset();
    for (const uint32_t s : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE(s);
        const std::string copy = dir_.File("s" + std::to_string(s));
        ASSERT_EQ(Tool({"cp", image_, copy}), "");
        {
            // Without the matching superblock field the volume is refused.
            Fdisk::ImageFileDisk disk(copy, s);
            resizer::VolumeInfo d = Describe(disk);
            d.sectorSize = s;
            EXPECT_EQ(ErrorOf([&] { resizer::DetectProcessor(d); }),
                      "invalid sector size in JFS superblock");
        }
        PutLe32(copy, 0x8000 + 24, s);
        const uint64_t sectors = sectors512 * 512 / s;
        PutLe32(copy, 0x8000 + 8, uint32_t(sectors));
        PutLe32(copy, 0x8000 + 12, uint32_t(sectors >> 32));
        Fdisk::ImageFileDisk disk(copy, s);
        resizer::VolumeInfo d = Describe(disk);
        d.sectorSize = s;
        std::unique_ptr<resizer::FSProcessor> p = resizer::DetectProcessor(d);
        ASSERT_TRUE(p);
        Bitmap used;
        p->GetBitmap(used);
        ASSERT_EQ(used.Size(), expected.Size());
        uint64_t differing = 0;
        for (uint64_t i = 0; i < used.Size(); ++i) differing += used.Test(i) != expected.Test(i);
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(used.CountSet(0), 0u);
        EXPECT_EQ(p->FreeBlocks(), uint64_t(p->BlockCount() - used.CountSet(0, p->BlockCount())));
    }
}

// A volume left mounted: its log is walked to the sync point, records of
// no page class or map type change nothing, damage is named; the log is
// read, never written.
TEST_F(JfsVolumeIntegration, MountedVolumeLogIsWalkedAndNeverWritten) {
    Opened probe = Open(image_);
    ASSERT_TRUE(probe.processor);
    const uint64_t log_at = uint64_t(probe.Jfs().LogAddress()) * 4096;
    probe.processor.reset();
    const LogRecord sync0{0x4000, 0};
    const struct {
        const char* name;
        std::vector<LogRecord> records;
        std::string error;
    } cases[] = {
        {"only the sync point", {sync0}, ""},
        {"committed page", {sync0, {0x0800, 5, 40}, {0x8000, 5}}, ""},
        {"committed map update", {sync0, {0x0008, 9, 16}, {0x8000, 9}}, ""},
        {"page without commit", {sync0, {0x0800, 6, 40}}, ""},
        // Longer than a page: it spans two log pages and passes the test of
        // lengths up to 8192.
        {"long record without commit", {sync0, {0x0800, 7, 5000}}, ""},
        {"long committed record", {sync0, {0x0800, 7, 6000}, {0x8000, 7}}, ""},
        {"map update of two pxds",
         {sync0, {0x0008, 7, 0, 0, Body(0, 0x10, 2, 100, 1)}, {0x8000, 7}},
         "Log replay: incorrect nxd"},
        {"record past the longest", {sync0, {0x0800, 8, 8200}}, "Log replay: invalid log record"},
        {"unknown type", {sync0, {0x0100, 8}}, "Log replay: invalid log record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dirty = dir_.File(std::string("l-") + c.name);
        ASSERT_EQ(Tool({"cp", image_, dirty}), "");
        PutLe32(dirty, 0x8000 + 40, JFSProcessor::kStateMounted);
        WriteLog(dirty, log_at, c.records);
        const std::vector<uint8_t> before = Bytes(dirty, log_at, 8 * 4096);
        const std::string error = ErrorOf([&] {
            Opened o = Open(dirty);
            if (!o.processor) throw Common::Error(1, 7, "not recognised");
            Bitmap used;
            o.processor->GetBitmap(used);
            if (!used.Test(0)) throw Common::Error(1, 7, "empty bitmap");
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Bytes(dirty, log_at, 8 * 4096), before);
    }
}

}  // namespace

namespace {

// A volume left mounted right after one committed transaction that made
// file "a" (inode 4, one data block) in the root directory; the log holds
// the transaction as the file system writes it, and an older committed
// one that freed the same block.
class JfsReplayIntegration : public JfsVolumeIntegration {
protected:
    void SetUp() override {
        JfsVolumeIntegration::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        JFSProcessor& j = o.Jfs();
        Bitmap fresh;
        j.GetBitmap(fresh);
        freshUsed_ = fresh.CountSet(0, j.BlockCount());
        dataBlock_ = uint32_t(fresh.FindClear(j.MetadataEnd(), 1, j.BlockCount()));
        inodePage_ = j.ExtentByInode().begin()->second;
        logAt_ = uint64_t(j.LogAddress()) * 4096;
        logPages_ = Processor::Bytes::GetLe32(Bytes(image_, logAt_ + 4096 + 12, 4).data());
    }

    // The transaction's records, with the new bytes of the inode page.
    // With root_lines the directory's dtree root goes in a record of its
    // own; otherwise the inode page record carries the root inode's first
    // three quarters.
    std::vector<LogRecord> Creation(bool long_record = false, bool root_lines = true) {
        const std::vector<uint8_t> page = Bytes(image_, uint64_t(inodePage_) * 4096, 4096);
        std::vector<uint8_t> root(page.begin() + 1024, page.begin() + 1536);
        std::vector<uint8_t> file(512, 0);
        std::copy(root.begin(), root.begin() + 24, file.begin());
        auto put = [](std::vector<uint8_t>& at, size_t offset, std::vector<uint8_t> bytes) {
            std::copy(bytes.begin(), bytes.end(), at.begin() + long(offset));
        };
        put(file, 8, Le32(4));
        put(file, 12, Le32(1));
        put(file, 24, Le32(4096));
        put(file, 32, Le32(1));
        put(file, 40, Le32(1));
        put(file, 52, Le32(0x181A4));
        std::copy(root.begin() + 56, root.begin() + 88, file.begin() + 56);
        // The xtree root: a leaf root with one xad for the data block.
        put(file, 240, {0x83, 0, 3, 0, 18, 0});
        put(file, 256 + 8, {1, 0, 0, 0});
        put(file, 256 + 12, Le32(dataBlock_));
        // The directory (no directory index on this volume): the entry
        // in slot 1 of its root.
        put(root, 24, Le32(1));
        put(root, 224 + 17, {1, 7, 2});
        put(root, 224 + 24, {1});
        put(root, 256, Le32(4));
        put(root, 260, {0xFF, 1, 'a', 0});
        newFile_ = file;
        newRoot_ = root;
        auto quarter = [&](int q) {
            return std::vector<uint8_t>(root.begin() + 128 * q, root.begin() + 128 * (q + 1));
        };
        std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>>> inode_parts = {
            {{16, 4}, file}};
        if (root_lines) {
            inode_parts.push_back({{8, 2}, std::vector<uint8_t>(root.begin(), root.begin() + 256)});
        } else {
            for (int q = 0; q < 3; ++q) inode_parts.push_back({{uint16_t(8 + q), 1}, quarter(q)});
        }
        if (long_record) {
            // Older copies of the file's inode in the same record: more
            // than 4096 bytes over two log pages, of which only the newest
            // copy (the last segment) reaches the page.
            std::vector<uint8_t> stale = file;
            put(stale, 24, Le32(777));
            for (int copy = 0; copy < 6; ++copy)
                inode_parts.insert(inode_parts.begin(), {{16, 4}, stale});
        }
        const std::vector<uint8_t> inode_data = Segments(inode_parts);
        const std::vector<uint8_t> dtree_data =
            Segments({{{0, 2}, std::vector<uint8_t>(root.begin() + 224, root.begin() + 288)}});
        std::vector<LogRecord> records = {
            {0x4000, 0},
            {0x0008, 1, 0, 0, Body(0, 0x1, 1, dataBlock_, 1)},
            {0x8000, 1},
            {0x0800, 2, 0, 0, Body(16, 0x1, 7, inodePage_, 1), inode_data},
            {0x0800, 2, 0, 8300, Body(2, 0x14, 5, inodePage_, 1), dtree_data},
            {0x0008, 2, 0, 8400, Body(0, 0x10, 1, dataBlock_, 1)},
            {0x8000, 2},
        };
        if (!root_lines) records.erase(records.begin() + 4);
        return records;
    }

    // A newer committed transaction that removes the file again: its inode
    // freed, the directory root as it was, the data block freed through a
    // free-xad-list record.
    std::vector<LogRecord> Deletion() {
        const std::vector<uint8_t> page = Bytes(image_, uint64_t(inodePage_) * 4096, 4096);
        std::vector<uint8_t> freed(512, 0);
        std::copy(newFile_.begin(), newFile_.begin() + 24, freed.begin());
        std::vector<uint8_t> root(page.begin() + 1024, page.begin() + 1536);
        std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>>> parts = {
            {{16, 4}, freed}};
        for (int q = 0; q < 3; ++q)
            parts.push_back(
                {{uint16_t(8 + q), 1},
                 std::vector<uint8_t>(root.begin() + 128 * q, root.begin() + 128 * (q + 1))});
        std::vector<uint8_t> xad(16, 0);
        xad[8] = 1;
        for (int i = 0; i < 4; ++i) xad[12 + i] = uint8_t(dataBlock_ >> (8 * i));
        return {
            {0x0800, 4, 0, 0, Body(16, 0x1, 7, inodePage_, 1), Segments(parts)},
            {0x0008, 4, 0, 9000, Body(4, 0x8, 1, 0, 0), xad},
            {0x8000, 4},
        };
    }

    void MakeDirty(const std::string& image, const std::vector<LogRecord>& records) {
        PutLe32(image, 0x8000 + 40, JFSProcessor::kStateMounted);
        WriteLog(image, logAt_, records);
    }

    uint64_t freshUsed_ = 0;
    uint32_t dataBlock_ = 0;
    uint32_t inodePage_ = 0;
    uint64_t logAt_ = 0;
    uint32_t logPages_ = 0;
    std::vector<uint8_t> newFile_, newRoot_;
};

// Imaging the dirty volume: the used blocks are those of the committed
// state (the file's block is in use although the map on disk says free),
// the walk counts the file, and the source is not written.
TEST_F(JfsReplayIntegration, MarkingReplayListsTheCommittedStateAndWritesNothing) {
    for (const bool long_record : {false, true}) {
        SCOPED_TRACE(long_record ? "long record" : "short record");
        const std::string dirty = dir_.File(long_record ? "long" : "short");
        ASSERT_EQ(Tool({"cp", image_, dirty}), "");
        MakeDirty(dirty, Creation(long_record));
        const uint64_t before = Checksum(dirty);
        Opened o = Open(dirty);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        JFSProcessor& j = o.Jfs();
        EXPECT_TRUE(used.Test(dataBlock_));
        EXPECT_EQ(used.CountSet(0, j.BlockCount()), freshUsed_ + 1);
        EXPECT_EQ(j.RegularFiles(), 1u);
        EXPECT_EQ(j.InodeCount() - j.FreeInodes(), 5u);
        EXPECT_FALSE(j.PendingReplay().empty());
        o.processor.reset();
        EXPECT_EQ(Checksum(dirty), before);
    }
}

// Restoring: the replay onto the volume leaves it clean for jfs_fsck, which
// finds the file and agrees with the rebuilt maps; the file's inode is as
// the journal has it.
TEST_F(JfsReplayIntegration, WritingReplayLeavesAVolumeJfsFsckFindsClean) {
    const std::string ours = dir_.File("ours");
    ASSERT_EQ(Tool({"cp", image_, ours}), "");
    MakeDirty(ours, Creation(false, false));
    Bitmap marked;
    {
        Opened o = Open(ours);
        ASSERT_TRUE(o.processor);
        o.processor->GetBitmap(marked);
    }
    {
        Opened o = Open(ours);
        ASSERT_TRUE(o.processor);
        ASSERT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", ours});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("File count:  1\n"), std::string::npos) << check.out;
    EXPECT_EQ(FsckUsedBlocks(ours), freshUsed_ + 1 + (FsckUsedBlocks(image_) - freshUsed_));
    const uint64_t page = uint64_t(inodePage_) * 4096;
    EXPECT_EQ(Bytes(ours, page + 2048, 480),
              std::vector<uint8_t>(newFile_.begin(), newFile_.begin() + 480));
    EXPECT_EQ(Bytes(ours, page + 1024 + 224, 64),
              std::vector<uint8_t>(newRoot_.begin() + 224, newRoot_.begin() + 288));
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(ours, 0x8000 + 40, 4).data()), 0u);
    EXPECT_EQ(Bytes(ours, 0x8000, 4096), Bytes(ours, 0xF000, 4096));
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(ours, logAt_ + 4096 + 28, 4).data()), 1u);
    // Clean now: the walk compares with the rebuilt map and agrees with
    // what the marking replay listed.
    Opened o = Open(ours);
    ASSERT_TRUE(o.processor);
    Bitmap used;
    ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
    ASSERT_EQ(used.Size(), marked.Size());
    EXPECT_EQ(used.CountSet(0), marked.CountSet(0));
    EXPECT_TRUE(used.Test(dataBlock_));
    // A second restore finds the log redone and writes nothing.
    const uint64_t before = Checksum(ours);
    o.processor->FinishRestore(resizer::FormatParameters{});
    EXPECT_EQ(Checksum(ours), before);
}

// Which journalled bytes reach a page: committed records only, the newest
// content of each line, nothing behind a newer no-redo record; each case
// replayed onto a copy (writing) and walked in memory (marking).
TEST_F(JfsReplayIntegration, RecordRulesDecideWhatReachesThePage) {
    const uint32_t x = dataBlock_ + 50;
    auto data_page = [&](uint32_t tid, uint16_t l2, uint16_t line, uint16_t lines, uint8_t fill) {
        return LogRecord{
            0x0800,
            tid,
            0,
            1,
            Body(0, 0x80, l2, x, 1),
            Segments({{{line, lines}, std::vector<uint8_t>(size_t(lines) << l2, fill)}})};
    };
    const LogRecord sync{0x4000, 0};
    std::vector<LogRecord> uncommitted = Creation();
    uncommitted.pop_back();
    std::vector<uint8_t> zero32(32, 0), ab32(32, 0xAB), mixed(16, 0x11);
    std::vector<LogRecord> created_then_deleted = Creation(false, false);
    for (const LogRecord& r : Deletion()) created_then_deleted.push_back(r);
    mixed.resize(32, 0x22);
    // Xtree page records: entries first..first + count - 1 of block x,
    // each carrying base + its index as its offset (no blocks, so nothing
    // is allocated).
    auto xtree_page = [&](uint16_t first, uint16_t count, uint32_t base) {
        std::vector<uint8_t> xads;
        for (uint32_t e = first; e < uint32_t(first) + count; ++e) {
            std::vector<uint8_t> xad(16, 0);
            const std::vector<uint8_t> offset = Le32(base + e);
            std::copy(offset.begin(), offset.end(), xad.begin() + 4);
            xads.insert(xads.end(), xad.begin(), xad.end());
        }
        return LogRecord{
            0x0800, 3, 0, 1, Body(0, 0x2, 4, x, 1), Segments({{{first, count}, xads}})};
    };
    // Entries 3 and 4 from the older record, 5 to 9 from the newer one.
    std::vector<uint8_t> xtree_lines(160, 0);
    for (uint32_t e = 3; e < 10; ++e) {
        const std::vector<uint8_t> offset = Le32((e < 5 ? 100 : 200) + e);
        std::copy(offset.begin(), offset.end(), xtree_lines.begin() + 16 * e + 4);
    }
    const struct {
        const char* name;
        std::vector<LogRecord> records;
        bool file;                   // the new file is there afterwards
        std::vector<uint8_t> start;  // the first bytes of block x afterwards
        std::string marking;         // the error of the walk in memory
        std::string writing = {};    // the error of the replay onto the volume
    } cases[] = {
        {"uncommitted creation", uncommitted, false, zero32, ""},
        {"data page redone", {sync, data_page(3, 4, 0, 2, 0xAB), {0x8000, 3}}, false, ab32, ""},
        {"newer no-redo record",
         {sync,
          data_page(3, 4, 0, 2, 0xAB),
          {0x0080, 3, 0, 1, Body(0, 0x80, 4, x, 1)},
          {0x8000, 3}},
         false,
         zero32,
         ""},
        {"newer line stands",
         {sync, data_page(3, 4, 0, 2, 0x11), data_page(3, 4, 1, 1, 0x22), {0x8000, 3}},
         false,
         mixed,
         ""},
        // Lines of another size than a newer record's on the same page: the
        // older bytes would land over the newer ones, so neither walk
        // takes the log, and the volume is left as it was.
        {"older record over a newer range",
         {sync, data_page(3, 5, 1, 2, 0x11), data_page(3, 4, 4, 1, 0x22), {0x8000, 3}},
         false,
         {},
         "Log replay: invalid new replay_info",
         "Log replay: invalid new replay_info"},
        {"older xtree entries below a newer record's",
         {sync, xtree_page(3, 7, 100), xtree_page(5, 5, 200), {0x8000, 3}},
         false,
         xtree_lines,
         ""},
        {"creation", Creation(true, false), true, zero32, ""},
        {"creation then deletion", created_then_deleted, false, zero32, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dirty = dir_.File(std::string("r-") + c.name);
        ASSERT_EQ(Tool({"cp", image_, dirty}), "");
        MakeDirty(dirty, c.records);
        {
            Opened o = Open(dirty);
            ASSERT_TRUE(o.processor);
            Bitmap used;
            EXPECT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), c.marking);
            if (c.marking.empty()) {
                EXPECT_EQ(o.Jfs().RegularFiles(), c.file ? 1u : 0u);
            }
        }
        const uint64_t before = Checksum(dirty);
        {
            Opened o = Open(dirty);
            ASSERT_TRUE(o.processor);
            ASSERT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }),
                      c.writing);
        }
        if (!c.writing.empty()) {
            EXPECT_EQ(Checksum(dirty), before);
            continue;
        }
        EXPECT_EQ(Tool({"jfs_fsck", "-n", dirty}), "");
        EXPECT_EQ(Bytes(dirty, uint64_t(x) * 4096, c.start.size()), c.start);
        const std::vector<uint8_t> inode = Bytes(dirty, uint64_t(inodePage_) * 4096 + 2048, 480);
        EXPECT_EQ(inode == std::vector<uint8_t>(newFile_.begin(), newFile_.begin() + 480), c.file);
    }
}

// Two committed records for the same quarter of one inode: only the newer
// one reaches the page, in memory as on the volume. Slot 7 of the first
// inode page is a free inode, so the inode map is not touched.
TEST_F(JfsReplayIntegration, NewerInodeQuarterStands) {
    auto quarter = [&](uint32_t tid, uint8_t fill) {
        // Line 31 of 128 bytes: slot 7, its last quarter (bytes 384 to 511).
        return LogRecord{0x0800,
                         tid,
                         0,
                         1,
                         Body(16, 0x1, 7, inodePage_, 1),
                         Segments({{{31, 1}, std::vector<uint8_t>(128, fill)}})};
    };
    const std::vector<LogRecord> records = {
        {0x4000, 0}, quarter(3, 0x11), {0x8000, 3}, quarter(4, 0x22), {0x8000, 4}};
    const uint64_t at = uint64_t(inodePage_) * 4096 + 7 * 512 + 384;
    const std::string dirty = dir_.File("quarters");
    ASSERT_EQ(Tool({"cp", image_, dirty}), "");
    ASSERT_EQ(Bytes(dirty, at, 128), std::vector<uint8_t>(128, 0));
    MakeDirty(dirty, records);
    {
        Opened o = Open(dirty);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        // In memory: one range of the page, from the newer record.
        const auto& pending = o.Jfs().PendingReplay();
        const auto entry = pending.find({inodePage_, uint16_t(7 * 512 + 384)});
        ASSERT_NE(entry, pending.end());
        EXPECT_EQ(entry->second.length, 128u);
        size_t ranges = 0;
        for (const auto& [key, e] : pending) ranges += key.first == inodePage_;
        EXPECT_EQ(ranges, 1u);
        EXPECT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    EXPECT_EQ(Bytes(dirty, at, 128), std::vector<uint8_t>(128, 0x22));
    EXPECT_EQ(Tool({"jfs_fsck", "-n", dirty}), "");
}

// A line of the root directory's dtree root that a newer record wrote
// keeps the newer content; the other lines of an older record still reach
// the page. The newer line is the root's own, the older record's copy of
// it is garbage: only the rule keeps the volume sound.
TEST_F(JfsReplayIntegration, NewerDtreeRootLineStands) {
    const uint64_t root = uint64_t(inodePage_) * 4096 + 2 * 512 + 224;
    const std::vector<uint8_t> line2 = Bytes(image_, root + 2 * 32, 32);
    const std::vector<uint8_t> line3 = Bytes(image_, root + 3 * 32, 32);
    std::vector<uint8_t> older = std::vector<uint8_t>(32, 0xEE);
    older.insert(older.end(), line3.begin(), line3.end());
    const std::vector<LogRecord> records = {
        {0x4000, 0},
        {0x0800, 3, 0, 1, Body(2, 0x14, 5, inodePage_, 1), Segments({{{2, 2}, older}})},
        {0x8000, 3},
        {0x0800, 4, 0, 1, Body(2, 0x14, 5, inodePage_, 1), Segments({{{2, 1}, line2}})},
        {0x8000, 4},
    };
    const std::string dirty = dir_.File("root-lines");
    ASSERT_EQ(Tool({"cp", image_, dirty}), "");
    MakeDirty(dirty, records);
    {
        Opened o = Open(dirty);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_EQ(o.Jfs().Directories(), 1u);
        // In memory: line 2 from the newer record, line 3 from the older.
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
        for (const auto& [key, e] : o.Jfs().PendingReplay())
            if (key.first == inodePage_) ranges.push_back({e.offset, e.length});
        const uint16_t at = 2 * 512 + 224;
        EXPECT_EQ(ranges, (std::vector<std::pair<uint16_t, uint16_t>>{{uint16_t(at + 64), 32},
                                                                      {uint16_t(at + 96), 32}}));
        EXPECT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    EXPECT_EQ(Bytes(dirty, root + 2 * 32, 32), line2);
    EXPECT_EQ(Bytes(dirty, root + 3 * 32, 32), line3);
    EXPECT_EQ(Tool({"jfs_fsck", "-n", dirty}), "");
}

// A cleanly unmounted volume whose log still holds committed work (the log
// not marked redone): neither the walk nor a restore replays it, and the
// restore writes nothing.
TEST_F(JfsReplayIntegration, CleanVolumeLogIsLeftAlone) {
    const std::string clean = dir_.File("clean");
    ASSERT_EQ(Tool({"cp", image_, clean}), "");
    WriteLog(clean, logAt_, Creation(false, false));
    ASSERT_EQ(Processor::Bytes::GetLe32(Bytes(clean, 0x8000 + 40, 4).data()), 0u);
    const uint64_t before = Checksum(clean);
    {
        Opened o = Open(clean);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_EQ(o.Jfs().RegularFiles(), 0u);
        EXPECT_TRUE(o.Jfs().PendingReplay().empty());
        EXPECT_EQ(used.CountSet(0, o.Jfs().BlockCount()), freshUsed_);
        EXPECT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    EXPECT_EQ(Checksum(clean), before);
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(clean, logAt_ + 4096 + 28, 4).data()), 0u);
}

// A volume whose state also says its maps are dirty: the records reach
// their pages, but the maps are not rebuilt and neither superblock nor
// log is marked done.
TEST_F(JfsReplayIntegration, DirtyMapsAreLeftForTheChecker) {
    const std::string dirty = dir_.File("dirty");
    ASSERT_EQ(Tool({"cp", image_, dirty}), "");
    MakeDirty(dirty, Creation(false, false));
    PutLe32(dirty, 0x8000 + 40, 3);
    const std::vector<uint8_t> map = Bytes(dirty, 0x10000, 7 * 4096);
    {
        Opened o = Open(dirty);
        ASSERT_TRUE(o.processor);
        ASSERT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    EXPECT_EQ(Bytes(dirty, uint64_t(inodePage_) * 4096 + 2048, 480),
              std::vector<uint8_t>(newFile_.begin(), newFile_.begin() + 480));
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(dirty, 0x8000 + 40, 4).data()), 3u);
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(dirty, logAt_ + 4096 + 28, 4).data()), 0u);
    // Only the data block's own dmap bit was redone; no summary was
    // rebuilt.
    const std::vector<uint8_t> after = Bytes(dirty, 0x10000, 7 * 4096);
    size_t differing = 0;
    for (size_t i = 0; i < map.size(); ++i) differing += map[i] != after[i];
    EXPECT_LE(differing, 2u);
}

// The walk back from the log's end may pass from page 2 to the last page
// once; a log whose walk comes round again is refused, with nothing
// written.
TEST_F(JfsReplayIntegration, LogWrappedOnceIsReadTwiceIsRefused) {
    ASSERT_GT(logPages_, 8u);
    const uint32_t last = logPages_ - 1;
    // A sync point on the second-last page, records over the last page
    // and on into page 2, where the log ends.
    std::vector<LogRecord> once = {{0x4000, 0}};
    for (int i = 0; i < 230; ++i) once.push_back({0x2000, 0});
    // Nothing but mount records filling the whole log exactly: no sync
    // point ends the walk.
    const uint32_t total = (logPages_ - 2) * 4080, count = (total - 36) / 36;
    std::vector<LogRecord> twice = {{0x2000, 0, total - 36 - 36 * count}};
    for (uint32_t i = 0; i < count; ++i) twice.push_back({0x2000, 0});
    const struct {
        const char* name;
        std::vector<LogRecord> records;
        std::vector<uint32_t> order;
        std::string error;
    } cases[] = {
        {"wrapped once", once, {last - 1, last, 2}, ""},
        {"wrapped twice", twice, {}, "Log replay: log wrapped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dirty = dir_.File(std::string("w-") + c.name);
        ASSERT_EQ(Tool({"cp", image_, dirty}), "");
        PutLe32(dirty, 0x8000 + 40, JFSProcessor::kStateMounted);
        WriteLog(dirty, logAt_, c.records, c.order, 300);
        const uint64_t before = Checksum(dirty);
        for (const bool writing : {false, true}) {
            Opened o = Open(dirty);
            ASSERT_TRUE(o.processor);
            Bitmap used;
            const std::string error = ErrorOf([&] {
                if (writing)
                    o.processor->FinishRestore(resizer::FormatParameters{});
                else
                    o.processor->GetBitmap(used);
            });
            EXPECT_EQ(error, c.error);
            if (!c.error.empty() || !writing) {
                EXPECT_EQ(Checksum(dirty), before);
            }
        }
    }
}

// Copies the JFS volume of source into a new target image of the given
// size (another disk): the plan, then Resize. Returns the error text, ""
// on success; counted and copied sectors must agree.
std::string CopyVolume(const std::string& source, const std::string& target, uint64_t bytes) {
    if (!TestSupport::MakeImageFile(target, bytes)) return "no target image";
    Opened from = Open(source);
    if (!from.processor) return "source not recognised";
    Fdisk::ImageFileDisk disk(target);
    JFSProcessor t;
    t.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
    std::string error = ErrorOf([&] {
        t.CalculateParameters(resizer::FormatParameters{}, from.processor.get());
        t.Resize(*from.processor);
    });
    if (error.empty() && t.CopiedSectors() != t.CountedSectors()) error = "count differs";
    return error;
}

// The copy is judged by jfs_fsck and walked again by the processor, with
// the comparison against the map it wrote.
void ExpectCleanCopy(const std::string& source, const std::string& target, bool larger = true) {
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", target});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Filesystem is clean"), std::string::npos) << check.out;
    Opened from = Open(source);
    Opened to = Open(target);
    ASSERT_TRUE(from.processor && to.processor);
    Bitmap used;
    ASSERT_EQ(ErrorOf([&] { to.processor->GetBitmap(used); }), "");
    from.processor->ReadControlStructures(0, nullptr);
    JFSProcessor& a = from.Jfs();
    JFSProcessor& b = to.Jfs();
    if (larger) {
        EXPECT_GT(b.BlockCount(), a.BlockCount());
    }
    EXPECT_EQ(b.RegularFiles(), a.RegularFiles());
    EXPECT_EQ(b.Directories(), a.Directories());
    EXPECT_EQ(b.RegularLinks(), a.RegularLinks());
    EXPECT_EQ(b.DataBlocks(), a.DataBlocks());
    EXPECT_EQ(b.InodeCount() - b.FreeInodes(), a.InodeCount() - a.FreeInodes());
    EXPECT_EQ(std::memcmp(b.VolumeId(), a.VolumeId(), 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Label())),
              std::string(reinterpret_cast<const char*>(a.Label())));
}

// Makes the fileset inode map file of a fresh mkfs.jfs volume one with a
// tree page of its own (its root an internal node over one leaf page), as
// a map grown past the root's sixteen extents has; judged clean by
// jfs_fsck. Returns the page's block.
void GiveInodeMapATreePage(const std::string& image, uint32_t& page_block) {
    {
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        o.processor->GetBitmap(used);
        page_block = uint32_t(used.FindClear(o.Jfs().MetadataEnd(), 1, o.Jfs().BlockCount()));
    }
    std::vector<uint8_t> root = Bytes(image, 0xD000 + 224, 288);
    const uint16_t entries = Processor::Bytes::GetLe16(root.data() + 18);
    ASSERT_GE(entries, 3u);
    std::vector<uint8_t> leaf(4096, 0);
    leaf[16] = 0x02;  // BT_LEAF
    Processor::Bytes::PutLe16(leaf.data() + 18, entries);
    Processor::Bytes::PutLe16(leaf.data() + 20, 256);
    leaf[24] = 1;  // self: one block at page_block
    Processor::Bytes::PutLe32(leaf.data() + 28, page_block);
    std::copy(root.begin() + 32, root.begin() + 32 + 16 * (entries - 2), leaf.begin() + 32);
    std::fill(root.begin() + 32, root.end(), 0);
    root[16] = 0x85;  // an index descriptor: BT_ROOT | BT_INTERNAL
    Processor::Bytes::PutLe16(root.data() + 18, 3);
    root[32 + 8] = 1;  // one child of one block from logical offset 0
    Processor::Bytes::PutLe32(root.data() + 32 + 12, page_block);
    PutBytes(image, uint64_t(page_block) * 4096, leaf);
    // Only the primary table's inode: jfs_fsck takes a tree page shared
    // with the secondary copy for a cross link, and the secondary keeps
    // the pages as a single leaf root.
    PutBytes(image, 0xD000 + 224, root);
    PutLe32(image, 0xD000 + 32, 3);
    // The block map learns of the page from jfs_fsck.
    ASSERT_LE(RunTool({"jfs_fsck", "-f", "-p", image}).status, 1);
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", image});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    ASSERT_NE(check.out.find("Filesystem is clean"), std::string::npos) << check.out;
    ASSERT_EQ(Bytes(image, 0xD000 + 224 + 16, 1), std::vector<uint8_t>{0x85});
}

// Such a source is walked, and copied to another disk, where the map is
// laid out anew.
TEST_F(JfsVolumeIntegration, InodeMapWithATreePageIsCopied) {
    uint32_t page_block = 0;
    GiveInodeMapATreePage(image_, page_block);
    if (HasFatalFailure()) return;
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        EXPECT_TRUE(used.Test(page_block));
        EXPECT_EQ(o.Jfs().InodeMapPages().size(), 2u);
    }
    const std::string target = dir_.File("copy.img");
    ASSERT_EQ(CopyVolume(image_, target, 64ull << 20), "");
    ExpectCleanCopy(image_, target);
}

TEST_F(JfsVolumeIntegration, CopyToALargerDiskIsCleanForJfsFsck) {
    const std::string target = dir_.File("copy.img");
    ASSERT_EQ(CopyVolume(image_, target, 96ull << 20), "");
    ExpectCleanCopy(image_, target);
}

// Refused in planning, before anything reaches the target: a target below
// 16 MiB, and a target sharing the source's sectors whose blocks would
// need a shift the caller forbids; the copy is not carried out after a
// refused plan.
TEST_F(JfsVolumeIntegration, RefusedCopiesLeaveTheTargetUnwritten) {
    const std::string small = dir_.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(small, 15ull << 20));
    const uint64_t before = Checksum(small);
    EXPECT_EQ(CopyVolume(image_, small, 15ull << 20), "Resize impossible");
    EXPECT_EQ(Checksum(small), before);

    const uint64_t source_before = Checksum(image_);
    Opened from = Open(image_);
    ASSERT_TRUE(from.processor);
    JFSProcessor t;
    t.SetPlacement(from.disk.get(), 512, 3, from.disk->SectorCount() - 3, nullptr, nullptr,
                   nullptr);
    resizer::FormatParameters no_shift;
    no_shift.noShift = true;
    EXPECT_EQ(ErrorOf([&] { t.CalculateParameters(no_shift, from.processor.get()); }),
              "Resize impossible");
    EXPECT_EQ(ErrorOf([&] { t.Resize(*from.processor); }), "Resize impossible");
    EXPECT_EQ(Checksum(image_), source_before);
}

// A file made through a replayed transaction (inode 4, one data block, an
// entry in the root directory) comes along: renumbered, its block moved,
// its directory entry rewritten.
TEST_F(JfsReplayIntegration, ReplayedFileComesAlongInACopy) {
    const std::string ours = dir_.File("ours");
    ASSERT_EQ(Tool({"cp", image_, ours}), "");
    MakeDirty(ours, Creation(false, false));
    {
        Opened o = Open(ours);
        ASSERT_TRUE(o.processor);
        ASSERT_EQ(ErrorOf([&] { o.processor->FinishRestore(resizer::FormatParameters{}); }), "");
    }
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 3);
    PutBytes(ours, uint64_t(dataBlock_) * 4096, pattern);
    const std::string target = dir_.File("copy.img");
    ASSERT_EQ(CopyVolume(ours, target, 80ull << 20), "");
    ExpectCleanCopy(ours, target);
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", target});
    EXPECT_NE(check.out.find("File count:  1\n"), std::string::npos) << check.out;
    // The file's bytes at the block its rebuilt xad names.
    Opened to = Open(target);
    ASSERT_TRUE(to.processor);
    const uint64_t inode = uint64_t(to.Jfs().FilesetInodeBlock()) * 4096 + 4 * 512;
    EXPECT_EQ(Processor::Bytes::GetLe64(Bytes(target, inode + 24, 8).data()), 4096u);
    const uint32_t block =
        Processor::Bytes::GetLe32(Bytes(target, inode + 224 + 32 + 12, 4).data());
    EXPECT_GE(block, to.Jfs().MetadataEnd());
    EXPECT_EQ(Bytes(target, uint64_t(block) * 4096, 4096), pattern);
}

// A volume filled by hand: 43 inodes (two inode extents), directories of
// eight entries with inline index tables, a file of 300 single-block
// extents side by side and one of 300 scattered runs (two leaf pages
// each), a sparse file, a symbolic link and a hard link. jfs_fsck brings
// the block map up to date and must then find it clean.
void FillVolume(const std::string& image) {
    uint64_t first_free = 0;
    {
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        Bitmap used;
        ASSERT_EQ(ErrorOf([&] { o.processor->GetBitmap(used); }), "");
        for (uint64_t b = 0; b < o.Jfs().BlockCount(); ++b)
            if (used.Test(b)) first_free = b + 1;
    }
    ASSERT_EQ(
        ErrorOf([&] {
            JfsTest::JfsFiller f(image, first_free);
            using JfsTest::Run;
            std::vector<Run> single, sparse{{0, 2}, {10, 1}, {100, 3}};
            for (uint32_t i = 0; i < 300; ++i) single.push_back({i, 1});
            const uint32_t d1 = f.MakeDirectory(2, "d1");
            const uint32_t d2 = f.MakeDirectory(2, "d2");
            const uint32_t d3 = f.MakeDirectory(2, "dir three");
            const uint32_t d4 = f.MakeDirectory(d3, "d4");
            uint32_t first = 0;
            for (uint32_t i = 0; i < 8; ++i) {
                const std::string name = "f" + std::to_string(7 - i);
                const uint32_t n =
                    f.MakeFile(d1, name, {{0, 1 + i % 3}}, i, false, (i % 3) * 4096 + 100 + i);
                if (i == 7) first = n;
                if (i < 7)
                    f.MakeFile(d2, "file" + std::to_string(i), {{0, 1}, {1, 1}}, 50 + i, true);
                if (i < 6) f.MakeFile(d3, "g" + std::to_string(i), {{2, 1}}, 90 + i);
                if (i < 7) f.MakeFile(d4, "h" + std::to_string(i), {{0, 1}}, 130 + i, false, 1);
            }
            f.SetAttribute(f.MakeFile(2, "contiguous", single, 7), "user.origin", "filled by hand");
            f.MakeFile(2, "scattered", single, 8, true);
            f.MakeFile(2, "sparse", sparse, 9, false, 120 * 4096 + 5);
            f.MakeSymlink(2, "link", "d1/f0");
            f.Link(2, "hard", first);
            std::vector<std::string> names;
            for (uint32_t i = 0; i < 100; ++i) {
                char text[8];
                std::snprintf(text, sizeof text, "e%03u", i);
                names.push_back(text);
            }
            f.MakeLargeDirectory(d4, "many", names, 500);
            // Three pages of names, some long enough for two
            // continuation slots.
            names.clear();
            for (uint32_t i = 0; i < 120; ++i) {
                char text[40];
                std::snprintf(text, sizeof text, i % 2 ? "%03u-a-rather-long-file-name" : "%03u",
                              i);
                names.push_back(text);
            }
            f.MakeLargeDirectory(d2, "longer", names, 900);
            // Nine leaf pages under an internal page, the index table in
            // three blocks.
            names.clear();
            for (uint32_t i = 0; i < 1100; ++i) {
                char text[8];
                std::snprintf(text, sizeof text, "%04u", i);
                names.push_back(text);
            }
            f.MakeLargeDirectory(d3, "huge", names, 3000);
            if (f.InodesUsed() != 1363)
                throw std::runtime_error("inode count " + std::to_string(f.InodesUsed()));
            f.Save();
        }),
        "");
    // Before the repair jfs_fsck finds fault with the block map only: every
    // inode, tree, directory entry and the inode map are as made.
    const std::string before = RunTool({"jfs_fsck", "-n", "-v", image}).out;
    const size_t from = before.find("**Phase 1"), to = before.find("**Phase 8");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << before;
    EXPECT_EQ(before.substr(from, to - from),
              "**Phase 1 - Check Blocks, Files/Directories, and  Directory Entries\n"
              "**Phase 2 - Count links\n"
              "**Phase 3 - Duplicate Block Rescan and Directory Connectedness\n"
              "**Phase 4 - Report Problems\n"
              "**Phase 5 - Check Connectivity\n"
              "**Phase 6 - Perform Approved Corrections\n"
              "**Phase 7 - Verify File/Directory Allocation Maps\n");
    const Platform::RunResult repair = RunTool({"jfs_fsck", "-f", "-p", image});
    EXPECT_LE(repair.status, 1) << repair.out << repair.err;
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", image});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    ASSERT_NE(check.out.find("Filesystem is clean"), std::string::npos) << check.out;
}

// Every name of the source in the copy, with the same type, link count,
// size, symlink target, device number, attributes, mapped blocks and bytes.
void ExpectSameEntries(const std::map<std::string, JfsTest::Entry>& source,
                       const std::map<std::string, JfsTest::Entry>& copy) {
    ASSERT_EQ(copy.size(), source.size());
    for (const auto& [name, a] : source) {
        SCOPED_TRACE(name);
        const auto it = copy.find(name);
        ASSERT_NE(it, copy.end());
        const JfsTest::Entry& b = it->second;
        EXPECT_EQ(b.mode, a.mode);
        EXPECT_EQ(b.nlink, a.nlink);
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.target, a.target);
        EXPECT_EQ(b.rdev, a.rdev);
        EXPECT_EQ(b.attributes, a.attributes);
        EXPECT_EQ(b.mapped, a.mapped);
        EXPECT_TRUE(b.bytes == a.bytes);
    }
}

// ExpectSameEntries, and what the filler made there. packed: the copy's
// used blocks lie side by side as the source's do (no block kept in place
// between moved ones).
void ExpectSameFiles(const std::map<std::string, JfsTest::Entry>& source,
                     const std::map<std::string, JfsTest::Entry>& copy, bool packed = true) {
    ExpectSameEntries(source, copy);
    if (::testing::Test::HasFatalFailure()) return;
    // What the fixture put there, independent of the copy.
    EXPECT_EQ(copy.at("link").target, "d1/f0");
    EXPECT_EQ(copy.at("hard").inode, copy.at("d1/f0").inode);
    EXPECT_EQ(copy.at("hard").nlink, 2u);
    EXPECT_EQ(copy.at("dir three/d4/h3").size, 1u);
    EXPECT_EQ(copy.at("sparse").mapped, (std::vector<uint64_t>{0, 1, 10, 100, 101, 102}));
    EXPECT_EQ(copy.at("scattered").mapped.size(), 300u);
    EXPECT_NE(copy.at("scattered").bytes, std::vector<uint8_t>(300 * 4096, 0));
    // The 300 single-block extents are rebuilt as fewer xads: no leaf pages
    // when they stay side by side.
    EXPECT_LT(copy.at("contiguous").nblocks, source.at("contiguous").nblocks);
    if (packed) {
        EXPECT_EQ(copy.at("contiguous").nblocks, 301u);  // with the attribute block
    }
    const std::vector<uint8_t>& ea = copy.at("contiguous").attributes;
    EXPECT_EQ(std::string(ea.begin() + 8, ea.end()),
              std::string("user.origin\0filled by hand", 26));
    EXPECT_EQ(copy.at("d2/longer/119-a-rather-long-file-name").size, 1 + 119 * 37u);
}

// Into a larger disk, one of the same size and a smaller one (the used
// blocks packed towards the start).
TEST_F(JfsVolumeIntegration, FilledVolumeComesAlongFileForFile) {
    FillVolume(image_);
    if (HasFatalFailure()) return;
    const auto source = JfsTest::ReadTree(image_);
    ASSERT_EQ(source.size(), 1360u);
    const uint64_t source_sum = Checksum(image_);
    for (const uint64_t mib : {96, 48, 20}) {
        SCOPED_TRACE(mib);
        const std::string target = dir_.File("copy" + std::to_string(mib) + ".img");
        ASSERT_EQ(CopyVolume(image_, target, mib << 20), "");
        ExpectCleanCopy(image_, target, mib > 48);
        ExpectSameFiles(source, JfsTest::ReadTree(target));
    }
    EXPECT_EQ(Checksum(image_), source_sum);
}

// Left marked mounted (its log has nothing to replay): walked without the
// comparison with its block map, copied all the same, and the copy is
// marked clean; the source is only read.
TEST_F(JfsVolumeIntegration, FilledVolumeLeftMountedIsCopiedClean) {
    FillVolume(image_);
    if (HasFatalFailure()) return;
    for (const uint64_t at : {0x8000u + 40, 0xF000u + 40}) PutLe32(image_, at, 1);
    const uint64_t source_sum = Checksum(image_);
    const std::string target = dir_.File("copy.img");
    ASSERT_EQ(CopyVolume(image_, target, 64ull << 20), "");
    EXPECT_EQ(Checksum(image_), source_sum);
    ExpectCleanCopy(image_, target);
    EXPECT_EQ(Processor::Bytes::GetLe32(Bytes(target, 0x8000 + 40, 4).data()), 0u);
    ExpectSameFiles(JfsTest::ReadTree(image_), JfsTest::ReadTree(target));
}

// The copy through the operation order, as the program runs it with the
// Linux processors registered: into a partition that starts 1 MiB into
// its disk (the progress reaching its total), and a refused one that
// leaves its disk as it was and is not reported changed.
TEST_F(JfsVolumeIntegration, FilledVolumeCopiedThroughTheOperationOrder) {
    FillVolume(image_);
    if (HasFatalFailure()) return;
    resizer::RegisterLinuxProcessors();
    Fdisk::ImageFileDisk from(image_);
    resizer::VolumeInfo source = Describe(from);
    const std::string disk_image = dir_.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk_image, 80ull << 20));
    Fdisk::ImageFileDisk disk(disk_image);
    resizer::VolumeInfo target = Describe(disk, 60ull << 11);
    target.firstSector = 2048;
    resizer::FormatParameters options;
    options.targetType = resizer::kFsJFS;
    uint64_t done = 0, total = 0;
    options.progress = [&](uint64_t d, uint64_t t) {
        done = d;
        total = t;
    };
    bool changed = false;
    std::string text;
    resizer::CopyVolume(options, source, target, &changed).Describe().toUTF8String(text);
    ASSERT_EQ(text, "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(target.type, resizer::kFsJFS);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(done, total);
    // Nothing before the partition or after it was written.
    EXPECT_EQ(Bytes(disk_image, 0, 1 << 20), std::vector<uint8_t>(1 << 20, 0));
    EXPECT_EQ(Bytes(disk_image, 61ull << 20, 19 << 20), std::vector<uint8_t>(19 << 20, 0));
    const std::string partition = dir_.File("partition.img");
    ASSERT_EQ(Tool({"dd", "if=" + disk_image, "of=" + partition, "bs=1M", "skip=1", "count=60",
                    "status=none"}),
              "");
    ExpectCleanCopy(image_, partition);
    ExpectSameFiles(JfsTest::ReadTree(image_), JfsTest::ReadTree(partition));

    const std::string small = dir_.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(small, 15ull << 20));
    const uint64_t before = Checksum(small);
    Fdisk::ImageFileDisk small_disk(small);
    resizer::VolumeInfo refused = Describe(small_disk);
    bool small_changed = false;
    text.clear();
    resizer::CopyVolume(options, source, refused, &small_changed).Describe().toUTF8String(text);
    EXPECT_EQ(text, "Resize impossible");
    EXPECT_FALSE(small_changed);
    EXPECT_EQ(Checksum(small), before);
}

// A disk over another that records, once told to, whether each sector was
// read before it was first written, and can fail its n-th write: the copies
// in place are judged by the order of their transfers and by how they end
// on a failing disk.
class RecordingDisk : public Fdisk::SimpleDisk {
public:
    explicit RecordingDisk(Fdisk::SimpleDisk& inner) : inner_(inner) {
        SetUp(inner.SectorSize(), inner.LastSector(), inner.GetGeometry());
        state_.assign(size_t(inner.SectorCount()), 0);
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kWrite && failAt_ != 0 && ++writes_ == failAt_)
            return Common::Error(COMMON_HERE, Processor::Err::WriteError, "injected failure");
        Common::Error e = inner_.IoOp(op, first, buffer, count);
        if (e.Failed() || !recording_ || (op != kRead && op != kWrite)) return e;
        for (uint64_t x = first; x < first + count && x < state_.size(); ++x) {
            uint8_t& st = state_[size_t(x)];
            if (op == kRead) {
                if (st & kClobbered) ++readAfterOverwrite_;
                st |= kWasRead;
            } else if (st & kWasRead) {
                ++writtenAfterRead_;
            } else {
                st |= kClobbered;
            }
        }
        return e;
    }
    void Record() { recording_ = true; }
    void FailWrite(uint64_t n) {
        failAt_ = n;
        writes_ = 0;
    }
    // Sectors read after they had been written over: a source block lost.
    uint64_t ReadAfterOverwrite() const { return readAfterOverwrite_; }
    // Sector writes over sectors read before: the copy did work in place.
    uint64_t WrittenAfterRead() const { return writtenAfterRead_; }

private:
    enum : uint8_t { kWasRead = 1, kClobbered = 2 };
    Fdisk::SimpleDisk& inner_;
    std::vector<uint8_t> state_;
    bool recording_ = false;
    uint64_t failAt_ = 0, writes_ = 0, readAfterOverwrite_ = 0, writtenAfterRead_ = 0;
};

// Puts the source image's bytes at the given sector of a new disk image.
std::string PlaceImage(const std::string& source, const std::string& disk, uint64_t disk_bytes,
                       uint64_t sector) {
    if (!TestSupport::MakeImageFile(disk, disk_bytes)) return "no disk image";
    return Tool({"dd", "if=" + source, "of=" + disk, "bs=512", "seek=" + std::to_string(sector),
                 "conv=notrunc,sparse", "status=none"});
}

std::string ExtractPartition(const std::string& disk, const std::string& out, uint64_t first,
                             uint64_t sectors) {
    return Tool({"dd", "if=" + disk, "of=" + out, "bs=512", "skip=" + std::to_string(first),
                 "count=" + std::to_string(sectors), "status=none"});
}

// Grow, shrink and moves on one disk of the filled volume: the copy reads
// every source block before anything lands on it, jfs_fsck finds the
// result clean and every file is as it was. The 3-sector start moves up
// to the source's block boundary.
TEST_F(JfsVolumeIntegration, FilledVolumeResizedAndMovedInPlace) {
    FillVolume(image_);
    if (HasFatalFailure()) return;
    const auto source_tree = JfsTest::ReadTree(image_);
    ASSERT_EQ(source_tree.size(), 1360u);
    constexpr uint64_t kMiB = 2048;  // sectors
    struct Case {
        const char* name;
        uint64_t diskMiB, sourceAt, targetAt, targetSectors;
        bool minimal, larger;
        uint64_t expectedAt;
    };
    const Case cases[] = {
        {"grow", 96, 0, 0, 96 * kMiB, false, true, 0},
        {"shrink", 48, 0, 0, 24 * kMiB, false, false, 0},
        {"minimal", 48, 0, 0, 48 * kMiB, true, false, 0},
        {"move up", 80, 0, 2 * kMiB, 48 * kMiB, false, false, 2 * kMiB},
        {"move up past the data", 80, 0, 16 * kMiB, 48 * kMiB, false, false, 16 * kMiB},
        {"move down", 80, 24 * kMiB, 0, 48 * kMiB, false, false, 0},
        {"grow and move down", 96, 16 * kMiB, 8 * kMiB, 64 * kMiB, false, true, 8 * kMiB},
        {"three sectors up", 56, 0, 3, 52 * kMiB, false, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk_image = dir_.File(std::string("disk-") + c.name);
        ASSERT_EQ(PlaceImage(image_, disk_image, c.diskMiB << 20, c.sourceAt), "");
        uint64_t first = 0, sectors = 0, copied = 0, counted = 0, read_lost = 0, reused = 0;
        {
            Fdisk::ImageFileDisk image(disk_image);
            RecordingDisk disk(image);
            resizer::RegisterLinuxProcessors();
            resizer::VolumeInfo d = Describe(disk, 48 * kMiB);
            d.firstSector = c.sourceAt;
            std::unique_ptr<resizer::FSProcessor> from = resizer::DetectProcessor(d);
            ASSERT_TRUE(from);
            from->ReadControlStructures(0, nullptr);
            JFSProcessor t;
            t.SetPlacement(&disk, 512, c.targetAt, c.targetSectors, nullptr, nullptr, nullptr);
            resizer::FormatParameters options;
            options.minimal = c.minimal;
            ASSERT_EQ(ErrorOf([&] { t.CalculateParameters(options, from.get()); }), "");
            disk.Record();
            ASSERT_EQ(ErrorOf([&] { t.Resize(*from); }), "");
            first = t.FirstSector();
            sectors = t.FsSectors();
            copied = t.CopiedSectors();
            counted = t.CountedSectors();
            read_lost = disk.ReadAfterOverwrite();
            reused = disk.WrittenAfterRead();
        }
        EXPECT_EQ(first, c.expectedAt);
        EXPECT_EQ(copied, counted);
        EXPECT_EQ(read_lost, 0u);
        // Past the data every used block moves to a place the source never
        // used; otherwise some land where source blocks were read.
        if (c.targetAt < 16 * kMiB) {
            EXPECT_GT(reused, 0u);
        }
        if (c.minimal) {
            EXPECT_LT(sectors, 40 * kMiB);
            EXPECT_GE(sectors, 16 * kMiB);
        }
        const std::string partition = disk_image + ".part";
        ASSERT_EQ(ExtractPartition(disk_image, partition, first, sectors), "");
        const std::string original = dir_.File("original.img");
        ASSERT_EQ(Tool({"cp", image_, original}), "");
        ExpectCleanCopy(original, partition, c.larger);
        // A move splits runs where some blocks keep their place.
        ExpectSameFiles(source_tree, JfsTest::ReadTree(partition), c.sourceAt == c.targetAt);
        std::remove(disk_image.c_str());
        std::remove(partition.c_str());
    }
}

// The map with a tree page of its own, grown and moved up on one disk: the
// copy reads every source block before it lands on it, and jfs_fsck finds
// the result clean.
TEST_F(JfsVolumeIntegration, InodeMapWithATreePageIsResizedInPlace) {
    uint32_t page_block = 0;
    GiveInodeMapATreePage(image_, page_block);
    if (HasFatalFailure()) return;
    constexpr uint64_t kMiB = 2048;  // sectors
    const struct {
        const char* name;
        uint64_t targetAt, targetSectors;
    } cases[] = {{"grow", 0, 96 * kMiB}, {"move up", 2 * kMiB, 48 * kMiB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk_image = dir_.File(std::string("map-") + c.name);
        ASSERT_EQ(PlaceImage(image_, disk_image, 100ull << 20, 0), "");
        uint64_t sectors = 0, read_lost = 0;
        {
            Fdisk::ImageFileDisk image(disk_image);
            RecordingDisk disk(image);
            resizer::RegisterLinuxProcessors();
            std::unique_ptr<resizer::FSProcessor> from =
                resizer::DetectProcessor(Describe(disk, 48 * kMiB));
            ASSERT_TRUE(from);
            from->ReadControlStructures(0, nullptr);
            JFSProcessor t;
            t.SetPlacement(&disk, 512, c.targetAt, c.targetSectors, nullptr, nullptr, nullptr);
            ASSERT_EQ(ErrorOf([&] { t.CalculateParameters({}, from.get()); }), "");
            disk.Record();
            ASSERT_EQ(ErrorOf([&] { t.Resize(*from); }), "");
            EXPECT_EQ(t.CopiedSectors(), t.CountedSectors());
            sectors = t.FsSectors();
            read_lost = disk.ReadAfterOverwrite();
        }
        EXPECT_EQ(read_lost, 0u);
        const std::string partition = disk_image + ".part";
        ASSERT_EQ(ExtractPartition(disk_image, partition, c.targetAt, sectors), "");
        ExpectCleanCopy(image_, partition, c.targetSectors > 48 * kMiB);
    }
}

// The grow in place through the operation order, as the program runs it:
// the target is reported changed and meets its count; a disk that fails a
// write half-way makes the operation fail with the target reported
// changed (an in-place copy cannot be undone).
TEST_F(JfsVolumeIntegration, InPlaceGrowThroughTheOperationOrderAndAFailingDisk) {
    FillVolume(image_);
    if (HasFatalFailure()) return;
    const auto source_tree = JfsTest::ReadTree(image_);
    resizer::RegisterLinuxProcessors();
    resizer::FormatParameters options;
    options.targetType = resizer::kFsJFS;
    uint64_t done = 0, total = 0;
    options.progress = [&](uint64_t d, uint64_t t) {
        done = d;
        total = t;
    };
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        const std::string disk_image = dir_.File(failing ? "failing.img" : "grow.img");
        ASSERT_EQ(PlaceImage(image_, disk_image, 80ull << 20, 0), "");
        Fdisk::ImageFileDisk image(disk_image);
        RecordingDisk disk(image);
        if (failing) disk.FailWrite(40);
        resizer::VolumeInfo source = Describe(disk, 48ull << 11);
        resizer::VolumeInfo target = Describe(disk, 80ull << 11);
        bool changed = false;
        std::string text;
        resizer::CopyVolume(options, source, target, &changed).Describe().toUTF8String(text);
        EXPECT_TRUE(changed);
        if (failing) {
            EXPECT_NE(text, "");
            continue;
        }
        ASSERT_EQ(text, "");
        EXPECT_GT(total, 0u);
        EXPECT_EQ(done, total);
        const std::string original = dir_.File("original.img");
        ASSERT_EQ(Tool({"cp", image_, original}), "");
        ExpectCleanCopy(original, disk_image);
        ExpectSameFiles(source_tree, JfsTest::ReadTree(disk_image));
    }
}

// A shrink in place below what the source holds (a file of 15.4 MiB) and one
// below 16 MiB are refused in planning; the disk stays as it was.
TEST_F(JfsVolumeIntegration, InPlaceShrinkTooFarIsRefusedUnwritten) {
    ASSERT_EQ(ErrorOf([&] {
                  JfsTest::JfsFiller f(image_, 4096);
                  f.MakeFile(JfsTest::JfsFiller::kRoot, "large", {{0, 3950}}, 11);
                  f.Save();
              }),
              "");
    const Platform::RunResult repair = RunTool({"jfs_fsck", "-f", "-p", image_});
    EXPECT_LE(repair.status, 1) << repair.out << repair.err;
    const uint64_t before = Checksum(image_);
    Fdisk::ImageFileDisk disk(image_);
    resizer::RegisterLinuxProcessors();
    std::unique_ptr<resizer::FSProcessor> from = resizer::DetectProcessor(Describe(disk));
    ASSERT_TRUE(from);
    for (const uint64_t mib : {15, 16}) {
        SCOPED_TRACE(mib);
        JFSProcessor t;
        t.SetPlacement(&disk, 512, 0, mib << 11, nullptr, nullptr, nullptr);
        EXPECT_EQ(ErrorOf([&] { t.CalculateParameters(resizer::FormatParameters{}, from.get()); }),
                  "Resize impossible");
        EXPECT_EQ(ErrorOf([&] { t.Resize(*from); }), "Resize impossible");
        EXPECT_EQ(t.CopiedSectors(), 0u);
    }
    EXPECT_EQ(Checksum(image_), before);
}

// A volume filled to within a few percent of its capacity, the way a
// long-used one is: 56 directories of eight files each, the files' inode
// extents among their data all the way up, the free blocks left as gaps
// of one to three blocks between them (too small for an inode extent), and
// a large file last. Returns the number of blocks left free at the top.
uint64_t FillNearlyFull(const std::string& image) {
    uint64_t first_free = 0;
    {
        Opened o = Open(image);
        if (!o.processor) throw std::runtime_error("not recognised");
        Bitmap used;
        o.processor->GetBitmap(used);
        for (uint64_t b = 0; b < o.Jfs().BlockCount(); ++b)
            if (used.Test(b)) first_free = b + 1;
    }
    JfsTest::JfsFiller f(image, first_free);
    const uint32_t groups = 56, files = 8, tail = 700;
    // About eight blocks a group go to inodes, runs apart and gaps.
    const uint64_t per_group = (f.BlocksLeft() - tail) / groups - 8;
    uint32_t parent = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        // Eight directories under each of seven in the root.
        if (g % 8 == 0)
            parent = f.MakeDirectory(JfsTest::JfsFiller::kRoot, "t" + std::to_string(g / 8));
        const uint32_t dir = f.MakeDirectory(parent, "s" + std::to_string(g));
        uint64_t budget = per_group;
        for (uint32_t k = 0; k < files; ++k) {
            const uint32_t seed = g * files + k;
            const std::string name = "f" + std::to_string(k);
            // Sizes vary from a single block to a quarter of the group.
            uint32_t blocks = 1 + (seed * 37) % uint32_t(per_group / 4);
            if (k + 1 == files) blocks = uint32_t(budget);
            blocks = uint32_t(std::min<uint64_t>(blocks, budget));
            budget -= blocks;
            if (blocks == 0) {
                f.MakeFile(dir, name, {}, seed);
            } else if (k % 3 == 1 && blocks > 2) {
                // Two runs a block apart.
                const uint32_t half = blocks / 2;
                f.MakeFile(dir, name, {{0, half}, {half, blocks - half - 1}}, seed, true);
            } else {
                f.MakeFile(dir, name, {{0, blocks}}, seed);
            }
        }
        // The gap a deleted file left.
        f.Skip(1 + g % 3);
    }
    f.MakeFile(JfsTest::JfsFiller::kRoot, "tail", {{0, tail}}, 7777);
    const uint64_t left = f.BlocksLeft();
    f.Save();
    const Platform::RunResult repair = RunTool({"jfs_fsck", "-f", "-p", image});
    if (repair.status > 1) throw std::runtime_error("jfs_fsck: " + repair.out + repair.err);
    return left;
}

// A nearly full volume shrunk to its minimum, moved up and down its disk,
// and taken to its minimum while moved: its inode extents serve as the new
// ones in place, so inodes not read yet are parked first in places already
// read (writes through the source). jfs_fsck finds each result clean, every
// file is as it was, no sector is read after it was overwritten and the
// counted total is met.
TEST_F(JfsVolumeIntegration, NearlyFullVolumeResizedInPlaceParksItsInodes) {
    uint64_t left = 0;
    ASSERT_EQ(ErrorOf([&] { left = FillNearlyFull(image_); }), "");
    const auto source_tree = JfsTest::ReadTree(image_);
    ASSERT_EQ(source_tree.size(), 7 + 56 + 56 * 8u + 1);
    uint64_t source_free = 0, source_blocks = 0;
    {
        Opened o = Open(image_);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, nullptr);
        source_free = o.Jfs().FreeBlocks();
        source_blocks = o.Jfs().BlockCount();
    }
    // Near capacity: under 5 % free, most of it in gaps.
    EXPECT_LT(source_free * 20, source_blocks);
    EXPECT_LT(left, source_free / 2);
    const std::string original = dir_.File("original.img");
    ASSERT_EQ(Tool({"cp", image_, original}), "");
    constexpr uint64_t kMiB = 2048;  // sectors
    // parks: the new extents lie above those reused, so each reused one
    // takes the inodes of an extent below it while its own are unread.
    const struct {
        const char* name;
        uint64_t diskMiB, sourceAt, targetAt, targetSectors;
        bool minimal, parks;
    } cases[] = {
        {"minimal", 48, 0, 0, 48 * kMiB, true, false},
        {"moved up", 52, 0, 4 * kMiB, 48 * kMiB, false, true},
        {"moved down", 52, 4 * kMiB, 0, 48 * kMiB, false, false},
        {"minimal and moved up", 52, 0, 4 * kMiB, 48 * kMiB, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk_image = dir_.File(std::string("disk-") + c.name);
        ASSERT_EQ(PlaceImage(image_, disk_image, c.diskMiB << 20, c.sourceAt), "");
        uint64_t first = 0, sectors = 0, copied = 0, counted = 0, read_lost = 0, parked = 0;
        {
            Fdisk::ImageFileDisk image(disk_image);
            RecordingDisk disk(image);
            resizer::RegisterLinuxProcessors();
            resizer::VolumeInfo d = Describe(disk, 48 * kMiB);
            d.firstSector = c.sourceAt;
            std::unique_ptr<resizer::FSProcessor> from = resizer::DetectProcessor(d);
            ASSERT_TRUE(from);
            from->ReadControlStructures(0, nullptr);
            JFSProcessor t;
            t.SetPlacement(&disk, 512, c.targetAt, c.targetSectors, nullptr, nullptr, nullptr);
            resizer::FormatParameters options;
            options.minimal = c.minimal;
            ASSERT_EQ(ErrorOf([&] { t.CalculateParameters(options, from.get()); }), "");
            disk.Record();
            ASSERT_EQ(ErrorOf([&] { t.Resize(*from); }), "");
            first = t.FirstSector();
            sectors = t.FsSectors();
            copied = t.CopiedSectors();
            counted = t.CountedSectors();
            read_lost = disk.ReadAfterOverwrite();
            // The source writes only to park inode extents.
            parked = from->CopiedSectors();
        }
        EXPECT_EQ(first, c.targetAt);
        EXPECT_EQ(copied, counted);
        EXPECT_EQ(read_lost, 0u);
        if (c.parks) {
            EXPECT_GT(parked, 0u);
        }
        EXPECT_EQ(parked % 32, 0u);
        if (c.minimal) {
            EXPECT_LT(sectors, 48 * kMiB);
        }
        const std::string partition = disk_image + ".part";
        ASSERT_EQ(ExtractPartition(disk_image, partition, first, sectors), "");
        ExpectCleanCopy(original, partition, false);
        ExpectSameEntries(source_tree, JfsTest::ReadTree(partition));
        std::remove(disk_image.c_str());
        std::remove(partition.c_str());
    }
}

// jfs_debugfs run on an image with the commands given (and "q").
std::string Debugfs(const std::string& image, const std::string& commands) {
    const std::string input = commands + "q\n";
    Platform::RunOptions options;
    options.input = &input;
    options.env = {"LC_ALL=C"};
    const Platform::RunResult r =
        Platform::Run({TestSupport::FindTool("jfs_debugfs"), image}, options);
    EXPECT_TRUE(r.started);
    return r.out;
}

// A name as jfs_debugfs prints it: UTF-8, cut to as many bytes as the name
// has 16-bit characters.
std::string DebugfsName(const std::string& utf8) {
    size_t units = 0;
    for (const char c : utf8)
        if ((uint8_t(c) & 0xC0) != 0x80) ++units;
    return utf8.substr(0, units);
}

// The entries jfs_debugfs lists in a directory: inode number and name.
std::vector<std::pair<uint32_t, std::string>> DebugfsListing(const std::string& image,
                                                             uint32_t dir) {
    std::vector<std::pair<uint32_t, std::string>> out;
    std::istringstream lines(Debugfs(image, "dir " + std::to_string(dir) + "\n"));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == 0 || tab == std::string::npos || line.find_first_not_of("0123456789") != tab)
            continue;
        out.push_back({uint32_t(std::stoul(line.substr(0, tab))), line.substr(tab + 1)});
    }
    return out;
}

// The fields jfs_debugfs shows of an inode, by name ("di_ea.size").
std::map<std::string, std::string> DebugfsInode(const std::string& image, uint32_t inode) {
    std::map<std::string, std::string> fields;
    std::istringstream words(Debugfs(image, "i " + std::to_string(inode) + "\nx\n"));
    std::string previous;
    for (std::string word; words >> word; previous = word)
        if (previous.size() > 4 && previous.rfind("di_", 0) == 0 && previous.back() == ':')
            fields[previous.substr(0, previous.size() - 1)] = word;
    return fields;
}

// The bytes of a block as jfs_debugfs shows them in its ASCII column.
std::string DebugfsAscii(const std::string& image, uint64_t block, uint64_t bytes) {
    std::string text;
    std::istringstream lines(
        Debugfs(image, "d " + std::to_string(block) + " 0 a " + std::to_string(bytes) + "\n"));
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('|'), close = line.rfind('|');
        if (open != std::string::npos && close > open)
            text += line.substr(open + 1, close - open - 1);
    }
    return text;
}

// Inodes beyond plain files and directories: names beyond ASCII,
// character and block devices,
// attribute lists inline and in an extent of a file whose inline area is
// free (as new inodes are), a fast symbolic link that runs into the
// inline area (200 bytes), a short one. Each comes along in a copy to
// another disk and in a grow in place, byte for byte.
TEST_F(JfsVolumeIntegration, SpecialInodesComeAlong) {
    const std::string long_target = std::string(190, 'x') + "/0123456789";
    const char* kAclAccess = "system.posix_acl_access";
    const char* kAclDefault = "system.posix_acl_default";
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    const std::string file_acl = JfsTest::PosixAcl({{1, 6, kNoId},
                                                    {2, 6, 1000},
                                                    {4, 4, kNoId},
                                                    {8, 5, 100},
                                                    {0x10, 7, kNoId},
                                                    {0x20, 4, kNoId}});
    const std::string dir_acl = JfsTest::PosixAcl(
        {{1, 7, kNoId}, {2, 5, 1001}, {4, 5, kNoId}, {0x10, 5, kNoId}, {0x20, 0, kNoId}});
    const std::string small_acl =
        JfsTest::PosixAcl({{1, 6, kNoId}, {4, 4, kNoId}, {0x20, 0, kNoId}});
    // Names beyond ASCII over three leaf pages, many with continuation
    // slots, in the order of their 16-bit characters.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 150; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03u", i);
        const std::string forms[] = {
            std::string("\u00c4pfel-") + number,
            std::string("\u65e5\u672c-") + number + "-\u00fcberlang-und-l\u00e4nger",
            std::string("\u03a9\u03bc\u03ad\u03b3\u03b1-") + number + "-\u0436",
        };
        names.push_back(forms[i % 3]);
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(ErrorOf([&] {
                  JfsTest::JfsFiller f(image_, 4096);
                  const uint32_t root = JfsTest::JfsFiller::kRoot;
                  f.MakeDevice(root, "tty", false, 0x0401);
                  f.MakeDevice(root, "disk", true, 0x0800);
                  const uint32_t inline_ea = f.MakeFile(root, "tagged", {{0, 2}, {5, 1}}, 21);
                  f.SetInlineAttribute(inline_ea, "user.tag", "inline list");
                  const uint32_t free_area = f.MakeFile(root, "roomy", {{0, 3}}, 22);
                  f.LeaveInlineAreaFree(free_area);
                  f.SetAttribute(free_area, "user.note", std::string(300, 'n'));
                  f.MakeSymlink(root, "long-link", long_target);
                  f.MakeSymlink(root, "short", "tty");
                  const uint32_t greetings = f.MakeDirectory(root, "Gr\u00fc\u00dfe");
                  f.MakeFile(greetings, "\u65e5\u672c\u8a9e.txt", {{0, 1}}, 23, false, 17);
                  f.MakeFile(greetings, "\u01c5-\u03c9", {}, 24);
                  // ACLs: a file's in a block, a directory's access and
                  // default lists together, a small one inline.
                  f.SetAttribute(f.MakeFile(root, "shared", {{0, 1}}, 25), kAclAccess, file_acl);
                  f.SetAttributes(greetings, {{kAclAccess, dir_acl}, {kAclDefault, dir_acl}});
                  f.SetInlineAttribute(f.MakeFile(greetings, "klein", {{0, 1}}, 26), kAclAccess,
                                       small_acl);
                  f.MakeLargeDirectory(greetings, "\u00dcbersicht", names, 700);
                  f.Save();
              }),
              "");
    const Platform::RunResult repair = RunTool({"jfs_fsck", "-f", "-p", image_});
    EXPECT_LE(repair.status, 1) << repair.out << repair.err;
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", image_});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    const auto source = JfsTest::ReadTree(image_);
    ASSERT_EQ(source.size(), 12u + names.size());
    const std::string overview = "Gr\u00fc\u00dfe/\u00dcbersicht/";
    for (const std::string& name : names) ASSERT_EQ(source.count(overview + name), 1u) << name;
    EXPECT_EQ(source.at("Gr\u00fc\u00dfe/\u65e5\u672c\u8a9e.txt").size, 17u);
    EXPECT_EQ(source.at("tty").rdev, 0x0401u);
    EXPECT_EQ(source.at("disk").rdev, 0x0800u);
    EXPECT_EQ(source.at("long-link").target, long_target);
    // jfs_debugfs, reading the volume on its own, lists the directory of
    // three pages with the inode numbers our reader finds, and finds the
    // file's ACL where its inode points.
    auto DebugfsAgrees = [&](const std::string& image) {
        const auto tree = JfsTest::ReadTree(image);
        std::vector<std::pair<uint32_t, std::string>> expected;
        for (const std::string& name : names)
            expected.push_back({tree.at(overview + name).inode, DebugfsName(name)});
        const uint32_t dir = tree.at("Gr\u00fc\u00dfe/\u00dcbersicht").inode;
        EXPECT_EQ(DebugfsListing(image, dir), expected);
        const JfsTest::Entry& shared = tree.at("shared");
        const std::map<std::string, std::string> fields = DebugfsInode(image, shared.inode);
        ASSERT_EQ(fields.count("di_ea.flag"), 1u);
        EXPECT_EQ(fields.at("di_ea.flag"), "0x20");
        EXPECT_EQ(std::stoul(fields.at("di_ea.size"), nullptr, 16), shared.attributes.size());
        const std::string text =
            DebugfsAscii(image, std::stoul(fields.at("di_ea.address")), shared.attributes.size());
        EXPECT_NE(text.find(kAclAccess), std::string::npos) << text;
    };
    auto same = [&](const std::map<std::string, JfsTest::Entry>& copy) {
        ExpectSameEntries(source, copy);
        if (HasFatalFailure()) return;
        const std::vector<uint8_t>& inline_list = copy.at("tagged").attributes;
        ASSERT_GE(inline_list.size(), 8u);
        EXPECT_EQ(std::string(inline_list.begin() + 8, inline_list.end()),
                  std::string("user.tag\0inline list", 20));
        EXPECT_EQ(copy.at("roomy").attributes.size(), 8 + 10 + 300u);
        // The ACLs, value for value.
        auto acl_of = [&](const std::string& name) {
            const std::vector<uint8_t>& list = copy.at(name).attributes;
            const size_t head = 8 + std::strlen(kAclAccess) + 1;
            if (list.size() < head) return std::string();
            return std::string(list.begin() + head, list.end());
        };
        EXPECT_EQ(acl_of("shared"), file_acl);
        EXPECT_EQ(acl_of("Gr\u00fc\u00dfe/klein"), small_acl);
        const std::vector<uint8_t>& both = copy.at("Gr\u00fc\u00dfe").attributes;
        EXPECT_EQ(both.size(), 4 + 2 * (4 + dir_acl.size() + 1) + std::strlen(kAclAccess) +
                                   std::strlen(kAclDefault));
        EXPECT_EQ(copy.at(overview + names.back()).size, 1 + 149 * 37u);
    };
    const std::string target = dir_.File("copy.img");
    ASSERT_EQ(CopyVolume(image_, target, 64ull << 20), "");
    ExpectCleanCopy(image_, target);
    same(JfsTest::ReadTree(target));
    DebugfsAgrees(target);

    const std::string original = dir_.File("original.img");
    ASSERT_EQ(Tool({"cp", image_, original}), "");
    ASSERT_EQ(Tool({"truncate", "-s", "64M", image_}), "");
    {
        Fdisk::ImageFileDisk disk(image_);
        resizer::RegisterLinuxProcessors();
        std::unique_ptr<resizer::FSProcessor> from =
            resizer::DetectProcessor(Describe(disk, 48ull << 11));
        ASSERT_TRUE(from);
        JFSProcessor t;
        t.SetPlacement(&disk, 512, 0, 64ull << 11, nullptr, nullptr, nullptr);
        ASSERT_EQ(ErrorOf([&] {
                      t.CalculateParameters(resizer::FormatParameters{}, from.get());
                      t.Resize(*from);
                  }),
                  "");
        EXPECT_EQ(t.CopiedSectors(), t.CountedSectors());
    }
    ExpectCleanCopy(original, image_);
    same(JfsTest::ReadTree(image_));
    DebugfsAgrees(image_);
}

// A dirty source resized on its own disk: the committed transaction's
// bytes are read from the source's log while the copy runs, so the log is
// kept out of the way until the last read. The file comes along with its
// data block, in a grow and in a move up.
TEST_F(JfsReplayIntegration, DirtySourceResizedInPlace) {
    const std::string ours = dir_.File("ours");
    ASSERT_EQ(Tool({"cp", image_, ours}), "");
    MakeDirty(ours, Creation(false, false));
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 5 + 1);
    PutBytes(ours, uint64_t(dataBlock_) * 4096, pattern);
    const uint64_t sectors = uint64_t(std::filesystem::file_size(ours)) / 512;
    for (const uint64_t at : {0u, 2048u}) {
        SCOPED_TRACE(at);
        const std::string disk_image = dir_.File("disk" + std::to_string(at));
        ASSERT_EQ(PlaceImage(ours, disk_image, 96ull << 20, 0), "");
        uint64_t first = 0, fs_sectors = 0;
        {
            Fdisk::ImageFileDisk image(disk_image);
            RecordingDisk disk(image);
            resizer::RegisterLinuxProcessors();
            std::unique_ptr<resizer::FSProcessor> from =
                resizer::DetectProcessor(Describe(disk, sectors));
            ASSERT_TRUE(from);
            JFSProcessor t;
            t.SetPlacement(&disk, 512, at, (80ull << 11) - at, nullptr, nullptr, nullptr);
            ASSERT_EQ(
                ErrorOf([&] { t.CalculateParameters(resizer::FormatParameters{}, from.get()); }),
                "");
            disk.Record();
            ASSERT_EQ(ErrorOf([&] { t.Resize(*from); }), "");
            EXPECT_EQ(t.CopiedSectors(), t.CountedSectors());
            EXPECT_EQ(disk.ReadAfterOverwrite(), 0u);
            first = t.FirstSector();
            fs_sectors = t.FsSectors();
        }
        const std::string partition = disk_image + ".part";
        ASSERT_EQ(ExtractPartition(disk_image, partition, first, fs_sectors), "");
        const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", partition});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("File count:  1\n"), std::string::npos) << check.out;
        Opened to = Open(partition);
        ASSERT_TRUE(to.processor);
        const uint64_t inode = uint64_t(to.Jfs().FilesetInodeBlock()) * 4096 + 4 * 512;
        const uint32_t block =
            Processor::Bytes::GetLe32(Bytes(partition, inode + 224 + 32 + 12, 4).data());
        EXPECT_EQ(Bytes(partition, uint64_t(block) * 4096, 4096), pattern);
    }
}

// A dirty source moved up so far that the target's data area begins at
// the source's log (or a block before it): the file's block, the one that
// moves, takes the lowest place the copy may write, which is beside the
// log and never in it, since the log is read for journalled bytes while
// the copy runs. jfs_fsck finds the result clean and the block's bytes
// are the file's.
TEST_F(JfsReplayIntegration, MovedBlockLandsBesideTheLogNeverOnIt) {
    const std::string ours = dir_.File("ours");
    ASSERT_EQ(Tool({"cp", image_, ours}), "");
    MakeDirty(ours, Creation(false, false));
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 3 + 7);
    PutBytes(ours, uint64_t(dataBlock_) * 4096, pattern);
    const uint64_t sectors = uint64_t(std::filesystem::file_size(ours)) / 512;
    uint64_t log_first = 0, log_blocks = 0, target_meta = 0;
    {
        Opened o = Open(ours);
        ASSERT_TRUE(o.processor);
        log_first = o.Jfs().LogAddress();
        log_blocks = o.Jfs().LogLength();
        // The target's metadata end for its size, planned without a disk.
        JFSProcessor probe;
        probe.SetPlacement(nullptr, 512, 0, sectors, nullptr, nullptr, nullptr);
        probe.CalculateParameters(resizer::FormatParameters{}, nullptr);
        target_meta = probe.MetadataEnd();
    }
    ASSERT_GT(log_first, target_meta + 1);
    const struct {
        const char* name;
        uint64_t before;  // target data blocks before the log
        uint64_t expected;
    } cases[] = {
        {"data area from the log on", 0, log_first + log_blocks},
        {"one block before the log", 1, log_first - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t at = (log_first - target_meta - c.before) * 8;
        const std::string disk_image = dir_.File("disk");
        ASSERT_EQ(PlaceImage(ours, disk_image, (at + sectors) * 512, 0), "");
        {
            Fdisk::ImageFileDisk image(disk_image);
            RecordingDisk disk(image);
            resizer::RegisterLinuxProcessors();
            std::unique_ptr<resizer::FSProcessor> from =
                resizer::DetectProcessor(Describe(disk, sectors));
            ASSERT_TRUE(from);
            JFSProcessor t;
            t.SetPlacement(&disk, 512, at, sectors, nullptr, nullptr, nullptr);
            ASSERT_EQ(
                ErrorOf([&] { t.CalculateParameters(resizer::FormatParameters{}, from.get()); }),
                "");
            ASSERT_EQ(t.MetadataEnd(), target_meta);
            disk.Record();
            ASSERT_EQ(ErrorOf([&] { t.Resize(*from); }), "");
            EXPECT_EQ(t.CopiedSectors(), t.CountedSectors());
            EXPECT_EQ(disk.ReadAfterOverwrite(), 0u);
        }
        const std::string partition = disk_image + ".part";
        ASSERT_EQ(ExtractPartition(disk_image, partition, at, sectors), "");
        const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", partition});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("File count:  1\n"), std::string::npos) << check.out;
        Opened to = Open(partition);
        ASSERT_TRUE(to.processor);
        const uint64_t inode = uint64_t(to.Jfs().FilesetInodeBlock()) * 4096 + 4 * 512;
        const uint32_t block =
            Processor::Bytes::GetLe32(Bytes(partition, inode + 224 + 32 + 12, 4).data());
        // In the source's numbering.
        EXPECT_EQ(block + at / 8, c.expected);
        EXPECT_EQ(Bytes(partition, uint64_t(block) * 4096, 4096), pattern);
        std::remove(disk_image.c_str());
        std::remove(partition.c_str());
    }
}

// The tree the filler made, listed on the host as the guest lists a
// mounted volume.
TestSupport::Tree ListedTree(const std::map<std::string, JfsTest::Entry>& entries,
                             const std::string& folder) {
    std::filesystem::create_directories(folder);
    TestSupport::Tree listed;
    for (const auto& [name, e] : entries) {
        const std::string path = folder + "/" + name;
        if ((e.mode & 0170000) == 0040000) {
            std::filesystem::create_directories(path);
        } else if ((e.mode & 0170000) == 0120000) {
            listed[name] = "link " + e.target;
        } else if ((e.mode & 0170000) == 0100000) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(e.bytes.data()), std::streamsize(e.size));
        } else {
            listed[name] = "other";
        }
    }
    for (const auto& [name, what] : TestSupport::HostTree(folder)) listed[name] = what;
    return listed;
}

// Copies, resizes and moves of the filled volume and a fresh formatted
// volume, mounted by a real kernel's jfs in one guest boot: every name and
// every file's checksum as the source holds them, no complaint in the
// kernel's log. The fresh volume is then written by the kernel and judged
// by jfs_fsck -n.
class JfsGuest : public JfsVolumeIntegration {};

TEST_F(JfsGuest, KernelReadsCopiesResizesAndAFreshVolume) {
    if (!TestSupport::RequireTool("sha256sum")) return;
    REQUIRE_GUEST();
    FillVolume(image_);
    if (HasFatalFailure()) return;
    const TestSupport::Tree expected = ListedTree(JfsTest::ReadTree(image_), dir_.File("want"));
    ASSERT_GT(expected.size(), 1300u);
    struct Judged {
        std::string name, image;
    };
    std::vector<Judged> judged = {{"source", image_}};
    for (const uint64_t mib : {96, 20}) {
        const std::string target = dir_.File("copy" + std::to_string(mib) + ".img");
        ASSERT_EQ(CopyVolume(image_, target, mib << 20), "");
        judged.push_back({"copy " + std::to_string(mib) + " MiB", target});
    }
    // In place on one disk: grown and moved down.
    {
        constexpr uint64_t kMiB = 2048;
        const std::string disk_image = dir_.File("disk");
        ASSERT_EQ(PlaceImage(image_, disk_image, 96 << 20, 16 * kMiB), "");
        uint64_t first = 0, sectors = 0;
        {
            Fdisk::ImageFileDisk image(disk_image);
            resizer::RegisterLinuxProcessors();
            resizer::VolumeInfo d = Describe(image, 48 * kMiB);
            d.firstSector = 16 * kMiB;
            std::unique_ptr<resizer::FSProcessor> from = resizer::DetectProcessor(d);
            ASSERT_TRUE(from);
            from->ReadControlStructures(0, nullptr);
            JFSProcessor t;
            t.SetPlacement(&image, 512, 8 * kMiB, 64 * kMiB, nullptr, nullptr, nullptr);
            ASSERT_EQ(
                ErrorOf([&] { t.CalculateParameters(resizer::FormatParameters{}, from.get()); }),
                "");
            ASSERT_EQ(ErrorOf([&] { t.Resize(*from); }), "");
            first = t.FirstSector();
            sectors = t.FsSectors();
        }
        const std::string partition = dir_.File("grown-and-moved.img");
        ASSERT_EQ(ExtractPartition(disk_image, partition, first, sectors), "");
        judged.push_back({"grown and moved down", partition});
    }
    // A fresh volume of the format operation.
    const std::string fresh = dir_.File("fresh.img");
    {
        resizer::RegisterLinuxProcessors();
        ASSERT_TRUE(TestSupport::MakeImageFile(fresh, 32ull << 20));
        Fdisk::ImageFileDisk disk(fresh);
        resizer::FormatParameters options;
        options.targetType = resizer::kFsJFS;
        resizer::VolumeInfo d = Describe(disk);
        resizer::OperationRecords records;
        records.options = &options;
        records.destination = &d;
        ASSERT_EQ(
            ErrorOf([&] { resizer::DoOperation(resizer::kOpBuild | resizer::kOpFormat, records); }),
            "");
    }

    std::vector<TestSupport::GuestDisk> disks;
    std::string script;
    for (size_t i = 0; i < judged.size(); ++i) {
        disks.push_back({judged[i].image, false});
        script += TestSupport::TreeScript(std::string("/dev/vd") + char('a' + i), "jfs", "ro",
                                          judged[i].name);
    }
    const std::string dev = std::string("/dev/vd") + char('a' + judged.size());
    disks.push_back({fresh, true});
    script += TestSupport::TreeScript(dev, "jfs", "ro", "fresh");
    script += "mkdir -p /mnt/w && mount -t jfs " + dev +
              " /mnt/w && mkdir -p '/mnt/w/kernel dir/below' && i=0 && "
              "while [ $i -lt 200 ]; do echo \"file $i\" > \"/mnt/w/kernel dir/f$i\"; "
              "i=$((i + 1)); done && "
              "dd if=/dev/urandom of='/mnt/w/kernel dir/below/big' bs=64k count=64 2>/dev/null && "
              "ln -s f1 '/mnt/w/kernel dir/link' && rm '/mnt/w/kernel dir/f7' && "
              "umount /mnt/w && echo fresh written\n";
    script += TestSupport::TreeScript(dev, "jfs", "ro", "fresh again");
    const TestSupport::GuestRun run = TestSupport::RunInGuest(script, disks);
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    const auto trees = TestSupport::ParseTrees(run.output);
    for (const Judged& j : judged) {
        SCOPED_TRACE(j.name);
        const auto it = trees.find(j.name);
        ASSERT_NE(it, trees.end()) << run.output;
        EXPECT_TRUE(it->second.mounted) << it->second.mount_error;
        EXPECT_EQ(TestSupport::TreeDifferences(expected, it->second.tree), "");
        EXPECT_EQ(TestSupport::KernelComplaints(it->second), std::vector<std::string>());
    }
    for (const char* label : {"fresh", "fresh again"}) {
        SCOPED_TRACE(label);
        const auto it = trees.find(label);
        ASSERT_NE(it, trees.end()) << run.output;
        EXPECT_TRUE(it->second.mounted) << it->second.mount_error;
        EXPECT_EQ(TestSupport::KernelComplaints(it->second), std::vector<std::string>());
    }
    EXPECT_NE(run.output.find("fresh written\n"), std::string::npos) << run.output;
    const TestSupport::Tree& again = trees.at("fresh again").tree;
    EXPECT_EQ(again.count("kernel dir/f199"), 1u);
    EXPECT_EQ(again.count("kernel dir/f7"), 0u);
    EXPECT_EQ(again.count("kernel dir/below/big"), 1u);
    const Platform::RunResult check = RunTool({"jfs_fsck", "-n", "-v", fresh});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Filesystem is clean"), std::string::npos) << check.out;
}

}  // namespace

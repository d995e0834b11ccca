// The Reiser4 processor against volumes made by mkfs.reiser4 (no kernel
// here mounts Reiser4, so the volumes are as mkfs leaves them, with
// journals built by hand from the on-disk layout): the used blocks and
// bitmap checksums agree with debugfs.reiser4, copies onto larger
// partitions pass fsck.reiser4 and equal the source in every used block,
// the label shows in debugfs.reiser4, damaged fields are refused with the
// image unchanged, and journals imaged in their journal form are replayed
// after a restore so that fsck.reiser4 is clean and the home blocks hold
// the wandered data, as fsck.reiser4's own replay leaves them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "resizer/reiser4/tests/reiser4_fixture.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/image_disk.h"

namespace {

using resizer::FormatParameters;
using resizer::Reiser4Processor;
using ResizerTest::RaisedNumber;
using TestSupport::ImageDisk;
using TestSupport::RunTool;
using namespace Reiser4Test;

std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

std::vector<uint8_t> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> v(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
    return v;
}

void Save(const std::string& path, const std::vector<uint8_t>& v) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

// fsck.reiser4's check: empty when the volume is consistent (its exit
// status is not a plain zero for that, its closing line is).
std::string Fsck(const std::string& image) {
    const Platform::RunResult r = RunTool({"fsck.reiser4", "--check", "-y", "-f", image});
    const std::string said = r.out + r.err;
    if (r.started && said.find("FS is consistent") != std::string::npos) return "";
    return "fsck.reiser4 (" + std::to_string(r.status) + "): " + said;
}

class Reiser4Integration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.reiser4", "fsck.reiser4", "debugfs.reiser4", "cmp"}))
            return;
        resizer::RegisterLinuxProcessors();
    }

    std::string Mkfs(const std::string& name, uint64_t mib, std::vector<std::string> args = {}) {
        const std::string image = dir.File(name);
        EXPECT_TRUE(TestSupport::MakeImageFile(image, mib << 20));
        std::vector<std::string> argv{"mkfs.reiser4", "-y", "-f"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(image);
        EXPECT_EQ(Tool(argv), "");
        return image;
    }

    TestSupport::TempDir dir;
};

std::unique_ptr<Reiser4Processor> Open(ImageDisk& disk, uint64_t sectors = 0) {
    auto p = std::make_unique<Reiser4Processor>();
    p->SetPlacement(&disk, 0, 0, sectors ? sectors : disk.SectorCount(), nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedNumber([&] { p->ReadSuperblock(); }), 0u);
    return p;
}

TEST_F(Reiser4Integration, UsedBlocksAgreeWithDebugfs) {
    struct Case {
        uint64_t mib;
        bool lost_found;
    };
    for (const Case& c : {Case{16, false}, Case{130, true}, Case{300, false}, Case{300, true}}) {
        const std::string image =
            Mkfs("v" + std::to_string(c.mib), c.mib,
                 c.lost_found ? std::vector<std::string>{"-s"} : std::vector<std::string>{});
        ImageDisk disk = ImageDisk::Open(image);
        auto p = Open(disk);
        p->ReadControlStructures(0, nullptr);
        Bitmap used;
        p->GetBitmap(used);
        const std::string report = RunTool({"debugfs.reiser4", "-a", "-t", image}).out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(report, m, std::regex("used blocks:\\s+(\\d+)"))) << report;
        EXPECT_EQ(used.CountSet(0), std::stoull(m[1])) << c.mib;
        ASSERT_TRUE(std::regex_search(report, m, std::regex("free blocks:\\s+(\\d+)")));
        EXPECT_EQ(p->FreeBlocks(), std::stoull(m[1])) << c.mib;
        // Each bitmap block's checksum as debugfs prints it, and every
        // tree node it lists among the used blocks.
        const std::regex crc("(\\d+) \\[ 0x([0-9a-f]+) \\]");
        size_t bitmaps = 0;
        for (auto it = std::sregex_iterator(report.begin(), report.end(), crc);
             it != std::sregex_iterator(); ++it, ++bitmaps) {
            const uint64_t at = std::stoull((*it)[1]);
            EXPECT_EQ(at, bitmaps == 0 ? 18 : bitmaps * R4::kBitsPerBitmap);
            EXPECT_EQ(Processor::Bytes::GetLe32(disk.ReadBytes(at * kB, 4).data()),
                      std::stoul((*it)[2], nullptr, 16));
        }
        EXPECT_EQ(bitmaps, (p->BlockCount() + R4::kBitsPerBitmap - 1) / R4::kBitsPerBitmap);
        const std::regex node("NODE \\((\\d+)\\)");
        size_t nodes = 0;
        for (auto it = std::sregex_iterator(report.begin(), report.end(), node);
             it != std::sregex_iterator(); ++it, ++nodes)
            EXPECT_TRUE(used.Test(std::stoull((*it)[1]))) << (*it)[1];
        EXPECT_GE(nodes, 2u);
        EXPECT_TRUE(disk.Written().empty());
    }
}

TEST_F(Reiser4Integration, CopyOntoALargerPartition) {
    const std::string image = Mkfs("source", 40, {"-s", "-L", "copied"});
    ImageDisk source_disk = ImageDisk::Open(image);
    auto source = Open(source_disk);
    source->ReadControlStructures(0, nullptr);
    const std::string target_image = dir.File("target");
    const uint64_t sectors = (48u << 20) / 512;
    ImageDisk target_disk = ImageDisk::Create(target_image, sectors);
    std::vector<uint8_t> stale(512, 0xC3);
    for (uint64_t s = 0; s < sectors; s += 97) target_disk.WriteBytes(s * 512, stale.data(), 512);
    target_disk.WriteBytes((sectors - 1) * 512, stale.data(), 512);
    Reiser4Processor target;
    target.SetPlacement(&target_disk, 0, 0, sectors, nullptr, nullptr, nullptr);
    target.CalculateParameters(FormatParameters{}, source.get());
    target.Resize(*source);
    EXPECT_EQ(Fsck(target_image), "");
    Bitmap used;
    Open(source_disk)->GetBitmap(used);
    for (uint64_t b = 0; b < used.Size(); ++b) {
        if (!used.Test(b)) continue;
        ASSERT_EQ(source_disk.ReadBytes(b * kB, kB), target_disk.ReadBytes(b * kB, kB)) << b;
    }
    EXPECT_EQ(target_disk.ReadBytes((sectors - 1) * 512, 512), stale);
    EXPECT_NE(RunTool({"debugfs.reiser4", "-s", target_image}).out.find("copied"),
              std::string::npos);
    // A partition one sector short of the file system is refused.
    Reiser4Processor small;
    small.SetPlacement(&target_disk, 0, 0, source->FsSectors() - 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedNumber([&] { small.CalculateParameters(FormatParameters{}, source.get()); }),
              resizer::Err::ResizeImpossible);
}

TEST_F(Reiser4Integration, LabelChange) {
    // 300 MiB: the backup copies after blocks 21 and 32736 carry the label
    // too.
    const std::string image = Mkfs("label", 300, {"-L", "before"});
    ImageDisk disk = ImageDisk::Open(image);
    auto p = Open(disk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Label())), "before");
    p->SetLabel(FormatParameters{});
    EXPECT_TRUE(disk.Written().empty());
    FormatParameters params;
    params.labelGiven = true;
    std::memcpy(params.label, "after-the-change", 16);
    p->SetLabel(params);
    std::vector<uint64_t> written;
    for (uint64_t block : {uint64_t(22), R4::kBitsPerBitmap + 1, uint64_t(16)})
        for (uint64_t s = block * 8; s < block * 8 + 8; ++s) written.push_back(s);
    EXPECT_EQ(disk.Written(), written);
    EXPECT_NE(RunTool({"debugfs.reiser4", "-s", image}).out.find("after-the-change"),
              std::string::npos);
    EXPECT_EQ(Fsck(image), "");
}

TEST_F(Reiser4Integration, DamagedFieldsAreRefusedUnchanged) {
    struct Case {
        const char* what;
        uint64_t offset;
        uint8_t byte;
        uint32_t error;
    };
    const uint64_t f = 17 * kB;
    for (const Case& c :
         {Case{"master magic", 16 * kB + 2, 'x', resizer::Err::InvalidFormat},
          Case{"block size", 16 * kB + 0x13, 0x20, resizer::Err::InvalidFormat},
          Case{"format magic", f + 0x35, 'x', resizer::Err::UnsupportedFsVersion},
          Case{"block count high word", f + 4, 1, resizer::Err::InvalidFormat},
          Case{"block count", f + 1, 0x20, resizer::Err::InvalidPartitionSize},
          Case{"root high word", f + 0x14, 1, resizer::Err::InvalidFormat},
          Case{"status magic", 21 * kB + 1, 'x', resizer::Err::UnsupportedFsVersion},
          Case{"bitmap checksum", 18 * kB + 1, 0, resizer::Err::BlockBitmapCorrupted},
          Case{"bitmap bits", 18 * kB + 5, 0, resizer::Err::BlockBitmapCorrupted}}) {
        const std::string image = Mkfs("damaged", 16);
        std::vector<uint8_t> v = Load(image);
        v[c.offset] = c.byte;
        Save(image, v);
        const std::string pristine = dir.File("pristine");
        Save(pristine, v);
        {
            ImageDisk disk = ImageDisk::Open(image);
            Reiser4Processor p;
            p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            EXPECT_EQ(RaisedNumber([&] {
                          p.ReadSuperblock();
                          p.ReadControlStructures(0, nullptr);
                          FormatParameters params;
                          params.labelGiven = true;
                          p.SetLabel(params);
                      }),
                      c.error)
                << c.what;
            EXPECT_TRUE(disk.Written().empty()) << c.what;
        }
        EXPECT_EQ(Tool({"cmp", image, pristine}), "") << c.what;
    }
}

// Images the volume with the processor's used blocks onto a partition of
// stale bytes and replays its journal there.
std::string ImageAndRestore(const std::string& source, const std::string& target, Bitmap& used) {
    {
        ImageDisk disk = ImageDisk::Open(source);
        auto p = Open(disk);
        p->ReadControlStructures(0, nullptr);
        p->GetBitmap(used);
    }
    const std::vector<uint8_t> v = Load(source);
    std::vector<uint8_t> out(v.size(), 0xC3);
    for (uint64_t b = 0; b < used.Size(); ++b)
        if (used.Test(b)) std::memcpy(&out[b * kB], &v[b * kB], kB);
    Save(target, out);
    ImageDisk disk = ImageDisk::Open(target);
    auto p = Open(disk);
    return ResizerTest::RaisedText([&] { p->FinishRestore(FormatParameters{}); });
}

TEST_F(Reiser4Integration, JournalIsImagedInItsFormAndReplayed) {
    // Transactions wander the format superblock (with a new flush count),
    // the root and the leaf; home blocks never reach the image, so only the
    // replay puts them back.
    enum Shape { kOne, kBrokenNewest, kMoreThanTheCache };
    const uint32_t kHomes[] = {17, 23, 24};
    for (Shape shape : {kOne, kBrokenNewest, kMoreThanTheCache}) {
        const std::string image = Mkfs("journal" + std::to_string(int(shape)), 16);
        std::vector<uint8_t> v = Load(image);
        const uint64_t free_blocks = Processor::Bytes::GetLe64(Block(v, 17) + 8);
        const int count = shape == kMoreThanTheCache ? 150 : shape == kBrokenNewest ? 2 : 1;
        uint64_t previous = 0;
        uint32_t next = 100;
        for (int i = 0; i < count; ++i) {
            Tx t;
            t.head = next++;
            t.records = {next++};
            t.previous = previous;
            t.freeBlocks = free_blocks;
            for (uint32_t home : kHomes) {
                // Many small transactions: each wanders one of the three.
                if (shape == kMoreThanTheCache && home != kHomes[i % 3]) continue;
                const uint32_t wandered = next++;
                std::memcpy(Block(v, wandered), Block(v, home), kB);
                if (home == 17)
                    Processor::Bytes::PutLe32(Block(v, wandered) + 0x28, uint32_t(i + 1));
                t.entries.emplace_back(home, wandered);
            }
            WriteTx(v, t);
            // The journal's blocks are taken in the bitmap: the replay
            // must give every one back.
            SetBit(v, t.head, true);
            for (uint32_t r : t.records) SetBit(v, r, true);
            for (auto [home, wandered] : t.entries) SetBit(v, wandered, true);
            previous = t.head;
            if (shape == kBrokenNewest && i == 1) Block(v, t.records[0])[3] = 'x';
        }
        SetJournal(v, previous, 0);
        Save(image, v);
        // fsck.reiser4's own replay of the same journal, as the oracle.
        const std::string oracle = dir.File("oracle");
        Save(oracle, v);
        RunTool({"fsck.reiser4", "--check", "-y", "-f", oracle});
        std::vector<uint8_t> replayed_by_fsck = Load(oracle);

        const std::string restored = dir.File("restored");
        Bitmap used;
        ASSERT_EQ(ImageAndRestore(image, restored, used), "") << shape;
        for (uint64_t b : {23, 24}) EXPECT_FALSE(used.Test(b)) << shape << " home " << b;
        std::vector<uint8_t> after = Load(restored);
        for (uint64_t b : {17, 23, 24})
            EXPECT_EQ(0, std::memcmp(Block(after, b), Block(replayed_by_fsck, b), kB))
                << shape << " block " << b;
        EXPECT_EQ(Processor::Bytes::GetLe64(Block(after, 20)), previous) << shape;
        if (shape == kBrokenNewest) {
            // The broken transaction's own blocks are not the file
            // system's: free them for the judge.
            for (uint32_t b = 100 + 5; b < next; ++b) SetBit(after, b, false);
            Save(restored, after);
        }
        EXPECT_EQ(Fsck(restored), "") << shape;
    }
}

}  // namespace

// The swap processor against areas made by mkswap: recognition of several
// sizes and of hand-patched bad-page lists, areas recreated for targets of
// 512- and 4096-byte sectors judged by blkid and by the header mkswap
// writes for the same size, and the one page an image keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "resizer/swap/linux_swap_processor.h"
#include "testkit/image_disk.h"

namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;
using resizer::FormatParameters;
using resizer::LinuxSwapProcessor;
using TestSupport::ImageDisk;
using TestSupport::RunTool;

// Success is the empty string; a failure carries the tool's output, so comparing with "" shows it
// in the test log.
std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

// An image of the given size holding a swap area made by mkswap.
std::string Mkswap(const TestSupport::TempDir& dir, const std::string& name, uint64_t bytes) {
    // The page size is given explicitly so that the header does not depend on the page size of the
    // host. A failed step is recorded, but the path is still returned.
    const std::string image = dir.File(name);
    EXPECT_TRUE(TestSupport::MakeImageFile(image, bytes));
    EXPECT_EQ(Tool({"mkswap", "-p", "4096", "-L", "scratch", image}), "");
    return image;
}

// "KEY=value" of blkid -p -o export.
std::string Probe(const std::string& image, const std::string& key) {
    const std::string out = RunTool({"blkid", "-p", "-o", "export", image}).out;
    // The newline before the key anchors it to the start of a line, so TYPE does not match inside
    // a longer key. The output gets one in front as well, for a key on its first line.
    const std::string k = "\n" + key + "=";
    const size_t at = ("\n" + out).find(k);
    if (at == std::string::npos) return "";
    // The position counts the added newline, hence the - 1. For "TYPE=swap", at is 0 and k has 6
    // characters, so the value starts at 5.
    const size_t from = at + k.size() - 1;
    return out.substr(from, out.find('\n', from) - from);
}

// Byte 1028 holds the number of the last page, one less than the page count.
uint32_t LastPage(const ImageDisk& disk) {
    return GetLe32(disk.ReadBytes(1028, 4).data());
}

class LinuxSwapIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // Returning leaves only SetUp, before the processors are registered; detection needs them
        // registered.
        if (!TestSupport::RequireTools({"mkswap", "blkid"})) return;
        resizer::RegisterProcessors();
    }
    TestSupport::TempDir dir;
};

TEST_F(LinuxSwapIntegration, RecognisesAreasOfSeveralSizes) {
    // 1 MiB makes 256 pages: the last page is 255, and 255 are free once the header is taken off.
    for (uint64_t mib : {1, 3, 17, 64}) {
        const std::string image = Mkswap(dir, "swap" + std::to_string(mib), mib << 20);
        ImageDisk disk = ImageDisk::Open(image);
        resizer::VolumeInfo d;
        d.disk = &disk;
        d.sectorSize = 512;
        d.partitionSectors = disk.SectorCount();
        // The mask has one bit per type, and only the swap bit is set.
        d.allowedTypes = 1u << resizer::kFsLinuxSwap;
        auto p = resizer::DetectProcessor(d);
        ASSERT_EQ(p->GetType(), resizer::kFsLinuxSwap) << mib;
        EXPECT_EQ(p->BlockCount(), (mib << 20) / 4096) << mib;
        EXPECT_EQ(p->BlockCount(), uint64_t(LastPage(disk)) + 1);
        EXPECT_EQ(p->FreeBlocks(), p->BlockCount() - 1);
        Bitmap used;
        p->GetBitmap(used);
        EXPECT_EQ(used.Size(), 1u);
        EXPECT_EQ(used.CountSet(0), 1u);
    }
}

TEST_F(LinuxSwapIntegration, HandPatchedBadPageLists) {
    struct Case {
        const char* what;
        std::vector<uint32_t> bad;
        bool swap;
    };
    // 4 MiB makes 1024 pages, so a bad page may be 1 to 1023 and 1024 is the first number outside.
    // The repeated 8 is not next to its twin, so a check of neighbours alone would miss it.
    const std::string image = Mkswap(dir, "bad", 4 << 20);
    for (const Case& c :
         {Case{"valid list", {3, 17, 1000}, true}, Case{"page 0", {0}, false},
          Case{"past the end", {1024}, false}, Case{"duplicates", {8, 9, 8}, false}}) {
        // The cases share one image. Each writes its own count and entries, and entries beyond the
        // count are not read, so leftovers of a longer list do no harm.
        ImageDisk disk = ImageDisk::Open(image);
        std::vector<uint8_t> list(4 + c.bad.size() * 4);
        PutLe32(list.data(), uint32_t(c.bad.size()));
        disk.WriteBytes(1032, list.data(), 4);
        for (size_t i = 0; i < c.bad.size(); ++i) {
            uint8_t b[4];
            PutLe32(b, c.bad[i]);
            disk.WriteBytes(1536 + i * 4, b, 4);
        }
        LinuxSwapProcessor p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        bool opened = true;
        // Only InvalidFileSystem counts as "not swap"; another exception fails the test.
        try {
            p.ReadSuperblock();
        } catch (const resizer::InvalidFileSystem&) {
            opened = false;
        }
        EXPECT_EQ(opened, c.swap) << c.what;
        if (opened) {
            EXPECT_EQ(p.BadBlocks(), c.bad.size());
            // The header page and the bad pages come off: 1024 - 1 - 3 = 1020 for the valid list.
            EXPECT_EQ(p.FreeBlocks(), 1024u - 1 - c.bad.size());
        }
    }
}

TEST_F(LinuxSwapIntegration, RecreatedForEveryTarget) {
    struct Case {
        const char* what;
        uint32_t sector_size;
        uint64_t sectors;
        bool minimal;
        uint64_t pages;
    };
    // The source has 2048 pages, more than any of the targets, which shows that the new size comes
    // from the target alone.
    const std::string source_image = Mkswap(dir, "source", 8 << 20);
    for (const Case& c :
         {Case{"1000 sectors", 512, 1000, false, 125}, Case{"minimal", 512, 1000, true, 2},
          Case{"4096-byte sectors", 4096, 300, false, 300}}) {
        ImageDisk source_disk = ImageDisk::Open(source_image);
        LinuxSwapProcessor source;
        source.SetPlacement(&source_disk, 0, 0, source_disk.SectorCount(), nullptr, nullptr,
                            nullptr);
        source.ReadSuperblock();
        const std::string image = dir.File(std::string("target-") + c.what);
        ImageDisk target_disk = ImageDisk::Create(image, c.sectors, c.sector_size);
        LinuxSwapProcessor target;
        target.SetPlacement(&target_disk, 0, 0, c.sectors, nullptr, nullptr, nullptr);
        FormatParameters p;
        p.minimal = c.minimal;
        // The plan has to come before Resize, which writes the header from the planned page count.
        // 1000 sectors of 512 bytes are 125 pages; 300 sectors of 4096 bytes are 300.
        target.CalculateParameters(p, &source);
        target.Resize(source);
        EXPECT_EQ(Probe(image, "TYPE"), "swap") << c.what;
        EXPECT_EQ(Probe(image, "VERSION"), "1") << c.what;
        EXPECT_EQ(uint64_t(LastPage(target_disk)) + 1, c.pages) << c.what;
        // Just the header page may be written: 8 sectors of 512 bytes or one of 4096.
        EXPECT_EQ(target_disk.Written().size(), 4096u / c.sector_size) << c.what;
        // The minimal area has 2 pages whatever the room, while mkswap would fill the file, so the
        // two cannot be compared.
        if (!c.minimal) {
            // mkswap sizes an area of the same bytes alike.
            const std::string same =
                Mkswap(dir, std::string("same-") + c.what, c.sectors * c.sector_size);
            EXPECT_EQ(LastPage(ImageDisk::Open(same)), LastPage(target_disk)) << c.what;
        }
        // This check is extra: without swaplabel the checks above have still run.
        if (TestSupport::RequireTool("swaplabel")) {
            EXPECT_EQ(Tool({"swaplabel", image}), "") << c.what;
        }
    }
}

}  // namespace

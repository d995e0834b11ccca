// The boot area of a new NTFS volume: its bytes beside the BPB the format
// writes (NtfsBootAreaTest), and whole disks booted by the emulator's own
// firmware (NtfsBootIntegration): a master boot record of the tests
// chainloads the active partition, formatted here, into which ntfs-3g wrote
// a test NTLDR that checks its own bytes. The volumes are judged clean by
// ntfsfix -n, their files' shape (resident, fragmented, compressed) by
// ntfsinfo.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace resizer;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using TestSupport::ImageDisk;
using TestSupport::RunTool;

const uint8_t kBootArea[3362] = {
#include "resizer/ntfs/ntfs_boot.inc"
};
const uint8_t kTestNtldr[256] = {
#include "resizer/ntfs/test_ntldr.inc"
};
const uint8_t kChainMbr[440] = {
#include "resizer/ntfs/test_chain_mbr.inc"
};
// The same, hiding the disk extensions from the boot sector.
const uint8_t kChainMbrChs[440] = {
#include "resizer/ntfs/test_chain_mbr_chs.inc"
};

constexpr uint64_t kPartitionStart = 2048;

struct Placed {
    uint32_t clusterSectors = 0;
    uint32_t mftLcn = 0;
    uint32_t mirrLcn = 0;
    uint64_t partitionSectors = 0;
};

// Formats the partition at kPartitionStart of the disk image.
Placed FormatPartition(const std::string& disk_image, uint64_t sectors, uint8_t forced) {
    ImageDisk disk = ImageDisk::Open(disk_image);
    NTFSProcessor f;
    f.SetPlacement(&disk, 512, kPartitionStart, sectors, nullptr, nullptr, nullptr);
    FormatParameters p;
    p.forcedBlockSize = forced;
    f.CalculateParameters(p, nullptr);
    f.Format();
    EXPECT_EQ(f.CopiedSectors(), f.CountedSectors());
    return {f.SectorsPerBlock(), f.MftLcn(), f.MftMirrLcn(), f.PartitionSectors()};
}

bool Contains(const uint8_t* bytes, size_t size, const std::string& text) {
    return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

TEST(NtfsBootAreaTest, TheLoaderFitsBesideTheBpbTheFormatWrites) {
    // The assembled area leaves the BPB to the format and carries the
    // messages it shows.
    for (size_t i = 0x0b; i < 0x54; ++i) EXPECT_EQ(kBootArea[i], 0) << i;
    for (const char* m : {"A disk read error occurred", "NTLDR is missing", "NTLDR is compressed",
                          "Press Ctrl+Alt+Del to restart"})
        EXPECT_TRUE(Contains(kBootArea, sizeof kBootArea, m)) << m;

    struct Case {
        uint8_t forced;
        uint64_t sectors;
    } cases[] = {{1, 131072}, {8, 131072}, {128, 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.forced));
        TestSupport::TempDir dir;
        const std::string image = dir.File("disk.img");
        ImageDisk::Create(image, kPartitionStart + c.sectors);
        const Placed p = FormatPartition(image, c.sectors, c.forced);
        ImageDisk disk = ImageDisk::Open(image);
        const uint32_t boot_sectors = (15 / p.clusterSectors + 1) * p.clusterSectors;
        const std::vector<uint8_t> area = disk.ReadBytes(kPartitionStart * 512, boot_sectors * 512);
        // Jump, OEM name and code as assembled; the BPB as the format sets it.
        EXPECT_EQ(std::memcmp(area.data(), kBootArea, 0x0b), 0);
        EXPECT_EQ(std::memcmp(area.data() + 0x54, kBootArea + 0x54, sizeof kBootArea - 0x54), 0);
        EXPECT_EQ(GetLe16(area.data() + 0x0b), 512);
        EXPECT_EQ(area[0x0d], p.clusterSectors);
        EXPECT_EQ(area[0x15], 0xF8);
        EXPECT_EQ(GetLe32(area.data() + 0x1c), kPartitionStart);
        EXPECT_EQ(area[0x24], 0x80);
        EXPECT_EQ(area[0x26], 0x80);
        EXPECT_EQ(GetLe64(area.data() + 0x30), p.mftLcn);
        EXPECT_EQ(GetLe64(area.data() + 0x38), p.mirrLcn);
        EXPECT_EQ(area[0x40], p.clusterSectors <= 2 ? 2 / p.clusterSectors : 0xF6);
        EXPECT_EQ(GetLe16(area.data() + 0x1fe), 0xAA55);
        // Past the 3362 bytes $Boot stays zero.
        for (size_t i = sizeof kBootArea; i < area.size(); ++i) ASSERT_EQ(area[i], 0) << i;
        // The backup of the boot sector.
        const uint64_t total = GetLe64(area.data() + 0x28);
        EXPECT_EQ(disk.ReadBytes((kPartitionStart + total) * 512, 512),
                  std::vector<uint8_t>(area.begin(), area.begin() + 512));
        // The processor still takes the volume for NTFS.
        NTFSProcessor again;
        again.SetPlacement(&disk, 512, kPartitionStart, c.sectors, nullptr, nullptr, nullptr);
        EXPECT_NO_THROW(again.ReadSuperblock());
    }
}

// ---- Boots in the emulator ----

struct BootResult {
    std::string status;
    std::string debugcon;
    std::string screen;
};

BootResult FirmwareBoot(const std::string& image, const std::string& screen_text = {}) {
    std::vector<std::string> argv = {
        "python3", std::string(PROJECT_SOURCE_DIR) + "/testkit/guest/firmware_boot.py", image,
        "--timeout", "60"};
    if (!screen_text.empty()) {
        argv.push_back("--screen-text");
        argv.push_back(screen_text);
    }
    auto r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    BootResult b;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("status=", 0) == 0) b.status = line.substr(7);
        if (line.rfind("debugcon=", 0) == 0) b.debugcon = line.substr(9);
        if (line.rfind("screen=", 0) == 0) b.screen = line.substr(7);
    }
    return b;
}

// The test NTLDR of the given length: its code, then bytes of the seed, with
// the length and the check word its code verifies.
std::string TestNtldr(size_t length, uint32_t seed) {
    std::string bytes(reinterpret_cast<const char*>(kTestNtldr), sizeof kTestNtldr);
    bytes += TestSupport::RandomBytes(length - sizeof kTestNtldr, seed);
    uint32_t h = 0;
    for (size_t i = 0x100; i < length; i += 4) {
        h = (h << 5 | h >> 27) + GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + i);
    }
    Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + 0xF8, uint32_t(length));
    Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + 0xFC, h);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Copies a byte range between image files.
void CopyRange(const std::string& from, uint64_t from_offset, const std::string& to,
               uint64_t to_offset, uint64_t size) {
    std::ifstream in(from, std::ios::binary);
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    in.seekg(std::streamoff(from_offset));
    out.seekp(std::streamoff(to_offset));
    std::vector<char> chunk(1 << 20);
    while (size) {
        const size_t n = size_t(std::min<uint64_t>(size, chunk.size()));
        in.read(chunk.data(), std::streamsize(n));
        out.write(chunk.data(), std::streamsize(n));
        size -= n;
    }
    ASSERT_TRUE(in && out) << from << " to " << to;
}

std::string Fill(int i) {
    char n[8];
    std::snprintf(n, sizeof n, "%03d", i);
    return n;
}

enum class Content {
    kResident,
    kNonResident,
    kFragmented,
    kCompressed,
    kSparse,
    kMissing,
    kTooLarge,     // past what fits below 9000:0000
    kDamagedRoot,  // the root's record fails its update sequence check
};

struct BootCase {
    const char* name;
    uint8_t forced;  // cluster sectors
    Content content;
    const char* file;  // the loader's name as written
    size_t length;
    bool mkntfs = false;  // made by mkntfs, not by the format
    bool chs = false;     // read by CHS, the extensions hidden
};

// ntfsinfo's description of the unnamed $DATA of the root's file.
std::string DataDump(const std::string& volume, const std::string& file) {
    const Platform::RunResult r = RunTool({"ntfsinfo", "-v", "-F", file, volume});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("Dumping attribute $DATA");
    return at == std::string::npos ? "" : r.out.substr(at);
}

class NtfsBootIntegration : public ::testing::TestWithParam<BootCase> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"qemu-system-i386", "python3", "sfdisk", "ntfsfix", "ntfsinfo"}))
            return;
        const std::string missing = NtfsTest::MissingForFill();
        if (!missing.empty()) return TestSupport::Skip(missing);
        if (access("/usr/share/seabios/bios-256k.bin", R_OK) != 0 &&
            access("/usr/share/seabios/bios.bin", R_OK) != 0)
            TestSupport::Skip(
                "the emulator's firmware (SeaBIOS, package seabios) is not installed");
    }
    TestSupport::TempDir tmp;
};

TEST_P(NtfsBootIntegration, TheFirmwareBootsTheDisk) {
    const BootCase& c = GetParam();
    const uint64_t sectors = 131072;  // 64 MiB
    const std::string disk_image = tmp.File("disk.img");
    ImageDisk::Create(disk_image, kPartitionStart + sectors + 2048);
    const std::string layout =
        "label: dos\nunit: sectors\n\n1 : start=" + std::to_string(kPartitionStart) +
        ", size=" + std::to_string(sectors) + ", type=7, bootable\n";
    auto sf = RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", disk_image}, layout);
    ASSERT_EQ(sf.status, 0) << sf.err;
    {
        ImageDisk d = ImageDisk::Open(disk_image);
        d.WriteBytes(0, c.chs ? kChainMbrChs : kChainMbr, sizeof kChainMbr);
    }
    // The volume apart, for ntfs-3g, then back into the disk.
    const std::string volume = tmp.File("volume.img");
    if (c.mkntfs) {
        // A volume of mkntfs (NTFS 3.1) with the boot area's code over its
        // own, its BPB kept.
        ASSERT_EQ(
            NtfsTest::MakeNtfs(volume, sectors * 512, c.forced * 512u,
                               {"-p", std::to_string(kPartitionStart), "-H", "16", "-S", "63"}),
            "");
        ImageDisk v = ImageDisk::Open(volume);
        std::vector<uint8_t> area = v.ReadBytes(0, sizeof kBootArea);
        std::memcpy(area.data(), kBootArea, 0x0b);
        std::memcpy(area.data() + 0x54, kBootArea + 0x54, sizeof kBootArea - 0x54);
        v.WriteBytes(0, area.data(), area.size());
        v.WriteBytes((sectors - 1) * 512, area.data(), 512);  // its backup
    } else {
        const Placed placed = FormatPartition(disk_image, sectors, c.forced);
        ASSERT_EQ(placed.clusterSectors, c.forced);
        ASSERT_TRUE(TestSupport::MakeImageFile(volume, sectors * 512));
        CopyRange(disk_image, kPartitionStart * 512, volume, 0, sectors * 512);
    }
    const std::string loader = c.length ? TestNtldr(c.length, uint32_t(c.length)) : "";
    std::vector<std::string> options;
    if (c.content == Content::kCompressed) options = {"-o", "compression"};
    const std::string why = NtfsTest::WithMounted(volume, options, [&](const std::string& m) {
        namespace fs = std::filesystem;
        // Names on both sides of NTLDR, so that it is found among others:
        // one its prefix, one of a unit past ASCII compared through the
        // volume's $UpCase where NTLDR is missing.
        for (const char* n : {"boot.ini", "NTDETECT.COM", "NTLD", "NTLD\u00e9", "Zzz"})
            WriteFile(m + "/" + n, TestSupport::RandomBytes(3000, 7));
        if (c.content == Content::kFragmented) {
            // The free space filled but for 2 MiB, that filled with small
            // files in the root, and every other deleted: the loader can
            // only go into the holes, and the root's index takes several
            // blocks.
            struct statvfs st;
            if (statvfs(m.c_str(), &st) != 0) throw std::runtime_error("statvfs failed");
            const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
            if (free < (4u << 20)) throw std::runtime_error("the volume is too small");
            WriteFile(m + "/pad", std::string(size_t(free - (2u << 20)), 'p'));
            for (int i = 0;; ++i) {
                std::ofstream out(m + "/fill" + Fill(i), std::ios::binary);
                const std::string bytes = TestSupport::RandomBytes(16384, uint32_t(i));
                out.write(bytes.data(), std::streamsize(bytes.size()));
                out.close();
                if (!out) break;
            }
            ::sync();
            for (int i = 0; fs::exists(m + "/fill" + Fill(i)); i += 2)
                fs::remove(m + "/fill" + Fill(i));
            ::sync();
        }
        if (c.content == Content::kCompressed) {
            // New files of a folder marked compressed are compressed.
            char value[4];
            ssize_t n = getxattr(m.c_str(), "system.ntfs_attrib_be", value, sizeof value);
            if (n != 4) throw std::runtime_error("cannot read the root's attributes");
            value[2] = char(value[2] | 0x08);  // FILE_ATTRIBUTE_COMPRESSED (0x800)
            if (setxattr(m.c_str(), "system.ntfs_attrib_be", value, 4, 0) != 0)
                throw std::runtime_error("cannot mark the root compressed");
        }
        if (c.content == Content::kSparse) {
            // A hole between the loader's first and last bytes.
            std::ofstream out(m + "/" + c.file, std::ios::binary);
            out.write(loader.data(), 65536);
            out.seekp(std::streamoff(loader.size() - 4096));
            out.write(loader.data() + loader.size() - 4096, 4096);
            out.close();
            if (!out) throw std::runtime_error("cannot write the sparse loader");
        } else if (c.content != Content::kMissing) {
            WriteFile(m + "/" + c.file, loader);
        }
    });
    ASSERT_EQ(why, "");
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", volume});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    if (c.content != Content::kMissing) {
        const std::string data = DataDump(volume, c.file);
        switch (c.content) {
            case Content::kResident:
                EXPECT_NE(data.find("Resident: \t\t Yes"), std::string::npos) << data;
                break;
            case Content::kNonResident:
            case Content::kTooLarge:
            case Content::kDamagedRoot:
                EXPECT_NE(data.find("Resident: \t\t No"), std::string::npos) << data;
                break;
            case Content::kFragmented: {
                const size_t at = data.find("(fragments: ");
                ASSERT_NE(at, std::string::npos) << data;
                EXPECT_GT(std::stoi(data.substr(at + 12)), 2) << data;
                // The root's index descends through several blocks.
                const std::string root = RunTool({"ntfsinfo", "-v", "-i", "5", volume}).out;
                size_t blocks = 0;
                for (size_t p = root.find("Dumping index block:"); p != std::string::npos;
                     p = root.find("Dumping index block:", p + 1))
                    ++blocks;
                EXPECT_GT(blocks, 2u) << root;
                break;
            }
            case Content::kCompressed:
                EXPECT_NE(data.find("Attribute flags:\t 0x0001"), std::string::npos) << data;
                break;
            case Content::kSparse:
                EXPECT_NE(data.find("<HOLE>"), std::string::npos) << data;
                break;
            case Content::kMissing:
                break;
        }
    }
    if (c.content == Content::kDamagedRoot) {
        // The end of the first sector of record 5 no longer holds the
        // update sequence number.
        ImageDisk v = ImageDisk::Open(volume);
        const std::vector<uint8_t> boot = v.ReadBytes(0, 512);
        const uint64_t at = GetLe64(boot.data() + 0x30) * boot[0x0d] * 512 + 5 * 1024 + 510;
        std::vector<uint8_t> word = v.ReadBytes(at, 2);
        word[0] ^= 0x5A;
        v.WriteBytes(at, word.data(), 2);
    }
    CopyRange(volume, 0, disk_image, kPartitionStart * 512, sectors * 512);

    // A loader with a hole, or too large, cannot be loaded whole: it counts
    // as missing.
    const char* message = nullptr;
    switch (c.content) {
        case Content::kCompressed:
            message = "NTLDR is compressed";
            break;
        case Content::kMissing:
        case Content::kSparse:
        case Content::kTooLarge:
            message = "NTLDR is missing";
            break;
        case Content::kDamagedRoot:
            message = "A disk read error occurred";
            break;
        default:
            break;
    }
    const std::string chained = std::string("MBR chainloads the active partition") +
                                (c.chs ? " without disk extensions" : "") + "\\n";
    BootResult b = FirmwareBoot(disk_image, message ? message : "");
    if (!message) {
        EXPECT_EQ(b.status, "33") << b.debugcon;
        EXPECT_EQ(b.debugcon, chained + "NTLDR reached, DL=80\\n");
    } else {
        EXPECT_NE(b.screen.find(std::string(message) + "|Press Ctrl+Alt+Del to restart"),
                  std::string::npos)
            << b.screen;
        EXPECT_EQ(b.debugcon, chained);
        EXPECT_EQ(b.status, "timeout");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, NtfsBootIntegration,
    ::testing::Values(
        BootCase{"Resident512", 1, Content::kResident, "NTLDR", 400},
        BootCase{"Resident4K", 8, Content::kResident, "NTLDR", 400},
        BootCase{"NonResident512", 1, Content::kNonResident, "NTLDR", 200 << 10},
        BootCase{"NonResident4K", 8, Content::kNonResident, "NTLDR", 250 << 10},
        BootCase{"LowerCaseName", 8, Content::kNonResident, "ntldr", 100 << 10},
        BootCase{"Fragmented512", 1, Content::kFragmented, "NTLDR", 300 << 10},
        BootCase{"Fragmented8K", 16, Content::kFragmented, "NTLDR", 300 << 10},
        BootCase{"Missing", 1, Content::kMissing, "NTLDR", 0},
        BootCase{"Largest", 8, Content::kNonResident, "NTLDR", 0x70000},
        BootCase{"TooLarge", 8, Content::kTooLarge, "NTLDR", 0x70000 + 4096},
        BootCase{"DamagedRoot", 1, Content::kDamagedRoot, "NTLDR", 200 << 10},
        // ntfs-3g writes compressed and sparse files on NTFS 3.x volumes
        // only.
        BootCase{"MkntfsNonResident", 2, Content::kNonResident, "NTLDR", 200 << 10, true},
        BootCase{"MkntfsFragmented", 8, Content::kFragmented, "NTLDR", 300 << 10, true},
        BootCase{"MkntfsCompressed", 1, Content::kCompressed, "NTLDR", 200 << 10, true},
        BootCase{"MkntfsSparse", 1, Content::kSparse, "NTLDR", 1 << 20, true},
        // The same boot through CHS reads.
        BootCase{"Fragmented512Chs", 1, Content::kFragmented, "NTLDR", 300 << 10, false, true},
        BootCase{"Resident4KChs", 8, Content::kResident, "NTLDR", 400, false, true},
        BootCase{"MissingChs", 1, Content::kMissing, "NTLDR", 0, false, true}),
    [](const ::testing::TestParamInfo<BootCase>& i) { return std::string(i.param.name); });

}  // namespace

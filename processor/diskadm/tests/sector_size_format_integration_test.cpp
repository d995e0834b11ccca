// File systems planned on a disk of 4096-byte sectors (a loop device of that
// sector size over an image, partitioned by sfdisk on the device): the FAT
// and NTFS formatters lay out 512-byte sectors only, so a new partition or a
// format in place with them is refused while planning, and nothing of it is
// written; ext2 is planned as on any disk.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/emulated.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"

namespace {

namespace P = DaParam;
using namespace DaProcessor;

// The device, the planned disk and the byte offsets at the end of the test all use this size, so
// they must agree. In kLayout it makes start=256 equal 1048576 bytes and size=4096 equal 16 MiB.
constexpr uint32_t kSector = 4096;
// One partition at 1 MiB, the rest of the 64 MiB free.
constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x5A5A0150\nsector-size: 4096\n"
    "start=256, size=4096, type=83\n";

// Path of the loop device of the running case. MakeFourK takes no arguments, so the path reaches
// the FourKSource constructor through this global and has to be set before the layer makes its
// source.
std::string g_device;

class FourKSource : public emulated_source {
public:
    FourKSource() : disk_(std::make_shared<Fdisk::ImageFileDisk>(g_device, kSector)) {}
    uint32_t disk_count() override { return 1; }
    // Disks are numbered from 1: disk 1 gives the shared image disk, any other number gives null.
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? disk_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        return true;
    }

private:
    std::shared_ptr<Fdisk::ImageFileDisk> disk_;
};

std::unique_ptr<emulated_source> MakeFourK() {
    return std::make_unique<FourKSource>();
}

// The name in what also becomes the image's file name and the last part of the test's name, so it
// has to be unique and valid as a test name.
struct FormatCase {
    const char* what;
    bool inPlace;  // a format of the partition, else a new one in the free space
    uint32_t fs;
    bool planned;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.what;
}

class SectorSizeFormatIntegration : public TestSupport::LayerTest,
                                    public ::testing::WithParamInterface<FormatCase> {
protected:
    void SetUp() override {
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    // The base TearDown runs first, while this test's processor, registry and source maker are
    // still installed. The globals are put back afterwards, so that the next test does not inherit
    // them.
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        da_set_emulated_source_maker(nullptr);
        SetPartitionProcessor(previous_);
        SetFsRegistry(nullptr);
        processors_.reset();
    }
    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

TEST_P(SectorSizeFormatIntegration, OnlyFormatsOfTheDisksSectorsArePlanned) {
    const FormatCase& c = GetParam();
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string img = TestSupport::MakeImage(std::string(c.what) + ".img", 64ull << 20);
    TestSupport::LoopDevice loop(img, TestSupport::LoopOptions{.sector_size = kSector});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    ASSERT_TRUE(TestSupport::Sfdisk(loop.Device(), kLayout));
    ASSERT_NE(TestSupport::SfdiskDump(loop.Device()).find("sector-size: 4096"), std::string::npos);
    // Taken after sfdisk has written the table, so that a later difference comes from what the
    // layer wrote.
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    g_device = loop.Device();
    da_set_emulated_source_maker(&MakeFourK);
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_NE(da_get_param(P::kComputer), 0u);
    ASSERT_TRUE(SelectDisk(1));
    const std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 1u);
    if (c.inPlace) {
        da_set_param(P::kId, ids[0]);
        da_set_param(P::kFormat, c.fs);
    } else {
        // The free space behind the partition.
        da_set_param(P::kId, 0);
        da_set_param(P::kSortDisk, da_get_param(P::kCurDisk));
        da_set_param(P::kCreate, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u) << "a create opens on any disk";
        // In 4096-byte sectors this is 32 MiB. The existing partition ends before sector 256 +
        // 4096 = 4352 and the disk has 16384 sectors, so the start lies in the free space.
        da_set_param(P::kBegin, 8192);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, c.fs);
    }
    // The order matters: a read of another id replaces the error word, and the short circuit
    // leaves a refusal's error standing for the check after the flush.
    const bool refused = da_get_param(P::kError) != 0 || da_get_param(P::kIsContextFilled) == 0;
    EXPECT_EQ(!refused, c.planned);
    if (!refused) da_set_param(P::kFlush, 0);
    EXPECT_EQ(da_get_param(P::kError) == 0, c.planned);
    // Committed for refused cases as well, so that the unchanged image shows no part of a refused
    // format was left in the journal.
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    da_shutdown();
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    if (!c.planned) {
        EXPECT_TRUE(TestSupport::DifferingSectors(before, after).empty()) << "the disk was written";
        return;
    }
    // The ext2 made in the disk's sectors, where the table puts it.
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(loop.Device());
    // A format in place keeps the one table entry, while a new partition adds a second. The last
    // entry is the formatted one in both cases.
    ASSERT_EQ(e.size(), c.inPlace ? 1u : 2u) << TestSupport::SfdiskDump(loop.Device());
    const TestSupport::DumpEntry& made = e.back();
    const std::string part = img + ".part";
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        // Entries count in the disk's own sectors: a start of 256 becomes byte 256 * 4096 =
        // 1048576. With 512 as the factor the copy would begin at the wrong place.
        f.write(reinterpret_cast<const char*>(after.data() + made.start * kSector),
                std::streamsize(made.size * kSector));
    }
    // -f forces the check even if the file system is marked clean, and -n opens it read-only and
    // answers no to every question. Status 0 means that no errors were found.
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

const FormatCase kCases[] = {
    {"NewFat16", false, DaFs::kFat16, false},   {"NewFat32", false, DaFs::kFat32, false},
    {"NewNtfs", false, DaFs::kNtfs, false},     {"NewExt2", false, DaFs::kExt2, true},
    {"FormatFat16", true, DaFs::kFat16, false}, {"FormatNtfs", true, DaFs::kNtfs, false},
    {"FormatExt2", true, DaFs::kExt2, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, SectorSizeFormatIntegration, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

// Extended chains that sfdisk made and that were then bent by hand (a table
// moved far in front of its partition, a table emptied of its partition):
// reading tidies them in memory, nothing reaches the disk until the disk is
// changed or the repair is asked for, and what is then written is judged by
// sfdisk and cmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fdisk/ver2/mbr/mbr_disk.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"

using namespace Processor::Bytes;

namespace {

using namespace Fdisk::Mbr;
using namespace TestSupport;

constexpr uint64_t kDisk = 524288;  // 256 MiB, 255 x 63
constexpr uint64_t kCylinder = 16065;

// Three logicals; sfdisk puts their tables at 67584, 112640 and 137952.
// The first table lies more than a cylinder in front of its partition.
const char* kThree =
    "label: dos\n"
    "start=2048, size=32768, type=83\n"
    "start=67584, size=300000, type=5\n"
    "start=90000, size=20480, type=83\n"
    "start=114688, size=20480, type=83\n"
    "start=140000, size=20480, type=7\n";

const char* kOne =
    "label: dos\n"
    "start=2048, size=32768, type=83\n"
    "start=67584, size=300000, type=5\n"
    "start=90000, size=20480, type=83\n";

const char* kEmptyExtended =
    "label: dos\n"
    "start=2048, size=32768, type=83\n"
    "start=67584, size=300000, type=5\n";

void Put32(ImageDisk& d, uint64_t offset, uint32_t value) {
    uint8_t b[4];
    PutLe32(b, value);
    d.WriteBytes(offset, b, 4);
}

// Byte offset of a field of an entry of the table at a sector.
uint64_t EntryField(uint64_t sector, int slot, int field) {
    return sector * 512 + 0x1BE + 16 * slot + field;
}

// The second table moves back to 110500, 4188 sectors in front of its
// partition; the first table's link follows it and the old sector is
// zeroed, as another tool could have left it.
void MoveSecondTableBack(ImageDisk& d) {
    const auto table = d.ReadBytes(112640 * 512, 512);
    d.WriteBytes(110500 * 512, table.data(), 512);
    const std::vector<uint8_t> zero(512, 0);
    d.WriteBytes(112640 * 512, zero.data(), 512);
    Put32(d, EntryField(110500, 0, 8), 114688 - 110500);
    Put32(d, EntryField(67584, 1, 8), 110500 - 67584);
    Put32(d, EntryField(67584, 1, 12), 114688 + 20480 - 110500);
}

// A table keeps its link but loses its partition entry.
std::function<void(ImageDisk&)> EmptyTable(uint64_t sector) {
    return [sector](ImageDisk& d) {
        const std::vector<uint8_t> zero(16, 0);
        d.WriteBytes(EntryField(sector, 0, 0), zero.data(), 16);
    };
}

// An image laid out by sfdisk, with the geometry the tools take for images.
ImageDisk SfdiskImage(const std::string& path, const char* script) {
    { ImageDisk::Create(path, kDisk); }
    SfdiskWrite(path, script);
    ImageDisk disk = ImageDisk::Open(path);
    disk.SetGeometry(63, 254);
    return disk;
}

struct RepairCase {
    const char* name;
    const char* script;
    std::function<void(ImageDisk&)> bend;  // none: as sfdisk made it
    size_t repairs;
    std::vector<uint64_t> tables;   // the chain after the repair
    std::vector<uint64_t> written;  // in the order Commit writes them
};

std::vector<DumpRow> Partitions(const std::string& image) {
    std::vector<DumpRow> rows;
    for (DumpRow r : SfdiskDump(image)) {
        if (r.type == "5" || r.type == "F" || r.type == "85") continue;
        r.uuid.clear();
        rows.push_back(r);
    }
    return rows;
}

TEST(MbrChainRepairIntegration, RepairsWaitUntilAskedForAndLeaveTablesSfdiskAccepts) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    if (!TestSupport::RequireTool("cmp")) return;
    const RepairCase cases[] = {
        {"a table far in front of its partition moves up to the partition's cylinder",
         kThree,
         MoveSecondTableBack,
         1,
         {67584, 7 * kCylinder, 137952},
         {7 * kCylinder, 67584}},
        {"an empty table in the middle: the table before it links past it",
         kThree,
         EmptyTable(112640),
         1,
         {67584, 137952},
         {67584}},
        {"an empty last table: the table before it ends the chain",
         kThree,
         EmptyTable(137952),
         1,
         {67584, 112640},
         {112640}},
        // The extended partition then starts at the new table.
        {"the only table, far in front of its partition",
         kOne,
         nullptr,
         1,
         {5 * kCylinder},
         {5 * kCylinder, 0}},
        // Moving it would give every link a new base at once.
        {"the first table far in front, with links after it",
         kThree,
         nullptr,
         0,
         {67584, 112640, 137952},
         {}},
        // So would dropping it.
        {"an empty first table with links after it",
         kThree,
         EmptyTable(67584),
         0,
         {67584, 112640, 137952},
         {}},
        {"an empty extended partition keeps its table", kEmptyExtended, nullptr, 0, {67584}, {}},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("d.img");
        ImageDisk disk = SfdiskImage(path, c.script);
        if (c.bend) c.bend(disk);
        std::vector<uint8_t> code(0x1AA);  // boot code, as a loader leaves it
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7 + 1);
        disk.WriteBytes(0, code.data(), code.size());
        std::string report;
        ASSERT_TRUE(SfdiskVerify(path, 512, &report)) << "the bent fixture: " << report;
        const std::vector<DumpRow> rows = Partitions(path);
        const std::string before = dir.File("before.img");
        std::filesystem::copy_file(path, before);
        const std::vector<uint8_t> boot_code = disk.ReadBytes(0, 0x1BE);
        const std::vector<uint64_t> read_tables = [&] {
            MbrDisk plain(&disk);
            EXPECT_FALSE(plain.Parse());
            return plain.StoredTableSectors();
        }();

        MbrDisk mbr(&disk);
        ASSERT_FALSE(mbr.Parse());
        ASSERT_FALSE(mbr.Broken());
        EXPECT_EQ(mbr.Repairs().size(), c.repairs);
        EXPECT_EQ(mbr.TableSectors(), c.tables);
        EXPECT_EQ(mbr.StoredTableSectors(), read_tables);
        // Read and repaired, but nobody asked: nothing is written.
        EXPECT_FALSE(mbr.Dirty());
        ASSERT_FALSE(mbr.Commit());
        EXPECT_TRUE(disk.Written().empty());

        mbr.Repair();
        EXPECT_EQ(mbr.Dirty(), !c.written.empty());
        ASSERT_FALSE(mbr.Commit());
        EXPECT_EQ(disk.Written(), c.written);
        EXPECT_EQ(mbr.StoredTableSectors(), c.tables);
        EXPECT_TRUE(SfdiskVerify(path, 512, &report)) << report;
        EXPECT_EQ(Partitions(path), rows);
        std::vector<std::pair<uint64_t, uint64_t>> changed;
        for (uint64_t s : c.written) changed.push_back({s * 512, (s + 1) * 512});
        std::string why;
        EXPECT_TRUE(SameOutside(before, path, changed, &why)) << why;
        // Boot code, disk signature and saved types of sector 0 stay.
        EXPECT_EQ(disk.ReadBytes(0, 0x1BE), boot_code);

        MbrDisk again(&disk);
        ASSERT_FALSE(again.Parse());
        EXPECT_TRUE(again.Repairs().empty());
        EXPECT_EQ(again.TableSectors(), c.tables);
    }
}

TEST(MbrChainRepairIntegration, AChangeOfTheDiskCarriesTheRepairWithIt) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    TempDir dir;
    const std::string path = dir.File("d.img");
    ImageDisk disk = SfdiskImage(path, kThree);
    EmptyTable(112640)(disk);

    MbrDisk mbr(&disk);
    ASSERT_FALSE(mbr.Parse());
    ASSERT_EQ(mbr.Repairs().size(), 1u);
    // A refused change is no change: the repair still waits.
    EXPECT_THROW(mbr.SetType(90000, 0x100), Error);
    EXPECT_FALSE(mbr.Dirty());
    mbr.SetType(140000, 0x0C);
    ASSERT_FALSE(mbr.Commit());
    // The retyped table, then the link past the empty one.
    EXPECT_EQ(disk.Written(), (std::vector<uint64_t>{137952, 67584}));
    std::string report;
    EXPECT_TRUE(SfdiskVerify(path, 512, &report)) << report;
    const std::vector<DumpRow> rows = Partitions(path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].start, 90000u);
    EXPECT_EQ(rows[2].start, 140000u);
    EXPECT_EQ(rows[2].type, "C");
}

TEST(MbrChainRepairIntegration, TheMovedTableIsWrittenBeforeTheLinkToIt) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    TempDir dir;
    const std::string path = dir.File("d.img");
    ImageDisk disk = SfdiskImage(path, kThree);
    MoveSecondTableBack(disk);
    const std::vector<DumpRow> rows = Partitions(path);

    MbrDisk mbr(&disk);
    ASSERT_FALSE(mbr.Parse());
    mbr.Repair();
    disk.FailAt(67584);  // the link: the new table is already written
    EXPECT_EQ(mbr.Commit().Code(), Fdisk::Err::MbrTableIo);
    EXPECT_EQ(disk.Written(), (std::vector<uint64_t>{7 * kCylinder}));
    std::string report;
    EXPECT_TRUE(SfdiskVerify(path, 512, &report)) << report;
    EXPECT_EQ(Partitions(path), rows);
    // The old chain is still what the disk holds.
    ImageDisk reopened = ImageDisk::Open(path);
    reopened.SetGeometry(63, 254);
    MbrDisk again(&reopened);
    ASSERT_FALSE(again.Parse());
    EXPECT_EQ(again.StoredTableSectors(), (std::vector<uint64_t>{67584, 110500, 137952}));
}

struct DeleteCase {
    const char* name;
    std::function<void(ImageDisk&)> bend;
    std::vector<uint64_t> tables;  // after deleting the last two logicals
    std::vector<uint64_t> written;
};

TEST(MbrChainRepairIntegration, TablesKeptForTheirLinksAreTidiedWhenTheLinksGo) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    const DeleteCase cases[] = {
        // Alone now, the far first table moves up: the new table, then the
        // MBR entry of the extended partition that starts there. The
        // tables of the deleted logicals are only left out of the chain.
        {"a far first table", nullptr, {5 * kCylinder}, {5 * kCylinder, 0}},
        // Nothing is left in the chain: the extended partition goes.
        {"an empty first table", EmptyTable(67584), {}, {0}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("d.img");
        ImageDisk disk = SfdiskImage(path, kThree);
        if (c.bend) c.bend(disk);
        MbrDisk mbr(&disk);
        ASSERT_FALSE(mbr.Parse());
        ASSERT_TRUE(mbr.Repairs().empty());
        mbr.Delete(140000);
        mbr.Delete(114688);
        EXPECT_EQ(mbr.TableSectors(), c.tables);
        ASSERT_FALSE(mbr.Commit());
        EXPECT_EQ(disk.Written(), c.written);
        std::string report;
        EXPECT_TRUE(SfdiskVerify(path, 512, &report)) << report;
        std::vector<uint64_t> starts;
        for (const DumpRow& r : Partitions(path)) starts.push_back(r.start);
        EXPECT_EQ(starts, (c.tables.empty() ? std::vector<uint64_t>{2048}
                                            : std::vector<uint64_t>{2048, 90000}));
    }
}

}  // namespace

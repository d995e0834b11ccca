// The MBR driver on its own over disks made by sfdisk: the portions it
// shows (partitions and free regions on track and cylinder boundaries), the
// portion ids it keeps, the answers of its requests, and what Commit leaves
// for sfdisk to read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/ps_manager.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

namespace {

using namespace Fdisk;
using namespace TestSupport;

constexpr uint64_t kCylinder = 255 * 63;
// 32 whole cylinders and a few sectors that belong to none.
constexpr uint64_t kSectors = 32 * kCylinder + 100;

struct Row {
    uint64_t start;
    uint64_t size;
    uint32_t type;  // 0: free
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.start << ", " << r.size << ", 0x" << std::hex << r.type << std::dec
              << "}";
}

class MbrOf final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override { found = &l; }
    MbrLocation* found = nullptr;
};

// One disk of 255 heads and 63 sectors a track under a computer, and the
// driver over the raw layer of its manager.
struct Bench {
    explicit Bench(const char* script) {
        path = dir.File("d.img");
        auto image = std::make_unique<ImageDisk>(ImageDisk::Create(path, kSectors));
        image->SetGeometry(63, 254);
        disk = image.get();
        m.computer().AddDisk(std::make_unique<DeviceDisk>(1, std::move(image)));
        if (script) SfdiskWrite(path, script);
        m.manager().Refresh(PSManager::kFullRefresh);
        raw = m.manager().GetRawLayer();
        EXPECT_FALSE(driver.ProcessDisks(raw, raw));
    }

    // The driver's own portions of disk 1, in start order, with their ids.
    std::vector<std::pair<uint32_t, Row>> Portions() {
        std::vector<std::pair<uint32_t, Row>> out;
        for (const auto& [id, p] : driver.GetPortions()) {
            MbrOf v;
            const_cast<PSPortion&>(p).GetLocation().Accept(v);
            if (!v.found) continue;
            EXPECT_EQ(p.IsEmpty(), v.found->GetType() == 0);
            out.push_back(
                {id, {v.found->GetStart(), v.found->GetRecordedSize(), v.found->GetType()}});
        }
        std::sort(out.begin(), out.end(),
                  [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
        return out;
    }
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        for (const auto& p : Portions()) rows.push_back(p.second);
        return rows;
    }
    uint32_t IdAt(uint64_t start) {
        for (const auto& [id, r] : Portions())
            if (r.start == start) return id;
        return 0;
    }

    TempDir dir;
    MasterScope m;
    std::string path;
    ImageDisk* disk = nullptr;
    PortionMap raw;
    PSMbrDriver driver;
};

#define REQUIRE_SFDISK() REQUIRE_TOOL("sfdisk")

struct LayoutCase {
    const char* name;
    const char* script;
    std::vector<Row> rows;
};

TEST(MbrDriverIntegration, PortionsLieOnTrackAndCylinderBoundaries) {
    REQUIRE_SFDISK();
    const uint64_t last_whole = 32 * kCylinder;  // first sector past the last whole cylinder
    const LayoutCase cases[] = {
        // Nothing before the partition, free room from cylinder 10 on, the
        // sectors after the last whole cylinder in no portion.
        {"one partition to the end of cylinder 9",
         "label: dos\nstart=63, size=160587, type=83\n",
         {{63, 10 * kCylinder - 63, 0x83}, {10 * kCylinder, last_whole - 10 * kCylinder, 0}}},
        {"a partition at 2048",
         "label: dos\nstart=2048, size=158602, type=7\n",
         {{63, 2048 - 63, 0},
          {2048, 158602, 0x7},
          {10 * kCylinder, last_whole - 10 * kCylinder, 0}}},
        // The extended partition and the tables are no portions. Free room
        // begins on the track after a partition (where a new logical's table
        // would go) and, inside the extended partition, on the track after
        // the table that would hold it.
        {"a logical with room after it",
         "label: dos\nstart=16065, size=160650, type=5\nstart=16128, size=16002, type=83\n",
         {{63, kCylinder - 63, 0},
          {16128, 16002, 0x83},
          {2 * kCylinder, last_whole - 2 * kCylinder, 0}}},
        {"free room between two logicals",
         "label: dos\nstart=16065, size=160650, type=5\nstart=16128, size=16002, type=83\n"
         "start=80388, size=16002, type=83\n",
         {{63, kCylinder - 63, 0},
          {16128, 16002, 0x83},
          {2 * kCylinder, 3 * kCylinder, 0},
          {80388, 16002, 0x83},
          {6 * kCylinder, last_whole - 6 * kCylinder, 0}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.script);
        EXPECT_EQ(b.Rows(), c.rows);
    }
}

TEST(MbrDriverIntegration, ADiskWithoutSignaturePassesThrough) {
    Bench b(nullptr);  // sector 0 of zeros: no 0xAA55
    EXPECT_TRUE(b.Rows().empty());
    ASSERT_EQ(b.driver.GetPortions().size(), b.raw.size());
    for (const auto& [id, p] : b.driver.GetPortions()) {
        EXPECT_NE(p.GetDriverId(), b.driver.GetId());
        EXPECT_TRUE(b.raw.count(id));
    }
    EXPECT_EQ(b.driver.GetDisk(1), nullptr);
}

// A new primary partition on an empty MBR: aligned starts move to the
// track, ends move back to the cylinder end; sfdisk reads what Commit wrote.
TEST(MbrDriverIntegration, NewPrimariesAreAlignedAsAskedAndWrittenAtCommit) {
    REQUIRE_SFDISK();
    struct Case {
        const char* name;
        bool aligned;
        uint64_t start, size;
        Row made;
    } cases[] = {
        {"aligned at sector 1", true, 1, 2 * kCylinder - 1, {63, 2 * kCylinder - 63, 0x83}},
        {"unaligned at sector 1", false, 1, 2 * kCylinder - 1, {1, 2 * kCylinder - 1, 0x83}},
        {"end inside a cylinder",
         true,
         kCylinder,
         2 * kCylinder + 100,
         {kCylinder, 2 * kCylinder, 0x83}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b("label: dos\n");
        NamedVars::VarContainer request;
        request.Set(Keys::DiskID, 1u);
        request.Set(Keys::PrimaryFlag, true);
        request.Set(Keys::Start, c.start);
        request.Set(Keys::Size, c.size);
        request.Set(Keys::Type, 0x83u);
        if (!c.aligned) request.Set(Keys::BeginAligned, false);
        const auto made = b.driver.CreatePortion(request);
        ASSERT_FALSE(made.error) << std::hex << made.error.Code();
        EXPECT_EQ(made.portion_id, b.IdAt(c.made.start));
        const auto rows = b.Rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), c.made) != rows.end());
        EXPECT_TRUE(SfdiskDump(b.path).empty());  // nothing before Commit
        ASSERT_FALSE(b.driver.Commit());
        const auto dump = SfdiskDump(b.path);
        ASSERT_EQ(dump.size(), 1u);
        EXPECT_EQ(dump[0].start, c.made.start);
        EXPECT_EQ(dump[0].size, c.made.size);
        EXPECT_EQ(dump[0].type, "83");
    }
}

TEST(MbrDriverIntegration, TheFirstLogicalMakesAnExtendedPartitionOfExactlyItsSpan) {
    REQUIRE_SFDISK();
    Bench b("label: dos\nstart=63, size=16002, type=83\n");
    NamedVars::VarContainer request;
    request.Set(Keys::DiskID, 1u);
    request.Set(Keys::PrimaryFlag, false);
    request.Set(Keys::Start, uint64_t(2 * kCylinder));
    request.Set(Keys::Size, uint64_t(3 * kCylinder));
    request.Set(Keys::Type, 0x83u);
    const auto made = b.driver.CreatePortion(request);
    ASSERT_FALSE(made.error) << std::hex << made.error.Code();
    ASSERT_FALSE(b.driver.Commit());
    std::string report;
    EXPECT_TRUE(SfdiskVerify(b.path, 512, &report)) << report;
    const auto dump = SfdiskDump(b.path);
    ASSERT_EQ(dump.size(), 3u);
    // Slot 1 of the MBR: the extended partition, from the table to the
    // logical's end.
    EXPECT_EQ(dump[1], (DumpRow{2 * kCylinder, 3 * kCylinder, "5", "", "", false}));
    EXPECT_EQ(dump[2].start, 2 * kCylinder + 63);
    EXPECT_EQ(dump[2].size, 3 * kCylinder - 63);

    // Deleting it takes the extended partition away again.
    NamedVars::VarContainer del;
    del.Set(Keys::PortionID, made.portion_id);
    ASSERT_FALSE(b.driver.DeletePortion(del));
    ASSERT_FALSE(b.driver.Commit());
    EXPECT_EQ(SfdiskDump(b.path).size(), 1u);
}

// Every refusal comes back as the request's result, and nothing reaches the
// disk.
TEST(MbrDriverIntegration, RefusedRequestsAnswerTheirNumbersAndWriteNothing) {
    REQUIRE_SFDISK();
    const char* full =
        "label: dos\nstart=63, size=16002, type=83\nstart=16065, size=16065, type=83\n"
        "start=32130, size=16065, type=83\nstart=48195, size=16065, type=83\n";
    const char* one = "label: dos\nstart=63, size=16002, type=83\n";
    const char* two =
        "label: dos\nstart=63, size=16002, type=83\nstart=48195, size=16065, type=83\n";
    struct Case {
        const char* name;
        const char* script;
        enum { kCreate, kDelete, kChange } op;
        uint32_t disk;
        bool primary;
        uint64_t start, size;
        uint32_t type;
        uint32_t code;
        bool without_primary_flag = false;
    } cases[] = {
        {"a create without PrimaryFlag", one, Case::kCreate, 1, true, 5 * kCylinder, kCylinder,
         0x83, Err::ParameterMissing, true},
        {"a fifth primary", full, Case::kCreate, 1, true, 5 * kCylinder, kCylinder, 0x83,
         Err::MbrNoFreeSlot},
        {"a disk the driver does not hold", one, Case::kCreate, 7, true, 5 * kCylinder, kCylinder,
         0x83, Err::ObjectNotFound},
        {"an end inside cylinder 0", "label: dos\n", Case::kCreate, 1, true, 63, 1000, 0x83,
         Err::MbrEndsInCylinder0},
        {"nothing left after the cylinder end", one, Case::kCreate, 1, true, 3 * kCylinder, 100,
         0x83, Err::MbrEmptyRange},
        {"into the next partition", two, Case::kCreate, 1, true, kCylinder, 3 * kCylinder, 0x83,
         Err::MbrRunsIntoNext},
        {"a type above 0xFF", one, Case::kChange, 1, true, 63, 0, 0x100, Err::MbrTypeTooLarge},
        {"delete of a portion it does not hold", one, Case::kDelete, 1, true, 0, 0, 0,
         Err::NoSuchPortion},
        {"change of a portion it does not hold", one, Case::kChange, 1, true, 0, 0, 0x7,
         Err::NoSuchPortion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.script);
        std::filesystem::copy_file(b.path, b.path + ".before");
        NamedVars::VarContainer request;
        Common::Error e;
        if (c.op == Case::kCreate) {
            request.Set(Keys::DiskID, c.disk);
            if (!c.without_primary_flag) request.Set(Keys::PrimaryFlag, c.primary);
            request.Set(Keys::Start, c.start);
            request.Set(Keys::Size, c.size);
            request.Set(Keys::Type, c.type);
            const auto made = b.driver.CreatePortion(request);
            EXPECT_EQ(made.portion_id, 0u);
            e = made.error;
        } else {
            request.Set(Keys::PortionID, c.start ? b.IdAt(c.start) : 99999u);
            if (c.type) request.Set(Keys::Type, c.type);
            e = c.op == Case::kDelete ? b.driver.DeletePortion(request)
                                      : b.driver.ChangePortion(request);
        }
        EXPECT_EQ(e.Code(), c.code) << std::hex << e.Code();
        ASSERT_FALSE(b.driver.Commit());
        EXPECT_EQ(ToolStatus({"cmp", "-s", b.path + ".before", b.path}), 0);
    }
}

// A partition keeps its id while it keeps its start; a free region is new
// after every rebuild.
TEST(MbrDriverIntegration, APartitionKeepsItsIdAcrossChangesThatKeepItsStart) {
    REQUIRE_SFDISK();
    Bench b("label: dos\nstart=63, size=16002, type=83\nstart=16065, size=16065, type=7\n");
    const uint32_t part = b.IdAt(16065);
    const uint32_t free = b.IdAt(2 * kCylinder);
    ASSERT_NE(part, 0u);
    ASSERT_NE(free, 0u);
    NamedVars::VarContainer request;
    request.Set(Keys::PortionID, part);
    request.Set(Keys::Type, 0x83u);
    ASSERT_FALSE(b.driver.ChangePortion(request));
    EXPECT_EQ(b.IdAt(16065), part);
    EXPECT_NE(b.IdAt(2 * kCylinder), free);
    EXPECT_NE(b.IdAt(2 * kCylinder), 0u);

    // Moved, it is the same portion at its new start.
    request.Set(Keys::Start, uint64_t(3 * kCylinder));
    request.Set(Keys::Size, uint64_t(kCylinder));
    ASSERT_FALSE(b.driver.ChangePortion(request));
    EXPECT_EQ(b.IdAt(3 * kCylinder), part);
    EXPECT_NE(b.IdAt(16065), part);
    ASSERT_FALSE(b.driver.Commit());
    const auto dump = SfdiskDump(b.path);
    ASSERT_EQ(dump.size(), 2u);
    EXPECT_EQ(dump[1].start, 3 * kCylinder);
    EXPECT_EQ(dump[1].type, "83");
}

}  // namespace

namespace {

// What a change leaves in the type byte and the boot indicator, as sfdisk
// reads them. The boot indicator stays with a moved partition: clearing it
// would leave the machine without its active partition.
TEST(MbrDriverIntegration, ChangesKeepHidingAndTheBootIndicatorWhereTheTablesCanHoldThem) {
    REQUIRE_SFDISK();
    const char* script =
        "label: dos\nstart=63, size=16002, type=7, bootable\n"
        "start=32130, size=64260, type=5\nstart=32193, size=16002, type=17\n";
    struct Case {
        const char* name;
        uint64_t at;
        std::function<void(NamedVars::VarContainer&)> ask;
        uint64_t start;
        std::string type;
        bool bootable;
    } cases[] = {
        {"a moved hidden logical stays hidden", 32193,
         [](NamedVars::VarContainer& r) {
             r.Set(Keys::Start, uint64_t(3 * kCylinder + 63));
             r.Set(Keys::Size, uint64_t(kCylinder - 63));
         },
         3 * kCylinder + 63, "17", false},
        // The type byte itself says hidden, so the MBR can hold it too.
        {"a hidden NTFS logical made primary stays hidden", 32193,
         [](NamedVars::VarContainer& r) { r.Set(Keys::PrimaryFlag, true); }, 32193, "17", false},
        {"a resized active primary stays active", 63,
         [](NamedVars::VarContainer& r) { r.Set(Keys::Size, uint64_t(kCylinder - 63 - 1000)); }, 63,
         "7", true},
        {"a hidden logical made visible", 32193,
         [](NamedVars::VarContainer& r) { r.Set(Keys::HiddenFlag, Mbr::Visible); }, 32193, "7",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(script);
        NamedVars::VarContainer request;
        const uint32_t id = b.IdAt(c.at);
        ASSERT_NE(id, 0u);
        request.Set(Keys::PortionID, id);
        c.ask(request);
        const Common::Error e = b.driver.ChangePortion(request);
        ASSERT_FALSE(e) << std::hex << e.Code();
        EXPECT_EQ(b.IdAt(c.start), id);
        ASSERT_FALSE(b.driver.Commit());
        std::string report;
        EXPECT_TRUE(SfdiskVerify(b.path, 512, &report)) << report;
        bool found = false;
        for (const DumpRow& r : SfdiskDump(b.path))
            if (r.start == c.start) {
                found = true;
                EXPECT_EQ(r.type, c.type);
                EXPECT_EQ(r.bootable, c.bootable);
            }
        EXPECT_TRUE(found);
    }
}

}  // namespace

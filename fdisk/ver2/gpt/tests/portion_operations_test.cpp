// The stage's create, delete, change and clear-disk requests through the
// real MBR and GPT drivers, on an image made by sfdisk and one made by
// sgdisk: after every request the tools find the changed table sound and
// the other disk is byte for byte what it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "fdisk/ver2/applept/ps_apple_driver.h"
#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/gpt/gpt_format.h"
#include "fdisk/ver2/gpt/ps_gpt_driver.h"
#include "fdisk/ver2/gpt/tests/table_tests.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/master.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md/tests/image_disk.h"
#include "fdisk/ver2/new_volume.h"
#include "fdisk/ver2/stage.h"
#include "fdisk/ver2/tests/pm_fixture.h"

namespace {

using namespace Fdisk;
using namespace TestSupport;
using Bag = NamedVars::VarContainer;

constexpr uint64_t kSectors = 262144;  // 128 MiB

struct Machine {
    Machine() {
        RegisterMbrGptDrivers();
        mbr_path = Add(1, "mbr.img");
        SfdiskWrite(mbr_path,
                    "label: dos\n"
                    "start=2048, size=30000, type=83\n"
                    "start=32130, size=96390, type=5\n"
                    "start=34000, size=20000, type=7\n");
        gpt_path = Add(2, "gpt.img");
        std::string err;
        EXPECT_EQ(
            Sgdisk(gpt_path,
                   {"--clear", "--new=1:2048:+16M", "--typecode=1:ef00", "--new=2:0:+32M"}, &err),
            0)
            << err;
        for (const std::string& p : {mbr_path, gpt_path})
            std::filesystem::copy_file(p, p + ".before");
        Refresh();
    }
    ~Machine() {
        RegisterSchemeDriver("MBR", nullptr);
        RegisterSchemeDriver("GPT", nullptr);
    }
    std::string Add(uint32_t id, const std::string& name) {
        const std::string path = dir.File(name);
        auto image = std::make_unique<ImageDisk>(ImageDisk::Create(path, kSectors));
        image->SetGeometry(63, 254);
        m.computer().AddDisk(std::make_unique<DeviceDisk>(id, std::move(image)));
        return path;
    }
    // What the caller of the stage does after every request.
    void Refresh() { m.manager().Refresh(PSManager::kFullRefresh); }
    // The stage, with the errors it throws (those that are not its own
    // results) turned into results, so that a test can show them.
    struct Calls {
        Stage& s;
        template <class F>
        static auto Caught(F f) -> decltype(f()) {
            try {
                return f();
            } catch (const Common::Error& e) {
                ADD_FAILURE() << "thrown: " << std::hex << e.Code() << " cause "
                              << e.GetCause().Code();
                return decltype(f())();
            }
        }
        Stage::CreateResult Create(const Bag& r) {
            auto made = Caught([&] { return s.Create(r); });
            if (!made.error.Failed() && made.value == 0) made.error = StageError(COMMON_HERE, 1);
            return made;
        }
        StageError Delete(const Bag& r) {
            return Caught([&] { return s.Delete(r); });
        }
        StageError Change(const Bag& r) {
            return Caught([&] { return s.Change(r); });
        }
        StageError ClearDisk(const Bag& r) {
            return Caught([&] { return s.ClearDisk(r); });
        }
    };
    Calls stage() { return Calls{Master::GetStage(m.stage_id)}; }
    Bag Request() const {
        Bag r;
        r.Set(Keys::StageID, m.stage_id);
        r.Set(Keys::ComputerID, m.computer_id);
        return r;
    }

    struct Found {
        uint32_t id = 0;
        uint64_t start = 0, size = 0;
    };
    // The head-layer portion of the disk that is used (or free) and covers
    // the sector.
    Found Portion(uint32_t disk_id, uint64_t sector, bool empty) {
        for (const auto& [id, p] : m.manager().GetHeadLayer()) {
            const PortionPlace v = PlaceOf(p);
            if (v.disk == disk_id && p.IsEmpty() == empty && v.start <= sector &&
                sector < v.start + v.size)
                return {id, v.start, v.size};
        }
        ADD_FAILURE() << "disk " << disk_id << ": no " << (empty ? "free" : "used")
                      << " portion at " << sector;
        return {};
    }
    // A volume over a partition that was there before, as the stage's
    // caller has one for every used portion.
    uint32_t VolumeAt(uint32_t disk_id, uint64_t sector) {
        const Found f = Portion(disk_id, sector, false);
        return m.computer().AddVolume(std::make_unique<NewVolume>(
            m.stage_id, m.computer_id, m.manager().GetHeadLayer().at(f.id)));
    }
    bool Unchanged(const std::string& path) { return SameOutside(path + ".before", path, {}); }
    bool MbrSound() {
        std::string report;
        const bool ok = SfdiskVerify(mbr_path, 512, &report);
        EXPECT_TRUE(ok) << report;
        return ok;
    }
    bool GptSound() {
        std::string report;
        const bool ok = SgdiskVerify(gpt_path, &report);
        EXPECT_TRUE(ok) << report;
        return ok;
    }
    // The rows of sfdisk's dump, uuids left out.
    std::vector<DumpRow> Dump(const std::string& path) {
        auto rows = SfdiskDump(path);
        for (auto& r : rows) r.uuid.clear();
        return rows;
    }

    TempDir dir;
    TestKit::MasterScope m;
    std::string mbr_path, gpt_path;
};

std::vector<uint64_t> Starts(const std::vector<DumpRow>& rows) {
    std::vector<uint64_t> out;
    for (const auto& r : rows) out.push_back(r.start);
    return out;
}

TEST(PortionOperationsIntegration, MbrPrimaryAndLogicalAreMadeAndDeleted) {
    REQUIRE_TOOLS();
    Machine x;
    struct Case {
        const char* what;
        uint64_t free_at;  // a sector of the free portion to make it in
        uint64_t start, size;
        bool primary;
    } cases[] = {
        {"primary after the extended partition", 140000, 144585, 16065, true},
        {"logical after the last logical", 60000, 64260, 16065, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = x.Dump(x.mbr_path);
        Bag r = x.Request();
        r.Set(Keys::PortionID, x.Portion(1, c.free_at, true).id);
        r.Set(Keys::DiskID, 1u);
        r.Set(Keys::Start, c.start);
        r.Set(Keys::Size, c.size);
        r.Set(Keys::Type, 0x83u);
        r.Set(Keys::PrimaryFlag, c.primary);
        const Stage::CreateResult made = x.stage().Create(r);
        ASSERT_FALSE(made.error.Failed()) << std::hex << made.error.Code();
        ASSERT_NE(made.value, 0u);
        EXPECT_TRUE(x.MbrSound());
        auto rows = x.Dump(x.mbr_path);
        ASSERT_EQ(rows.size(), before.size() + 1);
        EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                               [&](const DumpRow& d) {
                                   return d.type == "83" && d.start >= c.start &&
                                          d.start < c.start + 2048;
                               }),
                  rows.end());
        EXPECT_TRUE(x.Unchanged(x.gpt_path));

        // Read again, as the stage's caller does after every request, the
        // new partition is deleted through a volume over it; the table is
        // as before.
        x.Refresh();
        Bag d = x.Request();
        d.Set(Keys::VolumeID, x.VolumeAt(1, c.start + 2047));
        ASSERT_FALSE(x.stage().Delete(d).Failed());
        EXPECT_TRUE(x.MbrSound());
        EXPECT_EQ(x.Dump(x.mbr_path), before);
        EXPECT_TRUE(x.Unchanged(x.gpt_path));
        x.Refresh();
    }
    // The partitions that were there before go the same way.
    for (uint64_t at : {34000u, 2048u}) {
        Bag d = x.Request();
        d.Set(Keys::VolumeID, x.VolumeAt(1, at));
        ASSERT_FALSE(x.stage().Delete(d).Failed()) << at;
        EXPECT_TRUE(x.MbrSound());
        x.Refresh();
    }
    // The extended partition went with its last logical.
    EXPECT_TRUE(x.Dump(x.mbr_path).empty());
    EXPECT_TRUE(x.Unchanged(x.gpt_path));
}

TEST(PortionOperationsIntegration, MbrChangeResizesMovesAndRetypes) {
    REQUIRE_TOOLS();
    Machine x;
    struct Case {
        const char* what;
        uint64_t at;
        std::optional<uint64_t> start, size;
        std::optional<uint32_t> type;
        uint64_t want_start, want_size;
        const char* want_type;
    } cases[] = {
        {"logical shrunk", 34000, {}, uint64_t(10000), {}, 34000, 10000, "7"},
        {"logical moved", 34000, uint64_t(50000), {}, {}, 50000, 10000, "7"},
        {"primary retyped", 2048, {}, {}, 0x0Cu, 2048, 30000, "C"},
        {"primary grown", 2048, {}, uint64_t(30082), {}, 2048, 30082, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bag r = x.Request();
        r.Set(Keys::VolumeID, x.VolumeAt(1, c.at));
        if (c.start) r.Set(Keys::Start, *c.start);
        if (c.size) r.Set(Keys::Size, *c.size);
        if (c.type) r.Set(Keys::Type, *c.type);
        const StageError e = x.stage().Change(r);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code() << " " << e.GetCause().Code();
        EXPECT_TRUE(x.MbrSound());
        bool found = false;
        for (const DumpRow& row : x.Dump(x.mbr_path))
            if (row.start == c.want_start) {
                found = true;
                EXPECT_EQ(row.size, c.want_size);
                EXPECT_EQ(row.type, c.want_type);
            }
        EXPECT_TRUE(found) << "no partition at " << c.want_start;
        EXPECT_TRUE(x.Unchanged(x.gpt_path));
        x.Refresh();
        if (!c.start) x.Portion(1, c.want_start, false);
    }
    EXPECT_EQ(x.Dump(x.mbr_path).size(), 3u);
}

TEST(PortionOperationsIntegration, GptEntryIsMadeChangedAndDeleted) {
    REQUIRE_TOOLS();
    Machine x;
    const auto before = x.Dump(x.gpt_path);
    Bag r = x.Request();
    r.Set(Keys::PortionID, x.Portion(2, 120000, true).id);
    r.Set(Keys::DiskID, 2u);
    r.Set(Keys::Start, uint64_t(120832));
    r.Set(Keys::Size, uint64_t(20480));
    r.Set(Keys::PartitionType, Gpt::Types::BasicData());
    const Stage::CreateResult made = x.stage().Create(r);
    ASSERT_FALSE(made.error.Failed()) << std::hex << made.error.Code();
    EXPECT_TRUE(x.GptSound());
    EXPECT_EQ(Starts(x.Dump(x.gpt_path)), (std::vector<uint64_t>{2048, 34816, 120832}));
    EXPECT_TRUE(x.Unchanged(x.mbr_path));

    x.Refresh();
    Bag c = x.Request();
    c.Set(Keys::VolumeID, x.VolumeAt(2, 120832));
    c.Set(Keys::Start, uint64_t(150000));
    c.Set(Keys::Size, uint64_t(10000));
    const StageError changed = x.stage().Change(c);
    ASSERT_FALSE(changed.Failed()) << std::hex << changed.Code();
    EXPECT_TRUE(x.GptSound());
    auto rows = x.Dump(x.gpt_path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].start, 150000u);
    EXPECT_EQ(rows[2].size, 10000u);
    EXPECT_TRUE(x.Unchanged(x.mbr_path));

    x.Refresh();
    Bag d = x.Request();
    d.Set(Keys::VolumeID, x.VolumeAt(2, 150000));
    ASSERT_FALSE(x.stage().Delete(d).Failed());
    EXPECT_TRUE(x.GptSound());
    EXPECT_EQ(x.Dump(x.gpt_path), before);
    EXPECT_TRUE(x.Unchanged(x.mbr_path));
}

TEST(PortionOperationsIntegration, ClearDiskTakesOneDisksTableAndLeavesTheOther) {
    REQUIRE_TOOLS();
    for (uint32_t cleared : {1u, 2u}) {
        SCOPED_TRACE(cleared == 1 ? "MBR disk" : "GPT disk");
        Machine x;
        Bag r = x.Request();
        r.Set(Keys::DiskID, cleared);
        const StageError e = x.stage().ClearDisk(r);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
        const std::string& gone = cleared == 1 ? x.mbr_path : x.gpt_path;
        const std::string& kept = cleared == 1 ? x.gpt_path : x.mbr_path;
        EXPECT_TRUE(x.Dump(gone).empty()) << "a table is left on the cleared disk";
        EXPECT_TRUE(x.Unchanged(kept));
        if (cleared == 2) {
            // Neither GPT header is left for a tool to restore the table from.
            ImageDisk image = ImageDisk::Open(gone);
            for (uint64_t sector : {uint64_t(1), kSectors - 1}) {
                const auto header = image.ReadBytes(sector * 512, 8);
                EXPECT_NE(std::string(header.begin(), header.end()), "EFI PART")
                    << "sector " << sector;
            }
        }
    }
}

}  // namespace

namespace {

// Clearing an MBR disk with the Apple driver registered too: what is
// written is the tables' own sectors, so the sectors between the MBR and the
// first partition (where boot loaders live) stay as they were.
TEST(PortionOperationsIntegration, ClearDiskLeavesTheSectorsNoTableHolds) {
    REQUIRE_TOOLS();
    Fdisk::ScopedSchemeDriver apple("Apple",
                                    [] { return std::make_unique<Fdisk::PSAppleDriver>(); });
    Machine x;
    std::vector<uint8_t> gap(62 * 512);
    for (size_t i = 0; i < gap.size(); ++i) gap[i] = uint8_t(i * 13 + 1);
    {
        ImageDisk image = ImageDisk::Open(x.mbr_path);
        image.WriteBytes(512, gap.data(), gap.size());
    }
    x.Refresh();
    Bag r = x.Request();
    r.Set(Keys::DiskID, 1u);
    ASSERT_FALSE(x.stage().ClearDisk(r).Failed());
    EXPECT_TRUE(x.Dump(x.mbr_path).empty());
    EXPECT_TRUE(ImageDisk::Open(x.mbr_path).ReadBytes(512, gap.size()) == gap)
        << "sectors outside the tables were written";
    EXPECT_TRUE(x.Unchanged(x.gpt_path));
}

}  // namespace

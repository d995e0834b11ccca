// The stage's create, delete, change and clear-disk requests through the
// real MBR and GPT drivers, on an image made by sfdisk and one made by
// sgdisk: after every request the tools find the changed table sound and
// the other disk is byte for byte what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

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
#include "fdisk/ver2/new_volume.h"
#include "fdisk/ver2/stage.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk;
using namespace TestSupport;
using Bag = NamedVars::VarContainer;

// The GPT tests derive the backup table's place from this count: the last header is at sector
// 262143 and the 33 sectors from 262111 on are the backup entries and that header.
constexpr uint64_t kSectors = 262144;  // 128 MiB

// Two disks under one partition manager, with the ids the requests use throughout: disk 1 holds an
// MBR with a primary at 2048, an extended partition at 32130 and a logical at 34000; disk 2 holds
// a GPT with entries at 2048 and 34816. A request on one disk can therefore be checked for effects
// on the other.
struct Machine {
    Machine() {
        RegisterMbrGptDrivers();
        // Add creates the image file, so it has to come before the tool that writes a table into
        // it. The layers learn of that table only from the Refresh at the end of the constructor.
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
        // Taken after both tools have written their tables and before any request, so these copies
        // are the reference for Unchanged and for the byte comparison with exempt ranges.
        for (const std::string& p : {mbr_path, gpt_path})
            std::filesystem::copy_file(p, p + ".before");
        Refresh();
    }
    // The body runs while the disks and the manager still exist, since members are destroyed after
    // it. It gives both scheme names a null driver, and the next Machine registers the drivers
    // again.
    ~Machine() {
        RegisterSchemeDriver("MBR", nullptr);
        RegisterSchemeDriver("GPT", nullptr);
    }
    std::string Add(uint32_t id, const std::string& name) {
        const std::string path = dir.File(name);
        auto image = std::make_unique<ImageDisk>(ImageDisk::Create(path, kSectors));
        // The tests count in cylinders of 63 * 255 = 16065 sectors. The extended partition, for
        // example, runs from 2 * 16065 = 32130 for six cylinders up to sector 128520.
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
        // Runs one stage call and passes its result through. If a Common::Error escapes, the test
        // is marked failed with both codes and a default-constructed result is returned, so the
        // failure is recorded whatever that result says.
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
            // Ids start at 1, so a value of 0 names no volume. A result with neither an error nor
            // an id, which may also be the default one Caught returns after a throw, becomes an
            // error here, and the caller's ASSERT stops before using the id.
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
    // The stage is looked up again for each call by the id the scope holds, so no test keeps a
    // reference to it across a refresh.
    Calls stage() { return Calls{Master::GetStage(m.stage_id)}; }
    // Holds only the two ids that every request carries. Each test adds the keys of its own
    // operation, and a key left unset is itself part of the request, as in the change cases.
    Bag Request() const {
        Bag r;
        r.Set(Keys::StageID, m.stage_id);
        r.Set(Keys::ComputerID, m.computer_id);
        return r;
    }

    struct Found {
        // Stays 0 when nothing was found, which no portion has as its id.
        uint32_t id = 0;
        uint64_t start = 0, size = 0;
    };
    // The head-layer portion of the disk that is used (or free) and covers
    // the sector.
    Found Portion(uint32_t disk_id, uint64_t sector, bool empty) {
        // The range is half open: a portion at 2048 with 30000 sectors covers 2048 to 32047.
        // Asking for any sector inside it, rather than its start, lets a test find free space
        // without knowing where the manager makes it begin.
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
        // When no used portion covers the sector, Portion has already recorded the failure and the
        // id is 0, so the at() below throws instead of adding an entry to the layer.
        const Found f = Portion(disk_id, sector, false);
        return m.computer().AddVolume(std::make_unique<NewVolume>(
            m.stage_id, m.computer_id, m.manager().GetHeadLayer().at(f.id)));
    }
    // The empty list exempts no bytes, so the whole image must equal its copy. This holds only for
    // a disk that no request and no test has written to since the constructor.
    bool Unchanged(const std::string& path) { return SameOutside(path + ".before", path, {}); }
    bool MbrSound() {
        std::string report;
        // The tool's report is attached to the failure here, so callers may ignore the returned
        // value and still get the reason.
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
        // An empty result can stand for a table without partitions as well as for no table at all,
        // which is why the GPT clear test also reads the header sectors itself.
        auto rows = SfdiskDump(path);
        for (auto& r : rows) r.uuid.clear();
        return rows;
    }

    // Declared first and so destroyed last: the directory outlives the disks in m whose images lie
    // in it.
    TempDir dir;
    TestSupport::MasterScope m;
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
    // Both places are whole cylinders: 144585 = 9 * 16065 lies past the extended partition's end
    // at 128520, and 64260 = 4 * 16065 lies inside it, past the logical that ends at 54000.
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
        // The request names the free portion as well as the start and size wanted, and the id must
        // come from the layers as they are now.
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
        // One row more in both cases: the dump does not list the EBR that links a new logical as a
        // partition of its own.
        ASSERT_EQ(rows.size(), before.size() + 1);
        // The start is given some room because a logical begins after its EBR: asked for at 64260,
        // it lies at 64323. The primary begins at 144585 itself.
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
        // This is the last sector at which the check above lets the partition start, so the
        // 16065-sector partition covers it wherever in that window it began.
        d.Set(Keys::VolumeID, x.VolumeAt(1, c.start + 2047));
        ASSERT_FALSE(x.stage().Delete(d).Failed());
        EXPECT_TRUE(x.MbrSound());
        EXPECT_EQ(x.Dump(x.mbr_path), before);
        EXPECT_TRUE(x.Unchanged(x.gpt_path));
        // The next case looks up its free portion in layers read from the restored table.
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
    // The cases share one Machine and build on each other. The logical shrinks to 34000..43999 and
    // then moves to 50000 with its new size; the primary keeps its new type when it grows to 2048
    // + 30082 = 32130, exactly where the extended partition begins.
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
        // Only the keys a case gives are set, and the row wanted afterwards shows that start, size
        // or type stays as it was when its key is left out.
        if (c.start) r.Set(Keys::Start, *c.start);
        if (c.size) r.Set(Keys::Size, *c.size);
        if (c.type) r.Set(Keys::Type, *c.type);
        const StageError e = x.stage().Change(r);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code() << " " << e.GetCause().Code();
        EXPECT_TRUE(x.MbrSound());
        // The flag is needed because the checks in the loop run only for a matching row; without
        // it a partition at the wrong start would pass unnoticed.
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
        // Called only for its check: Portion records a failure if the layers just read have no
        // used portion there. The moved case is left out.
        if (!c.start) x.Portion(1, c.want_start, false);
    }
    // The primary, the extended partition and the logical are all still there, so no change left a
    // second row behind or dropped one.
    EXPECT_EQ(x.Dump(x.mbr_path).size(), 3u);
}

TEST(PortionOperationsIntegration, GptEntryIsMadeChangedAndDeleted) {
    REQUIRE_TOOLS();
    Machine x;
    const auto before = x.Dump(x.gpt_path);
    Bag r = x.Request();
    // The second entry ends at 34816 + 65536 = 100352, so sector 120000 lies in the free space
    // after it.
    r.Set(Keys::PortionID, x.Portion(2, 120000, true).id);
    r.Set(Keys::DiskID, 2u);
    r.Set(Keys::Start, uint64_t(120832));
    r.Set(Keys::Size, uint64_t(20480));
    r.Set(Keys::PartitionType, Gpt::Types::BasicData());
    const Stage::CreateResult made = x.stage().Create(r);
    ASSERT_FALSE(made.error.Failed()) << std::hex << made.error.Code();
    EXPECT_TRUE(x.GptSound());
    // The second start is 2048 plus the 32768 sectors of the first 16 MiB entry. The two entries
    // from sgdisk must keep their places while the third is added.
    EXPECT_EQ(Starts(x.Dump(x.gpt_path)), (std::vector<uint64_t>{2048, 34816, 120832}));
    EXPECT_TRUE(x.Unchanged(x.mbr_path));

    x.Refresh();
    Bag c = x.Request();
    c.Set(Keys::VolumeID, x.VolumeAt(2, 120832));
    // The old range ends at 120832 + 20480 = 141312, so the new one does not overlap it, and start
    // and size change in a single request.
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
        // Made anew for each disk, so that both tables are whole before each clear.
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
            // Sector 1 holds the primary header and the image's last sector, 262143, the backup.
            // Both elements have to be uint64_t for the list's type to be deduced.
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
    // Declared before the Machine, so the Apple driver is in place at its first refresh and is
    // destroyed after it.
    Fdisk::ScopedSchemeDriver apple("Apple",
                                    [] { return std::make_unique<Fdisk::PSAppleDriver>(); });
    Machine x;
    // Sectors 1 to 62, the rest of the first 63-sector track after the MBR.
    std::vector<uint8_t> gap(62 * 512);
    // Since 13 is odd, each run of 256 bytes holds every byte value once (1, 14, 27 and so on). A
    // sector filled with any single value would therefore differ.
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
    // The file is opened afresh and compared with the pattern itself, because the .before copy was
    // taken before the pattern was written.
    EXPECT_TRUE(ImageDisk::Open(x.mbr_path).ReadBytes(512, gap.size()) == gap)
        << "sectors outside the tables were written";
    EXPECT_TRUE(x.Unchanged(x.gpt_path));
}

}  // namespace

namespace {

// The head layer of one disk as {start, size, free} rows in start order:
// what the layers show of it, whatever the portion ids.
using Row = std::tuple<uint64_t, uint64_t, bool>;
std::vector<Row> Rows(Machine& x, uint32_t disk_id) {
    std::vector<Row> rows;
    for (const auto& [id, p] : x.m.manager().GetHeadLayer()) {
        const PortionPlace v = PlaceOf(p);
        if (v.disk == disk_id) rows.emplace_back(v.start, v.size, p.IsEmpty());
    }
    // The layer is walked by portion id, and ids may differ between two readings of the same
    // table. Sorting makes two lists equal whenever the places are.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What the layers show after the requests is what reading the disks again
// shows.
void ExpectLayersAsRead(Machine& x) {
    // Both lists are taken before the refresh, since afterwards there is nothing left of what the
    // requests alone had made the layers show.
    const auto mbr = Rows(x, 1), gpt = Rows(x, 2);
    x.Refresh();
    EXPECT_EQ(mbr, Rows(x, 1)) << "MBR disk";
    EXPECT_EQ(gpt, Rows(x, 2)) << "GPT disk";
}

bool Shows(Machine& x, uint32_t disk_id, uint64_t start, bool used) {
    // Looks for an exact start, not for a portion that covers the sector. With used true, a row
    // matches when its free flag is false, and with used false when it is true.
    for (const auto& [s, size, free] : Rows(x, disk_id))
        if (s == start && free != used) return true;
    return false;
}

std::pair<uint64_t, uint64_t> Sectors(uint64_t first, uint64_t count) {
    // A byte range whose end is the byte after the last sector: Sectors(32130, 1) gives 16450560
    // to 16451072.
    return {first * 512, (first + count) * 512};
}

// Without a refresh between them, a partition just made is changed and
// deleted through the volume the create gave: the layers follow every
// request.
TEST(PortionOperationsIntegration, RequestsFollowEachOtherWithoutARefresh) {
    REQUIRE_TOOLS();
    // An empty tables list demands that the image ends byte for byte as it began, MBR included.
    // The logical case exempts the MBR, the first EBR at 32130 and the track at 64260; the GPT
    // cases exempt the first 34 and the last 33 sectors.
    struct Case {
        const char* what;
        uint32_t disk;
        uint64_t free_at, start, size;
        bool change;  // change the new partition before deleting it
        uint64_t moved_start, moved_size;
        // Where the tables lie: only these bytes may differ at the end.
        std::vector<std::pair<uint64_t, uint64_t>> tables;
    } cases[] = {
        {"MBR primary, deleted at once", 1, 140000, 144585, 16065, false, 0, 0, {}},
        {"MBR logical, deleted at once",
         1,
         60000,
         64260,
         16065,
         false,
         0,
         0,
         {Sectors(0, 1), Sectors(32130, 1), Sectors(64260, 63)}},
        {"MBR primary, resized, moved and retyped",
         1,
         140000,
         144585,
         16065,
         true,
         160650,
         32130,
         {}},
        {"GPT entry, deleted at once",
         2,
         120000,
         120832,
         20480,
         false,
         0,
         0,
         {Sectors(0, 34), Sectors(kSectors - 33, 33)}},
        {"GPT entry, moved and resized",
         2,
         120000,
         120832,
         20480,
         true,
         150000,
         10000,
         {Sectors(0, 34), Sectors(kSectors - 33, 33)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image for each case, so the .before copy is the state just before that case's
        // create.
        Machine x;
        const std::string& path = c.disk == 1 ? x.mbr_path : x.gpt_path;
        const std::string& other = c.disk == 1 ? x.gpt_path : x.mbr_path;
        const auto before = x.Dump(path);
        auto sound = [&] { return c.disk == 1 ? x.MbrSound() : x.GptSound(); };

        Bag r = x.Request();
        r.Set(Keys::PortionID, x.Portion(c.disk, c.free_at, true).id);
        r.Set(Keys::DiskID, c.disk);
        r.Set(Keys::Start, c.start);
        r.Set(Keys::Size, c.size);
        if (c.disk == 1) {
            r.Set(Keys::Type, 0x83u);
            // 128520 is the end of the extended partition, 32130 + 96390: a start of 144585 asks
            // for a primary and 64260 for a logical.
            r.Set(Keys::PrimaryFlag, c.start > 128520);
        } else {
            r.Set(Keys::PartitionType, Gpt::Types::BasicData());
        }
        const Stage::CreateResult made = x.stage().Create(r);
        ASSERT_FALSE(made.error.Failed()) << std::hex << made.error.Code();
        EXPECT_TRUE(sound());
        ASSERT_EQ(x.Dump(path).size(), before.size() + 1);
        // A logical partition starts a track after its EBR.
        const uint64_t made_at = c.disk == 1 && c.start < 128520 ? c.start + 63 : c.start;
        EXPECT_TRUE(Shows(x, c.disk, made_at, true)) << "the new partition is not in the layers";
        uint64_t at = made_at;

        if (c.change) {
            Bag ch = x.Request();
            ch.Set(Keys::VolumeID, made.value);
            // Each new range begins at or after the old one's end: 160650 = 144585 + 16065 touches
            // it on the MBR disk, and 150000 lies past 141312 on the GPT disk.
            ch.Set(Keys::Start, c.moved_start);
            ch.Set(Keys::Size, c.moved_size);
            if (c.disk == 1) ch.Set(Keys::Type, 0x0Cu);
            const StageError e = x.stage().Change(ch);
            ASSERT_FALSE(e.Failed()) << std::hex << e.Code() << " " << e.GetCause().Code();
            EXPECT_TRUE(sound());
            bool found = false;
            for (const DumpRow& row : x.Dump(path))
                if (row.start == c.moved_start) {
                    found = true;
                    EXPECT_EQ(row.size, c.moved_size);
                    if (c.disk == 1) {
                        EXPECT_EQ(row.type, "C");
                    }
                }
            EXPECT_TRUE(found) << "no partition at " << c.moved_start;
            // Here at still holds the old start. It is moved on only after both checks, so that
            // the delete below is checked against the new place.
            EXPECT_FALSE(Shows(x, c.disk, at, true)) << "the layers still show the old place";
            EXPECT_TRUE(Shows(x, c.disk, c.moved_start, true)) << "the layers miss the new place";
            at = c.moved_start;
        }

        Bag d = x.Request();
        // The same id that Create returned, even after a change, so the volume has to have
        // followed its partition to the new place.
        d.Set(Keys::VolumeID, made.value);
        const StageError e = x.stage().Delete(d);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code() << " " << e.GetCause().Code();
        EXPECT_TRUE(sound());
        EXPECT_EQ(x.Dump(path), before);
        EXPECT_FALSE(Shows(x, c.disk, at, true)) << "the deleted partition is still in the layers";
        std::string why;
        // Stricter than the dump above, which would not show stray writes: outside the listed
        // ranges, data sectors included, not a byte may differ from the copy.
        EXPECT_TRUE(SameOutside(path + ".before", path, c.tables, &why)) << why;
        EXPECT_TRUE(x.Unchanged(other));
        // Comes last because it refreshes, and the checks of the layers before it must see them as
        // the requests left them.
        ExpectLayersAsRead(x);
    }
}

// After a clear-disk the layers show the cleared disk without its
// partitions, and the other disk as it was.
TEST(PortionOperationsIntegration, ClearDiskLeavesTheClearedDiskEmptyInTheLayers) {
    REQUIRE_TOOLS();
    for (uint32_t cleared : {1u, 2u}) {
        SCOPED_TRACE(cleared == 1 ? "MBR disk" : "GPT disk");
        Machine x;
        // Gives the other of the two ids: 2 for 1 and 1 for 2.
        const uint32_t kept = 3 - cleared;
        const auto kept_rows = Rows(x, kept);
        Bag r = x.Request();
        r.Set(Keys::DiskID, cleared);
        ASSERT_FALSE(x.stage().ClearDisk(r).Failed());
        const auto rows = Rows(x, cleared);
        // Without this the loop below would pass on an empty list, as if a disk that had vanished
        // from the layers were a cleared one.
        ASSERT_FALSE(rows.empty()) << "the cleared disk is gone from the layers";
        for (const auto& [start, size, free] : rows)
            EXPECT_TRUE(free) << "a partition is left at " << start;
        // Compared before any refresh, with rows taken before the clear, so the request itself
        // must leave the other disk's layers alone.
        EXPECT_EQ(Rows(x, kept), kept_rows);
        EXPECT_TRUE(x.Dump(cleared == 1 ? x.mbr_path : x.gpt_path).empty());
        EXPECT_TRUE(x.Unchanged(cleared == 1 ? x.gpt_path : x.mbr_path));
        ExpectLayersAsRead(x);
    }
}

}  // namespace

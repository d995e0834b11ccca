// MBR disks made by sfdisk, read, edited and written by the MBR disk model,
// then judged by sfdisk: its verify finds no problem, its dump lists what the
// edit meant, and cmp finds every byte outside the written tables unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fdisk/ver2/mbr/mbr_disk.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "storage/structure_walk.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk::Mbr;
using namespace TestSupport;
namespace Err = Fdisk::Err;

// 32 cylinders cover 514080 sectors, so 10208 sectors lie behind the last whole cylinder. The
// layout is expected to end at 514080 and not at the end of the disk.
constexpr uint64_t kDisk = 524288;  // 256 MiB, 32 cylinders of 255 x 63

// Two primaries (the first active), an extended partition with three
// logicals (one a hidden NTFS), room left inside and after it.
const char* kScript =
    "label: dos\n"
    "start=2048, size=32768, type=83, bootable\n"
    "start=34816, size=32768, type=7\n"
    "start=67584, size=300000, type=5\n"
    "start=69632, size=20480, type=83\n"
    "start=92160, size=20480, type=17\n"
    "start=114688, size=20480, type=82\n";

// This has to be a macro: its return must leave the test body, while a return in a helper function
// would only leave the helper. It therefore fits only in functions returning void.
#define REQUIRE_SFDISK()                                 \
    do {                                                 \
        if (!TestSupport::RequireTool("sfdisk")) return; \
        if (!TestSupport::RequireTool("cmp")) return;    \
    } while (0)

// The image is made and closed before sfdisk writes to it, then opened anew, so the returned disk
// starts from what sfdisk left. The geometry is 63 sectors per track and highest head 254, which
// gives cylinders of 255 * 63 = 16065 sectors.
ImageDisk MakeDisk(const TempDir& dir, const std::string& name, const char* script,
                   uint64_t sectors = kDisk, uint32_t sector_size = 512) {
    const std::string path = dir.File(name);
    { ImageDisk::Create(path, sectors, sector_size); }
    SfdiskWrite(path, script, sector_size);
    ImageDisk d = ImageDisk::Open(path, sector_size);
    d.SetGeometry(63, 254);
    return d;
}

std::string HexType(uint8_t t) {
    // Two hex digits and the closing zero fill the buffer exactly. There is no padding, so 0x07
    // becomes "7", the form the sfdisk rows are compared in.
    char b[3];
    std::snprintf(b, sizeof b, "%X", t);
    return b;
}

// The partitions of the layout as sfdisk dumps them: raw type bytes, no
// extended partition.
std::vector<DumpRow> Rows(const MbrDisk& d) {
    std::vector<DumpRow> rows;
    for (const Region& r : d.Layout()) {
        if (r.kind == Region::Free) continue;
        DumpRow row;
        row.start = r.start;
        row.size = r.size;
        // MakeRaw turns the real type and the mode back into the byte on disk: a hidden 0x07 gives
        // "17", a hidden 0x83 gives "BB".
        row.type = HexType(MakeRaw(r.real_type, r.mode).raw);
        row.bootable = r.boot == 0x80;
        rows.push_back(row);
    }
    return rows;
}

// Brings the sfdisk dump into the form that Rows gives: no extended partitions, no uuid, ordered
// by start. Rows does not sort, so the comparison also relies on Layout listing its regions by
// ascending start.
std::vector<DumpRow> SfdiskPartitions(const std::string& image, uint32_t sector_size = 512) {
    std::vector<DumpRow> rows;
    for (DumpRow r : SfdiskDump(image, sector_size)) {
        if (r.type == "5" || r.type == "F" || r.type == "85") continue;
        r.uuid.clear();
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(),
              [](const DumpRow& a, const DumpRow& b) { return a.start < b.start; });
    return rows;
}

// Byte ranges of the table sectors that a commit may write.
std::vector<std::pair<uint64_t, uint64_t>> TableBytes(const std::vector<uint64_t>& sectors,
                                                      uint32_t ss) {
    // Sector 0 is always in the list, because the callers pass only the tables of the extended
    // chain. Each pair is the first byte and the byte after the last, so sector 67584 at 512 bytes
    // gives 34603008 to 34603520.
    std::vector<std::pair<uint64_t, uint64_t>> out = {{0, ss}};
    for (uint64_t s : sectors) out.push_back({s * ss, (s + 1) * ss});
    return out;
}

// The sfdisk disk, a copy of it as it was, and the model over it.
struct Fresh {
    // The order of the members matters, as they are initialised from top to bottom: the disk needs
    // the directory, the copy needs the finished disk, and the model needs the address of the
    // disk. On destruction the directory goes last.
    TempDir dir;
    ImageDisk disk = MakeDisk(dir, "d.img", kScript);
    std::string before = Copy();
    MbrDisk mbr{&disk};

    std::string Copy() {
        const std::string path = dir.File("before.img");
        // copy_file throws if the target exists, so Copy can run only once for each Fresh, which
        // its member initialiser already does.
        std::filesystem::copy_file(disk.Path(), path);
        return path;
    }
};

TEST(MbrSfdiskIntegration, ReadsPrimariesLogicalsAndHiddenTypes) {
    REQUIRE_SFDISK();
    TempDir dir;
    ImageDisk disk = MakeDisk(dir, "d.img", kScript);
    MbrDisk mbr(&disk);
    // Parse and Commit return an error object that tests true on failure, hence the ASSERT_FALSE
    // around successful calls.
    ASSERT_FALSE(mbr.Parse());
    EXPECT_FALSE(mbr.Broken());
    EXPECT_EQ(Rows(mbr), SfdiskPartitions(disk.Path()));
    // The first table is at the start of the extended partition. Each later one lies directly
    // behind the logical before it: 69632 + 20480 = 90112 and 92160 + 20480 = 112640.
    EXPECT_EQ(mbr.TableSectors(), (std::vector<uint64_t>{67584, 90112, 112640}));
    const auto layout = mbr.Layout();
    auto hidden = std::find_if(layout.begin(), layout.end(),
                               [](const Region& r) { return r.start == 92160; });
    ASSERT_NE(hidden, layout.end());
    EXPECT_EQ(hidden->real_type, 0x07);
    EXPECT_EQ(hidden->mode, Hidden);
    // Free regions: before the first partition from the first track, and
    // after the last logical up to the last whole cylinder.
    EXPECT_EQ(layout.front().kind, Region::Free);
    EXPECT_EQ(layout.front().start, 63u);
    EXPECT_EQ(layout.front().size, 2048u - 63);
    EXPECT_EQ(layout.back().kind, Region::Free);
    EXPECT_EQ(layout.back().End(), 32u * 16065);
    // Reading changes nothing.
    EXPECT_FALSE(mbr.Dirty());
    ASSERT_FALSE(mbr.Commit());
    EXPECT_TRUE(disk.Written().empty());
}

// edit changes the model, and expect makes the same change by hand to the rows read before it. The
// test then holds the disk against those rows.
struct EditCase {
    const char* name;
    std::function<void(MbrDisk&)> edit;
    std::function<void(std::vector<DumpRow>&)> expect;  // from the rows before
};

DumpRow* At(std::vector<DumpRow>& rows, uint64_t start) {
    for (DumpRow& r : rows)
        if (r.start == start) return &r;
    ADD_FAILURE() << "no row at " << start;
    // A stand-by row lets callers write through the result without a null check; the failure is
    // already recorded by then. A pointer to a real row is good only until the vector changes.
    static DumpRow none;
    return &none;
}

// A start that is not in the rows is passed over silently, unlike in At.
void Erase(std::vector<DumpRow>& rows, uint64_t start) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const DumpRow& r) { return r.start == start; }),
               rows.end());
}

void Add(std::vector<DumpRow>& rows, DumpRow r) {
    // The rows are compared as ordered lists, so a new row has to be sorted into its place.
    rows.push_back(r);
    std::sort(rows.begin(), rows.end(),
              [](const DumpRow& a, const DumpRow& b) { return a.start < b.start; });
}

TEST(MbrSfdiskIntegration, EditsLeaveTablesSfdiskAcceptsAndOtherBytesAlone) {
    REQUIRE_SFDISK();
    const uint64_t cyl = 16065;
    const EditCase cases[] = {
        {"create primary after the extended partition, at a cylinder start that stays",
         [&](MbrDisk& d) { d.CreatePrimary(24 * cyl, 2 * cyl, 0x83, true); },
         [&](std::vector<DumpRow>& r) {
             // The extended partition ends at 67584 + 300000 = 367584 and 24 cylinders are 385560,
             // so the space is free. The start is already aligned and must come out unchanged.
             Add(r, {24 * cyl, 2 * cyl, "83", "", "", false});
         }},
        {"create logical in the room inside the extended partition",
         [&](MbrDisk& d) { d.CreateLogical(9 * cyl, 3 * cyl, 0x0C, true); },
         [&](std::vector<DumpRow>& r) {
             // The logical's own table takes the cylinder start and the partition begins one track
             // later. Asked for 144585, it starts at 144648 and loses those 63 sectors from its
             // size.
             Add(r, {9 * cyl + 63, 3 * cyl - 63, "C", "", "", false});
         }},
        {"create logical before the first one: the extended partition grows forwards",
         [&](MbrDisk& d) {
             // Deleting the second primary frees 34816 to 67584. The new logical covers 48195 to
             // 64260, wholly before the old start of the extended partition, which therefore has
             // to move down to take it in.
             d.Delete(34816);
             d.CreateLogical(3 * cyl, cyl, 0x83, true);
         },
         [&](std::vector<DumpRow>& r) {
             Erase(r, 34816);
             Add(r, {3 * cyl + 63, cyl - 63, "83", "", "", false});
         }},
        {"delete the middle logical", [](MbrDisk& d) { d.Delete(92160); },
         [](std::vector<DumpRow>& r) { Erase(r, 92160); }},
        {"delete the first logical", [](MbrDisk& d) { d.Delete(69632); },
         [](std::vector<DumpRow>& r) { Erase(r, 69632); }},
        {"delete every logical",
         [](MbrDisk& d) {
             d.Delete(69632);
             d.Delete(92160);
             d.Delete(114688);
         },
         [](std::vector<DumpRow>& r) {
             Erase(r, 69632);
             Erase(r, 92160);
             Erase(r, 114688);
         }},
        {"resize the active primary: start and boot flag stay",
         [](MbrDisk& d) { d.Move(2048, 2048, 10000); },
         [](std::vector<DumpRow>& r) { At(r, 2048)->size = 10000; }},
        {"move a logical to exactly the asked start",
         [](MbrDisk& d) { d.Move(114688, 140001, 20480); },
         [](std::vector<DumpRow>& r) { At(r, 114688)->start = 140001; }},
        {"move the hidden NTFS logical: it stays hidden",
         [](MbrDisk& d) { d.Move(92160, 92200, 20000); },
         [](std::vector<DumpRow>& r) {
             // The size must be set before the start, because At finds the row by its old start
             // and would miss it after the next line. The new start still lies between the
             // neighbours, so no sorting is needed.
             At(r, 92160)->size = 20000;
             At(r, 92160)->start = 92200;
         }},
        {"grow the last logical past the extended end",
         [](MbrDisk& d) { d.Move(114688, 114688, 300000); },
         [](std::vector<DumpRow>& r) { At(r, 114688)->size = 300000; }},
        {"retype a logical", [](MbrDisk& d) { d.SetType(69632, 0x8E); },
         [](std::vector<DumpRow>& r) { At(r, 69632)->type = "8E"; }},
        {"hide a Linux logical", [](MbrDisk& d) { d.SetHideMode(69632, Hidden); },
         [](std::vector<DumpRow>& r) { At(r, 69632)->type = "BB"; }},
        {"show the hidden NTFS logical", [](MbrDisk& d) { d.SetHideMode(92160, Visible); },
         [](std::vector<DumpRow>& r) { At(r, 92160)->type = "7"; }},
        {"last logical becomes primary at its start",
         [](MbrDisk& d) { d.SetPrimary(114688, true); }, [](std::vector<DumpRow>&) {}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh f;
        ImageDisk& disk = f.disk;
        const std::string& before = f.before;
        MbrDisk& mbr = f.mbr;
        ASSERT_FALSE(mbr.Parse());
        // Taken before the edit, as the base that expect works on.
        std::vector<DumpRow> expected = Rows(mbr);
        std::vector<uint64_t> tables = mbr.TableSectors();
        try {
            c.edit(mbr);
        } catch (const Common::Error& e) {
            FAIL() << "refused with " << std::hex << e.Code();
        }
        c.expect(expected);
        // Tables from before and after the edit are both allowed to change, since an edit can drop
        // a table as well as add one. Sectors that appear twice do no harm.
        for (uint64_t s : mbr.TableSectors()) tables.push_back(s);
        ASSERT_FALSE(mbr.Commit());

        std::string report;
        // Four checks follow, each with its own view: sfdisk accepts the structure, sfdisk lists
        // the expected partitions, a new model reads the same from the disk, and no byte outside
        // the tables differs from the copy.
        EXPECT_TRUE(SfdiskVerify(disk.Path(), 512, &report)) << report;
        EXPECT_EQ(SfdiskPartitions(disk.Path()), expected);
        MbrDisk again(&disk);
        ASSERT_FALSE(again.Parse());
        EXPECT_EQ(Rows(again), expected);
        std::string why;
        EXPECT_TRUE(SameOutside(before, disk.Path(), TableBytes(tables, 512), &why)) << why;
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(MbrDisk&)> edit;
    uint32_t error;
    // In these cases the first step succeeds and changes the model, so the checks that nothing
    // changed do not apply; only the error code is compared.
    bool first_step_stands = false;  // two steps: only the second is refused
};

TEST(MbrSfdiskIntegration, RefusedEditsChangeNothing) {
    REQUIRE_SFDISK();
    // Several cases turn on exact sectors. The primary at cylinder 9 (144585) touches no logical
    // but lies within 67584 to 367584, which the extended partition owns. The first primary ends
    // at 2048 + 32768 = 34816, just where the second starts, so no sector is left there for the
    // table a logical needs.
    const RefusalCase cases[] = {
        {"create inside an existing partition",
         [](MbrDisk& d) { d.CreatePrimary(20000, 20000, 0x83, false); }, Err::MbrRunsIntoNext},
        {"create across the start of a partition",
         [](MbrDisk& d) { d.CreatePrimary(63, 100000, 0x83, true); }, Err::MbrRunsIntoNext},
        {"create a primary in the room of the extended partition",
         [](MbrDisk& d) { d.CreatePrimary(9 * 16065, 16065, 0x83, true); }, Err::MbrRunsIntoNext},
        {"move onto another partition", [](MbrDisk& d) { d.Move(34816, 30000, 32768); },
         Err::MbrRunsIntoNext},
        {"resize past the end of the disk", [](MbrDisk& d) { d.Move(114688, 114688, kDisk); },
         Err::MbrBeyondDisk},
        {"type above 0xFF", [](MbrDisk& d) { d.SetType(2048, 0x100); }, Err::MbrTypeTooLarge},
        {"type of an extended partition", [](MbrDisk& d) { d.SetType(2048, 0x05); },
         Err::MbrNotPartitionType},
        {"hide a Linux primary without a saved-type record",
         [](MbrDisk& d) { d.SetHideMode(2048, Hidden); }, Err::MbrCannotHide},
        {"the middle logical becomes primary", [](MbrDisk& d) { d.SetPrimary(92160, true); },
         Err::MbrNotAtChainEnd},
        {"a primary with no free sector before it becomes logical",
         [](MbrDisk& d) { d.SetPrimary(34816, false); }, Err::MbrNoRoomForEbr},
        {"no region at the start", [](MbrDisk& d) { d.Delete(12345); }, Err::MbrNoRegion},
        {"a fifth primary",
         [](MbrDisk& d) {
             // Two primaries and the extended partition use three slots. This call takes the
             // fourth, so the next one finds none.
             d.CreatePrimary(24 * 16065, 16065, 0x83, true);
             d.CreatePrimary(27 * 16065, 16065, 0x83, true);
         },
         Err::MbrNoFreeSlot, true},
        {"a logical whose extended partition would cover a primary",
         [](MbrDisk& d) {
             // The space at 2048 is free after this, but an extended partition reaching from there
             // to its old end would also cover the primary at 34816.
             d.Delete(2048);
             d.CreateLogical(2048, 30000, 0x83, false);
         },
         Err::MbrRunsIntoNext, true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh f;
        ImageDisk& disk = f.disk;
        MbrDisk& mbr = f.mbr;
        ASSERT_FALSE(mbr.Parse());
        const std::vector<DumpRow> rows = Rows(mbr);
        try {
            c.edit(mbr);
            ADD_FAILURE() << "accepted";
        } catch (const Fdisk::Mbr::Error& e) {
            // Only the model's own error type is caught; another exception leaves the test body
            // and is reported by gtest as a failure.
            EXPECT_EQ(e.Code(), c.error) << std::hex << e.Code();
        }
        if (c.first_step_stands) continue;
        // A refused edit must leave no half-made change: same rows, not dirty, and a following
        // Commit that writes nothing.
        EXPECT_EQ(Rows(mbr), rows);
        EXPECT_FALSE(mbr.Dirty());
        ASSERT_FALSE(mbr.Commit());
        EXPECT_TRUE(disk.Written().empty());
    }
}

TEST(MbrSfdiskIntegration, TheFirstLogicalMakesTheExtendedPartitionAndTheLastTakesItAway) {
    REQUIRE_SFDISK();
    TempDir dir;
    ImageDisk disk = MakeDisk(dir, "d.img", "label: dos\nstart=2048, size=30000, type=83\n");
    MbrDisk mbr(&disk);
    ASSERT_FALSE(mbr.Parse());
    const uint64_t cyl = 16065;
    // CreateLogical returns the start it really used, one track behind the one asked for. The
    // later Delete needs this value, because partitions are looked up by their exact start.
    const uint64_t first = mbr.CreateLogical(4 * cyl, 2 * cyl, 0x83, true);
    EXPECT_EQ(first, 4 * cyl + 63);
    ASSERT_EQ(mbr.ExtendedSlot(), 1);
    const Entry ext = mbr.RootTail().GetEntry(1);
    EXPECT_EQ(ext.type, 0x05);
    EXPECT_EQ(ext.start, 4 * cyl);
    EXPECT_EQ(ext.count, 2 * cyl);  // exactly the table and the partition
    ASSERT_FALSE(mbr.Commit());
    std::string report;
    EXPECT_TRUE(SfdiskVerify(disk.Path(), 512, &report)) << report;
    // This dump is unfiltered, so the three rows are the primary, the extended partition and the
    // logical.
    EXPECT_EQ(SfdiskDump(disk.Path()).size(), 3u);

    mbr.Delete(first);
    EXPECT_EQ(mbr.ExtendedSlot(), -1);
    EXPECT_TRUE(mbr.RootTail().GetEntry(1).IsEmpty());
    ASSERT_FALSE(mbr.Commit());
    const auto rows = SfdiskDump(disk.Path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].start, 2048u);
}

TEST(MbrDisk, AnEmptyMbrIsWrittenOnlyOnceSomethingIsMadeOnIt) {
    TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("d.img"), kDisk);
    disk.SetGeometry(63, 254);
    MbrDisk mbr(&disk);
    mbr.InitEmpty();
    EXPECT_FALSE(mbr.Dirty());
    ASSERT_FALSE(mbr.Commit());
    EXPECT_TRUE(disk.Written().empty());
    // The asked start 1 moves up to the first track at 63, and the end comes to the cylinder
    // boundary 4 * 16065 = 64260, which leaves 64197 sectors.
    mbr.CreatePrimary(1, 4 * 16065, 0x0C, true);
    ASSERT_FALSE(mbr.Commit());
    EXPECT_EQ(disk.Written(), std::vector<uint64_t>{0});
    const Entry e = mbr.RootTail().GetEntry(0);
    EXPECT_EQ(e.start, 63u);  // the first track start
    EXPECT_EQ(e.count, 4 * 16065u - 63);
    // The new table carries the system's boot code, so that the disk starts
    // its active partition (empty code would leave the machine at a halt).
    const std::vector<uint8_t> sector = disk.ReadBytes(0, 512);
    EXPECT_TRUE(IsDefaultBootCode(sector.data()));
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
}

TEST(MbrSfdiskIntegration, NewTableIsWrittenBeforeTheLinkToIt) {
    REQUIRE_SFDISK();
    TempDir dir;
    ImageDisk disk = MakeDisk(dir, "d.img", kScript);
    MbrDisk mbr(&disk);
    ASSERT_FALSE(mbr.Parse());
    mbr.CreateLogical(9 * 16065, 16065, 0x83, true);
    ASSERT_FALSE(mbr.Commit());
    // The new table, then the last old one with its new link; sector 0 is
    // unchanged since the extended partition already spans the new one.
    EXPECT_EQ(disk.Written(), (std::vector<uint64_t>{9 * 16065, 112640}));

    // A failure on the link leaves a disk that still reads as before.
    ImageDisk disk2 = MakeDisk(dir, "e.img", kScript);
    const auto rows = SfdiskPartitions(disk2.Path());
    MbrDisk mbr2(&disk2);
    ASSERT_FALSE(mbr2.Parse());
    mbr2.CreateLogical(9 * 16065, 16065, 0x83, true);
    // The commit now fails at the sector that holds the link. The new table at 144585 is not
    // linked from anywhere, so the old chain still reads whole; with the link written first, a
    // failure could leave it pointing at a sector without a table.
    disk2.FailAt(112640);
    const Common::Error e = mbr2.Commit();
    EXPECT_EQ(e.Code(), Err::MbrTableIo);
    std::string report;
    EXPECT_TRUE(SfdiskVerify(disk2.Path(), 512, &report)) << report;
    EXPECT_EQ(SfdiskPartitions(disk2.Path()), rows);
}

TEST(MbrSfdiskIntegration, BrokenChainKeepsWhatLiesBeforeTheBreakAndRefusesChanges) {
    REQUIRE_SFDISK();
    TempDir dir;
    ImageDisk disk = MakeDisk(dir, "d.img", kScript);
    const uint8_t swapped[2] = {0xAA, 0x55};
    // WriteBytes is the test's own way to the image and must not count in Written, which is
    // expected to be empty at the end.
    disk.WriteBytes(90112 * 512 + 0x1FE, swapped, 2);  // the second table
    MbrDisk mbr(&disk);
    // A broken chain is not a failed Parse. The call succeeds, and Broken tells that the layout is
    // incomplete.
    ASSERT_FALSE(mbr.Parse());
    ASSERT_TRUE(mbr.Broken());
    std::vector<uint64_t> starts;
    for (const Region& r : mbr.Layout())
        if (r.kind != Region::Free) starts.push_back(r.start);
    // The logical at 69632 is described by the first table and survives. Those at 92160 and 114688
    // hang on the second table and what it links to, so they are missing.
    EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 34816, 69632}));
    try {
        // The spot is free and behind the extended partition, so the refusal comes from the broken
        // chain and not from the place asked for.
        mbr.CreatePrimary(24 * 16065, 16065, 0x83, true);
        ADD_FAILURE() << "a disk with a broken chain took a change";
    } catch (const Fdisk::Mbr::Error& e) {
        EXPECT_EQ(e.Code(), Err::MbrChainBroken);
    }
    ASSERT_FALSE(mbr.Commit());
    EXPECT_TRUE(disk.Written().empty());
}

struct DamageCase {
    const char* name;
    std::function<void(ImageDisk&)> damage;
    const char* reason;
};

TEST(MbrSfdiskIntegration, DamagedTablesAreShownButRefuseChanges) {
    REQUIRE_SFDISK();
    const DamageCase cases[] = {
        {"slot 1 starts inside the first primary",
         [](ImageDisk& d) {
             // The start is stored lowest byte first at offset 8 of the 16-byte entry, so these
             // bytes read 0x1000 = 4096. That is inside the first primary, which covers 2048 to
             // 34816.
             const uint8_t start[4] = {0x00, 0x10, 0x00, 0x00};  // 4096
             d.WriteBytes(0x1CE + 8, start, 4);
         },
         "partitions overlap"},
        {"slot 3 repeats slot 0",
         [](ImageDisk& d) {
             // 0x1EE is 0x1BE + 3 * 16, the fourth entry, which the script leaves unused.
             const auto first = d.ReadBytes(0x1BE, 16);
             d.WriteBytes(0x1EE, first.data(), 16);
         },
         "two MBR entries name the same start"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageDisk disk = MakeDisk(dir, "d.img", kScript);
        c.damage(disk);
        MbrDisk mbr(&disk);
        ASSERT_FALSE(mbr.Parse());
        ASSERT_TRUE(mbr.Broken());
        EXPECT_EQ(*mbr.Broken(), c.reason);
        // Even a delete is refused, although it could remove one of the entries in conflict.
        EXPECT_THROW(mbr.Delete(2048), Fdisk::Mbr::Error);
        EXPECT_THROW(mbr.CreatePrimary(24 * 16065, 16065, 0x83, true), Fdisk::Mbr::Error);
        ASSERT_FALSE(mbr.Commit());
        EXPECT_TRUE(disk.Written().empty());
    }
}

TEST(MbrDisk, SectorZeroWithoutSignatureIsNoMbr) {
    TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("d.img"), 4096);
    MbrDisk mbr(&disk);
    EXPECT_EQ(mbr.Parse().Code(), Err::MbrNoSignature);
    const uint8_t swapped[2] = {0xAA, 0x55};
    // The same two bytes in the wrong order must not pass, so the check has to look at their order
    // as well.
    disk.WriteBytes(0x1FE, swapped, 2);
    EXPECT_EQ(mbr.Parse().Code(), Err::MbrNoSignature);
    const uint8_t right[2] = {0x55, 0xAA};
    disk.WriteBytes(0x1FE, right, 2);
    // The signature alone is enough: a table with four empty entries is a valid MBR.
    EXPECT_FALSE(mbr.Parse());
    disk.FailAt(0);
    // A failed read has its own code, so callers can tell a disk without an MBR from one that
    // cannot be read.
    EXPECT_EQ(mbr.Parse().Code(), Err::MbrImageIo);
}

TEST(MbrSfdiskIntegration, FourKibibyteSectors) {
    REQUIRE_SFDISK();
    if (std::string why; !CanUseSectorSize(4096, &why)) GTEST_SKIP() << why;
    TempDir dir;
    const char* script =
        "label: dos\n"
        "start=256, size=8192, type=83\n"
        "start=8448, size=40000, type=5\n"
        "start=8704, size=8192, type=83\n";
    ImageDisk disk = MakeDisk(dir, "d.img", script, 65536, 4096);
    MbrDisk mbr(&disk);
    ASSERT_FALSE(mbr.Parse());
    EXPECT_EQ(Rows(mbr), SfdiskPartitions(disk.Path(), 4096));
    // 32130 to 48195 is behind the first logical, which ends at 16896, and still inside the
    // extended partition, which ends at 48448.
    mbr.CreateLogical(16065 * 2, 16065, 0x83, true);
    ASSERT_FALSE(mbr.Commit());
    std::string report;
    EXPECT_TRUE(SfdiskVerify(disk.Path(), 4096, &report)) << report;
    EXPECT_EQ(SfdiskPartitions(disk.Path(), 4096), Rows(mbr));
    // Guards the comparison above, which two empty lists would also satisfy.
    EXPECT_EQ(Rows(mbr).size(), 3u);
}

TEST(MbrSfdiskIntegration, BeyondTwoTebibytesNothingIsTruncated) {
    REQUIRE_SFDISK();
    TempDir dir;
    const uint64_t sectors = (uint64_t(1) << 32) + (uint64_t(1) << 21);  // 2 TiB + 1 GiB, sparse
    ImageDisk disk =
        MakeDisk(dir, "d.img", "label: dos\nstart=2048, size=2048, type=83\n", sectors);
    MbrDisk mbr(&disk);
    ASSERT_FALSE(mbr.Parse());
    const Region last = mbr.Layout().back();
    ASSERT_EQ(last.kind, Region::Free);
    EXPECT_GT(last.End(), uint64_t(1) << 32);
    try {
        // Cut to 32 bits, this start would become 64260, a free place that looks valid. The range
        // itself fits on the disk, as it ends 128520 sectors past 2^32 and the disk goes on for
        // 2097152, so only the width of the entry's fields can be the reason to refuse.
        mbr.CreatePrimary((uint64_t(1) << 32) + 16065 * 4, 16065 * 4, 0x83, true);
        ADD_FAILURE() << "a start past 32 bits was taken";
    } catch (const Fdisk::Mbr::Error& e) {
        EXPECT_EQ(e.Code(), Err::MbrBeyond32Bits);
    }
    EXPECT_FALSE(mbr.Dirty());

    MbrDisk protective(&disk);
    protective.InitProtective();
    ASSERT_FALSE(protective.Commit());
    const Entry e = protective.RootTail().GetEntry(0);
    EXPECT_EQ(e.type, 0xEE);
    EXPECT_EQ(e.start, 1u);
    // Behind sector 0 lie more sectors than 32 bits can count, so the size stops at the largest
    // value. Truncation would give 2^21 - 1 instead.
    EXPECT_EQ(e.count, 0xFFFFFFFFu);
}

}  // namespace

// Apple maps made by parted, edited and written by the map object, and read
// back by parted and partx after every write; the bytes outside what a write
// changes are compared with cmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "fdisk/ver2/applept/apple_partitions_remover.h"
#include "fdisk/ver2/applept/apple_partitions_safe.h"
#include "fdisk/ver2/applept/errors.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk::ApplePT;
using namespace TestSupport;

// Counted in 512-byte sectors: 262144 * 512 = 134217728 bytes. The last valid sector is kDisk - 1
// = 262143.
constexpr uint64_t kDisk = 262144;  // 128 MiB

struct Row {
    uint64_t start;
    uint64_t end;  // last sector
    std::string type;
    std::string name;
    friend bool operator==(const Row&, const Row&) = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.start << "-" << r.end << " " << r.type << " '" << r.name << "'}";
}

// Has to be a macro: the return must leave the test body itself, which a helper function could not
// do. The plain return also limits its use to functions returning void.
#define REQUIRE_TOOLS()                                  \
    do {                                                 \
        if (!TestSupport::RequireTool("parted")) return; \
        if (!TestSupport::RequireTool("partx")) return;  \
        if (!TestSupport::RequireTool("cmp")) return;    \
    } while (0)

// A failed ASSERT_EQ returns from this helper only, so the calling test runs on with the image as
// parted left it.
void Parted(const std::string& image, std::vector<std::string> args) {
    std::vector<std::string> argv = {"parted", "-s", image};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunTool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every entry in map order, as partx lists it.
std::vector<Row> PartxRows(const std::string& image) {
    // The column order must match the extraction below. NAME comes last because it is the one
    // field that may contain spaces.
    auto r =
        RunTool({"partx", "--show", "--noheadings", "-o", "NR,START,END,SECTORS,TYPE,NAME", image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t nr = 0, sectors = 0;
        Row row;
        fields >> nr >> row.start >> row.end >> sectors >> row.type;
        // Takes the rest of the line, so a name such as "fills a gap" stays whole. The erase drops
        // the column padding; for a blank name the search gives npos and the erase empties the
        // string.
        std::getline(fields, row.name);
        row.name.erase(0, row.name.find_first_not_of(' '));
        // Numbers must run from 1 without a gap, so a row's index plus one is its map position.
        EXPECT_EQ(nr, rows.size() + 1);
        // The end is inclusive: 2048 to 20479 is 18432 sectors.
        EXPECT_EQ(sectors, row.end - row.start + 1);
        rows.push_back(row);
    }
    return rows;
}

// The allocated entries as parted prints them: {map position, row}; parted
// shows no type, so the type is left empty.
std::vector<std::pair<uint64_t, Row>> PartedRows(const std::string& image, bool* is_mac,
                                                 std::string* complaint = nullptr) {
    // -m gives one record per line with fields split by colons, and "unit s" gives values such as
    // "2048s", which stoull reads up to the letter.
    auto r = RunTool({"parted", "-s", "-m", image, "unit", "s", "print"});
    std::vector<std::pair<uint64_t, Row>> rows;
    *is_mac = r.status == 0 && r.out.find(":mac:") != std::string::npos;
    if (complaint) *complaint = r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
        // Keeps partition records only. The disk's own record also has a size ending in "s" as its
        // second field, so its leading slash is what tells it apart; letting it through would make
        // stoull throw on the path.
        if (f.size() < 6 || f[1].empty() || f[1].back() != 's' || line.rfind("/", 0) == 0) continue;
        rows.push_back(
            {std::stoull(f[0]), {std::stoull(f[1]), std::stoull(f[2]), std::string(), f[5]}});
    }
    return rows;
}

// End() is one past the last sector, while partx and parted print the last one, hence the - 1.
std::vector<Row> OurRows(const EntryList& list) {
    std::vector<Row> rows;
    for (const auto& e : list)
        rows.push_back({e.FirstBlock(), e.End() - 1, e.Type().Text(), e.Name()});
    return rows;
}

// What partx and parted read from the image is what the map holds, and what
// a fresh load of the image holds.
void ExpectToolsRead(ImageDisk& disk, const ApplePartitionsBase& map) {
    // The map in memory is the reference, so call this only after its Write; an edit not yet
    // written shows up as a mismatch with both tools.
    const std::vector<Row> ours = OurRows(map.Entries());
    EXPECT_EQ(PartxRows(disk.Path()), ours);
    bool is_mac = false;
    std::string complaint;
    auto parted = PartedRows(disk.Path(), &is_mac, &complaint);
    EXPECT_TRUE(is_mac) << complaint;
    std::vector<std::pair<uint64_t, Row>> allocated;
    // Free entries are skipped but still use up a number, so i + 1 counts over the whole list and
    // the numbers may have gaps.
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i].type != "Apple_Free")
            allocated.push_back({i + 1, {ours[i].start, ours[i].end, "", ours[i].name}});
    // parted lists by first sector, numbered by map position.
    std::sort(allocated.begin(), allocated.end(),
              [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
    EXPECT_EQ(parted, allocated);
    // A separate object, so the rows come from the image and not from the state of the map under
    // test. Load gives a value that tests false on success.
    ApplePartitionsSafe back(&disk);
    ASSERT_FALSE(back.Load());
    EXPECT_EQ(OurRows(back.Entries()), ours);
}

// A 128 MiB image with a map from parted: two partitions and the free space
// around them.
ImageDisk PartedFixture(const TempDir& dir) {
    // The image is created, then changed by parted through its path, and opened only after the
    // last parted run, so the returned disk starts from the finished map.
    const std::string path = dir.File("mac.img");
    ImageDisk::Create(path, kDisk);
    Parted(path, {"mklabel", "mac"});
    Parted(path, {"mkpart", "first", "hfs+", "2048s", "20479s"});
    Parted(path, {"mkpart", "second", "ext2", "40960s", "81919s"});
    return ImageDisk::Open(path);
}

// Runs one edit and its Write; only the map's entry sectors up to the longer
// of the two lists may change.
template <class Edit>
void EditAndCheck(const TempDir& dir, ImageDisk& disk, ApplePartitionsSafe& map, Edit edit,
                  bool descriptor_too = false) {
    // The copy and the old entry count must be taken before the edit, as both describe the state
    // the write starts from.
    const std::string before = dir.File("before.img");
    std::filesystem::copy_file(disk.Path(), before,
                               std::filesystem::copy_options::overwrite_existing);
    const size_t old_entries = map.Entries().size();
    edit(map);
    const size_t written_before = disk.Written().size();
    map.Write();
    // Entry i of the list lies in sector i + 1. After a delete the list is shorter, but the
    // sectors of the old tail may still be rewritten, so the longer length sets the limit.
    const uint64_t last = std::max(old_entries, map.Entries().size());
    for (size_t i = written_before; i < disk.Written().size(); ++i) {
        const uint64_t s = disk.Written()[i];
        // Checks the write log as well as the bytes: a sector rewritten with its old content would
        // pass the cmp below.
        EXPECT_TRUE((s >= 1 && s <= last) || (descriptor_too && s == 0)) << "wrote sector " << s;
    }
    std::string why;
    // With last = 6 the range runs from byte 512 up to 3584, which is sectors 1 to 6;
    // descriptor_too starts it at byte 0.
    EXPECT_TRUE(
        SameOutside(before, disk.Path(), {{descriptor_too ? 0 : 512, 512 * (last + 1)}}, &why))
        << why;
    ExpectToolsRead(disk, map);
}

// Moves an entry the way the driver does: on a clone swapped back.
void MoveEntry(ApplePartitionsBase& map, uint64_t first, uint64_t new_first, uint64_t new_count) {
    // If ChangeLocation throws, Swap is not reached and the map keeps its old entries.
    auto work = map.Clone();
    work->ChangeLocation(first, new_first, new_count);
    map.Swap(*work);
}

// The expected rows are in map order, not disk order: the free entries come after the partitions.
// The capacity of 63 matches the map's own entry, sectors 1 to 63.
TEST(ApplePTIntegration, MapsMadeByPartedAreReadAsPartxListsThem) {
    REQUIRE_TOOLS();
    TempDir dir;
    auto disk = PartedFixture(dir);
    ApplePartitionsSafe map(&disk);
    ASSERT_FALSE(map.Load());
    EXPECT_EQ(map.Capacity(), 63u);
    EXPECT_EQ(map.BlockCount(), kDisk);
    EXPECT_EQ(OurRows(map.Entries()),
              (std::vector<Row>{{1, 63, "Apple_partition_map", "Apple"},
                                {2048, 20479, "Apple_HFS", "first"},
                                {40960, 81919, "Apple_UNIX_SVR2", "second"},
                                {64, 2047, "Apple_Free", "Extra"},
                                {20480, 40959, "Apple_Free", "Extra"},
                                {81920, kDisk - 1, "Apple_Free", "Extra"}}));
    ExpectToolsRead(disk, map);
}

// Each edit works on the result of the one before, so the steps can't be reordered.
TEST(ApplePTIntegration, EditsReadBackAfterEveryWrite) {
    REQUIRE_TOOLS();
    TempDir dir;
    auto disk = PartedFixture(dir);
    ApplePartitionsSafe map(&disk);
    ASSERT_FALSE(map.Load());

    EditAndCheck(dir, disk, map,
                 [](auto& m) { m.AddEntry(100000, 20000, 0, ApplePartitionType::HFS, "added"); });
    // 20480 + 20480 = 40960, so the new entry ends right where "second" starts and leaves no free
    // space between them.
    EditAndCheck(dir, disk, map, [](auto& m) {
        m.AddEntry(20480, 20480, 0, ApplePartitionType::HFS, "fills a gap");
    });
    EditAndCheck(dir, disk, map, [](auto& m) { m.Delete(2048); });
    EditAndCheck(dir, disk, map, [](auto& m) { MoveEntry(m, 100000, 200000, 30000); });
    // Grows into the free space behind it.
    EditAndCheck(dir, disk, map, [](auto& m) { MoveEntry(m, 40960, 40960, 50000); });
    // Two changes go out in a single write. The entry is found by its first sector, 200000 since
    // the move above.
    EditAndCheck(dir, disk, map, [](auto& m) {
        m.SetName(200000, "renamed");
        m.SetType(200000, ApplePartitionType::UnixSVR2);
    });
    // Numbers count from 0: number 1 is the second entry, right behind the map's own.
    EditAndCheck(dir, disk, map, [](auto& m) { m.SetNumberInOrder(200000, 1); });
    EXPECT_EQ(map.Entries()[1].Name(), "renamed");
    EditAndCheck(dir, disk, map, [](auto& m) { m.Delete(40960); });
}

TEST(ApplePTIntegration, NewMapIsReadAndEditedByParted) {
    REQUIRE_TOOLS();
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("new.img"), kDisk);
    const std::string before = dir.File("before.img");
    std::filesystem::copy_file(disk.Path(), before);
    ApplePartitionsSafe map(&disk);
    // CreateEmpty builds the map in memory; the image changes only with Write.
    ASSERT_FALSE(map.CreateEmpty());
    map.Write();
    std::string why;
    EXPECT_TRUE(SameOutside(before, disk.Path(), {{0, 3 * 512}}, &why)) << why;
    // The narrower range has to fail, which proves that the second entry, in sector 2, really
    // reached the image.
    EXPECT_FALSE(SameOutside(before, disk.Path(), {{0, 2 * 512}})) << "cmp sees sector 2 change";
    ExpectToolsRead(disk, map);

    // parted takes the map for its own and adds to it; we read its result.
    Parted(disk.Path(), {"mkpart", "byparted", "hfs+", "4096s", "8191s"});
    // Needs a new object, since the first map still holds the entries from before parted's change.
    ApplePartitionsSafe back(&disk);
    ASSERT_FALSE(back.Load());
    ExpectToolsRead(disk, back);
    EXPECT_NO_THROW(back.Find(4096));
}

TEST(ApplePTIntegration, RemovedMapIsGoneForPartedAndPartx) {
    REQUIRE_TOOLS();
    TempDir dir;
    auto disk = PartedFixture(dir);
    const std::string before = dir.File("before.img");
    std::filesystem::copy_file(disk.Path(), before);
    ApplePartitionsRemover remover(&disk);
    remover.Write();
    std::string why;
    // Only sectors 0 and 1 may change; entries from sector 2 on stay in the image, and the tools
    // must still find no map.
    EXPECT_TRUE(SameOutside(before, disk.Path(), {{0, 2 * 512}}, &why)) << why;
    // Starts as true so that the false checked below can only come from PartedRows.
    bool is_mac = true;
    PartedRows(disk.Path(), &is_mac);
    EXPECT_FALSE(is_mac);
    // The exit status is left unchecked; only the absence of Apple entries in the output counts.
    auto r = RunTool({"partx", "--show", disk.Path()});
    EXPECT_EQ(r.out.find("Apple"), std::string::npos) << r.out;
}

TEST(ApplePTIntegration, OverFullMapFailsBeforeWrite) {
    REQUIRE_TOOLS();
    TempDir dir;
    auto disk = PartedFixture(dir);
    ApplePartitionsSafe map(&disk);
    ASSERT_FALSE(map.Load());
    uint32_t raised = 0;
    // Entries of 50 sectors every 100 leave a gap of 50 after each, so the free space is split
    // again and again and one add can need two entries.
    for (uint64_t s = 90000; s < kDisk && !raised; s += 100) {
        try {
            map.AddEntry(s, 50, 0, ApplePartitionType::HFS, "many");
        } catch (const Error& e) {
            // A nonzero code also ends the loop; 0 afterwards would mean no add failed.
            raised = e.Code();
        }
    }
    EXPECT_EQ(raised, Err::MapFull);
    EXPECT_LE(map.Entries().size(), map.Capacity());
    // The failing add may need two entries, so the map can stop one short of full: 62 entries fit
    // in 63, but 64 do not.
    EXPECT_GE(map.Entries().size() + 2, map.Capacity());
    // The failed add must leave the map in a state that can still be written and read back.
    EXPECT_NO_THROW(map.Write());
    ExpectToolsRead(disk, map);
}

TEST(ApplePTIntegration, DisksOf2To32SectorsGetNoMap) {
    REQUIRE_TOOLS();
    TempDir dir;
    {
        auto disk = ImageDisk::Create(dir.File("huge.img"), 1ull << 32);
        ApplePartitionsSafe map(&disk);
        EXPECT_EQ(map.CreateEmpty().Code(), Err::OutOfMapRange);
        // After the refused CreateEmpty, Write must not touch the disk; both the write log and the
        // first 4096 bytes are checked.
        map.Write();
        EXPECT_TRUE(disk.Written().empty());
        EXPECT_EQ(disk.ReadBytes(0, 4096), std::vector<uint8_t>(4096, 0));
    }
    {
        // The largest disk a map can describe: free space to its last sector.
        auto disk = ImageDisk::Create(dir.File("largest.img"), (1ull << 32) - 1);
        ApplePartitionsSafe map(&disk);
        ASSERT_FALSE(map.CreateEmpty());
        map.Write();
        ExpectToolsRead(disk, map);
        // A disk of 4294967295 sectors ends at sector 4294967294. The free entry is last in the
        // map, so back() is the row to check.
        EXPECT_EQ(PartxRows(disk.Path()).back().end, (1ull << 32) - 2);
    }
}

}  // namespace

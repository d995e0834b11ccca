/*
 * Runs the map classes against disk images in temporary directories. LayMap writes sectors by
 * hand, for damaged or unusual maps, while NewMap starts from what CreateEmpty makes. Edits are
 * checked by turning the entry list into Range values, and refusals by comparing the error number
 * RaisedCode answers. Tests of Write look at the disk's record of written sectors and often load
 * the map again with a second object, so that the result is judged from the disk and not from
 * memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/applept/apple_partitions.h"
#include "fdisk/ver2/applept/apple_partitions_remover.h"
#include "fdisk/ver2/applept/apple_partitions_safe.h"
#include "fdisk/ver2/applept/errors.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk::ApplePT;
using TestSupport::ImageDisk;
using TestSupport::TempDir;

// Equality covers these four fields only. An entry's status and data count are not part of it, so
// tests that care check them separately.
struct Range {
    uint64_t first;
    uint64_t count;
    std::string type;
    std::string name;
    friend bool operator==(const Range&, const Range&) = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << "{" << r.first << ", " << r.count << ", " << r.type << ", '" << r.name << "'}";
}

// Keeps the list's order, so comparing two results checks the order of the entries as well as
// their contents.
std::vector<Range> Ranges(const EntryList& list) {
    std::vector<Range> out;
    for (const auto& e : list)
        out.push_back({e.FirstBlock(), e.BlockCount(), e.Type().Text(), e.Name()});
    return out;
}

const std::string kMap = "Apple_partition_map";
const std::string kFree = "Apple_Free";
const std::string kHfs = "Apple_HFS";

void PutBe(std::vector<uint8_t>& b, size_t off, uint64_t v, int bytes) {
    // Stores the highest byte first: 512 in two bytes becomes 0x02, 0x00.
    for (int i = 0; i < bytes; ++i) b[off + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Lays a map by hand: the descriptor and one entry per sector.
void LayMap(ImageDisk& disk, uint16_t block_size, uint32_t block_count,
            const std::vector<Range>& entries, uint32_t capacity = 63, uint32_t announced = 0) {
    std::vector<uint8_t> s(512, 0);
    s[0] = 'E', s[1] = 'R';
    PutBe(s, 2, block_size, 2);
    PutBe(s, 4, block_count, 4);
    disk.WriteBytes(0, s.data(), s.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The buffer is reused, so without clearing it a longer name or type of the entry before
        // would show through.
        std::fill(s.begin(), s.end(), 0);
        s[0] = 'P', s[1] = 'M';
        // Zero stands for the true number of entries; another value lets a test announce a count
        // that does not match what is laid.
        PutBe(s, 4, announced ? announced : entries.size(), 4);
        PutBe(s, 8, entries[i].first, 4);
        PutBe(s, 12, entries[i].count, 4);
        // The copy has no bound: a name must fit the 32 bytes before the type field at offset 48,
        // or it would run into that field.
        std::memcpy(&s[16], entries[i].name.data(), entries[i].name.size());
        std::memcpy(&s[48], entries[i].type.data(), entries[i].type.size());
        // In the first entry this field carries the map's capacity, the value Load later answers
        // from Capacity. In the others it is the data count, equal to the block count.
        PutBe(s, 84, i == 0 ? capacity : entries[i].count, 4);
        // Sector 0 belongs to the descriptor, so entry i lies in sector i + 1.
        disk.WriteBytes(512 * (i + 1), s.data(), s.size());
    }
}

// The map of a 1,000,000-sector disk that CreateEmpty makes.
struct NewMap {
    // The member order matters: the image lives in the directory and the map holds a pointer to
    // the image, so each is built after, and destroyed before, what it relies on.
    TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("disk.img"), 1000000);
    ApplePartitionsSafe map{&disk};
    NewMap() { EXPECT_FALSE(map.CreateEmpty()); }
};

// Answers 0 when nothing was raised, so a refusal that fails to happen shows up as a wrong number.
// Exceptions of other types pass through and fail the test.
template <class F>
uint32_t RaisedCode(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.Code();
    }
    return 0;
}

// Reaches the stored list directly, as no editor lets it outgrow the map.
class Overfilled : public ApplePartitionsSafe {
public:
    explicit Overfilled(const ApplePartitionsSafe& map) : ApplePartitionsSafe(map) {}
    // Fills the list up to the given total, counting what is already there. The growing size gives
    // each new entry a first block of its own: with 2 entries present, the first one added starts
    // at 100002.
    void Stuff(size_t entries) {
        while (entries_.size() < entries)
            entries_.push_back(MakeEntry(uint32_t(100000 + entries_.size()), 1, 0,
                                         ApplePartitionType::HFS, "stuffed"));
        entries_changed_ = true;
    }
};

TEST(AppleEntry, FreeEntriesAreNamedBySize) {
    struct Case {
        uint32_t count;
        uint32_t status;
        std::string name;
    };
    // The two counts lie on either side of the limit: 0x40000 blocks still make a plain free
    // entry, one more block brings the status 0x33 and the name "Extra".
    for (const Case& c : {Case{0x40000, 0, ""}, Case{0x40001, 0x33, "Extra"}}) {
        SCOPED_TRACE(c.count);
        EntryList list;
        AddFreeEntry(list, 64, c.count);
        EXPECT_EQ(list[0].Status(), c.status);
        EXPECT_EQ(list[0].Name(), c.name);
        EXPECT_EQ(list[0].DataCount(), c.count);
        // MarkFree after a change of size: only status and name change.
        ApplePartitionEntry e =
            MakeEntry(64, 0x40001 ^ c.count ^ 0x40000, 7, ApplePartitionType::Free, "Keepname");
        // The entry was made with the other case's count, since the XOR turns 0x40000 into 0x40001
        // and back. MarkFree thus has to judge by the new size.
        e.SetBlockCount(c.count);
        MarkFree(e);
        EXPECT_EQ(e.Status(), c.status);
        EXPECT_EQ(e.Name(), c.name.empty() ? std::string() : "Extra");
        // "Extra" and its null fill bytes 0 to 5 of the name field, so bytes 6 and 7 still hold
        // the end of "Keepname".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.NameBytes()) + 6, 2), "me")
            << "the rest of the name field stays";
    }
}

TEST(AppleEntry, TypeIsBoundedText) {
    EXPECT_EQ(ApplePartitionType("Apple_HFS"), ApplePartitionType::HFS);
    // One type being the beginning of another is not enough for equality.
    EXPECT_FALSE(ApplePartitionType("Apple_HFSX") == ApplePartitionType::HFS);
    const std::string long_type(40, 'T');
    // The type field has 32 bytes, so 40 characters are cut to 32.
    EXPECT_EQ(ApplePartitionType(long_type).Text(), std::string(32, 'T'));
    uint8_t raw[ApplePartitionEntry::kSize] = {'P', 'M'};
    // The 15 bytes are ten of text, the null and "junk", so the text ends at offset 10 and the
    // junk starts at 11.
    std::memcpy(raw + 48, "Apple_Free\0junk", 15);
    ApplePartitionEntry e = ApplePartitionEntry::FromBytes(raw);
    EXPECT_TRUE(e.IsFree());
    EXPECT_EQ(e.Raw()[48 + 11], 0) << "bytes after the type's end are cleared";
}

TEST(AppleMap, LoadReadsDescriptorAndEntries) {
    struct Case {
        const char* what;
        uint16_t block_size;
        std::vector<Range> entries;
        uint32_t capacity;
        uint32_t announced;
        uint32_t error;
        // The number of entries expected to stay in the list, also after a failed load, which
        // keeps what it read before the error.
        size_t loaded;
    };
    const std::vector<Range> three = {
        {1, 63, kMap, "Apple"}, {64, 936, kHfs, "data"}, {1000, 100, kFree, ""}};
    // In the third case the first entry, which carries the capacity of 2, is kept, and the
    // announced 3 is refused. In the last, 4 are announced but only three laid, so the fourth
    // sector has no signature.
    const Case cases[] = {
        {"three entries", 512, three, 63, 0, 0, 3},
        {"block size below the sector size", 256, three, 63, 0, Err::BlockSizeTooSmall, 0},
        {"more entries announced than the map holds", 512, three, 2, 0, Err::MapFull, 1},
        {"an entry missing", 512, three, 63, 4, Err::NoEntrySignature, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto disk = ImageDisk::Create(dir.File("d.img"), 2000);
        LayMap(disk, c.block_size, 2000, c.entries, c.capacity, c.announced);
        ApplePartitionsSafe map(&disk);
        EXPECT_EQ(map.Load().Code(), c.error);
        EXPECT_EQ(map.StoredEntries().size(), c.loaded);
        if (!c.error) {
            EXPECT_EQ(map.Capacity(), 63u);
            EXPECT_EQ(map.GetEntryCount(), 3u);
            EXPECT_EQ(map.BlockSize(), 512u);
            EXPECT_EQ(map.BlockCount(), 2000u);
            EXPECT_TRUE(map.IsOrdered());
            EXPECT_EQ(Ranges(map.Entries()), three);
        }
    }
    TempDir dir;
    auto blank = ImageDisk::Create(dir.File("blank.img"), 2000);
    // The untouched image has no "ER" in sector 0, so the load ends before an entry is read.
    EXPECT_EQ(ApplePartitionsSafe(&blank).Load().Code(), Err::NoDescriptor);
    LayMap(blank, 512, 2000, three);
    // Sector 2 holds the second entry, so exactly one entry has been read when the error comes.
    blank.FailAt(2);
    ApplePartitionsSafe broken(&blank);
    EXPECT_TRUE(broken.Load().Failed()) << "a read error is answered";
    EXPECT_EQ(broken.StoredEntries().size(), 1u);
}

TEST(AppleMap, UnorderedMapKeepsDiskOrderInSafeAndIsSortedInPlain) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 2000);
    // The entry at 64 stands before the one at 40, which is what makes this map unordered.
    const std::vector<Range> entries = {
        {1, 39, kMap, "Apple"}, {64, 100, kHfs, "b"}, {40, 24, kHfs, "a"}};
    LayMap(disk, 512, 2000, entries, 39);
    ApplePartitionsSafe safe(&disk);
    ASSERT_FALSE(safe.Load());
    EXPECT_FALSE(safe.IsOrdered());
    EXPECT_EQ(Ranges(safe.Entries()), entries);

    // The same disk read by the other variant: its entries are sorted by first block, and the
    // unclaimed rest, 2000 - 164 = 1836 blocks, is listed as free although no entry on the disk
    // says so.
    ApplePartitions plain(&disk);
    ASSERT_FALSE(plain.Load());
    EXPECT_EQ(Ranges(plain.Entries()), (std::vector<Range>{{1, 39, kMap, "Apple"},
                                                           {40, 24, kHfs, "a"},
                                                           {64, 100, kHfs, "b"},
                                                           {164, 1836, kFree, ""}}));
}

TEST(AppleMap, CreateEmptyLaysANewMapOnWrite) {
    NewMap m;
    // The map takes sectors 1 to 63 behind the descriptor, which leaves 1000000 - 64 = 999936
    // blocks free.
    EXPECT_EQ(Ranges(m.map.Entries()),
              (std::vector<Range>{{1, 63, kMap, "Apple"}, {64, 999936, kFree, ""}}));
    EXPECT_EQ(m.map.Entries()[0].Status(), 3u);
    EXPECT_EQ(m.map.Entries()[1].Status(), 0x33u);
    EXPECT_EQ(m.map.Capacity(), 63u);
    EXPECT_TRUE(m.disk.Written().empty()) << "nothing before Write";
    m.map.Write();
    // The entries are written before the descriptor in sector 0. On a blank disk, a write that
    // stops early thus leaves no descriptor for Load to find.
    EXPECT_EQ(m.disk.Written(), (std::vector<uint64_t>{1, 2, 0}));
    const auto s0 = m.disk.ReadBytes(0, 512);
    // After the signature come the block size, 0x0200 = 512, and the block count, 0x000F4240 =
    // 1000000, both with the high byte first.
    EXPECT_EQ(std::vector<uint8_t>(s0.begin(), s0.begin() + 8),
              (std::vector<uint8_t>{'E', 'R', 0x02, 0x00, 0x00, 0x0F, 0x42, 0x40}));
    ApplePartitionsSafe again(&m.disk);
    ASSERT_FALSE(again.Load());
    EXPECT_EQ(Ranges(again.Entries()), Ranges(m.map.Entries()));
    EXPECT_EQ(again.GetEntryCount(), 2u);
}

TEST(AppleMap, CreateEmptyRefusesDisksTheMapCannotDescribe) {
    struct Case {
        const char* what;
        uint64_t sectors;
        uint8_t track;
        uint32_t error;
    };
    // The largest disk accepted has 2^32 - 1 sectors, the highest count 32 bits can hold. With 64
    // sectors, the descriptor and a 63-sector map use up the whole disk and leave nothing for a
    // free entry.
    const Case cases[] = {
        {"2^32 sectors", 1ull << 32, 63, Err::OutOfMapRange},
        {"beyond 2^32 sectors", (1ull << 32) + 1000, 63, Err::OutOfMapRange},
        {"2^32 - 1 sectors", (1ull << 32) - 1, 63, 0},
        {"no room for free space", 64, 63, Err::OutOfMapRange},
        {"a one-sector track", 1000, 1, Err::MapFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto disk = ImageDisk::Create(dir.File("d.img"), c.sectors);
        // The sectors per track set the size of the new map, so a track of one sector leaves room
        // for a single entry where two are needed.
        disk.SetGeometry(c.track, 15);
        ApplePartitionsSafe map(&disk);
        EXPECT_EQ(map.CreateEmpty().Code(), c.error);
        // Called after a refused CreateEmpty too, to show that nothing is then left to write.
        map.Write();
        if (c.error) {
            EXPECT_TRUE(disk.Written().empty());
            EXPECT_TRUE(map.Entries().empty());
        } else {
            EXPECT_EQ(map.Entries().back().End(), c.sectors) << "free space to the last sector";
        }
    }
}

TEST(AppleSafe, AddSplitsOneFreeEntry) {
    {
        NewMap m;
        // Starts exactly where the free entry starts, so it takes that entry's slot and only the
        // tail is new: 1000000 - 1064 = 998936 blocks.
        m.map.AddEntry(64, 1000, 0, ApplePartitionType::HFS, "first");
        EXPECT_EQ(Ranges(m.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                               {64, 1000, kHfs, "first"},
                                                               {1064, 998936, kFree, "Extra"}}));
    }
    {
        NewMap m;
        // Starts inside the free entry, which is cut in two: 2000 - 64 = 1936 blocks before and
        // 997000 after.
        m.map.AddEntry(2000, 1000, 0, ApplePartitionType::HFS, "mid");
        EXPECT_EQ(Ranges(m.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                               {64, 1936, kFree, ""},
                                                               {2000, 1000, kHfs, "mid"},
                                                               {3000, 997000, kFree, "Extra"}}));
        // The part in front has shrunk below the 0x40000 limit and loses the status of a large
        // free entry, while the part behind is still above it.
        EXPECT_EQ(m.map.Entries()[1].Status(), 0u);
        EXPECT_EQ(m.map.Entries()[3].Status(), 0x33u);
        EXPECT_TRUE(m.map.EntriesChanged());
    }
}

TEST(AppleSafe, AddRefusals) {
    struct Case {
        const char* what;
        uint64_t first;
        uint64_t count;
        uint32_t error;
    };
    // Blocks 10 to 19 belong to the map's own entry, and 999000 + 2000 runs past block 1000000, so
    // in neither case does a free entry contain the range. Cut to 32 bits, the fourth start would
    // be 100, a free block, so a refusal shows that it was not cut.
    const Case cases[] = {
        {"inside the map's own entry", 10, 10, Err::NoSuchEntry},
        {"past the disk end", 999000, 2000, Err::NoSuchEntry},
        {"empty", 100, 0, Err::OutOfMapRange},
        {"first block beyond 32 bits (not cut to 100)", (1ull << 32) + 100, 10, Err::OutOfMapRange},
        {"count beyond 32 bits", 100, 1ull << 32, Err::OutOfMapRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewMap m;
        const auto before = Ranges(m.map.Entries());
        EXPECT_EQ(
            RaisedCode([&] { m.map.AddEntry(c.first, c.count, 0, ApplePartitionType::HFS, "x"); }),
            c.error);
        // A refusal must also leave the list as it was, not only raise the right error.
        EXPECT_EQ(Ranges(m.map.Entries()), before);
    }
}

TEST(AppleSafe, AddRefusesRangesClaimedTwiceOnADamagedMap) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 2000);
    // A free entry over an allocated one, and two free entries over each
    // other.
    LayMap(disk, 512, 2000,
           {{1, 63, kMap, "Apple"},
            {64, 500, kHfs, "data"},
            {64, 1000, kFree, ""},
            {1000, 1000, kFree, ""},
            {1500, 500, kFree, ""}});
    ApplePartitionsSafe map(&disk);
    ASSERT_FALSE(map.Load());
    // One free entry, {64, 1000}, contains blocks 100 to 109, but "data" holds them too, so the
    // overlap check refuses.
    EXPECT_EQ(RaisedCode([&] { map.AddEntry(100, 10, 0, ApplePartitionType::HFS, "x"); }),
              Err::RangeClaimedTwice);
    // Both {1000, 1000} and {1500, 500} contain blocks 1600 to 1609, so here the search for a free
    // entry itself finds the double claim.
    EXPECT_EQ(RaisedCode([&] { map.AddEntry(1600, 10, 0, ApplePartitionType::HFS, "x"); }),
              Err::RangeClaimedTwice);
    EXPECT_FALSE(map.EntriesChanged());
}

TEST(AppleSafe, MapFullIsRefusedBeforeWrite) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 100000);
    disk.SetGeometry(6, 15);  // a map of 6 entries
    ApplePartitionsSafe map(&disk);
    ASSERT_FALSE(map.CreateEmpty());
    // The new map has 2 entries, and a split in the middle adds two more.
    map.AddEntry(100, 10, 0, ApplePartitionType::HFS, "a");  // 4 entries
    ASSERT_EQ(map.Entries().size(), 4u);
    // Capacity - 2 entries: a split in the middle makes exactly 6.
    // One more entry reaches capacity - 1, where every Add is refused, even
    // one that would replace a free entry without growing the list.
    map.AddEntry(200, 10, 0, ApplePartitionType::HFS, "b");
    ASSERT_EQ(map.Entries().size(), 6u);
    EXPECT_EQ(RaisedCode([&] { map.AddEntry(210, 10, 0, ApplePartitionType::HFS, "c"); }),
              Err::MapFull);
    // A list exactly as long as the capacity is still written and read back; only a longer one is
    // refused.
    map.Write();
    ApplePartitionsSafe back(&disk);
    ASSERT_FALSE(back.Load());
    EXPECT_EQ(back.Entries().size(), 6u);

    // A map read with capacity - 1 entries, and one read full: refused before
    // anything could reach Write.
    for (size_t entries : {5, 6}) {
        SCOPED_TRACE(entries);
        std::vector<Range> laid = {{1, 6, kMap, "Apple"}};
        // Fills the map with allocated entries of 10 blocks, leaving one place for the free entry.
        // For 5 entries these start at 7, 17 and 27, and the free entry follows at 37.
        for (uint64_t s = 7; laid.size() + 1 < entries; s += 10) laid.push_back({s, 10, kHfs, "p"});
        laid.push_back({laid.back().first + laid.back().count, 1000, kFree, ""});
        auto other = ImageDisk::Create(dir.File("full.img"), 2000);
        LayMap(other, 512, 2000, laid, 6);
        ApplePartitionsSafe full(&other);
        ASSERT_FALSE(full.Load());
        ASSERT_EQ(full.Entries().size(), entries);
        EXPECT_EQ(RaisedCode([&] {
                      // The range lies inside the free entry, so the split would need two more
                      // places: 7 or 8 entries in a map of 6.
                      full.AddEntry(laid.back().first + 100, 10, 0, ApplePartitionType::HFS, "d");
                  }),
                  Err::MapFull);
        EXPECT_FALSE(full.EntriesChanged());
    }
}

TEST(AppleSafe, DeleteMergesWithFreeNeighbours) {
    NewMap m;
    m.map.AddEntry(2000, 1000, 0, ApplePartitionType::HFS, "mid");
    // Free entries lie on both sides, so three entries become one: 1936 + 1000 + 997000 = 999936
    // blocks.
    m.map.Delete(2000);
    EXPECT_EQ(Ranges(m.map.Entries()),
              (std::vector<Range>{{1, 63, kMap, "Apple"}, {64, 999936, kFree, ""}}))
        << "the preceding free entry covers all three; its name and status stay";

    NewMap n;
    n.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
    n.map.AddEntry(164, 100, 0, ApplePartitionType::HFS, "b");
    n.map.AddEntry(264, 100, 0, ApplePartitionType::HFS, "c");
    // With no free neighbour to merge into, the entry itself turns free and keeps its place in the
    // list.
    n.map.Delete(164);  // allocated neighbours on both sides
    EXPECT_EQ(Ranges(n.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                           {64, 100, kHfs, "a"},
                                                           {164, 100, kFree, ""},
                                                           {264, 100, kHfs, "c"},
                                                           {364, 999636, kFree, "Extra"}}));
    EXPECT_EQ(RaisedCode([&] { n.map.Delete(1); }), Err::NotSupported) << "the map itself";
    // Block 165 lies within an entry but does not start one, and entries are found by their first
    // block only.
    EXPECT_EQ(RaisedCode([&] { n.map.Delete(165); }), Err::NoSuchEntry);
}

TEST(AppleSafe, ChangeLocation) {
    {  // into a free entry of exactly the new size
        NewMap m;
        m.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
        m.map.AddEntry(264, 100, 0, ApplePartitionType::HFS, "b");
        m.map.AddEntry(464, 100, 0, ApplePartitionType::HFS, "c");
        // free: {164, 100} {364, 100} {564, ...}
        m.map.ChangeLocation(64, 364, 100);
        // The free neighbour takes the old blocks; the consumed entry goes.
        EXPECT_EQ(Ranges(m.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                               {364, 100, kHfs, "a"},
                                                               {64, 200, kFree, ""},
                                                               {264, 100, kHfs, "b"},
                                                               {464, 100, kHfs, "c"},
                                                               {564, 999436, kFree, "Extra"}}));
    }
    {  // grows into its free neighbour in place
        NewMap m;
        m.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
        // The entry takes 200 blocks from the free entry behind it, which now starts at 64 + 300 =
        // 364. The number of entries stays the same.
        m.map.ChangeLocation(64, 64, 300);
        EXPECT_EQ(Ranges(m.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                               {64, 300, kHfs, "a"},
                                                               {364, 999636, kFree, "Extra"}}));
    }
    {  // shrinks from the front between allocated neighbours: a gap opens
        NewMap m;
        m.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
        m.map.AddEntry(164, 100, 0, ApplePartitionType::HFS, "b");
        m.map.AddEntry(264, 100, 0, ApplePartitionType::HFS, "c");
        // The end stays at block 264 and the start moves up by 20, so the gap is {164, 20}. It
        // stands last in the expected list because new free entries are appended.
        m.map.ChangeLocation(164, 184, 80);
        EXPECT_EQ(Ranges(m.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                               {64, 100, kHfs, "a"},
                                                               {184, 80, kHfs, "b"},
                                                               {264, 100, kHfs, "c"},
                                                               {364, 999636, kFree, "Extra"},
                                                               {164, 20, kFree, ""}}));
    }
    {  // refusals leave the map as it was
        NewMap m;
        m.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
        m.map.AddEntry(164, 100, 0, ApplePartitionType::HFS, "b");
        const auto before = Ranges(m.map.Entries());
        EXPECT_EQ(RaisedCode([&] { m.map.ChangeLocation(164, 100, 50); }), Err::NoFreeSpace);
        EXPECT_EQ(RaisedCode([&] { m.map.ChangeLocation(164, 999990, 100); }), Err::NoFreeSpace);
        EXPECT_EQ(RaisedCode([&] { m.map.ChangeLocation(1, 100, 63); }), Err::NotSupported);
        EXPECT_EQ(RaisedCode([&] { m.map.ChangeLocation(164, 300, 0); }), Err::OutOfMapRange);
        // One comparison after the four refusals is enough, as a change made by one of them would
        // still show here.
        EXPECT_EQ(Ranges(m.map.Entries()), before);
    }
}

TEST(AppleSafe, ChangeLocationThatOverfillsTheMapIsRefused) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 2000);
    // "a" between two allocated entries, in a map of 6 entries holding 5.
    LayMap(disk, 512, 2000,
           {{1, 6, kMap, "Apple"},
            {7, 10, kHfs, "x"},
            {17, 10, kHfs, "a"},
            {27, 10, kHfs, "y"},
            {37, 1963, kFree, ""}},
           6);
    ApplePartitionsSafe map(&disk);
    ASSERT_FALSE(map.Load());
    // Its old place, and the free space before and after the new place,
    // make 7 entries.
    const auto before = Ranges(map.Entries());
    // Of the 5 entries the free one is used up, and {17, 10}, {37, 463} and {510, 1490} are added:
    // 5 - 1 + 3 = 7, one more than fits.
    EXPECT_EQ(RaisedCode([&] { map.ChangeLocation(17, 500, 10); }), Err::MapFull);
    EXPECT_EQ(Ranges(map.Entries()), before);
    EXPECT_FALSE(map.EntriesChanged());
    // At the start of the free space only one free entry is added: 6 fit.
    map.ChangeLocation(17, 37, 10);
    EXPECT_EQ(map.Entries().size(), 6u);
}

TEST(AppleSafe, SetNumberInOrder) {
    NewMap m;
    m.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
    m.map.AddEntry(164, 100, 0, ApplePartitionType::HFS, "b");  // 4 entries
    EXPECT_EQ(RaisedCode([&] { m.map.SetNumberInOrder(64, 0); }), Err::PositionZero);
    // With 4 entries the positions run from 0 to 3, so 4 is the first one beyond the end.
    EXPECT_EQ(RaisedCode([&] { m.map.SetNumberInOrder(64, 4); }), Err::PositionBeyondEnd);
    EXPECT_EQ(RaisedCode([&] { m.map.SetNumberInOrder(1, 2); }), Err::NotSupported);
    // The position is the index the entry has afterwards: "a" goes from 1 to 2, and "b" moves up
    // to 1.
    m.map.SetNumberInOrder(64, 2);
    EXPECT_EQ(Ranges(m.map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                           {164, 100, kHfs, "b"},
                                                           {64, 100, kHfs, "a"},
                                                           {264, 999736, kFree, "Extra"}}));
}

TEST(AppleMap, WriteRewritesOnlyTheListedEntries) {
    NewMap m;
    for (uint64_t s : {64, 164, 264}) m.map.AddEntry(s, 100, 0, ApplePartitionType::HFS, "p");
    m.map.Write();  // five entries
    ASSERT_EQ(m.map.GetEntryCount(), 5u);
    m.map.Delete(264);
    // Each of the two deletes merges with the free entry behind it, so the list shrinks by one
    // entry each time.
    m.map.Delete(164);  // three entries
    ASSERT_EQ(m.map.Entries().size(), 3u);
    // Sectors 4 and 5 hold the fourth and fifth entries of the earlier write, which the shorter
    // list no longer covers.
    const auto s4 = m.disk.ReadBytes(4 * 512, 512), s5 = m.disk.ReadBytes(5 * 512, 512);
    std::vector<uint64_t> written_before = m.disk.Written();
    m.map.Write();
    // The record of written sectors only grows, so the part past its earlier length is what the
    // second Write did.
    std::vector<uint64_t> written(m.disk.Written().begin() + ptrdiff_t(written_before.size()),
                                  m.disk.Written().end());
    // Sector 0 is missing because the descriptor did not change since the first Write.
    EXPECT_EQ(written, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(m.disk.ReadBytes(4 * 512, 512), s4);
    EXPECT_EQ(m.disk.ReadBytes(5 * 512, 512), s5);
    ApplePartitionsSafe back(&m.disk);
    ASSERT_FALSE(back.Load());
    EXPECT_EQ(back.GetEntryCount(), 3u) << "readers stop at the announced count";
    EXPECT_EQ(Ranges(back.Entries()), Ranges(m.map.Entries()));
}

TEST(AppleMap, WriteFailures) {
    {  // a list longer than the map (past every editor's check) writes nothing
        NewMap m;
        // Writes the valid map first, so that the later comparison counts only what the overfull
        // list would add.
        m.map.Write();
        const size_t before = m.disk.Written().size();
        Overfilled over(m.map);
        over.Stuff(64);  // one more than its 63 blocks
        // The length is checked before the first sector is written, so the refusal leaves the
        // valid map on the disk whole.
        EXPECT_EQ(RaisedCode([&] { over.Write(); }), Err::MapFull);
        EXPECT_EQ(m.disk.Written().size(), before);
        EXPECT_TRUE(over.EntriesChanged());
    }
    {  // an I/O error is raised with the disk's error; the flags stay
        NewMap m;
        m.disk.FailAt(2);
        try {
            m.map.Write();
            // Reached only if Write does not raise; without it the checks in the handler would be
            // skipped unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.LocationCode() != 0, true);
            EXPECT_TRUE(e.Failed());
        }
        // Both flags must survive the failure, or a later Write would take the map for saved.
        EXPECT_TRUE(m.map.EntriesChanged());
        EXPECT_TRUE(m.map.DescriptorChanged());
        // Sector 1 was written, sector 2 failed, and the descriptor, due last, was not reached.
        EXPECT_EQ(m.disk.Written(), (std::vector<uint64_t>{1}));
    }
}

TEST(AppleMap, EditorsAndClone) {
    NewMap m;
    m.map.AddEntry(64, 100, 0, ApplePartitionType::HFS, "a");
    // Taken before the edits below, so it must still show the old name afterwards.
    auto copy = m.map.Clone();
    m.map.SetName(64, std::string(40, 'n'));
    m.map.SetType(64, ApplePartitionType::UnixSVR2);
    m.map.SetStatus(64, 0x7F);
    const ApplePartitionEntry& e = m.map.Find(64);
    // The name field holds 32 bytes, so 40 characters are cut to 32.
    EXPECT_EQ(e.Name(), std::string(32, 'n'));
    EXPECT_EQ(e.Type(), ApplePartitionType::UnixSVR2);
    EXPECT_EQ(e.Status(), 0x7Fu);
    EXPECT_EQ(copy->Find(64).Name(), "a") << "a clone is a copy";
    // The lower 32 bits of this number are 64, so a lookup that cut it would rename the wrong
    // entry.
    EXPECT_EQ(RaisedCode([&] { m.map.SetName((1ull << 32) + 64, "x"); }), Err::NoSuchEntry);

    // Changing a clone and swapping it back is how the driver moves entries.
    copy->ChangeLocation(64, 100, 50);
    // Swap exchanges the two states: m.map now holds the moved entry, and the copy holds the
    // renamed one at block 64.
    m.map.Swap(*copy);
    EXPECT_EQ(m.map.Find(100).BlockCount(), 50u);
    EXPECT_EQ(m.map.Find(100).DataCount(), 50u) << "the data area follows the partition";
    EXPECT_EQ(copy->Find(64).Name(), std::string(32, 'n'));
}

TEST(ApplePlain, ListsFreeSpaceBetweenSortedEntries) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 1000);
    LayMap(disk, 512, 1000, {{1, 63, kMap, "Apple"}, {100, 100, kHfs, "x"}});
    ApplePartitions map(&disk);
    ASSERT_FALSE(map.Load());
    // The disk lists two entries, and the free ranges are worked out from the gaps: 100 - 64 = 36
    // blocks between them and 1000 - 200 = 800 behind.
    EXPECT_EQ(Ranges(map.Entries()), (std::vector<Range>{{1, 63, kMap, "Apple"},
                                                         {64, 36, kFree, ""},
                                                         {100, 100, kHfs, "x"},
                                                         {200, 800, kFree, ""}}));
    map.AddEntry(300, 50, 0, ApplePartitionType::HFS, "y");
    // Two entries read and one added make three; the free ranges appear in Entries but are not
    // stored.
    EXPECT_EQ(map.StoredEntries().size(), 3u);
    // Blocks 150 to 249 run into "x", which holds 100 to 199. In the next check 990 + 20 = 1010
    // passes the disk's 1000 blocks.
    EXPECT_EQ(RaisedCode([&] { map.AddEntry(150, 100, 0, ApplePartitionType::HFS, "z"); }),
              Err::RangeClaimedTwice);
    EXPECT_EQ(RaisedCode([&] { map.AddEntry(990, 20, 0, ApplePartitionType::HFS, "z"); }),
              Err::OutOfMapRange);
    EXPECT_EQ(RaisedCode([&] { map.SetNumberInOrder(100, 1); }), Err::NotSupported);
    // The target, blocks 320 to 329, lies inside "y", which holds 300 to 349.
    EXPECT_EQ(RaisedCode([&] { map.ChangeLocation(100, 320, 10); }), Err::RangeClaimedTwice);
    EXPECT_EQ(map.Find(100).BlockCount(), 100u) << "a failed move leaves the map";
    map.ChangeLocation(100, 500, 10);
    EXPECT_EQ(map.Find(500).BlockCount(), 10u);
    EXPECT_EQ(RaisedCode([&] { map.Find(100); }), Err::NoSuchEntry);
    map.Delete(500);
    EXPECT_EQ(map.StoredEntries().size(), 2u);
}

TEST(ApplePlain, RepairSortsAndReportsOverlaps) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 1000);
    LayMap(disk, 512, 1000,
           {{1, 63, kMap, "Apple"},
            {300, 100, kHfs, "b"},
            {64, 36, kFree, ""},
            {100, 250, kHfs, "a"}});
    ApplePartitions map(&disk);
    ASSERT_FALSE(map.Load());
    // "a" covers blocks 100 to 349 and "b" starts at 300, so the two overlap. The clash is
    // reported, yet both entries stay in the list, now sorted, while the stored free entry is
    // gone.
    EXPECT_EQ(map.Repair().Code(), Err::RangeClaimedTwice);
    EXPECT_EQ(
        Ranges(map.StoredEntries()),
        (std::vector<Range>{{1, 63, kMap, "Apple"}, {100, 250, kHfs, "a"}, {300, 100, kHfs, "b"}}));
}

TEST(AppleRemover, WipesSectorsZeroAndOneOnce) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("d.img"), 1000);
    LayMap(disk, 512, 1000, {{1, 63, kMap, "Apple"}, {64, 936, kFree, ""}});
    // Kept to show later that the second map entry, in sector 2, is not touched by the wipe.
    const auto s2 = disk.ReadBytes(1024, 512);
    ApplePartitionsRemover remover(&disk);
    EXPECT_TRUE(remover.Entries().empty());
    EXPECT_EQ(RaisedCode([&] { remover.AddEntry(64, 1, 0, ApplePartitionType::HFS, ""); }),
              Err::RemoverAdd);
    // The remover holds no entries, so edits that name one fail to find it, even at block 1, where
    // the disk still has the map's own entry.
    EXPECT_EQ(RaisedCode([&] { remover.Delete(1); }), Err::NoSuchEntry);
    EXPECT_EQ(RaisedCode([&] { remover.ChangeLocation(1, 2, 3); }), Err::NoSuchEntry);
    EXPECT_EQ(RaisedCode([&] { remover.SetNumberInOrder(1, 1); }), Err::NoSuchEntry);
    EXPECT_EQ(RaisedCode([&] { remover.SetName(1, "x"); }), Err::NoSuchEntry);
    EXPECT_FALSE(remover.Repair());
    remover.Write();
    EXPECT_EQ(disk.Written(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(disk.ReadBytes(0, 1024), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(disk.ReadBytes(1024, 512), s2);
    // With sector 0 zeroed, the disk no longer reads as one that carries an Apple map.
    EXPECT_EQ(ApplePartitionsSafe(&disk).Load().Code(), Err::NoDescriptor);

    // A map laid on the disk afterwards survives the next Write.
    ApplePartitionsSafe fresh(&disk);
    ASSERT_FALSE(fresh.CreateEmpty());
    fresh.Write();
    // The remover has done its wipe and must not repeat it; a second one would destroy the map
    // just written.
    remover.Write();
    EXPECT_FALSE(ApplePartitionsSafe(&disk).Load());
}

}  // namespace

/*
 * Checks the objects for computers, disks and disk regions, the browser that walks them and
 * MakeHolder, against image files partitioned by sfdisk or sgdisk. The layer has one current
 * selection of computer, disk and holder, plus a journal, and da_get_param and da_set_param work
 * on that shared state. The objects carry ids and fetch their values through it. Tests of reading
 * therefore compare a Snapshot from before with one from after, while Select and the disk's
 * commands are expected to leave the selection moved. A walk over regions needs its disk selected
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/nls/size_format.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;
using Processor::AutoRef;
using Processor::QueryFrom;

namespace {

std::string A(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The selection and the journal as a reader must leave them.
struct Snapshot {
    da_value computer, disk, holder, history;
    // Stays true only while undone steps can be redone. An entry journaled by a read would show in
    // the history length or as a lost redo tail.
    bool redo_possible;
    static Snapshot Take() {
        return {da_get_param(P::kComputer), da_get_param(P::kCurDisk), da_get_param(P::kHolder),
                da_get_param(P::kHistoryLen), !da_journal_nothing_to_do(true)};
    }
    // Defaulted, so a field added later is compared without further work.
    bool operator==(const Snapshot&) const = default;
};

// Takes the concrete class, so a test can keep its raw pointer for members that Holder lacks, such
// as IsFilled. That pointer may be used only while the reference lives.
template <class T>
AutoRef<Holder> Make(T* p) {
    return AutoRef<Holder>(static_cast<Holder*>(p));
}

// The marker text tells a column that leaves the string alone from one that empties it: a
// computer's column 3 gives "unchanged", a region's column 12 gives "". The object must implement
// TextInterface, since the query's result is used unchecked.
std::string Text(Processor::Interface* o, uint32_t column, bool* result = nullptr) {
    AutoRef<Processor::TextInterface> t = QueryFrom<Processor::TextInterface>(o);
    Processor::String out(u"unchanged");
    const bool r = t->GetText(column, out, 0);
    if (result) *result = r;
    return A(out);
}

uint32_t TypeOf(Processor::Interface* o) {
    return QueryFrom<DaProcessor::BrowserItem>(o)->TypeCode();
}

// One region of the current disk, as the holder walk gives it.
struct Region {
    // Both counted in sectors.
    uint64_t begin, size;
    bool is_mbr, is_table, is_free, is_partition;
};

// Needs the wanted disk to be selected. Holder 0 stands before the first region, each write to
// kNextDisk steps on by one, and the holder reads 0 again after the last, so a complete walk also
// ends with no holder selected.
std::vector<Region> Regions() {
    std::vector<Region> out;
    da_set_param(P::kHolder, 0);
    // The bound ends the loop even if the walk never comes back to 0.
    for (int guard = 0; guard < 1000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        out.push_back({da_get_param(P::kBegin), da_get_param(P::kSize),
                       da_get_param(P::kIsMbr) != 0, da_get_param(P::kIsTable) != 0,
                       da_get_param(P::kIsFree) != 0, da_get_param(P::kIsPartition) != 0});
    }
    return out;
}

}  // namespace

// Build is called by the tests that want the two standard disks and is not part of the set-up, so
// that tests with other images can open their own.
class HolderObjectsIntegration : public LayerTest {
protected:
    // Disk 1: two primaries with a gap between them and free space at the
    // end; disk 2: empty MBR.
    void Build() {
        img1_ = MakeImage("o1.img", 64ull << 20);
        img2_ = MakeImage("o2.img", 32ull << 20);
        // Of the 131072 sectors, the partitions take 2048 to 22527 and 40960 to 61439. That leaves
        // a gap from 22528 to 40959 and a tail from 61440 on.
        ASSERT_TRUE(Sfdisk(img1_, "label: dos\n2048,20480,83\n40960,20480,7\n"));
        ASSERT_TRUE(Sfdisk(img2_, "label: dos\n"));
        ASSERT_TRUE(Open({img1_, img2_}));
        computer_ = uint32_t(da_get_param(P::kComputer));
        ASSERT_TRUE(SelectDisk(1));
        // The layer's ids are kept apart from the disk numbers 1 and 2, because the objects are
        // built from ids.
        disk1_ = uint32_t(da_get_param(P::kCurDisk));
        ASSERT_TRUE(SelectDisk(2));
        disk2_ = uint32_t(da_get_param(P::kCurDisk));
        ASSERT_TRUE(SelectDisk(1));
        // Something to undo, so that a redo tail exists while reading.
        da_set_param(P::kOpMark, 1);
        // The change of disk is the step that the cursor move then takes back, which leaves it to
        // be redone.
        da_set_param(P::kCurDisk, disk2_);
        da_move_journal_cursor(false, false, 0);
        ASSERT_FALSE(da_journal_nothing_to_do(true));
    }
    std::string img1_, img2_;
    uint32_t computer_ = 0, disk1_ = 0, disk2_ = 0;
};

// The constructor only notes the ids. The values are read from the layer when the object is first
// asked for its own interface, here Disk, and that reading has to switch disks without leaving a
// trace.
TEST_F(HolderObjectsIntegration, FilledOnceOnFirstOwnInterfaceLeavingSelectionAndJournal) {
    REQUIRE_TOOL("sfdisk");
    Build();
    const Snapshot before = Snapshot::Take();
    auto* raw = new DiskImpl(computer_, disk2_, -1);
    AutoRef<Holder> h = Make(raw);
    // A refused IdText must leave the caller's string as it was.
    Processor::String out(u"keep");
    EXPECT_FALSE(h->IdText(out));
    EXPECT_EQ(A(out), "keep") << "an unfilled object has no id text";
    EXPECT_TRUE(QueryFrom<DaProcessor::BrowserItem>(h.Raw()));
    EXPECT_TRUE(QueryFrom<Processor::BrowserItem>(h.Raw()));
    EXPECT_TRUE(QueryFrom<Processor::CompareTree>(h.Raw()));
    EXPECT_FALSE(raw->IsFilled()) << "browser-item faces do not fill";
    // Asking for an interface the object does not have must not fill it either, which the second
    // IsFilled check below covers.
    EXPECT_FALSE(QueryFrom<DiskSpace>(h.Raw())) << "a disk is no region";
    EXPECT_FALSE(QueryFrom<Computer>(h.Raw()));
    EXPECT_FALSE(raw->IsFilled());

    AutoRef<Disk> d = QueryFrom<Disk>(h.Raw());
    ASSERT_TRUE(d);
    EXPECT_TRUE(raw->IsFilled());
    EXPECT_EQ(Snapshot::Take(), before) << "filling restores the selection and journals nothing";
    EXPECT_TRUE(h->IdText(out));
    {
        // The id text is the one the layer gives with the disk selected.
        SelectionSaver saved;
        BrowseScope browsing;
        da_set_param(P::kCurDisk, disk2_);
        // With no holder selected the id text is that of the disk itself and not of a region on
        // it.
        da_set_param(P::kHolder, 0);
        // The value stands for a text that da_text reads, so it may be given back only after the
        // comparison.
        const da_value v = da_get_param(P::kStrid);
        EXPECT_EQ(A(out), A(Processor::String(da_text(v).c_str())));
        da_free_text(v);
    }
    EXPECT_EQ(d->SectorCount(), (32ull << 20) / 512);
}

// GetRelation is asked of the left object about the right one: 1 means the same thing, 0
// unrelated, and 2, seen with disks further down, that the left one contains the right one.
// Swapping the sides can change the answer.
TEST_F(HolderObjectsIntegration, ComputerAndArchiveTextsAndRelations) {
    REQUIRE_TOOL("sfdisk");
    Build();
    AutoRef<Holder> c = Make(new ComputerImpl(computer_));
    AutoRef<Holder> c2 = Make(new ComputerImpl(computer_));
    // An id that differs from the selected computer's, so this object must be neither equal nor
    // selected.
    AutoRef<Holder> other = Make(new ComputerImpl(computer_ + 1000));
    AutoRef<Holder> a1 = Make(new ArchiveImpl(computer_, 0));
    AutoRef<Holder> a2 = Make(new ArchiveImpl(computer_, 1));

    struct Case {
        uint32_t column;
        bool result;
        const char* text;
    } cases[] = {{0, true, "My Computer"}, {1, true, "My Computer"}, {5, true, "Local Computer"},
                 {6, true, "My Computer"}, {7, true, "My Computer"}, {3, false, "unchanged"},
                 {8, false, "unchanged"}};
    for (const Case& k : cases) {
        bool r = false;
        EXPECT_EQ(Text(c.Raw(), k.column, &r), k.text) << k.column;
        EXPECT_EQ(r, k.result) << k.column;
    }
    auto rel = [](AutoRef<Holder>& x, AutoRef<Holder>& y) {
        return QueryFrom<Processor::CompareTree>(x.Raw())->GetRelation(
            QueryFrom<Processor::Compare>(y.Raw()).Raw());
    };
    EXPECT_EQ(rel(c, c2), 1);
    EXPECT_EQ(rel(c, other), 0);
    EXPECT_EQ(rel(c, a1), 1) << "an archive computer is a computer";
    EXPECT_EQ(rel(a1, c), 0) << "a computer is no archive";
    // The two archives differ only in their second argument. The relation looks at it; IsSelected
    // does not and accepts both.
    EXPECT_EQ(rel(a1, a2), 0);
    EXPECT_TRUE(QueryFrom<Processor::Compare>(c.Raw())->IsEqual(c2.Raw()));
    EXPECT_TRUE(c->IsSelected());
    EXPECT_TRUE(a1->IsSelected() && a2->IsSelected()) << "the archive point is not compared";
    EXPECT_FALSE(other->IsSelected());
    EXPECT_TRUE(c->IsTypeIn({1, 2}));
    // An empty list of types matches nothing; it does not mean any type.
    EXPECT_FALSE(c->IsTypeIn({}));
    EXPECT_EQ(QueryFrom<Processor::IconInterface>(c.Raw())->GetIcon(7), 0);
    EXPECT_EQ(QueryFrom<Processor::ColorInterface>(c.Raw())->GetColor(), 3);
    EXPECT_FALSE(c->QueryInterface(0x12345678)) << "an identifier nothing implements";
}

TEST_F(HolderObjectsIntegration, DiskValuesMatchTheImages) {
    REQUIRE_TOOL("sfdisk");
    Build();
    const Snapshot before = Snapshot::Take();
    struct Case {
        uint32_t disk;
        uint64_t bytes;
        uint32_t number;
    } cases[] = {{disk1_, 64ull << 20, 1}, {disk2_, 32ull << 20, 2}};
    for (const Case& k : cases) {
        AutoRef<Holder> h = Make(new DiskImpl(computer_, k.disk, -1));
        AutoRef<Disk> d = QueryFrom<Disk>(h.Raw());
        ASSERT_TRUE(d);
        // 64 MiB gives 131072 sectors and 32 MiB gives 65536.
        EXPECT_EQ(d->SectorCount(), k.bytes / 512);
        EXPECT_EQ(d->SectorSize(), 512u);
        EXPECT_EQ(d->SizeBytes(), double(k.bytes));
        EXPECT_EQ(d->DiskNumber(), k.number);
        EXPECT_EQ(TypeOf(h.Raw()), HolderType::kDisk);
        EXPECT_FALSE(d->IsUnsupported() || d->IsGpt() || d->IsDynamic() || d->IsEasyVolumes());
        EXPECT_EQ(Text(h.Raw(), 0), "Disk " + std::to_string(k.number));
        EXPECT_EQ(Text(h.Raw(), 9), std::to_string(k.number));
        Processor::String size;
        // The expected text comes from the same formatter, so this checks which size is shown and
        // not how it is worded.
        SizeText(size, double(k.bytes), Processor::SizeUnits::kAuto);
        EXPECT_EQ(Text(h.Raw(), 8), A(size));
        bool r = true;
        Text(h.Raw(), 14, &r);
        EXPECT_FALSE(r) << "not dynamic";
        EXPECT_EQ(QueryFrom<Processor::IconInterface>(h.Raw())->GetIcon(0), 1);
    }
    // Filling both disks and reading their texts in the loop changed neither the selection nor the
    // journal.
    EXPECT_EQ(Snapshot::Take(), before);

    AutoRef<Holder> d1 = Make(new DiskImpl(computer_, disk1_, -1));
    AutoRef<Holder> d2 = Make(new DiskImpl(computer_, disk2_, -1));
    AutoRef<Processor::BrowserItem> clone = QueryFrom<Processor::BrowserItem>(d1.Raw())->Clone();
    // The reference returned by the query ends with this statement; the bare pointer relies on d1
    // to keep the object alive.
    auto* tree = QueryFrom<Processor::CompareTree>(d1.Raw()).Raw();
    EXPECT_EQ(tree->GetRelation(QueryFrom<Processor::Compare>(clone.Raw()).Raw()), 1);
    EXPECT_EQ(tree->GetRelation(QueryFrom<Processor::Compare>(d2.Raw()).Raw()), 0);
    // Sector 22528 is 2048 + 20480, where the gap after the first partition begins. The second
    // object has the same sector on the other disk, so its 0 below shows that the disk id counts
    // as well.
    AutoRef<Holder> space = Make(new FreeSpaceImpl(computer_, disk1_, 22528));
    AutoRef<Holder> foreign = Make(new FreeSpaceImpl(computer_, disk2_, 22528));
    EXPECT_EQ(tree->GetRelation(QueryFrom<Processor::Compare>(space.Raw()).Raw()), 2);
    EXPECT_EQ(tree->GetRelation(QueryFrom<Processor::Compare>(foreign.Raw()).Raw()), 0);
    // IsEqual is narrower than a nonzero relation: containing a region, relation 2, does not make
    // the disk equal to it.
    EXPECT_FALSE(tree->IsEqual(space.Raw())) << "a disk is not equal to its region";

    // Select changes the selection and does not restore it.
    EXPECT_FALSE(d2->IsSelected());
    EXPECT_TRUE(d2->Select());
    EXPECT_TRUE(d2->IsSelected());
    EXPECT_FALSE(d1->IsSelected());
}

TEST_F(HolderObjectsIntegration, RegionsMatchTheLayoutOfSfdisk) {
    REQUIRE_TOOL("sfdisk");
    Build();
    ASSERT_TRUE(SelectDisk(1));
    // The walk is copied into a vector first because the loop below calls Select, which moves the
    // holder that the walk steps along.
    const std::vector<Region> regions = Regions();
    // sfdisk reads the image on its own, which gives a second source for the partition starts
    // besides the layer.
    const std::vector<DumpEntry> dump = SfdiskEntries(img1_);
    ASSERT_EQ(dump.size(), 2u);
    const Snapshot before = Snapshot::Take();

    std::vector<uint64_t> partitions;
    uint64_t covered = 0;
    int free_count = 0, mbr_count = 0;
    for (const Region& r : regions) {
        covered += r.size;
        // Partitions get no object here; their starts are gathered and compared with sfdisk's
        // after the loop.
        if (r.is_partition) {
            partitions.push_back(r.begin);
            continue;
        }
        AutoRef<Holder> h;
        // The flags are asked in a fixed order, so a region with more than one set is built as the
        // first that matches. One with none becomes unknown space.
        if (r.is_mbr) {
            h = Make(new MBRImpl(computer_, disk1_, r.begin));
            ++mbr_count;
        } else if (r.is_table) {
            h = Make(new TableImpl(computer_, disk1_, r.begin));
        } else if (r.is_free) {
            h = Make(new FreeSpaceImpl(computer_, disk1_, r.begin));
            ++free_count;
        } else {
            h = Make(new UnknownDiskSpaceImpl(computer_, disk1_, r.begin));
        }
        AutoRef<DiskSpace> s = QueryFrom<DiskSpace>(h.Raw());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->FirstSector(), r.begin);
        EXPECT_EQ(s->SectorCount(), r.size);
        EXPECT_EQ(s->SizeBytes(), double(r.size) * 512.0);
        bool result = false;
        if (r.is_mbr) {
            EXPECT_EQ(TypeOf(h.Raw()), HolderType::kMbr);
            EXPECT_EQ(Text(h.Raw(), 0), "MBR and Track 0");
            // The size column of the MBR region is answered, with an empty text and true. Column
            // 12 below is emptied too but reports false, so the text alone does not tell the two
            // apart.
            EXPECT_EQ(Text(h.Raw(), 8, &result), "");
            EXPECT_TRUE(result);
        } else if (r.is_free) {
            EXPECT_EQ(TypeOf(h.Raw()), HolderType::kFreeSpace);
            EXPECT_EQ(Text(h.Raw(), 5), "Unallocated");
            Processor::String size;
            SizeText(size, double(r.size) * 512.0, Processor::SizeUnits::kAuto);
            EXPECT_EQ(Text(h.Raw(), 8), A(size));
            EXPECT_EQ(QueryFrom<Processor::ColorInterface>(h.Raw())->GetColor(), 2);
        }
        EXPECT_EQ(Text(h.Raw(), 12, &result), "") << "other columns are emptied";
        EXPECT_FALSE(result);
        EXPECT_TRUE(h->Select());
        EXPECT_TRUE(h->IsSelected());
        // After Select the layer's own values describe this region, which proves that the holder
        // moved and not just a flag in the object.
        EXPECT_EQ(da_get_param(P::kBegin), r.begin);
    }
    // The regions may add up to less than the disk's 131072 sectors, but not to more.
    EXPECT_LE(covered, (64ull << 20) / 512);
    for (size_t i = 1; i < regions.size(); ++i)
        EXPECT_GE(regions[i].begin, regions[i - 1].begin + regions[i - 1].size)
            << "regions are in disk order and do not overlap";
    EXPECT_EQ(mbr_count, 1);
    EXPECT_EQ(free_count, 3) << "before the first partition, the gap and the tail";
    ASSERT_EQ(partitions.size(), dump.size());
    for (size_t i = 0; i < dump.size(); ++i) EXPECT_EQ(partitions[i], dump[i].start);

    // A first sector that starts no holder.
    AutoRef<Holder> gone = Make(new DiskSpaceImpl(computer_, disk1_, 12345));
    EXPECT_FALSE(gone->Select());
    EXPECT_EQ(da_get_param(P::kHolder), 0u);
    (void)before;
}

// A free-space object accepts only another free-space object as the same, while a plain region
// also accepts a free-space object at its place.
TEST_F(HolderObjectsIntegration, FreeSpaceEqualityIsOneSided) {
    REQUIRE_TOOL("sfdisk");
    Build();
    ASSERT_TRUE(SelectDisk(1));
    uint64_t free_begin = 0;
    // The last match wins, which is the free space behind the second partition. Zero can stand for
    // "none found" because the MBR lies at sector 0.
    for (const Region& r : Regions())
        if (r.is_free) free_begin = r.begin;
    ASSERT_NE(free_begin, 0u);
    AutoRef<Holder> f1 = Make(new FreeSpaceImpl(computer_, disk1_, free_begin));
    AutoRef<Holder> f2 = Make(new FreeSpaceImpl(computer_, disk1_, free_begin));
    AutoRef<Holder> plain = Make(new DiskSpaceImpl(computer_, disk1_, free_begin));
    auto rel = [](AutoRef<Holder>& x, AutoRef<Holder>& y) {
        return QueryFrom<Processor::CompareTree>(x.Raw())->GetRelation(
            QueryFrom<Processor::Compare>(y.Raw()).Raw());
    };
    EXPECT_EQ(rel(f1, f2), 1);
    EXPECT_EQ(rel(f1, plain), 0) << "the free-space side wants a free-space object";
    EXPECT_EQ(rel(plain, f1), 1);
    // Starts as true so that the false expected below has to come from the call.
    bool result = true;
    EXPECT_EQ(Text(plain.Raw(), 0, &result), "unchanged")
        << "a supported disk's region has no name";
    EXPECT_FALSE(result);
    AutoRef<Processor::BrowserItem> clone = QueryFrom<Processor::BrowserItem>(f1.Raw())->Clone();
    EXPECT_TRUE(QueryFrom<FreeSpace>(clone.Raw())) << "a clone keeps its kind";
}

TEST_F(HolderObjectsIntegration, DiskPast2TiBKeepsItsSectorCount) {
    REQUIRE_TOOL("sfdisk");
    // 3 TiB are 6442450944 sectors. A count cut to 32 bits would come out as 2147483648 and look
    // like a 1 TiB disk.
    const uint64_t bytes = 3ull << 40;
    const std::string img = MakeImage("big.img", bytes);
    // GPT, because an MBR entry holds 32-bit sector numbers and cannot describe what lies past 2
    // TiB with 512-byte sectors.
    ASSERT_TRUE(Sfdisk(img, "label: gpt\n"));
    ASSERT_TRUE(Open({img}));
    const uint32_t computer = uint32_t(da_get_param(P::kComputer));
    ASSERT_TRUE(SelectDisk(1));
    const uint32_t disk = uint32_t(da_get_param(P::kCurDisk));
    AutoRef<Holder> h = Make(new DiskImpl(computer, disk, -1));
    AutoRef<Disk> d = QueryFrom<Disk>(h.Raw());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SectorCount(), bytes / 512) << "above 2^32 sectors";
    EXPECT_EQ(d->SizeBytes(), double(bytes));
    EXPECT_EQ(d->SizeUnit(), 4) << "terabytes";
    Processor::String size;
    SizeText(size, double(bytes), Processor::SizeUnits::kAuto);
    EXPECT_EQ(Text(h.Raw(), 8), A(size));
    EXPECT_EQ(A(size).substr(0, 1), "3");
}

TEST_F(HolderObjectsIntegration, BrowserWalksComputerDisksAndRegionsInOrder) {
    REQUIRE_TOOL("sfdisk");
    Build();
    ASSERT_TRUE(SelectDisk(1));
    const std::vector<Region> regions = Regions();
    // Gives the snapshots a fixed starting point: disk 1 with no region selected.
    da_set_param(P::kHolder, 0);
    const Snapshot before = Snapshot::Take();

    DaBrowser browser;
    // The computer's disks, in order.
    std::vector<uint32_t> disks;
    // A null parent starts the walk at the top, so the items are the computer's disks. The cast
    // gives the null pointer the interface's type.
    for (auto it = browser.CreateIterator(static_cast<Processor::Interface*>(nullptr));
         it->HasCurrent(); it->StepForward()) {
        AutoRef<Disk> d = QueryFrom<Disk>(it->Current().Raw());
        ASSERT_TRUE(d);
        disks.push_back(d->DiskId());
    }
    EXPECT_EQ(disks, (std::vector<uint32_t>{disk1_, disk2_}));
    EXPECT_EQ(Snapshot::Take(), before);

    // The regions of disk 1, as the holder walk and sfdisk list them.
    AutoRef<Holder> disk = Make(new DiskImpl(computer_, disk1_, -1));
    std::vector<uint64_t> begins, partitions;
    BrowserIterator it(QueryFrom<Processor::BrowserItem>(disk.Raw()).Raw());
    // A walk that does not end stops after 100 items and then fails the size comparison below.
    for (int guard = 0; it.HasCurrent() && guard < 100; it.Next(), ++guard) {
        AutoRef<DiskSpace> s = QueryFrom<DiskSpace>(it.Current().Raw());
        ASSERT_TRUE(s);
        begins.push_back(s->FirstSector());
        // A partition is recognised by its interface, as the other kinds of region do not answer
        // for Partition.
        if (QueryFrom<Partition>(s.Raw())) partitions.push_back(s->FirstSector());
    }
    ASSERT_EQ(begins.size(), regions.size());
    for (size_t i = 0; i < regions.size(); ++i) EXPECT_EQ(begins[i], regions[i].begin) << i;
    const std::vector<DumpEntry> dump = SfdiskEntries(img1_);
    ASSERT_EQ(partitions.size(), dump.size());
    for (size_t i = 0; i < dump.size(); ++i) EXPECT_EQ(partitions[i], dump[i].start);
    EXPECT_EQ(Snapshot::Take(), before) << "a full walk after an undo keeps selection and redo";

    // A region has itself as its only child.
    AutoRef<Holder> part = MakePartition(PartitionIds()[0]);
    da_set_param(P::kHolder, 0);
    int children = 0;
    for (BrowserIterator one(QueryFrom<Processor::BrowserItem>(part.Raw()).Raw()); one.HasCurrent();
         one.Next())
        ++children;
    EXPECT_EQ(children, 1);
}

// The kind of a disk is the special type its MBR holds (242 "disk_unsup"):
// a GPT disk made by sgdisk is a GPT disk (type code 6, which the browsers'
// kind filters act on), not an unsupported one; an ordinary MBR is none of
// the special kinds.
TEST_F(HolderObjectsIntegration, DiskKindsFollowTheTypeInTheMbr) {
    if (!RequireTools({"sfdisk", "sgdisk"})) return;
    // Bits, because one disk can be several kinds at once: a dynamic disk is expected as 2 | 4 = 6
    // and answers true to both IsUnsupported and IsDynamic.
    enum : uint8_t { kGpt = 1, kUnsupported = 2, kDynamic = 4 };
    struct Case {
        const char* name;
        std::vector<std::string> sgdisk;  // empty: made by sfdisk
        const char* sfdisk;
        // For the disks made by sfdisk this is the type byte of the special entry, or 0 when there
        // is none. In "hybrid" the ee entry comes second, after an ordinary one, and still decides
        // the kind.
        da_value code;
        uint32_t type;
        uint8_t is;
        const char* title;
    } cases[] = {
        {"MBR", {}, "label: dos\n2048,8192,83\n", 0, HolderType::kDisk, 0, "Disk 1"},
        {"empty GPT", {"-o"}, nullptr, 0xEE, HolderType::kDiskGpt, kGpt, "Disk 1"},
        {"GPT",
         {"-n", "1:2048:+4M", "-n", "2:0:+4M"},
         nullptr,
         0xEE,
         HolderType::kDiskGpt,
         kGpt,
         "Disk 1"},
        {"hybrid",
         {},
         "label: dos\n2048,8192,83\n10240,8192,ee\n",
         0xEE,
         HolderType::kDiskGpt,
         kGpt,
         "Disk 1"},
        {"dynamic",
         {},
         "label: dos\n2048,8192,42\n",
         0x42,
         HolderType::kDiskDynamic,
         kUnsupported | kDynamic,
         "Disk 1 - Dynamic"},
        {"overlay",
         {},
         "label: dos\n2048,8192,44\n",
         0x44,
         HolderType::kDiskUnsupported,
         kUnsupported,
         "Disk 1 - Unsupported"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string img = MakeImage("kind.img", 32ull << 20);
        // A null sfdisk script means that sgdisk makes the disk from the argument list, with the
        // image as its last argument.
        if (k.sfdisk) {
            ASSERT_TRUE(Sfdisk(img, k.sfdisk));
        } else {
            std::vector<std::string> argv{"sgdisk"};
            argv.insert(argv.end(), k.sgdisk.begin(), k.sgdisk.end());
            argv.push_back(img);
            // Output of any kind is taken as the sign that sgdisk ran.
            ASSERT_FALSE(RunOutput(argv).empty());
        }
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        EXPECT_EQ(da_get_param(P::kDiskUnsup), k.code);
        AutoRef<Holder> h = Make(new DiskImpl(uint32_t(da_get_param(P::kComputer)),
                                              uint32_t(da_get_param(P::kCurDisk)), -1));
        AutoRef<Disk> d = QueryFrom<Disk>(h.Raw());
        ASSERT_TRUE(d);
        EXPECT_EQ(TypeOf(h.Raw()), k.type);
        EXPECT_EQ(d->IsGpt(), (k.is & kGpt) != 0);
        EXPECT_EQ(d->IsUnsupported(), (k.is & kUnsupported) != 0);
        EXPECT_EQ(d->IsDynamic(), (k.is & kDynamic) != 0);
        EXPECT_EQ(Text(h.Raw(), 0), k.title);
        bool dynamic_text = false;
        const std::string kind = Text(h.Raw(), 14, &dynamic_text);
        // Column 14 is answered for dynamic disks only; its text is compared only in that case.
        EXPECT_EQ(dynamic_text, (k.is & kDynamic) != 0);
        if (dynamic_text) {
            EXPECT_EQ(kind, "Dynamic");
        }
        // Called by hand so that the next round opens its image on a closed layer. GoogleTest
        // calls it once more after the test, so TearDown has to bear being run twice.
        LayerTest::TearDown();
    }
}

TEST_F(HolderObjectsIntegration, DiskCommandsSelectTheDiskFirst) {
    REQUIRE_TOOL("sfdisk");
    Build();
    AutoRef<Holder> h = Make(new DiskImpl(computer_, disk1_, -1));
    AutoRef<Disk> d = QueryFrom<Disk>(h.Raw());
    ASSERT_TRUE(d);
    // Another disk is current: every command moves to its own disk.
    ASSERT_TRUE(SelectDisk(2));
    struct Case {
        // The second sector, 2048 + 20479 = 22527, is the last of the first partition and still
        // leads back to 2048. The third, 40965, lies inside the second partition, and the fourth
        // is 100 sectors past the end of the disk.
        uint64_t sector;
        bool found;
        uint64_t begin;
    } cases[] = {{2048, true, 2048},
                 {2048 + 20479, true, 2048},
                 {40960 + 5, true, 40960},
                 {(64ull << 20) / 512 + 100, false, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sector);
        // Selected anew in each round, since FindInterior leaves disk 1 selected and the next
        // check would otherwise prove nothing.
        ASSERT_TRUE(SelectDisk(2));
        EXPECT_EQ(d->FindInterior(k.sector), k.found);
        EXPECT_EQ(uint32_t(da_get_param(P::kCurDisk)), disk1_) << "the disk stays selected";
        if (k.found) {
            // A hit also selects the partition that holds the sector, so the layer now reports
            // that partition's start and not the sector asked for.
            EXPECT_EQ(da_get_param(P::kBegin), k.begin);
            EXPECT_NE(da_get_param(P::kIsPartition), 0u);
        }
    }
    ASSERT_TRUE(SelectDisk(2));
    EXPECT_TRUE(d->LockPartitionStructure());
    EXPECT_EQ(uint32_t(da_get_param(P::kCurDisk)), disk1_);
    EXPECT_TRUE(d->UnlockPartitionStructure());
}

TEST_F(HolderObjectsIntegration, DiskLettersTextListsItsHoldersLetters) {
    REQUIRE_TOOL("sfdisk");
    Build();
    ASSERT_TRUE(SelectDisk(1));
    // The ids are collected in a walk of their own and the letters are set afterwards, because
    // writing kId selects a holder and would move the walk's position.
    std::vector<da_value> ids;
    da_set_param(P::kHolder, 0);
    for (int guard = 0; guard < 1000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        if (da_get_param(P::kIsPartition)) ids.push_back(da_get_param(P::kId));
    }
    ASSERT_EQ(ids.size(), 2u);
    // Given out of order, listed alphabetically.
    const char letters[] = {'E', 'C'};
    // The first partition on the disk gets E and the second gets C, so disk order would give "E:,
    // C:".
    for (size_t i = 0; i < ids.size(); ++i) {
        da_set_param(P::kId, ids[i]);
        da_set_param(P::kLetter, da_value(letters[i]));
        ASSERT_EQ(da_get_param(P::kLetter), da_value(letters[i]));
    }
    // Created after the letters are set, as an object keeps what it reads when it is filled.
    auto* d1 = new DiskImpl(computer_, disk1_, -1);
    auto* d2 = new DiskImpl(computer_, disk2_, -1);
    AutoRef<Holder> h1 = Make(d1), h2 = Make(d2);
    // These queries fill the objects. LettersText is called on the raw pointers below and goes
    // through no query of its own.
    ASSERT_TRUE(QueryFrom<Disk>(h1.Raw()));
    ASSERT_TRUE(QueryFrom<Disk>(h2.Raw()));
    EXPECT_EQ(A(d1->LettersText()), "C:, E:");
    EXPECT_EQ(A(d2->LettersText()), "") << "a disk without lettered holders";
}

// The name comes from the layout code of the whole disk, so even a plain region object has one on
// a special disk and none on an ordinary one.
TEST_F(HolderObjectsIntegration, RegionNamesFollowTheDiskLayoutCode) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        const char* sfdisk;
        const char* name;  // nullptr: no name
    } cases[] = {
        {"label: dos\n2048,8192,42\n", "Dynamic Disk"},
        {"label: dos\n2048,8192,44\n", "Roxio GoBack"},
        {"label: dos\n2048,8192,54\n", "Ontrack DDO"},
        {"label: dos\n2048,8192,55\n", "EZ-BIOS"},
        {"label: dos\n2048,8192,ee\n", "GUID Partition Table"},
        {"label: dos\n2048,8192,83\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sfdisk);
        const std::string img = MakeImage("code.img", 32ull << 20);
        ASSERT_TRUE(Sfdisk(img, k.sfdisk));
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        const uint32_t computer = uint32_t(da_get_param(P::kComputer));
        const uint32_t disk = uint32_t(da_get_param(P::kCurDisk));
        da_set_param(P::kHolder, 0);
        // One step from holder 0 reaches the first region of the disk, which is enough because the
        // name does not depend on which region is asked.
        da_set_param(P::kNextDisk, 0);
        ASSERT_NE(da_get_param(P::kHolder), 0u);
        AutoRef<Holder> h = Make(new DiskSpaceImpl(computer, disk, da_get_param(P::kBegin)));
        for (uint32_t column : {0u, 5u, 6u, 7u}) {
            // Starts as the opposite of what is expected, so an answer that was not delivered
            // cannot pass.
            bool result = !k.name;
            EXPECT_EQ(Text(h.Raw(), column, &result), k.name ? k.name : "unchanged") << column;
            EXPECT_EQ(result, k.name != nullptr) << column;
        }
        // Closes the layer before the next image, which reuses the same file name.
        LayerTest::TearDown();
    }
}

TEST_F(HolderObjectsIntegration, MakeHolderBuildsTheKindOfEachRegion) {
    REQUIRE_TOOL("sfdisk");
    Build();
    ASSERT_TRUE(SelectDisk(1));
    // Every region of the walk gets the object of its kind, as the layer
    // classes the holder.
    int checked = 0;
    da_set_param(P::kHolder, 0);
    for (int guard = 0; guard < 1000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        // The order matters if several flags are set: a partition comes first, then MBR, table and
        // free space. Both partitions of disk 1 are primaries, so kPrimary covers them.
        const uint32_t expected = da_get_param(P::kIsPartition) ? HolderType::kPrimary
                                  : da_get_param(P::kIsMbr)     ? HolderType::kMbr
                                  : da_get_param(P::kIsTable)   ? HolderType::kTable
                                  : da_get_param(P::kIsFree)    ? HolderType::kFreeSpace
                                                                : HolderType::kUnknownSpace;
        const uint64_t begin = da_get_param(P::kBegin);
        // Takes no arguments and builds from the current selection, so it has to be called while
        // the walk stands on the region.
        AutoRef<Holder> h = MakeHolder();
        ASSERT_TRUE(h);
        EXPECT_EQ(TypeOf(h.Raw()), expected) << begin;
        ++checked;
    }
    // Guards against a walk that ends at once, in which case the loop would have checked nothing.
    EXPECT_GE(checked, 4) << "the MBR, two partitions and free space";
}

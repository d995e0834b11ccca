// The disk and partition lists over real disks made by sfdisk and mkfs:
// every cell is the layer's text and the starts, ends and sizes are
// sfdisk's; a click on a column's header sorts by it, a partition past
// 2^31 sectors of a 2 TiB disk included; partitions without a letter sort
// last, inactive ones first; the options that hide the hidden places and
// show the master boot record; and the disk list's interface text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_icon_group.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_objects.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_color_control.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "toolkit/fx_packer.h"

using DaKit::Narrow;
namespace O = FXQDaListOption;

namespace {

// The order of two rows by the keys alone, without a layer: the cases a
// signed or 32-bit comparison gets wrong.
TEST(DaListOrder, NumbersCompareUnsigned64Bit) {
    // Keys start empty; region is what lets a row be compared by number. Each row below sets just
    // the fields its cases need, and copies are taken after the shared fields are filled in.
    FXQDaRowKeys low, high, nonPartition;
    low.region = high.region = nonPartition.region = true;
    low.partition = high.partition = true;
    low.first = 2048;
    low.size = 4096;
    high.first = 3000000000ull;  // past 2^31: negative as a signed 32-bit number
    high.size = 1ull << 32;      // 2 TiB: 0 in 32 bits
    // Free space runs against size on purpose: low has 100 free and high has 5, so column 6 gives
    // 1. Used space is then 4096 - 100 = 3996 against 2^32 - 5 = 4294967291, so column 8 gives -1.
    low.free = 100;
    high.free = 5;
    nonPartition.first = 1;
    nonPartition.size = 10;
    FXQDaRowKeys bigFreeSpace = nonPartition;
    bigFreeSpace.size = 1ull << 20;  // larger than the partition, yet unused
    // 4103 sectors free in a partition of 4096: a plain unsigned subtraction would wrap to nearly
    // 2^64 and sort this row as the fullest.
    FXQDaRowKeys overFull = low;
    overFull.free = low.size + 7;  // the layer counts more free than size
    // The two rows differ in the letter alone, so no other key can decide the result.
    FXQDaRowKeys noLetter = low, letterC = low;
    letterC.letter = 'C';
    FXQDaRowKeys active = low, logical = low, primary = low;
    active.active = true;
    primary.primary = true;
    // The table holds references, not copies, so the rows must be complete before it is built and
    // must outlive it. The expected value is the sign of the order of a against b, or
    // kDaCompareByText when the keys leave the decision to the cell text.
    struct Case {
        const char* name;
        const FXQDaRowKeys &a, &b;
        int32_t column, expected;
    } cases[] = {
        {"start past 2^31", low, high, 13, -1},
        {"size of 2^32 sectors", low, high, 5, -1},
        {"end past 2^32", low, high, 14, -1},
        {"free", low, high, 6, 1},
        {"used of 2 TiB", low, high, 8, -1},
        {"used when free passes size", overFull, low, 9, -1},
        {"no letter after C", noLetter, letterC, 3, 1},
        {"inactive first", active, logical, 2, 1},
        {"logical before primary", logical, primary, 2, -1},
        {"primary after logical", primary, logical, 2, 1},
        {"no free space outside partitions", nonPartition, low, 6, -1},
        {"no used space outside partitions", bigFreeSpace, low, 8, -1},
        {"no used percentage outside partitions", bigFreeSpace, low, 9, -1},
        {"the label's text decides", low, high, 4, kDaCompareByText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FXQDaCompareRows(c.a, c.b, c.column, false), c.expected);
        if (c.expected != kDaCompareByText) {
            // Swapping the rows must flip the sign, or a sort using this comparison would have no
            // consistent order. kDaCompareByText is a marker and not a direction, so it is left
            // out of this check.
            EXPECT_EQ(FXQDaCompareRows(c.b, c.a, c.column, false), -c.expected) << "symmetric";
        }
    }
    // The used count stops at 0 when free passes size, which is why the overFull row sorts before
    // a partition with 3996 sectors in use.
    EXPECT_EQ(overFull.used(), 0u);
    // With region left unset, even the start column falls back to the text, although the other row
    // has a valid start.
    FXQDaRowKeys notRegion;
    EXPECT_EQ(FXQDaCompareRows(notRegion, low, 13, false), kDaCompareByText);
}

// Strips group separators and units so that a cell can be compared with a number from sfdisk:
// "3,000,000,000" becomes "3000000000". Digits of separate numbers would run together, so it suits
// cells that hold one number.
std::string Digits(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Builds the expected capacity text with the layer's own formatter. It takes bytes, so callers
// multiply sfdisk's sector counts by 512 first.
std::string Size(double bytes) {
    return Narrow(FXString(Processor::FormatSize(bytes, Processor::SizeUnits::kAuto, -1)));
}

class DaListIntegration : public DaKit::DiskStage {
protected:
    // The screen must be wider than the 2380 pixels ShowList uses by default, so that header
    // clicks land on it. It is set in the constructor because gtest runs that before SetUp.
    DaListIntegration() { screenW_ = 2400; }

    // Makes a list over the fixture's shared browser in a packer without padding, so the list
    // fills the given size. The list is a child of that packer and goes when the packer is
    // dropped.
    template <class List>
    List* ShowList(uint32_t options, int32_t w = 2380, int32_t h = 300) {
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* list = new List(top, Browser(), options | HINT_FILL_X | HINT_FILL_Y);
        list->setViewMode(FXQIconList::Details, true);
        place(top, 0, 0, w, h);
        // The location is set once the list exists and has its place; the pump then handles the
        // pending events, so callers can read the rows at once.
        Browser()->setLocation(Browser()->getRoot(), true);
        pump();
        return list;
    }
    // Returns the rows in the list's present iteration order, which is what the sort tests
    // compare. The pointers still belong to the list, so the rows are fetched again after a click
    // or a change of location.
    static std::vector<FXQIconItem*> Rows(FXQIconList* list) {
        std::vector<FXQIconItem*> out;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p))) out.push_back(i);
        return out;
    }
    // Reads one column from top to bottom. By default rows that are not partitions are left out,
    // because sfdisk's entries have no counterpart for them; pass false when their position
    // matters too.
    static std::vector<std::string> Column(FXQIconList* list, int32_t column,
                                           bool partitionsOnly = true) {
        std::vector<std::string> out;
        for (FXQIconItem* r : Rows(list))
            if (!partitionsOnly || FXQDaBrowser::isPartition(r->getItem()))
                out.push_back(Narrow(r->getColumnText(column)));
        return out;
    }
    // dx moves the click within the column, so that two clicks are not
    // one double click.
    void ClickHeader(FXQIconList* list, int32_t column, int32_t dx = 0) {
        FXQHeader* h = list->getHeader();
        // Columns are addressed by id, which need not be their position in the header, so the
        // position is looked up first. A failed assertion here leaves this helper, not the calling
        // test.
        const int32_t i = h->findColumnById(column);
        ASSERT_GE(i, 0);
        int32_t sx = 0, sy = 0;
        h->screenOrigin(sx, sy);
        // The middle of the column in screen coordinates: with the header at 10, the column at
        // offset 300 and a width of 80, x is 350 before dx is added.
        const int32_t x = sx + h->getItemOffset(i) + h->getItemSize(i) / 2 + dx;
        const int32_t y = sy + h->getHeight() / 2;
        // The pointer is moved onto the header before the press, as a real mouse would do.
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    }
};

// A 2 TiB MBR disk: ext2 "BOOT" (active) and FAT "DATA" near the start, a
// partition past 2^31 sectors, and small ones between.
constexpr const char* kBigLayout =
    "label: dos\n"
    "start=2048, size=20480, type=83, bootable\n"
    "start=3000000000, size=409600, type=83\n"
    "start=22528, size=16384, type=6\n"
    "start=40960, size=8192, type=83\n";

// Rows are matched to sfdisk's entries by start sector, not by position, since the list has an
// order of its own while kBigLayout is written out of disk order.
TEST_F(DaListIntegration, CellsAreTheLayersAndSfdisksNumbers) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat"})) return;
    // 2200 GiB is 4613734400 sectors, enough for the partition that starts at 3000000000 and ends
    // at 3000409599.
    const std::string img = TestSupport::MakeImage("dagui_lists_big.img", 2200ull << 30);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kBigLayout));
    // The offset is in bytes, 2048 * 512 = 1048576, and the size is in KiB: 10240 KiB are the
    // 20480 sectors of the first partition.
    TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-L", "BOOT", "-E",
                            "offset=" + std::to_string(2048ull * 512), img, "10240"});
    // Unlike mkfs.ext2, mkfs.fat takes its offset in sectors. Its size is in KiB, so the 16384
    // sectors are halved to 8192.
    TestSupport::RunOutput(
        {"mkfs.fat", "-n", "DATA", "--offset", "22528", img, std::to_string(16384 / 2)});
    ASSERT_TRUE(Open({img}));
    auto* list = ShowList<FXQDaPartitionList>(O::kAllDisks);

    const std::vector<TestSupport::DumpEntry> dump = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 4u);
    size_t partitions = 0;
    for (FXQIconItem* r : Rows(list)) {
        const auto* item = dynamic_cast<const FXQDaBrowserItem*>(r->getItem());
        ASSERT_NE(item, nullptr);
        // Every cell is the layer's text of its column.
        const int32_t texts[] = {-1, 34, 19, 16, 15, 8,  20, 21, 22, 23,
                                 5,  17, 9,  24, 25, 26, 27, 28, 30};
        // The index into texts is the column id and the value is the layer's text number, so
        // column 5 shows text 8 and column 13 shows text 24. Ids begin at 1, which leaves entry 0
        // as a filler.
        for (int32_t c = 1; c <= 18; ++c)
            EXPECT_EQ(Narrow(r->getColumnText(c)), Narrow(item->text(uint32_t(texts[c])))) << c;
        // Other rows, such as free space, have no entry in sfdisk's dump, so for them the
        // comparison with the layer's text is the whole check.
        if (!FXQDaBrowser::isPartition(item)) continue;
        ++partitions;
        const std::string start = Digits(Narrow(r->getColumnText(13)));
        auto hit = std::find_if(dump.begin(), dump.end(), [&](const TestSupport::DumpEntry& e) {
            return std::to_string(e.start) == start;
        });
        ASSERT_NE(hit, dump.end()) << start;
        // The end shown is the last sector inside the partition: 2048 + 20480 - 1 = 22527, right
        // before the next start at 22528.
        EXPECT_EQ(Digits(Narrow(r->getColumnText(14))), std::to_string(hit->start + hit->size - 1));
        EXPECT_EQ(Narrow(r->getColumnText(5)), Size(double(hit->size) * 512.0));
        // sfdisk's bootable flag is the layer's active flag.
        EXPECT_EQ(Narrow(r->getColumnText(2)).find("Act") != std::string::npos, hit->start == 2048);
    }
    // The loop checks just the rows that are there; the count catches a partition missing from the
    // list.
    EXPECT_EQ(partitions, dump.size());
    EXPECT_TRUE(list->getHeader()->column(list->getHeader()->findColumnById(1))->flags &
                COLUMN_HIDDEN)
        << "the emulated computer shows no mount paths";
}

// An open operation context plans one partition; every other row keeps
// its own capacity. A copy being placed (as the restore wizard keeps open
// while its target is picked) has no computed range yet, which must not
// read as a capacity of 0 bytes.
TEST_F(DaListIntegration, CapacityIsThePartitionsOwnWhileAContextIsOpen) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    // 32 MiB are 65536 sectors. The partition covers 2048 to 18431, so the start of 40960 used
    // further down lies in free space.
    const std::string img = TestSupport::MakeImage("dagui_lists_ext3.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=16384, type=83\n"));
    TestSupport::RunOutput({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-E",
                            "offset=" + std::to_string(2048ull * 512), img, "8192"});
    ASSERT_TRUE(Open({img}));
    const std::vector<TestSupport::DumpEntry> dump = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 1u);
    // Selects the ext3 partition by stepping through the regions of disk 1 until one is a
    // partition starting at 2048. It returns false when the walk runs out of regions, and the
    // guard ends a walk that would not finish.
    const auto selectPartition = [] {
        da_set_param(DaParam::kDiskNum, 1);
        da_set_param(DaParam::kId, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(DaParam::kNextDisk, 0);
            if (!da_get_param(DaParam::kHolder)) return false;
            if (da_get_param(DaParam::kIsPartition) && da_get_param(DaParam::kBegin) == 2048)
                return true;
        }
        return false;
    };
    // For a case with an operation, op is both the parameter that starts it and the choice of
    // branch below.
    struct Case {
        const char* context;
        uint32_t op;  // 0: none
    } const cases[] = {
        {"none", 0},
        {"a copy of the partition", DaParam::kCopy},
        {"a new partition in the free space", DaParam::kCreate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        if (c.op == DaParam::kCopy) {
            // The copy takes the selected partition as its source, so the selection has to come
            // first. The file system check confirms that the layer recognised what mke2fs wrote.
            ASSERT_TRUE(selectPartition());
            ASSERT_EQ(da_get_param(DaParam::kFs), DaFs::kExt3);
            da_set_param(DaParam::kCopy, 0);
        } else if (c.op == DaParam::kCreate) {
            da_set_param(DaParam::kDiskNum, 1);
            // The selection is cleared before creating, so the new partition is not tied to a
            // region chosen by an earlier case.
            da_set_param(DaParam::kHolder, 0);
            da_set_param(DaParam::kCreate, 0);
            da_set_param(DaParam::kPrimary, 1);
            da_set_param(DaParam::kBegin, 40960);
        }
        // Confirms that the case reached the state it is named after; without an open context the
        // later checks would pass and prove nothing.
        ASSERT_EQ(da_get_param(DaParam::kContextOp) != 0, c.op != 0);
        auto* list = ShowList<FXQDaPartitionList>(O::kAllDisks, 1200);
        size_t partitions = 0;
        for (FXQIconItem* r : Rows(list)) {
            if (!FXQDaBrowser::isPartition(r->getItem())) continue;
            ++partitions;
            // The row is identified as the one on the disk before its capacity is read: 16384 *
            // 512 bytes, whatever the open context is planning.
            EXPECT_EQ(Digits(Narrow(r->getColumnText(13))), std::to_string(dump[0].start));
            EXPECT_EQ(Narrow(r->getColumnText(5)), Size(double(dump[0].size) * 512.0));
        }
        // One row in the create case as well: the planned partition does not appear as a second
        // partition.
        EXPECT_EQ(partitions, 1u);
        if (c.op != 0) {
            // A delete with no holder selected cancels the planned one.
            da_set_param(DaParam::kHolder, 0);
            da_set_param(DaParam::kDelete, 0);
            // The context is global to the layer, so it must be closed before the next case opens
            // its own.
            ASSERT_EQ(da_get_param(DaParam::kContextOp), 0u);
        }
    }
}

// Start sectors serve as the names of the partitions: whichever column is sorted, the order of the
// starts shows whether the rows moved to the right places.
TEST_F(DaListIntegration, HeaderClicksSortByEveryNumberColumn) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = TestSupport::MakeImage("dagui_lists_sort.img", 2200ull << 30);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kBigLayout));
    ASSERT_TRUE(Open({img}));
    auto* list = ShowList<FXQDaPartitionList>(O::kAllDisks);
    // The columns hidden at first are shown as the column chooser shows
    // them.
    for (int32_t k = 0; k < list->getHeader()->getNumItems(); ++k)
        if (!list->getHeader()->isItemShown(k)) list->getHeader()->showColumn(k, true);
    // ClickHeader aims by the offsets and widths of the header's columns, so the layout must
    // settle after the hidden ones are shown and before the first click.
    list->markCells();
    list->recalc();
    pump();
    list->recalcCells();
    pump();
    std::vector<TestSupport::DumpEntry> dump = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 4u);

    using Key = uint64_t (*)(const TestSupport::DumpEntry&);
    // The keys are lambdas without captures, so they convert to plain function pointers. The end
    // key is one past the end shown in the cell, which leaves the order unchanged.
    struct Case {
        const char* name;
        int32_t column;
        Key key;
    } cases[] = {
        {"start", 13, [](const TestSupport::DumpEntry& e) { return e.start; }},
        {"end", 14, [](const TestSupport::DumpEntry& e) { return e.start + e.size; }},
        {"capacity", 5, [](const TestSupport::DumpEntry& e) { return e.size; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sorting sfdisk's entries gives the expected order. By capacity the sizes 8192, 16384,
        // 20480 and 409600 give the starts 40960, 22528, 2048 and 3000000000, unlike the order by
        // start.
        std::vector<TestSupport::DumpEntry> order = dump;
        std::stable_sort(order.begin(), order.end(),
                         [&](const auto& a, const auto& b) { return c.key(a) < c.key(b); });
        std::vector<std::string> expected;
        for (const auto& e : order) expected.push_back(std::to_string(e.start));
        ClickHeader(list, c.column);
        std::vector<std::string> starts;
        for (const std::string& s : Column(list, 13)) starts.push_back(Digits(s));
        // The direction a first click gives is not assumed: a descending result is turned round
        // and compared with the same ascending list. The four keys differ in each column, so no
        // ties can upset the reversal.
        if (list->getSortOrder() == -1) std::reverse(starts.begin(), starts.end());
        EXPECT_EQ(starts, expected);
        // The second click turns the order round.
        const int32_t before = list->getSortOrder();
        ClickHeader(list, c.column);
        EXPECT_EQ(list->getSortOrder(), -before);
        // The rows have moved, so the column is read again; comparing it shows that the rows
        // followed the header and not just its sort flag.
        starts.clear();
        for (const std::string& s : Column(list, 13)) starts.push_back(Digits(s));
        if (list->getSortOrder() == -1) std::reverse(starts.begin(), starts.end());
        EXPECT_EQ(starts, expected);
    }

    // Flags: the inactive partitions before the active one.
    ClickHeader(list, 2);
    // A second click brings the column to ascending order if the first left it descending; the
    // checks below hold for ascending order alone.
    if (list->getSortOrder() == -1) ClickHeader(list, 2);
    const std::vector<std::string> flags = Column(list, 2);
    ASSERT_EQ(flags.size(), 4u);
    // kBigLayout marks one partition bootable, so in ascending order it must be the last of the
    // four and the other three must be without the flag.
    EXPECT_NE(flags.back().find("Act"), std::string::npos) << flags.back();
    for (size_t i = 0; i + 1 < flags.size(); ++i)
        EXPECT_EQ(flags[i].find("Act"), std::string::npos) << flags[i];

    // Letters: rows without a letter last.
    ClickHeader(list, 3);
    if (list->getSortOrder() == -1) ClickHeader(list, 3);
    // Rows that are not partitions are included here, since they too must take their place among
    // the rows without a letter.
    const std::vector<std::string> letters = Column(list, 3, false);
    bool seenEmpty = false;
    for (const std::string& l : letters) {
        if (l.empty()) seenEmpty = true;
        // Once an empty cell has been met, seenEmpty stays set, so a letter further down fails
        // wherever it stands.
        EXPECT_FALSE(seenEmpty && !l.empty()) << "a letter after a row without one";
    }
    // The picture depends on the steps before it: the extra columns are shown and the list is
    // sorted by letter, ascending. It covers the left 1200 pixels of the wider list.
    EXPECT_TRUE(WidgetKit::MatchesReference("da_lists_sorted", grab(0, 0, 1200, 160)));
}

TEST_F(DaListIntegration, OptionsHideHiddenPlacesAndShowTheBootRecord) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat"})) return;
    const std::string img = TestSupport::MakeImage("dagui_lists_places.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\n"
                                    "start=2048, size=8192, type=bc\n"
                                    "start=10240, size=8192, type=c\n"
                                    "start=18432, size=8192, type=c\n"));
    // Both the offset and the size follow mkfs.fat's units: sector 2048, and 4096 KiB for the 8192
    // sectors of the partition. The same holds for the next two.
    TestSupport::RunOutput({"mkfs.fat", "-n", "QORVANE LZ", "--offset", "2048", img, "4096"});
    TestSupport::RunOutput({"mkfs.fat", "-n", "QORVANE SVC", "--offset", "10240", img, "4096"});
    TestSupport::RunOutput({"mkfs.fat", "-n", "PLAIN", "--offset", "18432", img, "4096"});
    ASSERT_TRUE(Open({img}));
    // Hiding the hidden places takes the count from 3 to 1, so the first two partitions must go
    // and the plain one stays. Showing the boot record leaves the partition count at 3.
    struct Case {
        const char* name;
        uint32_t options;
        size_t partitions;
        bool mbr;
    } cases[] = {
        {"all", O::kAllDisks, 3, false},
        {"no hidden places", O::kAllDisks | O::kNoHiddenPlaces, 1, false},
        {"with the boot record", O::kAllDisks | O::kWithMbr, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* list = ShowList<FXQDaPartitionList>(c.options);
        size_t partitions = 0;
        bool mbr = false;
        for (FXQIconItem* r : Rows(list)) {
            partitions += FXQDaBrowser::isPartition(r->getItem());
            mbr = mbr || FXQDaBrowser::isMBR(r->getItem());
            // The count alone would not tell which partition was left, so the kind of each
            // remaining row is checked too.
            if (c.options & O::kNoHiddenPlaces) {
                EXPECT_FALSE(FXQDaBrowser::isLockzone(r->getItem()));
                EXPECT_FALSE(FXQDaBrowser::isServicePartition(r->getItem()));
            }
        }
        EXPECT_EQ(partitions, c.partitions);
        EXPECT_EQ(mbr, c.mbr);
        // The window of this case is closed before the next one is made, so lists with different
        // options do not stay open on the same browser. The list pointer is not to be used after
        // this.
        drop(windows_.back());
        windows_.pop_back();
        pump();
    }
}

TEST_F(DaListIntegration, DisksGroupWithNotesAndTheDiskListShowsOneComputer) {
    const std::string img = MakeMbrDisk("dagui_lists_group.img");
    if (img.empty()) return;
    // A second disk without a partition table, so that grouping has more than one disk to
    // separate.
    const std::string blank = TestSupport::MakeImage("dagui_lists_blank.img", 16ull << 20);
    ASSERT_TRUE(Open({img, blank}));
    auto* list = ShowList<FXQDaPartitionList>(O::kAllDisks | O::kGroupByDisk, 900, 400);
    std::vector<FXQIconGroup*> groups;
    // Groups are direct children of the list's root, and the cast leaves out whatever else hangs
    // there.
    for (FXQTerminal* t : list->root().children())
        if (auto* g = dynamic_cast<FXQIconGroup*>(t)) groups.push_back(g);
    ASSERT_EQ(groups.size(), 2u) << "one group per disk";
    for (FXQIconGroup* g : groups) {
        ASSERT_TRUE(g->getItem());
        EXPECT_TRUE(FXQDaBrowser::hasObjectOf(g->getItem()));
        // The note stands in for missing rows: a group without children must show groupNote's text
        // for its disk, and one with children must have an empty description.
        if (g->children().empty())
            EXPECT_EQ(Narrow(g->getDescription()), Narrow(FXQDaListView::groupNote(g->getItem())));
        else
            EXPECT_TRUE(g->getDescription().empty()) << "a group with rows has no note";
    }
    EXPECT_TRUE(WidgetKit::MatchesReference("da_lists_grouped", grab(0, 0, 900, 400)));

    auto* disks = ShowList<FXQDaDiskList>(0, 900, 200);
    const auto rows = Rows(disks);
    // One row for each of the two images, whatever partitions they hold.
    ASSERT_EQ(rows.size(), 2u);
    for (FXQIconItem* r : rows) {
        const auto* d = dynamic_cast<const FXQDaBrowserItem*>(r->getItem());
        ASSERT_NE(d, nullptr);
        // The disk list numbers its columns differently from the partition list: here column 2 is
        // text 8, which the partition list shows in column 5.
        EXPECT_EQ(Narrow(r->getColumnText(2)), Narrow(d->text(8)));
        EXPECT_EQ(Narrow(r->getColumnText(3)), Narrow(d->text(11)));
        EXPECT_EQ(Narrow(r->getColumnText(4)), Narrow(d->text(9)));
        FXString position;
        // Column 5 joins two texts. Text 13 is appended directly to text 12 when getText reports
        // that the disk has one; otherwise text 12 stands alone.
        const bool hasPosition = d->getText(13, position);
        EXPECT_EQ(Narrow(r->getColumnText(5)),
                  Narrow(d->text(12)) + (hasPosition ? Narrow(position) : std::string()));
    }
    // A region given as the root: the disks of its computer.
    FXQBrowserItem* region = nullptr;
    // The first partition's item is cloned because the original belongs to its row; the test owns
    // the clone and deletes it at the end.
    for (FXQIconItem* r : Rows(list))
        if (!region && FXQDaBrowser::isPartition(r->getItem())) region = r->getItem()->clone();
    ASSERT_NE(region, nullptr);
    // The region is resolved to its computer before the comparison with the present root. As that
    // is the root already, nothing changes and the call returns false.
    EXPECT_FALSE(disks->setViewRoot(region)) << "already the computer of that region";
    EXPECT_TRUE(FXQDaBrowser::isComputer(disks->getViewRoot()));
    delete region;
}

// The wizard items over the page's browser: each list lies in a packer of
// its own and offers only its details; the partition list sorts by letter,
// ascending; the graph lays out the disk's line; the legend shows its five
// kinds in the legend's order.
TEST_F(DaListIntegration, WizardItemsPutTheListsGraphAndLegendOnAPage) {
    const std::string img = MakeMbrDisk("dagui_lists_items.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQWizardDaDiskList diskItem(Browser(), HINT_FILL_X);
    FXQWizardDaGraphView graphItem(Browser(), HINT_FILL_X);
    FXQWizardDaColorPanel legendItem(Browser(), 0);
    FXQWizardDaPartitionList partItem(Browser(), O::kAllDisks | HINT_FILL_X | HINT_FILL_Y);
    // The widgets are created in the order they stack on the page: disks, graph, legend,
    // partitions. The location is set after the last of them, so that they all exist when the
    // browser moves.
    auto* page = hold(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
    FXWindow* disksBox = diskItem.createWidget(page, nullptr, 0);
    FXWindow* graph = graphItem.createWidget(page, nullptr, 0);
    FXWindow* legend = legendItem.createWidget(page, nullptr, 0);
    FXWindow* partsBox = partItem.createWidget(page, nullptr, 0);
    place(page, 0, 0, 900, 600);
    Browser()->setLocation(Browser()->getRoot(), true);
    pump();

    for (FXQWizardBaseSubitem* item : std::initializer_list<FXQWizardBaseSubitem*>{
             &diskItem, &graphItem, &legendItem, &partItem})
        EXPECT_EQ(item->readValue(nullptr), 1) << "the browser holds the state";

    struct ListCase {
        const char* name;
        FXWindow* box;
        FXQDaListView* list;
        uint32_t boxOptions;
    } lists[] = {{"disks", disksBox, diskItem.getList(), 0x1C00u},
                 {"partitions", partsBox, partItem.getList(), 0x3C00u}};
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.list, nullptr);
        EXPECT_EQ(c.list->getParent(), c.box);
        // The mask drops the bits above 0xFFF, so 0x1C00 and 0x3C00 both leave 0xC00 as the layout
        // hints of the box.
        EXPECT_EQ(c.box->getLayoutHints(), c.boxOptions & 0xFBFu);
        EXPECT_EQ(c.list->getViewMode(), FXQIconList::Details);
        EXPECT_EQ(c.list->getAllowedModes(), std::vector<int32_t>{FXQIconList::Details});
        EXPECT_FALSE(Rows(c.list).empty());
    }
    EXPECT_EQ(Rows(diskItem.getList()).size(), 1u);
    FXQDaPartitionList* parts = partItem.getList();
    // No header has been clicked, so column 3 in ascending order is what the wizard item itself
    // set up.
    EXPECT_EQ(parts->getSortColumn(), 3);
    EXPECT_EQ(parts->getSortOrder(), 1);
    auto* view = dynamic_cast<FXQDaGraphView*>(graph);
    ASSERT_NE(view, nullptr);
    // The widget placed on the page and the one getView returns must be the same object, or later
    // calls through the item would reach another view.
    EXPECT_EQ(view, graphItem.getView());
    EXPECT_FALSE(Items(view).empty()) << "the disk's line is laid out";

    std::vector<int32_t> kinds;
    // Walks the legend's children in order and skips those that are not colour controls, so other
    // widgets in the panel do not disturb the list of kinds.
    for (FXWindow* w = legend->getFirst(); w; w = w->getNext())
        if (auto* c = dynamic_cast<FXQDaColorControl*>(w)) {
            kinds.push_back(c->getKind());
            EXPECT_EQ(c->getLayoutHints(), 1024u);
        }
    // Comparing whole vectors checks the number of kinds and their order together.
    EXPECT_EQ(kinds, (std::vector<int32_t>{FXQDaColors::kPrimary, FXQDaColors::kLogical,
                                           FXQDaColors::kFree, FXQDaColors::kVolume,
                                           FXQDaColors::kUnsupported}));
}

}  // namespace

// The disk graph: the width arithmetic of a line (minimum widths, shares by
// size, lines whose sizes are all 0, disks past 2^32 sectors), the used bar
// of a partition (full, empty, more free than size), the colour table and
// its settings, and the graph of a real MBR disk made by sfdisk with ext2
// and FAT file systems over the disk browser, judged against sfdisk's own
// listing, driven by scripted clicks and keys, and pictured; and the
// volumes of a GPT disk made by sgdisk on the collecting disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_processor.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_layout.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_settings.h"

namespace L = FXQDaGraphLayout;
namespace C = FXQDaColors;
namespace P = DaParam;
using DaKit::Narrow;

namespace {

int32_t Sum(const std::vector<int32_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0);
}

TEST(DaGraphLayout, LineWidthsFollowTheLayoutCases) {
    const std::vector<uint64_t> tinyAndLarge = [] {
        std::vector<uint64_t> v(40, 1);
        v.push_back(1000000);
        return v;
    }();
    struct Case {
        const char* name;
        int32_t width, column;
        std::vector<uint64_t> sizes;
        std::vector<int32_t> expected;  // empty: checked below by rule
    } cases[] = {
        {"one region takes the rest", 400, 80, {1000}, {80, 320}},
        {"two equal regions", 400, 80, {500, 500}, {80, 160, 160}},
        // Without a disk column the minimum term counts every item.
        {"no disk column", 300, -1, {100, 100, 100}, {108, 108, 84}},
        // An empty recorded disk: no division by zero, equal shares.
        {"all sizes 0", 380, 80, {0, 0, 0}, {80, 100, 100, 100}},
        // Two regions of 2^32 sectors each: a 32-bit sum would be 0.
        {"sizes past 32 bits", 400, 80, {1ull << 32, 1ull << 32}, {80, 160, 160}},
        {"40 tiny and one large", 1200, 80, tinyAndLarge, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> w = L::lineWidths(c.width, c.column, c.sizes);
        ASSERT_EQ(w.size(), c.sizes.size() + (c.column >= 0 ? 1 : 0));
        EXPECT_EQ(Sum(w), c.width) << "the last item ends the line";
        if (!c.expected.empty()) {
            EXPECT_EQ(w, c.expected);
            continue;
        }
        for (size_t i = 1; i + 1 < w.size(); ++i) EXPECT_EQ(w[i], L::kMinBlockWidth) << i;
        EXPECT_EQ(w.back(), 1200 - 80 - 40 * 24);
    }
}

TEST(DaGraphLayout, ThreeTebibyteDiskKeepsTinyRegionsAndSharesTheRest) {
    const uint64_t sectors = (3ull << 40) / 512;  // past 2^32
    const std::vector<uint64_t> sizes = {2048, sectors - 4096, 2048};
    const std::vector<int32_t> w = L::lineWidths(600, 80, sizes);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1], 24);
    // The large region gets all of the 448 spare pixels but a fraction.
    EXPECT_GE(w[2], 24 + 447);
    EXPECT_GE(w[3], 24);
    EXPECT_EQ(Sum(w), 600);
}

TEST(DaGraphLayout, UsedBarClampsAndStaysWithinTheBlock) {
    const uint64_t big = (3ull << 40) / 512;
    struct Case {
        const char* name;
        uint64_t size, free;
        int32_t expected;
    } cases[] = {
        {"full", 1000, 0, 100},
        {"empty", 1000, 1000, 0},
        {"half", 1000, 500, 50},
        {"more free than size", 1000, 5000, 0},
        {"size 0", 0, 0, 0},
        {"size 0 with free", 0, 7, 0},
        {"3 TiB, 2^32 sectors free", big, 1ull << 32, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t w = L::usedBarWidth(106, c.size, c.free);
        EXPECT_EQ(w, c.expected);
        EXPECT_LE(w, 100);
    }
    EXPECT_EQ(L::usedBarWidth(4, 1000, 0), 0) << "a block narrower than its frame";
}

TEST(DaGraphColors, TableDefaultsSettingsAndNoRepaintForTheSameColour) {
    C::resetColors();
    EXPECT_EQ(C::colorOf(C::kPrimary), 0xFF00CCFFu);
    EXPECT_EQ(C::colorOf(C::kLogical), 0xFFCC6666u);
    EXPECT_EQ(C::colorOf(C::kFree), 0xFF33CC66u);
    EXPECT_EQ(C::colorOf(C::kUnsupported), 0xFF666666u);
    EXPECT_EQ(C::colorOf(C::kVolume), 0xFF3366CCu);
    EXPECT_EQ(C::colorOf(C::kNone), 0u);
    EXPECT_EQ(C::colorOf(77), 0u) << "an unknown class is transparent";
    EXPECT_EQ(C::classOf(nullptr), C::kNone);

    EXPECT_FALSE(C::setColor(C::kPrimary, 0xFF00CCFFu)) << "the same colour changes nothing";
    EXPECT_FALSE(C::setColor(C::kNone, 0xFF123456u)) << "class 5 is not settable";
    EXPECT_TRUE(C::setColor(C::kPrimary, 0xFF0000FFu));

    FXSettings settings;
    ASSERT_TRUE(C::saveColor(settings, C::kPrimary));
    EXPECT_EQ(settings.readColorEntry(FXString(u"SETTINGS"), FXString(u"COLOR_PRIMARY"), 0),
              0xFF0000FFu);
    C::resetColors();
    C::loadColors(settings);
    EXPECT_EQ(C::colorOf(C::kPrimary), 0xFF0000FFu) << "read back from the settings";
    EXPECT_EQ(C::colorOf(C::kFree), 0xFF33CC66u) << "a missing key keeps its default";
    C::resetColors();
}

using DaGraphIntegration = DaKit::DiskStage;

TEST_F(DaGraphIntegration, MbrDiskBlocksMatchSfdiskAndArePictured) {
    const std::string img = MakeMbrDisk("dagui_graph.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));

    FXQDaGraphView* view = Show(620);
    ASSERT_EQ(view->root().children().size(), 1u) << "one line for the one disk";
    const auto items = Items(view);
    ASSERT_FALSE(items.empty());
    EXPECT_NE(dynamic_cast<FXQDaGraphDiskItem*>(items[0]), nullptr) << "the disk column first";
    {
        // A live disk (not from an archive) shows only its size.
        auto* column = dynamic_cast<FXQDaGraphDiskItem*>(items[0]);
        ASSERT_NE(column, nullptr);
        const auto* disk = dynamic_cast<const FXQDaBrowserItem*>(column->getItem());
        ASSERT_NE(disk, nullptr);
        EXPECT_TRUE(column->line1().empty());
        EXPECT_EQ(Narrow(column->line2()), Narrow(disk->text(8)));
        EXPECT_FALSE(column->line2().empty());
        // Its tooltip: the disk's number, then its size.
        const std::string tip = Narrow(view->tipAt(2, 2));
        EXPECT_EQ(tip.substr(0, 5), "Disk ") << tip;
        EXPECT_NE(tip.find("\nTotal Size: " + Narrow(disk->text(8))), std::string::npos) << tip;
    }

    // Every partition sfdisk lists but the extended container is a block,
    // in disk order, with sfdisk's sizes; free space lies between.
    std::vector<TestSupport::DumpEntry> expected;
    for (const auto& e : TestSupport::SfdiskEntries(img))
        if (e.type != 0x05) expected.push_back(e);
    std::vector<std::pair<uint64_t, uint64_t>> partitions;
    std::vector<int32_t> partitionClasses;
    std::vector<uint32_t> types;
    int freeBlocks = 0;
    for (FXQDaGraphHolderItem* b : Blocks(view)) {
        const int32_t colourClass = C::classOf(FXQDaBrowser::objectOf(b->getItem()));
        EXPECT_EQ(b->getColor(), C::colorOf(colourClass)) << "the browser's colour";
        if (b->facts().isPartition) {
            partitions.emplace_back(b->facts().first, b->facts().size);
            partitionClasses.push_back(colourClass);
            auto p =
                Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(b->getItem()));
            ASSERT_TRUE(p);
            types.push_back(p->PartitionType());
        } else if (FXQDaBrowser::isFreeSpace(b->getItem())) {
            ++freeBlocks;
        }
    }
    ASSERT_EQ(partitions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(partitions[i].first, expected[i].start) << i;
        EXPECT_EQ(partitions[i].second, expected[i].size) << i;
        EXPECT_EQ(types[i], expected[i].type) << i;
    }
    EXPECT_GE(freeBlocks, 2) << "inside the extended partition and at the end";
    EXPECT_EQ(partitionClasses,
              (std::vector<int32_t>{C::kPrimary, C::kPrimary, C::kLogical, C::kLogical}));

    // Geometry: the line fills the view, blocks keep the minimum width and
    // the items tile the line without gaps.
    int32_t x = 0;
    for (FXQDaGraphViewItem* it : items) {
        EXPECT_EQ(it->getX(), x);
        if (dynamic_cast<FXQDaGraphHolderItem*>(it)) {
            EXPECT_GE(it->getWidth(), L::kMinBlockWidth);
        }
        x += it->getWidth();
    }
    EXPECT_EQ(x, view->getViewWidth());
    EXPECT_EQ(items[0]->getWidth(), FXQDaBaseGraphView::diskColumnWidth());

    // The FAT label shows in the first line of its block and its tooltip.
    bool sawData = false;
    for (FXQDaGraphHolderItem* b : Blocks(view))
        if (Narrow(b->facts().line1) == "DATA") {
            sawData = true;
            EXPECT_EQ(Narrow(view->tipAt(b->getX() + 2, 2)).substr(0, 5), "DATA\n");
        }
    EXPECT_TRUE(sawData);
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr", grab(view)));
}

// Blocks of an ext3, a FAT32 and an NTFS partition made by their mkfs: each
// names its file system and label and has sfdisk's start, size and type.
TEST_F(DaGraphIntegration, Ext3Fat32AndNtfsBlocksNameTheirFileSystems) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "mkfs.fat", "mkntfs", "dd"})) return;
    const std::string img = TestSupport::MakeImage("dagui_graph_fs.img", 160ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\n"
                                    "start=2048, size=24576, type=83\n"
                                    "start=26624, size=73728, type=c\n"
                                    "start=100352, size=40960, type=7\n"));
    // The layer's ext2/ext3 processor reads 128-byte inodes.
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext3", "-q", "-F", "-I", "128", "-L", "linroot", "-E",
                                       "offset=" + std::to_string(2048ull * 512), img, "12288"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.fat", "-F", "32", "-s", "1", "-n", "DATA", "--offset",
                                       "26624", img, std::to_string(73728 / 2)}),
              0);
    const std::string ntfs = TestSupport::MakeImage("dagui_graph_fs_ntfs.img", 40960ull * 512);
    ASSERT_EQ(TestSupport::ToolStatus({"mkntfs", "-q", "-F", "-Q", "-L", "WinData", "-p", "100352",
                                       "-H", "255", "-S", "63", ntfs}),
              0);
    TestSupport::RunOutput(
        {"dd", "if=" + ntfs, "of=" + img, "bs=512", "seek=100352", "conv=notrunc", "status=none"});
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    const auto dump = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 3u);
    std::vector<FXQDaGraphHolderItem*> parts;
    for (FXQDaGraphHolderItem* b : Blocks(view))
        if (b->facts().isPartition) parts.push_back(b);
    ASSERT_EQ(parts.size(), 3u);
    struct Expected {
        const char *label, *fileSystem;
    } const expected[] = {{"linroot", "Ext3"}, {"DATA", "FAT32"}, {"WinData", "NTFS"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].fileSystem);
        const FXQDaHolderFacts& f = parts[i]->facts();
        EXPECT_EQ(Narrow(f.line1), expected[i].label);
        EXPECT_NE(Narrow(f.line2).find(expected[i].fileSystem), std::string::npos)
            << Narrow(f.line2);
        EXPECT_FALSE(f.fsError) << "the layer reads it";
        EXPECT_EQ(f.first, dump[i].start);
        EXPECT_EQ(f.size, dump[i].size);
        auto p = Processor::QueryFrom<DaProcessor::Partition>(
            FXQDaBrowser::objectOf(parts[i]->getItem()));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PartitionType(), dump[i].type);
        EXPECT_GT(f.freeSectors, 0u);
        EXPECT_LT(f.freeSectors, f.size);
    }
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_fs", grab(view)));
}

// sgdisk's table: first sector and sector count of each entry.
std::vector<std::pair<uint64_t, uint64_t>> SgdiskEntries(const std::string& img) {
    std::vector<std::pair<uint64_t, uint64_t>> listed;
    std::istringstream out(TestSupport::RunOutput({"sgdisk", "-p", img}));
    for (std::string line; std::getline(out, line);) {
        std::istringstream words(line);
        unsigned n = 0;
        uint64_t first = 0, last = 0;
        if (!(words >> n >> first >> last)) continue;
        listed.emplace_back(first, last - first + 1);
    }
    return listed;
}

// A GPT disk made by sgdisk: its volumes are shown on the collecting disk
// "Dynamic", with sgdisk's starts and sizes and the ext3 label, while the
// browser shows that kind; hiding the kind leaves the GPT disk alone. The
// layer's option is as the graph found it afterwards.
TEST_F(DaGraphIntegration, GptVolumesShowOnTheCollectingDiskAndArePictured) {
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "dd"})) return;
    const std::string img = TestSupport::MakeImage("dagui_graph_gpt.img", 64ull << 20);
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+16M", "-t", "1:8300", "-c", "1:Linux",
                                "-n", "2:0:+24M", "-t", "2:0700", "-c", "2:Data", img})
            .empty());
    const auto listed = SgdiskEntries(img);
    ASSERT_EQ(listed.size(), 2u);
    // The ext2/ext3 processor reads 128-byte inodes.
    const std::string ext3 =
        TestSupport::MakeImage("dagui_graph_gpt_ext3.img", listed[0].second * 512);
    ASSERT_FALSE(TestSupport::RunOutput(
                     {"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-L", "linroot", ext3})
                     .empty());
    TestSupport::RunOutput({"dd", "if=" + ext3, "of=" + img, "bs=512",
                            "seek=" + std::to_string(listed[0].first), "conv=notrunc",
                            "status=none"});
    ASSERT_TRUE(Open({img}));
    ASSERT_EQ(da_get_param(P::kEasyVolShow), 0u);
    FXQDaGraphView* view = Show(620);
    // The GPT disk's own line shows its protective MBR as one block of
    // unsupported space; its partitions are the collecting disk's.
    ASSERT_EQ(view->root().children().size(), 2u);
    EXPECT_EQ(da_get_param(P::kEasyVolShow), 0u) << "the option given back";
    const auto table = Blocks(view, 0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(FXQDaBrowser::isUnsupportedSpace(table[0]->getItem()));
    EXPECT_EQ(table[0]->getColor(), C::colorOf(C::kUnsupported));
    size_t collecting = 0;
    for (size_t line = 0; line < 2; ++line) {
        const auto items = Items(view, line);
        ASSERT_FALSE(items.empty());
        auto* column = dynamic_cast<FXQDaGraphDiskItem*>(items[0]);
        ASSERT_NE(column, nullptr);
        if (FXQDaBrowser::isCollectingDisk(column->getItem())) {
            collecting = line;
            EXPECT_TRUE(column->line1().empty());
            EXPECT_EQ(Narrow(column->line2()), "Dynamic");
        }
    }
    ASSERT_EQ(collecting, 1u);
    std::vector<std::pair<uint64_t, uint64_t>> volumes;
    bool sawLabel = false;
    for (FXQDaGraphHolderItem* b : Blocks(view, collecting)) {
        if (!b->facts().isPartition) continue;
        volumes.emplace_back(b->facts().first, b->facts().size);
        EXPECT_EQ(b->getColor(), C::colorOf(C::kVolume)) << "the dynamic volume colour";
        if (Narrow(b->facts().line1).find("linroot") != std::string::npos) sawLabel = true;
    }
    EXPECT_EQ(volumes, listed);
    EXPECT_TRUE(sawLabel);
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_gpt", grab(view)));

    Browser()->setKindInSetA(FXQDaKind::kCollecting, false, true);
    pump();
    for (size_t line = 0; line < view->root().children().size(); ++line) {
        for (FXQDaGraphViewItem* i : Items(view, line)) {
            EXPECT_FALSE(FXQDaBrowser::isCollectingDisk(i->getItem()));
            EXPECT_FALSE(FXQDaBrowser::isVolume(i->getItem()));
        }
    }
}

// A sparse 3 TiB GPT disk with a small volume at the start and one past
// 2^32 sectors: both volumes have sgdisk's starts and sizes, keep the
// minimum width, and the line's items tile the view.
TEST_F(DaGraphIntegration, GptVolumePast2To32SectorsKeepsItsPlace) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    const std::string img = TestSupport::MakeImage("dagui_graph_gpt_3tib.img", 3ull << 40);
    const uint64_t high = (1ull << 32) + 2048;
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+16M", "-t", "1:0700", "-n",
                                "2:" + std::to_string(high) + ":+16M", "-t", "2:0700", img})
            .empty());
    const auto listed = SgdiskEntries(img);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[1].first, high);
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    // The GPT disk's line, then the collecting disk's.
    ASSERT_EQ(view->root().children().size(), 2u);
    std::vector<std::pair<uint64_t, uint64_t>> volumes;
    int32_t x = 0;
    for (FXQDaGraphViewItem* it : Items(view, 1)) {
        EXPECT_EQ(it->getX(), x);
        x += it->getWidth();
        auto* b = dynamic_cast<FXQDaGraphHolderItem*>(it);
        if (!b) continue;
        EXPECT_GE(b->getWidth(), L::kMinBlockWidth);
        if (b->facts().isPartition) volumes.emplace_back(b->facts().first, b->facts().size);
    }
    EXPECT_EQ(x, view->getViewWidth());
    EXPECT_EQ(volumes, listed);
}

// Hidden kinds leave the graph when the browser tells its views; a preview
// graph does not follow such changes and is filled by its full refresh.
TEST_F(DaGraphIntegration, HiddenKindsLeaveTheGraphButNotThePreviewGraph) {
    const std::string img = MakeMbrDisk("dagui_graph_hidden.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* preview = new FXQPreviewDaGraphView(top, Browser(), 3072);
    place(top, 0, 100, 620, view->getHeight());
    pump();
    EXPECT_TRUE(preview->root().children().empty()) << "filled only by the full refresh";
    preview->refresh(~0u);
    pump();
    const size_t all = Blocks(preview).size();
    EXPECT_EQ(Blocks(view).size(), all);

    Browser()->setKindInSetA(FXQDaKind::kFree, false, true);
    pump();
    const auto shown = Blocks(view);
    EXPECT_EQ(shown.size(), 4u) << "the four partitions";
    for (FXQDaGraphHolderItem* b : shown) EXPECT_TRUE(b->facts().isPartition);
    EXPECT_EQ(Blocks(preview).size(), all) << "the preview keeps the archive's regions";
}

// A processor that records the commands it is asked to run.
class RecordingProcessor : public FXQProcessor {
public:
    explicit RecordingProcessor(FXApp* app, bool has) : FXQProcessor(app, nullptr, 0), has_(has) {}
    bool contains(uint32_t id) const override { return has_ && (id == 66 || id == 67); }
    int32_t onCommand(uint32_t id, void*) override {
        run.push_back(id);
        return 1;
    }
    std::vector<uint32_t> run;

private:
    bool has_;
};

// Clicks and keys select through the browser: a click makes a block the
// browser's current item, the arrows move over enabled blocks only, Space
// selects, Control+Space and Alt+Space plan nothing, Delete and Insert run
// the processor's commands only when it has them.
TEST_F(DaGraphIntegration, ClicksAndKeysSelectThroughTheBrowser) {
    const std::string img = MakeMbrDisk("dagui_graph_keys.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    RecordingProcessor processor(app_.get(), true);
    view->setProcessor(&processor);
    const auto blocks = Blocks(view);
    ASSERT_GE(blocks.size(), 6u);
    FXQDaBrowser* b = Browser();

    ClickOn(view, blocks[0]);
    pump();
    ASSERT_NE(b->getCurrentItem(), nullptr);
    EXPECT_TRUE(b->getCurrentItem()->isSameItem(blocks[0]->getItem()));
    EXPECT_EQ(view->getCurrentElement(), blocks[0]);

    key(FXKeys::Right);
    pump();
    EXPECT_TRUE(b->getCurrentItem()->isSameItem(blocks[1]->getItem())) << "the next block";
    EXPECT_TRUE(b->isSelected(blocks[1]->getItem()));
    EXPECT_FALSE(b->isSelected(blocks[0]->getItem())) << "single selection";
    // The second block carries the selection bar and the focus mark.
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr_selected", grab(view)));

    // Free space disabled: the arrows pass over it.
    b->setKindInSetB(FXQDaKind::kFree, false, true);
    pump();
    const auto after = Blocks(view);
    size_t at = 0;
    while (at < after.size() && !after[at]->getItem()->isSameItem(b->getCurrentItem())) ++at;
    ASSERT_LT(at, after.size());
    for (int step = 0; step < 4; ++step) {
        key(FXKeys::Right);
        pump();
        const FXQBrowserItem* now = b->getCurrentItem();
        ASSERT_NE(now, nullptr);
        EXPECT_FALSE(FXQDaBrowser::isFreeSpace(now)) << "step " << step;
        EXPECT_TRUE(b->isEnabled(now));
    }

    // Control+Space and Alt+Space: no selection change, no command.
    const size_t selected = b->setSize(FXQBrowser::SetSelected);
    key(FXKeys::Space, 0x04);
    key(FXKeys::Space, 0x08);
    pump();
    EXPECT_TRUE(processor.run.empty()) << "nothing is planned";
    EXPECT_EQ(b->setSize(FXQBrowser::SetSelected), selected);

    key(0xFF1C);  // Delete
    key(0xFF63);  // Insert
    pump();
    EXPECT_EQ(processor.run, (std::vector<uint32_t>{66, 67}));

    // A processor without the commands runs none.
    RecordingProcessor without(app_.get(), false);
    view->setProcessor(&without);
    key(0xFF1C);
    pump();
    EXPECT_TRUE(without.run.empty());
    view->setProcessor(nullptr);
}

// The partitioning pages' delete command: plans deleting what the layer
// has selected (the block made current through the browser).
class PlanDelete : public FXQProcessorOperation {
public:
    explicit PlanDelete(FXQProcessor* processor) : FXQProcessorOperation(66, processor) {}
    int32_t run(void*) override {
        ++runs;
        da_set_param(P::kDelete, 0);
        return da_get_param(P::kError) == 0 ? 1 : 0;
    }
    void update(FXObject* sender, void*) override { enable(sender, true); }
    int runs = 0;
};

// Space without a current block runs no command; with the layer's own
// processor, Space with Control or Alt on a partition leaves the layer's
// journal as it was (such a press once fell through into the delete
// command); Delete plans.
TEST_F(DaGraphIntegration, SpaceWithAModifierOrWithoutABlockPlansNothing) {
    const std::string img = MakeMbrDisk("dagui_graph_space.img");
    if (img.empty()) return;
    {
        // Nothing open: an empty graph, no current block; Space runs no
        // command of a processor that has them all.
        FXQDaBrowser empty(qapp_);
        empty.AddRef();
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* none = new FXQDaGraphView(top, &empty, HINT_FILL_X | HINT_FILL_Y);
        place(top, 0, 0, 620, 60);
        RecordingProcessor recording(app_.get(), true);
        none->setProcessor(&recording);
        none->setFocus();
        pump();
        ASSERT_EQ(none->getCurrentElement(), nullptr);
        key(FXKeys::Space);
        pump();
        EXPECT_TRUE(recording.run.empty()) << "Space without a block plans nothing";
        none->setProcessor(nullptr);
        drop(top);
        windows_.pop_back();
        pump();
    }
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    FXQDaProcessor processor(Browser(), nullptr, 0);
    PlanDelete plan(&processor);
    view->setProcessor(&processor);
    FXQDaGraphHolderItem* partition = nullptr;
    for (FXQDaGraphHolderItem* b : Blocks(view))
        if (!partition && b->facts().isPartition) partition = b;
    ASSERT_NE(partition, nullptr);
    const size_t blocks = Blocks(view).size();
    struct Case {
        const char* name;
        uint32_t state;
    } cases[] = {
        {"Control+Space", 0x04},
        {"Alt+Space", 0x08},
        {"Control+Alt+Space", 0x0C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickOn(view, partition);
        pump();
        ASSERT_EQ(view->getCurrentElement(), partition);
        // (A click records the layer's selection in the journal.)
        const uint32_t journal = DaProcessor::Journal::Length();
        key(FXKeys::Space, c.state);
        pump();
        EXPECT_EQ(DaProcessor::Journal::Length(), journal) << "nothing planned";
        EXPECT_EQ(plan.runs, 0);
        EXPECT_EQ(Blocks(view).size(), blocks);
    }
    const uint32_t journal = DaProcessor::Journal::Length();
    key(0xFF1C);  // Delete, on the current partition
    pump();
    EXPECT_GT(DaProcessor::Journal::Length(), journal) << "the delete command planned";
    EXPECT_EQ(plan.runs, 1);
    view->setProcessor(nullptr);
}

// A block whose item the browser has marked carries the marker.
TEST_F(DaGraphIntegration, MarkedBlocksCarryTheMarker) {
    const std::string img = MakeMbrDisk("dagui_graph_marked.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    const auto blocks = Blocks(view);
    ASSERT_GE(blocks.size(), 3u);
    ASSERT_TRUE(Browser()->setItemCheck(blocks[2]->getItem(), 0, true, 1));
    pump();
    EXPECT_TRUE(view->isMarked(blocks[2]));
    EXPECT_FALSE(view->isMarked(blocks[1]));
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr_marked", grab(view)));
}

// With the scrolling option the arrows move the view by a page instead of
// moving between blocks.
TEST_F(DaGraphIntegration, ScrollingOptionTurnsArrowsIntoPaging) {
    const std::string img = MakeMbrDisk("dagui_graph_scroll.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(120, DAGRAPH_ARROWS_SCROLL);
    ASSERT_GT(view->getDefaultWidth(), view->getViewWidth()) << "wider than the window";
    view->setFocus();
    pump();
    const FXQBrowserItem* before = Browser()->getCurrentItem();
    EXPECT_EQ(view->getScrollX(), 0);
    key(FXKeys::Right);
    pump();
    EXPECT_LT(view->getScrollX(), 0) << "scrolled right";
    EXPECT_EQ(Browser()->getCurrentItem(), before) << "no block was chosen";
    key(FXKeys::Left);
    pump();
    EXPECT_EQ(view->getScrollX(), 0);

    // The releases of Left and Right end in the view; others go on to its
    // target as any window's do.
    std::vector<uint32_t> heard;
    AppKit::Recorder target;
    target.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        heard.push_back(type);
        return 0;
    };
    view->setTarget(&target);
    key(FXKeys::Left);
    key(FXKeys::Right);
    pump();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), uint32_t(MsgKeyRelease)), 0);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), uint32_t(MsgKeyPress)), 2)
        << "the presses are offered to the target first";
    key(FXKeys::Up);
    pump();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), uint32_t(MsgKeyRelease)), 1);
    view->setTarget(nullptr);
}

// A sparse 3 TiB MBR disk with a small partition at the start and one near
// the end of what MBR can address: the regions of the line add up past 2^31
// sectors, the blocks report sfdisk's starts and sizes, and the huge free
// regions do not squeeze the small partitions below the minimum width.
TEST_F(DaGraphIntegration, DiskPast2TiBSharesTheLineBy64BitSizes) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const uint64_t bytes = 3ull << 40;
    const std::string img = TestSupport::MakeImage("dagui_graph_big.img", bytes);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\n"
                                    "start=2048, size=4096, type=83\n"
                                    "start=4294000000, size=8192, type=83\n"));
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    const std::vector<TestSupport::DumpEntry> dump = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 2u);
    ASSERT_EQ(view->root().children().size(), 1u);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    uint64_t sectors = 0;
    int32_t total = 0;
    for (FXQDaGraphViewItem* it : Items(view)) {
        total += it->getWidth();
        auto* b = dynamic_cast<FXQDaGraphHolderItem*>(it);
        if (!b) continue;
        sectors += b->facts().size;
        EXPECT_GE(it->getWidth(), L::kMinBlockWidth);
        if (b->facts().isPartition) {
            seen.emplace_back(b->facts().first, b->facts().size);
            EXPECT_EQ(it->getWidth(), L::kMinBlockWidth) << "a small partition keeps the minimum";
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].first, dump[i].start) << i;
        EXPECT_EQ(seen[i].second, dump[i].size) << i;
    }
    // An MBR addresses 2^32 sectors: the regions cover the disk up to the
    // end of the last partition, past 2^31 sectors (a signed 32-bit sum
    // would turn negative).
    EXPECT_GE(sectors, dump[1].start + dump[1].size - 2048);
    EXPECT_EQ(total, view->getViewWidth());
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr_3tib", grab(view)));
}

// The disk column is as wide as the widest disk text any graph has laid
// out: the 3 TiB disk's short size text gets the 64 MiB disk's width, and
// a graph shown later keeps it.
TEST_F(DaGraphIntegration, DiskColumnWidthNeverShrinks) {
    const std::string small = MakeMbrDisk("dagui_graph_column_small.img");
    if (small.empty()) return;
    const std::string big = TestSupport::MakeImage("dagui_graph_column_big.img", 3ull << 40);
    ASSERT_TRUE(TestSupport::Sfdisk(big, "label: dos\nstart=2048, size=4096, type=83\n"));
    ASSERT_TRUE(Open({small, big}));
    FXQDaGraphView* view = Show(620);
    ASSERT_EQ(view->root().children().size(), 2u);
    // What each column needs on its own: its text and the margins.
    std::vector<int32_t> widths, needed;
    for (size_t line = 0; line < 2; ++line) {
        auto* column = dynamic_cast<FXQDaGraphDiskItem*>(Items(view, line).at(0));
        ASSERT_NE(column, nullptr);
        ASSERT_TRUE(column->line1().empty());
        const FXString& t = column->line2();
        ASSERT_FALSE(t.empty());
        widths.push_back(column->getWidth());
        needed.push_back(std::max(9, view->getFont()->getTextWidth(t.text(), t.length())) + 10);
    }
    ASSERT_NE(needed[0], needed[1]) << "the two size texts differ in width";
    const int32_t widest = std::max(needed[0], needed[1]);
    EXPECT_EQ(widths, (std::vector<int32_t>{widest, widest}));
    // The view goes; a new graph lays its columns out again at the width.
    drop(windows_.back());
    windows_.pop_back();
    pump();
    FXQDaGraphView* again = Show(400);
    for (size_t line = 0; line < 2; ++line)
        EXPECT_EQ(Items(again, line).at(0)->getWidth(), widest) << line;
    EXPECT_EQ(FXQDaBaseGraphView::diskColumnWidth(), widest);
}

// Region blocks drawn side by side from what a damaged or empty recorded
// disk may report: the used bar never leaves its block.
class HolderStrip : public FXWindow {
public:
    // Blocks of the widths (all kW when none are given), left to right.
    HolderStrip(FXWindow* parent, std::vector<FXQDaHolderFacts> facts,
                std::vector<int32_t> widths = {})
        : FXWindow(parent, 0), facts_(std::move(facts)), widths_(std::move(widths)) {
        flags_ |= WINFLAG_SHOWN;
        widths_.resize(facts_.size(), kW);
    }
    int32_t total() const {
        int32_t t = 0;
        for (int32_t w : widths_) t += w;
        return t;
    }
    void paint(FXPaintDevice* d, const FXRectangle&) override {
        d->setForeground(0xFFFFFFFFu);
        d->fillRectangle(0, 0, getWidth(), getHeight());
        int32_t x = 0;
        for (size_t i = 0; i < facts_.size(); ++i) {
            FXQDaBaseGraphView::drawHolder(facts_[i], d, getApp()->getFont0(), true, false, false,
                                           false, C::colorOf(C::kPrimary), x, 0, widths_[i], kH);
            x += widths_[i];
        }
    }
    static constexpr int32_t kW = 100, kH = 60;

private:
    std::vector<FXQDaHolderFacts> facts_;
    std::vector<int32_t> widths_;
};

TEST_F(DaGraphIntegration, HostileSizesDrawTheUsedBarWithinTheBlock) {
    const uint64_t big = (3ull << 40) / 512;
    struct Case {
        const char* name;
        uint64_t size, free;
        int32_t bar;  // used-bar width in pixels
    } cases[] = {
        {"size 0 with free sectors", 0, 7, 0},
        {"more free than size", 1000, 5000, 0},
        {"full", 1000, 0, HolderStrip::kW - 6},
        {"3 TiB, half free", big, big / 2, (HolderStrip::kW - 6) / 2},
    };
    std::vector<FXQDaHolderFacts> facts;
    for (const Case& c : cases) {
        FXQDaHolderFacts f;
        f.isPartition = true;
        f.size = c.size;
        f.freeSectors = c.free;
        f.line1 = FXString(u"label");
        facts.push_back(f);
    }
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* strip = new HolderStrip(top, facts);
    place(top, 0, 0, HolderStrip::kW * int32_t(facts.size()), HolderStrip::kH);
    strip->position(0, 0, top->getWidth(), top->getHeight());
    strip->update();
    pump();
    const WidgetKit::Picture p = grab(strip);
    ASSERT_EQ(p.width, HolderStrip::kW * int32_t(facts.size()));
    const uint32_t bar = 0x80D8F8u;  // the used bar's colour
    const int32_t y = 50;            // below the text lines, inside the bar's rows
    for (size_t i = 0; i < facts.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        int32_t run = 0;
        for (int32_t x = 0; x < HolderStrip::kW; ++x)
            if ((p.pixels[size_t(y) * p.width + i * HolderStrip::kW + x] & 0xFFFFFFu) == bar) ++run;
        EXPECT_EQ(run, cases[i].bar);
    }
}

// Labels fitted to narrow blocks: a label that does not fit gives way to
// the letter; without a letter it ends in "..."; a block too narrow for
// more than the ellipsis shows no text.
TEST_F(DaGraphIntegration, LabelsFitOrGiveWayToTheLetter) {
    struct Case {
        const char16_t* label;
        uint8_t letter;
        int32_t width;
    } cases[] = {{u"A very long label", 'C', 70},
                 {u"A very long label", 0, 70},
                 {u"", 0, 70},
                 {u"A very long label", 0, 20}};
    std::vector<FXQDaHolderFacts> facts;
    for (const Case& c : cases) {
        FXQDaHolderFacts f;
        f.isPartition = true;
        f.size = 1000;
        f.freeSectors = 500;
        f.letter = c.letter;
        f.line1 = FXQDaBaseGraphView::partitionTitle(FXString(c.label), c.letter);
        f.line2 = FXString(u"10 MB Ext2");
        facts.push_back(f);
    }
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    std::vector<int32_t> widths;
    for (const Case& c : cases) widths.push_back(c.width);
    auto* strip = new HolderStrip(top, facts, widths);
    place(top, 0, 0, strip->total(), HolderStrip::kH);
    strip->position(0, 0, top->getWidth(), top->getHeight());
    strip->update();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_labels", grab(strip)));
}

TEST(DaGraphTitle, LabelAndLetter) {
    struct Case {
        const char16_t* label;
        uint8_t letter;
        const char* expected;
    } cases[] = {{u"", 0, ""}, {u"BOOT", 0, "BOOT"}, {u"", 'C', "C:"}, {u"BOOT", 'D', "BOOT (D:)"}};
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(FXQDaBaseGraphView::partitionTitle(FXString(c.label), c.letter)),
                  c.expected);
}

}  // namespace

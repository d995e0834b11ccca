// The disk graph: the width arithmetic of a line (minimum widths, shares by
// size, lines whose sizes are all 0, disks past 2^32 sectors), the used bar
// of a partition (full, empty, more free than size), the colour table and
// its settings, and the graph of a real MBR disk made by sfdisk with ext2
// and FAT file systems, judged against sfdisk's own listing and pictured.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_layout.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_packer.h"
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

// An MBR disk of 64 MiB: ext2 "BOOT" and FAT "DATA" primaries, an extended
// partition with an ext2 logical and a tiny logical, free space inside the
// extended partition and at the end of the disk.
constexpr const char* kLayout =
    "label: dos\n"
    "start=2048, size=20480, type=83\n"
    "start=22528, size=16384, type=6\n"
    "start=40960, size=61440, type=5\n"
    "start=43008, size=8192, type=83\n"
    "start=53248, size=64, type=83\n";

class DaGraphIntegration : public DaKit::Stage<> {
protected:
    void SetUp() override {
        DaKit::Stage<>::SetUp();
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        C::resetColors();
        FXQDaGraphView::resetDiskColumnWidth();
    }
    void TearDown() override {
        C::resetColors();
        DaKit::Stage<>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
    }
    bool Open(const std::vector<std::string>& images) {
        da_use_emulated_images(images);
        da_set_param(P::kOpenEmulated, 0);
        return da_get_param(P::kError) == 0 && da_get_param(P::kComputer) != 0;
    }
    FXQDaGraphView* Show(int32_t w) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new FXQDaGraphView(top);
        view->rebuild();
        const int32_t h = view->getDefaultHeight(w);
        place(top, 0, 0, w, h);
        view->position(0, 0, w, h);
        view->layout();
        view->update();
        pump();
        return view;
    }
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

TEST_F(DaGraphIntegration, MbrDiskBlocksMatchSfdiskAndArePictured) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat"})) return;
    const std::string img = TestSupport::MakeImage("dagui_graph.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-L", "BOOT", "-E",
                            "offset=" + std::to_string(2048ull * 512), img, "10240"});
    TestSupport::RunOutput(
        {"mkfs.fat", "-n", "DATA", "--offset", "22528", img, std::to_string(16384 / 2)});
    ASSERT_TRUE(Open({img}));

    FXQDaGraphView* view = Show(620);
    ASSERT_EQ(view->lines().size(), 1u);
    const auto& items = view->lines()[0].items;
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items[0].isDisk);

    // Every partition sfdisk lists but the extended container is a block,
    // in disk order, with sfdisk's sizes; free space lies between.
    std::vector<TestSupport::DumpEntry> expected;
    for (const auto& e : TestSupport::SfdiskEntries(img))
        if (e.type != 0x05) expected.push_back(e);
    std::vector<uint64_t> partitionSizes, partitionStarts;
    int freeBlocks = 0;
    std::vector<int32_t> classes;
    for (size_t i = 1; i < items.size(); ++i) {
        classes.push_back(items[i].colourClass);
        if (items[i].isPartition) {
            partitionSizes.push_back(items[i].size);
            partitionStarts.push_back(items[i].first);
        } else if (items[i].colourClass == C::kFree)
            ++freeBlocks;
    }
    ASSERT_EQ(partitionSizes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(partitionStarts[i], expected[i].start) << i;
        EXPECT_EQ(partitionSizes[i], expected[i].size) << i;
    }
    EXPECT_GE(freeBlocks, 2) << "inside the extended partition and at the end";

    // Colours by kind: two primaries, then logicals.
    std::vector<int32_t> partitionClasses;
    for (size_t i = 1; i < items.size(); ++i)
        if (items[i].isPartition) partitionClasses.push_back(items[i].colourClass);
    EXPECT_EQ(partitionClasses,
              (std::vector<int32_t>{C::kPrimary, C::kPrimary, C::kLogical, C::kLogical}));

    // Geometry: the line fills the view, blocks keep the minimum width and
    // the items tile the line without gaps.
    int32_t x = 0;
    for (const auto& it : items) {
        EXPECT_EQ(it.x, x);
        if (!it.isDisk) {
            EXPECT_GE(it.width, L::kMinBlockWidth);
        }
        x += it.width;
    }
    EXPECT_EQ(x, 620);
    EXPECT_EQ(items[0].width, FXQDaGraphView::diskColumnWidth());

    // The FAT label shows in the first line of its block and its tooltip.
    bool sawData = false;
    for (const auto& it : items)
        if (it.isPartition && Narrow(it.line1) == "DATA") {
            sawData = true;
            EXPECT_EQ(Narrow(view->tipAt(it.x + 2, 2)).substr(0, 5), "DATA\n");
        }
    EXPECT_TRUE(sawData);

    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr", grab(view)));

    // A changed primary colour repaints; the same colour again does not.
    EXPECT_FALSE(view->refreshColors());
    ASSERT_TRUE(C::setColor(C::kPrimary, 0xFF0000C0u));
    EXPECT_TRUE(view->refreshColors());
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr_recoloured", grab(view)));
    EXPECT_FALSE(C::setColor(C::kPrimary, 0xFF0000C0u));
    EXPECT_FALSE(view->refreshColors());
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
    ASSERT_EQ(view->lines().size(), 1u);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    uint64_t sectors = 0;
    int32_t total = 0;
    for (const auto& it : view->lines()[0].items) {
        total += it.width;
        sectors += it.size;
        if (it.isPartition) {
            seen.emplace_back(it.first, it.size);
            EXPECT_EQ(it.width, L::kMinBlockWidth) << "a small partition keeps the minimum";
        }
        if (!it.isDisk) {
            EXPECT_GE(it.width, L::kMinBlockWidth);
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
    EXPECT_EQ(total, 620);
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr_3tib", grab(view)));
}

TEST(DaGraphTitle, LabelAndLetter) {
    struct Case {
        const char16_t* label;
        uint8_t letter;
        const char* expected;
    } cases[] = {{u"", 0, ""}, {u"BOOT", 0, "BOOT"}, {u"", 'C', "C:"}, {u"BOOT", 'D', "BOOT (D:)"}};
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(FXQDaGraphView::partitionTitle(FXString(c.label), c.letter)), c.expected);
}

}  // namespace

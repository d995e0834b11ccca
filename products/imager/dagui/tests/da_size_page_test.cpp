// A planned partition placed with the size spinners and the resizer on a
// page of the stand-in screen: sizes typed in MB, the free space before and
// after typed, the bar's ends and body dragged, all through scripted keys
// and pointer events. After the commit sfdisk must show exactly the start
// and size the page showed, the new file system must pass its checker and
// every sector outside the new partition must be unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/nls/size_format.h"
#include "products/imager/dagui/fxq_da_resizer.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

using namespace DaProcessor;
namespace P = DaParam;
using DaKit::Narrow;

namespace {

constexpr int32_t kReturn = 0xFF0D, kBackSpace = 0xFF08, kEnd = 0xFF57, kUp = 0xFF52;

// An ext2 partition at the front and a FAT one at the back, with a free
// region of 100352 sectors between them.
constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=8192, type=83\n"
    "start=110592, size=20480, type=c\n";
constexpr uint64_t kRegionFirst = 10240, kRegionEnd = 110592;

class DaSizePageIntegration : public DaKit::PlanStage {
protected:
    // The disk with its two file systems; empty when a tool is missing.
    std::string MakeDisk(const std::string& name) {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat", "e2fsck", "fsck.vfat"}))
            return {};
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(img, kLayout));
        TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-E",
                                "offset=" + std::to_string(2048ull * 512), img, "4096"});
        TestSupport::RunOutput({"mkfs.fat", "--offset", "110592", img, "10240"});
        return img;
    }
    bool Open(const std::string& img) {
        da_use_emulated_images({img});
        da_set_param(P::kOpenEmulated, 0);
        if (da_get_param(P::kError) != 0 || da_get_param(P::kComputer) == 0) return false;
        da_set_param(P::kDiskNum, 1);
        return da_get_param(P::kError) == 0;
    }
    // A primary ext2 partition planned in the free region.
    bool PlanCreate() {
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kExt2);
        // A begin inside the region picks it; the layer aligns the region's
        // ends to tracks.
        da_set_param(P::kBegin, kRegionFirst + 10240);
        const uint64_t fb = da_get_param(P::kFreeBegin), fs = da_get_param(P::kFreeSize);
        return da_get_param(P::kIsContextFilled) == 1 && fb >= kRegionFirst &&
               fb < kRegionFirst + 2048 && fb + fs <= kRegionEnd && fb + fs > kRegionEnd - 2048;
    }
    // The size page: minimum, maximum, size, space before, space after and
    // the bar, as the image wizards lay them out.
    void ShowPage() {
        page_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
        minimum_ = new FXQSpinnerDA(page_, 10, 0, P::kMinimum, nullptr, 0, SPIN_BYTES | 0x200000);
        maximum_ = new FXQSpinnerDA(page_, 10, 0, P::kMaximum, nullptr, 0, SPIN_BYTES | 0x200000);
        size_ = new FXQSpinnerDA(page_, 10, P::kSize, P::kFullSize, nullptr, 0,
                                 SPIN_BYTES | SPIN_CYLINDERS);
        before_ = new FXQSpinnerDAFreeBefore(page_, 10);
        after_ = new FXQSpinnerDAFreeAfter(page_, 10);
        resizer_ = new FXQDaResizer(
            page_, nullptr, 0, FOLLOW_LEFT_EDGE | FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK | HINT_FILL_X);
        place(page_, 0, 0, 400, 300);
        pump();
        refreshPage();
    }
    // What the page does when one of its fields tells it of a change.
    void refreshPage() {
        for (FXQSpinnerDA* s : {minimum_, maximum_, size_, static_cast<FXQSpinnerDA*>(before_),
                                static_cast<FXQSpinnerDA*>(after_)})
            s->refresh(0x400);
        resizer_->refresh(0x411);
        pump();
    }
    // Replaces the text of the spinner's field by typing and presses Return.
    void typeInto(FXQSpinnerDA* s, const std::string& text) {
        clickOn(s->getTextField());
        pump();
        key(kEnd);
        for (int i = 0; i < 24; ++i) key(kBackSpace);
        typeText(text);
        key(kReturn);
        pump();
        refreshPage();
    }
    std::string shown(FXQSpinnerDA* s) { return Narrow(s->getTextField()->getText()); }
    // Drags from the x to the x of the bar, at its middle height.
    void drag(int32_t fromX, int32_t toX) {
        int32_t sx = 0, sy = 0;
        resizer_->screenOrigin(sx, sy);
        const int32_t y = sy + resizer_->getHeight() / 2;
        motion(sx + fromX, y);
        press(sx + fromX, y);
        for (int32_t step = 1; step <= 4; ++step) motion(sx + fromX + (toX - fromX) * step / 4, y);
        release(sx + toX, y);
        pump();
        refreshPage();
    }

    FXQSpinnerDA *minimum_ = nullptr, *maximum_ = nullptr, *size_ = nullptr;
    FXQSpinnerDAFreeBefore* before_ = nullptr;
    FXQSpinnerDAFreeAfter* after_ = nullptr;
    FXQDaResizer* resizer_ = nullptr;
};

TEST_F(DaSizePageIntegration, TypedAndDraggedPlacementIsWhatGetsWritten) {
    const std::string img = MakeDisk("dagui_size_page.img");
    if (img.empty()) return;
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    EXPECT_FALSE(minimum_->isEnabled()) << "a spinner without a set id is read-only";
    EXPECT_FALSE(maximum_->isEnabled());

    typeInto(size_, "20 MB");
    EXPECT_EQ(size_->getValue(), int64_t(da_get_param(P::kFullSize)) * 512);
    const uint64_t typed = da_get_param(P::kFullSize);
    EXPECT_NEAR(double(typed) * 512, 20.0 * 1024 * 1024, 1024.0 * 1024) << shown(size_);

    typeInto(before_, "4 MB");
    EXPECT_GE(da_get_param(P::kFullBegin), kRegionFirst + 8192 - 2048);
    EXPECT_LE(da_get_param(P::kFullBegin), kRegionFirst + 8192 + 2048);
    EXPECT_EQ(before_->getValue(),
              int64_t(da_get_param(P::kFullBegin) - da_get_param(P::kFreeBegin)) * 512);

    // The up arrow key of the size steps by one cylinder.
    const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
    const uint64_t sizeBefore = da_get_param(P::kFullSize);
    clickOn(size_->getTextField());
    key(kUp);
    pump();
    refreshPage();
    EXPECT_EQ(size_->getStep(), int64_t(cylinder) * 512);
    EXPECT_GT(da_get_param(P::kFullSize), sizeBefore);
    EXPECT_LE(da_get_param(P::kFullSize), sizeBefore + 2 * cylinder);

    // The body of the bar dragged to the right keeps the size.
    const uint64_t sizeNow = da_get_param(P::kFullSize);
    const uint64_t beginNow = da_get_param(P::kFullBegin);
    const int32_t mid = resizer_->getBlockX() + resizer_->getBlockWidth() / 2;
    drag(mid, mid + 60);
    EXPECT_GT(da_get_param(P::kFullBegin), beginNow);
    // The layer may round the moved end to its alignment.
    EXPECT_NEAR(double(da_get_param(P::kFullSize)), double(sizeNow), double(cylinder));
    EXPECT_EQ(resizer_->getLow(), da_get_param(P::kFullBegin) - da_get_param(P::kFreeBegin));

    // The free space after typed: the partition ends that far before the
    // region's end.
    typeInto(after_, "2 MB");
    const uint64_t end = da_get_param(P::kFreeBegin) + da_get_param(P::kFreeSize);
    const uint64_t pend = da_get_param(P::kFullBegin) + da_get_param(P::kFullSize);
    EXPECT_NEAR(double(end - pend), 4096.0, double(cylinder));
    EXPECT_EQ(after_->getValue(), int64_t(end - pend) * 512);

    EXPECT_TRUE(WidgetKit::MatchesReference("da_size_page", grab(page_)));

    // What the page shows is committed.
    const uint64_t shownBegin = uint64_t(before_->getValue() / 512) + da_get_param(P::kFreeBegin);
    const uint64_t shownSize = uint64_t(size_->getValue() / 512);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    const auto entries = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(entries.size(), 3u) << TestSupport::SfdiskDump(img);
    bool found = false;
    for (const auto& e : entries) {
        if (e.start == 2048 || e.start == 110592) continue;
        {
            found = true;
            EXPECT_EQ(e.start, shownBegin) << TestSupport::SfdiskDump(img);
            EXPECT_EQ(e.size, shownSize) << TestSupport::SfdiskDump(img);
            EXPECT_EQ(TestSupport::ToolStatus(
                          {"e2fsck", "-fn", DaKit::ExtractSectors(img, e.start, e.size)}),
                      0);
            // Nothing outside the new partition and the partition table.
            for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)))
                EXPECT_TRUE(s == 0 || (s >= e.start && s < e.start + e.size)) << s;
        }
    }
    EXPECT_TRUE(found);
    if (TestSupport::HaveTool("fsck.vfat")) {
        EXPECT_EQ(
            TestSupport::ToolStatus({"fsck.vfat", "-n", DaKit::ExtractSectors(img, 110592, 20480)}),
            0);
    }
}

TEST_F(DaSizePageIntegration, DraggingTheRightEndOntoTheLeftStoresOneSector) {
    const std::string img = MakeDisk("dagui_size_drag.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    const int32_t right = resizer_->getBlockX() + resizer_->getBlockWidth() + 3;
    drag(right, 0);
    EXPECT_EQ(da_get_param(P::kDesiredSize), 1u);
    EXPECT_EQ(resizer_->getHigh() - resizer_->getLow(), da_get_param(P::kFullSize))
        << "the bar shows what the layer made of it";
}

// The left end dragged to the right: the partition starts later and still
// ends where it did (to the layer's alignment).
TEST_F(DaSizePageIntegration, DraggingTheLeftEndMovesTheStartAndKeepsTheEnd) {
    const std::string img = MakeDisk("dagui_size_drag_left.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    typeInto(size_, "20 MB");
    typeInto(before_, "10 MB");
    const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
    const uint64_t begin = da_get_param(P::kFullBegin);
    const uint64_t end = begin + da_get_param(P::kFullSize);
    const int32_t left = resizer_->getBlockX() - 2;
    drag(left, left + 40);
    EXPECT_GT(da_get_param(P::kFullBegin), begin + cylinder) << "the start moved right";
    EXPECT_NEAR(double(da_get_param(P::kFullBegin) + da_get_param(P::kFullSize)), double(end),
                double(cylinder))
        << "the end stayed";
    EXPECT_EQ(resizer_->getLow(), da_get_param(P::kFullBegin) - da_get_param(P::kFreeBegin));
    EXPECT_EQ(before_->getValue(),
              int64_t(da_get_param(P::kFullBegin) - da_get_param(P::kFreeBegin)) * 512)
        << "the space before shows the new start";
}

TEST_F(DaSizePageIntegration, LimitsOfTypedValues) {
    const std::string img = MakeDisk("dagui_size_limits.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    typeInto(size_, "1 TB");
    EXPECT_EQ(da_get_param(P::kDesiredSize), da_get_param(P::kMaximum)) << "above the maximum";
    // More bytes than 64 bits hold: held to the maximum, never wrapped.
    typeInto(size_, "20 MB");
    typeInto(size_, "99999999999 TB");
    EXPECT_EQ(da_get_param(P::kDesiredSize), da_get_param(P::kMaximum)) << "past 64 bits";
    typeInto(size_, "1 KB");
    EXPECT_EQ(da_get_param(P::kDesiredSize), da_get_param(P::kMinimum)) << "below the minimum";
    typeInto(before_, "-5 MB");
    EXPECT_EQ(da_get_param(P::kDesiredBegin), da_get_param(P::kFreeBegin)) << "negative is 0";
    const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
    const uint64_t size = da_get_param(P::kFullSize);
    typeInto(after_, "-5 MB");
    EXPECT_EQ(da_get_param(P::kDesiredBegin),
              da_get_param(P::kFreeBegin) + da_get_param(P::kFreeSize) - size)
        << "negative space after is 0: the partition ends at the region's end";
    EXPECT_LT(after_->getValue(), int64_t(cylinder) * 512) << "as the layer aligned it";
    // Far more space after than the region has: the region's first sector,
    // never a begin in front of the region.
    typeInto(after_, "1 TB");
    EXPECT_EQ(da_get_param(P::kDesiredBegin), da_get_param(P::kFreeBegin));
}

// The free space before typed on the partition at full size and shrunk to
// 40 MB: the start moves by the typed amount (to the layer's cylinder), the
// size is kept where it still fits and cut to the region's end where it
// does not, never below the minimum; the size and after fields follow.
TEST_F(DaSizePageIntegration, TypedSpaceBeforeMovesTheStart) {
    const std::string img = MakeDisk("dagui_size_before.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    struct Case {
        const char* typed;
        uint64_t sectors;  // what the text names; UINT64_MAX: past the region
    } const cases[] = {
        {"0", 0},
        {"4096 KB", 4ull << 11},
        {"10 MB", 10ull << 11},
        {"1 TB", UINT64_MAX},
    };
    for (const char* sized : {"", "40 MB"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(*sized ? sized : "full size") + ", typed " + c.typed);
            // The plan back at the region's start and size for each case.
            da_set_param(P::kSize, 0);
            da_set_param(P::kBegin, da_get_param(P::kFreeBegin));
            ASSERT_EQ(da_get_param(P::kError), 0u);
            refreshPage();
            if (*sized) typeInto(size_, sized);
            const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
            const uint64_t fb = da_get_param(P::kFreeBegin);
            const uint64_t fe = fb + da_get_param(P::kFreeSize);
            const uint64_t size = da_get_param(P::kFullSize);
            const uint64_t minimum = da_get_param(P::kMinimum);
            if (*sized)
                ASSERT_NEAR(double(size), double(40ull << 11), double(cylinder));
            else
                ASSERT_EQ(size, fe - da_get_param(P::kFullBegin));

            typeInto(before_, c.typed);
            const uint64_t begin = std::min(fb + std::min(c.sectors, fe - fb), fe - minimum);
            const uint64_t gotBegin = da_get_param(P::kFullBegin);
            const uint64_t gotSize = da_get_param(P::kFullSize);
            EXPECT_LE(gotBegin, begin);
            EXPECT_GT(gotBegin + cylinder, begin) << "the start as the layer places it";
            if (begin + size <= fe)
                EXPECT_NEAR(double(gotSize), double(size), double(cylinder)) << "fits: kept";
            else
                EXPECT_NEAR(double(gotBegin + gotSize), double(fe), double(cylinder))
                    << "cut at the region's end";
            EXPECT_GE(gotSize, minimum);
            EXPECT_LE(gotBegin + gotSize, fe);

            // The three fields show the context.
            const int64_t beforeBytes = int64_t(gotBegin - fb) * 512;
            const int64_t afterBytes = int64_t(fe - gotBegin - gotSize) * 512;
            EXPECT_EQ(before_->getValue(), beforeBytes);
            EXPECT_EQ(shown(before_), Narrow(before_->format(beforeBytes)));
            EXPECT_EQ(shown(size_), Narrow(size_->format(int64_t(gotSize) * 512)));
            EXPECT_EQ(after_->getValue(), afterBytes);
            EXPECT_EQ(shown(after_), Narrow(after_->format(afterBytes)));
        }
    }
}

// At full size the partition can still make room in front of it down to
// its minimum: the space before is not at its maximum, and its up arrow
// moves the start by one cylinder and cuts the partition to the region's end.
TEST_F(DaSizePageIntegration, AtFullSizeTheSpaceBeforeArrowShrinksThePartition) {
    const std::string img = MakeDisk("dagui_size_before_arrow.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
    const uint64_t fe = da_get_param(P::kFreeBegin) + da_get_param(P::kFreeSize);
    const uint64_t begin = da_get_param(P::kFullBegin);
    ASSERT_EQ(begin + da_get_param(P::kFullSize), fe) << "at full size";
    EXPECT_FALSE(before_->atMaximum());

    clickOn(before_->getUpButton());
    pump();
    refreshPage();
    const uint64_t moved = da_get_param(P::kFullBegin);
    EXPECT_GT(moved, begin);
    EXPECT_LE(moved, begin + cylinder) << "one cylinder, as the layer places it";
    EXPECT_NEAR(double(moved + da_get_param(P::kFullSize)), double(fe), double(cylinder));
    EXPECT_EQ(before_->getValue(), int64_t(moved - da_get_param(P::kFreeBegin)) * 512);
}

// The space before typed on the partition at its full size, committed: the
// table shows the start moved by the typed amount (down to the cylinder the
// layer places it on) and the partition cut to the region's end, its new
// file system passes e2fsck and nothing else on the disk changed.
TEST_F(DaSizePageIntegration, TypedSpaceBeforeIsWhatGetsWritten) {
    const std::string img = MakeDisk("dagui_size_before_commit.img");
    if (img.empty()) return;
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
    const uint64_t fb = da_get_param(P::kFreeBegin);
    const uint64_t fe = fb + da_get_param(P::kFreeSize);
    const uint64_t oldBegin = da_get_param(P::kFullBegin);
    ASSERT_EQ(oldBegin + da_get_param(P::kFullSize), fe) << "at full size";

    typeInto(before_, "10 MB");
    const uint64_t start = (fb + (10ull << 11)) / cylinder * cylinder;
    ASSERT_GT(start, oldBegin);
    EXPECT_EQ(da_get_param(P::kFullBegin), start);
    const uint64_t shownBegin = uint64_t(before_->getValue() / 512) + fb;
    const uint64_t shownSize = uint64_t(size_->getValue() / 512);
    EXPECT_EQ(shownBegin, start);
    EXPECT_EQ(after_->getValue(), int64_t(fe - shownBegin - shownSize) * 512);

    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    const std::string dump = TestSupport::SfdiskDump(img);
    const auto entries = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(entries.size(), 3u) << dump;
    // The table keeps its old entries in their slots; the new one is added.
    EXPECT_EQ(entries[0].start, 2048u) << dump;
    EXPECT_EQ(entries[0].size, 8192u) << dump;
    EXPECT_EQ(entries[1].start, 110592u) << dump;
    EXPECT_EQ(entries[1].size, 20480u) << dump;
    const auto& made = entries[2];
    EXPECT_EQ(made.start, start) << dump;
    EXPECT_EQ(made.size, shownSize) << dump;
    EXPECT_LE(made.start + made.size, kRegionEnd) << dump;
    EXPECT_GT(made.start + made.size + cylinder, fe) << "cut at the region's end: " << dump;
    EXPECT_EQ(TestSupport::ToolStatus(
                  {"e2fsck", "-fn", DaKit::ExtractSectors(img, made.start, made.size)}),
              0);
    EXPECT_EQ(
        TestSupport::ToolStatus({"fsck.vfat", "-n", DaKit::ExtractSectors(img, 110592, 20480)}), 0);
    EXPECT_EQ(TestSupport::ToolStatus(
                  {"e2fsck", "-fn", DaKit::ExtractSectors(img, entries[0].start, entries[0].size)}),
              0);
    for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)))
        EXPECT_TRUE(s == 0 || (s >= made.start && s < made.start + made.size)) << s;
}

// A size spinner whose limits cross, as the layer's can when a partition
// holds more than the room it may take: its minimum is the layer's
// maximum and its maximum the layer's minimum.
class CrossedLimitsSpinner : public FXQSpinnerDA {
public:
    using FXQSpinnerDA::FXQSpinnerDA;
    int64_t getMinimumDA() override { return int64_t(da_get_param(P::kMaximum)) * 512; }
    int64_t getMaximumDA() override { return int64_t(da_get_param(P::kMinimum)) * 512; }
};

// With crossed limits the minimum wins, whatever is typed.
TEST_F(DaSizePageIntegration, CrossedLimitsStoreTheMinimum) {
    const std::string img = MakeDisk("dagui_size_crossed.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    const uint64_t layerMax = da_get_param(P::kMaximum);
    ASSERT_GT(layerMax, da_get_param(P::kMinimum));
    size_ = new CrossedLimitsSpinner(page_, 10, P::kSize, P::kFullSize, nullptr, 0,
                                     SPIN_BYTES | SPIN_CYLINDERS);
    place(page_, 0, 0, 400, 340);
    pump();
    for (const char* typed : {"1 KB", "20 MB", "1 TB"}) {
        SCOPED_TRACE(typed);
        typeInto(size_, "30 MB");
        typeInto(size_, typed);
        EXPECT_EQ(da_get_param(P::kDesiredSize), layerMax);
    }
}

// Typed sizes with a unit in the forms the spinner shows, with the
// program's catalogue and without its unit words: each is the sector count
// it names, and a text that is no size keeps the size it had (never the
// minimum).
TEST_F(DaSizePageIntegration, TypedSizesAreTheSectorCountsTheyName) {
    const std::string img = MakeDisk("dagui_size_typed.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate());
    ShowPage();
    constexpr uint64_t kKept = 30ull << 11;  // 30 MB, typed before each case
    struct Case {
        const char* typed;
        uint64_t sectors;
    } const cases[] = {
        {"40", 40ull << 11},
        {"40 MB", 40ull << 11},
        {"40MB", 40ull << 11},
        {"40 mb", 40ull << 11},
        {"40 M", 40ull << 11},
        {"20480 KB", 20ull << 11},
        {"20480KB", 20ull << 11},
        {"0.03 GB", 62914},  // 62914.56 sectors: whole sectors only
        {"0.02GB", 41943},
        {"abc", kKept},
        {"40 XB", kKept},
        {"MB", kKept},
        {"", kKept},
        {"40 MB MB", kKept},
    };
    for (const bool catalogue : {true, false}) {
        SCOPED_TRACE(catalogue ? "catalogue" : "no unit words");
        if (!catalogue) Processor::InstallMessageCatalogue({}, Processor::kCatalogueCount);
        ASSERT_EQ(Processor::SizeUnits::Word(2).trim().isEmpty(), !catalogue);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            typeInto(size_, "30 MB");
            ASSERT_EQ(da_get_param(P::kDesiredSize), kKept);
            typeInto(size_, c.typed);
            EXPECT_EQ(da_get_param(P::kDesiredSize), c.sectors);
            EXPECT_GT(da_get_param(P::kDesiredSize), da_get_param(P::kMinimum));
        }
    }
    DaKit::LoadProgramCatalogue(true);
}

TEST_F(DaSizePageIntegration, WithoutAContextTheSpinnersKeepTheirTextAndWriteNothing) {
    // No computer open: no sector size, no region, no partition. Typed
    // values must neither be divided by the missing sector size nor
    // written as sector numbers.
    ShowPage();
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 0u);
    ASSERT_EQ(da_get_param(P::kSectorSize), 0u);
    const std::string sizeText = shown(size_);
    const uint64_t begin = da_get_param(P::kDesiredBegin), size = da_get_param(P::kDesiredSize);
    typeInto(before_, "3 MB");
    typeInto(after_, "3 MB");
    typeInto(size_, "10 MB");
    drag(resizer_->getBlockX() + 2, resizer_->getBlockX() + 40);
    // The fields show what was typed: no refresh put the layer's empty
    // values over them.
    EXPECT_NE(sizeText, "10 MB");
    EXPECT_EQ(shown(size_), "10 MB");
    EXPECT_EQ(shown(before_), "3 MB");
    EXPECT_EQ(shown(after_), "3 MB");
    EXPECT_EQ(da_get_param(P::kDesiredBegin), begin);
    EXPECT_EQ(da_get_param(P::kDesiredSize), size);
}

TEST_F(DaSizePageIntegration, SizesPast2TiBAreTypedAndShownWhole) {
    // A sparse 3 TiB MBR disk: the region behind the first partition runs
    // to what the table can address, more than 2^31 sectors, so a 32-bit
    // value anywhere on the way would cut the size or turn it negative.
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = TestSupport::MakeImage("dagui_size_3tib.img", 3ull << 40);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=4096, type=83\n"));
    ASSERT_TRUE(Open(img));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kNone);
    da_set_param(P::kBegin, 1ull << 20);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    const uint64_t maximum = da_get_param(P::kMaximum);
    ASSERT_GT(maximum, 1ull << 31);
    ShowPage();
    typeInto(size_, "1.5 TB");
    EXPECT_NEAR(double(da_get_param(P::kDesiredSize)), 1.5 * 2147483648.0, 2.0 * 1024 * 1024);
    EXPECT_EQ(size_->getValue(), int64_t(da_get_param(P::kFullSize)) * 512);
    EXPECT_EQ(shown(size_), "1.5 TB");
    // Above the maximum: the maximum, whole.
    typeInto(size_, "2.5 TB");
    EXPECT_EQ(da_get_param(P::kDesiredSize), maximum);
    EXPECT_EQ(maximum_->getValue(), int64_t(maximum) * 512);

    // Committed, the table holds the partition the page showed, whole.
    const uint64_t shownBegin = uint64_t(before_->getValue() / 512) + da_get_param(P::kFreeBegin);
    const uint64_t shownSize = uint64_t(size_->getValue() / 512);
    ASSERT_GT(shownSize, 1ull << 31);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    const auto entries = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(entries.size(), 2u) << TestSupport::SfdiskDump(img);
    EXPECT_EQ(entries[0].start, 2048u);
    EXPECT_EQ(entries[0].size, 4096u);
    EXPECT_EQ(entries[1].start, shownBegin) << TestSupport::SfdiskDump(img);
    EXPECT_EQ(entries[1].size, shownSize) << TestSupport::SfdiskDump(img);
}

// The same on a sparse 3 TiB GPT disk from sgdisk: the free space is the
// table's, and a typed 2.5 TB lands whole as the GPT entry sgdisk lists.
TEST_F(DaSizePageIntegration, ATypedSizePast2TiBLandsOnAGptDisk) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    const uint64_t sectors = 3ull << 31;
    const std::string img = TestSupport::MakeImage("dagui_size_gpt_3tib.img", sectors * 512);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-o", img}).empty());
    ASSERT_TRUE(Open(img));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kFs, DaFs::kNone);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    EXPECT_EQ(da_get_param(P::kFreeBegin), 2048u) << "the first 1 MiB boundary";
    const uint64_t maximum = da_get_param(P::kMaximum);
    ASSERT_GT(maximum, 5ull << 30);
    ShowPage();
    typeInto(size_, "2.5 TB");
    EXPECT_EQ(da_get_param(P::kDesiredSize), 5ull << 30);
    EXPECT_EQ(shown(size_), "2.5 TB");
    EXPECT_EQ(size_->getValue(), int64_t(5ull << 30) * 512);
    // Above the maximum: the maximum, whole.
    typeInto(size_, "4 TB");
    EXPECT_EQ(da_get_param(P::kDesiredSize), maximum);
    typeInto(size_, "2.5 TB");

    const uint64_t shownBegin = uint64_t(before_->getValue() / 512) + da_get_param(P::kFreeBegin);
    const uint64_t shownSize = uint64_t(size_->getValue() / 512);
    EXPECT_EQ(shownSize, 5ull << 30);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    const std::string info = TestSupport::RunOutput({"sgdisk", "-i", "1", img});
    EXPECT_NE(info.find("First sector: " + std::to_string(shownBegin) + " "), std::string::npos)
        << info;
    EXPECT_NE(info.find("Last sector: " + std::to_string(shownBegin + shownSize - 1) + " "),
              std::string::npos)
        << info;
}

}  // namespace

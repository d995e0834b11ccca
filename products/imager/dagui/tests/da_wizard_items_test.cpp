// The wizard items of a planned partition's page on the stand-in screen:
// the pending-operations summary (a label read from a disk stays text, an
// empty journal gives an empty summary), the label field cut to the file
// system's label length, and the number items' spinners.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

using namespace DaProcessor;
namespace P = DaParam;
using DaKit::Narrow;

namespace {

// Works on a real image made with command-line tools and steers the engine through its parameter
// calls. The order matters: MakeDisk() writes the image, Open() loads it, SelectAt() or kCreate
// settles which partition the items describe, and Page() then puts one item on the stage.
class DaWizardItemsIntegration : public DaKit::PlanStage {
protected:
    // ext2 labelled with mark-up at 2048, FAT16 at 12288, free space after.
    std::string MakeDisk(const std::string& name) {
        // An empty path means that a tool is missing; each test returns on it before it calls the
        // engine.
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat"})) return {};
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        // Starts and sizes are in sectors of 512 bytes: the partitions cover 2048 to 10239 and
        // 12288 to 28671, so the start 40960 that later tests plan lies in the free space behind
        // them.
        EXPECT_TRUE(TestSupport::Sfdisk(img,
                                        "label: dos\nstart=2048, size=8192, type=83\n"
                                        "start=12288, size=16384, type=6\n"));
        // mkfs.ext2 takes its offset in bytes (2048 * 512 = 1048576) and its size in KiB, so 4096
        // fills the 8192 sectors of the partition.
        TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-L", "<bold>x", "-E",
                                "offset=" + std::to_string(2048ull * 512), img, "4096"});
        // Here the offset is in sectors, unlike that of mkfs.ext2, while the size is again in KiB:
        // 8192 KiB are the 16384 sectors of the second partition.
        TestSupport::RunOutput(
            {"mkfs.fat", "-F", "16", "-n", "FAT", "--offset", "12288", img, "8192"});
        return img;
    }
    // The image list has to be set before kOpenEmulated, which reads it. A missing computer counts
    // as a failure even when no error is reported.
    bool Open(const std::string& img) {
        da_use_emulated_images({img});
        da_set_param(P::kOpenEmulated, 0);
        if (da_get_param(P::kError) != 0 || da_get_param(P::kComputer) == 0) return false;
        da_set_param(P::kDiskNum, 1);
        return da_get_param(P::kError) == 0;
    }
    // Walks the disk's entries from the beginning until one matches and leaves that one selected,
    // so the parameters read or set afterwards apply to it. A kHolder of zero is taken as the end
    // of the list, and the guard stops a walk that never ends.
    bool SelectAt(uint64_t start) {
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) return false;
            // The partition check comes first so that a free area beginning at the same sector is
            // not taken for the partition.
            if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == start) return true;
        }
        return false;
    }
    // Replaces the page of an earlier call, so a widget returned before must not be used after the
    // next one. The value is shown only once the widget exists and has its place, and the events
    // are pumped so that the caller sees the settled state.
    FXWindow* Page(FXQWizardBaseSubitem& item, int32_t h = 120) {
        if (page_) drop(page_);
        page_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
        FXWindow* w = item.createWidget(page_, nullptr, 0);
        place(page_, 0, 0, 400, h);
        item.showValue();
        pump();
        return w;
    }
    // Reads the text after mark-up has been laid out, not its source: a label wrongly read as a
    // tag would be missing from the result.
    static std::string Plain(FXQTextView* view) {
        return Narrow(FXString(view->textLayout().plainText(0, 4000).c_str()));
    }
};

TEST_F(DaWizardItemsIntegration, ScheduleListsThePendingOperationsWithLabelsAsText) {
    const std::string img = MakeDisk("dagui_items_schedule.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    FXQWizardDASchedule schedule(HINT_FILL_X | HINT_FILL_Y, 0);
    Page(schedule);
    EXPECT_EQ(Plain(schedule.getView()), "") << "nothing pending";

    ASSERT_TRUE(SelectAt(2048));
    // Deleting the labelled ext2 partition puts an operation into the journal whose description
    // carries the label.
    da_set_param(P::kDelete, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    schedule.showValue();
    pump();
    const std::string text = Plain(schedule.getView());
    // Had the label been parsed, its tag would have vanished and only the x would be left.
    EXPECT_NE(text.find("<bold>x"), std::string::npos) << text;
    EXPECT_TRUE(WidgetKit::MatchesReference("da_items_schedule", grab(page_)));
}

TEST_F(DaWizardItemsIntegration, LabelFieldFollowsTheFileSystemsLabelLength) {
    const std::string img = MakeDisk("dagui_items_label.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(SelectAt(12288));
    ASSERT_EQ(da_get_param(P::kFs), DaFs::kFat16);
    // Twenty letters, nine more than a FAT label holds, so the cut is visible in both the bound
    // string and the field.
    FXString value(u"ABCDEFGHIJKLMNOPQRST");
    FXQWizardDALabel label(&value, FXString(u"Label:"), 0);
    auto* field = static_cast<FXTextField*>(Page(label));
    EXPECT_EQ(label.getLimit(), 11);
    EXPECT_EQ(Narrow(value), "ABCDEFGHIJK");
    EXPECT_EQ(Narrow(field->getText()), "ABCDEFGHIJK");

    // A planned partition without a file system has no label.
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kNone);
    da_set_param(P::kBegin, 40960);
    ASSERT_EQ(da_get_param(P::kFs), DaFs::kNone);
    // The same item is refreshed without building a new page, which shows that the limit is read
    // from the current partition each time: it drops from 11 to 0 and takes the text with it.
    label.showValue();
    EXPECT_EQ(label.getLimit(), 0);
    EXPECT_EQ(Narrow(value), "");
    EXPECT_EQ(Narrow(field->getText()), "");
}

TEST_F(DaWizardItemsIntegration, NumberItemsMakeTheirSpinners) {
    const std::string img = MakeDisk("dagui_items_numbers.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kFat16);
    da_set_param(P::kBegin, 40960);
    // The expected values below are read back from the engine, so they mean something only when
    // the plan was accepted.
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    struct Case {
        std::unique_ptr<FXQWizardDANumber> item;
        bool enabled;
        int64_t value;
    };
    // The engine counts in sectors and the spinners in bytes; the factor is 64 bits wide so that
    // large sizes do not overflow.
    const int64_t ss = 512;
    std::vector<Case> cases;
    // With 0 as the parameter to write, the item can only display its value, hence the disabled
    // spinner.
    cases.push_back({std::make_unique<FXQWizardDANumber>(0, P::kMinimum, FXString(), 0x2A0404, 5),
                     false, int64_t(da_get_param(P::kMinimum)) * ss});
    cases.push_back(
        {std::make_unique<FXQWizardDANumber>(P::kSize, P::kFullSize, FXString(), 0xA1004, 10), true,
         int64_t(da_get_param(P::kFullSize)) * ss});
    // The value is a distance, not a position: a gap of 2048 sectors would show as 1048576 bytes.
    cases.push_back({std::make_unique<FXQWizardDAFreeBefore>(FXString(), 0xA1004, 10), true,
                     int64_t(da_get_param(P::kFullBegin) - da_get_param(P::kFreeBegin)) * ss});
    for (Case& c : cases) {
        Page(*c.item, 40);
        FXQSpinnerDA* s = c.item->getSpinner();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->isEnabled(), c.enabled);
        EXPECT_EQ(s->getValue(), c.value);
        EXPECT_EQ(c.item->readValue(nullptr), 1);
        EXPECT_FALSE(Narrow(s->getTextField()->getText()).empty());
    }
}

// A size spinner standing at the layer's maximum greys its up arrow;
// with fixed arrows (0x200000) the refresh leaves both flags as they were.
TEST_F(DaWizardItemsIntegration, FixedArrowsAreNotRecomputedOnRefresh) {
    const std::string img = MakeDisk("dagui_items_arrows.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kFat16);
    da_set_param(P::kBegin, 40960);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    // Puts the size at its upper end, and the check after it makes sure that the engine did not
    // settle on another value; otherwise atMaximum() would prove nothing.
    da_set_param(P::kSize, da_get_param(P::kMaximum));
    ASSERT_EQ(da_get_param(P::kFullSize), da_get_param(P::kMaximum));
    // Both cases show the same size, so a difference in the flag can come only from the added
    // option.
    struct Case {
        uint32_t options;
        bool atMaximum;
    } cases[] = {{0xA1004, true}, {0xA1004 | SPIN_FREEARROWS, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        FXQWizardDANumber item(P::kSize, P::kFullSize, FXString(), c.options, 10);
        Page(item, 40);
        FXQSpinnerDA* s = item.getSpinner();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->atMaximum(), c.atMaximum);
        EXPECT_FALSE(s->atMinimum());
    }
}

}  // namespace

// The file-system choice of a restored partition on the stand-in screen:
// which radios a partition's file system offers, which one starts checked,
// what the owner reads when the page is left untouched, and a click on the
// other radio of the family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "products/imager/dagui/fxq_resize_params_fs.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text.h"

namespace P = DaParam;
using DaKit::Narrow;

namespace {

class DaFsChoiceIntegration : public DaKit::Stage<> {
protected:
    void TearDown() override {
        if (frame_) drop(frame_);
        frame_ = nullptr;
        DaKit::Stage<>::TearDown();
    }
    bool Open(const std::string& img) {
        da_use_emulated_images({img});
        da_set_param(P::kOpenEmulated, 0);
        da_set_param(P::kDiskNum, 1);
        return da_get_param(P::kError) == 0;
    }
    // The file system the restore plans for the partition, as the restore
    // wizard writes it before its page is made.
    bool Plan(uint32_t fs) {
        da_set_param(P::kFs, fs);
        return da_get_param(P::kError) == 0 && da_get_param(P::kDesiredFs) == fs;
    }
    FXQResizeParamsFS* Show() {
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* c = new FXQResizeParamsFS(frame_, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
        place(frame_, 0, 0, 420, 420);
        pump();
        return c;
    }
    static std::vector<uint32_t> Shown(FXQResizeParamsFS* c) {
        std::vector<uint32_t> out;
        for (uint32_t code = 0; code < FXQResizeParamsFS::kCodes; ++code)
            if (c->getRadio(code)->shown()) out.push_back(code);
        return out;
    }
    FXVerticalFrame* frame_ = nullptr;
};

TEST_F(DaFsChoiceIntegration, OffersTheFamilyWithTheOwnFileSystemCheckedAndChosen) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    const std::string img = TestSupport::MakeImage("dagui_fs_choice.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\n"));
    ASSERT_TRUE(Open(img));
    struct Case {
        uint32_t fs;
        std::vector<uint32_t> shown;
        uint32_t other;  // the family's other member, clicked; the own when none
    } cases[] = {
        {DaFs::kExt3, {DaFs::kExt3, DaFs::kExt2}, DaFs::kExt2},
        {DaFs::kExt2, {DaFs::kExt3, DaFs::kExt2}, DaFs::kExt3},
        {DaFs::kFat16, {DaFs::kFat16, DaFs::kFat32}, DaFs::kFat32},
        {DaFs::kNtfs, {DaFs::kNtfs}, DaFs::kNtfs},
        {DaFs::kNone, {DaFs::kNone}, DaFs::kNone},
        {DaFs::kReiser4, {}, DaFs::kReiser4},
        {DaFs::kXfs, {}, DaFs::kXfs},
        {DaFs::kHpfs, {}, DaFs::kHpfs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        ASSERT_TRUE(Plan(c.fs));
        FXQResizeParamsFS* control = Show();
        EXPECT_EQ(Shown(control), c.shown);
        for (uint32_t code = 0; code < FXQResizeParamsFS::kCodes; ++code)
            EXPECT_EQ(control->getRadio(code)->getCheck(), code == c.fs ? 1 : 0) << code;
        EXPECT_EQ(Narrow(control->getDescription()->getText()),
                  Narrow(FXQDaTexts::fileSystemDescription(c.fs)));
        // Left untouched, the page answers the partition's own file system.
        EXPECT_EQ(control->getChosen(), c.fs);
        if (c.fs == DaFs::kExt3) {
            EXPECT_TRUE(WidgetKit::MatchesReference("da_fs_choice_ext3", grab(frame_)));
        }
        if (!c.shown.empty()) {
            clickOn(control->getRadio(c.other));
            pump();
            EXPECT_EQ(control->getChosen(), c.other);
            EXPECT_EQ(control->getRadio(c.other)->getCheck(), 1);
            if (c.other != c.fs) {
                EXPECT_EQ(control->getRadio(c.fs)->getCheck(), 0);
            }
            EXPECT_EQ(Narrow(control->getDescription()->getText()),
                      Narrow(FXQDaTexts::fileSystemDescription(c.other)));
        }
        drop(frame_);
        frame_ = nullptr;
    }
}

}  // namespace

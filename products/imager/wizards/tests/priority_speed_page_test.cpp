// The priority and speed-limit pages in a wizard of the frame, driven by
// clicks and keys: the priority radios store 1, 3 and 4 with the texts of
// the wizard's mode, and a stored value they do not name shows Normal
// untouched; the slider stores tenths of the highest speed, the kilobyte
// box is held at its largest value, and a kilobyte limit opens on its
// button.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "products/imager/wizards/fxq_ts_wizard_priority_page.h"
#include "products/imager/wizards/fxq_ts_wizard_speed_limit_page.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_spinner.h"

namespace {

constexpr int32_t kLeft = 0xFF51;

class PrioritySpeed : public OptionKit::Stage {
protected:
    void Click(FXWindow* w) {
        clickOn(w);
        pump();
    }
    bool Shows(const FXString& text, const std::string& part) {
        return DaKit::Narrow(text).find(part) != std::string::npos;
    }
};

TEST_F(PrioritySpeed, PriorityRadiosStoreTheirValue) {
    const struct {
        uint32_t mode, start;
        const char* process;  // how the mode's texts name the process
    } cases[] = {
        {FXQTSWizardPriorityPage::Backup, 2, "for the backup process"},
        {FXQTSWizardPriorityPage::Restore, 0, "for the restoration process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        uint32_t priority = c.start;
        FXQWizardPageDesc d;
        FXQTSWizardPriorityPage::describe(d, &priority, c.mode);
        Open(d, u"Process priority");
        auto* page = Page<FXQTSWizardPriorityPage>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->normalButton()->getCheck(), 1);
        EXPECT_EQ(page->lowButton()->getCheck(), 0);
        EXPECT_EQ(page->highButton()->getCheck(), 0);
        EXPECT_EQ(priority, c.start) << "shown as Normal, not changed";
        EXPECT_TRUE(Shows(page->descriptionText(), "normal priority " + std::string(c.process)));
        if (c.mode == FXQTSWizardPriorityPage::Backup) {
            EXPECT_TRUE(Shot("priority_page_normal"));
        }
        const struct {
            FXRadioButton* button;
            uint32_t value;
            const char* text;
        } steps[] = {
            {page->lowButton(), 1, "more slowly"},
            {page->highButton(), 4, "high priority"},
            {page->normalButton(), 3, "normal priority"},
        };
        for (const auto& st : steps) {
            Click(st.button);
            EXPECT_EQ(priority, st.value);
            EXPECT_EQ(st.button->getCheck(), 1);
            EXPECT_TRUE(Shows(page->descriptionText(), st.text)) << st.value;
        }
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
        pump();
    }
}

TEST_F(PrioritySpeed, SpeedLimitSliderAndKilobytes) {
    FXQSpeedLimit limit;
    limit.unit = FXQTSWizardSpeedLimitPage::kPercent;
    limit.value = 100;
    FXQWizardPageDesc d;
    FXQTSWizardSpeedLimitPage::describe(d, &limit, 0);
    Open(d, u"Writing speed");
    auto* page = Page<FXQTSWizardSpeedLimitPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->percentButton()->getCheck(), 1);
    EXPECT_EQ(page->slider()->getValue(), 10);
    EXPECT_TRUE(page->slider()->isEnabled());
    EXPECT_FALSE(page->spinner()->isEnabled());

    // Seven steps down from the top: 3, stored as 30 when the page is left.
    page->slider()->setFocus();
    for (int i = 0; i < 7; ++i) key(kLeft);
    pump();
    EXPECT_EQ(page->slider()->getValue(), 3);
    EXPECT_TRUE(Shot("speed_limit_percent"));
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2);
    EXPECT_EQ(limit.unit, FXQTSWizardSpeedLimitPage::kPercent);
    EXPECT_EQ(limit.value, 30u);
    clickOn(wizard_->getBackButton());
    pump();
    ASSERT_EQ(wizard_->getCurrentPageId(), 1);
    page = Page<FXQTSWizardSpeedLimitPage>();
    ASSERT_NE(page, nullptr);

    // Kilobytes: more than the box holds is held at 999999, in the box too.
    Click(page->kilobyteButton());
    EXPECT_EQ(limit.unit, FXQTSWizardSpeedLimitPage::kKilobytes);
    EXPECT_TRUE(page->spinner()->isEnabled());
    EXPECT_FALSE(page->slider()->isEnabled());
    TypeInto(page->spinner()->getTextField(), "2000000");
    EXPECT_EQ(limit.value, 999999u);
    EXPECT_EQ(page->spinner()->getValue(), 999999);
    Next();
    EXPECT_EQ(limit.value, 999999u);
}

TEST_F(PrioritySpeed, KilobyteLimitOpensOnItsButton) {
    FXQSpeedLimit limit;
    limit.unit = FXQTSWizardSpeedLimitPage::kKilobytes;
    limit.value = 500;
    FXQWizardPageDesc d;
    FXQTSWizardSpeedLimitPage::describe(d, &limit, FXQTSWizardSpeedLimitPage::kNetwork);
    Open(d, u"Network speed");
    auto* page = Page<FXQTSWizardSpeedLimitPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->kilobyteButton()->getCheck(), 1);
    EXPECT_EQ(page->percentButton()->getCheck(), 0);
    EXPECT_EQ(page->spinner()->getValue(), 500);
    EXPECT_EQ(page->slider()->getValue(), 10) << "the slider stays at its top";
    EXPECT_FALSE(page->slider()->isEnabled());
    EXPECT_TRUE(Shot("speed_limit_network_kilobytes"));
    Next();
    EXPECT_EQ(limit.value, 500u);
    EXPECT_EQ(limit.unit, FXQTSWizardSpeedLimitPage::kKilobytes);
}

}  // namespace

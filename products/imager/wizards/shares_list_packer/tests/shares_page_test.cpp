// The driver-storage page in a wizard of its own on the stand-in screen:
// its two boxes clicked, a storage added through the list while the
// locations box is checked. Judged by the settings the page edits and by
// the page's picture.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_share_link_dialog.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_shares_list_packer.h"
#include "products/imager/wizards/shares_list_packer/fxq_wizard_migrend_shares_page.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_list.h"

namespace {

using Page = FXQWizardMigrendSharesPage;

class SharesPage : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        HardshiftTest::Stage::SetUp();
        makeFolder("store");
    }
    void TearDown() override {
        if (wizard_) drop(wizard_);
        wizard_ = nullptr;
        settings_.storages.clear();
        HardshiftTest::Stage::TearDown();
    }
    Page* open(DriverStorageSettings* settings) {
        wizard_ = keep(new FXQWizardDialog(
            root_window(), FXString(u"Restore"), nullptr, nullptr, nullptr, FXString(), FXString(),
            0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 600, 440, 4, 4));
        FXQWizardPageDesc d;
        d.id = 1;
        d.title = FXString(u"Specifying Mass Storage Drivers");
        Page::describe(d, settings);
        wizard_->addPage(d);
        place(wizard_, 10, 10, 600, 440);
        pump();
        return dynamic_cast<Page*>(wizard_->getCurrentPage());
    }
    FXWindow* root_window() { return root_; }

    DriverStorageSettings settings_;
    FXQWizardDialog* wizard_ = nullptr;
};

// A new page: removable media checked, locations cleared and the list off;
// each box writes its switch, and the list follows the locations box.
TEST_F(SharesPage, TheBoxesWriteTheSwitchesAndTheListFollowsTheLocationsBox) {
    Page* page = open(&settings_);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->removableButton()->getCheck(), 1);
    EXPECT_EQ(page->locationsButton()->getCheck(), 0);
    EXPECT_FALSE(page->sharesList()->isEnabled());
    EXPECT_FALSE(page->sharesList()->getAddButton()->isEnabled());

    clickOn(page->locationsButton());
    pump();
    EXPECT_TRUE(settings_.searchLocations);
    EXPECT_TRUE(page->sharesList()->isEnabled());
    EXPECT_TRUE(page->sharesList()->getAddButton()->isEnabled());
    EXPECT_TRUE(WidgetKit::MatchesReference("shares_page", grab(wizard_)));

    thenKind<FXQTSShareLinkDialog>([this](FXQTSShareLinkDialog* d) {
        typePath(d->getSelector()->getNameField(), at("store") + "/");
        clickNow(d->getAcceptButton());
    });
    clickNow(page->sharesList()->getAddButton());
    pump();
    ASSERT_EQ(settings_.storages.size(), 1u);

    clickOn(page->removableButton());
    pump();
    EXPECT_FALSE(settings_.removableMedia);
    clickOn(page->locationsButton());
    pump();
    EXPECT_FALSE(settings_.searchLocations);
    EXPECT_FALSE(page->sharesList()->isEnabled());
    // The storages stay; the commit leaves them out.
    EXPECT_EQ(settings_.storages.size(), 1u);
}

// Made from its class alone the page has no settings: its boxes change
// nothing and the list stays off.
TEST_F(SharesPage, APageWithoutSettingsChangesNothing) {
    Page* page = open(nullptr);
    ASSERT_NE(page, nullptr);
    clickOn(page->locationsButton());
    pump();
    EXPECT_EQ(page->locationsButton()->getCheck(), 0);
    EXPECT_FALSE(page->sharesList()->isEnabled());
}

}  // namespace

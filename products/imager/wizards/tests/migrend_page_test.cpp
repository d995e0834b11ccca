// The restore's mass-storage driver page in a wizard between two other
// pages, over driver disks made by the test below the program's mount
// root: the radios clicked, a driver file chosen through Add, rows removed,
// the wizard stepped both ways. Judged by the settings the wizard keeps and
// by the page's picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/migrend/fxq_ts_migrend_drivers_frame.h"
#include "products/imager/migrend/hardshift_text.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "products/imager/wizards/fxq_wizard_migrend_page.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_radio_button.h"

// The pages around the driver page.
class MigrendOtherPage : public FXQWizardPage {
    FXDECLARE(MigrendOtherPage)
public:
    MigrendOtherPage() = default;
};

FXIMPLEMENT(MigrendOtherPage, FXQWizardPage, nullptr, 0)

namespace {

using HardshiftTest::Narrow;
using HardshiftTest::Write;

constexpr int32_t kBefore = 3052;
constexpr int32_t kDrivers = 3053;
constexpr int32_t kAfter = 3054;

std::string Inf() {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
           "[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n"
           "%Ahci%=Inst,PCI\\VEN_8086&DEV_2922\r\n%Raid%=Inst,PCI\\VEN_8086&DEV_2822\r\n"
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n[Inst.Copy]\r\nctl.sys\r\n"
           "[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n[SourceDisksFiles]\r\nctl.sys=1\r\n"
           "[Strings]\r\nMfg=\"Maker\"\r\nAhci=\"AHCI Controller\"\r\n"
           "Raid=\"RAID Controller\"\r\n";
}

class MigrendPage : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        HardshiftTest::Stage::SetUp();
        makeFolder("disk");
        Write(at("disk/storage.inf"), Inf());
        settings_ = std::make_unique<MassStorageDriverSettings>(qapp_);
    }
    void TearDown() override {
        if (wizard_) drop(wizard_);
        wizard_ = nullptr;
        settings_.reset();
        HardshiftTest::Stage::TearDown();
    }
    // The wizard as the restore wizard describes the driver page, shown
    // at the page before it.
    void open(MassStorageDriverSettings* settings) {
        wizard_ = keep(new FXQWizardDialog(
            root_, FXString(u"Restore"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
            WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 600, 440, 4, 4));
        FXQWizardPageDesc before;
        before.id = kBefore;
        before.kind = WIZKIND_CLASS;
        before.pageClass = MigrendOtherPage::metaClassCell;
        before.title = FXString(u"Restore Method");
        wizard_->addPage(before);
        FXQWizardPageDesc d;
        d.id = kDrivers;
        // The texts by their numbers: the catalogue the stage loaded has them.
        d.title = Hardshift::Text(3514, u"");
        d.subtitle = Hardshift::Text(3513, u"");
        d.helpTopic = 100207;
        FXQWizardMigrendPage::describe(d, settings);
        wizard_->addPage(d);
        FXQWizardPageDesc after;
        after.id = kAfter;
        after.kind = WIZKIND_CLASS;
        after.pageClass = MigrendOtherPage::metaClassCell;
        after.title = FXString(u"Done");
        wizard_->addPage(after);
        place(wizard_, 10, 10, 600, 440);
        pump();
    }
    ::testing::AssertionResult step(FXWindow* button, int32_t expected) {
        clickOn(button);
        pump();
        const int32_t at = wizard_->getCurrentPageId();
        if (at == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "at page " << at << ", not " << expected;
    }
    ::testing::AssertionResult next(int32_t expected) {
        return step(wizard_->getNextButton(), expected);
    }
    ::testing::AssertionResult back(int32_t expected) {
        return step(wizard_->getBackButton(), expected);
    }
    FXQWizardMigrendPage* page() {
        return dynamic_cast<FXQWizardMigrendPage*>(wizard_->getCurrentPage());
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        FXList* list = page()->driverList();
        for (int32_t i = 0; i < list->getNumItems(); ++i)
            out.push_back(Narrow(list->getItemText(i)));
        return out;
    }
    size_t stored() const { return settings_->drivers ? settings_->drivers->GetCount() : 0; }
    void addDisk() {
        thenKind<FXQFileDialog>([this](FXQFileDialog* d) {
            typePath(d->getSelector()->getNameField(), "disk/storage.inf");
            clickNow(d->getSelector()->getOkButton());
        });
        clickNow(page()->driversFrame()->driversList()->getAddButton());
        pump();
    }

    std::unique_ptr<MassStorageDriverSettings> settings_;
    FXQWizardDialog* wizard_ = nullptr;
};

const std::vector<std::string> kListed{"AHCI Controller (Maker)", "RAID Controller (Maker)"};

// The list reaches the settings only when the user leaves the page: Next
// stores it, the page after it finds it there, and the next visit shows it
// again with the choice that was made.
TEST_F(MigrendPage, NextStoresTheListAndTheNextVisitShowsIt) {
    open(settings_.get());
    ASSERT_TRUE(next(kDrivers));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->skipButton()->getCheck(), 1);
    EXPECT_EQ(page()->installButton()->getCheck(), 0);
    EXPECT_FALSE(page()->driverList()->isEnabled());

    clickOn(page()->installButton());
    pump();
    EXPECT_TRUE(settings_->force);
    EXPECT_TRUE(page()->driverList()->isEnabled());
    addDisk();
    EXPECT_EQ(rows(), kListed);
    EXPECT_EQ(stored(), 0u) << "the page keeps its edits until the user leaves it";
    EXPECT_TRUE(WidgetKit::MatchesReference("migrend_page", grab(wizard_)));

    ASSERT_TRUE(next(kAfter));
    EXPECT_EQ(stored(), 2u);
    ASSERT_TRUE(back(kDrivers));
    EXPECT_EQ(rows(), kListed);
    EXPECT_EQ(page()->installButton()->getCheck(), 1);
    EXPECT_TRUE(page()->driverList()->isEnabled());

    // "Do not install" turns the list off but keeps the drivers: the commit
    // leaves them out by the force flag.
    clickOn(page()->skipButton());
    pump();
    EXPECT_FALSE(settings_->force);
    EXPECT_FALSE(page()->driverList()->isEnabled());
    EXPECT_FALSE(page()->driversFrame()->driversList()->getAddButton()->isEnabled());
    ASSERT_TRUE(next(kAfter));
    EXPECT_EQ(stored(), 2u);
}

// Back stores as Next does; a list emptied by Remove All leaves the
// settings with no list at all, not an empty one.
TEST_F(MigrendPage, BackStoresTheEditedListAndAClearedListLeavesNone) {
    open(settings_.get());
    ASSERT_TRUE(next(kDrivers));
    clickOn(page()->installButton());
    pump();
    addDisk();
    ASSERT_TRUE(back(kBefore));
    ASSERT_EQ(stored(), 2u);
    Migrend::DriverList* kept = settings_->drivers.Get();

    ASSERT_TRUE(next(kDrivers));
    EXPECT_EQ(rows(), kListed);
    whenBoxShown([this](FXQMessageBoxImpl* box) {
        EXPECT_EQ(captions(box), (std::vector<std::string>{"Yes", "No"}));
        clickOn(box->buttonRow()->getFirst());
    });
    clickNow(page()->driversFrame()->driversList()->getRemoveAllButton());
    pump();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(settings_->drivers.Get(), kept) << "the settings change only when the page is left";
    ASSERT_TRUE(next(kAfter));
    EXPECT_FALSE(settings_->drivers);
    EXPECT_TRUE(settings_->force);
}

// The page of a class alone has no settings: the radios write nothing and
// the list stays off, but the wizard still goes on.
TEST_F(MigrendPage, WithoutSettingsTheRadiosChangeNothing) {
    open(nullptr);
    ASSERT_TRUE(next(kDrivers));
    ASSERT_NE(page(), nullptr);
    for (FXRadioButton* b : {page()->installButton(), page()->skipButton()}) {
        clickOn(b);
        pump();
        EXPECT_FALSE(page()->driverList()->isEnabled());
    }
    ASSERT_TRUE(next(kAfter));
}

}  // namespace

// The Hardshift driver page's body on a page of a small wizard, over a
// driver disk made by the test below the program's mount root: the radios
// clicked, a driver file chosen through Add, the wizard stepped on and
// back. Judged by the settings the body edits and by the page's picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/migrend/fxq_ts_migrend_drivers_frame.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_radio_button.h"

namespace {

MassStorageDriverSettings* gSettings = nullptr;

}  // namespace

// A wizard page as the restore wizard's driver page hosts the body: it
// stores the choice when the user leaves it in either direction.
class HardshiftHostPage : public FXQWizardPage {
    FXDECLARE(HardshiftHostPage)
public:
    HardshiftHostPage() = default;
    int32_t init(const FXQWizardPageInit& record) override {
        if (!FXQWizardPage::init(record)) return 0;
        frame_ = new FXQTSMigrendDriversFrame(static_cast<FXComposite*>(getPacker()), gSettings);
        return 1;
    }
    void onDestroyPage() override { frame_ = nullptr; }
    int32_t allowNext() override {
        if (frame_) frame_->storeChoice();
        return 1;
    }
    int32_t allowBack() override { return allowNext(); }
    FXQTSMigrendDriversFrame* frame() const { return frame_; }

private:
    FXQTSMigrendDriversFrame* frame_ = nullptr;
};

class HardshiftLastPage : public FXQWizardPage {
    FXDECLARE(HardshiftLastPage)
public:
    HardshiftLastPage() = default;
};

FXIMPLEMENT(HardshiftHostPage, FXQWizardPage, nullptr, 0)
FXIMPLEMENT(HardshiftLastPage, FXQWizardPage, nullptr, 0)

namespace {

using HardshiftTest::Narrow;
using HardshiftTest::Write;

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

class DriversPage : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        HardshiftTest::Stage::SetUp();
        makeFolder("disk");
        Write(at("disk/storage.inf"), Inf());
        settings_ = std::make_unique<MassStorageDriverSettings>(qapp_);
        gSettings = settings_.get();
        wizard_ = keep(new FXQWizardDialog(
            root_, FXString(u"Restore"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
            WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 600, 440, 4, 4));
        FXQWizardPageDesc first;
        first.id = 1;
        first.kind = WIZKIND_CLASS;
        first.pageClass = HardshiftHostPage::metaClassCell;
        first.title = FXString(u"Specifying Mass Storage Drivers");
        first.subtitle = FXString(u"You can specify your mass storage device driver manually.");
        wizard_->addPage(first);
        FXQWizardPageDesc last;
        last.id = 2;
        last.kind = WIZKIND_CLASS;
        last.pageClass = HardshiftLastPage::metaClassCell;
        last.title = FXString(u"Done");
        wizard_->addPage(last);
        place(wizard_, 10, 10, 600, 440);
        pump();
    }
    void TearDown() override {
        if (wizard_) drop(wizard_);
        wizard_ = nullptr;
        gSettings = nullptr;
        settings_.reset();
        HardshiftTest::Stage::TearDown();
    }
    FXQTSMigrendDriversFrame* frame() {
        auto* page = dynamic_cast<HardshiftHostPage*>(wizard_->getCurrentPage());
        return page ? page->frame() : nullptr;
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        FXList* list = frame()->driversList()->getList();
        for (int32_t i = 0; i < list->getNumItems(); ++i)
            out.push_back(Narrow(list->getItemText(i)));
        return out;
    }

    std::unique_ptr<MassStorageDriverSettings> settings_;
    FXQWizardDialog* wizard_ = nullptr;
};

// "Do not install specified drivers" at first, the list off; "Install the
// following drivers:" turns it on; the drivers of the chosen disk are
// listed, kept when the wizard goes on and comes back, and stay in the
// settings when the user turns the list off again.
TEST_F(DriversPage, TheRadiosTurnTheListOnAndTheListOutlivesThePage) {
    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(frame()->skipButton()->getCheck(), 1);
    EXPECT_EQ(frame()->installButton()->getCheck(), 0);
    EXPECT_FALSE(frame()->driversList()->getAddButton()->isEnabled());

    clickOn(frame()->installButton());
    pump();
    EXPECT_TRUE(settings_->force);
    EXPECT_TRUE(frame()->driversList()->getAddButton()->isEnabled());

    thenKind<FXQFileDialog>([this](FXQFileDialog* d) {
        typePath(d->getSelector()->getNameField(), "disk/storage.inf");
        clickNow(d->getSelector()->getOkButton());
    });
    clickNow(frame()->driversList()->getAddButton());
    pump();
    const std::vector<std::string> listed{"AHCI Controller (Maker)", "RAID Controller (Maker)"};
    EXPECT_EQ(rows(), listed);
    EXPECT_TRUE(WidgetKit::MatchesReference("drivers_page", grab(wizard_)));

    clickOn(wizard_->getNextButton());
    pump();
    ASSERT_EQ(wizard_->getCurrentPageId(), 2);
    ASSERT_TRUE(settings_->drivers);
    EXPECT_EQ(settings_->drivers->GetCount(), 2u);
    clickOn(wizard_->getBackButton());
    pump();
    ASSERT_EQ(wizard_->getCurrentPageId(), 1);
    EXPECT_EQ(rows(), listed);
    EXPECT_EQ(frame()->installButton()->getCheck(), 1);

    clickOn(frame()->skipButton());
    pump();
    EXPECT_FALSE(settings_->force);
    EXPECT_FALSE(frame()->driversList()->getAddButton()->isEnabled());
    EXPECT_FALSE(frame()->driversList()->getRemoveAllButton()->isEnabled());
    EXPECT_EQ(settings_->drivers->GetCount(), 2u);
}

}  // namespace

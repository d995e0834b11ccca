// The one-box option pages and the group page in a wizard of the frame:
// fast incremental backups, the security settings of backed-up and of
// restored files each show their record's byte and store each click; the
// backup security page made by its class's factory writes nothing; the
// group page shows its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "products/imager/wizards/fxq_backup_security_page.h"
#include "products/imager/wizards/fxq_group_page.h"
#include "products/imager/wizards/fxq_restore_security_page.h"
#include "products/imager/wizards/fxq_wizard_incremental_settings_page.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_check_button.h"

namespace {

// Each test opens a page description in the stage's wizard, fetches the live page by its type and
// drives it with real clicks. For the option pages the proof is the caller's own byte, read back
// after each click, rather than the state of the box alone.
class CheckPages : public OptionKit::Stage {
protected:
    // Lets one test open several wizards in turn. The pointer is cleared after the delete, so a
    // second call returns at once instead of deleting twice.
    void Close() {
        if (!wizard_) return;
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
        pump();
    }
};

TEST_F(CheckPages, EachBoxStoresItsByte) {
    // 7 is neither of the values a check box stores here, so a stray write of 0 or 1 would show in
    // the last check.
    uint8_t second = 7;
    const struct {
        const char* name;
        // A std::function, because the backup security entry captures a local and so cannot be a
        // plain function pointer.
        std::function<void(FXQWizardPageDesc&, uint8_t*)> describe;
        std::string caption;
    } cases[] = {
        {"incremental",
         [](FXQWizardPageDesc& d, uint8_t* v) { FXQWizardIncrementalSettingsPage::describe(d, v); },
         "Use fast incremental/differential backup"},
        {"backup_security",
         [&second](FXQWizardPageDesc& d, uint8_t* v) {
             FXQBackupSecurityPage::describe(d, v, &second);
         },
         "Preserve files' security settings in archives"},
        {"restore_security",
         [](FXQWizardPageDesc& d, uint8_t* v) { FXQRestoreSecurityPage::describe(d, v); },
         "Restore files preserving their security settings"},
    };
    for (const auto& c : cases) {
        // Both starts are needed to see the box load its byte: from 0 the clicks give 1 then 0,
        // from 1 they give 0 then 1.
        for (uint8_t start : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(start));
            // The page writes through this address, so Close has to run before the round ends and
            // the byte goes out of scope.
            uint8_t value = start;
            FXQWizardPageDesc d;
            c.describe(d, &value);
            Open(d, u"Options");
            auto* page = Page<FXQOptionCheckPage>();
            ASSERT_NE(page, nullptr);
            ASSERT_NE(page->box(), nullptr);
            EXPECT_EQ(DaKit::Narrow(page->box()->getText()), c.caption);
            EXPECT_EQ(page->box()->getCheck(), start);
            // One picture per page, taken with the box marked; the picture's name doesn't carry
            // the start value.
            if (start == 1) {
                EXPECT_TRUE(Shot(std::string("check_page_") + c.name));
            }
            clickOn(page->box());
            pump();
            EXPECT_EQ(value, start ? 0 : 1);
            clickOn(page->box());
            pump();
            EXPECT_EQ(value, start);
            Close();
        }
    }
    EXPECT_EQ(second, 7) << "the wizard's second byte is only carried";
}

TEST_F(CheckPages, BackupSecurityPageFromItsFactoryWritesNothing) {
    const FXMetaClass* cls = FXQBackupSecurityPage::metaClassCell;
    ASSERT_NE(cls, nullptr);
    FXObject* made = FXQBackupSecurityPage::createInstance();
    ASSERT_NE(dynamic_cast<FXQBackupSecurityPage*>(made), nullptr);
    delete made;

    // Filled by hand instead of through describe, so the page gets no bytes to write to.
    FXQWizardPageDesc d;
    d.kind = WIZKIND_CLASS;
    d.pageClass = cls;
    Open(d, u"Options");
    auto* page = Page<FXQBackupSecurityPage>();
    ASSERT_NE(page, nullptr) << "the frame makes the page through the factory";
    EXPECT_EQ(page->secondValue(), nullptr);
    clickOn(page->box());
    pump();
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2) << "a page without a record still lets go";
}

TEST_F(CheckPages, GroupPageShowsItsText) {
    // The wording is checked only by the picture; the assertions before it just prove that the
    // page and its text view exist.
    FXQWizardPageDesc d;
    FXQGroupPage::describe(d, FXString(u"These options control how the backup runs."));
    Open(d, u"Backup process");
    auto* page = Page<FXQGroupPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->textView(), nullptr);
    EXPECT_TRUE(Shot("group_page"));
}

}  // namespace

// The small option pages in a wizard of the frame, driven by clicks: the
// backup's and the restore's additional settings show the boxes their
// records offer and store what is clicked (the first-media choice
// inverted), and the overwrite radios store their mode and an unknown mode
// checks none.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fox_supp/fxq_text_view.h"
#include "products/imager/wizards/fxq_restore_overwrite_page.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"
#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_radio_button.h"

namespace {

// Each test points a page at a record or variable of its own, clicks, and reads that same variable
// back, so the checks cover both what the page shows and what it stores. Tests that open several
// wizards call Close between them. The last wizard, or one left by a failed ASSERT, is deleted by
// the stage's TearDown.
class OptionPages : public OptionKit::Stage {
protected:
    // Pumps after the click so that whatever it set off is handled before the caller checks the
    // page or the record.
    void Click(FXWindow* w) {
        clickOn(w);
        pump();
    }
    // Closes the wizard of the last case before the next opens.
    void Close() {
        if (!wizard_) return;
        wizard_->hide();
        delete wizard_;
        // Must be cleared: TearDown deletes a non-null wizard_, which would be a second delete,
        // and Open simply overwrites the pointer.
        wizard_ = nullptr;
        pump();
    }
};

TEST_F(OptionPages, BackupAdditionalSettingsOfferAndStore) {
    // The box needs both the flag and a firstMedia of 0 or 1. Either one missing is enough to
    // leave it out, as the last two cases show.
    const struct {
        uint8_t firstMedia, flags;
        bool offered;
    } cases[] = {
        {0, FXQWizardOtherOptionsPage::kFirstMediaApplies, true},
        {1, FXQWizardOtherOptionsPage::kFirstMediaApplies, true},
        {0, 0, false},  // the wizard does not let the choice apply
        {2, FXQWizardOtherOptionsPage::kFirstMediaApplies, false},  // not offered
    };
    for (const auto& c : cases) {
        // to_string makes the uint8_t values print as numbers; streamed directly they would come
        // out as characters.
        SCOPED_TRACE(std::to_string(c.firstMedia) + "/" + std::to_string(c.flags));
        FXQBackupOtherSettings s;
        s.firstMedia = c.firstMedia;
        s.flags = c.flags;
        FXQWizardPageDesc d;
        FXQWizardOtherOptionsPage::describe(d, &s);
        Open(d, u"Additional settings");
        auto* page = Page<FXQWizardOtherOptionsPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->validateBox(), nullptr);
        EXPECT_EQ(page->validateBox()->getCheck(), 0);
        Click(page->validateBox());
        EXPECT_EQ(s.validate, 1);
        EXPECT_EQ(page->validateBox()->getCheck(), 1);
        // A null pointer is how the page reports a box it did not create, so this must hold before
        // the branch below uses the box.
        ASSERT_EQ(page->firstMediaBox() != nullptr, c.offered);
        if (c.offered) {
            // Checked asks for the first medium: the record's 0.
            EXPECT_EQ(page->firstMediaBox()->getCheck(), c.firstMedia == 0 ? 1 : 0);
            if (c.firstMedia == 0) {
                // The picture is taken with both boxes checked, as validate was clicked above and
                // firstMedia is still 0.
                EXPECT_TRUE(Shot("backup_additional_settings"));
            }
            Click(page->firstMediaBox());
            // Starting at 0 the box is checked, so the first click stores 1 and the second 0
            // again; starting at 1 the stored values run 0, then 1.
            EXPECT_EQ(s.firstMedia, c.firstMedia == 0 ? 1 : 0);
            Click(page->firstMediaBox());
            EXPECT_EQ(s.firstMedia, c.firstMedia);
        } else {
            EXPECT_EQ(s.firstMedia, c.firstMedia) << "a choice not shown is not touched";
        }
        // The second click on this box takes validate from 1 back to 0, after the other box has
        // been used.
        Click(page->validateBox());
        EXPECT_EQ(s.validate, 0);
        Close();
    }
}

TEST_F(OptionPages, RestoreAdditionalSettingsHideTheDateByTheLinkedValue) {
    // The page gets only a pointer to the linked value, so a null pointer and a pointer to 0 are
    // separate cases. Both offer the date box; a pointer to 3 hides it.
    const uint32_t zero = 0, set = 3;
    const struct {
        const uint32_t* linked;
        bool dateOffered;
    } cases[] = {{nullptr, true}, {&zero, true}, {&set, false}};
    for (const auto& c : cases) {
        // 99 marks the case with no linked value in the trace, apart from the 0 and 3 of the
        // others.
        SCOPED_TRACE(c.linked ? *c.linked : 99);
        FXQRestoreOtherSettings s;
        // Starts at 1, so the single click further down has to store 0.
        s.validate = 1;
        s.linked = c.linked;
        FXQWizardPageDesc d;
        FXQWizardRestoreOtherOptionsPage::describe(d, &s);
        Open(d, u"Additional settings");
        auto* page = Page<FXQWizardRestoreOtherOptionsPage>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->validateBox()->getCheck(), 1) << "the record's value is shown";
        ASSERT_EQ(page->currentTimeBox() != nullptr, c.dateOffered);
        if (c.dateOffered) {
            EXPECT_EQ(page->currentTimeBox()->getCheck(), 0);
            Click(page->currentTimeBox());
            EXPECT_EQ(s.currentTime, 1);
            if (!c.linked) {
                EXPECT_TRUE(Shot("restore_additional_settings"));
            }
        }
        Click(page->validateBox());
        EXPECT_EQ(s.validate, 0);
        // The click on validate must leave currentTime alone: it stays 1 where its box was clicked
        // and 0 where there was no box.
        EXPECT_EQ(s.currentTime, c.dateOffered ? 1 : 0);
        Close();
    }
}

TEST_F(OptionPages, OverwriteRadiosStoreTheirMode) {
    uint32_t mode = 7;  // out of range: no button, the keeping text
    FXQWizardPageDesc d;
    FXQRestoreOverwritePage::describe(d, &mode);
    Open(d, u"Overwrite");
    auto* page = Page<FXQRestoreOverwritePage>();
    ASSERT_NE(page, nullptr);
    const std::string keep = "do not want to allow the program to overwrite";
    for (uint32_t v = 0; v <= 2; ++v) EXPECT_EQ(page->button(v)->getCheck(), 0) << v;
    // An unknown mode shares its text with mode 2, so the text alone does not tell 7 from 2; the
    // unchecked buttons do.
    EXPECT_NE(DaKit::Narrow(page->descriptionText()).find(keep), std::string::npos);
    // Ordered so that every click changes the mode: 7 to 1, then 0, then 2. Repeating a value
    // would let a click that stores nothing pass.
    const struct {
        uint32_t value;
        const char* text;
    } steps[] = {
        {1, "if existing files are older than restored files"},
        {0, "to overwrite existing files with restored files. "},
        {2, "do not want to allow the program to overwrite"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.value);
        Click(page->button(st.value));
        EXPECT_EQ(mode, st.value);
        // Checks all three buttons each time, so a radio left checked from the step before is
        // caught as well.
        for (uint32_t v = 0; v <= 2; ++v)
            EXPECT_EQ(page->button(v)->getCheck(), v == st.value ? 1 : 0);
        EXPECT_NE(DaKit::Narrow(page->descriptionText()).find(st.text), std::string::npos);
        if (st.value == 1) {
            EXPECT_TRUE(Shot("restore_overwrite_older"));
        }
    }
}

}  // namespace

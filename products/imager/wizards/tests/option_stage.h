// The stage of the option-page tests: a wizard of the sub-wizard frame
// holding the option page under test and a last page, shown on the
// stand-in screen and driven by clicks and keys through the input queue.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_text_field.h"

// The page after the option page.
class OptionLastPage : public FXQWizardPage {
    FXDECLARE(OptionLastPage)
public:
    OptionLastPage() = default;
};

namespace OptionKit {

class Stage : public DaKit::Stage<DaKit::BackupApp> {
protected:
    void TearDown() override {
        if (wizard_) {
            wizard_->hide();
            delete wizard_;
            wizard_ = nullptr;
        }
        DaKit::Stage<DaKit::BackupApp>::TearDown();
    }
    // The wizard with the described page first; it is shown.
    FXQSubwizardDialog* Open(FXQWizardPageDesc desc, const char16_t* title = u"Options") {
        wizard_ = new FXQSubwizardDialog(root_, nullptr, 0, {});
        desc.id = 1;
        desc.title = FXString(title);
        wizard_->addPage(desc);
        FXQWizardPageDesc last;
        last.id = 2;
        last.kind = WIZKIND_CLASS;
        last.pageClass = OptionLastPage::metaClassCell;
        last.title = FXString(u"Done");
        wizard_->addPage(last);
        wizard_->create();
        wizard_->show(PLACEMENT_OWNER);
        pump();
        return wizard_;
    }
    // Queues a click in the middle of the window without running the loop.
    void queueClickOn(FXWindow* w) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        queueClick(x + w->getWidth() / 2, y + w->getHeight() / 2);
    }
    template <class P>
    P* Page() {
        return dynamic_cast<P*>(wizard_->getCurrentPage());
    }
    void Next() {
        clickOn(wizard_->getNextButton());
        pump();
    }
    // Clicks the window and types the text after clearing what it holds.
    void TypeInto(FXTextField* field, const std::string& text) {
        clickOn(field);
        pump();
        field->selectWholeText();
        key(0xFFFF);  // Delete
        typeText(text);
        pump();
    }
    ::testing::AssertionResult Shot(const std::string& name) {
        pump();
        return WidgetKit::MatchesReference(name, grab(wizard_));
    }

    // No caret blinks between the steps and the pictures.
    AppKit::DrivenClock clock_;
    FXQSubwizardDialog* wizard_ = nullptr;
    TestSupport::TempDir tmp_;
};

}  // namespace OptionKit

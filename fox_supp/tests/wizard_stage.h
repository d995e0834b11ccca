// The stage of the wizard tests: a 640 x 480 screen, page descriptors
// made one way, the wizard placed, stepped by its buttons through the
// mouse, and run in its own modal loop with a script that acts once the
// wizard is shown and modal.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/tests/q_stage.h"

namespace QKit {

// A page of a kind with its id and texts; the rest as the descriptor
// starts. (An items chain set on it moves with a copy into the dialog.)
inline FXQWizardPageDesc WizardPage(int32_t id, int32_t kind, const FXString& title,
                                    const FXString& subtitle = FXString(), uint32_t flags = 0) {
    FXQWizardPageDesc d;
    d.id = id;
    d.kind = kind;
    d.title = title;
    d.subtitle = subtitle;
    d.flags = flags;
    return d;
}

// A page its page class makes.
inline FXQWizardPageDesc WizardClassPage(int32_t id, const FXMetaClass* pageClass,
                                         const FXString& title,
                                         const FXString& subtitle = FXString(),
                                         uint32_t flags = 0) {
    FXQWizardPageDesc d = WizardPage(id, WIZKIND_CLASS, title, subtitle, flags);
    d.pageClass = pageClass;
    return d;
}

// A page of items, the chain starting at first.
inline FXQWizardPageDesc WizardItemsPage(int32_t id, FXQWizardBaseItem* first,
                                         const FXString& title,
                                         const FXString& subtitle = FXString(),
                                         uint32_t flags = 0) {
    FXQWizardPageDesc d = WizardPage(id, WIZKIND_ITEMS, title, subtitle, flags);
    d.items = first;
    return d;
}

class WizardStage : public Stage {
protected:
    WizardStage() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void show(FXQWizardDialog* w) { place(w, 10, 10, 520, 420); }
    void next(FXQWizardDialog* w) {
        clickOn(w->getNextButton());
        pump();
    }
    void back(FXQWizardDialog* w) {
        clickOn(w->getBackButton());
        pump();
    }
    // Runs the wizard's modal loop; fn acts once it is shown and modal.
    // The answer of the run.
    int32_t run(FXQWizardDialog* w, std::function<void()> fn) {
        action_ = std::move(fn);
        watcher_.action = [this, w](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            if (!w->shown() || app_->getModalWindow() != w) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto act = std::move(action_);
            action_ = nullptr;
            if (act) act();
            return 1;
        };
        app_->addChore(&watcher_, 1);
        return w->execute(PLACEMENT_SCREEN);
    }

private:
    std::function<void()> action_;
    AppKit::Recorder watcher_;
};

}  // namespace QKit

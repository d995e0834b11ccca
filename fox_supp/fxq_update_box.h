// The update message box: an information dialog with a mark-up text, a row
// of equally wide buttons and an optional "do not show again" check box.
// showUpdateMessage shows it from any thread (on the GUI thread, through
// the application's serializer, while the caller waits), remembers
// a ticked box in section "DontShow" of the settings under the request's
// key, and answers 2 at once, showing nothing, once that key holds 1.
// The text is mark-up whose links run verbs: outside text goes in only
// through Processor::ProtectMarkup.
#pragma once

#include <cstdint>

#include "toolkit/fx_dialog_box.h"

class FXHorizontalFrame;

class FXQUpdateMessageBox : public FXDialogBox {
    FXDECLARE(FXQUpdateMessageBox)
public:
    enum : uint32_t { CheckBox = 69, First = 71, Second = 72 };
    FXQUpdateMessageBox(FXWindow* owner, const FXString& title, const FXString& markup,
                        bool withCheckBox);
    ~FXQUpdateMessageBox() override;

    void layout() override;
    int32_t getDefaultWidth() override;
    // Every button as wide as the widest, at least 80 pixels.
    virtual void equalizeButtons();

    FXHorizontalFrame* buttonRow() const { return buttonRow_; }
    bool dontShowAgain() const { return dontShowAgain_; }

    int32_t onCmdCheck(FXObject*, FXSelector, void*);
    int32_t onCmdButton(FXObject*, FXSelector, void*);

protected:
    FXQUpdateMessageBox() = default;

private:
    FXHorizontalFrame* buttonRow_ = nullptr;
    bool dontShowAgain_ = false;
};

struct FXQUpdateMessageRequest {
    FXWindow* asking = nullptr;
    FXString title;
    FXString text;  // mark-up
    FXString key;   // empty: the check box is never remembered
    bool offerCheckBox = false;
};

// Any thread; the code of the button pressed (2 for the box's button, and
// at once when the key was ticked before).
int32_t showUpdateMessage(const FXQUpdateMessageRequest& request);

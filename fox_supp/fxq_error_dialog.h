// The dialog that shows an error which escaped the GUI's event handling:
// the error's message with its code and advice, Quit (ends the program),
// Ignore (goes on) and a details panel with the full error text and a
// button that puts that text on the clipboard. The error's texts come from
// outside and are shown protected: they never become live mark-up.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "toolkit/fx_dialog_box.h"

class FXApp;
class FXButton;
class FXHorizontalFrame;
class FXImage;
class FXQTextView;
class FXVerticalFrame;

class FXQErrorDialog : public FXDialogBox {
    FXDECLARE(FXQErrorDialog)
public:
    enum : uint32_t { ToggleDetails = 69, CopyDetails = 70, Quit = 71 };

    FXQErrorDialog(FXWindow* owner, const Common::Error& error, uint32_t options = 0x320000);
    ~FXQErrorDialog() override;

    // Shows the error over the application's active window; false when the
    // person chose Quit.
    static bool showError(const Common::Error& error, FXApp* app);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getMinimumWidth() override { return 360; }
    int32_t getMinimumHeight() override { return 130; }
    virtual void equalizeButtons();

    // The mark-up shown at the top and the text of the details panel (and
    // of the clipboard).
    const FXString& messageMarkup() const { return message_; }
    const FXString& detailsText() const { return details_; }
    FXVerticalFrame* detailsPanel() const { return panel_; }
    FXHorizontalFrame* buttonRow() const { return row_; }
    FXButton* detailsButton() const { return detailsButton_; }
    FXButton* quitButton() const { return quitButton_; }
    FXButton* ignoreButton() const { return ignoreButton_; }
    FXWindow* copyButton() const { return copyButton_; }
    FXQTextView* messageView() const { return messageView_; }

    int32_t onCmdToggleDetails(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCopy(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdQuit(FXObject* sender, FXSelector sel, void* data);
    int32_t onClipboardRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onConfigure(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQErrorDialog() = default;

private:
    Common::Error error_;
    FXVerticalFrame* panel_ = nullptr;
    FXHorizontalFrame* row_ = nullptr;
    FXButton* detailsButton_ = nullptr;
    FXButton* quitButton_ = nullptr;
    FXButton* ignoreButton_ = nullptr;
    FXWindow* copyButton_ = nullptr;
    FXQTextView* messageView_ = nullptr;
    bool inLayout_ = false;
    bool equalize_ = true;
    FXString message_, details_;
    FXImage* errorPicture_ = nullptr;
    FXImage* copyPicture_ = nullptr;
};

// Fills the application's error-presenter slot with the error dialog.
void FXQInstallErrorDialog();

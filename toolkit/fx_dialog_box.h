// Dialog boxes: top windows with a modal run that answers accept (1) or
// cancel (0). Escape, the frame's close and a close the target leaves all
// cancel; Return reaches the default button; plain letters reach the
// dialog's hot keys as if Alt were held.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_top_window.h"

class FXDialogBox : public FXTopWindow {
    FXDECLARE(FXDialogBox)
public:
    enum : uint32_t { Cancel = 67, Accept = 68 };

    FXDialogBox(FXApp* app, const FXString& title, uint32_t options = DECOR_TITLE | DECOR_BORDER,
                int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
                int32_t paddingLeft = 10, int32_t paddingRight = 10, int32_t paddingTop = 10,
                int32_t paddingBottom = 10, int32_t spacingX = 4, int32_t spacingY = 4);
    FXDialogBox(FXWindow* owner, const FXString& title,
                uint32_t options = DECOR_TITLE | DECOR_BORDER, int32_t x = 0, int32_t y = 0,
                int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 10,
                int32_t paddingRight = 10, int32_t paddingTop = 10, int32_t paddingBottom = 10,
                int32_t spacingX = 4, int32_t spacingY = 4);

    ~FXDialogBox() override;

    // Creates, shows with the placement, runs the modal loop until accept or
    // cancel, destroys; answers the loop's code. The dialog is not deleted
    // (and may be deleted inside the loop: nothing of it is touched then).
    virtual int32_t execute(uint32_t placement = PLACEMENT_OWNER);

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onClose(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCancel(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdAccept(FXObject* sender, FXSelector sel, void* data);

protected:
    FXDialogBox() = default;

private:
    // Offers the key to the dialog's table as an Alt key.
    int32_t offerAsAlt(FXObject* sender, FXSelector sel, void* data, bool needText);

    // Cleared by the destructor; a run holds it to learn of its end.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

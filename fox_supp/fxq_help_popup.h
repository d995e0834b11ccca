// The popup in which a window's help text (mark-up) is shown near the
// pointer: at most 300 pixels wide (a longer text wraps and the popup takes
// the width of the wrapped text), with its lower edge 10 pixels above the
// point. A click closes it, unless it is on a link: the link is followed
// and the popup stays. Closing ends a modal loop run for the popup.
#pragma once

#include <cstdint>

#include "toolkit/fx_popup.h"

class FXQTextView;

class FXQHelpPopup : public FXPopup {
    FXDECLARE(FXQHelpPopup)
public:
    enum : uint32_t { TextView = 1063 };
    static constexpr int32_t kMaxWidth = 300;

    explicit FXQHelpPopup(FXWindow* owner);

    void setText(const FXString& markup);
    FXQTextView* textView() const { return view_; }

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void layout() override;
    // Pops up with the lower left corner 10 pixels left of and above the
    // point (screen coordinates).
    void popupAt(int32_t x, int32_t y);

    int32_t onPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQHelpPopup() = default;

private:
    FXQTextView* view_ = nullptr;
};

// Fills the application's help-popup slot with FXQHelpPopup.
void FXQInstallHelpPopup();

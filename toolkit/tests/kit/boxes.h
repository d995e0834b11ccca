// Plain windows of chosen sizes for the layout and focus tests: a box that
// answers a fixed default size (and optionally a smaller minimum width) and
// may take the focus; a shell stand-in for the default-button rules.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_window.h"

namespace WidgetKit {

class Box : public FXWindow {
public:
    Box(FXWindow* parent, int32_t w, int32_t h, uint32_t hints = 0, bool focusable = false)
        : FXWindow(parent, hints), w_(w), h_(h), minW_(w), focusable_(focusable) {
        flags_ |= WINFLAG_SHOWN;
    }
    int32_t getDefaultWidth() override { return w_; }
    int32_t getDefaultHeight(int32_t) override { return h_; }
    int32_t getMinimumWidth() override { return minW_; }
    bool canFocus() const override { return focusable_; }
    void setMinimumWidth(int32_t w) { minW_ = w; }
    // Return belongs to the box, as to an editor.
    void markButton() { flags_ |= WINFLAG_BUTTON; }

private:
    int32_t w_, h_, minW_;
    bool focusable_;
};

// A vertical frame that counts as a shell (the dialog classes come later).
class ShellFrame : public FXVerticalFrame {
public:
    explicit ShellFrame(FXWindow* parent) : FXVerticalFrame(parent) { flags_ |= WINFLAG_SHELL; }
};

}  // namespace WidgetKit

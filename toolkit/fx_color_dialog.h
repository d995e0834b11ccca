// The colour dialog: a modal dialog holding one colour selector, whose
// accept and cancel buttons end it with 1 and 0. While it runs, the
// selector's changes reach the dialog's target as MsgChanged and its
// commits as MsgCommand, with the colour word as data.
#pragma once

#include <cstdint>

#include "toolkit/fx_dialog_box.h"

class FXColorSelector;

class FXColorDialog : public FXDialogBox {
    FXDECLARE(FXColorDialog)
public:
    enum : uint32_t { Selector = 69 };

    FXColorDialog(FXWindow* owner, const FXString& title, uint32_t options = 0, int32_t x = 0,
                  int32_t y = 0, int32_t width = 0, int32_t height = 0);

    // The top window part, then the selector by reference.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setColor(FXColor colour);
    FXColor getColor() const;
    void setOpaque(bool opaque);
    bool isOpaque() const;
    FXColorSelector* selector() const { return selector_; }

    int32_t onSelectorChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelectorCommand(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorDialog() = default;

private:
    FXColorSelector* selector_ = nullptr;
};

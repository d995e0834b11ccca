// The colour well: a small framed square showing one colour with its
// transparency (the upper-left half over white, the lower-right half over
// black). It takes the focus, reports clicks to its target with the colour
// as data, offers the colour as the selection, and on a double click opens
// the colour dialog to change it (live), unless COLORWELL_NO_DIALOG.
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"

// Every colour set is forced opaque.
constexpr uint32_t COLORWELL_OPAQUE_ONLY = 0x8000;
// A double click opens no dialog.
constexpr uint32_t COLORWELL_NO_DIALOG = 0x10000;

class FXColorWell : public FXFrame {
    FXDECLARE(FXColorWell)
public:
    // The ids the colour dialog's selector reports to its well with: type
    // MsgChanged while the user changes the colour, MsgCommand on commit.
    enum : uint32_t { FromDialog = 62 };

    FXColorWell(FXWindow* parent, FXColor colour = 0xFF000000u, FXObject* target = nullptr,
                uint32_t id = 0, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 0,
                int32_t paddingRight = 0, int32_t paddingTop = 0, int32_t paddingBottom = 0);

    // The frame part, the two display colours, the colour, tip and help.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    void setColor(FXColor colour);
    FXColor getColor() const { return colour_; }
    void setOpaque(bool opaque);
    bool isOpaque() const { return (options_ & COLORWELL_OPAQUE_ONLY) != 0; }
    // The colour over white and over black, as the two halves show it.
    FXColor getColorOverWhite() const { return overWhite_; }
    FXColor getColorOverBlack() const { return overBlack_; }

    void setTipText(const FXString& text) { tipText_ = text; }
    const FXString& getTipText() const { return tipText_; }
    void setHelpText(const FXString& text) { helpText_ = text; }
    const FXString& getHelpText() const { return helpText_; }

    // The colour type ("application/x-color") and "text/plain", registered
    // by the first well created; 0 before.
    static uint32_t colorType();
    static uint32_t textType();

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusChange(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddlePress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddleRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onDoubleClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onTripleClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelection(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelectionRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onDialogChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onDialogCommand(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorWell();

private:
    void computeDisplayColours();
    bool offer(uint32_t type, void* data);
    // Runs the colour dialog on the well's colour; a cancel puts the colour
    // the well had before back and tells the target.
    void runDialog();

    FXColor overWhite_ = 0xFF000000u, overBlack_ = 0xFF000000u;
    FXColor colour_ = 0xFF000000u;
    FXString tipText_, helpText_;
};

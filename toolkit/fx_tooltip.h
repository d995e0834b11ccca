// FXTooltip: the small framed box that shows the tip of the window under
// the pointer. On every update pass it asks that window for its tip (the
// window answers by setting the tooltip's text); after the application's
// tooltip pause it shows the text near the pointer and hides it again
// after the tooltip time (longer for long texts with TOOLTIP_VARIABLE,
// never with TOOLTIP_PERMANENT) or as soon as the window under the pointer
// has no tip. A new text while shown moves the box at once, without a new
// pause.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_shell.h"
#include "toolkit/fx_string.h"

class FXFont;

constexpr uint32_t TOOLTIP_PERMANENT = 0x20000;
constexpr uint32_t TOOLTIP_VARIABLE = 0x40000;

class FXTooltip : public FXShell {
    FXDECLARE(FXTooltip)
public:
    enum : uint32_t { ShowTimer = 63, HideTimer = 64 };

    explicit FXTooltip(FXApp* app, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                       int32_t width = 0, int32_t height = 0);
    ~FXTooltip() override;

    void create() override;
    void detach() override;
    bool isPopup() const override { return true; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void show() override;
    bool canFocus() const override { return false; }

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    virtual void setText(const FXString& text);
    virtual FXString getText() const { return text_; }
    virtual void setFont(FXFont* font);
    virtual FXFont* getFont() const { return font_; }
    virtual FXColor getTextColor() const { return textColor_.color(); }
    virtual void setTextColor(FXColor colour);

    // Places the box for a pointer at the screen point.
    void placeAt(int32_t x, int32_t y);
    void placeAtPointer();
    bool timerRunning() const { return timer_ != nullptr; }

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onTipShow(FXObject* sender, FXSelector sel, void* data);
    int32_t onTipHide(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetStringValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTooltip() = default;

private:
    void stopTimer();

    FXString text_ = FXString(u"Tooltip");
    FXFont* font_ = nullptr;
    FXColorRef textColor_;
    FXTimerHandle timer_ = nullptr;
    uint8_t popped_ = 0;
};

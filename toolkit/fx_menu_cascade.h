// A cascading entry of a menu pane: opens its submenu to its right after
// the menu pause while it is highlighted, at once on a click, Right or
// Return; Left closes it. All cascades share one arrow picture, made with
// the first one created and released with the last one destroyed.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menu_title.h"

class FXPopup;
class FXImage;

class FXMenuCascade : public FXMenuCaption {
    FXDECLARE(FXMenuCascade)
public:
    enum : uint32_t { OpenTimer = 62 };

    FXMenuCascade(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                  FXPopup* popup = nullptr, uint32_t options = 0);
    ~FXMenuCascade() override;

    void create() override;
    void detach() override;
    void destroy() override;
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    bool contains(int32_t x, int32_t y) const override;
    // At least 22, so that the pane's text column lines up.
    int32_t iconWidth() override;
    // The caption's part, then the popup.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    FXPopup* getMenu() const { return popup_; }
    bool isPosted() const;
    bool timerRunning() const { return timer_ != nullptr; }
    FXRectangle arrowRect() const { return FXRectangle{arrowX_, arrowY_, arrowW_, arrowH_}; }
    // The shared arrow picture (null while no cascade is created).
    static FXImage* arrowImage();

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onActivate(FXObject* sender, FXSelector sel, void* data);
    int32_t onDeactivate(FXObject* sender, FXSelector sel, void* data);
    int32_t onTimeout(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenuCascade();

private:
    void cancelTimer();
    // Gives up this cascade's share of the arrow: the last one frees it.
    void releaseArrow();
    void deactivateSubEntry();

    FXPopup* popup_ = nullptr;
    FXTimerHandle timer_ = nullptr;
    int16_t arrowX_ = 0, arrowY_ = 0, arrowW_ = 0, arrowH_ = 0;
};

// A row with a toolbar tab in front of its content frame. The tab is only
// a look here: its collapse command is answered without effect, so the
// content always stays shown.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_toolbar_tab.h"

// The toolbar tab painted over its back colour first (it sits on frames of
// other colours).
class FXQFrameToolbarTab : public FXToolbarTab {
    FXDECLARE(FXQFrameToolbarTab)
public:
    FXQFrameToolbarTab(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0);
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXQFrameToolbarTab() = default;
};

class FXQArrowFrame : public FXHorizontalFrame {
    FXDECLARE(FXQArrowFrame)
public:
    explicit FXQArrowFrame(FXWindow* parent);
    FXHorizontalFrame* getContent() const { return content_; }
    FXQFrameToolbarTab* getTab() const { return tab_; }

    int32_t onCmdCollapse(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQArrowFrame() = default;

private:
    FXQFrameToolbarTab* tab_ = nullptr;
    FXHorizontalFrame* content_ = nullptr;
};

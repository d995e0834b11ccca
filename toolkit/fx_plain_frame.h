// The plain frame of a top window: a window on the root with a raised
// border and a title bar that carries the top window's content area. It
// keeps the normal geometry while maximised (covering the root) or
// minimised (hidden: there is no icon place without the desktop's client).
// The desktop layer replaces it with its MDI frames through
// FXTopWindow::setFrameMaker.
#pragma once

#include <cstdint>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_top_window.h"

class FXPlainFrame : public FXComposite, public FXTopFrame {
    FXDECLARE(FXPlainFrame)
public:
    static constexpr int32_t kBorder = 4;

    FXPlainFrame(FXWindow* root, FXTopWindow* top);
    ~FXPlainFrame() override;
    static FXTopFrame* make(FXTopWindow* top);

    void layout() override;
    void raise() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    FXWindow* frameWindow() override { return this; }
    FXWindow* contentWindow() override { return content_; }
    void setFrameTitle(const FXString& title) override;
    void setFrameIcon(FXIcon* icon) override;
    void setFrameDecorations(uint32_t decorations) override;
    void frameInsets(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) override;
    void moveContent(int32_t x, int32_t y) override;
    void resizeContent(int32_t width, int32_t height) override;
    void positionContent(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) override;
    void setNormalGeometry(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void maximize(bool notify) override;
    void minimize(bool notify) override;
    void restore(bool notify) override;
    void forgetTopWindow() override;
    FXTopWindow* getTopWindow() const { return top_; }
    bool isActive() const { return active_; }

    int32_t onCmdMaximize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMinimize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRestore(FXObject* sender, FXSelector sel, void* data);
    int32_t onTopFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onTopFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onDelete(FXObject* sender, FXSelector sel, void* data);

protected:
    FXPlainFrame() = default;

private:
    int32_t titleHeight() const;
    // Applies a content rectangle to the frame and the placeholder.
    void placeContent(int32_t x, int32_t y, int32_t width, int32_t height);
    void tell(uint32_t type);
    // The top window's group command over the shells it owns.
    void groupCommand(uintptr_t what);

    FXTopWindow* top_ = nullptr;
    FXWindow* content_ = nullptr;
    FXString title_;
    FXIcon* icon_ = nullptr;
    uint32_t decorations_ = 0;
    int32_t normalX_ = 0, normalY_ = 0, normalW_ = 1, normalH_ = 1;
    bool active_ = false;
    bool raising_ = false;
};

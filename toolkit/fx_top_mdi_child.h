// The frame of a top window on the desktop: an MDI child of the root MDI
// client that draws the title bar, border and buttons and moves, resizes,
// stacks, minimises and maximises its top window. Its decorations are the
// top window's exactly (it always carries MDI_OWN_DECORATIONS, so its
// maximise keeps the caption); the top window's record lies in the frame's
// content placeholder. Minimising hides the shells the top window owns and
// restoring shows them again; raising the frame raises them above it. The
// close commands of the desktop never close a frame: a top window closes
// only through its close button (MsgClose to the top window).
#pragma once

#include <cstdint>

#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_top_window.h"

class FXMDIClient;

class FXTopMDIChild : public FXMDIChild, public FXTopFrame {
    FXDECLARE(FXTopMDIChild)
public:
    // Options become (options | 0x800) & 0x1fe0800.
    FXTopMDIChild(FXMDIClient* client, FXTopWindow* top, const FXString& title, FXIcon* icon,
                  FXPopup* menu, uint32_t options, int32_t x, int32_t y, int32_t width,
                  int32_t height);
    ~FXTopMDIChild() override;
    // The frame maker of the desktop: on the application's root MDI client.
    static FXTopFrame* make(FXTopWindow* top);

    void create() override;
    void raise() override;
    void setFocus() override;
    void killFocus() override;
    void layout() override;
    int32_t getMinimumWidth() override;
    int32_t minimumHeight() override;

    FXWindow* frameWindow() override { return this; }
    // The frame's own controls (its title bar's buttons) take input as the
    // window it frames does.
    bool takesInputWhileModal() const override { return top_ && top_->takesInputWhileModal(); }
    FXWindow* contentWindow() override { return content_; }
    void setFrameTitle(const FXString& title) override { setTitle(title); }
    void setFrameIcon(FXIcon* icon) override { setIcon(icon); }
    void setFrameDecorations(uint32_t decorations) override;
    void frameInsets(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) override;
    void moveContent(int32_t x, int32_t y) override { FXMDIChild::moveContent(x, y); }
    void resizeContent(int32_t width, int32_t height) override {
        FXMDIChild::resizeContent(width, height);
    }
    void positionContent(int32_t x, int32_t y, int32_t width, int32_t height) override {
        FXMDIChild::positionContent(x, y, width, height);
    }
    void getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) override;
    void setNormalGeometry(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void maximize(bool notify) override { FXMDIChild::maximize(notify); }
    // The top window's own state changes work whatever its decorations: a
    // maximised dialog without title buttons must still come back.
    void minimize(bool notify) override;
    void restore(bool notify) override;
    void forgetTopWindow() override;
    FXTopWindow* getTopWindow() const { return top_; }

    int32_t onClose(FXObject* sender, FXSelector sel, void* data);
    int32_t onCloseQuery(FXObject* sender, FXSelector sel, void* data);
    int32_t onRestore(FXObject* sender, FXSelector sel, void* data);
    int32_t onMaximize(FXObject* sender, FXSelector sel, void* data);
    int32_t onMinimize(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelected(FXObject* sender, FXSelector sel, void* data);
    int32_t onDeselected(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTopMDIChild() = default;

private:
    int32_t contentTop();
    void groupCommand(uintptr_t what);
    // The top window follows its content area after the frame moved.
    void followContent();

    FXTopWindow* top_ = nullptr;
    FXWindow* content_ = nullptr;
    bool raising_ = false;
};

// The default shell layout: the standard frames, bars and views with fixed
// options and spacings. The owner (the shell window) is the target of the
// views it makes and its application loads their pictures. Product layouts
// derive from it and replace single parts.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_shell_layout.h"

class FXApp;

class FXQShellLayoutBase : public FXQShellLayout {
public:
    // The message ids the made views send their owner.
    static constexpr uint32_t kCategoryViewId = 20070;
    static constexpr uint32_t kPreviewId = 20078;
    // The toolkit's cancel command, sent by the link button of the menu row.
    static constexpr uint32_t kLinkButtonId = 67;

    FXQShellLayoutBase(FXWindow* owner, uint32_t value);
    // The factory the shell window calls when nothing names another layout.
    static FXQShellLayout* create(FXWindow* owner, uint32_t value);

    void attach() override {}
    void detach() override {}
    FXWindow* createExplorerPacker(FXWindow* parent) override;
    FXWindow* getContentParent(FXWindow* window) override { return window; }
    FXWindow* createHorizontalFrame(FXWindow* parent) override;
    FXWindow* createVerticalFrame(FXWindow* parent) override;
    FXWindow* createFillFrame(FXWindow* parent) override;
    FXWindow* createMenubar(FXWindow* parent) override;
    FXWindow* createToolbarPanel(FXWindow* parent) override;
    FXWindow* createToolbar(FXWindow* parent, FXObject* owner) override;
    FXWindow* createExplorerBar(FXWindow* parent) override;
    FXWindow* createCategoryView(FXWindow* parent) override;
    FXWindow* createStatusbar(FXWindow* parent) override;
    FXWindow* createPreviewPanel(FXWindow* parent, FXQBrowser* browser) override;
    uint32_t getCategoryViewOptions() override { return 0x10000c00; }

    FXApp* getApp() const;
    FXWindow* getOwner() const { return owner_; }
    uint32_t getValue() const { return value_; }

private:
    FXWindow* owner_;
    uint32_t value_;
};

// Previews: the place beside a list or tree where the browser's current
// item is shown in more detail. The panel follows one browser, asks it for
// the preview factory that suits the current item, keeps one preview of
// that kind (a new kind replaces it) and lets it show the item, at once or
// after a delay that the next change cancels. The simple preview is what
// every browser offers by default: the item's icon, its name and its type
// text as mark-up (which the browser builds with outside data protected,
// FXQBrowser::plainInMarkup).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_packer.h"

class FXLabel;
class FXQTextView;

// Panel option: the panel's parent is shown only while there is a preview.
constexpr uint32_t PREVIEWPANEL_HIDE_PARENT = 0x10000;

class FXQPreview : public FXPacker {
    FXDECLARE(FXQPreview)
public:
    FXQPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options);
    // Shows the item; null: nothing to show.
    virtual void showItem(const FXQBrowserItem* item) = 0;
    FXQBrowser* getBrowser() const { return browser_; }

protected:
    FXQPreview();

private:
    FXQBrowser* browser_ = nullptr;
};

class FXQSimplePreview : public FXQPreview {
    FXDECLARE(FXQSimplePreview)
public:
    // The link command of the description view.
    static constexpr uint32_t kLinkId = 62;

    FXQSimplePreview(FXWindow* parent, FXQBrowser* browser, uint32_t options);
    // The factory every browser answers by default.
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser);

    void showItem(const FXQBrowserItem* item) override;
    // The icon and name in a row, the description below.
    virtual void createChildren();

    FXLabel* iconLabel() const { return icon_; }
    FXLabel* nameLabel() const { return name_; }
    FXQTextView* descriptionView() const { return description_; }

    int32_t onCmdLink(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQSimplePreview() = default;

private:
    FXLabel* icon_ = nullptr;
    FXLabel* name_ = nullptr;
    FXQTextView* description_ = nullptr;
};

class FXQPreviewPanel : public FXComposite {
    FXDECLARE(FXQPreviewPanel)
public:
    static constexpr uint32_t kShowTimerId = 62;
    static constexpr uint32_t kApplyChoreId = 10068;

    FXQPreviewPanel(FXWindow* parent, FXQBrowser* browser, uint32_t options = 0, int32_t x = 0,
                    int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQPreviewPanel() override;

    void create() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    // The panel's update: the browser's notifications lead here (gathered
    // into one chore), and create (with every bit set).
    virtual void applyChanges(uint32_t flags);
    // The factory for an item; with the hide-parent option a null item
    // hides the parent and answers null, another item shows it.
    virtual FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item);

    void setDelay(uint32_t milliseconds) { delay_ = milliseconds; }
    uint32_t getDelay() const { return delay_; }
    FXQPreview* getPreview() const { return preview_; }
    bool showPending() const { return timer_ != nullptr; }

    int32_t onTimeout(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHoldRefresh(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onApplyChore(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQPreviewPanel() = default;

private:
    void dropTimer();
    void dropPreview();
    void endWithoutPreview();

    FXQPreview* preview_ = nullptr;
    FXTimerHandle timer_ = nullptr;
    FXQPreviewFactory factory_ = nullptr;
    FXQBrowserRef browser_;
    uint32_t delay_ = 0;
    uint32_t pending_ = 0;
    bool registered_ = false;
};

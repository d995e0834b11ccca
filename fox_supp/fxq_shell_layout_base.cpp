/*
 * Makes the standard windows of a shell, with fixed option words and spacings. Each create method
 * builds one frame, bar or view under the parent it is given and keeps no pointer to it, so the
 * caller stores the result and sets the order. The state shared by the methods is the owner, which
 * leads to the application for pictures and gets the messages of the category view, the preview
 * panel and the link button.
 */
#include "fox_supp/fxq_shell_layout_base.h"

#include "fox_supp/fxq_category_view.h"
#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_preview.h"
#include "fox_supp/fxq_shell_window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menubar.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_statusbar.h"
#include "toolkit/fx_toolbar.h"
#include "toolkit/fx_toolbar_tab.h"

namespace {

// The tab that folds a row of the top area away tells its packer.
constexpr uint32_t kTabId = FXQExplorerPacker::MarkRows;
constexpr uint32_t kTabOptions = 0x2002;
// The owner's option bit that gives the status bar its drag corner.
constexpr uint32_t kOwnerDragCorner = 0x400000;

}  // namespace

FXQShellLayoutBase::FXQShellLayoutBase(FXWindow* owner, uint32_t value)
    : owner_(owner), value_(value) {}

// No reference is taken here; the shell window calls addRef on the result before it uses it.
FXQShellLayout* FXQShellLayoutBase::create(FXWindow* owner, uint32_t value) {
    return new FXQShellLayoutBase(owner, value);
}

FXApp* FXQShellLayoutBase::getApp() const {
    return owner_ ? owner_->getApp() : nullptr;
}

FXWindow* FXQShellLayoutBase::createExplorerPacker(FXWindow* parent) {
    return new FXQExplorerPacker(parent, 0x400);
}

FXWindow* FXQShellLayoutBase::createHorizontalFrame(FXWindow* parent) {
    return new FXHorizontalFrame(parent, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
}

FXWindow* FXQShellLayoutBase::createVerticalFrame(FXWindow* parent) {
    return new FXVerticalFrame(parent, 0x800, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
}

FXWindow* FXQShellLayoutBase::createFillFrame(FXWindow* parent) {
    // 0xc00 joins 0x400 and 0x800, the fill-width and fill-height hints the shell window reads.
    // The vertical frame above has the height bit alone, so the window gives it its default width.
    return new FXVerticalFrame(parent, 0xc00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
}

FXWindow* FXQShellLayoutBase::createMenubar(FXWindow* parent) {
    auto* tab = new FXToolbarTab(parent, parent, kTabId, kTabOptions);
    // Moves the tab ahead of the children already there. The test skips a tab that is the only
    // child, which cannot be linked before itself.
    if (FXWindow* first = parent->getFirst(); first && first != tab) tab->linkBefore(first);
    auto* row = new FXHorizontalFrame(parent, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* bar = new FXMenubar(row, 0x2400, 0, 0, 0, 0, 3, 3, 2, 2, 4, 4);
    // The link picture is optional: without it the row has no button.
    FXApp* app = getApp();
    auto* link = app ? dynamic_cast<FXIcon*>(app->createIcon(FXString(u"qorvane_link_16.png"),
                                                             0x210, 0xff000000u, 1, nullptr))
                     : nullptr;
    if (link) {
        auto* right = new FXHorizontalFrame(row, 0x2800, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
        auto* button = new FXButton(right, FXString(), link, owner_, kLinkButtonId, 0x10000800, 0,
                                    0, 0, 0, 2, 2, 2, 2);
        button->setBackColor(FXColorRef::makeColor(FXColor(0xFFFFFFFFu)));
    }
    // The caller adds menu titles to the bar, so the bar is returned and not the row around it.
    return bar;
}

FXWindow* FXQShellLayoutBase::createToolbarPanel(FXWindow* parent) {
    // The tab's id is a message of the explorer packer, so under another parent the panel goes
    // without a tab.
    if (dynamic_cast<FXQExplorerPacker*>(parent))
        new FXToolbarTab(parent, parent, kTabId, kTabOptions);
    return new FXQExplorerToolbarPanel(parent, 0x8c00);
}

FXWindow* FXQShellLayoutBase::createToolbar(FXWindow* parent, FXObject* owner) {
    if (dynamic_cast<FXQExplorerToolbarPanel*>(parent))
        return new FXQExplorerToolbar(parent, owner, 0xc800);
    return new FXToolbar(parent, 0x400, 0, 0, 0, 0, 2, 3, 3, 2, 4, 4);
}

FXWindow* FXQShellLayoutBase::createExplorerBar(FXWindow* parent) {
    return new FXQExplorerBar(parent, 0x800);
}

FXWindow* FXQShellLayoutBase::createCategoryView(FXWindow* parent) {
    // The view needs a shell window, not just any owner; otherwise the result is null and the
    // caller must cope.
    auto* shell = dynamic_cast<FXQShellWindow*>(owner_);
    if (!shell) return nullptr;
    auto* view = new FXQShellCategoryView(parent, shell, getCategoryViewOptions());
    view->setTarget(owner_);
    view->setSelector(kCategoryViewId);
    // Tiles as the only mode, drawn as the category mode is.
    view->addViewMode(FXQIconList::Tiles);
    view->setViewMode(FXQIconList::Tiles, false);
    view->takeCategoryStyle();
    // The program's background picture behind the categories, when its
    // archive has one (the application's cache keeps it).
    if (FXApp* app = getApp())
        if (auto* picture = dynamic_cast<FXImage*>(
                app->createImage(FXString(u"background.png"), 24, 1, nullptr)))
            view->setCornerPicture(picture);
    return view;
}

FXWindow* FXQShellLayoutBase::createStatusbar(FXWindow* parent) {
    uint32_t options = 0x410;
    // Without an owner, or with its bit clear, the options stay 0x410.
    if (owner_ && (owner_->getOptions() & kOwnerDragCorner)) options |= STATUSBAR_WITH_DRAGCORNER;
    return new FXStatusbar(parent, options, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0);
}

FXWindow* FXQShellLayoutBase::createPreviewPanel(FXWindow* parent, FXQBrowser* browser) {
    auto* panel = new FXQPreviewPanel(parent, browser, 0x10400, 0, 0, 300, 400);
    panel->setTarget(owner_);
    panel->setSelector(kPreviewId);
    return panel;
}

/*
 * Gives backup categories their own icons and type text and leaves other items to the file layer's
 * browser. Each override asks isCategory(), which looks through links, and falls back to the base
 * class when the answer is no. The two icons are made in the constructor, owned by the browser,
 * and pass through made() whenever they are handed out.
 */
#include "products/imager/file_browsers/fxq_ts_file_browser.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "processor/catalogue.h"
#include "products/imager/file_browsers/category_icons.h"
#include "toolkit/fx_icon.h"

namespace {
constexpr int32_t kSettingsCategory = 143, kHomeCategory = 144;
constexpr uint32_t kCategoryText = 1625;
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQTSFileBrowser, FXQFileBrowser, nullptr, 0)

FXQTSFileBrowser::FXQTSFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target,
                                   uint32_t message)
    : FXQFileBrowser(root, app, target, message) {
    // Without an application both icons stay null, and the icon overrides then use the base
    // class's pictures even for categories.
    if (!app) return;
    size_t size = 0;
    // The size variable serves both pictures, so the first icon must be built before the second
    // call overwrites it.
    const uint8_t* closed = FXQCategoryIcons::closedPng(size);
    category_ = new FXPNGIcon(app, closed, size);
    const uint8_t* open = FXQCategoryIcons::openPng(size);
    categoryOpen_ = new FXPNGIcon(app, open, size);
    made(category_);
    made(categoryOpen_);
}

FXQTSFileBrowser::~FXQTSFileBrowser() {
    delete category_;
    delete categoryOpen_;
}

// The browser may be built before the display is open. Creation is therefore tried again at each
// use and happens once, as soon as a display is there.
FXIcon* FXQTSFileBrowser::made(FXIcon* icon) const {
    FXQorvaneApp* app = FXQorvaneApp::instance();
    if (icon && app && app->isDisplayOpen() && !icon->isCreated()) icon->create();
    return icon;
}

bool FXQTSFileBrowser::isCategory(const FXQBrowserItem* item) {
    const auto* f = dynamic_cast<const FXQFileBrowserItem*>(item);
    if (!f) return false;
    const FXQFileBrowserItem* target = f->getLinkTarget();
    // A link counts as what it points to; an item without a target is judged by its own kind.
    const int32_t kind = target ? target->getKind() : f->getKind();
    return kind == kSettingsCategory || kind == kHomeCategory;
}

FXIcon* FXQTSFileBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t flags) {
    if (isCategory(item) && category_) return made(category_);
    return FXQFileBrowser::getItemIcon(item, flags);
}

FXIcon* FXQTSFileBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) {
    if (isCategory(item) && categoryOpen_) return made(categoryOpen_);
    return FXQFileBrowser::getItemOpenIcon(item, flags);
}

FXString FXQTSFileBrowser::getTypeText(const FXQBrowserItem* item) {
    if (isCategory(item)) {
        const char16_t* t = Processor::MessageText(kCategoryText);
        // The built-in words cover a missing catalogue as well as an empty message.
        return FXString(t && *t ? t : u"User backup category");
    }
    return FXQFileBrowser::getTypeText(item);
}

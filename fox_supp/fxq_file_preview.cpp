#include "fox_supp/fxq_file_preview.h"

#include "fox_supp/fxq_file_browser_item.h"
#include "processor/catalogue.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"

namespace {

constexpr uint32_t kNoPropertiesText = 2517;

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXIMPLEMENT(FXQFilePreviewPanel, FXQPreviewPanel, nullptr, 0)
FXIMPLEMENT(FXQFilePreview, FXQSimplePreview, nullptr, 0)
FXIMPLEMENT(FXQFileDefaultPreview, FXQFilePreview, nullptr, 0)

// ---- the panel ----------------------------------------------------------------

FXQFilePreviewPanel::FXQFilePreviewPanel(FXWindow* parent, FXQBrowser* browser, uint32_t options,
                                         int32_t x, int32_t y, int32_t width, int32_t height)
    : FXQPreviewPanel(parent, browser, options, x, y, width, height) {
    flags_ &= ~(0x1u | 0x800000u | 0x2000000u | 0x20000000u);
    flags_ |= WINFLAG_OWN_UPDATE | WINFLAG_SHOWN;
    if (FXApp* app = getApp()) setBackColor(app->getBaseColor());
}

FXQFilePreviewPanel::FXQFilePreviewPanel() {
    if (FXApp* app = FXApp::instance()) setBackColor(app->getBaseColor());
}

// ---- the framed preview ---------------------------------------------------------

FXQFilePreview::FXQFilePreview(FXWindow* parent, FXQBrowser* browser, uint32_t options)
    : FXQSimplePreview(parent, browser, options) {
    flags_ |= WINFLAG_OWN_UPDATE;
    flags_ &= ~WINFLAG_SHOWN;
    if (FXApp* app = getApp()) {
        setBackColor(app->getBaseColor());
        setBaseColour(app->getBaseColor().color());
        setLightColour(app->getColor(2).color());
        setDarkColour(app->getColor(3).color());
        setEdgeColour(app->getColor(1).color());
    }
}

// ---- the default preview --------------------------------------------------------

FXQFileDefaultPreview::FXQFileDefaultPreview(FXWindow* parent, FXQBrowser* browser,
                                             uint32_t options)
    : FXQFilePreview(parent, browser, options) {
    title_ = new FXLabel(this, FXString(), nullptr, 0x108400, 0, 0, 0, 0, 2, 2, 2, 2);
    if (FXApp* app = getApp()) title_->setFont(app->getFont1());
    description_ = new FXLabel(this, FXString(), nullptr, 0x8400, 0, 0, 0, 0, 2, 2, 2, 10);
    note_ = new FXLabel(
        this, Text(kNoPropertiesText, u"No document properties are available for this file."),
        nullptr, 0x28400, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXQPreview* FXQFileDefaultPreview::create(FXWindow* parent, FXQBrowser* browser) {
    return new FXQFileDefaultPreview(parent, browser);
}

void FXQFileDefaultPreview::showItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* file = AsFileItem(item);
    FXQBrowser* browser = getBrowser();
    if (file && browser && file->exists()) {
        if (FXIcon* icon = browser->getItemIcon(item, 1)) title_->setIcon(icon);
        title_->setText(browser->getDisplayText(item));
        if (description_) description_->setText(browser->getTypeText(item));
    }
    FXQSimplePreview::showItem(item);
}

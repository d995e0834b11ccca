/*
 * Shows the program's options as a property dialog whose tree is filled by a view that listens to
 * a browser. On its first creation the dialog has the view fill its tree, and in mode 0 this makes
 * the network adapters item. The view signs on with the browser when it is created and signs off
 * when it is destroyed, and in between the browser's update messages make it rebuild its items or
 * refresh the page. The dialog also raises its default height to make room for the banner picture.
 */
#include "products/tessar/fxq_ts_properties_dialog.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_document.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "products/tessar/fxq_net_property_item.h"
#include "resources/options_picture.h"
#include "toolkit/fx_image.h"

namespace {

const FXMapEntry kTsPropertyViewMap[] = {
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, FXQTsPropertyView, onBrowserUpdate),
};

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQTsPropertyView, FXQPropertyView, kTsPropertyViewMap,
                     sizeof(kTsPropertyViewMap) / sizeof(kTsPropertyViewMap[0]))

FXQTsPropertyView::FXQTsPropertyView(FXWindow* parent, FXQBrowser* browser, uint32_t options,
                                     uint32_t mode)
    : FXQPropertyView(parent, Processor::AutoRef<Processor::Interface>(), options),
      mode_(mode),
      browser_(browser) {}

FXQTsPropertyView::~FXQTsPropertyView() {
    // Covers a view that is deleted without destroy() having been called; after destroy() this
    // does nothing.
    detach();
}

void FXQTsPropertyView::create() {
    FXQPropertyView::create();
    // create() can run more than once; the flag keeps the view from signing on twice.
    if (browser_ && !attached_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        attached_ = true;
    }
}

void FXQTsPropertyView::destroy() {
    // Signs off first, so that no update from the browser arrives while the base class takes the
    // view down.
    detach();
    FXQPropertyView::destroy();
}

void FXQTsPropertyView::detach() {
    if (attached_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    // Clearing the flag makes a second call harmless: destroy() followed by the destructor sends
    // MsgDestroyed once.
    attached_ = false;
}

int32_t FXQTsPropertyView::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    // The update flags travel in the pointer value itself, so the data is never dereferenced. When
    // both kinds of change arrive together, the rebuild wins and no separate refresh is done.
    const uint32_t flags = uint32_t(reinterpret_cast<uintptr_t>(data));
    if (flags & (FXQBrowser::UpdRoot | FXQBrowser::UpdEnabled)) {
        // The objects changed: the items are made again from them.
        removeAllItems();
        fillTree();
    } else if ((flags & FXQBrowser::UpdRefreshCurrent) && mode_ == 0) {
        refreshPage();
    }
    return 1;
}

void FXQTsPropertyView::fillTree() {
    // The items are made when there are none: with the view, and after a
    // change of the browser's objects dropped them; a rebuild of the tree
    // alone shows the same items again.
    if (rootItems().empty()) {
        // Bit 0x1 is tested first, so a mode of 0x101 fills the second kind; a mode with neither
        // bit, such as the dialog's 0, gets the network item.
        if (mode_ & 0x1)
            fillSecond();
        else if (mode_ & 0x100)
            fillThird();
        else
            fillNetwork();
    }
    FXQPropertyView::fillTree();
}

void FXQTsPropertyView::fillNetwork() {
    // Making the item reads the interfaces, so filling an empty tree includes the wait for the
    // network layer.
    appendItem(new FXQNetPropertyItem(this, nullptr));
}

FXIMPLEMENT_ABSTRACT(FXQTsPropertiesDialog, FXQPropertyDialog, nullptr, 0)

namespace {

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// The picture held in the program (32 x 96, RGBA), loaded as an image.
std::unique_ptr<FXImage> LoadOptionsPicture(FXWindow* owner) {
    FXApp* app = owner ? owner->getApp() : FXApp::instance();
    if (!app) return nullptr;
    constexpr uint32_t kImageOptions = 0x210;
    auto picture = std::make_unique<FXPNGImage>(app, OptionsPicture::kPng,
                                                sizeof OptionsPicture::kPng, kImageOptions);
    // A picture that yields no pixels is treated as absent, and the dialog then opens without one.
    if (!picture->hasPixels()) return nullptr;
    return picture;
}

}  // namespace

// The picture is loaded before delegating because the base class needs the pointer in its
// constructor, at a time when the picture_ member does not exist yet. The private constructor's
// parameter owns it until then.
FXQTsPropertiesDialog::FXQTsPropertiesDialog(FXWindow* owner, void*, uint32_t options)
    : FXQTsPropertiesDialog(owner, options, LoadOptionsPicture(owner)) {}

FXQTsPropertiesDialog::FXQTsPropertiesDialog(FXWindow* owner, uint32_t options,
                                             std::unique_ptr<FXImage> picture)
    : FXQPropertyDialog(owner, Processor::AutoRef<Processor::Interface>(), Text(3151, u"Options"),
                        Text(3150, u"You can view and set the options for the selected items."),
                        picture.get(), options | 0x2400100),
      picture_(std::move(picture)),
      browser_(new FXQBrowser(FXQorvaneApp::instance())) {}

FXQTsPropertiesDialog::~FXQTsPropertiesDialog() {
    browser_ = FXQBrowserRef();
}

void FXQTsPropertiesDialog::create() {
    // Must be read before the base call, which marks the dialog as created; a repeated create()
    // then neither fills nor expands the tree again.
    const bool first = !isCreated();
    FXQPropertyDialog::create();
    if (first && view()) {
        view()->fillTree();
        // The network item's page comes with the first entry's children.
        if (FXTreeList* tree = view()->tree()) tree->expandAll(nullptr);
    }
}

int32_t FXQTsPropertiesDialog::getDefaultWidth() {
    const int32_t w = FXQPropertyDialog::getDefaultWidth();
    return w < kMinimumWidth ? kMinimumWidth : w;
}

int32_t FXQTsPropertiesDialog::getDefaultHeight(int32_t width) {
    const int32_t h = FXQPropertyDialog::getDefaultHeight(width);
    // The picture makes the banner taller than its text: the dialog grows
    // by as much, so that the pages keep their room.
    int32_t extra = 0;
    if (picture_ && getBannerText()) {
        constexpr int32_t kPicturePadding = 4;
        // With a picture 96 high and a text 40 high, extra is 96 + 4 - 40 = 60. A text taller than
        // the padded picture gives a negative number, which is set to 0.
        extra = picture_->getHeight() + kPicturePadding - getBannerText()->getDefaultHeight(width);
        if (extra < 0) extra = 0;
    }
    // Only the lower limit grows, not the height itself: with an extra of 60 the limit is 490, so
    // 450 becomes 490 while 600 stays 600.
    return h < kMinimumHeight + extra ? kMinimumHeight + extra : h;
}

void FXQTsPropertiesDialog::createButtons() {
    namespace B = FXQOperationButton;
    FXQOperationDialog::createButtons(B::Accept | B::Cancel | B::Help, B::Accept);
}

FXQPropertyView* FXQTsPropertiesDialog::createView(FXComposite* parent) {
    return new FXQTsPropertyView(parent, browser_.get(), 0x18000c00, 0);
}

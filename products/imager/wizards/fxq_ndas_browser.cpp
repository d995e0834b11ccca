/*
 * Shows one tree node for NDAS connections and lets the user register a device from its preview.
 * NDASBrowser answers for the node and lists its children through a NetworkBrowserIterator over
 * device_. The button of NDASPreview runs NDASAddPage, whose apply passes the ID and key to
 * NdasAddDevice while the dialog is still open. When the dialog ends with success, the preview has
 * the browser update, so that the node is asked for its children again.
 */
#include "products/imager/wizards/fxq_ndas_browser.h"

#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_serial_field.h"
#include "fox_supp/fxq_text_view.h"
#include "network/ndas.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/wizards/location_icons.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

const FXMapEntry kPreviewMap[] = {
    FXMAPFUNC(MsgCommand, NDASPreview::kNewConnectionId, NDASPreview, onCmdNewConnection),
};
const FXMapEntry kAddPageMap[] = {
    FXMAPFUNC(MsgChanged, NDASAddPage::kIdField, NDASAddPage, onIdChanged),
};

constexpr char16_t kAbout[] =
    u"NDAS (Network Direct Attached Storage) technology allows storage devices, which are not "
    u"connected to computer, to be available over network. When accessed, you can use the "
    u"network drives as if they were connected to a computer.";

// The text of a field as narrow text, at most n characters.
std::string Narrow(const FXString& text, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < text.length() && i < n; ++i) {
        const char16_t u = text[i];
        // The limit n counts characters read, not characters kept: anything from 0x80 up is
        // dropped, so the result can be shorter than n.
        if (u < 0x80) out += char(u);
    }
    return out;
}

}  // namespace

FXIMPLEMENT_ABSTRACT(NDASRootItem, FXQBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(NDASBrowserItem, FXQMarkedFileItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(NDASBrowser, FXQFileBrowser, nullptr, 0)
FXIMPLEMENT_WITH(NDASPreview, FXQSimplePreview, kPreviewMap, 1, new NDASPreview)
FXIMPLEMENT_ABSTRACT(NDASAddPage, FXQOperationDialog, kAddPageMap, 1)

// --- items ---

int32_t NDASRootItem::getRelation(const FXQBrowserItem* other) const {
    // The item has no fields of its own, so its type alone decides the relation.
    if (dynamic_cast<const NDASRootItem*>(other)) return 1;
    if (dynamic_cast<const NDASBrowserItem*>(other)) return 2;
    return 0;
}

// --- browser ---

NDASBrowser::NDASBrowser(FXQorvaneApp* app, i_dir* computer)
    : FXQFileBrowser(nullptr, app, nullptr, 0),
      device_(new NDASBrowserItem(computer ? computer : LocationRootDirectory())),
      icons_(new LocationIcons(app, LocationPicture::Ndas)) {
    NDASRootItem root;
    setRoot(&root);
}

NDASBrowser::~NDASBrowser() {
    // Both objects were allocated in the constructor and belong to the browser. deviceItem hands
    // out the bare pointer, which is valid only while the browser lives.
    delete device_;
    delete icons_;
}

bool NDASBrowser::isVisible(const FXQBrowserItem* item) {
    return dynamic_cast<const NDASRootItem*>(item) != nullptr;
}

bool NDASBrowser::hasChildren(const FXQBrowserItem* item) {
    // The device state is queried on each call and not cached, so a newly added device shows up at
    // the next query.
    if (dynamic_cast<const NDASRootItem*>(item)) return !NdasHasNoDevices();
    return FXQFileBrowser::hasChildren(item);
}

FXQBrowser::iterator* NDASBrowser::newIterator(const FXQBrowserItem* item,
                                               const DelegateTable* table, uint32_t flags) {
    // The two items play different parts: device_ is the folder whose entries are listed, while
    // item is the node whose attached entries from the table are merged in.
    if (dynamic_cast<const NDASRootItem*>(item))
        return new NetworkBrowserIterator(device_, item, table, flags);
    return nullptr;
}

FXIcon* NDASBrowser::ndasIcon(uint32_t size) {
    return icons_->get(size);
}

FXIcon* NDASBrowser::ndasFrame(uint32_t size) {
    return icons_->frame(size);
}

FXIcon* NDASBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t size) {
    if (dynamic_cast<const NDASRootItem*>(item)) return icons_->get(size);
    return FXQFileBrowser::getItemIcon(item, size);
}

FXIcon* NDASBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t size) {
    if (dynamic_cast<const NDASRootItem*>(item)) return icons_->get(size);
    return FXQFileBrowser::getItemOpenIcon(item, size);
}

FXString NDASBrowser::getDisplayText(const FXQBrowserItem* item) {
    if (dynamic_cast<const NDASRootItem*>(item)) return FXString(u"NDAS Connections");
    return FXQFileBrowser::getDisplayText(item);
}

FXString NDASBrowser::getTypeText(const FXQBrowserItem*) {
    return FXString(kAbout);
}

int32_t NDASBrowser::compareItems(const FXQBrowserItem* a, const FXString& textA,
                                  const FXQBrowserItem* b, const FXString& textB) {
    // Items listed from the computer folder come before anything else, whatever their names. A
    // drive "Z" against a foreign item "A" gives -1, and 1 with the arguments swapped; the names
    // count when both items are of the same sort.
    const bool inA = dynamic_cast<const NDASBrowserItem*>(a) != nullptr;
    const bool inB = dynamic_cast<const NDASBrowserItem*>(b) != nullptr;
    if (inA != inB) return inA ? -1 : 1;
    return FXQFileBrowser::compareItems(a, textA, b, textB);
}

FXQPreviewFactory NDASBrowser::getPreviewFactory(const FXQBrowserItem* item) {
    // The node itself is no file item, so it skips the type lookup and gets NDASPreview, as does a
    // file whose type has no preview of its own.
    const FXQFileType* type = AsFileItem(item) ? findFileType(item) : nullptr;
    if (type && type->preview) return type->preview;
    return &NDASPreview::create;
}

// --- preview ---

NDASPreview::NDASPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options)
    : FXQSimplePreview(parent, browser, options) {}

FXQPreview* NDASPreview::create(FXWindow* parent, FXQBrowser* browser) {
    auto* preview = new NDASPreview(parent, browser, 1024 | HINT_FILL_X);
    // Called once construction is complete, because a virtual call made from a base constructor
    // would not reach the override of this class.
    preview->createChildren();
    return preview;
}

void NDASPreview::createChildren() {
    // The icon and title row and the description, then the hint and the
    // button.
    FXQSimplePreview::createChildren();
    auto* hint = new FXQTextView(this, nullptr, 0, TEXTVIEW_BASE_BACK | HINT_FILL_X);
    hint->setText(
        FXString(u"You can add new NDAS device connection by clicking "
                 u"<bold><nowrap>New connection</nowrap></bold> button below."));
    // The button's target is this preview, so a click arrives through kPreviewMap in
    // onCmdNewConnection.
    button_ = new FXButton(this, FXString(u"New connection"), nullptr, this, kNewConnectionId,
                           BORDER_RAISED);
    // The description fills what is left: the hint and the button are
    // laid out before it, so that they keep their room below it.
    hint->setLayoutHints(hint->getLayoutHints() | HINT_SIDE_BOTTOM);
    button_->setLayoutHints(button_->getLayoutHints() | HINT_SIDE_BOTTOM);
    if (FXWindow* description = descriptionView()) {
        // The order of these two calls matters. Each puts its window directly before the
        // description, which gives button, hint, description; as bottom-side children are packed
        // in that order, the button takes the lowest place and the hint sits above it.
        button_->linkBefore(description);
        hint->linkBefore(description);
    }
}

void NDASPreview::showItem(const FXQBrowserItem* item) {
    FXQSimplePreview::showItem(item);
    // The label draws an icon whole: the first frame of the strip.
    auto* browser = dynamic_cast<NDASBrowser*>(getBrowser());
    // Set after the base has shown the item, so that this icon is the one that stays. With any
    // other item or browser the label keeps what the base gave it.
    if (item && browser && iconLabel() && dynamic_cast<const NDASRootItem*>(item))
        iconLabel()->setIcon(browser->ndasFrame(1));
}

int32_t NDASPreview::onCmdNewConnection(FXObject*, FXSelector, void*) {
    auto* browser = dynamic_cast<NDASBrowser*>(getBrowser());
    // Without an NDASBrowser the dialog still opens, just with no icon.
    FXIcon* icon = browser ? browser->ndasFrame(1) : nullptr;
    auto* page = new NDASAddPage(
        this, FXString(u"Add NDAS device"),
        FXString(u"You can add new NDAS device in read only mode or read/write mode."), icon);
    // The height is asked for the width in use, since wrapped text needs more lines when narrower.
    // The page therefore opens 500 wide and at least 450 high.
    page->resize(page->getMinimumWidth(), page->getDefaultHeight(page->getMinimumWidth()));
    // Placed at the pointer, beside the button that opened it.
    const bool added = page->execute(PLACEMENT_CURSOR) != 0;
    delete page;
    // A device that was already registered counts as success too, because apply returns true for
    // it; the browser is then updated all the same.
    if (added && getBrowser()) getBrowser()->requestUpdate(uint32_t(-1));
    return 1;
}

// --- the add dialog ---

NDASAddPage::NDASAddPage(FXWindow* owner, const FXString& title, const FXString& description,
                         FXImage* icon)
    : FXQOperationDialog(owner, title, description, icon, 0x720000) {
    FXVerticalFrame* content = getContentFrame();
    auto* intro = new FXQTextView(content, nullptr, 0, TEXTVIEW_BASE_BACK | HINT_FILL_X);
    intro->setText(FXString(
        u"To gain access to NDAS device, enter its ID. To use NDAS device in gain read/write mode, "
        u"enter the device Write Key (they are printed on the back side of network storage)."));
    auto* idBox = new FXQGroupBox(content, FXString(u"NDAS device ID"), HINT_FILL_X);
    new FXLabel(idBox, FXString(u"Please enter the NDAS device ID."), nullptr, LABEL_ALIGN_LEFT);
    // Four groups of five characters, reporting each change to onIdChanged through kAddPageMap.
    id_ = new FXQSerialField(idBox, 4, 5, this, kIdField);
    new FXLabel(idBox, FXString(u"NDAS device ID is composed of 20 characters."), nullptr,
                LABEL_ALIGN_LEFT);
    auto* keyBox = new FXQGroupBox(content, FXString(u"Write Key"), HINT_FILL_X);
    auto* keyRow = new FXHorizontalFrame(keyBox, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    new FXLabel(keyRow, FXString(u"Please enter the Write Key."), nullptr, LABEL_ALIGN_LEFT);
    // One group of five with no target: the key is optional, so typing it has no influence on the
    // Connect button.
    key_ = new FXQSerialField(keyRow, 1, 5);
    new FXLabel(
        keyBox,
        FXString(u"Write Key is required for Read/Write mode and composed of 5 characters."),
        nullptr, LABEL_ALIGN_LEFT);
    auto* outro = new FXQTextView(content, nullptr, 0, TEXTVIEW_BASE_BACK | HINT_FILL_X);
    outro->setText(
        FXString(u"After activation you will see NDAS device like additional hard "
                 u"drive. Click <bold>Connect</bold> to finish activation."));
    createButtons(FXQOperationButton::Accept | FXQOperationButton::Cancel,
                  FXQOperationButton::Accept);
    setAcceptCaption(FXString(u"Connect"));
    // No ID has been typed yet; from here on onIdChanged decides the state of the button.
    enableAccept(false);
}

int32_t NDASAddPage::getDefaultHeight(int32_t width) {
    const int32_t h = FXQOperationDialog::getDefaultHeight(width);
    // A floor for the height: a computed 380 becomes 450, while 520 stays 520.
    return h < 450 ? 450 : h;
}

int32_t NDASAddPage::onIdChanged(FXObject*, FXSelector, void*) {
    // Four groups of five and three separators make 23 characters. The button goes off again when
    // one is deleted, at 22. The length is all that is checked here; whether the ID is accepted is
    // left to NdasAddDevice.
    enableAccept(id_->getText().length() == kIdLength);
    return 1;
}

bool NDASAddPage::apply() {
    for (;;) {
        // Both fields are read anew on each pass of the loop, so a retry uses what they hold at
        // that moment.
        const std::string id = Narrow(id_->getText(), kIdLength);
        const std::string key = Narrow(key_->getText(), 5);
        const int32_t result =
            NdasAddDevice(id, key, key.empty() ? Ndas::kReadOnly : Ndas::kReadWrite);
        switch (result) {
            case Ndas::kFailed: {
                const int32_t answer =
                    ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                                   FXString(u"Failed to connect to NDAS device."),
                                   FXQBoxButton::Retry | FXQBoxButton::Cancel);
                // The answer is tested as a bit mask. The continue applies to the enclosing loop,
                // not to the switch, and so starts another attempt; any other answer returns false
                // and keeps the dialog open with its input.
                if (uint32_t(answer) & FXQBoxButton::Retry) continue;
                return false;
            }
            case Ndas::kAlreadyAdded:
                ShowMessageBox(this, FXQBoxStyle::Information, FXString(),
                               FXString(u"This NDAS device is already connected."),
                               FXQBoxButton::Ok);
                return true;
            case Ndas::kAdded:
                // The new disk is scanned through the application, whose
                // watchers then update: the layer keeps its journal and
                // the objects the browsers hold.
                if (auto* da = dynamic_cast<FXQDaApp*>(getApp())) da->onDevicesChanged();
                ShowMessageBox(this, FXQBoxStyle::Information, FXString(),
                               FXString(u"Connection to NDAS device is successfully established."),
                               FXQBoxButton::Ok);
                return true;
            default:
                return false;
        }
    }
}

/*
 * Builds the page's two check boxes and the storage list below them, and keeps all three in step
 * with one DriverStorageSettings that the page points to but does not own. The settings arrive
 * through describe and setUserData, and init then lays out the controls from them. A click writes
 * its flag straight into the settings, and the update handler reads the flag back to set the box
 * and enable or disable the list. No second copy of the choices is held here.
 */
#include "products/imager/wizards/shares_list_packer/fxq_wizard_migrend_shares_page.h"

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/migrend/hardshift_text.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_shares_list_packer.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scroll_area.h"

namespace {

using P = FXQWizardMigrendSharesPage;
using Hardshift::Text;

// Both ranges include their ends, so ids 0 to 2 reach the same two handlers, which tell the boxes
// apart by the id in the selector.
const FXMapEntry kSharesPageMap[] = {
    FXMAPFUNCS(MsgCommand, P::Spare, P::Locations, P, onCmdCheck),
    FXMAPFUNCS(MsgUpdate, P::Spare, P::Locations, P, onUpdCheck),
};

// Icon before the text, justified left and top.
constexpr uint32_t kCheckOptions = 0x128000;
constexpr uint32_t kRemovableHelp = 1, kLocationsHelp = 2;

}  // namespace

FXIMPLEMENT(FXQWizardMigrendSharesPage, FXQWizardPage, kSharesPageMap,
            sizeof(kSharesPageMap) / sizeof(kSharesPageMap[0]))

FXQWizardMigrendSharesPage::~FXQWizardMigrendSharesPage() = default;

// The description names a class rather than a finished page, so the settings have to travel beside
// it as user data. UserData is reference counted but holds a bare pointer: the settings must
// outlive the description and the page.
void FXQWizardMigrendSharesPage::describe(FXQWizardPageDesc& desc,
                                          DriverStorageSettings* settings) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(new UserData(settings));
}

// Null data or an object of another type clears settings_. Call this before init, the one place
// where the list receives the address of the storages; a later call would redirect the boxes but
// not the list.
void FXQWizardMigrendSharesPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    settings_ = d ? d->settings : nullptr;
}

// When the base class fails, 0 is returned before any control exists, so the control pointers stay
// null.
int32_t FXQWizardMigrendSharesPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    // In the narrow editor pane of the restore options the text wraps to
    // more lines than fit above the list; the page scrolls there rather
    // than squeeze the list's buttons over each other.
    // (Both horizontal bits: no horizontal scrolling, the text wraps.)
    scroll_ = new FXScrollWindow(getPacker(), SCROLL_H_ALWAYS | SCROLL_H_NEVER | 0xC00);
    auto* body = new FXVerticalFrame(scroll_, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* intro = new FXQTextView(body, nullptr, 0, 0x100400 | TEXTVIEW_NO_SELECT);
    intro->setMargins(0, 0, 0, 0);
    intro->setText(Text(3533,
                        u"If you have a mass storage controller (such as a SCSI, RAID, or Fibre "
                        u"Channel adapter) for your hard disk, you can install this driver "
                        u"manually, bypassing the automatic driver search-and-install "
                        u"procedure.\n\nUse this option only if the automatic search-and-install "
                        u"procedure was unsuccessful."));
    auto* choices = new FXVerticalFrame(body, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    removable_ =
        new FXCheckButton(choices, Text(3532, u"Search &removable media for device drivers"), this,
                          RemovableMedia, kCheckOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    setHelpText(kRemovableHelp,
                Text(3029,
                     u"Select this option if you want to search removable media (CD-ROM, floppy, "
                     u"etc.) for driver searching during Qorvane Hardshift."));
    auto* places = new FXVerticalFrame(choices, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4);
    locations_ = new FXCheckButton(places,
                                   Text(3531,
                                        u"Search for device drivers in the following "
                                        u"&locations:"),
                                   this, Locations, kCheckOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    setHelpText(kLocationsHelp,
                Text(3028,
                     u"Select this option if you want to use specified locations for driver "
                     u"searching during Qorvane Hardshift."));
    // The list gets the address of the vector itself, so its edits land in the settings at once;
    // without settings it gets null.
    list_ = new FXQTSSharesListPacker(places, 0xC00, settings_ ? &settings_->storages : nullptr);
    removable_->setCheck(settings_ && settings_->removableMedia ? 1 : 0);
    locations_->setCheck(settings_ && settings_->searchLocations ? 1 : 0);
    // Packer and inner list are switched together, because onUpdCheck looks at the packer's state
    // alone to decide whether either needs changing.
    if (!settings_ || !settings_->searchLocations) {
        list_->disable();
        list_->getList()->disable();
    }
    return 1;
}

// The result points into the settings, so writing through it changes them. It is null without
// settings or for an unknown id, and callers must test it.
bool* FXQWizardMigrendSharesPage::flag(uint32_t id) const {
    if (!settings_) return nullptr;
    switch (id) {
        case Spare:
            return &settings_->spare;
        case RemovableMedia:
            return &settings_->removableMedia;
        case Locations:
            return &settings_->searchLocations;
        default:
            return nullptr;
    }
}

// The new check state comes in the data pointer itself: null stores false, anything else true.
// Without settings the click is dropped and the next update clears the box again.
int32_t FXQWizardMigrendSharesPage::onCmdCheck(FXObject*, FXSelector sel, void* data) {
    if (bool* f = flag(FXSELID(sel))) *f = reinterpret_cast<uintptr_t>(data) != 0;
    return 1;
}

// The flag decides, not the box: with searchLocations false, an update from id 2 sends Uncheck and
// disables the list if it is still enabled. Missing settings count as false.
int32_t FXQWizardMigrendSharesPage::onUpdCheck(FXObject* sender, FXSelector sel, void*) {
    bool* f = flag(FXSELID(sel));
    const bool on = f && *f;
    if (sender)
        sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                              nullptr);
    // list_ is tested because the boxes are created before it in init.
    if (FXSELID(sel) == Locations && list_) {
        // The list and its buttons follow the box.
        if (on && !list_->isEnabled()) {
            list_->enable();
            list_->getList()->enable();
        } else if (!on && list_->isEnabled()) {
            list_->disable();
            list_->getList()->disable();
        }
    }
    return 1;
}

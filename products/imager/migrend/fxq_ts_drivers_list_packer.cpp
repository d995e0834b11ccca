#include "products/imager/migrend/fxq_ts_drivers_list_packer.h"

#include <memory>
#include <vector>

#include "file/mount/mount_root_slot.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "migrend/impl/drivers.h"
#include "products/imager/migrend/hardshift_text.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"

namespace {

using P = FXQTSDriversListPacker;
using Hardshift::Text;

const FXMapEntry kDriversListMap[] = {
    FXMAPFUNC(MsgCommand, P::Add, P, onCmdAdd),
    FXMAPFUNC(MsgCommand, P::Remove, P, onCmdRemove),
    FXMAPFUNC(MsgUpdate, P::Remove, P, onUpdButton),
    FXMAPFUNC(MsgCommand, P::RemoveAll, P, onCmdRemoveAll),
    FXMAPFUNC(MsgUpdate, P::RemoveAll, P, onUpdButton),
};

// Picture left of the caption, raised, as wide as the column.
constexpr uint32_t kButtonOptions = 0x10E400;
constexpr uint32_t kStatusFlags = 0x8081;

FXString ToFX(const std::u16string& text) {
    return FXString::fromUtf16(text.data(), int32_t(text.size()));
}

// The reading step's record: the chosen path in, the drivers of its folder
// out.
struct Reading {
    FXString path;
    Processor::AutoRef<Migrend::DriverList> found;
};

int32_t ReadFolder(void* p) {
    auto* reading = static_cast<Reading*>(p);
    rio_dir* root = ProgramMountRoot();
    if (!root) return 0;
    const char16_t* rest = reading->path.text();
    std::unique_ptr<i_dir> folder(root->OpenPathDirectory(&rest));
    if (!folder) {
        root->ResetError();
        return 0;
    }
    auto* readable = dynamic_cast<ri_dir*>(folder.get());
    if (!readable) return 0;
    // The chosen file only names the folder: every driver found there is
    // offered.
    reading->found = Migrend::EnumDrivers(readable);
    return 1;
}

}  // namespace

FXIMPLEMENT(FXQTSDriversListPacker, FXVerticalFrame, kDriversListMap,
            sizeof(kDriversListMap) / sizeof(kDriversListMap[0]))

FXQTSDriversListPacker::FXQTSDriversListPacker(FXComposite* parent, ListRef* working,
                                               Processor::AutoRef<Migrend::DriverCallback> callback)
    : FXVerticalFrame(parent, 0xC00, 0, 0, 0, 0, 10, 0, 0, 0, 4, 4),
      working_(working),
      callback_(std::move(callback)) {
    auto* row = new FXHorizontalFrame(this, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* frame = new FXHorizontalFrame(row, 0x3C00, 0, 0, 0, 0, 0, 0, 0, 0);
    list_ = new FXList(frame, this, List, 0xC00 | LISTSEL_EXTENDED);
    list_->setHelpText(Text(3031,
                            u"List of drivers that will be used during restoration of a system "
                            u"partition. "));
    auto* column =
        new FXVerticalFrame(row, 0x800 | PACKER_SAME_WIDTH, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    add_ = new FXButton(column, Text(528, u"&Add..."), Hardshift::Picture(u"icon_add_mask_16.png"),
                        this, Add, kButtonOptions, 0, 0, 0, 0, 8, 8, 2, 2);
    add_->setStatusHelp(Text(3024, u"Add driver to list."));
    remove_ =
        new FXButton(column, Text(587, u"&Remove"), Hardshift::Picture(u"icon_remove_mask_16.png"),
                     this, Remove, kButtonOptions, 0, 0, 0, 0, 8, 8, 2, 2);
    remove_->setStatusHelp(Text(3033, u"Remove selected driver from list"));
    removeAll_ = new FXButton(column, Text(588, u"Remove A&ll"),
                              Hardshift::Picture(u"icon_remove_all_masks_16.png"), this, RemoveAll,
                              kButtonOptions | 0x10, 0, 0, 0, 0, 8, 8, 2, 2);
    removeAll_->setStatusHelp(Text(3032, u"Remove all drivers from list"));
    refresh();
}

FXQTSDriversListPacker::~FXQTSDriversListPacker() = default;

FXString FXQTSDriversListPacker::RowText(Migrend::Driver* driver) {
    if (!driver) return FXString();
    return ToFX(driver->GetDescription()) + FXString(u" (") + ToFX(driver->GetIdentifier()) +
           FXString(u")");
}

void FXQTSDriversListPacker::refresh() {
    ListRef drivers = working_ ? *working_ : ListRef();
    const int32_t remembered = list_->getCurrentItem();
    list_->clearItems(true);
    if (drivers) {
        for (uint32_t i = 0; i < drivers->GetCount(); ++i)
            list_->appendItem(RowText(drivers->GetAt(i).Get()), nullptr, nullptr, true);
        const int32_t rows = list_->getNumItems();
        if (rows > 0) {
            const int32_t current =
                remembered < 0 ? 0 : (remembered >= rows ? rows - 1 : remembered);
            list_->setCurrentItem(current);
        }
    }
    list_->update();
}

void FXQTSDriversListPacker::merge(ListRef found) {
    if (!working_ || !found) return;
    if (!*working_) {
        *working_ = found;
        return;
    }
    ListRef& working = *working_;
    std::vector<Processor::AutoRef<Migrend::Driver>> known;
    for (uint32_t i = 0; i < found->GetCount(); ++i) {
        Processor::AutoRef<Migrend::Driver> candidate = found->GetAt(i);
        for (uint32_t j = 0; j < working->GetCount(); ++j) {
            Processor::AutoRef<Migrend::Driver> have = working->GetAt(j);
            if (have->GetDescription() == candidate->GetDescription() &&
                have->GetIdentifier() == candidate->GetIdentifier()) {
                known.push_back(candidate);
                break;
            }
        }
    }
    for (auto& driver : known) found->RemoveDriver(driver);
    working->Merge(found);
}

int32_t FXQTSDriversListPacker::onCmdAdd(FXObject*, FXSelector, void*) {
    if (!askFileName(2, this, lastPath_, Text(1997, u"Driver (*.inf)\nAll Files (*)"))) return 1;
    auto* app = dynamic_cast<FXQorvaneApp*>(getApp());
    Reading reading;
    reading.path = lastPath_;
    if (app) {
        AppBusyGuard busy(app);
        FXQStatus status;
        status.flags = kStatusFlags;
        status.first = Processor::String(Text(1140, u"Enumerating devices...").str());
        app->setStatus(status);
        // What the reading throws comes back here and goes to the
        // application's error handling.
        app->executeAsync(&ReadFolder, &reading);
    } else {
        ReadFolder(&reading);
    }
    // The merge runs here, on the GUI thread: nothing else touches the list
    // meanwhile.
    if (reading.found) merge(reading.found);
    refresh();
    return 1;
}

int32_t FXQTSDriversListPacker::onCmdRemove(FXObject*, FXSelector, void*) {
    if (!working_ || !*working_) return 1;
    ListRef& working = *working_;
    for (int32_t row = 0; row < list_->getNumItems(); ++row) {
        if (!list_->isItemSelected(row)) continue;
        const FXString text = list_->getItemText(row);
        for (uint32_t i = 0; i < working->GetCount(); ++i) {
            Processor::AutoRef<Migrend::Driver> driver = working->GetAt(i);
            if (RowText(driver.Get()) == text) {
                working->RemoveDriver(driver);
                break;
            }
        }
    }
    refresh();
    return 1;
}

int32_t FXQTSDriversListPacker::onCmdRemoveAll(FXObject*, FXSelector, void*) {
    const int32_t answer = ShowMessageBox(
        this, FXQBoxStyle::Confirmation, FXString(),
        Text(454, u"You are about to clear the driver list. Are you sure you want to continue?"),
        FXQBoxButton::Yes | FXQBoxButton::No);
    if ((uint32_t(answer) & ~FXQBoxButton::Checked) != FXQBoxButton::Yes) return 0;
    if (working_) *working_ = ListRef();
    refresh();
    return 1;
}

int32_t FXQTSDriversListPacker::onUpdButton(FXObject* sender, FXSelector sel, void*) {
    auto* button = dynamic_cast<FXWindow*>(sender);
    if (!button) return 0;
    const bool on = isEnabled() && (FXSELID(sel) == RemoveAll ? list_->getNumItems() > 0
                                                              : list_->getCurrentItem() >= 0);
    if (on)
        button->enable();
    else
        button->disable();
    return 1;
}

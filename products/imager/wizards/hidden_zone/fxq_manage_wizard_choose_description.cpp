/*
 * Shows the existing zone's free space and total size in the description box while choice 0 is
 * selected. showValue() asks zoneText() for the text on each call, so the figures are looked up
 * afresh, and it leaves the display to the base class when there is nothing of its own to show.
 */
#include "products/imager/wizards/hidden_zone/fxq_manage_wizard_choose_description.h"

#include "fox_supp/fxq_text_view.h"
#include "processor/nls/message_format.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "processor/variant.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "toolkit/fx_window.h"

namespace {

// The placeholders follow the order of args in zoneText(): free space first, then total size.
constexpr char16_t kZoneText[] =
    u"Select this item if you want to change the size of the protected partition.\n\nQorvane "
    u"Lockzone properties:\nFree space: {0}\nTotal size: {1}\n\n";

}  // namespace

// An empty result means that no zone was found; showValue() relies on this to fall back.
FXString FXQManageWizardChooseDescription::zoneText() {
    Processor::AutoRef<DaProcessor::BackupPlaceItem> zone = FindHiddenZone();
    if (!zone) return FXString();
    // Sizes are numbers of our own: nothing from the disk reaches the
    // mark-up as text.
    const Processor::Variant args[2] = {
        Processor::Variant::FromString(Processor::FormatSize(double(zone->GetPlaceFreeBytes()),
                                                             Processor::SizeUnits::kAuto, -1)),
        Processor::Variant::FromString(
            Processor::FormatSize(double(zone->GetPlaceSize()), Processor::SizeUnits::kAuto, -1))};
    return FXString(Processor::FormatMessageText(Processor::String(kZoneText), args, 2));
}

void FXQManageWizardChooseDescription::showValue() {
    // The bound value must be an int32_t, as the cast does not check it.
    auto* choice = static_cast<int32_t*>(getBinding());
    FXWindow* box = getWidget();
    auto* view = box ? dynamic_cast<FXQTextView*>(box->getFirst()) : nullptr;
    if (choice && *choice == 0 && view) {
        const FXString text = zoneText();
        if (!text.empty()) {
            view->setText(text);
            return;
        }
    }
    FXQWizardDescription::showValue();
}

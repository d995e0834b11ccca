#include "products/imager/dagui/fxq_da_linux_warning.h"

#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/message_format.h"
#include "products/imager/dagui/fxq_da_texts.h"

namespace P = DaParam;

namespace {

constexpr uint32_t kLinuxWarning = 2089;

}  // namespace

bool FXQDaLinuxChangeWarning(FXWindow* owner, uint32_t partitionId) {
    da_set_param(P::kId, partitionId);
    const uint64_t fs = da_get_param(P::kFs);
    // A format planned in the open context makes a new file system: the
    // old loader goes with it.
    const bool format = da_get_param(P::kFormat) != 0 ||
                        (DaProcessor::ContextOpen() && DaProcessor::Context().format);
    if (format || fs < DaFs::kReiser4 || fs > DaFs::kXfs) return true;
    const Processor::String name(FXQDaTexts::labelText().str());
    const Processor::String text =
        Processor::FormatMessage(Processor::MessageString(kLinuxWarning),
                                 Processor::Variant::FromString(Processor::ProtectMarkup(name)));
    FXQMessageBoxParams p;
    p.owner = owner;
    // A question whose OK may be remembered; OK is what goes on.
    p.style = FXQBoxStyle::Confirmation | FXQBoxStyle::CheckBox;
    p.buttons = FXQBoxButton::Ok | FXQBoxButton::Cancel;
    p.text = FXString(text);
    p.key = FXString(u"LinuxWarning");
    return (FXQMessageBox::run(p) & FXQBoxButton::Ok) != 0;
}

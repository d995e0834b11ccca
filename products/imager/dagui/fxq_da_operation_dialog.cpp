#include "products/imager/dagui/fxq_da_operation_dialog.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_op_fields.h"
#include "products/imager/dagui/fxq_da_resizer.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"

namespace P = DaParam;

namespace {

const FXMapEntry kDialogMap[] = {
    FXMAPFUNCS(MsgChanged, FXQDaOperationDialog::kFirstField, FXQDaOperationDialog::kLastField,
               FXQDaOperationDialog, onFieldChanged),
    FXMAPFUNC(MsgChore, FXQDaOperationDialog::kDeferredRefresh, FXQDaOperationDialog, onChore),
};

// The masked refresh reaches the windows that read the layer; the others
// are walked through for the fields inside them.
void RefreshFields(FXWindow* window, uint32_t mask) {
    for (FXWindow* w = window->getFirst(); w; w = w->getNext()) {
        if (auto* f = dynamic_cast<FXQDaFieldComboBox*>(w))
            f->refresh(mask);
        else if (auto* l = dynamic_cast<FXQDaLabelField*>(w))
            l->refresh(mask);
        else if (auto* g = dynamic_cast<FXQDaFSGroupBox*>(w))
            g->refresh(mask);
        else if (auto* s = dynamic_cast<FXQSpinnerDA*>(w))
            s->refresh(mask);
        else if (auto* r = dynamic_cast<FXQDaResizer*>(w))
            r->refresh(mask);
        else
            RefreshFields(w, mask);
    }
}

// The journal command that opened the open context: the last one of its
// kind, or for a change opened by writing a start, size, format or merge of
// the partition, the first such write; never before the last flush.
DaProcessor::JournalNode* ContextOpener() {
    const uint32_t kind = DaProcessor::Context().kind;
    DaProcessor::JournalNode* opener = nullptr;
    for (DaProcessor::JournalNode* n = DaProcessor::Journal::Tail(); n && n->id != P::kFlush;
         n = n->prev) {
        if (n->id == kind) return n;
        if (n->id == P::kBegin || n->id == P::kSize || n->id == P::kFormat || n->id == P::kMerge ||
            n->id == P::kMergeCopy || n->id == P::kMergeDir)
            opener = n;
    }
    return opener;
}

// The open context goes with the commands that planned it: a commit carries
// out a context the journal leaves open, so closing it alone would still
// make the partition the user cancelled.
void DropContext() {
    if (!DaProcessor::ContextOpen()) return;
    DaProcessor::JournalNode* opener = ContextOpener();
    DaProcessor::DiscardContext();
    if (!opener) return;
    DaProcessor::Journal::SetCursor(opener);
    DaProcessor::Journal::DropRedoTail();
    DaProcessor::Journal::Rebuild(1);
}

}  // namespace

FXIMPLEMENT(FXQDaOperationDialog, FXQOperationDialog, kDialogMap,
            sizeof(kDialogMap) / sizeof(kDialogMap[0]))

FXQDaOperationDialog::FXQDaOperationDialog(
    FXWindow* owner, const FXString& title, FXImage* icon,
    const Processor::AutoRef<Processor::Operation>& operation, uint32_t options)
    : FXQOperationDialog(owner, title, FXString(), icon, options & ~kAlwaysAccept),
      operation_(operation),
      options_(options) {
    createButtons(FXQOperationButton::Accept | FXQOperationButton::Cancel,
                  FXQOperationButton::Accept);
    flags_ |= WINFLAG_OWN_UPDATE;
}

FXQDaOperationDialog::~FXQDaOperationDialog() {
    dropChore();
}

void FXQDaOperationDialog::dropChore() {
    if (chore_ && getApp()) getApp()->removeChore(chore_);
    chore_ = nullptr;
}

void FXQDaOperationDialog::destroy() {
    dropChore();
    FXQOperationDialog::destroy();
}

void FXQDaOperationDialog::remember(uint32_t id) {
    snapshot_[id] = da_get_param(id);
}

bool FXQDaOperationDialog::isModified() {
    for (const auto& [id, value] : snapshot_)
        if (da_get_param(id) != value) return true;
    return false;
}

void FXQDaOperationDialog::refresh(uint32_t mask) {
    if (FXButton* ok = getAcceptButton()) {
        ok->setTipText(FXString(u"Closes the dialog box and saves any changes you have made."));
        if ((options_ & kAlwaysAccept) || isModified())
            ok->enable();
        else
            ok->disable();
    }
    if (FXButton* cancel = getCancelButton())
        cancel->setTipText(
            FXString(u"Closes the dialog box without saving any changes you have made."));
    if (FXButton* help = getHelpButton())
        help->setTipText(FXString(u"Opens a window with built-in help."));
    if (!chore_ && getApp()) chore_ = getApp()->addChore(this, kDeferredRefresh);
    mask_ |= mask;
    RefreshFields(this, mask);
}

int32_t FXQDaOperationDialog::onChore(FXObject*, FXSelector, void*) {
    chore_ = nullptr;
    onDeferredRefresh(mask_);
    RefreshFields(this, mask_);
    return 1;
}

int32_t FXQDaOperationDialog::onFieldChanged(FXObject*, FXSelector, void*) {
    // While a context is open but not filled, the values are not the
    // partition's: nothing to show yet.
    if (da_get_param(P::kContextOp) != 0 && da_get_param(P::kIsContextFilled) == 0) return 1;
    refresh(FXQDaFields::kValuesChanged);
    return 1;
}

int32_t FXQDaOperationDialog::execute(uint32_t placement) {
    refresh(0xFFFFFFFFu);
    const int32_t result = FXQOperationDialog::execute(placement);
    // Cancelled: the context goes without being carried out; a flush would
    // apply a filled one.
    if (result == 0) DropContext();
    return result;
}

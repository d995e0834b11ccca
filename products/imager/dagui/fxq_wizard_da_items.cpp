/*
 * Builds the widgets behind the partitioning items of a wizard page and refills them from the
 * layer. Each createWidget makes its widget under the given parent and leaves the outermost window
 * in widget_, so an item that adds a packer or frame keeps the inner widget in a pointer of its
 * own. The browser items pass the shared browser on and leave the target and id unused; the other
 * items hand both to the widget they make. The showValue methods read the layer afresh on each
 * call and skip a widget that does not exist yet.
 */
#include "products/imager/dagui/fxq_wizard_da_items.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_describe.h"
#include "products/imager/dagui/fxq_da_color_control.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_da_resizer.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

// The lists of a wizard page show their details and nothing else.
void onlyDetails(FXQIconList* list) {
    // The modes are held in a copy, so removing them in the loop cannot disturb the sequence being
    // walked. Details goes with the rest if it was allowed, which is why it is added back before
    // it is selected.
    const std::vector<int32_t> allowed = list->getAllowedModes();
    for (int32_t mode : allowed) list->removeViewMode(mode);
    list->addViewMode(FXQIconList::Details);
    list->setViewMode(FXQIconList::Details, false);
}

}  // namespace

FXWindow* FXQWizardDaDiskList::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    auto* box = new FXPacker(parent, 0x1C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    list_ = new FXQDaDiskList(box, browser_, widgetOptions_);
    onlyDetails(list_);
    widget_ = box;
    return box;
}

FXWindow* FXQWizardDaGraphView::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    view_ = new FXQDaGraphView(parent, browser_, widgetOptions_);
    widget_ = view_;
    return view_;
}

FXWindow* FXQWizardDaColorPanel::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    auto* row = new FXHorizontalFrame(parent, 0x10400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    for (int32_t kind : {FXQDaColors::kPrimary, FXQDaColors::kLogical, FXQDaColors::kFree,
                         FXQDaColors::kVolume, FXQDaColors::kUnsupported})
        new FXQDaColorControl(row, browser_, kind, 1024);
    widget_ = row;
    return row;
}

FXWindow* FXQWizardDaPartitionList::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    auto* box = new FXPacker(parent, 0x3C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    list_ = new FXQDaPartitionList(box, browser_, widgetOptions_);
    list_->setSortColumn(3, 1);
    onlyDetails(list_);
    widget_ = box;
    return box;
}

FXQWizardDANumber::FXQWizardDANumber(uint32_t setId, uint32_t getId, const FXString& text,
                                     uint32_t options, int32_t columns)
    : FXQWizardDABaseSubitem(options, text), columns_(columns), setId_(setId), getId_(getId) {}

// createWidget gets its spinner from here, so a derived item changes the kind of spinner without
// repeating the bookkeeping of spinner_ and widget_.
FXQSpinnerDA* FXQWizardDANumber::makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) {
    return new FXQSpinnerDA(parent, columns_, setId_, getId_, target, id, widgetOptions_);
}

FXWindow* FXQWizardDANumber::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    spinner_ = makeSpinner(parent, target, id);
    widget_ = spinner_;
    return spinner_;
}

void FXQWizardDANumber::showValue() {
    if (spinner_) spinner_->refresh(0xFFFFFFFFu);
}

FXQSpinnerDA* FXQWizardDAFreeBefore::makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) {
    return new FXQSpinnerDAFreeBefore(parent, 10, target, id, widgetOptions_);
}

FXQSpinnerDA* FXQWizardDAFreeAfter::makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) {
    return new FXQSpinnerDAFreeAfter(parent, 10, target, id, widgetOptions_);
}

FXWindow* FXQWizardDaResizer::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    auto* box = new FXPacker(parent, 0x1C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    resizer_ = new FXQDaResizer(box, target, id, widgetOptions_);
    widget_ = box;
    return box;
}

void FXQWizardDaResizer::showValue() {
    if (resizer_) resizer_->refresh(0xFFFFFFFFu | FXQDaResizer::kValuesChanged);
}

FXWindow* FXQWizardDASchedule::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    FXWindow* in = parent;
    // Either bit of 0x3000 puts the view in a frame of its own. The frame gets both bits plus the
    // low twelve option bits without 0x40: options 0x1C40 give 0x3000 | 0xC00 = 0x3C00. The view
    // itself still gets the options whole.
    if (widgetOptions_ & 0x3000)
        in = new FXVerticalFrame(parent, 0x3000 | (widgetOptions_ & 0xFBF), 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0);
    view_ = new FXQTextView(in, target, id, widgetOptions_);
    widget_ = in == parent ? static_cast<FXWindow*>(view_) : in;
    return widget_;
}

void FXQWizardDASchedule::showValue() {
    if (!view_) return;
    FXApp* app = view_->getApp();
    if (app) app->beginWaitCursor(1);
    const uint8_t detail = flag_ == 1 ? 1 : 0;
    // The layer builds a linked list of entries here. Their texts must be copied out before
    // da_describe_clear below; with no entries the view is set to an empty text.
    DaProcessor::da_describe_operations(detail, detail);
    std::u16string text;
    for (DaProcessor::DescriptionEntry* e = DaProcessor::da_describe_first(); e; e = e->next) {
        text += std::u16string(e->text.getBuffer(), size_t(e->text.length()));
        text += u"<br>";
    }
    DaProcessor::da_describe_clear();
    view_->setText(FXString(text.c_str()));
    if (app) app->endWaitCursor(0);
}

void FXQWizardDALabel::showValue() {
    DaProcessor::DaLabel label(nullptr);
    label.Refresh(0);
    limit_ = label.MaxLength();
    // The caller's own string is shortened before the base class shows it: with a limit of 11, a
    // label of 14 characters keeps its first 11. The cut is lasting, so a larger limit later does
    // not bring the rest back.
    if (auto* s = static_cast<FXString*>(binding_))
        if (s->length() > limit_) *s = s->left(limit_);
    if (auto* field = static_cast<FXTextField*>(widget_)) field->setNumColumns(limit_);
    FXQWizardTextField::showValue();
}

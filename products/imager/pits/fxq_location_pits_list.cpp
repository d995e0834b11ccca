#include "products/imager/pits/fxq_location_pits_list.h"

#include <cstring>
#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/message_format.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/pits/fxq_pit_disks_browser.h"
#include "products/imager/pits/pit_texts.h"
#include "toolkit/fx_label.h"

namespace Tessarin {

namespace {

namespace P = DaParam;

const FXMapEntry kListMap[] = {
    FXMAPFUNC(MsgChanged, FXQPitsListBase::kListId, FXQPitsListBase, onRowChanged),
};

bool AllZero(const uint8_t* id) {
    for (int i = 0; i < 16; ++i)
        if (id[i]) return false;
    return true;
}

}  // namespace

FXIMPLEMENT(FXQPitsListBase, FXPacker, kListMap, sizeof(kListMap) / sizeof(kListMap[0]))
FXIMPLEMENT(FXQLocationPitsList, FXQPitsListBase, nullptr, 0)

FXQPitsListBase::FXQPitsListBase(FXWindow* parent, const FXQBrowserItem* location, FXObject* target,
                                 uint32_t selector, uint32_t options, bool mainPointsOnly)
    : FXPacker(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4),
      notify_(target),
      notifySelector_(selector),
      mainOnly_(mainPointsOnly) {
    FXQorvaneApp* app = FXQorvaneApp::instance();
    disks_ = new FXQPitDisksBrowser(app);
    diskRef_ = FXQBrowserRef(disks_);
    disks_->setViewMode(0);

    heading_ = new FXLabel(this, location ? location->getName() : FXString(), nullptr, HINT_FILL_X,
                           0, 0, 0, 0, 2, 2, 2, 2);
    heading_->setFont(app ? app->getFont1() : nullptr);
    auto* row =
        new FXHorizontalFrame(this, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* left =
        new FXVerticalFrame(row, HINT_FIXED_WIDTH | HINT_FILL_Y, 0, 0, 200, 0, 0, 0, 0, 0, 4, 4);
    auto* right = new FXVerticalFrame(row, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    list_ = new FXQSimpleList(left, HINT_FILL_X | HINT_FILL_Y, nullptr, 0);
    list_->addColumn(FXQPitsListText(FXQPitsMessages::kBackupDate), 0, 0);
    list_->simpleBrowser()->setTarget(this, kListId);
    details_ = new FXQTextView(right, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
    details_->setBackColor(FXColorRef::makeColor(getBackColor()));
    graph_ = new FXQDaGraphView(right, disks_, HINT_FILL_X | HINT_FILL_Y);
    graph_->disable();
}

FXQPitsListBase::~FXQPitsListBase() {
    if (list_) list_->simpleBrowser()->setTarget(nullptr, 0);
}

bool FXQPitsListBase::isRecordEnabled(const FXQPointRecord&) {
    return false;
}
void FXQPitsListBase::fillFirstVector(std::vector<FXQPointRecord>&) {}
void FXQPitsListBase::fillSecondVector(std::vector<FXQPointRecord>&) {}

void FXQPitsListBase::create() {
    FXPacker::create();
    if (!filled_) {
        filled_ = true;
        fill();
    }
    recalc();
}

void FXQPitsListBase::destroy() {
    FXPacker::destroy();
    if (!da_is_initialized()) return;
    // Emptying the graph changes the layer's selection: it is given back.
    da_set_param(P::kPush, P::kStackMark);
    if (da_get_param(P::kComputerArchive) != 0) da_set_param(P::kPush, P::kArchivePitCur);
    da_set_param(P::kPush, P::kComputer);
    if (disks_) {
        FXQDaBrowserItem none;
        disks_->setRoot(&none);
    }
    da_set_param(P::kPop, P::kStackMark);
}

void FXQPitsListBase::fill() {
    fillFirstVector(first_);
    addVector(first_, 0);
    if (mainOnly_) return;
    fillSecondVector(second_);
    addVector(second_, 1);
}

void FXQPitsListBase::addVector(std::vector<FXQPointRecord>& records, int32_t group) {
    const bool none = AllZero(picked_);
    for (size_t i = 0; i < records.size(); ++i) {
        const FXQPointRecord& r = records[i];
        const FXString date = FXQPitDateText(r.created);
        if (date.empty()) continue;
        list_->ensureGroup(group, FXString());
        FXQIconItem* row = list_->insertItem(group, date);
        if (!row) continue;
        list_->setRowData(row, const_cast<FXQPointRecord*>(&r));
        const bool last = i + 1 == records.size();
        if (std::memcmp(r.id, picked_, 16) == 0 || (none && last)) {
            showDetails(r);
            list_->setCurrentRow(row, true);
            list_->selectItem(row, false, true);
        }
    }
}

const FXQPointRecord* FXQPitsListBase::recordOf(FXQIconItem* row) const {
    return row ? static_cast<const FXQPointRecord*>(list_->getRowData(row)) : nullptr;
}

const FXQPointRecord* FXQPitsListBase::findRecord(const uint8_t (&id)[16]) const {
    for (const std::vector<FXQPointRecord>* v : {&first_, &second_})
        for (const FXQPointRecord& r : *v)
            if (std::memcmp(r.id, id, 16) == 0) return &r;
    return nullptr;
}

void FXQPitsListBase::showDetails(const FXQPointRecord& record) {
    shown_ = &record;
    if (isRecordEnabled(record))
        graph_->enable();
    else
        graph_->disable();
    if (da_is_initialized()) {
        if (record.selection == 0) da_set_param(P::kArchivePitCur, record.pit);
        const uint32_t computer = uint32_t(da_get_param(P::kComputer));
        if (computer) {
            Processor::AutoRef<DaProcessor::Holder> disks = DaProcessor::MakeArchive(
                computer, int32_t(uint32_t(da_get_param(P::kArchivePitCur))));
            FXQDaBrowserItem root(disks.Raw());
            disks_->setRoot(&root);
        }
    }
    FXString text = FXQFormatTextAndInteger(FXQPitsListText(FXQPitsMessages::kDescription),
                                            FXQPitDateText(record.created), int32_t(record.mode));
    text.append(u"\n");
    // The description comes from the archive: shown as typed.
    if (record.description.empty())
        text.appendString(FXQPitsListText(FXQPitsMessages::kNoDescription));
    else
        text.appendString(FXString(static_cast<const icu::UnicodeString&>(
            Processor::ProtectMarkup(Processor::String(record.description.str())))));
    details_->setText(text);
}

bool FXQPitsListBase::selectPit(const uint8_t (&id)[16]) {
    if (std::memcmp(id, picked_, 16) == 0) return false;
    std::memcpy(picked_, id, 16);
    for (FXQIconItem* row = list_->firstItem(); row; row = list_->nextItem()) {
        const FXQPointRecord* r = recordOf(row);
        if (r && std::memcmp(r->id, id, 16) == 0) {
            // Shown first: the row's change then tells nobody a second time.
            if (shown_ != r) showDetails(*r);
            list_->setCurrentRow(row, true);
            list_->selectItem(row, false, true);
            break;
        }
    }
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
    return true;
}

bool FXQPitsListBase::getSelectedPit(uint8_t (&id)[16]) const {
    std::memset(id, 0, 16);
    const FXQPointRecord* r = recordOf(list_ ? list_->currentRow() : nullptr);
    if (!r) return false;
    std::memcpy(id, r->id, 16);
    return true;
}

int32_t FXQPitsListBase::onRowChanged(FXObject*, FXSelector, void*) {
    // Only a new current item counts (the browser also tells of its sets).
    FXQSimpleBrowser* b = list_->simpleBrowser();
    if (b->getChangeRecord().kind != FXQBrowser::ChangeCurrent) return 1;
    const auto* item = dynamic_cast<const FXQSimpleBrowserItem*>(b->getCurrentItem());
    if (!item) return 1;
    const FXQPointRecord* r = nullptr;
    for (FXQIconItem* row = list_->firstItem(); row && !r; row = list_->nextItem())
        if (list_->rowId(row) == item->getId()) r = recordOf(row);
    if (!r || r == shown_) return 1;
    std::memcpy(picked_, r->id, 16);
    showDetails(*r);
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
    return 1;
}

// ---------------------------------------------------------------------------

FXQWizardPitsListBase::FXQWizardPitsListBase(uint8_t (*id)[16], uint32_t options)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), options, id) {}

FXWindow* FXQWizardPitsListBase::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    list_ = makeList(parent, target, id);
    widget_ = list_;
    if (auto* value = static_cast<uint8_t(*)[16]>(getBinding())) list_->selectPit(*value);
    return list_;
}

int32_t FXQWizardPitsListBase::readValue(void*) {
    auto* value = static_cast<uint8_t(*)[16]>(getBinding());
    if (!list_ || !value) return 0;
    uint8_t id[16];
    list_->getSelectedPit(id);
    if (std::memcmp(id, *value, 16) == 0) return 0;
    std::memcpy(*value, id, 16);
    return 1;
}

FXQWizardLocationPitsList::FXQWizardLocationPitsList(uint8_t (*id)[16],
                                                     const FXQBrowserItem* location,
                                                     uint32_t options, bool mainPointsOnly)
    : FXQWizardPitsListBase(id, options),
      location_(location ? location->clone() : nullptr),
      mainOnly_(mainPointsOnly) {}

FXQPitsListBase* FXQWizardLocationPitsList::makeList(FXWindow* parent, FXObject* target,
                                                     uint32_t id) {
    return new FXQLocationPitsList(parent, location_.get(), target, id, getWidgetOptions(),
                                   mainOnly_);
}

}  // namespace Tessarin

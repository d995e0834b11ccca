#include "products/imager/pits/fxq_backup_server_pits_list.h"

#include <cstring>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/pits/fxq_pit_disks_browser.h"
#include "products/imager/pits/pit_texts.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"

namespace {

namespace P = DaParam;
constexpr uint32_t kRowsId = 63;

const FXMapEntry kServerMap[] = {
    FXMAPFUNC(MsgChore, FXQBackupServerPitsList::kRefreshChoreId, FXQBackupServerPitsList, onChore),
    FXMAPFUNC(MsgChanged, kRowsId, FXQBackupServerPitsList, onRowChanged),
};

FXString Catalogue(uint32_t message, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(message);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXIMPLEMENT(FXQBackupServerPitsList, FXPacker, kServerMap,
            sizeof(kServerMap) / sizeof(kServerMap[0]))

FXQBackupServerPitsList::FXQBackupServerPitsList(FXWindow* parent, FXQBrowser* locations,
                                                 uint32_t key,
                                                 std::vector<FXQServerArchiveRecord> records,
                                                 FXObject* target, uint32_t selector,
                                                 uint32_t options)
    : FXPacker(parent, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4),
      key_(key),
      records_(std::move(records)),
      notify_(target),
      notifySelector_(selector) {
    FXQorvaneApp* app = FXQorvaneApp::instance();
    disks_ = new FXQPitDisksBrowser(app);
    diskRef_ = FXQBrowserRef(disks_);
    disks_->setKindInSetA(FXQDaKind::kCollecting, true, false);

    FXString name;
    FXIcon* icon = nullptr;
    if (locations && locations->getCurrentItem()) {
        name = locations->getItemText(locations->getCurrentItem());
        icon = locations->getItemIcon(locations->getCurrentItem(), 0);
    }
    auto* row =
        new FXHorizontalFrame(this, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* left =
        new FXVerticalFrame(row, HINT_FIXED_WIDTH | HINT_FILL_Y, 0, 0, 200, 0, 0, 0, 0, 0, 4, 4);
    auto* right = new FXVerticalFrame(row, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    title_ = new FXLabel(right, name, icon, HINT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
    title_->setFont(app ? app->getFont1() : nullptr);
    title_->setBackColor(FXColorRef::makeColor(getBackColor()));
    description_ = new FXQTextView(right, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
    description_->setBackColor(FXColorRef::makeColor(getBackColor()));
    graphFrame_ = new FXVerticalFrame(right, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    graph_ = new FXQDaGraphView(graphFrame_, disks_, HINT_FILL_X | HINT_FILL_Y);
    graphFrame_->hide();
    list_ = new FXQSimpleList(left, options | HINT_FILL_X | HINT_FILL_Y, nullptr, 0);
    list_->addColumn(FXQPitsListText(FXQPitsMessages::kBackupDate), 0, 0);
    list_->simpleBrowser()->setTarget(this, kRowsId);
}

FXQBackupServerPitsList::~FXQBackupServerPitsList() {
    if (list_) list_->simpleBrowser()->setTarget(nullptr, 0);
}

void FXQBackupServerPitsList::create() {
    FXPacker::create();
    if (!filled_) {
        filled_ = true;
        fill();
    }
    if (FXQorvaneApp* app = FXQorvaneApp::instance())
        app->postChore(this, kRefreshChoreId, nullptr, 0, true);
}

void FXQBackupServerPitsList::destroy() {
    FXPacker::destroy();
    if (!da_is_initialized()) {
        return;
    }
    da_set_param(P::kPush, P::kStackMark);
    if (da_get_param(P::kComputerArchive) != 0) da_set_param(P::kPush, P::kArchivePitCur);
    da_set_param(P::kPush, P::kComputer);
    if (disks_) {
        FXQDaBrowserItem none;
        disks_->setRoot(&none);
    }
    da_set_param(P::kPop, P::kStackMark);
}

void FXQBackupServerPitsList::fill() {
    if (key_ == 0) return;
    images_.clear();
    files_.clear();
    // One record per creation time and group: the first one stays.
    for (const FXQServerArchiveRecord& r : records_) {
        if (r.kind != 1) images_.emplace(r.created, r);
        if (r.kind != 0) files_.emplace(r.created, r);
    }
    addRows(images_, kImageGroup, Catalogue(4026, u"Disk Backups (Images)"));
    addRows(files_, kFileGroup, Catalogue(4025, u"File Backups"));
}

void FXQBackupServerPitsList::addRows(const Set& set, int32_t group, const FXString& caption) {
    for (const auto& [created, r] : set) {
        const FXString date = FXQPitDateText32(created);
        if (date.empty()) continue;
        list_->ensureGroup(group, caption);
        FXQIconItem* row = list_->insertItem(group, date);
        if (!row) continue;
        list_->setRowData(row, const_cast<FXQServerArchiveRecord*>(&r));
        if (std::memcmp(r.id, chosen_, 16) == 0 && !shown_) {
            describe(r);
            list_->setCurrentRow(row, true);
            list_->selectItem(row, false, true);
        }
    }
}

const FXQServerArchiveRecord* FXQBackupServerPitsList::recordOf(FXQIconItem* row) const {
    return row ? static_cast<const FXQServerArchiveRecord*>(list_->getRowData(row)) : nullptr;
}

void FXQBackupServerPitsList::describe(const FXQServerArchiveRecord& record) {
    shown_ = &record;
    // No disk preview is offered for a server's archive.
    graphFrame_->hide();
    if (record.kind == 0) da_set_param(P::kArchivePitCur, da_value(record.pit));
    Processor::AutoRef<DaProcessor::Holder> archive = DaProcessor::MakeArchive(
        uint32_t(da_get_param(P::kComputer)), int32_t(uint32_t(da_get_param(P::kArchivePitCur))));
    FXQDaBrowserItem root(archive.Raw());
    disks_->setRoot(&root);
    const AnyValue name[1] = {AnyValue(record.computer)};
    FXString text =
        AnyValue::formatMarkup(Catalogue(350, u"<bold>Computer name:</bold> {0}\n"), name, 1);
    const FXString rest =
        FXQPitDescription(FXQPitDateText32(record.created), record.mode, record.description, 1);
    text.appendString(rest);
    description_->setText(text);
}

void FXQBackupServerPitsList::select(const uint8_t (&id)[16]) {
    if (std::memcmp(id, chosen_, 16) == 0) return;
    std::memcpy(chosen_, id, 16);
    for (FXQIconItem* row = list_->firstItem(); row; row = list_->nextItem()) {
        const FXQServerArchiveRecord* r = recordOf(row);
        if (r && std::memcmp(r->id, id, 16) == 0) {
            if (shown_ != r) describe(*r);
            list_->setCurrentRow(row, true);
            list_->selectItem(row, false, true);
            break;
        }
    }
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
}

bool FXQBackupServerPitsList::selected(uint8_t (&id)[16]) const {
    std::memset(id, 0, 16);
    for (FXQIconItem* row = list_->firstItem(); row; row = list_->nextItem()) {
        if (!row->getItem() || !list_->simpleBrowser()->isSelected(row->getItem())) continue;
        const FXQServerArchiveRecord* r = recordOf(row);
        if (!r) continue;
        std::memcpy(id, r->id, 16);
        return true;
    }
    return false;
}

int32_t FXQBackupServerPitsList::onChore(FXObject*, FXSelector, void*) {
    FXQIconItem* row = list_->currentRow();
    if (row) {
        list_->selectItem(row, false, true);
        list_->setCurrentRow(row, true);
    }
    return 1;
}

int32_t FXQBackupServerPitsList::onRowChanged(FXObject*, FXSelector, void*) {
    FXQSimpleBrowser* b = list_->simpleBrowser();
    if (b->getChangeRecord().kind != FXQBrowser::ChangeCurrent) return 1;
    const auto* item = dynamic_cast<const FXQSimpleBrowserItem*>(b->getCurrentItem());
    if (!item) return 1;
    const FXQServerArchiveRecord* r = nullptr;
    for (FXQIconItem* row = list_->firstItem(); row && !r; row = list_->nextItem())
        if (list_->rowId(row) == item->getId()) r = recordOf(row);
    if (!r || r == shown_) return 1;
    describe(*r);
    std::memcpy(chosen_, r->id, 16);
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
    return 1;
}

// ---------------------------------------------------------------------------

FXQWizardBackupServerPitsList::FXQWizardBackupServerPitsList(
    uint8_t (*id)[16], FXQBrowser* locations, uint32_t key,
    std::vector<FXQServerArchiveRecord> records, uint32_t options)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), options, id),
      locations_(locations),
      key_(key),
      records_(std::move(records)) {}

FXWindow* FXQWizardBackupServerPitsList::createWidget(FXWindow* parent, FXObject* target,
                                                      uint32_t id) {
    list_ = new FXQBackupServerPitsList(parent, locations_.get(), key_, records_, target, id,
                                        getWidgetOptions());
    widget_ = list_;
    if (auto* value = static_cast<uint8_t(*)[16]>(getBinding())) list_->select(*value);
    return list_;
}

int32_t FXQWizardBackupServerPitsList::readValue(void*) {
    auto* value = static_cast<uint8_t(*)[16]>(getBinding());
    uint8_t id[16];
    if (!list_ || !value || !list_->selected(id)) return 0;
    if (std::memcmp(id, *value, 16) == 0) return 0;
    std::memcpy(*value, id, 16);
    list_->select(*value);
    return 1;
}

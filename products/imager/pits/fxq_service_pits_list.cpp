/*
 * Shows the archive records of one zone as rows and opens the archive behind the current row, so
 * that its disks can be drawn. On the first create(), fill() reads the records and addRows() turns
 * them into rows; later a click or select() moves the choice. These paths meet in showDetails(),
 * which notes the record in shown_, opens its archive and gives the disk browser a new root. Rows
 * and shown_ point into images_ and files_, so those lists must stay unchanged while rows exist.
 */
#include "products/imager/pits/fxq_service_pits_list.h"

#include <cstring>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/pits/fxq_pit_disks_browser.h"
#include "products/imager/pits/pit_texts.h"
#include "products/tessar/archive_opener.h"
#include "toolkit/fx_label.h"

namespace {

namespace P = DaParam;
// The list's own browser reports to this widget under this id; the outside target is told under
// notifySelector_ instead.
constexpr uint32_t kRowsId = 63;

const FXMapEntry kServiceMap[] = {
    FXMAPFUNC(MsgChore, FXQServicePitsList::kRefreshChoreId, FXQServicePitsList, onChore),
    FXMAPFUNC(MsgChanged, kRowsId, FXQServicePitsList, onRowChanged),
};

bool AllZero(const uint8_t* id) {
    for (int i = 0; i < 16; ++i)
        if (id[i]) return false;
    return true;
}

std::u16string NameOf(const DaProcessor::PitRecord& r) {
    std::u16string name;
    for (char16_t u : r.fileName) {
        if (u == 0) break;
        name.push_back(u);
    }
    return name;
}

}  // namespace

bool FXQIsPlainZoneName(const std::u16string& name) {
    // For their dots just the exact names "." and ".." are refused: "a..b" passes, while "a/b",
    // "c:x" and an empty name do not.
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t u : name)
        if (u == u'/' || u == u'\\' || u == u':' || u == 0) return false;
    return true;
}

FXString FXQZoneTitle(DaProcessor::BackupPlaceItem& zone) {
    if (zone.Kind() == DaProcessor::BackupPlaceItem::kPartition) {
        // Reading the label selects the zone's partition: the caller's
        // selection comes back.
        DaProcessor::SelectionSaver saved;
        return FXString(zone.IsServicePartition() ? u"Qorvane OEM Zone" : u"Qorvane Lockzone");
    }
    Processor::String name;
    zone.GetPlaceName(name);
    return name.isEmpty() ? FXString(u"Qorvane Lockzone") : FXString(name);
}

FXIMPLEMENT(FXQServicePitsList, FXPacker, kServiceMap, sizeof(kServiceMap) / sizeof(kServiceMap[0]))

FXQServicePitsList::FXQServicePitsList(FXWindow* parent,
                                       Processor::AutoRef<DaProcessor::BackupPlaceItem> zone,
                                       FXObject* target, uint32_t selector, uint32_t options,
                                       bool imagesOnly)
    : FXPacker(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4),
      zone_(zone),
      notify_(target),
      notifySelector_(selector),
      imagesOnly_(imagesOnly) {
    FXQorvaneApp* app = FXQorvaneApp::instance();
    disks_ = new FXQPitDisksBrowser(app);
    diskRef_ = FXQBrowserRef(disks_);
    disks_->setViewMode(0);
    disks_->setKindInSetA(FXQDaKind::kCollecting, true, false);
    opener_ = std::make_unique<ArchiveOpener>(app);

    FXString name;
    if (zone_) {
        name = FXQZoneTitle(*zone_);
        zoneDir_ = zone_->LocalDirectory();
    }

    auto* row =
        new FXHorizontalFrame(this, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* left =
        new FXVerticalFrame(row, HINT_FIXED_WIDTH | HINT_FILL_Y, 0, 0, 200, 0, 0, 0, 0, 0, 4, 4);
    auto* right = new FXVerticalFrame(row, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    list_ = new FXQSimpleList(left, HINT_FILL_X | HINT_FILL_Y, nullptr, 0);
    list_->addColumn(FXQPitsListText(FXQPitsMessages::kBackupDate), 0, 0);
    list_->simpleBrowser()->setTarget(this, kRowsId);
    title_ = new FXLabel(right, name, nullptr, HINT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
    title_->setFont(app ? app->getFont1() : nullptr);
    title_->setBackColor(FXColorRef::makeColor(getBackColor()));
    description_ = new FXQTextView(right, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
    description_->setBackColor(FXColorRef::makeColor(getBackColor()));
    graphFrame_ = new FXVerticalFrame(right, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    graph_ = new FXQDaGraphView(graphFrame_, disks_, HINT_FILL_X | HINT_FILL_Y);
    graphFrame_->hide();
}

FXQServicePitsList::~FXQServicePitsList() {
    // The base class is destroyed after this body, so the browser is cut off first and cannot
    // report a row change to a half-destroyed widget.
    if (list_) list_->simpleBrowser()->setTarget(nullptr, 0);
}

void FXQServicePitsList::listArchives(rio_dir* zone, uint32_t kind, DaProcessor::PitList& list) {
    DaProcessor::ListPits(zone, kind, list);
}

bool FXQServicePitsList::openArchive(rio_dir* zone, const std::u16string& name) {
    return opener_->open(zone, name);
}

void FXQServicePitsList::create() {
    FXPacker::create();
    // A second create() of the same widget must not add the rows twice; the chore below is posted
    // each time.
    if (!filled_) {
        filled_ = true;
        fill();
    }
    if (FXQorvaneApp* app = FXQorvaneApp::instance())
        app->postChore(this, kRefreshChoreId, nullptr, 0, true);
}

void FXQServicePitsList::destroy() {
    FXPacker::destroy();
    if (!da_is_initialized()) {
        opener_.reset();
        return;
    }
    // Closing the archive changes the layer's selection: it is given back.
    da_set_param(P::kPush, P::kStackMark);
    if (da_get_param(P::kComputerArchive) != 0) da_set_param(P::kPush, P::kArchivePitCur);
    da_set_param(P::kPush, P::kComputer);
    if (disks_) {
        FXQDaBrowserItem none;
        // The browser lets go of the archive's disks before the opener closes the archive they
        // belong to.
        disks_->setRoot(&none);
    }
    opener_.reset();
    // Pops back to the mark pushed first, so the same call fits whether or not a pit was saved
    // above it. It comes after the close, because the close is what changes the selection.
    da_set_param(P::kPop, P::kStackMark);
}

void FXQServicePitsList::fill() {
    if (!zoneDir_) return;
    listArchives(zoneDir_.get(), DaProcessor::kPlaceImageArchive, images_);
    addRows(images_, kImageGroup, FXString(u"Disk Backups (Images)"));
    if (!imagesOnly_) {
        listArchives(zoneDir_.get(), DaProcessor::kPlaceFileArchive, files_);
        addRows(files_, kFileGroup, FXString(u"File Backups"));
    }
}

void FXQServicePitsList::addRows(DaProcessor::PitList& list, int32_t group,
                                 const FXString& caption) {
    const bool none = AllZero(chosen_);
    for (size_t i = 0; i < list.size(); ++i) {
        const DaProcessor::PitRecord& r = list[i];
        // A name from the disk that is not one plain name could reach
        // outside the zone: such a record is not listed.
        if (!FXQIsPlainZoneName(NameOf(r))) continue;
        const FXString date = FXQPitDateText32(r.time);
        if (date.empty()) continue;
        // Asked for only once a record has passed both checks, so a zone without file archives
        // shows no empty "File Backups" group.
        list_->ensureGroup(group, caption);
        FXQIconItem* row = list_->insertItem(group, date);
        if (!row) continue;
        // The row keeps the record's address, not a copy. The cast only suits the untyped
        // parameter; recordOf() gives the record back as const.
        list_->setRowData(row, const_cast<DaProcessor::PitRecord*>(&r));
        const bool last = i + 1 == list.size();
        // A matching identifier wins wherever it stands. With none chosen the final record is
        // taken: of three records, the one at i = 2.
        if (std::memcmp(r.id, chosen_, 16) == 0 || (none && last)) {
            // Runs before setCurrentRow so that shown_ already names this record: a change that
            // then reaches onRowChanged() is dropped, and the target is not told during the
            // filling.
            showDetails(r);
            list_->setCurrentRow(row, true);
            list_->selectItem(row, false, true);
        }
    }
}

const DaProcessor::PitRecord* FXQServicePitsList::recordOf(FXQIconItem* row) const {
    return row ? static_cast<const DaProcessor::PitRecord*>(list_->getRowData(row)) : nullptr;
}

void FXQServicePitsList::showDetails(const DaProcessor::PitRecord& record) {
    shown_ = &record;
    opener_->close();
    // The row filter keeps hostile names out; checked again here because
    // this is where a name turns into an open.
    const std::u16string name = NameOf(record);
    const bool opened = zoneDir_ && FXQIsPlainZoneName(name) && openArchive(zoneDir_.get(), name);
    if (opened && opener_->computer() != 0) {
        da_set_param(P::kComputer, opener_->computer());
        // An image archive selects its pit by the record's item. For another kind the pit already
        // current is used, since MakeArchive below is given whatever kArchivePitCur holds by then.
        if (record.kind == DaProcessor::kPlaceImageArchive)
            da_set_param(P::kArchivePitCur, da_value(record.item));
        Processor::AutoRef<DaProcessor::Holder> disks = DaProcessor::MakeArchive(
            opener_->computer(), int32_t(uint32_t(da_get_param(P::kArchivePitCur))));
        FXQDaBrowserItem root(disks.Raw());
        disks_->setRoot(&root);
    }
    if (opened)
        graphFrame_->show();
    else
        graphFrame_->hide();
    recalc();
    // Built from the record alone, so the text appears even when the archive did not open.
    description_->setText(
        FXQPitDescription(FXQPitDateText32(record.time), record.type, FXString(record.comment)));
}

void FXQServicePitsList::select(const uint8_t (&id)[16]) {
    if (std::memcmp(id, chosen_, 16) == 0) return;
    std::memcpy(chosen_, id, 16);
    // Before create() has filled the list this walk finds nothing; the identifier waits in chosen_
    // and addRows() selects its row later.
    for (FXQIconItem* row = list_->firstItem(); row; row = list_->nextItem()) {
        const DaProcessor::PitRecord* r = recordOf(row);
        if (r && std::memcmp(r->id, id, 16) == 0) {
            // Shown first: the row's change then tells nobody a second time.
            if (shown_ != r) showDetails(*r);
            list_->setCurrentRow(row, true);
            list_->selectItem(row, false, true);
            // The walk has to end here: setCurrentRow can run onRowChanged(), which restarts
            // firstItem() and nextItem() on the same list.
            break;
        }
    }
    // Sent even when no row matched, because the stored identifier has changed all the same.
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
}

bool FXQServicePitsList::current(uint8_t (&id)[16]) const {
    // Cleared first, so a caller that ignores the result, as readValue() does, still compares
    // sixteen defined bytes.
    std::memset(id, 0, 16);
    const DaProcessor::PitRecord* r = recordOf(list_ ? list_->currentRow() : nullptr);
    if (!r) return false;
    std::memcpy(id, r->id, 16);
    return true;
}

int32_t FXQServicePitsList::onChore(FXObject*, FXSelector, void*) {
    // The listeners hear once more of the row the filling chose.
    FXQIconItem* row = list_->currentRow();
    if (!row || !row->getItem()) return 1;
    std::unique_ptr<FXQBrowserItem> item(row->getItem()->clone());
    // Taking the item out and putting it back makes a change to report. onRowChanged() ignores
    // both steps, as they concern the selected set and not the current item.
    list_->simpleBrowser()->setItemInSet(FXQBrowser::SetSelected, item.get(), false, true);
    list_->simpleBrowser()->setItemInSet(FXQBrowser::SetSelected, item.get(), true, true);
    return 1;
}

int32_t FXQServicePitsList::onRowChanged(FXObject*, FXSelector, void* data) {
    (void)data;
    // Only a new current item counts (the browser also tells of its sets);
    // it is told before the view follows.
    FXQSimpleBrowser* b = list_->simpleBrowser();
    if (b->getChangeRecord().kind != FXQBrowser::ChangeCurrent) return 1;
    const auto* item = dynamic_cast<const FXQSimpleBrowserItem*>(b->getCurrentItem());
    if (!item) return 1;
    const DaProcessor::PitRecord* r = nullptr;
    for (FXQIconItem* row = list_->firstItem(); row && !r; row = list_->nextItem())
        if (list_->rowId(row) == item->getId()) r = recordOf(row);
    // addRows() and select() set shown_ before they move the row, so their own changes stop here;
    // a click on another row goes on.
    if (!r || r == shown_) return 1;
    showDetails(*r);
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
    return 1;
}

// ---------------------------------------------------------------------------

FXQWizardServicePitsList::FXQWizardServicePitsList(
    uint8_t (*id)[16], Processor::AutoRef<DaProcessor::BackupPlaceItem> zone, uint32_t options,
    bool imagesOnly)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), options, id),
      zone_(zone),
      imagesOnly_(imagesOnly) {}

FXWindow* FXQWizardServicePitsList::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    list_ = new FXQServicePitsList(parent, zone_, target, id, getWidgetOptions(), imagesOnly_);
    widget_ = list_;
    // Runs before the widget's create(), so it just stores the page's identifier for the later
    // filling. All zero bytes equal the fresh chosen_, and select() returns at once.
    if (auto* value = static_cast<uint8_t(*)[16]>(getBinding())) list_->select(*value);
    return list_;
}

int32_t FXQWizardServicePitsList::readValue(void*) {
    auto* value = static_cast<uint8_t(*)[16]>(getBinding());
    if (!list_ || !value) return 0;
    uint8_t id[16];
    list_->current(id);
    if (std::memcmp(id, *value, 16) == 0) return 0;
    // Copied before select(), whose message may lead the page back into readValue(): that second
    // call then finds equal bytes and returns 0. After a click, select() finds shown_ already on
    // this record, so the archive is not opened again.
    std::memcpy(*value, id, 16);
    list_->select(*value);
    return 1;
}

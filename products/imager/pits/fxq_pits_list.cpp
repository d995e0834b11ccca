#include "products/imager/pits/fxq_pits_list.h"

#include <cstring>
#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_icon_list.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/backup/archive_state.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/pits/fxq_pit_disks_browser.h"
#include "products/imager/pits/fxq_pits_browser.h"
#include "products/imager/pits/pit_texts.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"

namespace {
const FXMapEntry kListMap[] = {
    FXMAPFUNC(MsgChanged, FXQPitsList::kPitsChangedId, FXQPitsList, onPitChanged),
};

bool AllZero(const uint8_t (&id)[16]) {
    for (uint8_t b : id)
        if (b) return false;
    return true;
}
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQPitsList, FXPacker, kListMap, sizeof(kListMap) / sizeof(kListMap[0]))

FXQPitsList::FXQPitsList(FXWindow* parent, FXQBrowser* source, Tessarin::TsImageArchive* archive,
                         FXObject* target, uint32_t selector, uint32_t options)
    : FXPacker(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4),
      sourceRef_(source),
      archive_(archive),
      notify_(target),
      notifySelector_(selector) {
    FXQorvaneApp* app = FXQorvaneApp::instance();
    disks_ = new FXQPitDisksBrowser(app);
    diskRef_ = FXQBrowserRef(disks_);
    disks_->setViewMode(0);
    disks_->setKindInSetA(FXQDaKind::kCollecting, true, false);
    pits_ = new FXQPitsBrowser(app);
    pitsRef_ = FXQBrowserRef(pits_);
    pits_->setTarget(this, kPitsChangedId);
    pits_->setViewMode(2);

    // The title: the chosen archive file's picture and name.
    FXIcon* picture = nullptr;
    FXString name;
    if (source && source->getCurrentItem()) {
        const FXQBrowserItem* chosen = source->getCurrentItem();
        if (dynamic_cast<const FXQFileBrowserItem*>(chosen)) {
            picture = source->getItemIcon(chosen, 0);
            if (picture) picture->create();
        }
        name = source->getItemText(chosen);
    }

    auto* row = new FXHorizontalFrame(this, 0x10C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* left =
        new FXVerticalFrame(row, HINT_FIXED_WIDTH | HINT_FILL_Y, 0, 0, 200, 0, 0, 0, 0, 0, 4, 4);
    auto* right = new FXVerticalFrame(row, 0x63C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* upper =
        new FXVerticalFrame(right, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    title_ = new FXLabel(upper, name, picture, HINT_FILL_X | 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    title_->setFont(app ? app->getFont1() : nullptr);
    title_->setBackColor(FXColorRef::makeColor(getBackColor()));
    description_ = new FXQTextView(upper, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
    description_->setBackColor(FXColorRef::makeColor(getBackColor()));

    list_ = new FXQIconList(left, pits_, HINT_FILL_X | HINT_FILL_Y);
    FXQColumn column;
    column.id = 0;
    column.name = FXString(u"PITS");
    column.caption = FXQPitsListText(FXQPitsMessages::kBackupDate);
    column.flags = 0x18920;
    list_->getHeader()->appendColumn(column);
    list_->addViewMode(FXQIconList::Details);

    graphFrame_ = new FXVerticalFrame(right, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    graph_ = new FXQDaGraphView(graphFrame_, disks_, HINT_FILL_X | HINT_FILL_Y);
}

FXQPitsList::~FXQPitsList() {
    if (pits_) pits_->setTarget(nullptr, 0);
}

bool FXQPitsList::currentPitId(uint8_t (&id)[16]) const {
    std::memset(id, 0, 16);
    const auto* item = pits_ ? dynamic_cast<const FXQPitItem*>(pits_->getCurrentItem()) : nullptr;
    Processor::AutoRef<DaProcessor::ArchivePit> pit = item ? item->pit() : nullptr;
    if (!pit || !pit->GetPitId()) return false;
    std::memcpy(id, pit->GetPitId(), 16);
    return true;
}

void FXQPitsList::showGraph(bool on) {
    if (!graphFrame_) return;
    if (on)
        graphFrame_->show();
    else
        graphFrame_->hide();
    recalc();
}

void FXQPitsList::fill(const uint8_t (&id)[16]) {
    int32_t number = -1;
    std::unique_ptr<FXQPitItem> root;
    if (archive_) {
        root = std::make_unique<FXQPitItem>(archive_);
        number = int32_t(archive_->PitHandleValue());
    } else {
        Processor::AutoRef<DaProcessor::Holder> current = DaProcessor::MakeArchive();
        root = std::make_unique<FXQPitItem>(current.Raw());
        number = int32_t(uint32_t(da_get_param(DaParam::kArchivePitCur)));
    }
    if (AllZero(id)) number = -1;
    shown_.reset();
    pits_->setRoot(root.get());
    // Walking the root opens the archive; only then is it known whether it
    // records disks.
    std::unique_ptr<FXQPitItem> found(pits_->findPit(number));
    showGraph(archive_ && archive_->ArchiveKind() != DaProcessor::kFileLevelArchive &&
              archive_->ArchiveComputer() != 0);
    if (found) pits_->setCurrentItem(found.get(), true);
}

int32_t FXQPitsList::onPitChanged(FXObject*, FXSelector, void*) {
    showCurrentPit();
    return 1;
}

void FXQPitsList::showCurrentPit() {
    const FXQBrowserItem* current = pits_->getCurrentItem();
    if (!current) return;
    if (shown_ && shown_->isSameItem(current)) return;
    shown_.reset(current->clone());
    const auto* item = dynamic_cast<const FXQPitItem*>(current);
    Processor::AutoRef<DaProcessor::ArchivePit> pit = item ? item->pit() : nullptr;
    if (!pit) {
        // Only a pit has a time, a mode and a comment to tell.
        description_->setText(FXString());
    } else {
        if (archive_ && pit->GetPitId()) {
            uint8_t id[16];
            std::memcpy(id, pit->GetPitId(), 16);
            archive_->SelectPit(id);
            DaProcessor::PitHandle handle = 0;
            const da_value computer = archive_->GetComputerId(&handle);
            if (computer != 0) {
                // The first point's handle is 0, which the maker takes for
                // "the current point": that point is made current for it.
                Processor::AutoRef<DaProcessor::Holder> disks;
                {
                    DaProcessor::BrowseScope browsing;
                    DaProcessor::SelectionSaver saved;
                    da_set_param(DaParam::kComputer, computer);
                    da_set_param(DaParam::kArchivePitCur, da_value(handle));
                    disks = DaProcessor::MakeArchive(uint32_t(computer), int32_t(handle));
                }
                FXQDaBrowserItem root(disks.Raw());
                disks_->setRoot(&root);
            }
        }
        description_->setText(
            FXQPitDescription(FXQPitDateText(item->pitTime()), pit->GetPitKind(), item->text(1)));
    }
    if (notify_) notify_->handleMessage(this, FXSEL(MsgChanged, notifySelector_), nullptr);
}

// ---------------------------------------------------------------------------

FXQWizardPitsList::FXQWizardPitsList(uint8_t (*pitId)[16], FXQBrowser* source,
                                     Tessarin::TsImageArchive* archive, uint32_t options)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), options, pitId),
      source_(source),
      archive_(archive) {}

FXQWizardPitsList::~FXQWizardPitsList() = default;

FXWindow* FXQWizardPitsList::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    list_ = new FXQPitsList(parent, source_.get(), archive_, target, id, getWidgetOptions());
    widget_ = list_;
    return list_;
}

int32_t FXQWizardPitsList::readValue(void*) {
    auto* page = static_cast<uint8_t(*)[16]>(getBinding());
    if (!list_ || !page) return 0;
    uint8_t id[16];
    list_->currentPitId(id);
    if (std::memcmp(id, *page, 16) == 0) return 0;
    std::memcpy(*page, id, 16);
    return 1;
}

void FXQWizardPitsList::showValue() {
    auto* page = static_cast<uint8_t(*)[16]>(getBinding());
    if (!list_ || !page) return;
    list_->fill(*page);
}

#include "products/imager/wizards/fxq_backup_file_page.h"

#include <atomic>
#include <memory>
#include <string>

#include "file/dir.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_selector_ops.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_find_dir.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_settings.h"

namespace {
using P = FXQBackupFilePage;
const FXMapEntry kFilePageMap[] = {
    FXMAPFUNC(MsgChore, 0, P, onChoreSelect),
    FXMAPFUNC(MsgChore, 1, P, onChoreDefault),
};

const FXString kSettings(u"SETTINGS");
const FXString kLastFile(u"LastFile");

const FXQFileBrowserItem* FileItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQFileBrowserItem*>(item);
}

// What the worker gets: a directory of its own, and where it puts the name.
struct FreeNameJob {
    std::unique_ptr<i_dir> directory;
    FXString name;
};

std::atomic<FXQBackupFilePage::ProposalHook> gProposalHook{nullptr};
std::atomic<uint32_t> gProposalsAnswered{0};

int32_t RunFreeName(void* argument) {
    auto* job = static_cast<FreeNameJob*>(argument);
    job->name = FXQBackupFilePage::freeName(job->directory.get());
    if (FXQBackupFilePage::ProposalHook hook = gProposalHook.load()) hook();
    return job->name.empty() ? 0 : 1;
}

// A chore that carries an item to propose a name for (chore 1).
struct ChoreItem : public FXQorvaneApp::choreParam {
    FXQBrowserItem* item = nullptr;
    ~ChoreItem() override { delete item; }
};
}  // namespace

FXIMPLEMENT(FXQBackupFilePage, FXQWizardFilePage, kFilePageMap,
            sizeof(kFilePageMap) / sizeof(kFilePageMap[0]))

FXQBackupFilePage::UserData::UserData(FXQFileBrowser* browser, uint32_t options,
                                      uint32_t* backupKind, FXQDaBrowser* source)
    : FXQWizardFilePage::UserData(FXString(), options),
      browser(browser),
      backupKind(backupKind),
      source(source) {}

void FXQBackupFilePage::describe(FXQWizardPageDesc& desc, FXQFileBrowser* browser, uint32_t options,
                                 const FXMetaClass* pageClass, uint32_t* backupKind,
                                 FXQDaBrowser* source) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = pageClass ? pageClass : FXQBackupFilePage::metaClassCell;
    desc.userData =
        Processor::RefPtr<Processor::RefObject>(new UserData(browser, options, backupKind, source));
}

FXQBackupFilePage::FXQBackupFilePage() = default;

FXQBackupFilePage::~FXQBackupFilePage() {
    *alive_ = false;
    if (auto* app = FXQorvaneApp::instance()) {
        app->removeChoresFor(this, 0);
        app->removeChoresFor(this, 1);
    }
}

FXQFileBrowser* FXQBackupFilePage::fileBrowser() const {
    return dynamic_cast<FXQFileBrowser*>(browserRef_.get());
}

void FXQBackupFilePage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    if (!d) return;
    browserRef_ = d->browser;
    setBrowser(fileBrowser());
    setSelectorOptions(d->value);
    backupKind_ = d->backupKind;
    source_ = d->source;
}

FXQWizardFileSelector* FXQBackupFilePage::createSelector() {
    auto* parent = dynamic_cast<FXComposite*>(getPacker());
    if (!parent) return nullptr;
    // The page proposes the name itself, on a worker: the selector must not
    // make one of its own on the GUI thread when it is created.
    return new FXQWizardFileSelector(
        this, parent, fileBrowser(),
        getSelectorOptions() & ~uint32_t(FXQFileSelector::GenerateOnCreate), 0xC00);
}

FXString FXQBackupFilePage::freeName(i_dir* directory) {
    if (!directory) return FXString();
    for (uint32_t n = 0; n < FXQFileSelectorOps::kMaxNameTries; ++n) {
        FXString name(kBaseName);
        if (n) {
            const std::string counter = "(" + std::to_string(n) + ")";
            name += FXString(std::u16string(counter.begin(), counter.end()).c_str());
        }
        name += FXString(kExtension);
        std::unique_ptr<i_dir::iterator> found(directory->FindEntry(name.text()));
        if (!found) return name;
    }
    return FXString();
}

bool FXQBackupFilePage::proposeDefaultFile(const FXQBrowserItem* item) {
    FXQFileBrowser* b = fileBrowser();
    auto* app = FXQorvaneApp::instance();
    if (!b || !app) return false;
    // A plain file is a choice already; a folder (or none: the location)
    // gets a name proposed.
    const FXQBrowserItem* folder = item ? item : b->getLocation() ? b->getLocation() : b->getRoot();
    const FXQFileBrowserItem* f = FileItem(folder);
    if (!f || !f->isContainerKind() || !f->getDirectory()) return false;
    auto job = std::make_unique<FreeNameJob>();
    job->directory.reset(ReopenDirectory(f->getDirectory()));
    if (!job->directory) return false;
    // The person may close the wizard while the worker runs: the page is
    // then gone when the step ends.
    const std::shared_ptr<bool> alive = alive_;
    auto record = std::make_unique<ChoreSelect>();
    record->browser = browserRef_;
    record->folder = folder->clone();
    if (getSelector() && getSelector()->getNameField())
        record->fieldText = getSelector()->getNameField()->getText();
    {
        AppBusyGuard busy(app);
        FXQStatus status;
        status.flags = 0x8081;
        status.first = Processor::String(u"Processing, please wait...");
        app->setStatus(status);
        // The GUI thread keeps serving events meanwhile; the worker reads
        // only its own directory.
        const int32_t found = app->executeAsync(&RunFreeName, job.get());
        // The busy status ends with the step (its timer with it).
        FXQStatus done;
        app->setStatus(done);
        if (!*alive) return false;
        if (found != 1) {
            gProposalsAnswered.fetch_add(1);
            return false;
        }
    }
    record->name = job->name;
    app->removeChoresFor(this, 0);
    app->postChore(this, 0, record.release(), 0, true);
    return true;
}

int32_t FXQBackupFilePage::onChoreDefault(FXObject*, FXSelector, void* data) {
    auto* c = static_cast<ChoreItem*>(data);
    proposeDefaultFile(c ? c->item : nullptr);
    return 1;
}

FXQBackupFilePage::ProposalHook FXQBackupFilePage::setProposalHook(ProposalHook hook) {
    return gProposalHook.exchange(hook);
}

uint32_t FXQBackupFilePage::proposalsAnswered() {
    return gProposalsAnswered.load();
}

int32_t FXQBackupFilePage::onChoreSelect(FXObject*, FXSelector, void* data) {
    struct Answered {
        ~Answered() { gProposalsAnswered.fetch_add(1); }
    } answered;
    auto* c = static_cast<ChoreSelect*>(data);
    auto* b = c ? dynamic_cast<FXQFileBrowser*>(c->browser.get()) : nullptr;
    if (!b || !c->folder || c->name.empty()) return 1;
    // The name is a proposal for the folder that was chosen: a file the
    // person chose while it was worked out stands.
    const FXQBrowserItem* current = b->getCurrentItem();
    if (current && !current->isSameItem(c->folder)) return 1;
    // So does a name or a path typed meanwhile, even before the field has
    // made it the browser's choice (its find runs later, on a worker of its
    // own): the browser's current item is still the folder then.
    if (FXQFileNameField* field = getSelector() ? getSelector()->getNameField() : nullptr)
        if (field->isTyped() || field->getText() != c->fieldText) return 1;
    std::unique_ptr<FXQFileBrowserItem> item(b->makeFileItem(c->folder, c->name, false));
    if (!item) return 1;
    b->setCurrentItem(item.get(), true);
    b->selectItem(item.get(), 0, 0, true);
    return 1;
}

void FXQBackupFilePage::onShow() {
    FXQWizardFilePage::onShow();
    if (FXQDaApp* da = FXQDaApp::instance()) da->connectLocalQuiet(3);
    FXQFileBrowser* b = fileBrowser();
    FXApp* app = FXApp::instance();
    if (!b || !app) return;
    // No choice yet: nothing current, or only the folder the selector shows.
    const FXQBrowserItem* current = b->getCurrentItem();
    const bool unchosen = !current || (b->getLocation() && current->isSameItem(b->getLocation()));
    if (unchosen && app->getRegistry()) {
        const FXString last = app->getRegistry()->readStringEntry(kSettings, kLastFile, FXString());
        if (!last.empty()) b->selectNewItem(last, true);
    }
    // A hidden backup place needs no name, so none is proposed for it.
    if ((getSelectorOptions() & FXQFileSelector::GenerateOnCreate) &&
        !FXQBackupPlaceBrowser::isPlaceItem(b->getCurrentItem())) {
        const FXQFileBrowserItem* current = FileItem(b->getCurrentItem());
        if (!current || current->isContainerKind()) {
            // As chore 1: once the page is up, not while the wizard is
            // still making it.
            auto* record = new ChoreItem;
            record->item = current ? current->clone() : nullptr;
            if (auto* app = FXQorvaneApp::instance())
                app->postChore(this, 1, record, 0, true);
            else
                delete record;
        }
    }
}

void FXQBackupFilePage::selectorChanged(uint32_t flags) {
    if (!(flags & 0x20)) return;
    FXQFileBrowser* b = fileBrowser();
    FXQFileNameField* field = getSelector() ? getSelector()->getNameField() : nullptr;
    if (!b || !field) return;
    // The hint stays whatever order the browser's listeners hear of the
    // change in: the field keeps a fixed text over the item's.
    if (FXQBackupPlaceBrowser::isPlaceItem(b->getCurrentItem())) {
        field->setFixedText(FXString(kNoNameNeeded));
        field->disable();
        noName_ = true;
    } else if (noName_) {
        noName_ = false;
        field->enable();
        field->setFixedText(FXString());
    }
}

bool FXQBackupFilePage::samePartitionCheck(const FXQBrowserItem* item) {
    if (!backupKind_ || *backupKind_ != 1) return true;
    const FXQFileBrowserItem* f = FileItem(item);
    i_dir* folder = f ? (f->isContainerKind() ? f->getDirectory() : f->getContainer()) : nullptr;
    if (!folder) return true;
    DaProcessor::SelectionSaver saved;
    da_set_param(DaParam::kFindDir, da_value(reinterpret_cast<uintptr_t>(folder)));
    const uint32_t id = uint32_t(da_get_param(DaParam::kId));
    if (id == 0 || da_get_param(DaParam::kError) != 0) return true;
    bool imaged = false;
    if (FXQBrowser* source = source_.get()) {
        for (FXQBrowserItem* marked : source->copySet(FXQBrowser::SetChecked)) {
            DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(marked);
            auto p = o ? Processor::QueryFrom<DaProcessor::Partition>(o)
                       : Processor::AutoRef<DaProcessor::Partition>();
            imaged = imaged || (p && p->PartitionId() == id);
            delete marked;
        }
    }
    if (!imaged) return true;
    FXQMessageBoxParams box;
    box.owner = getPacker();
    if (da_get_param(DaParam::kVolumeValue318) != 0) {
        box.style = FXQBoxStyle::Confirmation;
        box.buttons = FXQBoxButton::Yes | FXQBoxButton::No;
        box.text = FXString(kSameAsk);
        return FXQMessageBox::run(box) == FXQBoxButton::Yes;
    }
    box.style = FXQBoxStyle::Error;
    box.buttons = FXQBoxButton::Ok;
    box.text = FXString(kSameRefused);
    FXQMessageBox::run(box);
    return false;
}

int32_t FXQBackupFilePage::allowNext() {
    FXQFileBrowser* b = fileBrowser();
    // A name typed just before Next is resolved first (its own find waits
    // for a pause in the typing): the checks below judge what was typed,
    // not the folder the browser still holds.
    if (FXQFileSelector* selector = getSelector()) selector->commitTypedName();
    if (!b || !b->getCurrentItem()) return 0;
    std::unique_ptr<FXQBrowserItem> chosen(b->getCurrentItem()->clone());
    // A device's row (a tape drive, a recorder) is the destination itself:
    // its name is not a file name to give the extension to.
    const bool device = dynamic_cast<const FXQSelectDriveItem*>(chosen.get()) != nullptr;
    if (const FXQFileBrowserItem* f = device ? nullptr : FileItem(chosen.get())) {
        FXApp::instance()->beginWaitCursor(1);
        const FXString name = f->getName();
        const FXQBrowserItem* folder = b->getLocation() ? b->getLocation() : b->getRoot();
        // The browser's rule answers "." for a name without an extension.
        const FXString extension = f->getExtension();
        const bool bare = extension.empty() || extension == FXString(u".");
        if (!f->isContainerKind() && !name.empty() && bare && folder) {
            // A name typed without an extension is the archive's name.
            FXString withExtension = name;
            withExtension += FXString(kExtension);
            std::unique_ptr<FXQFileBrowserItem> named(
                b->makeFileItem(folder, withExtension, false));
            if (named) {
                b->setCurrentItem(named.get(), true);
                b->selectItem(named.get(), 0, 0, true);
                // The selector checks what its name field says.
                if (getSelector()) getSelector()->setNameText(withExtension, false);
                chosen.reset(named->clone());
            }
        }
        FXApp::instance()->endWaitCursor(0);
    }
    if ((getSelectorOptions() & kSamePartitionCheck) && !samePartitionCheck(chosen.get())) return 0;
    if (!FXQWizardFilePage::allowNext()) return 0;
    if (FXApp* app = FXApp::instance(); app && app->getRegistry()) {
        const FXQFileBrowserItem* selected = b->getSelectedItem();
        app->getRegistry()->writeStringEntry(kSettings, kLastFile,
                                             selected ? selected->getFullName() : FXString());
    }
    b->addCurrentToHistory();
    b->saveHistory();
    return 1;
}

/*
 * Runs a wizard that ends in one operation: it offers a location tree, shows a summary and then
 * carries the work out. The tree is a drives browser with the network, NDAS and backup place
 * browsers grafted in. On finish the dialog hides, prepares and runs the work as two asynchronous
 * jobs, turns the answer into a result, logs it and shows it. The work is either a batch or a
 * single operation, depending on what currentBatch returns; the derived dialog supplies the
 * commit, the operation and the texts.
 */
#include "products/imager/wizards/fxq_subwizard_dialog.h"

#include <memory>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_progress_commit.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_text.h"
#include "processor/backup/archive_location.h"
#include "processor/backup/archive_state.h"
#include "processor/messenger.h"
#include "processor/resources/file_trace.h"
#include "processor/resources/storage_folder.h"
#include "processor/trace_message.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/fxq_ndas_browser.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/location_icons.h"

FXIMPLEMENT_ABSTRACT(FXQSubwizardDialog, FXQWizardDialog, nullptr, 0)

namespace {

constexpr uint32_t kFrameOptions = 0xE0720000u;
// With a help handler the frame also gets its "&Help" button.
constexpr uint32_t kHelpFrameOptions = 0xF2720000u;
constexpr uint32_t kTraceModule = 100;

// The run's log: attached to the trace while it lives, closed (its last
// line written) when it goes, whichever way the run is left.
struct RunLog {
    std::unique_ptr<Processor::FileTrace> sink;
    ~RunLog() {
        if (sink) sink->detach();
    }
};

// Asks the owner for the application because this runs while the base class arguments are
// evaluated, before the dialog itself can be used. Without an owner the plain options apply.
uint32_t FrameOptions(FXWindow* owner) {
    FXApp* app = owner ? owner->getApp() : nullptr;
    return app && app->queryFeature() ? kHelpFrameOptions : kFrameOptions;
}

}  // namespace

FXQSubwizardDialog::FXQSubwizardDialog(
    FXWindow* owner, void* /*unused*/, uint32_t flags,
    const Processor::AutoRef<Processor::BatchStatement>& statement)
    : FXQWizardDialog(
          owner, FXString(), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
          FrameOptions(owner) | ((flags & FXQSubwizardFlags::Embedded) ? WIZARD_NESTED : 0u), 10,
          10, 500, 400, 4, 4),
      flags_(flags),
      statement_(statement) {
    makeLocationBrowser();
}

FXQSubwizardDialog::~FXQSubwizardDialog() {
    // The browsers are let go in the reverse order of grafting, each before the one it was
    // attached to. The icon object goes last, since the location browser's file type was given an
    // icon out of it.
    statement_ = nullptr;
    summary_ = FXString();
    places_ = FXQBrowserRef();
    ndas_ = FXQBrowserRef();
    network_ = FXQBrowserRef();
    location_ = FXQBrowserRef();
    delete archiveIcon_;
}

void FXQSubwizardDialog::makeLocationBrowser() {
    auto* location =
        new NetworkFileBrowser(LocationRootDirectory(), qapp(), this, kLocationBrowserId);
    // The reference is taken straight after creation; the plain pointer is used further only for
    // the setup calls.
    location_ = FXQBrowserRef(location);
    location->setShowMode(503);
    location->setHistorySection(FXString(u"FileHistory"));
    location->loadHistory();
    location->setFilters(FXString(u"Backup Archives (*.qar)\nAll Files (*)"));
    location->setViewMode(2);
    archiveIcon_ = new LocationIcons(qapp(), LocationPicture::Archive);
    FXQFileType archives;
    archives.pattern = FXString(u"*") + FXString(u".qar");
    archives.icon = archiveIcon_->get(0);
    // Archives look the same open or closed, so one icon serves both.
    archives.openIcon = archives.icon;
    location->addFileType(archives);
    location->setCurrentItem(nullptr, false);
    auto* network = new NetworkBrowser(qapp(), LocationRootDirectory());
    network_ = FXQBrowserRef(network);
    // Puts the "Network" node below the root of the drives tree. Both browsers start from the same
    // computer folder.
    location->addDelegate(location->getRoot(), network->getRoot(), network, 0);
}

// Adds the parts of the tree that the constructor leaves out. It can be called again: a browser
// that already exists is neither made nor grafted twice.
bool FXQSubwizardDialog::createBrowsers() {
    if (!ndas_ && network_) {
        auto* ndas = new NDASBrowser(qapp(), LocationRootDirectory());
        ndas_ = FXQBrowserRef(ndas);
        // The NDAS node is grafted into the network browser, not into the location browser, so it
        // reaches the tree through the network one.
        network_->addDelegate(network_->getRoot(), ndas->getRoot(), ndas, 0);
    }
    // The NoPlaces flag leaves out only the backup places; the NDAS node has been added by then.
    if (places_ || (flags_ & FXQSubwizardFlags::NoPlaces)) return true;
    auto* places = new FXQBackupPlaceBrowser(qapp(), 0);
    places_ = FXQBrowserRef(places);
    location_->addDelegate(location_->getRoot(), places->getRoot(), places,
                           (flags_ & FXQSubwizardFlags::PlaceGraftMode3) ? 3 : 1);
    return true;
}

// Answers -1 when there is no file browser, no selected item or no folder behind the item, so
// callers can compare kinds without checking for null.
int32_t FXQSubwizardDialog::selectedFolderKind() const {
    auto* files = dynamic_cast<FXQFileBrowser*>(location_.get());
    const FXQFileBrowserItem* item = files ? files->getSelectedItem() : nullptr;
    i_dir* folder = item ? item->getDirectory() : nullptr;
    return folder ? int32_t(folder->GetDirectoryType()) : -1;
}

bool FXQSubwizardDialog::isFolderLocation() {
    const int32_t kind = selectedFolderKind();
    return kind == FXQFileKind::LocalVolume || kind == FXQFileKind::NetworkDrive;
}

bool FXQSubwizardDialog::isShareLocation() {
    return selectedFolderKind() == FXQFileKind::NetworkDrive;
}

bool FXQSubwizardDialog::isPlaceSelected() {
    return location_ && FXQBackupPlaceBrowser::isPlaceItem(location_->getCurrentItem());
}

bool FXQSubwizardDialog::canUseArchive(Tessarin::TsImageArchive* archive) {
    DaProcessor::ImageStream* place = archive ? archive->Location() : nullptr;
    // The null test on the place must come first, as an archive may be missing or have no
    // location. Tapes and optical media are refused even when they lie on a backup server.
    return place && place->IsBackupServer() && !place->IsTape() && !place->IsOptical();
}

FXQorvaneApp* FXQSubwizardDialog::qapp() {
    return static_cast<FXQorvaneApp*>(getApp());
}

Processor::AutoRef<Processor::BatchStatement> FXQSubwizardDialog::currentBatch() {
    // A statement given to the constructor is used as it is. Otherwise the first call makes a
    // batch around the commit, gives it the application's messenger and keeps it, so that later
    // calls return the same one.
    if (!statement_) {
        Processor::AutoRef<Processor::Commit> commit = getCommit();
        Processor::AutoRef<Processor::Batch> batch =
            Processor::CreateBatch(Processor::AutoRef<Processor::Interface>(commit));
        batch->SetMessenger(qapp()->getMessenger());
        statement_ = Processor::AutoRef<Processor::BatchStatement>(batch);
    }
    return statement_;
}

void FXQSubwizardDialog::addSummaryPage(const FXString& intro, bool addTask) {
    FXQWizardPageDesc desc;
    desc.id = kSummaryPageId;
    desc.flags = addTask ? 0x20021u : 0x20011u;
    // The outer column holds the introduction and the bound text; the closing line sits in a
    // nested column. The description receives just the outer one.
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, intro);
    column->setOptions(0x3C00);
    // The item is bound to the address of summary_, which is why setSummaryText only assigns the
    // member and asks for a reload.
    summaryItem_ = new FXQWizardText(&summary_, 0xC00 | QWIZTEXT_READONLY);
    column->appendSubitem(summaryItem_);
    auto* closing = new FXQWizardVerticalItem(column, nullptr, FXString());
    closing->setOptions(0x400);
    closing->appendSubitem(
        new FXQWizardMarkup(FXString(addTask ? u"Please press <bold>Finish</bold> to add task."
                                             : u"Please click <bold>Proceed</bold> to start."),
                            0x100400));
    desc.items = column;
    addPage(desc);
}

void FXQSubwizardDialog::setSummaryText(const FXString& text) {
    summary_ = text;
    // The item shows its binding when its page is made; a page on the screen
    // is told at once.
    if (getCurrentPageId() == kSummaryPageId && summaryItem_) summaryItem_->reload();
    recalc();
}

int32_t FXQSubwizardDialog::validateMove(int32_t target) {
    // Only a move to the summary page is checked, so its text is prepared before the page appears;
    // moves to other pages pass.
    if (target == kSummaryPageId) return prepareSummary() ? 1 : 0;
    return 1;
}

void FXQSubwizardDialog::afterShowPage(int32_t id) {
    if (id == kSummaryPageId && getNextButton()) getNextButton()->enable();
}

bool FXQSubwizardDialog::prepareOperation() {
    Processor::AutoRef<Processor::BatchStatement> statement = currentBatch();
    // A batch needs no preparation here. Only a single operation is prepared, with its progress
    // dialog requested first.
    if (statement.Query<Processor::Batch>()) return true;
    // Set before the request is posted, so that the hide request follows even when there is no
    // operation or its preparation fails.
    progressPosted_ = true;
    qapp()->postChore(qapp(), FXQSubwizardChore::ShowProgress, nullptr, 2, true);
    Processor::AutoRef<Processor::Operation> operation = getOperation();
    if (!operation) return false;
    return operation->Prepare(Processor::AutoRef<Processor::Progress>());
}

uint32_t FXQSubwizardDialog::runOperation() {
    Processor::AutoRef<Processor::BatchStatement> statement = currentBatch();
    if (Processor::AutoRef<Processor::Batch> batch = statement.Query<Processor::Batch>()) {
        Processor::RefPtr<FXQProgressCommit> commit =
            Processor::MakeRef<FXQProgressCommit>(qapp(), getCommit());
        batch->SetProgressHandler(Processor::AutoRef<Processor::ProgressHandler>(
            static_cast<Processor::ProgressHandler*>(commit.Get())));
        commit->show();
        // Hides the progress on every way out of this block, also when Run throws.
        struct Hide {
            FXQProgressCommit* c;
            ~Hide() { c->hide(); }
        } hide{commit.Get()};
        return batch->Run();
    }
    Processor::AutoRef<Processor::Operation> operation = getOperation();
    // This value remains when there is no operation to perform.
    uint32_t result = 1;
    if (operation) result = operation->Perform(qapp()->getProgress());
    hideProgressOnce();
    return result;
}

void FXQSubwizardDialog::hideProgressOnce() {
    // Called from several exits, but the flag makes sure one show request is matched by a single
    // hide request. In batch mode the flag was never set, so nothing is posted.
    if (!progressPosted_) return;
    progressPosted_ = false;
    qapp()->postChore(qapp(), FXQSubwizardChore::HideProgress, nullptr, 0, true);
}

// Static entry points for executeAsync, which takes a plain function and a pointer; the dialog
// travels as that pointer.
int32_t FXQSubwizardDialog::prepareJob(void* self) {
    return static_cast<FXQSubwizardDialog*>(self)->prepareOperation() ? 1 : 0;
}

int32_t FXQSubwizardDialog::runJob(void* self) {
    auto* d = static_cast<FXQSubwizardDialog*>(self);
    // The answer goes back through a member, since the job's own return value is not looked at.
    d->runAnswer_ = d->runOperation();
    return 0;
}

void FXQSubwizardDialog::onFinish() {
    executeOperation();
}

// The steps are tied to this order: hide the dialog, open the log, prepare, run, hide the
// progress, log the result, then show it. A log that cannot be opened does not stop the work.
int32_t FXQSubwizardDialog::executeOperation() {
    hide();
    lastResult_ = 0;
    progressPosted_ = false;

    RunLog log;
    {
        std::unique_ptr<rio_dir> folder(Processor::OpenLogsFolder());
        if (folder) {
            const Processor::String name = Processor::MakeLogFileName(u".qar.log");
            log.sink.reset(Processor::FileTrace::create(folder.get(), name, false));
            if (log.sink) log.sink->attach();
        }
    }
    // Whichever way this is left, a progress dialog shown for the operation
    // goes again (the worker has ended by then).
    struct HideOnExit {
        FXQSubwizardDialog* d;
        ~HideOnExit() { d->hideProgressOnce(); }
    } hideOnExit{this};

    // Starts as Failed, so a preparation that does not answer 1 skips the run and is reported as a
    // failure.
    int32_t result = FXQSubwizardResult::Failed;
    {
        // The busy state covers the preparation only; the block ends before the run begins.
        AppBusyGuard busy(qapp());
        if (qapp()->executeAsync(&FXQSubwizardDialog::prepareJob, this) == 1)
            result = FXQSubwizardResult::Finished;
    }
    if (result == FXQSubwizardResult::Finished) {
        // Cleared so that an answer from an earlier run cannot be taken for this one.
        runAnswer_ = 0;
        qapp()->executeAsync(&FXQSubwizardDialog::runJob, this);
        if (runAnswer_ != Processor::BatchResult::Success) {
            Processor::AutoRef<Processor::Commit> commit = getCommit();
            // A cancel request on the commit counts even when the run reports some other error, so
            // a user who stopped the work is not shown a failure. A run that still answered
            // Success stays Finished, as this test is not reached.
            const bool cancelled = (commit && commit->IsCancelRequested()) ||
                                   runAnswer_ == Processor::BatchResult::Cancelled;
            result = cancelled ? FXQSubwizardResult::Cancelled : FXQSubwizardResult::Failed;
        }
    }
    // Done before the message box opens, so the progress dialog does not stay up beside it. The
    // guard above then finds the flag cleared and does nothing.
    hideProgressOnce();

    const FXString text = resultText(result);
    const uint32_t style = resultStyle(result);
    // Traced while the log is still there, so this must stay ahead of the reset. A failure goes
    // out at level 4, a finished or cancelled run at level 2; an empty text is neither logged nor
    // shown.
    if (!text.empty())
        Processor::TraceMessage(style == FXQBoxStyle::Error ? 4 : 2, kTraceModule, 0,
                                Processor::String(text.text()),
                                static_cast<const Processor::Variant*>(nullptr), 0);
    log.sink.reset();
    // Stored before the message box, so the result can already be read while the box is open.
    lastResult_ = result;
    if (!text.empty()) ShowMessageBox(getOwner(), style, FXString(), text, 0);
    return result;
}

// Cancelling is shown as information, not as an error.
uint32_t FXQSubwizardDialog::resultStyle(int32_t result) {
    return result == FXQSubwizardResult::Failed ? FXQBoxStyle::Error : FXQBoxStyle::Information;
}

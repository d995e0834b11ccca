/*
 * Turns the text of a file selector's name field into a current item in the partner browser, and
 * fills the drop-down list. A change goes from onChanged through a timer or chore to onStartFind,
 * whose worker resolves a job record and sends it back to onFindResult and applyFind. A completion
 * listing goes from onStartCompletion through completeWork, which finds the folder, to
 * onCompletionStep, which lists it on the GUI thread. typed_ marks a text not yet applied, so
 * onSettle and a commit from the browser know whether work is left. current_ is the last item the
 * field took, and keeps browser updates from rewriting the text for the same item.
 */
#include "fox_supp/fxq_file_name_field.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_document.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "processor/catalogue.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_text_field.h"

namespace {

using F = FXQFileNameField;

// A find or a completion can start from a timeout or from a chore, so both types lead to one
// handler, which reads the message type to know which handle has run out. The workers' answers
// come as chores, because widgets are touched on the GUI thread alone.
const FXMapEntry kNameFieldMap[] = {
    FXMAPFUNC(MsgChanged, 0, F, onChanged),
    FXMAPFUNC(MsgCommand, 0, F, onCommand),
    FXMAPFUNC(MsgFocusOut, 0, F, onFocusOut),
    FXMAPFUNC(MsgTimeout, F::FindId, F, onStartFind),
    FXMAPFUNC(MsgChore, F::FindId, F, onStartFind),
    FXMAPFUNC(MsgTimeout, F::FullFindId, F, onStartFind),
    FXMAPFUNC(MsgChore, F::FullFindId, F, onStartFind),
    FXMAPFUNC(MsgTimeout, F::SettleId, F, onSettle),
    FXMAPFUNC(MsgTimeout, F::CompleteId, F, onStartCompletion),
    FXMAPFUNC(MsgChore, F::CompleteId, F, onStartCompletion),
    FXMAPFUNC(MsgChore, F::CompleteStepId, F, onCompletionStep),
    FXMAPFUNC(MsgChore, F::FindResultId, F, onFindResult),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, F, onUnpost),
    FXMAPFUNC(MsgChore, FXPopup::Unpost, F, onUnpost),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, F, onBrowserUpdate),
};

// Change data that is a control word rather than the text field's text:
// 1 finds from an idle-time chore, 2 asks for a full find.
constexpr uintptr_t kIdleFind = 1;
// The same data argument may carry a text pointer, so values above this one count as no control
// word. A null pointer is 0 and also asks for nothing special.
constexpr uintptr_t kLastControlWord = 2;
// Special folder that a settled name is resolved against.
constexpr uint32_t kSettleFolder = 138;
constexpr uint32_t kOpenedFlag = FXQFileBrowserItem::SelectorMark;
// The browser's notification that its owner commits the selection.
constexpr uint32_t kCommitRequested = FXQBrowser::UpdNow;
constexpr uint32_t kProcessingText = 653;

// A message that is missing or empty in the catalogue gives the fallback, so the caller has a text
// to show either way.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// The root locale keeps the result independent of the user's language: under Turkish rules "I"
// would become a dotless i, and the same path would give different keys.
FXString LowerCase(const FXString& s) {
    FXString copy(s);
    icu::UnicodeString u(copy.unicode());
    u.toLower(icu::Locale::getRoot());
    return FXString(u);
}

// An empty prefix matches every text. With "Readme" and "rea", the first three characters "Rea"
// are compared and match. The length test first rules out a prefix longer than the text.
bool StartsWithNoCase(const FXString& text, const FXString& prefix) {
    if (prefix.length() > text.length()) return false;
    return FXString::compareNoCase(text.left(prefix.length()), prefix) == 0;
}

// The extension rule: a name gets the pattern's extension when it has no
// "." or only a leading one.
bool WantsExtension(const FXString& name) {
    // The first dot decides: "report" has none and ".profile" has it at 0, so both want the
    // extension, while "a.txt" has it at 1 and stays as typed.
    const int32_t dot = name.find(u'.');
    return dot <= 0;
}

// Whether the folder's entry of that name is a regular file, asked of the
// folder itself: nothing is opened to learn it.
bool IsRegularEntry(i_dir* folder, const FXString& name) {
    if (!folder || name.empty()) return false;
    std::unique_ptr<i_dir::iterator> entry(folder->FindEntry(name.text()));
    // A name that does not exist yet is an ordinary answer here, so the error the lookup left on
    // the folder is cleared and does not show up in a later call.
    if (!entry) {
        folder->ResetError();
        return false;
    }
    return entry->GetType() == uint32_t(FXQFileKind::Regular);
}

}  // namespace

FXIMPLEMENT(FXQFileNameField, FXComboBox, kNameFieldMap,
            sizeof(kNameFieldMap) / sizeof(kNameFieldMap[0]))

FXQFileNameField::choreAutoData::~choreAutoData() = default;

// With a text field of 120, a button of 16 and a border of 2, the width is 120 + 16 + 4 = 140. The
// list is left out of the sum on purpose. Before the text field exists the answer is 0.
int32_t FXQFileNameField::getDefaultWidth() {
    FXTextField* field = getTextField();
    if (!field) return 0;
    return field->getDefaultWidth() + getButton()->getDefaultWidth() + 2 * getBorderWidth();
}

FXQFileNameField::FXQFileNameField(FXComposite* parent, FXQFileBrowser* browser, FXObject* target,
                                   uint32_t selector, uint32_t options, int32_t x, int32_t y,
                                   int32_t width, int32_t height)
    : FXComboBox(parent, 20, 10, target, selector, options & ~kCompleteAfterFullFind, x, y, width,
                 height),
      browser_(browser),
      browserRef_(browser) {
    // The base class gets the options without this bit, since it is this class's own, and the bit
    // is put back here for onChanged and findWork to test.
    options_ |= options & kCompleteAfterFullFind;
    flags_ |= WINFLAG_OWN_UPDATE;
}

// The order matters: the thread controls go first, as a worker still at work could queue another
// chore after the queue was swept. The browser is told last, and only if create announced this
// field and destroy has not already taken that back.
FXQFileNameField::~FXQFileNameField() {
    findControl_.reset();
    completeControl_.reset();
    if (FXQorvaneApp* app = qapp()) app->removeChoresFor(this, 0);
    dropTimers();
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
}

FXQorvaneApp* FXQFileNameField::qapp() const {
    return dynamic_cast<FXQorvaneApp*>(getApp());
}

// Each handle takes the removal's return value, because other methods test the handles to learn
// whether something is still pending. Only the find's own chore has a handle; chores posted by
// workers are swept by the destructor.
void FXQFileNameField::dropTimers() {
    FXApp* app = getApp();
    if (!app) return;
    if (findTimer_) findTimer_ = app->removeTimeout(findTimer_);
    if (settleTimer_) settleTimer_ = app->removeTimeout(settleTimer_);
    if (completeTimer_) completeTimer_ = app->removeTimeout(completeTimer_);
    if (findChore_) findChore_ = app->removeChore(findChore_);
}

void FXQFileNameField::create() {
    FXComboBox::create();
    // The flag pairs each MsgCreated with one MsgDestroyed, sent by destroy or by the destructor.
    // A field that is destroyed and created again registers again.
    if (browser_ && !registered_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        registered_ = true;
    }
    showRecent();
}

void FXQFileNameField::destroy() {
    FXComboBox::destroy();
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
}

// The number travels inside the data pointer. For Unpost, onUnpost reads 1 as "leave the cursor
// where it is" and any other value as "move it to the end".
void FXQFileNameField::sendToButton(uint32_t id, uintptr_t data) {
    if (FXMenuButton* b = getButton())
        b->handleMessage(this, FXSEL(MsgCommand, id), reinterpret_cast<void*>(data));
}

// ---- typing -------------------------------------------------------------------

int32_t FXQFileNameField::onChanged(FXObject* sender, FXSelector sel, void* data) {
    FXApp* app = getApp();
    // Removing the pending timer is what restarts the delay: with keys at 0, 60 and 120 ms, the
    // find starts at about 220 ms, for the last text.
    if (findTimer_) findTimer_ = app->removeTimeout(findTimer_);
    if (completeTimer_) completeTimer_ = app->removeTimeout(completeTimer_);
    const FXString text = getText();
    if (text.empty()) {
        if (browser_) {
            if (const FXQFileBrowserItem* selected = browser_->getSelectedItem()) {
                // The selected item belongs to the browser and may be replaced when a directory is
                // opened, so a clone is used for all the steps that follow.
                std::unique_ptr<FXQBrowserItem> keep(selected->clone());
                const auto* folder = static_cast<const FXQFileBrowserItem*>(keep.get());
                if (i_dir* d = folder->getDirectory()) browser_->openDirectory(d, true);
                browser_->setCurrentItem(keep.get(), true);
                makeCurrent(keep.get());
            }
        }
        // An emptied field starts no find and leaves typed_ as it was; it falls back to the
        // browser's selection and the recent paths.
        showRecent();
    } else {
        typed_ = true;
        const uintptr_t word = reinterpret_cast<uintptr_t>(data);
        const uintptr_t control = word <= kLastControlWord ? word : 0;
        // With completion after full finds, typing asks for full finds.
        const bool full = control != 0 || (options_ & kCompleteAfterFullFind) != 0;
        const uint32_t id = full ? FullFindId : FindId;
        // Unlike the find timer, this one is not restarted by further keys. It runs from the first
        // key after the last settling, so it can fire while the user is still typing.
        if (!settleTimer_) settleTimer_ = app->addTimeout(kSettleDelay, this, SettleId);
        // Word 1 queues a chore without any delay, and one already waiting is reused: the job
        // reads the text when the chore runs, so it sees the latest. Words 0 and 2 go through the
        // timer.
        if (control == kIdleFind) {
            if (!findChore_) findChore_ = app->addChore(this, id);
        } else {
            findTimer_ = app->addTimeout(kFindDelay, this, id);
        }
    }
    return FXComboBox::onChanged(sender, sel, data);
}

// A text picked from the list is treated like a typed one: after the list is back to recent paths,
// the field sends itself a change with null data, which is control word 0 and leads to a delayed
// find.
int32_t FXQFileNameField::onCommand(FXObject* sender, FXSelector sel, void* data) {
    FXComboBox::onCommand(sender, sel, data);
    stopCompletion();
    showRecent();
    if (FXTextField* f = getTextField()) f->moveCursor(f->getText().length());
    handleMessage(this, FXSEL(MsgChanged, 0), nullptr);
    return 1;
}

int32_t FXQFileNameField::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    stopCompletion();
    return FXComboBox::onFocusOut(sender, sel, data);
}

void FXQFileNameField::stopCompletion() {
    completeControl_.reset();
    // The listing's own steps are queued chores, out of the worker's reach.
    completionRun_ += 1;
}

// ---- finding ------------------------------------------------------------------

int32_t FXQFileNameField::onStartFind(FXObject*, FXSelector sel, void*) {
    const bool fromTimer = FXSELTYPE(sel) == MsgTimeout;
    // The handle that has just fired is cleared before any return, or later code would take it for
    // one still pending and try to remove it, or not queue a new chore.
    if (fromTimer)
        findTimer_ = nullptr;
    else
        findChore_ = nullptr;
    if (!browser_) return 1;
    const FXQBrowserItem* base = browser_->getLocation();
    if (!base) base = browser_->getRoot();
    // Without a location or a root there is nothing to resolve the text against, so an open list
    // is closed and no worker starts.
    if (!base) {
        sendToButton(FXPopup::Unpost, 0);
        return 1;
    }
    std::unique_ptr<choreFindData> job = makeFindJob(base, fromTimer, FXSELID(sel) == FullFindId);
    FXQThreadManager* manager = findControl_.renew(this);
    findsStarted_ += 1;
    // The worker owns the job once start has accepted it. When start fails, the job is still held
    // here and is freed on return.
    if (manager->start(&FXQFileNameField::findWork, job.get())) job.release();
    return 1;
}

// Gathers on the GUI thread everything the find needs, as the worker may not read the field or the
// browser's live items. The base item is therefore a copy, and the text is a snapshot that
// onFindResult later compares with the field.
std::unique_ptr<FXQFileNameField::choreFindData> FXQFileNameField::makeFindJob(
    const FXQBrowserItem* base, bool fromTimer, bool full) {
    auto job = std::make_unique<choreFindData>();
    job->text = getText();
    job->fromTimer = fromTimer;
    job->full = full;
    const FXQFileBrowserItem* baseFile = AsFileItem(base);
    i_dir* baseDir = baseFile ? baseFile->getDirectory() : nullptr;
    // A separator at the end says that a folder is meant, so "docs/" gets no extension. For
    // "report" with a filter extension of "ps", the job carries ".ps". An empty text is not a
    // folder path.
    const int32_t n = job->text.length();
    job->isFolderPath =
        n > 0 && (baseDir ? baseDir->IsSeparator(job->text[n - 1]) : job->text[n - 1] == u'/');
    if (!job->isFolderPath) {
        const FXQFileFilter* filter = browser_->getCurrentFilter();
        if (filter && !filter->extension.empty()) {
            job->extension = FXString(u".");
            job->extension += filter->extension;
        }
    }
    job->browser = browserRef_;
    job->base.reset(browser_->copyItem(base));
    return job;
}

// Leaves in job->found the folder and in job->name the rest. For "docs/a.txt" with only docs
// existing as a folder, found is docs and name is "a.txt". An existing folder typed without its
// separator turns into a folder path. When found stays null, the text led nowhere.
void FXQFileNameField::resolve(choreFindData* job) {
    FXQBrowser* browser = job->browser.get();
    if (!browser || !job->base) return;
    if (job->isFolderPath) {
        job->found.reset(browser->findItemByPathString(job->base.get(), job->text));
        return;
    }
    std::unique_ptr<FXQBrowserItem> hit(browser->findItemByPath(job->base.get(), job->text.text()));
    const FXQFileBrowserItem* file = AsFileItem(hit.get());
    // An item that is no file item has no stored name or containing folder to ask for, so it is
    // kept whole and the name stays empty.
    if (!file) {
        job->found = std::move(hit);
        return;
    }
    if (file->ownDirectory()) {
        // The whole text names an existing folder.
        job->isFolderPath = true;
        job->found = std::move(hit);
        return;
    }
    // The rest after the longest existing folder is the name.
    job->name = file->storedName();
    if (i_dir* folder = file->getContainer()) job->found.reset(file->makeFolderItem(folder));
}

// One name is tried. With the extension ".ps", "report" is looked up as "report.ps", while "a.txt"
// is looked up as typed. Failing to open is no error for the find: job->file stays null and
// applyFind makes an item for the name alone.
void FXQFileNameField::openFile(choreFindData* job) {
    if (!job->found) return;
    const FXQFileBrowserItem* folder = AsFileItem(job->found.get());
    if (!job->isFolderPath && folder) {
        const bool appended = !job->extension.empty() && WantsExtension(job->name);
        const FXString candidate = appended ? job->name + job->extension : job->name;
        i_dir* directory = folder->getDirectory();
        // Only a regular file is opened: a FIFO would block this thread
        // for good and a device node must never be opened from a typed
        // name.
        if (IsRegularEntry(directory, candidate)) {
            std::unique_ptr<si_file> file(directory->OpenFile(candidate.text(), false));
            if (file && file->Succeeded()) {
                job->file = std::move(file);
                job->opened = candidate;
            } else if (!file) {
                directory->ResetError();
            }
        }
    }
}

void FXQFileNameField::findWork(FXQThreadManager* manager, void* data) {
    // The job is owned from the first line, so every early return frees it. It is released only
    // when postChore has taken it over for the GUI thread.
    std::unique_ptr<choreFindData> job(static_cast<choreFindData*>(data));
    {
        // A share that asks for a logon must not prompt from this thread.
        FXQNoLogonPrompt quiet;
        resolve(job.get());
        // A find without an answer posts nothing. typed_ then stays set, so a later settling or
        // commit still treats the text as unresolved.
        if (!manager->isAlive() || !job->found) return;
        openFile(job.get());
    }
    // The field may be gone by now, so its options are read only between the lock and the unlock,
    // and only if the lock gave a widget.
    FXWindow* widget = manager->lockWidget();
    const bool completeToo =
        widget && job->full &&
        (static_cast<FXQFileNameField*>(widget)->options_ & kCompleteAfterFullFind) != 0;
    manager->unlockWidget();
    if (completeToo) manager->postChore(CompleteId, nullptr);
    if (manager->postChore(FindResultId, job.get())) job.release();
}

int32_t FXQFileNameField::onFindResult(FXObject*, FXSelector, void* data) {
    auto* job = static_cast<choreFindData*>(data);
    if (!job) return 1;
    // The user typed on while the find ran: its answer is for a text the
    // field no longer holds, and applying it would make its item current
    // and put that item's text over what is being typed. The newer text has
    // its own find on the way.
    if (job->text != getText()) {
        findsDropped_ += 1;
        return 1;
    }
    applyFind(job);
    return 1;
}

// Applies a result from a worker, from onSettle or from commitTyped. An opened file comes first,
// then a folder path, then a plain name, which gets an item even if no such file exists, so that a
// new name can be chosen. The browser's current item changes only when fromTimer is set; a find
// from an idle chore updates just the field's own current_.
void FXQFileNameField::applyFind(choreFindData* job) {
    // Cleared before the browser is called, so that an update arriving from it does not commit the
    // same text a second time.
    typed_ = false;
    findsApplied_ += 1;
    if (!browser_ || !job->found) return;
    const FXQFileBrowserItem* found = AsFileItem(job->found.get());
    if (job->file && found) {
        filesOpened_ += 1;
        std::unique_ptr<FXQFileBrowserItem> item(
            browser_->makeFileItem(job->found.get(), job->opened, true));
        if (!item) return;
        if (job->fromTimer) browser_->setCurrentItem(item.get(), true);
        makeCurrent(item.get());
        return;
    }
    if (job->isFolderPath) {
        if (found) {
            if (i_dir* d = found->getDirectory()) browser_->openDirectory(d, true);
            auto* mutableFound = static_cast<FXQFileBrowserItem*>(job->found.get());
            // The flag marks the folder as opened; makeCurrent compares it and so replaces an
            // equal item that lacks it.
            mutableFound->setFlags(mutableFound->getFlags() | kOpenedFlag);
        }
        if (job->fromTimer) browser_->setCurrentItem(job->found.get(), true);
        makeCurrent(job->found.get());
        return;
    }
    FXString name = job->name;
    // The same rule as in openFile, so a file still to be created gets the name that was looked
    // up: "report" becomes "report.ps" here too.
    if (!name.empty() && !job->extension.empty() && WantsExtension(name)) name += job->extension;
    if (found) {
        if (name.empty()) return;
        std::unique_ptr<FXQFileBrowserItem> item(
            browser_->makeFileItem(job->found.get(), name, false));
        if (!item) return;
        if (job->fromTimer) browser_->setCurrentItem(item.get(), true);
        makeCurrent(item.get());
        return;
    }
    std::unique_ptr<FXQBrowserItem> child(browser_->findItemByPath(job->found.get(), name.text()));
    makeCurrent(child ? child.get() : job->found.get());
}

// Keeps the present item when the new one is the same and its opened flag agrees. If only the flag
// differs, the item is replaced. The caller keeps its own item, as a clone is stored.
void FXQFileNameField::makeCurrent(const FXQBrowserItem* item) {
    if (!item) return;
    if (current_ && current_->isSameItem(item)) {
        const FXQFileBrowserItem* a = AsFileItem(current_.get());
        const FXQFileBrowserItem* b = AsFileItem(item);
        if (a && b && (a->getFlags() & kOpenedFlag) == (b->getFlags() & kOpenedFlag)) return;
    }
    current_.reset(item->clone());
}

// ---- settling -----------------------------------------------------------------

int32_t FXQFileNameField::onSettle(FXObject*, FXSelector, void*) {
    settleTimer_ = nullptr;
    // Once a find has been applied typed_ is false, and there is nothing left to settle.
    if (!typed_ || !browser_) return 1;
    // Only folders that stand for a special place resolve a settled name
    // here; the local folders have none, and their names are resolved by
    // the find.
    i_dir* current = browser_->getCurrentDirectory();
    if (!current) return 1;
    std::unique_ptr<i_dir> special(current->OpenKnownFolder(kSettleFolder));
    if (!special) {
        current->ResetError();
        return 1;
    }
    // This job skips resolve: the special folder is the found item and the whole text is the name.
    // With no extension and no file set, applyFind takes its plain-name branch.
    auto job = std::make_unique<choreFindData>();
    job->text = getText();
    job->fromTimer = true;
    job->name = job->text;
    job->browser = browserRef_;
    job->found = std::make_unique<FXQFileBrowserItem>(special.get());
    applyFind(job.get());
    return 1;
}

// ---- completions --------------------------------------------------------------

int32_t FXQFileNameField::onStartCompletion(FXObject*, FXSelector sel, void*) {
    if (FXSELTYPE(sel) == MsgTimeout) completeTimer_ = nullptr;
    // A find that ends after the user has left the field offers nothing.
    if (!browser_ || !hasFocus()) return 1;
    const FXQBrowserItem* base = browser_->getLocation();
    if (!base) base = browser_->getRoot();
    auto job = std::make_unique<choreAutoData>();
    // Taking a new number makes steps of an earlier listing that are still queued fail the test in
    // onCompletionStep.
    job->run = ++completionRun_;
    job->text = getText();
    job->browser = browserRef_;
    if (base) job->folder.reset(browser_->copyItem(base));
    FXQThreadManager* manager = completeControl_.renew(this);
    // Set before the list is filled, so that closing it from now on makes onUnpost bring the
    // recent paths back.
    listMode_ = ListCompletions;
    if (manager->start(&FXQFileNameField::completeWork, job.get())) job.release();
    return 1;
}

void FXQFileNameField::completeWork(FXQThreadManager* manager, void* data) {
    std::unique_ptr<choreAutoData> job(static_cast<choreAutoData*>(data));
    // Without a text, a folder or a browser there is nothing to list. The worker asks for the list
    // to be closed through a chore, which onUnpost passes on to the button.
    if (job->text.empty() || !job->folder || !job->browser) {
        manager->postChore(FXPopup::Unpost, nullptr);
        return;
    }
    {
        FXQNoLogonPrompt quiet;
        const FXQFileBrowserItem* base = AsFileItem(job->folder.get());
        i_dir* baseDir = base ? base->getDirectory() : nullptr;
        // The folder part ends at the last separator; the rest is the name
        // being completed.
        int32_t cut = job->text.length();
        // Walks back to the last separator. "/usr/lo" gives a cut of 5, the folder part "/usr/"
        // and the prefix "lo". With no separator the cut is 0, the folder part is empty and the
        // base folder itself is listed.
        while (cut > 0 &&
               !(baseDir ? baseDir->IsSeparator(job->text[cut - 1]) : job->text[cut - 1] == u'/'))
            --cut;
        job->folderPart = job->text.left(cut);
        job->namePrefix = LowerCase(job->text.mid(cut, job->text.length() - cut));
        job->text = LowerCase(job->text);
        if (!job->folderPart.empty()) {
            std::unique_ptr<FXQBrowserItem> folder(
                job->browser->findItemByPathString(job->folder.get(), job->folderPart));
            // A folder part that cannot be found leaves this null, and the list is closed below
            // instead of showing names from the base folder.
            job->folder = std::move(folder);
        }
    }
    if (!job->folder || !manager->isAlive()) {
        manager->postChore(FXPopup::Unpost, nullptr);
        return;
    }
    if (manager->postChore(CompleteStepId, job.get())) job.release();
}

// Returning 0 asks for another pass with the same job, and 1 ends the listing. The iterator lives
// in the job between passes, so the GUI stays responsive in a large folder.
int32_t FXQFileNameField::onCompletionStep(FXObject*, FXSelector, void* data) {
    auto* job = static_cast<choreAutoData*>(data);
    if (!job || !browser_ || job->run != completionRun_) return 1;
    if (!job->entries) {
        // The listing itself runs here, one entry per pass of the loop.
        job->entries.reset(browser_->createChildIterator(job->folder.get(), 1));
        if (!job->entries || !job->entries->hasMore()) {
            listingsFinished_ += 1;
            sendToButton(FXPopup::Unpost, 1);
            return 1;
        }
    }
    FXQBrowser::iterator* it = job->entries.get();
    if (it->hasMore()) {
        const FXQBrowserItem* entry = it->current();
        const FXString name = entry ? entry->getName() : FXString();
        if (entry && (job->namePrefix.empty() || StartsWithNoCase(name, job->namePrefix)) &&
            browser_->passesFilter(it)) {
            // The typed folder part is kept in front, so choosing an entry replaces the whole
            // text: "/usr/" and "local" give "/usr/local/". The separator added to a folder lets
            // the next find treat it as a folder path.
            FXString candidate = job->folderPart + name;
            if (entry->isContainer()) {
                const FXQFileBrowserItem* f = AsFileItem(entry);
                i_dir* d = f ? f->getContainer() : nullptr;
                candidate += d ? d->GetSeparator() : u'/';
            }
            // The lower-case set removes duplicates: of "Readme" and "README" only the one met
            // first is shown, in its own spelling.
            if (job->candidates.insert(LowerCase(candidate)).second)
                job->shown.push_back(candidate);
            if (job->candidates.size() >= kMostCandidates) {
                listingsFinished_ += 1;
                sendToButton(FXPopup::Unpost, 1);
                return 1;
            }
        }
        it->next();
        // Stops as soon as 15 different names are held, since the test further down will not offer
        // that many and reading on would gain nothing.
        if (it->hasMore() && job->candidates.size() < kMostCandidates - 1) return 0;
    }
    // Finish.
    listingsFinished_ += 1;
    std::vector<FXString> texts = job->shown;
    // When nothing in the folder fits, recent paths that begin with the whole typed text are
    // offered instead.
    if (texts.empty()) texts = recentPaths(getText());
    // Up to 14 texts are offered; with 15 or more the list closes, and the user has to type
    // further to narrow it.
    if (texts.empty() || texts.size() >= kMostCandidates - 1) {
        sendToButton(FXPopup::Unpost, 1);
        return 1;
    }
    // A single proposal equal to the text adds nothing. A typed "docs" still gets "docs/" for a
    // folder, as the separator makes the two differ.
    if (texts.size() == 1 && FXString::compareNoCase(texts[0], getText()) == 0) {
        sendToButton(FXPopup::Unpost, 1);
        return 1;
    }
    std::sort(texts.begin(), texts.end(), [](const FXString& a, const FXString& b) {
        return FXString::compareNoCase(a, b) < 0;
    });
    fillList(texts, ListCompletions);
    sendToButton(FXPopup::Post, 0);
    return 1;
}

// ---- the list -------------------------------------------------------------------

std::vector<FXString> FXQFileNameField::recentPaths(const FXString& text) const {
    std::vector<FXString> out;
    if (!browser_) return out;
    // The limit applies in history order and the sorting comes after: of 20 matching paths, the
    // first 16 in the history are taken and then put in alphabetical order.
    for (const FXString& path : browser_->history()) {
        if (out.size() >= kMostRecent) break;
        if (text.empty() || StartsWithNoCase(path, text)) out.push_back(path);
    }
    std::sort(out.begin(), out.end(), [](const FXString& a, const FXString& b) {
        return FXString::compareNoCase(a, b) < 0;
    });
    return out;
}

void FXQFileNameField::fillList(const std::vector<FXString>& texts, uint32_t mode) {
    listMode_ = mode;
    // Through the list itself: the combo box's own list operations would
    // put a list text (or nothing) into the field over what was typed.
    FXList* list = getList();
    list->clearItems(false);
    for (const FXString& t : texts) list->appendItem(t);
    list->killSelection(false);
    // No row is left current or selected, so the list does not suggest a choice the user has not
    // made.
    list->setCurrentItem(-1, false);
    // The rows are kept between 1 and 10: an empty list still shows 1, 4 texts show 4 and 14 show
    // 10, with the rest reached by scrolling.
    setNumVisible(std::max<int32_t>(1, std::min<int32_t>(int32_t(texts.size()), kMostRows)));
    recalc();
}

void FXQFileNameField::showRecent() {
    fillList(recentPaths(FXString()), ListRecent);
}

int32_t FXQFileNameField::onUnpost(FXObject*, FXSelector sel, void* data) {
    // A worker's request to close the list. It only goes on to the button here; the clean-up below
    // belongs to the command.
    if (FXSELTYPE(sel) == MsgChore) {
        sendToButton(FXPopup::Unpost, reinterpret_cast<uintptr_t>(data));
        return 1;
    }
    // The list was closed.
    stopCompletion();
    FXComboBox::onCmdUnpost(this, sel, data);
    if (listMode_ != ListRecent) showRecent();
    // The listing sends 1 when it has nothing to offer while the user may be typing in mid-text,
    // so the cursor is not moved then.
    if (reinterpret_cast<uintptr_t>(data) != 1)
        if (FXTextField* f = getTextField()) f->moveCursor(f->getText().length());
    return 1;
}

// ---- the browser ----------------------------------------------------------------

int32_t FXQFileNameField::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    browserChanged(uint32_t(reinterpret_cast<uintptr_t>(data)));
    return 0;
}

void FXQFileNameField::browserChanged(uint32_t flags) {
    // The commit comes first because it can change the browser's current item, which is read just
    // below.
    if ((flags & kCommitRequested) && typed_) commitTyped();
    if (!(flags & FXQBrowser::UpdCurrent) || !browser_) return;
    const FXQBrowserItem* item = browser_->getCurrentItem();
    if (!item) {
        if (shown() && isEnabled()) setText(FXString());
        return;
    }
    // The same item as before leaves the text alone, so a path keeps the form in which the user
    // typed it.
    if (current_ && current_->isSameItem(item)) return;
    const FXString text = browser_->getFieldText(item);
    // While a fixed text is shown only current_ follows the browser. An equal text is not set
    // again, which leaves the cursor in place.
    if (fixed_.empty() && text != getText()) {
        setText(text);
        if (FXTextField* f = getTextField()) f->moveCursor(text.length());
    }
    current_.reset(item->clone());
}

// An empty text returns the field to the browser's current item, or to an empty field if there is
// none. fixed_ is stored first, so updates from the browser already follow the new state.
void FXQFileNameField::setFixedText(const FXString& text) {
    fixed_ = text;
    if (!text.empty()) {
        setText(text);
    } else if (browser_ && browser_->getCurrentItem()) {
        setText(browser_->getFieldText(browser_->getCurrentItem()));
    } else {
        setText(FXString());
    }
}

// Does the find's work on the GUI thread and waits for it, because the owner needs the item now.
// The settle timer may keep running: it finds typed_ false and does nothing.
void FXQFileNameField::commitTyped() {
    FXQorvaneApp* app = qapp();
    if (!app || !browser_) return;
    typed_ = false;
    if (findTimer_) findTimer_ = app->removeTimeout(findTimer_);
    if (findChore_) findChore_ = app->removeChore(findChore_);
    // A find still running would only apply what is resolved here.
    findControl_.reset();
    const FXQBrowserItem* base = browser_->getLocation();
    if (!base) base = browser_->getRoot();
    if (!base) return;
    AppBusyGuard busy(app);
    FXQStatus status;
    status.flags = FXQStatusFlag::Text | FXQStatusFlag::NoEvents;
    status.second = Processor::String(Text(kProcessingText, u"Processing, please wait...").text());
    app->setStatus(status);
    // Marked as coming from the timer so that applyFind also sets the browser's current item, and
    // not as a full find, since no completion list is wanted at a commit.
    std::unique_ptr<choreFindData> job = makeFindJob(base, true, false);
    {
        FXQNoLogonPrompt quiet;
        resolve(job.get());
        openFile(job.get());
    }
    applyFind(job.get());
}

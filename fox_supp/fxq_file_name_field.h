// The name field of a file selector: a combo box where a path or a name is
// typed. It keeps its partner file browser in step with the text (a typed
// folder is opened, a typed file selected), lists completions of the typed
// path in its drop-down list, and the recent paths while the text is empty.
//
// Resolving a text and listing candidates may touch slow media, so both
// run on worker threads (one find worker and one completion worker at a
// time, each behind its own thread control); results come back as chores.
// Typing restarts a 100 ms delay before any find.
//
// The completion list belongs to a field that has the focus: a listing
// starts only then, and the focus leaving (or the list closing) ends it,
// steps already queued included, so that no list opens later over a field
// the user has left (it would take the next click and the focus back).
//
// The find worker never opens what is not a regular file: it asks the
// folder for the entry's kind first, so that a FIFO typed into the field
// cannot block it and a device node typed there is never opened.
//
// Threads. Everything but the two workers runs on the GUI thread; a worker
// reads only its own job record (copies of the browser's items and a
// counted reference to the browser) and reaches the field through its
// task manager.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "file/dir.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_thread_manager.h"
#include "toolkit/fx_combo_box.h"

class FXQFileBrowser;
class FXQFileBrowserItem;

class FXQFileNameField : public FXComboBox {
    FXDECLARE(FXQFileNameField)
public:
    enum : uint32_t {
        FindId = 65,
        FullFindId = 66,
        SettleId = 67,
        CompleteId = 68,
        CompleteStepId = 69,
        FindResultId = 70,
    };
    // Option bit: a full find is followed by a completion listing, and
    // typing asks for full finds.
    static constexpr uint32_t kCompleteAfterFullFind = 0x80000000u;
    // List modes.
    enum : uint32_t { ListNothing = 0, ListCompletions = 1, ListRecent = 2 };
    static constexpr int32_t kFindDelay = 100;
    static constexpr int32_t kSettleDelay = 1000;
    static constexpr size_t kMostCandidates = 16;
    static constexpr size_t kMostRecent = 16;
    static constexpr int32_t kMostRows = 10;

    // The field's own width: its list of completions and recent names
    // never widens it, so a long typed path cannot grow the dialog it is in.
    int32_t getDefaultWidth() override;

    // The job and result of one find.
    struct choreFindData : FXQorvaneApp::choreParam {
        FXString text;
        FXString extension;
        bool fromTimer = false;
        bool full = false;
        bool isFolderPath = false;
        FXQBrowserRef browser;
        std::unique_ptr<FXQBrowserItem> base;
        std::unique_ptr<FXQBrowserItem> found;
        FXString name;
        // The name that was opened (the candidate or the name as typed).
        FXString opened;
        std::unique_ptr<si_file> file;
    };

    // The state of one completion listing.
    struct choreAutoData : FXQorvaneApp::choreParam {
        ~choreAutoData() override;
        FXString text;
        FXString folderPart;
        FXString namePrefix;
        FXQBrowserRef browser;
        std::unique_ptr<FXQBrowserItem> folder;
        std::unique_ptr<FXQBrowser::iterator> entries;
        std::set<FXString> candidates;  // lower case
        std::vector<FXString> shown;    // as the folder spells them, sorted
        // The listing's number (see completionRun_).
        uint32_t run = 0;
    };

    FXQFileNameField(FXComposite* parent, FXQFileBrowser* browser, FXObject* target = nullptr,
                     uint32_t selector = 0, uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0,
                     int32_t width = 0, int32_t height = 0);
    ~FXQFileNameField() override;

    void create() override;
    void destroy() override;

    FXQFileBrowser* getBrowser() const { return browser_; }
    uint32_t getListMode() const { return listMode_; }
    const FXQBrowserItem* getCurrentBrowserItem() const { return current_.get(); }
    bool isTyped() const { return typed_; }
    // A text the field shows instead of the current item's (a page's hint
    // that no name is needed); the browser's updates leave it in place.
    // Empty: the field follows the current item again.
    void setFixedText(const FXString& text);
    // How many finds were started and applied, and how many found a file
    // that they opened (for the tests and for a status line).
    uint32_t findsStarted() const { return findsStarted_; }
    uint32_t findsApplied() const { return findsApplied_; }
    uint32_t findsDropped() const { return findsDropped_; }
    uint32_t filesOpened() const { return filesOpened_; }
    uint32_t listingsFinished() const { return listingsFinished_; }

    // Browser notifications (type 38, id 60): bit 0x20, its current item
    // changed; bit 0x800, a commit: a typed text not resolved yet is
    // resolved at once.
    void browserChanged(uint32_t flags);

    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onStartFind(FXObject* sender, FXSelector sel, void* data);
    int32_t onSettle(FXObject* sender, FXSelector sel, void* data);
    int32_t onStartCompletion(FXObject* sender, FXSelector sel, void* data);
    int32_t onCompletionStep(FXObject* sender, FXSelector sel, void* data);
    int32_t onFindResult(FXObject* sender, FXSelector sel, void* data);
    int32_t onUnpost(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileNameField() = default;

private:
    static void findWork(FXQThreadManager* manager, void* data);
    static void completeWork(FXQThreadManager* manager, void* data);
    std::unique_ptr<choreFindData> makeFindJob(const FXQBrowserItem* base, bool fromTimer,
                                               bool full);
    // Resolves job->text under job->base, then opens the file it names
    // when that is a regular file (worker or GUI thread).
    static void resolve(choreFindData* job);
    static void openFile(choreFindData* job);
    // The owner commits while a typed text is not resolved yet: resolved
    // now, with the application marked busy.
    void commitTyped();
    void applyFind(choreFindData* job);
    void makeCurrent(const FXQBrowserItem* item);
    void showRecent();
    void fillList(const std::vector<FXString>& texts, uint32_t mode);
    std::vector<FXString> recentPaths(const FXString& text) const;
    void stopCompletion();
    void dropTimers();
    void sendToButton(uint32_t id, uintptr_t data);
    FXQorvaneApp* qapp() const;

    FXQFileBrowser* browser_ = nullptr;
    FXQBrowserRef browserRef_;
    FXTimerHandle findTimer_ = nullptr;
    FXTimerHandle settleTimer_ = nullptr;
    FXTimerHandle completeTimer_ = nullptr;
    FXChoreHandle findChore_ = nullptr;
    uint32_t listMode_ = ListNothing;
    std::unique_ptr<FXQBrowserItem> current_;
    FXQThreadControl completeControl_;
    FXQThreadControl findControl_;
    // The number of the listing under way; stopping one moves it on, and a
    // queued step of another number is dropped.
    uint32_t completionRun_ = 0;
    bool typed_ = false;
    FXString fixed_;
    bool registered_ = false;
    uint32_t findsStarted_ = 0;
    uint32_t findsApplied_ = 0;
    uint32_t findsDropped_ = 0;
    uint32_t filesOpened_ = 0;
    uint32_t listingsFinished_ = 0;
};

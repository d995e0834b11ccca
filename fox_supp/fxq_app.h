// FXQorvaneApp: the application of every GUI program. On top of the
// toolkit's application it keeps named fonts and colours, caches of the
// pictures and icons it loads, the application progress (a splash window
// before the event loop runs, a progress dialog afterwards, plus any number
// of status views), the cross-thread chore queue and the three executors,
// a help hook, the prompt for network logon credentials and the rule that
// an error escaping an event handler is shown instead of ending the program.
//
// Threads. The application belongs to the thread that constructed it (the
// GUI thread). Any thread may call isGuiThread, wakeEventLoop, the chore
// operations, callLocked, postToGui, setStatus, beginProgress, endProgress
// and runModalWhileEvents (which runs nothing off the GUI thread). A modal
// loop (runModalFor, a dialog's execute) runs on the GUI thread only: asked
// for on another thread it is refused and logged; a worker's question goes
// through serialize, which waits for the GUI thread's answer.
//
// Executors. executeAsync runs a job on a pooled worker while the GUI
// thread keeps serving events; whatever the job throws comes back on the
// GUI thread as a Common::Error (an error value as it is, memory
// exhaustion as the runtime's out-of-memory number, anything else as a
// worker-exception error naming it), after the worker is parked and
// progress has ended. callLocked runs a function on the calling thread
// under the GUI lock; postToGui queues it for the GUI thread.
//
// Logon prompts. Every way out of a prompt lowers the nesting and resumes
// the toolkit's queues; the entered password is handed to the folder and
// then wiped from the record and the dialog; it never reaches a trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <pthread.h>

#include "fox_supp/fxq_joins.h"
#include "processor/listen_pool.h"
#include "processor/mutex.h"
#include "processor/progress.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_shell.h"

class FXQorvaneApp;
class rio_dir;

// The status record: the progress record of the lower layers (flags,
// value, title in first, text in second) and the GUI-only fields.
struct FXQStatus : Processor::SimpleProgress {
    int32_t attribute = 0;
    FXId* icon = nullptr;
    int32_t iconArg1 = 0;
    int32_t iconArg2 = 0;
};

// Flag bits of a status record.
namespace FXQStatusFlag {
constexpr uint32_t Text = 0x1;
constexpr uint32_t Value = 0x2;
constexpr uint32_t Title = 0x4;
constexpr uint32_t KeepBar = 0x40;
constexpr uint32_t Quiet = 0x80;
constexpr uint32_t LongOperation = 0x100;
constexpr uint32_t NoEvents = 0x200;
constexpr uint32_t WindowOnly = 0x1000;
constexpr uint32_t NoWindow = 0x2000;
constexpr uint32_t Keep = 0x4000;
constexpr uint32_t AskProgress = 0x8000;
constexpr uint32_t Attribute = 0x10000;
constexpr uint32_t Icon = 0x20000;
constexpr uint32_t IconFirst = 0x40000;
constexpr uint32_t IconSecond = 0x80000;
}  // namespace FXQStatusFlag

// The application's Processor::Progress: reports of the lower layers go to
// setStatus; after the application is gone it answers false.
class FXQorvaneAppProgress : public virtual Processor::Progress {
    PROCESSOR_IMPLEMENTS(Processor::Progress)
public:
    explicit FXQorvaneAppProgress(FXQorvaneApp* app) : app_(app) {}
    bool SetProgress(const Processor::SimpleProgress& progress) override;
    void unbind() { app_.store(nullptr, std::memory_order_release); }

private:
    std::atomic<FXQorvaneApp*> app_;
};

// A name of static storage (a literal): the address-keyed caches take only
// these, so that an address can never be reused by another name.
struct FXQStaticName {
    consteval FXQStaticName(const char* name) : text(name) {}
    const char* text;
};

// The help-request record of showHelp. It begins with the toolkit's own
// record (FXShell's help command sends that alone), marked by its kind, so
// that showHelp can tell the two apart.
struct FXQHelpRequest : FXHelpRequest {
    static constexpr int32_t kKind = 0x51480001;
    FXQHelpRequest() { kind = kKind; }
    FXString text;
    uint32_t flags = 0;  // bit 1: popup help with charText
    FXWindow* window = nullptr;
    int16_t x = 0, y = 0;
    const char* charText = nullptr;
    // Help window requests: the topic number (0 the home page), and a help
    // document held in memory (used only when both are non-zero).
    uint32_t topic = 0;
    const void* data = nullptr;
    uint32_t size = 0;
};

class FXQorvaneApp : public FXApp {
    FXDECLARE(FXQorvaneApp)
public:
    // Polymorphic base of every chore parameter; the queue owns it.
    class choreParam {
    public:
        virtual ~choreParam() = default;
    };
    using Job = int32_t (*)(void* argument);

    FXQorvaneApp(const FXString& appName, const FXString& vendorName);
    ~FXQorvaneApp() override;

    static FXQorvaneApp* instance() { return static_cast<FXQorvaneApp*>(FXApp::instance()); }

    // Overrides of the toolkit's application.
    void init(int& argc, char** argv) override;
    void create() override;
    void destroy() override;
    int32_t run() override;
    void exit(int32_t code) override;
    bool peekEvent() override;
    bool runOneEvent() override;
    // A keyboard layout switch goes to the keyboard-layout indicator.
    void dispatchEvent(GrEvent* event) override;
    bool runModalWhileEvents(FXWindow* window) override;
    int32_t runModalFor(FXWindow* window) override;
    bool runChore() override;
    size_t queuedChores() const override;
    void windowRemoved(FXWindow* window) override;
    FXRegistry* createRegistry() override;
    FXId* createImage(const FXString& name, uint32_t options, int32_t cache, void* extra) override;
    FXId* createIcon(const FXString& name, uint32_t options, uint32_t transparent, int32_t cache,
                     void* extra) override;
    void releaseResource(FXId* object) override;
    bool queryFeature() override;
    bool showHelp(void* request) override;
    bool getDefaultColor(uint32_t index, FXColor& out) override;
    bool getDefaultFontDesc(uint32_t kind, FXFontSpec& out) override;
    void suspendTimers() override;
    void resumeTimers() override;

    // New operations.
    virtual bool queryFlagA() { return false; }
    virtual FXString getDefaultText() { return FXString(); }
    virtual bool isRunning() { return running_; }
    virtual void setRunning(bool running) { running_ = running; }
    virtual void installLogonHandler();
    virtual void removeLogonHandler();
    virtual bool queryFlagB() { return false; }
    virtual bool queryFlagC() { return false; }
    virtual FXQProgressWindow createSplashWindow();
    virtual FXQProgressWindow createProgressWindow();
    virtual bool askLogon(rio_dir* folder, const char16_t* user);
    virtual bool applyStatus(const FXQStatus& status);
    virtual FXColor getBannerColor();

    bool isGuiThread() const;
    // Modal loops refused because they were asked for off the GUI thread
    // (each is logged as an internal error; a worker asks through
    // serialize).
    uint32_t refusedModalLoops() const { return refusedModalLoops_.load(); }
    void wakeEventLoop();
    Processor::AutoRef<Processor::Progress> getProgress();
    Processor::AutoRef<Processor::Messenger> getMessenger();
    uint32_t showMessage(const Processor::DaTextRecord& message);
    void setHelpHandler(const FXString& topic, bool (*handler)(FXQHelpRequest*));
    void noteStartOption(const FXString&) {}
    bool isReadyToRun() { return true; }
    bool isExiting() const { return exiting_; }

    // Address-keyed picture caches (names of static storage only).
    FXId* getImage(FXQStaticName name, uint32_t options);
    FXId* getIcon(FXQStaticName name, uint32_t options, uint32_t transparent = 0);
    using FXApp::getIcon;
    using FXApp::getImage;

    // Chores. Workers post and drop them while the application may be
    // going away: once its destructor began, a post frees its parameter and
    // a removal does nothing (its chores go with it).
    void postChore(FXObject* target, uint32_t id, choreParam* param, uintptr_t word, bool replace);
    void removeChoresFor(FXObject* target, uint32_t id);
    // The same for a caller on another thread that holds no application of
    // its own, through the application whose chores are open now: false
    // when there is none (the parameter then stays the caller's); a removal
    // only when that application is `app`.
    static bool postChoreToOpen(FXObject* target, uint32_t id, choreParam* param, uintptr_t word,
                                bool replace);
    static void removeChoresIfOpen(FXQorvaneApp* app, FXObject* target);
    // As postChoreToOpen, only from a thread other than that application's
    // GUI thread (false on the GUI thread itself).
    static bool postChoreFromWorker(FXObject* target, uint32_t id, choreParam* param);
    void clearChores();
    size_t choreCount();

    // Executors.
    int32_t executeAsync(Job job, void* argument);
    int32_t callLocked(Job job, void* argument);
    int32_t postToGui(Job job, void* argument);
    // The serializer: runs the job on the GUI thread and answers its result.
    // From the GUI thread it runs at once; from another thread it is queued
    // and the caller waits until it ran (what it threw is thrown again on
    // the caller's thread). The GUI thread must be serving events. Asked
    // from inside callLocked, the caller gives up the GUI lock while it
    // waits and takes it back after.
    int32_t serialize(Job job, void* argument);
    size_t idleWorkerCount() const { return idleWorkers_.size(); }
    size_t busyWorkerCount() const { return busyWorkers_.size(); }

    // Status and progress.
    bool setStatus(const FXQStatus& status);
    int32_t beginProgress();
    int32_t endProgress(int32_t depth);
    void addStatusListener(FXQProgressBase* view);
    void removeStatusListener(FXQProgressBase* view);
    int32_t getProgressDepth() const { return progressDepth_; }
    uint32_t getStatusFlags() const { return statusFlags_; }
    FXQProgressWindow getProgressWindow() const { return progressWindow_; }
    bool isOperationTimerArmed() const { return operationTimer_ != nullptr; }

    // The texts set by the program (title, logon title, logon prompt format
    // with "{0}" the folder and "{1}" its parent).
    static void setProgramTexts(const FXString& title, const FXString& logonTitle,
                                const FXString& logonFormat);

    // Message handlers.
    int32_t onOperationTimer(FXObject*, FXSelector, void*);
    int32_t onGuiCall(FXObject*, FXSelector, void*);

    // The chore record; the plain word is pointer-sized, as it is handed on
    // as the message data.
    struct ChoreRecord {
        FXObject* target = nullptr;
        uint32_t id = 0;
        choreParam* param = nullptr;
        uintptr_t word = 0;
    };

protected:
    FXQorvaneApp() = default;

private:
    struct Worker {
        std::unique_ptr<Processor::ThreadUnx> thread;
        Processor::RefPtr<Processor::Listener> listener;
        void retire() noexcept;
    };
    struct Cache;

    // Progress steps run under the GUI lock.
    bool broadcast(const FXQStatus& status);
    int32_t beginLocked(int32_t step, FXQProgressWindow window);
    FXQProgressWindow endLocked(int32_t depth);
    void applyTo(FXQProgressBase* view, const FXQStatus& status, bool show);
    void makeProgressWindow();
    void deleteProgressWindow(FXQProgressWindow& window);
    FXObject* objectOfWindow(FXWindow* window) const;

    uintptr_t prevLogonHandler_ = 0;
    FXQorvaneApp* prevApp_ = nullptr;
    bool running_ = false;
    bool exiting_ = false;
    FXQProgressWindow progressWindow_;
    std::set<FXQProgressBase*> statusListeners_;
    int32_t progressDepth_ = 0;
    uint32_t statusFlags_ = 0;
    std::unique_ptr<Cache> cache_;
    FXTimerHandle operationTimer_ = nullptr;
    pthread_t guiThread_{};
    std::atomic<uint32_t> refusedModalLoops_{0};
    // The process's chore lock (choreLock), and the application whose
    // chores are open: set by the constructor, cleared first thing by the
    // destructor, both under the lock.
    static Processor::Mutex& choreLock();
    static FXQorvaneApp*& openChores();
    Processor::Mutex* choreMutex_ = nullptr;
    std::vector<Worker> busyWorkers_;
    std::vector<Worker> idleWorkers_;
    FXString helpTopic_;
    bool (*helpHandler_)(FXQHelpRequest*) = nullptr;
    std::list<ChoreRecord> chores_;
    std::list<ChoreRecord> setAsideChores_;
    Processor::RefPtr<FXQorvaneAppProgress> progress_;
    Processor::AutoRef<Processor::Messenger> messenger_;
    FXWindow* keyboardIndicator_ = nullptr;

public:
    // The keyboard-layout indicator, when the keyboard has several layouts.
    FXWindow* keyboardIndicator() const { return keyboardIndicator_; }
};

// Typed front end of the three executors: calls (object->*member)(args...)
// through the executor given (&FXQorvaneApp::executeAsync, callLocked or
// postToGui) and answers the member's result (a bool as 0 or 1; nothing
// for postToGui, which returns before the call). The arguments are copied
// into the call record, so a call queued for the GUI thread never reads the
// caller's stack. A virtual member is resolved on the object at call time.
// A null application throws the null-reference error.
using FXQExecutor = int32_t (FXQorvaneApp::*)(FXQorvaneApp::Job, void*);

template <class T, class R, class... A, class... P>
int32_t FXQCall(FXQorvaneApp* app, FXQExecutor executor, T* object, R (T::*member)(A...),
                P&&... args) {
    if (!app) Processor::ThrowNullReference();
    struct Record {
        T* object;
        R (T::*member)(A...);
        std::tuple<std::decay_t<P>...> args;
        int32_t result = 0;
        bool owned = false;
    };
    auto* record =
        new Record{object, member, std::tuple<std::decay_t<P>...>(std::forward<P>(args)...)};
    const bool queued = executor == &FXQorvaneApp::postToGui;
    record->owned = queued;
    const FXQorvaneApp::Job thunk = [](void* p) -> int32_t {
        std::unique_ptr<Record> drop;
        auto* r = static_cast<Record*>(p);
        if (r->owned) drop.reset(r);
        if constexpr (std::is_void_v<R>) {
            std::apply([r](auto&... a) { (r->object->*(r->member))(a...); }, r->args);
            r->result = 0;
        } else {
            r->result = int32_t(
                std::apply([r](auto&... a) { return (r->object->*(r->member))(a...); }, r->args));
        }
        return r->result;
    };
    if (queued) {
        try {
            return (app->*executor)(thunk, record);
        } catch (...) {
            delete record;
            throw;
        }
    }
    std::unique_ptr<Record> hold(record);
    (app->*executor)(thunk, record);
    return record->result;
}

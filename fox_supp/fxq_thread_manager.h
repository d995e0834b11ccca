// Background work of a widget: a worker thread that must never touch a
// widget that went away or restarted its work.
//
// FXQThreadManager is the counted meeting point of one worker and one
// widget. The widget keeps its current manager in an FXQThreadControl;
// starting new work resets the control (the old manager is abandoned and
// detached, and its worker finishes unseen) and makes a new _taskManager.
// The worker holds a reference for its lifetime, so the manager is freed at
// whichever end lets go last.
//
// Workers read the widget only between lockWidget and unlockWidget (the
// proxy mutex) and hand results back with postChore, which posts only while
// the widget is attached and the manager alive. "alive" is atomic: the
// worker reads it under the proxy mutex while abandon writes it under the
// object mutex, and neither mutex orders the two.
//
// Threads. The GUI thread makes, starts and resets managers; one worker per
// manager. Reset takes the object mutex (abandon) and then the proxy mutex
// (detach), never both at once, so it cannot deadlock against a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "fox_supp/fxq_app.h"
#include "processor/mutex.h"
#include "processor/object.h"
#include "processor/thread.h"

class FXWindow;

class FXQThreadManager : public Processor::RefObject, public Processor::ProtectedObject {
public:
    // The worker's function: its manager and its job record (which it owns).
    using Work = void (*)(FXQThreadManager* manager, void* data);

    explicit FXQThreadManager(FXWindow* widget);
    ~FXQThreadManager() override;
    FXQThreadManager(const FXQThreadManager&) = delete;
    FXQThreadManager& operator=(const FXQThreadManager&) = delete;

    // Starts the one worker thread of the manager running work(this, data);
    // a manager that already has a thread starts nothing. True when this
    // call started the worker; otherwise (a thread already there, or the
    // platform refused one) the job record stays the caller's to free.
    bool start(Work work, void* data);

    // The widget under the proxy mutex (null once detached).
    FXWindow* lockWidget();
    void unlockWidget();

    // Posts a chore for the widget (id, data, the plain word, whether queued
    // chores of the same id are dropped first) when the widget is attached
    // and the manager alive; true when posted. Data not posted stays the
    // caller's to free.
    bool postChore(uint32_t id, FXQorvaneApp::choreParam* data, uintptr_t word = 0,
                   bool replace = false);

    void abandon();
    void detach();
    bool isAlive() const { return alive_.load(std::memory_order_acquire); }

protected:
    // Called under the proxy mutex with the widget just before it is
    // forgotten.
    virtual void widgetDetached(FXWindow* widget);

private:
    static uint32_t entry(void* record);

    FXWindow* widget_;
    Processor::Mutex proxyMutex_{};
    std::atomic<bool> alive_{true};
    std::unique_ptr<Processor::ThreadUnx> thread_;
};

// The concrete manager that widgets allocate.
class _taskManager : public FXQThreadManager {
public:
    using FXQThreadManager::FXQThreadManager;
};

// The member of a widget that holds its current manager.
class FXQThreadControl {
public:
    FXQThreadControl() = default;
    virtual ~FXQThreadControl();
    FXQThreadControl(const FXQThreadControl&) = delete;
    FXQThreadControl& operator=(const FXQThreadControl&) = delete;

    // Cuts the current manager loose: abandon, detach, drop the reference.
    void reset();
    // Resets, then holds a new manager for the widget and answers it.
    FXQThreadManager* renew(FXWindow* widget);
    // Resets, then holds the given manager (a counted reference is taken).
    void hold(FXQThreadManager* manager);
    FXQThreadManager* get() const { return manager_.Get(); }

private:
    Processor::RefPtr<FXQThreadManager> manager_;
};

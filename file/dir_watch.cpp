/*
 * Polls subscribed directories with stat on one shared thread and tells a directory's target when
 * the modification time changes. Subscribe creates the watch, links it into a circular ring and
 * starts the thread on first use. The thread samples the watch at the cursor and, on a change,
 * unlinks it before calling the target, so it rests until Resume or a new Subscribe links it
 * again. One mutex guards the ring and the watch records; the thread gives it up only while
 * waiting and while calling the target.
 */
#include "file/dir_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "file/posix_dir.h"
#include "processor/plain_thread.h"

using namespace Processor;

// One per subscribed directory, owned by the watcher. The watch keeps its own
// copy of the path, so it never reaches back into a directory object that
// may have gone.
struct DirectoryWatch {
    std::string path;
    i_dir::notification* target = nullptr;
    int64_t seconds = 0;
    int64_t nanoseconds = -1;  // (0, -1) not sampled yet, (0, -2) unreadable
    bool linked = false;
    // Counts the directory objects that share the record: the subscriber, and the temporary one
    // handed to the target during a report.
    int32_t users = 1;
    DirectoryWatch* previous = nullptr;
    DirectoryWatch* next = nullptr;
};

namespace {

struct WatcherState {
    std::mutex lock;
    std::condition_variable wake;
    // The watch to sample next; null exactly when the ring is empty.
    DirectoryWatch* cursor = nullptr;
    int32_t linked = 0;
    bool thread_started = false;
};

// Never destroyed: the thread waits on it until the process ends.
WatcherState& State() {
    static WatcherState* state = new WatcherState;
    return *state;
}

// Under the lock.
void LinkWatch(WatcherState& s, DirectoryWatch* w) {
    if (w->linked) return;
    w->linked = true;
    ++s.linked;
    if (!s.cursor) {
        w->previous = w->next = w;
        s.cursor = w;
        s.wake.notify_all();
        return;
    }
    // Just before the cursor: visited last in the current round.
    DirectoryWatch* before = s.cursor->previous;
    w->next = s.cursor;
    w->previous = before;
    before->next = w;
    s.cursor->previous = w;
}

// Under the lock. A watch that is not in the ring is left alone: a reported
// watch rests outside the ring until it is resumed.
void UnlinkWatch(WatcherState& s, DirectoryWatch* w) {
    if (!w->linked) return;
    w->linked = false;
    --s.linked;
    if (w->next == w) {
        s.cursor = nullptr;
    } else {
        // The cursor must not stay on a watch that leaves the ring, since the record may be freed
        // right after.
        if (s.cursor == w) s.cursor = w->next;
        w->previous->next = w->next;
        w->next->previous = w->previous;
    }
    w->previous = w->next = nullptr;
}

// Under the lock: one user fewer; the last one frees the watch.
void DropUser(WatcherState& s, DirectoryWatch* w) {
    if (--w->users > 0) return;
    UnlinkWatch(s, w);
    if (w->target) w->target->Release();
    delete w;
}

// A failed stat gives (0, -2), which differs from a real time and from the not-sampled mark, so a
// directory that vanishes or comes back counts as changed.
void Sample(DirectoryWatch* w, int64_t& seconds, int64_t& nanoseconds) {
    struct stat64 st;
    if (::stat64(w->path.c_str(), &st) != 0) {
        seconds = 0;
        nanoseconds = -2;
        return;
    }
    seconds = int64_t(st.st_mtim.tv_sec);
    nanoseconds = int64_t(st.st_mtim.tv_nsec);
}

uint32_t WatcherThread(void*) {
    WatcherState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        if (!s.cursor) {
            // The cursor is tested again after waking, since a wait can end without a notify.
            s.wake.wait(hold);
            continue;
        }
        DirectoryWatch* w = s.cursor;
        s.cursor = w->next;
        int64_t seconds, nanoseconds;
        Sample(w, seconds, nanoseconds);
        bool changed = false;
        if (seconds != w->seconds || nanoseconds != w->nanoseconds) {
            // The first sample only sets the baseline and is not reported.
            bool first = w->seconds == 0 && w->nanoseconds == -1;
            w->seconds = seconds;
            w->nanoseconds = nanoseconds;
            changed = !first;
        }
        if (changed) {
            UnlinkWatch(s, w);
            // This share belongs to the temporary directory and keeps the record alive if the
            // subscriber ends its own while the lock is open.
            ++w->users;
            i_dir::notification* target = w->target;
            posix_dir* temporary = new (std::nothrow) posix_dir(w->path, w);
            if (temporary && target) {
                // The extra reference keeps the target alive if Subscribe replaces or drops it
                // during the call. The call runs unlocked because the target may come back into
                // functions that take this same mutex.
                target->AddRef();
                hold.unlock();
                target->DirectoryChanged(temporary);
                target->Release();
                // Its destructor ends its share of the watch.
                delete temporary;
                hold.lock();
            } else {
                delete temporary;
                if (!temporary) DropUser(s, w);
            }
            if (!s.cursor) continue;
        }
        int32_t linked = s.linked > 0 ? s.linked : 1;
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(DirectoryWatcher::PollInterval(linked));
        s.wake.wait_until(hold, until);
    }
    return 0;
}

}  // namespace

int64_t DirectoryWatcher::PollInterval(int32_t linked) noexcept {
    if (linked < 1) linked = 1;
    // With 4 watches the share is 250 ms; with 20 it would be 50 ms, so the floor of 100 ms
    // applies and a round takes about two seconds.
    int64_t share = 1000 / linked;
    return share > 100 ? share : 100;
}

void DirectoryWatcher::Subscribe(posix_dir* dir, i_dir::notification* target) {
    WatcherState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    if (!target) {
        if (dir->watch_) DropUser(s, dir->watch_);
        dir->watch_ = nullptr;
        hold.unlock();
        dir->ResetError();
        return;
    }
    // A known watch changes its target but keeps its last sample, so a change made while it rested
    // is reported at its next poll.
    if (dir->watch_) {
        DirectoryWatch* w = dir->watch_;
        if (w->target) w->target->Release();
        target->AddRef();
        w->target = target;
        LinkWatch(s, w);
        hold.unlock();
        dir->ResetError();
        return;
    }
    // Tested and set under the lock, so two first subscribers cannot start two threads.
    if (!s.thread_started) {
        Plain::ThreadHandle thread = nullptr;
        if (!Plain::Thread::Start(&thread, WatcherThread, nullptr)) {
            hold.unlock();
            dir->RecordError(COMMON_HERE, Err::OpenError);
            return;
        }
        // The thread runs until the process ends.
        Plain::Thread::Release(thread);
        s.thread_started = true;
    }
    auto* w = new (std::nothrow) DirectoryWatch;
    if (!w) {
        hold.unlock();
        dir->RecordError(COMMON_HERE, Err::OutOfMemory);
        return;
    }
    w->path = dir->path_;
    target->AddRef();
    w->target = target;
    dir->watch_ = w;
    LinkWatch(s, w);
    hold.unlock();
    dir->ResetError();
}

void DirectoryWatcher::Resume(posix_dir* dir) {
    WatcherState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    if (dir->watch_) LinkWatch(s, dir->watch_);
}

void DirectoryWatcher::End(posix_dir* dir) {
    WatcherState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    if (dir->watch_) DropUser(s, dir->watch_);
    dir->watch_ = nullptr;
}

int32_t DirectoryWatcher::LinkedCount() {
    WatcherState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.linked;
}

bool DirectoryWatcher::IsLinked(posix_dir* dir) {
    WatcherState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return dir->watch_ && dir->watch_->linked;
}

bool DirectoryWatcher::HasSampled(posix_dir* dir) {
    WatcherState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return dir->watch_ && !(dir->watch_->seconds == 0 && dir->watch_->nanoseconds == -1);
}

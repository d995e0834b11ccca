// Change watching: a change is reported once and then rests until resumed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "file/dir_watch.h"
#include "file/posix_dir.h"
#include "file/tests/test_util.h"

using namespace Processor;
using filetest::TempDir;

namespace {

// Waits are generous: the watcher polls each directory about once a second,
// so a report normally comes within one or two seconds.
constexpr auto kReportWait = std::chrono::seconds(20);

class Recorder : public i_dir::notification {
public:
    void DirectoryChanged(i_dir* directory) override {
        std::lock_guard<std::mutex> hold(lock);
        ++reports;
        last_path = static_cast<posix_dir*>(directory)->NativePath();
        if (on_change) on_change(directory);
        changed.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kReportWait, [&] { return reports >= count; });
    }
    int Reports() {
        std::lock_guard<std::mutex> hold(lock);
        return reports;
    }

    std::mutex lock;
    std::condition_variable changed;
    int reports = 0;
    std::string last_path;
    std::function<void(i_dir*)> on_change;
};

int64_t ModificationNs(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Adds files to the folder until its modification time has moved: the
// kernel stamps times from a coarse clock, so one quick change may keep the
// time the folder already had.
void Touch(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    int64_t before = ModificationNs(folder);
    for (int i = 0; ModificationNs(folder) == before; ++i) {
        filetest::WriteFile(path + "." + std::to_string(i), "x");
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits until the watcher has taken its first sample of the directory, so
// that the change that follows is a change and not the first sample.
void WaitForFirstSample(posix_dir* dir) {
    auto until = std::chrono::steady_clock::now() + kReportWait;
    while (!DirectoryWatcher::HasSampled(dir) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(DirectoryWatcher::HasSampled(dir));
}

TEST(DirectoryWatch, PollIntervalIsShared) {
    EXPECT_EQ(DirectoryWatcher::PollInterval(1), 1000);
    EXPECT_EQ(DirectoryWatcher::PollInterval(4), 250);
    EXPECT_EQ(DirectoryWatcher::PollInterval(10), 100);
    EXPECT_EQ(DirectoryWatcher::PollInterval(20), 100);
    EXPECT_EQ(DirectoryWatcher::PollInterval(0), 1000);
}

TEST(DirectoryWatch, ReportsOnceUntilResumed) {
    TempDir tmp;
    posix_dir dir(tmp.path());
    auto* r = new Recorder;
    dir.Subscribe(r);
    ASSERT_TRUE(dir.Succeeded());
    EXPECT_TRUE(DirectoryWatcher::IsLinked(&dir));
    WaitForFirstSample(&dir);
    EXPECT_EQ(r->Reports(), 0);  // the first sample is not a change
    Touch(tmp / "a");
    ASSERT_TRUE(r->WaitFor(1));
    EXPECT_EQ(r->last_path, tmp.path());
    // Reported: the watch rests outside the ring.
    EXPECT_FALSE(DirectoryWatcher::IsLinked(&dir));
    dir.ResumeWatching();
    EXPECT_TRUE(DirectoryWatcher::IsLinked(&dir));
    Touch(tmp / "b");
    ASSERT_TRUE(r->WaitFor(2));
    dir.Subscribe(nullptr);
    r->Release();
}

TEST(DirectoryWatch, EndingTheSubscriptionInsideTheReport) {
    TempDir tmp;
    int32_t linked_before = DirectoryWatcher::LinkedCount();
    auto* owner = new posix_dir(tmp.path());
    auto* r = new Recorder;
    std::atomic<bool> resumed{false};
    r->on_change = [&](i_dir* temporary) {
        // The owner goes while the report runs; the temporary directory
        // still shares the watch and may resume it.
        delete owner;
        owner = nullptr;
        temporary->ResumeWatching();
        resumed = true;
    };
    owner->Subscribe(r);
    WaitForFirstSample(owner);
    Touch(tmp / "a");
    ASSERT_TRUE(r->WaitFor(1));
    // The watch went with the temporary directory, and the ring count is
    // back where it was (a watch unlinked twice would have lowered it).
    for (int i = 0; i < 100 && DirectoryWatcher::LinkedCount() != linked_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DirectoryWatcher::LinkedCount(), linked_before);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(r->RefCount(), 1);
    r->Release();
}

TEST(DirectoryWatch, EndingAReportedWatchKeepsTheRingCount) {
    TempDir tmp;
    int32_t before = DirectoryWatcher::LinkedCount();
    posix_dir dir(tmp.path());
    auto* r = new Recorder;
    dir.Subscribe(r);
    EXPECT_EQ(DirectoryWatcher::LinkedCount(), before + 1);
    WaitForFirstSample(&dir);
    Touch(tmp / "a");
    ASSERT_TRUE(r->WaitFor(1));
    // Wait until the report is over (the temporary directory is gone).
    for (int i = 0; i < 100 && r->RefCount() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DirectoryWatcher::LinkedCount(), before);
    dir.Subscribe(nullptr);  // the watch is not in the ring any more
    EXPECT_EQ(DirectoryWatcher::LinkedCount(), before);
    EXPECT_EQ(r->RefCount(), 1);
    r->Release();
}

TEST(DirectoryWatch, RemovedDirectoryIsReportedOnce) {
    TempDir tmp;
    std::string watched = tmp / "w";
    ASSERT_EQ(::mkdir(watched.c_str(), 0755), 0);
    posix_dir dir(watched);
    auto* r = new Recorder;
    dir.Subscribe(r);
    WaitForFirstSample(&dir);
    ASSERT_EQ(::rmdir(watched.c_str()), 0);
    ASSERT_TRUE(r->WaitFor(1));
    dir.Subscribe(nullptr);
    r->Release();
}

TEST(DirectoryWatch, SecondNotificationReplacesTheFirst) {
    TempDir tmp;
    posix_dir dir(tmp.path());
    auto* first = new Recorder;
    auto* second = new Recorder;
    dir.Subscribe(first);
    EXPECT_EQ(first->RefCount(), 2);
    dir.Subscribe(second);
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 2);
    WaitForFirstSample(&dir);
    Touch(tmp / "a");
    ASSERT_TRUE(second->WaitFor(1));
    EXPECT_EQ(first->Reports(), 0);
    dir.Subscribe(nullptr);
    first->Release();
    second->Release();
}

TEST(DirectoryWatch, UnsubscribingAnUnwatchedDirectoryOnlyResetsItsError) {
    TempDir tmp;
    posix_dir dir(tmp.path());
    dir.RecordError(COMMON_HERE, Err::ReadError);
    dir.Subscribe(nullptr);
    EXPECT_TRUE(dir.Succeeded());
    dir.ResumeWatching();
    EXPECT_FALSE(DirectoryWatcher::IsLinked(&dir));
}

}  // namespace

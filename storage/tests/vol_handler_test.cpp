/*
 * Checks volume locking, binding and reference counting through small handlers that override just
 * the virtual calls a case needs. The lock cases make the volume report itself in use, so
 * lock_volume has to try for a lock and then consult the progress and question hooks. Those hooks,
 * the progress record and the ignored-lock counters are shared by the whole process. Each lock
 * case therefore declares a HookGuard before its handlers, so that they are destroyed first and
 * can still count down.
 */
#include <gtest/gtest.h>

#include <vector>

#include "storage/disk_hooks.h"
#include "storage/errors_disk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"

namespace {

// Clears the counters as well as the hooks: a nonzero ignored count left by one test would let
// refused locks in the next one pass without a question.
struct HookGuard {
    DiskHooks::Saved saved = DiskHooks::SaveAll();
    ~HookGuard() {
        DiskHooks::RestoreAll(saved);
        DiskHooks::Progress() = {};
        ResetIgnoredLockCounts();
    }
};

struct Report {
    uintptr_t context;
    uint32_t current, total, flag;
};
std::vector<Report> g_reports;
void RecordProgress(uintptr_t c, uint32_t cur, uint32_t tot, uint32_t f) {
    g_reports.push_back({c, cur, tot, f});
}

std::vector<int32_t> g_answers;
std::vector<uint32_t> g_codes;
// Hands out the scripted answers in order and logs each code. With the script used up it answers
// 1, cancel, so a handler that keeps retrying ends instead of looping forever.
int32_t Answer(uintptr_t, uint32_t code, const Processor::String&) {
    g_codes.push_back(code);
    if (g_answers.empty()) return 1;
    int32_t a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

// A volume in use by the system that refuses every lock.
class busy_handler : public vol_handler {
public:
    busy_handler() : vol_handler(0) {}
    uint64_t in_use_count() const override { return 1; }
    bool try_lock() override { return grant; }
    uint32_t close_users() override { return ++closed; }
    bool release_device_lock() override { return ++released, true; }
    bool grant = false;
    int closed = 0;
    int released = 0;
};

}  // namespace

// The early return comes before any mode, counter or progress record is touched.
TEST(VolHandler, DeviceLockWithOtherBitsFailsAtOnce) {
    HookGuard g;
    busy_handler h;
    EXPECT_FALSE(h.lock_volume(9, 1, true));
    EXPECT_EQ(h.lock_modes, 0u);
}

// No batch is announced, so the lock makes its own record of 0 of 1, reports it, counts to 1 of 1
// and clears it. The closing report carries context 0, not 42.
TEST(VolHandler, SingleLockReportsProgressAndLeavesTheRecordEmpty) {
    HookGuard g;
    DiskHooks::SetLockProgress(RecordProgress);
    g_reports.clear();
    busy_handler h;
    h.grant = true;
    EXPECT_TRUE(h.lock_volume(kLockShared, 42, false));
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].context, 42u);
    EXPECT_EQ(g_reports[0].current, 0u);
    EXPECT_EQ(g_reports[0].total, 1u);
    EXPECT_EQ(g_reports[0].flag, 1u);
    EXPECT_EQ(g_reports[1].context, 0u);
    EXPECT_EQ(g_reports[1].current, 1u);
    EXPECT_EQ(g_reports[1].total, 1u);
    EXPECT_EQ(g_reports[1].flag, 0u);
    EXPECT_EQ(DiskHooks::Progress().total, 0u);
    EXPECT_EQ(h.lock_modes, kLockShared);
}

TEST(VolHandler, IgnoreAllSkipsFurtherQuestions) {
    HookGuard g;
    DiskHooks::SetVolumeLockQuestion(Answer);
    // A single answer is scripted: had b or c asked too, they would have received cancel and their
    // locks would fail.
    g_answers = {4};
    g_codes.clear();
    busy_handler a, b, c;
    EXPECT_TRUE(a.lock_volume(kLockShared, 1, true));
    EXPECT_EQ(IgnoredLockCount(), 1u);
    EXPECT_TRUE(b.lock_volume(kLockShared, 2, true));
    EXPECT_TRUE(c.lock_volume(kLockShared, 3, true));
    EXPECT_EQ(g_codes.size(), 1u);
    EXPECT_EQ(IgnoredLockCount(), 3u);
    EXPECT_TRUE(b.lock_modes & kLockIgnored);
    EXPECT_FALSE(locked_for_io(b.lock_modes));
    // Naming kLockIgnored too clears that bit, so b counts down here and not again in its
    // destructor; a and c count down in theirs.
    b.unlock_volume(kLockShared | kLockIgnored);
}

TEST(VolHandler, QuestionAnswers) {
    HookGuard g;
    DiskHooks::SetVolumeLockQuestion(Answer);
    struct Case {
        std::vector<int32_t> answers;
        bool ok;
        uint32_t modes;
        int closed;
    };
    const Case cases[] = {
        {{1}, false, 0, 0},        // cancel
        {{3}, true, 0, 0},         // go on without the lock
        {{5, 6, 1}, false, 0, 1},  // retry, close users and retry, cancel
        {{7}, true, 0, 0},         // other answers go on
    };
    for (const Case& c : cases) {
        g_answers = c.answers;
        g_codes.clear();
        // A new handler for each case, because answer 3 sets ignored, and that would turn the next
        // refused lock into a forced one without a question.
        busy_handler h;
        EXPECT_EQ(h.lock_volume(kLockShared, 5, true), c.ok);
        EXPECT_EQ(h.lock_modes, c.modes);
        EXPECT_EQ(h.closed, c.closed);
        if (c.closed) {
            ASSERT_EQ(g_codes.size(), 3u);
            // Only the question after close_users carries the extra bit; the plain retry before it
            // leaves the code unchanged.
            EXPECT_EQ(g_codes[2], 0x4000u);
        }
    }
    // A refused exclusive lock is forced: no question.
    g_answers = {3};
    g_codes.clear();
    busy_handler h;
    EXPECT_FALSE(h.lock_volume(kLockExclusiveWrite, 5, true));
    EXPECT_TRUE(g_codes.empty());
    // The flag is set before the lock is tried and stays set after the refusal.
    EXPECT_EQ(h.exclusive_write, 1);
}

TEST(VolHandler, UnlockOfADeviceLockNotHeldReleasesNothing) {
    HookGuard g;
    busy_handler h;
    h.lock_modes = kLockShared;
    EXPECT_TRUE(h.unlock_volume(kLockDevice | kLockShared));
    EXPECT_EQ(h.released, 1) << "the last mode of a volume in use releases the device";
    busy_handler k;
    // The call itself answers true, since the volume is in use; the released count of 0 makes the
    // whole expression false.
    EXPECT_FALSE(k.unlock_volume(kLockDevice) && k.released);
    EXPECT_EQ(k.released, 0);
}

namespace {

class accepting_handler : public vol_handler {
public:
    accepting_handler() : vol_handler(0) {}
    bool accept_binding(Fdisk::SimpleDisk*, uint64_t, uint64_t count, uint32_t) override {
        last_count = count;
        return true;
    }
    uint64_t last_count = 0;
};

class plex_disk : public Fdisk::SimpleDisk {
public:
    // 5 TiB is 10737418240 sectors of 512 bytes, more than 32 bits hold; cut to 32 bits it would
    // read 2147483648, or 1 TiB.
    plex_disk() { SetUp(512, (5ull << 40) / 512 - 1, Fdisk::Geometry{63, 254, 0}); }
    Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return Common::Error(); }
};

class big_plex : public dynamic_volume_source {
public:
    Fdisk::SimpleDisk* open_plex_disk(uint64_t* size) override {
        *size = (5ull << 40) / 512;  // 5 TiB
        return &disk;
    }
    Processor::String volume_name() const override { return "Volume1"; }
    plex_disk disk;
};

}  // namespace

TEST(VolHandler, BindingTakesGeometryAndSize) {
    plain_computer c;
    TestSupport::mem_disk d(&c, 4096, 4096);
    d.SetGeometry(32, 63);
    vol_handler base(0);
    EXPECT_FALSE(base.checked_bind(&d, 100, 50, 0)) << "the base accepts no binding";
    EXPECT_EQ(base.bound_number, 0u);
    accepting_handler h;
    ASSERT_TRUE(h.checked_bind(&d, 100, 50, 0));
    EXPECT_EQ(h.SectorSize(), 4096u);
    // 50 sectors are numbered 0 to 49 within the volume; their place on the disk, 100, is kept
    // apart as the offset.
    EXPECT_EQ(h.LastSector(), 49u);
    EXPECT_EQ(h.GetGeometry().sectors_per_track, 32);
    EXPECT_EQ(h.sector_offset(), 100u);
    EXPECT_EQ(h.bound_number, d.number());
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(base.Read(0, buf.data(), 1).Code(), Storage::Err::NotOffered);
}

TEST(VolHandler, DynamicVolumesBindWithTheirWhole64BitSize) {
    accepting_handler h;
    big_plex plex;
    ASSERT_TRUE(h.open_dynamic_io(plex));
    EXPECT_EQ(h.last_count, (5ull << 40) / 512);
    EXPECT_EQ(h.SectorCount(), (5ull << 40) / 512);
}

TEST(VolHandler, WriteModeAndReferences) {
    auto* h = new vol_handler(kLockExclusiveWrite);
    EXPECT_EQ(h->exclusive_write, 1);
    EXPECT_FALSE(h->set_write_mode(0)) << "mode 2 changes only when the handler allows it";
    h->write_mode = 1;
    EXPECT_TRUE(h->set_write_mode(0));
    std::vector<vol_location> regions{{1, 0, 2, 3}};
    // Starts nonzero, like the filled list above, to show that extents resets both even when it
    // answers false.
    uint32_t kind = 9;
    EXPECT_FALSE(h->extents(&regions, &kind)) << "a plain handler knows no regions";
    EXPECT_TRUE(regions.empty());
    EXPECT_EQ(kind, 0u);
    h->add_ref();
    EXPECT_EQ(h->ref_count(), 2);
    h->release();
    EXPECT_EQ(h->ref_count(), 1);
    // The last reference deletes the handler, which is why it is created with new and never
    // deleted here.
    h->release();
}

// A commit that stops part way (a disk that fails from its n-th write on, or
// a cancel between two commands) leaves the disk with some of the plan
// written. The next plan must start from what the disk holds: the layer
// shows the partitions sfdisk finds there, and a second commit keeps every
// partition that is really on the disk and brings back none that is gone.
// A disk that cannot be read again is planned on no more, and says so.
// The images are made by sfdisk and judged by sfdisk -d and sfdisk -V.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/emulated.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;
namespace Sim = Fdisk::ErrorSimulation;

namespace {

// Two primaries, then an extended partition with two logical ones; free
// room from 43008 to the end of the 64 MiB disk.
constexpr const char* kLayout =
    "label: dos\n"
    "label-id: 0x5E1F0C0D\n"
    "start=2048, size=8192, type=83\n"
    "start=10240, size=8192, type=7\n"
    "start=18432, size=24576, type=5\n"
    "start=20480, size=8192, type=b\n"
    "start=30720, size=8192, type=83\n";

// The disk behind the error-simulation disk dies at its n-th write: that
// write and every later one fail, and with `reads_die` every read after it
// as well, until the test revives it. Writes are counted from Arm on.
struct DyingDisk {
    static inline std::string path;
    // A healthy second disk beside it, when set.
    static inline std::string healthy;
    static inline std::shared_ptr<Fdisk::ImageFileDisk> image;
    static inline std::atomic<uint32_t> writes{0};
    static inline std::atomic<uint32_t> fail_from{0};  // 0: never
    static inline std::atomic<bool> reads_die{false};
    static inline std::atomic<bool> dead{false};
    static void Arm(uint32_t n, bool reads) {
        writes = 0;
        fail_from = n;
        reads_die = reads;
        dead = false;
    }
    static void Revive() {
        fail_from = 0;
        dead = false;
    }
};

class WriteCounter final : public Sim::SequenceGenerator {
public:
    uint32_t Next() override {
        const uint32_t n = ++DyingDisk::writes;
        if (DyingDisk::fail_from != 0 && n >= DyingDisk::fail_from) DyingDisk::dead = true;
        return DyingDisk::dead ? 1 : 0;
    }
};
class ReadGate final : public Sim::SequenceGenerator {
public:
    uint32_t Next() override { return DyingDisk::dead && DyingDisk::reads_die ? 1 : 0; }
};

class DyingSource final : public emulated_source {
public:
    DyingSource() {
        DyingDisk::image = std::make_shared<Fdisk::ImageFileDisk>(DyingDisk::path);
        mapper_ = std::make_shared<Sim::SimpleDiskErrorMapper>(DyingDisk::image.get());
        const uint64_t all = DyingDisk::image->LastSector() + 1;
        auto pass = std::make_shared<Sim::NotAbortedErrorDescription>(
            Sim::NotAbortedErrorDescription::kUntouched, 512);
        auto fail = std::make_shared<Sim::AbortedErrorDescription>(5);
        mapper_->AddError(2, 0, all,
                          std::make_shared<Sim::TwoComposeErrorDescription>(
                              pass, fail, std::make_unique<ReadGate>()));
        mapper_->AddError(3, 0, all,
                          std::make_shared<Sim::TwoComposeErrorDescription>(
                              pass, fail, std::make_unique<WriteCounter>()));
    }
    uint32_t disk_count() override { return DyingDisk::healthy.empty() ? 1 : 2; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        if (n == 2 && !DyingDisk::healthy.empty()) {
            if (!healthy_) healthy_ = std::make_shared<Fdisk::ImageFileDisk>(DyingDisk::healthy);
            return healthy_;
        }
        return n == 1 ? mapper_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1 && !(n == 2 && !DyingDisk::healthy.empty())) return false;
        out->bios_number = uint8_t(0x7F + n);
        out->bus_type = kBusScsi;
        out->target = n - 1;
        std::snprintf(out->model, sizeof out->model, n == 1 ? "Dying disk" : "Healthy disk");
        return true;
    }

private:
    std::shared_ptr<Sim::SimpleDiskErrorMapper> mapper_;
    std::shared_ptr<Fdisk::ImageFileDisk> healthy_;
};
std::unique_ptr<emulated_source> MakeDying() {
    return std::make_unique<DyingSource>();
}

struct Hooked {
    static inline std::vector<std::pair<uint32_t, std::string>> errors;  // code, text
    static inline const void* commit = nullptr;  // the observer of the running commit
    static inline uint32_t cancel_at = 0;        // the commit's step after which it is cancelled
    static void Error(void*, void*, uint32_t, const Common::Error& e, uint8_t) {
        Processor::String text;
        e.Describe(text);
        errors.push_back({e.Code(), text.ToUtf8()});
    }
    static void Progress(void* object, uint8_t, uint32_t current, uint32_t) {
        if (commit && object == commit && cancel_at != 0 && current == cancel_at)
            CancelFlag().store(1);
    }
};

// An entry as sfdisk shows it, and as the layer shows a partition.
struct Entry {
    uint64_t start, size;
    uint32_t type;
    bool operator==(const Entry&) const = default;
};
std::string Text(const std::vector<Entry>& v) {
    std::string out;
    for (const Entry& e : v)
        out += std::to_string(e.start) + ":" + std::to_string(e.size) + ":" +
               std::to_string(e.type) + " ";
    return out;
}

// The partitions sfdisk finds, without the extended containers (the layer
// shows those as tables).
std::vector<Entry> OnDisk(const std::string& img) {
    std::vector<Entry> out;
    for (const TestSupport::DumpEntry& e : TestSupport::SfdiskEntries(img))
        if (e.type != 0x05 && e.type != 0x0f && e.type != 0x85)
            out.push_back({e.start, e.size, e.type});
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.start < b.start; });
    return out;
}

bool SfdiskAccepts(const std::string& img) {
    const Platform::RunResult r = TestSupport::RunTool({"sfdisk", "-V", img});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0;
}

// A plan of two steps on disk 1, made through the layer's parameters.
struct Plan {
    const char* name;
    std::function<void()> make;
};

constexpr uint64_t kNewStart = 43008;
constexpr uint64_t kNewSize = 16384;

class FailedCommitIntegration : public TestSupport::LayerTest {
protected:
    void SetUp() override {
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
        Hooked::errors.clear();
        Hooked::commit = nullptr;
        Hooked::cancel_at = 0;
        DyingDisk::healthy.clear();
        DaHooks::SetError(&Hooked::Error);
        DaHooks::SetProgress(&Hooked::Progress);
    }
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        DyingDisk::image.reset();
        SetPartitionProcessor(previous_);
        SetFsRegistry(nullptr);
        processors_.reset();
    }
    void OpenDying(const std::string& img) {
        DyingDisk::path = img;
        DyingDisk::Arm(0, false);
        SetMeasureClock([] {
            static uint64_t t = 0;
            return t += 600;
        });
        da_set_emulated_source_maker(&MakeDying);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(SelectDisk(1));
    }
    // The partitions the layer shows on disk 1.
    std::vector<Entry> Shown(uint32_t disk = 1) {
        std::vector<Entry> out;
        if (!SelectDisk(disk)) return out;
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            out.push_back({uint64_t(da_get_param(P::kBegin)), uint64_t(da_get_param(P::kSize)),
                           uint32_t(da_get_param(P::kType))});
        }
        std::sort(out.begin(), out.end(),
                  [](const Entry& a, const Entry& b) { return a.start < b.start; });
        return out;
    }
    static bool SelectAt(uint64_t start) {
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 64; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == start) return true;
        }
        ADD_FAILURE() << "no partition at " << start;
        return false;
    }
    static void Delete(uint64_t start) {
        ASSERT_TRUE(SelectAt(start));
        da_set_param(P::kDelete, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    static void Retype(uint64_t start, uint8_t type) {
        ASSERT_TRUE(SelectAt(start));
        da_set_param(P::kType, type);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    static void CreateExt2(uint64_t start, uint64_t size) {
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kExt2);
        da_set_param(P::kBegin, start);
        da_set_param(P::kSize, size);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    CommitResult CommitWatched() {
        CommitObserver observer;
        Hooked::commit = &observer;
        const CommitResult r = da_commit_journal(&observer);
        Hooked::commit = nullptr;
        Hooked::cancel_at = 0;
        CancelFlag().store(0);
        return r;
    }

    std::vector<Plan> Plans() {
        return {
            {"delete a primary, then retype another",
             [] {
                 Delete(10240);
                 Retype(2048, 0x82);
             }},
            {"delete the last logical, then a primary",
             [] {
                 Delete(30720);
                 Delete(10240);
             }},
            {"create a primary, then retype another",
             [this] {
                 ASSERT_TRUE(SelectDisk(1));
                 CreateExt2(kNewStart, kNewSize);
                 Retype(2048, 0x82);
             }},
        };
    }

    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

// For each plan, the disk fails from its n-th write on, for every write the
// commit makes; and the commit is cancelled after each of its steps. After
// the stop the layer shows what sfdisk finds; a second commit (a retype of
// the first partition, made once the disk works again) leaves exactly that
// with the retype, and sfdisk accepts the table after each.
TEST_F(FailedCommitIntegration, TheNextPlanStartsFromWhatTheDiskHolds) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    for (const Plan& plan : Plans()) {
        SCOPED_TRACE(plan.name);
        // The whole plan once, to count its writes and to know its end.
        const std::string dry = TestSupport::MakeImage("dry.img", 64ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(dry, kLayout));
        OpenDying(dry);
        if (HasFatalFailure()) return;
        plan.make();
        if (HasFatalFailure()) return;
        const uint32_t steps = Journal::Length();
        DyingDisk::Arm(0, false);
        const CommitResult whole = CommitWatched();
        ASSERT_TRUE(whole.ok) << whole.failed_id << " " << whole.failed_error;
        const uint32_t writes = DyingDisk::writes;
        ASSERT_GE(writes, 2u) << "a plan of two steps writes at least twice";
        da_shutdown();
        DyingDisk::image.reset();
        ASSERT_TRUE(SfdiskAccepts(dry));

        struct Stop {
            uint32_t fail_from;  // 0: the commit is cancelled instead
            uint32_t cancel_at;
        };
        std::vector<Stop> stops;
        for (uint32_t n = 1; n <= writes; ++n) stops.push_back({n, 0});
        for (uint32_t s = 1; s < steps; ++s) stops.push_back({0, s});
        for (const Stop& stop : stops) {
            SCOPED_TRACE(stop.fail_from ? "fails from write " + std::to_string(stop.fail_from)
                                        : "cancelled after step " + std::to_string(stop.cancel_at));
            const std::string img = TestSupport::MakeImage("stop.img", 64ull << 20);
            ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
            OpenDying(img);
            if (HasFatalFailure()) return;
            plan.make();
            if (HasFatalFailure()) return;
            DyingDisk::Arm(stop.fail_from, false);
            Hooked::cancel_at = stop.cancel_at;
            const CommitResult r = CommitWatched();
            DyingDisk::Revive();
            if (stop.cancel_at) {
                EXPECT_TRUE(r.cancelled);
            }
            if (r.ok) {
                // The last write may be one the commit does not depend on
                // (its retried sector went through); then all is written.
                EXPECT_EQ(OnDisk(img), OnDisk(dry));
            }
            ASSERT_TRUE(SfdiskAccepts(img));
            const std::vector<Entry> held = OnDisk(img);
            EXPECT_EQ(Text(Shown()), Text(held)) << "the layer shows what the disk holds";

            Retype(2048, 0x8e);
            const CommitResult second = CommitWatched();
            ASSERT_TRUE(second.ok) << second.failed_id << " " << second.failed_error;
            da_shutdown();
            DyingDisk::image.reset();
            std::vector<Entry> want = held;
            for (Entry& e : want)
                if (e.start == 2048) e.type = 0x8e;
            ASSERT_TRUE(SfdiskAccepts(img));
            EXPECT_EQ(Text(OnDisk(img)), Text(want)) << TestSupport::SfdiskDump(img);
        }
    }
}

// Reads fail as well once the disk died: the tables cannot be read again.
// The commit says so, names the disk, and the layer plans nothing on it: a
// commit afterwards writes no sector. Once the disk works again and is
// reported changed, it is read and planned on as before.
TEST_F(FailedCommitIntegration, ADiskThatCannotBeReadAgainIsNotPlannedOn) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = TestSupport::MakeImage("unread.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    OpenDying(img);
    if (HasFatalFailure()) return;
    Delete(10240);
    Retype(2048, 0x82);
    if (HasFatalFailure()) return;
    DyingDisk::Arm(2, true);
    const CommitResult r = CommitWatched();
    EXPECT_FALSE(r.ok);
    bool said = false;
    for (const auto& [code, text] : Hooked::errors)
        if (code == Err::DiskNotReadAgain) {
            said = true;
            EXPECT_NE(text.find("could not be read again"), std::string::npos) << text;
        }
    EXPECT_TRUE(said) << "the failed re-read is reported";

    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(SelectDisk(1));
    EXPECT_EQ(PartitionIds(), std::vector<uint32_t>{}) << "no partition is shown from before";
    // Neither a partition in its free space nor a new table.
    da_set_param(P::kCreate, 0);
    EXPECT_EQ(da_get_param(P::kError), uint32_t(DaErr::kDiskRefused));
    da_set_param(P::kClearDisk, 0);
    EXPECT_EQ(da_get_param(P::kError), uint32_t(DaErr::kDiskRefused));
    DyingDisk::Revive();
    const CommitResult nothing = CommitWatched();
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{})
        << "no sector of the unread disk is written (" << nothing.executed << " commands)";

    // Working again and reported changed: read, shown and planned on.
    emulated_computer_instance()->note_disk(1);
    da_refresh();
    EXPECT_EQ(Text(Shown()), Text(OnDisk(img)));
    Retype(2048, 0x8e);
    const CommitResult again = CommitWatched();
    ASSERT_TRUE(again.ok) << again.failed_id << " " << again.failed_error;
    da_shutdown();
    DyingDisk::image.reset();
    ASSERT_TRUE(SfdiskAccepts(img));
    const std::vector<Entry> after = OnDisk(img);
    ASSERT_FALSE(after.empty()) << TestSupport::SfdiskDump(img);
    EXPECT_EQ(after.front().start, 2048u);
    EXPECT_EQ(after.front().type, 0x8eu);
}

namespace {

// One line of sgdisk -p: first and last sector, type code.
struct Listed {
    uint64_t first = 0, last = 0;
    std::string code;
    bool operator==(const Listed&) const = default;
};
std::string Text(const std::vector<Listed>& v) {
    std::string out;
    for (const Listed& l : v)
        out += std::to_string(l.first) + "-" + std::to_string(l.last) + ":" + l.code + " ";
    return out;
}
std::vector<Listed> SgdiskList(const std::string& img) {
    std::vector<Listed> out;
    std::istringstream text(TestSupport::RunOutput({"sgdisk", "-p", img}));
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        uint32_t number = 0;
        Listed l;
        double amount = 0;
        std::string unit;
        if (words >> number >> l.first >> l.last >> amount >> unit >> l.code) out.push_back(l);
    }
    return out;
}
bool SgdiskClean(const std::string& img) {
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    return v.find("No problems found") != std::string::npos;
}
// The easy volumes the layer shows, as (first, last) of their one place.
std::vector<std::pair<uint64_t, uint64_t>> Volumes(std::vector<uint32_t>* ids = nullptr) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    da_set_param(P::kEasyVolDisk, 0);
    if (da_get_param(P::kError) != 0) return out;
    for (int i = 0; i < 16; ++i) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        if (da_get_param(P::kVolLocationCnt) != 1) {
            ADD_FAILURE() << "a volume of one place was expected";
            continue;
        }
        const auto* l =
            reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
        out.push_back({l->start, l->start + l->size - 1});
        if (ids) ids->push_back(uint32_t(da_get_param(P::kId)));
    }
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::pair<uint64_t, uint64_t>> Places(const std::vector<Listed>& v) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const Listed& l : v) out.push_back({l.first, l.last});
    std::sort(out.begin(), out.end());
    return out;
}
std::string Text(const std::vector<std::pair<uint64_t, uint64_t>>& v) {
    std::string out;
    for (const auto& [a, b] : v) out += std::to_string(a) + "-" + std::to_string(b) + " ";
    return out;
}

}  // namespace

// The same on a GPT disk sgdisk made: two partitions deleted in one commit
// that stops at each of its writes. The layer shows the partitions sgdisk
// lists, and a second commit (the first partition deleted as well) leaves
// a table sgdisk -v accepts with exactly the rest.
TEST_F(FailedCommitIntegration, OnAGptDiskTheNextPlanStartsFromWhatTheDiskHolds) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    auto make = [](const std::string& name) {
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_FALSE(
            TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8300", "-n", "2:0:+8M",
                                    "-t", "2:8300", "-n", "3:0:+8M", "-t", "3:0700", img})
                .empty());
        return img;
    };
    // The layer's last-error code of the deletion.
    auto remove = [](uint64_t first) -> da_value {
        std::vector<uint32_t> ids;
        const std::vector<std::pair<uint64_t, uint64_t>> v = Volumes(&ids);
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].first == first) {
                da_set_param(P::kId, ids[i]);
                da_set_param(P::kDelete, 0);
                return da_get_param(P::kError);
            }
        ADD_FAILURE() << "no volume at " << first;
        return ~da_value(0);
    };
    const std::string dry = make("gpt_dry.img");
    const std::vector<Listed> was = SgdiskList(dry);
    ASSERT_EQ(was.size(), 3u);
    OpenDying(dry);
    if (HasFatalFailure()) return;
    ASSERT_EQ(remove(was[1].first), 0u);
    ASSERT_EQ(remove(was[2].first), 0u);
    DyingDisk::Arm(0, false);
    const CommitResult whole = CommitWatched();
    ASSERT_TRUE(whole.ok) << whole.failed_id << " " << whole.failed_error;
    const uint32_t writes = DyingDisk::writes;
    ASSERT_GE(writes, 2u);
    da_shutdown();
    DyingDisk::image.reset();
    ASSERT_TRUE(SgdiskClean(dry));
    ASSERT_EQ(Text(SgdiskList(dry)), Text(std::vector<Listed>{was[0]}));

    for (uint32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("fails from write " + std::to_string(n));
        const std::string img = make("gpt_stop.img");
        OpenDying(img);
        if (HasFatalFailure()) return;
        ASSERT_EQ(remove(was[1].first), 0u);
        ASSERT_EQ(remove(was[2].first), 0u);
        DyingDisk::Arm(n, false);
        const CommitResult r = CommitWatched();
        DyingDisk::Revive();
        if (r.ok) {
            EXPECT_EQ(Text(SgdiskList(img)), Text(SgdiskList(dry)));
        }
        const std::vector<Listed> held = SgdiskList(img);
        EXPECT_EQ(Text(Volumes()), Text(Places(held))) << "the layer shows what the disk holds";

        ASSERT_TRUE(SelectDisk(1));
        const std::string check = TestSupport::RunOutput({"sgdisk", "-v", img});
        if (check.find("No problems found") == std::string::npos) {
            // The write that failed left one copy of the table damaged (its
            // array written, its header not): a damaged table is planned on
            // no more, and nothing is written to it.
            const std::vector<uint8_t> before = TestSupport::ReadFile(img);
            EXPECT_EQ(remove(was[0].first), da_value(DaErr::kDiskRefused)) << check;
            CommitWatched();
            EXPECT_EQ(TestSupport::ReadFile(img), before);
            da_shutdown();
            DyingDisk::image.reset();
            continue;
        }
        ASSERT_EQ(remove(was[0].first), 0u);
        const CommitResult second = CommitWatched();
        ASSERT_TRUE(second.ok) << second.failed_id << " " << second.failed_error;
        da_shutdown();
        DyingDisk::image.reset();
        std::vector<Listed> want;
        for (const Listed& l : held)
            if (l.first != was[0].first) want.push_back(l);
        ASSERT_TRUE(SgdiskClean(img));
        EXPECT_EQ(Text(SgdiskList(img)), Text(want));
    }
}

namespace {

// The engine's processor, except that carrying out a new partition throws
// (as a library whose error escaped its interface would): what it throws.
struct ThrowingCreate final : PartitionProcessor {
    std::function<void()> raise;
    Common::Error Run(ProcessorRequest& r) override {
        if (r.mode == ProcessorMode::kCreate) raise();
        return engine.Run(r);
    }
    EnginePartitionProcessor engine;
};

}  // namespace

// A command of the commit throws after an earlier one was written: the
// commit answers a failure instead of letting the exception out, the layer
// shows what the disk holds (the earlier retype), and a second commit
// keeps it.
TEST_F(FailedCommitIntegration, ACommandThatThrowsStopsTheCommitAndTheDiskIsReadAgain) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    struct Case {
        const char* what;
        std::function<void()> raise;
        uint32_t code;  // what the error hook is told
    } cases[] = {
        {"an error of the engine",
         [] { throw Common::Error(COMMON_HERE, 0x70008, "the format stopped"); }, 0x70008},
        {"no memory", [] { throw std::bad_alloc(); }, Err::CommitStepFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThrowingCreate proc;
        proc.raise = c.raise;
        SetPartitionProcessor(&proc);
        const std::string img = TestSupport::MakeImage("throw.img", 64ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
        OpenDying(img);
        if (HasFatalFailure()) return;
        Retype(2048, 0x82);
        ASSERT_TRUE(SelectDisk(1));
        CreateExt2(kNewStart, kNewSize);
        if (HasFatalFailure()) return;
        Hooked::errors.clear();
        CommitResult r;
        EXPECT_NO_THROW(r = CommitWatched());
        EXPECT_FALSE(r.ok);
        bool told = false;
        for (const auto& [code, text] : Hooked::errors) told |= code == c.code;
        EXPECT_TRUE(told) << "the thrown error reaches the error hook";
        ASSERT_TRUE(SfdiskAccepts(img));
        const std::vector<Entry> held = OnDisk(img);
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.front().type, 0x82u) << "the retype before the throw was written";
        EXPECT_EQ(Text(Shown()), Text(held)) << "the layer shows what the disk holds";

        SetPartitionProcessor(&proc.engine);
        Retype(10240, 0x0c);
        const CommitResult second = CommitWatched();
        ASSERT_TRUE(second.ok) << second.failed_id << " " << second.failed_error;
        da_shutdown();
        DyingDisk::image.reset();
        std::vector<Entry> want = held;
        for (Entry& e : want)
            if (e.start == 10240) e.type = 0x0c;
        ASSERT_TRUE(SfdiskAccepts(img));
        EXPECT_EQ(Text(OnDisk(img)), Text(want)) << TestSupport::SfdiskDump(img);
        InstallEnginePartitionProcessor();
    }
}

// A plan over two disks that stops on the second one: the first, written
// already, is read again as well. Its next commit keeps the deletion the
// stopped commit made there.
TEST_F(FailedCommitIntegration, EveryDiskOfTheStoppedPlanIsReadAgain) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string dying = TestSupport::MakeImage("two-dying.img", 64ull << 20);
    const std::string healthy = TestSupport::MakeImage("two-healthy.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(dying, kLayout));
    ASSERT_TRUE(TestSupport::Sfdisk(healthy, kLayout));
    DyingDisk::healthy = healthy;
    OpenDying(dying);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SelectDisk(2));
    Delete(10240);
    ASSERT_TRUE(SelectDisk(1));
    Retype(2048, 0x82);
    if (HasFatalFailure()) return;
    DyingDisk::Arm(1, false);
    const CommitResult r = CommitWatched();
    DyingDisk::Revive();
    EXPECT_FALSE(r.ok);
    const std::vector<Entry> held = OnDisk(healthy);
    ASSERT_EQ(held.size(), 3u) << "the deletion on the healthy disk was written";
    EXPECT_EQ(Text(Shown(2)), Text(held));
    EXPECT_EQ(Text(Shown(1)), Text(OnDisk(dying)));

    ASSERT_TRUE(SelectDisk(2));
    Retype(2048, 0x8e);
    const CommitResult second = CommitWatched();
    ASSERT_TRUE(second.ok) << second.failed_id << " " << second.failed_error;
    da_shutdown();
    DyingDisk::image.reset();
    std::vector<Entry> want = held;
    for (Entry& e : want)
        if (e.start == 2048) e.type = 0x8e;
    ASSERT_TRUE(SfdiskAccepts(healthy));
    EXPECT_EQ(Text(OnDisk(healthy)), Text(want)) << TestSupport::SfdiskDump(healthy);
}

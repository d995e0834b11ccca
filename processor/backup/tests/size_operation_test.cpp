// The hidden backup partition's size operations planned through the
// disk-administration layer over sfdisk images whose partitions hold file
// systems made by mkfs, committed, and judged by sfdisk -d, by comparing the
// bytes outside the change and by the file systems' own checkers.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cstring>
#include <unistd.h>

#include "processor/backup/create_service_partition.h"
#include "processor/backup/size_operation.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "storage/stddisk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSectorsPerMiB = kMiB / 512;
constexpr uint64_t kCylinder = 255 * 63;

std::string Dir() {
    static TestSupport::TempDir dir;
    return dir.Path();
}

Platform::RunResult Tool(const std::vector<std::string>& argv, const std::string& input = "") {
    Platform::RunOptions o;
    o.redirect_program = false;
    if (!input.empty()) o.input = &input;
    return Platform::Run(argv, o);
}

struct Entry {
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t type = 0;
};

std::vector<Entry> Entries(const std::string& image) {
    std::vector<Entry> out;
    std::istringstream in(Tool({"sfdisk", "-d", image}).out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || line.rfind("/", 0) != 0) continue;
        const std::string rest = line.substr(colon + 3);
        auto field = [&](const char* key) {
            size_t at = rest.find(key);
            if (at == std::string::npos) return std::string("0");
            at += std::string(key).size();
            const size_t end = rest.find(',', at);
            std::string v = rest.substr(at, end == std::string::npos ? end : end - at);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        };
        out.push_back({std::stoull(field("start=")), std::stoull(field("size=")),
                       uint32_t(std::stoul(field("type="), nullptr, 16))});
    }
    return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> out(size_t(std::max<std::streamoff>(f.tellg(), 0)));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

// One partition of a fixture: sectors and what is made in it.
struct Part {
    uint64_t start;
    uint64_t size;
    const char* type;  // sfdisk type
    const char* mkfs;  // "ext3", "fat16", "fat32", "lz", "svc" or ""
};

void Stamp(const char* what) {
    static auto t0 = std::chrono::steady_clock::now();
    if (getenv("H46DBG"))
        fprintf(stderr, "%s %lld ms\n", what,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - t0)
                    .count());
}

uint64_t g_clock = 0;
uint64_t FastClock() {
    return g_clock += 600;
}

class SizeOperationIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        static std::array<resizer::ProcessorFactory, 12> all = [] {
            std::array<resizer::ProcessorFactory, 12> before{}, out{};
            for (uint32_t t = 0; t < out.size(); ++t)
                before[t] = resizer::ResizerFactoryTable::Get(t);
            resizer::RegisterProcessors();
            for (uint32_t t = 0; t < out.size(); ++t) {
                out[t] = resizer::ResizerFactoryTable::Get(t);
                resizer::ResizerFactoryTable::Set(t, before[t]);
            }
            return out;
        }();
        for (uint32_t t = 0; t < all.size(); ++t)
            saved_[t] = resizer::ResizerFactoryTable::Set(t, all[t]);
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        previous_registry_ = SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        op_.Reset();
        if (da_is_initialized()) da_shutdown();
        DaHooks::ResetAll();
        SetMeasureClock(nullptr);
        SetPartitionProcessor(previous_);
        SetFsRegistry(previous_registry_);
        for (uint32_t t = 0; t < saved_.size(); ++t)
            resizer::ResizerFactoryTable::Set(t, saved_[t]);
    }

    // An image of `mib` MiB partitioned and filled as listed; false (with a
    // failure) when a tool refused.
    bool MakeDisk(const std::string& name, uint64_t mib, const std::vector<Part>& parts) {
        image_ = Dir() + "/" + name;
        {
            std::ofstream f(image_, std::ios::binary | std::ios::trunc);
        }
        if (truncate(image_.c_str(), off_t(mib * kMiB)) != 0) return false;
        std::string script = "label: dos\nlabel-id: 0x1A2B3C4D\n";
        for (const Part& p : parts)
            script += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.size) +
                      ", type=" + p.type + "\n";
        Platform::RunResult r =
            Tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image_}, script);
        if (r.status != 0) {
            ADD_FAILURE() << "sfdisk: " << r.err;
            return false;
        }
        for (const Part& p : parts) {
            const std::string m = p.mkfs;
            const std::string off = std::to_string(p.start);
            const std::string kib = std::to_string(p.size / 2);
            if (m.empty()) continue;
            if (m == "ext3") {
                r = Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-E",
                          "offset=" + std::to_string(p.start * 512), image_, kib});
            } else {
                const char* bits = m == "fat16" ? "16" : "32";
                std::vector<std::string> argv = {"mkfs.vfat", "-F", bits, "--offset", off};
                if (m == "lz") argv.insert(argv.end(), {"-n", "QORVANE LZ"});
                if (m == "svc") argv.insert(argv.end(), {"-n", "QORVANE SVC"});
                if (m == "fat32" || m == "lz") argv.insert(argv.end(), {"-s", "1"});
                argv.insert(argv.end(), {image_, kib});
                r = Tool(argv);
            }
            if (r.status != 0) {
                ADD_FAILURE() << m << ": " << r.err << r.out;
                return false;
            }
        }
        before_ = ReadAll(image_);
        return true;
    }

    bool OpenLayer() {
        SetMeasureClock(FastClock);
        da_use_emulated_images({image_});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        if (da_get_param(P::kComputer) == 0) {
            ADD_FAILURE() << "the emulated computer did not open";
            return false;
        }
        da_set_param(P::kDiskNum, 1);
        disk_id_ = uint32_t(da_get_param(P::kCurDisk));
        return da_get_param(P::kError) == 0 && disk_id_ != 0;
    }

    // The id of the partition that starts at `start`.
    uint32_t IdAt(uint64_t start) {
        da_set_param(P::kCurDisk, disk_id_);
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 1000; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == start)
                return uint32_t(da_get_param(P::kId));
        }
        ADD_FAILURE() << "no partition at " << start;
        return 0;
    }
    AutoRef<Holder> PartitionAt(uint64_t start) { return MakePartition(IdAt(start)); }

    bool CommitPlan() {
        if (getenv("H46DBG")) {
            for (JournalNode* n = Journal::Head(); n; n = n->next)
                fprintf(stderr, "  j %u %llu %u\n", n->id, (unsigned long long)n->value, n == Journal::Cursor());
            const CommitResult r = da_commit_journal(nullptr);
            fprintf(stderr, "commit ok=%d id=%u err=%u exec=%u\n", r.ok, r.failed_id, r.failed_error, r.executed);
            return r.ok;
        }
        AutoRef<DaNativeBatch> batch = op_.Query<DaNativeBatch>();
        return batch && batch->CommitBatch(AutoRef<DaProcessor::Commit>());
    }

    // Sectors that changed outside the given ranges.
    std::vector<uint64_t> ChangedOutside(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
        const std::vector<uint8_t> now = ReadAll(image_);
        std::vector<uint64_t> out;
        const size_t n = std::min(now.size(), before_.size()) / 512;
        for (size_t s = 0; s < n; ++s) {
            bool inside = s == 0;  // the partition table
            for (const auto& r : ranges)
                if (s >= r.first && s < r.first + r.second) inside = true;
            if (inside) continue;
            if (std::memcmp(now.data() + s * 512, before_.data() + s * 512, 512) != 0)
                out.push_back(s);
        }
        return out;
    }

    // The checker's verdict on a partition's bytes.
    Platform::RunResult Check(const std::string& checker, uint64_t start, uint64_t size) {
        const std::vector<uint8_t> all = ReadAll(image_);
        const std::string out = image_ + ".part";
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + start * 512), std::streamsize(size * 512));
        f.close();
        if (checker == "ext") return Tool({"e2fsck", "-fn", out});
        return Tool({"fsck.vfat", "-n", out});
    }

    std::string image_;
    std::vector<uint8_t> before_;
    uint32_t disk_id_ = 0;
    AutoRef<SizeOperation> op_;
    PartitionProcessor* previous_ = nullptr;
    FsProcessorRegistry* previous_registry_ = nullptr;
    std::array<resizer::ProcessorFactory, 12> saved_{};
};

#define REQUIRE_FIXTURE_TOOLS() \
    REQUIRE_TOOL("sfdisk");     \
    REQUIRE_TOOL("mkfs.ext3");  \
    REQUIRE_TOOL("mkfs.vfat");  \
    REQUIRE_TOOL("e2fsck");     \
    REQUIRE_TOOL("fsck.vfat")

TEST_F(SizeOperationIntegration, CreateInFreeSpaceAtTheEndMovesNothing) {
    REQUIRE_FIXTURE_TOOLS();
    Stamp("start");
    ASSERT_TRUE(MakeDisk("create_free.img", 160,
                         {{2048, 40960, "83", "ext3"}, {43008, 40960, "6", "fat16"}}));
    Stamp("made");
    ASSERT_TRUE(OpenLayer());
    op_ = CreateCreateServicePartitionOperation();
    ASSERT_TRUE(op_->SetTarget(DaProcessor::MakeDisk(disk_id_)));
    Stamp("open");
    ASSERT_TRUE(op_->ComputeLimits());
    Stamp("limits");
    EXPECT_EQ(op_->GetSectorSize(), 512u);
    EXPECT_GT(op_->GetMaximumBytes(), 0u);
    const uint64_t n = 80 * kSectorsPerMiB;
    op_->SetSize(n * 512);
    ASSERT_TRUE(op_->PreparePlan());
    EXPECT_TRUE(op_->IsPrepared());
    Stamp("prepare");
    ASSERT_TRUE(CommitPlan());
    Stamp("commit");
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, 2048u);
    EXPECT_EQ(e[0].size, 40960u);
    EXPECT_EQ(e[1].start, 43008u);
    EXPECT_EQ(e[1].size, 40960u);
    EXPECT_EQ(e[2].type, 0xBCu);
    // The layer aligns the partition, never below the size asked for; it
    // ends where the free region ends (in the disk's last cylinder).
    EXPECT_GE(e[2].size, n);
    EXPECT_LE(e[2].start + e[2].size, 160 * kSectorsPerMiB);
    EXPECT_GT(e[2].start + e[2].size, 160 * kSectorsPerMiB - kCylinder);
    Stamp("entries");
    EXPECT_EQ(ChangedOutside({{e[2].start, e[2].size}}), std::vector<uint64_t>{});
    Stamp("compared");
    const Platform::RunResult fsck = Check("fat", e[2].start, e[2].size);
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

}  // namespace

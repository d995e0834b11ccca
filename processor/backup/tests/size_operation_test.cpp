// The hidden backup partition's size operations planned through the
// disk-administration layer over sfdisk images whose partitions hold file
// systems made by mkfs, committed, and judged by sfdisk -d, by comparing the
// bytes outside the change and by the file systems' own checkers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "processor/backup/create_service_partition.h"
#include "processor/backup/size_operation.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/platform.h"
#include "storage/disk_u.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSectorsPerMiB = kMiB / 512;
// The disks' tables are written for 16 heads of 63 sectors (fdisk -H 16
// -S 63), the geometry the layer then gives them: their partitions lie on
// those cylinders.
constexpr uint64_t kCylinder = 16 * 63;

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

// The files put into a fixture's FAT partition and read back after a plan.
struct PlaceFile {
    std::string name;
    size_t size;
};
const std::vector<PlaceFile>& PlaceFiles() {
    static const std::vector<PlaceFile> files = {
        {"readme.txt", 1234}, {"image.bin", 3 * 1024 * 1024 + 17}, {"sub/deep.bin", 200000}};
    return files;
}

std::string PlaceFileBytes(const PlaceFile& f) {
    std::string out(f.size, '\0');
    uint32_t x = uint32_t(f.size) * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    return out;
}

Platform::RunResult Mtools(std::vector<std::string> argv) {
    Platform::RunOptions o;
    o.redirect_program = false;
    o.env = {"MTOOLS_SKIP_CHECK=1"};
    return Platform::Run(argv, o);
}

// A folder holding PlaceFiles.
std::string HostFiles(const std::string& image) {
    const std::string host = image + ".files";
    Tool({"rm", "-rf", host});
    if (Tool({"mkdir", "-p", host + "/sub"}).status != 0) ADD_FAILURE() << "mkdir " << host;
    for (const PlaceFile& f : PlaceFiles()) {
        std::ofstream out(host + "/" + f.name, std::ios::binary | std::ios::trunc);
        const std::string bytes = PlaceFileBytes(f);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    return host;
}

// Fills the FAT file system at `start` sectors of the image with PlaceFiles.
bool FillPlace(const std::string& image, uint64_t start) {
    const std::string host = HostFiles(image);
    const Platform::RunResult r =
        Mtools({"mcopy", "-s", "-i", image + "@@" + std::to_string(start * 512),
                host + "/readme.txt", host + "/image.bin", host + "/sub", "::/"});
    if (r.status != 0) ADD_FAILURE() << "mcopy: " << r.err;
    return r.status == 0;
}

// Every file of PlaceFiles read back out of a partition image by mcopy.
void ExpectPlaceFiles(const std::string& part) {
    const std::string out = part + ".out";
    Tool({"rm", "-rf", out});
    ASSERT_EQ(Tool({"mkdir", "-p", out}).status, 0);
    const Platform::RunResult r = Mtools({"mcopy", "-s", "-n", "-i", part, "::/*", out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const PlaceFile& f : PlaceFiles()) {
        std::ifstream in(out + "/" + f.name, std::ios::binary);
        std::ostringstream got;
        got << in.rdbuf();
        EXPECT_TRUE(got.str() == PlaceFileBytes(f)) << f.name << " differs after the plan";
    }
}

// The same, out of an ext2/ext3 partition image by debugfs.
void ExpectExtFiles(const std::string& part) {
    for (const PlaceFile& f : PlaceFiles()) {
        const std::string out = part + ".dump";
        std::remove(out.c_str());
        const Platform::RunResult r = Tool({"debugfs", "-R", "dump /" + f.name + " " + out, part});
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(out, std::ios::binary);
        std::ostringstream got;
        got << in.rdbuf();
        EXPECT_TRUE(got.str() == PlaceFileBytes(f)) << f.name << " differs after the plan";
    }
}

uint64_t g_clock = 0;
uint64_t FastClock() {
    return g_clock += 600;
}

class SizeOperationIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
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
        ArchiveTest::InstallProcessors(saved_);
    }

    // An image of `mib` MiB partitioned and filled as listed; false (with a
    // failure) when a tool refused.
    bool MakeDisk(const std::string& name, uint64_t mib, const std::vector<Part>& parts,
                  bool keep_bytes = true) {
        image_ = Dir() + "/" + name;
        { std::ofstream f(image_, std::ios::binary | std::ios::trunc); }
        if (truncate(image_.c_str(), off_t(mib * kMiB)) != 0) return false;
        std::string script = "label: dos\nlabel-id: 0x1A2B3C4D\n";
        for (const Part& p : parts)
            script += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.size) +
                      ", type=" + p.type + "\n";
        if (!TestSupport::SfdiskForGeometry(image_, script, 16, 63)) {
            ADD_FAILURE() << "fdisk did not write the table";
            return false;
        }
        Platform::RunResult r;
        for (const Part& p : parts) {
            const std::string m = p.mkfs;
            const std::string off = std::to_string(p.start);
            const std::string kib = std::to_string(p.size / 2);
            if (m.empty()) continue;
            if (m == "swap") {
                // mkswap writes no offset: the area is made in a file of its
                // own and copied into place.
                if (!PlaceSwap(p.start, p.size)) return false;
                continue;
            }
            if (m == "ext3") {
                // 128-byte inodes: what the ext2 processor moves and
                // resizes; the files are compared after a plan.
                r = Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-d",
                          HostFiles(image_), "-E", "offset=" + std::to_string(p.start * 512),
                          image_, kib});
            } else {
                const char* bits = m == "fat16" || m == "svc" || m == "lzfat16" ? "16" : "32";
                std::vector<std::string> argv = {"mkfs.vfat", "-F", bits, "--offset", off};
                if (m == "lz" || m == "lzfat16") argv.insert(argv.end(), {"-n", "QORVANE LZ"});
                if (m == "svc") argv.insert(argv.end(), {"-n", "QORVANE SVC"});
                if (m == "fat32" || m == "lz" || m == "lzfat16")
                    argv.insert(argv.end(), {"-s", "1"});
                argv.insert(argv.end(), {image_, kib});
                r = Tool(argv);
            }
            if (r.status != 0) {
                ADD_FAILURE() << m << ": " << r.err << r.out;
                return false;
            }
        }
        if (keep_bytes) before_ = ReadAll(image_);
        return true;
    }

    bool PlaceSwap(uint64_t start, uint64_t size) {
        const std::string area = image_ + ".swaparea";
        std::filesystem::remove(area);
        { std::ofstream f(area, std::ios::binary); }
        std::filesystem::resize_file(area, size * 512);
        const Platform::RunResult r = Tool({"mkswap", "-L", "donorswap", area});
        if (r.status != 0) {
            ADD_FAILURE() << "mkswap: " << r.err << r.out;
            return false;
        }
        std::ifstream in(area, std::ios::binary);
        std::vector<char> bytes(size * 512);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        std::fstream out(image_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(start * 512));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        return bool(in) && bool(out);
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

    // A partition's bytes copied to a file of their own, sparse where they
    // are zero (disks of several GiB are never read into memory whole).
    std::string Extract(uint64_t start, uint64_t size, const std::string& suffix) {
        const std::string out = image_ + suffix;
        const int in = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const off_t first = off_t(start * 512), end = off_t((start + size) * 512);
        std::vector<char> chunk(kMiB);
        bool ok = in >= 0 && to >= 0;
        // Only the data regions of the sparse image are read.
        for (off_t at = first; ok && at < end;) {
            const off_t data = lseek(in, at, SEEK_DATA);
            if (data < 0 || data >= end) break;
            off_t hole = lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > end) hole = end;
            for (off_t p = data; ok && p < hole;) {
                const size_t n = size_t(std::min<off_t>(hole - p, off_t(chunk.size())));
                ok = pread(in, chunk.data(), n, p) == ssize_t(n) &&
                     pwrite(to, chunk.data(), n, p - first) == ssize_t(n);
                p += off_t(n);
            }
            at = hole;
        }
        ok = ok && ftruncate(to, end - first) == 0;
        if (in >= 0) close(in);
        if (to >= 0) close(to);
        if (!ok) ADD_FAILURE() << "cannot copy the partition at " << start << " to " << out;
        return out;
    }

    // The checker's verdict on a partition's bytes.
    Platform::RunResult Check(const std::string& checker, uint64_t start, uint64_t size) {
        const std::string out = Extract(start, size, ".part");
        if (checker == "ext") return Tool({"e2fsck", "-fn", out});
        return Tool({"fsck.vfat", "-n", out});
    }

    // Target, donors, limits, size and the plan; false (with a failure)
    // when a step refused.
    bool PlanOp(AutoRef<SizeOperation> op, const AutoRef<Holder>& target,
                const std::vector<AutoRef<Holder>>& donors, uint64_t bytes) {
        op_ = op;
        if (!op_->SetTarget(target)) return false;
        for (const AutoRef<Holder>& d : donors) op_->AddDonor(d);
        op_->ComputeLimits();
        op_->SetSize(bytes);
        return op_->PreparePlan();
    }
    AutoRef<Holder> TheDisk() { return DaProcessor::MakeDisk(disk_id_); }
    // Commands of the journal that stand (before the cursor) and change a
    // partition or carry a plan's mark.
    uint32_t PlannedCommands() {
        uint32_t n = 0;
        for (JournalNode* j = Journal::Head(); j && j != Journal::Cursor(); j = j->next)
            if (j->id == P::kCreate || j->id == P::kContext || j->id == P::kDelete ||
                j->id == P::kBegin || j->id == P::kSize || j->id == P::kFs ||
                (j->id == P::kOpMark && j->value == SizeMark::kPrepare))
                ++n;
        return n;
    }
    void ExpectClean(const char* checker, const Entry& e) {
        const Platform::RunResult r = Check(checker, e.start, e.size);
        EXPECT_EQ(r.status, 0) << checker << " at " << e.start << ": " << r.out << r.err;
    }
    std::string Label(const Entry& e) {
        const std::string part = Extract(e.start, e.size, ".label");
        const Platform::RunResult r = Tool({"fatlabel", part});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    std::string image_;
    std::vector<uint8_t> before_;
    uint32_t disk_id_ = 0;
    AutoRef<SizeOperation> op_;
    PartitionProcessor* previous_ = nullptr;
    FsProcessorRegistry* previous_registry_ = nullptr;
    ArchiveTest::ProcessorTable saved_{};
};

#define REQUIRE_FIXTURE_TOOLS() \
    REQUIRE_TOOL("sfdisk");     \
    REQUIRE_TOOL("fdisk");      \
    REQUIRE_TOOL("mkfs.ext3");  \
    REQUIRE_TOOL("mkfs.vfat");  \
    REQUIRE_TOOL("e2fsck");     \
    REQUIRE_TOOL("fsck.vfat")

TEST_F(SizeOperationIntegration, CreateInFreeSpaceAtTheEndMovesNothing) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("create_free.img", 160,
                         {{2048, 40960, "83", "ext3"}, {43008, 40960, "6", "fat16"}}));
    ASSERT_TRUE(OpenLayer());
    op_ = CreateCreateServicePartitionOperation();
    ASSERT_TRUE(op_->SetTarget(DaProcessor::MakeDisk(disk_id_)));
    ASSERT_TRUE(op_->ComputeLimits());
    EXPECT_EQ(op_->GetSectorSize(), 512u);
    EXPECT_GT(op_->GetMaximumBytes(), 0u);
    const uint64_t n = 80 * kSectorsPerMiB;
    op_->SetSize(n * 512);
    ASSERT_TRUE(op_->PreparePlan());
    EXPECT_TRUE(op_->IsPrepared());
    ASSERT_TRUE(CommitPlan());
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
    EXPECT_EQ(ChangedOutside({{e[2].start, e[2].size}}), std::vector<uint64_t>{});
    ExpectClean("fat", e[2]);
    EXPECT_EQ(Label(e[2]), "QORVANE LZ");
}

TEST_F(SizeOperationIntegration, ARecordedCreateRunsInABatch) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("create_batch.img", 160, {{63, 41265, "83", "ext3"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateCreateServicePartitionOperation(), TheDisk(), {}, n * 512));
    // Recorded, the plan is the operation's text; the batch replays and
    // commits it.
    ASSERT_TRUE(op_->Record());
    EXPECT_FALSE(op_->IsPrepared());
    EXPECT_EQ(Entries(image_).size(), 1u) << "planning writes nothing";
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(op_));
    EXPECT_EQ(batch->Run(), 0u);
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].size, 41265u);
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_GE(e[1].size, n);
    ExpectClean("ext", e[0]);
    ExpectClean("fat", e[1]);
    EXPECT_EQ(Label(e[1]), "QORVANE LZ");
}

TEST_F(SizeOperationIntegration, CreateWithTooLittleRoomMovesAndShrinksTheDonors) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk(
        "create_shrink.img", 160,
        {{63, 41265, "83", "ext3"}, {41328, 83664, "c", "fat32"}, {124992, 165312, "c", "fat32"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateCreateServicePartitionOperation(), TheDisk(),
                       {PartitionAt(41328), PartitionAt(124992)}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 4u) << Tool({"sfdisk", "-d", image_}).out;
    // The first partition is no donor: it keeps its place and size.
    EXPECT_EQ(e[0].start, 63u);
    EXPECT_EQ(e[0].size, 41265u);
    // Both donors gave room, the larger one more.
    EXPECT_LT(e[1].size, 83664u);
    EXPECT_LT(e[2].size, 165312u);
    EXPECT_GT(165312u - e[2].size, 83664u - e[1].size);
    EXPECT_EQ(e[3].type, 0xBCu);
    EXPECT_GE(e[3].size, n);
    EXPECT_EQ(e[3].start + e[3].size, 327600u);
    for (size_t i = 0; i + 1 < e.size(); ++i) EXPECT_LE(e[i].start + e[i].size, e[i + 1].start);
    ExpectClean("ext", e[0]);
    ExpectClean("fat", e[1]);
    ExpectClean("fat", e[2]);
    ExpectClean("fat", e[3]);
    EXPECT_EQ(Label(e[3]), "QORVANE LZ");
}

TEST_F(SizeOperationIntegration, CreateOpensTheGapInFrontOfTheServicePartition) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("create_svc.img", 160,
                         {{2048, 40960, "83", "ext3"}, {286720, 40960, "6", "svc"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateCreateServicePartitionOperation(), TheDisk(), {}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    // The new partition lies between the first one and the service
    // partition, which keeps its place and its bytes.
    Entry lz, svc;
    for (const Entry& x : e) (x.type == 0xBC ? lz : x.start == 286720 ? svc : lz) = x;
    ASSERT_EQ(lz.type, 0xBCu);
    EXPECT_EQ(svc.size, 40960u);
    EXPECT_GE(lz.size, n);
    EXPECT_LE(lz.start + lz.size, 286720u);
    EXPECT_GT(lz.start + lz.size, 286720u - kCylinder);
    EXPECT_EQ(ChangedOutside({{lz.start, lz.size}}), std::vector<uint64_t>{});
    ExpectClean("fat", lz);
    ExpectClean("fat", svc);
}

TEST_F(SizeOperationIntegration, IncreaseIntoTheFreeSpaceBehind) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("increase.img", 160,
                         {{63, 41265, "83", "ext3"}, {41328, 41328, "bc", "lzfat16"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateIncreaseOperation(), PartitionAt(41328), {}, n * 512));
    // The layer's FAT16 at this place reaches the size asked for: the type
    // stays.
    auto* impl = dynamic_cast<SizeOperationImpl*>(op_.Get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->ChosenFileSystem(), uint32_t(DaFs::kFat16));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, 63u);
    EXPECT_EQ(e[0].size, 41265u);
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_GE(e[1].size, n);
    ExpectClean("ext", e[0]);
    ExpectClean("fat", e[1]);
    EXPECT_EQ(ChangedOutside({{e[1].start, e[1].size}}), std::vector<uint64_t>{});
}

// The zone alone on its disk, asked for more than the free space behind it:
// there is no donor, so only the zone itself can move; the bound is the
// whole region around it.
TEST_F(SizeOperationIntegration, IncreaseOfALoneZoneBeyondTheSpaceBehindIt) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("increase_alone.img", 160, {{123984, 83664, "bc", "lz"}}));
    ASSERT_TRUE(FillPlace(image_, 123984));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 100 * kSectorsPerMiB;
    op_ = CreateIncreaseOperation();
    ASSERT_TRUE(op_->SetTarget(PartitionAt(123984)));
    ASSERT_TRUE(op_->ComputeLimits());
    EXPECT_EQ(op_->GetMinimumSectors(), 83664u);
    // The region runs from the first track to the last whole cylinder.
    EXPECT_GT(op_->GetMaximumSectors(), 327600u - 63u - kCylinder);
    EXPECT_LE(op_->GetMaximumSectors(), 327600u - 63u);
    op_->SetSize(n * 512);
    ASSERT_TRUE(op_->PreparePlan());
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 1u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].type, 0xBCu);
    EXPECT_GE(e[0].size, n);
    EXPECT_LE(e[0].start + e[0].size, 327680u);
    EXPECT_LT(e[0].start, 123984u) << "the zone moved to the front to grow";
    ExpectClean("fat", e[0]);
    EXPECT_EQ(Label(e[0]), "QORVANE LZ");
    ExpectPlaceFiles(Extract(e[0].start, e[0].size, ".zone"));
}

TEST_F(SizeOperationIntegration, IncreasePastTheFat16MaximumBecomesFat32) {
    REQUIRE_FIXTURE_TOOLS();
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fatlabel");
    // A sparse disk of 6 GiB: 4.5 GiB is more than any FAT16 holds, so the
    // plan converts the file system to FAT32 on the way. The hidden
    // partition keeps its own type; a standard FAT16 entry, plain or hidden,
    // takes FAT32's.
    struct Case {
        const char* type;
        uint32_t expected_type;
    };
    for (const Case& c : {Case{"bc", 0xBC}, Case{"6", 0x0C}, Case{"16", 0x1C}}) {
        SCOPED_TRACE(c.type);
        op_.Reset();
        if (da_is_initialized()) da_shutdown();
        ASSERT_TRUE(MakeDisk("increase_fat32.img", 6144, {{63, 41265, c.type, "lzfat16"}}, false));
        ASSERT_TRUE(FillPlace(image_, 63));
        ASSERT_TRUE(OpenLayer());
        const uint32_t id = IdAt(63);
        const uint64_t n = 4608 * kSectorsPerMiB;
        // Above what the disk holds nothing is planned.
        EXPECT_FALSE(
            PlanOp(CreateIncreaseOperation(), MakePartition(id), {}, 7000 * kSectorsPerMiB * 512));
        EXPECT_EQ(PlannedCommands(), 0u);
        ASSERT_TRUE(PlanOp(CreateIncreaseOperation(), MakePartition(id), {}, n * 512));
        EXPECT_GE(op_->GetMaximumSectors(), n);
        auto* impl = dynamic_cast<SizeOperationImpl*>(op_.Get());
        ASSERT_NE(impl, nullptr);
        EXPECT_EQ(impl->ChosenFileSystem(), uint32_t(DaFs::kFat32));
        ASSERT_TRUE(CommitPlan());
        const std::vector<Entry> e = Entries(image_);
        ASSERT_EQ(e.size(), 1u) << Tool({"sfdisk", "-d", image_}).out;
        EXPECT_EQ(e[0].start, 63u);
        EXPECT_GE(e[0].size, n);
        EXPECT_EQ(e[0].type, c.expected_type);
        const std::string part = Extract(e[0].start, e[0].size, ".fat32");
        std::ifstream boot(part, std::ios::binary);
        char marker[8] = {};
        boot.seekg(82);
        boot.read(marker, 8);
        EXPECT_EQ(std::string(marker, 8), "FAT32   ");
        const Platform::RunResult fsck = Tool({"fsck.vfat", "-n", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_EQ(Label(e[0]), "QORVANE LZ");
        ExpectPlaceFiles(part);
    }
}

TEST_F(SizeOperationIntegration, IncreaseWithinTheFat16MaximumIsDroppedByCancel) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("increase_fat16.img", 6144, {{63, 41265, "bc", "lzfat16"}}, false));
    ASSERT_TRUE(OpenLayer());
    const uint32_t id = IdAt(63);
    // A size FAT16 holds keeps the type; the plan is made, and dropped again.
    const uint64_t n = 1536 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateIncreaseOperation(), MakePartition(id), {}, n * 512));
    auto* impl = dynamic_cast<SizeOperationImpl*>(op_.Get());
    ASSERT_NE(impl, nullptr);
    da_set_param(P::kId, IdAt(63));
    EXPECT_GE(da_get_param(P::kSize), n);
    EXPECT_EQ(da_get_param(P::kFs), uint32_t(DaFs::kFat16));
    op_->Cancel();
    da_set_param(P::kId, IdAt(63));
    EXPECT_EQ(da_get_param(P::kSize), 41265u);
    EXPECT_EQ(PlannedCommands(), 0u);
}

TEST_F(SizeOperationIntegration, DecreaseWithoutDonorsKeepsTheEnd) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(
        MakeDisk("decrease.img", 160, {{63, 41265, "83", "ext3"}, {41328, 286272, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateDecreaseOperation(), PartitionAt(41328), {}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].size, 41265u);
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_GE(e[1].size, n);
    EXPECT_LT(e[1].size, n + kCylinder);
    EXPECT_EQ(e[1].start + e[1].size, 327600u);
    ExpectClean("ext", e[0]);
    ExpectClean("fat", e[1]);
    EXPECT_EQ(Label(e[1]), "QORVANE LZ");
}

TEST_F(SizeOperationIntegration, DecreaseWithADonorGivesItTheRoom) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("decrease_donor.img", 160,
                         {{63, 83601, "c", "fat32"}, {83664, 243936, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateDecreaseOperation(), PartitionAt(83664), {PartitionAt(63)}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    // The donor takes the room the hidden partition gave up.
    EXPECT_EQ(e[0].start, 63u);
    EXPECT_GT(e[0].size, 83601u + 243936u - n - 2 * kCylinder);
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_GE(e[1].size, n);
    EXPECT_LT(e[1].size, n + kCylinder);
    EXPECT_LE(e[0].start + e[0].size, e[1].start);
    ExpectClean("fat", e[0]);
    ExpectClean("fat", e[1]);
    EXPECT_EQ(Label(e[1]), "QORVANE LZ");
}

TEST_F(SizeOperationIntegration, RemoveSharesTheRoomByTheDonorsSizes) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk(
        "remove.img", 160,
        {{63, 83601, "c", "fat32"}, {83664, 167328, "c", "fat32"}, {250992, 76608, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    ASSERT_TRUE(PlanOp(CreateRemoveOperation(), PartitionAt(250992),
                       {PartitionAt(63), PartitionAt(83664)}, 0));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    const double g0 = double(e[0].size) - 83601, g1 = double(e[1].size) - 167328;
    ASSERT_GT(g0, 0);
    ASSERT_GT(g1, 0);
    // The second donor is twice the first: it gets about twice the room.
    EXPECT_NEAR(g1 / g0, 2.0, 0.2);
    EXPECT_LE(e[0].start + e[0].size, e[1].start);
    EXPECT_LE(e[1].start + e[1].size, 327600u);
    ExpectClean("fat", e[0]);
    ExpectClean("fat", e[1]);
}

TEST_F(SizeOperationIntegration, RemoveWithoutDonorsOnlyDeletes) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("remove_only.img", 160,
                         {{63, 41265, "83", "ext3"}, {124992, 202608, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    ASSERT_TRUE(PlanOp(CreateRemoveOperation(), PartitionAt(124992), {}, 0));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 1u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, 63u);
    EXPECT_EQ(e[0].size, 41265u);
    EXPECT_EQ(ChangedOutside({{124992, 202608}}), std::vector<uint64_t>{});
}

TEST_F(SizeOperationIntegration, CancelAfterPrepareReturnsToThePrepareMark) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(
        MakeDisk("cancel.img", 160, {{63, 41265, "83", "ext3"}, {41328, 41328, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    ASSERT_TRUE(
        PlanOp(CreateIncreaseOperation(), PartitionAt(41328), {}, 60 * kSectorsPerMiB * 512));
    ASSERT_TRUE(op_->IsPrepared());
    op_->Cancel();
    EXPECT_FALSE(op_->IsPrepared());
    // The plan and its mark are gone from the journal.
    EXPECT_EQ(PlannedCommands(), 0u);
    da_set_param(P::kId, IdAt(41328));
    EXPECT_EQ(da_get_param(P::kSize), 41328u);
    // A second cancel does nothing; a commit now leaves the disk as it was.
    op_->Cancel();
    ASSERT_TRUE(CommitPlan());
    EXPECT_EQ(ChangedOutside({}), std::vector<uint64_t>{});
}

TEST_F(SizeOperationIntegration, TheCreateDescriptionNamesTheDiskAndTheSize) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("describe.img", 160, {{63, 41265, "83", "ext3"}}));
    ASSERT_TRUE(OpenLayer());
    ASSERT_TRUE(
        PlanOp(CreateCreateServicePartitionOperation(), TheDisk(), {}, 60 * kSectorsPerMiB * 512));
    AutoRef<CreateServicePartition> create = op_.Query<CreateServicePartition>();
    ASSERT_TRUE(create);
    Processor::String text;
    EXPECT_FALSE(create->GetDescription(2, text));
    ASSERT_TRUE(create->GetDescription(1, text));
    const std::string utf8 = text.ToUtf8();
    EXPECT_NE(utf8.find("Create Qorvane Lockzone"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("Disk 1"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("60"), std::string::npos) << utf8;
    EXPECT_EQ(utf8.find("Reboot"), std::string::npos) << utf8;
    // The other operations answer their titles for kind 1 only.
    Processor::String title;
    AutoRef<Processor::TextInterface> remove =
        CreateRemoveOperation().Query<Processor::TextInterface>();
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->GetText(0, title, 0));
    ASSERT_TRUE(remove->GetText(1, title, 0));
    EXPECT_EQ(title.ToUtf8(), "Remove Qorvane Lockzone");
    // A partition without label or letter is named by the fallback, and
    // without one by its file system.
    da_set_param(P::kId, IdAt(63));
    EXPECT_EQ(PartitionDisplayName(u"", u"", u"").ToUtf8(), "ext3");
    EXPECT_EQ(PartitionDisplayName(u"", u"", u"Data").ToUtf8(), "Data");
    EXPECT_EQ(PartitionDisplayName(u"Mine", u"E", u"Data").ToUtf8(), "Mine (E)");
    EXPECT_EQ(DynamicVolumesDisplayName().ToUtf8(), "Dynamic and GPT Volumes");
}

// Requests that must be refused before anything is planned.
struct Refusal {
    const char* name;
    int kind;  // 0 create, 1 increase, 2 decrease, 3 remove
    uint64_t bytes;
    bool donors;
};

TEST_F(SizeOperationIntegration, RefusedRequestsPlanNothing) {
    REQUIRE_FIXTURE_TOOLS();
    const Refusal cases[] = {
        // More than moving can open, and no donor: the divisor is 0.
        {"create beyond the room without donors", 0, 150 * kMiB, false},
        // 2 TiB: 2^32 sectors, whose low 32 bits are 0.
        {"create of 2 TiB", 0, 2ull << 40, true},
        {"increase of 2 TiB plus a sector", 1, (2ull << 40) + 512, true},
        {"increase beyond what the donors can give", 1, 159 * kMiB, true},
        {"decrease below the file system's minimum", 2, 1 * kMiB, false},
        {"decrease that grows", 2, 100 * kMiB, false},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            MakeDisk("refuse.img", 160, {{63, 41265, "83", "ext3"}, {41328, 83664, "bc", "lz"}}));
        ASSERT_TRUE(OpenLayer());
        const uint32_t before = PlannedCommands();
        AutoRef<SizeOperation> op = c.kind == 0   ? CreateCreateServicePartitionOperation()
                                    : c.kind == 1 ? CreateIncreaseOperation()
                                                  : CreateDecreaseOperation();
        AutoRef<Holder> target = c.kind == 0 ? TheDisk() : PartitionAt(41328);
        std::vector<AutoRef<Holder>> donors;
        if (c.donors) donors.push_back(PartitionAt(63));
        EXPECT_FALSE(PlanOp(op, target, donors, c.bytes));
        EXPECT_FALSE(op_->IsPrepared());
        EXPECT_EQ(PlannedCommands(), before);
        op_.Reset();
        ASSERT_TRUE(da_commit_journal(nullptr).ok);
        EXPECT_EQ(ChangedOutside({}), std::vector<uint64_t>{});
        da_shutdown();
    }
}

// A zone that runs to the disk's last sector lies past the layer's last
// whole cylinder: the layer cannot place its change context and reads its
// size as 0. An enlargement must then be refused, not planned from a
// current size of 0 (it planned a smaller zone and moved the donor).
TEST_F(SizeOperationIntegration, AZoneWhoseSizeCannotBeReadIsNotEnlarged) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("last_sector.img", 160,
                         {{63, 163777, "83", "ext3"}, {163840, 163840, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    const uint32_t before = PlannedCommands();
    EXPECT_FALSE(
        PlanOp(CreateIncreaseOperation(), PartitionAt(163840), {PartitionAt(63)}, 100 * kMiB));
    EXPECT_FALSE(op_->IsPrepared());
    EXPECT_EQ(PlannedCommands(), before);
    op_.Reset();
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    EXPECT_EQ(ChangedOutside({}), std::vector<uint64_t>{});
}

TEST_F(SizeOperationIntegration, RemoveWhoseOnlyDonorIsItselfSharesNothing) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("remove_self.img", 160,
                         {{63, 41265, "83", "ext3"}, {124992, 202608, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    // After the delete no donor is left: the sum of the donors is 0.
    PlanOp(CreateRemoveOperation(), PartitionAt(124992), {PartitionAt(124992)}, 0);
    ASSERT_TRUE(op_->IsPrepared());
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 1u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].size, 41265u);
}

TEST(DonorShares, ProportionalRoundedDownAndNothingForAZeroWhole) {
    struct Case {
        uint64_t part, room, whole, share;
    };
    const Case cases[] = {
        {1, 10, 3, 3},
        {2, 10, 3, 6},
        {5, 7, 0, 0},  // no donor can give: no share, no division
        {0, 7, 5, 0},
        // Past 2^32 sectors the product is not cut to 32 bits.
        {1ull << 33, 1ull << 33, 1ull << 34, 1ull << 32},
        {3000000000ull, 3000000000ull, 6000000000ull, 1500000000ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DonorShare(c.part, c.room, c.whole), c.share)
            << c.part << " " << c.room << " " << c.whole;
}

}  // namespace

// ext3 partitions (128-byte inodes, holding PlaceFiles) as donors and as
// neighbours that move: e2fsck -fn and the files judge them.
class SizeOperationExt3Integration : public SizeOperationIntegration {
protected:
    void ExpectExt3Intact(const Entry& e) {
        ExpectClean("ext", e);
        ExpectExtFiles(Extract(e.start, e.size, ".ext3"));
    }
};

#define REQUIRE_EXT3_TOOLS() \
    REQUIRE_FIXTURE_TOOLS(); \
    REQUIRE_TOOL("debugfs"); \
    REQUIRE_TOOL("mcopy")

TEST_F(SizeOperationExt3Integration, CreateShrinksAnExt3Donor) {
    REQUIRE_EXT3_TOOLS();
    ASSERT_TRUE(MakeDisk("ext3_create.img", 160,
                         {{63, 125937, "83", "ext3"}, {126000, 151200, "c", "fat32"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 60 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateCreateServicePartitionOperation(), TheDisk(),
                       {PartitionAt(63), PartitionAt(126000)}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, 63u);
    EXPECT_LT(e[0].size, 125937u);
    EXPECT_LT(e[1].size, 151200u);
    EXPECT_EQ(e[2].type, 0xBCu);
    EXPECT_GE(e[2].size, n);
    for (size_t i = 0; i + 1 < e.size(); ++i) EXPECT_LE(e[i].start + e[i].size, e[i + 1].start);
    ExpectExt3Intact(e[0]);
    ExpectClean("fat", e[1]);
    ExpectClean("fat", e[2]);
}

// Linux swap is never shrunk to make room, even as a donor: the ext3 donor
// gives all of it, and the swap area keeps its size where it moves (its
// processor writes it afresh there; blkid finds it as swap).
TEST_F(SizeOperationExt3Integration, IncreaseNeverShrinksASwapDonor) {
    REQUIRE_EXT3_TOOLS();
    REQUIRE_TOOL("mkswap");
    REQUIRE_TOOL("blkid");
    ASSERT_TRUE(MakeDisk(
        "swap_donor.img", 160,
        {{63, 83601, "83", "ext3"}, {83664, 41328, "82", "swap"}, {124992, 83664, "bc", "lz"}}));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 120 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateIncreaseOperation(), PartitionAt(124992),
                       {PartitionAt(63), PartitionAt(83664)}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_LT(e[0].size, 83601u) << "the ext3 donor gave the room";
    EXPECT_EQ(e[1].type, 0x82u);
    EXPECT_EQ(e[1].size, 41328u) << "the swap donor kept its size";
    EXPECT_EQ(e[2].type, 0xBCu);
    EXPECT_GE(e[2].size, n);
    for (size_t i = 0; i + 1 < e.size(); ++i) EXPECT_LE(e[i].start + e[i].size, e[i + 1].start);
    ExpectExt3Intact(e[0]);
    const Platform::RunResult swap =
        Tool({"blkid", "-p", "-o", "export", Extract(e[1].start, e[1].size, ".swap")});
    EXPECT_NE(swap.out.find("TYPE=swap"), std::string::npos) << swap.out;
    ExpectClean("fat", e[2]);
    EXPECT_EQ(Label(e[2]), "QORVANE LZ");
}

TEST_F(SizeOperationExt3Integration, IncreaseMovesAnExt3NeighbourBack) {
    REQUIRE_EXT3_TOOLS();
    ASSERT_TRUE(MakeDisk("ext3_move.img", 160,
                         {{63, 41265, "bc", "lzfat16"}, {41328, 41328, "83", "ext3"}}));
    ASSERT_TRUE(FillPlace(image_, 63));
    ASSERT_TRUE(OpenLayer());
    const uint64_t n = 100 * kSectorsPerMiB;
    ASSERT_TRUE(PlanOp(CreateIncreaseOperation(), PartitionAt(63), {}, n * 512));
    ASSERT_TRUE(CommitPlan());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].type, 0xBCu);
    EXPECT_EQ(e[0].start, 63u);
    EXPECT_GE(e[0].size, n);
    // The neighbour is no donor: moved behind, its size kept.
    EXPECT_EQ(e[1].size, 41328u);
    EXPECT_GE(e[1].start, e[0].start + e[0].size);
    EXPECT_LE(e[1].start + e[1].size, 327600u);
    ExpectExt3Intact(e[1]);
    ExpectClean("fat", e[0]);
    EXPECT_EQ(Label(e[0]), "QORVANE LZ");
    ExpectPlaceFiles(Extract(e[0].start, e[0].size, ".lz"));
}

TEST_F(SizeOperationExt3Integration, DecreaseAndRemoveGiveTheRoomToAnExt3Donor) {
    REQUIRE_EXT3_TOOLS();
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove" : "decrease");
        op_.Reset();
        if (da_is_initialized()) da_shutdown();
        ASSERT_TRUE(MakeDisk("ext3_donor.img", 160,
                             {{63, 83601, "83", "ext3"}, {83664, 243936, "bc", "lz"}}));
        ASSERT_TRUE(OpenLayer());
        const uint64_t n = 60 * kSectorsPerMiB;
        ASSERT_TRUE(PlanOp(remove ? CreateRemoveOperation() : CreateDecreaseOperation(),
                           PartitionAt(83664), {PartitionAt(63)}, remove ? 0 : n * 512));
        ASSERT_TRUE(CommitPlan());
        const std::vector<Entry> e = Entries(image_);
        ASSERT_EQ(e.size(), remove ? 1u : 2u) << Tool({"sfdisk", "-d", image_}).out;
        EXPECT_EQ(e[0].start, 63u);
        EXPECT_GT(e[0].size, 83601u);
        ExpectExt3Intact(e[0]);
        if (remove) continue;
        EXPECT_EQ(e[1].type, 0xBCu);
        EXPECT_GE(e[1].size, n);
        EXPECT_LE(e[0].start + e[0].size, e[1].start);
        ExpectClean("fat", e[1]);
    }
}

// The size operations over a real block device: the image attached to a loop
// device and the layer over the device; after the commit the device is
// closed and detached, and the image judged as above.
namespace {
enum class LoopOp { kCreate, kIncrease, kRemove };
struct LoopCase {
    const char* name;
    std::vector<Part> parts;
    LoopOp op;
    uint64_t target;  // the start of the hidden partition (increase, remove)
    std::vector<uint64_t> donors;
    uint64_t mib;  // the size asked for
};
}  // namespace

class SizeOperationLoopIntegration : public SizeOperationExt3Integration {
protected:
    void TearDown() override {
        op_.Reset();
        computer_.reset();
        SizeOperationExt3Integration::TearDown();
    }
    // The layer over the image attached to a loop device; false with the
    // reason when it cannot be.
    bool OpenLoopLayer(std::string& why) {
        computer_ = std::make_unique<TestSupport::LoopComputer>(image_);
        if (!computer_->Ok()) {
            why = computer_->Why();
            return false;
        }
        da_set_param(P::kDiskNum, 1);
        disk_id_ = uint32_t(da_get_param(P::kCurDisk));
        why = "the loop disk is not the layer's disk 1";
        return disk_id_ != 0;
    }
    // Everything released before the image is judged.
    void CloseLoop() {
        op_.Reset();
        if (computer_) {
            EXPECT_EQ(computer_->Close(), "");
        }
        computer_.reset();
    }

    std::unique_ptr<TestSupport::LoopComputer> computer_;
};

TEST_F(SizeOperationLoopIntegration, PlansCommitOverALoopDevice) {
    REQUIRE_EXT3_TOOLS();
    if (!TestSupport::RequireLoopDevices()) return;
    const std::vector<LoopCase> cases = {
        {"create with an ext3 and a FAT32 donor",
         {{63, 125937, "83", "ext3"}, {126000, 151200, "c", "fat32"}},
         LoopOp::kCreate,
         0,
         {63, 126000},
         60},
        {"increase moving an ext3 neighbour",
         {{63, 41265, "bc", "lzfat16"}, {41328, 41328, "83", "ext3"}},
         LoopOp::kIncrease,
         63,
         {},
         100},
        {"remove giving the room to an ext3 donor",
         {{63, 83601, "83", "ext3"}, {83664, 243936, "bc", "lz"}},
         LoopOp::kRemove,
         83664,
         {63},
         0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        CloseLoop();
        ASSERT_TRUE(MakeDisk("loop.img", 160, c.parts));
        std::string why;
        ASSERT_TRUE(OpenLoopLayer(why)) << why;
        std::vector<AutoRef<Holder>> donors;
        for (uint64_t d : c.donors) donors.push_back(PartitionAt(d));
        const uint64_t n = c.mib * kSectorsPerMiB;
        AutoRef<SizeOperation> op = c.op == LoopOp::kCreate
                                        ? CreateCreateServicePartitionOperation()
                                    : c.op == LoopOp::kIncrease ? CreateIncreaseOperation()
                                                                : CreateRemoveOperation();
        const AutoRef<Holder> target = c.op == LoopOp::kCreate ? TheDisk() : PartitionAt(c.target);
        ASSERT_TRUE(PlanOp(op, target, donors, n * 512));
        ASSERT_TRUE(CommitPlan());
        CloseLoop();
        const std::vector<Entry> e = Entries(image_);
        ASSERT_EQ(e.size(), c.op == LoopOp::kCreate   ? c.parts.size() + 1
                            : c.op == LoopOp::kRemove ? c.parts.size() - 1
                                                      : c.parts.size())
            << Tool({"sfdisk", "-d", image_}).out;
        bool hidden = false;
        for (size_t i = 0; i < e.size(); ++i) {
            if (i + 1 < e.size()) {
                EXPECT_LE(e[i].start + e[i].size, e[i + 1].start);
            }
            EXPECT_LE(e[i].start + e[i].size, 160 * kSectorsPerMiB);
            if (e[i].type == 0xBC) {
                hidden = true;
                EXPECT_GE(e[i].size, n);
                ExpectClean("fat", e[i]);
                EXPECT_EQ(Label(e[i]), "QORVANE LZ");
            } else if (e[i].type == 0x83) {
                ExpectExt3Intact(e[i]);
            } else {
                ExpectClean("fat", e[i]);
            }
        }
        EXPECT_EQ(hidden, c.op != LoopOp::kRemove);
        // The donors gave (create) or took (remove) room.
        if (c.op == LoopOp::kCreate) {
            EXPECT_LT(e[0].size, c.parts[0].size);
        } else if (c.op == LoopOp::kRemove) {
            EXPECT_GT(e[0].size, c.parts[0].size);
        }
    }
}

// A computer that names disks by their Linux device names (parameter 136
// reads 3): the create description shows the disk's device name.
TEST_F(SizeOperationLoopIntegration, TheCreateDescriptionShowsTheLinuxDeviceName) {
    REQUIRE_FIXTURE_TOOLS();
    if (!TestSupport::RequireLoopDevices()) return;
    ASSERT_TRUE(MakeDisk("loop_name.img", 160, {{63, 41265, "83", "ext3"}}));
    computer_ = std::make_unique<TestSupport::LoopComputer>(
        image_, TestSupport::LoopOptions{}, DaInit::kJournal | DaInit::kNoLocal, true);
    ASSERT_TRUE(computer_->Ok()) << computer_->Why();
    da_set_param(P::kDiskNum, 1);
    disk_id_ = uint32_t(da_get_param(P::kCurDisk));
    ASSERT_NE(disk_id_, 0u);
    da_set_param(P::kComputerUserWord, kLinuxNamesWord);
    const std::u16string device = da_text(da_get_param(P::kDiskSysname));
    ASSERT_FALSE(device.empty()) << "the loop disk tells its device";
    ASSERT_TRUE(
        PlanOp(CreateCreateServicePartitionOperation(), TheDisk(), {}, 60 * kSectorsPerMiB * 512));
    AutoRef<CreateServicePartition> create = op_.Query<CreateServicePartition>();
    ASSERT_TRUE(create);
    Processor::String text;
    ASSERT_TRUE(create->GetDescription(1, text));
    const std::string utf8 = text.ToUtf8();
    const std::string name = Processor::String(device.c_str()).ToUtf8();
    EXPECT_NE(utf8.find(">" + name + "<"), std::string::npos) << utf8;
    EXPECT_EQ(utf8.find("Disk 1"), std::string::npos) << utf8;
    // A partition is named by its device name too, with the label beside
    // it: a loop disk's partition is "loopNp1", as the kernel names it.
    da_set_param(P::kId, IdAt(63));
    EXPECT_EQ(PartitionDisplayName(u"", u"E", u"Data").ToUtf8(), name + "p1");
    EXPECT_EQ(PartitionDisplayName(u"Mine", u"E", u"Data").ToUtf8(), name + "p1 (Mine)");
    // Once the operation holds its recorded text, that text is its
    // description.
    ASSERT_TRUE(op_->Record());
    Processor::String again;
    EXPECT_FALSE(create->GetDescription(1, again));
    CloseLoop();
}

// The layer's side of the conversion: "fs" in a change of a partition that
// carries its data takes a type of the same family only; any other type is
// only the wish for a later new partition and changes nothing here.
TEST_F(SizeOperationIntegration, AChangeConvertsOnlyWithinTheFileSystemFamily) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("convert.img", 6144, {{63, 41265, "6", "fat16"}}, false));
    ASSERT_TRUE(OpenLayer());
    da_set_param(P::kId, IdAt(63));
    da_set_param(P::kContext, 0);
    da_set_param(P::kSize, da_get_param(P::kSize));
    const da_value fat16_maximum = da_get_param(P::kMaximum);
    EXPECT_LT(fat16_maximum, 4096 * kSectorsPerMiB);
    da_set_param(P::kFs, DaFs::kExt3);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kFs), da_value(DaFs::kFat16));
    EXPECT_EQ(da_get_param(P::kDesiredFs), da_value(DaFs::kExt3));
    EXPECT_EQ(da_get_param(P::kMaximum), fat16_maximum);
    da_set_param(P::kFs, DaFs::kFat32);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kFs), da_value(DaFs::kFat32));
    EXPECT_GT(da_get_param(P::kMaximum), 4096 * kSectorsPerMiB);
    // And back: the FAT16 bounds again.
    da_set_param(P::kFs, DaFs::kFat16);
    EXPECT_EQ(da_get_param(P::kMaximum), fat16_maximum);
}

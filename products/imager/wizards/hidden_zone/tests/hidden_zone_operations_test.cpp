// The hidden-zone wizards' create operation and the removal of the service
// partition, planned through the disk-administration layer over sfdisk
// images whose partitions mkfs made, committed, and judged by sfdisk -d,
// fsck.vfat, fatlabel, e2fsck and the files debugfs reads back.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "processor/backup/tests/processor_table.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/platform.h"
#include "products/imager/wizards/hidden_zone/create_qlz_operation.h"
#include "products/imager/wizards/hidden_zone/service_partition.h"
#include "products/imager/wizards/hidden_zone/tests/journal_changes.h"
#include "products/imager/wizards/hidden_zone/zone_space.h"
#include "storage/holder.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kDiskSectors = 160 * kMiB / 512;
// The emulated disk of 160 MiB has 16 heads of 63 sectors: partitions end
// on a cylinder.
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
        auto field = [&](const std::string& key) -> std::string {
            size_t at = rest.find(key);
            if (at == std::string::npos) return "0";
            at += key.size();
            std::string v = rest.substr(at, rest.find(',', at) - at);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        };
        out.push_back({std::stoull(field("start=")), std::stoull(field("size=")),
                       uint32_t(std::stoul(field("type="), nullptr, 16))});
    }
    return out;
}

std::string ReadRange(const std::string& path, uint64_t first, uint64_t count) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(first * 512));
    std::string out(size_t(count * 512), '\0');
    f.read(out.data(), std::streamsize(out.size()));
    out.resize(size_t(f.gcount()));
    return out;
}

// The files put into a fixture's ext3 partition and read back afterwards.
struct HostFile {
    const char* name;
    size_t size;
};
constexpr HostFile kFiles[] = {{"readme.txt", 1234}, {"image.bin", 3 * kMiB + 17}};

std::string FileBytes(const HostFile& f) {
    std::string out(f.size, '\0');
    uint32_t x = uint32_t(f.size) * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    return out;
}

// One partition of a fixture: sectors, sfdisk type and what mkfs makes.
struct Part {
    uint64_t start;
    uint64_t size;
    const char* type;
    // "ext3" (with kFiles), "ext3svc" (the same labelled "QORVANE SVC"),
    // "fat32", "lz", "svc" or "" (none)
    const char* fs;
};

class HiddenZoneOperationsIntegration : public ::testing::Test {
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
        SetPartitionProcessor(previous_);
        SetFsRegistry(previous_registry_);
        ArchiveTest::InstallProcessors(saved_);
    }

    // A 160 MiB image partitioned and filled as listed, opened in the
    // layer; false (with a failure) when a tool or the layer refused.
    bool MakeDisk(const std::string& name, const std::vector<Part>& parts) {
        image_ = Dir() + "/" + name;
        { std::ofstream f(image_, std::ios::binary | std::ios::trunc); }
        if (truncate(image_.c_str(), off_t(kDiskSectors * 512)) != 0) return false;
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
            const std::string fs = p.fs, kib = std::to_string(p.size / 2);
            if (fs.empty()) continue;
            if (fs == "ext3" || fs == "ext3svc") {
                // 128-byte inodes in 1 KiB blocks: what the ext2 processor
                // moves and resizes.
                std::vector<std::string> argv = {"mkfs.ext3", "-q",  "-F", "-b",       "1024",
                                                 "-I",        "128", "-d", HostFiles()};
                if (fs == "ext3svc") argv.insert(argv.end(), {"-L", "QORVANE SVC"});
                argv.insert(argv.end(),
                            {"-E", "offset=" + std::to_string(p.start * 512), image_, kib});
                r = Tool(argv);
            } else {
                std::vector<std::string> argv = {"mkfs.vfat", "-F", fs == "svc" ? "16" : "32",
                                                 "--offset", std::to_string(p.start)};
                if (fs == "lz") argv.insert(argv.end(), {"-n", "QORVANE LZ"});
                if (fs == "svc") argv.insert(argv.end(), {"-n", "QORVANE SVC"});
                if (fs != "svc") argv.insert(argv.end(), {"-s", "1"});
                argv.insert(argv.end(), {image_, kib});
                r = Tool(argv);
            }
            if (r.status != 0) {
                ADD_FAILURE() << fs << ": " << r.err << r.out;
                return false;
            }
        }
        before_ = ReadRange(image_, 0, kDiskSectors);
        da_use_emulated_images({image_});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        da_set_param(P::kDiskNum, 1);
        disk_id_ = uint32_t(da_get_param(P::kCurDisk));
        if (da_get_param(P::kComputer) == 0 || disk_id_ == 0) {
            ADD_FAILURE() << "the emulated disk did not open";
            return false;
        }
        return true;
    }

    std::string HostFiles() {
        const std::string host = image_ + ".files";
        Tool({"rm", "-rf", host});
        Tool({"mkdir", "-p", host});
        for (const HostFile& f : kFiles) {
            std::ofstream out(host + "/" + f.name, std::ios::binary | std::ios::trunc);
            const std::string bytes = FileBytes(f);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        return host;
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

    static uint32_t PlannedChanges() { return ZoneJournal::PlannedChanges(); }

    std::string Extract(const Entry& e, const char* suffix) {
        const std::string out = image_ + suffix;
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        const std::string bytes = ReadRange(image_, e.start, e.size);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        return out;
    }
    void ExpectExtClean(const Entry& e) {
        const std::string part = Extract(e, ".ext");
        const Platform::RunResult r = Tool({"e2fsck", "-fn", part});
        EXPECT_EQ(r.status, 0) << "e2fsck: " << r.out << r.err;
        for (const HostFile& f : kFiles) {
            const std::string dump = part + ".dump";
            std::remove(dump.c_str());
            ASSERT_EQ(
                Tool({"debugfs", "-R", std::string("dump /") + f.name + " " + dump, part}).status,
                0);
            std::ifstream in(dump, std::ios::binary);
            std::ostringstream got;
            got << in.rdbuf();
            EXPECT_TRUE(got.str() == FileBytes(f)) << f.name << " differs";
        }
    }
    void ExpectZone(const Entry& e, const char* label) {
        EXPECT_EQ(e.type, 0xBCu);
        ExpectFat(e, label);
    }
    void ExpectFat(const Entry& e, const std::string& want) {
        const std::string part = Extract(e, ".fat");
        const Platform::RunResult r = Tool({"fsck.vfat", "-n", part});
        EXPECT_EQ(r.status, 0) << "fsck.vfat: " << r.out << r.err;
        std::string label = Tool({"fatlabel", part}).out;
        while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
        EXPECT_EQ(label, want);
    }
    bool Commit() { return da_api_boot_restore_run().ok; }

    std::string image_;
    std::string before_;
    uint32_t disk_id_ = 0;
    AutoRef<SizeOperation> op_;
    PartitionProcessor* previous_ = nullptr;
    FsProcessorRegistry* previous_registry_ = nullptr;
    ArchiveTest::ProcessorTable saved_{};
};

#define REQUIRE_FIXTURE_TOOLS() \
    REQUIRE_TOOL("sfdisk");     \
    REQUIRE_TOOL("mkfs.ext3");  \
    REQUIRE_TOOL("mkfs.vfat");  \
    REQUIRE_TOOL("e2fsck");     \
    REQUIRE_TOOL("debugfs");    \
    REQUIRE_TOOL("fsck.vfat");  \
    REQUIRE_TOOL("fatlabel")

const Part kExt3{63, 41265, "83", "ext3"};
const Part kFat32{41328, 83664, "c", "fat32"};
const Part kZone{124992, 83664, "bc", "lz"};
const Part kService{286720, 40960, "6", "svc"};

TEST_F(HiddenZoneOperationsIntegration, TheNewZoneGoesBehindTheLastOrdinaryPartition) {
    REQUIRE_FIXTURE_TOOLS();
    struct Case {
        const char* name;
        std::vector<Part> parts;
        int32_t index;
        bool service;
    };
    const Case cases[] = {
        {"ordinary partitions only", {kExt3, kFat32}, 2, false},
        {"a zone and the service partition at the end", {kExt3, kFat32, kZone, kService}, 2, true},
        {"the service partition in the middle", {kExt3, {41328, 40960, "6", "svc"}}, 1, true},
        {"only protected partitions", {{2048, 83664, "bc", "lz"}, kService}, 0, true},
        {"an empty disk", {}, 0, false},
        // Not FAT: no service partition, but protected by its label.
        {"ext3 under the service label at the end",
         {kExt3, {41328, 40960, "83", "ext3svc"}},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeDisk("index.img", c.parts));
        da_set_param(P::kCurDisk, disk_id_);
        AutoRef<SizeOperation> op = CreateQLZ();
        // Making the operation keeps the caller's selection.
        EXPECT_EQ(uint32_t(da_get_param(P::kCurDisk)), disk_id_);
        auto* qlz = dynamic_cast<CreateQLZOperation*>(op.Get());
        ASSERT_NE(qlz, nullptr);
        EXPECT_EQ(qlz->ServicePartitionId() != 0, c.service);
        // No bounds before a probe; a size past 32 bits of bytes and of
        // sectors is kept as given.
        EXPECT_EQ(op->GetMinimumBytes(), 0u);
        EXPECT_EQ(op->GetMaximumBytes(), 0u);
        const uint64_t huge = (uint64_t(5) << 40) + 1;
        op->SetSize(huge);
        EXPECT_EQ(op->GetSize(), huge);
        ASSERT_TRUE(op->SetTarget(DaProcessor::MakeDisk(disk_id_)));
        da_set_param(P::kCurDisk, disk_id_);
        da_set_param(P::kSortComputer, da_get_param(P::kComputer));
        da_set_param(P::kSortDisk, disk_id_);
        AutoRef<CreateServicePartition> create = op.Query<CreateServicePartition>();
        ASSERT_TRUE(create);
        EXPECT_EQ(create->GetInsertionIndex(), c.index);
        op.Reset();
        da_shutdown();
    }
}

TEST_F(HiddenZoneOperationsIntegration, CreateShrinksTheDonorInFrontOfTheServicePartition) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("create.img", {{63, 204624, "83", "ext3"}, kService}));
    op_ = CreateQLZ();
    ASSERT_TRUE(op_->SetTarget(DaProcessor::MakeDisk(disk_id_)));
    ASSERT_TRUE(op_->AddDonor(MakePartition(IdAt(63))));
    ASSERT_TRUE(op_->ComputeLimits());
    // The free region (40 MiB) does not hold the zone: the donor gives the
    // rest.
    const uint64_t n = 60 * kMiB / 512;
    ASSERT_GE(op_->GetMaximumSectors(), n);
    op_->SetSize(n * 512);
    ASSERT_TRUE(op_->PreparePlan());
    EXPECT_EQ(Entries(image_).size(), 2u) << "planning writes nothing";
    ASSERT_TRUE(Commit());
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    std::vector<Entry> by_start = e;
    std::sort(by_start.begin(), by_start.end(),
              [](const Entry& a, const Entry& b) { return a.start < b.start; });
    EXPECT_EQ(by_start[0].start, 63u);
    EXPECT_LT(by_start[0].size, 204624u);
    EXPECT_LE(by_start[0].start + by_start[0].size, by_start[1].start);
    EXPECT_GE(by_start[1].size, n);
    EXPECT_LE(by_start[1].start + by_start[1].size, kService.start);
    // The service partition stays last; the planning may move it onto the
    // disk's last cylinder, its file system carried along.
    EXPECT_EQ(by_start[2].type, 0x06u);
    EXPECT_GE(by_start[2].size, kService.size);
    EXPECT_LE(by_start[2].start + by_start[2].size, kDiskSectors);
    ExpectExtClean(by_start[0]);
    ExpectZone(by_start[1], "QORVANE LZ");
    ExpectFat(by_start[2], "QORVANE SVC");
}

TEST_F(HiddenZoneOperationsIntegration, ARefusedSizeNeverReachesTheDisk) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("refused.img", {kExt3, kFat32}));
    op_ = CreateQLZ();
    ASSERT_TRUE(op_->SetTarget(DaProcessor::MakeDisk(disk_id_)));
    ASSERT_TRUE(op_->ComputeLimits());
    const uint64_t lower = op_->GetMinimumSectors(), upper = op_->GetMaximumSectors();
    ASSERT_GT(lower, 1u);
    ASSERT_GT(upper, lower);
    EXPECT_EQ(op_->GetMinimumBytes(), lower * 512);
    EXPECT_EQ(op_->GetMaximumBytes(), upper * 512);
    const uint32_t planned = PlannedChanges();
    const struct {
        const char* name;
        uint64_t bytes;
    } sizes[] = {{"nothing", 0},
                 {"less than a sector", 511},
                 {"one sector below the minimum", (lower - 1) * 512},
                 {"one sector above the maximum", (upper + 1) * 512},
                 {"beyond 32 bits of sectors", (uint64_t(1) << 32) * 512 + 512}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        op_->SetSize(s.bytes);
        EXPECT_EQ(op_->GetSize(), s.bytes);
        EXPECT_FALSE(op_->PreparePlan());
        EXPECT_FALSE(op_->IsPrepared());
        EXPECT_EQ(PlannedChanges(), planned) << "a refused plan stayed in the journal";
    }
    ASSERT_TRUE(Commit());
    EXPECT_TRUE(ReadRange(image_, 0, kDiskSectors) == before_) << "the disk was written";
}

TEST_F(HiddenZoneOperationsIntegration, RemovingTheServicePartitionGrowsTheLastPartitionToItsEnd) {
    REQUIRE_FIXTURE_TOOLS();
    struct Case {
        const char* name;
        std::vector<Part> parts;
        bool planned;
        size_t left;  // partitions after the commit
    };
    const Case cases[] = {
        // The old rule (the region's end less the size, a begin) would
        // have shrunk this partition to 122913 sectors, under its data.
        {"adjoining the service partition", {{63, 204624, "83", "ext3"}, kService}, true, 1},
        {"a gap in front of the service partition", {kExt3, kService}, true, 1},
        {"the service partition alone", {{2048, 40960, "6", "svc"}}, true, 0},
        {"no service partition", {kExt3}, false, 1},
        // Only a FAT partition is the service partition: an ext3 one under
        // its label is neither deleted nor written.
        {"ext3 under the service label", {{63, 204624, "83", "ext3svc"}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeDisk("remove_svc.img", c.parts));
        const uint32_t planned = PlannedChanges();
        EXPECT_EQ(PlanServicePartitionRemoval(), c.planned);
        if (!c.planned) {
            EXPECT_EQ(PlannedChanges(), planned) << "a refused removal stayed";
        }
        EXPECT_EQ(Entries(image_).size(), c.parts.size()) << "planning writes nothing";
        ASSERT_TRUE(Commit());
        const std::vector<Entry> e = Entries(image_);
        ASSERT_EQ(e.size(), c.left) << Tool({"sfdisk", "-d", image_}).out;
        if (!c.planned) {
            EXPECT_TRUE(ReadRange(image_, 0, kDiskSectors) == before_) << "the disk was written";
        } else if (c.left == 1) {
            EXPECT_EQ(e[0].start, c.parts[0].start);
            EXPECT_LE(e[0].start + e[0].size, kDiskSectors);
            EXPECT_GT(e[0].start + e[0].size, kDiskSectors - kCylinder);
            ExpectExtClean(e[0]);
        }
        da_shutdown();
    }
}

TEST_F(HiddenZoneOperationsIntegration, OnlyPartitionsTheLayerCanResizeTakePart) {
    REQUIRE_FIXTURE_TOOLS();
    ASSERT_TRUE(MakeDisk("offered.img", {kExt3, kFat32, {124992, 40960, "83", ""}, kService}));
    const struct {
        uint64_t start;
        bool offered;
    } cases[] = {
        {kExt3.start, true}, {kFat32.start, true}, {124992, false}, {kService.start, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        AutoRef<Holder> holder = MakePartition(IdAt(c.start));
        AutoRef<Partition> partition = holder.Query<Partition>();
        ASSERT_TRUE(partition);
        EXPECT_EQ(CanTakePartInZoneResize(*partition), c.offered);
    }
}

}  // namespace

namespace {

// A removal whose lock is refused, on the service partition itself or on
// the partition that would grow into its room: nothing of it stays
// planned (the deletion of the service partition neither), and the commit
// writes nothing.
TEST_F(HiddenZoneOperationsIntegration, ARefusedLockLeavesNothingOfTheRemoval) {
    REQUIRE_FIXTURE_TOOLS();
    for (const uint64_t busy : {kService.start, kExt3.start}) {
        SCOPED_TRACE(busy == kService.start ? "the service partition in use"
                                            : "the growing partition in use");
        ASSERT_TRUE(MakeDisk("remove_busy.img", {kExt3, kService}));
        const uint32_t id = IdAt(busy);
        ASSERT_NE(id, 0u);
        da_set_param(P::kId, id);
        auto* h = reinterpret_cast<holder*>(uintptr_t(da_get_param(P::kHolder)));
        ASSERT_NE(h, nullptr);
        h->attach_handler_ref(new TestSupport::InUseVolume(h->size));
        const uint32_t planned = PlannedChanges();
        EXPECT_FALSE(PlanServicePartitionRemoval());
        EXPECT_EQ(PlannedChanges(), planned) << "a refused removal stayed";
        ASSERT_TRUE(Commit());
        EXPECT_TRUE(ReadRange(image_, 0, kDiskSectors) == before_) << "the disk was written";
        da_shutdown();
    }
}

}  // namespace

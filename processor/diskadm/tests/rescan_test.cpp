// The rescan of the holders over sfdisk layouts: planned states, the
// file-system records of their regions, the analyses (through a recording
// double of the file-system processors) and the disk speed measurement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/backup/errors_image.h"
#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"

using namespace DaProcessor;
using namespace TestSupport;
namespace P = DaParam;

namespace {

class AnalysisDouble : public FsProcessorRegistry {
public:
    uint32_t SerialWords(uint32_t) const override { return 0; }
    bool ReportsFree(uint32_t) const override { return true; }
    uint32_t CodeForType(uint8_t t) const override {
        if (t == 0x06) return DaFs::kFat16;
        return t == 0x83 ? uint32_t(DaFs::kExt2) : 0u;
    }
    bool Analyze(PartitionParameters& d, const std::atomic<uint8_t>*) override {
        analyses.push_back({d.firstSector, d.partitionSectors, d.type});
        d.blockCount = d.partitionSectors / 8;
        if (d.firstSector == fail_at) d.error = Common::Error(0, resizer::Err::FatCorrupted);
        return true;
    }
    struct Call {
        uint64_t begin, size;
        uint32_t type;
    };
    std::vector<Call> analyses;
    uint64_t fail_at = UINT64_MAX;
};

struct ProgressCall {
    bool holder;
    uint32_t step, total;
};
std::vector<ProgressCall> g_progress;
void RecordProgress(void* object, uint8_t, uint32_t step, uint32_t total) {
    g_progress.push_back({object != nullptr, step, total});
}

// The measurement's clock runs 200 ms a reading, so it ends at once.
uint64_t g_clock = 0;
uint64_t FastClock() {
    return g_clock += 200;
}

class Rescan : public LayerTest {
protected:
    void SetUp() override {
        SetFsRegistry(&registry_);
        g_progress.clear();
        SetMeasureClock(FastClock);
    }
    void TearDown() override {
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
        SetMeasureClock(nullptr);
        ClearFsRecords();
    }
    bool Build(uint32_t flags = DaInit::kJournal) {
        img_ = MakeImage("rescan.img", 64ull << 20);
        if (!Sfdisk(img_, "label: dos\n2048,20480,6\n,20480,83\n,,5\n,8192,83\n")) return false;
        DaHooks::SetProgress(RecordProgress);
        return Open({img_}, flags);
    }
    std::vector<holder*> Partitions() {
        std::vector<holder*> out;
        for (da_computer* c = Computers().first; c; c = c->next_computer)
            for (stddisk* d = c->disks.first; d; d = d->next)
                for (holder* h : HoldersOf(d))
                    if (h->is_partition() && h->type() != 0x05) out.push_back(h);
        return out;
    }
    AnalysisDouble registry_;
    std::string img_;
};

}  // namespace

TEST_F(Rescan, EveryPartitionGetsAStateOneAnalysisAndEachDiskOneMeasurement) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Build());
    const std::vector<DumpEntry> dump = SfdiskEntries(img_);
    ASSERT_EQ(dump.size(), 4u);
    stddisk* disk = Partitions().front()->disk();
    // Opening the computer rescanned it. The analyses: one per partition region, a logical one from
    // its extended table on.
    std::vector<std::pair<uint64_t, uint64_t>> want;
    for (const DumpEntry& e : dump) {
        if (e.type == 0x05) continue;
        want.push_back({e.start, e.size});
    }
    want.back() = {want.back().first - 2048, want.back().second + 2048};  // its EBR's track
    ASSERT_EQ(registry_.analyses.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(registry_.analyses[i].begin, want[i].first) << i;
        EXPECT_EQ(registry_.analyses[i].size, want[i].second) << i;
    }
    EXPECT_EQ(registry_.analyses[0].type, DaFs::kFat16);
    for (holder* h : Partitions()) {
        virt_fs* fs = FsStateOf(h);
        ASSERT_NE(fs, nullptr);
        ASSERT_NE(fs->record, nullptr);
        EXPECT_EQ(fs->record->owner, h);
        EXPECT_EQ(fs->current.blockCount, fs->current.partitionSectors / 8);
    }
    // One measurement: one progress step without a holder, then one per
    // analysis, ending with step == total.
    const uint32_t total = uint32_t(want.size()) + 1;
    ASSERT_FALSE(g_progress.empty());
    int measurements = 0;
    for (const ProgressCall& p : g_progress) {
        EXPECT_EQ(p.total, total);
        if (!p.holder && p.step < total) ++measurements;
    }
    EXPECT_EQ(measurements, 1);
    EXPECT_EQ(g_progress.back().step, total);
    EXPECT_NE(disk->speed, kSpeedNotMeasured);
    EXPECT_NE(disk->speed, kSpeedDue);

    // A second rescan has nothing due.
    g_progress.clear();
    registry_.analyses.clear();
    da_rescan_holders(false, 0);
    EXPECT_TRUE(registry_.analyses.empty());
    EXPECT_TRUE(g_progress.empty());
}

TEST_F(Rescan, LimitBitsWithoutAMatchAnalyseAndMeasureNothing) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Build(DaInit::kJournal | kLimitAnalyses | kLimitMeasurements));
    holder* first = Partitions().front();
    first->disk()->speed = kSpeedNotMeasured;
    da_rescan_holders(false, 0);
    EXPECT_TRUE(registry_.analyses.empty());
    EXPECT_TRUE(g_progress.empty());
    EXPECT_EQ(first->disk()->speed, kSpeedNotMeasured);
    for (holder* h : Partitions()) {
        ASSERT_NE(FsStateOf(h), nullptr) << "states are still made";
        EXPECT_NE(FsStateOf(h)->record, nullptr);
        EXPECT_FALSE(FsStateOf(h)->record->analysed);
    }
    // A matching holder alone is analysed and its disk measured.
    da_rescan_holders(false, first->identifier());
    ASSERT_EQ(registry_.analyses.size(), 1u);
    EXPECT_EQ(registry_.analyses[0].begin, first->start);
    EXPECT_NE(first->disk()->speed, kSpeedNotMeasured);
}

TEST_F(Rescan, AStateOfAnotherRegionIsDroppedAndTheErrorOfAnAnalysisReadsBack) {
    REQUIRE_TOOL("sfdisk");
    registry_.fail_at = 2048 + 20480;  // the second partition
    ASSERT_TRUE(Build());
    std::vector<holder*> parts = Partitions();
    ASSERT_EQ(parts[1]->start, registry_.fail_at);
    // Holder 0's state is pointed at the record of holder 1's region.
    virt_fs* fs0 = FsStateOf(parts[0]);
    FsStateRecord* foreign = FsStateOf(parts[1])->record;
    ASSERT_NE(foreign, nullptr);
    fs0->record = foreign;
    fs0->user_data = 77;
    const size_t records = FsRecordCount();
    registry_.analyses.clear();
    da_rescan_holders(false, 0);
    // The foreign record was destroyed, and made (and analysed) again for
    // its own region alone.
    ASSERT_EQ(registry_.analyses.size(), 1u);
    EXPECT_EQ(registry_.analyses[0].begin, parts[1]->start);
    EXPECT_EQ(FsRecordCount(), records);
    virt_fs* now0 = FsStateOf(parts[0]);
    ASSERT_NE(now0, nullptr);
    EXPECT_EQ(now0->user_data, 0u) << "a new state";
    ASSERT_NE(now0->record, nullptr);
    EXPECT_EQ(now0->record->description.firstSector, parts[0]->start);
    ASSERT_NE(FsStateOf(parts[1])->record, nullptr);
    EXPECT_EQ(FsStateOf(parts[1])->record->description.firstSector, parts[1]->start);

    // The failed analysis keeps its error, read through 254 and 255.
    da_set_param(P::kId, parts[1]->identifier());
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kFsError), resizer::Err::FatCorrupted);
    EXPECT_NE(da_text(da_get_param(P::kFsErrorText)), u"No error");
    da_set_param(P::kId, parts[0]->identifier());
    EXPECT_EQ(da_get_param(P::kFsError), 0u);
    EXPECT_EQ(da_text(da_get_param(P::kFsErrorText)), u"No error");
}

namespace {
uint32_t g_questions = 0;
int32_t CountQuestion(uint32_t, int, uint64_t, uint32_t) {
    ++g_questions;
    return DiskHooks::kIoErrorFail;
}
}  // namespace

// The speed measurement reads where it picks: sectors the device cannot
// give (here past the end of an image cut short after the open) are only
// not counted, never a question to the person.
TEST_F(Rescan, TheMeasurementAsksNothingForSectorsThatCannotBeRead) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Build());
    stddisk* disk = Partitions().front()->disk();
    std::filesystem::resize_file(img_, 1u << 20);
    g_questions = 0;
    const DiskHooks::IoErrorQuestion previous = DiskHooks::SetIoErrorQuestion(CountQuestion);
    disk->speed = kSpeedNotMeasured;
    da_rescan_holders(false, 0);
    DiskHooks::SetIoErrorQuestion(previous);
    EXPECT_EQ(g_questions, 0u);
    EXPECT_NE(disk->speed, kSpeedDue);
    // The device does fail there: an ordinary read asks.
    std::vector<uint8_t> sector(disk->SectorSize());
    DiskHooks::SetIoErrorQuestion(CountQuestion);
    EXPECT_TRUE(bool(disk->Read(disk->SectorCount() - 1, sector.data(), 1)));
    DiskHooks::SetIoErrorQuestion(previous);
    EXPECT_EQ(g_questions, 1u);
}

// The boot disk's pointer to the boot code it starts, read from the
// extension record of its first sector (bytes 426-439, this system's own
// record, written here by the model's own writer over an sfdisk table):
// the partition it points into is marked "adv_boot", on whichever disk
// the pointer's drive number names.
TEST_F(Rescan, APartitionTheBootPointerPointsIntoIsMarked) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        const char* name;
        uint32_t sector;
        uint8_t drive;
        uint32_t disk;  // the disk (1-based) whose partition is marked, 0 none
        uint64_t start;
    };
    const Case cases[] = {
        {"into the first disk's first partition", 2048 + 6, 0x80, 1, 2048},
        {"into the first disk's second partition", 22528 + 100, 0x80, 1, 22528},
        {"drive 0x81: the second disk's partition", 22528 + 100, 0x81, 2, 22528},
        {"into free space", 60000, 0x80, 0, 0},
        {"a drive no disk has", 2048 + 6, 0x85, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> images;
        for (const char* n : {"advboot_1.img", "advboot_2.img"}) {
            images.push_back(MakeImage(n, 64ull << 20));
            ASSERT_TRUE(Sfdisk(images.back(), "label: dos\n2048,20480,6\n22528,20480,83\n"));
        }
        {
            std::fstream f(images[0], std::ios::binary | std::ios::in | std::ios::out);
            std::vector<uint8_t> s(512);
            f.read(reinterpret_cast<char*>(s.data()), 512);
            const uint8_t none[4] = {0, 0, 0, 0};
            const uint8_t extra[2] = {0, 0};
            write_extension_record(s.data(), none, k.sector, k.drive, extra);
            f.seekp(0);
            f.write(reinterpret_cast<const char*>(s.data()), 512);
        }
        ASSERT_TRUE(Open(images));
        uint32_t marked = 0;
        for (uint32_t disk : {1u, 2u}) {
            ASSERT_TRUE(SelectDisk(disk));
            for (uint32_t id : PartitionIds()) {
                da_set_param(P::kId, id);
                const uint64_t start = da_get_param(P::kBegin);
                const da_value adv = da_get_param(P::kAdvBoot);
                ASSERT_EQ(da_get_param(P::kError), 0u);
                const bool want = disk == k.disk && start == k.start;
                EXPECT_EQ(adv, da_value(want)) << "disk " << disk << " at " << start;
                marked += adv != 0;
            }
        }
        EXPECT_EQ(marked, k.disk ? 1u : 0u);
        da_shutdown();
    }
}

// The letter a new planned state records, and whether it departs from the
// default: a hidden partition's letter, a visible FAT partition's lack of
// one, any other partition's letter. The emulated computer gives no
// letters: each case gives the holder one and drops its state, and the
// rescan makes it anew.
TEST_F(Rescan, ANewStateRecordsTheLetterAndWhetherItWasChosen) {
    REQUIRE_TOOL("sfdisk");
    img_ = MakeImage("rescan_letters.img", 64ull << 20);
    // FAT16, hidden FAT16 (sfdisk writes 0x16, read as 0x06 hidden), Linux.
    ASSERT_TRUE(Sfdisk(img_, "label: dos\n2048,8192,6\n10240,8192,16\n18432,8192,83\n"));
    ASSERT_TRUE(Open({img_}));
    struct Case {
        const char* name;
        uint64_t start;
        uint8_t given;  // the holder's letter, 0 none
        uint8_t letter;
        bool chosen;
    };
    const Case cases[] = {
        {"visible FAT16 with E", 2048, 'E', 'E', false},
        {"visible FAT16 without", 2048, 0, 0, true},
        {"hidden FAT16 with E", 10240, 'E', 'E', true},
        {"hidden FAT16 without", 10240, 0, 0, false},
        {"Linux with E", 18432, 'E', 'E', true},
        {"Linux without", 18432, 0, 0, false},
        {"Linux with A", 18432, 'A', 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        holder* h = nullptr;
        for (holder* p : Partitions())
            if (p->start == k.start) h = p;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->hiding_kind() != kVisible, k.start == 10240);
        h->set_current_letter(k.given);
        h->set_fs_record(nullptr);
        da_rescan_holders(false, 0);
        const virt_fs* fs = FsStateOf(h);
        ASSERT_NE(fs, nullptr);
        EXPECT_EQ(fs->letter, k.letter);
        EXPECT_EQ(fs->letter_chosen, k.chosen);
    }
}

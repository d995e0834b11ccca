#include "resizer/fs_operation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "resizer/backup/snapshot_source.h"
#include "resizer/tests/processor_kit.h"
#include "storage/simple_disk.h"

namespace {

using namespace resizer;
using ResizerTest::Answer;
using ResizerTest::RaisedText;
using ResizerTest::ScopedTable;
using ResizerTest::Scripted;

// A disk that holds nothing and counts every transfer.
struct CountingDisk : Fdisk::SimpleDisk {
    CountingDisk() { SetUp(512, 9999, Fdisk::Geometry()); }
    Common::Error IoOp(int, uint64_t, void*, uint64_t) override {
        ++transfers;
        return {};
    }
    int transfers = 0;
};

VolumeInfo Volume(Fdisk::SimpleDisk* disk, uint32_t type, uint32_t allowed, uint64_t size = 1000) {
    VolumeInfo v;
    v.disk = disk;
    v.sectorSize = 512;
    v.firstSector = 100;
    v.partitionSectors = size;
    v.type = type;
    v.allowedTypes = allowed;
    return v;
}

constexpr uint32_t Bit(uint32_t t) {
    return 1u << t;
}

// Opening by type mask: the recorded type first, then the allowed types
// in ascending order; the type-0 processor only when nothing was recorded.
TEST(FsOperation, DetectionFollowsTheTypeMask) {
    struct Case {
        const char* name;
        uint32_t type, mask;
        std::vector<uint32_t> opens;  // types that recognise the volume
        std::vector<uint32_t> tried;
        uint32_t found;  // type found; 0xFF: InvalidFileSystem
    };
    const Case cases[] = {
        {"7 with {5, 9}, none", 7, Bit(5) | Bit(9), {}, {7, 5, 9}, 0xFF},
        {"0 with {5, 9}, none", 0, Bit(5) | Bit(9), {}, {5, 9, 0}, 0},
        {"7 with {5, 9}, 9 opens", 7, Bit(5) | Bit(9), {9}, {7, 5, 9}, 9},
        {"7 with {5, 9}, 7 opens", 7, Bit(5) | Bit(9), {7}, {7}, 7},
        {"mask of the type only", 7, Bit(7), {7}, {7}, 7},
    };
    for (const Case& c : cases) {
        ScopedTable table({0, 5, 7, 9});
        for (uint32_t t = 1; t < kFsTypeCount; ++t) Scripted().answers[t] = Answer::kNotMine;
        for (uint32_t t : c.opens) Scripted().answers[t] = Answer::kOpens;
        CountingDisk disk;
        VolumeInfo v = Volume(&disk, c.type, c.mask);
        Common::Error e = RecognizeFileSystem(v);
        EXPECT_EQ(Scripted().tried, c.tried) << c.name;
        if (c.found == 0xFF) {
            EXPECT_EQ(e.Code(), Err::InvalidFormat) << c.name;
            EXPECT_FALSE(v.described) << c.name;
            EXPECT_EQ(v.error.Code(), Err::InvalidFormat) << c.name;
            EXPECT_EQ(v.allowedTypes, 0u) << c.name;
        } else {
            EXPECT_FALSE(e.Failed()) << c.name;
            EXPECT_EQ(v.type, c.found) << c.name;
            EXPECT_EQ(v.firstSector, 100u) << c.name;
            EXPECT_EQ(v.allowedTypes, c.mask) << c.name;
        }
    }
}

TEST(FsOperation, EmptyVolumeIsRecordedAsInvalidSize) {
    ScopedTable table({0});
    CountingDisk disk;
    VolumeInfo v = Volume(&disk, 0, Bit(5), 0);
    v.described = true;
    EXPECT_EQ(RecognizeFileSystem(v).Code(), Err::InvalidPartitionSize);
    EXPECT_FALSE(v.described);
    EXPECT_EQ(v.error.Code(), Err::InvalidPartitionSize);
    EXPECT_EQ(v.allowedTypes, 0u);
}

// The levels reach ReadControlStructures; analysis marks the record
// complete. A volume read back from an image stream is read with the
// stream bit, both when it is analysed and when it is converted.
TEST(FsOperation, QueriesReadAtTheirLevels) {
    struct Case {
        const char* name;
        std::function<Common::Error(VolumeInfo&)> run;
        std::vector<uint32_t> modes;
        bool described;
        uint32_t files;  // what the description counts
    };
    CountingDisk target;
    const Case cases[] = {
        {"detect", RecognizeFileSystem, {}, false, 0},
        {"summary", ReadFileSystemSummary, {1}, false, 42},
        {"analyse", AnalyseVolume, {0}, true, 42},
        {"analyse a stream", AnalyseStreamVolume, {4}, true, 42},
        {"convert a stream",
         [&](VolumeInfo& v) {
             FormatParameters p;
             p.targetType = 5;
             VolumeInfo d = Volume(&target, 0, 0);
             CopyStreamWithFormat(p, v, d);
             v = d;
             return Common::Error();
         },
         {4},
         true,
         0},  // the new volume's own count
    };
    for (const Case& c : cases) {
        ScopedTable table({0, 5});
        Scripted().answers[5] = Answer::kOpens;
        CountingDisk disk;
        VolumeInfo v = Volume(&disk, 5, Bit(5));
        ASSERT_FALSE(c.run(v).Failed()) << c.name;
        EXPECT_EQ(Scripted().control_modes, c.modes) << c.name;
        EXPECT_EQ(v.described, c.described) << c.name;
        EXPECT_EQ(v.fileCount, c.files) << c.name;
    }
}

// A snapshot device over a disk that may be lost or not yet ready.
class ScriptedSnapshot final : public ResizerTest::PlainSnapshot {
public:
    explicit ScriptedSnapshot(uint64_t sectors) { SetUp(512, sectors - 1, Fdisk::Geometry()); }
    Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return {}; }
    bool Ready(uint32_t flags) override {
        asked.push_back(flags);
        return ready;
    }
    bool StillValid() override { return valid; }
    bool SetLayout(const SnapshotLayout&) override {
        ++layouts;
        return true;
    }
    bool ChangeList(std::vector<uint64_t>&) override { return false; }

    bool valid = true, ready = true;
    std::vector<uint32_t> asked;
    int layouts = 0;
};

// The analysis through a snapshot reads the volume from the device's
// sector 0, at most the device's sectors; a device not yet ready is handed
// the block grid first; a lost one is refused before anything is read.
// The record keeps its own placement.
TEST(FsOperation, AnalysisThroughASnapshotDevice) {
    struct Case {
        const char* name;
        bool valid, ready;
        uint64_t device_sectors;
        uint32_t error;
        std::vector<uint32_t> modes;
        int layouts;
        uint64_t fs_sectors;
    };
    const Case cases[] = {
        {"ready", true, true, 5000, 0, {0}, 0, 1000},
        {"not ready", true, false, 5000, 0, {0}, 1, 1000},
        {"smaller device", true, true, 600, 0, {0}, 0, 600},
        {"lost", false, true, 5000, Err::SnapshotFailed, {}, 0, 0},
    };
    for (const Case& c : cases) {
        ScopedTable table({0, 5});
        Scripted().answers[5] = Answer::kOpens;
        CountingDisk disk;
        ScriptedSnapshot device(c.device_sectors);
        device.valid = c.valid;
        device.ready = c.ready;
        VolumeInfo v = Volume(&disk, 5, Bit(5));
        EXPECT_EQ(AnalyseThroughSnapshot(v, device).Code(), c.error) << c.name;
        EXPECT_EQ(Scripted().control_modes, c.modes) << c.name;
        EXPECT_EQ(device.layouts, c.layouts) << c.name;
        if (c.error) {
            EXPECT_TRUE(Scripted().tried.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(device.asked, std::vector<uint32_t>{kSnapshotReadyAsked}) << c.name;
        ASSERT_EQ(Scripted().placements.size(), 1u) << c.name;
        EXPECT_EQ(Scripted().placements[0].first, &device) << c.name;
        EXPECT_EQ(Scripted().placements[0].second, 0u) << c.name;
        EXPECT_TRUE(v.described) << c.name;
        EXPECT_EQ(v.fsSectors, c.fs_sectors) << c.name;
        EXPECT_EQ(v.disk, &disk) << c.name;
        EXPECT_EQ(v.firstSector, 100u) << c.name;
        EXPECT_EQ(v.partitionSectors, 1000u) << c.name;
    }
}

TEST(FsOperation, PlanningTouchesNoDisk) {
    ScopedTable table({0, 5});
    CountingDisk disk;
    VolumeInfo d = Volume(&disk, 0, 0);
    FormatParameters p;
    p.targetType = 5;
    ASSERT_FALSE(PlanVolume(p, d).Failed());
    EXPECT_EQ(disk.transfers, 0);
    EXPECT_EQ(d.type, 5u);
    EXPECT_EQ(d.disk, nullptr);  // the plan lies on no disk
    EXPECT_TRUE(d.described);
    EXPECT_EQ(Scripted().calls, (std::vector<std::string>{"plan -"}));
    // Formatting needs a disk.
    VolumeInfo none = Volume(nullptr, 0, 0);
    std::string text;
    FormatVolume(p, none).Describe().toUTF8String(text);
    EXPECT_EQ(text, "Internal error: destination drive not specified");
}

TEST(FsOperation, MergeWithoutDirectoryFailsBeforeOpening) {
    ScopedTable table({0, 5});
    Scripted().answers[5] = Answer::kOpens;
    CountingDisk disk;
    VolumeInfo a = Volume(&disk, 5, Bit(5)), b = Volume(&disk, 5, Bit(5)), d = Volume(&disk, 5, 0);
    FormatParameters p;
    p.targetType = 5;
    p.mergeDirectory = u"";
    std::string text;
    MergeVolumes(p, a, b, d, nullptr).Describe().toUTF8String(text);
    EXPECT_EQ(text, "Internal error: merge directory name not specified");
    EXPECT_TRUE(Scripted().tried.empty());
    // With a name the processors' own answer comes back.
    p.mergeDirectory = u"second";
    EXPECT_EQ(MergeVolumes(p, a, b, d, nullptr).Code(), Err::MergeImpossible);
}

// An in-place copy (source and destination share sectors) is never
// cancelled half-way.
TEST(FsOperation, OverlappingCopyIsUncancellable) {
    ScopedTable table({0, 5});
    Scripted().answers[5] = Answer::kOpens;
    CountingDisk disk;
    for (uint64_t start : {100u, 5000u}) {
        Scripted().calls.clear();
        std::atomic<uint8_t> cancel{0};
        VolumeInfo s = Volume(&disk, 5, Bit(5));
        s.cancelFlag = &cancel;
        VolumeInfo d = Volume(&disk, 0, 0);
        d.firstSector = start;
        FormatParameters p;
        p.targetType = 5;
        bool changed = false;
        ASSERT_FALSE(CopyVolume(p, s, d, &changed).Failed());
        ASSERT_EQ(Scripted().calls.size(), 2u);
        EXPECT_EQ(Scripted().calls[1],
                  start == 100 ? "resize 100 uncancellable" : "resize 100 cancellable");
        EXPECT_FALSE(changed);  // the scripted copy wrote nothing
    }
}

TEST(FsOperation, LabelGoesInOrFails) {
    ScopedTable table({0, 5});
    Scripted().answers[5] = Answer::kOpens;
    CountingDisk disk;
    FormatParameters p;
    p.labelGiven = true;
    std::strcpy(reinterpret_cast<char*>(p.label), "DATA");
    VolumeInfo v = Volume(&disk, 5, Bit(5));
    EXPECT_EQ(SetVolumeLabel(p, v, nullptr).Code(), Err::LabelNotSet);
    Scripted().labels = true;
    ASSERT_FALSE(SetVolumeLabel(p, v, nullptr).Failed());
    EXPECT_STREQ(reinterpret_cast<const char*>(v.label), "DATA");
    Scripted() = ResizerTest::Script();  // other suites share the script
}

}  // namespace

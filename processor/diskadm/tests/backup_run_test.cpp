// The backup walkers and the backup run over sfdisk images: the visiting
// order with and without an archive holder and with priorities, the
// descriptions byte by byte, the listing of the steps, the lock question,
// the clean-up after a failed run, and a run through the image builder
// whose archive restores to disks that cmp, e2fsck and debugfs accept.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_backup_builder.h"
#include "processor/diskadm/da_describe.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_reader.h"
#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using namespace TestSupport;
namespace P = DaParam;
namespace Bytes = Processor::Bytes;
using TestSupport::RequireTool;
using TestSupport::RequireTools;
using TestSupport::RunTool;

namespace {

// Records what the run asks of the backup object; fails where told.
class RecordingBackup : public Backup {
public:
    // The overrides that the run drives append a short tag to calls, so a test can compare the
    // whole course of a run as a list of strings. Release only records too: the tests keep these
    // objects on the stack, so it must not delete anything.
    void Release() override { calls.push_back("release"); }
    void SetParameters(const BackupParameters&) override { calls.push_back("params"); }
    Common::Error Finish() override {
        calls.push_back("finish");
        return {};
    }
    void DeclarePartition(const PartitionParameters& r, const PartitionDescription& d) override {
        // The tag holds the first sector but no disk, so the partitions at 2048 on disks 1 and 2
        // give the same text. Tests tell them apart by their place in the list.
        calls.push_back("declare:" + std::to_string(r.firstSector));
        declared.push_back(d);
    }
    Common::Error Begin() override {
        calls.push_back("begin");
        return {};
    }
    Common::Error BackUpDiskAreas(const DiskDescription& d, stddisk& disk,
                                  const std::vector<BackupRange>& r, const std::atomic<uint8_t>*,
                                  resizer::ProgressFunction, bool location) override {
        // The star stands for a true location flag, so "disk:2*" is disk 2 visited with the flag
        // set. Code that looks for a disk must therefore match the prefix, not the whole string.
        calls.push_back("disk:" + std::to_string(disk.position()) + (location ? "*" : ""));
        disks.push_back(d);
        // Overwritten by each call, unlike disks, which grows: after a run this holds the ranges
        // of the disk visited last.
        ranges = r;
        return {};
    }
    Common::Error BackUpVolumeDisk(da_value) override {
        calls.push_back("volumes");
        return {};
    }
    Common::Error BackUpPartitionByImage(const PartitionParameters& r, const PartitionDescription&,
                                         resizer::ProgressFunction, bool shared) override {
        // Recorded before the failure below is decided, so a visit that fails still shows up in
        // calls and in Parts().
        calls.push_back("part:" + std::to_string(r.firstSector) + (shared ? "*" : ""));
        // Compares first sectors only. The default 0 matches no partition of the test images, the
        // lowest of which starts at 2048.
        if (fail_at == r.firstSector) return resizer::Error(0, resizer::Err::ReadError);
        return {};
    }
    Common::Error BackUpPartitionThroughVolume(resizer::snapshot_volume*,
                                               const PartitionParameters& r,
                                               const PartitionDescription&,
                                               resizer::ProgressFunction, bool) override {
        // The tag differs from "part:", so neither Parts() nor the table of visiting orders counts
        // a partition that went through a volume.
        calls.push_back("volume:" + std::to_string(r.firstSector));
        return {};
    }
    // This answer and the two after it come from plain fields, which a test must set before it
    // hands the object over.
    bool Ordered() const override { return ordered; }
    uint32_t ArchiveLocation() const override { return location; }
    bool ExcludeArchiveLocation() const override { return exclude; }

    // The partition visits only (their first sectors), in order.
    std::string Parts() const {
        std::string out;
        // rfind with position 0 is a prefix test. Dropping the five characters of "part:" turns
        // "part:6144*" into "6144* ", with the star kept and a space after each entry, the last
        // one included.
        for (const std::string& c : calls)
            if (c.rfind("part:", 0) == 0) out += c.substr(5) + " ";
        return out;
    }

    std::vector<std::string> calls;
    std::vector<PartitionDescription> declared;
    std::vector<DiskDescription> disks;
    std::vector<BackupRange> ranges;
    bool ordered = false;
    // Identifier of the holder that the archive lies on; 0 is used for no such holder.
    uint32_t location = 0;
    bool exclude = false;
    uint64_t fail_at = 0;
};

// Disk 1: three primaries at 2048, 6144, 10240; disk 2: one at 2048.
constexpr const char* kThree =
    "label: dos\nlabel-id: 0x11223344\nstart=2048, size=4096, type=83\n"
    "start=6144, size=4096, type=83\nstart=10240, size=4096, type=83\n";
constexpr const char* kOne = "label: dos\nlabel-id: 0x55667788\nstart=2048, size=4096, type=83\n";

// What the error hook saw last, plus how often it was called, so that a test can also require
// exactly one report.
struct ErrorSeen {
    uint32_t disk = 0, holder = 0, id = 0, calls = 0;
};
ErrorSeen g_error;
// Both pointer arguments carry numbers here, not addresses to follow: the failed-run test compares
// object with the identifier() of the partition that failed. They must not be dereferenced.
void RecordError(void* context, void* object, uint32_t id, const Common::Error&, uint8_t) {
    g_error.disk = uint32_t(reinterpret_cast<uintptr_t>(context));
    g_error.holder = uint32_t(reinterpret_cast<uintptr_t>(object));
    g_error.id = id;
    ++g_error.calls;
}

std::vector<uint64_t> g_lock_question;
// Each question replaces the one before, so the vector holds the last question, or stays empty
// when none was asked.
void RecordLockQuestion(uintptr_t context, uint32_t current, uint32_t total, uint32_t flag) {
    g_lock_question = {context, current, total, flag};
}

class BackupRunIntegration : public LayerTest {
protected:
    void SetUp() override {
        if (!RequireTool("sfdisk")) return;
        // These globals survive from one test to the next in the same process, so they are emptied
        // before each one.
        g_error = {};
        g_lock_question.clear();
    }
    void TearDown() override {
        // gtest calls TearDown even when an ASSERT has ended the test early, so the shared backup
        // settings and the lock hook are put back here and not at the end of each test.
        da_backup_discard();
        Backups().speed = -1;
        Backups().vss = 0;
        DiskHooks::SetLockProgress(nullptr);
        LayerTest::TearDown();
        ClearFsRecords();
    }
    bool OpenTwo() {
        // 16 MiB is 32768 sectors and 8 MiB is 16384 sectors. The tests work these sizes into
        // their expected numbers, so changing an image size here breaks the listing and the disk
        // description checks.
        const std::string a = MakeImage("walk1.img", 16ull << 20);
        const std::string b = MakeImage("walk2.img", 8ull << 20);
        return Sfdisk(a, kThree) && Sfdisk(b, kOne) && Open({a, b});
    }
    stddisk* Disk(uint32_t n) {
        // Positions count from 1, in the order the images were given to Open. An unknown number
        // gives null, and the tests use the result unchecked, so call this only after OpenTwo()
        // has succeeded.
        for (stddisk* d = CurrentComputer()->disks.first; d; d = d->next)
            if (d->position() == n) return d;
        return nullptr;
    }
    holder* Part(uint32_t disk, uint64_t start) {
        // The is_partition() check keeps out a holder that is no partition but begins at the same
        // sector.
        for (holder* h : HoldersOf(Disk(disk)))
            if (h->is_partition() && h->start == start) return h;
        return nullptr;
    }
};

// One layer is opened once and walked for each row of the table. A row sets marks, modes and the
// archive holder, runs the walk against a recording object, and compares the visits flattened into
// one string.
TEST_F(BackupRunIntegration, WalkersVisitInTheirFixedOrder) {
    struct Case {
        const char* name;
        uint32_t marks[4];  // disk 1 at 2048, 6144, 10240; disk 2 at 2048
        uint32_t modes[2];  // the disks' modes
        int archive;        // index into the four partitions, -1 none
        bool exclude;
        bool ordered;
        int priority;          // index, -1 none
        const char* expected;  // partition visits, disk 2's marked by "d2:"
    };
    // In "archive holder first" partition 6144 moves to the front of its disk, and the star
    // appears on all three partitions of disk 1 but not on disk 2. In "archive on disk 2 first"
    // the whole disk moves ahead. In "archive holder left out" no "d2:" is expected, so a disk
    // with nothing left to save is not visited at all.
    const Case cases[] = {
        {"model order", {1, 1, 1, 1}, {0, 0}, -1, false, false, -1, "2048 6144 10240 d2:2048 "},
        {"archive holder first",
         {1, 1, 1, 1},
         {0, 0},
         1,
         false,
         false,
         -1,
         "6144* 2048* 10240* d2:2048 "},
        {"archive on disk 2 first",
         {1, 1, 1, 1},
         {0, 0},
         3,
         false,
         false,
         -1,
         "d2:2048* 2048 6144 10240 "},
        {"archive holder left out", {1, 1, 1, 1}, {0, 0}, 3, true, false, -1, "2048 6144 10240 "},
        {"priority disk first",
         {1, 1, 1, 1},
         {0, 0},
         -1,
         false,
         true,
         3,
         "d2:2048 2048 6144 10240 "},
        {"priority holder first on its disk",
         {1, 1, 1, 1},
         {0, 0},
         -1,
         false,
         true,
         2,
         "10240 2048 6144 d2:2048 "},
        {"disk mode 2 takes unmarked partitions",
         {0, 0, 0, 0},
         {2, 0},
         -1,
         false,
         false,
         -1,
         "2048 6144 10240 "},
        {"mark 3 leaves a partition out of a whole disk",
         {0, 3, 0, 1},
         {2, 0},
         -1,
         false,
         false,
         -1,
         "2048 10240 d2:2048 "},
        {"unmarked partitions are not visited",
         {0, 1, 0, 0},
         {0, 0},
         -1,
         false,
         false,
         -1,
         "6144 "},
    };
    ASSERT_TRUE(OpenTwo());
    holder* parts[4] = {Part(1, 2048), Part(1, 6144), Part(1, 10240), Part(2, 2048)};
    for (holder* h : parts) ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holders are shared by all rows, so each mark and priority is written again for every
        // row; a value left from the row before would change the order.
        for (int i = 0; i < 4; ++i) {
            parts[i]->backup_value = c.marks[i];
            // With priority -1 no index matches, so the priority is cleared on all four
            // partitions.
            parts[i]->backup_priority = c.priority == i;
        }
        Disk(1)->backup_value = c.modes[0];
        Disk(2)->backup_value = c.modes[1];
        RecordingBackup b;
        b.ordered = c.ordered;
        b.exclude = c.exclude;
        // Row index 1 becomes the identifier of the partition at 6144; -1 becomes 0, no archive
        // holder.
        b.location = c.archive >= 0 ? parts[c.archive]->identifier() : 0;
        Backups().registered = &b;
        da_backup_main_loop walk(&b);
        EXPECT_EQ(da_backup_walk(walk), 0u);
        // The object lives only for this pass of the loop, so the shared pointer is cleared before
        // it goes out of scope.
        Backups().registered = nullptr;
        std::string got;
        for (const std::string& call : b.calls) {
            // Matches "disk:2" and "disk:2*" alike, so the star of a disk visit is dropped while
            // that of a partition visit is kept. A visit to disk 2 without any partition would
            // still leave "d2:" and fail the comparison.
            if (call.rfind("disk:2", 0) == 0) got += "d2:";
            if (call.rfind("part:", 0) == 0) got += call.substr(5) + " ";
        }
        EXPECT_EQ(got, c.expected);
        // Each row expects at least one visit, so this asks for true every time. The row with no
        // partition marks shows that a disk mode of 2 alone counts as marked, and the call comes
        // after the walk, so walking leaves the marks in place.
        EXPECT_EQ(da_backup_any_marked(), std::string(c.expected) != "");
    }
}

TEST_F(BackupRunIntegration, DescriptionsCarryTheirFieldsByteByByte) {
    ASSERT_TRUE(OpenTwo());
    holder* h = Part(1, 6144);
    ASSERT_NE(h, nullptr);
    h->backup_value = 2;
    const PartitionDescription d = da_backup_describe_partition(h);
    // Starts as all zeros, so bytes not filled in below are required to be zero in the real
    // description as well.
    PartitionDescription want{};
    want[0] = 1;  // mark 2: every sector
    want[1] = h->is_primary() ? 1 : 0;
    want[2] = h->is_active() ? 1 : 0;
    Bytes::PutLe32(&want[4], h->hiding_kind());
    want[8] = 0x83;
    // Nine letter slots fill bytes 9 to 17.
    for (uint32_t slot = 0; slot < 9; ++slot) want[9 + slot] = h->letter(slot);
    // Slot 8 lands in byte 17, and only there is a value outside C to Z replaced by 0; the eight
    // slots before it are taken as they are.
    if (want[17] < 'C' || want[17] > 'Z') want[17] = 0;
    // Three 32-bit numbers at bytes 20, 24 and 28.
    for (uint32_t n = 0; n < 3; ++n) Bytes::PutLe32(&want[20 + 4 * n], h->number(n));
    // ASSERT and not EXPECT, so that one shifted field stops at its first wrong byte and does not
    // print a failure for each byte after it.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(d[i], want[i]) << "partition byte " << i;
    EXPECT_EQ(d[1], 1) << "a primary of the main table";

    stddisk* disk = Disk(1);
    disk->model = std::string(80, 'M');  // longer than the field
    // Kept per computer number, not per disk; it comes back as the 32-bit word at byte 112.
    State().computer_user_words[disk->computer()->computer_number] = 3;
    const DiskDescription k = da_backup_describe_disk(disk);
    DiskDescription wk{};
    Bytes::PutLe32(&wk[0], DiskId(disk));
    // The field holds the last sector, not the count: 33554432 / 512 - 1 = 32767. The decoder adds
    // the one back, which is why sectorCount below is 32768.
    Bytes::PutLe64(&wk[4], (16ull << 20) / 512 - 1);
    Bytes::PutLe32(&wk[12], uint32_t(disk->GetGeometry().max_cylinder));
    Bytes::PutLe32(&wk[16], disk->GetGeometry().max_head);
    Bytes::PutLe32(&wk[20], disk->GetGeometry().sectors_per_track);
    Bytes::PutLe32(&wk[24], 512);
    wk[28] = disk->has_effective_bios_number();
    // Without an effective BIOS number both byte 28 and byte 29 are 0, so byte 29 means something
    // only when byte 28 is set.
    wk[29] = disk->has_effective_bios_number() ? disk->effective_bios_number() : 0;
    Bytes::PutLe32(&wk[32], disk->bus_type);
    Bytes::PutLe32(&wk[36], disk->host);
    Bytes::PutLe32(&wk[40], disk->bus);
    Bytes::PutLe32(&wk[44], disk->target);
    std::memset(&wk[48], 'M', 63);  // byte 111 stays the terminator
    Bytes::PutLe32(&wk[112], 3);
    const std::u16string sys = disk->system_name().ToU16();
    // The name is stored as UTF-16 from byte 116, two bytes per unit. At most 255 units are
    // copied, so the last one possible takes bytes 624 and 625.
    for (size_t i = 0; i < std::min<size_t>(sys.size(), 255); ++i)
        Bytes::PutLe16(&wk[116 + 2 * i], uint16_t(sys[i]));
    for (size_t i = 0; i < wk.size(); ++i) ASSERT_EQ(k[i], wk[i]) << "disk byte " << i;
    // The image's records read back what the descriptions hold.
    const resizer::DiskRecord dr = DecodeDiskDescription(k);
    EXPECT_EQ(dr.sectorCount, (16ull << 20) / 512);
    EXPECT_EQ(dr.model, std::string(63, 'M'));
    EXPECT_TRUE(dr.computerKind3);
    const resizer::PartitionRecord pr = DecodePartitionDescription(d);
    // Follows from the mark of 2 set above, which put 1 into byte 0.
    EXPECT_TRUE(pr.notAligned);
    EXPECT_EQ(pr.typeByte, 0x83);
}

TEST_F(BackupRunIntegration, TheListingHasOneEntryPerDiskAndPartition) {
    ASSERT_TRUE(OpenTwo());
    Part(1, 2048)->backup_value = 1;
    Part(1, 10240)->backup_value = 2;
    // Disk 2's partition gets no mark of its own. It is listed all the same, with mode 2, because
    // the mode of its disk covers it.
    Disk(2)->backup_value = 2;
    da_set_param(P::kBackupClose, 7);
    // Switching this parameter to 1 builds the listing from the marks, so marks and close value
    // must be set first; switching it to 0 at the end empties the listing again.
    da_set_param(P::kBackupOpMode, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const std::vector<OperationNode>& ops = State().operations;
    // For a partition the parameter depends on its mark: the one at 2048 with mark 1 shows 0, the
    // one at 10240 with mark 2 shows its 4096 sectors. For disk 2 it is 16384 - 4096 = 12288, and
    // for the closing step it is the close value, 7.
    struct Want {
        uint32_t code;
        uint64_t parameter;
        da_value mode;
    };
    // Disk 1 (mode 0) reads its first track; disk 2 (mode 2) every sector
    // outside its partition.
    const Want want[] = {{P::kBackupDisk, 63, 0},   {P::kBackupPart, 0, 1},
                         {P::kBackupPart, 4096, 2}, {P::kBackupDisk, 16384 - 4096, 2},
                         {P::kBackupPart, 4096, 2}, {P::kBackupClose, 7, 0}};
    ASSERT_EQ(ops.size(), std::size(want));
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i].code, want[i].code);
        EXPECT_EQ(ops[i].parameter, want[i].parameter);
        EXPECT_EQ(ops[i].user_before, want[i].mode);
    }
    EXPECT_EQ(da_get_param(P::kBackupOpMode), 1u);
    da_set_param(P::kBackupOpMode, 0);
    EXPECT_TRUE(State().operations.empty());
}

// The backup plan described for its confirmation: one entry per listed
// step, in the listing's order, titled by the backup titles; the layer's
// own journal and its parameter stack are not touched.
TEST_F(BackupRunIntegration, TheBackupPlanIsDescribedStepByStep) {
    ASSERT_TRUE(OpenTwo());
    Part(1, 2048)->backup_value = 1;
    Disk(2)->backup_value = 2;
    da_set_param(P::kBackupClose, 7);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Read after the marks and the close value are set, so the later comparison covers the
    // describing call alone.
    const da_value history = da_get_param(P::kHistoryLen);
    da_describe_operations(0, 1);
    EXPECT_EQ(da_get_param(P::kBackupOpMode), 0u) << "the listing ends with the build";
    EXPECT_EQ(da_get_param(P::kStackLen), 0u);
    EXPECT_EQ(da_get_param(P::kHistoryLen), history);
    struct Want {
        uint32_t code;
        const char* title;
    } want[] = {{P::kBackupDisk, "Saving partition structure"},
                {P::kBackupPart, "Creating partition image"},
                {P::kBackupDisk, "Saving partition structure"},
                {P::kBackupPart, "Creating partition image"},
                {P::kBackupClose, "Completing backup creation"}};
    std::vector<const DescriptionEntry*> entries;
    for (const DescriptionEntry* e = da_describe_first(); e; e = e->next) entries.push_back(e);
    ASSERT_EQ(entries.size(), std::size(want));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->operation_code, want[i].code);
        EXPECT_EQ(entries[i]->title.ToUtf8(), want[i].title);
        const std::string text = entries[i]->text.ToUtf8();
        // Titles repeat between the two disks, so the running number is what ties a text to its
        // step: the first must begin with "Operation 1 of 5".
        EXPECT_EQ(text.rfind("Operation " + std::to_string(i + 1) + " of 5", 0), 0u) << text;
    }
    // The disk steps name their disk; the closing step is its header alone.
    EXPECT_NE(entries[2]->text.ToUtf8().find("Hard disk"), std::string::npos);
    EXPECT_EQ(entries[4]->text.ToUtf8().find("Hard disk"), std::string::npos);
    da_describe_clear();
    da_describe_seek(0);
}

TEST_F(BackupRunIntegration, AFailedRunClearsMarksReleasesAndReports) {
    ASSERT_TRUE(OpenTwo());
    DaHooks::SetError(RecordError);
    Part(1, 2048)->backup_value = 1;
    Part(1, 6144)->backup_value = 1;
    // Here the disk itself is marked. The walk fails on disk 1 and never gets this far, which lets
    // the test check that marks are cleared on disks that were not reached.
    Disk(2)->backup_value = 1;
    RecordingBackup b;
    b.fail_at = 6144;
    const uint32_t failing = Part(1, 6144)->identifier();
    // The pointer travels as an integer value, and the test never deletes the object after handing
    // it over.
    da_set_param(P::kBackupParams,
                 da_value(reinterpret_cast<uintptr_t>(new BuilderBackupParameters({}))));
    // The return value tells only success (1) or failure (0); the reason has to be read from
    // kError afterwards.
    EXPECT_EQ(da_set_param(P::kBackupCommit, da_value(reinterpret_cast<uintptr_t>(&b))), 0u);
    EXPECT_EQ(da_get_param(P::kError), uint32_t(DaErr::kBackupFailed));
    EXPECT_EQ(b.Parts(), "2048 6144 ") << "the walk stops at the failure";
    // Release must come last even after a failure, since it is the backup object's only sign that
    // the run is over with it. Finish must not come at all.
    EXPECT_EQ(b.calls.back(), "release");
    EXPECT_EQ(std::count(b.calls.begin(), b.calls.end(), "finish"), 0);
    EXPECT_EQ(g_error.calls, 1u);
    EXPECT_EQ(g_error.id, uint32_t(P::kBackupCommit));
    // The report names the partition that failed, not the first one marked or the disk.
    EXPECT_EQ(g_error.holder, failing);
    EXPECT_EQ(Backups().registered, nullptr);
    for (uint32_t n = 1; n <= 2; ++n) {
        EXPECT_EQ(Disk(n)->backup_value, 0u);
        for (holder* h : HoldersOf(Disk(n))) EXPECT_EQ(h->backup_value, 0u);
    }
    EXPECT_FALSE(da_backup_any_marked());
    // Without an object: error 4.
    EXPECT_EQ(da_set_param(P::kBackupCommit, 0), 0u);
    EXPECT_EQ(da_get_param(P::kError), uint32_t(DaErr::kBackupRun));
    EXPECT_EQ(da_set_param(P::kBackupPrelock, 0), 0u);
    EXPECT_EQ(da_get_param(P::kError), uint32_t(DaErr::kBackupRun));
    // A run without an object still ends the backup that a prelock began:
    // the marks go, and the volume it locked is given back.
    holder* marked = Part(1, 10240);
    // The failed run above cleared all marks, so this one is set anew for the second half of the
    // test.
    marked->backup_value = 1;
    // Gives the prelock something to lock: the partitions of these image files have no volume
    // open, hence no handler with lock modes to look at.
    marked->attach_handler_ref(new vol_handler(0));
    RecordingBackup ordered;
    // Only an ordered backup locks before the run; with false here the prelock would leave
    // lock_modes at 0.
    ordered.ordered = true;
    da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(&ordered)));
    ASSERT_NE(marked->handler()->lock_modes, 0u) << "the prelock locked it";
    EXPECT_EQ(da_set_param(P::kBackupCommit, 0), 0u);
    EXPECT_EQ(da_get_param(P::kError), uint32_t(DaErr::kBackupRun));
    EXPECT_EQ(marked->backup_value, 0u);
    EXPECT_EQ(marked->handler()->lock_modes, 0u);
    EXPECT_FALSE(da_backup_any_marked());
}

TEST_F(BackupRunIntegration, ARunDeclaresBeginsBacksUpAndFinishesInOrder) {
    ASSERT_TRUE(OpenTwo());
    Part(1, 6144)->backup_value = 1;
    Part(2, 2048)->backup_value = 1;
    da_set_param(P::kBackupClose, 1);
    da_set_param(P::kBackupSpeed, 5);
    EXPECT_EQ(da_get_param(P::kBackupSpeed), 5u);
    std::vector<uint32_t> events;
    // The hook takes a lambda without captures, which cannot reach a local variable. A static
    // pointer can be used without capture and leads it to this test's vector.
    static std::vector<uint32_t>* seen;
    seen = &events;
    DaHooks::SetEvent([](uint32_t e) -> uint64_t {
        seen->push_back(e);
        return 0;
    });
    RecordingBackup b;
    da_set_param(P::kBackupParams,
                 da_value(reinterpret_cast<uintptr_t>(new BuilderBackupParameters({}))));
    EXPECT_EQ(da_set_param(P::kBackupCommit, da_value(reinterpret_cast<uintptr_t>(&b))), 1u);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    // Both partitions are declared before begin, across both disks, and only then does the data
    // follow disk by disk, each disk ahead of its partitions. The comparison is exact, so an extra
    // call such as "volumes" would fail it too.
    const std::vector<std::string> want = {"declare:6144", "declare:2048", "begin",  "params",
                                           "disk:1",       "part:6144",    "disk:2", "part:2048",
                                           "finish",       "release"};
    EXPECT_EQ(b.calls, want);
    // One event per step of the listing, then kCommit. Declaring, beginning and releasing raise
    // none.
    const std::vector<uint32_t> want_events = {P::kBackupDisk, P::kBackupPart,  P::kBackupDisk,
                                               P::kBackupPart, P::kBackupClose, P::kCommit};
    EXPECT_EQ(events, want_events);
    // Disk 1 (mode 0) saves its first track only.
    ASSERT_EQ(b.ranges.size(), 1u);
    EXPECT_EQ(b.ranges[0].first, 0u);
    EXPECT_FALSE(da_backup_any_marked());
    // A backup handed over and never run is forgotten when the layer
    // shuts down: nothing refers to the object afterwards.
    RecordingBackup late;
    da_set_param(P::kBackupParams,
                 da_value(reinterpret_cast<uintptr_t>(new BuilderBackupParameters({}))));
    // Registers the object without running it; it is not ordered, so this does no locking.
    da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(&late)));
    ASSERT_EQ(Backups().registered, &late);
    da_shutdown();
    EXPECT_EQ(Backups().registered, nullptr);
    EXPECT_EQ(Backups().parameters, nullptr);
    EXPECT_EQ(Backups().close_value, 0u);
}

TEST_F(BackupRunIntegration, ThePrelockQuestionComesOnlyForUnlockedPartitions) {
    ASSERT_TRUE(OpenTwo());
    DiskHooks::SetLockProgress(RecordLockQuestion);
    Part(1, 2048)->backup_value = 1;
    Part(1, 6144)->backup_value = 1;
    RecordingBackup b;
    b.ordered = true;
    // No volume is open for use here: nothing is unlocked, nothing asked.
    EXPECT_NE(da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(&b))), 0u);
    EXPECT_TRUE(g_lock_question.empty());
    EXPECT_EQ(Backups().registered, &b);
    // A partition with a volume handler that holds no lock is asked about.
    Backups().registered = nullptr;
    Part(1, 6144)->attach_handler_ref(new vol_handler(0));
    EXPECT_NE(da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(&b))), 0u);
    // Context 0, partition 1 of 1, flag 0. Two partitions are marked, but the total is 1 because
    // only the one at 6144 has a volume handler.
    const std::vector<uint64_t> want = {0, 1, 1, 0};
    EXPECT_EQ(g_lock_question, want);
    // An unordered backup locks nothing before the run.
    g_lock_question.clear();
    Backups().registered = nullptr;
    // Puts the handler back to holding no lock. Otherwise the silence checked below could come
    // from a lock already held and not from the backup being unordered.
    Part(1, 6144)->handler()->lock_modes = 0;
    b.ordered = false;
    da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(&b)));
    EXPECT_TRUE(g_lock_question.empty());
    // The recording object is destroyed when the body ends, before TearDown runs, so the shared
    // pointer must not still refer to it.
    Backups().registered = nullptr;
}

// The run through the image builder: an ext2 partition made by mkfs.ext2
// (with files), a partition backed up sector by sector and the disk's own
// first track go into an archive that restores onto a blank image.
TEST_F(BackupRunIntegration, AnArchiveOfTheRunRestoresToTheSameDisk) {
    if (!RequireTools({"mkfs.ext2", "e2fsck", "debugfs", "cmp"})) return;
    const std::string dir = SharedTempDir();
    const std::string disk = MakeImage("source.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(disk,
                       "label: dos\nlabel-id: 0x0BADCAFE\nstart=2048, size=16384, "
                       "type=83\nstart=18432, size=8192, type=83\n"));
    // The ext2 volume, filled from a folder, then put in place.
    const std::string tree = dir + "/tree";
    ASSERT_EQ(RunTool({"mkdir", "-p", tree + "/sub"}).status, 0);
    {
        std::ofstream(tree + "/hello.txt") << "hello from the backup run\n";
        std::ofstream big(tree + "/sub/big.bin", std::ios::binary);
        // The shifted term makes neighbouring 512-byte pieces differ. Since 7 * 512 is a multiple
        // of 256, i * 7 alone would repeat in every piece; with it, byte 0 is 0 and byte 512 is 1,
        // so swapped or repeated sectors show up. At 300000 bytes the file takes 293 blocks of
        // 1024, more than the 12 direct and 256 single indirect ones of ext2, so double indirect
        // blocks are covered as well.
        for (int i = 0; i < 300000; ++i) big.put(char(i * 7 + (i >> 9)));
    }
    const std::string vol = dir + "/vol.ext2";
    // 8192 blocks of 1024 bytes are 8 MiB, exactly the 16384 sectors of the first partition. -d
    // fills the volume from the folder without mounting it, and -F lets mkfs.ext2 work on a
    // regular file.
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-I", "128", "-L", "RUNVOL", "-d",
                       tree, vol, "8192"})
                  .status,
              0);
    auto copy_into = [](const std::string& from, const std::string& to, uint64_t offset) {
        std::ifstream in(from, std::ios::binary);
        // Opened for reading and writing, because opening for output alone would truncate the disk
        // image and lose the partition table just written.
        std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(offset));
        out << in.rdbuf();
    };
    copy_into(vol, disk, 2048ull * 512);
    {
        // Sector-by-sector content for the second partition.
        std::fstream out(disk, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(18432ull * 512));
        // Block n is filled with the low byte of n, so the 1024 blocks repeat their values every
        // 256 blocks and a block written to a neighbouring place is noticed.
        for (uint64_t i = 0; i < 8192ull * 512; i += 4096) {
            std::string block(4096, char(i >> 12));
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    const TestSupport::RegisteredProcessors processors;
    ASSERT_TRUE(Open({disk}));
    holder* ext = nullptr;
    holder* raw = nullptr;
    for (holder* h : HoldersOf(CurrentComputer()->disks.first)) {
        if (h->is_partition() && h->start == 2048) ext = h;
        if (h->is_partition() && h->start == 18432) raw = h;
    }
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(raw, nullptr);
    // The check on used blocks further down depends on this: the volume has to be recognised as
    // ext2 before its mark of 1 can mean less than every sector.
    ASSERT_EQ(FsStateOf(ext)->current.type, uint32_t(resizer::kFsExt2));
    ext->backup_value = 1;
    raw->backup_value = 2;

    const std::string archive = dir + "/run.tib";
    // The descriptor is handed to a posix_file, which the builder takes over, so the test does not
    // close it itself.
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    ASSERT_FALSE(
        resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(fd), builder).Failed());
    // Created with new and not deleted here, because the run ends by calling Release on the object
    // it was given.
    auto* backup = new ImageBuilderBackup(std::move(builder));
    resizer::BuilderParameters options;
    options.type = 0;
    da_set_param(P::kBackupParams,
                 da_value(reinterpret_cast<uintptr_t>(new BuilderBackupParameters(options))));
    // Prelock and commit get the same object, in this order, as in a real run of the two steps.
    EXPECT_NE(da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(backup))), 0u);
    ASSERT_EQ(da_set_param(P::kBackupCommit, da_value(reinterpret_cast<uintptr_t>(backup))), 1u)
        << State().resizer_error.Code();
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_shutdown();

    // Restore every item onto a blank image of the same size.
    const std::string restored = MakeImage("restored.img", 32ull << 20);
    std::unique_ptr<resizer::BackupImageReader> reader;
    const int rfd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    ASSERT_FALSE(
        resizer::CreateBackupImageReader(std::make_unique<posix_file>(rfd), reader).Failed());
    Fdisk::ImageFileDisk target(restored);
    std::vector<std::string> kinds;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
        const uint32_t kind = reader->GetItemKind(i);
        // Noted for all items, including those the branches below do not restore, so the list can
        // be compared whole after the loop.
        kinds.push_back(std::to_string(kind));
        if (kind == 2) {
            ASSERT_FALSE(reader->RestoreDiskSectors(i, target, nullptr, {}).Failed());
        } else if (kind == 4) {
            resizer::VolumeInfo v;
            resizer::PartitionRecord p;
            ASSERT_FALSE(reader->GetStreamInfo(i, v, p).Failed());
            EXPECT_EQ(p.typeByte, 0x83);
            // The ext2 volume went in by its used blocks, the other whole.
            if (v.firstSector == 2048) {
                EXPECT_EQ(p.label, u"RUNVOL");
                EXPECT_EQ(v.type, uint32_t(resizer::kFsExt2));
                EXPECT_FALSE(p.notAligned);
            } else {
                EXPECT_TRUE(p.notAligned);
            }
            // Same first sector and same length as in the archive, but on the blank image, so
            // every volume returns to its old place and can be compared at equal offsets.
            resizer::VolumeInfo place;
            place.disk = &target;
            place.sectorSize = 512;
            place.firstSector = v.firstSector;
            place.partitionSectors = v.partitionSectors;
            resizer::FormatParameters parameters;
            ASSERT_FALSE(reader->RestoreStream(i, place, parameters).Failed());
        }
    }
    // One image item, one item with the disk's sectors, then the two partitions as streams.
    EXPECT_EQ(kinds, (std::vector<std::string>{"1", "2", "4", "4"}));
    // The table track and the sector-by-sector partition are equal byte for
    // byte; the ext2 volume passes e2fsck and holds the same files.
    EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(63 * 512), disk, restored}).status, 0);
    // -i skips 18432 * 512 = 9437184 bytes in both files and -n stops after 4 MiB, so just the
    // second partition is compared. The ext2 partition gets no cmp, since blocks it does not use
    // were not archived and may differ.
    EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(8192ull * 512), "-i",
                       std::to_string(18432ull * 512), disk, restored})
                  .status,
              0);
    const std::string back = dir + "/back.ext2";
    {
        std::ifstream in(restored, std::ios::binary);
        in.seekg(std::streamoff(2048ull * 512));
        std::ofstream out(back, std::ios::binary);
        // 8192 * 1024 bytes equals the 16384 sectors of the partition, so the cut-out file is a
        // complete volume for the ext2 tools.
        std::vector<char> buf(8192ull * 1024);
        in.read(buf.data(), std::streamsize(buf.size()));
        out.write(buf.data(), in.gcount());
    }
    // -f forces the full check even on a volume marked clean, and -n answers no to every repair,
    // so status 0 means that nothing needed fixing. The second run in the message happens only
    // when the check fails.
    EXPECT_EQ(RunTool({"e2fsck", "-fn", back}).status, 0) << RunTool({"e2fsck", "-fn", back}).out;
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /hello.txt", back}).out,
              "hello from the backup run\n");
    // Compared with the volume as mkfs.ext2 made it, read through the same tool, so both sides
    // pass through debugfs in the same way.
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /sub/big.bin", back}).out,
              RunTool({"debugfs", "-R", "cat /sub/big.bin", vol}).out);
}

// The volumes of a computer whose kind was never set follow no value item
// (0 is no kind the archive records; refusing it failed every backup of
// GPT partitions); a kind it records goes in, an unknown one is refused.
TEST(ImageBuilderBackupValues, AComputerOfNoKindAddsNoValueItem) {
    // No fixture and no disks: the backup object is called directly, without the layer or a run,
    // so this test must call Finish and Release itself.
    TestSupport::TempDir t;
    const std::string archive = t.File("values.tib");
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    ASSERT_FALSE(
        resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(fd), builder).Failed());
    auto* backup = new ImageBuilderBackup(std::move(builder));
    EXPECT_FALSE(backup->BackUpVolumeDisk(0).Failed());
    EXPECT_FALSE(backup->BackUpVolumeDisk(2).Failed());
    // The result is kept and checked only after Release, because a failing ASSERT at this point
    // would return and leave the object unreleased.
    const Common::Error finished = backup->Finish();
    backup->Release();
    ASSERT_FALSE(finished.Failed());
    std::unique_ptr<resizer::BackupImageReader> reader;
    const int rfd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    ASSERT_FALSE(
        resizer::CreateBackupImageReader(std::make_unique<posix_file>(rfd), reader).Failed());
    std::vector<uint32_t> kinds, values;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
        kinds.push_back(reader->GetItemKind(i));
        uint32_t v = 0;
        // The value is read only for items of kind 3; for other kinds the left side is false and
        // GetItemValue is not called.
        if (kinds.back() == 3 && !reader->GetItemValue(i, v).Failed()) values.push_back(v);
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 3})) << "the image and one value item";
    // Only the 2 is there, so the call with 0 succeeded without leaving a trace in the archive.
    EXPECT_EQ(values, (std::vector<uint32_t>{2}));

    const std::string other = t.File("unknown.tib");
    const int ofd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(ofd, 0);
    // The builder variable can be used again because std::move left it empty when the first object
    // took its content.
    ASSERT_FALSE(
        resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(ofd), builder).Failed());
    auto* unknown = new ImageBuilderBackup(std::move(builder));
    const Common::Error e = unknown->BackUpVolumeDisk(5);
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), resizer::Err::Internal);
    // The refused value is not forgotten: Finish fails as well, so a caller that ignored the first
    // error still learns that the archive is no good.
    EXPECT_TRUE(unknown->Finish().Failed());
    unknown->Release();
}

}  // namespace

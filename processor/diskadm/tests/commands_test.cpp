// Partition and disk commands planned, listed and committed over images
// partitioned with sfdisk and sgdisk; every write is judged by the tools
// and by comparing every sector outside the change. The wipe runs over
// memory devices and the error-simulation disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_archive_check.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "storage/da_computer.h"
#include "storage/disk_u.h"
#include "storage/emulated.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

// A device in memory that records the fill byte of every write.
class MemDevice : public Fdisk::SimpleDisk {
public:
    // The buffer comes up zeroed, so a test that wants to see zeros written has to paint the data
    // first or look for another fill byte. SetUp is given sectors - 1: a device of 16 sectors
    // holds 8192 bytes and its last sector is 15.
    explicit MemDevice(uint64_t sectors) : data(sectors * 512) {
        SetUp(512, sectors - 1, Fdisk::Geometry{63, 254, 0});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        // The range is checked in sectors before anything is copied, so a refused request leaves
        // both data and fills untouched. On 16 sectors a request for 7 from sector 10 gives 17 >
        // 16 and fails, while 16 from sector 0 just fits.
        if (first + count > data.size() / 512) return Common::Error(0, 0x100001);
        if (op == kWrite) {
            std::memcpy(data.data() + first * 512, buffer, count * 512);
            // One byte stands for the whole request, so fills holds one entry per write call.
            // Tests read its length as the number of chunks written and its values as the order of
            // the passes.
            fills.push_back(static_cast<uint8_t*>(buffer)[0]);
            // The callback runs on the writing thread, after the bytes are stored and recorded but
            // before IoOp returns. A callback that blocks therefore holds up the wipe itself,
            // which the cancel test depends on.
            if (on_write) on_write();
        } else if (op == kRead) {
            std::memcpy(buffer, data.data() + first * 512, count * 512);
        }
        // An operation that is neither a read nor a write falls through to here and succeeds
        // without touching the buffer.
        return {};
    }
    std::vector<uint8_t> data;
    std::vector<uint8_t> fills;
    // Empty unless a test sets it, hence the check before the call.
    std::function<void()> on_write;
};

// The hook is a plain function without state of its own, so what it collects has to be static. The
// list outlives a single test: SetUp of the fixture clears it, and a loop that asserts on it has
// to clear it again for each case.
struct Hooked {
    static inline std::vector<std::pair<uint32_t, uint32_t>> errors;  // id, error code
    static void Error(void*, void*, uint32_t id, const Common::Error& e, uint8_t) {
        errors.push_back({id, e.Code()});
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The wipe itself.

TEST(Wipe, PassesEndWithZerosAndAlternate) {
    // The region of 1000 sectors fits one chunk, so each pass makes one write and fills can be
    // compared whole. Counting back from the end the passes alternate and the last is zeros: two
    // passes give FF 00, three give 00 FF 00.
    struct Case {
        uint32_t passes;
        std::vector<uint8_t> fills;  // one chunk per pass
    } cases[] = {{1, {0x00}}, {2, {0xFF, 0x00}}, {3, {0x00, 0xFF, 0x00}}};
    for (const Case& c : cases) {
        MemDevice dev(4096);
        // 0x5A is neither of the two fill bytes, so a sector the wipe missed and a sector it
        // should have left alone can both be told apart from a written one.
        std::fill(dev.data.begin(), dev.data.end(), 0x5A);
        ASSERT_EQ(da_wipe_region(&dev, 100, 1000, c.passes), WipeResult::kDone);
        EXPECT_EQ(dev.fills, c.fills) << c.passes << " passes";
        // Sectors 100 to 1099 must be zero and their neighbours 99 and 1100 still painted. The
        // first and the last byte of each sector are looked at, so a fill that covers only part of
        // a sector shows as well.
        for (uint64_t s = 0; s < 4096; ++s) {
            const uint8_t want = (s >= 100 && s < 1100) ? 0x00 : 0x5A;
            ASSERT_EQ(dev.data[s * 512], want) << "sector " << s;
            ASSERT_EQ(dev.data[s * 512 + 511], want) << "sector " << s;
        }
    }
    MemDevice dev(16);
    // Nothing to do counts as success: zero sectors with three passes and sixteen sectors with
    // zero passes both report done without a single write. Running past the end (10 + 7 = 17 of 16
    // sectors) and a null device are failures instead.
    EXPECT_EQ(da_wipe_region(&dev, 0, 0, 3), WipeResult::kDone);
    EXPECT_EQ(da_wipe_region(&dev, 0, 16, 0), WipeResult::kDone);
    EXPECT_TRUE(dev.fills.empty());
    EXPECT_EQ(da_wipe_region(&dev, 10, 7, 1), WipeResult::kFailed) << "past the device's end";
    EXPECT_EQ(da_wipe_region(nullptr, 0, 1, 1), WipeResult::kFailed);
}

TEST(Wipe, CancelFromAnotherThreadIsACancel) {
    // 3 chunks of 32 MiB; the first write waits until another thread has
    // set the flag.
    MemDevice dev(3 * 65536);
    // The wipe takes the address of this flag and looks at it while it runs. It is atomic because
    // the other thread sets it during the wipe.
    std::atomic<uint8_t> cancel{0};
    std::mutex m;
    std::condition_variable cv;
    bool written = false;
    dev.on_write = [&] {
        // The writer announces its first chunk and then sleeps inside the write until the flag is
        // set. That pins the order: one chunk is down, the cancel is in place, and only then can
        // the wipe come to its second chunk. Without the wait the number of chunks would depend on
        // timing.
        std::unique_lock<std::mutex> lock(m);
        written = true;
        cv.notify_all();
        cv.wait(lock, [&] { return cancel.load() != 0; });
    };
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers both orders of arrival. If the first write came before this thread
        // got the lock, written is already true and the wait returns at once, so no wake-up is
        // lost.
        cv.wait(lock, [&] { return written; });
        // The flag is set while the mutex is held. Otherwise it could change between the writer's
        // check of its predicate and its going to sleep, and the notification would pass unheard.
        cancel.store(1);
        cv.notify_all();
    });
    const WipeResult r = da_wipe_region(&dev, 0, 3 * 65536, 1, &cancel);
    // The thread ends after it has seen a first write, so this join relies on the wipe writing at
    // least one chunk. It also has to come before the locals the thread refers to go out of scope.
    other.join();
    EXPECT_EQ(r, WipeResult::kCancelled);
    EXPECT_EQ(dev.fills.size(), 1u) << "no chunk after the cancel";
}

TEST(Wipe, FailingWriteOfTheErrorSimulationDiskFails) {
    // Three chunks of 65536 sectors. The failing sectors 70000 to 70009 lie in the second one,
    // which covers 65536 to 131071, so the test can tell the chunk before, the failing chunk and
    // the chunk after apart.
    MemDevice dev(3 * 65536);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper mapper(&dev);
    mapper.AddError(3, 70000, 10,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    // Two passes are asked for so that the first one writes 0xFF. The device starts zeroed, so a
    // byte still 0x00 afterwards was never reached; with one pass of zeros, written and unwritten
    // sectors would look the same.
    EXPECT_EQ(da_wipe_region(&mapper, 0, 3 * 65536, 2), WipeResult::kFailed);
    EXPECT_EQ(dev.data[0], 0xFF) << "the first chunk went through";
    EXPECT_EQ(dev.data[70010ull * 512], 0x00) << "nothing after the failing sectors";
    EXPECT_EQ(dev.data[2ull * 65536 * 512], 0x00) << "the third chunk was not written";
}

TEST(Wipe, ProgressFitsPastFourTebibytes) {
    // The counters handed out are 32 bits wide, so large jobs have to be scaled. 64 TiB is 2^37
    // sectors, already past 32 bits before the passes are counted, and in the last case sectors
    // times passes does not even fit 64 bits.
    struct Case {
        uint64_t sectors;
        uint32_t passes;
    } cases[] = {
        {1000, 1}, {1000, 3}, {(8ull << 40) / 512, 1}, {(64ull << 40) / 512, 3}, {~0ull, 7}};
    for (const Case& c : cases) {
        uint32_t done = 0, total = 0, last = 0;
        // Before the first sector the position must be 0 and the total positive, since whoever
        // draws the progress divides by it.
        WipeProgress(c.sectors, c.passes, 0, 0, &done, &total);
        EXPECT_EQ(done, 0u);
        EXPECT_GT(total, 0u);
        for (uint32_t pass = 0; pass < c.passes; ++pass) {
            // Sampled halfway through each pass. The position may stand still from one pass to the
            // next but must not go back, which is also how a wrapped 32-bit product would show.
            WipeProgress(c.sectors, c.passes, pass, c.sectors / 2, &done, &total);
            EXPECT_GE(done, last) << c.sectors;
            last = done;
        }
        WipeProgress(c.sectors, c.passes, c.passes - 1, c.sectors, &done, &total);
        EXPECT_LE(done, total);
        // Scaling rounds down, so the end may miss the total by up to passes + 1 units, which is 8
        // units for the seven-pass case. The sum is formed in 64 bits because done can lie close
        // to the largest 32-bit value, where adding to it would wrap.
        EXPECT_GE(uint64_t(done) + c.passes + 1, total) << "the end reaches the total";
        // For 1000 sectors the total is 500 with one pass and with three, so at this size it does
        // not grow with the number of passes.
        if (c.sectors <= 2000) {
            EXPECT_EQ(total, c.sectors / 2) << "two-sector units where they fit";
        }
    }
}

// ---------------------------------------------------------------------------
// Commands over sfdisk and sgdisk images.

namespace {

// Two primaries, then an extended partition from 14336 to 26623 holding two logical ones. Each
// logical partition has its table 2048 sectors before its start, at 14336 and 20480. Together with
// sector 0 these are the three table sectors that many checks below allow to change.
constexpr const char* kMbrLayout =
    "label: dos\n"
    "label-id: 0x11223344\n"
    "start=2048, size=4096, type=83\n"
    "start=8192, size=4096, type=7\n"
    "start=14336, size=12288, type=5\n"
    "start=16384, size=4096, type=b\n"
    "start=22528, size=4096, type=83\n";

// The usual path of a test: make an image with the tools, keep a copy of its bytes, open it,
// select the disk and then a partition, plan with da_set_param, commit, and judge the file itself.
// The result is read from the image and from what sfdisk says of it, so the layer's own view of
// the disk is not its only witness.
class CommandsIntegration : public TestSupport::LayerTest {
protected:
    // The error list is static and would carry over from an earlier test, so it is emptied before
    // the hook that fills it is installed.
    void SetUp() override {
        Hooked::errors.clear();
        DaHooks::SetError(&Hooked::Error);
    }
    // The image has 64 MiB, which is 131072 sectors, room enough for the layouts to leave free
    // space behind. A table sfdisk refuses is recorded with EXPECT, since a function that returns
    // a value cannot use ASSERT.
    std::string MbrImage(const std::string& name, const char* layout = kMbrLayout) {
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(img, layout));
        return img;
    }
    // Selects the partition that starts at a sector.
    bool SelectAt(uint64_t start) {
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            if (da_get_param(P::kBegin) == start) return true;
        }
        ADD_FAILURE() << "no partition at " << start;
        return false;
    }
    // sfdisk -V accepts the table, and so does sgdisk -v where it is there.
    static bool SfdiskVerifies(const std::string& img) {
        // Empty output is taken as a failed run of the tool. Where sgdisk is missing, the word of
        // sfdisk alone decides, so the test does not depend on both tools being installed.
        if (TestSupport::RunOutput({"sfdisk", "-V", img}).empty()) return false;
        if (!TestSupport::HaveTool("sgdisk")) return true;
        const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
        EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
        return v.find("No problems found") != std::string::npos;
    }
    // Reads the file anew on each call, so it shows what has reached the image at that moment.
    // Called between planning and commit it proves that planning wrote nothing.
    static std::vector<uint64_t> Changed(const std::vector<uint8_t>& a, const std::string& img) {
        return TestSupport::DifferingSectors(a, TestSupport::ReadFile(img));
    }
};

// Each entry becomes "start:size:type " with the type in hexadecimal and a space after it, the
// last one included. Expected strings must end in that space too, and a disk without partitions
// gives the empty string. The buffer suffices: two 64-bit numbers take at most 40 characters and
// the type 8.
std::string Dump(const std::string& img) {
    std::string out;
    for (const TestSupport::DumpEntry& e : TestSupport::SfdiskEntries(img)) {
        char line[64];
        std::snprintf(line, sizeof line, "%llu:%llu:%x ", (unsigned long long)e.start,
                      (unsigned long long)e.size, unsigned(e.type));
        out += line;
    }
    return out;
}

}  // namespace

TEST_F(CommandsIntegration, PartitionCommandsCommitOnlyTheirTableSectors) {
    REQUIRE_TOOL("sfdisk");
    // The disk model's write walk writes the tables of the disk again with
    // its own CHS values; no other sector may change.
    const std::vector<uint64_t> kTables = {0, 14336, 20480};
    // The last member lists the sectors that may change, not the ones that must. Hiding adds 0x10
    // to the type, 7 becoming 17 and b becoming 1b. Deleting the last logical partition also
    // shrinks the extended one from 12288 to 6144 sectors, so that it ends at 20480, where the
    // deleted partition's table was.
    struct Case {
        const char* what;
        uint64_t at;
        uint32_t id;
        da_value value;
        std::string dump;  // sfdisk -d afterwards
        std::vector<uint64_t> changed;
    } cases[] = {
        {"retype a primary", 2048, P::kType, 0x82,
         "2048:4096:82 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:83 ", kTables},
        {"retype a logical", 22528, P::kType, 0x82,
         "2048:4096:83 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:82 ", kTables},
        {"hide NTFS", 8192, P::kHidden, 1,
         "2048:4096:83 8192:4096:17 14336:12288:5 16384:4096:b 22528:4096:83 ", kTables},
        {"hide a logical FAT32", 16384, P::kHidden, 1,
         "2048:4096:83 8192:4096:7 14336:12288:5 16384:4096:1b 22528:4096:83 ", kTables},
        {"delete a primary", 8192, P::kDelete, 0,
         "2048:4096:83 14336:12288:5 16384:4096:b 22528:4096:83 ", kTables},
        {"delete the last logical", 22528, P::kDelete, 0,
         "2048:4096:83 8192:4096:7 14336:6144:5 16384:4096:b ", kTables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = MbrImage("pcmd.img");
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(c.at));
        // Goes into the plan only. Each case of the table runs through the same call, the
        // parameter number choosing the command and the value being its argument, which for a
        // delete is not used for anything this test looks at.
        da_set_param(c.id, c.value);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The file is compared between the command and the commit; a command that wrote at once
        // would show up here and not in the comparison at the end.
        EXPECT_EQ(Changed(before, img), std::vector<uint64_t>{}) << "planning writes nothing";
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        EXPECT_EQ(Dump(img), c.dump);
        EXPECT_TRUE(SfdiskVerifies(img));
        std::vector<uint64_t> changed = Changed(before, img);
        for (uint64_t s : changed)
            EXPECT_NE(std::find(c.changed.begin(), c.changed.end(), s), c.changed.end())
                << "sector " << s << " changed";
        // Since the loop above passes for an empty list as well, this check is what catches a
        // commit that reports success and writes nothing.
        EXPECT_FALSE(changed.empty());
        EXPECT_EQ(TestSupport::SfdiskLabelId(img), 0x11223344u) << "the disk signature stays";
        // The layer is shut down before the next turn makes the image again under the same name,
        // so no open disk model refers to the old contents.
        da_shutdown();
    }
}

TEST_F(CommandsIntegration, ActiveAndIndexRewriteSectorZeroOnly) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("active.img");
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(8192));
    // Sending the command is what makes the partition active; its value of 0 does not mean "off".
    da_set_param(P::kActive, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(SelectAt(2048));
    // The index counts table slots from 0, so 3 is the fourth and last entry of sector 0.
    da_set_param(P::kIndex, 3);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(SelectAt(16384));
    // A logical partition has no slot in sector 0 to choose. The command is refused while planning
    // and leaves no entry in the journal, so the commit below still goes through with the two
    // commands before it.
    da_set_param(P::kIndex, 0);
    EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kNoHolder)) << "logical entries stay";
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    // The tables of the logical partitions are allowed here too, because the commit writes them
    // again along with sector 0.
    for (uint64_t s : Changed(before, img)) EXPECT_TRUE(s == 0 || s == 14336 || s == 20480) << s;
    EXPECT_TRUE(SfdiskVerifies(img));
    const std::string d = TestSupport::RunOutput({"sfdisk", "-d", img});
    // The text has to match sfdisk's column padding, blanks included.
    EXPECT_NE(d.find("start=        8192, size=        4096, type=7, bootable"), std::string::npos)
        << d;
    // The entry of 2048 went to slot 4 (numbered from 1 by sfdisk), where
    // there was room after the extended entry moved down.
    const auto after = TestSupport::ReadFile(img);
    // A table entry takes 16 bytes and holds its first sector at offset 8, little-endian. For slot
    // 3 that is byte 446 + 48 + 8 = 502.
    EXPECT_EQ(Processor::Bytes::GetLe32(after.data() + 446 + 3 * 16 + 8), 2048u);
    // Bytes 0 to 445 take in the disk signature at 440, so a commit that made up a new one would
    // fail here.
    EXPECT_EQ(std::memcmp(before.data(), after.data(), 446), 0) << "boot code and signature";
}

TEST_F(CommandsIntegration, RefusedTypesAndDeleteInTmp) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("types.img");
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    // The two extended types would turn a partition with data into a container, 0x00 marks an
    // unused entry, and 0x100 does not fit the one-byte field. Each is refused while planning.
    for (da_value t : {0x05, 0x0F, 0x00, 0x100}) {
        da_set_param(P::kType, t);
        EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kBadType)) << t;
    }
    // With this switch on, a delete is refused with its own error, whatever partition is selected
    // at the time.
    da_set_param(P::kTmp, 1);
    da_set_param(P::kDelete, 0);
    EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kDeleteInTmp));
}

// The letter of a partition through 64 "letter" and 59 "hidden" with the
// computer's letters managed: a chosen letter in use leaves it without one
// (the letter still counts as chosen), a hidden partition gets none and a
// visible one the automatic rule's, and every letter the partition gives
// up goes back to the computer's set.
TEST_F(CommandsIntegration, LettersOfAPartitionFollowItsCommands) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("letters.img");
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const int32_t computer = int32_t(da_get_param(P::kComputer));
    // C is bit 0, so E is bit 2 and Z bit 23. No bit exists for A and B.
    auto bit = [](char l) { return 1u << (l - 'C'); };
    // A set bit in the managed set is a free letter, so the letters in use are the ones masked
    // out.
    ManageLetters(computer, Letters::kAll & ~bit('C') & ~bit('E'));  // C: and E: in use
    ASSERT_TRUE(SelectAt(8192));                                     // NTFS
    // The steps build on one another and cannot be reordered. The letter asked for last is
    // remembered while the partition is hidden, which is why G comes back in the final step,
    // though D, a lower letter, is free as well.
    struct Step {
        const char* what;
        uint32_t id;
        da_value value;
        uint64_t letter;
        uint32_t taken;  // letters of the set in use afterwards
    } steps[] = {
        {"a free letter is taken", P::kLetter, 'F', 'F', bit('C') | bit('E') | bit('F')},
        {"one in use leaves none, F goes back", P::kLetter, 'E', kNoLetter, bit('C') | bit('E')},
        {"not a letter: none", P::kLetter, 'B', kNoLetter, bit('C') | bit('E')},
        {"chosen again", P::kLetter, 'G', 'G', bit('C') | bit('E') | bit('G')},
        {"hidden: none", P::kHidden, 1, kNoLetter, bit('C') | bit('E')},
        {"visible: the wanted one by the automatic rule", P::kHidden, 0, 'G',
         bit('C') | bit('E') | bit('G')},
    };
    for (const Step& st : steps) {
        da_set_param(st.id, st.value);
        EXPECT_EQ(da_get_param(P::kError), 0u) << st.what;
        EXPECT_EQ(da_get_param(P::kMountLetter), st.letter) << st.what;
        // The whole set is compared and not just the bit of the new letter. A letter given up but
        // not returned, such as F after the second step, would make it differ.
        EXPECT_EQ(*LetterSetOf(computer), Letters::kAll & ~st.taken) << st.what;
    }
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_TRUE(SfdiskVerifies(img));
    EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:83 ")
        << "hidden and shown again: the type is as it was";
}

TEST_F(CommandsIntegration, ListingFillsOneEntryPerCommandWithSnapshots) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("list.img");
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // A context opened and flushed unchanged adds nothing.
    da_set_param(P::kCreate, 0);
    da_set_param(P::kFlush, 0);
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kType, 0x82);
    ASSERT_TRUE(SelectAt(22528));
    // The value of a wipe is its number of passes, and it comes back as kParameter in the listing
    // further down.
    da_set_param(P::kWipe, 3);
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kDelete, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Listing mode redirects the ordinary reads: until it is switched off again, questions such as
    // kType and kBegin are answered from the snapshots of the entry the listing stands on.
    da_set_param(P::kOpMode, 1);
    ASSERT_EQ(da_get_param(P::kOpLen), 3u);
    // A wipe changes no property, so its type is the same before and after. A delete still shows
    // the deleted partition on its after side. The parameter is 0 for commands that carry none.
    struct Want {
        uint32_t code;
        da_value type_before, type_after;
        da_value begin;
        da_value parameter;
    } want[] = {{P::kType, 0x83, 0x82, 2048, 0},
                {P::kWipe, 0x83, 0x83, 22528, 3},
                {P::kDelete, 0x07, 0x07, 8192, 0}};
    // 0 puts the listing on its first entry and 1 moves on by one, as the end of the loop does.
    // Each entry must therefore be read fully before the step.
    da_set_param(P::kOpNext, 0);
    for (const Want& w : want) {
        EXPECT_EQ(da_get_param(P::kOpCode), w.code);
        // Side 0 is the partition before the command and side 1 after it. The side is chosen anew
        // for each entry, so the checks do not depend on where the previous entry left it.
        da_set_param(P::kOpPart, 0);
        EXPECT_EQ(da_get_param(P::kType), w.type_before) << w.code;
        EXPECT_EQ(da_get_param(P::kBegin), w.begin) << w.code;
        da_set_param(P::kOpPart, 1);
        EXPECT_EQ(da_get_param(P::kType), w.type_after) << w.code;
        EXPECT_EQ(da_get_param(P::kParameter), w.parameter) << w.code;
        da_set_param(P::kOpNext, 1);
    }
    da_set_param(P::kOpMode, 0);
}

TEST_F(CommandsIntegration, WipeCommitsZerosAndAFailedOneStopsTheCommit) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("wipe.img");
    {
        // The image is zero where nothing was written, so without this junk the partition would
        // look wiped from the start.
        std::vector<uint8_t> junk(4096 * 512, 0xC3);
        TestSupport::WriteAt(img, 22528ull * 512, junk.data(), junk.size());
    }
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(22528));
    // Two passes end in zeros after one of 0xFF, so the check for zero bytes also proves that the
    // last pass ran.
    da_set_param(P::kWipe, 2);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    // Unlike a change of type, a wipe leaves the tables alone: the sectors that differ must all
    // lie in the partition, 22528 to 26623.
    for (uint64_t s : TestSupport::DifferingSectors(before, after))
        EXPECT_TRUE(s >= 22528 && s < 22528 + 4096) << "sector " << s;
    for (uint64_t b = 22528ull * 512; b < (22528ull + 4096) * 512; ++b)
        ASSERT_EQ(after[b], 0) << "byte " << b;
    EXPECT_TRUE(SfdiskVerifies(img));
    EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:83 ");
}

namespace {
// An emulated computer over images, one of which fails reads or writes in
// a region (the error-simulation disk).
std::vector<std::string> g_fail_images;
// The maker handed to the layer is a function without arguments, so the choice of images and of
// the failing region travels in these globals. They have to be set before OpenFailing, since the
// constructor reads them once.
size_t g_fail_disk = 0;
// The operation that fails: the test of a failing wipe sets 3, the one of a failing read sets 2.
uint32_t g_fail_op = 3;
uint64_t g_fail_at = 0;
struct FailingSource : emulated_source {
    FailingSource() {
        for (size_t i = 0; i < g_fail_images.size(); ++i) {
            // Each image is opened once and the object kept in files, whether or not a failing
            // layer is put on top of it.
            files.push_back(std::make_shared<Fdisk::ImageFileDisk>(g_fail_images[i]));
            if (i != g_fail_disk) {
                disks.push_back(files.back());
                continue;
            }
            // The mapper is given a bare pointer to the image and does not keep it alive; the
            // entry in files does.
            auto m =
                std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(files.back().get());
            // Eight sectors from g_fail_at fail, and the rest of the disk works as usual.
            m->AddError(g_fail_op, g_fail_at, 8,
                        std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(4));
            disks.push_back(m);
        }
    }
    uint32_t disk_count() override { return uint32_t(disks.size()); }
    // Disks are numbered from 1, so 0 and numbers past the last disk give null. describe_disk
    // relies on this for its own range check.
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n >= 1 && n <= disks.size() ? disks[n - 1] : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (!planned_disk(n)) return false;
        // Disk 1 becomes 0x80, the BIOS number of the first hard disk, and the following ones
        // count up from there.
        out->bios_number = uint8_t(0x7F + n);
        out->bus_type = kBusScsi;
        out->target = n - 1;
        std::snprintf(out->model, sizeof out->model, "Failing disk %u", unsigned(n));
        return true;
    }
    // Declared before disks, and so destroyed after it. The mapper in disks points at an image
    // owned here, and with the two members swapped it would outlive what it points to.
    std::vector<std::shared_ptr<Fdisk::ImageFileDisk>> files;
    std::vector<std::shared_ptr<Fdisk::SimpleDisk>> disks;
};
std::unique_ptr<emulated_source> MakeFailing() {
    return std::make_unique<FailingSource>();
}
void OpenFailing() {
    // A clock that moves on by the same step at each question makes measured speeds the same on
    // every run. The static counter keeps rising across calls, so time does not run backwards when
    // a second test opens the disks.
    SetMeasureClock([] {
        static uint64_t t = 0;
        return t += 600;
    });
    // The maker has to be known before the emulated computer is opened two lines below, as that is
    // when the source gets built.
    da_set_emulated_source_maker(&MakeFailing);
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(P::kOpenEmulated, 0);
}
}  // namespace

TEST_F(CommandsIntegration, WriteFailureMidWipeGives24AndStopsTheCommit) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("wipefail.img");
    g_fail_images = {img};
    g_fail_disk = 0;
    g_fail_op = 3;
    // Sector 5048 lies inside the partition from 2048 to 6143, so the wipe has started in a valid
    // region and fails on the way.
    g_fail_at = 2048 + 3000;
    OpenFailing();
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kWipe, 1);
    ASSERT_TRUE(SelectAt(8192));
    // A second command, planned behind the wipe. Its entry in the table must be unchanged after
    // the commit, which shows that the journal stops at the first failure.
    da_set_param(P::kType, 0x0c);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_id, uint32_t(P::kWipe));
    EXPECT_EQ(r.failed_error, uint32_t(DaErr::kWipeFailed));
    ASSERT_FALSE(Hooked::errors.empty());
    // Besides the result of the commit, the error hook has to hear of the failure under the number
    // of the command that caused it.
    EXPECT_EQ(Hooked::errors.back().first, uint32_t(P::kWipe));
    // The retype after the wipe was not carried out.
    EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:83 ");
    // What the wipe had written before it failed stays, but none of it may lie outside its own
    // partition.
    for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)))
        EXPECT_TRUE(s >= 2048 && s < 2048 + 4096) << "sector " << s;
}

TEST_F(CommandsIntegration, ClearDiskWritesAnEmptyTable) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("clear.img");
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // The value is the number of wipe passes. With 0 only the table is emptied and the data stays
    // on the disk.
    da_set_param(P::kClearDisk, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_TRUE(PartitionIds().empty()) << "planned: no partitions left";
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    EXPECT_EQ(Dump(img), "");
    EXPECT_TRUE(SfdiskVerifies(img));
    // The tables inside the extended partition may be touched as well as sector 0, but no
    // partition data.
    for (uint64_t s : Changed(before, img)) EXPECT_TRUE(s == 0 || s == 14336 || s == 20480) << s;
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    // The 446 bytes before the table must survive, the disk signature among them. The two bytes at
    // the end of the sector keep it a valid, if empty, partition table.
    EXPECT_EQ(std::memcmp(before.data(), after.data(), 446), 0) << "the boot code stays";
    EXPECT_EQ(after[510], 0x55);
    EXPECT_EQ(after[511], 0xAA);
}

TEST_F(CommandsIntegration, ClearDiskWithAPassZeroesEverySector) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("clear1.img", 8ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=4096, type=83\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // One pass goes over the whole disk, sector 0 included, so unlike a clear without passes it
    // leaves neither boot code nor the 55 AA signature. The check counts zero bytes over the
    // entire file.
    da_set_param(P::kClearDisk, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), std::ptrdiff_t(after.size()));
}

TEST_F(CommandsIntegration, ClearGptDiskLeavesNoHeaderBehind) {
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("cleargpt.img", 32ull << 20);
    // The exit of sgdisk is judged by its output: an empty string means it did not run.
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8300", img}).empty());
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kClearDisk, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    // GPT keeps one header in sector 1 and a backup in the last sector. If either stayed, a tool
    // could still take the emptied disk for a GPT disk, so both places are checked for the
    // signature, and sfdisk must report a dos label.
    EXPECT_EQ(std::memcmp(after.data() + 512, "EFI PART", 8) == 0, false);
    EXPECT_EQ(std::memcmp(after.data() + after.size() - 512, "EFI PART", 8) == 0, false);
    const std::string d = TestSupport::RunOutput({"sfdisk", "-d", img});
    EXPECT_NE(d.find("label: dos"), std::string::npos) << d;
    EXPECT_EQ(Dump(img), "");
}

namespace {
// Fills sectors [first, first + n) of an image with a recognisable byte.
void Paint(const std::string& img, uint64_t first, uint64_t n, uint8_t b) {
    std::vector<uint8_t> v(n * 512, b);
    TestSupport::WriteAt(img, first * 512, v.data(), v.size());
}
}  // namespace

TEST_F(CommandsIntegration, CopyMbrOntoGptKeepsItsHeaderAndEntries) {
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("sfdisk");
    const std::string src = MbrImage("mbrsrc.img");
    Paint(src, 0, 1, 0xB0);  // boot code (the table is written again below)
    ASSERT_TRUE(TestSupport::Sfdisk(src, kMbrLayout));
    // Sectors 1 to 62 of the source are painted so that copying them would show. On the GPT target
    // they hold its header and entries, which is why a copy onto such a disk may change sector 0
    // alone.
    Paint(src, 1, 62, 0xB1);
    const std::string tgt = TestSupport::MakeImage("gpttgt.img", 32ull << 20);
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8300", tgt}).empty());
    const std::vector<uint8_t> before = TestSupport::ReadFile(tgt);
    const std::vector<uint8_t> source = TestSupport::ReadFile(src);
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    // kCurDisk gives the identifier of the selected disk. It is read while the source is selected
    // and passed as the value of the copy command once the target is.
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    da_set_param(P::kCopyMbr, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(da_commit_journal(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(tgt);
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{0});
    // The comparison covers bytes 0 to 425 against the source and, below, the 66 bytes from 446
    // against the target: the four table entries and the signature. The bytes between 426 and 445
    // are not looked at.
    EXPECT_EQ(std::memcmp(after.data(), source.data(), 426), 0) << "the source's boot code";
    EXPECT_EQ(std::memcmp(after.data() + 446, before.data() + 446, 66), 0)
        << "the protective entry stays";
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", tgt});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
}

TEST_F(CommandsIntegration, CopyMbrBetweenMbrDisksCopiesTheTrack) {
    REQUIRE_TOOL("sfdisk");
    const char* target_layout =
        "label: dos\nlabel-id: 0x55667788\nstart=63, size=4000, type=83\n"
        "start=8192, size=8192, type=c\n";
    // The two commands differ in whose disk signature ends up on the target: the full copy brings
    // the source's 0x11223344, the lite one keeps the target's 0x55667788.
    struct Case {
        uint32_t id;
        uint32_t label_id;
    } cases[] = {{P::kCopyMbr, 0x11223344}, {P::kCopyMbrLite, 0x55667788}};
    for (const Case& c : cases) {
        const std::string src = MbrImage("mbrsrc2.img");
        Paint(src, 1, 62, 0xB1);
        const std::string tgt = MbrImage("mbrtgt2.img", target_layout);
        // The target's track gets a byte of its own, so sectors 1 to 62 can match the source only
        // if they were copied.
        Paint(tgt, 1, 62, 0x7E);
        const std::vector<uint8_t> before = TestSupport::ReadFile(tgt);
        const std::vector<uint8_t> source = TestSupport::ReadFile(src);
        ASSERT_TRUE(Open({src, tgt}));
        ASSERT_TRUE(SelectDisk(1));
        const da_value source_id = da_get_param(P::kCurDisk);
        ASSERT_TRUE(SelectDisk(2));
        da_set_param(c.id, source_id);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(da_commit_journal(nullptr).ok);
        const std::vector<uint8_t> after = TestSupport::ReadFile(tgt);
        // The first partition of the target starts at sector 63, so anything from there on would
        // be partition data.
        for (uint64_t s : TestSupport::DifferingSectors(before, after)) EXPECT_LT(s, 63u) << s;
        EXPECT_EQ(std::memcmp(after.data() + 512, source.data() + 512, 62 * 512), 0)
            << "sectors 1 to 62 are the source's";
        EXPECT_EQ(std::memcmp(after.data() + 446, before.data() + 446, 64), 0)
            << "the table stays the target's";
        EXPECT_EQ(TestSupport::SfdiskLabelId(tgt), c.label_id);
        EXPECT_TRUE(SfdiskVerifies(tgt));
        da_shutdown();
    }
}

TEST_F(CommandsIntegration, CopyRefusesTheTargetAsSource) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("self.img");
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value self = da_get_param(P::kCurDisk);
    // A disk is no valid source for itself, and it is refused with the same error as an identifier
    // that belongs to no disk at all.
    for (uint32_t id : {P::kCopyMbr, P::kCopyMbrLite}) {
        da_set_param(id, self);
        EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kNoSuchDisk)) << id;
    }
    da_set_param(P::kCopyMbr, 0xDEAD);
    EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kNoSuchDisk));
}

// ---------------------------------------------------------------------------
// Carrying out a create context.

namespace {

// The partition processor's double: estimates answer the room; the other
// modes are recorded and can fail or be cancelled.
class RecordingProcessor : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        // These requests only ask how much room a file system needs and are left out of runs. An
        // in-place request is such an estimate as long as the volume is not in use. That is why an
        // empty runs list in the tests means that no data work was done, not that the processor
        // was never asked.
        if (r.mode == ProcessorMode::kNewFileSystem ||
            (r.mode == ProcessorMode::kInPlace && !r.in_use)) {
            // The smallest possible size is 2048 sectors and the largest the whole partition, so a
            // planned size between these fits.
            r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
            return {};
        }
        // Source, partner and label may be missing from a request and are recorded as 0. Sector 0
        // is the start of no partition, so 0 cannot be mistaken for one.
        runs.push_back({r.mode, r.target->firstSector, r.target->partitionSectors,
                        r.start_reference, r.source ? r.source->firstSector : 0,
                        r.label ? r.label[0] : uint8_t(0), r.target->type,
                        r.partner ? r.partner->firstSector : 0});
        // Progress is reported before the answer is given, also when the run is going to fail. The
        // test with a receiver that calls back into the layer needs exactly this order.
        if (r.progress) r.progress(1, 2);
        if (answer) return Common::Error(0, answer);
        // Reached on success alone. A test that moves a boot sector sets boot_sector to say where
        // it now lies; 0 leaves the request without one.
        r.target->bootPointerSector = boot_sector;
        return {};
    }
    // Plain values copied out of the request, so a test can look at them after the commit without
    // holding on to the partitions it pointed to.
    struct Run_ {
        uint32_t mode;
        uint64_t begin, size, start_reference;
        uint64_t source_begin;
        uint8_t label;
        uint32_t fs;
        uint64_t partner_begin;
    };
    std::vector<Run_> runs;
    // Affects the recorded modes and not the estimates. Tests set it shortly before the commit and
    // put it back to 0 right after, so that the next case starts with a processor that succeeds.
    uint32_t answer = 0;  // an error code to give, 0 for success
    uint64_t boot_sector = 0;
};

constexpr const char* kRoomLayout =
    "label: dos\n"
    "label-id: 0x0A0B0C0D\n"
    "start=2048, size=4096, type=83\n";

// Puts the recording double in the place of the partition processor. The commits then go the full
// way through journal, processor and table, while no partition data is written: a successful
// create changes sector 0 and nothing else.
class FlushIntegration : public CommandsIntegration {
protected:
    void SetUp() override {
        CommandsIntegration::SetUp();
        SetPartitionProcessor(&proc);
    }
    void TearDown() override {
        // The base class tears down first, while the processor is still in place. The pointer is
        // then taken back, as proc dies with the fixture and the layer would otherwise keep the
        // address of a destroyed object.
        CommandsIntegration::TearDown();
        SetPartitionProcessor(nullptr);
    }
    // Plans a primary FAT32 partition of 8 MiB at sector 16065 (a cylinder
    // start) on disk 1.
    void PlanCreate() {
        // The assertions in a helper end the helper and not the test that called it, so a failed
        // plan shows up as a first failure here and usually more in the caller.
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kFat32);
        da_set_param(P::kBegin, 16065);
        da_set_param(P::kSize, 16065);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        // Start and size are read back because the placement may round what was asked for, and
        // read before the flush because that closes the context they are read from. Later checks
        // compare with these values and not with 16065.
        begin = da_get_param(P::kBegin);
        size = da_get_param(P::kSize);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    RecordingProcessor proc;
    uint64_t begin = 0, size = 0;
};

}  // namespace

TEST_F(FlushIntegration, CommittedCreateRunsTheProcessorAndWritesTheEntry) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("create.img", kRoomLayout);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    PlanCreate();
    // The planned layout already holds two partitions while the file has one. Planning changes the
    // model and the journal; the processor and the table wait for the commit.
    EXPECT_EQ(PartitionIds().size(), 2u) << "the planned layout holds the new partition";
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{});
    EXPECT_TRUE(proc.runs.empty()) << "planning runs no data work";
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    // One run with the planned place and size. The start reference of 0 is that of a primary
    // partition, which is not addressed relative to an extended one.
    ASSERT_EQ(proc.runs.size(), 1u);
    EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kCreate));
    EXPECT_EQ(proc.runs[0].begin, begin);
    EXPECT_EQ(proc.runs[0].size, size);
    EXPECT_EQ(proc.runs[0].start_reference, 0u) << "a primary partition";
    char want[80];
    // FAT32 in its LBA form, the type a new context chooses by default.
    std::snprintf(want, sizeof want, "2048:4096:83 %llu:%llu:c ", (unsigned long long)begin,
                  (unsigned long long)size);
    EXPECT_EQ(Dump(img), want);
    EXPECT_TRUE(SfdiskVerifies(img));
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{0});
    EXPECT_EQ(TestSupport::SfdiskLabelId(img), 0x0A0B0C0Du);
}

TEST_F(FlushIntegration, FailedOrCancelledProcessorLeavesTheDiskAsItWas) {
    REQUIRE_TOOL("sfdisk");
    // Both answers fail the commit in the same way. They differ in what the user hears: the second
    // one, a cancel, must not appear among the errors passed to the hook.
    struct Case {
        uint32_t answer;
        bool reported;  // the processor's error reaches the error hook
    } cases[] = {{0x70008, true}, {0x70022, false}};
    for (const Case& c : cases) {
        const std::string img = MbrImage("createfail.img", kRoomLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        Hooked::errors.clear();
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        PlanCreate();
        proc.answer = c.answer;
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed));
        EXPECT_EQ(proc.runs.size(), 1u);
        bool reported = false;
        // The hook may be called more than once for one failure, so the whole list is searched for
        // the processor's own code.
        for (auto& [id, code] : Hooked::errors) reported |= code == c.answer;
        EXPECT_EQ(reported, c.reported) << std::hex << c.answer;
        // The table is written after the processor has succeeded, so a failure or cancel leaves
        // even sector 0 as it was.
        EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                  std::vector<uint64_t>{});
        EXPECT_EQ(Dump(img), "2048:4096:83 ");
        da_shutdown();
        proc.answer = 0;
    }
}

TEST_F(FlushIntegration, ListingShowsThePlannedPartition) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("createlist.img", kRoomLayout);
    ASSERT_TRUE(Open({img}));
    PlanCreate();
    da_set_param(P::kOpMode, 1);
    ASSERT_EQ(da_get_param(P::kOpLen), 1u);
    da_set_param(P::kOpNext, 0);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kCreate));
    da_set_param(P::kOpPart, 1);
    // The after side of a create shows the place the context had been given, matching the values
    // saved in PlanCreate.
    EXPECT_EQ(da_get_param(P::kBegin), begin);
    EXPECT_EQ(da_get_param(P::kSize), size);
    da_set_param(P::kOpMode, 0);
    EXPECT_TRUE(proc.runs.empty());
}

TEST_F(FlushIntegration, BootPointerPastTwoToThe32IsRefused) {
    REQUIRE_TOOL("sfdisk");
    // 3 TiB make more than 6 * 10^9 sectors, past the 2^32 that a 32-bit sector number can
    // address. Only a disk of this size has sectors the boot pointer cannot reach.
    const std::string img = TestSupport::MakeImage("boot3t.img", 3ull << 40);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kRoomLayout));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    stddisk* d = CurrentDisk();
    plain_disk* pd = as_plain(d);
    ASSERT_NE(pd, nullptr);
    pd->set_mbr_ext(true);
    MbrExtRecord rec;
    rec.sector = 2100;
    rec.bios_drive = 0x80;
    pd->set_mbr_ext_value(rec);
    // Sector 2100 lies in the region of 4096 sectors from 2048, so the pointer has to follow if
    // that region moves. The region from 8192 does not hold it, and nothing is found there.
    BootFixup f = FindBootFixup(d, 1, 2048, 4096);
    ASSERT_TRUE(f.found) << "the disk's own pointer points into the region";
    EXPECT_EQ(f.sector, 2100u);
    EXPECT_FALSE(FindBootFixup(d, 1, 8192, 4096).found);
    // Sector 0 is kept from before the refused write. The helper uses EXPECT because a lambda that
    // returns a value cannot use ASSERT.
    const std::vector<uint8_t> sector0 = [&] {
        std::vector<uint8_t> s(512);
        EXPECT_FALSE(d->Read(0, s.data(), 1));
        return s;
    }();
    // 2^32 + 5 cut to 32 bits would be sector 5. The write must be refused before either the value
    // in memory or sector 0 changes, and both are checked below.
    EXPECT_FALSE(WriteBootFixup(f, (uint64_t(1) << 32) + 5, 0x80));
    EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kCommandFailed));
    ASSERT_FALSE(Hooked::errors.empty());
    EXPECT_EQ(Hooked::errors.back().second, Err::BootPointerTooFar);
    EXPECT_EQ(pd->mbr_ext_value().sector, 2100u) << "nothing truncated";
    std::vector<uint8_t> now(512);
    ASSERT_FALSE(d->Read(0, now.data(), 1));
    EXPECT_EQ(now, sector0);
    // The refusal left its error behind; it is cleared so that the next write is judged by itself.
    State().last_error = 0;
    // 0xFFFFFFFF is the largest sector the 32-bit field can hold and must still be accepted.
    EXPECT_TRUE(WriteBootFixup(f, 0xFFFFFFFFull, 0x80));
    EXPECT_EQ(pd->mbr_ext_value().sector, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Copying a whole disk.

TEST_F(CommandsIntegration, CopyDiskGivesTheSameLayoutAndEverySector) {
    REQUIRE_TOOL("sfdisk");
    const std::string src = MbrImage("copysrc.img");
    // Each region gets a byte of its own, so a gap or partition that was skipped, or copied to the
    // wrong place, shows in the comparison with the source. Sector 0 is left alone, as it holds
    // the table sfdisk made.
    Paint(src, 1, 2047, 0xB1);      // the gap before the first partition
    Paint(src, 2048, 4096, 0xD1);   // partition data
    Paint(src, 12288, 2048, 0xE1);  // the gap between 12288 and 14336
    Paint(src, 22528, 4096, 0xD2);
    Paint(src, 40000, 100, 0xF1);  // free space after the extended partition
    // The target starts with a different layout, so the result cannot be right by accident: its
    // old partitions have to go first.
    const std::string tgt = MbrImage("copytgt.img",
                                     "label: dos\nstart=2048, size=4096, type=7\n"
                                     "start=30000, size=9000, type=83\n");
    const std::vector<uint8_t> source = TestSupport::ReadFile(src);
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    da_set_param(P::kCopyDisk, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Two primary and two logical partitions. The extended one is a container and is not counted.
    EXPECT_EQ(PartitionIds().size(), 4u) << "planned: the source's partitions";
    // Listing: a clone entry per partition, then the disk copy.
    da_set_param(P::kOpMode, 1);
    EXPECT_EQ(da_get_param(P::kOpLen), 5u);
    da_set_param(P::kOpMode, 0);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_EQ(Dump(tgt), Dump(src));
    EXPECT_TRUE(SfdiskVerifies(tgt));
    // The whole target is compared with the source, sector 0 and its signature included, and not
    // one sector may differ.
    EXPECT_EQ(TestSupport::DifferingSectors(source, TestSupport::ReadFile(tgt)),
              std::vector<uint64_t>{})
        << "partitions (no file system the processor knows) and gaps copied as they are";
}

TEST_F(CommandsIntegration, CopyDiskReadFailureLeavesTheTargetCleared) {
    REQUIRE_TOOL("sfdisk");
    const std::string src = MbrImage("copyfsrc.img");
    const std::string tgt =
        MbrImage("copyftgt.img", "label: dos\nstart=2048, size=8192, type=83\n");
    g_fail_images = {src, tgt};
    g_fail_disk = 0;
    g_fail_op = 2;
    // Sectors 22628 to 22635 belong to the last partition, from 22528 to 26623, so the read fails
    // after other parts of the copy have been done.
    g_fail_at = 22528 + 100;  // inside the last partition
    OpenFailing();
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(SelectDisk(1));
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    da_set_param(P::kCopyDisk, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_id, uint32_t(P::kCopyDisk));
    EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed));
    bool reported = false;
    for (auto& [id, code] : Hooked::errors)
        reported |= id == P::kCopyDisk && code != Err::CommitStepFailed;
    EXPECT_TRUE(reported) << "the read failure reached the error hook";
    // After a failed copy the target has neither its old partitions nor half of the new ones: an
    // empty table that sfdisk accepts.
    EXPECT_EQ(Dump(tgt), "") << "the target is cleared";
    EXPECT_TRUE(SfdiskVerifies(tgt));
}

// ---------------------------------------------------------------------------
// A volume that cannot be locked stops the commit before anything is written.

namespace {
// A volume in use whose lock is always refused.
class BusyVolume : public vol_handler {
public:
    BusyVolume() : vol_handler(0) {}
    uint64_t in_use_count() const override { return 1; }
    bool try_lock() override { return false; }
};
}  // namespace

// For each command the failure must come from the lock, so the image stays unchanged and the id
// names the journaled command. The planning steps before it must pass, though the volume will be
// busy.
TEST_F(CommandsIntegration, UnlockableVolumeGives28AndStopsTheCommit) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        uint32_t id;
        da_value value;
        uint32_t failing;  // the journaled command that stops (a format stops at its flush)
    } cases[] = {{P::kType, 0x82, P::kType},
                 {P::kHidden, 1, P::kHidden},
                 {P::kDelete, 0, P::kDelete},
                 {P::kIndex, 3, P::kIndex},
                 {P::kWipe, 1, P::kWipe},
                 {P::kLetter, 'K', P::kLetter},
                 {P::kFormat, DaFs::kFat16, P::kFlush}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string img = MbrImage("busy.img");
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        Hooked::errors.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(2048));
        da_set_param(c.id, c.value);
        ASSERT_EQ(da_get_param(P::kError), 0u) << "planning locks nothing";
        // Closes the context that a format opens. The other commands of the table have none open,
        // and for them the flush must simply leave no error.
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The commit starts from the layout as read: the volume is busy there.
        plain_disk* pd = as_plain(CurrentDisk());
        ASSERT_NE(pd, nullptr);
        bool attached = false;
        // The handler goes onto the partition in saved_root, the layout as it was read, and not
        // into the planned one. Attached to the planned layout it would not be there when the
        // commit begins.
        for_each_in_tree(pd->saved_root, [&](holder* h) {
            if (h->is_partition() && h->start == 2048) {
                h->attach_handler_ref(new BusyVolume);
                attached = true;
            }
        });
        // Without this check a layout lacking a partition at 2048 would leave no volume busy, and
        // the failure would point at the commit instead.
        ASSERT_TRUE(attached);
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failed_id, c.failing);
        EXPECT_EQ(r.failed_error, uint32_t(DaErr::kNotLockable));
        EXPECT_FALSE(Hooked::errors.empty()) << "the error hook heard of it";
        EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                  std::vector<uint64_t>{});
        da_shutdown();
    }
}

// ---------------------------------------------------------------------------
// The archive check.

TEST(ArchiveCheck, DurationGuardsASpeedOfZeroAndComputesIn64Bits) {
    // The result is size * 1000 / speed, or a fixed 1000 when no disk is known. 5000 at a speed of
    // 1000 gives 5000, and at speed 0, taken as 1, it gives 5000000. The largest size at speed 1
    // would overflow and stays at the largest value. The last row writes its expected value as
    // quotient and remainder so that the test itself does not overflow; it comes to the size
    // again.
    struct Case {
        uint64_t size;
        bool has_disk;
        uint32_t speed;
        uint64_t want;
    } cases[] = {
        {123456, false, 0, 1000},
        {5000, true, 1000, 5000},
        {5000, true, 0, 5000000},                            // 0 counts as 1, no division by 0
        {uint64_t(8) << 30, true, 1000, uint64_t(8) << 30},  // past 32 bits
        {~0ull, true, 1, ~0ull},                             // saturates
        {~0ull, true, 1000, ~0ull / 1000 * 1000 + (~0ull % 1000) * 1000 / 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveCheckDuration(c.size, c.has_disk, c.speed), c.want) << c.size;
}

TEST_F(CommandsIntegration, ArchiveCheckWithoutArchiveIsError19) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("noarchive.img");
    ASSERT_TRUE(Open({img}));
    // Both forms of the check are refused as soon as they are sent, since the computer opened here
    // is no archive.
    for (uint32_t id : {P::kArchiveCheck, P::kArchiveCheckNow}) {
        da_set_param(id, 0);
        EXPECT_EQ(da_get_param(P::kError), 19u) << id;
    }
}

// ---------------------------------------------------------------------------
// The same commands over a loop device (a real block device).

TEST_F(CommandsIntegration, CommandsOverALoopDevice) {
    REQUIRE_TOOL("sfdisk");
    // Loop devices need rights that not every machine gives; without them the test returns before
    // touching anything.
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string img = MbrImage("loop.img");
    Paint(img, 22528, 4096, 0xC3);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    {
        // The inner block ends the life of the loop device before the image is read as a file, so
        // that everything written to the device has reached it. An empty string from Close means
        // that it was detached without trouble.
        TestSupport::LoopComputer computer(img);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(2048));
        da_set_param(P::kType, 0x82);
        ASSERT_TRUE(SelectAt(22528));
        da_set_param(P::kWipe, 3);
        ASSERT_TRUE(SelectAt(8192));
        da_set_param(P::kActive, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        EXPECT_EQ(computer.Close(), "");
    }
    EXPECT_EQ(Dump(img), "2048:4096:82 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:83 ");
    EXPECT_TRUE(SfdiskVerifies(img));
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    // Three commands share this commit, so the allowed sectors are the three tables plus the wiped
    // partition.
    for (uint64_t s : TestSupport::DifferingSectors(before, after))
        EXPECT_TRUE(s == 0 || s == 14336 || s == 20480 || (s >= 22528 && s < 22528 + 4096)) << s;
    // The step of 509 bytes is shorter than a sector, so each sector is sampled at least once, and
    // the sampled offset shifts by three bytes from one sector to the next.
    for (uint64_t b = 22528ull * 512; b < (22528ull + 4096) * 512; b += 509)
        ASSERT_EQ(after[b], 0) << "byte " << b;
    // Byte 462 is the first byte of the second table entry, its status; 0x80 marks an active
    // partition.
    EXPECT_EQ(after[446 + 16], 0x80) << "the NTFS entry is active";
}

TEST_F(CommandsIntegration, CopyDiskKeepsTheLettersOfPartitionsInTheSamePlace) {
    REQUIRE_TOOL("sfdisk");
    const std::string src = MbrImage("lsrc.img");
    const std::string tgt = MbrImage("ltgt.img",
                                     "label: dos\nstart=2048, size=4096, type=7\n"
                                     "start=8192, size=2048, type=7\n");
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    ASSERT_TRUE(SelectAt(2048));
    // No set of letters is managed in this test, so the letters are plain properties of the
    // partitions. What decides here is whether the copied partition has the same start and the
    // same size as the one it replaces.
    da_set_param(P::kMountLetter, 'E');  // same start and size as the source's first
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kMountLetter, 'F');  // the source's is larger: not kept
    da_set_param(P::kCopyDisk, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(SelectAt(2048));
    EXPECT_EQ(da_get_param(P::kMountLetter), uint64_t('E'));
    ASSERT_TRUE(SelectAt(8192));
    EXPECT_NE(da_get_param(P::kMountLetter), uint64_t('F'));
}

// With the computer's letters managed, a copied partition takes the
// source's letter, else (taken) the letter it had in the same place, else
// the lowest free one; a kind that gets no letter gets none. A partition
// put back where it was keeps its identifier and its volume handler, and
// every copy records the partition its data came from.
TEST_F(CommandsIntegration, CopyDiskLettersIdentifiersAndOrigins) {
    REQUIRE_TOOL("sfdisk");
    const std::string src = MbrImage("losrc.img");
    const std::string tgt = MbrImage("lotgt.img", "label: dos\nstart=8192, size=4096, type=7\n");
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value source_id = da_get_param(P::kCurDisk);
    const int32_t computer = int32_t(da_get_param(P::kComputer));
    // Keyed by first sector, because a copy lies at the same sector as its source and can be
    // looked up by its place on the target.
    std::map<uint64_t, uint32_t> source_ids;
    for (uint64_t at : {2048, 8192, 16384, 22528}) {
        ASSERT_TRUE(SelectAt(at));
        source_ids[at] = uint32_t(da_get_param(P::kId));
    }
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kMountLetter, 'E');
    ASSERT_TRUE(SelectAt(16384));
    da_set_param(P::kMountLetter, 'F');
    ASSERT_TRUE(SelectDisk(2));
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kMountLetter, 'G');
    const uint32_t kept_id = uint32_t(da_get_param(P::kId));
    // The volume of the partition there, as a mount layer would have made.
    auto* kept_handler = new vol_handler(0);
    CurrentHolder()->attach_handler_ref(kept_handler);
    // Bit 0 stands for C. In the set passed below, the four masked letters are in use and all
    // others are free, D being the lowest.
    auto bit = [](char l) { return 1u << (l - 'C'); };
    // C: is the system's; E:, F: and G: are the partitions' above.
    ManageLetters(computer, Letters::kAll & ~bit('C') & ~bit('E') & ~bit('F') & ~bit('G'));

    da_set_param(P::kCopyDisk, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Worked through for 16384: its source has F, which is taken; no partition of the old target
    // lay at that place, so there is no letter to fall back on; the lowest free letter is D. For
    // 8192 the fallback exists, G, which the clearing of the target had just given back.
    struct Want {
        uint64_t at;
        uint64_t letter;
        const char* why;
    } wants[] = {
        {2048, kNoLetter, "a Linux partition gets no letter"},
        {8192, 'G', "the source's E: is taken: the letter of the partition in the place"},
        {16384, 'D', "the source's F: is taken: the lowest free"},
        {22528, kNoLetter, "a Linux partition gets no letter"},
    };
    for (const Want& w : wants) {
        ASSERT_TRUE(SelectAt(w.at));
        EXPECT_EQ(da_get_param(P::kMountLetter), w.letter) << w.why;
        const virt_fs* fs = FsStateOf(CurrentHolder());
        ASSERT_NE(fs, nullptr);
        // The origin is the identifier of the source partition, even for the one at 8192 that
        // otherwise keeps its own identity. Its place and number stay, but its data is new.
        EXPECT_EQ(fs->origin_id, source_ids[w.at]) << w.at << ": the data came from the source";
    }
    // D is gone from the free set and G is not in it either. If the clear had not returned G, the
    // partition at 8192 could not have taken it again.
    EXPECT_EQ(*LetterSetOf(computer),
              Letters::kAll & ~bit('C') & ~bit('D') & ~bit('E') & ~bit('F') & ~bit('G'))
        << "G: given back by the clear and taken again, D: taken";
    ASSERT_TRUE(SelectAt(8192));
    EXPECT_EQ(uint32_t(da_get_param(P::kId)), kept_id) << "the partition in the place stays itself";
    EXPECT_EQ(CurrentHolder()->handler(), kept_handler);

    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_EQ(Dump(tgt), Dump(src));
    EXPECT_TRUE(SfdiskVerifies(tgt));
}

TEST_F(FlushIntegration, AContextLeftOpenIsCarriedOutByTheCommitAndDeleteDropsIt) {
    REQUIRE_TOOL("sfdisk");
    // An empty dump means that the expected text is put together later, because the size the
    // placement chooses is known only once the context is filled.
    struct Case {
        bool delete_it;
        std::string dump;
    } cases[] = {{false, ""}, {true, "2048:4096:83 "}};
    for (const Case& c : cases) {
        const std::string img = MbrImage("open.img", kRoomLayout);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kBegin, 16065);
        da_set_param(P::kSize, 16065);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
        if (c.delete_it) {
            // Inside an open context a delete drops the planned partition itself instead of
            // planning another command. The context is closed and the commit finds nothing to do.
            da_set_param(P::kDelete, 0);
            EXPECT_EQ(da_get_param(P::kIsContext), 0u);
            EXPECT_EQ(PartitionIds().size(), 1u) << "the planned partition is gone";
        }
        // No flush was sent. In the first case the commit has to close the open context itself,
        // and the processor runs once for it.
        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        std::string want = c.dump;
        if (want.empty())
            want = "2048:4096:83 " + std::to_string(b) + ":" + std::to_string(n) + ":e ";
        EXPECT_EQ(Dump(img), want);
        EXPECT_EQ(proc.runs.size(), c.delete_it ? 0u : 1u);
        EXPECT_TRUE(SfdiskVerifies(img));
        da_shutdown();
    }
}

// The property commands sent while a new partition is planned change the
// planned partition: "active" makes it active, an extended type is refused
// (the entry would become a container over a file system), and a new type
// or hidden flag lets the automatic rule choose its letter again. The
// commit writes what was planned, judged by sfdisk.
TEST_F(FlushIntegration, PropertyCommandsInANewPartitionsContext) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("ctxprops.img", kRoomLayout);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const int32_t computer = int32_t(da_get_param(P::kComputer));
    // Bits 0 to 23 stand for C to Z, and clearing bit 0 takes C out of the free letters.
    ManageLetters(computer, 0xFFFFFF & ~1u);  // 'C' is in use
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kFat32);
    da_set_param(P::kBegin, 16065);
    da_set_param(P::kSize, 16065);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Each step starts from the state the one before left, so the order matters. Refused types
    // must not disturb anything: the letter stays as it was, here none since the swap type. 0x105
    // is included because cut to one byte it would be the extended type 0x05. K keeps coming back
    // as it was the letter asked for.
    struct Step {
        const char* what;
        uint32_t id;
        da_value value;
        uint64_t error;
        uint64_t letter;  // the planned partition's letter afterwards
    } steps[] = {
        {"a chosen letter", P::kLetter, 'K', 0, 'K'},
        {"hidden: the chosen letter goes, a hidden partition gets none", P::kHidden, 1, 0, 0},
        {"visible again: the automatic rule takes the wanted one, free", P::kHidden, 0, 0, 'K'},
        {"chosen again", P::kLetter, 'K', 0, 'K'},
        {"a swap type: no letter by the automatic rule", P::kType, 0x82, 0, 0},
        {"extended is refused", P::kType, 0x05, DaErr::kBadType, 0},
        {"extended LBA is refused", P::kType, 0x0F, DaErr::kBadType, 0},
        {"a value past a byte does not wrap into extended", P::kType, 0x105, DaErr::kBadType, 0},
        {"FAT32 LBA: a letter again", P::kType, 0x0C, 0, 'K'},
        {"active, whatever the value", P::kActive, 0, 0, 'K'},
    };
    for (const Step& st : steps) {
        da_set_param(st.id, st.value);
        EXPECT_EQ(da_get_param(P::kError), st.error) << st.what;
        // A refused value must not throw away the partition being planned, so the context is
        // checked after the failing steps too.
        EXPECT_EQ(da_get_param(P::kIsContext), 1u) << st.what << ": the context stays open";
        EXPECT_EQ(da_get_param(P::kLetter), st.letter) << st.what;
    }
    const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    // The last accepted type was 0x0C, which sfdisk shows as c; the refused ones left no trace.
    EXPECT_EQ(Dump(img), "2048:4096:83 " + std::to_string(b) + ":" + std::to_string(n) + ":c ");
    EXPECT_TRUE(SfdiskVerifies(img));
    const std::string d = TestSupport::RunOutput({"sfdisk", "-d", img});
    // The text also proves that "active" reached the table of the new partition, as the existing
    // one has type 83.
    EXPECT_NE(d.find("type=c, bootable"), std::string::npos) << d;
}

// ---------------------------------------------------------------------------
// Copies of partitions and labels, with file systems a registry double
// recognises by partition type (NTFS on 0x07).

namespace {
class NtfsRegistry : public FsProcessorRegistry {
public:
    uint32_t SerialWords(uint32_t) const override { return 0; }
    bool ReportsFree(uint32_t) const override { return false; }
    // Type 0x07 is the one known type; for others 0 means that no file system is recognised. With
    // these layouts that makes the 0x83 partition at 2048 the one that cannot be copied, moved or
    // labelled as a file system.
    uint32_t CodeForType(uint8_t t) const override {
        return t == 0x07 ? uint32_t(DaFs::kNtfs) : 0u;
    }
    // Says yes to each region without looking at the disk, so it does not matter that the images
    // hold no real NTFS. Eight sectors per block make blocks of 4096 bytes.
    bool Analyze(PartitionParameters& d, const std::atomic<uint8_t>*) override {
        d.sectorsPerBlock = 8;
        return true;
    }
};

// Adds a registry that knows NTFS to the recording processor. Both are needed for commands that
// carry data: the registry decides whether there is a file system to carry, and the processor is
// then asked to carry it.
class CopyIntegration : public FlushIntegration {
protected:
    void SetUp() override {
        FlushIntegration::SetUp();
        SetFsRegistry(&registry);
    }
    void TearDown() override {
        // The base class is torn down before the registry pointer is taken back; the pointer must
        // be gone when the member is destroyed with the fixture.
        FlushIntegration::TearDown();
        SetFsRegistry(nullptr);
    }
    NtfsRegistry registry;
};

constexpr const char* kCopyLayout =
    "label: dos\n"
    "start=2048, size=4096, type=83\n"
    "start=8192, size=4096, type=7\n";
}  // namespace

TEST_F(CopyIntegration, CopyWithAndWithoutAFileSystem) {
    REQUIRE_TOOL("sfdisk");
    // The same command is sent in both cases and the source decides what it becomes. A known file
    // system is carried over by a change run with a source. From an unknown one only the partition
    // is made anew, by a create run whose recorded source is 0.
    struct Case {
        uint64_t at;
        uint32_t kind;  // journaled
        uint32_t mode;  // of the processor at the commit
        uint32_t type;
    } cases[] = {{8192, P::kCopy, ProcessorMode::kChange, 0x07},
                 {2048, P::kCopyCreate, ProcessorMode::kCreate, 0x83}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string img = MbrImage("copyctx.img", kCopyLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(c.at));
        da_set_param(P::kCopy, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The kind is settled when the context opens, and the journal entry already bears it
        // before a place has been chosen.
        EXPECT_EQ(da_get_param(P::kContextOp), c.kind);
        EXPECT_EQ(Journal::Tail()->id, c.kind);
        da_set_param(P::kPrimary, 1);
        // 16128 is 16 * 1008 and so lies on a cylinder of 16 heads with 63 sectors.
        da_set_param(P::kBegin, 16128);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        // The placement may give more room than the 4096 sectors of the source, so the size is
        // read back and used in the expected dump.
        const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
        EXPECT_GE(n, 4096u) << "room for the copied partition";
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The operation list: the copy, from the source to the new place.
        da_set_param(P::kOpMode, 1);
        ASSERT_EQ(da_get_param(P::kOpLen), 1u);
        da_set_param(P::kOpNext, 0);
        EXPECT_EQ(da_get_param(P::kOpCode), c.kind);
        da_set_param(P::kOpPart, 0);
        EXPECT_EQ(da_get_param(P::kBegin), c.at);
        da_set_param(P::kOpPart, 1);
        EXPECT_EQ(da_get_param(P::kBegin), b);
        da_set_param(P::kOpMode, 0);
        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, c.mode);
        EXPECT_EQ(proc.runs[0].begin, b);
        EXPECT_EQ(proc.runs[0].source_begin, c.mode == ProcessorMode::kChange ? c.at : 0u);
        char want[128];
        std::snprintf(want, sizeof want, "2048:4096:83 8192:4096:7 %llu:%llu:%x ",
                      (unsigned long long)b, (unsigned long long)n, c.type);
        EXPECT_EQ(Dump(img), want);
        EXPECT_TRUE(SfdiskVerifies(img));
        // The source partition and its data are untouched. The one sector that changes is the
        // table, as the double writes no data.
        EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                  std::vector<uint64_t>{0});
        da_shutdown();
    }
}

TEST_F(CopyIntegration, LabelRunsTheProcessorAndItsFailureStopsTheCommit) {
    REQUIRE_TOOL("sfdisk");
    uint8_t label[64] = {};
    label[0] = 'D';
    // 0 lets the label run succeed and the other value makes it fail. The run is recorded in both
    // cases, so the checks on mode, label and place are shared.
    for (uint32_t answer : {0u, 0x70009u}) {
        const std::string img = MbrImage("label.img", kCopyLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        Hooked::errors.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(2048));
        // Refused while planning, as the registry knows no file system for type 0x83. Nothing of
        // it reaches the journal, so the commit below makes just the one run for the partition at
        // 8192.
        da_set_param(P::kLabel, da_make_label(label));
        EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kLabel)) << "no file system there";
        ASSERT_TRUE(SelectAt(8192));
        da_set_param(P::kLabel, da_make_label(label));
        ASSERT_EQ(da_get_param(P::kError), 0u);
        proc.answer = answer;
        const CommitResult r = da_commit_journal(nullptr);
        proc.answer = 0;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kLabel));
        EXPECT_EQ(proc.runs[0].label, 'D');
        EXPECT_EQ(proc.runs[0].begin, 8192u);
        EXPECT_EQ(r.ok, answer == 0);
        if (answer) {
            EXPECT_EQ(r.failed_id, uint32_t(P::kLabel));
            // A failed label has an error of its own and does not end as the general command
            // failure that creates and copies give.
            EXPECT_EQ(r.failed_error, uint32_t(DaErr::kLabel));
            bool reported = false;
            for (auto& [id, code] : Hooked::errors) reported |= id == P::kLabel && code == answer;
            EXPECT_TRUE(reported);
        }
        EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                  std::vector<uint64_t>{})
            << "the table is not touched by a label";
        da_shutdown();
    }
}

// A label written while a new partition is planned is held by the context
// (read back as its label) and made with the file system at the commit.
TEST_F(CopyIntegration, ANewPartitionsLabelIsMadeWithItsFileSystem) {
    REQUIRE_TOOL("sfdisk");
    uint8_t label[64] = {};
    label[0] = 'D';
    const std::string img = MbrImage("newlabel.img", kCopyLayout);
    proc.runs.clear();
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kFat32);
    da_set_param(P::kBegin, 16128);
    da_set_param(P::kSize, 8192);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    EXPECT_EQ(da_get_param(P::kLabel), 0u) << "none asked for yet";
    da_set_param(P::kLabel, da_make_label(label));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // The label travels as the address of its bytes packed into the parameter value, so reading it
    // back means turning the number into a pointer. 0 stands for no label, as checked before it
    // was set.
    const auto* held = reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(P::kLabel)));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held[0], 'D');
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ASSERT_EQ(proc.runs.size(), 1u);
    EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kCreate));
    // The label arrives as part of the create request. A second entry in runs would mean that it
    // was written to the finished file system in a step of its own.
    EXPECT_EQ(proc.runs[0].label, 'D');
    da_shutdown();
}

// A file system chosen after a format was asked for is the one made, and
// a label written meanwhile is made with it (no label run on the old one).
TEST_F(CopyIntegration, AFormatMakesTheFileSystemAndLabelChosenAfterIt) {
    REQUIRE_TOOL("sfdisk");
    uint8_t label[64] = {};
    label[0] = 'D';
    const std::string img = MbrImage("formatlabel.img", kCopyLayout);
    proc.runs.clear();
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(8192));
    // Opens a context for the format, and the commands after it alter that context instead of
    // adding their own entries. So one run comes out, with the later FAT32 in place of FAT16 and
    // the label included.
    da_set_param(P::kFormat, DaFs::kFat16);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFs, DaFs::kFat32);
    EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kFat32));
    da_set_param(P::kLabel, da_make_label(label));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ASSERT_EQ(proc.runs.size(), 1u) << "one format, no label run";
    EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kCreate));
    EXPECT_EQ(proc.runs[0].fs, uint32_t(DaFs::kFat32));
    EXPECT_EQ(proc.runs[0].label, 'D');
    da_shutdown();
}

TEST_F(CopyIntegration, MoveAndResizeCarryTheFileSystemThroughTheProcessor) {
    REQUIRE_TOOL("sfdisk");
    // The last two cases plan the same move as the first and differ in the processor's answer, so
    // a difference in the image can come from the failure alone.
    struct Case {
        const char* what;
        uint64_t begin, size;
        uint32_t answer;
    } cases[] = {{"move", 16128, 4096, 0},
                 {"grow in place", 8192, 8192, 0},
                 {"move, the processor fails", 16128, 4096, 0x70008},
                 {"move, cancelled", 16128, 4096, 0x70022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = MbrImage("move.img", kCopyLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(8192));
        const da_value id = da_get_param(P::kId);
        // Setting the start of an existing partition opens a change context by itself. The size is
        // set second and refines the same context.
        da_set_param(P::kBegin, c.begin);
        da_set_param(P::kSize, c.size);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kIsContext), 1u);
        EXPECT_EQ(da_get_param(P::kContextOp), uint64_t(P::kContext));
        const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
        // The placement aligns to cylinders of 1008 sectors (16 heads of 63), so the start may lie
        // below the one asked for and the size may come out up to one cylinder smaller.
        EXPECT_LE(b, c.begin);
        EXPECT_GE(n, c.size - 1008);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(SelectAt(b)) << "planned: the partition at its new place";
        // Identifiers belong to the partition and not to its place, so one noted before the move
        // still finds it afterwards.
        EXPECT_EQ(da_get_param(P::kId), id) << "it keeps its identifier";
        da_set_param(P::kOpMode, 1);
        ASSERT_EQ(da_get_param(P::kOpLen), 1u);
        da_set_param(P::kOpNext, 0);
        EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kContext));
        da_set_param(P::kOpPart, 0);
        EXPECT_EQ(da_get_param(P::kBegin), 8192u);
        da_set_param(P::kOpPart, 1);
        EXPECT_EQ(da_get_param(P::kBegin), b);
        EXPECT_EQ(da_get_param(P::kSize), n);
        da_set_param(P::kOpMode, 0);
        EXPECT_TRUE(proc.runs.empty());
        proc.answer = c.answer;
        const CommitResult r = da_commit_journal(nullptr);
        proc.answer = 0;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kChange));
        // The request names the old place as source and the new one as target; for growing in
        // place both start at about the same sector and the size tells them apart.
        EXPECT_EQ(proc.runs[0].source_begin, 8192u);
        EXPECT_EQ(proc.runs[0].begin, b);
        EXPECT_EQ(proc.runs[0].size, n);
        EXPECT_EQ(r.ok, c.answer == 0);
        if (c.answer) {
            EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed));
            // With a failing or cancelled processor the table still points to the old place, where
            // the data is intact because it was not given up before the move had succeeded.
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
            EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 ");
        } else {
            char want[96];
            std::snprintf(want, sizeof want, "2048:4096:83 %llu:%llu:7 ", (unsigned long long)b,
                          (unsigned long long)n);
            EXPECT_EQ(Dump(img), want);
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{0});
        }
        EXPECT_TRUE(SfdiskVerifies(img));
        da_shutdown();
    }
}

TEST_F(CopyIntegration, AVolumeInUseIsResizedInPlaceOnlyByAComputerThatCan) {
    REQUIRE_TOOL("sfdisk");
    // The NTFS partition starts on a cylinder, as the placement keeps it.
    constexpr const char* kLayout =
        "label: dos\n"
        "start=2048, size=4096, type=83\n"
        "start=8064, size=4032, type=7\n";
    // A volume in use can be resized if the computer is able to and the first sector stays.
    // Lacking either, it would have to be locked, which this volume refuses. 8064 is 8 * 1008 and
    // 4032 is 4 * 1008, so start and end already lie on cylinders.
    struct Case {
        const char* what;
        bool computer_can;
        uint64_t begin, size;
        uint32_t failed;  // the commit's error, 0 when it passes in place
    } cases[] = {
        {"grown where it lies", true, 8064, 8064, 0},
        {"grown, the computer cannot", false, 8064, 8064, DaErr::kNotLockable},
        {"moved: not in place, and not lockable", true, 16128, 4032, DaErr::kNotLockable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = MbrImage("inuse.img", kLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(8064));
        da_set_param(P::kBegin, c.begin);
        da_set_param(P::kSize, c.size);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The commit starts from the layout as read: the volume is mounted there.
        plain_disk* pd = as_plain(CurrentDisk());
        ASSERT_NE(pd, nullptr);
        ASSERT_NE(pd->computer(), nullptr);
        // The ability is a property of the computer model. It is set after planning, so the plan
        // is the same in all cases and the decision falls at the commit.
        pd->computer()->resizes_in_use = c.computer_can;
        bool attached = false;
        // The volume is attached to the layout as read, with the 4032 sectors it had before the
        // change. The planned layout would be the wrong place, since the commit does not begin
        // with it.
        for_each_in_tree(pd->saved_root, [&](holder* h) {
            if (h->is_partition() && h->start == 8064) {
                h->attach_handler_ref(new TestSupport::InUseVolume(4032));
                attached = true;
            }
        });
        ASSERT_TRUE(attached);
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_EQ(r.ok, c.failed == 0);
        if (c.failed) {
            EXPECT_EQ(r.failed_error, c.failed);
            EXPECT_TRUE(proc.runs.empty()) << "nothing runs on a volume that could not be locked";
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
        } else {
            ASSERT_EQ(proc.runs.size(), 1u);
            // An in-place run is recorded by the double because the volume is in use this time;
            // for one not in use it would be taken as an estimate.
            EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kInPlace));
            EXPECT_EQ(proc.runs[0].begin, 8064u) << "the file system keeps its first sector";
            EXPECT_EQ(proc.runs[0].source_begin, 8064u);
            // The placement may have chosen a start other than 8064, but a mounted file system
            // cannot move its first sector. So the ends are compared, and the size written to the
            // table is the planned end minus 8064.
            EXPECT_EQ(proc.runs[0].begin + proc.runs[0].size, b + n);
            char want[96];
            std::snprintf(want, sizeof want, "2048:4096:83 8064:%llu:7 ",
                          (unsigned long long)(b + n - 8064));
            EXPECT_EQ(Dump(img), want);
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{0});
            EXPECT_TRUE(SfdiskVerifies(img));
        }
        da_shutdown();
    }
}

TEST_F(CopyIntegration, AChangeContextNeverChangedAddsNothingAndUnknownDataIsNotMoved) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("still.img", kCopyLayout);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(8192));
    // Opens a change context and closes it without changing anything. Flushing it must leave the
    // journal empty, as must the second attempt that sets the size to the one it has.
    da_set_param(P::kContext, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    // The same start and size again: opened, placed, and nothing to do.
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kSize, 4096);
    da_set_param(P::kFlush, 0);
    da_set_param(P::kOpMode, 1);
    EXPECT_EQ(da_get_param(P::kOpLen), 0u);
    da_set_param(P::kOpMode, 0);
    // No processor knows the file system of 0x83 here: it stays where it is.
    ASSERT_TRUE(SelectAt(2048));
    // The refusal comes while planning, so the commit below has no entry to carry out. Its result
    // is of no interest here; what counts is that neither the processor nor the image was touched.
    da_set_param(P::kBegin, 16128);
    EXPECT_EQ(da_get_param(P::kError), 31u);
    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(proc.runs.empty());
    (void)r;
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{});
}

TEST_F(CopyIntegration, AMovedBootSectorTakesTheBootPointerAlong) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("bootmove.img", kCopyLayout);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // The disk's boot pointer points into the NTFS partition (the BIOS
    // boot disk's pointer for itself).
    plain_disk* pd = as_plain(CurrentDisk());
    ASSERT_NE(pd, nullptr);
    pd->set_mbr_ext(true);
    MbrExtRecord rec;
    // The pointer aims six sectors into the NTFS partition. After the move it has to aim at the
    // same kind of place in the new one.
    rec.sector = 8192 + 6;
    rec.bios_drive = 0x80;
    rec.keep_boot_code = 1;
    pd->set_mbr_ext_value(rec);
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kBegin, 16128);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const uint64_t b = da_get_param(P::kBegin);
    da_set_param(P::kFlush, 0);
    // The processor tells where the boot sector ended up. The start must be read from the context
    // beforehand, as it is known only after the placement.
    proc.boot_sector = b + 6;
    const CommitResult r = da_commit_journal(nullptr);
    proc.boot_sector = 0;
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    // Checks the value in the model; the lines after it parse sector 0 of the file, since a
    // pointer corrected in memory alone would not help the machine to boot.
    EXPECT_EQ(as_plain(CurrentDisk() ? CurrentDisk() : pd)->mbr_ext_value().sector, b + 6);
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    const extension_record ext = parse_extension_record(after.data(), false, 63, 15);
    EXPECT_TRUE(ext.valid);
    EXPECT_TRUE(ext.has_reference);
    EXPECT_EQ(ext.sector, b + 6) << "written into the first sector";
    EXPECT_EQ(ext.bios_drive, 0x80);
    EXPECT_TRUE(SfdiskVerifies(img));
}

namespace {
// The hooks are plain functions, so their record and their answer are static and each test sets
// both at its start. An answer of 1 agrees to the change, 0 refuses it.
struct PropertyHooks {
    static inline std::vector<std::pair<uint64_t, uint64_t>> sets;  // old, new
    static inline uint64_t agree = 1;
    static uint64_t Describe(void*, uint64_t old_value, uint64_t new_value) {
        // Folds both arguments into one number so that a test can see what the hook was given: old
        // 0 and new 7 make 7, while swapped they would make 700.
        return old_value * 100 + new_value;
    }
    static uint64_t Set(void*, uint64_t old_value, uint64_t new_value) {
        sets.push_back({old_value, new_value});
        return agree;
    }
};
}  // namespace

TEST_F(CommandsIntegration, LbaFlagAndUserPropertyAreListedAndCommitted) {
    REQUIRE_TOOL("sfdisk");
    PropertyHooks::sets.clear();
    PropertyHooks::agree = 1;
    DaHooks::SetUserPropertyDescribe(&PropertyHooks::Describe);
    DaHooks::SetUserPropertySet(&PropertyHooks::Set);
    const std::string img = MbrImage("lba.img");
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    const da_value lba = da_get_param(P::kLbaFlag);
    // Switches the flag to the opposite of what was read, so the test makes a real change
    // whichever value the layer starts with.
    da_set_param(P::kLbaFlag, lba ? 0 : 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kLbaFlag), lba ? 0u : 1u) << "planned at once";
    da_set_param(P::kUserProperty, 7);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kUserProperty), 7u);
    // Planning shows the new value at once, but the owner of the property is asked during the
    // commit. Were the set hook called now, a plan thrown away later would have changed the
    // property already.
    EXPECT_TRUE(PropertyHooks::sets.empty()) << "the set hook is the commit's";

    da_set_param(P::kOpMode, 1);
    ASSERT_EQ(da_get_param(P::kOpLen), 2u);
    da_set_param(P::kOpNext, 0);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kLbaFlag));
    da_set_param(P::kOpNext, 1);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kUserProperty));
    EXPECT_EQ(da_get_param(P::kParameter), 7u) << "the describe hook's word (0, 7)";
    // The before and after sides give the old and the new value of the property, 0 and 7, though
    // the partition itself is the same on both.
    da_set_param(P::kOpPart, 0);
    EXPECT_EQ(da_get_param(P::kUserProperty), 0u);
    da_set_param(P::kOpPart, 1);
    EXPECT_EQ(da_get_param(P::kUserProperty), 7u);
    EXPECT_EQ(da_get_param(P::kBegin), 2048u) << "after: the current holder";
    da_set_param(P::kOpMode, 0);

    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ASSERT_EQ(PropertyHooks::sets.size(), 1u);
    EXPECT_EQ(PropertyHooks::sets[0], (std::pair<uint64_t, uint64_t>{0, 7}));
    // The flag rewrites the tables (their entries' CHS fields), nothing else.
    for (uint64_t sector : Changed(before, img))
        EXPECT_TRUE(sector == 0 || sector == 14336 || sector == 20480) << sector;
    EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 14336:12288:5 16384:4096:b 22528:4096:83 ");
    EXPECT_TRUE(SfdiskVerifies(img));
    EXPECT_EQ(TestSupport::SfdiskLabelId(img), 0x11223344u);
    // The hooks are global and would stay set for the tests that follow.
    DaHooks::ResetAll();
}

TEST_F(CommandsIntegration, RefusedUserPropertyGives23StopsTheCommitAndKeepsTheValue) {
    REQUIRE_TOOL("sfdisk");
    PropertyHooks::sets.clear();
    // With 0 as the answer the set hook is still called, which the count of one call shows, but
    // the property command fails and the commit ends there.
    PropertyHooks::agree = 0;
    DaHooks::SetUserPropertySet(&PropertyHooks::Set);
    const std::string img = MbrImage("prop.img");
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kUserProperty, 5);
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kType, 0x0C);  // after the refusal: never carried out
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_id, uint32_t(P::kUserProperty));
    EXPECT_EQ(r.failed_error, uint32_t(DaErr::kPropertyRefused));
    EXPECT_EQ(PropertyHooks::sets.size(), 1u);
    EXPECT_EQ(Changed(before, img), std::vector<uint64_t>{}) << "nothing after it was written";
    // Puts the static answer back, so that a later test that does not set it finds the agreeing
    // hook.
    PropertyHooks::agree = 1;
    DaHooks::ResetAll();
}

// ---------------------------------------------------------------------------
// Formats, merges, copies onto a chosen target or another disk, undelete.
namespace {

// The two NTFS partitions touch: the first ends at 12288, where the second begins. Growing the
// first is therefore possible only in the room its partner gives up.
constexpr const char* kMergeLayout =
    "label: dos\n"
    "start=2048, size=4096, type=83\n"
    "start=8192, size=4096, type=7\n"
    "start=12288, size=4096, type=7\n";

}  // namespace

TEST_F(CopyIntegration, FormatMakesTheFileSystemNewWhereThePartitionLies) {
    REQUIRE_TOOL("sfdisk");
    for (uint32_t answer : {0u, 0x70008u}) {
        SCOPED_TRACE(answer);
        const std::string img = MbrImage("format.img", kCopyLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(8192));
        const da_value id = da_get_param(P::kId);
        da_set_param(P::kFormat, DaFs::kFat16);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kContextOp), uint64_t(P::kFormat));
        EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kFormat));
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(SelectAt(8192)) << "planned: where it was";
        EXPECT_EQ(da_get_param(P::kId), id);
        EXPECT_EQ(da_get_param(P::kSize), 4096u);
        EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kFat16));
        // The type is taken from the plan and compared with the image after the commit. The test
        // does not fix which of the FAT16 types the layer picks, only that it is no longer the old
        // 0x07.
        const uint64_t planned_type = da_get_param(P::kType);
        EXPECT_NE(planned_type, 0x07u) << "the type follows the new file system";
        EXPECT_TRUE(proc.runs.empty()) << "planning formats nothing";
        da_set_param(P::kOpMode, 1);
        ASSERT_EQ(da_get_param(P::kOpLen), 1u);
        da_set_param(P::kOpNext, 0);
        EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kFormat));
        da_set_param(P::kOpPart, 0);
        EXPECT_EQ(da_get_param(P::kBegin), 8192u);
        da_set_param(P::kOpPart, 1);
        EXPECT_EQ(da_get_param(P::kBegin), 8192u);
        EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kFat16));
        da_set_param(P::kOpMode, 0);
        proc.answer = answer;
        const CommitResult r = da_commit_journal(nullptr);
        proc.answer = 0;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kCreate));
        // The new file system is made in the old place at the old size. A format does no
        // placement, so the request equals the partition to the sector.
        EXPECT_EQ(proc.runs[0].begin, 8192u);
        EXPECT_EQ(proc.runs[0].size, 4096u);
        EXPECT_EQ(proc.runs[0].fs, uint32_t(DaFs::kFat16));
        EXPECT_EQ(r.ok, answer == 0);
        if (answer) {
            EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed));
            // A format that fails in the processor leaves the old type in the table, so the entry
            // does not announce a file system that was not made.
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
            EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 ");
        } else {
            char want[96];
            std::snprintf(want, sizeof want, "2048:4096:83 8192:4096:%x ", unsigned(planned_type));
            EXPECT_EQ(Dump(img), want);
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{0});
        }
        EXPECT_TRUE(SfdiskVerifies(img));
        da_shutdown();
    }
}

TEST_F(CopyIntegration, MergeBringsThePartnersDataAndDeletesItOnlyAfterSuccess) {
    REQUIRE_TOOL("sfdisk");
    // A merge removes the partner and may grow into its room; merge_copy brings over the data and
    // leaves the partner. The two failing cases show when the partner goes: after the data has
    // been brought across, not before.
    struct Case {
        const char* what;
        uint32_t id;  // 107 merge (partner deleted) or 108 merge_copy
        bool grow;    // into the partner's room
        uint32_t answer;
    } cases[] = {{"merge into the partner's room", P::kMerge, true, 0},
                 {"merge_copy keeps the partner", P::kMergeCopy, false, 0},
                 {"a failed merge keeps both", P::kMerge, true, 0x70008},
                 {"a cancelled merge keeps both", P::kMerge, true, 0x70022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = MbrImage("merge.img", kMergeLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        Hooked::errors.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(12288));
        const da_value partner = da_get_param(P::kId);
        ASSERT_TRUE(SelectAt(8192));
        const da_value self = da_get_param(P::kId);
        da_set_param(c.id, partner);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // In the plan the partner is gone as soon as the command is given, although on disk it
        // stays until the data work has succeeded. This is what frees its room for the growth
        // below.
        EXPECT_EQ(PartitionIds().size(), c.id == P::kMerge ? 2u : 3u)
            << "merge deletes the partner from the planned layout";
        // The partition is selected again by its identifier before its size is set, so the growth
        // applies to it whatever the merge left selected.
        da_set_param(P::kId, self);
        if (c.grow) da_set_param(P::kSize, 8192);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // Without growth the place is known beforehand. With it the placement may round, so both
        // values are read from the context.
        const uint64_t b = c.grow ? da_get_param(P::kBegin) : 8192;
        const uint64_t n = c.grow ? da_get_param(P::kSize) : 4096;
        if (c.grow) {
            EXPECT_GT(b + n, 12288u) << "into the partner's room";
        }
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        proc.answer = c.answer;
        const CommitResult r = da_commit_journal(nullptr);
        proc.answer = 0;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kMerge));
        EXPECT_EQ(proc.runs[0].source_begin, 8192u);
        // The request names three places: the partition as it was, the partner, and the target.
        // The processor reads the partner where it still lies, so its entry and its data must
        // still be there at this point.
        EXPECT_EQ(proc.runs[0].partner_begin, 12288u);
        EXPECT_EQ(proc.runs[0].begin, b);
        EXPECT_EQ(proc.runs[0].size, n);
        EXPECT_EQ(r.ok, c.answer == 0);
        char want[128];
        if (c.answer) {
            EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed));
            EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 12288:4096:7 ");
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
        } else if (c.id == P::kMerge) {
            std::snprintf(want, sizeof want, "2048:4096:83 %llu:%llu:7 ", (unsigned long long)b,
                          (unsigned long long)n);
            EXPECT_EQ(Dump(img), want);
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{0});
        } else {
            EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 12288:4096:7 ");
            // merge_copy changes no entry of the table, and the double writes no data, so the
            // image stays identical to the sector.
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
        }
        EXPECT_TRUE(SfdiskVerifies(img));
        da_shutdown();
    }
}

TEST_F(CopyIntegration, CopyOntoAChosenTargetDeletesItOnlyWhenTheCopySucceeded) {
    REQUIRE_TOOL("sfdisk");
    for (uint32_t answer : {0u, 0x70008u}) {
        SCOPED_TRACE(answer);
        const std::string img = MbrImage("target.img", kCopyLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(2048));
        const da_value target = da_get_param(P::kId);
        ASSERT_TRUE(SelectAt(8192));
        const da_value source = da_get_param(P::kId);
        da_set_param(P::kCopy, 0);
        // A partition cannot be copied onto itself. The refusal leaves the context open, and after
        // the error is cleared another target can be named.
        da_set_param(P::kTarget, source);
        EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kNoHolder)) << "the source itself";
        da_set_param(P::kError, 0);
        da_set_param(P::kTarget, target);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
        EXPECT_LT(b, 8192u) << "in the target's place";
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The copy takes the place of the chosen target, so the number of partitions does not
        // grow.
        EXPECT_EQ(PartitionIds().size(), 2u) << "the copy stands where the target was";
        proc.answer = answer;
        const CommitResult r = da_commit_journal(nullptr);
        proc.answer = 0;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kChange));
        EXPECT_EQ(proc.runs[0].source_begin, 8192u);
        EXPECT_EQ(proc.runs[0].begin, b);
        EXPECT_EQ(r.ok, answer == 0);
        if (answer) {
            // The target is deleted as part of the copy and not as a step before it. If the copy
            // fails, its entry is still there, and the user keeps a partition that can be read.
            EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 ") << "the target's entry is kept";
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
        } else {
            char want[96];
            // The new partition comes first because it lies in the target's old place, before the
            // source at 8192.
            std::snprintf(want, sizeof want, "%llu:%llu:7 8192:4096:7 ", (unsigned long long)b,
                          (unsigned long long)n);
            EXPECT_EQ(Dump(img), want);
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{0});
        }
        EXPECT_TRUE(SfdiskVerifies(img));
        da_shutdown();
    }
}

// A receiver of the commit's progress that asks the layer for a value (as
// a progress window does) must not turn a failed step into success: every
// call clears the last-error word.
TEST_F(CopyIntegration, AFailedStepFailsTheCommitWhateverTheProgressReceiverAsks) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("target.img", kCopyLayout);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    proc.runs.clear();
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    const da_value target = da_get_param(P::kId);
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kCopy, 0);
    da_set_param(P::kTarget, target);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    DaHooks::SetProgress(
        [](void*, uint8_t, uint32_t, uint32_t) { (void)da_get_param(P::kComputer); });
    proc.answer = 0x70008;
    const CommitResult r = da_commit_journal(nullptr);
    proc.answer = 0;
    // The receiver is global, so it is taken out again before the checks.
    DaHooks::SetProgress(nullptr);
    ASSERT_EQ(proc.runs.size(), 1u);
    EXPECT_FALSE(r.ok) << "the failed copy was committed as done";
    EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed));
    EXPECT_EQ(Dump(img), "2048:4096:83 8192:4096:7 ") << "the target's entry is kept";
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{});
    da_shutdown();
}

TEST_F(CopyIntegration, CloneOntoAnotherDiskTakesTheSourcesEntryNumberAndType) {
    REQUIRE_TOOL("sfdisk");
    const std::string a = MbrImage("clonea.img", kCopyLayout);
    const std::string b = MbrImage("cloneb.img",
                                   "label: dos\nlabel-id: 0x01020304\n"
                                   "start=2048, size=2048, type=83\n");
    const std::vector<uint8_t> b_before = TestSupport::ReadFile(b);
    const std::vector<uint8_t> a_before = TestSupport::ReadFile(a);
    ASSERT_TRUE(Open({a, b}));
    ASSERT_TRUE(SelectDisk(2));
    const da_value disk2 = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kCopy, 0);
    // An unknown disk is refused without closing the context, and after the error is cleared the
    // real target can be named.
    da_set_param(P::kDisk, 0x7FFFFFF0);
    EXPECT_EQ(da_get_param(P::kError), 11u) << "no such disk";
    da_set_param(P::kError, 0);
    da_set_param(P::kDisk, disk2);
    // Marks the copy as a clone, which asks for the entry number of the source as well as its
    // type.
    da_set_param(P::kClone, 1);
    da_set_param(P::kBegin, 16128);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    const uint64_t nb = da_get_param(P::kBegin), nn = da_get_param(P::kSize);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ASSERT_EQ(proc.runs.size(), 1u);
    EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kChange));
    EXPECT_EQ(proc.runs[0].source_begin, 8192u);
    // The second entry of the first sector, as on the source disk.
    const std::string d = TestSupport::RunOutput({"sfdisk", "-d", b});
    // sfdisk names an entry by the image and its slot number, so img2 is the second entry. The
    // source has its NTFS partition in slot 2 too, and the missing img3 shows that the copy did
    // not go elsewhere.
    EXPECT_NE(d.find("cloneb.img2 :"), std::string::npos) << d;
    EXPECT_EQ(d.find("cloneb.img3 :"), std::string::npos) << d;
    char want[96];
    std::snprintf(want, sizeof want, "2048:2048:83 %llu:%llu:7 ", (unsigned long long)nb,
                  (unsigned long long)nn);
    EXPECT_EQ(Dump(b), want);
    EXPECT_EQ(TestSupport::DifferingSectors(b_before, TestSupport::ReadFile(b)),
              std::vector<uint64_t>{0});
    EXPECT_EQ(TestSupport::DifferingSectors(a_before, TestSupport::ReadFile(a)),
              std::vector<uint64_t>{})
        << "the source disk is only read";
    EXPECT_TRUE(SfdiskVerifies(b));
}

namespace {
// Finds an NTFS volume of 4096 sectors where one starts at sector 16128,
// one of 8192 at 126000 (5072 sectors before the disk's end), nothing
// anywhere else.
class LostRegistry : public NtfsRegistry {
public:
    bool Analyze(PartitionParameters& d, const std::atomic<uint8_t>*) override {
        ++analyses;
        // Leaving the parameters alone is how this double says that nothing was found; the call
        // itself still succeeds.
        if (d.firstSector != 16128 && d.firstSector != 126000) return true;
        d.type = DaFs::kNtfs;
        // Near the disk's end the volume is larger than the room left.
        d.fsSectors = d.firstSector == 16128 ? 4096 : 8192;
        d.sectorsPerBlock = 8;
        return true;
    }
    // Counts the regions looked at; the count does not influence what is found.
    int analyses = 0;
};
}  // namespace

TEST_F(CopyIntegration, UndeleteEntersAFoundFileSystemAndNothingElse) {
    REQUIRE_TOOL("sfdisk");
    LostRegistry lost;
    // Replaces the registry of the fixture for this test. The object is a local of the test, so
    // the pointer is put back at the end.
    SetFsRegistry(&lost);
    // One start where a volume lies, one exactly a cylinder further (16128 + 1008) where none
    // does, and one where the volume found is larger than the room. The last two must end alike,
    // with nothing planned.
    struct Case {
        uint64_t at;
        bool found;
    } cases[] = {{16128, true}, {17136, false}, {126000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string img = MbrImage("undelete.img", kCopyLayout);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        proc.runs.clear();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kBegin, c.at);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // Unlike the other commands in a new partition's context, this one searches and decides at
        // once: what is found goes into the plan without a flush.
        da_set_param(P::kUndelete, 1);
        if (!c.found) {
            EXPECT_EQ(da_get_param(P::kError), uint64_t(Placement::kNoRegion))
                << "nothing found, or a volume the room would cut, plans nothing: the region "
                   "is never formatted";
            // The refused context is flushed and committed on purpose. If it were still taken for
            // an ordinary new partition, a create run would now format the region that was to be
            // rescued.
            da_set_param(P::kFlush, 0);
            EXPECT_EQ(PartitionIds().size(), 2u);
            const CommitResult r = da_commit_journal(nullptr);
            (void)r;
            EXPECT_TRUE(proc.runs.empty());
            EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                      std::vector<uint64_t>{});
            da_shutdown();
            continue;
        }
        ASSERT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kContextOp), 0u) << "carried out at once";
        EXPECT_EQ(PartitionIds().size(), 3u) << "the found partition stands in the planned layout";
        da_set_param(P::kOpMode, 1);
        ASSERT_EQ(da_get_param(P::kOpLen), 1u);
        da_set_param(P::kOpNext, 0);
        EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kUndelete));
        da_set_param(P::kOpPart, 1);
        EXPECT_EQ(da_get_param(P::kBegin), 16128u);
        const uint64_t n = da_get_param(P::kSize);
        EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kNtfs));
        da_set_param(P::kOpMode, 0);
        EXPECT_GE(n, 4096u);
        // The end is rounded up to a cylinder of 1008 sectors, so the partition may be larger than
        // the 4096 sectors of its volume but not smaller.
        EXPECT_EQ((16128 + n) % 1008, 0u) << "its end on a cylinder end";
        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].mode, uint32_t(ProcessorMode::kChange)) << "nothing is formatted";
        // Source and target start at the same sector: the file system is adopted where it lies. A
        // create run here would have destroyed it.
        EXPECT_EQ(proc.runs[0].source_begin, 16128u);
        EXPECT_EQ(proc.runs[0].begin, 16128u);
        char want[96];
        std::snprintf(want, sizeof want, "2048:4096:83 8192:4096:7 16128:%llu:7 ",
                      (unsigned long long)n);
        EXPECT_EQ(Dump(img), want);
        EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
                  std::vector<uint64_t>{0});
        EXPECT_TRUE(SfdiskVerifies(img));
        da_shutdown();
    }
    SetFsRegistry(&registry);
}

// ---------------------------------------------------------------------------
// A copy from a partition recorded in an archive is a restore from its image.
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_image.h"
#include "processor/diskadm/da_batch_text.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/tests/stream_fixture.h"

namespace {

// An archive of one disk of 4096 sectors with a plain volume of 2000
// sectors at 2048, made by the image builder from known sector contents.
// seed: the number of the pattern's first sector (archives of the same
// disk at other times hold other data).
// letter: the drive letter recorded for the partition (127: none).
std::unique_ptr<archive_computer> PatternArchive(std::vector<uint8_t>* volume, uint64_t seed = 0,
                                                 uint8_t letter = 127) {
    using namespace resizer;
    // The volume covers sectors 2048 to 4047 of the 4096. Being plain, it is recorded sector by
    // sector, so a restore can be checked byte for byte.
    constexpr uint64_t kSectors = 4096, kStart = 2048, kSize = 2000;
    ImageTest::MemoryDisk source{kSectors};
    const ImageTest::Bytes data = ImageTest::SourceSectors(seed, kSectors);
    std::memcpy(source.bytes.data(), data.data(), data.size());
    // Gives the caller the bytes a restore has to bring back, taken from the pattern itself and
    // not from the archive.
    volume->assign(data.begin() + kStart * 512, data.begin() + (kStart + kSize) * 512);
    auto file = ImageTest::MemoryFile();
    {
        // The builder gets a borrowed handle to the file, so the file and its contents are still
        // there when the builder is gone.
        BackupImageBuilderImp builder(std::make_unique<ImageTest::BorrowedFile>(file.get()));
        DiskRecord record;
        record.number = 3;
        record.sectorCount = kSectors;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = ImageTest::kSector;
        record.model = "Memory disk";
        // The sectors before the partition, 0 to 2047, belong to the disk's own record. The volume
        // is added separately below.
        SectorRange own{0, kStart};
        EXPECT_FALSE(builder.BackUpDisk(record, source, &own, 1, nullptr, {}, false).Failed());
        VolumeInfo v;
        v.disk = &source;
        v.sectorSize = ImageTest::kSector;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        PartitionRecord part;
        part.typeByte = 0x83;
        part.driveLetter = letter;
        EXPECT_FALSE(builder.BackUpPlainVolume(v, part, {}, false).Failed());
        // The image must be closed before its contents are read, and the block ends the builder's
        // life for the same reason.
        EXPECT_FALSE(builder.Close().Failed());
    }
    std::unique_ptr<BackupImageReader> reader;
    // Read through a second memory file made from the finished contents, so the reader sees what
    // was written and shares no state with the builder.
    EXPECT_FALSE(CreateBackupImageReader(ImageTest::MemoryFile(ImageTest::Contents(*file)), reader)
                     .Failed());
    // A reader that could not be made is already recorded as a failure; the null return lets the
    // caller stop with an ASSERT.
    if (!reader) return nullptr;
    return da_make_archive_computer(std::make_unique<ImageReaderArchive>(std::move(reader)), 0);
}

}  // namespace

TEST_F(CopyIntegration, CopyFromAnArchivePartitionRestoresItsImage) {
    REQUIRE_TOOL("sfdisk");
    std::vector<uint8_t> volume;
    std::unique_ptr<archive_computer> archive = PatternArchive(&volume);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->load_error().Code(), 0u);
    const std::string img = MbrImage("restore.img", kCopyLayout);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    const da_value local = da_get_param(P::kComputer);
    ASSERT_TRUE(SelectDisk(1));
    const da_value target_disk = da_get_param(P::kCurDisk);
    // Must be read before the pointer is released into the list on the next line; from then on the
    // archive is reached by this number.
    const int32_t number = archive->computer_number;
    PushBack(Computers(), archive.release());
    da_set_param(P::kComputer, uint32_t(number));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(SelectDisk(3)) << "the recorded disk keeps its number";
    // The recorded partition.
    bool found = false;
    da_set_param(P::kId, 0);
    // Walks from holder to holder until the recorded partition turns up. No holder means the end
    // of the walk, and the guard stops a walk that would never end.
    for (int guard = 0; guard < 100 && !found; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        found = da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == 2048;
    }
    ASSERT_TRUE(found);
    da_set_param(P::kCopy, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // The partition has type 0x83, for which the registry knows no file system, and yet this is a
    // true copy and no create. The image holds its sectors, so they can be restored without
    // understanding them.
    EXPECT_EQ(da_get_param(P::kContextOp), uint64_t(P::kCopy)) << "the image holds its data";
    // The target disk belongs to another computer than the source, so it is named by the
    // identifier noted while the local computer was selected.
    da_set_param(P::kDisk, target_disk);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kBegin, 16128);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    const uint64_t b = da_get_param(P::kBegin), n = da_get_param(P::kSize);
    ASSERT_GE(n, 2000u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Goes back to the computer that holds the target before the operations are listed.
    da_set_param(P::kComputer, uint32_t(local));
    da_set_param(P::kOpMode, 1);
    ASSERT_EQ(da_get_param(P::kOpLen), 1u);
    da_set_param(P::kOpNext, 0);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kCopy));
    da_set_param(P::kOpMode, 0);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_TRUE(proc.runs.empty()) << "the image writes the data, no processor";
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    // Guards the comparison below, which would otherwise read past the end of the file if the
    // place were wrong.
    ASSERT_GE(after.size(), (b + 2000) * 512);
    EXPECT_TRUE(std::equal(volume.begin(), volume.end(), after.begin() + b * 512))
        << "the restored sectors are the recorded ones";
    char want[128];
    std::snprintf(want, sizeof want, "2048:4096:83 8192:4096:7 %llu:%llu:83 ",
                  (unsigned long long)b, (unsigned long long)n);
    EXPECT_EQ(Dump(img), want);
    std::vector<uint64_t> outside;
    // Inside the new partition any sector may differ, as it now holds restored data. Outside it
    // the table sector is the one that has to change.
    for (uint64_t s : TestSupport::DifferingSectors(before, after))
        if (s < b || s >= b + n) outside.push_back(s);
    EXPECT_EQ(outside, std::vector<uint64_t>{0});
    EXPECT_TRUE(SfdiskVerifies(img));
}

namespace {

// Selects the recorded partition at sector 2048 of disk 3 of the archive.
bool SelectRecorded(int32_t archive) {
    // The order matters: the computer first, then the disk by its recorded number 3, and the
    // partition by walking from no selection. True leaves the partition selected; a walk that ends
    // or runs too long gives false.
    da_set_param(P::kComputer, uint32_t(archive));
    da_set_param(P::kDiskNum, 3);
    da_set_param(P::kId, 0);
    for (int guard = 0; guard < 100; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) return false;
        if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == 2048) return true;
    }
    return false;
}

}  // namespace

// A partition recorded with its drive letter shows it in the archive (a
// clone of it takes the letter over, and a restore plan's text carries it).
// A recorded byte that is no letter from C to Z counts as none.
TEST_F(CopyIntegration, AnArchivePartitionShowsItsRecordedLetter) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        uint8_t recorded;
        uint8_t shown;
    };
    // The recorded byte is taken as a letter only from C to Z. A lower-case b, a digit, B and the
    // value 127 all show as none.
    const Case cases[] = {{'E', 'E'},       {'Z', 'Z'},       {127, kNoLetter},
                          {'b', kNoLetter}, {'1', kNoLetter}, {'B', kNoLetter}};
    const std::string img = MbrImage("letters.img", kCopyLayout);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.recorded));
        std::vector<uint8_t> volume;
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        const da_value target_disk = da_get_param(P::kCurDisk);
        std::unique_ptr<archive_computer> archive = PatternArchive(&volume, 0, c.recorded);
        ASSERT_NE(archive, nullptr);
        const int32_t number = archive->computer_number;
        PushBack(Computers(), archive.release());
        ASSERT_TRUE(SelectRecorded(number));
        EXPECT_EQ(da_get_param(P::kMountLetter), uint64_t(c.shown));
        // The plan's text names the letter beside the partition.
        da_set_param(P::kCopy, 0);
        da_set_param(P::kDisk, target_disk);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kBegin, 16128);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        std::string text;
        ASSERT_EQ(da_write_batch(text, false), BatchCode::kOk);
        // In the batch text the letter follows start and size, and a star stands for none: " 2048
        // 2000 E " or " 2048 2000 * ".
        const std::string line =
            std::string(" 2048 2000 ") + char(c.shown == kNoLetter ? '*' : char(c.shown)) + " ";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        da_shutdown();
    }
}

// Two archives of one machine describe the same disks: the same keys,
// partitions and items. A restore plan carried as batch text reads from the
// archive it is bound to, whichever of them the model opened first; unbound,
// a text that fits both is refused rather than read from the first. The
// letter the plan gave the archive's partition comes back with the text.
TEST_F(CopyIntegration, ABatchTextReadsFromTheArchiveItIsBoundTo) {
    REQUIRE_TOOL("sfdisk");
    std::vector<uint8_t> older_volume, newer_volume;
    const std::string img = MbrImage("bound.img", kCopyLayout);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);

    // The plan, made with the newer archive alone.
    ASSERT_TRUE(Open({img}));
    const da_value local = da_get_param(P::kComputer);
    ASSERT_TRUE(SelectDisk(1));
    const da_value target_disk = da_get_param(P::kCurDisk);
    // The seed shifts the pattern, so the newer archive holds other data than the older one for
    // the same disk and partition. The restored bytes then tell which archive was read.
    std::unique_ptr<archive_computer> newer = PatternArchive(&newer_volume, 700000);
    ASSERT_NE(newer, nullptr);
    const int32_t planned_on = newer->computer_number;
    PushBack(Computers(), newer.release());
    ASSERT_TRUE(SelectRecorded(planned_on));
    da_set_param(P::kMountLetter, 'K');
    da_set_param(P::kCopy, 0);
    da_set_param(P::kDisk, target_disk);
    da_set_param(P::kPrimary, 1);
    // The computer numbers and the whole model end with the shutdown further down; the place read
    // from this context and the text are what the cases below go on with.
    da_set_param(P::kBegin, 16128);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    const uint64_t b = da_get_param(P::kBegin);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kComputer, uint32_t(local));
    std::string text;
    ASSERT_EQ(da_write_batch(text, false), BatchCode::kOk);
    ASSERT_NE(text.find(" 2048 2000 K "), std::string::npos) << "the archive partition's letter\n"
                                                             << text;
    da_shutdown();

    // A text without a binding is accepted if just one archive fits it. With two that fit, reading
    // from either would be a guess, so it is refused, and so is a binding to a computer that is
    // not an archive.
    struct Case {
        const char* name;
        bool older_too;  // the older archive opened (first) as well
        int bind;        // 0 none, 1 the newer archive, 2 the local computer
        uint32_t code;
    };
    const Case cases[] = {
        {"unbound, one archive fits", false, 0, BatchCode::kOk},
        {"unbound, two archives fit", true, 0, BatchCode::kNoLongerMatches},
        {"bound to a computer that is no archive", true, 2, BatchCode::kNoLongerMatches},
        {"bound to the newer archive", true, 1, BatchCode::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open({img}));
        const da_value here = da_get_param(P::kComputer);
        if (c.older_too) {
            std::unique_ptr<archive_computer> older = PatternArchive(&older_volume, 0);
            ASSERT_NE(older, nullptr);
            // The older archive goes into the list first, so a search that takes the first fit
            // would restore the older data and fail the comparison at the end.
            PushBack(Computers(), older.release());
        }
        std::unique_ptr<archive_computer> again = PatternArchive(&newer_volume, 700000);
        ASSERT_NE(again, nullptr);
        const int32_t reopened = again->computer_number;
        PushBack(Computers(), again.release());
        // The newer archive is opened again for each case, so its number is taken afresh; 0 means
        // that the text is not bound.
        const int32_t bound = c.bind == 1 ? reopened : c.bind == 2 ? int32_t(here) : 0;
        ASSERT_EQ(da_read_batch(text, nullptr, bound), c.code);
        if (c.code != BatchCode::kOk) {
            // Refusal is all or nothing: no entry of the text may be left in the journal, or a
            // later commit would carry out part of a rejected plan.
            EXPECT_EQ(Journal::Head(), nullptr) << "a refused text plans nothing";
            da_shutdown();
            EXPECT_EQ(TestSupport::ReadFile(img), before);
            continue;
        }
        ASSERT_TRUE(SelectRecorded(reopened));
        // The letter was given in the model while planning and is not part of the archive, whose
        // record holds none. It can only have come back with the text.
        EXPECT_EQ(da_get_param(P::kMountLetter), uint64_t('K'));
        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        const std::vector<uint8_t> after = TestSupport::ReadFile(img);
        ASSERT_GE(after.size(), (b + 2000) * 512);
        EXPECT_TRUE(std::equal(newer_volume.begin(), newer_volume.end(), after.begin() + b * 512))
            << "the restored sectors are the newer archive's";
        da_shutdown();
        // The next case starts from the untouched disk.
        TestSupport::WriteAt(img, 0, before.data(), before.size());
    }
}

// ---------------------------------------------------------------------------
// The listing's block-size conversion of a merge, its duration estimates,
// and the origin a new partition records.

namespace {
// NTFS on 0x07, with the block size of each region chosen by its start.
class BlockRegistry : public NtfsRegistry {
public:
    bool Analyze(PartitionParameters& d, const std::atomic<uint8_t>*) override {
        // The start sector tells the two merge partners apart: 8192 is the partition being
        // changed, anything else counts as the partner.
        d.sectorsPerBlock = d.firstSector == 8192 ? own : partner;
        return true;
    }
    uint32_t own = 8, partner = 8;
};

// Like the copy fixture, but with a registry whose block sizes a test can set for each side of a
// merge.
class ListingIntegration : public FlushIntegration {
protected:
    void SetUp() override {
        FlushIntegration::SetUp();
        SetFsRegistry(&registry);
    }
    void TearDown() override {
        FlushIntegration::TearDown();
        SetFsRegistry(nullptr);
    }
    BlockRegistry registry;
};
}  // namespace

TEST_F(ListingIntegration, MergeOfNtfsBlockSizesListsTheConversionFirst) {
    REQUIRE_TOOL("sfdisk");
    // The side with the larger blocks is converted down to the smaller size before the merge. With
    // 8 against 32 sectors the partner at 12288 is converted to blocks of 8 * 512 = 4096 bytes;
    // with equal sizes no conversion is listed.
    struct Case {
        const char* what;
        uint32_t own, partner;
        uint64_t converted;  // start of the side converted; 0: no conversion
    } cases[] = {{"same blocks: one entry", 8, 8, 0},
                 {"own blocks larger: the changed partition is converted", 16, 8, 8192},
                 {"partner's blocks larger: the partner is converted", 8, 32, 12288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sizes have to be set before the image is opened, so that the analysis of its
        // partitions already sees them.
        registry.own = c.own;
        registry.partner = c.partner;
        const std::string img = MbrImage("mergelist.img", kMergeLayout);
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(12288));
        const da_value partner = da_get_param(P::kId);
        ASSERT_TRUE(SelectAt(8192));
        da_set_param(P::kMergeCopy, partner);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kOpMode, 1);
        // The conversion is a line of the listing and not a command of its own: one merge was
        // planned, and it shows as two entries.
        ASSERT_EQ(da_get_param(P::kOpLen), c.converted ? 2u : 1u);
        da_set_param(P::kOpNext, 0);
        if (c.converted) {
            EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kContext)) << "the conversion";
            da_set_param(P::kOpPart, 0);
            EXPECT_EQ(da_get_param(P::kBegin), c.converted);
            da_set_param(P::kOpPart, 1);
            EXPECT_EQ(da_get_param(P::kBegin), c.converted);
            EXPECT_EQ(da_get_param(P::kBlock), uint64_t(std::min(c.own, c.partner)) * 512)
                << "converted to the smaller blocks";
            da_set_param(P::kOpPart, 0);
            // Switches the reads from the entry's own partition to its merge partner. It is
            // switched back before the listing moves on, or the next entry would be read from the
            // wrong side.
            da_set_param(P::kOpMerge, 1);
            EXPECT_EQ(da_get_param(P::kBegin), 12288u) << "the partner rides along";
            da_set_param(P::kOpMerge, 0);
            da_set_param(P::kOpNext, 1);
        }
        EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kContext)) << "then the merge";
        da_set_param(P::kOpPart, 0);
        EXPECT_EQ(da_get_param(P::kBegin), 8192u);
        da_set_param(P::kOpMerge, 1);
        EXPECT_EQ(da_get_param(P::kBegin), 12288u);
        da_set_param(P::kOpMerge, 0);
        EXPECT_EQ(da_get_param(P::kOpDuration), 0u) << "listing mode 1 estimates nothing";
        da_set_param(P::kOpMode, 0);
        EXPECT_TRUE(proc.runs.empty());
        da_shutdown();
    }
}

TEST_F(ListingIntegration, ListingModeTwoEstimatesEveryContextEntry) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MbrImage("duration.img", kCopyLayout);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // A copy carries 4096 sectors of data; a new partition of the same size
    // writes only the structures of its file system.
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kCopy, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kBegin, 16128);
    da_set_param(P::kSize, 4096);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    // The copy's context is closed before PlanCreate opens the next one, so the journal holds two
    // separate commands in this order.
    da_set_param(P::kFlush, 0);
    PlanCreate();
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Mode 2 lists the same entries as mode 1 and also fills in the duration, which stays 0 in
    // mode 1.
    da_set_param(P::kOpMode, 2);
    ASSERT_EQ(da_get_param(P::kOpLen), 2u);
    da_set_param(P::kOpNext, 0);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kCopy));
    const uint64_t copy = da_get_param(P::kOpDuration);
    da_set_param(P::kOpNext, 1);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kCreate));
    const uint64_t create = da_get_param(P::kOpDuration);
    da_set_param(P::kOpMode, 0);
    EXPECT_GT(create, 0u);
    EXPECT_GT(copy, create) << "copying data takes longer than making a file system";
    // The same sectors on a volume in use take twice as long.
    stddisk* d = CurrentDisk();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(EstimateDuration(d, 4096, true), 2 * EstimateDuration(d, 4096, false));
    // No disk and no sectors still give a positive time, so a caller may divide by the estimate or
    // add it up without a special case.
    EXPECT_GT(EstimateDuration(nullptr, 0, false), 0u) << "always a positive number";
    // Doubling the largest size must not give a shorter time than half of it, which is what an
    // overflow in the calculation would look like.
    EXPECT_GE(EstimateDuration(d, UINT64_MAX, false), EstimateDuration(d, UINT64_MAX / 2, false))
        << "saturates, never wraps";
    EXPECT_TRUE(proc.runs.empty());
}

TEST_F(ListingIntegration, ANewPartitionRecordsWhereItsDataFirstCameFrom) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        const char* what;
        uint32_t source_origin;  // the source's own origin (0: none)
    } cases[] = {{"a partition found on the disk", 0}, {"a copy of a copy", 4242}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = MbrImage("origin.img", kCopyLayout);
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(8192));
        const uint32_t source = uint32_t(da_get_param(P::kId));
        virt_fs* from = FsStateOf(CurrentHolder());
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(from->origin_id, 0u) << "found on the disk, made from nothing";
        // Turns the partition into what looks like a copy made earlier. The new copy must then
        // name 4242, the first origin, and not the partition it was made from; with 0 it names
        // that partition.
        from->origin_id = c.source_origin;
        da_set_param(P::kCopy, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kBegin, 16128);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        const uint64_t b = da_get_param(P::kBegin);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(SelectAt(b));
        const virt_fs* copy = FsStateOf(CurrentHolder());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->origin_id, c.source_origin ? c.source_origin : source);
        // The disk model's snapshots of a holder (the layout kept for a mode
        // switch or a replay) carry it too.
        const std::unique_ptr<fs_record> kept = copy->clone();
        const auto* kept_fs = dynamic_cast<const virt_fs*>(kept.get());
        ASSERT_NE(kept_fs, nullptr);
        EXPECT_EQ(kept_fs->origin_id, copy->origin_id);
        // Resized, a partition is still itself (its own origin, or the one
        // it had).
        ASSERT_TRUE(SelectAt(8192));
        const uint32_t moved = uint32_t(da_get_param(P::kId));
        da_set_param(P::kSize, 3000);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // Selected by identifier, as the resize may have changed where the partition starts.
        da_set_param(P::kId, moved);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        const virt_fs* fs = FsStateOf(CurrentHolder());
        ASSERT_NE(fs, nullptr);
        // A resized partition with no origin of its own now names itself, because its data came
        // from the same partition before the change. One that had an origin keeps it.
        EXPECT_EQ(fs->origin_id, c.source_origin ? c.source_origin : moved);
        da_shutdown();
    }
    // Without a source there is no origin, and 0 is the value that says so.
    EXPECT_EQ(OriginOf(nullptr, false), 0u);
}

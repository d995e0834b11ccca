/*
 * Runs the disk layer against in-memory disks that log the raw requests they receive, covering
 * request splitting, error answers, sector sizes, speed, geometry, disk order, signatures, boot
 * code, write locks and restricted access. A typical test marks sectors as failing, issues a
 * request, then compares the returned error, the buffer or disk bytes and the call log. The
 * question hooks and the measuring clock belong to no single disk, so tests that install a hook
 * hold a HookGuard, and the clock test puts its clock back itself. Answers travel into the hooks,
 * and records of the questions travel out, through file-level variables that must be set before
 * the request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "storage/disk_hooks.h"
#include "storage/errors_disk.h"
#include "storage/simple_disk.h"
#include "storage/tests/kit/disk_kit.h"

using namespace Processor::Bytes;

namespace {

// Saves the hooks on construction and restores them on destruction, so an ASSERT that returns
// early still puts them back. It has to be declared before the test sets its own hook, or the
// test's hook would be what gets saved.
struct HookGuard {
    DiskHooks::Saved saved = DiskHooks::SaveAll();
    ~HookGuard() { DiskHooks::RestoreAll(saved); }
};

// The script is used up from the front, one answer per question, and g_asked collects the sector
// each question was about.
std::vector<int32_t> g_answers;
std::vector<uint64_t> g_asked;
int32_t ScriptedIoAnswer(uint32_t, int, uint64_t sector, uint32_t) {
    g_asked.push_back(sector);
    // An exhausted script gives 1, the answer that fails the request, so a retry cannot go on
    // forever.
    if (g_answers.empty()) return 1;
    int32_t a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

using Owner = TestSupport::mem_disk_owner;

}  // namespace

TEST(DiskIo, SectorZeroSplitGivesTheTableSectorARequestOfItsOwn) {
    Owner o;
    TestSupport::mem_disk* d = o.add(64);
    d->set_split_sector_zero(true);
    std::vector<uint8_t> buf(8 * 512);
    // An Error converts to true when something failed, so ASSERT_FALSE here demands success.
    ASSERT_FALSE(d->Read(0, buf.data(), 8));
    ASSERT_EQ(d->calls.size(), 2u);
    EXPECT_EQ(d->calls[0].first, 0u);
    EXPECT_EQ(d->calls[0].count, 1u);
    EXPECT_EQ(d->calls[1].first, 1u);
    EXPECT_EQ(d->calls[1].count, 7u);
    EXPECT_TRUE(d->split_sector_zero());
    // The window still spans the whole request of 8 sectors, not just the second piece of 7.
    EXPECT_EQ(d->window_sectors, 8u);
}

TEST(DiskIo, RetryAnswersOnAFailingReadSector) {
    HookGuard guard;
    DiskHooks::SetIoErrorQuestion(ScriptedIoAnswer);
    struct Case {
        std::vector<int32_t> answers;
        bool fails;
        size_t tries_of_sector5;
    };
    const Case cases[] = {
        {{3}, false, 1},        // ignore: zeros, success
        {{5, 5, 3}, false, 3},  // twice again, then ignore
        {{1}, true, 1},         // fail the request
        {{9}, false, 1},        // any other answer goes on
    };
    for (const Case& c : cases) {
        Owner o;
        TestSupport::mem_disk* d = o.add(16);
        // Three different fills tell the outcomes apart: 0xAB came from the disk, 0x11 is an
        // untouched buffer and 0 is a sector whose error was ignored.
        std::memset(d->data.data(), 0xAB, d->data.size());
        d->failing_reads = {5};
        g_answers = c.answers;
        g_asked.clear();
        std::vector<uint8_t> buf(8 * 512, 0x11);
        Common::Error e = d->Read(0, buf.data(), 8);
        EXPECT_EQ(bool(e), c.fails);
        size_t tries = 0;
        // Counts only single-sector requests for sector 5. The whole request starts at sector 0
        // and is left out, so answers 5, 5, 3 give 3: the first single try and two retries.
        for (auto& call : d->calls) tries += call.first == 5 && call.count == 1;
        EXPECT_EQ(tries, c.tries_of_sector5);
        if (!c.fails) {
            EXPECT_EQ(buf[5 * 512], 0);
            EXPECT_EQ(buf[6 * 512], 0xAB);
        }
        // Ignoring lasts for one request at most; it must be off again whatever the answer was.
        EXPECT_FALSE(d->ignoring_errors());
        for (uint64_t s : g_asked) EXPECT_EQ(s, 5u);
    }
}

TEST(DiskIo, SkippedWriteSectorFailsTheRequestAndTheLatchEnds) {
    HookGuard guard;
    DiskHooks::SetIoErrorQuestion(ScriptedIoAnswer);
    Owner o;
    TestSupport::mem_disk* d = o.add(16);
    d->failing_writes = {3, 4};
    // Sector 3 fails and takes the only answer. Sector 4 fails too but is skipped without a
    // question, which is why g_asked ends with one entry.
    g_answers = {3};
    g_asked.clear();
    std::vector<uint8_t> buf(8 * 512, 0x5A);
    Common::Error e = d->Write(0, buf.data(), 8);
    EXPECT_TRUE(e) << "a write that skipped sectors must not report success";
    EXPECT_EQ(g_asked.size(), 1u) << "answer 3 stops asking for the rest of the request";
    EXPECT_EQ(d->data[2 * 512], 0x5A);
    // The skipped sector keeps its old zero bytes, while sector 5, after both bad ones, is still
    // written.
    EXPECT_EQ(d->data[3 * 512], 0);
    EXPECT_EQ(d->data[5 * 512], 0x5A);
    EXPECT_FALSE(d->ignoring_errors());
    // The next request asks again.
    g_answers = {2};
    g_asked.clear();
    // Sector 3 is still bad. One new question proves that the earlier answer 3 did not carry over,
    // and answer 2 makes this write fail.
    EXPECT_TRUE(d->Write(3, buf.data(), 1));
    EXPECT_EQ(g_asked.size(), 1u);
}

TEST(DiskIo, NoHookFailsAtTheFirstBadSector) {
    HookGuard guard;
    // With no hook there is nobody to ask, so the device error itself comes back to the caller.
    DiskHooks::SetIoErrorQuestion(nullptr);
    Owner o;
    TestSupport::mem_disk* d = o.add(16);
    d->failing_reads = {2};
    std::vector<uint8_t> buf(4 * 512);
    Common::Error e = d->Read(0, buf.data(), 4);
    EXPECT_EQ(e.Code(), Storage::Err::DeviceIo);
}

TEST(DiskIo, SectorSizesAndBounceBuffer) {
    Owner o;
    TestSupport::mem_disk* d = o.add(8);
    EXPECT_FALSE(d->set_sector_size(0));
    EXPECT_FALSE(d->set_sector_size(768));
    EXPECT_TRUE(d->set_sector_size(4096));
    // The shared buffer must have grown to more than two of the new sectors: 2 * 4096 + 1 = 8193
    // bytes.
    EXPECT_GE(BounceBufferSize(), 8193u);
    EXPECT_EQ(d->SectorSize(), 4096u);
}

namespace {
uint64_t g_now = 0;
// Time stands still until a test assigns g_now, which makes the measured milliseconds exact.
uint64_t FakeNow() {
    return g_now;
}
}  // namespace

TEST(DiskIo, SpeedMeasurement) {
    SetMeasureClock(FakeNow);
    Owner o;
    TestSupport::mem_disk* d = o.add(4096);
    std::vector<uint8_t> buf(1024 * 512);
    g_now = 1000;
    d->start_measure();
    ASSERT_FALSE(d->Read(0, buf.data(), 1024));
    g_now = 1500;
    // At 500 ms an update that is not forced returns false and adds nothing to the total. The
    // speed field reads 1000 here, the same number the clock showed at start_measure.
    EXPECT_FALSE(d->update_measure(false));
    EXPECT_EQ(d->measure_total_ms, 0u);
    EXPECT_EQ(d->speed, 1000u);
    g_now = 2000;
    // The forced update closes the measurement: 2000 - 1000 = 1000 ms for 1024 * 512 = 524288
    // bytes, so the speed is 524288 bytes per second.
    EXPECT_TRUE(d->update_measure(true));
    EXPECT_EQ(d->measure_total_ms, 1000u);
    EXPECT_EQ(d->speed, 1024u * 512u);
    EXPECT_TRUE(d->update_measure(false));  // not measuring any more
    // The fake clock must be removed here, or later tests would measure with a g_now that never
    // moves.
    SetMeasureClock(nullptr);
}

TEST(DiskIo, ModelTextNormalised) {
    Owner o;
    TestSupport::mem_disk* d = o.add(8);
    const char m[] = "   SAMSUNG \t\x01 HD103SJ   ";
    // The length leaves out the terminating zero. Blanks at both ends go, and the inner run of
    // space, tab, 0x01 and space shrinks to one space.
    d->set_model(m, sizeof m - 1);
    EXPECT_EQ(d->model, "SAMSUNG HD103SJ");
    d->set_model("    ", 4);
    EXPECT_EQ(d->model, "");
}

TEST(DiskIo, BiosSizesNeverShrinkTheDisk) {
    Owner o;
    TestSupport::mem_disk* d = o.add(100000);
    // A BIOS geometry that reaches less than the device.
    d->set_bios_geometry(63, 15, 10);
    // The BIOS geometry covers 11 cylinders * 16 heads * 63 sectors = 11088 sectors, far below
    // 100000, so the device's own size stays. The cylinder limit is worked out anew from the last
    // sector: 99999 / 16 / 63 = 99.
    d->apply_bios_sizes();
    EXPECT_EQ(d->LastSector(), 99999u);
    EXPECT_EQ(d->bios_chs_capacity(), 11u * 16 * 63 - 1);
    EXPECT_EQ(d->GetGeometry().max_cylinder, 99999u / 16 / 63);
    EXPECT_FALSE(d->is_bios_ext());
    // Drive parameters with a larger count grow it, bytes per sector 512.
    d->bios_ext.assign(33, 0);
    // The parameter table starts 3 bytes into bios_ext, with the 64-bit sector count at its offset
    // 16 and the bytes per sector at 24. The count is a number of sectors, so 200000 makes 199999
    // the last one.
    PutLe64(d->bios_ext.data() + 3 + 16, 200000);
    PutLe16(d->bios_ext.data() + 3 + 24, 512);
    d->apply_bios_sizes();
    EXPECT_EQ(d->LastSector(), 199999u);
    EXPECT_TRUE(d->is_bios_ext());
    // Another sector size changes nothing.
    PutLe64(d->bios_ext.data() + 3 + 16, 400000);
    PutLe16(d->bios_ext.data() + 3 + 24, 4096);
    d->apply_bios_sizes();
    // The size grown earlier is kept; only the extended flag is taken back.
    EXPECT_EQ(d->LastSector(), 199999u);
    EXPECT_FALSE(d->is_bios_ext());
}

TEST(DiskIo, DiskOrderAndFinders) {
    Owner o;
    TestSupport::mem_disk* usb = o.add(8);
    TestSupport::mem_disk* ide1 = o.add(8);
    TestSupport::mem_disk* ide0 = o.add(8);
    TestSupport::mem_disk* scsi = o.add(8);
    usb->set_interface(kBusUsb, 0, 0, 0);
    ide1->set_interface(kBusIde, 0, 1, 0);
    ide0->set_interface(kBusIde, 0, 0, 1);
    scsi->set_interface(kBusScsi, 2, 0, 0);
    EXPECT_TRUE(comes_first_by_interface(scsi, ide0));
    // The third interface argument weighs more than the fourth: ide0 has 0 and 1, ide1 has 1 and
    // 0, and ide0 comes first.
    EXPECT_TRUE(comes_first_by_interface(ide0, ide1));
    EXPECT_TRUE(comes_first_by_interface(ide1, usb));
    // A disk must not come before itself, as sorting needs a strict order.
    EXPECT_FALSE(comes_first_by_interface(ide0, ide0));
    usb->bios_number = 0x80;
    usb->has_bios_number = 1;
    EXPECT_TRUE(comes_first_by_bios(usb, scsi));
    EXPECT_EQ(find_disk_by_bios(o.c, 0x80), usb);
    EXPECT_EQ(first_bios_disk(scsi), usb);
    // Positions count from 1 in the order of adding, so 2 is ide1, the second disk.
    EXPECT_EQ(find_disk_by_position(o.c, 2), ide1);
    EXPECT_EQ(ide1->position(), 2u);
    EXPECT_EQ(FindPlainDiskByDevice(ide0->number()), nullptr) << "computer not registered";
    EXPECT_EQ(find_disk_by_bios(nullptr, 0x80), nullptr);
    // An unknown bus type is stored as 0 instead of being kept.
    usb->set_interface(99, 0, 0, 0);
    EXPECT_EQ(usb->bus_type, 0u);
}

// The three ordered lists: disks with a BIOS number by that number, the
// others after them in list order or placed by the interface order; equal
// disks keep the order they came in; absent disks and the easy-volumes disk
// are not listed.
TEST(DiskIo, OrderedDiskListsByBiosNumber) {
    Owner o;
    // A negative bios argument leaves the disk without a BIOS number.
    auto add = [&](uint32_t bus, uint32_t target, int bios) {
        TestSupport::mem_disk* d = o.add(8);
        d->set_interface(bus, 0, 0, target);
        d->present = 1;
        if (bios >= 0) {
            d->bios_number = uint8_t(bios);
            d->has_bios_number = 1;
        }
        return d;
    };
    stddisk* usb = add(kBusUsb, 0, -1);
    stddisk* b81 = add(kBusIde, 1, 0x81);
    stddisk* scsi = add(kBusScsi, 0, -1);
    stddisk* b80 = add(kBusUsb, 2, 0x80);
    stddisk* absent = add(kBusScsi, 0, 0x82);
    absent->present = 0;
    stddisk* scsi_twin = add(kBusScsi, 0, -1);
    // An emulated number counts while the emulation is on; the real one does not.
    stddisk* emulated = add(kBusIde, 0, -1);
    emulated->bios_emulation = 1;
    emulated->has_emulated_bios_number = 1;
    emulated->emulated_bios_number = 0x82;
    auto* easy = new disk_easy_vol(o.c);
    easy->present = 1;
    o.c->disks.push_back(easy);

    ordered_disk_lists l = make_ordered_disk_lists(o.c);
    using V = std::vector<stddisk*>;
    EXPECT_EQ(l.bios, (V{b80, b81, emulated}));
    EXPECT_EQ(l.bios_then_rest, (V{b80, b81, emulated, usb, scsi, scsi_twin}));
    // The disks without a number are now placed by interface, so both SCSI disks move ahead of
    // usb. The two SCSI disks tie and stay in the order they were added.
    EXPECT_EQ(l.all_by_bios, (V{b80, b81, emulated, scsi, scsi_twin, usb}));
    EXPECT_TRUE(make_ordered_disk_lists(nullptr).bios.empty());
}

// The easy-volumes disk has no sectors: only the re-read request succeeds.
// The re-read request goes only to disks whose sector 0 was written, and
// the mark stays when the kernel refuses it.
namespace {
class refusing_reread_disk : public TestSupport::mem_disk {
public:
    using mem_disk::mem_disk;
    bool refuse = true;
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        if (kind == kReread && refuse) {
            // The refusal never reaches mem_disk::raw_io, so the call is logged here; otherwise
            // the count of re-reads would miss it.
            calls.push_back({kind, first, count});
            return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
        }
        return mem_disk::raw_io(kind, first, buffer, count);
    }
};
}  // namespace

TEST(DiskIo, RereadRequestsAndTheEasyVolumesDisk) {
    Owner o;
    disk_easy_vol easy(nullptr);
    std::vector<uint8_t> buf(512);
    struct Case {
        int kind;
        uint32_t code;
    };
    // A re-read carries no data, hence the null buffer and count 0. Code 0 stands for success.
    for (Case c : {Case{smart_op_disk::kReread, 0u},
                   Case{Fdisk::SimpleDisk::kRead, uint32_t(Storage::Err::NotOffered)},
                   Case{Fdisk::SimpleDisk::kWrite, uint32_t(Storage::Err::NotOffered)}}) {
        Common::Error e =
            easy.IoOp(c.kind, 0, c.kind == smart_op_disk::kReread ? nullptr : buf.data(),
                      c.kind == smart_op_disk::kReread ? 0 : 1);
        EXPECT_EQ(uint32_t(e.Code()), c.code) << "kind " << c.kind;
    }

    TestSupport::mem_disk* untouched = o.add(64);
    TestSupport::mem_disk* written = o.add(64);
    auto* refusing = new refusing_reread_disk(o.c, 64);
    o.c->disks.push_back(refusing);
    ASSERT_FALSE(written->Write(0, buf.data(), 1));
    ASSERT_FALSE(refusing->Write(0, buf.data(), 1));
    ASSERT_FALSE(untouched->Write(1, buf.data(), 1));
    EXPECT_EQ(untouched->sector0_written, 0) << "only a write from sector 0 marks the disk";
    auto rereads = [](const TestSupport::mem_disk* d) {
        return std::count_if(d->calls.begin(), d->calls.end(),
                             [](const auto& c) { return c.kind == smart_op_disk::kReread; });
    };
    reread_partition_tables(o.c);
    EXPECT_EQ(rereads(untouched), 0);
    EXPECT_EQ(rereads(written), 1);
    EXPECT_EQ(written->sector0_written, 0);
    EXPECT_EQ(refusing->sector0_written, 1) << "a refused re-read is asked for again";
    refusing->refuse = false;
    // The second round asks only the disk still marked. Its log then holds 2 re-reads, one refused
    // and one answered, while written stays at 1.
    reread_partition_tables(o.c);
    EXPECT_EQ(rereads(written), 1);
    EXPECT_EQ(rereads(refusing), 2);
    EXPECT_EQ(refusing->sector0_written, 0);
}

TEST(DiskIo, NtSignaturesMadeUniqueAndBootCodeCopied) {
    Owner o;
    TestSupport::mem_disk* a = o.add(64);
    TestSupport::mem_disk* b = o.add(64);
    // The NT signature is the little-endian 32-bit value at byte 440 of sector 0. Both disks get
    // the same one to create the clash.
    PutLe32(a->data.data() + 440, 0x1234);
    PutLe32(b->data.data() + 440, 0x1234);
    ASSERT_TRUE(read_nt_signature(a));
    ASSERT_TRUE(read_nt_signature(b));
    EXPECT_TRUE(signature_duplicated(a));
    uint32_t sig = 0;
    ASSERT_TRUE(make_signature_unique(b, &sig));
    EXPECT_NE(sig, 0x1234u);
    EXPECT_NE(sig, 0u);
    EXPECT_EQ(GetLe32(b->data.data() + 440), sig);
    EXPECT_FALSE(signature_duplicated(a));

    // A failing write keeps the old signature.
    TestSupport::mem_disk* c = o.add(64);
    PutLe32(c->data.data() + 440, 0x1234);
    ASSERT_TRUE(read_nt_signature(c));
    // c now clashes with a, so a new signature has to be written to sector 0, and that write
    // fails.
    c->failing_writes = {0};
    HookGuard guard;
    DiskHooks::SetIoErrorQuestion(nullptr);
    EXPECT_FALSE(make_signature_unique(c, &sig));
    EXPECT_EQ(c->nt_signature(), 0x1234u);

    std::vector<uint8_t> src(512);
    // The pattern differs from the 0xEE fill at the kept bytes checked below; byte 430, for
    // example, would be 0xC2 if it were copied.
    for (int i = 0; i < 512; ++i) src[i] = uint8_t(i * 7);
    std::memset(a->data.data(), 0xEE, 512);
    ASSERT_TRUE(copy_boot_code(a, src.data(), kBootCopyMarkerBytes, 0));
    EXPECT_EQ(0, std::memcmp(a->data.data(), src.data(), 426));
    EXPECT_EQ(a->data[430], 0xEE);  // 426-439 kept without option 1
    EXPECT_EQ(a->data[441], 0xEE);  // signature kept
    EXPECT_EQ(a->data[444], src[444]);
    EXPECT_EQ(a->data[511], src[511]);
    // With this option the last argument goes to byte 440 and the disk's remembered signature
    // follows. The call before passed 0 without the option, and the old bytes stayed.
    ASSERT_TRUE(copy_boot_code(a, src.data(), kBootGivenSignature, 0xCAFEBABE));
    EXPECT_EQ(GetLe32(a->data.data() + 440), 0xCAFEBABEu);
    EXPECT_EQ(a->nt_signature(), 0xCAFEBABEu);
}

namespace {
int32_t g_lock_answer = 1;
int g_lock_asked = 0;
int32_t LockAnswer(uint32_t, const Processor::String&) {
    ++g_lock_asked;
    return g_lock_answer;
}
// A device that never opens drives lock_for_writing into its question.
class refusing_disk : public TestSupport::mem_disk {
public:
    using TestSupport::mem_disk::mem_disk;
    bool open_device() override { return false; }
};
}  // namespace

TEST(DiskIo, LockForWritingAsksUntilAnswered) {
    HookGuard guard;
    DiskHooks::SetDiskLockQuestion(LockAnswer);
    Owner o;
    auto* d = new refusing_disk(o.c, 8);
    o.c->disks.push_back(d);
    g_lock_answer = 1;
    g_lock_asked = 0;
    EXPECT_FALSE(d->lock_for_writing(kWriteLockAsk));
    EXPECT_EQ(g_lock_asked, 1);
    // Without asking, the lock is granted although the device did not open, and the question count
    // stays at 1.
    EXPECT_TRUE(d->lock_for_writing(kWriteLockWithoutAsking));
    EXPECT_EQ(g_lock_asked, 1);
    g_lock_answer = 2;
    // Answer 2 goes ahead despite the failed open, where answer 1 gave up.
    EXPECT_TRUE(d->lock_for_writing(kWriteLockAsk));
    TestSupport::mem_disk* ok = o.add(8);
    g_lock_asked = 0;
    EXPECT_TRUE(ok->lock_for_writing(kWriteLockAsk));
    EXPECT_EQ(g_lock_asked, 0);
    // A device that opens needs no question, and the open it holds is given back by
    // close_by_model.
    EXPECT_EQ(ok->open_count, 1u);
    ok->close_by_model();
    EXPECT_EQ(ok->open_count, 0u);
}

TEST(RestrictedDisk, ModesDecideEveryRequest) {
    Owner o;
    TestSupport::mem_disk* inner = o.add(32);
    std::vector<uint8_t> buf(512);
    Fdisk::SimpleDiskRestricted pass(inner, 0);
    EXPECT_EQ(pass.LastSector(), 31u);
    EXPECT_FALSE(pass.Read(1, buf.data(), 1));
    size_t before = inner->calls.size();
    Fdisk::SimpleDiskRestricted refused(inner, 2);
    EXPECT_EQ(refused.Read(1, buf.data(), 1).Code(), Storage::Err::AccessRefused);
    EXPECT_EQ(refused.Write(1, buf.data(), 1).Code(), Storage::Err::AccessRefused);
    // Mode 2 refuses before the inner disk is touched, so its log must not grow.
    EXPECT_EQ(inner->calls.size(), before);
    Fdisk::SimpleDiskRestricted none(inner, 7);
    EXPECT_EQ(none.Read(1, buf.data(), 1).Code(), Storage::Err::NotOffered);
    // Building the wrapper without an inner disk is allowed; the first request throws instead of
    // returning an error.
    Fdisk::SimpleDiskRestricted empty(nullptr, 1);
    try {
        (void)empty.Read(0, buf.data(), 1);
        FAIL() << "no inner disk must throw";
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Storage::Err::NoInnerDisk);
    }
}

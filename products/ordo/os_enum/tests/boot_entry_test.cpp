// Boot entries tied to disks and partitions: the live lookups over the
// disk-administration layer of two image disks (tables by sfdisk) and the
// offline lookup over a snapshot, and the detached copy.
#include <gtest/gtest.h>

#include "processor/diskadm/da_param_ids.h"
#include "products/ordo/os_enum/nt_boot_entry.h"
#include "products/ordo/os_enum/tests/layer_fixture.h"
#include "products/ordo/tests/far_image.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;
namespace P = DaParam;

namespace {

// An entry that carries given facts (as a parsed store would).
class FactsEntry : public nt_boot_entry {
public:
    // A fact left unset makes its getter answer false, which differs from a stored 0, so each test
    // sets just the facts its entry is to carry.
    std::optional<int32_t> bios, partition, loader_bios;
    std::optional<uint32_t> signature;
    std::optional<uint64_t> offset;
    std::u16string root = u"windows";

    // The fixed answers from here down are deliberately non-empty or true: the copy test compares
    // them with what nt_boot_entry_impl answers, so a value the copy drops can be told from one
    // that was never there.
    std::u16string title() const override { return u"Windows"; }
    bool get_os_bios_disk(int32_t& o) const override { return take(bios, o); }
    bool set_os_bios_disk(int32_t) override { return false; }
    bool get_loader_bios_disk(int32_t& o) const override { return take(loader_bios, o); }
    bool set_loader_bios_disk(int32_t) override { return false; }
    bool get_os_signature(uint32_t& o) const override { return take(signature, o); }
    bool set_os_signature(uint32_t) override { return false; }
    // Signature, offset and partition of the loader are refused outright; only its BIOS number can
    // be given, through loader_bios.
    bool get_loader_signature(uint32_t&) const override { return false; }
    bool set_loader_signature(uint32_t) override { return false; }
    bool get_os_offset(uint64_t& o) const override { return take(offset, o); }
    bool set_os_offset(uint64_t) override { return false; }
    bool get_loader_offset(uint64_t&) const override { return false; }
    bool set_loader_offset(uint64_t) override { return false; }
    bool get_os_partition(int32_t& o) const override { return take(partition, o); }
    bool set_os_partition(int32_t) override { return false; }
    bool get_loader_partition(int32_t&) const override { return false; }
    bool set_loader_partition(int32_t) override { return false; }
    std::string device_text() const override { return "multi(0)"; }
    std::u16string system_root() const override { return root; }
    std::u16string boot_sector_file() const override { return u"x"; }
    bool is_windows_loader() const override { return true; }
    bool is_ntldr_chain() const override { return true; }
    bool is_boot_sector_entry() const override { return true; }

private:
    // Writes the output only when the fact is present; on false the caller's variable keeps
    // whatever it held before.
    template <class T>
    static bool take(const std::optional<T>& v, T& o) {
        if (!v) return false;
        o = *v;
        return true;
    }
};

// The copy is built from an entry that knows all four facts of the OS device, then from one that
// knows none. Facts that were present must come back unchanged, and absent ones must stay absent
// instead of turning into 0.
TEST(BootEntryCopy, KeepsTheOsDeviceFactsAndChangesNothing) {
    FactsEntry e;
    e.bios = 0x81;
    e.signature = 0xABCD;
    // 2^33 needs more than 32 bits: a copy that narrowed the offset would hand back 0 here.
    e.offset = 1ull << 33;
    e.partition = 2;
    nt_boot_entry_impl copy(e);
    int32_t i = 0;
    uint32_t u = 0;
    uint64_t o = 0;
    ASSERT_TRUE(copy.get_os_bios_disk(i));
    EXPECT_EQ(i, 0x81);
    ASSERT_TRUE(copy.get_os_signature(u));
    EXPECT_EQ(u, 0xABCDu);
    ASSERT_TRUE(copy.get_os_offset(o));
    EXPECT_EQ(o, 1ull << 33);
    ASSERT_TRUE(copy.get_os_partition(i));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(copy.system_root(), u"windows");
    // The source answers "Windows", "x" and true to these queries. The copy keeps the system root
    // and the Windows loader flag, but its title and boot sector file are empty and its two other
    // flags are false.
    EXPECT_TRUE(copy.title().empty());
    EXPECT_TRUE(copy.boot_sector_file().empty());
    EXPECT_TRUE(copy.is_windows_loader());
    EXPECT_FALSE(copy.is_ntldr_chain());
    EXPECT_FALSE(copy.is_boot_sector_entry());
    EXPECT_FALSE(copy.set_os_bios_disk(0x80));
    EXPECT_FALSE(copy.set_os_partition(1));
    EXPECT_FALSE(copy.set_os_offset(1));
    EXPECT_FALSE(copy.get_loader_bios_disk(i));
    FactsEntry none;
    // The root defaults to "windows", so it is cleared to make an entry with nothing to copy.
    none.root.clear();
    nt_boot_entry_impl empty(none);
    EXPECT_FALSE(empty.get_os_bios_disk(i));
    EXPECT_FALSE(empty.get_os_offset(o));
}

// Gives the tests two disks with different signatures, partition starts and BIOS numbers, so that
// each lookup result shows which fact led to it. OpenTwoDisks must run first: until then the disk
// handles and numbers are 0 and the id lists are empty.
class BootEntriesOverImages : public BootTest::OsEnumLayer {
protected:
    void SetUp() override {
        // The base puts the registry in place that derives a file system from the partition type;
        // it has to be there before a test opens its images. Type 7, used below, gives NTFS.
        BootTest::OsEnumLayer::SetUp();
        if (!RequireTool("sfdisk")) GTEST_SKIP();
    }
    void OpenTwoDisks() {
        const std::string a = MakeImage("be_a.img", 32ull << 20);
        const std::string b = MakeImage("be_b.img", 32ull << 20);
        // Each line is start, size, type in sectors of 512 bytes; a line without a start takes the
        // next free place. Disk A gets partitions at 2048 and 10240, disk B at 4096 and 12288, so
        // no start occurs on both disks.
        ASSERT_TRUE(Sfdisk(a, "label: dos\nlabel-id: 0x11111111\n2048,8192,7\n,8192,7\n"));
        ASSERT_TRUE(Sfdisk(b, "label: dos\nlabel-id: 0x22222222\n4096,8192,7\n,8192,7\n"));
        ASSERT_TRUE(Open({a, b}));
        // PartitionIds and kCurDisk speak of the selected disk, so each disk is selected before
        // its handle and ids are taken.
        ASSERT_TRUE(SelectDisk(1));
        disk_a_ = da_get_param(P::kCurDisk);
        ids_a_ = PartitionIds();
        ASSERT_TRUE(SelectDisk(2));
        disk_b_ = da_get_param(P::kCurDisk);
        ids_b_ = PartitionIds();
        ASSERT_EQ(ids_a_.size(), 2u);
        ASSERT_EQ(ids_b_.size(), 2u);
        // The BIOS number is likewise a property of the current disk, hence the switch to B and
        // then back to A; A stays current when the helper returns.
        da_set_param(P::kCurDisk, disk_b_);
        ASSERT_TRUE(da_get_param(P::kDiskHasBiosNum));
        bios_b_ = int32_t(da_get_param(P::kDiskBiosNum));
        da_set_param(P::kCurDisk, disk_a_);
        bios_a_ = int32_t(da_get_param(P::kDiskBiosNum));
        // With equal numbers a lookup by BIOS number could not tell the two disks apart.
        ASSERT_NE(bios_a_, bios_b_);
    }
    da_value disk_a_ = 0, disk_b_ = 0;
    int32_t bios_a_ = 0, bios_b_ = 0;
    std::vector<uint32_t> ids_a_, ids_b_;
};

// rdisk(0) of an entry found on the second BIOS disk names that disk.
TEST_F(BootEntriesOverImages, FirstBiosDiskIsTheBootDisk) {
    OpenTwoDisks();
    FactsEntry e;
    // 0x80 stands for the disk passed as second argument, whatever number the layer gave it: with
    // disk B passed, the answer is disk B.
    e.bios = 0x80;
    // Sector 12288 is the start of B's second partition. A has starts at 2048 and 10240 only, so
    // the same entry finds nothing when A is passed.
    e.offset = 4096 + 8192;
    EXPECT_EQ(find_entry_disk(e, disk_b_), disk_b_);
    EXPECT_EQ(find_entry_partition(e, disk_b_, 2), ids_b_[1]);
    EXPECT_EQ(find_entry_partition(e, disk_a_, 2), 0u) << "no such start on the first disk";
    // The direct lookups take no context disk: a number or signature must belong to a disk of the
    // layer, otherwise the answer is 0.
    EXPECT_EQ(find_disk_by_bios_number(bios_b_), disk_b_);
    EXPECT_EQ(find_disk_by_nt_signature(0x22222222), disk_b_);
    EXPECT_EQ(find_disk_by_nt_signature(0x33333333), 0u);
    EXPECT_EQ(find_disk_by_bios_number(0x90), 0u);
}

// With both facts the live lookup takes the BIOS number, the offline one
// the signature; a start alone picks the partition even beside a number.
TEST_F(BootEntriesOverImages, BiosNumberFirstLiveSignatureFirstOffline) {
    OpenTwoDisks();
    FactsEntry e;
    // The facts disagree on purpose: the BIOS number points to B, the signature and the start to
    // A, and the partition number to the second partition while the start is that of the first.
    e.bios = bios_b_;
    e.signature = 0x11111111;
    e.offset = 2048;
    e.partition = 2;
    // The layer may have given B the number 0x80. The entry then means the disk passed in, which
    // is A, and start 2048 is found there; with any other number the lookup goes to B, whose
    // partitions start at 4096 and 12288, and finds none.
    EXPECT_EQ(find_entry_disk(e, disk_a_), bios_b_ == 0x80 ? disk_a_ : disk_b_);
    EXPECT_EQ(find_entry_partition(e, disk_a_, 2), bios_b_ == 0x80 ? ids_a_[0] : 0u);
    auto live = create_computers_workspace();
    auto snap = create_offline_computers_workspace(*live);
    auto di = snap->computers()->current()->disks();
    auto first = di->current();
    di->next();
    auto second = di->current();
    // B is passed as the context disk, yet the answer lies on A: offline the signature decides.
    // The last argument 0 asks for the OS device, 1 for the loader's, about which this entry knows
    // nothing.
    auto p = resolve_entry_device(e, *second, 2, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->disk()->signature(), 0x11111111u);
    EXPECT_EQ(p->start(), 2048u);
    EXPECT_EQ(resolve_entry_device(e, *second, 2, 1), nullptr) << "no loader device";
    EXPECT_EQ(resolve_entry_device(e, *second, 2, 2), nullptr);
    // Without a signature, 0x80 names the given disk itself.
    FactsEntry boot;
    boot.bios = 0x80;
    // Start 4096 exists on B alone, so this result also confirms that the second disk of the
    // snapshot is B.
    boot.offset = 4096;
    auto q = resolve_entry_device(boot, *second, 2, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->disk()->signature(), 0x22222222u);
}

// A start past 2^32 sectors is compared in full: the partition whose start
// has the same low 32 bits is not it.
TEST_F(BootEntriesOverImages, StartPastTwoTebibytes) {
    // This is 4294969344. Cut to 32 bits it becomes 2048, the start of the first partition, so a
    // narrowed comparison would return ids[0] instead of ids[1].
    const uint64_t far = (1ull << 32) + 2048;
    const std::string img = FarLogicalImage("be_far.img", far);
    ASSERT_FALSE(img.empty()) << "the fixture was not read back by sfdisk";
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value disk = da_get_param(P::kCurDisk);
    std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(find_partition_by_start(disk, far), ids[1]);
    EXPECT_EQ(find_partition_by_start(disk, 2048), ids[0]);
    // The start has to match exactly; a sector inside the partition does not find it.
    EXPECT_EQ(find_partition_by_start(disk, far + 1), 0u);
    FactsEntry e;
    e.bios = 0x80;
    e.offset = far;
    EXPECT_EQ(find_entry_partition(e, disk, 2), ids[1]);
}

}  // namespace

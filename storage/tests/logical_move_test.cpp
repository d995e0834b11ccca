// Moving a logical partition as the partition commands do (the entry taken
// out and put at its new place in one write): its extended boot record
// leaves the chain, the extended partition starts at its first record, the
// later records link right, and a partition may never be laid over a
// record that stays in the chain. Fixtures made by sfdisk, results judged
// by sfdisk and by the sectors written.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/holder_tree.h"
#include "storage/partitions.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"
#include "testkit/tools.h"

namespace {

// A primary, an extended partition with three logical ones (records at
// 12288, 20480, 28672) and a primary after it.
const char* kLayout =
    "label: dos\n"
    "unit: sectors\n"
    "start=2048, size=4096, type=83\n"
    "start=12288, size=22528, type=5\n"
    "start=14336, size=4096, type=83\n"
    "start=22528, size=4096, type=83\n"
    "start=30720, size=4096, type=83\n"
    "start=49152, size=4096, type=83\n";

class LogicalMove : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTool("sfdisk")) return;
        path = TestSupport::MakeImage(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), 32ull << 20);
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(path, kLayout));
        c = TestSupport::StartImages({path});
        d = c->disk(1);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (c) c->release();
    }
    holder* PartitionAt(uint64_t start) {
        holder* found = nullptr;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->is_partition() && h->start == start) found = h;
        });
        return found;
    }
    std::vector<uint64_t> Tables() {
        std::vector<uint64_t> out;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->is_table()) out.push_back(h->start);
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    // The move as the partition commands make it: a deletion whose write
    // waits for the new entry.
    partition_holder* Move(uint64_t from, uint64_t to, uint64_t rel, uint64_t size) {
        holder* h = PartitionAt(from);
        if (!h) return nullptr;
        partition_record r;
        r.keep_volume = true;
        r.defer_write = true;
        if (!h->delete_partition(true, false, &r, false)) return nullptr;
        partition_holder* p = create_partition(to, rel, size, false, d, 0x83, &r, true);
        if (r.handler) r.handler->release();
        return p;
    }
    std::vector<uint64_t> Writes() {
        std::vector<uint64_t> out;
        for (const auto& call : d->calls)
            if (call.kind == Fdisk::SimpleDisk::kWrite) out.push_back(call.first);
        return out;
    }
    std::string path;
    TestSupport::image_computer* c = nullptr;
    TestSupport::file_disk* d = nullptr;
};

bool Valid(const std::string& image) {
    return TestSupport::RunTool({"sfdisk", "-V", image}).status == 0;
}

}  // namespace

// The first logical partition moved backwards and forwards: the extended
// partition starts at its new record, the old record is never written
// again, the later record whose link is relative to the extended start is
// rewritten before the MBR, and sfdisk reads every partition where it is.
TEST_F(LogicalMove, FirstLogicalMovesAndTheExtendedPartitionFollows) {
    struct Case {
        uint64_t to, rel;
        const char* extended;
    };
    for (const Case& k : {Case{8192, 1024, "start=        7168, size=       27648, type=5"},
                          Case{16384, 2048, "start=       14336, size=       20480, type=5"}}) {
        SCOPED_TRACE(k.to);
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(path, kLayout));
        c->release();
        c = TestSupport::StartImages({path});
        d = c->disk(1);
        const auto before = TestSupport::ReadFile(path);
        d->calls.clear();
        ASSERT_NE(Move(14336, k.to, k.rel, 4096), nullptr);
        const auto after = TestSupport::ReadFile(path);
        const uint64_t ebr = k.to - k.rel;
        for (uint64_t s : TestSupport::DifferingSectors(before, after))
            EXPECT_TRUE(s == 0 || s == ebr || s == 20480) << "sector " << s << " changed";
        const std::vector<uint64_t> w = Writes();
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back(), 0u) << "the MBR is written last";
        EXPECT_EQ(std::count(w.begin(), w.end(), 12288u), 0) << "the old record was written";
        EXPECT_EQ(std::count(w.begin(), w.end(), 0u), 1) << "one write of the MBR";
        EXPECT_EQ(std::count(w.begin(), w.end(), ebr), 1) << "the new record is written";
        EXPECT_EQ(std::count(w.begin(), w.end(), 20480u), 1)
            << "the record whose link is relative to the extended start is rewritten";
        const std::string dump = TestSupport::SfdiskDump(path);
        EXPECT_NE(dump.find(k.extended), std::string::npos) << dump;
        for (uint64_t s : {uint64_t(k.to), uint64_t(22528), uint64_t(30720)})
            EXPECT_NE(dump.find("start=" + std::string(12 - std::to_string(s).size(), ' ') +
                                std::to_string(s) + ", size=        4096, type=83"),
                      std::string::npos)
                << dump;
        EXPECT_TRUE(Valid(path)) << dump;
        EXPECT_EQ(Tables(), (std::vector<uint64_t>{0, ebr, 20480, 28672}));
        // Read anew, the disk has the same tree.
        c->release();
        c = TestSupport::StartImages({path});
        d = c->disk(1);
        EXPECT_EQ(TestSupport::Layout(d),
                  (std::vector<std::string>{"2048:4096:83", "49152:4096:83",
                                            std::to_string(k.to) + ":4096:83", "22528:4096:83",
                                            "30720:4096:83"}));
        EXPECT_EQ(Tables(), (std::vector<uint64_t>{0, ebr, 20480, 28672}));
    }
}

// A deleted logical partition takes its record out of the chain, planned
// and real: its neighbour in front may then grow over that sector, and the
// chain never passes through the grown file system.
TEST_F(LogicalMove, DeletedLogicalLeavesNoRecordToGrowOver) {
    for (bool apply : {false, true}) {
        SCOPED_TRACE(apply);
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(path, kLayout));
        c->release();
        c = TestSupport::StartImages({path});
        d = c->disk(1);
        holder* l2 = PartitionAt(22528);
        ASSERT_NE(l2, nullptr);
        partition_record r;
        ASSERT_TRUE(l2->delete_partition(apply, false, &r, false));
        if (r.handler) r.handler->release();
        EXPECT_EQ(Tables(), (std::vector<uint64_t>{0, 12288, 28672}));
        // The first logical grows up to the third's record.
        holder* l1 = PartitionAt(14336);
        ASSERT_NE(l1, nullptr);
        partition_record m;
        m.keep_volume = true;
        m.defer_write = true;
        ASSERT_TRUE(l1->delete_partition(apply, false, &m, false));
        ASSERT_NE(create_partition(14336, 2048, 28672 - 14336, false, d, 0x83, &m, apply), nullptr);
        if (m.handler) m.handler->release();
        EXPECT_EQ(Tables(), (std::vector<uint64_t>{0, 12288, 28672}));
        if (apply) {
            const std::string dump = TestSupport::SfdiskDump(path);
            EXPECT_NE(dump.find("start=       14336, size=       14336, type=83"),
                      std::string::npos)
                << dump;
            EXPECT_NE(dump.find("start=       30720, size=        4096, type=83"),
                      std::string::npos)
                << dump;
            EXPECT_EQ(dump.find("start=       22528"), std::string::npos) << dump;
            EXPECT_TRUE(Valid(path)) << dump;
        }
    }
}

// A partition, or a new record, over a record that stays in the chain is
// refused before anything is written; the entry put back where it was
// leaves the table as sfdisk made it.
TEST_F(LogicalMove, NoPartitionIsLaidOverARecordOfTheChain) {
    const std::string dump_before = TestSupport::SfdiskDump(path);
    struct Case {
        uint64_t start, rel, size;
    };
    for (const Case& k : {Case{14336, 2048, 8192},  // grows over the second record
                          Case{20481, 1, 1024}}) {  // its record on the second's
        SCOPED_TRACE(k.start);
        const auto before = TestSupport::ReadFile(path);
        holder* l1 = PartitionAt(14336);
        ASSERT_NE(l1, nullptr);
        partition_record m;
        m.keep_volume = true;
        m.defer_write = true;
        ASSERT_TRUE(l1->delete_partition(true, false, &m, false));
        EXPECT_EQ(create_partition(k.start, k.rel, k.size, false, d, 0x83, nullptr, true), nullptr);
        EXPECT_TRUE(TestSupport::ReadFile(path) == before) << "written before the refusal";
        partition_record back;
        back.identifier = m.identifier;
        back.handler = m.handler;
        back.keep_volume = true;
        ASSERT_NE(create_partition(14336, 2048, 4096, false, d, 0x83, &back, true), nullptr);
        if (back.handler) back.handler->release();
        EXPECT_EQ(TestSupport::SfdiskDump(path), dump_before);
    }
}

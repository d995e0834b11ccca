// The letters of the other operating-system conventions (slots 1, 2, 3, 4,
// 6 and 7) over disks made with sfdisk.
#include <gtest/gtest.h>

#include <map>

#include "storage/holder.h"
#include "storage/letter_order.h"
#include "storage/partitions.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/tools.h"

namespace {

// A test calls Make first, since Letters and At both walk the partition tree of the computer that
// Make leaves in c. Disks are numbered from 1 in the order of the list given to Make.
class LetterOrder : public ::testing::Test {
protected:
    void Make(const std::vector<std::pair<const char*, uint64_t>>& disks) {
        if (!TestSupport::RequireTool("sfdisk")) return;
        std::vector<std::string> paths;
        int n = 0;
        for (const auto& [script, bytes] : disks) {
            paths.push_back(
                TestSupport::MakeImage("letters" + std::to_string(++n) + ".img", bytes));
            ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(paths.back(), script));
        }
        c = TestSupport::StartImages(paths);
        for (size_t i = 0; i < disks.size(); ++i) {
            TestSupport::file_disk* d = c->disk(uint32_t(i + 1));
            // The ASSERT macros return from Make alone, so a failure here ends the setup with the
            // remaining disks not configured.
            ASSERT_NE(d, nullptr);
            // The first image becomes 0x80, the second 0x81 and so on, so list order is also BIOS
            // order.
            d->bios_number = uint8_t(0x80 + i);
            d->has_bios_number = 1;
            // The second argument is the highest head number, counted from 0, so 254 means 255
            // heads.
            d->set_geometry(63, 254);
        }
        // The letters are given to partitions already in the tree, so the tables have to be read
        // before the slots are assigned.
        ASSERT_TRUE(refresh_partitions(c, 0, nullptr));
        assign_letter_slots(c);
    }
    void TearDown() override {
        // c is still null when Make stopped before the images were started.
        if (c) c->release();
    }
    // "start:letter" of every partition of a disk in one slot.
    std::map<uint64_t, char> Letters(uint32_t disk, uint32_t slot) {
        std::map<uint64_t, char> out;
        for_each_in_tree(c->disk(disk)->root, [&](holder* h) {
            if (h->is_partition())
                out[h->start] = char(h->letter(slot) == kNoLetter ? '-' : h->letter(slot));
        });
        return out;
    }
    holder* At(uint32_t disk, uint64_t start) {
        holder* found = nullptr;
        for_each_in_tree(c->disk(disk)->root, [&](holder* h) {
            // The result stays null when no partition starts at that sector, which the callers
            // check before they use it.
            if (h->is_partition() && h->start == start) found = h;
        });
        return found;
    }
    TestSupport::image_computer* c = nullptr;
};

// The active partition is second in the table, so table order and active-first order give
// different letters.
const char* kTwoFat16SecondActive =
    "label: dos\nstart=2048, size=8192, type=6\nstart=10240, size=8192, type=6, bootable\n"
    "start=18432, size=8192, type=7\n";
const char* kOneFat16 = "label: dos\nstart=2048, size=8192, type=6\n";

}  // namespace

// In slot 2 the active partition at 10240 takes C, the second disk's only one takes D, and the one
// left over at 2048 gets E. Slot 1 ignores the active flag and gives C, D and then E.
TEST_F(LetterOrder, SlotsFollowTheirClassesAndTheActivePartition) {
    Make({{kTwoFat16SecondActive, 32ull << 20}, {kOneFat16, 16ull << 20}});
    struct Case {
        uint32_t slot;
        std::map<uint64_t, char> first, second;
    };
    const Case cases[] = {
        // All FAT16 in table order, disk by disk.
        {1, {{2048, 'C'}, {10240, 'D'}, {18432, '-'}}, {{2048, 'E'}}},
        // One per disk, the active one first; the rest in the per-disk passes.
        {2, {{2048, 'E'}, {10240, 'C'}, {18432, '-'}}, {{2048, 'D'}}},
        {3, {{2048, 'E'}, {10240, 'C'}, {18432, '-'}}, {{2048, 'D'}}},
        // LBA or NTFS: the first match of each disk.
        {4, {{2048, '-'}, {10240, '-'}, {18432, 'C'}}, {{2048, '-'}}},
        // FAT or NTFS, all of them, the active one first.
        {7, {{2048, 'D'}, {10240, 'C'}, {18432, 'E'}}, {{2048, 'F'}}},
    };
    for (const Case& cs : cases) {
        EXPECT_EQ(Letters(1, cs.slot), cs.first) << "slot " << cs.slot;
        EXPECT_EQ(Letters(2, cs.slot), cs.second) << "slot " << cs.slot;
    }
}

TEST_F(LetterOrder, LogicalPartitionsComeAfterThePrimariesOfAllDisks) {
    Make({{"label: dos\nstart=2048, size=8192, type=6\nstart=10240, size=40960, type=5\n"
           "start=12288, size=8192, type=6\nstart=22528, size=8192, type=7\n",
           32ull << 20},
          {kOneFat16, 16ull << 20}});
    // The logical partition at 12288 gets E because D has already gone to the primary of disk 2.
    EXPECT_EQ(Letters(1, 1), (std::map<uint64_t, char>{{2048, 'C'}, {12288, 'E'}, {22528, '-'}}));
    EXPECT_EQ(Letters(2, 1), (std::map<uint64_t, char>{{2048, 'D'}}));
    EXPECT_EQ(Letters(1, 7), (std::map<uint64_t, char>{{2048, 'C'}, {12288, 'E'}, {22528, 'F'}}));
}

TEST_F(LetterOrder, PartitionsBeyondTheBiosReachAreMarked) {
    // 255 heads and 63 sectors reach 1024 cylinders: about 7.8 GiB.
    Make({{"label: dos\nstart=2048, size=2097152, type=6\nstart=18874368, size=1048576, type=6\n",
           10ull << 30}});
    holder* near = At(1, 2048);
    holder* far = At(1, 18874368);
    ASSERT_NE(near, nullptr);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(near->letter(1), 'C');
    EXPECT_EQ(near->letter_flags(1), kLetterBiosChecked);
    EXPECT_EQ(far->letter(1), 'D');
    EXPECT_EQ(far->letter_flags(1), kLetterBiosChecked | kLetterBeyondBios);
    EXPECT_EQ(far->letter_flags(7) & kLetterBeyondBios, 0u)
        << "slots 6 and 7 do not check the reach";
}

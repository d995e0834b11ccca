/*
 * Checks the helpers that turn error numbers, disk names and holders into text, and that asking
 * for a holder's name leaves the layer's selection as it was. The ErrorText and
 * PartitionDeviceName tests are tables that need no disk. The fixture tests open a small
 * DOS-partitioned image through LayerTest and compare a snapshot of the selection taken before the
 * calls with one taken after them. Build has to run first in those tests, because it fills the
 * partition ids they index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;

namespace {

// Converts to UTF-8 so that results compare with plain literals and print readably when a check
// fails.
std::string A(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The history length is part of the snapshot, so a helper that put the selection back but left the
// journal longer or shorter would still differ.
std::vector<da_value> Selection() {
    return {da_get_param(P::kComputer), da_get_param(P::kCurDisk), da_get_param(P::kHolder),
            da_get_param(P::kHistoryLen)};
}

}  // namespace

TEST(HolderErrorText, ResizerNumbersAndOwnTexts) {
    struct Case {
        uint32_t number;
        const char* own;
        const char* text;
    } cases[] = {
        {0x70003, nullptr, "Read error"},
        {0x70022, nullptr, "Operation canceled by user"},
        {0x70025, "ignored", "Index corrupted"},
        {0x7000C, nullptr, "Unknown resize error"},  // in the range, no row
        {0x1234, "own text", "own text"},
        {0x1234, nullptr, "Unknown resize error"},
    };
    // A number with a catalogue row wins over the error's own text, as 0x70025 shows. 0x1234 has
    // no row: it answers its own text, and the general resize message when it has none.
    for (const Case& k : cases) {
        // Starts filled, so a call that appended to the string or left it untouched would not
        // match.
        Processor::String out(u"old");
        const Common::Error e =
            k.own ? Common::Error(0, k.number, k.own) : Common::Error(0, k.number);
        EXPECT_EQ(A(ErrorText(out, e)), k.text) << std::hex << k.number;
    }
    Processor::String out(u"old");
    EXPECT_EQ(A(ErrorText(out, Common::Error())), "") << "success has no text";
    // Checked by a part of the text only. In UTF-8 the no-break space is the two bytes C2 A0, so
    // an ordinary space in the name would not be found.
    const std::string product = A(ErrorText(out, Common::Error(0, 0x7001F)));
    EXPECT_NE(product.find("Qorvane\u00A0Tessarin"), std::string::npos)
        << "the product name is joined by a no-break space";
}

// Every resizer number of the table has its own catalogue text.
TEST(HolderErrorText, EveryResizerNumberOfTheTable) {
    struct Case {
        uint32_t number;
        const char* text;
    } cases[] = {
        {0x70002, "Not enough memory"},
        {0x70003, "Read error"},
        {0x70004, "Write error"},
        {0x70005, "Invalid format"},
        {0x70006, "Invalid partition size"},
        {0x70007, "Format impossible"},
        {0x70008, "Resize impossible"},
        {0x70009, "Unable to set volume label"},
        {0x7000A, "Unsupported file system version"},
        {0x7000B, "FAT corrupted"},
        {0x7000E, "Directory corrupted"},
        {0x7000F, "Invalid file size"},
        {0x70010, "Unsupported file system"},
        {0x70012, "I-node corrupted"},
        {0x70013, "Inconsistent link count"},
        {0x70014, "Invalid block list"},
        {0x70015, "Disk is full"},
        {0x70016, "Block bitmap corrupted"},
        {0x70017, "I-node bitmap corrupted"},
        {0x70018, "MFT bitmap corrupted"},
        {0x70019, "File record corrupted"},
        {0x7001A, "Invalid file reference"},
        {0x7001B, "Attribute list corrupted"},
        {0x7001C, "Run list corrupted"},
        {0x7001D, "Node corrupted"},
        {0x7001E, "Journal contains unfinished transactions"},
        {0x70020, "The archive is corrupted"},
        {0x70021, "Unable to create volume snapshot"},
        {0x70022, "Operation canceled by user"},
        {0x70023, "Partition with bad blocks cannot be resized"},
        {0x70024, "Merge impossible"},
        {0x70025, "Index corrupted"},
    };
    // Each error also carries a text of its own, so a number whose row was lost could not pass by
    // accident.
    for (const Case& k : cases) {
        Processor::String out;
        EXPECT_EQ(A(ErrorText(out, Common::Error(0, k.number, "own text"))), k.text)
            << std::hex << k.number;
    }
}

// The kernel's partition names: a disk name ending in a digit takes "p"
// before the number (an NVMe, MMC or loop disk was named "loop551" for
// "loop55p1").
TEST(PartitionDeviceName, TheKernelsNamingRule) {
    // The last character of the disk name decides: "hdb" with 12 gives "hdb12", while "nvme0n1"
    // with 2 gives "nvme0n1p2". The "?" of "sd?" is no digit, so the number follows it directly.
    const struct {
        const char16_t* disk;
        uint32_t number;
        const char* name;
    } cases[] = {
        {u"sda", 1, "sda1"},          {u"hdb", 12, "hdb12"},        {u"sd?", 3, "sd?3"},
        {u"nvme0n1", 2, "nvme0n1p2"}, {u"mmcblk0", 1, "mmcblk0p1"}, {u"loop55", 1, "loop55p1"},
        {u"md127", 4, "md127p4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(A(PartitionDeviceName(Processor::String(c.disk), c.number)), c.name) << c.name;
}

class HolderNamesIntegration : public LayerTest {
protected:
    // An ASSERT in here leaves only this function, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void Build() {
        img_ = MakeImage("n1.img", 64ull << 20);
        // The second line names no start, so sfdisk places that partition after the first one.
        ASSERT_TRUE(Sfdisk(img_, "label: dos\n2048,8192,83\n,8192,7\n"));
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 2u);
        // The walk in PartitionIds moves the holder selection. Clearing it gives the tests a known
        // start, from which a helper that leaves a holder selected is noticed.
        da_set_param(P::kHolder, 0);
    }
    std::string img_;
    std::vector<uint32_t> ids_;
};

TEST_F(HolderNamesIntegration, NamesOfPartitionsLeaveTheSelection) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_NO_FATAL_FAILURE(Build());
    const auto before = Selection();
    for (size_t i = 0; i < ids_.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        Processor::String out;
        // Zero stands for a partition without a letter; the display name then falls back to disk
        // and partition number, "1-1" for the first.
        EXPECT_EQ(HolderLetter(ids_[i]), 0u);
        EXPECT_EQ(HolderDisplayName(out, ids_[i]), 1u);
        EXPECT_EQ(A(out), "1-" + n);
        EXPECT_EQ(HolderText(out, 1, ids_[i]), 1u);
        {
            // The BIOS-style name follows the disk's BIOS number when it has one.
            const bool has = da_get_param(P::kDiskHasBiosNum) != 0;
            // BIOS numbers of hard disks start at 128, so number 128 gives "d(0)p(1)" for the
            // first partition; without a BIOS number the disk part is "?".
            const std::string disk =
                has ? std::to_string(da_get_param(P::kDiskBiosNum) - 128) : "?";
            EXPECT_EQ(A(out), "d(" + disk + ")p(" + n + ")");
        }
        EXPECT_EQ(HolderText(out, 2, ids_[i]), 1u);
        const std::string sys =
            A(Processor::String(da_text(da_get_param(P::kDiskSysname)).c_str()));
        // The system name may be empty for an image, and then there is nothing to compare form 2
        // with.
        if (!sys.empty()) {
            EXPECT_EQ(out, PartitionDeviceName(
                               Processor::String(da_text(da_get_param(P::kDiskSysname)).c_str()),
                               uint32_t(i + 1)));
        }
        // Form 3 is not known to HolderText: it answers 0 and must leave the caller's string
        // alone, which the preset text proves.
        out = Processor::String(u"kept");
        EXPECT_EQ(HolderText(out, 3, ids_[i]), 0u);
        EXPECT_EQ(A(out), "kept");
        EXPECT_EQ(Selection(), before) << i;
    }
    // A holder that does not exist changes nothing either.
    Processor::String out;
    HolderDisplayName(out, 0x7FFFFFF0u);
    EXPECT_EQ(HolderLetter(0x7FFFFFF0u), 0u);
    EXPECT_EQ(Selection(), before);
}

TEST_F(HolderNamesIntegration, LetterNameAndObjectIdText) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_NO_FATAL_FAILURE(Build());
    // The letter is written to the selected partition, so the id has to be set before it.
    da_set_param(P::kId, ids_[1]);
    da_set_param(P::kLetter, 'D');
    ASSERT_EQ(da_get_param(P::kLetter), da_value('D'))
        << "the layer gave no letter to the partition";
    // Drops the holder again, so that the helpers must find the partition by the id they are given
    // and not by the current selection.
    da_set_param(P::kHolder, 0);
    const auto before = Selection();
    Processor::String out;
    EXPECT_EQ(HolderLetter(ids_[1]), uint16_t('D'));
    HolderDisplayName(out, ids_[1]);
    EXPECT_EQ(A(out), "D:");
    EXPECT_EQ(Selection(), before);

    // Built from the current computer and disk, so its id text can be compared with what the layer
    // answers for the same selection.
    Processor::AutoRef<Holder> disk(static_cast<Holder*>(new DiskImpl(
        uint32_t(da_get_param(P::kComputer)), uint32_t(da_get_param(P::kCurDisk)), -1)));
    EXPECT_EQ(ObjectIdText(disk.Raw(), out), 1u);
    const da_value v = da_get_param(P::kStrid);
    EXPECT_EQ(A(out), A(Processor::String(da_text(v).c_str())));
    // Freed only after the comparison above has read the text.
    da_free_text(v);
    EXPECT_EQ(Selection(), before);
}

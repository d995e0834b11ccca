// A Windows partition that the restore puts under another number: the
// archived disk holds a FAT32 partition (mkfs.fat, mcopy) with an NT 5
// loader and a boot.ini that names it as partition 1; the wizard restores
// it into the free space behind a partition of the second disk. Afterwards
// the copy's boot.ini (mtype) names the number sfdisk gives the copy, the
// BIOS disk numbers and every other text of the file stay, the copy passes
// fsck.fat and the archived disk is untouched.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "processor/diskadm/da_objects.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

// Counted in 512-byte sectors: the archived partition is 81920 sectors (40 MiB) and the one
// already on the target is 16384 (8 MiB). Both begin at 2048, so a start other than kStart tells
// the restored copy from the partition that was there.
constexpr uint64_t kStart = 2048, kSectors = 81920, kTaken = 16384;

// The partition number stands twice, in the default line and in the system's entry, so both must
// change while rdisk(0) and the rest stay.
const std::string kBootIni =
    "[boot loader]\r\ntimeout=30\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Windows XP\" /fastdetect\r\n";

// The cast keeps bytes above 127 from reaching tolower as negative values, for which its behaviour
// is undefined.
std::string Lower(std::string t) {
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// The partition number sfdisk -d gives the entry that starts at the sector
// (0 when there is none).
uint32_t NumberAt(const std::string& img, uint64_t start) {
    std::istringstream dump(TestSupport::SfdiskDump(img));
    for (std::string line; std::getline(dump, line);) {
        std::string flat = line;
        // sfdisk pads its numbers with blanks, so they are dropped before the search. The comma
        // ends the number: without it a search for 2048 would also match 20480.
        std::erase(flat, ' ');
        if (flat.find("start=" + std::to_string(start) + ",") == std::string::npos) continue;
        const size_t colon = line.find(" :");
        if (colon == std::string::npos || colon == 0) continue;
        // The number is the run of digits that ends the device name, read backwards from the
        // colon: "target.img2 : start=" stops at the "g" and gives 2.
        size_t digits = colon;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
        if (digits < colon) return uint32_t(std::stoul(line.substr(digits, colon - digits)));
    }
    return 0;
}

class RestoreBootIniIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        for (const char* tool : {"mkfs.fat", "mcopy", "mtype", "fsck.fat"})
            if (!TestSupport::HaveTool(tool)) return false;
        const std::string source =
            MakeDisk("source.img", 64u << 20,
                     "label: dos\nlabel-id: 0x5eed0021\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=c\n");
        // The partition already here takes the first entry, so that the copy behind it cannot be
        // number 1 again.
        const std::string target =
            MakeDisk("target.img", 128u << 20,
                     "label: dos\nlabel-id: 0x5eed0022\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kTaken) + ", type=83\n");
        if (source.empty() || target.empty()) return false;
        const std::string ini = dir_.Write("boot.ini", kBootIni);
        const std::string ntldr = dir_.Write("ntldr", "MZ....OS Loader V5.1....");
        const std::string in = source + "@@" + std::to_string(kStart * 512);
        // The units differ: --offset takes sectors, the size is in KiB blocks (81920 / 2 = 40960),
        // and the mtools "@@" offset is in bytes. One sector a cluster gives the volume the more
        // than 65525 clusters FAT32 needs.
        if (TestSupport::RunTool({"mkfs.fat", "-F", "32", "-s", "1", "--offset",
                                  std::to_string(kStart), source, std::to_string(kSectors / 2)})
                    .status != 0 ||
            TestSupport::RunTool({"mmd", "-i", in, "::/WINDOWS"}).status != 0 ||
            TestSupport::RunTool({"mcopy", "-i", in, ini, ntldr, "::/"}).status != 0)
            return false;
        // The order matters: the test reads the archived disk as index 0 and the restored one as
        // index 1.
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }
};

TEST_F(RestoreBootIniIntegration, TheMovedPartitionsBootIniNamesItsNewNumber) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mmd", "mtype", "fsck.fat"}))
        return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("windows.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "windows.qar");
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
        return part && part->FirstSector() == kStart;
    });
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    // Only the target's space passes: it has 262144 - 18432 = 243712 sectors free behind its
    // partition, while the source has 131072 - 83968 = 47104, fewer than kSectors.
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
        return space && space->SectorCount() > kSectors;
    });
    // On to the summary with each page's default.
    for (int32_t page = 0; page < 12 && w->getCurrentPageId() != kSummaryPageId; ++page) {
        // A fatal failure in a helper returns from that helper alone, so the loop has to look for
        // it itself.
        if (HasFatalFailure()) break;
        NextWithoutBox(w);
        if (w->getCurrentPageId() == FXQRestorePageId::NextSelection) {
            NoFurtherItem(w);
        }
    }
    ProceedToSuccess(w);
    if (HasFatalFailure()) return;
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target);
    TestSupport::DumpEntry copy;
    // The type rules out the target's own partition as well, which is 83. With no match,
    // copy.start stays 0 and the next check stops the test.
    for (const TestSupport::DumpEntry& e : entries)
        if (e.start != kStart && e.type == 0x0c) copy = e;
    ASSERT_NE(copy.start, 0u) << TestSupport::SfdiskDump(target);
    const uint32_t number = NumberAt(target, copy.start);
    // With number 1 the expected text would equal the archived one, and an unchanged boot.ini
    // would pass; 0 means that no entry was found.
    ASSERT_GT(number, 1u) << TestSupport::SfdiskDump(target);

    const std::string in = target + "@@" + std::to_string(copy.start * 512);
    const Platform::RunResult ini = TestSupport::RunTool({"mtype", "-i", in, "::/boot.ini"});
    ASSERT_EQ(ini.status, 0) << ini.err;
    std::string expected = kBootIni;
    const std::string named = "partition(" + std::to_string(number) + ")";
    // 12 is the length of "partition(1)". The search goes on behind the text just put in, so each
    // place is replaced once.
    for (size_t at = 0; (at = expected.find("partition(1)", at)) != std::string::npos;
         at += named.size())
        expected.replace(at, 12, named);
    // Letter case is ignored, but every other character counts, line ends included.
    EXPECT_EQ(Lower(ini.out), Lower(expected));
    const Platform::RunResult fsck = TestSupport::RunTool(
        {"fsck.fat", "-n", DaKit::ExtractSectors(target, copy.start, copy.size)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

}  // namespace

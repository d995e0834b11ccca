// disk_list IMAGE...
// Puts each disk image into a partition manager of its own, lets the scheme
// manager read them with every scheme driver (one refresh, as the programs
// do at start), and prints the head layer disk by disk: every portion with
// its id, primaries, logicals of the extended chain and hidden types of MBR
// disks, GPT entries with their names, Apple map entries, and free regions;
// then the volumes that software RAID or dynamic disks make of them.
// Nothing is written to the images.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/gpt/ps_gpt_driver.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/master.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/ps_manager.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_drivers.h"

namespace {

using namespace Fdisk;

// One line of a disk's table. Start and size count sectors, and the rows are sorted by start
// before printing.
struct Row {
    uint32_t portion_id = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    bool free = false;
    std::string what;
};

// What a head-layer portion says of itself.
class Describe final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    // The text stays empty here, because the partition type and hidden state come from the disk's
    // table, which MbrWhat searches by start sector.
    void Visit(MbrLocation& l) override {
        disk = l.GetDiskId();
        start = l.GetStart();
        size = l.GetRecordedSize();
        mbr = true;
    }
    void Visit(GptLocation& l) override {
        disk = l.GetDiskId();
        start = l.GetStart();
        size = l.GetSize();
        unique = l.GetPartitionGuid();
        type = l.GetTypeGuid();
        gpt = true;
    }
    // A raw location sets no start, so its row begins at sector 0.
    void Visit(RawLocation& l) override {
        disk = l.GetDiskId();
        size = l.GetSize();
    }
    void Visit(ApplePTLocation& l) override {
        disk = l.GetDiskId();
        start = l.GetStart();
        size = l.GetSize();
        const auto name = l.GetTypeName();
        // The length is bounded by the array, since a name that fills it has no terminating zero.
        what = "Apple " + std::string(name.data(), strnlen(name.data(), name.size()));
    }
    // Volumes over several disks belong to no one disk.
    void Visit(MDLocation& l) override {
        // Disk stays 0 for this and the other volume kinds, which keeps them out of the disk
        // tables and lets PrintVolumes pick them up.
        size = l.GetSize();
        what = "software RAID level " + std::to_string(l.GetLevel()) + " over " +
               std::to_string(l.GetDiskCount()) + " disks";
    }
    void Visit(MDLiveLocation& l) override {
        size = l.GetSize();
        what = "running software RAID level " + std::to_string(l.GetLevel());
    }
    void Visit(LdmLocation& l) override {
        size = l.GetSize();
        what = "dynamic volume of " + std::to_string(l.GetExtents().size()) + " extents";
    }
    // Zero means no single disk. Real ids start at 1, because main uses the argument position.
    uint32_t disk = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    bool mbr = false;
    bool gpt = false;
    std::string what;
    Guid unique;
    Guid type;
};

// Sorts the drivers by kind as each one accepts this visitor. The pointers are borrowed, so they
// must not be used once the computer that holds the drivers is gone.
class FindDrivers final : public PSDriverVisitor {
public:
    using PSDriverVisitor::Visit;
    void Visit(PSMbrDriver& d) override { mbr.push_back(&d); }
    void Visit(PSGptDriver& d) override { gpt.push_back(&d); }
    void Visit(PSLdmDriver& d) override { ldm.push_back(&d); }
    std::vector<PSMbrDriver*> mbr;
    std::vector<PSGptDriver*> gpt;
    std::vector<PSLdmDriver*> ldm;
};

// Encodes unit by unit, with one byte below 0x80, two below 0x800 and otherwise three. The unit
// 0xE9 becomes C3 A9.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Describes the partition that begins at the given sector, for example "logical 0x83 hidden". Free
// regions are passed over, and any used region that is not primary is called logical. A start with
// no match gives "?".
std::string MbrWhat(const Mbr::MbrDisk& disk, uint64_t start) {
    for (const Mbr::Region& r : disk.Layout()) {
        if (r.start != start || r.kind == Mbr::Region::Free) continue;
        char text[80];
        std::snprintf(text, sizeof text, "%s 0x%02X%s%s",
                      r.kind == Mbr::Region::Primary ? "primary" : "logical", r.real_type,
                      r.mode == Mbr::Hidden          ? " hidden"
                      : r.mode == Mbr::HiddenAsEmpty ? " hidden-as-empty"
                                                     : "",
                      r.boot == 0x80 ? " active" : "");
        return text;
    }
    return "?";
}

// Looks the entry up by its unique GUID, since many partitions can share a type GUID. Without a
// match only the type is shown.
std::string GptWhat(const Gpt::GptPartitions& table, const Guid& unique, const Guid& type) {
    for (const Gpt::GptEntry& e : table.Entries())
        if (e.unique == unique) return Gpt::GuidText(type) + "  " + Utf8(e.Name());
    return Gpt::GuidText(type);
}

void PrintDisk(Computer& computer, uint32_t disk_id, const std::string& path,
               const FindDrivers& drivers) {
    SimpleDisk* device = computer.GetDisks().at(disk_id)->GetSimpleDisk();
    std::printf("%s: %" PRIu64 " sectors of %u bytes\n", path.c_str(), device->SectorCount(),
                device->SectorSize());
    // The first driver that returns a table for this disk wins; null from all of them means there
    // is none of that kind.
    const Mbr::MbrDisk* mbr = nullptr;
    for (PSMbrDriver* d : drivers.mbr)
        if (!mbr) mbr = d->GetDisk(disk_id);
    const Gpt::GptPartitions* gpt = nullptr;
    for (PSGptDriver* d : drivers.gpt)
        if (!gpt) gpt = d->GetTable(disk_id);

    // GPT is tested first because such a disk normally carries a protective MBR too, which would
    // otherwise be listed as its real table.
    if (gpt) {
        std::printf(
            "  GPT, disk %s, read from the %s copy, usable sectors %" PRIu64 "-%" PRIu64 "\n",
            Gpt::GuidText(gpt->GetHeader().disk_guid).c_str(),
            gpt->FromAlternate() ? "alternate" : "primary", gpt->FirstUsable(), gpt->LastUsable());
        if (!gpt->Damaged().empty())
            std::printf("  table damaged: %s; changes refused\n", gpt->Damaged().c_str());
    } else if (mbr) {
        std::printf("  MBR, extended boot records at:");
        for (uint64_t s : mbr->TableSectors()) std::printf(" %" PRIu64, s);
        std::printf("%s\n", mbr->TableSectors().empty() ? " (none)" : "");
        if (mbr->Broken())
            std::printf("  table damaged: %s; changes refused\n", mbr->Broken()->c_str());
        for (const std::string& r : mbr->Repairs())
            std::printf("  chain repair waiting for a change of this disk: %s\n", r.c_str());
    } else {
        std::printf("  no partition table the system knows\n");
    }
    // Asked apart from the table kind, since a dynamic disk also has an MBR or GPT of its own.
    for (PSLdmDriver* d : drivers.ldm) {
        const std::string why = d->Damaged(disk_id);
        if (!why.empty()) std::printf("  dynamic disk damaged: %s; changes refused\n", why.c_str());
    }

    std::vector<Row> rows;
    for (const auto& [id, p] : computer.GetManager().GetHeadLayer()) {
        // A fresh visitor for each portion, because a visit sets only some of the fields and the
        // rest must still hold their defaults.
        Describe v;
        p.GetLocation().Accept(v);
        // Every portion of the computer passes through here, so those of other disks and the
        // volumes with disk 0 are dropped.
        if (v.disk != disk_id) continue;
        // "whole disk" remains when no case below applies, as for a used raw portion. Free space
        // is tested first, because a free region has a location too and would otherwise be looked
        // up as a partition. The table pointers are tested along with the flags, since either may
        // be null.
        Row r{id, v.start, v.size, p.IsEmpty(), "whole disk"};
        if (r.free)
            r.what = "(free)";
        else if (v.mbr && mbr)
            r.what = MbrWhat(*mbr, v.start);
        else if (v.gpt && gpt)
            r.what = GptWhat(*gpt, v.unique, v.type);
        else if (!v.what.empty())
            r.what = v.what;
        rows.push_back(r);
    }
    // The layer is not ordered by position on the disk, so the rows are sorted to follow it.
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.start < b.start; });
    std::printf("  %8s %12s %12s  %s\n", "portion", "start", "sectors", "what");
    for (const Row& r : rows)
        std::printf("  %8u %12" PRIu64 " %12" PRIu64 "  %s\n", r.portion_id, r.start, r.size,
                    r.what.c_str());
}

void PrintVolumes(Computer& computer) {
    bool any = false;
    for (const auto& [id, p] : computer.GetManager().GetHeadLayer()) {
        Describe v;
        p.GetLocation().Accept(v);
        // Only portions tied to no disk that also gave a text are volumes.
        if (v.disk != 0 || v.what.empty()) continue;
        // The heading waits for the first volume, so nothing is printed when there are none.
        if (!any)
            std::printf("volumes over several disks:\n  %8s %12s  %s\n", "portion", "sectors",
                        "what");
        any = true;
        std::printf("  %8u %12" PRIu64 "  %s\n", id, v.size, v.what.c_str());
    }
}

}  // namespace

// Registers the drivers, adds every image that opens, refreshes once and prints. Returns 2 when no
// image is named, 1 when an image or the refresh failed and 0 otherwise. An image that cannot be
// opened does not keep the others from being listed.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
        return 2;
    }
    RegisterAllSchemeDrivers();
    const uint32_t stage = Master::Create();
    const uint32_t computer_id = Master::GetStage(stage).CreateLocalComputer();
    Computer& computer = FindComputer(stage, computer_id);
    int status = 0;
    std::vector<std::pair<uint32_t, std::string>> disks;
    for (int i = 1; i < argc; ++i) {
        try {
            // The id follows the argument position even past a failure: if the second of three
            // images fails, the ids are 1 and 3.
            const uint32_t id = uint32_t(i);
            auto file = std::make_unique<ImageFileDisk>(argv[i]);
            // Image files have no geometry of their own; tools take 255
            // heads of 63 sectors for them.
            file->SetGeometry(63, 254);
            computer.AddDisk(std::make_unique<DeviceDisk>(id, std::move(file)));
            // Reached only once the disk has been added, so PrintDisk can look up every id in this
            // list.
            disks.emplace_back(id, argv[i]);
        } catch (const Common::Error& e) {
            std::fprintf(stderr, "%s: cannot be opened (error 0x%X)\n", argv[i], e.Code());
            status = 1;
        }
    }
    try {
        // All disks must be in place before this single refresh, because a volume may have its
        // parts on several of them.
        computer.GetManager().Refresh(PSManager::kFullRefresh);
        // Filled after the refresh, so that the tables asked for below have been read.
        FindDrivers drivers;
        for (const auto& [id, d] : computer.GetDriverFactory().GetDrivers()) d->Accept(drivers);
        for (const auto& [id, path] : disks) PrintDisk(computer, id, path, drivers);
        PrintVolumes(computer);
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "the disks could not be read (error 0x%X)\n", e.Code());
        status = 1;
    }
    // Runs after a caught error as well. The computer reference and the driver pointers must not
    // be used past this point.
    Master::Destroy();
    return status;
}

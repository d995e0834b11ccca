// disk_list IMAGE...
// Reads each disk image with the partition manager's MBR and GPT code and
// prints what it finds: the partitions and free regions of an MBR disk
// (primaries, logicals of the extended chain, hidden types), and the
// entries of a GPT disk with the copy they were read from.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/mbr/mbr_disk.h"

namespace {

using namespace Fdisk;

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

const char* ModeText(Mbr::HiddenMode m) {
    switch (m) {
        case Mbr::Hidden: return " hidden";
        case Mbr::HiddenAsEmpty: return " hidden-as-empty";
        default: return "";
    }
}

int ListGpt(SimpleDisk& disk, const Mbr::Region& protective) {
    Gpt::GptPartitions table(&disk, protective.start, protective.size);
    if (Common::Error e = table.Load()) {
        std::printf("  GPT: no valid copy of the table (error 0x%X)\n", e.Code());
        return 1;
    }
    const Gpt::Header& h = table.GetHeader();
    std::printf("  GPT, disk %s, read from the %s copy, usable sectors %" PRIu64 "-%" PRIu64 "\n",
                Gpt::GuidText(h.disk_guid).c_str(), table.FromAlternate() ? "alternate" : "primary",
                table.FirstUsable(), table.LastUsable());
    std::printf("  %12s %12s  %-36s  %s\n", "start", "sectors", "type", "name");
    for (const Gpt::GptEntry& e : table.GetLayout()) {
        const uint64_t size = e.last_lba - e.first_lba + 1;
        if (e.IsFree()) {
            std::printf("  %12" PRIu64 " %12" PRIu64 "  (free)\n", e.first_lba, size);
            continue;
        }
        std::printf("  %12" PRIu64 " %12" PRIu64 "  %-36s  %s%s\n", e.first_lba, size,
                    Gpt::GuidText(e.type).c_str(), Utf8(e.Name()).c_str(),
                    (e.attributes & 1) ? " [hardware part]" : "");
    }
    return 0;
}

int ListImage(const std::string& path) {
    ImageFileDisk disk(path);
    // Image files have no geometry of their own; tools take 255 heads of 63
    // sectors for them.
    disk.SetGeometry(63, 254);
    std::printf("%s: %" PRIu64 " sectors of %u bytes\n", path.c_str(), disk.SectorCount(), disk.SectorSize());
    Mbr::MbrDisk mbr(&disk);
    if (Common::Error e = mbr.Parse()) {
        std::printf("  no MBR (error 0x%X)\n", e.Code());
        return 1;
    }
    if (mbr.Broken()) std::printf("  extended chain broken: %s\n", mbr.Broken()->c_str());
    const auto layout = mbr.Layout();
    for (const Mbr::Region& r : layout)
        if (r.kind == Mbr::Region::Primary && r.real_type == Mbr::kProtectiveType) return ListGpt(disk, r);

    std::printf("  MBR, extended boot records at:");
    for (uint64_t s : mbr.TableSectors()) std::printf(" %" PRIu64, s);
    std::printf("%s\n", mbr.TableSectors().empty() ? " (none)" : "");
    std::printf("  %-8s %12s %12s  %s\n", "kind", "start", "sectors", "type");
    for (const Mbr::Region& r : layout) {
        const char* kind = r.kind == Mbr::Region::Primary       ? "primary"
                           : r.kind == Mbr::Region::LogicalPart ? "logical"
                                                                : "free";
        if (r.kind == Mbr::Region::Free) {
            std::printf("  %-8s %12" PRIu64 " %12" PRIu64 "\n", kind, r.start, r.size);
            continue;
        }
        std::printf("  %-8s %12" PRIu64 " %12" PRIu64 "  0x%02X%s%s\n", kind, r.start, r.size, r.real_type,
                    ModeText(r.mode), r.boot == 0x80 ? " active" : "");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            status |= ListImage(argv[i]);
        } catch (const Common::Error& e) {
            std::fprintf(stderr, "%s: cannot be read (error 0x%X)\n", argv[i], e.Code());
            status = 1;
        }
    }
    return status;
}

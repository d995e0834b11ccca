// A dynamic disk's PRIVHEAD, TOCBLOCK, VMDB and VBLK records loaded as the
// LDM driver loads them, over the portions the MBR beneath gives: the input
// is the disk image.
#include <vector>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/mbr/mbr_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every PRIVHEAD and TOCBLOCK resealed, so that mutated headers reach
    // the checks behind their checksums.
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512)
        if (Fdisk::Ldm::HasPrivHeadMagic(&bytes[at]) || Fdisk::Ldm::HasTocMagic(&bytes[at]))
            Fdisk::Ldm::SealHeader(&bytes[at]);
    auto image = Fdisk::FuzzKit::ImageOf(bytes.data(), bytes.size());
    if (!image) return 0;
    // The layer beneath: the partitions of the disk's MBR.
    Fdisk::Ldm::PortionMap portions;
    {
        Fdisk::Mbr::MbrDisk mbr(image.get());
        if (mbr.Parse()) return 0;
        uint32_t id = 10;
        for (const Fdisk::Mbr::Region& r : mbr.Layout()) {
            Fdisk::Ldm::LowerPortion p;
            p.disk_id = 1;
            p.kind = Fdisk::Ldm::LocationKind::kMbr;
            p.empty = r.kind == Fdisk::Mbr::Region::Free;
            p.mbr_type = r.real_type;
            p.start = r.start;
            p.size = r.size;
            portions[id++] = p;
        }
    }
    Fdisk::DeviceDisk disk(1, std::move(image));
    Fdisk::LdmComputer computer;
    Fdisk::LoadLdmDatabase({{1, &disk}}, portions, computer);
    uint64_t sum = computer.groups.size();
    if (const Fdisk::LdmDisk* d = computer.FindDisk(1))
        sum += d->TotalFreeSpace() + uint64_t(d->type);
    Fdisk::FuzzKit::Keep(sum);
    return 0;
}

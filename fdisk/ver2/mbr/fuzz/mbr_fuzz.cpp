// Sector 0 and the extended chain read as the MBR driver reads them: the
// input is the disk image.
#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/mbr/mbr_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = Fdisk::FuzzKit::ImageOf(data, size);
    if (!image) return 0;
    Fdisk::Mbr::MbrDisk disk(image.get());
    if (disk.Parse()) return 0;
    // What the driver makes of a parsed disk: its layout and the chain.
    uint64_t sum = disk.Broken() ? 1 : 0;
    for (const Fdisk::Mbr::Region& r : disk.Layout()) sum += r.start + r.size;
    for (size_t i = 0; i < disk.Logicals().size(); ++i) sum += uint64_t(disk.Style(i));
    for (uint64_t s : disk.TableSectors()) sum += s;
    Fdisk::FuzzKit::Keep(sum);
    return 0;
}

// One database record decoded as the loader decodes the VBLK fragments it
// gathered: the input is the fragment bytes (whole 128-byte fragments).
#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/ldm/ldm_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t count = uint32_t(size / 128);
    if (count == 0 || count > 64) return 0;
    Fdisk::LdmRecord record(count);
    std::copy(data, data + size_t(count) * 128, record.fragments.begin());
    if (Fdisk::UnpackRecord(record).Failed()) return 0;
    Fdisk::FuzzKit::Keep(record.rid + record.name.size() + record.type + record.CommitId());
    return 0;
}

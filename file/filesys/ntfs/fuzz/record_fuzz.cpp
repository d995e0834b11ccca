// Fuzz target of the FILE record checks and the run-list decoder: an input
// is one record image (protected, as on disk). Whatever the bytes, the
// parsers answer an error or a record whose every walk stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/run_list.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1024) return 0;
    const uint32_t record_size = size >= 4096 ? 4096 : 1024;
    std::vector<uint8_t> r(data, data + record_size);
    try {
        ntfs::RemoveUpdateSequence(r.data(), 42, record_size);
        ntfs::CheckRecord(r.data(), record_size);
        for (uint8_t* h = ntfs::FirstHeader(r.data()); h; h = ntfs::NextHeader(r.data(), h)) {
            (void)ntfs::AttributeName(h);
            if (!ntfs::hdr::NonResident(h)) continue;
            const uint32_t at = ntfs::hdr::PairsOffset(h);
            ntfs::RunList l =
                ntfs::RunList::Decode(h + at, ntfs::hdr::Length(h) - at, ntfs::hdr::LowestVcn(h),
                                      ntfs::hdr::HighestVcn(h), 1u << 24);
            std::vector<uint8_t> out(l.EncodedSize());
            l.Encode(out.data(), out.size());
        }
        ntfs::ApplyUpdateSequence(r.data(), record_size);
    } catch (const Common::Error&) {
    }
    return 0;
}

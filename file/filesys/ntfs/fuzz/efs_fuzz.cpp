// Fuzz target of the "$EFS" key search: an input is the attribute's data.
// Whatever the bytes, the search stays inside them and ends in "no key" or
// "damaged", never in a hang or another error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "file/filesys/ntfs/efs_data.h"
#include "file/filesys/ntfs/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> in(data, data + size);
    try {
        ntfs::FindEfsKey(in.data(), in.size());
    } catch (const Common::Error& e) {
        if (e.Code() != ntfs::Err::AccessDenied && e.Code() != ntfs::Err::Corrupted) std::abort();
    }
    return 0;
}

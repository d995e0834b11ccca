// Fuzz target of the $LogFile restart-page checks: an input is one restart
// page as read from disk. The checks answer without reading past the page
// and without looping on hostile client lists.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/filesys/ntfs/log_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> page(data, data + size);
    const bool unprotected =
        ntfs::UnprotectLogPage(page.data(), uint32_t(page.size() / 512 * 512), 0x1e);
    if (!ntfs::CheckRestartPageHeader(page.data(), 0)) return 0;
    if (!ntfs::CheckRestartArea(page.data())) return 0;
    const uint32_t system_page = uint32_t(page[0x10]) | uint32_t(page[0x11]) << 8 |
                                 uint32_t(page[0x12]) << 16 | uint32_t(page[0x13]) << 24;
    if (system_page > page.size()) return 0;
    ntfs::CheckClientLists(page.data(), !unprotected);
    return 0;
}

// A disk image of 3 TiB with an MBR whose logical partition starts past
// 2^32 sectors, for the lookups that must compare full 64-bit starts.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "testkit/shared_images.h"

namespace TestSupport {

// An MBR disk of 3 TiB whose logical partition starts at 2^32 + 2048, past
// what the table's 32-bit fields can hold as a start of their own: sfdisk
// writes the first partition (it refuses the rest on a disk this large),
// the extended partition and its EBR are put in by hand, and sfdisk -d
// reads all three back. Its start's low 32 bits are those of partition 1.
inline std::string FarLogicalImage(const std::string& name, uint64_t far) {
    const std::string img = MakeImage(name, 3ull << 40);
    if (img.empty() || !Sfdisk(img, "label: dos\nlabel-id: 0x0badcafe\n2048,131072,83\n"))
        return {};
    const uint64_t extended = far - 4096;
    auto entry = [](uint8_t type, uint32_t start, uint32_t size) {
        std::vector<uint8_t> e = {0, 0xFE, 0xFF, 0xFF, type, 0xFE, 0xFF, 0xFF};
        for (uint32_t v : {start, size})
            for (int i = 0; i < 4; ++i) e.push_back(uint8_t(v >> (8 * i)));
        return e;
    };
    std::vector<uint8_t> ext = entry(0x05, uint32_t(extended), 2097152);
    WriteAt(img, 446 + 16, ext.data(), ext.size());
    std::vector<uint8_t> ebr(512, 0);
    std::vector<uint8_t> logical = entry(0x83, 4096, 131072);
    std::copy(logical.begin(), logical.end(), ebr.begin() + 446);
    ebr[510] = 0x55;
    ebr[511] = 0xAA;
    WriteAt(img, extended * 512, ebr.data(), ebr.size());
    std::vector<DumpEntry> seen = SfdiskEntries(img);
    if (seen.size() != 3 || seen[2].start != far) return {};
    return img;
}

}  // namespace TestSupport

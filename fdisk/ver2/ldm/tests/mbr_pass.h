// The MBR pass of the driver tests: one portion per partition entry of each
// raw disk's sector 0, optionally one free portion on a disk without
// entries; portions of other kinds pass through.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/raw_location.h"
#include "processor/byte_order.h"

namespace LdmTest {

inline Fdisk::PortionMap MbrEntries(uint32_t driver, const Fdisk::PortionMap& head,
                                    bool free_when_empty) {
    using namespace Fdisk;
    PortionMap out;
    for (const auto& [id, p] : head) {
        GetRawLocationVisitor raw;
        p.GetLocation().Accept(raw);
        if (!raw.found) {
            out.emplace(id, p);
            continue;
        }
        SimpleDisk* disk = p.GetLocation().GetDisk();
        uint8_t s[512];
        if (disk->Read(0, s, 1).Failed()) continue;
        bool any = false;
        auto add = [&](uint64_t start, uint64_t size, uint8_t type, bool empty) {
            InsertPortion(out, PSPortion(driver,
                                         std::make_unique<MbrLocation>(raw.disk_id, start, size,
                                                                       size, start, type, disk),
                                         empty, 0));
        };
        for (int e = 0; e < 4; ++e) {
            const uint8_t* en = s + 0x1BE + 16 * e;
            if (!en[4]) continue;
            any = true;
            uint32_t start = Processor::Bytes::GetLe32(en + 8);
            uint32_t size = Processor::Bytes::GetLe32(en + 12);
            add(start, size, en[4], false);
        }
        if (!any && free_when_empty) add(1, disk->SectorCount() - 1, 0, true);
    }
    return out;
}

inline Fdisk::PortionMap MbrPass(uint32_t driver, const Fdisk::PortionMap&,
                                 const Fdisk::PortionMap& head) {
    return MbrEntries(driver, head, false);
}

}  // namespace LdmTest

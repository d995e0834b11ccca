// What the tests of the MBR and GPT drivers inside the partition manager
// share: the tools they need, and where a portion of the MBR, GPT or raw
// layer lies (its disk, first sector and sector count, an MBR partition's
// count as its entry records it).
#pragma once

#include <cstdint>

#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/raw_location.h"
#include "testkit/image_disk.h"

// Skips the test when sfdisk, sgdisk or cmp is missing.
#define REQUIRE_TOOLS()                                  \
    do {                                                 \
        if (!TestSupport::RequireTool("sfdisk")) return; \
        if (!TestSupport::RequireTool("sgdisk")) return; \
        if (!TestSupport::RequireTool("cmp")) return;    \
    } while (0)

namespace TestSupport {

struct PortionPlace {
    uint32_t disk = 0;  // 0: not an MBR, GPT or raw portion
    uint64_t start = 0;
    uint64_t size = 0;
};

inline PortionPlace PlaceOf(const Fdisk::PSPortion& p) {
    struct V final : Fdisk::LocationVisitor {
        using LocationVisitor::Visit;
        void Visit(Fdisk::MbrLocation& l) override {
            place = {l.GetDiskId(), l.GetStart(), l.GetRecordedSize()};
        }
        void Visit(Fdisk::GptLocation& l) override {
            place = {l.GetDiskId(), l.GetStart(), l.GetSize()};
        }
        void Visit(Fdisk::RawLocation& l) override { place = {l.GetDiskId(), 0, l.GetSize()}; }
        PortionPlace place;
    } v;
    p.GetLocation().Accept(v);
    return v.place;
}

}  // namespace TestSupport

/*
 * Copies a raw location's size and disk id into the visitor's fields.
 */
#include "fdisk/ver2/location.h"

#include "fdisk/ver2/raw_location.h"

namespace Fdisk {

void GetRawLocationVisitor::Visit(RawLocation& location) {
    found = true;
    size = location.GetSize();
    disk_id = location.GetDiskId();
}

}  // namespace Fdisk

#include "recovery/flitback/volume_values.h"

#include <algorithm>
#include <string>

#include "processor/binary.h"
#include "processor/byte_order.h"
#include "recovery/flitback/boot_volume_edit.h"

namespace Flitback {

std::vector<VolumeEntry> ApplySelection(std::vector<VolumeEntry> entries,
                                        const std::vector<int32_t>& selection) {
    if (selection.empty()) return entries;
    for (VolumeEntry& e : entries) {
        const bool chosen = std::any_of(selection.begin(), selection.end(), [&](int32_t s) {
            return s > 0 && uint32_t(s) == e.archive_index;
        });
        if (!chosen) e.archive_index = 0;
    }
    return entries;
}

std::vector<ServiceParameter> VolumeParameters(const std::vector<VolumeEntry>& entries,
                                               const std::vector<bool>& restored) {
    std::vector<ServiceParameter> out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool done = i < restored.size() && restored[i];
        out.push_back({NumberedName("Volume", uint32_t(i)),
                       Processor::Variant::FromULong(done ? entries[i].archive_index : 0)});
    }
    return out;
}

ServiceParameter DiskParameter(uint32_t k, const std::vector<uint32_t>& table) {
    std::string bytes(table.size() * 4, '\0');
    for (size_t i = 0; i < table.size(); ++i)
        Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + 4 * i, table[i]);
    return {NumberedName("Disk", k),
            Processor::Variant::FromBinary(Processor::Binary::Copy(bytes.data(), bytes.size()))};
}

}  // namespace Flitback

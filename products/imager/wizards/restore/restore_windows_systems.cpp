#include "products/imager/wizards/restore/restore_windows_systems.h"

#include <string>

namespace RestoreWindowsSystems {

bool holdsWorkstationWindows(const std::vector<ordo::detected_os>& systems, uint32_t holderId) {
    if (holderId == 0) return false;
    for (const ordo::detected_os& os : systems) {
        // Where the system is installed; a record that knows only where it
        // starts from names that partition.
        const da_value on = os.system_partition ? os.system_partition : os.boot_partition;
        if (on != holderId) continue;
        if (os.os_type < kFirstNtKind || os.os_type > kLastNtKind) continue;
        if (os.name.find(u"Server") != std::u16string::npos) continue;
        return true;
    }
    return false;
}

bool anyHoldsWorkstationWindows(const std::vector<ordo::detected_os>& systems,
                                const std::vector<uint32_t>& holderIds) {
    for (uint32_t id : holderIds)
        if (holdsWorkstationWindows(systems, id)) return true;
    return false;
}

}  // namespace RestoreWindowsSystems

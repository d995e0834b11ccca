// Which archive items hold a workstation Windows system, from the records
// the detection gives: the kind, the partition it is installed on (or,
// unknown, the one it starts from) and the name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/imager/wizards/restore/restore_windows_systems.h"

namespace {

// Both partitions are da_value, so swapping them would still compile: boot comes first, then
// system, and a system of 0 stands for an unknown installation partition.
ordo::detected_os System(uint32_t type, da_value boot, da_value system, const char16_t* name) {
    ordo::detected_os os;
    os.os_type = type;
    os.boot_partition = boot;
    os.system_partition = system;
    os.name = name;
    return os;
}

// The partition asked about is 7 throughout. The server row has a type in range and system
// partition 7, so its name alone must rule it out; the row without a type matches in partition and
// name, so only the type can.
TEST(RestoreWindowsSystems, OnlyAWorkstationNtSystemOnThePartitionCounts) {
    const struct {
        const char* name;
        // A known system partition decides alone: boot 7 with system 9 does not count for 7, while
        // boot 7 with system 0 falls back to the boot partition and does.
        ordo::detected_os os;
        bool counts;
    } cases[] = {
        {"first NT kind", System(17, 5, 7, u"Windows NT Workstation"), true},
        {"last NT kind", System(22, 5, 7, u"Windows XP Professional"), true},
        {"below the NT kinds", System(16, 5, 7, u"Windows Me"), false},
        {"above the NT kinds", System(23, 5, 7, u"Windows Vista"), false},
        {"a server", System(20, 5, 7, u"Windows Server 2003"), false},
        {"installed elsewhere", System(20, 7, 9, u"Windows XP Home"), false},
        {"only its start known", System(20, 7, 0, u"Windows XP Home"), true},
        {"no type", System(ordo::kOsNone, 7, 7, u"Windows XP"), false},
    };
    for (const auto& c : cases) {
        std::vector<ordo::detected_os> systems;
        systems.push_back(c.os);
        EXPECT_EQ(RestoreWindowsSystems::holdsWorkstationWindows(systems, 7), c.counts) << c.name;
    }
    std::vector<ordo::detected_os> none;
    EXPECT_FALSE(RestoreWindowsSystems::holdsWorkstationWindows(none, 7));
}

// {3, 8} counts through the XP on 8 although 3 holds a server; {3, 4} does not, since the XP lies
// on neither.
TEST(RestoreWindowsSystems, ADiskCountsWhenOneOfItsPartitionsDoes) {
    std::vector<ordo::detected_os> systems;
    systems.push_back(System(20, 3, 3, u"Windows Server 2003"));
    systems.push_back(System(21, 8, 8, u"Windows XP Professional"));
    EXPECT_TRUE(RestoreWindowsSystems::anyHoldsWorkstationWindows(systems, {3, 8}));
    EXPECT_FALSE(RestoreWindowsSystems::anyHoldsWorkstationWindows(systems, {3, 4}));
    EXPECT_FALSE(RestoreWindowsSystems::anyHoldsWorkstationWindows(systems, {}));
}

}  // namespace

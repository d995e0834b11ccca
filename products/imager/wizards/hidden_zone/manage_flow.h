// The page order of the hidden-zone management wizard (and of the
// activation wizard, which runs it in activation mode): which page follows
// a page, what leaving the welcome page leads to, and which messages keep
// the person where they are. The wizard reads the machine and fills the
// state; these rules only decide.
//
// A zone protected by a password is never changed unopened: while its
// password (or the answer to its question) has not been given on page 25,
// every page that plans a change of the zone, the summary included, is
// preceded by page 25, whichever page the wizard starts on.
#pragma once

#include <cstdint>

namespace ManagePage {
constexpr int32_t kWelcome = 1, kAction = 5, kCreateOrOem = 7, kResize = 9, kDisk = 11,
                  kCreate = 13, kIncrease = 15, kDecrease = 17, kSize = 19, kRedistribute = 21,
                  kNewPassword = 23, kZonePassword = 25, kChangePassword = 27, kActivate = 29,
                  kSummary = 10000;
// Stay on the current page.
constexpr int32_t kStay = -1;
// The wizard ends (no summary page to go to).
constexpr int32_t kEnd = 0;
}  // namespace ManagePage

namespace ManageOption {
constexpr uint32_t kNoWelcome = 0x20, kNoSummary = 0x100, kActivation = 0x2000, kNoActions = 0x4000;
}  // namespace ManageOption

namespace ManageMode {
constexpr int32_t kIncrease = 0, kDecrease = 1, kCreate = 2, kRemoveService = 3,
                  kChangePassword = 4;
}  // namespace ManageMode

// Why the person stays.
enum class ManageRefusal {
    kNone,
    kFilesMissing,   // the boot-time recovery files are not available
    kNoDisks,        // no hard disk at all
    kNoAppropriate,  // no disk the zone can be made on
    kNoBiosNumber,   // the zone's disk is not reachable at boot
};

struct ManageState {
    uint32_t options = 0;
    bool welcome = false;  // the wizard has the welcome page
    int32_t action = 0;
    int32_t mode = 0;
    int32_t activation_state = 0;
    uint32_t disks = 0;
    bool zone = false;
    bool zone_protected = false;
    // The zone's password or answer was accepted on page 25.
    bool zone_opened = false;
    bool service_partition = false;
    // A disk that can take a zone (neither dynamic nor unsupported): asked
    // when the zone is to be made on page 7 and by the activation mode.
    bool appropriate_disk = true;
    // Activation mode's checks.
    bool files_available = true;
    bool zone_has_bios_number = true;
};

// Whether the wizard has the page.
bool HasManagePage(int32_t id, const ManageState& s);
// The page the wizard starts on (which may set the mode, as leaving the
// welcome page does).
int32_t FirstManagePage(ManageState& s);
// The page after `current` (which may change mode, action and activation
// state as the rules say); kStay with `why` set when the person stays.
int32_t NextManagePage(int32_t current, ManageState& s, ManageRefusal* why = nullptr);

// The page order of the hidden-zone management and activation wizards:
// the next-page table, leaving the welcome page, the refusals that keep the
// person on a page, and a protected zone that is never changed before its
// password page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/imager/wizards/hidden_zone/manage_flow.h"

namespace {

namespace P = ManagePage;
namespace M = ManageMode;
namespace O = ManageOption;

// The pages a person walks from the first one, Next after Next (with the
// choices already made), up to the summary or the end.
std::vector<int32_t> Walk(ManageState s) {
    std::vector<int32_t> out;
    int32_t page = FirstManagePage(s);
    for (int n = 0; n < 20 && page != P::kEnd && page != P::kStay; ++n) {
        out.push_back(page);
        if (page == P::kSummary) break;
        page = NextManagePage(page, s);
    }
    if (page == P::kStay || page == P::kEnd) out.push_back(page);
    return out;
}

ManageState Manage(bool zone, bool protect = false) {
    ManageState s;
    s.options = 0x200;
    s.welcome = true;
    s.disks = 1;
    s.zone = zone;
    s.zone_protected = protect;
    return s;
}

TEST(ManageFlow, ThePagesAPersonWalks) {
    struct Case {
        const char* name;
        ManageState state;
        std::vector<int32_t> pages;
    };
    std::vector<Case> cases;
    {
        ManageState s = Manage(false);
        cases.push_back({"one disk, no zone: create", s, {1, 13, 19, 23, 29, 10000}});
        s.disks = 2;
        cases.push_back({"two disks: the disk page first", s, {1, 11, 13, 19, 23, 29, 10000}});
        s = Manage(false);
        s.service_partition = true;
        cases.push_back({"only a service partition", s, {1, 7, 13, 19, 23, 29, 10000}});
        s.mode = M::kRemoveService;
        cases.push_back({"removing the service partition", s, {1, 7, 10000}});
    }
    {
        ManageState s = Manage(true);
        cases.push_back({"a zone: increase", s, {1, 5, 9, 15, 19, 10000}});
        s.mode = M::kDecrease;
        cases.push_back({"decrease", s, {1, 5, 9, 17, 19, 10000}});
        s.mode = M::kChangePassword;
        cases.push_back({"change password", s, {1, 5, 9, 27, 10000}});
        s.mode = M::kIncrease;
        s.action = 1;
        cases.push_back({"remove the zone", s, {1, 5, 21, 10000}});
        s.action = 2;
        cases.push_back({"remove the service partition", s, {1, 5, 10000}});
    }
    {
        ManageState s = Manage(true, true);
        cases.push_back({"a protected zone: its password first", s, {1, 25, 5, 9, 15, 19, 10000}});
        s.welcome = false;
        s.options = 0x4000;
        cases.push_back({"the removal subwizard on a protected zone", s, {25, 9, 15, 19, 10000}});
        s.options = 0x101;
        cases.push_back(
            {"the create-image subwizard on a protected zone", s, {25, 5, 9, 15, 19, P::kEnd}});
        s = Manage(true);
        s.welcome = false;
        s.options = 0x4000;
        cases.push_back({"the removal subwizard on an open zone", s, {9, 15, 19, 10000}});
        // The create-image wizard's page 1003 over a disk without a zone:
        // straight to the zone's creation, never the pages of a zone.
        s = Manage(false);
        s.welcome = false;
        s.options = 0x101;
        cases.push_back({"the create-image subwizard, no zone", s, {13, 19, 23, 29, P::kEnd}});
        s.disks = 2;
        cases.push_back(
            {"the create-image subwizard, two disks", s, {11, 13, 19, 23, 29, P::kEnd}});
        s.disks = 1;
        s.service_partition = true;
        cases.push_back(
            {"the create-image subwizard beside an OEM zone", s, {7, 13, 19, 23, 29, P::kEnd}});
    }
    {
        ManageState s;
        // The activation wizard's own welcome and summary pages.
        s.options = O::kActivation;
        s.welcome = true;
        s.disks = 1;
        s.zone = true;
        cases.push_back({"activation: a zone without password", s, {1, 29, 10000}});
        s.zone_protected = true;
        cases.push_back({"activation: a protected zone", s, {1, 25, 29, 10000}});
        s.zone = false;
        s.zone_protected = false;
        cases.push_back({"activation: no zone", s, {1, 13, 19, 23, 10000}});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> pages = Walk(c.state);
        EXPECT_EQ(pages, c.pages);
    }
}

TEST(ManageFlow, ThePersonStaysWithTheReason) {
    struct Case {
        const char* name;
        ManageState state;
        ManageRefusal why;
    };
    ManageState base;
    base.options = O::kActivation;
    base.welcome = true;
    base.disks = 1;
    std::vector<Case> cases;
    ManageState s = base;
    s.files_available = false;
    cases.push_back({"no recovery files", s, ManageRefusal::kFilesMissing});
    s = base;
    s.disks = 0;
    cases.push_back({"no disk", s, ManageRefusal::kNoDisks});
    s = base;
    s.appropriate_disk = false;
    cases.push_back({"no appropriate disk", s, ManageRefusal::kNoAppropriate});
    s = base;
    s.zone = true;
    s.zone_has_bios_number = false;
    cases.push_back({"a zone out of reach at boot", s, ManageRefusal::kNoBiosNumber});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManageRefusal why = ManageRefusal::kNone;
        EXPECT_EQ(NextManagePage(P::kWelcome, c.state, &why), P::kStay);
        EXPECT_EQ(why, c.why);
    }
}

// Leaving page 7 to create the zone asks for a disk that can take it, as
// the activation mode's welcome page does; removing the OEM zone does not.
TEST(ManageFlow, LeavingTheCreateChoiceNeedsADiskForTheZone) {
    struct Case {
        const char* name;
        int32_t mode;
        uint32_t disks;
        bool appropriate;
        int32_t next;
        ManageRefusal why;
    } cases[] = {
        {"create, no disk", ManageMode::kCreate, 0, false, P::kStay, ManageRefusal::kNoDisks},
        {"create, only dynamic or unsupported disks", ManageMode::kCreate, 2, false, P::kStay,
         ManageRefusal::kNoAppropriate},
        {"create, one disk", ManageMode::kCreate, 1, true, P::kCreate, ManageRefusal::kNone},
        {"create, two disks", ManageMode::kCreate, 2, true, P::kDisk, ManageRefusal::kNone},
        {"remove the OEM zone", ManageMode::kRemoveService, 1, false, P::kSummary,
         ManageRefusal::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManageState s;
        s.options = 0x200;
        s.welcome = true;
        s.service_partition = true;
        s.mode = c.mode;
        s.disks = c.disks;
        s.appropriate_disk = c.appropriate;
        ManageRefusal why = ManageRefusal::kNone;
        EXPECT_EQ(NextManagePage(P::kCreateOrOem, s, &why), c.next);
        EXPECT_EQ(why, c.why);
    }
}

TEST(ManageFlow, NoPageThatChangesAProtectedZoneComesBeforeItsPassword) {
    // Whatever page a wizard is on and whatever was chosen, Next never
    // leads to a page that changes the zone (or to the summary) before
    // the zone was opened on page 25.
    for (int32_t page : {1, 4, 5, 7, 9, 13, 15, 17, 19, 21, 23, 27, 29}) {
        for (int32_t mode = 0; mode <= 4; ++mode) {
            for (int32_t action = 0; action <= 2; ++action) {
                for (uint32_t options : {0x200u, 0x4000u, 0x101u, 0x2120u, 0x2000u}) {
                    ManageState s = Manage(true, true);
                    s.options = options;
                    s.mode = mode;
                    s.action = action;
                    s.disks = 2;
                    const int32_t next = NextManagePage(page, s);
                    SCOPED_TRACE(std::to_string(page) + " mode " + std::to_string(mode) +
                                 " action " + std::to_string(action) + " options " +
                                 std::to_string(options));
                    EXPECT_TRUE(next == P::kZonePassword || next == P::kStay || next == P::kEnd ||
                                next == P::kDisk || next == P::kCreate || next == P::kNewPassword ||
                                next == P::kCreateOrOem)
                        << next;
                }
            }
        }
    }
    // Once it is opened, the same steps go on.
    ManageState s = Manage(true, true);
    EXPECT_EQ(NextManagePage(P::kWelcome, s), P::kZonePassword);
    EXPECT_EQ(NextManagePage(P::kZonePassword, s), P::kAction);
    EXPECT_EQ(NextManagePage(P::kAction, s), P::kResize);
}

}  // namespace

#include "products/imager/wizards/hidden_zone/manage_flow.h"

namespace P = ManagePage;
namespace M = ManageMode;
namespace O = ManageOption;

namespace {

// Every page id the wizard can have, in its order.
constexpr int32_t kPages[] = {
    P::kWelcome, P::kAction,      P::kCreateOrOem,  P::kResize,         P::kActivate,
    P::kDisk,    P::kCreate,      P::kIncrease,     P::kDecrease,       P::kRedistribute,
    P::kSize,    P::kNewPassword, P::kZonePassword, P::kChangePassword, P::kSummary};

// The pages that plan a change of an existing zone (or show the plan).
bool ChangesZone(int32_t id) {
    switch (id) {
        case P::kAction:
        case P::kResize:
        case P::kIncrease:
        case P::kDecrease:
        case P::kRedistribute:
        case P::kSize:
        case P::kChangePassword:
        case P::kActivate:
        case P::kSummary:
            return true;
        default:
            return false;
    }
}

int32_t Refuse(ManageRefusal reason, ManageRefusal* why) {
    if (why) *why = reason;
    return P::kStay;
}

int32_t DiskPageOrCreate(const ManageState& s) {
    return s.disks < 2 ? P::kCreate : P::kDisk;
}

int32_t LeaveWelcome(ManageState& s, ManageRefusal* why) {
    if (!(s.options & O::kActivation)) {
        if (!s.zone) {
            if (s.service_partition) {
                if (s.mode < M::kCreate) s.mode = M::kCreate;
                return P::kCreateOrOem;
            }
            s.mode = M::kCreate;
            return DiskPageOrCreate(s);
        }
        if (s.mode == M::kCreate || s.mode == M::kRemoveService) s.mode = M::kIncrease;
        return s.zone_protected && !s.zone_opened ? P::kZonePassword : P::kAction;
    }
    if (!s.files_available) return Refuse(ManageRefusal::kFilesMissing, why);
    if (!s.zone) {
        if (s.disks == 0) return Refuse(ManageRefusal::kNoDisks, why);
        if (!s.appropriate_disk) return Refuse(ManageRefusal::kNoAppropriate, why);
        s.activation_state = 0;
        s.mode = M::kCreate;
        return DiskPageOrCreate(s);
    }
    s.activation_state = 1;
    if (!s.zone_has_bios_number) return Refuse(ManageRefusal::kNoBiosNumber, why);
    if (s.zone_protected && !s.zone_opened) return P::kZonePassword;
    return 4;  // on to page 29 through page 4's rule
}

// One step of the table; the result may be no page of the wizard.
int32_t Step(int32_t current, ManageState& s, ManageRefusal* why) {
    switch (current) {
        case P::kWelcome:
            return LeaveWelcome(s, why);
        case 4:
            return s.activation_state == 1 ? P::kActivate : P::kAction;
        case P::kAction:
            if (s.mode == M::kRemoveService) s.mode = M::kIncrease;
            if (s.action == 0) return P::kResize;
            if (s.action == 1) return P::kRedistribute;
            if (s.action == 2) {
                s.mode = M::kRemoveService;
                return P::kSummary;
            }
            return current + 1;
        case P::kCreateOrOem:
            if (s.mode != M::kCreate) return P::kSummary;
            // The zone is to be made: there must be a disk that can take it.
            if (s.disks == 0) return Refuse(ManageRefusal::kNoDisks, why);
            if (!s.appropriate_disk) return Refuse(ManageRefusal::kNoAppropriate, why);
            return DiskPageOrCreate(s);
        case P::kResize:
            if (s.mode == M::kIncrease) return P::kIncrease;
            if (s.mode == M::kDecrease) return P::kDecrease;
            if (s.mode == M::kChangePassword) return P::kChangePassword;
            return current + 1;
        case P::kCreate:
        case P::kIncrease:
        case P::kDecrease:
            return P::kSize;
        case P::kSize:
            return s.mode == M::kCreate ? P::kNewPassword : P::kSummary;
        case P::kRedistribute:
        case P::kChangePassword:
        case P::kActivate:
            return P::kSummary;
        case P::kNewPassword:
            if (s.mode != M::kCreate || (s.options & O::kActivation)) return P::kSummary;
            return P::kActivate;
        case P::kZonePassword:
            // The page lets the person on only with the password or the
            // answer.
            s.zone_opened = true;
            if (s.activation_state == 1) return P::kActivate;
            if (s.mode == M::kCreate || s.mode == M::kRemoveService) s.mode = M::kIncrease;
            return P::kAction;
        default:
            return current + 1;
    }
}

}  // namespace

bool HasManagePage(int32_t id, const ManageState& s) {
    switch (id) {
        case P::kWelcome:
            return s.welcome && !(s.options & O::kNoWelcome);
        case P::kAction:
        case P::kCreateOrOem:
            return !(s.options & O::kNoActions);
        case P::kSummary:
            return !(s.options & O::kNoSummary);
        default:
            for (int32_t p : kPages)
                if (p == id) return true;
            return false;
    }
}

int32_t FirstManagePage(ManageState& s) {
    // Without a welcome page and without a zone (the create-image wizard's
    // page 1003) the zone is to be made: the subwizard starts where leaving
    // the welcome page leads, never on the pages over an existing zone.
    if (!HasManagePage(P::kWelcome, s) && !s.zone && !(s.options & O::kActivation))
        return NextManagePage(P::kWelcome, s);
    for (int32_t p : kPages) {
        if (!HasManagePage(p, s)) continue;
        if (s.zone && s.zone_protected && !s.zone_opened && ChangesZone(p)) return P::kZonePassword;
        return p;
    }
    return P::kEnd;
}

int32_t NextManagePage(int32_t current, ManageState& s, ManageRefusal* why) {
    if (why) *why = ManageRefusal::kNone;
    int32_t next = Step(current, s, why);
    // Ids without a page go through the rules again; past the summary the
    // wizard ends.
    for (int guard = 0; next != P::kStay && !HasManagePage(next, s); ++guard) {
        if (next >= P::kSummary || guard > 10000) return P::kEnd;
        next = Step(next, s, why);
    }
    if (next == P::kStay) return next;
    if (s.zone && s.zone_protected && !s.zone_opened && ChangesZone(next)) return P::kZonePassword;
    return next;
}

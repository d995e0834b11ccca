// A partition table in memory for the conversion tests: the portions a
// disk shows, and a log of the create, change and delete requests made
// of it, any of which can be made to fail.
#pragma once

#include <string>
#include <vector>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_table_context.h"

namespace LdmTest {

inline Fdisk::Guid TypeGuid(const char* text) {
    Fdisk::Guid g;
    Fdisk::Ldm::ParseGuidText(text, g);
    return g;
}
inline const char* kMsrType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
inline const char* kBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
inline const char* kEfiType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

// Requests are recorded but never carried out: Create, Change and Delete leave the portion list as
// the test set it up, so a later Portions call still shows the table as it was before them.
class FakeTable : public Fdisk::Ldm::TableContext {
public:
    struct Call {
        std::string op;
        uint32_t portion_id;
        Fdisk::NamedVars::VarContainer request;
    };

    // The disk id is ignored, so one table answers for whichever disk is asked about.
    std::vector<Fdisk::Ldm::TablePortion> Portions(uint32_t) override { return portions; }
    Common::Error Create(const Fdisk::Ldm::TablePortion& p,
                         const Fdisk::NamedVars::VarContainer& r) override {
        return Log("create", p, r);
    }
    Common::Error Change(const Fdisk::Ldm::TablePortion& p,
                         const Fdisk::NamedVars::VarContainer& r) override {
        return Log("change", p, r);
    }
    Common::Error Delete(const Fdisk::Ldm::TablePortion& p,
                         const Fdisk::NamedVars::VarContainer& r) override {
        return Log("delete", p, r);
    }

    // Appends without sorting or checking for overlap, so portions appear in the order of the
    // calls. Returning the table lets a test chain them.
    FakeTable& Mbr(uint32_t id, bool empty, uint8_t type, uint64_t start, uint64_t size) {
        Fdisk::Ldm::TablePortion p;
        p.portion_id = id;
        p.empty = empty;
        p.mbr_type = type;
        p.start = start;
        p.size = size;
        portions.push_back(p);
        return *this;
    }
    // A null type leaves the GUID at its default, which suits free space.
    FakeTable& Gpt(uint32_t id, bool empty, const char* type, uint64_t start, uint64_t size) {
        Fdisk::Ldm::TablePortion p;
        p.portion_id = id;
        p.gpt = true;
        p.empty = empty;
        if (type) p.gpt_type = TypeGuid(type);
        p.start = start;
        p.size = size;
        portions.push_back(p);
        return *this;
    }

    std::vector<Fdisk::Ldm::TablePortion> portions;
    std::vector<Call> calls;
    // Counts from 0 across all three kinds of request together: with 1, a delete that follows a
    // create fails and a third request succeeds. The default -1 matches no index.
    int fail_at = -1;  // index of the call that fails

private:
    Common::Error Log(const char* op, const Fdisk::Ldm::TablePortion& p,
                      const Fdisk::NamedVars::VarContainer& r) {
        // Logged before the failure test, so the failing request is in the log too, and the first
        // call has index 1 - 1 = 0.
        calls.push_back({op, p.portion_id, r});
        if (int(calls.size()) - 1 == fail_at)
            return Common::Error(COMMON_HERE, 0x40002, "simulated table failure");
        return Common::Error();
    }
};

}  // namespace LdmTest

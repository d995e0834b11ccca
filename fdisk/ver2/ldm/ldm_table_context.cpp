#include "fdisk/ver2/ldm/ldm_table_context.h"

#include <algorithm>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/ps_driver.h"
#include "fdisk/ver2/ps_driver_factory.h"

namespace Fdisk::Ldm {
namespace {

class TableVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override {
        found = true;
        disk_id = l.GetDiskId();
        p.start = l.GetStart();
        p.size = l.GetSize();
        p.mbr_type = uint8_t(l.GetType());
    }
    void Visit(GptLocation& l) override {
        found = true;
        disk_id = l.GetDiskId();
        p.gpt = true;
        p.start = l.GetStart();
        p.size = l.GetSize();
        p.gpt_type = l.GetTypeGuid();
    }
    bool found = false;
    uint32_t disk_id = 0;
    TablePortion p;
};

// The request with the portion it is about.
NamedVars::VarContainer Naming(const NamedVars::VarContainer& request, uint32_t portion_id) {
    NamedVars::VarContainer out = request;
    if (!out.Has(Keys::PortionID)) out.Set(Keys::PortionID, portion_id);
    return out;
}

}  // namespace

std::vector<TablePortion> DriverTableContext::Portions(uint32_t disk_id) {
    std::vector<TablePortion> out;
    for (const auto& [id, portion] : portions_) {
        TableVisitor v;
        portion.GetLocation().Accept(v);
        if (!v.found || v.disk_id != disk_id) continue;
        v.p.portion_id = id;
        v.p.empty = portion.IsEmpty();
        out.push_back(v.p);
    }
    std::stable_sort(out.begin(), out.end(), [](const TablePortion& a, const TablePortion& b) {
        return a.start < b.start;
    });
    return out;
}

PSDriver* DriverTableContext::Owner(uint32_t portion_id) {
    auto it = portions_.find(portion_id);
    if (it == portions_.end()) return nullptr;
    try {
        return &factory_.GetDriver(it->second.GetDriverId());
    } catch (const Common::Error&) {
        return nullptr;
    }
}

namespace {

Common::Error NoOwner() {
    return Common::Error(COMMON_HERE, Err::NoSuchDriver, "no driver owns the partition");
}

// A request and the commit of the driver that took it: a change is on the
// disk when this returns without error.
template <class Fn>
Common::Error Committed(PSDriver* driver, Fn&& request) {
    if (!driver) return NoOwner();
    try {
        if (Common::Error e = request(*driver); e.Failed()) return e;
        return driver->Commit();
    } catch (const Common::Error& e) {
        return e;
    }
}

}  // namespace

Common::Error DriverTableContext::Create(const TablePortion& region,
                                         const NamedVars::VarContainer& request) {
    return Committed(Owner(region.portion_id),
                     [&](PSDriver& d) { return d.CreatePortion(request).error; });
}

Common::Error DriverTableContext::Change(const TablePortion& portion,
                                         const NamedVars::VarContainer& request) {
    return Committed(Owner(portion.portion_id), [&](PSDriver& d) {
        return d.ChangePortion(Naming(request, portion.portion_id));
    });
}

Common::Error DriverTableContext::Delete(const TablePortion& portion,
                                         const NamedVars::VarContainer& request) {
    return Committed(Owner(portion.portion_id), [&](PSDriver& d) {
        return d.DeletePortion(Naming(request, portion.portion_id));
    });
}

}  // namespace Fdisk::Ldm

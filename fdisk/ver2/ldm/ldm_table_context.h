// What turning a disk into a dynamic disk (and back) needs of the partition
// table beneath: the MBR or GPT portions of the disk, and the create,
// change and delete requests of the driver that owns each of them, each
// committed at once.
#pragma once

#include <cstdint>
#include <vector>

#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/portion.h"
#include "processor/error.h"

namespace Fdisk {
class PSDriver;
class PSDriverFactory;
}  // namespace Fdisk

namespace Fdisk::Ldm {

// One partition or free region of an MBR or GPT disk.
struct TablePortion {
    uint32_t portion_id = 0;
    bool gpt = false;
    bool empty = false;  // free region
    uint8_t mbr_type = 0;
    Guid gpt_type;
    uint64_t start = 0;
    uint64_t size = 0;
};

class TableContext {
public:
    virtual ~TableContext() = default;
    // The disk's MBR and GPT portions, in ascending start order.
    virtual std::vector<TablePortion> Portions(uint32_t disk_id) = 0;
    // Each goes to the driver owning the portion named and is committed
    // before it returns. A change or delete is told the portion's id; a
    // create places its partition by the request's disk, start and size.
    virtual Common::Error Create(const TablePortion& region,
                                 const NamedVars::VarContainer& request) = 0;
    virtual Common::Error Change(const TablePortion& portion,
                                 const NamedVars::VarContainer& request) = 0;
    virtual Common::Error Delete(const TablePortion& portion,
                                 const NamedVars::VarContainer& request) = 0;
};

// The context of a driver's deploy or remove: the portions it was handed
// and the factory that holds their drivers.
class DriverTableContext final : public TableContext {
public:
    DriverTableContext(PSDriverFactory& factory, const Fdisk::PortionMap& portions)
        : factory_(factory), portions_(portions) {}
    std::vector<TablePortion> Portions(uint32_t disk_id) override;
    Common::Error Create(const TablePortion& region,
                         const NamedVars::VarContainer& request) override;
    Common::Error Change(const TablePortion& portion,
                         const NamedVars::VarContainer& request) override;
    Common::Error Delete(const TablePortion& portion,
                         const NamedVars::VarContainer& request) override;

private:
    PSDriver* Owner(uint32_t portion_id);

    PSDriverFactory& factory_;
    const Fdisk::PortionMap& portions_;
};

}  // namespace Fdisk::Ldm

// The location visitors of the portion operations: telling the disks under
// a changed portion that they changed, picking the portions of a layer that
// lie on one disk, and finding the raw portion of a disk.
#pragma once

#include <cstdint>
#include <vector>

#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk::Operation {

// Invalidates every disk under the location, once per extent; a disk the
// map does not hold is Fdisk::Error ObjectNotFound, a failing Invalidate is
// thrown as Fdisk::Error.
class InvalidateDiskVisitor final : public LocationVisitor {
public:
    explicit InvalidateDiskVisitor(const DiskMap& disks) : disks_(disks) {}

    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override;
    void Visit(GptLocation& l) override;
    void Visit(LdmLocation& l) override;
    void Visit(SFLocation& l) override;
    void Visit(RawLocation& l) override;
    void Visit(ApplePTLocation& l) override;

private:
    void Invalidate(uint32_t disk_id);
    const DiskMap& disks_;
};

// The portions of a map that lie (at least partly) on one disk.
class LayerByDiskCuller final : public LocationVisitor {
public:
    // Ascending portion id.
    std::vector<uint32_t> Cull(const PortionMap& portions, uint32_t disk_id);

    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override;
    void Visit(GptLocation& l) override;
    void Visit(LdmLocation& l) override;
    void Visit(SFLocation& l) override;
    void Visit(RawLocation& l) override;
    void Visit(ApplePTLocation& l) override;
    void Visit(MDLocation& l) override;
    void Visit(UnsupportedLocation& l) override;

private:
    void Match(uint32_t disk_id) { match_ = match_ || disk_id == disk_id_; }
    bool match_ = false;
    uint32_t disk_id_ = 0;
    std::vector<uint32_t> result_;
};

// The raw portion of one disk.
class RawPortionSearcher final : public LocationVisitor {
public:
    struct Found {
        bool found = false;
        uint32_t portion_id = 0;
    };
    Found Search(const PortionMap& portions, uint32_t disk_id);

    using LocationVisitor::Visit;
    void Visit(RawLocation& l) override;

private:
    bool found_ = false;
    uint32_t disk_id_ = 0;
};

}  // namespace Fdisk::Operation

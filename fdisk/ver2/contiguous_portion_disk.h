// The view of one contiguous extent of another sector device, so that a
// portion found by a scheme driver can itself be read as a disk.
#pragma once

#include <cstdint>

#include "storage/simple_disk.h"

namespace Fdisk {

class ContiguousDisk final : public SimpleDisk {
public:
    // The parent is not owned; its creator keeps it alive. Sector size and
    // geometry are the parent's, the last sector length - 1.
    ContiguousDisk(SimpleDisk* parent, uint64_t start, uint64_t length);

    // A request ending past the view is BeyondDevice and never reaches the
    // parent; otherwise the parent's result for start + sector.
    Common::Error IoOp(int op, uint64_t sector, void* buffer, uint64_t count) override;

    // The view adds no state of its own.
    bool ParallelReads() const override { return parent_ && parent_->ParallelReads(); }

    SimpleDisk* Parent() const { return parent_; }
    uint64_t Start() const { return start_; }
    uint64_t Length() const { return length_; }

private:
    SimpleDisk* parent_;
    uint64_t start_;
    uint64_t length_;
};

}  // namespace Fdisk

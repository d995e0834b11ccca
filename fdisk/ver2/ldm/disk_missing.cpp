#include "fdisk/ver2/ldm/disk_missing.h"

#include "fdisk/ver2/errors.h"

namespace Fdisk {
namespace {

// A device with nothing under it: every transfer is refused. It has no
// sectors, so its size and geometry stay zero.
class RefusingDevice : public SimpleDisk {
public:
    Common::Error IoOp(int, uint64_t, void*, uint64_t) override {
        return Common::Error(COMMON_HERE, Err::AccessRefused);
    }
};

}  // namespace

DiskMissing::DiskMissing() : device_(std::make_unique<RefusingDevice>()) {}

DiskMissing::~DiskMissing() = default;

}  // namespace Fdisk

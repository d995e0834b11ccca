// The driver of the raw layer, the bottom of every refresh: it turns every
// disk into one portion over the whole disk with a raw location. It
// recognises no scheme and refuses every change.
#pragma once

#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

class PSRawDriver final : public PSDriver {
public:
    PSRawDriver() = default;

    void Accept(PSDriverVisitor& visitor) override { visitor.Visit(*this); }
    using PSDriver::ProcessDisks;
    // The portions become a copy of `start`, then one portion per disk in
    // ascending disk id. A disk whose first sector cannot be read gets no
    // portion and is logged; the others are still made. The result is the
    // first such failure (empty when every disk was read).
    Common::Error ProcessDisks(const DiskMap& disks, const PortionMap& start) override;
    const PortionMap& GetPortions() const override { return portions_; }
    CreateResult CreatePortion(const NamedVars::VarContainer& request) override;
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override;
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override;
    Common::Error Commit() override { return NotSupported(); }

private:
    PortionMap portions_;
};

}  // namespace Fdisk

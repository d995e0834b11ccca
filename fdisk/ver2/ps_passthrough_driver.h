// The driver of a scheme whose own driver is not registered: it hands the
// layer below on unchanged (every portion keeps its id and owner, so
// requests still reach the driver that made it) and keeps no records, so
// the factory culls it after the refresh. It refuses every request.
#pragma once

#include <string>

#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

class PSPassThroughDriver final : public PSDriver {
public:
    explicit PSPassThroughDriver(std::string scheme) : scheme_(std::move(scheme)) {}

    const std::string& Scheme() const { return scheme_; }

    // No visit: no scheme class stands behind it.
    void Accept(PSDriverVisitor&) override {}
    using PSDriver::ProcessDisks;
    Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) override;
    const PortionMap& GetPortions() const override { return portions_; }
    Location* GetStoreLocation() override { return &store_; }
    CreateResult CreatePortion(const NamedVars::VarContainer&) override {
        return {NotSupported(), 0};
    }
    Common::Error DeletePortion(const NamedVars::VarContainer&) override { return NotSupported(); }
    Common::Error ChangePortion(const NamedVars::VarContainer&) override { return NotSupported(); }
    Common::Error Commit() override { return NotSupported(); }

private:
    class NoRecords final : public Location {
    public:
        PortionMap GetStorePortions() const override { return {}; }
        StoreSectorMap GetStoreSectors() const override { return {}; }
    };

    std::string scheme_;
    PortionMap portions_;
    NoRecords store_;
};

}  // namespace Fdisk

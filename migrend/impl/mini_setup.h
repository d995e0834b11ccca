// The mini-setup: the driver search left for the first start of the
// restored Windows system, where Windows itself finds the devices. On this
// side it only carries its settings (the driver storages and the two search
// flags) into the first-logon batch; it never runs here.
#pragma once

#include <cstdint>
#include <vector>

#include "migrend/impl/driver_interfaces.h"
#include "migrend/impl/install_drivers_script.h"

namespace Migrend {

class MiniSetupOp : public virtual SetupOp {
    PROCESSOR_INTERFACE(MiniSetupOp, 0x8F15B16D, Processor::Operation)
};

// Empty storage list, options 0. Prepare answers true, Perform 1 (nothing
// run); only the two search flags of an options word are kept.
Processor::AutoRef<MiniSetupOp> CreateMiniSetupOp();

// The script of one mini-setup, written as the element "MiniSetup": its
// storages and options in the install-drivers script's form, never any
// drivers. Reading a "MiniSetup" element reads its children.
class MiniSetupScript : public InstallDriversScriptBase {
public:
    explicit MiniSetupScript(Processor::AutoRef<MiniSetupOp> op) : op_(std::move(op)) {}

    int Parse(const Processor::XmlElement& element) override;

    bool SetDriverList(Processor::AutoRef<DriverList>) override { return true; }
    Processor::AutoRef<DriverList> GetDriverList() override { return {}; }
    void SetStorageList(const std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        op_->SetStorageList(list);
    }
    void SetSearchOptions(uint32_t options) override { op_->SetSearchOptions(options); }
    void GetStorageList(std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        op_->GetStorageList(list);
    }
    void GetSearchOptions(uint32_t& options) override { options = op_->GetSearchOptions(); }
    bool SetDriverCallback(Processor::AutoRef<DriverCallback>) override { return true; }
    Processor::AutoRef<DriverCallback> GetDriverCallback() override { return {}; }
    void KeepDriverFiles(std::shared_ptr<DriverFilesFolder>) override {}

private:
    Processor::AutoRef<MiniSetupOp> op_;
};

}  // namespace Migrend

// The install-drivers operation of the imaging program and the agent: the
// restore onto other hardware over partitions of the disk model. The
// systems on a partition are found by the detection of installed systems,
// each system's volume is reached through the built-in file-system drivers
// and written back after its run.
//
// In the previously restored mode the targets are not named in advance:
// when the operation is prepared (and when it is described), the partitions
// of the local computer that the disk model marks as restored become its
// targets; when none is marked, the targets set before stay.
//
// Its script reads and writes "targets" (each "target" by "strid", the
// partition's identifier text; an unknown one fails the element) with the
// attribute "previously_restored", besides what the install-drivers script
// carries.
#pragma once

#include <cstdint>
#include <vector>

#include "migrend/impl/install_drivers_op.h"

namespace Tessarin {

// Fills the install-drivers operation's detection, volume opener and
// closer with the program's own. Idempotent.
void InstallPartitionAccess();

class ProductInstallDriversOp : public Migrend::InstallDriversOperation {
public:
    using Migrend::InstallDriversOperation::InstallDriversOperation;

    void SetPreviouslyRestored(bool value) { previously_restored_ = value; }
    bool GetPreviouslyRestored() const { return previously_restored_; }
    // In the previously restored mode: the partitions marked restored
    // become the targets; false when there are none (or not in the mode).
    bool SelectRestoredPartitions();

    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    // The system's own drivers are always searched: whoever sets the word
    // (a script, the wizard) cannot clear that.
    void SetSearchOptions(uint32_t options) override {
        Migrend::InstallDriversOperation::SetSearchOptions(options |
                                                           Migrend::SearchOption::MsDrivers);
    }
    int32_t Describe(Processor::String& text) override;

private:
    bool previously_restored_ = false;
};

// Makes the operation with the partition access installed and the
// operating system's own drivers searched (search option 1).
Processor::AutoRef<Processor::Operation> CreateProductInstallDriversOp(
    ProductInstallDriversOp** op = nullptr);

// The partition of that identifier text on the current computer; 0 when
// there is none.
uint32_t PartitionByIdText(const Processor::String& text);

class InstDriversScript : public Migrend::InstallDriversOpScript {
public:
    explicit InstDriversScript(ProductInstallDriversOp& op, std::string temp_base = std::string())
        : Migrend::InstallDriversOpScript(op, std::move(temp_base)), product_(op) {}

    int Parse(const Processor::XmlElement& element) override;
    bool Unparse(Processor::BaseScript& writer) override;

private:
    int ReadTargets(const Processor::XmlElement& element);
    bool WriteTargets(Processor::BaseScript& writer);
    ProductInstallDriversOp& product_;
};

}  // namespace Tessarin

// The commit hook's search options over the real install-drivers
// operations: the program's own (made with the system's drivers searched)
// and the plain one, preset with other options. The pages' switches add to
// the word the operation holds; only the removable media follow their box.
#include <gtest/gtest.h>

#include <cstdint>

#include "migrend/impl/install_drivers_op.h"
#include "migrend/impl/install_drivers_script.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"
#include "products/imager/wizards/shares_list_packer/hardshift_commit.h"

namespace {

namespace SO = Migrend::SearchOption;

TEST(HardshiftCommitOptions, ThePagesAddToTheOperationsOwnOptions) {
    const struct {
        const char* name;
        bool product;       // the program's operation, else the plain one
        uint32_t preset;    // set on the operation before the commit
        bool osDrivers;     // the driver settings' flag
        bool removable;     // "Search removable media for device drivers"
        uint32_t expected;  // the word the run sees
    } cases[] = {
        {"the pages' defaults", true, 0, false, true, SO::MsDrivers | SO::Removable},
        {"removable media cleared", true, 0, false, false, SO::MsDrivers},
        {"the box clears a preset switch", true, SO::Removable, false, false, SO::MsDrivers},
        {"the flag on a plain operation", false, 0, true, false, SO::MsDrivers},
        {"the first logon stays", false, SO::FirstLogon, false, true,
         SO::FirstLogon | SO::Removable},
        {"the box clears removable media", false, SO::Removable | SO::FolderNetwork, false, false,
         SO::FolderNetwork},
        {"the system's drivers stay on a plain one", false, SO::MsDrivers, false, false,
         SO::MsDrivers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Processor::AutoRef<Processor::Operation> ref;
        Migrend::InstallDriversOp* op = nullptr;
        if (c.product) {
            Tessarin::ProductInstallDriversOp* made = nullptr;
            ref = Tessarin::CreateProductInstallDriversOp(&made);
            op = made;
        } else {
            auto* made = new Migrend::InstallDriversOperation();
            ref = Processor::AutoRef<Processor::Operation>(made);
            op = made;
        }
        ASSERT_NE(op, nullptr);
        if (c.preset) op->SetSearchOptions(c.preset);
        MassStorageDriverSettings drivers;
        drivers.osDrivers = c.osDrivers;
        DriverStorageSettings storages;
        storages.removableMedia = c.removable;
        FillHardshiftOperation(*op, drivers, storages);
        EXPECT_EQ(op->GetSearchOptions(), c.expected);
    }
}

// Whoever sets the program's operation's word cannot clear the system's
// own drivers: a script that leaves "search_ms_drivers" out, or a second
// commit.
TEST(HardshiftCommitOptions, TheProgramsOperationKeepsTheSystemsDrivers) {
    Tessarin::ProductInstallDriversOp* op = nullptr;
    Processor::AutoRef<Processor::Operation> ref = Tessarin::CreateProductInstallDriversOp(&op);
    ASSERT_NE(op, nullptr);
    for (uint32_t word : {0u, uint32_t(SO::Removable), uint32_t(SO::FirstLogon)}) {
        op->SetSearchOptions(word);
        EXPECT_EQ(op->GetSearchOptions(), word | SO::MsDrivers) << word;
    }
}

}  // namespace

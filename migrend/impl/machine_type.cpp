#include "migrend/impl/machine_type.h"

#include "file/dir.h"
#include "file/windows_architecture.h"
#include "migrend/impl/errors_migrend.h"
#include "processor/error.h"

namespace Migrend {

namespace {

uint32_t Answer(bool readable, int32_t arch) {
    if (!readable) throw Common::Error(COMMON_HERE, Err::MachineTypeUnreadable);
    switch (arch) {
        case WindowsSystem::kWindowsArchX86:
            return MachineType::X86;
        case WindowsSystem::kWindowsArchItanium:
            return MachineType::Itanium;
        case WindowsSystem::kWindowsArchX64:
            return MachineType::X64;
        default:
            return MachineType::Other;
    }
}

}  // namespace

uint32_t GetWindowsMachineType(i_dir* windows) {
    int32_t arch = 0;
    const bool readable = WindowsSystem::ReadWindowsArchitecture(windows, arch);
    return Answer(readable, arch);
}

uint32_t GetTargetMachineType(i_dir* root, const std::u16string& windows_name) {
    int32_t arch = 0;
    const bool readable =
        WindowsSystem::ReadWindowsArchitectureOf(root, windows_name.c_str(), arch);
    return Answer(readable, arch);
}

}  // namespace Migrend

// The HAL type the running machine needs (from ACPI, local APIC and the
// processor count, read from /proc through the platform module, with the
// SMBIOS ACPI bit as the fallback), delivered as pseudo-devices, and whether
// the processor runs 64-bit code.
#pragma once

#include <cstdint>
#include <string>

#include "migrend/impl/pci_ids.h"

namespace Migrend {

// The processor identification instruction, behind a small source so that
// tests give their own answers.
struct CpuidResult {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
class CpuFacts {
public:
    virtual ~CpuFacts() = default;
    // Whether the instruction exists (bit 21 of the flags can be toggled).
    virtual bool HasCpuid() const = 0;
    virtual CpuidResult Cpuid(uint32_t function) const = 0;
};
// The instruction of this processor.
const CpuFacts& HostCpuFacts();

bool IsAcpiPresent();
bool IsApicPresent();
// The count found, -1 when none could be found, 0 without /proc.
int32_t GetProcessorCount();
// Long mode: extended function 0x80000001 EDX bit 29.
bool IsCpu64Capable(const CpuFacts& facts = HostCpuFacts());

// "ACPIAPIC_MP", "ACPIAPIC_UP", "ACPIPIC_UP", "MPS_MP", "MPS_UP" or
// "E_ISA_UP"; the facts are read afresh on every call.
std::string SelectHalType();
// The HAL type's pseudo-device, and "*PNP0C08" when ACPI is present.
void CollectHalDeviceIds(DeviceList& devices);

}  // namespace Migrend

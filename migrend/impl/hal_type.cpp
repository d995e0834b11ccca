#include "migrend/impl/hal_type.h"

#include <memory>

#include "file/posix_dir.h"
#include "migrend/impl/dmi_table.h"
#include "migrend/impl/text_line.h"
#include "processor/platform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Migrend {

namespace {

class HostCpu : public CpuFacts {
public:
    bool HasCpuid() const override {
#if defined(__i386__) || defined(__x86_64__)
        // On 32-bit x86 this toggles bit 21 of the flags first.
        return __get_cpuid_max(0, nullptr) != 0;
#else
        return false;
#endif
    }
    CpuidResult Cpuid(uint32_t function) const override {
        CpuidResult r;
#if defined(__i386__) || defined(__x86_64__)
        __cpuid(function, r.eax, r.ebx, r.ecx, r.edx);
#else
        (void)function;
#endif
        return r;
    }
};

bool IsFolder(posix_dir& dir) {
    std::unique_ptr<i_dir::iterator> own(dir.GetOwnEntry());
    return own && own->Succeeded() && own->GetType() >= FileType::Directory;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool StartsIgnoringAsciiCase(const char* line, size_t length, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= length || AsciiLower(line[i]) != word[i]) return false;
    return true;
}

bool IsSpaceByte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Calls each line of /proc/cpuinfo; false when the file cannot be opened.
template <class Fn>
bool ForEachCpuinfoLine(Fn&& fn) {
    posix_dir proc(Platform::Path("/proc"));
    std::unique_ptr<ri_file> file(proc.OpenFile(u"cpuinfo", false));
    if (!file) return false;
    std::vector<char> buffer(256);
    for (;;) {
        int64_t n = ReadTextLine(file.get(), buffer);
        if (n < 0) break;
        fn(buffer.data(), size_t(n));
    }
    return true;
}

}  // namespace

const CpuFacts& HostCpuFacts() {
    static const HostCpu host;
    return host;
}

bool IsAcpiPresent() {
    posix_dir proc(Platform::Path("/proc"));
    if (!IsFolder(proc)) return false;
    std::unique_ptr<posix_dir> acpi(proc.OpenDirectory(u"acpi"));
    if (acpi && IsFolder(*acpi)) return true;
    DmiTable table;
    bool flag = false;
    return table.GetFlag("acpi", flag) && flag;
}

bool IsApicPresent() {
    bool apic = false;
    ForEachCpuinfoLine([&apic](const char* line, size_t length) {
        if (length < 6 || !StartsIgnoringAsciiCase(line, length, "flags")) return;
        if (line[5] != ':' && !IsSpaceByte(line[5])) return;
        apic = std::string_view(line, length).find("apic") != std::string_view::npos;
    });
    return apic;
}

int32_t GetProcessorCount() {
    posix_dir proc(Platform::Path("/proc"));
    if (!IsFolder(proc)) return 0;
    std::unique_ptr<posix_dir> acpi(proc.OpenDirectory(u"acpi"));
    std::unique_ptr<posix_dir> processors(acpi ? acpi->OpenDirectory(u"processor") : nullptr);
    if (processors && IsFolder(*processors)) {
        int32_t count = 0;
        std::unique_ptr<i_dir::iterator> it(processors->Iterate());
        if (it)
            for (; it->Succeeded(); it->Next())
                if (it->GetType() >= FileType::Directory) ++count;
        if (count > 0) return count;
    }
    int32_t count = 0;
    ForEachCpuinfoLine([&count](const char* line, size_t length) {
        if (length > 0 && StartsIgnoringAsciiCase(line, length, "processor")) ++count;
    });
    return count > 0 ? count : -1;
}

bool IsCpu64Capable(const CpuFacts& facts) {
    if (!facts.HasCpuid()) return false;
    if (facts.Cpuid(0x80000000).eax <= 0x80000000) return false;
    return (facts.Cpuid(0x80000001).edx >> 29) & 1;
}

std::string SelectHalType() {
    const bool acpi = IsAcpiPresent();
    const bool apic = IsApicPresent();
    const bool mp = GetProcessorCount() > 1;
    if (acpi) return apic ? (mp ? "ACPIAPIC_MP" : "ACPIAPIC_UP") : "ACPIPIC_UP";
    return apic ? (mp ? "MPS_MP" : "MPS_UP") : "E_ISA_UP";
}

void CollectHalDeviceIds(DeviceList& devices) {
    devices.clear();
    devices.push_back({SelectHalType()});
    if (IsAcpiPresent()) devices.push_back({"*PNP0C08"});
}

}  // namespace Migrend

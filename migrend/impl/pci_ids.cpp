#include "migrend/impl/pci_ids.h"

#include <memory>

#include "file/posix_dir.h"
#include "migrend/impl/errors_migrend.h"
#include "processor/byte_order.h"
#include "processor/error.h"
#include "processor/platform.h"

namespace Migrend {

namespace {

constexpr size_t kConfigSize = 256;

bool IsBusName(const char16_t* name) {
    if (!name || !*name) return false;
    for (const char16_t* p = name; *p; ++p) {
        char16_t c = *p;
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return false;
    }
    return true;
}

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

// Upper-case hexadecimal digits, zero-filled to the width.
std::string Hex(uint32_t value, int digits) {
    std::string out(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[size_t(i)] = "0123456789ABCDEF"[value & 0xF];
    return out;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

bool DecodePciConfig(const uint8_t* bytes, size_t size, PciDeviceRecord& record) {
    if (!bytes || size < kConfigSize) return false;
    record.vendor = GetLe16(bytes + 0);
    record.device = GetLe16(bytes + 2);
    record.class_code = GetLe16(bytes + 10);
    record.subsystem = GetLe32(bytes + 44);
    record.revision = bytes[8];
    return true;
}

bool EnumeratePciDevices(std::vector<PciDeviceRecord>& records) {
    const size_t before = records.size();
    posix_dir root(Platform::Path("/proc/bus/pci"));
    std::unique_ptr<i_dir::iterator> buses(root.Iterate());
    if (!buses) return false;
    for (; buses->Succeeded(); buses->Next()) {
        if (buses->GetType() != FileType::Directory || !IsBusName(buses->GetName())) continue;
        std::unique_ptr<posix_dir> bus(root.OpenDirectoryAt(buses.get()));
        if (!bus) return false;
        std::unique_ptr<i_dir::iterator> functions(bus->Iterate());
        if (!functions) return false;
        for (; functions->Succeeded(); functions->Next()) {
            std::unique_ptr<ri_file> file(bus->OpenFileAt(functions.get(), false));
            if (!file) return false;
            uint8_t config[kConfigSize];
            i_file::ReadExact(file.get(), config, kConfigSize);
            if (file->Failed()) return false;
            PciDeviceRecord record;
            DecodePciConfig(config, kConfigSize, record);
            records.push_back(record);
        }
    }
    return records.size() > before;
}

void CollectPciDeviceIds(DeviceList& devices) {
    devices.clear();
    std::vector<PciDeviceRecord> records;
    if (!EnumeratePciDevices(records))
        throw Common::Error(COMMON_HERE, Err::PciEnumerationFailed,
                            "Failed to enumerate devices on PCI bus.");
    devices.reserve(records.size());
    for (const PciDeviceRecord& r : records) {
        HardwareIdList ids;
        BuildPciHardwareIds(ids, r.vendor, r.device, r.class_code, r.subsystem, r.revision);
        devices.emplace_back();
        devices.back().swap(ids);
    }
}

void BuildPciHardwareIds(HardwareIdList& ids, uint16_t vendor, uint16_t device, uint16_t class_code,
                         uint32_t subsystem, uint8_t revision) {
    const std::string ven = "PCI\\VEN_" + Hex(vendor, 4);
    const std::string dev = ven + "&DEV_" + Hex(device, 4);
    const std::string sub = dev + "&SUBSYS_" + Hex(subsystem, 8);
    const std::string rev = dev + "&REV_" + Hex(revision, 2);
    const std::string sub_rev = sub + "&REV_" + Hex(revision, 2);
    const std::string dev_cc = dev + "&CC_" + Hex(class_code, 4);
    const std::string ven_cc = ven + "&CC_" + Hex(class_code, 4);
    const std::string cc = "PCI\\CC_" + Hex(class_code, 4);
    ids.assign({sub_rev, sub, rev, dev, dev_cc, ven_cc, ven, cc});
}

bool ClassCodeMatches(ClassCodeFilter& filter, const HardwareIdList& ids) {
    if (filter.pattern.empty()) {
        filter.pattern = "CC_" + Hex(filter.base_class, 2);
        if (filter.subclass != 0xFF) {
            filter.pattern += Hex(filter.subclass, 2);
            if (filter.interface != 0xFF) filter.pattern += Hex(filter.interface, 2);
        }
    }
    for (const std::string& id : ids)
        if (id.find(filter.pattern) != std::string::npos) return true;
    return false;
}

bool SameHardwareIds(const HardwareIdList& a, const HardwareIdList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t k = 0; k < a[i].size(); ++k)
            if (AsciiLower(a[i][k]) != AsciiLower(b[i][k])) return false;
    }
    return true;
}

}  // namespace Migrend

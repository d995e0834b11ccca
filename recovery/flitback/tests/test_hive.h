// SYSTEM hives of the tests, made by hivexregedit --merge over the minimal
// base hive of the test kit from a table of keys and values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testkit/hive_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace FlitbackTest {

struct Value {
    std::string name;
    uint32_t type;
    std::string data;
};

inline std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}
inline Value Sz(const std::string& name, const std::string& text) {
    return {name, 1, Utf16(text) + std::string(2, '\0')};
}
inline Value ExpandSz(const std::string& name, const std::string& text) {
    return {name, 2, Utf16(text) + std::string(2, '\0')};
}
inline Value Dword(const std::string& name, uint32_t v) {
    return {name, 4, std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}};
}
inline Value Multi(const std::string& name, const std::vector<std::string>& strings) {
    std::string data;
    for (const auto& s : strings) data += Utf16(s) + std::string(2, '\0');
    return {name, 7, data + std::string(2, '\0')};
}

using Tree = std::map<std::string, std::vector<Value>>;

inline std::string RegText(const Tree& given) {
    // hivexregedit makes a key only under one that exists: every parent
    // gets a section of its own (the map puts a parent before its children).
    Tree tree = given;
    for (const auto& entry : given)
        for (size_t at = entry.first.find('\\'); at != std::string::npos;
             at = entry.first.find('\\', at + 1))
            tree[entry.first.substr(0, at)];
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& [path, values] : tree) {
        out += "[\\" + path + "]\n";
        for (const Value& v : values) {
            char b[16];
            std::snprintf(b, sizeof b, "%x", v.type);
            out += (v.name.empty() ? std::string("@") : "\"" + v.name + "\"") + "=hex(" + b + "):";
            for (size_t i = 0; i < v.data.size(); ++i) {
                std::snprintf(b, sizeof b, "%02x", uint8_t(v.data[i]));
                out += (i ? "," : "") + std::string(b);
            }
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::string();
    std::string out(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), std::streamsize(out.size()));
    return out;
}

// Writes the hive `name` of the folder; false (with the tool's words) when
// hivexregedit failed.
inline bool MakeHive(const TestSupport::TempDir& tmp, const std::string& name, const Tree& tree,
                     std::string* why = nullptr) {
    std::string path = tmp.File(name);
    std::ofstream(path, std::ios::binary) << TestSupport::MinimalHive();
    Platform::RunResult r = TestSupport::RunTool(
        {"hivexregedit", "--merge", path, tmp.Write(name + ".reg", RegText(tree))});
    if (why) *why = r.err + r.out;
    return r.status == 0;
}

inline const char kVolumeClass[] = "{71a27cdd-812a-11d0-bec7-08002be2092f}";
inline const char kOtherVolumeClass[] = "{aaaaaaaa-0000-0000-0000-000000000001}";
inline const char kDiskClass[] = "{4d36e967-e325-11ce-bfc1-08002be10318}";
inline const char kNetClass[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";

// The hive most tests start from: two control sets (Current = 1), a volume
// class with a multi-string UpperFilters and one without, a disk class,
// services with groups and dependencies, SafeBoot\Network, Enum instances,
// NLS and BIOS INF values.
inline Tree SystemTree() {
    const std::string cs = "ControlSet001\\";
    const std::string cl = cs + "Control\\Class\\";
    return Tree{
        {"Select", {Dword("Current", 1), Dword("Default", 1)}},
        {"Setup", {Sz("SystemPartition", "\\Device\\HarddiskVolume1")}},
        {cl + kVolumeClass, {Sz("Class", "Volume"), Multi("UpperFilters", {"a", "b"})}},
        {cl + kOtherVolumeClass, {Sz("Class", "Volume")}},
        {cl + kDiskClass, {Sz("Class", "DiskDrive"), Multi("UpperFilters", {"PartMgr"})}},
        {cl + kNetClass, {Sz("Class", "Net")}},
        {cs + "Control\\Session Manager\\Memory Management", {Dword("DisablePagingExecutive", 0)}},
        {cs + "Control\\ServiceGroupOrder",
         {Multi("List", {"Boot Bus Extender", "SCSI miniport", "Filter", "NDIS"})}},
        {cs + "Control\\SafeBoot\\Network\\" + kNetClass, {Sz("", "Network adapters")}},
        {cs + "Control\\SafeBoot\\Network\\NDIS Wrapper", {Sz("", "Service")}},
        {cs + "Control\\SafeBoot\\Network\\Tcpip", {Sz("", "Service")}},
        {cs + "Control\\SafeBoot\\Network\\netbt.sys", {Sz("", "Driver")}},
        {cs + "Control\\Biosinfo", {Sz("InfName", "biosinfo.inf")}},
        {cs + "Control\\Nls\\CodePage",
         {Sz("ACP", "1252"), Sz("OEMCP", "437"), Sz("1252", "c_1252.nls"), Sz("437", "c_437.nls"),
          Sz("OEMHAL", "vgaoem.fon")}},
        {cs + "Control\\Nls\\Language", {Sz("Default", "0409"), Sz("0409", "l_intl.nls")}},
        {cs + "Enum\\PCI\\VEN_8086\\3&1", {Sz("ClassGUID", kNetClass), Sz("Service", "e100b")}},
        {cs + "Services\\atapi",
         {Dword("Start", 0), Sz("Group", "SCSI miniport"),
          ExpandSz("ImagePath", "system32\\DRIVERS\\atapi.sys")}},
        {cs + "Services\\pci", {Dword("Start", 0), Sz("Group", "Boot Bus Extender")}},
        {cs + "Services\\PartMgr", {Dword("Start", 0), Sz("Group", "Filter")}},
        {cs + "Services\\e100b",
         {Dword("Start", 3), Sz("Group", "NDIS"),
          ExpandSz("ImagePath", "system32\\DRIVERS\\e100b325.sys")}},
        {cs + "Services\\Tcpip",
         {Dword("Start", 1), Sz("Group", "PNP_TDI"), Multi("DependOnService", {"IPSec extra text"}),
          Multi("DependOnGroup", {"NDIS"}),
          ExpandSz("ImagePath", "\\SystemRoot\\System32\\DRIVERS\\tcpip.sys")}},
        {cs + "Services\\IPSec",
         {Dword("Start", 1), ExpandSz("ImagePath", "System32\\DRIVERS\\ipsec.sys")}},
        {cs + "Services\\NDIS Wrapper", {Dword("Start", 0)}},
        {"ControlSet002\\Control\\Session Manager\\Memory Management",
         {Dword("DisablePagingExecutive", 1)}},
        {"ControlSet002\\Services\\old", {Dword("Start", 4)}},
    };
}

}  // namespace FlitbackTest

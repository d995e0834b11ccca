#include "recovery/flitback/windows_probe.h"

#include <algorithm>
#include <cctype>

#include "file/dir.h"
#include "products/ordo/cfg_os/bcd_store.h"
#include "recovery/flitback/read_pass.h"
#include "storage/simple_disk.h"

namespace Flitback {

namespace {

constexpr uint32_t kMaxBootIni = 100000;

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// The file's first bytes, at most the bound; false when it cannot be read.
bool ReadSmallFile(i_dir* root, const char16_t* name, std::string& out) {
    std::unique_ptr<ri_file> file = OpenFilePath(root, Processor::String(name));
    if (!file) return false;
    out.assign(kMaxBootIni, '\0');
    uint32_t got = 0, total = 0;
    while (total < kMaxBootIni) {
        file->Read(out.data() + total, kMaxBootIni - total, got);
        if (file->Failed() || got == 0) break;
        total += got;
    }
    out.resize(total);
    return !file->Failed();
}

// A Windows directory from outside that may be followed: below the root,
// naming no parent and no device.
bool SafeDirectory(const std::string& dir) {
    return dir.size() >= 2 && dir[0] == '\\' && dir.find("..") == std::string::npos &&
           dir.find(':') == std::string::npos;
}

bool HoldsKernel(const ProbedPartition& p, const std::u16string& directory) {
    if (!p.open) return false;
    std::unique_ptr<Fdisk::SimpleDisk> stream = p.open();
    if (!stream) return false;
    std::unique_ptr<rio_dir> root = OpenFileSystem(stream.get(), 0, stream->SectorCount());
    if (!root) return false;
    return OpenFilePath(root.get(),
                        Processor::String((directory + u"\\system32\\ntoskrnl.exe").c_str())) !=
           nullptr;
}

// The Windows of the boot manager's store on the loader's volume.
bool ProbeBootManager(rio_dir* root, const ProbedPartition& loader,
                      const std::vector<ProbedPartition>& partitions, ProbedWindows& found) {
    std::unique_ptr<ordo::nt_boot_parser> store = ordo::vista_bmgr_parser::open(root);
    if (!store) return false;
    std::unique_ptr<ordo::nt_boot_iterator> it = store->entries();
    for (; it && it->valid(); it->next()) {
        std::unique_ptr<ordo::nt_boot_entry> entry = it->entry();
        if (!entry || !entry->is_windows_loader()) continue;
        uint64_t start = 0;
        int32_t number = 0;
        const bool by_start = entry->get_os_offset(start);
        if (!by_start && !entry->get_os_partition(number)) continue;
        const auto windows =
            std::find_if(partitions.begin(), partitions.end(), [&](const ProbedPartition& p) {
                if (p.disk != loader.disk) return false;
                return by_start ? p.first == start : number > 0 && p.number == uint32_t(number);
            });
        if (windows == partitions.end()) continue;
        const std::u16string root16 = entry->system_root();
        std::string narrow;
        for (char16_t ch : root16) narrow.push_back(ch < 0x80 ? char(ch) : '?');
        while (!narrow.empty() && (narrow.back() == '\\' || narrow.back() == ' '))
            narrow.pop_back();
        // The store keeps the root without its leading separator.
        if (narrow.empty() || narrow[0] != '\\') narrow.insert(narrow.begin(), '\\');
        if (!SafeDirectory(narrow) || narrow.find('?') != std::string::npos) continue;
        const std::u16string dir16(narrow.begin(), narrow.end());
        if (!HoldsKernel(*windows, dir16)) continue;
        found.loader = loader.holder;
        found.windows = windows->holder;
        found.directory = dir16;
        found.nt6 = true;
        return true;
    }
    return false;
}

}  // namespace

bool DefaultEntryOf(const std::string& boot_ini, uint32_t& partition, std::string& directory) {
    const std::string lower = Lower(boot_ini);
    size_t at = 0;
    // "default=" at the start of a line.
    for (;;) {
        at = lower.find("default=", at);
        if (at == std::string::npos) return false;
        if (at == 0 || lower[at - 1] == '\n' || lower[at - 1] == '\r') break;
        at += 8;
    }
    const size_t end = lower.find_first_of("\r\n", at);
    const std::string value =
        boot_ini.substr(at + 8, end == std::string::npos ? end : end - at - 8);
    const std::string value_lower = Lower(value);
    const size_t p = value_lower.find("partition(");
    if (p == std::string::npos) return false;
    size_t i = p + 10;
    uint64_t n = 0;
    size_t digits = 0;
    while (i < value.size() && std::isdigit(uint8_t(value[i])) && digits < 4) {
        n = n * 10 + uint64_t(value[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || n == 0 || i + 1 >= value.size() || value[i] != ')' || value[i + 1] != '\\')
        return false;
    std::string dir = value.substr(i + 1);
    while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.pop_back();
    // A directory that names a parent or a device is not the Windows one.
    if (dir.size() < 2 || dir.find("..") != std::string::npos || dir.find(':') != std::string::npos)
        return false;
    partition = uint32_t(n);
    directory = dir;
    return true;
}

ProbedWindows ProbeWindows(const std::vector<ProbedPartition>& partitions) {
    for (const ProbedPartition& loader : partitions) {
        std::unique_ptr<Fdisk::SimpleDisk> stream = loader.open ? loader.open() : nullptr;
        if (!stream) continue;
        std::unique_ptr<rio_dir> root = OpenFileSystem(stream.get(), 0, stream->SectorCount());
        if (!root) continue;
        std::string ini, ntldr;
        if (!ReadSmallFile(root.get(), u"ntldr", ntldr) ||
            !ReadSmallFile(root.get(), u"boot.ini", ini)) {
            ProbedWindows found;
            if (ProbeBootManager(root.get(), loader, partitions, found)) return found;
            continue;
        }
        uint32_t number = 0;
        std::string directory;
        if (!DefaultEntryOf(ini, number, directory)) continue;
        root.reset();
        stream.reset();
        const auto windows = std::find_if(
            partitions.begin(), partitions.end(),
            [&](const ProbedPartition& p) { return p.disk == loader.disk && p.number == number; });
        if (windows == partitions.end() || !windows->open) continue;
        std::unique_ptr<Fdisk::SimpleDisk> other = windows->open();
        if (!other) continue;
        std::unique_ptr<rio_dir> win_root = OpenFileSystem(other.get(), 0, other->SectorCount());
        if (!win_root) continue;
        const std::u16string dir16(directory.begin(), directory.end());
        if (!OpenFilePath(win_root.get(),
                          Processor::String((dir16 + u"\\system32\\ntoskrnl.exe").c_str())))
            continue;
        ProbedWindows found;
        found.loader = loader.holder;
        found.windows = windows->holder;
        found.directory = dir16;
        return found;
    }
    return {};
}

}  // namespace Flitback

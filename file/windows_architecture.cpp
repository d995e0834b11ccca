#include "file/windows_architecture.h"

#include <memory>
#include <string>

#include "file/dir.h"
#include "file/target_path.h"
#include "processor/byte_order.h"

namespace WindowsSystem {

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kPeOffsetField = 60;
constexpr uint32_t kPeHeaderSize = 24;  // signature and file header
// Linkers put the PE header right after the DOS stub, a few hundred bytes
// in; an offset beyond this is a damaged or hostile file, not one to walk
// through.
constexpr uint32_t kMaxPeHeaderOffset = 1u << 20;

// Fills the buffer; false on a read error or an early end.
bool ReadFull(i_file& file, uint8_t* buffer, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        uint32_t count = 0;
        file.Read(buffer + done, size - done, count);
        if (file.Failed() || count == 0) return false;
        done += count;
    }
    return true;
}

// Moves the stream on by `size` bytes through a small scratch buffer.
bool Skip(i_file& file, uint32_t size) {
    uint8_t scratch[4096];
    while (size != 0) {
        const uint32_t part = size < sizeof(scratch) ? size : uint32_t(sizeof(scratch));
        if (!ReadFull(file, scratch, part)) return false;
        size -= part;
    }
    return true;
}

int32_t ArchitectureOfMachine(uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return kWindowsArchX86;
        case 0x0200:
            return kWindowsArchItanium;
        case 0x8664:
            return kWindowsArchX64;
        default:
            return kWindowsArchUnknown;
    }
}

// False when the headers cannot be read or are not those of an executable.
bool ArchitectureOfFile(i_file& file, int32_t& arch) {
    uint8_t dos[kDosHeaderSize];
    if (!ReadFull(file, dos, sizeof(dos))) return false;
    if (dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint32_t pe_offset = Processor::Bytes::GetLe32(dos + kPeOffsetField);
    // Below 64 the PE header would overlap the DOS header just read.
    if (pe_offset < kDosHeaderSize || pe_offset > kMaxPeHeaderOffset) return false;
    if (!Skip(file, pe_offset - kDosHeaderSize)) return false;
    uint8_t pe[kPeHeaderSize];
    if (!ReadFull(file, pe, sizeof(pe))) return false;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
    arch = ArchitectureOfMachine(Processor::Bytes::GetLe16(pe + 4));
    return true;
}

}  // namespace

bool ReadWindowsArchitecture(i_dir* folder, int32_t& arch) {
    arch = kWindowsArchUnknown;
    if (!folder) return false;
    std::unique_ptr<si_file> file = TargetPath::OpenFile(folder, u"System32\\ntdll.dll");
    folder->ResetError();
    if (!file) return false;
    return ArchitectureOfFile(*file, arch);
}

bool ReadWindowsArchitectureOf(i_dir* folder, const char16_t* name, int32_t& arch) {
    arch = kWindowsArchUnknown;
    if (!folder || !name) return false;
    std::unique_ptr<i_dir> sub = TargetPath::OpenDirectory(folder, name);
    folder->ResetError();
    if (!sub) return false;
    return ReadWindowsArchitecture(sub.get(), arch);
}

int32_t WindowsArchitecture(i_dir* folder) {
    int32_t arch = kWindowsArchUnknown;
    return ReadWindowsArchitecture(folder, arch) ? arch : kWindowsArchUnknown;
}

int32_t WindowsArchitectureOf(i_dir* folder, const char16_t* name) {
    int32_t arch = kWindowsArchUnknown;
    return ReadWindowsArchitectureOf(folder, name, arch) ? arch : kWindowsArchUnknown;
}

}  // namespace WindowsSystem

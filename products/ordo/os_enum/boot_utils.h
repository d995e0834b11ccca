// Small routines of the boot-configuration code: text and path
// comparisons, the Linux-loader MBR classifier and the version reader of
// Windows executables.
//
// The version reader reads untrusted files: every offset and count of the
// executable is checked against the file and against the section that
// holds the data it points at; a structure that leaves its section answers
// false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "processor/diskadm/da_api.h"

class i_dir;

namespace ordo {

// Equal without regard to letter case (ASCII, as the C locale does).
bool text_equal(std::string_view a, std::string_view b);
// The first position of sub in s without regard to case, or -1.
int64_t find_text_nocase(std::string_view s, std::string_view sub);
// Whether text occurs in the first `length` bytes of the buffer.
bool find_text(const uint8_t* buffer, const char* text, size_t length);
// When s holds ch at least twice, s becomes the text between the first two.
void take_between(std::string& s, char ch);
std::u16string take_between(std::u16string s, char16_t ch);
// Two paths compared as narrow texts without case.
bool path_equal_nocase(const std::u16string& a, const std::u16string& b);
std::string path_to_text(const std::u16string& path);
std::u16string text_to_path(std::string_view text);

// Whether the 512 bytes are a GRUB legacy stage 1 ("GRUB " at 0x48 or
// later, ending by 0x1BE).
bool is_grub_stage1(const uint8_t* mbr);

// The system type of the Linux loader an MBR starts: 47 (LILO or GRUB in the
// MBR), 48 (the loader behind a partition's boot sector) or 51 (none). The
// disk is a disk-administration disk value; mbr its first 512 bytes. Moves
// the administration selection.
uint32_t classify_loader_mbr(da_value disk, const uint8_t* mbr);

// Reads n bytes at a file offset; false when they are not all there.
using byte_reader = std::function<bool(uint64_t offset, void* buffer, uint32_t n)>;

// The file version (major, minor) of a Windows executable, from its version
// resource; false for anything that is not a well-formed PE32 or PE32+
// file with one.
bool read_version_resource(const byte_reader& read, uint32_t& major, uint32_t& minor);
bool read_file_version(i_dir* folder, const std::u16string& name, uint32_t& major, uint32_t& minor);

}  // namespace ordo

// The installed-system types: small numbers from one fixed table, each
// with a key and a display name of the message catalogue, and the queries
// that group them into families and map loader and kernel versions onto
// them. 51 means "no type" and is not in the table.
#pragma once

#include <cstdint>
#include <string>

namespace ordo {

constexpr uint32_t kOsNone = 51;

std::u16string os_display_name(uint32_t type);
std::u16string os_key(uint32_t type);
uint32_t os_type_of_key(const std::u16string& key);
uint32_t os_lettering(uint32_t type);
uint32_t os_nt_group(uint32_t type);
uint32_t loader_generation_of(char c);
uint32_t dos_of_win9x(uint32_t type);
uint32_t nt_install_type_of(char c);
uint32_t nt_type_of(char c);
uint32_t installed_type_of(uint32_t type);
uint32_t nt_type_of_version(uint32_t major, uint32_t minor);
bool windows_version(uint32_t type, uint32_t& major, uint32_t& minor);
bool is_win9x(uint32_t type);
bool is_winme(uint32_t type);
bool is_nt_installed(uint32_t type);
bool is_nt_installation(uint32_t type);
bool is_nt_family(uint32_t type);
bool is_rom_or_pl_dos(uint32_t type);
bool is_linux(uint32_t type);
bool is_foreign(uint32_t type);
bool is_not_dos_family(uint32_t type);
bool same_family(uint32_t a, uint32_t b);
bool is_dollar_or_percent(char c);
bool is_slash_or_zero(char c);

}  // namespace ordo

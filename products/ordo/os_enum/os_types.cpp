#include "products/ordo/os_enum/os_types.h"

#include <array>

#include "processor/catalogue.h"

namespace ordo {

namespace {

struct os_row {
    const char* key;
    uint32_t message;  // 0: no display name
};

// Row n - 1 is type n.
constexpr std::array<os_row, 49> kTable = {{
    {"drdos", 1017},    {"freedos", 1670},    {"msdos6", 2376},    {"msdos70", 2377},
    {"win95", 4115},    {"pcdos", 2786},      {"msdos71", 2378},   {"win95osr2", 4114},
    {"win98", 4116},    {"msdos80", 2379},    {"winme", 4117},     {"ntinst3", 4120},
    {"ntinst4", 4120},  {"ntinst2000", 4110}, {"ntinstxp", 4122},  {"ntinst2003", 4112},
    {"nt3", 4118},      {"nt4", 4119},        {"nt2000", 4111},    {"ntxp", 4123},
    {"nt2003", 4113},   {"ntvista", 4121},    {"os2fat", 2636},    {"os2hpfs", 2637},
    {"beos", 487},      {"bsd", 525},         {"btron", 526},      {"compaqsetup", 709},
    {"linux", 2088},    {"os2bm", 2635},      {"scounix", 3613},   {"solaris", 3721},
    {"qnx", 3275},      {"macos", 2212},      {"unknown", 3990},   {"ptsdos6", 3234},
    {"ptsdos71", 3235}, {"novelldos", 2516},  {"romdos71", 884},   {"pldos71", 2802},
    {"romdos622", 883}, {"pldos622", 2801},   {"qorvane_lz", 178}, {"qorvane_oem", 167},
    {"floppy", 1627},   {"cd", 647},          {"linuxmbr", 2088},  {"asplinuxmbr", 218},
    {"kernel", 0},
}};

const os_row* row(uint32_t type) {
    return type >= 1 && type <= kTable.size() ? &kTable[type - 1] : nullptr;
}

bool in(uint32_t t, uint32_t lo, uint32_t hi) {
    return t >= lo && t <= hi;
}

char16_t lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

}  // namespace

std::u16string os_display_name(uint32_t type) {
    const os_row* r = row(type);
    if (!r || !r->message) return {};
    // Read at each call: the catalogue may be loaded after the first use.
    return Processor::MessageText(r->message);
}

std::u16string os_key(uint32_t type) {
    const os_row* r = row(type);
    if (!r) return {};
    std::u16string out;
    for (const char* p = r->key; *p; ++p) out.push_back(char16_t(*p));
    return out;
}

uint32_t os_type_of_key(const std::u16string& key) {
    for (uint32_t t = 1; t <= kTable.size(); ++t) {
        std::u16string k = os_key(t);
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; ++i) same = lower(k[i]) == lower(key[i]);
        if (same) return t;
    }
    return kOsNone;
}

uint32_t os_lettering(uint32_t t) {
    switch (t) {
        case 1:
        case 3:
        case 4:
        case 5:
        case 6:
        case 38:
        case 41:
        case 42:
            return 2;
        case 2:
        case 37:
        case 39:
        case 40:
            return 3;
        case 23:
        case 24:
            return 4;
        case 36:
            return 5;
        case 12:
        case 17:
            return 6;
        case 50:
            return 8;
        case 0:
            return 0;
        default:
            break;
    }
    if (in(t, 7, 11)) return 3;
    if (in(t, 13, 16) || in(t, 18, 22)) return 7;
    return 9;
}

uint32_t os_nt_group(uint32_t t) {
    if (t == 0 || t == 29 || t == 47 || t == 48) return 0;
    if (t == 12 || t == 17) return 1;
    if (in(t, 13, 16) || in(t, 18, 22)) return 2;
    return 3;
}

uint32_t loader_generation_of(char c) {
    if (c == '3') return 1;
    if (c == '4' || c == '5') return 2;
    return 3;
}

uint32_t dos_of_win9x(uint32_t t) {
    if (t == 5) return 4;
    if (t == 8 || t == 9) return 7;
    if (t == 11) return 10;
    return 35;
}

uint32_t nt_install_type_of(char c) {
    return c == '3' ? 12 : c == '4' ? 13 : 15;
}

uint32_t nt_type_of(char c) {
    return c == '3' ? 17 : c == '4' ? 18 : 20;
}

uint32_t installed_type_of(uint32_t t) {
    return in(t, 12, 16) ? t + 5 : kOsNone;
}

uint32_t nt_type_of_version(uint32_t major, uint32_t minor) {
    switch (major) {
        case 3:
            return 17;
        case 4:
            return 18;
        case 5:
            return minor <= 2 ? 19 + minor : kOsNone;
        case 6:
            return 22;
        default:
            return kOsNone;
    }
}

bool windows_version(uint32_t t, uint32_t& major, uint32_t& minor) {
    if (t < 5 || t > 22 || t == 6 || t == 7 || t == 10) return false;
    switch (t) {
        case 12:
        case 17:
            major = 3, minor = 51;
            return true;
        case 22:
            major = 6, minor = 0;
            return true;
        case 9:
            major = 4, minor = 10;
            return true;
        case 11:
            major = 4, minor = 90;
            return true;
        case 5:
        case 8:
        case 13:
        case 18:
            major = 4, minor = 0;
            return true;
        default:
            break;
    }
    // 14 to 16 and 19 to 21: 5.0, 5.1, 5.2.
    major = 5;
    minor = t >= 19 ? t - 19 : t - 14;
    return true;
}

bool is_win9x(uint32_t t) {
    return t == 5 || t == 8 || t == 9 || t == 11;
}
bool is_winme(uint32_t t) {
    return t == 11;
}
bool is_nt_installed(uint32_t t) {
    return in(t, 17, 22);
}
bool is_nt_installation(uint32_t t) {
    return in(t, 12, 16);
}
bool is_nt_family(uint32_t t) {
    return in(t, 12, 22);
}
bool is_rom_or_pl_dos(uint32_t t) {
    return in(t, 39, 42);
}
bool is_linux(uint32_t t) {
    return t == 29 || t == 47 || t == 48;
}
bool is_foreign(uint32_t t) {
    switch (t) {
        case 25:
        case 26:
        case 29:
        case 31:
        case 32:
        case 33:
        case 34:
        case 47:
        case 48:
            return true;
        default:
            return false;
    }
}
bool is_not_dos_family(uint32_t t) {
    return !(in(t, 1, 11) || in(t, 36, 42));
}

bool same_family(uint32_t a, uint32_t b) {
    auto both = [&](uint32_t lo, uint32_t hi) { return in(a, lo, hi) && in(b, lo, hi); };
    return both(2, 2) || both(17, 22) || both(3, 3) || both(39, 42) || both(38, 38) || both(1, 1) ||
           both(6, 6) || both(36, 37);
}

bool is_dollar_or_percent(char c) {
    return c == '$' || c == '%';
}
bool is_slash_or_zero(char c) {
    return c == '/' || c == '0';
}

}  // namespace ordo

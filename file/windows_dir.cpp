#include "file/windows_dir.h"

#include "file/the_identifier.h"

namespace {

constexpr size_t kMaxComponent = 255;

bool IsPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

bool IsForbidden(char16_t c) {
    if (c < 0x20) return true;
    switch (c) {
        case u'"':
        case u'*':
        case u':':
        case u'<':
        case u'>':
        case u'?':
        case u'|':
            return true;
        default:
            return false;
    }
}

// Compares the start of text with an upper-case ASCII word, ignoring case.
bool StartsWithWord(const std::u16string& text, const char16_t* word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= text.size() || Upper(text[i]) != word[i]) return false;
    return true;
}

// AUX, CON, NUL, PRN, COM1..COM9, LPT1..LPT9, alone or followed by spaces
// up to a ".": the device names that every directory of a Windows volume
// would open instead of a file.
bool IsReservedDeviceName(const std::u16string& c) {
    size_t stem = 0;
    for (const char16_t* w : {u"AUX", u"CON", u"NUL", u"PRN"})
        if (StartsWithWord(c, w)) stem = 3;
    if (!stem && (StartsWithWord(c, u"COM") || StartsWithWord(c, u"LPT")) && c.size() > 3 &&
        c[3] >= u'1' && c[3] <= u'9')
        stem = 4;
    if (!stem) return false;
    size_t i = stem;
    while (i < c.size() && c[i] == u' ') ++i;
    return i == c.size() || c[i] == u'.';
}

// R cut back by one component; empty when no more than the root of a
// drive or a server would remain.
void Up(std::u16string& r) {
    if (r.empty()) return;
    size_t prev = r.size() >= 2 ? r.rfind(u'\\', r.size() - 2) : std::u16string::npos;
    if (prev == std::u16string::npos || prev + 1 < 3) {
        r.clear();
        return;
    }
    r.resize(prev + 1);
}

}  // namespace

windows_dir::~windows_dir() = default;

bool windows_dir::CombinePath(const char16_t* name, std::u16string& result) const {
    return CombinePath(path_, name, result);
}

bool windows_dir::CombinePath(const std::u16string& base, const char16_t* name,
                              std::u16string& result) {
    if (!name || !name[0]) return false;
    std::u16string n(name);
    auto at = [&](size_t i) -> char16_t { return i < n.size() ? n[i] : char16_t(0); };
    auto sep = [&](size_t i) { return IsPathSeparator(at(i)); };

    std::u16string r;
    size_t pos = 0;
    bool raw = sep(0) && sep(1) && at(2) == u'?' && sep(3);
    if (raw && Upper(at(4)) == u'U' && Upper(at(5)) == u'N' && Upper(at(6)) == u'C' && sep(7)) {
        r = u"\\\\";
        pos = 8;
    } else if (raw && IsLetter(at(4)) && at(5) == u':' && (sep(6) || at(6) == 0)) {
        r = {Upper(at(4)), u':', u'\\'};
        pos = 6;
    } else if (raw) {
        r = u"\\\\?\\";
        pos = 4;
    } else if (sep(0) && sep(1)) {
        r = u"\\\\";
        pos = 2;
    } else if (sep(0)) {
        if (base.size() <= 2) return false;
        if (base[0] == u'\\') {
            // The root of the share: up to the third "\" from the second unit.
            size_t found = 0, i = 1;
            for (; i < base.size() && found < 3; ++i)
                if (base[i] == u'\\') ++found;
            if (found < 3) return false;
            r = base.substr(0, i);
        } else {
            r = base.substr(0, 3);
        }
        pos = 1;
    } else if (IsLetter(at(0)) && at(1) == u':') {
        char16_t drive = Upper(at(0));
        if (sep(2) || base.empty() || base[0] != drive)
            r = {drive, u':', u'\\'};
        else
            r = base;  // drive-relative on the base's own drive
        pos = 2;
    } else {
        r = base;
    }

    while (pos < n.size()) {
        if (IsPathSeparator(n[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < n.size() && !IsPathSeparator(n[end])) {
            if (IsForbidden(n[end])) return false;
            ++end;
        }
        std::u16string c = n.substr(pos, end - pos);
        pos = end;
        if (c == u".") continue;
        if (c == u"..") {
            Up(r);
            continue;
        }
        if (r.empty()) return false;  // no relative names above the drives
        size_t keep = c.size();
        while (keep > 0 && (c[keep - 1] == u' ' || c[keep - 1] == u'.')) --keep;
        if (keep == 0 || keep > kMaxComponent) return false;
        c.resize(keep);
        if (c.size() >= 3 && IsReservedDeviceName(c)) return false;
        // "\\?\UNC\" always means the server form: a raw path whose first
        // component is "UNC" would read back as another path.
        if (r == u"\\\\?\\" && c.size() == 3 && Upper(c[0]) == u'U' && Upper(c[1]) == u'N' &&
            Upper(c[2]) == u'C')
            return false;
        r += c;
        r += u'\\';
    }
    if (r.size() == 2) return false;
    if (r.size() == 4 && r[0] == u'\\' && r[2] == u'?') return false;
    result = std::move(r);
    return true;
}

bool windows_dir::IsSingleName(const char16_t* name) {
    if (!name || !name[0]) return false;
    bool meaningful = false;
    for (const char16_t* p = name; *p; ++p) {
        if (IsPathSeparator(*p) || IsForbidden(*p)) return false;
        if (*p != u' ' && *p != u'.') meaningful = true;
    }
    return meaningful;
}

rio_dir* windows_dir::OpenDirectoryById(const file_identifier* id) {
    const auto* named = id && id->ClassTag() == the_identifier::Tag()
                            ? static_cast<const the_identifier*>(id)
                            : nullptr;
    if (!named) {
        RecordError(COMMON_HERE, Processor::Err::OpenError);
        return nullptr;
    }
    return OpenDirectory(named->Text());
}

rio_dir* windows_dir::OpenPathDirectory(const char16_t** path) {
    if (!path || !*path) {
        RecordError(COMMON_HERE, Processor::Err::OpenError);
        return nullptr;
    }
    const char16_t* text = *path;
    const char16_t* last = nullptr;
    for (const char16_t* p = text; *p; ++p)
        if (*p == u'/' || *p == u'\\' || *p == u':') last = p;
    if (!last) return OpenDirectory(u".");
    std::u16string head(text, size_t(last - text) + 1);
    rio_dir* d = OpenDirectory(head.c_str());
    if (d) *path = last + 1;
    return d;
}

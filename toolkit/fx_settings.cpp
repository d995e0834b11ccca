#include "toolkit/fx_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "toolkit/fx_colornames.h"
#include "toolkit/fx_files.h"

namespace {

constexpr int32_t kLineCapacity = 2000;
constexpr int32_t kMaxSection = 200;
constexpr int32_t kMaxKey = 199;

// The C library's classes in the C locale, independent of setlocale.
bool isAlnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isPrint(int c) {
    return c >= 0x20 && c < 0x7F;
}

bool sectionChar(int c) {
    return isAlnum(c) || c == '_' || c == '-' || c == '.' || c == ' ';
}
bool keyChar(int c) {
    return isAlnum(c) || c == ' ' || c == '\\' || c == '_' || c == '-' || c == '.' || c == '/' ||
           c == ':';
}

// Whether the reader would take the name back as it stands.
bool writableName(const FXString& name, bool section) {
    int32_t n = name.length();
    if (n == 0 || n > (section ? kMaxSection : kMaxKey)) return false;
    for (int32_t i = 0; i < n; ++i) {
        char16_t u = name.charAt(i);
        if (u > 0x7F || !(section ? sectionChar(u) : keyChar(u))) return false;
    }
    // Leading blanks are skipped and trailing blanks of keys are cut on
    // reading: such a name would come back as another one.
    if (name.charAt(0) == u' ' || (!section && name.charAt(n - 1) == u' ')) return false;
    if (!section && (name.charAt(0) == u'#' || name.charAt(0) == u';' || name.charAt(0) == u'['))
        return false;
    return true;
}

int hexValue(char c) {
    // Up to '9': its code minus 48; any other: upper-case code minus 55.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= '9') return int(u) - 48;
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    return int(u) - 55;
}

}  // namespace

FXSettings::FXSettings() = default;

FXSettings::~FXSettings() {
    FXDict::clear();
}

void* FXSettings::createData(const void*) {
    return new FXStringDict;
}

void FXSettings::deleteData(void* data) {
    delete static_cast<FXStringDict*>(data);
}

FXStringDict* FXSettings::sectionOf(const FXString& section) const {
    return static_cast<FXStringDict*>(FXDict::find(section));
}

FXStringDict* FXSettings::insertSection(const FXString& section) {
    return static_cast<FXStringDict*>(FXDict::insert(section, nullptr, false));
}

#define CHECK_SECTION(op) \
    if (section.empty()) fxfatalerror("FXSettings::" op ": NULL section argument.\n")
#define CHECK_KEY(op) \
    if (key.empty()) fxfatalerror("FXSettings::" op ": NULL key argument.\n")

FXString FXSettings::readStringEntry(const FXString& section, const FXString& key,
                                     const FXString& def) const {
    CHECK_SECTION("readStringEntry");
    CHECK_KEY("readStringEntry");
    FXStringDict* s = sectionOf(section);
    const char16_t* v = s ? s->find(key) : nullptr;
    return v ? FXString(v) : def;
}

int32_t FXSettings::readIntEntry(const FXString& section, const FXString& key, int32_t def) const {
    CHECK_SECTION("readIntEntry");
    CHECK_KEY("readIntEntry");
    FXStringDict* s = sectionOf(section);
    const char16_t* v = s ? s->find(key) : nullptr;
    if (!v) return def;
    bool complete = false;
    int64_t value = FXString::toLong(FXString(v), 0, &complete);
    // A number that does not fit is as unusable as one that is not complete.
    if (!complete || value < INT32_MIN || value > INT32_MAX) return def;
    return int32_t(value);
}

uint32_t FXSettings::readUnsignedEntry(const FXString& section, const FXString& key,
                                       uint32_t def) const {
    CHECK_SECTION("readUnsignedEntry");
    CHECK_KEY("readUnsignedEntry");
    FXStringDict* s = sectionOf(section);
    const char16_t* v = s ? s->find(key) : nullptr;
    if (!v) return def;
    bool complete = false;
    uint64_t value = FXString::toULong(FXString(v), 0, &complete);
    if (!complete || value > UINT32_MAX) return def;
    return uint32_t(value);
}

double FXSettings::readRealEntry(const FXString& section, const FXString& key, double def) const {
    CHECK_SECTION("readRealEntry");
    CHECK_KEY("readRealEntry");
    FXStringDict* s = sectionOf(section);
    const char16_t* v = s ? s->find(key) : nullptr;
    if (!v) return def;
    double value = 0;
    return fxscantextwide(v, L"%lf", &value) == 1 ? value : def;
}

FXColor FXSettings::readColorEntry(const FXString& section, const FXString& key,
                                   FXColor def) const {
    CHECK_SECTION("readColorEntry");
    CHECK_KEY("readColorEntry");
    FXStringDict* s = sectionOf(section);
    const char16_t* v = s ? s->find(key) : nullptr;
    return v ? fxcolorfromname(FXString(v)) : def;
}

bool FXSettings::writeStringEntry(const FXString& section, const FXString& key,
                                  const FXString& value) {
    CHECK_SECTION("writeStringEntry");
    CHECK_KEY("writeStringEntry");
    insertSection(section)->replace(key, value.text(), true);
    modified_ = true;
    return true;
}

bool FXSettings::writeIntEntry(const FXString& section, const FXString& key, int32_t value) {
    CHECK_SECTION("writeIntEntry");
    CHECK_KEY("writeIntEntry");
    FXString text;
    text.format(L"%i", int(value));
    insertSection(section)->replace(key, text.text(), true);
    modified_ = true;
    return true;
}

bool FXSettings::writeUnsignedEntry(const FXString& section, const FXString& key, uint32_t value) {
    CHECK_SECTION("writeUnsignedEntry");
    CHECK_KEY("writeUnsignedEntry");
    FXString text;
    text.format(L"%u", unsigned(value));
    insertSection(section)->replace(key, text.text(), true);
    modified_ = true;
    return true;
}

bool FXSettings::writeRealEntry(const FXString& section, const FXString& key, double value) {
    CHECK_SECTION("writeRealEntry");
    CHECK_KEY("writeRealEntry");
    FXString text;
    text.format(L"%.16g", value);
    insertSection(section)->replace(key, text.text(), true);
    modified_ = true;
    return true;
}

bool FXSettings::writeColorEntry(const FXString& section, const FXString& key, FXColor value) {
    CHECK_SECTION("writeColorEntry");
    CHECK_KEY("writeColorEntry");
    insertSection(section)->replace(key, fxcolortoname(value).text(), true);
    modified_ = true;
    return true;
}

bool FXSettings::deleteEntry(const FXString& section, const FXString& key) {
    CHECK_SECTION("deleteEntry");
    CHECK_KEY("deleteEntry");
    insertSection(section)->remove(key);
    modified_ = true;
    return true;
}

bool FXSettings::deleteSection(const FXString& section) {
    CHECK_SECTION("deleteSection");
    FXDict::remove(section);
    modified_ = true;
    return true;
}

bool FXSettings::clear() {
    FXDict::clear();
    modified_ = true;
    return true;
}

bool FXSettings::existingSection(const FXString& section) const {
    CHECK_SECTION("existingSection");
    return sectionOf(section) != nullptr;
}

bool FXSettings::existingEntry(const FXString& section, const FXString& key) const {
    CHECK_SECTION("existingEntry");
    CHECK_KEY("existingEntry");
    FXStringDict* s = sectionOf(section);
    return s && s->find(key) != nullptr;
}

FILE* FXSettings::openForReading(const FXString& path) {
    return fxfopen(path, u"r");
}

FILE* FXSettings::openForWriting(const FXString& path) {
    // Never through a link planted where the file is to be written.
    int fd = fxopen(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

bool FXSettings::readLine(char* buffer, int32_t capacity, FILE* file) {
    return std::fgets(buffer, capacity, file) != nullptr;
}

void FXSettings::closeFile(FILE* file) {
    if (file) std::fclose(file);
}

bool FXSettings::writeText(const char* text, FILE* file) {
    size_t n = std::strlen(text);
    return std::fwrite(text, 1, n, file) == n;
}

bool FXSettings::writeLineEnd(FILE* file) {
    return std::fputc('\n', file) != EOF;
}

bool FXSettings::finishWriting(FILE* file) {
    if (!file) return false;
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    ok = ::fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool FXSettings::decodeValue(const char* text, FXString& value) {
    value = FXString();
    FXString out;
    const char* p = text;
    if (*p != '"') {
        while (*p && !isSpace(static_cast<unsigned char>(*p)) &&
               isPrint(static_cast<unsigned char>(*p)))
            out.appendUnit(char16_t(static_cast<unsigned char>(*p++)));
    } else {
        ++p;
        for (;;) {
            if (!*p) return false;
            if (*p == '"') break;
            if (*p != '\\') {
                out.appendUnit(char16_t(static_cast<unsigned char>(*p++)));
                continue;
            }
            ++p;
            char c = *p;
            if (!c) return false;
            ++p;
            switch (c) {
                case 'a':
                    out.appendUnit(7);
                    break;
                case 'b':
                    out.appendUnit(8);
                    break;
                case 'f':
                    out.appendUnit(12);
                    break;
                case 'n':
                    out.appendUnit(10);
                    break;
                case 'r':
                    out.appendUnit(13);
                    break;
                case 't':
                    out.appendUnit(9);
                    break;
                case 'v':
                    out.appendUnit(11);
                    break;
                case 'x': {
                    if (!p[0] || !p[1]) return false;
                    out.appendUnit(char16_t((16 * hexValue(p[0]) + hexValue(p[1])) & 0xFFFF));
                    p += 2;
                    break;
                }
                case 'u': {
                    // A unit above 255: four hexadecimal digits.
                    int v = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (!p[i]) return false;
                        v = v * 16 + hexValue(p[i]);
                    }
                    out.appendUnit(char16_t(v & 0xFFFF));
                    p += 4;
                    break;
                }
                default:
                    out.appendUnit(char16_t(static_cast<unsigned char>(c)));
                    break;
            }
        }
    }
    int32_t nul = out.find(char16_t(0));
    if (nul >= 0) out.truncate(nul);
    value = out;
    return true;
}

FXString FXSettings::encodeValue(const FXString& value) {
    static const char16_t hex[] = u"0123456789ABCDEF";
    FXString out;
    bool quote = false;
    for (int32_t i = 0; i < value.length(); ++i) {
        char16_t u = value.charAt(i);
        switch (u) {
            case 7:
                out.append(u"\\a"), quote = true;
                continue;
            case 8:
                out.append(u"\\b"), quote = true;
                continue;
            case 9:
                out.append(u"\\t"), quote = true;
                continue;
            case 10:
                out.append(u"\\n"), quote = true;
                continue;
            case 11:
                out.append(u"\\v"), quote = true;
                continue;
            case 12:
                out.append(u"\\f"), quote = true;
                continue;
            case 13:
                out.append(u"\\r"), quote = true;
                continue;
            case u'"':
                out.append(u"\\\""), quote = true;
                continue;
            case u'\\':
                out.append(u"\\\\"), quote = true;
                continue;
            case u' ':
                out.appendUnit(u' '), quote = true;
                continue;
            default:
                break;
        }
        // DEL is not printable: unquoted it would end the value on reading.
        if (u >= 32 && u < 127) {
            out.appendUnit(u);
        } else if (u <= 255) {
            out.append(u"\\x");
            out.appendUnit(hex[u >> 4]).appendUnit(hex[u & 15]);
            quote = true;
        } else {
            out.append(u"\\u");
            for (int s = 12; s >= 0; s -= 4) out.appendUnit(hex[(u >> s) & 15]);
            quote = true;
        }
    }
    if (quote) {
        out.prepend(u'"');
        out.appendUnit(u'"');
    }
    return out;
}

bool FXSettings::loadFile(const FXString& fileName, bool mark) {
    FILE* file = openForReading(fileName);
    if (!file) return false;
    std::string name = FXCharBuffer(fileName).c_str();
    const char* fn = name.c_str();
    char line[kLineCapacity];
    FXStringDict* current = nullptr;
    for (int lineno = 1; readLine(line, kLineCapacity, file); ++lineno) {
        const char* p = line;
        while (*p && isSpace(static_cast<unsigned char>(*p))) ++p;
        if (!*p || *p == '#' || *p == ';') continue;
        if (*p == '[') {
            ++p;
            FXString section;
            bool bad = false;
            for (; *p && *p != ']'; ++p) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (!sectionChar(c)) {
                    fxprintwarning("%s:%d: illegal section name.\n", fn, lineno);
                    bad = true;
                    break;
                }
                if (section.length() >= kMaxSection) {
                    fxprintwarning("%s:%d: section name to long.\n", fn, lineno);
                    bad = true;
                    break;
                }
                section.appendUnit(c);
            }
            if (bad) continue;
            if (section.empty()) {
                fxprintwarning("%s:%d: empty section name.\n", fn, lineno);
                continue;
            }
            current = insertSection(section);
            continue;
        }
        if (!current) {
            fxprintwarning("%s:%d: settings entry should follow a section.\n", fn, lineno);
            continue;
        }
        FXString key;
        bool bad = false;
        for (; *p && *p != '='; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (!keyChar(c)) {
                fxprintwarning("%s:%d: illegal key name.\n", fn, lineno);
                bad = true;
                break;
            }
            if (key.length() >= kMaxKey) {
                fxprintwarning("%s:%d: key name to long.\n", fn, lineno);
                bad = true;
                break;
            }
            key.appendUnit(c);
        }
        if (bad) continue;
        int32_t end = key.length();
        while (end > 0 && key.charAt(end - 1) == u' ') --end;
        key.truncate(end);
        if (*p != '=') {
            fxprintwarning("%s:%d: expected FX_C('=') to follow key.\n", fn, lineno);
            continue;
        }
        if (key.empty()) {
            fxprintwarning("%s:%d: empty key name.\n", fn, lineno);
            continue;
        }
        ++p;
        while (*p && isSpace(static_cast<unsigned char>(*p))) ++p;
        FXString value;
        if (!decodeValue(p, value)) {
            fxprintwarning("%s:%d: error parsing value.\n", fn, lineno);
            continue;
        }
        current->replace(key, value.text(), mark);
    }
    closeFile(file);
    return true;
}

bool FXSettings::saveFile(const FXString& fileName) {
    // Always a file, empty when there is nothing to write, so that deleted
    // sections stay deleted.
    FILE* file = openForWriting(fileName);
    if (!file) return false;
    bool ok = true;
    auto line = [&](const FXString& text) {
        ok = ok && writeText(FXCharBuffer(text).c_str(), file) && writeLineEnd(file);
    };
    for (int32_t s = first(); ok && s < size(); s = next(s)) {
        auto* section = static_cast<FXStringDict*>(data(s));
        if (!section) continue;
        bool wrote = false;
        for (int32_t e = section->first(); ok && e < section->size(); e = section->next(e)) {
            if (!section->mark(e)) continue;
            // A name the reader would refuse or read as another line is
            // not written: it could not come back as it is.
            if (!writableName(key(s), true) || !writableName(section->key(e), false)) {
                fxprintwarning("%s: entry %s of section %s cannot be stored.\n",
                               FXCharBuffer(fileName).c_str(),
                               FXCharBuffer(section->key(e)).c_str(), FXCharBuffer(key(s)).c_str());
                continue;
            }
            if (!wrote) line(FXString(u"[") + key(s) + u"]");
            wrote = true;
            line(section->key(e) + u"=" + encodeValue(FXString(section->data(e))));
        }
        if (wrote) ok = ok && writeLineEnd(file);
    }
    return finishWriting(file) && ok;
}

FXRegistry::FXRegistry(const FXString& applicationKey, const FXString& vendorKey)
    : applicationKey_(applicationKey), vendorKey_(vendorKey) {}

FXRegistry::~FXRegistry() = default;

bool FXRegistry::readFromDirectory(const FXString& directory, bool mark) {
    if (directory.empty()) return false;
    bool any = loadFile(directory + u"/Desktop", false);
    if (!vendorKey_.empty()) {
        any = loadFile(directory + u"/" + vendorKey_ + u"/" + vendorKey_, false) || any;
        if (!applicationKey_.empty())
            any = loadFile(directory + u"/" + vendorKey_ + u"/" + applicationKey_, mark) || any;
    } else if (!applicationKey_.empty()) {
        any = loadFile(directory + u"/" + applicationKey_, mark) || any;
    }
    return any;
}

bool FXRegistry::read() {
    bool any = false;
    FXString foxdir = fxgetenv(FXString(u"FOXDIR"));
    bool shared = !foxdir.empty() && readFromDirectory(foxdir, false);
    if (!shared) {
        FXString place =
            fxsearchpath(FXString(u"/etc:/usr/lib:/usr/local/lib"), FXString(u"foxrc"));
        if (!place.empty()) shared = readFromDirectory(place, false);
        if (!shared) {
            place = fxsearchpath(fxexecpath(), FXString(u"foxrc"));
            if (!place.empty()) shared = readFromDirectory(place, false);
        }
    }
    any = shared;
    any = readFromDirectory(fxhomedirectory() + u"/.foxrc", true) || any;
    return any;
}

FXString FXRegistry::userFile() const {
    if (applicationKey_.empty()) return FXString();
    FXString dir = fxhomedirectory() + u"/.foxrc";
    if (!vendorKey_.empty()) dir = dir + u"/" + vendorKey_;
    return dir + u"/" + applicationKey_;
}

bool FXRegistry::ensureDirectory(const FXString& dir) {
    if (fxfileexists(dir)) {
        if (!fxisdirectory(dir)) {
            fxprintwarning("%s: is not a directory.\n", FXCharBuffer(dir).c_str());
            return false;
        }
        return true;
    }
    if (!fxmakedir(dir, 0777)) {
        fxprintwarning("%s: unable to create directory.\n", FXCharBuffer(dir).c_str());
        return false;
    }
    return true;
}

bool FXRegistry::write() {
    if (!modified_) return true;
    if (applicationKey_.empty()) return false;
    FXString dir = fxhomedirectory() + u"/.foxrc";
    if (!ensureDirectory(dir)) return false;
    if (!vendorKey_.empty()) {
        dir = dir + u"/" + vendorKey_;
        if (!ensureDirectory(dir)) return false;
    }
    return saveReplacing(dir + u"/" + applicationKey_, dir);
}

bool FXRegistry::saveReplacing(const FXString& file, const FXString& dir) {
    FXString temp = file + u"_" + FXString().formatUtf16(u"%d", int(fxprocessid()));
    if (!saveFile(temp)) {
        fxremovefiles(temp);
        fxprintwarning("Unable to save registry.\n");
        return false;
    }
    // The new file keeps the old one's permissions.
    struct stat old;
    if (fxstat(file, &old) == 0 && S_ISREG(old.st_mode)) fxchmod(temp, old.st_mode & 07777);
    if (fxrename(temp, file) != 0) {
        fxremovefiles(temp);
        fxprintwarning("Unable to save registry.\n");
        return false;
    }
    // The rename itself reaches the disk with the directory.
    int fd = fxopen(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    modified_ = false;
    return true;
}

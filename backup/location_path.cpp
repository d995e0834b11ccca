/*
 * Builds the location path of a device record and scores a given path against a record. Matching
 * splits the path at the bars and compares each piece with the text the same helpers produce for
 * building, so both sides replace "|" alike. A record of a kind without a prefix gives an empty
 * path and the score 0.
 */
#include "backup/location_path.h"

#include <cstring>

#include "processor/string.h"

namespace backupmedia {

namespace {

const char16_t* PrefixOf(uint32_t kind) {
    switch (kind) {
        case kDeviceBackupServer:
            return u"\\backupserver\\";
        case kDeviceCdRecorder:
            return u"\\cdrecorder\\";
        case kDeviceTape:
            return u"\\taperecorder\\";
        default:
            return nullptr;
    }
}

// A narrow field, zero-terminated inside its width (never read past it);
// '|' (the separator of the path) becomes '_'.
template <size_t N>
std::u16string FieldText(const char (&field)[N]) {
    std::u16string out = Processor::Widen(std::string_view(field, strnlen(field, N)));
    for (char16_t& c : out)
        if (c == u'|') c = u'_';
    return out;
}

std::u16string NodeName(const DeviceRecord& r) {
    std::u16string out;
    // Stops at the array's end as well, so a name that fills all 50 units needs no terminator.
    for (size_t i = 0; i < 50 && r.nodeName[i]; ++i)
        out.push_back(r.nodeName[i] == u'|' ? u'_' : r.nodeName[i]);
    return out;
}

std::u16string VendorText(const DeviceRecord& r) {
    std::u16string out = FieldText(r.vendor) + u"\\" + FieldText(r.product);
    if (r.revision[0]) out += u" " + FieldText(r.revision);
    return out;
}

// The next field up to "|"; the pointer moves past it.
std::u16string Field(const char16_t*& p) {
    std::u16string out;
    while (*p && *p != u'|') out.push_back(*p++);
    // At the end of the text the pointer stays on the terminator, so further calls give empty
    // fields.
    if (*p) ++p;
    return out;
}

}  // namespace

std::u16string MakeLocationPath(const DeviceRecord& r) {
    const char16_t* prefix = PrefixOf(r.kind);
    if (!prefix) return std::u16string();
    std::u16string out = prefix;
    out += FieldText(r.identifier) + u"|";
    // Only the name is left out; its bar is still written, so the vendor text stays the third
    // field.
    if (!r.nodeNameFlag) out += NodeName(r);
    out += u"|" + VendorText(r) + u"|";
    return out;
}

uint32_t MatchLocationPath(const DeviceRecord& r, const char16_t* path) {
    const char16_t* prefix = PrefixOf(r.kind);
    if (!prefix || !path) return 0;
    std::u16string_view want(prefix);
    // The first difference ends the loop, so a path shorter than the prefix is not read past its
    // terminator.
    for (size_t i = 0; i < want.size(); ++i)
        if (path[i] != want[i]) return 0;
    const char16_t* p = path + want.size();
    // The node name outweighs the other two together: a path matching only by node scores 1 + 8 =
    // 9, one matching by identifier and vendor text 3 + 4 = 7. All three give 15.
    uint32_t score = Field(p) == FieldText(r.identifier) ? 3 : 1;
    std::u16string node = Field(p);
    if (!node.empty() && !r.nodeNameFlag && node == NodeName(r)) score += 8;
    if (Field(p) == VendorText(r)) score += 4;
    return score;
}

bool SkipLocationFields(const char16_t*& path) {
    if (!path) return false;
    for (int bars = 0; bars < 3; ++bars) {
        while (*path && *path != u'|') ++path;
        if (!*path) return false;
        ++path;
    }
    return true;
}

}  // namespace backupmedia

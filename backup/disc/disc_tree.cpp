// The disc image tree: names, paths, tree operations and the import of a
// previous session's Joliet tree.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "backup/disc/disc_image.h"
#include "processor/arithmetic.h"
#include "processor/byte_order.h"

namespace Disc {

using Processor::Err::Corrupted;
using Processor::Err::CreateError;
using Processor::Err::DeleteError;
using Processor::Err::NotFound;
using Processor::Err::RenameError;
namespace Bytes = Processor::Bytes;

// The offset is a signed 12-bit number, so bit 11 is its sign. For example 0xFC4 is 4036, and 4036
// - 4096 gives -60, one hour west of Greenwich. The unknown mark -2047 is stored as 0x801 and
// comes back unchanged.
int32_t Timestamp::ZoneMinutes() const {
    int32_t zone = int32_t(type_zone & 0x0FFF);
    if (zone & 0x800) zone -= 0x1000;
    return zone;
}

// The offset in force now, daylight saving included, in minutes east. It stands in for a stamp
// whose own zone is unknown, so it need not be the offset that held at the stamp's date.
static int32_t CurrentOffsetMinutes() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return int32_t(local.tm_gmtoff / 60);
}

// Writes exactly seven bytes. The year is a one-byte count from 1900, so 2024 becomes 124 and a
// year before 1900 becomes 0.
void Timestamp::ToIso(uint8_t* out) const {
    out[0] = uint8_t(year >= 1900 ? year - 1900 : 0);
    out[1] = month;
    out[2] = day;
    out[3] = hour;
    out[4] = minute;
    out[5] = second;
    int32_t zone = ZoneMinutes();
    if (zone == -2047) zone = CurrentOffsetMinutes();
    // The zone is a signed count of quarter hours: 120 minutes become 8 and -300 become -20. An
    // offset that is no multiple of 15 is cut towards zero, so 100 gives 6.
    out[6] = uint8_t(int8_t(zone / 15));
}

// Reverses ToIso without checking the ranges of month, day or time; they are taken as recorded.
// The zone byte gives at most 1905 and at least -1920 minutes, which fits the 12-bit field. Being
// a multiple of 15, it can never turn into the unknown mark -2047.
Timestamp Timestamp::FromIso(const uint8_t* in) {
    Timestamp t;
    int32_t zone = int8_t(in[6]) * 15;
    t.type_zone = uint16_t(0x1000 | (uint32_t(zone) & 0x0FFF));
    t.year = uint16_t(1900 + in[0]);
    t.month = in[1];
    t.day = in[2];
    t.hour = in[3];
    t.minute = in[4];
    t.second = in[5];
    return t;
}

Timestamp Timestamp::Now() {
    time_t now = time(nullptr);
    struct tm local {};
    Timestamp t;
    if (!localtime_r(&now, &local)) {
        // No local time: the offset from Greenwich is unknown.
        t.type_zone = uint16_t(0x1000 | (uint32_t(-2047) & 0x0FFF));
        // The date stays at the default, the first of January 1980. ToIso later sees -2047 and
        // asks for the current offset instead.
        return t;
    }
    t.year = uint16_t(local.tm_year + 1900);
    t.month = uint8_t(local.tm_mon + 1);
    t.day = uint8_t(local.tm_mday);
    t.hour = uint8_t(local.tm_hour);
    t.minute = uint8_t(local.tm_min);
    // A leap second can be reported as 60, which the stamp does not carry; it is held at 59.
    t.second = uint8_t(local.tm_sec > 59 ? 59 : local.tm_sec);
    int32_t zone = int32_t(local.tm_gmtoff / 60);
    t.type_zone = uint16_t(0x1000 | (uint32_t(zone) & 0x0FFF));
    return t;
}

// Call this after NameEntry, not before: NameEntry derives the ISO name afresh and would bring
// back one that was cleared here. A cleared name does not return when a smaller size is set later.
void CDImageFile::SetSize(uint64_t bytes) {
    size = bytes;
    if (size > kMaxExtentBytes && GetKind() != Kind::Dir) iso_name.clear();
}

uint64_t CDImageFile::JolietRecords() const {
    if (GetKind() == Kind::Dir || size == 0) return 1;
    return Processor::DivRoundUp(size, kMaxExtentBytes);
}

// Only the 26 ASCII letters are folded, so the key depends on no locale: "Readme.TXT" and
// "readme.txt" share a key, while two accented letters that differ in case stay different.
std::u16string FoldName(const std::u16string& name) {
    std::u16string key = name;
    for (auto& c : key)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return key;
}

std::string DeriveIsoName(const std::u16string& name, bool directory, bool parent_listed,
                          uint32_t ancestors) {
    // An empty result means "not listed in ISO 9660" and is no error; the Joliet or UDF name is
    // unaffected. "readme.txt" gives "README.TXT;1" and "readme" gives "README.;1", while "a.b.c"
    // and "my-file" give nothing.
    if (name.empty() || name.size() > 31) return {};
    std::string out;
    size_t dots = 0;
    for (char16_t c : name) {
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'.') {
            out.push_back(char(c));
        } else if (c >= u'a' && c <= u'z') {
            out.push_back(char(c - u'a' + u'A'));
        } else {
            return {};
        }
        if (c == u'.') ++dots;
    }
    if (dots >= 2) return {};
    bool appended = false;
    if (dots == 0) {
        // The separator dot counts towards the 31 characters, so a name without a dot may have at
        // most 30. This comes before the directory branch, so the limit of 30 holds for
        // directories too.
        if (out.size() >= 31) return {};
        out.push_back('.');
        appended = true;
    }
    if (directory) {
        // A directory is listed only without a dot in its name, below a listed parent and with
        // fewer than 7 ancestors. NameEntry counts the root as one ancestor, so a directory of
        // depth 6 is the deepest that can be listed. The parent and the depth play no part in a
        // file's name.
        if (!appended || !parent_listed || ancestors >= 7) return {};
        out.pop_back();
        return out;
    }
    // A file identifier ends in its version number: without it a reader
    // shows the name with the separator dot it keeps ("readme.").
    return out + ";1";
}

bool AllowedChar(char16_t c) {
    if (c < 0x20) return false;
    for (char16_t bad : std::u16string(u"\"*/:;<>?\\|"))
        if (c == bad) return false;
    return true;
}

// Both slashes separate, and runs of them count as one. Trailing spaces and dots are dropped from
// each component, so "\Photos//2020. /a.txt" gives Photos, 2020 and a.txt. On success there is at
// least one component, which is why callers may use parts.back() at once; on failure the list may
// be partly filled.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>& parts) {
    parts.clear();
    size_t i = 0;
    while (i < path.size() && (path[i] == u'/' || path[i] == u'\\')) ++i;
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && path[end] != u'/' && path[end] != u'\\') ++end;
        std::u16string part = path.substr(i, end - i);
        while (!part.empty() && (part.back() == u' ' || part.back() == u'.')) part.pop_back();
        // "." and ".." are empty once their dots are stripped, so they are refused here and a path
        // cannot climb out of its directory.
        if (part.empty() || part.size() > kMaxNameChars) return false;
        for (char16_t c : part)
            if (!AllowedChar(c)) return false;
        parts.push_back(part);
        i = end;
        while (i < path.size() && (path[i] == u'/' || path[i] == u'\\')) ++i;
    }
    return !parts.empty();
}

// The pointer stays owned by the directory and ends with Take, or with a Put under the same key.
CDImageFile* CDImageDir::Find(const std::u16string& child) const {
    auto it = children.find(FoldName(child));
    return it == children.end() ? nullptr : it->second.get();
}

// The entry must already carry its name, because the key is computed from it here. A child with
// the same key is destroyed, so any pointer to it ends. The returned pointer stays good while the
// entry is in the tree, since the map holds owners and never moves the objects.
CDImageFile* CDImageDir::Put(std::unique_ptr<CDImageFile> entry) {
    entry->parent = this;
    CDImageFile* raw = entry.get();
    children[FoldName(entry->name)] = std::move(entry);
    return raw;
}

// Hands ownership to the caller; dropping the result destroys the entry. The entry's parent
// pointer still names the old directory until the next Put.
std::unique_ptr<CDImageFile> CDImageDir::Take(const std::u16string& child) {
    auto it = children.find(FoldName(child));
    if (it == children.end()) return nullptr;
    std::unique_ptr<CDImageFile> out = std::move(it->second);
    children.erase(it);
    return out;
}

// Gives an entry its names and date inside a directory.
void NameEntry(CDImageFile* entry, CDImageDir* dir, const std::u16string& name,
               const Timestamp& date) {
    // This changes the entry alone and not the map key. An entry already in a directory must
    // therefore be taken out first and put back afterwards, as RenameFile does.
    entry->name = name;
    entry->date = date;
    bool directory = entry->GetKind() == Kind::Dir;
    entry->iso_name = DeriveIsoName(name, directory, !dir->iso_name.empty(), dir->depth + 1);
    if (directory) static_cast<CDImageDir*>(entry)->depth = dir->depth + 1;
}

CDImageBuilderISO::CDImageBuilderISO(bool udf) : root_(std::make_unique<CDImageDir>()), udf_(udf) {
    // One zero byte is the ISO identifier of the root. It also makes the name non-empty, and
    // NameEntry reads a non-empty name as "listed"; with an empty one no directory below the root
    // would get an ISO name.
    root_->iso_name = std::string(1, '\0');
    root_->iso_number = root_->joliet_number = 1;
    root_->date = Timestamp::Now();
    // The root is its own parent, so WriteUdf can write the parent identifier of each directory
    // without a special case.
    root_->parent = root_.get();
}

CDImageBuilderISO::~CDImageBuilderISO() = default;

// Follows all components but the last, which is left to the caller. For "a/b/c.txt" the answer is
// directory b. Null means a missing directory without `create`, or a component that is not a
// directory. Once one directory has been made, those below it are new as well, so a null answer
// never leaves new directories behind.
CDImageDir* CDImageBuilderISO::Walk(const std::vector<std::u16string>& parts, bool create) {
    CDImageDir* dir = root_.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        CDImageFile* next = dir->Find(parts[i]);
        if (!next) {
            if (!create) return nullptr;
            auto made = std::make_unique<CDImageDir>();
            NameEntry(made.get(), dir, parts[i], root_->date);
            next = dir->Put(std::move(made));
            dirty_ = true;
        }
        if (next->GetKind() != Kind::Dir) return nullptr;
        dir = static_cast<CDImageDir*>(next);
    }
    return dir;
}

void CDImageBuilderISO::AddFile(std::unique_ptr<si_file> source, const std::u16string& path) {
    if (Failed()) return;
    std::vector<std::u16string> parts;
    if (!source || !SplitPath(path, parts)) return RecordError(COMMON_HERE, CreateError);
    if (source->Failed()) return SetError(source->Error());
    CDImageDir* dir = Walk(parts, true);
    if (!dir) return RecordError(COMMON_HERE, CreateError);
    CDImageFile* existing = dir->Find(parts.back());
    // Only a file of an earlier session may be replaced. A directory, a file added now or the
    // growing file under this name is an error.
    if (existing && existing->GetKind() != Kind::Old) return RecordError(COMMON_HERE, CreateError);
    int64_t bytes = source->GetSize();
    if (source->Failed()) return SetError(source->Error());
    if (bytes < 0) return RecordError(COMMON_HERE, CreateError);
    auto entry = std::make_unique<CDImageNormalFile>(std::move(source));
    // The old entry goes only after the source has given its size, so a failing source leaves the
    // earlier file in the tree. From here on `existing` points to a destroyed object.
    if (existing) dir->Take(parts.back());
    NameEntry(entry.get(), dir, parts.back(), root_->date);
    entry->SetSize(uint64_t(bytes));
    dir->Put(std::move(entry));
    dirty_ = true;
}

// There is at most one growing file. With UDF its maximum is cut to 234 short descriptors of
// 0x3FFFF800 bytes, 251255107584 bytes in all: a 2048-byte file entry has 1872 bytes left after
// its first 176, and each descriptor takes 8. A negative minimum counts as 0, and a minimum above
// the cut maximum fails.
void CDImageBuilderISO::CreateGrowingFile(const std::u16string& path, int64_t minimum,
                                          uint64_t maximum) {
    if (Failed()) return;
    uint64_t low = minimum < 0 ? 0 : uint64_t(minimum);
    // The most one file entry's short descriptors can describe.
    if (udf_) maximum = std::min<uint64_t>(maximum, 58ull * (1ull << 32) + 0x7FF8B000ull);
    std::vector<std::u16string> parts;
    if (growing_ || low > maximum || !SplitPath(path, parts))
        return RecordError(COMMON_HERE, CreateError);
    CDImageDir* dir = Walk(parts, true);
    if (!dir) return RecordError(COMMON_HERE, CreateError);
    CDImageFile* existing = dir->Find(parts.back());
    if (existing && existing->GetKind() != Kind::Old) return RecordError(COMMON_HERE, CreateError);
    if (existing) dir->Take(parts.back());
    auto entry = std::make_unique<CDImageSpecialFile>(udf_);
    NameEntry(entry.get(), dir, parts.back(), root_->date);
    entry->minimum = low;
    entry->maximum = maximum;
    growing_ = static_cast<CDImageSpecialFile*>(dir->Put(std::move(entry)));
    dirty_ = true;
}

void CDImageBuilderISO::RemoveGrowingFile() {
    if (Failed()) return;
    if (!growing_) return RecordError(COMMON_HERE, NotFound);
    // Take's result is dropped, which destroys the entry, so the pointer has to be cleared
    // straight after.
    growing_->parent->Take(growing_->name);
    growing_ = nullptr;
    dirty_ = true;
}

// Works on a failed builder too, since it does not look at the error state. The root has no path
// of its own: "/" has no component and gives null.
const CDImageFile* CDImageBuilderISO::Lookup(const std::u16string& path) {
    std::vector<std::u16string> parts;
    CDImageDir* dir = SplitPath(path, parts) ? Walk(parts, false) : nullptr;
    return dir ? dir->Find(parts.back()) : nullptr;
}

void CDImageBuilderISO::DeleteFile(const std::u16string& path) {
    if (Failed()) return;
    std::vector<std::u16string> parts;
    CDImageDir* dir = SplitPath(path, parts) ? Walk(parts, false) : nullptr;
    CDImageFile* entry = dir ? dir->Find(parts.back()) : nullptr;
    if (!entry) return RecordError(COMMON_HERE, NotFound);
    // Directories, files added now and the growing file cannot be deleted here. An added file
    // becomes deletable once its data are written, because CDImageDir::WriteData turns it into an
    // old file.
    if (entry->GetKind() != Kind::Old) return RecordError(COMMON_HERE, DeleteError);
    dir->Take(parts.back());
    dirty_ = true;
}

// All checks come before the entry is taken out, so a refused rename leaves it where it was. An
// old file may move to another directory, which is made when missing. A growing UDF file may only
// change its name within its directory.
void CDImageBuilderISO::RenameFile(const std::u16string& from, const std::u16string& to) {
    if (Failed()) return;
    std::vector<std::u16string> src, dst;
    CDImageDir* sdir = SplitPath(from, src) ? Walk(src, false) : nullptr;
    CDImageFile* entry = sdir ? sdir->Find(src.back()) : nullptr;
    if (!entry) return RecordError(COMMON_HERE, NotFound);
    Kind kind = entry->GetKind();
    if (kind != Kind::Old && kind != Kind::SpecialUdf) return RecordError(COMMON_HERE, RenameError);
    if (!SplitPath(to, dst)) return RecordError(COMMON_HERE, RenameError);
    CDImageDir* ddir = Walk(dst, kind == Kind::Old);
    if (!ddir || (kind == Kind::SpecialUdf && ddir != sdir))
        return RecordError(COMMON_HERE, RenameError);
    CDImageFile* target = ddir->Find(dst.back());
    // The names differ at most in the case of a to z, so both lead to the same entry. Taking the
    // target out here would destroy the very file being renamed.
    if (target == entry) {
        // Only the spelling changes.
    } else if (target && target->GetKind() != Kind::Old) {
        return RecordError(COMMON_HERE, RenameError);
    } else if (target) {
        ddir->Take(dst.back());
    }
    std::unique_ptr<CDImageFile> moved = sdir->Take(src.back());
    // The recorded extent and UDF file entry go with the file, so nothing is recorded again; a UDF
    // name stands in the directory's identifier and not in the file entry. SetSize follows
    // NameEntry so that a file above one ISO extent loses the freshly derived ISO name.
    if (kind == Kind::Old) {
        auto copy = std::make_unique<CDImageOldFile>();
        NameEntry(copy.get(), ddir, dst.back(), moved->date);
        copy->SetSize(moved->size);
        copy->extent = moved->extent;
        copy->udf_entry = moved->udf_entry;
        moved = std::move(copy);
    } else {
        // The same object is kept here, because growing_ points to it.
        NameEntry(moved.get(), ddir, dst.back(), moved->date);
    }
    ddir->Put(std::move(moved));
    dirty_ = true;
}

// Fills an empty builder only. The descriptors are taken from sectors start + 16 to start + 31,
// hence the 32 sectors asked for. The UDF tree is used only if the disc carries one and this
// builder writes UDF too; otherwise the Joliet tree is read.
void CDImageBuilderISO::LoadPreviousSession(ri_file* disc, uint64_t start, uint64_t readable) {
    if (Failed()) return;
    if (!root_->children.empty() || growing_ || boot_loader_)
        return RecordError(COMMON_HERE, CreateError);
    if (!disc) return RecordError(COMMON_HERE, Processor::Err::ReadError);
    if (start + 32 > readable) return RecordError(COMMON_HERE, Corrupted);
    std::vector<uint8_t> area(16 * kSectorBytes);
    disc->SeekSet(int64_t((start + 16) * kSectorBytes));
    i_file::ReadExact(disc, area.data(), uint32_t(area.size()));
    if (disc->Failed()) return SetError(disc->Error());
    const uint8_t* joliet = nullptr;
    size_t i = 0;
    for (; i < 16; ++i) {
        const uint8_t* d = area.data() + i * kSectorBytes;
        if (std::string(reinterpret_cast<const char*>(d + 1), 5) != "CD001") break;
        if (d[0] == 255) break;
        if (d[0] == 0 && std::memcmp(d + 7, "EL TORITO SPECIFICATION", 23) == 0)
            boot_catalogue_ = Bytes::GetLe32(d + 71);
        if (d[0] == 2 && !joliet && d[88] == '%' && d[89] == '/' &&
            (d[90] == '@' || d[90] == 'C' || d[90] == 'E'))
            joliet = d;
    }
    // After the terminator: BEA01, then NSR02 or NSR03 before TEA01 marks UDF.
    bool udf = false, extended = false;
    // i is the index of the terminator, and k ends one past TEA01. With a primary, a Joliet and a
    // terminating descriptor at 0 to 2 and the UDF marks at 3 to 5, k becomes 6 and the
    // recognition area ends before sector start + 22.
    size_t k = i + 1;
    for (; k < 16; ++k) {
        const std::string id(reinterpret_cast<const char*>(area.data() + k * kSectorBytes + 1), 5);
        if (!extended) {
            if (id != "BEA01") break;
            extended = true;
        } else if (id == "NSR02" || id == "NSR03") {
            udf = true;
        } else if (id == "TEA01") {
            ++k;
            break;
        }
    }
    if (udf && udf_) {
        if (joliet) track_ = Bytes::GetLe32(joliet + 80);
        ImportUdf(disc, start, readable, start + 16 + k);
        dirty_ = true;
        return;
    }
    if (!joliet) return RecordError(COMMON_HERE, Corrupted);
    const uint8_t* root = joliet + 156;
    if (root[0] < 34) return RecordError(COMMON_HERE, Corrupted);
    track_ = Bytes::GetLe32(joliet + 80);
    ImportJoliet(disc, Bytes::GetLe32(root + 2), Bytes::GetLe32(root + 10), readable);
    dirty_ = true;
}

// Reads the directories breadth first. A directory is put into the tree when its record is met,
// and its own records are read when its turn comes.
void CDImageBuilderISO::ImportJoliet(ri_file* disc, uint64_t root_extent, uint64_t root_size,
                                     uint64_t readable) {
    struct Pending {
        CDImageDir* dir;
        uint64_t extent, size, parent_extent;
    };
    std::vector<Pending> queue{{root_.get(), root_extent, root_size, root_extent}};
    std::set<uint64_t> seen;
    uint64_t entries = 0;
    auto inside = [&](uint64_t extent, uint64_t bytes) {
        // The subtraction is done only after extent < readable holds, so it cannot wrap. An empty
        // file passes with no sectors, but its extent must still lie in the area.
        uint64_t sectors = Processor::DivRoundUp(bytes, kSectorBytes);
        return extent < readable && sectors <= readable - extent;
    };
    for (size_t q = 0; q < queue.size(); ++q) {
        // The job is copied, because push_back below may move the queue's storage.
        Pending job = queue[q];
        if (job.size == 0 || job.size % kSectorBytes != 0 || job.size > kMaxImportDirBytes ||
            !inside(job.extent, job.size) || !seen.insert(job.extent).second)
            return RecordError(COMMON_HERE, Corrupted);
        std::vector<uint8_t> data(size_t(job.size));
        disc->SeekSet(int64_t(job.extent * kSectorBytes));
        i_file::ReadExact(disc, data.data(), uint32_t(data.size()));
        if (disc->Failed()) return SetError(disc->Error());
        size_t pos = 0, index = 0;
        CDImageOldFile* continued = nullptr;
        while (pos < data.size()) {
            size_t in_sector = pos % kSectorBytes;
            uint8_t length = data[pos];
            if (length == 0) {
                // Records do not cross sectors, so a zero length means the rest of this sector is
                // unused: at 2000 the next record is looked for at 2048.
                pos += kSectorBytes - in_sector;
                continue;
            }
            if (length < 34 || (length & 1) || in_sector + length > kSectorBytes)
                return RecordError(COMMON_HERE, Corrupted);
            const uint8_t* r = data.data() + pos;
            pos += length;
            uint64_t extent = Bytes::GetLe32(r + 2);
            uint64_t bytes = Bytes::GetLe32(r + 10);
            uint8_t flags = r[25];
            uint8_t name_len = r[32];
            if (33u + name_len > length) return RecordError(COMMON_HERE, Corrupted);
            if (index < 2) {
                // Some recorders point a Joliet ".." at the directory itself;
                // it is never followed, so either is taken.
                bool points = extent == job.extent || (index == 1 && extent == job.parent_extent);
                // The first two records stand for the directory itself and its parent; their
                // one-byte names are 0 and 1, the same as their index.
                if (name_len != 1 || r[33] != index || !points || !(flags & 2))
                    return RecordError(COMMON_HERE, Corrupted);
                ++index;
                continue;
            }
            ++index;
            // The mask 0x0D refuses hidden entries, associated files and record-format files. A
            // Joliet name has two bytes for each character, so an odd length is damage.
            if (name_len == 0 || (name_len & 1) || (flags & 0x0D))
                return RecordError(COMMON_HERE, Corrupted);
            std::u16string name;
            for (size_t i = 0; i < name_len; i += 2)
                name.push_back(char16_t(Bytes::GetBe16(r + 33 + i)));
            if (name.size() >= 2 && name.substr(name.size() - 2) == u";1")
                name.resize(name.size() - 2);
            if (name.empty() || name.size() > kMaxNameChars)
                return RecordError(COMMON_HERE, Corrupted);
            for (char16_t c : name)
                if (!AllowedChar(c)) return RecordError(COMMON_HERE, Corrupted);
            if (!inside(extent, bytes)) return RecordError(COMMON_HERE, Corrupted);
            if (continued) {
                // The next part of a multi-extent file: same name, contiguous.
                if (FoldName(continued->name) != FoldName(name) || (flags & 2) ||
                    continued->extent + continued->size / kSectorBytes != extent ||
                    continued->size % kSectorBytes != 0)
                    return RecordError(COMMON_HERE, Corrupted);
                // A first part of 0x7FFFF800 bytes at sector 1000 covers 1048575 sectors, so the
                // second must start at 1049575. SetSize drops the ISO name as soon as the sum
                // passes one extent.
                continued->SetSize(continued->size + bytes);
                if (!(flags & 0x80)) continued = nullptr;
                continue;
            }
            // The test uses the folded key, so "a.txt" beside "A.TXT" is refused. Put would
            // destroy the first of them, and if that were a queued directory, its pointer in the
            // queue would be left hanging.
            if (job.dir->Find(name) || ++entries > kMaxImportEntries)
                return RecordError(COMMON_HERE, Corrupted);
            Timestamp date = Timestamp::FromIso(r + 18);
            if (flags & 2) {
                if (flags & 0x80) return RecordError(COMMON_HERE, Corrupted);
                auto dir = std::make_unique<CDImageDir>();
                NameEntry(dir.get(), job.dir, name, date);
                CDImageDir* raw = static_cast<CDImageDir*>(job.dir->Put(std::move(dir)));
                queue.push_back({raw, extent, bytes, job.extent});
            } else {
                auto file = std::make_unique<CDImageOldFile>();
                NameEntry(file.get(), job.dir, name, date);
                file->extent = extent;
                file->SetSize(bytes);
                CDImageFile* raw = job.dir->Put(std::move(file));
                if (flags & 0x80) continued = static_cast<CDImageOldFile*>(raw);
            }
        }
        // A directory must hold at least its two leading records, and a multi-extent file must end
        // in the directory where it began.
        if (index < 2 || continued) return RecordError(COMMON_HERE, Corrupted);
    }
}

// Writes exactly the size fixed when the file was added, rounded up to whole sectors. A longer
// source is cut there, and a shorter one puts EndOfFile on the sink. Source errors go to the sink
// as well, so the caller has one place to check.
void CDImageNormalFile::WriteData(o_file* sink) {
    if (!source_) return;
    source_->Rewind();
    std::vector<uint8_t> buffer(65536);
    uint64_t left = size;
    while (left > 0 && sink->Succeeded()) {
        uint32_t want = uint32_t(left < buffer.size() ? left : buffer.size());
        // A piece is filled completely so that padding falls only at the end.
        uint32_t got = 0;
        while (got < want) {
            uint32_t part = 0;
            source_->Read(buffer.data() + got, want - got, part);
            if (source_->Failed()) return sink->SetError(source_->Error());
            if (part == 0) return sink->RecordError(COMMON_HERE, Processor::Err::EndOfFile);
            got += part;
        }
        // The buffer is a whole number of sectors, so the padding fits in it. For 70000 bytes the
        // pieces are 65536 and 4464, and the second is padded to 6144, 35 sectors in all. The
        // zeros overwrite what the previous piece left behind.
        uint32_t padded = uint32_t(Processor::RoundUpTo(got, kSectorBytes));
        std::fill(buffer.begin() + got, buffer.begin() + padded, 0);
        o_file::WriteExact(sink, buffer.data(), padded);
        left -= got;
    }
}

// Handles the direct children only; subdirectories need calls of their own. Extents must be
// planned before, since they are copied into the old entry as they stand.
void CDImageDir::WriteData(o_file* sink) {
    for (auto& [key, child] : children) {
        if (child->GetKind() != Kind::Normal) continue;
        child->WriteData(sink);
        if (sink->Failed()) return;
        auto old = std::make_unique<CDImageOldFile>();
        old->name = child->name;
        old->iso_name = child->iso_name;
        old->size = child->size;
        old->extent = child->extent;
        old->udf_entry = child->udf_entry;
        old->date = child->date;
        old->parent = this;
        // Only the value under the key changes, so the loop over the map goes on undisturbed. The
        // added file and its source end here, and with them any pointer to that entry.
        child = std::move(old);
    }
}

}  // namespace Disc

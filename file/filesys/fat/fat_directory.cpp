/*
 * Reads and changes FAT directories and the files in them, treating a directory as an array of
 * 32-byte entries held in cached blocks. A lookup turns a name into the index of its short entry;
 * opening, deleting and renaming work from that index, and the long name is found by walking back
 * from it. A file object keeps its size and first cluster in memory until Flush puts them in the
 * entry, so writes must be followed by Flush to last. The directory maps entry indexes to open
 * file objects, and refuses to remove or rename an open file.
 */
#include "file/filesys/fat/fat_directory.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "file/filesys/dir_cache.h"
#include "file/filesys/errors.h"
#include "file/filesys/fat/fat_entry_id.h"
#include "file/filesys/fat/fat_table.h"
#include "file/filesys/messages.h"
#include "file/native_name.h"
#include "processor/byte_order.h"
#include "processor/utilities_time.h"

using FileSys::BlockHandle;
using FileSys::Raise;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
namespace Err = Processor::Err;

namespace {

constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLongName = 0x0F;

// Bit 0x08 marks a volume label, and the long-name attribute 0x0F contains it too, so one test
// drops both. An end marker (first byte 0) is not caught here: loops over the entries test for it
// first.
bool LiveShort(const uint8_t* e) {
    return e[0] != kDeleted && (e[11] & 0x08) == 0;
}

// The number is split over two fields: with 0x0001 at byte 20 and 0x0002 at byte 26, a FAT32 entry
// names cluster 0x10002. On the narrower widths bytes 20 and 21 are ignored, whatever they hold.
uint32_t FirstCluster(const FATDriver* d, const uint8_t* e) {
    uint32_t c = GetLe16(e + 26);
    if (d->TableWidth() == FATDriver::Width::Fat32) c |= uint32_t(GetLe16(e + 20)) << 16;
    return c;
}

// Maps single UTF-16 units, so the length stays the same. Surrogates pass unchanged, because half
// a pair is not a character that could be mapped.
std::u16string Upper(const std::u16string& s) {
    std::u16string out = s;
    for (char16_t& c : out)
        if (c < 0xD800 || c > 0xDFFF) c = char16_t(u_toupper(c));
    return out;
}

}  // namespace

// Date 0x5821 splits into year 44 after 1980, month 1 and day 1, so 1 January 2024. The fields are
// local time, and a pair of zeros means no time was stored.
int64_t FatTimeToMilliseconds(uint16_t date, uint16_t time, uint8_t hundredths) {
    if (date == 0 && time == 0) return 0;
    std::tm t{};
    t.tm_mday = date & 0x1F;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_year = (date >> 9) + 80;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_hour = time >> 11;
    // A negative value lets mktime work out whether summer time applied on that date.
    t.tm_isdst = -1;
    const time_t s = std::mktime(&t);
    if (s == time_t(-1)) return 0;
    // The time field counts in steps of two seconds; the hundredths, 0 to 199, supply the odd
    // second and the fraction.
    return int64_t(s) * 1000 + int64_t(hundredths) * 10;
}

// The outputs are written only on success, so a caller that gets false can leave the stored times
// as they are.
bool MillisecondsToFatTime(int64_t ms, uint16_t& date, uint16_t& time, uint8_t& hundredths) {
    if (ms < 0) return false;
    const int64_t seconds = ms / 1000;
    // A 32-bit time_t ends in 2038.
    if (int64_t(time_t(seconds)) != seconds) return false;
    const time_t s = time_t(seconds);
    std::tm t{};
    if (!localtime_r(&s, &t)) return false;
    const int year = t.tm_year + 1900;
    // The year has seven bits counted from 1980, which ends at 2107.
    if (year < 1980 || year > 2107) return false;
    date = uint16_t(t.tm_mday | (t.tm_mon + 1) << 5 | (year - 1980) << 9);
    // A leap second of 60 would give 30 in a field whose highest valid value is 29, hence the cap
    // at 59.
    time = uint16_t(std::min(t.tm_sec, 59) / 2 | t.tm_min << 5 | t.tm_hour << 11);
    // For a time 3.5 seconds into a minute, the time field holds 1 (two seconds) and this holds
    // 150, the remaining 1.5 seconds.
    hundredths = uint8_t((ms % 2000) / 10);
    return true;
}

// Directory -----------------------------------------------------------------

FATDirectory::FATDirectory(FATDriver* driver, uint32_t id)
    : DirectoryObject(driver, id), fat_(driver) {
    const uint32_t ss = driver->SectorSize();
    // With no root cluster the root is a fixed area that ends where the data begin. It is held as
    // one block, so per_block_ equals capacity_: 32 sectors of 512 bytes give 512 entries.
    if (id == 0 && driver->RootCluster() == 0) {
        const uint32_t sectors = driver->RootDirectorySectors();
        blocks_.push_back(
            FileSys::GetBlock(driver, driver->FirstDataSector() - sectors, sectors, false));
        per_block_ = capacity_ = uint32_t(uint64_t(sectors) * ss / 32);
        return;
    }
    const uint32_t start = id == 0 ? driver->RootCluster() : id;
    // From here on a block is a cluster: 512-byte sectors, 8 to a cluster, give 128 entries to a
    // block.
    per_block_ = ss / 32 * driver->SectorsPerCluster();
    uint64_t clusters = 0;
    const std::vector<ClusterRun> runs = driver->ChainRuns(start);
    for (const ClusterRun& r : runs) clusters += r.end - r.first;
    // An empty chain would leave runs.back() below without an element, and the upper bound keeps
    // entry indexes within 32 bits.
    if (clusters == 0 || clusters * per_block_ > 0xFFFFFFF0u) Raise(COMMON_HERE, Err::Corrupted);
    for (const ClusterRun& r : runs)
        for (uint32_t c = r.first; c < r.end; ++c) {
            blocks_.push_back(FileSys::GetBlock(driver, driver->ClusterSector(c),
                                                driver->SectorsPerCluster(), false));
            driver->NoteDirectoryBlock(driver->ClusterSector(c));
        }
    // CreateEntry links a new cluster behind this one when the directory has to grow.
    last_cluster_ = runs.back().end - 1;
    capacity_ = uint32_t(clusters * per_block_);
    if (id != 0) {
        // A subdirectory begins with "." (itself) and "..".
        const uint8_t* dot = EntryAt(0);
        const uint8_t* dotdot = capacity_ > 1 ? EntryAt(1) : nullptr;
        // The mask 0x18 asks for the directory bit with the volume bit clear. The "." entry must
        // also name this very cluster, so a chain that holds something else is not taken for a
        // directory.
        if (std::memcmp(dot, ".          ", 11) != 0 || (dot[11] & 0x18) != 0x10 ||
            FirstCluster(driver, dot) != id || !dotdot ||
            std::memcmp(dotdot, "..         ", 11) != 0 || (dotdot[11] & 0x18) != 0x10)
            Raise(COMMON_HERE, Err::Corrupted);
    }
}

FATDirectory::~FATDirectory() = default;

// With 128 entries to a block, entry 130 lies in block 1 at byte 64. The pointer leads into the
// cached block, so a change made through it must be followed by MarkEntryDirty.
uint8_t* FATDirectory::EntryAt(uint32_t n) const {
    if (n >= capacity_) Raise(COMMON_HERE, Err::Corrupted);
    return blocks_[n / per_block_].Data() + (n % per_block_) * 32;
}

// Gives the first sector of the block that holds the entry, not the sector of the entry itself.
// The index is not checked here.
uint64_t FATDirectory::EntrySector(uint32_t n) const {
    return blocks_[n / per_block_].FirstSector();
}

// The sum is rotated right by one bit before a byte is added, modulo 256: 0x01 turns into 0x80,
// and adding 0x41 gives 0xC1. Long-name parts carry this value to show which short entry they
// belong to.
uint8_t FATDirectory::LongNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum >> 1) | ((sum & 1) << 7)) + name11[i]);
    return sum;
}

// Turns a name such as "readme.txt" into the stored form "README  TXT", and returns false when it
// does not fit. It does not look for forbidden characters, and out is untouched on failure.
bool FATDirectory::ToShortName(const char16_t* name, uint8_t* out) {
    bool ok = false;
    std::u16string upper = Upper(name);
    std::string bytes = NativeFromText(upper.c_str(), &ok);
    // Twelve bytes are the most that fit: eight, the dot and three. The count is in native bytes,
    // not in UTF-16 units.
    if (!ok || bytes.empty() || bytes.size() > 12) return false;
    const size_t dot = bytes.find('.');
    const std::string base = bytes.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : bytes.substr(dot + 1);
    if (base.empty() || base.size() > 8 || base.back() == ' ') return false;
    if (ext.find('.') != std::string::npos || ext.size() > 3 || (!ext.empty() && ext.back() == ' '))
        return false;
    std::memset(out, ' ', 11);
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
    // A real first byte of 0xE5 is stored as 0x05, since 0xE5 marks a deleted entry; ShortNameText
    // turns it back.
    if (out[0] == kDeleted) out[0] = 0x05;
    return true;
}

// Gives the text form of a stored short name, applying the case flags in byte 12: 0x08 for a
// lower-case base, 0x10 for a lower-case extension. A base that cannot be converted gives an empty
// string; a bad extension is dropped.
std::u16string FATDirectory::ShortNameText(const uint8_t* e) {
    auto part = [](const uint8_t* p, size_t n, bool lower, bool first, bool& ok) {
        char b[9] = {};
        std::memcpy(b, p, n);
        if (first && uint8_t(b[0]) == 0x05) b[0] = char(kDeleted);
        size_t len = n;
        while (len > 0 && b[len - 1] == ' ') --len;
        b[len] = 0;
        std::u16string t = TextFromNative(b, &ok);
        if (lower)
            for (char16_t& c : t)
                if (c < 0xD800 || c > 0xDFFF) c = char16_t(u_tolower(c));
        return t;
    };
    bool ok = false;
    std::u16string base = part(e, 8, (e[12] & 0x08) != 0, true, ok);
    if (!ok) return u"";
    std::u16string ext = part(e + 8, 3, (e[12] & 0x10) != 0, false, ok);
    if (!ok || ext.empty()) return base;
    return base + u"." + ext;
}

// A miss is reported by raising NotFound, not by a return value. The search stops at the first
// entry whose first byte is 0, as nothing after it is in use.
uint32_t FATDirectory::FindShortName(const uint8_t* name11) const {
    for (uint32_t n = 0; n < capacity_; ++n) {
        const uint8_t* e = EntryAt(n);
        if (e[0] == 0) break;
        if (LiveShort(e) && std::memcmp(e, name11, 11) == 0) return n;
    }
    Raise(COMMON_HERE, Err::NotFound);
}

// Returns how many long-name parts stand before the short entry, or 0 with name unchanged when
// there is no intact set. Part 1 is directly before the short entry: for index 7 and two parts,
// entry 6 holds part 1 and entry 5 holds part 2, marked 0x42.
uint32_t FATDirectory::ReadLongName(uint32_t index, std::u16string& name) const {
    const uint8_t* s = EntryAt(index);
    const uint8_t sum = LongNameChecksum(s);
    for (uint32_t k = 1; k <= index && k <= 20; ++k) {
        // The attribute, the zero cluster field, the sequence number and the checksum must all
        // agree. A part left over from another name, or a deleted one, fails here and the short
        // name stands alone.
        const uint8_t* e = EntryAt(index - k);
        if (e[11] != kLongName || GetLe16(e + 26) != 0 || (e[0] & 0xBF) != k || e[13] != sum)
            return 0;
        // Bit 0x40 marks the last part of the name, so the set is complete and its text can be
        // joined from part 1 upwards.
        if (e[0] & 0x40) {
            std::u16string text;
            for (uint32_t j = 1; j <= k; ++j) {
                const uint8_t* p = EntryAt(index - j);
                for (int at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
                    text.push_back(char16_t(GetLe16(p + at)));
            }
            // A name that fills its last part exactly has no terminator, and then the whole text
            // is the name.
            const size_t end = text.find(char16_t(0));
            if (end != std::u16string::npos) text.resize(end);
            name = text;
            return k;
        }
    }
    return 0;
}

// Tries the short names of the whole directory first and compares long names after that. Both
// sides go through NormalizePath, so they are compared under the driver's own rules.
uint32_t FATDirectory::FindName(const char16_t* name) const {
    uint8_t s[11];
    if (ToShortName(name, s)) {
        try {
            return FindShortName(s);
        } catch (const Common::Error& e) {
            if (e.Code() != Err::NotFound) throw;
        }
    }
    std::u16string want = name;
    fat_->NormalizePath(want);
    for (uint32_t n = 0; n < capacity_; ++n) {
        const uint8_t* e = EntryAt(n);
        if (e[0] == 0) break;
        if (!LiveShort(e) || e[0] == '.') continue;
        std::u16string l;
        // An entry without a long name could match by its short name alone, which has been tried
        // above.
        if (ReadLongName(n, l) == 0) continue;
        fat_->NormalizePath(l);
        if (l == want) return n;
    }
    Raise(COMMON_HERE, Err::NotFound);
}

// Next steps from -1 to the first visible entry and raises EndOfFile in an empty directory. Until
// it returns, the unique_ptr owns the iterator, so that case leaks nothing.
FileSystemDriver::IteratorObject* FATDirectory::List() {
    auto it = std::make_unique<FATIterator>(this, -1);
    it->Next();
    return it.release();
}

FileSystemDriver::IteratorObject* FATDirectory::Find(const char16_t* name) {
    return new FATIterator(this, FindName(name));
}

// An id is matched by the short name it carries, so it stops matching once that short name
// changes.
FileSystemDriver::IteratorObject* FATDirectory::FindId(const file_identifier* id) {
    auto e = dynamic_cast<const FatEntryId*>(id);
    if (!e) Raise(COMMON_HERE, Err::OpenError);
    return new FATIterator(this, FindShortName(e->short_name));
}

uint32_t FATDirectory::SubdirectoryId(const char16_t* name) {
    const uint8_t* e = EntryAt(FindName(name));
    if ((e[11] & 0x10) == 0) Raise(COMMON_HERE, Err::OpenError);
    const uint32_t c = FirstCluster(fat_, e);
    // The root goes by id 0, as the constructor expects, even where it has a cluster number of its
    // own.
    return c == fat_->RootCluster() ? 0 : c;
}

// An entry has one file object while it is open, so that its users share one size and one cluster
// chain. The map holds plain pointers, and the object calls Forget with its index when it is
// destroyed.
FileSystemDriver::FileObject* FATDirectory::Open(uint32_t index) {
    auto found = open_.find(index);
    if (found != open_.end()) return found->second;
    auto* f = new FATFile(this, index);
    open_[index] = f;
    return f;
}

FileSystemDriver::FileObject* FATDirectory::OpenFile(const char16_t* name) {
    return Open(FindName(name));
}

FileSystemDriver::FileObject* FATDirectory::OpenFileAt(IteratorObject* at) {
    auto it = dynamic_cast<FATIterator*>(at);
    // A negative index means that the iterator stands before the first entry or past the last. An
    // iterator of another directory is refused, since its index would name a different file here.
    if (!it || it->Directory() != this || it->Index() < 0) Raise(COMMON_HERE, Err::OpenError);
    return Open(uint32_t(it->Index()));
}

FileSystemDriver::FileObject* FATDirectory::OpenFileId(const file_identifier* id) {
    auto e = dynamic_cast<const FatEntryId*>(id);
    if (!e) Raise(COMMON_HERE, Err::OpenError);
    return Open(FindShortName(e->short_name));
}

FATFile* FATDirectory::OpenAt(uint32_t index) const {
    auto found = open_.find(index);
    return found == open_.end() ? nullptr : found->second;
}

// Keeps the map and the index inside the file object in step when an entry moves. An object
// already registered at the new index would be overwritten, so entries must be moved in an order
// that has vacated it.
void FATDirectory::MoveOpen(uint32_t from, uint32_t to) {
    if (from == to) return;
    auto found = open_.find(from);
    if (found == open_.end()) return;
    FATFile* f = found->second;
    open_.erase(found);
    f->SetIndex(to);
    open_[to] = f;
}

// Names -----------------------------------------------------------------------

FATDirectory::Candidate FATDirectory::ShortNameBasis(const std::u16string& given) {
    const std::u16string name = Upper(given);
    // Characters that no FAT name holds, wherever they stand (also past
    // what the 8.3 form keeps: they would go into the long name).
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
            Raise(COMMON_HERE, Err::CreateError);
    Candidate k;
    std::memset(k.name, ' ', 11);
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) {
        bool only_dots = true;
        for (size_t i = 0; i < dot; ++i)
            if (name[i] != u'.' && name[i] != u' ') only_dots = false;
        // In ".profile" only dots and spaces precede the last dot, so it starts no extension: the
        // dot is dropped and the base becomes "PROFILE".
        if (only_dots) dot = std::u16string::npos;
    }
    uint32_t count = 0, limit = 8;
    // The two lengths stop at the last whole character within 6 and 2 bytes. If a two-byte
    // character takes count from 1 to 3, short_base stays 1, so a tail does not cut the character
    // in half.
    auto store = [&](const uint8_t* bytes, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) k.name[count++] = bytes[i];
        if (count <= 2) k.short_base = count;
        if (count <= 6) k.base = count;
    };
    for (size_t i = 0; i < name.size(); ++i) {
        if (i == dot) {
            // The extension starts at byte 8 however short the base is; the gap keeps its padding
            // spaces.
            limit = 11;
            if (count < 8) {
                if (count == 0) {
                    k.name[0] = '_';
                    k.short_base = k.base = 1;
                    k.exact = false;
                }
                count = 8;
            }
            continue;
        }
        size_t units = 1;
        // A surrogate pair is one character and has to be converted as a whole.
        if (name[i] >= 0xD800 && name[i] < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF)
            units = 2;
        if (count >= limit) {
            k.exact = false;
            i += units - 1;
            continue;
        }
        uint8_t bytes[2];
        uint32_t n = 1;
        if (name[i] < 0x80) {
            bytes[0] = uint8_t(name[i]);
        } else {
            // A character outside ASCII gets a long name even if its native bytes fit, so that the
            // given text is kept as UTF-16.
            k.needs_long = true;
            bool ok = false;
            const std::string native = NativeFromText(name.substr(i, units).c_str(), &ok);
            if (!ok || native.empty() || native.size() > 2) {
                bytes[0] = '_';
                k.exact = false;
            } else {
                n = uint32_t(native.size());
                std::memcpy(bytes, native.data(), n);
            }
        }
        i += units - 1;
        const uint8_t b = bytes[0];
        if (b < 0x20 || std::strchr("\"*/:<>?\\|", b)) Raise(COMMON_HERE, Err::CreateError);
        // These characters are allowed in long names but not in short ones. The test on n keeps a
        // two-byte character from being judged by its first byte.
        if (std::strchr("+,;=[]", b) && n == 1) {
            bytes[0] = '_';
            k.exact = false;
        } else if (b == ' ' || b == '.') {
            // Spaces and extra dots are left out: "My File.txt" gives "MYFILE  TXT" and is no
            // longer exact, so it will get a tail.
            k.exact = false;
            continue;
        }
        // A two-byte character with one byte of room left becomes a space, since half of it would
        // be no character.
        if (n > limit - count) {
            bytes[0] = ' ';
            n = 1;
        }
        store(bytes, n);
    }
    if (count == 0) {
        k.name[0] = '_';
        k.short_base = k.base = 1;
        k.exact = false;
    }
    // Lower-case letters alone ask for a long name but leave exact set: "readme.txt" is stored as
    // README.TXT without a "~1".
    if (!k.exact || name != given) k.needs_long = true;
    return k;
}

// Finds the lowest digit from 1 to 9 at pos that makes cand unique, in one pass over the
// directory. Entries that match cand everywhere else mark their digit as used. The entry at index
// ignore does not count, because it is about to give up its name; on false cand is unchanged.
bool FATDirectory::NumericTail(uint8_t* cand, uint32_t pos, int64_t ignore) const {
    bool used[10] = {};
    for (uint32_t n = 0; n < capacity_; ++n) {
        const uint8_t* e = EntryAt(n);
        if (e[0] == 0) break;
        if (!LiveShort(e) || int64_t(n) == ignore) continue;
        const uint8_t d = e[pos];
        if (d < '1' || d > '9') continue;
        if (std::memcmp(e, cand, pos) == 0 &&
            std::memcmp(e + pos + 1, cand + pos + 1, 10 - pos) == 0)
            used[d - '0'] = true;
    }
    for (int d = 1; d <= 9; ++d) {
        if (!used[d]) {
            cand[pos] = uint8_t('0' + d);
            return true;
        }
    }
    return false;
}

// An inexact name first tries the form "MYFILE~1", then two leading characters with four random
// hex digits and a digit, such as "MY~1A2B1". An exact name is taken without a search for a clash:
// callers have looked the name up before, or refuse an exact result.
void FATDirectory::MakeShortName(const std::u16string& name, int64_t ignore, Candidate& k) {
    k = ShortNameBasis(name);
    if (!k.exact) {
        bool done = false;
        // Where the base is no longer than its short form, as with "A_", the random form is used
        // at once.
        if (k.base > k.short_base) {
            std::memset(k.name + k.base, ' ', 8 - k.base);
            k.name[k.base] = '~';
            done = NumericTail(k.name, k.base + 1, ignore);
        }
        // Bounded: a directory holds at most 65536 entries, far fewer than
        // the 9 x 65536 forms to try.
        for (uint32_t tries = 0; !done; ++tries) {
            if (tries > 0x100000) Raise(COMMON_HERE, Err::CreateError);
            std::memset(k.name + k.short_base, ' ', 8 - k.short_base);
            k.name[k.short_base] = '~';
            char hex[5];
            std::snprintf(hex, sizeof hex, "%04X", unsigned(fat_->Random16()));
            std::memcpy(k.name + k.short_base + 1, hex, 4);
            done = NumericTail(k.name, k.short_base + 5, ignore);
        }
    }
    // A first byte 0xE5 would read as a deleted entry.
    if (k.name[0] == kDeleted) k.name[0] = 0x05;
}

namespace {

// Byte positions of the 13 UTF-16 units in a long-name entry. The gaps hold the attribute, type
// and checksum at 11 to 13 and the zero cluster field at 26.
constexpr int kLongOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// FAT tools and the kernel handle at most this many entries in a directory.
constexpr uint32_t kMaxDirectoryEntries = 65536;

// Sets creation, access and modification to the same moment. If the clock lies outside the FAT
// range, the entry keeps what it had, which is zero for a new one.
void StampCreated(uint8_t* e, int64_t now) {
    uint16_t date = 0, time = 0;
    uint8_t hundredths = 0;
    if (!MillisecondsToFatTime(now, date, time, hundredths)) return;
    e[13] = hundredths;
    PutLe16(e + 14, time);
    PutLe16(e + 16, date);
    PutLe16(e + 18, date);
    PutLe16(e + 22, time);
    PutLe16(e + 24, date);
}

void SetFirstCluster(uint8_t* e, uint32_t c) {
    PutLe16(e + 20, uint16_t(c >> 16));
    PutLe16(e + 26, uint16_t(c));
}

bool ValidName(const std::u16string& n) {
    if (n.empty() || n == u"." || n == u"..") return false;
    // Trailing dots and spaces are dropped by every other FAT reader: such
    // a name could not be reached again.
    return n.back() != u'.' && n.back() != u' ';
}

}  // namespace

// Builds the whole set of entries in scratch, finds room for it, grows the directory if needed and
// then copies it in. Returns the index of the short entry, which still has no attributes, cluster
// or size. The caller must have checked that the name is free.
uint32_t FATDirectory::CreateEntry(const std::u16string& name, int64_t ignore) {
    if (name.size() >= 256 || !ValidName(name)) Raise(COMMON_HERE, Err::CreateError);
    Candidate k;
    MakeShortName(name, ignore, k);
    // The longest name, 255 units, takes 20 parts, and the short entry makes 21.
    uint8_t scratch[21 * 32] = {};
    uint32_t parts = 0;
    if (k.needs_long) {
        // A name of 20 units takes (20 + 12) / 13 = 2 parts: the padding adds one zero and five
        // 0xFFFF to reach 26. A multiple of 13 gets no padding and no terminator.
        parts = uint32_t((name.size() + 12) / 13);
        std::u16string padded = name;
        if (padded.size() % 13 != 0) padded.push_back(0);
        while (padded.size() % 13 != 0) padded.push_back(0xFFFF);
        const uint8_t sum = LongNameChecksum(k.name);
        for (uint32_t p = 1; p <= parts; ++p) {
            // Parts are stored in reverse, the last one first, so that part 1 ends up directly
            // before the short entry.
            uint8_t* l = scratch + (parts - p) * 32;
            l[0] = uint8_t(p | (p == parts ? 0x40 : 0));
            l[11] = kLongName;
            l[13] = sum;
            for (int j = 0; j < 13; ++j) PutLe16(l + kLongOffsets[j], padded[(p - 1) * 13 + j]);
        }
    }
    const uint32_t needed = parts + 1;
    uint8_t* shortent = scratch + parts * 32;
    std::memcpy(shortent, k.name, 11);
    StampCreated(shortent, Processor::GetTimeMilliseconds());

    // The entries of one name stay in one block where they fit in one: a
    // write-back cut between two blocks must not leave half a name.
    const bool one_block = needed <= per_block_;
    // Here count is the length of the current run of deleted entries. If the loop reaches the end
    // of the used entries, the run just before it is still counted and is used as the start of the
    // new set.
    uint32_t count = 0, pos = 0;
    bool at_end = true;
    for (; pos < capacity_; ++pos) {
        const uint8_t* e = EntryAt(pos);
        if (one_block && pos % per_block_ == 0) count = 0;
        if (e[0] == 0) break;
        if (e[0] != kDeleted) {
            count = 0;
            continue;
        }
        if (++count == needed) {
            ++pos;
            at_end = false;
            break;
        }
    }
    // When the scan ends at the capacity, the reset at the top of the loop has not run for this
    // block boundary.
    if (one_block && at_end && pos % per_block_ == 0) count = 0;
    uint64_t start = uint64_t(pos) - count;
    // At the end: the set starts in the next block, and the entries passed
    // over read as deleted, so that readers go on to it.
    const uint64_t skipped_from = pos;
    // With 16 entries to a block, three entries starting at 14 would cross into the next block, so
    // the set starts at 16 instead.
    if (one_block && at_end && start / per_block_ != (start + needed - 1) / per_block_)
        start = (start / per_block_ + 1) * per_block_;
    const uint64_t last = start + needed - 1;
    // Nothing has been changed up to here, so a read-only volume is refused with the directory
    // intact.
    CheckWritable();
    if (last >= capacity_) {
        // A fixed root area has no last cluster to link to, so it cannot grow.
        if (last_cluster_ == 0 || last >= kMaxDirectoryEntries)
            Raise(COMMON_HERE, Err::CreateError);
        FATDriver* d = fat_;
        while (last >= capacity_) {
            const uint32_t c = d->AllocateCluster();
            BlockHandle b;
            try {
                b = FileSys::GetBlock(d, d->ClusterSector(c), d->SectorsPerCluster(), true);
                // The new cluster is cleared before it is linked, because old bytes in it would
                // read as entries. Zeros also serve as the end marker.
                std::memset(b.Data(), 0, d->ClusterBytes());
                b.MarkDirty();
                d->NoteDirectoryBlock(d->ClusterSector(c));
                d->SetTableEntry(last_cluster_, c);
            } catch (...) {
                // The handle on the block is let go before its cluster is freed.
                b.Reset();
                d->FreeChain(c);
                throw;
            }
            blocks_.push_back(std::move(b));
            capacity_ += per_block_;
            last_cluster_ = c;
        }
    }
    const uint32_t first = uint32_t(last - parts);
    for (uint64_t i = skipped_from; at_end && i < first; ++i) {
        EntryAt(uint32_t(i))[0] = kDeleted;
        MarkEntryDirty(uint32_t(i));
    }
    for (uint32_t i = 0; i < needed; ++i) {
        std::memcpy(EntryAt(first + i), scratch + i * 32, 32);
        MarkEntryDirty(first + i);
    }
    // What lies behind the old end may be old data, so the end marker has to move along. A
    // directory filled to its last entry needs none.
    if (at_end && last + 1 < capacity_) {
        EntryAt(uint32_t(last + 1))[0] = 0;
        MarkEntryDirty(uint32_t(last + 1));
    }
    return uint32_t(last);
}

// Marks the short entry and its long-name parts as deleted, and leaves the clusters to the caller.
// The parts must be counted first, since their checksum is tested against the intact short name.
void FATDirectory::DeleteEntry(uint32_t index) {
    std::u16string ignored;
    const uint32_t k = ReadLongName(index, ignored);
    for (uint32_t i = index - k; i <= index; ++i) {
        EntryAt(i)[0] = kDeleted;
        MarkEntryDirty(i);
    }
}

// The long-name parts get the checksum of the new short name; with the old one ReadLongName would
// no longer accept them. first_part is the index of the earliest part, or index itself if there is
// none.
void FATDirectory::ReplaceShortName(uint32_t first_part, uint32_t index, const uint8_t* name11) {
    const uint8_t sum = LongNameChecksum(name11);
    for (uint32_t i = first_part; i < index; ++i) {
        EntryAt(i)[13] = sum;
        MarkEntryDirty(i);
    }
    std::memcpy(EntryAt(index), name11, 11);
    MarkEntryDirty(index);
}

// Changes -----------------------------------------------------------------

FileSystemDriver::FileObject* FATDirectory::CreateFile(const char16_t* name) {
    uint32_t index;
    try {
        index = FindName(name);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
        index = CreateEntry(name, -1);
    }
    if (OpenAt(index)) Raise(COMMON_HERE, Err::CreateError);
    auto f = std::make_unique<FATFile>(this, index);
    f->Rewrite();
    open_[index] = f.get();
    return f.release();
}

void FATDirectory::RemoveFile(const char16_t* name) {
    const uint32_t index = FindName(name);
    const uint8_t* e = EntryAt(index);
    if ((e[11] & 0x10) != 0 || OpenAt(index)) Raise(COMMON_HERE, Err::DeleteError);
    const uint32_t first = FirstCluster(fat_, e);
    // The chain is checked before the entry is touched, so a failed check leaves the file in
    // place.
    fat_->CheckSoleChain(first);
    CheckWritable();
    // The entry goes before its clusters: a failure between the two loses clusters but leaves no
    // entry that names freed ones.
    DeleteEntry(index);
    fat_->FreeChain(first);
}

void FATDirectory::RemoveDirectory(const char16_t* name) {
    const uint32_t index = FindName(name);
    const uint8_t* e = EntryAt(index);
    if ((e[11] & 0x10) == 0) Raise(COMMON_HERE, Err::DeleteError);
    const uint32_t first = FirstCluster(fat_, e);
    fat_->CheckSoleChain(first);
    CheckWritable();
    DeleteEntry(index);
    fat_->FreeChain(first);
}

void FATDirectory::MakeDirectory(const char16_t* name) {
    try {
        FindName(name);
        // This raise is caught just below as well, but the handler swallows NotFound alone and
        // passes it on.
        Raise(COMMON_HERE, Err::AlreadyExists);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
    }
    if (!ValidName(name)) Raise(COMMON_HERE, Err::CreateError);
    CheckWritable();
    FATDriver* d = fat_;
    // The cluster is filled before CreateEntry runs, so that the new name leads to a finished
    // directory. If a later step fails, the cluster is given back.
    const uint32_t c = d->AllocateCluster();
    try {
        const int64_t now = Processor::GetTimeMilliseconds();
        {
            BlockHandle b = FileSys::GetBlock(d, d->ClusterSector(c), d->SectorsPerCluster(), true);
            std::memset(b.Data(), 0, d->ClusterBytes());
            uint8_t* dot = b.Data();
            std::memcpy(dot, ".          ", 11);
            dot[11] = 0x10;
            SetFirstCluster(dot, c);
            StampCreated(dot, now);
            uint8_t* dotdot = b.Data() + 32;
            std::memcpy(dotdot, "..         ", 11);
            dotdot[11] = 0x10;
            // A parent that is the root is written as 0, which is its id here, also on FAT32.
            SetFirstCluster(dotdot, Id());
            StampCreated(dotdot, now);
            b.MarkDirty();
            d->NoteDirectoryBlock(d->ClusterSector(c));
        }
        const uint32_t index = CreateEntry(name, -1);
        uint8_t* e = EntryAt(index);
        e[11] = 0x10;
        SetFirstCluster(e, c);
        MarkEntryDirty(index);
    } catch (...) {
        d->FreeChain(c);
        throw;
    }
}

// Writes a new entry in the target, copies the old data to it and deletes the old entry; the
// clusters stay where they are. The target must belong to the same driver, since cluster numbers
// mean nothing on another volume.
void FATDirectory::Rename(const char16_t* name, DirectoryObject* target_object,
                          const char16_t* new_name) {
    auto* target = dynamic_cast<FATDirectory*>(target_object);
    if (!target || target->Fat() != fat_) Raise(COMMON_HERE, Err::RenameError);
    const uint32_t i = FindName(name);
    // The file object stays with its entry: never renamed under it.
    if (OpenAt(i)) Raise(COMMON_HERE, Err::RenameError);
    try {
        const uint32_t found = target->FindName(new_name);
        // A match with the entry being renamed is allowed, so that a change of case alone works.
        if (target != this || found != i) Raise(COMMON_HERE, Err::AlreadyExists);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
    }
    const uint8_t* src = EntryAt(i);
    const bool is_dir = (src[11] & 0x10) != 0;
    FATDirectory* moved = nullptr;
    if (target != this && is_dir) {
        const uint32_t c = FirstCluster(fat_, src);
        // The moved directory is fetched before anything changes, because its ".." must name the
        // new parent in the end.
        moved = static_cast<FATDirectory*>(FileSys::GetDirectory(fat_, c));
    }
    FileSys::DirectoryPin pin(moved);
    CheckWritable();
    // The old entry's short name may be used again within one directory, as that entry is about to
    // go.
    const uint32_t j = target->CreateEntry(new_name, target == this ? int64_t(i) : -1);
    // The pointer is taken again, because CreateEntry may have added blocks to this directory.
    src = EntryAt(i);
    uint8_t* dst = target->EntryAt(j);
    dst[11] = src[11];
    // The case flags belonged to the old short name; the new name keeps its case in the long-name
    // parts.
    dst[12] = 0;
    // Bytes 13 to 31 hold the times, the first cluster and the size, so the stamp set by
    // CreateEntry is replaced by the old times.
    std::memcpy(dst + 13, src + 13, 19);
    target->MarkEntryDirty(j);
    std::u16string ignored;
    // Counted before the deletion, since the parts cannot be recognised afterwards. The first and
    // last entries of the old name may lie in different blocks, so both are reported below.
    const uint32_t parts = ReadLongName(i, ignored);
    DeleteEntry(i);
    if (moved) {
        uint8_t* dotdot = moved->EntryAt(1);
        SetFirstCluster(dotdot, target->Id());
        moved->MarkEntryDirty(1);
    }
    // The new entry reaches the disk before the old one goes, and now: two
    // renames kept together could each want the other's block first.
    fat_->NoteLateEntryBlock(EntrySector(i - parts));
    fat_->NoteLateEntryBlock(EntrySector(i));
    fat_->Flush();
}

void FATDirectory::SetAttributes(const char16_t* name, uint32_t bits) {
    const uint32_t i = FindName(name);
    uint8_t* e = EntryAt(i);
    // Only read-only, hidden, system and archive (mask 0x27) can be changed. The directory bit
    // stays as stored: 0x10 with a request of 0x01 becomes 0x11, and a request of 0x10 on a file
    // has no effect.
    const uint8_t now = uint8_t((e[11] & 0xD8) | (bits & 0x27));
    if (now == e[11]) return;
    CheckWritable();
    e[11] = now;
    MarkEntryDirty(i);
}

// A time of 0 means leave it alone. Both values are converted before the entry is touched, so one
// outside the FAT range raises with nothing changed.
void FATDirectory::SetTimes(const char16_t* name, int64_t modified, int64_t accessed) {
    const uint32_t i = FindName(name);
    uint16_t mdate = 0, mtime = 0, adate = 0, unused_time = 0;
    uint8_t hundredths = 0;
    if ((modified && !MillisecondsToFatTime(modified, mdate, mtime, hundredths)) ||
        (accessed && !MillisecondsToFatTime(accessed, adate, unused_time, hundredths)))
        Raise(COMMON_HERE, Err::NotSupported);
    if (!modified && !accessed) return;
    CheckWritable();
    uint8_t* e = EntryAt(i);
    if (modified) {
        PutLe16(e + 22, mtime);
        PutLe16(e + 24, mdate);
    }
    if (accessed) PutLe16(e + 18, adate);
    MarkEntryDirty(i);
}

// Gives an entry a chosen short name. If another entry holds that name, it gets a newly generated
// one, provided its long name does not need that exact short name.
void FATDirectory::SetShortName(const char16_t* name, const char16_t* short_name) {
    const uint32_t i = FindName(name);
    uint8_t s[11];
    if (!short_name || !ToShortName(short_name, s)) Raise(COMMON_HERE, Err::RenameError);
    if (std::memcmp(EntryAt(i), s, 11) == 0) return;
    std::u16string long_name;
    const uint32_t k = ReadLongName(i, long_name);
    // The entry needs a long name that cannot be its own short name; otherwise changing the short
    // name would change the name the file goes by.
    if (k == 0 || ShortNameBasis(long_name).exact) Raise(COMMON_HERE, Err::RenameError);
    uint32_t m = 0;
    bool taken = true;
    try {
        m = FindShortName(s);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
        taken = false;
    }
    Candidate other;
    uint32_t mk = 0;
    if (taken) {
        std::u16string m_long;
        mk = ReadLongName(m, m_long);
        if (mk == 0) Raise(COMMON_HERE, Err::AlreadyExists);
        // Entry i is ignored, since it gives up its name, while m still counts. If i is LONGFI~2
        // and asks for LONGFI~1, which m holds, digit 1 is used and 2 is free, so the two swap.
        MakeShortName(m_long, i, other);
        if (other.exact) Raise(COMMON_HERE, Err::AlreadyExists);
    }
    CheckWritable();
    if (taken) ReplaceShortName(m - mk, m, other.name);
    ReplaceShortName(i - k, i, s);
}

// Moves the entries a and b to positions 0 and 1 and shifts the others up, keeping their order.
// With entries X Y A Z B and the files A and B, the result is A B X Y Z. The moved files give up
// their long-name parts.
void FATDirectory::MakeFilesFirst(uint32_t a, uint32_t b) {
    if (a == 0 && (b == 0 || b == 1)) return;
    const uint32_t taken_count = a == b ? 1 : 2;
    uint8_t taken[2][32];
    const uint32_t from[2] = {a, b};
    // Only a long name that the short name with its case flags renders is
    // given up; any other would be lost.
    uint8_t flags[2] = {};
    for (uint32_t t = 0; t < taken_count; ++t) {
        const uint8_t* e = EntryAt(from[t]);
        std::u16string long_name;
        flags[t] = e[12];
        if (ReadLongName(from[t], long_name) == 0) continue;
        uint8_t plain[32];
        std::memcpy(plain, e, 32);
        plain[12] = 0;
        // The comparison ignores case: plain has its flags cleared, so it renders in upper case. A
        // long name that says more than the short one stops the move before anything is changed.
        if (Upper(long_name) != ShortNameText(plain)) Raise(COMMON_HERE, Err::RenameError);
        const size_t dot = long_name.find(u'.');
        const std::u16string before = long_name.substr(0, dot);
        const std::u16string after = dot == std::u16string::npos ? u"" : long_name.substr(dot + 1);
        flags[t] = 0;
        // A part with a lower-case letter is flagged as lower case, so "boot.BIN" gets 0x08 alone.
        if (Upper(after) != after) flags[t] |= 0x10;
        if (Upper(before) != before) flags[t] |= 0x08;
    }
    CheckWritable();
    for (uint32_t t = 0; t < taken_count; ++t) {
        // The entry is copied before DeleteEntry overwrites its first byte.
        std::memcpy(taken[t], EntryAt(from[t]), 32);
        taken[t][12] = flags[t];
        DeleteEntry(from[t]);
    }
    // Finds the shortest stretch from the start that contains as many deleted entries as there are
    // files to place. Entries beyond p do not move.
    uint32_t p = 0, seen = 0;
    for (;; ++p) {
        if (p >= capacity_) Raise(COMMON_HERE, Err::Corrupted);
        if (EntryAt(p)[0] == kDeleted && ++seen == taken_count) break;
    }
    // The taken files' objects go with them; the others shift down.
    FATFile* files[2] = {OpenAt(a), taken_count == 2 ? OpenAt(b) : nullptr};
    for (FATFile* f : files)
        if (f) open_.erase(f->Index());
    uint32_t dst = p;
    // Works from the top down, so dst is never below src and an entry is copied before its place
    // is reused. Long-name parts stay directly before their short entry, because the order is
    // kept.
    for (int64_t src = int64_t(p) - 1; src >= 0; --src) {
        const uint8_t* e = EntryAt(uint32_t(src));
        if (e[0] == kDeleted) continue;
        std::memcpy(EntryAt(dst), e, 32);
        MoveOpen(uint32_t(src), dst);
        --dst;
    }
    for (uint32_t t = 0; t < taken_count; ++t) {
        std::memcpy(EntryAt(t), taken[t], 32);
        if (files[t]) {
            files[t]->SetIndex(t);
            open_[t] = files[t];
        }
    }
    for (uint32_t n = 0; n <= p; ++n) MarkEntryDirty(n);
}

void FATDirectory::Link(const char16_t*, DirectoryObject*, const char16_t*) {
    Raise(COMMON_HERE, Err::NotSupported);
}
void FATDirectory::Symlink(const char16_t*, const char16_t*) {
    Raise(COMMON_HERE, Err::NotSupported);
}

// Iterator ------------------------------------------------------------------

FATIterator::FATIterator(FATDirectory* dir, int64_t index) : dir_(dir), index_(index) {
    dir_->AddRef();
}

FATIterator::~FATIterator() {
    dir_->Release();
}

const uint8_t* FATIterator::Entry() const {
    return index_ >= 0 ? dir_->EntryAt(uint32_t(index_)) : nullptr;
}

// Moves to the next entry a user should see, passing over deleted ones, ".", "..", labels and
// long-name parts. The end is reported by raising EndOfFile, and further calls raise it again.
void FATIterator::Next() {
    name_.clear();
    short_.clear();
    if (index_ == -2) Raise(COMMON_HERE, Err::EndOfFile);
    for (int64_t n = index_ + 1;; ++n) {
        // The capacity is tested first, because EntryAt would report an index past it as
        // corruption.
        if (n >= int64_t(dir_->Capacity()) || dir_->EntryAt(uint32_t(n))[0] == 0) {
            index_ = -2;
            Raise(COMMON_HERE, Err::EndOfFile);
        }
        const uint8_t* e = dir_->EntryAt(uint32_t(n));
        if (e[0] != kDeleted && e[0] != '.' && (e[11] & 0x08) == 0) {
            index_ = n;
            return;
        }
    }
}

file_identifier* FATIterator::MakeId() {
    const uint8_t* e = Entry();
    if (!e) return nullptr;
    return new FatEntryId(e, (e[11] & 0x10) ? std::u16string(Name()) : std::u16string());
}

// The name is read on first use and kept until Next clears it, so the returned pointer must not be
// used after that. Without a long name the short one serves.
const char16_t* FATIterator::Name() {
    if (!Entry()) return nullptr;
    if (name_.empty() && dir_->ReadLongName(uint32_t(index_), name_) == 0) name_ = ShortName();
    return name_.c_str();
}

const char16_t* FATIterator::ShortName() {
    const uint8_t* e = Entry();
    if (!e) return nullptr;
    if (short_.empty()) short_ = FATDirectory::ShortNameText(e);
    return short_.c_str();
}

uint64_t FATIterator::Size() {
    const uint8_t* e = Entry();
    return e ? GetLe32(e + 28) : 0;
}

// For a file this is the size rounded up, so 5000 bytes in clusters of 4096 count as 8192. FAT
// stores no size for a directory, so its chain is counted instead.
uint64_t FATIterator::AllocatedSize() {
    const uint8_t* e = Entry();
    if (!e) return 0;
    const uint64_t cluster = dir_->Fat()->ClusterBytes();
    if ((e[11] & 0x10) == 0) return (uint64_t(GetLe32(e + 28)) + cluster - 1) / cluster * cluster;
    uint64_t clusters = 0;
    for (const ClusterRun& r : dir_->Fat()->ChainRuns(FirstCluster(dir_->Fat(), e)))
        clusters += r.end - r.first;
    return clusters * cluster;
}

uint32_t FATIterator::Kind() {
    const uint8_t* e = Entry();
    return e && (e[11] & 0x10) ? 128 : 0;
}

int64_t FATIterator::ModifyTime() {
    const uint8_t* e = Entry();
    return e ? FatTimeToMilliseconds(GetLe16(e + 24), GetLe16(e + 22), 0) : 0;
}

int64_t FATIterator::CreateTime() {
    const uint8_t* e = Entry();
    return e ? FatTimeToMilliseconds(GetLe16(e + 16), GetLe16(e + 14), e[13]) : 0;
}

// FAT keeps a date without a time of day for the last access, so this is midnight local time.
int64_t FATIterator::AccessTime() {
    const uint8_t* e = Entry();
    return e ? FatTimeToMilliseconds(GetLe16(e + 18), 0, 0) : 0;
}

bool FATIterator::Hidden() {
    const uint8_t* e = Entry();
    return e ? (e[11] & 0x02) != 0 : true;
}

// Byte position of the entry on the volume: slot 3 of a block that starts at sector 100, with
// 512-byte sectors, is at 51200 + 96 = 51296.
uint64_t FATIterator::RecordPosition() {
    if (!Entry()) return 0;
    const uint32_t n = uint32_t(index_);
    return dir_->EntrySector(n) * dir_->Fat()->SectorSize() +
           uint64_t(n % dir_->EntriesPerBlock()) * 32;
}

uint32_t FATIterator::Attributes() {
    const uint8_t* e = Entry();
    return e ? e[11] : 0xFFFFFFFFu;
}

// File ----------------------------------------------------------------------

FATFile::FATFile(FATDirectory* dir, uint32_t index) : dir_(dir), index_(index) {
    const uint8_t* e = dir->EntryAt(index);
    if ((e[11] & 0x18) != 0 || e[0] == kDeleted || e[0] == 0) Raise(COMMON_HERE, Err::OpenError);
    size_ = GetLe32(e + 28);
    first_ = FirstCluster(dir->Fat(), e);
    dir_->AddRef();
}

FATFile::~FATFile() {
    // A chain that Flush never gave to the entry is named by nothing.
    if (changed_ && first_ != 0 && first_ != FirstCluster(dir_->Fat(), Entry())) {
        try {
            dir_->Fat()->FreeChain(first_);
        } catch (const Common::Error&) {
            // Left allocated: lost clusters, which a check gives back.
        }
    }
    dir_->Forget(index_);
    dir_->Release();
}

// One sector short of 4 GiB, 4294966784 bytes with 512-byte sectors, so that a size fits the
// 32-bit field in the entry.
uint64_t FATFile::SizeLimit() const {
    return (uint64_t(1) << 32) - dir_->Fat()->SectorSize();
}

// Reads the chain once and merges neighbouring runs. Clusters 10 to 12 and 20 to 21 become runs
// with index 0 and 3, where index is the position in the file. loaded_length_ remembers this
// length, so that Flush can tell what was appended later.
void FATFile::LoadChain() {
    if (runs_read_) return;
    runs_.clear();
    uint64_t index = 0;
    for (const ClusterRun& r : dir_->Fat()->ChainRuns(first_)) {
        if (!runs_.empty() && runs_.back().end == r.first) {
            runs_.back().end = r.end;
        } else {
            runs_.push_back({index, r.first, r.end});
        }
        index += r.end - r.first;
    }
    loaded_length_ = index;
    last_run_ = 0;
    runs_read_ = true;
}

uint64_t FATFile::ChainLength() {
    LoadChain();
    return runs_.empty() ? 0 : runs_.back().index + (runs_.back().end - runs_.back().first);
}

// Position 4 in runs 10 to 12 and 20 to 21 is cluster 21. The result is 0 past the end of the
// chain, which is no valid data cluster, so callers use it as a test.
uint32_t FATFile::ClusterAt(uint64_t x) {
    LoadChain();
    if (runs_.empty()) return 0;
    // Sequential access stays in the run of the previous lookup.
    if (last_run_ >= runs_.size() || runs_[last_run_].index > x) last_run_ = 0;
    for (size_t i = last_run_; i < runs_.size(); ++i) {
        const Run& r = runs_[i];
        if (x < r.index) break;
        if (x - r.index < r.end - r.first) {
            last_run_ = i;
            return r.first + uint32_t(x - r.index);
        }
    }
    return 0;
}

// Must pass before data are written: the chain has to cover the current size and pass the driver's
// sole-chain check.
void FATFile::CheckChain() {
    const uint64_t cluster = dir_->Fat()->ClusterBytes();
    if (ChainLength() < (size_ + cluster - 1) / cluster) Raise(COMMON_HERE, Err::Corrupted);
    CheckOwn();
}

void FATFile::CheckOwn() {
    if (own_checked_) return;
    dir_->Fat()->CheckSoleChain(first_);
    own_checked_ = true;
}

void FATFile::Rewrite() {
    if (first_ == 0) {
        SetSize(0);
        return;
    }
    // The new contents go into new clusters; the entry keeps the old chain
    // until Flush switches it, and only then is the old chain freed.
    CheckOwn();
    replaced_ = first_;
    first_ = 0;
    runs_.clear();
    // The empty list counts as read, so LoadChain does not go looking for a chain.
    runs_read_ = true;
    loaded_length_ = 0;
    last_run_ = 0;
    size_ = 0;
    changed_ = true;
}

// Adds one cluster at the end of the chain and to the run list. Neither the size nor changed_ is
// touched; callers set those once the block is filled.
uint32_t FATFile::Append() {
    FATDriver* d = dir_->Fat();
    const uint64_t length = ChainLength();
    const uint32_t c = d->AllocateCluster();
    try {
        // The entry names a new chain only at Flush, with the size.
        if (runs_.empty()) {
            first_ = c;
        } else {
            d->SetTableEntry(runs_.back().end - 1, c);
        }
    } catch (...) {
        d->FreeChain(c);
        throw;
    }
    if (!runs_.empty() && runs_.back().end == c)
        ++runs_.back().end;
    else
        runs_.push_back({length, c, c + 1});
    return c;
}

// Maps an aligned offset within the file to its sector on the volume. With 512-byte sectors, 8 to
// a cluster, offset 5120 is sector 10 of the file: cluster 1 of the chain, sector 2 within it.
uint64_t FATFile::SectorOf(uint64_t offset) {
    FATDriver* d = dir_->Fat();
    if (offset >= size_ || offset % d->SectorSize() != 0) Raise(COMMON_HERE, Err::EndOfFile);
    const uint64_t s = offset / d->SectorSize();
    const uint32_t c = ClusterAt(s / d->SectorsPerCluster());
    if (c == 0) Raise(COMMON_HERE, Err::Corrupted);
    return d->ClusterSector(c) + s % d->SectorsPerCluster();
}

// Reading at or past the end gives done = 0 without an error, and a read across the end is cut
// short. If a later cluster fails, done still tells how much was copied.
void FATFile::ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) {
    done = 0;
    if (offset >= size_ || length == 0) return;
    FATDriver* d = dir_->Fat();
    const uint64_t cluster = d->ClusterBytes();
    uint64_t left = std::min<uint64_t>(length, size_ - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    while (left > 0) {
        const uint64_t in = offset % cluster;
        const uint64_t n = std::min(left, cluster - in);
        const uint32_t c = ClusterAt(offset / cluster);
        // The chain ends before the size says it should.
        if (c == 0) Raise(COMMON_HERE, Err::Corrupted);
        BlockHandle b = FileSys::GetBlock(d, d->ClusterSector(c), d->SectorsPerCluster(), false);
        std::memcpy(out + done, b.Data() + in, size_t(n));
        done += uint32_t(n);
        offset += n;
        left -= n;
    }
}

// Writes cluster by cluster, appending as needed; a write that reaches the size limit is cut short
// and done tells by how much.
void FATFile::WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) {
    done = 0;
    if (length == 0) return;
    const uint64_t limit = SizeLimit();
    if (offset > limit) Raise(COMMON_HERE, Err::WriteError);
    CheckChain();
    // A gap between the old end and the offset is filled with zeros first, so old disk contents do
    // not show up in the file.
    if (offset > size_) SetSize(offset);
    FATDriver* d = dir_->Fat();
    const uint64_t cluster = d->ClusterBytes();
    uint64_t left = std::min<uint64_t>(length, limit - offset);
    const auto* in_bytes = static_cast<const uint8_t*>(buffer);
    while (left > 0) {
        const uint64_t x = offset / cluster;
        const uint64_t in = offset % cluster;
        const uint64_t n = std::min(left, cluster - in);
        uint32_t c = ClusterAt(x);
        // One cluster is enough: the chain covers the size, and offset is never past the size
        // here.
        if (c == 0) c = Append();
        // A whole cluster, or one that starts at the end of the data, is
        // not read first.
        const bool skip = n == cluster || (in == 0 && offset == size_);
        BlockHandle b = FileSys::GetBlock(d, d->ClusterSector(c), d->SectorsPerCluster(), skip);
        FileSys::CheckWritable(b);
        std::memcpy(b.Data() + in, in_bytes + done, size_t(n));
        // The block was not read, so the part behind the new data is cleared.
        if (skip) std::memset(b.Data() + in + n, 0, size_t(cluster - in - n));
        b.MarkDirty();
        changed_ = true;
        done += uint32_t(n);
        offset += n;
        left -= n;
        // The size grows with the data, so a failure in a later cluster keeps what has been
        // written.
        if (offset > size_) size_ = offset;
    }
}

// Shrinking changes the size alone, and Flush cuts the chain. Growing writes zeros up to the end
// of the last cluster: from 5000 to 9000 with 4096-byte clusters, the rest of cluster 1 and the
// whole of cluster 2 are cleared.
void FATFile::SetSize(uint64_t length) {
    if (length == size_) return;
    if (length > SizeLimit()) Raise(COMMON_HERE, Err::WriteError);
    if (length < size_) {
        size_ = length;
        changed_ = true;
        return;
    }
    CheckChain();
    FATDriver* d = dir_->Fat();
    const uint64_t cluster = d->ClusterBytes();
    uint64_t at = size_;
    while (at < length) {
        const uint64_t x = at / cluster;
        const uint64_t in = at % cluster;
        uint32_t c = ClusterAt(x);
        if (c == 0) c = Append();
        // When the old end falls inside a cluster, the block is read first, because its front
        // holds data of the file.
        BlockHandle b = FileSys::GetBlock(d, d->ClusterSector(c), d->SectorsPerCluster(), in == 0);
        FileSys::CheckWritable(b);
        std::memset(b.Data() + in, 0, size_t(cluster - in));
        b.MarkDirty();
        changed_ = true;
        at += cluster - in;
    }
    // Set after the loop, so a failure while growing leaves the old size.
    size_ = length;
}

// Puts the first cluster, size and time into the entry, after trimming clusters the file no longer
// needs. A chain that replaces an older one is switched in here, and the old one is freed.
void FATFile::Flush() {
    FATDriver* d = dir_->Fat();
    if (!changed_) {
        // Times set after the last change go out at the next Flush.
        if (times_set_) {
            times_set_ = false;
            d->Flush();
        }
        return;
    }
    // The chain is read before anything changes: a damaged one stops here.
    const uint64_t length = ChainLength();
    uint8_t* e = Entry();
    const uint64_t cluster = d->ClusterBytes();
    const uint64_t keep = (size_ + cluster - 1) / cluster;
    // After a Rewrite the whole chain was built by this object, so whatever lies past the size can
    // be freed.
    uint64_t cut = keep;
    if (replaced_ == 0) {
        const uint64_t old_clusters = (uint64_t(GetLe32(e + 28)) + cluster - 1) / cluster;
        if (length < old_clusters) Raise(COMMON_HERE, Err::Corrupted);
        CheckOwn();
        // Freed: what a truncation cut off, and what this object appended
        // past the size; clusters that lay past the size before are left
        // alone.
        cut = keep < old_clusters ? keep : std::max(keep, loaded_length_);
    }
    dir_->CheckWritable();
    if (cut < length) {
        if (cut > 0) {
            const uint32_t last = ClusterAt(cut - 1);
            const uint32_t rest = ClusterAt(cut);
            // The kept part is ended before the rest is freed, so that the chain does not run into
            // free clusters.
            d->SetTableEntry(last, 0xFFFFFFFFu);
            d->FreeChain(rest);
        } else {
            const uint32_t first = first_;
            // An empty file has first cluster 0 in its entry.
            first_ = 0;
            d->FreeChain(first);
        }
        // The run list still describes the longer chain, so it has to be read again.
        runs_read_ = false;
    }
    SetFirstCluster(e, first_);
    PutLe32(e + 28, uint32_t(size_));
    uint16_t date = 0, time = 0;
    uint8_t hundredths = 0;
    if (MillisecondsToFatTime(Processor::GetTimeMilliseconds(), date, time, hundredths)) {
        PutLe16(e + 22, time);
        PutLe16(e + 24, date);
        PutLe16(e + 18, date);
    }
    dir_->MarkEntryDirty(index_);
    // The write-back puts the entry out before it frees the old chain.
    if (replaced_ != 0) {
        const uint32_t old = replaced_;
        replaced_ = 0;
        d->FreeChain(old);
    }
    changed_ = false;
    times_set_ = false;
    // A file closed for writing is on the disk when its close returns.
    d->Flush();
}

// Flush comes first, because it stamps the current time and would overwrite these values. A value
// outside the FAT range, 0 included, leaves its field unchanged. The new times reach the disk with
// the next Flush.
void FATFile::SetTimes(int64_t modified, int64_t created, int64_t accessed) {
    Flush();
    dir_->CheckWritable();
    uint8_t* e = Entry();
    uint16_t date = 0, time = 0;
    uint8_t hundredths = 0;
    if (MillisecondsToFatTime(modified, date, time, hundredths)) {
        PutLe16(e + 22, time);
        PutLe16(e + 24, date);
    }
    if (MillisecondsToFatTime(created, date, time, hundredths)) {
        e[13] = hundredths;
        PutLe16(e + 14, time);
        PutLe16(e + 16, date);
    }
    if (MillisecondsToFatTime(accessed, date, time, hundredths)) PutLe16(e + 18, date);
    dir_->MarkEntryDirty(index_);
    times_set_ = true;
}

void FATFile::Control(control_message* request) {
    if (request && request->tag == ControlTag::Defragment) {
        MakeContiguous(static_cast<FileSys::DefragmentMessage*>(request)->count);
        return;
    }
    FileObject::Control(request);
}

// Moves the clusters that hold the first count bytes into one run; the rest of the chain stays
// where it is. A count of 10000 with 4096-byte clusters covers 3 clusters.
void FATFile::MakeContiguous(uint64_t count) {
    if (count == 0 || size_ == 0) return;
    // A rewrite or a new chain reaches the entry first.
    Flush();
    FATDriver* d = dir_->Fat();
    const uint64_t cluster = d->ClusterBytes();
    const uint64_t range = std::min<uint64_t>(count, size_);
    const uint64_t n = (range - 1) / cluster + 1;
    CheckChain();
    // The size is above 0 and CheckChain has passed, so there is a first run. If it is long enough
    // already, nothing is moved.
    if (runs_[0].end - runs_[0].first >= n) return;
    dir_->CheckWritable();
    const uint32_t fresh = d->AllocateRun(uint32_t(n));
    // The data go into the new clusters first; the chain and the entry
    // switch only when every old cluster has been read.
    try {
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t old = ClusterAt(i);
            BlockHandle from =
                FileSys::GetBlock(d, d->ClusterSector(old), d->SectorsPerCluster(), false);
            BlockHandle to = FileSys::GetBlock(d, d->ClusterSector(fresh + uint32_t(i)),
                                               d->SectorsPerCluster(), true);
            std::memcpy(to.Data(), from.Data(), size_t(cluster));
            to.MarkDirty();
        }
    } catch (...) {
        d->FreeChain(fresh);
        throw;
    }
    const uint32_t last_old = ClusterAt(n - 1);
    // The last new cluster takes over the link of the last old one, so the rest of the chain, or
    // its end mark, follows as before.
    d->SetTableEntry(fresh + uint32_t(n) - 1, d->Handler().Entry(last_old));
    std::vector<uint32_t> old;
    // The run list still describes the old chain here, so it can supply the clusters to free. They
    // are freed one by one, since freeing them as a chain would follow the link into the part
    // still in use.
    for (uint64_t i = 0; i < n; ++i) old.push_back(ClusterAt(i));
    first_ = fresh;
    SetFirstCluster(Entry(), fresh);
    dir_->MarkEntryDirty(index_);
    for (uint32_t c : old) d->FreeCluster(c);
    runs_read_ = false;
    d->Flush();
}

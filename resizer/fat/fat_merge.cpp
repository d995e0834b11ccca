// Two FAT volumes joined into one: the merge source and the folder entry
// that receives the second volume.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/fat/fs_fat.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

// Joins two FAT volumes into one merge source and writes the folder entry under which the second
// volume appears in the first one's root. Merge checks the second volume's type, builds the merge
// object with a cleaned folder name, and has Adopt take over both volumes and combine their
// figures. FolderEntries tells how many root entries to reserve. WriteFolderEntry then works on
// the root directory in memory: it makes the long name unique, derives an 8.3 name and appends the
// entries.
constexpr size_t kMaxName = 255;

// The characters + , ; = [ ] pass here because a long name may hold them; WriteFolderEntry turns
// them into "_" in the short name only.
bool Replaced(char16_t c) {
    return c < 32 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos;
}

// Maps each 16-bit unit by itself, so the length never changes; a unit whose upper case would not
// fit in 16 bits stays as it is.
std::u16string Upper(const std::u16string& s) {
    std::u16string out(s);
    for (char16_t& c : out) c = char16_t(u_toupper(UChar32(c)) <= 0xFFFF ? u_toupper(c) : c);
    return out;
}

// The names already in a converted directory: long names and the dotted
// form of short names, upper case.
std::vector<std::u16string> NamesIn(const uint8_t* dir, uint64_t room) {
    std::vector<std::u16string> names;
    std::u16string pending;
    for (uint64_t i = 0; i < room; ++i) {
        const uint8_t* e = dir + 32 * i;
        // A zero first byte ends the directory, while 0xE5 marks a deleted entry that is merely
        // skipped.
        if (e[0] == 0) break;
        if (e[0] == 0xE5) continue;
        if (e[11] == 0x0F) {
            const uint32_t seq = e[0] & 0x1F;
            // The last part of a long name is stored first and carries 0x40, so its number gives
            // the buffer size: 0x42 means two parts, 26 characters. Later parts fill in lower
            // positions.
            if (e[0] & 0x40) pending.assign(size_t(seq) * 13, u'\0');
            static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            // Number 0 is excluded because seq - 1 would wrap around.
            for (int k = 0; k < 13 && seq >= 1; ++k) {
                const size_t pos = size_t(seq - 1) * 13 + size_t(k);
                if (pos < pending.size()) pending[pos] = char16_t(B::GetLe16(e + at[k]));
            }
            continue;
        }
        if (!pending.empty()) {
            // A name that fills its last part exactly has no terminator; find then returns npos
            // and substr keeps the whole buffer.
            const size_t end = pending.find(u'\0');
            names.push_back(Upper(pending.substr(0, end)));
            pending.clear();
        }
        if (e[11] & 0x08) continue;
        std::u16string dotted;
        int n = 8, x = 3;
        while (n > 0 && e[n - 1] == ' ') --n;
        while (x > 0 && e[8 + x - 1] == ' ') --x;
        for (int k = 0; k < n; ++k) dotted += char16_t(e[k]);
        if (x > 0) {
            dotted += u'.';
            for (int k = 0; k < x; ++k) dotted += char16_t(e[8 + k]);
        }
        names.push_back(Upper(dotted));
    }
    return names;
}

std::u16string Trimmed(std::u16string s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'.')) s.pop_back();
    return s;
}

}  // namespace

FATMergeProcessor::FATMergeProcessor(const char16_t* name) {
    // Characters a FAT name cannot hold become "_"; the name ends after its
    // last character that is neither a blank, a dot nor a replacement.
    std::u16string n;
    size_t keep = 0;
    for (const char16_t* c = name; c && *c && n.size() < kMaxName; ++c) {
        const bool replaced = Replaced(*c);
        n += replaced ? u'_' : *c;
        if (!replaced && *c != u' ' && *c != u'.') keep = n.size();
    }
    n.resize(keep);
    if (n.empty()) n.push_back(u'_');
    name_ = std::move(n);
}

// Takes ownership of the raw pointer first, so it must be heap-allocated and have no other owner
// afterwards. Counts and data bytes are summed, flags are united, and the smaller block size wins:
// 4 and 8 sectors give 4.
void FATMergeProcessor::Adopt(FATProcessor* first, std::unique_ptr<FATProcessor> second) noexcept {
    first_.reset(first);
    second_ = std::move(second);
    // The placement of the first volume; the copy itself asks each source.
    disk_ = first_->disk_;
    sectorSize_ = first_->sectorSize_;
    firstSector_ = first_->firstSector_;
    partitionSectors_ = first_->partitionSectors_;
    fsSectors_ = first_->fsSectors_;
    sectorsPerBlock_ = std::min(first_->sectorsPerBlock_, second_->sectorsPerBlock_);
    std::memcpy(label_, first_->label_, sizeof label_);
    std::memcpy(volumeId_, first_->volumeId_, sizeof volumeId_);
    fileCount_ = first_->fileCount_ + second_->fileCount_;
    directoryCount_ = first_->directoryCount_ + second_->directoryCount_;
    dataBytes_ = first_->dataBytes_ + second_->dataBytes_;
    stateFlags_ = first_->stateFlags_ | second_->stateFlags_;
}

// This and the five overrides below only raise an internal error: the merge gets its figures from
// Adopt, not from a disk.
uint64_t FATMergeProcessor::ReadSuperblock() {
    RaiseInternal(COMMON_HERE, "Internal error: FATSourceProcessorEx::ReadSuperblock is dummy");
}
void FATMergeProcessor::ReadControlStructures(uint32_t, const VolumeInfo*) {
    RaiseInternal(COMMON_HERE,
                  "Internal error: FATSourceProcessorEx::ReadControlStructures is dummy");
}
void FATMergeProcessor::CalculateParameters(const FormatParameters&, FSProcessor*) {
    RaiseInternal(COMMON_HERE,
                  "Internal error: FATSourceProcessorEx::CalculateParameters is dummy");
}
void FATMergeProcessor::Resize(FSProcessor&) {
    RaiseInternal(COMMON_HERE, "Internal error: FATSourceProcessorEx::Resize is dummy");
}
void FATMergeProcessor::Format() {
    RaiseInternal(COMMON_HERE, "Internal error: FATSourceProcessorEx::Format is dummy");
}
void FATMergeProcessor::GetBitmap(Bitmap&) {
    RaiseInternal(COMMON_HERE, "Internal error: FATSourceProcessorEx::GetBitmap is dummy");
}

uint32_t FATMergeProcessor::FolderEntries() const {
    // Room for a " (n)" suffix, the long name and the short entry.
    uint32_t digits = 1;
    for (uint32_t v = first_->rootEntries_; v >= 10; v /= 10) ++digits;
    const uint64_t l = std::min<uint64_t>(kMaxName, name_.size() + 3 + digits);
    // Long-name parts rounded up, plus one short entry. A 5-character name with 512 root entries
    // gives l = 5 + 3 + 3 = 11 and (11 + 25) / 13 = 2.
    return uint32_t((l + 25) / 13);
}

void FATMergeProcessor::WriteFolderEntry(uint8_t* root, uint64_t room, uint32_t cluster,
                                         bool fat32) const {
    const std::vector<std::u16string> names = NamesIn(root, room);
    auto taken = [&](const std::u16string& n) {
        return std::find(names.begin(), names.end(), Upper(n)) != names.end();
    };
    std::u16string name = name_;
    // Numbering starts at 2, so a second "Data" becomes "Data (2)". The base is cut before the
    // suffix is added, which keeps the result within 255 characters.
    for (uint32_t k = 2; taken(name); ++k) {
        std::u16string suffix = u" (";
        for (char c : std::to_string(k)) suffix += char16_t(c);
        suffix += u')';
        name = Trimmed(name_.substr(0, kMaxName - suffix.size()));
        if (name.empty()) name.push_back(u'_');
        name.append(suffix);
    }

    // The short name: the extension after the last dot unless only blanks
    // and dots come before it; blanks and dots dropped; what 8.3 cannot
    // hold becomes "_".
    uint8_t s[11];
    std::memset(s, ' ', 11);
    bool lossy = false, lower = false;
    size_t dot = name.rfind(u'.');
    // For ".git" the first real character comes after the dot, so there is no extension and the
    // base becomes "GIT".
    if (dot != std::u16string::npos && name.find_first_not_of(u" .") >= dot)
        dot = std::u16string::npos;
    // Returns how many characters were stored. Dropped, replaced or surplus characters set lossy,
    // which later forces a "~n" tail; a change of case alone sets lower, which only calls for a
    // long name.
    auto put = [&](std::u16string_view part, uint8_t* out, size_t width) {
        size_t n = 0;
        for (char16_t c : part) {
            if (c == u' ' || c == u'.') {
                lossy = true;
                continue;
            }
            uint8_t b = '_';
            if (c < 128 && std::u16string_view(u"+,;=[]").find(c) == std::u16string_view::npos) {
                b = uint8_t(c);
                if (b >= 'a' && b <= 'z') {
                    b = uint8_t(b - 'a' + 'A');
                    lower = true;
                }
            } else {
                lossy = true;
            }
            if (n == width) {
                lossy = true;
                break;
            }
            out[n++] = b;
        }
        return n;
    };
    const std::u16string_view view(name);
    const size_t base_len = put(view.substr(0, dot), s, 8);
    if (dot != std::u16string::npos) put(view.substr(dot + 1), s + 8, 3);
    if (base_len == 0) s[0] = '_';
    const bool need_long = lossy || lower;
    auto short_taken = [&](const uint8_t* candidate) {
        for (uint64_t i = 0; i < room; ++i) {
            const uint8_t* e = root + 32 * i;
            if (e[0] == 0) break;
            if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x08)) continue;
            if (std::memcmp(e, candidate, 11) == 0) return true;
        }
        return false;
    };
    if (lossy || short_taken(s)) {
        const size_t len = std::max<size_t>(1, base_len);
        for (uint32_t n = 1;; ++n) {
            std::string tail = "~";
            tail += std::to_string(n);
            uint8_t candidate[11];
            std::memcpy(candidate, s, 11);
            // The tail must end within eight characters, so a longer number eats into the base:
            // "PHOTOSAR" becomes "PHOTOS~1", and with 10 "PHOTO~10".
            const size_t at = std::min(len, size_t(8) - tail.size());
            std::memcpy(candidate + at, tail.data(), tail.size());
            for (size_t k = at + tail.size(); k < 8; ++k) candidate[k] = ' ';
            if (!short_taken(candidate)) {
                std::memcpy(s, candidate, 11);
                break;
            }
        }
    }

    uint64_t end = 0;
    while (end < room && root[32 * end] != 0) ++end;
    const uint64_t parts = need_long ? (name.size() + 12) / 13 : 0;
    // Checked before the first write, so the directory is unchanged when this raises.
    if (room - end < parts + 1)
        RaiseInternal(COMMON_HERE, "Internal error: no space in root directory");
    // Computed after any tail is in place, since each long-name part carries the checksum of the
    // final short name.
    const uint8_t sum = Fat::ShortNameChecksum(s);
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (uint64_t k = 0; k < parts; ++k) {
        // The last part comes first.
        const uint64_t seq = parts - k;
        uint8_t* e = root + 32 * (end + k);
        std::memset(e, 0, 32);
        e[0] = uint8_t(seq | (k == 0 ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (int c = 0; c < 13; ++c) {
            const size_t pos = size_t(seq - 1) * 13 + size_t(c);
            // One zero ends the name and 0xFFFF pads the rest. A 15-character name puts two
            // characters, the zero and ten pads in its second part; a 13-character name gets
            // neither.
            const uint16_t v = pos < name.size()    ? uint16_t(name[pos])
                               : pos == name.size() ? 0
                                                    : 0xFFFF;
            B::PutLe16(e + at[c], v);
        }
    }
    uint8_t* e = root + 32 * (end + parts);
    std::memset(e, 0, 32);
    std::memcpy(e, s, 11);
    e[11] = 0x10;
    Fat::DosNow(e + 14, e + 16);
    Fat::DosNow(e + 22, e + 24);
    // The access date is copied from the write date, so this must follow the call that fills
    // offset 24.
    B::PutLe16(e + 18, B::GetLe16(e + 24));
    // The cluster number is split: 0x12345 stores 0x2345 here and, on FAT32, 1 at offset 20.
    B::PutLe16(e + 26, uint16_t(cluster));
    if (fat32) B::PutLe16(e + 20, uint16_t(cluster >> 16));
}

// On success the returned object owns this volume too, so the caller must give up its own
// ownership without deleting it. A null or non-FAT second volume raises MergeImpossible before
// this volume is touched.
std::unique_ptr<FSProcessor> FATProcessor::Merge(std::unique_ptr<FSProcessor> second,
                                                 const char16_t* name) {
    if (!dynamic_cast<FATProcessor*>(second.get())) Raise(COMMON_HERE, Err::MergeImpossible);
    auto merge = std::make_unique<FATMergeProcessor>(name);
    // From here on nothing throws: the merge owns both volumes.
    merge->Adopt(this, std::unique_ptr<FATProcessor>(static_cast<FATProcessor*>(second.release())));
    return merge;
}

}  // namespace resizer

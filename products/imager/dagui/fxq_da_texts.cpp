/*
 * Turns file-system codes, partition types, serial bytes and sector numbers into text or positions
 * for display. Names and descriptions come from one table indexed by the file-system code. The
 * functions that take their input as arguments do the formatting. The argument-free
 * serialNumberText and sectorToChs read the current selection through da_get_param and pass the
 * result to them. labelText and setLabel work on the selection too, so the right holder must be
 * selected before these calls.
 */
#include "products/imager/dagui/fxq_da_texts.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/string.h"
#include "storage/part_types.h"

namespace FXQDaTexts {

namespace {

namespace P = DaParam;

// The position in the table is the file-system code itself, so entries can't be reordered or
// removed without changing what each code shows.
struct FsText {
    const char16_t* name;
    const char16_t* description;
};

// By code 0 to 11; the description of HPFS is empty. Only the NTFS text
// keeps "Windows" and its version together (non-breaking spaces).
const FsText kFsTexts[] = {
    {u"None",
     u"Leave the partition unformatted. No file system will be created. You will be able to "
     u"format this partition later with your operating system format utility."},
    {u"Reiser4",
     u"New journaling 64-bit file system for Linux kernel 2.6. It is the fastest among Linux file "
     u"systems. Choose it for your Linux data partition with caution: not thoroughly tested yet."},
    {u"ReiserFS",
     u"Journaling file system for Linux. Generally it is more reliable and faster than Ext2. "
     u"Choose it for your Linux data partition."},
    {u"JFS",
     u"IBM's journaling file system technology, currently used in IBM enterprise servers, is "
     u"designed for high-throughput server environments, key to running intranet and other "
     u"high-performance e-business file servers. "},
    {u"Ext3",
     u"Officially introduced with Red Hat Linux version 7.2,  Ext3 is the Red Hat Linux "
     u"journaling file system. It is forwards- and backwards-compatible with Linux Ext2. It has "
     u"multiple journaling modes, as well as broad, cross-platform compatibility in both 32- and "
     u"64-bit architectures."},
    {u"Ext2", u"Linux native file system."},
    {u"XFS",
     u"Journaling 64-bit file system for IRIX. The given file system also is supported OS Linux."},
    {u"NTFS",
     u"Windows NT, Windows\u00A02000 and Windows\u00A0XP native file system. Choose it if you are "
     u"using these operating systems. Note that Windows\u00A095/98/ME and DOS cannot access NTFS "
     u"partitions."},
    {u"HPFS", u""},
    {u"FAT16", u"Native DOS file system. Most operating systems recognize it."},
    {u"FAT32",
     u"This file system was introduced in Windows 95. It is more suitable for larger disks than "
     u"FAT16."},
    {u"Linux Swap",
     u"Swap partition for Linux. Choose it if you want to add more swap space for using Linux."},
};
constexpr uint32_t kFsTextCount = sizeof(kFsTexts) / sizeof(kFsTexts[0]);

const char16_t kHex[] = u"0123456789ABCDEF";

// Writes exactly the given number of digits, highest first, with leading zeros: 7 in two digits
// gives 07. Bits above those digits are dropped.
void AppendHex(std::u16string& out, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

// Puts the low byte first, so the bytes 34 12 give 0x1234. Reading byte by byte needs no alignment
// of the pointer.
uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

}  // namespace

FXString fileSystemName(uint32_t code, uint32_t subtype) {
    // Must come before the table lookup, which knows the code only as FAT16. The subtype is
    // ignored for every other code.
    if (code == DaFs::kFat16 && subtype == 12) return FXString(u"FAT12");
    if (code < kFsTextCount) return FXString(kFsTexts[code].name);
    return FXString(u"Unknown");
}

FXString fileSystemName(uint32_t code) {
    return fileSystemName(code, 16);
}

FXString fileSystemDescription(uint32_t code) {
    if (code < kFsTextCount) return FXString(kFsTexts[code].description);
    return FXString();
}

FXString partitionTypeName(uint8_t type) {
    if (const char* name = PartTypes::Name(type)) return FXString(name, -1, "UTF-8");
    std::u16string s = u"Unknown (";
    AppendHex(s, type, 2);
    s += u")";
    return FXString(s.c_str());
}

FXString numberText(uint64_t value, uint32_t base) {
    if (base < 2 || base > 36) base = 10;
    const char16_t digits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
    // Room for the longest result, 64 binary digits, and the closing zero. Digits are filled in
    // from the end, since division yields the lowest one first.
    char16_t buffer[65];
    int i = 64;
    buffer[i] = 0;
    // The body runs once even for 0, which therefore gives "0" and not an empty text. 255 in base
    // 16 yields f twice, so "ff".
    do {
        buffer[--i] = digits[value % base];
        value /= base;
    } while (value != 0);
    return FXString(buffer + i);
}

FXString labelText() {
    Processor::String out;
    da_read_label_text(out, nullptr, 0);
    return FXString(out);
}

uint32_t setLabel(const FXString& text) {
    const uint32_t fs = uint32_t(da_get_param(P::kFs));
    // Returns before the write and without reading the error word, so an error left by an earlier
    // call is not reported for a file system that has no label.
    if (da_label_size(fs) == 0) return 0;
    da_write_label_text(Processor::String(text.str()));
    return uint32_t(da_get_param(P::kError));
}

FXString serialNumberText(uint32_t fs, const uint8_t* serial) {
    if (!serial) return FXString();
    std::u16string s;
    switch (fs) {
        case DaFs::kExt2:
        case DaFs::kExt3:
            // All 16 bytes in stored order, with dashes before bytes 4, 6, 8 and 10: groups of 8,
            // 4, 4, 4 and 12 digits, the usual UUID form.
            for (int i = 0; i < 16; ++i) {
                if (i == 4 || i == 6 || i == 8 || i == 10) s += u"-";
                AppendHex(s, serial[i], 2);
            }
            break;
        case DaFs::kNtfs:
            // Eight bytes as one little-endian number, highest word first: 01 02 03 04 05 06 07 08
            // shows as 0807-0605-0403-0201.
            for (int offset = 6; offset >= 0; offset -= 2) {
                if (offset != 6) s += u"-";
                AppendHex(s, Le16(serial + offset), 4);
            }
            break;
        case DaFs::kFat16:
        case DaFs::kFat32:
            // Four bytes as a little-endian number, high word first: 78 56 34 12 shows as
            // 1234-5678.
            AppendHex(s, Le16(serial + 2), 4);
            s += u"-";
            AppendHex(s, Le16(serial), 4);
            break;
        default:
            break;
    }
    return FXString(s.c_str());
}

FXString serialNumberText() {
    const auto* serial = reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(P::kSernum)));
    // A file system the layer could not read has no serial to show, only
    // the zeros of a block that was never filled; one whose superblock it
    // read for showing (a refused ext2/ext3 volume) has its own.
    if (da_get_param(P::kFsError) != 0) {
        bool read = false;
        // Looks at all 16 bytes whatever the file system, so the block must be that long even
        // where fewer are shown. A null pointer leaves read false.
        for (int i = 0; serial && i < 16; ++i) read = read || serial[i] != 0;
        if (!read) return FXString();
    }
    return serialNumberText(uint32_t(da_get_param(P::kFs)), serial);
}

std::optional<Chs> chsOf(uint64_t sector, uint32_t sectorsPerTrack, uint32_t heads) {
    if (sectorsPerTrack == 0 || heads == 0) return std::nullopt;
    // Widened before multiplying, as the product of two 32-bit values may not fit in 32 bits.
    const uint64_t perCylinder = uint64_t(sectorsPerTrack) * heads;
    const uint64_t inCylinder = sector % perCylinder;
    Chs chs;
    chs.cylinder = sector / perCylinder;
    chs.head = uint32_t(inCylinder / sectorsPerTrack);
    // Sectors count from 1, cylinders and heads from 0. With 63 sectors and 255 heads a cylinder
    // has 16065 sectors, so sector 16128 leaves 63 and lies at cylinder 1, head 1, sector 1.
    chs.sector = uint32_t(inCylinder % sectorsPerTrack) + 1;
    return chs;
}

std::optional<Chs> sectorToChs(uint64_t sector) {
    uint64_t sectors = 0, maxHead = 0;
    {
        // Reading the geometry goes through the disk; the caller's
        // selection comes back as it was.
        DaProcessor::BrowseScope browsing;
        DaProcessor::SelectionSaver saved;
        // The order matters: the disk is taken from the caller's selection, then made current, and
        // only then is its geometry read.
        const da_value disk = da_get_param(P::kDisk);
        da_set_param(P::kCurDisk, disk);
        sectors = da_get_param(P::kMaxSect);
        maxHead = da_get_param(P::kMaxHead);
    }
    // kMaxHead is the highest head number, so 254 means 255 heads. The bounds keep both values
    // within 32 bits after the + 1; a larger one would be cut by the casts and give a wrong
    // position.
    if (sectors == 0 || sectors > 0xFFFFFFFFu || maxHead >= 0xFFFFFFFFu) return std::nullopt;
    return chsOf(sector, uint32_t(sectors), uint32_t(maxHead + 1));
}

}  // namespace FXQDaTexts

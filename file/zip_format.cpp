/*
 * Translates ZIP end records and central-directory entries between little-endian bytes and
 * structs, and compares member names. Decoding looks at no signature, so the caller has to find
 * the record first. Usable then tells whether an end record can be worked with, and DecodeEntry
 * walks no further than one entry.
 */
#include "file/zip_format.h"

#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace zip_format {

// The caller must supply kEndRecordSize readable bytes; no length is checked here.
EndRecord EndRecord::Decode(const uint8_t* p) {
    EndRecord r;
    r.disk = GetLe16(p + 4);
    r.directory_disk = GetLe16(p + 6);
    r.entries_here = GetLe16(p + 8);
    r.entries_total = GetLe16(p + 10);
    r.directory_size = GetLe32(p + 12);
    r.directory_offset = GetLe32(p + 16);
    r.comment_length = GetLe16(p + 20);
    return r;
}

void EndRecord::Encode(uint8_t* p) const {
    PutLe32(p, kEndSignature);
    PutLe16(p + 4, disk);
    PutLe16(p + 6, directory_disk);
    PutLe16(p + 8, entries_here);
    PutLe16(p + 10, entries_total);
    PutLe32(p + 12, directory_size);
    PutLe32(p + 16, directory_offset);
    PutLe16(p + 20, comment_length);
}

bool EndRecord::Usable(uint64_t record_position) const {
    // An archive without members is refused too. The sum is taken in 64 bits so that two large
    // fields cannot wrap and pass.
    return entries_here == entries_total && disk == 0 && directory_disk == 0 &&
           entries_total != 0 &&
           record_position >= uint64_t(directory_offset) + uint64_t(directory_size);
}

bool DecodeEntry(const std::vector<uint8_t>& directory, uint32_t offset, CentralEntry& out) {
    if (uint64_t(offset) + kCentralEntrySize > directory.size()) return false;
    const uint8_t* p = directory.data() + offset;
    out.offset = offset;
    out.flags = GetLe16(p + 8);
    out.method = GetLe16(p + 10);
    out.crc = GetLe32(p + 16);
    out.compressed_size = GetLe32(p + 20);
    out.size = GetLe32(p + 24);
    out.name_length = GetLe16(p + 28);
    out.extra_length = GetLe16(p + 30);
    out.comment_length = GetLe16(p + 32);
    out.local_offset = GetLe32(p + 42);
    // The lengths are known only now, hence a second check: with 100 bytes and offset 50 the fixed
    // part fits (96), but a 5-byte name would end at 101.
    if (uint64_t(offset) + out.TotalLength() > directory.size()) return false;
    // Points into the directory buffer, so the entry must not outlive it.
    out.name = p + kCentralEntrySize;
    return true;
}

namespace {
char16_t Fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - u'a' + u'A');
    if (c == u'\\') return u'/';
    return c;
}
}  // namespace

bool NamesMatch(const char16_t* wanted, const uint8_t* name, size_t length) {
    size_t i = 0;
    for (; i < length; ++i) {
        if (!wanted[i]) return false;
        if (Fold(wanted[i]) != Fold(char16_t(name[i]))) return false;
    }
    // The wanted name must end here as well, or "abc" would match a member "ab".
    return wanted[i] == 0;
}

}  // namespace zip_format

/*
 * Converts volume labels between the 64-byte block and UTF-16 units. Reading and encoding take the
 * field length from the same size table. Both treat NTFS apart, as little-endian UTF-16, and send
 * the other file systems through a converter picked by code, falling back to one byte per unit
 * when it yields nothing. Writing encodes into a local block first and sets the label parameter
 * only if that succeeds.
 */
#include "processor/diskadm/da_label.h"

#include <cstring>
#include <memory>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/converter.h"

namespace {

// The converter of a file system's labels; the caller owns it.
Processor::Converter* LabelConverter(uint32_t fs) {
    // This is a range test, so it depends on the numeric order of the codes: whatever lies between
    // these two gets this converter.
    if (fs >= DaFs::kReiser4 && fs <= DaFs::kXfs) return Processor::Converter::create(3);
    if (fs == DaFs::kFat16 || fs == DaFs::kFat32) return Processor::Converter::create(2);
    return Processor::Converter::create(0);
}

}  // namespace

uint32_t da_label_size(uint32_t fs) {
    switch (fs) {
        case DaFs::kReiser4:
        case DaFs::kReiser:
        case DaFs::kJfs:
        case DaFs::kExt3:
        case DaFs::kExt2:
            return 16;
        case DaFs::kXfs:
            return 12;
        case DaFs::kNtfs:
            return 64;
        case DaFs::kHpfs:
        case DaFs::kFat16:
        case DaFs::kFat32:
            return 11;
        default:
            return 0;
    }
}

uint32_t da_read_label(char16_t* out, uint32_t capacity, const uint8_t* block, uint32_t fs) {
    if (!block) block = reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(DaParam::kLabel)));
    if (fs == 0) fs = uint32_t(da_get_param(DaParam::kFs));
    const uint32_t n = da_label_size(fs);
    // A label parameter of 0 also ends here as a null block, and the caller gets an empty text if
    // there is room for its zero unit.
    if (!block || n == 0) {
        if (out && capacity) out[0] = 0;
        return 0;
    }
    if (fs == DaFs::kNtfs) {
        uint32_t units = n / 2;
        auto unit = [&](uint32_t i) { return char16_t(block[2 * i] | (block[2 * i + 1] << 8)); };
        while (units > 0 && unit(units - 1) <= 0x20) --units;
        // Only the copy is cut to capacity. The full length is returned, so a result above
        // capacity tells the caller that the text was truncated.
        const uint32_t copied = units < capacity ? units : capacity;
        for (uint32_t i = 0; i < copied; ++i) out[i] = unit(i);
        if (units < capacity) out[units] = 0;
        return units;
    }
    // Trimming works on the raw bytes before decoding and stops at the last byte above 0x20, so
    // blanks inside a label survive.
    uint32_t bytes = n;
    while (bytes > 0 && block[bytes - 1] <= 0x20) --bytes;
    uint32_t units = 0;
    std::unique_ptr<Processor::Converter> conv(LabelConverter(fs));
    if (conv) units = conv->ToUnicode(out, capacity, block, bytes);
    if (units == 0 && bytes > 0) {
        // Without the code pages of the text services the bytes are read
        // one unit each, so a label is never made of unwritten units.
        units = bytes < capacity ? bytes : capacity;
        for (uint32_t i = 0; i < units; ++i) out[i] = char16_t(block[i]);
    }
    if (units < capacity) out[units] = 0;
    return units;
}

uint32_t da_read_label_text(Processor::String& out, const uint8_t* block, uint32_t fs) {
    char16_t buf[64];
    uint32_t n = da_read_label(buf, 64, block, fs);
    // The count can exceed the capacity passed in, so it is capped before the string reads that
    // many units from buf.
    if (n > 64) n = 64;
    out = Processor::String(buf, int32_t(n));
    return n;
}

bool da_encode_label(uint8_t (&block)[64], const char16_t* units, uint32_t count, uint32_t fs) {
    const uint32_t n = da_label_size(fs);
    if (n == 0) return false;
    std::memset(block, 0, sizeof block);
    if (fs == DaFs::kNtfs) {
        // With 40 units, 80 bytes are cut to the field's 64, which keeps the first 32 units. A
        // shorter label leaves the zeros set above as padding.
        uint32_t bytes = 2 * count < n ? 2 * count : n;
        for (uint32_t i = 0; i < bytes; ++i)
            block[i] = uint8_t(i % 2 == 0 ? units[i / 2] & 0xFF : units[i / 2] >> 8);
        return true;
    }
    std::unique_ptr<Processor::Converter> conv(LabelConverter(fs));
    uint32_t written = conv ? conv->FromUnicode(block, n, units, count) : 0;
    if (written == 0 && count > 0) {
        // Clears whatever the failed conversion may have left, so that a short label is still
        // followed by zeros.
        std::memset(block, 0, sizeof block);
        for (uint32_t i = 0; i < count && i < n; ++i)
            block[i] = units[i] <= 0xFF ? uint8_t(units[i]) : uint8_t('_');
    }
    return true;
}

void da_write_label(const char16_t* units, uint32_t count) {
    const uint32_t fs = uint32_t(da_get_param(DaParam::kFs));
    uint8_t block[64];
    if (!da_encode_label(block, units, count, fs)) return;
    da_set_param(DaParam::kLabel, da_make_label(block));
}

void da_write_label_text(const Processor::String& text) {
    da_write_label(text.getBuffer(), uint32_t(text.length()));
}

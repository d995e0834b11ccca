#include "processor/catalogue.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "processor/byte_order.h"

namespace Processor {
namespace {

using namespace Bytes;

// A loaded table. Tables are never freed: texts handed out stay valid for the
// whole process, also after a test installs another table.
struct Table {
    uint32_t count = 0;
    std::vector<uint32_t> offsets;
    // The text area, followed by zero padding so that every read, wide or
    // narrow, ends inside the block even when the last text lacks its zero.
    std::vector<char16_t> area;
    size_t area_bytes = 0;
    // UTF-16 copies of entries whose offset is odd (only narrow entries should
    // be there; reading one as wide must not do a misaligned access).
    std::vector<std::u16string> odd;
    std::vector<int32_t> odd_index;
};

std::atomic<const Table*> g_table{nullptr};
std::mutex g_install;
std::vector<const Table*>& Kept() {
    static auto* kept = new std::vector<const Table*>();
    return *kept;
}

const char* NarrowAt(const Table* t, uint32_t n) {
    return reinterpret_cast<const char*>(t->area.data()) + t->offsets[n];
}

}  // namespace

bool LoadMessageCatalogue(const uint8_t* data, size_t size, uint32_t expected_count,
                          std::string* reason) {
    auto fail = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (!data || size < 8) return fail("catalogue shorter than its header");
    uint32_t count = GetLe32(data);
    uint32_t text_len = GetLe32(data + 4);
    if (count != expected_count) return fail("catalogue has another message count");
    uint64_t expected_size = 8 + 4 * uint64_t(count) + text_len;
    if (expected_size != size) return fail("catalogue size does not match its header");

    auto* t = new Table();
    t->count = count;
    t->offsets.resize(count);
    const uint8_t* offs = data + 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = GetLe32(offs + 4 * size_t(i));
        if (off >= text_len) {
            delete t;
            return fail("catalogue offset outside the text area");
        }
        t->offsets[i] = off;
    }
    t->area_bytes = text_len;
    // Two zero units after the area end any unterminated text.
    t->area.assign(size_t(text_len) / 2 + 3, 0);
    std::memcpy(t->area.data(), offs + 4 * size_t(count), text_len);
    t->odd_index.assign(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        if (t->offsets[i] % 2 == 0) continue;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(t->area.data()) + t->offsets[i];
        std::u16string s;
        for (; p[0] || p[1]; p += 2) s.push_back(char16_t(GetLe16(p)));
        t->odd_index[i] = int32_t(t->odd.size());
        t->odd.push_back(std::move(s));
    }
    std::lock_guard<std::mutex> lock(g_install);
    Kept().push_back(t);
    g_table.store(t, std::memory_order_release);
    return true;
}

const char16_t* MessageText(uint32_t n) {
    const Table* t = g_table.load(std::memory_order_acquire);
    if (!t || n >= t->count) return u"";
    if (t->odd_index[n] >= 0) return t->odd[size_t(t->odd_index[n])].c_str();
    return t->area.data() + t->offsets[n] / 2;
}

const char* MessageNarrowText(uint32_t n) {
    const Table* t = g_table.load(std::memory_order_acquire);
    if (!t || n >= t->count) return "";
    return NarrowAt(t, n);
}

String MessageString(uint32_t n) {
    return String(MessageText(n));
}

uint32_t MessageCount() {
    const Table* t = g_table.load(std::memory_order_acquire);
    return t ? t->count : 0;
}

std::vector<uint8_t> BuildMessageCatalogue(const std::vector<CatalogueEntry>& entries) {
    std::vector<uint8_t> wide_area, narrow_area;
    std::vector<uint32_t> offsets(entries.size());
    // Wide texts first, then the narrow tail.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].is_narrow) continue;
        offsets[i] = uint32_t(wide_area.size());
        for (char16_t u : entries[i].wide) AppendLe16(wide_area, uint16_t(u));
        AppendLe16(wide_area, 0);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_narrow) continue;
        offsets[i] = uint32_t(wide_area.size() + narrow_area.size());
        narrow_area.insert(narrow_area.end(), entries[i].narrow.begin(), entries[i].narrow.end());
        narrow_area.push_back(0);
    }
    std::vector<uint8_t> out;
    AppendLe32(out, uint32_t(entries.size()));
    AppendLe32(out, uint32_t(wide_area.size() + narrow_area.size()));
    for (uint32_t off : offsets) AppendLe32(out, off);
    out.insert(out.end(), wide_area.begin(), wide_area.end());
    out.insert(out.end(), narrow_area.begin(), narrow_area.end());
    return out;
}

void InstallMessageCatalogue(const std::vector<CatalogueText>& texts, uint32_t count) {
    std::vector<CatalogueEntry> entries(count);
    for (const auto& t : texts)
        if (t.number < count) entries[t.number] = t.entry;
    std::vector<uint8_t> image = BuildMessageCatalogue(entries);
    LoadMessageCatalogue(image.data(), image.size(), count);
}

}  // namespace Processor

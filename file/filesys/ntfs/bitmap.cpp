#include "file/filesys/ntfs/bitmap.h"

#include <algorithm>
#include <vector>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"

namespace ntfs {

namespace {
constexpr uint64_t kWindow = 2048;
}  // namespace

Bitmap::Bitmap(BaseFileRecord& record, uint32_t type, const Processor::String& name)
    : record_(&record), type_(type), name_(name) {}

Bitmap::Bitmap(Attribute* attribute) : attribute_(attribute) {
    if (!attribute_) Corrupt(COMMON_HERE, "no bitmap attribute");
}

Bitmap::~Bitmap() = default;

Attribute& Bitmap::Open() {
    if (!attribute_) {
        handle_ = AttributeHandle(record_, record_->FindAttribute(type_, 0, name_));
        if (!handle_) Corrupt(COMMON_HERE, "bitmap attribute missing");
        attribute_ = handle_.Get();
    }
    return *attribute_;
}

void Bitmap::Scan(uint64_t& wanted, uint64_t limit, std::vector<BitRun>& out) {
    Attribute& a = Open();
    const uint64_t limit_bytes = (limit + 7) / 8;
    std::vector<uint8_t> window(kWindow);
    while (wanted && SearchPosition() < limit) {
        const uint32_t ask = uint32_t(std::min(kWindow, limit_bytes - window_));
        const uint32_t got = a.Read(window_, ask, window.data());
        if (got == 0) break;
        uint64_t taken = 0;
        bool at_limit = false;
        while (byte_ < got && wanted && !at_limit) {
            uint8_t& b = window[byte_];
            if (b == 0xff) {
                ++byte_;
                bit_ = 0;
                continue;
            }
            for (; bit_ < 8; ++bit_) {
                const uint64_t unit = (window_ + byte_) * 8 + bit_;
                if (unit >= limit) {
                    at_limit = true;
                    break;
                }
                if (!(b & (1u << bit_)) && !IsExcluded(unit)) {
                    b = uint8_t(b | (1u << bit_));
                    --wanted;
                    ++taken;
                    if (!out.empty() && out.back().first + out.back().count == unit)
                        ++out.back().count;
                    else
                        out.push_back(BitRun{unit, 1});
                    if (!wanted) {
                        ++bit_;
                        break;
                    }
                }
            }
            if (at_limit) break;
            if (bit_ == 8) {
                ++byte_;
                bit_ = 0;
            }
        }
        if (taken) {
            if (a.Write(window_, got, window.data()) != got)
                Raise(COMMON_HERE, Err::WriteError, "bitmap not written");
            if (free_) free_ = free_ > taken ? free_ - taken : 0;
        }
        if (at_limit) break;
        if (byte_ >= got) {
            window_ += got;
            byte_ = 0;
            bit_ = 0;
        }
        if (!wanted) break;
    }
}

std::vector<BitRun> Bitmap::Allocate(uint64_t count, uint64_t* allocated, bool grow) {
    Attribute& a = Open();
    uint64_t size = a.GetSize();
    if (SearchPosition() >= size * 8) window_ = byte_ = bit_ = 0;
    uint64_t wanted = count;
    std::vector<BitRun> runs;
    Scan(wanted, size * 8, runs);
    while (wanted && grow) {
        // The scan ran out at the end of the data: lengthen it by 8 bytes.
        window_ = size;
        byte_ = bit_ = 0;
        const uint32_t added = a.Write(size, 8, nullptr);
        // A growth that adds nothing ends the allocation with what was found.
        if (added == 0) break;
        size += added;
        std::vector<BitRun> more;
        Scan(wanted, size * 8, more);
        runs.insert(runs.end(), more.begin(), more.end());
    }
    if (allocated) *allocated = count - wanted;
    return runs;
}

void Bitmap::Free(uint64_t first, uint64_t count) {
    if (count == 0) return;
    Attribute& a = Open();
    if (first < SearchPosition()) {
        window_ = (first / 8) / kWindow * kWindow;
        byte_ = first / 8 - window_;
        bit_ = uint32_t(first % 8);
    }
    const uint64_t bytes = (first % 8 + count + 7) / 8;
    uint64_t cleared = 0;
    std::vector<uint8_t> buf(kWindow);
    // Window by window, so a long run never needs one large buffer.
    uint64_t bit = first;
    const uint64_t end = first + count;
    for (uint64_t off = first / 8; off < first / 8 + bytes && bit < end;) {
        const uint32_t ask = uint32_t(std::min<uint64_t>(kWindow, first / 8 + bytes - off));
        const uint32_t got = a.Read(off, ask, buf.data());
        if (got == 0) break;
        for (uint32_t i = 0; i < got && bit < end; ++i) {
            uint8_t& b = buf[i];
            for (unsigned j = unsigned(bit % 8); j < 8 && bit < end; ++j, ++bit) {
                if (b & (1u << j)) {
                    b = uint8_t(b & ~(1u << j));
                    ++cleared;
                }
            }
        }
        if (a.Write(off, got, buf.data()) != got)
            Raise(COMMON_HERE, Err::WriteError, "bitmap not written");
        off += got;
    }
    // Only bits that were set become free.
    if (free_) free_ += cleared;
}

void Bitmap::FreeRuns(const std::vector<BitRun>& runs) {
    for (const auto& r : runs) Free(r.first, r.count);
}

uint64_t Bitmap::CountFree() {
    if (free_) return free_;
    Attribute& a = Open();
    const uint64_t size = a.GetSize();
    if (SearchPosition() >= size * 8) window_ = byte_ = bit_ = 0;
    const bool from_zero = SearchPosition() == 0;
    const uint64_t start = SearchPosition();
    uint64_t total = 0;
    uint64_t run_start = 0;
    bool open = false;
    bool first_found = false;
    uint64_t first_clear = 0;
    std::vector<uint8_t> buf(kWindow);
    for (uint64_t off = start / 8; off < size;) {
        const uint32_t got =
            a.Read(off, uint32_t(std::min<uint64_t>(kWindow, size - off)), buf.data());
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) {
            const uint8_t b = buf[i];
            for (unsigned j = 0; j < 8; ++j) {
                const uint64_t unit = (off + i) * 8 + j;
                if (unit < start) continue;
                const bool clear = !(b & (1u << j));
                if (clear && !open) {
                    open = true;
                    run_start = unit;
                    if (!first_found) {
                        first_found = true;
                        first_clear = unit;
                    }
                } else if (!clear && open) {
                    open = false;
                    OnFreeRun(run_start, unit - run_start);
                    total += unit - run_start;
                }
            }
        }
        off += got;
    }
    if (open) {
        OnFreeRun(run_start, size * 8 - run_start);
        total += size * 8 - run_start;
    }
    if (from_zero && first_found) {
        window_ = (first_clear / 8) / kWindow * kWindow;
        byte_ = first_clear / 8 - window_;
        bit_ = uint32_t(first_clear % 8);
    }
    free_ = total;
    return total;
}

ClusterAllocator::ClusterAllocator(NTFSDriver& driver, BaseFileRecord& bitmap_record)
    : Bitmap(bitmap_record, kTypeData, Processor::String()), driver_(driver) {}

bool ClusterAllocator::IsExcluded(uint64_t bit) {
    return bit >= driver_.Geometry().total_clusters;
}

uint64_t FileRecordAllocator::AllocateRecord() {
    uint64_t got = 0;
    std::vector<BitRun> runs = Allocate(1, &got, true);
    if (got == 0 || runs.empty()) Raise(COMMON_HERE, Err::DiskFull, "no free MFT record");
    return runs.front().first;
}

void FileRecordAllocator::Free(uint64_t first, uint64_t count) {
    if (first < 16) {
        const uint64_t drop = std::min<uint64_t>(count, 16 - first);
        first += drop;
        count -= drop;
    }
    Bitmap::Free(first, count);
}

uint64_t IndexBufferAllocator::AllocateBuffer() {
    uint64_t got = 0;
    std::vector<BitRun> runs = Allocate(1, &got, true);
    if (got == 0 || runs.empty()) Raise(COMMON_HERE, Err::DiskFull, "no free index buffer");
    return runs.front().first * multiplier_;
}

}  // namespace ntfs

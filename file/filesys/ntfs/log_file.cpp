#include "file/filesys/ntfs/log_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "file/filesys/ntfs/attribute.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe64;

namespace {

constexpr uint64_t kRecordLogFile = 2;
constexpr uint32_t kProbe = 512;

bool PowerOfTwo(uint32_t v) {
    return v && (v & (v - 1)) == 0;
}

uint32_t SystemPageSize(const uint8_t* p) {
    return GetLe32(p + 0x10);
}
uint16_t AreaOffset(const uint8_t* p) {
    return GetLe16(p + 0x18);
}
bool Extended(const uint8_t* p) {
    return GetLe16(p + 0x1c) == 1 && GetLe16(p + 0x1a) != 0;
}
const uint8_t* Area(const uint8_t* p) {
    return p + AreaOffset(p);
}
uint16_t Clients(const uint8_t* p) {
    return GetLe16(Area(p) + 0x08);
}
uint16_t InUseHead(const uint8_t* p) {
    return GetLe16(Area(p) + 0x0c);
}
uint32_t ClientArrayOffset(const uint8_t* p) {
    return Extended(p) ? GetLe16(Area(p) + 0x16) : 0x28;
}
uint8_t* Client(uint8_t* p, uint16_t index) {
    return p + AreaOffset(p) + ClientArrayOffset(p) + uint32_t(index) * kClientRecordBytes;
}
const uint8_t* Client(const uint8_t* p, uint16_t index) {
    return Client(const_cast<uint8_t*>(p), index);
}

// A list walked from its head: at most one step per client, every index
// in range, the head's previous link empty.
bool ListSound(const uint8_t* p, uint16_t head) {
    const uint16_t clients = Clients(p);
    if (head == kNoClient) return true;
    if (head >= clients || GetLe16(Client(p, head) + 0x10) != kNoClient) return false;
    uint16_t at = head;
    for (uint32_t steps = 0; at != kNoClient; ++steps) {
        if (steps >= clients || at >= clients) return false;
        at = GetLe16(Client(p, at) + 0x12);
    }
    return true;
}

[[noreturn]] void Refuse(const char* what) {
    Raise(COMMON_HERE, Err::NotReady, what);
}

}  // namespace

bool CheckRestartPageHeader(const uint8_t* page, uint64_t offset) {
    const uint32_t sys = SystemPageSize(page);
    const uint32_t log = GetLe32(page + 0x14);
    if (sys < 512 || log < 512 || !PowerOfTwo(sys) || !PowerOfTwo(log)) return false;
    if (offset != 0 && offset != sys) return false;
    if (GetLe16(page + 0x1c) > 1) return false;
    const uint32_t area = AreaOffset(page);
    const uint32_t usa = GetLe16(page + 0x04);
    return area % 8 == 0 && area <= sys && area >= usa + 2 * (sys / 512 + 1);
}

bool CheckRestartArea(const uint8_t* page) {
    const uint32_t at = AreaOffset(page);
    if (at > 486) return false;
    const uint8_t* a = page + at;
    const uint32_t sys = SystemPageSize(page);
    const uint32_t ca = ClientArrayOffset(page);
    const uint32_t clients = GetLe16(a + 0x08);
    if (ca % 8 != 0 || ca + at > 510) return false;
    if (ca + clients * kClientRecordBytes > sys) return false;
    const bool ext = Extended(page);
    if (ext) {
        const uint32_t length = GetLe16(a + 0x14);
        if (length + at > sys || length < ca + clients * kClientRecordBytes) return false;
    }
    const uint16_t free_head = GetLe16(a + 0x0a);
    const uint16_t used_head = GetLe16(a + 0x0c);
    if ((free_head != kNoClient && free_head >= clients) ||
        (used_head != kNoClient && used_head >= clients))
        return false;
    const uint64_t file_size = GetLe64(a + 0x18);
    const uint32_t bits = uint32_t(64 - std::countl_zero(file_size));
    if (GetLe32(a + 0x10) != 67 - bits) return false;
    if (ext && (GetLe16(a + 0x26) % 8 != 0 || GetLe16(a + 0x24) % 8 != 0)) return false;
    return true;
}

bool CheckClientLists(const uint8_t* page, bool protection_failed) {
    if (protection_failed && uint32_t(AreaOffset(page)) + GetLe16(Area(page) + 0x14) > 510)
        return false;
    return ListSound(page, GetLe16(Area(page) + 0x0a)) && ListSound(page, InUseHead(page));
}

bool ProtectLogPage(uint8_t* page, uint32_t size) {
    if (GetLe16(page + 4) < 8 || GetLe16(page + 6) == 0) return false;
    try {
        ApplyUpdateSequence(page, size);
    } catch (const Common::Error&) {
        return false;
    }
    return true;
}

bool UnprotectLogPage(uint8_t* page, uint32_t size, uint16_t lowest_offset) {
    try {
        RemoveUpdateSequence(page, lowest_offset, size);
    } catch (const Common::Error&) {
        return false;
    }
    return true;
}

LogFile::LogFile(NTFSDriver& driver) {
    try {
        record_ = OpenRecord(driver, kRecordLogFile);
    } catch (const Common::Error&) {
        RecordError(COMMON_HERE, Err::NotFound);
        return;
    }
    try {
        data_ = AttributeHandle(record_.Get(),
                                record_->FindAttribute(kTypeData, 0, Processor::String()));
    } catch (const Common::Error&) {
    }
    if (!data_) RecordError(COMMON_HERE, Err::Corrupted);
}

uint64_t LogFile::Size() {
    if (!data_) Corrupt(COMMON_HERE, "$LogFile has no data");
    return data_->GetSize();
}

uint32_t LogFile::ReadAt(uint64_t offset, uint32_t count, uint8_t* buffer) {
    const uint64_t size = Size();
    if (offset > size) Raise(COMMON_HERE, Err::EndOfFile, "read past the log's end");
    return data_->Read(offset, uint32_t(std::min<uint64_t>(count, size - offset)), buffer);
}

uint32_t LogFile::WriteAt(uint64_t offset, uint32_t count, const uint8_t* bytes) {
    if (!data_) Corrupt(COMMON_HERE, "$LogFile has no data");
    return data_->Write(offset, count, bytes);
}

void LogFile::Read(void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    const uint64_t end = data_->GetSize();
    if (position_ > end) {
        RecordError(COMMON_HERE, Err::EndOfFile);
        return;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(size, end - position_));
    if (n == 0) return;
    count = data_->Read(position_, n, static_cast<uint8_t*>(buffer));
    position_ += count;
}

void LogFile::Write(const void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (!data_) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return;
    }
    count = data_->Write(position_, size, static_cast<const uint8_t*>(buffer));
    position_ += count;
}

int64_t LogFile::GetSize() {
    if (!data_) return 0;
    const uint64_t size = data_->GetSize();
    return size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(size);
}

int64_t LogFile::MoveTo(int64_t base, int64_t delta) {
    // Positions below 0 or beyond the signed range are no positions; the
    // stream stays where it was.
    if ((delta < 0 && base < INT64_MIN - delta) || (delta > 0 && base > INT64_MAX - delta) ||
        base + delta < 0) {
        RecordError(COMMON_HERE, Err::SeekError);
        return 0;
    }
    position_ = uint64_t(base + delta);
    return base + delta;
}

int64_t LogFile::SeekSet(int64_t position) {
    if (Failed()) return int64_t(position_);
    return MoveTo(0, position);
}

int64_t LogFile::SeekCurrent(int64_t delta) {
    if (Failed()) return int64_t(position_);
    return MoveTo(int64_t(position_), delta);
}

int64_t LogFile::SeekEnd(int64_t delta) {
    if (Failed()) return int64_t(position_);
    return MoveTo(GetSize(), delta);
}

void LogFile::SetSize(int64_t /*size*/) {
    RecordError(COMMON_HERE, Err::NotSupported);
}

bool FindRestartPage(LogFile& log, std::vector<uint8_t>& page, uint64_t& offset,
                     bool& saw_restart) {
    page.clear();
    uint64_t step = offset == 0 ? kProbe : 0;
    uint8_t first[kProbe];
    const uint64_t size = log.Size();
    for (uint64_t at = offset; at < size; at = at * 2 + step, step = 0) {
        if (log.ReadAt(at, kProbe, first) != kProbe) continue;
        const uint32_t magic = GetLe32(first);
        if (magic == kMagicRcrd) break;
        if (magic != kMagicRstr && magic != kMagicChkd) continue;
        saw_restart = true;
        offset = at;
        if (CheckRestartPageHeader(first, at) && CheckRestartArea(first)) {
            const uint32_t sys = SystemPageSize(first);
            page.assign(first, first + kProbe);
            page.resize(sys);
            if (sys > kProbe &&
                log.ReadAt(at + kProbe, sys - kProbe, page.data() + kProbe) != sys - kProbe) {
                page.clear();
            } else {
                const bool r = UnprotectLogPage(page.data(), sys, 30);
                if (magic == kMagicRstr && InUseHead(page.data()) != kNoClient &&
                    !CheckClientLists(page.data(), !r))
                    page.clear();
            }
        }
        if (magic == kMagicChkd) {
            if (page.empty()) page.assign(first, first + kProbe);
            break;
        }
        if (!page.empty()) break;
    }
    return !page.empty();
}

bool WriteRestartPage(LogFile& log, const std::vector<uint8_t>& page, uint64_t offset) {
    const uint32_t size = uint32_t(page.size());
    if (size < kProbe) return false;
    const uint32_t magic = GetLe32(page.data());
    std::vector<uint8_t> copy = page;
    if (size == SystemPageSize(page.data())) {
        if (!CheckRestartPageHeader(page.data(), offset) || !CheckRestartArea(page.data()))
            return false;
        if (magic == kMagicRstr && InUseHead(page.data()) != kNoClient) {
            if (!ProtectLogPage(copy.data(), size)) return false;
            UnprotectLogPage(copy.data(), size, 30);
            if (!CheckClientLists(copy.data(), false)) return false;
            if (!ProtectLogPage(copy.data(), size)) return false;
        } else if (magic == kMagicChkd) {
            if (!ProtectLogPage(copy.data(), size)) return false;
        } else {
            return false;
        }
    } else if (!(size == kProbe && magic == kMagicChkd && offset % kProbe == 0)) {
        return false;
    }
    return log.WriteAt(offset, size, copy.data()) == size;
}

namespace {

// Clears the "NTFS" clients of one page; true when anything changed.
// Refuses a page whose in-use clients wait to be redone.
bool ClearClients(std::vector<uint8_t>& page) {
    uint8_t* p = page.data();
    if (GetLe32(p) != kMagicRstr || page.size() != SystemPageSize(p)) return false;
    const uint16_t head = InUseHead(p);
    if (head == kNoClient) return false;
    uint8_t* area = p + AreaOffset(p);
    if (!(GetLe16(area + 0x0e) & kRestartClean))
        Refuse("the volume was not shut down cleanly: its log holds work to redo");
    static const uint8_t kName[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    uint64_t current = GetLe64(area);
    bool changed = false;
    uint16_t at = head;
    // CheckClientLists bounded the walk when the page was found.
    for (uint32_t steps = 0; at != kNoClient && steps < Clients(p); ++steps) {
        uint8_t* c = Client(p, at);
        at = GetLe16(c + 0x12);
        if (GetLe32(c + 0x1c) != 8 || std::memcmp(c + 0x20, kName, 8) != 0) continue;
        const uint64_t oldest = GetLe64(c);
        const uint64_t restart = GetLe64(c + 8);
        if (oldest == 0 && restart == 0) continue;
        current = std::max({current, oldest, restart});
        PutLe64(c, 0);
        PutLe64(c + 8, 0);
        changed = true;
    }
    PutLe64(area, current);
    return changed;
}

}  // namespace

LogReset ResetLogFile(NTFSDriver& driver) {
    LogFile log(driver);
    if (log.Failed()) throw log.TakeError();
    std::vector<uint8_t> pages[2];
    uint64_t offsets[2] = {0, 0};
    bool saw = false;
    size_t found = 0;
    if (FindRestartPage(log, pages[0], offsets[0], saw)) {
        found = 1;
        if (offsets[0] == 0) {
            offsets[1] = pages[0].size();
            if (FindRestartPage(log, pages[1], offsets[1], saw)) found = 2;
        }
    }
    if (found == 0) {
        if (saw) Refuse("the log's restart page is damaged");
        return LogReset::NoRestartPages;
    }
    // Every page is judged before any is written.
    bool changed[2] = {false, false};
    for (size_t i = 0; i < found; ++i) changed[i] = ClearClients(pages[i]);
    if (!changed[0] && !changed[1]) return LogReset::NothingToClear;
    for (size_t i = 0; i < found; ++i)
        if (changed[i] && !WriteRestartPage(log, pages[i], offsets[i]))
            Refuse("the log's restart page cannot be written back");
    return LogReset::Cleared;
}

}  // namespace ntfs

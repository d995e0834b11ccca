#include "file/filesys/fat/fat_directory.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "file/filesys/errors.h"
#include "file/filesys/fat/fat_entry_id.h"
#include "file/native_name.h"
#include "processor/byte_order.h"

using FileSys::BlockHandle;
using FileSys::Raise;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
namespace Err = Processor::Err;

namespace {

constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLongName = 0x0F;

bool LiveShort(const uint8_t* e) {
    return e[0] != kDeleted && (e[11] & 0x08) == 0;
}

uint32_t FirstCluster(const FATDriver* d, const uint8_t* e) {
    uint32_t c = GetLe16(e + 26);
    if (d->TableWidth() == FATDriver::Width::Fat32) c |= uint32_t(GetLe16(e + 20)) << 16;
    return c;
}

std::u16string Upper(const std::u16string& s) {
    std::u16string out = s;
    for (char16_t& c : out)
        if (c < 0xD800 || c > 0xDFFF) c = char16_t(u_toupper(c));
    return out;
}

[[noreturn]] void ReadOnlyVolume(uint64_t where) {
    Raise(where, Err::ReadOnly);
}

}  // namespace

int64_t FatTimeToMilliseconds(uint16_t date, uint16_t time, uint8_t hundredths) {
    if (date == 0 && time == 0) return 0;
    std::tm t{};
    t.tm_mday = date & 0x1F;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_year = (date >> 9) + 80;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_hour = time >> 11;
    t.tm_isdst = -1;
    const time_t s = std::mktime(&t);
    if (s == time_t(-1)) return 0;
    return int64_t(s) * 1000 + int64_t(hundredths) * 10;
}

// Directory -----------------------------------------------------------------

FATDirectory::FATDirectory(FATDriver* driver, uint32_t id)
    : DirectoryObject(driver, id), fat_(driver) {
    const uint32_t ss = driver->SectorSize();
    if (id == 0 && driver->RootCluster() == 0) {
        const uint32_t sectors = driver->RootDirectorySectors();
        blocks_.push_back(
            FileSys::GetBlock(driver, driver->FirstDataSector() - sectors, sectors, false));
        per_block_ = capacity_ = uint32_t(uint64_t(sectors) * ss / 32);
        return;
    }
    const uint32_t start = id == 0 ? driver->RootCluster() : id;
    per_block_ = ss / 32 * driver->SectorsPerCluster();
    uint64_t clusters = 0;
    const std::vector<ClusterRun> runs = driver->ChainRuns(start);
    for (const ClusterRun& r : runs) clusters += r.end - r.first;
    if (clusters == 0 || clusters * per_block_ > 0xFFFFFFF0u) Raise(COMMON_HERE, Err::Corrupted);
    for (const ClusterRun& r : runs)
        for (uint32_t c = r.first; c < r.end; ++c)
            blocks_.push_back(FileSys::GetBlock(driver, driver->ClusterSector(c),
                                                driver->SectorsPerCluster(), false));
    capacity_ = uint32_t(clusters * per_block_);
    if (id != 0) {
        // A subdirectory begins with "." (itself) and "..".
        const uint8_t* dot = EntryAt(0);
        const uint8_t* dotdot = capacity_ > 1 ? EntryAt(1) : nullptr;
        if (std::memcmp(dot, ".          ", 11) != 0 || (dot[11] & 0x18) != 0x10 ||
            FirstCluster(driver, dot) != id || !dotdot ||
            std::memcmp(dotdot, "..         ", 11) != 0 || (dotdot[11] & 0x18) != 0x10)
            Raise(COMMON_HERE, Err::Corrupted);
    }
}

FATDirectory::~FATDirectory() = default;

uint8_t* FATDirectory::EntryAt(uint32_t n) const {
    if (n >= capacity_) Raise(COMMON_HERE, Err::Corrupted);
    return blocks_[n / per_block_].Data() + (n % per_block_) * 32;
}

uint64_t FATDirectory::EntrySector(uint32_t n) const {
    return blocks_[n / per_block_].FirstSector();
}

uint8_t FATDirectory::LongNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum >> 1) | ((sum & 1) << 7)) + name11[i]);
    return sum;
}

bool FATDirectory::ToShortName(const char16_t* name, uint8_t* out) {
    bool ok = false;
    std::u16string upper = Upper(name);
    std::string bytes = NativeFromText(upper.c_str(), &ok);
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
    if (out[0] == kDeleted) out[0] = 0x05;
    return true;
}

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

uint32_t FATDirectory::FindShortName(const uint8_t* name11) const {
    for (uint32_t n = 0; n < capacity_; ++n) {
        const uint8_t* e = EntryAt(n);
        if (e[0] == 0) break;
        if (LiveShort(e) && std::memcmp(e, name11, 11) == 0) return n;
    }
    Raise(COMMON_HERE, Err::NotFound);
}

uint32_t FATDirectory::ReadLongName(uint32_t index, std::u16string& name) const {
    const uint8_t* s = EntryAt(index);
    const uint8_t sum = LongNameChecksum(s);
    for (uint32_t k = 1; k <= index && k <= 20; ++k) {
        const uint8_t* e = EntryAt(index - k);
        if (e[11] != kLongName || GetLe16(e + 26) != 0 || (e[0] & 0xBF) != k || e[13] != sum)
            return 0;
        if (e[0] & 0x40) {
            std::u16string text;
            for (uint32_t j = 1; j <= k; ++j) {
                const uint8_t* p = EntryAt(index - j);
                for (int at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
                    text.push_back(char16_t(GetLe16(p + at)));
            }
            const size_t end = text.find(char16_t(0));
            if (end != std::u16string::npos) text.resize(end);
            name = text;
            return k;
        }
    }
    return 0;
}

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
        if (ReadLongName(n, l) == 0) continue;
        fat_->NormalizePath(l);
        if (l == want) return n;
    }
    Raise(COMMON_HERE, Err::NotFound);
}

FileSystemDriver::IteratorObject* FATDirectory::List() {
    auto it = std::make_unique<FATIterator>(this, -1);
    it->Next();
    return it.release();
}

FileSystemDriver::IteratorObject* FATDirectory::Find(const char16_t* name) {
    return new FATIterator(this, FindName(name));
}

FileSystemDriver::IteratorObject* FATDirectory::FindId(const file_identifier* id) {
    auto e = dynamic_cast<const FatEntryId*>(id);
    if (!e) Raise(COMMON_HERE, Err::OpenError);
    return new FATIterator(this, FindShortName(e->short_name));
}

uint32_t FATDirectory::SubdirectoryId(const char16_t* name) {
    const uint8_t* e = EntryAt(FindName(name));
    if ((e[11] & 0x10) == 0) Raise(COMMON_HERE, Err::OpenError);
    const uint32_t c = FirstCluster(fat_, e);
    return c == fat_->RootCluster() ? 0 : c;
}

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
    if (!it || it->Directory() != this || it->Index() < 0) Raise(COMMON_HERE, Err::OpenError);
    return Open(uint32_t(it->Index()));
}

FileSystemDriver::FileObject* FATDirectory::OpenFileId(const file_identifier* id) {
    auto e = dynamic_cast<const FatEntryId*>(id);
    if (!e) Raise(COMMON_HERE, Err::OpenError);
    return Open(FindShortName(e->short_name));
}

FileSystemDriver::FileObject* FATDirectory::CreateFile(const char16_t*) {
    ReadOnlyVolume(COMMON_HERE);
}
void FATDirectory::RemoveFile(const char16_t*) {
    ReadOnlyVolume(COMMON_HERE);
}
void FATDirectory::RemoveDirectory(const char16_t*) {
    ReadOnlyVolume(COMMON_HERE);
}
void FATDirectory::MakeDirectory(const char16_t*) {
    ReadOnlyVolume(COMMON_HERE);
}
void FATDirectory::Rename(const char16_t*, DirectoryObject*, const char16_t*) {
    ReadOnlyVolume(COMMON_HERE);
}
void FATDirectory::Link(const char16_t*, DirectoryObject*, const char16_t*) {
    Raise(COMMON_HERE, Err::NotSupported);
}
void FATDirectory::Symlink(const char16_t*, const char16_t*) {
    Raise(COMMON_HERE, Err::NotSupported);
}
void FATDirectory::SetAttributes(const char16_t*, uint32_t) {
    ReadOnlyVolume(COMMON_HERE);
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

void FATIterator::Next() {
    name_.clear();
    short_.clear();
    if (index_ == -2) Raise(COMMON_HERE, Err::EndOfFile);
    for (int64_t n = index_ + 1;; ++n) {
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

int64_t FATIterator::AccessTime() {
    const uint8_t* e = Entry();
    return e ? FatTimeToMilliseconds(GetLe16(e + 18), 0, 0) : 0;
}

bool FATIterator::Hidden() {
    const uint8_t* e = Entry();
    return e ? (e[11] & 0x02) != 0 : true;
}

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
    dir_->AddRef();
}

FATFile::~FATFile() {
    dir_->Forget(index_);
    dir_->Release();
}

uint32_t FATFile::ClusterAt(uint64_t x) {
    if (!runs_read_) {
        runs_ = dir_->Fat()->ChainRuns(FirstCluster(dir_->Fat(), dir_->EntryAt(index_)));
        runs_read_ = true;
    }
    for (const ClusterRun& r : runs_) {
        if (x < r.end - r.first) return r.first + uint32_t(x);
        x -= r.end - r.first;
    }
    // The chain ends before the size says it should.
    Raise(COMMON_HERE, Err::Corrupted);
}

uint64_t FATFile::SectorOf(uint64_t offset) {
    FATDriver* d = dir_->Fat();
    if (offset >= size_ || offset % d->SectorSize() != 0) Raise(COMMON_HERE, Err::EndOfFile);
    const uint64_t s = offset / d->SectorSize();
    return d->ClusterSector(ClusterAt(s / d->SectorsPerCluster())) + s % d->SectorsPerCluster();
}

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
        BlockHandle b = FileSys::GetBlock(d, d->ClusterSector(ClusterAt(offset / cluster)),
                                          d->SectorsPerCluster(), false);
        std::memcpy(out + done, b.Data() + in, size_t(n));
        done += uint32_t(n);
        offset += n;
        left -= n;
    }
}

void FATFile::WriteAt(const void*, uint64_t, uint32_t, uint32_t& done) {
    done = 0;
    ReadOnlyVolume(COMMON_HERE);
}
void FATFile::SetSize(uint64_t length) {
    if (length != size_) ReadOnlyVolume(COMMON_HERE);
}
void FATFile::SetTimes(int64_t, int64_t, int64_t) {
    ReadOnlyVolume(COMMON_HERE);
}

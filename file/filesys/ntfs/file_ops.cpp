#include "file/filesys/ntfs/file_ops.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/security.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

constexpr int64_t kEpochDelta = 116444736000000000;
const Processor::String kUnnamed;

std::vector<uint8_t> ReadValue(Attribute& a, uint64_t limit) {
    const uint64_t n = a.GetSize();
    if (n > limit) Corrupt(COMMON_HERE, "attribute value too long");
    std::vector<uint8_t> v(n);
    if (a.Read(0, uint32_t(n), v.data()) != n) Raise(COMMON_HERE, Err::ReadError, "short read");
    return v;
}

void WriteValue(Attribute& a, const std::vector<uint8_t>& v) {
    if (a.Write(0, uint32_t(v.size()), v.data()) != v.size())
        Raise(COMMON_HERE, Err::WriteError, "attribute short write");
}

uint32_t Merge(uint32_t old, uint32_t bits, bool merge) {
    return merge ? (old & ~kSettableAttributes) | (bits & kSettableAttributes) : bits;
}

}  // namespace

int64_t NtfsTimeToUnixMs(uint64_t t) {
    if (t > uint64_t(std::numeric_limits<int64_t>::max())) t = std::numeric_limits<int64_t>::max();
    return (int64_t(t) - kEpochDelta) / 10000;
}

uint64_t UnixMsToNtfsTime(int64_t ms) {
    constexpr int64_t lowest = -kEpochDelta / 10000;
    constexpr int64_t highest = (std::numeric_limits<int64_t>::max() - kEpochDelta) / 10000;
    if (ms < lowest || ms > highest) Corrupt(COMMON_HERE, "time outside the NTFS range");
    return uint64_t(ms * 10000 + kEpochDelta);
}

uint64_t NtfsTimeNow() {
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return UnixMsToNtfsTime(ms);
}

void NoteSparseData(FileOperations& file, Attribute& data, TimesAndSizes& values) {
    const uint8_t* h = data.GetHeader();
    const bool sparse = hdr::NonResident(h) && (hdr::Flags(h) & kFlagSparse);
    // Names count the bytes held in clusters of such data as its allocation.
    if (sparse && values.allocated_size && hdr::PairsOffset(h) >= 0x48)
        values.allocated_size = GetLe64(h + 0x40);
    if (values.attributes) return;
    const uint32_t bits = file.GetAttributes();
    const uint32_t wanted = sparse ? bits | kAttributeSparse : bits & ~kAttributeSparse;
    if (wanted == bits) return;
    values.attributes = wanted;
    values.merge_attributes = false;
}

RecordFileOperations::RecordFileOperations(NTFSDriver& driver, uint64_t number)
    : driver_(driver), record_(OpenRecord(driver, number)) {
    if (!record_) Raise(COMMON_HERE, Err::OpenError, "file record cannot be opened");
}

uint32_t RecordFileOperations::GetAttributes() {
    AttributeHandle si(record_.Get(),
                       record_->FindAttribute(kTypeStandardInformation, 0, kUnnamed));
    if (!si) Corrupt(COMMON_HERE, "file without standard information");
    std::vector<uint8_t> v = ReadValue(*si.Get(), 0x1000);
    // 48 bytes, the shortest standard information NTFS writes.
    if (v.size() < 0x30) Corrupt(COMMON_HERE, "standard information too short");
    return GetLe32(v.data() + 0x20);
}

void RecordFileOperations::SetAttributes(uint32_t bits) {
    const uint64_t now = NtfsTimeNow();
    TimesAndSizes t;
    t.modification = now;
    t.access = now;
    t.attributes = bits;
    SetTimesAndSizes(t);
}

void RecordFileOperations::SetTimesAndSizes(const TimesAndSizes& t) {
    BaseFileRecord& r = *record_.Get();
    {
        AttributeHandle si(&r, r.FindAttribute(kTypeStandardInformation, 0, kUnnamed));
        if (!si) Corrupt(COMMON_HERE, "file without standard information");
        std::vector<uint8_t> v = ReadValue(*si.Get(), 0x1000);
        if (v.size() < 0x30) Corrupt(COMMON_HERE, "standard information too short");
        const std::vector<uint8_t> before = v;
        if (t.creation) PutLe64(v.data(), *t.creation);
        if (t.modification) {
            PutLe64(v.data() + 0x08, *t.modification);
            PutLe64(v.data() + 0x10, *t.modification);
        }
        if (t.access) PutLe64(v.data() + 0x18, *t.access);
        if (t.attributes)
            PutLe32(v.data() + 0x20,
                    Merge(GetLe32(v.data() + 0x20), *t.attributes, t.merge_attributes));
        // An update that changes nothing writes nothing (a read-only or
        // untouched volume stays so).
        if (v != before) WriteValue(*si.Get(), v);
    }
    AttributeHandle fn(&r, r.FindAttribute(kTypeFileName, 0, kUnnamed));
    while (fn && hdr::Type(fn->GetHeader()) == kTypeFileName) {
        std::vector<uint8_t> v = ReadValue(*fn.Get(), 0x242);
        if (v.size() < 0x42) Corrupt(COMMON_HERE, "file name too short");
        const std::vector<uint8_t> before = v;
        if (t.creation) PutLe64(v.data() + 0x08, *t.creation);
        if (t.modification) {
            PutLe64(v.data() + 0x10, *t.modification);
            PutLe64(v.data() + 0x18, *t.modification);
        }
        if (t.access) PutLe64(v.data() + 0x20, *t.access);
        if (t.allocated_size) PutLe64(v.data() + 0x28, *t.allocated_size);
        if (t.data_size) PutLe64(v.data() + 0x30, *t.data_size);
        if (t.attributes) {
            // The name keeps its directory bit, which is not the file's.
            const uint32_t old = GetLe32(v.data() + 0x38);
            PutLe32(v.data() + 0x38,
                    (Merge(old, *t.attributes, t.merge_attributes) & ~kAttributeNameDirectory) |
                        (old & kAttributeNameDirectory));
        }
        if (t.reparse_tag) PutLe32(v.data() + 0x3c, *t.reparse_tag);
        if (v != before) WriteValue(*fn.Get(), v);
        fn = AttributeHandle(&r, r.NextAttribute(fn.Get()));
    }
}

void RecordFileOperations::SetSecurity(const uint8_t* bytes, uint32_t count) {
    CheckSelfRelativeDescriptor(bytes, count);
    BaseFileRecord& r = *record_.Get();
    AttributeHandle own(&r, r.FindAttribute(kTypeSecurityDescriptor, 0, kUnnamed));
    if (!own && driver_.Geometry().version == 0x102)
        own = AttributeHandle(&r, r.CreateAttribute(kTypeSecurityDescriptor, kUnnamed, true));
    if (own) {
        if (own->Write(0, count, bytes) != count)
            Raise(COMMON_HERE, Err::DiskFull, "security descriptor short write");
        if (own->SetSize(count, true) != count)
            Raise(COMMON_HERE, Err::DiskFull, "security descriptor not sized");
        return;
    }
    AttributeHandle si(&r, r.FindAttribute(kTypeStandardInformation, 0, kUnnamed));
    if (!si) Corrupt(COMMON_HERE, "file without standard information");
    SecurityStore* store = driver_.Security();
    if (!store) Corrupt(COMMON_HERE, "volume without a security store");
    const uint32_t id = store->AddDescriptor(bytes, count);
    std::vector<uint8_t> v = ReadValue(*si.Get(), 0x1000);
    if (v.size() < 0x48) v.resize(0x48, 0);
    PutLe32(v.data() + 0x34, id);
    WriteValue(*si.Get(), v);
}

std::vector<uint8_t> RecordFileOperations::GetSecurity() {
    BaseFileRecord& r = *record_.Get();
    {
        AttributeHandle si(&r, r.FindAttribute(kTypeStandardInformation, 0, kUnnamed));
        if (si) {
            std::vector<uint8_t> v = ReadValue(*si.Get(), 0x1000);
            const uint32_t id = v.size() >= 0x38 ? GetLe32(v.data() + 0x34) : 0;
            if (id != 0) {
                if (SecurityStore* store = driver_.Security()) return store->GetDescriptor(id);
            }
        }
    }
    AttributeHandle own(&r, r.FindAttribute(kTypeSecurityDescriptor, 0, kUnnamed));
    if (own) return ReadValue(*own.Get(), kMaxDescriptorBytes);
    return {};
}

}  // namespace ntfs

#include "file/filesys/ntfs/efs_data.h"

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe32;

namespace {

// A field of `width` bytes at `at` within [0, size).
bool Inside(uint64_t at, uint64_t width, uint64_t size) {
    return at <= size && width <= size - at;
}

// Visits every entry of the array at `array`; yields no key (the keys
// cannot be opened here) but refuses a layout that leaves the data.
void WalkArray(const uint8_t* data, uint32_t size, uint32_t array) {
    if (!Inside(array, 4, size)) Corrupt(COMMON_HERE, "$EFS key array outside the data");
    const uint32_t count = GetLe32(data + array);
    uint64_t at = uint64_t(array) + 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (!Inside(at, 16, size)) Corrupt(COMMON_HERE, "$EFS key entry outside the data");
        const uint8_t* e = data + at;
        const uint32_t length = GetLe32(e);
        // An entry holds at least its own four fields; a shorter length
        // would make the walk stand still.
        if (length < 16 || !Inside(at, length, size)) Corrupt(COMMON_HERE, "$EFS key entry length");
        const uint32_t credential = GetLe32(e + 4);
        const uint32_t key_size = GetLe32(e + 8);
        const uint32_t key_offset = GetLe32(e + 12);
        if (!Inside(key_offset, key_size, length))
            Corrupt(COMMON_HERE, "$EFS key outside its entry");
        if (!Inside(credential, 12, length))
            Corrupt(COMMON_HERE, "$EFS credential outside its entry");
        const uint8_t* c = e + credential;
        if (GetLe32(c + 8) == 3) {
            // Certificate thumbprint: its header, then the thumbprint itself.
            if (!Inside(credential, 0x14, length))
                Corrupt(COMMON_HERE, "$EFS credential outside its entry");
            const uint64_t t = uint64_t(credential) + GetLe32(c + 0x10);
            if (!Inside(t, 8, length)) Corrupt(COMMON_HERE, "$EFS thumbprint outside its entry");
            const uint64_t print = t + GetLe32(e + t);
            if (!Inside(print, GetLe32(e + t + 4), length))
                Corrupt(COMMON_HERE, "$EFS thumbprint outside its entry");
        }
        at += length;
    }
}

class EFSDataImpl final : public EFSData {
public:
    EFSDataImpl(BaseFileRecord& record, Attribute* efs) : efs_(&record, efs) {}

    std::vector<uint8_t> GetKey() override {
        const uint64_t size = efs_->GetSize();
        // The attribute lives in one record or a few clusters; anything
        // larger than a record list's worth is not key material.
        if (size > 0x40000) Corrupt(COMMON_HERE, "$EFS attribute too large");
        std::vector<uint8_t> bytes(size);
        if (size && efs_->Read(0, uint32_t(size), bytes.data()) != size)
            Raise(COMMON_HERE, Err::ReadError, "$EFS attribute short read");
        FindEfsKey(bytes.data(), bytes.size());
    }

private:
    AttributeHandle efs_;
};

}  // namespace

void FindEfsKey(const uint8_t* data, size_t size) {
    if (size < 0x48 || size > UINT32_MAX) Corrupt(COMMON_HERE, "$EFS header cut short");
    const uint32_t length = GetLe32(data);
    const uint32_t ddf = GetLe32(data + 0x40);
    const uint32_t drf = GetLe32(data + 0x44);
    if (length != size) Corrupt(COMMON_HERE, "$EFS length differs from its data");
    if (ddf == 0 && drf == 0) Corrupt(COMMON_HERE, "$EFS without key arrays");
    if (ddf >= length || drf >= length) Corrupt(COMMON_HERE, "$EFS key array outside the data");
    if (ddf) WalkArray(data, length, ddf);
    if (drf) WalkArray(data, length, drf);
    Raise(COMMON_HERE, Err::AccessDenied, "the file's encryption key is not available");
}

std::unique_ptr<EFSData> CreateEFSData(BaseFileRecord& record) {
    Attribute* efs = record.FindAttribute(kTypeLoggedUtilityStream, 0, Processor::String("$EFS"));
    if (!efs) Corrupt(COMMON_HERE, "encrypted file without its $EFS attribute");
    try {
        return std::make_unique<EFSDataImpl>(record, efs);
    } catch (...) {
        record.ReleaseAttribute(efs);
        throw;
    }
}

}  // namespace ntfs

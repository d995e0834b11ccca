#include "file/filesys/ntfs/extend.h"

#include <cstring>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

void ReparseKey(uint8_t key[16], uint32_t tag, uint64_t reference) {
    PutLe32(key, tag);
    PutLe64(key + 4, reference);
    PutLe32(key + 12, 0);
}

}  // namespace

FileRecordHandle OpenExtendFile(NTFSDriver& driver, const Processor::String& name) {
    FileRecordHandle extend = OpenRecord(driver, kRecordExtend);
    if (!extend) return {};
    Index names(driver, *extend.Get(), Processor::String(u"$I30"), KeyKind::FileName,
                &driver.Upcase());
    auto c = names.Find(FileNameKey(name).data());
    if (!c) return {};
    return OpenRecord(driver, CheckedRecordNumber(ie::FileReference(c->Entry())));
}

ObjectIdIndex::ObjectIdIndex(NTFSDriver& driver)
    : record_(OpenExtendFile(driver, Processor::String(u"$ObjId"))) {
    if (record_)
        index_ = std::make_unique<Index>(driver, *record_.Get(), Processor::String(u"$O"),
                                         KeyKind::ObjectId);
}

ObjectIdIndex::~ObjectIdIndex() {
    index_.reset();
}

void ObjectIdIndex::RemoveObjectId(const uint8_t id[16]) {
    if (!index_) return;
    uint8_t key[72] = {};
    std::memcpy(key, id, 16);
    if (auto c = index_->Find(key)) index_->Delete(std::move(c));
}

void ObjectIdIndex::RemoveObjectIdOf(const uint8_t id[16], uint64_t reference) {
    if (!index_) return;
    uint8_t key[72] = {};
    std::memcpy(key, id, 16);
    auto c = index_->Find(key);
    if (!c) return;
    // The entry's data begins with the file reference of the id's file.
    const uint8_t* e = c->Entry();
    const uint16_t data = GetLe16(e);
    const uint16_t length = GetLe16(e + 2);
    if (length < 8 || uint32_t(data) + 8 > ie::Length(e)) return;
    if (!SameFileReference(GetLe64(e + data), reference)) return;
    index_->Delete(std::move(c));
}

ReparseIndex::ReparseIndex(NTFSDriver& driver)
    : record_(OpenExtendFile(driver, Processor::String(u"$Reparse"))) {
    if (record_)
        index_ = std::make_unique<Index>(driver, *record_.Get(), Processor::String(u"$R"),
                                         KeyKind::Reparse);
}

ReparseIndex::~ReparseIndex() {
    index_.reset();
}

bool ReparseIndex::Contains(uint32_t tag, uint64_t reference) {
    if (!index_) return false;
    uint8_t key[16];
    ReparseKey(key, tag, reference);
    return bool(index_->Find(key));
}

void ReparseIndex::AddReparsePoint(uint32_t tag, uint64_t reference) {
    if (!index_ || Contains(tag, reference)) return;
    uint8_t entry[32] = {};
    PutLe16(entry, 28);
    PutLe16(entry + 8, 32);
    PutLe16(entry + 10, 12);
    ReparseKey(entry + 16, tag, reference);
    index_->Insert(entry);
}

void ReparseIndex::RemoveReparsePoint(uint32_t tag, uint64_t reference) {
    if (!index_) return;
    uint8_t key[16];
    ReparseKey(key, tag, reference);
    if (auto c = index_->Find(key)) index_->Delete(std::move(c));
}

}  // namespace ntfs

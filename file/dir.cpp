/*
 * Supplies the default bodies of the directory interfaces. An operation that a directory class
 * does not override mostly records NotSupported and gives back null, zeros or Unknown. A few
 * defaults do real work on top of the pure virtual operations: Resolve and ReopenDirectory reopen
 * through OpenDirectory("."), and rio_dir::GetEntryType asks FindEntry.
 */
#include "file/dir.h"

#include <new>

using namespace Processor;

file_identifier::~file_identifier() = default;
i_dir::~i_dir() = default;
i_dir::iterator::~iterator() = default;
i_dir::notification::~notification() = default;
o_dir::~o_dir() = default;

// The count starts at 1 for the creator. With two holders the first call sees 2 and leaves the
// object, the second sees 1 and deletes it. The acquire-release order makes the writes of every
// earlier holder visible to the thread that runs the destructor.
void i_dir::notification::Release() noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

i_dir* i_dir::OpenKnownFolder(uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

ri_dir* ri_dir::OpenKnownFolder(uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

rio_dir* rio_dir::OpenKnownFolder(uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

// Each pointer may be null. The outputs are zeroed as well as the error recorded, so a caller
// never reads uninitialised sizes.
void i_dir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
    if (total) *total = 0;
    if (free) *free = 0;
    if (available) *available = 0;
    RecordError(COMMON_HERE, Err::NotSupported);
}

void i_dir::GetVolumeLabel(char16_t* buffer, uint32_t capacity) {
    // An empty text even on failure; a capacity of 0 leaves no room for the terminator, so nothing
    // is written.
    if (buffer && capacity != 0) buffer[0] = 0;
    RecordError(COMMON_HERE, Err::NotSupported);
}

void i_dir::Control(control_message*) {
    RecordError(COMMON_HERE, Err::NotSupported);
}

void i_dir::Subscribe(notification*) {
    RecordError(COMMON_HERE, Err::NotSupported);
}

// A null id gives the reopened directory alone, without an error. Otherwise the caller receives
// both objects or neither, so a failed clone deletes the directory here.
std::pair<i_dir*, file_identifier*> i_dir::Resolve(const file_identifier* id) {
    i_dir* again = OpenDirectory(u".");
    if (!again) return {nullptr, nullptr};
    if (!id) return {again, nullptr};
    file_identifier* copy = Succeeded() ? id->Clone() : nullptr;
    if (!copy) {
        delete again;
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return {nullptr, nullptr};
    }
    return {again, copy};
}

void o_dir::Link(const char16_t*, const char16_t*) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::SymLink(const char16_t*, const char16_t*) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::SetEntryValue(const char16_t*, uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::SetAttributes(const char16_t*, uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::SetMode(const char16_t*, uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::SetOwner(const char16_t*, uint32_t, uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::SetTimes(const char16_t*, int64_t, int64_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::MakeNode(const char16_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}
void o_dir::Control(control_message*) {
    RecordError(COMMON_HERE, Err::NotSupported);
}

// Both bases override Control of the shared virtual file_object, so the class needs this one final
// overrider to compile.
void rio_dir::Control(control_message*) {
    RecordError(COMMON_HERE, Err::NotSupported);
}

uint32_t o_dir::GetEntryType(const char16_t*) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return FileType::Unknown;
}

uint32_t rio_dir::GetEntryType(const char16_t* name) {
    iterator* it = FindEntry(name);
    if (!it) return FileType::Unknown;
    uint32_t type = it->GetType();
    // Read before the delete, since the iterator holds the error of GetType.
    bool known = it->Succeeded();
    delete it;
    return known ? type : FileType::Unknown;
}

rio_file* rio_dir::CreateNewFile(const char16_t*, const file_attributes*) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

i_dir* ReopenDirectory(i_dir* directory) {
    return directory ? directory->OpenDirectory(u".") : nullptr;
}

rio_dir* ReopenDirectory(rio_dir* directory) {
    return directory ? directory->OpenDirectory(u".") : nullptr;
}

/*
 * Keeps a name and its optional data bytes in one counted heap block. Copies and clones point to
 * the same block and only raise its count; the destructor that brings the count to zero frees it.
 * After construction only the count changes, and it is atomic, so the text and data need no lock.
 * Identities without content share a static record that is never freed.
 */
#include "file/the_identifier.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

// One block: the record, then the text with its terminator, then the data.
struct the_identifier::Record {
    std::atomic<int32_t> count;
    const uint8_t* data;
    size_t data_length;
    size_t text_length;

    char16_t* TextStart() { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

// Only the address matters: it is unique in the process and identifies the class without RTTI.
const char kTag = 0;

// The count starts at 1 for the record itself, so balanced copies and deletions cannot bring it to
// zero.
the_identifier::Record* EmptyRecord() {
    // Never freed: its own first reference keeps it alive.
    alignas(the_identifier::Record) static unsigned char
        storage[sizeof(the_identifier::Record) + sizeof(char16_t)];
    static the_identifier::Record* empty = [] {
        auto* r = new (storage) the_identifier::Record{{1}, nullptr, 0, 0};
        r->TextStart()[0] = 0;
        return r;
    }();
    return empty;
}

}  // namespace

the_identifier::the_identifier(const char16_t* text, const void* data, size_t length) {
    size_t text_length = 0;
    if (text)
        while (text[text_length]) ++text_length;
    if (text_length == 0 && length == 0) {
        rec_ = EmptyRecord();
        rec_->count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // For the text "ab" and 3 data bytes this is the record plus 6 bytes of text with terminator
    // plus 3.
    size_t bytes = sizeof(Record) + (text_length + 1) * sizeof(char16_t) + length;
    void* block = malloc(bytes);
    if (!block) {
        rec_ = EmptyRecord();
        rec_->count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    rec_ = new (block) Record{{1}, nullptr, length, text_length};
    char16_t* t = rec_->TextStart();
    if (text_length) memcpy(t, text, text_length * sizeof(char16_t));
    t[text_length] = 0;
    // With a length above 0, data must point to that many bytes; with 0 it is not touched and may
    // be null.
    if (length) {
        uint8_t* d = reinterpret_cast<uint8_t*>(t + text_length + 1);
        memcpy(d, data, length);
        rec_->data = d;
    }
}

the_identifier::the_identifier(const the_identifier& other) noexcept : rec_(other.rec_) {
    rec_->count.fetch_add(1, std::memory_order_relaxed);
}

the_identifier::~the_identifier() {
    // Acquire and release make the other threads' use of the record happen before the last owner
    // frees it.
    if (rec_->count.fetch_sub(1, std::memory_order_acq_rel) == 1 && rec_ != EmptyRecord()) {
        rec_->~Record();
        free(rec_);
    }
}

file_identifier* the_identifier::Clone() const {
    // Null when memory runs out; the record itself is not copied.
    return new (std::nothrow) the_identifier(*this);
}

const void* the_identifier::Tag() noexcept {
    return &kTag;
}
const void* the_identifier::ClassTag() const noexcept {
    return &kTag;
}

const char16_t* the_identifier::Text() const noexcept {
    return rec_->TextStart();
}
const uint8_t* the_identifier::Data() const noexcept {
    return rec_->data;
}
size_t the_identifier::DataLength() const noexcept {
    return rec_->data_length;
}
bool the_identifier::IsEmptyRecord() const noexcept {
    return rec_ == EmptyRecord();
}
int32_t the_identifier::ShareCount() const noexcept {
    // A snapshot that other threads may outdate at once. A single empty identity reads 2, because
    // the shared record holds one reference itself.
    return rec_->count.load(std::memory_order_relaxed);
}

/*
 * Builds and throws the engine's errors and converts them to and from the codes an image stores.
 * Texts come from the code table through TextOf unless the caller supplies one, and the Raise
 * functions and ConvertStreamError end in a throw. NewHandlerScope routes failed allocations into
 * the same exceptions.
 */
#include "resizer/backup/errors.h"

#include "processor/errors_runtime.h"

namespace resizer {

namespace {
const char* TextOf(uint32_t number) {
    if (number == Err::Internal) return "Internal error: unknown error";
    // Without this test a foreign number would borrow the text of an unrelated code of this
    // facility.
    if (Processor::ModuleOf(number) != Err::Facility) return "Internal error: unknown error";
    const char* text = Err::CodeText(Processor::CodeOf(number));
    return text ? text : "Internal error: unknown error";
}

// A new handler that simply returned would make operator new try again, so this one has to throw.
void OnAllocationFailure() {
    throw NotEnoughMemory();
}
}  // namespace

Error::Error(uint64_t where, uint32_t number) : Common::Error(where, number, TextOf(number)) {}

Error::Error(uint64_t where, uint32_t number, const char* text)
    : Common::Error(where, number, text) {}

NotEnoughMemory::NotEnoughMemory() : Error(COMMON_HERE, Err::NotEnoughMemory) {}

InvalidFileSystem::InvalidFileSystem() : Error(COMMON_HERE, Err::InvalidFormat) {}

void Raise(uint64_t where, uint32_t number) {
    // Keeps the exception type, so that a catch of NotEnoughMemory also sees errors raised by
    // number.
    if (number == Err::NotEnoughMemory) throw NotEnoughMemory();
    throw Error(where, number);
}

void RaiseInternal(uint64_t where, const char* text) {
    throw Error(where, Err::Internal, text);
}

void RaiseWithCause(uint64_t where, uint32_t number, const Common::Error& cause) {
    Error e(where, number);
    if (cause.Failed()) e.Chain(cause);
    throw e;
}

Common::Error ErrorFromCode(uint32_t code) {
    if (code == 0) return Common::Error();
    // Codes 1, 12 and 13 lie within the range but have no text, so they end as Internal too, while
    // 3 becomes 0x70003, "Read error".
    const char* text = code <= Err::LastCode ? Err::CodeText(code) : nullptr;
    if (!text) return Error(COMMON_HERE, Err::Internal, "Internal error: unknown error");
    return Error(COMMON_HERE, Processor::MakeNumber(Err::Facility, code), text);
}

uint16_t StoredErrorCode(const Common::Error& error) {
    if (!error.Failed()) return 0;
    uint32_t number = error.Code();
    if (Processor::ModuleOf(number) != Err::Facility) return 1;
    return uint16_t(Processor::CodeOf(number));
}

// The cases need no break after RaiseWithCause, which does not return. Corrupted data counts as a
// damaged image only while reading; with another default, such as WriteError, that default is
// raised.
void ConvertStreamError(const Common::Error& stream_error, uint32_t default_number) {
    switch (stream_error.Code()) {
        case Processor::Err::OutOfMemory:
            throw NotEnoughMemory();
        case Processor::Err::DiskFull:
            RaiseWithCause(COMMON_HERE, Err::DiskFull, stream_error);
        case Processor::Err::Corrupted:
            if (default_number == Err::ReadError)
                RaiseWithCause(COMMON_HERE, Err::ImageCorrupted, stream_error);
            break;
        case Processor::Err::Cancelled:
            RaiseWithCause(COMMON_HERE, Err::Cancelled, stream_error);
        default:
            break;
    }
    RaiseWithCause(COMMON_HERE, default_number, stream_error);
}

// The handler is process-wide, so nested scopes must end in reverse order to restore the right
// one.
NewHandlerScope::NewHandlerScope() : previous_(std::set_new_handler(&OnAllocationFailure)) {}

NewHandlerScope::~NewHandlerScope() {
    std::set_new_handler(previous_);
}

}  // namespace resizer

// The exception of the image engine and the file-system processors, the
// table that turns a stored error code back into its record, the mapping of
// a stream's error state onto the engine's errors, and the allocation
// failure scope of the public operations. Numbers: resizer/backup/errors_image.h.
//
// Inside the engine and the processors an error is a Common::Error thrown
// (these classes); a value is returned only where the engine's interface
// returns one (the public operations answer a Common::Error, the image
// stores an error code), converted in one place at that operation.
#pragma once

#include <array>
#include <cstdint>
#include <new>

#include "processor/error.h"
#include "resizer/backup/errors_image.h"

namespace resizer {

// A Common::Error whose record has a number of facility 7 and an English
// text.
class Error : public Common::Error {
public:
    Error() = default;
    explicit Error(const Common::Error& e) : Common::Error(e) {}
    // A record of this number with the code table's text.
    Error(uint64_t where, uint32_t number);
    Error(uint64_t where, uint32_t number, const char* text);
};

class NotEnoughMemory : public Error {
public:
    NotEnoughMemory();
};

class InvalidFileSystem : public Error {
public:
    InvalidFileSystem();
};

// The volume carries the processor's signature but its superblock cannot
// be used: detection stops here. The type is 0 when raised; OpenProcessor
// stamps the type of the processor that rejected it and the label it read
// before (zeros when none), so that a volume refused for its version still
// shows its name.
class ErrorInSuperblock : public Error {
public:
    ErrorInSuperblock(uint64_t where, uint32_t number) : Error(where, number) {}
    ErrorInSuperblock(uint64_t where, uint32_t number, const char* text)
        : Error(where, number, text) {}
    uint32_t type = 0;
    std::array<uint8_t, 64> label{};
};

// SetLabel cannot store the label without moving data.
class ResizeRequired : public Error {
public:
    using Error::Error;
};

// Raises the numbered error (code-table text) or an internal error
// (number 0x70001) with its own text.
[[noreturn]] void Raise(uint64_t where, uint32_t number);
[[noreturn]] void RaiseInternal(uint64_t where, const char* text);
// Raises the numbered error with cause attached.
[[noreturn]] void RaiseWithCause(uint64_t where, uint32_t number, const Common::Error& cause);

// The error of a stored code: 0 gives success; a code without a record of
// its own gives "Internal error: unknown error" (0x70001). The whole code is
// taken, so a code that is not of this facility never lands on one that is.
Common::Error ErrorFromCode(uint32_t code);

// The code an image stores for an analysis error: the low 16 bits of a
// facility-7 number, 1 (unknown) for an error of any other facility, 0 for
// success.
uint16_t StoredErrorCode(const Common::Error& error);

// Raises the engine's error for a stream's error state: 0x40006 raises
// NotEnoughMemory; 0x40004 "Disk is full"; 0x4000d "Image corrupted" when
// the default is "Read error"; 0x4000f "Operation canceled by user"; any
// other the default. The stream error is the cause in all but the first.
[[noreturn]] void ConvertStreamError(const Common::Error& stream_error, uint32_t default_number);

// For its lifetime an allocation failure raises NotEnoughMemory instead of
// std::bad_alloc; the previous handler comes back at its end.
class NewHandlerScope {
public:
    NewHandlerScope();
    ~NewHandlerScope();
    NewHandlerScope(const NewHandlerScope&) = delete;
    NewHandlerScope& operator=(const NewHandlerScope&) = delete;

private:
    std::new_handler previous_;
};

}  // namespace resizer

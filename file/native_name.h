// File names between UTF-16 (the rest of the system) and the native bytes of
// the Linux file system. Any byte sequence survives the trip: a byte that the
// file-name character set cannot decode is carried as the character
// U+F800 | byte (U+F880..U+F8FF), and those characters always turn back into
// their single bytes, whichever character set is in use. A name that really
// holds one of those private characters is carried as the escapes of its
// bytes, so that it too comes back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// First and last character of the escape range.
constexpr char16_t kNativeEscapeFirst = 0xF880;
constexpr char16_t kNativeEscapeLast = 0xF8FF;

// Names the ICU converter for file names (null: ICU's default converter).
// The mount manager sets "utf8" at start-up; a converter opened already is
// closed, so that the next conversion opens the new one.
void SetFileNameCharset(const char* name);

// A new zero-terminated byte text (free it with free()), or null when the
// text cannot be written in the file-name character set. Null gives null.
char* ConvertPathToNative(const char16_t* text);
// A new zero-terminated UTF-16 text (free it with free()), or null.
char16_t* ConvertPathFromNative(const char* bytes);

// Owning forms of the two conversions for code that does not keep the C
// buffers; ok tells a failure apart from an empty name.
std::string NativeFromText(const char16_t* text, bool* ok);
std::u16string TextFromNative(const char* bytes, bool* ok);

struct FreeDeleter {
    void operator()(void* p) const noexcept;
};
using NativeText = std::unique_ptr<char, FreeDeleter>;
using WideText = std::unique_ptr<char16_t, FreeDeleter>;

// The program's own path as bytes, read from "/proc/self/exe" on every call
// (empty when the link cannot be read).
std::string GetExecutablePath();
// The program's path in UTF-16, made once with the escape rule and kept;
// null when it could not be made. Callers must not free it.
const char16_t* GetExecutablePathW();

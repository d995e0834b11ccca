// The small helpers that the archive activities share: the
// path buffer of a tree walk, joining archive paths, and the error helpers
// that attach a "Path" argument, build the version error and look into an
// error's cause chain.
//
// Paths inside an archive use '\' as separator and end with a zero unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/header.h"
#include "processor/error.h"

namespace Archive {

constexpr char16_t kSeparator = u'\\';
constexpr char16_t kViewSeparator = u'/';

// The current path of a tree walk and one saved length per component.
class PathBuffer {
public:
    PathBuffer();
    // Appends '\' (unless the path is empty or ends with one) and the
    // component.
    void Push(const std::u16string& component);
    // Back to the length before the last push; nothing when there is none.
    void Pop();
    // From depth current to depth wanted: one push of the component when
    // deeper, current - wanted pops when shallower.
    void SetDepth(uint32_t current, uint32_t wanted, const std::u16string& component);
    uint32_t Depth() const { return uint32_t(lengths_.size()); }
    // The path text, terminated by a zero unit.
    const char16_t* c_str() const { return buffer_.data(); }
    std::u16string Text() const { return std::u16string(buffer_.data(), length_); }
    size_t Length() const { return length_; }

private:
    std::vector<char16_t> buffer_;
    size_t length_ = 0;
    std::vector<size_t> lengths_;
};

// first + '\' + second; no separator when first is empty or ends with '\'.
std::u16string JoinPath(const std::u16string& first, const std::u16string& second);

// True when the error or any of its causes is 0x40004 (no room: the target
// is full).
bool IsEndOfData(const Common::Error& error);

// An error with the number and place code and a "Path" argument; the cause
// is chained unless it is success.
Common::Error MakePathError(uint32_t number, uint64_t location, const std::u16string& path,
                            const Common::Error& cause = Common::Error());

// 0x170004 with "Version" and "CurrentVersion", each "major.minor".
Common::Error MakeVersionError(uint64_t location, Version stored, Version current);

// The "code" argument of the first integer-argument record in the cause
// chain (the operating system's error number that the file layer attached
// with AddIntArgument); 0 when there is none.
int64_t FindErrorCode(const Common::Error& error);

}  // namespace Archive

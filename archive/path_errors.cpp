/*
 * Keeps the current path of a tree walk in one zero-terminated buffer, joins archive paths, and
 * builds or searches chained errors. Each push saves the length before it, so a pop only has to
 * restore that length. The error searches look at the error itself first and then follow its
 * causes.
 */
#include "archive/path_errors.h"

#include <cstdio>

#include "archive/errors_archive.h"
#include "processor/errors_runtime.h"

namespace Archive {

PathBuffer::PathBuffer() {
    buffer_.reserve(256);
    buffer_.push_back(u'\0');
}

void PathBuffer::Push(const std::u16string& component) {
    // Two units beyond the component leave room for a separator and the terminator. Growing may
    // move the buffer, so a pointer taken from c_str earlier can go stale here.
    if (buffer_.size() < length_ + component.size() + 2)
        buffer_.resize(length_ + component.size() + 2);
    // Saved before the separator goes in, so that a pop removes both: pushing "a" and "bc" gives
    // lengths 1 and 4 with 0 and 1 saved, and one pop returns to 1.
    lengths_.push_back(length_);
    if (length_ != 0 && buffer_[length_ - 1] != kSeparator) buffer_[length_++] = kSeparator;
    for (char16_t c : component) buffer_[length_++] = c;
    buffer_[length_] = u'\0';
}

void PathBuffer::Pop() {
    if (lengths_.empty()) return;
    length_ = lengths_.back();
    lengths_.pop_back();
    buffer_[length_] = u'\0';
}

void PathBuffer::SetDepth(uint32_t current, uint32_t wanted, const std::u16string& component) {
    if (current < wanted) {
        Push(component);
        return;
    }
    // Equal depths leave the path as it is.
    for (uint32_t i = wanted; i < current; ++i) Pop();
}

std::u16string JoinPath(const std::u16string& first, const std::u16string& second) {
    if (first.empty()) return second;
    if (first.back() == kSeparator) return first + second;
    return first + kSeparator + second;
}

bool IsEndOfData(const Common::Error& error) {
    for (Common::Error e = error; e; e = e.GetCause())
        if (e.Code() == Processor::Err::DiskFull) return true;
    return false;
}

Common::Error MakePathError(uint32_t number, uint64_t location, const std::u16string& path,
                            const Common::Error& cause) {
    std::vector<Common::ErrorArgument> args(1);
    args[0].name = "Path";
    args[0].kind = 'W';
    args[0].wide = path;
    Common::Error e =
        Common::Error::Adopt(Common::NewParsedRecord(location, number, u"", std::move(args)));
    if (cause) e.Chain(cause);
    return e;
}

Common::Error MakeVersionError(uint64_t location, Version stored, Version current) {
    auto text = [](Version v) {
        char buffer[32];
        // Two ints of at most 11 characters, the dot and the terminator need 24 of the 32 bytes.
        snprintf(buffer, sizeof buffer, "%d.%d", int(v.major), int(v.minor));
        return std::string(buffer);
    };
    std::vector<Common::ErrorArgument> args(2);
    args[0].name = "Version";
    args[0].kind = 'A';
    args[0].narrow = text(stored);
    args[1].name = "CurrentVersion";
    args[1].kind = 'A';
    args[1].narrow = text(current);
    return Common::Error::Adopt(
        Common::NewParsedRecord(location, Err::UnsupportedVersion, u"", std::move(args)));
}

int64_t FindErrorCode(const Common::Error& error) {
    for (Common::Error e = error; e; e = e.GetCause())
        if (e.Code() == Common::kIntegerArgumentRecord) return e.IntegerArgument("code");
    return 0;
}

}  // namespace Archive

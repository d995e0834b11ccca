// INF files of Windows drivers (and, in the txtsetup dialect, txtsetup.oem
// files) read into sections and lines, with the lookups the driver code
// makes on them. Nothing here knows what a section means.
//
// Files are 8-bit (each byte the code unit of the same value) or UTF-16
// little-endian after the bytes FF FE. Names and keys compare ignoring case
// (Unicode default case folding); values are kept as written. Sections of
// the same name stay separate (lookups find the first); so do entries of
// the same key. An Inf is used by one thread at a time; Substitute answers
// a text of its own, so INFs may be read on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_object.h"

namespace Migrend {

class Inf;
class Section;

class SectionEntry {
public:
    // Empty for a line without an equals sign.
    const std::u16string& GetKey() const { return key_; }
    // At least one (possibly empty) value.
    int64_t GetValueCount() const { return int64_t(values_.size()); }
    // None for an index outside the values.
    const std::u16string* GetValueAt(int64_t index) const;

private:
    friend class InfReader;
    std::u16string key_;
    std::vector<std::u16string> values_;
};

class Section {
public:
    // The name as written between the brackets, not trimmed.
    const std::u16string& GetName() const { return name_; }
    int64_t GetEntryCount() const { return int64_t(entries_.size()); }
    const SectionEntry* GetEntryAt(int64_t index) const;
    // The first entry of the key, ignoring case. "%name%" compares by the
    // inner name (so "%%" finds the first line without a key); any other key
    // never finds a line without a key; an empty key finds nothing.
    const SectionEntry* FindEntry(std::u16string_view key) const;
    const Inf* GetInf() const { return inf_; }

private:
    friend class InfReader;
    std::u16string name_;
    std::vector<SectionEntry> entries_;
    const Inf* inf_ = nullptr;
};

// Resolves %token% texts that [Strings] does not name (directory numbers
// such as %10%): answers the replacement, or the token itself.
class ExternalVariables {
public:
    virtual ~ExternalVariables() = default;
    virtual std::u16string Resolve(std::u16string_view token) const = 0;
};

class Inf {
public:
    Inf() = default;
    Inf(const Inf&) = delete;
    Inf& operator=(const Inf&) = delete;

    // The section of a name pattern with optional decorations in (nested)
    // square brackets: "DDInstall[.NT[x86]]" tries "DDInstall.NTx86", then
    // "DDInstall.NT", then "DDInstall"; of sections with the same name the
    // first in the file. With prefix, a section whose name begins with a
    // candidate matches. An empty pattern finds nothing.
    const Section* GetSection(std::u16string_view pattern, bool prefix = false) const;
    // The text with each %name% replaced by the first value of that key in
    // [Strings], else by the resolver's answer; "%%" is one percent sign.
    // None for an empty text; the text itself when it holds no pair of
    // percent signs or the file has no [Strings].
    std::optional<std::u16string> Substitute(std::u16string_view text,
                                             const ExternalVariables* resolver = nullptr) const;
    // The first value of ClassGuid, respectively LayoutFile, in [Version];
    // none when missing or empty.
    std::optional<std::u16string> GetClassGuid() const;
    std::optional<std::u16string> GetLayoutFile() const;
    int64_t GetSectionCount() const { return int64_t(sections_.size()); }
    const Section* GetSectionAt(int64_t index) const;
    // The sum of the file's 32-bit little-endian words (0 unless asked for).
    uint32_t GetChecksum() const { return checksum_; }

private:
    friend class InfReader;
    std::optional<std::u16string> VersionValue(std::u16string_view key) const;
    std::vector<std::unique_ptr<Section>> sections_;
    uint32_t checksum_ = 0;
};

namespace InfFlag {
// '#' starts a comment line and a final backslash does not continue a line.
constexpr uint32_t Txtsetup = 1;
constexpr uint32_t Checksum = 2;
}  // namespace InfFlag

namespace InfParseCode {
constexpr uint32_t Ok = 0;  // also: a line with an equals sign and no key
constexpr uint32_t StreamError = 1;
constexpr uint32_t BadHeader = 3;
}  // namespace InfParseCode

struct InfParseError {
    uint64_t lines = 0;   // lines read when parsing stopped
    uint64_t column = 0;  // of the bracket of a malformed header, else 0
    uint32_t code = 0;
};

// The sum of the stream's 32-bit little-endian words (a short last word
// padded with zeros), read from its start; 0 when a read fails.
uint32_t StreamChecksum(ri_file* stream);

// Reads the whole stream; the stream is not kept. None on failure, with the
// error record (when given) filled. Never throws.
std::unique_ptr<Inf> ParseInf(ri_file* stream, InfParseError* error, uint32_t flags);

}  // namespace Migrend

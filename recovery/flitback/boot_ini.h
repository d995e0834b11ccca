// boot.ini of an NT 5 family Windows as a list of lines, and the edit that
// makes its first operating-system entry the only one and the default,
// with the undo that puts the others back.
//
// Rules (these differ from the boot configuration's own boot.ini parser,
// which the edit and its undo do not rely on):
//   - a line is a section header ("[" ... "]") or an entry (holds "=");
//     anything else, a blank line included, is refused;
//   - section names and keys count letter case; a key is the text before the
//     first "=" without trailing blanks, matched whole ("default = X" is the
//     key "default" with the value " X");
//   - lines end at CR LF, or at LF where no CR LF follows; the text is
//     written back with CR LF after every line.
//
// The edit saves the replaced default and every operating-system entry
// line whole and in order in the section "qorvane flitback"; entries are
// handled by position, so two entries with one ARC path and different
// options (a common case) both survive edit and undo. A file already edited
// keeps its saved section: a second edit never replaces the saved default.
//
// The file is replaced only whole: the new text goes to a file of its own
// beside it, which then takes the old one's name; a failure at any step
// leaves the old file (a stop between the two renames leaves it under
// name + ".old", which the next edit takes back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class rio_dir;
class ri_file;

namespace Flitback {

class BootIni {
public:
    enum Result : uint32_t {
        kOk = 0,
        kMissing = 1,  // section or key missing
        kNoMemory = 2,
        kBadLine = 3,  // neither a header nor an entry
        kReadError = 4,
        kWriteError = 5,
    };

    // Cuts text into lines; kBadLine for a line that is neither kind.
    Result Parse(const std::string& text);
    // The whole file; kReadError when it cannot be read.
    Result Read(ri_file* file);
    // The lines, each followed by CR LF.
    std::string Text() const;
    // Writes Text() as `name` of `dir`, replacing the old file only whole.
    Result Save(rio_dir* dir, const std::u16string& name) const;

    const std::vector<std::string>& Lines() const { return lines_; }

    // The position of the header line, if any.
    std::optional<size_t> FindSection(const std::string& name) const;
    // Positions of the section's entry lines, in order; none when missing.
    std::optional<std::vector<size_t>> Entries(const std::string& section) const;
    // The value of the first entry of the section with that key.
    Result GetValue(const std::string& section, const std::string& key, std::string& value) const;
    // Replaces the value of the first entry with that key, or appends the
    // entry to the section; appends the section when missing.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    // Puts a line after the section's last line (appending the section
    // when missing).
    void AppendLine(const std::string& section, const std::string& line);
    // Removes the header and the entries of the section.
    Result DeleteSection(const std::string& section);
    // Removes one line.
    void RemoveLine(size_t at) { lines_.erase(lines_.begin() + ptrdiff_t(at)); }
    void InsertLine(size_t at, const std::string& line) {
        lines_.insert(lines_.begin() + ptrdiff_t(at), line);
    }

    static bool IsHeader(const std::string& line);
    static bool IsEntry(const std::string& line) { return line.find('=') != std::string::npos; }
    static std::string KeyOf(const std::string& line);
    static std::string ValueOf(const std::string& line);

private:
    size_t SectionEnd(size_t header) const;
    std::vector<std::string> lines_;
};

// Results of the edit and its undo.
enum class BootIniResult : uint32_t {
    kOk = 0,
    kFormat = 1,
    kNoMemory = 2,
    kReadError = 3,
    kWriteError = 4,
};

extern const char kFlitbackSection[];  // "qorvane flitback"

// The edit and the undo on the file `name` (normally "boot.ini") of `dir`.
BootIniResult ModifyBootIniForFlitback(rio_dir* dir, const std::u16string& name);
BootIniResult RestoreBootIniAfterFlitback(rio_dir* dir, const std::u16string& name);

// The same on a list of lines, without a file: kOk also when nothing was
// to change; `changed` tells whether the lines must be written.
BootIniResult ModifyBootIniLines(BootIni& ini, bool& changed);
BootIniResult RestoreBootIniLines(BootIni& ini, bool& changed);

}  // namespace Flitback

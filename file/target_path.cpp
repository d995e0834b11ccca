/*
 * Finds folders and files below a base folder from a path whose parts are separated by '\' or '/',
 * matching names without regard to case. Split checks the whole path before anything is opened;
 * Walk then goes down one folder at a time, asking FindName for the spelling on the volume and
 * opening the folder by it. Failure gives an empty result rather than an error: the folders' error
 * state is reset after each lookup, including the base's, so a caller must read any earlier error
 * of the base first.
 */
#include "file/target_path.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace TargetPath {

namespace {

// Uses full Unicode case folding, independent of the locale, so "STRASSE" equals "straße" although
// the lengths differ. If ICU reports a failure, only identical texts match.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const int r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                   reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()),
                                   U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) ? r == 0 : a == b;
}

// The entry's name when it is one the walk may take.
std::optional<std::u16string> Usable(i_dir::iterator& entry) {
    const char16_t* n = entry.GetName();
    if (!n || entry.GetType() == FileType::SymLink) return std::nullopt;
    // A copy, because FindName deletes the iterator before its caller uses the name.
    return std::u16string(n);
}

template <class Dir>
std::unique_ptr<Dir> Walk(Dir* base, const std::vector<std::u16string>& parts, size_t count) {
    if (!base) return nullptr;
    // Opening "." gives an object of its own, so the result can be owned and deleted by the caller
    // while base stays untouched, even when count is 0.
    std::unique_ptr<Dir> at(base->OpenDirectory(u"."));
    base->ResetError();
    if (!at || at->Failed()) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        std::optional<std::u16string> name = FindName(at.get(), parts[i]);
        if (!name) return nullptr;
        std::unique_ptr<Dir> next(at->OpenDirectory(name->c_str()));
        at->ResetError();
        if (!next || next->Failed()) return nullptr;
        // The parent is deleted only now, after the child has been opened through it.
        at = std::move(next);
    }
    return at;
}

template <class Dir>
std::unique_ptr<Dir> OpenFolder(Dir* base, std::u16string_view path) {
    std::vector<std::u16string> parts;
    if (!Split(path, parts)) return nullptr;
    return Walk(base, parts, parts.size());
}

template <class File, class Dir>
std::unique_ptr<File> OpenFileIn(Dir* base, std::u16string_view path) {
    std::vector<std::u16string> parts;
    if (!base || !Split(path, parts)) return nullptr;
    // Split succeeds only with at least one part, so the subtraction cannot wrap and back() is
    // valid. For a single name the walk opens just the base folder.
    std::unique_ptr<Dir> folder = Walk(base, parts, parts.size() - 1);
    if (!folder) return nullptr;
    std::optional<std::u16string> name = FindName(folder.get(), parts.back());
    if (!name) return nullptr;
    std::unique_ptr<File> file(folder->OpenFile(name->c_str(), false));
    folder->ResetError();
    if (!file || file->Failed()) return nullptr;
    return file;
}

}  // namespace

// Refuses what could leave the folder or name something other than a plain entry: "..", "C:",
// control characters and names made only of dots and spaces. Names such as ".dat" or "a.." pass.
bool IsPlainComponent(std::u16string_view name) {
    if (name.empty()) return false;
    bool only_dots_and_spaces = true;
    for (char16_t c : name) {
        if (c < 0x20 || c == u':' || c == u'/' || c == u'\\') return false;
        if (c != u'.' && c != u' ') only_dots_and_spaces = false;
    }
    return !only_dots_and_spaces;
}

bool Split(std::u16string_view path, std::vector<std::u16string>& parts) {
    if (path.empty()) return false;
    std::vector<std::u16string> out;
    size_t start = 0;
    // Runs one step past the end so that the last part is closed like the others: "a\b" gives "a"
    // at i = 1 and "b" at i = 3. A leading, doubled or final separator makes an empty part, which
    // refuses the whole path.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/') continue;
        std::u16string_view part = path.substr(start, i - start);
        if (!IsPlainComponent(part)) return false;
        out.emplace_back(part);
        start = i + 1;
    }
    // Appended only once every part has passed, so a refused path leaves the caller's list as it
    // was.
    parts.insert(parts.end(), out.begin(), out.end());
    return true;
}

std::optional<std::u16string> FindName(i_dir* folder, std::u16string_view name) {
    if (!folder || !IsPlainComponent(name)) return std::nullopt;
    const std::u16string wanted(name);
    {
        // The exact name is tried first: where "Data" and "data" both exist, the one asked for
        // wins, whatever the order of the listing.
        std::unique_ptr<i_dir::iterator> exact(folder->FindEntry(wanted.c_str()));
        folder->ResetError();
        if (exact && exact->Succeeded()) {
            // A folder that matches names itself answers with the entry's
            // own spelling, which is kept (a hive written back under the
            // name asked for would change the name's case on the volume).
            std::optional<std::u16string> found = Usable(*exact);
            if (found && SameIgnoringCase(*found, name)) return found;
            return folder->IsCaseSensitive() ? found : std::optional<std::u16string>(wanted);
        }
    }
    if (!folder->IsCaseSensitive()) return std::nullopt;
    std::unique_ptr<i_dir::iterator> listing(folder->Iterate());
    folder->ResetError();
    if (!listing) return std::nullopt;
    for (; listing->Succeeded(); listing->Next()) {
        const char16_t* n = listing->GetName();
        // The first match ends the search even when it is a symbolic link; the result is then
        // empty, and no other spelling is tried.
        if (n && SameIgnoringCase(n, name)) return Usable(*listing);
    }
    return std::nullopt;
}

// A rio_dir base keeps its type all the way down, so the folder returned can also be written to.
std::unique_ptr<rio_dir> OpenDirectory(rio_dir* base, std::u16string_view path) {
    return OpenFolder(base, path);
}

std::unique_ptr<i_dir> OpenDirectory(i_dir* base, std::u16string_view path) {
    return OpenFolder(base, path);
}

std::unique_ptr<si_file> OpenFile(i_dir* base, std::u16string_view path) {
    return OpenFileIn<si_file>(base, path);
}

std::unique_ptr<ri_file> OpenFile(rio_dir* base, std::u16string_view path) {
    return OpenFileIn<ri_file>(base, path);
}

}  // namespace TargetPath

// The pending file operations (55 "file_delete", 56 "file_rename") and
// their carrying out by 15 "file_start" on the mounted file system of a
// partition. The paths come from the journal and from batch texts, so they
// are untrusted: only relative paths of plain components are accepted, and
// a path is refused before anything on the volume is touched.
//
// A rename's text is the path, a '|' and the new name (one plain component).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DaProcessor {

// The mounted file system of one partition, as the file-system drivers
// offer it. Paths are relative to the volume's root, components joined by
// '/'. Filled from above; tests use a double over a temporary folder.
class VolumeFiles {
public:
    enum class Kind { kMissing, kFile, kDirectory, kOther };
    virtual ~VolumeFiles() = default;
    // What the path names; a symbolic link (or anything not a plain file
    // or directory) is kOther and is never walked through.
    virtual Kind KindOf(const std::u16string& path) = 0;
    // Removes a file or a directory with its content; false on failure.
    virtual bool Remove(const std::u16string& path) = 0;
    virtual bool Rename(const std::u16string& path, const std::u16string& new_name) = 0;
};

// Opens the file system of a partition (by holder id); null when it cannot.
class VolumeFilesOpener {
public:
    virtual ~VolumeFilesOpener() = default;
    virtual std::unique_ptr<VolumeFiles> Open(uint32_t holder_id) = 0;
};
VolumeFilesOpener* FilesOpener();
VolumeFilesOpener* SetFilesOpener(VolumeFilesOpener* opener);

// The components of a relative path of plain components ('/' or '\'
// separated); empty when the path is refused: empty, absolute, with a drive
// or stream colon, with an empty, "." or ".." component, or a NUL.
std::vector<std::u16string> PlainComponents(const std::u16string& path);
// Splits a rename text into its path and new name; false when refused.
bool SplitRename(const std::u16string& text, std::vector<std::u16string>* path,
                 std::u16string* new_name);
// Whether a command's text is acceptable (55 or 56).
bool FileOperationAcceptable(uint32_t kind, const std::u16string& text);

// Carries out one operation. A delete walks the longest existing directory
// prefix of the path and removes what the path names inside the volume
// (nothing when it is already gone); a rename renames it in its folder.
// False when it was refused or failed.
bool CarryOutFileOperation(VolumeFiles& files, uint32_t kind, const std::u16string& text);

}  // namespace DaProcessor

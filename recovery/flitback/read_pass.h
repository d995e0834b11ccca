// The boot file read pass: the volume on the copy-on-read disk is mounted,
// the boot file set is taken from its own SYSTEM hive, and every file of
// the set is read from its first to its last byte. Reading is what restores
// them: each block the file system reads is copied to the target.
//
// The volume is mounted over exactly the disk's sectors. Directory walks go
// at most 64 levels deep and skip a directory already walked, so a damaged
// volume with a directory cycle ends. The NTFS system-file protection
// ("SYPR") is lifted for the reads and put back to its value afterwards,
// also when single files failed; FAT volumes answer neither request.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/error.h"
#include "processor/string.h"

class i_dir;
class ri_file;
class rio_dir;

namespace Fdisk {
class SimpleDisk;
}

namespace Flitback {

struct BootFileRequest {
    Fdisk::SimpleDisk* disk = nullptr;    // the copy-on-read disk
    uint32_t pass = 1;                    // 1 the system volume, 2 the boot volume
    Processor::String windows_directory;  // e.g. "\WINDOWS"
    // The boot file list ("winfile.lst"): with one, pass 2 also reads the
    // wider collection of the Windows folder (its driver, font and side-by-
    // side trees, layout.inf's files, the list's names and four files of
    // system32), all that Windows may read before the restore driver runs.
    const uint8_t* file_list = nullptr;
    uint64_t file_list_size = 0;
};

struct BootFilesResult {
    enum : uint32_t { kOk = 0, kNoFileSystem = 1, kMissing = 2, kNoControlSet = 5 };
    uint32_t kind = kOk;
    uint32_t detail = 0;
    friend bool operator==(const BootFilesResult&, const BootFilesResult&) = default;
};

// The root of the NTFS or FAT volume on sectors [first, first + length) of
// the disk, or null when neither driver recognises it.
std::unique_ptr<rio_dir> OpenFileSystem(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length);

// Mounts the request's disk and reads its boot files.
BootFilesResult ReadBootFiles(const BootFileRequest& request, bool ntfs_meta, bool winload);
// The same on a volume already mounted.
BootFilesResult ReadBootFilesOn(rio_dir* root, const BootFileRequest& request, bool ntfs_meta,
                                bool winload);

class BootFileReader {
public:
    BootFileReader(rio_dir* root, Processor::String windows_directory)
        : root_(root), windows_(std::move(windows_directory)) {}
    // The file a registry or table path names ("\" the separator): relative
    // to the Windows directory unless it starts with one, "%SystemRoot%\" or
    // "SystemRoot\" standing for the Windows directory, a bare name a
    // driver of system32\drivers; cut at its first blank, ".sys" added to a
    // name without an extension, tried once more with ".exe". Null when it
    // cannot be opened.
    std::unique_ptr<ri_file> OpenBootFile(const Processor::String& path) const;
    // The path OpenBootFile tries first.
    Processor::String ResolvePath(const Processor::String& path) const;

private:
    rio_dir* root_;
    Processor::String windows_;
};

// Reads the file to its end in pieces of 1 MiB; its error, or null.
Common::Error ReadWholeFile(ri_file* file);
// Lists every directory below root (bounded as above).
void ReadDirectoryTree(i_dir* root);
// Writes size bytes as the file `name` of `directory` (opened, or created
// when missing), from offset 0; the file is not shortened.
Common::Error WriteFileFromMemory(const void* data, uint64_t size, rio_dir* directory,
                                  const Processor::String& name);

// Opens a file or directory by a path of components below root.
std::unique_ptr<ri_file> OpenFilePath(i_dir* root, const Processor::String& path);
std::unique_ptr<rio_dir> OpenDirectoryPath(rio_dir* root, const Processor::String& path,
                                           uint32_t* error = nullptr);

}  // namespace Flitback

#include "recovery/flitback/read_pass.h"

#include <algorithm>
#include <set>
#include <vector>

#include "file/dir.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/filesys/probe/driver_probe.h"
#include "recovery/flitback/boot_file_set.h"
#include "recovery/flitback/service_enumerator.h"
#include "registry/file_reg_key.h"
#include "storage/simple_disk.h"

namespace Flitback {

using Processor::String;

namespace {

constexpr uint32_t kPiece = 1024 * 1024;
constexpr uint32_t kMaxDepth = 64;

FileSystemDriver* MakeNtfs(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                           const uint8_t* sector) {
    return ntfs::NTFSVolumeDriver::TryCreate(disk, first, length, sector);
}
FileSystemDriver* MakeFat(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                          const uint8_t* sector) {
    return FATDriver::TryCreate(disk, first, length, sector);
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The non-empty components of a path.
std::vector<std::u16string> Components(const String& path) {
    std::vector<std::u16string> out;
    std::u16string part;
    for (int32_t i = 0; i < path.length(); ++i) {
        char16_t c = path.charAt(i);
        if (IsSeparator(c)) {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

// Where the last component of the path starts.
int32_t LastComponent(const String& path) {
    for (int32_t i = path.length(); i > 0; --i)
        if (IsSeparator(path.charAt(i - 1))) return i;
    return 0;
}

// The position of text in s without regard to case, or -1.
int32_t FindFolded(const String& s, const String& text) {
    String a(s), b(text);
    a.foldCase();
    b.foldCase();
    return a.indexOf(b);
}

}  // namespace

std::unique_ptr<rio_dir> OpenFileSystem(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length) {
    if (!disk || length == 0) return nullptr;
    if (rio_dir* root = FileSys::OpenRootWith(MakeNtfs, disk, first, length))
        return std::unique_ptr<rio_dir>(root);
    return std::unique_ptr<rio_dir>(FileSys::OpenRootWith(MakeFat, disk, first, length));
}

std::unique_ptr<ri_file> OpenFilePath(i_dir* root, const String& path) {
    if (!root) return nullptr;
    std::vector<std::u16string> parts = Components(path);
    if (parts.empty()) return nullptr;
    std::unique_ptr<i_dir> owned;
    i_dir* at = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::unique_ptr<i_dir> next(at->OpenDirectory(parts[i].c_str()));
        at->ResetError();
        if (!next) return nullptr;
        owned = std::move(next);
        at = owned.get();
    }
    std::unique_ptr<si_file> file(at->OpenFile(parts.back().c_str(), false));
    at->ResetError();
    auto* random = dynamic_cast<ri_file*>(file.get());
    if (!random) return nullptr;
    file.release();
    return std::unique_ptr<ri_file>(random);
}

std::unique_ptr<rio_dir> OpenDirectoryPath(rio_dir* root, const String& path, uint32_t* error) {
    if (error) *error = 0;
    if (!root) return nullptr;
    std::unique_ptr<rio_dir> at(root->OpenDirectory(u"."));
    root->ResetError();
    for (const std::u16string& part : Components(path)) {
        if (!at) return nullptr;
        std::unique_ptr<rio_dir> next(at->OpenDirectory(part.c_str()));
        if (!next) {
            if (error) *error = at->ErrorCode() ? at->ErrorCode() : Processor::Err::NotFound;
            return nullptr;
        }
        at = std::move(next);
    }
    return at;
}

String BootFileReader::ResolvePath(const String& p) const {
    const String sep("\\");
    String windows = windows_;
    String result;
    if (p.isEmpty() || !IsSeparator(p.charAt(0))) result = windows + sep;
    int32_t at = FindFolded(p, String("%SystemRoot%\\"));
    int32_t skip = 13;
    if (at < 0) {
        at = FindFolded(p, String("SystemRoot\\"));
        skip = 11;
    }
    if (at >= 0) {
        result = windows + sep + String(p.tempSubString(at + skip));
    } else {
        if (p.indexOf(char16_t(u'\\')) < 0 && p.indexOf(char16_t(u'/')) < 0)
            result += String("system32\\drivers\\");
        result += p;
    }
    int32_t blank = result.indexOf(char16_t(u' '));
    if (blank >= 0) result.truncate(blank);
    if (result.indexOf(char16_t(u'.'), LastComponent(result)) < 0) result += String(".sys");
    return result;
}

std::unique_ptr<ri_file> BootFileReader::OpenBootFile(const String& path) const {
    String name = ResolvePath(path);
    std::unique_ptr<ri_file> file = OpenFilePath(root_, name);
    if (!file) {
        int32_t dot = name.indexOf(char16_t(u'.'), LastComponent(name));
        if (dot < 0) return nullptr;
        String other(name.tempSubString(0, dot));
        other += String(".exe");
        if (dot + 4 < name.length()) other += String(name.tempSubString(dot + 4));
        file = OpenFilePath(root_, other);
        if (!file) return nullptr;
    }
    ntfs::ReadAttributesMessage attributes;
    file->Control(&attributes);
    file->ResetError();
    return file;
}

Common::Error ReadWholeFile(ri_file* file) {
    if (!file) return Common::Error(COMMON_HERE, Processor::Err::Corrupted);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kPiece);
    } catch (const std::bad_alloc&) {
        return Common::Error(COMMON_HERE, Processor::Err::OutOfMemory);
    }
    for (;;) {
        uint32_t got = 0;
        file->Read(buffer.data(), kPiece, got);
        if (file->Failed() || got < kPiece) break;
    }
    return file->Error();
}

void ReadDirectoryTree(i_dir* root) {
    if (!root) return;
    struct Level {
        std::unique_ptr<i_dir> dir;
        uint32_t depth;
    };
    std::set<uint64_t> walked;
    std::vector<Level> work;
    work.push_back({std::unique_ptr<i_dir>(root->OpenDirectory(u".")), 0});
    root->ResetError();
    while (!work.empty()) {
        Level level = std::move(work.back());
        work.pop_back();
        if (!level.dir) continue;
        std::unique_ptr<i_dir::iterator> it(level.dir->Iterate());
        level.dir->ResetError();
        for (; it && it->Succeeded(); it->Next()) {
            if (it->GetType() < FileType::Directory) continue;
            const char16_t* name = it->GetName();
            if (!name || String(name) == String(".") || String(name) == String("..")) continue;
            if (level.depth + 1 >= kMaxDepth) continue;
            uint64_t id = it->GetFileIndex();
            if (id != 0 && !walked.insert(id).second) continue;
            std::unique_ptr<i_dir> child(level.dir->OpenDirectoryAt(it.get()));
            level.dir->ResetError();
            if (child) work.push_back({std::move(child), level.depth + 1});
        }
    }
}

Common::Error WriteFileFromMemory(const void* data, uint64_t size, rio_dir* directory,
                                  const String& name) {
    if (!directory) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    if (size > UINT32_MAX)
        return Common::Error(COMMON_HERE, Processor::Err::NotSupported,
                             "A file from memory must stay below 4 GiB.");
    std::unique_ptr<ro_file> file(directory->OpenFileForWrite(name.Buffer(), false));
    if (!file) {
        directory->ResetError();
        file.reset(directory->CreateFile(name.Buffer(), false, nullptr));
    }
    if (!file) {
        Common::Error e = directory->Error();
        return e ? e : Common::Error(COMMON_HERE, Processor::Err::CreateError);
    }
    file->SeekSet(0);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t at = 0; at < size && file->Succeeded();) {
        uint32_t piece = uint32_t(std::min<uint64_t>(kPiece, size - at));
        o_file::WriteExact(file.get(), bytes + at, piece);
        at += piece;
    }
    if (file->Succeeded()) file->Flush();
    return file->Error();
}

BootFilesResult ReadBootFilesOn(rio_dir* root, const BootFileRequest& request, bool ntfs_meta,
                                bool winload) {
    if (!root) return {BootFilesResult::kNoFileSystem, 0};
    uint32_t error = 0;
    std::unique_ptr<rio_dir> windows = OpenDirectoryPath(root, request.windows_directory, &error);
    if (!windows) return {BootFilesResult::kMissing, error};
    std::unique_ptr<rio_dir> config = OpenDirectoryPath(windows.get(), "system32\\config", &error);
    if (!config) return {BootFilesResult::kMissing, error};

    BootFileSet set;
    {
        Processor::AutoRef<Registry::FileRegKey> hive =
            Registry::FileRegKey::OpenReadOnly(config.get(), u"system");
        if (!hive || !hive->Cursor()) return {BootFilesResult::kMissing, 0xFFFFFFFFu};
        Processor::RefPtr<ServiceEnumerator> registry(new ServiceEnumerator(hive));
        if (!registry->HasControlSet()) return {BootFilesResult::kNoControlSet, 1};
        BootFileCollector collector(*registry);
        if (request.pass == 2) {
            collector.BuildPass2(root, winload);
            if (request.file_list && request.file_list_size)
                collector.AddWindowsFileSet(windows.get(), request.windows_directory,
                                            request.file_list, request.file_list_size);
        } else
            collector.BuildPass1(ntfs_meta, winload);
        set = collector.Take();
    }

    ntfs::SystemProtectionMessage ask;
    root->Control(&ask);
    const bool answered = root->Succeeded();
    root->ResetError();
    if (answered) {
        ntfs::SystemProtectionMessage off;
        off.set = 1;
        off.value = 0;
        root->Control(&off);
        root->ResetError();
    }

    BootFileReader reader(root, request.windows_directory);
    if (request.pass == 2) ReadDirectoryTree(root);
    for (const BootFileEntry& entry : set) {
        std::unique_ptr<ri_file> file = reader.OpenBootFile(entry.Path());
        if (file) (void)ReadWholeFile(file.get());
    }

    if (answered) {
        ntfs::SystemProtectionMessage back;
        back.set = 1;
        back.value = ask.value;
        root->Control(&back);
        root->ResetError();
    }
    return {};
}

BootFilesResult ReadBootFiles(const BootFileRequest& request, bool ntfs_meta, bool winload) {
    if (!request.disk) return {BootFilesResult::kNoFileSystem, 0};
    std::unique_ptr<rio_dir> root = OpenFileSystem(request.disk, 0, request.disk->SectorCount());
    if (!root) return {BootFilesResult::kNoFileSystem, 0};
    return ReadBootFilesOn(root.get(), request, ntfs_meta, winload);
}

}  // namespace Flitback

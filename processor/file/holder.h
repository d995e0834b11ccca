// File holders: counted references to one file or folder of a directory tree.
// Operations, selections and browsers keep holders instead of paths. A caller
// holds AutoRef<FileHolder> and asks it for FileRead, FolderRead, FileWrite,
// FolderWrite or FileDevice to learn what the item is and what may be done
// with it.
//
// Times are milliseconds since 1970-01-01 00:00 UTC, as a double (exact for
// every 64-bit time a file system can hold within 2^53 ms).
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "processor/compare_tree.h"
#include "processor/error.h"
#include "processor/iface_container.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

class FileHolder : public virtual Interface {
    PROCESSOR_INTERFACE(FileHolder, IID::FileHolder)
public:
    virtual String GetName() = 0;
    // The entry's secondary name, which defaults to the name.
    virtual String GetDisplayName() = 0;
    virtual String GetPath() = 0;
    // True while the folder still has an entry for the item; never throws.
    virtual bool Exists() = 0;
    virtual bool IsLink() = 0;
    virtual bool IsHidden() = 0;
    virtual double GetCreationTime() = 0;
    virtual double GetModificationTime() = 0;
    virtual double GetAccessTime() = 0;
    virtual uint64_t GetSize() = 0;
    // A holder of the containing folder, of the same kind (read-only,
    // read-write or output) and made without a parent of its own; empty for
    // a holder made without a parent.
    virtual AutoRef<FileHolder> GetParent() = 0;
    // False for every holder of the system.
    virtual bool HolderReserved() = 0;
    // Display order: device folders by name, then other folders, then files,
    // both by display name, ignoring case.
    virtual bool IsLess(FileHolder* other) = 0;
};

class FileRead : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileRead, IID::FileRead, FileHolder)
public:
    // Opens the file for reading through its folder, replacing (and closing)
    // any file the holder had open; a failed open leaves none.
    virtual void Open(bool flag) = 0;
    // Without an open file both reads leave buffer and count untouched.
    // A short exact read records 0x40002 in the open file.
    virtual void ReadExact(void* buffer, uint32_t size) = 0;
    virtual void Read(void* buffer, uint32_t size, uint32_t& count) = 0;
};

class FileWrite : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileWrite, IID::FileWrite, FileHolder)
public:
    virtual void Rename(const String& new_name) = 0;
    virtual void OpenForWrite(bool flag) = 0;
    // A short exact write records 0x40004 in the open file.
    virtual void WriteExact(const void* buffer, uint32_t size) = 0;
    virtual void Write(const void* buffer, uint32_t size, uint32_t& count) = 0;
};

// The items of a folder (its container side) are holders of its entries.
class FolderRead : public virtual FileHolder, public virtual IfaceContainer {
    PROCESSOR_INTERFACE(FolderRead, IID::FolderRead, FileHolder, IfaceContainer)
public:
    virtual bool IsFolder() = 0;
    // Relative paths use '/' between components. Empty when nothing is
    // there.
    virtual AutoRef<FileHolder> FindItem(const String& relative_path) = 0;
    // The folder that holds the item at the path, provided the item exists.
    virtual AutoRef<FileHolder> FindContainer(const String& relative_path) = 0;
    virtual bool IsDevice() = 0;
    virtual bool IsNetworkRoot() = 0;
    virtual bool IsNetworkHost() = 0;
    virtual bool IsNetworkShare() = 0;
    virtual bool IsMountRoot() = 0;
    virtual uint64_t GetFreeSpace() = 0;
    virtual uint64_t GetTotalSpace() = 0;
};

class FolderWrite : public virtual FileHolder, public virtual IfaceContainer {
    PROCESSOR_INTERFACE(FolderWrite, IID::FolderWrite, FileHolder, IfaceContainer)
public:
    virtual void Rename(const String& new_name) = 0;
    // Creates the sub-folder (an existing one is taken as it is) and answers
    // an output holder of it.
    virtual AutoRef<FolderWrite> CreateFolder(const String& name) = 0;
};

class FolderReadWrite : public virtual FolderRead, public virtual FolderWrite {
    PROCESSOR_INTERFACE(FolderReadWrite, IID::FolderReadWrite, FolderRead, FolderWrite)
};

// Entry types of device folders, and the other folder kinds the holders
// tell apart.
namespace HolderType {
constexpr uint32_t FirstDevice = 129;
constexpr uint32_t LastDevice = 137;
constexpr uint32_t MountRoot = 138;
constexpr uint32_t NetworkRoot = 139;
constexpr uint32_t NetworkHost = 141;
constexpr uint32_t NetworkShare = 142;
constexpr bool IsDevice(uint32_t type) {
    return type >= FirstDevice && type <= LastDevice;
}
constexpr bool IsFolder(uint32_t type) {
    return type >= FileType::Directory;
}
}  // namespace HolderType

// A folder holder that stands for a device: the type its own entry had when
// the holder was made.
class FileDevice : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileDevice, IID::FileDevice, FileHolder)
public:
    virtual bool IsDeviceType129() = 0;
    virtual bool IsDeviceType130() = 0;
    virtual bool IsDeviceType131() = 0;
    virtual bool IsDeviceType132() = 0;
    virtual bool IsDeviceType133() = 0;
    virtual bool IsDeviceType134() = 0;
    virtual bool IsDeviceType135() = 0;
    virtual bool IsDeviceType136() = 0;
    virtual bool IsDeviceType137() = 0;
};

// Tree relation of holders: CompareTree (processor/compare_tree.h).

// Internal to the holder implementations: how GetRelation reaches the
// directory objects behind another holder. Pointers are borrowed.
class FileHolderImplBase : public virtual Interface {
    PROCESSOR_INTERFACE(FileHolderImplBase, IID::FileHolderImplBase)
public:
    // The identifier of the file a file holder stands for; null for folders.
    virtual const file_identifier* GetIdentifier() = 0;
};

class FileHolderImplIBase : public virtual FileHolder, public FileHolderImplBase {
    PROCESSOR_INTERFACE(FileHolderImplIBase, IID::FileHolderImplIBase, FileHolder,
                        FileHolderImplBase)
public:
    // Null for a holder made without a parent.
    virtual i_dir* GetParentDir() = 0;
    // A folder holder's own directory; null for file holders.
    virtual i_dir* GetDir() = 0;
};

class FileHolderImplOBase : public virtual FileHolder, public FileHolderImplBase {
    PROCESSOR_INTERFACE(FileHolderImplOBase, IID::FileHolderImplOBase, FileHolder,
                        FileHolderImplBase)
public:
    virtual o_dir* GetParentDir() = 0;
    virtual o_dir* GetDir() = 0;
};

// Which side a holder class serves, as a tag of the implementation classes.
enum FileHolderStreamTypeValue : int { kInputHolder = 0, kOutputHolder = 1 };
template <class T, FileHolderStreamTypeValue V>
struct FileHolderTraits {
    using Directory = T;
    static constexpr FileHolderStreamTypeValue kStreamType = V;
};

// Thrown by value by the holders (numbers in processor/file/errors_holder.h).
// It carries the program's text for holder errors of its side, or, when a
// directory failed, that directory's error.
class FileHolderError : public Error {
public:
    FileHolderError(uint64_t where, uint32_t number);
    explicit FileHolderError(const Common::Error& cause) : Error(cause) {}
};

// The process-wide texts that FileHolderError carries: one for input-holder
// errors (0x130002), one for output-holder errors (0x130001). Filled at
// start-up; each has a plain English default.
enum class HolderSide { Input, Output };
void SetFileHolderErrorText(HolderSide side, const String& text);
String FileHolderErrorText(HolderSide side);

// A directory entry's time (milliseconds since 1970) as a holder time.
constexpr double HolderTime(int64_t milliseconds) {
    return double(milliseconds);
}

}  // namespace Processor

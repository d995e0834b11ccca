// The directory of the whole browsable tree: the root lists the drive
// letters and, when the machine has a network interface, "net"; below
// "net" the workgroups, below a workgroup its hosts, below a host its
// shares, and inside a share its folders. Letters and everything below a
// drive root behave as MountManager::Directory; the network levels come
// from the manager's SMB browser, and a share is read by mounting it and
// opening the local mount point.
//
//   kind  directory                      path (always ending with a backslash)
//   128   a folder on a drive letter     X:\...
//   132   a folder inside a share        \\host\share\folder...
//   138   the root                       empty
//   139   the network root "net"         empty
//   140   a workgroup                    empty (the record is kept)
//   141   a host                         \\host
//   142   a share                        \\host\share
//
// Rules:
// - A share directory is also the drive handler of its own UNC paths, so
//   that every operation the base forwards to "the drive" reaches the
//   share's local mount; such a handler is not counted (the directory's
//   owner deletes it).
// - A path is combined by the Windows path rules before it reaches a share,
//   and the local path is built only from plain components: nothing leads
//   out of the mount point.
// - Renames stay inside one share (0x40009 otherwise).
// - Names handed out by the map iterators are copied under the browser's
//   data lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "file/control_codes.h"
#include "file/mount/volume/linux_mount_manager.h"

// Kinds of the network levels.
namespace NetKind {
constexpr uint32_t ShareFolder = 132;
constexpr uint32_t NetworkRoot = 139;
constexpr uint32_t Workgroup = 140;
constexpr uint32_t Host = 141;
constexpr uint32_t Share = 142;
}  // namespace NetKind

// "SPWD" is ShareCredentialsMessage (file/control_codes.h).

// "LGNI": the logon of the directory's host, for a record that reconnects
// later; the texts lie in info.block, which the caller frees with delete[].
struct ShareLogonMessage : control_message {
    static constexpr uint32_t kTag = MakeControlTag("LGNI");
    network::SambaBrowser::LogonInfo info;
    ShareLogonMessage() : control_message{kTag} {}
};

class LinuxMountManager::Directory : public MountManager::Directory,
                                     public MountManager::DriveHandler {
public:
    using Workgroup = network::SambaBrowser::WorkgroupInfo;
    using Host = network::SambaBrowser::HostInfo;

    // The path is kept as given.
    Directory(LinuxMountManager* manager, uint32_t kind, Workgroup* workgroup, std::u16string path);
    ~Directory() override;

    rio_dir* OpenDirectory(const char16_t* name) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    uint32_t GetDirectoryType() override;
    void GetVolumeLabel(char16_t* buffer, uint32_t capacity) override;
    void Control(control_message* message) override;
    void Subscribe(notification* target) override;
    void ResumeWatching() override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    const void* ClassTag() const noexcept override;
    static const void* Tag() noexcept;

    // A UNC path (two backslashes first) is served by this directory itself.
    DriveRef HandlerForPath(std::u16string& path) const override;
    // \\host\share\rest: the share mounted, then the local folder of rest.
    virtual rio_dir* OpenSharePath(const char16_t* path);
    virtual uint32_t ShareDriveKind() { return NetKind::Share; }

    // MountManager::DriveHandler.
    rio_dir* OpenPath(const char16_t* path) override { return OpenSharePath(path); }
    uint32_t DriveKind() override { return NetKind::Share; }
    void AddDriveRef() override {}
    void ReleaseDriveRef() override {}

    uint32_t Kind() const { return kind_; }
    Workgroup* WorkgroupRecord() const { return workgroup_; }

private:
    // Kinds 132, 141, 142: the host by name in the browser's maps (no
    // resolving); the workgroup becomes the host's. Others: null.
    Host* RefreshWorkgroup();
    // The host by name, resolved through the helper when unknown.
    Host* HostOf();
    std::u16string HostNameOf() const;
    std::u16string ShareNameOf() const;
    // The share's local folder of a UNC path, or false.
    bool LocalSharePath(const std::u16string& unc, std::u16string* local, bool rename);
    void KeepError(const Common::Error& error);

    LinuxMountManager* lmm_;
    uint32_t kind_;
    Workgroup* workgroup_;
};

// The occupied letters from A: to Z:, then "net".
class LinuxMountManager::LetterIteratorWithNetwork : public MountManager::LetterIterator {
public:
    explicit LetterIteratorWithNetwork(const LinuxMountManager* manager);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    uint32_t GetType() override;

private:
    bool on_network_ = false;
};

// One entry that stands for a network directory itself.
class LinuxMountManager::SelfIterator : public i_dir::iterator {
public:
    SelfIterator(uint32_t kind, std::u16string name);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override { return name_.c_str(); }
    // "Computers Near Me" for the network root.
    const char16_t* GetSecondaryName() override;
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return kind_; }

private:
    uint32_t kind_;
    std::u16string name_;
};

// The entries of one of the browser's maps: workgroups (140), a
// workgroup's hosts (141) or a host's shares (142).
class LinuxMountManager::MapIterator : public i_dir::iterator {
public:
    // Over the workgroups.
    explicit MapIterator(LinuxMountManager* manager);
    // Over a workgroup's hosts.
    MapIterator(LinuxMountManager* manager, Directory::Workgroup* workgroup);
    // Over a host's shares.
    MapIterator(LinuxMountManager* manager, Directory::Host* host);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return kind_; }

private:
    // The name at the position, copied under the data lock; false at the end.
    bool Load();

    LinuxMountManager* manager_;
    uint32_t kind_;
    Directory::Workgroup* workgroup_ = nullptr;
    Directory::Host* host_ = nullptr;
    // Workgroups: the keys as they were at the start.
    std::set<std::u16string> keys_;
    std::set<std::u16string>::const_iterator key_at_;
    std::map<std::u16string, Directory::Host>::const_iterator host_at_;
    std::map<std::u16string, network::SambaBrowser::ShareInfo>::const_iterator share_at_;
    std::u16string name_;
};

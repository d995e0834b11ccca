// The volume handler of the Linux boot environment: a volume is served by
// a built-in driver (FAT, NTFS, and ext2/ext3 when the kernel will not
// mount it) or mounted through the kernel (ReiserFS, JFS, XFS, and ext2/ext3
// first) on a partition of its whole-disk device and a fresh directory
// under /mnt, and then read through the local file system.
//
// Rules:
// - The file system is recognised once per handler (resizer's recognisers,
//   candidates ReiserFS, JFS, ext3, ext2, XFS, NTFS, FAT16 and FAT32);
//   what none recognises, and HPFS, Reiser4 and swap, is never mounted.
// - A kernel mount changes nothing of how the system sees its own disks:
//   it uses the kernel's partition of the volume when there is one and
//   otherwise adds one, which it removes again (storage/kernel_partitions.h).
// - Foreign volumes are mounted nosuid and nodev: a set-user-id program or
//   a device node on a disk of unknown origin gives no one root.
// - The mount directory exists exactly while the volume is mounted.
// - Paths with ".." components are refused: on a kernel mount they would
//   lead out of the volume into the host's files.
// - When the disk model's volume table already serves the volume with a
//   built-in driver, that driver serves it here too, never a second writer.
//
// The device scan gives letters to floppy drives (A: and B:) and removable
// block devices (removable_handlers.h): once per scan cycle of the disk
// model, until ReleaseDrives.
//
// The manager is also the SMB browser of the network neighbourhood: its
// root directory (mount_root.h) lists the letters and "net", under which
// the workgroups, their hosts and the hosts' shares appear. A host or share
// that refuses access is handed to the share access handler
// (share_access.h); a changed workgroup list is told to the listener that
// the network root armed, once per arming.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/mount/volume/volume_mount_manager.h"
#include "network/samba_browser.h"
#include "storage/kernel_partitions.h"

class LinuxMountManager : public VolumeMountManager, public network::SambaBrowser {
public:
    class LinuxMixedVolHandler;
    class Directory;
    class LetterIteratorWithNetwork;
    class SelfIterator;
    class MapIterator;

    // Native file names are UTF-8 from now on.
    LinuxMountManager();
    // The browse thread ends first: it calls this manager's hooks.
    ~LinuxMountManager() override;

    // 138 the letter root and 139 the network root (new directories of the
    // tree), 143 the system configuration folder; null for every other.
    rio_dir* OpenDirectory(uint32_t kind) override;

    // Whether the machine has a network interface: the network root is
    // listed only then.
    virtual bool HasNetwork();
    class GenericHandler;
    class FloppyHandler;
    class RemovableHandler;
    class CDROMHandler;

    // A recorder drive for the disc writer: the SCSI generic node of a CD
    // drive with a letter.
    struct CDRecorder {
        uint32_t kind = 0;      // 133
        std::string argument;   // "-dev=" and the node path
        char16_t root[4] = {};  // "X:\"
    };
    // The CD drives whose device is a relative link with a readable and
    // writable "generic" node beside its target, in letter order.
    void ListCDRecorders(std::vector<CDRecorder>* out) const;

    // The disk model's scan cycle: the device scan at its start, every
    // letter given up at its end.
    void begin() override { ScanDevices(); }
    void unmount_all() override { ReleaseDrives(); }

    // Floppy drives, then removable devices; nothing while the cycle's scan
    // has been made.
    virtual void ScanDevices();
    // Letters of removable devices that went are given up, new ones get the
    // first empty letters.
    virtual void RescanRemovable();
    // Every letter is given up (the manager's own handlers go with it) and
    // the next scan is allowed.
    virtual void ReleaseDrives();

    // The letter index a removable device holds, or -1.
    int32_t RemovableLetter(const std::string& device_path) const;

    // The kernel's name of a file-system type number of the recognisers:
    // 2 reiserfs, 3 jfs, 4 ext3, 5 ext2, 6 xfs; null for every other.
    static const char* KernelFileSystemName(uint32_t type);
    // The recogniser candidates: ReiserFS, JFS, ext3, ext2, XFS, NTFS, FAT16
    // and FAT32.
    static constexpr uint32_t kCandidateTypes = 1788;
    // mount(2) flags of a volume: read-write, silent, nosuid, nodev.
    static unsigned long MountFlags();

    // The network root's listener: replaced (the old one released) and
    // armed, or with null disarmed and released; Rearm arms it again.
    void SetListener(i_dir::notification* listener);
    void RearmListener();

    // Checks a logon against the server before anyone keeps it: with a
    // share name the share is mounted with it on a fresh directory, which
    // from then on serves the share (an earlier mount of the share stays
    // for whoever still reads through it, until the manager ends); without
    // one the host's share list is asked with it. A share already served by
    // a mount this check made with the very logon in force is not mounted
    // again. Empty on success; AccessDenied when the server refused the
    // logon, NotReady when the server could not be asked.
    Common::Error CheckLogon(HostInfo* host, const std::u16string& share,
                             const std::u16string& user, const std::u16string& password);
    // Whether the calling thread is answering this manager's logon prompt:
    // the browser's own retry then checks what is handed in.
    static bool AnsweringPrompt();

protected:
    // The share access handler, asked with a directory of the host (141) or
    // the share (142) and the host's user name.
    bool askCredentials(HostInfo* host, const std::u16string& share) override;
    // The armed listener, once, with a new network root.
    void workgroupsChanged() override;

    VolHandler* CreateVolumeHandler() override;
    // The paths of the removable block devices, in the device table's order.
    virtual void RemovableDeviceList(std::vector<std::string>* out);

private:
    // The next empty letter from index i on, or kDrives.
    uint32_t NextEmptyLetter(uint32_t i) const;
    // The mounts the logon check made or replaced are unmounted and their
    // directories removed.
    void ReleaseLogonMounts();

    i_dir::notification* listener_ = nullptr;
    bool listener_armed_ = false;
    Processor::Mutex listener_mutex_;
    std::map<std::string, uint32_t> removable_letters_;
    bool scanned_ = false;
    // Under the data lock: directories the logon check mounted, and mounts
    // of a share that a checked logon replaced.
    std::set<std::string> logon_mounts_;
    std::set<std::string> retired_mounts_;
};

// The program's one manager: made on first use (at the start of the
// program's main work) and destroyed at exit.
LinuxMountManager& ProgramMountManager();
// The program manager's root directory (kind 138), where every file
// browser starts; owned by the manager.
rio_dir* GetMountRootDirectory();

class LinuxMountManager::LinuxMixedVolHandler : public VolumeMountManager::VolHandler {
public:
    LinuxMixedVolHandler() = default;
    ~LinuxMixedVolHandler() override;

    bool try_lock() override;
    bool DropDriver() override;
    rio_dir* OpenPath(const char16_t* path) override { return Mount(path); }
    // The kernel writes back by itself.
    void Dismount() override;

    rio_dir* Mount(const char16_t* path);
    // Unmounts a kernel mount and removes what it added; false while the
    // kernel refuses (busy), everything then stays.
    bool ReleaseKernelMount();

    bool KernelMounted() const;
    bool Mounted() const;
    uint32_t FileSystemType() const;
    std::string MountDirectory() const;
    std::string NodePath() const;

private:
    bool KernelMount(const char* name);
    // The type, recognised on first use.
    uint32_t RecogniseType();
    // A driver of one of the built-in kinds (probe slot), or null.
    FileSystemDriver* OpenBuiltIn(uint32_t slot);

    bool kernel_mounted_ = false;
    uint32_t mounted_ = 0;
    std::string mount_directory_;
    KernelPartitions::Lease lease_;
    bool type_known_ = false;
    uint32_t type_ = 0;
};

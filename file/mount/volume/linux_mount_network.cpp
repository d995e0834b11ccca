// The network half of LinuxMountManager: the browser's hooks, the network
// root's listener, the directories of the tree and the program's manager
// (the logon prompt is in share_logon_check.cpp).
#include "file/mount/mount_root_slot.h"
#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/optical_drives.h"
#include "file/mount/volume/share_access.h"
#include "file/native_name.h"
#include "file/posix_dir.h"
#include "network/dhcp_net.h"

LinuxMountManager::LinuxMountManager() {
    listener_mutex_.Init();
    SetFileNameCharset("utf8");
}

LinuxMountManager::~LinuxMountManager() {
    StopBrowseThread();
    ReleaseLogonMounts();
    i_dir::notification* listener = nullptr;
    {
        Processor::ScopedLock lock(listener_mutex_);
        listener = listener_;
        listener_ = nullptr;
        listener_armed_ = false;
    }
    if (listener) listener->Release();
    listener_mutex_.Destroy();
}

rio_dir* LinuxMountManager::OpenDirectory(uint32_t kind) {
    if (kind == kDriveLettersRoot || kind == NetKind::NetworkRoot)
        return new Directory(this, kind, nullptr, std::u16string());
    if (kind == FileType::SystemSettings) return GetCurrentPosixDir()->OpenKnownFolder(kind);
    return nullptr;
}

bool LinuxMountManager::HasNetwork() {
    auto* net = dynamic_cast<network::DHCPNet*>(network::NetConfig::Current());
    return net && net->hasInterfaces();
}

void LinuxMountManager::SetListener(i_dir::notification* listener) {
    if (listener) listener->AddRef();
    i_dir::notification* old = nullptr;
    {
        Processor::ScopedLock lock(listener_mutex_);
        old = listener_;
        listener_ = listener;
        listener_armed_ = listener != nullptr;
    }
    if (old) old->Release();
}

void LinuxMountManager::RearmListener() {
    Processor::ScopedLock lock(listener_mutex_);
    listener_armed_ = listener_ != nullptr;
}

void LinuxMountManager::workgroupsChanged() {
    i_dir::notification* noted = nullptr;
    {
        Processor::ScopedLock lock(listener_mutex_);
        if (listener_armed_ && listener_) {
            listener_armed_ = false;
            // A reference of this call's: a replacement meanwhile releases
            // only the manager's.
            noted = listener_;
            noted->AddRef();
        }
    }
    if (!noted) return;
    {
        Directory root(this, NetKind::NetworkRoot, nullptr, std::u16string());
        noted->DirectoryChanged(&root);
    }
    noted->Release();
}

LinuxMountManager& ProgramMountManager() {
    static LinuxMountManager manager;
    // The disc writer's drive list comes from this manager; gone before it.
    static LinuxOpticalDrives drives(manager);
    static const bool installed = (backupmedia::SetOpticalDriveMounts(&drives), true);
    (void)installed;
    // The layers below (the selection tree of a file backup) reach the
    // root through their slot once the manager exists.
    static const bool root_slot = (SetProgramMountRoot(&GetMountRootDirectory), true);
    (void)root_slot;
    return manager;
}

rio_dir* GetMountRootDirectory() {
    return ProgramMountManager().RootDirectory();
}

/*
 * Presents drive letters and the network neighbourhood as one directory tree. A directory is
 * described by its kind, its path and its workgroup: the root, the network root and a workgroup
 * have an empty path, while hosts, shares and share folders carry a UNC path. Listing first asks
 * the manager to browse and then walks its maps; opening a place on a share mounts the share and
 * goes on through the local file system. Host, share and workgroup records belong to the manager,
 * and their fields are read under its data lock. Results are reported through the directory's own
 * error, set or cleared by the methods.
 */
#include "file/mount/volume/mount_root.h"

#include <algorithm>
#include <vector>

#include "file/posix_dir.h"
#include "file/the_identifier.h"
#include "processor/catalogue.h"

namespace Err = Processor::Err;

namespace {

using Dir = LinuxMountManager::Directory;

// The display name of the network root's own entry.
constexpr uint32_t kComputersNearMe = 1602;

// The tag comparison is what makes the static_cast valid; an identifier of another class gives
// null, just like a missing one.
const char16_t* IdentifierName(const file_identifier* id) {
    if (!id || id->ClassTag() != the_identifier::Tag()) return nullptr;
    return static_cast<const the_identifier*>(id)->Text();
}

bool IsNet(const char16_t* name) {
    return name && network::upperCaseKey(name) == u"NET";
}

bool IsUnc(const std::u16string& path) {
    return path.size() > 1 && path[0] == u'\\' && path[1] == u'\\';
}

// The backslash that ends the host name and the one that ends the share
// name of a UNC path; false when either is missing or a name is empty.
bool SplitUnc(const std::u16string& path, size_t* host_end, size_t* share_end) {
    if (!IsUnc(path)) return false;
    *host_end = path.find(u'\\', 2);
    // For \\srv\data\a the two searches give 5 and 10. A position of 2 means that the host name is
    // empty, and \\srv\data without a closing backslash fails at the second search. The output
    // values may already be written when the answer is false.
    if (*host_end == std::u16string::npos || *host_end == 2) return false;
    *share_end = path.find(u'\\', *host_end + 1);
    return *share_end != std::u16string::npos && *share_end != *host_end + 1;
}

// OpenDirectory derives the kind of a UNC path from this count. Forward slashes do not count.
size_t Backslashes(const std::u16string& path) {
    size_t n = 0;
    for (char16_t c : path) n += c == u'\\';
    return n;
}

// Cuts the text to capacity - 1 units and ends it with a zero: with a capacity of 4, "label"
// becomes "lab". A null buffer or a capacity of 0 writes nothing.
void CopyLabel(const std::u16string& text, char16_t* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return;
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

// The kinds whose path names a host, so that HostOf and RefreshWorkgroup have something to look
// up.
bool OnHost(uint32_t kind) {
    return kind == NetKind::ShareFolder || kind == NetKind::Host || kind == NetKind::Share;
}

}  // namespace

// The directory.

Dir::Directory(LinuxMountManager* manager, uint32_t kind, Workgroup* workgroup, std::u16string path)
    : MountManager::Directory(manager, std::move(path)),
      lmm_(manager),
      kind_(kind),
      workgroup_(workgroup) {}

Dir::~Directory() = default;

const void* Dir::Tag() noexcept {
    // The address of this variable is the class's identity; its value is not used.
    static const char tag = 0;
    return &tag;
}

const void* Dir::ClassTag() const noexcept {
    return Tag();
}

// Clears the error on success too, so that a caller's following Failed() test sees this result and
// not an older one.
void Dir::KeepError(const Common::Error& error) {
    if (error)
        SetError(error);
    else
        ResetError();
}

std::u16string Dir::HostNameOf() const {
    if (!IsUnc(path_)) return {};
    const size_t end = path_.find(u'\\', 2);
    return path_.substr(2, end == std::u16string::npos ? end : end - 2);
}

std::u16string Dir::ShareNameOf() const {
    size_t host_end = 0, share_end = 0;
    if (!SplitUnc(path_, &host_end, &share_end)) return {};
    return path_.substr(host_end + 1, share_end - host_end - 1);
}

// Looks up the host with FindHost, where HostOf uses FindOrResolveHost. The cached workgroup_ then
// follows the host's record, so code that reads workgroup_ for a directory on a host calls this
// first. An unknown host leaves workgroup_ as it was.
Dir::Host* Dir::RefreshWorkgroup() {
    if (!OnHost(kind_)) return nullptr;
    const std::u16string name = HostNameOf();
    if (name.empty()) return nullptr;
    Host* host = lmm_->FindHost(name, workgroup_);
    if (host) {
        Processor::ScopedLock lock(lmm_->DataLock());
        workgroup_ = host->workgroup;
    }
    return host;
}

Dir::Host* Dir::HostOf() {
    const std::u16string name = HostNameOf();
    if (name.empty()) return nullptr;
    Host* host = lmm_->FindOrResolveHost(name, workgroup_);
    if (host) {
        Processor::ScopedLock lock(lmm_->DataLock());
        workgroup_ = host->workgroup;
    }
    return host;
}

MountManager::DriveRef Dir::HandlerForPath(std::u16string& path) const {
    // For UNC paths this directory acts as the drive handler itself, since no letter stands behind
    // them; the cast is needed because the method is const.
    if (IsUnc(path)) return DriveRef(const_cast<Dir*>(this));
    return MountManager::Directory::HandlerForPath(path);
}

rio_dir* Dir::OpenDirectory(const char16_t* name) {
    ResetError();
    if (!name) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    std::u16string use(name);
    // The parent of a host is its workgroup, which the UNC path does not contain, so the path
    // rules below could not find it.
    if (!path_.empty() && kind_ == NetKind::Host && use == u"..") {
        RefreshWorkgroup();
        return new Directory(lmm_, NetKind::Workgroup, workgroup_, std::u16string());
    }
    // An empty path marks the levels that exist only in this tree. A name containing a slash,
    // backslash or colon is a path rather than an entry, and goes to the path rules below.
    if (path_.empty() && use.find_first_of(u"/\\:") == std::u16string::npos) {
        if (kind_ == NetKind::NetworkRoot) {
            if (use == u".")
                return new Directory(lmm_, NetKind::NetworkRoot, nullptr, std::u16string());
            // An unknown workgroup is still opened: its listing then fails.
            if (use != u"..")
                return new Directory(lmm_, NetKind::Workgroup, lmm_->FindWorkgroup(use),
                                     std::u16string());
            // ".." leads to the root, with the path rules below.
        } else if (kind_ == NetKind::Workgroup) {
            if (use == u".")
                return new Directory(lmm_, NetKind::Workgroup, workgroup_, std::u16string());
            if (use == u"..")
                return new Directory(lmm_, NetKind::NetworkRoot, nullptr, std::u16string());
            // The host name srv becomes \\srv and then takes the same way as a UNC path typed in
            // full.
            use = u"\\\\" + use;
        } else if (kind_ == kDriveLettersRoot && IsNet(use.c_str())) {
            return new Directory(lmm_, NetKind::NetworkRoot, nullptr, std::u16string());
        }
    }
    std::u16string combined;
    if (path_.empty() && use == u"..") {
        combined.clear();  // above the network root lies the root
    } else if (!CombinePath(use.c_str(), combined) ||
               (combined.size() > 3 && combined.compare(0, 4, u"\\\\?\\") == 0)) {
        // The raw form names no drive and no network place.
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    // An empty result means that the path led above the drives, so the letter root is opened.
    if (combined.empty()) return new Directory(lmm_, kDriveLettersRoot, nullptr, std::u16string());
    if (combined[0] != u'\\') return new Directory(lmm_, FileType::Directory, nullptr, combined);
    // Does nothing unless this directory lies on a host; otherwise workgroup_ is brought up to
    // date before the new directory inherits it.
    RefreshWorkgroup();
    const size_t n = Backslashes(combined);
    const uint32_t kind = n == 3   ? NetKind::Host
                          : n == 4 ? NetKind::Share
                          : n >= 5 ? NetKind::ShareFolder
                                   : FileType::Directory;
    return new Directory(lmm_, kind, workgroup_, std::move(combined));
}

i_dir::iterator* Dir::Iterate() {
    switch (kind_) {
        case kDriveLettersRoot:
            // Without a network interface the plain listing of the letters below is used, which
            // has no "net" entry.
            if (!lmm_->HasNetwork()) break;
            ResetError();
            return new LetterIteratorWithNetwork(lmm_);
        case NetKind::NetworkRoot: {
            // MapIterator reads the record it is given without a null test, so one is made only
            // after the browse call has reported no error. The same order holds for the two cases
            // below.
            KeepError(lmm_->EnsureBrowsed());
            return Failed() ? nullptr : new MapIterator(lmm_);
        }
        case NetKind::Workgroup: {
            KeepError(lmm_->BrowseWorkgroup(workgroup_));
            return Failed() ? nullptr : new MapIterator(lmm_, workgroup_);
        }
        case NetKind::Host: {
            Host* host = HostOf();
            KeepError(lmm_->BrowseShares(host));
            return Failed() ? nullptr : new MapIterator(lmm_, host);
        }
        default:
            break;
    }
    return MountManager::Directory::Iterate();
}

// At the network levels the answer is a SelfIterator holding one name. Where a record is found,
// the name is copied from it under the data lock, so the entry shows the record's spelling instead
// of the caller's.
i_dir::iterator* Dir::FindEntry(const char16_t* name) {
    switch (kind_) {
        case kDriveLettersRoot:
            if (!IsNet(name)) break;
            if (!lmm_->HasNetwork()) {
                RecordError(COMMON_HERE, Err::OpenError);
                return nullptr;
            }
            ResetError();
            return new SelfIterator(NetKind::NetworkRoot, u"net");
        case NetKind::NetworkRoot: {
            Workgroup* wg = name ? lmm_->FindWorkgroup(name) : nullptr;
            if (!wg) {
                RecordError(COMMON_HERE, Err::OpenError);
                return nullptr;
            }
            std::u16string found;
            {
                Processor::ScopedLock lock(lmm_->DataLock());
                found = wg->name;
            }
            ResetError();
            return new SelfIterator(NetKind::Workgroup, found);
        }
        case NetKind::Workgroup: {
            Host* host = (workgroup_ && name && name[0]) ? lmm_->FindOrResolveHost(name, workgroup_)
                                                         : nullptr;
            std::u16string found;
            bool here = false;
            if (host) {
                Processor::ScopedLock lock(lmm_->DataLock());
                // The lookup may yield a host that belongs to another workgroup; such a host is
                // not an entry of this one.
                here = host->workgroup == workgroup_;
                found = host->name;
            }
            if (!here) {
                RecordError(COMMON_HERE, Err::OpenError);
                return nullptr;
            }
            ResetError();
            return new SelfIterator(NetKind::Host, found);
        }
        case NetKind::Host: {
            Host* host = HostOf();
            if (!host || !name || !name[0]) {
                RecordError(COMMON_HERE, Err::OpenError);
                return nullptr;
            }
            // A share the host did not list is still answered: opening it
            // tries to mount a share of that name.
            std::u16string found(name);
            if (network::SambaBrowser::ShareInfo* share = lmm_->FindShare(host, found)) {
                Processor::ScopedLock lock(lmm_->DataLock());
                found = share->name;
            }
            ResetError();
            return new SelfIterator(NetKind::Share, found);
        }
        default:
            break;
    }
    return MountManager::Directory::FindEntry(name);
}

i_dir::iterator* Dir::FindEntryById(const file_identifier* id) {
    // The name is null for an identifier of another class. The network levels pass that on,
    // because FindEntry answers a null name with OpenError.
    const char16_t* name = IdentifierName(id);
    if (kind_ == kDriveLettersRoot) {
        if (!name) {
            RecordError(COMMON_HERE, Err::OpenError);
            return nullptr;
        }
        // Going through FindEntry repeats the check for a network, so an old identifier of "net"
        // fails once the network is gone.
        if (IsNet(name)) return FindEntry(u"net");
    } else if (kind_ == NetKind::NetworkRoot || kind_ == NetKind::Workgroup ||
               kind_ == NetKind::Host) {
        return FindEntry(name);
    }
    return MountManager::Directory::FindEntryById(id);
}

// An empty name is the failure signal of the whole switch: each case fills it when its record is
// found, and the test at the end turns a missing one into OpenError.
i_dir::iterator* Dir::GetOwnEntry() {
    std::u16string name;
    uint32_t kind = kind_;
    switch (kind_) {
        case NetKind::NetworkRoot:
            if (lmm_->HasNetwork()) name = u"net";
            break;
        case NetKind::Workgroup:
            if (workgroup_) {
                Processor::ScopedLock lock(lmm_->DataLock());
                name = workgroup_->name;
            }
            break;
        case NetKind::Host:
        case NetKind::Share: {
            Host* host = HostOf();
            if (!host) break;
            if (kind_ == NetKind::Host) {
                Processor::ScopedLock lock(lmm_->DataLock());
                name = host->name;
                break;
            }
            // The name from the path is kept when the host did not list the share; a listed share
            // replaces it with the record's spelling.
            name = ShareNameOf();
            if (network::SambaBrowser::ShareInfo* share = lmm_->FindShare(host, name)) {
                Processor::ScopedLock lock(lmm_->DataLock());
                name = share->name;
            }
            break;
        }
        default:
            return MountManager::Directory::GetOwnEntry();
    }
    if (name.empty()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    ResetError();
    return new SelfIterator(kind, name);
}

uint32_t Dir::GetDirectoryType() {
    switch (kind_) {
        case kDriveLettersRoot:
        case NetKind::NetworkRoot:
        case NetKind::Workgroup:
        case NetKind::Host:
            return FileType::UnspecifiedDirectory;
        // A share's root and the folders below it are reported alike, although kind_ keeps them
        // apart.
        case NetKind::Share:
        case NetKind::ShareFolder:
            return NetKind::ShareFolder;
        default:
            return MountManager::Directory::GetDirectoryType();
    }
}

void Dir::GetVolumeLabel(char16_t* buffer, uint32_t capacity) {
    if (kind_ == FileType::Directory) {
        MountManager::Directory::GetVolumeLabel(buffer, capacity);
        return;
    }
    // The buffer is emptied first, so every error return below leaves an empty label instead of
    // old contents.
    CopyLabel(std::u16string(), buffer, capacity);
    if (kind_ != NetKind::Host && kind_ != NetKind::Share) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    Host* host = HostOf();
    if (!host) {
        RecordError(COMMON_HERE, Err::OpenError);
        return;
    }
    std::u16string label;
    if (kind_ == NetKind::Host) {
        // The workgroup pointer is copied under the lock, which is released before BrowseWorkgroup
        // runs and taken again for the comment. The data lock is thus not held across the browse.
        Workgroup* wg = nullptr;
        {
            Processor::ScopedLock lock(lmm_->DataLock());
            wg = host->workgroup;
        }
        // The comment comes with the workgroup's host list; without it the
        // label is what is known.
        (void)lmm_->BrowseWorkgroup(wg);
        Processor::ScopedLock lock(lmm_->DataLock());
        label = host->comment;
    } else {
        KeepError(lmm_->BrowseShares(host));
        if (Failed()) return;
        // A share that the host did not list has no label, even though FindEntry would accept its
        // name.
        network::SambaBrowser::ShareInfo* share = lmm_->FindShare(host, ShareNameOf());
        if (!share) {
            RecordError(COMMON_HERE, Err::OpenError);
            return;
        }
        Processor::ScopedLock lock(lmm_->DataLock());
        label = share->comment;
    }
    ResetError();
    CopyLabel(label, buffer, capacity);
}

int32_t Dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    if (kind_ != NetKind::NetworkRoot && kind_ != NetKind::Workgroup && kind_ != NetKind::Host)
        return MountManager::Directory::CompareIdentifiers(a, b);
    ResetError();
    // Names are compared by their upper-case keys, so Srv and SRV give 0. A missing name counts as
    // empty and sorts before the others.
    const char16_t* na = IdentifierName(a);
    const char16_t* nb = IdentifierName(b);
    const std::u16string ka = network::upperCaseKey(na ? na : u"");
    const std::u16string kb = network::upperCaseKey(nb ? nb : u"");
    return ka.compare(kb) < 0 ? -1 : (ka == kb ? 0 : 1);
}

// For the levels decided here, 0 means the same place, 1 that the other directory lies below this
// one, and 2 neither. A host against one of its own shares gives 1, the share against its host 2.
// Two drive paths, or two places on the same host's shares, are left to the base's comparison.
int32_t Dir::CompareDirectory(i_dir* other_dir) {
    auto* other = dynamic_cast<Dir*>(other_dir);
    if (!other) return 2;
    const uint32_t theirs = other->kind_;
    const auto base = [&] { return MountManager::Directory::CompareDirectory(other_dir); };
    // Two unknown hosts compare equal here as well, and the base's comparison then decides.
    const auto same_host = [&] { return RefreshWorkgroup() == other->RefreshWorkgroup(); };
    // 1 when the other's host is known and lies in this workgroup.
    const auto in_workgroup = [&] {
        // The refresh has to come before the comparison, because it may change the other
        // directory's workgroup_.
        Host* host = other->RefreshWorkgroup();
        return host && other->workgroup_ == workgroup_ ? 1 : 2;
    };
    const auto hosts = [&](int32_t same) {
        Host* mine = RefreshWorkgroup();
        Host* their_host = other->RefreshWorkgroup();
        // Without records there is nothing to tell the hosts apart by, so the base decides; if
        // just one is known, the places count as different.
        if (!mine && !their_host) return base();
        if (mine != their_host) return 2;
        return same;
    };
    switch (kind_) {
        case FileType::Directory:
            return theirs == FileType::Directory ? base() : 2;
        case NetKind::ShareFolder:
            return theirs == NetKind::ShareFolder && same_host() ? base() : 2;
        case kDriveLettersRoot:
            return theirs == kDriveLettersRoot ? 0 : 1;
        case NetKind::NetworkRoot:
            if (theirs == NetKind::NetworkRoot) return 0;
            // Drive paths and the letter root do not lie below the network; the remaining kinds
            // do.
            return theirs == FileType::Directory || theirs == kDriveLettersRoot ? 2 : 1;
        case NetKind::Workgroup:
            if (theirs == NetKind::Workgroup) return other->workgroup_ == workgroup_ ? 0 : 2;
            if (OnHost(theirs)) return in_workgroup();
            return 2;
        case NetKind::Host:
            if (theirs == NetKind::Host) return hosts(0);
            if (theirs == NetKind::Share || theirs == NetKind::ShareFolder) return hosts(1);
            return 2;
        case NetKind::Share:
            if (theirs == NetKind::Share || theirs == NetKind::ShareFolder)
                return same_host() ? base() : 2;
            return 2;
        default:
            return 2;
    }
}

// Takes a logon for a host, a share or the defaults, answers a request for logon information, and
// leaves other messages to the base. A null user or password in the message is passed to the
// setters as null, which keeps it distinct from an empty one.
void Dir::Control(control_message* message) {
    if (message && message->tag == ControlTag::ShareCredentials) {
        const auto* m = static_cast<ShareCredentialsMessage*>(message);
        std::u16string user, password;
        if (m->user) user = m->user;
        if (m->password) password = m->password;
        // The host and share the logon is for: this directory's own, or
        // those a record's UNC path names.
        Host* host = nullptr;
        std::u16string share;
        const std::u16string path = m->path ? m->path : u"";
        if (OnHost(kind_)) {
            host = HostOf();
            share = ShareNameOf();
        } else if (IsUnc(path)) {
            // Either kind of slash separates the parts, and the end of the text closes the last
            // one: \\srv\data gives host_end 5 and share_end 9, so the share is "data". With \\srv
            // alone the share stays empty, and the check is made against the host.
            const size_t host_end = std::min(path.find_first_of(u"\\/", 2), path.size());
            if (host_end > 2) {
                host = lmm_->FindOrResolveHost(path.substr(2, host_end - 2), workgroup_);
                if (host_end < path.size()) {
                    const size_t share_end =
                        std::min(path.find_first_of(u"\\/", host_end + 1), path.size());
                    share = path.substr(host_end + 1, share_end - host_end - 1);
                }
            }
        }
        const auto wipe = [&password] {
            // The writes go through a volatile pointer so that the compiler does not drop them as
            // stores nobody reads. Both ways out of this branch, refusal and success, call it.
            for (char16_t& c : password) *const_cast<volatile char16_t*>(&c) = 0;
        };
        // A logon is kept only once the server took it; inside the tree's
        // own prompt the browser's retry is that check.
        if (host && (m->user || m->password) && !LinuxMountManager::AnsweringPrompt()) {
            // A refusal returns before the setters below, so the logon in force stays unchanged.
            const Common::Error refused = lmm_->CheckLogon(host, share, user, password);
            if (refused) {
                wipe();
                SetError(refused);
                return;
            }
        }
        if (OnHost(kind_)) {
            lmm_->SetCredentials(host, m->user ? &user : nullptr,
                                 m->password ? &password : nullptr);
        } else {
            lmm_->SetDefaultCredentials(m->user ? &user : nullptr,
                                        m->password ? &password : nullptr);
            // A record naming a place on a host is that host's logon too: a
            // host that took the defaults once keeps them, so a corrected
            // password would otherwise never reach it.
            if (host)
                lmm_->SetCredentials(host, m->user ? &user : nullptr,
                                     m->password ? &password : nullptr);
        }
        // The copies on the stack are not left behind.
        wipe();
        ResetError();
        return;
    }
    if (message && message->tag == ShareLogonMessage::kTag) {
        // Logon information belongs to a host, so the levels above and drive folders answer
        // NotSupported.
        if (!OnHost(kind_)) {
            RecordError(COMMON_HERE, Err::NotSupported);
            return;
        }
        lmm_->GetLogonInfo(HostOf(), static_cast<ShareLogonMessage*>(message)->info);
        ResetError();
        return;
    }
    MountManager::Directory::Control(message);
}

void Dir::Subscribe(notification* target) {
    if (kind_ != NetKind::NetworkRoot) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    // The manager holds a single listener, so a new target replaces the previous one for all
    // directories of the network root, and null removes it.
    lmm_->SetListener(target);
    ResetError();
}

void Dir::ResumeWatching() {
    if (kind_ != NetKind::NetworkRoot) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    // A notification disarms the listener when it is sent; without this call the subscriber hears
    // of no further change.
    lmm_->RearmListener();
    ResetError();
}

// Turns a UNC path into a path below the share's mount directory, mounting the share if need be.
// The local path is written on success only; on failure the error is set, with the code for
// renaming or for opening as the caller asked.
bool Dir::LocalSharePath(const std::u16string& unc, std::u16string* local, bool rename) {
    const uint32_t refused = rename ? Err::RenameError : Err::OpenError;
    size_t host_end = 0, share_end = 0;
    if (unc.size() <= 5 || !SplitUnc(unc, &host_end, &share_end)) {
        RecordError(COMMON_HERE, refused);
        return false;
    }
    // The rest becomes plain components below the mount point only.
    std::vector<std::u16string> parts;
    // The components are checked before the host is looked up or the share mounted, so a refused
    // path causes no network access. A ".." would climb out of the mount directory; empty parts
    // and "." are dropped. Forward slashes split as well, because the local file system would take
    // them as separators.
    for (size_t at = share_end + 1; at < unc.size();) {
        size_t end = unc.find_first_of(u"\\/", at);
        if (end == std::u16string::npos) end = unc.size();
        std::u16string part = unc.substr(at, end - at);
        if (part == u"..") {
            RecordError(COMMON_HERE, refused);
            return false;
        }
        if (!part.empty() && part != u".") parts.push_back(std::move(part));
        at = end + 1;
    }
    RefreshWorkgroup();
    Host* host = lmm_->FindOrResolveHost(unc.substr(2, host_end - 2), workgroup_);
    if (!host) {
        RecordError(COMMON_HERE, refused);
        return false;
    }
    std::u16string mount;
    Common::Error error =
        lmm_->MountShare(host, unc.substr(host_end + 1, share_end - host_end - 1), mount);
    if (error) {
        // A plain open failure is reported as a rename failure here; other errors, such as a
        // refused logon, keep their own code.
        if (rename && error.Code() == Err::OpenError)
            RecordError(COMMON_HERE, Err::RenameError);
        else
            SetError(error);
        return false;
    }
    *local = mount;
    // With the share mounted on /mnt/x, \\srv\data\a\.\b becomes /mnt/x/a/b.
    for (const auto& part : parts) *local += u"/" + part;
    return true;
}

rio_dir* Dir::OpenSharePath(const char16_t* path) {
    std::u16string local;
    // A null path becomes an empty one, which LocalSharePath refuses with OpenError.
    if (!LocalSharePath(path ? path : u"", &local, false)) return nullptr;
    // A directory of our own: the shared one's error is no one's to take.
    posix_dir root("/");
    rio_dir* d = root.OpenDirectory(local.c_str());
    if (!d) {
        // The error lies in the temporary directory and has to be moved here before that one goes
        // out of scope.
        SetError(root.TakeError());
        return nullptr;
    }
    ResetError();
    return d;
}

// Handles renames between two UNC paths on one share; the base gets the rest, including names that
// cannot be combined. Both paths are translated to local ones first, and the rename itself is then
// a local one inside the mount.
void Dir::Rename(const char16_t* old_name, const char16_t* new_name) {
    std::u16string a, b;
    if (!old_name || !new_name || !CombinePath(old_name, a) || !CombinePath(new_name, b) ||
        a.size() <= 6 || b.size() <= 6 || !IsUnc(a) || !IsUnc(b)) {
        MountManager::Directory::Rename(old_name, new_name);
        return;
    }
    size_t ha = 0, sa = 0, hb = 0, sb = 0;
    if (!SplitUnc(a, &ha, &sa) || !SplitUnc(b, &hb, &sb)) {
        RecordError(COMMON_HERE, Err::RenameError);
        return;
    }
    const std::u16string place_a = a.substr(0, sa + 1), place_b = b.substr(0, sb + 1);
    if (place_a != place_b && network::upperCaseKey(place_a) != network::upperCaseKey(place_b)) {
        // Across shares a rename would have to copy: refused.
        RecordError(COMMON_HERE, Err::RenameError);
        return;
    }
    // The share's root itself is not renamed.
    if (a.size() == sa + 1 || b.size() == sb + 1) {
        RecordError(COMMON_HERE, Err::RenameError);
        return;
    }
    std::u16string local_a, local_b;
    // The first path is translated before the second, so a failure here leaves nothing renamed;
    // the error is already set.
    if (!LocalSharePath(a, &local_a, true)) return;
    // The same share: the second path reuses the mount.
    if (!LocalSharePath(place_a + b.substr(sb + 1), &local_b, true)) return;
    posix_dir root("/");
    root.Rename(local_a.c_str(), local_b.c_str());
    KeepError(root.TakeError());
}

// The letters, then "net".

LinuxMountManager::LetterIteratorWithNetwork::LetterIteratorWithNetwork(
    const LinuxMountManager* manager)
    : MountManager::LetterIterator(manager) {
    // With no letter in use the base iterator ends at once; its end is turned into the "net"
    // entry, so the listing is never empty.
    if (ErrorCode() == Err::EndOfFile) {
        on_network_ = true;
        ResetError();
    }
}

void LinuxMountManager::LetterIteratorWithNetwork::Next() {
    if (Failed()) return;
    // The "net" entry comes last, so the step after it is the real end.
    if (on_network_) {
        RecordError(COMMON_HERE, Err::EndOfFile);
        return;
    }
    MountManager::LetterIterator::Next();
    // Only the end of the letters leads on to "net"; another error of the base stays and stops the
    // iteration.
    if (ErrorCode() == Err::EndOfFile) {
        on_network_ = true;
        ResetError();
    }
}

file_identifier* LinuxMountManager::LetterIteratorWithNetwork::GetIdentifier() {
    if (Failed()) return nullptr;
    if (on_network_) return new the_identifier(u"net", nullptr, 0);
    return MountManager::LetterIterator::GetIdentifier();
}

const char16_t* LinuxMountManager::LetterIteratorWithNetwork::GetName() {
    if (Failed()) return nullptr;
    return on_network_ ? u"net" : MountManager::LetterIterator::GetName();
}

uint32_t LinuxMountManager::LetterIteratorWithNetwork::GetType() {
    if (Failed()) return FileType::UnspecifiedDirectory;
    return on_network_ ? NetKind::NetworkRoot : MountManager::LetterIterator::GetType();
}

// One entry for a directory itself.

LinuxMountManager::SelfIterator::SelfIterator(uint32_t kind, std::u16string name)
    : kind_(kind), name_(std::move(name)) {}

void LinuxMountManager::SelfIterator::Next() {
    // There is no second entry to move to. An error that is already set is kept, so repeated calls
    // do not replace it.
    if (Succeeded()) RecordError(COMMON_HERE, Err::NotSupported);
}

file_identifier* LinuxMountManager::SelfIterator::GetIdentifier() {
    return new the_identifier(name_.c_str(), nullptr, 0);
}

const char16_t* LinuxMountManager::SelfIterator::GetSecondaryName() {
    // Only the network root has a display name of its own; elsewhere the entry's name is used, and
    // that pointer is valid as long as this iterator.
    if (kind_ != NetKind::NetworkRoot) return name_.c_str();
    const char16_t* text = Processor::MessageText(kComputersNearMe);
    // Without a catalogue the entry still shows a name.
    return text && text[0] ? text : name_.c_str();
}

// The browser's maps.

LinuxMountManager::MapIterator::MapIterator(LinuxMountManager* manager)
    : manager_(manager), kind_(NetKind::Workgroup), keys_(manager->WorkgroupKeys()) {
    // Workgroups are walked by a key list taken at construction, whereas hosts and shares are
    // walked in the manager's own maps; that is why the other two constructors take the data lock.
    key_at_ = keys_.begin();
    if (!Load()) RecordError(COMMON_HERE, Err::EndOfFile);
}

LinuxMountManager::MapIterator::MapIterator(LinuxMountManager* manager,
                                            Directory::Workgroup* workgroup)
    : manager_(manager), kind_(NetKind::Host), workgroup_(workgroup) {
    {
        Processor::ScopedLock lock(manager_->DataLock());
        host_at_ = workgroup_->hosts.begin();
    }
    if (!Load()) RecordError(COMMON_HERE, Err::EndOfFile);
}

LinuxMountManager::MapIterator::MapIterator(LinuxMountManager* manager, Directory::Host* host)
    : manager_(manager), kind_(NetKind::Share), host_(host) {
    {
        Processor::ScopedLock lock(manager_->DataLock());
        share_at_ = host_->shares.begin();
    }
    if (!Load()) RecordError(COMMON_HERE, Err::EndOfFile);
}

// Copies the current entry's name into name_, so GetName and GetIdentifier need no lock. False
// means that there is no entry, which the callers turn into EndOfFile.
bool LinuxMountManager::MapIterator::Load() {
    name_.clear();
    if (kind_ == NetKind::Workgroup) {
        // A workgroup is never removed: the key finds its record.
        if (key_at_ == keys_.end()) return false;
        Directory::Workgroup* wg = manager_->FindWorkgroup(*key_at_);
        // A key without a record ends the listing here, even if more keys follow.
        if (!wg) return false;
        Processor::ScopedLock lock(manager_->DataLock());
        name_ = wg->name;
        return true;
    }
    Processor::ScopedLock lock(manager_->DataLock());
    if (kind_ == NetKind::Host) {
        if (host_at_ == workgroup_->hosts.end()) return false;
        name_ = host_at_->second.name;
    } else {
        if (share_at_ == host_->shares.end()) return false;
        name_ = share_at_->second.name;
    }
    return true;
}

void LinuxMountManager::MapIterator::Next() {
    // Once EndOfFile is recorded nothing moves any more, which keeps key_at_ from being advanced
    // past the end of the list.
    if (Failed()) return;
    bool more = false;
    if (kind_ == NetKind::Workgroup) {
        more = ++key_at_ != keys_.end();
    } else {
        // The lock covers just the step in the map and is released before Load takes it again. The
        // position is tested before it is advanced, because stepping on from end() is undefined.
        Processor::ScopedLock lock(manager_->DataLock());
        if (kind_ == NetKind::Host)
            more = host_at_ != workgroup_->hosts.end() && ++host_at_ != workgroup_->hosts.end();
        else
            more = share_at_ != host_->shares.end() && ++share_at_ != host_->shares.end();
    }
    if (!more || !Load()) RecordError(COMMON_HERE, Err::EndOfFile);
}

file_identifier* LinuxMountManager::MapIterator::GetIdentifier() {
    if (Failed() || name_.empty()) return nullptr;
    return new the_identifier(name_.c_str(), nullptr, 0);
}

const char16_t* LinuxMountManager::MapIterator::GetName() {
    // The pointer refers to name_, so it holds until the next call of Next, which rewrites the
    // name.
    return Failed() ? nullptr : name_.c_str();
}

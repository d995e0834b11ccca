// The check of a logon handed to the network tree: the server is asked with
// it before it is kept, so that a wrong password is refused where it was
// typed instead of being stored beside a mount made with another logon.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/share_access.h"
#include "network/samba_helper.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"

namespace Err = Processor::Err;

namespace {

// Deep enough for the browser's own limit on names and secrets.
constexpr size_t kTextCapacity = 256;

// A count for each thread, so that nested prompts work and a prompt on one thread does not show on
// another.
thread_local int g_answering_prompt = 0;

// The stack buffer is wiped through a volatile pointer so that the compiler cannot drop the
// writes. The returned string is another copy, which the caller has to wipe when it holds a
// secret.
std::string Utf8(const std::u16string& text) {
    char buffer[kTextCapacity + 1];
    const size_t n = network::toUtf8(text, buffer, kTextCapacity);
    std::string out(buffer, n);
    volatile char* wipe = buffer;
    for (size_t i = 0; i < sizeof(buffer); ++i) wipe[i] = 0;
    return out;
}

// clear() alone would only reset the length and leave the characters in memory, so they are
// overwritten first.
void Wipe(std::string& text) {
    for (char& c : text) *const_cast<volatile char*>(&c) = 0;
    text.clear();
}

void IgnoreLine(const std::string&, void*) {}

}  // namespace

bool LinuxMountManager::AnsweringPrompt() {
    return g_answering_prompt > 0;
}

// Counted around the prompt in askCredentials.
struct AnsweringPromptScope {
    AnsweringPromptScope() { ++g_answering_prompt; }
    ~AnsweringPromptScope() { --g_answering_prompt; }
};

bool LinuxMountManager::askCredentials(HostInfo* host, const std::u16string& share) {
    ShareAccessHandler handler = GetShareAccessHandler();
    // A null handler is also what a thread under NetInteractiveGuard gets, so it answers false
    // without a question.
    if (!handler || !host) return false;
    std::u16string name, user;
    WorkgroupInfo* workgroup = nullptr;
    {
        // Credentials are the host's: its own lock first, then the data lock.
        Processor::ScopedLock host_lock(host->lock);
        Processor::ScopedLock lock(DataLock());
        name = host->name;
        user = host->user;
        workgroup = host->workgroup;
    }
    // Host SERVER gives "\\SERVER\", and with share DOCS "\\SERVER\DOCS\".
    std::u16string unc = u"\\\\" + name + u"\\";
    if (!share.empty()) unc += share + u"\\";
    Directory place(this, share.empty() ? NetKind::Host : NetKind::Share, workgroup,
                    std::move(unc));
    AnsweringPromptScope scope;
    // Both locks are free again here, because the handler may wait long for the user and
    // CheckLogon takes the same locks. The directory and the user name live only for this call, so
    // the handler must not keep the pointers.
    return handler(&place, user.c_str());
}

// Without a share the logon is tried by listing the host's shares; with one, by really mounting
// it, and a successful mount is kept as the share's mount point. The logon itself is not written
// to the host here. Each return after the secret's conversion wipes it first.
Common::Error LinuxMountManager::CheckLogon(HostInfo* host, const std::u16string& share,
                                            const std::u16string& user,
                                            const std::u16string& password) {
    if (!host || !host->lock) return Common::Error(COMMON_HERE, Err::OpenError);
    if (!ResolveHostAddress(host)) return Common::Error(COMMON_HERE, Err::NotReady);
    std::string user_utf8 = Utf8(user);
    std::string secret = Utf8(password);
    std::string address, name, share_utf8;
    const std::u16string key = network::upperCaseKey(share);
    {
        Processor::ScopedLock host_lock(*host->lock);
        Processor::ScopedLock lock(DataLock());
        address = host->address;
        name = host->name_utf8;
        if (!share.empty()) {
            auto it = host->shares.find(key);
            if (it != host->shares.end()) {
                share_utf8 = it->second.name_utf8;
                const std::string point = Utf8(it->second.mount_point);
                // The mount proves the logon only if it was made by this check and the host holds
                // the same user and password; otherwise the server is asked again.
                if (logon_mounts_.count(point) && host->user_utf8 == user_utf8 &&
                    host->password_utf8 == secret) {
                    Wipe(secret);
                    return {};
                }
            }
        }
    }
    // The spelling already known for the share is preferred; the caller's is used for a share that
    // is not listed.
    if (!share.empty() && share_utf8.empty()) share_utf8 = Utf8(share);
    int code = -1;
    if (share.empty()) {
        network::HelperArgs args = network::SharesWithUserTemplate();
        args[2] = address.c_str();
        args[3] = name.c_str();
        args[4] = user_utf8.c_str();
        // The argument list carries only a placeholder, and the password travels separately
        // through the pointer.
        args[5] = network::kSecretPlaceholder;
        code = network::runSambaHelperAndWait(args, &IgnoreLine, nullptr, &secret);
        Wipe(secret);
    } else {
        if (share_utf8.empty()) {
            Wipe(secret);
            return Common::Error(COMMON_HERE, Err::OpenError);
        }
        std::string directory = Platform::Path("/mnt") + "/net_XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so directory holds the
        // real path from here on.
        if (!::mkdtemp(directory.data())) {
            Wipe(secret);
            return Common::Error(COMMON_HERE, Err::OpenError);
        }
        {
            // One mount of the host at a time, as the browser's own.
            Processor::ScopedLock host_lock(*host->lock);
            network::HelperArgs args = network::MountWithUserTemplate();
            args[2] = address.c_str();
            args[3] = name.c_str();
            args[4] = share_utf8.c_str();
            args[5] = directory.c_str();
            args[6] = user_utf8.c_str();
            args[7] = network::kSecretPlaceholder;
            code = network::runSambaHelperWithEnv(args, nullptr, &secret);
            Wipe(secret);
            if (code == 0) {
                std::u16string point;
                network::fromUtf8(directory.data(), directory.size(), point);
                Processor::ScopedLock lock(DataLock());
                // Creates the entry when the share was not known; an empty name shows that it is
                // new and needs its names filled in.
                ShareInfo& info = host->shares[key];
                if (info.name.empty()) {
                    info.name = share;
                    info.name_utf8 = share_utf8;
                }
                // The earlier mount may still be in use, so it is only noted here and unmounted
                // later by ReleaseLogonMounts.
                if (!info.mount_point.empty()) retired_mounts_.insert(Utf8(info.mount_point));
                info.mount_point = point;
                logon_mounts_.insert(directory);
            }
        }
        // A failed mount leaves just the empty directory, which is removed; after success it is
        // the mount point and must stay.
        if (code != 0) ::rmdir(directory.c_str());
    }
    if (code == 0) return {};
    return Common::Error(COMMON_HERE, code == 5 ? Err::AccessDenied : Err::NotReady);
}

void LinuxMountManager::ReleaseLogonMounts() {
    std::set<std::string> mounts;
    {
        // The paths are taken out under the lock and unmounted without it, since an unmount can
        // block. The set joins both lists without duplicates.
        Processor::ScopedLock lock(DataLock());
        mounts = retired_mounts_;
        mounts.insert(logon_mounts_.begin(), logon_mounts_.end());
        retired_mounts_.clear();
        logon_mounts_.clear();
    }
    for (const std::string& path : mounts) {
        // A busy mount fails with EBUSY and keeps its directory. EINVAL means that nothing is
        // mounted there, so the leftover directory can go; rmdir removes it only when empty.
        if (::umount2(path.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT)
            ::rmdir(path.c_str());
    }
}

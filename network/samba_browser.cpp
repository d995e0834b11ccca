#include "network/samba_browser.h"

#include <sys/mount.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/errors.h"
#include "network/net_config.h"
#include "network/samba_helper.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "processor/utf8.h"

namespace network {
namespace {

namespace Err = Processor::Err;

constexpr size_t kNameCapacity = 255;
constexpr size_t kSecretCapacity = 256;

std::string Utf8Name(const std::u16string& text) {
    char buffer[kNameCapacity + 1];
    const size_t n = toUtf8(text, buffer, kNameCapacity);
    return std::string(buffer, n);
}

Processor::Mutex* NewLock() {
    auto* m = new Processor::Mutex;
    m->Init();
    return m;
}

}  // namespace

std::string decodeHexEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(char(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16)));
            i += 4;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

size_t toUtf8(const std::u16string& text, char* buffer, size_t capacity) {
    std::string bytes;
    if (!Processor::Utf16ToUtf8Strict(text, bytes) || bytes.size() > capacity) return 0;
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (bytes.size() < capacity) buffer[bytes.size()] = '\0';
    return bytes.size();
}

bool fromUtf8(const char* bytes, size_t length, std::u16string& out) {
    return Processor::Utf8ToUtf16Strict(std::string_view(bytes, length), out);
}

std::u16string upperCaseKey(const std::u16string& text) {
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
    s.toUpper(icu::Locale::getRoot());
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), size_t(s.length()));
}

SambaBrowser::SambaBrowser() {
    pthread_cond_init(&wake_, nullptr);
    pthread_mutex_init(&browse_state_, nullptr);
    data_lock_.Init();
    helper_lock_.Init();
}

void SambaBrowser::StopBrowseThread() {
    pthread_mutex_lock(&browse_state_);
    Processor::Plain::ThreadHandle thread = browse_thread_;
    browse_thread_ = nullptr;
    pthread_mutex_unlock(&browse_state_);
    if (thread) {
        Processor::Plain::Thread::Join(thread);
        Processor::Plain::Thread::Release(thread);
    }
}

SambaBrowser::~SambaBrowser() {
    // A browse thread still running would use this object after it is gone:
    // wait for it (its runs are bounded).
    StopBrowseThread();

    for (auto& [wk, workgroup] : workgroups_) {
        for (auto& [hk, host] : workgroup.hosts) {
            for (auto& [sk, share] : host.shares) {
                if (share.mount_point.empty()) continue;
                const std::string path = Utf8Name(share.mount_point);
                if (path.empty()) continue;
                if (::umount2(path.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT)
                    RemoveMadeDirectory(path);
            }
            delete host.lock;
            host.lock = nullptr;
        }
    }
    helper_lock_.Destroy();
    data_lock_.Destroy();
    pthread_mutex_destroy(&browse_state_);
    pthread_cond_destroy(&wake_);
}

void SambaBrowser::RemoveMadeDirectory(const std::string& path) {
    if (made_directories_.erase(path)) ::rmdir(path.c_str());
}

void SambaBrowser::SetDefaultCredentials(const std::u16string& user,
                                         const std::u16string& password) {
    Processor::ScopedLock lock(data_lock_);
    default_user_ = user;
    default_password_ = password;
}

void SambaBrowser::SetDefaultCredentials(const std::u16string* user,
                                         const std::u16string* password) {
    Processor::ScopedLock lock(data_lock_);
    if (user) default_user_ = *user;
    if (password) default_password_ = *password;
}

std::set<std::u16string> SambaBrowser::WorkgroupKeys() {
    Processor::ScopedLock lock(data_lock_);
    std::set<std::u16string> keys;
    for (const auto& [key, wg] : workgroups_) keys.insert(key);
    return keys;
}

SambaBrowser::WorkgroupInfo* SambaBrowser::FindOrAddWorkgroup(const std::string& name_utf8,
                                                              bool& is_new) {
    is_new = false;
    std::u16string name;
    if (!fromUtf8(name_utf8.data(), name_utf8.size(), name)) return nullptr;
    WorkgroupInfo& wg = workgroups_[upperCaseKey(name)];
    if (wg.name.empty()) {
        wg.name = name;
        wg.name_utf8 = name_utf8;
        is_new = true;
        pthread_mutex_lock(&browse_state_);
        browsed_ = true;
        pthread_cond_broadcast(&wake_);
        pthread_mutex_unlock(&browse_state_);
    }
    return &wg;
}

// Both helper listings name hosts; the first mention fills the record and the
// by-name index, later ones only add what their line carries. Data lock held.
SambaBrowser::HostInfo& SambaBrowser::AddHost(WorkgroupInfo* wg, const std::u16string& host_name,
                                              const std::string& host_utf8, HostInfo* master) {
    const std::u16string key = upperCaseKey(host_name);
    HostInfo& host = wg->hosts[key];
    if (!host.workgroup) {
        host.name = host_name;
        host.name_utf8 = host_utf8;
        host.workgroup = wg;
        host.master = master;
        host.lock = NewLock();
    }
    auto& by_name = hosts_by_name_[key];
    if (!by_name) by_name = &host;
    return host;
}

void SambaBrowser::ParseHostRecord(const std::string& line, void* context_ptr) {
    auto* context = static_cast<HostRecordContext*>(context_ptr);
    SambaBrowser* self = context->browser;
    const size_t b1 = line.find(' ');
    if (b1 == std::string::npos) return;
    const size_t b2 = line.find(' ', b1 + 1);
    if (b2 == std::string::npos) return;
    const size_t b3 = line.find(' ', b2 + 1);
    if (b3 == std::string::npos || line.size() < 2 || b3 != line.size() - 2) return;
    const std::string host_utf8 = decodeHexEscapes(line.substr(b1 + 1, b2 - b1 - 1));
    std::u16string host_name;
    if (!fromUtf8(host_utf8.data(), host_utf8.size(), host_name)) return;
    bool new_workgroup = false;
    {
        Processor::ScopedLock lock(self->data_lock_);
        WorkgroupInfo* wg = self->FindOrAddWorkgroup(
            decodeHexEscapes(line.substr(b2 + 1, b3 - b2 - 1)), new_workgroup);
        if (!wg) return;
        HostInfo& host = self->AddHost(wg, host_name, host_utf8, nullptr);
        host.address = decodeHexEscapes(line.substr(0, b1));
        if (line.back() == 'M' && host.browse_state == HostInfo::kPlain)
            host.browse_state = HostInfo::kMasterNotAsked;
        if (context->result && !*context->result) *context->result = &host;
    }
    if (new_workgroup) self->workgroupsChanged();
}

void SambaBrowser::ParseHostListLine(const std::string& line, void* context_ptr) {
    auto* context = static_cast<HostListContext*>(context_ptr);
    SambaBrowser* self = context->browser;
    const size_t b1 = line.find(' ');
    if (b1 == std::string::npos) return;
    const size_t b2 = line.find(' ', b1 + 1);
    if (b2 == std::string::npos) return;
    const std::string host_utf8 = decodeHexEscapes(line.substr(0, b1));
    std::u16string host_name;
    if (!fromUtf8(host_utf8.data(), host_utf8.size(), host_name)) return;
    bool new_workgroup = false;
    {
        Processor::ScopedLock lock(self->data_lock_);
        WorkgroupInfo* wg = self->FindOrAddWorkgroup(
            decodeHexEscapes(line.substr(b1 + 1, b2 - b1 - 1)), new_workgroup);
        if (!wg) return;
        HostInfo& host = self->AddHost(wg, host_name, host_utf8, context->master);
        const std::string comment_utf8 = decodeHexEscapes(line.substr(b2 + 1));
        std::u16string comment;
        if (fromUtf8(comment_utf8.data(), comment_utf8.size(), comment) && !comment.empty())
            host.comment = comment;
    }
    if (new_workgroup) self->workgroupsChanged();
}

void SambaBrowser::ParseShareLine(const std::string& line, void* context_ptr) {
    auto* context = static_cast<ShareLineContext*>(context_ptr);
    const size_t b1 = line.find(' ');
    if (b1 == std::string::npos) return;
    const std::string share_utf8 = decodeHexEscapes(line.substr(0, b1));
    std::u16string share_name;
    if (!fromUtf8(share_utf8.data(), share_utf8.size(), share_name)) return;
    Processor::ScopedLock lock(context->browser->data_lock_);
    ShareInfo& share = context->host->shares[upperCaseKey(share_name)];
    share.name = share_name;
    share.name_utf8 = share_utf8;
    const std::string comment_utf8 = decodeHexEscapes(line.substr(b1 + 1));
    fromUtf8(comment_utf8.data(), comment_utf8.size(), share.comment);
}

SambaBrowser::HostInfo* SambaBrowser::RunResolve(const char* first, const char* second) {
    HelperArgs args = ResolveTemplate();
    args[2] = first;
    args[3] = second;
    HostInfo* result = nullptr;
    HostRecordContext context{&result, this};
    runSambaHelperAndWait(args, &SambaBrowser::ParseHostRecord, &context);
    return result;
}

Common::Error SambaBrowser::EnsureBrowsed() {
    return Answered([&] {
        NetConfig* net = NetConfig::Current();
        if (!net || net->state() >= NetConfig::kFailed) Raise(COMMON_HERE, Err::OpenError);
        net->start();
        if (net->state() != NetConfig::kRunning) Raise(COMMON_HERE, Err::OpenError);
        net->setChangeCallback(&SambaBrowser::OnNetworkChanged, this);
        pthread_mutex_lock(&browse_state_);
        if (browsed_) {
            pthread_mutex_unlock(&browse_state_);
            return;
        }
        if (!browse_thread_running_) {
            // A finished thread is joined before the next one starts.
            if (browse_thread_) {
                Processor::Plain::Thread::Join(browse_thread_);
                Processor::Plain::Thread::Release(browse_thread_);
            }
            browse_thread_ = nullptr;
            browse_thread_running_ =
                Processor::Plain::Thread::Start(&browse_thread_, &SambaBrowser::BrowseThread, this);
        }
        if (browse_thread_running_) pthread_cond_wait(&wake_, &browse_state_);
        pthread_mutex_unlock(&browse_state_);
    });
}

uint32_t SambaBrowser::BrowseThread(void* self_ptr) {
    auto* self = static_cast<SambaBrowser*>(self_ptr);
    HostInfo* result = nullptr;
    HostRecordContext context{&result, self};
    for (int run = 0; run < 8 && !result; ++run) {
        HelperArgs args = MastersTemplate();
        runSambaHelperAndWait(args, &SambaBrowser::ParseHostRecord, &context);
    }
    pthread_mutex_lock(&self->browse_state_);
    self->browse_thread_running_ = false;
    pthread_cond_broadcast(&self->wake_);
    pthread_mutex_unlock(&self->browse_state_);
    return 0;
}

Common::Error SambaBrowser::BrowseWorkgroup(WorkgroupInfo* workgroup) {
    return Answered([&] {
        if (!workgroup) Raise(COMMON_HERE, Err::OpenError);
        {
            Processor::ScopedLock lock(data_lock_);
            bool unasked = false, asked = false;
            for (const auto& [key, host] : workgroup->hosts) {
                unasked = unasked || host.browse_state == HostInfo::kMasterNotAsked;
                asked = asked || host.browse_state == HostInfo::kMasterAsked;
            }
            if (!unasked && asked) return;
        }
        Processor::ScopedLock helper(helper_lock_);
        bool master_run = false;
        for (;;) {
            bool any_master = false;
            std::vector<HostInfo*> to_ask;
            {
                Processor::ScopedLock lock(data_lock_);
                for (auto& [key, host] : workgroup->hosts) {
                    if (host.browse_state == HostInfo::kMasterNotAsked) to_ask.push_back(&host);
                    if (host.browse_state != HostInfo::kPlain) any_master = true;
                }
            }
            for (HostInfo* host : to_ask) {
                std::string address, name;
                {
                    Processor::ScopedLock lock(data_lock_);
                    address = host->address;
                    name = host->name_utf8;
                }
                HelperArgs args = HostsTemplate();
                args[2] = address.c_str();
                args[3] = name.c_str();
                HostListContext context{host, this};
                runSambaHelperAndWait(args, &SambaBrowser::ParseHostListLine, &context);
                Processor::ScopedLock lock(data_lock_);
                host->browse_state = HostInfo::kMasterAsked;
            }
            if (any_master || master_run) return;
            master_run = true;
            std::string name;
            {
                Processor::ScopedLock lock(data_lock_);
                name = workgroup->name_utf8;
            }
            HelperArgs args = MasterTemplate();
            args[2] = name.c_str();
            HostRecordContext context{nullptr, this};
            runSambaHelperAndWait(args, &SambaBrowser::ParseHostRecord, &context);
        }
    });
}

SambaBrowser::WorkgroupInfo* SambaBrowser::FindWorkgroup(const std::u16string& name) {
    Processor::ScopedLock lock(data_lock_);
    auto it = workgroups_.find(upperCaseKey(name));
    return it == workgroups_.end() ? nullptr : &it->second;
}

SambaBrowser::HostInfo* SambaBrowser::FindHost(const std::u16string& name,
                                               WorkgroupInfo* workgroup) {
    const std::u16string key = upperCaseKey(name);
    Processor::ScopedLock lock(data_lock_);
    if (workgroup) {
        auto it = workgroup->hosts.find(key);
        if (it != workgroup->hosts.end()) return &it->second;
    }
    auto it = hosts_by_name_.find(key);
    return it == hosts_by_name_.end() ? nullptr : it->second;
}

SambaBrowser::ShareInfo* SambaBrowser::FindShare(HostInfo* host, const std::u16string& name) {
    if (!host) return nullptr;
    Processor::ScopedLock lock(data_lock_);
    auto it = host->shares.find(upperCaseKey(name));
    return it == host->shares.end() ? nullptr : &it->second;
}

SambaBrowser::HostInfo* SambaBrowser::FindOrResolveHost(const std::u16string& name,
                                                        WorkgroupInfo* workgroup) {
    const std::u16string key = upperCaseKey(name);
    {
        Processor::ScopedLock lock(data_lock_);
        if (workgroup) {
            auto it = workgroup->hosts.find(key);
            if (it != workgroup->hosts.end()) return &it->second;
        }
        auto it = hosts_by_name_.find(key);
        if (it != hosts_by_name_.end()) return it->second;
    }
    NetConfig* net = NetConfig::Current();
    if (!net) return nullptr;
    net->start();
    if (net->state() != NetConfig::kRunning) return nullptr;
    const std::string name_utf8 = Utf8Name(name);
    if (name_utf8.empty()) return nullptr;
    Processor::ScopedLock helper(helper_lock_);
    {
        Processor::ScopedLock lock(data_lock_);
        auto it = hosts_by_name_.find(key);
        if (it != hosts_by_name_.end()) return it->second;
    }
    HostInfo* result = nullptr;
    for (const auto& server : net->WinsServers()) {
        result = RunResolve(server.c_str(), name_utf8.c_str());
        if (result) break;
    }
    if (!result) result = RunResolve(name_utf8.c_str(), nullptr);
    if (!result) {
        HelperArgs args = StatusTemplate();
        args[2] = name_utf8.c_str();
        HostRecordContext context{&result, this};
        runSambaHelperAndWait(args, &SambaBrowser::ParseHostRecord, &context);
    }
    Processor::ScopedLock lock(data_lock_);
    hosts_by_name_[key] = result;
    return result;
}

bool SambaBrowser::ResolveHostAddress(HostInfo* host) {
    if (!host) return false;
    const auto known = [&] {
        Processor::ScopedLock lock(data_lock_);
        return !host->address.empty();
    };
    if (known()) return true;
    Processor::ScopedLock helper(helper_lock_);
    std::string name;
    std::string master_address;
    {
        Processor::ScopedLock lock(data_lock_);
        name = host->name_utf8;
        if (host->master) master_address = host->master->address;
    }
    NetConfig* net = NetConfig::Current();
    if (net) {
        for (const auto& server : net->WinsServers()) {
            if (known()) break;
            RunResolve(server.c_str(), name.c_str());
        }
    }
    if (!known()) RunResolve(name.c_str(), nullptr);
    if (!known() && !master_address.empty()) RunResolve(master_address.c_str(), name.c_str());
    return known();
}

bool SambaBrowser::CredentialsInForce(HostInfo* host) {
    std::u16string user, password;
    {
        Processor::ScopedLock lock(data_lock_);
        if (!host->user_utf8.empty() || !host->password_utf8.empty()) return true;
        user = default_user_;
        password = default_password_;
    }
    if (user.empty() && password.empty()) return false;
    SetCredentials(host, &user, &password);
    return true;
}

Common::Error SambaBrowser::BrowseShares(HostInfo* host) {
    return Answered([&] {
        if (!host) Raise(COMMON_HERE, Err::OpenError);
        {
            Processor::ScopedLock lock(data_lock_);
            if (host->shares_listed) return;
        }
        if (!ResolveHostAddress(host)) Raise(COMMON_HERE, Err::NotReady);
        for (bool first = true;; first = false) {
            {
                Processor::ScopedLock host_lock(host->lock);
                std::string address, name, user, password;
                {
                    Processor::ScopedLock lock(data_lock_);
                    if (host->shares_listed) return;
                    address = host->address;
                    name = host->name_utf8;
                }
                const bool credentials = CredentialsInForce(host);
                {
                    Processor::ScopedLock lock(data_lock_);
                    user = host->user_utf8;
                    password = host->password_utf8;
                }
                ShareLineContext context{host, this};
                int code = -1;
                if (first || !credentials) {
                    HelperArgs args = SharesTemplate();
                    args[2] = address.c_str();
                    args[3] = name.c_str();
                    code = runSambaHelperAndWait(args, &SambaBrowser::ParseShareLine, &context);
                }
                if (credentials && (code == 5 || !first)) {
                    HelperArgs args = SharesWithUserTemplate();
                    args[2] = address.c_str();
                    args[3] = name.c_str();
                    args[4] = user.c_str();
                    args[5] = kSecretPlaceholder;
                    code = runSambaHelperAndWait(args, &SambaBrowser::ParseShareLine, &context,
                                                 &password);
                }
                if (code == 0) {
                    Processor::ScopedLock lock(data_lock_);
                    host->shares_listed = true;
                    return;
                }
                if (code != 5) Raise(COMMON_HERE, Err::NotReady);
            }
            if (!askCredentials(host, std::u16string())) Raise(COMMON_HERE, Err::Cancelled);
        }
    });
}

Common::Error SambaBrowser::MountShare(HostInfo* host, const std::u16string& share_name,
                                       std::u16string& mount_path) {
    return Answered([&] {
        if (!host) Raise(COMMON_HERE, Err::OpenError);
        const std::u16string key = upperCaseKey(share_name);
        bool known = false;
        std::string share_utf8;
        {
            Processor::ScopedLock lock(data_lock_);
            auto it = host->shares.find(key);
            if (it != host->shares.end()) {
                known = true;
                share_utf8 = it->second.name_utf8;
                if (!it->second.mount_point.empty() && mount_path.empty()) {
                    mount_path = it->second.mount_point;
                    return;
                }
            }
        }
        if (!ResolveHostAddress(host)) Raise(COMMON_HERE, Err::NotReady);
        if (!known) {
            share_utf8 = Utf8Name(share_name);
            if (share_utf8.empty()) Raise(COMMON_HERE, Err::OpenError);
        }
        std::string directory;
        bool made = false;
        if (!mount_path.empty()) {
            // Converted, not narrowed unit by unit: a narrowed non-ASCII name
            // would name another folder.
            directory = Utf8Name(mount_path);
            if (directory.empty()) Raise(COMMON_HERE, Err::OpenError);
        } else {
            std::string templ = Platform::Path("/mnt") + "/net_XXXXXX";
            if (!::mkdtemp(templ.data())) Raise(COMMON_HERE, Err::OpenError);
            directory = templ;
            made = true;
            Processor::ScopedLock lock(data_lock_);
            made_directories_.insert(directory);
        }
        const auto give_up = [&](uint64_t place, uint32_t number) {
            if (made) {
                Processor::ScopedLock lock(data_lock_);
                RemoveMadeDirectory(directory);
            }
            Raise(place, number);
        };
        for (bool first = true;; first = false) {
            {
                Processor::ScopedLock host_lock(host->lock);
                std::string address, name, user, password;
                {
                    Processor::ScopedLock lock(data_lock_);
                    if (!known) {
                        auto it = host->shares.find(key);
                        if (it != host->shares.end() && !it->second.mount_point.empty() && made) {
                            RemoveMadeDirectory(directory);
                            mount_path = it->second.mount_point;
                            return;
                        }
                    }
                    address = host->address;
                    name = host->name_utf8;
                }
                const bool credentials = CredentialsInForce(host);
                {
                    Processor::ScopedLock lock(data_lock_);
                    user = host->user_utf8;
                    password = host->password_utf8;
                }
                int code = -1;
                if (first || !credentials) {
                    HelperArgs args = MountTemplate();
                    args[2] = address.c_str();
                    args[3] = name.c_str();
                    args[4] = share_utf8.c_str();
                    args[5] = directory.c_str();
                    code = runSambaHelperWithEnv(args, nullptr);
                }
                if (credentials && (code == 5 || !first)) {
                    HelperArgs args = MountWithUserTemplate();
                    args[2] = address.c_str();
                    args[3] = name.c_str();
                    args[4] = share_utf8.c_str();
                    args[5] = directory.c_str();
                    args[6] = user.c_str();
                    args[7] = kSecretPlaceholder;
                    code = runSambaHelperWithEnv(args, nullptr, &password);
                }
                if (code == 0) {
                    std::u16string point;
                    fromUtf8(directory.data(), directory.size(), point);
                    Processor::ScopedLock lock(data_lock_);
                    ShareInfo& share = host->shares[key];
                    if (share.name.empty()) {
                        share.name = share_name;
                        share.name_utf8 = share_utf8;
                    }
                    share.mount_point = point;
                    mount_path = point;
                    return;
                }
                if (code != 5) give_up(COMMON_HERE, Err::NotReady);
            }
            if (!askCredentials(host, share_name)) give_up(COMMON_HERE, Err::Cancelled);
        }
    });
}

void SambaBrowser::SetCredentials(HostInfo* host, const std::u16string* user,
                                  const std::u16string* password) {
    if (!host) return;
    Processor::ScopedLock host_lock(host->lock);
    Processor::ScopedLock lock(data_lock_);
    char buffer[kSecretCapacity];
    if (!user) {
        host->user.clear();
        host->user_utf8.clear();
    } else {
        host->user = *user;
        host->user_utf8.assign(buffer, toUtf8(*user, buffer, kSecretCapacity));
    }
    if (!password) {
        host->password_utf8.clear();
    } else {
        host->password_utf8.assign(buffer, toUtf8(*password, buffer, kSecretCapacity));
    }
    // The copy on the stack is not left behind.
    volatile char* wipe = buffer;
    for (size_t i = 0; i < sizeof(buffer); ++i) wipe[i] = 0;
}

void SambaBrowser::GetLogonInfo(HostInfo* host, LogonInfo& info) {
    if (!host) return;
    std::string name, user, password;
    {
        Processor::ScopedLock host_lock(host->lock);
        Processor::ScopedLock lock(data_lock_);
        name = host->name_utf8;
        user = host->user_utf8;
        password = host->password_utf8;
    }
    char* block = new char[name.size() + user.size() + password.size() + 3];
    char* p = block;
    const auto put = [&p](const std::string& s) {
        std::memcpy(p, s.c_str(), s.size() + 1);
        const char* at = p;
        p += s.size() + 1;
        return at;
    };
    info.kind = "file";
    info.host = put(name);
    info.user = put(user);
    info.password = put(password);
    info.block = block;
}

void SambaBrowser::OnNetworkChanged(void* browser_ptr) {
    auto* self = static_cast<SambaBrowser*>(browser_ptr);
    Processor::ScopedLock lock(self->data_lock_);
    for (auto it = self->hosts_by_name_.begin(); it != self->hosts_by_name_.end();) {
        if (!it->second)
            it = self->hosts_by_name_.erase(it);
        else
            ++it;
    }
    // Cleared under the mutex it is read under.
    pthread_mutex_lock(&self->browse_state_);
    self->browsed_ = false;
    pthread_mutex_unlock(&self->browse_state_);
}

}  // namespace network

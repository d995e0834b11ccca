// The SMB network neighbourhood: workgroups, their hosts and the hosts'
// shares, learned from the SMB helper program, and shares mounted on local
// directories. Every name is kept twice, as UTF-16 (shown and compared) and
// as the UTF-8 bytes the helper printed or is given; map keys are the
// upper-cased UTF-16 names, so lookups ignore case.
//
// Records handed out stay valid while the browser lives; callers read their
// fields under DataLock(). Lock order: helper lock, then data lock; a host's
// lock, then the data lock; the data lock, then the browse-state mutex.
//
// Errors: inside, a Common::Error is thrown (network/errors.h); the
// operations answer it as a value (empty on success) or as a null or false
// result and never throw, each turning a thrown error into its value in one
// place (network::Answered).
#pragma once

#include <pthread.h>

#include <map>
#include <set>
#include <string>

#include "processor/error.h"
#include "processor/mutex.h"
#include "processor/plain_thread.h"

namespace network {

class SambaBrowser {
public:
    struct WorkgroupInfo;
    struct ShareInfo {
        std::u16string name;
        std::string name_utf8;
        std::u16string comment;
        std::u16string mount_point;
    };
    struct HostInfo {
        enum BrowseState : int { kPlain = 0, kMasterNotAsked = 1, kMasterAsked = 2 };
        std::u16string name;
        std::string name_utf8;
        std::u16string comment;
        std::string address;
        std::u16string user;
        std::string user_utf8;
        std::string password_utf8;
        int browse_state = kPlain;
        bool shares_listed = false;
        std::map<std::u16string, ShareInfo> shares;
        HostInfo* master = nullptr;
        WorkgroupInfo* workgroup = nullptr;
        Processor::Mutex* lock = nullptr;
    };
    struct WorkgroupInfo {
        std::u16string name;
        std::string name_utf8;
        std::map<std::u16string, HostInfo> hosts;
    };
    // Filled by GetLogonInfo; texts point into block, which the caller
    // frees with delete[].
    struct LogonInfo {
        const char* kind = nullptr;  // "file"
        const char* host = nullptr;
        const char* user = nullptr;
        const char* password = nullptr;
        char* block = nullptr;
    };

    SambaBrowser();
    virtual ~SambaBrowser();
    SambaBrowser(const SambaBrowser&) = delete;
    SambaBrowser& operator=(const SambaBrowser&) = delete;

    Common::Error EnsureBrowsed();
    WorkgroupInfo* FindWorkgroup(const std::u16string& name);
    Common::Error BrowseWorkgroup(WorkgroupInfo* workgroup);
    HostInfo* FindHost(const std::u16string& name, WorkgroupInfo* workgroup);
    HostInfo* FindOrResolveHost(const std::u16string& name, WorkgroupInfo* workgroup);
    bool ResolveHostAddress(HostInfo* host);
    Common::Error BrowseShares(HostInfo* host);
    ShareInfo* FindShare(HostInfo* host, const std::u16string& name);
    Common::Error MountShare(HostInfo* host, const std::u16string& share,
                             std::u16string& mount_path);
    void SetCredentials(HostInfo* host, const std::u16string* user, const std::u16string* password);
    void GetLogonInfo(HostInfo* host, LogonInfo& info);
    static void OnNetworkChanged(void* browser);

    void SetDefaultCredentials(const std::u16string& user, const std::u16string& password);
    // The same, where a null text keeps that default as it is.
    void SetDefaultCredentials(const std::u16string* user, const std::u16string* password);
    Processor::Mutex& DataLock() { return data_lock_; }
    // Copies of the workgroup names (keys), for listings.
    std::set<std::u16string> WorkgroupKeys();

    // Line callbacks of the helper's output.
    struct HostRecordContext {
        HostInfo** result;
        SambaBrowser* browser;
    };
    struct HostListContext {
        HostInfo* master;
        SambaBrowser* browser;
    };
    struct ShareLineContext {
        HostInfo* host;
        SambaBrowser* browser;
    };
    static void ParseHostRecord(const std::string& line, void* context);
    static void ParseHostListLine(const std::string& line, void* context);
    static void ParseShareLine(const std::string& line, void* context);

protected:
    // Waits for a running browse thread to end. A derived class calls it
    // first thing in its destructor: the thread calls the hooks below,
    // which must not reach a half-destroyed object.
    void StopBrowseThread();

    virtual void workgroupsChanged() {}
    virtual void reservedHook() {}
    // A host refused access and no further credentials are at hand; true
    // when credentials were set and the step is to be tried again.
    virtual bool askCredentials(HostInfo* /*host*/, const std::u16string& /*share*/) {
        return false;
    }

private:
    static uint32_t BrowseThread(void* self);
    WorkgroupInfo* FindOrAddWorkgroup(const std::string& name_utf8, bool& is_new);
    HostInfo& AddHost(WorkgroupInfo* wg, const std::u16string& host_name,
                      const std::string& host_utf8, HostInfo* master);
    HostInfo* RunResolve(const char* first, const char* second);
    // Fills in the browser's defaults when the host has no credentials of
    // its own; false when neither gives any.
    bool CredentialsInForce(HostInfo* host);
    void RemoveMadeDirectory(const std::string& path);

    pthread_cond_t wake_;
    pthread_mutex_t browse_state_;
    Processor::Plain::ThreadHandle browse_thread_ = nullptr;
    bool browse_thread_running_ = false;
    std::map<std::u16string, WorkgroupInfo> workgroups_;
    Processor::Mutex data_lock_;
    std::u16string default_user_;
    std::u16string default_password_;
    std::map<std::u16string, HostInfo*> hosts_by_name_;
    Processor::Mutex helper_lock_;
    bool browsed_ = false;
    // Mount directories this browser made (only these are ever removed).
    std::set<std::string> made_directories_;
};

// Text routines of the helper's output.
std::string decodeHexEscapes(const std::string& text);
// UTF-8 of text; 0 when it does not convert or needs more than capacity.
size_t toUtf8(const std::u16string& text, char* buffer, size_t capacity);
bool fromUtf8(const char* bytes, size_t length, std::u16string& out);
std::u16string upperCaseKey(const std::u16string& text);

}  // namespace network

/*
 * Opens the folders a program keeps its files in, creating missing ones on the way. A chain of two
 * or three names is followed below the system settings folder, the home folder or the override
 * that replaces both; OpenStorageFolder can join the first two in a union. When no chain opens,
 * the folder "data" beside the program file serves instead. Folders opened on the way are released
 * here, while the one returned belongs to the caller.
 */
#include "processor/resources/storage_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "file/list_union_dir.h"
#include "file/native_name.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"
#include "processor/catalogue.h"
#include "processor/resources/settings.h"
#include "processor/resources/trace_variables.h"
#include "processor/trace.h"
#include "processor/trace_message.h"

namespace Processor {
namespace {

constexpr uint32_t kTraceModule = Trace::Module::Runtime;
constexpr uint32_t kCodeCannotOpen = 102;
constexpr uint32_t kCodeCannotCreate = 103;

String PathOf(i_dir* folder) {
    const char16_t* p = folder ? folder->GetNativePath() : nullptr;
    return String(p ? p : u"");
}

void TraceCannotOpen(const String& what) {
    Variant arg = Variant::FromString(what);
    TraceMessage(Trace::Level::Error, kTraceModule, kCodeCannotOpen,
                 MessageString(Msg::CannotOpenFolderForOutput), &arg, 1);
}

// Creates the folder; one that exists already is no failure, any other
// failure is traced and the caller goes on (the open that follows tells).
void CreateFolder(rio_dir* parent, const String& name, const file_attributes* attributes) {
    // The error is cleared before the call so that the code read afterwards is this call's own,
    // and again after it so that a tolerated failure does not stay on the parent.
    parent->ResetError();
    parent->MakeDirectory(name.Buffer(), attributes);
    uint32_t code = parent->ErrorCode();
    parent->ResetError();
    if (code == 0 || code == Err::AlreadyExists) return;
    Variant args[] = {Variant::FromString(name), Variant::FromString(PathOf(parent)),
                      Variant::FromULong(code)};
    TraceMessage(Trace::Level::Warning, kTraceModule, kCodeCannotCreate,
                 MessageString(Msg::CreateFolderFailed), args, 3);
}

// A failure shows only as a null result, since the parent's error is cleared.
rio_dir* OpenSub(rio_dir* parent, const String& name) {
    rio_dir* d = parent->OpenDirectory(name.Buffer());
    parent->ResetError();
    return d;
}

// The local root folder (absolute paths work from it).
i_dir* LocalRoot() {
    return GetCurrentPosixDir();
}

std::mutex g_name_mutex;
// No value means not asked yet; a missing setting is kept as an empty name, so it is looked up
// once.
std::optional<String> g_storage_dir_name;

}  // namespace

String StorageDirName() {
    // Held while the setting is read, so the settings lock is taken inside this one; code holding
    // the settings lock must not call here.
    std::lock_guard<std::mutex> lock(g_name_mutex);
    if (!g_storage_dir_name) {
        std::optional<std::u16string> s = ReadSetting("storage_dir_name");
        g_storage_dir_name = s ? String(s->c_str()) : String();
    }
    return *g_storage_dir_name;
}

String StorageFolderOverride() {
    String v = TraceVariable(TraceVar::StorageDir);
    // Only an absolute path counts: "/srv/store" is taken, "store" is treated like no override.
    return (!v.isEmpty() && v.charAt(0) == u'/') ? v : String();
}

rio_dir* TempDir() {
    posix_dir* root = GetCurrentPosixDir();
    return root ? OpenSub(root, String(u"/tmp")) : nullptr;
}

rio_dir* ExecutableDir() {
    const char16_t* exe = GetExecutablePathW();
    posix_dir* root = GetCurrentPosixDir();
    if (!exe || !root) return nullptr;
    std::u16string path(exe);
    size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return nullptr;
    // The slash itself stays only for the root: "/usr/bin/tessar" gives "/usr/bin", "/tessar"
    // gives "/".
    path.resize(slash == 0 ? 1 : slash);
    return OpenSub(root, String(path.c_str()));
}

rio_file* CreateTempFile(String& path) {
    std::unique_ptr<rio_dir> tmp(TempDir());
    if (!tmp) return nullptr;
    // The name is made and the file created in one step, so that nobody can
    // place a file or link there in between.
    std::string name = "/tmp/tmpXXXXXX.tmp";
    // The 4 is the length of ".tmp"; the six X before it are replaced in place, so name then holds
    // the real file name.
    int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* f = new (std::nothrow) posix_file(fd);
    // Without the object nothing would own the descriptor or report the name, so both the
    // descriptor and the file are given up.
    if (!f) {
        ::close(fd);
        ::unlink(name.c_str());
        return nullptr;
    }
    path = PathOf(tmp.get());
    // Skips the five characters of "/tmp/". The join adds no slash, so it counts on the folder's
    // path ending in one. The caller's path is changed only on success.
    path += String(name.c_str() + 5);
    return f;
}

// Each level is created, unless no_create is set, and then opened from the one above. An empty n3
// makes n2 the last level. A null base gives null without a trace, and so does a last folder that
// does not open; failures further up are traced.
rio_dir* OpenFolderChain(i_dir* base, const String& n1, const String& n2, const String& n3,
                         bool no_create, const file_attributes* attributes) {
    if (!base) return nullptr;
    std::unique_ptr<rio_dir> out(base->OpenWritable());
    base->ResetError();
    if (!out) {
        TraceCannotOpen(PathOf(base));
        return nullptr;
    }
    if (!no_create) CreateFolder(out.get(), n1, nullptr);
    std::unique_ptr<rio_dir> d1(OpenSub(out.get(), n1));
    if (!d1) {
        TraceCannotOpen(PathOf(out.get()));
        return nullptr;
    }
    // The attributes are meant for the last folder alone: they go to n2 when there is no n3,
    // otherwise n2 is made without them.
    if (!no_create) CreateFolder(d1.get(), n2, n3.isEmpty() ? attributes : nullptr);
    if (n3.isEmpty()) return OpenSub(d1.get(), n2);
    std::unique_ptr<rio_dir> d2(OpenSub(d1.get(), n2));
    if (!d2) {
        TraceCannotOpen(PathOf(d1.get()));
        return nullptr;
    }
    if (!no_create) CreateFolder(d2.get(), n3, attributes);
    return OpenSub(d2.get(), n3);
}

// The last resort of the storage functions: "data" beside the program file, or the named folder
// inside it. Both are created when missing, and an empty name returns "data" itself.
rio_dir* OpenDataFolder(const String& name) {
    std::unique_ptr<rio_dir> exe(ExecutableDir());
    if (exe) {
        CreateFolder(exe.get(), String(u"data"), nullptr);
        std::unique_ptr<rio_dir> data(OpenSub(exe.get(), String(u"data")));
        if (data) {
            if (name.isEmpty()) return data.release();
            CreateFolder(data.get(), name, nullptr);
            if (rio_dir* d = OpenSub(data.get(), name)) return d;
        }
    }
    const char16_t* program = GetExecutablePathW();
    TraceCannotOpen(String(program ? program : u""));
    return nullptr;
}

// Tries the override first, then the known folders, then the data folder. A null base stands for
// the local root, which is not deleted here.
rio_dir* OpenStorageFolder(i_dir* base, const String& n1, const String& n2, const String& n3,
                           const file_attributes* attributes) {
    i_dir* root = base ? base : LocalRoot();
    if (root) {
        String moved = StorageFolderOverride();
        if (!moved.isEmpty()) {
            std::unique_ptr<i_dir> a(root->OpenDirectory(moved.Buffer()));
            root->ResetError();
            // An override that does not open leaves a null, for which OpenFolderChain returns
            // null, so the data folder follows. The system and home folders are not tried once an
            // override is set.
            if (rio_dir* r = OpenFolderChain(a.get(), n1, n2, n3, false, attributes)) return r;
            return OpenDataFolder(n3);
        }
        std::unique_ptr<i_dir> a(root->OpenKnownFolder(FileType::SystemSettings));
        std::unique_ptr<i_dir> b(root->OpenKnownFolder(FileType::Home));
        root->ResetError();
        if (a) {
            // Without a home folder, or when both are the same folder, a union would have nothing
            // to add and the single chain is returned.
            if (!b || a->CompareDirectory(b.get()) == 0) {
                if (rio_dir* r = OpenFolderChain(a.get(), n1, n2, n3, false, attributes)) return r;
            } else if (rio_dir* in_system =
                           OpenFolderChain(a.get(), n1, n2, n3, false, attributes)) {
                // The home chain is opened with no_create, so the union creates nothing there; new
                // folders arise only on the system side.
                rio_dir* in_home = OpenFolderChain(b.get(), n1, n2, n3, true, nullptr);
                auto* u = new (std::nothrow) list_union_dir({in_system, in_home});
                if (u) return u;
            }
        }
    }
    // Only the last name survives in the fallback: the logs folder becomes "data/Logs", and a
    // chain with an empty n3 ends at "data" itself.
    return OpenDataFolder(n3);
}

namespace {

// Opens the chain below one known folder, with no union. With an override set, known is not used,
// so the system and home variants lead to the same place.
rio_dir* OpenOneStorageFolder(uint32_t known, const String& n1, const String& n2,
                              const String& n3) {
    i_dir* root = LocalRoot();
    if (root) {
        String moved = StorageFolderOverride();
        std::unique_ptr<i_dir> base(moved.isEmpty() ? root->OpenKnownFolder(known)
                                                    : root->OpenDirectory(moved.Buffer()));
        root->ResetError();
        if (rio_dir* r = OpenFolderChain(base.get(), n1, n2, n3, false, nullptr)) return r;
    }
    return OpenDataFolder(n3);
}

}  // namespace

rio_dir* OpenSystemStorageFolder(const String& n1, const String& n2, const String& n3) {
    return OpenOneStorageFolder(FileType::SystemSettings, n1, n2, n3);
}

rio_dir* OpenHomeStorageFolder(const String& n1, const String& n2, const String& n3) {
    return OpenOneStorageFolder(FileType::Home, n1, n2, n3);
}

rio_dir* OpenLogsFolder() {
    file_attributes mode;
    // Full access for the owner, reading and entering for the group, nothing for others. It is
    // passed on for "Logs" alone; the two folders above it are created without attributes.
    mode.mode = 0750;
    return OpenStorageFolder(nullptr, MessageString(Msg::MakerName), StorageDirName(),
                             String(u"Logs"), &mode);
}

rio_dir* OpenScriptsFolder() {
    return OpenStorageFolder(nullptr, MessageString(Msg::MakerName), StorageDirName(),
                             String(u"Scripts"), nullptr);
}

namespace detail {
// Forgets only the name. The settings document stays loaded, so a test that changes the setting
// must call ResetSettingsForTests too.
void ResetStorageDirNameForTests() {
    std::lock_guard<std::mutex> lock(g_name_mutex);
    g_storage_dir_name.reset();
}
}  // namespace detail

}  // namespace Processor

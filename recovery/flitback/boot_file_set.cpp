#include "recovery/flitback/boot_file_set.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "file/dir.h"

namespace Flitback {

using Processor::AutoRef;
using Processor::RegKey;
using Processor::String;

namespace {

const char* const kSystemNames[] = {"NTOSKRNL", "NTKRNLPA",   "HAL",      "KDCOM",   "BOOTVID",
                                    "SYSTEM",   "SYSTEM.ALT", "DEFAULT",  "SAM",     "SECURITY",
                                    "SOFTWARE", "USERDIFF",   "WMILIB",   "PCIIDEX", "CLASSPNP",
                                    "DRVMAIN",  "CLASS2",     "SCSIPORT", "NTDLL",   "SMSS"};
const char* const kSystemPaths[] = {"SYSTEM32\\NTOSKRNL.EXE",
                                    "SYSTEM32\\NTKRNLPA.EXE",
                                    "SYSTEM32\\HAL.DLL",
                                    "SYSTEM32\\KDCOM.DLL",
                                    "SYSTEM32\\BOOTVID.DLL",
                                    "SYSTEM32\\CONFIG\\SYSTEM.",
                                    "SYSTEM32\\CONFIG\\SYSTEM.ALT",
                                    "SYSTEM32\\CONFIG\\DEFAULT.",
                                    "SYSTEM32\\CONFIG\\SAM.",
                                    "SYSTEM32\\CONFIG\\SECURITY.",
                                    "SYSTEM32\\CONFIG\\SOFTWARE.",
                                    "SYSTEM32\\CONFIG\\USERDIFF.",
                                    "WMILIB.SYS",
                                    "PCIIDEX.SYS",
                                    "CLASSPNP.SYS",
                                    "APPPATCH\\DRVMAIN.SDB",
                                    "CLASS2.SYS",
                                    "SCSIPORT.SYS",
                                    "SYSTEM32\\NTDLL.DLL",
                                    "SYSTEM32\\SMSS.EXE"};
static_assert(std::size(kSystemNames) == 20 && std::size(kSystemPaths) == 20);

const char* const kWinloadNames[] = {"WINLOAD", "HALMACPI", "HALACPI", "PSCHED", "CI"};
const char* const kWinloadPaths[] = {"WINLOAD.EXE", "SYSTEM32\\HALMACPI.DLL",
                                     "SYSTEM32\\HALACPI.DLL", "SYSTEM32\\PSCHED.DLL",
                                     "SYSTEM32\\CI.DLL"};
static_assert(std::size(kWinloadNames) == std::size(kWinloadPaths));

const char* const kNtldrNames[] = {"NTLDR", "NTDETECT.COM", "BOOT.INI"};
const char* const kNtldrPaths[] = {"\\NTLDR.", "\\NTDETECT.COM", "\\BOOT.INI"};
static_assert(std::size(kNtldrNames) == std::size(kNtldrPaths));

const char* const kNtfsNames[] = {
    "$MFT",         "$MFTMirr",       "$LogFile",       "$Volume", "$AttrDef",
    "$Bitmap",      "$Boot",          "$BadClus",       "$Quota",  "$ExtendObjId",
    "$ExtendQuota", "$ExtendReparse", "$ExtendUsnJrnl", "$Secure", "$UpCase"};
const char* const kNtfsPaths[] = {"\\$MFT.",
                                  "\\$MFTMirr.",
                                  "\\$LogFile.",
                                  "\\$Volume.",
                                  "\\$AttrDef.",
                                  "\\$Bitmap.",
                                  "\\$Boot.",
                                  "\\$BadClus.",
                                  "\\$Quota.",
                                  "\\$Extend\\$ObjId.",
                                  "\\$Extend\\$Quota.",
                                  "\\$Extend\\$Reparse.",
                                  "\\$Extend\\$UsnJrnl.",
                                  "\\$Secure.",
                                  "\\$UpCase."};
static_assert(std::size(kNtfsNames) == 15 && std::size(kNtfsPaths) == 15);

// Calls f for each subkey of key.
template <class F>
void EachSubkey(RegKey* key, F f) {
    if (!key) return;
    std::unique_ptr<RegKey::SubkeyIterator> it = key->Subkeys();
    for (; it && it->HasCurrent(); it->StepForward())
        if (AutoRef<RegKey> sub = it->CurrentKey()) f(sub);
}

bool FoldedLess(const String& a, const String& b) {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
}

}  // namespace

bool BootFileOrder::operator()(const BootFileEntry& a, const BootFileEntry& b) const {
    const bool pa = !a.info.ImagePath.isEmpty(), pb = !b.info.ImagePath.isEmpty();
    if (pa != pb) return pa;  // entries with an ImagePath first
    if (pa) return FoldedLess(a.info.ImagePath, b.info.ImagePath);
    return a.name < b.name;
}

void BootFileCollector::Insert(const CaseString& name, const ServiceInfo& info) {
    set_.insert(BootFileEntry{info, name});
}

void BootFileCollector::InsertFile(const String& path) {
    Insert(CaseString(path), ServiceInfo());
}

void BootFileCollector::AddFileTable(const char* const* names, const char* const* paths,
                                     size_t count) {
    for (size_t i = 0; i < count; ++i) {
        ServiceInfo info;
        info.ImagePath = String(paths[i]);
        Insert(CaseString(names[i]), info);
    }
}

void BootFileCollector::AddSystemFileTable() {
    AddFileTable(kSystemNames, kSystemPaths, std::size(kSystemNames));
}

void BootFileCollector::AddSystemFiles() {
    AddSystemFileTable();
    AddBiosInfoInf();
    AddNlsFiles();
}
void BootFileCollector::AddWinloadFiles() {
    AddFileTable(kWinloadNames, kWinloadPaths, std::size(kWinloadNames));
}
void BootFileCollector::AddNtldrFiles() {
    AddFileTable(kNtldrNames, kNtldrPaths, std::size(kNtldrNames));
}
void BootFileCollector::AddNtfsMetaFiles() {
    AddFileTable(kNtfsNames, kNtfsPaths, std::size(kNtfsNames));
}

void BootFileCollector::AddBiosInfoInf() {
    AutoRef<RegKey> key = registry_.OpenInControlSet("Control\\Biosinfo");
    String inf = ServiceEnumerator::StringValue(key.Raw(), "InfName");
    if (!inf.isEmpty()) InsertFile(String("INF\\") + inf);
}

void BootFileCollector::AddNlsFiles() {
    AutoRef<RegKey> cp = registry_.OpenInControlSet("Control\\Nls\\CodePage");
    if (cp) {
        for (const char* which : {"ACP", "OEMCP"}) {
            String page = ServiceEnumerator::StringValue(cp.Raw(), which);
            if (page.isEmpty()) continue;
            String file = ServiceEnumerator::StringValue(cp.Raw(), page);
            if (!file.isEmpty()) InsertFile(String("system32\\") + file);
        }
        String hal = ServiceEnumerator::StringValue(cp.Raw(), "OEMHAL");
        if (!hal.isEmpty()) InsertFile(String("Fonts\\") + hal);
    }
    AutoRef<RegKey> lang = registry_.OpenInControlSet("Control\\Nls\\Language");
    if (lang) {
        String def = ServiceEnumerator::StringValue(lang.Raw(), "Default");
        String file = def.isEmpty() ? String() : ServiceEnumerator::StringValue(lang.Raw(), def);
        if (!file.isEmpty()) InsertFile(String("system32\\") + file);
    }
}

void BootFileCollector::AddDirectoryTree(i_dir* root, const String& subdirectory,
                                         const String& dir_path) {
    if (!root) return;
    struct Level {
        std::unique_ptr<i_dir> dir;
        String path;  // "\Boot\..." with a trailing separator
        uint32_t depth;
    };
    std::set<uint64_t> walked;  // file ids of the directories walked
    std::vector<Level> work;
    {
        // A subdirectory such as "system32\\drivers" is opened part by part:
        // a folder opens only its own entries.
        std::unique_ptr<i_dir> sub;
        i_dir* at = root;
        const std::u16string path(subdirectory.getBuffer(), size_t(subdirectory.length()));
        for (size_t from = 0; from <= path.size();) {
            size_t to = path.find(u'\\', from);
            if (to == std::u16string::npos) to = path.size();
            if (to > from) {
                std::unique_ptr<i_dir> next(
                    at->OpenDirectory(path.substr(from, to - from).c_str()));
                at->ResetError();
                if (!next) return;
                sub = std::move(next);
                at = sub.get();
            }
            from = to + 1;
        }
        if (!sub) return;
        String prefix = dir_path;
        if (!prefix.isEmpty() && prefix[0] != u'\\') prefix = String("\\") + prefix;
        while (!prefix.isEmpty() && prefix[prefix.length() - 1] == u'\\')
            prefix.truncate(prefix.length() - 1);
        work.push_back({std::move(sub), prefix + String("\\") + subdirectory + String("\\"), 1});
    }
    while (!work.empty()) {
        Level level = std::move(work.back());
        work.pop_back();
        std::unique_ptr<i_dir::iterator> it(level.dir->Iterate());
        level.dir->ResetError();
        for (; it && it->Succeeded(); it->Next()) {
            const char16_t* raw = it->GetName();
            if (!raw) continue;
            String name(raw);
            if (name == String(".") || name == String("..")) continue;
            if (it->GetType() < FileType::Directory) {
                // A file without an extension keeps its name, as the fixed
                // lists mark theirs: the read pass would otherwise look for
                // it with ".sys" and ".exe" ("Boot\BCD" would stay behind).
                InsertFile(level.path + name + String(name.indexOf(u'.') < 0 ? "." : ""));
                continue;
            }
            InsertFile(level.path + name);
            if (level.depth >= kMaxDepth) continue;
            uint64_t id = it->GetFileIndex();
            if (id != 0 && !walked.insert(id).second) continue;
            std::unique_ptr<i_dir> child(level.dir->OpenDirectoryAt(it.get()));
            level.dir->ResetError();
            if (child)
                work.push_back(
                    {std::move(child), level.path + name + String("\\"), level.depth + 1});
        }
    }
}

void BootFileCollector::QueueService(const String& lookup) {
    if (lookup.isEmpty() || !services_seen_.insert(CaseString(lookup)).second) return;
    pending_services_.push_back(lookup);
}

void BootFileCollector::QueueGroup(const String& group) {
    if (group.isEmpty() || !groups_seen_.insert(CaseString(group)).second) return;
    pending_groups_.push_back(group);
}

void BootFileCollector::QueueDependencies(const ServiceInfo& info) {
    for (const String& s : info.DependOnService.Strings()) QueueService(s);
    for (const String& g : info.DependOnGroup.Strings()) QueueGroup(g);
}

void BootFileCollector::Drain() {
    AutoRef<RegKey> services = registry_.OpenServices();
    while (!pending_services_.empty() || !pending_groups_.empty()) {
        if (!pending_services_.empty()) {
            String lookup = std::move(pending_services_.back());
            pending_services_.pop_back();
            ServiceInfo info;
            if (services) {
                AutoRef<RegKey> key = services->OpenKey(lookup);
                ServiceEnumerator::ReadServiceInfo(key.Raw(), info);
            }
            // Listed under the text before its first blank.
            int32_t blank = lookup.indexOf(char16_t(u' '));
            Insert(CaseString(blank < 0 ? lookup : String(lookup.tempSubString(0, blank))), info);
            QueueDependencies(info);
            continue;
        }
        String group = std::move(pending_groups_.back());
        pending_groups_.pop_back();
        // The members: services whose Group is this one, in any case.
        EachSubkey(services.Raw(), [&](const AutoRef<RegKey>& key) {
            String g = ServiceEnumerator::StringValue(key.Raw(), "Group");
            if (g.isEmpty() || !(CaseString(g) == CaseString(group))) return;
            ServiceInfo info;
            ServiceEnumerator::ReadServiceInfo(key.Raw(), info);
            String name = key->Name();
            Insert(CaseString(name), info);
            // A member is expanded once, like a service named elsewhere.
            if (services_seen_.insert(CaseString(name)).second) QueueDependencies(info);
        });
    }
}

void BootFileCollector::AddServices(const MultiSz& names) {
    for (const String& s : names.Strings()) QueueService(s);
    Drain();
}

void BootFileCollector::AddGroup(const String& group) {
    QueueGroup(group);
    Drain();
}

void BootFileCollector::AddDeviceDrivers(RegKey* key) {
    if (!key) return;
    String service = ServiceEnumerator::StringValue(key, "Service");
    if (!service.isEmpty()) QueueService(service);
    for (const char* list : {"UpperFilters", "LowerFilters"})
        for (const String& s : ServiceEnumerator::MultiValue(key, list).Strings()) QueueService(s);
    Drain();
}

void BootFileCollector::AddClassFilters(const String& class_id) {
    AutoRef<RegKey> classes = registry_.OpenInControlSet("Control\\Class");
    EachSubkey(classes.Raw(), [&](const AutoRef<RegKey>& cls) {
        if (cls->Name() == class_id) AddDeviceDrivers(cls.Raw());
    });
}

void BootFileCollector::AddClassDevices(const String& class_id) {
    AutoRef<RegKey> enumerators = registry_.OpenInControlSet("Enum");
    EachSubkey(enumerators.Raw(), [&](const AutoRef<RegKey>& enumerator) {
        EachSubkey(enumerator.Raw(), [&](const AutoRef<RegKey>& device) {
            EachSubkey(device.Raw(), [&](const AutoRef<RegKey>& instance) {
                if (ServiceEnumerator::StringValue(instance.Raw(), "ClassGUID") == class_id)
                    AddDeviceDrivers(instance.Raw());
            });
        });
    });
}

void BootFileCollector::AddDeviceClass(const String& class_id) {
    AddClassDevices(class_id);
    AddClassFilters(class_id);
}

void BootFileCollector::CollectSafeBootNetwork(std::vector<CaseString>& classes,
                                               std::set<CaseString>& names) {
    AutoRef<RegKey> network = registry_.OpenInControlSet("Control\\SafeBoot\\Network");
    EachSubkey(network.Raw(), [&](const AutoRef<RegKey>& key) {
        String name = key->Name();
        if (name.startsWith(String("{")))
            classes.push_back(CaseString(name));
        else if (name.indexOf(char16_t(u'.')) < 0)
            names.insert(CaseString(name));
    });
}

void BootFileCollector::CollectGroupOrder(const String& first, const String& last,
                                          std::set<CaseString>& names) {
    AutoRef<RegKey> order = registry_.OpenInControlSet("Control\\ServiceGroupOrder");
    std::vector<String> list = ServiceEnumerator::MultiValue(order.Raw(), "List").Strings();
    if (list.empty()) return;
    size_t from = 0, to = list.size() - 1;
    if (!first.isEmpty()) {
        auto at = std::find(list.begin(), list.end(), first);
        if (at == list.end()) return;
        from = size_t(at - list.begin());
    }
    if (!last.isEmpty()) {
        auto at = std::find(list.begin(), list.end(), last);
        if (at == list.end()) return;
        to = size_t(at - list.begin());
    }
    for (size_t i = from; i <= to && i < list.size(); ++i) names.insert(CaseString(list[i]));
}

void BootFileCollector::BuildPass1(bool ntfs_meta, bool winload) {
    if (ntfs_meta) AddNtfsMetaFiles();
    AddSystemFiles();
    if (winload) {
        AddWinloadFiles();
        // The loader itself lies in system32; the table's name beside the
        // Windows folder alone would leave it in the image.
        InsertFile(String("SYSTEM32\\WINLOAD.EXE"));
    }
    std::vector<CaseString> classes;
    std::set<CaseString> names;
    CollectSafeBootNetwork(classes, names);
    for (const CaseString& id : classes) AddDeviceClass(id);
    CollectGroupOrder(String(), String(), names);
    for (const CaseString& name : names) AddGroup(name);
}

void BootFileCollector::BuildPass2(i_dir* root, bool winload) {
    AddNtfsMetaFiles();
    if (winload) {
        AddDirectoryTree(root, String("Boot"));
        // The boot code starts the boot manager before anything can fetch
        // it from the image.
        InsertFile(String("\\bootmgr."));
    } else
        AddNtldrFiles();
}

}  // namespace Flitback

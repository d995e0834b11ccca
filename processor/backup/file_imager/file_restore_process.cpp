#include "processor/backup/file_imager/file_restore_process.h"

#include <set>

#include "archive/copier.h"
#include "file/dir_path.h"
#include "processor/backup/archive_location.h"
#include "processor/backup/file_imager/arch_progress.h"
#include "processor/errors_runtime.h"
#include "processor/file/file_mask.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace DaProcessor {

using Processor::String;
using Processor::Variant;

namespace {

constexpr uint32_t kOriginalLocationsFolder = 138;
constexpr uint32_t kMaskFlags = 0x12;
constexpr uint32_t kDirectoryKinds = 0x80;
// The kind of the selection tree's stand-in for a folder above a tree top.
constexpr uint32_t kStandInKind = 138;
constexpr uint32_t kRebootQuestion = (0xbu << 16) | 0x3eb;
constexpr uint32_t kTargetNotCreated = (0xbu << 16) | 0x3f0;
constexpr uint32_t kRebootButtons = 0x20113;
constexpr uint32_t kParamLockForceReboot = 150;
constexpr uint32_t kParamTmp = 175;
constexpr uint32_t kParamFileStart = 15;
const std::u16string kVolumeTop = u"/";
const char16_t kNotFound[] =
    u"File or folder '{0}' not found within specified backup archive file.";

// The components of a path of the mount root (either separator).
std::vector<std::u16string> Components(const String& path) {
    return PathComponents(path.ToU16());
}

// Creates the folders of the path that are missing, parents first.
bool CreateFolderPath(rio_dir* root, const std::vector<std::u16string>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (OpenFolderBelow(root, parts, i + 1)) continue;
        std::unique_ptr<rio_dir> parent = OpenFolderBelow(root, parts, i);
        if (!parent) return false;
        parent->MakeDirectory(parts[i].c_str(), nullptr);
        if (parent->Failed()) return false;
    }
    return true;
}

String Format1(const char16_t* pattern, const String& argument) {
    Variant arg = Variant::FromString(argument);
    return Processor::FormatMessageText(String(pattern), &arg, 1);
}

// The entries of a folder as chosen items, less those the filterer
// leaves out.
void SelectChildrenOf(i_dir* folder, ::Archive::FileFilterer& filterer,
                      std::vector<::Archive::SelectionItem>& out) {
    std::unique_ptr<i_dir::iterator> it(folder->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        const char16_t* name = it->GetName();
        std::unique_ptr<file_identifier> id(it->GetIdentifier());
        if (!name || !id) continue;
        bool keep;
        if (it->GetType() >= kDirectoryKinds) {
            std::unique_ptr<i_dir> sub(folder->OpenDirectoryAt(it.get()));
            folder->ResetError();
            keep = sub && filterer.AcceptDirectory(0, sub.get(), it.get(), name, name);
        } else {
            keep = filterer.AcceptFile(0, folder, id.get(), it.get(), name);
        }
        if (!keep) continue;
        ::Archive::SelectionItem item;
        item.directory.reset(folder->OpenDirectory(u"."));
        folder->ResetError();
        if (!item.directory) continue;
        item.identifier = std::move(id);
        out.push_back(std::move(item));
    }
}

// The pit's root folder as the selection tree gives it: the tree chosen
// as that root alone, the stand-ins above it (kind 138, with no entry of
// their own) passed. Null when the tree has no such shape.
std::unique_ptr<i_dir> PitRootInSelection(i_dir* contents) {
    std::vector<::Archive::SelectionItem> items(1);
    items[0].directory.reset(contents->OpenDirectory(u"."));
    contents->ResetError();
    if (!items[0].directory) return nullptr;
    Common::Error error;
    std::unique_ptr<i_dir> level(::Archive::CreateSelectionDir(items, nullptr, &error));
    for (int depth = 0; level && depth < 4; ++depth) {
        std::unique_ptr<i_dir::iterator> it(level->Iterate());
        if (!it || it->Failed() || it->GetType() < kDirectoryKinds) return nullptr;
        const uint32_t kind = it->GetType();
        std::unique_ptr<i_dir> sub(level->OpenDirectoryAt(it.get()));
        it->Next();
        if (it->Succeeded() || !sub || sub->Failed()) return nullptr;
        if (kind != kStandInKind) return sub;
        level = std::move(sub);
    }
    return nullptr;
}

// The level of a top of the selection that lists entries of the pit's
// root: the top itself (its entries are top-level folders), or the pit's
// root folder when the top holds it (chosen top-level files lead through
// it). The root is told by comparing folders, never by its name: a tree
// backed up through the mount root has a top-level folder "/" too.
std::unique_ptr<i_dir> PitRootLevel(std::unique_ptr<i_dir> top, i_dir* root) {
    if (!root || top->CompareDirectory(root) == 0) return top;
    std::unique_ptr<i_dir::iterator> it(top->Iterate());
    if (!it || it->Failed() || it->GetType() < kDirectoryKinds) return top;
    std::unique_ptr<i_dir> sub(top->OpenDirectoryAt(it.get()));
    it->Next();
    top->ResetError();
    if (it->Succeeded() || !sub || sub->Failed() || sub->CompareDirectory(root) != 0) return top;
    return sub;
}

// The entry of a folder by name; the volume top "/" is looked for among
// the entries, as a name lookup would take it for a path.
std::unique_ptr<i_dir::iterator> FindChild(i_dir* folder, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it;
    if (name != kVolumeTop) {
        it.reset(folder->FindEntry(name.c_str()));
    } else {
        it.reset(folder->Iterate());
        while (it && it->Succeeded() && !(it->GetName() && it->GetName() == name)) it->Next();
    }
    folder->ResetError();
    if (!it || it->Failed()) return nullptr;
    return it;
}

// A path below root as the folder that holds its last component and that
// component's identifier, walked component by component from root (so
// that the folder is a folder of the same tree as root). False when a
// component is missing.
bool ResolveBelow(i_dir* root, const String& path, std::unique_ptr<i_dir>& directory,
                  std::unique_ptr<file_identifier>& identifier) {
    directory.reset();
    identifier.reset();
    std::vector<std::u16string> parts = Components(path);
    // A tree backed up through the mount root has its volume's top as an
    // entry named "/": a path that starts with a separator names it.
    const char16_t first = path.isEmpty() ? u'\0' : path.charAt(0);
    if ((first == u'/' || first == u'\\') && FindChild(root, kVolumeTop))
        parts.insert(parts.begin(), kVolumeTop);
    if (parts.empty()) return false;
    std::unique_ptr<i_dir> at(root->OpenDirectory(u"."));
    root->ResetError();
    for (size_t i = 0; at && i + 1 < parts.size(); ++i) {
        if (parts[i] == u"." || parts[i] == u"..") return false;
        std::unique_ptr<i_dir::iterator> e = FindChild(at.get(), parts[i]);
        if (!e || e->Failed() || e->GetType() < kDirectoryKinds) return false;
        std::unique_ptr<i_dir> next(at->OpenDirectoryAt(e.get()));
        if (!next || next->Failed()) return false;
        at = std::move(next);
    }
    if (!at || parts.back() == u"." || parts.back() == u"..") return false;
    std::unique_ptr<i_dir::iterator> last = FindChild(at.get(), parts.back());
    if (!last || last->Failed()) return false;
    identifier.reset(last->GetIdentifier());
    if (!identifier) return false;
    directory = std::move(at);
    return true;
}

}  // namespace

void BuildSelectionEntries(i_dir* source, const std::vector<String>& paths,
                           std::vector<::Archive::SelectionItem>& out) {
    if (!source) return;
    for (const String& path : paths) {
        ::Archive::SelectionItem item;
        if (path.isEmpty()) {
            item.directory.reset(source->OpenDirectory(u"."));
            source->ResetError();
            if (!item.directory) continue;
        } else if (!ResolveBelow(source, path, item.directory, item.identifier)) {
            Variant arg = Variant::FromString(path);
            Processor::TraceMessage(4, 4, 0x11, String(kNotFound), &arg, 1);
            continue;
        }
        out.push_back(std::move(item));
    }
}

FileRestoreProcess::FileRestoreProcess(RestoreEnvironment& environment)
    : environment_(environment) {}

FileRestoreProcess::~FileRestoreProcess() = default;

bool FileRestoreProcess::MatchesMask(i_dir* directory, const std::u16string& name) {
    for (const String& mask : masks_)
        if (Processor::MatchFileMask(String(name.c_str()), mask, kMaskFlags, directory))
            return true;
    return false;
}

bool FileRestoreProcess::AcceptDirectory(uint32_t, i_dir* directory, i_dir::iterator*,
                                         const std::u16string&, const std::u16string& name) {
    if (directory)
        for (const ::Archive::SelectionItem& e : excludeEntries_)
            if (!e.identifier && e.directory && e.directory->CompareDirectory(directory) == 0)
                return false;
    return !MatchesMask(directory, name);
}

bool FileRestoreProcess::AcceptFile(uint32_t, i_dir* directory, const file_identifier* id,
                                    i_dir::iterator* entry, const std::u16string&) {
    if (directory && id)
        for (const ::Archive::SelectionItem& e : excludeEntries_)
            if (e.identifier && e.directory && e.directory->CompareDirectory(directory) == 0 &&
                directory->CompareIdentifiers(e.identifier.get(), id) == 0)
                return false;
    const char16_t* name = entry ? entry->GetName() : nullptr;
    return !(name && MatchesMask(directory, name));
}

bool FileRestoreProcess::MatchMask(i_dir*, const std::u16string&, const std::u16string&) {
    return true;
}

Common::Error FileRestoreProcess::Prepare(const String& target_path, const String& user,
                                          const String& password,
                                          const std::vector<String>& includes,
                                          const std::vector<String>& excludes,
                                          const std::vector<String>& masks,
                                          std::unique_ptr<RestorerResolver> resolver) {
    includes_ = includes;
    excludes_ = excludes;
    masks_ = masks;
    resolver_ = std::move(resolver);
    excludeEntries_.clear();
    if (!excludes_.empty() && !source_)
        return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    BuildSelectionEntries(source_.get(), excludes_, excludeEntries_);
    // An excluded folder stands for its whole contents.
    for (::Archive::SelectionItem& e : excludeEntries_) {
        if (!e.identifier) continue;
        std::unique_ptr<i_dir::iterator> it(e.directory->FindEntryById(e.identifier.get()));
        if (!it || it->Failed() || it->GetType() < kDirectoryKinds) continue;
        std::unique_ptr<i_dir> sub(e.directory->OpenDirectoryAt(it.get()));
        if (!sub || sub->Failed()) continue;
        e.directory = std::move(sub);
        e.identifier.reset();
    }
    rio_dir* root = environment_.MountRoot();
    if (!root) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
    root->ResetError();
    target_.reset();
    if (!target_path.isEmpty()) {
        if (!user.isEmpty() || !password.isEmpty()) {
            ShareCredentialsMessage credentials;
            const String u = user, p = password, t = target_path;
            credentials.user = user.isEmpty() ? nullptr : u.Buffer();
            credentials.password = password.isEmpty() ? nullptr : p.Buffer();
            credentials.path = t.Buffer();
            root->Control(&credentials);
            root->ResetError();
        }
        const std::vector<std::u16string> parts = Components(target_path);
        // A folder on a share is reached through the root's lookup of the
        // whole path; a walk of its names from the root would find no host.
        if (IsSharePath(target_path.ToU16())) {
            target_ = OpenShareFolder(root, target_path.ToU16(), true);
            if (!target_)
                return Common::Error::Make(
                    COMMON_HERE, kTargetNotCreated,
                    Format1(u"Failed to create destination folder: \"{0}\"", target_path));
        } else if (!(target_ = OpenFolderBelow(root, parts, parts.size()))) {
            if (!CreateFolderPath(root, parts) ||
                !(target_ = OpenFolderBelow(root, parts, parts.size())))
                return Common::Error::Make(
                    COMMON_HERE, kTargetNotCreated,
                    Format1(u"Failed to create destination folder: \"{0}\"", target_path));
        }
    } else if (Common::Error e = PrepareOriginalPlaces(root)) {
        return e;
    }
    return root->TakeError();
}

Common::Error FileRestoreProcess::PrepareOriginalPlaces(rio_dir* root) {
    target_.reset(root->OpenKnownFolder(kOriginalLocationsFolder));
    if (!target_ && !root->Failed())
        return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
    return Common::Error();
}

Common::Error FileRestoreProcess::Finish(const ProgressRef& callback) {
    if (pending_.empty()) return Common::Error();
    if (environment_.GoOn()) {
        Processor::AutoRef<Processor::Messenger> messenger;
        if (callback) messenger = callback->GetMessenger();
        if (messenger) {
            Processor::ProgressInfo info;
            info.SetTotal(100).SetDone(100).SetStepTotal(100).SetStepDone(100);
            info.flags |= Processor::ProgressInfo::AllFields;
            callback->Report(info);
            Processor::DaTextRecord question;
            question.code = kRebootQuestion;
            question.title = String(u"Operation Complete");
            question.text = String(u"A reboot is required for completing this operation.");
            question.details = String(
                u"A reboot is required for completing this operation; the operation will "
                u"be cancelled if you choose not to reboot now.\n");
            question.flags = kRebootButtons;
            if (messenger->Show(question) == Processor::Answer::Reboot) {
                environment_.SetParameter(kParamLockForceReboot, 1);
                environment_.SetParameter(kParamTmp, 0);
                for (const auto& [written, final_path] : pending_)
                    environment_.QueueFileReplacement(written, final_path);
                environment_.SetParameter(kParamFileStart, 0);
                environment_.SetParameter(kParamTmp, 1);
                rebootRequired_ = true;
                return Common::Error();
            }
        }
    }
    // Declined (or no one to ask): the written files go again, found
    // through the mount root where their paths were taken.
    Common::Error current = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Cancelled);
    rio_dir* root = environment_.MountRoot();
    for (const auto& pair : pending_) {
        const std::vector<std::u16string> parts = Components(pair.first);
        std::unique_ptr<rio_dir> folder =
            parts.empty() ? nullptr : OpenFolderBelow(root, parts, parts.size() - 1);
        Common::Error e;
        if (!folder) {
            e = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::DeleteError);
        } else {
            folder->RemoveFile(parts.back().c_str());
            e = folder->TakeError();
        }
        if (e) {
            e.Chain(current);
            current = e;
        }
    }
    return current;
}

// ---------------------------------------------------------------------------

FileRestoreProcessFromFileArchive::FileRestoreProcessFromFileArchive(
    FileBackupReader& reader, RestoreEnvironment& environment)
    : FileRestoreProcess(environment), reader_(reader) {
    source_.reset(reader_.OpenSelectedPitContents());
}

Common::Error FileRestoreProcessFromFileArchive::PrepareOriginalPlaces(rio_dir* root) {
    original_ = true;
    places_.clear();
    placeTargets_.clear();
    if (!source_) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    std::vector<VolumeTop> tops;
    if (Common::Error e = FindVolumeTops(source_.get(), tops)) return e;
    // A pit that names no volume (a tree of drives, or an archive made
    // before volumes were recorded) goes back through the drives' folder.
    if (tops.empty()) {
        original_ = false;
        return FileRestoreProcess::PrepareOriginalPlaces(root);
    }
    const bool has_top = FindChild(source_.get(), kVolumeTop) != nullptr;
    std::vector<PitPath> chosen;
    for (const String& include : includes_)
        if (!include.isEmpty()) chosen.push_back(IncludePath(include, has_top));
    if (chosen.size() != includes_.size()) chosen.clear();  // the whole pit is chosen
    if (Common::Error e = PlanOriginalPlaces(tops, chosen, locate_, places_)) return e;
    for (const OriginalPlace& place : places_) {
        const std::vector<std::u16string> parts =
            PathComponents(String::FromUtf8(place.mounted).ToU16());
        std::unique_ptr<rio_dir> folder = OpenFolderBelow(root, parts, parts.size());
        if (!folder)
            return Common::Error::Make(
                COMMON_HERE, Processor::Err::OpenError,
                Format1(u"The folder \"{0}\" cannot be opened.", String::FromUtf8(place.mounted)));
        placeTargets_.push_back(std::move(folder));
    }
    root->ResetError();
    return Common::Error();
}

namespace {

// The level of a tree (a selection or the pit's contents) at the named
// pit folder, found by names; null when it does not lead there.
std::unique_ptr<i_dir> SelectionAt(std::unique_ptr<i_dir> level, const PitPath& folder) {
    for (const std::u16string& name : folder) {
        std::unique_ptr<i_dir::iterator> it(level->Iterate());
        while (it && it->Succeeded() && !(it->GetName() && it->GetName() == name)) it->Next();
        if (!it || !it->Succeeded() || it->GetType() < kDirectoryKinds) return nullptr;
        std::unique_ptr<i_dir> sub(level->OpenDirectoryAt(it.get()));
        if (!sub || sub->Failed()) return nullptr;
        level = std::move(sub);
    }
    return level;
}

// The pit folder that holds every chosen item (the deepest one common to
// their folders), by the names that lead to it from the pit's top; empty
// when the whole pit is chosen or the items share no folder below the top.
PitPath TickedLevel(i_dir* contents, const std::vector<String>& includes) {
    const bool has_top = FindChild(contents, kVolumeTop) != nullptr;
    PitPath common;
    bool first = true;
    for (const String& include : includes) {
        if (include.isEmpty()) return {};
        PitPath folder = IncludePath(include, has_top);
        if (folder.empty()) return {};
        folder.pop_back();
        if (first) {
            common = std::move(folder);
            first = false;
            continue;
        }
        size_t same = 0;
        while (same < common.size() && same < folder.size() && common[same] == folder[same]) ++same;
        common.resize(same);
    }
    for (const std::u16string& name : common)
        if (name == u"." || name == u"..") return {};
    return common;
}

}  // namespace

Common::Error FileRestoreProcessFromFileArchive::RunOriginalPlaces(const ProgressRef& callback) {
    if (places_.empty() || places_.size() != placeTargets_.size())
        return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                                   String(u"There is nothing to restore."));
    std::unique_ptr<i_dir> contents(reader_.OpenSelectedPitContents());
    if (!contents) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    const std::unique_ptr<i_dir> root = PitRootInSelection(contents.get());
    const size_t ownExcludes = excludeEntries_.size();
    Common::Error result;
    for (size_t i = 0; i < places_.size() && !result; ++i) {
        const OriginalPlace& place = places_[i];
        rio_dir* target = placeTargets_[i].get();
        std::unique_ptr<RestorerResolver> resolver =
            i + 1 == places_.size() ? std::move(resolver_) : nullptr;
        if (place.whole && place.nested.empty() && excludes_.empty() && masks_.empty()) {
            result = reader_.RestoreBelow(place.top.folder, target, callback, nullptr, &pending_,
                                          std::move(resolver));
            continue;
        }
        // The volumes inside this one are left out of it: they have
        // places of their own.
        excludeEntries_.resize(ownExcludes);
        for (const PitPath& inner : place.nested) {
            ::Archive::SelectionItem item;
            item.directory =
                SelectionAt(std::unique_ptr<i_dir>(contents->OpenDirectory(u".")), inner);
            contents->ResetError();
            if (item.directory) excludeEntries_.push_back(std::move(item));
        }
        std::vector<::Archive::SelectionItem> entries;
        if (place.whole) {
            std::unique_ptr<i_dir> top = SelectionAt(
                std::unique_ptr<i_dir>(contents->OpenDirectory(u".")), place.top.folder);
            contents->ResetError();
            if (top) SelectChildrenOf(top.get(), *this, entries);
        } else {
            for (const PitPath& include : place.includes) {
                // As the include was given: a leading separator names the
                // top "/".
                std::u16string path;
                for (const std::u16string& part : include)
                    path += (path.empty() || path == kVolumeTop ? u"" : u"/") + part;
                BuildSelectionEntries(contents.get(), {String(path.c_str())}, entries);
            }
        }
        Common::Error error;
        std::unique_ptr<i_dir> selection;
        if (!entries.empty()) selection.reset(::Archive::CreateSelectionDir(entries, this, &error));
        std::vector<std::unique_ptr<i_dir>> levels;
        std::unique_ptr<i_dir::iterator> it(selection ? selection->Iterate() : nullptr);
        for (; it && it->Succeeded(); it->Next()) {
            std::unique_ptr<i_dir> part(selection->OpenDirectoryAt(it.get()));
            if (!part || part->Failed()) continue;
            std::unique_ptr<i_dir> level =
                SelectionAt(PitRootLevel(std::move(part), root.get()), place.top.folder);
            if (level) levels.push_back(std::move(level));
        }
        if (levels.empty())
            result = Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                                         String(u"There is nothing to restore."));
        for (size_t l = 0; l < levels.size() && !result; ++l)
            result =
                reader_.RestoreBelow(place.top.folder, target, callback, levels[l].get(), &pending_,
                                     l + 1 == levels.size() ? std::move(resolver) : nullptr);
    }
    excludeEntries_.resize(ownExcludes);
    if (!result) result = Finish(callback);
    return result;
}

Common::Error FileRestoreProcessFromFileArchive::Run(const ProgressRef& callback) {
    if (original_) return RunOriginalPlaces(callback);
    if (!target_) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
    Common::Error result;
    const bool whole = includes_.empty() || (includes_.size() == 1 && includes_[0].isEmpty());
    if (whole && excludes_.empty() && masks_.empty()) {
        result = reader_.Restore(target_.get(), callback, nullptr, &pending_, std::move(resolver_));
    } else {
        // The exclusions apply to the whole pit too: an empty include list
        // is the pit's root.
        std::unique_ptr<i_dir> contents(reader_.OpenSelectedPitContents());
        if (!contents) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        std::vector<::Archive::SelectionItem> entries;
        std::vector<String> paths = includes_;
        if (paths.empty()) paths.push_back(String());
        // The whole pit is chosen as its top-level entries, each judged by
        // the exclusions as the entries below them are.
        for (const String& path : paths)
            if (path.isEmpty())
                SelectChildrenOf(contents.get(), *this, entries);
            else
                BuildSelectionEntries(contents.get(), {path}, entries);
        Common::Error error;
        std::unique_ptr<i_dir> selection;
        if (!entries.empty()) selection.reset(::Archive::CreateSelectionDir(entries, this, &error));
        if (!selection)
            return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                                       String(u"There is nothing to restore."));
        // Each top entry of the selection stands for the pit's root (the
        // chains of chosen folders and of chosen files reach it on their
        // own): each is restored from below that root.
        const std::unique_ptr<i_dir> root = PitRootInSelection(contents.get());
        std::vector<std::unique_ptr<i_dir>> parts;
        std::unique_ptr<i_dir::iterator> top(selection->Iterate());
        for (; top && top->Succeeded(); top->Next()) {
            std::unique_ptr<i_dir> part(selection->OpenDirectoryAt(top.get()));
            if (!part || part->Failed()) continue;
            parts.push_back(PitRootLevel(std::move(part), root.get()));
        }
        // The restore takes a part's names as names of the pit's root: a
        // part that shares none would restore nothing, which is never a
        // success.
        std::set<std::u16string> names;
        std::unique_ptr<i_dir::iterator> child(contents->Iterate());
        for (; child && child->Succeeded(); child->Next())
            if (child->GetName()) names.insert(child->GetName());
        contents->ResetError();
        std::erase_if(parts, [&](const std::unique_ptr<i_dir>& part) {
            std::unique_ptr<i_dir::iterator> it(part->Iterate());
            for (; it && it->Succeeded(); it->Next())
                if (it->GetName() && names.count(it->GetName())) return false;
            return true;
        });
        if (parts.empty())
            return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                                       String(u"There is nothing to restore."));
        // The chosen items land below the chosen folder from the level the
        // person ticked them at, as the tree showed them: the folder that
        // holds them all is the level restored below, never the pit's root
        // with the whole archived path above them.
        const PitPath base = fromChosenLevel_ ? TickedLevel(contents.get(), includes_) : PitPath();
        for (std::unique_ptr<i_dir>& part : parts) {
            if (base.empty()) {
                result = reader_.Restore(target_.get(), callback, part.get(), &pending_,
                                         std::move(resolver_));
            } else {
                std::unique_ptr<i_dir> level = SelectionAt(std::move(part), base);
                if (!level)
                    return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                                               String(u"There is nothing to restore."));
                result = reader_.RestoreBelow(base, target_.get(), callback, level.get(), &pending_,
                                              std::move(resolver_));
            }
            if (result) break;
        }
    }
    if (!result) result = Finish(callback);
    return result;
}

// ---------------------------------------------------------------------------

FileRestoreProcessFromImage::FileRestoreProcessFromImage(RestoreEnvironment& environment,
                                                         std::unique_ptr<i_dir> source)
    : FileRestoreProcess(environment) {
    source_ = std::move(source);
}

void FileRestoreProcessFromImage::SetRestoreSecurity(bool on) {
    options_ = on ? options_ & ~RestoreOptionFlag::SkipSecurity
                  : options_ | RestoreOptionFlag::SkipSecurity;
}
void FileRestoreProcessFromImage::SetOriginalLocation(bool on) {
    options_ = on ? options_ | RestoreOptionFlag::OriginalLocation
                  : options_ & ~RestoreOptionFlag::OriginalLocation;
}
void FileRestoreProcessFromImage::SetRenewTime(bool on) {
    options_ =
        on ? options_ | RestoreOptionFlag::RenewTimes : options_ & ~RestoreOptionFlag::RenewTimes;
}
void FileRestoreProcessFromImage::SetOverwriteMode(int mode) {
    const uint32_t both = RestoreOptionFlag::OnlyOlder | RestoreOptionFlag::Never;
    if (mode == OverwriteMode::Never) options_ = (options_ & ~both) | RestoreOptionFlag::Never;
    if (mode == OverwriteMode::Older) options_ = (options_ & ~both) | RestoreOptionFlag::OnlyOlder;
    if (mode == OverwriteMode::Always) options_ &= ~both;
}

void FileRestoreProcessFromImage::Cancel() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (running_) running_->Cancel();
}

Common::Error FileRestoreProcessFromImage::Run(const ProgressRef& callback) {
    std::unique_ptr<i_dir> source = std::move(source_);
    if (!source) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
    if (!target_) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
    std::vector<::Archive::SelectionItem> entries;
    BuildSelectionEntries(source.get(), includes_, entries);
    Common::Error error;
    std::unique_ptr<i_dir> selection;
    if (!entries.empty()) selection.reset(::Archive::CreateSelectionDir(entries, this, &error));
    if (!selection)
        return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                                   String(u"There is nothing to restore."));
    // The selection holds the chain of folders from the top of the
    // source's volume: the copy starts at the source itself.
    if (const char16_t* native = source->GetNativePath()) {
        const String want(native);
        std::unique_ptr<i_dir> at;
        for (i_dir* level = selection.get(); level;) {
            const char16_t* here = level->GetNativePath();
            if (here && String(here) == want) {
                if (at) selection = std::move(at);
                break;
            }
            std::unique_ptr<i_dir::iterator> it(level->Iterate());
            if (!it || it->Failed() || it->GetType() < kDirectoryKinds) break;
            std::unique_ptr<i_dir> sub(level->OpenDirectoryAt(it.get()));
            it->Next();
            if (it->Succeeded() || !sub || sub->Failed()) break;
            at = std::move(sub);
            level = at.get();
        }
        selection->ResetError();
    }
    ArchProgress progress(callback, &pending_, std::move(resolver_));
    ::Archive::Activity* raw = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        running_ = ::Archive::CreateCopier(selection.get(), target_.get(), options_,
                                           static_cast<::Archive::RestoreCallback*>(&progress));
        raw = running_.get();
    }
    Common::Error result =
        raw ? raw->Run() : Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OutOfMemory);
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        running_.reset();
    }
    if (!result) result = Finish(callback);
    return result;
}

}  // namespace DaProcessor

#include "file/mount/mount_manager.h"

#include <memory>

#include "file/control_codes.h"
#include "file/name_utils.h"
#include "file/the_identifier.h"
#include "processor/string.h"

namespace Err = Processor::Err;

// The manager.

MountManager::~MountManager() {
    // Whatever a derived manager left in the slots goes back now: a handler
    // the manager made would otherwise be lost, one of the disk model is
    // only given back.
    ReleaseHandlers();
    {
        // The block ends before Destroy, so the mutex is unlocked again by the time it is
        // destroyed.
        Processor::ScopedLock lock(mutex_);
        delete root_;
        root_ = nullptr;
    }
    mutex_.Destroy();
}

// The caller owns the new folder, which keeps a plain pointer to the manager and so must not
// outlive it.
rio_dir* MountManager::OpenDirectory(uint32_t kind) {
    if (kind != kDriveLettersRoot) return nullptr;
    return new Directory(this, std::u16string());
}

// Made on first use and kept: the manager owns this folder and deletes it in its destructor, so
// callers must not delete it. OpenDirectory runs with the mutex held here and must not take it.
rio_dir* MountManager::RootDirectory() {
    Processor::ScopedLock lock(mutex_);
    if (!root_) root_ = OpenDirectory(kDriveLettersRoot);
    return root_;
}

void MountManager::ReleaseHandlers() {
    std::array<DriveHandler*, kDrives> taken{};
    {
        // Copying and emptying the table in one locked step means that each handler is released by
        // one caller only, even when two calls overlap.
        Processor::ScopedLock lock(mutex_);
        taken = slots_;
        slots_.fill(nullptr);
    }
    // Outside the mutex: a handler's release may take its own lock, and
    // those that take the manager's do so in that order.
    for (uint32_t i = 0; i < kDrives; ++i) {
        DriveHandler* h = taken[i];
        if (!h) continue;
        // The letter is announced while the slot's reference still keeps the handler alive;
        // releasing first could destroy it before the call.
        h->LetterReleased(uint8_t('A' + i));
        h->ReleaseDriveRef();
    }
}

// Bit 0 stands for A: with only C occupied, bit 2 is clear and the others are set. The mask is a
// snapshot, so a letter reported free may be taken by the time it is used; PutHandler checks again
// under the lock.
uint32_t MountManager::FreeLetterMask() const {
    Processor::ScopedLock lock(mutex_);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kDrives; ++i)
        if (!slots_[i]) mask |= 1u << i;
    return mask;
}

MountManager::DriveRef MountManager::AcquireSlot(uint32_t index) const {
    if (index >= kDrives) return DriveRef();
    Processor::ScopedLock lock(mutex_);
    DriveHandler* h = slots_[index];
    // The reference is counted before the mutex is released. Otherwise another thread could clear
    // the slot and drop the last reference between the read and the count.
    if (h) h->AddDriveRef();
    return DriveRef(h);
}

// The pointer carries no reference and is good only as long as the slot is known to keep its
// handler; AcquireSlot serves callers that cannot rule out a change.
MountManager::DriveHandler* MountManager::Slot(uint32_t index) const {
    if (index >= kDrives) return nullptr;
    Processor::ScopedLock lock(mutex_);
    return slots_[index];
}

// The slot takes a reference of its own and the caller keeps the one it has. A null handler
// empties the slot.
bool MountManager::SetSlot(uint32_t index, DriveHandler* handler) {
    if (index >= kDrives) return false;
    DriveHandler* old = nullptr;
    {
        Processor::ScopedLock lock(mutex_);
        old = slots_[index];
        // Setting the handler that is already there leaves its count alone.
        if (old == handler) return true;
        if (handler) handler->AddDriveRef();
        slots_[index] = handler;
    }
    // Released only after the new handler is in place and the mutex is free, since this may be the
    // last reference and run the handler's own cleanup.
    if (old) old->ReleaseDriveRef();
    return true;
}

// Empties the slot only if it still holds this handler, so a late call cannot throw out a
// successor that got the letter in the meantime.
bool MountManager::ClearSlot(uint32_t index, DriveHandler* handler) {
    if (index >= kDrives || !handler) return false;
    {
        Processor::ScopedLock lock(mutex_);
        if (slots_[index] != handler) return false;
        slots_[index] = nullptr;
    }
    handler->ReleaseDriveRef();
    return true;
}

// Unlike SetSlot, this adds no reference: on success the caller's reference passes to the slot. On
// false, for a bad index, a null handler or an occupied letter, the caller still owns it.
bool MountManager::PutHandler(uint32_t index, DriveHandler* handler) {
    if (index >= kDrives || !handler) return false;
    Processor::ScopedLock lock(mutex_);
    if (slots_[index]) return false;
    slots_[index] = handler;
    return true;
}

// Splits an absolute slash path into names: "/a/./b" gives a and b, and "/" gives an empty list
// and true. A parent step is refused rather than resolved, and so are empty names, which rules out
// "//a" and "/a/". On false the list may already hold the names before the bad one.
bool MountManager::SplitDrivePath(const char16_t* path, std::vector<std::u16string>* components) {
    components->clear();
    if (!path || path[0] != u'/') return false;
    const std::u16string text(path + 1);
    if (text.empty()) return true;
    size_t at = 0;
    while (true) {
        const size_t slash = text.find(u'/', at);
        std::u16string name = text.substr(at, slash == std::u16string::npos ? slash : slash - at);
        if (name.empty() || name == u"..") return false;
        // A backslash would pass a second separator to some volumes.
        if (name.find(u'\\') != std::u16string::npos) return false;
        if (name != u".") components->push_back(std::move(name));
        if (slash == std::u16string::npos) break;
        at = slash + 1;
    }
    return true;
}

// The letter iterator.

namespace {

bool IsUpperLetter(char16_t c) {
    return c >= u'A' && c <= u'Z';
}

const char16_t* IdentifierName(const file_identifier* id) {
    // The tag comparison is what makes the cast valid; an identifier of another class gives null,
    // which the callers treat as no letter.
    if (!id || id->ClassTag() != the_identifier::Tag()) return nullptr;
    return static_cast<const the_identifier*>(id)->Text();
}

std::u16string Upper(const std::u16string& text) {
    Processor::String s(text.data(), int32_t(text.size()));
    text_to_upper(s);
    return std::u16string(s.getBuffer(), size_t(s.length()));
}

}  // namespace

MountManager::LetterIterator::LetterIterator(const MountManager* manager) : manager_(manager) {
    // Moves to the first occupied letter at once, so a new iterator is either on an entry or
    // already failed with EndOfFile.
    Next();
}

// Starts on the given letter without checking its slot; the callers have done that. Next goes on
// from there to later occupied letters.
MountManager::LetterIterator::LetterIterator(const MountManager* manager, char16_t letter)
    : manager_(manager) {
    name_[0] = letter;
}

void MountManager::LetterIterator::Next() {
    while (Succeeded()) {
        // Tested before the increment, so the letter never passes Z. The recorded error also ends
        // the loop condition, and further calls do nothing.
        if (name_[0] >= u'Z') {
            RecordError(COMMON_HERE, Err::EndOfFile);
            return;
        }
        ++name_[0];
        // The reference is dropped again at once: the iterator does not hold the drive, and a
        // listed letter may become free while it is the current entry.
        if (manager_->AcquireSlot(uint32_t(name_[0] - u'A'))) return;
    }
}

file_identifier* MountManager::LetterIterator::GetIdentifier() {
    if (Failed()) return nullptr;
    // The identifier is just the letter's name, which FindEntryById can turn back into an entry at
    // the root.
    return new the_identifier(name_, nullptr, 0);
}

const char16_t* MountManager::LetterIterator::GetName() {
    return Failed() ? nullptr : name_;
}

uint32_t MountManager::LetterIterator::GetType() {
    if (Failed() || !IsUpperLetter(name_[0])) return FileType::UnspecifiedDirectory;
    // Looked up anew at each call, because the handler may have gone since Next found it; the type
    // is then unspecified.
    DriveRef h = manager_->AcquireSlot(uint32_t(name_[0] - u'A'));
    return h ? h->DriveKind() : FileType::UnspecifiedDirectory;
}

// The directory.

MountManager::Directory::Directory(MountManager* manager, std::u16string path) : manager_(manager) {
    path_ = std::move(path);
}

MountManager::Directory::~Directory() = default;

// Rewrites a drive path in place to the handler's form: "C:\dir\" becomes "/dir", and "C:\"
// becomes "/". The input must end in a backslash, as its last character is cut off unless only the
// root separator is left. A path of another shape stays unchanged and gives an empty reference;
// with a free letter the path is rewritten but the reference is empty too.
MountManager::DriveRef MountManager::Directory::HandlerForPath(std::u16string& path) const {
    if (path.size() < 3 || !IsUpperLetter(path[0]) || path[1] != u':' || path[2] != u'\\')
        return DriveRef();
    DriveRef h = manager_->AcquireSlot(uint32_t(path[0] - u'A'));
    path.erase(0, 2);
    if (path.size() > 1) path.pop_back();
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    return h;
}

rio_dir* MountManager::Directory::DriveDirectory() {
    // The failure is recorded first and cleared only on success, so every early return already
    // carries OpenError. The root's empty path fails in HandlerForPath and ends up here as well.
    RecordError(COMMON_HERE, Err::OpenError);
    // A copy, because HandlerForPath changes its argument.
    std::u16string path = path_;
    DriveRef h = HandlerForPath(path);
    if (!h) return nullptr;
    rio_dir* d = h->OpenPath(path.c_str());
    if (d) ResetError();
    return d;
}

// Opens the folder that holds the named entry and returns the entry's own name in leaf. The caller
// must delete the folder, normally through TakeOver.
rio_dir* MountManager::Directory::ContainingDriveDirectory(const char16_t* name,
                                                           std::u16string* leaf) {
    RecordError(COMMON_HERE, Err::OpenError);
    std::u16string full;
    // The shortest path that names an entry, such as "C:\a\", has five characters; the root and a
    // bare drive have no containing folder here.
    if (!name || !CombinePath(name, full) || full.size() <= 4) return nullptr;
    // The search starts before the closing backslash. For "C:\dir\a.txt\", 13 characters long, it
    // finds index 6, so the leaf is the 5 characters "a.txt" and the containing path is "C:\dir\".
    const size_t cut = full.rfind(u'\\', full.size() - 2);
    if (cut == std::u16string::npos) return nullptr;
    *leaf = full.substr(cut + 1, full.size() - cut - 2);
    std::u16string containing = full.substr(0, cut + 1);
    DriveRef h = HandlerForPath(containing);
    if (!h) return nullptr;
    rio_dir* d = h->OpenPath(containing.c_str());
    if (d) ResetError();
    return d;
}

// Ends a forwarded call: the callee's error, or its success, replaces this folder's state. The
// error has to be taken before the delete.
template <typename T>
void MountManager::Directory::TakeOver(T* callee) {
    SetError(callee->TakeError());
    delete callee;
}

// Turns a plain OpenError into the error that fits the operation, while more specific errors pass
// unchanged. A null callee is allowed: then the OpenError left by ContainingDriveDirectory is
// converted.
template <typename T>
void MountManager::Directory::TakeOverAs(T* callee, uint32_t instead) {
    if (callee) TakeOver(callee);
    if (ErrorCode() == Err::OpenError) RecordError(COMMON_HERE, instead);
}

// Opening by name.

#define FORWARD_BY_NAME(call, instead)                      \
    std::u16string leaf;                                    \
    rio_dir* d = ContainingDriveDirectory(name, &leaf);     \
    if (!d) {                                               \
        if (instead) TakeOverAs<rio_dir>(nullptr, instead); \
        return {};                                          \
    }                                                       \
    auto* result = d->call;                                 \
    if (instead)                                            \
        TakeOverAs(d, instead);                             \
    else                                                    \
        TakeOver(d);                                        \
    return result;

// The three opens by name pass 0 as the replacement, so the error of the drive's folder, or
// OpenError when that folder cannot be reached, is reported as it is. The macro reads the
// parameter called name.
ri_file* MountManager::Directory::OpenFile(const char16_t* name, bool flag){
    FORWARD_BY_NAME(OpenFile(leaf.c_str(), flag), 0u)}

ro_file* MountManager::Directory::OpenFileForWrite(const char16_t* name, bool flag){
    FORWARD_BY_NAME(OpenFileForWrite(leaf.c_str(), flag), 0u)}

rio_file* MountManager::Directory::OpenFileReadWrite(const char16_t* name, bool flag){
    FORWARD_BY_NAME(OpenFileReadWrite(leaf.c_str(), flag), 0u)}

rio_file* MountManager::Directory::CreateFile(const char16_t* name, bool flag,
                                              const file_attributes* attributes) {
    // A containing folder that cannot be opened is reported as CreateError, just like an OpenError
    // from the create itself.
    FORWARD_BY_NAME(CreateFile(leaf.c_str(), flag, attributes), Err::CreateError)
}

#undef FORWARD_BY_NAME

// The same steps as for opening by name, for calls that return nothing: success or failure is seen
// only in this folder's error state.
#define CHANGE_BY_NAME(call, instead)                       \
    std::u16string leaf;                                    \
    rio_dir* d = ContainingDriveDirectory(name, &leaf);     \
    if (!d) {                                               \
        if (instead) TakeOverAs<rio_dir>(nullptr, instead); \
        return;                                             \
    }                                                       \
    d->call;                                                \
    if (instead)                                            \
        TakeOverAs(d, instead);                             \
    else                                                    \
        TakeOver(d);

void MountManager::Directory::RemoveFile(const char16_t* name) {
    // A missing drive or containing folder also comes out as DeleteError.
    CHANGE_BY_NAME(RemoveFile(leaf.c_str()), Err::DeleteError)
}

void MountManager::Directory::RemoveDirectory(const char16_t* name) {
    CHANGE_BY_NAME(RemoveDirectory(leaf.c_str()), Err::DeleteError)
}

void MountManager::Directory::MakeDirectory(const char16_t* name,
                                            const file_attributes* attributes) {
    CHANGE_BY_NAME(MakeDirectory(leaf.c_str(), attributes), Err::CreateError)
}

void MountManager::Directory::SymLink(const char16_t* name, const char16_t* target) {
    // Only the link's own name is resolved in this tree; the target text goes to the drive
    // unchanged.
    CHANGE_BY_NAME(SymLink(leaf.c_str(), target), Err::CreateError)
}

void MountManager::Directory::MakeNode(const char16_t* name, uint32_t type, uint32_t mode,
                                       uint32_t major, uint32_t minor) {
    CHANGE_BY_NAME(MakeNode(leaf.c_str(), type, mode, major, minor), Err::CreateError)
}

void MountManager::Directory::SetAttributes(const char16_t* name, uint32_t attributes) {
    // From here to SetTimes no replacement is given, so an unreachable folder shows as OpenError.
    CHANGE_BY_NAME(SetAttributes(leaf.c_str(), attributes), 0u)
}

void MountManager::Directory::SetMode(const char16_t* name, uint32_t mode) {
    CHANGE_BY_NAME(SetMode(leaf.c_str(), mode), 0u)
}

void MountManager::Directory::SetOwner(const char16_t* name, uint32_t user, uint32_t group) {
    CHANGE_BY_NAME(SetOwner(leaf.c_str(), user, group), 0u)
}

void MountManager::Directory::SetTimes(const char16_t* name, int64_t modification_time,
                                       int64_t access_time) {
    CHANGE_BY_NAME(SetTimes(leaf.c_str(), modification_time, access_time), 0u)
}

#undef CHANGE_BY_NAME

// Refused at every level, before any drive is looked up.
void MountManager::Directory::SetEntryValue(const char16_t*, uint32_t) {
    RecordError(COMMON_HERE, Err::NotSupported);
}

// Opening by iterator or identifier: the drive directory of this path.

#define FORWARD_HERE(call)         \
    rio_dir* d = DriveDirectory(); \
    if (!d) return nullptr;        \
    auto* result = d->call;        \
    TakeOver(d);                   \
    return result;

// Iterators and identifiers go to the drive's folder untouched, so they must be ones that its file
// system understands. At the root there is no such folder, and all six calls return null with
// OpenError.
ri_file* MountManager::Directory::OpenFileAt(iterator* at, bool flag){FORWARD_HERE(OpenFileAt(
    at, flag))} ri_file* MountManager::Directory::OpenFileById(const file_identifier* id,
                                                               bool flag){FORWARD_HERE(OpenFileById(
    id, flag))} ro_file* MountManager::Directory::OpenFileForWriteAt(iterator* at, bool flag){
    FORWARD_HERE(OpenFileForWriteAt(
        at,
        flag))} ro_file* MountManager::Directory::OpenFileForWriteById(const file_identifier* id,
                                                                       bool flag){
    FORWARD_HERE(OpenFileForWriteById(
        id, flag))} rio_file* MountManager::Directory::OpenFileReadWriteAt(iterator* at, bool flag){
    FORWARD_HERE(OpenFileReadWriteAt(
        at,
        flag))} rio_file* MountManager::Directory::OpenFileReadWriteById(const file_identifier* id,
                                                                         bool flag){
    FORWARD_HERE(OpenFileReadWriteById(id, flag))}

i_dir::iterator* MountManager::Directory::Iterate() {
    if (AtRoot()) {
        ResetError();
        return new LetterIterator(manager_);
    }
    // The iterator returned is the drive's own and is used after the folder that made it has been
    // deleted.
    FORWARD_HERE(Iterate())
}

// At the root only a letter and a colon match, in either case: "c:" finds C when its slot is
// occupied. Anything else at the root falls through to DriveDirectory and fails with OpenError.
i_dir::iterator* MountManager::Directory::FindEntry(const char16_t* name) {
    if (AtRoot() && name && name[0] && name[1] == u':' && name[2] == 0) {
        const char16_t letter =
            (name[0] >= u'a' && name[0] <= u'z') ? char16_t(name[0] - u'a' + u'A') : name[0];
        if (IsUpperLetter(letter) && manager_->AcquireSlot(uint32_t(letter - u'A'))) {
            ResetError();
            return new LetterIterator(manager_, letter);
        }
    }
    FORWARD_HERE(FindEntry(name))
}

// Only upper-case letters are accepted at the root, which is how the letter iterator writes its
// identifiers.
i_dir::iterator* MountManager::Directory::FindEntryById(const file_identifier* id) {
    const char16_t* name = IdentifierName(id);
    if (AtRoot() && name && IsUpperLetter(name[0]) && name[1] == u':' && name[2] == 0 &&
        manager_->AcquireSlot(uint32_t(name[0] - u'A'))) {
        ResetError();
        return new LetterIterator(manager_, name[0]);
    }
    FORWARD_HERE(FindEntryById(id))
}

i_dir::iterator* MountManager::Directory::GetOwnEntry() {
    if (AtRoot()) {
        ResetError();
        return new windows_dir::root_iterator;
    }
    // Three characters mean the top of a drive, "C:\". Its own entry is the letter in the root's
    // listing, not the top folder of the drive's file system.
    if (path_.size() == 3 && manager_->AcquireSlot(uint32_t(path_[0] - u'A'))) {
        ResetError();
        return new LetterIterator(manager_, path_[0]);
    }
    FORWARD_HERE(GetOwnEntry())
}

#undef FORWARD_HERE

// Only the path is worked out; neither the letter's handler nor the folder's existence is checked.
// A missing folder therefore opens with success and fails at the first call that needs the drive.
// An empty combined path gives the root again.
rio_dir* MountManager::Directory::OpenDirectory(const char16_t* name) {
    std::u16string combined;
    if (!name || !CombinePath(name, combined) ||
        (!combined.empty() && !IsUpperLetter(combined[0]))) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    ResetError();
    return new Directory(manager_, std::move(combined));
}

rio_dir* MountManager::Directory::OpenDirectoryAt(iterator* at) {
    const char16_t* name = (at && at->Succeeded()) ? at->GetName() : nullptr;
    if (!name) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    // Opened by name rather than by the drive's iterator, so that the result belongs to this tree
    // and works for letters and for drive entries alike.
    return OpenDirectory(name);
}

rio_dir* MountManager::Directory::OpenDirectoryById(const file_identifier* id) {
    // The inherited lookup goes first; at the root its answer is final, and its error stays.
    if (rio_dir* named = windows_dir::OpenDirectoryById(id)) return named;
    if (AtRoot()) return nullptr;
    // Below a drive the identifiers are its file system's own: the entry's
    // name opens the folder in this tree, so that it keeps its drive path.
    ResetError();
    std::unique_ptr<iterator> at(FindEntryById(id));
    const char16_t* name = at && at->Succeeded() ? at->GetName() : nullptr;
    if (!name) {
        // An error left by FindEntryById says more than OpenError and is kept.
        if (Succeeded()) RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    const std::u16string kept(name);
    return OpenDirectory(kept.c_str());
}

rio_dir* MountManager::Directory::OpenKnownFolder(uint32_t type) {
    // The manager decides which types exist; the implementation here knows only the root of the
    // drive letters.
    rio_dir* d = manager_->OpenDirectory(type);
    if (!d)
        RecordError(COMMON_HERE, Err::NotSupported);
    else
        ResetError();
    return d;
}

// Needs only the handler, so no folder is opened and the error state is left alone. Every folder
// of a drive reports the drive's kind.
uint32_t MountManager::Directory::GetDirectoryType() {
    if (AtRoot()) return FileType::UnspecifiedDirectory;
    std::u16string path = path_;
    DriveRef h = HandlerForPath(path);
    return h ? h->DriveKind() : FileType::UnspecifiedDirectory;
}

// All three pointers must be valid: they are set to zero before anything can fail, so a failed
// call leaves zeros.
void MountManager::Directory::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
    *total = *free = *available = 0;
    if (AtRoot()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return;
    }
    rio_dir* d = DriveDirectory();
    if (!d) return;
    d->GetSpace(total, free, available);
    TakeOver(d);
}

void MountManager::Directory::GetVolumeLabel(char16_t* buffer, uint32_t capacity) {
    if (buffer && capacity) buffer[0] = 0;
    // Only the top of a drive has a label; deeper folders answer NotSupported, with the buffer
    // already made an empty string.
    if (AtRoot() || path_.size() != 3) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    rio_dir* d = DriveDirectory();
    if (!d) return;
    d->GetVolumeLabel(buffer, capacity);
    TakeOver(d);
}

// At the root the letters decide, so C sorts before D with -1. An identifier that is null or of
// another class counts as 0: it sorts before the letters and equals others of its sort.
int32_t MountManager::Directory::CompareIdentifiers(const file_identifier* a,
                                                    const file_identifier* b) {
    if (AtRoot()) {
        ResetError();
        const char16_t* na = IdentifierName(a);
        const char16_t* nb = IdentifierName(b);
        const char16_t la = na ? na[0] : 0;
        const char16_t lb = nb ? nb[0] : 0;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    rio_dir* d = DriveDirectory();
    // The 0 here does not mean equal; the recorded OpenError tells the two apart.
    if (!d) return 0;
    const int32_t r = d->CompareIdentifiers(a, b);
    TakeOver(d);
    return r;
}

// Answers 0 for the same path, 1 when other lies inside this folder and 2 otherwise, comparing
// text without regard to case. The closing backslash matters: "C:\DIR\" is a prefix of
// "C:\DIR\SUB\" but not of "C:\DIR2\". The root's empty path is a prefix of every path.
int32_t MountManager::Directory::CompareDirectory(i_dir* other) {
    if (!other) return 2;
    if (other == this) return 0;
    const char16_t* text = other->GetNativePath();
    if (!text) return 2;
    const std::u16string mine = Upper(path_);
    const std::u16string theirs = Upper(text);
    if (mine.size() <= theirs.size() && theirs.compare(0, mine.size(), mine) == 0)
        return mine.size() == theirs.size() ? 0 : 1;
    return 2;
}

// Both names are resolved to full paths and handed to the drive's top folder, so the entry can
// move between folders of one drive. The handlers are compared, not the letters.
void MountManager::Directory::Rename(const char16_t* old_name, const char16_t* new_name) {
    std::u16string a, b;
    if (!old_name || !new_name || !CombinePath(old_name, a) || !CombinePath(new_name, b) ||
        a.size() < 5 || b.size() < 5) {
        RecordError(COMMON_HERE, Err::RenameError);
        return;
    }
    DriveRef ha = HandlerForPath(a);
    DriveRef hb = HandlerForPath(b);
    // Across two letters a rename would have to copy: refused.
    rio_dir* root = (ha && ha.get() == hb.get()) ? ha->OpenPath(u"/") : nullptr;
    if (!root) {
        RecordError(COMMON_HERE, Err::RenameError);
        return;
    }
    // Skips the leading slash: "/dir/a" is passed as "dir/a", relative to the top folder.
    root->Rename(a.c_str() + 1, b.c_str() + 1);
    TakeOver(root);
}

void MountManager::Directory::Link(const char16_t* name, const char16_t* existing) {
    std::u16string a, b;
    if (!name || !existing || !CombinePath(name, a) || !CombinePath(existing, b) || a.size() < 5 ||
        b.size() < 5) {
        RecordError(COMMON_HERE, Err::CreateError);
        return;
    }
    // As in Rename, both names must lead to the same handler, since the link is made within one
    // file system.
    DriveRef ha = HandlerForPath(a);
    DriveRef hb = HandlerForPath(b);
    rio_dir* root = (ha && ha.get() == hb.get()) ? ha->OpenPath(u"/") : nullptr;
    if (!root) {
        RecordError(COMMON_HERE, Err::CreateError);
        return;
    }
    root->Link(a.c_str() + 1, b.c_str() + 1);
    TakeOver(root);
}

void MountManager::Directory::Control(control_message* message) {
    if (!message) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    // These two messages are answered by the handler itself, without opening a folder, so they do
    // not depend on the folder still existing.
    if (message->tag == ControlTag::Device || message->tag == ControlTag::ReleaseMedium) {
        std::u16string path = path_;
        DriveRef h = AtRoot() ? DriveRef() : HandlerForPath(path);
        if (message->tag == ControlTag::Device) {
            if (!h) {
                RecordError(COMMON_HERE, Err::NotSupported);
                return;
            }
            // The tag is what tells that the message is a DeviceMessage, so the cast must stay
            // behind this test.
            static_cast<DeviceMessage*>(message)->sector_device = h->QueryDevice();
        } else if (h) {
            h->Dismount();
        }
        ResetError();
        return;
    }
    rio_dir* d = DriveDirectory();
    if (!d) {
        // Replaces the OpenError from DriveDirectory: a message that no drive can take is reported
        // as not supported.
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    d->Control(message);
    TakeOver(d);
}

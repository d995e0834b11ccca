/*
 * Shows an ordered list of directories as one. Opening and finding ask the members in order until
 * one gives a result, new entries go to the first member, and removing a file goes through all of
 * them; the member's error is copied to the union each time. Iterators and identifiers wrap the
 * member's own together with its position, so that handing one back reaches the right member
 * directly. The list is shared by the union, its clones, iterators and identifiers, and lives as
 * long as any of them. Changes in members reach the listener through one forwarder.
 */
#include "file/list_union_dir.h"

#include <new>
#include <string>
#include <type_traits>

namespace Err = Processor::Err;

namespace {

// Null and iterators of another class both give null, which callers take as "not ours" and not as
// an error. The tag comparison is what makes the cast valid.
list_union_dir_iter* AsUnionIterator(i_dir::iterator* at) {
    return at && at->ClassTag() == list_union_dir_iter::Tag()
               ? static_cast<list_union_dir_iter*>(at)
               : nullptr;
}

const list_union_dir_id* AsUnionId(const file_identifier* id) {
    return id && id->ClassTag() == list_union_dir_id::Tag()
               ? static_cast<const list_union_dir_id*>(id)
               : nullptr;
}

}  // namespace

// ---- identifiers ----

const void* list_union_dir_id::Tag() noexcept {
    // Only the address counts: each class has its own static, so two tags are equal only for the
    // same class.
    static const char tag = 0;
    return &tag;
}

// The inner identifier is cloned too, as each wrapper owns its own; the member list is shared
// through position_.
list_union_dir_id* list_union_dir_id::Clone() const {
    file_identifier* inner = nullptr;
    if (inner_) {
        inner = inner_->Clone();
        if (!inner) return nullptr;
    }
    auto* copy = new (std::nothrow) list_union_dir_id(position_, inner);
    // The wrapper was not made, so nothing has taken over the inner clone yet.
    if (!copy) delete inner;
    return copy;
}

// ---- iterator ----

const void* list_union_dir_iter::Tag() noexcept {
    static const char tag = 0;
    return &tag;
}

// Next, called with no current_, starts at the first member, so a new iterator already stands on
// an entry or has failed.
list_union_dir_iter::list_union_dir_iter(std::shared_ptr<const list_union_dir::member_list> list) {
    position_.list = std::move(list);
    Next();
}

// Walks one member to its end and then starts the next. With members A (a, b), B (empty) and C (c)
// it gives a, b, c: B's listing says EndOfFile at once and the loop moves on. Names are not
// compared, so one that two members hold comes twice.
void list_union_dir_iter::Next() {
    // This is what remains when the list is empty, as no member gets to say anything.
    RecordError(COMMON_HERE, Err::NotFound);
    if (current_) {
        current_->Next();
        SetError(current_->Error());
        // Only EndOfFile leads to the next member. Success means an entry is ready, and another
        // error stops here so that the caller sees it instead of a silently shortened listing.
        if (current_->ErrorCode() != Err::EndOfFile) return;
    }
    for (;;) {
        // No further member: the error stays what the last one said.
        size_t next = position_.index == list_union_dir_object::kNone ? 0 : position_.index + 1;
        if (next >= position_.list->size()) return;
        rio_dir* member = (*position_.list)[next].get();
        if (!member) return;
        // Moved on before the listing is tried, so that a member skipped below is not tried again.
        position_.index = next;
        current_.reset();
        member->ResetError();
        current_.reset(member->Iterate());
        // A member whose listing cannot be made is skipped.
        if (!current_) {
            SetError(member->Error());
            continue;
        }
        // An empty member reports EndOfFile right here and the loop continues; otherwise the
        // iterator stands on that member's first entry.
        SetError(current_->Error());
        if (current_->ErrorCode() != Err::EndOfFile) return;
    }
}

// The wrapper takes over the inner identifier and copies the position, so it stays usable after
// the iterator has moved on or is gone.
file_identifier* list_union_dir_iter::GetIdentifier() {
    if (!current_) return nullptr;
    file_identifier* inner = current_->GetIdentifier();
    if (!inner) return nullptr;
    auto* id = new (std::nothrow) list_union_dir_id(position_, inner);
    if (!id) {
        delete inner;
        RecordError(COMMON_HERE, Err::OutOfMemory);
    }
    return id;
}

// This and the getters below pass the question to the current member's iterator. There is none
// when the list is empty or the last listing tried could not be made; each then returns a fixed
// fallback.
const char16_t* list_union_dir_iter::GetName() {
    return current_ ? current_->GetName() : nullptr;
}
const char16_t* list_union_dir_iter::GetShortName() {
    return current_ ? current_->GetShortName() : nullptr;
}
const char16_t* list_union_dir_iter::GetSecondaryName() {
    return current_ ? current_->GetSecondaryName() : nullptr;
}
int64_t list_union_dir_iter::GetSize() {
    return current_ ? current_->GetSize() : 0;
}
int64_t list_union_dir_iter::GetStoredSize() {
    return current_ ? current_->GetStoredSize() : 0;
}
uint32_t list_union_dir_iter::GetType() {
    return current_ ? current_->GetType() : FileType::UnspecifiedDirectory;
}
int64_t list_union_dir_iter::GetModificationTime() {
    return current_ ? current_->GetModificationTime() : 0;
}
int64_t list_union_dir_iter::GetChangeTime() {
    return current_ ? current_->GetChangeTime() : 0;
}
int64_t list_union_dir_iter::GetCreationTime() {
    return current_ ? current_->GetCreationTime() : 0;
}
int64_t list_union_dir_iter::GetAccessTime() {
    return current_ ? current_->GetAccessTime() : 0;
}
uint32_t list_union_dir_iter::GetAttributes() {
    return current_ ? current_->GetAttributes() : FileAttribute::Unknown;
}
uint32_t list_union_dir_iter::GetMode() {
    return current_ ? current_->GetMode() : 0xFFFFFFFF;
}
bool list_union_dir_iter::IsHidden() {
    return current_ && current_->IsHidden();
}
uint32_t list_union_dir_iter::GetOwner() {
    return current_ ? current_->GetOwner() : 0xFFFFFFFF;
}
uint32_t list_union_dir_iter::GetGroup() {
    return current_ ? current_->GetGroup() : 0xFFFFFFFF;
}
uint32_t list_union_dir_iter::ReservedD() {
    return current_ ? current_->ReservedD() : 0;
}
uint64_t list_union_dir_iter::GetLinkCount() {
    return current_ ? current_->GetLinkCount() : 1;
}
uint32_t list_union_dir_iter::GetDeviceMajor() {
    return current_ ? current_->GetDeviceMajor() : 0;
}
uint32_t list_union_dir_iter::GetDeviceMinor() {
    return current_ ? current_->GetDeviceMinor() : 0;
}
bool list_union_dir_iter::ReservedE() {
    return current_ ? current_->ReservedE() : true;
}
uint64_t list_union_dir_iter::GetFileIndex() {
    return current_ ? current_->GetFileIndex() : 0;
}
const char16_t* list_union_dir_iter::GetLinkTarget() {
    return current_ ? current_->GetLinkTarget() : nullptr;
}

// ---- forwarder ----

union_dir_notification::union_dir_notification(list_union_dir* owner) : owner_(owner) {
    mutex_.Init();
}

union_dir_notification::~union_dir_notification() {
    mutex_.Destroy();
}

// The mutex is held during the whole call, so Detach cannot return while the owner is still being
// used. Changed then takes the union's own mutex: the order is forwarder first, union second, and
// code holding the union's mutex must not call in here.
void union_dir_notification::DirectoryChanged(i_dir*) {
    Processor::ScopedLock hold(mutex_);
    if (owner_) owner_->Changed();
}

// After this returns no call reaches the owner any more; a member that still holds the forwarder
// finds null and does nothing.
void union_dir_notification::Detach() {
    Processor::ScopedLock hold(mutex_);
    owner_ = nullptr;
}

// ---- the union ----

list_union_dir::list_union_dir(std::vector<rio_dir*> members, const file_attributes* file_attrs,
                               const file_attributes* dir_attrs)
    : list_union_dir(std::make_shared<member_list>(), file_attrs, dir_attrs) {
    // The union takes over the directories passed in, and nulls are dropped, so later code uses
    // the members unchecked. The room is reserved first so that no pointer is added while the list
    // has to grow.
    members_->reserve(members.size());
    for (rio_dir* d : members)
        if (d) members_->emplace_back(d);
}

list_union_dir::list_union_dir(std::shared_ptr<member_list> members,
                               const file_attributes* file_attrs, const file_attributes* dir_attrs)
    : members_(std::move(members)) {
    // Copied, so the caller's structures need not outlive the constructor; null leaves the default
    // unset.
    if (file_attrs) file_attributes_ = *file_attrs;
    if (dir_attrs) directory_attributes_ = *dir_attrs;
    mutex_.Init();
    // May be null when memory runs out; the union still works and only Subscribe fails.
    forwarder_ = new (std::nothrow) union_dir_notification(this);
}

// The order matters. Members are unsubscribed while the list is still at hand, then this union's
// share of it is dropped. Clones or iterators may keep the members alive, so the forwarder is
// detached before it is released, and the mutex that Changed takes goes last.
list_union_dir::~list_union_dir() {
    DetachListener();
    members_.reset();
    if (forwarder_) {
        forwarder_->Detach();
        forwarder_->Release();
    }
    mutex_.Destroy();
}

const void* list_union_dir::Tag() noexcept {
    static const char tag = 0;
    return &tag;
}

// Shares the member list instead of copying the directories. The clone starts without default
// attributes and without a listener.
list_union_dir* list_union_dir::Clone() const {
    return new (std::nothrow) list_union_dir(members_, nullptr, nullptr);
}

template <class F>
auto list_union_dir::Ask(rio_dir* member, F&& call) -> decltype(call(member)) {
    // Clears what an earlier call left, so that the error copied afterwards belongs to this call
    // alone. The member keeps it as well, which lets UntilSuccess and RemoveFromMembers test the
    // member itself.
    member->ResetError();
    // A void result cannot be held in a variable while the error is copied, hence the two
    // branches.
    if constexpr (std::is_void_v<decltype(call(member))>) {
        call(member);
        SetError(member->Error());
    } else {
        auto r = call(member);
        SetError(member->Error());
        return r;
    }
}

// The first non-null result wins and later members are not asked. If all return null, the union
// keeps the last member's error; with no members it keeps the NotFound recorded first.
template <class R, class F>
R* list_union_dir::FirstOf(F&& call) {
    RecordError(COMMON_HERE, Err::NotFound);
    for (auto& m : *members_)
        if (R* r = Ask(m.get(), call)) return r;
    return nullptr;
}

// An iterator of a union is unwrapped, and only the member it stands in is asked, with that
// member's own iterator. Any other kind is offered to each member in turn, which also serves the
// iterators FindEntry returns, as those are the members' own.
template <class R, class F>
R* list_union_dir::ByIterator(iterator* at, F&& call) {
    if (list_union_dir_iter* u = AsUnionIterator(at)) {
        RecordError(COMMON_HERE, Err::NotFound);
        rio_dir* m = u->Member();
        if (!m || !u->MemberIterator()) return nullptr;
        return Ask(m, [&](rio_dir* d) { return call(d, u->MemberIterator()); });
    }
    return FirstOf<R>([&](rio_dir* d) { return call(d, at); });
}

// Same routing as ByIterator: a wrapped identifier goes to the member that issued it, where alone
// its inner part has a meaning, and a foreign one is offered to all in order.
template <class R, class F>
R* list_union_dir::ByIdentifier(const file_identifier* id, F&& call) {
    if (const list_union_dir_id* u = AsUnionId(id)) {
        RecordError(COMMON_HERE, Err::NotFound);
        rio_dir* m = u->Member();
        if (!m) return nullptr;
        return Ask(m, [&](rio_dir* d) { return call(d, u->Inner()); });
    }
    return FirstOf<R>([&](rio_dir* d) { return call(d, id); });
}

// For calls without a result, where success shows only in the member's error state. Members after
// the first success are left untouched; if all fail, the last error stands.
template <class F>
void list_union_dir::UntilSuccess(F&& call) {
    RecordError(COMMON_HERE, Err::NotFound);
    for (auto& m : *members_) {
        Ask(m.get(), call);
        if (m->Succeeded()) return;
    }
}

// Takes over the result. If it is the same directory as a member, it is replaced by a clone of the
// union: with members X and Y, a path leading back to Y gives X and Y together again, not Y alone.
// Other directories are returned unchanged and belong to a single member.
rio_dir* list_union_dir::Wrap(rio_dir* result) {
    if (!result) return nullptr;
    for (auto& m : *members_) {
        if (m->CompareDirectory(result) == 0) {
            delete result;
            list_union_dir* again = Clone();
            if (!again) RecordError(COMMON_HERE, Err::OutOfMemory);
            return again;
        }
    }
    return result;
}

ri_file* list_union_dir::OpenFile(const char16_t* name, bool flag) {
    return FirstOf<ri_file>([&](rio_dir* m) { return m->OpenFile(name, flag); });
}
ri_file* list_union_dir::OpenFileAt(iterator* at, bool flag) {
    return ByIterator<ri_file>(at,
                               [&](rio_dir* m, iterator* it) { return m->OpenFileAt(it, flag); });
}
ri_file* list_union_dir::OpenFileById(const file_identifier* id, bool flag) {
    return ByIdentifier<ri_file>(
        id, [&](rio_dir* m, const file_identifier* i) { return m->OpenFileById(i, flag); });
}

rio_dir* list_union_dir::OpenDirectory(const char16_t* name) {
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) -> rio_dir* {
        // A directory object may be made without looking at the volume, as DirReference does, so
        // getting one proves nothing. Only when it can be listed does this member count as having
        // it; otherwise the next one is asked.
        std::unique_ptr<rio_dir> d(m->OpenDirectory(name));
        if (!d) return nullptr;
        std::unique_ptr<iterator> it(d->Iterate());
        if (!it) {
            // Put on the member, because Ask copies the member's error to the union once this
            // returns.
            m->SetError(d->Error());
            return nullptr;
        }
        return d.release();
    }));
}
rio_dir* list_union_dir::OpenDirectoryAt(iterator* at) {
    return Wrap(
        ByIterator<rio_dir>(at, [&](rio_dir* m, iterator* it) { return m->OpenDirectoryAt(it); }));
}
rio_dir* list_union_dir::OpenDirectoryById(const file_identifier* id) {
    return Wrap(ByIdentifier<rio_dir>(
        id, [&](rio_dir* m, const file_identifier* i) { return m->OpenDirectoryById(i); }));
}
rio_dir* list_union_dir::OpenPathDirectory(const char16_t** path) {
    // A member may advance the caller's pointer before it fails, so each one starts again from the
    // beginning of the path.
    const char16_t* start = *path;
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) {
        *path = start;
        return m->OpenPathDirectory(path);
    }));
}
rio_dir* list_union_dir::OpenKnownFolder(uint32_t type) {
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) { return m->OpenKnownFolder(type); }));
}

// The iterator shares the member list and so may outlive the union.
i_dir::iterator* list_union_dir::Iterate() {
    ResetError();
    auto* it = new (std::nothrow) list_union_dir_iter(members_);
    if (!it) RecordError(COMMON_HERE, Err::OutOfMemory);
    return it;
}
// Returns the member's own iterator, unwrapped, so it covers that member only.
i_dir::iterator* list_union_dir::FindEntry(const char16_t* name) {
    return FirstOf<iterator>([&](rio_dir* m) { return m->FindEntry(name); });
}
i_dir::iterator* list_union_dir::FindEntryById(const file_identifier* id) {
    return ByIdentifier<iterator>(
        id, [&](rio_dir* m, const file_identifier* i) { return m->FindEntryById(i); });
}
i_dir::iterator* list_union_dir::GetOwnEntry() {
    return FirstOf<iterator>([&](rio_dir* m) { return m->GetOwnEntry(); });
}
const char16_t* list_union_dir::GetNativePath() {
    return FirstOf<const char16_t>([&](rio_dir* m) { return m->GetNativePath(); });
}

// Two unions are equal when their members match pair by pair in the same order. Any other
// directory gives 1 if it lies below some member; a match with a member itself is not equality
// here, as the union stands for the whole list.
int32_t list_union_dir::CompareDirectory(i_dir* other) {
    if (other && other->ClassTag() == Tag()) {
        auto* u = static_cast<list_union_dir*>(other);
        if (u->members_->size() != members_->size()) return 2;
        for (size_t i = 0; i < members_->size(); ++i)
            if ((*members_)[i]->CompareDirectory((*u->members_)[i].get()) != 0) return 2;
        return 0;
    }
    for (auto& m : *members_)
        if (m->CompareDirectory(other) == 1) return 1;
    return 2;
}

// An identifier that is not of a union, or has no member, sorts before one that does, and two such
// are equal. Inner identifiers are compared only when both come from the same directory, since
// those of different ones have nothing in common; that case gives 1.
int32_t list_union_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    const list_union_dir_id* ua = AsUnionId(a);
    const list_union_dir_id* ub = AsUnionId(b);
    if (!ua || !ub) return ua ? 1 : (ub ? -1 : 0);
    rio_dir* ma = ua->Member();
    rio_dir* mb = ub->Member();
    if (!ma || !mb) return ma ? 1 : (mb ? -1 : 0);
    if (ma != mb && ma->CompareDirectory(mb) != 0) return 1;
    return ma->CompareIdentifiers(ua->Inner(), ub->Inner());
}

// Questions that allow a single answer, from here to Control, go to the first member. An empty
// union uses a fixed value, the base class or NotFound.
uint32_t list_union_dir::GetDirectoryType() {
    return members_->empty() ? FileType::UnspecifiedDirectory : (*members_)[0]->GetDirectoryType();
}

void list_union_dir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
    if (members_->empty()) return rio_dir::GetSpace(total, free, available);
    Ask((*members_)[0].get(), [&](rio_dir* m) { m->GetSpace(total, free, available); });
}

void list_union_dir::GetVolumeLabel(char16_t* buffer, uint32_t capacity) {
    if (members_->empty()) return rio_dir::GetVolumeLabel(buffer, capacity);
    Ask((*members_)[0].get(), [&](rio_dir* m) { m->GetVolumeLabel(buffer, capacity); });
}

bool list_union_dir::IsSeparator(char16_t c) {
    if (members_->empty()) return c == u'/' || c == u'\\';
    return (*members_)[0]->IsSeparator(c);
}

char16_t list_union_dir::GetSeparator() {
    return members_->empty() ? u'\\' : (*members_)[0]->GetSeparator();
}

bool list_union_dir::IsCaseSensitive() {
    return !members_->empty() && (*members_)[0]->IsCaseSensitive();
}

void list_union_dir::Control(control_message* message) {
    if (members_->empty()) return RecordError(COMMON_HERE, Err::NotFound);
    Ask((*members_)[0].get(), [&](rio_dir* m) { m->Control(message); });
}

void list_union_dir::DetachListener() {
    if (!listener_) return;
    // Done without holding mutex_: a member reporting a change at this moment may be waiting for
    // it in Changed.
    for (auto& m : *members_) m->Subscribe(nullptr);
    notification* old = nullptr;
    {
        Processor::ScopedLock hold(mutex_);
        old = listener_;
        listener_ = nullptr;
    }
    // Released after the mutex is let go, since the last release may run the listener's own code.
    if (old) old->Release();
}

// The union keeps one count on the listener until DetachListener gives it back. Null only ends the
// current subscription.
void list_union_dir::Subscribe(notification* target) {
    // Counted before the old one goes: it may be the same listener.
    if (target) target->AddRef();
    DetachListener();
    ResetError();
    if (!target) return;
    if (!forwarder_) {
        // Gives back the count taken above, as nothing will store the listener.
        target->Release();
        return RecordError(COMMON_HERE, Err::OutOfMemory);
    }
    {
        Processor::ScopedLock hold(mutex_);
        // Set before any member is subscribed, so a change reported straight away already finds
        // its listener.
        listener_ = target;
    }
    // A member that cannot watch leaves its error; the others still report.
    for (auto& m : *members_) {
        m->ResetError();
        m->Subscribe(forwarder_);
        if (m->Failed()) SetError(m->Error());
    }
}

void list_union_dir::ResumeWatching() {
    for (auto& m : *members_) m->ResumeWatching();
}

// Reports the union, not the member that changed. The listener runs with the mutex held, which
// keeps DetachListener from releasing it in the middle of the call.
void list_union_dir::Changed() {
    Processor::ScopedLock hold(mutex_);
    if (listener_) listener_->DirectoryChanged(this);
}

ro_file* list_union_dir::OpenFileForWrite(const char16_t* name, bool flag) {
    return FirstOf<ro_file>([&](rio_dir* m) { return m->OpenFileForWrite(name, flag); });
}
ro_file* list_union_dir::OpenFileForWriteAt(iterator* at, bool flag) {
    return ByIterator<ro_file>(
        at, [&](rio_dir* m, iterator* it) { return m->OpenFileForWriteAt(it, flag); });
}
ro_file* list_union_dir::OpenFileForWriteById(const file_identifier* id, bool flag) {
    return ByIdentifier<ro_file>(
        id, [&](rio_dir* m, const file_identifier* i) { return m->OpenFileForWriteById(i, flag); });
}
rio_file* list_union_dir::OpenFileReadWrite(const char16_t* name, bool flag) {
    return FirstOf<rio_file>([&](rio_dir* m) { return m->OpenFileReadWrite(name, flag); });
}
rio_file* list_union_dir::OpenFileReadWriteAt(iterator* at, bool flag) {
    return ByIterator<rio_file>(
        at, [&](rio_dir* m, iterator* it) { return m->OpenFileReadWriteAt(it, flag); });
}
rio_file* list_union_dir::OpenFileReadWriteById(const file_identifier* id, bool flag) {
    return ByIdentifier<rio_file>(id, [&](rio_dir* m, const file_identifier* i) {
        return m->OpenFileReadWriteById(i, flag);
    });
}

rio_file* list_union_dir::CreateFile(const char16_t* name, bool flag,
                                     const file_attributes* attributes) {
    RecordError(COMMON_HERE, Err::NotFound);
    if (members_->empty()) return nullptr;
    // Attributes given by the caller win; the union's default only fills in for null.
    if (!attributes && file_attributes_) attributes = &*file_attributes_;
    rio_file* f = Ask((*members_)[0].get(),
                      [&](rio_dir* m) { return m->CreateFile(name, flag, attributes); });
    if (!f) return nullptr;
    // The new file must be the only one of its name that reads see; a copy
    // that a later member keeps is shadowed by the new one anyway.
    RemoveFromMembers(name, 1);
    // RemoveFromMembers leaves NotFound when no other member had the name, the usual case, but the
    // file has been created.
    ResetError();
    return f;
}

// Goes through all members: removing only the first file found would let one of the same name in a
// later member appear in its place.
void list_union_dir::RemoveFile(const char16_t* name) {
    RemoveFromMembers(name, 0);
}

// Starts at index first, so CreateFile can pass 1 and spare the file it has just made in member 0.
void list_union_dir::RemoveFromMembers(const char16_t* name, size_t first) {
    RecordError(COMMON_HERE, Err::NotFound);
    if (!name || !*name || members_->empty()) return;
    // Finds the last separator: for "sub\a.txt" cut is 3 and the folder part is "sub". Without a
    // separator cut stays npos and the name is used as it is.
    size_t length = 0, cut = std::u16string::npos;
    for (; name[length]; ++length)
        if (IsSeparator(name[length])) cut = length;
    const char16_t* use = name;
    if (cut != std::u16string::npos) {
        std::u16string before;
        try {
            before.assign(name, cut);
        } catch (const std::bad_alloc&) {
            return RecordError(COMMON_HERE, Err::OutOfMemory);
        }
        std::unique_ptr<rio_dir> folder(OpenDirectory(before.c_str()));
        // If no member can open the folder there is nothing to remove, and the error from
        // OpenDirectory stands.
        if (!folder) return;
        // A path back into the union itself names the entry of each member.
        for (auto& m : *members_)
            if (m->CompareDirectory(folder.get()) == 0) {
                use = name + cut + 1;
                break;
            }
        // Opening the folder changed the error state. NotFound has to be back in case the loop
        // below has no member to ask, as with a single member and first = 1.
        RecordError(COMMON_HERE, Err::NotFound);
    }
    bool removed = false;
    // Keeps the first error other than NotFound. If one member removes the file, the second lacks
    // it and the third refuses, the third's error is the result, although a file was removed. A
    // missing name counts as failure only when no member removed anything.
    Common::Error refused;
    for (size_t i = first; i < members_->size(); ++i) {
        rio_dir* m = (*members_)[i].get();
        Ask(m, [&](rio_dir* d) { d->RemoveFile(use); });
        if (m->Succeeded())
            removed = true;
        else if (m->ErrorCode() != Err::NotFound && !refused.Failed())
            refused = m->Error();
    }
    // A member that holds the name and keeps it would show it again.
    if (refused.Failed())
        SetError(refused);
    else if (removed)
        ResetError();
}

// Both names are resolved by the same member, so an entry never moves from one member to another.
void list_union_dir::Rename(const char16_t* old_name, const char16_t* new_name) {
    UntilSuccess([&](rio_dir* m) { m->Rename(old_name, new_name); });
}

void list_union_dir::Link(const char16_t* name, const char16_t* existing) {
    UntilSuccess([&](rio_dir* m) { m->Link(name, existing); });
}

void list_union_dir::SymLink(const char16_t* name, const char16_t* target) {
    UntilSuccess([&](rio_dir* m) { m->SymLink(name, target); });
}

// Like CreateFile, works in the first member only, with the default for directories when null is
// given. A folder of that name in a later member is left alone.
void list_union_dir::MakeDirectory(const char16_t* name, const file_attributes* attributes) {
    RecordError(COMMON_HERE, Err::NotFound);
    if (members_->empty()) return;
    if (!attributes && directory_attributes_) attributes = &*directory_attributes_;
    Ask((*members_)[0].get(), [&](rio_dir* m) { m->MakeDirectory(name, attributes); });
}

// Unlike RemoveFile, stops at the first member that removes its directory.
void list_union_dir::RemoveDirectory(const char16_t* name) {
    UntilSuccess([&](rio_dir* m) { m->RemoveDirectory(name); });
}

void list_union_dir::SetEntryValue(const char16_t* name, uint32_t value) {
    UntilSuccess([&](rio_dir* m) { m->SetEntryValue(name, value); });
}

void list_union_dir::SetAttributes(const char16_t* name, uint32_t attributes) {
    UntilSuccess([&](rio_dir* m) { m->SetAttributes(name, attributes); });
}

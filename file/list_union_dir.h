// One folder over an ordered list of folders (its members). Reads ask the
// members in order and take the first that answers; a listing runs through
// every member in turn (a name in two members is listed twice, the first
// member's first); new files and folders go to the first member, and a new
// file's name is then removed from every later member; removals, renames and
// links are tried member by member.
//
// The member list is shared by the union, its clones, its iterators and its
// identifiers, and goes with the last of them: an iterator or an identifier
// stays usable after its union is deleted. Iterators and identifiers made by
// a union remember the member they came from, and a union hands them
// straight back to that member.
//
// Change notices of the members reach the union's subscriber with the union
// as the folder that changed. Notices arrive on the watcher's thread; the
// forwarder's lock orders a notice against the union's destruction and the
// union's lock orders it against a change of subscriber (forwarder first,
// then union). The directory operations themselves are not locked: one
// thread uses a union at a time.
//
// Errors: 0x40011 means that no member could serve the request (it is what
// a union without members answers); otherwise the union reports the error
// of the member that answered last.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "file/dir.h"
#include "processor/mutex.h"

class union_dir_notification;

class list_union_dir : public rio_dir {
public:
    using member_list = std::vector<std::unique_ptr<rio_dir>>;

    // Takes the members over, in order; null entries are dropped. The
    // attribute records (copied) are used by CreateFile and MakeDirectory
    // when the caller gives none.
    explicit list_union_dir(std::vector<rio_dir*> members,
                            const file_attributes* file_attrs = nullptr,
                            const file_attributes* dir_attrs = nullptr);
    list_union_dir(const list_union_dir&) = delete;
    list_union_dir& operator=(const list_union_dir&) = delete;
    ~list_union_dir() override;

    size_t MemberCount() const { return members_->size(); }
    rio_dir* Member(size_t i) const { return (*members_)[i].get(); }
    // A new union over the same members, without attribute records; null
    // when it cannot be made.
    virtual list_union_dir* Clone() const;

    // i_dir
    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    // A member's folder counts only when it can be listed.
    rio_dir* OpenDirectory(const char16_t* name) override;
    rio_dir* OpenDirectoryAt(iterator* at) override;
    rio_dir* OpenDirectoryById(const file_identifier* id) override;
    rio_dir* OpenPathDirectory(const char16_t** path) override;
    rio_dir* OpenKnownFolder(uint32_t type) override;
    // Never null except when out of memory; an empty union's iterator
    // already holds 0x40011.
    iterator* Iterate() override;
    // The member's own iterator.
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    const char16_t* GetNativePath() override;
    // Another union: 0 when the members are pairwise the same, else 2.
    // Anything else: 1 when it lies inside a member, else 2.
    int32_t CompareDirectory(i_dir* other) override;
    // The union's identifiers sort after foreign ones, an identifier without
    // member first; identifiers of two different members answer 1.
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    uint32_t GetDirectoryType() override;
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void GetVolumeLabel(char16_t* buffer, uint32_t capacity) override;
    bool IsSeparator(char16_t c) override;
    char16_t GetSeparator() override;
    bool IsCaseSensitive() override;
    void Control(control_message* message) override;
    // Replaces the subscriber (null ends the subscription): every member
    // reports to the union's forwarder, which reports to the subscriber.
    void Subscribe(notification* target) override;
    void ResumeWatching() override;
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept;

    // o_dir and rio_dir
    ro_file* OpenFileForWrite(const char16_t* name, bool flag) override;
    ro_file* OpenFileForWriteAt(iterator* at, bool flag) override;
    ro_file* OpenFileForWriteById(const file_identifier* id, bool flag) override;
    rio_file* OpenFileReadWrite(const char16_t* name, bool flag) override;
    rio_file* OpenFileReadWriteAt(iterator* at, bool flag) override;
    rio_file* OpenFileReadWriteById(const file_identifier* id, bool flag) override;
    // Created in the first member first; only when that worked is the name
    // removed from the later members, so that a refused create never costs
    // the file that a later member holds.
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override;
    // Removes the name from every member that holds it. Success when some
    // member removed it and none that holds it failed to.
    void RemoveFile(const char16_t* name) override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    void Link(const char16_t* name, const char16_t* existing) override;
    void SymLink(const char16_t* name, const char16_t* target) override;
    void MakeDirectory(const char16_t* name, const file_attributes* attributes) override;
    void RemoveDirectory(const char16_t* name) override;
    void SetEntryValue(const char16_t* name, uint32_t value) override;
    void SetAttributes(const char16_t* name, uint32_t attributes) override;
    // SetMode, SetOwner and MakeNode are not offered (0x4000e).

private:
    friend class union_dir_notification;

    list_union_dir(std::shared_ptr<member_list> members, const file_attributes* file_attrs,
                   const file_attributes* dir_attrs);

    // Asks one member: its error is cleared first and taken over after.
    template <class F>
    auto Ask(rio_dir* member, F&& call) -> decltype(call(member));
    // The first non-null answer of the members in order.
    template <class R, class F>
    R* FirstOf(F&& call);
    // An iterator of a union goes to its member with the member's iterator;
    // anything else to the members in order.
    template <class R, class F>
    R* ByIterator(iterator* at, F&& call);
    template <class R, class F>
    R* ByIdentifier(const file_identifier* id, F&& call);
    // Tries every member until one succeeds.
    template <class F>
    void UntilSuccess(F&& call);
    // A member's folder that is a member again becomes a new union.
    rio_dir* Wrap(rio_dir* result);
    // Removes the name from the members from first on; see RemoveFile.
    void RemoveFromMembers(const char16_t* name, size_t first);
    // Under the forwarder's lock: tells the subscriber.
    void Changed();
    // Ends the subscription that is set.
    void DetachListener();

    std::shared_ptr<member_list> members_;
    std::optional<file_attributes> file_attributes_;
    std::optional<file_attributes> directory_attributes_;
    Processor::Mutex mutex_;
    notification* listener_ = nullptr;
    union_dir_notification* forwarder_ = nullptr;
};

// The place of one member in a member list; holds a share of the list.
struct list_union_dir_object {
    static constexpr size_t kNone = static_cast<size_t>(-1);

    std::shared_ptr<const list_union_dir::member_list> list;
    size_t index = kNone;  // kNone before the first member

    rio_dir* Member() const {
        return list && index < list->size() ? (*list)[index].get() : nullptr;
    }
};

// The identifier of an entry of a union: the member's own identifier and
// the member it came from.
class list_union_dir_id final : public file_identifier {
public:
    // Takes the inner identifier over.
    list_union_dir_id(list_union_dir_object position, file_identifier* inner)
        : position_(std::move(position)), inner_(inner) {}
    list_union_dir_id* Clone() const override;
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept;

    rio_dir* Member() const { return position_.Member(); }
    const file_identifier* Inner() const { return inner_.get(); }

private:
    list_union_dir_object position_;
    std::unique_ptr<file_identifier> inner_;
};

// The union's listing: the members' listings one after the other.
class list_union_dir_iter final : public i_dir::iterator {
public:
    // Advances once to the first entry.
    explicit list_union_dir_iter(std::shared_ptr<const list_union_dir::member_list> list);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    const char16_t* GetShortName() override;
    const char16_t* GetSecondaryName() override;
    int64_t GetSize() override;
    int64_t GetStoredSize() override;
    uint32_t GetType() override;
    int64_t GetModificationTime() override;
    int64_t GetChangeTime() override;
    int64_t GetCreationTime() override;
    int64_t GetAccessTime() override;
    uint32_t GetAttributes() override;
    uint32_t GetMode() override;
    bool IsHidden() override;
    uint32_t GetOwner() override;
    uint32_t GetGroup() override;
    uint32_t ReservedD() override;
    uint64_t GetLinkCount() override;
    uint32_t GetDeviceMajor() override;
    uint32_t GetDeviceMinor() override;
    bool ReservedE() override;
    uint64_t GetFileIndex() override;
    const char16_t* GetLinkTarget() override;
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept;

    // The member of the current entry and its own iterator, or null.
    rio_dir* Member() const { return position_.Member(); }
    i_dir::iterator* MemberIterator() const { return current_.get(); }

private:
    list_union_dir_object position_;
    std::unique_ptr<i_dir::iterator> current_;
};

// Forwards the members' change notices to the union's subscriber. Counted:
// the members' watches hold references, and a notice may still arrive after
// the union has gone, when the forwarder is detached and does nothing.
class union_dir_notification final : public i_dir::notification {
public:
    explicit union_dir_notification(list_union_dir* owner);
    ~union_dir_notification() override;
    void DirectoryChanged(i_dir* directory) override;
    // Waits for a notice in progress; later notices do nothing.
    void Detach();

private:
    Processor::Mutex mutex_;
    list_union_dir* owner_;
};

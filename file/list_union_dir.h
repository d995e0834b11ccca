// One folder over an ordered list of folders (its members). Reads ask the
// members in order and take the first that answers; a listing runs through
// every member in turn (a name in two members is listed twice, the first
// member's first); new files and folders go to the first member, and a new
// file's name is first removed from every member; removals, renames and
// links are tried member by member until one succeeds. The members are
// shared by the union, its clones and its iterators, and go with the last.
//
// This is the plain form the storage folder needs: identifiers and
// iterators are the members' own, and change notices are not forwarded.
#pragma once

#include <memory>
#include <vector>

#include "file/dir.h"

class list_union_dir : public rio_dir {
public:
    using member_list = std::vector<std::unique_ptr<rio_dir>>;

    // Takes the members over; null entries are dropped.
    explicit list_union_dir(std::vector<rio_dir*> members);
    ~list_union_dir() override;

    size_t MemberCount() const { return members_->size(); }
    rio_dir* Member(size_t i) const { return (*members_)[i].get(); }
    // A new union over the same members.
    list_union_dir* Clone() const;

    // i_dir
    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    rio_dir* OpenDirectory(const char16_t* name) override;
    rio_dir* OpenDirectoryAt(iterator* at) override;
    rio_dir* OpenDirectoryById(const file_identifier* id) override;
    rio_dir* OpenPathDirectory(const char16_t** path) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    const char16_t* GetNativePath() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    uint32_t GetDirectoryType() override;
    bool IsSeparator(char16_t c) override { return c == u'/' || c == u'\\'; }
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept;

    // o_dir and rio_dir
    ro_file* OpenFileForWrite(const char16_t* name, bool flag) override;
    ro_file* OpenFileForWriteAt(iterator* at, bool flag) override;
    ro_file* OpenFileForWriteById(const file_identifier* id, bool flag) override;
    rio_file* OpenFileReadWrite(const char16_t* name, bool flag) override;
    rio_file* OpenFileReadWriteAt(iterator* at, bool flag) override;
    rio_file* OpenFileReadWriteById(const file_identifier* id, bool flag) override;
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override;
    void RemoveFile(const char16_t* name) override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    void MakeDirectory(const char16_t* name, const file_attributes* attributes) override;
    void RemoveDirectory(const char16_t* name) override;

private:
    explicit list_union_dir(std::shared_ptr<member_list> members);

    // The first non-null answer of the members in order; the union takes
    // over the error of the last member asked (0x40011 without members).
    template <class R, class F>
    R* FirstOf(F&& call);
    // A member's folder that is a member again becomes a new union.
    rio_dir* Wrap(rio_dir* result);
    // Tries every member until one succeeds.
    template <class F>
    void UntilSuccess(F&& call);

    std::shared_ptr<member_list> members_;
};

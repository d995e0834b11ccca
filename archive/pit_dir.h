// The contents of one pit as a read-only directory tree: a folder is an
// item of the pit's tree with the path that leads to it ('/' after each
// name), files open as their stored data. Items marked absent are hidden
// from listings. A path that names nothing, or a file, opened as a
// directory gives a DummyDir, which can be navigated but not listed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/pit.h"
#include "file/dir.h"

namespace Archive {

class PitDirFileIdentifier final : public file_identifier {
public:
    explicit PitDirFileIdentifier(std::u16string name) : name(std::move(name)) {}
    file_identifier* Clone() const override { return new PitDirFileIdentifier(name); }
    const void* ClassTag() const noexcept override;
    std::u16string name;
};

using ItemList = std::vector<Header::Item*>;
// Iterators keep the list they walk alive; the items belong to the pit.
using SharedList = std::shared_ptr<const ItemList>;
SharedList ChildList(const Header::Slot& slot);

class PitDirIterator final : public i_dir::iterator {
public:
    // Positioned at the first shown item of [at, list end).
    PitDirIterator(std::u16string path, SharedList list, size_t at);
    PitDirIterator(const PitDirIterator& other, bool append_name);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    const char16_t* GetSecondaryName() override;
    int64_t GetSize() override;
    uint32_t GetType() override;
    int64_t GetModificationTime() override;
    bool HasChildren();
    const void* ClassTag() const noexcept override;

    Header::Item* Item() const { return at_ < list_->size() ? (*list_)[at_] : nullptr; }
    const std::u16string& Path() const { return path_; }
    const SharedList& List() const { return list_; }
    size_t Index() const { return at_; }

private:
    void SkipHidden();

    std::u16string path_;
    SharedList list_;
    size_t at_;
};

class PitDir : public i_dir {
public:
    // self: positioned at the item that stands for this directory.
    PitDir(std::unique_ptr<PitDirIterator> self, PitImpl* pit);

    si_file* OpenFile(const char16_t* name, bool flag) override;
    si_file* OpenFileAt(iterator* at, bool flag) override;
    si_file* OpenFileById(const file_identifier* id, bool flag) override;
    i_dir* OpenDirectory(const char16_t* name) override;
    i_dir* OpenDirectoryAt(iterator* at) override;
    i_dir* OpenDirectoryById(const file_identifier* id) override;
    i_dir* OpenPathDirectory(const char16_t** path) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    const char16_t* GetNativePath() override { return nullptr; }
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    void Control(control_message* message) override;
    const void* ClassTag() const noexcept override;
    static const void* Tag() noexcept;

    // The path text of this directory ('/' after each name; empty at the
    // top).
    const std::u16string& Path() const { return self_->Path(); }
    const SharedList& Children() const { return children_; }
    const PitDirIterator& Self() const { return *self_; }
    PitImpl* GetPit() const { return pit_; }

protected:
    si_file* OpenItem(Header::Item* item);
    // The item a path names, the list that holds it and the components
    // between this directory and that list; null when not found.
    Header::Item* Walk(const char16_t* path, SharedList* list, size_t* index,
                       std::u16string* between);
    // The position among the children of the entry an identifier names;
    // SIZE_MAX when none.
    size_t IndexOf(const file_identifier* id) const;

    std::unique_ptr<PitDirIterator> self_;
    SharedList children_;
    PitImpl* pit_;
};

class DummyDir final : public i_dir {
public:
    explicit DummyDir(const PitDir& from);

    si_file* OpenFile(const char16_t*, bool) override;
    si_file* OpenFileAt(iterator*, bool) override;
    si_file* OpenFileById(const file_identifier*, bool) override;
    i_dir* OpenDirectory(const char16_t* name) override;
    i_dir* OpenDirectoryAt(iterator*) override;
    i_dir* OpenDirectoryById(const file_identifier*) override;
    i_dir* OpenPathDirectory(const char16_t** path) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t*) override;
    iterator* FindEntryById(const file_identifier*) override;
    iterator* GetOwnEntry() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override;

private:
    PitDir* Remembered() const;

    std::unique_ptr<PitDirIterator> self_;
    PitImpl* pit_;
};

// The components of an archive path ('/' or '\' between them; a drive name
// "C:" becomes "C:\").
std::vector<std::u16string> SplitArchivePath(const char16_t* path);

}  // namespace Archive

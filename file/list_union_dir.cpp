#include "file/list_union_dir.h"

#include <new>

namespace Err = Processor::Err;

namespace {

// Lists the members one after the other.
class union_iterator final : public i_dir::iterator {
public:
    explicit union_iterator(std::shared_ptr<list_union_dir::member_list> members)
        : members_(std::move(members)) {
        RecordError(COMMON_HERE, Err::NotFound);
        Advance();
    }

    void Next() override {
        RecordError(COMMON_HERE, Err::NotFound);
        if (current_) {
            current_->Next();
            SetError(current_->Error());
            if (current_->ErrorCode() != Err::EndOfFile) return;
        }
        Advance();
    }
    file_identifier* GetIdentifier() override {
        return current_ ? current_->GetIdentifier() : nullptr;
    }
    const char16_t* GetName() override { return current_ ? current_->GetName() : nullptr; }
    const char16_t* GetShortName() override {
        return current_ ? current_->GetShortName() : nullptr;
    }
    const char16_t* GetSecondaryName() override {
        return current_ ? current_->GetSecondaryName() : nullptr;
    }
    int64_t GetSize() override { return current_ ? current_->GetSize() : 0; }
    int64_t GetStoredSize() override { return current_ ? current_->GetStoredSize() : 0; }
    uint32_t GetType() override { return current_ ? current_->GetType() : FileType::Unknown; }
    int64_t GetModificationTime() override {
        return current_ ? current_->GetModificationTime() : 0;
    }
    int64_t GetChangeTime() override { return current_ ? current_->GetChangeTime() : 0; }
    int64_t GetCreationTime() override { return current_ ? current_->GetCreationTime() : 0; }
    int64_t GetAccessTime() override { return current_ ? current_->GetAccessTime() : 0; }
    uint32_t GetAttributes() override {
        return current_ ? current_->GetAttributes() : FileAttribute::Unknown;
    }
    uint32_t GetMode() override { return current_ ? current_->GetMode() : 0xFFFFFFFF; }
    bool IsHidden() override { return current_ && current_->IsHidden(); }
    uint32_t GetOwner() override { return current_ ? current_->GetOwner() : 0xFFFFFFFF; }
    uint32_t GetGroup() override { return current_ ? current_->GetGroup() : 0xFFFFFFFF; }
    uint64_t GetLinkCount() override { return current_ ? current_->GetLinkCount() : 1; }
    uint32_t GetDeviceMajor() override { return current_ ? current_->GetDeviceMajor() : 0; }
    uint32_t GetDeviceMinor() override { return current_ ? current_->GetDeviceMinor() : 0; }
    uint64_t GetFileIndex() override { return current_ ? current_->GetFileIndex() : 0; }
    const char16_t* GetLinkTarget() override {
        return current_ ? current_->GetLinkTarget() : nullptr;
    }

private:
    // Moves on to the next member that has an entry; an exhausted union
    // keeps the last member's end-of-entries error.
    void Advance() {
        while (next_ < members_->size()) {
            rio_dir* member = (*members_)[next_++].get();
            current_.reset(member->Iterate());
            if (!current_) {
                SetError(member->Error());
                continue;
            }
            SetError(current_->Error());
            if (current_->ErrorCode() != Err::EndOfFile) return;
        }
    }

    std::shared_ptr<list_union_dir::member_list> members_;
    size_t next_ = 0;
    std::unique_ptr<i_dir::iterator> current_;
};

}  // namespace

list_union_dir::list_union_dir(std::vector<rio_dir*> members)
    : members_(std::make_shared<member_list>()) {
    for (rio_dir* d : members)
        if (d) members_->emplace_back(d);
}

list_union_dir::list_union_dir(std::shared_ptr<member_list> members)
    : members_(std::move(members)) {}

list_union_dir::~list_union_dir() = default;

const void* list_union_dir::Tag() noexcept {
    static const char tag = 0;
    return &tag;
}

list_union_dir* list_union_dir::Clone() const {
    return new (std::nothrow) list_union_dir(members_);
}

template <class R, class F>
R* list_union_dir::FirstOf(F&& call) {
    RecordError(COMMON_HERE, Err::NotFound);
    for (auto& m : *members_) {
        R* r = call(m.get());
        SetError(m->Error());
        if (r) return r;
    }
    return nullptr;
}

template <class F>
void list_union_dir::UntilSuccess(F&& call) {
    RecordError(COMMON_HERE, Err::NotFound);
    for (auto& m : *members_) {
        m->ResetError();
        call(m.get());
        SetError(m->Error());
        if (m->Succeeded()) return;
    }
}

rio_dir* list_union_dir::Wrap(rio_dir* result) {
    if (!result) return nullptr;
    for (auto& m : *members_) {
        if (m->CompareDirectory(result) == 0) {
            delete result;
            return Clone();
        }
    }
    return result;
}

ri_file* list_union_dir::OpenFile(const char16_t* name, bool flag) {
    return FirstOf<ri_file>([&](rio_dir* m) { return m->OpenFile(name, flag); });
}
ri_file* list_union_dir::OpenFileAt(iterator* at, bool flag) {
    return FirstOf<ri_file>([&](rio_dir* m) { return m->OpenFileAt(at, flag); });
}
ri_file* list_union_dir::OpenFileById(const file_identifier* id, bool flag) {
    return FirstOf<ri_file>([&](rio_dir* m) { return m->OpenFileById(id, flag); });
}

rio_dir* list_union_dir::OpenDirectory(const char16_t* name) {
    // A member's folder counts only when it can be listed.
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) -> rio_dir* {
        std::unique_ptr<rio_dir> d(m->OpenDirectory(name));
        if (!d) return nullptr;
        std::unique_ptr<iterator> it(d->Iterate());
        if (!it) {
            m->SetError(d->Error());
            return nullptr;
        }
        return d.release();
    }));
}
rio_dir* list_union_dir::OpenDirectoryAt(iterator* at) {
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) { return m->OpenDirectoryAt(at); }));
}
rio_dir* list_union_dir::OpenDirectoryById(const file_identifier* id) {
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) { return m->OpenDirectoryById(id); }));
}
rio_dir* list_union_dir::OpenPathDirectory(const char16_t** path) {
    const char16_t* start = *path;
    return Wrap(FirstOf<rio_dir>([&](rio_dir* m) {
        *path = start;
        return m->OpenPathDirectory(path);
    }));
}

i_dir::iterator* list_union_dir::Iterate() {
    ResetError();
    auto* it = new (std::nothrow) union_iterator(members_);
    if (!it) RecordError(COMMON_HERE, Err::OutOfMemory);
    return it;
}
i_dir::iterator* list_union_dir::FindEntry(const char16_t* name) {
    return FirstOf<iterator>([&](rio_dir* m) { return m->FindEntry(name); });
}
i_dir::iterator* list_union_dir::FindEntryById(const file_identifier* id) {
    return FirstOf<iterator>([&](rio_dir* m) { return m->FindEntryById(id); });
}
i_dir::iterator* list_union_dir::GetOwnEntry() {
    return FirstOf<iterator>([&](rio_dir* m) { return m->GetOwnEntry(); });
}
const char16_t* list_union_dir::GetNativePath() {
    return FirstOf<const char16_t>([&](rio_dir* m) { return m->GetNativePath(); });
}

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

int32_t list_union_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    return members_->empty() ? 0 : (*members_)[0]->CompareIdentifiers(a, b);
}

uint32_t list_union_dir::GetDirectoryType() {
    return members_->empty() ? FileType::UnspecifiedDirectory : (*members_)[0]->GetDirectoryType();
}

ro_file* list_union_dir::OpenFileForWrite(const char16_t* name, bool flag) {
    return FirstOf<ro_file>([&](rio_dir* m) { return m->OpenFileForWrite(name, flag); });
}
ro_file* list_union_dir::OpenFileForWriteAt(iterator* at, bool flag) {
    return FirstOf<ro_file>([&](rio_dir* m) { return m->OpenFileForWriteAt(at, flag); });
}
ro_file* list_union_dir::OpenFileForWriteById(const file_identifier* id, bool flag) {
    return FirstOf<ro_file>([&](rio_dir* m) { return m->OpenFileForWriteById(id, flag); });
}
rio_file* list_union_dir::OpenFileReadWrite(const char16_t* name, bool flag) {
    return FirstOf<rio_file>([&](rio_dir* m) { return m->OpenFileReadWrite(name, flag); });
}
rio_file* list_union_dir::OpenFileReadWriteAt(iterator* at, bool flag) {
    return FirstOf<rio_file>([&](rio_dir* m) { return m->OpenFileReadWriteAt(at, flag); });
}
rio_file* list_union_dir::OpenFileReadWriteById(const file_identifier* id, bool flag) {
    return FirstOf<rio_file>([&](rio_dir* m) { return m->OpenFileReadWriteById(id, flag); });
}

rio_file* list_union_dir::CreateFile(const char16_t* name, bool flag,
                                     const file_attributes* attributes) {
    if (members_->empty()) {
        RecordError(COMMON_HERE, Err::NotFound);
        return nullptr;
    }
    // The new file must be the only one of its name that reads see.
    for (size_t i = 1; i < members_->size(); ++i) {
        rio_dir* m = (*members_)[i].get();
        if (m->GetEntryType(name) != FileType::Unknown) m->RemoveFile(name);
        m->ResetError();
    }
    rio_dir* first = (*members_)[0].get();
    rio_file* f = first->CreateFile(name, flag, attributes);
    SetError(first->Error());
    return f;
}

void list_union_dir::RemoveFile(const char16_t* name) {
    RecordError(COMMON_HERE, Err::NotFound);
    if (!name || !*name) return;
    bool removed = false;
    for (auto& m : *members_) {
        if (m->GetEntryType(name) == FileType::Unknown) continue;
        m->ResetError();
        m->RemoveFile(name);
        SetError(m->Error());
        if (m->Failed()) return;
        removed = true;
    }
    if (removed) ResetError();
}

void list_union_dir::Rename(const char16_t* old_name, const char16_t* new_name) {
    UntilSuccess([&](rio_dir* m) { m->Rename(old_name, new_name); });
}

void list_union_dir::MakeDirectory(const char16_t* name, const file_attributes* attributes) {
    if (members_->empty()) {
        RecordError(COMMON_HERE, Err::NotFound);
        return;
    }
    rio_dir* first = (*members_)[0].get();
    first->ResetError();
    first->MakeDirectory(name, attributes);
    SetError(first->Error());
}

void list_union_dir::RemoveDirectory(const char16_t* name) {
    UntilSuccess([&](rio_dir* m) { m->RemoveDirectory(name); });
}

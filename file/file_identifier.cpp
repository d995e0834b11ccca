/*
 * Lets a caller hold on to one entry of a directory, by name or by identifier, and open it later
 * without keeping the caller's own directory object. The factories reopen the directory and wrap
 * it in a read-only or a writable implementation, picked by the static type of the directory
 * pointer. The outer handle owns that implementation and forwards each operation to it; an empty
 * handle answers null or an empty name. Copying a handle reopens the directory again, so two
 * handles never share one.
 */
#include "file/file_identifier.h"

#include <memory>
#include <new>

namespace Processor {
namespace {

// Over any readable directory; kind 0 names the entry by a file_identifier,
// kind 1 by a name.
class FileIdentifierI : public FileIdentifier {
public:
    // Takes ownership of dir and id, which the destructor deletes; callers pass a reopened
    // directory and a cloned identifier, never borrowed ones.
    FileIdentifierI(i_dir* dir, file_identifier* id, String name, bool by_name)
        : dir_(dir), id_(id), name_(std::move(name)), by_name_(by_name) {}
    ~FileIdentifierI() override {
        delete id_;
        delete dir_;
    }

    i_dir* GetDirectory() override { return dir_; }
    rio_dir* GetWritableDirectory() override { return nullptr; }
    // The caller owns the returned iterator, as GetName shows by putting it in a unique_ptr.
    i_dir::iterator* FindEntry() override {
        if (!dir_) return nullptr;
        return by_name_ ? dir_->FindEntry(name_.Buffer()) : dir_->FindEntryById(id_);
    }
    // By name this answers the stored string without looking at the directory. By identifier it
    // looks the entry up on each call, and an entry that is not found gives an empty string.
    String GetName() override {
        if (by_name_) return name_;
        std::unique_ptr<i_dir::iterator> it(FindEntry());
        const char16_t* n = it ? it->GetName() : nullptr;
        return n ? String(n) : String();
    }
    si_file* OpenForRead() override {
        if (!dir_) return nullptr;
        return by_name_ ? dir_->OpenFile(name_.Buffer(), false) : dir_->OpenFileById(id_, false);
    }
    ro_file* OpenForWrite() override { return nullptr; }
    ro_file* Create() override { return nullptr; }

protected:
    // Null when the directory cannot be reopened; the handle being copied to then ends up empty.
    FileIdentifier* Clone() const override {
        i_dir* again = ReopenDirectory(dir_);
        if (!again) return nullptr;
        file_identifier* id = id_ ? id_->Clone() : nullptr;
        return new (std::nothrow) FileIdentifierI(again, id, name_, by_name_);
    }

    i_dir* dir_;
    file_identifier* id_;
    String name_;
    bool by_name_;
};

// Over a writable directory: the write operations answer too.
class FileIdentifierRIO : public FileIdentifierI {
public:
    // The base and writable_ point to the same directory object. Only the base deletes it, so this
    // class must not.
    FileIdentifierRIO(rio_dir* dir, file_identifier* id, String name, bool by_name)
        : FileIdentifierI(dir, id, std::move(name), by_name), writable_(dir) {}

    rio_dir* GetWritableDirectory() override { return writable_; }
    ro_file* OpenForWrite() override {
        if (!writable_) return nullptr;
        return by_name_ ? writable_->OpenFileForWrite(name_.Buffer(), false)
                        : writable_->OpenFileForWriteById(id_, false);
    }
    // An identifier can only refer to an entry that already exists, so creating needs the name
    // form.
    ro_file* Create() override {
        if (!writable_ || !by_name_) return nullptr;
        return writable_->CreateFile(name_.Buffer(), false, nullptr);
    }

protected:
    // Must be overridden here: the base version would turn a copy of a writable handle into a
    // read-only one.
    FileIdentifier* Clone() const override {
        rio_dir* again = ReopenDirectory(writable_);
        if (!again) return nullptr;
        file_identifier* id = id_ ? id_->Clone() : nullptr;
        return new (std::nothrow) FileIdentifierRIO(again, id, name_, by_name_);
    }

private:
    rio_dir* writable_;
};

}  // namespace

FileIdentifier::FileIdentifier(const FileIdentifier& other)
    : impl_(other.impl_ ? other.impl_->Clone() : nullptr) {}

FileIdentifier::FileIdentifier(FileIdentifier&& other) noexcept : impl_(other.impl_) {
    other.impl_ = nullptr;
}

FileIdentifier& FileIdentifier::operator=(const FileIdentifier& other) {
    if (this != &other) {
        // Cloned before the old implementation is deleted. A failed clone still replaces the old
        // value, leaving this handle empty.
        FileIdentifier* copy = other.impl_ ? other.impl_->Clone() : nullptr;
        delete impl_;
        impl_ = copy;
    }
    return *this;
}

FileIdentifier& FileIdentifier::operator=(FileIdentifier&& other) noexcept {
    // Without this test, moving a handle onto itself would delete its implementation and leave it
    // empty.
    if (this != &other) {
        delete impl_;
        impl_ = other.impl_;
        other.impl_ = nullptr;
    }
    return *this;
}

FileIdentifier::~FileIdentifier() {
    delete impl_;
}

i_dir* FileIdentifier::GetDirectory() {
    return impl_ ? impl_->GetDirectory() : nullptr;
}
rio_dir* FileIdentifier::GetWritableDirectory() {
    return impl_ ? impl_->GetWritableDirectory() : nullptr;
}
i_dir::iterator* FileIdentifier::FindEntry() {
    return impl_ ? impl_->FindEntry() : nullptr;
}
String FileIdentifier::GetName() {
    return impl_ ? impl_->GetName() : String();
}
si_file* FileIdentifier::OpenForRead() {
    return impl_ ? impl_->OpenForRead() : nullptr;
}
ro_file* FileIdentifier::OpenForWrite() {
    return impl_ ? impl_->OpenForWrite() : nullptr;
}
ro_file* FileIdentifier::Create() {
    return impl_ ? impl_->Create() : nullptr;
}

FileIdentifier FileIdentifier::FromName(i_dir* dir, const char16_t* name) {
    i_dir* own = ReopenDirectory(dir);
    if (!own) return FileIdentifier();
    return FileIdentifier(new FileIdentifierI(own, nullptr, String(name), true));
}

FileIdentifier FileIdentifier::FromId(i_dir* dir, const file_identifier* id) {
    i_dir* own = ReopenDirectory(dir);
    if (!own) return FileIdentifier();
    return FileIdentifier(new FileIdentifierI(own, id ? id->Clone() : nullptr, String(), false));
}

// Prefers the identifier and falls back to the name when the iterator has none. FromId clones the
// identifier, so the local one is freed on return.
FileIdentifier FileIdentifier::FromIterator(i_dir* dir, i_dir::iterator* at) {
    if (!at) return FileIdentifier();
    std::unique_ptr<file_identifier> id(at->GetIdentifier());
    if (id) return FromId(dir, id.get());
    return FromName(dir, at->GetName());
}

// Chosen only when the pointer's static type is rio_dir; the same directory passed as an i_dir
// gives a handle whose write operations answer null.
FileIdentifier FileIdentifier::FromName(rio_dir* dir, const char16_t* name) {
    rio_dir* own = ReopenDirectory(dir);
    if (!own) return FileIdentifier();
    return FileIdentifier(new FileIdentifierRIO(own, nullptr, String(name), true));
}

FileIdentifier FileIdentifier::FromId(rio_dir* dir, const file_identifier* id) {
    rio_dir* own = ReopenDirectory(dir);
    if (!own) return FileIdentifier();
    return FileIdentifier(new FileIdentifierRIO(own, id ? id->Clone() : nullptr, String(), false));
}

// The calls below pass a rio_dir and so reach the writable overloads. When the iterator supplies
// an identifier, the result can open the entry for writing but its Create answers null.
FileIdentifier FileIdentifier::FromIterator(rio_dir* dir, i_dir::iterator* at) {
    if (!at) return FileIdentifier();
    std::unique_ptr<file_identifier> id(at->GetIdentifier());
    if (id) return FromId(dir, id.get());
    return FromName(dir, at->GetName());
}

}  // namespace Processor

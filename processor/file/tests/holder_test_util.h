// Helpers of the holder tests: a small local tree, and a local directory
// whose entries can be given the folder types of other directory kinds
// (drives, mount roots, network shares), which a local file system never
// reports.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "file/tests/test_util.h"
#include "processor/file/holder.h"

namespace holdertest {

using filetest::Own;
using filetest::TempDir;

// UTF-8 test text as UTF-16.
inline std::u16string U(const std::string& s) {
    return Processor::String(icu::UnicodeString::fromUTF8(s)).ToU16();
}
inline std::string N(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

inline void MakeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

// Native paths (without a final '/') mapped to the type their entries
// report; shared by every directory opened from the first one.
using TypeMap = std::map<std::string, uint32_t>;

inline std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An entry of a typed directory: the local entry with the mapped type.
class TypedEntry : public i_dir::iterator {
public:
    TypedEntry(i_dir::iterator* inner, std::string folder, std::shared_ptr<TypeMap> types,
               bool self)
        : inner_(inner), folder_(std::move(folder)), types_(std::move(types)), self_(self) {
        SetError(inner_->Error());
    }
    i_dir::iterator* Inner() const { return inner_.get(); }
    static const void* Tag() noexcept {
        static const char tag = 0;
        return &tag;
    }
    const void* ClassTag() const noexcept override { return Tag(); }

    void Next() override {
        inner_->Next();
        SetError(inner_->Error());
    }
    file_identifier* GetIdentifier() override { return inner_->GetIdentifier(); }
    const char16_t* GetName() override { return inner_->GetName(); }
    int64_t GetSize() override { return inner_->GetSize(); }
    uint32_t GetType() override {
        std::string path = self_ ? folder_ : Trimmed(folder_) + "/" + N(inner_->GetName());
        auto found = types_->find(Trimmed(path));
        return found != types_->end() ? found->second : inner_->GetType();
    }
    int64_t GetModificationTime() override { return inner_->GetModificationTime(); }
    int64_t GetCreationTime() override { return inner_->GetCreationTime(); }
    int64_t GetAccessTime() override { return inner_->GetAccessTime(); }
    bool IsHidden() override { return inner_->IsHidden(); }

private:
    Own<i_dir::iterator> inner_;
    std::string folder_;
    std::shared_ptr<TypeMap> types_;
    bool self_;
};

class TypedDir : public posix_dir {
public:
    TypedDir(std::string path, std::shared_ptr<TypeMap> types)
        : posix_dir(std::move(path)), types_(std::move(types)) {}

    TypedDir* OpenDirectory(const char16_t* name) override {
        return Wrap(posix_dir::OpenDirectory(name));
    }
    TypedDir* OpenDirectoryAt(i_dir::iterator* at) override {
        return Wrap(posix_dir::OpenDirectoryAt(Unwrap(at)));
    }
    TypedDir* OpenDirectoryById(const file_identifier* id) override {
        return Wrap(posix_dir::OpenDirectoryById(id));
    }
    TypedDir* OpenPathDirectory(const char16_t** path) override {
        return Wrap(posix_dir::OpenPathDirectory(path));
    }
    i_dir::iterator* Iterate() override { return Entry(posix_dir::Iterate(), false); }
    i_dir::iterator* FindEntry(const char16_t* name) override {
        return Entry(posix_dir::FindEntry(name), false);
    }
    i_dir::iterator* FindEntryById(const file_identifier* id) override {
        return Entry(posix_dir::FindEntryById(id), false);
    }
    i_dir::iterator* GetOwnEntry() override { return Entry(posix_dir::GetOwnEntry(), true); }

private:
    static i_dir::iterator* Unwrap(i_dir::iterator* at) {
        if (at && at->ClassTag() == TypedEntry::Tag()) return static_cast<TypedEntry*>(at)->Inner();
        return at;
    }
    TypedDir* Wrap(posix_dir* plain) {
        if (!plain) return nullptr;
        auto* typed = new TypedDir(plain->NativePath(), types_);
        delete plain;
        return typed;
    }
    i_dir::iterator* Entry(i_dir::iterator* inner, bool self) {
        return inner ? new TypedEntry(inner, NativePath(), types_, self) : nullptr;
    }

    std::shared_ptr<TypeMap> types_;
};

// Each question must throw FileHolderError with the number.
template <class Holder>
void ExpectHolderErrors(Holder* holder, std::initializer_list<void (*)(Holder*)> questions,
                        uint32_t number) {
    int index = 0;
    for (auto ask : questions) {
        try {
            ask(holder);
            ADD_FAILURE() << "question " << index << " did not throw";
        } catch (const Processor::FileHolderError& e) {
            EXPECT_EQ(e.Code(), number) << "question " << index;
        }
        ++index;
    }
}

// A folder holder's name for sorting checks.
inline std::string NameOf(Processor::FileHolder* h) {
    return N(h->GetName());
}

}  // namespace holdertest

// A local folder whose changing operations can be made to fail, one at a
// time, and that counts them: the rewrites of the boot files are judged by
// what stays in the folder when each step fails in turn, and by how often
// they write.
#pragma once

#include <memory>
#include <string>

#include "file/posix_dir.h"

namespace BootTest {

struct FolderSteps {
    int steps = 0;  // changing operations seen
    int renames = 0;
    int creates = 0;
    int fail_at = 0;  // the step that fails (1-based), 0 for none
    bool Fail() { return ++steps == fail_at; }
};

class FaultyDir : public posix_dir {
public:
    FaultyDir(std::string path, std::shared_ptr<FolderSteps> steps)
        : posix_dir(path), path_(std::move(path)), steps_(std::move(steps)) {}
    FaultyDir* OpenDirectory(const char16_t* name) override {
        if (std::u16string(name) != u".") return nullptr;
        return new FaultyDir(path_, steps_);
    }
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override {
        ++steps_->creates;
        if (steps_->Fail()) return Refuse(), nullptr;
        return posix_dir::CreateFile(name, flag, attributes);
    }
    void Rename(const char16_t* from, const char16_t* to) override {
        ++steps_->renames;
        if (steps_->Fail()) return Refuse();
        posix_dir::Rename(from, to);
    }
    void RemoveFile(const char16_t* name) override {
        if (steps_->Fail()) return Refuse();
        posix_dir::RemoveFile(name);
    }
    void SetAttributes(const char16_t* name, uint32_t attributes) override {
        if (steps_->Fail()) return Refuse();
        posix_dir::SetAttributes(name, attributes);
    }

private:
    void Refuse() { RecordError(0, 0x40003); }
    std::string path_;
    std::shared_ptr<FolderSteps> steps_;
};

}  // namespace BootTest

// A handle that names one entry of one directory for later opening,
// creating or finding, whatever kind of directory holds it and whether the
// entry is known by name or by a file_identifier. The handle keeps its own
// reopened directory, so the caller's directory object may go.
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "processor/string.h"

namespace Processor {

class FileIdentifier {
public:
    // An empty handle: every operation answers null or an empty text.
    FileIdentifier() noexcept = default;
    FileIdentifier(const FileIdentifier& other);
    FileIdentifier(FileIdentifier&& other) noexcept;
    FileIdentifier& operator=(const FileIdentifier& other);
    FileIdentifier& operator=(FileIdentifier&& other) noexcept;
    virtual ~FileIdentifier();

    // The kept directory (the same object on every call; the handle owns it).
    virtual i_dir* GetDirectory();
    // The kept directory when it can be written, else null.
    virtual rio_dir* GetWritableDirectory();
    virtual i_dir::iterator* FindEntry();
    // Empty when the entry cannot be found.
    virtual String GetName();
    virtual si_file* OpenForRead();
    virtual ro_file* OpenForWrite();
    // Created when missing, emptied when present; only for entries named by
    // a name in a writable directory.
    virtual ro_file* Create();

    bool IsEmpty() const noexcept { return impl_ == nullptr; }

    // Read-only flavour, over any readable directory.
    static FileIdentifier FromName(i_dir* dir, const char16_t* name);
    static FileIdentifier FromId(i_dir* dir, const file_identifier* id);
    // The iterator's identifier when it gives one, else its name.
    static FileIdentifier FromIterator(i_dir* dir, i_dir::iterator* at);
    // Read-write flavour.
    static FileIdentifier FromName(rio_dir* dir, const char16_t* name);
    static FileIdentifier FromId(rio_dir* dir, const file_identifier* id);
    static FileIdentifier FromIterator(rio_dir* dir, i_dir::iterator* at);

protected:
    // A new implementation like this one (implementations only).
    virtual FileIdentifier* Clone() const { return nullptr; }

private:
    explicit FileIdentifier(FileIdentifier* impl) noexcept : impl_(impl) {}

    FileIdentifier* impl_ = nullptr;
};

}  // namespace Processor

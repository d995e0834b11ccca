// File selections: the files and folders a file-level backup takes and
// those inside them it leaves out, carried from the file browser or a backup
// script to the backup as two lists of items. Each item names one file or
// folder by directory and identity, carries the credentials needed to reach
// it (network shares), and answers every other interface query with a holder
// of its file or folder, so that the backup walks it like any other holder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

class FileSelection : public virtual Interface {
    PROCESSOR_INTERFACE(FileSelection, IID::FileSelection)
public:
    // New iterators over the items (each a Credential and a holder).
    virtual std::unique_ptr<InterfaceIterator> GetIncluded() = 0;
    virtual std::unique_ptr<InterfaceIterator> GetExcluded() = 0;
};

class Credential : public virtual Interface {
    PROCESSOR_INTERFACE(Credential, IID::Credential)
public:
    virtual void GetUserName(String& out) = 0;
    virtual void GetPassword(String& out) = 0;
    virtual void SetUserName(const String& text) = 0;
    virtual void SetPassword(const String& text) = 0;
    // Empties both texts.
    virtual void Clear() = 0;
    // True when neither the user name nor the password is empty.
    virtual bool IsComplete() = 0;
};

// One chosen file or folder. The directory and identifier are borrowed: the
// selection keeps its own copies. A null identifier stands for the directory
// itself.
struct SelectionEntry {
    i_dir* directory = nullptr;
    const file_identifier* identifier = nullptr;
    String user_name;
    String password;
};

AutoRef<FileSelection> CreateFileSelection(const std::vector<SelectionEntry>& included,
                                           const std::vector<SelectionEntry>& excluded);

}  // namespace Processor

// One pit of an archive as the rest of the system sees it: its kind,
// number, comment, time and identifier, and its contents as a directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/header.h"
#include "file/dir.h"

namespace Archive {

class Depository;

class Pit {
public:
    virtual uint32_t GetBackupKind() = 0;
    virtual uint32_t GetPitNumber() = 0;
    virtual const std::u16string& GetComment() = 0;
    virtual uint64_t GetCreationTime() = 0;
    // The creation time (u64 LE) and its complement.
    virtual void GetIdentifier(uint8_t (&id)[16]) = 0;
    // A new directory over the pit's top folder, owned by the caller.
    virtual i_dir* OpenContents() = 0;
    virtual ~Pit() = default;
};

class PitImpl final : public Pit {
public:
    PitImpl(std::unique_ptr<PitData> pit, Depository* depository);
    uint32_t GetBackupKind() override { return pit_->Header().backup_kind; }
    uint32_t GetPitNumber() override { return pit_->Header().pit_number; }
    const std::u16string& GetComment() override { return pit_->Header().comment; }
    uint64_t GetCreationTime() override { return pit_->Header().creation_time; }
    void GetIdentifier(uint8_t (&id)[16]) override;
    i_dir* OpenContents() override;

    PitData& Data() { return *pit_; }
    // The item tree, loaded on first use.
    Header::Slot& Root();
    Depository* GetDepository() { return depository_; }
    // The pit's top folder, which has no item in the tree.
    const std::vector<Header::Item*>& Entries() { return entry_pointers_; }

private:
    std::unique_ptr<PitData> pit_;
    std::vector<std::unique_ptr<Header::Item>> entries_;
    std::vector<Header::Item*> entry_pointers_;
    Depository* depository_;
};

}  // namespace Archive

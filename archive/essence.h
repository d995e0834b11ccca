// The entry points of a file-level archive: the creator starts a new
// archive in an empty output, the essence opens an existing one for
// reading (its pits, their contents, verification), the archiver does both
// and appends a pit.
//
// An archive with a password is locked until the password is given: its
// pit count and pits are refused with 0x40014 and no pit is appended.
// An append starts behind the archive's last complete pit, so a failed or
// killed append before it never costs the pits already there.
//
// Errors: inside the archive a Common::Error is thrown; these interfaces,
// the activities' Run and the factories answer it as a value (or as an
// empty pointer) and never throw, each converting in one place
// (archive/errors.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/backuper.h"
#include "archive/depository.h"
#include "archive/pit.h"
#include "archive/restorer.h"

namespace Archive {

class Cloner;

// The archive password and the compression setting (stored in the pit
// header; the writer's deflate level is max(setting, 1) - 1).
struct PasswordRecord {
    std::u16string password;
    uint32_t compression = 2;
};

namespace BackupMode {
constexpr uint32_t Differential = 1;
}  // namespace BackupMode

class Creator {
public:
    // A backuper that writes the pit; this object outlives it.
    virtual std::unique_ptr<Backuper> StartBackup(i_dir* source, uint32_t options,
                                                  BackupCallback* callback) = 0;
    virtual void SetComment(const std::u16string& comment) = 0;
    virtual ~Creator() = default;
};

class Essence {
public:
    virtual std::unique_ptr<Verifier> CreateVerifier(Progress* sink) = 0;
    // A cloner of the chosen pits (numbered from 0) into output, a new
    // archive with the password and compression given. Empty while the
    // archive is locked: a clone would carry its data out under another
    // password. It must not outlive the essence.
    // An essence that cannot be cloned gives none.
    virtual std::unique_ptr<Cloner> CreateCloner(o_file* output, const PasswordRecord& password,
                                                 const std::vector<uint32_t>& selection,
                                                 BackupCallback* callback);
    virtual bool SetPassword(const std::u16string& password) = 0;
    // A restorer of pit index (from 0) into target: the whole pit, or with
    // a selection only the items it lists. Empty when the archive is
    // locked or the pit is missing or its item tree is damaged. The
    // restorer must not outlive the essence.
    virtual std::unique_ptr<Restorer> CreateRestorer(uint32_t index, rio_dir* target,
                                                     uint32_t options, i_dir* selection,
                                                     RestoreCallback* callback) = 0;
    // The same below one folder of the pit, named by the names that lead
    // to it from the top: that folder's contents go into target (a
    // selection lists items at the folder's level). Empty also when the
    // pit has no such folder.
    virtual std::unique_ptr<Restorer> CreateRestorerBelow(uint32_t,
                                                          const std::vector<std::u16string>&,
                                                          rio_dir*, uint32_t, i_dir*,
                                                          RestoreCallback*) {
        return nullptr;
    }
    virtual Common::Error PitCount(uint32_t& count) = 0;
    // Pit numbers count from 0; the pit belongs to the essence.
    virtual Common::Error GetPit(uint32_t index, Pit*& pit) = 0;
    virtual ~Essence() = default;
};

class Archiver : public Essence, public Creator {};

std::unique_ptr<Creator> CreateCreator(o_file* output, const PasswordRecord& password,
                                       Common::Error* error);
// Empty when the file holds no pit (no error then) or its newest pit
// cannot be read (the error).
std::unique_ptr<Essence> CreateEssence(ri_file* archive, Common::Error* error);
// mode: BackupMode::Differential compares with pit 0, anything else with
// the newest pit.
std::unique_ptr<Archiver> CreateArchiver(rio_file* archive, const PasswordRecord& password,
                                         uint32_t mode, Common::Error* error);

int DeflateLevel(uint32_t compression);

}  // namespace Archive

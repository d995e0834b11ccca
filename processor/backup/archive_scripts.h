// The XML scripts of the archive operations: the backup, restore and check
// operations are filled from an element tree and written back into one.
// The `archive` element (found at any depth) names the archive: its file,
// device, backup server or hidden zone, its password, credentials and pit;
// every other element carries the keywords of its own operation only.
//
// Rules:
// - Element and pair answers follow the script machinery: a pair is used,
//   not ours (ignored) or malformed; a malformed pair stops the whole read
//   with the machinery's trace. Nothing read before is undone.
// - A "split" that does not read as a size, or reads as 0, and a
//   "rotation" that is negative or not a number, fail their pair and set
//   nothing (a split of 0 would make volumes of a few bytes; a rotation
//   of -1 would make the rotation check divide by zero).
// - User names and passwords are written through the text encoder and
//   read through it; a text that does not decode is taken as written.
// - The paths of a backup's `files` element are resolved in the mount root
//   when the script is read; one that does not resolve is left out with
//   the trace "File or folder '{0}' not found." (module 4, code 17), and an
//   empty or over-long path is never looked up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/script.h"
#include "processor/diskadm/da_native_batch.h"

namespace DaProcessor {

// What a remote connector is handed for an `ftp` or `sftp` element.
struct LoginInfo {
    std::string scheme;  // "ftp" or "sftp"
    std::string host;
    std::string hostKey;
    std::string userName;  // UTF-8
    std::string password;  // UTF-8
};

// Turns a login into a folder on the server (null: refused). None is
// registered by the system; a missing connector fails the element.
using RemoteConnector = std::function<std::unique_ptr<rio_dir>(const LoginInfo&)>;
void SetRemoteConnector(RemoteConnector connector);

// Credentials through the text encoder: decoding gives the text as written
// when it does not decode.
Processor::String DecodeCredential(const Processor::String& text);
Processor::String EncodeCredential(const Processor::String& text);
// A size text ("650 MB", "4096"); false when it does not read.
bool ReadSizeText(const Processor::String& text, int64_t* out);
// The 16-byte identifier in the runtime's text form (a 32-bit and two
// 16-bit little-endian numbers, then 8 bytes: 03020100-0504-0706-0809-
// 0A0B0C0D0E0F), read and written (upper case).
bool ReadIdentifier(const Processor::String& text, uint8_t (&out)[16]);
std::string IdentifierText(const uint8_t (&id)[16]);

class ArchiveScript : public Processor::PairProcessor {
public:
    ArchiveScript(Tessarin::TsImageArchive& archive, ArchiveOperationImpl& operation);
    int Parse(const Processor::XmlElement& element) override;
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    // The archive's elements inside the current (an `archive`) element.
    bool UnparseArchive(Processor::BaseScript& writer);

private:
    int ConnectRemote(const Processor::XmlElement& element);
    void UnparseCredentials(Processor::BaseScript& writer, Processor::XmlElement* element);

    Tessarin::TsImageArchive& archive_;
    ArchiveOperationImpl& operation_;
};

// The common part of the operation scripts (the check script is this one:
// only its `archive` element has effect).
class ArchiveOperaionScript : public Processor::PairProcessor {
public:
    ArchiveOperaionScript(Tessarin::TsImageArchive& archive, ArchiveOperationImpl& operation);
    int Parse(const Processor::XmlElement& element) override;
    bool Unparse(Processor::BaseScript& writer) override;
    int ProcessPair(const Processor::XmlElement&, const std::string&,
                    const Processor::String&) override {
        return Processor::PairResult::NotMine;
    }
    ArchiveScript& GetArchiveScript() { return archive_script_; }

protected:
    ArchiveOperationImpl& operation_;

private:
    ArchiveScript archive_script_;
};

class BackupScript : public ArchiveOperaionScript {
public:
    explicit BackupScript(Tessarin::Backup& backup);
    int Parse(const Processor::XmlElement& element) override;
    bool Unparse(Processor::BaseScript& writer) override;
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;

private:
    // The `files` element: the include and exclude entries resolved in the
    // mount root; an entry that does not resolve is traced and left out.
    void ParseFiles(const Processor::XmlElement& element);
    bool ParseFileEntry(const Processor::XmlElement& element, Tessarin::FileList& list);
    void UnparseFileList(Processor::BaseScript& writer, const std::vector<Processor::String>& paths,
                         const std::vector<Tessarin::FileLogin>& logins, const char* name);
    bool UnparseOptions(Processor::BaseScript& writer);
    bool UnparseQuiet(Processor::BaseScript& writer);
    bool UnparseSources(Processor::BaseScript& writer);
    int SourcePair(const std::string& key, const Processor::String& value);
    int OptionsPair(const std::string& key, const Processor::String& value);

    Tessarin::Backup& backup_;
};

class RestoreScript : public ArchiveOperaionScript {
public:
    explicit RestoreScript(Tessarin::Restore& restore);
    int Parse(const Processor::XmlElement& element) override;
    bool Unparse(Processor::BaseScript& writer) override;
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;

private:
    bool UnparseRestoreOptions(Processor::BaseScript& writer);

    Tessarin::Restore& restore_;
    DaBatchScript batch_script_;
};

}  // namespace DaProcessor

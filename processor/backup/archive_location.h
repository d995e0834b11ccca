// Archive locations: where an archive lives and how its byte stream is
// opened there: numbered volume files in a folder, a CD/DVD recorder, a tape
// drive, the hidden backup partition (its place archive store) or a backup
// server. On the opened media stream the base makes what the operation
// needs: an image builder or appender, an image reader, or the builder or
// reader of a file-level archive.
//
// Rules:
// - A location never throws: open failures are trace events (module 1,
//   level 4: 1001, 1002, 1013, 1021) and a null result, with the error in
//   the caller's error argument.
// - Opening one side (writing, reading) releases the other side's objects.
// - An image reader or builder handed to someone else (the disk
//   administration model, the backup commit) is no longer deleted here.
// - Every writer and reader opened gets new callbacks that pass media
//   questions to the owning archive's decisions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/callback.h"
#include "backup/location_path.h"
#include "file/control_codes.h"
#include "file/dir.h"
#include "file/file_object.h"
#include "processor/backup/file_archive.h"
#include "processor/error.h"
#include "processor/object.h"
#include "processor/string.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"

namespace Tessarin {
class TsImageArchive;
}

namespace DaProcessor {

// The name a device location goes by on the screen and in scripts: its
// node name, or its identifier when it has none (a tape drive).
Processor::String DeviceName(const backupmedia::DeviceRecord& record);

// The trace module and event codes of the archive operations.
constexpr uint32_t kArchiveTraceModule = 1;
constexpr uint32_t kCheckTraceModule = 11;
namespace ArchiveEvent {
constexpr uint32_t OpenFailed = 1001;
constexpr uint32_t BackupInternal = 1002;  // also "Backup date was not found."
constexpr uint32_t DeviceListFailed = 1009;
constexpr uint32_t DeviceNotFound = 1010;
constexpr uint32_t HiddenZoneBusy = 1013;
constexpr uint32_t CredentialsRefused = 1015;
constexpr uint32_t FullMode = 1016;
constexpr uint32_t PasswordRefused = 1018;
constexpr uint32_t RestoreInternal = 1021;
}  // namespace ArchiveEvent

// Media type codes of the folder that holds a file archive.
namespace MediaCode {
constexpr uint32_t Floppy = 129;
constexpr uint32_t Removable = 130;
constexpr uint32_t LocalDisk = 131;
constexpr uint32_t Network = 132;
constexpr uint32_t Optical = 133;
constexpr uint32_t OpticalAlt = 134;
constexpr uint32_t Tape = 135;
constexpr uint32_t Other = 137;
}  // namespace MediaCode

// A place that keeps archives (the hidden backup partition): its root
// folder and its partition in the disk-administration model.
class BackupPlace {
public:
    virtual ~BackupPlace() = default;
    // A new handle on the place's root folder; none when it cannot be had.
    virtual std::unique_ptr<rio_dir> LocalDirectory() = 0;
    // Selects the place's partition in the model; false when it has none.
    virtual bool SelectPartition() { return false; }
};
// How the hidden zone's place is found when a location was made without
// one (installed by the places' library; none: not found).
void SetHiddenZonePlaceFinder(std::function<std::shared_ptr<BackupPlace>()> finder);

// The media of the CD/DVD recorders (installed by the CD/DVD library; none:
// every open fails with 0x40015).
class CdMediaFactory {
public:
    virtual ~CdMediaFactory() = default;
    virtual std::unique_ptr<o_file> CreateWriter(const backupmedia::DeviceRecord& record,
                                                 const Processor::String& name,
                                                 std::unique_ptr<MultiFileArchiveCallBack> write,
                                                 bool silent, Common::Error& error) = 0;
    virtual std::unique_ptr<o_file> CreateAppender(const backupmedia::DeviceRecord& record,
                                                   const Processor::String& name,
                                                   std::unique_ptr<MultiFileArchiveCallBack> read,
                                                   std::unique_ptr<MultiFileArchiveCallBack> write,
                                                   bool silent, Common::Error& error) = 0;
};
void SetCdMediaFactory(CdMediaFactory* factory);

// The backup-server client's entry points. No client is part of this
// system: every entry is empty and every call fails with 0x40015.
struct BackupServerClient {
    std::function<Common::Error(const Processor::String& host)> connect;
    std::function<Common::Error(const Processor::String& user, const Processor::String& password)>
        login;
    std::function<std::unique_ptr<o_file>(const Processor::String& path, bool append,
                                          Common::Error& error)>
        openWriter;
    std::function<std::unique_ptr<ri_file>(const Processor::String& path, const uint8_t (&pit)[16],
                                           Common::Error& error)>
        openReader;
    // The client's table of entry points, in its order (backup_server.h
    // calls them).
    struct Entries {
        using Ref = Processor::AutoRef<Processor::Interface>;
        Common::Error (*query3)(void* object, void* first, void* second) = nullptr;
        Common::Error (*query2)(void* object, const char16_t* first,
                                const char16_t* second) = nullptr;
        Common::Error (*query1)(void* object, void* first, void* second) = nullptr;
        Common::Error (*connect)(Ref& connection, const char16_t* server) = nullptr;
        Ref (*open)(void* object, const void* data, Ref callback, const char16_t* path,
                    void* record, Common::Error& error) = nullptr;
        Ref (*readWrite)(void* object, const void* data, Ref read, Ref write, uint64_t number,
                         const char16_t* path, bool flag, uint64_t first, uint64_t second,
                         Common::Error& error) = nullptr;
        Ref (*write)(void* object, const void* data, Ref write, uint64_t number,
                     const char16_t* path, bool flag, uint64_t first, uint64_t second,
                     Common::Error& error) = nullptr;
        Common::Error (*control)(void* object, uint32_t code, void* record) = nullptr;
    } entries;
};
const BackupServerClient& TheBackupServerClient();

// The host and the path on it of "bsp://host/path" (the scheme in any
// case); 0x40011 without the scheme or without a slash after the host.
Common::Error ParseServerPath(const Processor::String& text, Processor::String& host,
                              Processor::String& path);

// How a location on a remote server was reached (the login of a script's
// ftp or sftp element and the path it named there), kept so that the
// script can be written out again.
struct RemoteLogin {
    std::string scheme;  // "ftp" or "sftp"
    std::string host;
    std::string hostKey;
    Processor::String user;
    Processor::String password;
    Processor::String path;
};

class ImageStream {
public:
    explicit ImageStream(Tessarin::TsImageArchive& owner);
    virtual ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    virtual bool Connect(const Processor::String& user, const Processor::String& password);
    virtual bool GetDisplayName(Processor::String& out);
    virtual const backupmedia::DeviceRecord* GetDeviceRecord() { return nullptr; }
    virtual std::shared_ptr<BackupPlace> GetPlace() { return nullptr; }
    virtual bool SetCredentials(ShareCredentialsMessage&) { return false; }
    virtual bool IsLocalDisk() { return false; }
    virtual bool IsRemovableDisk() { return false; }
    virtual bool IsNetwork() { return false; }
    virtual bool IsDevice() { return false; }
    virtual bool IsTape() { return false; }
    virtual bool IsOptical() { return false; }
    virtual bool IsHiddenZone() { return false; }
    virtual bool IsOtherMedia() { return false; }
    virtual bool IsBackupServer() { return false; }
    virtual bool IsFileArchive() { return false; }
    // The login that reached a remote location; null for any other.
    virtual const RemoteLogin* GetRemoteLogin() const { return nullptr; }
    virtual bool CanCheckPassword() { return true; }
    virtual void PrepareWrite() {}
    // Deletes the stream objects that are still this location's.
    virtual void Release();
    virtual bool GetDefaultUserName(Processor::String&) { return false; }
    virtual bool GetDefaultPassword(Processor::String&) { return false; }
    virtual int64_t GetSpeedLimit() { return 0; }
    // The media writer; append may be turned off (a new archive is made).
    virtual std::unique_ptr<o_file> OpenMediaWriter(bool& append, int64_t split,
                                                    Common::Error& error) = 0;
    virtual std::unique_ptr<ri_file> OpenMediaReader(const uint8_t (&pit)[16],
                                                     Common::Error& error) = 0;

    // 1 writing, 0 reading, 2 closed.
    int GetOpenState() const;
    bool OpenWriter(uint32_t mode, int64_t split, Common::Error& error);
    // The next backup on the writer already open: a new session record.
    bool ContinueWriter(int64_t split);
    bool OpenArchiveReader(const uint8_t (&pit)[16], Common::Error& error);
    void ResetWriter();
    void ReleaseReaders();
    // Hands the reader over; the location keeps the pointer for its queries
    // (the model keeps the reader until the archive computer is closed) but
    // no longer deletes it.
    std::unique_ptr<resizer::BackupImageReader> TakeImageReader();
    // Hands the builder over and forgets it: the commit frees it.
    std::unique_ptr<resizer::BackupImageBuilder> TakeImageBuilder();
    const Processor::String& GetName() const { return name_; }
    void SetName(const Processor::String& name) { name_ = name; }

    resizer::BackupImageBuilder* ImageBuilder() const { return builder_; }
    resizer::BackupImageReader* ImageReader() const { return reader_; }
    FileBackupBuilder* FileBuilder() const { return fileBuilder_.get(); }
    FileBackupReader* FileReader() const { return fileReader_.get(); }
    file_object* MediaWriter() const { return media_; }

protected:
    Tessarin::TsImageArchive& Owner() const { return owner_; }
    std::unique_ptr<MultiFileArchiveCallBack> NewReadCallback();
    std::unique_ptr<MultiFileArchiveCallBack> NewWriteCallback();
    // The full-mode question when the base of an append is missing: true
    // when the user accepted a full backup (event 1016 raised).
    bool AcceptFullMode(const Processor::String& message);

private:
    void CreateBuilder(std::unique_ptr<o_file> media, bool append);
    void OpenReader(std::unique_ptr<ri_file> media);

    Tessarin::TsImageArchive& owner_;
    resizer::BackupImageBuilder* builder_ = nullptr;
    resizer::BackupImageReader* reader_ = nullptr;
    std::unique_ptr<resizer::BackupImageBuilder> ownedBuilder_;
    std::unique_ptr<resizer::BackupImageReader> ownedReader_;
    std::unique_ptr<FileBackupBuilder> fileBuilder_;
    std::unique_ptr<FileBackupReader> fileReader_;
    file_object* media_ = nullptr;
    Processor::String name_;
    bool detached_ = false;
};

// Volume files in a folder.
class ArchiveFile : public ImageStream {
public:
    // folder: the folder that holds the archive; name: its file name there.
    ArchiveFile(Tessarin::TsImageArchive& owner, std::unique_ptr<rio_dir> folder,
                const Processor::String& name);
    ~ArchiveFile() override;
    bool Connect(const Processor::String& user, const Processor::String& password) override;
    bool GetDisplayName(Processor::String& out) override;
    bool SetCredentials(ShareCredentialsMessage& record) override;
    bool IsLocalDisk() override { return MediaType() == MediaCode::LocalDisk; }
    bool IsRemovableDisk() override;
    bool IsNetwork() override { return MediaType() == MediaCode::Network; }
    bool IsTape() override { return MediaType() == MediaCode::Tape; }
    bool IsOptical() override;
    bool IsOtherMedia() override { return MediaType() == MediaCode::Other; }
    bool IsFileArchive() override { return true; }
    const RemoteLogin* GetRemoteLogin() const override { return remote_.get(); }
    void SetRemoteLogin(const RemoteLogin& login) {
        remote_ = std::make_unique<RemoteLogin>(login);
    }
    int64_t GetSpeedLimit() override { return speedLimit_; }
    std::unique_ptr<o_file> OpenMediaWriter(bool& append, int64_t split,
                                            Common::Error& error) override;
    std::unique_ptr<ri_file> OpenMediaReader(const uint8_t (&pit)[16],
                                             Common::Error& error) override;
    uint32_t MediaType() const;
    // The names of the entries of the archive's folder, in its order; false
    // when it cannot be listed.
    bool ListFolder(std::vector<Processor::String>& names);
    // The limit of the next writer (bytes per second; a negative number is
    // a percentage of the time; 0 none).
    int64_t ComputeSpeedLimit() const;

private:
    std::unique_ptr<rio_dir> folder_;
    int64_t speedLimit_ = 0;
    std::unique_ptr<RemoteLogin> remote_;
};

// A CD/DVD recorder. Archives are written session by session; reading one
// back goes through the drive as a folder, never through this location.
class ArchiveCDRecorder : public ImageStream {
public:
    ArchiveCDRecorder(Tessarin::TsImageArchive& owner, const backupmedia::DeviceRecord& record,
                      const Processor::String& name);
    bool GetDisplayName(Processor::String& out) override;
    const backupmedia::DeviceRecord* GetDeviceRecord() override { return &record_; }
    bool IsDevice() override { return true; }
    bool IsOptical() override { return true; }
    std::unique_ptr<o_file> OpenMediaWriter(bool& append, int64_t split,
                                            Common::Error& error) override;
    std::unique_ptr<ri_file> OpenMediaReader(const uint8_t (&pit)[16],
                                             Common::Error& error) override;

private:
    backupmedia::DeviceRecord record_;
};

class ArchiveTape : public ImageStream {
public:
    ArchiveTape(Tessarin::TsImageArchive& owner, const backupmedia::DeviceRecord& record,
                const Processor::String& name);
    bool GetDisplayName(Processor::String& out) override;
    const backupmedia::DeviceRecord* GetDeviceRecord() override { return &record_; }
    bool IsDevice() override { return true; }
    bool IsTape() override { return true; }
    std::unique_ptr<o_file> OpenMediaWriter(bool& append, int64_t split,
                                            Common::Error& error) override;
    std::unique_ptr<ri_file> OpenMediaReader(const uint8_t (&pit)[16],
                                             Common::Error& error) override;

private:
    backupmedia::DeviceRecord record_;
};

// The hidden backup partition: its archives are the place archive store's.
class ArchiveHidden : public ImageStream {
public:
    ArchiveHidden(Tessarin::TsImageArchive& owner, std::shared_ptr<BackupPlace> place,
                  uint8_t flag);
    bool GetDisplayName(Processor::String& out) override;
    std::shared_ptr<BackupPlace> GetPlace() override;
    bool IsHiddenZone() override { return true; }
    bool CanCheckPassword() override { return false; }
    void PrepareWrite() override;
    void Release() override;
    uint8_t Flag() const { return flag_; }
    std::unique_ptr<o_file> OpenMediaWriter(bool& append, int64_t split,
                                            Common::Error& error) override;
    std::unique_ptr<ri_file> OpenMediaReader(const uint8_t (&pit)[16],
                                             Common::Error& error) override;

private:
    std::shared_ptr<BackupPlace> place_;
    bool given_;
    uint8_t flag_;
};

// A backup server, reached through the client's entry points only.
class ArchiveStorserv : public ImageStream {
public:
    ArchiveStorserv(Tessarin::TsImageArchive& owner, const Processor::String& path);
    bool Connect(const Processor::String& user, const Processor::String& password) override;
    bool GetDisplayName(Processor::String& out) override;
    const backupmedia::DeviceRecord* GetDeviceRecord() override { return &record_; }
    bool IsNetwork() override { return true; }
    bool IsBackupServer() override { return true; }
    bool IsTape() override { return record_.kind == backupmedia::kDeviceTape; }
    bool IsOptical() override { return record_.kind == backupmedia::kDeviceCdRecorder; }
    std::unique_ptr<o_file> OpenMediaWriter(bool& append, int64_t split,
                                            Common::Error& error) override;
    std::unique_ptr<ri_file> OpenMediaReader(const uint8_t (&pit)[16],
                                             Common::Error& error) override;

private:
    Processor::String serverPath_;
    backupmedia::DeviceRecord record_;
    bool loggedIn_ = false;
};

}  // namespace DaProcessor

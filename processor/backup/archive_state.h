// The archive of an archive operation (backup, restore, check): where it
// lives (one archive location at a time), with which credentials and
// archive password, which point in time is chosen, how fast it may be
// written, and whether it is open and attached to the disk-administration
// model as an archive computer.
//
// The archive password only gates reading the archive's item list; the
// chunks are stored as they are. No text here calls it anything else.
//
// Rules:
// - Nothing throws; failures are result codes, trace events (module 1,
//   level 4 unless said) and the last open error.
// - Every query of the disk-administration parameters is bracketed by a
//   push and a pop of the selection, so the caller's selection survives.
// - Opening a second location deletes the first before the new one is
//   made, also when the new one fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/location_path.h"
#include "file/dir.h"
#include "processor/backup/archive_location.h"
#include "processor/backup/pits.h"
#include "processor/diskadm/da_api.h"
#include "processor/error.h"
#include "processor/mutex.h"
#include "processor/string.h"

namespace DaProcessor {

// Result codes of the opens.
enum OpenResult : int {
    kOpened = 0,
    kPasswordRefused = 1,
    kNoLocation = 2,
    kOpenFailed = 3,
    kPitNotFound = 4,
    kCredentialsRefused = 5,
};

// What the operations decide when media fail (the GUI and the operations
// override these; the base gives every reason back unchanged).
class ImageArchive {
public:
    virtual ~ImageArchive() = default;
    virtual void SetLocalSpeedMode(int mode) = 0;
    virtual int GetLocalSpeedMode() const = 0;
    virtual void SetNetworkSpeedMode(int mode) = 0;
    virtual int GetNetworkSpeedMode() const = 0;
    virtual int GetLocalSpeedLimit() const = 0;
    virtual void SetLocalSpeedLimit(int value) = 0;
    virtual int GetNetworkSpeedLimit() const = 0;
    virtual void SetNetworkSpeedLimit(int value) = 0;
    virtual bool IsSilentMedia() { return false; }
    virtual Common::Error OnRestoreError(Common::Error reason) { return reason; }
    virtual Common::Error OnReadError(uint32_t, Common::Error reason) { return reason; }
    virtual Common::Error OnWriteError(uint32_t, Common::Error reason) { return reason; }
    virtual int OpenForReading() = 0;
    virtual int OpenForWriting() = 0;
    virtual int Open() { return OpenForReading(); }
    virtual int GetOpenState() = 0;
    virtual void Close() = 0;
    virtual bool IsEmpty() = 0;
    virtual int GetKindCode() const { return 1000; }
    virtual bool GetLocationName(Processor::String& out) = 0;
    virtual void DropLocation() = 0;
};

// The archive kinds of an archive state.
constexpr uint32_t kFileLevelArchive = 0;
constexpr uint32_t kSectorImageArchive = 1;
constexpr uint32_t kUnknownArchive = 2;

}  // namespace DaProcessor

namespace Tessarin {

class TsImageArchive : public virtual DaProcessor::ImageArchive {
public:
    // provider: where a directory comes from when a path is opened without
    // one (none: the local file system's root).
    explicit TsImageArchive(std::function<std::unique_ptr<rio_dir>()> provider = {});
    ~TsImageArchive() override;
    TsImageArchive(const TsImageArchive&) = delete;
    TsImageArchive& operator=(const TsImageArchive&) = delete;

    void SetLocalSpeedMode(int mode) override { localSpeedMode_ = mode; }
    int GetLocalSpeedMode() const override { return localSpeedMode_; }
    void SetNetworkSpeedMode(int mode) override { networkSpeedMode_ = mode; }
    int GetNetworkSpeedMode() const override { return networkSpeedMode_; }
    int GetLocalSpeedLimit() const override { return localSpeedValue_; }
    void SetLocalSpeedLimit(int value) override { localSpeedValue_ = value; }
    int GetNetworkSpeedLimit() const override { return networkSpeedValue_; }
    void SetNetworkSpeedLimit(int value) override { networkSpeedValue_ = value; }
    int OpenForReading() override;
    int OpenForWriting() override;
    int GetOpenState() override;
    void Close() override;
    bool IsEmpty() override;
    bool GetLocationName(Processor::String& out) override;
    void DropLocation() override;

    // The location's stream objects (null when none).
    resizer::BackupImageBuilder* CurrentBuilder() const;
    resizer::BackupImageReader* CurrentImageReader() const;
    DaProcessor::FileBackupBuilder* CurrentFileBuilder() const;
    DaProcessor::FileBackupReader* CurrentFileReader() const;

    // A location on a path resolved in directory (none: the provider's or
    // the root); false when the path does not resolve.
    bool OpenArchiveFile(const Processor::String& path, rio_dir* directory = nullptr);
    // A CD/DVD recorder (kind 134) or a tape drive (kind 135); false else.
    bool OpenDevice(const backupmedia::DeviceRecord& record, const Processor::String& name);
    // The recorders (kind 134), then the tape drives (135); false when
    // there is none.
    bool ListDevices(std::vector<backupmedia::DeviceRecord>& list);
    // The device whose node name is the text (events 1009 and 1010 when the
    // list cannot be had or holds no such device).
    bool OpenDeviceByName(const Processor::String& device, const Processor::String& name);
    bool OpenBackupServer(const Processor::String& path);
    bool OpenHiddenZone(std::shared_ptr<DaProcessor::BackupPlace> place = nullptr,
                        uint8_t flag = 0);
    std::shared_ptr<DaProcessor::BackupPlace> GetHiddenZonePlace() const;
    DaProcessor::ImageStream* Location() const { return location_.get(); }

    // The pits of this archive, at the first one (the archive is opened for
    // reading when it is not open).
    std::unique_ptr<DaProcessor::ArchivePitsIterator> CreatePitsIterator();
    // True when the archive holds more than one pit.
    bool HasSeveralPits();

    bool SelectPit(const uint8_t (&id)[16]);
    // The chosen pit (all zero: none).
    const uint8_t (&PitId() const)[16] { return pitId_; }
    bool FindPit();
    bool IsPasswordProtected();
    // The computer (0: not attached) and, through pit, the pit handle.
    da_value GetComputerId(DaProcessor::PitHandle* pit);
    da_value ArchiveComputer() const { return archiveComputer_; }
    DaProcessor::PitHandle PitHandleValue() const { return pitHandle_; }

    void SetArchivePassword(const Processor::String& text) { archivePassword_ = text; }
    // True when a password is set; out keeps its value otherwise.
    bool GetPassword(Processor::String& out) const;
    void SetUserName(const Processor::String& text) { userName_ = text; }
    void SetUserPassword(const Processor::String& text) { userPassword_ = text; }
    void GetUserName(Processor::String& out);
    void GetUserPassword(Processor::String& out);
    bool ConnectLocation();
    void SetAppendMode(uint32_t mode);
    uint32_t AppendMode() const { return appendMode_; }
    void SetSplitSize(int64_t size) { splitSize_ = size; }
    int64_t SplitSize() const { return splitSize_; }
    uint32_t ArchiveKind() const { return archiveKind_; }
    void SetArchiveKind(uint32_t kind) { archiveKind_ = kind; }
    const Common::Error& LastOpenError() const { return lastOpenError_; }
    void SetKeepOpen(bool keep) { keepOpen_ = keep; }
    bool KeepOpen() const { return keepOpen_; }
    void SetKeepSecurity(bool keep) { keepSecurity_ = keep; }
    bool KeepSecurity() const { return keepSecurity_; }
    Processor::Mutex& Lock() { return lock_; }
    // Re-selects the archive computer after an operation's prepare step.
    void ReselectComputer();

private:
    void SetLocation(std::unique_ptr<DaProcessor::ImageStream> location);
    DaProcessor::PitsBrowser& Pits();
    // The password given to the open stream; false when refused.
    bool GivePassword(const Processor::String& password);

    Processor::String archivePassword_;
    Processor::String userName_;
    Processor::String userPassword_;
    da_value archiveComputer_ = 0;
    DaProcessor::PitHandle pitHandle_ = 0;
    bool keepSecurity_ = true;
    Processor::AutoRef<DaProcessor::PitsBrowser> pitsBrowser_;
    std::function<std::unique_ptr<rio_dir>()> provider_;
    std::unique_ptr<DaProcessor::ImageStream> location_;
    Processor::String archivePath_;
    uint32_t appendMode_ = 0;
    int64_t splitSize_ = INT64_MAX;
    Common::Error lastOpenError_;
    uint8_t pitId_[16] = {};
    uint32_t archiveKind_ = DaProcessor::kUnknownArchive;
    Processor::Mutex lock_;
    int networkSpeedMode_ = 0;
    int localSpeedMode_ = 0;
    int networkSpeedValue_ = 100;
    int localSpeedValue_ = 100;
    bool keepOpen_ = false;
};

}  // namespace Tessarin

// The interfaces by which drivers, the folders that hold their files, the
// places searched for drivers and the questions to the user meet. All but
// InstallDriversCallback are interfaces of the object model: counted, asked
// for by identifier, passed as Processor::AutoRef. The order of the
// operations within each interface is fixed.
//
// Folders of the file layer are not counted: a folder an operation answers
// as new belongs to the caller (std::unique_ptr); one it answers as a plain
// pointer stays owned by the object that answered it; a driver's folder is
// shared by the driver and the views of its files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "migrend/impl/pci_ids.h"
#include "processor/batch/batch.h"
#include "processor/error.h"
#include "processor/object.h"

namespace Migrend {

class Driver;
class DriverSources;

// The user's answer to a missing driver or driver file.
class DriverCallback : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(DriverCallback, 0x80135472)
public:
    // Another folder in which the file may lie; none skips the driver.
    virtual std::unique_ptr<i_dir> LocateFile(const std::u16string& system_name, Driver* driver,
                                              const std::u16string& source_text,
                                              const std::u16string& file_name) = 0;
    // A folder to search for a driver of the device; none skips the device.
    virtual std::unique_ptr<i_dir> LocateDriver(const std::u16string& system_name,
                                                const std::u16string& device) = 0;
};

// The folders of one driver or of a driver list.
class Sources : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Sources, 0x8308D204)
public:
    virtual int64_t GetCount() = 0;
    // Owned by the sources; null when the index is not below the count.
    virtual ri_dir* GetAt(int64_t index) = 0;
    virtual void SetDriverCallback(Processor::AutoRef<DriverCallback> callback) = 0;
};

class Driver : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Driver, 0xA9035472)
public:
    virtual std::u16string GetIdentifier() = 0;
    virtual std::u16string GetDescription() = 0;
    // The driver's folders with the callback attached; empty when it has none.
    virtual Processor::AutoRef<Sources> GetSources(Processor::AutoRef<DriverCallback> callback) = 0;
    // The checksum of the driver's INF file (0 when none was computed); the
    // INF file's path goes into path.
    virtual uint32_t GetInfInfo(std::u16string& path) = 0;
};

class PrivateDriver : public virtual Driver {
    PROCESSOR_INTERFACE(PrivateDriver, 0xA9034AA1, Driver)
public:
    // Still owned by the driver.
    virtual const DriverSources* GetDriverSources() = 0;
    // The folder in which the INF file was found, shared with the driver.
    virtual std::shared_ptr<ri_dir> GetInfFolder() = 0;
    virtual std::u16string GetInstallSection() = 0;
    virtual Processor::AutoRef<DriverCallback> GetDriverCallback() = 0;
    virtual void SetInfInfo(uint32_t checksum, const std::u16string& path) = 0;
};

class DriverList : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(DriverList, 0xAD175604)
public:
    virtual uint32_t GetCount() = 0;
    // Empty when the index is not below the count.
    virtual Processor::AutoRef<Driver> GetAt(uint32_t index) = 0;
    virtual Processor::AutoRef<Sources> GetSources(Processor::AutoRef<DriverCallback> callback) = 0;
    virtual bool Merge(Processor::AutoRef<DriverList> other) = 0;
    virtual bool AddDriver(Processor::AutoRef<Driver> driver) = 0;
    virtual bool RemoveDriver(Processor::AutoRef<Driver> driver) = 0;
};

class PrivateDriverList : public virtual DriverList {
    PROCESSOR_INTERFACE(PrivateDriverList, 0xAD171AB2, DriverList)
public:
    // Appends without any check; an empty reference is ignored.
    virtual void AppendDriver(Processor::AutoRef<PrivateDriver> driver) = 0;
};

// A place searched for drivers: a folder, possibly on a share that needs a
// logon.
class DriverStorage : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(DriverStorage, 0x8B68D204)
public:
    virtual bool SetPath(const std::u16string& path) = 0;
    virtual const std::u16string& GetPath() = 0;
    virtual bool SetUserName(const std::u16string& name) = 0;
    virtual const std::u16string& GetUserName() = 0;
    virtual bool SetPassword(const std::u16string& password) = 0;
    virtual const std::u16string& GetPassword() = 0;
    // The storage's folder, still owned by the storage; null when it cannot
    // be opened.
    virtual ri_dir* GetDriverDir() = 0;
};

// The driver installation run's way back to its operation and the user.
// Not counted; the run does not own it.
class InstallDriversCallback {
public:
    virtual ~InstallDriversCallback() = default;
    // Progress within the current system, a percentage.
    virtual void ReportProgress(uint32_t position) = 0;
    virtual bool IsCancelled() = 0;
    // A place to search a driver for a device still without one.
    virtual std::unique_ptr<i_dir> AskDriverLocation(const HardwareIdList& device) = 0;
    // A place where a file that a driver's installation needs can be found.
    virtual std::unique_ptr<i_dir> AskFileLocation(const std::u16string& device_id,
                                                   const std::u16string& description,
                                                   const std::u16string& file_name) = 0;
    // The storage's folder did not open; try to make it reachable.
    virtual void ConnectStorage(DriverStorage* storage) = 0;
};

// The settings shared by the operations that search drivers: the install-
// drivers operation and the mini-setup left for the first start. Reached
// through Processor::Operation; it has no identifier of its own.
class SetupOp : public virtual Processor::Operation {
public:
    virtual bool SetStorageList(const std::vector<Processor::AutoRef<DriverStorage>>& list) = 0;
    // A copy of the list; true when it is not empty.
    virtual bool GetStorageList(std::vector<Processor::AutoRef<DriverStorage>>& list) = 0;
    virtual void SetSearchOptions(uint32_t options) = 0;
    virtual uint32_t GetSearchOptions() = 0;
};

// The install-drivers operation's settings: its target, the drivers chosen
// in advance and the callback that asks the user.
class InstallDriversOp : public virtual SetupOp {
    PROCESSOR_INTERFACE(InstallDriversOp, 0xA9034589, Processor::Operation)
public:
    // A partition target: the partitions (holder identifiers of the disk
    // model) whose Windows systems are treated; every NT-family system
    // found, or only the one whose system root matches the filter (letter
    // case ignored). Setting one kind of target drops the other.
    virtual bool SetTargetPartitions(const std::vector<uint64_t>& partitions) = 0;
    // False, and the list unchanged, without a partition target.
    virtual bool GetTargetPartitions(std::vector<uint64_t>& partitions) = 0;
    // The one system of that root on that partition; false for partition
    // 0 or an empty root.
    virtual bool SetTargetSystem(uint64_t partition, const std::u16string& system_root) = 0;
    // The same on an existing partition target; false without one.
    virtual bool ChangeTargetSystem(uint64_t partition, const std::u16string& system_root) = 0;
    // The system: root holds the Windows folder windows; name is how the
    // target is shown, note is only kept. True when root is there and
    // windows is not empty.
    virtual bool SetTargetFolder(std::shared_ptr<rio_dir> root, const std::u16string& windows,
                                 const std::u16string& name, const std::u16string& note) = 0;
    // False, and nothing written, without a target folder.
    virtual bool GetTargetFolder(std::shared_ptr<rio_dir>& root, std::u16string& windows,
                                 std::u16string& name, std::u16string* note) = 0;
    virtual bool SetDriverList(Processor::AutoRef<DriverList> list) = 0;
    virtual Processor::AutoRef<DriverList> GetDriverList() = 0;
    virtual void SetDriverCallback(Processor::AutoRef<DriverCallback> callback) = 0;
    virtual Processor::AutoRef<DriverCallback> GetDriverCallback() = 0;
};

// The outcome of the install-drivers operation.
class InstallResult : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(InstallResult, 0xA2784589)
public:
    // The error stored for the current target; no error without one.
    virtual Common::Error GetError() = 0;
};

}  // namespace Migrend

// The install-drivers script: the drivers chosen in advance (carried as
// their files, base64 in the script), the driver storages (user name and
// password scrambled) and the search options, read into an operation and
// written from it. Children of the script element, in writing order:
//
//   drivers/device/folder[file_name]/{file[file_name] | folder}...
//   storage_list/storage_list_entry[drv_dir_path, username, passwd]
//   options[search_ms_drivers, search_removable]
//
// The script reaches its operation only through the abstract settings
// operations below; it keeps no values of its own. Known elements are found
// at any depth under unknown ones.
//
// Driver files read from a script go to a private folder made for that
// reading (created exclusively, owner only, one subfolder per device), so
// that nobody can plant a file or link among them and no device sees
// another's files. The folder is handed to the operation with the drivers
// and removed with everything in it when the last holder lets it go.
// Every folder and file name must be one plain name: empty, ".", "..",
// names with "/", "\", ":" or control characters are refused. A device any
// of whose files cannot be decoded, created or written whole contributes no
// drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "migrend/impl/driver_interfaces.h"
#include "processor/batch/script.h"

namespace Migrend {

namespace SearchOption {
constexpr uint32_t MsDrivers = 1;  // "search_ms_drivers"
constexpr uint32_t Removable = 2;  // "search_removable"
// Not in scripts: the mini-setup left for the first logon, and the network
// drivers of a folder target.
constexpr uint32_t FirstLogon = 4;
constexpr uint32_t FolderNetwork = 16;
}  // namespace SearchOption

// A private folder of driver files, removed with its contents when the last
// reference goes.
class DriverFilesFolder {
public:
    // A new folder of an unpredictable name inside base (a local folder's
    // path), mode 0700; null when it cannot be made.
    static std::shared_ptr<DriverFilesFolder> Create(const std::string& base);
    ~DriverFilesFolder();
    DriverFilesFolder(const DriverFilesFolder&) = delete;
    DriverFilesFolder& operator=(const DriverFilesFolder&) = delete;

    const std::string& Path() const noexcept { return path_; }
    // A new, empty subfolder for one device (owner only); null when it
    // cannot be made.
    std::unique_ptr<posix_dir> NewDeviceFolder(std::string* path = nullptr);
    // Removes one device's subfolder again (its path as NewDeviceFolder gave).
    void RemoveDeviceFolder(const std::string& path);

private:
    explicit DriverFilesFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
    uint32_t next_ = 0;
};

// Whether the text is one plain file or folder name.
bool IsPlainScriptName(const std::u16string& name);

class InstallDriversScriptBase : public Processor::PairProcessor {
public:
    // temp_base: the local folder in which the private folder of driver
    // files is made; empty means the system's temporary folder.
    explicit InstallDriversScriptBase(std::string temp_base = std::string());

    int Parse(const Processor::XmlElement& element) override;
    bool Unparse(Processor::BaseScript& writer) override;
    int ProcessPair(const Processor::XmlElement&, const std::string&,
                    const Processor::String&) override {
        return Processor::PairResult::NotMine;
    }

    // The operation's settings, in this order.
    virtual bool SetDriverList(Processor::AutoRef<DriverList> list) = 0;
    virtual Processor::AutoRef<DriverList> GetDriverList() = 0;
    virtual void SetStorageList(const std::vector<Processor::AutoRef<DriverStorage>>& list) = 0;
    virtual void SetSearchOptions(uint32_t options) = 0;
    virtual void GetStorageList(std::vector<Processor::AutoRef<DriverStorage>>& list) = 0;
    virtual void GetSearchOptions(uint32_t& options) = 0;
    virtual bool SetDriverCallback(Processor::AutoRef<DriverCallback> callback) = 0;
    virtual Processor::AutoRef<DriverCallback> GetDriverCallback() = 0;
    // Keeps the folder that holds the files of the drivers just set.
    virtual void KeepDriverFiles(std::shared_ptr<DriverFilesFolder> folder) = 0;

protected:
    int ReadDrivers(const Processor::XmlElement& element);
    int ReadStorageList(const Processor::XmlElement& element);
    int ReadOptions(const Processor::XmlElement& element);
    bool WriteDrivers(Processor::BaseScript& writer);
    bool WriteStorageList(Processor::BaseScript& writer);
    bool WriteOptions(Processor::BaseScript& writer);

private:
    Processor::AutoRef<DriverList> ReadDevice(const Processor::XmlElement& device,
                                              DriverFilesFolder& files);
    std::string temp_base_;
};

}  // namespace Migrend

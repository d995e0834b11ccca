// NDAS network storage: devices reached over the Ethernet through the NDAS
// kernel modules and registered with the administration program
// "/bin/ndasadmin". A person adds a device by its identifier, an optional
// write key and an access mode; the modules are loaded once, the device is
// registered under the local name "nd<number>" and its slot (the first word
// of "/proc/ndas/devices/<name>/slots") is enabled. Added devices stay until
// the process ends, when each is disabled and unregistered.
//
// Programs are started through the platform module with an argument vector,
// never through a shell. The write key is a secret: it goes to the
// administration program on its standard input (register ... "-k" "-"),
// never on a command line, which every local process can read, and never
// into a log or a trace.
//
// Used from the GUI's thread only: nothing here is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ndas {

// Answers of NdasAddDevice.
constexpr int32_t kAdded = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kAlreadyAdded = 2;

// Access modes: read-only, and any other value read-write.
constexpr int32_t kReadOnly = 0;
constexpr int32_t kReadWrite = 1;

// Answers of NdasAdmin besides the program's own exit code.
constexpr int32_t kCannotExecute = 127;
constexpr int32_t kCannotStart = 255;

constexpr const char* kAdminProgram = "/bin/ndasadmin";
constexpr const char* kModuleLoader = "/sbin/insmod";
constexpr const char* kDevicesFolder = "/proc/ndas/devices/";

}  // namespace Ndas

// Runs the administration program with the words as its arguments (input,
// when given, on its standard input) and answers its exit code; 127 when it
// cannot be executed, 255 when no process can be started.
int32_t NdasAdmin(const std::vector<std::string>& words, const std::string* input = nullptr);

class NdasRegistry;

// One added (or being added) device.
class NdasDevice {
public:
    NdasDevice(NdasRegistry& registry, std::string identifier, std::string write_key,
               int32_t number);
    NdasDevice(const NdasDevice&) = delete;
    NdasDevice& operator=(const NdasDevice&) = delete;
    // Disables and unregisters what was enabled and registered, in the
    // process that registered it only: a forked child that ends does not
    // take its parent's devices away.
    ~NdasDevice();

    bool Register();
    bool Enable(int32_t mode);
    void Disable();
    void Unregister();
    // The slot number text; empty when the slot file is missing or does not
    // hold a decimal number.
    void ReadSlot(std::string& slot) const;

    const std::string& Identifier() const { return identifier_; }
    const std::string& LocalName() const { return local_name_; }
    int32_t Number() const { return number_; }
    bool IsRegistered() const { return registered_; }
    bool IsEnabled() const { return enabled_; }
    int32_t Mode() const { return mode_; }

private:
    NdasRegistry& registry_;
    std::string identifier_;
    std::string write_key_;
    bool registered_ = false;
    bool enabled_ = false;
    int32_t mode_ = Ndas::kReadOnly;
    std::string local_name_;
    int32_t number_;
    int32_t owner_process_;
};

// The added devices, the device counter and whether the modules are loaded.
// The process has one (NdasRegistry::Process), whose destruction at exit
// releases every device; tests make their own.
class NdasRegistry {
public:
    NdasRegistry() = default;
    NdasRegistry(const NdasRegistry&) = delete;
    NdasRegistry& operator=(const NdasRegistry&) = delete;
    ~NdasRegistry() { ReleaseAll(); }

    static NdasRegistry& Process();

    // 0 added, 1 failed, 2 a device with this identifier is added already.
    int32_t AddDevice(const std::string& identifier, const std::string& write_key, int32_t mode);
    bool HasNoDevices() const { return devices_.empty(); }
    bool LoadModules();
    // Disables and unregisters every device and empties the registry.
    void ReleaseAll();
    // ReleaseAll, and back to the state of a fresh process: modules not
    // loaded, numbers from 0. For a new machine under the same process (a
    // test case's own stand-in kernel), which the flag would otherwise
    // never start.
    void Reset();

    const std::map<int32_t, std::unique_ptr<NdasDevice>>& Devices() const { return devices_; }
    // The number the next device record gets.
    int32_t NextNumber() const { return next_number_; }

private:
    std::map<int32_t, std::unique_ptr<NdasDevice>> devices_;
    int32_t next_number_ = 0;
    bool modules_loaded_ = false;
};

// The process's registry.
int32_t NdasAddDevice(const std::string& identifier, const std::string& write_key, int32_t mode);
bool NdasHasNoDevices();
bool NdasLoadModules();

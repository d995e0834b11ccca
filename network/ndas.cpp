#include "network/ndas.h"

#include <unistd.h>

#include <fstream>

#include "processor/platform.h"

namespace {

// The three modules, in the order they stand on each other.
const char* const kModules[] = {"ndas_sal", "ndas_core", "ndas_block"};

// A word that the administration program could take for an option, or that
// cannot be one argument, is refused before anything runs.
bool UsableWord(const std::string& word) {
    if (word.empty() || word[0] == '-') return false;
    for (unsigned char c : word)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// The key is handed over as one line of standard input.
bool UsableKey(const std::string& key) {
    for (unsigned char c : key)
        if (c == '\n' || c == '\r' || c == 0) return false;
    return true;
}

bool IsDecimal(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The registry lives until the process ends; its destruction releases
// every device.
NdasRegistry g_process_registry;

}  // namespace

int32_t NdasAdmin(const std::vector<std::string>& words, const std::string* input) {
    std::vector<std::string> argv;
    argv.reserve(words.size() + 1);
    argv.emplace_back(Ndas::kAdminProgram);
    argv.insert(argv.end(), words.begin(), words.end());
    Platform::RunOptions options;
    options.input = input;
    Platform::RunResult r = Platform::Run(argv, options);
    if (r.status < 0) return Ndas::kCannotStart;
    return r.status;
}

NdasDevice::NdasDevice(NdasRegistry& registry, std::string identifier, std::string write_key,
                       int32_t number)
    : registry_(registry),
      identifier_(std::move(identifier)),
      write_key_(std::move(write_key)),
      local_name_("nd" + std::to_string(number)),
      number_(number),
      owner_process_(int32_t(getpid())) {}

NdasDevice::~NdasDevice() {
    if (owner_process_ == int32_t(getpid())) {
        if (enabled_) Disable();
        if (registered_) Unregister();
    }
    // The key does not stay in freed memory.
    for (char& c : write_key_) c = 0;
}

void NdasDevice::ReadSlot(std::string& slot) const {
    slot.clear();
    std::ifstream in(Platform::Path(Ndas::kDevicesFolder + local_name_ + "/slots"));
    if (!in) return;
    // A slot number is short; anything long or not decimal is no slot.
    std::string word;
    in.width(32);
    in >> word;
    if (IsDecimal(word) && word.size() < 31) slot = word;
}

bool NdasDevice::Register() {
    if (!registry_.LoadModules()) return false;
    std::vector<std::string> words{"register", identifier_, "-n", local_name_};
    int32_t code;
    if (write_key_.empty()) {
        code = NdasAdmin(words);
    } else {
        words.insert(words.end(), {"-k", "-"});
        std::string line = write_key_ + "\n";
        code = NdasAdmin(words, &line);
        for (char& c : line) c = 0;
    }
    if (code != 0) return false;
    registered_ = true;
    return true;
}

bool NdasDevice::Enable(int32_t mode) {
    std::string slot;
    ReadSlot(slot);
    if (slot.empty()) return false;
    mode_ = mode;
    if (NdasAdmin({"enable", "-s", slot, "-o", mode == Ndas::kReadOnly ? "r" : "w"}) != 0)
        return false;
    enabled_ = true;
    return true;
}

void NdasDevice::Disable() {
    std::string slot;
    ReadSlot(slot);
    if (!slot.empty()) NdasAdmin({"disable", "-s", slot});
    enabled_ = false;
}

void NdasDevice::Unregister() {
    NdasAdmin({"unregister", "-n", local_name_});
    registered_ = false;
}

NdasRegistry& NdasRegistry::Process() {
    return g_process_registry;
}

bool NdasRegistry::LoadModules() {
    if (modules_loaded_) return true;
    // Their answers are not looked at: a module that is loaded already
    // refuses to load again, and the service start tells whether all is well.
    for (const char* module : kModules) Platform::Run({Ndas::kModuleLoader, module});
    int32_t code = NdasAdmin({"start"});
    if (code != 0 && code != 255) return false;
    modules_loaded_ = true;
    return true;
}

int32_t NdasRegistry::AddDevice(const std::string& identifier, const std::string& write_key,
                                int32_t mode) {
    for (const auto& [number, device] : devices_)
        if (device->Identifier() == identifier) return Ndas::kAlreadyAdded;
    // Every attempt uses up a number, also one that fails.
    int32_t number = next_number_++;
    if (!UsableWord(identifier) || !UsableKey(write_key)) return Ndas::kFailed;
    auto device = std::make_unique<NdasDevice>(*this, identifier, write_key, number);
    if (device->Register() && device->Enable(mode)) {
        devices_.emplace(number, std::move(device));
        return Ndas::kAdded;
    }
    // The device's release undoes a registration that worked.
    return Ndas::kFailed;
}

void NdasRegistry::ReleaseAll() {
    // Released one by one, in number order.
    while (!devices_.empty()) devices_.erase(devices_.begin());
}

void NdasRegistry::Reset() {
    ReleaseAll();
    next_number_ = 0;
    modules_loaded_ = false;
}

int32_t NdasAddDevice(const std::string& identifier, const std::string& write_key, int32_t mode) {
    return NdasRegistry::Process().AddDevice(identifier, write_key, mode);
}

bool NdasHasNoDevices() {
    return NdasRegistry::Process().HasNoDevices();
}

bool NdasLoadModules() {
    return NdasRegistry::Process().LoadModules();
}

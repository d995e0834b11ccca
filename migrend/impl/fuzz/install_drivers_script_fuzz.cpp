// Install-drivers scripts as a batch file brings them: the input is the
// script's XML text. It is read into an operation's settings, written back,
// and the written script read again. What must hold: nothing crashes or
// hangs; the written script is XML that reads again with the same storages
// and options and with the drivers read before, less those whose files are
// not all there; driver files land only in the private folder made
// for a reading, and nothing is left in the temporary folder once the
// settings are let go.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "migrend/impl/install_drivers_script.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

using namespace Migrend;
using Processor::AutoRef;

namespace {

class Holder : public InstallDriversScriptBase {
public:
    using InstallDriversScriptBase::InstallDriversScriptBase;
    bool SetDriverList(AutoRef<DriverList> list) override {
        drivers = list;
        return true;
    }
    AutoRef<DriverList> GetDriverList() override { return drivers; }
    void SetStorageList(const std::vector<AutoRef<DriverStorage>>& list) override {
        storages = list;
    }
    void SetSearchOptions(uint32_t value) override { options = value; }
    void GetStorageList(std::vector<AutoRef<DriverStorage>>& list) override { list = storages; }
    void GetSearchOptions(uint32_t& value) override { value = options; }
    bool SetDriverCallback(AutoRef<DriverCallback> value) override {
        callback = value;
        return true;
    }
    AutoRef<DriverCallback> GetDriverCallback() override { return callback; }
    void KeepDriverFiles(std::shared_ptr<DriverFilesFolder> folder) override { files = folder; }

    AutoRef<DriverList> drivers;
    std::vector<AutoRef<DriverStorage>> storages;
    uint32_t options = 0;
    AutoRef<DriverCallback> callback;
    std::shared_ptr<DriverFilesFolder> files;
};

// A folder of this process's own: the temporary folder the readings use.
// Its name outlives the exit handler that removes it.
const std::string& Base() {
    static const std::string* const base = [] {
        const char* dir = std::getenv("TMPDIR");
        auto* b = new std::string(std::string(dir && *dir ? dir : "/tmp") + "/fuzz-script-" +
                                  std::to_string(::getpid()));
        ::mkdir(b->c_str(), 0700);
        std::atexit([] { std::filesystem::remove_all(Base()); });
        return b;
    }();
    return *base;
}

bool IsEmpty(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    size_t n = 0;
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    ::closedir(d);
    return n == 0;
}

std::unique_ptr<Processor::XmlDocument> ParseText(const std::string& text) {
    auto document = std::make_unique<Processor::XmlDocument>();
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    std::string problem;
    if (!Processor::ParseXmlStream(*document, source, line, column, &problem) || !document->Root())
        return nullptr;
    return document;
}

std::vector<std::u16string> Identifiers(const AutoRef<DriverList>& list) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        std::u16string path;
        list->GetAt(i)->GetInfInfo(path);
        out.push_back(path);
    }
    return out;
}

struct Storage {
    std::u16string path, user, password;
    bool operator==(const Storage&) const = default;
};

std::vector<Storage> Storages(const Holder& holder) {
    std::vector<Storage> out;
    for (const auto& s : holder.storages)
        out.push_back({s->GetPath(), s->GetUserName(), s->GetPassword()});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& base = Base();
    auto document = ParseText(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    {
        Holder first(base);
        if (first.Parse(*document->Root()) == Processor::ParseResult::Failed) {
            first.drivers = AutoRef<DriverList>();
            first.files.reset();
            if (!IsEmpty(base)) std::abort();
            return 0;
        }
        // Driver files only inside the private folder of this reading.
        if (first.files && std::filesystem::path(first.files->Path()).parent_path() != base)
            std::abort();

        Processor::XmlDocument written;
        Processor::XmlElement* root =
            written.SetRoot(std::make_unique<Processor::XmlElement>("install_drivers"));
        Processor::XMLScript writer(&first);
        if (writer.Write(*root)) {
            Processor::StringByteSink sink;
            if (!Processor::XmlToText(written, sink, 0)) std::abort();
            auto again_document = ParseText(sink.Bytes());
            if (!again_document) std::abort();
            Holder again(base);
            if (again.Parse(*again_document->Root()) == Processor::ParseResult::Failed)
                std::abort();
            // A driver whose files are not all there is left out of the
            // written script; nothing else changes, nothing comes in.
            const auto before = Identifiers(first.drivers);
            size_t at = 0;
            for (const auto& id : Identifiers(again.drivers)) {
                while (at < before.size() && before[at] != id) ++at;
                if (at == before.size()) std::abort();
                ++at;
            }
            if (Storages(again) != Storages(first)) std::abort();
            if (again.options != first.options) std::abort();
        }
    }
    if (!IsEmpty(base)) std::abort();
    return 0;
}

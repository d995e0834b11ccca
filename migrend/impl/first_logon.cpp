#include "migrend/impl/first_logon.h"

#include <cstdio>
#include <string>
#include <vector>

#include "file/target_path.h"
#include "file/tree_copy.h"
#include "file/zip_file.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/machine_type.h"
#include "migrend/impl/memory_copy.h"
#include "migrend/impl/mini_setup.h"
#include "processor/error.h"
#include "processor/resources/resources.h"
#include "processor/trace_message.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "registry/file_reg.h"

namespace Migrend {
namespace {

constexpr char16_t kBatchFile[] = u"qministp.dll.xml";
constexpr char16_t kBatchTemp[] = u"qministp.dll.xml.new";
constexpr char16_t kGina[] = u"qministp.dll";
constexpr const char* kHelpers[] = {"qministp.dll", "mset_srv.exe"};
constexpr char16_t kWinlogon[] = u"Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

void Trace(int32_t level, const char16_t* pattern, const std::u16string& a = std::u16string()) {
    Processor::Variant v = Processor::Variant::FromString(Processor::String(a.c_str()));
    Processor::TraceMessage(level, kTraceModule, 0, Processor::String(pattern), &v, 1);
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Writes the mini-setup statements of a batch (nested batches in place);
// other statements are left out.
class BatchWriter : public Processor::Script {
public:
    explicit BatchWriter(Processor::BatchStatement* batch) : batch_(batch) {}
    int Parse(const Processor::XmlElement&) override { return Processor::ParseResult::Failed; }
    bool Unparse(Processor::BaseScript& writer) override { return Walk(batch_, writer, 0); }

private:
    static bool Walk(Processor::BatchStatement* statement, Processor::BaseScript& writer,
                     int depth) {
        if (!statement || depth > 64) return false;
        for (auto it = statement->GetCommands(); it && it->HasCurrent(); it->StepForward()) {
            Processor::AutoRef<Processor::Interface> command = it->Current();
            if (auto mini = Processor::QueryFrom<MiniSetupOp>(command.Raw())) {
                MiniSetupScript script(mini);
                if (!writer.WriteChild("MiniSetup", script)) return false;
            } else if (auto nested =
                           Processor::QueryFrom<Processor::BatchStatement>(command.Raw())) {
                if (!Walk(nested.Raw(), writer, depth + 1)) return false;
            }
        }
        return true;
    }
    Processor::BatchStatement* batch_;
};

// The document's text with every line ending in CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

bool WriteAll(rio_dir* folder, const char16_t* name, const std::string& bytes) {
    std::unique_ptr<rio_file> file(folder->CreateFile(name, false, nullptr));
    if (!file || file->Failed()) return false;
    size_t at = 0;
    while (at < bytes.size()) {
        uint32_t count = 0;
        const uint32_t chunk = uint32_t(std::min<size_t>(bytes.size() - at, 1u << 20));
        file->Write(bytes.data() + at, chunk, count);
        if (file->Failed() || count == 0) return false;
        at += count;
    }
    file->Flush();
    return !file->Failed();
}

bool ReadsBackAs(rio_dir* folder, const char16_t* name, const std::string& bytes) {
    std::unique_ptr<si_file> file(folder->OpenFile(name, false));
    if (!file) return false;
    std::string got;
    char buffer[65536];
    for (;;) {
        uint32_t count = 0;
        file->Read(buffer, sizeof buffer, count);
        if (file->Failed()) return false;
        if (count == 0) break;
        got.append(buffer, count);
        if (got.size() > bytes.size()) return false;
    }
    return got == bytes;
}

// Under a temporary name, read back, then renamed over the file's name.
bool WriteChecked(rio_dir* folder, const std::string& bytes) {
    folder->ResetError();
    if (!WriteAll(folder, kBatchTemp, bytes) || !ReadsBackAs(folder, kBatchTemp, bytes)) {
        folder->ResetError();
        folder->RemoveFile(kBatchTemp);
        folder->ResetError();
        return false;
    }
    folder->ResetError();
    folder->Rename(kBatchTemp, kBatchFile);
    if (folder->Failed()) {
        // A folder that does not rename over an existing file.
        folder->ResetError();
        folder->RemoveFile(kBatchFile);
        folder->ResetError();
        folder->Rename(kBatchTemp, kBatchFile);
    }
    const bool renamed = !folder->Failed();
    folder->ResetError();
    if (!renamed) {
        folder->RemoveFile(kBatchTemp);
        folder->ResetError();
    }
    return renamed && ReadsBackAs(folder, kBatchFile, bytes);
}

class GinaDemonImpl : public GinaDemon {
public:
    explicit GinaDemonImpl(HelperLookup lookup)
        : batch_(Processor::CreateBatch(Processor::AutoRef<Processor::Interface>())),
          lookup_(lookup) {}
    void AddOperation(Processor::AutoRef<Processor::Operation> operation) override {
        batch_->AppendOperation(operation);
    }
    void PrependOperation(Processor::AutoRef<Processor::Operation> operation) override {
        batch_->PrependOperation(operation);
    }
    bool InstallHelper(rio_dir* windows) override {
        if (!windows) return false;
        Processor::XmlDocument document;
        Processor::XmlElement* root =
            document.SetRoot(std::make_unique<Processor::XmlElement>("batch"));
        BatchWriter statements(batch_.Raw());
        Processor::XMLScript writer(&statements);
        if (!writer.Write(*root)) return false;
        Processor::StringByteSink sink;
        if (!Processor::XmlToText(document, sink,
                                  Processor::XmlFlags::Indent | Processor::XmlFlags::ByteOrderMark))
            return false;
        std::unique_ptr<rio_dir> system32 = TargetPath::OpenDirectory(windows, u"System32");
        if (!system32) return false;
        if (!WriteChecked(system32.get(), WithCrLf(sink.Bytes()))) {
            Trace(4, u"Failed to write the first-logon batch '{0}'.", kBatchFile);
            return false;
        }
        RegisterFirstLogonHelper(windows, lookup_);
        return true;
    }

private:
    Processor::AutoRef<Processor::Batch> batch_;
    HelperLookup lookup_;
};

// "name_x64.ext", or "name_x64" without a full stop.
std::u16string X64Member(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return Wide(name + "_x64");
    return Wide(name.substr(0, dot) + "_x64" + name.substr(dot));
}

bool CopyHelper(HelperLookup lookup, const char* name, bool x64, rio_dir* system32) {
    std::unique_ptr<si_file> found(lookup(name));
    if (!found) {
        Trace(4, u"The first-logon helper '{0}' is not among the program's resources.", Wide(name));
        return false;
    }
    std::unique_ptr<ri_file> copy;
    std::unique_ptr<zip_file> archive;
    std::unique_ptr<si_file> member;
    i_file* source = found.get();
    if (x64) {
        copy = MakeRandomAccessCopy(found.get());
        archive = std::make_unique<zip_file>(copy.get());
        member.reset(archive->OpenFile(X64Member(name).c_str(), false));
        if (!member) {
            Trace(4, u"The first-logon helper '{0}' has no 64-bit member.", Wide(name));
            return false;
        }
        source = member.get();
    }
    const std::u16string wide = Wide(name);
    const std::u16string spelled = TargetPath::FindName(system32, wide).value_or(wide);
    std::unique_ptr<rio_file> target(system32->CreateFile(spelled.c_str(), false, nullptr));
    if (!target || !CopyFile(target.get(), source, CopyFlag::Replace) || target->Failed()) {
        system32->ResetError();
        Trace(4, u"Failed to copy the first-logon helper '{0}'.", wide);
        return false;
    }
    return true;
}

// One hive of the Config folder, open for writing.
std::unique_ptr<Registry::file_reg> OpenHive(rio_dir* config, const char16_t* name) {
    const auto spelled = TargetPath::FindName(config, name);
    if (!spelled) return nullptr;
    std::string why;
    return Registry::file_reg::Open(config, *spelled, false, &why);
}

bool Register(rio_dir* windows, HelperLookup lookup) {
    const uint32_t type = GetWindowsMachineType(windows);
    if (type != MachineType::X86 && type != MachineType::X64) return false;
    std::unique_ptr<rio_dir> system32 = TargetPath::OpenDirectory(windows, u"System32");
    if (!system32) return false;
    std::unique_ptr<rio_dir> config = TargetPath::OpenDirectory(system32.get(), u"Config");
    if (!config || !TargetPath::FindName(config.get(), u"system")) return false;

    // Both hives and both keys first: a target where either is missing
    // keeps both hives as they were.
    std::unique_ptr<Registry::file_reg> software = OpenHive(config.get(), u"Software");
    if (!software) {
        Trace(4, u"Cannot open the SOFTWARE hive of '{0}'.", std::u16string(u"System32\\Config"));
        return false;
    }
    std::unique_ptr<Registry::file_reg> winlogon = software->open_key(kWinlogon);
    if (!winlogon) {
        Trace(4, u"Cannot open the key '{0}'.", kWinlogon);
        return false;
    }
    std::unique_ptr<Registry::file_reg> system = OpenHive(config.get(), u"System");
    if (!system) {
        Trace(4, u"Cannot open the SYSTEM hive of '{0}'.", std::u16string(u"System32\\Config"));
        return false;
    }
    std::unique_ptr<Registry::file_reg> select = system->open_key(u"Select");
    uint32_t current = 0;
    uint32_t current_type = 0;
    std::vector<uint8_t> data;
    if (!select || !select->read_value(u"Current", current_type, data) || data.size() != 4) {
        Trace(4, u"Cannot open select key");
        return false;
    }
    current = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
              uint32_t(data[3]) << 24;
    char services_path[48];
    std::snprintf(services_path, sizeof services_path, "ControlSet%03u\\Services",
                  unsigned(current));
    std::unique_ptr<Registry::file_reg> services = system->open_key(Wide(services_path));
    if (!services) {
        Trace(4, u"Cannot open services key");
        return false;
    }

    const bool x64 = type == MachineType::X64;
    for (const char* name : kHelpers)
        if (!CopyHelper(lookup, name, x64, system32.get())) return false;

    std::unique_ptr<Registry::file_reg> service = services->create_key(u"mini_setup");
    if (!service || !service->set_dword(u"Type", 0x110) || !service->set_dword(u"Start", 2) ||
        !service->set_dword(u"ErrorControl", 1) ||
        !service->set_string(u"ImagePath", u"mset_srv.exe") ||
        !service->set_string(u"DisplayName", u"mini_setup") ||
        !service->set_string(u"ObjectName", u"LocalSystem")) {
        Trace(4, u"Cannot write the service '{0}'.", std::u16string(u"mini_setup"));
        return false;
    }
    service.reset();
    services.reset();
    select.reset();
    std::string why;
    if (!system->commit(&why)) {
        Trace(4, u"Failed to commit the SYSTEM hive: {0}", Wide(why));
        return false;
    }

    // The logon library in force, exactly "GinaDLL", kept unless it is the
    // helper itself (a second registration).
    uint32_t gina = Registry::kNone;
    for (uint32_t i = 0; i < winlogon->value_count(); ++i)
        if (winlogon->value_name(i) == u"GinaDLL") {
            gina = i;
            break;
        }
    if (gina != Registry::kNone) {
        uint32_t kind = 0;
        std::vector<uint8_t> former;
        if (!winlogon->value_data(gina, kind, former)) return false;
        const std::u16string named = winlogon->get_string(u"GinaDLL", u"");
        std::u16string lower;
        for (char16_t c : named) lower += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        if (lower != kGina && !winlogon->set_value(u"QorvaneMiniSetup", former.data(),
                                                   uint32_t(former.size()), kind)) {
            Trace(4, u"Cannot keep the logon library '{0}'.", named);
            return false;
        }
    }
    if (!winlogon->set_string(u"GinaDLL", kGina)) return false;
    winlogon.reset();
    if (!software->commit(&why)) {
        Trace(4, u"Failed to commit the SOFTWARE hive: {0}", Wide(why));
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<GinaDemon> CreateGinaDemon(HelperLookup lookup) {
    return std::make_unique<GinaDemonImpl>(lookup);
}

bool RegisterFirstLogonHelper(rio_dir* windows, HelperLookup lookup) {
    if (!windows) return false;
    try {
        return Register(windows, lookup ? lookup : &Processor::LookupResource);
    } catch (const Common::Error& e) {
        Processor::TraceError(4, e);
        return false;
    }
}

}  // namespace Migrend

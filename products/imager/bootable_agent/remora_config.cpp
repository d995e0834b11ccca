#include "products/imager/bootable_agent/remora_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "processor/backup/archive_scripts.h"
#include "processor/batch/script_argv.h"
#include "processor/nls/converter.h"
#include "processor/nls/number_format.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/bootable_agent/task_browser.h"

namespace Tessarin {

namespace {

using Processor::String;
using Processor::XmlElement;
using Processor::PairResult::Malformed;
using Processor::PairResult::NotMine;
using Processor::PairResult::Used;

constexpr int32_t kError = Processor::Trace::Level::Error;
constexpr uint32_t kRuntime = Processor::Trace::Module::Runtime;
constexpr size_t kLargestScript = 16u << 20;

std::string LowBytes(const String& value) {
    std::string bytes;
    bytes.reserve(size_t(value.length()));
    for (int32_t i = 0; i < value.length(); ++i) bytes.push_back(char(value.charAt(i) & 0xFF));
    return bytes;
}

// Each unit's low 8 bits, read back through the default code page.
String Narrowed(const String& value) {
    const std::string bytes = LowBytes(value);
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(0));
    String out;
    if (c)
        c->ToUnicodeString(out, reinterpret_cast<const uint8_t*>(bytes.data()),
                           uint32_t(bytes.size()));
    else
        for (unsigned char b : bytes) out.append(char16_t(b));
    return out;
}

// The locale's number rounded; false for an empty value.
bool Number(const String& value, double* out) {
    if (value.isEmpty()) return false;
    std::unique_ptr<Processor::NumberFormat> f(
        Processor::NumberFormat::create(Processor::fmt_locale));
    if (!f) return false;
    *out = std::nearbyint(f->Parse(value, nullptr));
    return std::isfinite(*out);
}

String Decimal(int64_t n) {
    return String::FromUtf8(std::to_string(n));
}

void Element(Processor::BaseScript& w, const char* name, const String& text) {
    XmlElement* e = w.OpenElement(name);
    w.SetValue(e, "", text);
    w.CloseElement(e, false);
}

}  // namespace

int RemoraConfig::Parse(const XmlElement& element) {
    if (element.name == "batch") {
        batch_ = element.Clone();
        return Processor::ParseResult::Done;
    }
    if (element.name == "demon_script") {
        if (const XmlElement* b = element.FindChild("batch")) {
            batch_ = b->Clone();
            return Processor::ParseResult::Done;
        }
    }
    if (element.name == "authorisation") {
        AuthorisationScript a(&user_name_, &password_);
        return a.Parse(element);
    }
    return PairProcessor::Parse(element);
}

int RemoraConfig::ProcessPair(const XmlElement& element, const std::string& key,
                              const String& value) {
    const std::string& tag = element.name;
    double n = 0;
    if (tag == "agent_hostname") {
        host_name_ = Narrowed(value);
        return Used;
    }
    if (tag == "session_id") {
        session_id_ = Narrowed(value);
        return Used;
    }
    if (tag == "agent_id") {
        if (Number(value, &n) && n >= 0 && n <= 4294967295.0) agent_id_ = uint32_t(n);
        return Used;
    }
    if (tag == "timezone") {
        if (!Number(value, &n)) return NotMine;
        if (key == "timezone" && n >= -1440 && n <= 1440) {
            timezone_offset_ = int16_t(n);
            return Used;
        }
        if (key == "dstflag" && (n == 0 || n == 1)) {
            daylight_ = int16_t(n);
            return Used;
        }
        return NotMine;
    }
    if (tag == "da_state") {
        da_state_ = LowBytes(value);
        return Used;
    }
    if (tag == "archive_uuid") {
        if (key == "file") {
            archive_file_ = Narrowed(value);
            return Used;
        }
        const size_t digit = key.find_first_of("0123456789");
        if (digit == std::string::npos) return Used;  // taken, nothing changes
        const unsigned long index = std::strtoul(key.c_str() + digit, nullptr, 0);
        // The identifier has four words.
        if (index > 3) return NotMine;
        if (Number(value, &n) && n >= 0 && n <= 4294967295.0) archive_id_[index] = uint32_t(n);
        return Used;
    }
    return NotMine;
}

bool RemoraConfig::Unparse(Processor::BaseScript& w) {
    if (agent_id_) Element(w, "agent_id", Decimal(agent_id_));
    if (!host_name_.isEmpty()) Element(w, "agent_hostname", host_name_);
    if (!session_id_.isEmpty()) Element(w, "session_id", session_id_);
    if (!user_name_.isEmpty() || !password_.isEmpty()) {
        XmlElement* a = w.OpenElement("authorisation");
        if (!user_name_.isEmpty()) Element(w, "username", user_name_);
        if (!password_.isEmpty()) Element(w, "password", DaProcessor::EncodeCredential(password_));
        w.CloseElement(a, false);
    }
    if (timezone_offset_ || daylight_) {
        XmlElement* t = w.OpenElement("timezone");
        w.SetValue(t, "timezone", Decimal(timezone_offset_));
        w.SetValue(t, "dstflag", Decimal(daylight_));
        w.CloseElement(t, false);
    }
    if (!archive_file_.isEmpty()) {
        XmlElement* a = w.OpenElement("archive_uuid");
        w.SetValue(a, "file", archive_file_);
        for (int i = 0; i < 4; ++i)
            w.SetValue(a, "uuid_" + std::to_string(i), Decimal(archive_id_[i]));
        w.CloseElement(a, false);
    }
    if (!da_state_.empty()) {
        String state;
        for (unsigned char c : da_state_) state.append(char16_t(c));
        Element(w, "da_state", state);
    }
    if (writer_batch_ && !w.WriteChild("batch", *writer_batch_)) return false;
    return true;
}

void RemoraConfig::setArchive(const String& file, const uint8_t id[16]) {
    archive_file_ = file;
    for (int i = 0; i < 4; ++i)
        archive_id_[i] = uint32_t(id[4 * i]) | uint32_t(id[4 * i + 1]) << 8 |
                         uint32_t(id[4 * i + 2]) << 16 | uint32_t(id[4 * i + 3]) << 24;
}

void RemoraConfig::ForgetPassword() {
    for (int32_t i = 0; i < password_.length(); ++i) password_.setCharAt(i, u'\0');
    password_.remove();
}

int AuthorisationScript::ProcessPair(const XmlElement& element, const std::string& key,
                                     const String& value) {
    if (!key.empty()) return NotMine;
    if (element.name == "username") {
        *user_ = value;
        return Used;
    }
    if (element.name == "password") {
        *password_ = DaProcessor::DecodeCredential(value);
        return Used;
    }
    return NotMine;
}

// ---------------------------------------------------------------------------

int PairSubscript::ProcessPair(const XmlElement&, const std::string& key, const String& value) {
    if (key != "script") return NotMine;
    bool on_chain = false;
    for (const String& s : chain_) on_chain = on_chain || s == value;
    const XmlElement* root = nullptr;
    if (!on_chain && chain_.size() < kMaxDepth) root = Load(value);
    if (!root) {
        Processor::ScriptTrace(kError, kRuntime, 108, String(u"No such script \"{0}\""), {value});
        return Malformed;
    }
    chain_.push_back(value);
    Processor::BaseScript* owner = Owner();
    const int r = owner ? owner->Parse(*root) : Parse(*root);
    chain_.pop_back();
    return r == Processor::ParseResult::Reported ? Malformed : Used;
}

const XmlElement* PairSubscript::Load(const String& name) {
    return LoadFile(name);
}

const XmlElement* PairSubscript::LoadFile(const String& name) {
    std::string path = name.ToUtf8();
    if (path.empty()) return nullptr;
    if (path[0] == '/') path = Platform::Path(path);
    // A FIFO or a device named here must not block or be read for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kLargestScript;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            ok = n > 0;
            if (ok) done += size_t(n);
        }
    }
    ::close(fd);
    if (!ok) return nullptr;
    auto document = std::make_unique<Processor::XmlDocument>();
    Processor::MemoryByteSource source(bytes.data(), bytes.size());
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(*document, source, line, column) || !document->Root()) {
        Processor::ScriptTrace(kError, kRuntime, 105,
                               String(u"{0} line({1}): column({2}) : Error: incorrect XML syntax."),
                               {name, Decimal(line), Decimal(column)});
        return nullptr;
    }
    loaded_.push_back(std::move(document));
    return loaded_.back()->Root();
}

Subscript::Subscript(TaskBrowserMaker tasks) : tasks_(std::move(tasks)) {}
Subscript::~Subscript() = default;

const XmlElement* Subscript::Load(const String& name) {
    std::unique_ptr<Processor::TaskBrowser> browser =
        tasks_ ? tasks_() : std::make_unique<Processor::TaskBrowser>();
    if (browser && !name.isEmpty()) {
        std::unique_ptr<Processor::InterfaceIterator> it = browser->CreateIterator(nullptr);
        auto* tasks = static_cast<Processor::Browser::Iterator*>(it.get());
        for (; tasks && tasks->HasCurrent(); tasks->StepForward()) {
            Processor::AutoRef<Processor::TaskBrowserItem> task =
                Processor::QueryFrom<Processor::TaskBrowserItem>(tasks->CurrentBrowserItem().Get());
            if (!task || task->GetId() != name) continue;
            const Processor::XmlDocument* d = task->Load();
            if (!d || !d->Root()) continue;
            found_.push_back(d->Root()->Clone());
            return found_.back().get();
        }
    }
    return LoadFile(name);
}

ConfigReading ReadAgentConfiguration(RemoraConfig& config, int argc, const char* const* argv,
                                     TaskBrowserMaker tasks) {
    Subscript subscript(tasks);
    Processor::ArgvScript script(std::vector<Processor::Script*>{&subscript, &config});
    if (!Processor::ArgvScriptProcessor(script, argc, argv)) return ConfigReading::kFailed;
    if (config.getBatch()) return ConfigReading::kRead;
    struct stat st {};
    if (::stat(Platform::Path("/etc/config").c_str(), &st) != 0 || st.st_size <= 0)
        return ConfigReading::kRead;
    return Processor::SubmitScriptPair(script, "script", String(u"/etc/config")) ==
                   Processor::ParseResult::Reported
               ? ConfigReading::kFailed
               : ConfigReading::kRead;
}

}  // namespace Tessarin

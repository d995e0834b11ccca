#include "recovery/flitback/flitback_operation.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "processor/catalogue.h"
#include "processor/diskadm/da_operation.h"
#include "processor/platform.h"
#include "processor/resources/settings.h"
#include "processor/trace_message.h"
#include "processor/xml_reader.h"
#include "recovery/flitback/flitback_archive.h"

namespace Flitback {

using Processor::AutoRef;
using Processor::String;

namespace {

// The catalogue's message, or the English text without a catalogue.
String Message(uint32_t n, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(n);
    return String(text && *text ? text : fallback);
}

// Leading blanks, then the digits up to the first other character; 0
// without any. False when the value does not fit 32 bits.
bool DecimalValue(const String& text, int32_t& out) {
    int32_t at = 0;
    while (at < text.length() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    bool negative = false;
    if (at < text.length() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    int64_t value = 0;
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    for (; at < text.length() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        if (value > limit) return false;
    }
    out = int32_t(negative ? -value : value);
    return true;
}

class FlitbackOperationImpl : public DaProcessor::OperationImpl, public virtual FlitbackOperation {
    PROCESSOR_IMPLEMENTS(FlitbackOperation, DaProcessor::Operation, DaProcessor::DaNativeBatch,
                         Processor::BatchDummyInterface)
public:
    explicit FlitbackOperationImpl(uint32_t first) : first_(first) {}

    void SetFirstParameter(uint32_t v) override { first_ = v; }
    void SetIndex(int32_t i) override { index_ = i; }
    int32_t GetIndex() override { return index_; }
    void SetPitWord(uint32_t w) override { pit_word_ = w; }
    uint32_t GetPitWord() override { return pit_word_; }
    void SetImageReader(resizer::BackupImageReader* r) override { reader_ = r; }
    resizer::BackupImageReader* GetImageReader() override { return reader_; }
    void SetHolder(uint32_t h) override { holder_ = h; }
    uint32_t GetHolder() override { return holder_; }
    void SetPitId(const uint8_t (&id)[16]) override { std::memcpy(pit_id_, id, 16); }
    void GetPitId(uint8_t (&id)[16]) override { std::memcpy(id, pit_id_, 16); }
    void SetFile(const String& f) override { file_ = f; }
    String GetFile() override { return file_; }
    void SetVolumes(const std::vector<int32_t>& v) override { volumes_ = v; }
    void GetVolumes(std::vector<int32_t>& out) override { out = volumes_; }
    void AddVolume(int32_t v) override { volumes_.push_back(v); }
    std::vector<int32_t>& Volumes() override { return volumes_; }

    bool Prepare(const AutoRef<Processor::Progress>& progress) override {
        if (!DaProcessor::OperationImpl::Prepare(progress)) return false;
        if (reader_) return true;
        archive_ = std::make_unique<FlitbackArchive>();
        const uint32_t result = archive_->Open(file_, index_);
        holder_ = archive_->Holder();
        if (result == ArchiveResult::kOpened) {
            pit_word_ = archive_->PitWord();
            std::memcpy(pit_id_, archive_->PitId(), 16);
            reader_ = archive_->Reader();
            if (reader_) return true;
        }
        archive_.reset();
        // The runner finishes only an operation that started: the commit
        // that the base's check activated goes now.
        DaProcessor::OperationImpl::Complete();
        return false;
    }

    uint32_t Perform(const AutoRef<Processor::Progress>&) override {
        Processor::TraceMessage(2, kOperationTraceModule, kOperationStartCode,
                                Message(kStartedMessage, u"Activation of Flitback is started."),
                                static_cast<const Processor::Variant*>(nullptr), 0u);
        Processor::TraceMessage(2, kOperationTraceModule, kOperationFailureCode,
                                Message(kFailedMessage, u"Failed to activate Flitback."),
                                static_cast<const Processor::Variant*>(nullptr), 0u);
        return 1;
    }

    int32_t Describe(String& text) override {
        text += Message(kNameMessage, u"<bold>Flitback Operation</bold>");
        return text.length();
    }
    uint32_t GetWeight() override { return kOperationWeight; }
    // Nothing is planned in the journal.
    bool RunBatch(const AutoRef<DaProcessor::Commit>&) override { return true; }

private:
    uint32_t first_ = 0;
    uint32_t holder_ = 0;
    int32_t index_ = 0;
    uint32_t pit_word_ = 0;
    uint8_t pit_id_[16] = {};
    resizer::BackupImageReader* reader_ = nullptr;
    String file_;
    std::vector<int32_t> volumes_;
    // The open archive that the image reader reads.
    std::unique_ptr<FlitbackArchive> archive_;
};

std::mutex g_enabled_mutex;
std::optional<bool> g_enabled;

bool ReadEnabled() {
    std::ifstream in(Platform::Path("/etc/config"), std::ios::binary);
    if (!in) return true;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    Processor::XmlDocument doc;
    Processor::MemoryByteSource source(bytes);
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(doc, source, line, column) || !doc.Root()) return true;
    // The element's name is the program's setting; this build's value
    // when the settings do not name it.
    const std::optional<std::u16string> named = Processor::ReadSetting(kOffSetting);
    const std::string off =
        named && !named->empty() ? String(named->c_str()).ToUtf8() : std::string(kOffElement);
    if (doc.Root()->name == off) return false;
    for (const auto& child : doc.Root()->children)
        if (child && child->name == off) return false;
    return true;
}

}  // namespace

AutoRef<FlitbackOperation> CreateFlitbackOperation(uint32_t first_parameter) {
    return AutoRef<FlitbackOperation>(
        static_cast<FlitbackOperation*>(new FlitbackOperationImpl(first_parameter)));
}

int FlitbackScript::ProcessPair(const Processor::XmlElement& element, const std::string& key,
                                const String& value) {
    int32_t number = 0;
    if (key == "index") {
        if (!DecimalValue(value, number)) return Processor::PairResult::Malformed;
        op_->SetIndex(number);
        return Processor::PairResult::Used;
    }
    if (key == "file") {
        op_->SetFile(value);
        return Processor::PairResult::Used;
    }
    if (key.empty() && element.name == "volume") {
        if (!DecimalValue(value, number)) return Processor::PairResult::Malformed;
        op_->AddVolume(number);
        return Processor::PairResult::Used;
    }
    return Processor::PairResult::NotMine;
}

bool FlitbackScript::Unparse(Processor::BaseScript& writer) {
    writer.SetValue(nullptr, "file", op_->GetFile());
    writer.SetValue(nullptr, "index", String(std::to_string(uint32_t(op_->GetIndex())).c_str()));
    for (int32_t v : op_->Volumes()) {
        Processor::XmlElement* e = writer.OpenElement("volume");
        if (!e) return false;
        writer.SetValue(e, "", String(std::to_string(v).c_str()));
        writer.CloseElement(e, false);
    }
    return true;
}

bool FlitbackEnabled() {
    std::lock_guard<std::mutex> lock(g_enabled_mutex);
    if (!g_enabled) g_enabled = ReadEnabled();
    return *g_enabled;
}

void ForgetFlitbackEnabled() {
    std::lock_guard<std::mutex> lock(g_enabled_mutex);
    g_enabled.reset();
}

}  // namespace Flitback

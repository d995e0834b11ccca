/*
 * Writes trace events as XML elements into a log file. A sink comes from create or createInLogs,
 * which give null when the log cannot be opened, and Trace reaches it only between attach and
 * detach, while its callbacks are registered. The write methods build the whole event as escaped
 * text under the sink's mutex and hand it to Emit, which writes it and syncs at once or by elapsed
 * time. The destructor unregisters the sink, then ends and flushes the file.
 */
#include "processor/resources/file_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "file/posix_dir.h"
#include "processor/catalogue.h"
#include "processor/nls/error_format.h"
#include "processor/process_identity.h"
#include "processor/resources/storage_folder.h"
#include "processor/resources/trace_variables.h"
#include "processor/resources/xml_file.h"
#include "processor/trace.h"
#include "processor/trace_binding.h"
#include "processor/trace_value.h"
#include "processor/utf8.h"

namespace Processor {
namespace {

// Header texts that come from the environment are cut to this many units, so
// that the header stays one bounded write.
constexpr int32_t kHeaderTextLimit = 256;

std::atomic<uint32_t> g_sync_interval_ms{1000};

void AppendEntity(std::string& out, uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#%u;", value);
    out += buf;
}

// The cut counts UTF-16 units and may split a surrogate pair; TraceEscaped then writes the lone
// half as U+FFFD.
String Bounded(String s) {
    if (s.length() > kHeaderTextLimit) s.truncate(kHeaderTextLimit);
    return s;
}

// The process identifier of the header; without a random source the header
// goes without one rather than the log without a header.
String ProcessText() {
    try {
        return TraceVariable(TraceVar::ProcessGuid);
    } catch (const Common::Error&) {
        return String();
    }
}

uint64_t NowSeconds() {
    return uint64_t(std::time(nullptr));
}

// Writes all bytes; a short write leaves 0x40004 in the stream.
void WriteExact(o_file* stream, const std::string& bytes) {
    if (stream->Failed()) return;
    size_t done = 0;
    while (done < bytes.size()) {
        uint32_t count = 0;
        stream->Write(bytes.data() + done, uint32_t(bytes.size() - done), count);
        if (stream->Failed()) return;
        // No error and no progress would loop for ever, so this is recorded as a full disk.
        if (count == 0) {
            stream->RecordError(COMMON_HERE, Err::DiskFull);
            return;
        }
        done += count;
    }
}

// The id of the last event of a log, 0 when there is none. A log that a
// writer left open for continuation lacks its closing line; it is read as
// if it had one.
uint32_t LastEventId(i_file* file) {
    std::string bytes;
    char buf[65536];
    for (;;) {
        uint32_t count = 0;
        file->Read(buf, sizeof buf, count);
        // An unreadable log counts as one without events, which makes the constructor start a new
        // file.
        if (file->Failed()) return 0;
        if (count == 0) break;
        bytes.append(buf, count);
    }
    // The text is tried first as it stands, for a log that was closed; the second try adds the end
    // tag.
    for (const char* tail : {"", "</log>\r\n"}) {
        std::string text = bytes + tail;
        MemoryByteSource source(text);
        XmlDocument doc;
        int32_t line = 0, column = 0;
        if (!ParseXmlStream(doc, source, line, column) || !doc.Root()) continue;
        if (doc.Root()->children.empty()) return 0;
        return doc.Root()->children.back()->GetAttributeUnsigned("id", 0);
    }
    return 0;
}

class FileTraceImpl final : public FileTrace {
public:
    FileTraceImpl(const String& path, bool append);
    ~FileTraceImpl() override;

    void attach() override;
    void detach() override;
    void writeText(int32_t level, uint32_t module, uint32_t code, const char16_t* text) override;
    void writeEvent(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                    const TraceField* fields, uint32_t count) override;
    void writeError(int32_t level, const Common::Error& error) override;
    void setCloseLog(bool close) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        close_log_ = close;
    }
    void applyToFile(uint32_t argument) override;
    bool isOpen() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return stream_ && stream_->Succeeded();
    }

private:
    using Table = TraceCallbackTable<FileTrace>;

    bool Usable() const { return stream_ && stream_->Succeeded(); }
    std::string EventLine(uint32_t id, int32_t level, uint32_t module, uint32_t code,
                          const std::string& message, bool closed) const;
    void AppendField(std::string& out, const std::string& prefix, const char* name,
                     const Variant& v) const;
    void AppendError(std::string& out, const std::string& prefix, int32_t level,
                     const Common::Error& error, int depth);
    // One write per event, then the sync when it is due.
    void Emit(const std::string& bytes, bool sync_now);

    String path_;
    std::unique_ptr<rio_file> stream_;
    // False leaves out the end tag, so that a later sink can continue the log.
    bool close_log_ = true;
    Table::Binding binding_;
    bool registered_ = false;
    // The id given last; it is raised before use, so a new log starts at 1.
    uint32_t counter_ = 0;
    std::chrono::steady_clock::time_point last_sync_{};
    bool dirty_ = false;
    std::recursive_mutex mutex_;
};

FileTraceImpl::FileTraceImpl(const String& path, bool append) : path_(path) {
    posix_dir* root = GetCurrentPosixDir();
    if (!root) return;
    if (append) {
        std::unique_ptr<ri_file> old(root->OpenFile(path_.Buffer(), false));
        // A missing old log is no failure of the sink, and the root folder is shared, so its error
        // state is cleared after each attempt.
        root->ResetError();
        if (old) {
            counter_ = LastEventId(old.get());
            if (counter_ != 0) {
                stream_.reset(root->OpenFileReadWrite(path_.Buffer(), false));
                root->ResetError();
                if (stream_) stream_->SeekEnd(0);
                if (!Usable()) {
                    stream_.reset();
                    counter_ = 0;
                }
            }
        }
    }
    if (stream_) return;
    counter_ = 0;
    stream_.reset(root->CreateFile(path_.Buffer(), false, nullptr));
    root->ResetError();
    if (!Usable()) {
        stream_.reset();
        return;
    }
    const ProgramVersion& v = TheProgramVersion();
    String task = Bounded(TraceVariable(TraceVar::TaskGuid));
    std::string header = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<log uuid=\"";
    header += TraceEscaped(Bounded(ProcessText()));
    header += "\" product=\"";
    header += TraceEscaped(Bounded(TraceVariable(TraceVar::ProductName)));
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\" version=\"%d.%d\" build=\"%d\" ", v.major, v.minor,
                  v.build);
    header += numbers;
    if (!task.isEmpty()) {
        header += "task=\"";
        header += TraceEscaped(task);
        header += "\" ";
    }
    header += ">\r\n";
    Emit(header, true);
    // A header that cannot be written leaves no stream, so isOpen is false and create returns
    // null.
    if (!Usable()) stream_.reset();
}

FileTraceImpl::~FileTraceImpl() {
    // Unregistering comes first and without the mutex, since it waits for writers that need it;
    // after that no callback can arrive through the binding released below.
    detach();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Table::Release(binding_);
    if (stream_) {
        if (close_log_) WriteExact(stream_.get(), "</log>\r\n");
        stream_->Flush();
        stream_.reset();
    }
}

void FileTraceImpl::attach() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (registered_) return;
    // The binding is made once and kept across detach, so a later attach registers the same
    // callbacks.
    if (!binding_) binding_ = Table::Bind(this);
    if (!binding_) return;
    Trace::addSink(binding_.text, binding_.fields, binding_.error);
    registered_ = true;
}

void FileTraceImpl::detach() {
    Trace::TextCallback key = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!registered_) return;
        key = binding_.text;
        registered_ = false;
    }
    // Outside the sink's lock: the removal waits for events that are still
    // being written, and those need the lock.
    Trace::removeSink(key);
}

// The message must come escaped already. With closed the element ends itself; otherwise the caller
// must add the end tag. The fixed text of 57 characters, four 32-bit numbers of up to 10 digits
// and a time of up to 20 make 117, so head is never cut.
std::string FileTraceImpl::EventLine(uint32_t id, int32_t level, uint32_t module, uint32_t code,
                                     const std::string& message, bool closed) const {
    char head[160];
    std::snprintf(
        head, sizeof head,
        "<event id=\"%u\" level=\"%u\" module=\"%u\" code=\"%u\" time=\"%llu\" message=\"", id,
        uint32_t(level), module, code, static_cast<unsigned long long>(NowSeconds()));
    std::string line = head;
    line += message;
    line += closed ? "\"/>\r\n" : "\" >\r\n";
    return line;
}

// The value stands on a line of its own between layout tabs and line breaks. Escaping turns tabs,
// line breaks and outer spaces of the value into character references, so a reader can tell them
// from the layout: a value of one space is written as reference 32.
void FileTraceImpl::AppendField(std::string& out, const std::string& prefix, const char* name,
                                const Variant& v) const {
    out += prefix;
    out += "<field name=\"";
    out += TraceEscaped(String(name ? name : ""));
    out += "\" type=\"";
    out += TraceEscaped(String(Variant::TypeName(v.Type())));
    out += "\">\r\n";
    out += prefix;
    out += "\t";
    out += TraceEscaped(TraceVariantText(v));
    out += "\r\n";
    out += prefix;
    out += "</field>\r\n";
}

// Needs a stream. No timer runs: with an interval of 1000 ms, events 400 and 900 ms after a sync
// stay unsynced until an event at 1000 ms or later, one that asks for a sync, or the destructor.
// After a failed write Usable is false and later events are dropped.
void FileTraceImpl::Emit(const std::string& bytes, bool sync_now) {
    WriteExact(stream_.get(), bytes);
    if (stream_->Failed()) return;
    dirty_ = true;
    auto now = std::chrono::steady_clock::now();
    uint32_t interval = g_sync_interval_ms.load();
    if (sync_now || interval == 0 || now - last_sync_ >= std::chrono::milliseconds(interval)) {
        stream_->Flush();
        last_sync_ = now;
        dirty_ = false;
    }
}

void FileTraceImpl::writeText(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!Usable()) return;
    std::string message = TraceEscaped(String(text ? text : u""));
    std::string out = "\t" + EventLine(++counter_, level, module, code, message, true);
    Emit(out, level >= Trace::Level::Error);
}

void FileTraceImpl::writeEvent(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                               const TraceField* fields, uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!Usable()) return;
    std::string message = TraceEscaped(String(text ? text : u""));
    std::string out = "\t" + EventLine(++counter_, level, module, code, message, false);
    for (uint32_t i = 0; fields && i < count; ++i)
        AppendField(out, "\t\t", fields[i].name, TraceValueToVariant(fields[i].value));
    out += "\t</event>\r\n";
    Emit(out, level >= Trace::Level::Error);
}

// Writes the error and its causes, outermost first, each as an event with its own id, and adds
// them to out so that the whole chain reaches the file through one Emit.
void FileTraceImpl::AppendError(std::string& out, const std::string& prefix, int32_t level,
                                const Common::Error& error, int depth) {
    std::string message = TraceEscaped(ErrorText(error));
    std::string names = error.ArgumentNames();
    uint32_t number = error.Code();
    out += prefix;
    // The error number splits into module and code: 0x40004 gives module 4 and code 4.
    out += EventLine(++counter_, level, number >> 16, number & 0xffff, message, names.empty());
    std::string inner = prefix + "\t";
    size_t start = 0;
    // The names are separated by commas. For "a,b" the first pass takes a and sets start to 2, the
    // second takes b and sets start to 4, past the size of 3, which ends the loop.
    while (!names.empty() && start <= names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos) comma = names.size();
        std::string name = names.substr(start, comma - start);
        AppendField(out, inner, name.c_str(), ErrorArgumentToVariant(error, name.c_str()));
        start = comma + 1;
    }
    // A cause chain read from outside may be long or circular; the log keeps
    // a bounded depth of it.
    Common::Error cause = error.GetCause();
    // Depth counts from 0, so at most 64 causes follow the first error.
    if (cause && depth < 64) AppendError(out, inner, level, cause, depth + 1);
    // The same test decided above whether the start tag was left open.
    if (!names.empty()) {
        out += prefix;
        out += "</event>\r\n";
    }
}

void FileTraceImpl::writeError(int32_t level, const Common::Error& error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!Usable()) return;
    std::string out;
    AppendError(out, "\t", level, error, 0);
    Emit(out, true);
}

// The local folders offer no such operation: nothing changes. The shared
// root folder is not given the failure to keep, since other users read its
// error state.
void FileTraceImpl::applyToFile(uint32_t) {}

}  // namespace

const ProgramVersion& TheProgramVersion() {
    static const ProgramVersion v;
    return v;
}

FileTrace::~FileTrace() = default;

void FileTrace::applyToFile(uint32_t) {}

// The caller owns the sink and must call attach before Trace sends it events. Path and name are
// joined as they stand, with no separator added.
FileTrace* FileTrace::create(i_dir* folder, const String& name, bool append) {
    if (!folder) return nullptr;
    String path = String(folder->GetNativePath() ? folder->GetNativePath() : u"");
    path += name;
    auto* sink = new FileTraceImpl(path, append);
    if (!sink->isOpen()) {
        delete sink;
        return nullptr;
    }
    return sink;
}

FileTrace* FileTrace::createInLogs(const String& name, bool append) {
    std::unique_ptr<rio_dir> logs(
        OpenHomeStorageFolder(MessageString(Msg::MakerName), StorageDirName(), String(u"Logs")));
    if (!logs) return nullptr;
    return create(logs.get(), name, append);
}

String MakeLogFileName(const String& suffix) {
    String name;
    try {
        MakeProcessGuid(name);
    } catch (const Common::Error&) {
        name.remove();
    }
    name += suffix;
    return name;
}

void AppendTraceEscaped(std::string& out, const char16_t* text, size_t length) {
    // Starting as true turns a leading space into a reference. Two literal spaces never meet:
    // three spaces between letters become a literal space, a reference and a literal space. So
    // runs and outer spaces survive readers that collapse or trim blanks.
    bool last_was_blank = true;
    for (size_t i = 0; i < length; ++i) {
        uint32_t u = text[i];
        bool literal_blank = false;
        if (u == 0x20) {
            if (!last_was_blank && i + 1 != length) {
                out.push_back(' ');
                literal_blank = true;
            } else {
                AppendEntity(out, 32);
            }
        } else if (u == 0x09 || u == 0x0A || u == 0x0D) {
            // XML readers turn a raw tab or line break in an attribute into a space; a character
            // reference survives.
            AppendEntity(out, u);
        } else if (u < 0x20) {
            // XML 1.0 does not allow these characters even as references, so their visible symbols
            // stand in: 0x01 becomes U+2401.
            AppendUtf8CodePoint(out, 0x2400 + u);
        } else if (u == '<') {
            out += "&lt;";
        } else if (u == '&') {
            out += "&amp;";
        } else if (u == '"') {
            out += "&quot;";
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            // Joins the pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8CodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF) {
            // A lone surrogate has no UTF-8 form, and XML excludes U+FFFE and U+FFFF.
            AppendUtf8CodePoint(out, 0xFFFD);
        } else {
            AppendUtf8CodePoint(out, u);
        }
        last_was_blank = literal_blank;
    }
}

std::string TraceEscaped(const String& text) {
    std::string out;
    AppendTraceEscaped(out, text.getBuffer(), size_t(text.length()));
    return out;
}

namespace detail {
void SetLogSyncIntervalForTests(uint32_t milliseconds) {
    g_sync_interval_ms.store(milliseconds);
}
}  // namespace detail

}  // namespace Processor

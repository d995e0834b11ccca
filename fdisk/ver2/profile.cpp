#include "fdisk/ver2/profile.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ostream>

#include "file/file_object.h"

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace Fdisk::Profile {

uint64_t ReadTicks() {
#if defined(__i386__) || defined(__x86_64__)
    return __rdtsc();
#else
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
#endif
}

namespace {

// The collector registry: at most 8, in order of construction.
struct Registry {
    std::mutex mutex;
    Collector* items[8] = {};
    int count = 0;
};
Registry& TheRegistry() {
    static Registry* r = new Registry;  // lives past every static collector
    return *r;
}

bool PositionLess(int32_t la, const char* fa, int32_t lb, const char* fb) {
    if (la != lb) return la < lb;
    return std::less<const char*>()(fa, fb);
}

bool KeyLess(const StandardRecord& a, const StandardRecord& b) {
    return PositionLess(a.line, a.file, b.line, b.file);
}
bool KeyEqual(const StandardRecord& a, const StandardRecord& b) {
    return a.line == b.line && a.file == b.file;
}
bool KeyLess(const HistogramRecord& a, const HistogramRecord& b) {
    if (a.line != b.line || a.file != b.file) return PositionLess(a.line, a.file, b.line, b.file);
    return a.value < b.value;
}
bool KeyEqual(const HistogramRecord& a, const HistogramRecord& b) {
    return a.line == b.line && a.file == b.file && a.value == b.value;
}

double Giga(uint64_t ticks) {
    return double(ticks) / 1e9;
}
uint64_t Average(uint64_t ticks, uint32_t count) {
    return count ? ticks / count : 0;
}

template <class... Args>
void Append(std::string& out, const char* format, Args... args) {
    char line[1024];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n > 0) out.append(line, std::min<size_t>(size_t(n), sizeof line - 1));
}

}  // namespace

Collector::Collector() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    registered_ = r.count < 8;
    if (registered_) r.items[r.count++] = this;
}

Collector::~Collector() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (int i = 0; i < r.count; ++i) {
        if (r.items[i] != this) continue;
        std::copy(r.items + i + 1, r.items + r.count, r.items + i);
        r.items[--r.count] = nullptr;
        break;
    }
}

template <class Record>
void CollectorContainer<Record>::AddRecord(const Record& key, uint64_t ticks) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::lower_bound(records_.begin(), records_.end(), key,
                               [](const Record& a, const Record& b) { return KeyLess(a, b); });
    if (it != records_.end() && KeyEqual(*it, key)) {
        ++it->count;
        it->ticks += ticks;
        return;
    }
    Record r = key;
    r.ticks = ticks;
    r.count = 1;
    records_.insert(it, r);
}

template class CollectorContainer<StandardRecord>;
template class CollectorContainer<HistogramRecord>;

StandardCollector& StandardCollector::Instance() {
    // Never destroyed: a checkpoint may still close while the process exits.
    static StandardCollector* c = new StandardCollector;
    return *c;
}

void StandardCollector::Add(const char* file, int32_t line, const char* function, uint64_t ticks) {
    StandardRecord key;
    key.line = line;
    key.file = file;
    key.function = function;
    AddRecord(key, ticks);
}

std::string StandardCollector::Text() const {
    // Sorting a copy keeps the key order that adding relies on.
    std::vector<StandardRecord> records = Records();
    std::stable_sort(
        records.begin(), records.end(),
        [](const StandardRecord& a, const StandardRecord& b) { return a.ticks > b.ticks; });
    std::string out;
    for (const StandardRecord& r : records) {
        Append(out,
               "\nfunction: %s\nfile: %s\nline: %" PRId32 "\ncount: %" PRIu32
               "\ngiga ticks: %f\navg. giga ticks: %f\n",
               r.function, r.file, r.line, r.count, Giga(r.ticks), Giga(Average(r.ticks, r.count)));
    }
    return out;
}

void StandardCollector::Print(std::ostream& out) {
    out << Text();
}

void StandardCollector::Write(TextSink& sink) {
    std::string text = Text();
    sink.TransferExact(text.data(), text.size());
}

HistogramCollector& HistogramCollector::Instance() {
    static HistogramCollector* c = new HistogramCollector;
    return *c;
}

void HistogramCollector::Add(const char* file, int32_t line, const char* function, uint64_t value,
                             uint64_t ticks) {
    HistogramRecord key;
    key.line = line;
    key.file = file;
    key.value = value;
    key.function = function;
    AddRecord(key, ticks);
}

std::string HistogramCollector::Text() const {
    std::vector<HistogramRecord> records = Records();
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        const HistogramRecord& r = records[i];
        if (i == 0 || r.line != records[i - 1].line || r.file != records[i - 1].file)
            Append(out, "\nfunction: %s\nfile: %s\nline: %" PRId32 "\n", r.function, r.file,
                   r.line);
        Append(out,
               "value = %" PRIu64 ", count = %" PRIu32 ", giga ticks = %f, avg. giga ticks = %f\n",
               r.value, r.count, Giga(r.ticks), Giga(Average(r.ticks, r.count)));
    }
    return out;
}

void HistogramCollector::Print(std::ostream& out) {
    out << Text();
}

void HistogramCollector::Write(TextSink& sink) {
    std::string text = Text();
    sink.TransferExact(text.data(), text.size());
}

namespace {
std::vector<Collector*> Snapshot() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::vector<Collector*>(r.items, r.items + r.count);
}
}  // namespace

void PrintAll(std::ostream& out) {
    int i = 1;
    for (Collector* c : Snapshot()) {
        std::string header;
        Append(header, "\nCOLLECTOR %d, DESCRIPTION: %s\n", i++, c->Description());
        out << header;
        c->Print(out);
    }
}

void WriteAll(TextSink& sink) {
    int i = 1;
    for (Collector* c : Snapshot()) {
        std::string header =
            "COLLECTOR " + std::to_string(i++) + ", DESCRIPTION: " + c->Description() + "\n\n";
        sink.TransferExact(header.data(), header.size());
        c->Write(sink);
    }
}

void WriteAll(o_file& file) {
    struct FileSink final : TextSink {
        o_file* file;
        void TransferExact(const void* bytes, size_t length) override {
            const uint8_t* at = static_cast<const uint8_t*>(bytes);
            while (length > 0) {
                const uint32_t n = uint32_t(std::min<size_t>(length, UINT32_MAX));
                o_file::WriteExact(file, at, n);
                at += n;
                length -= n;
            }
        }
    } sink;
    sink.file = &file;
    WriteAll(sink);
}

void ResetAll() {
    for (Collector* c : Snapshot()) c->Reset();
}

}  // namespace Fdisk::Profile

namespace Fdisk::Profile {
namespace {
// Both collectors exist from start-up, the standard one first, so that the
// registry lists them in a fixed order.
[[maybe_unused]] const bool g_collectors_made =
    (StandardCollector::Instance(), HistogramCollector::Instance(), true);
}  // namespace
}  // namespace Fdisk::Profile

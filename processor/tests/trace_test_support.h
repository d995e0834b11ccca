// A trace sink that records what reaches it, and the catalogue texts the
// trace, messenger and storage-folder code reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/string.h"
#include "processor/tests/nls_test_support.h"
#include "processor/trace.h"
#include "processor/trace_value.h"

namespace TraceTest {

struct Event {
    int32_t level;
    uint32_t module;
    uint32_t code;
    std::u16string text;
    uint32_t field_count = 0;
    uint32_t error = 0;
};

// Callbacks may run on several threads, so the list below is touched by them only under this
// mutex. As a static of an inline function it is one object for all sources that include the
// header.
inline std::mutex& RecordMutex() {
    static std::mutex m;
    return m;
}
// The list belongs to the whole test program, because the callbacks are plain functions with no
// object to write to.
inline std::vector<Event>& Recorded() {
    static std::vector<Event> events;
    return events;
}

inline void RecordText(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Recorded().push_back({level, module, code, text, 0, 0});
}
// Keeps the number of fields but not their names or values.
inline void RecordFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                         const Processor::TraceField*, uint32_t count) {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Recorded().push_back({level, module, code, text, count, 0});
}
// The error number is split into a module above the low 16 bits and a code within them. Error
// 0x40002 is stored as module 4 and code 2, with an empty text and the whole number in the error
// field.
inline void RecordError(int32_t level, const Common::Error& error) {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Recorded().push_back({level, error.Code() >> 16, error.Code() & 0xffff, u"", 0, error.Code()});
}

// Records text events only (fields and errors arrive flattened) while it
// lives.
class Recorder {
public:
    // The list is emptied before the sink is added, so a test starts with its own events.
    explicit Recorder(bool all_callbacks = false) {
        Recorded().clear();
        Processor::Trace::addSink(&RecordText, all_callbacks ? &RecordFields : nullptr,
                                  all_callbacks ? &RecordError : nullptr);
    }
    // The text callback alone identifies the sink, whichever value all_callbacks had. Recorders
    // share one list, so keep a single one alive at a time.
    ~Recorder() {
        Processor::Trace::removeSink(&RecordText);
        Recorded().clear();
    }
    // Returns a copy made under the lock, so the caller can walk it while more events arrive.
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(RecordMutex());
        return Recorded();
    }
};

// The English texts of the text tests and those that the trace, messenger
// and storage-folder code reads.
inline void InstallCatalogue() {
    using W = Processor::CatalogueEntry;
    std::vector<Processor::CatalogueText> texts = NlsTest::EnglishTexts();
    // In entry 1353 the choice part prints nothing when argument 1 is 0, and argument 2 in
    // parentheses when it is greater.
    texts.insert(
        texts.end(),
        {
            {492, W::Wide(u"Qorvane")},
            {534, W::Wide(u"&Cancel")},
            {567, W::Wide(u"&Ignore")},
            {568, W::Wide(u"Ignore &All")},
            {573, W::Wide(u"&No")},
            {576, W::Wide(u"O&K")},
            {581, W::Wide(u"&Quit")},
            {582, W::Wide(u"Re&boot")},
            {590, W::Wide(u"&Retry")},
            {608, W::Wide(u"&Yes")},
            {704, W::Wide(u"Press Quit to end the program or Ignore to continue.")},
            {705, W::Wide(u"Error occurred")},
            {1233, W::Wide(u"Failed to create directory \"{0}\" in \"{1}\" with error code: {2}")},
            {1353, W::Wide(u"Internal error: {0} {1, choice, 0#|0<({2})}")},
            {1355, W::Wide(u"Internal error")},
            {1383, W::Wide(u"Cannot open folder \"{0}\" for output")},
            {1388, W::Wide(u"Operation has completed with errors.")},
            {2336, W::Wide(u"{0}: {1}")},
            {2337, W::Wide(u"{0}: User replied: {1}")},
            {3127, W::Wide(u"Tessar")},
            {3128, W::Wide(u"tessar")},
        });
    Processor::InstallMessageCatalogue(texts, Processor::kCatalogueCount);
}

}  // namespace TraceTest

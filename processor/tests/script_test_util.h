// Helpers of the script and batch tests: trace capture, the batch texts of
// the catalogue, and narrow views of UTF-16 texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"

namespace ScriptTest {

inline std::string U8(const Processor::String& s) {
    return s.ToUtf8();
}
inline std::string U8(const std::u16string& s) {
    return Processor::String(s.c_str()).ToUtf8();
}

// A document read from text; the reading must work.
inline std::unique_ptr<Processor::XmlDocument> ParseText(const std::string& text) {
    auto doc = std::make_unique<Processor::XmlDocument>();
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    EXPECT_TRUE(Processor::ParseXmlStream(*doc, source, line, column)) << text;
    return doc;
}

// Collects every trace event "level/module/code text" while it lives, with
// the threshold lowered so that level-1 events come through.
class TraceCapture {
public:
    TraceCapture() {
        saved_level_ = Processor::Trace::getLevel();
        Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Events().clear();
        }
        Processor::Trace::addSink(&Sink, nullptr, nullptr);
    }
    ~TraceCapture() {
        Processor::Trace::removeSink(&Sink);
        Processor::Trace::setLevel(saved_level_);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::string> out;
        out.swap(Events());
        return out;
    }

private:
    static void Sink(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Events().push_back(std::to_string(level) + "/" + std::to_string(module) + "/" +
                           std::to_string(code) + " " + U8(Processor::String(text)));
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Events() {
        static std::vector<std::string> e;
        return e;
    }
    int32_t saved_level_;
};

// The catalogue texts that batches format, as the programs carry them.
inline void InstallBatchTexts() {
    using W = Processor::CatalogueEntry;
    Processor::InstallMessageCatalogue(
        {{1664,
          W::Wide(
              u"Operation {0} of {1}{2,choice,0#|0< (\uF800<bold><textcolor value=0xff0000>Reboot "
              u"required</textcolor></bold>\uF800)}<endl/><tabpoint "
              u"value=30><bold>{3}<endl/></bold>")},
         {3132, W::Wide(u"Current operation progress:")},
         {3740, W::Wide(u"Stage {0} of {1}")},
         {3741,
          W::Wide(
              u"<separator type='gradient'/>{2, choice, 1<{0}<endl/>}{1, choice, 0<{1}<endl/>}")}},
        Processor::kCatalogueCount);
}

// What entry 1664 gives for operation k of n with this description.
inline std::string OperationLine(int k, int n, const std::string& text) {
    return "Operation " + std::to_string(k) + " of " + std::to_string(n) +
           "<endl/><tabpoint value=30><bold>" + text + "<endl/></bold>";
}

}  // namespace ScriptTest

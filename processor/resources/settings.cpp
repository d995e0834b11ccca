/*
 * Loads the program's XML settings once and answers lookups by key from them. Both lookups go
 * through Settings(), which does the reading and parsing under the lock and remembers a failure as
 * well as a success. They then search the document without the lock, which relies on its staying
 * unchanged until the test reset.
 */
#include "processor/resources/settings.h"

#include <memory>
#include <mutex>
#include <vector>

#include "processor/resources/program_resources.h"
#include "processor/resources/resources.h"
#include "processor/xml_reader.h"

namespace Processor {
namespace {

std::mutex g_settings_lock;
bool g_loaded = false;
XmlDocument* g_settings = nullptr;  // kept until the process ends

}  // namespace

const XmlDocument* Settings() {
    std::lock_guard<std::mutex> hold(g_settings_lock);
    if (g_loaded) return g_settings;
    // Set before the steps that can fail, so an early return below also settles the answer: a call
    // made before the program has a name leaves it without settings from then on.
    g_loaded = true;
    std::string program = ProgramResourceName();
    if (program.empty()) return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadResource((program + ".xml").c_str(), bytes)) return nullptr;
    auto doc = std::make_unique<XmlDocument>();
    MemoryByteSource in(bytes.data(), bytes.size());
    int32_t line, column;
    // A document without a root is dropped here, which is why the lookups use Root() unchecked.
    if (!ParseXmlStream(*doc, in, line, column) || !doc->Root()) return nullptr;
    g_settings = doc.release();
    return g_settings;
}

std::optional<std::u16string> ReadSetting(const char* key) {
    const XmlDocument* doc = Settings();
    if (!doc || !key) return std::nullopt;
    std::u16string wide;
    for (const char* p = key; *p; ++p) wide.push_back(char16_t(uint8_t(*p)));
    for (const auto& child : doc->Root()->children) {
        if (child->name != "string") continue;
        auto name = child->attributes.find("name");
        if (name == child->attributes.end() || name->second != wide) continue;
        std::u16string value;
        // The pieces of text are joined in order; an element with none gives an empty string, not
        // "no setting".
        for (const auto& t : child->texts) value += t;
        return value;
    }
    return std::nullopt;
}

std::optional<std::u16string> ReadRootAttribute(const char* key) {
    const XmlDocument* doc = Settings();
    if (!doc || !key) return std::nullopt;
    auto it = doc->Root()->attributes.find(key);
    if (it == doc->Root()->attributes.end()) return std::nullopt;
    return it->second;
}

namespace detail {
void ResetSettingsForTests() {
    std::lock_guard<std::mutex> hold(g_settings_lock);
    delete g_settings;
    g_settings = nullptr;
    g_loaded = false;
}
}  // namespace detail

}  // namespace Processor

/*
 * Resolves one settings file to a path and keeps its parsed XML tree. The constructor fixes the
 * path once; Root parses the file on the first call that succeeds and answers from the cached
 * document afterwards. Save puts a copy of the given element into that same document and rewrites
 * the whole file from it. Elements handed out by Root belong to the cached document, so callers
 * should not hold them across a Save.
 */
#include "products/imager/bootable_agent/config_file.h"

#include <fstream>
#include <sstream>

#include "processor/catalogue.h"
#include "processor/resources/settings.h"
#include "processor/resources/storage_folder.h"
#include "processor/secret_file.h"
#include "processor/trace.h"
#include "processor/trace_message.h"
#include "processor/utf8.h"
#include "processor/variant.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

namespace Tessarin {

namespace {

// Catalogue entries of the trace events of a settings file.
constexpr uint32_t kParseFailedMsg = 956;
constexpr uint32_t kWriteFailedMsg = 1051;

// A null or empty catalogue text falls back to the built-in one, so a trace is never left blank.
Processor::String Catalogued(uint32_t n, const char16_t* fallback) {
    const char16_t* own = Processor::MessageText(n);
    return Processor::String(own && *own ? own : fallback);
}

}  // namespace

std::string AgentStorageFolderPath() {
    std::unique_ptr<rio_dir> dir(
        Processor::OpenSystemStorageFolder(Processor::MessageString(Processor::Msg::MakerName),
                                           Processor::StorageDirName(), Processor::String(u"")));
    if (!dir || !dir->GetNativePath()) return {};
    return Processor::Utf16ToUtf8(dir->GetNativePath());
}

bool ReplaceFileIn(rio_dir& folder, const std::u16string& name, const std::string& bytes) {
    // Only a folder of the machine's own file system keeps a mode; another
    // kind of folder would hold the scrambled password unprotected.
    const char16_t* native = folder.GetNativePath();
    if (!native || native[0] != u'/') return false;
    std::u16string path(native);
    // The check above guarantees a non-empty path, so back() is valid. A folder "/" gives "/name",
    // while "/data" gets its slash added.
    if (path.back() != u'/') path += u'/';
    path += name;
    return Processor::WriteSecretFile(Processor::Utf16ToUtf8(path), bytes);
}

ConfigImpl::ConfigImpl(const char* setting_key, const std::string& fallback_name,
                       const std::string& folder) {
    // A setting that is present but empty counts as unset; otherwise the path would name the
    // folder itself.
    const auto setting = Processor::ReadSetting(setting_key);
    const std::string name =
        setting && !setting->empty() ? Processor::Utf16ToUtf8(*setting) : fallback_name;
    folder_ = folder.empty() ? AgentStorageFolderPath() : folder;
    // Kept apart from the path so that Save can still name the file in its trace when the path is
    // empty.
    name_ = name;
    // A storage folder that cannot be opened is no folder: never the root
    // of the file system, where the file would otherwise be read and written.
    path_ = folder_.empty() ? std::string() : folder_ + "/" + name;
}

Processor::XmlElement* ConfigImpl::Root() {
    if (document_) return document_->Root();
    if (path_.empty()) return nullptr;
    std::ifstream in(path_, std::ios::binary);
    // Failures are not remembered: the next call tries again, so a file that appears later is
    // picked up.
    if (!in) return nullptr;
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    Processor::MemoryByteSource source(text.data(), text.size());
    auto document = std::make_unique<Processor::XmlDocument>();
    int32_t line = 0, column = 0;
    // Parsing goes into a local document, so a failure leaves document_ null. Text that parses
    // without yielding a root counts as a failure too.
    if (!Processor::ParseXmlStream(*document, source, line, column) || !document->Root()) {
        // The order follows the placeholders of the message: {1} is the column and {2} the line.
        Processor::Variant args[] = {
            Processor::Variant::FromString(Processor::String::FromUtf8(path_.c_str())),
            Processor::Variant::FromLong(column), Processor::Variant::FromLong(line)};
        Processor::TraceMessage(
            Processor::Trace::Level::Error, Processor::Trace::Module::Script, 118,
            Catalogued(kParseFailedMsg,
                       u"Failed to parse the configuration file {0}, column: {1} line: {2}"),
            args, 3);
        return nullptr;
    }
    document_ = std::move(document);
    return document_->Root();
}

bool ConfigImpl::Save(const Processor::XmlElement& root) {
    // Loads an existing file first so that only the root of its document is replaced; a null
    // answer is fine, as a new document is made next.
    Root();
    if (!document_) document_ = std::make_unique<Processor::XmlDocument>();
    // The copy is made before the old root is replaced, so the caller may pass the element that
    // Root returned.
    document_->SetRoot(root.Clone());
    Processor::StringByteSink sink;
    bool ok = Processor::XmlToText(*document_, sink, Processor::XmlFlags::Indent);
    if (ok) ok = !path_.empty() && Processor::WriteSecretFile(path_, sink.Bytes());
    if (!ok) {
        Processor::Variant args[] = {Processor::Variant::FromString(
            Processor::String::FromUtf8(path_.empty() ? name_.c_str() : path_.c_str()))};
        Processor::TraceMessage(
            Processor::Trace::Level::Error, Processor::Trace::Module::Script, 119,
            Catalogued(kWriteFailedMsg, u"Failed to write the configuration file: {0}"), args, 1);
    }
    return ok;
}

}  // namespace Tessarin

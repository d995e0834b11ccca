#include "products/imager/bootable_agent/config_file.h"

#include <fstream>
#include <sstream>

#include "processor/catalogue.h"
#include "processor/resources/settings.h"
#include "processor/resources/storage_folder.h"
#include "processor/secret_file.h"
#include "processor/trace.h"
#include "processor/utf8.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

namespace Tessarin {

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
    if (path.back() != u'/') path += u'/';
    path += name;
    return Processor::WriteSecretFile(Processor::Utf16ToUtf8(path), bytes);
}

ConfigImpl::ConfigImpl(const char* setting_key, const std::string& fallback_name,
                       const std::string& folder) {
    const auto setting = Processor::ReadSetting(setting_key);
    const std::string name =
        setting && !setting->empty() ? Processor::Utf16ToUtf8(*setting) : fallback_name;
    folder_ = folder.empty() ? AgentStorageFolderPath() : folder;
    name_ = name;
    path_ = folder_ + "/" + name;
}

Processor::XmlElement* ConfigImpl::Root() {
    if (document_) return document_->Root();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    Processor::MemoryByteSource source(text.data(), text.size());
    auto document = std::make_unique<Processor::XmlDocument>();
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(*document, source, line, column) || !document->Root()) {
        Processor::Trace::dispatch(
            Processor::Trace::Level::Error, Processor::Trace::Module::Script, 118,
            Processor::Utf8ToUtf16("Failed to parse the configuration file " + path_ +
                                   ", column: " + std::to_string(column) +
                                   " line: " + std::to_string(line))
                .c_str());
        return nullptr;
    }
    document_ = std::move(document);
    return document_->Root();
}

bool ConfigImpl::Save(const Processor::XmlElement& root) {
    Root();
    if (!document_) document_ = std::make_unique<Processor::XmlDocument>();
    document_->SetRoot(root.Clone());
    Processor::StringByteSink sink;
    bool ok = Processor::XmlToText(*document_, sink, Processor::XmlFlags::Indent);
    if (ok) ok = Processor::WriteSecretFile(path_, sink.Bytes());
    if (!ok)
        Processor::Trace::dispatch(
            Processor::Trace::Level::Error, Processor::Trace::Module::Script, 119,
            Processor::Utf8ToUtf16("Failed to write the configuration file: " + path_).c_str());
    return ok;
}

}  // namespace Tessarin

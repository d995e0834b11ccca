#include "products/imager/bootable_agent/config_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "file/posix_dir.h"
#include "processor/catalogue.h"
#include "processor/random.h"
#include "processor/resources/settings.h"
#include "processor/resources/storage_folder.h"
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
    uint8_t random[6];
    Processor::RandomBytes(random, sizeof random);
    std::u16string temp = name + u".new";
    for (uint8_t b : random) temp += char16_t(u'a' + b % 26);
    file_attributes mode;
    mode.mode = 0600;
    bool ok = false;
    {
        std::unique_ptr<rio_file> out(folder.CreateFile(temp.c_str(), false, &mode));
        if (!out) {
            folder.ResetError();
            return false;
        }
        for (size_t done = 0; done < bytes.size() && !out->Failed();) {
            const uint32_t n = uint32_t(std::min<size_t>(bytes.size() - done, 1u << 20));
            o_file::WriteExact(out.get(), bytes.data() + done, n);
            done += n;
        }
        if (!out->Failed()) out->Flush();
        ok = !out->Failed();
    }
    if (ok) {
        folder.Rename(temp.c_str(), name.c_str());
        ok = !folder.Failed();
    }
    if (!ok) {
        folder.ResetError();
        folder.RemoveFile(temp.c_str());
        folder.ResetError();
    }
    return ok;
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
    if (ok) {
        posix_dir folder(folder_);
        ok = ReplaceFileIn(folder, Processor::Utf8ToUtf16(name_), sink.Bytes());
    }
    if (!ok)
        Processor::Trace::dispatch(
            Processor::Trace::Level::Error, Processor::Trace::Module::Script, 119,
            Processor::Utf8ToUtf16("Failed to write the configuration file: " + path_).c_str());
    return ok;
}

}  // namespace Tessarin

#include "products/imager/bootable_agent/config_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "processor/catalogue.h"
#include "processor/resources/settings.h"
#include "processor/resources/storage_folder.h"
#include "processor/trace.h"
#include "processor/utf8.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

namespace Tessarin {

namespace {

std::u16string Catalogued(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return t && *t ? std::u16string(t) : std::u16string(fallback);
}

}  // namespace

std::string AgentStorageFolderPath() {
    std::unique_ptr<rio_dir> dir(
        Processor::OpenSystemStorageFolder(Processor::String(Catalogued(164, u"Qorvane").c_str()),
                                           Processor::StorageDirName(), Processor::String(u"")));
    if (!dir || !dir->GetNativePath()) return {};
    return Processor::Utf16ToUtf8(dir->GetNativePath());
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

ConfigImpl::ConfigImpl(const char* setting_key, const std::string& fallback_name,
                       const std::string& folder) {
    const auto setting = Processor::ReadSetting(setting_key);
    const std::string name =
        setting && !setting->empty() ? Processor::Utf16ToUtf8(*setting) : fallback_name;
    path_ = (folder.empty() ? AgentStorageFolderPath() : folder) + "/" + name;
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
    ok = ok && ReplaceFileContents(path_, sink.Bytes());
    if (!ok)
        Processor::Trace::dispatch(
            Processor::Trace::Level::Error, Processor::Trace::Module::Script, 119,
            Processor::Utf8ToUtf16("Failed to write the configuration file: " + path_).c_str());
    return ok;
}

}  // namespace Tessarin

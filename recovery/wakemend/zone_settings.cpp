#include "recovery/wakemend/zone_settings.h"

#include <memory>

#include "processor/nls/converter.h"
#include "recovery/wakemend/replace_file.h"

namespace Recovery {

namespace {

// One text in the encoding converter's form, each byte one UTF-16 unit.
void AppendEncoded(std::vector<uint8_t>& out, const Processor::String& text) {
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    std::vector<uint8_t> bytes(c->MaxBytesForString(text));
    const uint32_t n = c->FromUnicodeString(bytes.data(), uint32_t(bytes.size()), text);
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(bytes[i]);
        out.push_back(0);
    }
}

void AppendLineFeed(std::vector<uint8_t>& out) {
    out.push_back(0x0A);
    out.push_back(0);
}

}  // namespace

std::vector<uint8_t> ZoneSettingsBytes(const Processor::String& password,
                                       const Processor::String& question,
                                       const Processor::String& answer) {
    std::vector<uint8_t> out;
    if (password.isEmpty()) return out;
    AppendEncoded(out, password);
    AppendLineFeed(out);
    AppendEncoded(out, question);
    AppendLineFeed(out);
    AppendEncoded(out, answer);
    return out;
}

ZoneSettingsResult WriteZoneSettings(rio_dir* root, const std::u16string& name,
                                     const Processor::String& password,
                                     const Processor::String& question,
                                     const Processor::String& answer) {
    if (!root) return ZoneSettingsResult::kNotOpened;
    // The file is opened for writing, or made empty when missing, whatever
    // the password: a zone that takes neither has the opening failure, not
    // a failed save.
    {
        std::unique_ptr<rio_file> existing(root->OpenFileReadWrite(name.c_str(), false));
        root->ResetError();
        if (!existing) {
            std::unique_ptr<rio_file> made(root->CreateFile(name.c_str(), false, nullptr));
            const bool ok = made && made->Succeeded();
            root->ResetError();
            if (!ok) return ZoneSettingsResult::kNotOpened;
        }
    }
    if (password == Processor::String(kKeepZonePassword)) return ZoneSettingsResult::kWritten;
    const std::vector<uint8_t> bytes = ZoneSettingsBytes(password, question, answer);
    return ReplaceFileWithBytes(root, name, bytes) ? ZoneSettingsResult::kWritten
                                                   : ZoneSettingsResult::kNotWritten;
}

}  // namespace Recovery

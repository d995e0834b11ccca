// A program with resources of its own ("probe.msg" of 16 messages, loaded
// before main, and "probe.xml"), run by the resource tests with an archive
// appended, a ".dat" file beside it or loose files around it. Each argument
// asks one thing and gets one line:
//   mode             the lookup mode
//   read:NAME        the resource's bytes, or <none>
//   setting:KEY      the setting, or <none>
//   root:KEY         the settings root's attribute, or <none>
//   message:N        catalogue message N
//   scramble:TEXT    the text's scrambled form, "/", it read back, "/", the
//                    key table's seed in hexadecimal
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processor/binary.h"
#include "processor/catalogue.h"
#include "processor/nls/converter.h"
#include "processor/resources/program_resources.h"
#include "processor/resources/resources.h"
#include "processor/resources/settings.h"
#include "processor/utf8.h"

PROCESSOR_PROGRAM_RESOURCES("probe", 16);

namespace {

void Print(const std::string& key, const std::optional<std::u16string>& value) {
    std::printf("%s=%s\n", key.c_str(), value ? Processor::Utf16ToUtf8(*value).c_str() : "<none>");
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("main\n");
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t colon = arg.find(':');
        std::string what = arg.substr(0, colon);
        std::string key = colon == std::string::npos ? "" : arg.substr(colon + 1);
        if (what == "mode") {
            std::printf("mode=%d\n", Processor::detail::ResourceLookupMode());
        } else if (what == "read") {
            std::vector<uint8_t> bytes;
            if (Processor::ReadResource(key.c_str(), bytes))
                std::printf("%s=%s\n", arg.c_str(),
                            std::string(bytes.begin(), bytes.end()).c_str());
            else
                std::printf("%s=<none>\n", arg.c_str());
        } else if (what == "setting") {
            Print(arg, Processor::ReadSetting(key.c_str()));
        } else if (what == "root") {
            Print(arg, Processor::ReadRootAttribute(key.c_str()));
        } else if (what == "message") {
            Print(arg, std::u16string(Processor::MessageText(uint32_t(std::atoi(key.c_str())))));
        } else if (what == "scramble") {
            Processor::String coded, back;
            Processor::EncodeScrambledText(coded, Processor::String::fromUTF8(key));
            Processor::DecodeScrambledText(back, coded);
            std::printf("%s=%s/%s/%08x\n", arg.c_str(), coded.ToUtf8().c_str(),
                        back.ToUtf8().c_str(), unsigned(Processor::ScrambleKeySeed()));
        } else {
            std::printf("%s=?\n", arg.c_str());
        }
    }
    return 0;
}

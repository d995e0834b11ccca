// Generates a message catalogue from its readable source.
// Usage: msggen <source.msgs> <output.msg> [<header.h> <program>]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "resources/msggen/message_source.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
    // An unchanged output keeps its time, so nothing that includes it is
    // rebuilt.
    {
        std::ifstream old(path, std::ios::binary);
        std::string have((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (old && have.size() == size &&
            have.compare(0, size, static_cast<const char*>(data), size) == 0)
            return true;
    }
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    // Written beside the target and renamed, so that a failed run leaves no
    // half-written catalogue behind.
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), std::streamsize(size));
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <source.msgs> <output.msg> [<header.h> <program>]\n",
                     argv[0]);
        return 2;
    }
    MessageSource::Catalogue catalogue;
    std::string error;
    if (!MessageSource::Load(argv[1], catalogue, error) ||
        !MessageSource::Check(catalogue, error)) {
        std::fprintf(stderr, "msggen: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = MessageSource::Build(catalogue);
    if (!WriteFile(argv[2], bytes.data(), bytes.size())) {
        std::fprintf(stderr, "msggen: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc == 5) {
        std::string header = MessageSource::Header(catalogue, argv[4]);
        if (!WriteFile(argv[3], header.data(), header.size())) {
            std::fprintf(stderr, "msggen: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    return 0;
}

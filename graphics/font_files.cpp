#include "graphics/font_files.h"

#include <cstdio>
#include <memory>

#include "file/posix_dir.h"
#include "file/resource_archive.h"
#include "processor/string.h"

namespace GrFontFiles {
namespace {

bool ReadWhole(si_file* file, std::vector<uint8_t>& out) {
    const int64_t size = file->GetSize();
    if (file->Failed() || size <= 0 || uint64_t(size) > kLargestFontFile) return false;
    out.resize(size_t(size));
    i_file::ReadExact(file, out.data(), uint32_t(size));
    if (file->Failed()) {
        out.clear();
        return false;
    }
    return true;
}

bool DefaultHook(const char* name, Where where, std::vector<uint8_t>& out) {
    const std::u16string wide = Processor::Widen(name);
    if (where == Where::WorkingDirThenArchive) {
        if (posix_dir* current = GetCurrentPosixDir()) {
            std::unique_ptr<si_file> file(current->OpenFile(wide.c_str(), false));
            current->ResetError();
            if (file) return ReadWhole(file.get(), out);
        }
    }
    zip_file* archive = ResourceArchive();
    if (!archive) return false;
    std::unique_ptr<si_file> file(archive->OpenFile(wide.c_str(), false));
    archive->ResetError();
    return file && ReadWhole(file.get(), out);
}

Hook g_hook = &DefaultHook;

}  // namespace

Hook setHook(Hook hook) {
    Hook previous = g_hook;
    g_hook = hook ? hook : &DefaultHook;
    return previous;
}

bool read(const char* name, Where where, std::vector<uint8_t>& out) {
    out.clear();
    if (!name || !*name) return false;
    return g_hook(name, where, out);
}

bool readFromFolder(const std::string& folder, const char* name, std::vector<uint8_t>& out) {
    out.clear();
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (out.size() + n > kLargestFontFile) {
            ok = false;
            break;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok || out.empty()) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace GrFontFiles

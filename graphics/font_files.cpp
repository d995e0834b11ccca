#include "graphics/font_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "file/native_name.h"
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

// A plain regular file of the program's own folder; false when there is
// none (a name with a folder part, a link, a FIFO, a device: none is read).
bool ReadBesideProgram(const char* name, std::vector<uint8_t>& out) {
    if (std::strchr(name, '/') || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0)
        return false;
    const std::string program = GetExecutablePath();
    const size_t slash = program.rfind('/');
    if (program.empty() || program[0] != '/' || slash == std::string::npos) return false;
    const std::string path = program.substr(0, slash + 1) + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              uint64_t(st.st_size) <= kLargestFontFile;
    if (ok) {
        out.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += size_t(n);
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

bool DefaultHook(const char* name, Where where, std::vector<uint8_t>& out) {
    const std::u16string wide = Processor::Widen(name);
    if (where == Where::ProgramFolderThenArchive && ReadBesideProgram(name, out)) return true;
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

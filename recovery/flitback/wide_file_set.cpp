// The wider boot file collection of BootFileCollector: whole trees of the
// Windows directory, layout.inf's file section and the boot file list.
#include <memory>

#include "file/dir.h"
#include "recovery/flitback/boot_file_set.h"
#include "recovery/flitback/line_reader.h"

namespace Flitback {

using Processor::String;

namespace {
// The line buffer of the INF reads.
constexpr size_t kLineBytes = 260;

// Byte by byte, so no code page of the machine changes the names.
String Latin1(const char* text, size_t n) {
    std::u16string units;
    units.reserve(n);
    for (size_t i = 0; i < n; ++i) units.push_back(char16_t(uint8_t(text[i])));
    return String(units.data(), int32_t(units.size()));
}
}  // namespace

String BootFileCollector::System32Name(const String& file) {
    return file.indexOf(String(".sys")) >= 0 ? String("system32\\drivers\\") + file
                                             : String("system32\\") + file;
}

void BootFileCollector::AddFileList(const uint8_t* list, uint64_t size) {
    if (!list) return;
    for (uint64_t at = 0; at < size && list[at] != 0;) {
        uint64_t n = 0;
        while (at + n < size && list[at + n] != '\r' && list[at + n] != '\n' && list[at + n] != 0)
            ++n;
        if (n == 0) break;
        InsertFile(System32Name(Latin1(reinterpret_cast<const char*>(list + at), size_t(n))));
        at += n + 2;
    }
}

void BootFileCollector::AddInfSectionFiles(ri_file* stream) {
    if (!stream) return;
    char line[kLineBytes];
    for (;;) {
        size_t n = 0;
        const Common::Error e = ReadStreamLine(stream, line, sizeof line, &n);
        if (n) InsertFile(System32Name(Latin1(line, n)));
        if (e.Failed() || n == 0) return;
    }
}

void BootFileCollector::AddWindowsFileSet(i_dir* windows, const String& windows_path,
                                          const uint8_t* list, uint64_t size) {
    if (!windows) return;
    for (const char* tree : {"system32\\drivers", "Fonts", "WinSxS"})
        AddDirectoryTree(windows, String(tree), windows_path);
    std::unique_ptr<i_dir> inf(windows->OpenDirectory(u"INF"));
    windows->ResetError();
    // Some views open any name and fail only when it is walked: a folder
    // that cannot be walked is missing.
    if (!inf) return;
    {
        std::unique_ptr<i_dir::iterator> walk(inf->Iterate());
        const bool missing = !walk || walk->Failed() || inf->Failed();
        inf->ResetError();
        if (missing) return;
    }
    std::unique_ptr<si_file> opened(inf->OpenFile(u"layout.inf", false));
    inf->ResetError();
    // The line reader gives back a byte, so it needs a stream it can seek.
    if (auto* layout = dynamic_cast<ri_file*>(opened.get())) {
        char line[kLineBytes];
        for (;;) {
            if (ReadStreamLine(layout, line, sizeof line).Failed()) break;
            if (String(line).caseCompare(String("[SourceDisksFiles]"), U_FOLD_CASE_DEFAULT) == 0) {
                AddInfSectionFiles(layout);
                break;
            }
        }
    }
    if (list && size) {
        AddFileList(list, size);
        for (const char* file : {"win32k.sys", "sfcfiles.dll", "sfc.dll", "sfc_os.dll"})
            InsertFile(String("system32\\") + String(file));
    }
}

}  // namespace Flitback

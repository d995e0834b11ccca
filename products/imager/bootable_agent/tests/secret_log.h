// A run's log as the programs keep it (the trace file sink, at the most
// detailed level) in a folder of its own, and the search of a folder for a
// secret in each form it could be written in: UTF-8, UTF-16 and base64 (as
// a mail login sends it).
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/base64.h"
#include "processor/resources/file_trace.h"
#include "processor/trace.h"
#include "processor/utf8.h"
#include "testkit/temp_dir.h"

namespace SecretLog {

// The names in the folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files below the folder (at any depth) that hold the secret in any of
// its forms; empty when none does.
inline std::vector<std::string> FilesHolding(const std::string& folder, const std::string& secret) {
    const std::u16string wide = Processor::Utf8ToUtf16(secret);
    std::string utf16;
    for (char16_t u : wide) {
        utf16 += char(u & 0xFF);
        utf16 += char(u >> 8);
    }
    std::string base64;
    for (char16_t u :
         Processor::Base64Encode(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()))
        base64 += char(u);
    std::vector<std::string> found;
    for (const std::string& name : FolderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& f : FilesHolding(path, secret)) found.push_back(f);
            continue;
        }
        const std::string bytes = Slurp(path);
        if (bytes.find(secret) != std::string::npos || bytes.find(utf16) != std::string::npos ||
            bytes.find(base64) != std::string::npos)
            found.push_back(path);
    }
    return found;
}

// The trace file sink of a run, attached at the debug level until closed.
class Recorder {
public:
    Recorder() : saved_level_(Processor::Trace::getLevel()) {}
    ~Recorder() { Close(); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool Open() {
        posix_dir folder(dir_.Path() + "/");
        sink_.reset(
            Processor::FileTrace::create(&folder, Processor::String(u"run.vrx.log"), false));
        if (!sink_) return false;
        Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        sink_->attach();
        return true;
    }
    void Close() {
        if (!sink_) return;
        sink_->detach();
        sink_.reset();
        Processor::Trace::setLevel(saved_level_);
    }
    const std::string& Folder() const { return dir_.Path(); }
    // Whether the log file was written (its header at least).
    bool Logged() const { return !Slurp(dir_.File("run.vrx.log")).empty(); }
    // The log's text so far.
    std::string Text() const { return Slurp(dir_.File("run.vrx.log")); }

private:
    TestSupport::TempDir dir_;
    std::unique_ptr<Processor::FileTrace> sink_;
    int32_t saved_level_;
};

}  // namespace SecretLog

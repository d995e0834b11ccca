// Shared pieces of the volume-file tests: stream contents, a local folder
// whose behaviour a test scripts (refused renames, a disk that fills, a
// volume whose first write comes back short, the free space it reports),
// a callback that records its questions and answers from a list, and
// writing and reading whole archives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/callback.h"
#include "backup/file_writer/file_space.h"
#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"
#include "testkit/shared_images.h"

namespace VolumeTest {

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = uint8_t(x >> 24);
    }
    return b;
}

// In one read: a byte-wise stream copy is slow in the unoptimised test
// build.
inline Bytes FileBytes(const std::string& path) {
    return TestSupport::ReadFile(path);
}

inline void PutFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The file names of a folder, sorted.
inline std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the scripted folder does differently from a plain local folder.
struct FolderScript {
    uint32_t rename_error = 0;       // every rename refused with this
    int64_t budget = -1;             // bytes all files together may take
    uint32_t short_first_write = 0;  // the n-th file made takes nothing
    int64_t free_space = -1;         // reported by GetSpace (-1: the real)
    std::shared_ptr<int64_t> written = std::make_shared<int64_t>(0);
};

class ScriptedFolder : public posix_dir {
public:
    ScriptedFolder(const std::string& path, FolderScript script)
        : posix_dir(path), script_(std::move(script)) {}

    void Rename(const char16_t* from, const char16_t* to) override {
        if (script_.rename_error) return RecordError(COMMON_HERE, script_.rename_error);
        posix_dir::Rename(from, to);
    }
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override {
        if (script_.free_space < 0) return posix_dir::GetSpace(total, free, available);
        const int64_t left = std::max<int64_t>(0, script_.free_space - *script_.written);
        if (total) *total = uint64_t(script_.free_space);
        if (free) *free = uint64_t(left);
        if (available) *available = uint64_t(left);
        ResetError();
    }
    rio_file* CreateFile(const char16_t* name, bool flag, const file_attributes* a) override {
        rio_file* file = posix_dir::CreateFile(name, flag, a);
        if (!file) return nullptr;
        ++made_;
        auto* p = static_cast<posix_file*>(file);
        const int fd = ::dup(p->Descriptor());
        delete file;
        return new File(fd, script_, made_ == script_.short_first_write);
    }

private:
    class File : public posix_file {
    public:
        File(int fd, const FolderScript& script, bool refuse_first)
            : posix_file(fd), script_(script), refuse_first_(refuse_first) {}
        void Write(const void* buffer, uint32_t size, uint32_t& count) override {
            count = 0;
            if (Failed()) return;
            if (refuse_first_) {
                refuse_first_ = false;
                return;
            }
            uint32_t n = size;
            if (script_.budget >= 0) {
                const int64_t left = std::max<int64_t>(0, script_.budget - *script_.written);
                if (int64_t(n) > left) n = uint32_t(left);
            }
            if (n) posix_file::Write(buffer, n, count);
            *script_.written += count;
            if (Succeeded() && count < size && script_.budget >= 0)
                RecordError(COMMON_HERE, Processor::Err::DiskFull);
        }

    private:
        FolderScript script_;
        bool refuse_first_;
    };

    FolderScript script_;
    uint32_t made_ = 0;
};

// Records every question; answers from the list, then with no error.
class RecordingCallBack : public MultiFileArchiveCallBack {
public:
    struct Log {
        std::vector<std::pair<uint32_t, uint32_t>> asked;  // volume, reason
        std::deque<uint32_t> answers;
        std::function<void(uint32_t)> before_answer;
    };
    explicit RecordingCallBack(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        log_->asked.push_back({volume, reason.Code()});
        if (log_->before_answer) log_->before_answer(volume);
        if (log_->answers.empty()) return Common::Error();
        const uint32_t a = log_->answers.front();
        log_->answers.pop_front();
        return a ? Common::MakeErrorRecord(COMMON_HERE, a) : Common::Error();
    }

private:
    std::shared_ptr<Log> log_;
};

// A writer over the folder (a scripted one when script is given).
inline std::unique_ptr<backupmedia::MultiFileArchiveWriter> MakeWriter(
    const std::string& folder, const std::string& base, int64_t limit = INT64_MAX,
    std::unique_ptr<MultiFileArchiveCallBack> callback = nullptr, bool same_medium = true,
    const FolderScript* script = nullptr, bool reserve = false, int64_t speed = 0) {
    std::unique_ptr<rio_dir> dir;
    if (script)
        dir = std::make_unique<ScriptedFolder>(folder, *script);
    else
        dir = std::make_unique<posix_dir>(folder);
    Common::Error e;
    std::unique_ptr<backupmedia::ExtendedFileSpace> space =
        reserve
            ? backupmedia::CreateFileSpaceWithReserve(std::move(dir), limit, &e)
            : backupmedia::CreateFileSpace(std::unique_ptr<o_dir>(dir.release()), limit, speed, &e);
    if (!space) return nullptr;
    return std::make_unique<backupmedia::MultiFileArchiveWriter>(std::move(space), U16(base),
                                                                 std::move(callback), same_medium);
}

// Writes the bytes in pieces of the given size; the writer's error code
// after the writes (0: all went in).
template <typename Stream>
uint32_t WriteAll(Stream& writer, const Bytes& bytes, size_t piece = 100000) {
    for (size_t at = 0; at < bytes.size();) {
        const uint32_t n = uint32_t(std::min(piece, bytes.size() - at));
        uint32_t done = 0;
        writer.Write(bytes.data() + at, n, done);
        if (writer.Failed()) return writer.ErrorCode();
        if (done != n) return Processor::Err::WriteError;
        at += n;
    }
    return 0;
}

// The whole stream of the archive opened by that name; the error code of
// the open or the read in code.
inline Bytes ReadArchive(const std::string& folder, const std::string& name, uint32_t& code,
                         std::unique_ptr<MultiFileArchiveCallBack> callback = nullptr) {
    posix_dir root(folder);
    Common::Error e;
    auto reader =
        backupmedia::CreateMultiFileArchiveReader(&root, U16(name).c_str(), std::move(callback), e);
    code = e.Code();
    if (!reader) return {};
    Bytes out(size_t(reader->GetSize()));
    uint32_t got = 0;
    if (!out.empty()) reader->Read(out.data(), uint32_t(out.size()), got);
    code = reader->ErrorCode();
    out.resize(got);
    return out;
}

}  // namespace VolumeTest

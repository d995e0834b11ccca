#include "recovery/wakemend/replace_file.h"

#include <cstring>
#include <memory>

namespace Recovery {

namespace {

std::u16string TemporaryName(const std::u16string& name) {
    return name + u".new";
}
std::u16string AsideName(const std::u16string& name) {
    return name + u".old";
}

bool Renamed(rio_dir* dir, const std::u16string& from, const std::u16string& to) {
    dir->Rename(from.c_str(), to.c_str());
    const bool ok = dir->Succeeded();
    dir->ResetError();
    return ok;
}

void Remove(rio_dir* dir, const std::u16string& name) {
    dir->RemoveFile(name.c_str());
    dir->ResetError();
}

bool Exists(i_dir* dir, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name.c_str()));
    dir->ResetError();
    return it != nullptr;
}

}  // namespace

bool ReadWholeFile(i_dir* dir, const std::u16string& name, uint64_t limit,
                   std::vector<uint8_t>& out) {
    out.clear();
    if (!dir) return false;
    std::unique_ptr<si_file> file(dir->OpenFile(name.c_str(), false));
    dir->ResetError();
    if (!file) return false;
    const int64_t size = file->GetSize();
    if (file->Failed() || size < 0 || uint64_t(size) > limit) return false;
    out.resize(size_t(size));
    uint64_t done = 0;
    while (done < out.size()) {
        uint32_t want = uint32_t(std::min<uint64_t>(out.size() - done, 65536));
        uint32_t got = 0;
        file->Read(out.data() + done, want, got);
        if (file->Failed() || got == 0) return false;
        done += got;
    }
    // Nothing beyond the size it told.
    uint8_t extra = 0;
    uint32_t got = 0;
    file->Read(&extra, 1, got);
    return file->Succeeded() && got == 0;
}

bool ReplaceFileSafely(rio_dir* dir, const std::u16string& name, const ContentWriter& write,
                       const ContentCheck& check) {
    if (!dir) return false;
    const std::u16string temporary = TemporaryName(name);
    Remove(dir, temporary);
    int64_t written = -1;
    {
        std::unique_ptr<rio_file> file(dir->CreateFile(temporary.c_str(), false, nullptr));
        dir->ResetError();
        if (file) {
            written = write(file.get());
            if (written >= 0 && file->Succeeded()) file->SetSize(written);
            if (written >= 0 && file->Succeeded()) file->Flush();
            if (file->Failed()) written = -1;
        }
    }
    if (written < 0) {
        Remove(dir, temporary);
        return false;
    }
    // The temporary file holds the whole content before anything else moves.
    {
        std::unique_ptr<si_file> back(dir->OpenFile(temporary.c_str(), false));
        dir->ResetError();
        bool whole = back && back->GetSize() == written && back->Succeeded();
        back.reset();
        if (whole && check) whole = check(dir, temporary);
        if (!whole) {
            back.reset();
            Remove(dir, temporary);
            return false;
        }
    }
    if (Renamed(dir, temporary, name)) return true;
    if (!Exists(dir, name)) {
        Remove(dir, temporary);
        return false;
    }
    // A file system that renames nothing over an existing name.
    const std::u16string aside = AsideName(name);
    Remove(dir, aside);
    if (!Renamed(dir, name, aside)) {
        Remove(dir, temporary);
        return false;
    }
    if (!Renamed(dir, temporary, name)) {
        Renamed(dir, aside, name);
        Remove(dir, temporary);
        return false;
    }
    Remove(dir, aside);
    return true;
}

bool ReplaceFileWithBytes(rio_dir* dir, const std::u16string& name,
                          const std::vector<uint8_t>& bytes) {
    return ReplaceFileSafely(
        dir, name,
        [&](rio_file* file) -> int64_t {
            size_t done = 0;
            while (done < bytes.size()) {
                const uint32_t want = uint32_t(std::min<size_t>(bytes.size() - done, 65536));
                uint32_t count = 0;
                file->Write(bytes.data() + done, want, count);
                if (file->Failed() || count != want) return -1;
                done += want;
            }
            file->Flush();
            if (file->Failed()) return -1;
            return int64_t(bytes.size());
        },
        [&](i_dir* d, const std::u16string& temporary) {
            // Read back through the directory, the file closed: what the file
            // system keeps.
            std::vector<uint8_t> back;
            return ReadWholeFile(d, temporary, bytes.size(), back) && back == bytes;
        });
}

}  // namespace Recovery

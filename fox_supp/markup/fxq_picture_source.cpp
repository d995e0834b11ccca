#include "fox_supp/markup/fxq_picture_source.h"

#include <memory>
#include <mutex>

#include "file/resource_archive.h"
#include "file/zip_file.h"

namespace {

constexpr int64_t kLargestPicture = int64_t(64) << 20;

// The archive object records the failure of every open; lookups take
// turns on it.
std::mutex gArchiveTurn;

}  // namespace

bool FXQIsPictureMemberName(const std::u16string& name) {
    if (name.empty() || name[0] == u'/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(u'/', start);
        if (end == std::u16string::npos) end = name.size();
        const std::u16string step = name.substr(start, end - start);
        if (step == u".." || step.empty()) return false;
        start = end + 1;
    }
    for (char16_t c : name)
        if (c == u'\\' || c == 0) return false;
    return true;
}

bool FXQReadPictureMember(const std::u16string& name, std::vector<uint8_t>& bytes,
                          zip_file* archive) {
    bytes.clear();
    if (!FXQIsPictureMemberName(name)) return false;
    if (!archive) archive = ResourceArchive();
    if (!archive) return false;
    std::lock_guard<std::mutex> turn(gArchiveTurn);
    std::unique_ptr<si_file> file(archive->OpenFile(name.c_str(), false));
    archive->ResetError();
    if (!file) return false;
    const int64_t size = file->GetSize();
    if (file->Failed() || size <= 0 || size > kLargestPicture) return false;
    bytes.resize(size_t(size));
    i_file::ReadExact(file.get(), bytes.data(), uint32_t(size));
    if (file->Failed()) {
        bytes.clear();
        return false;
    }
    return true;
}

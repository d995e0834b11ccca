/*
 * Answers the driver's device queries from text instead of from a kernel. Open splits one fixture
 * file into lines of words and keeps them under a new handle; Ioctl then searches those kept
 * lines, so a later edit of the file is seen only by a later Open. Words become numbers only when
 * a query compares or returns them, so a badly written number shows up at the query and not at
 * Open. Errors come back as negative errno values, and Close drops the lines.
 */
#include "fdisk/ver2/md/standin/md_kernel_standin.h"

#include <errno.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "processor/platform.h"

namespace Fdisk::MD::StandIn {

namespace {

using Lines = std::vector<std::vector<std::string>>;

// A missing word counts as 0, while a word that is no decimal number makes std::stoll throw.
int64_t Num(const std::vector<std::string>& words, size_t i) {
    return i < words.size() ? std::stoll(words[i]) : 0;
}

// The errno a fixture asks the query to fail with, or 0.
int Failure(const Lines& lines, const char* query) {
    // The first matching line decides, and a fail line must have exactly three words to count.
    for (const auto& w : lines)
        if (w.size() == 3 && w[0] == "fail" && w[1] == query) return int(Num(w, 2));
    return 0;
}

// An absent key gives 0, so a fixture needs to name only the fields its test cares about.
int32_t Value(const Lines& lines, const char* key) {
    for (const auto& w : lines)
        if (w.size() == 2 && w[0] == key) return int32_t(Num(w, 1));
    return 0;
}

}  // namespace

int KernelStandIn::Open(const std::string& host_path) {
    std::ifstream in(Platform::Path(host_path));
    if (!in) return -ENOENT;
    Device d;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!w.empty()) d.lines.push_back(std::move(w));
    }
    // Handles only count up, so the handle of a closed device never names a later one and gets
    // EBADF.
    const int handle = next_++;
    open_.emplace(handle, std::move(d));
    return handle;
}

void KernelStandIn::Close(int handle) {
    open_.erase(handle);
}

int KernelStandIn::Ioctl(int handle, unsigned long request, void* argument) {
    auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    // Recorded before the request is looked at, so queries that then fail or are unknown are
    // listed too.
    requests_.push_back(request);
    const Lines& lines = it->second.lines;
    if (request == kGetArrayInfo) {
        if (int e = Failure(lines, "array")) return -e;
        ArrayInfoRecord info{};
        info.major_version = 1;
        info.level = Value(lines, "level");
        info.size = Value(lines, "size");
        info.nr_disks = Value(lines, "nr_disks");
        info.raid_disks = Value(lines, "raid_disks");
        info.md_minor = Value(lines, "md_minor");
        info.layout = Value(lines, "layout");
        info.chunk_size = Value(lines, "chunk_size");
        std::memcpy(argument, &info, sizeof info);
        return 0;
    }
    if (request == kGetDiskInfo) {
        if (int e = Failure(lines, "disk")) return -e;
        auto* disk = static_cast<DiskInfoRecord*>(argument);
        // The caller passes the wanted number in the same record that takes the answer, so it is
        // saved before the record is overwritten.
        const int32_t number = disk->number;
        *disk = DiskInfoRecord{number, 0, 0, -1, 1 << 3};  // an empty slot
        // The loop does not stop at a match: of two lines with the same number the last one
        // counts.
        for (const auto& w : lines)
            if (w.size() == 6 && w[0] == "disk" && Num(w, 1) == number)
                *disk = DiskInfoRecord{number, int32_t(Num(w, 2)), int32_t(Num(w, 3)),
                                       int32_t(Num(w, 4)), int32_t(Num(w, 5))};
        return 0;
    }
    if (request == kSnapGetMember) {
        const auto* q = static_cast<const SnapMemberQuery*>(argument);
        if (q->reply_length < kSnapReplyBytes || !q->reply) return -EINVAL;
        for (const auto& w : lines) {
            if (w.size() != 7 || w[0] != "member" || Num(w, 1) != q->major || Num(w, 2) != q->minor)
                continue;
            // The query carries the reply buffer as an address. Fields are copied to their byte
            // offsets, which need not suit their alignment.
            auto* reply = reinterpret_cast<uint8_t*>(q->reply);
            const uint32_t disk_major = uint32_t(Num(w, 3)), disk_minor = uint32_t(Num(w, 4));
            const uint64_t first = uint64_t(Num(w, 5)), count = uint64_t(Num(w, 6));
            std::memcpy(reply + kSnapReplyDiskMajor, &disk_major, 4);
            std::memcpy(reply + kSnapReplyDiskMinor, &disk_minor, 4);
            std::memcpy(reply + kSnapReplyCount, &count, 8);
            std::memcpy(reply + kSnapReplyStart, &first, 8);
            return 0;
        }
        return -ENODEV;
    }
    return -ENOTTY;
}

}  // namespace Fdisk::MD::StandIn

/*
 * Simulates tape drives in memory, each change being written through to the tape's file. Insert
 * loads a tape for a node; Open then gives out a handle with its own position, block size and
 * filemark state, while the records belong to the node and are shared by its handles. A position
 * is an index into the records, where a block and a filemark each count as one. Calls fail as
 * system calls do, with -1 and errno set.
 */
#include "backup/standin/file_tape.h"

#include <sys/mtio.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace backupmedia::standin {

void FileTapeDrive::Insert(const std::string& node, const std::string& tape_file) {
    // The file is read here and not in Open, so a tape must be inserted before its node can be
    // opened. What the old tape held is already in its file.
    media_[node] = Medium{tape_file, Load(tape_file)};
    for (auto& [fd, h] : open_)
        if (h.node == node) {
            h.position = 0;
            h.after_filemark = false;
        }
}

std::vector<TapeRecord> FileTapeDrive::Load(const std::string& tape_file) {
    std::vector<TapeRecord> records;
    std::ifstream in(tape_file, std::ios::binary);
    uint8_t head[4];
    // Ends at the first incomplete length field; a missing file gives an empty tape. A block cut
    // short by the end of the file keeps its stated length, with zeros for the missing bytes.
    while (in.read(reinterpret_cast<char*>(head), 4)) {
        const uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 |
                                uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
        TapeRecord r;
        if (length == 0xFFFFFFFFu) {
            r.filemark = true;
        } else {
            r.bytes.resize(length);
            in.read(reinterpret_cast<char*>(r.bytes.data()), length);
        }
        records.push_back(std::move(r));
    }
    return records;
}

void FileTapeDrive::Save(const std::string& tape_file, const std::vector<TapeRecord>& records) {
    std::ofstream out(tape_file, std::ios::binary | std::ios::trunc);
    for (const TapeRecord& r : records) {
        const uint32_t length = r.filemark ? 0xFFFFFFFFu : uint32_t(r.bytes.size());
        const uint8_t head[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                 uint8_t(length >> 24)};
        out.write(reinterpret_cast<const char*>(head), 4);
        if (!r.filemark)
            out.write(reinterpret_cast<const char*>(r.bytes.data()),
                      std::streamsize(r.bytes.size()));
    }
}

int FileTapeDrive::Open(const char* path, bool write) {
    // Counted before the check, so failed attempts count as well.
    ++opens;
    if (!media_.count(path)) {
        errno = ENOENT;
        return -1;
    }
    Handle h;
    h.node = path;
    h.write = write;
    // Numbers only go up, so a closed descriptor is not given out again and its later use fails
    // with EBADF.
    const int fd = next_fd_++;
    open_[fd] = std::move(h);
    return fd;
}

FileTapeDrive::Handle* FileTapeDrive::Find(int fd) {
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &it->second;
}

// Block bytes in front of the position. Filemarks have no bytes and so use up no capacity.
uint64_t FileTapeDrive::DataBytes(const Handle& h) {
    const std::vector<TapeRecord>& records = media_[h.node].records;
    uint64_t total = 0;
    for (size_t i = 0; i < h.position && i < records.size(); ++i) total += records[i].bytes.size();
    return total;
}

int FileTapeDrive::Ioctl(int fd, unsigned long request, void* argument) {
    Handle* h = Find(fd);
    if (!h) return -1;
    Medium& medium = media_[h->node];
    std::vector<TapeRecord>& records = medium.records;
    if (request == MTIOCPOS) {
        static_cast<mtpos*>(argument)->mt_blkno = long(h->position);
        return 0;
    }
    if (request == MTIOCGET) {
        mtget* status = static_cast<mtget*>(argument);
        std::memset(status, 0, sizeof *status);
        // The GMT macros mask their argument with the status bit, so passing ~0 yields the bit
        // itself.
        if (h->position >= records.size()) status->mt_gstat |= GMT_EOD(~0);
        if (h->after_filemark) status->mt_gstat |= GMT_EOF(~0);
        status->mt_blkno = long(h->position);
        return 0;
    }
    if (request != MTIOCTOP) {
        errno = ENOTTY;
        return -1;
    }
    const mtop* op = static_cast<const mtop*>(argument);
    // Any operation ends the state "just behind a filemark", even one that fails below. The two
    // status requests above leave it alone.
    h->after_filemark = false;
    switch (op->mt_op) {
        // Accepted without effect.
        case MTSETPART:
        case MTSETDRVBUFFER:
        case MTCOMPRESSION:
            return 0;
        case MTREW:
            h->position = 0;
            return 0;
        // Size 0 selects variable mode, in which each write makes one block and each read takes
        // one.
        case MTSETBLK:
            if (op->mt_count < 0 || refused_sizes.count(uint32_t(op->mt_count))) {
                errno = EINVAL;
                return -1;
            }
            h->block_size = uint32_t(op->mt_count);
            return 0;
        case MTSEEK:
            // The index just behind the last record is valid and means end of data. Beyond it the
            // seek fails, but the position still moves to the end.
            if (op->mt_count < 0 || size_t(op->mt_count) > records.size()) {
                h->position = records.size();
                errno = EIO;
                return -1;
            }
            h->position = size_t(op->mt_count);
            return 0;
        case MTFSF:
            // Each round ends just behind a filemark. With block, mark, block, mark and position
            // 0, a count of 1 gives position 2 and a count of 2 gives 4; a count of 3 fails with
            // the position at the end.
            for (int32_t n = 0; n < op->mt_count; ++n) {
                while (h->position < records.size() && !records[h->position].filemark)
                    ++h->position;
                if (h->position >= records.size()) {
                    errno = EIO;
                    return -1;
                }
                ++h->position;
            }
            return 0;
        case MTWEOF:
            if (!h->write) {
                errno = EACCES;
                return -1;
            }
            // Everything behind the position is dropped before the marks are added, also when the
            // count is 0.
            records.resize(h->position);
            for (int32_t n = 0; n < op->mt_count; ++n) {
                records.push_back(TapeRecord{true, {}});
                ++h->position;
            }
            Save(medium.file, records);
            return 0;
        default:
            errno = EINVAL;
            return -1;
    }
}

// Gathers whole blocks until the buffer is full, a filemark or the end of data comes, or, in
// variable mode, one block is read. A block is never split between reads. The result 0 means a
// filemark was crossed or no data are left; after_filemark tells the two apart.
ssize_t FileTapeDrive::Read(int fd, void* buffer, size_t length) {
    Handle* h = Find(fd);
    if (!h) return -1;
    std::vector<TapeRecord>& records = media_[h->node].records;
    h->after_filemark = false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (h->position < records.size()) {
        const TapeRecord& r = records[h->position];
        if (r.filemark) {
            // A mark met after data is left for the next read. With blocks of 512, 512 and then a
            // mark, a read of 2048 returns 1024, and the next returns 0 and steps over the mark.
            if (done == 0) {
                ++h->position;
                h->after_filemark = true;
            }
            break;
        }
        if (h->block_size != 0 && r.bytes.size() != h->block_size) {
            errno = EIO;  // block of another size than the drive is set to
            return done ? ssize_t(done) : -1;
        }
        if (r.bytes.size() > length - done) {
            // The block that no longer fits stays for the next read; only when it is the first one
            // is this an error.
            if (done) break;
            errno = ENOMEM;  // the st driver's answer to a buffer too small
            return -1;
        }
        std::memcpy(out + done, r.bytes.data(), r.bytes.size());
        done += r.bytes.size();
        ++h->position;
        ++blocks_read;
        if (h->block_size == 0) break;  // variable mode: one block per read
    }
    return ssize_t(done);
}

ssize_t FileTapeDrive::Write(int fd, const void* buffer, size_t length) {
    Handle* h = Find(fd);
    if (!h) return -1;
    Medium& medium = media_[h->node];
    std::vector<TapeRecord>& records = medium.records;
    if (!h->write) {
        errno = EBADF;
        return -1;
    }
    h->after_filemark = false;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    const size_t block = h->block_size ? h->block_size : length;
    // An empty write in variable mode makes block 0, so this test must come before the remainder
    // is taken.
    if (block == 0 || length % block != 0) {
        errno = EINVAL;
        return -1;
    }
    // Writing in the middle discards all later records, so the position is the end of the tape
    // from here on.
    records.resize(h->position);
    uint64_t used = DataBytes(*h);
    size_t done = 0;
    // Only whole blocks are taken. With a capacity of 1000 and fixed blocks of 512, a write of
    // 1024 to an empty tape stores one block and returns 512; the next write returns 0.
    while (done < length && used + block <= capacity) {
        records.push_back(TapeRecord{false, std::vector<uint8_t>(in + done, in + done + block)});
        ++h->position;
        done += block;
        used += block;
    }
    Save(medium.file, records);
    return ssize_t(done);
}

// Drops only the handle; the tape stays in the drive, and a later Open starts again at its
// beginning in variable mode.
int FileTapeDrive::Close(int fd) {
    if (!Find(fd)) return -1;
    open_.erase(fd);
    return 0;
}

}  // namespace backupmedia::standin

// Stand-in for a SCSI tape drive: the tape is a file of records (u32 LE
// length, then the block's bytes; length 0xFFFFFFFF is a filemark), loaded
// when the drive is opened and saved after every change. It keeps the rules
// of the Linux st driver that the drive layer relies on: fixed or variable
// block size, writes that drop everything after the position, a short write
// at end of tape, reads that stop at a filemark, MTIOCPOS numbers in which
// a filemark takes one, MTFSF failing past the end of data, and the
// GMT_EOD / GMT_EOF status bits.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/tape_device.h"

namespace backupmedia::standin {

struct TapeRecord {
    bool filemark = false;
    std::vector<uint8_t> bytes;
};

class FileTapeDrive : public TapeDevice {
public:
    // Puts the tape file into the drive of a device node path; a handle
    // open on that node sees the new tape, rewound.
    void Insert(const std::string& node, const std::string& tape_file);
    // Bytes of block data the tape takes before end of tape.
    uint64_t capacity = UINT64_MAX;
    // Fixed block sizes the drive refuses.
    std::set<uint32_t> refused_sizes;
    // Calls made, for tests that check a device was not touched.
    uint32_t opens = 0;
    // Blocks handed out by reads, for tests of what is read again.
    uint64_t blocks_read = 0;

    static std::vector<TapeRecord> Load(const std::string& tape_file);
    static void Save(const std::string& tape_file, const std::vector<TapeRecord>& records);

    int Open(const char* path, bool write) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    ssize_t Read(int fd, void* buffer, size_t length) override;
    ssize_t Write(int fd, const void* buffer, size_t length) override;
    int Close(int fd) override;

private:
    struct Medium {
        std::string file;
        std::vector<TapeRecord> records;
    };
    struct Handle {
        std::string node;
        bool write = false;
        size_t position = 0;
        uint32_t block_size = 0;
        bool after_filemark = false;
    };
    Handle* Find(int fd);
    uint64_t DataBytes(const Handle& h);
    std::map<std::string, Medium> media_;
    std::map<int, Handle> open_;
    int next_fd_ = 1000;
};

}  // namespace backupmedia::standin

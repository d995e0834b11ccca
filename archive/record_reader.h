// Reading records back: a cache of three 64 KiB blocks over the archive
// file, a cursor over a byte range that hands out one record at a time, and
// the record reader that inflates a payload and checks its CRC-32.
// Every error is kept in the objects' file_object state: 0x40002 when the
// archive ends inside a record, 0x4000d for a damaged stream or a CRC that
// does not match, 0x4000a when inflate cannot start.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "file/control_codes.h"
#include "file/file_object.h"

namespace Archive {

class CachedFile : public file_object {
public:
    static constexpr uint32_t kBlockSize = 65536;
    explicit CachedFile(ri_file* file) : file_(file) {}
    // The cached bytes at offset; available runs to the end of that block.
    const uint8_t* Get(uint64_t offset, uint32_t& available);
    // Protects the block that holds position from the next refills.
    void ReleaseMark(uint64_t position);
    void Control(control_message* message) override { file_->Control(message); }

private:
    struct CacheBlock {
        std::unique_ptr<uint8_t[]> data{new uint8_t[kBlockSize]};
        uint64_t start = 0, mark = 0, end = 0;
    };
    ri_file* file_;
    uint32_t order_ = 0210;
    uint32_t last_ = 0;
    uint64_t extent_start_ = 0, extent_end_ = 0;
    CacheBlock blocks_[3];
};

class FileReader2;

class ReaderImpl2 : public file_object {
public:
    // length 0: up to the end of the archive.
    ReaderImpl2(CachedFile* cache, uint64_t start, uint64_t length);
    ~ReaderImpl2() override;
    ReaderImpl2(const ReaderImpl2&) = delete;
    ReaderImpl2& operator=(const ReaderImpl2&) = delete;

    // The next record, owned by this reader until the next call; none at the
    // end of the range or after an error.
    FileReader2* OpenNextRecord(uint8_t& kind);
    // Checks and closes the open record, leaving the position behind it.
    void CloseRecord();
    uint64_t Position() const { return position_; }
    void Seek(uint64_t position);
    const uint8_t* GetBlock(uint32_t& available);
    void Read(void* buffer, uint32_t n, uint32_t& got);
    void ReadExact(void* buffer, uint32_t n);

private:
    friend class FileReader2;
    std::unique_ptr<FileReader2> current_;
    CachedFile* cache_;
    uint64_t position_;
    uint64_t end_;
};

class FileReader2 final : public i_file {
public:
    explicit FileReader2(ReaderImpl2* reader);
    ~FileReader2() override;
    FileReader2(const FileReader2&) = delete;
    FileReader2& operator=(const FileReader2&) = delete;

    void Read(void* buffer, uint32_t size, uint32_t& count) override;
    void SkipToEnd();
    // Checks the rest of the record and leaves the reader at the next one.
    void Close();

private:
    bool NextInput();
    // Inflates the next input into target: the bytes produced.
    uint32_t Step(uint8_t* target, uint32_t room);
    // The same into the record's own buffer.
    void Step();
    void CheckCrc();

    uint8_t output_[1024];
    uint64_t consumed_ = 0;
    uint64_t start_;
    z_stream stream_{};
    bool initialised_ = false;
    uint32_t crc_ = 0;
    ReaderImpl2* reader_;
    bool end_of_stream_ = false;
    bool closed_ = false;
    const uint8_t* in_ = nullptr;
    uint32_t in_left_ = 0;
    uint32_t out_at_ = 0, out_end_ = 0;
};

}  // namespace Archive

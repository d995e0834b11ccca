// Data records of a file-level archive. Every record is framed as
//   u8 kind | raw deflate stream (RFC 1951, ending in a final block) |
//   u32 LE CRC-32 (zlib crc32, initial 0) of the uncompressed bytes.
// A record carries no length: the reader finds its end by inflating. An
// empty record is the kind, zlib's deflate stream of no input and a CRC 0.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "archive/buffer_pool.h"

namespace Archive {

// Deflates one record's bytes onto an output stream. Consumed input blocks
// go back to the input pool. Output failures are kept; later writes are
// skipped and Finish returns the first error.
class FileWriter2 final : public FileWriter {
public:
    FileWriter2(FileWriter* output, BufferUsurer* input_pool, int level);
    ~FileWriter2() override;
    FileWriter2(const FileWriter2&) = delete;
    FileWriter2& operator=(const FileWriter2&) = delete;

    std::unique_ptr<raw_data> GetBuffer(int64_t size) override;
    void PutBuffer(std::unique_ptr<raw_data> block) override;
    void ReturnBuffer(std::unique_ptr<raw_data> block) override;
    Common::Error Finish() override;
    uint64_t Tell() override { return output_->Tell(); }

private:
    bool Initialise();
    void ReleaseStream();
    void Deflate(const uint8_t* data, uint32_t length, int flush);
    void WriteChecksum();

    uint32_t crc_ = 0;
    int level_;
    z_stream* stream_ = nullptr;
    bool initialised_ = false;
    FileWriter* output_;
    bool finished_ = false;
    Block current_;
    BufferUsurer* input_pool_;
};

// The synchronous record opening over one output stream.
class WriterImpl {
public:
    WriterImpl(FileWriter* output, BufferUsurer* input_pool, int level)
        : level_(level), output_(output), input_pool_(input_pool) {}
    virtual ~WriterImpl() = default;

    // Opens a record of the kind on the stream: acc1 (and acc2) get the
    // stream's position added first. Answers the stream's error, taken out.
    virtual Common::Error OpenRecordOn(FileWriter* stream, std::unique_ptr<FileWriter>& out,
                                       uint8_t kind, uint64_t* acc1, uint64_t* acc2);
    Common::Error OpenRecord(std::unique_ptr<FileWriter>& out, uint8_t kind,
                             uint64_t* acc1 = nullptr, uint64_t* acc2 = nullptr) {
        return OpenRecordOn(output_, out, kind, acc1, acc2);
    }

protected:
    int level_;
    FileWriter* output_;
    BufferUsurer* input_pool_;
};

}  // namespace Archive

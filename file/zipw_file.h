// Adds members to an existing ZIP archive in place. A zipw_file reads the
// archive like zip_file; CreateEntry hands out a zipped_file into which the
// caller writes the new member's bytes. The member is deflated on the fly
// and completed when the entry is finished (or deleted): its local header
// and data go where the old central directory began, followed by the old
// central directory with the new entry, the end record and the comment.
//
// Until the member is complete the archive is not touched: the compressed
// data is staged behind the end of the stream, and any failure cuts the
// stream back to its old length. Completion keeps the old tail in memory and
// writes it back when a write fails, so a failed append leaves the archive
// as it was. An entry that received no bytes is stored as an empty member;
// an entry that holds an error (the caller may record one to abandon it) is
// not added.
//
// Each writer serves one new member; to add several, make a new writer over
// the same stream for each, after the previous entry is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "file/zip_file.h"

class zipped_file;

class zipw_file : public zip_file {
public:
    // The stream is not owned; it must outlive the writer and its entry.
    explicit zipw_file(rio_file* stream);
    ~zipw_file() override;

    // A new entry, or null: 0x40013 when the name is there already (the
    // reader's comparison), the directory's error when the archive could not
    // be read, 0x40006 when the entry could not be prepared.
    zipped_file* CreateEntry(const char16_t* name);

    rio_file* WriteStream() const noexcept { return write_stream_; }

private:
    rio_file* write_stream_;
};

class zipped_file : public o_file {
public:
    zipped_file(std::string name, zipw_file* archive);
    zipped_file(const zipped_file&) = delete;
    zipped_file& operator=(const zipped_file&) = delete;
    // Completes the member when Finish has not run; its outcome is recorded
    // in the writer.
    ~zipped_file() override;

    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
    // Puts the member into the archive (unless the entry holds an error).
    // False when it was not added; the archive is then as it was. Runs once.
    bool Finish();

private:
    bool Prepare();
    void Deflate(int flush);
    bool PutStaged(const uint8_t* data, uint32_t size);
    bool Complete();
    bool Restore();
    bool WriteAt(uint64_t position, const void* data, size_t size);
    bool CopyStaged(uint64_t to);
    void Abandon();

    std::string name_;
    zipw_file* archive_;
    rio_file* stream_;
    uint64_t base_ = 0;
    zip_format::EndRecord end_;
    uint64_t entry_position_ = 0;    // where the old central directory began
    uint64_t original_size_ = 0;     // of the stream before the entry
    std::vector<uint8_t> old_tail_;  // [entry position, original size)
    std::vector<uint8_t> old_directory_;
    std::vector<uint8_t> comment_;
    z_stream deflater_ = {};
    bool deflating_ = false;
    uint64_t compressed_ = 0;
    uint64_t uncompressed_ = 0;
    uint32_t crc_ = 0;
    std::vector<uint8_t> output_;
    bool finished_ = false;
};

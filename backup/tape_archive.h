// Archive streams on a set of tapes. A tape holds the archive from block 0
// on, in blocks of one size B (a power of two, 32 to 65536, the same on
// every tape): a 24-byte header (magic 0xA2B924CE, header size 24, 0,
// archive id 8 bytes, tape id 4 bytes, tape number 4 bytes, little-endian),
// then the stream bytes of that tape. The tape on which the archive ends
// also holds the tape trailer: zero padding up to a block end less 12n + 24
// bytes, one entry {u32 tape id, u64 stream bytes} per tape, and the header
// with its 24 bytes reversed; one filemark follows. A tape that filled up
// carries no trailer.
//
// A tape is never overwritten unless it is blank or unreadable, it is the
// tape the callback already confirmed, or it is the one in the drive when
// the owner said to start without asking. A tape holding another archive or
// other data without a callback to ask is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backup/callback.h"
#include "backup/location_path.h"
#include "backup/tape_drive.h"
#include "file/file_object.h"

namespace backupmedia {

constexpr uint32_t kTapeMagic = 0xA2B924CE;
constexpr uint32_t kTapeHeaderSize = 24;

struct TapeHeader {
    uint8_t archive_id[8] = {};
    uint32_t tape_id = 0;
    uint32_t tape_number = 0;
    void Encode(uint8_t out[24]) const;
    // False when the magic or header size do not match.
    bool Decode(const uint8_t in[24]);
};

struct TapeEntry {
    uint32_t tape_id = 0;
    uint64_t bytes = 0;
};

class TapeArchiveWriter : public o_file, private virtual TapeDrive {
public:
    // Opens the drive for writing.
    TapeArchiveWriter(const DeviceRecord& record,
                      std::unique_ptr<MultiFileArchiveCallBack> callback,
                      bool start_without_asking);
    ~TapeArchiveWriter() override;
    void Write(const void* data, uint32_t length, uint32_t& written) override;
    // Writes the trailer, a filemark, and rewinds.
    void Commit();
    // The stream's commit (the engine's stream wrapper commits through it).
    void Flush() override { Commit(); }
    void Control(control_message* message) override;

    uint32_t BlockSize() const { return block_size_; }

protected:
    // The writer part of an appender: the drive is opened by the reader
    // part, and nothing is asked or checked until a new tape is needed.
    TapeArchiveWriter(std::unique_ptr<MultiFileArchiveCallBack> callback,
                      bool start_without_asking);

private:
    friend class TapeArchiveAppender;
    void Init();
    void Flush(const Common::Error& reason);
    void PrepareTape(const Common::Error& reason);
    void CheckTape();
    bool Append(const uint8_t* data, size_t length, const Common::Error& reason,
                uint32_t start_tape, uint32_t start_block);
    void CopyFromRing(uint8_t* out, uint32_t skip, uint32_t length) const;

    std::unique_ptr<MultiFileArchiveCallBack> callback_;
    uint32_t block_size_ = 16384;
    std::vector<TapeEntry> entries_;
    TapeHeader header_;
    std::vector<uint8_t> ring_;
    uint32_t read_index_ = 0;
    uint32_t count_ = 0;
    uint64_t on_tape_ = 0;
    // Where the next block goes on a tape that already holds stream bytes
    // (0: where the drive stands): the appender's first block.
    uint32_t pending_seek_ = 0;
    bool start_without_asking_ = false;
    bool committed_ = false;
    bool broken_ = false;
    bool tape_ready_ = false;  // checked, block size set, rewound
    std::vector<uint8_t> confirmed_block_;
};

class TapeArchiveReader : public ri_file, private virtual TapeDrive {
public:
    // Opens the drive for reading; the tape in it must be the last of the set.
    TapeArchiveReader(const DeviceRecord& record,
                      std::unique_ptr<MultiFileArchiveCallBack> callback);
    ~TapeArchiveReader() override;
    void Read(void* buffer, uint32_t length, uint32_t& count) override;
    int64_t GetSize() override { return offsets_.empty() ? 0 : int64_t(offsets_.back()); }
    int64_t SeekSet(int64_t position) override { return position_ = position; }
    int64_t SeekCurrent(int64_t delta) override { return position_ += delta; }
    int64_t SeekEnd(int64_t delta) override { return position_ = GetSize() + delta; }
    void Control(control_message* message) override;

    uint32_t BlockSize() const { return block_size_; }
    uint32_t TapeCount() const { return tape_count_; }
    // Where the file after the archive begins on the last tape.
    uint32_t NextFileBlock() const { return next_file_block_; }

protected:
    // The reader part of an appender opens the drive for writing too.
    TapeArchiveReader(const DeviceRecord& record,
                      std::unique_ptr<MultiFileArchiveCallBack> callback, bool for_writing);

private:
    friend class TapeArchiveAppender;
    bool AcceptTrailer(const uint8_t* data, uint64_t length, int64_t e, uint64_t t_blocks,
                       bool after_filemark);
    uint32_t TapeOf(uint64_t s) const;
    void LoadTape(uint32_t k);
    void RequestTape(uint32_t k);
    uint64_t ReadOnTape(uint64_t s, uint8_t* out, uint64_t length);

    std::unique_ptr<MultiFileArchiveCallBack> callback_;
    uint32_t block_size_ = 0;
    TapeHeader first_header_;  // of block 0 of the tape opened on
    int64_t position_ = 0;
    uint32_t tape_count_ = 0;
    std::vector<uint64_t> offsets_;
    std::vector<uint32_t> tape_ids_;
    int64_t current_tape_ = -1;
    int64_t current_block_ = -1;
    std::vector<uint8_t> cache_;
    int64_t cached_block_ = -1;
    uint32_t next_file_block_ = 0;
};

// Continues the archive whose last tape is in the drive: the new stream
// bytes go on after the file that holds the archive, from the next-file
// block N on, and the commit writes a trailer for the whole set there. The
// blocks between the old stream's end and block N belong to the last tape's
// stream from now on: "WPAD" reports them once (and then says the stream
// does not pad), and no byte is written before that. Reading works until
// the first write or commit, the positions and size are the reader's.
//
// Its reader and writer parts share the one drive; it is used through its
// rio_file face.
class TapeArchiveAppender : public rio_file, private TapeArchiveReader, private TapeArchiveWriter {
public:
    TapeArchiveAppender(const DeviceRecord& record,
                        std::unique_ptr<MultiFileArchiveCallBack> read_callback,
                        std::unique_ptr<MultiFileArchiveCallBack> write_callback,
                        bool start_without_asking);
    ~TapeArchiveAppender() override;

    void Read(void* buffer, uint32_t length, uint32_t& count) override;
    void Write(const void* data, uint32_t length, uint32_t& written) override;
    // Not supported (0x4000e).
    void SetSize(int64_t size) override;
    void Commit();
    void Flush() override { Commit(); }
    void Control(control_message* message) override;
    int64_t GetSize() override { return TapeArchiveReader::GetSize(); }
    int64_t SeekSet(int64_t position) override { return TapeArchiveReader::SeekSet(position); }
    int64_t SeekCurrent(int64_t delta) override { return TapeArchiveReader::SeekCurrent(delta); }
    int64_t SeekEnd(int64_t delta) override { return TapeArchiveReader::SeekEnd(delta); }

    uint32_t BlockSize() const { return TapeArchiveReader::BlockSize(); }
    uint32_t TapeCount() const { return TapeArchiveReader::TapeCount(); }
    // Stream offset of the first new byte.
    uint64_t AppendOffset() const;
    uint32_t PaddingToReport() const { return padding_; }

private:
    uint32_t padding_ = 0;
    bool writing_ = false;
};

// None when the object cannot be made or could not open the drive.
std::unique_ptr<TapeArchiveWriter> CreateTapeArchiveWriter(
    const DeviceRecord& record, std::unique_ptr<MultiFileArchiveCallBack> callback,
    bool start_without_asking);
// None with the error when the reader could not be opened.
std::unique_ptr<TapeArchiveReader> CreateTapeArchiveReader(
    const DeviceRecord& record, std::unique_ptr<MultiFileArchiveCallBack> callback,
    Common::Error& error);
// As the reader: none with the error; allocation failure destroys both
// callbacks and answers 0x40006.
std::unique_ptr<TapeArchiveAppender> CreateTapeArchiveAppender(
    const DeviceRecord& record, std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool start_without_asking,
    Common::Error& error);

}  // namespace backupmedia

/*
 * Stores one byte stream across a set of tapes, reads it back, or appends to it. The writer
 * gathers bytes in a ring and puts them out in whole blocks behind a 24-byte header on each tape;
 * Commit ends the last tape with a trailer that lists the tapes' ids and stream bytes. The reader
 * must be opened with that last tape: it finds the trailer, turns it into a table of stream
 * offsets and then asks for other tapes as reads reach them. The appender joins both on one drive:
 * it takes over the reader's findings, writes behind the old trailer, and refuses reads from then
 * on.
 */
#include "backup/tape_archive.h"

#include <sys/mtio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "file/control_codes.h"
#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "processor/random.h"

namespace backupmedia {
namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

constexpr uint64_t kWhere = 0x0B40140100000000ull;
constexpr uint32_t kRingSize = 1u << 20;
constexpr uint32_t kFirstBlockMax = 65536;
// A header naming more tapes than this is damaged: its entries alone would
// fill 64 MiB of trailer.
constexpr uint64_t kMaxTrailerBytes = 64ull << 20;

// Powers of two only: 48 & 47 is 32, so 48 is refused, while 64 & 63 is 0. The lower bound leaves
// room for the 24-byte header and some stream bytes, and each accepted size divides the ring
// evenly.
bool IsBlockSize(uint64_t length) {
    return length >= 32 && length <= 65536 && (length & (length - 1)) == 0;
}

// The two sides treat these codes differently: CheckTape clears them and uses the tape, the reader
// reports them chained under 0x40011.
bool DriveUnreadable(uint32_t code) {
    return code == 0x40001 || code == 0x40002 || code == 0x40005;
}

}  // namespace

// Layout: magic at 0, header size at 4, zeros at 5 to 7, archive id at 8, tape id at 16, tape
// number at 20. Commit stores the same 24 bytes back to front at the end of the trailer.
void TapeHeader::Encode(uint8_t out[24]) const {
    PutLe32(out, kTapeMagic);
    out[4] = uint8_t(kTapeHeaderSize);
    out[5] = out[6] = out[7] = 0;
    std::memcpy(out + 8, archive_id, 8);
    PutLe32(out + 16, tape_id);
    PutLe32(out + 20, tape_number);
}

// Needs 24 readable bytes, so callers check the block length first. On false the fields keep their
// old values.
bool TapeHeader::Decode(const uint8_t in[24]) {
    if (GetLe32(in) != kTapeMagic || in[4] != kTapeHeaderSize || in[5] != 0) return false;
    std::memcpy(archive_id, in + 8, 8);
    tape_id = GetLe32(in + 16);
    tape_number = GetLe32(in + 20);
    return true;
}

// ---- writer ----

TapeArchiveWriter::TapeArchiveWriter(const DeviceRecord& record,
                                     std::unique_ptr<MultiFileArchiveCallBack> callback,
                                     bool start_without_asking)
    : callback_(std::move(callback)), start_without_asking_(start_without_asking) {
    TapeDrive::Open(record, true);
    if (Failed()) return;
    Init();
}

// Opens no drive: the appender uses this form and relies on the drive its reader part has opened.
TapeArchiveWriter::TapeArchiveWriter(std::unique_ptr<MultiFileArchiveCallBack> callback,
                                     bool start_without_asking)
    : callback_(std::move(callback)), start_without_asking_(start_without_asking) {
    if (Failed()) return;
    Init();
}

// The archive id stays the same on all tapes of the archive, while the tape id is drawn anew for
// each tape. A failed allocation becomes a recorded error, which the callers find through
// Failed().
void TapeArchiveWriter::Init() {
    Processor::RandomBytes(header_.archive_id, sizeof header_.archive_id);
    Processor::RandomBytes(&header_.tape_id, sizeof header_.tape_id);
    header_.tape_number = 1;
    try {
        ring_.resize(kRingSize);
    } catch (const std::bad_alloc&) {
        RecordError(kWhere, 0x40006);
    }
}

TapeArchiveWriter::~TapeArchiveWriter() = default;

// Copies without consuming; Flush moves the read index only after it knows what the tape took.
// Skip plus length must not exceed count_. A range over the ring's end comes in two parts: from
// index 1048552, a 16384-byte block takes 24 bytes at the end and 16360 at the start.
void TapeArchiveWriter::CopyFromRing(uint8_t* out, uint32_t skip, uint32_t length) const {
    uint32_t from = (read_index_ + skip) % kRingSize;
    const uint32_t first = std::min(length, kRingSize - from);
    std::memcpy(out, ring_.data() + from, first);
    std::memcpy(out + first, ring_.data(), length - first);
}

// Takes bytes into the ring and flushes only when it is full, so written tells what was buffered,
// not what is on tape. The last bytes reach the tape in Commit.
void TapeArchiveWriter::Write(const void* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (Failed()) return;
    if (committed_) {
        RecordError(kWhere, 0x4000e);
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    Common::Error reason;
    for (;;) {
        const uint32_t n = std::min(length - written, kRingSize - count_);
        const uint32_t at = (read_index_ + count_) % kRingSize;
        const uint32_t first = std::min(n, kRingSize - at);
        std::memcpy(ring_.data() + at, in + written, first);
        std::memcpy(ring_.data(), in + written + first, n - first);
        written += n;
        count_ += n;
        // Going on while the ring is full guarantees free space on return, so the next call can
        // make progress. A flush that failed without setting broken_ lost nothing, and the loop
        // tries it again.
        if (count_ < kRingSize) return;
        Flush(reason);
        if (broken_) return;
        // Any other failure is the reason of the next tape request.
        reason = TakeError();
    }
}

// Asks for the tape (unless told to take the one in the drive), checks it,
// sets the block size and rewinds.
void TapeArchiveWriter::PrepareTape(const Common::Error& reason) {
    // The reason is set as the current error first, so that it stands if nobody is asked: without
    // a callback, or when told not to ask, an earlier failure becomes final here. The callback's
    // answer replaces it.
    SetError(reason);
    if (start_without_asking_)
        start_without_asking_ = false;
    else if (callback_)
        SetError(callback_->RequestVolume(header_.tape_number, reason));
    if (Failed()) {
        broken_ = true;
        return;
    }
    CheckTape();
    // CheckTape sets broken_ itself where the failure is final. Otherwise the error goes back
    // through Flush and becomes the reason of the next request.
    if (Failed()) return;
    Command(MTSETBLK, int32_t(block_size_), 0x40005);
    // Only the first tape may choose the block size: every tape of
    // the archive must have the same one.
    if (Failed() && entries_.empty()) {
        static const uint32_t kSizes[] = {16384, 8192, 4096, 2048, 1024,  512,
                                          256,   128,  64,   32,   32768, 65536};
        for (uint32_t size : kSizes) {
            if (size == block_size_) continue;
            ResetError();
            Command(MTSETBLK, int32_t(size), 0x40005);
            if (Succeeded()) {
                // The size found is kept, so the following tapes are set to the same one and
                // Commit pads the trailer to it.
                block_size_ = size;
                break;
            }
        }
    }
    if (Failed()) return;
    // CheckTape has moved the tape by reading from it; the header must become block 0, because the
    // reader's block numbers count from there.
    Command(MTSETPART, 0, 0x40005);
    Command(MTREW, 0, 0x40005);
    if (Failed()) return;
    tape_ready_ = true;
}

// Makes at most one tape write per call, and does nothing when less than a block is waiting.
// Callers repeat it and learn the outcome from the error state, broken_, count_ and the tape
// number, which changes when a tape became full.
void TapeArchiveWriter::Flush(const Common::Error& reason) {
    const bool had_bytes = on_tape_ != 0;
    // The header fills part of a tape's first block, so fewer stream bytes are enough there: 16384
    // - 24 = 16360.
    if (count_ < (had_bytes ? block_size_ : block_size_ - kTapeHeaderSize)) return;
    int64_t put = 0;
    uint64_t consumed = 0;
    if (!had_bytes) {
        if (!tape_ready_) {
            PrepareTape(reason);
            if (Failed()) return;
            // A larger block than the ring holds waits for more bytes.
            if (count_ < block_size_ - kTapeHeaderSize) return;
        }
        std::vector<uint8_t> block;
        try {
            block.resize(block_size_);
        } catch (const std::bad_alloc&) {
            RecordError(kWhere, 0x40006);
            tape_ready_ = false;
            return;
        }
        header_.Encode(block.data());
        CopyFromRing(block.data() + kTapeHeaderSize, 0, block_size_ - kTapeHeaderSize);
        put = TapeDrive::Write(block.data(), block_size_);
        // The header is not part of the stream. If the tape took 24 bytes or fewer, no stream byte
        // has left the ring.
        consumed = put > int64_t(kTapeHeaderSize) ? uint64_t(put) - kTapeHeaderSize : 0;
    } else {
        // Set only by the appender: the reader has left the tape elsewhere, and the first write
        // must go right behind the last session. It is done once, since later writes follow on.
        if (pending_seek_ != 0) {
            Command(MTSEEK, int32_t(pending_seek_), 0x40005);
            if (Failed()) {
                // The tape holds stream bytes: as any other failure there,
                // final (another flush would only seek again).
                broken_ = true;
                return;
            }
            pending_seek_ = 0;
        }
        const uint32_t to_end = kRingSize - read_index_;
        // Takes as many whole blocks as lie in one piece. The first block took 16360 bytes at
        // block size 16384, so the read index is no longer block aligned: 1048576 - 16360 =
        // 1032216 bytes to the end give 63 blocks and leave 24 bytes. The block across the ring's
        // end is then put together in a buffer below.
        const uint32_t c = std::min(count_, to_end) / block_size_ * block_size_;
        if (c > 0) {
            put = TapeDrive::Write(ring_.data() + read_index_, c);
        } else {
            std::vector<uint8_t> block;
            try {
                block.resize(block_size_);
            } catch (const std::bad_alloc&) {
                RecordError(kWhere, 0x40006);
                return;
            }
            CopyFromRing(block.data(), 0, block_size_);
            put = TapeDrive::Write(block.data(), block_size_);
        }
        consumed = put > 0 ? uint64_t(put) : 0;
    }
    // Without an error here, Write would repeat the flush of a full ring forever.
    if (Succeeded() && put == 0) RecordError(kWhere, 0x40003);
    // Code 0x40004 means a full tape, and the bytes it still took are counted below. Any other
    // failure is final once stream bytes are on the tape, as they have left the ring and cannot be
    // written to another one. Before that the ring still has them all, so a new tape can be
    // prepared.
    if (Failed() && ErrorCode() != 0x40004) {
        if (had_bytes) broken_ = true;
        tape_ready_ = false;
        return;
    }
    on_tape_ += consumed;
    count_ -= uint32_t(consumed);
    read_index_ = uint32_t((read_index_ + consumed) % kRingSize);
    if (Failed()) {
        // The tape is full; the next flush asks for the next one.
        entries_.push_back({header_.tape_id, on_tape_});
        // The next tape gets its own number and id. With on_tape_ back at 0, the next flush
        // prepares a tape and writes a header again.
        ++header_.tape_number;
        on_tape_ = 0;
        tape_ready_ = false;
        Processor::RandomBytes(&header_.tape_id, sizeof header_.tape_id);
        ResetError();
    }
}

// Returns without an error when the tape may be overwritten. An error without broken_ asks for
// another tape; with broken_ the archive ends.
void TapeArchiveWriter::CheckTape() {
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kFirstBlockMax);
    } catch (const std::bad_alloc&) {
        RecordError(kWhere, 0x40006);
        return;
    }
    for (;;) {
        bool at_filemark = false;
        const uint32_t length = ReadFirstBlock(buffer.data(), kFirstBlockMax, at_filemark);
        if (Failed()) {
            if (DriveUnreadable(ErrorCode())) ResetError();  // blank or unreadable: used
            confirmed_block_.clear();
            return;
        }
        // This test must come before the block is cleared. After a yes the tape is read again, and
        // only the same first block passes, so a tape changed in the meantime is checked like a
        // new one. The block is kept on return, so a repeated attempt with this tape does not ask
        // twice.
        if (!confirmed_block_.empty() && confirmed_block_.size() == length &&
            std::equal(confirmed_block_.begin(), confirmed_block_.end(), buffer.begin()))
            return;  // the tape the callback said to overwrite
        confirmed_block_.clear();
        TapeHeader found;
        if (IsBlockSize(length) && found.Decode(buffer.data())) {
            // While tape 3 is prepared, a tape of this archive numbered 1 or 2 matches if its id
            // equals the one in entries_. Overwriting it would destroy stream bytes already
            // counted.
            if (std::memcmp(found.archive_id, header_.archive_id, 8) == 0 &&
                found.tape_number > 0 && found.tape_number < header_.tape_number &&
                found.tape_number <= entries_.size() &&
                entries_[found.tape_number - 1].tape_id == found.tape_id) {
                // One of this archive's own tapes: never asked about.
                RecordError(kWhere, 0x40004);
                return;
            }
            RecordError(kWhere, 0x40013);
        } else {
            RecordError(kWhere, 0x4000d);
        }
        // Nobody to ask: the tape holds data and is left as it is.
        if (!callback_) {
            broken_ = true;
            return;
        }
        const Common::Error answer = callback_->RequestVolume(header_.tape_number, TakeError());
        if (!answer) {
            confirmed_block_.assign(buffer.begin(), buffer.begin() + length);
            continue;
        }
        // This answer means look again: the loop reads the first block anew without taking the
        // tape as confirmed. Any other error from the callback ends the archive.
        if (answer.Code() == 0x4000b) continue;
        SetError(answer);
        broken_ = true;
        return;
    }
}

// Puts trailer bytes into the ring as Write does, but gives up when a flush fails or the tape
// number or block size changes. The trailer was computed for that tape and size, so the rest of it
// would no longer fit.
bool TapeArchiveWriter::Append(const uint8_t* data, size_t length, const Common::Error& reason,
                               uint32_t start_tape, uint32_t start_block) {
    size_t done = 0;
    while (done < length) {
        const uint32_t n = uint32_t(std::min<size_t>(length - done, kRingSize - count_));
        const uint32_t at = (read_index_ + count_) % kRingSize;
        const uint32_t first = std::min(n, kRingSize - at);
        std::memcpy(ring_.data() + at, data + done, first);
        std::memcpy(ring_.data(), data + done + first, n - first);
        done += n;
        count_ += n;
        if (count_ == kRingSize) {
            Flush(reason);
            if (Failed() || header_.tape_number != start_tape || block_size_ != start_block)
                return false;
        }
    }
    return true;
}

void TapeArchiveWriter::Commit() {
    if (Failed() || committed_) return;
    // Set before any work, so that later writes are refused and a second Commit does nothing, even
    // if this one fails.
    committed_ = true;
    // Each pass builds a trailer for the current tape and tries to write it out. If the tape fills
    // up or cannot be used, the trailer is dropped and built again with the new values.
    for (;;) {
        const Common::Error reason = Error();
        ResetError();
        // The block size is settled before the trailer's padding is counted.
        if (on_tape_ == 0 && !tape_ready_) {
            PrepareTape(reason);
            if (broken_) return;
            if (Failed()) continue;
        }
        // All stream bytes of this tape, both those written and those still in the ring.
        const uint64_t p = on_tape_ + count_;
        const uint32_t n = header_.tape_number;
        const uint32_t b = block_size_;
        // The 48 are the header at the start of the tape and its copy at the end. With p = 100000,
        // one tape and blocks of 16384, fixed is 100060, which rounds up to 7 blocks or 114688
        // bytes, so the padding is 14628.
        const uint64_t fixed = p + 12ull * n + 48;
        const uint64_t padding = Processor::DivRoundUp(fixed, b) * b - fixed;
        std::vector<uint8_t> trailer(padding + 12ull * n + 24);
        uint8_t* q = trailer.data() + padding;
        for (const TapeEntry& e : entries_) {
            PutLe32(q, e.tape_id);
            PutLe64(q + 4, e.bytes);
            q += 12;
        }
        PutLe32(q, header_.tape_id);
        PutLe64(q + 4, p);
        q += 12;
        header_.Encode(q);
        // Reversed, the header ends exactly at the end of the last block, where AcceptTrailer can
        // find it before it knows anything else about the trailer.
        std::reverse(q, q + 24);

        bool ok = Append(trailer.data(), trailer.size(), reason, n, b);
        // The padding made header, stream and trailer a whole number of blocks, so flushing can
        // empty the ring completely.
        while (ok && count_ > 0) {
            const uint32_t before = count_;
            Flush(reason);
            if (Failed() || header_.tape_number != n || block_size_ != b) {
                ok = false;
            } else if (count_ == before) {
                // Whole blocks always remain; nothing written means a fault.
                RecordError(kWhere, 0x40003);
                broken_ = true;
            }
        }
        if (broken_) return;
        if (ok) break;
        // The trailer of this attempt leaves the ring; only stream bytes stay.
        if (header_.tape_number != n) {
            // Flush counted trailer bytes as stream bytes in this entry. With blocks of 32 and p =
            // 100, a tape full after 4 blocks holds 128 - 24 = 104 bytes: the entry is cut to 100
            // and nothing is left. Had it held only 72, the 28 stream bytes at the head of the
            // ring would go to the next tape.
            TapeEntry& full = entries_[n - 1];
            uint64_t left = 0;
            if (full.bytes <= p)
                left = p - full.bytes;
            else
                full.bytes = p;
            count_ = uint32_t(left);
        } else {
            // Same tape number, so no entry was added. If the first block failed, on_tape_ is
            // still 0 and all p stream bytes stay for the next try.
            count_ = uint32_t(p - on_tape_);
        }
    }
    Command(MTWEOF, 1, 0x40004);
    // A full tape reported here does no harm: the trailer is already written, and the reader also
    // accepts one without a filemark behind it.
    if (ErrorCode() == 0x40004) ResetError();
    Command(MTREW, 0, 0x40005);
}

// Split decides whether the next tape is taken without asking; PrepareTape uses that permission
// once. Other messages are refused, keeping an earlier error if there is one.
void TapeArchiveWriter::Control(control_message* message) {
    if (message->tag == ControlTag::Split) {
        start_without_asking_ = static_cast<SplitMessage*>(message)->same_medium != 0;
        return;
    }
    if (Succeeded()) RecordError(kWhere, 0x4000e);
}

// ---- reader ----

TapeArchiveReader::TapeArchiveReader(const DeviceRecord& record,
                                     std::unique_ptr<MultiFileArchiveCallBack> callback)
    : TapeArchiveReader(record, std::move(callback), false) {}

TapeArchiveReader::TapeArchiveReader(const DeviceRecord& record,
                                     std::unique_ptr<MultiFileArchiveCallBack> callback,
                                     bool for_writing)
    : callback_(std::move(callback)) {
    TapeDrive::Open(record, for_writing);
    if (Failed()) return;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kFirstBlockMax);
    } catch (const std::bad_alloc&) {
        RecordError(kWhere, 0x40006);
        return;
    }
    bool at_filemark = false;
    // The length of the first block is the block size of the whole archive; LoadTape later demands
    // the same of the other tapes.
    block_size_ = ReadFirstBlock(buffer.data(), kFirstBlockMax, at_filemark);
    if (Failed()) {
        if (DriveUnreadable(ErrorCode())) {
            Common::Error error(kWhere, 0x40011);
            error.Chain(TakeError());
            SetError(error);
        }
        return;
    }
    // The size test comes first, as it ensures that the buffer holds a complete header.
    if (!IsBlockSize(block_size_) || !first_header_.Decode(buffer.data()) ||
        first_header_.tape_number == 0) {
        RecordError(kWhere, 0x4000d);
        return;
    }
    const uint32_t n = first_header_.tape_number;
    const uint64_t trailer_bytes = 12ull * n + 24;
    if (trailer_bytes > kMaxTrailerBytes) {
        RecordError(kWhere, 0x4000d);
        return;
    }
    const uint64_t t_blocks = Processor::DivRoundUp(trailer_bytes, block_size_);
    // Tape numbers start at 1, indexes at 0. The tape in the drive is taken as the last one, since
    // only that one has a trailer.
    current_tape_ = n - 1;
    try {
        cache_.resize(block_size_);
    } catch (const std::bad_alloc&) {
        RecordError(kWhere, 0x40006);
        return;
    }

    bool accepted = false;
    bool end_of_data = false;
    int64_t f = 0;
    // Goes through the tape file by file, as each append leaves another file with its own trailer.
    // It does not stop at the first good one: a later trailer replaces it, and a bad later one
    // leaves it in force.
    while (Succeeded() && !end_of_data) {
        Command(MTSEEK, int32_t(f), 0x40005);
        Command(MTFSF, 1, 0x40002);
        bool after_filemark = true;
        if (ErrorCode() == 0x40002) {
            ResetError();
            end_of_data = true;
            after_filemark = false;
        }
        const int64_t p = Position();
        if (Failed()) break;
        // A filemark takes a block number too. Seven blocks 0 to 6 and a filemark at 7 give p = 8;
        // without the filemark p is 7, and adding 1 makes e - 1 the end of the data in both cases.
        const int64_t e = after_filemark ? p : p + 1;
        // The trailer buffer is sized only for a file that holds that many
        // blocks, so a damaged tape number cannot ask for a huge one.
        if (e - f > int64_t(t_blocks)) {
            // Goes to the first trailer block: with e = 8 and one trailer block, that is block 6.
            Command(MTSEEK, int32_t(e - 1 - int64_t(t_blocks)), 0x40005);
            const uint64_t want = t_blocks * block_size_;
            if (buffer.size() < want) {
                try {
                    buffer.resize(want);
                } catch (const std::bad_alloc&) {
                    RecordError(kWhere, 0x40006);
                    break;
                }
            }
            uint64_t got = 0;
            while (Succeeded() && got < want) {
                bool fm = false;
                const int64_t r = TapeDrive::Read(
                    buffer.data() + got, uint32_t(std::min<uint64_t>(want - got, 1u << 30)), fm);
                if (r <= 0) break;
                got += uint64_t(r);
            }
            if (got == want) {
                ResetError();
                if (AcceptTrailer(buffer.data(), want, e, t_blocks, after_filemark))
                    accepted = true;
            }
        }
        f = e;
    }
    // The search left the tape at some other place; -1 forces a seek before the next read.
    current_block_ = -1;
    if (accepted) {
        ResetError();
        return;
    }
    Common::Error error(kWhere, 0x40012);
    if (Failed()) error.Chain(TakeError());
    SetError(error);
}

TapeArchiveReader::~TapeArchiveReader() = default;

// Checks a candidate trailer and takes it over. The members are set only after the last test, so a
// refused trailer leaves an earlier accepted one intact.
bool TapeArchiveReader::AcceptTrailer(const uint8_t* data, uint64_t length, int64_t e,
                                      uint64_t t_blocks, bool after_filemark) {
    const uint32_t n = first_header_.tape_number;
    uint8_t reversed[24];
    std::reverse_copy(data + length - 24, data + length, reversed);
    TapeHeader h;
    if (!h.Decode(reversed) || std::memcmp(h.archive_id, first_header_.archive_id, 8) != 0 ||
        h.tape_number != n || h.tape_id != first_header_.tape_id)
        return false;
    const uint8_t* entries = data + length - 24 - 12ull * n;
    if (GetLe32(entries + 12ull * (n - 1)) != h.tape_id) return false;
    const uint64_t p = GetLe64(entries + 12ull * (n - 1) + 4);
    const uint64_t b = block_size_;
    // Keeps the sum in the next step from overflowing.
    if (p > UINT64_MAX / 2) return false;
    const uint64_t d = Processor::DivRoundUp(p + 12ull * n + 48, b);
    // The archive must end exactly where this file ends, counted from the start of the tape. With
    // p = 100000 and blocks of 16384, d is 7 and e must be 8. This refuses a trailer that was
    // copied or belongs to another position.
    if (d > 0xFFFFFFFFu || int64_t(d) != e - 1) return false;
    std::vector<uint64_t> offsets(n + 1, 0);
    std::vector<uint32_t> ids(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t bytes = GetLe64(entries + 12ull * i + 4);
        // Keeps the block numbers computed from stream offsets within 32 bits; the 24 are the
        // tape's header.
        if (bytes > 0xFFFFFFFFull * b - 24) return false;
        // The sum must stay a valid stream position.
        if (__builtin_add_overflow(offsets[i], bytes, &offsets[i + 1]) ||
            offsets[i + 1] > uint64_t(INT64_MAX))
            return false;
        ids[i] = GetLe32(entries + 12ull * i);
    }
    offsets_ = std::move(offsets);
    tape_ids_ = std::move(ids);
    tape_count_ = n;
    std::memcpy(cache_.data(), data, block_size_);
    // The first trailer block also holds the last stream bytes, so it is kept in the cache: block
    // 7 - 1 = 6 in the example above.
    cached_block_ = int64_t(d - t_blocks);
    // Without a filemark there is no extra block to skip, so the next file starts directly behind
    // the trailer.
    next_file_block_ = uint32_t(after_filemark ? e : e - 1);
    return true;
}

// Finds the last tape that starts at or before s. With offsets 0, 100, 100, 250, position 99 gives
// tape 0 and position 100 gives tape 2, passing over the empty tape 1. The end offset is left out
// of the search, so the result is a valid index.
uint32_t TapeArchiveReader::TapeOf(uint64_t s) const {
    auto it = std::upper_bound(offsets_.begin() + 1, offsets_.begin() + tape_count_, s);
    return uint32_t(it - offsets_.begin() - 1);
}

void TapeArchiveReader::LoadTape(uint32_t k) {
    if (Failed() || int64_t(k) == current_tape_) return;
    // Everything known about the drive is forgotten first, so a failure below cannot leave data of
    // the old tape in use.
    current_tape_ = current_block_ = cached_block_ = -1;
    bool at_filemark = false;
    const uint32_t length = ReadFirstBlock(cache_.data(), block_size_, at_filemark);
    if (Failed()) {
        if (DriveUnreadable(ErrorCode())) {
            Common::Error error(kWhere, 0x40011);
            error.Chain(TakeError());
            SetError(error);
        }
        return;
    }
    TapeHeader h;
    if (length == block_size_ && h.Decode(cache_.data()) &&
        std::memcmp(h.archive_id, first_header_.archive_id, 8) == 0 && h.tape_number == k + 1 &&
        h.tape_id == tape_ids_[k]) {
        // The first block is in the cache now, so a read that starts in it needs no seek back.
        cached_block_ = 0;
        current_tape_ = k;
        current_block_ = at_filemark ? -1 : 1;
        return;
    }
    RecordError(kWhere, 0x40011);  // another tape is in the drive
}

// Repeats until the right tape is in. Each failure of LoadTape is given to the callback as the
// reason, and its answer replaces the error. Without a callback the tape in the drive gets one
// try, and its error then ends the loop.
void TapeArchiveReader::RequestTape(uint32_t k) {
    while (current_tape_ != int64_t(k)) {
        if (callback_) SetError(callback_->RequestVolume(k + 1, Error()));
        if (Failed()) return;
        LoadTape(k);
    }
}

// Tape current_tape_ must be in the drive, and the range must be nonempty and lie on it. The
// header shifts positions by 24: byte 16360 of a tape is at 16384, the start of block 1 with that
// block size. Returns the number of bytes valid from the start of out.
uint64_t TapeArchiveReader::ReadOnTape(uint64_t s, uint8_t* out, uint64_t length) {
    const uint64_t b = block_size_;
    const uint64_t t = s - offsets_[current_tape_] + kTapeHeaderSize;
    int64_t i = int64_t(t / b);
    int64_t j = int64_t((t + length - 1) / b);
    uint64_t offset = t % b;
    uint64_t done = 0;
    // The last block of the range may be the cached one (the first block of
    // the tape trailer holds the last stream bytes): its part is copied
    // first, so that the blocks before it may use the cache and the drive
    // never reads that block again.
    uint64_t tail = 0;
    if (cached_block_ == j && i != j) {
        tail = (t + length - 1) % b + 1;
        std::memcpy(out + (length - tail), cache_.data(), tail);
        --j;
    }
    const uint64_t head = length - tail;
    while (Succeeded() && i <= j) {
        if (cached_block_ != i) {
            if (current_block_ != i) {
                Command(MTSEEK, int32_t(i), 0x40005);
                if (Failed()) {
                    current_block_ = -1;
                    break;
                }
                current_block_ = i;
            }
            bool at_filemark = false;
            // Needs a block start and room for a full block; partial blocks go through the cache
            // below. One read is limited to 1 GiB, so its length fits 32 bits.
            if (offset == 0 && head - done >= b) {
                // Whole blocks go straight into the caller's buffer.
                const uint64_t blocks = std::min<uint64_t>((head - done) / b, (1u << 30) / b);
                const int64_t got = TapeDrive::Read(out + done, uint32_t(blocks * b), at_filemark);
                const uint64_t g = got > 0 ? uint64_t(got) / b : 0;
                if (Succeeded() && g != blocks) RecordError(kWhere, 0x4000d);
                done += g * b;
                i += int64_t(g);
                // Past a filemark or after an error the drive's position no longer matches the
                // block count, so the next access must seek.
                current_block_ = (Failed() || at_filemark) ? -1 : i;
                continue;
            }
            const int64_t got = TapeDrive::Read(cache_.data(), block_size_, at_filemark);
            if (Succeeded() && got < int64_t(b)) RecordError(kWhere, 0x4000d);
            if (Failed()) {
                current_block_ = cached_block_ = -1;
                break;
            }
            cached_block_ = i;
            current_block_ = at_filemark ? -1 : i + 1;
        }
        // Only the first block can start at an offset; the last one is cut to what is still
        // wanted.
        const uint64_t take = std::min(b - offset, head - done);
        std::memcpy(out + done, cache_.data() + offset, take);
        done += take;
        offset = 0;
        ++i;
    }
    // The tail counts only when everything before it came.
    return done == head ? length : done;
}

// Reads across tapes and advances position_. On failure, count covers only the unbroken part from
// the start of the buffer.
void TapeArchiveReader::Read(void* buffer, uint32_t length, uint32_t& count) {
    count = 0;
    const uint64_t size = uint64_t(GetSize());
    if (Failed() || length == 0 || position_ < 0 || uint64_t(position_) >= size) return;
    const uint64_t total = std::min<uint64_t>(length, size - uint64_t(position_));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint64_t pos = uint64_t(position_);
    const uint32_t a = TapeOf(pos);
    const uint32_t b = TapeOf(pos + total - 1);
    const int64_t c = current_tape_;
    int64_t read_first = -1;
    // The part on the tape in the drive is read before any tape change.
    if (c >= 0 && int64_t(a) < c && c <= int64_t(b)) {
        const uint64_t lo = std::max(offsets_[c], pos);
        const uint64_t hi = std::min(offsets_[c + 1], pos + total);
        ReadOnTape(lo, out + (lo - pos), hi - lo);
        if (Failed()) return;
        read_first = c;
    }
    uint64_t remaining = total;
    for (uint32_t k = a; k <= b; ++k) {
        const uint64_t m = std::min(remaining, offsets_[k + 1] - uint64_t(position_));
        if (int64_t(k) != read_first) {
            RequestTape(k);
            if (Failed()) return;
            const uint64_t got = ReadOnTape(uint64_t(position_), out, m);
            if (Failed()) {
                count += uint32_t(got);
                position_ += int64_t(got);
                return;
            }
        }
        // Also done for the part read in advance, which is counted only now that the bytes before
        // it are there.
        out += m;
        count += uint32_t(m);
        position_ += int64_t(m);
        remaining -= m;
    }
}

void TapeArchiveReader::Control(control_message* message) {
    if (message->tag == ControlTag::ArchiveIdentity) {
        if (Failed()) return;
        auto* identity = static_cast<ArchiveIdentityMessage*>(message);
        identity->time_ms = 0;
        // The 8-byte archive id is handed over in two halves, which fill the two 4-byte fields.
        std::memcpy(&identity->archive_id, first_header_.archive_id, 4);
        std::memcpy(&identity->format_magic, first_header_.archive_id + 4, 4);
        return;
    }
    file_object::Control(message);
}

// ---- appender ----

TapeArchiveAppender::TapeArchiveAppender(const DeviceRecord& record,
                                         std::unique_ptr<MultiFileArchiveCallBack> read_callback,
                                         std::unique_ptr<MultiFileArchiveCallBack> write_callback,
                                         bool start_without_asking)
    : TapeArchiveReader(record, std::move(read_callback), true),
      TapeArchiveWriter(std::move(write_callback), start_without_asking) {
    if (Failed()) return;
    // Both bases have members of the same name, such as block_size_; the references choose which
    // one is meant.
    TapeArchiveReader& r = *this;
    TapeArchiveWriter& w = *this;
    const uint32_t n = r.tape_count_;
    const uint64_t b = r.block_size_;
    const uint64_t next = r.next_file_block_;
    const uint64_t last = r.offsets_[n] - r.offsets_[n - 1];
    // The reader accepted the trailer only when the archive fills the
    // blocks before the next file, so the distance is that of a trailer
    // and a filemark; checked all the same before it is narrowed.
    const uint64_t start = next * b - kTapeHeaderSize;
    if (next * b < kTapeHeaderSize + last || start - last > 0xFFFFFFFFull ||
        next > uint64_t(INT32_MAX)) {
        RecordError(kWhere, 0x4000d);
        return;
    }
    w.block_size_ = r.block_size_;
    std::memcpy(w.header_.archive_id, r.first_header_.archive_id, 8);
    w.header_.tape_number = n;
    w.header_.tape_id = r.tape_ids_[n - 1];
    w.entries_.clear();
    // The last tape is left out, as its entry is added by Flush when it fills up or by Commit in
    // the trailer.
    for (uint32_t i = 0; i + 1 < n; ++i)
        w.entries_.push_back({r.tape_ids_[i], r.offsets_[i + 1] - r.offsets_[i]});
    w.pending_seek_ = uint32_t(next);
    // Not 0, so Flush writes no new header and asks for no tape, but does the pending seek first.
    w.on_tape_ = start;
    w.tape_ready_ = true;
    padding_ = uint32_t(start - last);
}

TapeArchiveAppender::~TapeArchiveAppender() = default;

// The stream position at which appended bytes start, padding included. The result is 0 when no
// trailer was accepted.
uint64_t TapeArchiveAppender::AppendOffset() const {
    const TapeArchiveReader& r = *this;
    if (r.tape_count_ == 0) return 0;
    return r.offsets_[r.tape_count_ - 1] + uint64_t(r.next_file_block_) * r.block_size_ -
           kTapeHeaderSize;
}

void TapeArchiveAppender::Read(void* buffer, uint32_t length, uint32_t& count) {
    count = 0;
    // After the first write the tape has moved and the reader's table no longer describes the
    // archive.
    if (writing_) {
        if (Succeeded()) RecordError(kWhere, 0x4000e);
        return;
    }
    TapeArchiveReader::Read(buffer, length, count);
}

void TapeArchiveAppender::Write(const void* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (padding_ != 0) {
        // The padding must be counted before anything follows it.
        if (Succeeded()) RecordError(kWhere, 0x4000e);
        return;
    }
    writing_ = true;
    TapeArchiveWriter::Write(data, length, written);
}

void TapeArchiveAppender::SetSize(int64_t) {
    if (Succeeded()) RecordError(kWhere, 0x4000e);
}

void TapeArchiveAppender::Commit() {
    // Set even if nothing was written, since the new trailer alone already changes the tape.
    writing_ = true;
    TapeArchiveWriter::Commit();
}

void TapeArchiveAppender::Control(control_message* message) {
    if (message->tag == ControlTag::WritePadding) {
        // Hands over the size of the gap and clears it; Write refuses data as long as it is not 0.
        static_cast<WritePaddingMessage*>(message)->written = padding_;
        padding_ = 0;
        if (Succeeded()) RecordError(kWhere, 0x4000e);
        return;
    }
    // The same message can mean different things to the two bases, so the current mode decides
    // which one gets it.
    if (writing_)
        TapeArchiveWriter::Control(message);
    else
        TapeArchiveReader::Control(message);
}

std::unique_ptr<TapeArchiveWriter> CreateTapeArchiveWriter(
    const DeviceRecord& record, std::unique_ptr<MultiFileArchiveCallBack> callback,
    bool start_without_asking) {
    std::unique_ptr<TapeArchiveWriter> writer(
        new (std::nothrow) TapeArchiveWriter(record, std::move(callback), start_without_asking));
    // A failed open gives null just as a failed allocation does; the error itself is lost with the
    // object.
    if (writer && writer->Failed()) writer.reset();
    return writer;
}

std::unique_ptr<TapeArchiveReader> CreateTapeArchiveReader(
    const DeviceRecord& record, std::unique_ptr<MultiFileArchiveCallBack> callback,
    Common::Error& error) {
    error.Reset();
    std::unique_ptr<TapeArchiveReader> reader(new (std::nothrow)
                                                  TapeArchiveReader(record, std::move(callback)));
    if (!reader) {
        error = Common::Error(kWhere, 0x40006);
        return nullptr;
    }
    if (reader->Failed()) {
        // Copied before the reset, because the error belongs to the reader being destroyed.
        error = reader->Error();
        reader.reset();
    }
    return reader;
}

std::unique_ptr<TapeArchiveAppender> CreateTapeArchiveAppender(
    const DeviceRecord& record, std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool start_without_asking,
    Common::Error& error) {
    error.Reset();
    std::unique_ptr<TapeArchiveAppender> appender(new (std::nothrow) TapeArchiveAppender(
        record, std::move(read_callback), std::move(write_callback), start_without_asking));
    if (!appender) {
        error = Common::Error(kWhere, 0x40006);
        return nullptr;
    }
    // The constructor has run both bases by now, so this covers a drive that did not open, a
    // missing trailer and a ring that could not be allocated.
    if (appender->Failed()) {
        error = appender->Error();
        appender.reset();
    }
    return appender;
}

}  // namespace backupmedia

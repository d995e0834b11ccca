#include "recovery/flitback/disk_biw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "processor/error.h"
#include "recovery/flitback/errors_flitback.h"

namespace Flitback {

namespace {

// Unrestored blocks are copied in runs of about this many bytes, so that a
// large read of a fresh region costs few requests and bounded memory.
constexpr uint64_t kRunBytes = 1024 * 1024;

[[noreturn]] void Refuse(uint64_t where, uint32_t number, const char* why) {
    throw Common::Error(where, number, why);
}

}  // namespace

disk_biw::disk_biw(Fdisk::SimpleDisk* source, Fdisk::SimpleDisk* target, uint64_t block_size,
                   uint64_t target_offset, uint64_t prefix, std::unique_ptr<Bitmap> restored)
    : source_(source), target_(target), target_offset_(target_offset), block_size_(block_size) {
    if (!source_ || !target_)
        Refuse(COMMON_HERE, Err::BadDiskLayout,
               "The copy-on-read disk needs a source and a target.");
    if (block_size_ == 0)
        Refuse(COMMON_HERE, Err::BadDiskLayout, "The block size of the copy-on-read disk is 0.");
    if (source_->SectorSize() == 0 || source_->SectorSize() != target_->SectorSize())
        Refuse(COMMON_HERE, Err::BadDiskLayout,
               "The source and the target of the copy-on-read disk differ in sector size.");
    source_sectors_ = source_->SectorCount();
    uint64_t bits = source_sectors_ / block_size_ + 1;
    if (bits > UINT32_MAX)
        Refuse(COMMON_HERE, Err::BadDiskLayout,
               "The volume has more blocks than the bitmap file can count.");
    uint64_t target_sectors = target_->SectorCount();
    if (target_offset_ > target_sectors || source_sectors_ > target_sectors - target_offset_)
        Refuse(COMMON_HERE, Err::BadDiskLayout, "The volume does not fit on the target disk.");
    if (prefix > source_sectors_)
        Refuse(COMMON_HERE, Err::BadDiskLayout,
               "The restored start of the volume lies past its end.");
    if (restored && restored->Size() != bits)
        Refuse(COMMON_HERE, Err::BitmapSizeMismatch,
               "The restored-block bitmap does not match the volume.");

    SetUp(source_->SectorSize(), source_->LastSector(), target_->GetGeometry());
    read_.Init(bits);
    restored_ = restored ? std::move(restored) : std::make_unique<Bitmap>(bits);
    if (prefix) restored_->SetRange(0, prefix / block_size_, true);
}

uint64_t disk_biw::BlockEnd(uint64_t b) const {
    uint64_t start = BlockStart(b);
    if (start >= source_sectors_) return source_sectors_;
    return source_sectors_ - start < block_size_ ? source_sectors_ : start + block_size_;
}

Common::Error disk_biw::TargetIo(int op, uint64_t first, void* buffer, uint64_t count) {
    if (first > UINT64_MAX - target_offset_) return Common::Error(COMMON_HERE, Err::RangeOverflow);
    return target_->IoOp(op, first + target_offset_, buffer, count);
}

Common::Error disk_biw::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    if (op != kRead && op != kWrite) return TargetIo(op, first, buffer, count);
    if (count == 0) return Common::Error();
    if (first > UINT64_MAX - count) return Common::Error(COMMON_HERE, Err::RangeOverflow);
    uint64_t end = first + count;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // What lies past the volume is the target's alone.
    if (first >= source_sectors_) return TargetIo(op, first, buffer, count);
    uint64_t inside = std::min(end, source_sectors_) - first;
    Common::Error e =
        op == kRead ? ReadInside(first, bytes, inside) : WriteInside(first, bytes, inside);
    if (e || inside == count) return e;
    return TargetIo(op, first + inside, bytes + inside * SectorSize(), count - inside);
}

Common::Error disk_biw::FetchBlocks(uint64_t b, uint64_t e, uint8_t* buffer) {
    uint64_t start = BlockStart(b);
    uint64_t sectors = BlockEnd(e - 1) - start;
    if (Common::Error err = source_->IoOp(kRead, start, buffer, sectors)) return err;
    read_.SetRange(b, e, true);
    if (pass_through_) return Common::Error();
    if (Common::Error err = TargetIo(kWrite, start, buffer, sectors)) return err;
    restored_->SetRange(b, e, true);
    return Common::Error();
}

Common::Error disk_biw::ReadInside(uint64_t first, uint8_t* buffer, uint64_t count) {
    const uint64_t ss = SectorSize();
    const uint64_t end = first + count;
    const uint64_t last_block = BlockOf(end - 1);
    const uint64_t run_blocks = std::max<uint64_t>(1, kRunBytes / ss / block_size_);
    std::vector<uint8_t> run;
    uint64_t b = BlockOf(first);
    while (b <= last_block) {
        bool restored = restored_->Test(b);
        uint64_t e = b + 1;
        while (e <= last_block && restored_->Test(e) == restored &&
               (restored || e - b < run_blocks))
            ++e;
        uint64_t from = std::max(first, BlockStart(b));
        uint64_t to = std::min(end, BlockEnd(e - 1));
        uint8_t* out = buffer + (from - first) * ss;
        if (restored) {
            if (Common::Error err = TargetIo(kRead, from, out, to - from)) return err;
        } else {
            run.resize((BlockEnd(e - 1) - BlockStart(b)) * ss);
            if (Common::Error err = FetchBlocks(b, e, run.data())) return err;
            std::memcpy(out, run.data() + (from - BlockStart(b)) * ss, (to - from) * ss);
        }
        b = e;
    }
    return Common::Error();
}

Common::Error disk_biw::WriteInside(uint64_t first, const uint8_t* buffer, uint64_t count) {
    const uint64_t ss = SectorSize();
    const uint64_t end = first + count;
    const uint64_t b0 = BlockOf(first);
    const uint64_t b1 = BlockOf(end - 1);

    // One piece of the write as it goes to the target: the blocks [mark_from,
    // mark_to) count restored once it is there.
    struct Piece {
        uint64_t first;
        uint64_t count;
        const uint8_t* data;
        uint64_t mark_from;
        uint64_t mark_to;
    };
    std::vector<Piece> pieces;
    std::vector<uint8_t> head, tail;

    // A block the write covers only in part: written as it is when the block
    // is on the target already, else completed from the source first.
    auto partial = [&](uint64_t b, std::vector<uint8_t>& whole) -> Common::Error {
        uint64_t from = std::max(first, BlockStart(b));
        uint64_t to = std::min(end, BlockEnd(b));
        const uint8_t* data = buffer + (from - first) * ss;
        if (restored_->Test(b)) {
            pieces.push_back({from, to - from, data, b, b});
            return Common::Error();
        }
        whole.resize((BlockEnd(b) - BlockStart(b)) * ss);
        if (Common::Error e =
                source_->IoOp(kRead, BlockStart(b), whole.data(), BlockEnd(b) - BlockStart(b)))
            return e;
        read_.Assign(b, true);
        std::memcpy(whole.data() + (from - BlockStart(b)) * ss, data, (to - from) * ss);
        pieces.push_back({BlockStart(b), BlockEnd(b) - BlockStart(b), whole.data(), b, b + 1});
        return Common::Error();
    };
    auto is_partial = [&](uint64_t b) { return first > BlockStart(b) || end < BlockEnd(b); };

    bool head_partial = is_partial(b0);
    bool tail_partial = b1 != b0 && is_partial(b1);
    if (head_partial)
        if (Common::Error e = partial(b0, head)) return e;
    uint64_t m0 = head_partial ? b0 + 1 : b0;
    uint64_t m1 = tail_partial ? b1 : b1 + 1;
    if (m0 < m1) {
        uint64_t from = BlockStart(m0);
        pieces.push_back({from, BlockEnd(m1 - 1) - from, buffer + (from - first) * ss, m0, m1});
    }
    if (tail_partial)
        if (Common::Error e = partial(b1, tail)) return e;

    // Every completion was read: now the target is written, piece by piece.
    for (const Piece& p : pieces) {
        if (Common::Error e = TargetIo(kWrite, p.first, const_cast<uint8_t*>(p.data), p.count))
            return e;
        restored_->SetRange(p.mark_from, p.mark_to, true);
    }
    return Common::Error();
}

}  // namespace Flitback

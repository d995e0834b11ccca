/*
 * Keeps a whole registry hive in one byte vector and serves cells from it by offset. Validate
 * walks the bins once and records where each ends; GetCell relies on that list for its bounds, and
 * Read, Write and Free go through GetCell. Allocate places new cells at a cursor in the last bin
 * and appends a bin when the cell does not fit. Commit takes a copy with a refreshed base block
 * from Image, writes it to a temporary file and lets Replace rename it. The folder object
 * remembers errors, so they are reset after a step that may fail.
 */
#include "registry/hive_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "file/dir.h"
#include "file/file_object.h"
#include "processor/byte_order.h"

namespace Registry {

using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

// The header fills the first 32 bytes of a bin, so no cell has offset 0 and Allocate can use 0 for
// failure.
constexpr uint32_t kBinHeader = 32;
// The largest hive whose bins-length field still fits.
constexpr uint64_t kMaxImage = uint64_t(kBaseBlockSize) + 0xFFFFF000ull;
// Chunk of one write of the commit.
constexpr uint32_t kWriteChunk = 1u << 20;

void SetWhy(std::string* why, const char* text) {
    if (why) *why = text;
}

// Rounds up to a multiple of unit: 5000 with unit 4096 gives 8192, and 4096 stays 4096.
uint64_t RoundUp(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

bool WriteAll(ro_file* file, const uint8_t* data, uint64_t length) {
    while (length) {
        uint32_t part = uint32_t(std::min<uint64_t>(length, kWriteChunk));
        uint32_t count = 0;
        file->Write(data, part, count);
        // A short write counts as a failure even when the stream reports no error, as on a full
        // disk.
        if (file->Failed() || count != part) return false;
        data += part;
        length -= part;
    }
    return true;
}

}  // namespace

// The 127 words cover bytes 0 to 507; the stored checksum at 508 is outside them, so it can be
// computed before or after that field is set.
uint32_t BaseBlockChecksum(const uint8_t* block) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 127; ++i) sum ^= GetLe32(block + 4 * i);
    if (sum == 0) return 1;
    if (sum == 0xFFFFFFFF) return 0xFFFFFFFE;
    return sum;
}

// Does not commit: changes still pending at this point are lost with the image. The folder handle
// is null for a store made by OpenImage.
HiveStore::~HiveStore() {
    delete dir_;
}

std::unique_ptr<HiveStore> HiveStore::Open(rio_dir* dir, const std::u16string& name, bool read_only,
                                           std::string* why) {
    if (!dir || name.empty()) {
        SetWhy(why, "no folder or no file name");
        return nullptr;
    }
    std::unique_ptr<HiveStore> store(new HiveStore);
    // The store needs its own handle on the folder, because Commit may run long after the caller's
    // object is gone.
    i_dir* self = dir->OpenDirectory(u".");
    store->dir_ = dynamic_cast<rio_dir*>(self);
    if (!store->dir_) {
        delete self;
        dir->ResetError();
        SetWhy(why, "the folder cannot be opened again");
        return nullptr;
    }
    store->name_ = name;
    store->read_only_ = read_only;
    ri_file* file = store->dir_->OpenFile(name.c_str(), false);
    if (!file) {
        // A commit stopped between setting the old hive aside and naming the
        // new one: the old hive is taken back (read from where it is when
        // the open is read-only).
        store->dir_->ResetError();
        std::u16string aside = SetAsideName(name);
        if (read_only) {
            file = store->dir_->OpenFile(aside.c_str(), false);
        } else {
            // The rename's result is not examined. If there is no set-aside hive, the open that
            // follows fails and gives the reason.
            store->dir_->Rename(aside.c_str(), name.c_str());
            store->dir_->ResetError();
            file = store->dir_->OpenFile(name.c_str(), false);
        }
    }
    if (!file) {
        store->dir_->ResetError();
        SetWhy(why, "the hive file cannot be opened");
        return nullptr;
    }
    bool read = false;
    try {
        int64_t size = file->GetSize();
        // Lets the file exceed the largest hive by up to 256 MiB, since Validate cuts off what
        // follows the last bin.
        if (size >= 0 && uint64_t(size) <= kMaxImage + 0x10000000ull && file->Succeeded()) {
            store->image_.resize(size_t(size));
            uint64_t done = 0;
            read = file->SeekSet(0) == 0 && file->Succeeded();
            while (read && done < uint64_t(size)) {
                uint32_t part = uint32_t(std::min<uint64_t>(uint64_t(size) - done, kWriteChunk));
                uint32_t count = 0;
                file->Read(store->image_.data() + done, part, count);
                if (file->Failed() || count != part) read = false;
                done += count;
            }
        }
    } catch (const std::bad_alloc&) {
        read = false;
    }
    delete file;
    if (!read) {
        SetWhy(why, "the hive file cannot be read");
        return nullptr;
    }
    if (!store->Validate(why)) return nullptr;
    return store;
}

std::unique_ptr<HiveStore> HiveStore::OpenImage(std::vector<uint8_t> image, bool read_only,
                                                std::string* why) {
    std::unique_ptr<HiveStore> store(new HiveStore);
    store->image_ = std::move(image);
    store->read_only_ = read_only;
    if (!store->Validate(why)) return nullptr;
    return store;
}

// The length check comes first, so that the base block and the first bin header can be read
// without further tests. The bins are walked before the root is looked up, because GetCell needs
// bin_ends_.
bool HiveStore::Validate(std::string* why) {
    uint64_t size = image_.size();
    if (size < uint64_t(kBaseBlockSize) + kBinBlock || size % kBinBlock != 0) {
        SetWhy(why, "the file length is not a whole number of 4096-byte blocks");
        return false;
    }
    const uint8_t* base = image_.data();
    if (std::memcmp(base, "regf", 4) != 0) return SetWhy(why, "no \"regf\" signature"), false;
    if (BaseBlockChecksum(base) != GetLe32(base + 508))
        return SetWhy(why, "wrong base block checksum"), false;
    if (GetLe32(base + 4) != GetLe32(base + 8))
        return SetWhy(why, "unequal sequence numbers (an unfinished write)"), false;
    if (GetLe32(base + 20) != 1) return SetWhy(why, "major version is not 1"), false;
    minor_ = GetLe32(base + 24);
    if (minor_ < 1 || minor_ > 5) return SetWhy(why, "minor version is not 1 to 5"), false;
    if (GetLe32(base + 32) != 1) return SetWhy(why, "format word is not 1"), false;
    uint64_t bins = GetLe32(base + 40);
    if (bins == 0 || bins % kBinBlock != 0 || kBaseBlockSize + bins > size)
        return SetWhy(why, "bins length does not fit the file"), false;
    // Bytes after the last bin are not part of the hive; a commit drops them.
    image_.resize(size_t(kBaseBlockSize + bins));
    uint64_t at = kBaseBlockSize;
    while (at < image_.size()) {
        const uint8_t* bin = image_.data() + at;
        if (image_.size() - at < kBinHeader || std::memcmp(bin, "hbin", 4) != 0)
            return SetWhy(why, "a bin has no \"hbin\" signature"), false;
        // A bin records its own distance from the first bin: one that follows a single 4096-byte
        // bin lies at image position 8192 and must say 4096. The minimum size also makes the walk
        // move forward each time, and the upper limit makes it end exactly at the image's end.
        uint64_t offset = GetLe32(bin + 4), bin_size = GetLe32(bin + 8);
        if (offset != at - kBaseBlockSize || bin_size < kBinBlock || bin_size % kBinBlock != 0 ||
            bin_size > image_.size() - at)
            return SetWhy(why, "a bin's offset or size is wrong"), false;
        at += bin_size;
        bin_ends_.push_back(at);
    }
    old_bins_end_ = image_.size();
    root_ = GetLe32(base + 36);
    Cell cell;
    if (root_ == 0 || !GetCell(root_, cell) || cell.length < 76 ||
        std::memcmp(cell.data, "nk", 2) != 0)
        return SetWhy(why, "no root key"), false;
    return true;
}

// The pointer handed out points into image_. Allocate may grow that vector and move it, so a Cell
// must be fetched again after an allocation.
bool HiveStore::GetCell(uint64_t offset, Cell& cell) {
    if (offset == 0 || offset >= 0x80000000ull) return false;
    uint64_t at = kBaseBlockSize + offset;
    // Finds the first bin end beyond the position. A position equal to one bin's end therefore
    // belongs to the next bin, where the header test below refuses it.
    auto it = std::upper_bound(bin_ends_.begin(), bin_ends_.end(), at);
    if (it == bin_ends_.end()) return false;
    uint64_t end = *it;
    uint64_t start = it == bin_ends_.begin() ? kBaseBlockSize : *(it - 1);
    if (at < start + kBinHeader || end - at < 4) return false;
    // The size word is negative for an allocated cell and counts itself: 0xFFFFFFF0 is -16, a cell
    // of 16 bytes with 12 bytes of data. Widening to 64 bits keeps the negation from overflowing.
    int64_t size = int32_t(GetLe32(image_.data() + at));
    if (size >= 0) return false;  // free
    uint64_t length = uint64_t(-size);
    if (length < 4 || length > end - at) return false;
    cell.data = image_.data() + at + 4;
    cell.length = uint32_t(length - 4);
    return true;
}

bool HiveStore::Read(uint64_t offset, uint32_t at, void* buffer, uint32_t length) {
    Cell cell;
    // The sum is made in 64 bits, so a large position plus a length cannot wrap round and pass the
    // test.
    if (!GetCell(offset, cell) || uint64_t(at) + length > cell.length) return false;
    if (length) std::memcpy(buffer, cell.data + at, length);
    return true;
}

bool HiveStore::Write(uint64_t offset, uint32_t at, const void* buffer, uint32_t length) {
    if (read_only_) return false;
    Cell cell;
    if (!GetCell(offset, cell) || uint64_t(at) + length > cell.length) return false;
    if (length) std::memcpy(cell.data + at, buffer, length);
    changed_ = true;
    return true;
}

// Appends a bin of whole blocks holding one free cell and makes it the bin that Allocate fills.
// Nothing is changed when the size limit or memory stands in the way.
bool HiveStore::NewBin(uint64_t blocks) {
    uint64_t bin_size = blocks * kBinBlock;
    uint64_t at = image_.size();
    if (blocks == 0 || bin_size > kMaxImage || at + bin_size > kMaxImage) return false;
    try {
        image_.resize(size_t(at + bin_size), 0xFF);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* bin = image_.data() + at;
    std::memcpy(bin, "hbin", 4);
    PutLe32(bin + 4, uint32_t(at - kBaseBlockSize));
    PutLe32(bin + 8, uint32_t(bin_size));
    PutLe32(bin + 12, 0);
    PutLe32(bin + 16, 0);
    PutLe32(bin + 20, kBinHeader);
    std::memcpy(bin + 24, "smba", 4);
    PutLe32(bin + 28, uint32_t(bin_size));
    // A positive size marks the cell as free. In a one-block bin it is 4096 - 32 = 4064 bytes.
    PutLe32(bin + kBinHeader, uint32_t(bin_size - kBinHeader));
    bin_ends_.push_back(at + bin_size);
    last_bin_ = at;
    cursor_ = kBinHeader;
    changed_ = true;
    return true;
}

// Lets allocation continue in a partly filled bin, so that reopening a hive for small changes does
// not add a block each time. Any doubt about the bin gives false, and Allocate then starts a new
// one.
bool HiveStore::ResumeLastBin() {
    // The last bin of a hive written here: one block, marked, and its
    // recorded cursor on the free cell that fills the rest.
    if (bin_ends_.empty() || image_.size() != old_bins_end_) return false;
    uint64_t at = image_.size() - kBinBlock;
    const uint8_t* bin = image_.data() + at;
    if (std::memcmp(bin, "hbin", 4) != 0 || GetLe32(bin + 8) != kBinBlock ||
        std::memcmp(bin + 24, "smba", 4) != 0)
        return false;
    uint32_t cursor = GetLe32(bin + 20);
    if (cursor < kBinHeader || cursor > kBinFillLimit || cursor % 8 != 0) return false;
    // The cell at the cursor must be free and reach exactly to the block's end: a cursor of 96
    // needs a size of 4000. The word after it must still hold the 0xFF fill of NewBin.
    if (GetLe32(bin + cursor) != kBinBlock - cursor || GetLe32(bin + cursor + 4) != 0xFFFFFFFF)
        return false;
    last_bin_ = at;
    cursor_ = cursor;
    return true;
}

// Works only forward from the cursor; cells released by Free are not searched or reused.
uint32_t HiveStore::Allocate(uint64_t length) {
    if (read_only_) return 0;
    // The size word is added and the cell rounded to 8 bytes: 100 bytes of data take a cell of
    // 104, and 101 take 112.
    uint64_t cell = RoundUp(length + 4, 8);
    // The length limit keeps the cell size within a positive 32-bit number, which the negation
    // below needs. It also refuses lengths so large that the rounding above wrapped.
    if (length > 0x7FFFFF00ull || cell > kMaxImage) return 0;
    if (!cursor_ && !tried_resume_) {
        tried_resume_ = true;
        ResumeLastBin();
    }
    if (!cursor_ || length + cursor_ + 4 > kBinFillLimit) {
        // The extra 4 bytes leave room for the size word of the free cell behind the new one. For
        // 4060 bytes of data the cell is 4064, and 32 + 4064 + 4 = 4100 needs two blocks.
        uint64_t blocks = RoundUp(kBinHeader + cell + 4, kBinBlock) / kBinBlock;
        if (!NewBin(blocks)) return 0;
    }
    // Taken only after NewBin, whose resize may have moved the image.
    uint8_t* bin = image_.data() + last_bin_;
    uint32_t bin_size = GetLe32(bin + 8);
    uint64_t offset = last_bin_ - kBaseBlockSize + cursor_;
    PutLe32(bin + cursor_, uint32_t(-int32_t(cell)));
    cursor_ += uint32_t(cell);
    // What remains becomes one free cell, so the cells still cover the bin without a gap. The
    // cursor stored in the header is what ResumeLastBin reads after a later open.
    if (bin_size - cursor_ >= 4) PutLe32(bin + cursor_, bin_size - cursor_);
    PutLe32(bin + 20, cursor_);
    changed_ = true;
    return uint32_t(offset);
}

// Flips the size word back to positive: 12 data bytes were stored as -16 and become 16.
// Neighbouring free cells are not merged.
bool HiveStore::Free(uint64_t offset) {
    if (read_only_) return false;
    Cell cell;
    if (!GetCell(offset, cell)) return false;
    PutLe32(cell.data - 4, cell.length + 4);
    changed_ = true;
    return true;
}

// An unchanged hive is copied byte for byte. Otherwise the bins length and time stamp are updated
// first and the checksum last, because it covers both. The two sequence numbers are left equal, as
// Validate demands.
std::vector<uint8_t> HiveStore::Image() const {
    std::vector<uint8_t> out = image_;
    uint8_t* base = out.data();
    if (changed_) {
        PutLe32(base + 40, uint32_t(out.size() - kBaseBlockSize));
        uint64_t stamp = GetLe64(base + 12);
        if (stamp != 0) PutLe64(base + 12, stamp + 1);
        PutLe32(base + 508, BaseBlockChecksum(base));
    }
    return out;
}

std::u16string HiveStore::TemporaryName(const std::u16string& name) {
    return name + u".new";
}
std::u16string HiveStore::SetAsideName(const std::u16string& name) {
    return name + u".old";
}

bool HiveStore::Replace(const std::u16string& temporary) {
    dir_->Rename(temporary.c_str(), name_.c_str());
    bool ok = dir_->Succeeded();
    // Reset after each step, once its result has been read, so that the next Succeeded speaks only
    // of its own rename.
    dir_->ResetError();
    if (ok) return true;
    // A file system that renames nothing over an existing name: the old hive
    // is set aside first and removed only once the new one has its name. A
    // stop in between leaves the old hive under the set-aside name, which
    // the next open takes back.
    std::u16string aside = SetAsideName(name_);
    // A set-aside file left by an earlier run would block the rename below on a file system that
    // does not replace existing names.
    dir_->RemoveFile(aside.c_str());
    dir_->ResetError();
    dir_->Rename(name_.c_str(), aside.c_str());
    ok = dir_->Succeeded();
    dir_->ResetError();
    if (!ok) return false;
    dir_->Rename(temporary.c_str(), name_.c_str());
    ok = dir_->Succeeded();
    dir_->ResetError();
    if (!ok) {
        // Gives the old hive its name back. Should this fail too, it stays under the set-aside
        // name, where Open looks for it.
        dir_->Rename(aside.c_str(), name_.c_str());
        dir_->ResetError();
        return false;
    }
    dir_->RemoveFile(aside.c_str());
    dir_->ResetError();
    return true;
}

bool HiveStore::Commit(std::string* why) {
    if (read_only_) return SetWhy(why, "the hive is read-only"), false;
    // Tested before the folder, so an unchanged image without a file also commits successfully.
    if (!changed_) return true;
    if (!dir_) return SetWhy(why, "the hive has no file"), false;
    std::vector<uint8_t> image;
    try {
        image = Image();
    } catch (const std::bad_alloc&) {
        return SetWhy(why, "no memory for the new hive"), false;
    }
    std::u16string temporary = TemporaryName(name_);
    dir_->RemoveFile(temporary.c_str());
    dir_->ResetError();
    ro_file* file = opener_ ? opener_(dir_, temporary.c_str())
                            : dir_->CreateFile(temporary.c_str(), false, nullptr);
    if (!file) {
        dir_->ResetError();
        return SetWhy(why, "the new hive cannot be created"), false;
    }
    // The bins first and the base block last, so that even the copy is
    // never a header over bins not yet written.
    bool ok = file->SeekSet(kBaseBlockSize) == kBaseBlockSize && file->Succeeded() &&
              WriteAll(file, image.data() + kBaseBlockSize, image.size() - kBaseBlockSize);
    if (ok) {
        // The bins are flushed before the base block is written, so that the order holds beyond
        // the stream's own buffer.
        file->Flush();
        ok = file->Succeeded() && file->SeekSet(0) == 0 && file->Succeeded() &&
             WriteAll(file, image.data(), kBaseBlockSize);
    }
    if (ok) {
        file->Flush();
        ok = file->Succeeded();
    }
    // The stream must be closed before Replace, since some systems refuse to rename a file that is
    // open.
    delete file;
    if (ok) {
        ok = Replace(temporary);
        if (!ok) SetWhy(why, "the new hive cannot take the old one's place");
    } else {
        SetWhy(why, "the new hive cannot be written");
    }
    if (!ok) {
        dir_->RemoveFile(temporary.c_str());
        dir_->ResetError();
        return false;
    }
    // Only the base block differs between the copy and the image, so copying it back brings memory
    // in line with the file. The next commit then counts the time stamp on from the one just
    // written.
    std::memcpy(image_.data(), image.data(), kBaseBlockSize);
    changed_ = false;
    return true;
}

}  // namespace Registry

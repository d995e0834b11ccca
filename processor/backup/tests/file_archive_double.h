// A stand-in for the file-level archive until its library installs the
// real builder and reader: an archive of this kind is the bytes "FLD1", a
// slot count and per slot its time (ms), identifier and type, written
// through the media writer and committed when the builder goes.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "backup/file_writer/multi_volume_writer.h"
#include "processor/backup/file_archive.h"
#include "processor/byte_order.h"

namespace ArchiveTest {

// One archive record in memory. On the media it takes 28 bytes, 8 for the time, 16 for the
// identifier and 4 for the type, copied field by field so that struct padding never reaches the
// archive.
struct FileSlot {
    int64_t milliseconds;
    uint8_t id[16];
    uint32_t type;
};

// Lays out an 8-byte header, the signature and the little-endian count, then the records back to
// back. Two slots give 8 + 2 * 28 = 64 bytes, the second starting at offset 36.
// SlotFactory::CreateReader parses the same offsets, so change both together.
inline std::vector<uint8_t> EncodeSlots(const std::vector<FileSlot>& slots) {
    std::vector<uint8_t> b(8 + slots.size() * 28);
    std::memcpy(b.data(), "FLD1", 4);
    Processor::Bytes::PutLe32(b.data() + 4, uint32_t(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i) {
        uint8_t* p = b.data() + 8 + i * 28;
        Processor::Bytes::PutLe64(p, uint64_t(slots[i].milliseconds));
        std::memcpy(p + 8, slots[i].id, 16);
        Processor::Bytes::PutLe32(p + 24, slots[i].type);
    }
    return b;
}

class SlotReader : public DaProcessor::FileBackupReader {
public:
    explicit SlotReader(std::vector<FileSlot> slots) : slots_(std::move(slots)) {}
    bool CheckPassword(const uint8_t*, size_t length) override { return length == 0; }
    uint32_t SlotCount() override { return uint32_t(slots_.size()); }
    // Slots are numbered from 1: slot 1 is slots_[0]. Zero or a number past the count answers
    // false and leaves out untouched.
    bool GetSlot(uint32_t slot, DaProcessor::FileBackupSlot& out) override {
        if (slot == 0 || slot > slots_.size()) return false;
        out.timeMilliseconds = slots_[slot - 1].milliseconds;
        std::memcpy(out.id, slots_[slot - 1].id, 16);
        out.type = slots_[slot - 1].type;
        return true;
    }
    // The handle is the slot's number, index + 1, which keeps 0 free for "not found". With
    // duplicate identifiers the first slot wins.
    DaProcessor::PitHandle FindPit(const uint8_t (&id)[16]) override {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (std::memcmp(slots_[i].id, id, 16) == 0) return i + 1;
        return 0;
    }

    void Cancel() override { cancelled = true; }
    // Atomic because Cancel may come from another thread than the one reading. The flag stops
    // nothing by itself; whoever verifies must look at it.
    std::atomic<bool> cancelled{false};

private:
    std::vector<FileSlot> slots_;
};

class SlotBuilder : public DaProcessor::FileBackupBuilder {
public:
    explicit SlotBuilder(std::unique_ptr<o_file> media) : media_(std::move(media)) {}
    bool SetPassword(const uint8_t*, size_t) override { return true; }
    // Writes one slot and commits the archive.
    bool Write(const FileSlot& slot) {
        const std::vector<uint8_t> b = EncodeSlots({slot});
        uint32_t done = 0;
        media_->Write(b.data(), uint32_t(b.size()), done);
        media_->Flush();
        // A short write counts as a failure too, even if the media reports no error.
        return media_->Succeeded() && done == b.size();
    }

private:
    std::unique_ptr<o_file> media_;
};

class SlotFactory : public DaProcessor::FileArchiveFactory {
public:
    std::unique_ptr<DaProcessor::FileBackupBuilder> CreateBuilder(std::unique_ptr<o_file>& media,
                                                                  uint32_t mode) override {
        // Refused before the move, so the caller still owns its media.
        if (mode != 0) return nullptr;
        return std::make_unique<SlotBuilder>(std::move(media));
    }
    std::unique_ptr<DaProcessor::FileBackupReader> CreateReader(
        std::unique_ptr<ri_file>& media) override {
        uint8_t head[8];
        uint32_t got = 0;
        media->SeekSet(0);
        media->Read(head, 8, got);
        // Not this kind of archive: the error is cleared and the position rewound, so the caller
        // gets its media back readable from the start.
        if (media->Failed() || got != 8 || std::memcmp(head, "FLD1", 4) != 0) {
            media->ResetError();
            media->SeekSet(0);
            return nullptr;
        }
        const uint32_t count = Processor::Bytes::GetLe32(head + 4);
        // Bounds the allocation below to 28000 bytes, whatever count the header claims.
        if (count > 1000) return nullptr;
        std::vector<uint8_t> body(size_t(count) * 28);
        if (!body.empty()) media->Read(body.data(), uint32_t(body.size()), got);
        // With no slots nothing was read and got still holds the header's 8, so the comparison
        // applies only to a non-empty body.
        if (body.size() && got != body.size()) return nullptr;
        std::vector<FileSlot> slots(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = body.data() + i * 28;
            slots[i].milliseconds = int64_t(Processor::Bytes::GetLe64(p));
            std::memcpy(slots[i].id, p + 8, 16);
            slots[i].type = Processor::Bytes::GetLe32(p + 24);
        }
        // The slots are all in memory by now, so the reader needs no media; success leaves the
        // caller's pointer null.
        media.reset();
        return std::make_unique<SlotReader>(std::move(slots));
    }
};

}  // namespace ArchiveTest

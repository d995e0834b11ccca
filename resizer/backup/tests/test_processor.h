// A file-system processor for the builder's tests: it recognises volumes
// whose first sector begins with "TESTPROC" and answers the used blocks,
// the regions and the unchanged blocks its script chose; and a snapshot
// source whose answers (areas first, generation, loss) a test scripts.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/number_array.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace ImageTest {

constexpr uint32_t kTestType = resizer::kFsHPFS;

struct ProcessorScript {
    uint32_t sectorsPerBlock = 8;
    std::vector<uint64_t> regions;  // pairs, then optionally the first block sector
    uint64_t firstBlockSector = 0;
    std::vector<uint64_t> used;       // block numbers
    std::vector<uint64_t> unchanged;  // block numbers; empty: no maps
    bool unchangedRaises = false;
    // Handed back as the new auxiliary maps.
    std::vector<uint64_t> items;
    // What the processor was given.
    uint64_t itemsReceived = 0;
    std::vector<uint8_t> hashesReceived;
    int controlReads = 0;
};
inline ProcessorScript& Script() {
    static ProcessorScript s;
    return s;
}

class TestProcessor final : public resizer::FSProcessor {
public:
    uint32_t GetType() const override { return kTestType; }
    uint64_t ReadSuperblock() override {
        resizer::SectorBuffer b(sectorSize_, sectorSize_);
        ReadSectors(0, 1, b.Data());
        if (std::memcmp(b.Data(), "TESTPROC", 8) != 0) throw resizer::InvalidFileSystem();
        sectorsPerBlock_ = Script().sectorsPerBlock;
        blockCount_ =
            (fsSectors_ - Script().firstBlockSector + sectorsPerBlock_ - 1) / sectorsPerBlock_;
        freeBlocks_ = blockCount_ - Script().used.size();
        return fsSectors_;
    }
    void ReadControlStructures(uint32_t, const resizer::VolumeInfo*) override {
        ++Script().controlReads;
    }
    void CalculateParameters(const resizer::FormatParameters&, resizer::FSProcessor*) override {
        resizer::RaiseInternal(COMMON_HERE, "Internal error: not a target");
    }
    void Resize(resizer::FSProcessor&) override {}
    void Format() override {}
    void GetBitmap(Bitmap& used) override {
        used.Init(blockCount_);
        for (uint64_t b : Script().used) used.Assign(b, true);
    }
    void GetRegions(resizer::NumberArray& starts) override {
        const auto& r = Script().regions;
        uint64_t largest = 1;
        for (uint64_t v : r) largest = std::max(largest, v);
        starts.Resize(r.size(), largest);
        for (size_t i = 0; i < r.size(); ++i) starts.Set(i, r[i]);
    }
    void GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& hashes,
                            Bitmap& unchanged) override {
        ProcessorScript& s = Script();
        s.itemsReceived = items.Size() ? items.CountSet(0) : 0;
        s.hashesReceived = hashes;
        if (s.unchangedRaises) resizer::Raise(COMMON_HERE, resizer::Err::InvalidBlockList);
        if (s.unchanged.empty()) return FSProcessor::GetUnchangedBlocks(items, hashes, unchanged);
        unchanged.Init(blockCount_);
        for (uint64_t b : s.unchanged) unchanged.Assign(b, true);
        items.Init(64);
        hashes.clear();
        for (uint64_t i : s.items) {
            items.Assign(i, true);
            for (int k = 0; k < 16; ++k) hashes.push_back(uint8_t(i + k));
        }
    }
};

inline std::unique_ptr<resizer::FSProcessor> MakeTestProcessor() {
    return std::make_unique<TestProcessor>();
}

// Registers the test processor for one test and puts back what was there.
class ScopedTestProcessor {
public:
    ScopedTestProcessor() {
        saved_ = resizer::ResizerFactoryTable::Set(kTestType, MakeTestProcessor);
        Script() = ProcessorScript();
    }
    ~ScopedTestProcessor() { resizer::ResizerFactoryTable::Set(kTestType, saved_); }
    ScopedTestProcessor(const ScopedTestProcessor&) = delete;
    ScopedTestProcessor& operator=(const ScopedTestProcessor&) = delete;

private:
    resizer::ProcessorFactory saved_ = nullptr;
};

// A snapshot that reads a window of a disk like the emulation and answers
// as scripted: the areas it wants first, its generation, and a loss after
// some reads (the read fails and it says it is no longer valid).
class ScriptedSnapshot final : public resizer::snapshot_volume {
public:
    ScriptedSnapshot(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t sectors)
        : inner_(disk, first, sectors) {
        SetUp(disk->SectorSize(), sectors - 1, disk->GetGeometry());
    }
    std::deque<uint64_t> wishes;  // sectors named by NextPosition, in order
    uint64_t generation = 0;
    bool hasGeneration = true;
    int loseAfterReads = -1;  // -1: never
    // The copy's reads (the processor reads single sectors): first sectors.
    std::vector<uint64_t> reads;
    uint64_t sectorsRead = 0;
    bool valid = true;

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (buffer) {
            if (loseAfterReads >= 0 && int(reads.size()) >= loseAfterReads) {
                valid = false;
                return Common::Error(COMMON_HERE, resizer::Err::ReadError);
            }
            if (count > 1) {
                reads.push_back(first);
                sectorsRead += count;
            }
        }
        return inner_.IoOp(op, first, buffer, count);
    }
    bool Ready(uint32_t) override { return true; }
    snapshot_volume* Self() override { return this; }
    Fdisk::SimpleDisk* Owner() override { return nullptr; }
    bool StartCopy() override { return true; }
    bool StillValid() override { return valid; }
    bool AnyPending() override { return !wishes.empty(); }
    bool Prepare(uint64_t, uint32_t, uint64_t, const Bitmap*) override { return true; }
    bool NextPosition(bool& has_one, uint64_t& sector) override {
        has_one = !wishes.empty();
        sector = has_one ? wishes.front() : 0;
        if (has_one) wishes.pop_front();
        return true;
    }
    bool Generation(uint64_t& g) override {
        g = generation;
        return true;
    }
    bool HasGeneration() override { return hasGeneration; }
    uint32_t Granularity() override { return 1; }
    uint32_t LargestTransfer() override { return UINT32_MAX; }
    uint8_t* TransferBuffer(size_t bytes) override { return inner_.TransferBuffer(bytes); }
    bool Activate() override { return true; }
    bool TakesLayout() override { return true; }
    bool SetLayout(const resizer::SnapshotLayout&) override { return true; }
    bool NextWatchedUnit(resizer::WatchedUnit& answer) override {
        answer = resizer::WatchedUnit{this, false, 0};
        return true;
    }
    bool ChangeList(std::vector<uint64_t>&) override { return false; }

private:
    resizer::SnapshotEmulation inner_;
};

}  // namespace ImageTest

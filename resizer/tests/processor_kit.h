// Small processors for the tests of the base and the factory: each type
// number's superblock answer is scripted, and every try is recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/processor_factory.h"

namespace ResizerTest {

// kOpens has to stay first: the answers of a fresh Script are zero-initialised, so types open
// unless a test says otherwise.
enum class Answer { kOpens, kNotMine, kBadSuperblock };

// Holds both what the processors shall answer, set by the test, and what they were asked, in order
// of the calls.
struct Script {
    Answer answers[resizer::kFsTypeCount] = {};
    std::vector<uint32_t> tried;
    std::vector<uint32_t> control_modes;
    // The device and first sector of every superblock read.
    std::vector<std::pair<const Fdisk::SimpleDisk*, uint64_t>> placements;
    // Counts calls, including those in which the base then raises an error.
    int snapshot_preparations = 0;
    // The processors store labels (else SetLabel is the base's refusal).
    bool labels = false;
    // SetLabel of this type raises ResizeRequired.
    uint32_t label_needs_copy = 0xFFFFFFFF;
    std::vector<std::string> calls;  // "label", "plan <label>", "resize <first>"
};
// One object for the whole test program, because a static in an inline function is shared by all
// source files. Tests reset it by assigning a fresh Script.
inline Script& Scripted() {
    static Script s;
    return s;
}

// The type number is a template argument, so each type has a class and a factory function of its
// own. All of them answer from the one shared script.
template <uint32_t Type>
class ScriptedProcessor final : public resizer::FSProcessor {
public:
    uint32_t GetType() const override { return Type; }
    // Notes the attempt before it answers, so types that refuse the volume show up in the record
    // as well.
    uint64_t ReadSuperblock() override {
        Scripted().tried.push_back(Type);
        Scripted().placements.push_back({Disk(), FirstSector()});
        switch (Scripted().answers[Type]) {
            case Answer::kNotMine:
                throw resizer::InvalidFileSystem();
            case Answer::kBadSuperblock:
                throw resizer::ErrorInSuperblock(COMMON_HERE, resizer::Err::UnsupportedFsVersion);
            case Answer::kOpens:
                break;
        }
        // One block per sector: a placement of 64 sectors gives 64 blocks.
        blockCount_ = fsSectors_;
        return fsSectors_;
    }
    void ReadControlStructures(uint32_t mode, const resizer::VolumeInfo* recorded) override {
        Scripted().control_modes.push_back(mode);
        // Takes the file count from the description if there is one. The fixed 42 shows that none
        // was passed.
        fileCount_ = recorded ? recorded->fileCount : 42;
    }
    void PrepareSnapshot() override {
        ++Scripted().snapshot_preparations;
        FSProcessor::PrepareSnapshot();
    }
    // Records the label it was given, or a dash without one, and keeps it for a later
    // SetLabel-free copy.
    void CalculateParameters(const resizer::FormatParameters& p, resizer::FSProcessor*) override {
        Scripted().calls.push_back(
            "plan " + (p.labelGiven ? std::string(reinterpret_cast<const char*>(p.label)) : "-"));
        if (p.labelGiven) std::memcpy(label_, p.label, sizeof label_);
    }
    // Copies nothing. It says uncancellable only if cancelling is disabled on both the source and
    // this processor.
    void Resize(resizer::FSProcessor& source) override {
        Scripted().calls.push_back(
            "resize " + std::to_string(source.FirstSector()) + " " +
            (source.CancelDisabled() && CancelDisabled() ? "uncancellable" : "cancellable"));
    }
    // The call is recorded first, then the base's refusal takes precedence over the request for a
    // copy. The label is stored only when neither applies.
    void SetLabel(const resizer::FormatParameters& p) override {
        Scripted().calls.push_back("label");
        if (!Scripted().labels) return FSProcessor::SetLabel(p);
        if (Scripted().label_needs_copy == Type)
            throw resizer::ResizeRequired(COMMON_HERE, resizer::Err::LabelNotSet);
        std::memcpy(label_, p.label, sizeof label_);
    }
    void Format() override {}
    // Only sizes the bitmap to the block count and marks no block itself.
    void GetBitmap(Bitmap& used) override { used.Resize(blockCount_); }

    // The protected state, for the tests.
    void SetCounts(uint64_t block_count, uint64_t free_blocks, uint64_t bad_blocks) {
        blockCount_ = block_count;
        freeBlocks_ = free_blocks;
        badBlocks_ = bad_blocks;
    }
    void SetSectorsPerBlock(uint32_t n) { sectorsPerBlock_ = n; }
    void SetFsSectors(uint64_t n) { fsSectors_ = n; }
};

// The factory table stores plain function pointers, so each type needs a function without
// arguments.
template <uint32_t Type>
std::unique_ptr<resizer::FSProcessor> MakeScripted() {
    return std::make_unique<ScriptedProcessor<Type>>();
}

// Registers the scripted processors of the given types for one test and
// puts back what the table held afterwards.
class ScopedTable {
public:
    // Empties every slot first, keeping what Set returns as the former entry, so that only the
    // listed types can be found. The script is reset here too, so a test must fill it in after
    // building the table.
    explicit ScopedTable(std::vector<uint32_t> types) {
        for (uint32_t t = 0; t < resizer::kFsTypeCount; ++t)
            saved_[t] = resizer::ResizerFactoryTable::Set(t, nullptr);
        for (uint32_t t : types) resizer::ResizerFactoryTable::Set(t, Factory(t));
        Scripted() = Script();
    }
    ~ScopedTable() {
        for (uint32_t t = 0; t < resizer::kFsTypeCount; ++t)
            resizer::ResizerFactoryTable::Set(t, saved_[t]);
    }
    // A copy would put the saved entries back a second time, possibly over those of a later table.
    ScopedTable(const ScopedTable&) = delete;
    ScopedTable& operator=(const ScopedTable&) = delete;

    // The index is not checked, so t must be below kFsTypeCount. If that constant grows, the list
    // needs another entry, or the new slot holds a null pointer.
    static resizer::ProcessorFactory Factory(uint32_t t) {
        static const resizer::ProcessorFactory all[resizer::kFsTypeCount] = {
            MakeScripted<0>, MakeScripted<1>, MakeScripted<2>,  MakeScripted<3>,
            MakeScripted<4>, MakeScripted<5>, MakeScripted<6>,  MakeScripted<7>,
            MakeScripted<8>, MakeScripted<9>, MakeScripted<10>, MakeScripted<11>};
        return all[t];
    }

private:
    resizer::ProcessorFactory saved_[resizer::kFsTypeCount] = {};
};

// Gives the error's description, or an empty text if nothing was raised. Only Common::Error is
// caught, and other exceptions reach the test framework.
template <typename F>
std::string RaisedText(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        std::string out;
        e.Describe().toUTF8String(out);
        return out;
    }
    return std::string();
}

// Returns 0 if nothing was raised, so a check against 0 means success.
template <typename F>
uint32_t RaisedNumber(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

// A snapshot device whose every question but the reads, readiness,
// validity, layout and change list has the plain answer: nothing pending,
// no generation, one sector at a time, the layout taken.
class PlainSnapshot : public resizer::snapshot_volume {
public:
    resizer::snapshot_volume* Self() override { return this; }
    Fdisk::SimpleDisk* Owner() override { return nullptr; }
    bool StartCopy() override { return true; }
    bool AnyPending() override { return false; }
    bool Prepare(uint64_t, uint32_t, uint64_t, const Bitmap*) override { return true; }
    // Returning true means the question was answered. The answer itself is that there is no
    // position.
    bool NextPosition(bool& has_one, uint64_t& sector) override {
        has_one = false;
        sector = 0;
        return true;
    }
    bool Generation(uint64_t& generation) override {
        generation = 0;
        return true;
    }
    bool HasGeneration() override { return false; }
    uint32_t Granularity() override { return 1; }
    uint32_t LargestTransfer() override { return UINT32_MAX; }
    uint8_t* TransferBuffer(size_t) override { return nullptr; }
    bool Activate() override { return true; }
    bool TakesLayout() override { return true; }
    // Names the snapshot itself with no unit to report, while the call counts as answered.
    bool NextWatchedUnit(resizer::WatchedUnit& answer) override {
        answer = resizer::WatchedUnit{this, false, 0};
        return true;
    }
};

}  // namespace ResizerTest

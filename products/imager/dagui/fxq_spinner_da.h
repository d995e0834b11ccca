// Size spinners of a planned partition: each reads its value from the open
// operation context by parameter id on every refresh and writes a change
// back at once, so that several of them (and the resizer) editing the same
// begin and size stay consistent without knowing of each other. Values are
// 64-bit end to end: sizes past 2 TiB are written whole, never cut to 32
// bits. The free-space spinners compute through the layer's value controls,
// which scripts use as well.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_spinner.h"

namespace DaProcessor {
class DaSpaceBefore;
class DaSpaceAfter;
}  // namespace DaProcessor

// Shown and typed in bytes with a unit; arrows step by one cylinder; the
// limit marks are left as they are on refresh.
constexpr uint32_t SPIN_BYTES = 0x80000;
constexpr uint32_t SPIN_CYLINDERS = 0x20000;
constexpr uint32_t SPIN_FREEARROWS = 0x200000;

class FXQSpinnerDA : public FXQSpinner {
    FXDECLARE(FXQSpinnerDA)
public:
    // set id 0: a read-only spinner, disabled once created.
    FXQSpinnerDA(FXWindow* parent, int32_t columns, uint32_t setId, uint32_t getId,
                 FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0, int32_t x = 0,
                 int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 2,
                 int32_t paddingRight = 2, int32_t paddingTop = 2, int32_t paddingBottom = 2);

    void create() override;
    // The mask is not examined: every refresh re-reads the value.
    virtual void refresh(uint32_t mask);
    void refresh() override { refresh(0xFFFFFFFFu); }

    // The parameter as the layer holds it, unscaled.
    virtual uint64_t getStoredValue();
    int64_t getValue() const override;
    void setValue(int64_t v) override;
    void setClampedValue(int64_t v) override;
    // A text as refresh showed it is not read back: it is the layer's value
    // rounded for the eye, and reading it would move the partition. A text
    // that is no size keeps the value.
    void setFromText(const FXString& text) override;
    virtual int64_t getMinimumDA();
    virtual int64_t getMaximumDA();
    void increment() override;
    void decrement() override;
    bool atMinimum() const override { return atMinimumDA_; }
    bool atMaximum() const override { return atMaximumDA_; }
    int64_t value() const override { return getValue(); }
    int64_t getStep() const { return step_; }

    uint32_t getSetId() const { return setId_; }
    uint32_t getGetId() const { return getId_; }

protected:
    FXQSpinnerDA() = default;
    bool bytes() const;
    // The layer's sector size; 0 while no disk is open.
    static uint64_t sectorSize();
    // count x sector size, held at the largest signed value.
    static int64_t toBytes(uint64_t count);

    uint32_t setId_ = 0;
    uint32_t getId_ = 0;
    int64_t step_ = 1;
    FXString shown_;
    bool shownValid_ = false;
    bool atMinimumDA_ = false;
    bool atMaximumDA_ = false;
};

// The space before moves the start inside the region; a partition that no
// longer fits behind it is cut to the region's end, never below its
// minimum, so the maximum is the region less the smallest partition.
class FXQSpinnerDAFreeBefore : public FXQSpinnerDA {
    FXDECLARE(FXQSpinnerDAFreeBefore)
public:
    FXQSpinnerDAFreeBefore(FXWindow* parent, int32_t columns, FXObject* target = nullptr,
                           uint32_t id = 0, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                           int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 2,
                           int32_t paddingRight = 2, int32_t paddingTop = 2,
                           int32_t paddingBottom = 2);
    ~FXQSpinnerDAFreeBefore() override;

    int64_t getValue() const override;
    void setClampedValue(int64_t v) override;
    int64_t getMinimumDA() override;
    int64_t getMaximumDA() override;

protected:
    FXQSpinnerDAFreeBefore() = default;

private:
    std::unique_ptr<DaProcessor::DaSpaceBefore> control_;
    int64_t minimum_ = 0;
    uint64_t desiredKey_ = 0;
    uint64_t primaryKey_ = UINT64_MAX;
};

class FXQSpinnerDAFreeAfter : public FXQSpinnerDA {
    FXDECLARE(FXQSpinnerDAFreeAfter)
public:
    FXQSpinnerDAFreeAfter(FXWindow* parent, int32_t columns, FXObject* target = nullptr,
                          uint32_t id = 0, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                          int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 2,
                          int32_t paddingRight = 2, int32_t paddingTop = 2,
                          int32_t paddingBottom = 2);
    ~FXQSpinnerDAFreeAfter() override;

    int64_t getValue() const override;
    void setClampedValue(int64_t v) override;
    int64_t getMinimumDA() override { return 0; }
    int64_t getMaximumDA() override;

protected:
    FXQSpinnerDAFreeAfter() = default;

private:
    std::unique_ptr<DaProcessor::DaSpaceAfter> control_;
    int64_t maximum_ = 0;
    uint64_t desiredKey_ = 0;
    uint64_t sizeKey_ = 0;
    uint64_t primaryKey_ = UINT64_MAX;
};

#include "products/imager/dagui/fxq_spinner_da.h"

#include <algorithm>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_size_text.h"
#include "toolkit/fx_text_field.h"

namespace P = DaParam;

namespace {

uint64_t Get(uint32_t id) {
    return da_get_param(id);
}

// The largest value a spinner holds, for counts whose byte value would not
// fit.
constexpr int64_t kLargest = INT64_MAX;

uint32_t WithCylinders(uint32_t options) {
    return options | SPIN_CYLINDERS;
}

}  // namespace

FXIMPLEMENT(FXQSpinnerDA, FXQSpinner, nullptr, 0)
FXIMPLEMENT(FXQSpinnerDAFreeBefore, FXQSpinnerDA, nullptr, 0)
FXIMPLEMENT(FXQSpinnerDAFreeAfter, FXQSpinnerDA, nullptr, 0)

FXQSpinnerDA::FXQSpinnerDA(FXWindow* parent, int32_t columns, uint32_t setId, uint32_t getId,
                           FXObject* target, uint32_t id, uint32_t options, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t paddingLeft, int32_t paddingRight,
                           int32_t paddingTop, int32_t paddingBottom)
    : FXQSpinner(parent, columns, target, id, options, x, y, width, height),
      setId_(setId),
      getId_(getId) {
    setPaddingLeft(paddingLeft);
    setPaddingRight(paddingRight);
    setPaddingTop(paddingTop);
    setPaddingBottom(paddingBottom);
}

void FXQSpinnerDA::create() {
    FXQSpinner::create();
    if (setId_ == 0) disable();
}

bool FXQSpinnerDA::bytes() const {
    return (options_ & SPIN_BYTES) != 0;
}

uint64_t FXQSpinnerDA::sectorSize() {
    return Get(P::kSectorSize);
}

int64_t FXQSpinnerDA::toBytes(uint64_t count) {
    const uint64_t ss = sectorSize();
    if (ss != 0 && count > uint64_t(kLargest) / ss) return kLargest;
    return int64_t(count * ss);
}

uint64_t FXQSpinnerDA::getStoredValue() {
    return Get(getId_);
}

int64_t FXQSpinnerDA::getValue() const {
    const uint64_t v = Get(getId_);
    if (bytes()) return toBytes(v);
    return v > uint64_t(kLargest) ? kLargest : int64_t(v);
}

int64_t FXQSpinnerDA::getMinimumDA() {
    if (setId_ != P::kSize) return 0;
    const uint64_t m = Get(P::kMinimum);
    return bytes() ? toBytes(m) : int64_t(std::min<uint64_t>(m, uint64_t(kLargest)));
}

int64_t FXQSpinnerDA::getMaximumDA() {
    if (setId_ != P::kSize) return 0x7fffffff;
    const uint64_t m = Get(P::kMaximum);
    return bytes() ? toBytes(m) : int64_t(std::min<uint64_t>(m, uint64_t(kLargest)));
}

void FXQSpinnerDA::setClampedValue(int64_t v) {
    if (setId_ == 0) return;
    v = std::min(v, getMaximumDA());
    // The minimum wins when the layer's limits cross.
    v = std::max(v, getMinimumDA());
    if (bytes()) {
        const uint64_t ss = sectorSize();
        // No disk, no sector size: a byte value has no sector count.
        if (ss == 0) return;
        v /= int64_t(ss);
    }
    setValue(std::max<int64_t>(v, 0));
}

void FXQSpinnerDA::setFromText(const FXString& text) {
    if (shownValid_ && text == shown_) return;
    // A text that is no size changes nothing; the refresh after the entry
    // shows the layer's value again.
    int64_t v = 0;
    if (!FXQDaParseSizeText(text, bytes() ? getUnit() : 0, bytes(), v)) return;
    setClampedValue(v);
}

void FXQSpinnerDA::setValue(int64_t v) {
    if (setId_ == 0) return;
    da_set_param(setId_, uint64_t(std::max<int64_t>(v, 0)));
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(v)));
}

void FXQSpinnerDA::refresh(uint32_t) {
    const int64_t v = getValue();
    int64_t step = 1;
    if (options_ & SPIN_CYLINDERS) {
        const uint64_t cylinder = Get(P::kMaxSect) * (Get(P::kMaxHead) + 1);
        step = bytes() || getId_ == P::kFullBegin ? toBytes(cylinder) : int64_t(cylinder);
        step = std::max<int64_t>(step, 1);
    }
    step_ = step;
    // Fixed arrows keep the flags they had: the limit spinners of a size
    // page show no end of their range.
    if (!(options_ & SPIN_FREEARROWS)) {
        atMinimumDA_ = v <= getMinimumDA();
        atMaximumDA_ = v >= getMaximumDA();
    }
    // Without a filled context the values are not the partition's: the text
    // keeps what it showed.
    if (Get(P::kIsContextFilled) != 0) {
        if (FXTextField* field = getTextField()) {
            shown_ = format(v);
            shownValid_ = true;
            field->setText(shown_);
        }
    }
    if (isDefault()) setDefault(0);
}

void FXQSpinnerDA::increment() {
    const int64_t v = getValue();
    setClampedValue(v > kLargest - step_ ? kLargest : v + step_);
}

void FXQSpinnerDA::decrement() {
    const int64_t v = getValue();
    setClampedValue(v - std::min(v, step_));
}

// ---- space before -----------------------------------------------------------

FXQSpinnerDAFreeBefore::FXQSpinnerDAFreeBefore(FXWindow* parent, int32_t columns, FXObject* target,
                                               uint32_t id, uint32_t options, int32_t x, int32_t y,
                                               int32_t width, int32_t height, int32_t paddingLeft,
                                               int32_t paddingRight, int32_t paddingTop,
                                               int32_t paddingBottom)
    : FXQSpinnerDA(parent, columns, P::kBegin, P::kFullBegin, target, id,
                   WithCylinders(options) | SPIN_BYTES, x, y, width, height, paddingLeft,
                   paddingRight, paddingTop, paddingBottom),
      control_(std::make_unique<DaProcessor::DaSpaceBefore>(
          nullptr, DaProcessor::DaValueControl::kSectorsShownAsBytes)) {}

FXQSpinnerDAFreeBefore::~FXQSpinnerDAFreeBefore() = default;

int64_t FXQSpinnerDAFreeBefore::getValue() const {
    // (full begin - free begin) x sector size; a begin in front of the
    // region counts as 0.
    const uint64_t fb = Get(P::kFreeBegin), begin = Get(P::kFullBegin);
    return toBytes(begin > fb ? begin - fb : 0);
}

int64_t FXQSpinnerDAFreeBefore::getMaximumDA() {
    // The partition may shrink down to its minimum to make room in front.
    const uint64_t fs = Get(P::kFreeSize), least = Get(P::kMinimum);
    return toBytes(fs > least ? fs - least : 0);
}

int64_t FXQSpinnerDAFreeBefore::getMinimumDA() {
    const uint64_t desired = Get(P::kDesiredBegin), primary = Get(P::kPrimary);
    if (desired == desiredKey_ && primary == primaryKey_) return minimum_;
    desiredKey_ = desired;
    primaryKey_ = primary;
    // The gap the layer's alignment leaves when the partition is asked to
    // start at the region's very first sector; the begin is put back.
    const uint64_t fb = Get(P::kFreeBegin);
    da_set_param(P::kBegin, fb);
    const uint64_t begin = Get(P::kFullBegin);
    minimum_ = toBytes(begin > fb ? begin - fb : 0);
    da_set_param(P::kBegin, desired);
    return minimum_;
}

void FXQSpinnerDAFreeBefore::setClampedValue(int64_t v) {
    // No disk, no sector size: a byte value has no sector count.
    const uint64_t ss = sectorSize();
    if (ss == 0) return;
    const uint64_t fs = Get(P::kFreeSize);
    if (fs == 0) return;
    // The space wanted in front, leaving room for the smallest partition.
    const uint64_t least = std::min<uint64_t>(Get(P::kMinimum), fs);
    const uint64_t space = std::min(uint64_t(std::max<int64_t>(v, 0)) / ss, fs - least);
    // A partition that no longer fits behind that space is cut to the
    // region's end first: left at its size, the layer would move it back
    // to where it was and the typed space would change nothing.
    const uint64_t size = Get(P::kFullSize);
    if (size > fs - space) da_set_param(P::kSize, fs - space);
    // The shared control computes the begin from the region; the layer
    // moves it to where the partition may start.
    control_->SetValue(double(space) * double(ss));
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(v)));
}

// ---- space after --------------------------------------------------------------

FXQSpinnerDAFreeAfter::FXQSpinnerDAFreeAfter(FXWindow* parent, int32_t columns, FXObject* target,
                                             uint32_t id, uint32_t options, int32_t x, int32_t y,
                                             int32_t width, int32_t height, int32_t paddingLeft,
                                             int32_t paddingRight, int32_t paddingTop,
                                             int32_t paddingBottom)
    : FXQSpinnerDA(parent, columns, P::kBegin, P::kFullBegin, target, id,
                   WithCylinders(options) | SPIN_BYTES, x, y, width, height, paddingLeft,
                   paddingRight, paddingTop, paddingBottom),
      control_(std::make_unique<DaProcessor::DaSpaceAfter>(
          nullptr, DaProcessor::DaValueControl::kSectorsShownAsBytes)) {}

FXQSpinnerDAFreeAfter::~FXQSpinnerDAFreeAfter() = default;

int64_t FXQSpinnerDAFreeAfter::getValue() const {
    const uint64_t e = Get(P::kFreeBegin) + Get(P::kFreeSize);
    const uint64_t p = Get(P::kFullBegin) + Get(P::kFullSize);
    return p >= e ? 0 : toBytes(e - p);
}

int64_t FXQSpinnerDAFreeAfter::getMaximumDA() {
    const uint64_t desired = Get(P::kDesiredBegin), size = Get(P::kFullSize),
                   primary = Get(P::kPrimary);
    if (desired == desiredKey_ && size == sizeKey_ && primary == primaryKey_) return maximum_;
    desiredKey_ = desired;
    sizeKey_ = size;
    primaryKey_ = primary;
    const uint64_t fb = Get(P::kFreeBegin), fs = Get(P::kFreeSize);
    da_set_param(P::kBegin, fb);
    const uint64_t end = Get(P::kFullBegin) + Get(P::kFullSize);
    maximum_ = toBytes(fb + fs > end ? fb + fs - end : 0);
    da_set_param(P::kBegin, desired);
    return maximum_;
}

void FXQSpinnerDAFreeAfter::setClampedValue(int64_t v) {
    control_->SetValue(double(std::max<int64_t>(v, 0)));
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(v)));
}

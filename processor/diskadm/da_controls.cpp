#include "processor/diskadm/da_controls.h"

#include <algorithm>
#include <cmath>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

uint64_t Get(uint32_t id) {
    return da_get_param(id);
}

// a - b, or 0 when b is larger: limits of an empty or inconsistent region
// must not wrap round to huge sizes.
uint64_t Minus(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

DaValueControl::DaValueControl(Processor::OperationContext* context, uint32_t set_id,
                               uint32_t get_id, uint32_t flags)
    : SizeControl(context, flags), set_id_(set_id), get_id_(get_id) {}

void DaValueControl::StepUp() {
    const uint64_t step = StepFor(double(value_));
    const uint64_t next = value_ > UINT64_MAX - step ? UINT64_MAX : value_ + step;
    da_set_param(set_id_, next);
    Changed(0);
}

void DaValueControl::StepDown() {
    const uint64_t step = StepFor(double(value_));
    da_set_param(set_id_, std::max(value_, step) - step);
    Changed(0);
}

bool DaValueControl::IsAtMinimum() {
    if (set_id_ != P::kSize) return false;
    return Get(P::kMinimum) >= value_;
}

bool DaValueControl::IsAtMaximum() {
    if (set_id_ != P::kSize) return false;
    return Get(P::kMaximum) <= value_;
}

double DaValueControl::Scale() {
    if (!(Flags() & kSectorsShownAsBytes)) return 1.0;
    return double(Get(P::kSectorSize));
}

uint64_t DaValueControl::Unscaled(double value) {
    const double scale = Scale();
    if (scale > 0) value /= scale;
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return UINT64_MAX;
    return uint64_t(value);
}

double DaValueControl::GetValue() {
    return double(value_) * Scale();
}

bool DaValueControl::CanScale() {
    // Without an open disk the sector size reads 0: a byte value then has
    // no sector count, and nothing is written.
    return !(Flags() & kSectorsShownAsBytes) || Get(P::kSectorSize) != 0;
}

void DaValueControl::SetValue(double value) {
    if (!CanScale()) return;
    da_set_param(set_id_, Unscaled(value));
}

bool DaValueControl::Refresh(uint32_t) {
    const uint64_t now = Get(get_id_);
    if (now == value_) return false;
    value_ = now;
    return true;
}

uint32_t DaValueControl::GetStep(double) {
    if (!(Flags() & kCylinderStep)) return 1;
    const uint64_t cylinder = (Get(P::kMaxHead) + 1) * Get(P::kMaxSect);
    return uint32_t(std::min<uint64_t>(std::max<uint64_t>(cylinder, 1), UINT32_MAX));
}

DaSpaceBefore::DaSpaceBefore(Processor::OperationContext* context, uint32_t flags)
    : DaValueControl(context, P::kBegin, P::kFullBegin, flags) {}

void DaSpaceBefore::UpdateLimits() {
    const uint64_t free_begin = Get(P::kFreeBegin);
    const uint64_t primary = Get(P::kPrimary);
    if (limits_known_ && free_begin == free_begin_ && primary == primary_) return;
    free_begin_ = free_begin;
    primary_ = primary;
    limits_known_ = true;
    // The first full begin the region allows: ask the context with the
    // region's first sector, then put the wanted begin back.
    const uint64_t saved = Get(P::kDesiredBegin);
    da_set_param(P::kBegin, free_begin);
    lower_limit_ = Get(P::kFullBegin);
    free_end_ = free_begin + Get(P::kFreeSize);
    da_set_param(P::kBegin, saved);
}

bool DaSpaceBefore::IsAtMinimum() {
    UpdateLimits();
    return value_ <= lower_limit_;
}

bool DaSpaceBefore::IsAtMaximum() {
    UpdateLimits();
    return value_ >= Minus(free_end_, Get(P::kFullSize));
}

double DaSpaceBefore::GetValue() {
    return double(Minus(value_, Get(P::kFreeBegin))) * Scale();
}

void DaSpaceBefore::SetValue(double value) {
    // The region must be known before a begin is computed from it, also when
    // no limit was asked for yet.
    if (!CanScale()) return;
    UpdateLimits();
    const uint64_t wanted = Unscaled(value);
    const uint64_t free_size = Get(P::kFreeSize);
    if (free_size == 0) return;
    const uint64_t last = free_begin_ + (free_size - 1);
    const uint64_t begin = wanted > last - free_begin_ ? last : free_begin_ + wanted;
    da_set_param(P::kBegin, begin);
}

DaSpaceAfter::DaSpaceAfter(Processor::OperationContext* context, uint32_t flags)
    : DaSpaceBefore(context, flags) {}

double DaSpaceAfter::GetValue() {
    const uint64_t region_end = Get(P::kFreeBegin) + Get(P::kFreeSize);
    return double(Minus(region_end, value_ + Get(P::kFullSize))) * Scale();
}

void DaSpaceAfter::SetValue(double value) {
    if (!CanScale()) return;
    const uint64_t wanted = Unscaled(value);
    // The last begin that keeps the partition inside the region; a planned
    // size larger than the region starts it at the region's first sector,
    // never in front of the region.
    const uint64_t free_begin = Get(P::kFreeBegin);
    const uint64_t last_begin = free_begin + Minus(Get(P::kFreeSize), Get(P::kFullSize));
    da_set_param(P::kBegin, last_begin - std::min(wanted, last_begin - free_begin));
}

DaLabel::DaLabel(Processor::OperationContext* context) : Control(context) {}

int32_t DaLabel::GetText(Processor::String& text) {
    text = label_;
    return label_.length();
}

void DaLabel::SetText(const Processor::String& text) {
    if (text == label_) return;
    da_write_label_text(text);
    Changed(0);
}

int32_t DaLabel::MaxLength() {
    return int32_t(max_length_);
}

bool DaLabel::Refresh(uint32_t) {
    const uint32_t fs = uint32_t(Get(P::kFs));
    max_length_ = da_label_size(fs);
    if (fs == DaFs::kNtfs) max_length_ /= 2;
    Processor::String text;
    da_read_label_text(text, nullptr, fs);
    if (text == label_) return false;
    label_ = text;
    return true;
}

}  // namespace DaProcessor

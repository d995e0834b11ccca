/*
 * Turns a job's byte counts into whole percentages for a progress sink and decides when entry
 * names are shown. A reported position is held within the current item, added to the bytes already
 * done and passed through Shown; the sink hears of it only when the percentage changes. With a
 * source, SetName starts a timer that report_progress reads, so an item that takes long gets its
 * full name shown.
 */
#include "archive/activity.h"

#include <time.h>

namespace Archive {
namespace {

uint64_t MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The added second keeps the result above 0, which name_time_ and shown_time_ use for none.
    return uint64_t(now.tv_sec) + 1;
}

}  // namespace

uint64_t (*Slider::Clock)() = MonotonicSeconds;

Slider::Slider(i_dir* source, Progress* sink, const uint64_t* grand_total)
    : source_(source), grand_total_(grand_total), sink_(sink) {
    if (sink_) sink_->ShowPercent(0);
}

Slider::~Slider() = default;

int Slider::Percent(uint64_t position, uint64_t total) const {
    // The quotient first, then times 100, truncated: 1 of 3 is 33.
    const long double q = (long double)int64_t(position) / (long double)int64_t(total);
    int percent = int(q * 100);
    return percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

void Slider::report_progress(uint64_t position) {
    item_position_ = position < item_total_ ? position : item_total_;
    if (name_time_ != 0 && Clock() - name_time_ > 5) {
        if (sink_) sink_->ShowText(current_name_);
        name_time_ = 0;
    }
    Show();
}

void Slider::Refresh() {
    Show();
}

void Slider::Show() {
    const uint64_t total = grand_total_ ? *grand_total_ : 0;
    // Percent divides by the total, so 0 must stop here.
    if (total == 0 || !sink_) return;
    const int percent = Percent(Shown(item_position_ + done_), total + extra_total_);
    if (percent != last_percent_) {
        sink_->ShowPercent(percent);
        last_percent_ = percent;
    }
}

void Slider::AddToTotal(uint64_t n, bool report) {
    extra_total_ += n;
    if (report) report_progress(item_position_);
}

void Slider::SetDone(uint64_t n) {
    done_ = n;
    const uint64_t total = grand_total_ ? *grand_total_ : 0;
    if (sink_ && total != 0) sink_->ShowPercent(Percent(Shown(n), total));
}

void Slider::SetName(const std::u16string& name) {
    if (!sink_) return;
    const uint64_t now = Clock();
    if (!source_) {
        if (shown_time_ != 0 && now - shown_time_ < 2) return;
        sink_->ShowText(name);
        shown_time_ = now;
        return;
    }
    current_name_ = name;
    size_t cut = 0;
    // With '/' as separator, "a/b.txt" is cut after index 1, giving "a/". Index 0 is not tested,
    // so "/b" leaves cut at 0 and no folder is shown.
    for (size_t i = name.size(); i > 1; --i) {
        if (source_->IsSeparator(name[i - 1])) {
            cut = i;
            break;
        }
    }
    const std::u16string folder = name.substr(0, cut);
    if (cut != 0 && name_time_ != 0 && folder != last_folder_) {
        name_time_ = now;
        last_folder_ = folder;
        sink_->ShowText(folder);
        return;
    }
    name_time_ = now;
}

}  // namespace Archive

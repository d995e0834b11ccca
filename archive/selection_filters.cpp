/*
 * Judges the entries read from a chosen folder: the process filter hands the question to the node,
 * and the mask filter adds its masks to those passed in and asks its inner filter. Merge computes
 * the union of two mask selections, so the folder keeps what either one kept.
 */
#include "archive/selection_filters.h"

#include <algorithm>

#include "archive/selection_tree.h"

namespace Archive {

bool SelNodeFilterImpl::Excludes(SelNode& node, const MaskList* masks, bool include) {
    return !node.Accept(filterer_, masks, include);
}

bool SelNodeSubFilterImpl::Excludes(SelNode& node, const MaskList* extra, bool) {
    if (!inner_) return false;
    MaskList all = masks_;
    if (extra) all.insert(all.end(), extra->begin(), extra->end());
    return inner_->Excludes(node, &all, include_);
}

void SelNodeSubFilterImpl::Merge(const SelNodeFilter& other) {
    const auto* o =
        other.Kind() == kMasks ? static_cast<const SelNodeSubFilterImpl*>(&other) : nullptr;
    if (!o || o->masks_.empty()) {
        // The other keeps everything its inner filter keeps.
        masks_.clear();
        return;
    }
    auto in = [](const MaskList& list, const std::u16string& m) {
        return std::find(list.begin(), list.end(), m) != list.end();
    };
    MaskList result;
    if (include_ && o->include_) {
        result = masks_;
        for (const auto& m : o->masks_)
            if (!in(result, m)) result.push_back(m);
    } else if (!include_ && !o->include_) {
        // An exclude list keeps more the shorter it is, so only masks on both lists stay: {a, b}
        // and {b, c} give {b}.
        for (const auto& m : o->masks_)
            if (in(masks_, m)) result.push_back(m);
    } else if (include_ && !o->include_) {
        // Include {a} merged with exclude {a, b} becomes exclude {b}.
        for (const auto& m : o->masks_)
            if (!in(masks_, m)) result.push_back(m);
        include_ = false;
    } else {
        result = masks_;
        for (const auto& m : o->masks_) {
            auto at = std::find(result.begin(), result.end(), m);
            if (at != result.end()) result.erase(at);
        }
    }
    masks_ = std::move(result);
}

}  // namespace Archive

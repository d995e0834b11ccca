#include "products/imager/wizards/clone/da_param_scope.h"

#include "processor/diskadm/da_param_ids.h"

namespace P = DaParam;

DaParamScope::DaParamScope(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
        // A holder is kept by its identifier: a replay rebuilds the
        // holder objects, and the layer finds a planned one by the
        // identifier it had.
        const da_value v = id == P::kHolder ? (da_get_param(P::kHolder) ? da_get_param(P::kId) : 0)
                                            : da_get_param(id);
        saved_.emplace_back(id, v);
    }
}

DaParamScope::~DaParamScope() {
    // "tmp" first: the selection goes back with the caller's journaling.
    for (const auto& [id, v] : saved_)
        if (id == P::kTmp) da_set_param(P::kTmp, v);
    for (uint32_t pass : {uint32_t(P::kComputer), uint32_t(P::kCurDisk), uint32_t(P::kSortDisk),
                          uint32_t(P::kHolder)})
        for (const auto& [id, v] : saved_) {
            if (id != pass) continue;
            if (id == P::kHolder) {
                if (v)
                    da_set_param(P::kId, v);
                else
                    da_set_param(P::kHolder, 0);
            } else if (v || id == P::kSortDisk) {
                da_set_param(id, v);
            }
        }
}

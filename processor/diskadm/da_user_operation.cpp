#include "processor/diskadm/da_user_operation.h"

#include <algorithm>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"

namespace DaProcessor {

namespace {

// No lock: user operations live on the thread that uses the layer.
std::vector<UserOperation*>& Registry() {
    static std::vector<UserOperation*>* r = new std::vector<UserOperation*>;
    return *r;
}

}  // namespace

UserOperation::UserOperation() {
    uint32_t id = 1;
    while (FindById(id)) ++id;
    identifier_ = id;
    Registry().push_back(this);
}

UserOperation::~UserOperation() {
    auto& r = Registry();
    auto it = std::find(r.begin(), r.end(), this);
    if (it != r.end()) r.erase(it);
}

void UserOperation::Record() {
    da_set_param(DaParam::kPush, DaParam::kTmp);
    da_set_param(DaParam::kTmp, 0);
    da_set_param(DaParam::kFlush, 0);
    sequence_ = uint32_t(da_set_param(DaParam::kUserProperty, identifier_));
    da_set_param(DaParam::kPop, 0);
}

UserOperation* UserOperation::FindById(uint32_t identifier) {
    for (UserOperation* op : Registry())
        if (op->identifier_ == identifier) return op;
    return nullptr;
}

UserOperation* UserOperation::FindBySequence(uint32_t sequence) {
    if (sequence == 0) return nullptr;
    for (UserOperation* op : Registry())
        if (op->sequence_ == sequence) return op;
    return nullptr;
}

}  // namespace DaProcessor

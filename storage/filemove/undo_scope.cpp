#include "storage/filemove/undo_scope.h"

#include "storage/filemove/admin_state.h"

namespace quarta_operation {

UndoDaApiParametrs::UndoDaApiParametrs(AdminState& state, bool restore)
    : state_(state), restore_(restore) {
    computer_ = state_.Get("computer");
    cur_disk_ = state_.Get("cur_disk");
    id_ = state_.Get("id");
    begin_ = id_ ? state_.Get("begin") : 0;
}

UndoDaApiParametrs::~UndoDaApiParametrs() {
    if (!restore_) return;
    state_.Set("tmp", 1);
    // Choosing a computer clears the disk and holder chosen on it, and
    // choosing a disk the holder: from the widest to the narrowest, and the
    // computer only when it changed.
    if (state_.Get("computer") != computer_) state_.Set("computer", computer_);
    state_.Set("cur_disk", cur_disk_);
    state_.Set("id", id_);
    if (id_ == 0 || (state_.Get("holder") != 0 && state_.Get("begin") == begin_)) return;
    // The rebuilt layout may number its holders anew: the partition that
    // starts where the selected one started is the same one.
    state_.Set("id", 0);
    for (int guard = 0; guard < 4096; ++guard) {
        state_.Set("next_disk", 0);
        if (state_.Get("holder") == 0) break;
        if (state_.Get("is_partition") != 0 && state_.Get("begin") == begin_) return;
    }
    state_.Set("cur_disk", cur_disk_);
}

UndoDaApi::UndoDaApi(AdminState& state, bool active)
    : UndoDaApiParametrs(state, active), active_(active) {
    if (!active_) return;
    // Journaled, not carried out, from here to the mark's undo.
    state_.Set("tmp", 0);
    state_.Set("op_mark", 0);
}

UndoDaApi::~UndoDaApi() {
    Finish();
}

void UndoDaApi::Finish() {
    if (!active_) return;
    active_ = false;
    state_.MoveCursorToMark();
    state_.Set("discard_redo", 0);
    state_.Set("tmp", 1);
}

}  // namespace quarta_operation

#include "storage/filemove/undo_scope.h"

#include "storage/filemove/admin_state.h"

namespace quarta_operation {

UndoDaApiParametrs::UndoDaApiParametrs(AdminState& state, bool restore)
    : state_(state), restore_(restore) {
    computer_ = state_.Get("computer");
    cur_disk_ = state_.Get("cur_disk");
    id_ = state_.Get("id");
}

UndoDaApiParametrs::~UndoDaApiParametrs() {
    if (!restore_) return;
    state_.Set("tmp", 1);
    state_.Set("id", id_);
    state_.Set("cur_disk", cur_disk_);
    state_.Set("computer", computer_);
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

/*
 * Keeps one process-wide pointer to the installed state; replacing it deletes nothing.
 */
#include "storage/filemove/admin_state.h"

namespace quarta_operation {

namespace {
AdminState* g_state = nullptr;
}

AdminState* GetAdminState() {
    return g_state;
}

AdminState* SetAdminState(AdminState* state) {
    g_state = state;
    return state;
}

}  // namespace quarta_operation

/*
 * Saves the selection as parameter-stack entries above a marker and unwinds to it, with a nesting
 * depth count that keeps both out of the journal.
 */
#include "processor/diskadm/da_selection.h"

#include "processor/diskadm/da_state.h"

namespace DaProcessor {

BrowseScope::BrowseScope() {
    ++State().browse_depth;
}
BrowseScope::~BrowseScope() {
    --State().browse_depth;
}

}  // namespace DaProcessor

void da_push_selection() {
    DaProcessor::BrowseScope browsing;
    namespace P = DaParam;
    da_set_param(P::kPush, P::kStackMark);
    // Lies below the computer on the stack, so the pop restores the computer first and the point
    // is checked against it.
    if (da_get_param(P::kComputerArchive)) da_set_param(P::kPush, P::kArchivePitCur);
    for (uint32_t id : {uint32_t(P::kComputer), uint32_t(P::kCurDisk), uint32_t(P::kSortDisk),
                        uint32_t(P::kHolder), uint32_t(P::kOriginal), uint32_t(P::kSortNumbers),
                        uint32_t(P::kSortLetters)})
        da_set_param(P::kPush, id);
}

void da_pop_selection() {
    DaProcessor::BrowseScope browsing;
    // With no marker left, this unwinds the whole stack and sets an error.
    da_set_param(DaParam::kPop, DaParam::kStackMark);
}

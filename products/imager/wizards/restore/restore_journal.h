// The journal steps of the restore's planning: a change recorded as one
// operation titled "Restoring..." (commands journaled only inside it, the
// rest of the planning stays temporary), and the last such operation taken
// back.
#pragma once

#include <functional>

namespace RestoreJournal {

// The operations' title: the catalogue's text, which lives as long as the
// program.
const char16_t* OperationTitle();
// Runs the settings as one journal operation; false when the layer
// refused one of its commands (the operation is kept: the caller decides).
bool Record(const std::function<void()>& settings);
// Whether the open context can be made as it stands: a flush the layer
// refuses (a kind the table cannot take, a conversion it cannot make) is
// found only by flushing. The flush is a trial operation, taken back out of
// the journal at once; the context is open again as the journal has it.
bool TrialFlush();
// Undoes the last operation (the cursor goes back before its mark).
void UndoLast();
// Undoes the last operation and forgets it: a trial plan leaves nothing
// that a redo or the commit could carry out.
void RollBack();

}  // namespace RestoreJournal

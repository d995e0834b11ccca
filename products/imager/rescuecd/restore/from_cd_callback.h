// The volume request of an archive read from optical discs: the first
// request for a volume is answered at once (the reader tries the disc in
// the drive again); a second request for the same volume in a row asks the
// person to insert the disc that carries it, Retry or Cancel. While the
// copy runs, Cancel is followed by the question whether to stop the
// restore: No brings the prompt back. The last
// requested volume is one value for the whole process: a request comes
// from whichever thread reads the archive, one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "backup/callback.h"
#include "toolkit/fx_string.h"

class FXQDaApp;

namespace Kestrel {

// The prompt's mark-up for volume n: the insert sentence with n inside
// the quotation marks, an empty line, the Retry/Cancel sentence.
FXString VolumePromptText(uint32_t volume);

std::unique_ptr<MultiFileArchiveCallBack> MakeFromCDCallBack(FXQDaApp* app);

// Whether the person has cancelled a volume prompt (since the last clear):
// a reader that then fails failed by the person's choice.
bool VolumePromptCancelled();
void ClearVolumePromptCancelled();

}  // namespace Kestrel

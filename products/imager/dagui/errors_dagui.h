// Error numbers of the disk-administration application (facility 0x0022).
// One number, one meaning.
#pragma once

#include <cstdint>

namespace FXQDaErr {

// The planned operations could not be started and the layer named no
// reason: nothing was applied.
constexpr uint32_t CommitNotBegun = 0x220001;
// The commit failed and the layer recorded no error for it.
constexpr uint32_t CommitFailed = 0x220002;
// Another operation holds the disk-administration layer.
constexpr uint32_t LayerBusy = 0x220003;

}  // namespace FXQDaErr

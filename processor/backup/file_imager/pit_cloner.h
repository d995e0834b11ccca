// The slot of the archive cloner: copying chosen pits of one archive into
// a new archive on an output stream. The cloner's library fills it; while
// it is empty, a copy of pits fails with 0x4000e.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archive/activity.h"
#include "archive/backuper.h"
#include "archive/essence.h"

namespace DaProcessor {

// pits: numbers from 1 (the oldest). The activity must not outlive the
// source or the output.
using PitCloner = std::function<std::unique_ptr<::Archive::Activity>(
    ::Archive::Essence& source, o_file* output, const ::Archive::PasswordRecord& password,
    const std::vector<uint32_t>& pits, ::Archive::BackupCallback* callback)>;

void SetPitCloner(PitCloner cloner);
const PitCloner& GetPitCloner();

}  // namespace DaProcessor

// What the backup, restore and check operations share: their trace events,
// the decision of an operation that may not ask (quiet mode), and the
// description bytes an image stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor/backup/archive_location.h"
#include "processor/error.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Tessarin {

namespace OperationEvent {
constexpr uint32_t NoLetter = 1003;
constexpr uint32_t NoPath = 1004;
constexpr uint32_t NoSource = 1005;
constexpr uint32_t MountFailed = 1007;
constexpr uint32_t BackupSummary = 1008;
constexpr uint32_t QuietMode = 1009;
constexpr uint32_t NoTarget = 1012;
constexpr uint32_t NoPlace = 1014;
constexpr uint32_t NoDisk = 1017;
constexpr uint32_t RestoreSummary = 1020;
// Module 11.
constexpr uint32_t CheckSummary = 1026;
constexpr uint32_t ZoneFilesStarted = 1027;
constexpr uint32_t ZoneFilesDone = 1028;
constexpr uint32_t ServerFilesStarted = 1032;
constexpr uint32_t ServerFilesDone = 1033;
}  // namespace OperationEvent

constexpr int32_t kEventError = 4;
constexpr int32_t kEventInformation = 2;

// A trace event of the archive operations.
void OperationTrace(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                    const Processor::Variant* args = nullptr, uint32_t count = 0);

// The decision of an operation in quiet mode: no question can be shown, so
// every media question is answered with this error (0x103f1).
constexpr uint32_t kQuietModeError = (1u << 16) | OperationEvent::QuietMode;
Common::Error QuietModeError();
// The same with the event that would have asked as its cause (none when
// the event carries no error).
Common::Error QuietModeError(const Common::Error& cause);

// Whether a media request needs somebody to answer it: a volume writer or
// reader also calls when it merely starts the next file of a folder (no
// reason given), which a quiet run must not refuse; on removable media the
// same call means "insert the next medium".
bool NeedsAnswer(DaProcessor::ImageStream* location, const Common::Error& reason);

// The description as an image stores it: BOCU-1, zero-terminated.
std::string EncodeDescription(const Processor::String& text);
// A stored description: UTF-16 after the bytes FF FE, else BOCU-1.
Processor::String DecodeDescription(const std::vector<uint8_t>& bytes);

// A failure of module (high 16 bits) and code (low 16 bits) of the error,
// with the text when the error carries no message of its own.
void ReportError(const Common::Error& error, const char16_t* fallback);

}  // namespace Tessarin

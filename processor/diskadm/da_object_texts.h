// Catalogue texts of the object view and of the holder names, by number.
// The catalogue's text is used when it has one; the English text beside
// each number is what a program without a catalogue entry shows.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "processor/string.h"

namespace DaMsg {
// Texts of the resizer's error facility (ErrorText).
constexpr uint32_t kOperationCanceled = 3333;
constexpr uint32_t kUnknownResizeError = 3367;

// Texts of the objects.
constexpr uint32_t kMyComputer = 3400;
constexpr uint32_t kLocalComputer = 3401;
constexpr uint32_t kUnsupported = 3402;
constexpr uint32_t kDynamic = 3403;
constexpr uint32_t kEasyVolumes = 3404;
constexpr uint32_t kDiskN = 3405;
constexpr uint32_t kDiskNKind = 3406;
constexpr uint32_t kPrimary = 3407;
constexpr uint32_t kSecondary = 3408;
constexpr uint32_t kMaster = 3409;
constexpr uint32_t kSlave = 3410;
constexpr uint32_t kDynamicDisk = 3411;
constexpr uint32_t kRoxioGoBack = 3412;
constexpr uint32_t kOntrackDdo = 3413;
constexpr uint32_t kEzBios = 3414;
constexpr uint32_t kGpt = 3415;
constexpr uint32_t kMbrTrack0 = 3416;
constexpr uint32_t kUnallocated = 3417;
constexpr uint32_t kUnknown = 3418;
constexpr uint32_t kPri = 3435;
constexpr uint32_t kAct = 3436;
constexpr uint32_t kHid = 3437;
constexpr uint32_t kFsPartition = 3438;
constexpr uint32_t kOemZone = 3439;
constexpr uint32_t kLockzone = 3440;
// Interface type names 1 to 11 follow at kIfaceFirst + type - 1.
constexpr uint32_t kIfaceFirst = 3420;
}  // namespace DaMsg

namespace DaProcessor {

// The text of message n.
Processor::String MessageOrDefault(uint32_t n);
// Message n with {0}, {1}, ... replaced by the arguments.
Processor::String FormatMessage(uint32_t n, std::initializer_list<Processor::String> args);
// Decimal text of a number.
Processor::String NumberText(uint64_t value);
// The size text of a byte count; unit 5 lets the size formatter choose.
Processor::String& SizeText(Processor::String& out, double bytes, int32_t unit);

}  // namespace DaProcessor

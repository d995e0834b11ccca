// The texts of the restore program, by their number in "kestrel.msg".
// A catalogue that lacks a number gives the English text, so that a
// damaged resource archive still leaves a readable screen.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

namespace Kestrel {

namespace Msg {
constexpr uint32_t Exit = 206;
constexpr uint32_t WrongPassword = 786;
constexpr uint32_t ProductName = 1825;
constexpr uint32_t NoDisksInArchive = 2025;
constexpr uint32_t CannotRestore = 2120;
constexpr uint32_t CannotOpenArchive = 2124;
constexpr uint32_t Completed = 2126;
constexpr uint32_t CompletedTitle = 2127;
constexpr uint32_t NoImages = 2130;
constexpr uint32_t InsertLastVolume = 2133;
constexpr uint32_t PasswordProtected = 2147;
constexpr uint32_t PressRetry = 2480;
constexpr uint32_t InsertVolume = 2481;
constexpr uint32_t Application = 2482;
constexpr uint32_t Maker = 492;
constexpr uint32_t OverwriteQuestion = 2483;
constexpr uint32_t OverwriteDisk = 2484;
constexpr uint32_t NoScreen = 2485;
constexpr uint32_t CutArchive = 2486;
constexpr uint32_t DiskTooSmall = 2487;
constexpr uint32_t DiskReadOnly = 2488;
constexpr uint32_t DiskOtherGeometry = 2489;
constexpr uint32_t DiskLocked = 2490;
constexpr uint32_t DiskUnsupported = 2491;
constexpr uint32_t NothingWritten = 2492;
constexpr uint32_t DiskPartlyWritten = 2493;
constexpr uint32_t DiskRestored = 2494;
constexpr uint32_t DiskNotWritten = 2495;
constexpr uint32_t WhatToDo = 2496;
constexpr uint32_t ArchiveDamaged = 2497;
constexpr uint32_t RestoreCancelled = 2498;
constexpr uint32_t StopRestore = 2499;
constexpr uint32_t VolumeMissing = 2500;
constexpr uint32_t VolumeForeign = 2501;
constexpr uint32_t VolumeShort = 2502;
}  // namespace Msg

FXString Text(uint32_t number);

}  // namespace Kestrel

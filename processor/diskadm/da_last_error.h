// Codes of the disk-administration API's last-error word (read by 148
// "error"): the one table of them, one name per number. Inside the layer
// errors are Common::Error values thrown and caught; the API's calls set
// this word instead of throwing (the interface its callers speak), each
// code chosen where the call turns its failure into the word. Codes are
// plain small numbers, not facility numbers; 0 is success.
#pragma once

#include <cstdint>

namespace DaErr {

constexpr uint32_t kNone = 0;
// No context: no computer selected, or no planned state to work on.
constexpr uint32_t kNoContext = 1;
// The placement found no free region for the partition.
constexpr uint32_t kNoRegion = 2;
constexpr uint32_t kNoDisk = 3;
constexpr uint32_t kBackupRun = 4;
// The placement could not compute the partition's bounds.
constexpr uint32_t kBoundsFailed = 5;
constexpr uint32_t kNotHandled = 6;
constexpr uint32_t kNoHolder = 7;
// A command failed on the device (a copy, wipe or flush that could not be
// carried out; a failed copy leaves the target cleared), or a merge or
// split gave no partition.
constexpr uint32_t kCommandFailed = 8;
// The disk named is not there or cannot serve: a copy's source (unknown,
// not a plain disk, the target itself, another sector size), the context's
// disk.
constexpr uint32_t kNoSuchDisk = 11;
// The placement does not allow the partition kind there.
constexpr uint32_t kKindNotAllowed = 12;
constexpr uint32_t kLabel = 13;
constexpr uint32_t kStackEmpty = 14;
constexpr uint32_t kCheckFailed = 15;
// The placement could not estimate the sizes.
constexpr uint32_t kEstimateFailed = 16;
constexpr uint32_t kBadType = 17;
constexpr uint32_t kNotComputed = 18;
// No computer to work on, or the current computer has no archive.
constexpr uint32_t kNoComputer = 19;
constexpr uint32_t kInconsistent = 20;
constexpr uint32_t kBackupFailed = 21;
// The disk cannot be used as asked: it may not be written, or its first
// sector (which holds the disk serial) cannot be read.
constexpr uint32_t kDiskRefused = 22;
constexpr uint32_t kPropertyRefused = 23;
constexpr uint32_t kWipeFailed = 24;
constexpr uint32_t kTextTooDeep = 25;
constexpr uint32_t kTextWeakMatch = 26;
constexpr uint32_t kTextTooDeepAndWeak = 27;
constexpr uint32_t kNotLockable = 28;
constexpr uint32_t kDeleteInTmp = 29;
constexpr uint32_t kNoSystemRestoreAnswer = 30;
// The context's disk cannot be used.
constexpr uint32_t kUnusable = 31;
// A copy from a disk of an archive that opened at an earlier end than its
// file's (a cut file, an interrupted backup), from a point the caller did
// not choose.
constexpr uint32_t kArchiveCut = 32;

}  // namespace DaErr

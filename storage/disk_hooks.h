// The process-wide hook slots through which the disk layer asks questions of
// whoever drives it (the disk-administration state, an archive operation)
// and reports the progress of locking. Every slot is null at start; a null
// slot gives a fixed default, so the disk layer works without a driver.
//
// The slots and the lock-progress record are used on the thread that holds
// the administration lock; they are not otherwise guarded.
#pragma once

#include <cstdint>

#include "processor/string.h"

namespace DiskHooks {

// Answers of the disk lock question; anything else asks again.
enum DiskLockAnswer : int32_t {
    kDiskLockFail = 1,
    kDiskLockSucceed = 2,
    kDiskLockSucceedAlways = 3,  // and do not ask again
};
using DiskLockQuestion = int32_t (*)(uint32_t disk_number, const Processor::String& text);
// The text of the next disk lock question (empty when there is none).
using LockQuestionText = Processor::String (*)();
// Answers of the I/O error question; anything else goes on past the sector.
enum IoErrorAnswer : int32_t {
    kIoErrorFail = 1,       // fail the request
    kIoErrorGoOnQuiet = 3,  // go on and stop asking for the rest of the request
    kIoErrorRetry = 5,      // try the sector again
};
using IoErrorQuestion = int32_t (*)(uint32_t disk_number, int kind, uint64_t absolute_sector,
                                    uint32_t error_tag);
// Answers of the volume lock question; anything else goes on.
enum VolumeLockAnswer : int32_t {
    kVolumeLockCancel = 1,
    kVolumeLockGoOnUnlocked = 3,  // go on without the lock
    kVolumeLockIgnoreAll = 4,     // ignore all further refusals
    kVolumeLockRetry = 5,
    kVolumeLockCloseUsers = 6,  // close the volume's users and retry
};
using VolumeLockQuestion = int32_t (*)(uintptr_t context, uint32_t code,
                                       const Processor::String& text);
using LockProgress = void (*)(uintptr_t context, uint32_t current, uint32_t total, uint32_t flag);
using StorageChanged = void (*)();
using Spare = int32_t (*)(void* object, bool value);

// Call operations: the hook's answer, or the default when the slot is null.
int32_t CallDiskLockQuestion(uint32_t disk_number, const Processor::String& text);  // fail
Processor::String CallLockQuestionText();                                           // empty
int32_t CallIoErrorQuestion(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag);  // fail
int32_t CallVolumeLockQuestion(uintptr_t context, uint32_t code,
                               const Processor::String& text);  // cancel
void CallLockProgress(uintptr_t context, uint32_t current, uint32_t total, uint32_t flag);
void CallStorageChanged();
int32_t CallSpare(void* object, bool value);  // the value

// Getters and setters; a setter answers the value it stored.
DiskLockQuestion GetDiskLockQuestion();
DiskLockQuestion SetDiskLockQuestion(DiskLockQuestion hook);
LockQuestionText GetLockQuestionText();
LockQuestionText SetLockQuestionText(LockQuestionText hook);
IoErrorQuestion GetIoErrorQuestion();
IoErrorQuestion SetIoErrorQuestion(IoErrorQuestion hook);
VolumeLockQuestion GetVolumeLockQuestion();
VolumeLockQuestion SetVolumeLockQuestion(VolumeLockQuestion hook);
LockProgress GetLockProgress();
LockProgress SetLockProgress(LockProgress hook);
StorageChanged GetStorageChanged();
StorageChanged SetStorageChanged(StorageChanged hook);
Spare GetSpare();
Spare SetSpare(Spare hook);

// All seven slots at once, for installers that save and restore them.
struct Saved {
    DiskLockQuestion disk_lock_question = nullptr;
    LockQuestionText lock_question_text = nullptr;
    IoErrorQuestion io_error_question = nullptr;
    VolumeLockQuestion volume_lock_question = nullptr;
    LockProgress lock_progress = nullptr;
    StorageChanged storage_changed = nullptr;
    Spare spare = nullptr;
};
Saved SaveAll();
void RestoreAll(const Saved& saved);

// Shared by everyone who reports lock progress, so that nested work counts
// against one total.
struct LockProgressRecord {
    uint32_t current = 0;
    uint32_t total = 0;
};
LockProgressRecord& Progress();

}  // namespace DiskHooks

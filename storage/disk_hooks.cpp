#include "storage/disk_hooks.h"

namespace DiskHooks {
namespace {

DiskLockQuestion g_disk_lock_question = nullptr;
LockQuestionText g_lock_question_text = nullptr;
IoErrorQuestion g_io_error_question = nullptr;
VolumeLockQuestion g_volume_lock_question = nullptr;
LockProgress g_lock_progress = nullptr;
StorageChanged g_storage_changed = nullptr;
Spare g_spare = nullptr;
LockProgressRecord g_progress;

}  // namespace

int32_t CallDiskLockQuestion(uint32_t disk_number, const Processor::String& text) {
    return g_disk_lock_question ? g_disk_lock_question(disk_number, text) : kDiskLockFail;
}
Processor::String CallLockQuestionText() {
    return g_lock_question_text ? g_lock_question_text() : Processor::String();
}
int32_t CallIoErrorQuestion(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag) {
    return g_io_error_question ? g_io_error_question(disk_number, kind, sector, tag) : kIoErrorFail;
}
int32_t CallVolumeLockQuestion(uintptr_t context, uint32_t code, const Processor::String& text) {
    return g_volume_lock_question ? g_volume_lock_question(context, code, text) : kVolumeLockCancel;
}
void CallLockProgress(uintptr_t context, uint32_t current, uint32_t total, uint32_t flag) {
    if (g_lock_progress) g_lock_progress(context, current, total, flag);
}
void CallStorageChanged() {
    if (g_storage_changed) g_storage_changed();
}
int32_t CallSpare(void* object, bool value) {
    return g_spare ? g_spare(object, value) : int32_t(value);
}

DiskLockQuestion GetDiskLockQuestion() {
    return g_disk_lock_question;
}
DiskLockQuestion SetDiskLockQuestion(DiskLockQuestion hook) {
    return g_disk_lock_question = hook;
}
LockQuestionText GetLockQuestionText() {
    return g_lock_question_text;
}
LockQuestionText SetLockQuestionText(LockQuestionText hook) {
    return g_lock_question_text = hook;
}
IoErrorQuestion GetIoErrorQuestion() {
    return g_io_error_question;
}
IoErrorQuestion SetIoErrorQuestion(IoErrorQuestion hook) {
    return g_io_error_question = hook;
}
VolumeLockQuestion GetVolumeLockQuestion() {
    return g_volume_lock_question;
}
VolumeLockQuestion SetVolumeLockQuestion(VolumeLockQuestion hook) {
    return g_volume_lock_question = hook;
}
LockProgress GetLockProgress() {
    return g_lock_progress;
}
LockProgress SetLockProgress(LockProgress hook) {
    return g_lock_progress = hook;
}
StorageChanged GetStorageChanged() {
    return g_storage_changed;
}
StorageChanged SetStorageChanged(StorageChanged hook) {
    return g_storage_changed = hook;
}
Spare GetSpare() {
    return g_spare;
}
Spare SetSpare(Spare hook) {
    return g_spare = hook;
}

Saved SaveAll() {
    return Saved{g_disk_lock_question,
                 g_lock_question_text,
                 g_io_error_question,
                 g_volume_lock_question,
                 g_lock_progress,
                 g_storage_changed,
                 g_spare};
}

void RestoreAll(const Saved& s) {
    g_disk_lock_question = s.disk_lock_question;
    g_lock_question_text = s.lock_question_text;
    g_io_error_question = s.io_error_question;
    g_volume_lock_question = s.volume_lock_question;
    g_lock_progress = s.lock_progress;
    g_storage_changed = s.storage_changed;
    g_spare = s.spare;
}

LockProgressRecord& Progress() {
    return g_progress;
}

}  // namespace DiskHooks

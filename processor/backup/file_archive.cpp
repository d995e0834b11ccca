/*
 * Keeps the process-wide pointer to the maker of file-level archives and supplies the base
 * behaviour of builders and readers. Work that a derived class does not override ends in an error,
 * while the setters and Cancel do nothing. The pit queries rest on SlotCount and GetSlot, so a
 * concrete reader that supplies those two already answers count, time, identifier, kind and
 * comment. Copying pits crosses from the reader to the target builder's CloneFrom, with GetEssence
 * as the link.
 */
#include "processor/backup/file_archive.h"

#include <atomic>
#include <cstring>

#include "processor/errors_runtime.h"
#include "processor/nls/message_format.h"
#include "processor/object.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace DaProcessor {
namespace {
// Atomic, so one thread can install the factory while another looks it up. The pointer is not
// owned, so whatever is installed must outlive its users.
std::atomic<FileArchiveFactory*> g_factory{nullptr};

Common::Error Unsupported(uint64_t where) {
    return Common::MakeErrorRecord(where, Processor::Err::NotSupported);
}
}  // namespace

void SetFileArchiveFactory(FileArchiveFactory* factory) {
    g_factory.store(factory);
}

FileArchiveFactory* GetFileArchiveFactory() {
    return g_factory.load();
}

// What a builder or reader that knows only the older operations answers.
Common::Error FileBackupBuilder::Run(i_dir*, const ProgressRef&) {
    return Unsupported(COMMON_HERE);
}
void FileBackupBuilder::SetCompression(int) {}
void FileBackupBuilder::SetComment(const Processor::String&) {}
void FileBackupBuilder::SetBackupSecurity(bool) {}
void FileBackupBuilder::SetIgnoreEncryption(bool) {}
Common::Error FileBackupBuilder::Close() {
    return Common::Error();
}
void FileBackupBuilder::Cancel() {}
Common::Error FileBackupBuilder::CloneFrom(::Archive::Essence*, const std::vector<uint32_t>&,
                                           const ProgressRef&) {
    return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::BackupFailed);
}

Common::Error FileBackupReader::Restore(rio_dir*, const ProgressRef&, i_dir*, PendingReplacements*,
                                        std::unique_ptr<RestorerResolver>) {
    return Unsupported(COMMON_HERE);
}
Common::Error FileBackupReader::RestoreBelow(const std::vector<std::u16string>&, rio_dir*,
                                             const ProgressRef&, i_dir*, PendingReplacements*,
                                             std::unique_ptr<RestorerResolver>) {
    return Unsupported(COMMON_HERE);
}
Common::Error FileBackupReader::CopyPitsTo(FileBackupBuilder& target,
                                           const std::vector<uint32_t>& pits,
                                           const ProgressRef& callback) {
    // A reader without an archive passes null on here. The builder of a new archive answers that
    // with NotFound, and the appending one refuses any source.
    return target.CloneFrom(GetEssence(), pits, callback);
}
Common::Error FileBackupReader::Verify(const ProgressRef&) {
    return Unsupported(COMMON_HERE);
}
void FileBackupReader::Cancel() {}
void FileBackupReader::SetRestoreSecurity(bool) {}
void FileBackupReader::SetOriginalLocation(bool) {}
void FileBackupReader::SetRenewTime(bool) {}
void FileBackupReader::SetOverwriteMode(int) {}
void FileBackupReader::SelectPit(int) {}
Processor::String FileBackupReader::GetPitComment(int number) {
    FileBackupSlot slot;
    // With 5 slots, 0 becomes 5 and 2 stays 2. On an empty archive n is 0, so GetSlot has to
    // refuse slot 0. A negative number would turn into a huge unsigned one, but the test below
    // returns before it is used.
    const uint32_t n = number == 0 ? SlotCount() : uint32_t(number);
    if (number < 0 || !GetSlot(n, slot)) return Processor::String();
    return slot.description;
}
i_dir* FileBackupReader::OpenPitContents(int) {
    return nullptr;
}
i_dir* FileBackupReader::OpenSelectedPitContents() {
    return nullptr;
}
uint32_t FileBackupReader::GetPitCount() {
    return SlotCount();
}
uint64_t FileBackupReader::GetPitTime(int number) {
    FileBackupSlot slot;
    const uint32_t n = number == 0 ? SlotCount() : uint32_t(number);
    if (number < 0 || !GetSlot(n, slot)) return 0;
    return uint64_t(slot.timeMilliseconds);
}
void FileBackupReader::GetPitId(int number, uint8_t (&id)[16]) {
    // Cleared first, so a missing pit leaves zeros and not the caller's old bytes.
    std::memset(id, 0, sizeof id);
    FileBackupSlot slot;
    const uint32_t n = number == 0 ? SlotCount() : uint32_t(number);
    if (number < 0 || !GetSlot(n, slot)) return;
    std::memcpy(id, slot.id, sizeof id);
}
int FileBackupReader::GetPitKind(int number) {
    FileBackupSlot slot;
    const uint32_t n = number == 0 ? SlotCount() : uint32_t(number);
    if (number < 0 || !GetSlot(n, slot)) return FilePitKind::Unknown;
    if (slot.type == 1) return FilePitKind::Incremental;
    if (slot.type == 2) return FilePitKind::Differential;
    // Type 0 and values above 2 count as full; Unknown is kept for a slot that cannot be read.
    return FilePitKind::Full;
}
std::unique_ptr<Processor::InterfaceIterator> FileBackupReader::CreatePitIterator() {
    return nullptr;
}

int FindPitById(FileBackupReader& reader, const uint8_t (&id)[16]) {
    // Counts down, so when pits 2 and 4 share an identifier the answer is 4. It stops before 0,
    // which GetPitId would take as the newest pit.
    for (uint32_t number = reader.GetPitCount(); number > 0; --number) {
        uint8_t pit[16];
        reader.GetPitId(int(number), pit);
        if (std::memcmp(pit, id, sizeof pit) == 0) return int(number);
    }
    return 0;
}

void ReportOperationError(const Common::Error& error, const Processor::String& caption) {
    const uint32_t number = error.Code();
    Processor::Variant own = Processor::Variant::FromError(error);
    const Processor::String text =
        Processor::FormatMessageText(Processor::String(u"{0,error,message}"), &own, 1);
    // Empty text means the error has no message of its own, and only then is the caption used.
    // Either way 0x40014 is traced as module 4, code 0x14.
    if (!text.isEmpty()) {
        Processor::TraceMessage(4, number >> 16, number & 0xFFFF, Processor::String(u"{0}"), &own,
                                1);
        return;
    }
    Processor::Variant args[] = {Processor::Variant::FromString(caption),
                                 Processor::Variant::FromError(error)};
    Processor::TraceMessage(4, number >> 16, number & 0xFFFF, Processor::String(u"{0}\n{1}"), args,
                            2);
}

}  // namespace DaProcessor

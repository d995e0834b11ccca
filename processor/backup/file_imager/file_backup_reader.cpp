// The reader of a file-level archive: the pits of its essence, their
// contents as folders, restoring a pit and verifying the archive.
#include <cstring>
#include <mutex>

#include "archive/essence.h"
#include "processor/backup/file_imager/arch_progress.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/file_imager/file_pit_iterator.h"
#include "processor/backup/file_imager/running_activity.h"
#include "processor/errors_runtime.h"
#include "processor/nls/converter.h"

namespace DaProcessor {

namespace {

// Turns password bytes into UTF-16. Missing or empty input gives an empty string, and so does a
// converter that cannot be created. The length is capped at 65535 bytes before it is narrowed to
// 32 bits, so a longer text is cut there instead of wrapping to some other length.
std::u16string PasswordText(const uint8_t* text, size_t length) {
    if (!text || !length) return std::u16string();
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(0));
    Processor::String out;
    if (c) c->ToUnicodeString(out, text, uint32_t(length > 0xFFFF ? 0xFFFF : length));
    return std::u16string(out.getBuffer(), size_t(out.length()));
}

// The fallback of RestoreBelow for an essence that did not open and left no error of its own.
Common::Error Locked(uint64_t where) {
    return Common::MakeErrorRecord(where, Processor::Err::AccessDenied);
}

// Pit queries, restore and verify all get the archive through OpenEssence. Pit numbers at this
// interface start at 1, with 0 for the newest, while the essence counts from index 0: Find and
// RestoreBelow do the conversion. The setters only collect option bits, which take effect when the
// next restore creates its activity.
class FileBackupReaderImpl final : public FileBackupReader {
public:
    explicit FileBackupReaderImpl(std::unique_ptr<ri_file> stream) : stream_(std::move(stream)) {}
    ~FileBackupReaderImpl() override {
        // The order matters: an activity works on the essence, and the essence reads through a raw
        // pointer to the stream, so each goes before what it depends on.
        activity_.Reset();
        essence_.reset();
        stream_.reset();
    }

    // The essence, opened on first use; error (when given) is its error,
    // success once it is open.
    ::Archive::Essence* OpenEssence(Common::Error* error) {
        // The lock covers the opening alone. The pointer stays valid after it is released, because
        // essence_ is not replaced once set and goes away only with the reader.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (!essence_) {
            Common::Error e;
            // A failed opening leaves essence_ null, so the next call tries again. With no stream
            // the result is null while the error stays empty, which is why RestoreBelow and Verify
            // bring an error of their own.
            if (stream_) essence_ = ::Archive::CreateEssence(stream_.get(), &e);
            if (error) *error = e;
        } else if (error) {
            error->Reset();
        }
        return essence_.get();
    }
    // For use only while no essence is open, since an open one still reads through this stream.
    // The reader can open nothing afterwards.
    std::unique_ptr<ri_file> TakeStream() { return std::move(stream_); }

    ::Archive::Essence* GetEssence() override { return OpenEssence(nullptr); }

    bool CheckPassword(const uint8_t* text, size_t length) override {
        ::Archive::Essence* essence = OpenEssence(nullptr);
        return essence && essence->SetPassword(PasswordText(text, length));
    }
    uint32_t SlotCount() override { return GetPitCount(); }
    bool GetSlot(uint32_t slot, FileBackupSlot& out) override {
        // Slots start at 1. Slot 0 is refused because Find would take it for the newest pit, and a
        // value above 0x7FFFFFFF would turn negative in the cast to int.
        if (slot == 0 || slot > 0x7FFFFFFFu) return false;
        ::Archive::Pit* pit = Find(int(slot));
        if (!pit) return false;
        out.timeMilliseconds = int64_t(pit->GetCreationTime());
        pit->GetIdentifier(out.id);
        const int kind = PitKindOfStored(pit->GetBackupKind());
        // An unknown kind is negative and would become a huge number in the unsigned field, so it
        // is reported as 0.
        out.type = kind < 0 ? 0 : uint32_t(kind);
        out.description = Processor::String(pit->GetComment().c_str());
        return true;
    }
    PitHandle FindPit(const uint8_t (&id)[16]) override {
        return PitHandle(FindPitById(*this, id));
    }

    Common::Error Restore(rio_dir* target, const ProgressRef& callback, i_dir* selection,
                          PendingReplacements* pending,
                          std::unique_ptr<RestorerResolver> resolver) override {
        // An empty folder path means the root of the pit.
        return RestoreBelow({}, target, callback, selection, pending, std::move(resolver));
    }

    Common::Error RestoreBelow(const std::vector<std::u16string>& folder, rio_dir* target,
                               const ProgressRef& callback, i_dir* selection,
                               PendingReplacements* pending,
                               std::unique_ptr<RestorerResolver> resolver) override {
        // The activity keeps a pointer to this local object, so it must have ended before the
        // method returns.
        ArchProgress progress(callback, pending, std::move(resolver));
        Common::Error error;
        ::Archive::Essence* essence = OpenEssence(&error);
        if (!essence) return error ? error : Locked(COMMON_HERE);
        if (!target) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
        // A locked archive refuses its pit count (0x40014), and a pit
        // that is not there gives the depository's error: neither may pass
        // for a restore that succeeded.
        uint32_t count = 0;
        if (Common::Error e = essence->PitCount(count)) return e;
        // With nothing selected the newest pit is taken: of 3 pits that is index 2, while
        // SelectPit(1) gives index 0. An archive without pits asks for index 0, so that GetPit
        // supplies the error.
        const uint32_t index = selected_ < 0 ? (count ? count - 1 : 0) : uint32_t(selected_);
        ::Archive::Pit* pit = nullptr;
        if (Common::Error e = essence->GetPit(index, pit)) return e;
        if (!pit) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        std::unique_ptr<::Archive::Activity> activity =
            essence->CreateRestorerBelow(index, folder, target, options_, selection, &progress);
        // Without a folder the pit itself could not be restored, so the archive is reported as
        // corrupted; with one, the folder is taken to be missing from the pit.
        if (!activity)
            return Common::MakeErrorRecord(
                COMMON_HERE, folder.empty() ? Processor::Err::Corrupted : Processor::Err::NotFound);
        return activity_.Run(std::move(activity));
    }

    Common::Error Verify(const ProgressRef& callback) override {
        ArchProgress progress(callback, nullptr, nullptr);
        Common::Error error;
        ::Archive::Essence* essence = OpenEssence(&error);
        if (!essence)
            return error ? error : Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Corrupted);
        return activity_.Run(
            essence->CreateVerifier(static_cast<::Archive::BackupCallback*>(&progress)));
    }

    void Cancel() override { activity_.Cancel(); }

    // The stored bit means skipping security, so the switch is inverted here.
    void SetRestoreSecurity(bool on) override { Flag(RestoreOptionFlag::SkipSecurity, !on); }
    void SetOriginalLocation(bool on) override { Flag(RestoreOptionFlag::OriginalLocation, on); }
    void SetRenewTime(bool on) override { Flag(RestoreOptionFlag::RenewTimes, on); }
    void SetOverwriteMode(int mode) override {
        // Two bits hold three modes, and Always is both of them clear. Each case sets or clears
        // both, so that nothing of an earlier mode remains; an unlisted mode changes nothing.
        switch (mode) {
            case OverwriteMode::Never:
                Flag(RestoreOptionFlag::OnlyOlder, false);
                Flag(RestoreOptionFlag::Never, true);
                break;
            case OverwriteMode::Older:
                Flag(RestoreOptionFlag::Never, false);
                Flag(RestoreOptionFlag::OnlyOlder, true);
                break;
            case OverwriteMode::Always:
                Flag(RestoreOptionFlag::Never, false);
                Flag(RestoreOptionFlag::OnlyOlder, false);
                break;
            default:
                break;
        }
    }
    uint32_t Options() const { return options_; }

    // Number 0 becomes -1, the value for no selection, which stands for the newest pit both here
    // and in RestoreBelow.
    void SelectPit(int number) override { selected_ = number - 1; }
    Processor::String GetPitComment(int number) override {
        ::Archive::Pit* pit = Find(number);
        return pit ? Processor::String(pit->GetComment().c_str()) : Processor::String();
    }
    i_dir* OpenPitContents(int number) override {
        ::Archive::Pit* pit = Find(number);
        // The caller owns the returned folder.
        return pit ? pit->OpenContents() : nullptr;
    }
    i_dir* OpenSelectedPitContents() override { return OpenPitContents(selected_ + 1); }
    uint32_t GetPitCount() override {
        ::Archive::Essence* essence = OpenEssence(nullptr);
        uint32_t count = 0;
        // An error counts as no pits, so a locked archive looks empty here; RestoreBelow asks the
        // essence itself to keep the error.
        if (!essence || essence->PitCount(count)) return 0;
        return count;
    }
    uint64_t GetPitTime(int number) override {
        ::Archive::Pit* pit = Find(number);
        return pit ? pit->GetCreationTime() : 0;
    }
    void GetPitId(int number, uint8_t (&id)[16]) override {
        // Cleared first, so that a pit that is not found gives an identifier of zeros.
        std::memset(id, 0, sizeof id);
        if (::Archive::Pit* pit = Find(number)) pit->GetIdentifier(id);
    }
    int GetPitKind(int number) override {
        ::Archive::Pit* pit = Find(number);
        return pit ? PitKindOfStored(pit->GetBackupKind()) : FilePitKind::Unknown;
    }
    std::unique_ptr<Processor::InterfaceIterator> CreatePitIterator() override {
        ::Archive::Essence* essence = OpenEssence(nullptr);
        if (!essence) return nullptr;
        // The iterator refers to this reader's essence, so it must be gone before the reader is.
        return CreateFileArchivePitIterator(*essence);
    }

private:
    void Flag(uint32_t bit, bool on) { options_ = on ? (options_ | bit) : (options_ & ~bit); }

    // The pit of a number (0 the newest); its error is dropped.
    ::Archive::Pit* Find(int number) {
        ::Archive::Essence* essence = OpenEssence(nullptr);
        if (!essence) return nullptr;
        uint32_t count = 0;
        if (essence->PitCount(count) || count == 0) return nullptr;
        // With 3 pits, number 0 becomes 3 and so index 2, number 1 gives index 0, and number 4 is
        // refused below.
        const uint32_t n = number == 0 ? count : uint32_t(number);
        if (number < 0 || n > count) return nullptr;
        ::Archive::Pit* pit = nullptr;
        if (essence->GetPit(n - 1, pit)) return nullptr;
        return pit;
    }

    std::unique_ptr<ri_file> stream_;
    std::unique_ptr<::Archive::Essence> essence_;
    int selected_ = -1;
    uint32_t options_ = 0;
    std::recursive_mutex lock_;
    // Declared after lock_, which it is bound to and shares with OpenEssence.
    RunningActivity activity_{lock_};
};

}  // namespace

std::unique_ptr<FileBackupReader> CreateFileBackupReader(std::unique_ptr<ri_file>& stream,
                                                         Common::Error* error) {
    if (error) error->Reset();
    if (!stream) return nullptr;
    // The caller may have read from the stream already, so its error and position are reset before
    // the essence looks at it.
    stream->ResetError();
    stream->SeekSet(0);
    auto reader = std::make_unique<FileBackupReaderImpl>(std::move(stream));
    Common::Error e;
    // Opening here rather than on first use is what tells whether the stream holds an archive. On
    // failure the caller gets the stream back, rewound and with its error cleared.
    if (!reader->OpenEssence(&e)) {
        if (error) *error = e;
        stream = reader->TakeStream();
        stream->ResetError();
        stream->SeekSet(0);
        return nullptr;
    }
    return reader;
}

}  // namespace DaProcessor

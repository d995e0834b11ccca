// The builders of a file-level archive: a new archive (the creator exists
// only while it runs) and an appended pit (the archiver stays open for the
// builder's life, so that the password check, the comment and the run all
// work on the one that was opened).
#include <mutex>

#include "archive/essence.h"
#include "processor/backup/file_imager/arch_progress.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/file_imager/pit_cloner.h"
#include "processor/backup/file_imager/running_activity.h"
#include "processor/errors_runtime.h"
#include "processor/nls/converter.h"

namespace DaProcessor {

namespace {

// The password bytes (the default narrow code page) as UTF-16.
std::u16string PasswordText(const uint8_t* text, size_t length) {
    // A null pointer or length 0 means no password. Longer input is converted only up to its first
    // 65535 bytes.
    if (!text || !length) return std::u16string();
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(0));
    Processor::String out;
    if (c) c->ToUnicodeString(out, text, uint32_t(length > 0xFFFF ? 0xFFFF : length));
    return std::u16string(out.getBuffer(), size_t(out.length()));
}

uint32_t CompressionSetting(int choice) {
    // The script's choice is not the container's level: choice 3 (maximum) becomes 10 and choice 2
    // (high) becomes 4. An unknown choice such as 7 gets 2, the same as normal.
    switch (choice) {
        case CompressionChoice::None:
            return 0;
        case CompressionChoice::High:
            return 4;
        case CompressionChoice::Maximum:
            return 10;
        default:
            return 2;
    }
}

// What both builders share: the output stream, the password record, the options and the comment,
// collected by the setters before a run. ArchiveObject is the container's writer, made on the raw
// pointer of stream_, so the stream has to live longer than archive_.
template <class ArchiveObject, class Stream>
class FileBackupBuilderImpl : public FileBackupBuilder {
public:
    explicit FileBackupBuilderImpl(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
    ~FileBackupBuilderImpl() override {
        // Torn down from the user to the used: first the activity, then the archive object it came
        // from, then the stream below both.
        activity_.Reset();
        archive_.reset();
        stream_.reset();
    }

    bool SetPassword(const uint8_t* text, size_t length) override {
        // Nothing is checked here, because a new archive has no earlier password to match. The
        // text takes effect when the archive object is created, so it has to be set before Run or
        // CloneFrom.
        password_.password = PasswordText(text, length);
        return true;
    }
    void SetCompression(int choice) override { password_.compression = CompressionSetting(choice); }
    void SetComment(const Processor::String& comment) override {
        comment_ = comment;
        // The comment is kept even when an archive object is open. The simple builder has none
        // before Run, which hands over the kept text itself.
        if (archive_) archive_->SetComment(Comment());
    }
    void SetBackupSecurity(bool on) override {
        // The switch is the reverse of the flag: turning security on clears SkipSecurity. Security
        // off and then encryption ignored gives 0x1 and then 0x3; security on again leaves 0x2.
        if (on)
            options_ &= ~BackupOptionFlag::SkipSecurity;
        else
            options_ |= BackupOptionFlag::SkipSecurity;
    }
    void SetIgnoreEncryption(bool on) override {
        if (on)
            options_ |= BackupOptionFlag::IgnoreEncryption;
        else
            options_ &= ~BackupOptionFlag::IgnoreEncryption;
    }
    Common::Error Close() override {
        // The stream is gone once TakeStream has given it back, and then there is nothing to
        // close.
        if (!stream_) return Common::Error();
        // A pit that was written committed its output already; a second
        // commit of a volume writer would start a volume of its own.
        if (stream_->Succeeded() && !committed_) stream_->Flush();
        // Remembers a successful flush, so a second Close does not commit again.
        committed_ = stream_->Succeeded();
        return stream_->TakeError();
    }
    // Goes through activity_ alone and leaves archive_ untouched, since the simple builder creates
    // and drops that object inside Run.
    void Cancel() override { activity_.Cancel(); }

    // For the factory: the stream back when no builder could be made.
    std::unique_ptr<Stream> TakeStream() { return std::move(stream_); }
    const ::Archive::PasswordRecord& Password() const { return password_; }
    uint32_t Options() const { return options_; }

protected:
    std::u16string Comment() const {
        return std::u16string(comment_.getBuffer(), size_t(comment_.length()));
    }

    std::unique_ptr<Stream> stream_;
    ::Archive::PasswordRecord password_;
    std::unique_ptr<ArchiveObject> archive_;
    std::recursive_mutex lock_;
    // Takes a reference to lock_, so it must stay declared after it: members are destroyed in
    // reverse order, and the mutex has to go last.
    RunningActivity activity_{lock_};
    Processor::String comment_;
    uint32_t options_ = 0;
    bool committed_ = false;  // the output holds a finished archive
};

class SimpleFileBackupBuilder final : public FileBackupBuilderImpl<::Archive::Creator, o_file> {
public:
    using FileBackupBuilderImpl::FileBackupBuilderImpl;

    Common::Error Run(i_dir* source, const ProgressRef& callback) override {
        ArchProgress progress(callback, nullptr, nullptr);
        Common::Error result;
        // Created only now, so the password and compression set earlier are already in password_.
        // When no creator is made, result holds the reason.
        archive_ = ::Archive::CreateCreator(stream_.get(), password_, &result);
        if (archive_) {
            archive_->SetComment(Comment());
            // The activity gets the address of the local progress object, so it has to be finished
            // before this method returns.
            result = activity_.Run(archive_->StartBackup(source, options_, &progress));
        }
        archive_.reset();
        // After a good run Close skips its flush; after a failed one it still flushes if the
        // stream itself holds no error.
        committed_ = !result;
        return result;
    }

    Common::Error CloneFrom(::Archive::Essence* source, const std::vector<uint32_t>& pits,
                            const ProgressRef& callback) override {
        if (!source) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        // Empty until InstallFileArchive has set it; copying then ends with NotSupported.
        const PitCloner& cloner = GetPitCloner();
        if (!cloner) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotSupported);
        ArchProgress progress(callback, nullptr, nullptr);
        // Cleared so that Close flushes the stream after the copy, provided it holds no error.
        committed_ = false;
        std::unique_ptr<::Archive::Activity> activity =
            cloner(*source, stream_.get(), password_, pits, &progress);
        // No copy made is never a copy that succeeded.
        if (!activity) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::BackupFailed);
        return activity_.Run(std::move(activity));
    }
};

class FileBackupIncrementalBuilder final
    : public FileBackupBuilderImpl<::Archive::Archiver, rio_file> {
public:
    FileBackupIncrementalBuilder(std::unique_ptr<rio_file> stream, bool differential)
        : FileBackupBuilderImpl(std::move(stream)), differential_(differential) {}

    ::Archive::Archiver* OpenArchiver() {
        // Opens once and then returns the same archiver, so the password check and the run work on
        // one object. After a failure archive_ stays null and the next call tries again. A comment
        // set before the opening is handed over here.
        if (!archive_) {
            archive_ = ::Archive::CreateArchiver(
                stream_.get(), password_, differential_ ? ::Archive::BackupMode::Differential : 0,
                &lastError_);
            if (archive_) archive_->SetComment(Comment());
        }
        return archive_.get();
    }
    const Common::Error& LastError() const { return lastError_; }

    bool SetPassword(const uint8_t* text, size_t length) override {
        // The base version stores the text; the open archiver then decides whether it fits. False
        // therefore means a refused password or an archive that could not be opened.
        FileBackupBuilderImpl::SetPassword(text, length);
        ::Archive::Archiver* archiver = OpenArchiver();
        return archiver && archiver->SetPassword(password_.password);
    }

    Common::Error Run(i_dir* source, const ProgressRef& callback) override {
        ::Archive::Archiver* archiver = OpenArchiver();
        if (!archiver) {
            // Makes sure that a run without an archiver never returns an empty error, which would
            // read as success.
            if (!lastError_)
                lastError_ = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
            return lastError_;
        }
        ArchProgress progress(callback, nullptr, nullptr);
        std::unique_ptr<::Archive::Backuper> backuper =
            archiver->StartBackup(source, options_, &progress);
        if (!backuper) {
            // A locked archive (no right password) or one without a pit:
            // nothing may be appended to it.
            uint32_t count = 0;
            // PitCount is called for its error alone and the count is not used. If it reports
            // none, NotFound stands in, so the caller still sees a failure.
            lastError_ = archiver->PitCount(count);
            if (!lastError_)
                lastError_ = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
            return lastError_;
        }
        lastError_ = activity_.Run(std::move(backuper));
        // Set only by a pit that was written to its end, which keeps Close from committing the
        // output twice.
        committed_ = !lastError_;
        return lastError_;
    }

    Common::Error CloneFrom(::Archive::Essence*, const std::vector<uint32_t>&,
                            const ProgressRef&) override {
        return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::BackupFailed);
    }

private:
    bool differential_;
    Common::Error lastError_;
};

}  // namespace

std::unique_ptr<FileBackupBuilder> CreateSimpleFileBackupBuilder(std::unique_ptr<o_file> output) {
    if (!output) return nullptr;
    return std::make_unique<SimpleFileBackupBuilder>(std::move(output));
}

// Opens the archive at once, so a stream that cannot be appended to shows up here and not in Run.
// The stream is taken by reference: on success it belongs to the builder, on failure it is back in
// the caller's pointer.
std::unique_ptr<FileBackupBuilder> CreateFileBackupIncrementalBuilder(
    std::unique_ptr<rio_file>& stream, bool differential, Common::Error* error) {
    if (error) error->Reset();
    if (!stream) return nullptr;
    auto builder = std::make_unique<FileBackupIncrementalBuilder>(std::move(stream), differential);
    if (!builder->OpenArchiver()) {
        if (error) *error = builder->LastError();
        // Must happen before the return, because the builder's destructor would otherwise destroy
        // the stream with it.
        stream = builder->TakeStream();
        return nullptr;
    }
    return builder;
}

}  // namespace DaProcessor

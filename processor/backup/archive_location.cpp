/*
 * Opens the medium of a backup archive (a folder, CD recorder, tape, hidden place or storage
 * server) and sets an archive builder or reader on it. OpenWriter and OpenArchiveReader drop what
 * was open, get a raw stream from the derived class through OpenMediaWriter or OpenMediaReader,
 * and then give it to the file archive factory or to the sector image code. The owning archive
 * decides on missing volumes, on retries and on falling back from appending to a full backup. The
 * place finder and CD factory are shared by the whole process behind one mutex, copied under it
 * and called after it is released.
 */
#include "processor/backup/archive_location.h"

#include <cstring>
#include <mutex>

#include "backup/file_writer/multi_volume_appender.h"
#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "backup/tape_archive.h"
#include "file/control_codes.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/places.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/errors_runtime.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "resizer/backup/image_appender.h"

namespace DaProcessor {

namespace Err = Processor::Err;
using Processor::String;
using Processor::Variant;

namespace {

constexpr int32_t kError = 4;
constexpr int32_t kInformation = 2;

// Only the message goes into the trace; the advice that comes with it is dropped.
String ErrorText(const Common::Error& error) {
    String message, advice;
    Processor::ErrorMessageAndAdvice(error, message, advice);
    return message;
}

// `args` must hold `count` entries; they fill the placeholders {0}, {1} and so on of the format.
void Event(int32_t level, uint32_t code, const char16_t* format, const Variant* args = nullptr,
           uint32_t count = 0) {
    Processor::TraceMessage(level, kArchiveTraceModule, code, String(format), args, count);
}

// The format needs {0} for the name and {1} for the error text, in that sense. Messages that show
// the name alone call Event directly.
void OpenFailed(const char16_t* format, const String& what, const Common::Error& error) {
    Variant args[] = {Variant::FromString(what), Variant::FromString(ErrorText(error))};
    Event(kError, ArchiveEvent::OpenFailed, format, args, 2);
}

Common::Error MakeError(uint32_t number) {
    return Common::MakeErrorRecord(COMMON_HERE, number);
}

}  // namespace

// Prefers the node name and falls back to the identifier. Neither array has to end in a zero: both
// are read up to a zero or to the end of the array, whichever comes first.
String DeviceName(const backupmedia::DeviceRecord& record) {
    size_t n = 0;
    while (n < std::size(record.nodeName) && record.nodeName[n]) ++n;
    if (n) return String(record.nodeName, int32_t(n));
    // The detour through std::string adds the closing zero that a full identifier array lacks.
    return String(
        std::string(record.identifier, strnlen(record.identifier, sizeof record.identifier))
            .c_str());
}

namespace {

// Reads through the media appender without owning it: the image appender
// reads the old archive and writes behind it through the same object.
struct BorrowedReading : ri_file {
    explicit BorrowedReading(ri_file* f) : f(f) {}
    // An error of the inner stream is carried over to this object, because the image appender sees
    // only this one and would otherwise miss the failed read.
    void Read(void* b, uint32_t n, uint32_t& c) override {
        f->Read(b, n, c);
        if (f->Failed()) SetError(f->TakeError());
    }
    // Size and position are those of the inner stream; the wrapper keeps none of its own.
    int64_t GetSize() override { return f->GetSize(); }
    int64_t SeekSet(int64_t p) override { return f->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return f->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return f->SeekEnd(d); }
    // Not owned, so the stream must outlive this wrapper. CreateBuilder passes the stream's owner
    // to the same image appender that gets the wrapper.
    ri_file* f;
};

// An appender is an rio_file whose writing side also has private bases of
// its own kind: it is handed on through its public rio_file.
template <class T>
std::unique_ptr<o_file> AsWriter(std::unique_ptr<T> appender) {
    // Ownership goes from one pointer to the other in this one expression, and a null appender
    // stays null.
    return std::unique_ptr<o_file>(static_cast<rio_file*>(appender.release()));
}

// Guards the two hooks below. Their users copy the hook under the lock and call it afterwards, so
// the hook's own code does not run with the lock held.
std::mutex g_hooks;
std::function<std::shared_ptr<BackupPlace>()> g_place_finder;
// Not owned: whoever sets the factory keeps it alive while locations may still open a CD.
CdMediaFactory* g_cd_factory = nullptr;

}  // namespace

// The media questions of one opened object, passed to the archive's
// decisions; the answer goes back to the media layer unchanged.
class ArchiveCallBack : public MultiFileArchiveCallBack {
public:
    explicit ArchiveCallBack(ImageArchive& archive) : archive_(archive) {}

protected:
    // A reference only, so the archive must outlive the media streams that hold this callback.
    ImageArchive& archive_;
};

// Serves the reading side. An appender gets this one and the writing one together, since it reads
// the old volumes and writes new ones, and the archive decides differently on each.
class BackupReadCallback : public ArchiveCallBack {
public:
    using ArchiveCallBack::ArchiveCallBack;
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        return archive_.OnReadError(volume, reason);
    }
};

class BackupWriteCallback : public ArchiveCallBack {
public:
    using ArchiveCallBack::ArchiveCallBack;
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        return archive_.OnWriteError(volume, reason);
    }
};

// An empty function takes the finder away again; GetPlace then falls back to the first place of
// the computer.
void SetHiddenZonePlaceFinder(std::function<std::shared_ptr<BackupPlace>()> finder) {
    std::lock_guard<std::mutex> lock(g_hooks);
    g_place_finder = std::move(finder);
}

// With a null factory, opening a CD for writing fails with NetworkDisconnected.
void SetCdMediaFactory(CdMediaFactory* factory) {
    std::lock_guard<std::mutex> lock(g_hooks);
    g_cd_factory = factory;
}

// One constant client for the whole process, built at the first call. The storage server location
// tests each call for presence before using it.
const BackupServerClient& TheBackupServerClient() {
    static const BackupServerClient none;
    return none;
}

Common::Error ParseServerPath(const String& text, String& host, String& path) {
    const std::u16string s = text.ToU16();
    static const char16_t kScheme[] = u"bsp://";
    // The loop below reads six characters without checking the length again.
    if (s.size() < 6) return MakeError(Err::NotFound);
    for (size_t i = 0; i < 6; ++i) {
        char16_t c = s[i];
        // Folds only the ASCII capitals, by setting bit 0x20 ('B' 0x42 becomes 'b' 0x62), so the
        // result does not depend on a locale.
        if (c >= 0x21 && c <= 0x7e && c >= u'A' && c <= u'Z') c = char16_t(c | 0x20);
        if (c != kScheme[i]) return MakeError(Err::NotFound);
    }
    // The search starts behind the scheme, whose own slashes must not count. Later slashes belong
    // to the path.
    const size_t slash = s.find(u'/', 6);
    if (slash == std::u16string::npos) return MakeError(Err::NotFound);
    host = String(s.data() + 6, int32_t(slash - 6));
    path = String(s.data() + slash + 1, int32_t(s.size() - slash - 1));
    return Common::Error();
}

// ---------------------------------------------------------------------------

ImageStream::ImageStream(Tessarin::TsImageArchive& owner) : owner_(owner) {}

// The derived part is already gone here, so this runs the base version of Release. Calling it a
// second time does no harm, as everything is then null.
ImageStream::~ImageStream() {
    Release();
}

// The default for locations that need no logon. Folders and the storage server bring their own.
bool ImageStream::Connect(const String&, const String&) {
    return true;
}

bool ImageStream::GetDisplayName(String&) {
    return false;
}

// builder_, reader_ and media_ only point into the owned objects, so they are cleared along with
// them and must not be used after this.
void ImageStream::Release() {
    ownedBuilder_.reset();
    ownedReader_.reset();
    fileBuilder_.reset();
    fileReader_.reset();
    builder_ = nullptr;
    reader_ = nullptr;
    media_ = nullptr;
}

// Answers 1 for writing, 0 for reading and 2 when nothing is open. Once TakeImageBuilder has given
// the builder away, a sector image location counts as not open.
int ImageStream::GetOpenState() const {
    if (builder_ || fileBuilder_) return 1;
    if (reader_ || fileReader_) return 0;
    return 2;
}

std::unique_ptr<MultiFileArchiveCallBack> ImageStream::NewReadCallback() {
    return std::make_unique<BackupReadCallback>(owner_);
}

std::unique_ptr<MultiFileArchiveCallBack> ImageStream::NewWriteCallback() {
    return std::make_unique<BackupWriteCallback>(owner_);
}

// Asks the archive whether a full backup may replace the append that is not possible. If the
// answer is a failure it returns false and the caller gives up; otherwise the switch is traced,
// with the archive's name as {0}, and the caller clears its append flag.
bool ImageStream::AcceptFullMode(const String& message) {
    const Common::Error answer = owner_.OnWriteError(0, MakeError(Err::NotFound));
    if (answer.Failed()) return false;
    Variant args[] = {Variant::FromString(name_)};
    Event(kInformation, ArchiveEvent::FullMode, message.Buffer(), args, 1);
    return true;
}

void ImageStream::ReleaseReaders() {
    ownedReader_.reset();
    reader_ = nullptr;
    fileReader_.reset();
}

// media_ points to a stream that the builder owns, so it goes together with the builder.
void ImageStream::ResetWriter() {
    ownedBuilder_.reset();
    builder_ = nullptr;
    fileBuilder_.reset();
    media_ = nullptr;
}

// A mode of 0 writes a full archive, any other value appends. Returns true only with a builder in
// place; what was open before is closed in either case.
bool ImageStream::OpenWriter(uint32_t mode, int64_t split, Common::Error& error) {
    ReleaseReaders();
    ResetWriter();
    error.Reset();
    bool append = mode != 0;
    std::unique_ptr<o_file> media = OpenMediaWriter(append, split, error);
    // OpenMediaWriter clears `append` when the base archive was missing and a full backup was
    // accepted. The factory must then be told 0 too, or it would append to an empty medium.
    if (!append) mode = 0;
    if (!media) return false;
    // Remembered before the builder takes the ownership; ContinueWriter needs it to reach the
    // stream under a file archive builder.
    file_object* raw = media.get();
    const uint32_t kind = owner_.ArchiveKind();
    // The factory is asked for every kind but the sector image. It gets the pointer by reference,
    // so it can leave the stream where it is if it makes no builder.
    if (kind != kSectorImageArchive) {
        if (FileArchiveFactory* factory = GetFileArchiveFactory())
            fileBuilder_ = factory->CreateBuilder(media, mode);
    }
    // The image builder is the second choice: only if the factory gave no builder, the archive is
    // not a file-level one, and the stream was not taken in the attempt.
    if (!fileBuilder_ && kind != kFileLevelArchive && media)
        CreateBuilder(std::move(media), append);
    if (!builder_ && !fileBuilder_) return false;
    media_ = raw;
    return true;
}

void ImageStream::CreateBuilder(std::unique_ptr<o_file> media, bool append) {
    Common::Error e;
    if (append) {
        // Appending needs a stream that can also be read. The cast gives null for one that cannot,
        // and the append then ends as NotSupported.
        auto* both = dynamic_cast<rio_file*>(media.get());
        ri_file* reading = both;
        std::unique_ptr<resizer::BackupImageAppender> appender;
        // Both arguments lead to the same stream: the wrapper borrows it, and the second argument
        // owns it. The reading pointer has to be taken before the move empties `media`.
        e = reading ? resizer::CreateBackupImageAppender(std::make_unique<BorrowedReading>(reading),
                                                         std::move(media), appender)
                    : MakeError(Err::NotSupported);
        if (!e.Failed()) ownedBuilder_ = std::move(appender);
    } else {
        e = resizer::CreateBackupImageBuilder(std::move(media), ownedBuilder_);
    }
    // Success without a builder counts as a failure too. builder_ then stays null, which is how
    // OpenWriter learns of it; the error code goes to the trace.
    if (e.Failed() || !ownedBuilder_) {
        ownedBuilder_.reset();
        Variant args[] = {Variant::FromULong(e.Code())};
        Event(kError, ArchiveEvent::BackupInternal, u"Backup internal error: {0}.", args, 1);
        return;
    }
    builder_ = ownedBuilder_.get();
}

// Passes a new volume limit and the current speed limit to the writer that is already open,
// without opening the medium anew. Returns false when no writer is left here.
bool ImageStream::ContinueWriter(int64_t split) {
    // A builder handed away may have closed its writer: only what this
    // location still owns is asked.
    file_object* media = nullptr;
    // An image builder is asked for its stream each time; a file archive builder's stream is the
    // one noted by OpenWriter.
    if (ownedBuilder_)
        media = ownedBuilder_->MediaStream();
    else if (fileBuilder_)
        media = media_;
    if (!media) return false;
    SplitMessage m;
    m.same_medium = owner_.IsSilentMedia() ? 1 : 0;
    m.volume_limit = split;
    m.speed = GetSpeedLimit();
    media->Control(&m);
    // The outcome is read from the stream's error state after the message.
    return media->Succeeded();
}

// Tries to open the medium until it succeeds or the archive declines. `pit` names the wanted
// archive by 16 bytes for the hidden place and the storage server; the folder, CD and tape
// locations ignore it.
bool ImageStream::OpenArchiveReader(const uint8_t (&pit)[16], Common::Error& error) {
    ResetWriter();
    ReleaseReaders();
    error.Reset();
    for (;;) {
        std::unique_ptr<ri_file> media = OpenMediaReader(pit, error);
        if (media) {
            // No kind is asked for when reading: the factory sees the stream first, and if it
            // makes no reader the same stream goes on to the image reader.
            if (FileArchiveFactory* factory = GetFileArchiveFactory())
                fileReader_ = factory->CreateReader(media);
            if (fileReader_) return true;
            OpenReader(std::move(media));
            // The medium did open, so a failure of the image reader ends the attempt without
            // asking the archive.
            return reader_ != nullptr;
        }
        // An answer that is no failure means try again. A failure replaces the media error as the
        // reason the caller sees.
        const Common::Error answer = owner_.OnRestoreError(error);
        if (answer.Failed()) {
            error = answer;
            return false;
        }
    }
}

// Works like CreateBuilder: a failure is traced and leaves reader_ null, which OpenArchiveReader
// turns into its result.
void ImageStream::OpenReader(std::unique_ptr<ri_file> media) {
    const Common::Error e = resizer::CreateBackupImageReader(std::move(media), ownedReader_);
    if (e.Failed() || !ownedReader_) {
        ownedReader_.reset();
        Variant args[] = {Variant::FromULong(e.Code())};
        Event(kError, ArchiveEvent::RestoreInternal, u"Restore internal error: {0}.", args, 1);
        return;
    }
    reader_ = ownedReader_.get();
}

// Only the ownership moves. reader_ keeps its value, so GetOpenState still answers 0, and the
// pointer stays valid just as long as the new owner keeps the reader.
std::unique_ptr<resizer::BackupImageReader> ImageStream::TakeImageReader() {
    return std::move(ownedReader_);
}

std::unique_ptr<resizer::BackupImageBuilder> ImageStream::TakeImageBuilder() {
    // The commit runs the builder and frees it when the run ends: from now
    // on the location has no builder to give or to ask, and the next writer
    // open starts anew.
    builder_ = nullptr;
    return std::move(ownedBuilder_);
}

// ---------------------------------------------------------------------------

ArchiveFile::ArchiveFile(Tessarin::TsImageArchive& owner, std::unique_ptr<rio_dir> folder,
                         const String& name)
    : ImageStream(owner), folder_(std::move(folder)) {
    SetName(name);
}

// Needed although the base destructor releases too: folder_ is a member of this class and would be
// destroyed before that one runs.
ArchiveFile::~ArchiveFile() {
    Release();  // the stream objects go before the folder they live in
}

uint32_t ArchiveFile::MediaType() const {
    return folder_ ? folder_->GetDirectoryType() : 0;
}

// Returns false without a folder or an iterator. An empty folder gives true and an empty list.
bool ArchiveFile::ListFolder(std::vector<String>& names) {
    names.clear();
    if (!folder_) return false;
    std::unique_ptr<i_dir::iterator> it(folder_->Iterate());
    folder_->ResetError();
    if (!it) return false;
    // The iterator tells its end by no longer succeeding. Entries without a name are left out.
    for (; it->Succeeded(); it->Next())
        if (const char16_t* name = it->GetName()) names.push_back(String(name));
    return true;
}

bool ArchiveFile::IsRemovableDisk() {
    const uint32_t t = MediaType();
    return t == MediaCode::Floppy || t == MediaCode::Removable;
}

bool ArchiveFile::IsOptical() {
    const uint32_t t = MediaType();
    return t == MediaCode::Optical || t == MediaCode::OpticalAlt;
}

// The folder's error state is cleared before the message, so that the result belongs to this
// message alone, and after it, so that a refusal does not linger for the next user of the folder.
bool ArchiveFile::SetCredentials(ShareCredentialsMessage& record) {
    if (!folder_) return false;
    folder_->ResetError();
    folder_->Control(&record);
    const bool ok = folder_->Succeeded();
    folder_->ResetError();
    return ok;
}

// Only network folders and those of the type Other are given a logon; every other medium counts as
// connected.
bool ArchiveFile::Connect(const String& user, const String& password) {
    const uint32_t t = MediaType();
    if (t != MediaCode::Network && t != MediaCode::Other) return true;
    ShareCredentialsMessage m;
    // An empty user or password is passed as null. The pointers lead into the caller's strings,
    // which outlive the message.
    m.user = user.isEmpty() ? nullptr : user.Buffer();
    m.password = password.isEmpty() ? nullptr : password.Buffer();
    folder_->ResetError();
    folder_->Control(&m);
    const uint32_t code = folder_->ErrorCode();
    folder_->ResetError();
    // A folder that does not support the message, or that reports the connection as already there,
    // is taken as connected.
    return code == 0 || code == Err::NotSupported || code == Err::AlreadyExists;
}

// Joins folder and name with exactly one separator: "/mnt/b" and "x" give "/mnt/b/x". An empty
// folder path is treated as if it ended in a separator, so the name does not turn into a path from
// the root. Without a native path only the name is shown.
bool ArchiveFile::GetDisplayName(String& out) {
    out = String();
    if (folder_ && folder_->GetNativePath()) {
        out = String(folder_->GetNativePath());
        // A share's folder ends in its own separator ("\\SRV1\share\").
        const char16_t last = out.isEmpty() ? u'/' : out.charAt(out.length() - 1);
        if (last != u'/' && last != u'\\') out += u'/';
    }
    out += GetName();
    return true;
}

// The two modes differ in the sign of the result. Mode 1 with 500 gives 500 * 1024 = 512000; mode
// 0 with 60 gives -60. Mode 0 with 100 or more gives 0, the same as media without a setting.
int64_t ArchiveFile::ComputeSpeedLimit() const {
    int mode = 0, value = 100;
    const uint32_t t = MediaType();
    if (t == MediaCode::LocalDisk) {
        mode = Owner().GetLocalSpeedMode();
        value = Owner().GetLocalSpeedLimit();
    } else if (t == MediaCode::Network) {
        mode = Owner().GetNetworkSpeedMode();
        value = Owner().GetNetworkSpeedLimit();
    } else {
        return 0;
    }
    // Widened before the multiplication: 3000000 * 1024 would not fit in 32 bits.
    if (mode != 0) return int64_t(value) * 1024;
    return value < 100 ? -int64_t(value) : 0;
}

// Tries to append first if asked to. The loop ends with an appender, with a refusal, or with
// consent to a full backup, and only the last goes on to the plain writer below.
std::unique_ptr<o_file> ArchiveFile::OpenMediaWriter(bool& append, int64_t split,
                                                     Common::Error& error) {
    speedLimit_ = ComputeSpeedLimit();
    const bool silent = Owner().IsSilentMedia();
    const std::u16string name = GetName().ToU16();
    String display;
    GetDisplayName(display);
    while (append) {
        std::unique_ptr<backupmedia::MultiFileArchiveAppender> appender =
            backupmedia::CreateMultiFileArchiveAppender(folder_.get(), name.c_str(),
                                                        NewReadCallback(), NewWriteCallback(),
                                                        silent, split, speedLimit_, error);
        if (appender) return AsWriter(std::move(appender));
        // The medium is not ready: if the archive agrees, the same append is tried again.
        if (error.Code() == Err::NotReady) {
            if (Owner().OnWriteError(0, error).Failed()) {
                // A refusal here is also recorded as a cancel flag, beyond the null result.
                da_set_param(DaParam::kCancelFlag, 1);
                return nullptr;
            }
            continue;
        }
        // With any error but NotFound there may be an archive that merely could not be appended
        // to, so the archive is first asked with AlreadyExists. After its consent the question
        // about the full mode still follows.
        if (error.Code() != Err::NotFound &&
            Owner().OnWriteError(0, MakeError(Err::AlreadyExists)).Failed()) {
            da_set_param(DaParam::kCancelFlag, 1);
            return nullptr;
        }
        if (!AcceptFullMode(u"The base backup archive file {0} for appending incrementally is "
                            u"not found. Backup was started in the full mode.")) {
            OpenFailed(u"Failed to open the file {0} for write: {1}.", display, error);
            return nullptr;
        }
        // Ends the loop and also tells OpenWriter, through the reference, that this is a full
        // archive now.
        append = false;
    }
    std::unique_ptr<backupmedia::MultiFileArchiveWriter> writer =
        backupmedia::CreateMultiFileArchiveWriter(folder_.get(), name.c_str(), NewWriteCallback(),
                                                  silent, split, speedLimit_, &error);
    if (!writer) OpenFailed(u"Failed to open the file {0} for write: {1}.", display, error);
    // Converts by itself, unlike the appender, which has to go through AsWriter.
    return writer;
}

// The archive is found by its name in the folder, so the identifier stays unused.
std::unique_ptr<ri_file> ArchiveFile::OpenMediaReader(const uint8_t (&)[16], Common::Error& error) {
    const std::u16string name = GetName().ToU16();
    // Volumes or one plain file: archives of both kinds are ours.
    std::unique_ptr<ri_file> reader =
        backupmedia::OpenArchiveStream(folder_.get(), name, NewReadCallback(), error);
    // Traced at each failed attempt; OpenArchiveReader may call again after asking the archive.
    if (!reader) {
        String display;
        GetDisplayName(display);
        OpenFailed(u"Failed to open the file {0} for read: {1}.", display, error);
    }
    return reader;
}

// ---------------------------------------------------------------------------

ArchiveCDRecorder::ArchiveCDRecorder(Tessarin::TsImageArchive& owner,
                                     const backupmedia::DeviceRecord& record, const String& name)
    : ImageStream(owner), record_(record) {
    SetName(name);
}

// The device name and the archive name are joined directly, with no separator between them.
bool ArchiveCDRecorder::GetDisplayName(String& out) {
    out = DeviceName(record_);
    out += GetName();
    return true;
}

std::unique_ptr<o_file> ArchiveCDRecorder::OpenMediaWriter(bool& append, int64_t,
                                                           Common::Error& error) {
    CdMediaFactory* factory;
    {
        // The lock covers only the copy of the pointer; the factory's slow work on the drive runs
        // without it.
        std::lock_guard<std::mutex> lock(g_hooks);
        factory = g_cd_factory;
    }
    const bool silent = Owner().IsSilentMedia();
    String display;
    GetDisplayName(display);
    if (!factory) {
        error = MakeError(Err::NetworkDisconnected);
        Variant args[] = {Variant::FromString(display)};
        Event(kError, ArchiveEvent::OpenFailed, u"Failed to open the CD-record {0} for write.",
              args, 1);
        return nullptr;
    }
    // Simpler than for a folder: whatever stopped the append, the question about the full mode
    // comes next, and there is no retry.
    if (append) {
        std::unique_ptr<o_file> appender = factory->CreateAppender(
            record_, GetName(), NewReadCallback(), NewWriteCallback(), silent, error);
        if (appender) return appender;
        if (!AcceptFullMode(u"The base backup archive file {0} for appending incrementally is "
                            u"not found. Backup was started in the full mode.")) {
            Variant args[] = {Variant::FromString(display)};
            Event(kError, ArchiveEvent::OpenFailed, u"Failed to open the CD-record {0} for write.",
                  args, 1);
            return nullptr;
        }
        append = false;
    }
    std::unique_ptr<o_file> writer =
        factory->CreateWriter(record_, GetName(), NewWriteCallback(), silent, error);
    if (!writer) {
        Variant args[] = {Variant::FromString(display)};
        Event(kError, ArchiveEvent::OpenFailed, u"Failed to open the CD-record {0} for write.",
              args, 1);
    }
    return writer;
}

std::unique_ptr<ri_file> ArchiveCDRecorder::OpenMediaReader(const uint8_t (&)[16],
                                                            Common::Error& error) {
    // This location only writes. OpenArchiveReader passes the error on to the archive's
    // OnRestoreError.
    error = MakeError(Err::NotSupported);
    return nullptr;
}

// ---------------------------------------------------------------------------

ArchiveTape::ArchiveTape(Tessarin::TsImageArchive& owner, const backupmedia::DeviceRecord& record,
                         const String& name)
    : ImageStream(owner), record_(record) {
    SetName(name);
}

// Shows the device alone; unlike for a CD, the archive name is not added.
bool ArchiveTape::GetDisplayName(String& out) {
    out = DeviceName(record_);
    return true;
}

std::unique_ptr<o_file> ArchiveTape::OpenMediaWriter(bool& append, int64_t, Common::Error& error) {
    const bool silent = Owner().IsSilentMedia();
    String display;
    GetDisplayName(display);
    // As for a CD, any failed append leads directly to the question about the full mode.
    if (append) {
        std::unique_ptr<backupmedia::TapeArchiveAppender> appender =
            backupmedia::CreateTapeArchiveAppender(record_, NewReadCallback(), NewWriteCallback(),
                                                   silent, error);
        if (appender) return AsWriter(std::move(appender));
        if (!AcceptFullMode(u"The base backup archive file {0} for appending incrementally is "
                            u"not found. Backup was started in the full mode.")) {
            Variant args[] = {Variant::FromString(display)};
            Event(kError, ArchiveEvent::OpenFailed, u"Failed to open the tape {0} for write.", args,
                  1);
            return nullptr;
        }
        append = false;
    }
    std::unique_ptr<backupmedia::TapeArchiveWriter> writer =
        backupmedia::CreateTapeArchiveWriter(record_, NewWriteCallback(), silent);
    if (!writer) {
        // Creating the tape writer reports no error of its own, so OpenError stands in. An error
        // left by a failed append before it is kept.
        if (!error.Failed()) error = MakeError(Err::OpenError);
        Variant args[] = {Variant::FromString(display)};
        Event(kError, ArchiveEvent::OpenFailed, u"Failed to open the tape {0} for write.", args, 1);
    }
    return writer;
}

// The tape is read through its device record; neither the archive name nor the identifier takes
// part.
std::unique_ptr<ri_file> ArchiveTape::OpenMediaReader(const uint8_t (&)[16], Common::Error& error) {
    std::unique_ptr<backupmedia::TapeArchiveReader> reader =
        backupmedia::CreateTapeArchiveReader(record_, NewReadCallback(), error);
    if (!reader) {
        String display;
        GetDisplayName(display);
        OpenFailed(u"Failed to open the file {0} for read: {1}.", display, error);
    }
    return reader;
}

// ---------------------------------------------------------------------------

ArchiveHidden::ArchiveHidden(Tessarin::TsImageArchive& owner, std::shared_ptr<BackupPlace> place,
                             uint8_t flag)
    : ImageStream(owner), place_(std::move(place)), given_(place_ != nullptr), flag_(flag) {
    // The argument was moved into place_, so given_ tests place_ instead. That relies on place_
    // being declared before given_.
    SetName(u"qlz");
}

bool ArchiveHidden::GetDisplayName(String& out) {
    out = String(u"qlz");
    return true;
}

// Looks for the place at first need and keeps it until Release. The result can be null, which both
// open methods check.
std::shared_ptr<BackupPlace> ArchiveHidden::GetPlace() {
    if (!place_) {
        std::function<std::shared_ptr<BackupPlace>()> finder;
        {
            std::lock_guard<std::mutex> lock(g_hooks);
            // Called from a copy outside the lock, so a finder that sets the hooks itself does not
            // block on the mutex.
            finder = g_place_finder;
        }
        if (finder)
            place_ = finder();
        else if (da_is_initialized())
            // Without a finder of its own the program keeps its archives in
            // the first place of the computer, as a script's place names it.
            place_ = SharePlace(BackupPlaceItem::GetFirstPlace(0));
    }
    return place_;
}

// Works only with a place that was given or already found; it does not start a search of its own.
void ArchiveHidden::PrepareWrite() {
    if (!place_) return;
    SelectionSaver saved;
    if (place_->SelectPartition()) da_set_param(DaParam::kBackupPart, 3);
}

// The streams go first, because they work in the place that may be dropped next.
void ArchiveHidden::Release() {
    ImageStream::Release();
    // A place that was found is looked for again next time (the partition
    // may have changed); the place the location was made for stays.
    if (!given_) place_.reset();
}

std::unique_ptr<o_file> ArchiveHidden::OpenMediaWriter(bool& append, int64_t,
                                                       Common::Error& error) {
    std::shared_ptr<BackupPlace> place = GetPlace();
    std::unique_ptr<rio_dir> directory = place ? place->LocalDirectory() : nullptr;
    // A missing place and a place without a directory end alike, as NotSupported.
    if (!directory) {
        error = MakeError(Err::NotSupported);
        Event(kError, ArchiveEvent::HiddenZoneBusy,
              u"Failed to open Qorvane Lockzone for exclusive access.");
        return nullptr;
    }
    // The place counts its kinds the other way round: 0 images, 1 files.
    const uint32_t kind =
        Owner().ArchiveKind() == kFileLevelArchive ? kPlaceFileArchive : kPlaceImageArchive;
    // `append` goes straight to the writer's creation; no question about the full mode is asked
    // here.
    std::unique_ptr<o_file> writer = CreateHiddenZoneWriter(directory.get(), kind, append);
    if (!writer) {
        // The creation returns no reason, so every failure is reported as DiskFull.
        error = MakeError(Err::DiskFull);
        OpenFailed(u"Failed to open the file {0} for write: {1}.", String(u"qlz"), error);
    }
    return writer;
}

// Finds the archive by its 16-byte identifier among the records of the place, then opens the file
// that the record names.
std::unique_ptr<ri_file> ArchiveHidden::OpenMediaReader(const uint8_t (&pit)[16],
                                                        Common::Error& error) {
    std::shared_ptr<BackupPlace> place = GetPlace();
    std::unique_ptr<rio_dir> directory = place ? place->LocalDirectory() : nullptr;
    if (!directory) {
        error = MakeError(Err::NotSupported);
        return nullptr;
    }
    Processor::String password;
    // `filter` points into `narrow`, which must therefore live through both listings. Without a
    // password, or with an empty one, the filter is null.
    const std::string narrow = Owner().GetPassword(password) ? password.ToUtf8() : std::string();
    const char* filter = narrow.empty() ? nullptr : narrow.c_str();
    PitList lists[2];
    // The kind of the wanted archive is not known here, so both are listed; images are searched
    // before file archives.
    ListPits(directory.get(), kPlaceImageArchive, lists[0], filter);
    ListPits(directory.get(), kPlaceFileArchive, lists[1], filter);
    for (const PitList& list : lists) {
        for (const PitRecord& r : list) {
            if (std::memcmp(r.id, pit, 16) != 0) continue;
            std::unique_ptr<backupmedia::MultiFileArchiveReader> reader =
                backupmedia::CreateMultiFileArchiveReader(directory.get(), r.fileName,
                                                          NewReadCallback(), error);
            if (!reader)
                OpenFailed(u"Failed to open the file {0} for read: {1}.", String(r.fileName),
                           error);
            // The first record that matches decides: if its file cannot be opened the result is
            // null, and no further record is tried.
            return reader;
        }
    }
    // No record matched. The error is the same as for a missing place, and nothing is traced.
    error = MakeError(Err::NotSupported);
    return nullptr;
}

// ---------------------------------------------------------------------------

ArchiveStorserv::ArchiveStorserv(Tessarin::TsImageArchive& owner, const String& path)
    : ImageStream(owner), serverPath_(path) {
    // The full server path serves as the name until Connect replaces it by the part behind the
    // host.
    SetName(path);
}

bool ArchiveStorserv::GetDisplayName(String& out) {
    out = serverPath_;
    return true;
}

// Runs in a fixed order: split the path, connect to the host, log on. Any failing step returns
// false and leaves the name and loggedIn_ as they were, so the call can be repeated with another
// logon. Once logged on, further calls return at once.
bool ArchiveStorserv::Connect(const String& user, const String& password) {
    if (loggedIn_) return true;
    const BackupServerClient& client = TheBackupServerClient();
    String host, path;
    if (ParseServerPath(serverPath_, host, path).Failed()) return false;
    if (!client.connect || client.connect(host).Failed()) return false;
    if (!client.login || client.login(user, password).Failed()) return false;
    SetName(path);
    loggedIn_ = true;
    return true;
}

std::unique_ptr<o_file> ArchiveStorserv::OpenMediaWriter(bool& append, int64_t,
                                                         Common::Error& error) {
    const BackupServerClient& client = TheBackupServerClient();
    std::unique_ptr<o_file> writer;
    if (append) {
        if (client.openWriter) writer = client.openWriter(GetName(), true, error);
        // Without a client call to open with, the error is set by hand, and the question about the
        // full mode follows as after a refused append.
        if (!client.openWriter) error = MakeError(Err::NetworkDisconnected);
        if (writer) return writer;
        if (!AcceptFullMode(u"Unable to open the storage server device/file {0} for appending "
                            u"incrementally. Backup was started in the full mode.")) {
            OpenFailed(u"Failed to open the storage server device/file {0} for write: {1}.",
                       serverPath_, error);
            return nullptr;
        }
        append = false;
    }
    if (client.openWriter)
        writer = client.openWriter(GetName(), false, error);
    else
        error = MakeError(Err::NetworkDisconnected);
    if (!writer)
        OpenFailed(u"Failed to open the storage server device/file {0} for write: {1}.",
                   serverPath_, error);
    return writer;
}

// The server gets both the path and the identifier, so the choice of the archive is made there.
std::unique_ptr<ri_file> ArchiveStorserv::OpenMediaReader(const uint8_t (&pit)[16],
                                                          Common::Error& error) {
    const BackupServerClient& client = TheBackupServerClient();
    std::unique_ptr<ri_file> reader;
    if (client.openReader)
        reader = client.openReader(GetName(), pit, error);
    else
        error = MakeError(Err::NetworkDisconnected);
    if (!reader)
        OpenFailed(u"Failed to open the storage server device/file {0} for read: {1}.", serverPath_,
                   error);
    return reader;
}

}  // namespace DaProcessor

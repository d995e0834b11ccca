/*
 * Holds an archive at one location at a time, opens it for reading or writing, and tracks which
 * point in time is chosen. A location is set first; the opens then work through its stream,
 * connecting for a read, making a reader or writer if none exists, and giving the archive
 * password. A sector image is then handed to the disk-administration layer, which yields
 * archiveComputer_, while a file-level archive stays with its reader and keeps that handle at 0.
 * Much of the code branches on this handle. Close detaches the computer and clears the pit but
 * keeps the location, so the archive can be opened again.
 */
#include "processor/backup/archive_state.h"

#include <cstring>

#include "backup/media_devices.h"
#include "file/posix_dir.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/diskadm/da_archive_open.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace Tessarin {

using namespace DaProcessor;
using Processor::String;
using Processor::Variant;
namespace P = DaParam;

namespace {

constexpr int32_t kError = 4;
// Both the start position and the end mark of the pit walk in FindPit.
constexpr da_value kNoPit = 0xFFFFFFFFu;

bool AllZero(const uint8_t (&id)[16]) {
    for (uint8_t b : id)
        if (b) return false;
    return true;
}

// A final path component that names a file of the folder, nothing else.
bool PlainFileName(const char16_t* name) {
    if (!name || !*name) return false;
    // These two hold no separator, so the loop below would let them through although they name
    // folders.
    if (std::u16string_view(name) == u"." || std::u16string_view(name) == u"..") return false;
    // A separator still in the rest means some folder of the path was not resolved: "a.tib"
    // passes, "b/a.tib" fails at the slash.
    for (const char16_t* p = name; *p; ++p)
        if (*p < 0x20 || *p == u'/' || *p == u'\\') return false;
    return true;
}

// Shared by both opens, so a refused password gives the same event whether the archive is read or
// written.
void PasswordRefused() {
    Processor::TraceMessageText(kError, kArchiveTraceModule, ArchiveEvent::PasswordRefused,
                                u"Please check the backup archive password in the task script.");
}

}  // namespace

TsImageArchive::TsImageArchive(std::function<std::unique_ptr<rio_dir>()> provider)
    : provider_(std::move(provider)) {
    // A plain pthread mutex left as the allocator gave it locks at random.
    lock_.Init();
}

TsImageArchive::~TsImageArchive() {
    // Close needs location_ to release its streams, so it runs before the reset; the mutex goes
    // last.
    Close();
    location_.reset();
    lock_.Destroy();
}

void TsImageArchive::SetLocation(std::unique_ptr<ImageStream> location) {
    location_ = std::move(location);
}

void TsImageArchive::DropLocation() {
    location_.reset();
}

resizer::BackupImageBuilder* TsImageArchive::CurrentBuilder() const {
    return location_ ? location_->ImageBuilder() : nullptr;
}
resizer::BackupImageReader* TsImageArchive::CurrentImageReader() const {
    return location_ ? location_->ImageReader() : nullptr;
}
FileBackupBuilder* TsImageArchive::CurrentFileBuilder() const {
    return location_ ? location_->FileBuilder() : nullptr;
}
FileBackupReader* TsImageArchive::CurrentFileReader() const {
    return location_ ? location_->FileReader() : nullptr;
}

// Every failure leaves the object without a location, while archivePath_ keeps its former text,
// since it is set only at the end.
bool TsImageArchive::OpenArchiveFile(const String& path, rio_dir* directory) {
    DropLocation();
    std::unique_ptr<rio_dir> own;
    if (!directory) {
        if (provider_) {
            own = provider_();
            // A provider that gives nothing fails the open; the local root is used only when no
            // provider was set at all.
            if (!own) return false;
        } else {
            own = std::make_unique<posix_dir>("/");
        }
        directory = own.get();
    }
    // rest points into this copy, so it must live until name has been made from it.
    const String resolved = path;
    // Credentials are offered before the path is walked. The error is reset afterwards, so a
    // directory that cannot use them does not fail the open here; the walk decides.
    if (!userName_.isEmpty() || !userPassword_.isEmpty()) {
        ShareCredentialsMessage m;
        m.user = userName_.isEmpty() ? nullptr : userName_.Buffer();
        m.password = userPassword_.isEmpty() ? nullptr : userPassword_.Buffer();
        m.path = resolved.Buffer();
        directory->Control(&m);
        directory->ResetError();
    }
    // The walk moves rest forward past the folders it opens; what remains should be the file's
    // name alone.
    const char16_t* rest = resolved.Buffer();
    std::unique_ptr<rio_dir> folder(directory->OpenPathDirectory(&rest));
    directory->ResetError();
    // The starting directory is deleted here, before folder is used further, so folder must be
    // able to outlive it. A directory passed in by the caller is not touched.
    own.reset();
    if (!folder || !PlainFileName(rest)) return false;
    // The folder must exist: a path into nowhere does not resolve.
    std::unique_ptr<i_dir::iterator> self(folder->GetOwnEntry());
    if (!self || self->Failed() || folder->Failed()) return false;
    const String name(rest);
    SetLocation(std::make_unique<ArchiveFile>(*this, std::move(folder), name));
    archivePath_ = path;
    return true;
}

bool TsImageArchive::OpenDevice(const backupmedia::DeviceRecord& record, const String& name) {
    DropLocation();
    if (record.kind == backupmedia::kDeviceCdRecorder) {
        SetLocation(std::make_unique<ArchiveCDRecorder>(*this, record, name));
        return true;
    }
    if (record.kind == backupmedia::kDeviceTape) {
        SetLocation(std::make_unique<ArchiveTape>(*this, record, name));
        return true;
    }
    // Another kind is refused only after the old location was dropped, so the object then has
    // none.
    return false;
}

bool TsImageArchive::ListDevices(std::vector<backupmedia::DeviceRecord>& list) {
    list.clear();
    backupmedia::GetMediaDevices(nullptr, backupmedia::kDeviceCdRecorder, list);
    backupmedia::GetMediaDevices(nullptr, backupmedia::kDeviceTape, list);
    return !list.empty();
}

bool TsImageArchive::OpenDeviceByName(const String& device, const String& name) {
    std::vector<backupmedia::DeviceRecord> list;
    if (!ListDevices(list)) {
        Processor::TraceMessageText(kError, kArchiveTraceModule, ArchiveEvent::DeviceListFailed,
                                    u"Failed to load the CD-ROM devices information.");
        return false;
    }
    const std::u16string wanted = device.ToU16();
    // Named as the script writer names it: a tape drive has no node name
    // and goes by its identifier.
    auto node = [](const backupmedia::DeviceRecord& r) {
        return DaProcessor::DeviceName(r).ToU16();
    };
    // The first match wins, and ListDevices puts recorders first, so a recorder comes before a
    // tape drive of the same name.
    for (const backupmedia::DeviceRecord& r : list)
        if (node(r) == wanted) return OpenDevice(r, name);
    // A script names the location as the script writer does, by its
    // display name: the drive followed by the archive's name ("E:\a.tib").
    // The name is only the last part, so that no folder of the disc or
    // path outside it can be named.
    const size_t cut = wanted.find_last_of(u"\\/");
    // For "E:\a.tib" cut is 2, so with is "E:\", without is "E:" and the archive is "a.tib". Text
    // that ends in a separator has no name to split off, and a name given by the caller turns the
    // split off.
    if (name.isEmpty() && cut != std::u16string::npos && cut + 1 < wanted.size()) {
        const std::u16string with = wanted.substr(0, cut + 1), without = wanted.substr(0, cut);
        const String archive(wanted.substr(cut + 1).c_str());
        for (const backupmedia::DeviceRecord& r : list) {
            const std::u16string n = node(r);
            if (!n.empty() && (n == with || n == without)) return OpenDevice(r, archive);
        }
    }
    Variant args[] = {Variant::FromString(device)};
    Processor::TraceMessage(kError, kArchiveTraceModule, ArchiveEvent::DeviceNotFound,
                            u"CD-ROM \"{0}\" was not found.", args, 1);
    return false;
}

bool TsImageArchive::OpenBackupServer(const String& path) {
    DropLocation();
    // Nothing is contacted at this point; the connection is made by ConnectLocation or
    // OpenForReading.
    SetLocation(std::make_unique<ArchiveStorserv>(*this, path));
    archivePath_ = path;
    return true;
}

bool TsImageArchive::OpenHiddenZone(std::shared_ptr<BackupPlace> place, uint8_t flag) {
    DropLocation();
    SetLocation(std::make_unique<ArchiveHidden>(*this, std::move(place), flag));
    return true;
}

// The place is shared with the location, so a caller may keep it after the location is dropped.
std::shared_ptr<BackupPlace> TsImageArchive::GetHiddenZonePlace() const {
    return location_ && location_->IsHiddenZone() ? location_->GetPlace() : nullptr;
}

bool TsImageArchive::GetLocationName(String& out) {
    return location_ && location_->GetDisplayName(out);
}

bool TsImageArchive::GetPassword(String& out) const {
    if (archivePassword_.isEmpty()) return false;
    out = archivePassword_;
    return true;
}

void TsImageArchive::GetUserName(String& out) {
    out = userName_;
    // User name and password fall back separately: a set name with an empty password is paired
    // with the location's default password.
    if (out.isEmpty() && location_) location_->GetDefaultUserName(out);
}

void TsImageArchive::GetUserPassword(String& out) {
    out = userPassword_;
    if (out.isEmpty() && location_) location_->GetDefaultPassword(out);
}

bool TsImageArchive::ConnectLocation() {
    if (!location_) return false;
    String user, password;
    GetUserName(user);
    GetUserPassword(password);
    return location_->Connect(user, password);
}

void TsImageArchive::SetAppendMode(uint32_t mode) {
    // Setting the same mode again must not reach ResetWriter, so a writer in use is left alone.
    if (mode == appendMode_) return;
    appendMode_ = mode;
    if (location_) location_->ResetWriter();
}

bool TsImageArchive::GivePassword(const String& password) {
    const std::string bytes = password.ToUtf8();
    // text points into bytes, which must outlive the calls below. An empty password goes as null
    // with length 0.
    const auto* text =
        password.isEmpty() ? nullptr : reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = password.isEmpty() ? 0 : bytes.size();
    if (!location_) return false;
    // Readers are asked before writers, and only the first stream found gets the password.
    if (FileBackupReader* r = location_->FileReader()) return r->CheckPassword(text, length);
    if (resizer::BackupImageReader* r = location_->ImageReader()) {
        // This check may throw, and errors must leave this class as results, so a thrown error
        // counts as a refusal.
        try {
            return r->CheckPassword(text, length);
        } catch (const Common::Error&) {
            return false;
        }
    }
    if (resizer::BackupImageBuilder* b = location_->ImageBuilder())
        return b->SetPassword(text, length);
    if (FileBackupBuilder* b = location_->FileBuilder()) return b->SetPassword(text, length);
    return false;
}

// The steps run from location to credentials, reader, password, attachment and pit; the first that
// fails decides the result code.
int TsImageArchive::OpenForReading() {
    if (!location_) return kNoLocation;
    String user, password;
    GetUserName(user);
    GetUserPassword(password);
    if (!location_->Connect(user, password)) {
        String name;
        location_->GetDisplayName(name);
        Variant args[] = {Variant::FromString(name)};
        Processor::TraceMessage(kError, kArchiveTraceModule, ArchiveEvent::CredentialsRefused,
                                u"User name or password for the remote resource {0} is "
                                u"incorrect. Please check user name and password and type it "
                                u"again.",
                                args, 1);
        return kCredentialsRefused;
    }
    // A reader left from an earlier call is used again instead of opening the archive twice.
    if (!location_->ImageReader() && !location_->FileReader() &&
        !location_->OpenArchiveReader(pitId_, lastOpenError_))
        return kOpenFailed;
    archiveKind_ = location_->FileReader() ? kFileLevelArchive : kSectorImageArchive;
    // An attached archive skips the password and the pit search. A file-level archive never sets
    // archiveComputer_ here, so it goes through both on each call.
    if (archiveComputer_ == 0) {
        if (!GivePassword(archivePassword_)) {
            PasswordRefused();
            return kPasswordRefused;
        }
        if (archiveKind_ == kSectorImageArchive) {
            // Without the disk administration there is no model to attach to.
            if (!da_is_initialized()) {
                lastOpenError_ = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotSupported);
                return kOpenFailed;
            }
            // Ownership leaves the location here, then passes to the layer as a plain number
            // through release(), so this code must not delete the reader afterwards.
            std::unique_ptr<resizer::BackupImageReader> reader = location_->TakeImageReader();
            if (!reader) return kOpenFailed;
            // The layer takes the reader over, also when it cannot open it.
            da_set_param(P::kOpenArchive, da_value(uintptr_t(reader.release())));
            // Setting the parameter returns no result here, so success is read back: 0 means that
            // no archive computer was selected.
            if (!da_get_param(P::kComputerArchive)) {
                lastOpenError_ = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Corrupted);
                location_->ReleaseReaders();
                return kOpenFailed;
            }
            // The handle is taken from the current selection, so nothing may change the selection
            // between the open and this read.
            archiveComputer_ = da_get_param(P::kComputer);
        }
        if (!SelectPit(pitId_)) return kPitNotFound;
    }
    return kOpened;
}

int TsImageArchive::OpenForWriting() {
    if (!location_) return kNoLocation;
    // An existing writer goes on with the present split size; only a new one takes the append
    // mode.
    if (!location_->ImageBuilder() && !location_->FileBuilder()) {
        if (!location_->OpenWriter(appendMode_, splitSize_, lastOpenError_)) return kOpenFailed;
    } else {
        location_->ContinueWriter(splitSize_);
    }
    archiveKind_ = location_->ImageBuilder() ? kSectorImageArchive : kFileLevelArchive;
    if (!GivePassword(archivePassword_)) {
        PasswordRefused();
        return kPasswordRefused;
    }
    return kOpened;
}

int TsImageArchive::GetOpenState() {
    if (!location_ || location_->GetOpenState() == 2) return 6;
    // A reader alone is not enough for a sector image: until it is attached the answer is 1.
    // File-level archives are exempt because they have no computer.
    if ((location_->ImageReader() || location_->FileReader()) && archiveComputer_ == 0 &&
        archiveKind_ != kFileLevelArchive)
        return 1;
    return 0;
}

PitsBrowser& TsImageArchive::Pits() {
    // Made on first use, and again after Close has dropped it.
    if (!pitsBrowser_) pitsBrowser_ = Processor::AutoRef<PitsBrowser>(new PitsBrowser);
    return *pitsBrowser_;
}

std::unique_ptr<ArchivePitsIterator> TsImageArchive::CreatePitsIterator() {
    // Called for its effect: pitsBrowser_ must exist before it is handed to the iterator.
    Pits();
    auto pits = std::make_unique<ArchivePitsIterator>(*this, pitsBrowser_);
    pits->First();
    return pits;
}

bool TsImageArchive::HasSeveralPits() {
    std::unique_ptr<Processor::Browser::Iterator> pits = Pits().IterateArchive(*this);
    if (!pits || !pits->HasCurrent()) return false;
    // With one pit the step leaves no current entry, giving false; with two it stands on the
    // second, giving true.
    pits->StepForward();
    return pits->HasCurrent();
}

bool TsImageArchive::SelectPit(const uint8_t (&id)[16]) {
    std::memcpy(pitId_, id, 16);
    return FindPit();
}

bool TsImageArchive::FindPit() {
    // Cleared first, so a search that finds nothing cannot leave the handle of an earlier pit.
    pitHandle_ = 0;
    // An all-zero id means no pit is chosen, which counts as success and lets an archive open
    // without a choice.
    if (AllZero(pitId_)) return true;
    if (archiveComputer_ != 0) {
        SelectionSaver saved;
        da_set_param(P::kComputer, archiveComputer_);
        // Starting from the end mark makes the first step land on the first pit; the walk ends
        // when the mark comes back.
        da_set_param(P::kArchivePitCur, kNoPit);
        da_value handle = kNoPit;
        for (;;) {
            da_set_param(P::kArchivePitNext, 0);
            // Cut to 32 bits so that the end mark compares equal to kNoPit even if it comes back
            // sign-extended.
            handle = uint32_t(da_get_param(P::kArchivePitCur));
            if (handle == kNoPit) break;
            const auto* uuid =
                reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(P::kArchivePitUuid)));
            if (uuid && std::memcmp(uuid, pitId_, 16) == 0) break;
        }
        if (handle == kNoPit) {
            Processor::TraceMessageText(kError, kArchiveTraceModule, ArchiveEvent::BackupInternal,
                                        u"Backup date was not found.");
            return false;
        }
        // Chosen by its identity: a cut archive's disks are copied from
        // this point, and from no other.
        da_archive_choose_current_point();
        pitHandle_ = handle;
        return true;
    }
    // Without an attached computer the file reader looks the pit up; with no such reader the id is
    // only kept and pitHandle_ stays 0.
    if (location_)
        if (FileBackupReader* r = location_->FileReader()) pitHandle_ = r->FindPit(pitId_);
    return true;
}

bool TsImageArchive::IsPasswordProtected() {
    if (!location_ || !location_->CanCheckPassword() || location_->GetOpenState() == 2)
        return false;
    // Probes with an empty password: if the stream accepts it, the archive is not protected. The
    // stored password is then given again, because the probe replaced it in the stream.
    const bool open = GivePassword(String());
    if (!archivePassword_.isEmpty()) GivePassword(archivePassword_);
    return !open;
}

da_value TsImageArchive::GetComputerId(PitHandle* pit) {
    if (archiveComputer_ == 0) {
        Variant args[] = {
            Variant::FromString(String(u"Attempt to receive the identifier of a computer of "
                                       u"unopened archive")),
            Variant::FromULong(archivePath_.isEmpty() ? 0 : 1),
            Variant::FromString(archivePath_),
        };
        Processor::TraceMessage(kError, kCheckTraceModule, 0,
                                u"Internal error: {0} {1, choice, 0#|0<({2})}", args, 3);
        return 0;
    }
    if (pit) *pit = pitHandle_;
    return archiveComputer_;
}

void TsImageArchive::ReselectComputer() {
    if (archiveComputer_ == 0) return;
    SelectionSaver saved;
    da_set_param(P::kComputer, archiveComputer_);
    // If the stored handle no longer reads as an archive computer, it is replaced by the one
    // selected after the next call. The saver restores the caller's selection, so only
    // archiveComputer_ changes.
    if (da_get_param(P::kComputerArchive) == 0) {
        da_set_param(P::kComputerArchive, 0);
        archiveComputer_ = da_get_param(P::kComputer);
    }
}

void TsImageArchive::Close() {
    // The computer is closed while the location still exists, and the saver's block ends before
    // the streams are released.
    if (archiveComputer_ != 0) {
        SelectionSaver saved;
        da_set_param(P::kComputer, archiveComputer_);
        da_set_param(P::kCloseComputer, 0);
        archiveComputer_ = 0;
    }
    pitsBrowser_.Reset();
    // A later open starts with no pit chosen; password, credentials and location stay set.
    std::memset(pitId_, 0, sizeof pitId_);
    pitHandle_ = 0;
    if (location_) location_->Release();
}

bool TsImageArchive::IsEmpty() {
    if (location_ && location_->IsHiddenZone()) {
        std::shared_ptr<BackupPlace> place = location_->GetPlace();
        std::unique_ptr<rio_dir> directory = place ? place->LocalDirectory() : nullptr;
        if (!directory) return true;
        // The hidden zone is judged by listing its folder for both archive kinds, without opening
        // an archive or needing a password. A missing place or directory counts as empty.
        PitList images, files;
        ListPits(directory.get(), kPlaceImageArchive, images);
        ListPits(directory.get(), kPlaceFileArchive, files);
        return images.empty() && files.empty();
    }
    // The pits as the browser walks them: an archive not open yet is opened
    // for reading, so that its pits are counted and not taken for none.
    std::unique_ptr<Processor::Browser::Iterator> pits = Pits().IterateArchive(*this);
    return !pits || !pits->HasCurrent();
}

}  // namespace Tessarin

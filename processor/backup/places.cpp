#include "processor/backup/places.h"

#include <cstring>
#include <mutex>

#include "backup/file_writer/cd_archive_appender.h"
#include "file/filesys/probe/driver_probe.h"
#include "processor/byte_order.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/converter.h"
#include "processor/trace.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "storage/da_computer.h"
#include "storage/volume_local_dir.h"

namespace DaProcessor {

using Processor::AutoRef;
using Processor::String;
namespace P = DaParam;

namespace {

// The module of the archive operations' trace events.
constexpr uint32_t kTraceModule = 11;
constexpr uint32_t kCodeNoComputer = 508;
constexpr uint32_t kCodePlaceInfo = 509;
constexpr int32_t kTraceError = 4;

// A catalogue text, or the built-in one when no catalogue is loaded.
String PlaceText(uint32_t n, const char16_t* fallback) {
    String text = Processor::MessageString(n);
    return text.isEmpty() ? String(fallback) : text;
}

// The walk moves the layer's selection and sort settings, which are the
// process's: one walk at a time. Recursive, as a place's check may walk.
std::recursive_mutex& WalkLock() {
    static std::recursive_mutex lock;
    return lock;
}

PlaceDirOpener& Opener() {
    static PlaceDirOpener opener;
    return opener;
}

i_dir* OpenPlaceRoot(uint32_t holder_id) {
    if (const PlaceDirOpener& o = Opener()) return o(holder_id);
    return GetVolumeLocalDir(FileSys::kAnyDriverOpener, holder_id, false);
}

// Selects the machine whose partitions are places: the computer selected
// now, unless it is an archive's computer, whose partitions are copies in
// an archive (opening an archive for reading leaves its computer
// selected); then the local computer, else the first computer of the
// layer that is no archive's. None: "computer" reads 0.
void SelectMachineComputer() {
    auto is_machine = [](da_value number) {
        if (number == 0) return false;
        da_set_param(P::kComputer, number);
        return da_get_param(P::kComputer) != 0 && da_get_param(P::kComputerArchive) == 0;
    };
    if (is_machine(da_get_param(P::kComputer))) return;
    da_set_param(P::kComputerLocal, 0);
    if (da_get_param(P::kComputer) != 0 && da_get_param(P::kComputerArchive) == 0) return;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        if (is_machine(da_value(uint32_t(c->computer_number)))) return;
    // Nothing but archives: no computer.
    da_set_param(P::kComputer, 0);
}

// The current holder's volume label; false when it has none.
bool CurrentLabel(String& out) {
    out.remove();
    return da_read_label_text(out, nullptr, 0) != 0;
}

bool SameDevice(const backupmedia::DeviceRecord* a, const backupmedia::DeviceRecord* b) {
    if (!a || !b) return a == b;
    return a->kind == b->kind &&
           std::memcmp(a->identifier, b->identifier, sizeof a->identifier) == 0 &&
           std::memcmp(a->nodeName, b->nodeName, sizeof a->nodeName) == 0 &&
           a->nodeNameFlag == b->nodeNameFlag &&
           std::memcmp(a->vendor, b->vendor, sizeof a->vendor) == 0 &&
           std::memcmp(a->product, b->product, sizeof a->product) == 0 &&
           std::memcmp(a->revision, b->revision, sizeof a->revision) == 0;
}

// Decodes one encoded line strictly: every unit a byte, the encoder's header
// first, and the decoded text encoding back to the very same bytes (so a
// character outside the encoder's alphabet or a torn triple is refused).
bool DecodeLine(const std::u16string& line, String& out) {
    std::vector<uint8_t> bytes(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] > 0xFF) return false;
        bytes[i] = uint8_t(line[i]);
    }
    if (bytes.size() < 3 || bytes.size() % 3 != 0) return false;
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    auto* enc = static_cast<Processor::ConverterEncode*>(c.get());
    if (!enc || !enc->HeaderMatches(bytes.data(), uint32_t(bytes.size()))) return false;
    String decoded;
    enc->ToUnicodeString(decoded, bytes.data(), uint32_t(bytes.size()));
    std::vector<uint8_t> again(enc->MaxBytesForString(decoded));
    const uint32_t n = enc->FromUnicodeString(again.data(), uint32_t(again.size()), decoded);
    if (n != bytes.size() || std::memcmp(again.data(), bytes.data(), n) != 0) return false;
    out = decoded;
    return true;
}

// Line n of the text as the info file lays it out.
std::u16string PickLine(const std::u16string& text, uint32_t n) {
    const size_t first = text.find(u'\n');
    if (first == std::u16string::npos) return text;
    if (n == 1) return text.substr(0, first);
    const size_t second = text.find(u'\n', first + 1);
    if (second == std::u16string::npos) return text.substr(first + 1);
    if (n == 2) return text.substr(first + 1, second - first - 1);
    return text.substr(second + 1);
}

void TraceInfo(PlaceInfoStatus status) {
    const char16_t* text = nullptr;
    switch (status) {
        case PlaceInfoStatus::kNoDirectory:
            text = u"The file system of the place cannot be read; its password is refused";
            break;
        case PlaceInfoStatus::kUnreadable:
            text = u"The info file of the place cannot be read; its password is refused";
            break;
        case PlaceInfoStatus::kUndecodable:
            text = u"The info file of the place is damaged; its password is refused";
            break;
        default:
            return;
    }
    Processor::Trace::dispatch(Processor::Trace::Level::Error, kTraceModule, kCodePlaceInfo, text);
}

}  // namespace

PlaceDirOpener SetPlaceDirOpener(PlaceDirOpener opener) {
    PlaceDirOpener old = std::move(Opener());
    Opener() = std::move(opener);
    return old;
}

// ---------------------------------------------------------------------------

PlaceDir::~PlaceDir() {
    UnmountPlace();
}

void PlaceDir::MountPlace(uint32_t holder_id) {
    if (dir_) return;
    dir_.reset(OpenPlaceRoot(holder_id));
    // A directory that failed on opening is no directory.
    if (dir_ && dir_->Failed()) dir_.reset();
}

void PlaceDir::MountFolder(const String& path) {
    // Far longer than any path a file system takes: never looked up.
    constexpr int32_t kLongestPath = 32768;
    if (dir_ || path.isEmpty() || path.length() > kLongestPath) return;
    rio_dir* root = backupmedia::GetMountRootDirectory();
    if (!root) return;
    std::unique_ptr<i_dir> folder(root->OpenDirectory(path.ToU16().c_str()));
    root->ResetError();
    if (!folder || folder->Failed()) return;
    // A folder handle can be had for a name that is not there, or for a
    // file: the folder must answer for its own entry, as a folder.
    std::unique_ptr<i_dir::iterator> own(folder->GetOwnEntry());
    folder->ResetError();
    if (!own || own->Failed()) return;
    const uint32_t type = own->GetType();
    if (own->Failed() || type < FileType::Directory || type == FileType::Unknown) return;
    dir_ = std::move(folder);
}

void PlaceDir::UnmountPlace() {
    dir_.reset();
}

// ---------------------------------------------------------------------------

BackupPlaceItem::BackupPlaceItem(uint32_t holder_id, const PlaceSizes* sizes)
    : holder_id_(holder_id) {
    dir_ = new PlaceDir;
    dir_->AddRef();
    if (sizes) sizes_ = std::make_unique<PlaceSizes>(*sizes);
}

BackupPlaceItem::BackupPlaceItem(uint32_t kind, const backupmedia::DeviceRecord* device,
                                 const String& name)
    : kind_(kind), device_(device), name_(name) {
    dir_ = new PlaceDir;
    dir_->AddRef();
}

BackupPlaceItem::~BackupPlaceItem() {
    if (dir_) dir_->Release();
}

int32_t BackupPlaceItem::GetRelation(Processor::Compare* other) {
    AutoRef<BackupPlaceItem> o = Processor::QueryFrom<BackupPlaceItem>(other);
    if (!o || o->name_.compare(name_) != 0) return 0;
    if (kind_ != o->kind_) return 0;
    switch (kind_) {
        case kPartition:
            return holder_id_ == o->holder_id_ ? 1 : 0;
        case kDevice:
            return SameDevice(device_, o->device_) ? 1 : 0;
        case kNamedA:
        case kNamedB:
            return 1;
        default:
            return 0;
    }
}

bool BackupPlaceItem::IsEqual(Processor::RefObject* other) {
    if (!other) return false;
    AutoRef<Processor::Compare> c =
        Processor::QueryFrom<Processor::Compare>(static_cast<Processor::Interface*>(other));
    return c && GetRelation(c.Get()) == 1;
}

AutoRef<BackupPlaceItem> BackupPlaceItem::ClonePlace() {
    auto* p = new BackupPlaceItem(kind_, device_, name_);
    p->holder_id_ = holder_id_;
    if (sizes_) p->sizes_ = std::make_unique<PlaceSizes>(*sizes_);
    // Copies share the directory.
    p->dir_->Release();
    p->dir_ = dir_;
    dir_->AddRef();
    return AutoRef<BackupPlaceItem>(p);
}

AutoRef<Processor::BrowserItem> BackupPlaceItem::Clone() {
    return AutoRef<Processor::BrowserItem>(ClonePlace());
}

bool BackupPlaceItem::SelectPlace() {
    da_set_param(P::kId, holder_id_);
    return true;
}

uint64_t BackupPlaceItem::GetPlaceSize() {
    if (sizes_) return sizes_->size;
    SelectionSaver saved;
    SelectPlace();
    return da_get_param(P::kSize) * da_get_param(P::kSectorSize);
}

uint64_t BackupPlaceItem::GetPlaceFreeBytes() {
    if (sizes_) return sizes_->free;
    SelectionSaver saved;
    SelectPlace();
    return da_get_param(P::kFree) * da_get_param(P::kSectorSize);
}

bool BackupPlaceItem::GetPlaceStrid(String& out) {
    if (kind_ != kPartition) return false;
    SelectionSaver saved;
    SelectPlace();
    const da_value t = da_get_param(P::kStrid);
    if (!t) return false;
    const std::u16string text = da_text(t);
    da_free_text(t);
    if (text.empty()) return false;
    out = String(text.data(), int32_t(text.size()));
    return true;
}

bool BackupPlaceItem::IsServicePartition() {
    SelectPlace();
    String label;
    return CurrentLabel(label) && IsServiceLabel(label);
}

i_dir* BackupPlaceItem::GetLocalDir() {
    if (!dir_->Directory()) {
        if (kind_ == kNamedA)
            dir_->MountFolder(name_);
        else
            dir_->MountPlace(holder_id_);
    }
    return dir_->Directory();
}

AutoRef<BackupPlaceItem> BackupPlaceItem::FindNamedPlace(const String& name) {
    AutoRef<BackupPlaceItem> place(new BackupPlaceItem(kNamedA, nullptr, name));
    if (!place->GetLocalDir()) return AutoRef<BackupPlaceItem>();
    return place;
}

void BackupPlaceItem::UnmountLocalDir() {
    if (dir_->Directory()) dir_->UnmountPlace();
}

std::unique_ptr<rio_dir> BackupPlaceItem::LocalDirectory() {
    i_dir* root = GetLocalDir();
    if (!root) return nullptr;
    if (rio_dir* w = root->OpenWritable()) {
        if (w->Succeeded()) return std::unique_ptr<rio_dir>(w);
        delete w;
    }
    i_dir* again = root->OpenDirectory(u".");
    if (auto* w = dynamic_cast<rio_dir*>(again); w && w->Succeeded())
        return std::unique_ptr<rio_dir>(w);
    delete again;
    return nullptr;
}

PlaceInfoStatus BackupPlaceItem::ReadPlaceInfo(uint32_t n, String& out) {
    out.remove();
    i_dir* root = GetLocalDir();
    if (!root) return PlaceInfoStatus::kNoDirectory;
    std::unique_ptr<i_dir::iterator> entry(root->FindEntry(kPlaceInfoFileName));
    if (!entry || entry->Failed()) return PlaceInfoStatus::kNoFile;
    std::unique_ptr<si_file> file(root->OpenFile(kPlaceInfoFileName, false));
    if (!file || file->Failed()) return PlaceInfoStatus::kUnreadable;
    const int64_t size = file->GetSize();
    if (file->Failed() || size < 0 || size > int64_t(kMaxInfoFileBytes))
        return PlaceInfoStatus::kUnreadable;
    std::vector<uint8_t> bytes(size_t(size) + 2, 0);
    uint32_t got = 0;
    while (got < uint32_t(size)) {
        uint32_t count = 0;
        file->Read(bytes.data() + got, uint32_t(size) - got, count);
        if (file->Failed()) return PlaceInfoStatus::kUnreadable;
        if (count == 0) break;
        got += count;
    }
    if (got != uint32_t(size)) return PlaceInfoStatus::kUnreadable;
    return DecodePlaceInfoLine(bytes.data(), got, n, out);
}

PlaceInfoStatus DecodePlaceInfoLine(const uint8_t* bytes, size_t size, uint32_t n, String& out) {
    out.remove();
    // UTF-16 up to the first zero unit.
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = char16_t(Processor::Bytes::GetLe16(bytes + i));
        if (u == 0) break;
        text.push_back(u);
    }
    if (text.empty()) return PlaceInfoStatus::kRead;
    const std::u16string line = PickLine(text, n);
    if (line.empty()) return PlaceInfoStatus::kRead;
    if (!DecodeLine(line, out)) {
        out.remove();
        return PlaceInfoStatus::kUndecodable;
    }
    return PlaceInfoStatus::kRead;
}

String BackupPlaceItem::ReadPlaceInfoLine(uint32_t n) {
    String out;
    ReadPlaceInfo(n, out);
    return out;
}

bool BackupPlaceItem::CheckPlacePassword(const String& text) {
    String line;
    const PlaceInfoStatus s = ReadPlaceInfo(1, line);
    switch (s) {
        case PlaceInfoStatus::kNoFile:
            return true;
        case PlaceInfoStatus::kRead:
            return line.isEmpty() || line.compare(text) == 0;
        default:
            TraceInfo(s);
            return false;
    }
}

String BackupPlaceItem::GetPasswordQuestion() {
    return ReadPlaceInfoLine(2);
}

bool BackupPlaceItem::CheckPasswordAnswer(const String& text) {
    const String line = ReadPlaceInfoLine(3);
    return !line.isEmpty() && line.compare(text) == 0;
}

bool BackupPlaceItem::IsServiceLabel(const String& text) {
    return text.compare(String(kServiceLabel)) == 0;
}

bool BackupPlaceItem::IsPlaceHolder(uint32_t holder_id) {
    SelectionSaver saved;
    if (holder_id != 0) da_set_param(P::kId, holder_id);
    String label;
    if (!CurrentLabel(label)) return false;
    if (da_get_param(P::kType) == kLockzoneType && label.compare(String(kLockzoneLabel)) == 0)
        return true;
    return IsServiceLabel(label);
}

AutoRef<BackupPlaceItem> BackupPlaceItem::GetFirstPlace(da_value computer) {
    PlaceBrowser browser(computer);
    std::unique_ptr<Processor::Browser::Iterator> it = browser.IteratePlaces();
    if (!it || !it->HasCurrent()) return {};
    AutoRef<Processor::BrowserItem> item = it->CurrentBrowserItem();
    AutoRef<BackupPlaceItem> place = Processor::QueryFrom<BackupPlaceItem>(item.Get());
    return place ? place->ClonePlace() : AutoRef<BackupPlaceItem>();
}

bool BackupPlaceItem::HasPlaces(da_value computer) {
    PlaceBrowser browser(computer);
    return browser.HasAnyPlace();
}

// ---------------------------------------------------------------------------

namespace {

class PlaceIterator : public Processor::Browser::Iterator {
public:
    explicit PlaceIterator(std::vector<AutoRef<BackupPlaceItem>> places)
        : places_(std::move(places)) {}
    void StepBack() override {
        if (at_ > 0) --at_;
    }
    void StepForward() override {
        if (at_ < places_.size()) ++at_;
    }
    bool HasCurrent() const override { return at_ < places_.size(); }
    AutoRef<Processor::BrowserItem> CurrentBrowserItem() override {
        if (!HasCurrent()) return {};
        return AutoRef<Processor::BrowserItem>(places_[at_].Get());
    }

private:
    std::vector<AutoRef<BackupPlaceItem>> places_;
    size_t at_ = 0;
};

}  // namespace

PlaceBrowser::PlaceBrowser(da_value computer) : computer_(computer) {}
PlaceBrowser::~PlaceBrowser() = default;

std::unique_ptr<Processor::InterfaceIterator> PlaceBrowser::CreateIterator(
    Processor::Interface* source) {
    (void)source;
    return IteratePlaces();
}

void PlaceBrowser::AddPlace(uint32_t holder_id) {
    std::lock_guard<std::mutex> g(lock_);
    places_.emplace_back(new BackupPlaceItem(holder_id));
}

void PlaceBrowser::AddPlaceWithSizes(uint32_t holder_id, const PlaceSizes& sizes) {
    std::lock_guard<std::mutex> g(lock_);
    places_.emplace_back(new BackupPlaceItem(holder_id, &sizes));
}

void PlaceBrowser::RemovePlace(Processor::BrowserItem* item) {
    if (!item) return;
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = places_.begin(); it != places_.end(); ++it) {
        if ((*it)->GetRelation(item) == 1) {
            places_.erase(it);
            return;
        }
    }
}

bool PlaceBrowser::EnsurePlaces() {
    std::unique_lock<std::mutex> g(lock_);
    if (!enumerated_) {
        // The walk adds through AddPlace, which takes the lock itself.
        g.unlock();
        std::lock_guard<std::recursive_mutex> walk(WalkLock());
        g.lock();
        if (!enumerated_) {
            g.unlock();
            OpenPlaces();
            g.lock();
            enumerated_ = true;
        }
    }
    return !places_.empty();
}

bool PlaceBrowser::WalkPending() const {
    std::lock_guard<std::mutex> g(lock_);
    return !enumerated_;
}

size_t PlaceBrowser::PlaceCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return places_.size();
}

std::unique_ptr<Processor::Browser::Iterator> PlaceBrowser::IteratePlaces() {
    if (!EnsurePlaces()) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    return std::make_unique<PlaceIterator>(places_);
}

bool PlaceBrowser::HasAnyPlace() {
    std::unique_ptr<Processor::Browser::Iterator> it = IteratePlaces();
    return it && it->HasCurrent();
}

void PlaceBrowser::OpenPlaces() {
    SelectionSaver saved;
    if (computer_ != 0)
        da_set_param(P::kComputer, computer_);
    else
        SelectMachineComputer();
    const da_value computer = da_get_param(P::kComputer);
    if (computer == 0) {
        // The catalogue's internal-error form, without an error number.
        const Processor::Variant args[] = {
            Processor::Variant::FromString(String(u"Computer was not opened!")),
            Processor::Variant::FromULong(0), Processor::Variant::FromULong(0)};
        Processor::TraceMessage(kTraceError, kTraceModule, kCodeNoComputer,
                                PlaceText(Processor::Msg::InternalErrorFormat,
                                          u"Internal error: {0} {1, choice, 0#|0<({2})}"),
                                args, 3);
        return;
    }
    // The walk's sort settings are the layer's for everyone: they are put
    // back when the walk is over.
    da_set_param(P::kPushSort, 0);
    da_set_param(P::kPush, P::kSortComputer);
    da_set_param(P::kSortComputer, computer);
    da_set_param(P::kSortDisk, 0);
    // The layer steps through its sorted list only with a disk selected; a
    // freshly opened layer has none, and the walk then found no place. The
    // list covers every disk of the computer whichever disk is selected.
    da_set_param(P::kPush, P::kTmp);
    da_set_param(P::kTmp, 1);
    if (da_get_param(P::kCurDisk) == 0) da_set_param(P::kDiskNum, 1);
    da_set_param(P::kCurrent, 0);
    // The walk is bounded by the number of holders a model can have.
    for (uint32_t guard = 0; guard < 1u << 20; ++guard) {
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) break;
        if (da_get_param(P::kIsPartition) == 0) continue;
        da_set_param(P::kFastCheck, 0);
        String label;
        const bool has_label = CurrentLabel(label);
        bool match;
        if (da_get_param(P::kType) == kLockzoneType)
            match = has_label && label.compare(String(kLockzoneLabel)) == 0;
        else
            match = label.compare(String(kServiceLabel)) == 0;
        if (match && AcceptPlace(label)) AddPlace(uint32_t(da_get_param(P::kId)));
    }
    da_set_param(P::kPop, P::kStackMark);
}

// ---------------------------------------------------------------------------

std::shared_ptr<BackupPlace> SharePlace(const AutoRef<BackupPlaceItem>& place) {
    if (!place) return nullptr;
    BackupPlaceItem* p = place.Get();
    p->AddRef();
    return std::shared_ptr<BackupPlace>(static_cast<BackupPlace*>(p),
                                        [p](BackupPlace*) { p->Release(); });
}

void InstallHiddenZonePlaceFinder() {
    SetHiddenZonePlaceFinder([]() { return SharePlace(BackupPlaceItem::GetFirstPlace(0)); });
}

}  // namespace DaProcessor

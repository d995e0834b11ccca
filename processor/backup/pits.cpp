/*
 * Presents the pits of an archive as browser items, each with a handle, time, kind, identifier and
 * description. Pits of an image archive are read through the engine's selection parameters, which
 * are shared state: a computer and a pit are selected first, then the values are read. Pits of a
 * file-level archive come from the numbered slots of its reader instead. PitsBrowser picks the
 * iterator that fits the archive, and ArchivePitsIterator drives that iterator and keeps the
 * current pit object.
 */
#include "processor/backup/pits.h"

#include <cstring>

#include "processor/backup/archive_state.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/converter.h"
#include "processor/nls/date_format.h"

namespace DaProcessor {

using Processor::AutoRef;
using Processor::String;
namespace P = DaParam;

namespace {
// Marks both the start and the end of a walk. It passes through the unsigned parameters as
// 0xFFFFFFFF and becomes -1 again when cast back to int32_t.
constexpr int32_t kNoPit = -1;
}  // namespace

// Type 0 and unknown types count as full. These are the image engine's numbers; a slot of a
// file-level archive uses 1 and 2 the other way round and must not be passed here.
uint32_t PitKindOfType(uint32_t type) {
    switch (type) {
        case 1:
            return PitKind::kDifferential;
        case 2:
            return PitKind::kIncremental;
        case 3:
            return PitKind::kOther;
        default:
            return PitKind::kFull;
    }
}

String DecodePitDescription(const uint8_t* bytes, size_t size) {
    String text;
    if (!bytes || size == 0) return text;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string s;
        // Stops at a zero unit or before an odd last byte, so bytes from a damaged file are not
        // read past size.
        for (size_t i = 2; i + 1 < size; i += 2) {
            const char16_t u = char16_t(Processor::Bytes::GetLe16(bytes + i));
            if (u == 0) break;
            s.push_back(u);
        }
        return String(s.data(), int32_t(s.size()));
    }
    size_t n = 0;
    while (n < size && bytes[n] != 0) ++n;
    if (n == 0) return text;
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    // The length is narrowed to 32 bits for the converter, so a longer text is refused rather than
    // cut to a wrong length.
    if (!c || !c->HasHandle() || n > UINT32_MAX) return text;
    c->SetErrorMode(2);
    // A result of zero counts as failure, and whatever the converter left in the text is dropped.
    if (c->ToUnicodeString(text, bytes, uint32_t(n)) == 0) text.remove();
    return text;
}

// ---------------------------------------------------------------------------

ArchivePitImpl::ArchivePitImpl() {
    // Reads whichever pit is selected at this moment, so the caller must have set the computer and
    // the pit, as MakeArchivePit does.
    handle_ = int32_t(uint32_t(da_get_param(P::kArchivePitCur)));
    // Seconds, taken as unsigned 32 bits, so times after January 2038 stay positive.
    time_ = int64_t(uint32_t(da_get_param(P::kArchivePitTime)));
    const da_value desc = da_get_param(P::kArchivePitDesc);
    if (handle_ != kNoPit) {
        // The parameter carries a pointer. The 16 bytes are copied, so this object does not depend
        // on that memory later.
        if (const auto* id =
                reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(P::kArchivePitUuid))))
            std::memcpy(id_, id, 16);
    }
    kind_ = PitKindOfType(uint32_t(da_get_param(P::kArchivePitType)));
    if (const auto* bytes = reinterpret_cast<const std::vector<uint8_t>*>(uintptr_t(desc)))
        description_ = DecodePitDescription(bytes->data(), bytes->size());
}

ArchivePitImpl::ArchivePitImpl(int32_t handle, int64_t time, uint32_t kind, const uint8_t (&id)[16],
                               const String& description)
    : handle_(handle), time_(time), description_(description), kind_(kind) {
    std::memcpy(id_, id, 16);
}

// The output is overwritten in either case; false means that the pit has no description.
bool ArchivePitImpl::GetPitDescription(String& out) {
    out = description_;
    return !description_.isEmpty();
}

// Kind 1 gives the description and kind 0 the formatted time. Any other kind returns false and
// leaves the output alone.
bool ArchivePitImpl::GetPitText(uint32_t kind, String& out, uint32_t flag) {
    (void)flag;
    if (kind == 1) return GetPitDescription(out);
    if (kind != 0) return false;
    std::unique_ptr<Processor::DateFormat> f(Processor::DateFormat::create(2));
    if (!f) return false;
    // The formatter takes milliseconds as a double: 1000000000 seconds become 1e12, which a double
    // holds exactly.
    const double ms = double(time_) * 1000.0;
    return f->Format(out, &ms) != 0;
}

bool ArchivePitImpl::ComparePit(Processor::Interface* other) {
    AutoRef<ArchivePit> p = Processor::QueryFrom<ArchivePit>(other);
    // Only the handle is compared, not the archive or the identifier, so the answer is meaningful
    // between pits of one archive.
    return p && p->GetPitHandle() == handle_;
}

bool ArchivePitImpl::IsEqual(Processor::RefObject* other) {
    return other && ComparePit(static_cast<Processor::Interface*>(other));
}

AutoRef<ArchivePit> MakeArchivePit(da_value computer, int32_t pit) {
    // Covers the changes to the shared selection below, and must be made before them.
    SelectionSaver saved;
    da_set_param(P::kComputer, computer);
    da_set_param(P::kArchivePitCur, da_value(uint32_t(pit)));
    return AutoRef<ArchivePit>(new ArchivePitImpl());
}

// ---------------------------------------------------------------------------

AutoRef<Processor::Interface> PitRegular::QueryInterfaceExact(uint32_t id,
                                                              const Processor::MetaClass* exact) {
    // Questions about the pit itself go to a separate pit object, made on first demand, so listing
    // items does not read the details of each pit.
    if (id == ArchivePit::kInterfaceId || id == Processor::TextInterface::kInterfaceId) {
        AutoRef<ArchivePit> p = GetArchivePit();
        return p ? p->QueryInterfaceExact(id, exact) : AutoRef<Processor::Interface>();
    }
    return Processor::detail::QueryList<PitRegular, PitRegular>(this, id, exact);
}

AutoRef<ArchivePit> PitRegular::GetArchivePit() {
    if (!pit_object_) pit_object_ = MakeArchivePit(computer_, pit_);
    return pit_object_;
}

int32_t PitRegular::GetRelation(Processor::Compare* other) {
    AutoRef<PitRegular> o = Processor::QueryFrom<PitRegular>(other);
    // Two items are the same when both computer and pit match. The items of file slots all carry
    // computer 0, so among them the slot number decides.
    return o && o->computer_ == computer_ && o->pit_ == pit_ ? 1 : 0;
}

bool PitRegular::IsEqual(Processor::RefObject* other) {
    if (!other) return false;
    AutoRef<Processor::Compare> c =
        Processor::QueryFrom<Processor::Compare>(static_cast<Processor::Interface*>(other));
    return c && GetRelation(c.Get()) == 1;
}

AutoRef<Processor::BrowserItem> PitRegular::Clone() {
    // The copy carries just the two keys and makes its own pit object when asked for one.
    return AutoRef<Processor::BrowserItem>(new PitRegular(computer_, pit_));
}

// ---------------------------------------------------------------------------

void PitsIteratorRegular::StepForward() {
    started_ = true;
    // Taken before the reset below, which drops the item it is read from. Before the first step it
    // is kNoPit, from which the engine moves to the first pit.
    const int32_t last = current_ ? current_->Pit() : kNoPit;
    current_.Reset();
    SelectionSaver saved;
    da_set_param(P::kComputer, computer_);
    da_set_param(P::kArchivePitCur, da_value(uint32_t(last)));
    // Setting this parameter is the command to move on; the outcome is read back from
    // kArchivePitCur. With pits 3 and 7 the walk reads 3, then 7, then kNoPit, which ends it.
    da_set_param(P::kArchivePitNext, 0);
    const int32_t next = int32_t(uint32_t(da_get_param(P::kArchivePitCur)));
    // A walk that does not move on is over (a damaged model never loops).
    if (next != kNoPit && next != last)
        current_ = AutoRef<PitRegular>(new PitRegular(computer_, next));
}

bool PitsIteratorRegular::HasCurrent() const {
    // The first step is put off until somebody asks. A StepForward made before that lands on the
    // first pit, not the second, so ask for the current item before stepping.
    if (!started_) const_cast<PitsIteratorRegular*>(this)->StepForward();
    return static_cast<bool>(current_);
}

AutoRef<Processor::BrowserItem> PitsIteratorRegular::CurrentBrowserItem() {
    if (!HasCurrent()) return {};
    return AutoRef<Processor::BrowserItem>(current_.Get());
}

// ---------------------------------------------------------------------------

namespace {

// The slots of a file-level archive.
class FileSlotIterator : public Processor::Browser::Iterator {
public:
    // Loads the first slot at once, unlike the engine's iterator, so a first StepForward moves to
    // slot 2.
    explicit FileSlotIterator(FileBackupReader* reader) : reader_(reader) { Load(); }
    void StepBack() override {}
    void StepForward() override {
        ++slot_;
        Load();
    }
    bool HasCurrent() const override { return static_cast<bool>(current_); }
    AutoRef<Processor::BrowserItem> CurrentBrowserItem() override { return current_; }

private:
    // A slot numbers its kinds as the file-level archive does (1
    // incremental, 2 differential), not as the image engine does.
    static uint32_t KindOfSlot(uint32_t type) {
        return type == 1   ? PitKind::kIncremental
               : type == 2 ? PitKind::kDifferential
                           : PitKind::kFull;
    }
    // A pit item of a slot: the slot's values, compared by slot number.
    class SlotItem : public PitRegular {
    public:
        // The base class gets computer 0 and the slot number as its pit, which is all its
        // comparison needs.
        SlotItem(uint32_t slot, const FileBackupSlot& s)
            : PitRegular(0, int32_t(slot)), slot_(slot), data_(s) {}
        AutoRef<Processor::Interface> QueryInterfaceExact(
            uint32_t id, const Processor::MetaClass* exact) override {
            // Must be answered here: the base class would build the pit from the engine's
            // selection, which knows nothing of slots. The pit is built from the stored slot
            // values, with milliseconds cut to whole seconds, so 1500 becomes 1.
            if (id == ArchivePit::kInterfaceId || id == Processor::TextInterface::kInterfaceId) {
                if (!pit_)
                    pit_ = AutoRef<ArchivePit>(
                        new ArchivePitImpl(int32_t(slot_), data_.timeMilliseconds / 1000,
                                           KindOfSlot(data_.type), data_.id, data_.description));
                return pit_->QueryInterfaceExact(id, exact);
            }
            return PitRegular::QueryInterfaceExact(id, exact);
        }
        // The clone of the base class would lose the slot's data and fall back to the engine's
        // parameters.
        AutoRef<Processor::BrowserItem> Clone() override {
            return AutoRef<Processor::BrowserItem>(new SlotItem(slot_, data_));
        }

    private:
        uint32_t slot_;
        FileBackupSlot data_;
        // Hides the base member of the same name, which is the pit's number; in this class the
        // name means the cached object.
        AutoRef<ArchivePit> pit_;
    };

    void Load() {
        current_.Reset();
        // Slots are numbered from 1 up to and including SlotCount: with 3 slots, slot 4 leaves no
        // current item.
        if (slot_ > reader_->SlotCount()) return;
        FileBackupSlot s;
        // A slot that cannot be read also leaves no current item, so a loop that runs while
        // HasCurrent is true ends there.
        if (!reader_->GetSlot(slot_, s)) return;
        current_ = AutoRef<Processor::BrowserItem>(new SlotItem(slot_, s));
    }

    // Borrowed, so the reader must outlive the iterator.
    FileBackupReader* reader_;
    uint32_t slot_ = 1;
    AutoRef<Processor::BrowserItem> current_;
};

}  // namespace

std::unique_ptr<Processor::InterfaceIterator> PitsBrowser::CreateIterator(
    Processor::Interface* source) {
    AutoRef<Computer> c = Processor::QueryFrom<Computer>(source);
    // A source that is not a computer has no pits to walk, and the caller gets null.
    if (!c) return nullptr;
    return std::make_unique<PitsIteratorRegular>(da_value(c->ComputerId()));
}

std::unique_ptr<Processor::Browser::Iterator> PitsBrowser::IterateArchive(
    Tessarin::TsImageArchive& archive) {
    // An archive in a hidden zone is not opened here, and gets an iterator only if it is already
    // known to be file-level.
    const bool hidden = archive.Location() && archive.Location()->IsHiddenZone();
    // Opened first: only then is it known whether the archive is file-level.
    if (archive.ArchiveKind() != kFileLevelArchive && !hidden && archive.GetOpenState() == 6)
        archive.OpenForReading();
    if (archive.ArchiveKind() == kFileLevelArchive) {
        FileBackupReader* r = archive.CurrentFileReader();
        if (!r) return nullptr;
        // The reader's own pit iterator, where it has one.
        std::unique_ptr<Processor::InterfaceIterator> own = r->CreatePitIterator();
        // The cast comes before the release: if it fails, own still frees the iterator and the
        // slot iterator is used instead. If it succeeds, the same object passes to the returned
        // pointer.
        if (auto* pits = dynamic_cast<Processor::Browser::Iterator*>(own.get())) {
            own.release();
            return std::unique_ptr<Processor::Browser::Iterator>(pits);
        }
        return std::make_unique<FileSlotIterator>(r);
    }
    // The state after the attempt to open decides, not the result of the call: anything but 0
    // gives no iterator.
    if (hidden || archive.GetOpenState() != 0) return nullptr;
    const da_value computer = archive.GetComputerId(nullptr);
    if (computer == 0) return nullptr;
    return std::make_unique<PitsIteratorRegular>(computer);
}

// ---------------------------------------------------------------------------

void ArchivePitsIterator::First() {
    // Call this before the other methods. It starts a new walk each time, which may open the
    // archive; without a browser the walk is empty.
    pit_.Reset();
    inner_ = browser_ ? browser_->IterateArchive(archive_) : nullptr;
}

void ArchivePitsIterator::Next() {
    // Without this, CurrentPit would go on returning the pit of the previous position.
    pit_.Reset();
    if (inner_) inner_->StepForward();
}

bool ArchivePitsIterator::IsValid() const {
    return inner_ && inner_->HasCurrent();
}

AutoRef<Processor::Interface> ArchivePitsIterator::Current() {
    return inner_ && inner_->HasCurrent() ? inner_->Current() : AutoRef<Processor::Interface>();
}

AutoRef<ArchivePit> ArchivePitsIterator::CurrentPit() {
    // Asks the item for its pit once per position and keeps the answer. Past the end the result is
    // empty.
    if (!pit_ && inner_ && inner_->HasCurrent()) {
        AutoRef<Processor::BrowserItem> item = inner_->CurrentBrowserItem();
        if (item) pit_ = Processor::QueryFrom<ArchivePit>(item.Raw());
    }
    return pit_;
}

}  // namespace DaProcessor

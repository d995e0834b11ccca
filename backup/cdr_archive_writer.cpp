// The CD/DVD archive writer: discs prepared, sessions recorded through the
// recorder programs, volumes streamed into them.
#include "backup/cdr_archive_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "processor/byte_order.h"

namespace backupmedia {
namespace {

constexpr uint64_t kWhere = 0x0B40120000000000ull;
constexpr uint32_t kWriteError = 0x40003;
constexpr uint32_t kDiskFull = 0x40004;
constexpr uint32_t kDeleteError = 0x40008;
constexpr uint32_t kCreateError = 0x4000a;
constexpr uint32_t kCorrupted = 0x4000d;
constexpr uint32_t kWrongState = 0x4000e;
constexpr uint32_t kNoMedium = 0x40010;
// The least room a session may start with. PrepareSteps and AdvanceAfterSession both refuse a disc
// with less than this left after next_, so in state 1 capacity_ - next_ cannot wrap below zero.
constexpr uint64_t kMinSession = Disc::kMinTrackSectors;
constexpr uint32_t kPadding = 1048576;
constexpr uint32_t kProbeBytes = 65536;

// The first 55 bytes of a sector some drives leave on a blanked rewritable
// disc; the rest of such a sector is zero.
constexpr uint8_t kBlankPattern[55] = {
    0x00, 0x20, 0x62, 0x20, 0x01, 0x20, 0x6C, 0x20, 0x02, 0x20, 0x61, 0x20, 0x03, 0x20,
    0x6E, 0x20, 0x04, 0x20, 0x6B, 0x20, 0x05, 0x20, 0x20, 0x06, 0x20, 0x73, 0x20, 0x07,
    0x20, 0x65, 0x20, 0x08, 0x20, 0x63, 0x20, 0x09, 0x20, 0x74, 0x20, 0x0A, 0x20, 0x6F,
    0x20, 0x0B, 0x20, 0x72, 0x20, 0x0C, 0x20, 0x0D, 0x20, 0x0E, 0x20, 0x0F, 0x00};

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Blank means all zeros, or the known pattern followed by zeros up to the sector's end; one stray
// byte after the pattern makes the sector count as content.
bool BlankSector(const uint8_t* sector) {
    if (AllZero(sector, kDiscSector)) return true;
    return std::memcmp(sector, kBlankPattern, sizeof kBlankPattern) == 0 &&
           AllZero(sector + sizeof kBlankPattern, kDiscSector - sizeof kBlankPattern);
}

std::u16string Text(const char16_t* name) {
    return name ? std::u16string(name) : std::u16string();
}

}  // namespace

uint32_t ProbeRewritable(ri_file* disc, uint64_t& next) {
    next = 0;
    std::vector<uint8_t> data(kProbeBytes);
    disc->SeekSet(0);
    uint32_t got = 0;
    if (disc->Succeeded()) disc->Read(data.data(), kProbeBytes, got);
    // A short read counts as unreadable too. The error is cleared so that the caller can go on
    // using the disc, and next stays 0.
    if (disc->Failed() || got != kProbeBytes) {
        // An unreadable start is a disc that was never written.
        disc->ResetError();
        return 0;
    }
    bool blank = true;
    for (uint32_t i = 0; i < kProbeBytes / kDiscSector && blank; ++i)
        blank = BlankSector(data.data() + size_t(i) * kDiscSector);
    if (blank) return 0;
    // ISO 9660 keeps its volume descriptors from sector 16 on, and the primary one (type 1) must
    // come first here.
    const uint8_t* pvd = data.data() + 16 * kDiscSector;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return kCorrupted;
    uint32_t at = 17;
    bool terminated = false;
    // Walks sectors 17 to 31 for the set terminator (type 255), leaving at one past it. A set that
    // does not end within the probed sectors is refused.
    for (uint32_t walked = 0; walked < 15 && at < 32; ++walked, ++at) {
        const uint8_t* d = data.data() + size_t(at) * kDiscSector;
        if (std::memcmp(d + 1, "CD001", 5) != 0) return kCorrupted;
        if (d[0] == 255) {
            terminated = true;
            ++at;
            break;
        }
    }
    if (!terminated) return kCorrupted;
    const size_t after = size_t(at) * kDiscSector;
    // The rest of the probed area must be zero. With the terminator in sector 18, at is 19 and the
    // check begins at byte 19 * 2048 = 38912.
    if (!AllZero(data.data() + after, kProbeBytes - after)) return kCorrupted;
    const uint64_t space = Processor::Bytes::GetLe32(pvd + 80);
    // The volume size, rounded up to a multiple of 16 sectors, is where the next session goes:
    // 1000 gives 1008, and 1008 stays 1008. The sum is made in 64 bits, so a size near the 32-bit
    // limit does not wrap.
    next = (space + 15) / 16 * 16;
    return 0;
}

// The disc read sector by sector through the reader program, bounded by
// the readable area.
class CDRArchiveWriter::ReadBack : public ri_file {
public:
    explicit ReadBack(CDRArchiveWriter& owner) : owner_(owner) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        owner_.CDRWriter::Read(buffer, size, count);
        // The failure moves from the writer to this reader, because the probe and the builder look
        // for it on the file they read through.
        if (owner_.Failed()) SetError(owner_.TakeError());
    }
    int64_t SeekSet(int64_t position) override {
        owner_.SetReadPosition(uint64_t(position));
        return position;
    }
    int64_t SeekCurrent(int64_t delta) override {
        owner_.MoveReadPosition(delta);
        return int64_t(owner_.ReadPosition());
    }
    // Counts from readable_bytes_, which therefore has to be set before a ReadBack is handed out.
    // A negative delta works through unsigned wrap-around, -2048 landing one sector before the
    // end.
    int64_t SeekEnd(int64_t delta) override {
        owner_.ReadPositionFromEnd(delta);
        return int64_t(owner_.ReadPosition());
    }

private:
    CDRArchiveWriter& owner_;
};

CDRArchiveWriter::CDRArchiveWriter(const DeviceRecord& record) : CDRWriter(record) {}

CDRArchiveWriter::~CDRArchiveWriter() {
    // The reader thread runs this object's CollectOutput.
    FinishAsync();
}

// Drains the recorder's output until it ends or a read fails; an interrupted read is repeated. It
// runs beside the thread that writes the volume, so the two flags it sets for that thread are
// atomic.
void CDRArchiveWriter::CollectOutput() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Append(buffer, size_t(got));
        // Each buffer figure sets or clears the request for padding, so the
        // newest one of the block holds; figures taken while burn-proof is
        // on change nothing.
        const uint64_t before = scanner_.Figures();
        scanner_.Feed(std::string_view(buffer, size_t(got)));
        burn_free_ = scanner_.BurnFree();
        if (scanner_.Figures() != before) buffer_low_ = scanner_.BufferLow();
    }
}

// Does nothing when a disc is already prepared, whatever fresh says. Otherwise a running recorder
// is ended first, and state 1 is reached only if each step succeeds; a failure leaves state 0 and
// no builder.
void CDRArchiveWriter::PrepareMedium(bool fresh) {
    if (state_ == 1) return;
    FinishAsync();
    builder_.reset();
    state_ = 0;
    ResetError();
    if (PrepareSteps(fresh)) {
        state_ = 1;
        return;
    }
    // The multi-volume writer may ask for another disc and begin again.
    const Common::Error cause =
        builder_ && builder_->Failed() ? builder_->Error() : Common::Error();
    // The builder's error was copied to cause above, since it goes away with the builder.
    builder_.reset();
    RecordError(kWhere, medium_seen_ ? kDiskFull : kNoMedium);
    if (cause.Failed()) {
        // What the disc held that could not be taken stays visible.
        Common::Error error = TakeError();
        error.Chain(cause);
        SetError(error);
    }
}

// Finds the capacity, the next writable sector and the previous session, then loads that session's
// tree into a new builder. It returns a plain false on refusal and leaves the error to
// PrepareMedium, which chooses it by medium_seen_; that is why the flag is set first.
bool CDRArchiveWriter::PrepareSteps(bool fresh) {
    medium_seen_ = ReleaseDrive();
    if (!medium_seen_) return false;
    uint64_t capacity = ReadAtipCapacity();
    uint64_t previous = 0, last = 0;
    next_ = 0;
    // This capacity value only marks the medium as a DVD; the real capacity comes from ProbeDvd.
    if (capacity == kCapacityDvd) {
        uint32_t p = 0, l = 0, n = 0, c = 0;
        bool rw = false;
        if (!ProbeDvd(p, l, n, c, rw, fresh)) return false;
        dvd_ = true;
        rewritable_ = rw;
        capacity = c;
        previous = p;
        last = l;
        next_ = n;
        if (rewritable_) {
            // No real sessions: the next sector is found from the disc's
            // start, and an image there is read as the previous session.
            next_ = 0;
            previous = 0;
            last = 0;
            if (!fresh) {
                ReadBack disc(*this);
                // Limits the reader to the 32 sectors the probe looks at; the limit is widened
                // below before the tree is loaded.
                readable_bytes_ = kProbeBytes;
                uint64_t found = 0;
                if (ProbeRewritable(&disc, found) != 0) return false;
                next_ = found;
                if (found) last = found - 1;
            }
        }
    } else {
        dvd_ = rewritable_ = false;
        if (capacity < kMinSession) return false;
        if (fresh) {
            if (!Blank()) return false;
        } else {
            uint32_t track = 0, leadout = 0;
            if (!ReadToc(track, leadout)) return false;
            // A lead-out of 0 means nothing is recorded yet, so previous, next_ and last all stay
            // 0 and no session is loaded.
            if (leadout != 0) {
                uint32_t start = 0, writable = 0;
                if (capacity < uint64_t(leadout) + kMinSession) return false;
                // The table of contents and the multi-session information must name the same start
                // for the last session, otherwise the wrong tree could be carried on.
                if (!ReadMultiSessionInfo(start, writable) || start != track) return false;
                previous = start;
                next_ = writable;
                last = writable > 0 ? writable - 1 : 0;
                // The table's lead-out bounds what can be read.
                last = std::min<uint64_t>(last, leadout > 0 ? leadout - 1 : 0);
            }
        }
    }
    capacity_ = capacity;
    // Checked once next_ is final, for every kind of medium. Adding on the left avoids a
    // subtraction that would wrap if next_ lay beyond the capacity.
    if (capacity_ < next_ + kMinSession) return false;
    // A write-once DVD also gets UDF: its growing file is listed there at the
    // size it reaches.
    builder_ = std::make_unique<Disc::CDImageBuilderISO>(dvd_ && !rewritable_);
    if (next_ != 0) {
        // A disc meant to be fresh must start at sector 0, and a previous session must begin
        // before the next writable sector.
        if (fresh || previous >= next_) return false;
        if (last == 0) last = previous + 256;
        ReadBack disc(*this);
        // last is the last readable sector itself, hence the + 1: last 1007 gives 1008 readable
        // sectors.
        readable_bytes_ = (last + 1) * kDiscSector;
        builder_->LoadPreviousSession(&disc, previous, last + 1);
        if (builder_->Failed()) return false;
    }
    return true;
}

// Changes still pending in the builder get a session of their own, without a volume. next_ still
// points at the start of the session just recorded, so it has to be advanced before another
// recording starts there.
void CDRArchiveWriter::EndMedium() {
    if (state_ != 1) return RecordError(kWhere, kWrongState);
    if (builder_->HasPendingChanges()) {
        if (!AdvanceAfterSession()) return RecordError(kWhere, kWriteError);
        StartRecording();
        if (state_ == 2) Close();
        return;
    }
    if (builder_->Failed()) SetError(builder_->Error());
}

void CDRArchiveWriter::ReleaseMedium() {
    FinishAsync();
    builder_.reset();
    state_ = 0;
    if (ReleaseDrive()) Eject();
}

// The returned file is the builder itself. It stays owned by this writer, is valid until the
// builder is reset, and is to be given back to CloseVolumeFile. Null means an error has been
// recorded.
o_file* CDRArchiveWriter::CreateVolumeFile(const char16_t* name, int64_t minimum, int64_t maximum) {
    if (state_ != 1) {
        RecordError(kWhere, kWrongState);
        return nullptr;
    }
    if (Failed()) return nullptr;
    const uint64_t low = minimum < 0 ? 0 : uint64_t(minimum);
    uint64_t high = maximum < 0 ? 0 : uint64_t(maximum);
    // The planned size is cut to the room left on the disc; if the minimum no longer fits, no
    // session is started. Negative limits count as 0.
    high = std::min(high, (capacity_ - next_) * kDiscSector);
    if (low > high) {
        RecordError(kWhere, kCreateError);
        return nullptr;
    }
    if (dvd_ && rewritable_ && next_ == 0) {
        // An image without the volume first, so that a later session finds
        // a descriptor set at the disc's start.
        StartRecording();
        if (state_ == 2) Close();
        // The volume must go behind the image just recorded: if that took 400 sectors from sector
        // 0, next_ becomes 400 here.
        if (Failed() || !AdvanceAfterSession()) {
            if (Succeeded()) RecordError(kWhere, kDiskFull);
            return nullptr;
        }
    }
    builder_->CreateGrowingFile(Text(name), int64_t(low), high);
    if (builder_->Failed()) {
        SetError(builder_->Error());
        return nullptr;
    }
    StartRecording();
    if (Failed() || state_ != 2) {
        if (Succeeded()) RecordError(kWhere, kWriteError);
        return nullptr;
    }
    return builder_.get();
}

// Starts the recorder for one session at next_ and lets the builder feed it. Success shows only as
// state 2; on failure the state is 1 and an error is set. The caller must have a prepared disc.
void CDRArchiveWriter::StartRecording() {
    const uint64_t track = builder_->TrackSectors(capacity_ - next_);
    // The figures of the previous session are dropped before the recorder starts, because from
    // then on CollectOutput updates them on its own thread.
    burn_free_ = false;
    buffer_low_ = false;
    scanner_ = WriteProgressScanner();
    // The track must fit the disc and also 32 bits, the width in which StartDvdWrite takes it. A
    // size of 0 means there is no session to record.
    if (track == 0 || next_ + track > capacity_ || track > 0xFFFFFFFFu) {
        SetError(builder_->Failed() ? builder_->Error() : Common::Error());
        if (Succeeded()) RecordError(kWhere, kDiskFull);
        return;
    }
    track_sectors_ = track;
    fed_bytes_ = 0;
    head_.assign(kProbeBytes, 0);
    const bool started =
        dvd_ ? StartDvdWrite(uint32_t(next_), uint32_t(track), rewritable_) : StartCdWrite();
    if (!started) return RecordError(kWhere, kWriteError);
    // State 2 has to be set before BeginOutput, since the builder writes through this object's
    // Write, which refuses data in any other state.
    state_ = 2;
    builder_->BeginOutput(this, next_, capacity_);
    if (builder_->Failed()) {
        // An error that Write has already recorded is kept rather than replaced by the builder's.
        if (Succeeded()) SetError(builder_->Error());
        FinishAsync();
        state_ = 1;
    }
}

bool CDRArchiveWriter::FinishRecording() {
    // The recorder was told the track size: a session that ended early is
    // completed with zero sectors.
    if (dvd_ && Succeeded()) {
        static const std::vector<uint8_t> zero(64 * kDiscSector, 0);
        const uint64_t want = track_sectors_ * kDiscSector;
        // Each pass either raises fed_bytes_ or sets an error, so the loop ends. For a track of
        // 1000 sectors (2048000 bytes) with 2000000 fed, one write of 48000 zeros completes it.
        while (fed_bytes_ < want && Succeeded()) {
            const uint32_t n = uint32_t(std::min<uint64_t>(want - fed_bytes_, zero.size()));
            uint32_t count = 0;
            Write(zero.data(), n, count);
        }
    }
    // Called even after an error, so that the recorder is not left running; the state returns to 1
    // either way.
    const bool ok = FinishAsync();
    state_ = 1;
    if (!ok && Succeeded()) RecordError(kWhere, kWriteError);
    // A session at sector 0 already has its descriptors at the disc's start. next_ still names
    // this session's start here, as it moves only in AdvanceAfterSession.
    if (Succeeded() && dvd_ && rewritable_ && next_ != 0) GrowInPlace();
    return Succeeded();
}

// Rewrites the disc's first 32 sectors from head_: sectors 0 to 15 become zero, 16 to 31 are the
// session's descriptors with a larger volume size. With next_ 400 and a track of 1600 the size
// becomes 2000, and ProbeRewritable later finds 2000 as the next sector.
void CDRArchiveWriter::GrowInPlace() {
    const uint64_t end = next_ + track_sectors_;
    if (head_.size() != kProbeBytes || end > 0xFFFFFFFFu) return RecordError(kWhere, kWriteError);
    std::vector<uint8_t> start(kProbeBytes, 0);
    std::memcpy(start.data() + 16 * kDiscSector, head_.data() + 16 * kDiscSector, 16 * kDiscSector);
    for (uint32_t i = 16; i < 32; ++i) {
        uint8_t* d = start.data() + size_t(i) * kDiscSector;
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) break;
        // Only primary (1) and supplementary (2) descriptors carry the volume size, stored
        // little-endian at byte 80 and again big-endian at byte 84; both copies must agree.
        if (d[0] != 1 && d[0] != 2) continue;
        // The volume reaches from the disc's start to the session's end.
        Processor::Bytes::PutLe32(d + 80, uint32_t(end));
        Processor::Bytes::PutBe32(d + 84, uint32_t(end));
    }
    if (!StartDvdWrite(0, kProbeBytes / kDiscSector, true)) return RecordError(kWhere, kWriteError);
    // Goes to WriteInput directly: Write would refuse in state 1, and these bytes are not part of
    // the session that fed_bytes_ and head_ describe.
    const bool fed = WriteInput(start.data(), start.size());
    // FinishAsync stands first in the condition so that the recorder is ended even when feeding it
    // failed.
    if (!FinishAsync() || !fed) RecordError(kWhere, kWriteError);
}

void CDRArchiveWriter::Close() {
    if (state_ == 2) {
        FinishRecording();
        return;
    }
    if (state_ != 1) RecordError(kWhere, kWrongState);
}

bool CDRArchiveWriter::CloseVolumeFile(o_file* file) {
    if (state_ == 2 && file == builder_.get()) {
        // The builder must finish the volume before FinishRecording, because the zero sectors that
        // fill up the track have to come after everything the builder writes.
        builder_->FinishGrowingFile();
        if (builder_->Failed() && Succeeded()) SetError(builder_->Error());
        FinishRecording();
    } else if (state_ == 2) {
        FinishRecording();
    }
    return false;
}

// Moves next_ past the session just recorded, once the disc is seen to agree with the plan. next_
// and capacity_ change only if every check passes, so a failure leaves both as they were.
bool CDRArchiveWriter::AdvanceAfterSession() {
    const uint64_t expected = next_ + builder_->SessionTrackSectors();
    uint64_t start = 0, writable = 0, capacity = capacity_;
    if (!dvd_) {
        uint32_t a = 0, b = 0;
        if (!ReadMultiSessionInfo(a, b)) return false;
        start = a;
        writable = b;
    } else if (rewritable_) {
        // There are no sessions to ask the drive about, so the planned figures are taken as they
        // are.
        start = next_;
        writable = expected;
    } else {
        uint32_t p = 0, l = 0, n = 0, c = 0;
        bool rw = false;
        if (!ProbeDvd(p, l, n, c, rw, false) || rw) return false;
        start = p;
        writable = n;
        capacity = c;
    }
    // The last session must start where it was planned and the writable sector must lie at or past
    // its end: from 400 with 1600 sectors, at least 2000. Room for another session must remain
    // too.
    if (start != next_ || writable < expected || writable + kMinSession > capacity) return false;
    next_ = writable;
    capacity_ = capacity;
    return true;
}

void CDRArchiveWriter::RemoveVolumeFile(const char16_t* name) {
    if (state_ != 1) return RecordError(kWhere, kWrongState);
    builder_->DeleteFile(Text(name));
    if (builder_->ErrorCode() == kDeleteError) {
        const Common::Error cause = builder_->TakeError();
        RecordError(kWhere, medium_seen_ ? kDiskFull : kNoMedium);
        Common::Error error = TakeError();
        error.Chain(cause);
        SetError(error);
    } else if (builder_->Failed()) {
        SetError(builder_->TakeError());
    }
}

void CDRArchiveWriter::RenameVolumeFile(const char16_t* from, const char16_t* to) {
    // Unlike removal, renaming is also allowed while recording, which RenameAtFinalFlush relies
    // on.
    if (state_ != 1 && state_ != 2) return RecordError(kWhere, kWrongState);
    builder_->RenameFile(Text(from), Text(to));
    if (builder_->Failed()) SetError(builder_->TakeError());
}

uint32_t CDRArchiveWriter::PaddingRequest() {
    // Reading and clearing in one atomic step gives one padding request per low reading, and loses
    // none that the output thread sets in between.
    if (buffer_low_.exchange(false)) return kPadding;
    return 0;
}

uint32_t CDRArchiveWriter::ClosingExtra(uint32_t length) {
    if (state_ != 2 || !builder_ || !builder_->GrowingFile()) return 0;
    const Disc::CDImageSpecialFile* g = builder_->GrowingFile();
    const uint64_t reach = g->written + length;
    // Once the volume would reach the threshold but not its planned size, the gap is returned.
    // With threshold 900 and planned 1000, 850 written plus 60 reaches 910 and gives 90; a
    // threshold of 0 turns this off.
    if (g->fill_threshold && reach >= g->fill_threshold && reach < g->planned)
        return uint32_t(std::min<uint64_t>(g->planned - reach, UINT32_MAX));
    return 0;
}

bool CDRArchiveWriter::RenameAtFinalFlush() {
    // Only a UDF growing file can be renamed while it is recorded; one listed
    // in ISO 9660 keeps its numbered name (the rename would fail the commit).
    return state_ == 2 && dvd_ && !rewritable_ && builder_ && builder_->GrowingFile() &&
           builder_->GrowingFile()->GetKind() == Disc::Kind::SpecialUdf;
}

bool CDRArchiveWriter::VolumeFileExists(const char16_t* name) {
    return (state_ == 1 || state_ == 2) && builder_ && builder_->Lookup(Text(name)) != nullptr;
}

bool CDRArchiveWriter::KeepNumberedName() {
    return state_ == 1 && builder_ && !builder_->HasPendingChanges();
}

// Measures the room by planning the volume in the builder and taking it out again. INT64_MAX means
// no limit is known, which is the answer for a volume that is not final or without a prepared
// disc; 0 means nothing fits.
int64_t CDRArchiveWriter::SpaceForVolume(const char16_t* name, bool final) {
    if (state_ != 1 || !final || !builder_) return INT64_MAX;
    const uint64_t free = (capacity_ - next_) / 16 * 16;
    const bool empty_rewritable = dvd_ && rewritable_ && next_ == 0;
    // The estimate must not cost the disc a file of an earlier session that
    // bears the name: such an entry is put back afterwards.
    std::unique_ptr<Disc::CDImageOldFile> kept;
    Disc::CDImageDir* holder = nullptr;
    std::vector<std::u16string> parts;
    if (Disc::SplitPath(Text(name), parts)) {
        holder = builder_->Root();
        // Walks every part of the path but the last to find the directory holding the name; a
        // missing part or one that is no directory ends the walk with null.
        for (size_t i = 0; holder && i + 1 < parts.size(); ++i) {
            Disc::CDImageFile* f = holder->Find(parts[i]);
            holder =
                f && f->GetKind() == Disc::Kind::Dir ? static_cast<Disc::CDImageDir*>(f) : nullptr;
        }
        Disc::CDImageFile* old = holder ? holder->Find(parts.back()) : nullptr;
        if (old && old->GetKind() == Disc::Kind::Old) {
            kept = std::make_unique<Disc::CDImageOldFile>();
            kept->name = old->name;
            kept->iso_name = old->iso_name;
            kept->size = old->size;
            kept->extent = old->extent;
            kept->udf_entry = old->udf_entry;
            kept->date = old->date;
        }
    }
    builder_->CreateGrowingFile(Text(name), 0, free * kDiscSector);
    const uint64_t needed = builder_->ImageSectors(!empty_rewritable);
    if (builder_->GrowingFile()) builder_->RemoveGrowingFile();
    // Put back only if the name is free, so that an entry which survived the trial is not doubled.
    if (kept && holder && !holder->Find(kept->name)) holder->Put(std::move(kept));
    if (builder_->Failed()) SetError(builder_->TakeError());
    if (Failed() || needed >= free) return 0;
    uint64_t room = free - needed;
    if (empty_rewritable) {
        // CreateVolumeFile will first record an image without the volume, which also costs room.
        // It is measured after the trial file is removed: 9700 sectors left less 400 for that
        // image gives 9300.
        const uint64_t first = builder_->TrackSectors(room);
        if (first == 0 || first >= room) return 0;
        room -= first;
    }
    return int64_t(room * kDiscSector);
}

void CDRArchiveWriter::Write(const void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed() || size == 0) return;
    if (state_ != 2) return RecordError(kWhere, kWrongState);
    if (fed_bytes_ < kProbeBytes && head_.size() == kProbeBytes) {
        // The first 65536 bytes may arrive in several pieces: with 65000 already fed, a write of
        // 2000 adds only 536 to head_.
        const uint64_t n = std::min<uint64_t>(size, kProbeBytes - fed_bytes_);
        std::memcpy(head_.data() + fed_bytes_, buffer, size_t(n));
    }
    if (!WriteInput(buffer, size)) return RecordError(kWhere, kWriteError);
    count = size;
    // Counted only after the recorder took the bytes, so FinishRecording fills exactly what is
    // missing.
    fed_bytes_ += size;
}

std::unique_ptr<MultiFileArchiveWriter> CreateCdArchiveWriter(
    const DeviceRecord& record, const std::u16string& base,
    std::unique_ptr<MultiFileArchiveCallBack> callback, bool same_medium) {
    auto space = std::make_unique<CDRArchiveWriter>(record);
    auto wrapper = std::make_unique<CallbackWrapper>(std::move(callback));
    auto writer = std::make_unique<MultiFileArchiveWriter>(std::move(space), base,
                                                           std::move(wrapper), same_medium);
    // Destroying the failed writer also drops the file space and the callback that were moved into
    // it; the caller gets only null, not the error.
    if (writer->Failed()) return nullptr;
    return writer;
}

std::unique_ptr<CDRArchiveWriter> CreateCdWriter(const DeviceRecord& record) {
    return std::make_unique<CDRArchiveWriter>(record);
}

}  // namespace backupmedia

/*
 * Turns a directory into a place for an archive's volume files, with a size limit for each volume
 * and an optional write throttle. CreateVolumeFile checks the free space, opens the raw file and
 * wraps it in a chain: the size limit outermost, then the speed limit if one is set, then the
 * file. Writes go down this chain, errors are taken up through it, and deleting the outer link
 * deletes the rest. CloseVolumeFile ends the chain and tells whether the configured limit was
 * reached. The derived wrappers change how free space is measured and how the raw file is opened.
 */
#include "backup/file_writer/file_space.h"

#include <errno.h>
#include <time.h>

#include <memory>
#include <new>

#include "file/control_codes.h"

namespace backupmedia {

using namespace Processor;

ExtendedFileSpace::~ExtendedFileSpace() = default;

void ExtendedFileSpace::EraseMedium() {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

namespace {

class MonotonicClock : public LimiterClock {
public:
    int64_t NowNanoseconds() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t(now.tv_sec) * 1000000000 + int64_t(now.tv_nsec);
    }
    // Sleeps to an absolute deadline, so a wait interrupted by a signal is resumed without growing
    // longer. Nanoseconds are carried into seconds, since tv_nsec must stay below 1000000000: at
    // 5.9 s a sleep of 1.3 s gives total 1200000000, hence a deadline of 7 s and 200000000 ns.
    void SleepNanoseconds(int64_t nanoseconds) override {
        if (nanoseconds <= 0) return;
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        const int64_t total = int64_t(at.tv_nsec) + nanoseconds % 1000000000;
        at.tv_sec += time_t(nanoseconds / 1000000000 + total / 1000000000);
        at.tv_nsec = long(total % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
};

MonotonicClock monotonic_clock;
// Read afresh at each throttled write and not owned. A running window's start_ came from the clock
// in place at that time, so exchange clocks before writing begins.
LimiterClock* limiter_clock = &monotonic_clock;

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kWindowWrites = 10;

// Needs a nonzero block and a value of zero or more; 10000 with block 4096 gives 8192.
int64_t RoundDown(int64_t value, uint32_t block) {
    return value - value % int64_t(block);
}

// A link of the chain around a volume file; owns the next link.
class FileProxy : public o_file {
public:
    explicit FileProxy(o_file* target) : target_(target) {
        if (target_->Failed()) SetError(target_->Error());
    }
    ~FileProxy() override { delete target_; }
    FileProxy(const FileProxy&) = delete;
    FileProxy& operator=(const FileProxy&) = delete;

    void Flush() override {
        if (Succeeded()) target_->Flush();
        TakeTargetError();
    }

protected:
    // Moves the target's error up into this link. The derived Write methods test Failed() first,
    // so after an error no further data reaches the file.
    void Pass(const void* data, uint32_t length, uint32_t& written) {
        written = 0;
        target_->Write(data, length, written);
        TakeTargetError();
    }
    void TakeTargetError() {
        if (target_->Failed()) SetError(target_->TakeError());
    }

private:
    o_file* target_;
};

// Passes at most the remaining bytes: a volume ends where its limit or
// the disk's free space ends (the write comes back short).
class SizeLimitator : public FileProxy {
public:
    SizeLimitator(o_file* target, int64_t remaining, bool configured)
        : FileProxy(target), remaining_(remaining), configured_(configured) {}
    void Write(const void* data, uint32_t length, uint32_t& written) override {
        written = 0;
        if (Failed()) return;
        uint64_t n = length;
        // With 100 bytes remaining, a write of 150 passes 100 and the next passes none. Neither
        // sets an error, so the caller must compare written with length to see that the volume is
        // full.
        if (int64_t(n) > remaining_) n = uint64_t(remaining_ < 0 ? 0 : remaining_);
        if (n == 0) return;
        Pass(data, uint32_t(n), written);
        remaining_ -= int64_t(written);
    }
    bool EndedAtLimit() const { return configured_ && remaining_ == 0; }

private:
    int64_t remaining_;
    bool configured_;
};

// Sleeps before each write so that writing takes percent of the elapsed
// time: the sleeping so far is kept at (100 - percent) % of the time since
// the window began, the coming sleep included.
class PercentSpeedLimitator : public FileProxy {
public:
    // percent must be 1 to 99, because 0 would make the divisor in Write zero; CreateVolumeFile
    // ensures this by its range test on speed_.
    PercentSpeedLimitator(o_file* target, uint32_t percent)
        : FileProxy(target), idle_(100 - percent) {}
    void Write(const void* data, uint32_t length, uint32_t& written) override {
        written = 0;
        if (Failed() || length == 0) return;
        LimiterClock& clock = *limiter_clock;
        if (count_ == 0) {
            start_ = clock.NowNanoseconds();
            slept_ = 0;
        } else {
            const int64_t elapsed = clock.NowNanoseconds() - start_;
            // Solves slept_ + sleep = idle_ % of (elapsed + sleep) for sleep. With percent 25,
            // idle_ is 75; after a first write of 10 ms the sleep is 75 * 10 / 25 = 30 ms, so
            // writing took 10 of 40 ms.
            const int64_t sleep = (int64_t(idle_) * elapsed - 100 * slept_) / int64_t(100 - idle_);
            if (sleep > 0) {
                clock.SleepNanoseconds(sleep);
                slept_ += sleep;
            }
            // Restarting after the sleep settles the old window first; this write then counts as
            // the first of the new one.
            if (count_ >= kWindowWrites) {
                start_ = clock.NowNanoseconds();
                slept_ = 0;
                count_ = 0;
            }
        }
        Pass(data, length, written);
        ++count_;
    }

private:
    uint32_t idle_;
    int64_t slept_ = 0;
    uint32_t count_ = 0;
    int64_t start_ = 0;
};

// Writes in chunks of the rate (rounded up to the block size) and sleeps
// until each chunk is due at the rate.
class AbsoluteSpeedLimitator : public FileProxy {
public:
    // rate must be above zero, as it is a divisor and chunk_ may not be 0. Rate 1000000 with block
    // 4096 gives 245 blocks, a chunk of 1003520. The cap for huge rates clears the low bits to
    // stay on a block boundary, which relies on the block being a power of two.
    AbsoluteSpeedLimitator(o_file* target, int64_t rate, uint32_t block)
        : FileProxy(target), rate_(uint64_t(rate)) {
        const uint64_t b = block ? block : 1;
        const uint64_t chunk = (uint64_t(rate) + b - 1) / b * b;
        chunk_ = chunk > 0xFFFFFFFFu ? uint32_t(0xFFFFFFFFu & ~uint32_t(b - 1)) : uint32_t(chunk);
    }
    void Write(const void* data, uint32_t length, uint32_t& written) override {
        written = 0;
        if (Failed() || length == 0) return;
        LimiterClock& clock = *limiter_clock;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (;;) {
            if (count_ == 0) {
                start_ = clock.NowNanoseconds();
            } else {
                // Microseconds of the bytes at the rate; no product can
                // overflow (bytes in a window < 2^36).
                const int64_t due = start_ + int64_t(bytes_ / rate_) * kNanosecondsPerSecond +
                                    int64_t((bytes_ % rate_) * 1000000 / rate_) * 1000;
                // At rate 1000000, 2500000 bytes are due 2 s plus 500000 microseconds after
                // start_. A chunk that is already late goes out without a sleep.
                const int64_t now = clock.NowNanoseconds();
                if (due > now) clock.SleepNanoseconds(due - now);
                if (count_ >= kWindowWrites) {
                    start_ = clock.NowNanoseconds();
                    bytes_ = 0;
                    count_ = 0;
                }
            }
            const uint32_t n = length < chunk_ ? length : chunk_;
            uint32_t done = 0;
            Pass(p, n, done);
            written += done;
            bytes_ += done;
            ++count_;
            // Ends on an error, a short write or the end of the data; written holds the sum over
            // the chunks, so the caller sees how far it got.
            if (Failed() || done < n || done == length) return;
            p += done;
            length -= done;
        }
    }

private:
    uint64_t rate_;
    uint32_t chunk_;
    uint64_t bytes_ = 0;
    uint32_t count_ = 0;
    int64_t start_ = 0;
};

bool ValidLimit(int64_t limit) {
    return limit > 0;
}

class FileSpaceWrapper : public ExtendedFileSpace {
public:
    explicit FileSpaceWrapper(o_dir* directory) : directory_(directory) {}
    ~FileSpaceWrapper() override { delete directory_; }
    FileSpaceWrapper(const FileSpaceWrapper&) = delete;
    FileSpaceWrapper& operator=(const FileSpaceWrapper&) = delete;

    // Keeps limit_ a multiple of the block size and at least one block: with block 4096, 10000
    // becomes 8192 and 100 becomes 4096. A limit of zero or less is refused and leaves the old
    // values in place. Volumes already open keep the limits they were created with.
    bool SetLimits(int64_t limit, int64_t speed) {
        if (!ValidLimit(limit)) {
            RecordError(COMMON_HERE, Err::CreateError);
            return false;
        }
        limit_ = RoundDown(limit, BlockSize());
        if (limit_ <= 0) limit_ = int64_t(BlockSize());
        speed_ = speed;
        return true;
    }

    void ReleaseMedium() override {
        ReleaseMediumMessage message;
        directory_->Control(&message);
        directory_->ResetError();
    }

    // The minimum is rounded up to whole blocks, 5000 with block 4096 becoming 8192, and both
    // maximum and the free space must hold that much before a file is opened. The caller gets the
    // outer link of the chain.
    o_file* CreateVolumeFile(const char16_t* name, int64_t minimum, int64_t maximum) override {
        if (minimum < 0) minimum = 0;
        const uint32_t b = BlockSize();
        // Clamped so that the rounding up below cannot overflow.
        if (minimum > INT64_MAX - int64_t(b)) minimum = INT64_MAX - int64_t(b);
        const int64_t m = RoundDown(minimum + int64_t(b) - 1, b);
        if (maximum < m) {
            RecordError(COMMON_HERE, Err::CreateError);
            return nullptr;
        }
        const int64_t space = FreeSpace();
        // FreeSpace sets or clears the error on each call, so this tests the query just made and
        // not an earlier failure.
        if (Failed()) return nullptr;
        const int64_t f = space == INT64_MAX ? INT64_MAX : RoundDown(space, b);
        if (f < m) {
            RecordError(COMMON_HERE, Err::DiskFull);
            return nullptr;
        }
        o_file* file = OpenRawFile(name);
        if (!file) return nullptr;
        o_file* chain = file;
        // A positive speed is a rate in bytes per second, -1 to -99 a percentage of the time; 0
        // and -100 or below leave the file unthrottled.
        if (speed_ > 0 || (speed_ < 0 && speed_ > -100)) {
            o_file* limited = nullptr;
            if (speed_ > 0)
                limited = new (std::nothrow) AbsoluteSpeedLimitator(file, speed_, b);
            else
                limited = new (std::nothrow) PercentSpeedLimitator(file, uint32_t(-speed_));
            if (!limited) {
                delete file;
                RecordError(COMMON_HERE, Err::OutOfMemory);
                return nullptr;
            }
            chain = limited;
        }
        // A limit below the rounded minimum gives way to it. On a tie the free space counts as the
        // bound, so f and limit both 8192 make a link whose EndedAtLimit stays false.
        const int64_t limit = limit_ < m ? m : limit_;
        o_file* sized = f <= limit ? new (std::nothrow) SizeLimitator(chain, f, false)
                                   : new (std::nothrow) SizeLimitator(chain, limit, true);
        if (!sized) {
            delete chain;
            RecordError(COMMON_HERE, Err::OutOfMemory);
            return nullptr;
        }
        return sized;
    }

    bool CloseVolumeFile(o_file* file) override {
        auto* sized = dynamic_cast<SizeLimitator*>(file);
        // Must be asked before the delete, which destroys the link that knows the answer. A volume
        // ended by the free space gives false.
        const bool at_limit = sized && sized->EndedAtLimit();
        delete file;
        return at_limit;
    }

    void RemoveVolumeFile(const char16_t* name) override {
        directory_->RemoveFile(name);
        TakeDirectoryError();
    }
    void RenameVolumeFile(const char16_t* from, const char16_t* to) override {
        directory_->Rename(from, to);
        TakeDirectoryError();
    }
    // A directory that cannot tell counts as holding the name, so that
    // nothing is ever written over a file that might be there.
    bool VolumeFileExists(const char16_t* name) override {
        const uint32_t type = directory_->GetEntryType(name);
        const bool unknown = directory_->ErrorCode() == Err::NotSupported;
        directory_->ResetError();
        return type != FileType::Unknown || unknown;
    }
    // Failure shows only as false: the directory's errors are cleared on the way, so a probe for a
    // volume that is not there does not disturb later calls.
    bool ReadVolumeHeader(const char16_t* name, VolumeHeader& header) override {
        // Directories that can be read back are read-write objects.
        auto* reading = dynamic_cast<i_dir*>(directory_);
        if (!reading || directory_->GetEntryType(name) != FileType::Regular) {
            directory_->ResetError();
            return false;
        }
        directory_->ResetError();
        std::unique_ptr<si_file> file(reading->OpenFile(name, false));
        reading->ResetError();
        if (!file) return false;
        uint8_t bytes[kVolumeHeaderSize];
        uint32_t got = 0;
        file->Read(bytes, sizeof bytes, got);
        return !file->Failed() && got == sizeof bytes && header.Decode(bytes, got);
    }
    bool CanReadBack() override { return dynamic_cast<i_dir*>(directory_) != nullptr; }
    std::vector<std::u16string> VolumeFileNames() override {
        std::vector<std::u16string> names;
        auto* reading = dynamic_cast<i_dir*>(directory_);
        if (!reading) return names;
        std::unique_ptr<i_dir::iterator> it(reading->Iterate());
        reading->ResetError();
        if (!it) return names;
        for (; it->Succeeded(); it->Next())
            if (it->GetType() == FileType::Regular && it->GetName()) names.push_back(it->GetName());
        return names;
    }
    uint32_t BlockSize() override { return 1; }

    // Only the final volume is measured: 10000 bytes free with block 4096 and a larger limit_ give
    // 8192. A result of 0 can also mean that the query failed, which Failed() shows.
    int64_t SpaceForVolume(const char16_t*, bool final) override {
        if (!final) return INT64_MAX;
        const int64_t f = FreeSpace();
        if (Failed()) return 0;
        if (f == INT64_MAX) return INT64_MAX;
        const int64_t rounded = RoundDown(f, BlockSize());
        return rounded < limit_ ? rounded : limit_;
    }

    // A Split message ends here and sets the limits for later volumes; a refused limit shows as
    // this space's error. Other messages go to the directory, whose error is moved over.
    void Control(control_message* message) override {
        if (message && message->tag == ControlTag::Split) {
            auto* m = static_cast<SplitMessage*>(message);
            ResetError();
            SetLimits(m->volume_limit, m->speed);
            return;
        }
        directory_->Control(message);
        TakeDirectoryError();
    }

protected:
    virtual o_file* OpenRawFile(const char16_t* name) {
        o_file* file = directory_->CreateFile(name, false, nullptr);
        // A null file needs an error even when the directory reports none, since CreateVolumeFile
        // returns null without adding one.
        if (!file && directory_->Succeeded()) RecordError(COMMON_HERE, Err::CreateError);
        TakeDirectoryError();
        return file;
    }
    // INT64_MAX means that no bound is known. An override must clear the error on success, because
    // callers test Failed() right afterwards.
    virtual int64_t FreeSpace() {
        ResetError();
        return INT64_MAX;
    }
    void TakeDirectoryError() {
        if (directory_->Failed()) SetError(directory_->TakeError());
    }

    o_dir* directory_;
    int64_t limit_ = INT64_MAX;
    int64_t speed_ = 0;
};

constexpr int64_t kReserve = 0x80000;

class FileSpaceWrapperWithReserve : public FileSpaceWrapper {
public:
    explicit FileSpaceWrapperWithReserve(rio_dir* directory)
        : FileSpaceWrapper(directory), reading_(directory) {}

protected:
    // Holds back kReserve: 0x90000 bytes free give 0x10000, exactly 0x80000 give 0 without an
    // error, and less is DiskFull. The clamp keeps the cast from turning negative, and the
    // subtraction keeps the result below INT64_MAX, so it is not taken for the value without a
    // bound.
    int64_t FreeSpace() override {
        uint64_t total = 0, free = 0, available = 0;
        reading_->GetSpace(&total, &free, &available);
        if (reading_->Failed()) {
            SetError(reading_->TakeError());
            return 0;
        }
        const int64_t f = free > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(free);
        if (f - kReserve < 0) {
            RecordError(COMMON_HERE, Err::DiskFull);
            return 0;
        }
        ResetError();
        return f - kReserve;
    }

private:
    rio_dir* reading_;  // the same object as the directory
};

// Volume files opened past the page cache by the directory's uncached
// opener (not owned: it belongs to the directory). Its alignment is the
// block size and the buffer alignment, so that the writer's lengths,
// offsets and addresses all suit it.
template <typename Space>
class FileSpaceWrapperNoCache : public Space {
public:
    template <typename Dir>
    FileSpaceWrapperNoCache(Dir* directory, uncached_opener* opener, uint32_t alignment)
        : Space(directory), opener_(opener), alignment_(alignment) {}
    uint32_t BlockSize() override { return alignment_; }
    uint32_t BufferAlignment() override { return alignment_; }

protected:
    o_file* OpenRawFile(const char16_t* name) override {
        o_file* file = opener_->OpenForWrite(name);
        // An error wins over a returned file, which is deleted so that the caller gets null
        // together with the error.
        if (opener_->Failed()) {
            this->SetError(opener_->TakeError());
            delete file;
            return nullptr;
        }
        if (!file) this->RecordError(COMMON_HERE, Err::CreateError);
        return file;
    }

private:
    uncached_opener* opener_;
    uint32_t alignment_;
};

// The directory's uncached opener and its alignment, when it gives one. An
// alignment that is no power of two (or beyond what a volume's chunk of
// 4 MiB holds) cannot be kept by the writer: the plain form is made then.
uncached_opener* AskUncachedOpener(o_dir* directory, uint32_t& alignment) {
    directory->ResetError();
    UncachedOpenerMessage message;
    directory->Control(&message);
    const bool answered = directory->Succeeded() && message.opener;
    directory->ResetError();
    if (!answered) return nullptr;
    alignment = message.opener->Alignment();
    message.opener->ResetError();
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
    // is 4096 and is turned down. Zero would pass that test, so it is checked apart.
    if (alignment == 0 || (alignment & (alignment - 1)) || alignment > 0x400000) return nullptr;
    return message.opener;
}

template <typename Space, typename Dir>
std::unique_ptr<ExtendedFileSpace> MakeSpace(std::unique_ptr<Dir> directory, int64_t limit,
                                             int64_t speed, Common::Error* error) {
    auto fail = [&](uint32_t number) {
        if (error) *error = Common::MakeErrorRecord(COMMON_HERE, number);
        return nullptr;
    };
    if (!directory) return fail(Err::OutOfMemory);
    if (!ValidLimit(limit)) return fail(Err::CreateError);
    // No directory of this system gives an uncached opener; the plain forms
    // are the ones made for them.
    uint32_t alignment = 1;
    uncached_opener* opener = AskUncachedOpener(directory.get(), alignment);
    std::unique_ptr<Space> space(opener ? new (std::nothrow) FileSpaceWrapperNoCache<Space>(
                                              directory.get(), opener, alignment)
                                        : new (std::nothrow) Space(directory.get()));
    if (!space) return fail(Err::OutOfMemory);
    // Comes only after the space exists: before that, a failed allocation must still free the
    // directory; afterwards two owners would delete it.
    directory.release();
    // Called on the finished object because BlockSize is virtual: from the base constructor it
    // would give 1 instead of the opener's alignment.
    space->SetLimits(limit, speed);
    if (error) error->Reset();
    return space;
}

}  // namespace

void SetLimiterClockForTests(LimiterClock* clock) {
    limiter_clock = clock ? clock : &monotonic_clock;
}

std::unique_ptr<ExtendedFileSpace> CreateFileSpace(std::unique_ptr<o_dir> directory,
                                                   int64_t volume_limit, int64_t speed,
                                                   Common::Error* error) {
    return MakeSpace<FileSpaceWrapper>(std::move(directory), volume_limit, speed, error);
}

// Starts unthrottled with speed 0, which a later Split message can change. It takes a rio_dir
// because the free space is asked of the directory.
std::unique_ptr<ExtendedFileSpace> CreateFileSpaceWithReserve(std::unique_ptr<rio_dir> directory,
                                                              int64_t volume_limit,
                                                              Common::Error* error) {
    return MakeSpace<FileSpaceWrapperWithReserve>(std::move(directory), volume_limit, 0, error);
}

}  // namespace backupmedia

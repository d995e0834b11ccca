// An archive written over CD or DVD discs, one volume file per disc, each
// volume recorded in a session of its own. The multi-volume writer sees the
// discs through this file space; for every volume a disc session is planned
// with the disc image builder and streamed, while it is produced, into the
// recorder program: the structures first, then the volume's bytes as the
// multi-volume writer writes them, then the closing structures. Discs that
// already hold sessions are appended to, and their earlier files stay
// visible in the new session.
//
// States: 0 no disc prepared, 1 disc prepared (a session is composed),
// 2 recording (the recorder program runs and takes the session).
//
// A DVD session is announced to the recorder with its track size before
// the first byte: a volume that ends before its planned size is followed by
// zero sectors up to that size, so that the recorder never sees a short
// track. A rewritable DVD has no real sessions: after a session further in,
// its descriptors are copied to the disc's start with the volume size
// reaching to the session's end (grown in place), so that readers and the
// next preparation find the newest tree and never write over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/callback.h"
#include "backup/cdrecord/cdr_writer.h"
#include "backup/cdrecord/recorder_scan.h"
#include "backup/disc/disc_image.h"
#include "backup/file_writer/file_space.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "backup/location_path.h"

namespace backupmedia {

class CDRArchiveWriter : public ExtendedFileSpace, public CDRWriter, public o_file {
public:
    explicit CDRArchiveWriter(const DeviceRecord& record);
    ~CDRArchiveWriter() override;

    // The file space.
    void BeginMedium() override { PrepareMedium(false); }
    void EndMedium() override;
    void ReleaseMedium() override;
    o_file* CreateVolumeFile(const char16_t* name, int64_t minimum, int64_t maximum) override;
    bool CloseVolumeFile(o_file* file) override;
    void RemoveVolumeFile(const char16_t* name) override;
    void RenameVolumeFile(const char16_t* from, const char16_t* to) override;
    uint32_t BlockSize() override { return kDiscSector; }
    uint32_t BufferAlignment() override { return 1; }
    bool CanPad() override { return true; }
    uint32_t PaddingRequest() override;
    uint32_t ClosingExtra(uint32_t length) override;
    bool RenameAtFinalFlush() override;
    // A file of that name in the tree of the disc being composed (earlier
    // sessions' files included): the multi-volume writer then writes the
    // volume under another name and renames it at the commit.
    bool VolumeFileExists(const char16_t* name) override;
    bool KeepNumberedName() override;
    void EraseMedium() override { PrepareMedium(true); }
    int64_t SpaceForVolume(const char16_t* name, bool final) override;

    // The face that feeds the recorder (the builder's sink).
    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
    // The builder flushes its sink at the end of every session; the
    // recorder is finished by Close, so this only passes an error on.
    void Flush() override {}
    void Close();

    // The disc read back: positions of the read-back face.
    void MoveReadPosition(int64_t delta) { SetReadPosition(ReadPosition() + uint64_t(delta)); }
    void ReadPositionFromEnd(int64_t delta) { SetReadPosition(readable_bytes_ + uint64_t(delta)); }

    int State() const { return state_; }
    bool DvdMedium() const { return dvd_; }
    bool RewritableMedium() const { return rewritable_; }
    uint64_t Capacity() const { return capacity_; }
    uint64_t NextWritable() const { return next_; }
    Disc::CDImageBuilderISO* Builder() { return builder_.get(); }

protected:
    // The recorder's output, followed by the write progress scanner.
    void CollectOutput() override;

private:
    class ReadBack;
    void PrepareMedium(bool fresh);
    bool PrepareSteps(bool fresh);
    void StartRecording();
    bool AdvanceAfterSession();
    bool FinishRecording();
    void GrowInPlace();

    int state_ = 0;
    std::unique_ptr<Disc::CDImageBuilderISO> builder_;
    bool medium_seen_ = false;
    bool dvd_ = false;
    bool rewritable_ = false;
    std::atomic<bool> burn_free_{false};
    std::atomic<bool> buffer_low_{false};
    WriteProgressScanner scanner_;
    uint64_t capacity_ = 0;
    uint64_t next_ = 0;
    uint64_t readable_bytes_ = 0;
    // The session being recorded: its announced track and the bytes fed.
    uint64_t track_sectors_ = 0;
    uint64_t fed_bytes_ = 0;
    // The session's first 32 sectors as they were fed: on a rewritable DVD
    // their descriptors are copied to the disc's start after the session.
    std::vector<uint8_t> head_;
};

// Forwards every volume request to the operation's callback (owned); without
// one the request's own reason comes back.
class CallbackWrapper : public MultiFileArchiveCallBack {
public:
    explicit CallbackWrapper(std::unique_ptr<MultiFileArchiveCallBack> held)
        : held_(std::move(held)) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        return held_ ? held_->RequestVolume(volume, reason) : reason;
    }

private:
    std::unique_ptr<MultiFileArchiveCallBack> held_;
};

// The multi-volume writer over the recorder of the device record; null when
// anything cannot be made or the writer reports an error.
std::unique_ptr<MultiFileArchiveWriter> CreateCdArchiveWriter(
    const DeviceRecord& record, const std::u16string& base,
    std::unique_ptr<MultiFileArchiveCallBack> callback, bool same_medium);
// A bare writer (the appender's file space for new volumes).
std::unique_ptr<CDRArchiveWriter> CreateCdWriter(const DeviceRecord& record);

// A rewritable DVD has no real sessions: the next writable sector is found
// from its first 32 sectors (0 for a blank disc). 0, or 0x4000d for content
// that is not a session of ours, or the reader's error.
uint32_t ProbeRewritable(ri_file* disc, uint64_t& next);

}  // namespace backupmedia

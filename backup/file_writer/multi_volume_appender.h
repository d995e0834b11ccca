// An existing archive of volume files, read as it is and continued by new
// volumes after its last one: an incremental or differential image is
// added this way. The committed volumes are never written, renamed or
// removed; destroying the appender without a commit removes only the new
// volumes. Reading works until the first write or commit (which close the
// volume files the reader part holds); an archive whose last volume bears
// the base name cannot be continued (0x4000e).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"

namespace backupmedia {

class MultiFileArchiveAppender : public rio_file,
                                 private MultiFileArchiveReader,
                                 private MultiFileArchiveWriter {
public:
    MultiFileArchiveAppender(std::unique_ptr<rio_dir> directory, const std::u16string& name,
                             std::unique_ptr<MultiFileArchiveCallBack> read_callback,
                             std::unique_ptr<ExtendedFileSpace> space,
                             std::unique_ptr<MultiFileArchiveCallBack> write_callback,
                             bool same_medium);
    ~MultiFileArchiveAppender() override;

    // Opens the reader part, then continues the writer part from it.
    void Open();
    void Read(void* buffer, uint32_t length, uint32_t& count) override;
    void Write(const void* data, uint32_t length, uint32_t& written) override;
    void Commit();
    void Flush() override { Commit(); }
    // Not supported (0x4000e).
    void SetSize(int64_t size) override;
    // The reader part first; what it does not know (0x4000e) goes to the
    // writer part.
    void Control(control_message* message) override;
    int64_t GetSize() override { return MultiFileArchiveReader::GetSize(); }
    int64_t SeekSet(int64_t position) override { return MultiFileArchiveReader::SeekSet(position); }
    int64_t SeekCurrent(int64_t delta) override {
        return MultiFileArchiveReader::SeekCurrent(delta);
    }
    int64_t SeekEnd(int64_t delta) override { return MultiFileArchiveReader::SeekEnd(delta); }

    uint32_t VolumeCount() const { return MultiFileArchiveReader::VolumeCount(); }
    uint32_t ClosedVolumes() const { return MultiFileArchiveWriter::ClosedVolumes(); }
    uint32_t ArchiveId() const { return MultiFileArchiveReader::ArchiveId(); }
};

// Resolves the path's folder through root; the new volumes go through a
// plain file space over a second handle on that folder. Null with the
// error when anything fails (both callbacks are destroyed).
std::unique_ptr<MultiFileArchiveAppender> CreateMultiFileArchiveAppender(
    rio_dir* root, const char16_t* path, std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool same_medium,
    int64_t volume_limit, int64_t speed, Common::Error& error);

}  // namespace backupmedia

// An archive kept as numbered volume files (volume_format.h), read as one
// random-access stream. Opened by the name of any volume (or by the base
// name), the reader finds the other volumes by name, takes the size table
// of the last volume it can reach (after an appender that is the newest),
// tells how many volumes after that one it found and ignored,
// maps stream positions to volumes, keeps the volume files it opened, and
// asks the callback for a volume it cannot open (with every volume file
// closed, so the medium can be changed).
//
// Untrusted volumes: a header is accepted only with the archive's magic,
// id and the expected volume number; every size-table entry must fit its
// volume's file and the sums must stay stream positions (else 0x4000d).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/callback.h"
#include "backup/file_writer/volume_format.h"
#include "backup/names.h"
#include "file/dir.h"
#include "file/file_object.h"

namespace backupmedia {

class MultiFileArchiveReader : public ri_file {
public:
    // Owns the directory in which every volume is looked up; nothing is
    // opened until Open.
    MultiFileArchiveReader(std::unique_ptr<rio_dir> directory, const std::u16string& name,
                           std::unique_ptr<MultiFileArchiveCallBack> callback);
    ~MultiFileArchiveReader() override;
    MultiFileArchiveReader(const MultiFileArchiveReader&) = delete;
    MultiFileArchiveReader& operator=(const MultiFileArchiveReader&) = delete;

    // Finds the volume set; the error state tells.
    void Open();

    // Fewer bytes only at the end of the stream or on an error.
    void Read(void* buffer, uint32_t length, uint32_t& count) override;
    int64_t GetSize() override { return offsets_.empty() ? 0 : int64_t(offsets_.back()); }
    int64_t SeekSet(int64_t position) override { return position_ = position; }
    int64_t SeekCurrent(int64_t delta) override { return position_ += delta; }
    int64_t SeekEnd(int64_t delta) override { return position_ = GetSize() + delta; }
    // PRLD, GVBN, GFTM, GVCN, GIGN and DMNT; others 0x4000e.
    void Control(control_message* message) override;

    uint32_t VolumeCount() const { return count_; }
    // Volumes of the archive found after the last one whose size table
    // reads (a later backup that never finished, or one cut): the stream
    // ends before them.
    uint32_t IgnoredVolumes() const { return ignored_; }
    uint32_t ArchiveId() const { return archive_id_; }
    uint32_t HeaderMagic() const { return magic_; }
    // offsets[k]: stream position where volume k + 1 begins; the last is
    // the stream's size.
    const std::vector<uint64_t>& Offsets() const { return offsets_; }
    const ArchiveNameGenerator& Names() const { return names_; }
    // Closes every cached volume file.
    void CloseVolumes();

protected:
    // Opens a file of the directory for reading; null with the
    // directory's error.
    virtual ri_file* OpenFile(const char16_t* name);
    rio_dir* Directory() const { return directory_.get(); }

private:
    bool ReadHeader(ri_file* file, VolumeHeader& header);
    bool FitsTable(uint32_t index, ri_file* file);
    ri_file* OpenVolume(uint32_t index);
    uint64_t ReadSizeTable(uint32_t index);
    bool ReadTable(uint32_t last, uint64_t before_table);
    uint32_t VolumeOf(uint64_t position) const;
    uint64_t ReadFromVolume(uint32_t index, uint8_t* buffer, uint64_t position, uint64_t length);
    ri_file* OpenVolumeAsking(uint32_t index);
    void TakeFileError(ri_file* file);
    std::u16string NameOf(uint32_t n);

    ArchiveNameGenerator names_;
    std::unique_ptr<rio_dir> directory_;
    uint32_t archive_id_ = 0;
    int64_t position_ = 0;
    uint64_t expected_ = 0;
    int64_t expected_volume_ = -1;
    uint32_t count_ = 0;
    uint32_t ignored_ = 0;
    std::vector<uint64_t> offsets_;
    std::map<uint32_t, ri_file*> cache_;
    std::unique_ptr<MultiFileArchiveCallBack> callback_;
    int64_t modification_time_ = 0;
    uint32_t magic_ = 0;
};

// Resolves the name's folder through root and opens the archive; null with
// the error when that fails.
std::unique_ptr<MultiFileArchiveReader> CreateMultiFileArchiveReader(
    rio_dir* root, const char16_t* name, std::unique_ptr<MultiFileArchiveCallBack> callback,
    Common::Error& error);

// Examines a file the user chose: its volume number, and in name the name
// by which the archive is to be opened (its final component replaced).
// 0x4000d when it is not a volume; open and read errors as they came.
Common::Error ProbeArchiveVolume(rio_dir* root, std::u16string& name, uint32_t& volume);

// The stream of the archive named in folder: through its volumes when the
// file begins as a volume (or is not there, so that a split archive named
// by its base name is found), else the file itself, from its first byte:
// an archive written as one plain file (the image tool writes its backups
// and appends that way). Whether the bytes are an archive at all is for the
// archive readers to decide. The folder outlives the stream; null with the
// error when the volumes cannot be read.
std::unique_ptr<ri_file> OpenArchiveStream(rio_dir* folder, const std::u16string& name,
                                           std::unique_ptr<MultiFileArchiveCallBack> callback,
                                           Common::Error& error);

}  // namespace backupmedia

// The archive stream cut into numbered volume files (format in
// volume_format.h). The image engine writes the stream sequentially; the
// writer stages it in memory (volume_write_cache.h), creates, fills and
// closes volume files through its file space, asks the callback whenever a
// new medium is needed or a volume could not be made, and at commit
// appends the size table to the last volume.
//
// Names: volume k is the base name with k before the extension. An
// archive that ends as one volume is created as number 1 and renamed to
// the base name at commit (unless the file space keeps numbered names or
// the rename is refused).
//
// The archive the user already had survives every failed new one: a new
// volume whose name is taken is written under a temporary name and renamed
// over the old file only at commit, and the stale file of the other first
// name (the base name of an older single-volume archive, or volume 1 of an
// older split one) and the older archive's volumes above the new one's last
// (its increments) are removed only after that. A numbered file is taken
// for a volume of the older archive only when its header says so (the
// archive id of the file under the base name, or of volume 1 when there is
// none, and its own volume number); any other file of a volume's name is
// never removed or written over: the writer stops with 0x40013 naming it.
// (A medium that cannot be read back, a disc being recorded, still tells
// them by name.)
//
// A writer destroyed without commit removes the files it made since its
// last commit and nothing else: one made before another medium was asked
// for only when its header shows it is still at hand. When a medium was
// exchanged and a volume written under a temporary name is no longer at
// hand at commit, the commit fails (0x40011) and nothing is renamed.
//
// Where the base name or volume 1's name is taken and the folder can
// rename, every volume is written under its staging name (NAMEk.~ and the
// archive id in hex), so that what a killed run leaves is told by its own
// name and header; a committed archive removes such staging volumes of
// killed runs, and no other file.
//
// Errors stay in the writer's error state; while one is held, write,
// commit and most control codes return at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/callback.h"
#include "backup/file_writer/file_space.h"
#include "backup/file_writer/volume_format.h"
#include "backup/file_writer/volume_write_cache.h"
#include "backup/names.h"
#include "file/file_object.h"
#include "processor/mutex.h"

namespace backupmedia {

class MultiFileArchiveReader;

class MultiFileArchiveWriter : public o_file {
public:
    // sameMedium: the first volume goes onto the medium at hand without a
    // question to the callback.
    MultiFileArchiveWriter(std::unique_ptr<ExtendedFileSpace> space, const std::u16string& base,
                           std::unique_ptr<MultiFileArchiveCallBack> callback, bool same_medium);
    ~MultiFileArchiveWriter() override;
    MultiFileArchiveWriter(const MultiFileArchiveWriter&) = delete;
    MultiFileArchiveWriter& operator=(const MultiFileArchiveWriter&) = delete;

    void Write(const void* data, uint32_t length, uint32_t& written) override;
    // Finishes the archive. A later write starts a new last volume, and a
    // second commit writes a longer table into it.
    void Commit();
    // The stream's commit (the engine's stream wrapper commits through it).
    void Flush() override { Commit(); }
    // SWLK, WPAD, GSYP and SPLT; every other code goes to the file space.
    void Control(control_message* message) override;

    uint32_t ArchiveId() const { return header_.archive_id; }
    uint32_t ClosedVolumes() const { return closed_; }

protected:
    // Adds volumes after those of the archive the reader opened; 0x4000e
    // for an archive whose last volume bears the base name.
    void ContinueFrom(MultiFileArchiveReader& reader);

private:
    struct MadeFile {
        uint32_t number;      // the name number it is to bear
        std::u16string name;  // the name it bears now
        bool temporary;       // written beside an older file of its name
        uint32_t medium;      // the medium it was made on
    };

    uint64_t StageRoom() const;
    bool WriteThrough(const uint8_t*& data, uint32_t& length, uint32_t& written);
    bool FlushVolume(bool final, Common::Error pending);
    bool OpenVolume(bool final, Common::Error pending);
    bool StageBytes(const uint8_t* data, uint64_t length, Common::Error& pending,
                    bool& flush_result);
    bool CommitPasses();
    // Gives the files made since the last commit their real names; false
    // with the error when one is missing or a rename fails.
    bool PlaceFiles();
    void RemoveStaleFirstName();
    // The volumes an older archive of the name had above the new one's
    // last (its increments), removed once the new archive is in place.
    void RemoveStaleVolumesAbove(uint32_t last);
    // Removes the file of name number n when it is a volume of the archive
    // replaced; false after recording a failure.
    bool RemoveStale(uint32_t n);
    // Whether the file of name number n is a volume of the archive that
    // bore the base name before this writer, by its header (its archive id
    // and its volume number), never by its name alone.
    bool ReplacedVolume(uint32_t n);
    // 0x40013 naming the file when name number n is taken by a file that
    // is no volume of the archive replaced (another archive, say).
    bool NameInTheWay(uint32_t n);
    void RecordNameInTheWay(const std::u16string& name);
    // Removes the staging volumes a killed run of this archive left: files
    // named as a volume's staging name whose header carries the archive id
    // of that name and its volume number.
    void RemoveKilledRunsStaging();
    void TakeSpaceError();
    std::u16string NameOf(uint32_t n);
    std::u16string TemporaryName(const std::u16string& name) const;

    ArchiveNameGenerator names_;
    std::unique_ptr<ExtendedFileSpace> space_;
    std::unique_ptr<MultiFileArchiveCallBack> callback_;
    Processor::Mutex* lock_ = nullptr;
    o_file* file_ = nullptr;
    uint32_t closed_ = 0;
    uint32_t open_number_ = 0;
    uint32_t committed_ = 0;
    uint64_t volume_bytes_ = 0;
    std::vector<uint64_t> sizes_;
    VolumeHeader header_;
    uint64_t minimum_ = 1024;
    int64_t closing_ = INT64_MAX;
    uint32_t block_ = 1;
    uint64_t stage_limit_;
    VolumeWriteCache cache_;
    bool medium_in_use_ = false;
    bool same_medium_ = false;
    // Files made since the last commit, in order; the open one last.
    std::vector<MadeFile> made_;
    // Counts the media begun, so that files are told by their medium.
    uint32_t medium_ = 0;
    // The error a flush left for the next one (it reaches the callback).
    Common::Error pending_;
    // The archive replaced, as its files' headers tell: known once looked
    // for; its id.
    bool replaced_known_ = false;
    bool replaced_found_ = false;
    uint32_t replaced_id_ = 0;
    // Every volume goes under its staging name until the commit: set when
    // the folder holds an archive of the name already, so that a killed
    // run leaves only files that say by name and header what they are.
    bool stage_all_ = false;
    // Whether the folder's renaming was tried on the first staged volume.
    bool rename_tried_ = false;
};

// Resolves the path's folder through the directory and makes a plain file
// space over it; null when that fails (the callback is destroyed) or the
// writer reports an error. The reason goes to error when it is given.
std::unique_ptr<MultiFileArchiveWriter> CreateMultiFileArchiveWriter(
    o_dir* directory, const char16_t* path, std::unique_ptr<MultiFileArchiveCallBack> callback,
    bool same_medium, int64_t volume_limit, int64_t speed, Common::Error* error = nullptr);

}  // namespace backupmedia

// The archive store of a place: the archives kept as volume files in the
// root folder of the place's file system, under the names of qlz_names.h.
// A scan of the folder indexes the archives by kind, index and volume; the
// store finds the newest archive of a kind (the indexes wrap past ZZZ),
// lists the points in time (pits) of all archives, opens a writer that
// continues the newest archive or starts the next one, and makes room when
// the place runs out of space while a backup is written.
//
// Rules:
// - Names are read from the folder and untrusted: a name that does not
//   parse is ignored; an archive whose volumes do not start at 0 or 1 is
//   never listed, continued or taken for the next name.
// - A new archive never replaces a file: when the next name is still in
//   use, no writer is made.
// - Room is made only for "Disk is full" (0x40004), by deleting the archive
//   with the oldest pit. Never deleted: the archive being written, and the
//   newest archive of each kind that still lists pits, so that the user
//   keeps one good backup of each kind until the new one is committed. A
//   place with room for one archive therefore refuses the next one with
//   the writer's "Disk is full" and keeps the old one.
// - An archive counts as deleted only when every one of its volume files
//   is gone (a file already missing counts as gone); otherwise the writer
//   is told that nothing was freed.
// - Protected archives list pits only with their password; the store a
//   writer opening builds has none, so they are never deleted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/callback.h"
#include "file/dir.h"
#include "file/file_object.h"
#include "processor/backup/servpart/qlz_names.h"
#include "processor/string.h"

namespace DaProcessor {

// One point in time of a place's archive.
struct PitRecord {
    uint32_t kind = 0;
    char16_t fileName[14] = {};  // the volume the archive was opened through
    uint32_t item = 0;  // image archives: the image item (from 0); file-level: the slot (from 1)
    uint32_t time = 0;  // seconds since 1970
    uint8_t id[16] = {};
    uint32_t type = 0;  // 0 full, 1 incremental, 2 differential, 3
    Processor::String comment;
};
using PitList = std::vector<PitRecord>;

class QLZArchiveStore {
public:
    // The store keeps its own handle on the folder (none: every scan fails).
    QLZArchiveStore(rio_dir* directory, std::string password);
    ~QLZArchiveStore();
    QLZArchiveStore(const QLZArchiveStore&) = delete;
    QLZArchiveStore& operator=(const QLZArchiveStore&) = delete;

    // Volumes of one archive by number.
    using Volumes = std::map<uint32_t, QLZFileKey>;
    // Archives of one kind by index.
    using Archives = std::map<uint32_t, Volumes>;

    bool Scan();
    const Archives& Index(uint32_t kind) const { return index_[kind & 1]; }
    uint32_t Newest(uint32_t kind) const { return newest_[kind & 1]; }
    // The newest index of a set of indexes (0 for none): the largest, unless
    // they wrapped past 17575, then the one below the widest inner gap.
    static uint32_t FindNewestIndex(const Archives& archives);
    // The volume to open the archive through: first and last of the volume
    // numbers that run from 0 or 1; false for an archive without a start.
    static bool GetVolumeRange(const Volumes& volumes, uint32_t& first, uint32_t& last);
    // The indexes of a kind from the oldest archive to the newest.
    std::vector<uint32_t> AgeOrder(uint32_t kind) const;

    // A writer continuing the newest archive of the kind; none when there
    // is none or it does not open.
    std::unique_ptr<o_file> OpenNewestForAppend(uint32_t kind);
    // A writer of the next archive of the kind; none when the next name is
    // in use or nothing can be written.
    std::unique_ptr<o_file> CreateNewArchive(uint32_t kind);
    // Appends the pits of every archive of the kind, oldest first; the
    // indexes of the archives that gave pits go to listed when given.
    void ListArchives(uint32_t kind, PitList& list, std::vector<uint32_t>* listed = nullptr);
    // Deletes the archive with the oldest pit that may go (see the rules);
    // true when one was deleted completely.
    bool FreeOldestArchive(uint32_t writing_kind, uint32_t writing_index);
    // Removes every volume file of the archive; true only when all are
    // gone. The archive leaves the index only then.
    bool DeleteQLZArchive(uint32_t kind, uint32_t index);

    // The callback of a writer of the archive (kind, index): it makes room
    // for "Disk is full" and gives every other reason back.
    std::unique_ptr<MultiFileArchiveCallBack> NewWriteCallback(uint32_t kind, uint32_t index);

private:
    class WriteCallback;
    friend class WriteCallback;
    void ReadArchivePits(std::unique_ptr<ri_file> reader, const QLZFileKey& key, PitList& list);

    Archives index_[2];
    uint32_t newest_[2] = {0, 0};
    std::string password_;
    std::unique_ptr<rio_dir> directory_;
    // The writers' callbacks keep the store alive.
    std::weak_ptr<QLZArchiveStore> self_;
    friend std::shared_ptr<QLZArchiveStore> MakeQLZArchiveStore(rio_dir*, std::string);
};

std::shared_ptr<QLZArchiveStore> MakeQLZArchiveStore(rio_dir* directory, std::string password);

// A writer in the place's folder: the newest archive of the kind continued
// when append is set and that archive opens (append stays true), else the
// next archive (append becomes false). None when neither can be made.
std::unique_ptr<o_file> CreateHiddenZoneWriter(rio_dir* directory, uint32_t kind, bool& append);
// The pits of every readable archive of the kind, oldest archive first;
// the list is emptied first. password: none or empty for no password.
void ListPits(rio_dir* directory, uint32_t kind, PitList& list, const char* password = nullptr);
void ListImagePits(rio_dir* directory, PitList& list, const char* password = nullptr);

}  // namespace DaProcessor

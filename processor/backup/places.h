// Places: the partitions this system keeps archives on. The hidden backup
// partition is a partition of type 0xBC labelled "QORVANE LZ"; the service
// partition is any partition labelled "QORVANE SVC". A place's file system
// is opened on first use and stays open while a copy of the place lives;
// its root may hold a small info file with the place's password, the
// password question and its answer.
//
// Rules:
// - Everything reads the machine through the disk-administration layer
//   inside a saved selection; the caller's selection survives (except
//   IsServicePartition, which leaves the place's partition selected).
// - Labels are compared exactly (letter case counts) after trailing blanks
//   and control characters are cut.
// - The info file is untrusted: it is read only up to kMaxInfoFileBytes; a
//   larger file counts as unreadable.
// - A place has no password only when its file system was read and holds
//   no info file (or the file's first line is empty). A file system or an
//   info file that cannot be read, or a first line that does not decode,
//   refuses every password: a damaged place is never open to anyone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "backup/location_path.h"
#include "file/dir.h"
#include "processor/backup/archive_location.h"
#include "processor/browser.h"
#include "processor/diskadm/da_api.h"
#include "processor/string.h"

namespace DaProcessor {

// The name of the place info file in a place's root.
inline constexpr char16_t kPlaceInfoFileName[] = u"0A0E3358_F664_0014_E2E1_51B88208A6D3";
// The largest info file read (three encoded lines of long texts fit).
constexpr uint32_t kMaxInfoFileBytes = 8192;
// The labels and the type byte of the places.
inline constexpr char16_t kLockzoneLabel[] = u"QORVANE LZ";
inline constexpr char16_t kServiceLabel[] = u"QORVANE SVC";
constexpr uint32_t kLockzoneType = 0xBC;

// Sizes known in advance of a place.
struct PlaceSizes {
    uint64_t unused = 0;
    uint64_t size = 0;  // bytes
    uint64_t free = 0;  // bytes
};

// How a place's root directory is opened from its holder id (new, owned by
// the caller; null when the file system cannot be read). The default asks
// the file access layer's built-in drivers.
using PlaceDirOpener = std::function<i_dir*(uint32_t holder_id)>;
// Replaces the opener (null: the default); gives the previous one.
PlaceDirOpener SetPlaceDirOpener(PlaceDirOpener opener);

// The mounted directory of a place, shared by every copy of the place.
class PlaceDir : public Processor::RefObject {
public:
    ~PlaceDir() override;
    // Opens the holder's file system when no directory is held yet.
    void MountPlace(uint32_t holder_id);
    // Opens the folder at the path in the mount root (the root of every
    // mounted volume and share) when no directory is held yet; a name
    // that is no folder there leaves none.
    void MountFolder(const Processor::String& path);
    void UnmountPlace();
    i_dir* Directory() const { return dir_.get(); }

private:
    std::unique_ptr<i_dir> dir_;
};

// What reading the info file found.
enum class PlaceInfoStatus {
    kRead,         // the line was read (it may be empty)
    kNoFile,       // the file system was read and has no info file
    kNoDirectory,  // the place's file system cannot be read
    kUnreadable,   // the info file is there but cannot be read, or is too large
    kUndecodable,  // the line does not decode
};

// Line n (1 to 3) of the bytes of an info file (UTF-16 little-endian up to
// a zero unit, lines split by U+000A, each line one encoded text): kRead
// (out may be empty) or kUndecodable (out empty).
PlaceInfoStatus DecodePlaceInfoLine(const uint8_t* bytes, size_t size, uint32_t n,
                                    Processor::String& out);

class BackupPlaceItem : public BackupPlace, public virtual Processor::BrowserItem {
    PROCESSOR_INTERFACE(BackupPlaceItem, Processor::IID::DaBackupPlace, Processor::BrowserItem)
    PROCESSOR_IMPLEMENTS(BackupPlaceItem)
public:
    // kNamedA is a folder place: its name is the path of a folder in the
    // mount root, and that folder is its local directory.
    enum Kind : uint32_t { kPartition = 0, kDevice = 1, kNamedA = 2, kNamedB = 3 };

    explicit BackupPlaceItem(uint32_t holder_id, const PlaceSizes* sizes = nullptr);
    // Places of the other kinds (made by their owners).
    BackupPlaceItem(uint32_t kind, const backupmedia::DeviceRecord* device,
                    const Processor::String& name);
    ~BackupPlaceItem() override;

    // BrowserItem: 1 when equal, else 0.
    int32_t GetRelation(Processor::Compare* other) override;
    bool IsEqual(Processor::RefObject* other) override;
    Processor::AutoRef<Processor::BrowserItem> Clone() override;
    Processor::AutoRef<BackupPlaceItem> ClonePlace();

    // The face the archive locations use.
    std::unique_ptr<rio_dir> LocalDirectory() override;
    bool SelectPartition() override { return SelectPlace(); }

    bool SelectPlace();
    uint64_t GetPlaceSize();
    uint64_t GetPlaceFreeBytes();
    bool GetPlaceStrid(Processor::String& out);
    void GetPlaceName(Processor::String& out) const { out = name_; }
    bool IsServicePartition();
    // The held directory, mounted first when there is none (null when the
    // file system cannot be read; the next call tries again).
    i_dir* GetLocalDir();
    void UnmountLocalDir();

    // Line n (1 to 3) of the info file; empty on every failure.
    Processor::String ReadPlaceInfoLine(uint32_t n);
    // The same with what was found.
    PlaceInfoStatus ReadPlaceInfo(uint32_t n, Processor::String& out);
    bool CheckPlacePassword(const Processor::String& text);
    Processor::String GetPasswordQuestion();
    bool CheckPasswordAnswer(const Processor::String& text);

    uint32_t Kind() const { return kind_; }
    uint32_t HolderId() const { return holder_id_; }

    // A place given by name: the folder place of that path when it names a
    // folder in the mount root; null otherwise (nothing is made or
    // written).
    static Processor::AutoRef<BackupPlaceItem> FindNamedPlace(const Processor::String& name);
    bool IsFolderPlace() const { return kind_ == kNamedA; }

    static bool IsPlaceHolder(uint32_t holder_id);
    static bool IsServiceLabel(const Processor::String& text);
    // The first place of a computer (0: the machine, as PlaceBrowser
    // takes it); empty when none.
    static Processor::AutoRef<BackupPlaceItem> GetFirstPlace(da_value computer);
    static bool HasPlaces(da_value computer);

private:
    uint32_t kind_ = kPartition;
    const backupmedia::DeviceRecord* device_ = nullptr;
    Processor::String name_;
    uint32_t holder_id_ = 0;
    std::unique_ptr<PlaceSizes> sizes_;
    PlaceDir* dir_ = nullptr;  // counted: copies share it
};

// The places of a computer, found once.
class PlaceBrowser : public Processor::Browser {
    PROCESSOR_IMPLEMENTS(Processor::Browser)
public:
    // computer: the handle of the computer to walk; 0: the machine, that
    // is the selected computer unless it is an archive's, else the local
    // computer, else the first one that is no archive's.
    explicit PlaceBrowser(da_value computer = 0);
    ~PlaceBrowser() override;

    using Processor::Browser::CreateIterator;
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(
        Processor::Interface* source) override;

    void AddPlace(uint32_t holder_id);
    void AddPlaceWithSizes(uint32_t holder_id, const PlaceSizes& sizes);
    virtual bool AcceptPlace(const Processor::String& label) {
        (void)label;
        return true;
    }
    void RemovePlace(Processor::BrowserItem* item);
    bool HasAnyPlace();
    // Over a copy of the list, on its first place; null when there is none.
    std::unique_ptr<Processor::Browser::Iterator> IteratePlaces();
    bool EnsurePlaces();
    // Whether the first walk of the layer is still to come.
    bool WalkPending() const;
    size_t PlaceCount() const;

private:
    void OpenPlaces();

    // A tree's listing thread and the window's thread may both iterate the
    // browser: the list and its first walk are taken under the lock.
    mutable std::mutex lock_;
    std::vector<Processor::AutoRef<BackupPlaceItem>> places_;
    bool enumerated_ = false;
    da_value computer_ = 0;
};

// The hidden-zone location's finder: the first place of the current
// computer. Installs it into the archive locations.
void InstallHiddenZonePlaceFinder();
// A place as the archive locations hold it (the reference kept).
std::shared_ptr<BackupPlace> SharePlace(const Processor::AutoRef<BackupPlaceItem>& place);

}  // namespace DaProcessor

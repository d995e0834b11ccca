// One session of a CD or DVD as a stream of 2048-byte sectors: the tree of
// entries a disc holds (files of earlier sessions with their recorded
// positions, files added now, one growing file whose data arrive while the
// session is recorded) and the builder that writes ISO 9660 with Joliet
// names into a sink that never seeks.
//
// Rules:
// - every position is planned before the first sector is written; a session
//   that does not fit fails with 0x40004 before anything reaches the sink;
// - a directory record never crosses a sector; every track has at least 608
//   sectors and at least 160 padding sectors;
// - a previous session read back from a disc is untrusted: every extent and
//   size must lie inside the readable area, no directory extent may be seen
//   twice (a loop), directories are bounded in size and the whole tree in
//   entries; anything else stops the import with 0x4000d.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/file_object.h"

namespace Disc {

constexpr uint32_t kSectorBytes = 2048;
// The largest extent one ISO 9660 or Joliet record can describe.
constexpr uint64_t kMaxExtentBytes = 0x7FFFF800;
// Sectors between two extents of one multi-extent file.
constexpr uint64_t kExtentStrideSectors = 1048575;
constexpr uint64_t kMinTrackSectors = 608;
// A directory of a previous session larger than this is refused: a recorded
// size must not size an unbounded read.
constexpr uint64_t kMaxImportDirBytes = 16u << 20;
// The most entries an imported tree may hold.
constexpr uint64_t kMaxImportEntries = 1u << 20;
constexpr size_t kMaxNameChars = 110;

// A UDF timestamp: type and time zone (minutes east in 12 bits, type in the
// top four), year, month, day, hour, minute, second, three zero bytes.
struct Timestamp {
    uint16_t type_zone = 0x1000;
    uint16_t year = 1980;
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // The 7-byte ISO 9660 form.
    void ToIso(uint8_t* out) const;
    static Timestamp FromIso(const uint8_t* in);
    static Timestamp Now();
    // Offset from Greenwich in minutes, or -2047 when unknown.
    int32_t ZoneMinutes() const;
};

class CDImageDir;

enum class Kind : uint32_t { Old = 0, Normal = 1, Special = 2, SpecialUdf = 3, Dir = 4 };

class CDImageFile {
public:
    virtual ~CDImageFile() = default;
    virtual Kind GetKind() const = 0;
    // Writes the entry's data sectors into the sink during a session.
    virtual void WriteData(o_file* sink) { (void)sink; }

    std::u16string name;
    std::string iso_name;  // empty: not listed in the ISO 9660 tree
    uint64_t size = 0;
    uint64_t extent = 0;
    uint64_t udf_entry = 0;
    Timestamp date;
    CDImageDir* parent = nullptr;

    // Sets the size; a file too large for one ISO record loses its ISO name.
    void SetSize(uint64_t bytes);
    // Joliet records this entry takes in its directory.
    uint64_t JolietRecords() const;
};

class CDImageOldFile : public CDImageFile {
public:
    Kind GetKind() const override { return Kind::Old; }
};

class CDImageNormalFile : public CDImageFile {
public:
    explicit CDImageNormalFile(std::unique_ptr<si_file> source) : source_(std::move(source)) {}
    Kind GetKind() const override { return Kind::Normal; }
    void WriteData(o_file* sink) override;
    si_file* Source() { return source_.get(); }

private:
    std::unique_ptr<si_file> source_;
};

class CDImageSpecialFile : public CDImageFile {
public:
    explicit CDImageSpecialFile(bool udf) : udf_(udf) {}
    Kind GetKind() const override { return udf_ ? Kind::SpecialUdf : Kind::Special; }

    uint64_t minimum = 0;
    uint64_t maximum = 0;
    uint64_t planned = 0;
    uint64_t written = 0;
    uint64_t fill_threshold = 0;
    o_file* sink = nullptr;

private:
    bool udf_;
};

class CDImageDir : public CDImageFile {
public:
    Kind GetKind() const override { return Kind::Dir; }
    // Writes the data of every added file, which then becomes a file of an
    // earlier session.
    void WriteData(o_file* sink) override;

    CDImageFile* Find(const std::u16string& child) const;
    // Takes the entry; a child of the same name is replaced.
    CDImageFile* Put(std::unique_ptr<CDImageFile> entry);
    std::unique_ptr<CDImageFile> Take(const std::u16string& child);

    // Keyed by the name with a to z taken as A to Z: the lookup rule and a
    // strict total order that stays the same for the life of the tree.
    std::map<std::u16string, std::unique_ptr<CDImageFile>> children;
    // Planned per session.
    std::map<std::string, CDImageFile*> iso_view;
    uint64_t iso_size = 0, iso_extent = 0, joliet_size = 0, joliet_extent = 0;
    uint32_t iso_number = 0, joliet_number = 0;
    uint32_t depth = 0;          // ancestors
    uint64_t udf_ids_bytes = 0;  // its UDF identifier area
};

// The name key of a directory lookup.
std::u16string FoldName(const std::u16string& name);
// The 8-bit ISO name derived from a UTF-16 name (before the size rule): a
// file's ends in its version ";1", a directory's has none.
std::string DeriveIsoName(const std::u16string& name, bool directory, bool parent_listed,
                          uint32_t ancestors);
// Whether a character may stand in a name.
bool AllowedChar(char16_t c);
// Gives an entry its name, date and ISO name inside a directory.
void NameEntry(CDImageFile* entry, CDImageDir* dir, const std::u16string& name,
               const Timestamp& date);
// Splits a path into its cleaned components; false when it is invalid.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>& parts);

// The abstract builder.
class CDImageBuilder : public o_file {
public:
    virtual void AddFile(std::unique_ptr<si_file> source, const std::u16string& path) = 0;
    ~CDImageBuilder() override = default;
    virtual void FinishGrowingFile() = 0;
};

class CDImageBuilderISO : public CDImageBuilder {
public:
    // With `udf` the session also carries UDF 1.02 structures after the
    // data, and the growing file is listed in UDF (its size is known only
    // when it ends) instead of Joliet.
    explicit CDImageBuilderISO(bool udf = false);
    bool IsUdf() const { return udf_; }
    ~CDImageBuilderISO() override;

    // Tree operations.
    void AddFile(std::unique_ptr<si_file> source, const std::u16string& path) override;
    // The El Torito boot image of a first session: a loader part of whole
    // sectors (its first sector gets the image's first sector at byte 12)
    // and the image part; not listed in the directories.
    void SetBootImage(std::unique_ptr<si_file> loader, std::unique_ptr<si_file> image);
    bool HasBootImage() const { return boot_loader_ != nullptr; }
    // The catalogue of the boot image written, or of the boot record of
    // the previous session read back (the first session keeps booting).
    uint64_t BootCatalogueSector() const { return boot_catalogue_; }
    void CreateGrowingFile(const std::u16string& path, int64_t minimum, uint64_t maximum);
    void RemoveGrowingFile();
    void DeleteFile(const std::u16string& path);
    // The entry at the path (any kind), or null; changes nothing.
    const CDImageFile* Lookup(const std::u16string& path);
    void RenameFile(const std::u16string& from, const std::u16string& to);
    // Rebuilds the tree from the session that starts at sector `start`
    // of the disc; only the first `readable` sectors may be read.
    void LoadPreviousSession(ri_file* disc, uint64_t start, uint64_t readable);

    bool HasPendingChanges() const { return Succeeded() && dirty_; }
    uint64_t ImageSectors(bool with_data);
    uint64_t TrackSectors(uint64_t free);
    // Plans the session at s on a disc of c sectors and writes it up to the
    // growing file's data; without a growing file the whole session, and the
    // sink is closed (flushed).
    void BeginOutput(o_file* sink, uint64_t s, uint64_t c);
    // The growing file's data.
    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
    void FinishGrowingFile() override;

    CDImageDir* Root() { return root_.get(); }
    CDImageSpecialFile* GrowingFile() { return growing_; }
    // Relative track size of the last planned or written session.
    uint64_t SessionTrackSectors() const { return track_; }

private:
    struct Plan;
    CDImageDir* Walk(const std::vector<std::u16string>& parts, bool create);
    void PlanDirectories(std::vector<CDImageDir*>& joliet, std::vector<CDImageDir*>& iso);
    void Pad(uint64_t sectors);
    void WriteBytes(const void* bytes, size_t n);
    void WriteDescriptors(uint64_t s, uint64_t p_bytes, uint64_t j_bytes, uint64_t l_iso,
                          uint64_t l_joliet, uint64_t p_sectors, uint64_t j_sectors);
    void WritePathTable(const std::vector<CDImageDir*>& order, bool joliet, bool big_endian,
                        uint64_t sectors);
    void WriteDirectory(CDImageDir* dir, bool joliet);
    void ImportJoliet(ri_file* disc, uint64_t root_extent, uint64_t root_size, uint64_t readable);
    void Close();

    // UDF (disc_udf.cpp). The sectors the file entries and identifier areas
    // of this session take.
    uint64_t UdfEntrySectors();
    // Whether every field the UDF structures of this tree need can hold
    // its value.
    bool UdfFits();
    // Places the file entries from absolute sector `at`, writes them, the
    // file set, both descriptor sequences, the integrity descriptor and the
    // anchors; answers the session's track size (relative).
    uint64_t WriteUdf(uint64_t at);
    // Reads the previous session's UDF tree; an error when it is not this
    // system's own layout or does not hold together.
    void ImportUdf(ri_file* disc, uint64_t start, uint64_t readable, uint64_t after_recognition);

    void WriteBoot();
    uint64_t BootSectors() const;

    std::unique_ptr<si_file> boot_loader_, boot_image_;
    uint64_t boot_loader_bytes_ = 0, boot_image_bytes_ = 0;
    uint64_t boot_catalogue_ = 0, boot_extent_ = 0;
    std::unique_ptr<CDImageDir> root_;
    bool udf_ = false;
    CDImageSpecialFile* growing_ = nullptr;
    bool dirty_ = false;
    o_file* sink_ = nullptr;
    uint64_t track_ = 0;  // relative, counted up to what is written
    uint64_t planned_track_ = 0;
    uint64_t session_start_ = 0;
    uint64_t growing_written_start_ = 0;
};

}  // namespace Disc

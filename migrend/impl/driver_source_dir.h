// The source files of one driver seen as one read-only folder tree, laid
// out as its INF (or txtsetup.oem) describes: each file lies at the path its
// disk's folder and its subdirectory give, relative to the folder in which
// the driver was found. Each view of the tree stands for one relative path;
// its subfolders are the path components the source locations continue
// with.
//
// Opening a file looks in the real folder below the driver's folder; when
// it is not there, the driver's callback is asked for another folder, again
// and again. The driver's own INF is recognised by its checksum: a file of
// that name with another checksum is not taken.
//
// Rules, since a driver disk and the names asked of a view are outside data
// and the tree is copied into the target:
// - A subfolder name is split at "\" and "/"; every piece must be one plain
//   name (file/target_path.h) and an entry of the view reached so far, else
//   nothing opens (0x40011). So a view never stands for a path outside the
//   driver's folder.
// - Real folders and files are reached only through the path opener.
//
// Errors, kept in the view as every folder keeps them: 0x40011 not found,
// 0x4000e an iterator or identifier of another folder, 0x40006 out of
// memory, 0x40002 the end of a listing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"
#include "migrend/impl/driver_sources.h"

namespace Migrend {

class DriverSourceDir : public ri_dir {
public:
    // The root view of the driver, which must outlive the view. Its folder
    // is taken from GetInfFolder; a driver without one gives a view whose
    // files open nowhere.
    explicit DriverSourceDir(PrivateDriver* owner);
    DriverSourceDir(const DriverSourceDir& other);
    DriverSourceDir& operator=(const DriverSourceDir&) = delete;
    ~DriverSourceDir() override;

    const std::u16string& Path() const { return path_; }
    const std::vector<std::u16string>& Entries() const { return entries_; }

    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    i_dir* OpenDirectory(const char16_t* name) override;
    i_dir* OpenDirectoryAt(iterator* at) override;
    i_dir* OpenDirectoryById(const file_identifier*) override { return nullptr; }
    i_dir* OpenPathDirectory(const char16_t**) override { return nullptr; }
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    const char16_t* GetNativePath() override;
    // 0 for a view of the same driver folder with the same path, else 2.
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    bool IsSeparator(char16_t c) override;
    char16_t GetSeparator() override;
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept;

    // The number of file records of the driver; positions below it are
    // records, those from it on are entries.
    int64_t RecordCount() const;
    const SourceFileInfo* Record(int64_t position) const;
    bool IsVisible(int64_t position) const;
    // The first visible position at or after position; none at the end.
    std::optional<int64_t> NextVisible(int64_t position) const;

private:
    DriverSourceDir(const DriverSourceDir& parent, std::u16string component);
    std::u16string Join(const std::u16string& a, const std::u16string& b);
    std::u16string RelativeLocation(const SourceFileInfo& record);
    std::u16string WithoutLeadingSeparator(const std::u16string& text);
    void CollectEntries();
    void AddEntry(const std::u16string& entry);
    // The file in one folder, checked against the INF's checksum in the
    // root view; null when absent or not accepted.
    ri_file* TryOpen(i_dir* folder, const SourceFileInfo& record, bool flag);

    PrivateDriver* owner_;
    const DriverSources* sources_;
    // Shared by the views of one tree.
    std::shared_ptr<ri_dir> base_;
    std::u16string path_;
    std::vector<std::u16string> entries_;
    std::optional<std::u16string> native_;
};

}  // namespace Migrend

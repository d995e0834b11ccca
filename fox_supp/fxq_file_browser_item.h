// The item of the file browser: one entry of one directory of the file
// layer (a file, a folder, a drive letter, a network computer or share).
// What it knows of the entry (kind, identifier, child and hidden flags) is
// read once, when first asked, and kept until reload; a link's target is
// resolved once, one level. An item never throws for a missing or
// unreadable entry: it marks itself (NotFound, Failed) and answers that it
// does not exist.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "file/dir.h"
#include "fox_supp/fxq_browser.h"

// Kinds of entries as the browser shows them: the file layer's FileType
// values, plus the drive kinds its drive letters report.
namespace FXQFileKind {
constexpr int32_t Unread = -1;
constexpr int32_t Regular = 0;
constexpr int32_t CharDevice = 1;
constexpr int32_t BlockDevice = 2;
constexpr int32_t Fifo = 3;
constexpr int32_t Socket = 4;
constexpr int32_t SymLink = 5;
constexpr int32_t Shortcut = 6;
constexpr int32_t Folder = 128;
constexpr int32_t Floppy = 129;
constexpr int32_t Removable = 130;
constexpr int32_t LocalVolume = 131;
constexpr int32_t NetworkDrive = 132;
constexpr int32_t CdRom = 133;
constexpr int32_t Recorder = 134;
constexpr int32_t OtherDrive = 135;
constexpr int32_t RamDisk = 136;
constexpr int32_t UnknownDrive = 137;
constexpr int32_t Computer = 138;
constexpr int32_t Network = 139;
constexpr int32_t Workgroup = 140;
constexpr int32_t NetComputer = 141;
constexpr int32_t Share = 142;
constexpr int32_t SubclassKind = 146;
inline bool IsContainer(int32_t kind) {
    return kind >= Folder;
}
inline bool IsLink(int32_t kind) {
    return kind == SymLink || kind == Shortcut;
}
}  // namespace FXQFileKind

class FXQFileBrowserItem : public FXQBrowserItem {
    FXDECLARE(FXQFileBrowserItem)
public:
    enum : uint32_t {
        HasEntries = 0x01,
        NoEntries = 0x02,
        Hidden = 0x04,
        Read = 0x08,
        Failed = 0x10,
        NoExtension = 0x20,
        LinkResolved = 0x40,
        NotFound = 0x80,
        RecorderItem = 0x100,
        SelectorMark = 0x200,
        LinkOption = 0x400,
    };

    // For a directory given by itself: its parent (".."), its own entry.
    explicit FXQFileBrowserItem(i_dir* directory);
    // An entry named by identifier (read now when there is one).
    FXQFileBrowserItem(i_dir* container, const file_identifier* id);
    // An entry named by name; nothing is read. needNotExist marks the item
    // so that it is never read (a name the user is typing).
    FXQFileBrowserItem(i_dir* container, const FXString& name, bool needNotExist);
    // The entry under a directory iterator.
    FXQFileBrowserItem(i_dir* container, i_dir::iterator* entry);
    FXQFileBrowserItem(const FXQFileBrowserItem& other);
    FXQFileBrowserItem& operator=(const FXQFileBrowserItem&) = delete;
    ~FXQFileBrowserItem() override;

    // FXQBrowserItem
    FXString getName() const override;
    FXString getFullName() const override;
    int32_t getRelation(const FXQBrowserItem* other) const override;
    bool isSameItem(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQFileBrowserItem(*this); }
    bool isContainer() const override { return FXQFileKind::IsContainer(kind_); }
    bool testAttribute(int32_t c) const override;
    int32_t getAvailability() const override;
    void reload() override;

    // The child item for a directory entry: a subclass keeps its class
    // through makeFolderItem (and its own override of this).
    virtual FXQFileBrowserItem* makeChild(i_dir::iterator* entry) const;
    // A new item of this class for a directory, carrying this owner key.
    virtual FXQFileBrowserItem* makeFolderItem(i_dir* directory) const;
    // The item itself for kinds other than links; else the target (null
    // when the link has none).
    const FXQFileBrowserItem* getLinkTarget() const;
    void setLinkOption();
    // Iterator over the entries of the own directory, or null.
    i_dir::iterator* openIterator() const;

    int32_t getKind() const;
    int32_t storedKind() const { return kind_; }
    bool exists() const;
    const file_identifier* getIdentifier() const;
    // The folder itself for a container, else the folder that holds it.
    i_dir* getDirectory() const;
    i_dir* getContainer() const;
    i_dir* ownDirectory() const { return own_.get(); }
    bool isRegularFile() const { return getKind() == FXQFileKind::Regular; }
    bool isFolder() const { return getKind() == FXQFileKind::Folder; }
    bool isContainerKind() const { return FXQFileKind::IsContainer(getKind()); }
    FXString getExtension() const;
    bool isSameEntry(const FXQFileBrowserItem* other) const;
    void setNotFound(bool on);
    uint32_t getFlags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    const FXString& storedName() const { return name_; }
    // The drive kind of the item's directory (137 without one).
    int32_t getDriveKind() const;
    bool isOptical() const;
    bool isRemovable() const;

    // For a regular file with a containing folder (null otherwise, or with
    // the folder's error): the file created (emptied when present; also for
    // a name without an entry yet) through the folder's writable view, or
    // opened for reading and writing.
    rio_file* createFile() const;
    rio_file* openForUpdate() const;

    // The texts the browser builds once: {display, type}.
    struct Texts {
        FXString display;
        FXString type;
    };
    Texts* texts() const { return texts_.get(); }
    // The entry's display name as the listing gave it (empty when the item
    // was not made from an entry), so that building the texts does not
    // read the entry again.
    const FXString& listedDisplayName() const { return listedDisplay_; }
    Texts* newTexts() const;

protected:
    // For subclass constructors that know their entry from elsewhere.
    void setKind(int32_t kind) { kind_ = kind; }
    void setOwnDirectory(i_dir* directory) { own_.reset(directory); }
    void setIdentifier(file_identifier* id) { id_.reset(id); }
    // Reads the entry (kind, identifier, child and hidden flags); false when
    // it could not be read.
    bool readEntry() const;
    void takeEntry(i_dir::iterator* entry, bool openOwn) const;
    // The directory a relation compares: own for a container, else the
    // containing one.
    i_dir* relationDirectory() const;

private:
    mutable int32_t kind_ = FXQFileKind::Unread;
    std::unique_ptr<i_dir> container_;
    mutable std::unique_ptr<i_dir> own_;
    FXString name_;
    mutable uint32_t flags_ = 0;
    uint32_t spare_ = 0;
    mutable std::unique_ptr<file_identifier> id_;
    mutable std::unique_ptr<FXQFileBrowserItem> target_;
    mutable std::unique_ptr<Texts> texts_;
    mutable FXString listedDisplay_;
};

// While it lives, the calling thread's network logon handler is none, so
// that reading or listing an entry never prompts for credentials; the
// earlier handler comes back when it goes, also when an error passes.
class FXQNoLogonPrompt {
public:
    explicit FXQNoLogonPrompt(bool active = true);
    FXQNoLogonPrompt(const FXQNoLogonPrompt&) = delete;
    FXQNoLogonPrompt& operator=(const FXQNoLogonPrompt&) = delete;
    ~FXQNoLogonPrompt();

private:
    bool active_;
    void* previous_ = nullptr;
};

inline const FXQFileBrowserItem* AsFileItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQFileBrowserItem*>(item);
}

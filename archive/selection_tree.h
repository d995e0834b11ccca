// The selection tree: chosen folders and files, from many roots and with
// overlapping choices, merged into one tree in which every file occurs
// once, with the chain of folders that leads to each choice from the top
// of its volume. Below a chosen folder the tree holds either its whole
// contents, read lazily from the real folder through the filters, or an
// explicit list of chosen children. The tree is offered as one read-only
// directory (CreateSelectionDir) that the backuper and the restorer walk
// like any other.
//
// Links to folders (kinds 150 and 151) are skipped inside a folder and
// followed (to the folder they locate) when chosen themselves.
//
// The tree's root stands for the program's mount root (ProgramMountRoot,
// the directory of all drives) when there is one: the mount root chosen
// itself gives each of its drives as a top of the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/selection_filters.h"
#include "file/dir.h"
#include "file/file_backup.h"

namespace Archive {

namespace SelKind {
// The root of the POSIX view: its entries stand for folders and files of
// other trees, to which the tree follows them (Locate).
constexpr uint32_t PosixViewRoot = 143;
constexpr uint32_t Junction = 150;
constexpr uint32_t DirectoryLink = 151;
}  // namespace SelKind

namespace SelTag {
constexpr uint32_t TreeTag = MakeControlTag("ARID");
constexpr uint32_t Masks = MakeControlTag("GTMS");
}  // namespace SelTag

// "ARID": the name of the tree a folder belongs to; a folder that does not
// answer leaves it empty. Folders of different trees never contain one
// another, and a folder with a tag is never moved onto a snapshot.
struct TreeTagMessage : control_message {
    std::string text;
    TreeTagMessage() : control_message{SelTag::TreeTag} {}
};

// "GTMS": name masks that a folder reports for the entries below it; an
// empty list (or a failed request) restricts nothing.
struct MasksMessage : control_message {
    MaskList* masks = nullptr;  // filled by the folder
    uint8_t include = 1;        // 1: the masks say what to keep
    MasksMessage() : control_message{SelTag::Masks} {}
};

// Finds the counterpart of a folder in another tree (a volume snapshot).
// Both return a new directory owned by the caller, or null to keep the old
// one; tag is the partition tag, in and out.
class DirSnapshotCreator {
public:
    virtual ~DirSnapshotCreator() = default;
    // The folder name below parent (when given) or the counterpart of
    // directory itself.
    virtual i_dir* MapSubdirectory(i_dir* directory, i_dir* parent, uint32_t& tag,
                                   const std::u16string& name, bool warn) = 0;
    virtual i_dir* MapDirectory(i_dir* directory, uint32_t& tag, bool warn) = 0;
};

class SelectedDir;

// One node of the tree; shared by the tree, its views and iterators.
class SelNode : public std::enable_shared_from_this<SelNode> {
public:
    virtual ~SelNode() = default;
    // The entry that describes the node (owned by the node), or null.
    virtual i_dir::iterator* SourceEntry() = 0;
    // Whether the node lies in d or below it.
    virtual bool IsInside(i_dir* d) = 0;
    virtual bool IsSame(SelNode& other) = 0;
    virtual const file_identifier* Identifier() = 0;
    virtual si_file* OpenFile(bool flag) = 0;
    virtual std::shared_ptr<SelNode> MakeParent(const FilterPtr& filter, SelectedDir* hint) = 0;
    virtual std::shared_ptr<SelectedDir> AsDirectory() { return nullptr; }
    // The context's contents read ahead, when given, pass on to the entry.
    virtual Common::Error BackupInto(const backup_context& context) = 0;
    virtual Common::Error LastError() = 0;
    virtual bool Accept(FileFilterer* filterer, const MaskList* masks, bool include) = 0;
    // The folder that holds the node (a file) or the folder itself.
    virtual i_dir* Directory() = 0;
    virtual std::u16string Name();
    virtual std::u16string DisplayName();
    virtual uint32_t Kind();
    virtual const std::u16string& Path() = 0;
    // The answer of the node's folder to "ARID" (empty without one).
    virtual const std::string& TreeTag();
    // The node's directory replaced by its counterpart that mapper gives;
    // nodes with a tree tag stay where they are.
    virtual void Rebind(DirSnapshotCreator* mapper, i_dir* parent, uint32_t tag) = 0;
    // Sends a request to the node's folder; the folder's error.
    Common::Error Control(control_message* message);
    // Where the entry really lives: its folder and (for an entry inside
    // it) its identifier, both owned by the caller.
    virtual std::pair<i_dir*, file_identifier*> Locate() = 0;
    // A copy of the node and of the children it holds, over folders of its
    // own (reopened), for a walk on another thread; with plain_only, null
    // when one of its folders is not a plain local one.
    virtual std::shared_ptr<SelNode> CopyForThread(bool plain_only) = 0;

    uint32_t partition = 0;

protected:
    void ForgetTreeTag() { tag_made_ = false; }

private:
    std::string tree_tag_;
    bool tag_made_ = false;
};
using NodePtr = std::shared_ptr<SelNode>;

// A chosen folder (no identifier) or a chosen entry of it.
struct SelectionItem {
    std::unique_ptr<i_dir> directory;
    std::unique_ptr<file_identifier> identifier;
};

// The read-only directory over the merged tree, owned by the caller; null
// (with the error) when a listing that the build needs fails. filterer is
// not owned and must outlive the directory.
// With a mapper, the tree is moved onto the folders it gives (snapshots).
// The only error is that of listing the root of a POSIX view.
i_dir* CreateSelectionDir(std::vector<SelectionItem>& items, FileFilterer* filterer,
                          Common::Error* error, DirSnapshotCreator* mapper = nullptr);

// A copy of the view for a walk on another thread beside the view's own:
// nodes of its own over folders reopened, the filters shared (they are
// never changed in place, and the filterer answers from any thread). Null
// when view is no selection view, and with plain_only when one of its
// folders is not a plain local one (only files of those may be read on any
// thread). Owned by the caller.
i_dir* CopySelectionDir(i_dir* view, bool plain_only = true);

// A path below root as a folder and, unless the path names the folder
// itself, the identifier of its entry. Trailing separators are ignored.
bool ResolvePath(i_dir* root, const std::u16string& path, std::unique_ptr<i_dir>& directory,
                 std::unique_ptr<file_identifier>& identifier);

}  // namespace Archive

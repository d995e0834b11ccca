/*
 * Turns a choice of files and folders into one tree that can be walked like a real folder.
 * CreateSelectionDir makes nodes of the choices, and AddToRoots merges a node into a root that
 * contains it, or climbs through its parents and adds that chain. A folder node lists its chosen
 * children or, when nothing was chosen inside it, the real folder's entries that its filter keeps.
 * SelectionDir and SIterator show the nodes as i_dir and iterator, with identifiers that hold the
 * node itself. Nodes are shared between views and cache what they look up, so another thread walks
 * a copy from CopySelectionDir.
 */
#include "archive/selection_tree.h"

#include <algorithm>
#include <typeinfo>

#include "file/file_backup.h"
#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "file/volume_identity.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace PErr = Processor::Err;

std::u16string SelNode::Name() {
    i_dir::iterator* e = SourceEntry();
    return e && e->GetName() ? std::u16string(e->GetName()) : std::u16string();
}

std::u16string SelNode::DisplayName() {
    i_dir::iterator* e = SourceEntry();
    const char16_t* s = e ? e->GetSecondaryName() : nullptr;
    return s && *s ? std::u16string(s) : Name();
}

// A file whose entry is not found also reads as Directory here, so AsDirectory, not Kind, tells a
// folder node from a file node.
uint32_t SelNode::Kind() {
    i_dir::iterator* e = SourceEntry();
    return e ? e->GetType() : FileType::Directory;
}

// The folder is asked once and the answer kept, an empty one included. Rebind therefore calls
// ForgetTreeTag after it has replaced the folder, or later comparisons would use the old folder's
// tag.
const std::string& SelNode::TreeTag() {
    if (!tag_made_) {
        tag_made_ = true;
        tree_tag_.clear();
        if (i_dir* d = Directory()) {
            // The request must not leave its "not supported" in the folder.
            const Common::Error before = d->Error();
            TreeTagMessage m;
            d->Control(&m);
            if (d->Succeeded()) tree_tag_ = m.text;
            if (before)
                d->SetError(before);
            else
                d->ResetError();
        }
    }
    return tree_tag_;
}

// The error is handed out as the result and cleared in the folder; left there, LastError would
// report a refused request as a failure of the node.
Common::Error SelNode::Control(control_message* message) {
    i_dir* d = Directory();
    if (!d) return Common::Error(COMMON_HERE, PErr::NotSupported);
    d->Control(message);
    Common::Error e = d->Error();
    d->ResetError();
    return e;
}

namespace {

// The kinds at which BuildChainToTop stops climbing; the mount root's 138 is among them.
bool IsContainer(uint32_t kind) {
    return kind >= 129 && kind <= 143;
}

std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// Following located entries of a POSIX view that lead into a POSIX view
// again ends here, so that a view listing itself cannot recurse forever.
constexpr int kMaxViewDepth = 8;

// A walk ends when IsValid turns false, and LastError then tells a clean end from a listing that
// broke off. The default suits iterators over a list that is already complete.
class NodeIterator {
public:
    virtual ~NodeIterator() = default;
    virtual void Next() = 0;
    virtual bool IsValid() = 0;
    virtual NodePtr Current() = 0;
    virtual Common::Error LastError() { return Common::Error(); }
};

// A file, held as a folder and an identifier within it. Both are the node's own (a reopened view
// and a clone), so the caller keeps what it passed in.
class SelectedFile final : public SelNode {
public:
    SelectedFile(i_dir* directory, const file_identifier* id, std::u16string path, uint32_t tag)
        : dir_(ReopenDirectory(directory)),
          id_(id ? id->Clone() : nullptr),
          path_(std::move(path)) {
        partition = tag;
        // The path is that of the folder holding the file, not of the file: the prefix it was
        // listed under, or else the folder's native path.
        if (path_.empty() && dir_ && dir_->GetNativePath()) path_ = dir_->GetNativePath();
    }
    // Looked up on first use and kept. The folder's error is cleared, so a lookup that returns
    // nothing leaves no failure behind and is tried again; an entry that came back failed is kept,
    // and LastError reports it.
    i_dir::iterator* SourceEntry() override {
        if (!entry_ && dir_ && id_) {
            entry_.reset(dir_->FindEntryById(id_.get()));
            dir_->ResetError();
        }
        return entry_.get();
    }
    // 0 means that d is the file's own folder, 1 that this folder lies below d. Both count as
    // inside, unlike for a folder node, which needs 1 because a folder does not contain itself.
    bool IsInside(i_dir* d) override {
        if (!d || !dir_) return false;
        const int32_t r = d->CompareDirectory(dir_.get());
        return r == 0 || r == 1;
    }
    // Identifiers are compared only after the folders proved equal, as they tell entries apart
    // within one folder.
    bool IsSame(SelNode& other) override {
        auto* f = dynamic_cast<SelectedFile*>(&other);
        return f && dir_ && f->dir_ && dir_->CompareDirectory(f->dir_.get()) == 0 &&
               dir_->CompareIdentifiers(id_.get(), f->id_.get()) == 0;
    }
    const file_identifier* Identifier() override { return id_.get(); }
    si_file* OpenFile(bool flag) override {
        return dir_ && id_ ? dir_->OpenFileById(id_.get(), flag) : nullptr;
    }
    NodePtr MakeParent(const FilterPtr& filter, SelectedDir* hint) override;
    Common::Error BackupInto(const backup_context& context) override {
        return backup_entry(dir_.get(), id_.get(), context);
    }
    Common::Error LastError() override {
        if (entry_ && entry_->Failed()) return entry_->Error();
        if (dir_ && dir_->Failed()) return dir_->Error();
        return Common::Error();
    }
    // Masks are judged before the process is asked. An include list needs one match and an exclude
    // list fails on one: a name that matches *.txt passes with include {*.txt} and is left out
    // with exclude {*.txt}. An empty list decides nothing, and without a filterer the file is kept
    // whatever the masks.
    bool Accept(FileFilterer* filterer, const MaskList* masks, bool include) override {
        if (!filterer) return true;
        if (masks && !masks->empty()) {
            const std::u16string name = Name();
            bool matched = false;
            for (const auto& m : *masks)
                if (filterer->MatchMask(dir_.get(), name, m)) {
                    matched = true;
                    break;
                }
            if (include ? !matched : matched) return false;
        }
        return filterer->AcceptFile(partition, dir_.get(), id_.get(), SourceEntry(), path_);
    }
    i_dir* Directory() override { return dir_.get(); }
    const std::u16string& Path() override { return path_; }
    // Both returned pointers belong to the caller.
    std::pair<i_dir*, file_identifier*> Locate() override {
        if (!dir_ || !id_) return {nullptr, nullptr};
        auto located = dir_->Resolve(id_.get());
        dir_->ResetError();
        return located;
    }
    // plain_only compares the exact class, so even a class derived from posix_dir is refused. A
    // null result makes the folders above refuse their copy too.
    NodePtr CopyForThread(bool plain_only) override {
        if (!dir_ || !id_ || (plain_only && typeid(*dir_) != typeid(posix_dir))) return nullptr;
        return std::make_shared<SelectedFile>(dir_.get(), id_.get(), path_, partition);
    }
    // Moves the file to its place under parent, when one is given, or else to the mapper's view of
    // its own folder. Folder, entry and identifier are replaced together at the end; any return
    // before that leaves the node reading from its old folder.
    void Rebind(DirSnapshotCreator* mapper, i_dir* parent, uint32_t tag) override {
        if (!TreeTag().empty() || !dir_) return;
        partition = tag;
        std::unique_ptr<i_dir> moved;
        if (parent) {
            moved.reset(ReopenDirectory(parent));
        } else if (mapper) {
            // The mapper works on a local tag, whose value becomes the node's partition after the
            // call.
            uint32_t t = partition;
            moved.reset(mapper->MapDirectory(dir_.get(), t, true));
            partition = t;
        }
        if (!moved) return;
        // The name must be taken while dir_ is still the old folder, since Name may look the entry
        // up there. It is what finds the file again in the new folder.
        const std::u16string name = Name();
        if (name.empty()) return;
        std::unique_ptr<i_dir::iterator> e(moved->FindEntry(name.c_str()));
        moved->ResetError();
        if (!e || e->Failed()) return;  // not there: the file stays where it was
        std::unique_ptr<file_identifier> id(e->GetIdentifier());
        if (!id) return;
        dir_ = std::move(moved);
        entry_ = std::move(e);
        id_ = std::move(id);
        ForgetTreeTag();
    }

private:
    std::unique_ptr<i_dir> dir_;
    std::unique_ptr<file_identifier> id_;
    std::unique_ptr<i_dir::iterator> entry_;
    std::u16string path_;
};

}  // namespace

// A folder in one of three states. Without children and with empty_ false it stands for the whole
// real folder, read when listed; with children it holds just those; with empty_ true it lists
// nothing. Adding a child to a whole folder without Expand would therefore drop the rest of its
// entries from the selection.
class SelectedDir final : public SelNode {
public:
    // directory is owned; name and kind come from the entry that led here,
    // when there is one.
    SelectedDir(i_dir* directory, FilterPtr filter, const std::u16string& prefix, uint32_t tag,
                const char16_t* name = nullptr, uint32_t kind = FileType::Unknown)
        : dir_(directory), filter_(std::move(filter)) {
        partition = tag;
        if (dir_) {
            self_.reset(dir_->GetOwnEntry());
            if (self_ && self_->Failed()) self_.reset();
            dir_->ResetError();
        }
        const char16_t* native = dir_ ? dir_->GetNativePath() : nullptr;
        // The name falls back from the entry that led here to the folder's own entry, then to the
        // native path, then to "/", so it does not end up empty.
        name_ = name ? Text(name) : (self_ ? Text(self_->GetName()) : std::u16string());
        if (name_.empty()) name_ = native ? Text(native) : u"/";
        display_ = self_ && self_->GetSecondaryName() && *self_->GetSecondaryName() && !name
                       ? Text(self_->GetSecondaryName())
                       : name_;
        kind_ = kind != FileType::Unknown ? kind
                : self_                   ? self_->GetType()
                                          : FileType::DriveLetterRoot;
        // A node of this class keeps a folder kind even when its entry reports a file's.
        if (kind_ < FileType::Directory) kind_ = FileType::Directory;
        // The prefix has to end with its separator, which is repeated after the name: "/a/" and
        // "b" give "/a/b/", and that in turn is the prefix for the children.
        path_ = prefix.empty() ? (native ? Text(native) : std::u16string())
                               : prefix + name_ + prefix.back();
    }
    // The root of a tree: over the program's mount root (its folder 138)
    // when there is one, the tops as children.
    static std::shared_ptr<SelectedDir> MakeRoot(FilterPtr filter) {
        i_dir* top = nullptr;
        if (rio_dir* mount = ProgramMountRoot()) {
            top = mount->OpenKnownFolder(FileType::DriveLetterRoot);
            mount->ResetError();
        }
        // Without a mount root top is null and the root has no real folder, so code that uses dir_
        // has to test it first. The new node owns top.
        auto root = std::make_shared<SelectedDir>(top, std::move(filter), u"", 0);
        root->root_ = true;
        root->kind_ = FileType::DriveLetterRoot;
        return root;
    }

    i_dir::iterator* SourceEntry() override { return self_.get(); }
    bool IsInside(i_dir* d) override {
        return !root_ && d && dir_ && d->CompareDirectory(dir_.get()) == 1;
    }
    // The root equals another root and also the folder node that IsMountRoot accepts, whichever
    // side is asked. CreateSelectionDir relies on this to recognise a chosen mount root.
    bool IsSame(SelNode& other) override {
        auto* o = dynamic_cast<SelectedDir*>(&other);
        if (!o) return false;
        if (root_) return o->root_ || IsMountRoot(*o);
        if (o->root_) return o->IsMountRoot(*this);
        return dir_ && o->dir_ && dir_->CompareDirectory(o->dir_.get()) == 0;
    }
    const file_identifier* Identifier() override {
        if (!id_ && self_) id_.reset(self_->GetIdentifier());
        return id_.get();
    }
    si_file* OpenFile(bool) override { return nullptr; }
    // The parent comes back without children and so stands for the whole folder; the caller has to
    // add the node to it before it is listed or merged.
    NodePtr MakeParent(const FilterPtr& filter, SelectedDir*) override {
        if (root_ || !dir_) return nullptr;
        std::unique_ptr<i_dir> up(dir_->OpenDirectory(u".."));
        dir_->ResetError();
        // The top of a volume is its own parent.
        if (!up || up->CompareDirectory(dir_.get()) != 1) return nullptr;
        return std::make_shared<SelectedDir>(up.release(), filter, u"", 0);
    }
    std::shared_ptr<SelectedDir> AsDirectory() override {
        return std::static_pointer_cast<SelectedDir>(shared_from_this());
    }
    Common::Error BackupInto(const backup_context& context) override {
        // The root and the kinds 138 to 141 answer with success and write nothing, so a walk goes
        // on to what lies below them.
        if (root_ || (kind_ >= 138 && kind_ <= 141)) return Common::Error();
        backup_context c = context;
        c.contents = nullptr;  // a folder's
        return backup_entry(dir_.get(), nullptr, c);
    }
    Common::Error LastError() override {
        if (self_ && self_->Failed()) return self_->Error();
        if (dir_ && dir_->Failed()) return dir_->Error();
        return Common::Error();
    }
    // Name masks are not applied to folders: a folder that fails an include list may still hold
    // files that match it. Junctions and directory links are left out before the process is asked,
    // and even when there is none.
    bool Accept(FileFilterer* filterer, const MaskList*, bool) override {
        if (kind_ == SelKind::Junction || kind_ == SelKind::DirectoryLink) return false;
        if (!filterer) return true;
        return filterer->AcceptDirectory(partition, dir_.get(), self_.get(), path_, name_);
    }
    i_dir* Directory() override { return dir_.get(); }
    std::u16string Name() override { return name_; }
    std::u16string DisplayName() override { return display_; }
    uint32_t Kind() override { return kind_; }
    const std::u16string& Path() override { return path_; }

    std::pair<i_dir*, file_identifier*> Locate() override {
        if (!dir_) return {nullptr, nullptr};
        auto located = dir_->Resolve(nullptr);
        dir_->ResetError();
        return located;
    }
    // The folder is mapped before its children, because they are looked up in the folder it has by
    // then. A folder that the mapper does not map keeps its old one, and its children are still
    // visited. A folder of a tagged tree stops the descent, so nothing below it moves.
    void Rebind(DirSnapshotCreator* mapper, i_dir* parent, uint32_t tag) override {
        if (!TreeTag().empty()) return;
        partition = tag;
        if (!root_ && dir_ && mapper && !path_.empty()) {
            uint32_t t = partition;
            if (i_dir* moved = mapper->MapSubdirectory(dir_.get(), parent, t, name_, true)) {
                dir_.reset(moved);
                // Identifier builds id_ only while it is empty, so the one made from the old
                // folder has to go before the call below makes it anew from the new self_.
                id_.reset();
                self_.reset(dir_->GetOwnEntry());
                if (self_ && self_->Failed()) self_.reset();
                dir_->ResetError();
                ForgetTreeTag();
                Identifier();
            }
            partition = t;
        }
        for (const auto& child : children_) {
            // With partition 0, which is what CreateSelectionDir gives the root, the children get
            // no parent folder and are mapped on their own; otherwise they are found within this
            // one.
            if (partition == 0)
                child->Rebind(mapper, nullptr, 0);
            else
                child->Rebind(mapper, dir_.get(), partition);
        }
    }

    // The constructor is given no folder, and the fields are copied by hand, so name, path and
    // kind stay those of this node instead of being derived again. The filter is shared with the
    // copy, not cloned.
    NodePtr CopyForThread(bool plain_only) override {
        auto copy = std::make_shared<SelectedDir>(nullptr, filter_, u"", partition);
        if (dir_) {
            if (plain_only && typeid(*dir_) != typeid(posix_dir)) return nullptr;
            copy->dir_.reset(ReopenDirectory(dir_.get()));
            if (!copy->dir_) return nullptr;
            if (self_) {
                copy->self_.reset(copy->dir_->GetOwnEntry());
                if (copy->self_ && copy->self_->Failed()) copy->self_.reset();
            }
            copy->dir_->ResetError();
        }
        copy->name_ = name_;
        copy->path_ = path_;
        copy->display_ = display_;
        copy->kind_ = kind_;
        // Without this a cleared folder would come back in the copy as a whole one.
        copy->empty_ = empty_;
        copy->root_ = root_;
        for (const auto& child : children_) {
            NodePtr c = child->CopyForThread(plain_only);
            // One child that cannot be copied fails the whole copy; skipping it would silently
            // drop a choice.
            if (!c) return nullptr;
            copy->children_.push_back(std::move(c));
        }
        return copy;
    }

    // The root's relation: a folder node of the root's tree and of kind
    // 138 over the same directory as the root. A folder that merely lacks
    // a self entry (and so reads as kind 138) is not the mount root.
    bool IsMountRoot(SelectedDir& node) {
        if (!root_ || node.root_ || !dir_ || !node.dir_) return false;
        if (node.Kind() != FileType::DriveLetterRoot || node.TreeTag() != TreeTag()) return false;
        const int32_t r = dir_->CompareDirectory(node.dir_.get());
        dir_->ResetError();
        return r == 0;
    }
    // Folders of different trees never contain one another.
    bool Contains(SelNode& node) {
        if (root_) return true;
        if (TreeTag() != node.TreeTag()) return false;
        return node.IsInside(dir_.get());
    }
    // The root, or a node without a folder, compares by name, which is weaker than an identifier;
    // Add therefore confirms a match with IsSame.
    int32_t CompareEntries(SelNode& a, SelNode& b) {
        if (root_ || !dir_) return a.Name() == b.Name() ? 0 : 1;
        return dir_->CompareIdentifiers(a.Identifier(), b.Identifier());
    }
    void AddChild(NodePtr node) {
        children_.push_back(std::move(node));
        empty_ = false;
    }
    // Leaves the folder listing nothing, not the whole real folder; a later AddChild ends that
    // state.
    void Clear() {
        children_.clear();
        empty_ = true;
    }
    const std::vector<NodePtr>& ChildList() const { return children_; }
    const FilterPtr& Filter() const { return filter_; }
    bool Root() const { return root_; }

    // foreign: a folder of a tagged tree whose entries belong to another
    // tree lists them merged as roots of their own.
    std::unique_ptr<NodeIterator> Children(bool foreign);
    // Writes a whole folder out as nodes for the entries its filter keeps, so that a choice below
    // can be merged into the entry it belongs to. A folder that has children already is left
    // alone, as is the root.
    void Expand() {
        if (!children_.empty() || root_) return;
        std::vector<NodePtr> found;
        for (auto it = Children(true); it && it->IsValid(); it->Next())
            found.push_back(it->Current());
        for (auto& n : found) AddChild(std::move(n));
    }
    bool Add(const NodePtr& node);

private:
    void MergeFilter(const SelectedDir& other) {
        // No filter means that everything is kept, so there is nothing to widen.
        if (!filter_) return;
        if (!other.filter_) {
            // The union with everything is everything.
            filter_.reset();
            return;
        }
        FilterPtr merged = filter_->Clone();
        merged->Merge(*other.filter_);
        filter_ = merged;
    }

    std::unique_ptr<i_dir> dir_;
    std::unique_ptr<file_identifier> id_;
    std::unique_ptr<i_dir::iterator> self_;
    std::vector<NodePtr> children_;
    FilterPtr filter_;
    std::u16string name_, path_, display_;
    uint32_t kind_ = FileType::DriveLetterRoot;
    // Tells a cleared folder from a whole one, since neither has children.
    bool empty_ = false;
    bool root_ = false;
};

namespace {

// The parent is the folder the file already holds, so nothing has to be opened above it, and the
// file's partition carries over.
NodePtr SelectedFile::MakeParent(const FilterPtr& filter, SelectedDir*) {
    if (!dir_) return nullptr;
    auto parent =
        std::make_shared<SelectedDir>(ReopenDirectory(dir_.get()), filter, u"", partition);
    return parent;
}

// A node for an entry met while reading a folder.
NodePtr NodeFromEntry(i_dir* d, i_dir::iterator* entry, const FilterPtr& filter,
                      const std::u16string& prefix, uint32_t tag) {
    // A folder that cannot be opened falls through and becomes a file node, so it stays in the
    // listing. An entry without an identifier gives null, and the iterators pass over it.
    const uint32_t kind = entry->GetType();
    if (kind >= FileType::Directory) {
        i_dir* sub = d->OpenDirectoryAt(entry);
        d->ResetError();
        if (sub)
            return std::make_shared<SelectedDir>(sub, filter, prefix, tag, entry->GetName(), kind);
    }
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    if (!id) return nullptr;
    return std::make_shared<SelectedFile>(d, id.get(), prefix, tag);
}

// Walks a copy of the list, so the folder may gain or lose children during the walk; the nodes
// themselves are shared.
class ChildrenIterator final : public NodeIterator {
public:
    explicit ChildrenIterator(std::vector<NodePtr> list) : list_(std::move(list)) {}
    void Next() override { ++at_; }
    bool IsValid() override { return at_ < list_.size(); }
    NodePtr Current() override { return IsValid() ? list_[at_] : nullptr; }

private:
    std::vector<NodePtr> list_;
    size_t at_ = 0;
};

// The entries of a real folder that its filter keeps, one node at a time.
class CommonSelNodeIterator final : public NodeIterator {
public:
    CommonSelNodeIterator(i_dir* directory, FilterPtr filter, uint32_t tag, std::u16string prefix)
        : directory_(directory), filter_(std::move(filter)), tag_(tag), prefix_(std::move(prefix)) {
        if (directory_) entries_.reset(directory_->Iterate());
        Skip();
    }
    void Next() override {
        current_.reset();
        if (entries_) entries_->Next();
        Skip();
    }
    bool IsValid() override { return entries_ && entries_->Succeeded(); }
    NodePtr Current() override { return current_; }
    // EndOfFile is how a listing ends normally; any other error means that entries may be missing.
    Common::Error LastError() override {
        if (!entries_ || entries_->Succeeded() || entries_->ErrorCode() == PErr::EndOfFile)
            return Common::Error();
        return entries_->Error();
    }

private:
    // Moves on to the next entry that gives a node and passes the filter, starting with the one it
    // stands on. The constructor calls it too, because the first entry may be filtered out. At the
    // end current_ is null and the state of entries_ makes IsValid false.
    void Skip() {
        while (entries_ && entries_->Succeeded()) {
            current_ = NodeFromEntry(directory_, entries_.get(), filter_, prefix_, tag_);
            if (current_ && !(filter_ && filter_->Excludes(*current_, nullptr, true))) return;
            current_.reset();
            entries_->Next();
        }
    }

    // Borrowed from the SelectedDir that made the iterator; that node must outlive it and keep its
    // folder meanwhile.
    i_dir* directory_;
    std::unique_ptr<i_dir::iterator> entries_;
    NodePtr current_;
    FilterPtr filter_;
    uint32_t tag_;
    std::u16string prefix_;
};

Common::Error AddToRoots(std::vector<NodePtr>& roots, const NodePtr& node, const FilterPtr& filter,
                         int depth = 0);

// The entries of a folder of a tagged tree that lie in other trees: each
// merged into a list of roots of its own.
class ForeignChildrenIterator final : public NodeIterator {
public:
    // Reads the folder to its end at once, since a later entry may merge into a root that an
    // earlier one made, and no root is complete before that. Filtered entries are dropped before
    // any chain is built for them.
    ForeignChildrenIterator(i_dir* directory, const FilterPtr& filter) {
        if (!directory) return;
        std::unique_ptr<i_dir::iterator> entries(directory->Iterate());
        for (; entries && entries->Succeeded(); entries->Next()) {
            NodePtr n = NodeFromEntry(directory, entries.get(), filter, u"", 0);
            if (!n || (filter && filter->Excludes(*n, nullptr, true))) continue;
            (void)AddToRoots(list_, n, filter);
        }
        directory->ResetError();
    }
    void Next() override { ++at_; }
    bool IsValid() override { return at_ < list_.size(); }
    NodePtr Current() override { return IsValid() ? list_[at_] : nullptr; }

private:
    std::vector<NodePtr> list_;
    size_t at_ = 0;
};

}  // namespace

std::unique_ptr<NodeIterator> SelectedDir::Children(bool foreign) {
    if (children_.empty() && !empty_ && !root_) {
        auto common =
            std::make_unique<CommonSelNodeIterator>(dir_.get(), filter_, partition, path_);
        // The first kept entry decides for the whole folder: if its tag differs from the folder's,
        // the listing starts over and its entries are merged as roots.
        if (foreign && common->IsValid() && !TreeTag().empty()) {
            NodePtr first = common->Current();
            if (first && first->TreeTag() != TreeTag())
                return std::make_unique<ForeignChildrenIterator>(dir_.get(), filter_);
        }
        return common;
    }
    return std::make_unique<ChildrenIterator>(children_);
}

// Merges node into this folder, or returns false when it is neither this folder nor below it, so a
// caller can offer it to one folder after another. A node below goes to the child that can take
// it; otherwise the folders missing in between are built. The same folder is merged by state:
// whole or with chosen children. Ownership of what is merged is shared through NodePtr.
bool SelectedDir::Add(const NodePtr& node) {
    if (auto mount = root_ ? node->AsDirectory() : nullptr; mount && IsMountRoot(*mount)) {
        // The mount root chosen itself: each of its drives (or what was
        // chosen of it) becomes a top of the tree.
        std::vector<NodePtr> tops;
        for (auto it = mount->Children(true); it && it->IsValid(); it->Next())
            if (NodePtr n = it->Current()) tops.push_back(std::move(n));
        for (const auto& n : tops) Add(n);
        return true;
    }
    if (Contains(*node)) {
        // If this folder was whole, its entries must stand as children first; a single added child
        // would otherwise replace them all.
        Expand();
        for (const auto& child : children_) {
            if (auto d = child->AsDirectory()) {
                if (d->Add(node)) return true;
            } else if (!node->AsDirectory() && CompareEntries(*child, *node) == 0 &&
                       child->IsSame(*node)) {
                return true;  // chosen twice
            }
        }
        // The chain grows upwards by one folder a call. When /a holds x and /a/b/c.txt is added,
        // c.txt is wrapped in /a/b and that in a second /a, which is the same folder as this one,
        // so its child b joins x. A parent of kind 138 is not put in between.
        NodePtr parent = root_ ? nullptr : node->MakeParent(filter_, this);
        if (parent && parent->Kind() != FileType::DriveLetterRoot && !parent->IsSame(*node)) {
            parent->AsDirectory()->AddChild(node);
            return Add(parent);
        }
        AddChild(node);
        return true;
    }
    auto other = node->AsDirectory();
    if (other && IsSame(*other)) {
        // Both are whole folders, so only their filters differ, and the union of these keeps what
        // either choice kept.
        if (children_.empty() && other->children_.empty()) {
            MergeFilter(*other);
        } else if (children_.empty()) {
            Expand();
            std::vector<NodePtr> theirs = std::move(other->children_);
            other->children_.clear();
            for (const auto& c : theirs) Add(c);
        } else if (other->children_.empty()) {
            // The other folder is whole, so its listing becomes the base, and the earlier choices
            // are added back in case its filter leaves them out. The children have to be moved
            // away and empty_ cleared before Expand, which does nothing while there are children
            // and lists nothing for a cleared folder.
            filter_ = other->filter_;
            std::vector<NodePtr> mine = std::move(children_);
            children_.clear();
            empty_ = false;
            Expand();
            for (const auto& c : mine) Add(c);
        } else {
            for (auto& c : other->children_) children_.push_back(std::move(c));
            // Without children other now reads as a whole folder, so it must not be used as a
            // selection after the merge.
            other->children_.clear();
            empty_ = false;
            MergeFilter(*other);
        }
        return true;
    }
    return false;
}

namespace {

// Wraps the node in its parents until a folder of a container kind is reached or there is no
// parent: /a/b.txt gives / with child a, which has child b.txt. A parent holds just the node it
// was made for. A file gets its folder even if its kind were in the container range, as the top
// has to be a folder.
NodePtr BuildChainToTop(NodePtr node, const FilterPtr& filter) {
    while (!IsContainer(node->Kind()) || !node->AsDirectory()) {
        NodePtr parent = node->MakeParent(filter, nullptr);
        if (!parent) break;
        parent->AsDirectory()->AddChild(node);
        node = parent;
    }
    return node;
}

NodePtr NodeFromItem(i_dir* d, const file_identifier* id, const FilterPtr& filter);

// The masks that the folder of node reports ("GTMS") as a filter over the
// tree filter; the tree filter itself when it reports none.
FilterPtr ReportedMasks(SelNode& node, const FilterPtr& filter) {
    MaskList masks;
    MasksMessage m;
    m.masks = &masks;
    if (node.Control(&m) || masks.empty()) return filter;
    // The tree filter stays inside, so a file that passes the masks is still put to the process.
    return std::make_shared<SelNodeSubFilterImpl>(filter, std::move(masks), m.include != 0);
}

// The root of a POSIX view is kept, emptied, beside the folders and files
// its entries stand for, each merged where it really lives.
Common::Error ExpandPosixView(std::vector<NodePtr>& roots, const std::shared_ptr<SelectedDir>& view,
                              const FilterPtr& filter, int depth) {
    // Asked without merging foreign entries, because the loop below has to locate them one by one
    // and read the masks they report.
    auto it = view->Children(false);
    if (Common::Error e = it->LastError()) return e;
    NodePtr first = it->IsValid() ? it->Current() : nullptr;
    roots.push_back(view);
    // Entries of the view's own tree are listed by the view itself.
    if (!first || (first->AsDirectory() && first->TreeTag() == view->TreeTag()))
        return Common::Error();
    // The first entry's form decides for the whole view whether entries are asked for masks.
    const bool first_is_directory = first->AsDirectory() != nullptr;
    for (; it->IsValid(); it->Next()) {
        NodePtr entry = it->Current();
        if (!entry) continue;
        auto located = entry->Locate();
        std::unique_ptr<i_dir> where(located.first);
        std::unique_ptr<file_identifier> id(located.second);
        Common::Error e;
        if (where) {
            // The masks come from the view's entry, while the node is built at the real place, so
            // they are read here and travel with the node as its filter.
            const FilterPtr f = first_is_directory ? ReportedMasks(*entry, filter) : filter;
            e = AddToRoots(roots, NodeFromItem(where.get(), id.get(), f), filter, depth + 1);
        } else {
            e = AddToRoots(roots, entry, filter, depth + 1);
        }
        if (e) return e;
    }
    // A listing that breaks off would leave choices out unnoticed.
    if (Common::Error e = it->LastError()) return e;
    // The entries now stand as roots of their own; a view left whole would list them a second
    // time. It is cleared only after the listing ended without an error.
    view->Clear();
    return Common::Error();
}

// A root that already contains the node takes it in. Otherwise a view root is expanded, and any
// other node is chained up to its top, which joins an equal root or becomes a new one. The filter
// goes to the parents built on the way.
Common::Error AddToRoots(std::vector<NodePtr>& roots, const NodePtr& node, const FilterPtr& filter,
                         int depth) {
    for (const auto& r : roots)
        if (auto d = r->AsDirectory())
            if (d->Contains(*node) && d->Add(node)) return Common::Error();
    // From depth 8 on a view root is handled like an ordinary folder, which ends the mutual
    // recursion with ExpandPosixView.
    if (auto d = node->AsDirectory();
        d && node->Kind() == SelKind::PosixViewRoot && depth < kMaxViewDepth)
        return ExpandPosixView(roots, d, filter, depth);
    NodePtr top = BuildChainToTop(node, filter);
    // Contains means strictly below, so a root folder that is chosen itself after something inside
    // it gets past the first loop and is merged here.
    for (const auto& r : roots)
        if (auto d = r->AsDirectory())
            if (d->TreeTag() == top->TreeTag() && d->IsSame(*top) && d->Add(top))
                return Common::Error();
    roots.push_back(top);
    return Common::Error();
}

// ---------------------------------------------------------------------------
// The view.

class SIdentifier final : public file_identifier {
public:
    // Holds the node by shared pointer, so the node lives as long as any identifier of it, and
    // clones name the same node.
    explicit SIdentifier(NodePtr node) : node(std::move(node)) {}
    file_identifier* Clone() const override { return new SIdentifier(node); }
    const void* ClassTag() const noexcept override { return &kTag; }
    // The tag is checked before the cast, so an identifier of another folder class gives null.
    static NodePtr Of(const file_identifier* id) {
        if (!id || id->ClassTag() != &kTag) return nullptr;
        return static_cast<const SIdentifier*>(id)->node;
    }
    NodePtr node;
    static const int kTag;
};
// Its address is the tag, not its value. SIterator answers with the same one, which lets NodeOf
// recognise the iterators of this view.
const int SIdentifier::kTag = 0;

// Presents a walk over nodes as directory entries. Names and kind come from the node, everything
// else from its real entry. It stands on the first node once constructed, or has already ended if
// there is none.
class SIterator : public i_dir::iterator {
public:
    explicit SIterator(std::unique_ptr<NodeIterator> nodes) : nodes_(std::move(nodes)) {
        if (!nodes_ || !nodes_->IsValid()) Ended();
    }
    void Next() override {
        if (!nodes_) return Ended();
        nodes_->Next();
        if (!nodes_->IsValid()) Ended();
    }
    virtual NodePtr CurrentNode() {
        return nodes_ && nodes_->IsValid() ? nodes_->Current() : nullptr;
    }
    file_identifier* GetIdentifier() override {
        NodePtr n = CurrentNode();
        return n ? new SIdentifier(n) : nullptr;
    }
    // The text is kept in the iterator and holds until the next GetName call.
    const char16_t* GetName() override {
        NodePtr n = CurrentNode();
        name_ = n ? n->Name() : std::u16string();
        return name_.c_str();
    }
    const char16_t* GetSecondaryName() override {
        NodePtr n = CurrentNode();
        display_ = n ? n->DisplayName() : std::u16string();
        return display_.c_str();
    }
    // A node may have no real entry, as the root has without a mount root. Its numbers then read
    // as 0, and its attributes as Unknown.
    int64_t GetSize() override { return Entry() ? Entry()->GetSize() : 0; }
    int64_t GetStoredSize() override { return Entry() ? Entry()->GetStoredSize() : 0; }
    uint32_t GetType() override {
        NodePtr n = CurrentNode();
        return n ? n->Kind() : FileType::Directory;
    }
    int64_t GetModificationTime() override { return Entry() ? Entry()->GetModificationTime() : 0; }
    int64_t GetChangeTime() override { return Entry() ? Entry()->GetChangeTime() : 0; }
    int64_t GetCreationTime() override { return Entry() ? Entry()->GetCreationTime() : 0; }
    int64_t GetAccessTime() override { return Entry() ? Entry()->GetAccessTime() : 0; }
    uint32_t GetAttributes() override {
        return Entry() ? Entry()->GetAttributes() : FileAttribute::Unknown;
    }
    uint32_t GetMode() override { return Entry() ? Entry()->GetMode() : 0; }
    uint32_t GetOwner() override { return Entry() ? Entry()->GetOwner() : 0; }
    uint32_t GetGroup() override { return Entry() ? Entry()->GetGroup() : 0; }
    uint64_t GetLinkCount() override { return Entry() ? Entry()->GetLinkCount() : 0; }
    uint64_t GetFileIndex() override { return Entry() ? Entry()->GetFileIndex() : 0; }
    uint32_t GetDeviceMajor() override { return Entry() ? Entry()->GetDeviceMajor() : 0; }
    uint32_t GetDeviceMinor() override { return Entry() ? Entry()->GetDeviceMinor() : 0; }
    const char16_t* GetLinkTarget() override {
        return Entry() ? Entry()->GetLinkTarget() : nullptr;
    }
    const void* ClassTag() const noexcept override { return &SIdentifier::kTag; }

protected:
    // For SelfIterator, which has no list: nodes_ stays null and CurrentNode is overridden.
    SIterator() = default;
    // A real folder's listing that broke off ends with its own error, never
    // as a clean end: a walk would take the folder for complete.
    void Ended() {
        if (nodes_)
            if (Common::Error e = nodes_->LastError(); e && Succeeded()) return SetError(e);
        RecordFirstError(COMMON_HERE, PErr::EndOfFile);
    }
    i_dir::iterator* Entry() {
        NodePtr n = CurrentNode();
        return n ? n->SourceEntry() : nullptr;
    }

private:
    std::unique_ptr<NodeIterator> nodes_;
    std::u16string name_, display_;
};

// Stands on one node and never moves.
class SelfIterator final : public SIterator {
public:
    explicit SelfIterator(NodePtr node) : node_(std::move(node)) {}
    // The iterator stays valid after this, so a loop that waits for it to end would not stop.
    void Next() override {}
    NodePtr CurrentNode() override { return node_; }

private:
    NodePtr node_;
};

// The shared tag proves that the cast to SIterator holds; CurrentNode is virtual, so this works
// for SelfIterator as well.
NodePtr NodeOf(i_dir::iterator* at) {
    if (!at || at->ClassTag() != &SIdentifier::kTag) return nullptr;
    return static_cast<SIterator*>(at)->CurrentNode();
}

// The i_dir face of one folder node. Subfolders open as new views on the same shared nodes, and no
// selection data is copied.
class SelectionDir final : public i_dir {
public:
    explicit SelectionDir(std::shared_ptr<SelectedDir> root) : root_(std::move(root)) {}

    si_file* OpenFile(const char16_t*, bool) override { return nullptr; }
    si_file* OpenFileAt(iterator* at, bool flag) override { return Open(NodeOf(at), flag); }
    si_file* OpenFileById(const file_identifier* id, bool flag) override {
        return Open(SIdentifier::Of(id), flag);
    }
    // Searches the entries that Iterate lists, so a folder that the selection does not hold gives
    // null, with no error left behind.
    i_dir* OpenDirectory(const char16_t* name) override {
        const std::u16string n = Text(name);
        if (n == u".") return new SelectionDir(root_);
        std::unique_ptr<iterator> it(Iterate());
        for (; it && it->Succeeded(); it->Next())
            if (Text(it->GetName()) == n) return OpenDirectoryAt(it.get());
        ResetError();
        return nullptr;
    }
    i_dir* OpenDirectoryAt(iterator* at) override { return OpenNode(NodeOf(at)); }
    i_dir* OpenDirectoryById(const file_identifier* id) override {
        return OpenNode(SIdentifier::Of(id));
    }
    i_dir* OpenPathDirectory(const char16_t**) override { return nullptr; }
    iterator* Iterate() override { return new SIterator(root_->Children(true)); }
    iterator* FindEntry(const char16_t* name) override {
        const std::u16string n = Text(name);
        // The node is built anew from the real entry, so a folder found this way is whole and does
        // not carry the choices made inside it. Without a real folder the children are searched by
        // name.
        if (i_dir* real = root_->Directory()) {
            // Entries the selection does not hold are found too.
            std::unique_ptr<iterator> e(real->FindEntry(name));
            real->ResetError();
            if (!e || e->Failed()) return nullptr;
            NodePtr node =
                NodeFromEntry(real, e.get(), root_->Filter(), root_->Path(), root_->partition);
            return node ? new SelfIterator(node) : nullptr;
        }
        for (const auto& c : root_->ChildList())
            if (c->Name() == n) return new SelfIterator(c);
        return nullptr;
    }
    iterator* FindEntryById(const file_identifier* id) override {
        NodePtr n = SIdentifier::Of(id);
        return n ? new SelfIterator(n) : nullptr;
    }
    iterator* GetOwnEntry() override { return new SelfIterator(root_); }
    const char16_t* GetNativePath() override {
        path_ = root_->Path();
        return path_.c_str();
    }
    // 0 is the same folder and 1 a folder below this one. 2 covers the rest: unrelated folders, a
    // folder above this one and views of another class.
    int32_t CompareDirectory(i_dir* other) override {
        auto* o = dynamic_cast<SelectionDir*>(other);
        if (!o) return 2;
        if (o->root_ == root_ || root_->IsSame(*o->root_)) return 0;
        if (root_->Contains(*o->root_)) return 1;
        return 2;
    }
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override {
        NodePtr na = SIdentifier::Of(a), nb = SIdentifier::Of(b);
        // Two identifiers that both name no node count as equal; one that does and one that does
        // not differ.
        if (!na || !nb) return na == nb ? 0 : 1;
        return na == nb || na->IsSame(*nb) ? 0 : 1;
    }
    bool IsCaseSensitive() override { return true; }
    void Control(control_message* message) override {
        if (message && message->tag == SelTag::TreeTag) {
            static_cast<TreeTagMessage*>(message)->text = root_->TreeTag();
            return ResetError();
        }
        if (message &&
            (message->tag == ControlTag::Device || message->tag == ControlTag::VolumeIdentity)) {
            // The folder's device, so that the backup keeps hard links
            // between folders of one volume as links, and its volume's
            // identity, so that a restore finds the volume again.
            Common::Error e = root_->Control(message);
            if (e) return SetError(e);
            return ResetError();
        }
        if (message && message->tag == ControlTag::Backup) {
            auto* m = static_cast<BackupEntryMessage*>(message);
            // Without an entry the folder itself is backed up; an identifier of another class
            // yields no node and ends in NotFound.
            NodePtr n = m->entry ? SIdentifier::Of(m->entry) : NodePtr(root_);
            if (!n) return RecordError(COMMON_HERE, PErr::NotFound);
            Common::Error e = n->BackupInto(m->context);
            if (e) return SetError(e);
            return ResetError();
        }
        RecordError(COMMON_HERE, PErr::NotSupported);
    }

    i_dir* CopyForThread(bool plain_only) {
        NodePtr copy = root_->CopyForThread(plain_only);
        auto d = copy ? copy->AsDirectory() : nullptr;
        return d ? new SelectionDir(d) : nullptr;
    }

private:
    si_file* Open(const NodePtr& node, bool flag) {
        if (!node) {
            RecordError(COMMON_HERE, PErr::NotFound);
            return nullptr;
        }
        si_file* f = node->OpenFile(flag);
        // A folder node gives null without an error of its own, so OpenError is recorded; the
        // caller would otherwise see null from a view that reports success.
        if (!f) {
            Common::Error e = node->LastError();
            if (e)
                SetError(e);
            else
                RecordError(COMMON_HERE, PErr::OpenError);
        }
        return f;
    }
    i_dir* OpenNode(const NodePtr& node) {
        auto d = node ? node->AsDirectory() : nullptr;
        return d ? new SelectionDir(d) : nullptr;
    }

    std::shared_ptr<SelectedDir> root_;
    std::u16string path_;
};

NodePtr NodeFromItem(i_dir* d, const file_identifier* id, const FilterPtr& filter) {
    // No identifier means the folder d itself. It is reopened, as d stays with the caller.
    if (!id) return std::make_shared<SelectedDir>(ReopenDirectory(d), filter, u"", 0);
    std::unique_ptr<i_dir::iterator> e(d->FindEntryById(id));
    d->ResetError();
    // A folder entry that cannot be opened is kept as a file node, so the choice is not lost.
    if (e && e->Succeeded() && e->GetType() >= FileType::Directory) {
        if (i_dir* sub = d->OpenDirectoryById(id))
            return std::make_shared<SelectedDir>(sub, filter, u"", 0, nullptr, e->GetType());
        d->ResetError();
    }
    return std::make_shared<SelectedFile>(d, id, u"", 0);
}

}  // namespace

i_dir* CreateSelectionDir(std::vector<SelectionItem>& items, FileFilterer* filterer,
                          Common::Error* error, DirSnapshotCreator* mapper) {
    // The caller owns the returned view. Null is returned when a choice cannot be merged, with the
    // reason in error if one was passed; choices that are passed over raise no error, so the view
    // may come back empty.
    if (error) error->Reset();
    FilterPtr filter = std::make_shared<SelNodeFilterImpl>(filterer);
    std::vector<NodePtr> roots;
    for (SelectionItem& item : items) {
        if (!item.directory) continue;
        if (item.identifier) {
            // A choice whose entry has gone since is skipped.
            std::unique_ptr<i_dir::iterator> e(
                item.directory->FindEntryById(item.identifier.get()));
            item.directory->ResetError();
            if (!e || e->Failed()) continue;
        }
        NodePtr node = NodeFromItem(item.directory.get(), item.identifier.get(), filter);
        const uint32_t kind = node->Kind();
        // Read from a folder, such a link would be left out by Accept; chosen explicitly, it
        // stands for its target.
        if (kind == SelKind::Junction || kind == SelKind::DirectoryLink) {
            // A chosen link is followed to the folder it names.
            auto located = node->Directory() ? node->Directory()->Resolve(nullptr)
                                             : std::pair<i_dir*, file_identifier*>{};
            // A link that leads nowhere stays a node of its own. The identifier part of the answer
            // is not needed, but it is owned here and has to be freed.
            if (located.first) {
                node = std::make_shared<SelectedDir>(located.first, filter, u"", 0);
                delete located.second;
            }
        }
        if (Common::Error e = AddToRoots(roots, node, filter)) {
            if (error) *error = e;
            return nullptr;
        }
    }
    auto root = SelectedDir::MakeRoot(filter);
    // The roots were merged with one another when they were collected, so they are hung on
    // directly. Only a chosen mount root goes through Add, which puts its drives in its place.
    for (auto& r : roots) {
        if (root->IsSame(*r))
            root->Add(r);
        else
            root->AddChild(r);
    }
    // Done last, when the tree is complete, so that merging compared the folders as they were
    // chosen and the mapper is run over the finished tree.
    if (mapper) root->Rebind(mapper, nullptr, 0);
    return new SelectionDir(root);
}

// Null when view is not a selection or a folder in it refuses the copy. The caller owns the
// result.
i_dir* CopySelectionDir(i_dir* view, bool plain_only) {
    auto* selection = dynamic_cast<SelectionDir*>(view);
    return selection ? selection->CopyForThread(plain_only) : nullptr;
}

bool ResolvePath(i_dir* root, const std::u16string& path, std::unique_ptr<i_dir>& directory,
                 std::unique_ptr<file_identifier>& identifier) {
    // Names an entry by its holding folder and an identifier, or a folder by itself with a null
    // identifier. The two outputs are to be used only when the result is true.
    directory.reset();
    identifier.reset();
    if (!root) return false;
    // Trailing separators are cut off so that "/a/b/" is looked up as entry b. A path made of
    // nothing else, such as "/", becomes empty and is opened as a folder further down.
    std::u16string p = path;
    while (!p.empty() && root->IsSeparator(p.back())) p.pop_back();
    const char16_t* rest = p.c_str();
    std::unique_ptr<i_dir> holder(p.empty() ? nullptr : root->OpenPathDirectory(&rest));
    root->ResetError();
    std::unique_ptr<i_dir::iterator> entry;
    if (holder && rest && *rest) {
        entry.reset(holder->FindEntry(rest));
        holder->ResetError();
        if (entry && entry->Failed()) entry.reset();
    }
    // Reached when the path has no last name to look up or no entry was found for it; the path as
    // given is then tried as a folder.
    if (!entry) {
        std::unique_ptr<i_dir> sub(root->OpenDirectory(path.c_str()));
        root->ResetError();
        if (!sub) return false;
        // Some folders open whatever the path (a local folder object checks
        // nothing, an archive gives a stand-in folder): one whose own entry
        // is not found names nothing, and a choice of it must be passed
        // over rather than taken for an empty folder.
        std::unique_ptr<i_dir::iterator> self(sub->GetOwnEntry());
        if (!self && sub->ErrorCode() == PErr::NotFound) return false;
        sub->ResetError();
        directory = std::move(sub);
        return true;
    }
    // An entry that yields no identifier counts as not found, because a null identifier would mean
    // the holding folder itself.
    identifier.reset(entry->GetIdentifier());
    directory = std::move(holder);
    return identifier != nullptr;
}

}  // namespace Archive

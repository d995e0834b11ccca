// A small file system for the tests of the directory views and the backup
// and restore runs (the real drivers come separately): the tree lives in
// memory with everything the two views can ask of a driver (attributes,
// modes, owners, hard and symbolic links, device nodes, short names,
// security data), and its own backup and restore objects: attributes, data
// in pieces, times. Faults can be injected, and a test can supply its own
// backup and restore objects. The flavour (Windows or POSIX view) is the
// template argument; the Windows flavour folds case like FAT.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/filesys/backup_objects.h"
#include "file/filesys/errors.h"
#include "file/filesys/posix_view.h"
#include "file/filesys/windows_view.h"
#include "file/the_identifier.h"
#include "processor/byte_order.h"

namespace FsTest {

namespace Err = Processor::Err;
using Dir = FileSystemDriver::DirectoryObject;

// One entry of the tree, of any kind; a name is not part of it but belongs to the parent
// directory. That is what lets several names share one node, with links counting them. The maps
// children and names hold the same keys, and Attach and Detach change both together. The code
// relies on the numeric order of kind: values from FileType::Directory up are treated as
// directories.
struct Node {
    uint32_t kind = FileType::Directory;
    std::map<std::u16string, uint32_t> children;     // key: folded name
    std::map<std::u16string, std::u16string> names;  // key -> name as given
    std::string data;
    uint32_t attributes = 0;
    uint32_t mode = 0755;
    uint32_t uid = 0, gid = 0;
    uint32_t major = 0, minor = 0;
    std::u16string target;  // symbolic link
    std::u16string short_name;
    std::string security;
    int64_t modified = 1000, created = 2000;
    uint32_t links = 1;
};

// The driver owns this state, while its iterators, files, directories and backup and restore
// objects hold a reference to it, so none of them may outlive the driver. Tests set the switches
// and read the counters here directly.
struct TreeState {
    std::map<uint32_t, Node> nodes;
    // Starts at 1 because 0 is the root, which the driver's constructor creates.
    uint32_t next = 1;
    bool fold = false;
    bool backup = true;
    bool restore = true;
    uint32_t piece = 3000;             // bytes per data piece of a backup
    // The default is the largest 64-bit value, which no real restore reaches, so nothing fails
    // unless a test lowers it.
    uint64_t fail_restore_at = ~0ull;  // the restore object fails once past this many data bytes
    int make_files_first = 0;
    // The flags of the latest request for each kind of object, noted even when a factory supplies
    // the object.
    uint32_t last_backup_flags = 0, last_restore_flags = 0;
    // A test's own objects (null answers: the tree's).
    std::function<FileSystemDriver::BackupObject*(uint32_t id)> backup_factory;
    // Both factories may be left empty; a test that sets one can still return null for the ids it
    // does not care about.
    std::function<FileSystemDriver::RestoreObject*(uint32_t id)> restore_factory;
    // The open file object of each file, shared by its adapters like a
    // real driver's.
    std::map<uint32_t, FileSystemDriver::FileObject*> open;

    // Folds a to z only, and only when fold is set. Every lookup and change of the maps must use
    // this form: Report.doc is stored under REPORT.DOC on a folding tree.
    std::u16string Key(std::u16string n) const {
        if (fold)
            for (char16_t& c : n)
                if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        return n;
    }
    uint32_t Add(uint32_t parent, const std::u16string& name, Node n) {
        uint32_t id = next++;
        // The node is stored before it gets a name, so a name made through here always leads to an
        // existing node.
        nodes[id] = std::move(n);
        Attach(parent, name, id);
        return id;
    }
    // Writes the same key into both maps, one for the id and one for the spelling to show. A key
    // already present is redirected to the new id and takes the new spelling. The link count is
    // left to the caller.
    void Attach(uint32_t parent, const std::u16string& name, uint32_t id) {
        Node& p = nodes.at(parent);
        p.children[Key(name)] = id;
        p.names[Key(name)] = name;
    }
    // Removes the name only and does nothing if it is absent. The caller decides whether the node
    // goes too, because it may have other names.
    void Detach(uint32_t parent, const std::u16string& name) {
        Node& p = nodes.at(parent);
        p.children.erase(Key(name));
        p.names.erase(Key(name));
    }
    // Raises NotFound for an unknown name, so callers can use the id at once. Use Has where a
    // missing name is a normal case.
    uint32_t Child(uint32_t parent, const std::u16string& name) const {
        const Node& p = nodes.at(parent);
        auto it = p.children.find(Key(name));
        if (it == p.children.end()) FileSys::Raise(COMMON_HERE, Err::NotFound);
        return it->second;
    }
    bool Has(uint32_t parent, const std::u16string& name) const {
        return nodes.at(parent).children.count(Key(name)) != 0;
    }
    // Test access by a path of names from the root.
    uint32_t At(const std::vector<std::u16string>& path) const {
        // Starts at the root, so an empty path gives 0, and each further name is looked up in the
        // directory found before it.
        uint32_t id = 0;
        for (const auto& n : path) id = Child(id, n);
        return id;
    }
    uint32_t AddFile(uint32_t parent, const std::u16string& name, const std::string& data) {
        Node n;
        n.kind = FileType::Regular;
        n.data = data;
        n.attributes = FileAttribute::Archive;
        n.mode = 0644;
        return Add(parent, name, n);
    }
    // The kind and the mode 0755 come from the defaults of Node.
    uint32_t AddDir(uint32_t parent, const std::u16string& name) {
        Node n;
        n.attributes = FileAttribute::Folder;
        return Add(parent, name, n);
    }
};

// Stores only the directory id and the folded keys, and looks up everything else on demand.
// Attribute changes therefore show at once, but an entry detached during the walk makes the
// checked lookups throw.
class TreeIterator : public FileSystemDriver::IteratorObject {
public:
    TreeIterator(TreeState& s, uint32_t dir, std::vector<std::u16string> keys)
        : s_(s), dir_(dir), keys_(std::move(keys)) {}
    void Next() override {
        // Moves first and tests after, so the last entry is still delivered and the step beyond it
        // raises EndOfFile.
        if (++at_ >= keys_.size()) FileSys::Raise(COMMON_HERE, Err::EndOfFile);
    }
    file_identifier* MakeId() override { return new the_identifier(Name(), nullptr, 0); }
    // Gives the name in its original spelling, not the key. The pointer is into the tree, so it
    // lasts only until that name is detached or changed.
    const char16_t* Name() override { return s_.nodes.at(dir_).names.at(keys_.at(at_)).c_str(); }
    uint64_t Size() override { return N().data.size(); }
    uint64_t AllocatedSize() override { return N().data.size(); }
    uint32_t Kind() override { return N().kind; }
    int64_t ModifyTime() override { return N().modified; }
    int64_t CreateTime() override { return N().created; }
    int64_t AccessTime() override { return 0; }
    bool Hidden() override { return false; }
    uint64_t RecordPosition() override { return Id(); }
    const char16_t* ShortName() override {
        // Null means that the entry has no short name; an empty string is not returned.
        return N().short_name.empty() ? nullptr : N().short_name.c_str();
    }
    uint32_t Attributes() override { return N().attributes; }
    uint32_t Mode() override { return N().mode; }
    uint64_t LinkCount() override { return N().links; }
    uint32_t Uid() override { return N().uid; }
    uint32_t Gid() override { return N().gid; }
    uint32_t DeviceMajor() override { return N().major; }
    uint32_t DeviceMinor() override { return N().minor; }
    const char16_t* LinkTarget() override {
        return N().kind == FileType::SymLink ? N().target.c_str() : nullptr;
    }
    uint32_t Id() { return s_.nodes.at(dir_).children.at(keys_.at(at_)); }

private:
    Node& N() { return s_.nodes.at(Id()); }
    TreeState& s_;
    uint32_t dir_;
    std::vector<std::u16string> keys_;
    size_t at_ = 0;
};

// Attributes, the data in pieces of `piece` bytes, times.
class TreeBackup : public FileSystemDriver::BackupObject {
public:
    // Starts with the attributes; each Read then selects the piece that follows.
    TreeBackup(TreeState& s, uint32_t id) : s_(s), id_(id) { Set(FileSys::BackupKindAttributes); }
    // Hands out one piece and prepares the next. As kind and size are already those of the next
    // piece on return, a caller must note kind before the call. A file of 7000 bytes at 3000 per
    // piece gives attributes, data of 3000, 3000 and 1000 bytes, then times, then the end.
    uint32_t Read(void* buffer) override {
        auto* b = static_cast<uint8_t*>(buffer);
        const Node& n = s_.nodes.at(id_);
        switch (kind) {
            case FileSys::BackupKindAttributes:
                Processor::Bytes::PutLe32(b, n.attributes);
                // Only regular files with content have a data step; directories, links, devices
                // and empty files go straight to the times.
                Set(n.kind == FileType::Regular && !n.data.empty() ? FileSys::BackupKindData
                                                                   : FileSys::BackupKindTimes);
                return 4;
            case FileSys::BackupKindData: {
                // The last piece may be short: with 6000 of 7000 bytes delivered, the smaller of
                // 3000 and 1000 is taken.
                uint32_t count = uint32_t(std::min<uint64_t>(size, n.data.size() - at_));
                std::memcpy(b, n.data.data() + at_, count);
                at_ += count;
                // Switches as soon as the last byte is out, so no empty data piece is delivered.
                if (at_ >= n.data.size()) Set(FileSys::BackupKindTimes);
                return count;
            }
            case FileSys::BackupKindTimes:
                Processor::Bytes::PutLe64(b, uint64_t(n.modified));
                // Modified comes first and created 8 bytes later, the layout that
                // TreeRestore::Write reads back.
                Processor::Bytes::PutLe64(b + 8, uint64_t(n.created));
                Set(FileSys::BackupKindEnd);
                return 16;
            default:
                return 0;
        }
    }

private:
    // size is the room the next Read may need, not the exact count: it is 16 for the attributes
    // too, though Read returns 4 there.
    void Set(int32_t k) {
        kind = k;
        size = k == FileSys::BackupKindData ? s_.piece : 16;
        alignment = k == FileSys::BackupKindData ? 512 : 1;
    }
    TreeState& s_;
    uint32_t id_;
    uint64_t at_ = 0;
};

// Takes attributes, data and times; the rest is skipped. Applies the
// attributes and times when it completes.
class TreeRestore : public FileSystemDriver::RestoreObject {
public:
    TreeRestore(TreeState& s, uint32_t id) : s_(s), id_(id) {}
    // Data is appended in order of arrival, so the file must be empty at the start, as CreateFile
    // leaves it. Attributes and times are only remembered until Complete. Kinds not handled here,
    // and pieces too short to decode, are ignored.
    void Write(int32_t kind, const void* data, uint32_t count) override {
        const auto* b = static_cast<const uint8_t*>(data);
        Node& n = s_.nodes.at(id_);
        if (kind == FileSys::BackupKindData) {
            // Reaching the limit exactly is still allowed. With a limit of 5000 and pieces of
            // 3000, the second piece adds only its first 2000 bytes before DiskFull, which leaves
            // exactly 5000 in the file.
            if (written_ + count > s_.fail_restore_at) {
                n.data.append(reinterpret_cast<const char*>(b),
                              size_t(s_.fail_restore_at - written_));
                FileSys::Raise(COMMON_HERE, Err::DiskFull);
            }
            n.data.append(reinterpret_cast<const char*>(b), count);
            written_ += count;
        } else if (kind == FileSys::BackupKindAttributes && count >= 4) {
            attributes_ = Processor::Bytes::GetLe32(b);
        } else if (kind == FileSys::BackupKindTimes && count >= 16) {
            modified_ = int64_t(Processor::Bytes::GetLe64(b));
            created_ = int64_t(Processor::Bytes::GetLe64(b + 8));
        }
    }
    // A restore broken off before this keeps its data but leaves the node's old attributes and
    // times.
    void Complete() override {
        Node& n = s_.nodes.at(id_);
        // All bits set marks attributes that never arrived, and zero does the same for the times
        // below, so the node keeps its own values in those cases.
        if (attributes_ != ~0u) n.attributes = attributes_;
        if (modified_) n.modified = modified_;
        if (created_) n.created = created_;
    }

private:
    TreeState& s_;
    uint32_t id_;
    uint64_t written_ = 0;
    uint32_t attributes_ = ~0u;
    int64_t modified_ = 0, created_ = 0;
};

// An open file, registered in TreeState::open for as long as it lives. Obtain it through Of:
// constructing a second one for the same id would replace the first in the map, and the destructor
// of either would remove the entry.
class TreeFile : public FileSystemDriver::FileObject {
public:
    TreeFile(TreeState& s, uint32_t id) : s_(s), id_(id) { s_.open[id] = this; }
    ~TreeFile() override { s_.open.erase(id_); }
    // The one object of an open file.
    static FileSystemDriver::FileObject* Of(TreeState& s, uint32_t id) {
        // Returns the registered object if the file is already open. Otherwise the constructor of
        // the new one registers itself, so the next call finds it.
        auto it = s.open.find(id);
        return it != s.open.end() ? it->second : new TreeFile(s, id);
    }
    uint64_t GetSize() override { return N().data.size(); }
    uint64_t SectorOf(uint64_t) override { return 0; }
    void ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override {
        done = 0;
        const std::string& d = N().data;
        if (offset >= d.size()) return;
        done = uint32_t(std::min<uint64_t>(length, d.size() - offset));
        std::memcpy(buffer, d.data() + offset, done);
    }
    void WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override {
        std::string& d = N().data;
        // Unlike the block-based test driver, files grow here, and resize fills a gap with zero
        // bytes. Writing 5 bytes at offset 20 of a 10-byte file makes it 25 long, with bytes 10 to
        // 19 zero.
        if (d.size() < offset + length) d.resize(size_t(offset + length));
        std::memcpy(d.data() + offset, buffer, length);
        done = length;
    }
    void SetSize(uint64_t length) override { N().data.resize(size_t(length)); }
    void SetTimes(int64_t m, int64_t c, int64_t) override {
        // Zero means leave this time alone; the access time is not kept at all.
        if (m) N().modified = m;
        if (c) N().created = c;
    }
    void Flush() override {}
    FileSystemDriver::BackupObject* CreateBackupObject(uint32_t flags) override {
        s_.last_backup_flags = flags;
        // The test's factory is asked first, and a null answer falls through to the tree's own
        // object.
        if (s_.backup_factory)
            if (auto* o = s_.backup_factory(id_)) return o;
        return new TreeBackup(s_, id_);
    }
    FileSystemDriver::RestoreObject* CreateRestoreObject(uint32_t flags) override {
        s_.last_restore_flags = flags;
        if (s_.restore_factory)
            if (auto* o = s_.restore_factory(id_)) return o;
        return new TreeRestore(s_, id_);
    }

private:
    Node& N() { return s_.nodes.at(id_); }
    TreeState& s_;
    uint32_t id_;
};

// Works on one directory through the shared state, so changes are visible at once to other objects
// on the same tree. Methods check their conditions before they change anything, so a raised error
// leaves the tree as it was.
class TreeDirectory : public Dir {
public:
    TreeDirectory(FileSystemDriver* d, TreeState& s, uint32_t id) : Dir(d, id), s_(s) {}

    FileSystemDriver::IteratorObject* List() override {
        std::vector<std::u16string> keys;
        // The keys come in map order, sorted by folded name, so a listing does not depend on the
        // order of creation.
        for (auto& [k, id] : N().children) keys.push_back(k);
        if (keys.empty()) FileSys::Raise(COMMON_HERE, Err::EndOfFile);
        return new TreeIterator(s_, Id(), keys);
    }
    FileSystemDriver::IteratorObject* Find(const char16_t* name) override {
        // Called only for its NotFound error; the iterator itself would not notice a missing key
        // until it was used.
        s_.Child(Id(), name);
        return new TreeIterator(s_, Id(), {s_.Key(name)});
    }
    FileSystemDriver::IteratorObject* FindId(const file_identifier* id) override {
        // The tag must be checked before the cast below, since an identifier of another class has
        // no text to read this way.
        if (!id || id->ClassTag() != the_identifier::Tag())
            FileSys::Raise(COMMON_HERE, Err::OpenError);
        return Find(static_cast<const the_identifier*>(id)->Text());
    }
    uint32_t SubdirectoryId(const char16_t* name) override {
        uint32_t id = s_.Child(Id(), name);
        if (s_.nodes.at(id).kind < FileType::Directory) FileSys::Raise(COMMON_HERE, Err::OpenError);
        return id;
    }
    FileSystemDriver::FileObject* OpenFile(const char16_t* name) override {
        uint32_t id = s_.Child(Id(), name);
        // Symbolic links and device nodes are refused too; a link is not followed.
        if (s_.nodes.at(id).kind != FileType::Regular) FileSys::Raise(COMMON_HERE, Err::OpenError);
        return TreeFile::Of(s_, id);
    }
    FileSystemDriver::FileObject* OpenFileAt(FileSystemDriver::IteratorObject* at) override {
        return OpenFile(at->Name());
    }
    FileSystemDriver::FileObject* OpenFileId(const file_identifier* id) override {
        // The iterator serves only to turn the identifier into a name and is freed on return,
        // after OpenFile has used that name.
        std::unique_ptr<FileSystemDriver::IteratorObject> it(FindId(id));
        return OpenFile(it->Name());
    }
    FileSystemDriver::FileObject* CreateFile(const char16_t* name) override {
        if (s_.Has(Id(), name)) {
            uint32_t id = s_.Child(Id(), name);
            if (s_.nodes.at(id).kind != FileType::Regular)
                FileSys::Raise(COMMON_HERE, Err::CreateError);
            // An existing file is emptied in place. It keeps its id, attributes, mode and
            // spelling, and all its hard links see the empty content.
            s_.nodes.at(id).data.clear();
            return TreeFile::Of(s_, id);
        }
        return TreeFile::Of(s_, s_.AddFile(Id(), name, ""));
    }
    void RemoveFile(const char16_t* name) override {
        uint32_t id = s_.Child(Id(), name);
        if (s_.nodes.at(id).kind >= FileType::Directory)
            FileSys::Raise(COMMON_HERE, Err::DeleteError);
        s_.Detach(Id(), name);
        // The node goes with its last name. With links at 2, the first removal leaves 1 and the
        // data stays reachable under the other name.
        if (--s_.nodes.at(id).links == 0) s_.nodes.erase(id);
    }
    void RemoveDirectory(const char16_t* name) override {
        uint32_t id = s_.Child(Id(), name);
        if (!s_.nodes.at(id).children.empty()) FileSys::Raise(COMMON_HERE, Err::DeleteError);
        s_.Detach(Id(), name);
        s_.nodes.erase(id);
    }
    void MakeDirectory(const char16_t* name) override {
        if (s_.Has(Id(), name)) FileSys::Raise(COMMON_HERE, Err::AlreadyExists);
        s_.AddDir(Id(), name);
    }
    // Strict, like most volumes: never replaces an existing name.
    void Rename(const char16_t* name, Dir* target, const char16_t* new_name) override {
        uint32_t id = s_.Child(Id(), name);
        // Checked before the old name is detached, so a refusal loses nothing. On a folding tree a
        // change of case alone is refused as well, because abc and ABC share a key.
        if (s_.Has(target->Id(), new_name)) FileSys::Raise(COMMON_HERE, Err::AlreadyExists);
        s_.Detach(Id(), name);
        s_.Attach(target->Id(), new_name, id);
    }
    void Link(const char16_t* name, Dir* source, const char16_t* source_name) override {
        uint32_t id = s_.Child(source->Id(), source_name);
        if (s_.nodes.at(id).kind >= FileType::Directory)
            FileSys::Raise(COMMON_HERE, Err::CreateError);
        if (s_.Has(Id(), name)) FileSys::Raise(COMMON_HERE, Err::AlreadyExists);
        s_.Attach(Id(), name, id);
        // Keeps the count equal to the number of names, which RemoveFile relies on to know when to
        // drop the node.
        ++s_.nodes.at(id).links;
    }
    void Symlink(const char16_t* name, const char16_t* target) override {
        if (s_.Has(Id(), name)) FileSys::Raise(COMMON_HERE, Err::AlreadyExists);
        Node n;
        n.kind = FileType::SymLink;
        // Kept as plain text; the target need not exist.
        n.target = target;
        n.mode = 0777;
        s_.Add(Id(), name, n);
    }
    void SetSecurity(const char16_t* name, const void* data, uint32_t length) override {
        // Stored with an explicit length, so zero bytes inside the data survive.
        s_.nodes.at(s_.Child(Id(), name)).security.assign(static_cast<const char*>(data), length);
    }
    void SetAttributes(const char16_t* name, uint32_t attributes) override {
        s_.nodes.at(s_.Child(Id(), name)).attributes = attributes;
    }
    void SetMode(const char16_t* name, uint32_t mode) override {
        s_.nodes.at(s_.Child(Id(), name)).mode = mode;
    }
    void SetOwner(const char16_t* name, uint32_t uid, uint32_t gid) override {
        Node& n = s_.nodes.at(s_.Child(Id(), name));
        n.uid = uid;
        n.gid = gid;
    }
    void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                  uint32_t minor) override {
        // Only kinds up to FileType::Socket in numeric order can be made here.
        if (type > FileType::Socket) FileSys::Raise(COMMON_HERE, Err::CreateError);
        if (s_.Has(Id(), name)) FileSys::Raise(COMMON_HERE, Err::AlreadyExists);
        Node n;
        n.kind = type;
        n.mode = mode;
        n.major = major;
        n.minor = minor;
        s_.Add(Id(), name, n);
    }
    void SetShortName(const char16_t* name, const char16_t* short_name) override {
        s_.nodes.at(s_.Child(Id(), name)).short_name = short_name;
    }
    FileSystemDriver::BackupObject* CreateBackupObject(FileSystemDriver::IteratorObject* at,
                                                       uint32_t flags) override {
        s_.last_backup_flags = flags;
        // Without an iterator the directory itself is backed up, otherwise the entry it stands on.
        // The cast requires an iterator made by this tree.
        uint32_t id = at ? static_cast<TreeIterator*>(at)->Id() : Id();
        if (s_.backup_factory)
            if (auto* o = s_.backup_factory(id)) return o;
        return new TreeBackup(s_, id);
    }
    FileSystemDriver::RestoreObject* CreateRestoreObject(uint32_t flags) override {
        s_.last_restore_flags = flags;
        if (s_.restore_factory)
            if (auto* o = s_.restore_factory(Id())) return o;
        return new TreeRestore(s_, Id());
    }

private:
    Node& N() { return s_.nodes.at(Id()); }
    TreeState& s_;
};

// Adds the in-memory tree to either view, so the same tree code serves both and only name folding
// differs. The disk is passed to the base class, while file contents stay in state and are not
// limited by the number of sectors.
template <class Flavour>
class TreeDriver : public Flavour {
public:
    TreeDriver(Fdisk::SimpleDisk* disk, uint64_t sectors) : Flavour(disk, 0, sectors) {
        state.fold = std::is_same_v<Flavour, FileSystemDriverWindows>;
        // Also creates the root, since operator[] adds the missing node, and a new Node is a
        // directory by default.
        state.nodes[0].attributes = FileAttribute::Folder;
    }
    // Fixed figures, all different, so two that were swapped on the way would show in a test.
    void SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) override {
        *total = 1000;
        *free = 600;
        *available = 500;
    }
    void VolumeLabel(char16_t* buffer, uint32_t capacity) override {
        const std::u16string label = u"TESTVOL";
        // Leaves room for the terminator: a capacity of 5 gives TEST and the closing zero.
        size_t n = std::min<size_t>(label.size(), capacity - 1);
        std::copy_n(label.data(), n, buffer);
        buffer[n] = 0;
    }
    // Compares folded text and gives only equal (0) or different (1), not an order. A null
    // identifier, or one of another class, counts as empty text.
    int32_t CompareNames(const file_identifier* a, const file_identifier* b) override {
        auto text = [](const file_identifier* id) {
            return id && id->ClassTag() == the_identifier::Tag()
                       ? std::u16string(static_cast<const the_identifier*>(id)->Text())
                       : std::u16string();
        };
        return state.Key(text(a)) == state.Key(text(b)) ? 0 : 1;
    }
    void NormalizePath(std::u16string& path) override { path = state.Key(path); }
    void Control(control_message* request) override {
        // The one request handled here, and it is merely counted; anything else, null included,
        // goes on to the view's own handling.
        if (request && request->tag == ControlTag::MakeFilesFirst) {
            ++state.make_files_first;
            return;
        }
        Flavour::Control(request);
    }
    bool SupportsBackup() override { return state.backup; }
    bool SupportsRestore() override { return state.restore; }
    Dir* CreateDirectoryObject(uint32_t id) override {
        auto it = state.nodes.find(id);
        if (it == state.nodes.end()) FileSys::Raise(COMMON_HERE, Err::NotFound);
        // Lets through only kinds from Directory up, the same test as in SubdirectoryId, so files,
        // links and devices cannot be opened as directories.
        if (it->second.kind < FileType::Directory) FileSys::Raise(COMMON_HERE, Err::OpenError);
        return new TreeDirectory(this, state, id);
    }

    // Public so that tests can build and inspect the tree without going through the view.
    TreeState state;
};

using WindowsTree = TreeDriver<FileSystemDriverWindows>;
using PosixTree = TreeDriver<FileSystemDriverPosix>;

}  // namespace FsTest

// A small stand-in file system for the framework's tests (the real drivers
// come separately): the directory tree lives in memory, each file is a run
// of whole blocks on the volume, read and written through the block cache
// like a real driver's data. Volumes are a memory disk or an image file.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "file/filesys/block_cache.h"
#include "file/filesys/driver.h"
#include "file/filesys/errors.h"
#include "file/the_identifier.h"

namespace FsTest {

using Dir = FileSystemDriver::DirectoryObject;

// Keeps its whole tree in one map of nodes by id, with id 0 as the root. Directories map a name
// key to a child id, and files give a sector run whose bytes go through the block cache. Iterator,
// file and directory objects hold a raw pointer to the driver and look their node up by id on use,
// so they must not outlive the driver. A test first builds the tree with AddDirectory and AddFile,
// then opens entries through directory objects made by CreateDirectoryObject.
class TestDriver : public FileSystemDriver {
public:
    // Directories use only the children map, files only start and size. Child keys have passed
    // through Key, so a lookup must fold its name the same way.
    struct Node {
        bool directory = true;
        std::map<std::u16string, uint32_t> children;
        uint64_t start = 0;  // file: first sector
        uint64_t size = 0;   // file: bytes
    };

    static constexpr uint32_t kBlock = 8;  // sectors per block

    // Node 0 must exist before anything else is added, because it is the parent id a test passes
    // for top-level entries.
    TestDriver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, bool fold_case = false)
        : FileSystemDriver(disk, first, count), fold_case_(fold_case) {
        nodes[0] = Node{};
    }
    // Flushes while this part of the object still exists. The catch is needed because an exception
    // leaving a destructor ends the program.
    ~TestDriver() override {
        try {
            Flush();
        } catch (const Common::Error&) {
        }
    }

    rio_dir* RootDirectory() override { return nullptr; }
    rio_dir* OpenDirectory(const char16_t*) override { return nullptr; }
    // All three figures are the full volume size in bytes, whatever the tree holds: 64 sectors of
    // 512 bytes give 32768 for each.
    void SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) override {
        *total = *free = *available = SectorCount() * SectorSize();
    }
    void VolumeLabel(char16_t* buffer, uint32_t capacity) override {
        // With a capacity of zero there is no room even for the terminator, so the buffer stays
        // untouched.
        if (capacity) buffer[0] = 0;
    }
    int32_t CompareNames(const file_identifier*, const file_identifier*) override { return 0; }
    // Folds only a to z, and only when the driver was built with fold_case. Digits, separators and
    // accented letters pass unchanged.
    void NormalizePath(std::u16string& path) override {
        if (!fold_case_) return;
        for (char16_t& c : path)
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    }
    Dir* CreateDirectoryObject(uint32_t id) override;

    // Builds the tree directly (the fixture's mkfs).
    uint32_t AddDirectory(uint32_t parent, const std::u16string& name) {
        // Ids count up from 1 and are not handed out again, so the id of a removed node does not
        // come to mean another entry.
        uint32_t id = next_id_++;
        nodes[id] = Node{};
        // The parent must be the id of an existing directory, since operator[] would otherwise add
        // a new node for it. A name already in use is pointed at the new id.
        nodes[parent].children[Key(name)] = id;
        return id;
    }
    // Only records where the data lies: start counts sectors from the beginning of the volume, and
    // nothing is written to the disk.
    uint32_t AddFile(uint32_t parent, const std::u16string& name, uint64_t start, uint64_t size) {
        uint32_t id = next_id_++;
        Node n;
        n.directory = false;
        n.start = start;
        n.size = size;
        nodes[id] = n;
        nodes[parent].children[Key(name)] = id;
        return id;
    }
    // Takes the name by value, so folding leaves the caller's string alone.
    std::u16string Key(std::u16string name) {
        NormalizePath(name);
        return name;
    }

    std::map<uint32_t, Node> nodes;
    // Counts directory objects actually handed out; a request that raises an error is not counted.
    int created = 0;
    // One total for all files of this driver, raised by each TestFile::Flush.
    int file_flushes = 0;

private:
    bool fold_case_;
    uint32_t next_id_ = 1;
};

// Walks a copied list of names and ids, so changes to the directory do not disturb the walk. Sizes
// and kinds are looked up live, so the node of the current entry must still exist.
class TestIterator : public FileSystemDriver::IteratorObject {
public:
    TestIterator(TestDriver* d, std::vector<std::pair<std::u16string, uint32_t>> entries)
        : d_(d), entries_(std::move(entries)) {}
    void Next() override {
        // The iterator starts on its first entry, so a list of one raises EndOfFile at the first
        // Next. After that no entry is current, and the checked at() calls throw.
        if (++at_ >= entries_.size()) FileSys::Raise(COMMON_HERE, Processor::Err::EndOfFile);
    }
    file_identifier* MakeId() override;
    // Returns the stored key, so on a folding volume the name comes out in upper case. The pointer
    // stays good as long as the iterator lives.
    const char16_t* Name() override { return entries_.at(at_).first.c_str(); }
    uint64_t Size() override { return Node().size; }
    uint64_t AllocatedSize() override { return Node().size; }
    uint32_t Kind() override { return Node().directory ? FileType::Directory : FileType::Regular; }
    int64_t ModifyTime() override { return 1000; }
    int64_t CreateTime() override { return 2000; }
    int64_t AccessTime() override { return 3000; }
    bool Hidden() override { return false; }
    uint64_t RecordPosition() override { return entries_.at(at_).second; }

private:
    TestDriver::Node& Node() { return d_->nodes.at(entries_.at(at_).second); }
    TestDriver* d_;
    std::vector<std::pair<std::u16string, uint32_t>> entries_;
    size_t at_ = 0;
};

class TestFile : public FileSystemDriver::FileObject {
public:
    TestFile(TestDriver* d, uint32_t id) : d_(d), id_(id) {}
    uint64_t GetSize() override { return Node().size; }
    uint64_t SectorOf(uint64_t offset) override {
        // With 512-byte sectors, offset 1300 lies in the file's third sector: FirstSector() +
        // start + 2.
        return d_->FirstSector() + Node().start + offset / d_->SectorSize();
    }
    void ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override {
        done = 0;
        if (fail_next_read) {
            // Cleared before the raise, so just one read fails and a retry succeeds.
            fail_next_read = false;
            FileSys::Raise(COMMON_HERE, Processor::Err::ReadError);
        }
        uint64_t size = Node().size;
        // Reading at or past the end is no error; it returns with done at 0.
        if (offset >= size) return;
        // Cuts the read at the end of the file: size 100, offset 90 and length 20 give 10 bytes.
        uint64_t n = std::min<uint64_t>(length, size - offset);
        Transfer(static_cast<uint8_t*>(buffer), offset, n, false);
        done = uint32_t(n);
    }
    void WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override {
        done = 0;
        uint64_t size = Node().size;  // files do not grow here
        if (offset >= size) FileSys::Raise(COMMON_HERE, Processor::Err::DiskFull);
        uint64_t n = std::min<uint64_t>(length, size - offset);
        Transfer(const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), offset, n, true);
        // Set before the error below is raised, so a caller learns how much was stored. Writing 20
        // bytes at offset 90 of a 100-byte file stores 10, sets done to 10 and then raises
        // DiskFull.
        done = uint32_t(n);
        if (n < length) FileSys::Raise(COMMON_HERE, Processor::Err::DiskFull);
    }
    void SetSize(uint64_t length) override { Node().size = length; }
    void SetTimes(int64_t m, int64_t, int64_t) override { last_time = m; }
    void Flush() override { ++d_->file_flushes; }

    bool fail_next_read = false;
    int64_t last_time = 0;

private:
    // Splits the range at block borders, since one cache handle covers one block. With 4096-byte
    // blocks, 6000 bytes from offset 5000 become 3192 bytes at 904 within block 1, then 2808 bytes
    // at the start of block 2.
    void Transfer(uint8_t* bytes, uint64_t offset, uint64_t n, bool write) {
        const uint64_t block_bytes = uint64_t(TestDriver::kBlock) * d_->SectorSize();
        while (n) {
            uint64_t index = offset / block_bytes, within = offset % block_bytes;
            uint64_t piece = std::min(n, block_bytes - within);
            FileSys::BlockHandle h = FileSys::GetBlock(
                d_, Node().start + index * TestDriver::kBlock, TestDriver::kBlock, false);
            if (write) {
                // Must come before the copy, so that a refused write leaves the cached block
                // unchanged.
                FileSys::CheckWritable(h);
                std::memcpy(h.Data() + within, bytes, piece);
                // Tells the cache that the block differs from the disk and has to be written back.
                h.MarkDirty();
            } else {
                std::memcpy(bytes, h.Data() + within, piece);
            }
            bytes += piece;
            offset += piece;
            n -= piece;
        }
    }
    TestDriver::Node& Node() { return d_->nodes.at(id_); }
    TestDriver* d_;
    uint32_t id_;
};

// Handles one directory by its id. Name lookups go through Child, which raises NotFound, so the
// methods that use it need no test of their own for a missing name.
class TestDirectory : public Dir {
public:
    TestDirectory(TestDriver* d, uint32_t id) : Dir(d, id), d_(d) {}

    FileSystemDriver::IteratorObject* List() override {
        auto& ch = Node().children;
        // Raised here because an iterator always starts on an entry and cannot stand for an empty
        // list.
        if (ch.empty()) FileSys::Raise(COMMON_HERE, Processor::Err::EndOfFile);
        return new TestIterator(d_, {ch.begin(), ch.end()});
    }
    FileSystemDriver::IteratorObject* Find(const char16_t* name) override {
        uint32_t id = Child(name);
        // A list with a single entry, so the first Next raises EndOfFile.
        return new TestIterator(d_, {{d_->Key(name), id}});
    }
    FileSystemDriver::IteratorObject* FindId(const file_identifier*) override {
        FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
    }
    uint32_t SubdirectoryId(const char16_t* name) override {
        uint32_t id = Child(name);
        if (!d_->nodes.at(id).directory) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
        return id;
    }
    FileSystemDriver::FileObject* OpenFile(const char16_t* name) override {
        uint32_t id = Child(name);
        if (d_->nodes.at(id).directory) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
        return new TestFile(d_, id);
    }
    FileSystemDriver::FileObject* OpenFileAt(FileSystemDriver::IteratorObject* at) override {
        // Goes by the entry's name and looks it up again in this directory, so the iterator should
        // come from the same one.
        return OpenFile(at->Name());
    }
    FileSystemDriver::FileObject* OpenFileId(const file_identifier*) override {
        FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
    }
    FileSystemDriver::FileObject* CreateFile(const char16_t*) override {
        FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
    }
    void RemoveFile(const char16_t* name) override {
        uint32_t id = Child(name);
        if (d_->nodes.at(id).directory) FileSys::Raise(COMMON_HERE, Processor::Err::DeleteError);
        // Takes away only the name. The node stays, so other links to it and files already open by
        // id go on working.
        Node().children.erase(d_->Key(name));
    }
    void RemoveDirectory(const char16_t* name) override {
        ++removed;
        uint32_t id = Child(name);
        Node().children.erase(d_->Key(name));
        d_->nodes.erase(id);
    }
    void MakeDirectory(const char16_t* name) override {
        if (Node().children.count(d_->Key(name)))
            FileSys::Raise(COMMON_HERE, Processor::Err::AlreadyExists);
        d_->AddDirectory(Id(), name);
    }
    void Rename(const char16_t* name, Dir* target, const char16_t* new_name) override {
        uint32_t id = Child(name);
        // The old name goes first. When both names fold to one key, as abc and ABC do on a folding
        // volume, erasing last would drop the entry just made.
        Node().children.erase(d_->Key(name));
        d_->nodes.at(target->Id()).children[d_->Key(new_name)] = id;
    }
    void Link(const char16_t* name, Dir* source, const char16_t* source_name) override {
        // The cast requires a directory object of this same class; both names then share one id
        // and so one node.
        uint32_t id = static_cast<TestDirectory*>(source)->Child(source_name);
        Node().children[d_->Key(name)] = id;
    }
    void Symlink(const char16_t*, const char16_t*) override {
        FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
    }
    void SetAttributes(const char16_t*, uint32_t) override {
        FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
    }

    uint32_t Child(const char16_t* name) {
        auto& ch = Node().children;
        auto it = ch.find(d_->Key(name));
        if (it == ch.end()) FileSys::Raise(COMMON_HERE, Processor::Err::NotFound);
        return it->second;
    }
    // Shared by all directory objects and kept between tests in one program, so compare its change
    // rather than its value. It also counts calls that then raise NotFound.
    static inline int removed = 0;

private:
    TestDriver::Node& Node() { return d_->nodes.at(Id()); }
    TestDriver* d_;
};

// Defined down here because TestDirectory must be complete before one can be created.
inline Dir* TestDriver::CreateDirectoryObject(uint32_t id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) FileSys::Raise(COMMON_HERE, Processor::Err::NotFound);
    if (!it->second.directory) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
    ++created;
    return new TestDirectory(this, id);
}

inline file_identifier* TestIterator::MakeId() {
    return new the_identifier(Name(), nullptr, 0);
}

}  // namespace FsTest

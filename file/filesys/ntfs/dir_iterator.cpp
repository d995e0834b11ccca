/*
 * Lists a directory by moving a cursor through its name index and answering from a private copy of
 * the entry under it. Construction and Next place the cursor, pass over hidden entries and then
 * call Settle, which copies the entry and notes the index version; that version later tells Next
 * whether the cursor still holds. Iterators share a DirectoryRecord, which opens the entry's file
 * when the key lacks the answer. The end of the walk arrives as a thrown error.
 */
#include "file/filesys/ntfs/dir_iterator.h"

#include <cstring>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_ops.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/the_identifier.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {

const Processor::String kI30(u"$I30");

// The length at 0x40 counts UTF-16 units, not bytes: 3 reads 0x42 to 0x47. Nothing is checked
// here, so the caller must know that the key holds 0x42 + 2 * length bytes.
Processor::String NameFromKey(const uint8_t* key) {
    Processor::String s;
    for (unsigned i = 0; i < key[0x40]; ++i)
        s.append(char16_t(Processor::Bytes::GetLe16(key + 0x42 + 2 * i)));
    return s;
}

// SID S-1-a-s... at p; answers its length.
uint32_t PutSid(uint8_t* p, uint8_t authority, std::initializer_list<uint32_t> subs) {
    p[0] = 1;
    p[1] = uint8_t(subs.size());
    std::memset(p + 2, 0, 6);
    p[7] = authority;
    uint32_t at = 8;
    for (uint32_t s : subs) {
        PutLe32(p + at, s);
        at += 4;
    }
    return at;
}

}  // namespace

std::vector<uint8_t> DefaultDescriptor() {
    std::vector<uint8_t> d(100, 0);
    d[0] = 1;
    PutLe16(d.data() + 2, 0x8004);  // self-relative, DACL present
    // The parts follow the 20-byte header: owner at 20, group at 36, DACL at 52, its 48 bytes
    // ending at 100. The SACL offset at 12 stays zero, meaning none.
    uint32_t at = 20;
    PutLe32(d.data() + 4, at);
    at += PutSid(d.data() + at, 5, {32, 544});
    PutLe32(d.data() + 8, at);
    at += PutSid(d.data() + at, 5, {32, 544});
    PutLe32(d.data() + 16, at);
    uint8_t* acl = d.data() + at;
    acl[0] = 2;
    PutLe16(acl + 2, 48);
    PutLe16(acl + 4, 2);
    uint8_t* ace = acl + 8;
    for (int i = 0; i < 2; ++i) {
        // Type and flags stay zero, which makes an access-allowed entry without inheritance; 20 is
        // 4 header bytes, a 4-byte mask and a 12-byte SID.
        PutLe16(ace + 2, 20);
        PutLe32(ace + 4, 0x1f01ff);
        if (i == 0)
            PutSid(ace + 8, 1, {0});
        else
            PutSid(ace + 8, 5, {18});
        ace += 20;
    }
    return d;
}

bool IsSystemEntry(const uint8_t* entry) {
    // The cut to 32 bits drops the sequence number in a reference's top 16 bits, so
    // 0x0005000000000005 compares as record 5. File 40 under parent 11 counts as system; under the
    // root, record 5, it does not.
    const uint32_t file = uint32_t(ie::FileReference(entry));
    const uint32_t parent = uint32_t(GetLe64(ie::Key(entry)));
    return file <= 15 || (parent <= 15 && parent != kRecordRoot);
}

bool IsHiddenEntry(const uint8_t* entry) {
    return IsSystemEntry(entry) || ie::Key(entry)[0x41] == kNamespaceDos;
}

uint32_t EntryFileType(uint32_t a, uint32_t t) {
    const bool directory = a & kAttributeNameDirectory;
    // Without the reparse attribute the tag field has another use, so t must not be looked at
    // before this test.
    if (!(a & kAttributeReparse)) return directory ? FileType::Directory : FileType::Regular;
    if (t == 0xA000000C) return directory ? 151 : FileType::SymLink;
    if (!directory) return FileType::Regular;
    // The bit marks tags that stand for another named object; the mount point tag 0xA0000003 has
    // it and gives 150.
    return (t & 0x20000000) ? 150 : FileType::Directory;
}

DirectoryRecord::DirectoryRecord(NTFSDriver& driver, uint64_t number)
    : driver_(driver), record_(OpenRecord(driver, number)) {
    if (!record_) Raise(COMMON_HERE, Err::OpenError, "directory record cannot be opened");
}

DirectoryRecord::~DirectoryRecord() {
    names_.reset();
}

Index& DirectoryRecord::Names() {
    if (!names_)
        names_ = std::make_unique<Index>(driver_, *record_.Get(), kI30, KeyKind::FileName,
                                         &driver_.Upcase());
    return *names_;
}

std::unique_ptr<IndexCursor> DirectoryRecord::FindName(const Processor::String& name) {
    auto c = Names().Find(FileNameKey(name).data());
    if (!c) Raise(COMMON_HERE, Err::NotFound, "no such name in the directory");
    return c;
}

Processor::String DirectoryRecord::ShortName(const uint8_t* entry) {
    const uint8_t* key = ie::Key(entry);
    if (key[0x41] == kNamespaceDos) return NameFromKey(key);
    if (key[0x41] != kNamespaceWin32) Raise(COMMON_HERE, Err::NotFound, "no short name");
    FileRecordHandle file = OpenRecord(driver_, CheckedRecordNumber(ie::FileReference(entry)));
    AttributeHandle fn(file.Get(), file->FindAttribute(kTypeFileName, 0, Processor::String()));
    while (fn && hdr::Type(fn->GetHeader()) == kTypeFileName) {
        uint8_t v[0x242];
        const uint64_t n = fn->GetSize();
        // The length is tested before v[0x40] is used, and the parent reference must match, since
        // a hard link in another directory can have a DOS name of its own.
        if (n >= 0x42 && n <= sizeof v && fn->Read(0, uint32_t(n), v) == n &&
            0x42u + 2u * v[0x40] <= n && v[0x41] == kNamespaceDos && GetLe64(v) == GetLe64(key)) {
            // A DOS name the record holds but this directory's index does
            // not name is no short name a listing may offer.
            Processor::String name = NameFromKey(v);
            FindName(name);
            return name;
        }
        fn = AttributeHandle(file.Get(), file->NextAttribute(fn.Get()));
    }
    Raise(COMMON_HERE, Err::NotFound, "no DOS partner of the name");
}

// A file with a Win32 name, its DOS partner and one POSIX link holds three name attributes and
// counts 2.
uint16_t DirectoryRecord::LinkCount(const uint8_t* entry) {
    FileRecordHandle file = OpenRecord(driver_, CheckedRecordNumber(ie::FileReference(entry)));
    uint16_t count = 0;
    AttributeHandle fn(file.Get(), file->FindAttribute(kTypeFileName, 0, Processor::String()));
    while (fn && hdr::Type(fn->GetHeader()) == kTypeFileName) {
        uint8_t v[0x42];
        if (fn->GetSize() >= 0x42 && fn->Read(0, 0x42, v) == 0x42 && v[0x41] != kNamespaceDos)
            ++count;
        fn = AttributeHandle(file.Get(), file->NextAttribute(fn.Get()));
    }
    return count;
}

std::vector<uint8_t> DirectoryRecord::EntrySecurity(const uint8_t* entry) {
    // Errors from opening or reading the file pass to the caller; the default stands in only for
    // an empty result.
    RecordFileOperations file(driver_, CheckedRecordNumber(ie::FileReference(entry)));
    std::vector<uint8_t> d = file.GetSecurity();
    return d.empty() ? DefaultDescriptor() : d;
}

NTFSIterator::NTFSIterator(std::shared_ptr<DirectoryRecord> directory,
                           const Processor::String& start, bool filtered)
    : directory_(std::move(directory)), filtered_(filtered) {
    if (start.isEmpty()) {
        cursor_ = directory_->Names().First();
        SkipHidden();
    } else {
        cursor_ = directory_->FindName(start);
        if (filtered_ && IsHiddenEntry(cursor_->Entry()))
            Raise(COMMON_HERE, Err::NotFound, "the name is hidden");
    }
    Settle();
}

void NTFSIterator::Settle() {
    // Must follow a cursor move: the accessors read entry_, and a version noted at another moment
    // could let Next advance a stale cursor.
    const uint8_t* e = cursor_->Entry();
    entry_.assign(e, e + ie::Length(e));
    version_ = directory_->Names().Version();
}

NTFSIterator::~NTFSIterator() = default;

void NTFSIterator::SkipHidden() {
    while (filtered_ && IsHiddenEntry(cursor_->Entry()))
        if (!directory_->Names().Advance(*cursor_))
            Raise(COMMON_HERE, Err::EndOfFile, "no further entry");
}

void NTFSIterator::Next() {
    named_ = false;
    name_.remove();
    Index& names = directory_->Names();
    if (names.Version() != version_) {
        // The directory changed: the cursor may point into moved nodes.
        // Seek the first entry after the current key again.
        const std::vector<uint8_t> key(Key(), Key() + ie::KeyLength(entry_.data()));
        cursor_ = names.FindAtLeast(key.data());
        if (!cursor_) Raise(COMMON_HERE, Err::EndOfFile, "no further entry");
        // If the current entry still exists, the seek lands on it and one step is needed; if it
        // was deleted, the seek is already on its successor. With a, b, c listed up to b and b
        // then removed, it lands on c, and advancing would lose c.
        if (names.Compare(ie::Key(cursor_->Entry()), key.data()) == 0 && !names.Advance(*cursor_))
            Raise(COMMON_HERE, Err::EndOfFile, "no further entry");
    } else if (!names.Advance(*cursor_)) {
        Raise(COMMON_HERE, Err::EndOfFile, "no further entry");
    }
    SkipHidden();
    Settle();
}

file_identifier* NTFSIterator::MakeId() {
    return new the_identifier(Name(), nullptr, 0);
}

const char16_t* NTFSIterator::Name() {
    if (!named_) {
        name_ = NameFromKey(Key());
        named_ = true;
    }
    return name_.Buffer();
}

uint64_t NTFSIterator::Size() {
    // The sizes are the directory's copy in the key, which NTFS may leave behind the file's own
    // record.
    return GetLe64(Key() + 0x30);
}

uint64_t NTFSIterator::AllocatedSize() {
    return GetLe64(Key() + 0x28);
}

uint32_t NTFSIterator::Kind() {
    return EntryFileType(GetLe32(Key() + 0x38), GetLe32(Key() + 0x3c));
}

int64_t NTFSIterator::ModifyTime() {
    return NtfsTimeToUnixMs(GetLe64(Key() + 0x10));
}

int64_t NTFSIterator::CreateTime() {
    return NtfsTimeToUnixMs(GetLe64(Key() + 0x08));
}

int64_t NTFSIterator::AccessTime() {
    return NtfsTimeToUnixMs(GetLe64(Key() + 0x20));
}

bool NTFSIterator::Hidden() {
    return GetLe32(Key() + 0x38) & 0x2;
}

uint64_t NTFSIterator::RecordPosition() {
    return ie::FileReference(Entry());
}

const char16_t* NTFSIterator::ShortName() {
    // Any Common::Error becomes null, a failed read as well as a missing name. The returned buffer
    // belongs to short_name_, which the next successful call replaces.
    try {
        short_name_ = directory_->ShortName(Entry());
    } catch (const Common::Error&) {
        return nullptr;
    }
    return short_name_.Buffer();
}

uint32_t NTFSIterator::Attributes() {
    uint32_t a = GetLe32(Key() + 0x38);
    // Index keys mark a directory with a flag of their own; it is swapped for the ordinary
    // directory attribute and the other bits pass unchanged.
    if (a & kAttributeNameDirectory) a = (a & ~kAttributeNameDirectory) | kAttributeDirectory;
    return a;
}

void NTFSIterator::Request(FileSys::SecurityRequestMessage* request) {
    request->data.reset();
    request->length = 0;
    // EntrySecurity never answers an empty descriptor, so length 0 tells the requester that the
    // lookup failed.
    try {
        std::vector<uint8_t> d = directory_->EntrySecurity(Entry());
        request->data.reset(new uint8_t[d.size()]);
        std::memcpy(request->data.get(), d.data(), d.size());
        request->length = uint32_t(d.size());
    } catch (const Common::Error&) {
        request->data.reset();
        request->length = 0;
    }
}

uint64_t NTFSIterator::LinkCount() {
    return directory_->LinkCount(Entry());
}

}  // namespace ntfs

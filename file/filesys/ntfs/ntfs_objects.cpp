#include "file/filesys/ntfs/ntfs_objects.h"

#include <algorithm>
#include <cstring>

#include "file/file_backup.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/errors.h"
#include "file/filesys/ntfs/backup_objects_ntfs.h"
#include "file/filesys/ntfs/backup_streams.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/restore_objects.h"
#include "file/filesys/ntfs/security.h"
#include "file/the_identifier.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

const Processor::String kUnnamed;
const Processor::String kI30(u"$I30");
constexpr uint32_t kNameKeyHeader = 0x42;

std::u16string Units(const char16_t* name) {
    if (!name) Raise(COMMON_HERE, Err::OpenError, "no name");
    return std::u16string(name);
}

// A $FILE_NAME key: the first 66 bytes of `like` (times, sizes, flags)
// or zeros, then the parent, the namespace and the name.
std::vector<uint8_t> NameKey(const uint8_t* like, uint64_t parent, uint8_t space,
                             const std::u16string& name) {
    if (name.empty() || name.size() > 255) Raise(COMMON_HERE, Err::OpenError, "invalid name");
    for (char16_t c : name)
        if (c == 0 || c == u'/') Raise(COMMON_HERE, Err::OpenError, "invalid name");
    std::vector<uint8_t> key(kNameKeyHeader + 2 * name.size(), 0);
    if (like) std::memcpy(key.data(), like, kNameKeyHeader);
    PutLe64(key.data(), parent);
    key[0x40] = uint8_t(name.size());
    key[0x41] = space;
    for (size_t i = 0; i < name.size(); ++i) PutLe16(key.data() + kNameKeyHeader + 2 * i, name[i]);
    return key;
}

std::vector<uint8_t> KeyOf(const uint8_t* entry) {
    const uint8_t* k = ie::Key(entry);
    return std::vector<uint8_t>(k, k + ie::KeyLength(entry));
}

std::u16string KeyName(const uint8_t* key) {
    std::u16string s(key[0x40], u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(GetLe16(key + kNameKeyHeader + 2 * i));
    return s;
}

bool IsDirectoryEntry(const uint8_t* entry) {
    return GetLe32(ie::Key(entry) + 0x38) & kAttributeNameDirectory;
}

std::vector<uint8_t> IndexEntry(uint64_t reference, const std::vector<uint8_t>& key) {
    const size_t length = (key.size() + 16 + 7) / 8 * 8;
    std::vector<uint8_t> e(length, 0);
    PutLe64(e.data(), reference);
    PutLe16(e.data() + 8, uint16_t(length));
    PutLe16(e.data() + 10, uint16_t(key.size()));
    std::memcpy(e.data() + 16, key.data(), key.size());
    return e;
}

// Every $FILE_NAME value of a record, in record order.
std::vector<std::vector<uint8_t>> FileNames(BaseFileRecord& r) {
    std::vector<std::vector<uint8_t>> names;
    AttributeHandle fn(&r, r.FindAttribute(kTypeFileName, 0, kUnnamed));
    while (fn && hdr::Type(fn->GetHeader()) == kTypeFileName) {
        const uint64_t n = fn->GetSize();
        if (n < kNameKeyHeader || n > 0x242) Corrupt(COMMON_HERE, "file name size");
        std::vector<uint8_t> v(n);
        if (fn->Read(0, uint32_t(n), v.data()) != n)
            Raise(COMMON_HERE, Err::ReadError, "file name short read");
        if (kNameKeyHeader + 2u * v[0x40] > n) Corrupt(COMMON_HERE, "file name length");
        v.resize(kNameKeyHeader + 2u * v[0x40]);
        names.push_back(std::move(v));
        fn = AttributeHandle(&r, r.NextAttribute(fn.Get()));
    }
    return names;
}

NTFSDirectory* AsNtfs(FileSystemDriver::DirectoryObject* d) {
    auto* n = dynamic_cast<NTFSDirectory*>(d);
    if (!n) Raise(COMMON_HERE, Err::OpenError, "directory of another driver");
    return n;
}

// The standard information a new record starts with.
std::vector<uint8_t> NewStandardInformation(uint64_t now, bool directory, uint16_t version) {
    std::vector<uint8_t> v(version >= 0x300 ? 72 : 48, 0);
    for (int i = 0; i < 4; ++i) PutLe64(v.data() + 8 * i, now);
    PutLe32(v.data() + 0x20, directory ? kAttributeNameDirectory : 0);
    return v;
}

// An empty "$I30" root over the volume's index buffer size.
std::vector<uint8_t> EmptyNameRoot(const VolumeGeometry& g) {
    std::vector<uint8_t> v(48, 0);
    PutLe32(v.data(), kTypeFileName);
    PutLe32(v.data() + 4, CollationRule(KeyKind::FileName));
    PutLe32(v.data() + 8, g.index_buffer_bytes);
    v[0x0c] = uint8_t(g.index_buffer_bytes >= g.bytes_per_cluster
                          ? g.index_buffer_bytes / g.bytes_per_cluster
                          : g.index_buffer_bytes / 512);
    PutLe32(v.data() + 0x10, 16);
    PutLe32(v.data() + 0x14, 32);
    PutLe32(v.data() + 0x18, 32);
    PutLe16(v.data() + 0x28, 16);
    PutLe32(v.data() + 0x2c, kEntryIsEnd);
    return v;
}

void WriteWhole(Attribute& a, const std::vector<uint8_t>& v) {
    if (a.Write(0, uint32_t(v.size()), v.data()) != v.size())
        Raise(COMMON_HERE, Err::WriteError, "attribute short write");
}

}  // namespace

// ---- NTFSFileObject --------------------------------------------------------

NTFSFileObject::NTFSFileObject(NTFSVolumeDriver* driver, uint64_t record)
    : driver_(driver),
      record_(record),
      ops_(std::make_shared<RecordFileOperations>(*driver, record)) {}

NTFSFileObject::~NTFSFileObject() = default;

void NTFSFileObject::SetAttributes(uint32_t bits) {
    const uint64_t now = NtfsTimeNow();
    TimesAndSizes t;
    t.modification = now;
    t.access = now;
    t.attributes = bits;
    SetTimesAndSizes(t);
}

void NTFSFileObject::SetTimesAndSizes(const TimesAndSizes& values) {
    ops_->SetTimesAndSizes(values);
    const uint64_t self = Record().GetReference();
    for (const auto& name : FileNames(Record())) {
        try {
            const uint64_t parent = CheckedRecordNumber(GetLe64(name.data()));
            std::shared_ptr<DirectoryRecord> dir = driver_->DirectoryRecordFor(parent);
            auto at = dir->Names().Find(name.data());
            if (!at || ie::FileReference(at->Entry()) != self ||
                ie::KeyLength(at->Entry()) != name.size() ||
                KeyName(ie::Key(at->Entry())) != KeyName(name.data()) ||
                std::memcmp(ie::Key(at->Entry()), name.data(), name.size()) == 0)
                continue;
            dir->Names().ReplaceKey(*at, name.data(), uint32_t(name.size()));
        } catch (const Common::Error& e) {
            // The record holds the truth; an entry copy left behind is what
            // Windows' own check refreshes. A refused write is no such case.
            if (e.Code() == Err::ReadOnly) throw;
        }
    }
}

void NTFSFileObject::SetSecurity(const uint8_t* bytes, uint32_t count) {
    ops_->SetSecurity(bytes, count);
}

std::vector<uint8_t> NTFSFileObject::GetSecurity() {
    return ops_->GetSecurity();
}

bool NTFSFileObject::HasEFS() {
    AttributeHandle efs(&Record(), Record().FindAttribute(kTypeLoggedUtilityStream, 0, u"$EFS"));
    return bool(efs);
}

std::shared_ptr<FileOperations> NTFSFileObject::Operations() {
    return std::make_shared<NTFSFileObject>(driver_, record_);
}

// ---- NTFSDirectory ---------------------------------------------------------

NTFSDirectory::NTFSDirectory(NTFSVolumeDriver* driver, uint32_t id)
    : DirectoryObject(driver, id), driver_(driver), record_(uint64_t(id) + kRecordRoot) {
    if (id != 0 && record_ < 16) Raise(COMMON_HERE, Err::NotFound, "system record");
    dir_ = driver->DirectoryRecordFor(record_);
    driver->RegisterDirectory(this);
}

NTFSDirectory::~NTFSDirectory() {
    if (attached_) driver_->UnregisterDirectory(this);
}

DirectoryRecord& NTFSDirectory::Dir() {
    if (!dir_) Raise(COMMON_HERE, Err::NotReady, "the volume is gone");
    return *dir_;
}

uint64_t NTFSDirectory::Reference() {
    return Dir().Record().GetReference();
}

std::unique_ptr<IndexCursor> NTFSDirectory::Lookup(const char16_t* name) {
    return Dir().FindName(Processor::String(Units(name).c_str()));
}

FileSystemDriver::IteratorObject* NTFSDirectory::List() {
    return new NTFSIterator(dir_, Processor::String(), true);
}

FileSystemDriver::IteratorObject* NTFSDirectory::Find(const char16_t* name) {
    return new NTFSIterator(dir_, Processor::String(Units(name).c_str()), true);
}

FileSystemDriver::IteratorObject* NTFSDirectory::FindId(const file_identifier* id) {
    auto t = dynamic_cast<const the_identifier*>(id);
    if (!t) Raise(COMMON_HERE, Err::Corrupted, "identifier of another kind");
    return Find(t->Text());
}

uint32_t NTFSDirectory::SubdirectoryId(const char16_t* name) {
    auto at = Lookup(name);
    if (!IsDirectoryEntry(at->Entry())) Raise(COMMON_HERE, Err::OpenError, "not a directory");
    const uint64_t n = CheckedRecordNumber(ie::FileReference(at->Entry()));
    if (n < 16 && n != kRecordRoot) Raise(COMMON_HERE, Err::OpenError, "system directory");
    if (n - kRecordRoot > UINT32_MAX) Raise(COMMON_HERE, Err::OpenError, "record beyond ids");
    return uint32_t(n - kRecordRoot);
}

FileSystemDriver::FileObject* NTFSDirectory::OpenEntry(const uint8_t* entry) {
    const uint64_t n = CheckedRecordNumber(ie::FileReference(entry));
    if (NTFSFile* open = Volume().FindOpenFile(n)) return open;
    if (IsDirectoryEntry(entry)) Raise(COMMON_HERE, Err::NotFound, "a directory");
    if (Volume().SystemProtection() && IsSystemEntry(entry))
        Raise(COMMON_HERE, Err::NotFound, "a protected system file");
    return new NTFSFile(driver_, n);
}

FileSystemDriver::FileObject* NTFSDirectory::OpenFile(const char16_t* name) {
    auto at = Lookup(name);
    return OpenEntry(at->Entry());
}

FileSystemDriver::FileObject* NTFSDirectory::OpenFileAt(IteratorObject* at) {
    if (!at) Raise(COMMON_HERE, Err::Corrupted, "no entry");
    return OpenFile(at->Name());
}

FileSystemDriver::FileObject* NTFSDirectory::OpenFileId(const file_identifier* id) {
    auto t = dynamic_cast<const the_identifier*>(id);
    if (!t) Raise(COMMON_HERE, Err::Corrupted, "identifier of another kind");
    return OpenFile(t->Text());
}

void NTFSDirectory::AddEntry(uint64_t reference, const std::vector<uint8_t>& key) {
    const std::vector<uint8_t> e = IndexEntry(reference, key);
    Dir().Names().Insert(e.data());
}

void NTFSDirectory::RemoveEntryByKey(const std::vector<uint8_t>& key, uint64_t reference) {
    auto at = Dir().Names().Find(key.data());
    if (!at || ie::FileReference(at->Entry()) != reference) return;
    Dir().Names().Delete(std::move(at));
}

void NTFSDirectory::UpdateEntry(const std::vector<uint8_t>& key, uint64_t reference) {
    auto at = Dir().Names().Find(key.data());
    if (!at || ie::FileReference(at->Entry()) != reference) return;
    Dir().Names().ReplaceKey(*at, key.data(), uint32_t(key.size()));
}

void NTFSDirectory::AddNameOrUndo(uint64_t reference, const std::vector<uint8_t>& key) {
    AddEntry(reference, key);
    try {
        FileRecordHandle r = OpenRecord(Volume(), CheckedRecordNumber(reference));
        if (r->GetReference() != reference)
            Corrupt(COMMON_HERE, "entry names another file than its record");
        r->AddName(key.data(), uint16_t(key.size()));
    } catch (...) {
        // No entry may name a file without that name.
        RemoveEntryByKey(key, reference);
        throw;
    }
}

uint64_t NTFSDirectory::NewFileRecord(const char16_t* name, bool directory) {
    const std::u16string n = Units(name);
    const uint64_t now = NtfsTimeNow();
    std::vector<uint8_t> key = NameKey(nullptr, Reference(), kNamespacePosix, n);
    for (int i = 0; i < 4; ++i) PutLe64(key.data() + 8 + 8 * i, now);
    PutLe32(key.data() + 0x38, directory ? kAttributeNameDirectory : 0);
    FileRecordHandle r(&Volume().Records(), Volume().Records().CreateRecordObject());
    // Until it has a name the record is freed when it is let go, so a
    // failure below leaves nothing behind.
    {
        AttributeHandle si(r.Get(), r->CreateAttribute(kTypeStandardInformation, kUnnamed, true));
        WriteWhole(*si.Get(), NewStandardInformation(now, directory, Volume().Geometry().version));
    }
    if (directory) {
        AttributeHandle root(r.Get(), r->CreateAttribute(kTypeIndexRoot, kI30, true));
        WriteWhole(*root.Get(), EmptyNameRoot(Volume().Geometry()));
        root.Reset();
        r->MarkIndexed(kI30, kTypeFileName);
    } else {
        AttributeHandle data(r.Get(), r->CreateAttribute(kTypeData, kUnnamed, true));
    }
    const uint64_t reference = r->GetReference();
    AddEntry(reference, key);
    try {
        r->AddName(key.data(), uint16_t(key.size()));
    } catch (...) {
        RemoveEntryByKey(key, reference);
        throw;
    }
    return RefNumber(reference);
}

FileSystemDriver::FileObject* NTFSDirectory::CreateFile(const char16_t* name) {
    FileObject* file = nullptr;
    bool made = false;
    try {
        file = OpenFile(name);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
        const uint64_t n = NewFileRecord(name, false);
        file = new NTFSFile(driver_, n);
        made = true;
    }
    try {
        file->SetSize(0);
    } catch (...) {
        if (file->opens == 0 && !made) delete file;
        if (made) delete file;
        throw;
    }
    return file;
}

void NTFSDirectory::RemoveEntryAt(std::unique_ptr<IndexCursor> at) {
    const std::vector<uint8_t> key = KeyOf(at->Entry());
    const uint64_t reference = ie::FileReference(at->Entry());
    at.reset();
    Processor::String partner;
    {
        FileRecordHandle r = OpenRecord(Volume(), CheckedRecordNumber(reference));
        if (r->GetReference() != reference)
            Corrupt(COMMON_HERE, "entry names another file than its record");
        // The second name is the Win32 or DOS partner that went with it.
        partner = r->RemoveName(key.data(), key.size()).second;
    }
    RemoveEntryByKey(key, reference);
    if (!partner.isEmpty()) {
        const std::vector<uint8_t> other = FileNameKey(partner);
        RemoveEntryByKey(other, reference);
    }
}

void NTFSDirectory::RemoveFile(const char16_t* name) {
    auto at = Lookup(name);
    if (IsDirectoryEntry(at->Entry())) Raise(COMMON_HERE, Err::DeleteError, "a directory");
    if (IsSystemEntry(at->Entry())) Raise(COMMON_HERE, Err::DeleteError, "a system file");
    RemoveEntryAt(std::move(at));
}

void NTFSDirectory::MakeDirectory(const char16_t* name) {
    NewFileRecord(name, true);
}

void NTFSDirectory::RemoveDirectory(const char16_t* name) {
    auto at = Lookup(name);
    if (!IsDirectoryEntry(at->Entry()) || IsSystemEntry(at->Entry()))
        Raise(COMMON_HERE, Err::DeleteError, "not a directory");
    const uint64_t sub = CheckedRecordNumber(ie::FileReference(at->Entry()));
    // A directory with another name elsewhere keeps its contents.
    uint32_t names = 0;
    {
        FileRecordHandle r = OpenRecord(Volume(), sub);
        std::vector<uint64_t> parents;
        for (const auto& v : FileNames(*r.Get())) {
            if (v[0x41] == kNamespacePosix) {
                ++names;
            } else {
                const uint64_t p = RefNumber(GetLe64(v.data()));
                if (std::find(parents.begin(), parents.end(), p) == parents.end()) {
                    parents.push_back(p);
                    ++names;
                }
            }
        }
    }
    if (names < 2) {
        std::vector<std::u16string> files, dirs;
        try {
            std::shared_ptr<DirectoryRecord> d = Volume().DirectoryRecordFor(sub);
            try {
                NTFSIterator it(d, Processor::String(), false);
                for (;;) {
                    const uint8_t* e = it.Entry();
                    if (!IsHiddenEntry(e)) Raise(COMMON_HERE, Err::DeleteError, "not empty");
                    if (IsSystemEntry(e)) Raise(COMMON_HERE, Err::DeleteError, "system entry");
                    (IsDirectoryEntry(e) ? dirs : files).push_back(KeyName(ie::Key(e)));
                    it.Next();
                }
            } catch (const Common::Error& e) {
                if (e.Code() != Err::EndOfFile) throw;
            }
            if (!files.empty() || !dirs.empty()) {
                NTFSDirectory child(driver_, uint32_t(sub - kRecordRoot));
                for (const auto& f : files) {
                    // A DOS-only name goes with its long partner; it may be
                    // gone already.
                    try {
                        child.RemoveFile(f.c_str());
                    } catch (const Common::Error& e) {
                        if (e.Code() != Err::NotFound) throw;
                    }
                }
                for (const auto& f : dirs) child.RemoveDirectory(f.c_str());
            }
        } catch (const Common::Error& e) {
            if (e.Code() == Err::DeleteError) throw;
            FileSys::RaiseCaused(COMMON_HERE, Err::DeleteError, e);
        }
        at = Lookup(name);
    }
    RemoveEntryAt(std::move(at));
}

void NTFSDirectory::Rename(const char16_t* name, DirectoryObject* target,
                           const char16_t* new_name) {
    NTFSDirectory* to = AsNtfs(target);
    std::vector<uint8_t> key;
    uint64_t reference = 0;
    {
        auto at = Lookup(name);
        if (IsSystemEntry(at->Entry())) Raise(COMMON_HERE, Err::RenameError, "a system file");
        key = NameKey(ie::Key(at->Entry()), to->Reference(), kNamespacePosix, Units(new_name));
        reference = ie::FileReference(at->Entry());
    }
    // The new name first, so the file always has one.
    to->AddNameOrUndo(reference, key);
    auto old = Lookup(name);
    RemoveEntryAt(std::move(old));
}

void NTFSDirectory::Link(const char16_t* name, DirectoryObject* source,
                         const char16_t* source_name) {
    NTFSDirectory* from = AsNtfs(source);
    auto at = from->Lookup(source_name);
    if (IsDirectoryEntry(at->Entry())) Raise(COMMON_HERE, Err::CreateError, "a directory");
    if (IsSystemEntry(at->Entry())) Raise(COMMON_HERE, Err::CreateError, "a system file");
    const std::vector<uint8_t> key =
        NameKey(ie::Key(at->Entry()), Reference(), kNamespacePosix, Units(name));
    const uint64_t reference = ie::FileReference(at->Entry());
    at.reset();
    AddNameOrUndo(reference, key);
}

void NTFSDirectory::Symlink(const char16_t*, const char16_t*) {
    Raise(COMMON_HERE, Err::NotSupported, "no symbolic links on NTFS");
}

namespace {

// The file object of an entry, file or directory, for a metadata change.
std::unique_ptr<NTFSFileObject> EntryObject(NTFSVolumeDriver& v, const uint8_t* entry) {
    return std::make_unique<NTFSFileObject>(&v, CheckedRecordNumber(ie::FileReference(entry)));
}

}  // namespace

void NTFSDirectory::SetSecurity(const char16_t* name, const void* data, uint32_t length) {
    auto at = Lookup(name);
    if (!data) Raise(COMMON_HERE, Err::Corrupted, "no descriptor");
    EntryObject(Volume(), at->Entry())->SetSecurity(static_cast<const uint8_t*>(data), length);
}

void NTFSDirectory::SetAttributes(const char16_t* name, uint32_t attributes) {
    auto at = Lookup(name);
    auto file = EntryObject(Volume(), at->Entry());
    at.reset();
    file->SetAttributes(attributes);
}

void NTFSDirectory::SetTimes(const char16_t* name, int64_t modified, int64_t accessed) {
    TimesAndSizes t;
    // Converted first: a time NTFS cannot hold changes nothing.
    if (modified) t.modification = UnixMsToNtfsTime(modified);
    if (accessed) t.access = UnixMsToNtfsTime(accessed);
    auto at = Lookup(name);
    auto file = EntryObject(Volume(), at->Entry());
    at.reset();
    if (t.modification || t.access) file->SetTimesAndSizes(t);
}

void NTFSDirectory::SetShortName(const char16_t* name, const char16_t* short_name) {
    const std::u16string s = Units(short_name);
    {
        bool present = true;
        try {
            Lookup(short_name);
        } catch (const Common::Error& e) {
            if (e.Code() != Err::NotFound) throw;
            present = false;
        }
        if (present) Raise(COMMON_HERE, Err::RenameError, "the short name is present");
    }
    auto at = Lookup(name);
    const std::vector<uint8_t> entry_key = KeyOf(at->Entry());
    const uint64_t reference = ie::FileReference(at->Entry());
    const uint8_t entry_space = entry_key[0x41];
    const std::u16string entry_name = KeyName(entry_key.data());
    at.reset();
    std::vector<uint8_t> key = NameKey(entry_key.data(), Reference(), kNamespaceDos, s);
    FileRecordHandle r = OpenRecord(Volume(), CheckedRecordNumber(reference));
    if (r->GetReference() != reference) Corrupt(COMMON_HERE, "entry names another file");
    const uint64_t here = RefNumber(Reference());
    bool win32 = false;
    std::vector<uint8_t> long_name, old_short, win32_name;
    for (const auto& v : FileNames(*r.Get())) {
        if (RefNumber(GetLe64(v.data())) != here) continue;
        const uint8_t space = v[0x41];
        if (space == kNamespaceWin32 || space == kNamespaceWin32AndDos) {
            if (entry_space == kNamespacePosix)
                Raise(COMMON_HERE, Err::RenameError, "a POSIX name beside Win32 names");
            win32 = true;
            if (space == kNamespaceWin32 && win32_name.empty()) win32_name = v;
        }
        if (space == kNamespaceDos) {
            old_short = v;
        } else if (entry_space != kNamespaceWin32 &&
                   KeyName(v.data()).size() == entry_name.size() &&
                   ntfs::CompareNames(Volume().Upcase(), KeyName(v.data()).data(),
                                      entry_name.size(), entry_name.data(), entry_name.size(),
                                      false) == 0) {
            long_name = v;
        }
    }
    if (!win32 && long_name.empty()) key[0x41] = kNamespaceWin32AndDos;
    // The new short name: its entry, then its name in the record.
    AddNameOrUndo(reference, key);
    try {
        if (!long_name.empty() && long_name[0x41] != kNamespaceWin32) {
            // The long name becomes the Win32 half of the pair: taken out
            // and put back in the new namespace, entry kept in step.
            std::vector<uint8_t> updated = long_name;
            updated[0x41] = kNamespaceWin32;
            r->RemoveName(long_name.data(), long_name.size());
            try {
                r->AddName(updated.data(), uint16_t(updated.size()));
            } catch (...) {
                r->AddName(long_name.data(), uint16_t(long_name.size()));
                throw;
            }
            UpdateEntry(updated, reference);
        }
        if (!old_short.empty()) {
            // The record lets a DOS name go only with its Win32 partner:
            // the partner is put back at once (its entry never left).
            const Processor::String partner =
                r->RemoveName(old_short.data(), old_short.size()).second;
            if (!partner.isEmpty() && !win32_name.empty())
                r->AddName(win32_name.data(), uint16_t(win32_name.size()));
            RemoveEntryByKey(old_short, reference);
        }
    } catch (...) {
        try {
            r->RemoveName(key.data(), key.size());
        } catch (...) {
        }
        RemoveEntryByKey(key, reference);
        throw;
    }
    FileSys::ClearPathCache(driver_);
}

FileSystemDriver::BackupObject* NTFSDirectory::CreateBackupObject(IteratorObject* at,
                                                                  uint32_t flags) {
    if (at) Raise(COMMON_HERE, Err::NotSupported, "only the directory itself");
    NTFSFileObject self(driver_, record_);
    return MakeBackupObject(self.Operations(), flags, false, driver_->VolumeObjectId()).release();
}

FileSystemDriver::RestoreObject* NTFSDirectory::CreateRestoreObject(uint32_t flags) {
    NTFSFileObject self(driver_, record_);
    return new ntfs::RestoreObject(self.Operations(), flags, false);
}

// ---- NTFSFile --------------------------------------------------------------

NTFSFile::NTFSFile(NTFSVolumeDriver* driver, uint64_t record) : NTFSFileObject(driver, record) {
    driver->RegisterOpenFile(record, this);
}

NTFSFile::~NTFSFile() {
    data_.Reset();
    driver_->UnregisterOpenFile(record_, this);
}

Attribute& NTFSFile::Data() {
    if (!data_) {
        data_ = AttributeHandle(&Record(), Record().FindAttribute(kTypeData, 0, kUnnamed));
        if (!data_) Corrupt(COMMON_HERE, "file without data");
    }
    return *data_.Get();
}

uint64_t NTFSFile::GetSize() {
    return Data().GetSize();
}

uint64_t NTFSFile::SectorOf(uint64_t offset) {
    return Data().MapToSector(offset);
}

void NTFSFile::ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) {
    const uint64_t size = Data().GetSize();
    if (offset > size) Raise(COMMON_HERE, Err::EndOfFile, "read past the end");
    const uint32_t n = uint32_t(std::min<uint64_t>(length, size - offset));
    if (n == 0) return;
    done = Data().Read(offset, n, static_cast<uint8_t*>(buffer));
}

void NTFSFile::AfterChange() {
    const uint64_t now = NtfsTimeNow();
    TimesAndSizes t;
    t.modification = now;
    t.access = now;
    t.data_size = Data().GetSize();
    t.allocated_size = Data().GetAllocatedSize();
    NoteSparseData(*this, Data(), t);
    SetTimesAndSizes(t);
}

void NTFSFile::WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) {
    done = 0;
    if (HasEFS() || (hdr::Flags(Data().GetHeader()) & kFlagEncrypted))
        Raise(COMMON_HERE, Err::NotSupported, "encrypted data cannot be written");
    if (offset > UINT64_MAX - length) Raise(COMMON_HERE, Err::SeekError, "write past 2^64");
    done = Data().Write(offset, length, static_cast<const uint8_t*>(buffer));
    AfterChange();
    if (done < length) Raise(COMMON_HERE, Err::DiskFull, "the volume is full");
}

void NTFSFile::SetSize(uint64_t length) {
    if (length == Data().GetSize()) return;
    if (HasEFS()) Raise(COMMON_HERE, Err::NotSupported, "encrypted data cannot be changed");
    const uint64_t reached = Data().SetSize(length, true);
    AfterChange();
    if (reached != length) Raise(COMMON_HERE, Err::DiskFull, "the volume is full");
}

void NTFSFile::SetTimes(int64_t modified, int64_t created, int64_t accessed) {
    TimesAndSizes t;
    t.modification = UnixMsToNtfsTime(modified);
    t.creation = UnixMsToNtfsTime(created);
    t.access = UnixMsToNtfsTime(accessed);
    SetTimesAndSizes(t);
}

void NTFSFile::Control(control_message* request) {
    if (request && request->tag == kTagReadAttributes) {
        Record().ReadNonDataAttributes();
        return;
    }
    if (request && request->tag == ControlTag::Sparse) {
        if (HasEFS()) Raise(COMMON_HERE, Err::NotSupported, "encrypted data cannot be changed");
        Data().MakeSparse();
        AfterChange();
        return;
    }
    FileObject::Control(request);
}

std::vector<FileSys::AllocatedRange> NTFSFile::Allocate(uint64_t start, uint64_t length) {
    DataRanges ranges;
    Data().GetDataRanges(start, length, ranges);
    std::vector<FileSys::AllocatedRange> out;
    for (const auto& [o, l] : ranges) out.push_back({o, l});
    return out;
}

FileSystemDriver::BackupObject* NTFSFile::CreateBackupObject(uint32_t flags) {
    return MakeBackupObject(Operations(), flags, true, driver_->VolumeObjectId()).release();
}

FileSystemDriver::RestoreObject* NTFSFile::CreateRestoreObject(uint32_t flags) {
    return new ntfs::RestoreObject(Operations(), flags, true);
}

}  // namespace ntfs

// The restore objects on fresh mkntfs volumes, fed records in the backup
// layout (whole and cut into 1-byte pieces); the results judged through an
// ntfs-3g mount (data, named streams as user.* attributes, descriptors,
// times, link targets), ntfscat and ntfsfix.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "file/filesys/ntfs/backup_objects_ntfs.h"
#include "file/filesys/ntfs/backup_streams.h"
#include "file/filesys/ntfs/dir_iterator.h"
#include "file/filesys/ntfs/extend.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/restore_objects.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
namespace Err = Processor::Err;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

// One backup record as the restore objects receive it: a kind and its payload. Tests build these
// by hand or collect them from a backup object, and `Feed` then cuts them into slices, so the same
// records can arrive whole or in fragments.
struct Piece {
    int32_t kind;
    std::vector<uint8_t> bytes;
};

// One stream of the Windows backup layout.
void Stream(std::vector<uint8_t>& out, uint32_t id, uint32_t attributes, uint64_t size,
            const std::u16string& name, const std::vector<uint8_t>& data) {
    // The header is 20 bytes, little-endian: id at 0, attributes at 4, data size at 8, name size
    // at 16. `size` comes from the caller and is not checked against `data`, which lets a test
    // declare a size that differs from what follows.
    uint8_t h[20];
    PutLe32(h, id);
    PutLe32(h + 4, attributes);
    PutLe64(h + 8, size);
    // The name size counts bytes, not characters: ":alt:$DATA" has 10 characters and is stored as
    // 20.
    PutLe32(h + 16, uint32_t(2 * name.size()));
    out.insert(out.end(), h, h + 20);
    for (char16_t c : name) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    out.insert(out.end(), data.begin(), data.end());
}

// Gives the file offset that opens the payload of a sparse block stream.
std::vector<uint8_t> Le64(uint64_t v) {
    std::vector<uint8_t> b(8);
    PutLe64(b.data(), v);
    return b;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A relative symbolic link's reparse data.
std::vector<uint8_t> SymlinkData(const std::u16string& target) {
    // Lengths and offsets in the reparse data are in bytes. For "target" n is 12, so the buffer is
    // 20 + 24 = 44 bytes, and the length field at 4 holds 36 because it leaves out the 8 bytes of
    // tag, length and reserved field.
    const uint16_t n = uint16_t(2 * target.size());
    std::vector<uint8_t> d(20 + 2 * n, 0);
    PutLe32(d.data(), kReparseTagSymlink);
    PutLe16(d.data() + 4, uint16_t(d.size() - 8));
    // The substitute name sits at offset 0 of the name area and the print name right behind it at
    // offset n. Both carry the same text, so the loop below writes each character twice.
    PutLe16(d.data() + 8, 0);
    PutLe16(d.data() + 10, n);
    PutLe16(d.data() + 12, n);
    PutLe16(d.data() + 14, n);
    PutLe32(d.data() + 16, 1);  // relative
    for (size_t i = 0; i < target.size(); ++i) {
        PutLe16(d.data() + 20 + 2 * i, target[i]);
        PutLe16(d.data() + 20 + n + 2 * i, target[i]);
    }
    return d;
}

// Sends the pieces in order, each in slices of at most `cut` bytes: 16 bytes with a cut of 5 go as
// 5, 5, 5 and 1. An empty piece still makes one call with a null pointer and size 0, as the inner
// loop would skip it. `cut` must not be 0, or the loop would not advance.
void Feed(RestoreObject& r, const std::vector<Piece>& pieces, size_t cut) {
    for (const Piece& p : pieces) {
        if (p.bytes.empty()) r.Write(p.kind, nullptr, 0);
        for (size_t at = 0; at < p.bytes.size(); at += cut)
            r.Write(p.kind, p.bytes.data() + at, uint32_t(std::min(cut, p.bytes.size() - at)));
    }
}

// Reads one extended attribute, up to 1 MiB, without following a link. A failure returns three
// bytes rather than an empty vector, because an empty value is a legitimate result for an empty
// named stream.
std::vector<uint8_t> Xattr(const std::string& path, const char* name) {
    std::vector<uint8_t> v(1 << 20);
    const ssize_t n = lgetxattr(path.c_str(), name, v.data(), v.size());
    if (n < 0) return {1, 2, 3};  // never what a test expects
    v.resize(size_t(n));
    return v;
}

// Gives each test a new 48 MiB volume holding five empty files and a folder. They are made through
// a mount beforehand because the tests restore onto file records that already exist.
class NtfsRestoreIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = MountMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!TestSupport::RequireTools({"ntfsinfo", "ntfsfix", "ntfscat"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 48ull << 20, 512, 4096));
        ASSERT_TRUE(WithMounted(image_, {}, [&](const std::string& m) {
            for (const char* n : {"whole", "bytes", "link", "plain", "hostile"})
                std::ofstream(m + "/" + n).flush();
            std::filesystem::create_directory(m + "/dir");
        }));
    }

    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_F(NtfsRestoreIntegration, StreamsSecurityTimesAndHoles) {
    const std::vector<uint8_t> alt = RandomBytes(5000, 3);
    const std::vector<uint8_t> first = RandomBytes(100000, 4);
    const std::vector<uint8_t> second = RandomBytes(50000, 5);
    std::vector<uint8_t> descriptor = DefaultDescriptor();
    descriptor[descriptor.size() - 1] = 19;  // another system SID: not a stored one
    std::vector<uint8_t> streams;
    Stream(streams, kStreamSecurity, 2, descriptor.size(), u"", descriptor);
    Stream(streams, kStreamObjectId, 0, 64, u"", std::vector<uint8_t>(64, 7));
    Stream(streams, kStreamAlternateData, 0, alt.size(), u":alt:$DATA", alt);
    Stream(streams, kStreamAlternateData, 0, 0, u":empty:$DATA", {});
    // The main stream is declared sparse (attribute 8) with no bytes of its own; its content comes
    // in the sparse block streams that follow.
    Stream(streams, kStreamData, 8, 0, u"", {});
    // A sparse block's size includes the 8-byte offset in front of its data, so this one declares
    // 100008 bytes.
    Stream(streams, kStreamSparseBlock, 8, 8 + first.size(), u"", Concat(Le64(0), first));
    Stream(streams, kStreamSparseBlock, 8, 8 + second.size(), u"", Concat(Le64(1 << 20), second));
    // A block with an offset and no data sets the end of the file: the length becomes 2 MiB, with
    // a hole after the second block.
    Stream(streams, kStreamSparseBlock, 8, 8, u"", Le64(2 << 20));
    // Times are in milliseconds since 1970. The creation time is negative on purpose, to cover
    // dates before that year.
    const int64_t modified = 978307200000;  // 2001-01-01
    const int64_t created = -315619200000;  // 1960-01-01
    std::vector<uint8_t> times(16);
    // The times record is 16 bytes, modification first and creation at offset 8.
    PutLe64(times.data(), uint64_t(modified));
    PutLe64(times.data() + 8, uint64_t(created));
    const std::vector<Piece> pieces = {
        {FileSys::BackupKindAttributes, {0x21, 0, 0, 0}},
        {FileSys::BackupKindTimes, times},
        {FileSys::BackupKindStreams, streams},
    };
    std::vector<uint8_t> link_streams;
    const auto link = SymlinkData(u"target");
    Stream(link_streams, kStreamReparse, 0, link.size(), u"", link);
    {
        // The driver lives only inside this block, so the tools and the mount below look at the
        // image after it has gone.
        Opened o = Open(image_, 512);
        // With a cut of 1 MiB each record arrives in a single call; with a cut of 1, headers,
        // names and block offsets are split at each byte. Both files must end up the same, so the
        // reader has to keep its state between calls.
        for (auto [name, cut] : {std::pair<const char*, size_t>{"whole", 1 << 20}, {"bytes", 1}}) {
            auto file =
                std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, name)));
            RestoreObject r(file, 0, true);
            Feed(r, pieces, cut);
        }
        auto file =
            std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, "link")));
        RestoreObject r(file, 0, true);
        // The 64 bytes (header 20, data 44) go in 22 slices of up to 3, and the header ends inside
        // the seventh, so one call carries both header and data.
        Feed(r, {{FileSys::BackupKindStreams, link_streams}}, 3);
        // The attribute on the file is not enough: the volume's reparse index must also have an
        // entry under this tag and file reference.
        EXPECT_TRUE(
            o.driver->Reparse()->Contains(kReparseTagSymlink, file->Record().GetReference()));
    }
    // The expected content: 100000 bytes at 0, 50000 bytes at 1 MiB and zeros elsewhere up to 2
    // MiB.
    std::vector<uint8_t> data(2 << 20, 0);
    std::copy(first.begin(), first.end(), data.begin());
    std::copy(second.begin(), second.end(), data.begin() + (1 << 20));
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    // Reads the content by record number without a mount, a second opinion beside the mounted read
    // below.
    EXPECT_EQ(CatInode(image_, uint64_t(InodeOf(image_, "bytes"))),
              std::string(data.begin(), data.end()));
    ASSERT_TRUE(WithMounted(image_, {"-o", "ro"}, [&](const std::string& m) {
        for (const char* name : {"whole", "bytes"}) {
            SCOPED_TRACE(name);
            const std::string p = m + "/" + name;
            EXPECT_EQ(ReadWhole(p), std::string(data.begin(), data.end()));
            EXPECT_EQ(Xattr(p, "user.alt"), alt);
            // The empty stream must exist. A missing one would give the three-byte failure value
            // of `Xattr` and not match.
            EXPECT_EQ(Xattr(p, "user.empty"), std::vector<uint8_t>());
            EXPECT_EQ(Xattr(p, "system.ntfs_acl"), descriptor);
            // Used for the time, which is in whole seconds here, and for the allocated size. At
            // 4096 bytes a cluster the two blocks need 25 + 13 = 38 clusters, while a file without
            // holes would take 512.
            struct stat st {};
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(int64_t(st.st_mtime), modified / 1000);
            // The gaps between the sparse blocks stayed holes: 150000 bytes
            // of data in 4 KiB clusters.
            EXPECT_LE(uint64_t(st.st_blocks) * 512, 38u * 4096);
            const auto attrib = Xattr(p, "system.ntfs_attrib");
            ASSERT_EQ(attrib.size(), 4u);
            EXPECT_EQ(attrib[0] & 0x21, 0x21);
            // Byte 1 holds bits 8 to 15, so 0x02 here is attribute 0x200, sparse. The restored
            // attributes were just 0x21; this bit has to come from restoring the sparse data.
            EXPECT_EQ(attrib[1] & 0x02, 0x02) << "no sparse bit";
            // NTFS counts 100 ns steps from 1601, so a 1960 date is still positive: 11644473600 -
            // 315619200 = 11328854400 seconds, times 10^7.
            std::vector<uint8_t> crtime = Xattr(p, "system.ntfs_crtime");
            ASSERT_EQ(crtime.size(), 8u);
            EXPECT_EQ(Processor::Bytes::GetLe64(crtime.data()), UnixMsToNtfsTime(created));
        }
        // ntfs-3g without its reparse plugins cannot follow the link, but it
        // reads the reparse point back and shows the file as a link.
        EXPECT_EQ(Xattr(m + "/link", "system.ntfs_reparse_data"), link);
        EXPECT_TRUE(std::filesystem::is_symlink(m + "/link"));
    }));
}

TEST_F(NtfsRestoreIntegration, PlainDataAndFlags) {
    const std::vector<uint8_t> bytes = RandomBytes(200000, 9);
    std::vector<uint8_t> times(16);
    PutLe64(times.data(), 978307200000ull);
    {
        Opened o = Open(image_, 512);
        auto file =
            std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, "plain")));
        // Taken before the restore, as the descriptor that must survive it.
        const std::vector<uint8_t> before = file->GetSecurity();
        // With these flags the security stream and the times are still fed, but neither may change
        // the file.
        RestoreObject r(file, kRestoreNoSecurity | kRestoreKeepTimes, true);
        std::vector<uint8_t> streams;
        std::vector<uint8_t> other = DefaultDescriptor();
        Stream(streams, kStreamSecurity, 2, other.size(), u"", other);
        // Cuts of 7000 do not line up with clusters: the 200000 data bytes go as 28 full slices
        // and one of 4000. The last piece has an unknown kind, which `Write` must pass over
        // without throwing.
        Feed(r,
             {{FileSys::BackupKindTimes, times},
              {FileSys::BackupKindStreams, streams},
              {FileSys::BackupKindData, bytes},
              {77, {1, 2, 3}}},
             7000);
        // `Dispatch` returns how many bytes were taken, so 0 means that no part of the restore
        // object wanted the record.
        EXPECT_EQ(r.Dispatch(77, bytes.data(), 3), 0u);  // nobody takes an unknown kind
        EXPECT_EQ(file->GetSecurity(), before);
        // A folder has no plain-data writer.
        auto folder =
            std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, "dir")));
        RestoreObject d(folder, 0, false);
        EXPECT_EQ(d.Dispatch(FileSys::BackupKindData, bytes.data(), 10), 0u);
    }
    EXPECT_EQ(CatInode(image_, uint64_t(InodeOf(image_, "plain"))),
              std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(WithMounted(image_, {"-o", "ro"}, [&](const std::string& m) {
        struct stat st {};
        ASSERT_EQ(stat((m + "/plain").c_str(), &st), 0);
        EXPECT_GT(int64_t(st.st_mtime), 978307200);  // kept the current time
    }));
}

// Sizes and names from a damaged archive: refused before anything is
// allocated for them.
TEST_F(NtfsRestoreIntegration, HostileRecordsAreRefused) {
    Opened o = Open(image_, 512);
    auto file =
        std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, "hostile")));
    struct Case {
        const char* what;
        std::vector<uint8_t> streams;
        uint32_t code;
    };
    // Builds a bare header whose sizes are claims with no such data behind them. The attributes
    // stay 0.
    auto header = [](uint32_t id, uint64_t size, uint32_t name_size) {
        std::vector<uint8_t> h(20);
        PutLe32(h.data(), id);
        PutLe64(h.data() + 8, size);
        PutLe32(h.data() + 16, name_size);
        return h;
    };
    std::vector<uint8_t> bad_name;
    Stream(bad_name, kStreamAlternateData, 0, 1, u"alt", {1});
    std::vector<uint8_t> sparse_end;
    // The offset is 2^64 - 5 with 16 data bytes declared. Their sum wraps to 11 in 64 bits, so a
    // check of the end alone would take it for a small file.
    Stream(sparse_end, kStreamSparseBlock, 8, 8 + 16, u"", Concat(Le64(~uint64_t(0) - 4), {}));
    std::vector<uint8_t> bad_descriptor;
    Stream(bad_descriptor, kStreamSecurity, 2, 20, u"", std::vector<uint8_t>(20, 0));
    // Names are UTF-16, so an odd byte count cannot be valid. A stream name of 255 characters with
    // ":" before and ":$DATA" after takes 262 characters, 524 bytes, which makes 526 the next even
    // size. 16385 is one byte over the 16 KiB limit of reparse data.
    const Case cases[] = {
        {"name size 2^32-1", header(kStreamData, 1, 0xffffffffu), Err::Corrupted},
        {"odd name size", header(kStreamAlternateData, 1, 3), Err::Corrupted},
        {"name size 526", header(kStreamAlternateData, 1, 526), Err::Corrupted},
        {"security size 2^32-1", header(kStreamSecurity, 0xffffffffu, 0), Err::Corrupted},
        {"reparse size 16385", header(kStreamReparse, 16385, 0), Err::Corrupted},
        {"sparse block past 2^63", sparse_end, Err::Corrupted},
        {"stream name without colons", bad_name, Err::Corrupted},
        {"descriptor not self-relative", bad_descriptor, Err::Corrupted},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that a refused stream leaves no parser state for the next
        // one.
        RestoreObject r(file, 0, true);
        std::vector<uint8_t> s = c.streams;
        // The padding puts bytes behind each header, and supplies the 16 data bytes the sparse
        // block declares, so the refusal does not depend on the input ending early.
        s.resize(s.size() + 64, 0);
        EXPECT_EQ(TestSupport::ThrownCode(
                      [&] { r.Write(FileSys::BackupKindStreams, s.data(), uint32_t(s.size())); }),
                  c.code)
            << c.what;
    }
    // An encrypted record must fail loudly, unlike the unknown kind 77 that is passed over in the
    // test above.
    RestoreObject r(file, 0, true);
    EXPECT_EQ(TestSupport::ThrownCode([&] { r.Write(FileSys::BackupKindEncrypted, "x", 1); }),
              Err::CreateError);
    // Converting milliseconds to 100 ns steps multiplies by 10000, which does not fit in 64 bits
    // here. The result must be an error, not a wrapped time.
    EXPECT_EQ(TestSupport::ThrownCode([&] { UnixMsToNtfsTime(INT64_MAX); }), Err::Corrupted);
}

// A volume that fills up: the plain data and stream writers answer 0x40004,
// never success with a shorter file.
TEST_F(NtfsRestoreIntegration, FullVolumeIsAnError) {
    const std::string tiny = dir_.File("tiny.img");
    ASSERT_TRUE(MakeVolume(tiny, 4ull << 20, 512, 4096));
    ASSERT_TRUE(WithMounted(tiny, {}, [&](const std::string& m) {
        std::ofstream(m + "/a").flush();
        std::ofstream(m + "/b").flush();
    }));
    // 8 MiB for a 4 MiB volume, fed in slices of 256 KiB: at most 16 could fit, so the early
    // writes can succeed and the error has to surface part of the way through.
    const std::vector<uint8_t> bytes = RandomBytes(8 << 20, 1);
    Opened o = Open(tiny, 512);
    {
        auto file = std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(tiny, "a")));
        RestoreObject r(file, 0, true);
        EXPECT_EQ(TestSupport::ThrownCode([&] {
                      Feed(r, {{FileSys::BackupKindData, bytes}}, 0x40000);
                  }),
                  Err::DiskFull);
    }
    {
        auto file = std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(tiny, "b")));
        RestoreObject r(file, 0, true);
        std::vector<uint8_t> streams;
        // The declared size matches the data, so running out of space is the one thing that can
        // stop this stream.
        Stream(streams, kStreamData, 0, bytes.size(), u"", bytes);
        EXPECT_EQ(TestSupport::ThrownCode([&] {
                      Feed(r, {{FileSys::BackupKindStreams, streams}}, 0x40000);
                  }),
                  Err::DiskFull);
    }
}

// The composite hands out its parts' records in order and passes over the
// empty ones; the security producer asks for room first. Its records
// restore the same attributes, times and descriptor on another file.
// The stream ids of a file's backup, drained as the archive does.
std::vector<uint32_t> BackedUpStreamIds(std::shared_ptr<FileOperations> file) {
    const uint8_t volume_id[16] = {};
    std::unique_ptr<BackupObject> b = MakeBackupObject(file, 0, true, volume_id);
    std::vector<uint8_t> streams;
    // The call limit ends the loop if a backup never reaches its end kind.
    for (int calls = 0; b->kind != FileSys::BackupKindEnd && calls < 1000; ++calls) {
        // Kept before `Read`, which may move the object on to its next record and change `kind`.
        const int32_t kind = b->kind;
        std::vector<uint8_t> buffer(b->size + 4096);
        // Moves the pointer up to a 4096-byte boundary: an address 16 past one moves by 4080, an
        // aligned one by 0 thanks to the outer modulo. The shift is at most 4095, so the extra
        // 4096 bytes leave room for the full record.
        uint8_t* at = buffer.data() + (4096 - uintptr_t(buffer.data()) % 4096) % 4096;
        const uint32_t n = b->Read(at);
        // Joined before parsing, since a stream may continue from one read into the next.
        if (kind == FileSys::BackupKindStreams) streams.insert(streams.end(), at, at + n);
    }
    std::vector<uint32_t> ids;
    // Steps from header to header by 20 plus name size plus data size; an unnamed stream with 64
    // bytes of data moves 84. A tail shorter than a header ends the walk.
    for (size_t at = 0; at + 20 <= streams.size();) {
        ids.push_back(Processor::Bytes::GetLe32(&streams[at]));
        at += 20 + Processor::Bytes::GetLe32(&streams[at + 16]) +
              Processor::Bytes::GetLe64(&streams[at + 8]);
    }
    return ids;
}

// On a volume of NTFS 1.2 (no $Extend indexes) an object id is not backed
// up, and restored reparse data is taken and dropped: the image does not
// change by one byte. On 3.1 the same file's object id is backed up.
TEST_F(NtfsRestoreIntegration, OnNtfs12ReparseDataAndObjectIdsAreLeftOut) {
    const uint64_t link = uint64_t(InodeOf(image_, "link"));
    {
        Opened o = Open(image_, 512);
        // The version is major times 256 plus minor: 0x300 is 3.0, and 1.2 reads as 0x102 below.
        ASSERT_GE(o.driver->Geometry().version, 0x300);
        FileRecordHandle r = OpenRecord(*o.driver, link);
        AttributeHandle id(r.Get(), r->CreateAttribute(kTypeObjectId, Processor::String(), true));
        ASSERT_TRUE(id);
        const std::vector<uint8_t> oid = RandomBytes(16, 41);
        ASSERT_EQ(id->Write(0, 16, oid.data()), 16u);
        // The attribute handle goes before the record it belongs to, and both before the same
        // record is opened again for the backup.
        id.Reset();
        r.Reset();
        auto file = std::make_shared<RecordFileOperations>(*o.driver, link);
        const std::vector<uint32_t> ids = BackedUpStreamIds(file);
        // Shows that the id is backed up on the newer version, so its absence further down is due
        // to the version and not to a badly made attribute.
        EXPECT_NE(std::find(ids.begin(), ids.end(), kStreamObjectId), ids.end());
        // The volume information says 1.2 from now on.
        FileRecordHandle v = OpenRecord(*o.driver, kRecordVolume);
        AttributeHandle info(v.Get(),
                             v->FindAttribute(kTypeVolumeInformation, 0, Processor::String()));
        ASSERT_TRUE(info);
        // Major and minor version are single bytes at offsets 8 and 9 of the volume information.
        // The volume is opened anew below so that the driver reads them.
        const uint8_t version[2] = {1, 2};
        ASSERT_EQ(info->Write(8, 2, version), 2u);
    }
    // Taken between the two drivers: after the version change has been written and before the
    // restore begins.
    const std::string before = ReadWhole(image_);
    {
        Opened o = Open(image_, 512);
        ASSERT_EQ(o.driver->Geometry().version, 0x102);
        EXPECT_EQ(o.driver->Reparse(), nullptr);
        auto file = std::make_shared<RecordFileOperations>(*o.driver, link);
        const std::vector<uint32_t> ids = BackedUpStreamIds(file);
        EXPECT_EQ(std::find(ids.begin(), ids.end(), kStreamObjectId), ids.end());
        std::vector<uint8_t> streams;
        const auto data = SymlinkData(u"target");
        Stream(streams, kStreamReparse, 0, data.size(), u"", data);
        RestoreObject r(file, 0, true);
        // All 64 bytes must be reported as taken although nothing is stored. An answer of 0 would
        // mean that the record had no reader.
        EXPECT_EQ(r.Dispatch(FileSys::BackupKindStreams, streams.data(), uint32_t(streams.size())),
                  streams.size());
        EXPECT_EQ(file->GetAttributes() & kAttributeReparse, 0u);
        BaseFileRecord& rec = file->Record();
        EXPECT_EQ(rec.FindAttribute(kTypeReparsePoint, 0, Processor::String()), nullptr);
    }
    // Compared after the driver has gone, so its last writes count too. A plain bool keeps a
    // failure from printing two images of 48 MiB.
    EXPECT_TRUE(ReadWhole(image_) == before) << "the reparse data reached the volume";
}

TEST_F(NtfsRestoreIntegration, BackupRecordsRoundTrip) {
    Opened o = Open(image_, 512);
    auto source =
        std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, "whole")));
    auto target =
        std::make_shared<RecordFileOperations>(*o.driver, uint64_t(InodeOf(image_, "bytes")));
    std::vector<uint8_t> descriptor = DefaultDescriptor();
    descriptor[descriptor.size() - 1] = 20;
    source->SetSecurity(descriptor.data(), uint32_t(descriptor.size()));
    TimesAndSizes t;
    // One second before 1970, so that a negative time makes the whole round trip.
    t.creation = UnixMsToNtfsTime(-1000);
    t.modification = UnixMsToNtfsTime(1234567);
    t.attributes = 0x22;
    source->SetTimesAndSizes(t);

    // A part that is at its end from the start. The composite must look at `kind` and skip it; a
    // call to `Read` fails the test.
    struct Empty final : BackupSubObject {
        Empty() { kind = FileSys::BackupKindEnd; }
        uint32_t Read(void*) override {
            ADD_FAILURE() << "an empty part was asked";
            return 0;
        }
    };
    BackupObject all;
    // Empty parts stand both first and between full ones, so skipping is tried in `Start` as well
    // as in the step from one part to the next.
    all.Add(std::make_unique<Empty>());
    all.Add(std::make_unique<BackupAttributes>(source));
    all.Add(std::make_unique<Empty>());
    all.Add(std::make_unique<BackupFileTimes>(source));
    all.Add(std::make_unique<BackupSecurity>(source));
    all.Start();
    std::vector<Piece> pieces;
    int zero_reads = 0;
    while (all.kind != FileSys::BackupKindEnd) {
        const int32_t kind = all.kind;
        // `size` can change after a read that returned 0, so the buffer is made anew on each turn.
        std::vector<uint8_t> buffer(all.size);
        const uint32_t n = all.Read(buffer.data());
        // A return of 0 is a request for a larger buffer, not the end, and yields no piece. Just
        // one is expected in this run; the limit of 3 stops a part that keeps asking.
        if (n == 0) {
            ++zero_reads;
            ASSERT_LT(zero_reads, 3);
            continue;
        }
        buffer.resize(n);
        pieces.push_back({kind, buffer});
    }
    EXPECT_EQ(zero_reads, 1);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].kind, FileSys::BackupKindAttributes);
    EXPECT_EQ(pieces[1].kind, FileSys::BackupKindTimes);
    EXPECT_EQ(int64_t(Processor::Bytes::GetLe64(pieces[1].bytes.data() + 8)), -1000);
    EXPECT_EQ(pieces[2].kind, FileSys::BackupKindStreams);
    // With nothing but an empty part, `Start` must already leave the composite at its end.
    BackupObject nothing;
    nothing.Add(std::make_unique<Empty>());
    nothing.Start();
    EXPECT_EQ(nothing.kind, FileSys::BackupKindEnd);

    RestoreObject r(target, 0, true);
    // Slices of 5 split the 16-byte times record inside both of its values.
    Feed(r, pieces, 5);
    EXPECT_EQ(target->GetSecurity(), descriptor);
    // The mask leaves out attribute bits that a restore does not set, so other bits on the target
    // do not matter.
    EXPECT_EQ(target->GetAttributes() & kSettableAttributes, 0x22u);
    // Backing up the target again must give the same 16 bytes; whole milliseconds convert to NTFS
    // time and back without loss.
    BackupFileTimes again(target);
    uint8_t back[16];
    again.Read(back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), pieces[1].bytes);
    // A standard information cut below 48 bytes fails the times when they
    // are made, before any piece is handed out.
    {
        AttributeHandle si(
            &target->Record(),
            target->Record().FindAttribute(kTypeStandardInformation, 0, Processor::String()));
        ASSERT_TRUE(si);
        // Offset 0x10 of a resident attribute's header is the length of its value. Changing it in
        // place and flushing the record leaves an attribute that claims 40 bytes.
        Processor::Bytes::PutLe32(si->GetHeader() + 0x10, 40);
        target->Record().Flush();
    }
    EXPECT_EQ(TestSupport::ThrownCode([&] { BackupFileTimes cut(target); }),
              Processor::Err::Corrupted);
    // Attributes come from the same standard information, so reading them must fail as well rather
    // than use a shortened value.
    EXPECT_EQ(TestSupport::ThrownCode([&] { target->GetAttributes(); }), Processor::Err::Corrupted);
}

}  // namespace
}  // namespace ntfs

// The security store, the object-id and reparse holders and the record
// file operations on volumes made by mkntfs and filled through ntfs-3g;
// results judged by ntfssecaudit, ntfsfix and ntfs-3g's extended attributes.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "file/filesys/ntfs/extend.h"
#include "file/filesys/ntfs/file_ops.h"
#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/security.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
namespace Err = Processor::Err;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

// An empty result stands for both a failed read and an empty value. The buffer is larger than the
// 65536 bytes Linux allows an attribute, so a value is not lost for want of room, and lgetxattr
// reads a link itself rather than its target.
std::vector<uint8_t> GetXattr(const std::string& path, const char* name) {
    std::vector<uint8_t> v(70000);
    const ssize_t n = lgetxattr(path.c_str(), name, v.data(), v.size());
    if (n < 0) return {};
    v.resize(size_t(n));
    return v;
}

// A junction's reparse data: tag 0xA0000003, substitute and print name.
std::vector<uint8_t> MountPointData(const std::u16string& target) {
    const uint16_t n = uint16_t(2 * target.size());
    // Eight bytes of header, four 16-bit name fields, then both names, each with a two-byte
    // terminator. The 16 characters of the path used in SetUp give n = 32 and 84 bytes in all.
    std::vector<uint8_t> d(8 + 8 + 2 * n + 4, 0);
    PutLe32(d.data(), kReparseTagMountPoint);
    // The length field leaves out the 8-byte header: 76 for a buffer of 84 bytes.
    PutLe16(d.data() + 4, uint16_t(d.size() - 8));
    PutLe16(d.data() + 8, 0);
    PutLe16(d.data() + 10, n);
    // Name offsets count from byte 16, where the names begin. The print name follows the
    // substitute name and its terminator, so with n = 32 it has offset 34 and lies at byte 50.
    PutLe16(d.data() + 12, uint16_t(n + 2));
    PutLe16(d.data() + 14, n);
    for (size_t i = 0; i < target.size(); ++i) {
        PutLe16(d.data() + 16 + 2 * i, target[i]);
        PutLe16(d.data() + 16 + n + 2 + 2 * i, target[i]);
    }
    return d;
}

// Each test starts from a fresh 32 MiB volume that ntfs-3g has filled: two plain files, a
// junction, a symbolic link and an object id on "f". When SetUp skips or fails fatally, gtest does
// not run the test body.
class NtfsSecurityIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = MountMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!TestSupport::RequireTools({"ntfsinfo", "ntfsfix", "ntfssecaudit"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 32ull << 20, 512, 4096));
        ASSERT_TRUE(WithMounted(image_, {}, [&](const std::string& m) {
            std::ofstream(m + "/f").put('f');
            std::ofstream(m + "/g").put('g');
            std::filesystem::create_directory(m + "/j");
            std::filesystem::create_symlink("target", m + "/l");
            const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            EXPECT_EQ(setxattr((m + "/f").c_str(), "system.ntfs_object_id", id, 16, 0), 0);
            const auto j = MountPointData(u"\\??\\C:\\somewhere");
            EXPECT_EQ(
                setxattr((m + "/j").c_str(), "system.ntfs_reparse_data", j.data(), j.size(), 0), 0);
            // Read while the volume is still mounted. The tests use these bytes as a known
            // descriptor that ntfs-3g itself produced.
            acl_ = GetXattr(m + "/f", "system.ntfs_acl");
        }));
        // A self-relative descriptor has a 20-byte header. The check also catches a failed read,
        // which comes back empty, before a test indexes the last byte or patches the owner offset.
        ASSERT_GE(acl_.size(), 20u);
    }

    TestSupport::TempDir dir_;
    std::string image_;
    // The security descriptor of "f" as ntfs-3g reports it; tests alter copies of it.
    std::vector<uint8_t> acl_;
};

TEST_F(NtfsSecurityIntegration, DescriptorsAreSharedAndStored) {
    const int64_t f = InodeOf(image_, "f");
    const int64_t g = InodeOf(image_, "g");
    std::vector<uint8_t> other = acl_;
    other[other.size() - 1] ^= 0x5a;  // another sub-authority in the last SID
    uint32_t shared = 0;
    uint32_t added = 0;
    {
        // The volume is open only inside this block, so that the driver has let go of the image
        // before ntfssecaudit and the mount read it.
        Opened o = Open(image_, 512);
        SecurityStore* store = o.driver->Security();
        ASSERT_NE(store, nullptr);
        EXPECT_GE(store->NextId(), kFirstSecurityId);
        shared = store->AddDescriptor(acl_.data(), uint32_t(acl_.size()));
        EXPECT_EQ(store->GetDescriptor(shared), acl_);
        // No descriptor at all is not an error: it gets id 0.
        EXPECT_EQ(store->AddDescriptor(nullptr, 0), 0u);
        // Taken before the add, because the new descriptor must get exactly this id. Adding the
        // same bytes again must return that id and not use up another.
        const uint32_t next = store->NextId();
        added = store->AddDescriptor(other.data(), uint32_t(other.size()));
        EXPECT_EQ(added, next);
        EXPECT_EQ(store->AddDescriptor(other.data(), uint32_t(other.size())), added);
        EXPECT_EQ(store->GetDescriptor(added), other);
        EXPECT_EQ(TestSupport::ThrownCode([&] { store->GetDescriptor(0xfffff); }), Err::NotFound);
        // Refused before anything is written.
        std::vector<uint8_t> huge(0x40000 - 39, 0);
        // The size is one byte too many: 262105 bytes, a 20-byte record header and the 20 bytes
        // kept spare make 262145, and a block holds 262144.
        EXPECT_EQ(TestSupport::ThrownCode(
                      [&] { store->AddDescriptor(huge.data(), uint32_t(huge.size())); }),
                  Err::NotSupported);
        std::vector<uint8_t> bad = acl_;
        PutLe32(bad.data() + 4, 0x7fff);  // owner outside the descriptor
        EXPECT_EQ(TestSupport::ThrownCode(
                      [&] { store->AddDescriptor(bad.data(), uint32_t(bad.size())); }),
                  Err::Corrupted);
        RecordFileOperations(*o.driver, uint64_t(g))
            .SetSecurity(other.data(), uint32_t(other.size()));
        // A new RecordFileOperations object reads the descriptor back, and "f" is checked beside
        // it to show that changing "g" left the other file's descriptor alone.
        EXPECT_EQ(RecordFileOperations(*o.driver, uint64_t(g)).GetSecurity(), other);
        EXPECT_EQ(RecordFileOperations(*o.driver, uint64_t(f)).GetSecurity(), acl_);
    }
    auto audit = TestSupport::RunTool({"ntfssecaudit", "-a", image_});
    EXPECT_EQ(audit.status, 0) << audit.out;
    EXPECT_NE(audit.out.find("No errors were found"), std::string::npos) << audit.out;
    // The id is searched for in lower-case hexadecimal without padding, so id 257 would be looked
    // up as "0x101".
    EXPECT_NE(audit.out.find("Valid entry for key 0x" +
                             [&] {
                                 char b[16];
                                 std::snprintf(b, sizeof b, "%x", added);
                                 return std::string(b);
                             }()),
              std::string::npos)
        << audit.out;
    // Mounted read-only, so that ntfs-3g judges what the driver wrote without changing the volume.
    ASSERT_TRUE(WithMounted(image_, {"-o", "ro"}, [&](const std::string& m) {
        EXPECT_EQ(GetXattr(m + "/g", "system.ntfs_acl"), other);
        EXPECT_EQ(GetXattr(m + "/f", "system.ntfs_acl"), acl_);
    }));
    // A new store finds the ids again and counts on from the highest.
    Opened o = Open(image_, 512);
    EXPECT_EQ(o.driver->Security()->GetDescriptor(added), other);
    EXPECT_GT(o.driver->Security()->NextId(), added);
}

// "$SII" entries that point outside "$SDS" or carry impossible lengths.
// A self-relative descriptor with `aces` allowing ACEs (SIDs S-1-5-n with
// n from `tag`), an owner and a group.
std::vector<uint8_t> ManyAces(uint32_t aces, uint32_t tag) {
    // An ACL header takes 8 bytes and each ACE 20: 8 of its own and a 12-byte SID. With 150 ACEs
    // the ACL has 3008 bytes and the descriptor 20 + 3008 + 24 = 3052. The ACL's size field has 16
    // bits, which limits `aces` to 3276.
    const uint32_t acl = 8 + 20 * aces;
    std::vector<uint8_t> d(20 + acl + 24, 0);
    // Writes a 12-byte SID with revision 1 and a single sub-authority. The authority is six bytes,
    // big-endian, so its value 5 goes into the last of them, at offset 7.
    auto sid = [&](size_t at, uint32_t sub) {
        d[at] = 1;
        d[at + 1] = 1;
        d[at + 7] = 5;
        PutLe32(d.data() + at + 8, sub);
    };
    d[0] = 1;
    PutLe16(d.data() + 2, 0x8004);  // self-relative, DACL present
    // Owner and group SIDs follow the ACL, 12 bytes apart. The SACL offset at byte 12 stays zero,
    // meaning none, and the DACL offset at byte 16 points just behind the header.
    PutLe32(d.data() + 4, 20 + acl);
    PutLe32(d.data() + 8, 20 + acl + 12);
    PutLe32(d.data() + 16, 20);
    d[20] = 2;
    PutLe16(d.data() + 22, uint16_t(acl));
    PutLe16(d.data() + 24, uint16_t(aces));
    for (uint32_t i = 0; i < aces; ++i) {
        // The first ACE follows the 20-byte descriptor header and the 8-byte ACL header. Its type
        // and flags stay zero, which makes it an allowing ACE that is not inherited.
        uint8_t* ace = d.data() + 28 + 20 * i;
        PutLe16(ace + 2, 20);
        PutLe32(ace + 4, 0x1200a9);
        // Tags are 1000 apart, so descriptors with fewer than 1000 ACEs never share these numbers:
        // tag 2 and ACE 5 give 3005. Different tags therefore give different contents.
        sid(size_t(ace + 8 - d.data()), 1000 + tag * 1000 + i);
    }
    sid(20 + acl, 18);
    sid(20 + acl + 12, 32);
    return d;
}

// Enough large descriptors to fill the first 256 KiB block of "$SDS": each
// record lies inside one block with its mirror 256 KiB later, on 16-byte
// boundaries; the first record that does not fit the rest of a block (with
// 20 bytes to spare) starts the next primary block, and the rest of the
// block it leaves stays zero in both copies. ntfs-3g, given the same
// descriptors in the same order, writes the same "$SDS" byte for byte.
TEST_F(NtfsSecurityIntegration, RecordsKeepToTheirBlocks) {
    if (!TestSupport::RequireTools({"ntfscat"})) return;
    std::vector<std::vector<uint8_t>> descriptors;
    // The ACE counts run from 150 to 259 in a scattered order, so record lengths vary. Together
    // the hundred records take roughly 413000 bytes, more than one block of 262144 and less than
    // two.
    for (uint32_t i = 0; i < 100; ++i) descriptors.push_back(ManyAces(150 + (i * 37) % 110, i));
    const std::string ours = dir_.File("ours.img");
    const std::string theirs = dir_.File("theirs.img");
    ASSERT_TRUE(MakeVolume(ours, 32ull << 20, 512, 4096));
    ASSERT_TRUE(MakeVolume(theirs, 32ull << 20, 512, 4096));
    ASSERT_TRUE(WithMounted(theirs, {}, [&](const std::string& m) {
        for (size_t i = 0; i < descriptors.size(); ++i) {
            const std::string f = m + "/f" + std::to_string(i);
            std::ofstream(f).flush();
            ASSERT_EQ(setxattr(f.c_str(), "system.ntfs_acl", descriptors[i].data(),
                               descriptors[i].size(), 0),
                      0)
                << f;
        }
    }));
    // The values point into `descriptors`, which must not grow or move while this map is in use.
    std::map<uint32_t, const std::vector<uint8_t>*> added;
    {
        Opened o = Open(ours, 512);
        SecurityStore* store = o.driver->Security();
        ASSERT_NE(store, nullptr);
        for (const auto& d : descriptors) {
            const uint32_t id = store->AddDescriptor(d.data(), uint32_t(d.size()));
            // No two descriptors are equal, so an id that comes back a second time means that
            // different contents were taken for the same.
            ASSERT_TRUE(added.emplace(id, &d).second) << "id " << id << " given twice";
        }
    }
    auto cat = [](const std::string& image) {
        // Record 9 is "$Secure"; 0x80 is the type of a data attribute, here the stream named
        // "$SDS".
        auto r = TestSupport::RunTool({"ntfscat", "-i", "9", "-a", "0x80", "-n", "$SDS", image});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string sds = cat(ours);
    // Compared as a plain condition, so that a difference does not print both streams into the
    // log.
    EXPECT_TRUE(sds == cat(theirs)) << "our $SDS differs from ntfs-3g's";

    Opened o = Open(ours, 512);
    FileRecordHandle secure = OpenRecord(*o.driver, kRecordSecure);
    const uint64_t size = sds.size();
    // Blocks alternate between primary and mirror. The second primary block starts at 0x80000 and
    // its mirror at 0xC0000, so a longer stream has a mirrored record in the second pair.
    ASSERT_GT(size, 0xC0000u) << "the descriptors did not reach a second block";
    const auto* all = reinterpret_cast<const uint8_t*>(sds.data());
    // {offset, length} of every record, by the id index.
    std::map<uint64_t, uint32_t> records;
    Index ids(*o.driver, *secure.Get(), Processor::String("$SII"), KeyKind::SecurityId);
    IndexCursor c(ids);
    while (ids.Advance(c)) {
        // The entry's data repeats the record's 20-byte header: the offset is at byte 8 and the
        // length, header included, at byte 16.
        const uint8_t* h = c.Entry() + ie::DataOffset(c.Entry());
        const uint64_t offset = Processor::Bytes::GetLe64(h + 8);
        const uint32_t length = GetLe32(h + 16);
        // The mirror copy must end inside the stream as well. The comparisons below read both
        // copies and depend on this bound.
        ASSERT_LE(offset + length + kSdsBlock, size);
        EXPECT_EQ(0, std::memcmp(all + offset, h, 20)) << "record at " << offset;
        records.emplace(offset, length);
    }
    uint64_t end = 0;  // end of the previous record
    int blocks_started = 0;
    for (const auto& [offset, length] : records) {
        EXPECT_EQ(offset % 16, 0u);
        // The remainder is the position in a pair of blocks. It must lie in the first half with
        // the whole record, since the second half belongs to the mirror; a record ending exactly
        // at 0x40000 is allowed.
        EXPECT_LE(offset % (2 * kSdsBlock) + length, kSdsBlock) << "record at " << offset;
        EXPECT_EQ(0, std::memcmp(all + offset, all + offset + kSdsBlock, length))
            << "mirror of " << offset;
        // Where the record belongs if it follows its predecessor: an end of 0x1234 rounds up to
        // 0x1240.
        const uint64_t next = (end + 15) & ~uint64_t(15);
        if (offset != next && end != 0) {
            ++blocks_started;
            // The start of the pair that holds `next`. For a `next` of 0x3F800 that is 0, and the
            // record has to start at 0x80000, past the mirror block.
            const uint64_t block = next & ~uint64_t(2 * kSdsBlock - 1);
            EXPECT_EQ(offset, block + 2 * kSdsBlock);
            EXPECT_GT(next - block + length + 20, kSdsBlock) << "record at " << offset;
            // The second pass shifts both ends of the range by one block, so the same gap is
            // checked in the mirror.
            for (uint64_t at : {end, end + kSdsBlock})
                EXPECT_TRUE(std::all_of(all + at, all + block + kSdsBlock + (at - end),
                                        [](uint8_t b) { return b == 0; }))
                    << "gap from " << at;
        } else {
            EXPECT_EQ(offset, next);
        }
        end = offset + length;
    }
    EXPECT_GE(blocks_started, 1);
    // Nothing follows the mirror of the last record.
    EXPECT_EQ(size, end + kSdsBlock);
    for (const auto& [id, d] : added) EXPECT_EQ(o.driver->Security()->GetDescriptor(id), *d) << id;
    // ntfssecaudit's walk of the mirror copy stops inside the second pair of
    // blocks on ntfs-3g's own "$SDS" as well; the rest of its audit holds.
    auto audit = TestSupport::RunTool({"ntfssecaudit", "-a", ours});
    for (const char* clean : {"0 errors in $SDS-1", "0 errors in $SII", "0 errors in $SDH",
                              "All keys are present in all lists"})
        EXPECT_NE(audit.out.find(clean), std::string::npos) << clean << "\n" << audit.out;
}

TEST_F(NtfsSecurityIntegration, DamagedRecordHeadersAreRefused) {
    const std::string pristine = ReadWhole(image_);
    struct Case {
        const char* what;
        uint64_t offset;
        uint32_t length;
    };
    // The last offset is 2^64 - 9: adding the length 100 wraps around to 91, so a plain comparison
    // of the sum with the stream's size would accept it.
    const Case cases[] = {
        {"length below 20", 0, 10},
        {"length past a block", 0, 0x40001},
        {"offset past the stream", uint64_t(1) << 40, 100},
        {"offset near 2^64", ~uint64_t(0) - 8, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the untouched image, so that damage does not add up.
        WriteWhole(image_, std::vector<uint8_t>(pristine.begin(), pristine.end()));
        Opened o = Open(image_, 512);
        FileRecordHandle secure = OpenRecord(*o.driver, kRecordSecure);
        {
            Index sii(*o.driver, *secure.Get(), Processor::String(u"$SII"), KeyKind::SecurityId);
            uint8_t key[4];
            PutLe32(key, kFirstSecurityId);
            auto cur = sii.Find(key);
            ASSERT_TRUE(cur);
            // The entry is copied first, because Delete takes the cursor over and removes the
            // entry it points to.
            std::vector<uint8_t> e(cur->Entry(), cur->Entry() + ie::Length(cur->Entry()));
            sii.Delete(std::move(cur));
            // The data begins at byte 20, after the 16-byte entry header and the 4-byte key. The
            // offset thus lies at 28 and the length at 36. The key stays the same, so the index
            // keeps its order.
            PutLe64(e.data() + 20 + 8, c.offset);
            PutLe32(e.data() + 20 + 16, c.length);
            sii.Insert(e.data());
        }
        EXPECT_EQ(
            TestSupport::ThrownCode([&] { o.driver->Security()->GetDescriptor(kFirstSecurityId); }),
            Err::Corrupted);
    }
}

// "$R" keys are three words: the tag, then the low and the high half of
// the file's reference (the sequence number sits in the high half), so a
// later record with a lower sequence number sorts after an earlier one
// with a higher. Removing the entries leaves the index as it was.
TEST_F(NtfsSecurityIntegration, ReparseEntriesFollowTagThenReference) {
    const uint32_t tags[] = {0xA000000Cu, 0xA0000003u, 0x80000017u};
    // Read as one 64-bit number, record 40 with sequence 1 comes before record 39 with sequence 2;
    // compared word by word, 39 comes first. The values are also added out of order, so the index
    // has to sort them.
    const uint64_t references[] = {MakeReference(40, 1), MakeReference(39, 2),
                                   MakeReference(0x10203, 5), MakeReference(7, 0xffff)};
    using Key = std::tuple<uint32_t, uint32_t, uint32_t>;
    auto key_of = [](const uint8_t* k) { return Key{GetLe32(k), GetLe32(k + 4), GetLe32(k + 8)}; };
    {
        Opened o = Open(image_, 512);
        ReparseIndex* r = o.driver->Reparse();
        ASSERT_TRUE(r && r->Present());
        // The index is not empty at the start: SetUp's junction has an entry, which must survive
        // the additions and removals.
        std::vector<Key> before;
        IndexCursor c0(*r->Get());
        while (r->Get()->Advance(c0)) before.push_back(key_of(ie::Key(c0.Entry())));
        std::vector<Key> expected = before;
        for (uint32_t tag : tags)
            for (uint64_t ref : references) {
                r->AddReparsePoint(tag, ref);
                expected.emplace_back(tag, uint32_t(ref), uint32_t(ref >> 32));
            }
        std::sort(expected.begin(), expected.end());
        std::vector<Key> seen;
        IndexCursor c(*r->Get());
        while (r->Get()->Advance(c)) {
            seen.push_back(key_of(ie::Key(c.Entry())));
            // The 16-byte header and 12-byte key make 28 bytes, rounded up to a multiple of 8.
            EXPECT_EQ(ie::Length(c.Entry()), 32u);
            EXPECT_EQ(ie::KeyLength(c.Entry()), 12u);
        }
        EXPECT_EQ(seen, expected);
        uint8_t key[16] = {};
        PutLe32(key, 0xA000000Cu);
        PutLe64(key + 4, MakeReference(0x10203, 5));
        auto found = r->Get()->Find(key);
        ASSERT_TRUE(found);
        const uint8_t want[12] = {0x0C, 0, 0, 0xA0, 0x03, 0x02, 0x01, 0, 0, 0, 0x05, 0};
        EXPECT_EQ(0, std::memcmp(ie::Key(found->Entry()), want, 12));
        EXPECT_EQ(ie::DataOffset(found->Entry()), 28u);
        EXPECT_EQ(ie::DataLength(found->Entry()), 0u);
        // The cursor is given up before the removals below change the index under it.
        found.reset();
        for (uint32_t tag : tags)
            for (uint64_t ref : references) r->RemoveReparsePoint(tag, ref);
        seen.clear();
        IndexCursor c2(*r->Get());
        while (r->Get()->Advance(c2)) seen.push_back(key_of(ie::Key(c2.Entry())));
        EXPECT_EQ(seen, before);
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
}

// A version-3 volume whose $Extend names no "$ObjId": the holder is empty
// and removing an object id does nothing, and writes nothing.
TEST_F(NtfsSecurityIntegration, WithoutObjIdTheHolderIsEmpty) {
    {
        Opened o = Open(image_, 512);
        FileRecordHandle extend = OpenRecord(*o.driver, kRecordExtend);
        Index names(*o.driver, *extend.Get(), Processor::String("$I30"), KeyKind::FileName,
                    &o.driver->Upcase());
        auto c = names.Find(FileNameKey(Processor::String("$ObjId")).data());
        ASSERT_TRUE(c);
        // Only the name leaves the directory index; the record it pointed to is not touched.
        names.Delete(std::move(c));
    }
    // Taken after the volume is closed, so the comparison at the end covers opening, the removal
    // that finds nothing, and closing.
    const std::string before = ReadWhole(image_);
    {
        Opened o = Open(image_, 512);
        ASSERT_GE(o.driver->Geometry().version, 0x300);
        ObjectIdIndex* ids = o.driver->ObjectIds();
        ASSERT_NE(ids, nullptr);
        EXPECT_FALSE(ids->Present());
        const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ids->RemoveObjectId(id);
        EXPECT_TRUE(o.driver->Reparse()->Present());
    }
    EXPECT_TRUE(ReadWhole(image_) == before);
}

TEST_F(NtfsSecurityIntegration, ReparseAndObjectIdIndexes) {
    const int64_t f = InodeOf(image_, "f");
    const int64_t l = InodeOf(image_, "l");
    const int64_t j = InodeOf(image_, "j");
    // Records 0 to 15 are reserved for the file system's own files, so a usable result is higher.
    ASSERT_GT(l, 15);
    {
        Opened o = Open(image_, 512);
        auto ref = [&](int64_t n) { return OpenRecord(*o.driver, uint64_t(n))->GetReference(); };
        ReparseIndex* r = o.driver->Reparse();
        ASSERT_TRUE(r && r->Present());
        // ntfs-3g makes its symbolic links as Interix files, not reparse
        // points; the junction was written as reparse data.
        EXPECT_TRUE(r->Contains(kReparseTagMountPoint, ref(j)));
        EXPECT_FALSE(r->Contains(kReparseTagSymlink, ref(f)));
        // Twice: one entry. Entries of a tag follow the references.
        r->AddReparsePoint(kReparseTagSymlink, ref(f));
        r->AddReparsePoint(kReparseTagSymlink, ref(f));
        std::vector<std::pair<uint32_t, uint64_t>> seen;
        IndexCursor c(*r->Get());
        while (r->Get()->Advance(c))
            seen.emplace_back(GetLe32(ie::Key(c.Entry())),
                              Processor::Bytes::GetLe64(ie::Key(c.Entry()) + 4));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(kReparseTagSymlink, ref(f))),
                  1);
        // Tag, then the low and the high half of the reference.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
            return std::make_tuple(a.first, uint32_t(a.second), uint32_t(a.second >> 32)) <
                   std::make_tuple(b.first, uint32_t(b.second), uint32_t(b.second >> 32));
        }));
        r->RemoveReparsePoint(kReparseTagSymlink, ref(f));
        EXPECT_FALSE(r->Contains(kReparseTagSymlink, ref(f)));

        ObjectIdIndex* ids = o.driver->ObjectIds();
        ASSERT_TRUE(ids && ids->Present());
        const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // The id fills the first 16 bytes and the rest stays zero.
        uint8_t key[72] = {};
        std::memcpy(key, id, 16);
        EXPECT_TRUE(ids->Get()->Find(key));
        ids->RemoveObjectId(id);
        EXPECT_FALSE(ids->Get()->Find(key));
        ids->RemoveObjectId(id);  // absent: no error
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    ASSERT_TRUE(WithMounted(image_, {"-o", "ro"}, [&](const std::string& m) {
        EXPECT_EQ(std::filesystem::read_symlink(m + "/l"), "target");
    }));
}

// A file removed through the driver takes its object id out of $ObjId; an
// entry that names another file under that id stays.
TEST_F(NtfsSecurityIntegration, RemovedFilesLeaveNoObjectId) {
    const std::string pristine = ReadWhole(image_);
    const int64_t g = InodeOf(image_, "g");
    ASSERT_GT(g, 15);
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t key[72] = {};
    std::memcpy(key, id, 16);
    struct Case {
        const char* what;
        bool entry_names_another_file;
        bool entry_left;
    };
    const Case cases[] = {
        {"the entry names the file", false, false},
        {"the entry names another file", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWhole(image_, std::vector<uint8_t>(pristine.begin(), pristine.end()));
        if (c.entry_names_another_file) {
            // Opened and closed on its own, so the altered entry is on the volume before the
            // driver serves it for the removal.
            Opened o = Open(image_, 512);
            const uint64_t other = OpenRecord(*o.driver, uint64_t(g))->GetReference();
            ObjectIdIndex* ids = o.driver->ObjectIds();
            ASSERT_TRUE(ids && ids->Present());
            auto cur = ids->Get()->Find(key);
            ASSERT_TRUE(cur);
            std::vector<uint8_t> e(cur->Entry(), cur->Entry() + ie::Length(cur->Entry()));
            ids->Get()->Delete(std::move(cur));
            // The entry's first two bytes give the offset of its data, and the data starts with
            // the file reference. Overwriting those 8 bytes makes the entry name "g" while its key
            // is still the id of "f".
            PutLe64(e.data() + GetLe16(e.data()), other);
            ids->Get()->Insert(e.data());
        }
        {
            auto s = Serve(image_, 512);
            ASSERT_TRUE(s);
            s->root->RemoveFile(u"f");
            EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        }
        {
            Opened o = Open(image_, 512);
            ObjectIdIndex* ids = o.driver->ObjectIds();
            ASSERT_TRUE(ids && ids->Present());
            // Looked up through a newly opened volume, so the answer comes from what the removal
            // wrote.
            EXPECT_EQ(bool(ids->Get()->Find(key)), c.entry_left);
        }
        auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        const auto names = ToolList(image_, "/");
        EXPECT_EQ(std::count(names.begin(), names.end(), "f"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "g"), 1);
    }
}

}  // namespace
}  // namespace ntfs

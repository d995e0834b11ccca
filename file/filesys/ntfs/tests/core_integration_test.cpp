// The record object, the allocators and the record store on a volume made
// by mkntfs, case by case; the changes go to a scratch image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

const Processor::String kUnnamed;

class NtfsCoreIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsinfo", "ntfsfix"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 16ull << 20, 512, 4096));
        data_ = RandomBytes(70000, 11);
        WriteWhole(dir_.File("f"), data_);
        ASSERT_TRUE(CopyIn(image_, dir_.File("f"), "f"));
        inode_ = InodeOf(image_, "f");
        ASSERT_GT(inode_, 15);
        o_ = Open(image_, 512);
    }
    NTFSDriver& D() { return *o_.driver; }
    // A fresh record with a name, so that it outlives its handle.
    FileRecordHandle Made() {
        FileRecordHandle r(&D().Records(), D().Records().CreateRecordObject());
        std::vector<uint8_t> fn(0x42 + 2, 0);
        PutLe64(fn.data(), MakeReference(kRecordRoot, 5));
        fn[0x40] = 1;
        fn[0x41] = 1;
        fn[0x42] = 'n';
        r->AddName(fn.data(), uint16_t(fn.size()));
        return r;
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint8_t> data_;
    int64_t inode_ = -1;
    Opened o_;
};

// Mounting the image under that limit; a mount that writes is 0x40000.
uint32_t MountUnderMemoryLimit(const std::string& image) {
    return UnderMemoryLimit([&] {
        Fdisk::ImageFileDisk disk(image, 512);
        SimpleDiskDriver d(&disk);
        d.Mount();
        if (d.SectorsWritten() != 0) Raise(COMMON_HERE, Processor::Err::WriteError, "written");
    });
}

TEST_F(NtfsCoreIntegration, AttributesKeepTheirOrderAndIds) {
    FileRecordHandle r = Made();
    for (const char* n : {"b", "a", "c", "", "B"})
        AttributeHandle(r.Get(), r->CreateAttribute(kTypeData, Processor::String(n), true));
    std::vector<std::string> names;
    std::set<uint16_t> ids;
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, kUnnamed));
    while (a && hdr::Type(a->GetHeader()) == kTypeData) {
        std::string s;
        AttributeName(a->GetHeader()).toUTF8String(s);
        names.push_back(s);
        a = AttributeHandle(r.Get(), r->NextAttribute(a.Get()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"", "a", "B", "b", "c"}));
    for (AttributeHandle h(r.Get(), r->NextAttribute(nullptr)); h;
         h = AttributeHandle(r.Get(), r->NextAttribute(h.Get())))
        EXPECT_TRUE(ids.insert(hdr::Id(h->GetHeader())).second);
    EXPECT_FALSE(r->FindAttribute(kTypeData, 1, kUnnamed));  // resident headers only at VCN 0
    AttributeHandle fn(r.Get(), r->FindAttribute(kTypeFileName, 0, kUnnamed));
    EXPECT_EQ(Processor::Bytes::GetLe16(fn->GetHeader() + 0x16), 1);
    EXPECT_EQ(TestSupport::ThrownCode([&] { r->CreateAttribute(0x1234, kUnnamed, true); }),
              Processor::Err::NotSupported);
    // A header removed while another holds it stays.
    AttributeHandle held(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String("a")));
    AttributeHandle again(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String("a")));
    EXPECT_EQ(held.Get(), again.Get());
    EXPECT_EQ(r->RemoveAttribute(again.Get(), true), again.Get());
    EXPECT_EQ(r->RemoveAttribute(again.Release(), false), nullptr);
    held.Reset();
    EXPECT_FALSE(AttributeHandle(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String("a"))));
}

TEST_F(NtfsCoreIntegration, ResidentLimitsComeFromAttrDef) {
    FileRecordHandle r = Made();
    AttributeHandle si(r.Get(), r->CreateAttribute(kTypeStandardInformation, kUnnamed, true));
    const AttrDef* def = D().AttrDefs().Find(kTypeStandardInformation);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(si->GetSize(), def->min_size);
    EXPECT_EQ(si->SetSize(4, false), def->min_size);
    EXPECT_EQ(si->SetSize(100000, false), def->max_size);
    // Grown in place: the record has room.
    AttributeHandle d(r.Get(), r->CreateAttribute(kTypeData, Processor::String("s"), true));
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(d->Write(100, 10, ten), 10u);
    EXPECT_EQ(d->GetSize(), 110u);
    std::vector<uint8_t> back(110);
    EXPECT_EQ(d->Read(0, 110, back.data()), 110u);
    EXPECT_EQ(back[99], 0);
    EXPECT_EQ(back[109], 10);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->Read(110, 1, back.data()); }),
              Processor::Err::EndOfFile);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->MapToSector(0); }), Processor::Err::NotSupported);
}

// A resident value written past the record's room becomes non-resident:
// the same object answers through its delegate, with the old bytes first.
// Whole-sector reads of the result take the last partial sector from the
// volume; direct reads must be sector-aligned.
TEST_F(NtfsCoreIntegration, ResidentGrowthConvertsAndSectorsReadWhole) {
    FileRecordHandle r = Made();
    AttributeHandle d(r.Get(), r->CreateAttribute(kTypeData, Processor::String("g"), true));
    const std::vector<uint8_t> old_bytes = RandomBytes(20, 7), more = RandomBytes(3000, 8);
    ASSERT_EQ(d->Write(0, 20, old_bytes.data()), 20u);
    auto* resident = dynamic_cast<ResAttribute*>(d.Get());
    ASSERT_NE(resident, nullptr);
    EXPECT_EQ(resident->Delegate(), nullptr);
    ASSERT_GT(20u + more.size(), r->MaxAttributeSpace());
    ASSERT_EQ(d->Write(20, uint32_t(more.size()), more.data()), more.size());
    EXPECT_NE(resident->Delegate(), nullptr);
    EXPECT_TRUE(hdr::NonResident(d->GetHeader()));
    std::vector<uint8_t> expect = old_bytes;
    expect.insert(expect.end(), more.begin(), more.end());
    std::vector<uint8_t> back(expect.size());
    ASSERT_EQ(d->Read(0, uint32_t(back.size()), back.data()), back.size());
    EXPECT_EQ(back, expect);
    // 3020 bytes: reading 3072 gives six whole sectors, the last one raw
    // from the volume (its tail beyond the data is zero).
    std::vector<uint8_t> sectors(3072, 0xaa);
    EXPECT_EQ(d->ReadSectors(0, 3072, sectors.data(), false), 3072u);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), sectors.begin()));
    EXPECT_EQ(std::vector<uint8_t>(sectors.begin() + 3020, sectors.end()),
              std::vector<uint8_t>(52, 0));
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->ReadDirect(100, 512, sectors.data()); }),
              Processor::Err::ReadError);
}

// Reads and writes at the initialized size: stale cluster bytes never show.
TEST_F(NtfsCoreIntegration, InitializedSizeHidesStaleBytes) {
    FileRecordHandle r = OpenRecord(D(), inode_);
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, kUnnamed));
    auto* nr = dynamic_cast<NonresAttribute*>(a.Get());
    ASSERT_NE(nr, nullptr);
    // Grown: the clusters hold what lay there before, the new bytes read 0.
    ASSERT_EQ(a->SetSize(100000, false), 100000u);
    EXPECT_EQ(nr->GetInitializedSize(), 70000u);
    std::vector<uint8_t> b(30000);
    EXPECT_EQ(a->Read(70000, 30000, b.data()), 30000u);
    EXPECT_EQ(b, std::vector<uint8_t>(30000, 0));
    // Shrinking keeps the smaller initialized size.
    ASSERT_EQ(a->SetSize(90000, false), 90000u);
    EXPECT_EQ(nr->GetInitializedSize(), 70000u);
    // Fill the clusters with stale bytes, cut back, and grow again.
    std::vector<uint8_t> junk(20000, 0xee);
    ASSERT_EQ(a->Write(70000, 20000, junk.data()), 20000u);
    ASSERT_EQ(a->SetSize(70000, false), 70000u);
    ASSERT_EQ(a->SetSize(90000, false), 90000u);
    EXPECT_EQ(a->Read(70000, 20000, b.data()), 20000u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 20000), std::vector<uint8_t>(20000, 0));
    // A write past the initialized size clears the gap before it.
    const uint8_t x[4] = {9, 9, 9, 9};
    ASSERT_EQ(a->Write(85000, 4, x), 4u);
    EXPECT_EQ(nr->GetInitializedSize(), 85004u);
    std::vector<uint8_t> all(90000);
    EXPECT_EQ(a->Read(0, 90000, all.data()), 90000u);
    EXPECT_EQ(0, std::memcmp(all.data(), data_.data(), 70000));
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 70000, all.begin() + 85000),
              std::vector<uint8_t>(15000, 0));
    EXPECT_EQ(all[85003], 9);
    EXPECT_EQ(TestSupport::ThrownCode([&] { a->MapToSector(90000); }), Processor::Err::EndOfFile);
}

// Reads and writes go to the disk only where they must: nothing is read
// past the initialized size or for a cluster a write covers whole; the
// cluster under a partial write is read first and keeps its other bytes;
// a direct read takes whole sectors and reports only the data's bytes.
TEST_F(NtfsCoreIntegration, ClustersAreReadOnlyWhereNeeded) {
    SimpleDiskDriver& d = *o_.driver;
    const uint32_t c = d.Geometry().bytes_per_cluster;
    const uint32_t e = d.Geometry().bytes_per_sector;
    FileRecordHandle r = OpenRecord(D(), inode_);
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, kUnnamed));
    ASSERT_TRUE(a && hdr::NonResident(a->GetHeader()));
    // The first change of a mount prepares the log: done before counting.
    const std::vector<uint8_t> whole(c, 0x5a);
    ASSERT_EQ(a->Write(0, c, whole.data()), c);
    ASSERT_EQ(a->SetSize(100000, false), 100000u);
    FileRecordHandle small = Made();
    AttributeHandle s(small.Get(), small->CreateAttribute(kTypeData, kUnnamed, false));
    ASSERT_TRUE(s && hdr::NonResident(s->GetHeader()));
    const std::vector<uint8_t> thousand = RandomBytes(1000, 12);
    ASSERT_EQ(s->Write(0, 1000, thousand.data()), 1000u);

    std::vector<uint8_t> got(2 * c, 0xaa);
    const uint8_t seven = 7;
    const struct {
        const char* what;
        std::function<uint32_t()> step;
        uint32_t result;
        uint64_t sectors;
    } cases[] = {
        {"10 bytes past the initialized size", [&] { return a->Read(80000, 10, got.data()); }, 10,
         0},
        {"a whole cluster below the data end", [&] { return a->Write(2 * c, c, whole.data()); }, c,
         0},
        {"one byte at the start of a cluster", [&] { return a->Write(5 * c, 1, &seven); }, 1,
         c / e},
        {"1024 bytes direct of 1000", [&] { return s->ReadDirect(0, 1024, got.data()); }, 1000,
         1024 / e},
    };
    for (const auto& t : cases) {
        const uint64_t before = d.SectorsRead();
        EXPECT_EQ(t.step(), t.result) << t.what;
        EXPECT_EQ(d.SectorsRead() - before, t.sectors) << t.what;
    }
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 1000), thousand);
    ASSERT_EQ(a->Read(80000, 10, got.data()), 10u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10), std::vector<uint8_t>(10, 0));
    std::vector<uint8_t> all(6 * c);
    ASSERT_EQ(a->Read(0, 6 * c, all.data()), 6 * c);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 2 * c, all.begin() + 3 * c), whole);
    EXPECT_EQ(all[5 * c], 7);
    EXPECT_EQ(0, std::memcmp(all.data() + 5 * c + 1, data_.data() + 5 * c + 1, c - 1));
    EXPECT_EQ(0, std::memcmp(all.data() + 3 * c, data_.data() + 3 * c, 2 * c));
}

// A plain attribute with a sparse run reads zeros there and refuses writes
// into it.
TEST_F(NtfsCoreIntegration, SparseRunsInPlainAttributes) {
    FileRecordHandle r = Made();
    AttributeHandle a(r.Get(), r->CreateAttribute(kTypeData, kUnnamed, false));
    ASSERT_TRUE(hdr::NonResident(a->GetHeader()));
    uint8_t* h = a->GetHeader();
    const uint16_t at = hdr::PairsOffset(h);
    const uint8_t pairs[] = {0x01, 0x04, 0x00};
    std::memcpy(h + at, pairs, sizeof pairs);
    PutLe64(h + 0x18, 3);
    PutLe64(h + 0x28, 4 * 4096);
    PutLe64(h + 0x30, 4 * 4096);
    PutLe64(h + 0x38, 4 * 4096);
    a->SetHeader(h);
    std::vector<uint8_t> b(100, 0xaa);
    EXPECT_EQ(a->Read(5000, 100, b.data()), 100u);
    EXPECT_EQ(b, std::vector<uint8_t>(100, 0));
    EXPECT_EQ(TestSupport::ThrownCode([&] { a->Write(10, 5, b.data()); }),
              Processor::Err::ReadOnly);
    EXPECT_EQ(TestSupport::ThrownCode([&] { a->MapToSector(10); }), Processor::Err::Corrupted);
    // Left as an empty piece, so that nothing of it reaches the volume.
    std::memset(h + at, 0, 3);
    PutLe64(h + 0x18, ~uint64_t(0));
    PutLe64(h + 0x28, 0);
    PutLe64(h + 0x30, 0);
    PutLe64(h + 0x38, 0);
    a->SetHeader(h);
}

// Bitmaps over a value of our own: the search and the free count.
TEST_F(NtfsCoreIntegration, BitmapSearchAndCount) {
    FileRecordHandle r = Made();
    AttributeHandle a(r.Get(), r->CreateAttribute(kTypeData, Processor::String("bits"), true));
    const uint8_t init[8] = {0xff, 0x0f, 0x00, 0xff, 0x7f, 0xff, 0xfe, 0x00};
    ASSERT_EQ(a->Write(0, 8, init), 8u);
    Bitmap bits(a.Get());
    EXPECT_EQ(bits.CountFree(), 22u);
    uint64_t got = 0;
    EXPECT_EQ(bits.Allocate(3, &got, false), (std::vector<BitRun>{{12, 3}}));
    uint8_t now[8];
    a->Read(0, 8, now);
    EXPECT_EQ(now[1], 0x7f);
    EXPECT_EQ(bits.CountFree(), 19u);
    // Consecutive bits form one run; a full byte between them makes two.
    EXPECT_EQ(bits.Allocate(9, &got, false), (std::vector<BitRun>{{15, 9}}));
    EXPECT_EQ(bits.Allocate(2, &got, false), (std::vector<BitRun>{{39, 1}, {48, 1}}));
    EXPECT_EQ(bits.CountFree(), 8u);
    // Freeing below the search position is found first; freeing clear bits
    // adds nothing to the count.
    bits.Free(13, 1);
    bits.Free(56, 2);
    EXPECT_EQ(bits.CountFree(), 9u);
    EXPECT_EQ(bits.Allocate(1, &got, false), (std::vector<BitRun>{{13, 1}}));
    // More than is free: all that is free, and no error.
    bits.Allocate(100, &got, false);
    EXPECT_EQ(got, 8u);
    a->Read(0, 8, now);
    EXPECT_EQ(std::vector<uint8_t>(now, now + 8), std::vector<uint8_t>(8, 0xff));
    EXPECT_EQ(bits.CountFree(), 0u);
    bits.Free(0, 64);
    EXPECT_EQ(bits.CountFree(), 64u);  // counted again
    // Index buffers are handed out by bit times the multiplier.
    IndexBufferAllocator buffers(a.Get(), 4);
    EXPECT_EQ(buffers.AllocateBuffer(), 0u);
    EXPECT_EQ(buffers.AllocateBuffer(), 4u);
    buffers.FreeBuffer(0);
    EXPECT_EQ(buffers.AllocateBuffer(), 0u);
    // Every block in use: the bitmap grows by 8 bytes and block 64 is
    // taken. An allocator lives for one call, so each starts at bit 0.
    const std::vector<uint8_t> full(8, 0xff);
    ASSERT_EQ(a->Write(0, 8, full.data()), 8u);
    EXPECT_EQ(IndexBufferAllocator(a.Get(), 4).AllocateBuffer(), 64u * 4);
    EXPECT_EQ(a->GetSize(), 16u);
    IndexBufferAllocator(a.Get(), 4).FreeBuffer(8);  // bit 2
    a->Read(0, 1, now);
    EXPECT_EQ(now[0], 0xfb);
    EXPECT_EQ(IndexBufferAllocator(a.Get(), 4).AllocateBuffer(), 8u);
}

// $Bitmap with only its last three clusters clear: a request for more
// gets those three and the bitmap never grows; then nothing is free, and
// the driver reports no free bytes.
TEST_F(NtfsCoreIntegration, ClusterBitmapNearlyFull) {
    const uint64_t clusters = D().Geometry().total_clusters;
    uint64_t size = 0;
    {
        FileRecordHandle r = OpenRecord(D(), kRecordBitmap);
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, kUnnamed));
        ASSERT_TRUE(d);
        size = d->GetSize();
        ASSERT_GE(size * 8, clusters);
        std::vector<uint8_t> bits(size, 0xff);
        for (uint64_t c = clusters - 3; c < clusters; ++c)
            bits[c / 8] = uint8_t(bits[c / 8] & ~(1u << (c % 8)));
        ASSERT_EQ(d->Write(0, uint32_t(size), bits.data()), size);
    }
    o_ = Opened();
    o_ = Open(image_, 512);
    EXPECT_EQ(D().Clusters().CountFree(), 3u);
    uint64_t got = 0;
    EXPECT_EQ(D().Clusters().AllocateClusters(10, got), (std::vector<BitRun>{{clusters - 3, 3}}));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(D().Clusters().CountFree(), 0u);
    EXPECT_TRUE(D().Clusters().AllocateClusters(1, got).empty());
    EXPECT_EQ(got, 0u);
    {
        FileRecordHandle r = OpenRecord(D(), kRecordBitmap);
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, kUnnamed));
        EXPECT_EQ(d->GetSize(), size);
    }
    o_ = Opened();
    auto s = Serve(image_, 512);
    ASSERT_TRUE(s);
    uint64_t total = 0, free = 1, available = 1;
    s->root->GetSpace(&total, &free, &available);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(available, 0u);
}

TEST_F(NtfsCoreIntegration, RecordAllocatorSkipsSystemRecordsAndGrows) {
    FileRecordHandle r = Made();
    AttributeHandle b(r.Get(), r->CreateAttribute(kTypeBitmap, kUnnamed, true));
    ASSERT_EQ(b->GetSize(), 8u);  // $AttrDef's $BITMAP minimum taken as 8
    FileRecordAllocator records(*r.Get());
    EXPECT_EQ(records.AllocateRecord(), 24u);
    const uint8_t full[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(b->Write(0, 8, full), 8u);
    records.Free(10, 11);  // only 16 to 20
    uint8_t now[8];
    b->Read(0, 8, now);
    EXPECT_EQ(now[1], 0xff);
    EXPECT_EQ(now[2], 0xe0);
    ASSERT_EQ(b->Write(0, 8, full), 8u);
    FileRecordAllocator again(*r.Get());
    EXPECT_EQ(again.AllocateRecord(), 64u);  // grown by 8 bytes
    EXPECT_EQ(b->GetSize(), 16u);
}

TEST_F(NtfsCoreIntegration, RecordStoreUsesDeletesAndReserves) {
    Mft& m = D().RecordStore();
    uint8_t* one = m.OpenRecord(inode_);
    uint8_t* two = m.OpenRecord(inode_);
    EXPECT_EQ(one, two);
    EXPECT_EQ(m.UseCount(inode_), 2u);
    m.ReleaseRecord(inode_);
    m.ReleaseRecord(inode_);
    EXPECT_EQ(m.UseCount(inode_), 0u);
    // Record 12 is never freed.
    m.DeleteRecord(12);
    uint8_t* twelve = m.OpenRecord(12);
    EXPECT_TRUE(rec::Flags(twelve) & kRecordInUse);
    m.ReleaseRecord(12);
    // A record made and dropped without a name is freed: not in use, the
    // sequence number raised, its bit clear.
    uint64_t number = 0;
    uint16_t sequence = 0;
    const uint64_t free_before = m.Allocator().CountFree();
    {
        FileRecordHandle r(&D().Records(), D().Records().CreateRecordObject());
        number = r->Number();
        sequence = RefSequence(r->GetReference());
        EXPECT_TRUE(m.HasReserve());  // the first new record made a spare
        EXPECT_EQ(free_before - m.Allocator().CountFree(), 2u);  // the spare and this one
    }
    EXPECT_EQ(m.UseCount(number), 0u);
    uint8_t* freed = m.OpenRecord(number);
    EXPECT_FALSE(rec::Flags(freed) & kRecordInUse);
    EXPECT_EQ(rec::SequenceNumber(freed), uint16_t(sequence + 1));
    m.ReleaseRecord(number);
    // A record in use that the bitmap calls free is not handed out again.
    m.Allocator().Free(uint64_t(inode_), 1);
    FileRecordHandle next = Made();
    EXPECT_NE(next->Number(), uint64_t(inode_));
    EXPECT_EQ(ReadData(D(), inode_), std::string(data_.begin(), data_.end()));
}

std::vector<uint8_t> FileNameValue(uint64_t parent, uint8_t space, const std::string& name) {
    std::vector<uint8_t> v(0x42 + 2 * name.size(), 0);
    PutLe64(v.data(), parent);
    v[0x40] = uint8_t(name.size());
    v[0x41] = space;
    for (size_t i = 0; i < name.size(); ++i) v[0x42 + 2 * i] = uint8_t(name[i]);
    return v;
}

// Names: a Win32 name goes with its DOS name, a POSIX name alone; the last
// name gone, the file is deleted when its object goes.
TEST_F(NtfsCoreIntegration, NamesAndTheLinkCount) {
    const uint64_t root = MakeReference(kRecordRoot, 5);
    uint64_t number = 0;
    {
        FileRecordHandle r(&D().Records(), D().Records().CreateRecordObject());
        number = r->Number();
        for (auto v : {FileNameValue(root, 1, "LongName.txt"),
                       FileNameValue(root, 2, "LONGNA~1.TXT"), FileNameValue(root, 0, "posix")})
            r->AddName(v.data(), uint16_t(v.size()));
        EXPECT_EQ(r->LinkCount(), 3);
        auto key = FileNameValue(root, 1, "LONGNAME.TXT");  // names compare without case
        auto [long_name, short_name] = r->RemoveName(key.data(), key.size());
        EXPECT_EQ(long_name, Processor::String("LongName.txt"));
        EXPECT_EQ(short_name, Processor::String("LONGNA~1.TXT"));
        EXPECT_EQ(r->LinkCount(), 1);
        auto missing = FileNameValue(root, 0, "other");
        EXPECT_EQ(TestSupport::ThrownCode([&] { r->RemoveName(missing.data(), missing.size()); }),
                  Processor::Err::Corrupted);
        auto posix = FileNameValue(root, 0, "posix");
        {
            AttributeHandle held(r.Get(), r->FindAttribute(kTypeFileName, 0, kUnnamed));
            EXPECT_EQ(TestSupport::ThrownCode([&] { r->RemoveName(posix.data(), posix.size()); }),
                      Processor::Err::Busy);
            EXPECT_EQ(r->LinkCount(), 1);
        }
        r->RemoveName(posix.data(), posix.size());
        EXPECT_EQ(r->LinkCount(), 0);
    }
    uint8_t* gone = D().RecordStore().OpenRecord(number);
    EXPECT_FALSE(rec::Flags(gone) & kRecordInUse);
    D().RecordStore().ReleaseRecord(number);
    // A freed record is no longer opened as a file.
    EXPECT_EQ(TestSupport::ThrownCode([&] { BaseFileRecordImpl(D(), number, nullptr); }),
              Processor::Err::Corrupted);
}

TEST_F(NtfsCoreIntegration, IndexFlagsAndReadingEveryAttribute) {
    FileRecordHandle root = OpenRecord(D(), kRecordRoot);
    EXPECT_TRUE(rec::Flags(root->GetHeader()) & kRecordDirectory);
    const uint64_t written = o_.driver->SectorsWritten();
    root->MarkIndexed(Processor::String("$I30"), kTypeFileName);
    EXPECT_EQ(o_.driver->SectorsWritten(), written);  // the flag was set: nothing written
    EXPECT_EQ(TestSupport::ThrownCode([&] { root->MarkIndexed(Processor::String("$I30"), 0x50); }),
              Processor::Err::Corrupted);
    EXPECT_EQ(TestSupport::ThrownCode([&] { root->MarkIndexed(Processor::String("$SDH"), 0x50); }),
              Processor::Err::Corrupted);
    EXPECT_NO_THROW(root->ReadNonDataAttributes());
    FileRecordHandle mft = OpenRecord(D(), kRecordMft);
    EXPECT_NO_THROW(mft->ReadNonDataAttributes());
    // One record object per record, shared.
    FileRecordHandle same = OpenRecord(D(), kRecordRoot);
    EXPECT_EQ(same.Get(), root.Get());
}

// The non-resident form of a 1000-byte value on 4096-byte clusters: one
// cluster, a header of 0x48 bytes with 5 bytes of mapping pairs.
// An index root whose header says non-resident and claims 3 GiB is
// refused with 0x4000d when the index is opened, in bounded memory (before,
// the claimed size was allocated first).
TEST_F(NtfsCoreIntegration, ANonResidentIndexRootIsRefused) {
    uint64_t number = 0;
    {
        FileRecordHandle r = Made();
        number = r->Number();
        AttributeHandle(r.Get(), r->CreateAttribute(kTypeData, Processor::String("$I30"), false));
        uint8_t* base = r->GetHeader();
        uint8_t* h = FirstHeader(base);
        while (h && hdr::Type(h) != kTypeData) h = NextHeader(base, h);
        ASSERT_TRUE(h && hdr::NonResident(h));
        PutLe32(h, kTypeIndexRoot);
        for (uint32_t f : {0x28u, 0x30u, 0x38u}) PutLe64(h + f, 3ull << 30);
        D().RecordStore().FlushRecord(number);
    }
    EXPECT_EQ(UnderMemoryLimit([&] {
                  Opened o = Open(image_, 512);
                  FileRecordHandle r = OpenRecord(*o.driver, number);
                  Index index(*o.driver, *r.Get(), Processor::String("$I30"), KeyKind::FileName,
                              &o.driver->Upcase());
              }),
              Processor::Err::Corrupted);
}

// A 48-byte "$SDH" entry whose hash and id are both k.
std::vector<uint8_t> HashEntry(uint32_t k) {
    std::vector<uint8_t> e(48, 0);
    Processor::Bytes::PutLe16(e.data(), 24);
    Processor::Bytes::PutLe16(e.data() + 2, 20);
    Processor::Bytes::PutLe16(e.data() + 8, 48);
    Processor::Bytes::PutLe16(e.data() + 10, 8);
    Processor::Bytes::PutLe32(e.data() + 16, k);
    Processor::Bytes::PutLe32(e.data() + 20, k);
    Processor::Bytes::PutLe32(e.data() + 24, k);
    Processor::Bytes::PutLe32(e.data() + 28, k);
    Processor::Bytes::PutLe32(e.data() + 40, 120);
    return e;
}

// Keyed entries of a node and whether its end entry has a child.
std::pair<std::vector<uint32_t>, bool> NodeKeys(const uint8_t* node) {
    std::vector<uint32_t> keys;
    const uint8_t* e = node + nh::EntriesOffset(node);
    for (; !ie::IsEnd(e); e += ie::Length(e)) keys.push_back(Processor::Bytes::GetLe32(ie::Key(e)));
    return {keys, ie::HasChild(e)};
}

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t k = from; k <= to; ++k) v.push_back(k);
    return v;
}

// An index of 48-byte entries in a record of its own, grown in key order:
// the root moves down into a first buffer once it no longer fits; the full
// buffer (83 entries) splits at its 42nd entry, the first whose end (node
// offset 2056) reaches half of 4072; deleting the inner entry puts its
// predecessor in its place; emptying the left leaf frees it and re-inserts
// the entry that led to it; emptying the tree leaves the 48-byte root.
// ntfsinfo reads every stage.
TEST_F(NtfsCoreIntegration, IndexSplitsAndCollapsesByTheRules) {
    uint64_t number = 0;
    // What ntfsinfo reads of the index: {entries in the root, entries in
    // the buffers, end entries included; VCNs of the buffers in use}.
    auto tool_view = [&] {
        auto info = TestSupport::RunTool({"ntfsinfo", "-v", "-i", std::to_string(number), image_});
        EXPECT_EQ(info.status, 0) << info.err;
        std::vector<uint64_t> totals, vcns;
        auto numbers_after = [&](const std::string& tag, std::vector<uint64_t>& out) {
            for (size_t at = info.out.find(tag); at != std::string::npos;
                 at = info.out.find(tag, at + 1))
                out.push_back(std::stoull(info.out.substr(at + tag.size())));
        };
        numbers_after("Index entries total:", totals);
        numbers_after("Node VCN:", vcns);
        EXPECT_EQ(totals.size(), 2u) << info.out;
        totals.resize(2);
        return std::make_tuple(totals[0], totals[1], vcns);
    };
    std::vector<uint32_t> held;
    {
        FileRecordHandle r = Made();
        number = r->Number();
        AttributeHandle(r.Get(),
                        r->CreateAttribute(kTypeStandardInformation, Processor::String(), true));
        const Processor::String name("$SDH");
        {
            std::vector<uint8_t> v(48, 0);
            PutLe32(v.data() + 4, 0x12);
            PutLe32(v.data() + 8, 4096);
            v[0x0c] = 1;
            PutLe32(v.data() + 0x10, 16);
            PutLe32(v.data() + 0x14, 32);
            PutLe32(v.data() + 0x18, 32);
            Processor::Bytes::PutLe16(v.data() + 0x28, 16);
            PutLe32(v.data() + 0x2c, 2);
            AttributeHandle a(r.Get(), r->CreateAttribute(kTypeIndexRoot, name, true));
            ASSERT_TRUE(a);
            ASSERT_EQ(a->SetSize(48, true), 48u);
            ASSERT_EQ(a->Write(0, 48, v.data()), 48u);
        }
        Index index(D(), *r.Get(), name, KeyKind::SecurityHash);
        auto root_keys = [&] { return NodeKeys(index.RootValue().data() + 0x10); };
        uint32_t k = 1;
        while (!(nh::Flags(index.RootValue().data() + 0x10) & kNodeHasChildren)) {
            ASSERT_LT(k, 100u);
            index.Insert(HashEntry(k++).data());
        }
        // Pushed down: 56-byte root, one end entry (flags 3) to VCN 0.
        EXPECT_EQ(index.RootValue().size(), 56u);
        EXPECT_EQ(root_keys(), std::make_pair(std::vector<uint32_t>{}, true));
        {
            AttributeHandle alloc(r.Get(), r->FindAttribute(kTypeIndexAllocation, 0, name));
            AttributeHandle bits(r.Get(), r->FindAttribute(kTypeBitmap, 0, name));
            ASSERT_TRUE(alloc && bits);
            uint8_t b = 0;
            ASSERT_EQ(bits->Read(0, 1, &b), 1u);
            EXPECT_EQ(b, 1);
        }
        auto at = [&](uint32_t key) {
            uint8_t kb[8];
            PutLe32(kb, key);
            PutLe32(kb + 4, key);
            return index.Find(kb);
        };
        // Fill the first buffer to its 83 entries; the 84th splits it.
        while (index.CachedBuffers() < 2) {
            ASSERT_LT(k, 200u);
            if (k == 84) {
                auto c = at(1);
                ASSERT_TRUE(c);
                EXPECT_EQ(NodeKeys(c->position.node).first, Range(1, 83));
            }
            index.Insert(HashEntry(k++).data());
        }
        ASSERT_EQ(k, 85u);
        const auto [root_after, root_end_child] = root_keys();
        EXPECT_EQ(root_after, std::vector<uint32_t>{42});
        EXPECT_TRUE(root_end_child);
        auto left = at(1);
        auto right = at(84);
        ASSERT_TRUE(left && right);
        EXPECT_EQ(left->position.vcn, 0u);
        EXPECT_NE(right->position.vcn, 0u);
        EXPECT_EQ(NodeKeys(left->position.node), std::make_pair(Range(1, 41), false));
        EXPECT_EQ(NodeKeys(right->position.node), std::make_pair(Range(43, 84), false));
        left.reset();
        right.reset();
        EXPECT_EQ(ie::ChildVcn(at(42)->Entry()), 0u);
        // The same key again: 0x40013 and nothing changes.
        const std::vector<uint8_t> root_before = index.RootValue();
        EXPECT_EQ(TestSupport::ThrownCode([&] { index.Insert(HashEntry(42).data()); }),
                  Processor::Err::AlreadyExists);
        EXPECT_EQ(index.RootValue(), root_before);
        held = Range(1, 84);
    }
    EXPECT_EQ(tool_view(), std::make_tuple(2u, 85u, std::vector<uint64_t>{0, 1}));
    {
        FileRecordHandle r = OpenRecord(D(), number);
        const Processor::String name("$SDH");
        Index index(D(), *r.Get(), name, KeyKind::SecurityHash);
        auto at = [&](uint32_t key) {
            uint8_t kb[8];
            PutLe32(kb, key);
            PutLe32(kb + 4, key);
            return index.Find(kb);
        };
        auto remove = [&](uint32_t key) {
            auto c = at(key);
            ASSERT_TRUE(c) << key;
            index.Delete(std::move(c));
            held.erase(std::find(held.begin(), held.end(), key));
        };
        auto bitmap = [&] {
            AttributeHandle bits(r.Get(), r->FindAttribute(kTypeBitmap, 0, name));
            uint8_t b = 0xff;
            EXPECT_TRUE(bits && bits->Read(0, 1, &b) == 1);
            return b;
        };
        EXPECT_EQ(bitmap(), 3);
        // The inner entry goes: its predecessor 41 takes its place and child.
        remove(42);
        EXPECT_EQ(NodeKeys(index.RootValue().data() + 0x10).first, std::vector<uint32_t>{41});
        EXPECT_EQ(ie::ChildVcn(at(41)->Entry()), 0u);
        EXPECT_EQ(NodeKeys(at(1)->position.node).first, Range(1, 40));
        // Emptying the left leaf frees it; 41 goes down into the right one.
        for (uint32_t key = 1; key <= 40; ++key) remove(key);
        EXPECT_EQ(bitmap(), 2);
        EXPECT_EQ(index.RootValue().size(), 56u);
        auto c41 = at(41);
        ASSERT_TRUE(c41);
        EXPECT_NE(c41->position.vcn, kRootVcn);
        std::vector<uint32_t> right = Range(43, 84);
        right.insert(right.begin(), 41);
        EXPECT_EQ(NodeKeys(c41->position.node).first, right);
        c41.reset();
        EXPECT_EQ(tool_view(), std::make_tuple(1u, 44u, std::vector<uint64_t>{1}));
        // The last entry of the tree: the 48-byte empty root; the allocation
        // and the bitmap stay.
        while (!held.empty()) remove(held.back());
        EXPECT_EQ(index.RootValue().size(), 48u);
        EXPECT_EQ(nh::Flags(index.RootValue().data() + 0x10), 0u);
        EXPECT_EQ(bitmap(), 0);
        EXPECT_TRUE(AttributeHandle(r.Get(), r->FindAttribute(kTypeIndexAllocation, 0, name)));
    }
    EXPECT_EQ(tool_view(), std::make_tuple(1u, 0u, std::vector<uint64_t>{}));
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
}

// The highest id of a "$SII"-keyed index whose rightmost leaf holds only
// its end entry (a tree may be left so; no fill is required of a node) is
// the last key of the root, not none: the security store counts its next
// id from it (before, FindLast answered none and ids began at 256 again).
TEST_F(NtfsCoreIntegration, FindLastPassesOverAnEmptyRightmostLeaf) {
    FileRecordHandle r = Made();
    const Processor::String name("$SII");
    {
        std::vector<uint8_t> v(48, 0);
        PutLe32(v.data() + 4, 0x10);
        PutLe32(v.data() + 8, 4096);
        v[0x0c] = 1;
        PutLe32(v.data() + 0x10, 16);
        PutLe32(v.data() + 0x14, 32);
        PutLe32(v.data() + 0x18, 32);
        Processor::Bytes::PutLe16(v.data() + 0x28, 16);
        PutLe32(v.data() + 0x2c, 2);
        AttributeHandle a(r.Get(), r->CreateAttribute(kTypeIndexRoot, name, true));
        ASSERT_EQ(a->SetSize(48, true), 48u);
        ASSERT_EQ(a->Write(0, 48, v.data()), 48u);
    }
    auto id_entry = [](uint32_t id) {
        std::vector<uint8_t> e(40, 0);
        Processor::Bytes::PutLe16(e.data(), 20);
        Processor::Bytes::PutLe16(e.data() + 2, 20);
        Processor::Bytes::PutLe16(e.data() + 8, 40);
        Processor::Bytes::PutLe16(e.data() + 10, 4);
        PutLe32(e.data() + 16, id);
        PutLe32(e.data() + 24, id);
        return e;
    };
    uint8_t highest[4];
    PutLe32(highest, 0xffffffffu);
    uint64_t right = 0;
    uint32_t median = 0;
    {
        Index index(D(), *r.Get(), name, KeyKind::SecurityId);
        uint32_t id = 256;
        while (index.CachedBuffers() < 2) {
            ASSERT_LT(id, 1000u);
            index.Insert(id_entry(id++).data());
        }
        auto last = index.FindLast(highest);
        ASSERT_TRUE(last);
        EXPECT_EQ(GetLe32(ie::Key(last->Entry())), id - 1);
        right = last->position.vcn;
        ASSERT_NE(right, kRootVcn);
        const auto root = NodeKeys(index.RootValue().data() + 0x10);
        ASSERT_EQ(root.first.size(), 1u);
        median = root.first[0];
    }
    // The rightmost leaf emptied on the volume, as another system may leave it.
    {
        AttributeHandle alloc(r.Get(), r->FindAttribute(kTypeIndexAllocation, 0, name));
        ASSERT_TRUE(alloc);
        std::vector<uint8_t> b(4096);
        ASSERT_EQ(alloc->Read(right * 4096, 4096, b.data()), 4096u);
        RemoveUpdateSequence(b.data(), 40, 4096);
        uint8_t* node = b.data() + 0x18;
        uint8_t* end = node + nh::EntriesOffset(node);
        std::memset(end, 0, 16);
        Processor::Bytes::PutLe16(end + 8, 16);
        PutLe32(end + 12, 2);
        PutLe32(node + 4, nh::EntriesOffset(node) + 16);
        ApplyUpdateSequence(b.data(), 4096);
        ASSERT_EQ(alloc->Write(right * 4096, 4096, b.data()), 4096u);
    }
    Index index(D(), *r.Get(), name, KeyKind::SecurityId);
    auto last = index.FindLast(highest);
    ASSERT_TRUE(last) << "no highest id found";
    EXPECT_EQ(GetLe32(ie::Key(last->Entry())), median);
    EXPECT_EQ(last->position.vcn, kRootVcn);
    // And the walk agrees: the ids up to the median, in order.
    std::vector<uint32_t> walked;
    IndexCursor c(index);
    while (index.Advance(c)) walked.push_back(GetLe32(ie::Key(c.Entry())));
    EXPECT_EQ(walked, Range(256, median));
}

TEST_F(NtfsCoreIntegration, MakeNonResidentBuildsTheHeader) {
    std::vector<uint8_t> h(0x18 + 1000, 0);
    Processor::Bytes::PutLe32(h.data(), kTypeData);
    Processor::Bytes::PutLe32(h.data() + 4, uint32_t(h.size()));
    Processor::Bytes::PutLe16(h.data() + 10, 0x18);
    Processor::Bytes::PutLe32(h.data() + 0x10, 1000);
    Processor::Bytes::PutLe16(h.data() + 0x14, 0x18);
    for (int i = 0; i < 1000; ++i) h[0x18 + i] = uint8_t(i * 7);
    const uint64_t free_before = D().Clusters().CountFree();
    uint32_t length = 0;
    auto built = MakeNonResident(D(), h.data(), length);
    EXPECT_EQ(length, 0x48u);
    EXPECT_EQ(hdr::AllocatedSize(built.get()), 4096u);
    EXPECT_EQ(hdr::DataSize(built.get()), 1000u);
    EXPECT_EQ(hdr::HighestVcn(built.get()), 0u);
    EXPECT_EQ(D().Clusters().CountFree(), free_before - 1);
    RunList runs = RunList::Decode(built.get() + 0x40, 8, 0, 0, D().Geometry().total_clusters);
    ASSERT_EQ(runs.Runs().size(), 1u);
    std::vector<uint8_t> cluster(4096);
    D().ReadVolumeSectors(uint64_t(runs.Runs()[0].lcn) * 8, 8, cluster.data());
    EXPECT_EQ(0, std::memcmp(cluster.data(), h.data() + 0x18, 1000));
    EXPECT_EQ(cluster[1000], 0);
    D().Clusters().Free(uint64_t(runs.Runs()[0].lcn), 1);
    EXPECT_EQ(D().Clusters().CountFree(), free_before);
}

// An $UpCase that claims 4 MiB is refused before anything is allocated.
// $AttrDef is read entry by entry, never as one block of the size its
// header claims: a header claiming 3 GiB over the real table is refused
// with 0x4000d where the table's clusters end, in bounded memory and
// without a write (before, the claimed size was allocated first, which a
// 32-bit machine cannot give). The sound table mounts with every type.
TEST(NtfsMountIntegration, AttrDefIsReadEntryByEntry) {
    if (!TestSupport::RequireTools({"mkntfs"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    ASSERT_TRUE(MakeVolume(image, 16ull << 20, 512, 4096));
    uint64_t header_offset = 0;
    {
        Opened o = Open(image, 512);
        EXPECT_GE(o.driver->AttrDefs().Size(), 16u);
        EXPECT_NE(o.driver->AttrDefs().Find(kTypeLoggedUtilityStream), nullptr);
        FileRecordHandle defs = OpenRecord(*o.driver, kRecordAttrDef);
        AttributeHandle d(defs.Get(), defs->FindAttribute(kTypeData, 0, kUnnamed));
        ASSERT_TRUE(d && hdr::NonResident(d->GetHeader()));
        const VolumeGeometry& g = o.driver->Geometry();
        FileRecordHandle mft = OpenRecord(*o.driver, 0);
        AttributeHandle md(mft.Get(), mft->FindAttribute(kTypeData, 0, kUnnamed));
        header_offset = md->MapToSector(kRecordAttrDef * g.bytes_per_record) * g.bytes_per_sector +
                        uint64_t(d->GetHeader() - defs->GetHeader());
    }
    EXPECT_EQ(MountUnderMemoryLimit(image), 0u) << "the sound volume";
    std::string img = ReadWhole(image);
    for (uint32_t f : {0x28u, 0x30u, 0x38u})
        PutLe64(reinterpret_cast<uint8_t*>(img.data()) + header_offset + f, 3ull << 30);
    WriteWhole(image, std::vector<uint8_t>(img.begin(), img.end()));
    EXPECT_EQ(MountUnderMemoryLimit(image), Processor::Err::Corrupted);
    EXPECT_TRUE(ReadWhole(image) == img);
}

TEST(NtfsMountIntegration, OversizedUpcaseIsRefused) {
    if (!TestSupport::RequireTools({"mkntfs"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    ASSERT_TRUE(MakeVolume(image, 16ull << 20, 512, 4096));
    uint64_t header_offset = 0;
    {
        Opened o = Open(image, 512);
        FileRecordHandle up = OpenRecord(*o.driver, kRecordUpcase);
        AttributeHandle d(up.Get(), up->FindAttribute(kTypeData, 0, kUnnamed));
        const VolumeGeometry& g = o.driver->Geometry();
        FileRecordHandle mft = OpenRecord(*o.driver, 0);
        AttributeHandle md(mft.Get(), mft->FindAttribute(kTypeData, 0, kUnnamed));
        header_offset = md->MapToSector(kRecordUpcase * g.bytes_per_record) * g.bytes_per_sector +
                        uint64_t(d->GetHeader() - up->GetHeader());
    }
    std::string img = ReadWhole(image);
    for (uint32_t f : {0x28u, 0x30u, 0x38u})
        PutLe64(reinterpret_cast<uint8_t*>(img.data()) + header_offset + f, 4u << 20);
    WriteWhole(image, std::vector<uint8_t>(img.begin(), img.end()));
    Fdisk::ImageFileDisk disk(image, 512);
    SimpleDiskDriver d(&disk);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d.Mount(); }), Processor::Err::Corrupted);
    EXPECT_FALSE(d.Mounted());
    EXPECT_EQ(d.SectorsWritten(), 0u);
}

}  // namespace
}  // namespace ntfs

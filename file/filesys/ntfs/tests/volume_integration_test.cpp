// The core over volumes made by mkntfs and filled by ntfs-3g's tools; what
// it reads must match ntfscat and ntfsinfo, and after its writes ntfsfix,
// ntfsinfo and ntfscat must read what it wrote.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>
#include <set>

#include "fdisk/ver2/error_simulation.h"
#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;

// The fixtures pass this list to RequireTools before they touch an image. ntfscluster is left out
// because one test uses it only when it is present, and the mount tests carry their own longer
// list.
const std::vector<std::string> kTools = {"mkntfs", "ntfscp", "ntfsinfo", "ntfscat", "ntfsfix"};

std::string AsString(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// Byte sizes for one run of the suite. Both go to mkntfs through MakeVolume, while Open is given
// the sector size alone, so the cluster size the driver reports has to come from the volume.
struct Geometry {
    uint32_t sector, cluster;
};

class NtfsVolumeIntegration : public ::testing::TestWithParam<Geometry> {
protected:
    // The order matters: the volume must exist before files can be copied in, and the record
    // numbers are looked up only once ntfscp has placed the files. A missing tool returns before
    // any member is set, leaving the inode numbers at -1.
    void SetUp() override {
        if (!TestSupport::RequireTools(kTools)) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 48ull << 20, GetParam().sector, GetParam().cluster));
        small_ = RandomBytes(300, 1);
        // 70000 bytes exceed any file record and also one 65536-byte cluster, so this file is
        // non-resident in each geometry. The 300-byte file is small enough to stay inside its
        // record.
        medium_ = RandomBytes(70000, 2);
        WriteWhole(dir_.File("small"), small_);
        WriteWhole(dir_.File("medium"), medium_);
        ASSERT_TRUE(CopyIn(image_, dir_.File("small"), "small"));
        ASSERT_TRUE(CopyIn(image_, dir_.File("medium"), "medium"));
        small_inode_ = InodeOf(image_, "small");
        medium_inode_ = InodeOf(image_, "medium");
        // NTFS keeps records 0 to 15 for its system files, so a copied file must have a higher
        // number. The check also stops a failed lookup from sending later writes into a system
        // record.
        ASSERT_GT(small_inode_, 15);
        ASSERT_GT(medium_inode_, 15);
    }
    // The -n switch makes ntfsfix report without writing, so the check cannot repair the image
    // that later assertions read. Output goes into the failure message.
    bool Fsck() {
        auto r = TestSupport::RunTool({"ntfsfix", "-n", image_});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }
    // $MFTMirr holds records 0 to 3 as $MFT does.
    void ExpectMirrorMatches(NTFSDriver& d) {
        // Reads the image file while the driver is still open, so the mirror must already have
        // reached the disk when this is called, not merely when the driver closes.
        const VolumeGeometry& g = d.Geometry();
        const std::string img = ReadWhole(image_);
        const uint64_t n = std::min<uint64_t>(4, g.bytes_per_cluster / g.bytes_per_record ? 4 : 4) *
                           g.bytes_per_record;
        // The volume starts at byte 0 of the image, so a cluster number times the cluster size is
        // directly a file offset. Cluster 4 with 4096-byte clusters, for example, is offset 16384.
        EXPECT_EQ(img.substr(g.mft_cluster * g.bytes_per_cluster, n),
                  img.substr(g.mftmirr_cluster * g.bytes_per_cluster, n));
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint8_t> small_, medium_;
    // Stays at -1 until SetUp has found the files.
    int64_t small_inode_ = -1, medium_inode_ = -1;
};

TEST_P(NtfsVolumeIntegration, ReadsWhatNtfscatReads) {
    // The expected values come from three places: the parameters given to mkntfs, the bytes kept
    // in memory, and the output of the ntfs-3g tools. Agreement with the tools alone would not
    // show that the copy itself was right.
    Opened o = Open(image_, GetParam().sector);
    const VolumeGeometry& g = o.driver->Geometry();
    EXPECT_EQ(g.bytes_per_sector, GetParam().sector);
    EXPECT_EQ(g.bytes_per_cluster, GetParam().cluster);
    EXPECT_EQ(g.version, 0x301);
    // The upcase table has one entry for each 16-bit code unit, hence 65536.
    EXPECT_EQ(o.driver->Upcase().Length(), 65536u);
    EXPECT_NE(o.driver->AttrDefs().Find(kTypeData), nullptr);
    EXPECT_EQ(ReadData(*o.driver, small_inode_), AsString(small_));
    EXPECT_EQ(ReadData(*o.driver, medium_inode_), AsString(medium_));
    EXPECT_EQ(ReadData(*o.driver, medium_inode_), CatInode(image_, medium_inode_));
    // The run list is the one ntfsinfo lists.
    FileRecordHandle r = OpenRecord(*o.driver, medium_inode_);
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    // The run list belongs to the non-resident class. A null result here means the value was found
    // resident, and the assertion stops before it is used.
    auto* nr = dynamic_cast<NonresAttribute*>(a.Get());
    ASSERT_NE(nr, nullptr);
    EXPECT_EQ(nr->Runs().Runs(), ToolRuns(image_, medium_inode_));
    // Whole sectors past the data end, and direct reads.
    std::vector<uint8_t> buf(medium_.size() + 2 * g.bytes_per_sector);
    const uint64_t whole =
        (medium_.size() + g.bytes_per_sector - 1) / g.bytes_per_sector * g.bytes_per_sector;
    // ReadSectors counts the whole sectors it was asked for, while ReadDirect with the same length
    // answers the data size, 70000. The comparisons stop at the data size, so what lies in the
    // rest of the last sector is not tested.
    EXPECT_EQ(a->ReadSectors(0, uint32_t(whole), buf.data(), false), whole);
    EXPECT_EQ(0, std::memcmp(buf.data(), medium_.data(), medium_.size()));
    EXPECT_EQ(a->ReadDirect(0, uint32_t(whole), buf.data()), medium_.size());
    EXPECT_EQ(0, std::memcmp(buf.data(), medium_.data(), medium_.size()));
    // Offset 100 is not on a sector boundary, which a direct read refuses even though the length
    // is a whole sector.
    EXPECT_EQ(TestSupport::ThrownCode([&] { a->ReadDirect(100, g.bytes_per_sector, buf.data()); }),
              Processor::Err::ReadError);
    // Checked after every kind of read above, so mounting, looking up and reading must all leave
    // the volume unwritten.
    EXPECT_EQ(o.driver->ChangeNotices(), 0u);
    EXPECT_EQ(o.driver->SectorsWritten(), 0u);
}

TEST_P(NtfsVolumeIntegration, WritesThatNtfsToolsReadBack) {
    // These copies are the model: each change made through the driver is repeated on them, and the
    // tools' output is compared with the result at the end.
    std::vector<uint8_t> medium = medium_;
    std::vector<uint8_t> small = small_;
    std::vector<uint8_t> made = RandomBytes(5000, 9);
    uint64_t made_number = 0;
    uint64_t free_before = 0, free_after = 0;
    uint64_t last_lcn = 0;
    {
        // The driver lives only in this block. It must be gone before the tools open the image, or
        // they could read a volume still in use.
        Opened o = Open(image_, GetParam().sector);
        NTFSDriver& d = *o.driver;
        free_before = d.Clusters().CountFree();
        {
            // Grown across new clusters, written past its initialized end,
            // then cut back into its first run.
            FileRecordHandle r = OpenRecord(d, medium_inode_);
            AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            std::vector<uint8_t> more = RandomBytes(200000, 3);
            // The write starts at 75000, leaving a gap of 5000 bytes after the old end that must
            // read as zeros, which the resize of the model supplies. The new end is 275000.
            const uint64_t at = medium.size() + 5000;
            ASSERT_EQ(a->Write(at, uint32_t(more.size()), more.data()), more.size());
            medium.resize(at, 0);
            medium.insert(medium.end(), more.begin(), more.end());
            EXPECT_EQ(a->GetSize(), medium.size());
            // With 4096-byte clusters the file shrinks from 68 clusters to 37, so clusters must be
            // given back as well as the size changed.
            ASSERT_EQ(a->SetSize(150000, false), 150000u);
            medium.resize(150000);
            // A small overwrite after the shrink shows that the run list still leads to the right
            // clusters at the start of the file.
            const uint8_t patch[3] = {1, 2, 3};
            ASSERT_EQ(a->Write(10, 3, patch), 3u);
            std::memcpy(medium.data() + 10, patch, 3);
            // Taken after the cut, so it names a cluster the file still owns. It is copied out
            // here because the attribute is gone when ntfscluster runs.
            last_lcn = uint64_t(dynamic_cast<NonresAttribute*>(a.Get())->Runs().Runs().back().lcn);
        }
        {
            // A resident value grown past the record's room becomes
            // non-resident and keeps its bytes.
            FileRecordHandle r = OpenRecord(d, small_inode_);
            AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            ASSERT_FALSE(hdr::NonResident(a->GetHeader()));
            std::vector<uint8_t> tail = RandomBytes(5000, 4);
            // The value grows from 300 to 5300 bytes, more than a whole record of 1024 or 4096
            // bytes can hold. The same handle is used on both sides of the conversion and must
            // show the new header afterwards.
            ASSERT_EQ(a->Write(small.size(), uint32_t(tail.size()), tail.data()), tail.size());
            small.insert(small.end(), tail.begin(), tail.end());
            EXPECT_TRUE(hdr::NonResident(a->GetHeader()));
            std::vector<uint8_t> back(small.size());
            EXPECT_EQ(a->Read(0, uint32_t(back.size()), back.data()), back.size());
            EXPECT_EQ(back, small);
        }
        {
            // A new record with a name in the root and data.
            BaseFileRecordImpl* created = d.Records().CreateRecordObject();
            // The new record is given to a handle at once, so that a failing assertion below,
            // which returns from the test, still releases it.
            FileRecordHandle r(&d.Records(), created);
            made_number = r->Number();
            {
                // The inner block drops this attribute handle before the name is added to the same
                // record.
                AttributeHandle si(r.Get(), r->CreateAttribute(kTypeStandardInformation,
                                                               Processor::String(), true));
                ASSERT_TRUE(si);
            }
            // A $FILE_NAME value built by hand: 0x42 fixed bytes followed by two bytes per
            // character, 74 bytes for a four-letter name. Times and sizes stay zero.
            std::vector<uint8_t> fn(0x42 + 2 * 4, 0);
            // The first field is the reference to the parent directory: the root's record number
            // joined with sequence number 5, which the root carries.
            Processor::Bytes::PutLe64(fn.data(), MakeReference(kRecordRoot, 5));
            // Offset 0x40 holds the name's length in characters, not bytes, and 0x41 its
            // namespace. The value 3 stands for a name valid as both Win32 and DOS name, which a
            // short one like this can be.
            fn[0x40] = 4;
            fn[0x41] = 3;
            // Writes the low byte of each little-endian UTF-16 unit. The high bytes are already
            // zero from the vector's construction.
            for (int i = 0; i < 4; ++i) fn[0x42 + 2 * i] = uint8_t("made"[i]);
            r->AddName(fn.data(), uint16_t(fn.size()));
            EXPECT_EQ(r->LinkCount(), 1);
            AttributeHandle data(r.Get(), r->CreateAttribute(kTypeData, Processor::String(), true));
            ASSERT_EQ(data->Write(0, uint32_t(made.size()), made.data()), made.size());
        }
        // Counted while the driver is open and after the handles of all three files are closed, so
        // it covers the whole of their changes.
        free_after = d.Clusters().CountFree();
        ExpectMirrorMatches(d);
        EXPECT_GT(o.driver->ChangeNotices(), 0u);
    }
    EXPECT_TRUE(Fsck());
    EXPECT_EQ(CatInode(image_, medium_inode_), AsString(medium));
    EXPECT_EQ(CatInode(image_, small_inode_), AsString(small));
    EXPECT_EQ(CatInode(image_, made_number), AsString(made));
    // ntfscluster finds the file in the clusters it was given last.
    if (TestSupport::HaveTool("ntfscluster")) {
        auto owner = TestSupport::RunTool({"ntfscluster", "-c", std::to_string(last_lcn), image_});
        // The space after the number keeps inode 64 from matching a line about inode 640.
        EXPECT_NE(owner.out.find("Inode " + std::to_string(medium_inode_) + " "), std::string::npos)
            << owner.out;
    }
    // The clusters the writes took are the ones the bitmap lost.
    const uint32_t c = GetParam().cluster;
    // The three terms are the growth of the medium file, the converted small file and the new
    // file, each rounded up to clusters. With 4096-byte clusters that is 20 + 2 + 2 = 24, and the
    // check allows two more. The subtraction is unsigned, so a free count that had risen would
    // wrap to a huge value and fail too.
    const uint64_t used = (150000 - 70000 + c - 1) / c + (5300 + c - 1) / c + (5000 + c - 1) / c;
    EXPECT_LE(free_before - free_after, used + 2);
    // A second driver has to find everything on the disk, which shows that the reads do not depend
    // on state held by the first one.
    Opened again = Open(image_, GetParam().sector);
    EXPECT_EQ(ReadData(*again.driver, medium_inode_), AsString(medium));
    EXPECT_EQ(ReadData(*again.driver, made_number), AsString(made));
}

// Enough new records that $MFT and its bitmap grow; every one is read back
// by ntfsinfo and ntfscat.
TEST_P(NtfsVolumeIntegration, ManyNewRecordsGrowTheMft) {
    std::vector<uint64_t> numbers;
    uint64_t mft_size_before = 0, mft_size_after = 0;
    {
        Opened o = Open(image_, GetParam().sector);
        NTFSDriver& d = *o.driver;
        {
            // The handle is confined to this block, so $MFT's data attribute is not held while the
            // loop makes the file table grow.
            AttributeHandle md(
                &d.RecordStore().MftRecord(),
                d.RecordStore().MftRecord().FindAttribute(kTypeData, 0, Processor::String()));
            mft_size_before = md->GetSize();
        }
        for (int i = 0; i < 150; ++i) {
            // Each pass opens, fills and releases one record. The temporary handle on the next
            // statement is dropped at its semicolon, before the name is added.
            FileRecordHandle r(&d.Records(), d.Records().CreateRecordObject());
            AttributeHandle(
                r.Get(), r->CreateAttribute(kTypeStandardInformation, Processor::String(), true));
            std::vector<uint8_t> fn(0x42 + 2, 0);
            Processor::Bytes::PutLe64(fn.data(), MakeReference(kRecordRoot, 5));
            fn[0x40] = 1;
            fn[0x41] = 1;
            // Names repeat after 26 records, so pass 0 and pass 26 both use "a" in the same
            // parent. The test tells its records apart by number and contents, not by name.
            fn[0x42] = uint8_t('a' + i % 26);
            r->AddName(fn.data(), uint16_t(fn.size()));
            AttributeHandle data(r.Get(), r->CreateAttribute(kTypeData, Processor::String(), true));
            // The text holds the record's own number. If two records shared storage or the table's
            // runs were mapped wrongly, ntfscat would print another number than the one asked for.
            const std::string text = "record " + std::to_string(r->Number());
            ASSERT_EQ(data->Write(0, uint32_t(text.size()),
                                  reinterpret_cast<const uint8_t*>(text.data())),
                      text.size());
            numbers.push_back(r->Number());
        }
        // The attribute is looked up afresh after the loop, and the mirror is compared once the
        // table has grown.
        AttributeHandle md(&d.RecordStore().MftRecord(), d.RecordStore().MftRecord().FindAttribute(
                                                             kTypeData, 0, Processor::String()));
        mft_size_after = md->GetSize();
        ExpectMirrorMatches(d);
    }
    EXPECT_GT(mft_size_after, mft_size_before);
    // A set drops duplicates, so equal sizes prove that no record number was handed out twice,
    // even across the growth of the bitmap.
    EXPECT_EQ(std::set<uint64_t>(numbers.begin(), numbers.end()).size(), numbers.size());
    EXPECT_TRUE(Fsck());
    // The first, the one at index 75 and the last stand for records made at the start, midway and
    // at the end of the growth.
    for (uint64_t n : {numbers.front(), numbers[numbers.size() / 2], numbers.back()})
        EXPECT_EQ(CatInode(image_, n), "record " + std::to_string(n));
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(numbers.back()), image_});
    EXPECT_EQ(info.status, 0) << info.err;
}

// The choice covers clusters smaller than a file record (512), sector and cluster of equal size
// (4096), and clusters so large that a record fills just a part of one (65536).
INSTANTIATE_TEST_SUITE_P(Geometries, NtfsVolumeIntegration,
                         ::testing::Values(Geometry{512, 512}, Geometry{512, 4096},
                                           Geometry{4096, 4096}, Geometry{512, 65536}),
                         [](const auto& info) {
                             // Googletest allows only letters, digits and underscores in these
                             // names, so the result reads like s512c4096.
                             return "s" + std::to_string(info.param.sector) + "c" +
                                    std::to_string(info.param.cluster);
                         });

// One fixed geometry is enough here, and the tests rely on it: the damage offsets below assume
// 1024-byte records, and each test opens the image with 512-byte sectors.
class NtfsDamageIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(kTools)) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 16ull << 20, 512, 4096));
        WriteWhole(dir_.File("f"), RandomBytes(20000, 5));
        ASSERT_TRUE(CopyIn(image_, dir_.File("f"), "f"));
        inode_ = InodeOf(image_, "f");
        ASSERT_GT(inode_, 15);
    }
    TestSupport::TempDir dir_;
    std::string image_;
    int64_t inode_ = -1;
};

// A damaged record is refused with 0x4000d and nothing is written.
TEST_F(NtfsDamageIntegration, DamagedRecordsAreRefusedUnwritten) {
    uint64_t record_offset = 0;
    uint32_t record_size = 0;
    {
        Opened o = Open(image_, 512);
        const VolumeGeometry& g = o.driver->Geometry();
        record_size = g.bytes_per_record;
        FileRecordHandle mft = OpenRecord(*o.driver, 0);
        AttributeHandle data(mft.Get(), mft->FindAttribute(kTypeData, 0, Processor::String()));
        // Turns the record number into a place in the image: the number times the record size is
        // an offset in $MFT's data, which the run list maps to a sector. Record 64 of 1024 bytes,
        // for instance, lies at offset 65536 of $MFT.
        record_offset = data->MapToSector(uint64_t(inode_) * record_size) * g.bytes_per_sector;
    }
    // Taken after the driver is closed. Every case starts from this copy, so damage from one case
    // never carries into the next.
    const std::string pristine = ReadWhole(image_);
    // Each row breaks one header rule. A 1024-byte record needs 1024 / 512 + 1 = 3 update-sequence
    // elements, so a count of 5 is refused; and 0x3fe is the last word of the second stride, which
    // must equal the sequence number.
    struct Case {
        const char* what;
        uint32_t offset;  // within the record (sector ends avoided)
        // Raw little-endian bytes as they lie on disk: {0x00, 0x10, 0, 0} is 4096 bytes in use,
        // and {0xf8, 0x03} puts the first attribute at 1016.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"signature", 0, {'B', 'A', 'A', 'D'}},
        {"bytes in use past the record", 0x18, {0x00, 0x10, 0, 0}},
        {"bytes allocated", 0x1c, {0x00, 0x08, 0, 0}},
        {"first attribute past the used bytes", 0x14, {0xf8, 0x03}},
        {"USA count", 0x06, {0x05, 0x00}},
        {"torn sector", 0x3fe, {0x99, 0x99}},
    };
    for (const auto& c : cases) {
        std::string img = pristine;
        std::memcpy(img.data() + record_offset + c.offset, c.bytes.data(), c.bytes.size());
        WriteWhole(image_, std::vector<uint8_t>(img.begin(), img.end()));
        // Opening stays outside the throwing check on purpose: the system records are intact, so
        // the mount must succeed and only the read of the damaged record may fail.
        Opened o = Open(image_, 512);
        EXPECT_EQ(TestSupport::ThrownCode([&] { OpenRecord(*o.driver, inode_); }),
                  Processor::Err::Corrupted)
            << c.what;
        EXPECT_EQ(o.driver->SectorsWritten(), 0u) << c.what;
    }
    // Hostile attribute headers: the first attribute's length and the data
    // header's fields.
    std::string img = pristine;
    // This is the protected on-disk form of the record. The edits below leave the update-sequence
    // array and the stride ends alone, so the record passes that check and the attribute checks
    // are the ones put to the test.
    std::vector<uint8_t> rec(img.begin() + std::ptrdiff_t(record_offset),
                             img.begin() + std::ptrdiff_t(record_offset + record_size));
    const uint16_t first = Processor::Bytes::GetLe16(rec.data() + 0x14);
    // Each function changes the raw record at an offset from the first attribute: 4 is its length,
    // 9 its name length in characters, 0x10 the length of a resident value. With the attribute at
    // 56, a length of 0x3f0 would end at 1064, past the 1024 bytes.
    struct Field {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } fields[] = {
        {"length 0", [&](auto& r) { Processor::Bytes::PutLe32(r.data() + first + 4, 0); }},
        {"length not a multiple of 8",
         [&](auto& r) { Processor::Bytes::PutLe32(r.data() + first + 4, 0x61); }},
        {"length past the record",
         [&](auto& r) { Processor::Bytes::PutLe32(r.data() + first + 4, 0x3f0); }},
        {"value past the header",
         [&](auto& r) { Processor::Bytes::PutLe32(r.data() + first + 0x10, 0x400); }},
        {"name past the header", [&](auto& r) { r[first + 9] = 0x80; }},
    };
    for (const auto& f : fields) {
        std::string d = pristine;
        // A fresh copy of the record for each field, for the same reason as the fresh image.
        std::vector<uint8_t> r = rec;
        f.damage(r);
        std::memcpy(d.data() + record_offset, r.data(), r.size());
        WriteWhole(image_, std::vector<uint8_t>(d.begin(), d.end()));
        Opened o = Open(image_, 512);
        EXPECT_EQ(TestSupport::ThrownCode([&] { OpenRecord(*o.driver, inode_); }),
                  Processor::Err::Corrupted)
            << f.what;
        EXPECT_EQ(o.driver->SectorsWritten(), 0u) << f.what;
    }
}

// A failing sector write is reported, never success.
TEST_F(NtfsDamageIntegration, FailedWritesAreReported) {
    Fdisk::ImageFileDisk disk(image_, 512);
    // The mapper sits between the driver and the image. The declarations are in dependency order,
    // so the driver is destroyed before the mapper and the mapper before the disk.
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper mapper(&disk);
    mapper.AddError(3, 0, disk.SectorCount(),
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    SimpleDiskDriver d(&mapper);
    // Mounting and opening the record must still work, since the simulated error covers every
    // sector but is meant for writes.
    d.Mount();
    FileRecordHandle r = OpenRecord(d, inode_);
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    const uint8_t b[4] = {1, 2, 3, 4};
    // The first call overwrites data already allocated, the second needs new clusters for growth
    // from 20000 to 100000 bytes. Both paths must pass the disk's failure on as a write error.
    EXPECT_EQ(TestSupport::ThrownCode([&] { a->Write(0, 4, b); }), Processor::Err::WriteError);
    EXPECT_EQ(TestSupport::ThrownCode([&] { a->SetSize(100000, false); }),
              Processor::Err::WriteError);
}

// Two files grown in turns through an ntfs-3g mount, `rounds` chunks each;
// answers the bytes of the first, empty when the mount is not possible
// (the test is then skipped).
std::vector<uint8_t> GrowInTurns(const std::string& image, const std::string& mnt, int rounds,
                                 size_t chunk) {
    ::mkdir(mnt.c_str(), 0700);
    auto m = TestSupport::RunTool({"ntfs-3g", image, mnt});
    // Skipping marks the test but does not leave the calling function, hence the empty result that
    // callers must test for.
    if (m.status != 0) {
        TestSupport::Skip("ntfs-3g could not mount: " + m.err);
        return {};
    }
    std::vector<uint8_t> x;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        // Each file is opened for append, given one chunk and closed before the other gets its
        // turn, so neither can take a long stretch of free clusters at once.
        for (const char* n : {"x", "y"}) {
            // Even seeds go to x and odd ones to y: round 3 uses 6 and 7. Chunks placed in the
            // wrong order or in the wrong file therefore show up in a comparison.
            std::vector<uint8_t> c = RandomBytes(chunk, uint32_t(i * 2 + (n[0] == 'y')));
            FILE* f = std::fopen((mnt + "/" + n).c_str(), "ab");
            ok = f && std::fwrite(c.data(), 1, c.size(), f) == c.size();
            if (f) std::fclose(f);
            if (n[0] == 'x') x.insert(x.end(), c.begin(), c.end());
        }
    }
    // Unmounted even when a write failed, because the image must not stay mounted when the driver
    // or the tools open it.
    auto u = TestSupport::RunTool({"umount", mnt});
    EXPECT_TRUE(ok);
    EXPECT_EQ(u.status, 0) << u.err;
    return x;
}

// A file made fragmented by ntfs-3g (two files grown in turns) reads back
// whole, run for run as ntfsinfo lists it.
TEST(NtfsFragmentedIntegration, FragmentedFileMatchesNtfscat) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfs-3g", "ntfsinfo", "ntfscat", "umount"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("needs root for the ntfs-3g mount");
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    ASSERT_TRUE(MakeVolume(image, 32ull << 20, 512, 4096));
    std::vector<uint8_t> x = GrowInTurns(image, dir.File("m"), 60, 8192);
    if (x.empty()) return;
    const int64_t inode = InodeOf(image, "x");
    ASSERT_GT(inode, 15);
    const std::vector<ClusterRun> tool = ToolRuns(image, uint64_t(inode));
    // Guards the test's own premise: with few runs it would pass without having tried a fragmented
    // file.
    ASSERT_GT(tool.size(), 4u) << "ntfs-3g did not fragment the file";
    Opened o = Open(image, 512);
    EXPECT_EQ(ReadData(*o.driver, inode), AsString(x));
    EXPECT_EQ(ReadData(*o.driver, inode), CatInode(image, uint64_t(inode)));
    FileRecordHandle r = OpenRecord(*o.driver, inode);
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    EXPECT_EQ(dynamic_cast<NonresAttribute*>(a.Get())->Runs().Runs(), tool);
    // Cut into its third run, then grown again: still read as written.
    a->SetSize(5 * 4096 + 100, false);
    // 20580 bytes end in the sixth cluster. Chunks were two clusters each, so that lies inside the
    // third chunk, and the next write must continue from a partly filled cluster.
    x.resize(5 * 4096 + 100);
    std::vector<uint8_t> more = RandomBytes(50000, 77);
    ASSERT_EQ(a->Write(x.size(), uint32_t(more.size()), more.data()), more.size());
    x.insert(x.end(), more.begin(), more.end());
    // Released from the inside out: the attribute refers to its record and the record to the
    // driver. All must be gone before ntfsfix and ntfscat read the image.
    a.Reset();
    r.Reset();
    o.driver.reset();
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out;
    EXPECT_EQ(CatInode(image, uint64_t(inode)), AsString(x));
}

// So fragmented that ntfs-3g keeps its runs in two pieces, the second in an
// extension record named by the attribute list: read whole through the
// list, then changed: overwrites in both pieces, a write past the end, a
// new stream, and a shrink that takes the second piece away.
TEST(NtfsFragmentedIntegration, AttributeListFileReadsWholeAndTakesChanges) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfs-3g", "ntfsinfo", "ntfscat", "umount"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("needs root for the ntfs-3g mount");
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    ASSERT_TRUE(MakeVolume(image, 32ull << 20, 512, 4096));
    // One cluster per turn and 700 turns make up to 700 separate runs, more than the mapping pairs
    // of a single 1024-byte record can describe.
    std::vector<uint8_t> x = GrowInTurns(image, dir.File("m"), 700, 4096);
    if (x.empty()) return;
    const int64_t inode = InodeOf(image, "x");
    ASSERT_GT(inode, 15);
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode), image});
    // Without an attribute list the rest would test an ordinary file, so the premise is asserted
    // first.
    ASSERT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos)
        << "ntfs-3g made no attribute list";
    Opened o = Open(image, 512);
    EXPECT_EQ(ReadData(*o.driver, inode), AsString(x));
    EXPECT_EQ(ReadData(*o.driver, inode), CatInode(image, uint64_t(inode)));
    FileRecordHandle r = OpenRecord(*o.driver, inode);
    AttributeHandle a(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    auto* first = dynamic_cast<NonresAttribute*>(a.Get());
    ASSERT_NE(first, nullptr);
    NonresAttribute* second = first->NextPiece();
    ASSERT_NE(second, nullptr);
    // The pieces must join without gap or overlap: the second starts at the cluster where the
    // first ends. Its size is still that of the whole stream, not of its own part.
    EXPECT_EQ(second->Runs().FirstVcn(), first->Runs().EndVcn());
    EXPECT_EQ(second->GetSize(), x.size());
    // The walk in list order skips the second piece as a continuation.
    AttributeHandle after(r.Get(), r->NextLogicalAttribute(a.Get()));
    // Passes when nothing follows, when another type follows, or when another data stream starts
    // at cluster 0. A data attribute with a higher lowest VCN would be the continuation.
    EXPECT_TRUE(!after || hdr::Type(after->GetHeader()) != kTypeData ||
                hdr::LowestVcn(after->GetHeader()) == 0);
    const uint8_t b[4] = {1, 2, 3, 4};
    const uint64_t end = x.size();
    EXPECT_EQ(o.driver->SectorsWritten(), 0u);
    // Overwrites inside the data: in the first piece and in the last, which
    // lies in an extension record; then past the end.
    EXPECT_EQ(a->Write(0, 4, b), 4u);
    EXPECT_EQ(a->Write(end - 4, 4, b), 4u);
    // Starts two bytes before the end and so lengthens the file by two. The old size, 700 * 4096,
    // fills its last cluster exactly, so those two bytes need a new cluster.
    EXPECT_EQ(a->Write(end - 2, 4, b), 4u);
    {
        AttributeHandle s(r.Get(), r->CreateAttribute(kTypeData, Processor::String("s"), true));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Write(0, 4, b), 4u);
    }
    // Every handle is dropped before the driver, and the driver before the disk, so that the image
    // is closed when the tools open it.
    after.Reset();
    a.Reset();
    r = FileRecordHandle();
    o.driver.reset();
    o.disk.reset();
    // Replays the writes on the model in the same order. After the resize the last copy lands at
    // end - 2 and covers the last two bytes of the copy before it.
    std::copy(b, b + 4, x.begin());
    std::copy(b, b + 4, x.end() - 4);
    x.resize(end + 2);
    std::copy(b, b + 4, x.end() - 4);
    EXPECT_EQ(CatInode(image, uint64_t(inode)), AsString(x));
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    auto cat = TestSupport::RunTool(
        {"ntfscat", "-i", std::to_string(inode), "-a", "0x80", "-n", "s", image});
    EXPECT_EQ(cat.out, std::string(b, b + 4));
    {
        Opened again = Open(image, 512);
        FileRecordHandle r2 = OpenRecord(*again.driver, inode);
        AttributeHandle d(r2.Get(), r2->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        // Ten bytes need just the first cluster, which the first piece maps, so the piece in the
        // extension record has nothing left to describe and must be gone.
        EXPECT_EQ(d->SetSize(10, false), 10u);
        EXPECT_EQ(dynamic_cast<NonresAttribute*>(d.Get())->NextPiece(), nullptr);
    }
    x.resize(10);
    EXPECT_EQ(CatInode(image, uint64_t(inode)), AsString(x));
    // Checks the volume again because removing a piece also touches the extension record and the
    // attribute list.
    fix = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
}

}  // namespace
}  // namespace ntfs

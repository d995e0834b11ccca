// Files whose attributes overflow their base record (hundreds of hard
// links, many named streams) made by ntfs-3g: the core reads them through
// the attribute list and the extension records, as ntfscat does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/run_list.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;

// The tests expect kLinks + 1 names, since the file's first name "f" counts as well.
constexpr int kLinks = 300;
constexpr int kStreams = 40;

// Builds a fresh image for each test: one file "f" with many hard links and named streams, written
// through a real ntfs-3g mount that is gone again before the test body runs. The tests then open
// image_ directly and find the file by inode_. They may damage the image freely, as the next test
// makes its own.
class NtfsAttributeListIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfs-3g", "ntfscat", "ntfsinfo", "umount"}))
            return;
        struct stat st;
        if (!TestSupport::IsRoot() || stat("/dev/fuse", &st) != 0) {
            TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
            return;
        }
        image_ = dir_.File("v.img");
        // The tests turn LCNs into image offsets with 4096 bytes to a cluster, so a change of that
        // number here must be followed there.
        ASSERT_TRUE(MakeVolume(image_, 32ull << 20, 512, 4096));
        const std::string mnt = dir_.File("m");
        ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
        // This option lets the path "f:s0" name the stream s0 of f, which the loop over kStreams
        // below depends on.
        auto m = TestSupport::RunTool({"ntfs-3g", "-o", "streams_interface=windows", image_, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        // ChangesFollowTheList counts on these 50000 bytes and on their being non-resident.
        WriteWhole(mnt + "/f", RandomBytes(50000, 21));
        // Each hard link adds a file-name attribute to the same file record, which is what pushes
        // the attributes out into extension records.
        for (int i = 0; i < kLinks; ++i)
            ASSERT_EQ(link((mnt + "/f").c_str(), (mnt + "/link" + std::to_string(i)).c_str()), 0);
        // Sizes run from 100 to 1543 bytes, and each stream has its own seed, so mixing up two
        // streams shows as a difference in content or length.
        for (int i = 0; i < kStreams; ++i)
            WriteWhole(mnt + "/f:s" + std::to_string(i), RandomBytes(100 + 37 * i, uint32_t(i)));
        // Unmounting first puts everything ntfs-3g holds into the image; the lookup below and the
        // tests read the image and not the mount.
        auto u = TestSupport::RunTool({"umount", mnt});
        ASSERT_EQ(u.status, 0) << u.err;
        inode_ = InodeOf(image_, "f");
        // NTFS keeps the first 16 records for its own files, so a number up to 15 cannot be the
        // file made above.
        ASSERT_GT(inode_, 15);
    }

    TestSupport::TempDir dir_;
    std::string image_;
    int64_t inode_ = -1;
};

TEST_F(NtfsAttributeListIntegration, EveryNameAndStreamIsReadThroughTheList) {
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode_), image_});
    // Guards the fixture: if everything fitted the base record, the test would pass without
    // touching the code it is meant for.
    ASSERT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos) << "fixture has no list";
    Opened o = Open(image_, 512);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
    int names = 0;
    // The next attribute is looked up from the current handle before the assignment replaces that
    // handle.
    for (AttributeHandle a(r.Get(), r->NextAttribute(nullptr)); a;
         a = AttributeHandle(r.Get(), r->NextAttribute(a.Get())))
        if (hdr::Type(a->GetHeader()) == kTypeFileName) ++names;
    EXPECT_EQ(names, kLinks + 1);
    EXPECT_TRUE(ReadData(*o.driver, uint64_t(inode_)) == CatInode(image_, uint64_t(inode_)));
    // Steps of 7 pick six streams, s0 to s35, of 100 to 1395 bytes.
    for (int i = 0; i < kStreams; i += 7) {
        const std::string name = "s" + std::to_string(i);
        AttributeHandle s(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String(name.c_str())));
        ASSERT_TRUE(s) << name;
        std::string got(s->GetSize(), '\0');
        // Must stop the test when short, since the comparison with ntfscat below would otherwise
        // run on a partly filled buffer.
        ASSERT_EQ(s->Read(0, uint32_t(got.size()), reinterpret_cast<uint8_t*>(got.data())),
                  got.size());
        auto cat = TestSupport::RunTool(
            {"ntfscat", "-i", std::to_string(inode_), "-a", "0x80", "-n", name, image_});
        ASSERT_EQ(cat.status, 0) << cat.err;
        EXPECT_TRUE(got == cat.out) << name;
    }
}

// Hostile lists, patched into the list's clusters of the fixture: every
// one ends the walk with 0x4000d, without a hang or a read past the list.
TEST_F(NtfsAttributeListIntegration, HostileListsAreRefused) {
    // list holds the attribute list's bytes, and places the image offset of each of them. A
    // patched copy can so be written back even when the list lies in several runs.
    std::vector<uint8_t> list;
    std::vector<uint64_t> places;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        uint8_t* base = r->GetHeader();
        uint8_t* h = FirstHeader(base);
        while (h && hdr::Type(h) != kTypeAttributeList) h = NextHeader(base, h);
        ASSERT_TRUE(h);
        // The patches go into the list's own clusters; a resident list would sit inside the file
        // record and have none.
        ASSERT_TRUE(hdr::NonResident(h)) << "the fixture's list is resident";
        const uint32_t at = hdr::PairsOffset(h);
        // The bytes available run from the pairs to the end of the attribute header, and Decode
        // also checks the runs against the header's VCN range.
        RunList runs = RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h),
                                       hdr::HighestVcn(h), o.driver->Geometry().total_clusters);
        ASSERT_FALSE(runs.Runs().empty());
        // Image offset of every byte of the list, run by run.
        for (const auto& run : runs.Runs())
            for (uint64_t c = 0; c < run.length; ++c)
                for (uint64_t b = 0; b < 4096; ++b)
                    if (places.size() < hdr::DataSize(h))
                        places.push_back((uint64_t(run.lcn) + c) * 4096 + b);
        // The loops stop adding at the data size, so a smaller count would mean that the runs do
        // not cover the whole list.
        ASSERT_EQ(places.size(), hdr::DataSize(h));
        const std::string img = ReadWhole(image_);
        for (uint64_t p : places) list.push_back(uint8_t(img[p]));
    }
    // Makes sure the fixed offsets patched in the first entry exist.
    ASSERT_GE(list.size(), 0x40u);
    // The first entry that lies in an extension record.
    size_t in_extension = 0;
    // Entries are chained by the 16-bit length at offset 4 and name the record that holds the
    // attribute at 0x10. At least 0x1a bytes must be left for the entry's fixed part.
    for (size_t at = 0; at + 0x1a <= list.size(); at += Processor::Bytes::GetLe16(&list[at + 4])) {
        if (RefNumber(Processor::Bytes::GetLe64(&list[at + 0x10])) != uint64_t(inode_)) {
            in_extension = at;
            break;
        }
        // A length of 0 would keep the loop at the same entry forever.
        if (Processor::Bytes::GetLe16(&list[at + 4]) == 0) break;
    }
    // Offset 0 stands for "none found", so this also fails if the very first entry already points
    // to another record.
    ASSERT_NE(in_extension, 0u) << "no entry in an extension record";
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    // Each case damages one field: the first three the length or name length of the first entry,
    // the last two the record reference or starting VCN of an entry that leads to an extension
    // record.
    const struct {
        const char* what;
        Patch patch;
    } cases[] = {
        {"entry of length 0", [](auto& l) { Processor::Bytes::PutLe16(&l[4], 0); }},
        {"entry past the list",
         [](auto& l) { Processor::Bytes::PutLe16(&l[4], uint16_t(l.size() + 8)); }},
        {"name past the entry", [](auto& l) { l[6] = 200; }},
        {"entry naming a foreign record",
         [&](auto& l) {
             // The root directory's record exists, but it is no extension of this file, so the
             // reference alone is not enough to accept it.
             Processor::Bytes::PutLe64(&l[in_extension + 0x10], MakeReference(kRecordRoot, 5));
         }},
        {"a VCN its header does not carry",
         [&](auto& l) { Processor::Bytes::PutLe64(&l[in_extension + 8], 7); }},
    };
    const std::string pristine = ReadWhole(image_);
    // Every case starts from the pristine bytes, so the damage of one does not carry over into the
    // next.
    for (const auto& c : cases) {
        std::vector<uint8_t> img(pristine.begin(), pristine.end());
        std::vector<uint8_t> l = list;
        c.patch(l);
        for (size_t i = 0; i < l.size(); ++i) img[places[i]] = l[i];
        WriteWhole(image_, img);
        // Stays 0 if nothing is thrown, which then fails the comparison with 0x4000d.
        uint32_t code = 0;
        try {
            Opened o = Open(image_, 512);
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
            for (AttributeHandle a(r.Get(), r->NextAttribute(nullptr)); a;
                 a = AttributeHandle(r.Get(), r->NextAttribute(a.Get()))) {
            }
            // The data is read after the walk, so a refusal at either point counts, as does one
            // while opening.
            ReadData(*o.driver, uint64_t(inode_));
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x4000du) << c.what;
    }
}

// An entry of type 0xFFFFFFFF ends the list, also when fewer bytes than
// an entry follow it: a list closed by an 8-byte end marker reads whole,
// and one whose third entry is the marker yields its first two entries.
TEST_F(NtfsAttributeListIntegration, AnEndMarkerClosesTheList) {
    // Unlike in the test above, the bytes past the data size are mapped too, because one marker is
    // written just behind the last entry.
    std::vector<uint64_t> places;  // image offset of every allocated list byte
    uint64_t size = 0;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        uint8_t* base = r->GetHeader();
        uint8_t* h = FirstHeader(base);
        while (h && hdr::Type(h) != kTypeAttributeList) h = NextHeader(base, h);
        ASSERT_TRUE(h && hdr::NonResident(h));
        size = hdr::DataSize(h);
        // The marker must fit the clusters the list already has, as the test changes sizes in the
        // header but allocates nothing.
        ASSERT_GE(hdr::AllocatedSize(h), size + 8) << "no room for an end marker";
        const uint32_t at = hdr::PairsOffset(h);
        RunList runs = RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h),
                                       hdr::HighestVcn(h), o.driver->Geometry().total_clusters);
        for (const auto& run : runs.Runs())
            for (uint64_t c = 0; c < run.length; ++c)
                for (uint64_t b = 0; b < 4096; ++b)
                    places.push_back((uint64_t(run.lcn) + c) * 4096 + b);
    }
    const std::string pristine = ReadWhole(image_);
    // The offset of the third entry.
    uint64_t third = 0;
    // Adds up the lengths of the first two entries: the first pass reads at offset 4, the second
    // at 4 past the first entry.
    for (int i = 0; i < 2; ++i)
        third += Processor::Bytes::GetLe16(
            reinterpret_cast<const uint8_t*>(pristine.data() + places[third + 4]));
    // The first case lengthens the list by the 8 bytes of the marker and expects nothing to be
    // lost. The second keeps the size and overwrites the start of the third entry, so the entries
    // behind it must no longer be seen.
    const struct {
        const char* what;
        uint64_t marker_at;
        uint64_t new_size;
        int attributes;  // -1: all of them
    } cases[] = {
        {"an 8-byte end marker after the entries", size, size + 8, -1},
        {"the third entry an end marker", third, size, 2},
    };
    for (const auto& c : cases) {
        WriteWhole(image_, std::vector<uint8_t>(pristine.begin(), pristine.end()));
        if (c.new_size != size) {
            Opened o = Open(image_, 512);
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
            uint8_t* base = r->GetHeader();
            uint8_t* h = FirstHeader(base);
            while (h && hdr::Type(h) != kTypeAttributeList) h = NextHeader(base, h);
            ASSERT_TRUE(h);
            // The data size at 0x30 and the initialized size at 0x38 grow together, so the marker
            // counts as written content and not as a tail that reads as zeros.
            Processor::Bytes::PutLe64(h + 0x30, c.new_size);
            Processor::Bytes::PutLe64(h + 0x38, c.new_size);
            // Writes the patched record out, so that the image read below already holds the new
            // sizes.
            o.driver->RecordStore().FlushRecord(uint64_t(inode_));
        }
        std::string img = ReadWhole(image_);
        // Type 0xFFFFFFFF followed by zeros. The length field is therefore 0 and would be refused
        // in an ordinary entry, so the type has to be looked at first.
        const uint8_t marker[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) img[places[c.marker_at + i]] = char(marker[i]);
        WriteWhole(image_, std::vector<uint8_t>(img.begin(), img.end()));
        Opened o = Open(image_, 512);
        int attributes = 0, names = 0;
        uint32_t code = 0;
        try {
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
            for (AttributeHandle a(r.Get(), r->NextAttribute(nullptr)); a;
                 a = AttributeHandle(r.Get(), r->NextAttribute(a.Get()))) {
                ++attributes;
                if (hdr::Type(a->GetHeader()) == kTypeFileName) ++names;
            }
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0u) << c.what;
        // A marker behind the entries must leave all names and the data readable, while one in
        // third place is judged by the count of attributes alone.
        if (c.attributes < 0) {
            EXPECT_EQ(names, kLinks + 1) << c.what;
            EXPECT_TRUE(ReadData(*o.driver, uint64_t(inode_)) == CatInode(image_, uint64_t(inode_)))
                << c.what;
        } else {
            EXPECT_EQ(attributes, c.attributes) << c.what;
        }
    }
}

// A list whose header gives it no bytes, or more than 256 KiB: the file is
// refused with 0x4000d and the volume is left as it was.
TEST_F(NtfsAttributeListIntegration, ListSizesOutsideTheLimitsAreRefused) {
    const std::string sound = ReadWhole(image_);
    // One size is empty, the other a single byte above the limit: 0x40001 is 256 KiB + 1.
    for (const uint64_t size : {uint64_t(0), uint64_t(0x40001)}) {
        WriteWhole(image_, std::vector<uint8_t>(sound.begin(), sound.end()));
        {
            Opened o = Open(image_, 512);
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
            uint8_t* base = r->GetHeader();
            uint8_t* h = FirstHeader(base);
            while (h && hdr::Type(h) != kTypeAttributeList) h = NextHeader(base, h);
            ASSERT_TRUE(h && hdr::NonResident(h));
            // Both sizes are set alike, so the list's size is what is wrong and not a mismatch
            // between the two fields.
            Processor::Bytes::PutLe64(h + 0x30, size);
            Processor::Bytes::PutLe64(h + 0x38, size);
            o.driver->RecordStore().FlushRecord(uint64_t(inode_));
        }
        // Taken after the patch, because the comparison below is against the damaged image and not
        // the sound one.
        const std::string patched = ReadWhole(image_);
        uint32_t code = 0;
        try {
            Opened o = Open(image_, 512);
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
            AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            // A write is tried because it would change the image if the file were accepted. A
            // missing attribute throws nothing, so code stays 0 and the test fails.
            if (d) d->Write(0, 4, reinterpret_cast<const uint8_t*>("oops"));
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x4000du) << "list of " << size << " bytes";
        // Compares the whole image, which shows that the refusal came before anything was written,
        // including while opening the volume.
        EXPECT_TRUE(ReadWhole(image_) == patched) << "list of " << size << " bytes";
    }
}

// Changes to a file with a list: overwrites inside the data, writes past
// its end, growing and shrinking, and a new stream; ntfscat reads what was
// written and ntfsfix finds nothing to mend after each step.
TEST_F(NtfsAttributeListIntegration, ChangesFollowTheList) {
    // A model of the file's content, changed by hand alongside each step and compared with what
    // ntfscat reads.
    std::string expected = CatInode(image_, uint64_t(inode_));
    ASSERT_EQ(expected.size(), 50000u);
    const std::vector<uint8_t> patch = RandomBytes(9000, 77);
    const uint8_t b[2] = {1, 2};
    // Called only after the scope of a step has closed its driver, since both tools read the image
    // file. With -n ntfsfix reports without changing anything.
    auto check = [&](const char* step) {
        EXPECT_TRUE(CatInode(image_, uint64_t(inode_)) == expected) << step;
        auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
        EXPECT_EQ(fix.status, 0) << step << ": " << fix.out << fix.err;
    };
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        // The overwrites are meant to go through clusters, which resident data would not have.
        ASSERT_TRUE(hdr::NonResident(d->GetHeader()));
        // Across cluster boundaries, ending on the data's last byte.
        EXPECT_EQ(d->Write(1000, 4000, patch.data()), 4000u);
        // Bytes 45000 to 49999 cross the cluster boundary at 49152, as the write before crosses
        // the one at 4096. The size must stay 50000.
        EXPECT_EQ(d->Write(45000, 5000, patch.data() + 4000), 5000u);
    }
    std::copy(patch.begin(), patch.begin() + 4000, expected.begin() + 1000);
    std::copy(patch.begin() + 4000, patch.end(), expected.begin() + 45000);
    check("overwrites");
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        // One byte replaces the last byte of the data and the other extends it, so the size
        // becomes 50001.
        EXPECT_EQ(d->Write(49999, 2, b), 2u);
        // Leaves a hole from 50001 to 59999 that must read as zeros, and makes the size 60002.
        EXPECT_EQ(d->Write(60000, 2, b), 2u);
        EXPECT_EQ(d->SetSize(80000, true), 80000u);
        // Adds an attribute to a file that already has a list, while the handle on the unnamed
        // data is still open.
        AttributeHandle s(r.Get(), r->CreateAttribute(kTypeData, Processor::String("new"), true));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Write(0, uint32_t(patch.size()), patch.data()), patch.size());
    }
    // The resize supplies the zeros expected in the hole and after the last write; only the four
    // written bytes are then set.
    expected.resize(80000, '\0');
    expected[49999] = 1;
    expected[50000] = 2;
    expected[60000] = 1;
    expected[60001] = 2;
    check("growing");
    // The check above compares only the unnamed data, so the new stream is read back separately by
    // its name.
    auto cat = TestSupport::RunTool(
        {"ntfscat", "-i", std::to_string(inode_), "-a", "0x80", "-n", "new", image_});
    EXPECT_TRUE(cat.out == std::string(patch.begin(), patch.end())) << cat.err;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        // Cuts the data from 80000 bytes to 100, far less than one cluster; the ntfsfix run in
        // check then looks at the volume after the clusters are given up.
        EXPECT_EQ(d->SetSize(100, true), 100u);
    }
    expected.resize(100);
    check("shrinking");
}

}  // namespace
}  // namespace ntfs

// Records out of room, on volumes made by mkntfs: the core moves attributes
// into extension records and keeps the attribute list, and ntfs-3g's tools
// (ntfsinfo, ntfscat, ntfsfix -n, an ntfs-3g read-only mount) read the
// result as the core wrote it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;

std::string AsString(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

std::string StreamName(int i) {
    return "stream" + std::to_string(i);
}

// Sizes from a few bytes (resident) to several clusters (non-resident from
// the start, or converted when the record fills).
uint32_t StreamSize(int i) {
    return uint32_t(17 + (i * 397) % 9000);
}

std::string CatStream(const std::string& image, int64_t inode, const std::string& name) {
    auto r = TestSupport::RunTool(
        {"ntfscat", "-i", std::to_string(inode), "-a", "0x80", "-n", name, image});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.out;
}

class NtfsExtensionIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsinfo", "ntfscat", "ntfsfix"}))
            return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 48ull << 20, 512, 4096));
        data_ = RandomBytes(20000, 5);
        const std::string local = dir_.File("f");
        WriteWhole(local, data_);
        ASSERT_TRUE(CopyIn(image_, local, "f"));
        inode_ = InodeOf(image_, "f");
        ASSERT_GT(inode_, 15);
    }

    // What ntfs-3g's tools say of the file: every check there is.
    void CheckWithTools(const std::vector<int>& streams, int names) {
        auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode_), image_});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos);
        size_t shown = 0;
        for (size_t at = info.out.find("$FILE_NAME"); at != std::string::npos;
             at = info.out.find("$FILE_NAME", at + 1))
            ++shown;
        EXPECT_GE(shown, size_t(names + 1));
        auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        EXPECT_TRUE(CatInode(image_, uint64_t(inode_)) == AsString(data_));
        for (int i : streams)
            EXPECT_TRUE(CatStream(image_, inode_, StreamName(i)) ==
                        AsString(RandomBytes(StreamSize(i), uint32_t(100 + i))))
                << StreamName(i);
        if (!MountMissing().empty()) return;
        WithMounted(image_, {"-o", "ro,streams_interface=windows"}, [&](const std::string& mnt) {
            EXPECT_TRUE(ReadWhole(mnt + "/f") == AsString(data_));
            for (int i : streams)
                EXPECT_TRUE(ReadWhole(mnt + "/f:" + StreamName(i)) ==
                            AsString(RandomBytes(StreamSize(i), uint32_t(100 + i))))
                    << "mounted " << StreamName(i);
        });
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint8_t> data_;
    int64_t inode_ = -1;
};

// Named streams and hard-link names until the base record has overflowed
// several times: attributes are converted, moved out and split off, and
// every stream and name stays where the list says. Removing them again
// keeps the list current.
TEST_F(NtfsExtensionIntegration, ManyNamesAndStreamsMoveIntoExtensionRecords) {
    constexpr int kStreams = 60;
    constexpr int kNames = 120;
    std::vector<int> streams;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        for (int i = 0; i < kStreams; ++i) {
            AttributeHandle s(
                r.Get(),
                r->CreateAttribute(kTypeData, Processor::String(StreamName(i).c_str()), true));
            ASSERT_TRUE(s) << i;
            const std::vector<uint8_t> bytes = RandomBytes(StreamSize(i), uint32_t(100 + i));
            ASSERT_EQ(s->Write(0, uint32_t(bytes.size()), bytes.data()), bytes.size()) << i;
            streams.push_back(i);
        }
        // Further names: the file's own name value under other names (the
        // directory index is not the record's business).
        std::vector<uint8_t> name;
        {
            AttributeHandle n(r.Get(), r->FindAttribute(kTypeFileName, 0, Processor::String()));
            ASSERT_TRUE(n);
            name.resize(n->GetSize());
            ASSERT_EQ(n->Read(0, uint32_t(name.size()), name.data()), name.size());
        }
        const uint16_t links = r->LinkCount();
        for (int i = 0; i < kNames; ++i) {
            const std::string text = "a-rather-long-hard-link-name-" + std::to_string(i);
            std::vector<uint8_t> v(name.begin(), name.begin() + 0x42);
            v[0x40] = uint8_t(text.size());
            v[0x41] = 0;  // POSIX
            for (char c : text) {
                v.push_back(uint8_t(c));
                v.push_back(0);
            }
            r->AddName(v.data(), uint16_t(v.size()));
        }
        EXPECT_EQ(r->LinkCount(), links + kNames);
        EXPECT_GE(r->ExtensionCount(), 3u);
        // Every attribute is found again through the list.
        int found_names = 0;
        for (AttributeHandle a(r.Get(), r->NextAttribute(nullptr)); a;
             a = AttributeHandle(r.Get(), r->NextAttribute(a.Get())))
            if (hdr::Type(a->GetHeader()) == kTypeFileName) ++found_names;
        EXPECT_EQ(found_names, links + kNames);
    }
    CheckWithTools(streams, kNames);
    // Every other stream goes again; the rest stay readable.
    std::vector<int> kept;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        for (int i = 0; i < kStreams; ++i) {
            Attribute* s = r->FindAttribute(kTypeData, 0, Processor::String(StreamName(i).c_str()));
            ASSERT_NE(s, nullptr) << i;
            if (i % 2) {
                EXPECT_EQ(r->RemoveAttribute(s, true), nullptr);
            } else {
                r->ReleaseAttribute(s);
                kept.push_back(i);
            }
        }
    }
    CheckWithTools(kept, kNames);
    for (int i = 1; i < kStreams; i += 2) {
        auto r = TestSupport::RunTool(
            {"ntfscat", "-i", std::to_string(inode_), "-a", "0x80", "-n", StreamName(i), image_});
        EXPECT_NE(r.status, 0) << StreamName(i) << " is still there";
    }
}

// Two files grown in turn, a cluster at a time, so that each run list
// alternates clusters: the run lists outgrow their records and go on in
// new pieces in extension records; shrinking takes the pieces back.
TEST_F(NtfsExtensionIntegration, FragmentedDataGoesOnInNewPieces) {
    const std::string other_local = dir_.File("g");
    WriteWhole(other_local, RandomBytes(100, 6));
    ASSERT_TRUE(CopyIn(image_, other_local, "g"));
    const int64_t other = InodeOf(image_, "g");
    ASSERT_GT(other, 15);
    constexpr int kTurns = 700;
    std::vector<uint8_t> a_bytes = data_, b_bytes = RandomBytes(100, 6);
    {
        Opened o = Open(image_, 512);
        FileRecordHandle ra = OpenRecord(*o.driver, uint64_t(inode_));
        FileRecordHandle rb = OpenRecord(*o.driver, uint64_t(other));
        AttributeHandle a(ra.Get(), ra->FindAttribute(kTypeData, 0, Processor::String()));
        AttributeHandle b(rb.Get(), rb->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(a && b);
        for (int t = 0; t < kTurns; ++t) {
            const std::vector<uint8_t> piece = RandomBytes(4096, uint32_t(1000 + t));
            ASSERT_EQ(a->Write(a_bytes.size(), 4096, piece.data()), 4096u) << t;
            a_bytes.insert(a_bytes.end(), piece.begin(), piece.end());
            ASSERT_EQ(b->Write(b_bytes.size(), 4096, piece.data()), 4096u) << t;
            b_bytes.insert(b_bytes.end(), piece.begin(), piece.end());
        }
        auto* first = dynamic_cast<NonresAttribute*>(a.Get());
        ASSERT_NE(first, nullptr);
        int pieces = 0;
        for (NonresAttribute* p = first; p; p = p->NextPiece()) ++pieces;
        EXPECT_GE(pieces, 2);
        EXPECT_GE(ra->ExtensionCount(), 1u);
        EXPECT_GT(first->Runs().Runs().size(), 100u);
        EXPECT_TRUE(ReadData(*o.driver, uint64_t(inode_)) == AsString(a_bytes));
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode_), image_});
    EXPECT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos);
    EXPECT_TRUE(CatInode(image_, uint64_t(inode_)) == AsString(a_bytes));
    EXPECT_TRUE(CatInode(image_, uint64_t(other)) == AsString(b_bytes));
    if (MountMissing().empty())
        WithMounted(image_, {"-o", "ro"}, [&](const std::string& mnt) {
            EXPECT_TRUE(ReadWhole(mnt + "/f") == AsString(a_bytes));
            EXPECT_TRUE(ReadWhole(mnt + "/g") == AsString(b_bytes));
        });
    // Back to a few clusters: the later pieces go with their records.
    {
        Opened o = Open(image_, 512);
        FileRecordHandle ra = OpenRecord(*o.driver, uint64_t(inode_));
        AttributeHandle a(ra.Get(), ra->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_EQ(a->SetSize(3 * 4096 + 10, false), 3 * 4096u + 10);
        EXPECT_EQ(dynamic_cast<NonresAttribute*>(a.Get())->NextPiece(), nullptr);
        a_bytes.resize(3 * 4096 + 10);
    }
    fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(CatInode(image_, uint64_t(inode_)).size(), a_bytes.size());
    EXPECT_TRUE(CatInode(image_, uint64_t(inode_)) == AsString(a_bytes));
    EXPECT_TRUE(CatInode(image_, uint64_t(other)) == AsString(b_bytes));
}

// A new record with a name and a little data, as a file would have.
uint64_t NewRecordWithText(NTFSDriver& d, int i) {
    FileRecordHandle r(&d.Records(), d.Records().CreateRecordObject());
    AttributeHandle(r.Get(),
                    r->CreateAttribute(kTypeStandardInformation, Processor::String(), true));
    std::vector<uint8_t> fn(0x42 + 2, 0);
    Processor::Bytes::PutLe64(fn.data(), MakeReference(kRecordRoot, 5));
    fn[0x40] = 1;
    fn[0x41] = 1;
    fn[0x42] = uint8_t('a' + i % 26);
    r->AddName(fn.data(), uint16_t(fn.size()));
    AttributeHandle data(r.Get(), r->CreateAttribute(kTypeData, Processor::String(), true));
    const std::string text = "record " + std::to_string(r->Number());
    EXPECT_EQ(data->Write(0, uint32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data())),
              text.size());
    return r->Number();
}

// Grows $MFT a record at a time while the file `inode` takes the cluster
// after each growth, so that every growth is a run of its own; stops after
// `rounds` or once done() holds.
void GrowMft(Opened& o, int64_t inode, int rounds, const std::function<bool()>& done,
             std::vector<uint64_t>& numbers, std::vector<uint8_t>& bytes) {
    FileRecordHandle f = OpenRecord(*o.driver, uint64_t(inode));
    AttributeHandle a(f.Get(), f->FindAttribute(kTypeData, 0, Processor::String()));
    ASSERT_TRUE(a);
    for (int i = 0; i < rounds && !done(); ++i) {
        numbers.push_back(NewRecordWithText(*o.driver, int(numbers.size())));
        const std::vector<uint8_t> piece = RandomBytes(512, uint32_t(numbers.size()));
        ASSERT_EQ(a->Write(bytes.size(), 512, piece.data()), 512u);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
}

// $MFT grown a record at a time while another file takes the cluster after
// each growth, until its run list no longer fits record 0: the list goes on
// in record 15 first, then in the store's reserve record, and ntfs-3g
// (which must read record 15 before it knows the list) finds every record.
TEST_F(NtfsExtensionIntegration, TheMftGoesOnInRecord15First) {
    const std::string image = dir_.File("mft.img");
    ASSERT_TRUE(MakeVolume(image, 48ull << 20, 512, 512));
    const std::string local = dir_.File("f");
    ASSERT_TRUE(CopyIn(image, local, "f"));
    const int64_t inode = InodeOf(image, "f");
    ASSERT_GT(inode, 15);
    std::vector<uint64_t> numbers;
    std::vector<uint8_t> bytes = data_;
    auto grow = [&](Opened& o, int rounds, const std::function<bool()>& done) {
        GrowMft(o, inode, rounds, done, numbers, bytes);
    };
    {
        Opened o = Open(image, 512);
        BaseFileRecordImpl& mft = o.driver->RecordStore().MftRecord();
        grow(o, 2000, [&] { return mft.ExtensionCount() >= 1; });
        ASSERT_EQ(mft.ExtensionCount(), 1u);
        AttributeHandle d(&mft, mft.FindAttribute(kTypeData, 0, Processor::String()));
        auto* first = dynamic_cast<NonresAttribute*>(d.Get());
        ASSERT_NE(first, nullptr);
        // Records 0 to 15 stay mapped by record 0; the rest by record 15.
        EXPECT_EQ(first->Runs().EndVcn(), 16u * 1024 / 512);
        ASSERT_NE(first->NextPiece(), nullptr);
        EXPECT_EQ(o.driver->RecordStore().UseCount(15), 1u);
    }
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", "0", image});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos);
    EXPECT_NE(info.out.find("$DATA (0x80) from mft record 15 (0xf)"), std::string::npos)
        << info.out;
    auto check = [&](const char* step) {
        auto fix = TestSupport::RunTool({"ntfsfix", "-n", image});
        EXPECT_EQ(fix.status, 0) << step << ": " << fix.out << fix.err;
        EXPECT_TRUE(CatInode(image, uint64_t(inode)) == AsString(bytes)) << step;
        for (uint64_t n : {numbers.front(), numbers[numbers.size() / 2], numbers.back()})
            EXPECT_EQ(CatInode(image, n), "record " + std::to_string(n)) << step;
    };
    check("record 15");
    // Opened again, $MFT is found through its list and goes on growing,
    // into a piece of its own once record 15 is full.
    {
        Opened o = Open(image, 512);
        BaseFileRecordImpl& mft = o.driver->RecordStore().MftRecord();
        EXPECT_EQ(ReadData(*o.driver, numbers.back()), "record " + std::to_string(numbers.back()));
        grow(o, 2000, [&] { return mft.ExtensionCount() >= 2; });
        EXPECT_EQ(mft.ExtensionCount(), 2u);
        for (uint64_t n : {numbers.front(), numbers.back()})
            EXPECT_EQ(ReadData(*o.driver, n), "record " + std::to_string(n));
    }
    check("reserve record");
    info = TestSupport::RunTool({"ntfsinfo", "-i", "0", image});
    size_t pieces = 0;
    for (size_t at = info.out.find("$DATA (0x80) from mft record"); at != std::string::npos;
         at = info.out.find("$DATA (0x80) from mft record", at + 1))
        ++pieces;
    EXPECT_EQ(pieces, 3u) << info.out;
    // ntfs-3g grows the list further itself and still finds everything.
    if (MountMissing().empty()) {
        std::vector<std::string> written;
        WithMounted(image, {}, [&](const std::string& mnt) {
            for (int i = 0; i < 300; ++i) {
                written.push_back("n" + std::to_string(i));
                WriteWhole(mnt + "/" + written.back(),
                           std::vector<uint8_t>(written.back().begin(), written.back().end()));
            }
        });
        check("ntfs-3g");
        Opened o = Open(image, 512);
        for (const std::string& n : {written.front(), written.back()}) {
            const int64_t at = InodeOf(image, n);
            ASSERT_GT(at, 0) << n;
            EXPECT_EQ(ReadData(*o.driver, uint64_t(at)), n);
        }
    } else {
        std::cout << "ntfs-3g mounts skipped: " << MountMissing() << "\n";
    }
    if (MountMissing().empty())
        WithMounted(image, {"-o", "ro"}, [&](const std::string& mnt) {
            EXPECT_TRUE(ReadWhole(mnt + "/f") == AsString(bytes));
        });
}

// Record 15 holding anything but the formatter's placeholder is never
// taken: $MFT stops growing with 0x40004 once record 0 is full, and record
// 15 and every record made keep their bytes.
TEST_F(NtfsExtensionIntegration, ARecord15InUseIsNeverTaken) {
    const std::string image = dir_.File("mft.img");
    ASSERT_TRUE(MakeVolume(image, 48ull << 20, 512, 512));
    const std::string local = dir_.File("f");
    ASSERT_TRUE(CopyIn(image, local, "f"));
    const int64_t inode = InodeOf(image, "f");
    uint64_t at15 = 0;
    std::string record15;
    std::vector<uint64_t> numbers;
    uint32_t code = 0;
    {
        Opened o = Open(image, 512);
        const VolumeGeometry& g = o.driver->Geometry();
        uint8_t* b = o.driver->RecordStore().OpenRecord(15);
        Processor::Bytes::PutLe16(b + 0x12, 1);  // a link: some file's record now
        o.driver->RecordStore().FlushRecord(15);
        o.driver->RecordStore().ReleaseRecord(15);
        at15 = g.mft_cluster * g.bytes_per_cluster + 15 * g.bytes_per_record;
        FileRecordHandle f = OpenRecord(*o.driver, uint64_t(inode));
        AttributeHandle a(f.Get(), f->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(a);
        record15 = ReadWhole(image).substr(at15, g.bytes_per_record);
        const std::vector<uint8_t> piece(512, 0x5a);
        for (int i = 0; i < 2000 && code == 0; ++i) {
            try {
                numbers.push_back(NewRecordWithText(*o.driver, i));
                ASSERT_EQ(a->Write(a->GetSize(), 512, piece.data()), 512u);
            } catch (const Common::Error& e) {
                code = e.Code();
            }
        }
        EXPECT_EQ(o.driver->RecordStore().MftRecord().ExtensionCount(), 0u);
    }
    EXPECT_EQ(code, Err::DiskFull);
    ASSERT_GT(numbers.size(), 100u);
    EXPECT_TRUE(ReadWhole(image).substr(at15, record15.size()) == record15);
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    for (uint64_t n : {numbers.front(), numbers.back()})
        EXPECT_EQ(CatInode(image, n), "record " + std::to_string(n));
}

// A $MFT list whose second piece is said to lie in a record only that piece
// maps (reading it would need itself), or in a record of another file:
// mounting or reading gives 0x4000d, and nothing loops or overruns.
TEST_F(NtfsExtensionIntegration, HostileMftListsAreRefused) {
    const std::string image = dir_.File("mft.img");
    ASSERT_TRUE(MakeVolume(image, 48ull << 20, 512, 512));
    ASSERT_TRUE(CopyIn(image, dir_.File("f"), "f"));
    const int64_t inode = InodeOf(image, "f");
    std::vector<uint64_t> numbers;
    std::vector<uint8_t> bytes = data_;
    {
        Opened o = Open(image, 512);
        BaseFileRecordImpl& mft = o.driver->RecordStore().MftRecord();
        GrowMft(
            o, inode, 2000, [&] { return mft.ExtensionCount() >= 1; }, numbers, bytes);
        ASSERT_EQ(mft.ExtensionCount(), 1u);
    }
    const std::string sound = ReadWhole(image);
    const struct {
        const char* what;
        uint64_t record;
    } cases[] = {
        {"a record only the piece itself maps", numbers.back()},
        {"the root folder's record", kRecordRoot},
    };
    for (const auto& c : cases) {
        WriteWhole(image, std::vector<uint8_t>(sound.begin(), sound.end()));
        {
            Opened o = Open(image, 512);
            uint8_t* b = o.driver->RecordStore().OpenRecord(0);
            uint8_t* list = FirstHeader(b);
            while (list && hdr::Type(list) != kTypeAttributeList) list = NextHeader(b, list);
            ASSERT_NE(list, nullptr);
            ASSERT_FALSE(hdr::NonResident(list));
            uint8_t* e = list + hdr::ValueOffset(list);
            uint8_t* end = e + hdr::ValueLength(list);
            bool changed = false;
            for (; e < end; e += Processor::Bytes::GetLe16(e + 4))
                if (Processor::Bytes::GetLe32(e) == kTypeData &&
                    Processor::Bytes::GetLe64(e + 8) != 0) {
                    Processor::Bytes::PutLe64(e + 0x10, MakeReference(uint32_t(c.record), 1));
                    changed = true;
                }
            ASSERT_TRUE(changed) << c.what;
            o.driver->RecordStore().FlushRecord(0);
            o.driver->RecordStore().ReleaseRecord(0);
        }
        uint32_t code = 0;
        try {
            Opened o = Open(image, 512);
            ReadData(*o.driver, numbers.back());
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, Err::Corrupted) << c.what;
    }
}

// The records of this file's extension records in use: their numbers.
std::vector<uint64_t> ExtensionRecordsOf(NTFSDriver& d, uint64_t base) {
    std::vector<uint64_t> found;
    Mft& store = d.RecordStore();
    for (uint64_t n = 16; n < 64; ++n) {
        uint8_t* b = store.OpenRecord(n);
        if ((rec::Flags(b) & kRecordInUse) && RefNumber(rec::BaseReference(b)) == base)
            found.push_back(n);
        store.ReleaseRecord(n);
    }
    return found;
}

// A resident header of a named $DATA holding `value`.
std::vector<uint8_t> ResidentData(const std::string& name, const std::vector<uint8_t>& value) {
    const uint32_t value_at = uint32_t((0x18 + 2 * name.size() + 7) & ~size_t(7));
    const uint32_t length = uint32_t((value_at + value.size() + 7) & ~size_t(7));
    std::vector<uint8_t> h(length, 0);
    Processor::Bytes::PutLe32(h.data(), kTypeData);
    Processor::Bytes::PutLe32(h.data() + 4, length);
    h[9] = uint8_t(name.size());
    Processor::Bytes::PutLe16(h.data() + 10, 0x18);
    Processor::Bytes::PutLe32(h.data() + 0x10, uint32_t(value.size()));
    Processor::Bytes::PutLe16(h.data() + 0x14, uint16_t(value_at));
    for (size_t i = 0; i < name.size(); ++i) h[0x18 + 2 * i] = uint8_t(name[i]);
    std::copy(value.begin(), value.end(), h.begin() + value_at);
    return h;
}

// How a full record of 1024 bytes makes room: which headers may leave it,
// a large resident stream turned non-resident where it stands (no
// extension record), and an extension record freed with its last header.
TEST_F(NtfsExtensionIntegration, RoomIsMadeByTheRules) {
    const std::vector<uint8_t> big = RandomBytes(600, 61);
    const std::vector<uint8_t> small = RandomBytes(100, 62);
    const std::vector<uint8_t> solo = RandomBytes(40, 63);
    int64_t file = -1;
    {
        Opened o = Open(image_, 512);
        ASSERT_EQ(o.driver->Geometry().bytes_per_record, 1024u);
        file = int64_t(NewRecordWithText(*o.driver, 0));
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(file));
        const struct {
            uint32_t type;
            uint32_t length;
            bool movable;
        } headers[] = {
            {kTypeData, 320, true},  // 1024 * 5 / 16
            {kTypeData, 319, false},
            {kTypeFileName, 104, false},
            {kTypeAttributeList, 24, true},  // the list at any length
        };
        for (const auto& h : headers) {
            uint8_t bytes[16] = {};
            Processor::Bytes::PutLe32(bytes, h.type);
            Processor::Bytes::PutLe32(bytes + 4, h.length);
            EXPECT_EQ(r->IsMovable(r->GetHeader(), bytes), h.movable)
                << std::hex << h.type << " of " << std::dec << h.length;
        }

        // 600 bytes resident, then a stream that no longer fits beside them.
        AttributeHandle b(r.Get(), r->CreateAttribute(kTypeData, Processor::String("big"), true));
        ASSERT_TRUE(b);
        ASSERT_EQ(b->Write(0, uint32_t(big.size()), big.data()), big.size());
        ASSERT_FALSE(hdr::NonResident(b->GetHeader()));
        ASSERT_EQ(r->ExtensionCount(), 0u);
        AttributeHandle s(r.Get(), r->CreateAttribute(kTypeData, Processor::String("small"), true));
        ASSERT_TRUE(s);
        ASSERT_LT(rec::BytesAllocated(r->GetHeader()) - rec::BytesInUse(r->GetHeader()),
                  small.size())
            << "the record is not full enough to need room";
        ASSERT_EQ(s->Write(0, uint32_t(small.size()), small.data()), small.size());
        EXPECT_TRUE(hdr::NonResident(b->GetHeader())) << "big stayed resident";
        EXPECT_FALSE(hdr::NonResident(s->GetHeader()));
        EXPECT_EQ(r->ExtensionCount(), 0u);
        EXPECT_TRUE(ExtensionRecordsOf(*o.driver, uint64_t(file)).empty());
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(file), image_});
    EXPECT_EQ(info.out.find("$ATTRIBUTE_LIST"), std::string::npos) << info.out;
    EXPECT_TRUE(CatStream(image_, file, "big") == AsString(big));
    EXPECT_TRUE(CatStream(image_, file, "small") == AsString(small));

    // A header placed in an extension record of its own, then removed: the
    // record goes with it, the base record stays.
    uint64_t extension = 0;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(file));
        std::vector<uint8_t> h = ResidentData("solo", solo);
        r->PlaceInNewExtension(h.data(), 1);
        const std::vector<uint64_t> made = ExtensionRecordsOf(*o.driver, uint64_t(file));
        ASSERT_EQ(made.size(), 1u);
        extension = made.front();
    }
    fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_TRUE(CatStream(image_, file, "solo") == AsString(solo));
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(file));
        Attribute* a = r->FindAttribute(kTypeData, 0, Processor::String("solo"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(r->RemoveAttribute(a, true), nullptr);
    }
    {
        Opened o = Open(image_, 512);
        EXPECT_TRUE(ExtensionRecordsOf(*o.driver, uint64_t(file)).empty());
        uint8_t* b = o.driver->RecordStore().OpenRecord(extension);
        EXPECT_FALSE(rec::Flags(b) & kRecordInUse) << "record " << extension << " kept";
        o.driver->RecordStore().ReleaseRecord(extension);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(file));
        EXPECT_TRUE(rec::Flags(r->GetHeader()) & kRecordInUse);
    }
    fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(CatInode(image_, uint64_t(file)), "record " + std::to_string(file));
    EXPECT_TRUE(CatStream(image_, file, "big") == AsString(big));
}

}  // namespace
}  // namespace ntfs

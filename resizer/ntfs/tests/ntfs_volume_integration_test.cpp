// The NTFS processor against volumes made by mkntfs and filled through
// ntfs-3g: used clusters against $Bitmap as ntfscat reads it, owned
// clusters against ntfscluster, counts against a walk of the mounted
// volume, page files, a table of damaged volumes (each refused with its
// error and left unwritten), the label judged by ntfslabel and ntfs-3g,
// and the restore fix-up judged by ntfsfix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "processor/byte_order.h"
#include "resizer/fs_operation.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/thrown.h"

namespace {

using namespace resizer;
using namespace NtfsTest;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;
using TestSupport::RunTool;

// Returns true when the caller has to return at once: a return in this helper cannot end the test
// body, so callers write "if (SkipUnlessFillable()) return;". The reason has gone to Skip by then.
bool SkipUnlessFillable() {
    const std::string why = MissingForFill();
    if (why.empty()) return false;
    TestSupport::Skip(why);
    return true;
}

// The inodes ntfscluster names for a cluster range.
std::string Owners(const std::string& image, uint64_t from, uint64_t to) {
    // Both ends belong to the range, so one cluster is asked for as "c-c". Only the tool's output
    // comes back, not its status; a failed run shows up through the checks that demand a name in
    // the text.
    const Platform::RunResult r =
        RunTool({"ntfscluster", "-c", std::to_string(from) + "-" + std::to_string(to), image});
    return r.out;
}

class NtfsVolumeIntegration : public ::testing::TestWithParam<uint32_t> {};

// Gives the message in UTF-8 with the code in hex behind it. The longest suffix, " (0xffffffff)",
// is 13 characters and a terminator, which fits the 16 bytes.
std::string Text(const Common::Error& e) {
    std::string out;
    e.Describe().toUTF8String(out);
    char code[16];
    std::snprintf(code, sizeof code, " (%#x)", e.Code());
    return out + code;
}

// The body is a plain function because an ASSERT returns only from the function it stands in. The
// test of the same name below is a generated class, so the names do not clash, and it can wrap the
// whole call in one try block.
void UsedClustersCountsAndPageFiles(uint32_t cluster);

TEST_P(NtfsVolumeIntegration, UsedClustersCountsAndPageFiles) {
    if (SkipUnlessFillable()) return;
    if (!TestSupport::RequireTool("ntfscluster")) return;
    // Without this catch gtest would report only that an exception escaped; here the failure
    // carries the processor's own message and code.
    try {
        UsedClustersCountsAndPageFiles(GetParam());
    } catch (const Common::Error& e) {
        ADD_FAILURE() << Text(e);
    }
}

void UsedClustersCountsAndPageFiles(uint32_t cluster) {
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    // With 65536-byte clusters 96 MiB would be only 1536 clusters; 256 MiB gives 4096.
    ASSERT_EQ(MakeNtfs(image, cluster >= 65536 ? (256u << 20) : (96u << 20), cluster), "");
    VolumeCounts counts;
    ASSERT_EQ(FillVolume(image, &counts), "");
    // Taken after the filling and before a processor opens the image, so that the comparison
    // further down covers the quick, full and page-file reads together.
    const std::string before = FileDigest(image);

    // Quick mode: exactly $Bitmap (no bad clusters here).
    Opened q = Open(image);
    // The superblock comes first in each pass: the cluster size and count it yields are what the
    // structure scan and the bitmap sizes rest on.
    q.p->ReadSuperblock();
    EXPECT_EQ(q.p->SectorsPerBlock() * 512, cluster);
    q.p->ReadControlStructures(1, nullptr);
    Bitmap quick;
    q.p->GetBitmap(quick);
    Bitmap tool;
    std::string why;
    ASSERT_TRUE(ToolBitmap(image, q.p->Clusters(), tool, &why)) << why;
    // The sizes have to agree before the memcmp, which reads quick.StorageBytes() bytes from both
    // bitmaps.
    ASSERT_EQ(quick.Size(), tool.Size());
    EXPECT_EQ(std::memcmp(quick.Data(), tool.Data(), quick.StorageBytes()), 0);
    EXPECT_EQ(q.p->FreeBlocks(), q.p->Clusters() - tool.CountSet(0));

    // Full mode: the counts of the walk, and the clusters left out are
    // those of the MFT bitmap, $LogFile and $Bitmap only.
    Opened f = Open(image);
    f.p->ReadSuperblock();
    f.p->ReadControlStructures(0, nullptr);
    Bitmap full;
    f.p->GetBitmap(full);
    EXPECT_EQ(f.p->FileCount(), counts.files);
    EXPECT_EQ(f.p->DirectoryCount(), counts.directories);
    EXPECT_EQ(f.p->ExtraHardLinks(), counts.extraLinks);
    // Bit 0x08 notes used clusters that no file owns. On a volume filled through ntfs-3g it has to
    // stay clear, or the scan has missed an owner.
    EXPECT_EQ(f.p->StateFlags() & 0x08, 0u);
    EXPECT_GT(f.p->LogFileClusters(), 0u);
    EXPECT_EQ(full.CountSet(0), f.p->ReqBlocks(0));
    // Walks the clusters once and sorts them in three: kept by the full mode (must be used in
    // $Bitmap too), free in both, and used but left out. The last kind is gathered into runs, so
    // ntfscluster starts once for a run and not once for a cluster.
    uint64_t left_out = 0;
    for (uint64_t c = 0; c < full.Size(); ++c) {
        if (full.Test(c)) {
            ASSERT_TRUE(quick.Test(c)) << c;
            continue;
        }
        if (!quick.Test(c)) continue;
        // With clusters 10 to 14 used and only 10 and 14 kept, c is 11 and end becomes 13. Owners
        // is asked for 11-13, left_out grows by 3, and c = end lets the loop's own increment go on
        // at 14.
        uint64_t end = c;
        while (end + 1 < full.Size() && quick.Test(end + 1) && !full.Test(end + 1)) ++end;
        const std::string owners = Owners(image, c, end);
        for (const char* line : {"$MFT/$DATA", "$Boot", "$UpCase", "$MFTMirr"})
            EXPECT_EQ(owners.find(line), std::string::npos) << owners;
        // One name is enough, because a run can cover neighbouring clusters of several of these
        // files. This check also fails on empty output, which the four "must not appear" checks
        // before it would let pass.
        EXPECT_TRUE(owners.find("$LogFile") != std::string::npos ||
                    owners.find("$Bitmap") != std::string::npos ||
                    owners.find("$MFT/$BITMAP") != std::string::npos)
            << owners;
        left_out += end - c + 1;
        c = end;
    }
    // At least, not exactly: the clusters of the two bitmaps are left out as well and add to the
    // log file's.
    EXPECT_GE(left_out, f.p->LogFileClusters());
    // A cluster kept by the full mode is owned by some file.
    for (uint64_t c = full.FindSet(0, 0); c != Bitmap::kNone && c < full.Size();
         c = full.FindSet(c + full.Size() / 7 + 1, 0)) {
        // Only a sample is asked, as each question starts the tool. The step is a seventh of the
        // size plus one, so there are at most seven: with 24576 clusters the step is 3511, and the
        // seventh sample lies at 21066 or later.
        EXPECT_NE(Owners(image, c, c).find("Inode"), std::string::npos) << c;
    }

    // Mode bit 1: the contents of the root's page and hibernation files
    // only.
    Opened g = Open(image);
    g.p->ReadSuperblock();
    g.p->ReadControlStructures(2, nullptr);
    Bitmap without;
    g.p->GetBitmap(without);
    const uint64_t expected =
        ((1u << 20) + cluster - 1) / cluster + ((512u << 10) + cluster - 1) / cluster;
    // Two files, of 1 MiB and 512 KiB, each rounded up to whole clusters: 256 + 128 = 384 at 4096
    // bytes, 16 + 8 = 24 at 65536. A difference of any other size means the mode dropped too much
    // or too little.
    EXPECT_EQ(full.CountSet(0) - without.CountSet(0), expected);

    // Nothing was written.
    EXPECT_EQ(FileDigest(image), before);

    // The description round trip through a recorded description keeps the
    // counts without a scan.
    VolumeInfo d;
    // Taken from f, whose full scan has filled in the counts; a description from the quick pass
    // would not test the same thing.
    f.p->GetVolumeInfo(d);
    EXPECT_EQ(d.type, kFsNTFS);
    EXPECT_EQ(d.layoutWords[6], 1024u);
    EXPECT_EQ(d.journalBlocks, f.p->LogFileClusters());
    Opened r = Open(image);
    r.p->ReadSuperblock();
    r.p->ReadControlStructures(0, &d);
    Bitmap recorded;
    r.p->GetBitmap(recorded);
    EXPECT_EQ(r.p->FileCount(), counts.files);
    EXPECT_EQ(recorded.CountSet(0), full.CountSet(0));
}

// 512 is one sector per cluster, smaller than a 1024-byte file record, so a record spans clusters
// there; at the larger sizes several records share one cluster.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsVolumeIntegration,
                         ::testing::Values(512u, 2048u, 4096u, 65536u));

// Byte offset in the image of a record's on-disk copy.
uint64_t RecordOffset(NTFSProcessor& p, uint32_t n) {
    // Maps the record through the MFT's runs, so LoadMft or a full read must have come first.
    // Record 5 of 1024 bytes starts at byte 5120; with 4096-byte clusters that is cluster 1 of the
    // MFT, offset 1024, hence lcn * 4096 + 1024. Only the first byte is mapped: callers add up to
    // 1022 to it and rely on the record lying in one piece, as it does in their 4096-byte
    // clusters.
    const uint64_t cluster = uint64_t(p.SectorsPerBlock()) * 512;
    const uint64_t byte = uint64_t(n) * p.RecordBytes();
    uint32_t lcn, left;
    p.MftRuns().Lookup(uint32_t(byte / cluster), lcn, left);
    return uint64_t(lcn) * cluster + byte % cluster;
}

// Writes n bytes inside one sector and keeps off its last two: 4 bytes at sector offset 506 end at
// 510 and pass, at 507 they are refused. A refusal returns from Patch alone, so the calling lambda
// runs on; the digest check after the damage catches an image left unchanged. Opening for both in
// and out keeps the rest of the image, where out alone would truncate it.
void Patch(const std::string& image, uint64_t offset, const void* bytes, size_t n) {
    // Never a sector tail: those belong to the fixups.
    ASSERT_LT((offset % 512) + n, 511u) << offset;
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(static_cast<const char*>(bytes), std::streamsize(n));
}

// Looks a name up in the root directory and returns its whole file reference, or 0 when there is
// none. The record number is the low part; callers cast to 32 bits, which drops the sequence
// number in the top 16 bits.
uint64_t Reference(NTFSProcessor& p, const std::u16string& name) {
    uint64_t found = 0;
    CollectRootNames(p, [&](uint64_t ref, const char16_t* n) {
        if (name == n) found = ref;
    });
    return found;
}

// One filled volume serves all cases. Each case works on a new copy with a single damage, and the
// read of that copy has to throw exactly the code of the case while neither the disk's write list
// nor the file's digest changes.
TEST(NtfsDamageIntegration, EachCorruptionHasItsErrorAndWritesNothing) {
    if (SkipUnlessFillable()) return;
    TestSupport::TempDir dir;
    const std::string pristine = dir.File("pristine.img");
    ASSERT_EQ(MakeNtfs(pristine, 64u << 20, 4096), "");
    ASSERT_EQ(FillVolume(pristine, nullptr), "");
    // A file in many fragments: the volume filled up, every other filler
    // deleted, and the file written into the holes.
    ASSERT_EQ(WithMounted(pristine, {},
                          [](const std::string& m) {
                              std::filesystem::create_directories(m + "/fill");
                              std::vector<char> chunk(1 << 20, 'f');
                              int n = 0;
                              // A failing write is the regular way out: 64 MiB are full long
                              // before the limit of 200 files. The flush is needed because the
                              // stream may hold data back, and a full volume would then go
                              // unnoticed. On leaving, n is the number of the file that did not
                              // fit.
                              for (;; ++n) {
                                  std::ofstream f(m + "/fill/" + std::to_string(n),
                                                  std::ios::binary);
                                  if (!f.write(chunk.data(), std::streamsize(chunk.size())) ||
                                      !f.flush() || n > 200)
                                      break;
                              }
                              for (int i = 0; i <= n; i += 2)
                                  std::filesystem::remove(m + "/fill/" + std::to_string(i));
                              // 6 MiB do not fit into a hole of 1 MiB, so the file has to be
                              // spread over several. The overlapping-runs case needs at least two
                              // runs and asserts that it finds a second one.
                              std::ofstream f(m + "/frag_c", std::ios::binary);
                              for (int i = 0; i < 6; ++i)
                                  f.write(chunk.data(), std::streamsize(chunk.size()));
                          }),
              "");
    // The fixture reads fully.
    {
        // The baseline: code 0 stands for nothing thrown. If the filled volume itself were
        // refused, the errors below would say nothing about the damages.
        Opened o = Open(pristine);
        o.p->ReadSuperblock();
        ASSERT_EQ(TestSupport::ThrownCode([&] { o.p->ReadControlStructures(0, nullptr); }), 0u);
    }
    // The damage function gets two different volumes: p reads the pristine one and serves to find
    // offsets, image is the copy that is written to. They agree byte for byte until the write, so
    // offsets from p hold in the copy.
    struct Case {
        const char* what;
        // Damages the image; p is the pristine volume's loaded processor.
        std::function<void(const std::string& image, NTFSProcessor& p)> damage;
        uint32_t code;
    };
    const Case cases[] = {
        {"a torn sector of an in-use record",
         [](const std::string& image, NTFSProcessor& p) {
             // Offset 1022 is the tail of the second sector of a 1024-byte record, where the
             // update sequence number is repeated. A different value there looks like a sector
             // that did not reach the disk. Patch refuses tails, hence the direct write.
             const uint64_t ref = Reference(p, u"big");
             std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(std::streamoff(RecordOffset(p, uint32_t(ref)) + 1022));
             f.write("\x12\x34", 2);
         },
         Err::FileRecordCorrupted},
        {"update sequence number 0",
         [](const std::string& image, NTFSProcessor& p) {
             const uint32_t n = uint32_t(Reference(p, u"big"));
             FileRecord r(p);
             r.Load(n);
             const uint64_t at = RecordOffset(p, n);
             std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
             const char zero[2] = {0, 0};
             // The number in the update sequence array and both sector tails become 0 together.
             // They still match each other, so it is the value 0 itself that must be refused and
             // not a mismatch as in the case before.
             for (uint64_t o : {at + GetLe16(r.Header() + 4), at + 510, at + 1022}) {
                 f.seekp(std::streamoff(o));
                 f.write(zero, 2);
             }
         },
         Err::FileRecordCorrupted},
        {"a run over the MFT (a cluster owned twice)",
         [](const std::string& image, NTFSProcessor& p) {
             const uint32_t n = uint32_t(Reference(p, u"big"));
             FileRecord r(p);
             r.Load(n);
             uint8_t* a = r.FindAttr(Ntfs::kData, 0, nullptr, 0);
             const uint32_t at = uint32_t(a - r.Header()) + GetLe16(a + 0x20);
             // The first run moved onto the MFT, in the same field widths.
             const uint8_t* pairs = a + GetLe16(a + 0x20);
             // The first byte of a run gives the field widths: low half for the length, high half
             // for the offset. For 0x21 that is one length byte and two offset bytes, so the
             // offset starts 2 bytes into the run; an MFT at cluster 4 is written as 04 00.
             const uint8_t lb = pairs[0] & 15, ob = pairs[0] >> 4;
             ASSERT_GE(ob, 1);
             // Run offsets are signed and little-endian. Below 0x80 the value stays positive even
             // when the field is a single byte. The first run counts from cluster 0, so its offset
             // is the cluster number itself.
             ASSERT_LT(p.MftLcn(), 0x80u);
             std::vector<uint8_t> offset(ob, 0);
             offset[0] = uint8_t(p.MftLcn());
             Patch(image, RecordOffset(p, n) + at + 1 + lb, offset.data(), offset.size());
         },
         Err::RunlistCorrupted},
        {"overlapping runs of one file",
         [](const std::string& image, NTFSProcessor& p) {
             const uint32_t n = uint32_t(Reference(p, u"frag_c"));
             FileRecord r(p);
             r.Load(n);
             uint8_t* a = r.FindAttr(Ntfs::kData, 0, nullptr, 0);
             const uint32_t pairs = GetLe16(a + 0x20);
             const uint8_t* first = a + pairs;
             // Steps over the first run: its header byte, its length field and its offset field.
             // With a header of 0x21 the second run starts 4 bytes after the first. A header of 0
             // there would be the end of the list.
             const uint32_t second = pairs + 1 + (first[0] & 15) + (first[0] >> 4);
             const uint8_t h = a[second];
             ASSERT_NE(h, 0) << "frag_c has one run";
             // A width of 0 would mark a sparse run, which has no cluster to overlap. As later
             // offsets count from the run before, a zero offset puts the second run on the start
             // of the first.
             ASSERT_GE(h >> 4, 1);
             // The second run starts where the first does.
             std::vector<uint8_t> zero(h >> 4, 0);
             Patch(image, RecordOffset(p, n) + uint32_t(a - r.Header()) + second + 1 + (h & 15),
                   zero.data(), zero.size());
         },
         Err::RunlistCorrupted},
        {"attribute list out of order",
         [](const std::string& image, NTFSProcessor& p) {
             // The list is sorted by attribute type, and its first entry normally has a low one.
             // Renaming that entry to $DATA puts a higher type in front of the lower ones that
             // follow. The file has so many names that its record needs such a list.
             const uint32_t n =
                 uint32_t(Reference(p, u"many_names_with_a_long_file_name_to_fill_the_record"));
             FileRecord r(p);
             r.Load(n);
             uint8_t* a = r.FindAttr(Ntfs::kAttributeList, 0, nullptr, 0);
             ASSERT_NE(a, nullptr);
             uint8_t type[4];
             PutLe32(type, Ntfs::kData);
             // A small list sits in the record as a value, a longer one in clusters of its own.
             // Either way the type is the first field of the first entry, so 4 bytes at the start
             // of the data are enough.
             if (!Ntfs::NonResident(a)) {
                 Patch(image, RecordOffset(p, n) + uint32_t(Ntfs::ValueOf(a) - r.Header()), type,
                       4);
                 return;
             }
             RunDecoder d(p.Clusters(), a);
             uint32_t lcn, length;
             ASSERT_TRUE(d.Next(lcn, length));
             Patch(image, uint64_t(lcn) * p.SectorsPerBlock() * 512, type, 4);
         },
         Err::AttributeListCorrupted},
        {"an index entry past its node",
         [](const std::string& image, NTFSProcessor& p) {
             FileRecord r(p);
             r.Load(5);
             uint8_t* a = r.FindAttr(Ntfs::kIndexRoot, 0, u"$I30", 4);
             // The node header follows 0x10 bytes of index root; its first field is the distance
             // to the first entry, and an entry has its length at offset 8. 0x7ff0 is 32752, far
             // beyond a 1024-byte record, yet a multiple of 8, so only the range is wrong.
             const uint8_t* node = Ntfs::ValueOf(a) + 0x10;
             const uint32_t first = uint32_t(node + GetLe32(node) - r.Header());
             uint8_t length[2];
             PutLe16(length, 0x7ff0);
             Patch(image, RecordOffset(p, 5) + first + 8, length, 2);
         },
         Err::IndexCorrupted},
        {"a sub-node loop",
         [](const std::string& image, NTFSProcessor& p) {
             const uint32_t n = uint32_t(Reference(p, u"thousands"));
             FileRecord r(p);
             r.Load(n);
             uint8_t* a = r.FindAttr(Ntfs::kIndexRoot, 0, u"$I30", 4);
             const uint8_t* node = Ntfs::ValueOf(a) + 0x10;
             // Flag 1 says that the entries have sub-nodes. An entry then ends with the 8-byte VCN
             // of its sub-node, which is why the code looks for it at entry length minus 8.
             // Without the flag there would be no link to bend.
             ASSERT_TRUE(node[0xc] & 1);
             const uint8_t* e1 = node + GetLe32(node);
             uint8_t bytes[8] = {};
             // Flag 2 marks the closing entry. If the first entry is not the closing one, the root
             // has a second link, and copying the first link over it makes two parents share a
             // block.
             if (!(GetLe16(e1 + 12) & 2)) {
                 // Two root entries naming one block.
                 const uint8_t* e2 = e1 + GetLe16(e1 + 8);
                 PutLe64(bytes, GetLe64(e1 + GetLe16(e1 + 8) - 8));
                 Patch(image, RecordOffset(p, n) + uint32_t(e2 + GetLe16(e2 + 8) - 8 - r.Header()),
                       bytes, 8);
                 return;
             }
             // The root names one block; its first entry is made to name
             // that block again.
             const uint64_t self = GetLe64(e1 + GetLe16(e1 + 8) - 8);
             uint8_t* alloc = r.FindAttr(Ntfs::kIndexAllocation, 0, u"$I30", 4);
             ASSERT_NE(alloc, nullptr);
             RunDecoder d(p.Clusters(), alloc);
             uint32_t lcn, length;
             uint64_t vcn = 0, at = 0;
             // One VCN is one cluster here (4096-byte clusters and blocks).
             while (d.Next(lcn, length)) {
                 // Turns the block's VCN into a byte offset. With runs of 3 clusters at 100 and 5
                 // at 200, VCN 4 falls into the second run, which begins at VCN 3, and gives (200
                 // + 1) * 4096. If no run holds it, at stays 0 and the assertion below stops the
                 // case.
                 if (self >= vcn && self < vcn + length) at = (lcn + (self - vcn)) * 4096ull;
                 vcn += length;
             }
             ASSERT_NE(at, 0u);
             std::ifstream in(image, std::ios::binary);
             in.seekg(std::streamoff(at));
             // One sector is enough, as only the block's first entry is wanted; the node header
             // lies at 0x18. The sector is read raw, without fixups, which alters nothing but its
             // last two bytes, and Patch would refuse to write there.
             std::vector<uint8_t> block(512);
             in.read(reinterpret_cast<char*>(block.data()), 512);
             const uint8_t* bnode = block.data() + 0x18;
             ASSERT_TRUE(bnode[0xc] & 1);
             const uint8_t* be = bnode + GetLe32(bnode);
             PutLe64(bytes, self);
             Patch(image, at + uint64_t(be + GetLe16(be + 8) - 8 - block.data()), bytes, 8);
         },
         Err::IndexCorrupted},
        {"an in-use record free in the MFT bitmap",
         [](const std::string& image, NTFSProcessor& p) {
             const uint32_t n = uint32_t(Reference(p, u"big"));
             FileRecord r0(p);
             r0.Load(0);
             uint8_t* a = r0.FindAttr(Ntfs::kBitmapAttr, 0, nullptr, 0);
             RunDecoder d(p.Clusters(), a);
             uint32_t lcn, length;
             ASSERT_TRUE(d.Next(lcn, length));
             // Bit n stands for record n: record 70 is bit 6 of byte 8. The record itself stays
             // sound and in use, so the two sources contradict each other, which is the point of
             // the case.
             const uint64_t at = uint64_t(lcn) * p.SectorsPerBlock() * 512 + n / 8;
             std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
             f.seekg(std::streamoff(at));
             char byte = 0;
             f.read(&byte, 1);
             byte = char(byte & ~(1 << (n % 8)));
             f.seekp(std::streamoff(at));
             f.write(&byte, 1);
         },
         Err::MftBitmapCorrupted},
        {"an owned cluster free in $Bitmap",
         [](const std::string& image, NTFSProcessor& p) {
             // Record 6 is $Bitmap, whose data holds one bit per cluster. The bit cleared belongs
             // to the first cluster of $MFT, which the scan is certain to find owned.
             FileRecord r6(p);
             r6.Load(6);
             uint8_t* a = r6.FindAttr(Ntfs::kData, 0, nullptr, 0);
             RunDecoder d(p.Clusters(), a);
             uint32_t lcn, length;
             ASSERT_TRUE(d.Next(lcn, length));
             // Cluster of $MFT's first record.
             const uint64_t at = uint64_t(lcn) * p.SectorsPerBlock() * 512 + p.MftLcn() / 8;
             std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
             f.seekg(std::streamoff(at));
             char byte = 0;
             f.read(&byte, 1);
             byte = char(byte & ~(1 << (p.MftLcn() % 8)));
             f.seekp(std::streamoff(at));
             f.write(&byte, 1);
         },
         Err::BlockBitmapCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir.File("damaged.img");
        std::filesystem::copy_file(pristine, image,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            // Opened on the pristine volume, since the damage functions need readable records.
            // LoadMft is enough for RecordOffset and FileRecord; a full scan would only cost time.
            Opened o = Open(pristine);
            o.p->ReadSuperblock();
            o.p->LoadMft();
            c.damage(image, *o.p);
        }
        const std::string damaged = FileDigest(image);
        // An ASSERT inside a damage function leaves just that function. This comparison makes sure
        // a damage really reached the copy before its error is judged.
        ASSERT_NE(damaged, FileDigest(pristine));
        Opened o = Open(image);
        o.p->ReadSuperblock();
        EXPECT_EQ(TestSupport::ThrownCode([&] { o.p->ReadControlStructures(0, nullptr); }), c.code);
        EXPECT_EQ(o.disk->Written().size(), 0u);
        EXPECT_EQ(FileDigest(image), damaged);
    }
}

// Sets or clears bit `bit` of an attribute's data where its first run
// holds it (the MFT bitmap and $Bitmap of a fresh mkntfs volume are one
// run each).
void SetDataBit(const std::string& image, NTFSProcessor& p, uint32_t record, uint32_t type,
                uint64_t bit, bool value) {
    // p may be open on another copy of the same volume, as only the run's position is taken from
    // it. The bit must lie in the first run, which is asserted: with 4096-byte clusters one
    // cluster holds 32768 bits, and bit 8196 is bit 4 of byte 1024.
    FileRecord r(p);
    r.Load(record);
    uint8_t* a = r.FindAttr(type, 0, nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(Ntfs::NonResident(a));
    RunDecoder d(p.Clusters(), a);
    uint32_t lcn, length;
    ASSERT_TRUE(d.Next(lcn, length));
    const uint64_t cluster = uint64_t(p.SectorsPerBlock()) * 512;
    ASSERT_LT(bit / 8, uint64_t(length) * cluster);
    const uint64_t at = uint64_t(lcn) * cluster + bit / 8;
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(std::streamoff(at));
    char byte = 0;
    f.read(&byte, 1);
    byte = value ? char(byte | (1 << (bit % 8))) : char(byte & ~(1 << (bit % 8)));
    // This seek does two jobs: it goes back to the byte just read, and a file stream requires a
    // seek when it changes from reading to writing.
    f.seekp(std::streamoff(at));
    f.write(&byte, 1);
}

// What the scan accepts as it stands: a cluster the bitmap marks used
// that no file owns is left out of the image (and noted), and a free MFT
// record whose contents are garbage is free; only a record the MFT bitmap
// says is in use must be sound.
TEST(NtfsOddityIntegration, UnownedClustersAndDamagedFreeRecords) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfscat"})) return;
    TestSupport::TempDir dir;
    const std::string pristine = dir.File("pristine.img");
    ASSERT_EQ(MakeNtfs(pristine, 64u << 20, 4096), "");
    Bitmap tool;
    std::string why;
    // These are filled from the pristine volume in the block below and captured by reference in
    // the cases. 0 in free_record means not found, which is unambiguous because the search starts
    // at record 16.
    uint32_t free_records = 0, free_record = 0;
    uint64_t unowned = 0;
    {
        Opened o = Open(pristine);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        free_records = o.p->FreeRecords();
        EXPECT_EQ(o.p->StateFlags() & 0x08, 0u);
        ASSERT_TRUE(ToolBitmap(pristine, o.p->Clusters(), tool, &why)) << why;
        // A free cluster well away from the middle one.
        unowned = tool.FindClear(o.p->Clusters() * 3 / 4, 0);
        ASSERT_NE(unowned, Bitmap::kNone);
        ASSERT_LT(unowned, o.p->Clusters());
        // A record past the system ones that the MFT bitmap marks free but
        // mkntfs wrote out (with its magic and fixups).
        Opened m = Open(pristine);
        m.p->ReadSuperblock();
        m.p->LoadMft();
        FileRecord r0(*m.p);
        r0.Load(0);
        AttributeEnumerator en(*m.p, r0);
        Bitmap mft;
        m.p->LoadBitmap(mft, m.p->RecordCount(), false, en, Ntfs::kBitmapAttr, nullptr, 0,
                        Err::MftBitmapCorrupted);
        for (uint32_t n = 16; n < m.p->RecordCount() && free_record == 0; ++n) {
            if (mft.Test(n)) continue;
            FileRecord r(*m.p);
            // A slot without the record magic throws NoFileRecordMagic and is passed over. Other
            // errors are let through and fail the test, as a fresh volume should have no torn
            // records.
            try {
                r.Load(n);
                free_record = n;
            } catch (const NTFSProcessor::NoFileRecordMagic&) {
            }
        }
        ASSERT_NE(free_record, 0u) << "mkntfs wrote no free record";
    }
    // Overwrites the tail of the record's first sector, so that it no longer matches the update
    // sequence number. Written directly, because Patch refuses sector tails.
    auto tear = [](const std::string& image, NTFSProcessor& p, uint32_t n) {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(RecordOffset(p, n) + 510));
        f.write("\x12\x34", 2);
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& image, NTFSProcessor& p)> damage;
        uint32_t code;
        // Whether bit 0x08 is expected after the read. It counts only in cases with code 0; the
        // others leave the loop body before it is compared.
        bool unownedNoted;
    };
    const Case cases[] = {
        {"a used cluster that no file owns",
         [&](const std::string& image, NTFSProcessor& p) {
             SetDataBit(image, p, 6, Ntfs::kData, unowned, true);
         },
         0, true},
        {"a free record with a torn sector",
         [&](const std::string& image, NTFSProcessor& p) { tear(image, p, free_record); }, 0,
         false},
        {"a free record without its magic",
         [&](const std::string& image, NTFSProcessor& p) {
             Patch(image, RecordOffset(p, free_record), "\0\0\0\0", 4);
         },
         0, false},
        {"a torn record the MFT bitmap marks in use",
         [&](const std::string& image, NTFSProcessor& p) {
             // The same tear as in the accepted case above plus the bitmap bit. The pair shows
             // that the bit alone decides whether the contents of the record matter.
             tear(image, p, free_record);
             SetDataBit(image, p, 0, Ntfs::kBitmapAttr, free_record, true);
         },
         Err::FileRecordCorrupted, false},
        {"a record without its magic the MFT bitmap marks in use",
         [&](const std::string& image, NTFSProcessor& p) {
             Patch(image, RecordOffset(p, free_record), "\0\0\0\0", 4);
             SetDataBit(image, p, 0, Ntfs::kBitmapAttr, free_record, true);
         },
         Err::FileRecordCorrupted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir.File("odd.img");
        std::filesystem::copy_file(pristine, image,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            Opened o = Open(pristine);
            o.p->ReadSuperblock();
            o.p->LoadMft();
            c.damage(image, *o.p);
        }
        const std::string damaged = FileDigest(image);
        ASSERT_NE(damaged, FileDigest(pristine));
        Opened o = Open(image);
        o.p->ReadSuperblock();
        EXPECT_EQ(TestSupport::ThrownCode([&] { o.p->ReadControlStructures(0, nullptr); }), c.code);
        EXPECT_EQ(o.disk->Written().size(), 0u);
        EXPECT_EQ(FileDigest(image), damaged);
        if (c.code != 0) continue;
        EXPECT_EQ(bool(o.p->StateFlags() & 0x08), c.unownedNoted);
        EXPECT_FALSE(o.p->MiddleBackup());
        // Neither the garbage in a free record nor the stray cluster may change this number: a
        // damaged free record still counts as free.
        EXPECT_EQ(o.p->FreeRecords(), free_records);
        Bitmap used;
        o.p->GetBitmap(used);
        ASSERT_EQ(used.Size(), tool.Size());
        // The image keeps no cluster that $Bitmap of the fresh volume
        // calls free, the unowned one included.
        for (uint64_t k = used.FindSet(0, 0); k != Bitmap::kNone && k < used.Size();
             k = used.FindSet(k + 1, 0))
            ASSERT_TRUE(tool.Test(k)) << k;
        // A later image of it rescans instead of trusting the counts.
        VolumeInfo d;
        o.p->GetVolumeInfo(d);
        EXPECT_EQ(bool(d.stateFlags & 0x08), c.unownedNoted);
    }
}

// Volumes of the first NTFS versions keep the backup boot sector on the
// middle cluster, marked used in $Bitmap and owned by no file: the scan
// takes it as that, not as an unowned cluster; a later image with the
// recorded description does the same without a scan; and the restore
// fix-up writes the copy there. The volume is one of our own format,
// whose $MFTMirr lies near the start (mkntfs puts it on that cluster).
TEST(NtfsOddityIntegration, MiddleClusterHoldsTheBackupBootSector) {
    TestSupport::TempDir dir;
    const std::string image = dir.File("middle.img");
    const uint64_t sectors = 32 * 2048;
    {
        auto disk = TestSupport::ImageDisk::Create(image, sectors);
        NTFSProcessor f;
        f.SetPlacement(&disk, 512, 0, sectors, nullptr, nullptr, nullptr);
        FormatParameters p;
        // Eight sectors make a cluster of 4096 bytes, so the 32 MiB volume has about 8192
        // clusters. The read of the copy at the end uses the same 8.
        p.forcedBlockSize = 8;
        f.CalculateParameters(p, nullptr);
        f.Format();
    }
    uint64_t middle = 0;
    {
        Opened o = Open(image);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(1, nullptr);
        middle = o.p->Clusters() / 2;
        Bitmap quick;
        o.p->GetBitmap(quick);
        // Were the cluster already in use, it would have an owner, and setting its bit would
        // change nothing; the scan would then have no lone cluster to judge.
        ASSERT_FALSE(quick.Test(middle)) << "the format used the middle cluster";
        Opened m = Open(image);
        m.p->ReadSuperblock();
        m.p->LoadMft();
        SetDataBit(image, *m.p, 6, Ntfs::kData, middle, true);
    }
    Opened o = Open(image);
    o.p->ReadSuperblock();
    ASSERT_EQ(TestSupport::ThrownCode([&] { o.p->ReadControlStructures(0, nullptr); }), 0u);
    EXPECT_TRUE(o.p->MiddleBackup());
    EXPECT_EQ(o.p->StateFlags() & 0x08, 0u);
    VolumeInfo d;
    o.p->GetVolumeInfo(d);
    // The finding has to be part of the description: r below is given d and no scan result of its
    // own, and must still report the middle backup.
    EXPECT_EQ(d.typeWords[15], 1u);
    Bitmap used;
    o.p->GetBitmap(used);
    EXPECT_FALSE(used.Test(middle));
    EXPECT_EQ(o.disk->Written().size(), 0u);

    // The recorded description: no scan, the middle cluster left out too.
    Opened r = Open(image);
    r.p->ReadSuperblock();
    ASSERT_EQ(TestSupport::ThrownCode([&] { r.p->ReadControlStructures(0, &d); }), 0u);
    EXPECT_TRUE(r.p->MiddleBackup());
    Bitmap recorded;
    r.p->GetBitmap(recorded);
    EXPECT_FALSE(recorded.Test(middle));
    EXPECT_EQ(recorded.CountSet(0), used.CountSet(0));

    // The restore fix-up puts the boot sector's copy on that cluster.
    FormatParameters fp;
    fp.keepBootSector = true;
    r.p->FinishRestore(fp);
    const std::vector<uint8_t> boot = r.disk->ReadBytes(0, 512);
    // ReadBytes takes byte offsets, hence cluster * 8 sectors * 512. The copy must equal the boot
    // sector as it stands after the fix-up, so boot is read after FinishRestore.
    EXPECT_EQ(r.disk->ReadBytes(middle * 8 * 512, 512), boot);
}

// A boot sector this processor does not take as NTFS is "Invalid format"
// (another processor may still know it), never a volume to work on.
TEST(NtfsOddityIntegration, BootSectorsRefused) {
    if (!TestSupport::RequireTool("mkntfs")) return;
    TestSupport::TempDir dir;
    const std::string pristine = dir.File("pristine.img");
    ASSERT_EQ(MakeNtfs(pristine, 16u << 20, 1024), "");
    struct Case {
        const char* what;
        std::function<void(uint8_t* boot)> damage;
    };
    // Each entry spoils one field of a valid boot sector. 0x2c and 0x34 are the upper halves of
    // the 8-byte fields at 0x28 and 0x30, so a 1 there adds 2^32. Total sectors divided by sectors
    // per cluster is the first cluster number past the end. A negative record size is a power of
    // two: 0xf8 is -8 and means 256 bytes.
    const Case cases[] = {
        {"2^32 sectors", [](uint8_t* b) { PutLe32(b + 0x2c, 1); }},
        {"$MFT past 2^32 clusters", [](uint8_t* b) { PutLe32(b + 0x34, 1); }},
        {"$MFTMirr at $MFT", [](uint8_t* b) { PutLe64(b + 0x38, GetLe64(b + 0x30)); }},
        {"$MFT at 0", [](uint8_t* b) { PutLe64(b + 0x30, 0); }},
        {"$MFTMirr past the volume",
         [](uint8_t* b) { PutLe64(b + 0x38, GetLe64(b + 0x28) / b[0x0d]); }},
        {"3 sectors per cluster", [](uint8_t* b) { b[0x0d] = 3; }},
        {"1024 bytes per sector", [](uint8_t* b) { PutLe16(b + 0x0b, 1024); }},
        {"record size byte -8", [](uint8_t* b) { b[0x40] = 0xf8; }},
        {"index block of 3 clusters", [](uint8_t* b) { b[0x44] = 3; }},
        {"another OEM name", [](uint8_t* b) { b[7] = 'X'; }},
        {"no signature", [](uint8_t* b) { PutLe16(b + 0x1fe, 0x5555); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir.File("boot.img");
        std::filesystem::copy_file(pristine, image,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
            uint8_t boot[512];
            f.read(reinterpret_cast<char*>(boot), 512);
            c.damage(boot);
            f.seekp(0);
            f.write(reinterpret_cast<const char*>(boot), 512);
        }
        Opened o = Open(image);
        // The refusal has to come from ReadSuperblock already, before any other structure is
        // looked at.
        EXPECT_EQ(TestSupport::ThrownCode([&] { o.p->ReadSuperblock(); }), Err::InvalidFormat);
        EXPECT_EQ(o.disk->Written().size(), 0u);
    }
}

TEST(NtfsLabelIntegration, LabelInBothTablesAndRestoreFixUp) {
    if (SkipUnlessFillable()) return;
    if (!TestSupport::RequireTools({"ntfslabel", "ntfsfix"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("l.img");
    ASSERT_EQ(MakeNtfs(image, 48u << 20, 2048, {"-L", "OLD"}), "");
    ASSERT_EQ(FillVolume(image, nullptr, false), "");
    {
        Opened o = Open(image);
        o.p->ReadSuperblock();
        FormatParameters p;
        p.labelGiven = true;
        const std::u16string label = u"Neues Etikett";
        // Copies 13 characters, 26 bytes, without a terminator. The comparison below covers all 64
        // bytes of the field, so the unused rest has to agree too.
        std::memcpy(p.label, label.data(), 2 * label.size());
        o.p->SetLabel(p);
        VolumeInfo d;
        o.p->GetVolumeInfo(d);
        EXPECT_EQ(std::memcmp(d.label, p.label, 64), 0);
    }
    const Platform::RunResult r = RunTool({"ntfslabel", image});
    EXPECT_EQ(r.out, "Neues Etikett\n");
    // With -n ntfsfix only reports and changes nothing, so the mount after it still sees the
    // volume as SetLabel left it.
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("BAD"), std::string::npos) << fix.out;
    EXPECT_EQ(WithMounted(image, {}, [](const std::string&) {}), "");

    // Restore fix-up: the used clusters copied to a larger partition at
    // another start of a disk image, then FinishRestore.
    Opened src = Open(image);
    src.p->ReadSuperblock();
    src.p->ReadControlStructures(1, nullptr);
    VolumeInfo d;
    src.p->GetVolumeInfo(d);
    Bitmap used;
    src.p->GetBitmap(used);
    // The partition is 3000 sectors larger than the source, so the place named by the total-sector
    // field and the partition's last sector differ, and both copies of the boot sector can be
    // checked. The 100 sectors added to the disk lie behind the partition.
    const uint64_t start = 4096, partition = d.partitionSectors + 3000;
    const std::string disk_image = dir.File("disk.img");
    auto disk = TestSupport::ImageDisk::Create(disk_image, start + partition + 100);
    const uint32_t spc = d.sectorsPerBlock;
    SectorBuffer cluster(spc * 512, 512);
    for (uint64_t c = 0; c < used.Size(); ++c) {
        if (!used.Test(c)) continue;
        ASSERT_FALSE(src.disk->Read(c * spc, cluster.Data(), spc));
        // Only the start differs between source and target: with 4 sectors per cluster, cluster 10
        // is read from sector 40 and written to 4136.
        ASSERT_FALSE(disk.Write(start + c * spc, cluster.Data(), spc));
    }
    NTFSProcessor target;
    target.SetPlacement(&disk, 512, start, partition, nullptr, nullptr, nullptr);
    // The target reads no superblock of its own; the description taken from the source supplies
    // the geometry and must be set before FinishRestore.
    target.SetVolumeInfo(d);
    FormatParameters fp;
    target.FinishRestore(fp);
    std::vector<uint8_t> boot = disk.ReadBytes(start * 512, 512);
    // The field at 0x1c holds the number of sectors before the partition. The source image starts
    // at 0, so finding 4096 shows that the fix-up rewrote it.
    EXPECT_EQ(GetLe32(boot.data() + 0x1c), start);
    // The copy where the total-sector field names it, and at the end.
    const uint64_t total = GetLe64(boot.data() + 0x28);
    EXPECT_EQ(disk.ReadBytes((start + total) * 512, 512), boot);
    EXPECT_EQ(disk.ReadBytes((start + partition - 1) * 512, 512), boot);
    // The partition alone, judged by ntfsfix.
    const std::string part = dir.File("part.img");
    {
        std::ofstream out(part, std::ios::binary);
        std::vector<uint8_t> all = disk.ReadBytes(start * 512, size_t(partition * 512));
        out.write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
    }
    const Platform::RunResult pf = RunTool({"ntfsfix", "-n", part});
    EXPECT_NE(pf.out.find("Checking the alternate boot sector... OK"), std::string::npos)
        << pf.out << pf.err;

    // A total-sector field inside the volume never sends the copy over
    // restored data: refused, nothing written.
    std::vector<uint8_t> damaged = boot;
    // With a total of 100 the copy would go to sector start + 100, in the middle of the restored
    // clusters.
    PutLe64(damaged.data() + 0x28, 100);
    disk.WriteBytes(start * 512, damaged.data(), damaged.size());
    // Counted after the test's own patch of the boot sector, so that only a write by FinishRestore
    // can raise the number.
    const size_t writes = disk.Written().size();
    NTFSProcessor again;
    again.SetPlacement(&disk, 512, start, partition, nullptr, nullptr, nullptr);
    again.SetVolumeInfo(d);
    EXPECT_EQ(TestSupport::ThrownCode([&] { again.FinishRestore(fp); }), Err::InvalidPartitionSize);
    EXPECT_EQ(disk.Written().size(), writes);
}

TEST(NtfsRegistryIntegration, RegisteredProcessorIsDetected) {
    if (!TestSupport::RequireTool("mkntfs")) return;
    RegisterProcessors();
    EXPECT_TRUE(ProcessorsRegistered());
    TestSupport::TempDir dir;
    const std::string image = dir.File("d.img");
    ASSERT_EQ(MakeNtfs(image, 16u << 20, 1024), "");
    auto disk = TestSupport::ImageDisk::Open(image);
    VolumeInfo d;
    d.disk = &disk;
    d.sectorSize = 512;
    d.partitionSectors = disk.SectorCount();
    d.allowedTypes = 0xFFE;
    // Detection needs the processors registered first. It hands back a processor that has read its
    // superblock, which is why ReadControlStructures may follow directly.
    std::unique_ptr<FSProcessor> p = DetectProcessor(d);
    ASSERT_EQ(p->GetType(), kFsNTFS);
    p->ReadControlStructures(0, nullptr);
    VolumeInfo out;
    p->GetVolumeInfo(out);
    EXPECT_EQ(out.sectorsPerBlock, 2u);
    EXPECT_EQ(out.fsSectors, disk.SectorCount());
    // The image engine's request: the used clusters are $Bitmap's.
    NumberArray regions;
    Bitmap used;
    VolumeInfo described;
    GetBackupMaps(d, false, regions, used, described);
    EXPECT_EQ(described.type, kFsNTFS);
    Bitmap tool;
    std::string why;
    // ntfscat is optional here: without it only this comparison is dropped, and the rest of the
    // test still runs.
    if (TestSupport::HaveTool("ntfscat")) {
        ASSERT_TRUE(ToolBitmap(image, used.Size(), tool, &why)) << why;
        EXPECT_EQ(std::memcmp(used.Data(), tool.Data(), used.StorageBytes()), 0);
    }
    // A fresh volume is nearly empty. This bound catches a map that simply marks everything, also
    // where ntfscat is not there to compare with.
    EXPECT_LT(used.CountSet(0), used.Size() / 4);
    // A partition smaller than the volume is NTFS that cannot be used.
    d.partitionSectors = disk.SectorCount() / 2;
    // Only ErrorInSuperblock is accepted. It names the file system along with the code, so the
    // caller learns that this is NTFS in too small a partition and not an unknown format.
    try {
        DetectProcessor(d);
        ADD_FAILURE() << "opened a cut volume";
    } catch (const ErrorInSuperblock& e) {
        EXPECT_EQ(e.type, kFsNTFS);
        EXPECT_EQ(e.Code(), Err::InvalidPartitionSize);
    }
}

}  // namespace

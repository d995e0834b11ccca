// Split and merge where the volumes are logical partitions, carried out by
// a real commit of the administration state over an sfdisk image: the new
// volume of a split made logical (no primary entry free, or a logical
// volume split), and a merge of two logical neighbours. The chain of
// extended boot records must stay valid and never lie over a file system,
// the volumes must share the room as asked, and every file must arrive;
// judged by sfdisk, e2fsck and byte comparison.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_dir.h"
#include "filemove_kit.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_filemove.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/processor_factory.h"
#include "storage/emulated.h"
#include "storage/filemove/mounter.h"
#include "storage/holder.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

using namespace FileMoveKit;

// Bytes [offset, offset + n) of a file.
std::string ReadBytes(const std::string& path, uint64_t offset, uint64_t n) {
    std::string out(size_t(n), '\0');
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(out.data(), std::streamsize(n));
    out.resize(size_t(in.gcount()));
    return out;
}

// The entries of the image that hold file systems (no extended entry).
std::vector<TestSupport::DumpEntry> VolumeEntries(const std::string& image) {
    std::vector<TestSupport::DumpEntry> out;
    for (const TestSupport::DumpEntry& e : TestSupport::SfdiskEntries(image))
        if (e.type != 0x05 && e.type != 0x0F && e.type != 0x85) out.push_back(e);
    return out;
}

const TestSupport::DumpEntry* EntryAt(const std::vector<TestSupport::DumpEntry>& e,
                                      uint64_t start) {
    for (const TestSupport::DumpEntry& x : e)
        if (x.start == start) return &x;
    return nullptr;
}

// The image with one write of a partition table lost: the n-th write of
// a table sector (one sector ending in the table signature; the ext2
// volumes of these checks write none such) answers success and the disk
// keeps what it had, as if the disk never got it. Counts those writes.
struct LosingImage final : Fdisk::SimpleDisk {
    static inline uint32_t lose = 0;
    static inline uint32_t writes = 0;
    explicit LosingImage(const std::string& path) : image(path) {
        SetUp(image.SectorSize(), image.LastSector(), image.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        const bool table = op == kWrite && count == 1 && bytes && SectorSize() == 512 &&
                           bytes[510] == 0x55 && bytes[511] == 0xAA;
        if (table && ++writes == lose) return Common::Error();
        return image.IoOp(op, first, buffer, count);
    }
    Fdisk::ImageFileDisk image;
};

class LosingSource final : public emulated_source {
public:
    LosingSource() : disk_(std::make_shared<LosingImage>(g_image)) {}
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? disk_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Image disk losing a table write");
        return true;
    }

private:
    std::shared_ptr<LosingImage> disk_;
};

std::unique_ptr<emulated_source> MakeLosingSource() {
    return std::make_unique<LosingSource>();
}

// The engine's processor, with the file system of one carried-out change
// damaged after it succeeded: the n-th change run answers success over a
// volume with `length` bytes zeroed at `offset` from its start (its
// superblock magic, or entries of its primary descriptor table). Counts
// the change runs.
class DamagingProcessor final : public DaProcessor::PartitionProcessor {
public:
    explicit DamagingProcessor(DaProcessor::PartitionProcessor* engine) : engine_(engine) {}
    static inline uint32_t damage = 0;
    static inline uint32_t changes = 0;
    static inline uint32_t offset = 0;
    static inline uint32_t length = 0;
    Common::Error Run(DaProcessor::ProcessorRequest& r) override {
        Common::Error e = engine_->Run(r);
        if (e || r.mode != DaProcessor::ProcessorMode::kChange || !r.target) return e;
        if (++changes != damage) return e;
        const int fd = ::open(g_image.c_str(), O_WRONLY | O_CLOEXEC);
        const std::vector<char> zeros(length, 0);
        const off_t at = off_t(r.target->firstSector * 512 + offset);
        if (fd < 0 || ::pwrite(fd, zeros.data(), length, at) != ssize_t(length))
            ADD_FAILURE() << "no damage done";
        if (fd >= 0) ::close(fd);
        return e;
    }

private:
    DaProcessor::PartitionProcessor* engine_;
};

const std::vector<std::string> kMkfs{"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"};

class FileMoveLogical : public CommitTest {
protected:
    FileMoveLogical() : CommitTest({"mkfs.ext2", "e2fsck", "debugfs"}) {}
    bool Prepare(uint64_t first, uint64_t sectors,
                 const std::function<void(const std::string&)>& fill) {
        return CommitTest::Prepare(first, sectors, kMkfs, fill);
    }
    int Fsck(uint64_t first, uint64_t sectors) { return CheckExt2(first, sectors, "e2fsck"); }
    // The table is one sfdisk reads without complaint.
    void ExpectValidTable() {
        const auto v = TestSupport::RunTool({"sfdisk", "-V", g_image});
        EXPECT_EQ(v.status, 0) << v.out << v.err
                               << TestSupport::RunOutput({"sfdisk", "-d", g_image});
    }
    // Every extended boot record of the chain, followed from the MBR as a
    // reader of the table does, lies outside every volume of the table.
    void ExpectChainOutsideVolumes() {
        auto le32 = [](const std::string& sector, size_t at) {
            return uint64_t(uint8_t(sector[at])) | uint64_t(uint8_t(sector[at + 1])) << 8 |
                   uint64_t(uint8_t(sector[at + 2])) << 16 |
                   uint64_t(uint8_t(sector[at + 3])) << 24;
        };
        const std::string mbr = ReadBytes(g_image, 0, 512);
        ASSERT_EQ(mbr.size(), 512u);
        uint64_t base = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t t = uint8_t(mbr[446 + 16 * i + 4]);
            if (t == 0x05 || t == 0x0F || t == 0x85) base = le32(mbr, 446 + 16 * i + 8);
        }
        std::vector<uint64_t> records;
        for (uint64_t at = base; at != 0 && records.size() < 128;) {
            records.push_back(at);
            const std::string s = ReadBytes(g_image, at * 512, 512);
            ASSERT_EQ(s.size(), 512u) << "record at " << at << " past the image";
            ASSERT_EQ(uint8_t(s[510]), 0x55) << "record at " << at;
            const uint8_t link_type = uint8_t(s[446 + 16 + 4]);
            at = link_type == 0x05 || link_type == 0x0F ? base + le32(s, 446 + 16 + 8) : 0;
        }
        for (const TestSupport::DumpEntry& v : VolumeEntries(g_image))
            for (uint64_t r : records)
                EXPECT_FALSE(r >= v.start && r < v.start + v.size)
                    << "record " << r << " inside the volume at " << v.start << "\n"
                    << TestSupport::RunOutput({"sfdisk", "-d", g_image});
    }
    // The bytes of [first, first + sectors) of the image.
    static std::string Region(uint64_t first, uint64_t sectors) {
        return ReadBytes(g_image, first * 512, sectors * 512);
    }

    // Splits the volume at a_start (its folder "data" moves to a new
    // logical volume), with C, a logical volume after it, untouched.
    void SplitWithLogicalB(const std::string& script, uint64_t a_start, uint64_t a_size,
                           uint64_t c_start, uint64_t c_size);
};

}  // namespace

void FileMoveLogical::SplitWithLogicalB(const std::string& script, uint64_t a_start,
                                        uint64_t a_size, uint64_t c_start, uint64_t c_size) {
    g_image = TestSupport::MakeImage("logical.img", 128 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image, script));
    Tree before, everything;
    ASSERT_TRUE(Prepare(a_start, a_size, [&](const std::string& root) {
        MakeTree(root, "data", 11, true);
        WriteFile(root + "/stays.txt", "stays on A");
        before = Capture(root, "data");
    }));
    ASSERT_TRUE(Prepare(c_start, c_size, [&](const std::string& root) {
        WriteFile(root + "/c.bin", Pattern(2 * MiB + 7, 21));
    }));
    ASSERT_FALSE(before.empty());
    everything = Read(a_start, a_size, "");
    const std::string c_before = Region(c_start, c_size);
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(a_start));
    da_set_param(P::kSplitInit, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitPercent, 5000);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    // Planned, A keeps its place and reads as unusable (its run changes
    // it); the listing shows the new volume in A's room; the same after the
    // journal is undone and redone.
    // Walked without selecting by id: a replayed selection of an id the
    // run has renumbered would fail the commit.
    uint64_t a_unusable = 0;
    auto begins = [&]() {
        std::vector<uint64_t> out;
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (!da_get_param(P::kIsPartition)) continue;
            out.push_back(da_get_param(P::kBegin));
            if (out.back() == a_start) a_unusable = da_get_param(P::kUnusableFs);
        }
        return out;
    };
    const std::vector<uint64_t> planned = begins();
    EXPECT_NE(std::find(planned.begin(), planned.end(), a_start), planned.end());
    EXPECT_EQ(a_unusable, 1u) << "A's file system as planned is changed by the run";
    auto listed = [&]() {
        da_set_param(P::kOpMode, 1);
        bool found = false;
        const da_value entries = da_get_param(P::kOpLen);
        da_set_param(P::kOpNext, 0);
        for (da_value i = 0; i < entries; ++i, da_set_param(P::kOpNext, 1)) {
            if (da_get_param(P::kOpCode) != P::kSplitStart) continue;
            found = true;
            da_set_param(P::kOpPart, 0);
            EXPECT_EQ(da_get_param(P::kBegin), a_start);
            da_set_param(P::kOpMerge, 1);
            EXPECT_GT(da_get_param(P::kBegin), a_start);
            EXPECT_LT(da_get_param(P::kBegin), a_start + a_size);
            da_set_param(P::kOpMerge, 0);
        }
        da_set_param(P::kOpMode, 0);
        return found;
    };
    EXPECT_TRUE(listed()) << "the split has its entry";
    const uint32_t journaled = Journal::Length();
    da_move_journal_cursor(false, true, 0);
    da_move_journal_cursor(true, false, 100);
    EXPECT_EQ(Journal::Length(), journaled);
    a_unusable = 0;
    EXPECT_EQ(begins(), planned) << "undone and redone, the layout differs";
    EXPECT_EQ(a_unusable, 1u) << "undone and redone, A lost its mark";
    EXPECT_TRUE(listed()) << "the split has its entry after undo and redo";
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened() << table;
    ExpectValidTable();
    ExpectChainOutsideVolumes();
    const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    const TestSupport::DumpEntry* a = EntryAt(e, a_start);
    const TestSupport::DumpEntry* c = EntryAt(e, c_start);
    ASSERT_NE(a, nullptr) << table;
    ASSERT_NE(c, nullptr) << table;
    EXPECT_EQ(c->size, c_size) << table;
    const TestSupport::DumpEntry* b = nullptr;
    for (const TestSupport::DumpEntry& x : e)
        if (x.start > a_start && x.start < a_start + a_size) b = &x;
    ASSERT_NE(b, nullptr) << "no new volume in A's room\n" << table;
    // B is logical: the extended partition holds it and C.
    const std::vector<TestSupport::DumpEntry> all = TestSupport::SfdiskEntries(g_image);
    const TestSupport::DumpEntry* ext = nullptr;
    for (const TestSupport::DumpEntry& x : all)
        if (x.type == 0x05 || x.type == 0x0F) ext = &x;
    ASSERT_NE(ext, nullptr) << table;
    EXPECT_LT(ext->start, b->start) << table;
    EXPECT_GE(ext->start + ext->size, c_start + c_size) << table;
    EXPECT_GE(b->start, a->start + a->size) << table;
    EXPECT_LE(b->start + b->size, c_start) << table;
    // Shared half and half: each keeps its share of the room they divide.
    EXPECT_GE(a->size, a_size * 2 / 5) << table;
    EXPECT_GE(b->size, a_size * 2 / 5) << table;
    EXPECT_TRUE(Region(c_start, c_size) == c_before) << "C was written";
    EXPECT_EQ(Fsck(a->start, a->size), 0);
    EXPECT_EQ(Fsck(b->start, b->size), 0);
    EXPECT_EQ(Fsck(c->start, c->size), 0);
    ExpectSame(before, Read(b->start, b->size, "data"), "/data", "/data");
    Tree rest = everything;
    for (auto it = rest.begin(); it != rest.end();)
        it = it->first.rfind("/data", 0) == 0 || it->first == "/lost+found" || it->first == "/"
                 ? rest.erase(it)
                 : std::next(it);
    Tree a_now = Read(a->start, a->size, "");
    a_now.erase("/lost+found");
    a_now.erase("/");
    ExpectSame(rest, a_now, "", "");
}

// A primary A with no primary entry left: B must be logical, in front of
// the extended partition that holds C. A gets its share back all the same.
TEST_F(FileMoveLogical, SplitOfAPrimaryVolumeMakesALogicalBAndSharesTheRoom) {
    SplitWithLogicalB(
        "label: dos\n"
        "start=2048, size=131072, type=83\n"
        "start=133120, size=34816, type=5\n"
        "start=169984, size=8192, type=83\n"
        "start=180224, size=8192, type=83\n"
        "start=135168, size=32768, type=83\n",
        2048, 131072, 135168, 32768);
}

// The same with primary entries free: B is logical all the same (a split
// makes its new volume logical), in front of C.
TEST_F(FileMoveLogical, SplitOfAPrimaryVolumeWithEntriesFreeSharesTheRoom) {
    SplitWithLogicalB(
        "label: dos\n"
        "start=2048, size=131072, type=83\n"
        "start=133120, size=34816, type=5\n"
        "start=135168, size=32768, type=83\n",
        2048, 131072, 135168, 32768);
}

// A table write of any step of the split that the disk never got (the
// master boot record or an extended one) must not end in a success: the
// commit either fails and says so, or every volume of the table reads
// whole with the moved folder on the new volume. The last write lost
// left A's entry at its first share while A's file system had grown past
// it, and the commit reported success over the unreadable A.
TEST_F(FileMoveLogical, ALostTableWriteOfASplitIsNoSuccess) {
    const std::string script =
        "label: dos\n"
        "start=2048, size=131072, type=83\n"
        "start=133120, size=34816, type=5\n"
        "start=135168, size=32768, type=83\n";
    uint32_t writes = 0;
    for (uint32_t lose = 0; lose == 0 || lose <= writes; ++lose) {
        SCOPED_TRACE("lost write " + std::to_string(lose) + " of " + std::to_string(writes));
        g_image = TestSupport::MakeImage("losing.img", 128 * MiB);
        ASSERT_TRUE(TestSupport::Sfdisk(g_image, script));
        Tree before;
        ASSERT_TRUE(Prepare(2048, 131072, [&](const std::string& root) {
            MakeTree(root, "data", 11, true);
            WriteFile(root + "/stays.txt", "stays on A");
            before = Capture(root, "data");
        }));
        ASSERT_TRUE(Prepare(135168, 32768, [&](const std::string& root) {
            WriteFile(root + "/c.bin", Pattern(MiB + 7, 21));
        }));
        LosingImage::lose = lose;
        LosingImage::writes = 0;
        da_set_emulated_source_maker(&MakeLosingSource);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(2048));
        da_set_param(P::kSplitInit, 0);
        da_set_param(P::kSplitAddPath, da_make_text("data"));
        da_set_param(P::kSplitPercent, 5000);
        da_set_param(P::kSplitStart, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
        const CommitResult r = da_commit_journal(nullptr);
        DaProcessor::ReleaseFileMoveOperations();
        da_shutdown();
        const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
        if (lose == 0) {
            ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << table;
            writes = LosingImage::writes;
            ASSERT_GT(writes, 0u) << "the split wrote no table";
        }
        if (!r.ok) {
            EXPECT_NE(r.failed_error, 0u) << "a failed commit names its error";
            continue;
        }
        // A success: every volume reads whole, and the folder is on B.
        ExpectValidTable();
        const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
        const TestSupport::DumpEntry* b = nullptr;
        for (const TestSupport::DumpEntry& x : e) {
            EXPECT_EQ(Fsck(x.start, x.size), 0) << table;
            if (x.start > 2048 && x.start < 2048 + 131072) b = &x;
        }
        ASSERT_NE(b, nullptr) << "no new volume in A's room\n" << table;
        ExpectSame(before, Read(b->start, b->size, "data"), "/data", "/data");
    }
}

// A change of the split whose file system does not read after it (the
// processor answered success) must not end in a success either: before
// the read-back, damage after the last change left A unreadable under a
// commit that reported success. The descriptor case is the damage a split
// once left: A's primary table held only its first two groups (e2fsck -n
// passes such a volume on the backup copies; the kernel refuses it).
TEST_F(FileMoveLogical, AFileSystemDamagedByAStepOfASplitIsNoSuccess) {
    DaProcessor::PartitionProcessor* engine = DaProcessor::PartitionProc();
    ASSERT_NE(engine, nullptr);
    DamagingProcessor damaging(engine);
    DaProcessor::SetPartitionProcessor(&damaging);
    struct Damage {
        const char* what;
        uint32_t offset, length;
    };
    // 1 KiB blocks: the superblock at 1024, the descriptor table at 2048.
    const Damage kinds[] = {{"superblock magic", 1024 + 56, 2},
                            {"primary descriptors of groups 2 and 3", 2048 + 64, 64}};
    for (const Damage& kind : kinds) {
        SCOPED_TRACE(kind.what);
        DamagingProcessor::offset = kind.offset;
        DamagingProcessor::length = kind.length;
        uint32_t changes = 0;
        for (uint32_t damage = 0; damage == 0 || damage <= changes; ++damage) {
            SCOPED_TRACE("damaged change " + std::to_string(damage) + " of " +
                         std::to_string(changes));
            g_image = TestSupport::MakeImage("damaged.img", 128 * MiB);
            ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                            "label: dos\n"
                                            "start=2048, size=131072, type=83\n"
                                            "start=133120, size=34816, type=5\n"
                                            "start=135168, size=32768, type=83\n"));
            Tree before;
            ASSERT_TRUE(Prepare(2048, 131072, [&](const std::string& root) {
                MakeTree(root, "data", 11, true);
                before = Capture(root, "data");
            }));
            ASSERT_TRUE(Prepare(135168, 32768, [&](const std::string& root) {
                WriteFile(root + "/c.bin", Pattern(MiB + 7, 21));
            }));
            DamagingProcessor::damage = damage;
            DamagingProcessor::changes = 0;
            ASSERT_TRUE(Open({g_image}));
            ASSERT_TRUE(SelectDisk(1));
            ASSERT_TRUE(SelectAt(2048));
            da_set_param(P::kSplitInit, 0);
            da_set_param(P::kSplitAddPath, da_make_text("data"));
            da_set_param(P::kSplitPercent, 5000);
            da_set_param(P::kSplitStart, 0);
            ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
            const CommitResult r = da_commit_journal(nullptr);
            DaProcessor::ReleaseFileMoveOperations();
            da_shutdown();
            const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
            if (damage == 0) {
                ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << table;
                changes = DamagingProcessor::changes;
                ASSERT_GT(changes, 0u) << "the split changed no volume";
            }
            if (!r.ok) {
                EXPECT_NE(r.failed_error, 0u) << "a failed commit names its error";
                continue;
            }
            const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
            const TestSupport::DumpEntry* b = nullptr;
            for (const TestSupport::DumpEntry& x : e) {
                EXPECT_EQ(Fsck(x.start, x.size), 0) << table;
                if (x.start > 2048 && x.start < 2048 + 131072) b = &x;
            }
            ASSERT_NE(b, nullptr) << "no new volume in A's room\n" << table;
            ExpectSame(before, Read(b->start, b->size, "data"), "/data", "/data");
        }
    }
    DaProcessor::SetPartitionProcessor(engine);
}

// The same for a merge of two logical neighbours: B grows over A's room,
// and a lost table write must not end in a success over a B whose entry
// the disk does not have.
TEST_F(FileMoveLogical, ALostTableWriteOfAMergeIsNoSuccess) {
    uint32_t writes = 0;
    for (uint32_t lose = 0; lose == 0 || lose <= writes; ++lose) {
        SCOPED_TRACE("lost write " + std::to_string(lose) + " of " + std::to_string(writes));
        g_image = TestSupport::MakeImage("losing_merge.img", 96 * MiB);
        ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                        "label: dos\n"
                                        "start=2048, size=153600, type=5\n"
                                        "start=4096, size=65536, type=83\n"
                                        "start=71680, size=65536, type=83\n"
                                        "start=139264, size=16384, type=83\n"));
        Tree before;
        ASSERT_TRUE(Prepare(71680, 65536, [&](const std::string& root) {
            MakeTree(root, "data", 13, true);
            before = Capture(root, "data");
        }));
        ASSERT_TRUE(Prepare(4096, 65536, [&](const std::string& root) {
            WriteFile(root + "/own.txt", "B's own file");
        }));
        ASSERT_TRUE(Prepare(139264, 16384, [&](const std::string& root) {
            WriteFile(root + "/c.bin", Pattern(MiB + 3, 23));
        }));
        LosingImage::lose = lose;
        LosingImage::writes = 0;
        da_set_emulated_source_maker(&MakeLosingSource);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(71680));
        const uint64_t a = da_get_param(P::kId);
        ASSERT_TRUE(SelectAt(4096));
        da_set_param(P::kMergeInit, a);
        da_set_param(P::kMergeSetPath, da_make_text("from_a"));
        da_set_param(P::kMergeStart, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
        const CommitResult r = da_commit_journal(nullptr);
        DaProcessor::ReleaseFileMoveOperations();
        da_shutdown();
        const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
        if (lose == 0) {
            ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << table;
            writes = LosingImage::writes;
            ASSERT_GT(writes, 0u) << "the merge wrote no table";
        }
        if (!r.ok) {
            EXPECT_NE(r.failed_error, 0u) << "a failed commit names its error";
            continue;
        }
        ExpectValidTable();
        const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
        ASSERT_EQ(e.size(), 2u) << table;
        for (const TestSupport::DumpEntry& x : e) EXPECT_EQ(Fsck(x.start, x.size), 0) << table;
        ExpectSame(before, Read(e[0].start, e[0].size, "from_a/data"), "/data", "/from_a/data");
    }
}

// A logical A with a logical C after it: B goes between them.
TEST_F(FileMoveLogical, SplitOfALogicalVolumeSharesTheRoomWithItsNeighbour) {
    SplitWithLogicalB(
        "label: dos\n"
        "start=2048, size=167936, type=5\n"
        "start=4096, size=131072, type=83\n"
        "start=137216, size=32768, type=83\n",
        4096, 131072, 137216, 32768);
}

// A merge of two logical neighbours: A's files go into a folder of B, A's
// entry and its record leave the chain, B grows over A's room (where A's
// record was), and C after them stays as it was.
TEST_F(FileMoveLogical, MergeOfTwoLogicalNeighboursKeepsTheChain) {
    g_image = TestSupport::MakeImage("logmerge.img", 96 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                    "label: dos\n"
                                    "start=2048, size=153600, type=5\n"
                                    "start=4096, size=65536, type=83\n"
                                    "start=71680, size=65536, type=83\n"
                                    "start=139264, size=16384, type=83\n"));
    Tree before;
    ASSERT_TRUE(Prepare(71680, 65536, [&](const std::string& root) {
        MakeTree(root, "data", 13, true);
        before = Capture(root, "data");
    }));
    ASSERT_TRUE(Prepare(4096, 65536, [&](const std::string& root) {
        WriteFile(root + "/own.txt", "B's own file");
    }));
    ASSERT_TRUE(Prepare(139264, 16384, [&](const std::string& root) {
        WriteFile(root + "/c.bin", Pattern(MiB + 3, 23));
    }));
    ASSERT_FALSE(before.empty());
    const std::string c_before = Region(139264, 16384);
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(71680));
    const uint64_t a = da_get_param(P::kId);
    ASSERT_TRUE(SelectAt(4096));
    da_set_param(P::kMergeInit, a);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeSetPath, da_make_text("from_a"));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened() << table;
    ExpectValidTable();
    const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    ASSERT_EQ(e.size(), 2u) << table;
    EXPECT_EQ(e[0].start, 4096u) << table;
    EXPECT_GE(e[0].start + e[0].size, 71680u + 65536u - 2048u) << "B took A's place\n" << table;
    EXPECT_EQ(e[1].start, 139264u) << table;
    EXPECT_EQ(e[1].size, 16384u) << table;
    EXPECT_TRUE(Region(139264, 16384) == c_before) << "C was written";
    EXPECT_EQ(Fsck(e[0].start, e[0].size), 0);
    EXPECT_EQ(Fsck(e[1].start, e[1].size), 0);
    ExpectSame(before, Read(e[0].start, e[0].size, "from_a/data"), "/data", "/from_a/data");
    // Where A's record was is inside B now: the chain no longer passes it.
    ExpectChainOutsideVolumes();
}

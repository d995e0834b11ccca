// The MBR and GPT drivers inside the partition manager: a computer with an
// MBR disk made by sfdisk, a GPT disk made by sgdisk and a blank disk; every
// request goes through the scheme manager, which commits it at once, and the
// tools judge the disks afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/gpt/ps_gpt_driver.h"
#include "fdisk/ver2/gpt/tests/table_tests.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/ps_manager.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk;
using namespace TestSupport;

constexpr uint64_t kSectors = 262144;  // 128 MiB, 16 cylinders

// An image disk inside a partition-manager disk; the test keeps the image.
struct ImageBackedDisk {
    DeviceDisk* disk;
    ImageDisk* image;
    ImageDisk& Image() { return *image; }
};

ImageBackedDisk AddImage(Computer& computer, uint32_t id, const std::string& path,
                         uint64_t sectors) {
    auto image = std::make_unique<ImageDisk>(ImageDisk::Create(path, sectors));
    image->SetGeometry(63, 254);
    ImageDisk* raw = image.get();
    auto disk = std::make_unique<DeviceDisk>(id, std::move(image));
    DeviceDisk* d = disk.get();
    computer.AddDisk(std::move(disk));
    return {d, raw};
}

struct Machine {
    Machine() {
        RegisterMbrGptDrivers();
        mbr = Add(1, "mbr.img");
        SfdiskWrite(mbr->Image().Path(),
                    "label: dos\n"
                    "start=2048, size=30000, type=83, bootable\n"
                    "start=32130, size=96390, type=5\n"
                    "start=34000, size=20000, type=7\n"
                    "start=56000, size=20000, type=83\n");
        gpt = Add(2, "gpt.img");
        std::string err;
        EXPECT_EQ(Sgdisk(gpt->Image().Path(),
                         {"--clear", "--new=1:2048:+16M", "--typecode=1:ef00", "--new=2:0:+32M",
                          "--typecode=2:8300", "--change-name=2:root"},
                         &err),
                  0)
            << err;
        blank = Add(3, "blank.img");
        for (ImageBackedDisk* d : {mbr, gpt, blank})
            std::filesystem::copy_file(d->Image().Path(), d->Image().Path() + ".before");
        m.manager().Refresh(PSManager::kFullRefresh);
    }
    ~Machine() {
        RegisterSchemeDriver("MBR", nullptr);
        RegisterSchemeDriver("GPT", nullptr);
    }
    ImageBackedDisk* Add(uint32_t id, const std::string& name) {
        all.push_back(std::make_unique<ImageBackedDisk>(
            AddImage(m.computer(), id, dir.File(name), kSectors)));
        return all.back().get();
    }
    PSManager& manager() { return m.manager(); }

    // Head-layer portions of a disk: {start, size, empty}.
    struct Row {
        uint32_t id;
        uint64_t start;
        uint64_t size;
        bool empty;
    };
    std::vector<Row> Rows(uint32_t disk_id) {
        std::vector<Row> rows;
        for (const auto& [id, p] : manager().GetHeadLayer()) {
            const PortionPlace v = PlaceOf(p);
            if (v.disk == disk_id) rows.push_back({id, v.start, v.size, p.IsEmpty()});
        }
        std::sort(rows.begin(), rows.end(),
                  [](const Row& a, const Row& b) { return a.start < b.start; });
        return rows;
    }
    uint32_t PortionAt(uint32_t disk_id, uint64_t start) {
        for (const Row& r : Rows(disk_id))
            if (r.start == start) return r.id;
        ADD_FAILURE() << "no portion at " << start;
        return 0;
    }
    bool Unchanged(ImageBackedDisk* d) {
        return SameOutside(d->Image().Path() + ".before", d->Image().Path(), {});
    }

    TempDir dir;
    TestSupport::MasterScope m;
    ImageBackedDisk* mbr = nullptr;
    ImageBackedDisk* gpt = nullptr;
    ImageBackedDisk* blank = nullptr;
    std::vector<std::unique_ptr<ImageBackedDisk>> all;
};

TEST(MbrGptDriversIntegration, RefreshShowsEachDiskThroughItsScheme) {
    REQUIRE_TOOLS();
    Machine machine;
    std::vector<uint64_t> starts;
    for (const auto& r : machine.Rows(1))
        if (!r.empty) starts.push_back(r.start);
    EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 34000, 56000}));
    starts.clear();
    for (const auto& r : machine.Rows(2))
        if (!r.empty) starts.push_back(r.start);
    EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 34816}));
    const auto blank = machine.Rows(3);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].size, kSectors);
    // Reading wrote nothing anywhere.
    for (auto* d : {machine.mbr, machine.gpt, machine.blank})
        EXPECT_TRUE(d->Image().Written().empty());
}

TEST(MbrGptDriversIntegration, ARequestWritesItsOwnDiskOnly) {
    REQUIRE_TOOLS();
    Machine machine;
    // Free room inside the extended partition, after the last logical.
    uint32_t free_id = 0;
    uint64_t free_start = 0;
    for (const auto& r : machine.Rows(1))
        if (r.empty && r.start > 56000 && r.start < 32130 + 96390) {
            free_id = r.id;
            free_start = r.start;
        }
    ASSERT_NE(free_id, 0u);
    NamedVars::VarContainer request;
    request.Set(Keys::PortionID, free_id);
    request.Set(Keys::DiskID, 1u);
    request.Set(Keys::Start, free_start);
    request.Set(Keys::Size, uint64_t(16065 * 2));
    request.Set(Keys::Type, 0x83u);
    request.Set(Keys::PrimaryFlag, false);
    const auto made = machine.manager().CreatePortion(request);
    ASSERT_FALSE(made.error) << std::hex << made.error.Code();
    std::string report;
    EXPECT_TRUE(SfdiskVerify(machine.mbr->Image().Path(), 512, &report)) << report;
    EXPECT_EQ(SfdiskDump(machine.mbr->Image().Path()).size(), 5u);
    EXPECT_TRUE(machine.Unchanged(machine.gpt));
    EXPECT_TRUE(machine.Unchanged(machine.blank));

    // A create that names a free portion but asks for a range outside it is
    // refused before anything is written.
    // The layers show the disk as written: the new partition is there and
    // the free room it came from has gone.
    free_id = 0;
    bool shown = false;
    for (const auto& r : machine.Rows(1)) {
        if (r.id == made.portion_id) shown = !r.empty;
        if (r.empty && free_id == 0) free_id = r.id;
    }
    EXPECT_TRUE(shown);
    ASSERT_NE(free_id, 0u);
    const uint64_t writes = machine.mbr->Image().Written().size();
    request.Set(Keys::PortionID, free_id);
    request.Set(Keys::Start, uint64_t(2048));
    EXPECT_TRUE(machine.manager().CreatePortion(request).error);
    EXPECT_EQ(machine.mbr->Image().Written().size(), writes);
}

TEST(MbrGptDriversIntegration, AFailedStepUndoesTheStepsBeforeIt) {
    REQUIRE_TOOLS();
    Machine machine;
    const auto before = SfdiskDump(machine.mbr->Image().Path());
    NamedVars::VarContainer request;
    request.Set(Keys::PortionID, machine.PortionAt(1, 56000));
    request.Set(Keys::Size, uint64_t(10000));  // a resize that would be taken
    request.Set(Keys::Type, 0x100u);           // and a type that is refused
    EXPECT_TRUE(bool(machine.manager().ChangePortion(request)));

    // The next good request, to the same driver, commits itself and
    // nothing of the refused one.
    NamedVars::VarContainer retype;
    retype.Set(Keys::PortionID, machine.PortionAt(1, 34000));
    retype.Set(Keys::Type, 0x0Cu);
    ASSERT_FALSE(machine.manager().ChangePortion(retype));
    auto expected = before;
    for (auto& r : expected)
        if (r.start == 34000) r.type = "C";
    auto after = SfdiskDump(machine.mbr->Image().Path());
    for (auto& r : after) r.uuid.clear();
    for (auto& r : expected) r.uuid.clear();
    EXPECT_EQ(after, expected);

    // The same on the GPT disk: a move that would be taken, then a type
    // that is refused; the next good request writes no trace of the move.
    const auto gpt_before = SfdiskDump(machine.gpt->Image().Path());
    ASSERT_EQ(gpt_before.size(), 2u);
    NamedVars::VarContainer move;
    move.Set(Keys::PortionID, machine.PortionAt(2, 34816));
    move.Set(Keys::Start, uint64_t(140000));
    move.Set(Keys::PartitionType, Guid());
    EXPECT_TRUE(bool(machine.manager().ChangePortion(move)));
    NamedVars::VarContainer rename;
    rename.Set(Keys::PortionID, machine.PortionAt(2, 2048));
    rename.Set(Keys::FriendlyName, Processor::String(u"efi"));
    ASSERT_FALSE(machine.manager().ChangePortion(rename));
    auto gpt_expected = gpt_before;
    gpt_expected[0].name = "efi";
    EXPECT_EQ(SfdiskDump(machine.gpt->Image().Path()), gpt_expected);
    std::string report;
    EXPECT_TRUE(SgdiskVerify(machine.gpt->Image().Path(), &report)) << report;
}

TEST(MbrGptDriversIntegration, ChainRepairsFoundOnReadingAreWrittenOnlyForTheirOwnDisk) {
    REQUIRE_TOOLS();
    Machine machine;
    ImageBackedDisk* chain = machine.Add(4, "chain.img");
    SfdiskWrite(chain->Image().Path(),
                "label: dos\n"
                "start=67584, size=150000, type=5\n"
                "start=90000, size=20480, type=83\n"
                "start=114688, size=20480, type=83\n"
                "start=140000, size=20480, type=83\n");
    // The middle table loses its partition but keeps its link.
    const std::vector<uint8_t> zero(16, 0);
    chain->Image().WriteBytes(112640 * 512 + 0x1BE, zero.data(), 16);
    machine.manager().Refresh(PSManager::kFullRefresh);
    PSMbrDriver* driver = nullptr;
    struct Find final : PSDriverVisitor {
        using PSDriverVisitor::Visit;
        void Visit(PSMbrDriver& d) override { found = &d; }
        PSMbrDriver* found = nullptr;
    } find;
    for (const auto& [id, d] : machine.m.computer().GetDriverFactory().GetDrivers())
        d->Accept(find);
    driver = find.found;
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(driver->GetDisk(4), nullptr);
    EXPECT_EQ(driver->GetDisk(4)->Repairs().size(), 1u);

    // A change of another disk of the same driver commits that disk only.
    NamedVars::VarContainer retype;
    retype.Set(Keys::PortionID, machine.PortionAt(1, 34000));
    retype.Set(Keys::Type, 0x0Cu);
    ASSERT_FALSE(machine.manager().ChangePortion(retype));
    EXPECT_FALSE(machine.mbr->Image().Written().empty());
    EXPECT_TRUE(chain->Image().Written().empty());

    // Asked for, the repair is one sector: the link past the empty table.
    machine.manager().Refresh(PSManager::kFullRefresh);
    find.found = nullptr;
    for (const auto& [id, d] : machine.m.computer().GetDriverFactory().GetDrivers())
        d->Accept(find);
    ASSERT_NE(find.found, nullptr);
    EXPECT_EQ(find.found->RepairDisk(99).Code(), Err::ObjectNotFound);
    ASSERT_FALSE(find.found->RepairDisk(4));
    ASSERT_FALSE(find.found->Commit());
    EXPECT_EQ(chain->Image().Written(), (std::vector<uint64_t>{67584}));
    std::string report;
    EXPECT_TRUE(SfdiskVerify(chain->Image().Path(), 512, &report)) << report;
    std::vector<uint64_t> starts;
    for (const DumpRow& r : SfdiskDump(chain->Image().Path())) starts.push_back(r.start);
    EXPECT_EQ(starts, (std::vector<uint64_t>{67584, 90000, 140000}));
}

TEST(MbrGptDriversIntegration, GptEntriesAreMadeMovedAndDeletedExactly) {
    REQUIRE_TOOLS();
    Machine machine;
    uint32_t free_id = 0;
    for (const auto& r : machine.Rows(2))
        if (r.empty && r.start > 34816) free_id = r.id;
    ASSERT_NE(free_id, 0u);
    NamedVars::VarContainer create;
    create.Set(Keys::PortionID, free_id);
    create.Set(Keys::DiskID, 2u);
    create.Set(Keys::Start, uint64_t(110001));
    create.Set(Keys::Size, uint64_t(12345));
    create.Set(Keys::PartitionType, Gpt::Types::BasicData());
    const auto made = machine.manager().CreatePortion(create);
    ASSERT_FALSE(made.error) << std::hex << made.error.Code() << " "
                             << made.error.GetCause().Code();
    std::string report;
    EXPECT_TRUE(SgdiskVerify(machine.gpt->Image().Path(), &report)) << report;
    auto rows = SfdiskDump(machine.gpt->Image().Path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].start, 110001u);
    EXPECT_EQ(rows[2].size, 12345u);
    EXPECT_EQ(rows[2].name, "Basic data partition");

    // The stage refreshes after every request; portions are found anew.
    machine.manager().Refresh(PSManager::kFullRefresh);
    NamedVars::VarContainer move;
    move.Set(Keys::PortionID, machine.PortionAt(2, 110001));
    move.Set(Keys::Start, uint64_t(200000));
    ASSERT_FALSE(machine.manager().ChangePortion(move));
    rows = SfdiskDump(machine.gpt->Image().Path());
    EXPECT_EQ(rows[2].start, 200000u);
    EXPECT_EQ(rows[2].size, 12345u);
    EXPECT_TRUE(SgdiskVerify(machine.gpt->Image().Path(), &report)) << report;

    machine.manager().Refresh(PSManager::kFullRefresh);
    NamedVars::VarContainer del;
    del.Set(Keys::PortionID, machine.PortionAt(2, 200000));
    ASSERT_FALSE(machine.manager().DeletePortion(del));
    EXPECT_EQ(SfdiskDump(machine.gpt->Image().Path()).size(), 2u);
    EXPECT_TRUE(machine.Unchanged(machine.mbr));
    EXPECT_TRUE(machine.Unchanged(machine.blank));
}

TEST(MbrGptDriversIntegration, DeployAndRemoveGpt) {
    REQUIRE_TOOLS();
    Machine machine;
    PSGptDriver driver;
    ASSERT_FALSE(
        driver.ProcessDisks(machine.manager().GetRawLayer(), machine.manager().GetHeadLayer()));
    DiskMap disks = {{3u, machine.blank->disk}};
    PSDriverFactory& factory = machine.m.computer().GetDriverFactory();
    ASSERT_FALSE(driver.Deploy(factory, disks, PortionMap(), NamedVars::VarContainer()));
    EXPECT_TRUE(machine.Unchanged(machine.blank));  // nothing before Commit
    ASSERT_FALSE(driver.Commit());
    std::string report;
    EXPECT_TRUE(SgdiskVerify(machine.blank->Image().Path(), &report)) << report;
    const auto sector0 = machine.blank->Image().ReadBytes(0x1BE, 16);
    EXPECT_EQ(sector0[4], 0xEE);
    EXPECT_EQ(Processor::Bytes::GetLe32(&sector0[12]), uint32_t(kSectors - 1));

    // A pass of its own over what the MBR driver now reads.
    machine.manager().Refresh(PSManager::kFullRefresh);
    const PortionMap& raw = machine.manager().GetRawLayer();
    PSMbrDriver mbr;
    ASSERT_FALSE(mbr.ProcessDisks(raw, raw));
    PSGptDriver again;
    ASSERT_FALSE(again.ProcessDisks(raw, mbr.GetPortions()));
    ASSERT_NE(again.GetTable(3), nullptr);
    ASSERT_FALSE(again.Remove(factory, disks, PortionMap(), NamedVars::VarContainer()));
    ASSERT_FALSE(again.Commit());
    EXPECT_TRUE(SfdiskDump(machine.blank->Image().Path()).empty());
    const auto cleared = machine.blank->Image().ReadBytes(0x1BE, 64);
    EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](uint8_t b) { return b == 0; }));
    Gpt::GptPartitions gone(&machine.blank->Image(), 1, 0xFFFFFFFF);
    EXPECT_EQ(gone.Load().Code(), Err::GptNoValidCopy);
}

TEST(MbrGptDriversIntegration, AGptDiskOverTwoTebibytesShowsOnlyItsGpt) {
    REQUIRE_TOOLS();
    RegisterMbrGptDrivers();
    TempDir dir;
    TestSupport::MasterScope m;
    const uint64_t sectors = (uint64_t(1) << 32) + (uint64_t(1) << 21);  // sparse
    ImageBackedDisk big_disk = AddImage(m.computer(), 7, dir.File("big.img"), sectors);
    ImageBackedDisk* big = &big_disk;
    m.manager().Refresh(PSManager::kFullRefresh);
    {
        PSGptDriver driver;
        ASSERT_FALSE(driver.ProcessDisks(m.manager().GetRawLayer(), m.manager().GetHeadLayer()));
        ASSERT_FALSE(driver.Deploy(m.computer().GetDriverFactory(), DiskMap{{7u, big->disk}},
                                   PortionMap(), NamedVars::VarContainer()));
        ASSERT_FALSE(driver.Commit());
    }
    std::string report;
    EXPECT_TRUE(SgdiskVerify(big->Image().Path(), &report)) << report;
    m.manager().Refresh(PSManager::kFullRefresh);
    int gpt_portions = 0;
    uint64_t end = 0;
    for (const auto& [id, p] : m.manager().GetHeadLayer()) {
        struct V final : LocationVisitor {
            using LocationVisitor::Visit;
            void Visit(MbrLocation&) override { mbr = true; }
            void Visit(GptLocation& l) override { last = l.GetStart() + l.GetSize() - 1; }
            bool mbr = false;
            uint64_t last = 0;
        } v;
        p.GetLocation().Accept(v);
        EXPECT_FALSE(v.mbr) << "an MBR portion on a GPT disk";
        if (v.last) ++gpt_portions;
        end = std::max(end, v.last);
    }
    EXPECT_EQ(gpt_portions, 1);
    EXPECT_EQ(end, sectors - 34);
    RegisterSchemeDriver("MBR", nullptr);
    RegisterSchemeDriver("GPT", nullptr);
}

// A disk that dies during a commit: it writes `budget` sectors more, the
// write that crosses the budget puts down its first sectors up to it and
// fails, and every write after it fails.
class DyingDisk final : public SimpleDisk {
public:
    explicit DyingDisk(ImageDisk image) : image_(std::move(image)) {
        SetUp(image_.SectorSize(), image_.LastSector(), image_.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op != kWrite) return image_.IoOp(op, first, buffer, count);
        const uint64_t left = budget - std::min(budget, written);
        if (count <= left) {
            written += count;
            return image_.IoOp(op, first, buffer, count);
        }
        if (left != 0)
            if (Common::Error e = image_.IoOp(op, first, buffer, left)) return e;
        written += left;
        cut = true;
        return Common::Error(COMMON_HERE, Processor::Err::WriteError, "the disk stopped writing");
    }
    ImageDisk& Image() { return image_; }
    uint64_t budget = UINT64_MAX;
    uint64_t written = 0;
    bool cut = false;  // a write was refused

private:
    ImageDisk image_;
};

// Sector 0's first entry is a protective one.
bool Protective(ImageDisk& image) {
    return image.ReadBytes(0x1BE + 4, 1)[0] == 0xEE;
}

// Both copies of a GPT whole on the disk, as sgdisk reads it: its verify
// passes without making a table up in memory (what it does behind a
// protective MBR with no table) or rebuilding a damaged copy.
bool WholeGpt(const std::string& image, std::string* report) {
    return SgdiskVerify(image, report) && report->find("Creating new GPT") == std::string::npos &&
           report->find("Caution") == std::string::npos &&
           report->find("Warning") == std::string::npos;
}

// Making an MBR disk (made by sfdisk) GPT, and taking a GPT (made by
// sgdisk) away, on a disk that stops writing after n sectors, for every n
// up to the whole commit: a commit cut short says so, a sector 0 that
// protects a GPT always has that GPT whole behind it (sgdisk -v), and a new
// GPT cut short leaves sector 0 as it was, so the disk keeps its old MBR
// layout (sfdisk's dump and verify).
TEST(MbrGptDriversIntegration, ACommitCutShortNeverLeavesAnMbrOverAPartGpt) {
    REQUIRE_TOOLS();
    RegisterMbrGptDrivers();
    TempDir dir;
    const std::string mbr_base = dir.File("mbr-base.img"), gpt_base = dir.File("gpt-base.img");
    ASSERT_TRUE(MakeImageFile(mbr_base, kSectors * 512));
    SfdiskWrite(mbr_base,
                "label: dos\n"
                "start=2048, size=30000, type=83, bootable\n"
                "start=32130, size=96390, type=5\n"
                "start=34000, size=20000, type=7\n"
                "start=56000, size=20000, type=83\n");
    const std::vector<DumpRow> mbr_layout = SfdiskDump(mbr_base);
    ASSERT_TRUE(MakeImageFile(gpt_base, kSectors * 512));
    std::string err;
    ASSERT_EQ(Sgdisk(gpt_base, {"--clear", "--new=1:2048:+16M", "--new=2:0:+32M"}, &err), 0) << err;
    const std::vector<DumpRow> gpt_layout = SfdiskDump(gpt_base);

    struct Case {
        const char* name;
        const std::string* base;
        bool deploy;
    };
    for (const Case& c : {Case{"deploy", &mbr_base, true}, Case{"remove", &gpt_base, false}}) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File("disk.img");
        bool done = false;
        for (uint64_t n = 0; !done && n < 200; ++n) {
            SCOPED_TRACE("cut after " + std::to_string(n) + " sectors");
            std::filesystem::remove(image);
            std::filesystem::copy_file(*c.base, image);
            const std::vector<uint8_t> sector0 = ImageDisk::Open(image).ReadBytes(0, 512);
            {
                TestSupport::MasterScope m;
                auto device = std::make_unique<DyingDisk>(ImageDisk::Open(image));
                device->SetGeometry(63, 254);
                DyingDisk* dying = device.get();
                auto owned = std::make_unique<DeviceDisk>(5, std::move(device));
                DeviceDisk* disk = owned.get();
                m.computer().AddDisk(std::move(owned));
                m.manager().Refresh(PSManager::kFullRefresh);
                PSGptDriver driver;
                if (c.deploy) {
                    ASSERT_FALSE(
                        driver.ProcessDisks(m.manager().GetRawLayer(), m.manager().GetHeadLayer()));
                    ASSERT_FALSE(driver.Deploy(m.computer().GetDriverFactory(), DiskMap{{5u, disk}},
                                               PortionMap(), NamedVars::VarContainer()));
                } else {
                    const PortionMap& raw = m.manager().GetRawLayer();
                    PSMbrDriver mbr;
                    ASSERT_FALSE(mbr.ProcessDisks(raw, raw));
                    ASSERT_FALSE(driver.ProcessDisks(raw, mbr.GetPortions()));
                    ASSERT_NE(driver.GetTable(5), nullptr);
                    ASSERT_FALSE(driver.Remove(m.computer().GetDriverFactory(), DiskMap{{5u, disk}},
                                               PortionMap(), NamedVars::VarContainer()));
                }
                dying->budget = n;
                done = !driver.Commit();
                EXPECT_EQ(done, !dying->cut) << "a commit cut short passed for whole";
            }
            ImageDisk after = ImageDisk::Open(image);
            std::string report;
            if (Protective(after)) {
                EXPECT_TRUE(WholeGpt(image, &report)) << report;
                if (!c.deploy) {
                    EXPECT_EQ(SfdiskDump(image), gpt_layout);
                }
            } else if (c.deploy) {
                EXPECT_EQ(after.ReadBytes(0, 512), sector0);
                EXPECT_EQ(SfdiskDump(image), mbr_layout);
                EXPECT_TRUE(SfdiskVerify(image, 512, &report)) << report;
            } else {
                EXPECT_TRUE(SfdiskDump(image).empty());
            }
            if (done) {
                EXPECT_EQ(Protective(after), c.deploy);
                if (c.deploy) {
                    EXPECT_TRUE(WholeGpt(image, &report)) << report;
                } else {
                    Gpt::GptPartitions gone(&after, 1, 0xFFFFFFFF);
                    EXPECT_EQ(gone.Load().Code(), Err::GptNoValidCopy);
                }
            }
        }
        EXPECT_TRUE(done) << "the commit never passed";
    }
    RegisterSchemeDriver("MBR", nullptr);
    RegisterSchemeDriver("GPT", nullptr);
}

// The GPT driver on its own over the layer the MBR driver leaves.
struct GptPass {
    explicit GptPass(Machine& machine) {
        machine.manager().Refresh(PSManager::kFullRefresh);
        raw = machine.manager().GetRawLayer();
        EXPECT_FALSE(mbr.ProcessDisks(raw, raw));
        EXPECT_FALSE(gpt.ProcessDisks(raw, mbr.GetPortions()));
    }
    // The driver's portions of a disk, in start order: {id, start, size, empty}.
    std::vector<Machine::Row> Rows(uint32_t disk_id) const {
        std::vector<Machine::Row> rows;
        for (const auto& [id, p] : gpt.GetPortions()) {
            const PortionPlace v = PlaceOf(p);
            if (v.disk == disk_id) rows.push_back({id, v.start, v.size, p.IsEmpty()});
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        return rows;
    }
    uint32_t IdAt(uint32_t disk_id, uint64_t start) const {
        for (const auto& r : Rows(disk_id))
            if (r.start == start) return r.id;
        return 0;
    }
    PortionMap raw;
    PSMbrDriver mbr;
    PSGptDriver gpt;
};

// Every refusal is the request's result, names its cause, and leaves the
// table and the disk as they were.
TEST(MbrGptDriversIntegration, RefusedGptRequestsAnswerTheirNumbersAndWriteNothing) {
    REQUIRE_TOOLS();
    enum Op { kCreate, kDelete, kChange };
    struct Case {
        const char* name;
        Op op;
        std::function<void(const GptPass&, NamedVars::VarContainer&)> ask;
        uint32_t code;
        bool hardware_part = false;  // partition 1 carries attribute bit 0
    } cases[] = {
        {"create on a disk without GPT", kCreate,
         [](const GptPass&, NamedVars::VarContainer& r) {
             r.Set(Keys::DiskID, 1u);
             r.Set(Keys::Start, uint64_t(200000));
             r.Set(Keys::Size, uint64_t(1000));
             r.Set(Keys::PartitionType, Gpt::Types::BasicData());
         },
         Err::ObjectNotFound},
        {"create without a type", kCreate,
         [](const GptPass&, NamedVars::VarContainer& r) {
             r.Set(Keys::DiskID, 2u);
             r.Set(Keys::Start, uint64_t(200000));
             r.Set(Keys::Size, uint64_t(1000));
         },
         Err::ParameterMissing},
        {"create over a partition", kCreate,
         [](const GptPass&, NamedVars::VarContainer& r) {
             r.Set(Keys::DiskID, 2u);
             r.Set(Keys::Start, uint64_t(30000));
             r.Set(Keys::Size, uint64_t(10000));
             r.Set(Keys::PartitionType, Gpt::Types::BasicData());
         },
         Err::GptOverlap},
        {"a move onto another partition, with a rename after it", kChange,
         [](const GptPass& g, NamedVars::VarContainer& r) {
             r.Set(Keys::PortionID, g.IdAt(2, 34816));
             r.Set(Keys::Start, uint64_t(30000));
             r.Set(Keys::FriendlyName, Processor::String(u"moved"));
         },
         Err::GptOverlap},
        {"delete of a hardware part", kDelete,
         [](const GptPass& g, NamedVars::VarContainer& r) {
             r.Set(Keys::PortionID, g.IdAt(2, 2048));
         },
         Err::GptHardwarePart, true},
        {"delete of a portion it does not hold", kDelete,
         [](const GptPass&, NamedVars::VarContainer& r) { r.Set(Keys::PortionID, 999999u); },
         Err::NoSuchPortion},
        {"delete of a free region", kDelete,
         [](const GptPass& g, NamedVars::VarContainer& r) {
             r.Set(Keys::PortionID, g.IdAt(2, 100352));
         },
         Err::NoSuchPortion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const std::string image = machine.gpt->Image().Path();
        if (c.hardware_part) {
            std::string err;
            ASSERT_EQ(Sgdisk(image, {"--attributes=1:set:0"}, &err), 0) << err;
            std::filesystem::remove(image + ".before");
            std::filesystem::copy_file(image, image + ".before");
        }
        GptPass g(machine);
        const auto rows = g.Rows(2);
        ASSERT_EQ(rows.size(), 4u);  // room, two partitions, room
        NamedVars::VarContainer request;
        c.ask(g, request);
        Common::Error e;
        if (c.op == kCreate) {
            const auto made = g.gpt.CreatePortion(request);
            EXPECT_EQ(made.portion_id, 0u);
            e = made.error;
        } else {
            e = c.op == kDelete ? g.gpt.DeletePortion(request) : g.gpt.ChangePortion(request);
        }
        EXPECT_EQ(e.Code(), c.code) << std::hex << e.Code();
        EXPECT_FALSE(g.gpt.HasUncommittedChanges());
        ASSERT_FALSE(g.gpt.Commit());
        EXPECT_TRUE(machine.Unchanged(machine.gpt));
        // The partitions keep their portions.
        const auto after = g.Rows(2);
        ASSERT_EQ(after.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].empty) {
                EXPECT_EQ(after[i].id, rows[i].id);
            }
    }
}

// A rename changes the name only; the partitions keep their portions and
// the free room is shown by new ones.
TEST(MbrGptDriversIntegration, ARenameChangesTheNameOnlyAndRenewsTheFreePortions) {
    REQUIRE_TOOLS();
    Machine machine;
    const std::string image = machine.gpt->Image().Path();
    const auto before = SfdiskDump(image);
    GptPass g(machine);
    const auto rows = g.Rows(2);
    ASSERT_EQ(rows.size(), 4u);  // room, two partitions, room
    NamedVars::VarContainer request;
    request.Set(Keys::PortionID, rows[2].id);
    request.Set(Keys::FriendlyName, Processor::String(u"home"));
    ASSERT_FALSE(g.gpt.ChangePortion(request));
    const auto after = g.Rows(2);
    ASSERT_EQ(after.size(), 4u);
    for (size_t i : {size_t(1), size_t(2)}) EXPECT_EQ(after[i].id, rows[i].id);
    for (size_t i : {size_t(0), size_t(3)}) {
        EXPECT_TRUE(after[i].empty);
        EXPECT_NE(after[i].id, rows[i].id);
        EXPECT_EQ(after[i].start, rows[i].start);
        EXPECT_EQ(after[i].size, rows[i].size);
    }
    ASSERT_FALSE(g.gpt.Commit());
    auto expected = before;
    expected[1].name = "home";
    EXPECT_EQ(SfdiskDump(image), expected);
    std::string report;
    EXPECT_TRUE(SgdiskVerify(image, &report)) << report;
}

// Two protective entries on one disk: the first that reads a GPT shows the
// disk, the other leaves the layer; one that fails lets the next try with
// its own start and count.
TEST(MbrGptDriversIntegration, OfTwoProtectiveEntriesTheFirstThatReadsAGptShowsTheDisk) {
    REQUIRE_TOOLS();
    struct Case {
        const char* name;
        bool damage_primary;  // the first entry's count then points at no header
        size_t gpt_rows;
    } cases[] = {
        {"the first entry reads the GPT", false, 4},
        {"the first entry fails, the second reads the alternate copy", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        ImageDisk& disk = machine.gpt->Image();
        // sgdisk's protective entry in slot 0; slot 1 protects the same
        // sectors. With a damaged primary header the entry in slot 0 is cut
        // short, so that its alternate header is not where it looks.
        std::vector<uint8_t> entry = disk.ReadBytes(0x1BE, 16);
        disk.WriteBytes(0x1CE, entry.data(), 16);
        if (c.damage_primary) {
            Processor::Bytes::PutLe32(&entry[12], 1000);
            disk.WriteBytes(0x1BE, entry.data(), 16);
            std::vector<uint8_t> header = disk.ReadBytes(512, 512);
            header[0] ^= 0xFF;  // the signature
            disk.WriteBytes(512, header.data(), header.size());
        }
        GptPass g(machine);
        size_t protective = 0;
        for (const auto& [id, p] : g.gpt.GetPortions()) {
            struct : LocationVisitor {
                using LocationVisitor::Visit;
                void Visit(MbrLocation& l) override {
                    ee += l.GetDiskId() == 2 && l.GetType() == 0xEE;
                }
                int ee = 0;
            } v;
            const_cast<PSPortion&>(p).GetLocation().Accept(v);
            protective += size_t(v.ee);
        }
        EXPECT_EQ(protective, 0u);
        ASSERT_NE(g.gpt.GetTable(2), nullptr);
        const auto rows = g.Rows(2);
        ASSERT_EQ(rows.size(), c.gpt_rows);
        EXPECT_EQ(rows[1].start, 2048u);
        EXPECT_EQ(rows[2].start, 34816u);
    }
}

}  // namespace

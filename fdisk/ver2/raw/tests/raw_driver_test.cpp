// The raw driver: one portion per disk, in disk-id order; a disk whose first
// sector cannot be read is left out and the others still come; it refuses
// every change. The first-sector kinds are checked against the disks that
// sfdisk and parted write.
#include <gtest/gtest.h>

#include <filesystem>

#include "fdisk/ver2/dm/tests/dm_fixture.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/raw/ps_raw_driver.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "testkit/tools.h"

namespace Fdisk {
namespace {

using namespace TestSupport;

// Owns the test disks and lists them by id in the form ProcessDisks takes. The map holds bare
// pointers into `owned`, so both must live as long as any location made from them.
struct Disks {
    // The returned reference stays valid as more disks are added: a growing vector moves the
    // owning pointers, not the disks.
    TestDisk& Add(uint32_t id, uint64_t sectors) {
        owned.push_back(std::make_unique<TestDisk>(id, sectors));
        map[id] = owned.back().get();
        return *owned.back();
    }
    std::vector<std::unique_ptr<TestDisk>> owned;
    DiskMap map;
};

// Reads the disk id and size back through the location visitor. The pairs keep the layer's own
// order and are not sorted here, so comparing them with a list checks the order too.
std::vector<std::pair<uint32_t, uint64_t>> DisksAndSizes(const PortionMap& portions) {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const auto& [id, p] : portions) {
        GetRawLocationVisitor v;
        p.GetLocation().Accept(v);
        EXPECT_TRUE(v.found);
        out.emplace_back(v.disk_id, v.size);
    }
    return out;
}

TEST(PSRawDriverTest, OnePortionPerDiskInDiskIdOrder) {
    Disks d;
    // The ids are added out of order, so a layer built in the order of adding would give 5, 2, 9
    // and fail. Each size is ten times its id, which shows up a portion paired with the wrong
    // disk.
    d.Add(5, 50);
    d.Add(2, 20);
    d.Add(9, 90);
    PSRawDriver raw;
    EXPECT_FALSE(raw.ProcessDisks(d.map, PortionMap()).Failed());
    using V = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(DisksAndSizes(raw.GetPortions()), (V{{2, 20}, {5, 50}, {9, 90}}));
    for (const auto& [id, p] : raw.GetPortions()) {
        EXPECT_EQ(p.GetDriverId(), raw.GetId());
        EXPECT_FALSE(p.IsEmpty());
    }
    // A second run keeps only its own portions, with new ids.
    const uint32_t first_id = raw.GetPortions().begin()->first;
    // ProcessDisks starts from a copy of the given start layer, here empty. Were the old portions
    // kept, the count would be 6 and not 3.
    EXPECT_FALSE(raw.ProcessDisks(d.map, PortionMap()).Failed());
    EXPECT_EQ(raw.GetPortions().size(), 3u);
    EXPECT_GT(raw.GetPortions().begin()->first, first_id);
    // No disks is no failure: the loop does not run, and the empty start layer replaces the three
    // portions.
    EXPECT_FALSE(raw.ProcessDisks(DiskMap(), PortionMap()).Failed());
    EXPECT_TRUE(raw.GetPortions().empty());
}

TEST(PSRawDriverTest, AnUnreadableDiskIsLeftOutAndTheLaterDisksStillCome) {
    Disks d;
    d.Add(1, 10);
    // The failing disk sits in the middle, so the test sees both that disk 1 is kept and that disk
    // 3 is still reached.
    d.Add(2, 10).memory->FailSector(0);
    d.Add(3, 10);
    PSRawDriver raw;
    Common::Error e = raw.ProcessDisks(d.map, PortionMap());
    // The device's own error comes through unchanged: the RawLocation constructor throws it, and
    // ProcessDisks catches it and returns the first one.
    EXPECT_EQ(e.Code(), Processor::Err::ReadError) << "the failure is reported";
    using V = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(DisksAndSizes(raw.GetPortions()), (V{{1, 10}, {3, 10}}));
}

TEST(PSRawDriverTest, RefusesEveryChangeWithoutTouchingADisk) {
    Disks d;
    TestDisk& disk = d.Add(1, 10);
    PSRawDriver raw;
    raw.ProcessDisks(d.map, PortionMap());
    // Making the portion has read sector 0. Taking the log here drops that access, so the last
    // check covers just the refused calls.
    disk.memory->TakeLog();
    NamedVars::VarContainer request;
    EXPECT_EQ(raw.CreatePortion(request).error.Code(), Err::NotSupported);
    EXPECT_EQ(raw.CreatePortion(request).portion_id, 0u);
    EXPECT_EQ(raw.DeletePortion(request).Code(), Err::NotSupported);
    EXPECT_EQ(raw.ChangePortion(request).Code(), Err::NotSupported);
    EXPECT_EQ(raw.Commit().Code(), Err::NotSupported);
    // This is the base class's overload for portion layers. It can be called on a PSRawDriver
    // because of the using declaration there; the DiskMap override would otherwise hide it.
    EXPECT_EQ(raw.ProcessDisks(PortionMap(), PortionMap()).Code(), Err::NotSupported);
    EXPECT_EQ(raw.GetStoreLocation(), nullptr);
    EXPECT_THROW(raw.Clone(), Fdisk::Error);
    EXPECT_TRUE(disk.memory->TakeLog().empty());
}

// Remembers the driver passed to the raw overload; `seen` stays null if Accept picks another one.
struct RawOnly : PSDriverVisitor {
    using PSDriverVisitor::Visit;
    void Visit(PSRawDriver& d) override { seen = &d; }
    PSRawDriver* seen = nullptr;
};

TEST(PSRawDriverTest, VisitsAsTheRawDriver) {
    PSRawDriver raw;
    RawOnly v;
    raw.Accept(v);
    EXPECT_EQ(v.seen, &raw);
}

// A new image of 4 MiB with what the tool wrote on it.
class FirstSectorIntegration : public ::testing::Test {
protected:
    std::string Image(const std::string& name) {
        const std::string path = dir.File(name);
        ImageFileDisk::Create(path, 8192);
        return path;
    }
    // Opens the image afresh, so the kind comes from what is in the file. The disk is declared
    // first because the location keeps just a pointer to it. The id 1 has no bearing on the kind.
    uint32_t KindOf(const std::string& path) {
        ImageFileDisk disk(path);
        return RawLocation(1, &disk).GetKind();
    }
    TempDir dir;
};

TEST_F(FirstSectorIntegration, KindsOfTheTablesSfdiskWrites) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    const std::string sfdisk = TestSupport::FindTool("sfdisk");
    struct Case {
        const char* type;
        FirstSectorKind kind;
    };
    // The last case has type 83 in both entries: the boot signature is there but no listed type,
    // so the scan ends in the plain kind.
    for (Case c : {Case{"42", FirstSectorDynamic}, Case{"44", FirstSector44},
                   Case{"54", FirstSector54}, Case{"55", FirstSector55},
                   Case{"ee", FirstSectorProtective}, Case{"83", FirstSectorPlain}}) {
        const std::string path = Image(std::string("t") + c.type + ".img");
        // The listed type behind an ordinary partition: the entries are all
        // looked at.
        const std::string script =
            std::string(
                "label: dos\nstart=2048, size=1024, type=83\nstart=4096, size=1024, type=") +
            c.type + "\n";
        // Stops the test if the tool fails: an image left blank also reads as plain, so the 83
        // case would pass without a table.
        ASSERT_EQ(TestSupport::ToolStatus({sfdisk, "--no-reread", "--no-tell-kernel", "-q", path},
                                          script),
                  0)
            << c.type;
        EXPECT_EQ(KindOf(path), uint32_t(c.kind)) << "type " << c.type;
    }
}

TEST_F(FirstSectorIntegration, KindOfAnAppleMapFromParted) {
    if (!TestSupport::RequireTool("parted")) return;
    const std::string parted = TestSupport::FindTool("parted");
    const std::string path = Image("mac.img");
    // The Apple kind needs the label to leave bytes 510 and 511 without the boot signature, which
    // is tested before "ER".
    ASSERT_EQ(TestSupport::ToolStatus({parted, "-s", path, "mklabel", "mac"}), 0);
    EXPECT_EQ(KindOf(path), uint32_t(FirstSectorApple));
}

TEST_F(FirstSectorIntegration, KindOfAnEmptyDisk) {
    // Nothing is written after creation, so neither signature is found and the last return of
    // ClassifyFirstSector is taken.
    EXPECT_EQ(KindOf(Image("zero.img")), uint32_t(FirstSectorPlain));
}

}  // namespace
}  // namespace Fdisk

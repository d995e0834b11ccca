// The Apple scheme driver over maps made by parted: the portions it makes
// from a layer, its edits through property bags and what reaches the disk
// at Commit, read back with partx and parted.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/applept/errors.h"
#include "fdisk/ver2/applept/ps_apple_driver.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/raw/ps_raw_driver.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk;
using ApplePT::ApplePartitionType;
using TestSupport::ImageDisk;
using TestSupport::RunTool;
using TestSupport::TempDir;

constexpr uint64_t kSectors = 65536;  // 32 MiB

#define REQUIRE_PARTED()                                 \
    do {                                                 \
        if (!TestSupport::RequireTool("parted")) return; \
        if (!TestSupport::RequireTool("partx")) return;  \
    } while (0)

// Runs parted in script mode on an image and fails the test on a non-zero status. ASSERT_EQ leaves
// only this helper, so a caller goes on to its next line after a failure here.
void Parted(const std::string& image, std::vector<std::string> args) {
    std::vector<std::string> argv = {"parted", "-s", image};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunTool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

// One map entry in the form that both readers produce, so whole maps compare with one EXPECT_EQ.
// The defaulted comparison takes in all four fields.
struct Row {
    uint64_t start;
    uint64_t sectors;
    std::string type;
    std::string name;
    friend bool operator==(const Row&, const Row&) = default;
};
// Lets gtest print a row when a comparison fails, for example {4096+12288 Apple_HFS 'data'}.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.start << "+" << r.sectors << " " << r.type << " '" << r.name << "'}";
}

// Every map entry in map order, as partx reads it.
std::vector<Row> Partx(const std::string& image) {
    // The column order here is the order in which the loop below picks the fields apart, so the
    // two must change together.
    auto r = RunTool({"partx", "--show", "--noheadings", "-o", "START,SECTORS,TYPE,NAME", image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Row row;
        f >> row.start >> row.sectors >> row.type;
        // The name comes last and may hold spaces, so it takes the rest of the line instead of one
        // word.
        std::getline(f, row.name);
        // Drops the padding before the name. With an empty or all-blank name the search gives
        // npos, and erase then clears the whole string.
        row.name.erase(0, row.name.find_first_not_of(' '));
        rows.push_back(row);
    }
    return rows;
}

// The driver's Apple portions of one disk, in map order of their starts.
std::vector<Row> DriverRows(const PSAppleDriver& driver, uint32_t disk_id) {
    // The disk must be one the driver holds a map for, since the result of GetMap is used without
    // a check. Uncommitted edits show up here too, while Partx sees only what was written.
    std::vector<Row> rows;
    for (const auto& e : driver.GetMap(disk_id)->Entries())
        rows.push_back({e.FirstBlock(), e.BlockCount(), e.Type().Text(), e.Name()});
    return rows;
}

// What a test needs to know of an Apple portion. For a location of another kind found stays false
// and the other fields keep their defaults.
struct AppleInfo {
    uint64_t first = 0, count = 0;
    uint32_t disk_id = 0;
    std::string type;
    bool found = false;
};
AppleInfo Info(const PSPortion& p) {
    // Only the Apple overload is replaced. The using line keeps the base overloads visible, which
    // the override would otherwise hide.
    struct V final : LocationVisitor {
        using LocationVisitor::Visit;
        void Visit(ApplePTLocation& l) override {
            info.first = l.GetStart();
            info.count = l.GetSize();
            info.disk_id = l.GetDiskId();
            auto t = l.GetTypeName();
            // The type name is a fixed-size array that may be filled to its end without a zero, so
            // the length is bounded by the array size.
            info.type = std::string(t.data(), strnlen(t.data(), t.size()));
            info.found = true;
        }
        AppleInfo info;
    } v;
    p.GetLocation().Accept(v);
    return v.info;
}

// Two whole disks: disk 1 with a parted map (one HFS partition), disk 2
// blank. The raw layer is made by hand over them.
class AppleDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTool("parted")) return;
        if (!TestSupport::RequireTool("partx")) return;
        // parted writes the label and the partition into the image file first; the image is then
        // opened for the driver.
        mac_path_ = dir_.File("mac.img");
        ImageDisk::Create(mac_path_, kSectors);
        Parted(mac_path_, {"mklabel", "mac"});
        // Both ends are inclusive: 4096 to 16383 is 12288 sectors. The tests find this partition
        // by its start, 4096, and choose their free and claimed ranges around it.
        Parted(mac_path_, {"mkpart", "data", "hfs+", "4096s", "16383s"});
        mac_ = std::make_unique<ImageDisk>(ImageDisk::Open(mac_path_));
        blank_ = std::make_unique<ImageDisk>(ImageDisk::Create(dir_.File("blank.img"), kSectors));
        // The first argument, 1 here and 2 for the blank disk, is the disk id that the tests pass
        // as Keys::DiskID. The id returned by InsertPortion is another number, naming the raw
        // portion in the layer.
        mac_raw_ = InsertPortion(
            layer_,
            PSPortion(raw_.GetId(), std::make_unique<RawLocation>(1, mac_.get()), false, 0));
        blank_raw_ = InsertPortion(
            layer_,
            PSPortion(raw_.GetId(), std::make_unique<RawLocation>(2, blank_.get()), false, 0));
        // The driver starts each test with the map already read, so changes seen later come from
        // the test's own calls.
        ASSERT_FALSE(driver_.ProcessDisks(PortionMap(), layer_).Failed());
    }

    // The id of the driver's portion that starts at the block on disk 1.
    uint32_t PortionAt(uint64_t first) const {
        // The disk id is compared as well as the start, because portions of disk 2 can begin at
        // the same block once a map has been laid there.
        for (const auto& [id, p] : driver_.GetPortions()) {
            auto info = Info(p);
            if (info.found && info.disk_id == 1 && info.first == first) return id;
        }
        // Records a failure without stopping the test; the caller then carries on with id 0.
        ADD_FAILURE() << "no portion at " << first;
        return 0;
    }

    // Members are destroyed in reverse order, so the order here matters: the layer and the driver
    // go before the disks they were given raw pointers to, and the directory with the images goes
    // last.
    TempDir dir_;
    std::string mac_path_;
    std::unique_ptr<ImageDisk> mac_, blank_;
    PSRawDriver raw_;
    PortionMap layer_;
    uint32_t mac_raw_ = 0, blank_raw_ = 0;
    PSAppleDriver driver_;
    PSDriverFactory factory_{1, 1};
};

TEST_F(AppleDriverTest, EveryEntryBecomesAPortionAndOtherDisksPassUnchanged) {
    const auto rows = Partx(mac_path_);
    ASSERT_EQ(DriverRows(driver_, 1), rows);
    const PortionMap& portions = driver_.GetPortions();
    // One portion for each map entry, free areas and the map's own entry included, plus the blank
    // disk's raw portion.
    ASSERT_EQ(portions.size(), rows.size() + 1);
    // The blank disk is passed on with its id; the mac disk's own portion is gone.
    EXPECT_EQ(portions.count(blank_raw_), 1u);
    EXPECT_EQ(portions.count(mac_raw_), 0u);
    size_t free = 0;
    for (const auto& [id, p] : portions) {
        if (id == blank_raw_) continue;
        auto info = Info(p);
        ASSERT_TRUE(info.found);
        EXPECT_EQ(p.GetDriverId(), driver_.GetId());
        // A portion is empty exactly when its entry is of type Apple_Free; the map's own entry
        // counts as used.
        EXPECT_EQ(p.IsEmpty(), info.type == "Apple_Free") << info.type;
        free += p.IsEmpty();
    }
    EXPECT_GE(free, 1u);

    // The store location names the mac disk and every sector its map takes:
    // the descriptor and each entry's sector.
    auto* store = driver_.GetStoreLocation();
    ASSERT_NE(store, nullptr);
    auto stores = store->GetStorePortions();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores.begin()->first, mac_raw_);
    std::vector<uint64_t> expected;
    // Block 0 is the descriptor and the entries follow, one to a sector, hence the inclusive
    // bound: three entries give sectors 0, 1, 2 and 3.
    for (uint64_t s = 0; s <= rows.size(); ++s) expected.push_back(s);
    EXPECT_EQ(store->GetStoreSectors().at(mac_raw_), expected);
}

TEST_F(AppleDriverTest, CreateInFreeSpaceReachesTheDiskOnlyAtCommit) {
    // The first 32768 bytes hold the descriptor and the map entries, so a write of the map ahead
    // of Commit would change them.
    const auto before = mac_->ReadBytes(0, 64 * 512);
    NamedVars::VarContainer bag;
    bag.Set(AppleKeys::PartitionType, ApplePartitionType("Apple_UNIX_SVR2"));
    bag.Set(Keys::Size, uint64_t(8192));
    // 20480 lies beyond the partition's last sector, 16383, and the new range ends at 28671, well
    // inside the 65536 sectors. The create therefore splits a free area and leaves free space on
    // both sides.
    bag.Set(Keys::Start, uint64_t(20480));
    bag.Set(AppleKeys::FriendlyName, std::string("linux"));
    bag.Set(AppleKeys::Attributes, uint32_t(0x33));
    bag.Set(Keys::DiskID, uint32_t(1));
    auto made = driver_.CreatePortion(bag);
    ASSERT_FALSE(made.error.Failed()) << made.error.Code();
    ASSERT_NE(made.portion_id, 0u);
    EXPECT_EQ(Info(driver_.GetPortions().at(made.portion_id)).first, 20480u);
    EXPECT_TRUE(driver_.HasUncommittedChanges());
    // The edit is visible in the driver's portions by now, but the disk must still hold its old
    // bytes.
    EXPECT_EQ(mac_->ReadBytes(0, 64 * 512), before);

    ASSERT_FALSE(driver_.Commit().Failed());
    EXPECT_FALSE(driver_.HasUncommittedChanges());
    const auto rows = Partx(mac_path_);
    EXPECT_EQ(DriverRows(driver_, 1), rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), Row{20480, 8192, "Apple_UNIX_SVR2", "linux"}),
              rows.end());
    // The id survives a rebuild from the disk.
    PSAppleDriver again;
    // A second driver shares nothing with the first but the raw layer, so the rows it reports must
    // have come from the disk.
    ASSERT_FALSE(again.ProcessDisks(PortionMap(), layer_).Failed());
    EXPECT_EQ(DriverRows(again, 1), rows);
}

TEST_F(AppleDriverTest, RefusedCreatesLeaveTheMapAsItWas) {
    const auto rows = DriverRows(driver_, 1);
    // The second range, 5000 to 5099, falls within the partition at 4096 to 16383. The third
    // starts at 65526 and would end at 65625, past the last sector, 65535.
    struct Case {
        const char* what;
        uint32_t disk;
        uint64_t start, size;
        uint32_t code;
    } cases[] = {
        {"disk without a map", 2, 20480, 100, ApplePT::Err::NoMapForDisk},
        {"inside the partition", 1, 5000, 100, ApplePT::Err::RangeClaimedTwice},
        {"past the disk", 1, kSectors - 10, 100, ApplePT::Err::RangeClaimedTwice},
    };
    for (const auto& c : cases) {
        NamedVars::VarContainer bag;
        bag.Set(AppleKeys::PartitionType, ApplePartitionType("Apple_HFS"));
        bag.Set(Keys::Size, c.size);
        bag.Set(Keys::Start, c.start);
        bag.Set(AppleKeys::FriendlyName, std::string("x"));
        bag.Set(AppleKeys::Attributes, uint32_t(0));
        bag.Set(Keys::DiskID, c.disk);
        auto made = driver_.CreatePortion(bag);
        EXPECT_TRUE(made.error.Failed()) << c.what;
        // Only the case without a map has its exact code checked. The two range cases need to
        // fail, with whatever code.
        if (c.code != ApplePT::Err::RangeClaimedTwice) {
            EXPECT_EQ(made.error.Code(), c.code) << c.what;
        }
        EXPECT_EQ(made.portion_id, 0u) << c.what;
        // Compared after each case, so a refused create that left a partial split behind is pinned
        // to the case that caused it.
        EXPECT_EQ(DriverRows(driver_, 1), rows) << c.what;
    }
    // A refused create must not mark the driver as changed either, or a later Commit would have
    // something to write.
    EXPECT_FALSE(driver_.HasUncommittedChanges());
}

TEST_F(AppleDriverTest, AMissingKeyLeavesAsTheBagsError) {
    NamedVars::VarContainer bag;
    bag.Set(AppleKeys::PartitionType, ApplePartitionType("Apple_HFS"));
    bag.Set(Keys::Size, uint64_t(100));
    try {
        // A bag that lacks a key makes the call throw; it does not come back in the result's error
        // field as a refused range does. Callers have to handle both ways.
        driver_.CreatePortion(bag);
        FAIL() << "a create without Start went through";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::ParameterMissing);
    }
    // The partition-type key of another type is the bag's type error.
    NamedVars::VarContainer wrong;
    wrong.Set(NamedVars::Key<uint32_t>{"PartitionType"}, uint32_t(7));
    EXPECT_THROW(driver_.CreatePortion(wrong), NamedVars::Error);
}

TEST_F(AppleDriverTest, DeleteLeavesOneFreePortionInPlaceOfThePartition) {
    const uint32_t hfs = PortionAt(4096);
    NamedVars::VarContainer bag;
    bag.Set(Keys::PortionID, hfs);
    ASSERT_FALSE(driver_.DeletePortion(bag).Failed());
    // The portion is gone from the driver at once, before Commit.
    EXPECT_EQ(driver_.GetPortions().count(hfs), 0u);
    ASSERT_FALSE(driver_.Commit().Failed());
    const auto rows = Partx(mac_path_);
    EXPECT_EQ(DriverRows(driver_, 1), rows);
    // The HFS partition was the only data entry, so once it is deleted nothing but the map's own
    // entry and free space may remain.
    for (const auto& r : rows)
        EXPECT_TRUE(r.type == "Apple_partition_map" || r.type == "Apple_Free") << r;

    // An id the driver does not hold.
    NamedVars::VarContainer gone;
    gone.Set(Keys::PortionID, hfs);
    // The id was valid until the delete above. An unknown id comes back as a returned error, not
    // as an exception.
    EXPECT_EQ(driver_.DeletePortion(gone).Code(), ApplePT::Err::NoSuchEntry);
}

TEST_F(AppleDriverTest, ChangeTouchesOnlyWhatTheBagNames) {
    const uint32_t hfs = PortionAt(4096);
    const auto rows = DriverRows(driver_, 1);
    NamedVars::VarContainer bag;
    bag.Set(Keys::PortionID, hfs);
    bag.Set(Keys::Start, uint64_t(4096));  // the same start, no size: no move
    bag.Set(AppleKeys::FriendlyName, std::string("renamed"));
    ASSERT_FALSE(driver_.ChangePortion(bag).Failed());
    ASSERT_FALSE(driver_.Commit().Failed());
    // The expected map is the old one with a single name replaced, so a changed start, size, type
    // or neighbouring entry also fails the comparison.
    auto expected = rows;
    for (auto& r : expected)
        if (r.start == 4096) r.name = "renamed";
    EXPECT_EQ(Partx(mac_path_), expected);
    EXPECT_EQ(PortionAt(4096), hfs);  // allocated portions keep their ids
}

// After a move the portion's window is onto the entry's new extent: I/O
// through the old window would land on sectors that are now free space.
TEST_F(AppleDriverTest, AMovedPortionReadsItsNewSectors) {
    const uint32_t hfs = PortionAt(4096);
    const char marker[] = "new place";
    // Written through the whole disk at sector 30000, which is free space at this point. The
    // marker's ten bytes include the closing zero.
    mac_->WriteBytes(30000ull * 512, marker, sizeof marker);
    NamedVars::VarContainer bag;
    bag.Set(Keys::PortionID, hfs);
    bag.Set(Keys::Start, uint64_t(30000));
    // The new range, 30000 to 34095, does not touch the old one. Size shrinks from 12288 to 4096
    // sectors, so an old window shows by its length as well as by its data.
    bag.Set(Keys::Size, uint64_t(4096));
    bag.Set(AppleKeys::PartitionType, ApplePartitionType("Apple_UNIX_SVR2"));
    ASSERT_FALSE(driver_.ChangePortion(bag).Failed());
    const PSPortion& moved = driver_.GetPortions().at(hfs);
    auto info = Info(moved);
    EXPECT_EQ(info.first, 30000u);
    EXPECT_EQ(info.count, 4096u);
    EXPECT_EQ(info.type, "Apple_UNIX_SVR2");
    std::vector<uint8_t> sector(512);
    // Sector 0 of the portion's own disk must now be sector 30000 of the whole disk, before any
    // Commit.
    ASSERT_FALSE(moved.GetDisk()->IoOp(SimpleDisk::kRead, 0, sector.data(), 1).Failed());
    EXPECT_EQ(std::memcmp(sector.data(), marker, sizeof marker), 0);
    EXPECT_EQ(moved.GetDisk()->SectorCount(), 4096u);

    ASSERT_FALSE(driver_.Commit().Failed());
    EXPECT_EQ(Partx(mac_path_), DriverRows(driver_, 1));

    // A move into the partition's own map entry is refused and nothing moves.
    NamedVars::VarContainer bad;
    bad.Set(Keys::PortionID, hfs);
    // Sector 1 holds the first map entry, so it is already claimed. The bag gives no size, which
    // makes this a change of start alone.
    bad.Set(Keys::Start, uint64_t(1));
    EXPECT_TRUE(driver_.ChangePortion(bad).Failed());
    EXPECT_EQ(Info(driver_.GetPortions().at(hfs)).first, 30000u);
}

TEST_F(AppleDriverTest, DeployLaysAMapThatCommitWrites) {
    PortionMap disks;
    // Only the blank disk is handed over, so the map on disk 1 must stay as it is.
    disks.emplace(blank_raw_, layer_.at(blank_raw_));
    const size_t before = driver_.GetPortions().size();
    ASSERT_FALSE(driver_.Deploy(factory_, PortionMap(), disks, NamedVars::VarContainer()).Failed());
    // The map's own entry and the free area, next to what was there; the
    // blank disk's raw portion is still passed on until the next refresh.
    size_t on_disk2 = 0;
    for (const auto& [id, p] : driver_.GetPortions())
        on_disk2 += Info(p).found && Info(p).disk_id == 2;
    EXPECT_EQ(on_disk2, 2u);
    EXPECT_EQ(driver_.GetPortions().size(), before + 2);
    // The new map exists only in the driver so far: the first eight sectors of the disk are still
    // zero.
    EXPECT_EQ(blank_->ReadBytes(0, 4096), std::vector<uint8_t>(4096, 0));

    // A create names the new map by the disk id before any refresh.
    NamedVars::VarContainer bag;
    bag.Set(AppleKeys::PartitionType, ApplePartitionType("Apple_HFS"));
    bag.Set(Keys::Size, uint64_t(2048));
    bag.Set(Keys::Start, uint64_t(8192));
    bag.Set(AppleKeys::FriendlyName, std::string("fresh"));
    bag.Set(AppleKeys::Attributes, uint32_t(0));
    bag.Set(Keys::DiskID, uint32_t(2));
    ASSERT_FALSE(driver_.CreatePortion(bag).error.Failed());
    ASSERT_FALSE(driver_.Commit().Failed());
    EXPECT_EQ(Partx(blank_->Path()), DriverRows(driver_, 2));
    // With -m parted prints colon-separated fields, one of them the label type, so :mac: shows
    // that parted accepts the new map as an Apple one.
    auto r = RunTool({"parted", "-s", "-m", blank_->Path(), "unit", "s", "print"});
    EXPECT_NE(r.out.find(":mac:"), std::string::npos) << r.out << r.err;
}

TEST_F(AppleDriverTest, RemoveWipesOnceAtCommit) {
    PortionMap disks;
    disks.emplace(mac_raw_, layer_.at(mac_raw_));
    // A copy, not a reference, so that the size from before the Remove can be compared afterwards.
    const auto portions = driver_.GetPortions();
    ASSERT_FALSE(driver_.Remove(factory_, PortionMap(), disks, NamedVars::VarContainer()).Failed());
    EXPECT_EQ(driver_.GetPortions().size(), portions.size());  // not rebuilt
    // The start of the descriptor is still on the disk, as the wipe waits for Commit.
    EXPECT_NE(mac_->ReadBytes(0, 2), std::vector<uint8_t>(2, 0));
    ASSERT_FALSE(driver_.Commit().Failed());
    // Two sectors are checked: the descriptor in sector 0 and the first map entry in sector 1.
    EXPECT_EQ(mac_->ReadBytes(0, 1024), std::vector<uint8_t>(1024, 0));
    EXPECT_NE(
        RunTool({"parted", "-s", "-m", mac_path_, "unit", "s", "print"}).out.find(":unknown:"),
        std::string::npos);

    // A table laid on the disk since must survive the next commit.
    Parted(mac_path_, {"mklabel", "msdos"});
    const auto laid = mac_->ReadBytes(0, 1024);
    // The first Commit must have dropped the pending wipe. If it were kept, this call would zero
    // the new table.
    ASSERT_FALSE(driver_.Commit().Failed());
    EXPECT_EQ(mac_->ReadBytes(0, 1024), laid);
}

TEST(AppleDriverRegistry, TheSchemeNameMakesThisDriver) {
    RegisterAppleDriver();
    auto driver = MakeSchemeDriver("Apple");
    // The registry hands out a base driver, so the concrete type is found by which Visit overload
    // it calls.
    struct V final : PSDriverVisitor {
        using PSDriverVisitor::Visit;
        void Visit(PSAppleDriver&) override { apple = true; }
        bool apple = false;
    } v;
    driver->Accept(v);
    EXPECT_TRUE(v.apple);
    // The registry outlasts this test, so the entry is overwritten with an empty maker to keep the
    // registration from reaching other tests.
    RegisterSchemeDriver("Apple", DriverMaker());
}

}  // namespace

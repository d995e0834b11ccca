// The bridge to the disk model: Build makes one volume per used head-layer
// portion with the geometry of its disk; GPT partitions (not the reserved
// one) and healthy or redundancy-less dynamic volumes become easy volumes;
// through the disk model's own rebuild a volume handler reads the portion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/disk_model_link.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/local_computer.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/old_volume.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "processor/trace.h"
#include "processor/utilities_guid.h"
#include "storage/da_computer.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace Fdisk {
namespace {

using namespace TestSupport;

// A disk of the disk model in memory.
class MemStdDisk final : public plain_disk {
public:
    MemStdDisk(da_computer* owner, uint64_t sectors) : plain_disk(owner), data(sectors * 512) {
        set_sector_size(512);
        SetUp(512, sectors - 1, Geometry{63, 254, 0});
        present = 1;
        // Marks every sector with its own number modulo 256 in its first byte, so a test can tell
        // from one read which sector it reached: sector 7 holds 7, sector 301 holds 301 - 256 =
        // 45.
        for (size_t i = 0; i < data.size(); i += 512) data[i] = uint8_t(i / 512);
    }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        // Any other kind of request succeeds without touching the data or checking the range.
        if (kind != kRead && kind != kWrite) return Common::Error();
        // A request may end exactly at the last sector: on 100 sectors, first 99 with count 1
        // passes and count 2 fails.
        if (first + count > SectorCount())
            return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
        uint8_t* at = data.data() + first * 512;
        if (kind == kRead)
            std::memcpy(buffer, at, count * 512);
        else
            std::memcpy(at, buffer, count * 512);
        return Common::Error();
    }
    std::vector<uint8_t> data;
};

// Global because Sink is registered as a plain function and has no object to write to. LogCapture
// empties it at its start, so a test sees its own lines.
std::vector<std::string> g_lines;
void Sink(int32_t, uint32_t module, uint32_t, const char16_t* text) {
    // Lines of other modules are dropped, so the tests match against module 16 alone.
    if (module == 16) g_lines.push_back(Processor::String(text).ToUtf8());
}
struct LogCapture {
    // The old level is read in the initializer, before the body raises it to Debug, so the
    // destructor can put it back. Construct this ahead of the code whose lines are wanted.
    LogCapture() : level(Processor::Trace::getLevel()) {
        g_lines.clear();
        Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        Processor::Trace::addSink(&Sink, nullptr, nullptr);
    }
    ~LogCapture() {
        Processor::Trace::removeSink(&Sink);
        Processor::Trace::setLevel(level);
    }
    // Matches a whole line, not a part of one; a test that knows just the beginning has to search
    // g_lines itself.
    bool Has(const std::string& line) const {
        return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
    }
    int32_t level;
};

// Parses into the processor's Guid and copies its 16 bytes into the partition manager's own type.
// A text that does not parse marks the test as failed but does not stop it.
Guid GuidOf(const char* text) {
    Processor::Guid g;
    EXPECT_TRUE(ParseGuid(g, text));
    Guid out;
    std::memcpy(out.bytes, g.bytes, 16);
    return out;
}
const char* const kReserved = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
// One test also looks for this text in a log line, so its capitals and dashes have to stay as the
// log prints them.
const char* const kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B9E6C5E8";

// The link over the stage set it makes, with the disk model's disks.
struct LinkScope {
    // The set comes first, then the computer in it, then the disks for that computer. The list
    // holds plain pointers, so tests declare their disks before the scope and the scope is
    // destroyed first.
    explicit LinkScope(std::vector<stddisk*> disks) : link(DiskModelLink()) {
        link.create_stage_set();
        link.make_computer();
        link.set_old_disk_list(disks);
    }
    ~LinkScope() { link.drop_stage_set(); }
    // Looks the computer up by the current ids on each call instead of keeping a reference. The
    // cast is unchecked and relies on make_computer having made a LocalComputer.
    LocalComputer& computer() {
        Stage& stage = Master::GetStage(Master::GetCurrentStageId());
        return static_cast<LocalComputer&>(stage.GetComputer(stage.GetCurrentComputerId()));
    }
    // Copies out the link's easy volumes in index order; an index the link refuses marks the test
    // as failed and leaves that entry as constructed.
    std::vector<easy_volume_info> EasyVolumes() {
        std::vector<easy_volume_info> out(link.volume_count());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(link.volume(i, &out[i]));
        return out;
    }
    partition_manager_link& link;
};

// Replaces each raw portion by the partitions the test lists.
struct Part {
    // In sectors, counted from the start of the disk.
    uint64_t start, size;
    const char* type;
};
// The list is captured by value because the script runs later, during a refresh, when the caller's
// vector is gone.
ScriptedDriver::Script GptOf(std::vector<Part> parts) {
    return {.process = [parts](uint32_t driver, const PortionMap&, const PortionMap& head) {
        PortionMap out;
        // Numbers the partitions across all disks of one run, so two disks do not share a unique
        // id. It restarts at 0 with the next run, which gives the same layout the same ids again.
        uint8_t n = 0;
        for (const auto& [id, p] : head) {
            GetRawLocationVisitor raw;
            p.GetLocation().Accept(raw);
            // Portions that are already partitions keep their id and pass through, so a run over a
            // head layer without raw portions changes nothing.
            if (!raw.found) {
                out.emplace(id, p);
                continue;
            }
            for (const Part& part : parts) {
                Guid unique;
                unique.bytes[0] = ++n;
                // The new location takes over the raw portion's device, so the partition reads the
                // same disk. The false marks it as used; the free-space test passes true there.
                InsertPortion(out, PSPortion(driver,
                                             std::make_unique<GptLocation>(
                                                 raw.disk_id, part.start, part.size, unique,
                                                 GuidOf(part.type), p.GetLocation().GetDisk()),
                                             false, 0));
            }
        }
        return out;
    }};
}

TEST(BridgeBuildTest, TheDiskListKeyIsTheDiskModels) {
    // Compares the characters, not the pointers: the two sides each give the key's name, and a
    // difference would keep one from finding what the other stored.
    EXPECT_STREQ(Keys::OldDiskListKey.name, OldDiskListKey());
}

TEST(BridgeBuildTest, ARawDiskIsOneVolumeOverTheWholeDisk) {
    MemStdDisk a(nullptr, 2000), b(nullptr, 3000);
    // Opened before the link scope so that lines logged while the set is made are caught too.
    LogCapture log;
    LinkScope s({&a, &b});
    s.link.refresh_computer();
    const Computer::Volumes& volumes = s.computer().GetVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    std::vector<uint64_t> last;
    for (const auto& [id, v] : volumes) {
        SimpleDisk* state = v->GetSimpleDisk();
        last.push_back(state->LastSector());
        EXPECT_EQ(state->SectorSize(), 512u);
        // This is the head limit MemStdDisk was set up with, so the volume took its disk's
        // geometry.
        EXPECT_EQ(state->GetGeometry().max_head, 254);
        EXPECT_EQ(v->Properties().Get(Keys::StageID), Master::GetCurrentStageId());
    }
    // Volumes come in id order, here the order of the disk list; 2000 and 3000 sectors end at 1999
    // and 2999.
    EXPECT_EQ(last, (std::vector<uint64_t>{1999, 2999}));
    // The state reads the disk's sectors.
    std::vector<uint8_t> buf(512);
    ASSERT_FALSE(volumes.begin()->second->GetSimpleDisk()->Read(7, buf.data(), 1).Failed());
    // The volume starts at sector 0 of the first disk, so its sector 7 is the disk's sector 7,
    // marked with 7.
    EXPECT_EQ(buf[0], 7);
    EXPECT_TRUE(log.Has("Retreiving Fdisk ver1 disk set to Fdisk ver2 disk set..."));
    EXPECT_TRUE(log.Has("Generate Raw Volume disk = " + std::to_string(a.disk_number) + " [2000]"));
    EXPECT_TRUE(s.EasyVolumes().empty()) << "a raw disk is no easy volume";
}

TEST(BridgeBuildTest, FreeSpaceGivesNoVolume) {
    MemStdDisk a(nullptr, 100);
    // Turns a raw disk into one MBR portion of all 100 sectors with the empty flag set, which
    // leaves no used portion to make a volume from.
    auto all_free = [](uint32_t driver, const PortionMap&, const PortionMap& head) {
        PortionMap out;
        for (const auto& [id, p] : head) {
            GetRawLocationVisitor raw;
            p.GetLocation().Accept(raw);
            if (!raw.found)
                out.emplace(id, p);
            else
                InsertPortion(
                    out, PSPortion(driver,
                                   std::make_unique<MbrLocation>(raw.disk_id, 0, 100, 100, 0, 0,
                                                                 p.GetLocation().GetDisk()),
                                   true, 0));
        }
        return out;
    };
    ScriptedScheme mbr("MBR", {.process = all_free});
    LogCapture log;
    LinkScope s({&a});
    s.link.refresh_computer();
    EXPECT_TRUE(s.computer().GetVolumes().empty());
    // Shows that volume generation did run, so the empty list above is its result and not a
    // skipped step.
    EXPECT_TRUE(log.Has("Generating Volumes..."));
}

TEST(BridgeBuildTest, TheReservedGptPartitionIsAVolumeButNoEasyVolume) {
    MemStdDisk a(nullptr, 4000);
    // The two ranges do not touch: the reserved one covers sectors 34 to 133, the data one 2048 to
    // 3071.
    ScriptedScheme gpt("GPT", GptOf({{34, 100, kReserved}, {2048, 1024, kBasicData}}));
    LogCapture log;
    LinkScope s({&a});
    s.link.refresh_computer();
    EXPECT_EQ(s.computer().GetVolumes().size(), 2u);
    std::vector<easy_volume_info> easy = s.EasyVolumes();
    ASSERT_EQ(easy.size(), 1u);
    ASSERT_EQ(easy[0].locations.size(), 1u);
    EXPECT_EQ(easy[0].locations[0].disk_number, a.disk_number);
    EXPECT_EQ(easy[0].locations[0].start, 2048u);
    EXPECT_EQ(easy[0].locations[0].size, 1024u);
    EXPECT_TRUE(easy[0].has_guid);
    // A partition is one plain extent of its disk, so no separate device is needed to reach it.
    EXPECT_EQ(easy[0].dynamic, nullptr);
    EXPECT_TRUE(log.Has("Gen GptVol[" + std::to_string(a.disk_number) + ", 2048, 1024, " +
                        kBasicData + "]"));
}

// Dynamic volumes over the first disk; each extent list and state as given.
struct DynamicVolume {
    // The tests below expect easy volumes for 1 and 2 and none for 3.
    uint32_t state;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // start, size
};
// Unlike GptOf this keeps the whole head layer, the raw disk included, and adds the volumes to it.
// It needs at least one raw portion, since it takes the disk from the first without checking.
ScriptedDriver::Script LdmOf(std::vector<DynamicVolume> volumes) {
    return {.process = [volumes](uint32_t driver, const PortionMap& raw, const PortionMap& head) {
        PortionMap out = head;
        GetRawLocationVisitor disk;
        raw.begin()->second.GetLocation().Accept(disk);
        SimpleDisk* device = raw.begin()->second.GetLocation().GetDisk();
        uint8_t n = 0;
        for (const DynamicVolume& v : volumes) {
            LdmExtentMap extents;
            uint64_t size = 0;
            for (const auto& [start, length] : v.extents) {
                // The key is the number of extents so far, giving 0, 1 and so on. The running size
                // is stored before this extent is added to it, so it is the extent's offset in the
                // volume: {300, 50} and {400, 30} get offsets 0 and 50, and the total is 80.
                extents[uint32_t(extents.size())] =
                    LdmVolumeExtent{disk.disk_id, start, length, size, 0, 0, 0, 3};
                size += length;
            }
            // Stands in for the volume's device: the first extent's window.
            auto dev = std::make_shared<ContiguousDisk>(device, v.extents[0].first, size);
            auto location = std::make_unique<LdmLocation>(extents, dev);
            Guid g;
            // Sets each volume apart by its last GUID byte, counted from 1 again in every run.
            g.bytes[15] = ++n;
            location->SetVolumeGuid(g);
            location->SetState(v.state);
            location->SetSize(size);
            InsertPortion(out, PSPortion(driver, std::move(location), false, 0));
        }
        return out;
    }};
}

TEST(BridgeBuildTest, DynamicVolumesByStateAndExtentCount) {
    MemStdDisk a(nullptr, 4000);
    ScriptedScheme ldm("LDM",
                       LdmOf({{3, {{100, 50}}}, {1, {{200, 50}}}, {2, {{300, 50}, {400, 30}}}}));
    LinkScope s({&a});
    s.link.refresh_computer();
    // The volume in state 3 is counted here too; it is left out later, when easy volumes are
    // chosen.
    EXPECT_EQ(s.computer().GetVolumes().size(), 4u) << "the raw disk and three dynamic volumes";
    std::vector<easy_volume_info> easy = s.EasyVolumes();
    // The state 1 volume comes first, then the state 2 volume with its two extents.
    ASSERT_EQ(easy.size(), 2u) << "a failed volume is not shown";
    EXPECT_EQ(easy[0].locations.size(), 1u);
    EXPECT_EQ(easy[0].dynamic, nullptr) << "one extent is reached directly";
    ASSERT_EQ(easy[1].locations.size(), 2u);
    EXPECT_EQ(easy[1].locations[1].start, 400u);
    ASSERT_NE(easy[1].dynamic, nullptr);
    uint64_t size = 0;
    SimpleDisk* device = easy[1].dynamic->open_plex_disk(&size);
    EXPECT_EQ(size, 80u);
    std::vector<uint8_t> buf(512);
    ASSERT_FALSE(device->Read(1, buf.data(), 1).Failed());
    EXPECT_EQ(buf[0], uint8_t(301));
}

TEST(BridgeBuildTest, DynamicVolumeCylindersRoundUp) {
    struct Case {
        uint64_t size, max_cylinder;
    };
    // The values fit the last sector number divided by 255 * 63 = 16065 and rounded up: 16064 and
    // 16065 both give 1, while 16066 gives 2.
    for (Case c : {Case{16065, 1}, Case{16066, 1}, Case{16067, 2}}) {
        MemStdDisk a(nullptr, 20000);
        ScriptedScheme ldm("LDM", LdmOf({{1, {{0, c.size}}}}));
        LinkScope s({&a});
        s.link.refresh_computer();
        // LdmOf leaves the raw disk's portion in place and adds its own after it, so the dynamic
        // volume is the last entry.
        const Fdisk::Volume& v = *std::prev(s.computer().GetVolumes().end())->second;
        SimpleDisk* state = const_cast<Fdisk::Volume&>(v).GetSimpleDisk();
        EXPECT_EQ(state->GetGeometry().max_cylinder, c.max_cylinder) << c.size;
        // Not the disk's 254: a dynamic volume has a geometry of its own.
        EXPECT_EQ(state->GetGeometry().max_head, 255);
        EXPECT_EQ(state->LastSector(), c.size - 1);
    }
}

TEST(BridgeBuildTest, AppleAndRaidVolumesHaveTheirOwnSize) {
    MemStdDisk a(nullptr, 4000);
    // Shared with the script's lambda, so the member disks live on after the run that makes them.
    auto members = std::make_shared<std::vector<std::shared_ptr<MemDisk>>>();
    auto apple_and_md = [members](uint32_t driver, const PortionMap&, const PortionMap& head) {
        PortionMap out;
        bool found = false;
        for (const auto& [id, p] : head) {
            GetRawLocationVisitor raw;
            p.GetLocation().Accept(raw);
            if (!raw.found) {
                out.emplace(id, p);
                continue;
            }
            found = true;
            InsertPortion(
                out, PSPortion(driver,
                               std::make_unique<ApplePTLocation>(raw.disk_id, 64, 1000, "Apple_HFS",
                                                                 p.GetLocation().GetDisk()),
                               false, 0));
        }
        // Without a raw portion the map goes back as it came, so a later run over this script's
        // own output does not add a second array.
        if (!found) return out;
        MDMemberDisks disks;
        std::vector<MDMember> list;
        for (uint32_t i = 0; i < 2; ++i) {
            members->push_back(std::make_shared<MemDisk>(256));
            // Members are filed under ids 1 and 2, and the list entry below names the same id next
            // to its index from 0.
            disks[i + 1] = members->back();
            list.push_back(MDMember{int32_t(i), i + 1, 0, 256, 0});
        }
        InsertPortion(out, PSPortion(driver,
                                     std::make_unique<MDLocation>(2, 256, Guid(), 1, disks, list,
                                                                  64, 0, 512, 0, nullptr),
                                     false, 0));
        return out;
    };
    ScriptedScheme apple("Apple", {.process = apple_and_md});
    LinkScope s({&a});
    s.link.refresh_computer();
    std::vector<uint64_t> sizes;
    for (const auto& [id, v] : s.computer().GetVolumes())
        sizes.push_back(v->GetSimpleDisk()->SectorCount());
    // The Apple partition has 1000 of the disk's 4000 sectors, and the array has the 256 it was
    // given, not the 512 its members add up to.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1000, 256}));
}

TEST(BridgeBuildTest, AVolumeOutlivesALayerRebuild) {
    MemStdDisk a(nullptr, 100);
    LinkScope s({&a});
    s.link.refresh_computer();
    // Taken before the layers are cleared, so the read below goes through the very same volume and
    // would fail if its state depended on a portion of the old layer.
    Fdisk::Volume& v = *s.computer().GetVolumes().begin()->second;
    s.computer().GetManager().Clear();
    std::vector<uint8_t> buf(512);
    ASSERT_FALSE(v.GetSimpleDisk()->Read(3, buf.data(), 1).Failed());
    EXPECT_EQ(buf[0], 3);
}

// Hands the rebuild a real vol_handler, whose bound disk, first sector and size the tests can then
// inspect.
class volume_computer final : public plain_computer {
public:
    vol_handler* make_volume_handler() override { return new vol_handler(kLockExclusiveWrite); }
};

TEST(BridgeDiskModelTest, TheDiskModelsRebuildShowsTheEasyVolumesOnce) {
    // The link is global state; the test resets it to null at its end so that later tests do not
    // find it installed.
    InstallDiskModelLink();
    auto* c = new volume_computer;
    register_computer(c);  // the disk model finds the disk of an extent here
    auto* disk = new MemStdDisk(c, 4000);
    c->disks.push_back(disk);
    c->easy_volumes = new disk_easy_vol(c);
    // The easy-volume holder is reachable in two ways, through its own field and as an entry among
    // the computer's disks.
    c->disks.push_back(c->easy_volumes);
    ScriptedScheme gpt("GPT", GptOf({{2048, 1024, kBasicData}}));
    {
        LogCapture log;
        DiskModelLink().create_stage_set();
        DiskModelLink().make_computer();
        // The disks are not listed by hand as in LinkScope: the rebuild takes them from the
        // computer it is given.
        rebuild_partition_manager_set(c);
        holder_list& fresh = c->easy_volumes->new_list();
        ASSERT_EQ(fresh.size(), 1u);
        vol_handler* vh = fresh.first->handler();
        ASSERT_NE(vh, nullptr);
        // The handler is bound to the partition's extent of the disk.
        EXPECT_EQ(vh->bound_number, disk->number());
        EXPECT_EQ(vh->first_sector, 2048u);
        EXPECT_EQ(vh->SectorCount(), 1024u);
        // The same layout again must reuse the volume: the list stays at one entry, and the log
        // tells of a handler being reassigned.
        rebuild_partition_manager_set(c);
        EXPECT_EQ(c->easy_volumes->new_list().size(), 1u);
        EXPECT_TRUE(std::any_of(g_lines.begin(), g_lines.end(), [](const std::string& l) {
            // True when the line begins with this text; what follows it differs from run to run
            // and is not compared.
            return l.rfind("Reassign VolHandler for easy_volume ", 0) == 0;
        }));
    }
    // The set is dropped while the link is still installed and the computer's disks still exist;
    // the computer is released last.
    DiskModelLink().drop_stage_set();
    SetPartitionManagerLink(nullptr);
    c->release();
}

// A computer other than the local one (a planned layout) rebuilds in a set
// of its own: its GPT partition becomes its easy volume also when no local
// computer is there, and while one is, the local computer's set keeps its
// own disks and volumes.
TEST(BridgeDiskModelTest, APlannedLayoutRebuildsInASetOfItsOwn) {
    InstallDiskModelLink();
    // Builds a registered computer with one disk and an empty easy-volume list, and returns the
    // disk as well so that its number can be compared.
    auto make = [](uint64_t sectors) {
        auto* c = new volume_computer;
        register_computer(c);
        auto* disk = new MemStdDisk(c, sectors);
        c->disks.push_back(disk);
        c->easy_volumes = new disk_easy_vol(c);
        c->disks.push_back(c->easy_volumes);
        return std::pair{c, disk};
    };
    auto [planned, planned_disk] = make(4000);
    ScriptedScheme gpt("GPT", GptOf({{2048, 1024, kBasicData}}));
    {
        LogCapture log;
        // No local computer, no stage set: the planned layout makes its own.
        ASSERT_FALSE(Master::Exists());
        rebuild_partition_manager_set(planned);
        ASSERT_EQ(planned->easy_volumes->new_list().size(), 1u);
        vol_handler* vh = planned->easy_volumes->new_list().first->handler();
        ASSERT_NE(vh, nullptr);
        EXPECT_EQ(vh->bound_number, planned_disk->number());
        EXPECT_FALSE(Master::Exists()) << "the set made for the rebuild is gone";

        // Given 5000 sectors against the planned 4000, so the size read at the end tells whose
        // disk the local set holds.
        auto [local, local_disk] = make(5000);
        set_local_computer_instance(local);
        DiskModelLink().create_stage_set();
        DiskModelLink().make_computer();
        rebuild_partition_manager_set(local);
        // Runs after the local rebuild on purpose: had it worked in the local set, the checks
        // below would find the planned disk or its volume there.
        rebuild_partition_manager_set(planned);
        EXPECT_EQ(planned->easy_volumes->new_list().size(), 1u);
        // The local set still holds the local disk and its volume.
        ASSERT_EQ(DiskModelLink().volume_count(), 1u);
        easy_volume_info v;
        ASSERT_TRUE(DiskModelLink().volume(0, &v));
        ASSERT_EQ(v.locations.size(), 1u);
        // Both layouts have the same partition, so the disk number is what tells the two volumes
        // apart.
        EXPECT_EQ(v.locations[0].disk_number, local_disk->number());
        Stage& stage = GetStage(Master::GetCurrentStageId());
        const Computer& pm = stage.GetComputer(stage.GetCurrentComputerId());
        ASSERT_EQ(pm.GetDisks().size(), 1u);
        EXPECT_EQ(pm.GetDisks().begin()->second->GetSimpleDisk()->SectorCount(), 5000u);
        // Cleared before the release below, so that the global pointer does not outlast the
        // computer.
        set_local_computer_instance(nullptr);
        DiskModelLink().drop_stage_set();
        local->release();
    }
    SetPartitionManagerLink(nullptr);
    planned->release();
}

}  // namespace
}  // namespace Fdisk

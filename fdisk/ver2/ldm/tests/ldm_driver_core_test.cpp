// The driver without its framework: databases loaded from built disks
// become volume portions whose devices reach the right sectors, and
// requests are checked, reach the database operations and are written
// only when asked, a write that failed being reported.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_driver_core.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm/tests/volume_kit.h"

namespace {

using namespace LdmTest;
using namespace Fdisk;
namespace DT = LdmDiskType;
using Bag = NamedVars::VarContainer;

const char* kGuidA = LdmTest::kStripedGuidA;
const char* kGuidB = LdmTest::kStripedGuidB;
const char* kOtherGroup = "99999999-8888-7777-6666-0000000000ff";

// Records every call; the operation named in fail_on refuses. The volume
// operations change the records the way the real ones would, as far as the
// driver looks at them.
struct FakeOps : Ldm::DatabaseOperations {
    // The names in the order of the calls. The tests compare the whole list, so an extra, missing
    // or misplaced call fails them.
    std::vector<std::string> calls;
    std::string fail_on;
    // What the core passed on in the latest request, after it turned disk ids into record ids.
    Ldm::SpaceRequests last_space;
    uint64_t last_size = 0;

    // The name is recorded before the refusal, so a refused operation is still in the list. An
    // empty fail_on matches no name and lets everything succeed.
    Common::Error Call(const std::string& name) {
        calls.push_back(name);
        if (name == fail_on) return Common::Error(COMMON_HERE, LdmErr::kNoSpace, "refused");
        return Common::Error();
    }
    Common::Error CreateVolume(LdmDiskGroup& g, uint32_t, uint64_t size, uint32_t, uint64_t,
                               const Ldm::SpaceRequests& space, uint32_t,
                               uint32_t& portion_id) override {
        // Kept before the call can refuse, so a test can look at the space of a refused request
        // too.
        last_space = space;
        if (Common::Error e = Call("CreateVolume"); e.Failed()) return e;
        // The three records get consecutive ids: with r taken from the group, the volume is r, the
        // plex r + 1 and the sub-disk r + 2.
        uint64_t rid = g.TakeRid();
        // Adds one record with a fresh object id to the group and moves on to the next record id.
        // The group owns the record; the returned pointer serves to fill in the rest.
        auto make = [&](uint8_t type, const std::string& name) {
            auto r = std::make_unique<LdmRecord>(1);
            r->type = type;
            r->revision = 3;
            r->SetRid(rid++);
            r->SetName(name);
            r->object_id = IdObject().GetId();
            return g.AddRecord(std::move(r));
        };
        LdmRecord* v = make(LdmRecordType::kVolume, "Volume9");
        v->volume.vol_size = size;
        v->volume.SetStateText("ACTIVE");
        // Gives the volume a GUID that is not zero, the bytes 0xA0 to 0xAF.
        for (int i = 0; i < 16; ++i) v->volume.guid[i] = uint8_t(0xA0 + i);
        LdmRecord* p = make(LdmRecordType::kPlex, "Volume9-01");
        // Parents are named by record id, the plex pointing to the volume and the sub-disk to the
        // plex, so the records have to be made from the top down.
        p->plex.parent = v->rid;
        p->plex.layout = 2;
        LdmRecord* s = make(LdmRecordType::kSubdisk, "Disk1-09");
        s->subdisk.plex_rid = p->rid;
        // The whole size goes on the disk of the first request, however many were given, so the
        // list must not be empty.
        s->subdisk.disk_rid = space.front().disk_rid;
        // Well behind the sub-disks of the loaded volume, which start at 0x100 and 0x200.
        s->subdisk.start = 0x1000;
        s->subdisk.size = size;
        // The links are made once all three records are in the group and before the volume's info
        // is built from them.
        g.LinkRecords();
        g.computer->NewVolumeInfo(&g, v);
        // The portion is known by the volume record's object id, which is how the create test
        // finds both the portion and the record again.
        portion_id = v->object_id;
        return Common::Error();
    }
    Common::Error BreakMirror(LdmDiskGroup&, LdmRecord&, LdmRecord&, uint32_t&) override {
        return Call("BreakMirror");
    }
    Common::Error DeleteVolume(LdmDiskGroup&, LdmRecord&) override { return Call("DeleteVolume"); }
    Common::Error AddMirror(LdmDiskGroup&, LdmRecord&, const Ldm::SpaceRequests& s) override {
        last_space = s;
        return Call("AddMirror");
    }
    Common::Error RemoveMirror(LdmDiskGroup&, LdmRecord&, LdmRecord&) override {
        return Call("RemoveMirror");
    }
    Common::Error ReplaceRaid5Column(LdmDiskGroup&, LdmRecord&, uint32_t, uint64_t) override {
        return Call("ReplaceRaid5Column");
    }
    // Only the request is kept. The volume record stays as it was, so the tests see what the core
    // asked for, not a resized volume.
    Common::Error GrowVolume(LdmDiskGroup&, LdmRecord&, uint64_t size, const Ldm::SpaceRequests& s,
                             bool, bool) override {
        last_space = s;
        last_size = size;
        return Call("GrowVolume");
    }
    Common::Error ShrinkVolume(LdmDiskGroup&, LdmRecord&, uint64_t size) override {
        last_size = size;
        return Call("ShrinkVolume");
    }
    Common::Error ReactivateVolume(LdmDiskGroup&, LdmRecord&) override {
        return Call("ReactivateVolume");
    }
    Common::Error ConvertDiskToDynamic(LdmDiskGroup&, LdmDisk&) override {
        return Call("ConvertDiskToDynamic");
    }
    Common::Error ImportForeignDisks(LdmDiskGroup&, LdmDiskGroup&,
                                     const std::vector<LdmDisk*>&) override {
        return Call("ImportForeignDisks");
    }
    Common::Error ConvertDiskToBasic(LdmDiskGroup&, LdmDisk&) override {
        return Call("ConvertDiskToBasic");
    }
    Common::Error RemoveDiskFromVolumes(LdmDiskGroup&, LdmDisk&) override {
        return Call("RemoveDiskFromVolumes");
    }
    // A group is written through this call alone, so its place in the list shows whether and when
    // the core wrote.
    Common::Error FlushGroup(LdmDiskGroup&) override { return Call("FlushGroup"); }
};

// The core refers to the operations and looks disks up in the map, so it is declared after them
// and destroyed first. Its lookup also captures this object, which therefore must stay where it
// was built.
struct Machine {
    FakeOps ops;
    std::vector<std::unique_ptr<TestDisk>> owned;
    Ldm::DiskMap map;
    Ldm::PortionMap lower;
    Ldm::DriverCore core{ops, [this](uint32_t id) -> Fdisk::Disk* {
                             auto it = map.find(id);
                             // An id that is not in the map, such as the 77 some tests use, gives
                             // null.
                             return it == map.end() ? nullptr : it->second;
                         }};

    Machine() {
        // Disks 1 and 2 hold the two columns of the striped volume. The group's third disk, C, is
        // left out on purpose so that the core has a missing member to deal with.
        Add(1, LdmTest::StripedGroupMember(kGuidA));
        Add(2, LdmTest::StripedGroupMember(kGuidB));
        DiskBuilder other;
        other.disk_guid = "01234567-89ab-cdef-0123-00000000000d";
        other.group_guid = kOtherGroup;
        other.group_name = "OtherDg0";
        other.Add(GroupRecord(1, "OtherDg0", other.group_guid))
            .Add(DiskRecord(0x10, "Disk1", other.disk_guid));
        // Disk 4 is alone in a second group, for requests that mix groups and for imports.
        Add(4, other);
        // Has to come last, since it loads what the two maps hold at this moment.
        core.ProcessDisks(map, lower);
    }
    void Add(uint32_t id, const DiskBuilder& b) {
        owned.push_back(std::make_unique<TestDisk>(id, b.Build()));
        map[id] = owned.back().get();
        // The lower portions get the ids 10, 20 and 40, ten times the id of their disk.
        lower[id * 10] = b.Portion(id);
    }
    // The disks are stored in the order they were added, so ids 1, 2 and 4 are at the indexes 0, 1
    // and 2. There is no disk 3 to ask for.
    MemDisk& Mem(uint32_t id) { return owned[id == 4 ? 2 : id - 1]->Mem(); }
    // Takes the first portion that is not empty. That is the striped volume as long as no other
    // has been created.
    const Ldm::VolumePortion& Volume() {
        for (const auto& p : core.Portions())
            if (!p.empty) return p;
        // Throwing ends the test with a message when the load gave no volume, instead of letting
        // it run on without one.
        throw std::runtime_error("no volume portion");
    }
    uint32_t FreePortion() {
        for (const auto& p : core.Portions())
            if (p.empty) return p.portion_id;
        return 0;
    }
    LdmRecord& VolumeRecord() {
        // 0x20 is the record id of the volume in the database the striped group's members are
        // built with.
        LdmRecord* v = core.Computer().FindGroup(Volume().group_guid)->FindRecord(0x20);
        if (!v) throw std::runtime_error("no volume record");
        return *v;
    }
    Guid GroupGuid(const char* text) {
        Guid g;
        Ldm::ParseGuidText(text, g);
        return g;
    }
};

// One request per disk, each for the full size, so two disks at the default ask for 0x40 sectors
// apiece.
LdmOpRequestList Space(std::initializer_list<uint32_t> disks, uint64_t size = 0x40) {
    LdmOpRequestList l;
    for (uint32_t d : disks) l.push_back({d, size, 0});
    return l;
}

// The error a request throws, 0 when it throws none.
uint32_t Thrown(const std::function<void()>& f) {
    // Only thrown errors are seen here. An error that the request returns is lost unless the
    // function passed in stores it.
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

TEST(LdmDriverCore, LoadedVolumeReadsAndWritesItsMembersAndAbsentMembersGetPlaceholders) {
    Machine m;
    const Ldm::VolumePortion& v = m.Volume();
    EXPECT_EQ(v.layout_code, LdmLayout::kStriped);
    // The volume is healthy although a disk of the group is absent, because disk C holds none of
    // its columns.
    EXPECT_EQ(v.state, LdmVolumeState::kHealthy);
    EXPECT_EQ(v.stripe_size, 8u);
    ASSERT_TRUE(v.device);
    // Two columns of 0x40 sectors each.
    EXPECT_EQ(v.device->SectorCount(), 0x80u);

    std::vector<uint8_t> data = Pattern(0x80, 11);
    // One write over the whole volume, which the device has to split into 16 chunks of 8 sectors.
    ASSERT_FALSE(v.device->Write(0, data.data(), 0x80).Failed());
    // Chunk k lies on disk A for even k, disk B for odd k, at the public
    // region start (63) plus the sub-disk start plus 8 sectors per row.
    for (uint64_t k = 0; k < 0x10; ++k) {
        // Chunk 2 is in row 1 on disk A, at 63 + 256 + 8 = sector 327; chunk 3 is in the same row
        // on disk B, at 63 + 512 + 8 = sector 583.
        uint64_t at = 63 + (k % 2 ? 0x200 : 0x100) + (k / 2) * 8;
        EXPECT_EQ(0,
                  std::memcmp(m.Mem(k % 2 ? 2 : 1).Sector(at), data.data() + k * 8 * 512, 8 * 512))
            << "chunk " << k;
    }

    // Disk C is absent: a placeholder stands for it under its LdmDisk's id.
    ASSERT_EQ(m.core.MissingDisks().size(), 1u);
    const auto& [id, placeholder] = *m.core.MissingDisks().begin();
    LdmDisk* c = m.core.Computer().FindDisk(id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, DT::kMissing);
    // The LdmDisk has to point to the very placeholder the core keeps, not to another object like
    // it.
    EXPECT_EQ(c->object, placeholder.get());

    // Free space of the three present dynamic disks; the 0x42 partitions
    // do not pass through.
    int free = 0;
    // Each empty portion adds one.
    for (const auto& p : m.core.Portions()) free += p.empty;
    EXPECT_EQ(free, 3);
    for (const auto& [pid, lp] : m.core.Lower())
        EXPECT_FALSE(Ldm::PassesThrough(m.core.Computer(), lp));
    EXPECT_FALSE(m.core.HasUncommittedChanges());
}

// Every case starts from a request that is complete and spoils one thing in it, so the error can
// be traced to that one check.
TEST(LdmDriverCore, CreateRequestsAreCheckedBeforeAnythingChanges) {
    struct Case {
        const char* what;
        std::function<void(Bag&)> fill;
        uint32_t error;
    } cases[] = {
        {"no space", [](Bag& b) { b.Set(Keys::OpRequest, LdmOpRequestList()); },
         LdmErr::kParameter},
        {"unknown disk", [](Bag& b) { b.Set(Keys::OpRequest, Space({77})); }, LdmErr::kNoLdmDisk},
        {"missing disk is not dynamic",
         [](Bag& b) {
             // The id 0 only fills the place. The placeholder's id is not known before a machine
             // exists, so the loop below puts in the real one.
             b.Set(Keys::OpRequest, LdmOpRequestList{{0, 0x40, 0}});
         },
         LdmErr::kNotDynamic},
        {"disks of two groups",
         [](Bag& b) {
             b.Set(Keys::OpRequest, Space({1, 4}));
         },
         LdmErr::kGroupsDiffer},
        {"no volume type",
         [](Bag& b) {
             b.Set(Keys::OpRequest, Space({1}));
             // The type is already in the request when this runs, so a new container with
             // everything but the type replaces it.
             NamedVars::VarContainer copy;
             copy.Set(Keys::VolumeSize, uint64_t(0x40));
             copy.Set(Keys::OpRequest, Space({1}));
             b = copy;
         },
         Err::ParameterMissing},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so that no calls or changes are carried over from the one
        // before.
        Machine m;
        Bag b;
        b.Set(Keys::VolumeType, LdmVolSimple);
        b.Set(Keys::VolumeSize, uint64_t(0x40));
        b.Set(Keys::RealOperation, true);
        c.fill(b);
        // Now the missing disk can be named. It is found, unlike disk 77, and is refused for its
        // type instead.
        if (std::string(c.what) == "missing disk is not dynamic")
            b.Set(Keys::OpRequest,
                  LdmOpRequestList{{m.core.MissingDisks().begin()->first, 0x40, 0}});
        uint32_t id = 0;
        EXPECT_EQ(Thrown([&] { m.core.CreatePortion(b, id); }), c.error) << c.what;
        // A refused request must not have reached even the first database operation.
        EXPECT_TRUE(m.ops.calls.empty()) << c.what;
    }
}

TEST(LdmDriverCore, CreateWritesOnlyARealOperationAndReportsAFailedWrite) {
    // RealOperation alone decides whether FlushGroup is called. The uncommitted flag stays clear
    // only for a request with WindowsLdm set and RealOperation not set.
    struct Case {
        bool windows, real;
        std::string fail_on;
        std::vector<std::string> calls;
        bool failed, uncommitted;
    } cases[] = {
        {false, true, "", {"CreateVolume", "FlushGroup"}, false, true},
        {true, false, "", {"CreateVolume"}, false, false},
        {false, false, "", {"CreateVolume"}, false, true},
        {false, true, "FlushGroup", {"CreateVolume", "FlushGroup"}, true, true},
    };
    for (const Case& c : cases) {
        Machine m;
        m.ops.fail_on = c.fail_on;
        Bag b;
        b.Set(Keys::VolumeType, LdmVolSimple);
        b.Set(Keys::VolumeSize, uint64_t(0x40));
        b.Set(Keys::OpRequest, Space({1, 2}));
        b.Set(Keys::WindowsLdm, c.windows);
        b.Set(Keys::RealOperation, c.real);
        b.Set(Keys::DriveHint, std::string("E:"));
        uint32_t id = 0;
        // A failed write comes back as the result. It is not thrown, so the checks below run for
        // that case as well.
        Common::Error e = m.core.CreatePortion(b, id);
        EXPECT_EQ(e.Failed(), c.failed);
        EXPECT_EQ(m.ops.calls, c.calls);
        EXPECT_EQ(m.core.HasUncommittedChanges(), c.uncommitted);
        ASSERT_EQ(m.ops.last_space.size(), 2u);
        // The request named disks 1 and 2; the operation gets the record ids of their disk
        // records, 0x10 and 0x11, in the same order.
        EXPECT_EQ(m.ops.last_space[0].disk_rid, 0x10u);
        EXPECT_EQ(m.ops.last_space[1].disk_rid, 0x11u);
        // The new volume is among the portions, with its drive hint.
        bool found = false;
        // Holds for the failed write too: the volume was made in memory before the write was tried
        // and is not taken back.
        for (const auto& p : m.core.Portions()) found |= p.portion_id == id;
        EXPECT_TRUE(found);
        LdmRecord* v = m.core.Computer().FindGroupOfPortion(id)->FindVolumeByPortion(id);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->volume.nt_mnt_name, "E:");
    }
}

TEST(LdmDriverCore, ChangeRequestsReachTheirOperation) {
    // The loaded volume has 0x80 sectors, and the requested size is compared with that: 0x100
    // grows it, 0x40 shrinks it and 0x80 leaves only the drive hint to handle.
    struct Case {
        const char* what;
        std::function<void(Bag&)> fill;
        std::vector<std::string> calls;
        // The code of a thrown error, 0 for none. The field below is for an error that is
        // returned, and no case here expects one.
        uint32_t thrown;
        bool failed = false;
    } cases[] = {
        {"same size, no hint: nothing to do",
         [](Bag& b) { b.Set(Keys::VolumeSize, uint64_t(0x80)); },
         {},
         0},
        {"same size with a hint: the hint is written",
         [](Bag& b) {
             b.Set(Keys::VolumeSize, uint64_t(0x80));
             b.Set(Keys::DriveHint, std::string("F:"));
         },
         {"FlushGroup"},
         0},
        {"no size", [](Bag&) {}, {}, LdmErr::kParameter},
        {"grow",
         [](Bag& b) {
             b.Set(Keys::VolumeSize, uint64_t(0x100));
             b.Set(Keys::OpRequest, Space({1, 2}));
         },
         {"GrowVolume", "FlushGroup"},
         0},
        {"grow onto a disk of another group",
         [](Bag& b) {
             b.Set(Keys::VolumeSize, uint64_t(0x100));
             // Disk 4 is a dynamic disk the core knows, so it is its group that gets the request
             // refused.
             b.Set(Keys::OpRequest, Space({4}));
         },
         {},
         LdmErr::kGroupsDiffer},
        {"shrink",
         [](Bag& b) { b.Set(Keys::VolumeSize, uint64_t(0x40)); },
         {"ShrinkVolume", "FlushGroup"},
         0},
        {"add and remove a mirror at once",
         [](Bag& b) {
             b.Set(Keys::AddMirror, true);
             b.Set(Keys::RemoveMirror, true);
         },
         {},
         LdmErr::kParameter},
        {"remove an unknown plex",
         [](Bag& b) {
             b.Set(Keys::RemoveMirror, true);
             b.Set(Keys::PlexIndex, 7u);
         },
         {},
         LdmErr::kNoSuchPlexIndex},
        {"remove a plex",
         [](Bag& b) {
             b.Set(Keys::RemoveMirror, true);
             // The fake accepts any plex, so the striped volume will do here; what is tested is
             // that the core finds the plex by its index and passes the request on.
             b.Set(Keys::PlexIndex, 1u);
         },
         {"RemoveMirror", "FlushGroup"},
         0},
        {"replace a column without a disk",
         [](Bag& b) {
             b.Set(Keys::ReplaceColumn, true);
             b.Set(Keys::StripeIndex, 1u);
         },
         {},
         LdmErr::kParameter},
        {"replace a column by a disk of another group",
         [](Bag& b) {
             b.Set(Keys::ReplaceColumn, true);
             b.Set(Keys::StripeIndex, 1u);
             b.Set(Keys::OpRequest, Space({4}));
         },
         {},
         LdmErr::kGroupsDiffer},
        {"replace a column",
         [](Bag& b) {
             // The volume is striped, not RAID-5, and the core still passes the request on: it
             // checks the disk and its group and leaves the layout to the operation.
             b.Set(Keys::ReplaceColumn, true);
             b.Set(Keys::StripeIndex, 1u);
             b.Set(Keys::OpRequest, Space({2}));
         },
         {"ReplaceRaid5Column", "FlushGroup"},
         0},
        {"add a mirror",
         [](Bag& b) {
             b.Set(Keys::AddMirror, true);
             b.Set(Keys::OpRequest, Space({2}));
         },
         {"AddMirror", "FlushGroup"},
         0},
        {"reactivate",
         [](Bag& b) { b.Set(Keys::ReactivateVolume, true); },
         {"ReactivateVolume", "FlushGroup"},
         0},
    };
    for (const Case& c : cases) {
        Machine m;
        Bag b;
        b.Set(Keys::Portion, m.Volume().portion_id);
        b.Set(Keys::RealOperation, true);
        c.fill(b);
        Common::Error result;
        // When the request throws, the result keeps its initial success, which is why the refused
        // cases also expect no failure below.
        EXPECT_EQ(Thrown([&] { result = m.core.ChangePortion(b); }), c.thrown) << c.what;
        EXPECT_EQ(result.Failed(), c.failed) << c.what;
        EXPECT_EQ(m.ops.calls, c.calls) << c.what;
        // True for the refused requests and for the one with nothing to do as well, so the flag
        // says that a change was asked for, not that one was made.
        EXPECT_TRUE(m.core.HasUncommittedChanges()) << c.what;
    }
    // The hint of the unchanged-size case is the one written.
    Machine m;
    Bag b;
    b.Set(Keys::Portion, m.Volume().portion_id);
    b.Set(Keys::VolumeSize, uint64_t(0x80));
    b.Set(Keys::DriveHint, std::string("F:"));
    EXPECT_FALSE(m.core.ChangePortion(b).Failed());
    // The fake's flush stores nothing, so the hint must have been put into the record by the core
    // itself.
    EXPECT_EQ(m.VolumeRecord().volume.nt_mnt_name, "F:");
}

TEST(LdmDriverCore, FailedOperationsLeaveNothingWritten) {
    // A reactivation that fails is the request's result, not thrown.
    {
        Machine m;
        m.ops.fail_on = "ReactivateVolume";
        Bag b;
        b.Set(Keys::Portion, m.Volume().portion_id);
        b.Set(Keys::ReactivateVolume, true);
        b.Set(Keys::RealOperation, true);
        // The code is read from the returned error; a throw would leave the test here.
        EXPECT_EQ(m.core.ChangePortion(b).Code(), LdmErr::kNoSpace);
        // No FlushGroup follows the refused operation, and the same is checked for the delete and
        // the grow below.
        EXPECT_EQ(m.ops.calls, std::vector<std::string>{"ReactivateVolume"});
    }
    // A deletion that failed is not written as one.
    {
        Machine m;
        m.ops.fail_on = "DeleteVolume";
        Bag b;
        // A delete names its portion under PortionID, while a change and the breaking of a mirror
        // use Portion.
        b.Set(Keys::PortionID, m.Volume().portion_id);
        b.Set(Keys::RealOperation, true);
        EXPECT_EQ(Thrown([&] { m.core.DeletePortion(b); }), LdmErr::kNoSpace);
        EXPECT_EQ(m.ops.calls, std::vector<std::string>{"DeleteVolume"});
    }
    // A grow that fails is not written.
    {
        Machine m;
        m.ops.fail_on = "GrowVolume";
        Bag b;
        b.Set(Keys::Portion, m.Volume().portion_id);
        b.Set(Keys::VolumeSize, uint64_t(0x100));
        // Disk 1 is in the volume's group, so the request passes the core's checks and the error
        // can only come from the operation.
        b.Set(Keys::OpRequest, Space({1}));
        b.Set(Keys::RealOperation, true);
        EXPECT_EQ(Thrown([&] { m.core.ChangePortion(b); }), LdmErr::kNoSpace);
        EXPECT_EQ(m.ops.calls, std::vector<std::string>{"GrowVolume"});
    }
}

TEST(LdmDriverCore, PortionChecksOfDeleteAndBreakMirror) {
    // One machine serves all the cases, since each is refused before it changes anything; the
    // empty call list at the end confirms it.
    Machine m;
    struct Case {
        const char* what;
        std::function<void()> run;
        uint32_t error;
    } cases[] = {
        {"delete without a portion", [&] { m.core.DeletePortion(Bag()); }, LdmErr::kNoPortionKey},
        {"delete an unknown portion",
         [&] {
             Bag b;
             b.Set(Keys::PortionID, 999999u);
             m.core.DeletePortion(b);
         },
         LdmErr::kPortionNotFound},
        {"delete free space",
         [&] {
             Bag b;
             // This id exists, so the request gets past the lookup and fails because the portion
             // is empty.
             b.Set(Keys::PortionID, m.FreePortion());
             m.core.DeletePortion(b);
         },
         LdmErr::kPortionEmpty},
        {"break a mirror without a portion",
         [&] {
             Bag b;
             b.Set(Keys::BreakMirror, true);
             uint32_t id;
             // Breaking a mirror is a create request, as it yields a new portion. The BreakMirror
             // key selects it, and no type, size or space is needed to reach these checks.
             m.core.CreatePortion(b, id);
         },
         LdmErr::kNoPortionKey},
        {"break a mirror at an unknown plex",
         [&] {
             Bag b;
             b.Set(Keys::BreakMirror, true);
             b.Set(Keys::Portion, m.Volume().portion_id);
             b.Set(Keys::PlexIndex, 5u);
             uint32_t id;
             m.core.CreatePortion(b, id);
         },
         LdmErr::kNoSuchPlexIndex},
    };
    for (const Case& c : cases) EXPECT_EQ(Thrown(c.run), c.error) << c.what;
    EXPECT_TRUE(m.ops.calls.empty());
}

TEST(LdmDriverCore, DeployNeedsAKnownGroupAndReportsItsWrites) {
    // Requests with an unknown group or disk throw before any operation. Once an operation has
    // started, its failure or that of the write is returned instead.
    struct Case {
        const char* what;
        const char* group;
        bool import;
        // Disk 4 comes from the other group, and the group named in the cases that go through is
        // the one of disks 1 and 2.
        std::vector<uint32_t> disks;
        std::string fail_on;
        uint32_t thrown;
        bool failed;
        // An import is followed by two writes and a conversion by one. The fake does not note
        // which group a write was for, so only their number is checked. A refused import is
        // followed by none.
        std::vector<std::string> calls;
    } cases[] = {
        {"unknown group",
         "01234567-0000-0000-0000-000000000000",
         false,
         {4},
         "",
         LdmErr::kNotFound,
         false,
         {}},
        {"unknown disk",
         "99999999-8888-7777-6666-000000000001",
         false,
         {77},
         "",
         LdmErr::kNoLdmDisk,
         false,
         {}},
        {"convert",
         "99999999-8888-7777-6666-000000000001",
         false,
         {4},
         "",
         0,
         false,
         {"ConvertDiskToDynamic", "FlushGroup"}},
        {"convert, not written",
         "99999999-8888-7777-6666-000000000001",
         false,
         {4},
         "FlushGroup",
         0,
         true,
         {"ConvertDiskToDynamic", "FlushGroup"}},
        {"import",
         "99999999-8888-7777-6666-000000000001",
         true,
         {4},
         "",
         0,
         false,
         {"ImportForeignDisks", "FlushGroup", "FlushGroup"}},
        {"import refused",
         "99999999-8888-7777-6666-000000000001",
         true,
         {4},
         "ImportForeignDisks",
         0,
         true,
         {"ImportForeignDisks"}},
    };
    for (const Case& c : cases) {
        Machine m;
        m.ops.fail_on = c.fail_on;
        Bag b;
        // RealOperation is not set, yet the calls include FlushGroup: unlike a create, a
        // deployment is written without being asked to.
        b.Set(Keys::GroupGuid, m.GroupGuid(c.group));
        b.Set(Keys::ImportForeign, c.import);
        Common::Error result;
        EXPECT_EQ(Thrown([&] { result = m.core.Deploy(c.disks, b); }), c.thrown) << c.what;
        EXPECT_EQ(result.Failed(), c.failed) << c.what;
        EXPECT_EQ(m.ops.calls, c.calls) << c.what;
        // Also holds for the cases that throw, so the flag is raised before the group and the
        // disks are looked up.
        EXPECT_TRUE(m.core.HasUncommittedChanges());
    }
}

TEST(LdmDriverCore, RemoveWithCleanupTakesTheDiskOutOfItsGroup) {
    Machine m;
    LdmDisk* b_disk = m.core.Computer().FindDisk(2);
    // Kept now, because the disk loses its pointer to the group and the group is still needed for
    // the last check.
    LdmDiskGroup* g = b_disk->group;
    ASSERT_TRUE(g);
    Bag o;
    o.Set(Keys::RemoveCleanup, true);
    o.Set(Keys::RealOperation, true);
    EXPECT_FALSE(m.core.Remove({2}, o).Failed());
    EXPECT_EQ(m.ops.calls, (std::vector<std::string>{"RemoveDiskFromVolumes", "FlushGroup"}));
    // The fake only records RemoveDiskFromVolumes, so the new type, the cleared group and the
    // missing disk record 0x11 are the core's own work.
    EXPECT_EQ(b_disk->type, DT::kBasic);
    EXPECT_EQ(b_disk->group, nullptr);
    EXPECT_EQ(g->FindRecord(0x11), nullptr);

    // Without the cleanup key the disk is converted to basic by the operation instead. The options
    // are empty, so the write that follows does not depend on RealOperation.
    Machine n;
    Bag plain;
    EXPECT_FALSE(n.core.Remove({1}, plain).Failed());
    // The group is written at once, so that the other members drop the disk.
    EXPECT_EQ(n.ops.calls, (std::vector<std::string>{"ConvertDiskToBasic", "FlushGroup"}));
}

}  // namespace

// Databases written by the system's encoders are read back by an outside
// reader (ldmtool) and by the system's own loader, and both see the same
// groups, disks and volumes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "fdisk/ver2/ldm/tests/database_image.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"

using namespace Processor::Bytes;

namespace {

using LdmTest::DatabaseImage;

const char* kGroup = "89abcdef-0123-4567-8899-aabbccddeeff";
const char* kGuids[3] = {"01234567-89ab-cdef-0011-22334455660a",
                         "01234567-89ab-cdef-0011-22334455660b",
                         "01234567-89ab-cdef-0011-22334455660c"};

// One database of five volumes over three disks, the same on each disk.
void Describe(DatabaseImage& a) {
    a.GroupRecord(1, "TestDg0").revision = 4;
    a.DiskRecord(2, "Disk1", kGuids[0]).revision = 4;
    a.DiskRecord(3, "Disk2", kGuids[1]);
    a.DiskRecord(4, "Disk3", kGuids[2]).revision = 4;
    // The drive hint makes this record take two slots.
    a.Volume(10, "Volume1", 5, 0x800, 1, std::string(200, 'h'));
    a.Plex(11, "Volume1-01", 10, 2, 1);
    a.Subdisk(12, "Disk1-01", 11, 2, 0x100, 0x800);
    a.Volume(20, "Volume2", 6, 0x1000, 1, "E:");
    a.Plex(21, "Volume2-01", 20, 2, 2);
    a.Subdisk(22, "Disk1-02", 21, 2, 0x1000, 0x800);
    a.Subdisk(23, "Disk2-01", 21, 3, 0x1000, 0x800, 0x800);
    a.Volume(30, "Stripe1", 7, 0x1000, 1);
    a.Plex(31, "Stripe1-01", 30, 1, 2, 128, 2);
    a.Subdisk(32, "Disk1-03", 31, 2, 0x2000, 0x800, 0, 0);
    a.Subdisk(33, "Disk2-02", 31, 3, 0x2000, 0x800, 0, 1);
    a.Volume(40, "Volume3", 8, 0x800, 2);
    a.Plex(41, "Volume3-01", 40, 2, 1);
    a.Plex(42, "Volume3-02", 40, 2, 1);
    a.Subdisk(43, "Disk1-04", 41, 2, 0x3000, 0x800);
    a.Subdisk(44, "Disk2-03", 42, 3, 0x3000, 0x800);
    Fdisk::LdmRecord& r5 = a.Volume(50, "Raid1", 9, 0x1000, 1);
    r5.volume.type_text = "raid5";
    r5.volume.type_code = 4;
    r5.volume.vol_flags = 0x13;
    a.Plex(51, "Raid1-01", 50, 3, 3, 128, 3);
    a.Subdisk(52, "Disk1-05", 51, 2, 0x4000, 0x800, 0, 0);
    a.Subdisk(53, "Disk2-04", 51, 3, 0x4000, 0x800, 0, 1);
    a.Subdisk(54, "Disk3-01", 51, 4, 0x4000, 0x800, 0, 2);
}

struct Volume {
    const char* name;
    const char* tool_type;
    uint32_t layout;
    uint64_t size;
    uint64_t chunk;
    std::vector<std::string> partitions;
};
const Volume kVolumes[] = {
    {"Volume1", "simple", Fdisk::LdmLayout::kSimpleRestricted, 0x800, 0, {"Disk1-01"}},
    {"Volume2", "spanned", Fdisk::LdmLayout::kSpanned, 0x1000, 0, {"Disk1-02", "Disk2-01"}},
    {"Stripe1", "striped", Fdisk::LdmLayout::kStriped, 0x1000, 128, {"Disk1-03", "Disk2-02"}},
    {"Volume3", "mirrored", Fdisk::LdmLayout::kMirrored, 0x800, 0, {"Disk1-04", "Disk2-03"}},
    {"Raid1", "RAID5", Fdisk::LdmLayout::kRaid5, 0x1000, 128, {"Disk1-05", "Disk2-04", "Disk3-01"}},
};

// A value of ldmtool's JSON output: the text of a string or a number.
std::string Field(const std::string& json, const std::string& key) {
    std::smatch m;
    std::regex re("\"" + key + "\" : (\"([^\"]*)\"|([0-9a-z]+))");
    if (!std::regex_search(json, m, re)) return "<none>";
    return m[2].matched ? m[2].str() : m[3].str();
}
std::vector<std::string> List(const std::string& json, const std::string& key) {
    std::smatch m;
    std::regex re("\"" + key + "\" : \\[([^\\]]*)\\]");
    std::vector<std::string> out;
    if (!std::regex_search(json, m, re)) return out;
    std::string body = m[1].str();
    std::regex item("\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), item);
         it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

class LdmToolIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (LdmTest::FindLdmtool().empty())
            GTEST_SKIP() << "ldmtool is not installed (package ldmtool)";
    }
    void TearDown() override {}
    // Writes the database onto n disks.
    void WriteDisks(int n) {
        for (int d = 0; d < n; ++d) {
            DatabaseImage img(32768);
            img.privhead.disk_guid = kGuids[d];
            Describe(img);
            std::string path = dir_ + "/disk" + std::to_string(d) + ".img";
            ASSERT_TRUE(img.WriteFile(path));
            paths_.push_back(path);
        }
    }
    std::string Tool(std::vector<std::string> args) {
        std::vector<std::string> all;
        for (const std::string& p : paths_) all.insert(all.end(), {"-d", p});
        all.insert(all.end(), args.begin(), args.end());
        LdmTest::ToolRun r = LdmTest::RunLdmtool(all);
        EXPECT_TRUE(r.ok) << r.err;
        return r.out;
    }

    // Loads the disks written, as the driver would hand them over.
    void Load() {
        for (const std::string& p : paths_) {
            files_.push_back(std::make_unique<Fdisk::ImageFileDisk>(p));
            disks_.push_back(std::make_unique<ImageDisk>(files_.back().get()));
            uint32_t id = disks_.back()->GetId();
            map_[id] = disks_.back().get();
            Fdisk::Ldm::LowerPortion part;
            part.disk_id = id;
            part.kind = Fdisk::Ldm::LocationKind::kMbr;
            part.mbr_type = 0x42;
            part.start = 63;
            part.size = 32768 - 63;
            portions_[id + 1000] = part;
        }
        ASSERT_FALSE(Fdisk::LoadLdmDatabase(map_, portions_, computer).Failed());
    }

    // Reads the disks again from scratch.
    void Reload() {
        files_.clear();
        disks_.clear();
        map_.clear();
        portions_.clear();
        computer.Clear();
        Load();
    }

    struct ImageDisk : Fdisk::Disk {
        explicit ImageDisk(Fdisk::SimpleDisk* d) : dev(d) {}
        void Accept(Fdisk::DiskVisitor&) override {}
        Fdisk::SimpleDisk* GetSimpleDisk() override { return dev; }
        Common::Error Lock() override { return {}; }
        Common::Error Unlock() override { return {}; }
        Fdisk::SimpleDisk* dev;
    };

    TestSupport::TempDir folder_;
    std::string dir_ = folder_.Path();
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<Fdisk::ImageFileDisk>> files_;
    std::vector<std::unique_ptr<ImageDisk>> disks_;
    Fdisk::Ldm::DiskMap map_;
    Fdisk::Ldm::PortionMap portions_;
    Fdisk::LdmComputer computer;
};

TEST_F(LdmToolIntegration, ReadsEveryVolumeKindTheEncodersWrite) {
    WriteDisks(3);
    EXPECT_EQ(List("\"g\" : " + Tool({"scan"}), "g"), std::vector<std::string>{kGroup});
    std::string group = Tool({"show", "diskgroup", kGroup});
    EXPECT_EQ(Field(group, "name"), "TestDg0");
    EXPECT_EQ(List(group, "disks"), (std::vector<std::string>{"Disk1", "Disk2", "Disk3"}));
    EXPECT_EQ(List(group, "volumes").size(), 5u);
    for (const Volume& v : kVolumes) {
        std::string out = Tool({"show", "volume", kGroup, v.name});
        EXPECT_EQ(Field(out, "type"), v.tool_type) << v.name;
        EXPECT_EQ(Field(out, "size"), std::to_string(v.size)) << v.name;
        EXPECT_EQ(Field(out, "chunk-size"), std::to_string(v.chunk)) << v.name;
        EXPECT_EQ(List(out, "partitions"), v.partitions) << v.name;
    }
    EXPECT_EQ(Field(Tool({"show", "volume", kGroup, "Volume1"}), "hint"), std::string(200, 'h'));
    EXPECT_EQ(Field(Tool({"show", "volume", kGroup, "Volume2"}), "hint"), "E:");
    std::string part = Tool({"show", "partition", kGroup, "Disk2-04"});
    EXPECT_EQ(Field(part, "start"), std::to_string(0x4000));
    EXPECT_EQ(Field(part, "size"), std::to_string(0x800));
    EXPECT_EQ(Field(part, "disk"), "Disk2");
    for (int d = 0; d < 3; ++d) {
        std::string disk = Tool({"show", "disk", kGroup, "Disk" + std::to_string(d + 1)});
        // Revision-4 records hold the GUID in binary: it must read as the
        // PRIVHEAD's text for the disk to be found.
        EXPECT_EQ(Field(disk, "guid"), kGuids[d]);
        EXPECT_EQ(Field(disk, "present"), "true") << d;
        EXPECT_EQ(Field(disk, "data-start"), "63");
        EXPECT_EQ(Field(disk, "metadata-size"), "2048");
    }
}

TEST_F(LdmToolIntegration, TheLoaderSeesWhatLdmtoolSees) {
    WriteDisks(2);  // the third member is absent
    Load();
    ASSERT_EQ(computer.groups.size(), 1u);
    Fdisk::LdmDiskGroup& g = *computer.groups.front();
    EXPECT_TRUE(g.Writable());

    std::string group = Tool({"show", "diskgroup", kGroup});
    EXPECT_EQ(g.name, Field(group, "name"));
    // The group record holds its GUID in binary.
    Fdisk::LdmRecord* dg = g.FindRecord(1);
    ASSERT_NE(dg, nullptr);
    EXPECT_EQ(dg->revision, 4);
    EXPECT_EQ(dg->group.guid_text, kGroup);
    EXPECT_EQ(g.group_guid, kGroup);
    for (const std::string& name : List(group, "disks")) {
        std::string disk = Tool({"show", "disk", kGroup, name});
        Fdisk::LdmRecord* rec = g.FindRecordByName(name);
        ASSERT_NE(rec, nullptr) << name;
        Fdisk::LdmDisk* member = g.FindMember(rec->rid);
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->disk_guid, Field(disk, "guid"));
        EXPECT_EQ(member->Present(), Field(disk, "present") == "true") << name;
    }
    std::map<std::string, const Fdisk::LdmVolumeInfo*> ours;
    for (const auto& v : computer.volume_infos) ours[v->name] = v.get();
    ASSERT_EQ(ours.size(), List(group, "volumes").size());
    for (const Volume& v : kVolumes) {
        std::string out = Tool({"show", "volume", kGroup, v.name});
        ASSERT_TRUE(ours.count(v.name)) << v.name;
        const Fdisk::LdmVolumeInfo& info = *ours[v.name];
        EXPECT_EQ(std::to_string(info.size), Field(out, "size")) << v.name;
        EXPECT_EQ(info.layout, v.layout) << v.name;
        std::vector<Fdisk::LdmLayoutEntry> extents;
        Common::Error e = Fdisk::GetVolumeLayout(g, *info.volume, extents);
        ASSERT_FALSE(e.Failed()) << v.name;
        // Starts within the public region, as ldmtool gives them, of the
        // extents on present disks.
        std::multiset<uint64_t> tool_starts, our_starts;
        for (const std::string& p : List(out, "partitions")) {
            std::string part = Tool({"show", "partition", kGroup, p});
            if (Field(Tool({"show", "disk", kGroup, Field(part, "disk")}), "present") == "true")
                tool_starts.insert(std::stoull(Field(part, "start")));
        }
        for (const Fdisk::LdmLayoutEntry& x : extents)
            if (x.present) our_starts.insert(x.start - x.disk->public_start);
        EXPECT_EQ(our_starts, tool_starts) << v.name;
        EXPECT_EQ(extents.size(), List(out, "partitions").size()) << v.name;
    }
    EXPECT_EQ(ours["Raid1"]->state, Fdisk::LdmVolumeState::kFailedRedundancy);
    EXPECT_EQ(ours["Volume3"]->state, Fdisk::LdmVolumeState::kHealthy);
}

}  // namespace

namespace {

TEST_F(LdmToolIntegration, ReadsARecordAndHeadersRewrittenInPlace) {
    WriteDisks(1);
    Load();
    ASSERT_EQ(computer.groups.size(), 1u);
    Fdisk::LdmDiskGroup& g = *computer.groups.front();
    ASSERT_TRUE(g.Writable());
    Fdisk::LdmRecord* v = g.FindRecordByName("Volume2");
    ASSERT_NE(v, nullptr);
    v->volume.nt_mnt_name = "F:";
    v->volume.vol_size = 0x1000;
    ASSERT_EQ(Fdisk::MeasureRecord(*v), v->fragment_count);
    ASSERT_FALSE(Fdisk::PackRecord(*v).Failed());
    // The fragment keeps the header it was read with: its slot and group.
    uint32_t slot = Fdisk::Ldm::DecodeVblkHeader(v->fragments.data()).sequence;
    ASSERT_FALSE(Fdisk::Ldm::WriteVBLK(g, slot, v->fragments.data()).Failed());
    Fdisk::LdmDisk& d = *g.primary;
    uint64_t sequence = GetBe64(d.privhead + 0x18) + 1;
    EXPECT_FALSE(Fdisk::Ldm::UpdatePrivHeadTimestamp(d, 0, sequence).Failed());
    EXPECT_FALSE(Fdisk::Ldm::UpdateTocBlocks(d, sequence).Failed());
    EXPECT_FALSE(Fdisk::Ldm::UpdateKlog(d, g.LargestCommitId()).Failed());

    std::string out = Tool({"show", "volume", kGroup, "Volume2"});
    EXPECT_EQ(Field(out, "hint"), "F:");
    EXPECT_EQ(Field(out, "type"), "spanned");
    EXPECT_EQ(List(Tool({"show", "diskgroup", kGroup}), "volumes").size(), 5u);

    // And the system reads its own writing back.
    Reload();
    Fdisk::LdmRecord* again = computer.groups.front()->FindRecordByName("Volume2");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->volume.nt_mnt_name, "F:");
    EXPECT_EQ(GetBe64(computer.groups.front()->primary->privhead + 0x18), sequence);
}

}  // namespace

namespace {

// What a volume operation changes in memory, the flush writes: ldmtool
// reads the new database from every member, and so does the loader.
TEST_F(LdmToolIntegration, ReadsTheDatabaseAFlushWrites) {
    WriteDisks(3);
    Load();
    ASSERT_EQ(computer.groups.size(), 1u);
    Fdisk::LdmDiskGroup& g = *computer.groups.front();
    ASSERT_TRUE(g.Writable());
    uint32_t portion = 0;
    Fdisk::Ldm::SpaceRequests space{{2, 0x400, 0}, {4, 0x400, 0}};
    ASSERT_FALSE(Fdisk::Ldm::CreateVolume(g, Fdisk::LdmLayout::kMirrored, 0x400, 2, 128, space, 7,
                                          portion, 0)
                     .Failed());
    const std::string made = g.FindVolumeByPortion(portion)->name;
    ASSERT_FALSE(Fdisk::Ldm::DeleteVolume(g, *g.FindRecordByName("Volume2"), 0).Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(g).Failed());

    // Each member alone carries the whole database.
    std::vector<std::string> all = paths_;
    for (const std::string& only : all) {
        paths_ = {only};
        std::string group = Tool({"show", "diskgroup", kGroup});
        std::vector<std::string> volumes = List(group, "volumes");
        EXPECT_EQ(volumes.size(), 5u) << only;
        EXPECT_EQ(std::count(volumes.begin(), volumes.end(), "Volume2"), 0) << only;
        std::string out = Tool({"show", "volume", kGroup, made});
        EXPECT_EQ(Field(out, "type"), "mirrored") << only;
        EXPECT_EQ(Field(out, "size"), std::to_string(0x400)) << only;
        EXPECT_EQ(List(out, "partitions").size(), 2u) << only;
    }
    paths_ = all;

    Reload();
    Fdisk::LdmDiskGroup& again = *computer.groups.front();
    EXPECT_EQ(again.FindRecordByName("Volume2"), nullptr);
    Fdisk::LdmRecord* v = again.FindRecordByName(made);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Fdisk::Ldm::LayoutCode(*v), Fdisk::LdmLayout::kMirrored);
    for (const auto& d : computer.disks) EXPECT_EQ(d->type, Fdisk::LdmDiskType::kDynamic);
}

}  // namespace

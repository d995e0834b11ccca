// Members laid by our own superblock builder, read by mdadm --examine on a
// loop device (mdadm reads superblocks without the kernel's md driver), and
// read back by our probe; members written by mdadm --create where this
// kernel lets it create arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "fdisk/ver2/md/md_super_probe.h"
#include "fdisk/ver2/md/tests/member_builder.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"

using namespace Processor::Bytes;

namespace {

using namespace Fdisk::MD;
using namespace TestSupport;

// Member length in 512-byte sectors, which makes 16 MiB. It also bounds the sizes the tests
// compare as text: no data size can exceed 32768 sectors or 16384 KiB.
constexpr uint64_t kMember = 32768;

// The fixed width keeps leading zeros, so 0x1f becomes 0000001f; without them the UUID text would
// not match mdadm's.
std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// mdadm's UUID text: 0.90 prints the four words, 1.x the bytes in order.
std::string UuidText(const MDUuid& u, bool words) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Bytes 01 02 03 04 come out as 04030201 when read as a little-endian word, and as
        // 01020304 in byte order.
        const uint32_t v = words ? GetLe32(u.data() + 4 * i) : GetBe32(u.data() + 4 * i);
        out += (i ? ":" : "") + Hex32(v);
    }
    return out;
}

// The leading newline in the search pins the match to the start of a line, so a report that begins
// with this line would not match. The result carries no newline at either end. If the line is the
// last one and unterminated, the length becomes huge and substr cuts it at the end of the text.
std::string ThisLine(const std::string& report) {
    const size_t at = report.find("\nthis ");
    if (at == std::string::npos) return std::string();
    return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

// This has to be a macro: both GTEST_SKIP and the plain return must leave the test body itself,
// and from a helper function they would leave only the helper. Use it before anything that needs a
// loop device.
#define REQUIRE_MDADM_AND_LOOP()                                 \
    do {                                                         \
        if (!IsRoot()) GTEST_SKIP() << "loop devices need root"; \
        if (!TestSupport::RequireTool("mdadm")) return;          \
    } while (0)

TEST(MDSuperIntegration, OwnMembersReadTheSameByMdadmAndByUs) {
    REQUIRE_MDADM_AND_LOOP();
    TempDir dir;
    // The version list ends with a null pointer, which stops the loop.
    for (auto v = AllVersions(); *v; ++v) {
        for (int32_t level : {0, 1, 5, 6}) {
            const MDVersion& version = **v;
            SCOPED_TRACE(std::string(version.name) + " level " + std::to_string(level));
            auto disk = ImageDisk::Create(dir.File("member.img"), kMember);
            // A four-device array with this member in role 2; the role and device checks below
            // depend on these two arguments.
            auto d = DescribeMember(version, kMember, level, 4, 2);
            LayMember(disk, version, d);

            // Attached after the superblock is laid, so mdadm finds it in place. Being declared
            // after the disk, the loop device is also destroyed before it at the end of a pass,
            // ahead of the next pass reusing the path.
            LoopDevice loop(disk.Path());
            ASSERT_TRUE(loop.Ok()) << loop.Why();
            auto r = RunTool({"mdadm", "--examine", loop.Device()});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string& out = r.out;
            EXPECT_EQ(ReportValue(out, "Magic"), "a92b4efc");
            // mdadm adds a patch level to 0.90, while the 1.x names are printed as they stand.
            EXPECT_EQ(ReportValue(out, "Version"), version.is90 ? "0.90.00" : version.name);
            EXPECT_EQ(ReportValue(out, "Raid Level"), "raid" + std::to_string(level));
            EXPECT_EQ(ReportValue(out, "Raid Devices"), "4");
            EXPECT_EQ(ReportValue(out, "Events"), std::to_string(d.events));
            // The verdict follows the checksum value on the same line, so the text is searched
            // instead of compared whole.
            const std::string sum = ReportValue(out, "Checksum");
            EXPECT_NE(sum.find("correct"), std::string::npos) << sum;
            // RAID-1 mirrors without striping, so no chunk size is expected for it.
            if (level != 1) {
                EXPECT_EQ(ReportValue(out, "Chunk Size"), "64K");
            }
            if (version.is90) {
                EXPECT_EQ(ReportValue(out, "UUID"), UuidText(d.uuid, true));
                if (level != 0) {  // RAID-0 has no common member size to show
                    // The superblock's size is in sectors and mdadm prints KiB, hence the division
                    // by two. Six characters cover five digits and the space ahead of mdadm's
                    // rounded sizes, so the comparison holds only while the number has five
                    // digits.
                    EXPECT_EQ(ReportValue(out, "Used Dev Size").substr(0, 6),
                              std::to_string(d.data_size / 2) + " ");
                }
                // number, major, minor, role, state of this member
                EXPECT_EQ(ThisLine(out).substr(0, 40).find("this     2       7        2        2"),
                          0u)
                    << ThisLine(out);
                // The state words come after the four numbers, so the whole line is searched and
                // not the shortened one.
                EXPECT_NE(ThisLine(out).find("active sync"), std::string::npos);
            } else {
                EXPECT_EQ(ReportValue(out, "Array UUID"), UuidText(d.uuid, false));
                EXPECT_EQ(ReportValue(out, "Name"), d.name);
                EXPECT_EQ(ReportValue(out, "Super Offset"),
                          std::to_string(d.super_offset) + " sectors");
                EXPECT_EQ(ReportValue(out, "Avail Dev Size").substr(0, 6),
                          std::to_string(d.data_size) + " ");
                // Version 1.0 keeps its superblock near the end of the member, so data can start
                // at sector 0; no offset line is looked for then.
                if (d.data_offset) {
                    EXPECT_EQ(ReportValue(out, "Data Offset"),
                              std::to_string(d.data_offset) + " sectors");
                }
                EXPECT_EQ(ReportValue(out, "Device Role"), "Active device 2");
                // One letter stands for one device, so four active devices give AAAA; the cut
                // drops the legend that follows.
                EXPECT_EQ(ReportValue(out, "Array State").substr(0, 4), "AAAA");
            }

            // Our probe finds the version mdadm names, with the same values.
            auto found = ProbeMember(disk);
            ASSERT_TRUE(found);
            // The position is compared with that of a fresh wrapper made for the version just
            // laid, which ties the probe's answer to this version.
            EXPECT_EQ(found->Locate(disk), version.factory().Locate(disk));
            const MDSuperWrapper& s = found->Image();
            EXPECT_EQ(s.Level(), level);
            EXPECT_EQ(s.RaidDisks(), 4u);
            EXPECT_EQ(s.Role(), 2u);
            EXPECT_EQ(s.EventCount(), d.events);
            EXPECT_EQ(s.DataOffset(), d.data_offset);
            EXPECT_EQ(s.DataSize(), d.data_size);
            EXPECT_EQ(s.ArrayUuid(), d.uuid);
            EXPECT_TRUE(s.IsActiveInSync());
        }
    }
}

// mdadm's verdict on a corrupted member: no superblock at all, a checksum it
// reports as wrong, or a superblock it shows (it is more lenient than a
// reader that lays data out has to be).
enum class Mdadm { kNone, kBadChecksum, kShown };

TEST(MDSuperIntegration, CorruptedFieldsAgainstMdadm) {
    REQUIRE_MDADM_AND_LOOP();
    using S90 = MDSuper90Wrapper;
    using S1 = MDSuper1Wrapper;
    struct Case {
        const char* what;
        const MDVersion* version;
        std::function<void(uint8_t*)> change;
        // Recomputes the checksum after the change. Without it a reader could reject the block for
        // its checksum, and the row would say nothing about the changed field.
        bool resum;
        Mdadm mdadm;
        bool ours;  // whether our probe takes the member
    };
    // The intact rows are controls: they show that a refusal comes from the change and not from
    // the builder. In the last row the data size is the full 32768 sectors, but a 1.2 superblock
    // sits 4 KiB into the member and data starts behind it, so the data would end past the member.
    const Case cases[] = {
        {"0.90 intact", &Version90(), [](uint8_t*) {}, false, Mdadm::kShown, true},
        {"0.90 checksum", &Version90(), [](uint8_t* b) { b[S90::kOffChecksum] ^= 1; }, false,
         Mdadm::kBadChecksum, false},
        {"0.90 body byte", &Version90(), [](uint8_t* b) { b[2000] ^= 1; }, false,
         Mdadm::kBadChecksum, false},
        {"0.90 chunk 0 on RAID-5", &Version90(),
         [](uint8_t* b) { PutLe32(b + S90::kOffChunkSize, 0); }, true, Mdadm::kShown, false},
        {"1.2 intact", &Version12(), [](uint8_t*) {}, false, Mdadm::kShown, true},
        {"1.2 checksum", &Version12(), [](uint8_t* b) { b[S1::kOffChecksum] ^= 1; }, false,
         Mdadm::kBadChecksum, false},
        {"1.2 roles byte", &Version12(), [](uint8_t* b) { b[S1::kOffRoles] ^= 1; }, false,
         Mdadm::kBadChecksum, false},
        {"1.2 major version", &Version12(), [](uint8_t* b) { PutLe32(b + S1::kOffMajor, 2); }, true,
         Mdadm::kNone, false},
        {"1.2 superblock offset", &Version12(),
         [](uint8_t* b) { PutLe64(b + S1::kOffSuperOffset, 16); }, true, Mdadm::kNone, false},
        {"1.0 superblock offset", &Version10(),
         [](uint8_t* b) { PutLe64(b + S1::kOffSuperOffset, 8); }, true, Mdadm::kNone, false},
        {"1.2 reshape in progress", &Version12(),
         [](uint8_t* b) { PutLe32(b + S1::kOffFeatureMap, S1::kFeatureReshapeActive); }, true,
         Mdadm::kShown, false},
        {"1.2 chunk 0 on RAID-5", &Version12(),
         [](uint8_t* b) { PutLe32(b + S1::kOffChunkSize, 0); }, true, Mdadm::kShown, false},
        {"1.2 data beyond the member", &Version12(),
         [](uint8_t* b) { PutLe64(b + S1::kOffDataSize, kMember); }, true, Mdadm::kShown, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = ImageDisk::Create(dir.File("member.img"), kMember);
        auto d = DescribeMember(*c.version, kMember, 5, 3, 1);
        // The good superblock is already on the disk here; the returned copy is changed in memory
        // and then written over it.
        auto block = LayMember(disk, *c.version, d);
        c.change(block.data());
        if (c.resum) Resum(*c.version, block.data());
        // The position comes from the version and the disk, not from the changed block. A block
        // with a false superblock offset therefore still lands where readers look for it.
        disk.WriteBytes(*c.version->factory().Locate(disk) * 512, block.data(), block.size());

        LoopDevice loop(disk.Path());
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        auto r = RunTool({"mdadm", "--examine", loop.Device()});
        // The exit status is not asserted first, because the rows without a superblock expect
        // mdadm to fail.
        const std::string sum = ReportValue(r.out, "Checksum");
        switch (c.mdadm) {
            case Mdadm::kNone:
                EXPECT_NE(r.status, 0) << r.out;
                break;
            case Mdadm::kBadChecksum:
                // For a bad checksum mdadm prints the value it expected in place of the word
                // correct.
                EXPECT_NE(sum.find("expected"), std::string::npos) << sum;
                break;
            case Mdadm::kShown:
                EXPECT_NE(sum.find("correct"), std::string::npos) << sum << r.err;
                break;
        }
        auto found = ProbeMember(disk);
        EXPECT_EQ(found.has_value(), c.ours);
        // Nothing else on the member was taken for a superblock either.
        if (!c.ours && found) ADD_FAILURE() << "found version at " << *found->Locate(disk);
    }
}

TEST(MDSuperIntegration, MembersWrittenByMdadmCreate) {
    REQUIRE_MDADM_AND_LOOP();
    // Without the kernel's md driver mdadm cannot create an array (it fails
    // after making device nodes), so do not try.
    if (!std::filesystem::exists(Platform::Path("/proc/mdstat")))
        GTEST_SKIP() << "no md driver in this kernel (no /proc/mdstat): mdadm cannot create "
                        "arrays here; our own members read by mdadm --examine stand in";
    TempDir dir;
    const char* metadata[] = {"0.90", "1.0", "1.1", "1.2"};
    for (const char* meta : metadata) {
        SCOPED_TRACE(meta);
        auto a = ImageDisk::Create(dir.File("a.img"), kMember);
        auto b = ImageDisk::Create(dir.File("b.img"), kMember);
        LoopDevice la(a.Path()), lb(b.Path());
        ASSERT_TRUE(la.Ok() && lb.Ok()) << la.Why() << lb.Why();
        const std::string md = "/dev/md/fdisk_drv_test";
        // Assuming the mirrors clean skips the first resync, so both members count as in sync at
        // once, as the probe check below requires. The run option keeps mdadm from waiting for an
        // answer.
        auto r = RunTool({"mdadm", "--create", md, "--metadata=" + std::string(meta), "--level=1",
                          "--raid-devices=2", "--run", "--force", "--assume-clean", la.Device(),
                          lb.Device()});
        ASSERT_EQ(r.status, 0) << r.err;
        // Stopping ends md's updates to the superblocks, so the event count cannot move between
        // our probe and mdadm's reading.
        RunTool({"mdadm", "--stop", md});
        for (ImageDisk* disk : {&a, &b}) {
            auto found = ProbeMember(*disk);
            ASSERT_TRUE(found);
            auto x = RunTool({"mdadm", "--examine", disk->Path()});
            EXPECT_EQ(ReportValue(x.out, "Events"), std::to_string(found->Image().EventCount()));
            EXPECT_EQ(found->Image().Level(), 1);
            EXPECT_EQ(found->Image().RaidDisks(), 2u);
            EXPECT_TRUE(found->Image().IsActiveInSync());
            // The 0.90 superblock has no data offset field, so there is no line to compare.
            if (std::string(meta) != "0.90") {
                EXPECT_EQ(ReportValue(x.out, "Data Offset"),
                          std::to_string(found->Image().DataOffset()) + " sectors");
            }
        }
    }
}

}  // namespace

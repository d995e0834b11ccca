#include <gtest/gtest.h>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/tests/kit/layer_kit.h"

using namespace TestSupport;
namespace P = DaParam;

class ParamsOverImages : public LayerTest {};

TEST_F(ParamsOverImages, MbrDiskAndPartitionsMatchSfdisk) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("mbr.img", 64ull << 20);
    ASSERT_TRUE(
        Sfdisk(img, "label: dos\nlabel-id: 0x1a2b3c4d\n2048,20480,83\n,40960,7\n,,5\n,8192,82\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    EXPECT_EQ(da_get_param(P::kDiskSize1), (64ull << 20) / 512);
    EXPECT_EQ(da_get_param(P::kSectorSize), 512u);
    EXPECT_EQ(da_get_param(P::kDiskNtSignature), SfdiskLabelId(img));
    // The extended partition is a table of the disk model, not a partition.
    std::vector<DumpEntry> want;
    for (const DumpEntry& e : SfdiskEntries(img))
        if (e.type != 0x05) want.push_back(e);
    ASSERT_EQ(want.size(), 3u);
    std::vector<uint32_t> ids = PartitionIds();
    std::vector<DumpEntry> got;
    for (uint32_t id : ids) {
        da_set_param(P::kId, id);
        got.push_back(
            {da_get_param(P::kBegin), da_get_param(P::kSize), uint32_t(da_get_param(P::kType))});
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
    }
}

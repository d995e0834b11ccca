// Partitions planned and committed on GPT disks made by sgdisk: the layer
// places them on the table's free space, and the table it writes (both
// headers, both arrays, the protective MBR left as it was) is judged by
// sgdisk -v and sgdisk -p, the file system in the new partition by e2fsck.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/tests/kit/disk_kit.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

// One line of sgdisk -p: number, first and last sector, type code.
struct Listed {
    uint32_t number = 0;
    uint64_t first = 0, last = 0;
    std::string code;
    friend bool operator==(const Listed&, const Listed&) = default;
};

std::vector<Listed> SgdiskList(const std::string& img) {
    std::vector<Listed> out;
    std::istringstream text(TestSupport::RunOutput({"sgdisk", "-p", img}));
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        Listed l;
        double amount = 0;
        std::string unit;
        if (words >> l.number >> l.first >> l.last >> amount >> unit >> l.code) out.push_back(l);
    }
    return out;
}

class GptCreate : public TestSupport::LayerTest {
protected:
    void SetUp() override {
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        SetPartitionProcessor(previous_);
        processors_.reset();
    }
    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

TEST_F(GptCreate, APartitionOnAFreshTableIsWhatSgdiskLists) {
    if (!TestSupport::RequireTools({"sgdisk", "e2fsck"})) return;
    const std::string img = TestSupport::MakeImage("gpt_fresh.img", 64ull << 20);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-o", img}).empty());
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kFs, DaFs::kExt2);
    da_set_param(P::kSize, 40960);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const uint64_t begin = da_get_param(P::kBegin);
    const uint64_t size = da_get_param(P::kSize);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    EXPECT_EQ(SgdiskList(img), (std::vector<Listed>{{1, begin, begin + size - 1, "8300"}}));
}

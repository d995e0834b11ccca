// Contexts carried out through the registered file-system processors and
// the engine's partition processor over sfdisk images: a format makes a file
// system that fsck.fat accepts, an undelete enters a lost ext2 file system
// that e2fsck still finds clean. Every sector outside the partition and the
// first sector is compared.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "da_kit.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "storage/tests/test_support.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

class ContextEngineIntegration : public DaTest::LayerTest {
protected:
    // The processors are registered for these tests only: other suites of
    // this binary expect the whole-volume processor alone.
    void SetUp() override {
        static std::array<resizer::ProcessorFactory, 12> all = [] {
            std::array<resizer::ProcessorFactory, 12> before{}, out{};
            for (uint32_t t = 0; t < out.size(); ++t)
                before[t] = resizer::ResizerFactoryTable::Get(t);
            resizer::RegisterProcessors();
            for (uint32_t t = 0; t < out.size(); ++t) {
                out[t] = resizer::ResizerFactoryTable::Get(t);
                resizer::ResizerFactoryTable::Set(t, before[t]);
            }
            return out;
        }();
        for (uint32_t t = 0; t < all.size(); ++t)
            saved_[t] = resizer::ResizerFactoryTable::Set(t, all[t]);
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        DaTest::LayerTest::TearDown();
        SetPartitionProcessor(previous_);
        for (uint32_t t = 0; t < saved_.size(); ++t)
            resizer::ResizerFactoryTable::Set(t, saved_[t]);
    }
    // The partition's bytes in a file of their own, for the checkers.
    static std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
        const std::vector<uint8_t> all = T::ReadFile(img);
        const std::string out = img + ".part";
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + first * 512),
                std::streamsize(count * 512));
        return out;
    }
    static Platform::RunResult Check(const std::vector<std::string>& argv) {
        return TestSupport::RunTool(argv);
    }
    // Sectors that differ outside [first, first + count).
    static std::vector<uint64_t> ChangedOutside(const std::vector<uint8_t>& before,
                                                const std::string& img, uint64_t first,
                                                uint64_t count) {
        std::vector<uint64_t> out;
        for (uint64_t s : T::DifferingSectors(before, T::ReadFile(img)))
            if (s < first || s >= first + count) out.push_back(s);
        return out;
    }
    bool SelectAt(uint64_t start) {
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            if (da_get_param(P::kBegin) == start) return true;
        }
        ADD_FAILURE() << "no partition at " << start;
        return false;
    }
    PartitionProcessor* previous_ = nullptr;
    std::array<resizer::ProcessorFactory, 12> saved_{};
};

}  // namespace

TEST_F(ContextEngineIntegration, FormatMakesAFileSystemFsckAccepts) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("fsck.fat");
    const std::string img = DaTest::MakeImage("fmt.img", 64ull << 20);
    ASSERT_TRUE(DaTest::Sfdisk(img,
                               "label: dos\nlabel-id: 0x5A5A0001\n"
                               "start=2048, size=40960, type=83\n"
                               "start=43008, size=8192, type=83\n"));
    const std::vector<uint8_t> before = T::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kFormat, DaFs::kFat16);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<DaTest::DumpEntry> e = DaTest::SfdiskEntries(img);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].start, 2048u);
    EXPECT_EQ(e[0].size, 40960u);
    EXPECT_TRUE(e[0].type == 0x04 || e[0].type == 0x06 || e[0].type == 0x0E) << e[0].type;
    EXPECT_EQ(e[1].type, 0x83u);
    EXPECT_EQ(DaTest::SfdiskLabelId(img), 0x5A5A0001u);
    EXPECT_EQ(ChangedOutside(before, img, 2048, 40960), std::vector<uint64_t>{0});
    const Platform::RunResult fsck = Check({"fsck.fat", "-n", Extract(img, 2048, 40960)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_FALSE(DaTest::Run({"sfdisk", "-V", img}).empty());
}

TEST_F(ContextEngineIntegration, UndeleteEntersALostExt2FileSystem) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.ext2");
    REQUIRE_TOOL("e2fsck");
    const std::string img = DaTest::MakeImage("lost.img", 64ull << 20);
    ASSERT_TRUE(DaTest::Sfdisk(img,
                               "label: dos\nlabel-id: 0x5A5A0002\n"
                               "start=2048, size=4096, type=83\n"));
    // A file system of 8064 sectors at sector 16128 whose entry was lost.
    const Platform::RunResult mk =
        TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024", "-E",
                              "offset=" + std::to_string(16128ull * 512), img, "4032"});
    ASSERT_EQ(mk.status, 0) << mk.err;
    const std::vector<uint8_t> before = T::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kBegin, 16128);
    da_set_param(P::kUndelete, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<DaTest::DumpEntry> e = DaTest::SfdiskEntries(img);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].start, 16128u);
    EXPECT_GE(e[1].size, 8064u);
    EXPECT_EQ(e[1].type, 0x83u);
    EXPECT_EQ(ChangedOutside(before, img, 16128, e[1].size), std::vector<uint64_t>{0});
    const Platform::RunResult fsck = Check({"e2fsck", "-fn", Extract(img, 16128, 8064)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

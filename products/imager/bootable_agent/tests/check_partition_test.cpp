// The check of a restored partition: its progress in three phases, its
// script, and real checks (e2fsck, fsck.vfat) of partitions on a loop disk
// whose file systems were made, damaged and judged by the file systems' own
// tools: a check that found errors it left never reads as clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processor/batch/script.h"
#include "processor/batch/spawn_operation.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/progress.h"
#include "processor/tests/script_test_util.h"
#include "processor/xml.h"
#include "products/imager/bootable_agent/check_partition_operation.h"
#include "products/imager/bootable_agent/tests/remora_catalogue.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Tessarin;
using Processor::AutoRef;
using Processor::String;
using ScriptTest::TraceCapture;
namespace P = DaParam;

class Percentages : public virtual Processor::Progress {
    PROCESSOR_IMPLEMENTS(Progress)
public:
    bool SetProgress(const Processor::SimpleProgress& p) override {
        if (p.flags & Processor::SimpleProgress::kPercentage) values.push_back(p.percentage);
        return true;
    }
    std::vector<uint32_t> values;
};

std::string Lines(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& e : events) out += e + "\n";
    return out;
}

bool Has(const std::vector<std::string>& events, const std::string& prefix) {
    for (const std::string& e : events)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(CheckPartition, ProgressRunsInThreePhases) {
    AutoRef<CheckPartitionOperation> op = CreateCheckPartitionOperation();
    auto* recorder = new Percentages;
    AutoRef<Processor::Progress> progress(static_cast<Processor::Progress*>(recorder));
    // Without a layer the run finds no partition, fails, and keeps the sink.
    EXPECT_EQ(op->Perform(progress), 1u);
    recorder->values.clear();
    for (uint32_t v : {50u, 100u, 50u}) op->ReportProgress(v);
    EXPECT_EQ(recorder->values, (std::vector<uint32_t>{16, 33, 50}));
}

TEST(CheckPartition, ScriptReadsAndWritesItsAttributes) {
    AutoRef<CheckPartitionOperation> op = CreateCheckPartitionOperation();
    {
        auto doc = ScriptTest::ParseText("<checkdisk first='ON' id='1234' path='e2fsck -fn'/>");
        CheckPartitionOperationScript script(*op);
        script.Parse(*doc->Root());
    }
    EXPECT_TRUE(op->GetFirst());
    EXPECT_EQ(op->GetId(), 1234u);
    EXPECT_EQ(op->GetPath().ToUtf8(), "e2fsck -fn");
    {
        // Another tag changes nothing.
        auto doc = ScriptTest::ParseText("<other first='false' id='7' path='x'/>");
        CheckPartitionOperationScript script(*op);
        script.Parse(*doc->Root());
    }
    EXPECT_TRUE(op->GetFirst());
    EXPECT_EQ(op->GetId(), 1234u);
    EXPECT_EQ(op->GetPath().ToUtf8(), "e2fsck -fn");

    Processor::XmlElement root("checkdisk");
    CheckPartitionOperationScript script(*op);
    Processor::XMLScript writer(&script);
    ASSERT_TRUE(writer.Write(root));
    EXPECT_EQ(ScriptTest::U8(root.attributes["first"]), "true");
    EXPECT_EQ(ScriptTest::U8(root.attributes["id"]), "1234");
    EXPECT_EQ(ScriptTest::U8(root.attributes["path"]), "e2fsck -fn");
    AutoRef<CheckPartitionOperation> back = CreateCheckPartitionOperation();
    CheckPartitionOperationScript reader(*back);
    reader.Parse(root);
    EXPECT_TRUE(back->GetFirst());
    EXPECT_EQ(back->GetId(), 1234u);
    EXPECT_EQ(back->GetPath().ToUtf8(), "e2fsck -fn");
}

namespace {

constexpr uint64_t kStart = 2048, kSectors = 32768;

// A one-partition disk whose file system is made (and maybe damaged) in a
// file of its own by the tools, then put in place.
class CheckPartitionOnLoop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireLoopDevices()) return;
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.ext2", "debugfs", "e2fsck", "mkfs.fat", "mcopy", "fsck.vfat"}))
            return;
        ready_ = true;
    }

    // The image with the volume at kStart; the volume made by make (in the
    // file given) first.
    std::string Disk(const std::string& type, const std::vector<std::vector<std::string>>& make) {
        const std::string volume = dir_.File("volume.img");
        std::filesystem::remove(volume);
        {
            std::ofstream(volume, std::ios::binary).close();
            std::filesystem::resize_file(volume, kSectors * 512);
        }
        for (std::vector<std::string> argv : make) {
            for (std::string& a : argv)
                if (a == "@") a = volume;
            const auto r = TestSupport::RunTool(argv);
            EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        }
        const std::string image = dir_.File("disk.img");
        std::filesystem::remove(image);
        {
            std::ofstream(image, std::ios::binary).close();
            std::filesystem::resize_file(image, (kStart + kSectors + 2048) * 512);
        }
        EXPECT_TRUE(TestSupport::Sfdisk(image, "label: dos\n" + std::to_string(kStart) + "," +
                                                   std::to_string(kSectors) + "," + type + "\n"));
        const auto r =
            TestSupport::RunTool({"dd", "if=" + volume, "of=" + image, "bs=512",
                                  "seek=" + std::to_string(kStart), "conv=notrunc", "status=none"});
        EXPECT_EQ(r.status, 0) << r.err;
        return image;
    }

    // The check over the loop disk's partition: the run's answer and the
    // traces.
    uint32_t Check(const std::string& image, const std::string& path,
                   std::vector<std::string>* events) {
        TestSupport::LoopComputer computer(image, {}, DaInit::kJournal | DaInit::kNoLocal, true);
        EXPECT_TRUE(computer.Ok()) << computer.Why();
        if (!computer.Ok()) return 99;
        da_set_param(P::kDiskNum, 1);
        const uint32_t id = PartitionId();
        EXPECT_NE(id, 0u) << "the layer shows the partition";
        // The texts the agent shows.
        AgentTest::RemoraCatalogue catalogue;
        TraceCapture traces;
        AutoRef<CheckPartitionOperation> op = CreateCheckPartitionOperation();
        op->SetId(id);
        op->SetPath(String::FromUtf8(path));
        const uint32_t answer = op->Perform(AutoRef<Processor::Progress>());
        *events = traces.Take();
        op = AutoRef<CheckPartitionOperation>();
        EXPECT_EQ(computer.Close(), "");
        return answer;
    }

    // The id of the partition at kStart of the selected disk.
    static uint32_t PartitionId() {
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 1000; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == kStart)
                return uint32_t(da_get_param(P::kId));
        }
        return 0;
    }

    TestSupport::TempDir dir_;
    bool ready_ = false;
};

}  // namespace

TEST_F(CheckPartitionOnLoop, Ext2ByE2fsck) {
    if (!ready_) return;
    const std::string file = dir_.Write("file.txt", "a file the checks look at\n");
    const std::vector<std::string> make = {"mkfs.ext2", "-q", "-F", "@"};
    const std::vector<std::string> add = {"debugfs", "-w", "-R", "write " + file + " file.txt",
                                          "@"};
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> damage;
        std::string path;
        uint32_t answer;
        std::string event;  // expected prefix among the traces; empty: neither
    } const cases[] = {
        {"clean", {}, "e2fsck -fn", 0, ""},
        {"inode cleared, read-only check",
         {{"debugfs", "-w", "-R", "clri <12>", "@"}},
         "e2fsck -fn",
         1,
         "4/100/136 The check of "},
        {"wrong link count, preen",
         {{"debugfs", "-w", "-R", "ssv state 0", "@"},
          {"debugfs", "-w", "-R", "sif <12> links_count 5", "@"}},
         "e2fsck -p",
         0,
         "2/100/135 Errors on "},
        {"no such checker", {}, "no-such-checker-program -n", 1, "4/1/1015 "},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> steps = {make, add};
        steps.insert(steps.end(), c.damage.begin(), c.damage.end());
        const std::string image = Disk("83", steps);
        std::vector<std::string> events;
        EXPECT_EQ(Check(image, c.path, &events), c.answer) << c.name << ":\n" << Lines(events);
        if (!c.event.empty()) {
            EXPECT_TRUE(Has(events, c.event)) << c.name;
        }
        EXPECT_EQ(Has(events, "2/100/135 "), c.event.rfind("2/100/135", 0) == 0) << c.name;
        // The start names the layer's operation (none is current here), not
        // the partition.
        EXPECT_TRUE(Has(events, "2/1/504 Pending operation 0 started: \"Check partition\""))
            << c.name << ":\n"
            << Lines(events);
    }
}

TEST_F(CheckPartitionOnLoop, FatByFsckVfat) {
    if (!ready_) return;
    const std::string file = dir_.Write("file.txt", "abc");
    // The first file's cluster marked free in the first FAT: a chain the
    // checker truncates, with the two FATs differing.
    const std::string damage =
        dir_.Write("damage.py",
                   "import struct,sys\n"
                   "p=sys.argv[1]\n"
                   "b=bytearray(open(p,'rb').read())\n"
                   "rs=struct.unpack_from('<H',b,14)[0]; bps=struct.unpack_from('<H',b,11)[0]\n"
                   "struct.pack_into('<H',b,rs*bps+4,0)\n"
                   "open(p,'wb').write(b)\n");
    const std::vector<std::string> make = {"mkfs.fat", "-F", "16", "@"};
    const std::vector<std::string> add = {"mcopy", "-i", "@", file, "::/file.txt"};
    const std::vector<std::string> hurt = {"python3", damage, "@"};
    struct Case {
        std::string name;
        bool damaged;
        std::string path;
        uint32_t answer;
        std::string event;
    } const cases[] = {
        {"clean", false, "fsck.vfat -n", 0, ""},
        // fsck.vfat answers 1 for errors it found, also when -n kept it
        // from changing anything: that is no correction.
        {"damaged, read-only check", true, "fsck.vfat -n", 1, "4/100/136 The check of "},
        {"damaged, repaired", true, "fsck.vfat -a", 0, "2/100/135 Errors on "},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> steps = {make, add};
        if (c.damaged) steps.push_back(hurt);
        const std::string image = Disk("6", steps);
        std::vector<std::string> events;
        EXPECT_EQ(Check(image, c.path, &events), c.answer) << c.name << ":\n" << Lines(events);
        if (!c.event.empty()) {
            EXPECT_TRUE(Has(events, c.event)) << c.name;
        }
        EXPECT_EQ(Has(events, "2/100/135 "), c.event.rfind("2/100/135", 0) == 0) << c.name;
    }
}

namespace {

class Collector : public virtual Processor::SpawnOperationCallback {
    PROCESSOR_IMPLEMENTS(SpawnOperationCallback)
public:
    void Output(const String& text, bool from_error) override {
        if (!from_error) out += text.ToUtf8();
    }
    std::string out;
};

// Whether this process holds a descriptor of the device.
bool HoldsOpen(const std::string& device) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec).string() == device) return true;
    }
    return false;
}

}  // namespace

// The agent holds its disks open while a check or a user command runs:
// none of their descriptors reaches the program.
TEST_F(CheckPartitionOnLoop, ProgramsSeeNoneOfTheOpenDisks) {
    if (!ready_) return;
    const std::string image = Disk("83", {{"mkfs.ext2", "-q", "-F", "@"}});
    TestSupport::LoopComputer computer(image);
    ASSERT_TRUE(computer.Ok()) << computer.Why();
    ASSERT_TRUE(HoldsOpen(computer.Device())) << "the layer keeps the disk open";
    Collector out;
    AutoRef<Processor::SpawnOperation> op = Processor::CreateSpawnOperation(&out);
    op->SetCommand(String::FromUtf8(SPAWN_PROBE));
    op->AddArgument(String(u"fds"));
    EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), 0u);
    EXPECT_EQ(out.out, "0\n1\n2\n");
    op = AutoRef<Processor::SpawnOperation>();
    EXPECT_EQ(computer.Close(), "");
}

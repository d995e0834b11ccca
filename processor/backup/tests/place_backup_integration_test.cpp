// A backup of a disk that holds the hidden backup partition: the partition
// holds archives and is imaged only when the script asks for it
// ("backup_qorvane_svc"), whether the disk or the partition itself is the
// source. The disk is made by sfdisk with an ext2 volume and a FAT volume
// of type 0xBC labelled "QORVANE LZ"; what the archive holds is read back
// by listing it with the image tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::String;
using TestSupport::RunTool;
namespace P = DaParam;

constexpr uint64_t kExtStart = 2048, kExtSectors = 16384;
constexpr uint64_t kZoneStart = 18432, kZoneSectors = 32768;

std::vector<uint32_t>& TracedCodes() {
    static std::vector<uint32_t> codes;
    return codes;
}
void TraceCode(int32_t, uint32_t, uint32_t code, const char16_t*) {
    TracedCodes().push_back(code);
}

class PlaceBackupIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat", "fatlabel"})) return;
        resizer::RegisterProcessors();
        DaProcessor::SetPartitionProcessor(&engine_);
        disk_ = t_.File("disk.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(disk_, (kZoneStart + kZoneSectors + 2048) * 512));
        const std::string table = "label: dos\nstart=" + std::to_string(kExtStart) +
                                  ", size=" + std::to_string(kExtSectors) +
                                  ", type=83\nstart=" + std::to_string(kZoneStart) +
                                  ", size=" + std::to_string(kZoneSectors) + ", type=bc\n";
        Platform::RunOptions o;
        o.input = &table;
        ASSERT_EQ(
            Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk_}, o).status, 0);
        ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-L", "DATA", "-E",
                           "offset=" + std::to_string(kExtStart * 512), disk_,
                           std::to_string(kExtSectors / 2)})
                      .status,
                  0);
        ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "-n", "QORVANE LZ", "--offset",
                           std::to_string(kZoneStart), disk_, std::to_string(kZoneSectors / 2)})
                      .status,
                  0);
    }
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        DaProcessor::Callbacks::Shutdown();
        DaProcessor::SetPartitionProcessor(nullptr);
    }
    bool OpenLayer() {
        if (da_is_initialized()) da_shutdown();
        da_use_emulated_images({disk_});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        return da_get_param(P::kError) == 0 && da_get_param(P::kComputer) != 0;
    }
    // The identifier text of the partition that holds the sector.
    std::string StridAt(uint64_t sector) {
        da_set_param(P::kPush, P::kTmp);
        da_set_param(P::kTmp, 1);
        da_set_param(P::kDiskNext, 0);
        da_set_param(P::kFindInterior, sector);
        const da_value t = da_get_param(P::kError) == 0 ? da_get_param(P::kStrid) : 0;
        std::string out = t ? String(da_text(t).c_str()).ToUtf8() : std::string();
        if (t) da_free_text(t);
        da_set_param(P::kPop, P::kTmp);
        return out;
    }
    // Runs the backup script; the batch's result.
    uint32_t RunScript(const std::string& text) {
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column)) << text;
        EXPECT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done) << text;
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        return batch->Run();
    }

    DaProcessor::EnginePartitionProcessor engine_;
    TestSupport::TempDir t_;
    std::string disk_;
};

// Whether the image tool's listing of an archive holds a partition that
// begins at the sector.
bool Lists(const std::string& listing, uint64_t start) {
    return listing.find("partition at " + std::to_string(start) + ",") != std::string::npos;
}

// A backup to a file keeps the hidden backup partition, asked for or not:
// the restore program copies a disk back only from an archive holding each
// partition of its table, and a partition named as the source is imaged
// rather than a run ending in success over nothing.
TEST_F(PlaceBackupIntegration, ABackupElsewhereKeepsTheHiddenPartition) {
    if (IsSkipped() || HasFatalFailure()) return;
    const struct {
        const char* name;
        bool whole_disk;   // else the hidden partition alone is the source
        bool ask;          // backup_qorvane_svc
        bool data_imaged;  // the ext2 volume is in the archive
        bool zone_imaged;  // the hidden partition is in the archive
    } cases[] = {
        {"disk", true, false, true, true},
        {"disk-with-zone", true, true, true, true},
        {"zone", false, false, false, true},
        {"zone-asked", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenLayer());
        std::string source = "disk=\"1\"";
        if (!c.whole_disk) {
            const std::string id = StridAt(kZoneStart + 8);
            ASSERT_FALSE(id.empty());
            source = "strid=\"" + id + "\"";
        }
        const std::string archive = t_.File(std::string(c.name) + ".qar");
        TracedCodes().clear();
        Processor::Trace::addSink(&TraceCode, nullptr, nullptr);
        const uint32_t result =
            RunScript("<backup><source " + source + "/><archive><file>" + archive +
                      "</file></archive><options backup_qorvane_svc=\"" +
                      (c.ask ? "true" : "false") + "\"/><quiet message=\"all\"/></backup>");
        Processor::Trace::removeSink(&TraceCode);
        da_shutdown();
        for (uint32_t code : TracedCodes()) EXPECT_NE(code, OperationEvent::NoSource);
        ASSERT_EQ(result, 0u);
        ASSERT_TRUE(std::filesystem::exists(archive));
        const Platform::RunResult listed = RunTool({IMAGE_TOOL, "list", archive});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(Lists(listed.out, kExtStart), c.data_imaged) << listed.out;
        EXPECT_EQ(Lists(listed.out, kZoneStart), c.zone_imaged) << listed.out;
    }
}

// A check script that names the place (as a task of the remote agent
// does) checks the archives kept in the hidden backup partition of the
// local computer: a sound one passes, a damaged one fails. The archive is
// made by the image tool and copied into the partition by mcopy.
TEST_F(PlaceBackupIntegration, ACheckOfThePlaceChecksTheArchivesInTheHiddenPartition) {
    if (IsSkipped() || HasFatalFailure()) return;
    REQUIRE_TOOL("mcopy");
    // An archive in volume files, as the place's store keeps them, made by
    // the image engine.
    const std::string made = t_.File("made");
    std::filesystem::create_directory(made);
    {
        ArchiveTest::Source noise(t_.File("noise.img"), 4096, 7);
        posix_dir dir(made);
        Common::Error e;
        auto writer = backupmedia::CreateMultiFileArchiveWriter(&dir, u"AAA.TSB", nullptr, true,
                                                                INT64_MAX, 0, &e);
        ASSERT_TRUE(writer);
        std::unique_ptr<resizer::BackupImageBuilder> builder;
        ASSERT_FALSE(resizer::CreateBackupImageBuilder(std::move(writer), builder).Failed());
        ASSERT_FALSE(ArchiveTest::BackUp(*builder, noise, "kept in the place").Failed());
        ASSERT_FALSE(builder->Close().Failed());
    }
    ASSERT_TRUE(std::filesystem::exists(made + "/AAA.TSB"));
    const struct {
        const char* name;
        bool damaged;
    } cases[] = {{"sound", false}, {"damaged", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = t_.File(std::string(c.name) + ".tib");
        std::filesystem::copy_file(made + "/AAA.TSB", copy,
                                   std::filesystem::copy_options::overwrite_existing);
        if (c.damaged) {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(std::streamoff(std::filesystem::file_size(copy) / 2));
            const char byte = char(f.peek());
            f.seekp(f.tellg());
            f.put(char(byte ^ 0x5A));
        }
        const std::string fat = disk_ + "@@" + std::to_string(kZoneStart * 512);
        ASSERT_EQ(RunTool({"mcopy", "-o", "-i", fat, copy, "::/AAA.TSB"}).status, 0);
        ASSERT_TRUE(OpenLayer());
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::ArchiveOperaionScript script(*op, *op);
        const std::string text = "<check><archive><place>0</place></archive></check>";
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
        ASSERT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done);
        ASSERT_TRUE(op->GetHiddenZonePlace()) << "the script names the first place";
        op->SetQuietMode(1);
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        const uint32_t result = batch->Run();
        EXPECT_EQ(result == 0, !c.damaged) << result;
        keep = nullptr;
        da_shutdown();
    }
}

}  // namespace
}  // namespace Tessarin

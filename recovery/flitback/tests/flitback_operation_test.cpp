// The Flitback operation: its script read and written, the interface it
// answers, the "/etc/config" switch under the platform root, and its check
// step opening the archive of a Lockzone (sfdisk, mkfs.fat and mcopy on a
// loop disk) that the archive engine wrote, judged by restoring the opened
// image and comparing it with its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processor/backup/archive_state.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/resources/program_resources.h"
#include "processor/resources/resources.h"
#include "processor/resources/settings.h"
#include "processor/tests/script_test_util.h"
#include "processor/xml_writer.h"
#include "recovery/flitback/flitback_archive.h"
#include "recovery/flitback/flitback_operation.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::AutoRef;
using Processor::String;
using ScriptTest::U8;

int Read(const AutoRef<Flitback::FlitbackOperation>& op, const std::string& xml) {
    auto doc = ScriptTest::ParseText(xml);
    Flitback::FlitbackScript script(op);
    Processor::XMLScript reader(&script);
    return reader.Parse(*doc->Root());
}

TEST(FlitbackScript, ReadsAndWritesItsKeys) {
    AutoRef<Flitback::FlitbackOperation> op = Flitback::CreateFlitbackOperation(0);
    ASSERT_EQ(Read(op,
                   "<flitback index=\"2\" file=\"\\image1\"><volume>1</volume>"
                   "<volume>3</volume></flitback>"),
              Processor::ParseResult::Done);
    EXPECT_EQ(op->GetIndex(), 2);
    EXPECT_EQ(U8(op->GetFile()), "\\image1");
    EXPECT_EQ(op->Volumes(), (std::vector<int32_t>{1, 3}));

    Processor::XmlElement root("flitback");
    Flitback::FlitbackScript script(op);
    Processor::XMLScript writer(&script);
    ASSERT_TRUE(writer.Write(root));
    EXPECT_EQ(U8(String(root.attributes["file"].c_str())), "\\image1");
    EXPECT_EQ(U8(String(root.attributes["index"].c_str())), "2");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->name, "volume");
    EXPECT_EQ(U8(String(root.children[0]->texts[0].c_str())), "1");
    EXPECT_EQ(U8(String(root.children[1]->texts[0].c_str())), "3");

    // Written back, it reads the same.
    AutoRef<Flitback::FlitbackOperation> again = Flitback::CreateFlitbackOperation(0);
    Flitback::FlitbackScript reread(again);
    Processor::XMLScript reader(&reread);
    ASSERT_EQ(reader.Parse(root), Processor::ParseResult::Done);
    EXPECT_EQ(again->GetIndex(), 2);
    EXPECT_EQ(again->Volumes(), (std::vector<int32_t>{1, 3}));
}

TEST(FlitbackScript, NumbersAsTheDecimalReadingGivesThem) {
    struct Case {
        const char* volume;
        int result;
        std::vector<int32_t> volumes;
    } cases[] = {
        {"x", Processor::ParseResult::Done, {0}},
        {"12abc", Processor::ParseResult::Done, {12}},
        {" 7", Processor::ParseResult::Done, {7}},
        // Wrapped, it would name another volume.
        {"4294967297", Processor::ParseResult::Reported, {}},
    };
    for (const Case& c : cases) {
        AutoRef<Flitback::FlitbackOperation> op = Flitback::CreateFlitbackOperation(0);
        EXPECT_EQ(Read(op, std::string("<f><volume>") + c.volume + "</volume></f>"), c.result)
            << c.volume;
        EXPECT_EQ(op->Volumes(), c.volumes) << c.volume;
    }
}

TEST(FlitbackOperation, AnswersItsOwnInterfaceOnly) {
    AutoRef<Flitback::FlitbackOperation> op = Flitback::CreateFlitbackOperation(7);
    EXPECT_TRUE(op.Query<Flitback::FlitbackOperation>());
    EXPECT_TRUE(op.Query<Processor::Operation>());
    EXPECT_NE(Processor::IID::TessarinFlitbackOperation,
              Processor::IID::TessarinRestoreFromOEMZoneOperation);
    String text;
    EXPECT_EQ(op->Describe(text), int32_t(String(u"<bold>Flitback Operation</bold>").length()));
    EXPECT_EQ(op->GetWeight(), 50u);
    std::vector<int32_t> v = {4, 5};
    op->SetVolumes(v);
    op->AddVolume(6);
    op->GetVolumes(v);
    EXPECT_EQ(v, (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(op->Perform(nullptr), 1u);
}

TEST(FlitbackEnabled, SwitchInEtcConfig) {
    struct Case {
        const char* text;  // null: no file
        bool enabled;
    } cases[] = {
        {nullptr, true},
        {"<config><flitback_off/></config>", false},
        {"<config><other/><flitback_off>1</flitback_off></config>", false},
        {"<config><x><flitback_off/></x></config>", true},  // not at the top level
        {"<config><Flitback_Off/></config>", true},         // the name exactly
        {"not xml <", true},
    };
    for (const Case& c : cases) {
        TestSupport::PlatformRoot root("flitback-config");
        if (c.text) root.write("/etc/config", c.text);
        Flitback::ForgetFlitbackEnabled();
        EXPECT_EQ(Flitback::FlitbackEnabled(), c.enabled) << (c.text ? c.text : "no file");
        // Read once: a change of the file is not seen any more.
        root.write("/etc/config", "<config><flitback_off/></config>");
        EXPECT_EQ(Flitback::FlitbackEnabled(), c.enabled);
    }
    Flitback::ForgetFlitbackEnabled();
}

// The switch's element is the one the program's setting names.
TEST(FlitbackEnabled, TheSwitchsElementIsTheSettingsName) {
    TestSupport::TempDir dir;
    const std::string program = Processor::ProgramResourceName();
    Processor::SetProgramResourceName("flitswitch");
    Processor::detail::SetResourceFolderForTests(dir.Path());
    struct Case {
        const char* settings;  // the settings document
        const char* config;
        bool enabled;
    } cases[] = {
        {"<s><string name=\"section_flitback_off\">no_flitback</string></s>",
         "<config><no_flitback/></config>", false},
        {"<s><string name=\"section_flitback_off\">no_flitback</string></s>",
         "<config><flitback_off/></config>", true},
        // Settings that do not name it: this build's name.
        {"<s><string name=\"other\">x</string></s>", "<config><flitback_off/></config>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        SCOPED_TRACE(c.config);
        std::ofstream(dir.Path() + "/flitswitch.xml", std::ios::trunc) << c.settings;
        Processor::detail::ResetSettingsForTests();
        TestSupport::PlatformRoot root("flitback-switch");
        root.write("/etc/config", c.config);
        Flitback::ForgetFlitbackEnabled();
        EXPECT_EQ(Flitback::FlitbackEnabled(), c.enabled);
    }
    Flitback::ForgetFlitbackEnabled();
    Processor::detail::SetResourceFolderForTests("");
    Processor::SetProgramResourceName(program.c_str());
    Processor::detail::ResetSettingsForTests();
}

// The name is the catalogue's message 4311.
TEST(FlitbackOperation, TheNameIsTheCataloguesMessage) {
    Processor::InstallMessageCatalogue(
        {{4311, Processor::CatalogueEntry::Wide(u"<bold>Flitback-Vorgang</bold>")}},
        Processor::kCatalogueCount);
    String text;
    Flitback::CreateFlitbackOperation(0)->Describe(text);
    EXPECT_EQ(U8(text), "<bold>Flitback-Vorgang</bold>");
    Processor::InstallMessageCatalogue({}, Processor::kCatalogueCount);
}

TEST(ArchiveNameOf, AfterTheFirstBackslash) {
    EXPECT_EQ(U8(Flitback::ArchiveNameOf(String(u"\\image1"))), "image1");
    EXPECT_EQ(U8(Flitback::ArchiveNameOf(String(u"image1"))), "image1");
    EXPECT_EQ(U8(Flitback::ArchiveNameOf(String(u"a\\b\\c"))), "b\\c");
}

// The archive store of the zone, written first into a local folder.
class FolderPlace : public DaProcessor::BackupPlace {
public:
    explicit FolderPlace(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<rio_dir> LocalDirectory() override {
        return std::make_unique<posix_dir>(folder_);
    }

private:
    std::string folder_;
};

constexpr uint64_t kZoneBegin = 2048;
constexpr uint64_t kZoneSectors = 131072;

class FlitbackOperationOnZone : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireLoopDevices()) return;
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy"})) return;
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_registry_ = DaProcessor::FsRegistry();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        installed_ = true;
        img_ = TestSupport::MakeImage("flitback-op.img", 80ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img_, "label: dos\n2048,131072,bc\n"));
        ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "-h",
                                        "2048", "--offset", "2048", img_,
                                        std::to_string(kZoneSectors / 2)})
                      .status,
                  0);
        // Two images in one archive of the zone: item 0 and, appended, item 1.
        std::filesystem::create_directory(t_.File("out"));
        first_ = std::make_unique<ArchiveTest::Source>(t_.File("first.img"), 512, 31);
        second_ = std::make_unique<ArchiveTest::Source>(t_.File("second.img"), 512, 32);
        {
            da_init(DaInit::kNoLocal);
            Tessarin::TsImageArchive a;
            ASSERT_TRUE(a.OpenHiddenZone(std::make_shared<FolderPlace>(t_.File("out"))));
            for (ArchiveTest::Source* s : {first_.get(), second_.get()}) {
                ASSERT_EQ(a.OpenForWriting(), DaProcessor::kOpened);
                ASSERT_FALSE(ArchiveTest::BackUp(*a.CurrentBuilder(), *s).Failed());
                ASSERT_FALSE(a.CurrentBuilder()->Close().Failed());
                a.Close();
                a.SetAppendMode(1);
            }
            da_shutdown();
        }
        const std::string zone = img_ + "@@" + std::to_string(kZoneBegin * 512);
        for (const auto& e : std::filesystem::directory_iterator(t_.File("out"))) {
            names_.push_back(e.path().filename().string());
            ASSERT_EQ(
                TestSupport::RunTool({"mcopy", "-i", zone, e.path().string(), "::" + names_.back()})
                    .status,
                0);
        }
        // The name the pits give their archive, and that both are in it.
        DaProcessor::PitList pits;
        posix_dir out(t_.File("out"));
        DaProcessor::ListImagePits(&out, pits);
        ASSERT_EQ(pits.size(), 2u);
        ASSERT_EQ(U8(String(pits[0].fileName)), U8(String(pits[1].fileName)));
        archive_name_ = U8(String(pits[0].fileName));
        ready_ = true;
    }
    void TearDown() override {
        DaHooks::ResetAll();
        if (installed_) {
            DaProcessor::SetFsRegistry(previous_registry_);
            ArchiveTest::InstallProcessors(saved_);
        }
    }

    TestSupport::TempDir t_;
    std::string img_;
    std::vector<std::string> names_;
    std::string archive_name_;
    std::unique_ptr<ArchiveTest::Source> first_, second_;
    bool ready_ = false;
    bool installed_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::FsProcessorRegistry* previous_registry_ = nullptr;
};

TEST_F(FlitbackOperationOnZone, PrepareOpensTheArchiveOfThatNameAndNumberOnce) {
    if (!ready_) return;
    TestSupport::LoopComputer computer(img_);
    ASSERT_TRUE(computer.Ok()) << computer.Why();
    {
        AutoRef<Flitback::FlitbackOperation> op = Flitback::CreateFlitbackOperation(0);
        op->SetFile(String(("\\" + archive_name_).c_str()));
        op->SetIndex(2);
        ASSERT_TRUE(op->Prepare(nullptr));
        resizer::BackupImageReader* reader = op->GetImageReader();
        ASSERT_TRUE(reader);
        EXPECT_NE(op->GetHolder(), 0u);
        uint8_t id[16], zero[16] = {};
        op->GetPitId(id);
        EXPECT_NE(std::memcmp(id, zero, 16), 0);
        // The second image is the one opened.
        EXPECT_TRUE(ArchiveTest::RestoresAs(*reader, *second_, t_.File("r.img"), 1));
        op->Complete();
        // Prepared once: the second check keeps the reader.
        ASSERT_TRUE(op->Prepare(nullptr));
        EXPECT_EQ(op->GetImageReader(), reader);
        op->Complete();
    }
    struct Case {
        std::string file;
        int32_t index;
    } misses[] = {{"\\" + archive_name_, 3},
                  {"\\" + archive_name_, 0},
                  {"\\" + archive_name_ + " ", 1},
                  {"\\OTHER.TSB", 1}};
    for (const Case& c : misses) {
        AutoRef<Flitback::FlitbackOperation> op = Flitback::CreateFlitbackOperation(0);
        op->SetFile(String(c.file.c_str()));
        op->SetIndex(c.index);
        EXPECT_FALSE(op->Prepare(nullptr)) << c.file << " " << c.index;
        EXPECT_FALSE(op->GetImageReader());
        Flitback::FlitbackArchive archive;
        EXPECT_EQ(archive.Open(String(c.file.c_str()), c.index),
                  Flitback::ArchiveResult::kNoArchive);
    }
    EXPECT_EQ(computer.Close(), "");
}

}  // namespace

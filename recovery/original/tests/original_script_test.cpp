// The original-configuration script: what it reads and writes (the text
// checked by xmllint and read back equal), its options, and its sources
// over emulated computers of sfdisk images.
#include "recovery/original/original_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "file/mount/mount_root_slot.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "recovery/original/tests/test_support.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Recovery;
using namespace OriginalTest;
using Processor::String;
namespace P = DaParam;

std::string Doc(const std::string& body) {
    return "<original><oem-zone>" + body + "</oem-zone></original>";
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(OriginalScript, NewScriptWritesTheDefaults) {
    OriginalXMLScript s;
    const std::string text = Write(s);
    EXPECT_FALSE(Has(text, "<directory")) << text;
    EXPECT_FALSE(Has(text, "<bootmenu")) << text;
    EXPECT_FALSE(Has(text, "winpe-path")) << text;
    for (const char* want : {"activate=\"true\"", "key=\"F11\"", "sysprep=\"false\"",
                             "restore=\"auto\"", "complete=\"reboot\"", "type=\"qorvane\"",
                             "compression=\"normal\"", "verify=\"false\"", "split=\"650\""})
        EXPECT_TRUE(Has(text, want)) << want << " in " << text;
}

// One attribute read into a new script, and what it leaves.
TEST(OriginalScript, ReadsEachValueByItsRule) {
    struct Case {
        const char* body;
        std::function<bool(const OriginalXMLScript&)> holds;
        const char* what;
    } cases[] = {
        {"<options type=\"WINPE\"/>", [](auto& s) { return !s.winpe; }, "exact comparison"},
        {"<options type=\"winpe\" winpe-path=\"x:\\pe\"/>",
         [](auto& s) { return s.winpe && s.winpe_path == String(u"x:\\pe"); }, "winpe"},
        {"<archive verify=\"On\"/>", [](auto& s) { return s.verify; }, "On is true"},
        {"<archive verify=\"1\"/>", [](auto& s) { return s.verify; }, "1 is true"},
        {"<archive verify=\"yes\"/>", [](auto& s) { return !s.verify; }, "yes is false"},
        {"<options restore=\"manual\"/><options restore=\"sometimes\"/>",
         [](auto& s) { return s.restore_mode == RestoreMode::kManual; }, "unknown mode kept"},
        {"<options restore=\"both\"/>",
         [](auto& s) { return s.restore_mode == RestoreMode::kBoth; }, "both"},
        {"<options complete=\"shutdown\"/><options complete=\"later\"/>",
         [](auto& s) { return !s.reboot_on_completion; }, "unknown completion kept"},
        {"<source partition=\"2-3\"/>",
         [](auto& s) {
             return s.source_partitions.size() == 1 && s.source_partitions[0].first == 2 &&
                    s.source_partitions[0].second == 3;
         },
         "disk 2, partition 3"},
        {"<source disk=\"4\"/><source disk=\"x\"/>",
         [](auto& s) {
             return s.source_disks.size() == 2 && s.source_disks[0] == 4 && s.source_disks[1] == 0;
         },
         "a number that does not parse is 0"},
        {"<source disk=\"99999999999\"/>", [](auto& s) { return s.source_disks.empty(); },
         "no 32-bit disk number: not taken"},
        {"<options autostart=\"false\" continue=\"true\" key=\"F9\"/>",
         [](auto& s) { return !s.autostart && s.continue_entry && s.key == String(u"F9"); },
         "menu options on the zone options"},
        {"<bootmenu><options oemzone_password=\"pw\" activate=\"off\"/></bootmenu>",
         [](auto& s) { return s.zone_password == String(u"pw") && !s.activate; },
         "zone options on the menu options"},
        {"<cdimage path=\"p\" username=\"u\" password=\"w\" split=\"700\"/>",
         [](auto& s) {
             return s.cd_path == String(u"p") && s.cd_user == String(u"u") &&
                    s.cd_password == String(u"w") && s.GetSplitSize() == 700;
         },
         "cd image"},
        {"<bootmenu><item title=\"A\" file=\"c:\\a.img\"/><item title=\"B\"/>"
         "</bootmenu>",
         [](auto& s) {
             return s.menu_items.size() == 2 && s.menu_items[0].title == String(u"A") &&
                    s.menu_items[0].file == String(u"c:\\a.img") &&
                    s.menu_items[1].title == String(u"B") && s.menu_items[1].file.isEmpty();
         },
         "items completed one by one, texts cleared"},
        {"<bootmenu><item title=\"Last\"/></bootmenu>",
         [](auto& s) { return s.menu_items.size() == 1; }, "a last item at the end"},
    };
    for (const Case& c : cases) {
        OriginalXMLScript s;
        ASSERT_TRUE(Read(s, Doc(c.body))) << c.body;
        EXPECT_TRUE(c.holds(s)) << c.what << ": " << c.body;
    }
    // The directory text sits beside the zone.
    OriginalXMLScript d;
    ASSERT_TRUE(Read(d, "<original><directory>D:\\kept</directory></original>"));
    EXPECT_EQ(d.directory, String(u"D:\\kept"));
}

TEST(OriginalScript, WriteWinpeThenCapitalsGiveQorvaneAgain) {
    OriginalXMLScript s;
    ASSERT_TRUE(Read(s, Doc("<options type=\"winpe\"/>")));
    EXPECT_TRUE(Has(Write(s), "type=\"winpe\""));
    ASSERT_TRUE(Read(s, Doc("<options type=\"WinPE\"/>")));
    EXPECT_TRUE(Has(Write(s), "type=\"qorvane\""));
}

TEST(OriginalScript, CompressionLevelsAndSplitSize) {
    const std::pair<const char16_t*, uint32_t> levels[] = {
        {u"none", 0}, {u"0", 2},      {u"1", 3}, {u"2", 4},    {u"high", 5}, {u"3", 5},
        {u"4", 6},    {u"5", 7},      {u"6", 8}, {u"7", 9},    {u"8", 10},   {u"maximum", 11},
        {u"9", 11},   {u"normal", 1}, {u"", 1},  {u"High", 1}, {u"10", 1},
    };
    for (const auto& [text, level] : levels) {
        OriginalXMLScript s;
        s.compression = String(text);
        EXPECT_EQ(s.GetCompressionLevel(), level) << String(text).ToUtf8();
    }
    OriginalXMLScript s;
    s.split = String(u"lots");
    EXPECT_EQ(s.GetSplitSize(), 650u);
    s.split = String(u"4700");
    EXPECT_EQ(s.GetSplitSize(), 4700u);
}

// A full script read back from its own text gives the same text; xmllint
// finds the text well formed.
TEST(OriginalScriptText, WrittenTextIsWellFormedAndReadsBackEqual) {
    OriginalXMLScript s;
    s.directory = String(u"D:\\oem & <more>");
    s.source_disks = {1, 2};
    s.source_partitions = {{3, 1}, {3, 4}};
    s.compression = String(u"high");
    s.verify = true;
    s.activate = false;
    s.key = String(u"F2");
    s.zone_password = String(u"p\"w'<>&");
    s.sysprep = true;
    s.restore_mode = RestoreMode::kBoth;
    s.reboot_on_completion = false;
    s.winpe = true;
    s.winpe_path = String(u"C:\\pe");
    s.cd_path = String(u"E:\\cd.iso");
    s.split = String(u"700");
    s.autostart = false;
    s.continue_entry = true;
    s.menu_items = {
        {u"One", u"first", u"C:\\i\\one.png", u"C:\\a\\one.img", u"iu", u"ip", u"fu", u"fp"},
        {u"Two", u"", u"", u"C:\\a\\two.img", u"", u"", u"", u""}};
    const std::string text = Write(s);
    ASSERT_FALSE(text.empty());

    OriginalXMLScript back;
    ASSERT_TRUE(Read(back, text));
    EXPECT_EQ(Write(back), text);
    ASSERT_EQ(back.menu_items.size(), 2u);
    EXPECT_EQ(back.menu_items[0].file_password, String(u"fp"));
    EXPECT_EQ(back.zone_password, s.zone_password);

    if (!TestSupport::RequireTool("xmllint")) return;
    TestSupport::TempDir tmp;
    const std::string file = tmp.Write("original.xml", text);
    const auto lint = TestSupport::RunTool({"xmllint", "--noout", file});
    EXPECT_EQ(lint.status, 0) << lint.err;
    const auto items = TestSupport::RunTool(
        {"xmllint", "--xpath", "count(/original/oem-zone/bootmenu/item)", file});
    EXPECT_EQ(items.out.substr(0, 1), "2");
    const auto part = TestSupport::RunTool(
        {"xmllint", "--xpath", "string(/original/oem-zone/source[4]/@partition)", file});
    EXPECT_EQ(part.out.substr(0, 3), "3-4");
}

TEST(OriginalScript, EstimateWithoutSourcesAndWithMenuFiles) {
    OriginalXMLScript none;
    EXPECT_EQ(none.EstimateZoneSize(), 144179u) << "131072 plus a tenth";

    TestSupport::TempDir tmp;
    std::filesystem::create_directories(tmp.File("images"));
    tmp.Write("images/one.img", std::string(1048576, 'a'));
    tmp.Write("images/two.img", std::string(511, 'b'));
    static BackslashRoot* root = nullptr;
    BackslashRoot here(tmp.Path());
    root = &here;
    const MountRootProvider old = SetProgramMountRoot([]() -> rio_dir* { return root; });
    OriginalXMLScript s;
    s.menu_items.resize(3);
    s.menu_items[0].file = String(u"images\\one.img");
    s.menu_items[0].file_user = String(u"someone");
    s.menu_items[1].file = String(u"images\\two.img");
    s.menu_items[2].file = String(u"images\\missing.img");
    s.source_disks = {1};  // not counted with menu items
    EXPECT_EQ(s.EstimateZoneSize(), 146502u) << "133184 plus 13318";
    EXPECT_TRUE(s.CurrentUser().isEmpty()) << "credentials cleared";
    SetProgramMountRoot(old);
}

TEST(OriginalScript, CheckSources) {
    struct Case {
        std::vector<uint32_t> disks;
        std::vector<std::pair<uint32_t, uint32_t>> parts;
        bool ok;
    } cases[] = {
        {{}, {}, true},
        {{1}, {}, true},
        {{}, {{1, 1}}, false},
        {{1}, {{1, 2}}, true},
        {{1}, {{1, 2}, {2, 1}}, false},
    };
    for (const Case& c : cases) {
        OriginalXMLScript s;
        s.source_disks = c.disks;
        s.source_partitions = c.parts;
        EXPECT_EQ(s.CheckSources(), c.ok);
    }
}

class OriginalScriptDisks : public TestSupport::LayerTest {};

// Disk 1: three primaries; disk 2: one. The marks land where the script
// says, and "tmp" comes back on the road that succeeds and on the roads
// that fail.
TEST_F(OriginalScriptDisks, MarkSourcesForBackupRestoresTmpOnEveryPath) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    const std::string a = TestSupport::MakeImage("mark1.img", 64ull << 20);
    const std::string b = TestSupport::MakeImage("mark2.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(a, "label: dos\n2048,8192,83\n10240,8192,83\n18432,8192,7\n"));
    ASSERT_TRUE(TestSupport::Sfdisk(b, "label: dos\n2048,16384,83\n"));
    ASSERT_TRUE(Open({a, b}));

    struct Case {
        std::vector<uint32_t> disks;
        std::vector<std::pair<uint32_t, uint32_t>> parts;
        bool ok;
    } cases[] = {
        {{2}, {{1, 3}, {2, 1}}, true},
        {{}, {{1, 4}}, false},
        {{7}, {}, false},
        {{}, {{1, 0}}, false},
    };
    for (const Case& c : cases) {
        da_set_param(P::kTmp, 1);
        OriginalXMLScript s;
        s.source_disks = c.disks;
        s.source_partitions = c.parts;
        EXPECT_EQ(s.MarkSourcesForBackup(), c.ok);
        EXPECT_EQ(da_get_param(P::kTmp), 1u) << "tmp restored";
    }
    // The first case marked partition 3 of disk 1 and disk 2 whole.
    OriginalXMLScript s;
    ASSERT_TRUE(s.SelectSourcePartition(1, 3));
    EXPECT_EQ(da_get_param(P::kBackupPart), 1u);
    EXPECT_EQ(da_get_param(P::kBegin), 18432u);
    ASSERT_TRUE(s.SelectSourcePartition(1, 2));
    EXPECT_EQ(da_get_param(P::kBackupPart), 0u);
    ASSERT_TRUE(s.SelectSourceDisk(2));
    EXPECT_EQ(da_get_param(P::kBackupDisk), 1u);
    EXPECT_FALSE(s.SelectSourcePartition(1, 4));
    EXPECT_FALSE(s.SelectSourceDisk(3));
}

// A number that follows the label in a tool's output ("big size: 262144
// sectors"); 0 without one.
uint64_t NumberAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return 0;
    std::string digits;
    for (size_t i = at + label.size(); i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits += text[i];
        else if (!digits.empty() && text[i] != ' ')
            break;
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

// The used size of each kind of partition, judged against what mtools read
// from the file systems mkfs.vfat made: a FAT counts its used sectors less
// the second copy of its table; a partition without a file system counts
// whole, as sfdisk sized it.
TEST_F(OriginalScriptDisks, UsedSizesAsTheFileSystemsToolsCountThem) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.vfat", "mcopy", "minfo", "mdir"})) return;
    const TestSupport::RegisteredProcessors processors;
    struct Registry {
        DaProcessor::FsProcessorRegistry* previous =
            DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        ~Registry() { DaProcessor::SetFsRegistry(previous); }
    } registry;
    const std::string image = TestSupport::MakeImage("used.img", 128ull << 20);
    struct Part {
        const char* name;
        uint64_t start, sectors;
        const char* type;
    };
    const Part parts[] = {{"FAT16", 2048, 32768, "06"},
                          {"FAT32", 34816, 131072, "0c"},
                          {"no file system", 165888, 16384, "83"}};
    std::string table = "label: dos\n";
    for (const Part& p : parts)
        table += std::to_string(p.start) + "," + std::to_string(p.sectors) + "," + p.type + "\n";
    ASSERT_TRUE(TestSupport::Sfdisk(image, table));
    auto at = [&](const Part& p) { return image + "@@" + std::to_string(p.start * 512); };
    auto run = [](const std::vector<std::string>& argv) {
        const Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
        return r.out;
    };
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    run({"mkfs.vfat", "-F", "16", "--offset", "2048", image, std::to_string(32768 / 2)});
    run({"mkfs.vfat", "-F", "32", "-s", "1", "--offset", "34816", image,
         std::to_string(131072 / 2)});
    const std::string data = TestSupport::SharedTempDir() + "/used.bin";
    {
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 3 << 20; ++i) out.put(char(i * 7));
    }
    for (int i = 0; i < 2; ++i) run({"mcopy", "-i", at(parts[i]), data, "::used.bin"});
    ASSERT_FALSE(HasFailure());

    // What the tools count, in sectors.
    uint64_t wanted[3] = {0, 0, parts[2].sectors};
    for (int i = 0; i < 2; ++i) {
        const std::string info = run({"minfo", "-i", at(parts[i])});
        const uint64_t total = NumberAfter(info, i == 0 ? "small size:" : "big size:");
        const uint64_t fat = NumberAfter(info, i == 0 ? "sectors per fat:" : "Big fatlen=");
        const uint64_t fats = NumberAfter(info, "fats:");
        const std::string dir = run({"mdir", "-i", at(parts[i]), "::"});
        const size_t free_at = dir.rfind("bytes free");
        ASSERT_NE(free_at, std::string::npos) << dir;
        size_t begin = dir.rfind('\n', free_at);
        std::string free_text;
        for (size_t k = begin == std::string::npos ? 0 : begin; k < free_at; ++k)
            if (dir[k] >= '0' && dir[k] <= '9') free_text += dir[k];
        const uint64_t free = std::stoull(free_text) / 512;
        ASSERT_GT(total, 0u) << info;
        ASSERT_GT(fat, 0u) << info;
        ASSERT_EQ(fats, 2u) << info;
        wanted[i] = total - free - fat * (fats - 1);
    }
    ASSERT_TRUE(Open({image}));
    OriginalXMLScript s;
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(parts[n - 1].name);
        ASSERT_TRUE(s.SelectSourcePartition(1, n));
        EXPECT_EQ(s.GetSelectedUsedSize(), wanted[n - 1]);
    }
    // Partition 2 alone is the estimate's one source.
    s.source_partitions = {{1, 2}};
    const uint64_t total = kZoneBaseSectors + wanted[1];
    EXPECT_EQ(s.EstimateZoneSize(), total + total / 10);
}

// Two source disks of 2 TiB, the largest that an MBR describes, each one
// partition: together they hold more sectors than 32 bits count, and the
// estimate keeps them all.
TEST_F(OriginalScriptDisks, EstimateOfSourcesBeyond32BitSectors) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    const uint64_t bytes = ((uint64_t(1) << 32) - 1) * 512;
    std::vector<std::string> images;
    for (const char* name : {"big2t_a.img", "big2t_b.img"}) {
        images.push_back(TestSupport::MakeImage(name, bytes));
        ASSERT_TRUE(TestSupport::Sfdisk(images.back(), "label: dos\n2048,,83\n"));
    }
    ASSERT_TRUE(Open(images));
    OriginalXMLScript s;
    uint64_t parts = 0;
    for (uint32_t disk = 1; disk <= 2; ++disk) {
        ASSERT_TRUE(s.SelectSourcePartition(disk, 1));
        EXPECT_EQ(s.GetSelectedUsedSize(), da_get_param(P::kSize))
            << "no file system: the whole partition";
        parts += da_get_param(P::kSize);
    }
    ASSERT_GT(parts, uint64_t(1) << 32);
    s.source_disks = {1, 2};
    const uint64_t total = kZoneBaseSectors + parts;
    EXPECT_EQ(s.EstimateZoneSize(), total + total / 10);
    // A partition of a source disk listed on its own is counted once.
    s.source_partitions = {{2, 1}};
    EXPECT_EQ(s.EstimateZoneSize(), total + total / 10);
    // Partitions alone count as well.
    s.source_disks.clear();
    s.source_partitions = {{1, 1}, {2, 1}};
    EXPECT_EQ(s.EstimateZoneSize(), total + total / 10);
}

}  // namespace

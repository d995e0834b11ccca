// The first-logon helper on target trees: the batch file as the helper on
// Windows reads it (judged by xmllint and byte for byte), the helper
// programs copied (cmp) and registered in both hives (hivexget), and the
// cases in which nothing may change.
#include "migrend/impl/first_logon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "migrend/impl/driver_storage.h"
#include "migrend/impl/install_drivers_op.h"
#include "migrend/impl/mini_setup.h"
#include "migrend/impl/tests/target_support.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

using namespace Migrend;
using namespace MigrendTest;
namespace fs = std::filesystem;
using Processor::AutoRef;

namespace {

std::string PeHeaders(uint16_t machine) {
    std::string b(64, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b.replace(60, 4, Dword(0x80));
    b.resize(0x80, '\0');
    b += std::string("PE\0\0", 4);
    b += char(machine & 0xFF);
    b += char(machine >> 8);
    b += std::string(18, '\0');
    return b;
}

// The folder the helper programs are found in.
std::string* g_helpers = nullptr;
si_file* FromHelperFolder(const char* name) {
    posix_dir folder(*g_helpers);
    const std::string n(name);
    return folder.OpenFile(std::u16string(n.begin(), n.end()).c_str(), false);
}

std::string Get(const std::string& hive, const std::string& key, const std::string& value) {
    Platform::RunResult r = TestSupport::RunTool({"hivexget", hive, key, value});
    if (r.status != 0) return "(missing)";
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

constexpr const char* kWinlogon = "\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

std::string SoftwareWithWinlogon(const std::string& gina) {
    std::vector<HiveValueSpec> values = {{"Shell", 1, Utf16z("Explorer.exe")}};
    if (!gina.empty()) values.push_back({"GinaDLL", 1, Utf16z(gina)});
    return TestSupport::BuildHive(Key(
        "ROOT", {},
        {Key("Microsoft", {},
             {Key("Windows NT", {}, {Key("CurrentVersion", {}, {Key("Winlogon", values)})})})}));
}

class FirstLogonIntegration : public ::testing::Test {
public:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexget", "cmp"})) GTEST_SKIP();
        helpers = helper_tmp.Path();
        g_helpers = &helpers;
        WriteFileBytes(helpers + "/qministp.dll", "GINA-32");
        WriteFileBytes(helpers + "/mset_srv.exe", "SERVICE-32");
        spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x014C);
        spec.software = SoftwareWithWinlogon("msgina.dll");
        spec.system = SystemHive(2);
    }
    void TearDown() override { g_helpers = nullptr; }
    void Make() { target = std::make_unique<LocalTarget>(spec); }
    std::string System32() const { return target->root + "/WINDOWS/System32"; }
    bool Install(std::unique_ptr<GinaDemon>& demon) {
        auto windows = target->Windows();
        return demon->InstallHelper(windows.get());
    }
    std::unique_ptr<GinaDemon> DemonWithMiniSetup() {
        auto demon = CreateGinaDemon(&FromHelperFolder);
        AutoRef<MiniSetupOp> mini = CreateMiniSetupOp();
        mini->SetStorageList({CreateDriverStorage(u"\\\\srv\\drivers", u"admin", u"s3cret-pw")});
        mini->SetSearchOptions(0xFFFFFFFF);
        demon->AddOperation(mini);
        return demon;
    }

    TestSupport::TempDir helper_tmp;
    std::string helpers;
    TreeSpec spec;
    std::unique_ptr<LocalTarget> target;
};

TEST(MiniSetup, KeepsTheSearchFlagsOnlyAndReadsItsElement) {
    AutoRef<MiniSetupOp> op = CreateMiniSetupOp();
    op->SetSearchOptions(0xFFFFFFFF);
    EXPECT_EQ(op->GetSearchOptions(), 3u);
    EXPECT_TRUE(op->Prepare({}));
    EXPECT_EQ(op->Perform({}), Processor::BatchResult::NothingRun);
    EXPECT_TRUE(Processor::QueryFrom<MiniSetupOp>(static_cast<Processor::Operation*>(op.Raw())));

    // Read back from its element: the storage and the options; an empty
    // element changes nothing.
    AutoRef<MiniSetupOp> read = CreateMiniSetupOp();
    MiniSetupScript script(read);
    Processor::XmlDocument empty;
    empty.SetRoot(std::make_unique<Processor::XmlElement>("MiniSetup"));
    EXPECT_EQ(script.Parse(*empty.Root()), Processor::ParseResult::Done);
    EXPECT_EQ(read->GetSearchOptions(), 0u);

    op->SetStorageList({CreateDriverStorage(u"/mnt/usb", u"", u"")});
    Processor::XmlDocument document;
    Processor::XmlElement* root =
        document.SetRoot(std::make_unique<Processor::XmlElement>("MiniSetup"));
    MiniSetupScript writing(op);
    Processor::XMLScript writer(&writing);
    ASSERT_TRUE(writer.Write(*root));
    EXPECT_EQ(script.Parse(*root), Processor::ParseResult::Done);
    EXPECT_EQ(read->GetSearchOptions(), 3u);
    std::vector<AutoRef<DriverStorage>> storages;
    read->GetStorageList(storages);
    ASSERT_EQ(storages.size(), 1u);
    EXPECT_EQ(storages[0]->GetPath(), u"/mnt/usb");
    // A mini-setup never carries drivers.
    for (const auto& child : root->children) EXPECT_NE(child->name, "drivers");
}

// The batch file: BOM, CR LF, one MiniSetup per mini-setup statement in
// batch order (another operation left out), credentials scrambled; the
// helpers copied and registered, the former logon library kept.
TEST_F(FirstLogonIntegration, BatchFileWrittenAndHelperRegistered) {
    Make();
    auto demon = DemonWithMiniSetup();
    demon->AddOperation(AutoRef<Processor::Operation>(new InstallDriversOperation()));
    AutoRef<MiniSetupOp> second = CreateMiniSetupOp();
    demon->AddOperation(second);
    ASSERT_TRUE(Install(demon));

    const std::string path = System32() + "/qministp.dll.xml";
    const std::string text = ReadFileBytes(path);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "line end at " << i;
        }
    EXPECT_EQ(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\""), 3u);
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(text.find("admin"), std::string::npos);
    if (TestSupport::HaveTool("xmllint")) {
        EXPECT_EQ(TestSupport::ToolStatus({"xmllint", "--noout", path}), 0);
    }
    Processor::XmlDocument document;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    ASSERT_TRUE(Processor::ParseXmlStream(document, source, line, column, nullptr));
    ASSERT_TRUE(document.Root());
    EXPECT_EQ(document.Root()->name, "batch");
    std::vector<std::string> children;
    for (const auto& c : document.Root()->children) children.push_back(c->name);
    EXPECT_EQ(children, (std::vector<std::string>{"MiniSetup", "MiniSetup"}));
    // The first holds its storage and its options, the second nothing.
    const auto& first = document.Root()->children[0];
    ASSERT_EQ(first->children.size(), 2u);
    EXPECT_EQ(first->children[0]->name, "storage_list");
    EXPECT_EQ(first->children[1]->name, "options");
    EXPECT_TRUE(document.Root()->children[1]->children.empty());
    EXPECT_FALSE(fs::exists(System32() + "/qministp.dll.xml.new"));

    EXPECT_EQ(
        TestSupport::ToolStatus({"cmp", helpers + "/qministp.dll", System32() + "/qministp.dll"}),
        0);
    EXPECT_EQ(
        TestSupport::ToolStatus({"cmp", helpers + "/mset_srv.exe", System32() + "/mset_srv.exe"}),
        0);
    const std::string software = target->Hive("SOFTWARE"), system = target->Hive("SYSTEM");
    EXPECT_EQ(Get(software, kWinlogon, "GinaDLL"), "qministp.dll");
    EXPECT_EQ(Get(software, kWinlogon, "QorvaneMiniSetup"), "msgina.dll");
    EXPECT_EQ(Get(software, kWinlogon, "Shell"), "Explorer.exe");
    // Select\Current is 2: the second control set.
    const std::string service = "\\ControlSet002\\Services\\mini_setup";
    EXPECT_EQ(Get(system, service, "Type"), "272");
    EXPECT_EQ(Get(system, service, "Start"), "2");
    EXPECT_EQ(Get(system, service, "ErrorControl"), "1");
    EXPECT_EQ(Get(system, service, "ImagePath"), "mset_srv.exe");
    EXPECT_EQ(Get(system, service, "DisplayName"), "mini_setup");
    EXPECT_EQ(Get(system, service, "ObjectName"), "LocalSystem");
    EXPECT_EQ(Get(system, "\\ControlSet001\\Services\\mini_setup", "Type"), "(missing)");
}

// A second registration keeps the original logon library; without any
// library before, none is kept.
TEST_F(FirstLogonIntegration, ASecondRegistrationKeepsTheOriginalLibrary) {
    Make();
    auto demon = DemonWithMiniSetup();
    ASSERT_TRUE(Install(demon));
    ASSERT_TRUE(Install(demon));
    const std::string software = target->Hive("SOFTWARE");
    EXPECT_EQ(Get(software, kWinlogon, "GinaDLL"), "qministp.dll");
    EXPECT_EQ(Get(software, kWinlogon, "QorvaneMiniSetup"), "msgina.dll");

    spec.software = SoftwareWithWinlogon("");
    Make();
    auto fresh = DemonWithMiniSetup();
    ASSERT_TRUE(Install(fresh));
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), kWinlogon, "GinaDLL"), "qministp.dll");
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), kWinlogon, "QorvaneMiniSetup"), "(missing)");
}

// A 64-bit target takes the "_x64" members of the helpers, read as ZIP
// archives made by zip.
TEST_F(FirstLogonIntegration, A64BitTargetTakesThe64BitMembers) {
    if (!TestSupport::RequireTool("zip")) return;
    spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x8664);
    Make();
    TestSupport::TempDir members;
    WriteFileBytes(members.Path() + "/qministp_x64.dll", "GINA-64");
    WriteFileBytes(members.Path() + "/mset_srv_x64.exe", "SERVICE-64");
    fs::remove(helpers + "/qministp.dll");
    fs::remove(helpers + "/mset_srv.exe");
    for (const auto& [archive, member] : std::vector<std::pair<std::string, std::string>>{
             {"qministp.dll", "qministp_x64.dll"}, {"mset_srv.exe", "mset_srv_x64.exe"}}) {
        ASSERT_EQ(
            TestSupport::ToolStatus({"sh", "-c", "cd \"$1\" && zip -q -X \"$2\" \"$3\"", "zip",
                                     members.Path(), helpers + "/" + archive + ".zip", member}),
            0);
        fs::rename(helpers + "/" + archive + ".zip", helpers + "/" + archive);
    }
    auto demon = DemonWithMiniSetup();
    ASSERT_TRUE(Install(demon));
    EXPECT_EQ(ReadFileBytes(System32() + "/qministp.dll"), "GINA-64");
    EXPECT_EQ(ReadFileBytes(System32() + "/mset_srv.exe"), "SERVICE-64");
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), kWinlogon, "GinaDLL"), "qministp.dll");
}

// Where either hive or either key is missing, neither hive changes and no
// helper is copied; a missing helper registers nothing either.
TEST_F(FirstLogonIntegration, NothingChangesWhenAHiveOrAKeyOrAHelperIsMissing) {
    struct Case {
        const char* what;
        std::function<void(FirstLogonIntegration&)> change;
    };
    const std::vector<Case> cases = {
        {"SYSTEM unreadable", [](FirstLogonIntegration& t) { t.spec.system = "not a hive"; }},
        {"no Select\\Current", [](FirstLogonIntegration& t) { t.spec.system = SystemHive(0); }},
        {"no such control set", [](FirstLogonIntegration& t) { t.spec.system = SystemHive(7); }},
        {"no Winlogon key", [](FirstLogonIntegration& t) { t.spec.software = SoftwareHive("x"); }},
        {"no service helper",
         [](FirstLogonIntegration& t) { fs::remove(t.helpers + "/mset_srv.exe"); }},
        {"an Itanium target",
         [](FirstLogonIntegration& t) {
             t.spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x0200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.change(*this);
        Make();
        const std::string software = ReadFileBytes(target->Hive("SOFTWARE"));
        const std::string system = ReadFileBytes(target->Hive("SYSTEM"));
        auto windows = target->Windows();
        EXPECT_FALSE(RegisterFirstLogonHelper(windows.get(), &FromHelperFolder));
        EXPECT_EQ(ReadFileBytes(target->Hive("SOFTWARE")), software);
        EXPECT_EQ(ReadFileBytes(target->Hive("SYSTEM")), system);
        EXPECT_FALSE(fs::exists(System32() + "/mset_srv.exe"));
    }
}

// A batch file that does not fit the target's volume is no batch file:
// nothing is left under its name and nothing is registered. The target is
// a small ext2 volume, filled up.
TEST_F(FirstLogonIntegration, ABatchFileThatDoesNotFitRegistersNothing) {
    if (!TestSupport::RequireTool("mkfs.ext2")) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting an ext2 image needs root");
    TestSupport::TempDir dir;
    const std::string image = dir.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 1024 * 1024));
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-m", "0", image}), 0);
    const std::string mount_point = dir.File("mnt");
    fs::create_directory(mount_point);
    if (TestSupport::ToolStatus({"mount", "-o", "loop", image, mount_point}) != 0)
        return TestSupport::Skip("the loop mount of an ext2 image is not available");
    struct Unmount {
        std::string path;
        ~Unmount() { TestSupport::ToolStatus({"umount", path}); }
    } unmount{mount_point};
    WriteTree(mount_point, spec);
    {
        // Every block taken, to the last byte.
        const int fd = ::open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        for (size_t size = block.size(); size > 0;)
            if (::write(fd, block.data(), size) <= 0) size /= 2;
        ::close(fd);
    }
    const std::string software = ReadFileBytes(mount_point + "/WINDOWS/System32/config/SOFTWARE");
    auto demon = DemonWithMiniSetup();
    posix_dir windows(mount_point + "/WINDOWS");
    EXPECT_FALSE(demon->InstallHelper(&windows));
    EXPECT_FALSE(fs::exists(mount_point + "/WINDOWS/System32/qministp.dll.xml"));
    EXPECT_FALSE(fs::exists(mount_point + "/WINDOWS/System32/qministp.dll.xml.new"));
    EXPECT_FALSE(fs::exists(mount_point + "/WINDOWS/System32/qministp.dll"));
    EXPECT_EQ(ReadFileBytes(mount_point + "/WINDOWS/System32/config/SOFTWARE"), software);
}

// Without a System32 folder there is neither file nor registration.
// A demon given nothing still leaves an empty batch and registers the
// helper: the helper finds nothing to do at the first logon.
TEST_F(FirstLogonIntegration, AnEmptyBatchIsWrittenAndRegistered) {
    Make();
    auto demon = CreateGinaDemon(&FromHelperFolder);
    ASSERT_TRUE(Install(demon));
    const std::string path = System32() + "/qministp.dll.xml";
    const std::string text = ReadFileBytes(path);
    if (TestSupport::HaveTool("xmllint")) {
        EXPECT_EQ(TestSupport::ToolStatus({"xmllint", "--noout", path}), 0);
    }
    Processor::XmlDocument document;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    ASSERT_TRUE(Processor::ParseXmlStream(document, source, line, column, nullptr));
    ASSERT_TRUE(document.Root());
    EXPECT_EQ(document.Root()->name, "batch");
    EXPECT_TRUE(document.Root()->children.empty());
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), kWinlogon, "GinaDLL"), "qministp.dll");
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet002\\Services\\mini_setup", "ImagePath"),
              "mset_srv.exe");
}

TEST_F(FirstLogonIntegration, NoSystem32NoFile) {
    spec.system32 = "Other";
    spec.files.clear();
    Make();
    auto demon = DemonWithMiniSetup();
    EXPECT_FALSE(Install(demon));
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/Other/qministp.dll.xml"));
}

}  // namespace

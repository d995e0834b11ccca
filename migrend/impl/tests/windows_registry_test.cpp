// The target's registry view over hives of the test kit: the control set
// chosen, keys found ignoring case, subtrees removed, the system root, and
// the commit that tells a failed write.
#include <gtest/gtest.h>

#include <csignal>

#include "file/dir.h"
#include "migrend/impl/tests/target_support.h"
#include "migrend/impl/windows_registry.h"
#include "registry/file_reg.h"
#include "registry/file_reg_key.h"
#include "registry/hive_store.h"

namespace Migrend {
namespace {

using namespace MigrendTest;

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string StringValue(RegistryKey& key, const std::u16string& name) {
    std::optional<std::vector<std::u16string>> t = key.QueryTexts(name);
    return t && !t->empty() ? t->front() : u"<none>";
}

TEST(WindowsRegistryTest, CurrentValueChoosesTheControlSetInThreeDigits) {
    struct Case {
        uint32_t current;  // 0: no "Current" value
        bool select;
        std::string expect;  // marker of the set, or "" for none
    } cases[] = {
        {1, true, "one"}, {2, true, "two"}, {0, true, "one"}, {3, true, ""}, {1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        TreeSpec spec;
        if (c.select) {
            spec.system = SystemHive(c.current);
        } else {
            spec.system = TestSupport::BuildHive(
                Key("ROOT", {}, {ControlSet("ControlSet001", "C:\\Program Files", "one")}));
        }
        LocalTarget target(spec);
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        ASSERT_NE(registry, nullptr);
        RegistryKey* set = registry->GetCurrentControlSet();
        if (c.expect.empty()) {
            EXPECT_EQ(set, nullptr);
            EXPECT_EQ(registry->GetServicesKey(), nullptr);
            EXPECT_EQ(registry->GetEnumKey(), nullptr);
            EXPECT_EQ(registry->GetClassKey(), nullptr);
            continue;
        }
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(StringValue(*set, u"Marker"), U(c.expect));
        EXPECT_NE(registry->GetServicesKey(), nullptr);
        EXPECT_NE(registry->GetEnumKey(), nullptr);
        EXPECT_NE(registry->GetClassKey(), nullptr);
        EXPECT_EQ(registry->GetServicesKey(), registry->GetServicesKey());
    }
}

TEST(WindowsRegistryTest, ControlSetNamesHaveThreeDigits) {
    EXPECT_EQ(ControlSetName(1), u"ControlSet001");
    EXPECT_EQ(ControlSetName(9), u"ControlSet009");
    EXPECT_EQ(ControlSetName(10), u"ControlSet010");
    EXPECT_EQ(ControlSetName(12), u"ControlSet012");
    EXPECT_EQ(ControlSetName(1234), u"ControlSet1234");
    // Set 12 is found under that name, never as ControlSet0012.
    TreeSpec spec;
    spec.system =
        TestSupport::BuildHive(Key("ROOT", {},
                                   {Key("Select", {{"Current", 4, Dword(12)}}),
                                    ControlSet("ControlSet0012", "C:\\Program Files", "wrong"),
                                    ControlSet("ControlSet012", "C:\\Program Files", "twelve")}));
    LocalTarget target(spec);
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    ASSERT_NE(registry->GetCurrentControlSet(), nullptr);
    EXPECT_EQ(StringValue(*registry->GetCurrentControlSet(), u"Marker"), u"twelve");
}

TEST(WindowsRegistryTest, NamesAndHiveFilesAreFoundWhateverTheirCase) {
    TreeSpec spec;
    spec.system32 = "system32";  // and the config folder as written below
    LocalTarget target(spec);
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    ASSERT_NE(registry->GetSystemKey(), nullptr);
    ASSERT_NE(registry->GetSoftwareKey(), nullptr);
    RegistryKey* system = registry->GetSystemKey();
    EXPECT_NE(system->OpenKey(u"controlset001\\SERVICES\\old"), nullptr);
    EXPECT_EQ(system->OpenKey(u"\\ControlSet001"), nullptr);
    EXPECT_EQ(system->OpenKey(u"ControlSet001\\"), nullptr);
    EXPECT_EQ(system->OpenKey(u"ControlSet001\\\\Services"), nullptr);
    EXPECT_EQ(system->OpenKey(u""), nullptr);
    auto made = system->CreateKey(u"ControlSet001\\New\\Deeper\\Deepest");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(system->OpenKey(u"controlset001\\new\\deeper\\deepest"), nullptr);
    EXPECT_EQ(system->CreateKey(u""), nullptr);
}

TEST(WindowsRegistryTest, QueryValueReportsTypeAndSizeBeforeCopying) {
    LocalTarget target;
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    RegistryKey* set = registry->GetCurrentControlSet();
    ASSERT_NE(set, nullptr);
    auto key = set->CreateKey(u"Services\\Probe");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetStringValue(u"Ten", u"0123456789", false));
    ASSERT_TRUE(key->SetDwordValue(u"Dw", 7));
    ASSERT_TRUE(key->SetMultiStringValue(u"Multi", {u"a", u"b"}));
    ASSERT_TRUE(key->SetStringValue(u"Exp", u"%SystemRoot%", true));
    const uint8_t raw[] = {1, 2, 3};
    ASSERT_TRUE(key->SetBinaryValue(u"Bin", raw, 3));
    struct Case {
        std::u16string name;
        uint32_t type;
        uint32_t size;
    } cases[] = {{u"ten", RegType::String, 22},
                 {u"DW", RegType::Dword, 4},
                 {u"multi", RegType::MultiString, 10},
                 {u"Exp", RegType::ExpandString, 26},
                 {u"Bin", RegType::Binary, 3}};
    for (const Case& c : cases) {
        uint32_t type = 0, size = 0;
        ASSERT_TRUE(key->QueryValue(c.name, type, nullptr, size));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
    }
    std::vector<uint8_t> buffer(22, 0xEE);
    uint32_t type = 0, size = 21;
    ASSERT_TRUE(key->QueryValue(u"Ten", type, buffer.data(), size));
    EXPECT_EQ(buffer[0], 0xEE);  // too small: nothing copied
    size = 22;
    ASSERT_TRUE(key->QueryValue(u"Ten", type, buffer.data(), size));
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(buffer[20], 0);
    uint32_t untouched = 99;
    EXPECT_FALSE(key->QueryValue(u"Missing", untouched, nullptr, size));
    EXPECT_EQ(untouched, 99u);
}

// A chain of keys `depth` levels deep below "Top".
HiveKeySpec Chain(uint32_t depth) {
    HiveKeySpec leaf = Key("L" + std::to_string(depth));
    for (uint32_t i = depth; i-- > 1;) leaf = Key("L" + std::to_string(i), {}, {leaf});
    return Key("Top", {}, {leaf});
}

std::unique_ptr<Registry::file_reg> OpenHiveFile(const std::string& path) {
    auto dir = std::make_unique<posix_dir>(std::filesystem::path(path).parent_path().string());
    return Registry::file_reg::Open(dir.get(), U(std::filesystem::path(path).filename().string()),
                                    true);
}

TEST(WindowsRegistryTest, DeleteKeyRemovesTheSubtreeAndSaysWhetherItIsGone) {
    TreeSpec spec;
    spec.system = TestSupport::BuildHive(
        Key("ROOT", {},
            {Key("Select", {{"Current", 4, Dword(1)}}),
             Key("ControlSet001", {},
                 {Key("Enum", {},
                      {Key("PCI", {},
                           {Key("VEN_1&DEV_2", {{"v", 4, Dword(1)}},
                                {Key("3&11", {}, {Key("Control"), Key("Device Parameters")})}),
                            Key("VEN_3&DEV_4")})}),
                  Chain(600)})}));
    LocalTarget target(spec);
    {
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        RegistryKey* set = registry->GetCurrentControlSet();
        ASSERT_NE(set, nullptr);
        // A name of several components removes that key itself.
        EXPECT_TRUE(set->DeleteKey(u"Enum\\pci\\ven_1&dev_2"));
        EXPECT_EQ(set->OpenKey(u"Enum\\PCI\\VEN_1&DEV_2"), nullptr);
        EXPECT_NE(set->OpenKey(u"Enum\\PCI\\VEN_3&DEV_4"), nullptr);
        EXPECT_FALSE(set->DeleteKey(u"Enum\\PCI\\Missing"));
        EXPECT_FALSE(set->DeleteKey(u"Missing"));
        EXPECT_FALSE(set->DeleteKey(u""));
        // Deeper than the limit: refused.
        EXPECT_FALSE(set->DeleteKey(u"Top"));
        ASSERT_TRUE(registry->Commit());
    }
    auto hive = OpenHiveFile(target.Hive("SYSTEM"));
    ASSERT_NE(hive, nullptr);
    EXPECT_EQ(hive->open_key(u"ControlSet001\\Enum\\PCI\\VEN_1&DEV_2"), nullptr);
    EXPECT_NE(hive->open_key(u"ControlSet001\\Enum\\PCI\\VEN_3&DEV_4"), nullptr);
}

TEST(WindowsRegistryTest, DeleteKeyOfAShallowChainRemovesItAll) {
    TreeSpec spec;
    spec.system = TestSupport::BuildHive(
        Key("ROOT", {},
            {Key("Select", {{"Current", 4, Dword(1)}}), Key("ControlSet001", {}, {Chain(100)})}));
    LocalTarget target(spec);
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    RegistryKey* set = registry->GetCurrentControlSet();
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->DeleteKey(u"Top"));
    EXPECT_EQ(set->OpenKey(u"Top"), nullptr);
}

// A hive whose key A lists its own parent under it: A's "li" list entry of
// its child B points back at A.
std::string LoopingHive() {
    HiveKeySpec a = Key("A", {}, {Key("B")});
    a.list = "li";
    std::string hive = TestSupport::BuildHive(Key(
        "ROOT", {}, {Key("Select", {{"Current", 4, Dword(1)}}), Key("ControlSet001", {}, {a})}));
    auto store =
        Registry::file_reg::OpenImage(std::vector<uint8_t>(hive.begin(), hive.end()), true);
    auto ka = store->open_key(u"ControlSet001\\A");
    auto kb = store->open_key(u"ControlSet001\\A\\B");
    const uint32_t off_a = ka->offset(), off_b = kb->offset();
    std::string pattern = std::string("li\x01\x00", 4) + Dword(off_b);
    size_t at = hive.find(pattern, 4096);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) hive.replace(at + 4, 4, Dword(off_a));
    return hive;
}

TEST(WindowsRegistryTest, DeleteKeyStopsAtAListThatLoops) {
    TreeSpec spec;
    spec.system = LoopingHive();
    LocalTarget target(spec);
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    RegistryKey* set = registry->GetCurrentControlSet();
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->OpenKey(u"A\\A\\A\\A"), nullptr);  // the loop is there
    EXPECT_FALSE(set->DeleteKey(u"A"));
}

TEST(WindowsRegistryTest, SystemRootNeedsADriveLetterInProgramFilesDir) {
    struct Case {
        std::string program_files;  // "" leaves the value out
        std::string expect;         // "" for none
    } cases[] = {
        {"D:\\Program Files", "D:\\WINDOWS"},
        {"c:\\Programme", "c:\\WINDOWS"},
        {"", ""},
        {"1:\\x", ""},
        {"\\Program Files", ""},
        {"D", ""},
        {"%ProgramFiles%", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program_files);
        TreeSpec spec;
        spec.system = SystemHive(1, c.program_files);
        LocalTarget target(spec);
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        std::optional<std::u16string> root = registry->GetSystemRoot();
        if (c.expect.empty())
            EXPECT_FALSE(root.has_value());
        else
            EXPECT_EQ(root.value_or(u"<none>"), U(c.expect));
    }
    // An empty ProgramFilesDir, and one of another type.
    for (const HiveValueSpec& v : {HiveValueSpec{"ProgramFilesDir", 1, Utf16z("")},
                                   HiveValueSpec{"ProgramFilesDir", 4, Dword(0x3a44)}}) {
        TreeSpec spec;
        HiveKeySpec set = ControlSet("ControlSet001", "", "one");
        set.subkeys[0].subkeys[1].subkeys[0].values.push_back(v);
        spec.system = TestSupport::BuildHive(
            Key("ROOT", {}, {Key("Select", {{"Current", 4, Dword(1)}}), set}));
        LocalTarget target(spec);
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        EXPECT_FALSE(registry->GetSystemRoot().has_value());
    }
}

TEST(WindowsRegistryTest, ChangesReachTheHiveOnlyThroughCommit) {
    LocalTarget target;
    const std::string before = ReadFileBytes(target.Hive("SYSTEM"));
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    ASSERT_NE(registry->GetServicesKey(), nullptr);
    auto key = registry->GetServicesKey()->CreateKey(u"mydrv");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetDwordValue(u"Start", 0));
    EXPECT_TRUE(ReadFileBytes(target.Hive("SYSTEM")) == before);
    std::string why;
    EXPECT_TRUE(registry->Commit(&why)) << why;
    EXPECT_TRUE(ReadFileBytes(target.Hive("SYSTEM")) != before);
    auto hive = OpenHiveFile(target.Hive("SYSTEM"));
    ASSERT_NE(hive, nullptr);
    auto mydrv = hive->open_key(u"ControlSet001\\Services\\mydrv");
    ASSERT_NE(mydrv, nullptr);
    EXPECT_EQ(mydrv->get_dword(u"Start", 99), 0u);
}

// Fails every write of the new hive from the N-th on.
class FailingWrites : public ro_file {
public:
    FailingWrites(ro_file* inner, int fail_at) : inner_(inner), fail_at_(fail_at) {}
    ~FailingWrites() override { delete inner_; }
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        if (++writes_ >= fail_at_) {
            count = 0;
            RecordError(0, Processor::Err::DiskFull);
            return;
        }
        inner_->Write(buffer, size, count);
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    void Flush() override { inner_->Flush(); }
    void SetSize(int64_t size) override { inner_->SetSize(size); }
    int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }

private:
    ro_file* inner_;
    int fail_at_;
    int writes_ = 0;
};

TEST(WindowsRegistryTest, CommitReportsAHiveThatWasNotWritten) {
    // The small hive is written in two writes: the first, and the second.
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        LocalTarget target;
        const std::string system = ReadFileBytes(target.Hive("SYSTEM"));
        const std::string software = ReadFileBytes(target.Hive("SOFTWARE"));
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        ASSERT_NE(registry->GetServicesKey(), nullptr);
        ASSERT_NE(registry->GetSoftwareKey(), nullptr);
        registry->GetSystemKey()->HiveKey()->Cursor()->store()->SetTemporaryOpener(
            [n](rio_dir* dir, const char16_t* name) -> ro_file* {
                return new FailingWrites(dir->CreateFile(name, false, nullptr), n);
            });
        ASSERT_TRUE(registry->GetServicesKey()->CreateKey(u"mydrv")->SetDwordValue(u"Start", 0));
        ASSERT_TRUE(registry->GetSoftwareKey()->CreateKey(u"Vendor")->SetDwordValue(u"x", 1));
        std::string why;
        EXPECT_FALSE(registry->Commit(&why));
        EXPECT_NE(why.find("SYSTEM"), std::string::npos) << why;
        EXPECT_TRUE(ReadFileBytes(target.Hive("SYSTEM")) == system);
        // The other hive was written.
        EXPECT_TRUE(ReadFileBytes(target.Hive("SOFTWARE")) != software);
        // With the stream mended the changes still reach the file.
        registry->GetSystemKey()->HiveKey()->Cursor()->store()->SetTemporaryOpener(nullptr);
        EXPECT_TRUE(registry->Commit(&why)) << why;
        EXPECT_TRUE(ReadFileBytes(target.Hive("SYSTEM")) != system);
    }
}

TEST(WindowsRegistryTest, MissingHivesGiveNoKeys) {
    TestSupport::TempDir tmp;
    std::filesystem::create_directories(tmp.Path() + "/WINDOWS/System32/config");
    WriteFileBytes(tmp.Path() + "/WINDOWS/System32/config/SYSTEM", "not a hive");
    posix_dir windows(tmp.Path() + "/WINDOWS");
    auto registry = WindowsRegistry::Create(&windows);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->GetSystemKey(), nullptr);
    EXPECT_EQ(registry->GetSoftwareKey(), nullptr);
    EXPECT_EQ(registry->GetCurrentControlSet(), nullptr);
    EXPECT_FALSE(registry->GetSystemRoot().has_value());
    EXPECT_TRUE(registry->Commit());
    EXPECT_EQ(WindowsRegistry::Create(nullptr), nullptr);
}

}  // namespace
}  // namespace Migrend

namespace Migrend {
namespace {

TEST(WindowsRegistryReadOnly, ARegistryOpenedReadOnlyChangesNothing) {
    MigrendTest::LocalTarget target;
    const std::string before = MigrendTest::ReadFileBytes(target.Hive("SOFTWARE"));
    {
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get(), true);
        RegistryKey* software = registry->GetSoftwareKey();
        ASSERT_NE(software, nullptr);
        auto version = software->OpenKey(u"Microsoft\\Windows\\CurrentVersion");
        ASSERT_NE(version, nullptr);
        EXPECT_FALSE(version->SetDwordValue(u"x", 1));
        EXPECT_EQ(software->CreateKey(u"Vendor"), nullptr);
        EXPECT_TRUE(registry->Commit());
    }
    EXPECT_TRUE(MigrendTest::ReadFileBytes(target.Hive("SOFTWARE")) == before);
}

}  // namespace
}  // namespace Migrend

namespace Migrend {
namespace {

using namespace MigrendTest;

std::string ExportOf(const std::string& hive) {
    return RunOk({"hivexregedit", "--export", hive, "\\"});
}

TEST(WindowsRegistryUndoIntegration, UndoTakesBackWhatTheListSaw) {
    if (!TestSupport::RequireTools({"hivexregedit"})) GTEST_SKIP();
    LocalTarget target;
    const std::string before = ExportOf(target.Hive("SYSTEM"));
    {
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        RegistryKey* services = registry->GetServicesKey();
        ASSERT_NE(services, nullptr);
        // Kept: made before the list was opened, and after EndUndo.
        ASSERT_TRUE(services->CreateKey(u"kept")->SetDwordValue(u"Start", 1));
        registry->BeginUndo();
        auto old = services->OpenKey(u"old");
        ASSERT_NE(old, nullptr);
        EXPECT_TRUE(old->SetStringValue(u"Start", u"now text", true));  // was a DWORD 3
        EXPECT_TRUE(old->DeleteValue(u"Type"));
        EXPECT_TRUE(old->SetMultiStringValue(u"New", {u"a", u"b"}));
        auto deep = services->CreateKey(u"made\\below\\deeper");
        ASSERT_NE(deep, nullptr);
        EXPECT_TRUE(deep->SetDwordValue(u"x", 1));
        registry->Undo();
        registry->BeginUndo();
        EXPECT_TRUE(services->CreateKey(u"later")->SetDwordValue(u"Start", 2));
        registry->EndUndo();
        registry->Undo();  // nothing listed any more
        std::string why;
        ASSERT_TRUE(registry->Commit(&why)) << why;
    }
    std::string expect = before;
    const std::string after = ExportOf(target.Hive("SYSTEM"));
    EXPECT_EQ(after.find("made"), std::string::npos);
    EXPECT_NE(after.find("[\\ControlSet001\\Services\\kept]"), std::string::npos);
    EXPECT_NE(after.find("[\\ControlSet001\\Services\\later]"), std::string::npos);
    // Apart from the two kept keys the export is the one before.
    auto without = [](std::string text, const std::string& key) {
        const size_t at = text.find("[" + key + "]");
        if (at == std::string::npos) return text;
        const size_t end = text.find("\n\n", at);
        return text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    };
    EXPECT_EQ(without(without(after, "\\ControlSet001\\Services\\kept"),
                      "\\ControlSet001\\Services\\later"),
              expect);
}

}  // namespace
}  // namespace Migrend

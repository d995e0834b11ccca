// The offline service edits on hives made by hivexregedit: what the edits
// leave is judged by hivexregedit --export and hivexget, reads leave the
// file byte for byte as it was (cmp), and hostile hives end cleanly.
#include "recovery/flitback/service_enumerator.h"

#include <gtest/gtest.h>

#include <memory>

#include "file/posix_dir.h"
#include "recovery/flitback/tests/test_hive.h"

namespace {

using Flitback::MultiSz;
using Flitback::ServiceEnumerator;
using Flitback::ServiceInfo;
using FlitbackTest::Tree;
using Processor::AutoRef;
using Processor::String;

class FlitbackHiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexregedit", "hivexget", "cmp"})) GTEST_SKIP();
    }
    // Makes "system" from the tree.
    void Make(const Tree& tree) {
        std::string why;
        ASSERT_TRUE(FlitbackTest::MakeHive(tmp_, "system", tree, &why)) << why;
    }
    AutoRef<Registry::FileRegKey> Open(bool writable) {
        return writable ? Registry::FileRegKey::OpenWritable(&dir_, u"system")
                        : Registry::FileRegKey::OpenReadOnly(&dir_, u"system");
    }
    std::string Path() const { return tmp_.File("system"); }
    std::string Tool(const std::vector<std::string>& argv) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        return r.out;
    }
    std::string Export(const std::string& key) {
        return Tool({"hivexregedit", "--export", Path(), key});
    }

    TestSupport::TempDir tmp_;
    posix_dir dir_{tmp_.Path()};
};

TEST_F(FlitbackHiveTest, CurrentSelectsTheControlSet) {
    struct Case {
        const char* what;
        FlitbackTest::Value current;
        bool found;
        bool paging;
    } cases[] = {
        {"Current 1", FlitbackTest::Dword("Current", 1), true, false},
        {"Current 2", FlitbackTest::Dword("Current", 2), true, true},
        {"Current 3, missing", FlitbackTest::Dword("Current", 3), false, false},
        {"Current as text", FlitbackTest::Sz("Current", "1"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree = FlitbackTest::SystemTree();
        tree["Select"] = {c.current};
        Make(tree);
        Processor::RefPtr<ServiceEnumerator> e(new ServiceEnumerator(Open(true)));
        EXPECT_EQ(e->HasControlSet(), c.found);
        EXPECT_EQ(e->GetDisablePagingExecutive(), c.paging);
        if (!c.found) {
            String name;
            MultiSz old;
            EXPECT_FALSE(e->SetDisablePagingExecutive());
            EXPECT_FALSE(e->AddVolumeUpperFilter("flitdrv", name, old));
            EXPECT_FALSE(e->CreateService("flitdrv", "", ServiceInfo(), {}));
        }
    }
}

// Every read, on a hive opened for writing and then closed (which writes
// what is left), leaves the file byte for byte as it was, also when Current
// names a missing control set or Setup is missing.
TEST_F(FlitbackHiveTest, ReadsLeaveTheHiveUnchanged) {
    for (uint32_t current : {1u, 3u}) {
        SCOPED_TRACE(current);
        Tree tree = FlitbackTest::SystemTree();
        tree["Select"] = {FlitbackTest::Dword("Current", current)};
        tree.erase("Setup");
        Make(tree);
        const std::string before = tmp_.File("before");
        Tool({"cp", Path(), before});
        {
            Processor::RefPtr<ServiceEnumerator> e(new ServiceEnumerator(Open(true)));
            String partition;
            EXPECT_FALSE(e->GetSystemPartition(partition));
            EXPECT_FALSE(e->GetDisablePagingExecutive());
            ServiceInfo info;
            ServiceEnumerator::ReadServiceInfo(e->OpenInControlSet("Services\\missing").Raw(),
                                               info);
            EXPECT_EQ(e->OpenServices() ? 1 : 0, current == 1 ? 1 : 0);
        }
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", before, Path()}), 0);
        // Nothing created: no ControlSet003, no Setup.
        std::string all = Export("\\");
        EXPECT_EQ(all.find("ControlSet003"), std::string::npos);
        EXPECT_EQ(all.find("[\\Setup]"), std::string::npos);
    }
}

// The edits as hivexregedit --export and hivexget see them.
TEST_F(FlitbackHiveTest, EditsAsTheToolsSeeThem) {
    Make(FlitbackTest::SystemTree());
    {
        Processor::RefPtr<ServiceEnumerator> e(new ServiceEnumerator(Open(true)));
        String partition;
        ASSERT_TRUE(e->GetSystemPartition(partition));
        EXPECT_EQ(partition, String("\\Device\\HarddiskVolume1"));
        EXPECT_FALSE(e->GetDisablePagingExecutive());
        EXPECT_TRUE(e->SetDisablePagingExecutive());
        EXPECT_TRUE(e->GetDisablePagingExecutive());

        String name;
        MultiSz old;
        EXPECT_TRUE(e->AddVolumeUpperFilter("d", name, old));
        // The walk order is the hive's: the last Volume class gave the outputs.
        EXPECT_TRUE(name == String(FlitbackTest::kVolumeClass) ||
                    name == String(FlitbackTest::kOtherVolumeClass));

        ServiceInfo info;
        info.Start = 0;
        info.Type = 1;
        info.ErrorControl = 1;
        info.ImagePath = String("system32\\DRIVERS\\flitdrv.sys");
        std::vector<Flitback::ServiceParameter> params{
            {"Volumes", Processor::Variant::FromString("C:")},
            {"Mode", Processor::Variant::FromULong(7)}};
        EXPECT_TRUE(e->CreateService("flitdrv", "Filter", info, params));
        ServiceInfo net;
        net.Start = 2;
        net.Type = 16;
        net.ObjectName = String("LocalSystem");
        EXPECT_TRUE(e->CreateService("netsvc", "", net, {}));
        // A service that exists is left alone.
        ServiceInfo other;
        other.Start = 4;
        EXPECT_TRUE(e->CreateService("atapi", "x", other, {}));
    }
    const std::string cs = "\\ControlSet001";
    EXPECT_EQ(Tool({"hivexget", Path(), cs + "\\Control\\Class\\" + FlitbackTest::kVolumeClass,
                    "UpperFilters"}),
              "d\na\nb\n\n");
    std::string vol = Export(cs + "\\Control\\Class\\" + FlitbackTest::kVolumeClass);
    EXPECT_NE(vol.find("\"UpperFilters\"=hex(7):64,00,00,00,61,00,00,00,62,00,00,00,00,00"),
              std::string::npos)
        << vol;
    std::string other = Export(cs + "\\Control\\Class\\" + FlitbackTest::kOtherVolumeClass);
    EXPECT_NE(other.find("\"UpperFilters\"=hex(7):64,00,00,00,00,00"), std::string::npos) << other;
    std::string disk = Export(cs + "\\Control\\Class\\" + FlitbackTest::kDiskClass);
    EXPECT_EQ(disk.find("64,00,00,00"), std::string::npos) << disk;
    EXPECT_EQ(Tool({"hivexget", Path(), cs + "\\Control\\Session Manager\\Memory Management",
                    "DisablePagingExecutive"}),
              "1\n");
    EXPECT_EQ(Export(cs + "\\Services\\flitdrv"),
              "Windows Registry Editor Version 5.00\n\n"
              "[\\ControlSet001\\Services\\flitdrv]\n"
              "\"ErrorControl\"=dword:00000001\n"
              "\"Group\"=hex(1):46,00,69,00,6c,00,74,00,65,00,72,00,00,00\n"
              "\"ImagePath\"=hex(2):73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,44,00,52,"
              "00,49,00,56,00,45,00,52,00,53,00,5c,00,66,00,6c,00,69,00,74,00,64,00,72,00,76,00,2e,"
              "00,73,00,79,00,73,00,00,00\n"
              "\"Start\"=dword:00000000\n"
              "\"Type\"=dword:00000001\n"
              "\n"
              "[\\ControlSet001\\Services\\flitdrv\\Parameters]\n"
              "\"Mode\"=dword:00000007\n"
              "\"Volumes\"=hex(1):43,00,3a,00,00,00\n"
              "\n");
    std::string net = Export(cs + "\\Services\\netsvc");
    EXPECT_EQ(net.find("\"Group\""), std::string::npos) << net;
    EXPECT_NE(net.find("\"ObjectName\"=hex(1):4c,00,6f,00,63,00,61,00,6c,00,53,00,79,00,73,00,74,"
                       "00,65,00,6d,00,00,00"),
              std::string::npos)
        << net;
    EXPECT_NE(net.find("\"Type\"=dword:00000010"), std::string::npos) << net;
    std::string atapi = Export(cs + "\\Services\\atapi");
    EXPECT_NE(atapi.find("\"Start\"=dword:00000000"), std::string::npos) << atapi;
    EXPECT_EQ(atapi.find("\"Group\"=\"x\""), std::string::npos) << atapi;
}

// UpperFilters already holding the driver changes nothing; in other letter
// case the driver is added once more; as REG_SZ it is left alone (false).
TEST_F(FlitbackHiveTest, UpperFilterCases) {
    struct Case {
        const char* what;
        FlitbackTest::Value filters;
        bool result;
        std::string after;  // hivexget's lines
    } cases[] = {
        {"holds it", FlitbackTest::Multi("UpperFilters", {"a", "flitdrv"}), true, "a\nflitdrv\n\n"},
        {"other case", FlitbackTest::Multi("UpperFilters", {"FLITDRV"}), true,
         "flitdrv\nFLITDRV\n\n"},
        {"as REG_SZ", FlitbackTest::Sz("UpperFilters", "a"), false, "a\n"},
        // An unterminated list: the last string ends at the data's end.
        {"unterminated",
         {"UpperFilters", 7,
          FlitbackTest::Utf16("a") + std::string(2, '\0') + FlitbackTest::Utf16("bc")},
         true,
         "flitdrv\na\nbc\n\n"},
        {"odd length",
         {"UpperFilters", 7, FlitbackTest::Utf16("a") + std::string(1, '\0')},
         true,
         "flitdrv\na\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        tree["Select"] = {FlitbackTest::Dword("Current", 1)};
        tree[std::string("ControlSet001\\Control\\Class\\") + FlitbackTest::kVolumeClass] = {
            FlitbackTest::Sz("Class", "Volume"), c.filters};
        Make(tree);
        {
            Processor::RefPtr<ServiceEnumerator> e(new ServiceEnumerator(Open(true)));
            String name;
            MultiSz old;
            EXPECT_EQ(e->AddVolumeUpperFilter("flitdrv", name, old), c.result);
        }
        EXPECT_EQ(
            Tool({"hivexget", Path(),
                  std::string("\\ControlSet001\\Control\\Class\\") + FlitbackTest::kVolumeClass,
                  "UpperFilters"}),
            c.after);
    }
}

// A hive opened read-only cannot take the edits: each reports false.
TEST_F(FlitbackHiveTest, EditsReportTheirOutcome) {
    Make(FlitbackTest::SystemTree());
    const std::string before = tmp_.File("before");
    Tool({"cp", Path(), before});
    {
        Processor::RefPtr<ServiceEnumerator> e(new ServiceEnumerator(Open(false)));
        ASSERT_TRUE(e->HasControlSet());
        String name;
        MultiSz old;
        EXPECT_FALSE(e->SetDisablePagingExecutive());
        EXPECT_FALSE(e->AddVolumeUpperFilter("flitdrv", name, old));
        EXPECT_FALSE(e->CreateService("flitdrv", "Filter", ServiceInfo(), {}));
    }
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", before, Path()}), 0);
}

}  // namespace

// The boot file set from hives made by hivexregedit: the expected set of
// the test hive as a table, the blank rule, letter case, SafeBoot names,
// group order, and hostile hives (dependency circles) that must end.
#include "recovery/flitback/boot_file_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file/posix_dir.h"
#include "recovery/flitback/tests/test_hive.h"

namespace {

using Flitback::BootFileCollector;
using Flitback::ServiceEnumerator;
using FlitbackTest::Tree;
using Processor::String;

std::string Lower(const String& s) {
    String copy(s);
    copy.toLower();
    std::string out;
    copy.toUTF8String(out);
    return out;
}

// "name|path" of every entry, in lower case.
std::set<std::string> Entries(const Flitback::BootFileSet& set) {
    std::set<std::string> out;
    for (const auto& e : set) out.insert(Lower(e.name) + "|" + Lower(e.info.ImagePath));
    return out;
}

class FlitbackBootSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexregedit"})) GTEST_SKIP();
    }
    Processor::RefPtr<ServiceEnumerator> Open(const Tree& tree) {
        std::string why;
        EXPECT_TRUE(FlitbackTest::MakeHive(tmp_, "system", tree, &why)) << why;
        return Processor::RefPtr<ServiceEnumerator>(
            new ServiceEnumerator(Registry::FileRegKey::OpenReadOnly(&dir_, u"system")));
    }
    TestSupport::TempDir tmp_;
    posix_dir dir_{tmp_.Path()};
};

// Pass 1 over the test hive, with Tcpip in the NDIS group.
TEST_F(FlitbackBootSetTest, PassOneOfTheTestHive) {
    Tree tree = FlitbackTest::SystemTree();
    for (auto& v : tree["ControlSet001\\Services\\Tcpip"])
        if (v.name == "Group") v = FlitbackTest::Sz("Group", "NDIS");
    auto e = Open(tree);
    ASSERT_TRUE(e->HasControlSet());
    BootFileCollector c(*e);
    c.BuildPass1(false, false);
    std::set<std::string> expect = {
        "ntoskrnl|system32\\ntoskrnl.exe",
        "ntkrnlpa|system32\\ntkrnlpa.exe",
        "hal|system32\\hal.dll",
        "kdcom|system32\\kdcom.dll",
        "bootvid|system32\\bootvid.dll",
        "system|system32\\config\\system.",
        "system.alt|system32\\config\\system.alt",
        "default|system32\\config\\default.",
        "sam|system32\\config\\sam.",
        "security|system32\\config\\security.",
        "software|system32\\config\\software.",
        "userdiff|system32\\config\\userdiff.",
        "wmilib|wmilib.sys",
        "pciidex|pciidex.sys",
        "classpnp|classpnp.sys",
        "drvmain|apppatch\\drvmain.sdb",
        "class2|class2.sys",
        "scsiport|scsiport.sys",
        "ntdll|system32\\ntdll.dll",
        "smss|system32\\smss.exe",
        // BIOS INF and NLS files.
        "inf\\biosinfo.inf|",
        "system32\\c_1252.nls|",
        "system32\\c_437.nls|",
        "fonts\\vgaoem.fon|",
        "system32\\l_intl.nls|",
        // The network class's device (SafeBoot), the groups in load order.
        "e100b|system32\\drivers\\e100b325.sys",
        "pci|",
        "partmgr|",
        "atapi|system32\\drivers\\atapi.sys",
        "tcpip|\\systemroot\\system32\\drivers\\tcpip.sys",
        // Tcpip's dependency, looked up as "IPSec extra text", listed as IPSec.
        "ipsec|",
    };
    EXPECT_EQ(Entries(c.Set()), expect);
}

// The fixed lists of pass 2 and the winload list.
TEST_F(FlitbackBootSetTest, FixedLists) {
    auto e = Open(FlitbackTest::SystemTree());
    BootFileCollector two(*e);
    two.BuildPass2(&dir_, false);
    EXPECT_EQ(two.Set().size(), 15u + 3u);
    EXPECT_TRUE(Entries(two.Set()).count("ntldr|\\ntldr."));
    EXPECT_TRUE(Entries(two.Set()).count("$extendusnjrnl|\\$extend\\$usnjrnl."));
    BootFileCollector w(*e);
    w.AddWinloadFiles();
    EXPECT_TRUE(Entries(w.Set()).count("winload|winload.exe"));
    EXPECT_EQ(w.Set().size(), 5u);
}

// One ImagePath in two letter cases is one entry; an entry without an
// ImagePath is told apart by name.
TEST_F(FlitbackBootSetTest, LetterCase) {
    Tree tree = FlitbackTest::SystemTree();
    auto e = Open(tree);
    BootFileCollector c(*e);
    const char* names[] = {"X", "atapi"};
    const char* paths[] = {"SYSTEM32\\drivers\\ATAPI.SYS", ""};
    c.AddFileTable(names, paths, 2);
    c.AddGroup(String("scsi MINIPORT"));
    std::set<std::string> got = Entries(c.Set());
    EXPECT_EQ(got, (std::set<std::string>{"x|system32\\drivers\\atapi.sys", "atapi|"}));
}

// SafeBoot\Network names: braces go to the class list, plain names to the
// name set, names with a dot are skipped. Group order bounds.
TEST_F(FlitbackBootSetTest, SafeBootAndGroupOrder) {
    auto e = Open(FlitbackTest::SystemTree());
    BootFileCollector c(*e);
    std::vector<Flitback::CaseString> classes;
    std::set<Flitback::CaseString> names;
    c.CollectSafeBootNetwork(classes, names);
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(Lower(classes[0]), FlitbackTest::kNetClass);
    EXPECT_EQ(names, (std::set<Flitback::CaseString>{"NDIS Wrapper", "Tcpip"}));

    struct Case {
        const char* first;
        const char* last;
        std::set<Flitback::CaseString> expect;
    } cases[] = {
        {"", "", {"Boot Bus Extender", "SCSI miniport", "Filter", "NDIS"}},
        {"SCSI miniport", "Filter", {"SCSI miniport", "Filter"}},
        {"scsi miniport", "", {}},  // looked up exactly
        {"NDIS", "Filter", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        std::set<Flitback::CaseString> got;
        c.CollectGroupOrder(k.first, k.last, got);
        EXPECT_EQ(got, k.expect);
    }
}

// Services that depend on each other in a circle, a group member that
// depends on its own group, a service that depends on itself: the set is
// built and the walk ends.
TEST_F(FlitbackBootSetTest, DependencyCirclesEnd) {
    const std::string s = "ControlSet001\\Services\\";
    Tree tree{
        {"Select", {FlitbackTest::Dword("Current", 1)}},
        {"ControlSet001\\Control\\ServiceGroupOrder", {FlitbackTest::Multi("List", {"G"})}},
        {s + "A", {FlitbackTest::Multi("DependOnService", {"B"}), FlitbackTest::Sz("Group", "G")}},
        {s + "B", {FlitbackTest::Multi("DependOnService", {"C", "A"})}},
        {s + "C",
         {FlitbackTest::Multi("DependOnService", {"A", "C"}),
          FlitbackTest::Multi("DependOnGroup", {"G"})}},
    };
    auto e = Open(tree);
    BootFileCollector c(*e);
    c.AddGroup(String("G"));
    EXPECT_EQ(Entries(c.Set()), (std::set<std::string>{"a|", "b|", "c|"}));
}

// A bare Biosinfo key and an empty or REG_SZ group list add nothing.
TEST_F(FlitbackBootSetTest, MissingValuesAddNothing) {
    Tree tree{
        {"Select", {FlitbackTest::Dword("Current", 1)}},
        {"ControlSet001\\Control\\Biosinfo", {}},
        {"ControlSet001\\Control\\ServiceGroupOrder", {FlitbackTest::Sz("List", "G")}},
        {"ControlSet001\\Services\\A", {FlitbackTest::Sz("Group", "G")}},
    };
    auto e = Open(tree);
    BootFileCollector c(*e);
    c.AddBiosInfoInf();
    std::set<Flitback::CaseString> names;
    c.CollectGroupOrder("", "", names);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(c.Set().empty());
}

}  // namespace

// The target's folders and its INF search path, on local target trees: the
// DevicePath value read from SOFTWARE, each piece resolved inside the
// volume, and nothing above it ever reached.
#include <gtest/gtest.h>

#include <cstring>

#include "file/dir.h"
#include "file/list_union_dir.h"
#include "migrend/impl/tests/target_support.h"
#include "migrend/impl/win_sources.h"

namespace Migrend {
namespace {

using namespace MigrendTest;

// Which marker file the folder holds ("" when none): each folder of the
// trees below holds one named after itself.
std::string Marker(rio_dir* dir) {
    if (!dir) return "<none>";
    for (const char* m : {"windows-inf.inf", "root-inf.inf", "drivers.inf", "outside.inf"}) {
        std::unique_ptr<ri_file> f(
            dir->OpenFile(std::u16string(m, m + std::strlen(m)).c_str(), false));
        dir->ResetError();
        if (f && f->Succeeded()) return m;
    }
    return "";
}

TreeSpec Spec(const std::string& device_path) {
    TreeSpec spec;
    spec.software = SoftwareHive(device_path);
    spec.files["WINDOWS/inf/windows-inf.inf"] = "[Version]\n";
    spec.files["inf/root-inf.inf"] = "[Version]\n";
    spec.files["Drivers/drivers.inf"] = "[Version]\n";
    return spec;
}

TEST(WinSourcesTest, DevicePathPiecesResolveInsideTheVolume) {
    struct Case {
        std::string device_path;
        std::vector<std::string> members;  // markers of the union's members, in order
    } cases[] = {
        {"%SystemRoot%\\inf", {"windows-inf.inf"}},
        {"%systemroot%\\INF", {"windows-inf.inf"}},
        {"%SystemRoot%\\inf;%SystemDrive%\\Drivers", {"windows-inf.inf", "drivers.inf"}},
        {"%SystemRoot%\\inf;%SystemDrive%\\Missing", {"windows-inf.inf"}},
        {"%SystemDrive%/Drivers;%SystemRoot%\\\\inf\\", {"drivers.inf", "windows-inf.inf"}},
        {"\\inf", {"root-inf.inf"}},
        // Refused pieces: the fallback is the Windows folder's inf.
        {"C:\\WINDOWS\\inf", {"windows-inf.inf"}},
        {"\\", {"windows-inf.inf"}},
        {"\\\\server\\share", {"windows-inf.inf"}},
        {"inf", {"windows-inf.inf"}},
        {"%windir%\\inf", {"windows-inf.inf"}},
        {"%SystemRoot%\\..\\..\\outside", {"windows-inf.inf"}},
        {"%SystemRoot%\\..\\outside", {"windows-inf.inf"}},
        {"%SystemDrive%\\..\\outside", {"windows-inf.inf"}},
        {"%SystemRoot%\\inf\\..\\..\\..\\outside;\\Drivers", {"drivers.inf"}},
        {"%SystemDrive%\\. .\\outside", {"windows-inf.inf"}},
        {"%SystemDrive%\\D:\\outside", {"windows-inf.inf"}},
        {"", {"windows-inf.inf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_path);
        LocalTarget target(Spec(c.device_path));
        // Sentinels next to the volume's root and at its top, where ".."
        // pieces lead.
        WriteFileBytes(target.tmp.Path() + "/outside/outside.inf", "[Version]\n");
        WriteFileBytes(target.root + "/outside/outside.inf", "[Version]\n");
        auto root = target.Root();
        auto sources = WinSources::Create(root.get(), u"windows");
        ASSERT_NE(sources->GetWindowsDir(), nullptr);
        rio_dir* search = sources->GetInfSearchDir();
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(sources->GetInfSearchDir(), search);
        std::vector<std::string> members;
        if (auto* u = dynamic_cast<list_union_dir*>(search)) {
            for (size_t i = 0; i < u->MemberCount(); ++i) members.push_back(Marker(u->Member(i)));
        } else {
            members.push_back(Marker(search));
        }
        EXPECT_EQ(members, c.members);
    }
}

TEST(WinSourcesTest, TheWindowsFolderItselfMustLieInsideTheRoot) {
    LocalTarget target(Spec("%SystemRoot%\\inf"));
    std::filesystem::create_directories(target.tmp.Path() + "/Elsewhere");
    auto root = target.Root();
    for (const char16_t* name : {u"..\\Elsewhere", u"../Elsewhere", u"/tmp", u"C:\\WINDOWS", u""}) {
        auto sources = WinSources::Create(root.get(), name);
        EXPECT_EQ(sources->GetWindowsDir(), nullptr);
        EXPECT_EQ(sources->GetInfSearchDir(), nullptr);
        EXPECT_EQ(sources->GetSystemDir(), nullptr);
    }
    auto none = WinSources::Create(nullptr, u"WINDOWS");
    EXPECT_EQ(none->GetWindowsDir(), nullptr);
    EXPECT_EQ(none->GetDriversDir(), nullptr);
}

TEST(WinSourcesTest, SystemFoldersAreOpenedOnceAndRetriedWhileMissing) {
    LocalTarget target;
    auto root = target.Root();
    auto sources = WinSources::Create(root.get(), u"WINDOWS");
    rio_dir* system = sources->GetSystemDir();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(sources->GetSystemDir(), system);
    EXPECT_NE(sources->GetDriversDir(), nullptr);
    EXPECT_EQ(sources->GetColorDir(), nullptr);
    EXPECT_EQ(sources->GetDriverCacheDir(), nullptr);
    std::filesystem::create_directories(target.root + "/WINDOWS/System32/spool/drivers/COLOR");
    std::filesystem::create_directories(target.root + "/WINDOWS/driver cache");
    EXPECT_NE(sources->GetColorDir(), nullptr);
    EXPECT_NE(sources->GetDriverCacheDir(), nullptr);
}

TEST(WinSourcesTest, SplitTextKeepsEmptyPieces) {
    struct Case {
        std::u16string text;
        bool result;
        std::vector<std::u16string> pieces;
    } cases[] = {
        {u"a;;b", true, {u"a", u"", u"b"}}, {u"a;", true, {u"a", u""}}, {u";", true, {u"", u""}},
        {u"abc", true, {u"abc"}},           {u"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> pieces{u"kept"};
        EXPECT_EQ(SplitText(c.text, u";", pieces), c.result);
        std::vector<std::u16string> expect{u"kept"};
        expect.insert(expect.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expect);
    }
    std::vector<std::u16string> pieces;
    EXPECT_TRUE(SplitText(u"a\\b/c", u"\\/", pieces));
    EXPECT_EQ(pieces, (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

}  // namespace
}  // namespace Migrend

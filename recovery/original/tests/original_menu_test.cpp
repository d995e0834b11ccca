// The boot menu of the original configurations: the loader's text byte for
// byte and refused for names and keys that would change its sections; the
// UI entries; the icons added into "bootmenu.exe" (a program followed by a
// ZIP made by zip, judged by unzip -t, zipinfo and cmp of the program part,
// and kept byte for byte when the write fails on a full FAT volume); the
// archives copied into a FAT zone made by mkfs.fat, judged by mcopy and cmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/mount/mount_root_slot.h"
#include "file/zip_file.h"
#include "processor/errors_runtime.h"
#include "recovery/original/original_script.h"
#include "recovery/original/tests/test_support.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Recovery;
using namespace OriginalTest;
using Processor::String;
using TestSupport::RunTool;

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Bytes that do not compress.
std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    return s;
}

OriginalMenuItem Item(const char16_t* file, const char16_t* icon = u"", const char16_t* title = u"",
                      const char16_t* help = u"") {
    OriginalMenuItem i;
    i.file = String(file);
    i.icon = String(icon);
    i.title = String(title);
    i.help = String(help);
    return i;
}

// The menu written to a file; holds whether the write answered true.
struct Written {
    bool ok;
    std::string bytes;
};
Written Menu(OriginalXMLScript& s, const std::string& key, int32_t number) {
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    std::unique_ptr<rio_file> f(dir.CreateFile(u"f11.cfg", false, nullptr));
    if (!f) return {false, "not created"};
    const bool ok = s.WriteBootMenu(f.get(), key, number);
    f.reset();
    return {ok, Slurp(tmp.File("f11.cfg"))};
}

// The mount root of the test over a folder.
class RootScope {
public:
    explicit RootScope(const std::string& folder) : root_(folder) {
        current() = &root_;
        old_ = SetProgramMountRoot([]() -> rio_dir* { return current(); });
    }
    ~RootScope() {
        SetProgramMountRoot(old_);
        current() = nullptr;
    }

private:
    static BackslashRoot*& current() {
        static BackslashRoot* r = nullptr;
        return r;
    }
    BackslashRoot root_;
    MountRootProvider old_ = nullptr;
};

TEST(OriginalMenu, TheTwoMenusByteForByte) {
    OriginalXMLScript s;
    s.menu_items = {Item(u"D:\\images\\one.img"), Item(u"D:\\images\\two.img")};
    s.continue_entry = true;
    s.autostart = false;
    const Written w = Menu(s, "F11", 1);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.bytes,
              "[original-1]\r\necho Preparing to restore the configuration 1...\r\n"
              "kernel kernel.dat quiet original=hidden:one.img\r\nquiet on\r\nmbrcrcs on\r\n"
              "vga vesa\r\ninitrd ramdisk.dat /s\r\n\r\n"
              "[original-2]\r\necho Preparing to restore the configuration 2...\r\n"
              "kernel kernel.dat quiet original=hidden:two.img\r\nquiet on\r\nmbrcrcs on\r\n"
              "vga vesa\r\ninitrd ramdisk.dat /s\r\n\r\n"
              "[continue]\r\nsysboot /active\r\n\r\n"
              "[bootmgr]\r\necho Press F11 for Qorvane Wakemend...\r\ntimeout 0\r\nbootmenu 1\r\n"
              "delay 30\r\n"
              "default continue\r\n");

    OriginalXMLScript empty;
    const Written e = Menu(empty, "F11", 1);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.bytes, "[bootmgr]\r\ntimeout 0\r\nbootmenu on\r\n");

    OriginalXMLScript trailing;
    trailing.menu_items = {Item(u"D:\\images\\")};
    const Written t = Menu(trailing, "F11", 1);
    EXPECT_TRUE(t.ok);
    EXPECT_NE(t.bytes.find("original=hidden:\r\n"), std::string::npos) << "an empty file name";
}

// Each of these would put a line, a section or a kernel parameter of its own
// into the menu, or name something other than one file of the zone.
TEST(OriginalMenu, HostileNamesAndKeysAreRefusedWithNothingWritten) {
    const std::u16string long_name(5000, u'a');
    const std::u16string hostile[] = {
        u"a\r\nkernel x",
        u"[x]",
        u"x]",
        u"..",
        u".",
        u"a/b",
        u"tab\there",
        u"\u00e9t\u00e9.img",
        u"a#b",
        u"a$b",
        u"a{b}",
        long_name,
        // A blank or a quote on the kernel line would add a parameter of
        // the name's own at boot (and split the file name anyway).
        u"a init=/bin/sh",
        u"my disk.img",
        u"a\"b",
    };
    for (const std::u16string& name : hostile) {
        OriginalXMLScript s;
        s.autostart = false;
        s.menu_items = {Item(u"D:\\ok.img"), Item((u"D:\\dir\\" + name).c_str())};
        const Written w = Menu(s, "F11", 1);
        EXPECT_FALSE(w.ok) << String(name.c_str()).ToUtf8();
        EXPECT_EQ(w.bytes, "") << "nothing written";
    }
    for (const char* key : {"F11\r\nkernel x", "", "F 11", "[F11]", "ABCDEFGHIJKLMNOP"}) {
        OriginalXMLScript s;
        s.autostart = false;
        const Written w = Menu(s, key, 1);
        EXPECT_FALSE(w.ok) << key;
        EXPECT_EQ(w.bytes, "");
    }
    // A name that fits its section stays allowed.
    OriginalXMLScript fits;
    fits.menu_items = {Item((u"D:\\" + std::u16string(3900, u'b')).c_str())};
    EXPECT_TRUE(Menu(fits, "F11", 1).ok);
}

TEST(OriginalMenu, MenuItemFilesByTheirLastComponent) {
    OriginalXMLScript s;
    s.menu_items = {Item(u"D:\\images\\one.img"), Item(u"two.img")};
    EXPECT_TRUE(s.IsMenuItemFile(String(u"one.img")));
    EXPECT_TRUE(s.IsMenuItemFile(String(u"two.img")));
    EXPECT_FALSE(s.IsMenuItemFile(String(u"ONE.IMG"))) << "exact comparison";
    EXPECT_FALSE(s.IsMenuItemFile(String(u"images\\one.img")));
}

const char kUi[] =
    "<ui><group name=\"menu\"><entry name=\"first\"/>"
    "<entry name=\"original\" verb=\"v\" help=\"h\" keep=\"k\"><icon href=\"x.png\"/>"
    "<title>Template</title></entry><entry name=\"last\"/></group></ui>";

std::string Description(OriginalXMLScript& s, const std::string& ui, bool* ok) {
    std::unique_ptr<Processor::XmlDocument> doc = ParseText(ui);
    if (!doc) return "unparsed";
    Processor::StringByteSink out;
    *ok = s.WriteMenuDescription(*doc, out);
    return out.Bytes();
}

TEST(OriginalMenu, DescriptionKeepsTheTemplateAndAppendsTheEntries) {
    OriginalXMLScript s;
    s.menu_items = {Item(u"a.img", u"C:\\icons\\one.png", u"One", u"Help <1>"),
                    Item(u"b.img", u"two.png", u"Two & more", u""),
                    Item(u"c.img", u"", u"Three", u"3")};
    bool ok = false;
    const std::string text = Description(s, kUi, &ok);
    ASSERT_TRUE(ok);
    std::unique_ptr<Processor::XmlDocument> back = ParseText(text);
    ASSERT_TRUE(back && back->Root());
    Processor::XmlElement* group = back->Root()->FindChild("group");
    ASSERT_TRUE(group);
    ASSERT_EQ(group->children.size(), 6u);
    EXPECT_EQ(group->children[1]->GetAttribute("name"), u"original") << "the template stays";
    EXPECT_EQ(group->children[2]->GetAttribute("name"), u"last");
    const char16_t* titles[] = {u"One", u"Two & more", u"Three"};
    const char16_t* icons[] = {u"one.png", u"two.png", u""};
    for (int n = 0; n < 3; ++n) {
        const Processor::XmlElement& e = *group->children[size_t(3 + n)];
        const std::u16string tag = u"original-" + std::u16string(1, char16_t(u'1' + n));
        EXPECT_EQ(e.GetAttribute("name"), tag);
        EXPECT_EQ(e.GetAttribute("verb"), tag);
        EXPECT_EQ(e.GetAttribute("keep"), u"k") << "other attributes copied";
        EXPECT_EQ(e.GetAttribute("help"), s.menu_items[size_t(n)].help.ToU16());
        ASSERT_TRUE(e.FindChild("icon") && e.FindChild("title"));
        EXPECT_EQ(e.FindChild("icon")->GetAttribute("href"), std::u16string(icons[n]));
        EXPECT_EQ(e.FindChild("title")->texts.at(0), std::u16string(titles[n]));
    }

    // A template without icon and title: only name, verb and help change.
    OriginalXMLScript one;
    one.menu_items = {Item(u"a.img", u"i.png", u"T", u"H")};
    const std::string bare = Description(
        one, "<ui><group><x name=\"original\" verb=\"v\" help=\"h\"/></group></ui>", &ok);
    ASSERT_TRUE(ok);
    std::unique_ptr<Processor::XmlDocument> b = ParseText(bare);
    ASSERT_TRUE(b && b->Root());
    const Processor::XmlElement& added = *b->Root()->FindChild("group")->children.at(1);
    EXPECT_EQ(added.GetAttribute("help"), u"H");
    EXPECT_TRUE(added.children.empty());
    EXPECT_EQ(added.attributes.size(), 3u);

    // No group, or no template: false and nothing written.
    for (const char* ui : {"<ui><other/></ui>", "<ui><group><entry name=\"x\"/></group></ui>"}) {
        const std::string none = Description(s, ui, &ok);
        EXPECT_FALSE(ok) << ui;
        EXPECT_EQ(none, "") << ui;
    }
}

// The written description as xmllint reads it: the template in its place,
// then original-1 to original-3 (texts compared without the indentation
// the writer adds and our reader drops).
TEST(OriginalMenuFiles, DescriptionAsXmllintReadsIt) {
    if (!TestSupport::RequireTool("xmllint")) return;
    OriginalXMLScript s;
    s.menu_items = {Item(u"a.img", u"one.png", u"One & <b>", u"h1"), Item(u"b.img"),
                    Item(u"c.img", u"", u"Three")};
    bool ok = false;
    const std::string text = Description(s, kUi, &ok);
    ASSERT_TRUE(ok);
    TestSupport::TempDir tmp;
    const std::string file = tmp.Write("ui.xml", text);
    auto xpath = [&](const std::string& expr) {
        std::string out = RunTool({"xmllint", "--xpath", expr, file}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(xpath("count(/ui/group/*)"), "6");
    EXPECT_EQ(xpath("string(/ui/group/*[2]/@name)"), "original");
    EXPECT_EQ(xpath("normalize-space(/ui/group/*[2]/title)"), "Template");
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(xpath("string(/ui/group/*[" + std::to_string(3 + n) + "]/@name)"),
                  "original-" + std::to_string(n));
    EXPECT_EQ(xpath("normalize-space(/ui/group/*[4]/title)"), "One & <b>");
    EXPECT_EQ(xpath("string(/ui/group/*[4]/icon/@href)"), "one.png");
    EXPECT_EQ(xpath("string(/ui/group/*[6]/@verb)"), "original-3");
}

// 27.113's directory defaults as a ZIP directory answers them.
TEST(OriginalMenuFiles, ZipDirectoryOffsetKnownFolderAndSeparators) {
    if (!TestSupport::RequireTool("zip")) return;
    TestSupport::TempDir tmp;
    tmp.Write("a.txt", "member");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", tmp.File("plain.zip"), tmp.File("a.txt")}).status, 0);
    const std::string program = Noise(3000, 7);
    tmp.Write("prog.exe", program + Slurp(tmp.File("plain.zip")));
    posix_dir dir(tmp.Path());
    for (const auto& [name, offset] :
         {std::pair<const char16_t*, uint64_t>{u"plain.zip", 0}, {u"prog.exe", 3000}}) {
        std::unique_ptr<ri_file> f(dir.OpenFile(name, false));
        ASSERT_TRUE(f);
        zip_file z(f.get());
        EXPECT_EQ(z.GetArchiveOffset(), offset);
        EXPECT_EQ(z.EntryCount(), 1u);
        EXPECT_EQ(z.OpenKnownFolder(147), nullptr);
        EXPECT_EQ(z.ErrorCode(), Processor::Err::NotSupported);
        EXPECT_TRUE(z.IsSeparator(u'/'));
        EXPECT_TRUE(z.IsSeparator(u'\\'));
        EXPECT_EQ(z.GetSeparator(), u'\\');
    }
}

// A program followed by the ZIP of its resources, as zip -A leaves a
// self-extracting file.
std::string MakeBootMenuExe(TestSupport::TempDir& tmp, const std::string& program) {
    std::filesystem::create_directories(tmp.File("res"));
    tmp.Write("res/menu.xml", "<ui/>");
    tmp.Write("res/font.bin", Noise(2000, 3));
    EXPECT_EQ(RunTool({"zip", "-q", "-j", tmp.File("res.zip"), tmp.File("res/menu.xml"),
                       tmp.File("res/font.bin")})
                  .status,
              0);
    const std::string exe = tmp.Write("bootmenu.exe", program + Slurp(tmp.File("res.zip")));
    EXPECT_EQ(RunTool({"zip", "-q", "-A", exe}).status, 0);
    return exe;
}

TEST(OriginalMenuFiles, IconsAreAddedIntoTheProgramsArchive) {
    if (!TestSupport::RequireTools({"zip", "unzip", "zipinfo", "cmp"})) return;
    TestSupport::TempDir tmp;
    std::filesystem::create_directories(tmp.File("zone"));
    std::filesystem::create_directories(tmp.File("src/icons"));
    const std::string program = "MZ" + Noise(4094, 11);
    const std::string exe = MakeBootMenuExe(tmp, program);
    std::filesystem::rename(exe, tmp.File("zone/bootmenu.exe"));
    tmp.Write("program.bin", program);
    tmp.Write("src/icons/one.png", Noise(700, 1));
    tmp.Write("src/icons/two.png", std::string(900, 'x'));
    RootScope root(tmp.File("src"));
    posix_dir zone(tmp.File("zone"));

    OriginalXMLScript s;
    s.menu_items = {Item(u"a.img", u"icons\\one.png"), Item(u"b.img", u"icons\\two.png")};
    s.menu_items[0].icon_user = String(u"u");
    EXPECT_TRUE(s.AddMenuIcons(&zone));
    EXPECT_TRUE(s.CurrentUser().isEmpty());
    const std::string at = tmp.File("zone/bootmenu.exe");
    const auto test = RunTool({"unzip", "-t", at});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    const auto list = RunTool({"zipinfo", "-1", at});
    EXPECT_EQ(list.out, "menu.xml\nfont.bin\none.png\ntwo.png\n");
    EXPECT_TRUE(RunTool({"unzip", "-p", at, "one.png"}).out == Noise(700, 1));
    EXPECT_EQ(
        RunTool({"cmp", "-n", std::to_string(program.size()), at, tmp.File("program.bin")}).status,
        0)
        << "the program part is unchanged";

    // A missing icon and a name that is not one plain component: false,
    // and the archive takes nothing for them.
    OriginalXMLScript bad;
    bad.menu_items = {Item(u"c.img", u"icons\\missing.png"), Item(u"d.img", u"icons/one.png"),
                      Item(u"e.img", u"icons\\..")};
    const std::string before = Slurp(at);
    EXPECT_FALSE(bad.AddMenuIcons(&zone));
    EXPECT_TRUE(Slurp(at) == before);
    OriginalXMLScript no_exe;
    no_exe.menu_items = {Item(u"a.img", u"icons\\one.png")};
    posix_dir src(tmp.File("src"));
    EXPECT_FALSE(no_exe.AddMenuIcons(&src)) << "no bootmenu.exe in the target";
    EXPECT_TRUE(OriginalXMLScript().AddMenuIcons(&src)) << "no items";
}

// A FAT image made by mkfs.fat, opened through the built-in driver.
struct FatZone {
    std::string image;
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    FATDriver* driver = nullptr;
    std::unique_ptr<rio_dir> root;

    bool Open() {
        disk = std::make_unique<Fdisk::ImageFileDisk>(image);
        driver = FATDriver::TryCreate(disk.get(), 0, disk->SectorCount(), nullptr);
        if (!driver) return false;
        AddRefDriver(driver);
        root.reset(driver->RootDirectory());
        return root != nullptr;
    }
    void Close() {
        root.reset();
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
        disk.reset();
    }
    ~FatZone() { Close(); }
};

uint64_t FreeBytes(const std::string& image) {
    const std::string out = RunTool({"mdir", "-i", image, "::"}).out;
    const size_t at = out.rfind(" bytes free");
    if (at == std::string::npos) return 0;
    size_t start = out.rfind('\n', at);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start; i < at; ++i)
        if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    return digits.empty() ? 0 : std::stoull(digits);
}

TEST(OriginalMenuFiles, AnIconThatDoesNotFitLeavesTheProgramByteForByte) {
    if (!TestSupport::RequireTools({"zip", "unzip", "mkfs.fat", "mcopy", "mdir", "fsck.fat"}))
        return;
    TestSupport::TempDir tmp;
    const std::string exe = MakeBootMenuExe(tmp, "MZ" + Noise(8190, 5));
    FatZone zone;
    zone.image = tmp.File("zone.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(zone.image, 1 << 20));
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "12", zone.image}).status, 0);
    ASSERT_EQ(RunTool({"mcopy", "-i", zone.image, exe, "::bootmenu.exe"}).status, 0);
    const uint64_t free = FreeBytes(zone.image);
    ASSERT_GT(free, 16384u);
    tmp.Write("filler", std::string(size_t(free - 4096), 'f'));
    ASSERT_EQ(RunTool({"mcopy", "-i", zone.image, tmp.File("filler"), "::filler"}).status, 0);
    std::filesystem::create_directories(tmp.File("src"));
    tmp.Write("src/big.png", Noise(64 * 1024, 9));
    RootScope root(tmp.File("src"));

    tmp.Write("src/small.png", "tiny icon");
    // A small icon fits: the writer works on this volume.
    ASSERT_TRUE(zone.Open());
    OriginalXMLScript small;
    small.menu_items = {Item(u"a.img", u"small.png")};
    EXPECT_TRUE(small.AddMenuIcons(zone.root.get()));
    zone.Close();
    ASSERT_EQ(
        RunTool({"mcopy", "-n", "-i", zone.image, "::bootmenu.exe", tmp.File("with.exe")}).status,
        0);
    const auto test = RunTool({"unzip", "-t", tmp.File("with.exe")});
    EXPECT_EQ(test.status, 0) << test.out << test.err;

    ASSERT_TRUE(zone.Open());
    OriginalXMLScript s;
    s.menu_items = {Item(u"a.img", u"big.png")};
    EXPECT_FALSE(s.AddMenuIcons(zone.root.get())) << "the volume is full";
    zone.Close();
    ASSERT_EQ(
        RunTool({"mcopy", "-n", "-i", zone.image, "::bootmenu.exe", tmp.File("back.exe")}).status,
        0);
    EXPECT_TRUE(Slurp(tmp.File("back.exe")) == Slurp(tmp.File("with.exe")))
        << "byte for byte as it was";
    const auto fsck = RunTool({"fsck.fat", "-n", zone.image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST(OriginalMenuFiles, ArchivesAreCopiedIntoTheZoneUnderOnePlainName) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mdir", "cmp", "fsck.fat"})) return;
    TestSupport::TempDir tmp;
    std::filesystem::create_directories(tmp.File("src/images"));
    tmp.Write("src/images/one.img", Noise(300000, 21));
    tmp.Write("src/images/two.img", "small");
    RootScope root(tmp.File("src"));
    FatZone zone;
    zone.image = tmp.File("zone.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(zone.image, 16 << 20));
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", zone.image}).status, 0);

    ASSERT_TRUE(zone.Open());
    OriginalXMLScript s;
    s.menu_items = {Item(u"images\\one.img"), Item(u"images\\two.img")};
    s.menu_items[1].file_user = String(u"who");
    EXPECT_TRUE(s.CopyMenuItemFiles(zone.root.get()));
    EXPECT_TRUE(s.CurrentUser().isEmpty());

    // A missing source, a name holding a slash and a name that is "..":
    // false, and none of them creates anything.
    OriginalXMLScript bad;
    bad.menu_items = {Item(u"images\\missing.img"), Item(u"images\\x/..\\a/b"), Item(u"images\\.."),
                      Item(u"images\\two.img")};
    EXPECT_FALSE(bad.CopyMenuItemFiles(zone.root.get()));
    zone.Close();

    for (const char* name : {"one.img", "two.img"}) {
        const std::string out = tmp.File(std::string("back-") + name);
        ASSERT_EQ(RunTool({"mcopy", "-n", "-i", zone.image, std::string("::") + name, out}).status,
                  0);
        EXPECT_EQ(RunTool({"cmp", out, tmp.File(std::string("src/images/") + name)}).status, 0)
            << name;
    }
    const auto listing = RunTool({"mdir", "-b", "-i", zone.image, "::"});
    EXPECT_EQ(listing.out, "::/one.img\n::/two.img\n") << "only the two archives";
    const auto fsck = RunTool({"fsck.fat", "-n", zone.image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// A name after the last backslash that holds a path would reach past the
// zone's root: nothing is made outside it, and nothing inside either.
TEST(OriginalMenu, ANameHoldingAPathIsNotCreated) {
    TestSupport::TempDir tmp;
    std::filesystem::create_directories(tmp.File("src/images"));
    std::filesystem::create_directories(tmp.File("zone/sub"));
    tmp.Write("src/escape.img", "outside");
    std::filesystem::create_directories(tmp.File("src/images/sub"));
    tmp.Write("src/images/sub/deep.img", "deep");
    RootScope root(tmp.File("src"));
    posix_dir zone(tmp.File("zone"));
    OriginalXMLScript s;
    s.menu_items = {Item(u"images\\../escape.img"), Item(u"images\\sub/deep.img")};
    EXPECT_FALSE(s.CopyMenuItemFiles(&zone));
    EXPECT_FALSE(std::filesystem::exists(tmp.File("escape.img")));
    EXPECT_FALSE(std::filesystem::exists(tmp.File("zone/sub/deep.img")));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.File("zone/sub")));
}

}  // namespace

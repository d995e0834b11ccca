// boot.ini read and edited in a local folder: the cases of the format as a
// table of texts, each judged by the bytes the file holds afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "products/ordo/cfg_os/arc_numbers.h"
#include "products/ordo/cfg_os/bootini.h"
#include "products/ordo/cfg_os/tests/faulty_dir.h"
#include "testkit/temp_dir.h"

using namespace ordo;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Folder {
    TestSupport::TempDir tmp;
    std::shared_ptr<BootTest::FolderSteps> steps = std::make_shared<BootTest::FolderSteps>();
    std::unique_ptr<BootTest::FaultyDir> dir;

    explicit Folder(const std::string& text) {
        tmp.Write("boot.ini", text);
        dir = std::make_unique<BootTest::FaultyDir>(tmp.Path(), steps);
    }
    std::string Text() const { return ReadFile(tmp.File("boot.ini")); }
    std::unique_ptr<nt_boot_parser> Open() { return bootini_parser::open(dir.get()); }
};

// The entries of the file, in order.
std::vector<std::unique_ptr<nt_boot_entry>> Entries(nt_boot_parser& p) {
    std::vector<std::unique_ptr<nt_boot_entry>> out;
    for (auto it = p.entries(); it->valid(); it->next()) out.push_back(it->entry());
    return out;
}

const char kXp[] =
    "[boot loader]\r\n"
    "timeout=30\r\n"
    ";default=multi(0)disk(0)rdisk(0)partition(9)\\OLD\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[Operating Systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP Professional\" "
    "/noexecute=optin /fastdetect\r\n"
    "; a comment kept as it is\r\n"
    "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows 2000\" /fastdetect\r\n"
    "C:\\=\"Previous operating system\"\r\n"
    "C:\\CMDCONS\\BOOTSECT.DAT=\"Recovery Console\" /cmdcons\r\n"
    "[unknown section]\r\n"
    "key = value\r\n";

TEST(BootIniRead, EntriesOfAnXpFile) {
    Folder f(kXp);
    auto p = f.Open();
    ASSERT_NE(p, nullptr);
    auto e = Entries(*p);
    ASSERT_EQ(e.size(), 4u);
    int32_t bios = 0, part = 0;
    EXPECT_TRUE(e[0]->is_windows_loader());
    EXPECT_EQ(e[0]->title(), u"Microsoft Windows XP Professional");
    EXPECT_EQ(e[0]->device_text(), "multi(0)disk(0)rdisk(0)partition(1)\\windows");
    ASSERT_TRUE(e[1]->get_os_bios_disk(bios));
    EXPECT_EQ(bios, 0x81);
    ASSERT_TRUE(e[1]->get_os_partition(part));
    EXPECT_EQ(part, 2);
    EXPECT_EQ(e[1]->system_root(), u"winnt");
    EXPECT_EQ(e[1]->title(), u"Windows 2000");
    EXPECT_TRUE(e[2]->is_boot_sector_entry());
    EXPECT_FALSE(e[2]->is_windows_loader());
    EXPECT_EQ(e[2]->boot_sector_file(), u"c:\\bootsect.dos");
    EXPECT_EQ(e[3]->boot_sector_file(), u"c:\\cmdcons\\bootsect.dat");
    uint64_t offset = 0;
    EXPECT_FALSE(e[0]->get_os_offset(offset));
    EXPECT_FALSE(e[0]->get_loader_bios_disk(bios));
    EXPECT_EQ(p->loader_generation(), 3u);  // no ntldr in the folder
}

// One entry line's numbers, each as a case.
struct NumberCase {
    const char* path;
    bool has_bios;
    int32_t bios;
    bool has_partition;
    int32_t partition;
    bool has_signature;
    uint32_t signature;
};

TEST(BootIniRead, ArcNumbers) {
    const NumberCase cases[] = {
        {"multi(0)disk(0)rdisk(1)partition(2)\\W", true, 0x81, true, 2, false, 0},
        {"multi(0)disk(0)rdisk(0)partition(0x2)\\W", true, 0x80, true, 2, false, 0},
        {"multi(0)disk(0)rdisk(0)partition(2h)\\W", true, 0x80, true, 2, false, 0},
        {"multi(0)disk(0)rdisk(0)partition(00x1A)\\W", true, 0x80, true, 26, false, 0},
        {"multi(0)disk(0)rdisk(1 2)partition(1x2)\\W", false, 0, false, 0, false, 0},
        {"multi(0)disk(0)rdisk(\t1)partition()\\W", false, 0, false, 0, false, 0},
        // Numbers past 32 bits are unreadable, not cut to their low bits.
        {"multi(0)disk(0)rdisk(4294967296)partition(4294967297)\\W", false, 0, false, 0, false, 0},
        {"multi(0)disk(0)rdisk(0x100000000)partition(1)\\W", false, 0, true, 1, false, 0},
        {"signature(8b4c7c2e)disk(0)rdisk(0)partition(1)\\WINDOWS", true, 0x80, true, 1, true,
         0x8B4C7C2E},
        {"signature(8b4c7c2eh)disk(0)rdisk(0)partition(1)\\W", true, 0x80, true, 1, false, 0},
        {"signature(18b4c7c2e)disk(0)rdisk(0)partition(1)\\W", true, 0x80, true, 1, false, 0},
        {"multi(0)disk(0)rdisk 1)partition(1\\W", false, 0, false, 0, false, 0},
    };
    for (const NumberCase& c : cases) {
        Folder f(std::string("[operating systems]\r\n") + c.path + "=\"T\"\r\n");
        auto p = f.Open();
        ASSERT_NE(p, nullptr);
        auto e = Entries(*p);
        ASSERT_EQ(e.size(), 1u) << c.path;
        int32_t bios = -1, part = -1;
        uint32_t sig = 0;
        EXPECT_EQ(e[0]->get_os_bios_disk(bios), c.has_bios) << c.path;
        if (c.has_bios) {
            EXPECT_EQ(bios, c.bios) << c.path;
        }
        EXPECT_EQ(e[0]->get_os_partition(part), c.has_partition) << c.path;
        if (c.has_partition) {
            EXPECT_EQ(part, c.partition) << c.path;
        }
        EXPECT_EQ(e[0]->get_os_signature(sig), c.has_signature) << c.path;
        if (c.has_signature) {
            EXPECT_EQ(sig, c.signature) << c.path;
        }
    }
}

// Spaces around a number are allowed (a key of a line holds none, so this
// is seen only through the number rules themselves).
TEST(BootIniRead, SpacesAroundNumbers) {
    EXPECT_EQ(parse_arc_number(" 2 "), 2u);
    EXPECT_EQ(parse_arc_number("\t2"), std::nullopt);
    EXPECT_EQ(parse_arc_number("2 2"), std::nullopt);
    EXPECT_EQ(parse_arc_signature(" 8b4c7c2e "), 0x8B4C7C2Eu);
    EXPECT_EQ(parse_arc_number("0xffffffff"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_arc_number("4294967295"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_arc_number("4294967296"), std::nullopt);
    EXPECT_EQ(parse_arc_number("18446744073709551616"), std::nullopt);
}

TEST(BootIniRead, SectionsCommentsBlankAndLastLines) {
    Folder f(
        "[boot loader]\ndefault=c:\\\n[ OPERATING SYSTEMS ]\n; not an entry\n\n"
        "multi(0)disk(0)rdisk(0)partition(3)\\WIN=\"Last\"");
    auto p = f.Open();
    ASSERT_NE(p, nullptr);
    auto e = Entries(*p);
    ASSERT_EQ(e.size(), 2u);
    // The blank line is an entry of no kind.
    EXPECT_FALSE(e[0]->is_windows_loader());
    EXPECT_FALSE(e[0]->is_boot_sector_entry());
    EXPECT_FALSE(e[0]->is_ntldr_chain());
    int32_t part = 0;
    ASSERT_TRUE(e[1]->get_os_partition(part));
    EXPECT_EQ(part, 3);
    EXPECT_EQ(e[1]->title(), u"Last");
}

TEST(BootIniRead, NoFileNoParser) {
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    EXPECT_EQ(bootini_parser::open(&dir), nullptr);
    EXPECT_EQ(bootini_parser::open(nullptr), nullptr);
}

// An edit and the exact text it leaves.
struct EditCase {
    const char* name;
    const char* before;
    std::function<bool(nt_boot_parser&, std::vector<std::unique_ptr<nt_boot_entry>>&)> edit;
    bool answer;
    const char* after;  // null: unchanged
};

TEST(BootIniEdit, TextsAfterEachEdit) {
    const char* two =
        "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
        "[operating systems]\r\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
        "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows 2000\" /fastdetect\r\n";
    const EditCase cases[] = {
        {"partition of the second entry", two,
         [](auto&, auto& e) { return e[1]->set_os_partition(3); }, true,
         "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
         "[operating systems]\r\n"
         "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
         "multi(0)disk(0)rdisk(1)partition(3)\\winnt=\"Windows 2000\" /fastdetect\r\n"},
        {"the default entry takes the default along", two,
         [](auto&, auto& e) { return e[0]->set_os_bios_disk(0x81); }, true,
         "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(1)partition(1)\\windows\r\n"
         "[operating systems]\r\n"
         "multi(0)disk(0)rdisk(1)partition(1)\\windows=\"XP\" /fastdetect\r\n"
         "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows 2000\" /fastdetect\r\n"},
        {"entries handed out earlier follow the edits before them", two,
         [](auto& p, auto& e) {
             return e[0]->set_os_bios_disk(0x81) && p.set_timeout_keep(1) &&
                    e[1]->set_os_partition(3) && e[0]->set_os_partition(4);
         },
         true,
         "[boot loader]\r\ntimeout=1\r\nqorvanetimeout=30\r\n"
         "default=multi(0)disk(0)rdisk(1)partition(4)\\windows\r\n"
         "[operating systems]\r\n"
         "multi(0)disk(0)rdisk(1)partition(4)\\windows=\"XP\" /fastdetect\r\n"
         "multi(0)disk(0)rdisk(1)partition(3)\\winnt=\"Windows 2000\" /fastdetect\r\n"},
        {"BIOS numbers below 0x80 are refused", two,
         [](auto&, auto& e) { return e[0]->set_os_bios_disk(0x7F); }, false, nullptr},
        {"BIOS numbers past 0xFF are refused", two,
         [](auto&, auto& e) { return e[0]->set_os_bios_disk(0x100); }, false, nullptr},
        {"no signature component", two, [](auto&, auto& e) { return e[0]->set_os_signature(1); },
         false, nullptr},
        {"set_default writes the lower-case path", two,
         [](auto& p, auto& e) { return p.set_default(*e[1]); }, true,
         "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(1)partition(2)\\winnt\r\n"
         "[operating systems]\r\n"
         "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
         "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows 2000\" /fastdetect\r\n"},
        {"set_default_keep twice keeps one saved line", two,
         [](auto& p, auto& e) { return p.set_default_keep(*e[1]) && p.set_default_keep(*e[0]); },
         true,
         "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\windows\r\n"
         "qorvanedefault=multi(0)disk(0)rdisk(1)partition(2)\\winnt\r\n"
         "[operating systems]\r\n"
         "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
         "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows 2000\" /fastdetect\r\n"},
        {"keep and restore of the default", two,
         [](auto& p, auto& e) { return p.set_default_keep(*e[1]) && p.restore_default(); }, true,
         two},
        {"a blank entry line is no default",
         "[boot loader]\ndefault=c:\\\n[operating systems]\n\nc:\\=\"DOS\"\n",
         [](auto& p, auto& e) { return p.set_default(*e[0]) || p.set_default_keep(*e[0]); }, false,
         nullptr},
        {"restore without a saved value", two, [](auto& p, auto&) { return p.restore_default(); },
         false, nullptr},
        {"timeout kept and changed", two, [](auto& p, auto&) { return p.set_timeout_keep(5); },
         true,
         "[boot loader]\r\ntimeout=5\r\nqorvanetimeout=30\r\n"
         "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
         "[operating systems]\r\n"
         "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
         "multi(0)disk(0)rdisk(1)partition(2)\\WINNT=\"Windows 2000\" /fastdetect\r\n"},
        {"the saved timeout comes back",
         "[boot loader]\ntimeout=5\nqorvanetimeout=30\n[operating systems]\n",
         [](auto& p, auto&) { return p.restore_timeout(); }, true,
         "[boot loader]\ntimeout=30\n[operating systems]\n"},
        {"a last line without line end gets one before its copy",
         "[operating systems]\nc:\\=\"DOS\"\n[boot loader]\ntimeout=3",
         [](auto& p, auto&) { return p.set_timeout_keep(9); }, true,
         "[operating systems]\nc:\\=\"DOS\"\n[boot loader]\ntimeout=9\nqorvanetimeout=3"},
        {"a signature entry takes eight upper-case digits",
         "[operating systems]\nsignature(8b4c7c2e)disk(0)rdisk(0)partition(1)\\WINDOWS=\"S\" /x\n",
         [](auto&, auto& e) { return e[0]->set_os_signature(0xABC); }, true,
         "[operating systems]\nsignature(00000ABC)disk(0)rdisk(0)partition(1)\\windows=\"S\" /x\n"},
    };
    for (const EditCase& c : cases) {
        Folder f(c.before);
        auto p = f.Open();
        ASSERT_NE(p, nullptr) << c.name;
        auto e = Entries(*p);
        EXPECT_EQ(c.edit(*p, e), c.answer) << c.name;
        EXPECT_EQ(f.Text(), c.after ? c.after : c.before) << c.name;
    }
}

TEST(BootIniEdit, EntryReadsBackWhatItWrote) {
    Folder f(
        "[operating systems]\nsignature(8b4c7c2e)disk(0)rdisk(0)partition(1)\\WINDOWS=\"S\"\n");
    auto p = f.Open();
    auto e = Entries(*p);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_FALSE(e[0]->is_windows_loader());
    ASSERT_TRUE(e[0]->set_os_signature(0x1234ABCD));
    uint32_t s = 0;
    ASSERT_TRUE(e[0]->get_os_signature(s));
    EXPECT_EQ(s, 0x1234ABCDu);
    ASSERT_TRUE(e[0]->set_os_partition(7));
    EXPECT_EQ(
        f.Text(),
        "[operating systems]\nsignature(1234ABCD)disk(0)rdisk(0)partition(7)\\windows=\"S\"\n");
    // A new parser over the file sees the same.
    auto again = f.Open();
    auto e2 = Entries(*again);
    int32_t part = 0;
    ASSERT_TRUE(e2[0]->get_os_partition(part));
    EXPECT_EQ(part, 7);
}

// Every edit operation writes the file once: one temporary file, one
// rename, whatever number of text changes it makes.
TEST(BootIniEdit, EachEditWritesOnce) {
    const char* text =
        "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\n"
        "qorvanedefault=c:\\\n[operating systems]\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\"\n";
    const std::function<bool(nt_boot_parser&, nt_boot_entry&)> edits[] = {
        [](auto& p, auto& e) { return p.set_default_keep(e); },
        [](auto& p, auto&) { return p.set_timeout_keep(4); },
        [](auto& p, auto&) { return p.restore_default(); },
        [](auto&, auto& e) { return e.set_os_partition(2); },
    };
    for (const auto& edit : edits) {
        Folder f(text);
        auto p = f.Open();
        auto e = Entries(*p);
        f.steps->renames = f.steps->creates = 0;
        ASSERT_TRUE(edit(*p, *e[0]));
        EXPECT_EQ(f.steps->creates, 1);
        EXPECT_EQ(f.steps->renames, 1);
    }
}

// Each step of the rewrite fails in turn: the folder holds the old text or
// the new one, whole, and a true answer means the new one.
TEST(BootIniEdit, FailingStepsLeaveOldOrNewText) {
    const std::string old =
        "[boot loader]\r\ntimeout=30\r\n[operating systems]\r\nc:\\=\"DOS\"\r\n";
    const std::string now =
        "[boot loader]\r\ntimeout=7\r\nqorvanetimeout=30\r\n[operating "
        "systems]\r\nc:\\=\"DOS\"\r\n";
    int failures = 0;
    for (int step = 1; step < 20; ++step) {
        Folder f(old);
        auto p = f.Open();
        ASSERT_NE(p, nullptr);
        f.steps->steps = 0;
        f.steps->fail_at = step;
        bool ok = p->set_timeout_keep(7);
        std::string text = f.Text();
        if (ok) {
            EXPECT_EQ(text, now) << "step " << step;
        } else {
            ++failures;
            EXPECT_EQ(text, old) << "step " << step;
        }
        if (f.steps->steps < step) break;  // every step has failed once
    }
    EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

// An iterator goes on past an entry whose line an edit made longer.
TEST(BootIniEdit, IteratorFollowsEditedLines) {
    Folder f(
        "[operating systems]\nmulti(0)disk(0)rdisk(0)partition(1)\\A=\"A\"\n"
        "multi(0)disk(0)rdisk(0)partition(2)\\B=\"B\"\n[x]\n");
    auto p = f.Open();
    int seen = 0;
    for (auto it = p->entries(); it->valid(); it->next()) {
        ASSERT_TRUE(it->entry()->set_os_partition(100 + seen));
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(f.Text(),
              "[operating systems]\nmulti(0)disk(0)rdisk(0)partition(100)\\a=\"A\"\n"
              "multi(0)disk(0)rdisk(0)partition(101)\\b=\"B\"\n[x]\n");
}

}  // namespace

// The resource lookup seen from a real program: a copy of the probe program
// with an archive appended by Info-ZIP's "zip -A", a ".dat" file beside it
// and loose files in its own folder; and files, FIFOs and links in its
// working folder, which must change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

std::string Catalogue(uint32_t count, const std::u16string& message3) {
    std::vector<Processor::CatalogueEntry> entries(count, Processor::CatalogueEntry::Wide(u""));
    if (count > 3) entries[3] = Processor::CatalogueEntry::Wide(message3);
    std::vector<uint8_t> bytes = Processor::BuildMessageCatalogue(entries);
    return std::string(bytes.begin(), bytes.end());
}

using Files = std::map<std::string, std::string>;

class ResourceIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTool("zip")) return;
        zip_ = TestSupport::FindTool("zip");
        ASSERT_FALSE(tmp_.Path().empty());
        fs::create_directories(Bin());
        fs::create_directories(Work());
    }

    std::string Bin() const { return tmp_.File("bin"); }
    std::string Work() const { return tmp_.File("work"); }
    std::string Program() const { return Bin() + "/probe"; }

    static void WriteFiles(const std::string& folder, const Files& files) {
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        }
    }

    // A ZIP archive of the files, made by zip in a folder of its own.
    std::string MakeArchive(const std::string& name, const Files& files) {
        std::string folder = tmp_.File("zip-" + name);
        fs::create_directories(folder);
        WriteFiles(folder, files);
        std::vector<std::string> argv = {"env", "-C", folder, zip_,
                                         "-q",  "-X", "-r",   tmp_.File(name)};
        for (const auto& f : files) argv.push_back(f.first);
        Platform::RunResult r = Platform::Run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return tmp_.File(name);
    }

    // The probe program with the archive appended and its offsets adjusted.
    void MakeProgram(const Files& appended) {
        std::ifstream probe(RESOURCE_PROBE_PATH, std::ios::binary);
        std::ofstream out(Program(), std::ios::binary);
        out << probe.rdbuf();
        if (!appended.empty()) {
            std::ifstream archive(MakeArchive("appended.zip", appended), std::ios::binary);
            out << archive.rdbuf();
        }
        out.close();
        chmod(Program().c_str(), 0755);
        if (!appended.empty()) {
            Platform::RunResult r = Platform::Run({zip_, "-q", "-A", Program()});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }

    void MakeDat(const Files& files) {
        fs::copy_file(MakeArchive("dat.zip", files), Program() + ".dat");
    }

public:
    struct Run {
        int status = -1;
        std::map<std::string, std::string> answers;
        bool reached_main = false;
        std::string err;
    };

protected:
    // Runs the probe, asking every question of the expected answers.
    Run Probe(const std::map<std::string, std::string>& expected) {
        std::vector<std::string> questions;
        for (const auto& e : expected) questions.push_back(e.first);
        return Probe(questions);
    }
    // env: extra NAME=value entries. The run is bounded so that a lookup
    // that blocks (a FIFO opened for reading) fails the case instead of
    // hanging it; a run that ends on its own takes far less.
    Run Probe(const std::vector<std::string>& questions, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {"env", "-C", Work()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {"timeout", "-s", "KILL", "120", Program()});
        argv.insert(argv.end(), questions.begin(), questions.end());
        Platform::RunResult r = Platform::Run(argv);
        Run run;
        run.status = r.status;
        run.err = r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line == "main") run.reached_main = true;
            size_t eq = line.find('=');
            if (eq != std::string::npos) run.answers[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return run;
    }

    std::string zip_;
    TestSupport::TempDir tmp_;
};

// Runs the probe with the questions and checks its answers.
void ExpectAnswers(const ResourceIntegration::Run& run,
                   const std::map<std::string, std::string>& expected) {
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [question, answer] : expected) {
        auto it = run.answers.find(question);
        ASSERT_NE(it, run.answers.end()) << question;
        EXPECT_EQ(it->second, answer) << question;
    }
}

TEST_F(ResourceIntegration, AppendedArchiveOnly) {
    MakeProgram({{"probe.msg", Catalogue(16, u"from the archive")},
                 {"a.txt", "archived a"},
                 {"sub/b.txt", "archived b"},
                 {"empty.txt", ""}});
    // Loose files do not count: the first lookup (the catalogue) found none.
    WriteFiles(Work(), {{"a.txt", "loose a"}});
    std::map<std::string, std::string> expected = {
        {"mode", "2"},
        {"message:3", "from the archive"},
        {"read:a.txt", "archived a"},
        {"read:sub/b.txt", "archived b"},
        {"read:empty.txt", "<none>"},
        {"read:missing.txt", "<none>"},
    };
    ExpectAnswers(Probe(expected), expected);
}

TEST_F(ResourceIntegration, LooseFilesBesideTheProgramShadowTheArchive) {
    MakeProgram({{"probe.msg", Catalogue(16, u"archived")},
                 {"a.txt", "archived a"},
                 {"b.txt", "archived b"},
                 {"c.txt", "archived c"}});
    WriteFiles(Bin(), {{"probe.msg", Catalogue(16, u"beside")},
                       {"a.txt", "beside a"},
                       {"sub/b.txt", "beside sub b"}});
    WriteFiles(Work(), {{"a.txt", "working a"}, {"c.txt", "working c"}});
    std::map<std::string, std::string> expected = {
        {"mode", "1"},
        {"message:3", "beside"},
        {"read:a.txt", "beside a"},
        {"read:sub/b.txt", "beside sub b"},
        {"read:b.txt", "archived b"},
        {"read:c.txt", "archived c"},  // never the working folder's
    };
    ExpectAnswers(Probe(expected), expected);
}

// A program started in a folder that someone else prepared: a catalogue, a
// settings file (as "tessar.xml" binds menus to verbs) and resources of the
// program's names, and FIFOs under others (which block a reader that waits
// for a writer). The program reads its own resources and does not block,
// with loose files beside it or without.
TEST_F(ResourceIntegration, TheWorkingFolderChangesNothing) {
    const char* genuine = "<resource><string name='verb'>genuine</string></resource>";
    const char* hostile = "<resource><string name='verb'>hostile</string></resource>";
    for (bool loose : {false, true}) {
        SCOPED_TRACE(loose ? "loose files beside the program" : "the archive only");
        fs::remove_all(Bin());
        fs::remove_all(Work());
        fs::create_directories(Bin());
        fs::create_directories(Work());
        MakeProgram({{"probe.msg", Catalogue(16, u"genuine")},
                     {"probe.xml", genuine},
                     {"a.txt", "archived a"},
                     {"b.txt", "archived b"}});
        if (loose) WriteFiles(Bin(), {{"probe.msg", Catalogue(16, u"genuine beside")}});
        WriteFiles(Work(), {{"probe.msg", Catalogue(16, u"hostile")},
                            {"probe.xml", hostile},
                            {"c.txt", "hostile c"}});
        for (const char* fifo : {"a.txt", "b.txt"})
            ASSERT_EQ(mkfifo((Work() + "/" + fifo).c_str(), 0644), 0) << fifo;
        std::map<std::string, std::string> expected = {
            {"mode", loose ? "1" : "2"},  {"message:3", loose ? "genuine beside" : "genuine"},
            {"setting:verb", "genuine"},  {"read:a.txt", "archived a"},
            {"read:b.txt", "archived b"}, {"read:c.txt", "<none>"},
        };
        ExpectAnswers(Probe(expected), expected);
    }
}

// Loose files beside the program are regular files named inside the
// resource root: a FIFO or a link there, an absolute name or one that
// climbs out with ".." finds nothing, loose or archived, and does not block.
TEST_F(ResourceIntegration, OnlyRegularFilesInsideTheProgramFolder) {
    MakeProgram({{"probe.msg", Catalogue(16, u"archived")},
                 {"fifo.txt", "archived fifo"},
                 {"link.txt", "archived link"}});
    WriteFiles(Bin(), {{"probe.msg", Catalogue(16, u"beside")}, {"sub/a.txt", "beside sub a"}});
    WriteFiles(tmp_.Path(), {{"outside.txt", "outside"}});
    ASSERT_EQ(mkfifo((Bin() + "/fifo.txt").c_str(), 0644), 0);
    fs::create_symlink(tmp_.File("outside.txt"), Bin() + "/link.txt");
    fs::create_directories(Bin() + "/folder.txt");
    const std::string absolute = tmp_.File("outside.txt");
    std::map<std::string, std::string> expected = {
        {"mode", "1"},
        {"read:sub/a.txt", "beside sub a"},
        {"read:fifo.txt", "archived fifo"},  // the FIFO is no resource
        {"read:link.txt", "archived link"},  // nor is the link
        {"read:folder.txt", "<none>"},
        {"read:../outside.txt", "<none>"},
        {"read:sub/../../outside.txt", "<none>"},
        {"read:sub/../sub/a.txt", "<none>"},
        {"read:..", "<none>"},
        {"read:" + absolute, "<none>"},
    };
    ExpectAnswers(Probe(expected), expected);
}

// A program that cannot read its own path (no /proc/self/exe under the
// platform's root) has no resource folder and no archive: it stops before
// main rather than take the working folder's catalogue or ".dat" file.
TEST_F(ResourceIntegration, WithoutItsOwnPathNothingComesFromTheWorkingFolder) {
    MakeProgram({{"probe.msg", Catalogue(16, u"archived")}});
    WriteFiles(Work(), {{"probe.msg", Catalogue(16, u"hostile")}});
    fs::copy_file(MakeArchive("hostile.zip", {{"probe.msg", Catalogue(16, u"hostile dat")}}),
                  Work() + "/.dat");
    const std::string root = tmp_.File("empty-root");
    fs::create_directories(root);
    Run run = Probe(std::vector<std::string>{"message:3"}, {"PLATFORM_ROOT=" + root});
    EXPECT_FALSE(run.reached_main) << run.answers["message:3"];
    EXPECT_EQ(run.status, 128 + SIGABRT);
    EXPECT_NE(run.err.find("probe.msg"), std::string::npos) << run.err;
}

TEST_F(ResourceIntegration, DatFileBesideTheProgramWins) {
    MakeProgram({{"probe.msg", Catalogue(16, u"appended")}, {"only-appended.txt", "x"}});
    MakeDat({{"probe.msg", Catalogue(16, u"dat")}, {"a.txt", "dat a"}});
    std::map<std::string, std::string> expected = {
        {"message:3", "dat"},
        {"read:a.txt", "dat a"},
        {"read:only-appended.txt", "<none>"},
    };
    ExpectAnswers(Probe(expected), expected);
}

TEST_F(ResourceIntegration, BadCatalogueStopsTheProgramBeforeMain) {
    struct Case {
        const char* what;
        Files files;
    } cases[] = {
        {"no catalogue", {{"a.txt", "a"}}},
        {"one message short", {{"probe.msg", Catalogue(15, u"x")}}},
        {"cut short", {{"probe.msg", Catalogue(16, u"x").substr(0, 40)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Program());
        MakeProgram(c.files);
        Run run = Probe({"mode"});
        EXPECT_FALSE(run.reached_main);
        EXPECT_EQ(run.status, 128 + SIGABRT);
        EXPECT_NE(run.err.find("probe.msg"), std::string::npos) << run.err;
    }
}

TEST_F(ResourceIntegration, Settings) {
    const char* settings =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<resource version=\"3\">\r\n"
        "\t<string>no name</string>\r\n"
        "\t<file name=\"storage_dir_name\">not a string element</file>\r\n"
        "\t<string name=\"storage_dir_name\">Tessarin</string>\r\n"
        "\t<string name=\"storage_dir_name\">second</string>\r\n"
        "\t<string name=\"empty\"/>\r\n"
        "</resource>\r\n";
    MakeProgram({{"probe.msg", Catalogue(16, u"m")}, {"probe.xml", settings}});
    std::map<std::string, std::string> expected = {
        {"setting:storage_dir_name", "Tessarin"},
        {"setting:empty", ""},
        {"setting:Storage_dir_name", "<none>"},
        {"setting:missing", "<none>"},
        {"root:version", "3"},
        {"root:other", "<none>"},
    };
    ExpectAnswers(Probe(expected), expected);

    fs::remove(Program());
    MakeProgram({{"probe.msg", Catalogue(16, u"m")}, {"probe.xml", "<resource><string name='x'>"}});
    std::map<std::string, std::string> unparsable = {{"setting:x", "<none>"},
                                                     {"root:version", "<none>"}};
    ExpectAnswers(Probe(unparsable), unparsable);
}

// The scrambling key table's seed is a setting of the program, with the
// default every stored text was made with: without the setting (or with one
// that is no 32-bit number) a text scrambles as it always did; with it, to
// another form that the program still reads back.
TEST_F(ResourceIntegration, TheScrambleKeySeedIsASettingWithTheFixedDefault) {
    const struct {
        const char* what;
        const char* setting;  // null: no setting
        const char* answer;   // null: anything but the default's form
        const char* seed;
    } cases[] = {
        {"no setting", nullptr, "EAM8rR1iG/Az/2545f491", "2545f491"},
        {"the default, in decimal", "625341585", "EAM8rR1iG/Az/2545f491", "2545f491"},
        {"not a number", "0x12G4", "EAM8rR1iG/Az/2545f491", "2545f491"},
        {"too large", "0x100000000", "EAM8rR1iG/Az/2545f491", "2545f491"},
        {"empty", "", "EAM8rR1iG/Az/2545f491", "2545f491"},
        {"another seed", " 0x1234ABCD ", nullptr, "1234abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string settings = "<resource version=\"3\">";
        if (c.setting)
            settings +=
                std::string("<string name=\"scramble-key-seed\">") + c.setting + "</string>";
        settings += "</resource>";
        fs::remove(Program());
        MakeProgram({{"probe.msg", Catalogue(16, u"m")}, {"probe.xml", settings}});
        const Run run = Probe(std::vector<std::string>{"scramble:Az"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto it = run.answers.find("scramble:Az");
        ASSERT_NE(it, run.answers.end());
        if (c.answer) {
            EXPECT_EQ(it->second, c.answer);
        } else {
            EXPECT_EQ(it->second.find("EAM8rR1iG/"), std::string::npos) << it->second;
            EXPECT_NE(it->second.find("/Az/"), std::string::npos) << it->second;
        }
        EXPECT_TRUE(it->second.ends_with(std::string("/") + c.seed)) << it->second;
    }
}

}  // namespace

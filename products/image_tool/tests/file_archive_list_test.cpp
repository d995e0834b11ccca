// The list command over a file-level archive made by backup scripts (a
// full pit, then an incremental one after the folder changed): the folders
// and files each pit names below the backed-up folder, with the files'
// sizes, are exactly what find reported of that folder when the pit was
// made; a file that is no archive at all is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class FileArchiveListIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = dir_.File("work/the tree");
        fs::create_directories(tree_ + "/docs/deep/deeper");
        fs::create_directories(tree_ + "/empty");
        std::ofstream(tree_ + "/top.txt") << "the top\n";
        std::ofstream(tree_ + "/docs/read me.txt") << "read me\n";
        std::ofstream(tree_ + "/docs/zero") << "";
        std::ofstream(tree_ + "/docs/deep/big.bin", std::ios::binary)
            << TestSupport::RandomBytes(700001, 5);
        std::ofstream(tree_ + "/docs/deep/deeper/tab\tname") << "a tab in the name\n";
    }
    // The tree's entries as the listing should give them, from find.
    std::vector<std::string> FromFind() {
        const auto found =
            TestSupport::RunTool({"find", tree_, "-mindepth", "1", "-printf", "%y %s %P\\n"});
        EXPECT_EQ(found.status, 0) << found.err;
        std::vector<std::string> out;
        for (const std::string& line : Lines(found.out)) {
            const size_t a = line.find(' '), b = line.find(' ', a + 1);
            const std::string kind = line.substr(0, a), size = line.substr(a + 1, b - a - 1);
            std::string path = tree_ + "/" + line.substr(b + 1);
            // The listing shows control characters of names as '?'.
            std::replace(path.begin(), path.end(), '\t', '?');
            out.push_back(kind == "d" ? "folder\t" + path : "file\t" + size + "\t" + path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TestSupport::TempDir dir_;
    std::string tree_;

    // Backs the tree up into the archive (appended as an incremental pit
    // when asked).
    void Backup(const std::string& comment, bool incremental) {
        const std::string script = dir_.Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                              "</include></files><archive><file>" + archive_ +
                              "</file></archive><options description=\"" + comment + "\"" +
                              (incremental ? " incremental=\"true\"" : "") + "/></backup>\n");
        const auto backup = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    }
    // The entries the listing names below the tree, pit by pit (from 1),
    // sorted; whether each pit names the tree itself.
    static std::vector<std::vector<std::string>> Pits(const std::string& listing,
                                                      const std::string& tree,
                                                      std::vector<bool>& hasTree) {
        std::vector<std::vector<std::string>> pits;
        for (std::string line : Lines(listing)) {
            if (line.rfind("  pit ", 0) == 0) {
                pits.emplace_back();
                hasTree.push_back(false);
                continue;
            }
            if (pits.empty() || line.rfind("    ", 0) != 0) continue;
            line = line.substr(4);
            if (line == "folder\t" + tree) hasTree.back() = true;
            const size_t path = line.find('/');
            if (path != std::string::npos && line.compare(path, tree.size() + 1, tree + "/") == 0)
                pits.back().push_back(line);
        }
        for (auto& p : pits) std::sort(p.begin(), p.end());
        return pits;
    }

    std::string archive_;
};

// A full backup, then the tree changed and appended to as an incremental
// pit: each pit lists the tree as find saw it when that pit was made.
TEST_F(FileArchiveListIntegration, EachPitListsTheTreeThatFindReportedThen) {
    if (!TestSupport::RequireTools({"find"})) return;
    archive_ = dir_.File("files.tib");
    Backup("a folder", false);
    const std::vector<std::string> first = FromFind();
    std::ofstream(tree_ + "/docs/new.txt") << "added later\n";
    fs::remove(tree_ + "/top.txt");
    Backup("later", true);
    const std::vector<std::string> second = FromFind();
    ASSERT_NE(first, second);

    const auto listed = TestSupport::RunTool({IMAGE_TOOL, "list", archive_});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.out.find("Image corrupted"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("file-level, 2 pits"), std::string::npos) << listed.out;
    for (const char* head : {"pit 1: full, made ", "comment \"a folder\"",
                             "pit 2: incremental, made ", "comment \"later\""})
        EXPECT_NE(listed.out.find(head), std::string::npos) << head << "\n" << listed.out;
    std::vector<bool> hasTree;
    const auto pits = Pits(listed.out, tree_, hasTree);
    ASSERT_EQ(pits.size(), 2u) << listed.out;
    EXPECT_EQ(hasTree, (std::vector<bool>{true, true})) << "the backed-up folder itself";
    EXPECT_EQ(pits[0], first) << listed.out;
    EXPECT_EQ(pits[1], second) << listed.out;
}

TEST_F(FileArchiveListIntegration, AFileThatIsNoArchiveIsRefused) {
    const std::string junk = dir_.Write("junk.tib", std::string(4096, 'x'));
    const auto listed = TestSupport::RunTool({IMAGE_TOOL, "list", junk});
    EXPECT_EQ(listed.status, 1) << listed.out << listed.err;
    EXPECT_EQ(listed.out.find("folder\t"), std::string::npos) << listed.out;
}

}  // namespace

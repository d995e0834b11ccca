// The list command over a file-level archive made by a backup script: the
// folders and files it names below the backed-up folder, with the files'
// sizes, are exactly what find reports of that folder; a file that is no
// archive at all is refused.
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
};

TEST_F(FileArchiveListIntegration, ListsTheFoldersAndFilesThatFindReports) {
    if (!TestSupport::RequireTools({"find"})) return;
    const std::string archive = dir_.File("files.tib");
    const std::string script = dir_.Write(
        "backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                          "</include></files><archive><file>" + archive +
                          "</file></archive><options description=\"a folder\"/></backup>\n");
    const auto backup = TestSupport::RunTool({IMAGE_TOOL, "script", script});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;

    const auto listed = TestSupport::RunTool({IMAGE_TOOL, "list", archive});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.out.find("Image corrupted"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("file-level, 1 pits"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("pit 1: full, made "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("comment \"a folder\""), std::string::npos) << listed.out;
    std::vector<std::string> below;
    bool has_tree = false;
    for (std::string line : Lines(listed.out)) {
        if (line.rfind("    ", 0) != 0) continue;
        line = line.substr(4);
        if (line == "folder\t" + tree_) has_tree = true;
        const size_t path = line.find('/');
        if (path != std::string::npos && line.compare(path, tree_.size() + 1, tree_ + "/") == 0)
            below.push_back(line);
    }
    std::sort(below.begin(), below.end());
    EXPECT_TRUE(has_tree) << "the backed-up folder itself\n" << listed.out;
    EXPECT_EQ(below, FromFind()) << listed.out;
}

TEST_F(FileArchiveListIntegration, AFileThatIsNoArchiveIsRefused) {
    const std::string junk = dir_.Write("junk.tib", std::string(4096, 'x'));
    const auto listed = TestSupport::RunTool({IMAGE_TOOL, "list", junk});
    EXPECT_EQ(listed.status, 1) << listed.out << listed.err;
    EXPECT_EQ(listed.out.find("folder\t"), std::string::npos) << listed.out;
}

}  // namespace

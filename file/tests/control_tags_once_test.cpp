// Every control tag is made in one place of the product code, so that one
// tag never gets two record layouts. The sources are read as text, so a tag
// added later is checked without being listed here; tests and fuzz targets
// make tags of their own and are left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

bool Skipped(const fs::path& dir) {
    const std::string name = dir.filename().string();
    return name.empty() || name[0] == '.' || name.rfind("build", 0) == 0 || name == "tests" ||
           name == "fuzz" || name == "bench";
}

TEST(ControlTags, EachTagIsMadeInOneFile) {
    const std::regex made(R"re(MakeControlTag\("(....)"\))re");
    std::map<std::string, std::set<std::string>> files_of;
    size_t read = 0;
    const fs::path top(PROJECT_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_directory()) {
            if (Skipped(it->path())) it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        ++read;
        for (auto m = std::sregex_iterator(s.begin(), s.end(), made); m != std::sregex_iterator();
             ++m)
            files_of[(*m)[1]].insert(fs::relative(it->path(), top).string());
    }
    ASSERT_GT(read, 500u) << "the tree was not read";
    // The table of file/control_codes.h and the landed ones of file_object.h.
    ASSERT_TRUE(files_of.count("GVBN"));
    ASSERT_TRUE(files_of.count("SPWD"));
    for (const auto& [tag, files] : files_of) {
        std::string all;
        for (const std::string& f : files) all += " " + f;
        EXPECT_EQ(files.size(), 1u) << "\"" << tag << "\" is made in" << all;
    }
}

}  // namespace

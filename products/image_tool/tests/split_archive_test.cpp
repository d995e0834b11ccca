// An archive split into volume files in a folder, made, checked and
// restored by the tool's scripts (which run quietly: nobody can answer):
// every further volume is read without a question, and a missing volume
// fails the restore at the archive's open, restoring nothing. Judged by diff -r and the folder's
// listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

class SplitArchiveIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = dir_.File("tree");
        fs::create_directories(tree_ + "/a/b");
        std::ofstream(tree_ + "/a/b/noise.bin", std::ios::binary)
            << TestSupport::RandomBytes(700000, 11);
        std::ofstream(tree_ + "/a/more.bin", std::ios::binary)
            << TestSupport::RandomBytes(300000, 12);
        std::ofstream(tree_ + "/top.txt") << "the top\n";
    }
    Platform::RunResult Script(const std::string& name, const std::string& xml) {
        return TestSupport::RunTool({IMAGE_TOOL, "script", dir_.Write(name, xml)});
    }
    // The volume files of the archive in its folder.
    std::vector<std::string> Volumes() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.File("store")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string RestoreXml(const std::string& into) const {
        return "<?xml version=\"1.0\"?>\n<restore><archive><file>" + archive_ +
               "</file></archive><destination>" + into +
               "</destination><file_restoring overwrite_new=\"always\"/></restore>\n";
    }
    static std::string Find(const std::string& restored) {
        if (!fs::exists(restored)) return "";
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.path().filename() == "top.txt") return e.path().parent_path().string();
        return "";
    }

    TestSupport::TempDir dir_;
    std::string tree_;
    std::string archive_ = dir_.File("store/split.tib");
};

TEST_F(SplitArchiveIntegration, EveryVolumeIsReadWithoutAQuestionAndAMissingOneFailsClearly) {
    if (!TestSupport::RequireTools({"diff"})) return;
    fs::create_directories(dir_.File("store"));
    auto backup = Script("backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                                           "</include></files><archive><file>" + archive_ +
                                           "</file></archive><options compression=\"none\" "
                                           "split=\"262144\"/></backup>\n");
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    const std::vector<std::string> volumes = Volumes();
    ASSERT_GE(volumes.size(), 4u) << "the archive was not split";

    auto check = Script("check.xml", "<?xml version=\"1.0\"?>\n<check><archive><file>" + archive_ +
                                         "</file></archive></check>\n");
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const std::string into = dir_.File("restored");
    auto restore = Script("restore.xml", RestoreXml(into));
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_EQ(restore.err.find("quiet mode"), std::string::npos) << restore.err;
    const std::string copy = Find(into);
    ASSERT_FALSE(copy.empty()) << "nothing restored under " << into;
    const auto diff = TestSupport::RunTool({"diff", "-r", tree_, copy});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;

    // A volume in the middle gone: the quiet restore cannot ask for it and
    // fails where the archive is opened, naming it.
    fs::rename(dir_.File("store/" + volumes[1]), dir_.File("aside"));
    const std::string second = dir_.File("second");
    auto missing = Script("missing.xml", RestoreXml(second));
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("Failed to open the file " + archive_ + " for read"),
              std::string::npos)
        << missing.out << missing.err;
    EXPECT_TRUE(Find(second).empty() || !fs::exists(Find(second) + "/a/b/noise.bin") ||
                fs::file_size(Find(second) + "/a/b/noise.bin") < 700000)
        << "a restore missing a volume brought the whole tree back";
}

}  // namespace

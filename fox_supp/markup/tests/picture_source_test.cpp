// Pictures named in mark-up: a member of a resource archive made by zip
// loads; names that would reach the local file system load nothing, even
// when a file of that name exists, and a FIFO is never opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/resource_archive.h"
#include "fox_supp/markup/fxq_picture_source.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

TEST(PictureSourceIntegration, OnlyArchiveMembersLoad) {
    if (!TestSupport::RequireTool("zip")) return;
    TestSupport::TempDir tmp;
    const std::string content = tmp.File("content");
    fs::create_directories(content + "/icons");
    std::ofstream(content + "/icons/disk.png", std::ios::binary) << "PNGDATA";
    std::ofstream(tmp.File("x"), std::ios::binary) << "outside";
    ASSERT_EQ(::mkfifo(tmp.File("fifo.png").c_str(), 0600), 0);
    const std::string zipPath = tmp.File("res.zip");
    const Platform::RunResult r = TestSupport::RunTool(
        {"env", "-C", content, TestSupport::FindTool("zip"), "-q", "-X", "-r", zipPath, "icons"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::u16string wide = Processor::Widen(zipPath.c_str());
    OpenedArchive opened = OpenProgramArchive(wide.c_str());
    ASSERT_NE(opened.archive, nullptr);

    std::vector<uint8_t> bytes;
    EXPECT_TRUE(FXQReadPictureMember(u"icons/disk.png", bytes, opened.archive));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PNGDATA");

    const std::u16string refused[] = {
        Processor::Widen(tmp.File("x").c_str()),
        Processor::Widen(tmp.File("fifo.png").c_str()),
        Processor::Widen((content + "/icons/disk.png").c_str()),
        u"../x",
        u"icons/../icons/disk.png",
        u"icons\\disk.png",
        u"",
        u"fifo.png",
        u"missing.png",
    };
    const auto start = std::chrono::steady_clock::now();
    for (const std::u16string& name : refused) {
        std::string narrow;
        Processor::String(name.data(), int32_t(name.size())).toUTF8String(narrow);
        SCOPED_TRACE(narrow);
        EXPECT_FALSE(FXQReadPictureMember(name, bytes, opened.archive));
        EXPECT_TRUE(bytes.empty());
    }
    // A FIFO opened for reading would wait for a writer for good.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    delete opened.archive;
    delete opened.file;
}

}  // namespace

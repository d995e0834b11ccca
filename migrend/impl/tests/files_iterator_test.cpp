#include "migrend/impl/files_iterator.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <fstream>

#include "file/posix_dir.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Migrend;

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

void Touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Every file as "folder-relative path", in walk order.
std::vector<std::string> Walk(FilesIterator& it, const std::string& top) {
    std::vector<std::string> out;
    i_dir* folder = nullptr;
    std::u16string name;
    while (it.Next(folder, name)) {
        std::string where = Narrow(folder->GetNativePath());
        std::string rel = where.size() > top.size() ? where.substr(top.size() + 1) : "";
        out.push_back(rel + Narrow(name));
        if (out.size() > 10000) break;
    }
    return out;
}

TEST(FilesIterator, FlatAndDeep) {
    TestSupport::TempDir dir;
    Touch(dir.File("only/sub/a.inf"));
    Touch(dir.File("only/sub/deeper/b.inf"));
    Touch(dir.File("only/c.inf"));
    std::filesystem::create_directories(dir.File("subs_only/x/y"));
    Touch(dir.File("subs_only/x/y/z.inf"));

    posix_dir subs_only(dir.File("subs_only"));
    auto flat = CreatePlainFilesIterator(&subs_only);
    EXPECT_TRUE(Walk(*flat, dir.File("subs_only")).empty());
    auto deep = CreateRecursiveFilesIterator(&subs_only);
    EXPECT_EQ(Walk(*deep, dir.File("subs_only")), std::vector<std::string>{"x/y/z.inf"});

    posix_dir only(dir.File("only"));
    auto walk = CreateRecursiveFilesIterator(&only);
    auto first = Walk(*walk, dir.File("only"));
    std::vector<std::string> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"c.inf", "sub/a.inf", "sub/deeper/b.inf"}));
    // Depth first: the files of sub come together.
    auto a = std::find(first.begin(), first.end(), "sub/a.inf");
    auto b = std::find(first.begin(), first.end(), "sub/deeper/b.inf");
    EXPECT_EQ(std::abs(int(a - b)), 1);
    walk->Reset();
    EXPECT_EQ(Walk(*walk, dir.File("only")), first);
    EXPECT_FALSE(CreatePlainFilesIterator(nullptr));
}

TEST(FilesIterator, DepthBound) {
    TestSupport::TempDir dir;
    std::string path = dir.Path();
    for (int i = 0; i < 70; ++i) {
        path += "/d";
        if (i == 10 || i == 63 || i == 64 || i == 69) Touch(path + "/f" + std::to_string(i));
    }
    std::filesystem::create_directories(path);
    posix_dir top(dir.Path());
    auto walk = CreateRecursiveFilesIterator(&top);
    std::vector<std::string> names;
    i_dir* folder = nullptr;
    std::u16string name;
    while (walk->Next(folder, name)) names.push_back(Narrow(name));
    // Folders down to 64 levels below the start are walked.
    EXPECT_EQ(names, (std::vector<std::string>{"f10", "f63"}));
}

// A folder bound into itself loops for ever without the bound.
TEST(FilesIteratorIntegration, BindMountLoopEnds) {
    if (!TestSupport::IsRoot()) {
        TestSupport::Skip("mount --bind needs root");
        return;
    }
    TestSupport::TempDir dir;
    Touch(dir.File("share/a.inf"));
    std::filesystem::create_directories(dir.File("share/loop"));
    if (::mount(dir.File("share").c_str(), dir.File("share/loop").c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
        TestSupport::Skip("this kernel refuses bind mounts here");
        return;
    }
    posix_dir share(dir.File("share"));
    auto walk = CreateRecursiveFilesIterator(&share);
    auto files = Walk(*walk, dir.File("share"));
    ::umount2(dir.File("share/loop").c_str(), MNT_DETACH);
    EXPECT_EQ(files, std::vector<std::string>{"a.inf"});
}

}  // namespace

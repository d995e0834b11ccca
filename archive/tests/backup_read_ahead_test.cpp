// The backup's read-ahead over a real folder: contents come in the walk's
// order within the memory bound, larger files and second links are left to
// the backup, passed entries are dropped, and stopping while the threads
// read or wait for room ends at once. Over a selection view: the files the
// view takes, in its order, and the contents reach the entry's backup
// through the view.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/backup_read_ahead.h"
#include "archive/backup_walk.h"
#include "archive/path_errors.h"
#include "archive/selection_tree.h"
#include "archive/tests/mask_filterer.h"
#include "file/posix_dir.h"
#include "file/tests/backup_test_util.h"
#include "testkit/temp_dir.h"

using namespace Archive;
namespace fs = std::filesystem;

namespace {

std::string Bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t word = gen();
        for (size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = char(word >> (8 * k));
    }
    return s;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Entry {
    std::u16string path;
    std::string native;  // relative
};

// The regular files as the backup's walk meets them, with their paths as
// the backup names them.
std::vector<Entry> WalkOrder(const std::string& root) {
    std::vector<Entry> out;
    posix_dir source(root);
    Header::Slot tree;
    BackupWalk walk(&tree, &source);
    PathBuffer path;
    std::vector<std::string> native;
    for (; !walk.AtEnd(); walk.Advance()) {
        const auto& e = walk.Current();
        while (path.Depth() > e.depth) {
            path.Pop();
            native.pop_back();
        }
        std::string name(e.item->display_name.begin(), e.item->display_name.end());
        if (e.item->file_type >= FileType::Directory) {
            path.Push(e.item->display_name);
            native.push_back(name);
            continue;
        }
        if (e.item->file_type != FileType::Regular) continue;
        std::string rel;
        for (const auto& n : native) rel += n + "/";
        out.push_back({JoinPath(path.Text(), e.item->display_name), rel + name});
    }
    return out;
}

class ReadAhead : public testing::Test {
protected:
    std::string ReadBack(const Entry& e) {
        std::ifstream in(root + "/" + e.native, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TestSupport::TempDir dir;
    std::string root = dir.File("source");
};

TEST_F(ReadAhead, ContentsComeInTheWalksOrderWithinTheBound) {
    // 40 files of 1 MiB go beyond the 32 MiB bound; one file is larger than
    // what is read ahead; two names are links of one file.
    fs::create_directories(root + "/big/deeper");
    for (int i = 0; i < 40; ++i)
        WriteFile(root + "/big/" + std::to_string(i), Bytes(BackupReadAhead::kLargest, i));
    WriteFile(root + "/big/deeper/larger", Bytes(BackupReadAhead::kLargest + 1, 99));
    WriteFile(root + "/first", Bytes(5000, 100));
    fs::create_hard_link(root + "/first", root + "/big/deeper/second");
    WriteFile(root + "/empty", "");
    const std::vector<Entry> order = WalkOrder(root);
    ASSERT_EQ(order.size(), 44u);

    posix_dir source(root);
    Header::Slot tree;
    auto ahead = BackupReadAhead::Start(tree, &source, 3);
    ASSERT_TRUE(ahead);
    ahead->WaitIdle();
    const uint64_t held_at_first = ahead->Held();
    EXPECT_GT(held_at_first, BackupReadAhead::kBudget - BackupReadAhead::kLargest);

    bool first_link_seen = false;
    size_t read_ahead = 0;
    for (const Entry& e : order) {
        SCOPED_TRACE(e.native);
        ahead->WaitIdle();  // so that every file within the bound is read
        std::unique_ptr<backup_contents> got = ahead->Take(e.path);
        const std::string want = ReadBack(e);
        const bool link = e.native == "first" || e.native == "big/deeper/second";
        if (want.size() > BackupReadAhead::kLargest || (link && first_link_seen)) {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_TRUE(std::string(got->bytes.begin(), got->bytes.end()) == want);
            struct stat status {};
            ASSERT_EQ(::stat((root + "/" + e.native).c_str(), &status), 0);
            EXPECT_EQ(got->file_index, uint64_t(status.st_ino));
            ++read_ahead;
        }
        if (link) first_link_seen = true;
    }
    EXPECT_EQ(read_ahead, 42u);
    EXPECT_LE(ahead->MostHeld(), BackupReadAhead::kBudget);
    EXPECT_EQ(ahead->Held(), 0u);
}

TEST_F(ReadAhead, PassedEntriesAreDroppedAndUnknownPathsGiveNothing) {
    fs::create_directories(root);
    for (int i = 0; i < 10; ++i) WriteFile(root + "/f" + std::to_string(i), Bytes(10000, i));
    const std::vector<Entry> order = WalkOrder(root);
    ASSERT_EQ(order.size(), 10u);
    posix_dir source(root);
    Header::Slot tree;
    auto ahead = BackupReadAhead::Start(tree, &source, 2);
    ASSERT_TRUE(ahead);
    ahead->WaitIdle();
    EXPECT_EQ(ahead->Held(), 100000u);
    EXPECT_FALSE(ahead->Take(u"not there"));
    EXPECT_EQ(ahead->Held(), 100000u);
    // The fifth: the four before it go.
    auto fifth = ahead->Take(order[4].path);
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(std::string(fifth->bytes.begin(), fifth->bytes.end()) == ReadBack(order[4]));
    EXPECT_EQ(ahead->Held(), 50000u);
    EXPECT_FALSE(ahead->Take(order[0].path));
    EXPECT_TRUE(ahead->Take(order[9].path));
    EXPECT_EQ(ahead->Held(), 0u);
}

// Empty files cost no bytes: the count of files open stays bounded all
// the same.
TEST_F(ReadAhead, EmptyFilesDoNotTakeTheDescriptors) {
    fs::create_directories(root);
    for (int i = 0; i < 3000; ++i) WriteFile(root + "/" + std::to_string(i), "");
    const std::vector<Entry> order = WalkOrder(root);
    ASSERT_EQ(order.size(), 3000u);
    posix_dir source(root);
    Header::Slot tree;
    auto ahead = BackupReadAhead::Start(tree, &source, 1);
    ASSERT_TRUE(ahead);
    size_t taken = 0;
    for (const Entry& e : order) {
        ahead->WaitIdle();
        if (auto got = ahead->Take(e.path)) {
            EXPECT_TRUE(got->bytes.empty());
            ++taken;
        }
    }
    EXPECT_EQ(taken, order.size());
    EXPECT_LE(ahead->MostOpen(), BackupReadAhead::kOpen);
    EXPECT_GE(ahead->MostOpen(), 1u);
}

TEST_F(ReadAhead, StopsAtOnceWhileReadingOrWaitingForRoom) {
    fs::create_directories(root);
    for (int i = 0; i < 60; ++i)
        WriteFile(root + "/" + std::to_string(i), Bytes(BackupReadAhead::kLargest, i));
    posix_dir source(root);
    Header::Slot tree;
    for (int round = 0; round < 20; ++round) {
        auto ahead = BackupReadAhead::Start(tree, &source, 3);
        ASSERT_TRUE(ahead);
        if (round % 2) ahead->WaitIdle();  // the scout waits for room
        ahead.reset();                     // joins every thread
    }
}

// Folders of another kind are not read ahead.
TEST_F(ReadAhead, OnlyPlainLocalFolders) {
    class OtherDir final : public posix_dir {
    public:
        using posix_dir::posix_dir;
    };
    fs::create_directories(root);
    OtherDir other(root);
    Header::Slot tree;
    EXPECT_FALSE(BackupReadAhead::Start(tree, &other, 2));
    EXPECT_FALSE(BackupReadAhead::Start(tree, nullptr, 2));
}

}  // namespace

TEST_F(ReadAhead, ASelectionViewIsReadAheadThroughItsMasksInItsOrder) {
    fs::create_directories(root + "/sub/6");
    WriteFile(root + "/a", Bytes(3000, 1));
    WriteFile(root + "/b.skip", Bytes(3000, 2));
    WriteFile(root + "/sub/c", Bytes(70000, 3));
    WriteFile(root + "/sub/d.skip", Bytes(10, 4));
    WriteFile(root + "/sub/6/e", Bytes(10, 5));
    ArchiveTest::MaskFilterer filterer;
    std::vector<SelectionItem> items;
    items.push_back({std::unique_ptr<i_dir>(new posix_dir(root)), nullptr});
    Common::Error error;
    std::unique_ptr<i_dir> view(CreateSelectionDir(items, &filterer, &error));
    ASSERT_TRUE(view) << std::hex << error.Code();

    Header::Slot tree;
    auto ahead = BackupReadAhead::Start(tree, view.get(), 2);
    ASSERT_TRUE(ahead);
    ahead->WaitIdle();
    EXPECT_EQ(ahead->Held(), 3000u + 70000u) << "only the files the view takes";
    Header::Slot walked;
    BackupWalk walk(&walked, view.get());
    PathBuffer path;
    std::vector<std::string> taken;
    for (; !walk.AtEnd(); walk.Advance()) {
        const auto& e = walk.Current();
        while (path.Depth() > e.depth) path.Pop();
        if (e.item->file_type >= FileType::Directory) {
            path.Push(e.item->display_name);
            continue;
        }
        const std::u16string at = JoinPath(path.Text(), e.item->display_name);
        SCOPED_TRACE(std::string(at.begin(), at.end()));
        std::unique_ptr<backup_contents> got = ahead->Take(at);
        ASSERT_TRUE(got);
        taken.emplace_back(e.item->name.begin(), e.item->name.end());
        // What the view itself reads.
        std::unique_ptr<i_dir::iterator> entry(e.directory->FindEntryById(e.id));
        std::unique_ptr<si_file> file(e.directory->OpenFileAt(entry.get(), false));
        ASSERT_TRUE(file);
        std::string want(size_t(entry->GetSize()), '\0');
        uint32_t n = 0;
        file->Read(want.data(), uint32_t(want.size()), n);
        ASSERT_EQ(n, want.size());
        EXPECT_TRUE(std::string(got->bytes.begin(), got->bytes.end()) == want);

        // The entry's backup through the view writes the contents it is
        // given while they name the same file: bytes of the same size that
        // differ show that they came through.
        got->bytes.data()[0] ^= 0x5A;
        filetest::RecordingWriter writer;
        backup_context c;
        c.writer = &writer;
        c.contents = got.get();
        ASSERT_FALSE(backup_entry(e.directory, e.id, c));
        bool through = false;
        for (const auto& element : writer.elements)
            if (element.kind == BackupElement::Data)
                through = element.bytes == std::string(got->bytes.begin(), got->bytes.end());
        EXPECT_TRUE(through);
    }
    // Every file taken came in the walk's order (none was dropped on the
    // way).
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ahead->Held(), 0u);
}

// The file operations of a partition, carried out through a double of the
// mounted file system over a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "processor/diskadm/da_file_ops.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"

namespace fs = std::filesystem;
using namespace DaProcessor;

namespace {

// The volume is a folder; every call is recorded.
class FolderVolume : public VolumeFiles {
public:
    explicit FolderVolume(fs::path root) : root_(std::move(root)) {}
    // Looks at the entry itself without following a link in the last component, so "link" gives
    // kOther. Links in earlier components are still followed by the system: "link/victim" would
    // give kFile, so a caller has to ask about each component on the way down.
    Kind KindOf(const std::u16string& path) override {
        calls.push_back(u"kind " + path);
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(root_ / fs::path(path), ec);
        // Any error counts as missing too, not just an absent entry.
        if (ec || st.type() == fs::file_type::not_found) return Kind::kMissing;
        if (st.type() == fs::file_type::regular) return Kind::kFile;
        if (st.type() == fs::file_type::directory) return Kind::kDirectory;
        return Kind::kOther;
    }
    // Takes a whole tree and removes a link without entering its target. A path that does not
    // exist is no error, so the answer is then true.
    bool Remove(const std::u16string& path) override {
        calls.push_back(u"remove " + path);
        std::error_code ec;
        fs::remove_all(root_ / fs::path(path), ec);
        return !ec;
    }
    // The new name is joined to the parent of the old path, so the entry stays in its folder only
    // while the name is a single plain component; nothing here checks that.
    bool Rename(const std::u16string& path, const std::u16string& name) override {
        calls.push_back(u"rename " + path);
        const fs::path from = root_ / fs::path(path);
        std::error_code ec;
        fs::rename(from, from.parent_path() / fs::path(name), ec);
        return !ec;
    }
    // Filled before the disk is touched, so failed calls are counted as well.
    std::vector<std::u16string> calls;

private:
    fs::path root_;
};

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "data";
}

}  // namespace

// A delete takes one path; a rename takes "path|name" with exactly one bar. The last row has a
// harmless path but a kind that is neither, and is refused.
TEST(FileOperationPaths, OnlyRelativePlainComponentsAreAccepted) {
    struct Case {
        const char16_t* text;
        uint32_t kind;
        bool accepted;
    } cases[] = {
        {u"dir/file.txt", DaParam::kFileDelete, true},
        {u"dir\\sub\\file", DaParam::kFileDelete, true},
        {u"..file", DaParam::kFileDelete, true},  // a name, not a step up
        {u"", DaParam::kFileDelete, false},
        {u"/etc/passwd", DaParam::kFileDelete, false},
        {u"\\windows", DaParam::kFileDelete, false},
        {u"..", DaParam::kFileDelete, false},
        {u"dir/../../x", DaParam::kFileDelete, false},
        {u"./x", DaParam::kFileDelete, false},
        {u"C:\\x", DaParam::kFileDelete, false},
        {u"file:stream", DaParam::kFileDelete, false},
        {u"a//b", DaParam::kFileDelete, false},
        {u"dir/", DaParam::kFileDelete, false},
        {u"dir/old|new", DaParam::kFileRename, true},
        {u"dir/old", DaParam::kFileRename, false},
        {u"dir/old|../new", DaParam::kFileRename, false},
        {u"dir/old|sub/new", DaParam::kFileRename, false},
        {u"../old|new", DaParam::kFileRename, false},
        {u"dir/old|new|x", DaParam::kFileRename, false},
        {u"dir/file", DaParam::kFileStart, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileOperationAcceptable(c.kind, c.text), c.accepted)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// The rows share one tree and run in order: "dir/sub" must be renamed before "dir/renamed" is
// tried, and "link/victim" must come before "link" is deleted, since a path under a missing folder
// counts as done.
TEST(FileOperations, DeleteRemovesOnlyWhatLiesInsideTheVolume) {
    const fs::path top = fs::path(TestSupport::SharedTempDir()) / "fileops";
    fs::remove_all(top);
    // A sibling of the volume, so "../outside/victim" would reach a real file if it were let
    // through.
    const fs::path vol = top / "vol", outside = top / "outside";
    Touch(vol / "keep.txt");
    Touch(vol / "dir" / "del.txt");
    Touch(vol / "dir" / "sub" / "x");
    Touch(outside / "victim");
    fs::create_directory_symlink(outside, vol / "link");
    FolderVolume files(vol);

    struct Case {
        uint32_t kind;
        const char16_t* text;
        bool done;
    } cases[] = {
        {DaParam::kFileDelete, u"dir/del.txt", true},
        {DaParam::kFileDelete, u"../outside/victim", false},
        {DaParam::kFileDelete,
         u"/"
         "tmp",
         false},
        {DaParam::kFileDelete, u"link/victim", false},  // never through a link
        {DaParam::kFileDelete, u"missing/deeper/x", true},
        {DaParam::kFileRename, u"dir/sub|renamed", true},
        {DaParam::kFileRename, u"dir/renamed|..", false},
        {DaParam::kFileDelete, u"link", true},  // the link goes, its target stays
    };
    for (const Case& c : cases) {
        const size_t before = files.calls.size();
        EXPECT_EQ(CarryOutFileOperation(files, c.kind, c.text), c.done);
        // Only refusals by text are held to this. The text of "link/victim" cannot show that a
        // link is involved, so that row may query the volume first.
        if (!FileOperationAcceptable(c.kind, c.text)) {
            EXPECT_EQ(files.calls.size(), before) << "a refused path touches nothing";
        }
    }
    EXPECT_FALSE(fs::exists(vol / "dir" / "del.txt"));
    EXPECT_TRUE(fs::exists(vol / "keep.txt"));
    EXPECT_TRUE(fs::exists(vol / "dir" / "renamed" / "x"));
    // Asks about the link itself; a plain exists would also report a dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(vol / "link")));
    EXPECT_TRUE(fs::exists(outside / "victim"));
    fs::remove_all(top);
}

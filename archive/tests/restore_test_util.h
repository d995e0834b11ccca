// Folder trees for the restore and copy tests, and how their results are
// compared with the source.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/backuper.h"
#include "archive/essence.h"
#include "archive/pit.h"
#include "archive/restorer.h"
#include "file/file_backup.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"

namespace RestoreTest {

namespace fs = std::filesystem;

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole stream at once: a byte-wise copy is slow in the unoptimised
    // test build.
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline std::string Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (i / 4096) % 2 ? char(gen()) : char('a' + i % 13);
    return s;
}

inline void SetTime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The kinds of entries a restore meets: nested folders, an empty folder
// and file, odd names, hard links across folders, a symbolic link, a FIFO,
// a sparse file, and a few of the machine's shared text files.
inline void MakeTree(const std::string& root) {
    fs::create_directories(root + "/docs/deep/deeper");
    fs::create_directories(root + "/empty dir");
    WriteFile(root + "/docs/readme.txt", "read me\n");
    WriteFile(root + "/docs/deep/big.bin", Random(3 << 20, 1));
    WriteFile(root + "/docs/deep/deeper/small", "x");
    WriteFile(root + "/empty", "");
    WriteFile(root + "/na\xc3\xafve name", Random(70000, 2));
    WriteFile(root + "/back\\slash", "odd");
    WriteFile(root + "/colon:name", "colon");
    WriteFile(root + "/linked", Random(200000, 3));
    fs::create_hard_link(root + "/linked", root + "/docs/second link");
    fs::create_hard_link(root + "/linked", root + "/docs/deep/third link");
    fs::create_symlink("docs/readme.txt", root + "/symlink");
    fs::create_symlink("/nonexistent/target", root + "/dangling");
    ::mkfifo((root + "/fifo").c_str(), 0640);
    ::chmod((root + "/docs/readme.txt").c_str(), 0600);
    ::chmod((root + "/empty").c_str(), 0751);
    {
        int fd = ::open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        EXPECT_EQ(::ftruncate(fd, 1 << 20), 0);
        EXPECT_EQ(::pwrite(fd, "end", 3, (1 << 20) - 3), 3);
        ::close(fd);
    }
    std::error_code ec;
    fs::copy("/usr/share/common-licenses", root + "/licenses",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // Distinct times, so that a restore that loses them shows.
    SetTime(root + "/docs/readme.txt", 1000000000);
    SetTime(root + "/linked", 1100000000);
    SetTime(root + "/empty", 1200000000);
    // Folders, links and the FIFO too, children before the folders that
    // hold them.
    SetTime(root + "/symlink", 1250000000);
    SetTime(root + "/fifo", 1260000000);
    SetTime(root + "/docs/deep/deeper", 1270000000);
    SetTime(root + "/docs/deep", 1280000000);
    SetTime(root + "/docs", 1290000000);
    SetTime(root + "/empty dir", 1300000000);
}

struct Stat {
    uint32_t type = 0;  // S_IFMT bits
    uint32_t mode = 0;
    uint32_t uid = 0, gid = 0;
    int64_t mtime = 0;
    uint64_t links = 0;
    uint64_t inode = 0;
    std::string bytes;   // regular files
    std::string target;  // symbolic links
};

// Every entry below root, by relative path, as lstat sees it.
inline std::map<std::string, Stat> Scan(const std::string& root) {
    std::map<std::string, Stat> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Stat s;
        s.type = st.st_mode & S_IFMT;
        s.mode = st.st_mode & 07777;
        s.uid = st.st_uid;
        s.gid = st.st_gid;
        s.mtime = int64_t(st.st_mtime);
        s.links = st.st_nlink;
        s.inode = st.st_ino;
        if (S_ISREG(st.st_mode)) s.bytes = ReadFile(path);
        if (S_ISLNK(st.st_mode)) s.target = fs::read_symlink(it->path(), ec).string();
        out[it->path().lexically_relative(root).string()] = s;
    }
    return out;
}

// The groups of paths that share an inode.
inline std::map<uint64_t, std::vector<std::string>> Groups(const std::map<std::string, Stat>& s) {
    std::map<uint64_t, std::vector<std::string>> by_inode;
    for (const auto& [path, st] : s)
        if (st.type == S_IFREG) by_inode[st.inode].push_back(path);
    std::map<uint64_t, std::vector<std::string>> out;
    for (auto& [inode, paths] : by_inode)
        if (paths.size() > 1) out[inode] = paths;
    return out;
}

// The restored tree against its source: the same entries of the same
// kinds, contents, link targets, permission bits, owners (restored by
// root only), times of files, and the same hard-link groups. Folder and
// link times are compared when all_times is set (the restorer keeps them,
// the copier does not).
inline void ExpectSameTree(const std::string& got_root, const std::string& want_root,
                           bool hard_links = true, bool all_times = false) {
    const auto got = Scan(got_root);
    const auto want = Scan(want_root);
    for (const auto& entry : got)
        if (!want.count(entry.first)) ADD_FAILURE() << "not in the source: " << entry.first;
    for (const auto& [path, w] : want) {
        auto it = got.find(path);
        if (it == got.end()) {
            ADD_FAILURE() << "missing: " << path;
            continue;
        }
        const Stat& g = it->second;
        EXPECT_EQ(g.type, w.type) << path;
        EXPECT_TRUE(g.bytes == w.bytes) << "contents differ: " << path;
        EXPECT_EQ(g.target, w.target) << path;
        if (w.type != S_IFLNK) {
            EXPECT_EQ(g.mode, w.mode) << path;
        }
        if (::geteuid() == 0) {
            EXPECT_EQ(g.uid, w.uid) << path;
            EXPECT_EQ(g.gid, w.gid) << path;
        }
        if (all_times && w.type != S_IFREG) {
            EXPECT_EQ(g.mtime, w.mtime) << "time of " << path;
        }
        if (w.type == S_IFREG) {
            EXPECT_EQ(g.mtime, w.mtime) << path;
            if (hard_links) {
                EXPECT_EQ(g.links, w.links) << path;
            }
        }
    }
    if (!hard_links) return;
    std::vector<std::vector<std::string>> got_groups, want_groups;
    for (auto& [inode, paths] : Groups(got)) got_groups.push_back(paths);
    for (auto& [inode, paths] : Groups(want)) want_groups.push_back(paths);
    std::sort(got_groups.begin(), got_groups.end());
    std::sort(want_groups.begin(), want_groups.end());
    EXPECT_EQ(got_groups, want_groups) << "hard-link groups";
}

// Names a restore leaves behind when a temporary file was not renamed or
// removed ("name~XXXXXXXX").
inline std::vector<std::string> Temporaries(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t tilde = name.rfind('~');
        if (tilde != std::string::npos && name.size() - tilde == 9) out.push_back(name);
    }
    return out;
}

// Answers questions as told and can cancel its activity when a share of
// the work is done.
// A target whose entries named "bad..." fail to be written, the first
// `failures` times.
class FailingTarget final : public posix_dir {
public:
    FailingTarget(const std::string& path, int* failures) : posix_dir(path), failures_(failures) {}
    FailingTarget* OpenDirectory(const char16_t* name) override {
        std::string child = ChildNativePath(name);
        return Failed() ? nullptr : new FailingTarget(child, failures_);
    }
    FailingTarget* OpenDirectoryAt(i_dir::iterator* at) override {
        return OpenDirectory(at->GetName());
    }
    void Control(control_message* message) override {
        if (message && message->tag == ControlTag::Restore) {
            auto* m = static_cast<RestoreEntryMessage*>(message);
            if (std::u16string(m->name).rfind(u"bad", 0) == 0 && *failures_ > 0) {
                --*failures_;
                RecordError(COMMON_HERE, Processor::Err::WriteError);
                return;
            }
        }
        posix_dir::Control(message);
    }

private:
    int* failures_;
};

// A source tree as a damaged volume gives it: the listing of each folder
// named "cut" fails with a read error after its first entry, and each
// folder named "locked" cannot be opened.
class BrokenListing final : public posix_dir {
public:
    explicit BrokenListing(const std::string& path) : posix_dir(path), path_(path) {}
    BrokenListing* OpenDirectory(const char16_t* name) override {
        const std::u16string n = name ? name : u"";
        if (n == u"locked") {
            RecordError(COMMON_HERE, Processor::Err::OpenError);
            return nullptr;
        }
        std::string child = ChildNativePath(name);
        return Failed() ? nullptr : new BrokenListing(child);
    }
    BrokenListing* OpenDirectoryAt(i_dir::iterator* at) override {
        return OpenDirectory(at->GetName());
    }
    i_dir::iterator* Iterate() override {
        DIR* stream = ::opendir(path_.c_str());
        if (!stream) return nullptr;
        const bool cut = path_.size() > 4 && path_.compare(path_.size() - 4, 4, "/cut") == 0;
        return new Listing(path_ + "/", stream, cut);
    }

private:
    class Listing final : public posix_dir::iterator {
    public:
        Listing(std::string path, DIR* stream, bool cut)
            : posix_dir::iterator(std::move(path), stream), cut_(cut) {}
        void Next() override {
            if (cut_) return RecordError(COMMON_HERE, Processor::Err::ReadError);
            posix_dir::iterator::Next();
        }

    private:
        bool cut_;
    };
    std::string path_;
};

class Callback final : public Archive::RestoreCallback {
public:
    void ShowText(const std::u16string&) override {}
    void ShowPercent(int percent) override {
        percents.push_back(percent);
        if (cancel_at >= 0 && percent >= cancel_at && activity) activity->Cancel();
    }
    int32_t OnRestoreError(void*, const std::u16string& path, const Common::Error& e) override {
        errors.push_back(e.Code());
        paths.push_back(path);
        if (answers.empty()) return Archive::RestoreAnswer::Abort;
        const int32_t a = answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return a;
    }
    std::vector<int> percents;
    std::vector<uint32_t> errors;
    std::vector<std::u16string> paths;
    std::vector<int32_t> answers;
    int cancel_at = -1;
    Archive::Activity* activity = nullptr;
};

// Backs a view up into folder/archive.pit and restores that archive into a
// directory, each step asserted.
inline void BackUpAndRestore(i_dir* view, const std::string& folder, rio_dir* into) {
    posix_dir dir(folder);
    {
        std::unique_ptr<rio_file> out(dir.CreateFile(u"archive.pit", false, nullptr));
        ASSERT_TRUE(out);
        auto creator = Archive::CreateCreator(out.get(), Archive::PasswordRecord{u"", 3}, nullptr);
        ASSERT_TRUE(creator);
        auto backuper = creator->StartBackup(view, 0, nullptr);
        ASSERT_TRUE(backuper);
        ASSERT_FALSE(backuper->Run());
    }
    std::unique_ptr<rio_file> file(dir.OpenFileReadWrite(u"archive.pit", false));
    auto essence = Archive::CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    auto restorer = essence->CreateRestorer(0, into, 0, nullptr, nullptr);
    ASSERT_TRUE(restorer);
    const Common::Error e = restorer->Run();
    ASSERT_FALSE(e) << "error 0x" << std::hex << e.Code() << " at 0x" << e.LocationCode();
}

// Writes folder/archive.pit from src with a pit that carries src's file
// "big" (of the given size) in the split state, as an item taken over from
// an earlier pit, with the given split word.
inline void WriteSplitStateArchive(posix_dir& folder, posix_dir& src, uint64_t size,
                                   uint32_t word = 0) {
    std::unique_ptr<rio_file> out(folder.CreateFile(u"archive.pit", false, nullptr));
    ASSERT_TRUE(out);
    auto pit = std::make_unique<Archive::PitData>(Archive::PitHeader(u"", u"", 0, 0, 0, 2, 3));
    std::unique_ptr<i_dir::iterator> it(src.FindEntry(u"big"));
    ASSERT_TRUE(it && it->Succeeded());
    pit->Root().AddChild(
        std::make_unique<Archive::Header::Item>(u"big", u"big", uint64_t(it->GetModificationTime()),
                                                0, 0, 0, size, Archive::ItemState::Split, word));
    Archive::Backuper backuper(out.get(), &src, std::move(pit), 0, 0, 2, 0, nullptr);
    ASSERT_FALSE(backuper.Run());
}

}  // namespace RestoreTest

/*
 * Builds file trees on disk images, mounts them through the kernel and compares them before and
 * after a move, for tests that run as root. Prepare formats a region of the shared image and fills
 * it, Read mounts a region again and captures its tree, and ExpectSame matches two such trees
 * under different folder prefixes. In between, the mounter under test reaches volumes through
 * OpenMounted, which SetUp installs and TearDown removes. The image path, the mount folder and the
 * log of openings are globals, because that opener is a plain function with no fixture to hand.
 */
#include "filemove_kit.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_filemove.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "storage/filemove/mounter.h"
#include "storage/holder.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"

namespace FileMoveKit {

namespace {

// nftw passes no user data to its callback, so Capture hands over the tree and the root length
// through these two globals. Captures therefore cannot nest or run in parallel.
Tree* g_tree = nullptr;
size_t g_root_length = 0;

int Visit(const char* path, const struct stat* st, int, struct FTW*) {
    // Keys keep the leading slash: with root "/t/m0", the path "/t/m0/a/small" becomes "/a/small".
    std::string rel(path + g_root_length);
    if (rel.empty()) return 0;
    Snap s;
    s.mode = st->st_mode;
    // A directory's size and link count depend on how the file system stores it, so both are
    // recorded as 0 and never differ between trees.
    s.size = S_ISDIR(st->st_mode) ? 0 : uint64_t(st->st_size);
    s.nlink = S_ISDIR(st->st_mode) ? 0 : st->st_nlink;
    s.mtime_s = st->st_mtim.tv_sec;
    s.mtime_ns = st->st_mtim.tv_nsec;
    if (S_ISREG(st->st_mode)) {
        std::ifstream in(path, std::ios::binary);
        s.bytes.assign(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st->st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(path, target, sizeof target);
        // readlink adds no terminating zero, so the length has to come from its result.
        if (n > 0) s.bytes.assign(target, size_t(n));
    }
    (*g_tree)[rel] = s;
    return 0;
}

}  // namespace

// The objects under root/folder, by their path below root.
Tree Capture(const std::string& root, const std::string& folder) {
    // FTW_PHYS makes the walk report symbolic links themselves instead of following them. A folder
    // that does not exist yields an empty tree.
    Tree tree;
    g_tree = &tree;
    g_root_length = root.size();
    ::nftw((root + "/" + folder).c_str(), &Visit, 32, FTW_PHYS);
    g_tree = nullptr;
    return tree;
}

// The same size and seed give the same bytes on every run. The unsigned arithmetic wraps by
// definition, and the top byte is used because the low bits of such a generator repeat after short
// periods.
std::string Pattern(uint64_t size, uint32_t seed) {
    std::string s(size_t(size), '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void Touch(const std::string& path, int64_t mtime) {
    // Access and modification time both get whole seconds, and a symbolic link is stamped itself
    // rather than its target.
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// The tree the checks move, under root/folder.
void MakeTree(const std::string& root, const std::string& folder, uint32_t seed, bool links) {
    const std::string d = root + "/" + folder;
    ::mkdir(d.c_str(), 0755);
    WriteFile(d + "/empty", "");
    WriteFile(d + "/big", Pattern(3 * MiB + 123, seed));
    WriteFile(d + "/small", Pattern(5000, seed + 1));
    ::mkdir((d + "/sub").c_str(), 0700);
    WriteFile(d + "/sub/inner", Pattern(70000, seed + 2));
    WriteFile(d + "/readonly", "keep me");
    ::chmod((d + "/readonly").c_str(), 0444);
    // The hard link gives small and sub/small2 a link count of 2, which Capture records. The
    // symbolic link's target is relative, so it stays the same text wherever the tree is mounted.
    if (links) {
        ::link((d + "/small").c_str(), (d + "/sub/small2").c_str());
        ::symlink("small", (d + "/to_small").c_str());
    }
    // Times are set last, and a directory after its contents, because writing a file or adding an
    // entry would replace the time already set.
    Touch(d + "/small", 1111111112);
    Touch(d + "/sub/inner", 1222222224);
    Touch(d + "/sub", 1333333334);
    Touch(d, 1444444444);
}

std::string g_image;
std::string g_mounts;
// Not reset between tests, so each opening gets a mount point name of its own.
int g_mount_count = 0;
std::vector<std::string> g_opened;

KernelVolume::KernelVolume(const std::string& image, uint64_t first, uint64_t sectors,
                           const std::string& mount_point, const char* type, int tries)
    : mount_point_(mount_point) {
    ::mkdir(mount_point_.c_str(), 0755);
    for (int attempt = 1; attempt <= tries && !mounted_; ++attempt) {
        // Sectors are 512 bytes: first 2048 starts the loop device at byte 1048576.
        loop_ = std::make_unique<TestSupport::LoopDevice>(image, first * 512, sectors * 512);
        std::string failed;
        if (!loop_->Ok()) {
            failed = loop_->Why();
        } else {
            std::vector<std::string> argv{"mount"};
            // Without a type, mount detects the file system itself.
            if (type) argv.insert(argv.end(), {"-t", type});
            argv.insert(argv.end(), {loop_->Device(), mount_point_});
            const auto r = TestSupport::RunTool(argv);
            mounted_ = r.status == 0;
            if (!mounted_)
                failed = r.out + r.err + "the kernel on " + loop_->Device() + ":\n" +
                         TestSupport::KernelMessagesOf(loop_->Device());
        }
        if (mounted_) break;
        std::string text = "try " + std::to_string(attempt) + " to mount " + std::to_string(first) +
                           " (" + std::to_string(sectors) + " sectors): " + failed;
        if (tries > 1) {
            // The image is kept only at the first failure, and only when retries are allowed.
            if (attempt == 1) text += TestSupport::KeepImage(image, "mount");
            std::cerr << text << "\n";
        }
        why_ += text + "\n";
        // Each retry starts with a new loop device. After the last failure none is left, so
        // Device() returns an empty string.
        loop_.reset();
    }
}

const std::string& KernelVolume::Device() const {
    static const std::string none;
    return loop_ ? loop_->Device() : none;
}

// The body runs before the members are destroyed, so the loop device is still attached while
// umount works.
KernelVolume::~KernelVolume() {
    if (!mounted_) return;
    ::sync();
    std::string why;
    // A busy mount gets 20 tries with 100 ms after each, about two seconds of waiting in all.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto r = TestSupport::RunTool({"umount", mount_point_});
        if (r.status == 0) {
            // The volume is changed next: a kernel still holding it would
            // write its old metadata over that change.
            const std::string held = TestSupport::StillHeld(Device());
            if (!held.empty()) ADD_FAILURE() << held;
            return;
        }
        why = r.err;
        ::usleep(100 * 1000);
    }
    ADD_FAILURE() << "the kernel still mounts " << Device() << " at " << mount_point_ << ": "
                  << why;
    // Out of the tree all the same, so that neither the mount nor its loop
    // device outlives the test.
    TestSupport::UnmountFolder(mount_point_);
}

int CheckExt2(uint64_t first, uint64_t sectors, const std::string& tool) {
    TestSupport::LoopDevice loop(g_image, first * 512, sectors * 512);
    if (!loop.Ok()) {
        ADD_FAILURE() << loop.Why();
        return -1;
    }
    const auto r = TestSupport::RunTool({tool, "-fn", loop.Device()});
    const std::string text = r.out + r.err;
    int status = r.status;
    // A checker that had to fall back on backup blocks can still exit with 0; that is turned into
    // a failure here.
    if (status == 0 && text.find("trying backup blocks") != std::string::npos) status = 8;
    if (status != 0) ADD_FAILURE() << "at " << first << ": " << text;
    return status;
}

// Returns null when the holder is unknown or the mount fails. Otherwise the new root takes over
// the volume, and with it the mount. Each attempt on a known holder is logged, for example as
// "7@2048+4096" for holder 7.
rio_dir* OpenMounted(uint32_t holder_id) {
    holder* h = DaProcessor::FindHolderAnywhere(holder_id);
    if (!h) return nullptr;
    const std::string point = g_mounts + "/m" + std::to_string(g_mount_count++);
    auto volume = std::make_unique<KernelVolume>(g_image, h->start, h->size, point);
    g_opened.push_back(std::to_string(holder_id) + "@" + std::to_string(h->start) + "+" +
                       std::to_string(h->size) +
                       (volume->Ok() ? "" : " (not mounted: " + volume->Why() + ")"));
    if (!volume->Ok()) return nullptr;
    return new MountedRoot(std::move(volume), point);
}

void CommitTest::SetUp() {
    // Leaving early here or at the tool check keeps active_ false, so TearDown, which gtest still
    // calls, undoes nothing.
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
    std::vector<std::string> tools{"sfdisk", "losetup", "mount", "umount"};
    tools.insert(tools.end(), tools_.begin(), tools_.end());
    if (!TestSupport::RequireTools(tools)) return;
    processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
    // The current processor is saved before the engine one replaces it, so that TearDown can put
    // it back.
    previous_ = DaProcessor::PartitionProc();
    DaProcessor::InstallEnginePartitionProcessor();
    DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    g_mounts = TestSupport::SharedTempDir() + "/mounts";
    ::mkdir(g_mounts.c_str(), 0755);
    g_opened.clear();
    quarta_operation::SetMounterRootOpener(&OpenMounted);
    active_ = true;
}

void CommitTest::TearDown() {
    if (!active_) return;
    // File move operations are released while the opener and the volumes still exist; the earlier
    // processor returns before the registered ones are dropped.
    DaProcessor::ReleaseFileMoveOperations();
    quarta_operation::SetMounterRootOpener(nullptr);
    CloseVolumes();
    TestSupport::LayerTest::TearDown();
    DaProcessor::SetPartitionProcessor(previous_);
    processors_.reset();
}

bool CommitTest::Prepare(uint64_t first, uint64_t sectors, const std::vector<std::string>& mkfs,
                         const std::function<void(const std::string&)>& fill) {
    TestSupport::LoopDevice loop(g_image, first * 512, sectors * 512);
    if (!loop.Ok()) {
        ADD_FAILURE() << loop.Why();
        return false;
    }
    std::vector<std::string> argv = mkfs;
    // The device goes last, so mkfs holds the tool and its options only.
    argv.push_back(loop.Device());
    const auto made = TestSupport::RunTool(argv);
    if (made.status != 0) {
        ADD_FAILURE() << made.out << made.err;
        return false;
    }
    const std::string point = g_mounts + "/fill";
    ::mkdir(point.c_str(), 0755);
    if (TestSupport::RunTool({"mount", loop.Device(), point}).status != 0) {
        ADD_FAILURE() << "mount failed";
        return false;
    }
    fill(point);
    // The unmount comes before the loop device is detached at the end of scope, and a failed
    // unmount makes the whole preparation fail.
    const std::string why = TestSupport::UnmountFolder(point);
    if (!why.empty()) ADD_FAILURE() << why;
    return why.empty();
}

Tree CommitTest::Read(uint64_t first, uint64_t sectors, const std::string& folder) {
    const std::string point = g_mounts + "/read" + std::to_string(reads_++);
    KernelVolume v(g_image, first, sectors, point, nullptr, 3);
    if (!v.Ok()) ADD_FAILURE() << v.Why() << TestSupport::RunOutput({"sfdisk", "-d", g_image});
    // The tree is captured before v unmounts at the end of scope. A failed mount gives an empty
    // tree as well as a test failure.
    return v.Ok() ? Capture(point, folder) : Tree{};
}

// On success the matching partition stays selected through kId, so later parameter calls apply to
// it. On failure the last id tried stays selected.
bool CommitTest::SelectAt(uint64_t start) {
    for (uint32_t id : PartitionIds()) {
        da_set_param(DaParam::kId, id);
        if (da_get_param(DaParam::kBegin) == start) return true;
    }
    ADD_FAILURE() << "no partition at " << start;
    return false;
}

void CommitTest::ExpectSame(const Tree& before, const Tree& after, const std::string& from,
                            const std::string& to) {
    for (const auto& [path, s] : before) {
        SCOPED_TRACE(path);
        // With from "/a" and to "/b/c", the path "/a/sub/inner" is looked up as "/b/c/sub/inner".
        const std::string moved = to + path.substr(from.size());
        auto it = after.find(moved);
        // ASSERT returns from this function, so the first missing path ends the comparison.
        ASSERT_NE(it, after.end()) << "missing: " << moved;
        const Snap& t = it->second;
        EXPECT_EQ(t.mode, s.mode);
        EXPECT_EQ(t.size, s.size);
        // EXPECT_TRUE keeps megabytes of file contents out of the failure message.
        EXPECT_TRUE(t.bytes == s.bytes) << "contents differ";
        EXPECT_EQ(t.nlink, s.nlink);
        EXPECT_EQ(t.mtime_s, s.mtime_s);
        // Directories are compared to the whole second only.
        if (!S_ISDIR(s.mode)) {
            EXPECT_EQ(t.mtime_ns, s.mtime_ns);
        }
    }
    // The loop finds missing entries; equal counts also rule out extra ones.
    EXPECT_EQ(after.size(), before.size());
}

std::string CommitTest::Opened() {
    std::string out;
    for (const auto& o : g_opened) out += o + "; ";
    return out;
}

namespace {

std::string Utf8(const char16_t* s) {
    std::string out;
    // Keeps the low byte of each unit, which is exact for ASCII names. A null pointer gives an
    // empty string.
    for (; s && *s; ++s) out.push_back(char(*s));
    return out;
}

}  // namespace

std::set<std::string> Names(i_dir* dir) {
    std::set<std::string> names;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    for (; it && !it->Failed(); it->Next()) {
        const std::string name = Utf8(it->GetName());
        // An empty name ends the listing, as does a null or failed iterator.
        if (name.empty()) break;
        if (name != "." && name != ".." && name != "lost+found") names.insert(name);
    }
    return names;
}

std::string Contents(i_dir* dir, const char16_t* name) {
    std::unique_ptr<si_file> f(dir->OpenFile(name, false));
    // Errors come back as text, so a comparison with the expected contents fails and shows the
    // cause.
    if (!f || f->Failed()) return "(cannot open)";
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        f->Read(buffer, sizeof buffer, got);
        if (f->Failed()) return "(read failed)";
        if (got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

}  // namespace FileMoveKit

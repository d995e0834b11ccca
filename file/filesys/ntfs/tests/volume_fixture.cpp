/*
 * Gives tests two independent views of one NTFS image: some helpers run the ntfs-3g programs and
 * parse what they print, others open the same image through the project's own driver. MakeVolume
 * comes first, since the rest need a formatted image, and the image file is what carries state
 * from one helper to the next. Most tool helpers record a test failure when a program fails,
 * whereas InodeOf reports a miss through its return value. UnderMemoryLimit stands apart and runs
 * a callback in a forked child.
 */
#include "file/filesys/ntfs/tests/volume_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "file/filesys/ntfs/record_format.h"
#include "processor/errors_runtime.h"
#include "testkit/thrown.h"

namespace ntfs::testing {

std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The generator's output is fixed by the C++ standard, so a seed gives the same bytes on every
// run, and a shorter request is a prefix of a longer one.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(g());
    return b;
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool MakeVolume(const std::string& image, uint64_t bytes, uint32_t sector, uint32_t cluster) {
    if (!TestSupport::MakeImageFile(image, bytes)) return false;
    // The target is a plain file and not a block device, which mkntfs accepts only with -F.
    auto r = TestSupport::RunTool({"mkntfs", "-F", "-q", "-Q", "-s", std::to_string(sector), "-c",
                                   std::to_string(cluster), image});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

bool CopyIn(const std::string& image, const std::string& local, const std::string& name) {
    auto r = TestSupport::RunTool({"ntfscp", "-q", image, local, name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

int64_t InodeOf(const std::string& image, const std::string& name) {
    auto r = TestSupport::RunTool({"ntfsinfo", "-F", name, image});
    const std::string key = "Dumping Inode ";
    auto at = r.out.find(key);
    if (r.status != 0 || at == std::string::npos) return -1;
    // Parsing stops at the first character that is not a digit, so text after the number does no
    // harm.
    return std::stoll(r.out.substr(at + key.size()));
}

std::string CatInode(const std::string& image, uint64_t inode) {
    auto r = TestSupport::RunTool({"ntfscat", "-i", std::to_string(inode), image});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Walks the listing with two flags: in_data is set inside a $DATA attribute, in_list inside its
// run rows. A row such as "0x0 0x64 0x8" becomes VCN 0, LCN 100, length 8.
std::vector<ClusterRun> ToolRuns(const std::string& image, uint64_t inode) {
    auto r = TestSupport::RunTool({"ntfsinfo", "-v", "-i", std::to_string(inode), image});
    std::vector<ClusterRun> runs;
    std::istringstream in(r.out);
    std::string line;
    bool in_data = false;
    bool in_list = false;
    while (std::getline(in, line)) {
        // A new attribute header ends any list still open, so rows of another attribute are not
        // taken for data runs.
        if (line.find("Dumping attribute") != std::string::npos) {
            in_data = line.find("$DATA") != std::string::npos;
            in_list = false;
            continue;
        }
        if (!in_data) continue;
        if (line.find("Runlist:") != std::string::npos) {
            in_list = true;
            continue;
        }
        if (!in_list) continue;
        std::istringstream f(line);
        std::string v, l, n;
        // The first row that is not three words starting with a hex number ends the list, but a
        // later "Runlist:" line in the same attribute can open another.
        if (!(f >> v >> l >> n) || v.rfind("0x", 0) != 0) {
            in_list = false;
            continue;
        }
        // A piece's listing names what other pieces map as not mapped.
        if (l == "<RL_NOT_MAPPED>") continue;
        ClusterRun c;
        c.vcn = std::stoull(v, nullptr, 16);
        // A word in place of the hex LCN marks a run without clusters.
        c.lcn = l.rfind("0x", 0) == 0 ? int64_t(std::stoull(l, nullptr, 16)) : kSparseLcn;
        c.length = std::stoull(n, nullptr, 16);
        runs.push_back(c);
    }
    return runs;
}

std::unique_ptr<Served> Serve(const std::string& image, uint32_t sector) {
    auto s = std::make_unique<Served>();
    s->disk = std::make_unique<Fdisk::ImageFileDisk>(image, sector);
    // The driver works on a raw pointer to the disk, so Served keeps the disk and releases the
    // root, and with it the driver, before the disk goes.
    s->driver = NTFSVolumeDriver::TryCreate(s->disk.get(), 0, s->disk->SectorCount(), nullptr);
    if (!s->driver) return nullptr;
    s->root = s->driver->RootDirectory();
    return s;
}

// Returns the first obstacle found, so a test can use the text as its reason to skip.
std::string MountMissing() {
    if (!TestSupport::IsRoot()) return "needs root (ntfs-3g mounts)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse (ntfs-3g)";
    for (const char* t : {"mkntfs", "ntfs-3g", "ntfsls", "umount"})
        if (!TestSupport::HaveTool(t)) return TestSupport::MissingTool(t);
    return "";
}

bool WithMounted(const std::string& image, const std::vector<std::string>& options,
                 const std::function<void(const std::string&)>& fn) {
    const std::string mnt = image + ".mnt";
    // An existing directory is accepted, so the same image can be mounted again.
    std::filesystem::create_directories(mnt);
    std::vector<std::string> argv = {"ntfs-3g"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    argv.push_back(mnt);
    auto r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return false;
    // The mount point is valid only during this call; fn must close what it opens there, or the
    // unmount fails as busy.
    fn(mnt);
    auto u = TestSupport::RunTool({"umount", mnt});
    EXPECT_EQ(u.status, 0) << u.err;
    return u.status == 0;
}

std::vector<std::string> ToolList(const std::string& image, const std::string& path) {
    auto r = TestSupport::RunTool({"ntfsls", "-a", "-p", path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "." && line != "..") names.push_back(line);
    return names;
}

Opened Open(const std::string& image, uint32_t sector) {
    Opened o;
    o.disk = std::make_unique<Fdisk::ImageFileDisk>(image, sector);
    // The driver holds the disk's address, which stays the same when Opened is moved because the
    // disk is on the heap. Members are destroyed in reverse order, so the driver goes first.
    o.driver = std::make_unique<SimpleDiskDriver>(o.disk.get());
    o.driver->Mount();
    return o;
}

std::string ReadData(NTFSDriver& driver, uint64_t record) {
    FileRecordHandle r = OpenRecord(driver, record);
    AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    // A record without this attribute and one with empty data both give an empty string.
    if (!d) return std::string();
    std::string out(d->GetSize(), '\0');
    const uint32_t got = d->Read(0, uint32_t(out.size()), reinterpret_cast<uint8_t*>(out.data()));
    // Trims the buffer to the bytes actually read, so a short read shows as a shorter string and
    // not as trailing zeros.
    out.resize(got);
    return out;
}

// The limit is set in a child because it would otherwise stay on the test process. Expectations
// that fail inside fn are recorded in the child and do not fail the parent's test.
uint32_t UnderMemoryLimit(const std::function<void()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first number in statm is the address space in pages: 50000 pages of 4096 bytes are
        // 204800000, plus 268435456 gives a limit of 473235456 bytes.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        // This value remains when an exception escapes ThrownCode, and the parent turns it into
        // 0xbad.
        int status = 2;
        try {
            const uint32_t code = TestSupport::ThrownCode(fn);
            // An exit status carries eight bits, too few for the error numbers, so they travel as
            // small codes that the switch below maps back.
            status = code == 0 ? 0 : code == Processor::Err::Corrupted ? 1 : 3;
        } catch (...) {
        }
        // Leaves without exit handlers or flushing output buffers copied from the parent, which
        // would otherwise be printed twice.
        _exit(status);
    }
    int status = 0;
    // A failed fork or wait gives the same result as a child killed by a signal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 0xdead;
    switch (WEXITSTATUS(status)) {
        case 0:
            return 0;
        case 1:
            return Processor::Err::Corrupted;
        case 3:
            return 0x40000;
        default:
            return 0xbad;
    }
}

}  // namespace ntfs::testing

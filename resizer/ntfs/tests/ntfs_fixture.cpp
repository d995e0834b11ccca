/*
 * Builds NTFS volumes on image files with the command-line tools, fills them through a FUSE mount
 * and reads them back for comparison. The make, mount and fill steps answer with a string that is
 * empty on success and otherwise holds the reason, so a caller can run them in sequence and stop
 * at the first non-empty one. WithMounted brackets a callback between mount and umount, and
 * FillVolume does its writing inside such a callback on an image MakeNtfs has already formatted.
 * Open only attaches a processor to the image; the caller still loads the structures with
 * ReadSuperblock and what follows it.
 */
#include "resizer/ntfs/tests/ntfs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "processor/md5.h"

namespace NtfsTest {

namespace fs = std::filesystem;
using TestSupport::RunTool;

namespace {

std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

// The bytes depend only on offset and seed, so files with different seeds can be told apart. The
// division by 251 breaks the 256-byte period that the multiplication alone would give. The last
// chunk is cut to what remains: 70000 bytes go out as 65536 and 4464.
void WriteFile(const std::string& path, uint64_t bytes, uint32_t seed) {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> chunk(65536);
    uint64_t done = 0;
    while (done < bytes) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - done));
        for (size_t i = 0; i < n; ++i)
            chunk[i] = char((done + i) * 131 + seed * 7 + (done + i) / 251);
        f.write(chunk.data(), std::streamsize(n));
        done += n;
    }
}

}  // namespace

std::string MissingForFill() {
    if (!TestSupport::IsRoot()) return "needs root (ntfs-3g mounts)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse (ntfs-3g)";
    for (const char* t : {"mkntfs", "ntfs-3g", "ntfscat", "umount"})
        if (!TestSupport::HaveTool(t)) return TestSupport::MissingTool(t);
    return "";
}

std::string MakeNtfs(const std::string& image, uint64_t bytes, uint32_t cluster_bytes,
                     const std::vector<std::string>& extra) {
    if (!TestSupport::MakeImageFile(image, bytes)) return "cannot make " + image;
    // The image is a regular file and not a block device, which mkntfs accepts only when forced
    // (-F); -f skips zeroing the volume. Options in extra must come before the image name.
    std::vector<std::string> argv = {"mkntfs", "-F", "-f",
                                     "-q",     "-c", std::to_string(cluster_bytes)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(image);
    return Tool(argv);
}

std::string WithMounted(const std::string& image, const std::vector<std::string>& options,
                        const std::function<void(const std::string&)>& fn) {
    const std::string mnt = image + ".mnt";
    fs::create_directories(mnt);
    std::vector<std::string> argv = {"ntfs-3g"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    argv.push_back(mnt);
    std::string why = Tool(argv);
    if (!why.empty()) return why;
    // An exception from fn must not skip the umount below, or the image would stay mounted. It
    // becomes the returned reason and takes precedence over a umount failure.
    try {
        fn(mnt);
    } catch (const std::exception& e) {
        why = e.what();
    }
    const std::string u = Tool({"umount", mnt});
    return why.empty() ? u : why;
}

std::string FillVolume(const std::string& image, VolumeCounts* counts, bool thousands) {
    // This option makes "file:stream" paths open named streams, which the /streams files below
    // depend on.
    return WithMounted(image, {"-o", "streams_interface=windows"}, [&](const std::string& m) {
        fs::create_directories(m + "/small");
        // Sizes run from 100 to 11163 bytes, so some files fit inside their MFT record and others
        // need clusters.
        for (int i = 0; i < 300; ++i)
            WriteFile(m + "/small/s" + std::to_string(i), 100 + i * 37, i);
        // Files that fill the holes left by every other deleted file end
        // up in fragments.
        fs::create_directories(m + "/holes");
        for (int i = 0; i < 40; ++i) WriteFile(m + "/holes/h" + std::to_string(i), 64 << 10, i);
        ::sync();
        // Twenty holes of 64 KiB, 1280 KiB together; the odd-numbered files stay between them.
        for (int i = 0; i < 40; i += 2) fs::remove(m + "/holes/h" + std::to_string(i));
        ::sync();
        WriteFile(m + "/frag_a", 1 << 20, 3);
        WriteFile(m + "/frag_b", 300 << 10, 4);
        {
            std::ofstream s(m + "/sparse", std::ios::binary);
            // Seeking without writing leaves 8 MiB unallocated before the three bytes, for a file
            // size of 8388611.
            s.seekp(8 << 20);
            s.write("end", 3);
        }
        WriteFile(m + "/big", 3 << 20, 99);
        // Hard links; twenty names overflow the record into an attribute
        // list.
        WriteFile(m + "/linked", 5000, 5);
        for (int i = 0; i < 3; ++i)
            fs::create_hard_link(m + "/linked", m + "/link" + std::to_string(i));
        WriteFile(m + "/many_names_with_a_long_file_name_to_fill_the_record", 20000, 6);
        for (int i = 0; i < 24; ++i)
            fs::create_hard_link(
                m + "/many_names_with_a_long_file_name_to_fill_the_record",
                m + "/small/another_long_name_for_the_same_file_number_" + std::to_string(i));
        WriteFile(m + "/streams", 3000, 7);
        // A directory walk does not list streams, so the counts below leave them out.
        WriteFile(m + "/streams:named", 70000, 8);
        WriteFile(m + "/streams:tiny", 20, 9);
        if (thousands) {
            fs::create_directories(m + "/thousands");
            for (int i = 0; i < 3000; ++i) {
                std::ofstream f(m + "/thousands/entry_with_a_name_" + std::to_string(i));
                f << i;
            }
        }
        fs::create_directories(m + "/sub");
        // Each name occurs once in the root and once in /sub, in opposite letter case, so place
        // and case can be tested separately.
        WriteFile(m + "/PAGEFILE.SYS", 1 << 20, 10);
        WriteFile(m + "/hiberfil.sys", 512 << 10, 11);
        WriteFile(m + "/sub/pagefile.sys", 256 << 10, 12);
        WriteFile(m + "/sub/HIBERFIL.SYS", 128 << 10, 13);
        if (!counts) return;
        std::set<ino_t> files;
        // Starts at 1 for the root, which the iterator does not report.
        counts->directories = 1;
        counts->extraLinks = 0;
        for (const auto& e : fs::recursive_directory_iterator(m)) {
            struct stat st;
            if (lstat(e.path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                ++counts->directories;
            else if (!files.insert(st.st_ino).second)
                ++counts->extraLinks;
        }
        counts->files = uint32_t(files.size());
    });
}

// Output longer than the volume needs is accepted, and its surplus bits are ignored. Bits run from
// the lowest in each byte: cluster 10 is bit 2 of byte 1. On failure, out is left as it was.
bool ToolBitmap(const std::string& image, uint64_t clusters, Bitmap& out, std::string* why) {
    const Platform::RunResult r = RunTool({"ntfscat", "-i", "6", image});
    if (!r.started || r.status != 0 || r.out.size() * 8 < clusters) {
        if (why) *why = "ntfscat failed: " + r.err;
        return false;
    }
    out.Init(clusters);
    for (uint64_t c = 0; c < clusters; ++c)
        if ((uint8_t(r.out[c / 8]) >> (c % 8)) & 1) out.Assign(c, true);
    return true;
}

// The disk is on the heap, so the pointer given to SetPlacement stays valid when the result is
// moved.
Opened Open(const std::string& image) {
    Opened o;
    o.disk = std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Open(image));
    o.p = std::make_unique<resizer::NTFSProcessor>();
    o.p->SetPlacement(o.disk.get(), 512, 0, o.disk->SectorCount(), nullptr, nullptr, nullptr);
    return o;
}

std::string FileDigest(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Md5 md5;
    md5.Init();
    std::vector<char> chunk(1 << 20);
    while (f) {
        // The final read usually comes up short and ends the loop, so gcount, not the chunk size,
        // says how much to hash.
        f.read(chunk.data(), std::streamsize(chunk.size()));
        md5.Update(chunk.data(), size_t(f.gcount()));
    }
    uint8_t d[16];
    md5.Final(d);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace NtfsTest

// The full scan of volumes filled through a loop mount (deep trees, hard
// links, fast and slow symbolic links, device nodes, FIFOs, sockets, shared
// extended-attribute blocks, a sparse file past 4 GiB): its counts equal a
// walk of the mounted volume and debugfs's statistics; a recorded
// description stands in for the counts in restore mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "resizer/ext2fs/tests/ext2_kit.h"

namespace {

using namespace Ext2Test;

// Filled by WalkMounted and compared field by field with the processor's counts. Directories start
// at 1 because recursive_directory_iterator never yields the root it is given.
struct Walk {
    uint32_t files = 0, directories = 1, symlinks = 0, blockDevices = 0, charDevices = 0,
             sockets = 0, fifos = 0, extraLinks = 0;
    uint64_t bytes = 0;
};

Walk WalkMounted(const std::string& root) {
    Walk w;
    // Inode numbers identify objects here because the tree lies on one volume; a second name of a
    // hard-linked file is dropped before it reaches a counter.
    std::set<ino_t> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0) {
            // ASSERT macros return void and cannot be used in a function returning Walk, so the
            // failure is recorded and the walk goes on.
            ADD_FAILURE() << entry.path();
            continue;
        }
        if (!seen.insert(st.st_ino).second) continue;
        if (S_ISREG(st.st_mode)) {
            ++w.files;
            // The link count covers all names at once, so a file with three names adds 1 to files
            // and 2 to extraLinks at its first name. This holds as long as every name is inside
            // the walked tree.
            w.extraLinks += uint32_t(st.st_nlink - 1);
            // st_size is the logical length, so holes in a sparse file count in full and the sum
            // needs 64 bits.
            w.bytes += uint64_t(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            ++w.directories;
        } else if (S_ISLNK(st.st_mode)) {
            ++w.symlinks;
        } else if (S_ISBLK(st.st_mode)) {
            ++w.blockDevices;
        } else if (S_ISCHR(st.st_mode)) {
            ++w.charDevices;
        } else if (S_ISSOCK(st.st_mode)) {
            ++w.sockets;
        } else if (S_ISFIFO(st.st_mode)) {
            ++w.fifos;
        }
    }
    return w;
}

// "Key:   value" of debugfs's statistics.
uint64_t StatsValue(const std::string& stats, const std::string& key) {
    // The newline ties the key to the start of a line, so it cannot match inside another one. A
    // missing key gives UINT64_MAX rather than 0, which no real count equals, and stoull skips the
    // padding before the number.
    const size_t at = stats.find("\n" + key);
    return at == std::string::npos ? UINT64_MAX : std::stoull(stats.substr(at + 1 + key.size()));
}

void Fill(const std::string& mnt) {
    MakeContent(mnt + "/tree");
    EXPECT_EQ(Tool({"mknod", mnt + "/blockdev", "b", "7", "200"}), "");
    EXPECT_EQ(Tool({"mknod", mnt + "/chardev", "c", "1", "3"}), "");
    // Binding creates the socket's inode, which outlives the process because nothing unlinks it.
    EXPECT_EQ(Tool({"python3", "-c",
                    "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])",
                    mnt + "/socket"}),
              "");
    std::filesystem::create_directories(mnt + "/attrs");
    for (int i = 0; i < 6; ++i) {
        const std::string f = mnt + "/attrs/f" + std::to_string(i);
        // The temporary stream closes at the end of the statement, so the text is written before
        // setfattr runs.
        std::ofstream(f) << "attributed " << i;
        // Name and value are the same for all six files, which is what lets the driver point them
        // at one attribute block. With 128-byte inodes there is no room for attributes in the
        // inode itself.
        EXPECT_EQ(Tool({"setfattr", "-n", "user.shared", "-v", "one value for all", f}), "");
    }
    // A directory of many entries (several blocks).
    std::filesystem::create_directories(mnt + "/wide");
    // Names of 24 to 26 characters take 32 or 36 bytes per entry, about 10.7 KB in all, so the
    // directory needs at least six 2048-byte blocks.
    for (int i = 0; i < 300; ++i)
        std::ofstream(mnt + "/wide/entry-with-a-long-name-" + std::to_string(i)) << i;
}

TEST(Ext2MountedIntegration, ScanCountsEqualAWalkOfTheMountedVolume) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting needs root");
    if (!TestSupport::RequireTools({"mke2fs", "mount", "umount", "e2fsck", "debugfs", "setfattr",
                                    "python3", "mkfifo", "mknod"}))
        return;
    for (const char* type : {"ext2", "ext3"}) {
        SCOPED_TRACE(type);
        TestSupport::TempDir dir;
        const std::string image =
            Mkfs(dir, "v.img", 48 << 20, {"-t", type, "-I", "128", "-b", "2048"});
        const std::string mnt = dir.File("mnt");
        std::filesystem::create_directories(mnt);
        if (Tool({"mount", "-t", type, "-o", "loop", image, mnt}) != "")
            return TestSupport::Skip(std::string("mount -t ") + type + " failed");
        Fill(mnt);
        const Walk walk = WalkMounted(mnt);
        // The walk needs the mount, while e2fsck, debugfs and the processor read the image file
        // directly; unmounting between them flushes what the driver still holds in memory.
        EXPECT_EQ(Tool({"umount", mnt}), "");
        ASSERT_EQ(Tool({"e2fsck", "-fn", image}), "");

        // The attribute block is shared by the six files.
        std::set<std::string> acl_blocks;
        for (int i = 0; i < 6; ++i) {
            const std::string stat =
                Output({"debugfs", "-R", "stat /attrs/f" + std::to_string(i), image});
            const size_t at = stat.find("File ACL: ");
            ASSERT_NE(at, std::string::npos);
            // "File ACL: " is 10 characters long, so the block number starts at at + 10 and runs
            // to the next space or newline. The set keeps distinct numbers, so its size tells how
            // many blocks are in use.
            acl_blocks.insert(stat.substr(at + 10, stat.find_first_of(" \n", at + 10) - at - 10));
        }
        // The ext3 driver shares one block among them.
        if (std::string(type) == "ext3") {
            EXPECT_EQ(acl_blocks.size(), 1u);
        }

        // Declared outside both scopes so that the description outlives the first Opened and can
        // be handed to the second.
        resizer::VolumeInfo described;
        {
            Opened o = Open(image);
            o.processor->ReadControlStructures(0, nullptr);
            resizer::Ext2fsProcessor& p = o.Ext();
            EXPECT_EQ(p.FileCount(), walk.files);
            EXPECT_EQ(p.DirectoryCount(), walk.directories);
            EXPECT_EQ(p.ObjectCounts()[0], walk.extraLinks);
            EXPECT_EQ(p.ObjectCounts()[1], walk.symlinks);
            EXPECT_EQ(p.ObjectCounts()[2], walk.blockDevices);
            EXPECT_EQ(p.ObjectCounts()[3], walk.charDevices);
            EXPECT_EQ(p.ObjectCounts()[4], walk.sockets);
            EXPECT_EQ(p.ObjectCounts()[5], walk.fifos);
            EXPECT_EQ(p.DataBytes(), walk.bytes);
            EXPECT_EQ(p.StateFlags() & resizer::Ext2fsProcessor::kWarnBadSymlink, 0u);
            const std::string stats = Output({"debugfs", "-R", "stats", image});
            EXPECT_EQ(p.FreeBlocks(), StatsValue(stats, "Free blocks:"));
            EXPECT_EQ(p.FreeInodes(), StatsValue(stats, "Free inodes:"));
            o.processor->GetVolumeInfo(described);
            // Set by hand to mark the description as filled before it is passed to the second
            // read.
            described.described = true;
        }
        // Restore mode: the recorded counts stand in, the maps are rebuilt.
        {
            Opened o = Open(image);
            o.processor->ReadControlStructures(4, &described);
            EXPECT_EQ(o.processor->FreeBlocks(), described.freeBlocks);
            EXPECT_EQ(o.Ext().FreeInodes(), described.freeObjects);
            // Used inodes are the total less the free ones, so this checks the rebuilt map against
            // the recorded count.
            EXPECT_EQ(o.Ext().InodeMap().CountSet(0), o.Ext().InodeCount() - described.freeObjects);
        }
        // Neither read may have altered the volume; -f forces a full check even if it is marked
        // clean, and -n keeps e2fsck from changing it.
        EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");
    }
}

}  // namespace

// The guest runner: one boot that prints, sees its disks in order, cannot
// write the read-only one, writes the writable one and ends with the
// script's own status; and a guest stopped at its time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testkit/guest.h"
#include "testkit/guest_tree.h"
#include "testkit/temp_dir.h"

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so the comparisons below fail instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TestKitGuest, RunsTheScriptOnTheDisksAndAnswersItsStatus) {
    REQUIRE_GUEST();
    TestSupport::TempDir dir;
    // Each image is 1 MiB of a single letter, so one changed byte shows in the comparison, and the
    // guest prints "rrrr" only when this disk really is /dev/vda.
    const std::string fixed = dir.Write("ro.img", std::string(1 << 20, 'r'));
    const std::string open = dir.Write("rw.img", std::string(1 << 20, 'w'));

    const auto start = std::chrono::steady_clock::now();
    // The position in the disk list decides the device, first vda and then vdb, and the flag says
    // whether the guest may write it. The script's "if" sees the status of dd, the last command of
    // the pipe; fsync makes dd report a write error that would otherwise stay behind in the
    // guest's cache. The status 7 cannot be mistaken for a plain success or a common failure.
    const TestSupport::GuestRun run = TestSupport::RunInGuest(
        "echo hello from $(uname -s)\n"
        "head -c 4 /dev/vda; echo\n"
        "if echo changed | dd of=/dev/vda conv=notrunc,fsync 2>/dev/null; then\n"
        "  echo read-only disk written\n"
        "else\n"
        "  echo read-only disk refused\n"
        "fi\n"
        "printf guest-wrote | dd of=/dev/vdb conv=notrunc,fsync 2>/dev/null\n"
        "grep -q vfat /proc/filesystems && echo vfat ready\n"
        "echo console $(cut -f1 /proc/sys/kernel/printk)\n"
        "echo hung $(cat /proc/sys/kernel/hung_task_timeout_secs)\n"
        "exit 7\n",
        {{fixed, false}, {open, true}});
    // Covers the whole call, not the boot alone; it is recorded as a property and never judged.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(run.started) << TestSupport::Describe(run);
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.output.find("hello from Linux\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("rrrr\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("read-only disk refused\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("vfat ready\n"), std::string::npos) << run.output;
    // A script that never ends must leave the kernel's errors and hung-task
    // reports on the console: errors pass the console level, and a blocked
    // task is reported well inside the time limit.
    EXPECT_NE(run.output.find("console 4\n"), std::string::npos) << run.output;
    // Searching with the trailing space matters: with no value to print, echo gives "hung" alone
    // and the assertion stops the case. The 5 below skips "hung ", so "hung 60" reads as 60.
    const size_t hung = run.output.find("hung ");
    ASSERT_NE(hung, std::string::npos) << run.output;
    const int hung_seconds = std::atoi(run.output.c_str() + hung + 5);
    // Linux takes 0 as "never report", so a plain upper bound would let disabled reports pass.
    EXPECT_GT(hung_seconds, 0);
    EXPECT_LT(hung_seconds, 180 / 2);
    EXPECT_EQ(ReadFile(fixed), std::string(1 << 20, 'r'));
    // The first 11 bytes are the length of "guest-wrote"; the unchanged size shows that the write
    // landed in place.
    const std::string written = ReadFile(open);
    EXPECT_EQ(written.substr(0, 11), "guest-wrote");
    EXPECT_EQ(written.size(), size_t{1} << 20);
    RecordProperty("boot_seconds", std::to_string(seconds));
}

TEST(TestKitGuest, StopsTheGuestAtTheTimeLimit) {
    REQUIRE_GUEST();
    const auto start = std::chrono::steady_clock::now();
    // The limit of 3 seconds falls inside the sleep of 600, so "never" can only appear if the
    // guest outlived it. A run stopped this way still counts as started, but not as exited. The 30
    // seconds below leave room for boot and teardown while staying far from 600.
    const TestSupport::GuestRun run =
        TestSupport::RunInGuest("echo started; sleep 600; echo never", {}, std::chrono::seconds(3));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(run.started) << TestSupport::Describe(run);
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.output.find("never"), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(30));
}

// The listing the guest prints, read back: names, kinds, checksums, a
// failed mount and the kernel's lines, and the differences named.
TEST(TestKitGuestTrees, ListingsAreReadAndComparedWhole) {
    // An entry is its kind, a tab and its path, so spaces in a name survive. Volume "two" ends
    // without entries, and the line before the first marker belongs to no volume.
    const std::string output =
        "noise before\n"
        "@@volume one\n"
        "@@mounted\n"
        "D\t./dir\n"
        "O\t./dir/pipe\n"
        "L target\t./dir/link\n"
        "F 0123\t./dir/file with spaces\n"
        "@@kernel [ 1.0] FAT-fs (vda): error, invalid access\n"
        "@@kernel [ 1.1] all well\n"
        "@@end\n"
        "@@volume two\n"
        "@@mount-failed mount: wrong fs type \n"
        "@@end\n";
    const auto trees = TestSupport::ParseTrees(output);
    ASSERT_EQ(trees.size(), 2u);
    const TestSupport::GuestTree& one = trees.at("one");
    EXPECT_TRUE(one.mounted);
    // Paths lose their "./", and the kind becomes the value: "F 0123" gives the bare checksum, "L
    // target" gives "link target", "O" gives "other".
    const TestSupport::Tree want = {{"dir", "dir"},
                                    {"dir/pipe", "other"},
                                    {"dir/link", "link target"},
                                    {"dir/file with spaces", "0123"}};
    EXPECT_EQ(one.tree, want);
    // Of the two kernel lines only the one reporting an error is returned, without its marker.
    EXPECT_EQ(TestSupport::KernelComplaints(one),
              std::vector<std::string>{"[ 1.0] FAT-fs (vda): error, invalid access"});
    const TestSupport::GuestTree& two = trees.at("two");
    EXPECT_FALSE(two.mounted);
    // The text after the marker is kept untrimmed, with the spaces at both ends.
    EXPECT_EQ(two.mount_error, " mount: wrong fs type ");
    EXPECT_EQ(TestSupport::TreeDifferences(want, want), "");
    // One change of each sort: an entry gone, a checksum altered, an entry added. The expected
    // tree is the first argument, and the report runs in path order, not in the order of these
    // edits.
    TestSupport::Tree other = want;
    other.erase("dir/pipe");
    other["dir/file with spaces"] = "4567";
    other["extra"] = "dir";
    EXPECT_EQ(TestSupport::TreeDifferences(want, other),
              "dir/file with spaces: 4567 where 0123 was expected\n"
              "dir/pipe: missing (other)\n"
              "extra: not expected (dir)\n");
}

}  // namespace

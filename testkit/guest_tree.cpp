/*
 * Turns volumes into shell text that mounts them and prints their trees between marker lines, and
 * turns the printed text back into maps of path to kind or hash. The script writers and ParseTrees
 * share one line format, so a marker or field changed on one side must change on the other.
 * ReadTreesInGuest joins the two around a single RunInGuest call and hands the trees back in the
 * order of the request. HostTree makes the same kind of map from a host folder, so that
 * TreeDifferences can compare the two.
 */
#include "testkit/guest_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "testkit/tools.h"

namespace TestSupport {
namespace {

// Single-quoted for the guest's shell.
std::string Quote(const std::string& s) {
    // A quote in the text closes the quoted run, adds an escaped quote and opens a new run: it's
    // becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The listing lines of a mounted folder.
std::string Listing(const std::string& dir) {
    // One sha256sum for all the regular files (a process per file is slow
    // under emulation); a file that cannot be read is left out, so that it
    // shows as missing.
    return "  (cd " + dir +
           " && t=$(printf '\\t') && find . -mindepth 1 -type d | sed \"s/^/D$t/\" && "
           "find . -mindepth 1 ! -type d ! -type l ! -type f | sed \"s/^/O$t/\" && "
           "find . -mindepth 1 -type l | while IFS= read -r p; do "
           "printf 'L %s\\t%s\\n' \"$(readlink \"$p\")\" \"$p\"; done && "
           "find . -mindepth 1 -type f -exec sha256sum {} + | "
           "sed \"s/^\\([0-9a-f]\\{64\\}\\)  /F \\1$t/\")\n";
}

}  // namespace

std::string TreeScript(const std::string& device, const std::string& type,
                       const std::string& options, const std::string& label) {
    const std::string dir = Quote("/mnt/" + label);
    std::string s;
    s += "echo " + Quote("@@volume " + label) + "\n";
    // Clearing the kernel log here makes the later dmesg show just what came up during this
    // volume's mount, reading and unmount.
    s += "dmesg -c >/dev/null\n";
    s += "mkdir -p " + dir + "\n";
    s += "if mount -t " + Quote(type) + " -o " + Quote(options) + " " + Quote(device) + " " + dir +
         " 2>/tmp/mount.err; then\n";
    s += "  echo @@mounted\n";
    s += Listing(dir);
    s += "  umount " + dir + " || echo @@umount-failed\n";
    s += "else\n";
    // Newlines in mount's message become spaces, since ParseTrees takes the reason from the one
    // marker line.
    s += "  echo \"@@mount-failed $(tr '\\n' ' ' < /tmp/mount.err)\"\n";
    s += "fi\n";
    s += "dmesg | sed 's/^/@@kernel /'\n";
    s += "echo @@end\n";
    return s;
}

// Prints the mounted marker without a test and takes no kernel log, so kernel_log stays empty for
// such a block.
std::string MountedTreeScript(const std::string& folder, const std::string& label) {
    return "echo " + Quote("@@volume " + label) + "\necho @@mounted\n" + Listing(Quote(folder)) +
           "echo @@end\n";
}

std::map<std::string, GuestTree> ParseTrees(const std::string& output) {
    std::map<std::string, GuestTree> out;
    GuestTree* cur = nullptr;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("@@volume ", 0) == 0) {
            // Map entries do not move when others are added, so the pointer stays good; a label
            // seen again adds to its earlier entry.
            cur = &out[line.substr(9)];
            continue;
        }
        if (!cur) continue;
        if (line == "@@end") {
            cur = nullptr;
        } else if (line == "@@mounted") {
            cur->mounted = true;
        } else if (line.rfind("@@mount-failed", 0) == 0) {
            cur->mount_error = line.substr(14);
        } else if (line == "@@umount-failed") {
            cur->kernel_log.push_back("umount failed");
        } else if (line.rfind("@@kernel ", 0) == 0) {
            cur->kernel_log.push_back(line.substr(9));
        } else {
            // The first tab ends the kind, so a folder named with a tab keeps its whole name. A
            // line of F, a space, the hash, a tab and ./a/b stores the hash under a/b; a line
            // without a tab, such as a stray message, is passed over.
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            std::string path = line.substr(tab + 1);
            if (path.rfind("./", 0) == 0) path = path.substr(2);
            const std::string what = line.substr(0, tab);
            if (what == "D")
                cur->tree[path] = "dir";
            else if (what == "O")
                cur->tree[path] = "other";
            else if (what.rfind("L ", 0) == 0)
                cur->tree[path] = "link " + what.substr(2);
            else if (what.rfind("F ", 0) == 0)
                cur->tree[path] = what.substr(2);
        }
    }
    return out;
}

GuestTrees ReadTreesInGuest(const std::vector<GuestVolume>& volumes, std::chrono::seconds limit) {
    GuestTrees result;
    std::vector<GuestDisk> disks;
    std::string script;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const GuestVolume& v = volumes[i];
        disks.push_back({v.image, v.writable});
        // Disk letters follow the position: volume 0 is /dev/vda with label v0, volume 2 is
        // /dev/vdc with label v2. One letter reaches as far as 26 volumes.
        script += TreeScript(std::string("/dev/vd") + char('a' + i), v.type, v.options,
                             "v" + std::to_string(i));
    }
    result.run = RunInGuest(script, disks, limit);
    if (!result.run.exited) return result;
    std::map<std::string, GuestTree> parsed = ParseTrees(result.run.output);
    // A label that the output lacks gets a default entry here, not mounted, so the result still
    // has one entry per volume.
    for (size_t i = 0; i < volumes.size(); ++i)
        result.volumes.push_back(parsed["v" + std::to_string(i)]);
    return result;
}

Tree HostTree(const std::string& folder) {
    Tree tree;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string rel = std::filesystem::relative(e.path(), folder).string();
        // Links are tested first, because is_directory and is_regular_file follow them and would
        // report the target.
        if (e.is_symlink())
            tree[rel] = "link " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory())
            tree[rel] = "dir";
        else if (e.is_regular_file())
            files.push_back(rel);
        else
            tree[rel] = "other";
    }
    // One sha256sum for all the files, named relative to the folder.
    for (size_t at = 0; at < files.size(); at += 200) {
        // Batches of 200 keep the argument list bounded: 450 files take three runs, of 200, 200
        // and 50.
        std::vector<std::string> argv = {"sha256sum", "--"};
        for (size_t i = at; i < std::min(files.size(), at + 200); ++i)
            argv.push_back(folder + "/" + files[i]);
        const Platform::RunResult r = RunTool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        // Lines are matched to files by position, which needs one line per argument in the same
        // order; the status check above reports a file that could not be read.
        size_t i = at;
        for (std::string line; std::getline(lines, line) && i < files.size(); ++i)
            tree[files[i]] = line.substr(0, 64);
    }
    return tree;
}

std::vector<std::string> KernelComplaints(const GuestTree& volume) {
    static const char* const kWords[] = {"error", "corrupt", "invalid", "not properly",
                                         "fsck",  "bad ",    "failed",  "unable"};
    std::vector<std::string> out;
    for (const std::string& line : volume.kernel_log) {
        const std::string l = Lower(line);
        for (const char* w : kWords)
            if (l.find(w) != std::string::npos) {
                out.push_back(line);
                break;
            }
    }
    return out;
}

std::string TreeDifferences(const Tree& expected, const Tree& actual) {
    std::string out;
    for (const auto& [path, what] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end())
            out += path + ": missing (" + what + ")\n";
        else if (it->second != what)
            out += path + ": " + it->second + " where " + what + " was expected\n";
    }
    for (const auto& [path, what] : actual)
        if (!expected.count(path)) out += path + ": not expected (" + what + ")\n";
    return out;
}

}  // namespace TestSupport

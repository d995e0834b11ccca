// bench-links: filemove
// Moving a tree between two volumes: the mover list (what a split or merge
// runs) against "mv" across the two mounts, on the same generated tree
// (many small files in many folders and a few large files) between two
// kernel-mounted ext4 loop volumes (images written through, file systems
// made without lazy initialisation), each run from a cold cache and ended
// by sync, in two rounds each, in alternating order. Prints the sums (with
// the time the walk took and the time until the last step, before the
// sync) and the ratio (mv time / our time: 1 or more means at least parity).
// Usage: bench_move_files [large files (default 3)] [MiB each (default 200)]
//                         [folders (default 200)] [files per folder (default 25)]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"

namespace fs = std::filesystem;

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;

std::string g_roots[3];

rio_dir* OpenRoot(uint32_t id) {
    return id >= 1 && id <= 2 ? new posix_dir(g_roots[id]) : nullptr;
}

void WriteFile(const fs::path& p, uint64_t bytes, uint32_t seed) {
    std::ofstream out(p, std::ios::binary);
    std::string block(std::min<uint64_t>(bytes, 1 << 20), '\0');
    uint64_t x = seed * 2654435761u + 1;
    for (char& c : block) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        c = char(x >> 56);
    }
    for (uint64_t done = 0; done < bytes;) {
        uint64_t n = std::min<uint64_t>(block.size(), bytes - done);
        out.write(block.data(), std::streamsize(n));
        done += n;
    }
}

// "d3", "s17": made with snprintf (GCC 12 warns falsely on string sums here).
std::string Numbered(const char* prefix, int n, const char* suffix = "") {
    char text[48];
    std::snprintf(text, sizeof text, "%s%d%s", prefix, n, suffix);
    return text;
}

void BuildTree(const fs::path& root, int large, uint64_t large_mib, int folders, int files) {
    fs::create_directories(root);
    for (int i = 0; i < large; ++i)
        WriteFile(root / Numbered("large", i, ".bin"), large_mib << 20, uint32_t(i));
    for (int f = 0; f < folders; ++f) {
        fs::path d = root / Numbered("d", f / 20) / Numbered("f", f);
        fs::create_directories(d);
        for (int k = 0; k < files; ++k)
            WriteFile(d / Numbered("s", k), 512 + uint64_t((f * 131 + k * 977) % 60000),
                      uint32_t(f * 1000 + k));
    }
}

struct Volume {
    std::string image, device, mount;
    bool Open(const std::string& dir, const char* name, uint64_t mib) {
        image = dir + "/" + name + ".img";
        mount = dir + "/" + name;
        {
            // Written through, not sparse: the run that first writes a
            // region of a sparse image pays for the host's allocation, and
            // that would favour whichever mover goes second.
            std::ofstream out(image, std::ios::binary);
            const std::string zeros(1 << 20, '\0');
            for (uint64_t i = 0; i < mib && out; ++i) out.write(zeros.data(), zeros.size());
            if (!out) return false;
        }
        auto r = Run({"losetup", "-f", "--show", image});
        if (!BenchSupport::Ok(r)) return false;
        device = r.out.substr(0, r.out.find('\n'));
        if (!BenchSupport::Ok(Run(
                {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", device})))
            return false;
        fs::create_directories(mount);
        return BenchSupport::Ok(Run({"mount", device, mount}));
    }
    ~Volume() {
        if (!mount.empty()) Run({"umount", mount});
        if (!device.empty()) Run({"losetup", "-d", device});
    }
};

// Times of one move: to the last step (before the sync) and in all.
struct Timing {
    double walk = 0, moved = 0, total = 0;
    void Add(const Timing& t) {
        walk += t.walk;
        moved += t.moved;
        total += t.total;
    }
};

// The mover list moves the tree from A to B; false when it did not end
// with every object moved.
bool MoveOurs(Timing& t) {
    const auto t0 = Clock::now();
    {
        quarta_operation::Mounter ma(1), mb(2);
        quarta_operation::MoverListImpl list(&ma, &mb);
        list.Flags().hard_links = true;
        list.AddPath(u"tree");
        if (!list.Prepare()) return false;
        t.walk = Seconds(Clock::now() - t0);
        while (list.Step()) {
        }
        t.moved = Seconds(Clock::now() - t0);
        if (list.GetState() != 6) {
            std::fprintf(stderr, "the move ended in state %d\n", list.GetState());
            if (list.List())
                for (const auto& f : list.List()->Failures())
                    std::fprintf(stderr, "  %s (object state %d)\n", f.text.c_str(),
                                 f.object_state);
            return false;
        }
    }
    ::sync();
    t.total = Seconds(Clock::now() - t0);
    quarta_operation::ReleaseMoveBuffers();
    return true;
}

bool MovePeer(const Volume& a, const Volume& b, Timing& t) {
    const auto t0 = Clock::now();
    if (!BenchSupport::Ok(Run({"mv", a.mount + "/tree", b.mount + "/tree"}))) return false;
    t.moved = Seconds(Clock::now() - t0);
    ::sync();
    t.total = Seconds(Clock::now() - t0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int large = argc > 1 ? std::atoi(argv[1]) : 3;
    const uint64_t large_mib = argc > 2 ? uint64_t(std::atoll(argv[2])) : 200;
    const int folders = argc > 3 ? std::atoi(argv[3]) : 200;
    const int files = argc > 4 ? std::atoi(argv[4]) : 25;
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root for loop devices\n");
        return 2;
    }
    char tmpl[] = "/tmp/bench-move-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    const uint64_t mib = uint64_t(large) * large_mib * 2 + 1024;
    Timing ours, peer;
    {
        Volume a, b;
        if (!a.Open(dir, "a", mib) || !b.Open(dir, "b", mib)) {
            std::fprintf(stderr, "the loop volumes could not be made\n");
            return 2;
        }
        g_roots[1] = a.mount;
        g_roots[2] = b.mount;
        quarta_operation::SetMounterRootOpener(&OpenRoot);
        // Four rounds, ours first and then mv, then the other way round: a
        // volume's first writes and the state a round leaves weigh on both
        // alike.
        for (bool ours_round : {true, false, false, true}) {
            BuildTree(fs::path(a.mount) / "tree", large, large_mib, folders, files);
            BenchSupport::DropCaches();
            Timing t;
            if (!(ours_round ? MoveOurs(t) : MovePeer(a, b, t))) return 1;
            (ours_round ? ours : peer).Add(t);
            fs::remove_all(fs::path(b.mount) / "tree");
            ::sync();
        }
    }
    fs::remove_all(dir);
    std::printf("move_files: %d x %llu MiB and %d small files in %d folders, two rounds each\n",
                large, static_cast<unsigned long long>(large_mib), folders * files, folders);
    std::printf("mover list %.2f s (walk %.2f s, moved by %.2f s), mv %.2f s (moved by %.2f s)\n",
                ours.total, ours.walk, ours.moved, peer.total, peer.moved);
    std::printf("ratio (mv / ours) %.2f\n", ours.total > 0 ? peer.total / ours.total : 0.0);
    return 0;
}

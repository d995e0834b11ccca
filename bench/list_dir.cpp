// bench-links: file processor
// Listing a folder of 100,000 entries through the local directory iterator,
// compared with `find -maxdepth 1 -printf` on the same folder. Three passes
// show what the iterator costs: names and types only (answered from the
// directory entries), one attribute (one lstat per entry), and three
// attributes (the iterator reads the status anew for every query, so three
// lstat calls per entry).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "processor/platform.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class Visit>
double List(posix_dir& dir, Visit visit, uint64_t* sum) {
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<i_dir::iterator> it(dir.Iterate());
    for (; it && it->Succeeded(); it->Next()) *sum += visit(it.get());
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/bench_list.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string root = pattern;
    for (int i = 0; i < count; ++i) {
        std::ofstream(root + "/entry_" + std::to_string(i)) << i;
    }
    posix_dir dir(root);
    uint64_t sum = 0;
    // Warm the caches once.
    List(
        dir, [](i_dir::iterator* it) { return uint64_t(it->GetName()[0]); }, &sum);

    double names = List(
        dir, [](i_dir::iterator* it) { return uint64_t(it->GetName()[0]) + it->GetType(); }, &sum);
    double one = List(
        dir,
        [](i_dir::iterator* it) { return uint64_t(it->GetName()[0]) + uint64_t(it->GetSize()); },
        &sum);
    double three = List(
        dir,
        [](i_dir::iterator* it) {
            return uint64_t(it->GetName()[0]) + uint64_t(it->GetSize()) + it->GetMode() +
                   uint64_t(it->GetModificationTime());
        },
        &sum);

    auto start = std::chrono::steady_clock::now();
    Platform::RunResult r =
        Platform::Run({"find", root, "-maxdepth", "1", "-printf", "%f %s %m %T@\n"});
    double find = Seconds(start);
    if (!r.started || r.status != 0) {
        std::printf("find did not run\n");
        return 1;
    }

    std::printf("entries: %d (checksum %llu)\n", count, (unsigned long long)(sum & 0xffff));
    std::printf("find -printf '%%f %%s %%m %%T@' : %.3f s\n", find);
    std::printf("names and types (no stat)      : %.3f s  ratio %.2f\n", names, names / find);
    std::printf("name and size (1 lstat/entry)  : %.3f s  ratio %.2f\n", one, one / find);
    std::printf("size, mode, time (3 lstat)     : %.3f s  ratio %.2f\n", three, three / find);

    Platform::Run({"rm", "-rf", root});
    return 0;
}

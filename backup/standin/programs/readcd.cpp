// Stand-in for the sector reader program (disc_state.h has the disc
// folder). Takes the recorder driver's arguments only,
//   DEV -s sectors=A-B f=-
// and writes sectors A to B - 1 of the disc file to its output. Sectors
// past the end of the disc are not delivered: it says so on its error
// output and fails (exit status 254 unless "read.status" gives another).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "disc_state.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 4 || args[0].rfind("-dev=", 0) != 0 || args[1] != "-s" ||
        args[2].rfind("sectors=", 0) != 0 || args[3] != "f=-") {
        std::fprintf(stderr, "readcd: Bad Option.\n");
        return 1;
    }
    const std::string folder = standin::DiscFolder(args[0]);
    standin::RecordCall(folder, argc, argv);
    const char* range = args[2].c_str() + 8;
    char* dash = nullptr;
    const uint64_t first = std::strtoull(range, &dash, 10);
    if (!dash || *dash != '-') {
        std::fprintf(stderr, "readcd: Bad range.\n");
        return 1;
    }
    const uint64_t end = std::strtoull(dash + 1, nullptr, 10);
    std::string disc;
    standin::ReadFile(folder + "/disc", disc);
    const uint64_t sectors = disc.size() / standin::kSector;
    const uint64_t stop = std::min(end, sectors);
    if (first < stop)
        std::fwrite(disc.data() + first * standin::kSector, 1,
                    size_t((stop - first) * standin::kSector), stdout);
    std::fflush(stdout);
    if (stop < end) {
        std::fprintf(stderr, "readcd: Input/output error. read_g1: scsi sendcmd: no error\n");
        return standin::Status(folder, "read", 254);
    }
    return standin::Status(folder, "read");
}

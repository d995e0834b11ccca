// Stand-in for the DVD recorder program (disc_state.h has the disc folder).
// Takes the recorder driver's argument vectors only:
//   OPTS -dry-run -Z|-M DEV            probe: prints the "dvdprobe" script
//   OPTS,tracksize=N[,seek=S] -Z DEV=- writes the session at sector S (0)
//   OPTS,tracksize=N -C 16,S -M DEV=-  writes the session at sector S
// where OPTS is the driver's fixed option text. A written session must be
// exactly N sectors long; the "dvdwrite" script (or progress lines of its
// own) is printed while writing. With a "follow" file in the folder, a
// probe script of a write-once disc is rewritten for the session written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc_state.h"

namespace {
const std::string kOptions = "-use-the-force-luke=4gms,appendable,noread,notray,tty";

int Refuse(const std::vector<std::string>& args) {
    std::string all;
    for (const std::string& a : args) all += " " + a;
    std::fprintf(stderr, ":-( unexpected arguments:%s\n", all.c_str());
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Refuse(args);
    const std::string device = args.back();
    const std::string folder = standin::DiscFolder(device);
    standin::RecordCall(folder, argc, argv);

    if (args.size() == 4 && args[0] == kOptions && args[1] == "-dry-run" &&
        (args[2] == "-Z" || args[2] == "-M")) {
        if (!standin::PrintScript(folder, "dvdprobe")) {
            std::printf(":-( %s: media is not recognized as recordable DVD\n", device.c_str());
            return 1;
        }
        return standin::Status(folder, "dvdprobe");
    }

    const std::string& options = args[0];
    if (options.rfind(kOptions + ",", 0) != 0) return Refuse(args);
    if (device.size() < 2 || device.compare(device.size() - 2, 2, "=-") != 0) return Refuse(args);
    uint64_t track = 0, seek = 0;
    if (!standin::Option(options, "tracksize", track)) return Refuse(args);
    const bool has_seek = standin::Option(options, "seek", seek);
    if (args.size() == 3 && args[1] == "-Z") {
        // new disc, or a rewritable one at its seek sector
    } else if (args.size() == 5 && !has_seek && args[1] == "-C" && args[3] == "-M" &&
               args[2].rfind("16,", 0) == 0) {
        seek = std::strtoull(args[2].c_str() + 3, nullptr, 10);
    } else {
        return Refuse(args);
    }
    const std::string session = standin::ReadAllInput();
    if (session.size() != track * standin::kSector) {
        std::printf(":-( tracksize=%llu sectors, %zu bytes received\n", (unsigned long long)track,
                    session.size());
        return 1;
    }
    if (!standin::WriteSession(folder, seek, session)) {
        std::printf(":-[ WRITE@LBA=%llxh failed with SK=3h/ASC=0Ch/ACQ=00h]\n",
                    (unsigned long long)seek);
        return 1;
    }
    std::string follow, probe;
    if (standin::ReadFile(folder + "/follow", follow) &&
        standin::ReadFile(folder + "/dvdprobe", probe) &&
        probe.find("Emulating multiple sessions") == std::string::npos) {
        // The disc follows its sessions: the probe then describes the
        // session written (its capacity line is kept).
        const size_t at = probe.find("Total disc capacity:");
        const std::string capacity = at == std::string::npos ? "" : probe.substr(at);
        std::ofstream(folder + "/dvdprobe", std::ios::trunc)
            << "Previous session start: " << seek << "\nLast recorded address: " << seek + track - 1
            << "\nNext session start: " << (seek + track + 15) / 16 * 16 << "\n"
            << capacity;
    }
    if (!standin::PrintScript(folder, "dvdwrite")) {
        std::printf("%10zu/%zu (100.0%%) @1.0x, remaining 0:00 RBU 100.0%% UBU  99.0%%\n",
                    session.size(), session.size());
        std::printf("builtin_dd: %llu*2KB out @ average 1.0x1352KBps\n", (unsigned long long)track);
    }
    return standin::Status(folder, "dvdwrite");
}

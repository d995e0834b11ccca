// Stand-in for the CD recorder program (disc_state.h has the disc folder):
// answers the inspection commands ("-atip", "-toc", "-msinfo", "-prcap")
// with the folder's scripted lines, or the program's no-disc message and a
// failure when a command has none; "blank=fast" empties the disc file;
// "-eject" does nothing; the write command (the recorder driver's
// arguments, session from standard input) writes the session into the disc
// file at the next writable sector of the "msinfo" script (0 without one)
// and prints the "write" script, or progress lines of its own; with a
// "follow" file in the folder it then rewrites "msinfo" and "toc" for the
// session it wrote, as a real disc would answer. Every other
// argument vector is refused. "-fds" lists the descriptors it was started
// with, one per line.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc_state.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[argc - 1];
    if (command == "-fds") {
        DIR* d = opendir("/proc/self/fd");
        if (!d) return 1;
        const int own = dirfd(d);
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
                std::printf("fd %s\n", e->d_name);
        closedir(d);
        return 0;
    }
    const std::string device = argv[1];
    if (device.rfind("-dev=", 0) != 0) {
        std::fprintf(stderr, "cdrecord: No device given.\n");
        return 1;
    }
    const std::string folder = standin::DiscFolder(device);
    standin::RecordCall(folder, argc, argv);
    const std::vector<std::string> args(argv + 2, argv + argc);

    const std::vector<std::string> write_args = {
        "driveropts=burnfree", "-v", "-tao", "-multi", "-data", "-"};
    if (args == write_args) {
        const std::string session = standin::ReadAllInput();
        uint64_t sector = 0;
        std::string msinfo;
        if (standin::ReadFile(folder + "/msinfo", msinfo)) {
            const size_t comma = msinfo.find(',');
            if (comma != std::string::npos)
                sector = std::strtoull(msinfo.c_str() + comma + 1, nullptr, 10);
        }
        if (!standin::WriteSession(folder, sector, session)) {
            std::printf("cdrecord: Input/output error. write_g1: scsi sendcmd: no error\n");
            return 255;
        }
        std::string follow;
        if (standin::ReadFile(folder + "/follow", follow)) {
            // The disc follows its sessions: the table of contents and the
            // multi-session information then describe the session written.
            const uint64_t track = (session.size() + standin::kSector - 1) / standin::kSector;
            const uint64_t end = sector + track;
            const uint64_t next = end + (sector == 0 ? 11400 : 6900);
            std::ofstream(folder + "/msinfo", std::ios::trunc) << sector << "," << next << "\n";
            std::ofstream(folder + "/toc", std::ios::trunc)
                << "first: 1 last 1\ntrack:   1 lba: " << sector
                << " (0) 00:02:00 adr: 1 control: 4 mode: 1\ntrack:lout lba: " << end
                << " (0) 00:00:00 adr: 1 control: 4 mode: -1\n";
        }
        if (!standin::PrintScript(folder, "write")) {
            const unsigned long mb = (unsigned long)(session.size() >> 20);
            std::printf("Turning BURN-Free on\n");
            std::printf("Track 01: %4lu of %4lu MB written (fifo 100%%) [buf  99%%]  4.0x.\n", mb,
                        mb);
            std::printf("Track 01: Total bytes read/written: %zu/%zu (%zu sectors).\n",
                        session.size(), session.size(),
                        size_t((session.size() + standin::kSector - 1) / standin::kSector));
        }
        return standin::Status(folder, "write");
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "cdrecord: Bad option '%s'.\n", command.c_str());
        return 1;
    }
    if (command == "blank=fast") {
        std::remove((folder + "/disc").c_str());
        std::printf("Blanking PMA, TOC, pregap\n");
        return standin::Status(folder, "blank");
    }
    if (command == "-eject") return standin::Status(folder, "eject");
    const char* name = command == "-atip"     ? "atip"
                       : command == "-toc"    ? "toc"
                       : command == "-msinfo" ? "msinfo"
                       : command == "-prcap"  ? "prcap"
                                              : nullptr;
    if (!name) {
        std::fprintf(stderr, "cdrecord: Bad option '%s'.\n", command.c_str());
        return 1;
    }
    if (!standin::PrintScript(folder, name)) {
        std::printf("cdrecord: No disk / Wrong disk!\n");
        return 254;
    }
    return standin::Status(folder, name);
}

// Stand-in for the CD recorder program: answers the inspection commands
// from a scripted disc state, a folder named by STANDIN_DISC holding one
// file per command ("atip", "toc", "msinfo", "prcap") with the lines the
// real program prints. A command without its file prints the program's
// no-disc message and fails. "-fds" lists the descriptors it was started
// with, one per line.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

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
    const char* disc = std::getenv("STANDIN_DISC");
    const char* name = command == "-atip"     ? "atip"
                       : command == "-toc"    ? "toc"
                       : command == "-msinfo" ? "msinfo"
                       : command == "-prcap"  ? "prcap"
                                              : nullptr;
    if (!name) {
        std::fprintf(stderr, "cdrecord: Bad option '%s'.\n", command.c_str());
        return 1;
    }
    std::ifstream in(std::string(disc ? disc : ".") + "/" + name, std::ios::binary);
    if (!in) {
        std::printf("cdrecord: No disk / Wrong disk!\n");
        return 254;
    }
    std::cout << in.rdbuf();
    return 0;
}

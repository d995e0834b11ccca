// peak_rss PROGRAM ARGS...: runs the program and prints its peak resident
// memory in KiB (wait4's ru_maxrss) on a line of its own; exits with the
// program's status (127 when it could not be started, 1 when it died of a
// signal).
//
// The tests start it rather than the program itself: a process's peak
// counts the memory of the process it was forked from, and a test process
// may have grown large, while this one stays a few hundred KiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: peak_rss PROGRAM ARGS...\n", stderr);
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    std::printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

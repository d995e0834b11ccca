// A small program the child-process tests start. Its first argument picks
// what it does:
//   args ...      prints every argument after "args" as "[text]" lines;
//   args-to F ... the same into the file F;
//   fds           prints the numbers of its open descriptors, one a line;
//   grandchild    starts a child that sleeps, prints that child's process
//                 id, then sleeps itself;
//   bytes N       writes N bytes of 'x' and exits;
//   exit N        exits with status N;
//   ignore-term   ignores SIGTERM, says "ready" and sleeps;
//   tty           prints whether its input and output are terminals;
//   cwd           prints its working folder.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* what = argv[1];
    if (strcmp(what, "args") == 0) {
        for (int i = 2; i < argc; ++i) printf("[%s]\n", argv[i]);
        return 0;
    }
    if (strcmp(what, "args-to") == 0 && argc > 2) {
        FILE* f = fopen(argv[2], "w");
        if (!f) return 3;
        for (int i = 3; i < argc; ++i) fprintf(f, "[%s]\n", argv[i]);
        return fclose(f) == 0 ? 0 : 3;
    }
    if (strcmp(what, "fds") == 0) {
        DIR* d = opendir("/proc/self/fd");
        if (!d) return 3;
        const int own = dirfd(d);
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (atoi(e->d_name) == own) continue;
            printf("%s\n", e->d_name);
        }
        closedir(d);
        return 0;
    }
    if (strcmp(what, "grandchild") == 0) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
        printf("%d\n", int(pid));
        fflush(stdout);
        for (;;) pause();
    }
    if (strcmp(what, "bytes") == 0 && argc > 2) {
        const long n = atol(argv[2]);
        for (long i = 0; i < n; ++i) putchar('x');
        return 0;
    }
    if (strcmp(what, "exit") == 0 && argc > 2) return atoi(argv[2]);
    if (strcmp(what, "ignore-term") == 0) {
        signal(SIGTERM, SIG_IGN);
        printf("ready\n");
        fflush(stdout);
        for (;;) pause();
    }
    if (strcmp(what, "tty") == 0) {
        printf("tty %d %d\n", isatty(0), isatty(1));
        return 0;
    }
    if (strcmp(what, "cwd") == 0) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) return 3;
        printf("%s\n", buf);
        return 0;
    }
    return 2;
}

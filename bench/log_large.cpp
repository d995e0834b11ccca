// bench-links: imager_logview
// Large logs in the log viewer: the load and status scan of one file and a
// pass over its messages (what the list reads), each run in a child process
// of its own, against `xmllint --noout --stream` on the same file. Printed:
// wall time and peak resident memory (wait4's ru_maxrss) of both, and the
// ratio of the times (ours over xmllint's; at or below 1.0 the viewer is as
// fast or faster).
// Cases: one event whose "message" is huge, a log of many ordinary events.
// xmllint gets a time limit: with one attribute of tens of megabytes it slows
// down far more than in proportion (20 MB take it minutes), and is then
// reported as not finished within the limit.
// Usage: bench_log_large [huge message MB (200)] [ordinary log MB (1024)] [folder]
//                        [xmllint limit in seconds (120)]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "products/imager/logview/fxq_log_browser_item.h"

namespace {

const char kHead[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log uuid=\"bench\">\n";
const char kTail[] =
    "<event id=\"999999999\" level=\"2\" module=\"1\" code=\"1007\" time=\"1147880000\" "
    "message=\"Operation completed.\"/>\n</log>\n";

// One event whose message has the given size: words, blanks and a
// reference now and then, as a dumped buffer would look.
void WriteHugeMessage(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << kHead
        << "<event id=\"1\" level=\"4\" module=\"3\" code=\"17\" time=\"1147873502\" "
           "message=\"";
    std::string block;
    while (block.size() < (1u << 20)) block += "0123456789abcdef &lt;dump&gt; ";
    for (uint64_t written = 0; written < bytes; written += block.size()) out << block;
    out << "end\"/>\n" << kTail;
}

// Ordinary events of the trace file sink's form up to the given size.
uint64_t WriteOrdinary(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << kHead;
    uint64_t written = 0, events = 0;
    std::string line;
    while (written < bytes) {
        line = "<event id=\"" + std::to_string(events + 1) + "\" level=\"" +
               std::to_string(2 + events % 3) + "\" module=\"" + std::to_string(1 + events % 7) +
               "\" code=\"" + std::to_string(1000 + events % 5000) + "\" time=\"" +
               std::to_string(1147873502 + events) +
               "\" message=\"Copied 1048576 bytes of the volume to the archive.\"/>\n";
        out << line;
        written += line.size();
        ++events;
    }
    out << kTail;
    return events + 1;
}

struct Figures {
    double seconds = -1;
    double megabytes = -1;  // peak resident
    bool overTime = false;
};

unsigned g_lintLimit = 120;

// Runs work in a child; its time and peak resident memory.
Figures InChild(const std::function<int()>& work) {
    Figures f;
    const auto t0 = BenchSupport::Clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(work());
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return f;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) f.overTime = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;
    f.seconds = BenchSupport::Seconds(BenchSupport::Clock::now() - t0);
    f.megabytes = double(usage.ru_maxrss) / 1024.0;
    return f;
}

Figures Xmllint(const std::string& path) {
    return InChild([&] {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        alarm(g_lintLimit);  // kept across exec
        execl("/usr/bin/xmllint", "xmllint", "--noout", "--stream", "--huge", path.c_str(),
              nullptr);
        return 127;
    });
}

// The viewer's side: status and uuid, then (with messages) every message
// item and its list texts, as the list fills its rows one after another.
Figures Viewer(const std::string& folder, const std::string& name, bool messages) {
    return InChild([&] {
        posix_dir dir(folder);
        std::u16string wide(name.begin(), name.end());
        std::unique_ptr<i_dir::iterator> entry(dir.FindEntry(wide.c_str()));
        if (!entry) return 2;
        FXQLogBrowserFile file(&dir, entry.get());
        if (file.status() != 5 || file.getUuid().empty()) return 3;
        if (!messages) return 0;
        uint64_t count = 0, units = 0;
        FXQLogBrowserFileIterator it(&file);
        for (it.first(); it.hasMore(); it.next()) {
            const FXQLogBrowserItem* m = FXQLogBrowserItem::cast(it.current());
            FXString text;
            if (m && m->getFieldText(LogField::Message, text)) units += uint64_t(text.length());
            ++count;
        }
        return count > 0 && units > 0 ? 0 : 4;
    });
}

void Report(const char* label, const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    BenchSupport::WarmCache(path);
    const Figures lint = Xmllint(path);
    const Figures load = Viewer(folder, name, false);
    const Figures all = Viewer(folder, name, true);
    std::printf("%s (%.0f MB file)\n", label,
                double(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
    if (lint.overTime)
        std::printf("  xmllint --noout --stream: not finished within %u s\n", g_lintLimit);
    else
        std::printf("  xmllint --noout --stream: %8.3f s %8.1f MB peak\n", lint.seconds,
                    lint.megabytes);
    // Against xmllint's limit when it did not finish: the ratio is below that.
    const double peer = lint.overTime ? double(g_lintLimit) : lint.seconds;
    const char* below = lint.overTime ? "below " : "";
    std::printf("  viewer load and status:   %8.3f s %8.1f MB peak  ratio %s%.2f\n", load.seconds,
                load.megabytes, below, load.seconds / peer);
    std::printf("  viewer load and messages: %8.3f s %8.1f MB peak  ratio %s%.2f\n", all.seconds,
                all.megabytes, below, all.seconds / peer);
    if ((lint.seconds < 0 && !lint.overTime) || load.seconds < 0 || all.seconds < 0)
        std::printf("  (a run failed: negative figures)\n");
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t hugeMB = argc > 1 ? uint64_t(atoll(argv[1])) : 200;
    const uint64_t ordinaryMB = argc > 2 ? uint64_t(atoll(argv[2])) : 1024;
    const std::string base =
        argc > 3 ? argv[3] : (getenv("TMPDIR") ? getenv("TMPDIR") : std::string("/tmp"));
    const std::string folder = base + "/bench-log-large-" + std::to_string(getpid());
    if (argc > 4) g_lintLimit = unsigned(atoi(argv[4]));
    std::filesystem::create_directories(folder);
    if (hugeMB > 0) {
        WriteHugeMessage(folder + "/huge.log", hugeMB << 20);
        Report("one event with a huge message", folder, "huge.log");
        std::filesystem::remove(folder + "/huge.log");
    }
    if (ordinaryMB > 0) {
        const uint64_t events = WriteOrdinary(folder + "/ordinary.log", ordinaryMB << 20);
        std::printf("%llu ordinary events\n", (unsigned long long)events);
        Report("ordinary events", folder, "ordinary.log");
    }
    std::filesystem::remove_all(folder);
    return 0;
}

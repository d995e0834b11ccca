// bench-links: imager_logview
// The log viewer's load and status scan of a folder of logs (every file
// read and judged as the viewer does it) against `xmllint --noout --stream`
// over the same files in one run. The ratio is our time over xmllint's:
// at or below 1.0 the viewer is as fast or faster.
// Usage: bench_log_folder [logs (default 2000)] [events (default 1000)] [folder]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "products/imager/logview/fxq_log_browser_item.h"

namespace {

// A log of the trace file sink's form.
void WriteLog(const std::string& path, int index, int events) {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log uuid=\"bench-" << index
        << "\">\n";
    for (int e = 0; e < events; ++e)
        out << "<event id=\"" << e + 1 << "\" level=\"" << 2 + e % 3 << "\" module=\"" << 1 + e % 7
            << "\" code=\"" << 1000 + e << "\" time=\"" << 1147873502 + index * 3600 + e
            << "\" message=\"Copied 1048576 bytes of the volume to the archive.\"/>\n";
    out << "<event id=\"" << events + 1
        << "\" level=\"2\" module=\"1\" code=\"1007\" time=\"1147880000\" "
           "message=\"Operation completed.\"/>\n</log>\n";
}

}  // namespace

int main(int argc, char** argv) {
    const int logs = argc > 1 ? atoi(argv[1]) : 2000;
    const int events = argc > 2 ? atoi(argv[2]) : 1000;
    const std::string base =
        argc > 3 ? argv[3] : (getenv("TMPDIR") ? getenv("TMPDIR") : std::string("/tmp"));
    const std::string folder = base + "/bench-log-folder-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < logs; ++i) {
        paths.push_back(folder + "/op-" + std::to_string(i) + ".log");
        WriteLog(paths.back(), i, events);
    }
    // Both read from the page cache.
    for (const std::string& p : paths) BenchSupport::WarmCache(p);

    const auto t0 = BenchSupport::Clock::now();
    size_t scanned = 0, completed = 0;
    {
        posix_dir dir(folder);
        std::unique_ptr<i_dir::iterator> it(dir.Iterate());
        for (; it && it->Succeeded(); it->Next()) {
            const std::u16string name = it->GetName();
            if (name.size() < 4 || name.compare(name.size() - 4, 4, u".log") != 0) continue;
            FXQLogBrowserFile file(&dir, it.get());
            if (file.status() == 5) ++completed;
            ++scanned;
        }
    }
    const double viewer = BenchSupport::Seconds(BenchSupport::Clock::now() - t0);

    std::vector<std::string> lint = {"/usr/bin/xmllint", "--noout", "--stream"};
    lint.insert(lint.end(), paths.begin(), paths.end());
    const double xmllint = BenchSupport::TimedToNull(lint);
    std::filesystem::remove_all(folder);
    if (scanned != size_t(logs)) {
        std::fprintf(stderr, "the viewer found %zu of %d logs\n", scanned, logs);
        return 1;
    }
    if (xmllint < 0) {
        std::fprintf(stderr, "xmllint failed or is missing\n");
        return 1;
    }
    std::printf("logs: %d of %d events, %zu completed\n", logs, events + 1, completed);
    std::printf("viewer load and status: %.3f s\n", viewer);
    std::printf("xmllint --noout --stream: %.3f s\n", xmllint);
    std::printf("ratio viewer/xmllint: %.2f\n", viewer / xmllint);
    return 0;
}

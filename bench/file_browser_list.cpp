// bench-links: fox_supp file processor
//
// Listing a large folder through the file browser against "ls -l -U".
//
//   bench_file_browser_list [folder] [files] [folders]
//
// A folder (in the given folder or $TMPDIR or /tmp) is filled with empty
// files (default 100,000, with ten extensions) and folders (default 1,000).
// Then, in the same run, "ls -l -U" lists it (each entry's status, in
// directory order), and the file browser lists it through its iterator,
// reads each item's kind and type text and sorts the items as the views do
// (class, then display text). Each side runs twice and its faster run
// counts (the first warms the caches). The ratio is the browser's time over
// ls's; at most 1.0 is the goal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"

namespace {

using BenchSupport::Clock;

double ListThroughBrowser(const std::string& folder, size_t expected) {
    posix_dir top(folder);
    FXQBrowserRef held(new FXQFileBrowser(&top, nullptr));
    auto* browser = static_cast<FXQFileBrowser*>(held.get());
    const auto t0 = Clock::now();
    struct Row {
        std::unique_ptr<FXQBrowserItem> item;
        FXString text;
    };
    std::vector<Row> rows;
    rows.reserve(expected);
    std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(nullptr, 1));
    size_t types = 0;
    for (; it && it->hasMore(); it->next()) {
        const FXQBrowserItem* item = it->current();
        const auto* f = AsFileItem(item);
        if (f->getKind() == FXQFileKind::Regular) types += browser->getTypeText(item).length() > 0;
        rows.push_back(
            Row{std::unique_ptr<FXQBrowserItem>(item->clone()), browser->getDisplayText(item)});
    }
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return browser->compareItems(a.item.get(), a.text, b.item.get(), b.text) < 0;
    });
    const double seconds = BenchSupport::Seconds(Clock::now() - t0);
    if (rows.size() != expected || types == 0) {
        std::fprintf(stderr, "the browser listed %zu of %zu entries\n", rows.size(), expected);
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
    const size_t folders = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
    const std::string folder = base + "/bench_file_browser_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    static const char* const kExtensions[] = {".txt", ".jpg", ".tar.gz", ".doc", ".exe",
                                              ".png", ".c",   ".h",      "",     ".iso"};
    for (size_t i = 0; i < files; ++i) {
        const std::string name = folder + "/file" + std::to_string(i) + kExtensions[i % 10];
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("create");
            return 1;
        }
        ::close(fd);
    }
    for (size_t i = 0; i < folders; ++i)
        ::mkdir((folder + "/folder" + std::to_string(i)).c_str(), 0755);

    const std::string ls = "/usr/bin/ls";
    double peer = -1, ours = -1;
    for (int round = 0; round < 2; ++round) {
        const double p = BenchSupport::TimedToNull({ls, "-l", "-U", folder});
        if (p < 0) {
            std::fprintf(stderr, "ls could not be run\n");
            return 1;
        }
        peer = peer < 0 ? p : std::min(peer, p);
        const double o = ListThroughBrowser(folder, files + folders);
        ours = ours < 0 ? o : std::min(ours, o);
    }
    std::filesystem::remove_all(folder);
    std::printf("entries %zu  ls -l -U %.3f s  file browser %.3f s  ratio %.2f\n", files + folders,
                peer, ours, ours / peer);
    return 0;
}

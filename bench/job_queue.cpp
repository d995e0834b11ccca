// bench-links: resizer
// The builder's pipeline on every core against pigz on the same bytes:
// 256 KiB chunks of a mixed corpus (programs, libraries, documentation,
// text) pushed through the compress queue (zlib level 6, one worker per
// online processor, ordered hand-on) to the write thread, whose medium
// drops the bytes, against "pigz -6 -p N" writing to /dev/null, N = the
// processor count. The corpus is read once and passed several times to
// reach the total without holding it all in memory. Prints both times and
// their ratio (ours / pigz).
// Usage: bench_job_queue [total MiB (default 2048)] [corpus MiB (default 256)]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/pipeline_threads.h"
#include "resizer/backup/stream_wrapper.h"

extern char** environ;

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr uint32_t kBitmapBytes = 8;  // 64 units of 8 sectors of 512 bytes

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Corpus(size_t bytes) {
    std::string out;
    const char* roots[] = {"/usr/bin",       "/usr/lib/x86_64-linux-gnu",
                           "/usr/share/doc", "/usr/share/common-licenses",
                           "/usr/include",   "/usr/lib"};
    std::error_code ec;
    for (const char* root : roots) {
        std::filesystem::recursive_directory_iterator it(root, ec), end;
        size_t taken = 0;
        for (; !ec && it != end && out.size() < bytes && taken < bytes / 4; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->file_size(ec) > 8 * 1024 * 1024) continue;
            std::ifstream f(it->path(), std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            out += data;
            taken += data.size();
        }
    }
    out.resize(std::min(out.size(), bytes) / kChunk * kChunk);
    return out;
}

// The medium: counts and drops.
struct NullMedium : o_file {
    void Write(const void*, uint32_t n, uint32_t& count) override {
        count = n;
        bytes += n;
    }
    uint64_t bytes = 0;
};

double Ours(const std::string& corpus, int passes, uint64_t& stored) {
    auto medium = std::make_unique<NullMedium>();
    NullMedium* raw = medium.get();
    resizer::StreamWrapper stream(std::move(medium), 0);
    const uint32_t depth = resizer::QueueDepth(512, 8, 64);
    const size_t chunks = corpus.size() / kChunk;
    std::vector<resizer::ChunkMapEntry> entries(chunks);
    auto start = std::chrono::steady_clock::now();
    {
        resizer::JobQueue write(std::make_unique<resizer::WriteThread>(&stream), depth);
        resizer::JobQueue compress(
            std::make_unique<resizer::CompressThread>(kBitmapBytes, 8, &write), depth, true);
        for (int p = 0; p < passes; ++p) {
            for (size_t i = 0; i < chunks; ++i) {
                auto job = std::make_unique<resizer::ChunkJob>();
                job->entry = &entries[i];
                job->content.resize(kBitmapBytes + kChunk);
                std::fill_n(job->content.begin(), kBitmapBytes, 0xFF);
                std::copy_n(corpus.data() + i * kChunk, kChunk,
                            job->content.begin() + kBitmapBytes);
                compress.Push(std::move(job));
            }
        }
        compress.Finish(true);
        write.Finish(true);
    }
    double s = Seconds(std::chrono::steady_clock::now() - start);
    stored = raw->bytes;
    return s;
}

double Pigz(const std::string& path, int passes, uint32_t threads) {
    std::vector<std::string> argv = {"/usr/bin/pigz", "-6", "-p", std::to_string(threads), "-c"};
    for (int p = 0; p < passes; ++p) argv.push_back(path);
    const double s = BenchSupport::TimedToNull(argv);
    if (s < 0) {
        std::fprintf(stderr, "pigz failed (is pigz installed in /usr/bin?)\n");
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    size_t total_mib = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 2048;
    size_t corpus_mib = argc > 2 ? size_t(std::strtoul(argv[2], nullptr, 10)) : 256;
    if (corpus_mib > total_mib) corpus_mib = total_mib;
    std::string corpus = Corpus(corpus_mib * 1024 * 1024);
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    int passes = int((total_mib * 1024 * 1024 + corpus.size() - 1) / corpus.size());
    std::string path = (std::filesystem::temp_directory_path() / "job_queue.XXXXXX").string();
    int fd = mkstemp(path.data());
    if (fd < 0) return 1;
    close(fd);
    std::ofstream(path, std::ios::binary).write(corpus.data(), std::streamsize(corpus.size()));
    const uint32_t cores = resizer::JobQueue::OnlineProcessors();
    double mb = double(corpus.size()) * passes / 1e6;
    std::printf("input: %.1f MB (%d passes of %.1f MB), %u processors\n", mb, passes,
                double(corpus.size()) / 1e6, cores);
    uint64_t stored = 0;
    double ours = Ours(corpus, passes, stored);
    double pigz = Pigz(path, passes, cores);
    std::filesystem::remove(path);
    std::printf("pipeline, zlib level 6: %.2f s (%.1f MB/s), stored %.1f MB\n", ours, mb / ours,
                double(stored) / 1e6);
    std::printf("pigz -6 -p %u:          %.2f s (%.1f MB/s)\n", cores, pigz, mb / pigz);
    std::printf("time ratio (ours / pigz): %.2f\n", ours / pigz);
    return 0;
}

// bench-links: resizer
// Chunk codecs on 256 KiB chunks of a mixed corpus (programs, libraries,
// documentation, text) against pigz on the same bytes: codec 1 (the fast
// encoder) against "pigz -p1 -1", codec 8 (zlib level 6) against
// "pigz -p1 -6". Prints MB/s and compressed sizes with their ratios.
// Usage: bench_chunk_codecs [corpus size in MiB (default 64)]
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "resizer/backup/compressor.h"

namespace {

// Runs one encoder over the corpus chunk by chunk in memory and sets its time and total size
// against a single-threaded pigz process that reads the same bytes from a temporary file. main
// fills the corpus, saves it for pigz, then runs Ours and Pigz in turn for each pair of codec and
// level. The chunks go through separate Transform calls, while pigz gets the corpus as one stream.
constexpr size_t kChunk = 256 * 1024;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Files of a few kinds, read in turn until the corpus is full.
std::string Corpus(size_t bytes) {
    std::string out;
    const char* roots[] = {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc",
                           "/usr/share/common-licenses", "/usr/include"};
    std::error_code ec;
    for (const char* root : roots) {
        std::filesystem::recursive_directory_iterator it(root, ec), end;
        // Each of the five roots may give about a fifth, so that the first does not fill the
        // corpus alone: 12.8 MiB each for 64 MiB, plus whatever the last file runs over.
        size_t taken = 0;
        for (; !ec && it != end && out.size() < bytes && taken < bytes / 5; it.increment(ec)) {
            // A failing file_size returns the largest value of its type, so that file is left out
            // as well.
            if (!it->is_regular_file(ec) || it->file_size(ec) > 8 * 1024 * 1024) continue;
            std::ifstream f(it->path(), std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            out += data;
            taken += data.size();
        }
    }
    // Cuts off what the last file ran over. The minimum keeps a short corpus at its own length,
    // where a plain resize would pad it with zero bytes.
    out.resize(std::min(out.size(), bytes));
    return out;
}

struct Result {
    double seconds = 0;
    uint64_t bytes = 0;
};

Result Ours(int codec, const std::string& corpus) {
    auto encoder = resizer::CreateEncoder(codec);
    // Sized for a full chunk, which also covers a shorter last one.
    std::vector<uint8_t> out(encoder->Bound(kChunk));
    Result r;
    // The clock starts after the encoder and its buffer are made, so their setup is not counted.
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < corpus.size(); at += kChunk) {
        // A corpus of 600 KiB is passed as chunks of 256, 256 and 88 KiB.
        uint32_t n = uint32_t(std::min(kChunk, corpus.size() - at));
        // Every chunk overwrites the output of the one before; only the returned sizes are summed.
        r.bytes += encoder->Transform(reinterpret_cast<const uint8_t*>(corpus.data() + at), n,
                                      out.data(), uint32_t(out.size()));
    }
    r.seconds = Seconds(std::chrono::steady_clock::now() - start);
    return r;
}

Result Pigz(const std::string& level, const std::string& path) {
    Result r;
    auto start = std::chrono::steady_clock::now();
    // The time includes starting the process and collecting its output in memory.
    Platform::RunResult run = Platform::Run({"pigz", "-p1", level, "-c", path});
    r.seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!run.started || run.status != 0) {
        std::fprintf(stderr, "pigz %s failed (is pigz installed?)\n", level.c_str());
        std::exit(1);
    }
    r.bytes = run.out.size();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 64;
    std::string corpus = Corpus(mib * 1024 * 1024);
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    std::string path = (std::filesystem::temp_directory_path() / "chunk_codecs.XXXXXX").string();
    // mkstemp creates the file and writes the chosen name over the X's in path, which is why it
    // needs the writable buffer. The descriptor is not used, as the stream below opens the file by
    // name.
    int fd = mkstemp(path.data());
    if (fd < 0) return 1;
    close(fd);
    std::ofstream(path, std::ios::binary).write(corpus.data(), std::streamsize(corpus.size()));
    double mb = double(corpus.size()) / 1e6;
    std::printf("corpus: %.1f MB in %zu chunks of 256 KiB\n", mb,
                (corpus.size() + kChunk - 1) / kChunk);
    struct Pair {
        int codec;
        const char* level;
        // Only printed beside the figures; missing an aim does not change the exit status.
        const char* aim;
    };
    const Pair pairs[] = {{1, "-1", "speed at least 1.5x"}, {8, "-6", "size within 2 %"}};
    for (const Pair& p : pairs) {
        Result ours = Ours(p.codec, corpus);
        Result peer = Pigz(p.level, path);
        // Both speeds divide the same corpus size, so their ratio is simply pigz's time over ours:
        // 1.5 s against 1.0 s prints 1.50. A size ratio of 1.02 means our output is 2 % larger.
        std::printf(
            "codec %d: %.1f MB/s, %llu bytes (%.3f of input) | pigz -p1 %s: %.1f MB/s, %llu bytes "
            "(%.3f) | speed ratio %.2f, size ratio %.4f (aim: %s)\n",
            p.codec, mb / ours.seconds, (unsigned long long)ours.bytes,
            double(ours.bytes) / corpus.size(), p.level, mb / peer.seconds,
            (unsigned long long)peer.bytes, double(peer.bytes) / corpus.size(),
            peer.seconds / ours.seconds, double(ours.bytes) / double(peer.bytes), p.aim);
    }
    std::filesystem::remove(path);
    return 0;
}

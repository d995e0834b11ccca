// bench-links: archive
// The file-level archive's asynchronous writer against pigz on the same
// bytes: a mixed corpus (text, programs and libraries, already compressed
// files) written as one record per file at deflate levels 1 and 6, and the
// corpus as one file through "pigz -p <online processors> -1" and "-6".
// Both use every online processor. Prints the times and sizes with their
// ratios (pigz time / our time: above 1 means we are faster).
// Usage: bench_archive_writer [corpus size in MiB (default 384)]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/writer_async.h"
#include "file/posix_file.h"
#include "processor/plain_thread.h"
#include "processor/platform.h"

namespace {

// Gathers installed files into one in-memory corpus, compresses it once through the archive writer
// and once through a pigz process per level, and prints both results side by side. The corpus is
// built once and then only read, so both sides and both levels see the same bytes. Ours works from
// memory and splits the bytes at the recorded file ends, while Pigz reads them from a temporary
// file that main writes first. Either one ends the process on failure, so main compares only
// completed runs.
double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Corpus {
    std::string bytes;
    // End offsets into bytes, not sizes: files of 10, 5 and 7 bytes give 10, 15, 22. The last one
    // equals bytes.size().
    std::vector<size_t> file_ends;  // one record per corpus file
    // Bytes taken for each kind; the three add up to bytes.size().
    size_t text = 0, programs = 0, compressed = 0;
};

// Files of the three kinds, a third of the corpus each where the machine
// has them.
Corpus Gather(size_t bytes) {
    Corpus c;
    struct Kind {
        std::vector<const char*> roots;
        bool (*wanted)(const std::filesystem::path&);
        // A pointer to member lets the one loop below add to the right counter of the Corpus.
        size_t Corpus::*count;
    };
    const Kind kinds[] = {
        {{"/usr/share/doc", "/usr/include", "/usr/share/common-licenses", "/usr/share/perl"},
         [](const std::filesystem::path& p) { return p.extension() != ".gz"; },
         &Corpus::text},
        {{"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/libexec", "/usr/lib"},
         [](const std::filesystem::path&) { return true; },
         &Corpus::programs},
        {{"/usr/share/man", "/usr/share/doc", "/usr/share/info", "/var/cache/apt", "/usr/share"},
         [](const std::filesystem::path& p) {
             // extension() gives only the last suffix, so "a.tar.gz" counts as ".gz".
             const auto e = p.extension();
             return e == ".gz" || e == ".xz" || e == ".bz2" || e == ".png" || e == ".zip" ||
                    e == ".deb" || e == ".jar";
         },
         &Corpus::compressed},
    };
    for (const Kind& k : kinds) {
        // The goal counts from what is already there, so a kind that falls short does not hand its
        // share to the next. For 384 MiB each kind aims at 128 MiB; if the first yields 50, the
        // second stops near 178. The file that reaches the goal is still taken whole.
        const size_t goal = c.bytes.size() + bytes / 3;
        for (const char* root : k.roots) {
            std::error_code ec;
            std::filesystem::recursive_directory_iterator it(root, ec), end;
            // A root that can't be opened sets ec and is passed over. A successful increment
            // clears ec, so an error from the checks on one entry does not end the walk.
            for (; !ec && it != end && c.bytes.size() < goal; it.increment(ec)) {
                // is_regular_file follows links, so the second test is what keeps a library from
                // being taken again under its link names.
                if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
                // On error file_size returns the largest value of its type, so such a file is
                // skipped as too big.
                if (it->file_size(ec) > 16 * 1024 * 1024 || !k.wanted(it->path())) continue;
                std::ifstream f(it->path(), std::ios::binary);
                std::string data((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
                // A file that can't be opened also reads as empty. Skipping both keeps the file
                // ends strictly increasing, so no record is without data.
                if (data.empty()) continue;
                c.bytes += data;
                c.file_ends.push_back(c.bytes.size());
                c.*(k.count) += data.size();
            }
        }
    }
    return c;
}

struct Result {
    double seconds = 0;
    uint64_t bytes = 0;
};

Result Ours(int level, const Corpus& corpus, const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(1);
    posix_file output(fd);
    Result r;
    const auto start = std::chrono::steady_clock::now();
    {
        // The writer lives in this inner scope so that its destruction, too, falls within the
        // measured time.
        auto writer = Archive::CreateWriter(&output, level);
        // Runs on across files: each record starts where the one before it ended.
        size_t at = 0;
        for (size_t end : corpus.file_ends) {
            // Declared inside the loop, so each record is destroyed before the next is opened, and
            // the last one before Finish.
            std::unique_ptr<Archive::FileWriter> record;
            if (Common::Error e = writer->OpenRecord(record, 4)) {
                std::fprintf(stderr, "OpenRecord failed: %x\n", e.Code());
                std::exit(1);
            }
            while (at < end) {
                // Never zero, since at is below end here; only the last block of a file can be
                // shorter than the default block.
                const size_t n =
                    std::min<size_t>(end - at, Archive::BufferUsurerImpl::kDefaultBlock);
                auto block = record->GetBuffer(int64_t(n));
                if (!block) std::exit(1);
                // The payload starts at the block's offset, not at the start of data. The count
                // must be set before PutBuffer, as the move gives the block away.
                std::memcpy(block->data + block->offset, corpus.bytes.data() + at, n);
                block->count = uint32_t(n);
                record->PutBuffer(std::move(block));
                at += n;
            }
        }
        if (Common::Error e = writer->Finish()) {
            std::fprintf(stderr, "Finish failed: %x\n", e.Code());
            std::exit(1);
        }
    }
    r.seconds = Seconds(std::chrono::steady_clock::now() - start);
    r.bytes = std::filesystem::file_size(path);
    return r;
}

// The compressed stream is collected in memory, so the time covers starting the process and
// passing its output back as well as the compression. With -c pigz leaves its input in place for
// the next level.
Result Pigz(const std::string& level, const std::string& path, uint32_t processors) {
    Result r;
    const auto start = std::chrono::steady_clock::now();
    Platform::RunResult run =
        Platform::Run({"pigz", "-p", std::to_string(processors), level, "-c", path});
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
    // An argument that is not a number gives 0; Gather then takes nothing and the run ends with
    // the message below.
    const size_t mib = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 384;
    const Corpus corpus = Gather(mib * 1024 * 1024);
    if (corpus.bytes.empty()) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path();
    const std::string input = (dir / ("archive_writer_in." + std::to_string(getpid()))).string();
    const std::string output = (dir / ("archive_writer_out." + std::to_string(getpid()))).string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before pigz opens it.
    std::ofstream(input, std::ios::binary)
        .write(corpus.bytes.data(), std::streamsize(corpus.bytes.size()));
    const uint32_t processors = std::max(1u, Processor::Plain::ProcessorCount());
    const double mb = double(corpus.bytes.size()) / 1e6;
    std::printf(
        "corpus: %.1f MB in %zu files (text %.1f MB, programs %.1f MB, compressed %.1f MB), "
        "%u processors\n",
        mb, corpus.file_ends.size(), corpus.text / 1e6, corpus.programs / 1e6,
        corpus.compressed / 1e6, processors);
    // Ours truncates the output file when it opens it, so the second level's size holds nothing of
    // the first.
    for (int level : {1, 6}) {
        const std::string flag = "-" + std::to_string(level);
        const Result ours = Ours(level, corpus, output);
        const Result peer = Pigz(flag, input, processors);
        std::printf(
            "level %d: ours %.2f s, %llu bytes | pigz -p%u %s: %.2f s, %llu bytes | time "
            "ratio (pigz/ours) %.2f, size ratio (ours/pigz) %.4f\n",
            level, ours.seconds, (unsigned long long)ours.bytes, processors, flag.c_str(),
            peer.seconds, (unsigned long long)peer.bytes, peer.seconds / ours.seconds,
            double(ours.bytes) / double(peer.bytes));
    }
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return 0;
}

// bench-links: processor
// MD5 throughput of the runtime's digest against md5sum on the same file,
// and of the image builder's way of hashing: independent 256 KiB chunks
// (each with its own digest), one at a time against as many side by side as
// the processor has lanes (eight in AVX2, four in SSE2), on one core from
// memory.
// Usage: bench_md5_throughput [size in MiB (default 256)] [folder for the file]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "processor/md5.h"
#include "processor/platform.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Hex(const uint8_t* d) {
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 256;
    std::string folder = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string path = folder + "/md5_throughput.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(fd);

    // Pseudo-random content, written once.
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t x = 0x12345678;
    {
        std::ofstream out(path, std::ios::binary);
        for (size_t m = 0; m < mib; ++m) {
            for (auto& b : chunk) {
                x = x * 1664525u + 1013904223u;
                b = uint8_t(x >> 24);
            }
            out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
        }
    }

    // The file reaches the disk first, so that no writeback runs during
    // either side; then both sides alternate three times from the warm
    // cache and the fastest round of each counts.
    {
        const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (f >= 0) {
            ::fsync(f);
            ::close(f);
        }
    }
    // The pieces are read into a page-aligned buffer, as md5sum's are and
    // as the imaging code's are: the kernel's copy into a buffer that does
    // not start a cache line took a fifth longer here (0.08 s more for
    // 256 MiB), which timed the copy, not the digest.
    alignas(4096) static uint8_t piece[64 * 1024];
    uint8_t digest[16];
    double ours = 1e9, theirs = 1e9;
    Platform::RunResult r;
    for (int round = 0; round < 3; ++round) {
        // Ours: read and hash in 64 KiB pieces, each hashed while it is
        // still in the processor's cache.
        auto t0 = std::chrono::steady_clock::now();
        Md5 md5;
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            std::perror("open");
            return 1;
        }
        for (;;) {
            const ssize_t got = ::read(in, piece, 64 * 1024);
            if (got <= 0) break;
            md5.Update(piece, size_t(got));
        }
        ::close(in);
        md5.Final(digest);
        ours = std::min(ours, Seconds(std::chrono::steady_clock::now() - t0));

        auto t1 = std::chrono::steady_clock::now();
        r = Platform::Run({"md5sum", "-b", path});
        theirs = std::min(theirs, Seconds(std::chrono::steady_clock::now() - t1));
        if (!r.started || r.status != 0) {
            unlink(path.c_str());
            std::fprintf(stderr, "md5sum failed: %s\n", r.err.c_str());
            return 1;
        }
    }
    // The chunks, from memory: the file's bytes again.
    constexpr size_t kChunk = 256 * 1024;
    std::vector<uint8_t> all;
    {
        std::ifstream in(path, std::ios::binary);
        all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t chunks = all.size() / kChunk;
    std::vector<uint8_t> one(chunks * 16), many(chunks * 16);
    double single = 1e9, lanes = 1e9;
    // As many chunks at once as the processor has lanes (a pipeline worker
    // takes that many).
    const size_t width = std::max<uint32_t>(Md5::Lanes(), 2);
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t c = 0; c < chunks; ++c) Md5::Digest(&all[c * kChunk], kChunk, &one[c * 16]);
        single = std::min(single, Seconds(std::chrono::steady_clock::now() - t0));
        auto t1 = std::chrono::steady_clock::now();
        for (size_t c = 0; c < chunks; c += width) {
            const size_t n = std::min<size_t>(width, chunks - c);
            const void* bytes[8];
            size_t lengths[8];
            for (size_t k = 0; k < n; ++k) {
                bytes[k] = &all[(c + k) * kChunk];
                lengths[k] = kChunk;
            }
            Md5::DigestMany(bytes, lengths, n, reinterpret_cast<uint8_t(*)[16]>(&many[c * 16]));
        }
        lanes = std::min(lanes, Seconds(std::chrono::steady_clock::now() - t1));
    }
    const bool chunks_same = one == many;

    unlink(path.c_str());
    bool same = r.out.compare(0, 32, Hex(digest)) == 0;
    double mb = double(mib);
    std::printf("file: %zu MiB\n", mib);
    std::printf("Md5:    %.3f s  %.1f MiB/s\n", ours, mb / ours);
    std::printf("md5sum: %.3f s  %.1f MiB/s\n", theirs, mb / theirs);
    std::printf("ratio (Md5 time / md5sum time): %.2f\n", ours / theirs);
    std::printf("digests %s\n", same ? "match" : "DIFFER");
    const double chunk_mb = double(chunks * kChunk) / double(1 << 20);
    std::printf("256 KiB chunks one at a time:   %.3f s  %.1f MiB/s\n", single, chunk_mb / single);
    const char* kind = Md5::Lanes() == 8 ? "AVX2" : Md5::Lanes() == 4 ? "SSE2" : "none";
    std::printf("256 KiB chunks %zu at a time:    %.3f s  %.1f MiB/s  (lanes %s)\n", width, lanes,
                chunk_mb / lanes, kind);
    std::printf("ratio (%zu at a time / one at a time, speed): %.2f\n", width, single / lanes);
    std::printf("chunk digests %s\n", chunks_same ? "match" : "DIFFER");
    return same && chunks_same ? 0 : 1;
}

// bench-links: migrend file processor
//
// Taking fifty files out of a driver cache of gcab-made cabinets: the file
// copy's cabinet extraction against cabextract -F.
//
//   bench_cab_extract [folder]
//
// A target tree (in the folder or $TMPDIR or /tmp) gets five cabinets of
// ten files each (64 KiB of mixed text and noise per file) in its
// "Driver Cache", made by "gcab -c -z". Each of the fifty files is then
// taken out by name, once by the extraction into System32\drivers (which
// opens every cabinet and scans its list anew for each file, keeping the
// newest copy) and once by "cabextract -q -F NAME -d OUT" over all the
// cabinets; each side runs twice and its faster run counts. The ratio is
// cabextract's time over the extraction's (above 1: the extraction is
// quicker).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/win_sources.h"

namespace fs = std::filesystem;

namespace {

std::string Content(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (i / 4096) % 2 ? char(seed >> 16) : char('a' + (seed >> 16) % 16);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp");
    const fs::path work = base / ("bench_cab_extract." + std::to_string(::getpid()));
    const fs::path cache = work / "root/WINDOWS/Driver Cache";
    const fs::path drivers = work / "root/WINDOWS/System32/drivers";
    const fs::path staging = work / "staging";
    const fs::path peer_out = work / "peer";
    fs::create_directories(cache);
    fs::create_directories(drivers);
    fs::create_directories(peer_out);
    std::vector<std::string> names;
    std::vector<std::string> cabs;
    for (int c = 0; c < 5; ++c) {
        std::vector<std::string> cmd{"/usr/bin/gcab", "-c", "-n", "-z",
                                     (cache / ("part" + std::to_string(c) + ".cab")).string()};
        for (int f = 0; f < 10; ++f) {
            const std::string name = "drv" + std::to_string(c) + "_" + std::to_string(f) + ".sys";
            fs::create_directories(staging);
            std::ofstream(staging / name, std::ios::binary) << Content(65536, uint32_t(c * 10 + f));
            cmd.push_back((staging / name).string());
            names.push_back(name);
        }
        if (!BenchSupport::Ok(BenchSupport::Run(cmd))) {
            std::fprintf(stderr, "gcab failed\n");
            fs::remove_all(work);
            return 1;
        }
        cabs.push_back(cmd[4]);
    }

    double ours = 1e9;
    for (int round = 0; round < 2; ++round) {
        posix_dir root((work / "root").string());
        auto sources = Migrend::WinSources::Create(&root, u"WINDOWS");
        if (!sources) {
            std::fprintf(stderr, "no target\n");
            fs::remove_all(work);
            return 1;
        }
        const auto t0 = BenchSupport::Clock::now();
        for (const std::string& n : names) {
            const std::u16string wide(n.begin(), n.end());
            if (!Migrend::ExtractFromSystemCabinets(*sources, nullptr, u"x86", wide, nullptr, u"",
                                                    nullptr)) {
                std::fprintf(stderr, "extraction of %s failed\n", n.c_str());
                fs::remove_all(work);
                return 1;
            }
        }
        ours = std::min(ours, BenchSupport::Seconds(BenchSupport::Clock::now() - t0));
    }
    double peer = 1e9;
    for (int round = 0; round < 2; ++round) {
        double total = 0;
        for (const std::string& n : names) {
            std::vector<std::string> cmd{"/usr/bin/cabextract", "-q", "-F", n, "-d",
                                         peer_out.string()};
            cmd.insert(cmd.end(), cabs.begin(), cabs.end());
            const double s = BenchSupport::TimedToNull(cmd);
            if (s < 0) {
                std::fprintf(stderr, "cabextract failed\n");
                fs::remove_all(work);
                return 1;
            }
            total += s;
        }
        peer = std::min(peer, total);
    }
    // Both sides must have taken the same bytes.
    for (const std::string& n : names) {
        std::ifstream a(drivers / n, std::ios::binary), b(peer_out / n, std::ios::binary);
        std::string sa((std::istreambuf_iterator<char>(a)), {}),
            sb((std::istreambuf_iterator<char>(b)), {});
        if (sa != sb || sa.empty()) {
            std::fprintf(stderr, "%s differs from cabextract's\n", n.c_str());
            fs::remove_all(work);
            return 1;
        }
    }
    std::printf("extraction: %.3f s, cabextract -F: %.3f s, ratio %.2f\n", ours, peer, peer / ours);
    fs::remove_all(work);
    return 0;
}

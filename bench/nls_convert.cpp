// bench-links: processor
// Converting 16 MiB of UTF-8 text to the code page windows-850: the lenient
// UTF-8 decoder plus the ICU converter, compared with `uconv -f UTF-8 -t
// windows-850` on the same bytes (uconv's time includes its start-up and the
// pipe, ours only the conversion).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "processor/nls/converter.h"
#include "processor/platform.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(atoi(argv[1])) : 16;
    const std::string line =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, caf\xC3\xA9 \xC2\xA3 5 \xC2\xB1 1\n";
    std::string input;
    while (input.size() < mib << 20) input += line;

    auto start = std::chrono::steady_clock::now();
    Processor::ConverterUTF8 utf8;
    std::vector<char16_t> units(input.size());
    uint32_t n =
        utf8.ToUnicode(units.data(), uint32_t(units.size()),
                       reinterpret_cast<const uint8_t*>(input.data()), uint32_t(input.size()));
    std::unique_ptr<Processor::ConverterICU> page(Processor::ConverterICU::create("windows-850"));
    std::vector<uint8_t> out(page->MaxBytes(units.data(), n));
    uint32_t bytes = page->FromUnicode(out.data(), uint32_t(out.size()), units.data(), n);
    double ours = Seconds(start);

    Platform::RunOptions o;
    o.input = &input;
    o.redirect_program = false;
    start = std::chrono::steady_clock::now();
    Platform::RunResult r = Platform::Run({"uconv", "-f", "UTF-8", "-t", "windows-850"}, o);
    double uconv = Seconds(start);
    if (!r.started || r.status != 0) {
        std::printf("uconv did not run\n");
        return 1;
    }
    bool same = r.out.size() == bytes &&
                r.out.compare(0, bytes, reinterpret_cast<char*>(out.data()), bytes) == 0;
    std::printf("input: %zu MiB of UTF-8, output %u bytes (%s uconv's)\n", mib, bytes,
                same ? "equal to" : "DIFFERENT from");
    std::printf("uconv -f UTF-8 -t windows-850 : %.3f s\n", uconv);
    std::printf("ConverterUTF8 + ConverterICU  : %.3f s  ratio %.2f\n", ours, ours / uconv);
    return same ? 0 : 1;
}

// bench-links: processor_resources
// Events per second of the XML log file sink, with the sync to the medium
// batched (the sink's way) and after every event, against dd writing the same
// number of lines with a sync per line (oflag=dsync), on the same folder.
// Usage: bench_trace_log_events [events (default 2000)] [folder]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "processor/platform.h"
#include "processor/resources/file_trace.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Returns the seconds for creating the log, writing the events and closing it, or -1, which no
// real duration can be, when the log cannot be created. The sync interval is a process-wide
// setting, so it is set before the sink exists.
double SinkRun(const std::string& folder, const char16_t* name, uint32_t interval_ms, int events) {
    Processor::detail::SetLogSyncIntervalForTests(interval_ms);
    posix_dir dir(folder);
    auto t0 = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the sink before the clock is read again, so the cost of closing
        // the log counts too.
        std::unique_ptr<Processor::FileTrace> sink(
            Processor::FileTrace::create(&dir, Processor::String(name), false));
        if (!sink) return -1;
        for (int i = 0; i < events; ++i)
            sink->writeText(2, 1, 1, u"Copied 1048576 bytes of the volume to the archive.");
    }
    return Seconds(std::chrono::steady_clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    int events = argc > 1 ? atoi(argv[1]) : 2000;
    std::string folder = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    double batched = SinkRun(folder, u"bench-batched.log", 1000, events);
    double each = SinkRun(folder, u"bench-each.log", 0, events);
    // Puts the interval back to the batched value after the run with 0, ahead of the failure exit
    // below.
    Processor::detail::SetLogSyncIntervalForTests(1000);
    if (batched < 0 || each < 0) {
        std::fprintf(stderr, "cannot create a log in %s\n", folder.c_str());
        return 1;
    }
    std::string out = folder + "/bench-dd.log";
    auto t0 = std::chrono::steady_clock::now();
    // One 128-byte block stands for one log line, so 2000 events make 256000 bytes.
    Platform::RunResult r =
        Platform::Run({"dd", "if=/dev/zero", "of=" + out, "bs=128",
                       "count=" + std::to_string(events), "oflag=dsync", "status=none"});
    double dd = Seconds(std::chrono::steady_clock::now() - t0);
    // The files are removed before dd's result is checked, so a failed dd leaves none behind
    // either.
    unlink((folder + "/bench-batched.log").c_str());
    unlink((folder + "/bench-each.log").c_str());
    unlink(out.c_str());
    if (!r.started || r.status != 0) {
        std::fprintf(stderr, "dd failed: %s\n", r.err.c_str());
        return 1;
    }
    std::printf("events: %d\n", events);
    std::printf("sink, batched sync:   %.3f s  %.0f events/s\n", batched, events / batched);
    std::printf("sink, sync per event: %.3f s  %.0f events/s\n", each, events / each);
    std::printf("dd, sync per line:    %.3f s  %.0f lines/s\n", dd, events / dd);
    // All runs handle the same number of events, so dividing dd's time by the sink's gives the
    // ratio of the rates: 4 s against 0.5 s is 8.00, and above 1 the sink is faster.
    std::printf("ratio batched/dd: %.2f  per-event/dd: %.2f\n", dd / batched, dd / each);
    return 0;
}

// Small routines of the file layer's identity, selection and tree-copy code:
// the short-transfer test, the file-times record and the copy progress.
#pragma once

#include <cstdint>

#include "file/file_object.h"
#include "processor/progress.h"
#include "processor/string.h"

namespace Processor {

// True when the stream's kept error is a short transfer (0x40002).
bool IsIoError(const file_object* stream);

// The record the disk model, the file-level archive and the drivers send to
// a file to set its times ("SFTM", three 64-bit times).
using FileTimesRecord = SetTimesMessage;

// Byte progress of a copy, reported as a percentage of a known total to a
// Progress sink (none: no reporting).
class CopyProgress {
public:
    explicit CopyProgress(Progress* sink) : sink_(sink) {}

    // Counts only while the total is known.
    void Add(uint64_t bytes);
    void Report();
    // Makes the text the current item's and reports.
    void ReportItem(const String& text);

    void SetTotal(uint64_t total) { total_ = total; }
    uint64_t Done() const noexcept { return done_; }
    uint64_t Total() const noexcept { return total_; }
    const SimpleProgress& Record() const noexcept { return report_; }

    // Set together with the percentage (the text and percentage bits).
    static constexpr uint32_t kPercentFlags = 0x43;

private:
    Progress* sink_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    SimpleProgress report_;
};

// True when the path names an existing entry, relative to the working
// directory: its folder opens and the last component is found in it.
bool PathExists(const String& path);

}  // namespace Processor

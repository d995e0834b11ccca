#include "processor/file/support.h"

#include <memory>
#include <string>

#include "file/posix_dir.h"

namespace Processor {

bool IsIoError(const file_object* stream) {
    return stream && stream->ErrorCode() == Err::EndOfFile;
}

void CopyProgress::Add(uint64_t bytes) {
    if (total_ != 0) done_ += bytes;
}

void CopyProgress::Report() {
    if (!sink_) return;
    report_.flags = SimpleProgress::kText;
    if (total_ != 0) {
        report_.flags = kPercentFlags;
        report_.percentage = uint32_t(done_ * 100 / total_);
    }
    sink_->SetProgress(report_);
}

void CopyProgress::ReportItem(const String& text) {
    report_.second = text;
    Report();
}

bool PathExists(const String& path) {
    std::u16string text = path.ToU16();
    const char16_t* rest = text.c_str();
    std::unique_ptr<i_dir> folder(GetCurrentPosixDir()->OpenPathDirectory(&rest));
    if (!folder) return false;
    std::unique_ptr<i_dir::iterator> entry(folder->FindEntry(rest));
    return entry != nullptr;
}

}  // namespace Processor

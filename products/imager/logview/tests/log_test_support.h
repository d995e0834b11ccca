// Shared pieces of the log viewer's tests: a temporary log folder with logs
// written by the trace file sink or by hand, and the time zone and locale
// the text checks expect.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/posix_dir.h"
#include "processor/resources/file_trace.h"
#include "products/imager/logview/fxq_log_browser_item.h"
#include "testkit/temp_dir.h"

namespace LogTest {

// UTC and the C.UTF-8 texts, set before any formatter is made.
inline void UseUtcAndPlainLocale() {
    static bool done = [] {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US_POSIX"), status);
        return true;
    }();
    (void)done;
}

struct Event {
    int32_t level;
    uint32_t module;
    uint32_t code;
    const char16_t* text;
};

class LogFolder {
public:
    LogFolder() : dir_(std::make_unique<posix_dir>(tmp_.Path())) { UseUtcAndPlainLocale(); }

    const TestSupport::TempDir& tmp() const { return tmp_; }
    posix_dir* dir() const { return dir_.get(); }

    // A log written by the trace file sink, closed when this returns.
    void writeLog(const std::u16string& name, const std::vector<Event>& events) {
        std::unique_ptr<Processor::FileTrace> sink(
            Processor::FileTrace::create(dir_.get(), Processor::String(name.c_str()), false));
        ASSERT_TRUE(sink);
        for (const Event& e : events) sink->writeText(e.level, e.module, e.code, e.text);
    }
    void writeRaw(const std::string& name, const std::string& bytes) { tmp_.Write(name, bytes); }
    // The modification time of a file, in whole seconds.
    void setTime(const std::string& name, int64_t seconds) {
        struct timeval tv[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        ASSERT_EQ(utimes(tmp_.File(name).c_str(), tv), 0);
    }

    // A new file item of the folder's entry (null when there is none).
    std::unique_ptr<FXQLogBrowserFile> item(const std::u16string& name) {
        std::unique_ptr<i_dir::iterator> entry(dir_->FindEntry(name.c_str()));
        if (!entry) return nullptr;
        return std::make_unique<FXQLogBrowserFile>(dir_.get(), entry.get());
    }

private:
    TestSupport::TempDir tmp_;
    std::unique_ptr<posix_dir> dir_;
};

// The messages of a file, in the order the iterator gives them.
inline std::vector<std::unique_ptr<FXQLogBrowserMessage>> Messages(const FXQLogBrowserFile& file) {
    std::vector<std::unique_ptr<FXQLogBrowserMessage>> out;
    FXQLogBrowserFileIterator it(&file);
    it.first();
    for (; it.hasMore(); it.next()) {
        const FXQLogBrowserItem* current = FXQLogBrowserItem::cast(it.current());
        if (!current || !current->isMessage()) {
            ADD_FAILURE() << "a file's iterator gave something else than a message";
            break;
        }
        out.emplace_back(static_cast<FXQLogBrowserMessage*>(current->clone()));
    }
    return out;
}

inline std::u16string Text(const FXString& s) {
    return std::u16string(s.text(), size_t(s.length()));
}

}  // namespace LogTest

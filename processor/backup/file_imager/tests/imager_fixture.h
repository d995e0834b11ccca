// Shared pieces of the file imager tests: archive files in a temporary
// folder written and read through the installed factory, a progress sink
// that can run a hook on each report, and a messenger with scripted
// answers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/messenger.h"
#include "processor/progress.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace ImagerTest {

using namespace RestoreTest;

// Answers are used from front to back and the last one stays for good: with answers {2, 1} the
// calls to Show return 2, 1, 1 and so on. With no answers Show returns 0. Each message is kept in
// shown, so a test can check what was asked.
class ScriptedMessenger : public Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const Processor::DaTextRecord& m) override {
        // The lock covers both vectors, so Show may be called from a worker thread. A test that
        // touches shown or answers while a run is still going must hold the same lock.
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(m);
        if (answers.empty()) return 0;
        const uint32_t a = answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return a;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    std::mutex lock;
    std::vector<Processor::DaTextRecord> shown;
    std::vector<uint32_t> answers;
};

class Sink : public Processor::ProgressCommitImpl {
public:
    void Report(const Processor::ProgressInfo& info) override {
        ++reports;
        if (info.Has(Processor::ProgressInfo::StepDone)) lastStep = info.stepDone;
        // The hook runs on the reporting thread, after the counters are updated and before the
        // base class sees the report. It can therefore read reports and lastStep for the very
        // report that triggered it, and the reporter waits until it returns.
        if (hook) hook();
        Processor::ProgressCommitImpl::Report(info);
    }
    std::atomic<int> reports{0};
    std::atomic<uint32_t> lastStep{0};
    // Unlike the two counters this is not atomic, so set it before the run starts.
    std::function<void()> hook;
};

// The returned reference owns the sink; raw is a plain pointer for looking at the counters and is
// valid only while some reference is still held.
inline DaProcessor::ProgressRef MakeSink(Sink*& raw) {
    raw = new Sink;
    return DaProcessor::ProgressRef(raw);
}

inline std::unique_ptr<rio_file> OpenArchive(const std::string& folder, const char16_t* name,
                                             bool create) {
    posix_dir dir(folder);
    return std::unique_ptr<rio_file>(create ? dir.CreateFile(name, false, nullptr)
                                            : dir.OpenFileReadWrite(name, false));
}

// One backup through the factory: mode 0 new, 1 incremental, 2
// differential.
inline Common::Error Backup(const std::string& folder, const std::string& source, uint32_t mode,
                            const char* password, const char* comment, int compression = 1,
                            DaProcessor::ProgressRef callback = {}) {
    // Only mode 0 creates the archive file. Modes 1 and 2 open the existing one, so a test must
    // make a mode 0 backup in the folder first.
    std::unique_ptr<rio_file> file = OpenArchive(folder, u"archive.tib", mode == 0);
    // Each step that fails here has its own code, so a failed test tells a missing file from a
    // refused builder or password.
    if (!file) return Common::MakeErrorRecord(COMMON_HERE, 0x40007);
    std::unique_ptr<o_file> media(file.release());
    auto builder = DaProcessor::TheFileArchiveFactory().CreateBuilder(media, mode);
    if (!builder) return Common::MakeErrorRecord(COMMON_HERE, 0x40011);
    // The password must not be null, since strlen reads it.
    if (!builder->SetPassword(reinterpret_cast<const uint8_t*>(password), strlen(password)))
        return Common::MakeErrorRecord(COMMON_HERE, 0x40014);
    builder->SetCompression(compression);
    builder->SetComment(Processor::String(comment));
    posix_dir src(source);
    Common::Error e = builder->Run(&src, callback);
    // A failed Run returns at once and Close is not called, so the error a test sees is that of
    // the run itself.
    if (e) return e;
    return builder->Close();
}

inline std::unique_ptr<DaProcessor::FileBackupReader> Reader(const std::string& folder) {
    std::unique_ptr<rio_file> file = OpenArchive(folder, u"archive.tib", false);
    if (!file) return nullptr;
    std::unique_ptr<ri_file> media(file.release());
    return DaProcessor::TheFileArchiveFactory().CreateReader(media);
}

inline bool Unlock(DaProcessor::FileBackupReader& reader, const char* password) {
    return reader.CheckPassword(reinterpret_cast<const uint8_t*>(password), strlen(password));
}

// A copy with everything cp -a keeps (FIFOs, links, times).
inline void CopyTree(const std::string& from, const std::string& to) {
    // If the target folder already exists, cp puts the copy inside it under the source's own name,
    // so pass a path that does not exist yet.
    auto cp = TestSupport::RunTool({"cp", "-a", from, to});
    // ASSERT leaves only this helper; the calling test goes on unless it checks for a fatal
    // failure itself.
    ASSERT_EQ(cp.status, 0) << cp.err;
}

// diff -r of two trees (symbolic links as links, FIFOs left out).
inline void ExpectNoDiff(const std::string& a, const std::string& b) {
    auto diff = TestSupport::RunTool({"diff", "-r", "--no-dereference", "--exclude=fifo", a, b});
    // Checked apart from the status, so that a diff tool that could not start is not taken for a
    // difference between the trees.
    ASSERT_TRUE(diff.started);
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

}  // namespace ImagerTest

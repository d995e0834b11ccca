// Operations, progress recorders and contexts for the batch tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "processor/batch/batch.h"
#include "processor/progress.h"
#include "processor/tests/script_test_util.h"

namespace BatchTest {

using namespace Processor;

using Log = std::vector<std::string>;

// An operation that logs its calls and answers what it was told.
class TestOp : public virtual Operation {
    PROCESSOR_IMPLEMENTS(Operation)
public:
    TestOp(std::string name, Log* log) : name_(std::move(name)), log_(log) {}

    bool Prepare(const AutoRef<Progress>&) override {
        log_->push_back(name_ + ".prepare");
        return prepare;
    }
    uint32_t Perform(const AutoRef<Progress>& progress) override {
        log_->push_back(name_ + ".perform");
        if (during) during(progress);
        if (throws) throw Common::Error(COMMON_HERE, 0x40003);
        return result;
    }
    void Complete() override { log_->push_back(name_ + ".complete"); }
    void Cancel() override {
        log_->push_back(name_ + ".cancel");
        cancelled = true;
    }
    bool IsCancelled() override { return cancelled; }
    bool IsEnabled() override { return enabled; }
    int32_t GetTitle(String& t) override {
        t += String(title.c_str());
        return t.length();
    }
    int32_t Describe(String& t) override {
        t += String(description.c_str());
        return t.length();
    }
    uint32_t GetWeight() override { return weight; }

    uint32_t result = 0;
    uint32_t weight = 1000;
    bool prepare = true;
    bool enabled = true;
    bool throws = false;
    bool cancelled = false;
    std::string title;
    std::string description;
    std::function<void(const AutoRef<Progress>&)> during;

private:
    std::string name_;
    Log* log_;
};

// The same, marked with the dummy interface.
class DummyOp : public TestOp, public virtual BatchDummyInterface {
    PROCESSOR_IMPLEMENTS(Operation, BatchDummyInterface)
public:
    using TestOp::TestOp;
};

template <class T = TestOp>
std::pair<AutoRef<Operation>, T*> MakeOp(const std::string& name, Log* log) {
    auto* op = new T(name, log);
    return {AutoRef<Operation>(static_cast<Operation*>(op)), op};
}

// Records every progress record as a line of its set fields.
class Recorder : public virtual ProgressHandler {
    PROCESSOR_IMPLEMENTS(ProgressHandler)
public:
    void OnProgress(const ProgressInfo& r) override {
        std::string s;
        auto add = [&](uint32_t bit, const std::string& text) {
            if (!r.Has(bit)) return;
            if (!s.empty()) s += ' ';
            s += text;
        };
        add(ProgressInfo::Status, "status=" + std::to_string(r.status));
        add(ProgressInfo::Total, "total=" + std::to_string(r.total));
        add(ProgressInfo::Done, "done=" + std::to_string(r.done));
        add(ProgressInfo::StepTotal, "stepTotal=" + std::to_string(r.stepTotal));
        add(ProgressInfo::StepDone, "stepDone=" + std::to_string(r.stepDone));
        add(ProgressInfo::Mode, "mode=" + std::to_string(r.mode));
        add(ProgressInfo::Running, std::string("running=") + (r.running ? "1" : "0"));
        add(ProgressInfo::Priority, "priority=" + std::to_string(r.priority));
        add(ProgressInfo::Title, "title=" + ScriptTest::U8(r.title));
        add(ProgressInfo::Detail, "detail=" + ScriptTest::U8(r.detail));
        add(ProgressInfo::Caption, "caption=" + ScriptTest::U8(r.caption));
        records.push_back(s);
        full.push_back(r);
    }
    void Cancel(bool) override { ++cancels; }
    std::vector<std::string> records;
    std::vector<ProgressInfo> full;
    int cancels = 0;
};

// A batch context that is a commit and takes reboot requests.
class Context : public CommitImpl, public virtual RebootHandler {
    PROCESSOR_IMPLEMENTS(Commit, RebootHandler, Progress)
public:
    void RequestReboot() override { ++reboots; }
    int reboots = 0;
};

inline AutoRef<Interface> AsInterface(Context* c) {
    return AutoRef<Interface>(AutoRef<Commit>(static_cast<Commit*>(c)));
}

}  // namespace BatchTest

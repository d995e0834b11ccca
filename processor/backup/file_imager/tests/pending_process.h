// A restore process whose run "wrote" the given files under temporary
// names, to judge what follows a run (the reboot question, the queue of
// replacements) on its own.
#pragma once

#include <utility>
#include <vector>

#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/string.h"

namespace ImagerTest {

class PendingProcess final : public DaProcessor::FileRestoreProcess {
public:
    using DaProcessor::FileRestoreProcess::FileRestoreProcess;
    Common::Error Run(const DaProcessor::ProgressRef& callback) override {
        for (const auto& [written, final_path] : files) pending_.emplace_back(written, final_path);
        return Finish(callback);
    }
    void Cancel() override {}
    std::vector<std::pair<Processor::String, Processor::String>> files;
};

}  // namespace ImagerTest

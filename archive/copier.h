// Copying a whole folder tree (the contents of a mounted image, say) into a
// target folder under the restorer's rules: files landing in folders that
// existed are written under temporary names and renamed at commit (removed
// again on cancel), a full target switches to immediate mode, every
// failure goes to the callback, and a source name that does not name
// exactly one entry is refused (0x40009) instead of being joined to the
// target. While the copy runs, a thread of its own adds up the size of the
// source tree for the progress total.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/restorer.h"
#include "processor/plain_thread.h"

namespace Archive {

// The sum of the sizes of the files below a folder, on a thread of its
// own over a directory object of its own. The sum is handed over once,
// when it is complete; the owner takes it on its own thread, so the
// progress total is never shared with the calculator.
class DirSizeCalculator {
public:
    explicit DirSizeCalculator(i_dir* source);
    // Stops the thread and waits for it.
    ~DirSizeCalculator();
    DirSizeCalculator(const DirSizeCalculator&) = delete;
    DirSizeCalculator& operator=(const DirSizeCalculator&) = delete;
    // True (with the sum) once the sum is complete.
    bool Take(uint64_t& total) const;
    // Waits for the thread to end.
    void Wait();

private:
    static uint32_t Main(void* self);
    uint64_t Sum(i_dir* directory, uint32_t depth);

    Processor::Plain::ThreadHandle thread_ = nullptr;
    std::unique_ptr<i_dir> directory_;
    std::atomic<uint64_t> sum_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
};

class Copier final : public ActivityImpl<RestoreContext> {
public:
    // Nothing is owned.
    Copier(i_dir* source, rio_dir* target, uint32_t options, RestoreCallback* callback);
    Common::Error Run() override;
    uint64_t GrandTotal() const { return grand_total_; }

private:
    // The run's work and its steps raise their errors.
    void CopyAll(RestoreContext& context, DirSizeCalculator& sizes);
    void CopyEntry(RestoreContext& context, i_dir* source, i_dir::iterator* entry, rio_dir* target,
                   uint32_t options, bool existed);
    void CopyData(RestoreContext& context, i_dir* source, i_dir::iterator* entry, rio_dir* target,
                  uint32_t options, std::u16string& written, i_dir::iterator* existing,
                  bool& skipped);

    i_dir* source_;
    rio_dir* target_;
    uint32_t options_;
    RestoreCallback* callback_;
    uint64_t grand_total_ = 0;
    // Folders made by the copy get their times after the commit.
    std::vector<FolderTime> folder_times_;
};

std::unique_ptr<Copier> CreateCopier(i_dir* source, rio_dir* target, uint32_t options,
                                     RestoreCallback* callback);

}  // namespace Archive

// The adapter between the archive container's callbacks and the
// operations' progress: names and percentages become progress records, a
// failed item becomes a question (retry, ignore, cancel) put through the
// callback's messenger, deferred replacements go to the caller's list, and
// volume roots are resolved by the caller's resolver.
//
// Rules:
// - A cancelled operation (0x4000f) is never asked about: the answer is
//   stop.
// - Without a messenger nothing can be asked: the failure is traced and
//   the answer is stop.
// - An Ignore All answer to a permission failure (0x170001) is remembered
//   for the rest of the run; other failures are still asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/backuper.h"
#include "archive/restorer.h"
#include "processor/backup/file_archive.h"

namespace DaProcessor {

class ArchProgress final : public ::Archive::BackupCallback, public ::Archive::RestoreCallback {
public:
    // pending may be null; the resolver is taken.
    ArchProgress(ProgressRef callback, PendingReplacements* pending,
                 std::unique_ptr<RestorerResolver> resolver);

    void ShowText(const std::u16string& text) override;
    void ShowPercent(int percent) override;
    int32_t OnBackupError(i_dir* directory, const file_identifier* entry,
                          const Common::Error& error) override;
    int32_t OnRestoreError(void* argument, const std::u16string& path,
                           const Common::Error& error) override;
    bool AddPendingReplacement(ro_dir* directory, const std::u16string& written,
                               const std::u16string& final_name) override;
    i_dir* Resolve(const std::vector<uint8_t>& text, ::Archive::Version version,
                   Common::Error* error) override;

    // The question of one failure: 0 stop, 1 retry, 2 skip.
    int32_t Ask(const Processor::String& caption, const Common::Error& error,
                const Processor::String& text, bool retry, bool* ignore_all);

private:
    ProgressRef callback_;
    PendingReplacements* pending_;
    bool ignoreAllPermissions_ = false;
    std::unique_ptr<RestorerResolver> resolver_;
};

// The folder path of a directory as the file layer gives it, with a
// separator at its end (empty when it has none).
Processor::String DirectoryPathText(file_object* directory);

}  // namespace DaProcessor

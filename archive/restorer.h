// Restoring the files of one pit (or, through the copier, of any folder
// tree) into a target folder.
//
// Safety rules of every restore:
// - Nothing is written outside the target folder: every name below the top
//   level must name exactly one entry (is_confined_entry_name) or the item
//   fails with 0x40009 and is put to the user; a top-level name stored as a
//   path is placed under its cleaned display name. Hard links are made only
//   between paths built from such names below the top target.
// - Files that would replace existing ones are written under temporary
//   names and renamed when the run commits; a cancel removes them again and
//   leaves the originals as they were.
// - A target that runs full commits the pending renames at once and renames
//   every later file as soon as it is written (immediate mode).
// - A split file comes back whole from its chunk records or fails with
//   0x4000e; it is never restored empty.
// - Every failure is put to the callback as retry, ignore or abort.
// - New plain files of the local file system are written by several
//   threads (restore_writers.h) while the walk goes on in order; a
//   writer's failure is put to the callback like any other, and nothing
//   is committed, linked or given its folder time before every writer is
//   done.
//
// Inside, errors are raised (archive/errors.h); Run answers the first one
// that ends the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/activity.h"
#include "archive/header.h"
#include "archive/record_reader.h"
#include "archive/restore_writers.h"
#include "archive/shared_view.h"
#include "file/deferred_flush.h"
#include "file/dir.h"

namespace Archive {

// RestoreOptionFlags.
namespace RestoreOption {
constexpr uint32_t OriginalLocation = 0x1;
constexpr uint32_t SkipSecurity = 0x2;
constexpr uint32_t RenewTimes = 0x4;
constexpr uint32_t OnlyOlder = 0x8;
constexpr uint32_t Never = 0x10;
}  // namespace RestoreOption

namespace RestoreAnswer {
constexpr int32_t Abort = 0;
constexpr int32_t Retry = 1;
constexpr int32_t Ignore = 2;
}  // namespace RestoreAnswer

class RestoreCallback : public Progress {
public:
    // path: the item or target name the error is about.
    virtual int32_t OnRestoreError(void* argument, const std::u16string& path,
                                   const Common::Error& error) = 0;
    // True when the caller takes over replacing final by written later.
    virtual bool AddPendingReplacement(ro_dir*, const std::u16string&, const std::u16string&) {
        return false;
    }
    // The folder that a volume root's text names, owned by the caller.
    virtual i_dir* Resolve(const std::vector<uint8_t>&, Version, Common::Error*) { return nullptr; }
};

// name with ':' made '_', then '~' and 8 random characters of
// "0123456789ABCDEFGHIJKLMNOPQRSTUV".
std::u16string MakeTempName(const std::u16string& name);

class RestoreContext;

// A folder made by a restore or a copy, whose time is set at the end.
struct FolderTime {
    std::unique_ptr<rio_dir> parent;
    std::u16string name;
    int64_t time;
};

// The end of a restore or copy run over its context. A run that was not
// cancelled (or failed with more than the cancel) raises its error, else
// the commit's; after a commit that succeeded the folders get their times,
// innermost first: times are the last thing, so a target that keeps none
// loses nothing else. A cancelled run is rolled back and raises the cancel
// (0x4000f).
void FinishRestoreRun(RestoreContext& context, const Common::Error& error,
                      std::vector<FolderTime>& folder_times);

class RestoreContext final : public Slider {
public:
    // target is not owned (the context keeps reopened views of it).
    RestoreContext(Version version, rio_dir* target, RestoreCallback* callback,
                   const uint64_t* grand_total);
    ~RestoreContext() override;

    int32_t on_error(void* item, const char16_t* path) override;
    int32_t Ask(void* argument, const std::u16string& name, const Common::Error& error);
    i_dir* Resolve(const std::vector<uint8_t>& text, Common::Error* error);

    // These raise their errors.
    void QueueRename(rio_dir* directory, const std::u16string& written,
                     const std::u16string& final_name, uint64_t done);
    // Paths relative to the top target, their components joined with its
    // separator; both are made of confined names.
    void QueueLink(const std::u16string& first, const std::u16string& link, uint64_t done);
    void SwitchToImmediate();
    bool Immediate() const { return immediate_; }
    void Commit();
    // Removes what was written under temporary names; never fails.
    void Rollback();
    uint64_t Done() const { return done_count_; }
    void NoteDone(uint64_t n) { done_count_ = n; }
    rio_dir* Top() const { return top_.get(); }
    Version PitVersion() const { return version_; }

private:
    struct Rename {
        std::u16string written, final_name;
        std::unique_ptr<rio_dir> directory;
        uint64_t done;
    };
    struct Link {
        std::u16string first, link;
        uint64_t done;
    };
    void CommitPhases();
    void CommitRename(Rename& record);
    void RenameReplacing(rio_dir* directory, const std::u16string& from, const std::u16string& to);

    RestoreCallback* callback_;
    std::vector<Rename> renames_;
    std::vector<Link> links_;
    std::unique_ptr<rio_dir> top_;
    bool immediate_ = false;
    Version version_;
    uint64_t done_count_ = 0;
};

class Restorer final : public ActivityImpl<RestoreContext> {
public:
    // The whole slot (its children) into target. archive and target are
    // not owned.
    Restorer(Version version, const Header::Slot& slot, ri_file* archive, rio_dir* target,
             uint32_t options, RestoreCallback* callback);
    // Only the items that the selection directory lists (matched by name,
    // level by level below the slot).
    Restorer(Version version, const Header::Slot& root, ri_file* archive, rio_dir* target,
             uint32_t options, i_dir* selection, RestoreCallback* callback);
    ~Restorer() override;

    // Restores every item, then syncs every file system written to: the run
    // succeeds only once all it restored is on the disk, and a failure of
    // that final sync fails it.
    Common::Error Run() override;
    // The final sync (tests put a double in place).
    void ReplaceFlush(std::unique_ptr<deferred_flush> flush) { flush_ = std::move(flush); }
    // The threads that write plain files (see restore_writers.h); 0: every
    // file is written by the walking thread. By default one per processor,
    // at most 8.
    void SetWriters(uint32_t writers) { writers_ = writers; }
    uint64_t GrandTotal() const { return grand_total_; }
    const Header::Slot& Slot() const { return *slot_; }
    // Whether the run switched to immediate mode (a full target).
    bool WentImmediate() const { return GetContext() && GetContext()->Immediate(); }

private:
    // The run's work and its steps raise their errors.
    void RunItems();
    struct ItemJob {
        const Header::Item* item;
        rio_dir* target;
        std::u16string relative;  // the target's path below the top target
        uint32_t options;
        bool existed;
        bool top;
        // In a folder the run made (with writers): the names of the items
        // met there so far, so that a second item of one name waits for
        // the writers and is restored in order.
        std::unordered_set<std::u16string_view>* names = nullptr;
    };
    void Select(const Header::Slot& from, Header::Slot& to, i_dir* selection);
    void RestoreItem(RestoreContext& context, const ItemJob& job);
    // hand: the folder view a new plain file goes to the writers with
    // (Handable), else null.
    void RestoreData(RestoreContext& context, const ItemJob& job, std::u16string& written,
                     const std::u16string& target_name, i_dir::iterator* existing,
                     std::unique_ptr<rio_dir>& hand, bool& linked, bool& skipped);
    void RunRestore(RestoreContext& context, rio_dir* target, const ItemJob& job,
                    const std::u16string& written, bool split, bool clear_errors, bool& ignored);
    // Whether the item is a new plain file that the writers write: not
    // looked up by the walker (the worker looks), see restore_writers.h.
    bool Handable(RestoreContext& context, const ItemJob& job, const std::u16string& written,
                  const std::u16string& target_name) const;
    // A handed file whose name the worker found taken, restored in order
    // under the rules for an existing entry.
    void RestoreFound(RestoreContext& context, WriteJob& job);
    // A worker's restore of one file: its failure is kept with the job, as
    // the workers answer no questions.
    Common::Error WriteFile(CachedFile& cache, WriteJob& job);
    // A file that failed on a worker, put to the callback in order.
    void Settle(RestoreContext& context, WriteJob& job);
    void SettleFailed(RestoreContext& context);

    const Header::Slot* slot_;
    std::unique_ptr<Header::Slot> holder_;
    uint64_t grand_total_ = 0;
    // The archive is read by the walker and by the writers, each through a
    // view of its own.
    ri_file* archive_;
    std::mutex archive_lock_;
    SharedView archive_view_;
    CachedFile cache_;
    uint32_t writers_;
    std::unique_ptr<RestoreWriters> pool_;
    rio_dir* target_;
    uint32_t options_;
    RestoreCallback* callback_;
    std::map<uint32_t, std::u16string> links_;
    Version version_;
    // Folders made by the run get their times once nothing is added to
    // them any more (after the commit's renames and links).
    std::vector<FolderTime> folder_times_;
    std::unique_ptr<deferred_flush> flush_;
};

}  // namespace Archive

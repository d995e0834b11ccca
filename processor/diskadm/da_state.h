// The process-wide record of the disk-administration layer and the helpers
// its parts share. Only the layer's own files include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/error.h"

class da_computer;
class stddisk;
class holder;

namespace DaProcessor {

// One entry of the parameter stack. A saved holder (60) keeps the holder's
// id beside the reference, so that it is restored by id after the planned
// layout was rebuilt and the old holder objects are gone.
struct StackEntry {
    uint32_t id = 0;
    da_value saved = 0;
    uint32_t holder_id = 0;
};

struct HolderSnapshot;

// One node of the operation list (filled by the listing replay): the
// command's code, the holder as it was before and as it will be after, and
// the command's own word (passes of a wipe, the last sector of a clear).
struct OperationNode {
    uint32_t code = 0;
    uint64_t duration = 0;
    uint32_t reboot_count = 0;
    da_value parameter = 0;
    std::shared_ptr<const HolderSnapshot> before;
    std::shared_ptr<const HolderSnapshot> after;
    std::shared_ptr<const HolderSnapshot> extra;
    bool from_image = false;
    uint32_t passes = 0;
    da_value user_before = 0;
    da_value user_after = 0;
};

struct da_state {
    // Desired file-system parameters.
    uint32_t desired_fs = 0;
    uint8_t desired_block = 0;
    uint16_t desired_boot = 0;
    uint8_t desired_fats = 0;
    uint16_t desired_root16 = 0;
    uint8_t block128 = 0;
    uint32_t inode_bytes = 0;
    uint32_t option_values = 0;
    uint32_t option_mask = 0;
    uint8_t nofit = 0;
    uint8_t bigend = 0;
    uint32_t undelete = 0;

    // Journal and mode words.
    uint32_t replay_kind = 0;
    uint8_t tmp = 1;
    uint8_t commit = 0;  // real mode: the journal is carried out on the disks
    // Listing mode: 1 or 2 while the journal is replayed to fill the
    // operation list (2 also asks for a duration per entry).
    uint8_t listing = 0;
    uint32_t last_error = 0;
    Common::Error resizer_error;

    // Selection (by id: the objects themselves may be rebuilt).
    uint32_t disk_id = 0;
    uint32_t holder_id = 0;
    // The holder object as last seen, checked against the model (and its id,
    // or for holders without an id its place) before every use.
    holder* holder_ptr = nullptr;
    uint64_t holder_start = 0;
    uint64_t holder_size = 0;
    da_value user_property = 0;
    // Handed to the user-property hooks unchanged (the host's own word).
    void* user_property_context = nullptr;
    int32_t computer_id = 0;
    uint32_t flags = 0;
    uint8_t consistency = 0;
    int32_t archive_pit = -1;
    uint8_t easy_vol_show = 0;
    uint8_t op_mode = 0;
    size_t op_current = 0;  // 1-based; 0 none
    uint8_t op_part = 0;
    uint8_t op_merge = 0;
    uint8_t original = 0;
    uint8_t backup_op_mode = 0;

    // Option words.
    uint32_t trace_disk = 0;
    uint32_t trace_sector = 0;
    uint8_t no_relock = 0;
    uint8_t replayed = 0;
    uint32_t deact_part = 0;  // holder id
    uint32_t reboot_word = 0;

    std::vector<OperationNode> operations;

    // Recorded parameter writes (ids 93 to 122).
    uint8_t store_resizes = 0;
    uint8_t recorded_flag[122 - 93 + 1] = {};
    da_value recorded_value[122 - 93 + 1] = {};

    std::vector<StackEntry> stack;  // top is back()

    // Planned holder parameters written outside an operation context.
    uint64_t desired_begin = 0;
    uint64_t desired_size = 0;
    uint8_t primary = 0;

    // File operations {kind (55 or 56), holder id, path} met during a replay
    // or a commit, carried out by 15 "file_start".
    struct FileOperation {
        uint32_t kind = 0;
        uint32_t holder_id = 0;
        std::u16string path;
    };
    std::vector<FileOperation> file_operations;

    // Per-computer user words (136), by computer id.
    std::map<int32_t, da_value> computer_user_words;

    // Texts read that stay the layer's (valid until the next such read).
    std::u16string text_buffer;

    // Refresh prevention (161 raises it, 160 lowers it); da_refresh works
    // only while it is not above 0.
    int32_t refresh_prevent = 0;

    // Nesting of commands: the cancel flag is cleared only when an outermost
    // command (or a commit) starts, never by the sets made inside one.
    uint32_t command_depth = 0;
    // Browsing scopes (the selection saver, reading paths): while nonzero,
    // selection writes and the saver's pushes and pops are not journaled.
    uint32_t browse_depth = 0;
};

da_state& State();
std::atomic<uint8_t>& CancelFlag();
bool Initialized();
// The ids that move the selection (and the stack that saves it), not the
// plan: a journal of nothing else plans no change.
bool IsSelectionId(uint32_t id);

// The selection, looked up in the model each time.
da_computer* CurrentComputer();
stddisk* CurrentDisk();
holder* CurrentHolder();
// Makes the holder current (null: none); the disk selection stays.
void SetCurrentHolder(holder* h);
da_computer* FindComputer(int32_t id);
stddisk* FindDisk(uint32_t id);
// A disk's id (its disk-model number) and number (1-based position).
uint32_t DiskId(const stddisk* d);
holder* FindHolderOnDisk(stddisk* d, uint32_t id);
holder* FindHolderAnywhere(uint32_t id, stddisk** disk_out = nullptr);
// Whether the holder object is in the model now (and on which disk).
bool HolderInModel(const holder* h, stddisk** disk_out = nullptr);
// Every holder of a disk (flat list), in order.
std::vector<holder*> HoldersOf(stddisk* d);

void SetError(uint32_t code);
// Hands a text to the caller in the layer's text buffer.
da_value KeepText(const std::u16string& text);

// Re-initialisation of the layer (journal, stack, planned view).
void Reinitialise();

// The holder id texts.
std::u16string ComputerText(da_computer* c);
std::u16string DiskText(stddisk* d);
std::u16string HolderText(holder* h);
// Parses an id text and selects what it names, down to `depth` (1 computer,
// 2 disk, 3 partition, 0 as deep as the text goes). Answers the id the
// selection is journaled under (41, 49 or 61) and its value through *id_out
// and *value_out; sets the last error as the rules of the text say.
bool SelectByText(const std::u16string& text, uint32_t depth, uint32_t* id_out,
                  da_value* value_out);

}  // namespace DaProcessor

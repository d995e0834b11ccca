// Native batch text: the portable form of a planned disk operation. The
// state section describes the disks and partitions the plan starts from,
// the command section holds the journal's commands; reading it on another
// run (or another machine state) finds the same disks and partitions again
// and rebuilds the journal on them.
//
// Layout (ASCII; tokens separated by any byte below 33 or by "="):
//   [state]
//   version 1
//   id_new <the disk model's next free holder id>
//   computer <id>
//   disk <id> <number> <identity key>          (or: easy_volumes <id>)
//   <holder id> <type> <first sector> <size> <letter or *> <lock> <state>
//   (on the easy-volume disk: <holder id> <volume GUID in letters> <letter> <lock> <state>)
//   lock_mbr
//   archive <id>                               (an archive computer the plan reads from)
//   disk <id> <number> <archive key>
//   <holder id or 0> <type> <first sector> <size> <letter or *> <item> <state>
//   trace <disk> <sector>
//   select <computer> <disk> <holder>        (the selection the journal starts from)
//   [commands]
//   <parameter name> [<value>]               (one line per journal node)
//   made <count> <holder id>...               (after a command that made holders:
//                                             the ids the text's later commands
//                                             name them by; older texts have none)
//   commit
//
// Numbers are 64-bit decimal (read also as "0x" hexadecimal), so a text reads
// the same on 32-bit and 64-bit builds. Raw bytes are letters, two per byte,
// high nibble first, 'a' + nibble; a UTF-16 text is four letters per unit.
//
// Reading checks the whole text before it changes anything: a malformed
// text is refused with its reader code and no command of it runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/error.h"

namespace DaProcessor {

// Results of the writer and the reader.
namespace BatchCode {
enum : uint32_t {
    kOk = 0,
    kNoComputer = 1,       // no computer to describe
    kManyComputers = 2,    // planned changes on more than one computer
    kNoLongerMatches = 3,  // the plan no longer matches the disks
    kEmpty = 4,            // empty text
    kVersion = 5,          // missing or unknown version
    kNoDisk = 6,           // partition data without a disk
    kLockedMissing = 7,    // a locked partition of the text is missing
    kNoState = 8,          // no state section
    kFsPrepare = 9,        // a file-system preparation failed
    kBadDiskId = 10,       // bad or duplicate disk id
    kLockFailed = 11,      // a partition could not be locked
    kBadBlock = 12,        // a block's length word disagrees with its data
    kNumberTooLarge = 13,  // a number does not fit its field
    kIdCollision = 14,     // a holder or computer id repeated, zero or not below id_new
    kMalformed = 15,       // a token that is not what its place needs
    kTruncated = 16,       // the text ends inside a line or a command
};
constexpr uint32_t kLast = kTruncated;
}  // namespace BatchCode

// The message of a code ("" for an unknown one).
const char* BatchCodeText(uint32_t code);

// The largest block (66, 79) a text may carry, length word included.
constexpr uint32_t kMaxBatchBlock = 1u << 20;

// Letters of raw bytes and back. Decoding accepts only 'a' to 'p' and an
// even count.
std::string BatchLetters(const uint8_t* data, size_t size);
bool BatchBytes(std::string_view letters, std::vector<uint8_t>* out);

// One command of a parsed text, its value decoded.
struct BatchCommandLine {
    uint32_t id = 0;
    da_value number = 0;        // the value of a command without data
    std::u16string text;        // 55, 56, 67, 76, 77, 109
    std::vector<uint8_t> data;  // 62 (64 bytes), 66 and 79 (length word included)
    // The ids of the holders the command made, as the text's later
    // commands name them (its "made" line; empty without one).
    std::vector<uint32_t> made;
};

struct BatchHolderLine {
    uint32_t id = 0;
    bool easy = false;
    uint8_t type = 0;
    uint64_t first = 0;
    uint64_t size = 0;
    std::array<uint8_t, 16> guid{};
    char letter = '*';
    uint32_t lock = 0;
    uint32_t item = 0;  // on an archive computer: the archive item index
    uint32_t state = 0;
};

struct BatchDiskLine {
    bool easy = false;
    bool archive = false;
    uint32_t id = 0;
    uint32_t number = 0;
    uint64_t key = 0;
    bool lock_mbr = false;
    int32_t computer = 0;  // the text's id of the computer it follows
    std::vector<BatchHolderLine> holders;
};

// A text as read, every value checked.
struct BatchPlan {
    bool has_version = false;
    bool has_id_new = false;
    uint32_t id_new = 0;
    bool has_computer = false;
    bool archive = false;
    int32_t computer = 0;
    bool has_archive = false;
    int32_t archive_computer = 0;  // the text's id of the archive computer
    std::vector<BatchDiskLine> disks;
    bool has_trace = false;
    uint32_t trace_disk = 0;
    uint32_t trace_sector = 0;
    bool has_select = false;
    uint32_t select_computer = 0;
    uint32_t select_disk = 0;
    uint32_t select_holder = 0;
    bool has_commands = false;
    std::vector<BatchCommandLine> commands;
    bool has_commit = false;
};

// Parses and checks a text; 0 or the reader code. Touches no state.
uint32_t ParseBatchText(std::string_view text, BatchPlan* plan);

// Writes the current plan (the layer's journal over the layout it starts
// from) into out. With keep the journal stays (check sections dropped),
// without it the layer is re-initialised. Answers the code.
uint32_t da_write_batch(std::string& out, bool keep);

// Reads a text, rebuilds the journal of its plan on the current model and
// answers the code; *kept (when given) receives an error the reader kept.
// archive: the archive computer the text's archive section reads from (the
// one its operation opened); 0: the only open archive computer on which the
// section's disks and partitions are found — a text that fits several is
// refused (kNoLongerMatches) rather than read from the first.
uint32_t da_read_batch(std::string_view text, Common::Error* kept = nullptr, int32_t archive = 0);

}  // namespace DaProcessor

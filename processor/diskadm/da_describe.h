// Operation descriptions: the numbered list of the pending operations that
// the user confirms and the commit walks ("Operation 2 of 5", a title,
// detail lines with old and new values). One process-wide list with a
// cursor; no lock: the builder and the cursor run on the thread that uses
// the administration layer (the commit holds its own lock around them).
//
// Every value put into a template (labels, system names, type and
// file-system texts, disk and letter texts, sizes, titles) loses U+F800
// and then stands in a U+F800 pair of its own: a label read from a foreign
// file system shows as plain text and never becomes mark-up.
#pragma once

#include <cstdint>

#include "processor/nls/size_format.h"
#include "processor/string.h"

namespace DaProcessor {

struct DescriptionEntry {
    DescriptionEntry* next = nullptr;
    DescriptionEntry* previous = nullptr;
    Processor::String text;
    Processor::String title;
    uint32_t operation_code = 0;
    uint32_t weight = 0;
};

// The values of one view of a pending operation.
struct DescribeView {
    uint32_t disk = 0;
    uint32_t archive = 0;
    uint32_t fs = 0;
    uint32_t primary = 0;
    uint32_t cylinder_bytes = 0;
    uint32_t start_cylinder = 0;
    uint32_t end_cylinder = 0;
    uint32_t hidden = 0;
    uint8_t type = 0;
    Processor::String type_text;
    Processor::String disk_text;
    uint16_t letter = 0;
    Processor::String letter_text;
    Processor::String system_name;
    bool system_name_mode = false;
    Processor::String fs_name;
    Processor::String label;
    double size = 0;
    double block = 0;
    uint32_t fats = 0;
    uint32_t inode_bytes = 0;
    uint32_t root_entries = 0;
    bool volume = false;
    bool second_is_partition = false;
    uint32_t user_word = 0;
};

// The template kinds.
enum class DescribeKind : uint8_t { kHeader, kDisk, kMerge, kSplit, kGeneral };

struct DescribeChoice {
    uint32_t title = 0;  // catalogue number, 0: no title
    DescribeKind kind = DescribeKind::kGeneral;
    bool passes = false;
    bool fallback = false;
};

// The title and template kind of an operation code from its three views.
DescribeChoice da_describe_title(uint32_t code, uint64_t parameter, const DescribeView (&v)[3]);

// Catalogue texts: the catalogue's, else the built-in one.
Processor::String DescribeMessage(uint32_t n);

// The disk text of a volume from the disk numbers of its location records
// (0: neither reference nor number): "*" without records.
Processor::String DiskListText(const uint32_t* numbers, uint32_t count);
// "D:" for a letter from C to Z, "-" otherwise.
Processor::String DescribeLetterText(uint32_t letter);

// Formats one entry text: template n with the arguments; string arguments
// from first_text on are inserted as protected plain text.
Processor::String DescribeFormat(uint32_t n, const Processor::Variant* args, uint32_t count,
                                 uint32_t first_text);

// operations_after: steps of the same run that follow the layer's plan
// but are no operations of its journal (a restore's install step): they
// count in every entry's "of N", and the caller lists them itself. The
// list and its cursor keep the journal's entries only.
void da_describe_operations(uint32_t cursor_index, uint8_t backup_mode,
                            uint32_t operations_after = 0);
DescriptionEntry* da_describe_first();
void da_describe_next();
void da_describe_previous();
void da_describe_seek(uint32_t index);
uint32_t da_describe_entry_text(const DescriptionEntry* entry, Processor::String& out,
                                uint8_t title);
uint32_t da_describe_current_text(Processor::String& out);
uint32_t da_describe_current_title(Processor::String& out);
uint32_t da_describe_current_code();
uint32_t da_describe_entry_count();
uint32_t da_describe_cursor_index();
uint32_t da_describe_weight_before();
uint32_t da_describe_total_weight();
uint32_t da_describe_weight_scale();
void da_describe_clear();
void da_describe_set_clear_flag(uint8_t value);
Processor::String da_describe_format_size(Processor::SizeFormat& formatter, double value,
                                          uint32_t unit);

// Appends an entry at the tail (the builder's step; tests build lists).
void da_describe_append(const Processor::String& text, const Processor::String& title,
                        uint32_t code, uint32_t weight);
// The builder's last steps: the weight scale from the duration sum, the
// count (with the operations after) put in for "%??", the weights scaled
// and summed.
void da_describe_finish(double duration_sum, uint32_t operations_after = 0);

}  // namespace DaProcessor

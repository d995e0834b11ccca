// The disk-administration layer: the one door through which the GUI, the
// scripts and the archive operations reach the storage. Everything is
// addressed by parameter id (da_param_ids.h): da_get_param reads a value,
// da_set_param changes one or runs a command. Failures are reported only
// through the last-error word (148 "error"); a failed call answers 0 and
// never throws. Inside the layer errors are Common::Error values, thrown and
// caught as in every library; each call turns its failure into the word in
// one place, with a code of the one table (da_last_error.h).
//
// Values are 64-bit: they carry sector counts and positions of disks past
// 2 TiB and, where an id says so, pointers (texts, labels, blocks, objects).
//
// Data handed to da_set_param (texts for 55, 56, 67, 76, 77, 109, 82-84 and
// 174, the 64-byte label of 62, the length-prefixed blocks of 66 and 79) is
// made with the da_make_* functions below and taken over by the layer: a
// journaled command's data belongs to its journal node, a command that is
// not journaled frees it; the caller never frees it. Id texts read from 82,
// 83, 84 and 174 are new texts the caller frees with da_free_text; the other
// texts read (model, device names, error texts) stay the layer's and are
// valid until the next such read.
//
// The calls are not locked: callers serialise them. The one exception is a
// write of 135 "cancel_flag", which any thread may make at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_names.h"

class da_computer;
class emulated_source;

using da_value = uint64_t;

namespace DaProcessor {
struct PartitionParameters;
}

// Flag bits of da_init.
namespace DaInit {
// The commit's computer check takes dynamic disks (scheme code 0x42) as
// supported.
constexpr uint32_t kAcceptDynamic = 0x10;
constexpr uint32_t kJournal = 0x100;  // journal commands (else "tmp" is set)
constexpr uint32_t kNoLocal = 0x200;  // do not bring up the local computer
}  // namespace DaInit

void da_init(uint32_t flags);
bool da_is_initialized();
uint32_t da_get_flags();
void da_shutdown();
// Bit 1: the model changed; bit 2: planned changes were dropped and the
// layer re-initialised.
uint32_t da_refresh();
// Discards the command journal and its cursor and rebuilds the planned
// layout from the disks (a dialog that commits starts from the disks as they
// are, never from plans another left behind); 0.
uint32_t da_reset_journal();

da_value da_get_param(uint32_t id);
// The number a person knows a disk by (its 1-based place among its computer's
// disks) for the disk-model id the disk layer's questions carry; the id
// itself when no disk has it. Ids keep growing over rescans, places do not.
uint32_t da_disk_number_of(uint32_t disk_id);
da_value da_set_param(uint32_t id, da_value value);
da_value da_holder_get_param(uint32_t id, const DaProcessor::PartitionParameters* d);

// Where 72 "open_emulated" takes its planned layout from; the host program
// (or a test) installs the maker. Without one, 72 fails with error 19.
using EmulatedSourceMaker = std::unique_ptr<emulated_source> (*)();
void da_set_emulated_source_maker(EmulatedSourceMaker maker);
// A maker over image files (the emulated computer's disks, in this order).
void da_use_emulated_images(std::vector<std::string> paths);

// Data of the commands that take a pointer.
da_value da_make_text(const std::u16string& text);
da_value da_make_text(const char* ascii);
std::u16string da_text(da_value v);
void da_free_text(da_value v);
da_value da_make_label(const uint8_t (&label)[64]);
// A block whose first 32-bit word (little-endian) is its total length.
da_value da_make_block(const std::vector<uint8_t>& payload);
// Frees the data of a command id (no-op for ids without data).
void da_free_data(uint32_t id, da_value v);
bool da_id_carries_data(uint32_t id);

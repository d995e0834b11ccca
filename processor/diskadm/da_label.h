// Volume labels as texts: the 64-byte label block of parameter 62 "label"
// holds as many meaningful bytes as the file system's label field (16 for
// the ext, reiser and jfs family, 12 for xfs, 11 for hpfs and FAT, 64 bytes
// = 32 UTF-16 units for NTFS, none otherwise). Reading drops trailing
// blanks and control bytes; writing fills the field and never runs past it.
#pragma once

#include <cstdint>

#include "processor/string.h"

// Bytes of the label field of a file-system code.
uint32_t da_label_size(uint32_t fs);
// Decodes a label block (null: the selected holder's, from 62) of file
// system fs (0: the selected holder's, from 105) into at most capacity
// units; a zero unit follows when there is room. Answers the label's units.
uint32_t da_read_label(char16_t* out, uint32_t capacity, const uint8_t* block, uint32_t fs);
uint32_t da_read_label_text(Processor::String& out, const uint8_t* block, uint32_t fs);
// Encodes the label into a new block and sets 62 "label" to it; nothing
// happens on a file system without a label.
void da_write_label(const char16_t* units, uint32_t count);
void da_write_label_text(const Processor::String& text);
// The block da_write_label would set, for a file system (false: no label).
bool da_encode_label(uint8_t (&block)[64], const char16_t* units, uint32_t count, uint32_t fs);

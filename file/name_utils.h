// Small name utilities shared by the drivers and the archive: volume display
// names, the Windows file-name rules, the file-name code page, case mapping,
// the archive time option, folder-tree removal, and the check that keeps a
// name from outside (an archive, a script, a peer) inside its target folder.
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "processor/string.h"

// Removes the characters that names may not hold: 0x01 to 0x1F and
// " * / : < > ? \ |, and 0x00 inside the string.
void strip_invalid_name_characters(Processor::String& text);

// The name under which a volume appears when its contents are stored as a
// folder: the secondary name when it differs from the entry name, else the
// label (or "Drive" for a short name) followed by the entry name in
// parentheses. label may be null.
Processor::String volume_display_name(const char16_t* name, const char16_t* secondary,
                                      const char16_t* label);

// drive_mode: exactly a letter and ':'. Otherwise: no invalid character and
// at least one character that is neither a space nor '.'.
bool is_valid_file_name(const char16_t* text, bool drive_mode);

// A name that names exactly one entry of its folder: not empty, not "." or
// "..", no '/', no leading '\\' or drive prefix ("C:") and no "." or ".."
// part between backslashes (which folders with Windows rules take as
// separators). Names from
// archives, scripts and peers must pass it before they are joined to a
// target folder.
bool is_confined_entry_name(const char16_t* name);

// The code page of native file names that the conversions below use; null
// asks ICU for its default converter. Set it before the first conversion.
void SetFileNameCodePage(const char* name);

// Converts under the converter lock; 0 when the conversion fails or the
// result does not fit.
uint32_t text_to_code_page(uint8_t* buffer, uint32_t capacity, const Processor::String& text);
// On success replaces out; on failure leaves it and answers false.
bool text_from_code_page(Processor::String& out, const uint8_t* bytes, uint32_t count);

// Case mapping with the default locale, in place.
void text_to_lower(Processor::String& text);
void text_to_upper(Processor::String& text);

void set_archive_time_option(bool on);
bool archive_time_option();

// Removes the folder and everything below it without recursion. Entries of
// other folder kinds (device folders and the like) are left alone, and so
// are their parents; single failures are not reported.
void remove_folder_tree(rio_dir* folder);

// boot.ini of the NT loader read and rewritten: its entries (the section
// "operating systems"), the default entry and the timeout of the section
// "boot loader", and their kept copies ("qorvanedefault", "qorvanetimeout")
// that a restore puts back later.
//
// Rules:
// - The file is kept as one narrow text, byte for byte: line ends, blank
//   lines, comments, unknown sections and the loader options after an
//   entry's title are never touched by an edit of something else.
// - Each edit operation writes the file once, at its end, through
//   replace_file (os_enum/file_replace.h): the new text goes into a
//   temporary file that then takes boot.ini's name, and the attribute word
//   is set back. On failure the old boot.ini stays byte for byte, the text
//   in memory stays as the file is, and the edit answers false.
// - ARC numbers that do not fit 32 bits are unreadable; a BIOS disk number
//   outside 0x80-0xFF is refused; signatures are written as eight upper-case
//   hexadecimal digits, other numbers in plain decimal.
#pragma once

#include <memory>

#include "products/ordo/os_enum/nt_boot_entry.h"

class rio_dir;

namespace ordo::bootini_parser {

// A parser of the folder's boot.ini, or null when there is no folder or the
// file cannot be opened for reading.
std::unique_ptr<nt_boot_parser> open(rio_dir* folder);

}  // namespace ordo::bootini_parser

// Rewriting a file of a folder all or nothing, for the files whose cut copy
// leaves a system unbootable (boot.ini, msdos.sys, loader files).
//
// Rules:
// - The new contents go into a temporary file of the same folder
//   (its name's stem + ".~NW"), which is flushed and closed before the old file is
//   touched; the temporary file then takes the old one's name.
// - A folder that renames nothing over an existing name gets the old file
//   set aside (name + ".old") first; the set-aside copy is removed only once
//   the new file has its name. A stop in between leaves the old file under
//   the set-aside name, which take_back_set_aside gives back its name.
// - The attribute word of the old file (read-only, hidden, system, ...) is
//   given to the new one; read-only, hidden and system are cleared on the
//   old file only after the new contents are safely written.
// - On any failure the old file stays byte for byte, the temporary file is
//   removed and the answer is false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class rio_dir;

namespace ordo {

// The attribute word of an entry of the folder, or none when there is no
// such entry.
std::optional<uint32_t> entry_attributes(rio_dir* dir, const std::u16string& name);

// Replaces the contents of the file `name` (which must exist) by `data`.
bool replace_file(rio_dir* dir, const std::u16string& name, std::string_view data);

// Writes `data` as a new file `name`, or replaces the existing one as above.
bool write_file(rio_dir* dir, const std::u16string& name, std::string_view data);

// Gives a file left under its set-aside name by an interrupted replace its
// name back; true when there was one and it was renamed.
bool take_back_set_aside(rio_dir* dir, const std::u16string& name);

}  // namespace ordo

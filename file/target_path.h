// Paths that an installed Windows system names itself ("System32\config",
// the folders of its INF search path, a file an INF includes), opened below
// one folder of that system and never outside it. Such a path comes from
// the system's own disk, so it is outside data.
//
// Rules:
// - A path is split at "\" and "/". Every component must be one plain
//   name: not empty, not "." or "..", not only dots and spaces (which
//   Windows folders shorten to "." or ".."), no ":" (a drive letter or a
//   stream) and no control character. Any other component refuses the
//   whole path, so a path never leads above the folder it starts in.
// - Each component is found without regard to case. A folder that compares
//   names with case (a local or kernel-mounted folder) is listed and the
//   entry whose name matches is taken, an exact match first; a symbolic
//   link there is never followed, since it may point anywhere on the host.
//   Other folders (the built-in drivers' Windows views) match names
//   themselves; the entry's own spelling is taken from their answer, so
//   that a file written back keeps its name.
// - Nothing is created. Errors the walked folders record are taken out of
//   them again: the base folder keeps none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/dir.h"

namespace TargetPath {

bool IsPlainComponent(std::u16string_view name);

// The components of a path; false (and parts unchanged) when the path is
// empty or a component is not a plain name.
bool Split(std::u16string_view path, std::vector<std::u16string>& parts);

// The name of the folder's entry that matches a plain name ignoring case,
// spelled as the folder holds it; none when there is no such entry (or it
// is a symbolic link of a local folder).
std::optional<std::u16string> FindName(i_dir* folder, std::u16string_view name);

// The folder the path names below base; null when the path is refused or a
// level is missing.
std::unique_ptr<rio_dir> OpenDirectory(rio_dir* base, std::u16string_view path);
std::unique_ptr<i_dir> OpenDirectory(i_dir* base, std::u16string_view path);

// The file the path names below base, open for reading; null when refused
// or missing.
std::unique_ptr<si_file> OpenFile(i_dir* base, std::u16string_view path);
std::unique_ptr<ri_file> OpenFile(rio_dir* base, std::u16string_view path);

}  // namespace TargetPath

// Walking a relative path of folders below a directory: the components of
// a path and the folder they lead to.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"

// The non-empty components of a path, either separator ('/' or '\')
// between them.
std::vector<std::u16string> PathComponents(const std::u16string& path);

// The folder of the first count components below root; null when one is
// missing, names no folder, or is "." or ".." (never walked, so that the
// walk stays below root).
std::unique_ptr<rio_dir> OpenFolderBelow(rio_dir* root, const std::vector<std::u16string>& parts,
                                         size_t count);

// Whether the path names a place on a share ("\\SRV\share\..."): such a
// path is resolved by a root as a whole, never walked name by name from it.
bool IsSharePath(const std::u16string& path);

// The folder a share path names, resolved through root's path lookup (a
// closing separator allowed). With create, a missing last folder is made
// in its parent. Null when the path does not resolve or the folder cannot
// be made; "." and ".." are never a last name.
std::unique_ptr<rio_dir> OpenShareFolder(rio_dir* root, const std::u16string& path, bool create);

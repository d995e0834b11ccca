// Where the pictures named in mark-up come from: members of the resource
// archive, and nothing else. A name is a relative member name; an empty
// name, an absolute path, a ".." step, a backslash or a NUL gives nothing,
// and no file of the local file system is ever opened for a name, so a
// text cannot make the GUI read a disk device or wait on a FIFO.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class zip_file;

// Whether the name can be a member name of the archive.
bool FXQIsPictureMemberName(const std::u16string& name);

// The member's bytes from the archive (null: the program's own resource
// archive); false when the name is refused, the member is missing, empty,
// larger than 64 MiB or unreadable.
bool FXQReadPictureMember(const std::u16string& name, std::vector<uint8_t>& bytes,
                          zip_file* archive = nullptr);

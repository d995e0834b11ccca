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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class rio_dir;
class ro_file;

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

// A file written piece by piece under a temporary name of its own (the
// name's stem + ".~W0" to ".~W9", the first one free); it takes its
// name (replacing an old file as replace_file does) only in finish, after
// the whole contents are flushed and read back at their full size. Gone
// unfinished, or failed at any step, it leaves the folder as it was: the
// old file (if any) byte for byte, no temporary file.
class replacing_writer {
public:
    enum class mode { replace, create, either };
    // None when the mode does not fit what the folder holds (replace: the
    // file must exist; create: it must not) or the temporary file cannot be
    // made. `owned` (may be null) is the folder, released with the writer.
    static std::unique_ptr<replacing_writer> open(rio_dir* dir, std::unique_ptr<rio_dir> owned,
                                                  const std::u16string& name, mode m);
    ~replacing_writer();
    replacing_writer(const replacing_writer&) = delete;
    replacing_writer& operator=(const replacing_writer&) = delete;

    // Appends bytes; false (and every later call false) on any failure.
    bool write(const void* data, size_t size);
    uint64_t written() const { return written_; }
    // Puts the new contents in place; true only when the file now holds
    // exactly what was written. Called once.
    bool finish();
    rio_dir* folder() const { return dir_; }
    const std::u16string& name() const { return name_; }

private:
    replacing_writer() = default;
    void abandon();

    std::unique_ptr<rio_dir> owned_;
    rio_dir* dir_ = nullptr;
    std::u16string name_, temporary_;
    std::optional<uint32_t> old_attributes_;
    std::unique_ptr<ro_file> file_;
    uint64_t written_ = 0;
    bool failed_ = false;
    bool done_ = false;
};

// Puts what the folder's volume still caches onto its disk; true also for
// a folder that keeps no cache.
bool flush_folder_volume(rio_dir* dir);

// The set-aside name of an entry (same stem rule as the rewrites).
std::u16string set_aside_name(const std::u16string& name);

}  // namespace ordo

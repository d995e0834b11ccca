// Files of a partition reached by path without mounting it: the detection
// asks whether a file exists, how large it is and what it holds; the boot
// repair rewrites small text files (msdos.sys, boot.ini) and copies loader
// files.
//
// Rules:
// - The partition's file system is opened on first use, only for FAT12/16,
//   FAT32 and NTFS; any other partition has no root folder and every answer
//   is false, 0 or none.
// - All objects of one partition share one opened volume: the first opens
//   it, the others take it; the last one to go releases it.
// - Paths are relative to the root, with backslashes between folders.
// - An empty file counts as absent (exists is false).
// - Every rewrite of an existing file (copy_file, copy_if_different and the
//   line edits) goes through replace_file/write_file: the old file stays
//   whole until the new one is complete. Nothing is deleted before the new
//   contents are safely written.
// - Writing streams (open_write, open_write_new, create_file) write under a
//   temporary name and take the file's name only in finish: a stream that
//   fails or is dropped unfinished leaves the old file whole.
// - Copies stream through a buffer of their own of at most 1,000,000 bytes,
//   whatever the file's size; comparisons read 64 KiB blocks.
// - replace_folder and copy_into_folder build the new tree beside the old
//   one and then switch names: a failure leaves the old folder whole.
// - Nothing throws: stream and folder failures are answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "products/ordo/os_enum/file_replace.h"

class i_dir;
class ri_file;
class rio_dir;

namespace ordo {

// Bytes moved per read and write of a copy.
constexpr uint32_t kCopyBlock = 1000000;

class partition_files {
public:
    explicit partition_files(uint32_t holder_id);
    partition_files(const partition_files& other);
    partition_files& operator=(const partition_files&) = delete;
    ~partition_files();

    uint32_t holder() const { return holder_; }
    // The root folder (owned by the object), or null.
    rio_dir* root_folder();

    bool exists(const std::u16string& path);
    uint64_t size(const std::u16string& path);
    // The first min(size, max) bytes; none when the file cannot be opened,
    // is empty or the read fails.
    std::optional<std::vector<uint8_t>> read_file(const std::u16string& path, uint64_t max);
    bool is_folder(const std::u16string& path);
    // The file version (major, minor) of a Windows executable by path.
    bool file_version(const std::u16string& path, uint32_t& major, uint32_t& minor);
    std::optional<uint32_t> attributes(const std::u16string& path);
    bool set_attributes(const std::u16string& path, uint32_t word);
    bool delete_file(const std::u16string& path);
    bool make_folder(const std::u16string& path);
    // Every missing folder along the path, component by component.
    bool make_folders(const std::u16string& path);
    bool rename(const std::u16string& from, const std::u16string& to);
    // The entry's modification time (milliseconds since 1970), 0 when absent.
    int64_t time(const std::u16string& path);
    // Whether the folder lists an entry of its own ("." and ".." aside).
    bool folder_has_entries(const std::u16string& path);
    bool folder_is_empty(const std::u16string& path) { return !folder_has_entries(path); }
    // Sizes (and time stamps, contents when asked) of two files equal.
    bool same_file(const std::u16string& a, partition_files& other, const std::u16string& b,
                   bool compare_contents, bool compare_time);
    bool copy_file(const std::u16string& from, partition_files& other, const std::u16string& to);
    // The file or folder `from` copied into the folder `to` of the other
    // partition (made when missing) under its own name. A folder is copied
    // beside under a staged name first and put in place by replace_folder.
    bool copy_into_folder(const std::u16string& from, partition_files& other,
                          const std::u16string& to);

    // Streams from the root folder, owned by the caller. open_write: the
    // file must exist, open_write_new: it must not; create_file: either,
    // making the missing folders of the path.
    struct read_stream {
        std::unique_ptr<rio_dir> folder;
        std::unique_ptr<ri_file> file;  // declared last: closed first
        ~read_stream();
    };
    std::unique_ptr<read_stream> open_read(const std::u16string& path);
    std::unique_ptr<replacing_writer> open_write(const std::u16string& path);
    std::unique_ptr<replacing_writer> open_write_new(const std::u16string& path);
    std::unique_ptr<replacing_writer> create_file(const std::u16string& path);
    // The folder `from` (holding the new tree) takes the place of the
    // folder `to` of the same parent; the old tree is deleted once the new
    // one has its name, and an empty folder `from` is made again. A stop
    // between the renames leaves the old tree under to's set-aside name
    // (see take_back_folder).
    bool replace_folder(const std::u16string& from, const std::u16string& to);
    // Gives a folder left set aside by a stopped replace_folder its name
    // back (the staged tree under it is kept under its own name).
    bool take_back_folder(const std::u16string& to);
    bool copy_if_different(const std::u16string& from, partition_files& other,
                           const std::u16string& to);
    // A folder and everything below it, depth first ("." and ".." skipped):
    // copied into the folder `to` of the other partition (made when
    // missing), or deleted.
    bool copy_tree(const std::u16string& from, partition_files& other, const std::u16string& to);
    bool delete_tree(const std::u16string& path);

    // Line edits of a text file (same line rules as boot.ini; new lines end
    // in CR LF).
    bool file_contains(const std::u16string& path, const std::string& text);
    bool prepend_line(const std::u16string& path, const std::string& line);
    bool append_to_section(const std::u16string& path, const std::string& section,
                           const std::string& line);
    bool set_value(const std::u16string& path, const std::string& section, const std::string& key,
                   const std::string& value);
    bool comment_lines(const std::u16string& path, const std::string& section,
                       const std::string& key, bool matching);
    bool remove_line(const std::u16string& path, const std::string& text);

    // The n-th blank-separated word (from 0); a word in double quotes may
    // hold blanks.
    static std::string token(const std::string& text, uint32_t n);

    // Appends an object for every partition of the disks that have a BIOS
    // number, in the layer's full holder walk. Moves the selection.
    static void partitions_of_bios_disks(std::vector<partition_files>& list);

private:
    // The names in a folder of the partition (empty path: the root), each
    // with whether it is a folder; none when it cannot be listed.
    std::optional<std::vector<std::pair<std::u16string, bool>>> list(const std::u16string& path);
    bool delete_empty_folder(const std::u16string& path);
    // The folder that holds the path's last component (owned by the
    // caller) and that component.
    rio_dir* folder_of(const std::u16string& path, std::u16string& leaf);
    bool switch_folder(const std::u16string& from, const std::u16string& to, bool remake_from);
    std::unique_ptr<replacing_writer> writer(const std::u16string& path, replacing_writer::mode m);
    std::optional<std::string> read_text(const std::u16string& path);
    bool write_text(const std::u16string& path, const std::string& text);

    uint32_t holder_;
    std::shared_ptr<rio_dir> root_;
};

}  // namespace ordo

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
// - Nothing throws: stream and folder failures are answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class i_dir;
class rio_dir;

namespace ordo {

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
    std::optional<std::string> read_text(const std::u16string& path);
    bool write_text(const std::u16string& path, const std::string& text);

    uint32_t holder_;
    std::shared_ptr<rio_dir> root_;
};

}  // namespace ordo

// NTFS volumes for the tests: made by mkntfs on image files and filled
// through ntfs-3g (FUSE, as root), with the contents that stress the MFT
// model: many small files, a fragmented file, a sparse file, a compressed
// file, hard links, named streams, a directory of thousands of entries, a
// file with an attribute list, and page and hibernation files in the root
// and in a subdirectory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "testkit/image_disk.h"

namespace NtfsTest {

struct VolumeCounts {
    uint32_t files = 0;
    uint32_t directories = 0;
    uint32_t extraLinks = 0;
};

// Empty when the volume can be made and mounted here, else why not.
std::string MissingForFill();
// mkntfs on a new sparse image; empty on success, else the tool's answer.
std::string MakeNtfs(const std::string& image, uint64_t bytes, uint32_t cluster_bytes,
                     const std::vector<std::string>& extra = {});
// Mounts the image through ntfs-3g at a folder beside it, fills it as
// above, walks it for the counts and unmounts it.
std::string FillVolume(const std::string& image, VolumeCounts* counts, bool thousands = true);
// Runs fn on the mounted volume's root folder.
std::string WithMounted(const std::string& image, const std::vector<std::string>& options,
                        const std::function<void(const std::string& root)>& fn);

// $Bitmap as ntfscat -i 6 reads it, one bit per cluster.
bool ToolBitmap(const std::string& image, uint64_t clusters, Bitmap& out, std::string* why);

// A processor placed on a whole image.
struct Opened {
    std::unique_ptr<TestSupport::ImageDisk> disk;
    std::unique_ptr<resizer::NTFSProcessor> p;
};
Opened Open(const std::string& image);

// The MD5 of a whole file, in hex.
std::string FileDigest(const std::string& path);

}  // namespace NtfsTest

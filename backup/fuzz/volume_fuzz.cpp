/*
 * Turns one input into a small set of volume files on disk and drives the archive reader over
 * them. The raw bytes go through the two decoders first; then the files are written, and each name
 * is probed, opened and, if a reader comes back, read at several places. The files are removed at
 * the end, because the folder is shared by all runs of the process and a later input must not meet
 * old volumes.
 */
#include "backup/fuzz/volume_fuzz.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/volume_format.h"
#include "file/control_codes.h"
#include "file/posix_dir.h"
#include "processor/byte_order.h"

namespace backupmedia::Fuzz {

namespace {

// Made on the first call and kept for the life of the process. mkdtemp changes the name in place,
// hence the writable, zero-terminated copy; if it fails, the files go into /tmp itself.
const std::string& Scratch() {
    static const std::string folder = [] {
        const char* tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/volume_fuzz.XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back(0);
        const char* made = mkdtemp(name.data());
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

// Reads at most a few MiB of whatever the table claims.
void ReadThrough(MultiFileArchiveReader& reader) {
    std::vector<uint8_t> buffer(65536);
    const int64_t size = reader.GetSize();
    // Each start is capped at 64 reads of 64 KiB, so 4 MiB. A size below 10 makes the last start
    // negative, which puts that case to SeekSet too.
    for (int64_t at : {int64_t(0), size / 3, size - 10}) {
        reader.SeekSet(at);
        for (int i = 0; i < 64; ++i) {
            uint32_t got = 0;
            reader.Read(buffer.data(), uint32_t(buffer.size()), got);
            if (got == 0 || reader.Failed()) break;
        }
        reader.TakeError();
    }
    VolumeRangeMessage range;
    reader.SeekSet(size / 2);
    reader.Control(&range);
    reader.TakeError();
    PreloadMessage preload;
    preload.offset = 0;
    preload.length = uint64_t(size > 0 ? size : 0);
    reader.Control(&preload);
    reader.TakeError();
}

}  // namespace

int VolumeSet(const uint8_t* data, size_t size) {
    VolumeHeader header;
    header.Decode(data, size);
    std::vector<uint64_t> offsets;
    SizeTableOffsets(data, uint32_t(std::min<size_t>(size / 8, 64)), offsets);
    if (size == 0) return 0;

    const std::string& folder = Scratch();
    const uint32_t count = 1 + (data[0] & 3);
    const bool base_last = (data[0] & 4) != 0;
    size_t at = 1;
    std::vector<std::string> names;
    for (uint32_t k = 1; k <= count; ++k) {
        // With size 10, byte 0 = 1 and a stored length of 3, volume 1 takes bytes 3 to 5 and
        // volume 2 the four bytes from 6 on. A stored length past the end is cut to what is left.
        size_t length = size - std::min(at, size);
        if (k < count) {
            if (at + 2 > size) break;
            length = std::min<size_t>(Processor::Bytes::GetLe16(data + at), size - at - 2);
            at += 2;
        }
        const std::string name =
            (k == count && base_last) ? "v.dat" : "v" + std::to_string(k) + ".dat";
        Put(folder + "/" + name, data + std::min(at, size), length);
        names.push_back(name);
        at += length;
    }
    // The base name is tried even when no volume bears it.
    names.push_back("v.dat");
    posix_dir root(folder);
    for (const std::string& name : names) {
        std::u16string wide(name.begin(), name.end());
        uint32_t volume = 0;
        ProbeArchiveVolume(&root, wide, volume);
        Common::Error e;
        auto reader = CreateMultiFileArchiveReader(&root, wide.c_str(), nullptr, e);
        if (reader) ReadThrough(*reader);
    }
    for (const std::string& name : names) unlink((folder + "/" + name).c_str());
    return 0;
}

}  // namespace backupmedia::Fuzz

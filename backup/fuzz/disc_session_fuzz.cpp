/*
 * Lays arbitrary bytes out as a disc in a memory file, lets the image builder load them as a
 * previous session and, if that succeeded, asks it for the sizes of a next one, in plain or UDF
 * mode.
 */
#include "backup/fuzz/disc_session_fuzz.h"

#include <memory>
#include <vector>

#include "backup/disc/disc_image.h"
#include "file/memory_file.h"

namespace backupmedia::Fuzz {

namespace {

int ReadSession(const uint8_t* data, size_t size, bool udf) {
    std::vector<uint8_t> disc(16 * Disc::kSectorBytes, 0);
    disc.insert(disc.end(), data, data + size);
    // Rounds up to whole sectors, since the session length below is counted in them: one input
    // byte gives 17 sectors, the last filled with zeros.
    disc.resize((disc.size() + Disc::kSectorBytes - 1) / Disc::kSectorBytes * Disc::kSectorBytes,
                0);
    std::unique_ptr<rio_file> file(create_memory_file());
    uint32_t written = 0;
    file->Write(disc.data(), uint32_t(disc.size()), written);
    Disc::CDImageBuilderISO builder(udf);
    builder.LoadPreviousSession(file.get(), 0, disc.size() / Disc::kSectorBytes);
    // What was read must plan a next session without faults.
    if (builder.Succeeded()) {
        (void)builder.ImageSectors(true);
        (void)builder.TrackSectors(333000);
    }
    return 0;
}

}  // namespace

int DiscSession(const uint8_t* data, size_t size) {
    return ReadSession(data, size, false);
}

int DiscSessionUdf(const uint8_t* data, size_t size) {
    return ReadSession(data, size, true);
}

}  // namespace backupmedia::Fuzz

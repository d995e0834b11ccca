/*
 * Feeds raw bytes to the parsers of tag records, item lists, volume descriptions and stream tails.
 * Each call runs inside a wrapper that swallows the engine's Error and lets other exceptions
 * escape to the caller. Values that parse are also read back, so that the accessors see the same
 * input.
 */
#include "resizer/fuzz/targets.h"

#include <memory>

#include "file/memory_file.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/tag_record.h"
#include "resizer/backup/volume_info.h"

namespace resizer::Fuzz {

namespace {
// Only the engine's own refusals are expected.
template <typename F>
int Refusable(F&& f) {
    try {
        f();
    } catch (const Error&) {
    }
    return 0;
}
}  // namespace

int TagRecord(const uint8_t* data, size_t size) {
    return Refusable([&] {
        // The qualified name is needed because the function TagRecord hides the type here.
        resizer::TagRecord r;
        r.Parse(data, size);
        // Asks for each tag as a number and as text, whatever it was stored as, before
        // CheckAllRead judges what is left.
        for (uint32_t tag = 0; tag < 0x100; ++tag) {
            r.ReadU64(tag);
            r.ReadText16(tag);
        }
        r.CheckAllRead();
    });
}

int ItemList(const uint8_t* data, size_t size) {
    return Refusable([&] {
        std::unique_ptr<rio_file> f(create_memory_file());
        uint32_t n = 0;
        if (size) f->Write(data, uint32_t(size), n);
        ImageListReader reader(*f);
        reader.CheckPassword(reinterpret_cast<const uint8_t*>("x"), 1);
        for (size_t i = 0; i < reader.Count(); ++i) (void)reader.ItemAt(i)->kind;
    });
}

int VolumeInfo(const uint8_t* data, size_t size) {
    return Refusable([&] {
        resizer::TagRecord r;
        r.Parse(data, size);
        resizer::VolumeInfo v;
        ReadVolumeInfo(r, v);
        r.CheckAllRead();
        (void)FirstDataSector(v);
    });
}

int StreamTail(const uint8_t* data, size_t size) {
    // Separate wrappers, so bytes refused by one decoder still reach the next.
    Refusable([&] {
        StreamHeader h;
        std::vector<ChunkMapEntry> entries;
        DecodeStreamTail(data, size, h, entries);
    });
    Refusable([&] {
        DiskStreamHeader h;
        std::vector<DiskChunkEntry> entries;
        DecodeDiskTail(data, size, h, entries);
    });
    return Refusable([&] { DecodeAuxiliaryMaps(data, size); });
}

}  // namespace resizer::Fuzz

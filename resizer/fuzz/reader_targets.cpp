/*
 * Builds small archives in memory around the input and reads them back through the stream classes.
 * Two of the entry points put a tail behind a fixed chunk area and open it both as a volume stream
 * and as a disk stream; the third lets the input supply the index blocks and writes a matching
 * tail itself. Refusals are swallowed at several levels, so that one bad chunk or sector does not
 * keep the later ones from being tried.
 */
#include "resizer/fuzz/reader_targets.h"

#include <memory>
#include <vector>

#include "file/memory_file.h"
#include "processor/byte_order.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_restore.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/tag_record.h"

namespace resizer::Fuzz {

namespace {

constexpr uint32_t kLead = 8192;  // bytes of chunk area before the tail
constexpr uint64_t kSectors = 2048;

template <typename F>
int Refusable(F&& f) {
    try {
        f();
    } catch (const Error&) {
    }
    return 0;
}

// An archive of kLead bytes of chunk area followed by the tail: at 0 a
// valid store-only chunk of 16 units of 8 sectors holding unit 0 (4102
// bytes), then a pattern that is no valid chunk.
std::unique_ptr<rio_file> Archive(const uint8_t* tail, size_t size) {
    std::unique_ptr<rio_file> f(create_memory_file());
    std::vector<uint8_t> lead(kLead);
    for (uint32_t i = 0; i < kLead; ++i) lead[i] = uint8_t(i * 7 + (i >> 8));
    lead[0] = 1;
    lead[1] = 0;
    std::unique_ptr<Compressor> store = CreateEncoder(0);
    // The unit is copied out first because Transform writes its result over the same part of lead.
    // It is 8 * 512 = 4096 bytes, and the result may take 4100 behind the 2-byte chunk head.
    const std::vector<uint8_t> unit(lead.begin() + 2, lead.begin() + 4098);
    store->Transform(unit.data(), 4096, &lead[2], 4100);
    uint32_t n = 0;
    f->Write(lead.data(), kLead, n);
    if (size) f->Write(tail, uint32_t(size), n);
    return f;
}

void ReadWhole(Fdisk::SimpleDisk& s) {
    std::vector<uint8_t> buffer(64 * size_t(s.SectorSize()));
    for (uint64_t at = 0; at < s.SectorCount(); at += 64) {
        const uint64_t n = std::min<uint64_t>(64, s.SectorCount() - at);
        // A failed read is dropped on purpose: the loop goes on, so damage in one group of 64
        // sectors does not hide the groups after it.
        Common::Error e = s.IoOp(Fdisk::SimpleDisk::kRead, at, buffer.data(), n);
        (void)e;
    }
}

void OpenAndRead(rio_file& archive, size_t tail_size) {
    const PositionPair tail{kLead, uint32_t(tail_size)};
    Refusable([&] {
        SequentialImageStream s(archive, tail, 512, kSectors, kSectors);
        ReadWhole(s);
    });
    Refusable([&] {
        DiskRecord disk;
        disk.sectorCount = kSectors;
        disk.sectorsPerTrack = 63;
        disk.sectorSize = 512;
        DiskInputStream s(archive, tail, disk);
        for (uint32_t c = 0; c < s.ChunkCount(); ++c) Refusable([&] { s.LoadChunk(c); });
        std::vector<uint8_t> sector(512);
        // 97 is 12 * 8 + 1, so successive reads move one sector further within an 8-sector unit
        // and jump between units, unlike the sequential pass over the other stream.
        for (uint64_t at = 0; at < kSectors; at += 97)
            Refusable([&] { (void)s.IoOp(Fdisk::SimpleDisk::kRead, at, sector.data(), 1); });
    });
}

}  // namespace

int ReaderStreamTail(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    std::unique_ptr<rio_file> archive = Archive(data, size);
    OpenAndRead(*archive, size);
    return 0;
}

int ReaderChunkMap(const uint8_t* data, size_t size) {
    // The input is the map's byte planes, stored as they are behind a valid
    // store-only header of 8 sectors a unit and 16 units a chunk.
    const size_t count = size / 12;
    // An entry takes 12 bytes, and a remainder is ignored: 25 bytes make 2 entries. The limit
    // bounds the tail built below to about 1.2 MB of map.
    if (count > 100000) return 0;
    TagRecord record;
    record.AddU32(2, 512);
    record.AddU32(3, 8);
    record.AddU32(4, 16);
    record.AddU32(6, uint32_t(count));
    record.AddFlag(0x63);
    std::vector<uint8_t> tail(1 + record.SerializedSize());
    // The record's length is stored in one byte ahead of it, so the record has to stay below 256
    // bytes.
    tail[0] = uint8_t(record.SerializedSize());
    record.Serialize(tail.data() + 1);
    std::unique_ptr<Compressor> store = CreateEncoder(0);
    const size_t at = tail.size();
    // Room for the worst case is reserved first and cut to the n bytes really written, as the
    // tail's size is passed on to the streams.
    tail.resize(at + store->Bound(uint32_t(count * 12)));
    const uint32_t n =
        store->Transform(data, uint32_t(count * 12), tail.data() + at, uint32_t(tail.size() - at));
    tail.resize(at + n);
    std::unique_ptr<rio_file> archive = Archive(tail.data(), tail.size());
    OpenAndRead(*archive, tail.size());
    return 0;
}

int ReaderRandomAccess(const uint8_t* data, size_t size) {
    namespace B = Processor::Bytes;
    if (size < 16 || size > UINT32_MAX / 2) return 0;
    TagRecord record;
    record.AddU32(2, 512);
    record.AddU32(3, 1);
    record.AddU32(4, 8);
    record.AddU32(6, B::GetLe32(data + 4));
    record.AddU32(kTagEntriesPerChunk, B::GetLe32(data + 8));
    if (data[12] & 1) record.AddFlag(0x63);
    record.AddU32(kTagSectorsPerBlock, 1);
    record.AddFlag(kTagRandomAccess);
    record.AddU32(kTagIndexRoot, B::GetLe32(data));
    std::unique_ptr<rio_file> archive(create_memory_file());
    uint32_t n = 0;
    archive->Write(data + 16, uint32_t(size - 16), n);
    std::vector<uint8_t> tail(1 + record.SerializedSize());
    tail[0] = uint8_t(record.SerializedSize());
    record.Serialize(tail.data() + 1);
    archive->Write(tail.data(), uint32_t(tail.size()), n);
    // The 16-byte head is not written to the archive, so the tail begins at size - 16: an input of
    // 1040 bytes gives two blocks and a tail at 1024.
    const PositionPair at{size - 16, uint32_t(tail.size())};
    Refusable([&] {
        RandomAccessStream s(*archive, at, 512, kSectors, kSectors, 512);
        ReadWhole(s);
        std::vector<uint8_t> stored;
        for (uint32_t c = 0; c < s.GetChunkCount(); ++c) {
            // Wrapped chunk by chunk, so a refused size or read moves on to the next chunk.
            Refusable([&] {
                stored.resize(s.GetChunkSize(c));
                s.ReadChunk(c, stored.data());
            });
        }
        Refusable([&] { s.AnnounceChunks(); });
    });
    return 0;
}

}  // namespace resizer::Fuzz

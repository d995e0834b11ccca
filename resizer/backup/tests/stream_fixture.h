// Streams written by the engine's own output stream into a memory archive,
// with the bytes they must read back as, and a memory disk to restore onto.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "file/control_codes.h"
#include "processor/byte_order.h"
#include "resizer/backup/output_stream.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/backup/tests/test_support.h"
#include "storage/simple_disk.h"

namespace ImageTest {

using resizer::FreshLayout;
using resizer::OutputStream;
using resizer::StreamPositions;
using resizer::StreamWrapper;

constexpr uint32_t kSector = 512;

// Sector i of the source volume: its number and offset in every word.
inline Bytes SourceSectors(uint64_t first, uint64_t count) {
    Bytes b(size_t(count) * kSector);
    for (uint64_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < kSector; k += 8)
            Processor::Bytes::PutLe64(&b[size_t(i) * kSector + k], (first + i) * 1000 + k + 1);
    return b;
}

// Appends to a memory file that stays the test's.
struct BorrowedFile : o_file {
    explicit BorrowedFile(rio_file* f) : f(f) {}
    void Write(const void* b, uint32_t n, uint32_t& c) override {
        f->SeekEnd(0);
        f->Write(b, n, c);
        if (f->Failed()) SetError(f->TakeError());
    }
    rio_file* f;
};

struct StreamSpec {
    uint32_t sectorsPerUnit = 8;
    uint32_t unitsPerChunk = 16;  // 128 sectors a chunk
    uint32_t firstOffset = 0;
    uint64_t sectors = 1000;  // of the volume
    int codec = 1;
    // Stream sector ranges {first, count} written, ascending.
    std::vector<std::pair<uint64_t, uint64_t>> writes = {{0, 1000}};
};

// One stream in a fresh memory archive (with leading bytes, so that no
// position is 0).
struct WrittenStream {
    explicit WrittenStream(const StreamSpec& spec, size_t lead = 1000) : spec(spec) {
        uint32_t n = 0;
        Bytes leading(lead, 0xEE);
        if (lead) file->Write(leading.data(), uint32_t(lead), n);
        StreamWrapper stream(std::make_unique<BorrowedFile>(file.get()), lead);
        const uint64_t chunk = uint64_t(spec.sectorsPerUnit) * spec.unitsPerChunk;
        const uint32_t chunks = uint32_t((spec.sectors + spec.firstOffset) / chunk + 2);
        FreshLayout layout(kSector, spec.sectorsPerUnit, spec.unitsPerChunk, chunks,
                           spec.firstOffset, false);
        OutputStream out(&stream, spec.codec, layout, 2);
        expected.assign(size_t(spec.sectors) * kSector, 0);
        for (auto [first, count] : spec.writes) {
            Bytes data = SourceSectors(first, count);
            EXPECT_FALSE(out.IoOp(Fdisk::SimpleDisk::kWrite, first, data.data(), count).Failed());
            std::memcpy(&expected[size_t(first) * kSector], data.data(), data.size());
        }
        positions = out.Finish({});
        map = out.ChunkMap();
    }
    Bytes Expected(uint64_t first, uint64_t count) const {
        return Bytes(expected.begin() + size_t(first) * kSector,
                     expected.begin() + size_t(first + count) * kSector);
    }
    Bytes Archive() { return Contents(*file); }

    StreamSpec spec;
    std::unique_ptr<rio_file> file{MemoryFile()};
    StreamPositions positions;
    std::vector<resizer::ChunkMapEntry> map;
    Bytes expected;
};

// An archive in memory that answers the preload message as a medium does:
// it keeps every range announced, and answers the one numbered fail_at
// (from 1) with the error fail_with.
class PreloadingArchive : public ri_file {
public:
    explicit PreloadingArchive(rio_file& f) : f_(f) {}
    void Read(void* b, uint32_t n, uint32_t& c) override {
        f_.Read(b, n, c);
        Take();
    }
    int64_t SeekSet(int64_t p) override { return Take(f_.SeekSet(p)); }
    int64_t SeekCurrent(int64_t d) override { return Take(f_.SeekCurrent(d)); }
    int64_t SeekEnd(int64_t d) override { return Take(f_.SeekEnd(d)); }
    void Control(control_message* m) override {
        if (m->tag != ControlTag::Preload) return file_object::Control(m);
        const auto* p = static_cast<const PreloadMessage*>(m);
        ranges.push_back({p->offset, p->length});
        if (ranges.size() == fail_at) RecordError(COMMON_HERE, fail_with);
    }

    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    size_t fail_at = 0;
    uint32_t fail_with = 0;

private:
    int64_t Take(int64_t r = 0) {
        if (f_.Failed()) SetError(f_.TakeError());
        return r;
    }
    rio_file& f_;
};

// A sector device in memory; every written sector is counted.
class MemoryDisk : public Fdisk::SimpleDisk {
public:
    explicit MemoryDisk(uint64_t sectors, uint8_t fill = 0x5A)
        : bytes(size_t(sectors) * kSector, fill) {
        SetUp(kSector, sectors - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (first > LastSector() || count > SectorCount() - first) {
            outside = true;
            return Common::Error(COMMON_HERE, Processor::Err::WriteError);
        }
        uint8_t* at = &bytes[size_t(first) * kSector];
        if (op == kWrite) {
            std::memcpy(at, buffer, size_t(count) * kSector);
            written += count;
        } else {
            std::memcpy(buffer, at, size_t(count) * kSector);
        }
        return Common::Error();
    }
    Bytes Range(uint64_t first, uint64_t count) const {
        return Bytes(bytes.begin() + size_t(first) * kSector,
                     bytes.begin() + size_t(first + count) * kSector);
    }
    Bytes bytes;
    uint64_t written = 0;
    bool outside = false;
};

}  // namespace ImageTest

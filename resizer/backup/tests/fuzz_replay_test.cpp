// The fuzz targets over damaged forms of valid inputs: every truncation and
// a few thousand deterministic mutations. Each must refuse or read; any
// other exception fails the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "resizer/backup/image_list.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/tests/test_support.h"
#include "resizer/fuzz/targets.h"

namespace resizer {
namespace {

using ImageTest::Bytes;

// Builds a small valid list: an image, a disk, a value and a partition stream. The blocks they
// point to lie within the 64 filler bytes, the last ending at 32 + 17 = 49.
Bytes SampleArchive() {
    ImageListWriter w;
    uint8_t id[16] = {9};
    w.AddImage(100, 60, reinterpret_cast<const uint8_t*>("c"), 1, 0, id);
    DiskRecord d;
    d.sectorCount = 1000;
    d.sectorsPerTrack = 63;
    d.name = u"disk";
    w.AddDisk(d, PositionPair{0, 16});
    w.AddValue(2);
    VolumeInfo v;
    v.type = kFsFAT32;
    v.sectorSize = 512;
    v.partitionSectors = 900;
    v.blockCount = 100;
    PartitionRecord p;
    p.label = u"label";
    w.AddPartitionStream(v, p, PositionPair{16, 16}, PositionPair{}, PositionPair{32, 17});
    auto f = ImageTest::MemoryFile(Bytes(64, 1));
    // The end is written where the filler stops, which has to agree with the 64 passed to
    // WriteEnd.
    f->SeekEnd(0);
    w.WriteEnd(*f, 64);
    return ImageTest::Contents(*f);
}

Bytes SampleTail() {
    StreamHeader h;
    h.sectorSize = 512;
    h.sectorsPerUnit = 8;
    h.unitsPerChunk = 16;
    h.chunkCount = 3;
    // One entry for each of the three chunks in the header; the middle one is empty.
    return EncodeStreamTail(h, {{0, 10}, {0, 0}, {10, 20}}, 1);
}

// The numbers agree with each other: 1 << 20 sectors in blocks of 8 make 1 << 17 blocks.
Bytes SampleVolumeRecord() {
    TagRecord r;
    VolumeInfo v;
    v.type = kFsNTFS;
    v.sectorSize = 512;
    v.partitionSectors = 1 << 20;
    v.sectorsPerBlock = 8;
    v.blockCount = 1 << 17;
    WriteVolumeInfo(r, v);
    return r.Serialize();
}

TEST(FuzzReplay, DamagedInputsAreReadOrRefused) {
    struct Target {
        const char* name;
        int (*run)(const uint8_t*, size_t);
        Bytes seed;
    };
    const Target targets[] = {
        {"tag record", Fuzz::TagRecord, SampleVolumeRecord()},
        {"item list", Fuzz::ItemList, SampleArchive()},
        {"volume info", Fuzz::VolumeInfo, SampleVolumeRecord()},
        {"stream tail", Fuzz::StreamTail, SampleTail()},
    };
    // FUZZ_SEED_DIR=folder writes the seeds for the fuzzer programs.
    if (const char* dir = std::getenv("FUZZ_SEED_DIR")) {
        for (const Target& t : targets) {
            std::string name = std::string(dir) + "/" + t.name;
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(t.seed.data()),
                       std::streamsize(t.seed.size()));
        }
    }
    // A fixed seed repeats the same damage on each run. The targets draw from this one generator
    // in turn, so adding a target or changing the length of a seed input alters the mutations of
    // those after it.
    std::mt19937 random(7);
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        // Starts with no bytes at all and ends with the whole, undamaged seed.
        for (size_t n = 0; n <= t.seed.size(); ++n) EXPECT_NO_THROW(t.run(t.seed.data(), n));
        for (int round = 0; round < 3000; ++round) {
            Bytes b = t.seed;
            // One to four edits, which may hit the same byte twice.
            int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) {
                // Needs a seed that is not empty, as the remainder is taken by its size.
                size_t at = random() % b.size();
                switch (random() % 3) {
                    case 0:
                        b[at] = uint8_t(random());
                        break;
                    case 1:
                        b[at] ^= uint8_t(1u << (random() % 8));
                        break;
                    default:
                        // The extreme values push lengths and counts to their limits, which random
                        // bytes seldom do.
                        b[at] = random() % 2 ? 0xFF : 0x00;
                        break;
                }
            }
            // The round number in the message tells which mutation failed.
            EXPECT_NO_THROW(t.run(b.data(), b.size())) << round;
        }
    }
}

}  // namespace
}  // namespace resizer

// Archives written by an older build (zlib's deflate wrote every chunk)
// restore byte for byte through today's decoders, and verify.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "processor/md5.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/backup/tests/stream_fixture.h"
#include "resizer/fsnone/no_fs_processor.h"

namespace {

using namespace resizer;

// Runs before main, so the processor for whole volumes is in the table when RestoreStream needs
// one.
const bool kRegistered = (RegisterNoFSProcessor(), true);

// 1024 sectors of 512 bytes, so both sums below cover 512 KiB.
constexpr uint64_t kSectors = 1024;
// The source volume's CRC-32 and MD5 (see old_archives/README).
constexpr uint32_t kSourceCrc = 0x898a33cc;
constexpr const char* kSourceMd5 = "8145dc40cf629beb12a501ab512a7d17";

std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream f(std::string(TEST_SOURCE_DIR) + "/old_archives/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

std::string Hex(const uint8_t* d) {
    // 32 digits and the closing zero. Each snprintf writes two digits and a zero, which the next
    // one overwrites.
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

TEST(OldArchives, RestoreByteForByteAndVerify) {
    for (const char* name : {"old_codec1.archive", "old_codec3.archive", "old_codec8.archive",
                             "old_codec11.archive"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> archive = ReadFixture(name);
        // A fixture that cannot be opened reads as empty and stops here, before the reader sees
        // it.
        ASSERT_GT(archive.size(), 1000u);
        BackupImageReaderImp reader(ImageTest::MemoryFile(archive));
        EXPECT_FALSE(CheckImages(reader, nullptr, {}).Failed());
        // The item count serves as "not found": the loop replaces it with the index of an item of
        // kind 4, the last one if there are several, and the assertion after it fails if there was
        // none.
        uint32_t item = reader.GetItemCount();
        for (uint32_t i = 0; i < reader.GetItemCount(); ++i)
            if (reader.GetItemKind(i) == 4) item = i;
        ASSERT_LT(item, reader.GetItemCount());
        ImageTest::MemoryDisk target(kSectors);
        VolumeInfo place;
        place.disk = &target;
        place.sectorSize = 512;
        place.firstSector = 0;
        place.partitionSectors = kSectors;
        Common::Error e;
        // RestoreStream can fail by throwing or by returning an error, so both ways are checked
        // before the bytes are compared.
        ASSERT_NO_THROW(e = reader.RestoreStream(item, place, FormatParameters{}));
        ASSERT_FALSE(e.Failed()) << e.Code();
        EXPECT_EQ(uint32_t(crc32(0, target.bytes.data(), uInt(target.bytes.size()))), kSourceCrc);
        uint8_t digest[16];
        Md5::Digest(target.bytes.data(), target.bytes.size(), digest);
        EXPECT_EQ(Hex(digest), kSourceMd5);
    }
}

}  // namespace

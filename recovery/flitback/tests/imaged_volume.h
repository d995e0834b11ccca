// A volume image put into an archive by the image builder (every sector),
// and the archive's stream of it as a sector device, as the preparation
// reads a volume from its image.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fdisk/ver2/image_file_disk.h"
#include "file/file_object.h"
#include "file/memory_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"

namespace FlitbackTest {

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

// An archive of the whole volume image, and its stream as a sector device.
struct ImagedVolume {
    explicit ImagedVolume(const std::string& image) : volume(image, 512) {
        std::unique_ptr<rio_file> archive(create_memory_file());
        {
            resizer::BackupImageBuilderImp builder(std::make_unique<BorrowedFile>(archive.get()));
            resizer::VolumeInfo v;
            v.disk = &volume;
            v.sectorSize = 512;
            v.firstSector = 0;
            v.partitionSectors = volume.SectorCount();
            resizer::PartitionRecord part;
            part.typeByte = 0x07;
            EXPECT_FALSE(builder.BackUpPlainVolume(v, part, {}, false).Failed());
            EXPECT_FALSE(builder.Close().Failed());
        }
        archive->SeekSet(0);
        EXPECT_FALSE(resizer::CreateBackupImageReader(std::move(archive), reader).Failed());
        if (!reader) return;
        for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
            if (reader->GetItemKind(i) == 4) stream = reader->OpenStream(i);
    }
    ~ImagedVolume() { stream.reset(); }
    Fdisk::ImageFileDisk volume;
    std::unique_ptr<resizer::BackupImageReader> reader;
    std::unique_ptr<Fdisk::SimpleDisk> stream;
};

}  // namespace FlitbackTest

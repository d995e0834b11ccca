// An archive file made, appended to and restored as the image tool does it,
// for the tests that judge whole chains on volumes made by the outside
// tools: one volume at a placement on a disk image, the disk's own sectors
// saved with it, each point in time restored onto a disk image of its own.
// The processors the test binary links must be registered first
// (RegisterNoFSProcessor, RegisterProcessors).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "file/posix_file.h"
#include "resizer/backup/image_appender.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/fs_operation.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"

namespace RoundTrip {

using resizer::BackupImageAppender;
using resizer::BackupImageBuilder;
using resizer::BackupImageReader;
using resizer::BuilderParameters;
using resizer::DiskRecord;
using resizer::PartitionRecord;
using resizer::SectorRange;
using resizer::VolumeInfo;

class Archive {
public:
    Archive(std::string path, uint64_t start, uint64_t sectors)
        : path_(std::move(path)), start_(start), sectors_(sectors) {}

    // The first backup (the builder's default type: hashes kept).
    void Full(const std::string& disk_image, uint32_t codec = 1) {
        auto disk = TestSupport::ImageDisk::Open(disk_image);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path_;
        std::unique_ptr<BackupImageBuilder> builder;
        ASSERT_FALSE(
            resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(fd), builder).Failed());
        BuilderParameters p;
        builder->GetParameters(p);
        p.codec = codec;
        builder->SetParameters(p);
        ASSERT_FALSE(Images(*builder, disk).Failed());
        ASSERT_FALSE(builder->Close().Failed());
    }

    // Appends an image of the type (2 incremental); returns the bytes it
    // added.
    uint64_t Append(const std::string& disk_image, uint32_t type = 2, uint32_t codec = 1) {
        const uint64_t before = Size();
        auto disk = TestSupport::ImageDisk::Open(disk_image);
        const int read_fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        const int write_fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_GE(read_fd, 0);
        EXPECT_GE(write_fd, 0);
        std::unique_ptr<BackupImageAppender> a;
        Common::Error e = resizer::CreateBackupImageAppender(
            std::make_unique<posix_file>(read_fd), std::make_unique<posix_file>(write_fd), a);
        EXPECT_FALSE(e.Failed()) << e.Code();
        if (!a) return 0;
        BuilderParameters p;
        a->GetParameters(p);
        p.codec = codec;
        p.type = type;
        a->SetParameters(p);
        VolumeInfo analysed = Recognized(disk);
        resizer::AnalyseVolume(analysed);
        PartitionRecord part;
        part.mainTable = true;
        part.notAligned = analysed.type == resizer::kFsNone || analysed.error.Failed();
        a->SelectBases(analysed, part);
        EXPECT_FALSE(a->PrepareBases().Failed());
        e = Images(*a, disk);
        EXPECT_FALSE(e.Failed()) << e.Code();
        EXPECT_FALSE(a->Close().Failed());
        return Size() - before;
    }

    // Image k (from 0) onto a disk image of the source's size, after the
    // archive verified. dirty: the target holds other bytes everywhere
    // first, so that whatever the restore does not write shows.
    void Restore(size_t k, const std::string& source_image, const std::string& target_image,
                 bool dirty = false) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::unique_ptr<BackupImageReader> reader;
        const Common::Error opened =
            resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), reader);
        ASSERT_FALSE(opened.Failed()) << std::hex << opened.Code();
        auto* imp = dynamic_cast<resizer::BackupImageReaderImp*>(reader.get());
        ASSERT_TRUE(imp);
        ASSERT_FALSE(resizer::CheckImages(*imp, nullptr, {}).Failed());
        auto source = TestSupport::ImageDisk::Open(source_image);
        auto target = TestSupport::ImageDisk::Create(target_image, source.SectorCount());
        if (dirty) {
            const uint64_t bytes = source.SectorCount() * source.SectorSize();
            const size_t piece = 1 << 20;
            for (uint64_t at = 0; at < bytes; at += piece) {
                const std::string noise = TestSupport::RandomBytes(
                    size_t(std::min<uint64_t>(piece, bytes - at)), uint32_t(at / piece + 1));
                target.WriteBytes(at, noise.data(), noise.size());
            }
        }
        int64_t image = -1;
        bool restored = false;
        for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
            const uint32_t kind = reader->GetItemKind(i);
            if (kind == 1) ++image;
            if (image != int64_t(k)) continue;
            if (kind == 2) {
                ASSERT_FALSE(reader->RestoreDiskSectors(i, target, nullptr, {}).Failed());
            } else if (kind == 4) {
                VolumeInfo v;
                PartitionRecord part;
                reader->GetStreamInfo(i, v, part);
                VolumeInfo place;
                place.disk = &target;
                place.sectorSize = target.SectorSize();
                place.firstSector = v.firstSector;
                place.partitionSectors = v.partitionSectors;
                resizer::FormatParameters parameters;
                const Common::Error e = reader->RestoreStream(i, place, parameters);
                ASSERT_FALSE(e.Failed()) << e.Code();
                restored = true;
            }
        }
        ASSERT_TRUE(restored) << "image " << k;
    }

    uint64_t Size() const {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    const std::string& Path() const { return path_; }

private:
    VolumeInfo Volume(TestSupport::ImageDisk& disk) const {
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = disk.SectorSize();
        v.firstSector = start_;
        v.partitionSectors = sectors_;
        v.cancelFlag = &cancel_;
        return v;
    }

    // The volume with the file system detection found.
    VolumeInfo Recognized(TestSupport::ImageDisk& disk) const {
        VolumeInfo v = Volume(disk);
        v.allowedTypes = 0xFFE;
        resizer::RecognizeFileSystem(v);
        v.allowedTypes = 0;
        return v;
    }

    // The disk's own sectors, then the volume as the tool images it.
    Common::Error Images(BackupImageBuilder& b, TestSupport::ImageDisk& disk) {
        DiskRecord record;
        record.number = 1;
        record.sectorCount = disk.SectorCount();
        record.sectorSize = disk.SectorSize();
        record.sectorsPerTrack = disk.GetGeometry().sectors_per_track;
        record.headsMinusOne = disk.GetGeometry().max_head;
        std::vector<SectorRange> own;
        if (start_ > 0) own.push_back({0, start_});
        if (start_ + sectors_ < disk.SectorCount())
            own.push_back({start_ + sectors_, disk.SectorCount() - start_ - sectors_});
        // A volume that fills the disk leaves no sectors of its own.
        Common::Error e;
        if (!own.empty())
            e = b.BackUpDisk(record, disk, own.data(), own.size(), &cancel_, {}, false);
        if (!e.Failed()) e = b.AddValueItem(2);
        if (e.Failed()) return e;
        PartitionRecord part;
        part.mainTable = true;
        return b.BackUpPlainVolume(Recognized(disk), part, {}, false);
    }

    std::string path_;
    uint64_t start_, sectors_;
    std::atomic<uint8_t> cancel_{0};
};

}  // namespace RoundTrip

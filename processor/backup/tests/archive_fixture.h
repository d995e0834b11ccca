// Shared pieces of the archive tests: a local folder whose disk holds only
// a chosen number of bytes (the files in it count, so deleting frees room),
// source disks with content that does not compress, real image archives
// made by the engine and restores compared with their source.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_writer.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"
#include "processor/errors_runtime.h"
#include "processor/nls/converter.h"
#include "processor/string.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"

namespace ArchiveTest {

using Bytes = std::vector<uint8_t>;

inline std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

inline int64_t FolderBytes(const std::string& path) {
    int64_t sum = 0;
    for (const auto& e : std::filesystem::directory_iterator(path))
        if (e.is_regular_file()) sum += int64_t(e.file_size());
    return sum;
}

inline std::vector<std::string> Listing(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder on a disk of budget bytes: writes past it come back short with
// "Disk is full", and the free space it reports is what is left.
// Files named in refused cannot be removed (0x40008).
class BudgetFolder : public posix_dir {
public:
    BudgetFolder(const std::string& path, int64_t budget,
                 std::shared_ptr<std::set<std::u16string>> refused = nullptr)
        : posix_dir(path),
          budget_(budget),
          refused_(refused ? refused : std::make_shared<std::set<std::u16string>>()) {}

    void RemoveFile(const char16_t* name) override {
        if (refused_->count(name)) return RecordError(COMMON_HERE, Processor::Err::DeleteError);
        posix_dir::RemoveFile(name);
    }

    posix_dir* OpenDirectory(const char16_t* name) override {
        return Same(posix_dir::OpenDirectory(name));
    }
    posix_dir* OpenPathDirectory(const char16_t** path) override {
        return Same(posix_dir::OpenPathDirectory(path));
    }
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override {
        const int64_t left = std::max<int64_t>(0, budget_ - FolderBytes(NativePath()));
        if (total) *total = uint64_t(budget_);
        if (free) *free = uint64_t(left);
        if (available) *available = uint64_t(left);
        ResetError();
    }
    rio_file* CreateFile(const char16_t* name, bool flag, const file_attributes* a) override {
        return Wrap(posix_dir::CreateFile(name, flag, a));
    }
    rio_file* OpenFileReadWrite(const char16_t* name, bool flag) override {
        return Wrap(posix_dir::OpenFileReadWrite(name, flag));
    }

private:
    class File : public posix_file {
    public:
        File(int fd, std::string folder, int64_t budget)
            : posix_file(fd), folder_(std::move(folder)), budget_(budget) {}
        void Write(const void* buffer, uint32_t size, uint32_t& count) override {
            count = 0;
            if (Failed()) return;
            const int64_t left = std::max<int64_t>(0, budget_ - FolderBytes(folder_));
            const uint32_t n = uint32_t(std::min<int64_t>(size, left));
            if (n) posix_file::Write(buffer, n, count);
            if (Succeeded() && count < size) RecordError(COMMON_HERE, Processor::Err::DiskFull);
        }

    private:
        std::string folder_;
        int64_t budget_;
    };

    posix_dir* Same(posix_dir* opened) {
        if (!opened) return nullptr;
        const std::string path = opened->NativePath();
        delete opened;
        return new BudgetFolder(path, budget_, refused_);
    }
    rio_file* Wrap(rio_file* file) {
        if (!file) return nullptr;
        auto* p = static_cast<posix_file*>(file);
        const int fd = ::dup(p->Descriptor());
        delete file;
        return new File(fd, NativePath(), budget_);
    }

    int64_t budget_;
    std::shared_ptr<std::set<std::u16string>> refused_;
};

// Bytes that do not compress, different for every seed.
inline Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = uint8_t(x);
    }
    return b;
}

// A source disk with one volume of the given sectors at kStart.
constexpr uint64_t kStart = 64;
struct Source {
    Source(const std::string& path, uint64_t sectors, uint32_t seed)
        : disk(TestSupport::ImageDisk::Create(path, sectors + kStart)), sectors(sectors) {
        const Bytes b = Noise(sectors * 512, seed);
        disk.WriteBytes(kStart * 512, b.data(), b.size());
    }
    resizer::VolumeInfo Volume() {
        resizer::VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = 512;
        v.firstSector = kStart;
        v.partitionSectors = sectors;
        return v;
    }
    Bytes VolumeBytes() const { return disk.ReadBytes(kStart * 512, size_t(sectors * 512)); }
    TestSupport::ImageDisk disk;
    uint64_t sectors;
};

// The text as the backup operation stores descriptions: BOCU-1 bytes.
inline std::string Bocu(const std::string& text) {
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    const Processor::String s = Processor::String::FromUtf8(text);
    std::string out(text.size() * 4 + 4, '\0');
    const uint32_t n =
        c->FromUnicodeString(reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size()), s);
    out.resize(n);
    return out;
}

// Images the source into the builder (every sector: no file system).
inline Common::Error BackUp(resizer::BackupImageBuilder& builder, Source& source,
                            const char* comment = nullptr) {
    resizer::RegisterProcessors();
    resizer::RegisterNoFSProcessor();
    resizer::BuilderParameters p;
    builder.GetParameters(p);
    p.codec = 1;
    p.chunkSize = 64 * 1024;
    builder.SetParameters(p);
    if (comment) builder.SetComment(Bocu(comment).c_str());
    resizer::PartitionRecord record;
    return builder.BackUpPlainVolume(source.Volume(), record, nullptr, false);
}

// Restores the last partition stream of the archive onto a blank disk of
// the source's size and compares the two byte for byte.
inline bool RestoresAs(resizer::BackupImageReader& reader, Source& source,
                       const std::string& target_path, int nth = -1) {
    resizer::RegisterProcessors();
    resizer::RegisterNoFSProcessor();
    auto target = TestSupport::ImageDisk::Create(target_path, source.disk.SectorCount());
    int64_t stream = -1;
    int seen = 0;
    for (uint32_t i = 0; i < reader.GetItemCount(); ++i)
        if (reader.GetItemKind(i) == 4 && (nth < 0 || seen++ == nth)) stream = i;
    if (stream < 0) return false;
    resizer::VolumeInfo place;
    place.disk = &target;
    place.sectorSize = 512;
    place.firstSector = kStart;
    place.partitionSectors = source.sectors;
    resizer::FormatParameters parameters;
    try {
        const Common::Error e = reader.RestoreStream(uint32_t(stream), place, parameters);
        if (e.Failed()) {
            std::fprintf(stderr, "restore: error 0x%x\n", e.Code());
            return false;
        }
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "restore: error 0x%x\n", e.Code());
        return false;
    }
    return target.ReadBytes(kStart * 512, size_t(source.sectors * 512)) == source.VolumeBytes();
}

}  // namespace ArchiveTest

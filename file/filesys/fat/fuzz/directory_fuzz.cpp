// Fuzz target of the directory code: an input is the fixed root directory
// of a small FAT12 volume, then its table, then the first clusters. Whatever
// the bytes, listing, lookups, reading and every change end with a result
// or a clear error, inside the volume.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/fat_image.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/fat/fat_directory.h"
#include "file/filesys/fat/fat_driver.h"
#include "processor/error.h"

namespace {

class MemoryDisk final : public Fdisk::SimpleDisk {
public:
    explicit MemoryDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        SetUp(512, bytes_.size() / 512 - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (first > SectorCount() || count > SectorCount() - first)
            return Common::Error(COMMON_HERE, 0x40005);
        // A sector outside the image would be a fault of the driver.
        uint8_t* at = bytes_.data() + first * 512;
        if (op == kRead)
            std::memcpy(buffer, at, count * 512);
        else if (op == kWrite)
            std::memcpy(at, buffer, count * 512);
        return {};
    }

private:
    std::vector<uint8_t> bytes_;
};

template <class F>
void Try(F f) {
    try {
        f();
    } catch (const Common::Error&) {
    }
}

void Walk(FATDriver* d, FATDirectory* dir, int depth) {
    FileSystemDriver::IteratorObject* it = nullptr;
    Try([&] { it = dir->List(); });
    std::vector<std::u16string> names;
    for (int n = 0; it && n < 600; ++n) {
        Try([&] {
            names.emplace_back(it->Name());
            (void)it->ShortName();
            (void)it->AllocatedSize();
            (void)it->ModifyTime();
            (void)it->CreateTime();
            delete it->MakeId();
            if (it->Kind() == 128 && depth < 3) {
                FATDirectory* sub = nullptr;
                Try([&] {
                    sub = static_cast<FATDirectory*>(
                        FileSys::GetDirectory(d, dir->SubdirectoryId(it->Name())));
                });
                if (sub) {
                    FileSys::DirectoryPin pin(sub);
                    Walk(d, sub, depth + 1);
                }
            } else {
                FileSystemDriver::FileObject* f = dir->OpenFileAt(it);
                uint8_t buffer[4096];
                uint32_t done = 0;
                Try([&] { f->ReadAt(buffer, 0, sizeof buffer, done); });
                if (f->opens == 0) delete f;
            }
        });
        bool more = true;
        Try([&] {
            more = false;
            it->Next();
            more = true;
        });
        if (!more) break;
    }
    delete it;
    // Changes over whatever the entries hold.
    Try([&] { dir->MakeDirectory(u"New Directory"); });
    Try([&] {
        FileSystemDriver::FileObject* f = dir->CreateFile(u"new file name.txt");
        uint32_t done = 0;
        Try([&] { f->WriteAt("data", 3000, 4, done); });
        Try([&] { f->Flush(); });
        delete f;
    });
    // A few of them are enough to reach every path of the changes.
    if (names.size() > 6) names.resize(6);
    for (const std::u16string& n : names) {
        Try([&] { dir->SetAttributes(n.c_str(), 0x02); });
        Try([&] { dir->Rename(n.c_str(), dir, (n + u"2").c_str()); });
        Try([&] { dir->RemoveFile((n + u"2").c_str()); });
        Try([&] { dir->RemoveDirectory(n.c_str()); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FatTest::BootParams p = FatTest::Fat16Layout(64);
    p.fats = 1;
    p.fat16_size = 1;
    p.total = p.reserved + p.fat16_size + 32 + 64;
    std::vector<uint8_t> image = FatTest::Image(p, p.total);
    const size_t root = size_t(p.reserved + p.fat16_size) * 512;
    const size_t fat = size_t(p.reserved) * 512;
    // Root directory, table (after its media entries), clusters.
    size_t at = 0;
    auto take = [&](size_t to, size_t n) {
        n = std::min(n, size - at);
        std::memcpy(&image[to], data + at, n);
        at += n;
    };
    take(root, 32 * 512);
    take(fat + 3, 509);
    take(root + 32 * 512, 64 * 512);
    MemoryDisk disk(std::move(image));
    FATDriver* d = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    if (!d) std::abort();  // the boot sector is sound
    AddRefDriver(d);
    Try([&] {
        auto* r = static_cast<FATDirectory*>(FileSys::GetDirectory(d, 0));
        FileSys::DirectoryPin pin(r);
        Walk(d, r, 0);
    });
    Try([&] { d->Flush(); });
    ReleaseDriver(d);
    return 0;
}

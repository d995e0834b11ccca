// Fixtures of the ext2/ext3 tests: volumes made by mke2fs, damage made by
// debugfs, the used blocks that dumpe2fs lists, and the processors opened
// on image files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/bitmap.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"

namespace Ext2Test {

using TestSupport::RunTool;

// "" on success, else the tool's complaint.
inline std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

inline std::string Output(const std::vector<std::string>& argv) {
    return RunTool(argv).out;
}

// debugfs -w running the commands one by one from a file.
inline std::string Debugfs(const TestSupport::TempDir& dir, const std::string& image,
                           const std::vector<std::string>& commands, bool write = true) {
    std::string text;
    for (const std::string& c : commands) text += c + "\n";
    const std::string file = dir.Write("debugfs.cmd", text);
    std::vector<std::string> argv{"debugfs"};
    if (write) argv.push_back("-w");
    argv.insert(argv.end(), {"-f", file, image});
    const Platform::RunResult r = RunTool(argv);
    return r.out + r.err;
}

inline std::vector<uint8_t> FileBytes(const std::string& path, uint64_t offset, uint64_t n) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    std::vector<uint8_t> out(n);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    out.resize(size_t(f.gcount()));
    return out;
}

inline void PutFileBytes(const std::string& path, uint64_t offset,
                         const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An image of the size made by mke2fs with the arguments, filled from
// content when given.
inline std::string Mkfs(const TestSupport::TempDir& dir, const std::string& name, uint64_t bytes,
                        const std::vector<std::string>& args, const std::string& content = "") {
    const std::string image = dir.File(name);
    EXPECT_TRUE(TestSupport::MakeImageFile(image, bytes));
    std::vector<std::string> argv{"mke2fs", "-q", "-F"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!content.empty()) argv.insert(argv.end(), {"-d", content});
    argv.push_back(image);
    EXPECT_EQ(Tool(argv), "");
    return image;
}

// What dumpe2fs says of a volume.
struct Dump {
    uint32_t blockSize = 0;
    uint64_t blocks = 0;
    uint64_t freeBlocks = 0, freeInodes = 0;
    std::vector<bool> inUse;
    // Blocks of the redundant copies an image leaves out.
    std::vector<bool> copies;
    // Backup superblock of each group that has one.
    std::vector<std::pair<uint32_t, uint64_t>> backups;
};

inline std::vector<std::pair<uint64_t, uint64_t>> Ranges(const std::string& list) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::stringstream s(list);
    std::string item;
    while (std::getline(s, item, ',')) {
        const size_t a = item.find_first_of("0123456789");
        if (a == std::string::npos) continue;
        const uint64_t from = std::stoull(item.substr(a));
        const size_t dash = item.find('-', a);
        out.push_back(
            {from, dash == std::string::npos ? from : std::stoull(item.substr(dash + 1))});
    }
    return out;
}

inline Dump DumpVolume(const std::string& image) {
    Dump d;
    const std::string text = Output({"dumpe2fs", image});
    std::stringstream lines(text);
    std::string line;
    int64_t group = -1;
    auto value = [](const std::string& l) { return std::stoull(l.substr(l.find(':') + 1)); };
    auto drop = [&](uint64_t from, uint64_t to) {
        for (uint64_t b = from; b <= to && b < d.blocks; ++b) d.copies[b] = true;
    };
    while (std::getline(lines, line)) {
        if (line.rfind("Block count:", 0) == 0) {
            d.blocks = value(line);
            d.inUse.assign(d.blocks, true);
            d.copies.assign(d.blocks, false);
        } else if (line.rfind("Block size:", 0) == 0) {
            d.blockSize = uint32_t(value(line));
        } else if (line.rfind("Free blocks:", 0) == 0) {
            d.freeBlocks = value(line);
        } else if (line.rfind("Free inodes:", 0) == 0) {
            d.freeInodes = value(line);
        } else if (line.rfind("Group ", 0) == 0) {
            group = std::stoll(line.substr(6));
        } else if (group >= 1) {
            const uint32_t per_block = d.blockSize / 32;
            size_t at;
            if ((at = line.find("Backup superblock at ")) != std::string::npos) {
                const uint64_t b = std::stoull(line.substr(at + 21));
                drop(b, b);
                d.backups.push_back({uint32_t(group), b});
            }
            if ((at = line.find("Group descriptors at ")) != std::string::npos) {
                for (auto [a, b] : Ranges(line.substr(at + 21))) drop(a, b);
            } else if ((at = line.find("Group descriptor at ")) != std::string::npos) {
                // Meta block groups: the first group keeps its block.
                const uint64_t b = std::stoull(line.substr(at + 20));
                if (group % per_block != 0) drop(b, b);
            }
            if ((at = line.find("Reserved GDT blocks at ")) != std::string::npos)
                for (auto [a, b] : Ranges(line.substr(at + 23))) drop(a, b);
        }
        if (group >= 0) {
            const size_t at = line.find("  Free blocks: ");
            if (at == 0)
                for (auto [a, b] : Ranges(line.substr(15)))
                    for (uint64_t k = a; k <= b && k < d.blocks; ++k) d.inUse[k] = false;
        }
    }
    return d;
}

// A processor opened on an image file.
struct Opened {
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    std::unique_ptr<resizer::FSProcessor> processor;
    resizer::Ext2fsProcessor& Ext() { return static_cast<resizer::Ext2fsProcessor&>(*processor); }
};

inline resizer::VolumeInfo Describe(Fdisk::SimpleDisk& disk) {
    resizer::VolumeInfo d;
    d.disk = &disk;
    d.sectorSize = 512;
    d.partitionSectors = disk.SectorCount();
    d.allowedTypes = (1u << resizer::kFsExt2) | (1u << resizer::kFsExt3);
    return d;
}

// Detection among ext2 and ext3.
inline Opened Open(const std::string& image) {
    resizer::RegisterProcessors();
    Opened o;
    o.disk = std::make_unique<Fdisk::ImageFileDisk>(image);
    o.processor = resizer::DetectProcessor(Describe(*o.disk));
    return o;
}

// What an image restore writes: the blocks the map names, from the image
// onto a fresh target of the same size, then the redundant copies put back
// by the processor the description rebuilds.
inline void RestoreUsedBlocks(const std::string& image, const Bitmap& used, uint32_t block_size,
                              const resizer::VolumeInfo& described, uint32_t type,
                              const std::string& target) {
    ASSERT_TRUE(TestSupport::MakeImageFile(target, std::filesystem::file_size(image)));
    {
        std::ifstream in(image, std::ios::binary);
        std::fstream out(target, std::ios::binary | std::ios::in | std::ios::out);
        std::vector<char> block(block_size);
        for (uint64_t b = 0; b < used.Size(); ++b) {
            if (!used.Test(b)) continue;
            in.seekg(std::streamoff(b * block_size));
            in.read(block.data(), std::streamsize(block.size()));
            out.seekp(std::streamoff(b * block_size));
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    Fdisk::ImageFileDisk disk(target);
    auto p = resizer::RebuildProcessor(described, type, false, false);
    p->SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
    p->FinishRestore(resizer::FormatParameters{});
}

// The error number an operation raises, 0 when it passes.
template <typename F>
uint32_t ErrorOf(F&& f) {
    try {
        f();
        return 0;
    } catch (const Common::Error& e) {
        return e.Code();
    }
}

// A folder of files of every kind mke2fs -d copies: deep trees, hard links,
// fast and slow symbolic links, FIFOs, a sparse file past 2 GiB.
struct Content {
    uint32_t files = 0, directories = 0, symlinks = 0, fifos = 0, extraLinks = 0;
    uint64_t bytes = 0;
};

inline Content MakeContent(const std::string& root) {
    namespace fs = std::filesystem;
    Content c;
    fs::create_directories(root);
    std::string deep = root;
    for (int d = 0; d < 12; ++d) {
        deep += "/level" + std::to_string(d);
        fs::create_directories(deep);
        ++c.directories;
        for (int i = 0; i < 3; ++i) {
            std::ofstream f(deep + "/f" + std::to_string(i), std::ios::binary);
            const int n = (d * 3 + i) * 1500 + 1;
            for (int k = 0; k < n; ++k) f.put(char((k * 13 + d) & 0xFF));
            ++c.files;
            c.bytes += uint64_t(n);
        }
    }
    // A file with three names.
    {
        std::ofstream f(root + "/linked", std::ios::binary);
        f << std::string(5000, 'L');
        ++c.files;
        c.bytes += 5000;
    }
    fs::create_hard_link(root + "/linked", root + "/level0/linked2");
    fs::create_hard_link(root + "/linked", root + "/level0/level1/linked3");
    c.extraLinks += 2;
    fs::create_symlink("level0/f0", root + "/fast");
    fs::create_symlink(std::string(200, 'x') + "/target", root + "/slow");
    c.symlinks += 2;
    EXPECT_EQ(Tool({"mkfifo", root + "/pipe"}), "");
    ++c.fifos;
    // Sparse past 4 GiB: holes, and a size that needs the high word.
    {
        std::ofstream f(root + "/sparse", std::ios::binary);
        f.seekp(std::streamoff(4200) << 20);
        f << "end";
        ++c.files;
        c.bytes += (uint64_t(4200) << 20) + 3;
    }
    return c;
}

}  // namespace Ext2Test

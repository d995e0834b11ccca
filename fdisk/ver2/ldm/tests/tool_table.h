// A partition table changed by Debian's own tools: the portions of an
// image file read from its MBR or GPT, creates and deletes carried out by
// sfdisk (MBR) or sgdisk (GPT). It stands in for the MBR and GPT drivers
// in the conversion tests, so that what the conversion asks of a table is
// carried out and checked by programs outside the system.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_table_context.h"
#include "fdisk/ver2/ldm/tests/convert_kit.h"
#include "fdisk/ver2/ldm/tests/database_image.h"
#include "processor/platform.h"
#include "testkit/tools.h"

namespace LdmTest {

struct ToolResult {
    bool ok = false;
    std::string out;
};
inline ToolResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {}) {
    Platform::RunOptions o;
    if (!input.empty()) o.input = &input;
    o.redirect_program = false;
    Platform::RunResult r = Platform::Run(argv, o);
    return {r.started && r.status == 0, r.out + r.err};
}

// Sectors of an image file.
inline std::vector<uint8_t> ReadImage(const std::string& path, uint64_t first, uint64_t count) {
    std::vector<uint8_t> out(count * 512);
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(first * 512));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

class ToolTable : public Fdisk::Ldm::TableContext {
public:
    ToolTable(std::string image, uint64_t sectors) : image_(std::move(image)), sectors_(sectors) {}

    std::vector<Fdisk::Ldm::TablePortion> Portions(uint32_t) override {
        std::vector<Fdisk::Ldm::TablePortion> parts;
        std::vector<uint8_t> head = Read(0, 34);
        bool gpt = head.size() >= 34 * 512 && std::memcmp(&head[512], "EFI PART", 8) == 0;
        uint64_t lo = 1, hi = sectors_ - 1;  // usable range
        if (gpt) {
            const uint8_t* h = &head[512];
            lo = Le(h + 0x28, 8);
            hi = Le(h + 0x30, 8);
            for (int i = 0; i < 128; ++i) {
                const uint8_t* e = &head[1024 + 128 * i];
                bool used = false;
                for (int k = 0; k < 16; ++k) used = used || e[k];
                if (!used) continue;
                Fdisk::Ldm::TablePortion p;
                p.portion_id = uint32_t(i + 1);
                p.gpt = true;
                std::memcpy(p.gpt_type.bytes, e, 16);
                p.start = Le(e + 32, 8);
                p.size = Le(e + 40, 8) - p.start + 1;
                parts.push_back(p);
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                const uint8_t* e = &head[0x1BE + 16 * i];
                if (!e[4]) continue;
                Fdisk::Ldm::TablePortion p;
                p.portion_id = uint32_t(i + 1);
                p.mbr_type = e[4];
                p.start = Le(e + 8, 4);
                p.size = Le(e + 12, 4);
                parts.push_back(p);
            }
        }
        std::sort(parts.begin(), parts.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        std::vector<Fdisk::Ldm::TablePortion> out;
        uint64_t at = lo;
        uint32_t free_id = 1000;
        auto gap = [&](uint64_t until) {
            if (until <= at) return;
            Fdisk::Ldm::TablePortion f;
            f.portion_id = free_id++;
            f.gpt = gpt;
            f.empty = true;
            f.start = at;
            f.size = until - at;
            out.push_back(f);
        };
        for (const auto& p : parts) {
            gap(p.start);
            out.push_back(p);
            at = std::max(at, p.start + p.size);
        }
        gap(hi + 1);
        return out;
    }

    Common::Error Create(const Fdisk::Ldm::TablePortion& where,
                         const Fdisk::NamedVars::VarContainer& r) override {
        namespace K = Fdisk::Keys;
        const uint64_t start = r.Get(K::Start), size = r.Get(K::Size);
        if (!where.gpt) {
            char line[128];
            std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=%x\n",
                          static_cast<unsigned long long>(start),
                          static_cast<unsigned long long>(size), unsigned(r.Get(K::Type)));
            return Check(RunProgram(
                {Tool("sfdisk"), "--append", "--no-reread", "--no-tell-kernel", image_}, line));
        }
        const std::string n = std::to_string(FreeGptNumber());
        return Check(
            RunProgram({Tool("sgdisk"), "-a", "1", "-n",
                        n + ":" + std::to_string(start) + ":" + std::to_string(start + size - 1),
                        "-t", n + ":" + Fdisk::Ldm::FormatGuidText(r.Get(K::PartitionType)), "-c",
                        n + ":" + Utf8(r.Get(K::FriendlyName)), image_}));
    }

    // Start and size only (the reserved partition holds no data): the
    // partition is made again over its new sectors with the same type.
    Common::Error Change(const Fdisk::Ldm::TablePortion& p,
                         const Fdisk::NamedVars::VarContainer& r) override {
        namespace K = Fdisk::Keys;
        if (!p.gpt) return Common::Error(COMMON_HERE, 0x1003E9, "MBR change not offered here");
        const std::string n = std::to_string(p.portion_id);
        const uint64_t start = r.Get(K::Start), size = r.Get(K::Size);
        return Check(
            RunProgram({Tool("sgdisk"), "-a", "1", "-d", n, "-n",
                        n + ":" + std::to_string(start) + ":" + std::to_string(start + size - 1),
                        "-t", n + ":" + Fdisk::Ldm::FormatGuidText(p.gpt_type), image_}));
    }

    Common::Error Delete(const Fdisk::Ldm::TablePortion& p,
                         const Fdisk::NamedVars::VarContainer&) override {
        const std::string n = std::to_string(p.portion_id);
        if (!p.gpt)
            return Check(RunProgram(
                {Tool("sfdisk"), "--delete", "--no-reread", "--no-tell-kernel", image_, n}));
        return Check(RunProgram({Tool("sgdisk"), "-d", n, image_}));
    }

    // The portions as the layer beneath the dynamic-disk driver shows them.
    Fdisk::Ldm::PortionMap Lower(uint32_t disk_id) {
        return LowerOf(disk_id, Portions(disk_id), disk_id * 10000);
    }

    static std::string Tool(const char* name) { return TestSupport::FindTool(name); }

private:
    static uint64_t Le(const uint8_t* p, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
    static std::string Utf8(const Processor::String& s) {
        std::string out;
        s.toUTF8String(out);
        return out;
    }
    static Common::Error Check(const ToolResult& r) {
        if (r.ok) return Common::Error();
        std::fprintf(stderr, "%s\n", r.out.c_str());
        return Common::Error(COMMON_HERE, 0x40002, "partition tool failed");
    }
    std::vector<uint8_t> Read(uint64_t first, uint64_t count) {
        return ReadImage(image_, first, count);
    }
    uint32_t FreeGptNumber() {
        std::vector<uint8_t> head = Read(0, 34);
        for (int i = 0; i < 128; ++i) {
            bool used = false;
            for (int k = 0; k < 16; ++k) used = used || head[1024 + 128 * i + k];
            if (!used) return uint32_t(i + 1);
        }
        return 128;
    }

    std::string image_;
    uint64_t sectors_;
};

// Why the conversion tests over images cannot run here; empty when
// sfdisk, sgdisk and ldmtool are all there.
inline std::string MissingConvertTool() {
    for (const char* t : {"sfdisk", "sgdisk"})
        if (ToolTable::Tool(t).empty()) return std::string(t) + " is not installed";
    if (FindLdmtool().empty()) return "ldmtool is not installed (package ldmtool)";
    return {};
}

// An image with an empty MBR made a dynamic disk by the system's own
// conversion (sfdisk carrying out its table requests), alone in the group
// of that GUID and holding the simple volume "Volume1" of 0x800 sectors,
// or, without keep_volume, that volume made and deleted again.
inline void MakeDynamicImage(const std::string& image, uint64_t sectors, const char* group_guid,
                             bool keep_volume = true) {
    auto file = std::make_unique<Fdisk::ImageFileDisk>(image);
    file->SetGeometry(63, 254);
    Fdisk::DeviceDisk disk(1, std::move(file));
    ToolTable table(image, sectors);
    Fdisk::LdmComputer computer;
    computer.portions = table.Lower(1);
    Fdisk::LdmDiskGroup* group = EmptyGroup(computer, group_guid);
    Fdisk::LdmDisk* ldisk = computer.NewDisk(&disk);
    ldisk->type = Fdisk::LdmDiskType::kBasic;
    ConvertWithVolume(*group, *ldisk, table);
    if (!keep_volume) DeleteVolume(*group);
}

// ldmtool's answer over one image; a failed run is a test failure.
inline std::string LdmtoolOn(const std::string& image, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-d", image};
    all.insert(all.end(), args.begin(), args.end());
    ToolRun r = RunLdmtool(all);
    EXPECT_TRUE(r.ok) << r.err;
    return r.out;
}

}  // namespace LdmTest

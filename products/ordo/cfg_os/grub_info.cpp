#include "products/ordo/cfg_os/grub_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file/control_codes.h"
#include "file/dir.h"
#include "file/filesys/messages.h"
#include "processor/byte_order.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/trace_scope.h"

namespace ordo {

namespace {

namespace B = Processor::Bytes;

constexpr int kRead = 2;
constexpr int kWrite = 3;
constexpr uint32_t kExt3 = 4;
constexpr uint32_t kExt2 = 5;
constexpr int64_t kMaxStage2 = 200000;
constexpr int64_t kMinStage2 = 512;

template <class... A>
void trace(const char* format, A... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    Processor::Trace::dispatch(Processor::Trace::Level::Debug, Processor::Trace::Module::Boot, 0,
                               Processor::String::FromUtf8(text));
}
void trace(const char* text) {
    Processor::Trace::dispatch(Processor::Trace::Level::Debug, Processor::Trace::Module::Boot, 0,
                               Processor::String::FromUtf8(text));
}

bool read_sectors(const disk_info& d, uint64_t first, void* buffer, uint64_t count) {
    return !const_cast<disk_info&>(d).io(kRead, first, buffer, count, 0).Failed();
}
bool write_sectors(const disk_info& d, uint64_t first, const void* buffer, uint64_t count) {
    return !const_cast<disk_info&>(d)
                .io(kWrite, first, const_cast<void*>(buffer), count, 0)
                .Failed();
}

// The sectors after the MBR that hold boot code and nothing else: on a
// plain MBR disk, up to the end of track 0 and below the first partition.
// 0 elsewhere.
uint64_t boot_track_sectors(const disk_info& d) {
    disk_geometry g;
    d.geometry(g);
    if (g.sectors_per_track <= 1) return 0;
    uint8_t mbr[512], next[512];
    if (!read_sectors(d, 0, mbr, 1) || !read_sectors(d, 1, next, 1)) return 0;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return 0;
    if (std::memcmp(next, "EFI PART", 8) == 0) return 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t type = mbr[0x1BE + 16 * i + 4];
        if (type == 0xEE || type == 0xEF || type == 0x42) return 0;
    }
    uint64_t end = g.sectors_per_track;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + 0x1BE + 16 * i;
        const uint32_t start = B::GetLe32(e + 8);
        if (e[4] != 0 && start != 0) end = std::min<uint64_t>(end, start);
    }
    auto parts = d.partitions();
    for (; parts && parts->valid(); parts->next())
        if (auto p = parts->current())
            if (p->start() > 0) end = std::min<uint64_t>(end, p->start());
    return end > 1 ? end - 1 : 0;
}

// Opens a file by its path from the root, folder by folder (backslashes
// between them); null when a part is missing.
si_file* open_path(i_dir* root, const std::u16string& path) {
    std::unique_ptr<i_dir> owned;
    i_dir* dir = root;
    size_t from = 0;
    for (size_t at; (at = path.find(u'\\', from)) != std::u16string::npos; from = at + 1) {
        const std::u16string part = path.substr(from, at - from);
        i_dir* next = dir->OpenDirectory(part.c_str());
        dir->ResetError();
        if (!next) return nullptr;
        owned.reset(next);
        dir = next;
    }
    si_file* f = dir->OpenFile(path.substr(from).c_str(), false);
    dir->ResetError();
    return f;
}

// The disk sector of a file position, through the file system's "GSEC".
bool file_offset_to_sector(const partition_info& p, raccess_file* file, uint64_t offset,
                           uint64_t& sector) {
    file->ResetError();
    if (file->SeekSet(int64_t(offset)) != int64_t(offset) || file->Failed()) {
        file->ResetError();
        return false;
    }
    FileSys::FileSectorMessage m;
    file->Control(&m);
    if (file->Failed()) {
        file->ResetError();
        return false;
    }
    sector = p.start() + m.sector;
    return true;
}

// The stage 2 file whose first sector is s2.
std::u16string find_stage2_file_name(const partition_info& p, i_dir* root, uint64_t s2) {
    for (const char16_t* name : {u"boot\\grub\\stage2", u"grub\\stage2"}) {
        std::unique_ptr<si_file> f(open_path(root, name));
        auto* file = dynamic_cast<raccess_file*>(f.get());
        uint64_t first = 0;
        if (file && !file->Failed() && file_offset_to_sector(p, file, 0, first) && first == s2)
            return name;
    }
    return {};
}

std::optional<std::vector<uint8_t>> read_stage2(i_dir* root, const std::u16string& name) {
    std::unique_ptr<si_file> f(open_path(root, name));
    if (!f || f->Failed()) return std::nullopt;
    const int64_t size = f->GetSize();
    if (f->Failed() || size < kMinStage2 || size > kMaxStage2) return std::nullopt;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    size_t done = 0;
    while (done < out.size()) {
        uint32_t got = 0;
        f->Read(out.data() + done, uint32_t(out.size() - done), got);
        if (f->Failed() || got == 0) return std::nullopt;
        done += got;
    }
    return out;
}

// The offset, a multiple of 512, at which the sector's bytes stand in the
// file.
std::optional<uint32_t> find_sector(const std::vector<uint8_t>& file, const uint8_t* sector) {
    for (size_t at = 0; at + 512 <= file.size(); at += 512)
        if (std::memcmp(file.data() + at, sector, 512) == 0) return uint32_t(at);
    return std::nullopt;
}

// A sector of the disk that stage 2 names: read through its partition when
// it lies there (a partition recorded in an archive has its sectors in the
// archive's image, not on the archive's disk).
bool read_stage2_sector(partition_info& p, const disk_info& d, uint64_t sector, uint8_t* out) {
    if (sector >= p.start() && sector - p.start() < p.sector_count())
        return !p.io(kRead, sector - p.start(), out, 1, 0).Failed();
    return read_sectors(d, sector, out, 1);
}

// Lets a volume's driver go at the end of a scope.
struct release_guard {
    i_dir* root;
    ~release_guard() {
        auto* folder = dynamic_cast<rio_dir*>(root);
        if (!folder) return;
        control_message release{ControlTag::ReleaseMedium};
        folder->Control(&release);
        folder->ResetError();
    }
};

std::unique_ptr<partition_identifier> source_of(const partition_info& p) {
    std::unique_ptr<partition_identifier> id = p.restored_from();
    return id ? std::move(id) : p.identifier();
}
std::unique_ptr<disk_identifier> source_of(const disk_info& d) {
    std::unique_ptr<disk_identifier> id = d.restored_from();
    return id ? std::move(id) : d.identifier();
}

struct grub_disk_record {
    std::unique_ptr<disk_identifier> disk;
    std::unique_ptr<partition_identifier> stage2_partition;
    std::u16string stage2_name;
    uint32_t offset_a = 0;
    uint32_t offset_b = 0;
    std::vector<uint8_t> stage15;
};

class grub_info_impl : public grub_info {
public:
    void AddGrubInfo(const computer_info& computer, const disk_info& disk) override {
        trace_scope scope("grub_info_impl::AddGrubInfo");
        uint8_t mbr[512];
        if (!read_sectors(disk, 0, mbr, 1)) return;
        if (mbr[510] != 0x55 || mbr[511] != 0xAA || !is_grub_stage1(mbr)) return;
        trace("GRUB detected on this disk");
        const uint8_t b = mbr[0x40];
        if (b == 0xFF) {
            trace("Stage 1.5 detected");
            const uint64_t n = boot_track_sectors(disk);
            if (n == 0) return;
            std::vector<uint8_t> data(size_t(n) * 512);
            if (!read_sectors(disk, 1, data.data(), n)) return;
            grub_disk_record r;
            r.disk = disk.identifier();
            r.stage15 = std::move(data);
            records_.push_back(std::move(r));
            return;
        }
        trace("Stage 2 BIOS disk is %d", int(b));
        if (b < 0x80 || b > 0x8F) return;
        std::unique_ptr<disk_info> d2 = b == 0x80 ? disk.clone() : computer.disk_by_bios_number(b);
        if (!d2) return;
        const uint32_t s2 = B::GetLe32(mbr + 0x44);
        trace("Stage 2 sector is %u", s2);
        std::unique_ptr<partition_info> p = d2->partition_containing(s2);
        if (!p) {
            trace("Stage 2 partition not defined");
            return;
        }
        if (p->file_system() != kExt3 && p->file_system() != kExt2) return;
        std::unique_ptr<i_dir> root(p->volume_root());
        if (!root) {
            trace("Stage 2 root folder not mounted");
            return;
        }
        // The volume is let go once read: a partition of an archive is read
        // from the archive, which may close before the process ends.
        release_guard release{root.get()};
        std::u16string name = find_stage2_file_name(*p, root.get(), s2);
        if (name.empty()) {
            trace("Stage 2 file name not defined");
            return;
        }
        trace("Stage 2 file name is %s", path_to_text(name).c_str());
        auto content = read_stage2(root.get(), name);
        if (!content) return;
        trace("Stage 2 file readed");
        records_.emplace_back();
        grub_disk_record& r = records_.back();
        r.disk = disk.identifier();
        uint8_t sector[512];
        if (!read_stage2_sector(*p, *d2, B::GetLe32(content->data() + 0x1F0), sector)) return;
        auto a = find_sector(*content, sector);
        if (!a) return;
        if (!read_stage2_sector(*p, *d2, B::GetLe32(content->data() + 0x1F8), sector)) return;
        auto bb = find_sector(*content, sector);
        if (!bb) return;
        r.offset_a = *a;
        r.offset_b = *bb;
        r.stage2_name = name;
        r.stage2_partition = p->identifier();
        trace("Stage 2 info saved success");
    }

    void RestoreGrubInfo(const computer_info& computer, const disk_info& disk) override {
        std::unique_ptr<disk_identifier> id = source_of(disk);
        if (!id) return;
        grub_disk_record* r = nullptr;
        for (grub_disk_record& x : records_)
            if (x.disk && id->equals(*x.disk)) {
                r = &x;
                break;
            }
        if (!r) return;
        trace_scope scope("grub_info_impl::RestoreGrubInfo");
        if (!r->stage15.empty()) {
            restore_stage15(disk, *r);
            return;
        }
        if (r->stage2_partition) restore_stage2(computer, disk, *r);
    }

private:
    static void restore_stage15(const disk_info& disk, grub_disk_record& r) {
        trace("Stage 1.5 data found");
        uint64_t n = r.stage15.size() / 512;
        const uint64_t room = boot_track_sectors(disk);
        if (room == 0) return;
        if (n > room) {
            r.stage15.resize(size_t(room) * 512);
            n = room;
        }
        std::vector<uint8_t> now(size_t(n) * 512);
        if (!read_sectors(disk, 1, now.data(), n)) return;
        if (now != r.stage15) {
            trace("Stage 1.5 data changed");
            if (!write_sectors(disk, 1, r.stage15.data(), n)) return;
            trace("%d sectors writed success", int(n));
        }
        trace("Stage 1.5 data restored success");
    }

    static void restore_stage2(const computer_info& computer, const disk_info& disk,
                               const grub_disk_record& r) {
        trace("Stage 2 data found");
        std::unique_ptr<partition_info> p;
        auto disks = computer.disks();
        for (; disks && disks->valid() && !p; disks->next()) {
            auto d = disks->current();
            auto parts = d ? d->partitions() : nullptr;
            for (; parts && parts->valid(); parts->next()) {
                auto q = parts->current();
                auto qid = q ? source_of(*q) : nullptr;
                if (qid && r.stage2_partition->equals(*qid)) {
                    p = std::move(q);
                    break;
                }
            }
        }
        if (!p) return;
        std::unique_ptr<i_dir> root(p->volume_root());
        if (!root) {
            trace("Stage 2 root folder not mounted");
            return;
        }
        std::unique_ptr<si_file> f(open_path(root.get(), r.stage2_name));
        auto* file = dynamic_cast<raccess_file*>(f.get());
        if (!file || file->Failed()) return;
        // Every sector is found first: one that does not fit its 32-bit
        // field stops the repair before anything is written.
        uint64_t s2 = 0, a = 0, b = 0;
        if (!file_offset_to_sector(*p, file, 0, s2) || s2 > UINT32_MAX) return;
        if (!file_offset_to_sector(*p, file, r.offset_a, a) || a > UINT32_MAX) return;
        if (!file_offset_to_sector(*p, file, r.offset_b, b) || b > UINT32_MAX) return;
        std::unique_ptr<disk_info> d2 = p->disk();
        if (!d2) return;
        uint8_t mbr[512];
        if (!read_sectors(disk, 0, mbr, 1)) return;
        uint8_t wanted = 0x80;
        auto d2id = d2->identifier();
        auto did = disk.identifier();
        if (!(d2id && did && d2id->equals(*did))) {
            if (disk.bios_number() != 0x80) return;
            wanted = uint8_t(d2->bios_number());
        }
        uint8_t stage2[512];
        if (!read_sectors(*d2, s2, stage2, 1)) return;
        bool mbr_changed = false;
        if (mbr[0x40] != wanted) {
            trace("Stage 2 disk BIOS num changed from %d to %d", int(mbr[0x40]), int(wanted));
            mbr[0x40] = wanted;
            mbr_changed = true;
        }
        if (B::GetLe32(mbr + 0x44) != s2) {
            trace("Stage 2 sector changed from %u to %u", B::GetLe32(mbr + 0x44), uint32_t(s2));
            B::PutLe32(mbr + 0x44, uint32_t(s2));
            mbr_changed = true;
        }
        if (mbr_changed) {
            if (!write_sectors(disk, 0, mbr, 1)) return;
            trace("MBR writed success");
        }
        bool changed = false;
        if (B::GetLe32(stage2 + 0x1F0) != a) {
            trace("Sector 1 changed from %u to %u", B::GetLe32(stage2 + 0x1F0), uint32_t(a));
            B::PutLe32(stage2 + 0x1F0, uint32_t(a));
            changed = true;
        }
        if (B::GetLe32(stage2 + 0x1F8) != b) {
            trace("Sector 2 changed from %u to %u", B::GetLe32(stage2 + 0x1F8), uint32_t(b));
            B::PutLe32(stage2 + 0x1F8, uint32_t(b));
            changed = true;
        }
        if (changed && write_sectors(*d2, s2, stage2, 1))
            trace("Sector %u writed success", uint32_t(s2));
    }

    std::vector<grub_disk_record> records_;
};

}  // namespace

std::unique_ptr<grub_info> create_grub_info() {
    return std::make_unique<grub_info_impl>();
}

}  // namespace ordo

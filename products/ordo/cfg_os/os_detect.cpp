#include "products/ordo/cfg_os/os_detect.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "processor/diskadm/da_param_ids.h"
#include "products/ordo/cfg_os/bcd_store.h"
#include "products/ordo/cfg_os/bootini.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/os_enum/ini_text.h"
#include "products/ordo/os_enum/partition_files.h"
#include "products/ordo/trace_scope.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

namespace ordo {

namespace P = DaParam;

detected_os::detected_os(const detected_os& other)
    : name(other.name),
      boot_partition(other.boot_partition),
      system_partition(other.system_partition),
      system_root(other.system_root),
      os_type(other.os_type),
      complete(other.complete),
      pending_entry(other.pending_entry ? std::make_unique<nt_boot_entry_impl>(*other.pending_entry)
                                        : nullptr),
      from_bcd(other.from_bcd) {}

detected_os& detected_os::operator=(const detected_os& other) {
    if (this != &other) *this = detected_os(other);
    return *this;
}

bool detected_os::same_system(const detected_os& other) const {
    return boot_partition == other.boot_partition && system_partition == other.system_partition &&
           os_type == other.os_type && path_equal_nocase(system_root, other.system_root);
}

uint32_t ClassifyBootSector(const uint8_t* area, size_t length) {
    static constexpr std::pair<const char*, uint32_t> kTexts[] = {
        {"IO      SYSMSDOS   SYS", kBootDos},
        {"PTSBIO  SYS", kBootPtsBio},
        {"KERNEL  SYS", kBootKernelSys},
        {"PTSDOS  SYS", kBootPtsDos},
        {"$LDR$      ", kBootLdr},
        {"NTLDR      ", kBootNtldr},
        {"BOOTMGR    ", kBootBootmgr},
        {"IBMBIO  COM", kBootIbmBio},
        {"OS2BOOT", kBootOs2},
        {"F11     SYS", kBootF11},
    };
    for (const auto& [text, cls] : kTexts)
        if (find_text(area, text, length)) return cls;
    return find_text(area, "TRIMVEX SYS", length) ? kBootOwnOrUnread : kBootUnknownFat;
}

uint32_t ClassifyNtfsBootSector(const uint8_t* area, size_t length) {
    static constexpr uint8_t kLdr[] = {0x24, 0, 0x4C, 0, 0x44, 0, 0x52, 0, 0x24, 0};
    for (size_t i = 0; i + sizeof kLdr <= length; ++i)
        if (std::memcmp(area + i, kLdr, sizeof kLdr) == 0) return kBootLdr;
    if (find_text(area, "NTLDR ", length)) return kBootNtldr;
    if (find_text(area, "BOOTMGR ", length)) return kBootBootmgr;
    return kBootOwnOrUnread;
}

uint32_t ClassifyPartitionBootSector(const uint8_t* sector, uint64_t fs) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) return kBootOwnOrUnread;
    switch (fs) {
        case 9:
            return ClassifyBootSector(sector + 62, 448);
        case 10:
            return ClassifyBootSector(sector + 90, 420);
        case 7:
            return ClassifyNtfsBootSector(sector + 80, 430);
        default:
            return find_text(sector, "TRIMVEX SYS", 512) ? kBootOwnOrUnread : kBootUnknownOther;
    }
}

std::u16string volume_relative_path(const std::u16string& name) {
    if (name.empty()) return {};
    if (name[0] == u'\\' || name[0] == u'/') return {};
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != u'\\' && name[i] != u'/') {
            if (name[i] == u':' || name[i] == 0) return {};
            continue;
        }
        std::u16string_view part(name.data() + start, i - start);
        // "..." and the like count too: some systems read them as parents.
        if (part.size() >= 2 && part.find_first_not_of(u'.') == std::u16string_view::npos)
            return {};
        start = i + 1;
    }
    return name;
}

namespace {

// One pass at a time: it moves the process-wide selection throughout.
std::recursive_mutex g_pass_lock;

std::string narrow(const std::u16string& s) {
    return path_to_text(s);
}

std::string holder_description(da_value id) {
    da_value bios = 0;
    if (da_get_param(P::kDiskHasBiosNum)) bios = da_get_param(P::kDiskBiosNum) - 127;
    const da_value number = da_get_param(P::kNumber);
    return "Partition " + std::to_string(id) + " #" + std::to_string(int64_t(bios)) + "-" +
           std::to_string(number == 0xFFFF ? 0 : int64_t(number));
}

// The description of a holder by id; moves the selection.
std::string describe(da_value id) {
    if (!id) return "none";
    da_set_param(P::kId, id);
    return holder_description(id);
}

std::string disk_description() {
    const char* kind = da_get_param(P::kComputerLocal)     ? "local"
                       : da_get_param(P::kComputerRemote)  ? "remote"
                       : da_get_param(P::kComputerArchive) ? "archive"
                                                           : "unknown";
    return std::string("Computer - ") + kind + ", disk - " +
           std::to_string(int64_t(da_get_param(P::kCurDisk))) + ", type - " +
           (da_get_param(P::kEasyVolDisk) ? "dynamic" : "fixed") + ", bios num - " +
           std::to_string(int64_t(da_get_param(P::kDiskBiosNum))) + ", size - " +
           std::to_string(da_get_param(P::kDiskSize1) + 1) + " sectors";
}

// Calls f for every holder with an id of every disk of the selected
// computer, the holder selected.
template <class F>
void each_holder(F&& f) {
    da_set_param(P::kCurDisk, 0);
    for (int d = 0; d < 100000; ++d) {
        da_set_param(P::kDiskNext, 0);
        const da_value disk = da_get_param(P::kCurDisk);
        if (!disk) return;
        da_set_param(P::kHolder, 0);
        for (int h = 0; h < 1000000; ++h) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            const da_value id = da_get_param(P::kId);
            if (!id) continue;
            if (f(id)) return;
            // The callback may move the selection.
            da_set_param(P::kId, id);
        }
        da_set_param(P::kCurDisk, disk);
    }
}

// The holder that has the letter under the lettering scheme, or 0.
da_value partition_of_letter(char16_t letter, uint32_t scheme) {
    if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - u'a' + u'A');
    if (letter < u'A' || letter > u'Z') return 0;
    da_set_param(P::kPush, P::kSortLetters);
    da_set_param(P::kSortLetters, scheme);
    da_value found = 0;
    each_holder([&](da_value id) {
        da_value l = da_get_param(P::kLetter);
        if (l >= 'a' && l <= 'z') l -= 'a' - 'A';
        if (l == letter) found = id;
        return found != 0;
    });
    da_set_param(P::kPop, P::kSortLetters);
    return found;
}

uint32_t type_of_version(uint32_t major, uint32_t minor) {
    switch (major) {
        case 3:
            return 17;
        case 4:
            return 18;
        case 5:
            return minor == 0 ? 19 : minor == 1 ? 20 : minor == 2 ? 21 : kOsNone;
        case 6:
            return 22;
        default:
            return kOsNone;
    }
}

// The type of the NT kernel under the system root of the partition.
uint32_t kernel_type(da_value partition, const std::u16string& root) {
    const std::u16string safe = volume_relative_path(root);
    if (safe.empty()) return kOsNone;
    partition_files files{uint32_t(partition)};
    uint32_t major = 0, minor = 0;
    if (!files.file_version(safe + u"\\system32\\ntoskrnl.exe", major, minor)) return kOsNone;
    return type_of_version(major, minor);
}

class pass {
public:
    explicit pass(da_value computer) : computer_(computer) {}

    void run(std::vector<detected_os>& out) {
        trace_scope scope("extern_class::Proceed");
        da_set_param(P::kComputer, computer_);
        da_set_param(P::kCurDisk, 0);
        for (int d = 0; d < 100000; ++d) {
            da_set_param(P::kDiskNext, 0);
            const da_value disk = da_get_param(P::kCurDisk);
            if (!disk) break;
            trace_scope disk_scope(disk_description() + " processing");
            da_set_param(P::kHolder, 0);
            for (int h = 0; h < 1000000; ++h) {
                da_set_param(P::kNextDisk, 0);
                if (!da_get_param(P::kHolder)) break;
                const da_value id = da_get_param(P::kId);
                if (!id) continue;
                {
                    trace_scope part_scope(holder_description(id) + " processing");
                    examine(id);
                }
                da_set_param(P::kId, id);
            }
            da_set_param(P::kCurDisk, disk);
        }
        mbr_step();
        out.clear();
        for (detected_os& r : found_)
            if (r.complete || late_resolution(r)) out.push_back(r);
        if (out.empty()) {
            trace_scope::write("No operating systems detected");
        } else {
            trace_scope::write("Detected operating systems:");
            trace_scope list(nullptr);
            for (size_t i = 0; i < out.size(); ++i) {
                trace_scope::write(std::to_string(i + 1));
                trace_scope item(nullptr);
                trace_scope::write("Name - " + narrow(out[i].name));
                trace_scope::write("Boot partition - " + describe(out[i].boot_partition));
                trace_scope::write("System partition - " + describe(out[i].system_partition));
                trace_scope::write("System root - " + narrow(out[i].system_root));
            }
        }
    }

private:
    void add(detected_os r) {
        for (const detected_os& o : found_)
            if (o.same_system(r)) return;
        trace_scope::write("New os detected");
        trace_scope::write("Name - " + narrow(r.name));
        const da_value system = r.system_partition;
        found_.push_back(std::move(r));
        if (system) trace_scope::write("System partition - " + describe(system));
    }

    // Sector 0 of the selected holder through its disk.
    uint32_t read_class(da_value id) {
        da_set_param(P::kId, id);
        const uint64_t fs = da_get_param(P::kFs);
        const uint64_t begin = da_get_param(P::kBegin);
        auto* device = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
        if (!device || device->SectorSize() != 512) return kBootOwnOrUnread;
        uint8_t sector[512];
        // A partition of an archive reads from its own image: the archived
        // disk holds none of its sectors, and a read there raised the
        // disk-error question.
        const auto* h = reinterpret_cast<const holder*>(uintptr_t(da_get_param(P::kHolder)));
        if (std::unique_ptr<Fdisk::SimpleDisk> own = h ? h->open_volume_device() : nullptr) {
            if (own->SectorSize() != 512 || own->Read(0, sector, 1).Failed())
                return kBootOwnOrUnread;
            return ClassifyPartitionBootSector(sector, fs);
        }
        if (device->as_archive()) return kBootOwnOrUnread;
        if (device->Read(begin, sector, 1).Failed()) return kBootOwnOrUnread;
        return ClassifyPartitionBootSector(sector, fs);
    }

    void examine(da_value id) {
        switch (read_class(id)) {
            case kBootNtldr:
                trace_scope::write("Nt loader bootsector detected");
                ntldr_step(id);
                break;
            case kBootBootmgr:
                trace_scope::write("Vista bootmanager bootsector detected");
                bootmgr_step(id);
                break;
            case kBootDos: {
                trace_scope::write("Win9x bootsector detected");
                trace_scope inner(nullptr);
                win9x_step(id);
                break;
            }
            case kBootUnknownOther:
                type_step(id);
                break;
            default:
                trace_scope::write("Left bootsector detected");
        }
    }

    void win9x_step(da_value p) {
        partition_files files{uint32_t(p)};
        std::u16string loader;
        if (files.exists(u"winboot.sys"))
            loader = u"winboot.sys";
        else if (files.exists(u"io.sys"))
            loader = u"io.sys";
        else {
            trace_scope::write("io.sys is absent");
            return;
        }
        const uint64_t size = files.size(loader);
        trace_scope::write("io.sys size is " + std::to_string(size));
        if (size < 100000) return;
        std::u16string config;
        for (const char16_t* name : {u"winboot.ini", u"msdos.w40", u"msdos.sys"})
            if (files.exists(name)) {
                config = name;
                break;
            }
        if (config.empty()) {
            trace_scope::write("msdos.sys is absent");
            return;
        }
        trace_scope::write("msdos.sys is present");
        auto text = files.read_file(config, kMaxBootIniRead);
        std::optional<std::string> windir;
        if (text)
            windir = read_value(
                std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                "Paths", "WinDir");
        if (!windir || windir->empty()) {
            trace_scope::write("windir is absent");
            return;
        }
        trace_scope::write("windir is " + *windir);
        for (char& c : *windir)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // The loader is read to a bound: io.sys is far smaller.
        auto body = files.read_file(loader, kMaxLoaderRead);
        if (!body) return;
        const size_t n = body->size();
        const uint32_t type = find_text(body->data(), "MSCM", n)         ? 11
                              : find_text(body->data(), "Windows 98", n) ? 9
                              : find_text(body->data(), "FAT32", n)      ? 8
                                                                         : 5;
        const da_value system =
            partition_of_letter(char16_t(uint8_t((*windir)[0])), os_lettering(dos_of_win9x(type)));
        if (!system) return;
        const std::u16string root =
            volume_relative_path(text_to_path(windir->size() > 3 ? windir->substr(3) : ""));
        if (root.empty()) return;
        detected_os r;
        r.name = os_display_name(type);
        r.boot_partition = p;
        r.system_partition = system;
        r.system_root = root;
        r.os_type = type;
        r.complete = true;
        add(std::move(r));
    }

    void ntldr_step(da_value p) {
        if (++ntldr_depth_ > 4) {
            --ntldr_depth_;
            return;
        }
        partition_files files{uint32_t(p)};
        if (files.exists(u"ntldr")) {
            if (auto text = files.read_file(u"boot.ini", kMaxBootIniRead)) {
                trace_scope content("boot.ini file content");
                std::string_view all(reinterpret_cast<const char*>(text->data()), text->size());
                for (size_t pos = 0; pos < all.size();) {
                    ini_line l = read_line(all, pos);
                    trace_scope::write(std::string(all.substr(l.start, l.length)));
                    pos = l.next;
                }
            }
            if (auto parser = bootini_parser::open(files.root_folder()))
                entry_step(p, *parser, false);
        }
        --ntldr_depth_;
    }

    void bootmgr_step(da_value p) {
        partition_files files{uint32_t(p)};
        if (auto parser = vista_bmgr_parser::open(files.root_folder()))
            entry_step(p, *parser, true);
    }

    void entry_step(da_value p, nt_boot_parser& parser, bool from_bcd) {
        da_set_param(P::kId, p);
        const da_value disk = da_get_param(P::kCurDisk);
        const uint32_t generation = parser.loader_generation();
        auto it = parser.entries();
        if (!it) return;
        for (int guard = 0; it->valid() && guard < 10000; it->next(), ++guard) {
            auto entry = it->entry();
            if (!entry) continue;
            if (entry->is_ntldr_chain()) {
                ntldr_step(p);
            } else if (entry->is_windows_loader()) {
                windows_entry(p, disk, generation, *entry, from_bcd);
            } else if (entry->is_boot_sector_entry()) {
                boot_sector_entry(p, generation, *entry);
            }
        }
    }

    void windows_entry(da_value p, da_value disk, uint32_t generation, const nt_boot_entry& entry,
                       bool from_bcd) {
        detected_os r;
        r.name = entry.title();
        r.boot_partition = p;
        const da_value s = find_entry_partition(entry, disk, generation);
        if (!s) {
            r.pending_entry = std::make_unique<nt_boot_entry_impl>(entry);
            r.from_bcd = from_bcd;
            found_.push_back(std::move(r));
            trace_scope::write("Sys partition not defined yet");
            return;
        }
        trace_scope::write("Sys partition is " + describe(s));
        const std::u16string root = volume_relative_path(entry.system_root());
        if (root.empty()) return;
        const uint32_t type = kernel_type(s, root);
        if (type == kOsNone) return;
        r.system_partition = s;
        r.system_root = root;
        r.os_type = type;
        r.complete = true;
        add(std::move(r));
    }

    void boot_sector_entry(da_value p, uint32_t generation, const nt_boot_entry& entry) {
        const uint32_t scheme = generation == 1 ? 6 : generation == 2 ? 7 : 0;
        if (!scheme) return;
        const std::u16string file = entry.boot_sector_file();
        if (file.size() < 4) return;
        const std::u16string path = volume_relative_path(file.substr(3));
        if (path.empty()) return;
        const da_value holder = partition_of_letter(file[0], scheme);
        if (!holder) return;
        partition_files files{uint32_t(holder)};
        auto bytes = files.read_file(path, 512);
        if (!bytes || bytes->size() != 512) return;
        da_set_param(P::kId, p);
        if (ClassifyPartitionBootSector(bytes->data(), da_get_param(P::kFs)) != kBootDos) return;
        trace_scope::write("Win9x bootsector detected");
        trace_scope inner(nullptr);
        win9x_step(p);
    }

    void type_step(da_value p) {
        da_set_param(P::kId, p);
        uint32_t type = kOsNone;
        switch (da_get_param(P::kType)) {
            case 0x63:
                type = 31;
                break;
            case 0x82:
                type = 32;
                break;
            case 0x83:
                type = 29;
                break;
            case 0xEB:
                type = 25;
                break;
            case 0xA5:
                type = 26;
                break;
            case 0x4D:
            case 0x4E:
            case 0x4F:
                type = 33;
                break;
            case 0xAB:
                type = 34;
                break;
            default:
                return;
        }
        detected_os r;
        r.name = os_display_name(type);
        r.boot_partition = p;
        r.os_type = type;
        r.complete = true;
        add(std::move(r));
    }

    void mbr_step() {
        da_set_param(P::kComputer, computer_);
        const da_value disk = find_disk_by_bios_number(0x80);
        if (!disk) return;
        da_set_param(P::kComputer, computer_);
        if (!da_get_param(P::kComputerLocal)) return;
        da_set_param(P::kCurDisk, disk);
        auto* device = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
        if (!device || device->SectorSize() != 512) return;
        uint8_t mbr[512];
        if (device->Read(0, mbr, 1).Failed()) return;
        const uint32_t type = classify_loader_mbr(disk, mbr);
        if (type == kOsNone) return;
        detected_os r;
        r.name = os_display_name(type);
        r.os_type = type;
        r.complete = true;
        add(std::move(r));
    }

    bool late_resolution(detected_os& r) {
        if (!r.pending_entry || !r.boot_partition) return false;
        const std::u16string root = volume_relative_path(r.pending_entry->system_root());
        if (root.empty()) return false;
        r.system_root = root;
        da_set_param(P::kId, r.boot_partition);
        const da_value boot_disk = da_get_param(P::kCurDisk);
        da_set_param(P::kComputer, computer_);
        const da_value e = find_entry_disk(*r.pending_entry, boot_disk);
        std::vector<da_value> holders;
        auto take = [&](da_value id) {
            holders.push_back(id);
            return false;
        };
        if (e) {
            da_set_param(P::kCurDisk, e);
            da_set_param(P::kHolder, 0);
            for (int h = 0; h < 1000000; ++h) {
                da_set_param(P::kNextDisk, 0);
                if (!da_get_param(P::kHolder)) break;
                if (da_value id = da_get_param(P::kId)) take(id);
            }
        } else {
            da_set_param(P::kComputer, computer_);
            each_holder(take);
        }
        da_value candidate = 0;
        uint32_t candidate_type = kOsNone;
        int count = 0;
        for (da_value h : holders) {
            bool taken = false;
            for (const detected_os& o : found_)
                if (&o != &r && o.complete && o.system_partition == h &&
                    path_equal_nocase(o.system_root, root))
                    taken = true;
            if (taken) continue;
            const uint32_t type = kernel_type(h, root);
            if (type == kOsNone) continue;
            ++count;
            candidate = h;
            candidate_type = type;
        }
        if (count != 1) return false;
        r.system_partition = candidate;
        r.os_type = candidate_type;
        r.complete = true;
        return true;
    }

    da_value computer_;
    std::vector<detected_os> found_;
    int ntldr_depth_ = 0;
};

// Saves the selection, runs f, puts the selection back.
template <class F>
void with_saved_selection(F&& f) {
    da_set_param(P::kPush, P::kComputer);
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kPush, P::kBegin);
    da_set_param(P::kPush, P::kSortLetters);
    da_set_param(P::kPush, P::kSortNumbers);
    f();
    da_set_param(P::kPop, P::kSortNumbers);
    da_set_param(P::kPop, P::kSortLetters);
    da_set_param(P::kPop, P::kFindInterior);
    da_set_param(P::kPop, P::kCurDisk);
    da_set_param(P::kPop, P::kComputer);
}

}  // namespace

namespace extern_class {
void Proceed(da_value computer, std::vector<detected_os>& out) {
    std::lock_guard<std::recursive_mutex> lock(g_pass_lock);
    pass(computer).run(out);
}
}  // namespace extern_class

void DetectOperatingSystems(da_value computer, std::vector<detected_os>& out) {
    std::lock_guard<std::recursive_mutex> lock(g_pass_lock);
    out.clear();
    with_saved_selection([&] { extern_class::Proceed(computer, out); });
}

void DetectOperatingSystemsOfHolder(da_value holder_id, std::vector<detected_os>& out) {
    std::lock_guard<std::recursive_mutex> lock(g_pass_lock);
    out.clear();
    with_saved_selection([&] {
        da_set_param(P::kId, holder_id);
        extern_class::Proceed(da_get_param(P::kComputer), out);
    });
}

void DetectOperatingSystemsOfDisk(da_value disk, std::vector<detected_os>& out) {
    std::lock_guard<std::recursive_mutex> lock(g_pass_lock);
    out.clear();
    with_saved_selection([&] {
        da_set_param(P::kCurDisk, disk);
        extern_class::Proceed(da_get_param(P::kComputer), out);
    });
}

}  // namespace ordo

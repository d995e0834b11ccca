#include "recovery/wakemend/recovery_kit.h"

#include <memory>

#include "recovery/wakemend/replace_file.h"

namespace Recovery {

namespace {

// The largest boot menu read for the entry (a text file of a few KiB; far
// larger means it is no menu).
constexpr uint64_t kLargestMenu = 16u << 20;

bool Has(i_dir* dir, const char16_t* name) {
    if (!dir) return false;
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name));
    dir->ResetError();
    return it != nullptr;
}

// The zone's "f11", made when missing.
std::unique_ptr<rio_dir> MenuFolder(rio_dir* zone_root) {
    if (!Has(zone_root, kMenuFolder)) {
        zone_root->MakeDirectory(kMenuFolder, nullptr);
        zone_root->ResetError();
    }
    std::unique_ptr<i_dir> d(zone_root->OpenDirectory(kMenuFolder));
    zone_root->ResetError();
    auto* w = dynamic_cast<rio_dir*>(d.get());
    if (!w) return nullptr;
    d.release();
    return std::unique_ptr<rio_dir>(w);
}

}  // namespace

std::string OemMenuEntry() {
    return "\r\n[original]\r\necho Preparing to restore the original system installation...\r\n"
           "kernel kern_oem.dat quiet original=hidden\r\nquiet on\r\nmbrcrcs on\r\nvga vesa\r\n"
           "initrd ramd_oem.dat /s\r\n";
}

std::unique_ptr<i_dir> FindKitFolder(i_dir* drive_list) {
    if (!drive_list) return nullptr;
    std::unique_ptr<i_dir::iterator> it(drive_list->Iterate());
    drive_list->ResetError();
    for (; it && it->Succeeded() && it->GetName(); it->Next()) {
        const uint32_t kind = it->GetType();
        if (kind != kOpticalDriveKinds[0] && kind != kOpticalDriveKinds[1]) continue;
        std::unique_ptr<i_dir> drive(drive_list->OpenDirectoryAt(it.get()));
        drive_list->ResetError();
        if (!drive) continue;
        std::unique_ptr<i_dir> kit;
        if (Has(drive.get(), kKitFolder)) kit.reset(drive->OpenDirectory(kKitFolder));
        drive->ResetError();
        if (kit && IsCompleteKitFolder(kit.get())) return kit;
    }
    return nullptr;
}

bool IsCompleteKitFolder(i_dir* folder) {
    for (const KitFile& f : kKitFiles)
        if (!Has(folder, f.source)) return false;
    return true;
}

bool IsKitInstalled(i_dir* zone_root) {
    if (!zone_root) return false;
    std::unique_ptr<i_dir> menu;
    if (Has(zone_root, kMenuFolder)) menu.reset(zone_root->OpenDirectory(kMenuFolder));
    zone_root->ResetError();
    for (const KitFile& f : kKitFiles)
        if (!Has(f.in_menu_folder ? menu.get() : zone_root, f.target)) return false;
    return true;
}

bool CopyFileSafely(i_dir* from, const std::u16string& source, rio_dir* to,
                    const std::u16string& target) {
    if (!from || !to) return false;
    std::unique_ptr<si_file> in(from->OpenFile(source.c_str(), false));
    from->ResetError();
    if (!in) return false;
    return ReplaceFileSafely(to, target, [&](rio_file* out) -> int64_t {
        std::vector<uint8_t> block(65536);
        int64_t total = 0;
        for (;;) {
            uint32_t got = 0;
            in->Read(block.data(), uint32_t(block.size()), got);
            if (in->Failed()) return -1;
            if (got == 0) break;
            uint32_t put = 0;
            out->Write(block.data(), got, put);
            if (out->Failed() || put != got) return -1;
            total += got;
        }
        return total;
    });
}

bool CopyKit(i_dir* kit, rio_dir* zone_root, i_dir* oem_root) {
    if (!kit || !zone_root || !IsCompleteKitFolder(kit)) return false;
    std::unique_ptr<rio_dir> menu = MenuFolder(zone_root);
    if (!menu) return false;
    for (const KitFile& f : kKitFiles)
        if (!CopyFileSafely(kit, f.source, f.in_menu_folder ? menu.get() : zone_root, f.target))
            return false;
    if (!oem_root || !Has(oem_root, kOemZoneMarker)) return true;
    std::unique_ptr<i_dir> oem_menu;
    if (Has(oem_root, kMenuFolder)) oem_menu.reset(oem_root->OpenDirectory(kMenuFolder));
    oem_root->ResetError();
    if (!oem_menu) return true;
    for (const KitFile& f : kOemKernelFiles)
        if (!CopyFileSafely(oem_menu.get(), f.source, menu.get(), f.target)) return true;
    std::vector<uint8_t> cfg;
    if (!ReadWholeFile(menu.get(), kMenuFile, kLargestMenu, cfg) || cfg.empty()) return true;
    const std::string entry = OemMenuEntry();
    cfg.insert(cfg.end(), entry.begin(), entry.end());
    ReplaceFileWithBytes(menu.get(), kMenuFile, cfg);
    return true;
}

}  // namespace Recovery

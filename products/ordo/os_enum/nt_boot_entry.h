// One entry of a Windows boot configuration (boot.ini or a BCD store), the
// store of entries, and the lookups that tie an entry's device reference to
// a disk and a partition: of the live disk-administration model and of the
// computers workspace (live or a snapshot).
//
// An entry has up to two device references, the OS device (the partition
// holding the system root) and the loader device (BCD only), each made of
// four optional facts: BIOS disk number, disk signature, partition start
// (64-bit sectors) and partition number.
//
// Rules:
// - A getter never fails: false when the fact is absent or the store has no
//   place for it. A setter answers false when the store cannot hold the
//   fact; a store's setter writes the store back before it answers true.
// - 0x80 in an entry names the disk the configuration was found on (the
//   first BIOS disk when its loader runs), never the machine's first BIOS
//   disk.
// - Partition starts are compared in full 64 bits.
// - The live lookups try the BIOS number first, the offline one the
//   signature first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "processor/diskadm/da_api.h"
#include "products/ordo/computers_workspace.h"

namespace ordo {

class nt_boot_entry {
public:
    virtual ~nt_boot_entry() = default;
    virtual std::u16string title() const = 0;
    virtual bool get_os_bios_disk(int32_t& out) const = 0;
    virtual bool set_os_bios_disk(int32_t n) = 0;
    virtual bool get_loader_bios_disk(int32_t& out) const = 0;
    virtual bool set_loader_bios_disk(int32_t n) = 0;
    virtual bool get_os_signature(uint32_t& out) const = 0;
    virtual bool set_os_signature(uint32_t s) = 0;
    virtual bool get_loader_signature(uint32_t& out) const = 0;
    virtual bool set_loader_signature(uint32_t s) = 0;
    virtual bool get_os_offset(uint64_t& out) const = 0;
    virtual bool set_os_offset(uint64_t sector) = 0;
    virtual bool get_loader_offset(uint64_t& out) const = 0;
    virtual bool set_loader_offset(uint64_t sector) = 0;
    virtual bool get_os_partition(int32_t& out) const = 0;
    virtual bool set_os_partition(int32_t n) = 0;
    virtual bool get_loader_partition(int32_t& out) const = 0;
    virtual bool set_loader_partition(int32_t n) = 0;
    virtual std::string device_text() const = 0;
    virtual std::u16string system_root() const = 0;
    virtual std::u16string boot_sector_file() const = 0;
    virtual bool is_windows_loader() const = 0;
    virtual bool is_ntldr_chain() const = 0;
    virtual bool is_boot_sector_entry() const = 0;
};

// A copy of an entry's OS-device facts and system root that outlives the
// store it came from; its setters change nothing.
class nt_boot_entry_impl : public nt_boot_entry {
public:
    explicit nt_boot_entry_impl(const nt_boot_entry& source);
    std::u16string title() const override { return {}; }
    bool get_os_bios_disk(int32_t& out) const override { return take(bios_, out); }
    bool set_os_bios_disk(int32_t) override { return false; }
    bool get_loader_bios_disk(int32_t&) const override { return false; }
    bool set_loader_bios_disk(int32_t) override { return false; }
    bool get_os_signature(uint32_t& out) const override { return take(signature_, out); }
    bool set_os_signature(uint32_t) override { return false; }
    bool get_loader_signature(uint32_t&) const override { return false; }
    bool set_loader_signature(uint32_t) override { return false; }
    bool get_os_offset(uint64_t& out) const override { return take(offset_, out); }
    bool set_os_offset(uint64_t) override { return false; }
    bool get_loader_offset(uint64_t&) const override { return false; }
    bool set_loader_offset(uint64_t) override { return false; }
    bool get_os_partition(int32_t& out) const override { return take(partition_, out); }
    bool set_os_partition(int32_t) override { return false; }
    bool get_loader_partition(int32_t&) const override { return false; }
    bool set_loader_partition(int32_t) override { return false; }
    std::string device_text() const override { return {}; }
    std::u16string system_root() const override { return root_; }
    std::u16string boot_sector_file() const override { return {}; }
    bool is_windows_loader() const override { return true; }
    bool is_ntldr_chain() const override { return false; }
    bool is_boot_sector_entry() const override { return false; }

private:
    template <class T>
    static bool take(const std::optional<T>& v, T& out) {
        if (!v) return false;
        out = *v;
        return true;
    }
    std::u16string root_;
    std::optional<int32_t> bios_;
    std::optional<uint32_t> signature_;
    std::optional<uint64_t> offset_;
    std::optional<int32_t> partition_;
};

class nt_boot_iterator {
public:
    virtual ~nt_boot_iterator() = default;
    virtual void reset() {}
    virtual void next() = 0;
    virtual bool valid() const = 0;
    // A new entry for the current line, or null; it must not outlive the
    // parser.
    virtual std::unique_ptr<nt_boot_entry> entry() = 0;
};

class nt_boot_parser {
public:
    virtual ~nt_boot_parser() = default;
    virtual bool set_default(const nt_boot_entry& entry) = 0;
    virtual bool set_default_keep(const nt_boot_entry& entry) = 0;
    virtual bool restore_default() = 0;
    virtual bool set_timeout(uint32_t seconds) = 0;
    virtual bool set_timeout_keep(uint32_t seconds) = 0;
    virtual bool restore_timeout() = 0;
    virtual std::unique_ptr<nt_boot_iterator> entries() = 0;
    // 1 for an NT 3.x loader, 2 for later NTLDR versions, 3 otherwise.
    virtual uint32_t loader_generation() = 0;
};

// Lookups of the live disk-administration model; each moves the selection.
// Disk values and holder ids, 0 for none.
da_value find_disk_by_bios_number(int32_t n);
da_value find_disk_by_nt_signature(uint32_t s);
da_value find_partition_by_start(da_value disk, uint64_t start);
da_value find_partition_by_number(int32_t n, uint32_t numbering, da_value disk);
da_value find_entry_disk(const nt_boot_entry& entry, da_value boot_disk);
da_value find_entry_partition(const nt_boot_entry& entry, da_value boot_disk, uint32_t numbering);

// The workspace partition that the entry's OS device (which 0) or loader
// device (which 1) names; disk is the disk the configuration was found on.
std::unique_ptr<partition_info> resolve_entry_device(const nt_boot_entry& entry,
                                                     const disk_info& disk, uint32_t numbering,
                                                     uint32_t which);

}  // namespace ordo

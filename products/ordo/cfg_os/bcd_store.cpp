#include "products/ordo/cfg_os/bcd_store.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "file/dir.h"
#include "processor/byte_order.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/trace_scope.h"
#include "registry/raw_reg_key.h"

namespace ordo {

namespace {

using Fdisk::NamedVars::Var;
using Key = std::shared_ptr<Fdisk::RegKey>;

constexpr uint32_t kLoaderDevice = 0x11000001;
constexpr uint32_t kOsDevice = 0x21000001;
constexpr uint32_t kApplicationPath = 0x12000002;
constexpr uint32_t kDescription = 0x12000004;
constexpr uint32_t kSystemRoot = 0x22000002;
constexpr uint32_t kDefaultObject = 0x23000003;
constexpr uint32_t kTimeout = 0x25000004;

constexpr size_t kRecordSize = 88;
constexpr size_t kKindAt = 0x10;
constexpr size_t kPlaceAt = 0x20;
constexpr size_t kStyleAt = 0x34;
constexpr size_t kSignatureAt = 0x38;
constexpr uint32_t kKindOffset = 6;
constexpr uint32_t kKindNumber = 2;
constexpr uint32_t kStyleMbr = 1;

const std::u16string kElement = u"Element";
const std::u16string kKept = u"QorvaneElement";

std::u16string type_name(uint32_t type) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", type);
    return std::u16string(text, text + 8);
}

std::u16string drop_backslash(std::u16string s) {
    if (!s.empty() && s.front() == u'\\') s.erase(0, 1);
    return s;
}

// The element values of one object's "Elements" key.
class elements {
public:
    elements(Key key, std::shared_ptr<Registry::RawRegKey> root)
        : key_(std::move(key)), root_(std::move(root)) {}

    Key element(uint32_t type) const { return key_ ? key_->OpenKey(type_name(type)) : nullptr; }
    bool has(uint32_t type) const { return element(type) != nullptr; }

    // None without the element key; the empty variable for a missing value.
    std::optional<Var> read(uint32_t type, const std::u16string& name = kElement) const {
        Key k = element(type);
        if (!k) return std::nullopt;
        std::shared_ptr<Fdisk::RegValue> v = k->Value(name);
        if (!v) return Var();
        return v->Get();
    }
    std::vector<uint8_t> bytes(uint32_t type) const {
        auto v = read(type);
        if (!v || v->Name() != Fdisk::RegKind::Binary) return {};
        return v->Get<std::vector<uint8_t>>();
    }
    std::u16string text(uint32_t type) const {
        auto v = read(type);
        if (!v || v->Name() != Fdisk::RegKind::String) return {};
        return v->Get<std::u16string>();
    }
    // Sets the value and writes the hive back.
    bool write(uint32_t type, const Var& value, const std::u16string& name = kElement) {
        Key k = element(type);
        if (!k) return false;
        std::shared_ptr<Fdisk::RegValue> v = k->Value(name);
        // Texts are read without their terminating NUL and stored with it.
        bool set = value.Name() == Fdisk::RegKind::String
                       ? v->Set(Var(Fdisk::RegKind::String, value.Get<std::u16string>() + u'\0'))
                       : v->Set(value);
        return set && commit();
    }
    bool remove(uint32_t type, const std::u16string& name) {
        Key k = element(type);
        if (!k) return false;
        k->DeleteValue(name);
        return true;
    }
    bool commit() { return root_ && root_->Commit(); }

    // Keeps a copy of "Element" in "QorvaneElement" (none when the element
    // has no value).
    bool keep(uint32_t type) {
        auto v = read(type);
        if (!v) return false;
        if (v->Name().empty()) {
            remove(type, kKept);
            return commit();
        }
        return write(type, *v, kKept);
    }
    // Puts the kept copy back: "Element" is overwritten first, the copy is
    // deleted only after that write succeeded.
    bool restore(uint32_t type) {
        auto v = read(type, kKept);
        if (!v || v->Name().empty()) return false;
        if (!write(type, *v)) return false;
        remove(type, kKept);
        return commit();
    }

    // The device element's whole data when it holds an MBR-style record.
    std::optional<std::vector<uint8_t>> mbr_record(uint32_t type) const {
        std::vector<uint8_t> data = bytes(type);
        if (data.size() < kRecordSize) return std::nullopt;
        if (Processor::Bytes::GetLe32(data.data() + kStyleAt) != kStyleMbr) return std::nullopt;
        return data;
    }
    static uint32_t kind(const std::vector<uint8_t>& r) {
        return Processor::Bytes::GetLe32(r.data() + kKindAt);
    }
    bool write_record(uint32_t type, const std::vector<uint8_t>& r) {
        return write(type, Var(Fdisk::RegKind::Binary, r));
    }

private:
    Key key_;
    std::shared_ptr<Registry::RawRegKey> root_;
};

class vista_bmgr_entry_impl : public nt_boot_entry {
public:
    vista_bmgr_entry_impl(std::u16string name, elements els)
        : name_(std::move(name)), els_(std::move(els)) {}

    const std::u16string& name() const { return name_; }

    std::u16string title() const override { return els_.text(kDescription); }
    bool get_os_bios_disk(int32_t&) const override { return false; }
    bool set_os_bios_disk(int32_t) override { return false; }
    bool get_loader_bios_disk(int32_t&) const override { return false; }
    bool set_loader_bios_disk(int32_t) override { return false; }
    bool get_os_signature(uint32_t& out) const override { return get_signature(kOsDevice, out); }
    bool set_os_signature(uint32_t s) override { return set_signature(kOsDevice, s); }
    bool get_loader_signature(uint32_t& out) const override {
        return get_signature(kLoaderDevice, out);
    }
    bool set_loader_signature(uint32_t s) override { return set_signature(kLoaderDevice, s); }
    bool get_os_offset(uint64_t& out) const override { return get_offset(kOsDevice, out); }
    bool set_os_offset(uint64_t s) override { return set_offset(kOsDevice, s); }
    bool get_loader_offset(uint64_t& out) const override { return get_offset(kLoaderDevice, out); }
    bool set_loader_offset(uint64_t s) override { return set_offset(kLoaderDevice, s); }
    bool get_os_partition(int32_t& out) const override { return get_partition(kOsDevice, out); }
    bool set_os_partition(int32_t n) override { return set_partition(kOsDevice, n); }
    bool get_loader_partition(int32_t& out) const override {
        return get_partition(kLoaderDevice, out);
    }
    bool set_loader_partition(int32_t n) override { return set_partition(kLoaderDevice, n); }

    std::string device_text() const override {
        std::vector<uint8_t> data = els_.bytes(kOsDevice);
        std::u16string root = els_.text(kSystemRoot);
        if (data.size() < kRecordSize || root.empty()) return {};
        std::string out;
        char hex[3];
        for (size_t i = 0; i < kRecordSize; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", data[i]);
            out += hex;
        }
        return out + path_to_text(root);
    }
    std::u16string system_root() const override { return drop_backslash(els_.text(kSystemRoot)); }
    std::u16string boot_sector_file() const override { return {}; }
    bool is_windows_loader() const override {
        std::string path = path_to_text(drop_backslash(els_.text(kApplicationPath)));
        for (std::string_view tail : {"system32\\winload.exe", "system32\\winload.efi"}) {
            if (path.size() < tail.size()) continue;
            std::string_view end = std::string_view(path).substr(path.size() - tail.size());
            // A whole folder name: the start of the path or a backslash before it.
            if (text_equal(end, tail) &&
                (path.size() == tail.size() || path[path.size() - tail.size() - 1] == '\\'))
                return true;
        }
        return false;
    }
    bool is_ntldr_chain() const override {
        return text_equal(path_to_text(drop_backslash(els_.text(kApplicationPath))), "ntldr");
    }
    bool is_boot_sector_entry() const override { return false; }

    // The element-typed device operations.
    virtual bool get_bios_disk(uint32_t, int32_t&) const { return false; }
    virtual bool set_bios_disk(uint32_t, int32_t) { return false; }
    virtual bool get_signature(uint32_t type, uint32_t& out) const {
        auto r = els_.mbr_record(type);
        if (!r) return false;
        out = Processor::Bytes::GetLe32(r->data() + kSignatureAt);
        return true;
    }
    virtual bool set_signature(uint32_t type, uint32_t value) {
        auto r = els_.mbr_record(type);
        if (!r) return false;
        Processor::Bytes::PutLe32(r->data() + kSignatureAt, value);
        return els_.write_record(type, *r);
    }
    virtual bool get_offset(uint32_t type, uint64_t& out) const {
        auto r = els_.mbr_record(type);
        if (!r || elements::kind(*r) != kKindOffset) return false;
        out = Processor::Bytes::GetLe64(r->data() + kPlaceAt) / 512;
        return true;
    }
    virtual bool set_offset(uint32_t type, uint64_t sectors) {
        auto r = els_.mbr_record(type);
        if (!r || elements::kind(*r) != kKindOffset) return false;
        if (sectors > UINT64_MAX / 512) return false;
        Processor::Bytes::PutLe64(r->data() + kPlaceAt, sectors * 512);
        return els_.write_record(type, *r);
    }
    virtual bool get_partition(uint32_t type, int32_t& out) const {
        auto r = els_.mbr_record(type);
        if (!r || elements::kind(*r) != kKindNumber) return false;
        out = int32_t(Processor::Bytes::GetLe32(r->data() + kPlaceAt));
        return true;
    }
    virtual bool set_partition(uint32_t type, int32_t value) {
        auto r = els_.mbr_record(type);
        if (!r || elements::kind(*r) != kKindNumber) return false;
        Processor::Bytes::PutLe32(r->data() + kPlaceAt, uint32_t(value));
        return els_.write_record(type, *r);
    }

private:
    std::u16string name_;
    mutable elements els_;
};

class vista_bmgr_iterator_impl : public nt_boot_iterator {
public:
    vista_bmgr_iterator_impl(std::shared_ptr<Registry::RawRegKey> root, Key objects)
        : root_(std::move(root)), objects_(std::move(objects)) {
        if (objects_) it_ = objects_->Keys();
    }
    void next() override {
        if (it_) it_->StepForward();
    }
    bool valid() const override { return it_ && it_->IsValid(); }
    std::unique_ptr<nt_boot_entry> entry() override {
        if (!valid()) return nullptr;
        Key object = it_->Current();
        if (!object) return nullptr;
        Key els = object->OpenKey(u"Elements");
        if (!els) return nullptr;
        return std::make_unique<vista_bmgr_entry_impl>(object->Name(),
                                                       elements(std::move(els), root_));
    }

private:
    std::shared_ptr<Registry::RawRegKey> root_;
    Key objects_;
    std::shared_ptr<Fdisk::RegKey::KeyIterator> it_;
};

class vista_bmgr_parser_base : public nt_boot_parser {
public:
    bool set_default(const nt_boot_entry& entry) override {
        auto* e = dynamic_cast<const vista_bmgr_entry_impl*>(&entry);
        auto b = boot_manager();
        if (!e || !b) return false;
        return b->write(kDefaultObject, Var(Fdisk::RegKind::String, e->name()));
    }
    bool set_default_keep(const nt_boot_entry& entry) override {
        auto b = boot_manager();
        if (!b || !b->keep(kDefaultObject)) return false;
        return set_default(entry);
    }
    bool restore_default() override {
        auto b = boot_manager();
        return b && b->restore(kDefaultObject);
    }
    bool set_timeout(uint32_t seconds) override {
        auto b = boot_manager();
        if (!b) return false;
        std::vector<uint8_t> data = b->bytes(kTimeout);
        if (data.empty()) return false;
        uint8_t le[8];
        Processor::Bytes::PutLe64(le, seconds);
        for (size_t i = 0; i < data.size() && i < 8; ++i) data[i] = le[i];
        return b->write(kTimeout, Var(Fdisk::RegKind::Binary, data));
    }
    bool set_timeout_keep(uint32_t seconds) override {
        auto b = boot_manager();
        if (!b || !b->keep(kTimeout)) return false;
        return set_timeout(seconds);
    }
    bool restore_timeout() override {
        auto b = boot_manager();
        return b && b->restore(kTimeout);
    }
    std::unique_ptr<nt_boot_iterator> entries() override {
        if (!root_) return nullptr;
        return std::make_unique<vista_bmgr_iterator_impl>(root_, root_->OpenKey(u"Objects"));
    }
    uint32_t loader_generation() override { return 2; }

protected:
    std::shared_ptr<Registry::RawRegKey> root_;

private:
    // The first object, in key order, with a timeout element.
    std::optional<elements> boot_manager() {
        if (!root_) return std::nullopt;
        Key objects = root_->OpenKey(u"Objects");
        if (!objects) return std::nullopt;
        auto it = objects->Keys();
        for (; it && it->IsValid(); it->StepForward()) {
            Key object = it->Current();
            Key els = object ? object->OpenKey(u"Elements") : nullptr;
            elements e(els, root_);
            if (els && e.has(kTimeout)) return e;
        }
        return std::nullopt;
    }
};

// The store of a hive that opened; it keeps the folder of "BCD" for as long
// as the hive is open.
class vista_bmgr_parser_raw : public vista_bmgr_parser_base {
public:
    vista_bmgr_parser_raw(std::unique_ptr<rio_dir> folder,
                          std::shared_ptr<Registry::RawRegKey> root)
        : folder_(std::move(folder)) {
        root_ = std::move(root);
    }
    ~vista_bmgr_parser_raw() override { root_.reset(); }

private:
    std::unique_ptr<rio_dir> folder_;
};

// A "BCD" that could not be opened: no entries, every change false.
class vista_bmgr_parser_win32 : public vista_bmgr_parser_base {};

// The entry's size, or -1 when it is missing or cannot be asked.
int64_t entry_size(i_dir* dir, const char16_t* name) {
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name));
    int64_t size = -1;
    if (it && it->Succeeded()) size = it->GetSize();
    dir->ResetError();
    return size;
}

}  // namespace

namespace vista_bmgr_parser {

std::unique_ptr<nt_boot_parser> open(rio_dir* folder) {
    trace_scope scope("vista_bmgr_open");
    if (!folder) return nullptr;
    if (entry_size(folder, u"bootmgr") <= 0) return nullptr;
    i_dir* boot = folder->OpenDirectory(u"Boot");
    folder->ResetError();
    std::unique_ptr<rio_dir> dir(dynamic_cast<rio_dir*>(boot));
    if (!dir) {
        delete boot;
        return nullptr;
    }
    if (entry_size(dir.get(), u"BCD") < 0) return nullptr;
    std::shared_ptr<Registry::RawRegKey> root =
        Registry::RawRegKey::OpenHive(dir.get(), u"BCD", false);
    dir->ResetError();
    if (!root) return std::make_unique<vista_bmgr_parser_win32>();
    return std::make_unique<vista_bmgr_parser_raw>(std::move(dir), std::move(root));
}

}  // namespace vista_bmgr_parser

}  // namespace ordo

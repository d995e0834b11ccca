#include "recovery/original/original_script.h"

#include <memory>

#include "file/mount/mount_root_slot.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/number_format.h"

namespace Recovery {

namespace P = DaParam;
namespace PairResult = Processor::PairResult;
using Processor::String;
using Processor::XmlElement;

namespace {

constexpr int kTaken = PairResult::Used;
constexpr int kNotTaken = PairResult::NotMine;
// A guard on the holder walk of one disk.
constexpr int kMaxHolders = 4096;

bool TrueText(const String& value) {
    String lower(value);
    lower.toLower();
    return lower == String(u"1") || lower == String(u"on") || lower == String(u"true");
}

String BoolText(bool b) {
    return String(b ? u"true" : u"false");
}

String Decimal(uint64_t n) {
    return String::FromUtf8(std::to_string(n));
}

// A decimal number read from the start of the text (0 for none); false
// without a number formatter or when the value has no 32-bit form.
bool ReadNumber(const String& text, uint32_t& out) {
    std::unique_ptr<Processor::NumberFormat> f(
        Processor::NumberFormat::create(Processor::fmt_decimal));
    if (!f) return false;
    const double v = f->Parse(text, nullptr);
    if (!(v >= 0.0) || v > 4294967295.0) return false;
    out = uint32_t(v);
    return true;
}

struct TextKey {
    const char* key;
    String OriginalMenuItem::*field;
};
const TextKey kItemKeys[] = {
    {"title", &OriginalMenuItem::title},
    {"help", &OriginalMenuItem::help},
    {"icon", &OriginalMenuItem::icon},
    {"file", &OriginalMenuItem::file},
    {"icon_user", &OriginalMenuItem::icon_user},
    {"icon_password", &OriginalMenuItem::icon_password},
    {"file_user", &OriginalMenuItem::file_user},
    {"file_password", &OriginalMenuItem::file_password},
};

// Walks the holders of the selected disk from the first; stops when visit
// answers true (the holder stays selected) and answers whether it did.
template <class Visit>
bool WalkHolders(Visit visit) {
    da_set_param(P::kHolder, 0);
    for (int guard = 0; guard < kMaxHolders; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) return false;
        if (visit()) return true;
    }
    return false;
}

}  // namespace

String LastComponent(const String& path) {
    const int32_t at = path.lastIndexOf(char16_t(u'\\'));
    if (at < 0) return path;
    return String(path.tempSubString(at + 1));
}

si_file* OpenByFullPath(const String& path) {
    rio_dir* root = ProgramMountRoot();
    if (!root) return nullptr;
    const std::u16string whole = path.ToU16();
    const char16_t* rest = whole.c_str();
    std::unique_ptr<i_dir> dir(root->OpenPathDirectory(&rest));
    root->ResetError();
    if (!dir) return nullptr;
    si_file* f = dir->OpenFile(rest, false);
    if (f && f->Failed()) {
        delete f;
        return nullptr;
    }
    return f;
}

// --- reading ---------------------------------------------------------------

void OriginalXMLScript::CompletePending() {
    if (!has_pending_) return;
    menu_items.push_back(pending_);
    pending_ = OriginalMenuItem();
    has_pending_ = false;
}

int OriginalXMLScript::Parse(const XmlElement& element) {
    const int r = PairProcessor::Parse(element);
    // An item ends with its element, whatever the layer delivers after it.
    if (element.name == "item") CompletePending();
    return r;
}

int OriginalXMLScript::ProcessPair(const XmlElement& element, const std::string& key,
                                   const String& value) {
    const std::string& e = element.name;
    if (e == "item") {
        has_pending_ = true;
        for (const TextKey& k : kItemKeys)
            if (key == k.key) {
                pending_.*k.field = value;
                return kTaken;
            }
        return key.empty() ? kTaken : kNotTaken;
    }
    CompletePending();
    if (e == "directory") {
        if (!key.empty()) return kNotTaken;
        directory = value;
        return kTaken;
    }
    if (e == "source") {
        if (key == "disk") {
            uint32_t n = 0;
            if (!ReadNumber(value, n)) return kNotTaken;
            source_disks.push_back(n);
            return kTaken;
        }
        if (key == "partition") {
            const int32_t dash = value.indexOf(char16_t(u'-'));
            const String disk = dash < 0 ? value : String(value.tempSubString(0, dash));
            const String part = dash < 0 ? String() : String(value.tempSubString(dash + 1));
            uint32_t d = 0, p = 0;
            if (!ReadNumber(disk, d) || !ReadNumber(part, p)) return kNotTaken;
            source_partitions.emplace_back(d, p);
            return kTaken;
        }
        return kNotTaken;
    }
    if (e == "archive") {
        if (key == "compression") {
            compression = value;
            return kTaken;
        }
        if (key == "verify") {
            verify = TrueText(value);
            return kTaken;
        }
        return kNotTaken;
    }
    if (e == "options") {
        if (key == "activate")
            activate = TrueText(value);
        else if (key == "key")
            this->key = value;
        else if (key == "oemzone_password")
            zone_password = value;
        else if (key == "type")
            winpe = value == String(u"winpe");
        else if (key == "winpe-path")
            winpe_path = value;
        else if (key == "sysprep")
            sysprep = TrueText(value);
        else if (key == "autostart")
            autostart = TrueText(value);
        else if (key == "continue")
            continue_entry = TrueText(value);
        else if (key == "restore") {
            if (value == String(u"auto"))
                restore_mode = RestoreMode::kAuto;
            else if (value == String(u"manual"))
                restore_mode = RestoreMode::kManual;
            else if (value == String(u"both"))
                restore_mode = RestoreMode::kBoth;
            else
                return kNotTaken;
        } else if (key == "complete") {
            if (value == String(u"reboot"))
                reboot_on_completion = true;
            else if (value == String(u"shutdown"))
                reboot_on_completion = false;
            else
                return kNotTaken;
        } else {
            return kNotTaken;
        }
        return kTaken;
    }
    if (e == "cdimage") {
        if (key == "path")
            cd_path = value;
        else if (key == "username")
            cd_user = value;
        else if (key == "password")
            cd_password = value;
        else if (key == "split")
            split = value;
        else
            return kNotTaken;
        return kTaken;
    }
    return kNotTaken;
}

// --- writing ---------------------------------------------------------------

bool OriginalXMLScript::Unparse(Processor::BaseScript& w) {
    if (!directory.isEmpty()) {
        XmlElement* d = w.OpenElement("directory");
        if (!d) return false;
        w.SetValue(d, "", directory);
        w.CloseElement(d, false);
    }
    XmlElement* zone = w.OpenElement("oem-zone");
    if (!zone) return false;
    for (uint32_t disk : source_disks) {
        XmlElement* s = w.OpenElement("source");
        w.SetValue(s, "disk", Decimal(disk));
        w.CloseElement(s, false);
    }
    for (const auto& [disk, part] : source_partitions) {
        XmlElement* s = w.OpenElement("source");
        String text = Decimal(disk);
        text += u'-';
        text += Decimal(part);
        w.SetValue(s, "partition", text);
        w.CloseElement(s, false);
    }
    XmlElement* archive = w.OpenElement("archive");
    w.SetValue(archive, "compression", compression);
    w.SetValue(archive, "verify", BoolText(verify));
    w.CloseElement(archive, false);

    XmlElement* options = w.OpenElement("options");
    w.SetValue(options, "activate", BoolText(activate));
    w.SetValue(options, "key", key);
    w.SetValue(options, "oemzone_password", zone_password);
    w.SetValue(options, "sysprep", BoolText(sysprep));
    const char16_t* restore = u"";
    if (restore_mode == RestoreMode::kAuto) restore = u"auto";
    if (restore_mode == RestoreMode::kManual) restore = u"manual";
    if (restore_mode == RestoreMode::kBoth) restore = u"both";
    w.SetValue(options, "restore", String(restore));
    w.SetValue(options, "complete", String(reboot_on_completion ? u"reboot" : u"shutdown"));
    w.SetValue(options, "type", String(winpe ? u"winpe" : u"qorvane"));
    if (winpe) w.SetValue(options, "winpe-path", winpe_path);
    w.CloseElement(options, false);

    XmlElement* cd = w.OpenElement("cdimage");
    w.SetValue(cd, "path", cd_path);
    w.SetValue(cd, "username", cd_user);
    w.SetValue(cd, "password", cd_password);
    w.SetValue(cd, "split", split);
    w.CloseElement(cd, false);

    if (!menu_items.empty()) {
        XmlElement* menu = w.OpenElement("bootmenu");
        XmlElement* menu_options = w.OpenElement("options");
        w.SetValue(menu_options, "autostart", BoolText(autostart));
        w.SetValue(menu_options, "continue", BoolText(continue_entry));
        w.CloseElement(menu_options, false);
        for (const OriginalMenuItem& item : menu_items) {
            XmlElement* e = w.OpenElement("item");
            for (const TextKey& k : kItemKeys) w.SetValue(e, k.key, item.*k.field);
            w.CloseElement(e, false);
        }
        w.CloseElement(menu, false);
    }
    w.CloseElement(zone, false);
    return true;
}

// --- options -----------------------------------------------------------------

uint32_t OriginalXMLScript::GetCompressionLevel() const {
    struct Level {
        const char16_t* text;
        uint32_t level;
    };
    static const Level kLevels[] = {
        {u"none", 0}, {u"0", 2}, {u"1", 3}, {u"2", 4},  {u"high", 5},     {u"3", 5},  {u"4", 6},
        {u"5", 7},    {u"6", 8}, {u"7", 9}, {u"8", 10}, {u"maximum", 11}, {u"9", 11},
    };
    for (const Level& l : kLevels)
        if (compression == String(l.text)) return l.level;
    return 1;
}

uint32_t OriginalXMLScript::GetSplitSize() const {
    std::unique_ptr<Processor::NumberFormat> f(
        Processor::NumberFormat::create(Processor::fmt_decimal));
    if (!f) return 650;
    int32_t used = 0;
    const double v = f->Parse(split, &used);
    if (used <= 0 || !(v >= 0.0) || v > 4294967295.0) return 650;
    return uint32_t(v);
}

// --- sources -----------------------------------------------------------------

bool OriginalXMLScript::SelectSourceDisk(uint32_t disk) {
    da_set_param(P::kDiskNum, disk);
    return da_get_param(P::kCurDisk) != 0;
}

bool OriginalXMLScript::SelectSourcePartition(uint32_t disk, uint32_t partition) {
    if (!SelectSourceDisk(disk)) return false;
    if (partition == 0) return false;
    uint32_t count = 0;
    return WalkHolders([&] {
        if (!da_get_param(P::kIsPartition)) return false;
        return ++count == partition;
    });
}

uint64_t OriginalXMLScript::GetSelectedUsedSize() {
    if (!da_get_param(P::kIsPartition)) return 0;
    if (da_get_param(P::kFsError) || !da_get_param(P::kFs)) return da_get_param(P::kSize);
    const uint64_t fs_size = da_get_param(P::kFsSize);
    const uint64_t free = da_get_param(P::kFree);
    // Values read from a damaged volume may not add up: never below zero.
    uint64_t used = fs_size > free ? fs_size - free : 0;
    const uint64_t fs = da_get_param(P::kFs);
    if (fs == DaFs::kFat16 || fs == DaFs::kFat32) {
        const uint64_t fats = da_get_param(P::kFats);
        const uint64_t copies = fats ? fats - 1 : 0;
        const uint64_t extra = da_get_param(P::kFat) * copies;
        used = used > extra ? used - extra : 0;
    }
    return used;
}

bool OriginalXMLScript::IsOnSourceDisk(const std::pair<uint32_t, uint32_t>& partition) const {
    for (uint32_t d : source_disks)
        if (d == partition.first) return true;
    return false;
}

bool OriginalXMLScript::CheckSources() const {
    if (source_partitions.empty()) return true;
    if (source_disks.empty()) return false;
    for (const auto& p : source_partitions)
        if (!IsOnSourceDisk(p)) return false;
    return true;
}

bool OriginalXMLScript::MarkSourcesForBackup() {
    da_set_param(P::kPush, P::kTmp);
    struct Restore {
        ~Restore() { da_set_param(P::kPop, P::kTmp); }
    } restore;
    da_set_param(P::kTmp, 0);
    for (const auto& p : source_partitions) {
        if (IsOnSourceDisk(p)) continue;
        if (!SelectSourcePartition(p.first, p.second)) return false;
        da_set_param(P::kBackupPart, 1);
    }
    for (uint32_t d : source_disks) {
        if (!SelectSourceDisk(d)) return false;
        da_set_param(P::kBackupDisk, 1);
    }
    return true;
}

uint64_t OriginalXMLScript::EstimateZoneSize() {
    uint64_t total = kZoneBaseSectors;
    if (!menu_items.empty()) {
        for (const OriginalMenuItem& item : menu_items) {
            CurrentCredentials as(*this, item.file_user, item.file_password);
            std::unique_ptr<si_file> f(OpenByFullPath(item.file));
            if (!f) continue;
            const int64_t bytes = f->GetSize();
            if (bytes > 0) total += uint64_t(bytes) / 512;
            total += kMenuFileSlackSectors;
        }
    } else {
        for (const auto& p : source_partitions)
            if (!IsOnSourceDisk(p) && SelectSourcePartition(p.first, p.second))
                total += GetSelectedUsedSize();
        for (uint32_t d : source_disks) {
            if (!SelectSourceDisk(d)) continue;
            WalkHolders([&] {
                if (da_get_param(P::kIsPartition)) total += GetSelectedUsedSize();
                return false;
            });
        }
    }
    return total + total / 10;
}

}  // namespace Recovery

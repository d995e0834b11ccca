// The original-configuration script: which disks and partitions are kept
// in the OEM zone, how their archive is made, the zone's options, a CD image
// of the same content and an optional boot menu of prepared
// configurations, each with its archive file and icon. Beside reading and
// writing it selects and marks its sources for backup, estimates the zone it
// needs and makes the boot menu's files (original_menu.cpp).
//
// Rules:
// - Reading never fails: a pair that is not understood is not taken and
//   changes nothing; a pending menu item is completed by the next pair of
//   another element and at the end of its element.
// - Sizes are 64-bit sector counts: a source of several TiB never wraps to
//   a small zone.
// - The parameter "tmp" of the disk-administration state is restored on
//   every return of MarkSourcesForBackup.
// - The boot menu is read by a loader at boot: a file name with control
//   characters, "[" or "]" or characters outside the invariant set, a name
//   that is not one plain component, a section over 4096 bytes and a key
//   that is not a plain key name are refused before anything is written.
//   Archives and icons are created only as one plain name in the target.
// - The answer of a copy is false when any item's file or icon did not
//   open or copy, so the menu never offers a configuration without its
//   archive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "processor/batch/script.h"
#include "processor/string.h"
#include "processor/xml.h"
#include "processor/xml_stream.h"

namespace Recovery {

struct OriginalMenuItem {
    Processor::String title;
    Processor::String help;
    Processor::String icon;
    Processor::String file;
    Processor::String icon_user;
    Processor::String icon_password;
    Processor::String file_user;
    Processor::String file_password;
};

namespace RestoreMode {
constexpr uint32_t kAuto = 1;
constexpr uint32_t kManual = 2;
constexpr uint32_t kBoth = 3;
}  // namespace RestoreMode

// The zone's start: 64 MiB in 512-byte sectors.
constexpr uint64_t kZoneBaseSectors = 131072;
// Each menu file's allowance beyond its own sectors.
constexpr uint64_t kMenuFileSlackSectors = 32;
// The longest section of the loader's menu.
constexpr size_t kMenuSectionLimit = 4096;

// The text after the last backslash, or the whole text without one.
Processor::String LastComponent(const Processor::String& path);
// True when the name may stand in the loader's menu: no control
// characters, no "[" or "]", only invariant characters, and not "/" or a
// "." or ".." name. Empty names are allowed (a path ending in a backslash).
bool IsMenuSafeName(const Processor::String& name);
// True for a plain key name of the loader's prompt: 1 to 15 letters and
// digits.
bool IsPlainKeyName(const std::string& key);

class OriginalXMLScript : public Processor::XMLScript, public Processor::PairProcessor {
public:
    OriginalXMLScript() = default;

    // The pairs of the element and its children.
    int Parse(const Processor::XmlElement& element) override;
    // Writes the tree into the writer's current element.
    bool Unparse(Processor::BaseScript& writer) override;
    // Reads one triple: 0 taken, 1 not taken; never 2.
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    int ReadPair(const Processor::XmlElement& element, const std::string& key,
                 const Processor::String& value) {
        return ProcessPair(element, key, value);
    }

    uint32_t GetCompressionLevel() const;
    uint32_t GetSplitSize() const;
    bool HasMenuItems() const { return !menu_items.empty(); }

    // Over the disk-administration state.
    bool SelectSourceDisk(uint32_t disk);
    bool SelectSourcePartition(uint32_t disk, uint32_t partition);
    uint64_t GetSelectedUsedSize();
    bool IsOnSourceDisk(const std::pair<uint32_t, uint32_t>& partition) const;
    bool CheckSources() const;
    bool MarkSourcesForBackup();
    // 512-byte sectors the zone needs.
    uint64_t EstimateZoneSize();

    // The boot menu (original_menu.cpp). stream and target belong to the
    // caller.
    bool WriteBootMenu(o_file* stream, const std::string& key, int32_t menu_number);
    bool AddMenuIcons(rio_dir* target);
    bool WriteMenuDescription(Processor::XmlDocument& document, Processor::ByteSink& stream);
    bool CopyMenuItemFiles(rio_dir* target);
    bool IsMenuItemFile(const Processor::String& name) const;

    // The credentials in force while a menu file or icon is opened; empty
    // otherwise.
    const Processor::String& CurrentUser() const { return current_user_; }
    const Processor::String& CurrentPassword() const { return current_password_; }

    bool winpe = false;
    bool sysprep = false;
    bool activate = true;
    bool verify = false;
    bool reboot_on_completion = true;
    bool autostart = true;
    bool continue_entry = false;
    uint32_t restore_mode = RestoreMode::kAuto;
    Processor::String key{u"F11"};
    Processor::String cd_path;
    Processor::String cd_user;
    Processor::String cd_password;
    Processor::String split{u"650"};
    Processor::String compression{u"normal"};
    Processor::String directory;
    Processor::String winpe_path;
    Processor::String zone_password;
    std::vector<uint32_t> source_disks;
    std::vector<std::pair<uint32_t, uint32_t>> source_partitions;
    std::vector<OriginalMenuItem> menu_items;

private:
    friend class CurrentCredentials;
    void CompletePending();

    OriginalMenuItem pending_;
    bool has_pending_ = false;
    Processor::String current_user_;
    Processor::String current_password_;
};

// Sets the script's current credentials for one opening and clears them
// when it ends.
class CurrentCredentials {
public:
    CurrentCredentials(OriginalXMLScript& script, const Processor::String& user,
                       const Processor::String& password)
        : script_(script) {
        script_.current_user_ = user;
        script_.current_password_ = password;
    }
    ~CurrentCredentials() {
        script_.current_user_.remove();
        script_.current_password_.remove();
    }
    CurrentCredentials(const CurrentCredentials&) = delete;
    CurrentCredentials& operator=(const CurrentCredentials&) = delete;

private:
    OriginalXMLScript& script_;
};

// Opens a file by its full path through the program's mount root, read
// only; null when there is no root or the file does not open.
si_file* OpenByFullPath(const Processor::String& path);

}  // namespace Recovery

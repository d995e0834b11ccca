// The registry of the Windows system being prepared, which is not running:
// its SOFTWARE and SYSTEM hive files (registry/file_reg_key.h) seen as the
// driver installation needs them: the current control set with its
// Services, Enum and Control\Class keys, and the system's Windows path as
// Windows writes it in registry texts.
//
// Rules:
// - The hives are "software" and "system" of "System32\config" in the
//   Windows folder, every name found without regard to case and never above
//   that folder (file/target_path.h). They are opened on first use.
// - The current control set is "ControlSet" and the number of
//   Select\Current in three digits at least (12 is ControlSet012); without
//   a DWORD "Current" it is set 1.
// - Changes stay in memory until Commit writes both hives; a hive whose
//   write fails keeps its old file, and Commit says so. (Closing a hive also
//   writes what is left, but nobody hears of a failure there.)
// - Key and value names match ignoring case (Unicode case folding), every
//   path component on its own; a path with an empty component names
//   nothing.
// - Values are typed by RegType below.
// Nothing here throws; failures are none or false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/object.h"

class rio_dir;

namespace Registry {
class FileRegKey;
}

namespace Migrend {

// The value types QueryValue reports.
namespace RegType {
constexpr uint32_t Binary = 1;  // REG_BINARY and every other type; a REG_QWORD as its 8 bytes
constexpr uint32_t String = 2;
constexpr uint32_t MultiString = 3;
constexpr uint32_t ExpandString = 4;
constexpr uint32_t Dword = 5;
}  // namespace RegType

// DeleteKey descends no deeper than this below the key it removes.
constexpr uint32_t kDeleteKeyDepthLimit = 512;

class EnumKeyCallback {
public:
    virtual ~EnumKeyCallback() = default;
    virtual void OnKey(const std::u16string& name) = 0;
};

// The changes listed while a registry's undo list is open (see
// WindowsRegistry::BeginUndo).
struct RegistryUndoList;

class RegistryKey {
public:
    explicit RegistryKey(Processor::AutoRef<Registry::FileRegKey> key);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The key of a path below this one ("\" between names); none when a
    // level is missing. Nothing is created.
    std::unique_ptr<RegistryKey> OpenKey(std::u16string_view path);
    // Opens the levels that exist and creates the others; none for an empty
    // path or a path with an empty component.
    std::unique_ptr<RegistryKey> CreateKey(std::u16string_view path);
    // Removes the key of the path (one or more names) and everything below
    // it, leaves first. True only when that key is gone; false when it is
    // missing, a key below cannot be opened or is not removed, the subtree
    // is deeper than kDeleteKeyDepthLimit or loops back into itself (what
    // was removed before stays removed).
    bool DeleteKey(std::u16string_view path);
    // True also when there was no such value.
    bool DeleteValue(std::u16string_view name);
    // OnKey per subkey in the order the hive lists them; false without a
    // callback or when the key cannot be listed.
    bool EnumKeys(EnumKeyCallback* callback);
    bool SetDwordValue(std::u16string_view name, uint32_t value);
    // REG_SZ, or REG_EXPAND_SZ when expandable; an empty name is the
    // default value.
    bool SetStringValue(std::u16string_view name, std::u16string_view text, bool expandable);
    // REG_MULTI_SZ of the texts, each followed by a zero, then one more
    // zero; empty texts are left out (they would end the list).
    bool SetMultiStringValue(std::u16string_view name, const std::vector<std::u16string>& texts);
    bool SetBinaryValue(std::u16string_view name, const void* bytes, uint32_t length);
    // True when the value exists and could be read: type and size (bytes)
    // are stored, and the data is copied only when a buffer is given and
    // size was at least the value's size.
    bool QueryValue(std::u16string_view name, uint32_t& type, void* buffer, uint32_t& size);
    // The value's texts: REG_MULTI_SZ up to its first empty text, REG_SZ or
    // REG_EXPAND_SZ as one text. None when missing or of another type.
    std::optional<std::vector<std::u16string>> QueryTexts(std::u16string_view name);

    Registry::FileRegKey* HiveKey() const { return key_.Get(); }

private:
    friend class WindowsRegistry;
    // Lists the value's present state (or its absence) before it changes.
    void Remember(std::u16string_view name);
    std::unique_ptr<RegistryKey> Derived(Processor::AutoRef<Registry::FileRegKey> key) const;

    Processor::AutoRef<Registry::FileRegKey> key_;
    // The registry's slot of its open undo list; null for a key made
    // outside a registry.
    RegistryUndoList* const* undo_ = nullptr;
};

class WindowsRegistry {
public:
    // Over a fresh handle on the Windows folder; none without one. Nothing
    // is opened yet. A read-only registry refuses every change and never
    // writes its hives.
    static std::unique_ptr<WindowsRegistry> Create(rio_dir* windows, bool read_only = false);
    ~WindowsRegistry();
    WindowsRegistry(const WindowsRegistry&) = delete;
    WindowsRegistry& operator=(const WindowsRegistry&) = delete;

    // The keys stay owned by the registry; none when missing. A success is
    // kept, a failure tried again at the next call.
    RegistryKey* GetSoftwareKey();
    RegistryKey* GetSystemKey();
    RegistryKey* GetCurrentControlSet();
    RegistryKey* GetServicesKey();
    RegistryKey* GetEnumKey();
    RegistryKey* GetClassKey();
    // Drive letter, ":\" and the Windows folder's name ("D:\WINNT"): the
    // letter from "ProgramFilesDir" of Control\Session Manager\SFC, which
    // must begin with a letter and ":". None otherwise.
    std::optional<std::u16string> GetSystemRoot();

    // Writes the changes of both hives to their files. False when a hive
    // that was opened could not be written (that hive's file is left as it
    // was; why tells the reason); the changes stay to be written again.
    bool Commit(std::string* why = nullptr);

    // From BeginUndo on, every key created and every value set or deleted
    // through the keys of this registry is listed; Undo takes those changes
    // back, newest first (a created key goes with what is below it, a value
    // gets its old type and data again or goes), and EndUndo forgets them.
    // Both close the list. A key removed with DeleteKey is not listed.
    void BeginUndo();
    void Undo();
    void EndUndo();

private:
    WindowsRegistry(std::unique_ptr<rio_dir> windows, bool read_only);
    RegistryKey* OpenHive(std::unique_ptr<RegistryKey>& slot, std::u16string_view name);
    RegistryKey* UnderControlSet(std::unique_ptr<RegistryKey>& slot, std::u16string_view path);

    std::unique_ptr<rio_dir> windows_;
    bool read_only_ = false;
    std::unique_ptr<RegistryKey> software_;
    std::unique_ptr<RegistryKey> system_;
    std::unique_ptr<RegistryKey> control_set_;
    std::unique_ptr<RegistryKey> services_;
    std::unique_ptr<RegistryKey> enum_;
    std::unique_ptr<RegistryKey> class_;
    std::optional<std::u16string> system_root_;
    std::unique_ptr<RegistryUndoList> undo_list_;
    RegistryUndoList* undo_ = nullptr;
};

// "ControlSet" and the number in three digits at least.
std::u16string ControlSetName(uint32_t number);

}  // namespace Migrend

// The implementations of the object view (da_objects.h): the common base
// of every object, and the computer, archive, disk and region classes.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_objects.h"

namespace DaProcessor {

using Processor::Compare;
using Processor::Interface;
using Processor::MetaClass;
using Processor::RefObject;

class HolderImpl : public virtual Holder,
                   public BrowserItem,
                   public Processor::TextInterface,
                   public Processor::ColorInterface,
                   public Processor::IconInterface {
public:
    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override;
    MetaClass* GetMetaClass() override;
    bool IsEqual(RefObject* other) override;

    // One function serves the holder and the browser item.
    bool Select() override = 0;
    bool IsSelected() override = 0;
    bool IdText(String& out) override;
    bool IsTypeIn(const std::set<uint32_t>& types) override;
    bool UserWordIs3() override { return user_word_ == 3; }
    bool UserWordIs1() override { return user_word_ == 1; }
    bool UserWordIs2() override { return user_word_ == 2; }
    bool GetText(uint32_t column, String& out, uint32_t extra) override {
        return BuildText(column, out, extra);
    }
    int32_t IconFor(int32_t variant) { return GetIcon(variant); }
    int32_t IconMarkFor() { return GetIconMark(); }
    int32_t ColorFor() { return GetColor(); }

    virtual bool BuildText(uint32_t column, String& out, uint32_t extra) = 0;
    // The requested interface of this object, filling it first where the
    // interface is one of its own.
    virtual AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact);
    // Reads the snapshot; runs with the object selected.
    virtual void Fill();

    bool IsFilled() const { return (state_flags_ & 1) != 0; }

protected:
    // Saves the selection, selects and fills the object once, restores.
    void EnsureFilled();
    // The answer of interface T of this object, filled first.
    template <class T, class Self>
    AutoRef<Interface> FilledFace(Self* self, uint32_t id, const MetaClass* exact) {
        if (id != T::kInterfaceId) return {};
        MetaClass* mc = Processor::InterfaceMetaClass<T>::Instance();
        if (exact && exact != mc) return {};
        EnsureFilled();
        return AutoRef<Interface>::FromTyped(static_cast<T*>(self));
    }

    uint32_t user_word_ = 0;
    String id_text_;
    uint32_t state_flags_ = 0;
};

class ComputerImpl : public HolderImpl, public virtual Computer {
public:
    explicit ComputerImpl(uint32_t computer_id) : computer_id_(computer_id) {}

    int32_t GetRelation(Compare* other) override;
    AutoRef<Processor::BrowserItem> Clone() override;
    bool Select() override;
    bool IsSelected() override;
    bool HasChildren() override { return true; }
    uint32_t TypeCode() override { return HolderType::kComputer; }
    bool BuildText(uint32_t column, String& out, uint32_t extra) override;
    int32_t GetIcon(int32_t) override { return 0; }
    int32_t GetIconMark() override { return 0; }
    int32_t GetColor() override { return 3; }
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
    uint32_t ComputerId() override { return computer_id_; }

protected:
    uint32_t computer_id_;
};

class ArchiveImpl : public ComputerImpl, public virtual Archive {
public:
    ArchiveImpl(uint32_t computer_id, int32_t archive_point)
        : ComputerImpl(computer_id), archive_point_(archive_point) {}

    int32_t GetRelation(Compare* other) override;
    AutoRef<Processor::BrowserItem> Clone() override;
    bool Select() override;
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
    uint32_t ComputerId() override { return computer_id_; }
    int32_t ArchivePoint() override { return archive_point_; }

private:
    int32_t archive_point_;
};

// Disk kinds.
namespace DiskKind {
constexpr uint32_t kSupported = 0;
constexpr uint32_t kUnsupported = 1;
constexpr uint32_t kDynamic = 2;
constexpr uint32_t kGpt = 3;
constexpr uint32_t kEasyVolumes = 4;
}  // namespace DiskKind

class DiskImpl : public HolderImpl, public virtual Disk {
public:
    // archive_point is -1 for a disk of a live computer.
    DiskImpl(uint32_t computer_id, uint32_t disk_id, int32_t archive_point)
        : computer_id_(computer_id), disk_id_(disk_id), archive_point_(archive_point) {}

    int32_t GetRelation(Compare* other) override;
    AutoRef<Processor::BrowserItem> Clone() override;
    bool Select() override;
    bool IsSelected() override;
    bool HasChildren() override { return true; }
    uint32_t TypeCode() override;
    bool BuildText(uint32_t column, String& out, uint32_t extra) override;
    int32_t GetIcon(int32_t) override { return kind_ == DiskKind::kEasyVolumes ? 2 : 1; }
    int32_t GetIconMark() override { return 0; }
    int32_t GetColor() override { return 3; }
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
    void Fill() override;

    double SizeBytes() override { return double(sector_size_) * double(sector_count_); }
    uint32_t DiskId() override { return disk_id_; }
    uint32_t DiskNumber() override { return disk_number_; }
    uint64_t SectorCount() override { return sector_count_; }
    uint32_t SectorSize() override { return sector_size_; }
    int32_t SizeUnit() override;
    uint32_t ComputerId() override { return computer_id_; }
    bool IsInArchive() override { return in_archive_ != 0; }
    bool IsDynamic() override { return kind_ == DiskKind::kDynamic; }
    bool IsEasyVolumes() override { return kind_ == DiskKind::kEasyVolumes; }
    bool IsGpt() override { return kind_ == DiskKind::kGpt; }
    bool IsUnsupported() override {
        return kind_ == DiskKind::kUnsupported || kind_ == DiskKind::kDynamic;
    }
    bool Lock() override;
    bool LockPartitionStructure() override;
    bool FindInterior(uint64_t sector) override;
    bool UnlockPartitionStructure() override;

    const String& LettersText() const { return letters_; }
    int32_t ArchivePointOf() const { return archive_point_; }

private:
    String Name();

    uint32_t kind_ = 0;
    uint32_t computer_id_;
    uint32_t disk_id_;
    int32_t archive_point_;
    uint32_t disk_number_ = 0;
    String letters_;
    uint32_t sector_size_ = 0;
    uint64_t sector_count_ = 0;
    uint32_t iface_type_ = 0, iface_host_ = 0, iface_bus_ = 0, iface_target_ = 0;
    uint8_t in_archive_ = 0;
    String system_name_;
    String model_;
};

class DiskSpaceImpl : public HolderImpl, public virtual DiskSpace {
public:
    DiskSpaceImpl(uint32_t computer_id, uint32_t disk_id, uint64_t first_sector)
        : computer_id_(computer_id), disk_id_(disk_id), first_sector_(first_sector) {}

    int32_t GetRelation(Compare* other) override;
    AutoRef<Processor::BrowserItem> Clone() override;
    bool Select() override;
    bool IsSelected() override;
    bool HasChildren() override { return false; }
    uint32_t TypeCode() override { return HolderType::kDiskSpace; }
    bool BuildText(uint32_t column, String& out, uint32_t extra) override;
    int32_t GetIcon(int32_t) override { return 12; }
    int32_t GetIconMark() override { return 0; }
    int32_t GetColor() override { return 3; }
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
    void Fill() override;

    uint64_t FirstSector() override { return first_sector_; }
    double SizeBytes() override { return double(sector_count_) * double(sector_size_); }
    uint32_t DiskId() override { return disk_id_; }
    uint64_t SectorCount() override { return sector_count_; }
    uint32_t SectorSize() override { return sector_size_; }
    uint32_t UnsupportedCode() override { return unsupported_code_; }
    bool IsReadWrite() override { return read_write_ != 0; }

    uint32_t ComputerIdOf() const { return computer_id_; }
    uint64_t HolderWord() const { return holder_word_; }

protected:
    // The region text, the fallback of every kind.
    bool RegionText(uint32_t column, String& out);

    uint32_t computer_id_;
    uint32_t disk_id_;
    uint64_t first_sector_;
    uint64_t sector_count_ = 0;
    uint32_t sector_size_ = 0;
    uint32_t unsupported_code_ = 0;
    uint64_t holder_word_ = 0;
    uint8_t read_write_ = 0;
};

class FreeSpaceImpl : public DiskSpaceImpl, public virtual FreeSpace {
public:
    using DiskSpaceImpl::DiskSpaceImpl;
    int32_t GetRelation(Compare* other) override;
    AutoRef<Processor::BrowserItem> Clone() override;
    uint32_t TypeCode() override { return HolderType::kFreeSpace; }
    int32_t GetIcon(int32_t) override { return 8; }
    int32_t GetColor() override { return 2; }
    bool BuildText(uint32_t column, String& out, uint32_t extra) override;
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
};

class TableImpl : public DiskSpaceImpl, public virtual Table {
public:
    using DiskSpaceImpl::DiskSpaceImpl;
    AutoRef<Processor::BrowserItem> Clone() override;
    uint32_t TypeCode() override { return HolderType::kTable; }
    int32_t GetIcon(int32_t) override { return 9; }
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
};

class MBRImpl : public DiskSpaceImpl, public virtual MBR {
public:
    using DiskSpaceImpl::DiskSpaceImpl;
    AutoRef<Processor::BrowserItem> Clone() override;
    uint32_t TypeCode() override { return HolderType::kMbr; }
    bool BuildText(uint32_t column, String& out, uint32_t extra) override;
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
};

class UnknownDiskSpaceImpl : public DiskSpaceImpl, public virtual UnknownDiskSpace {
public:
    using DiskSpaceImpl::DiskSpaceImpl;
    AutoRef<Processor::BrowserItem> Clone() override;
    uint32_t TypeCode() override { return HolderType::kUnknownSpace; }
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
};

// Whether a partition type fits a file system (da_fs_names codes).
bool PartitionTypeFits(uint8_t type, uint32_t fs);

class PartitionImpl : public DiskSpaceImpl, public virtual Partition {
public:
    // Selects the holder under a saved selection and fills itself.
    explicit PartitionImpl(uint32_t partition_id);
    // The copy form: unfilled.
    PartitionImpl(uint32_t computer_id, uint32_t disk_id, uint64_t first_sector,
                  uint32_t partition_id)
        : DiskSpaceImpl(computer_id, disk_id, first_sector), partition_id_(partition_id) {}

    int32_t GetRelation(Compare* other) override;
    AutoRef<Processor::BrowserItem> Clone() override;
    bool Select() override;
    bool IsSelected() override;
    uint32_t TypeCode() override;
    int32_t GetIcon(int32_t variant) override;
    int32_t GetIconMark() override { return file_system_error_ != 0 ? 1 : 0; }
    int32_t GetColor() override { return IsVolume() ? 4 : IsPrimary() ? 0 : 1; }
    bool BuildText(uint32_t column, String& out, uint32_t extra) override;
    AutoRef<Interface> FindInterface(uint32_t id, const MetaClass* exact) override;
    void Fill() override;

    uint64_t FreeSectors() override { return free_sectors_; }
    double FreeBytes() override { return double(free_sectors_) * double(sector_size_); }
    uint32_t FileSystem() override { return file_system_; }
    uint32_t FileSystemError() override { return file_system_error_; }
    uint32_t PartitionId() override { return partition_id_; }
    String Label() override { return label_; }
    String Path() override { return path_; }
    uint8_t Letter() override { return letter_; }
    uint16_t LetterScheme2() override { return letter2_now_; }
    uint16_t LetterScheme3() override { return letter3_now_; }
    uint32_t HolderNumber() override { return holder_number_; }
    uint32_t Number() override { return number_; }
    uint8_t PartitionType() override { return type_; }
    bool CanMount() override { return can_mount_ != 0; }
    bool CanSetLetter() override { return can_set_letter_ != 0; }
    bool IsActive() override { return active_ != 0; }
    bool FormatFlag() override { return format_ != 0; }
    bool IsFreeKnown() override { return free_known_ != 0; }
    bool IsHidden() override { return hidden_ != 0; }
    bool IsPrimary() override { return class_ == 0; }
    bool HasUsableFileSystem() override;
    bool IsServicePartition() override { return label_ == String(u"QORVANE SVC"); }
    bool IsLockzone() override { return type_ == 0xBC; }
    bool IsVolume() override { return class_ == 2; }
    bool IsFileSystemUnusable() override { return fs_unusable_ != 0; }
    bool IsFileSystemReachable() override;
    bool Lock() override;
    uint16_t GetPlainFlag() override { return plain_; }

private:
    String FileSystemName();
    String TypeText();
    String Name();

    uint32_t partition_id_;
    uint32_t class_ = 0;
    uint8_t type_ = 0;
    String label_;
    uint32_t holder_number_ = 0, number_ = 0, file_system_ = 0;
    uint8_t letter_ = 0;
    uint64_t free_sectors_ = 0;
    uint8_t can_mount_ = 0, active_ = 0, hidden_ = 0, free_known_ = 0, no_holder_ = 0,
            fs_unusable_ = 0;
    uint32_t file_system_error_ = 0;
    String path_, system_name_;
    String bios_now_, bios_initial_, os_now_, os_initial_;
    uint16_t letter2_now_ = 0, letter2_initial_ = 0, letter3_now_ = 0, letter3_initial_ = 0;
    uint64_t useful_size_ = 0;
    uint8_t format_ = 0, can_set_letter_ = 0;
    uint16_t plain_ = 0;
};

}  // namespace DaProcessor

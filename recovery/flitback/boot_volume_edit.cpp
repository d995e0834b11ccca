#include "recovery/flitback/boot_volume_edit.h"

#include <memory>
#include <string>

#include "file/dir.h"
#include "file/windows_architecture.h"
#include "processor/variant.h"
#include "recovery/flitback/bitmap_file.h"
#include "recovery/flitback/disk_biw.h"
#include "recovery/flitback/driver_placeholder.h"
#include "recovery/flitback/read_pass.h"
#include "registry/file_reg_key.h"

namespace Flitback {

using Processor::AutoRef;
using Processor::String;
using Processor::Variant;

namespace {

const char16_t kDriverFile[] = u"FLITDRV.SYS";

String WithSub(const String& directory, const char* sub) {
    String path = directory;
    if (!path.endsWith(String("\\"))) path += String("\\");
    return path + String(sub);
}

const MemoryBlock& Chosen(const DriverImages& d, DriverChoice c) {
    return c == DriverChoice::kNt4 ? d.nt4 : c == DriverChoice::kX64 ? d.x64 : d.w2k;
}

}  // namespace

String NumberedName(const char* stem, uint32_t n) {
    return String((std::string(stem) + std::to_string(n)).c_str());
}

uint32_t EditBootVolume(rio_dir* root, const BootVolumeEdit& edit, DriverChoice* choice,
                        const std::function<void(uint32_t percent)>& progress) {
    auto tell = [&](uint32_t percent) {
        if (progress) progress(percent);
    };
    // The driver reads these as 32-bit words: a volume past them is refused
    // before anything is edited, never registered with a wrapped value.
    // A placeholder registered as the boot-start volume filter leaves
    // Windows unable to start: refused before the hive is opened.
    if (AnyPlaceholderDriver(edit.drivers)) return EditResult::kPlaceholderDriver;
    if (edit.target_partition_start > UINT32_MAX || edit.cluster_sectors > UINT32_MAX ||
        edit.cluster_sectors == 0)
        return EditResult::kServices;
    DriverChoice picked = DriverChoice::kW2k;
    {
        std::unique_ptr<rio_dir> config =
            OpenDirectoryPath(root, WithSub(edit.windows_directory, "system32\\config"));
        if (!config) return EditResult::kNoRegistryFolder;
        AutoRef<Registry::FileRegKey> hive =
            Registry::FileRegKey::OpenWritable(config.get(), u"system");
        if (!hive) return EditResult::kNoRegistryFile;
        Processor::RefPtr<ServiceEnumerator> services(new ServiceEnumerator(hive));
        String target_device;
        if (!services->GetSystemPartition(target_device)) return EditResult::kNoDeviceName;
        std::unique_ptr<rio_dir> windows = OpenDirectoryPath(root, edit.windows_directory);
        if (!windows) return EditResult::kNoRegistryFolder;
        const int32_t arch = WindowsSystem::WindowsArchitecture(windows.get());
        if (arch == WindowsSystem::kWindowsArchX64 || arch == WindowsSystem::kWindowsArchItanium)
            picked = DriverChoice::kX64;
        String class_name;
        MultiSz old_filters;
        // Without a volume class that takes the filter, only the NT 4
        // driver, which needs none, can run.
        if (!services->AddVolumeUpperFilter(String("flitdrv"), class_name, old_filters))
            picked = DriverChoice::kNt4;

        std::vector<ServiceParameter> params = edit.volume_values;
        params.push_back({"SourceDevice",
                          Variant::FromString(edit.remote_image ? String() : edit.source_device)});
        params.push_back({"SourcePartitionStart", Variant::FromLong(0)});
        params.push_back({"SourceImageName", Variant::FromString(edit.image_name)});
        params.push_back(
            {"SourcePartitionImageNumber", Variant::FromULong(edit.source_image_number)});
        params.push_back({"TargetDevice", Variant::FromString(target_device)});
        params.push_back(
            {"TargetPartitionStart", Variant::FromULong(uint32_t(edit.target_partition_start))});
        params.push_back(
            {"TargetVolumeClusterSize", Variant::FromULong(uint32_t(edit.cluster_sectors))});
        params.push_back({"OldDisablePagingExecutive",
                          Variant::FromLong(services->GetDisablePagingExecutive() ? 1 : 0)});
        // An empty old list writes nothing.
        if (!old_filters.Empty())
            params.push_back({"OldVolumeFilters", Variant::FromBinary(old_filters.ToBinary())});
        params.push_back({"VolumeClassName", Variant::FromString(class_name)});
        params.push_back({"RemoteImage", Variant::FromULong(edit.remote_image ? 1 : 0)});

        ServiceInfo driver;
        driver.Start = 0;
        driver.Type = 1;
        driver.ErrorControl = 1;
        if (!services->CreateService(String("flitdrv"), String("Filter"), driver, params))
            return EditResult::kServices;
        ServiceInfo net;
        net.Start = 2;
        net.Type = 16;
        net.ErrorControl = 1;
        net.ImagePath =
            String("%SystemRoot%\\") + String("system32") + String("\\") + String("NETSVC.EXE");
        net.ObjectName = String("NT AUTHORITY\\NetworkService");
        if (!services->CreateService(String("netsvc"), String("NetworkProvider"), net, {}))
            return EditResult::kServices;
        if (!services->SetDisablePagingExecutive()) return EditResult::kPaging;
    }
    tell(70);
    if (choice) *choice = picked;
    {
        std::unique_ptr<rio_dir> drivers =
            OpenDirectoryPath(root, WithSub(edit.windows_directory, "system32\\drivers"));
        if (!drivers) return EditResult::kNoDriverFolder;
        drivers->RemoveFile(kDriverFile);
        drivers->ResetError();
        const MemoryBlock& image = Chosen(edit.drivers, picked);
        if (!image.data && image.size) return EditResult::kDriverFile;
        if (WriteFileFromMemory(image.data, image.size, drivers.get(), String(kDriverFile))
                .Failed())
            return EditResult::kDriverFile;
    }
    tell(80);
    root->RemoveFile(u"pagefile.sys");
    root->ResetError();
    tell(90);
    root->RemoveFile(u"bitmap.qnv");
    root->ResetError();
    return EditResult::kOk;
}

uint32_t WriteBitmapFileTwice(disk_biw& disk) {
    if (disk.BitCount() == 0) return EditResult::kOk;
    for (int i = 0; i < 2; ++i) {
        // A fresh mount each time: the first one's writes are on the disk
        // (and marked) once its root is gone.
        std::unique_ptr<rio_dir> root = OpenFileSystem(&disk, 0, disk.SectorCount());
        if (!root) return 16;
        if (BitmapFile(root.get(), u"bitmap.qnv").Write(disk.Restored()).Failed())
            return EditResult::kBitmapFile;
    }
    return EditResult::kOk;
}

}  // namespace Flitback

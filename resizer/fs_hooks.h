// The operation driver behind the partition manager's file-system slot:
// queries detect and read a partition's file system, a create request
// formats it with the request's parameters, field by field.
#pragma once

#include "fdisk/ver2/fs_processors.h"
#include "resizer/backup/volume_info.h"
#include "resizer/format_parameters.h"
#include "storage/vol_handler.h"
#include "storage/volume_processing.h"

namespace resizer {

class EngineFileSystemProcessors final : public Fdisk::FileSystemProcessors {
public:
    Common::Error Run(uint32_t request, Fdisk::PartitionParameters& partition,
                      const Fdisk::CreationParameters* creation) override;
};

// The options of a create request as the processors read them. The merge
// text is copied into text, which must outlive the parameters.
FormatParameters FormatParametersFrom(const Fdisk::CreationParameters& creation,
                                      std::u16string& text);

// Fills the slot with the one driver of the process (idempotent).
void InstallFileSystemProcessors();

// A file system's description that a volume handler hands out instead of
// having its volume read again; valid while described.
class DescribedFileSystem final : public fs_object {
public:
    explicit DescribedFileSystem(const VolumeInfo& info) : info_(info) {}
    bool valid(int) const override { return info_.described; }
    const VolumeInfo& Info() const { return info_; }

private:
    VolumeInfo info_;
};

// The disk model's view of the engine. The context is a VolumeInfo: its
// placement is the source, and what the processors find is copied into
// it. A device in use becomes the source while it is processed (sector 0
// over all its sectors), and the placement comes back afterwards.
class EngineImageServices final : public image_engine_services {
public:
    void* point_context_at(void* context, vol_handler* device) override;
    void restore_context(void* context, void* kept) override;
    // 0x100 recognise, 0x101 with the level-1 read, 0x300 analyse; other
    // bits are refused as an internal error.
    Common::Error process_file_system(uint32_t bits, void* context) override;
    // Only a DescribedFileSystem is understood ("Invalid format" else);
    // the placement of the context stays.
    Common::Error process_file_system_object(void* context, fs_object* object) override;
};

// Fills the disk model's slot with the one engine view (idempotent).
void InstallImageEngineServices();

}  // namespace resizer

// The operation driver behind the partition manager's file-system slot:
// queries detect and read a partition's file system, a create request
// formats it with the request's parameters, field by field.
#pragma once

#include "fdisk/ver2/fs_processors.h"
#include "resizer/format_parameters.h"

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

}  // namespace resizer

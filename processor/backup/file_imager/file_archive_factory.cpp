#include "archive/clone.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/file_imager/pit_cloner.h"

namespace DaProcessor {

namespace {

class FileArchiveFactoryImpl final : public FileArchiveFactory {
public:
    std::unique_ptr<FileBackupBuilder> CreateBuilder(std::unique_ptr<o_file>& media,
                                                     uint32_t mode) override {
        if (!media) return nullptr;
        if (mode == 0) return CreateSimpleFileBackupBuilder(std::move(media));
        // Appending reads the archive too: only a stream that can do both.
        auto* both = dynamic_cast<rio_file*>(media.get());
        if (!both) return nullptr;
        std::unique_ptr<rio_file> stream(both);
        media.release();
        std::unique_ptr<FileBackupBuilder> builder =
            CreateFileBackupIncrementalBuilder(stream, mode == 2);
        if (!builder) media.reset(stream.release());
        return builder;
    }
    std::unique_ptr<FileBackupReader> CreateReader(std::unique_ptr<ri_file>& media) override {
        return CreateFileBackupReader(media);
    }
};

PitCloner& ClonerSlot() {
    static PitCloner cloner;
    return cloner;
}

}  // namespace

FileArchiveFactory& TheFileArchiveFactory() {
    static FileArchiveFactoryImpl factory;
    return factory;
}

void InstallFileArchive() {
    SetFileArchiveFactory(&TheFileArchiveFactory());
    // Pits copied into a new archive go through the container's cloner.
    SetPitCloner(&Archive::CreatePitCopy);
    // The check operation verifies file-level archives through the reader.
    Tessarin::SetFileArchiveVerifier(
        [](FileBackupReader& reader) { return reader.Verify(ProgressRef()); });
}

void SetPitCloner(PitCloner cloner) {
    ClonerSlot() = std::move(cloner);
}

const PitCloner& GetPitCloner() {
    return ClonerSlot();
}

}  // namespace DaProcessor

#include "processor/backup/file_archive.h"

#include <atomic>

namespace DaProcessor {
namespace {
std::atomic<FileArchiveFactory*> g_factory{nullptr};
}

void SetFileArchiveFactory(FileArchiveFactory* factory) {
    g_factory.store(factory);
}

FileArchiveFactory* GetFileArchiveFactory() {
    return g_factory.load();
}

}  // namespace DaProcessor

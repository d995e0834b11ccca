#include "file/mount/mount_root_slot.h"

#include <atomic>

namespace {

std::atomic<MountRootProvider> g_provider{nullptr};

}  // namespace

MountRootProvider SetProgramMountRoot(MountRootProvider provider) {
    return g_provider.exchange(provider);
}

rio_dir* ProgramMountRoot() {
    const MountRootProvider provider = g_provider.load();
    return provider ? provider() : nullptr;
}

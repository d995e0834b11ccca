#include "processor/diskadm/da_fs_state.h"

#include <atomic>

namespace DaProcessor {

namespace {
std::atomic<FsProcessorRegistry*> g_registry{nullptr};
MountableFlags g_mountable;
}  // namespace

FsProcessorRegistry* FsRegistry() {
    return g_registry.load(std::memory_order_acquire);
}

FsProcessorRegistry* SetFsRegistry(FsProcessorRegistry* registry) {
    g_registry.store(registry, std::memory_order_release);
    return registry;
}

MountableFlags& Mountable() {
    return g_mountable;
}

std::unique_ptr<fs_record> virt_fs::clone() const {
    auto c = std::make_unique<virt_fs>();
    c->current = current;
    if (initial) c->initial = std::make_unique<PartitionParameters>(*initial);
    c->initial_letters = initial_letters;
    c->initial_letter_flags = initial_letter_flags;
    c->initial_numbers = initial_numbers;
    c->user_data = user_data;
    c->flag = flag;
    c->pending = pending;
    c->adv_boot = adv_boot;
    c->unusable = unusable;
    c->check_stored = check_stored;
    return c;
}

virt_fs* FsStateOf(const holder* h) {
    if (!h || !h->is_partition()) return nullptr;
    // A record of another kind is not ours to read.
    return dynamic_cast<virt_fs*>(h->get_fs_record());
}

}  // namespace DaProcessor

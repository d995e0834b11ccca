/*
 * Runs the registered engine over a volume handler: the handler is made the context's source, the
 * engine processes it, and the kept source is put back. Until an engine is registered, both entry
 * points answer NotOffered.
 */
#include "storage/volume_processing.h"

#include "storage/errors_disk.h"
#include "storage/vol_handler.h"

namespace {
image_engine_services* g_services = nullptr;
}  // namespace

image_engine_services* ImageEngineServices() {
    return g_services;
}
void SetImageEngineServices(image_engine_services* s) {
    g_services = s;
}

Common::Error process_volume(void* context, vol_handler* h, bool lock) {
    if (!g_services) return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    void* kept = g_services->point_context_at(context, h);
    bool locked = false;
    // The second lock is tried only when the first fails; with neither, processing still goes
    // ahead and nothing is released after it.
    if (lock && h) locked = h->try_lock() || h->try_lock_other();
    Common::Error e = g_services->process_file_system(lock ? 0x101 : 0x100, context);
    if (locked) h->release_device_lock();
    g_services->restore_context(context, kept);
    return e;
}

Common::Error read_volume_info(void* context, vol_handler* h, bool direct) {
    if (!g_services) return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    if (!direct && h) {
        std::unique_ptr<fs_object> object = h->file_system_object();
        // An object not valid at level 0 is dropped, so the read falls through to the sector path.
        if (object && !object->valid(0)) object.reset();
        if (object) return g_services->process_file_system_object(context, object.get());
    }
    void* kept = g_services->point_context_at(context, h);
    Common::Error e = g_services->process_file_system(0x300, context);
    g_services->restore_context(context, kept);
    return e;
}

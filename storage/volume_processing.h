// File-system views of a volume for the disk-administration state: the
// sector image engine recognises and reads the file system of a volume
// handler. The engine lives above the disk model and fills the slot below.
#pragma once

#include <cstdint>

#include "processor/error.h"

class vol_handler;
class fs_object;

class image_engine_services {
public:
    virtual ~image_engine_services() = default;
    // Makes the device the context's source when it is in use; answers the
    // kept source (null when nothing changed).
    virtual void* point_context_at(void* context, vol_handler* device) = 0;
    virtual void restore_context(void* context, void* kept) = 0;
    // 0x100 recognise, 0x101 recognise and run the processor's step at level
    // 1, 0x300 the same at level 0 and mark the information valid.
    virtual Common::Error process_file_system(uint32_t bits, void* context) = 0;
    virtual Common::Error process_file_system_object(void* context, fs_object* object) = 0;
};

image_engine_services* ImageEngineServices();
void SetImageEngineServices(image_engine_services* services);

Common::Error process_volume(void* context, vol_handler* handler, bool lock);
Common::Error read_volume_info(void* context, vol_handler* handler, bool direct);

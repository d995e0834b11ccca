// Finding holders of the disk model: the next one in model order, and by
// identifier, letter, platform volume or region.
#pragma once

#include <cstdint>

class da_computer;
class holder;
class stddisk;

holder* next_holder(holder* h, da_computer* within);
holder* find_holder_by_id(uint32_t id, bool saved = false);
// The holder at this address when the model still holds one there (in a
// current or saved structure, a holder list or a free-region list), else
// null: a caller's pointer is checked before it is used.
holder* find_holder_by_object(const void* object);
holder* find_holder_by_letter(da_computer* c, uint8_t letter);
holder* find_holder_by_volume(uint32_t platform_number);
holder* first_overlapping(stddisk* d, uint64_t start, uint64_t count);

// Catalogue texts named symbolically ("TEXT_MENU_HELP") by the XML UI
// description.
#pragma once

#include <cstdint>

// The catalogue number a symbolic name stands for (exact, case-sensitive),
// or -1 for an unknown name.
int32_t TextNumberByName(const char* name);
// The catalogue text of the name (it lives as long as the catalogue), or
// null for an unknown name.
const char16_t* TextByName(const char* name);

// Environment variables with UTF-16 names and values. Names and values are
// narrowed by taking the low byte of each unit and widened byte by byte, so
// a value set here reads back unchanged.
#pragma once

#include <string_view>

#include "processor/string.h"

// The variable's value; empty when it is not set.
Processor::String GetEnvW(std::u16string_view name);
// Sets the variable for the rest of the process; false when the name is not
// acceptable (empty, or holding '=').
bool SetEnvW(std::u16string_view name, std::u16string_view value);

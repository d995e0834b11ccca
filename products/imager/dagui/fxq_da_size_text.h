// The text typed into a size spinner read as bytes: a number, then a unit
// (bytes, KB, MB, GB, TB) in the catalogue's words or, when no catalogue
// is loaded, in the plain English forms, compared without case, with or
// without the blank between. A number alone counts in the default unit.
// Anything else is no size at all: the caller keeps the value it had, so
// that a slip of the keyboard never turns into the smallest partition.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

// units: when false only a bare number in unit 0 is taken (a count of
// sectors or cylinders). A value beyond 64 bits answers the nearest limit.
bool FXQDaParseSizeText(const FXString& text, int32_t defaultUnit, bool units, int64_t& bytes);

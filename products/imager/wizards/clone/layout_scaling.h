// The arithmetic of a layout: partitions scaled to the space of a new disk
// and, when the copies still do not fit, shrunk one cylinder at a time.
//
// Rules:
// - No size is planned below an entry's minimum or above its maximum.
// - A cylinder is never 0: a disk without a geometry aligns to the layer's
//   smallest step (one sector).
#pragma once

#include <cstdint>
#include <vector>

#include "products/imager/wizards/clone/layout_entry.h"

// The cylinder of a geometry (sectors per track, highest head number), as
// the layer aligns to it.
uint64_t LayoutCylinder(uint64_t maxSect, uint64_t maxHead);

// Gives every entry that is not fixed its share of `space`, in proportion
// to its original size and rounded down to a cylinder. An entry whose share
// falls outside its bounds is fixed at the bound and the call answers
// false: the caller takes the fixed entries out of the space and asks
// again. True when every entry got its share.
bool scaleSizes(std::vector<LayoutEntry>& table, uint64_t space, uint64_t cylinder);

// Scales the table into `space` in rounds, each failed round fixing one
// more entry at a bound (so at most as many rounds as entries). True with
// kDone; false with kNoSpace, and the sectors the fixed entries need when
// they alone exceed the space.
bool scaleToSpace(std::vector<LayoutEntry>& table, uint64_t space, uint64_t cylinder,
                  LayoutResult& result);

// Takes one cylinder from the first resizable entry at or after
// `position` (starting over at 0 when it equals the count) and answers the
// index after it, or -1 when none from there to the end can give one. An
// entry that cannot give a cylinder without falling below its minimum is
// fixed.
int64_t shrinkOneStep(std::vector<LayoutEntry>& table, int64_t position, uint64_t cylinder);

// Changing a volume's label. A processor that cannot store the new label
// in place raises ResizeRequired; the label then goes in through an
// in-place copy of the volume's own type, which lays the volume out anew
// with room for it. A copy of another type could not carry the label (the
// whole-volume processor has none and would move nothing), so a volume
// whose processor has no copy of its own fails with "Unable to set volume
// label" rather than reporting a label it never wrote.
#pragma once

#include "resizer/processor_factory.h"

namespace resizer {

// The label of the parameters into the volume the description names; the
// label the volume then carries goes into output.label. modified, when
// given, tells whether any sector was written (also when it fails).
void ChangeLabel(const VolumeInfo& description, const FormatParameters& parameters,
                 VolumeInfo& output, bool* modified = nullptr);

}  // namespace resizer

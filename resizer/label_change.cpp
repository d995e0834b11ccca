/*
 * Tries the label in place first and, on ResizeRequired, goes through a second processor placed on
 * the same sectors. Both paths end by reading the label back from the processor that did the work,
 * so output holds what that processor reports and not simply the text requested.
 */
#include "resizer/label_change.h"

#include <cstring>

namespace resizer {

namespace {

void TakeLabel(FSProcessor& p, VolumeInfo& output) {
    VolumeInfo scratch;
    p.GetVolumeInfo(scratch);
    // Only the label is taken over; the other fields of output stay as the caller had them.
    std::memcpy(output.label, scratch.label, sizeof output.label);
}

}  // namespace

void ChangeLabel(const VolumeInfo& d, const FormatParameters& parameters, VolumeInfo& output,
                 bool* modified) {
    if (modified) *modified = false;
    std::unique_ptr<FSProcessor> source = PrepareSource(SourceRequest{}, d, nullptr);
    try {
        source->SetLabel(parameters);
        if (modified) *modified = source->CopiedSectors() != 0;
        TakeLabel(*source, output);
        return;
    } catch (const ResizeRequired&) {
        // Swallowing this exception lets control go on to the copy below, with sectors written by
        // the failed attempt already counted.
        if (modified) *modified = source->CopiedSectors() != 0;
    } catch (...) {
        if (modified) *modified = source->CopiedSectors() != 0;
        throw;
    }
    const uint32_t type = source->GetType();
    if (type == kFsNone) Raise(COMMON_HERE, Err::LabelNotSet);
    // The copy in place of the volume's own type, carrying the label.
    source->ReadControlStructures(0, nullptr);
    std::unique_ptr<FSProcessor> target = CreateProcessor(type);
    target->SetPlacement(d.disk, d.sectorSize, d.firstSector, d.partitionSectors, d.cancelFlag,
                         parameters.progress, d.markedSectors);
    FormatParameters copy;
    copy.targetType = type;
    copy.labelGiven = true;
    std::memcpy(copy.label, parameters.label, sizeof copy.label);
    copy.hiddenBase = parameters.hiddenBase;
    copy.progress = parameters.progress;
    target->CalculateParameters(copy, source.get());
    // Source and target are one volume: once started the copy runs to its
    // end.
    source->DisableCancel();
    target->DisableCancel();
    try {
        target->Resize(*source);
    } catch (...) {
        // The OR keeps writes of the in-place attempt counted even if the copy wrote nothing.
        if (modified) *modified = *modified || target->CopiedSectors() != 0;
        throw;
    }
    if (modified) *modified = *modified || target->CopiedSectors() != 0;
    TakeLabel(*target, output);
}

}  // namespace resizer

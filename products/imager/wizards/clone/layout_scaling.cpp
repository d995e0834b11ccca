#include "products/imager/wizards/clone/layout_scaling.h"

#include "processor/diskadm/da_placement.h"

uint64_t LayoutCylinder(uint64_t maxSect, uint64_t maxHead) {
    const uint64_t sect = maxSect > UINT32_MAX ? UINT32_MAX : maxSect;
    const uint64_t heads = maxHead >= UINT32_MAX ? UINT32_MAX : maxHead + 1;
    return DaProcessor::Placement::FromChs(uint32_t(sect), uint32_t(heads)).cylinder;
}

bool scaleSizes(std::vector<LayoutEntry>& table, uint64_t space, uint64_t cylinder) {
    if (cylinder == 0) cylinder = 1;
    uint64_t total = 0;
    for (const LayoutEntry& e : table)
        if (!e.fixed) total += e.origSize;
    for (LayoutEntry& e : table) {
        if (e.fixed) continue;
        uint64_t share = 0;
        if (total != 0 && space != 0) {
            const long double ratio = (long double)total / (long double)space;
            share = ratio > 0 ? uint64_t((long double)e.origSize / ratio) : 0;
        }
        const uint64_t size = share / cylinder * cylinder;
        if (size < e.minSize) {
            e.fixed = 1;
            e.newSize = e.minSize;
            return false;
        }
        if (size > e.maxSize) {
            e.fixed = 1;
            e.newSize = e.maxSize;
            return false;
        }
        e.newSize = size;
        space = space > size ? space - size : 0;
        total -= e.origSize;
    }
    return true;
}

int64_t shrinkOneStep(std::vector<LayoutEntry>& table, int64_t position, uint64_t cylinder) {
    if (cylinder == 0) cylinder = 1;
    const int64_t count = int64_t(table.size());
    if (position == count) position = 0;
    if (position < 0) return -1;
    for (int64_t i = position; i < count; ++i) {
        LayoutEntry& e = table[size_t(i)];
        if (e.fixed || e.newSize < e.minSize || e.newSize > e.maxSize) continue;
        // A size that cannot lose a cylinder and stay at its minimum is as
        // small as it may get.
        if (e.newSize < cylinder || e.newSize - cylinder < e.minSize) {
            e.fixed = 1;
            continue;
        }
        e.newSize -= cylinder;
        return i + 1;
    }
    return -1;
}

bool scaleToSpace(std::vector<LayoutEntry>& table, uint64_t space, uint64_t cylinder,
                  LayoutResult& result) {
    for (size_t round = 0; round <= table.size(); ++round) {
        uint64_t fixedSum = 0;
        for (const LayoutEntry& e : table)
            if (e.fixed) fixedSum += e.newSize;
        if (space < fixedSum) {
            result = {LayoutCode::kNoSpace, 0, fixedSum};
            return false;
        }
        if (scaleSizes(table, space - fixedSum, cylinder)) {
            result = {LayoutCode::kDone, 0, 0};
            return true;
        }
    }
    result = {LayoutCode::kNoSpace, 0, 0};
    return false;
}

// The settings of a partition restored onto a partition or free space,
// over the copy context the wizard opened for it: whether the copy can be
// placed (trying the other partition kind, then FAT or a sector copy when
// its own file system does not fit), and the type, file-system and size
// pages' changes, each recorded as one journal operation that going back
// takes back. A change the layer refuses keeps the page and names what was
// refused; the plan keeps the chosen values, so that the next attempt
// writes them again.
//
// Everything here runs with the layer's calls serialised by the caller
// (the wizard's worker); nothing reaches a disk before the commit.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_api.h"
#include "products/imager/wizards/restore/restore_item_plan.h"

class RestoreAsker;

class RestorePartitionSettings {
public:
    // The choices of the type page.
    enum : uint32_t { TypePrimary = 0, TypeLogical = 1, TypeActive = 2 };
    // The file-system numbers the conversion choice counts.
    static constexpr uint32_t kFsCodes = 12;
    static constexpr uint32_t kFsFat = 9;

    explicit RestorePartitionSettings(RestoreAsker& asker) : asker_(asker) {}

    // Whether the context fits; failing that, whether it fits as the other
    // kind (kept only with keepKind).
    bool probeFit(bool keepKind);
    // probeFit, then with FAT instead of a file system that is not none,
    // then as a sector copy; the file system tried stays only with keepFs.
    bool probeFitWithFs(bool keepKind, bool keepFs, uint32_t fs);
    // The copy of the source holder placed onto the current holder (a
    // partition: into it; free space: at its start), then probeFitWithFs.
    bool probeHolder(bool keepKind, da_value sourceHolder, bool keepFs, uint32_t fs);
    // Takes back the last recorded operation; with resetContext the
    // context is closed too.
    bool undoPlannedRestore(bool resetContext);
    // More than one file system the copy's may be converted to.
    static bool needsFileSystemPage(const RestoreItemPlan& plan);

    bool applyPartitionType(RestoreItemPlan& plan, uint32_t typeChoice);
    bool applyFileSystem(RestoreItemPlan& plan, uint32_t fsChosen);
    // The size page shown: its fields edit the open copy, and what they
    // change is noted for the page's operation.
    static void enterSizePage();
    bool applyPartitionSize(RestoreItemPlan& plan);
    // Ends the copy context as one recorded operation: the planned
    // partition is made and, when the plan asks for it, made active. The
    // layer's active command works on a partition, never on an open
    // context (there it would reach the source), so the type page only
    // notes it in the plan.
    bool closePlannedPartition(RestoreItemPlan& plan);

    static bool contextFits();
    // The values set next go to the open copy: the layer routes them there
    // while no holder is selected (a rebuilt layout selects the source).
    static void addressContext();
    // Drops an open context without making it. (Opening a context makes
    // the one open first: "context" is no way to be rid of one.)
    static void dropContext();

private:
    RestoreAsker& asker_;
};

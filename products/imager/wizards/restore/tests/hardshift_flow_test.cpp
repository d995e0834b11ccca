// Where the restore goes once its items are chosen, for each kind of
// archive, sources and choice.
#include <gtest/gtest.h>

#include "products/imager/wizards/restore/restore_hardshift_flow.h"

namespace {

namespace F = RestoreHardshiftFlow;

// The page depends on both flags: only an archive that is not a file archive, with a Windows
// source, leads to the choice page. There an earlier choice is kept, 1 staying 1 and 0 staying 0;
// on every other row a 1 must come back as 0, so that it cannot act on later pages that are
// skipped.
TEST(RestoreHardshiftFlow, TheChoiceComesOnlyForWindowsSourcesOfAnImageArchive) {
    const struct {
        const char* name;
        bool fileArchive, windows;
        int32_t useBefore;
        int32_t page, useAfter;
    } cases[] = {
        {"image archive, Windows source", false, true, 1, F::kHardshiftChoice, 1},
        {"image archive, Windows source, not chosen", false, true, 0, F::kHardshiftChoice, 0},
        {"image archive, no Windows", false, false, 1, F::kAfterChoice, 0},
        {"file archive, Windows source", true, true, 1, F::kAfterChoice, 0},
        {"file archive, no Windows", true, false, 0, F::kAfterChoice, 0},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, because afterItems changes the variable it is given and the
        // table is const.
        int32_t use = c.useBefore;
        EXPECT_EQ(F::afterItems(c.fileArchive, c.windows, use), c.page) << c.name;
        EXPECT_EQ(use, c.useAfter) << c.name << ": a choice left from before is reset";
    }
}

TEST(RestoreHardshiftFlow, TheDriverPageComesOnlyWithHardshiftChosen) {
    EXPECT_EQ(F::afterChoice(1), F::kDrivers);
    EXPECT_EQ(F::afterChoice(0), F::kAfterDrivers);
}

TEST(RestoreHardshiftFlow, TheStorageOptionsComeOnlyWithHardshiftChosen) {
    EXPECT_EQ(F::afterDrivers(1), F::kStorageOptions);
    // The plain 0 is no page constant: it ends the walk.
    EXPECT_EQ(F::afterDrivers(0), 0) << "to the end: an image restore has no other option yet";
}

}  // namespace

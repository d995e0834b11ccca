// The order of the file pages for each destination, read as the frame
// walks it (from the page left through the decision points to the next
// page with a node), and the restore's overwrite mode for each choice of
// the restoration-mode page.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "processor/backup/file_archive.h"
#include "products/imager/wizards/restore/restore_file_flow.h"

namespace {

namespace F = RestoreFileFlow;

// The pages with a node that follow the destination page, as the frame
// finds them: the next id of a page is the id after it, and a decision
// point is asked again.
std::vector<int32_t> PagesAfterDestination(uint32_t choice) {
    const std::vector<int32_t> nodes = {F::kFolder, F::kNewPlaceContents, F::kOriginalPlaceContents,
                                        F::kOptions, F::kMode};
    std::vector<int32_t> out;
    int32_t id = F::kDestination;
    for (int guard = 0; guard < 20 && id != F::kMode; ++guard) {
        int32_t next = id + 1;
        while (std::find(nodes.begin(), nodes.end(), next) == nodes.end()) {
            const int32_t decided = F::next(next, choice);
            if (decided == 0) return out;
            next = decided;
        }
        out.push_back(next);
        id = next;
    }
    return out;
}

TEST(RestoreFileFlow, EachDestinationHasItsPages) {
    struct Case {
        uint32_t choice;
        std::vector<int32_t> pages;
    };
    const Case cases[] = {
        {F::kNewPlace, {F::kFolder, F::kNewPlaceContents, F::kOptions, F::kMode}},
        {F::kOriginalPlace, {F::kOriginalPlaceContents, F::kOptions, F::kMode}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(PagesAfterDestination(c.choice), c.pages);
    }
    EXPECT_EQ(F::next(F::kAfterMode, F::kNewPlace), 0) << "the wizard decides after the mode";
}

TEST(RestoreFileFlow, TheModeChoiceBecomesTheRestoresOverwriteMode) {
    namespace M = DaProcessor::OverwriteMode;
    const struct {
        uint32_t choice;
        int mode;
    } cases[] = {{0, M::Always}, {1, M::Older}, {2, M::Never}, {7, M::Never}};
    for (const auto& c : cases)
        EXPECT_EQ(F::operationOverwriteMode(c.choice), uint32_t(c.mode)) << c.choice;
}

}  // namespace

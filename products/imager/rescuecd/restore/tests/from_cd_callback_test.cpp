// The volume requests of an archive read from discs: the reader's first
// request for a volume only makes it try the disc in the drive again; a
// second request for the same volume in a row is the one that asks the
// person. Without a screen to ask on, that request answers Cancelled, and
// so does every later one until the cancel is cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor/errors_runtime.h"
#include "products/imager/rescuecd/restore/from_cd_callback.h"

namespace {

TEST(FromCDCallBack, OnlyARepeatedRequestAsksForTheDisc) {
    struct Case {
        const char* name;
        std::vector<uint32_t> requests;
        // The request that asks; past the end when none does.
        size_t asks;
    } cases[] = {
        {"2, 3, 3: one prompt, for the repeated 3", {2, 3, 3}, 2},
        {"the same volume twice", {4, 4}, 1},
        {"volumes by turns never ask", {1, 2, 1, 2, 1}, 5},
        {"a prompt ends every later request", {2, 2, 3, 4}, 1},
    };
    const auto callback = Kestrel::MakeFromCDCallBack(nullptr);
    uint32_t fresh = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A volume no case asks for, so that the case's first request is
        // not a repeat of the case before.
        Kestrel::ClearVolumePromptCancelled();
        EXPECT_FALSE(callback->RequestVolume(++fresh, Common::Error()));
        for (size_t i = 0; i < c.requests.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i));
            const Common::Error answer = callback->RequestVolume(c.requests[i], Common::Error());
            EXPECT_EQ(bool(answer), i >= c.asks);
            if (answer) {
                EXPECT_EQ(answer.Code(), Processor::Err::Cancelled);
            }
            EXPECT_EQ(Kestrel::VolumePromptCancelled(), i >= c.asks);
        }
    }
    Kestrel::ClearVolumePromptCancelled();
    EXPECT_FALSE(callback->RequestVolume(++fresh, Common::Error()));
}

}  // namespace

// The resolver a restore hands out for an application's data: it finds
// nothing and says why, and it keeps its restore alive only while it lives.
#include <gtest/gtest.h>

#include "processor/backup/restore_operation.h"
#include "processor/backup/restore_resolver.h"
#include "processor/nls/error_format.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;

TEST(RestoreResolver, RefusesEveryItemAndSaysWhy) {
    auto* restore = new Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    std::unique_ptr<DaProcessor::RestorerResolver> resolver = restore->createResolver();
    ASSERT_TRUE(resolver);
    EXPECT_EQ(resolver->Resolve({1, 2, 3}, 1, 0, nullptr), nullptr);
    Common::Error error;
    EXPECT_EQ(resolver->Resolve({}, 0, 0, &error), nullptr);
    EXPECT_EQ(error.Code(), 0xb006bu);
    EXPECT_EQ(error.LocationCode(), 0x86228e106feafd46ull);
    EXPECT_EQ(Processor::ErrorText(error).ToUtf8(),
              "Qorvane Tessarin can restore application only on Windows-based platform.");
}

TEST(RestoreResolver, HoldsItsRestoreOnlyWhileItLives) {
    auto* restore = new Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    const int32_t before = restore->RefCount();
    std::unique_ptr<DaProcessor::RestorerResolver> resolver = restore->createResolver();
    EXPECT_EQ(restore->RefCount(), before + 1);
    resolver.reset();
    EXPECT_EQ(restore->RefCount(), before);
}

}  // namespace
}  // namespace Tessarin

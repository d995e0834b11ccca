#include <gtest/gtest.h>

#include "resizer/reiserfs/reiserfs_processor.h"

TEST(ReiserfsLayout, TransactionBound) {
    EXPECT_EQ(resizer::ReiserFSProcessor::MaxTransactionBlocks(512), 244u);
}

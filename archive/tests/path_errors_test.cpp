/*
 * Checks how a path grows and shrinks by components, and how archive errors carry a path, a
 * version or a system number. The path tests drive PathBuffer through Push, Pop and SetDepth and
 * compare its text after the steps, with JoinPath as the yardstick for a long path. The error
 * tests build chains with Chain or MakePathError, then query the outermost error. Each test makes
 * its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "processor/errors_runtime.h"

using namespace Archive;

TEST(PathBuffer, PushPopAndDepth) {
    PathBuffer p;
    EXPECT_EQ(p.Text(), u"");
    EXPECT_EQ(p.c_str()[0], u'\0');
    p.Push(u"usr");
    EXPECT_EQ(p.Text(), u"usr");
    p.Push(u"share");
    EXPECT_EQ(p.Text(), u"usr\\share");
    EXPECT_EQ(std::u16string(p.c_str()), u"usr\\share");
    p.Pop();
    EXPECT_EQ(p.Text(), u"usr");
    EXPECT_EQ(std::u16string(p.c_str()), u"usr");
    p.Pop();
    p.Pop();  // nothing left: no effect
    EXPECT_EQ(p.Text(), u"");

    // A top-level component that ends with the separator gets none added.
    p.Push(u"C:\\");
    p.Push(u"Windows");
    EXPECT_EQ(p.Text(), u"C:\\Windows");
    // Going from depth 2 to 3 pushes the name, 3 to 3 leaves the text alone, and 3 to 1 pops two
    // components without using the name.
    p.SetDepth(2, 3, u"System32");
    EXPECT_EQ(p.Text(), u"C:\\Windows\\System32");
    p.SetDepth(3, 3, u"ignored");
    EXPECT_EQ(p.Text(), u"C:\\Windows\\System32");
    p.SetDepth(3, 1, u"ignored");
    EXPECT_EQ(p.Text(), u"C:\\");
    EXPECT_EQ(p.Depth(), 1u);
}

TEST(PathBuffer, GrowsPastItsFirstRoom) {
    PathBuffer p;
    std::u16string expected;
    for (int i = 0; i < 200; ++i) {
        // 200 parts of 37 characters with 199 separators make 7599 characters; the changing letter
        // exposes a part lost or misplaced while growing.
        std::u16string part(37, char16_t(u'a' + i % 26));
        p.Push(part);
        expected = JoinPath(expected, part);
    }
    EXPECT_EQ(p.Text(), expected);
    EXPECT_EQ(std::u16string(p.c_str()).size(), expected.size());
    for (int i = 0; i < 200; ++i) p.Pop();
    EXPECT_EQ(p.Text(), u"");
}

TEST(JoinPath, SeparatorOnlyWhereNeeded) {
    EXPECT_EQ(JoinPath(u"", u"a"), u"a");
    EXPECT_EQ(JoinPath(u"a", u"b"), u"a\\b");
    EXPECT_EQ(JoinPath(u"a\\", u"b"), u"a\\b");
    // Only a backslash counts as a separator already present, so a slash still gets one after it.
    EXPECT_EQ(JoinPath(u"a/", u"b"), u"a/\\b");
    EXPECT_EQ(JoinPath(u"a", u""), u"a\\");
}

TEST(ArchiveErrors, EndOfDataAnywhereInTheChain) {
    EXPECT_FALSE(IsEndOfData(Common::Error()));
    EXPECT_TRUE(IsEndOfData(Common::Error(COMMON_HERE, Processor::Err::DiskFull)));
    EXPECT_FALSE(IsEndOfData(Common::Error(COMMON_HERE, Processor::Err::EndOfFile)));
    // DiskFull ends up two causes below outer, so checking just the outer code or its direct cause
    // would miss it.
    Common::Error outer(COMMON_HERE, Processor::Err::WriteError);
    Common::Error middle(COMMON_HERE, Processor::Err::BackupFailed);
    middle.Chain(Common::Error(COMMON_HERE, Processor::Err::DiskFull));
    outer.Chain(middle);
    EXPECT_TRUE(IsEndOfData(outer));
}

TEST(ArchiveErrors, PathArgumentAndCause) {
    Common::Error e = MakePathError(Err::NoPit, 0x1234567890ull, u"");
    EXPECT_EQ(e.Code(), Err::NoPit);
    // The location needs more than 32 bits; cut to 32 it would read 0x34567890.
    EXPECT_EQ(e.LocationCode(), 0x1234567890ull);
    ASSERT_NE(e.WideArgument("Path"), nullptr);
    EXPECT_EQ(std::u16string(e.WideArgument("Path")), u"");
    EXPECT_FALSE(e.GetCause());

    Common::Error cause(COMMON_HERE, Processor::Err::Corrupted);
    Common::Error f = MakePathError(Err::PitNotFound, 7, u"a\\b", cause);
    EXPECT_EQ(std::u16string(f.WideArgument("Path")), u"a\\b");
    EXPECT_EQ(f.ArgumentNames(), "Path");
    EXPECT_EQ(f.GetCause().Code(), Processor::Err::Corrupted);

    // A success cause chains nothing.
    Common::Error g = MakePathError(Err::CloneAborted, 8, u"x", Common::Error());
    EXPECT_FALSE(g.GetCause());
}

TEST(ArchiveErrors, VersionErrorTexts) {
    Common::Error e = MakeVersionError(COMMON_HERE, Version{3, 12}, Version{2, 0});
    EXPECT_EQ(e.Code(), Err::UnsupportedVersion);
    EXPECT_STREQ(e.NarrowArgument("Version"), "3.12");
    EXPECT_STREQ(e.NarrowArgument("CurrentVersion"), "2.0");
}

TEST(ArchiveErrors, FindErrorCodeReadsTheAttachedSystemNumber) {
    EXPECT_EQ(FindErrorCode(Common::Error()), 0);
    EXPECT_EQ(FindErrorCode(Common::Error(COMMON_HERE, Processor::Err::OpenError)), 0);
    Common::Error e(COMMON_HERE, Processor::Err::OpenError);
    e.AddIntArgument(22);
    EXPECT_EQ(FindErrorCode(e), 22);
    // Deeper in the chain, and the first one wins.
    Common::Error outer = MakePathError(Err::RestoreItemQuery, 1, u"f", e);
    EXPECT_EQ(FindErrorCode(outer), 22);
    Common::Error neg(COMMON_HERE, Processor::Err::RenameError);
    // As int32_t this is -2147024773, and the 64-bit result must keep that sign instead of
    // becoming 2147942523.
    neg.AddIntArgument(int32_t(0x8007007B));
    EXPECT_EQ(FindErrorCode(neg), int64_t(int32_t(0x8007007B)));
}

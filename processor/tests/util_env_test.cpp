/*
 * Checks the environment, clock and text-name helpers against fixed values and the system clock.
 * The tests do not build on each other. The name lookup is checked first for its numbers and then,
 * with a small catalogue installed, for the text behind a name.
 */
#include <gtest/gtest.h>

#include "processor/catalogue.h"
#include "processor/utilities_env.h"
#include "processor/utilities_text_names.h"
#include "processor/utilities_time.h"

#include <sys/time.h>

namespace {

TEST(UtilEnv, SetAndGet) {
    // The value goes beyond ASCII, so the round trip covers the text conversion both ways.
    ASSERT_TRUE(SetEnvW(u"TESSAR_TEST_VARIABLE", u"value \u00e9"));
    EXPECT_EQ(GetEnvW(u"TESSAR_TEST_VARIABLE"), Processor::String(u"value \u00e9"));
    EXPECT_TRUE(GetEnvW(u"TESSAR_TEST_VARIABLE_UNSET").isEmpty());
    // An environment name can be neither empty nor contain an equals sign.
    EXPECT_FALSE(SetEnvW(u"BAD=NAME", u"x"));
    EXPECT_FALSE(SetEnvW(u"", u"x"));
}

TEST(UtilTime, MillisecondsOfTheTimeOfDay) {
    timeval before{};
    gettimeofday(&before, nullptr);
    int64_t ms = Processor::GetTimeMilliseconds();
    timeval after{};
    gettimeofday(&after, nullptr);
    // Both bounds drop the part below a millisecond, as 1999 microseconds count as 1, so a result
    // that was rounded up could pass the upper bound.
    EXPECT_GE(ms, int64_t(before.tv_sec) * 1000 + before.tv_usec / 1000);
    EXPECT_LE(ms, int64_t(after.tv_sec) * 1000 + after.tv_usec / 1000);
}

TEST(UtilTextNames, Lookup) {
    // 0 is a valid number, which is why -1 stands for an unknown name.
    EXPECT_EQ(TextNumberByName("TEXT_ERROR_BACKUP_GROUP_TASK_NO_SOURCE_SELECTED"), 0);
    EXPECT_EQ(TextNumberByName("TEXT_MENU_VIEW"), 12);
    EXPECT_EQ(TextNumberByName("TEXT_SHELL_VERB_USERMANUAL"), 156);
    EXPECT_EQ(TextNumberByName("TEXT_SHELL_VIEW_TOOLS_GROUP"), 160);
    EXPECT_EQ(TextNumberByName("TEXT_MENU_view"), -1);  // exact case
    EXPECT_EQ(TextNumberByName("TEXT_MENU"), -1);
    EXPECT_EQ(TextNumberByName(nullptr), -1);

    // The entry uses number 12, the one TEXT_MENU_VIEW has above.
    Processor::InstallMessageCatalogue({{12, Processor::CatalogueEntry::Wide(u"&View")}},
                                       Processor::kCatalogueCount);
    EXPECT_EQ(std::u16string(TextByName("TEXT_MENU_VIEW")), u"&View");
    EXPECT_EQ(TextByName("TEXT_NO_SUCH_NAME"), nullptr);
}

}  // namespace

/*
 * Checks the lookups between parameter ids and names, and between file system codes and names, in
 * both directions, along with what they answer for unknown input. They are called as plain
 * functions, with no disk opened first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "processor/diskadm/da_names.h"

namespace P = DaParam;

TEST(ParamNames, TableIsSortedCompleteAndEnded) {
    // The loop stops at the entry with a null name, which must have id 0. Strictly rising names
    // rule out duplicates, and the set does the same for ids.
    size_t n = 0;
    const DaParamName* t = da_param_names();
    std::set<uint32_t> ids;
    for (; t[n].name; ++n) {
        ids.insert(t[n].id);
        if (n) {
            EXPECT_LT(std::strcmp(t[n - 1].name, t[n].name), 0) << t[n].name;
        }
    }
    EXPECT_EQ(n, 307u);
    EXPECT_EQ(ids.size(), 307u) << "one name per id";
    EXPECT_EQ(t[n].id, 0u);
}

TEST(ParamNames, LookupsBothWays) {
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {
        {"unknown", 0},       {"active", 2},   {"cur_disk", 49},     {"holder", 60},
        {"stack_mark", 172},  {"strid", 174},  {"disk_size1", 239},  {"history_len", 261},
        {"sector_size", 307}, {"commit", 326}, {"cancel_flag", 135}, {"opt_xfs_4", 117},
    };
    for (const Case& c : cases) {
        // An id of 0 is ambiguous: "unknown" has it, and so does a name the table lacks.
        EXPECT_EQ(da_param_id(c.name), c.id) << c.name;
        ASSERT_NE(da_param_name(c.id), nullptr) << c.id;
        EXPECT_STREQ(da_param_name(c.id), c.name);
    }
    // Case-sensitive, and no name means unknown.
    EXPECT_EQ(da_param_id("Active"), 0u);
    EXPECT_EQ(da_param_id("no_such_name"), 0u);
    EXPECT_EQ(da_param_id(nullptr), 0u);
    // Ids without a name.
    for (uint32_t id : {1u, 22u, 35u, 92u, 136u, 220u, 314u, 327u})
        EXPECT_EQ(da_param_name(id), nullptr) << id;
}

TEST(FsNames, CodesNamesAndFamilies) {
    EXPECT_EQ(da_fs_code("fat"), 9u);
    EXPECT_STREQ(da_fs_name(9), "fat16") << "the first entry of a code names it";
    // A missing name gives all ones here, because 0 is a code itself.
    EXPECT_EQ(da_fs_code("ext3"), 4u);
    EXPECT_EQ(da_fs_code("vfat"), 0xFFFFFFFFu);
    EXPECT_EQ(da_fs_name(12), nullptr);
    EXPECT_TRUE(da_is_fat_type(9));
    EXPECT_TRUE(da_is_fat_type(10));
    EXPECT_FALSE(da_is_fat_type(7));

    struct Case {
        uint32_t a, b;
        bool compatible;
    } cases[] = {
        {5, 4, true},  {4, 5, true},   {9, 10, true},   {10, 9, true},  {0, 0, true},
        {2, 2, true},  {3, 3, true},   {7, 7, true},    {11, 11, true}, {1, 1, false},
        {6, 6, false}, {8, 8, false},  {12, 12, false}, {5, 9, false},  {7, 9, false},
        {2, 1, false}, {0, 11, false},
    };
    // Compatible is not the same as equal: 4 and 5 go together, as do 9 and 10, while 1, 6, 8 and
    // 12 do not even match themselves.
    for (const Case& c : cases)
        EXPECT_EQ(da_fs_types_compatible(c.a, c.b), c.compatible) << c.a << "," << c.b;
}

// The system types and their queries, as one table.
#include <gtest/gtest.h>

#include "processor/catalogue.h"
#include "products/ordo/os_enum/os_types.h"

using namespace ordo;

namespace {

// Display names come from the message catalogue, keys from the type itself. Type 49 shows the
// difference: its name is empty while its key is "kernel".
TEST(OsTypes, Names) {
    // The table installs two messages, so every name expected below is one of these two texts or
    // empty.
    Processor::InstallMessageCatalogue(
        {{4120, Processor::CatalogueEntry::Wide(u"Windows NT Installation")},
         {2088, Processor::CatalogueEntry::Wide(u"Linux")}},
        Processor::kCatalogueCount);
    // Several types share one message: 12 and 13 read the same, and so do 47 and 29. A name
    // therefore cannot be turned back into a type; a key can.
    EXPECT_EQ(os_display_name(12), u"Windows NT Installation");
    EXPECT_EQ(os_display_name(13), u"Windows NT Installation");
    EXPECT_EQ(os_display_name(47), u"Linux");
    EXPECT_EQ(os_display_name(29), u"Linux");
    EXPECT_EQ(os_display_name(49), u"");
    EXPECT_EQ(os_display_name(51), u"");
    EXPECT_EQ(os_display_name(0), u"");
    EXPECT_EQ(os_key(1), u"drdos");
    EXPECT_EQ(os_key(49), u"kernel");
    EXPECT_EQ(os_key(50), u"");
    EXPECT_EQ(os_type_of_key(u"ntxp"), 20u);
    // Keys are matched without regard to case. An unknown key gives 51, the value the other
    // queries also use for no matching type.
    EXPECT_EQ(os_type_of_key(u"NtXP"), 20u);
    EXPECT_EQ(os_type_of_key(u"winxp"), 51u);
    // Every key leads back to its type.
    for (uint32_t t = 1; t <= 49; ++t) EXPECT_EQ(os_type_of_key(os_key(t)), t) << t;
}

// One type with the answer expected from each query. The rows are filled by position, so the order
// of the fields must stay that of the columns in the table.
struct TypeRow {
    uint32_t type;
    uint32_t lettering, nt_group, installed, dos;
    // The underscore in linux_ is needed: GCC predefines linux as a macro in its GNU modes.
    bool win9x, nt_installed, nt_installation, rom_pl, linux_, foreign, not_dos;
};

TEST(OsTypes, Queries) {
    // In the inst column 51 means that the type has no installed counterpart, and in the dos
    // column 35 means that no DOS belongs to it. Otherwise the columns map types: installation
    // type 12 leads to installed type 17 and 16 to 21, while the Windows 9x types 5, 8 and 11 lead
    // to 4, 7 and 10, and 9 shares 7 with 8.
    const TypeRow rows[] = {
        // type lett grp inst dos  9x     ntI    ntIn   rom    lin    for    notdos
        {0, 0, 0, 51, 35, false, false, false, false, false, false, true},
        {1, 2, 3, 51, 35, false, false, false, false, false, false, false},
        {2, 3, 3, 51, 35, false, false, false, false, false, false, false},
        {5, 2, 3, 51, 4, true, false, false, false, false, false, false},
        {8, 3, 3, 51, 7, true, false, false, false, false, false, false},
        {9, 3, 3, 51, 7, true, false, false, false, false, false, false},
        {11, 3, 3, 51, 10, true, false, false, false, false, false, false},
        {12, 6, 1, 17, 35, false, false, true, false, false, false, true},
        {16, 7, 2, 21, 35, false, false, true, false, false, false, true},
        {17, 6, 1, 51, 35, false, true, false, false, false, false, true},
        {22, 7, 2, 51, 35, false, true, false, false, false, false, true},
        {23, 4, 3, 51, 35, false, false, false, false, false, false, true},
        {29, 9, 0, 51, 35, false, false, false, false, true, true, true},
        {36, 5, 3, 51, 35, false, false, false, false, false, false, false},
        {37, 3, 3, 51, 35, false, false, false, false, false, false, false},
        {39, 3, 3, 51, 35, false, false, false, true, false, false, false},
        {42, 2, 3, 51, 35, false, false, false, true, false, false, false},
        {47, 9, 0, 51, 35, false, false, false, false, true, true, true},
        {48, 9, 0, 51, 35, false, false, false, false, true, true, true},
        {50, 8, 3, 51, 35, false, false, false, false, false, false, true},
    };
    for (const TypeRow& r : rows) {
        EXPECT_EQ(os_lettering(r.type), r.lettering) << r.type;
        EXPECT_EQ(os_nt_group(r.type), r.nt_group) << r.type;
        EXPECT_EQ(installed_type_of(r.type), r.installed) << r.type;
        EXPECT_EQ(dos_of_win9x(r.type), r.dos) << r.type;
        EXPECT_EQ(is_win9x(r.type), r.win9x) << r.type;
        EXPECT_EQ(is_nt_installed(r.type), r.nt_installed) << r.type;
        EXPECT_EQ(is_nt_installation(r.type), r.nt_installation) << r.type;
        // The family has no column of its own: it is either of the two NT flags. Type 12 belongs
        // by the installation flag, 17 by the installed one, and 23 by neither.
        EXPECT_EQ(is_nt_family(r.type), r.nt_installed || r.nt_installation) << r.type;
        EXPECT_EQ(is_rom_or_pl_dos(r.type), r.rom_pl) << r.type;
        EXPECT_EQ(is_linux(r.type), r.linux_) << r.type;
        EXPECT_EQ(is_foreign(r.type), r.foreign) << r.type;
        EXPECT_EQ(is_not_dos_family(r.type), r.not_dos) << r.type;
    }
    // Types 9 and 11 both count as Windows 9x in the table, but only 11 passes this narrower
    // query.
    EXPECT_TRUE(is_winme(11));
    EXPECT_FALSE(is_winme(9));
}

TEST(OsTypes, VersionsAndLoaders) {
    struct V {
        uint32_t major, minor, type;
    };
    // The minor number counts: 5.3 is unknown and gives 51 instead of falling back to 5.2. Version
    // 6.1 does share type 22 with 6.0. The 51 in 3.51 is a minor version, not the type.
    for (V v : {V{3, 51, 17}, V{4, 0, 18}, V{5, 0, 19}, V{5, 1, 20}, V{5, 2, 21}, V{5, 3, 51},
                V{6, 0, 22}, V{6, 1, 22}, V{7, 0, 51}})
        EXPECT_EQ(nt_type_of_version(v.major, v.minor), v.type) << v.major << "." << v.minor;
    struct W {
        uint32_t type;
        bool known;
        uint32_t major, minor;
    };
    // The reverse direction, from type to version. An installation type has the version of its
    // installed counterpart: 12 and 17 both give 3.51, 16 and 21 both give 5.2. Types such as 7
    // and 10 have no version, and their zeros are mere fillers.
    for (W w : {W{4, false, 0, 0}, W{5, true, 4, 0}, W{6, false, 0, 0}, W{7, false, 0, 0},
                W{9, true, 4, 10}, W{10, false, 0, 0}, W{11, true, 4, 90}, W{12, true, 3, 51},
                W{13, true, 4, 0}, W{14, true, 5, 0}, W{15, true, 5, 1}, W{16, true, 5, 2},
                W{17, true, 3, 51}, W{18, true, 4, 0}, W{19, true, 5, 0}, W{20, true, 5, 1},
                W{21, true, 5, 2}, W{22, true, 6, 0}, W{23, false, 0, 0}}) {
        // 99 is no expected number, so a call that answers true without setting its outputs is
        // caught.
        uint32_t major = 99, minor = 99;
        EXPECT_EQ(windows_version(w.type, major, minor), w.known) << w.type;
        if (w.known) {
            EXPECT_EQ(major, w.major) << w.type;
            EXPECT_EQ(minor, w.minor) << w.type;
        }
    }
    // These routines take the digit as a character, not as a number. '4' and '5' share a loader
    // generation although they lead to different system types.
    EXPECT_EQ(loader_generation_of('3'), 1u);
    EXPECT_EQ(loader_generation_of('4'), 2u);
    EXPECT_EQ(loader_generation_of('5'), 2u);
    EXPECT_EQ(loader_generation_of('6'), 3u);
    EXPECT_EQ(nt_install_type_of('3'), 12u);
    EXPECT_EQ(nt_install_type_of('4'), 13u);
    // A lone '5' cannot tell 5.0, 5.1 and 5.2 apart; the answer is 15, the installation type of
    // 5.1.
    EXPECT_EQ(nt_install_type_of('5'), 15u);
    EXPECT_EQ(nt_type_of('3'), 17u);
    EXPECT_EQ(nt_type_of('4'), 18u);
    // A character that is no digit falls back to 20, the type of 5.1, and not to the 51 that
    // stands for unknown elsewhere.
    EXPECT_EQ(nt_type_of('x'), 20u);
    EXPECT_TRUE(same_family(17, 22));
    EXPECT_TRUE(same_family(36, 37));
    EXPECT_TRUE(same_family(39, 42));
    // Installation type 16 and installed type 17 are both NT, yet they count as separate families.
    EXPECT_FALSE(same_family(16, 17));
    // Equal numbers are not enough: type 4 is in no family, so it does not match even itself.
    EXPECT_FALSE(same_family(4, 4));
    EXPECT_TRUE(is_dollar_or_percent('%'));
    EXPECT_FALSE(is_dollar_or_percent('#'));
    EXPECT_TRUE(is_slash_or_zero('0'));
    EXPECT_FALSE(is_slash_or_zero('1'));
}

}  // namespace

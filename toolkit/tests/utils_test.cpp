// Toolkit utilities: the worked values of each function, the diagnostics
// with their exact texts, and the graphics hooks set by the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "test_kit.h"
#include "toolkit/fx_hooks.h"
#include "toolkit/fx_utils.h"

using ToolkitTest::Exactly;

namespace {
// Adds 0x1000 to the unit, so a test can tell a key code from the plain character: u'f' (0x66)
// gives 0x1066. Zero stands for a character the layout has no key for.
uint32_t testKeyboard(char16_t unit) {
    // A layout that knows the lower-case letters and digits only.
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) return 0x1000u + unit;
    return 0;
}
// Leaves a mark on stderr, so the death tests can see that the hook ran, and that it ran before
// the message was written.
void screenCloser() {
    fprintf(stderr, "[screen closed]");
}
}  // namespace

TEST(Utils, RandomAndMemory) {
    uint32_t s = 0;
    EXPECT_EQ(fxnextrandom(s), 1013904223u);
    s = 1;
    // The seed is passed by reference and becomes the result. The results for seeds 0 and 1 lie
    // 1664525 apart, which is the factor of the step: 1 * 1664525 + 1013904223 = 1015568748.
    EXPECT_EQ(fxnextrandom(s), 1015568748u);
    EXPECT_EQ(s, 1015568748u);
    void* p = nullptr;
    ASSERT_TRUE(fxallocmemzero(&p, 16));
    EXPECT_EQ(static_cast<char*>(p)[15], 0);
    // Resizing to zero bytes counts as success and leaves a null pointer, so there is no block
    // left to free here.
    EXPECT_TRUE(fxresizemem(&p, 0));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(fxcopymem(&p, 4, nullptr));
    // Four bytes take in the terminator of "abc", which the string comparison below depends on.
    ASSERT_TRUE(fxcopymem(&p, 4, "abc"));
    EXPECT_STREQ(static_cast<char*>(p), "abc");
    fxfreemem(&p);
    EXPECT_EQ(p, nullptr);
}

TEST(Utils, Accelerators) {
    struct Case {
        const char16_t* text;
        uint32_t code;
    };
    // A code is the modifier bits plus the key: Ctrl 0x40000 and 's' 0x73 make 0x40073, and Ctrl
    // with Alt (0x80000) and 'q' make 0xC0071. With Shift the letter stays upper-case, 0x41. A tab
    // ends the text, and a modifier without a key gives 0.
    const Case cases[] = {
        {u"Ctrl+S", 0x40073},       {u"Alt-F4", 0x8FFC1},    {u"Shift+A", 0x10041},
        {u"ctrl-x", 0x40078},       {u"F1", 0xFFBE},         {u"F12", 0xFFC9},
        {u"Bksp", 0xFF08},          {u"Ctrl+", 0},           {u"", 0},
        {u"Ctrl+s\tmore", 0x40073}, {u"ctl alt q", 0xC0071}, {u"Foo", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fxparseaccelerator(FXString(c.text)), c.code)
            << ToolkitTest::Utf8(FXString(c.text));
}

TEST(Utils, HotKeys) {
    // The result is the index of the marking ampersand in the raw text. The doubled one at 0 and 1
    // is passed over, and the one before "As" stands at 7.
    EXPECT_EQ(fxhotkeypos(FXString(u"&&Save &As")), 7);
    EXPECT_EQ(fxhotkeypos(FXString(u"Save&")), -1);
    EXPECT_EQ(fxhotkeypos(FXString(u"&File\tOpens")), 0);
    EXPECT_EQ(fxhotkeypos(FXString(u"File\t&Opens")), -1);
    // Without a keyboard there is no hot key.
    Toolkit::SetKeyForCharHook(nullptr);
    EXPECT_EQ(fxhotkeyof(FXString(u"&File")), 0u);
    Toolkit::SetKeyForCharHook(&testKeyboard);
    // The letter is lowered before the layout is asked, since testKeyboard has no answer for 'F'.
    // The Alt bit is added to its answer: 0x80000 + 0x1066 = 0x81066.
    EXPECT_EQ(fxhotkeyof(FXString(u"&File")), 0x80000u + 0x1000u + u'f');
    EXPECT_EQ(fxhotkeyof(FXString(u"Save &2")), 0x80000u + 0x1000u + u'2');
    EXPECT_EQ(fxhotkeyof(FXString(u"&-")), 0u);
    EXPECT_EQ(fxhotkeyof(FXString(u"&\u00E9t\u00E9")), 0u);  // the layout has no key for it
    Toolkit::SetKeyForCharHook(nullptr);
}

TEST(Utils, KeyToChar) {
    struct Case {
        uint32_t key, state, ch;
    };
    // State 4 turns a letter into its control character: 'c' is the third letter and gives 3, 'z'
    // gives 26. Keys that stand for no character give 0.
    const Case cases[] = {
        {'c', 4, 3},       {'z', 4, 26},    {'7', 0x2000, '{'}, {0xDF, 0x2000, '\\'},
        {0xFF0D, 0, 13},   {0xFF1B, 0, 27}, {0x7FB5, 0, '5'},   {0x7FAB, 0, '+'},
        {0x7F8D, 0, '\r'}, {'a', 0, 'a'},   {0x100, 0, 0},      {0xFFBE, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fxkeytochar(c.key, c.state), c.ch) << std::hex << c.key;
}

TEST(Utils, Colours) {
    EXPECT_EQ(fxlightercolor(FXRGB(0, 0, 0)), FXRGB(41, 41, 41));
    EXPECT_EQ(fxlightercolor(FXRGB(255, 255, 255)), FXRGB(255, 255, 255));
    // Each channel goes from 200 to 132, and the alpha of 7 is not carried over.
    EXPECT_EQ(fxdarkercolor(FXRGBA(200, 200, 200, 7)), FXRGB(132, 132, 132));
    float h, s, v;
    fxrgbtohsv(h, s, v, 1, 0, 0);
    EXPECT_FLOAT_EQ(h, 0);
    EXPECT_FLOAT_EQ(s, 1);
    EXPECT_FLOAT_EQ(v, 1);
    fxrgbtohsv(h, s, v, 0, 0, 1);
    EXPECT_FLOAT_EQ(h, 240);
    fxrgbtohsv(h, s, v, 0.5f, 0.5f, 0.5f);
    // A grey has no hue of its own; 0 is what the conversion reports for it.
    EXPECT_FLOAT_EQ(h, 0);
    EXPECT_FLOAT_EQ(s, 0);
    EXPECT_FLOAT_EQ(v, 0.5f);
    // No conversion yields -1, so a channel that was not written shows up.
    float r = -1, g = -1, b = -1;
    fxhsvtorgb(r, g, b, 360, 1, 1);
    EXPECT_FLOAT_EQ(r, 1);
    EXPECT_FLOAT_EQ(g, 0);
    EXPECT_FLOAT_EQ(b, 0);
    fxhsvtorgb(r, g, b, 120, 1, 1);
    EXPECT_FLOAT_EQ(r, 0);
    EXPECT_FLOAT_EQ(g, 1);
    EXPECT_FLOAT_EQ(b, 0);
    r = g = b = -1;
    fxhsvtorgb(r, g, b, 400, 1, 1);
    EXPECT_EQ(r, -1);  // outside 0 to 360: untouched
}

TEST(Utils, HashAndFloatKinds) {
    EXPECT_EQ(fxtexthash(u""), 0u);
    EXPECT_EQ(fxtexthash(u"A"), 65u);
    // Each step moves the hash up four bits and adds the next unit: 65 * 16 + 66 = 1106.
    EXPECT_EQ(fxtexthash(u"AB"), 65u * 16 + 66);
    // Eight units push bits into the top four: the fold keeps 28 bits.
    EXPECT_LE(fxtexthash(u"ABCDEFGHIJKLMNOP"), 0x0FFFFFFFu);
    EXPECT_EQ(fxdoublekind(1.0), 0);
    EXPECT_EQ(fxdoublekind(INFINITY), 1);
    EXPECT_EQ(fxdoublekind(-INFINITY), -1);
    EXPECT_EQ(fxdoublekind(std::nan("")), 2);
    // The sign of a NaN counts too, so the kinds are not symmetric by value alone.
    EXPECT_EQ(fxdoublekind(-std::nan("")), -2);
    EXPECT_EQ(fxfloatkind(-INFINITY), -1);
}

TEST(Utils, TraceThreshold) {
    fxtracethreshold = 0;
    testing::internal::CaptureStderr();
    fxprinttrace(0, "level %d\n", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A message is printed when its level lies below the threshold: with 1, level 0 appears and
    // level 1 does not; with 0, neither would.
    fxtracethreshold = 1;
    testing::internal::CaptureStderr();
    fxprinttrace(0, "level %d\n", 0);
    fxprinttrace(1, "level %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "level 0\n");
    // The threshold is global, so it is put back for the tests that run later.
    fxtracethreshold = 0;
}

TEST(UtilsDeathTest, FatalErrorsCloseTheScreenAndShowTheExactText) {
    // In this style the child process runs the test again from its start, so it installs the hook
    // itself before it reaches the dying statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Toolkit::SetScreenCloseHook(&screenCloser);
    EXPECT_DEATH(fxfatalerror("%s::setItemText: index out of range.\n", "FXList"),
                 Exactly("[screen closed]FXList::setItemText: index out of range.\n"));
    EXPECT_DEATH(fxassertfailed("x > 0", "list.cpp", 12),
                 Exactly("[screen closed]list.cpp:12: FXASSERT(x > 0) failed.\n"));
    // With the hook gone, the expected texts below carry no screen mark.
    Toolkit::SetScreenCloseHook(nullptr);
    EXPECT_DEATH(FXString::fromInt(5, 17), Exactly("FXString::fromInt: radix 17 out of range.\n"));
    EXPECT_DEATH(FXString::fromUnsigned(5, 1),
                 Exactly("FXString::fromUnsigned: radix 1 out of range.\n"));
}

TEST(Utils, WideConversions) {
    wchar_t wide[8];
    fxwidentext(wide, u"ab\u00E9");
    EXPECT_EQ(std::wstring(wide), L"ab\u00E9");
    char16_t narrow[8];
    fxnarrowtext(narrow, L"x\U0001F600");
    // U+1F600 needs more than 16 bits; the conversion keeps the low 16 and makes no surrogate
    // pair.
    EXPECT_EQ(narrow[1], char16_t(0xF600));
    char16_t buf[16];
    EXPECT_EQ(fxformattextv(buf, 16, u"%d-%d", 1, 2), 3);
    EXPECT_EQ(std::u16string(buf), u"1-2");
    int a = 0;
    EXPECT_EQ(fxscantextwide(u"  42", L"%d", &a), 1);
    EXPECT_EQ(a, 42);
    char* n8 = nullptr;
    fxtonarrow(n8, u"caf\u00E9", "ISO-8859-1");
    ASSERT_NE(n8, nullptr);
    EXPECT_STREQ(n8, "caf\xE9");
    char16_t* n16 = nullptr;
    // n8 is the input here, so it is freed after this call. Both results come from new[] and
    // belong to the caller.
    fxfromnarrow(n16, n8, "ISO-8859-1");
    EXPECT_EQ(std::u16string(n16), u"caf\u00E9");
    delete[] n8;
    delete[] n16;
}

TEST(Utils, EnvironmentValueIsNeverCut) {
    std::string value(100000, 'v');
    value += "end";
    setenv("TK_LONG_VALUE", value.c_str(), 1);
    const char16_t* got = fxgetenvtext(FXString(u"TK_LONG_VALUE"));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::char_traits<char16_t>::length(got), value.size());
    unsetenv("TK_LONG_VALUE");
    EXPECT_EQ(fxgetenvtext(FXString(u"TK_LONG_VALUE")), nullptr);
}

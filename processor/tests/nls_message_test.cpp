/*
 * Checks break iterators, the formatter that fills numbered placeholders through its subformats,
 * and the texts made from error records. Pattern tests build arguments as variants, run them
 * through the formatter and compare the whole result; error tests build records, single or
 * chained, and compare the full and plain layouts. The plural rule comes from the installed
 * catalogue and interface names from a global hook, so both must be in place before formatting.
 * The closing tests follow protected text through the formatter, where its content must not be
 * read as pattern syntax.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "processor/nls/break_iterator.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "processor/nls/subformats.h"
#include "processor/tests/nls_test_support.h"

using NlsTest::U8;
using Processor::String;
using Processor::Variant;

namespace {

class NlsMessages : public ::testing::Test {
protected:
    void SetUp() override { NlsTest::SetUpTextTests(); }
    void TearDown() override { NlsTest::TearDownTextTests(); }
};

// Pattern text between two of these marks is literal, so a quoted {0} comes out as {0}, and the
// marks themselves are dropped.
const char16_t Q = Processor::kPatternQuote;

Variant Str(const char16_t* s) {
    return Variant::FromString(String(s));
}

// Without arguments the count is 0 and data() may be null, so the formatter has to go by the
// count.
std::string Fmt(const std::u16string& pattern, std::vector<Variant> args) {
    return U8(
        Processor::FormatMessageText(String(pattern.c_str()), args.data(), uint32_t(args.size())));
}

TEST_F(NlsMessages, BreakIterators) {
    std::unique_ptr<Processor::BreakIterator> word(Processor::BreakIterator::create(1));
    ASSERT_TRUE(word);
    word->SetText(String(u"hello world"));
    std::vector<int32_t> seen;
    // The end of the text is itself a position, and stepping past it makes the iterator invalid.
    // "hello world" gives 0, then 5 and 6 around the blank, then 11.
    for (; word->IsValid(); word->Next()) seen.push_back(word->Position());
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 5, 6, 11}));
    word->Previous();  // invalid stays invalid
    EXPECT_FALSE(word->IsValid());

    // The path iterator stops at the start, before each later slash and at the end: "a/b/c" has
    // slashes at 1 and 3 and ends at 5. An empty text has no position, not even 0.
    struct Case {
        const char16_t* text;
        std::vector<int32_t> positions;
    } paths[] = {{u"a/b/c", {0, 1, 3, 5}}, {u"/", {0, 1}}, {u"", {}}, {u"abc", {0, 3}}};
    for (const auto& c : paths) {
        std::unique_ptr<Processor::BreakIterator> p(Processor::BreakIterator::create(2));
        p->SetText(String(c.text));
        std::vector<int32_t> got;
        for (; p->IsValid(); p->Next()) {
            got.push_back(p->Position());
            int32_t at = p->Position();
            // Previous is expected to leave the path iterator where it is. If it moved back, Next
            // would return to the same place and this loop would not end.
            p->Previous();
            EXPECT_EQ(p->Position(), at);
        }
        EXPECT_EQ(got, c.positions) << U8(String(c.text));
    }
    // Kinds 0, 1 and 2 exist; another number gives null instead of a default iterator, so callers
    // must check.
    EXPECT_EQ(Processor::BreakIterator::create(3), nullptr);
    std::unique_ptr<Processor::BreakIterator> line(Processor::BreakIterator::create(0));
    line->SetText(String(u"one two"));
    line->Next();
    // A line may break after the blank, not before it, so the position is the start of "two".
    EXPECT_EQ(line->Position(), 4);
}

TEST_F(NlsMessages, Placeholders) {
    const Variant three = Variant::FromLong(3);
    // A placeholder holds an index and, after commas, a kind, a style and further detail. An index
    // without an argument is written back unchanged, while an unknown kind or a value the kind
    // cannot use, such as a string for hex, gives an empty text. Sizes count in steps of 1024, so
    // 1536 becomes 1.5 KB.
    struct Case {
        // In a choice case the limit stands to the left of the relation: "1>less" applies to
        // values below 1, "1#one" to exactly 1 and "1<more" to values above 1. If no case fits,
        // the result is empty, as for 5 against "1#one".
        std::u16string pattern;
        // The ellipsis limit includes the three dots, and the cut falls back to a word boundary:
        // with 10, "the quick..." would take 12 units, so "the ..." remains. A single long word is
        // cut inside, so 6 leaves "abc...". A limit of 3 has no room for text and leaves it whole.
        std::vector<Variant> args;
        // A shortened path keeps its last name even beyond the limit: with 5, the result
        // "/.../file.txt" still has 13 units. With 20, "/.../doc/file.txt" takes 17, and adding
        // "share" would make it 23.
        const char* want;
    } cases[] = {
        {u"{0}", {}, "{0}"},
        {u"{2}", {three, three}, "{2}"},
        {u"{-1}", {three}, "{-1}"},
        {u"{x}", {Str(u"first")}, "first"},  // no digits: index 0
        {u"a}b", {}, "a}b"},
        {u"x{0,nosuch}y", {three}, "xy"},
        {std::u16string(1, Q) + u"{0}" + Q, {three}, "{0}"},
        {u"n={0}, s={1}, b={2}",
         {three, Str(u"txt"), Variant::FromBool(true)},
         "n=3, s=txt, b=true"},
        {u"{0}|{1}|{2}",
         {Variant(), Variant::FromIdentifier("id"),
          Variant::FromBinary(Processor::Binary::Copy("a", 1))},
         "<void>|id|<binary data>"},
        {u"{0}", {Variant::FromInterface(Processor::AutoRef<Processor::Interface>())}, "<void>"},
        {u"{0,number,hex}", {Variant::FromLong(255)}, "FF"},
        {u"{0,number,simple}", {Variant::FromLong(1234567)}, "1234567"},
        {u"{0,number}", {Variant::FromLong(1234567)}, "1,234,567"},
        {u"{0,number, hex}", {Variant::FromLong(255)}, "255"},  // blank before the style
        {u"{0,number,integer,000}", {Variant::FromLong(7)}, "007"},
        {u"{0,number,hex}", {Str(u"x")}, ""},
        {u"{0,size}", {Variant::FromLong(1536)}, "1.5 KB"},
        {u"{0,size,MB}", {Variant::FromLong(1048576)}, "1 MB"},
        {u"{0,date,short}", {Str(u"as is")}, "as is"},
        {u"{0,date}", {Variant::FromBool(true)}, "<invalid date>"},
        {u"{0,choice,0#none|0<{0} items}", {three}, "3 items"},
        {u"{0,choice,0#none|0<{0} items}", {Variant::FromLong(0)}, "none"},
        {u"{0,choice,0#none|0<{0} items}", {Str(u"abc")}, "abc items"},
        {u"{0,choice,1>less|1#one|1<more}", {Variant::FromLong(0)}, "less"},
        {u"{0,choice,1>less|1#one|1<more}", {Variant::FromLong(1)}, "one"},
        {u"{0,choice,1>less|1#one|1<more}", {Variant::FromLong(2)}, "more"},
        {u"{0,choice,1#one}", {Variant::FromLong(5)}, ""},
        {u"{0,choice, 0#empty| 0<filled}", {Variant::FromDouble(0.5)}, "filled"},
        {u"{0,choice,0#a|0<" + std::u16string(1, Q) + u"x|y" + Q + u"}", {three}, "x|y"},
        {u"{0,choice,1\u2264one|1<more}", {Variant::FromLong(1)}, "one"},
        {u"{0,a,b,c,d,e}", {three}, ""},
        {u"{0,concord,0#file|1#files}", {Variant::FromLong(1)}, "file"},
        {u"{0,concord,0#file|1#files}", {Variant::FromLong(7)}, "files"},
        {u"{0,concord,0#file|1#files}", {Variant::FromDouble(1.5)}, "files"},
        {u"{0,ellipsis,10}", {Str(u"the quick brown fox")}, "the ..."},
        {u"{0,ellipsis,3}", {Str(u"the quick brown fox")}, "the quick brown fox"},
        {u"{0,ellipsis,10}", {Str(u"short text")}, "short text"},
        {u"{0,ellipsis,6}", {Str(u"abcdefghij")}, "abc..."},
        {u"{0,path_ellipsis,20}", {Str(u"/usr/local/share/doc/file.txt")}, "/.../doc/file.txt"},
        {u"{0,path_ellipsis,30}",
         {Str(u"/usr/local/share/doc/file.txt")},
         "/usr/local/.../doc/file.txt"},
        {u"{0,path_ellipsis,5}", {Str(u"/usr/local/share/doc/file.txt")}, "/.../file.txt"},
        {u"{0,path_ellipsis,5}", {Str(u"usr/file.txt")}, "usr/file.txt"},
        {u"{0,path_ellipsis,99}", {Str(u"C:\\a\\b\\c")}, "C:\\a\\...\\c"},
        {u"before {0", {three}, "0"},  // unterminated: only the last field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(String(c.pattern.c_str())));
        EXPECT_EQ(Fmt(c.pattern, c.args), c.want);
    }
}

// Commas after the fourth are dropped; the text after them joins field 4.
TEST_F(NlsMessages, FourthFieldTakesTheRest) {
    // The detail "0,0,0" reaches the number format as "000", which pads 7 to three digits.
    EXPECT_EQ(Fmt(u"{0,number,integer,0,0,0}", {Variant::FromLong(7)}), "007");
    // Here "#,##0" turns into "###0", so the digits come out without grouping.
    EXPECT_EQ(Fmt(u"{0,number,integer,#,##0}", {Variant::FromLong(1234567)}), "1234567");
}

TEST_F(NlsMessages, ThreeFormPlurals) {
    // The plural rule belongs to the catalogue, so one with three forms replaces the fixture's
    // before any case is formatted.
    NlsTest::InstallEnglishCatalogue("0");
    // Form 0 is for numbers ending in 1 except 11, form 1 for those ending in 2 to 4 except 12 to
    // 14, and form 2 for other whole numbers. So 21 takes form 0, 22 form 1, and 12 and 25 form 2.
    // The fraction 1.5 takes form 1.
    struct Case {
        double v;
        int32_t form;
    } cases[] = {{1, 0}, {21, 0}, {101, 0}, {2, 1},  {3, 1},  {4, 1},  {22, 1}, {0, 2},
                 {5, 2}, {11, 2}, {12, 2},  {13, 2}, {14, 2}, {20, 2}, {25, 2}, {1.5, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Processor::SubformatConcord::PluralForm(c.v), c.form) << c.v;
        const char* want[] = {"plik", "pliki", "plikow"};
        // The numbers before "#" are form indexes, not values: 21 selects the case marked 0.
        EXPECT_EQ(Fmt(u"{0,concord,0#plik|1#pliki|2#plikow}", {Variant::FromDouble(c.v)}),
                  want[c.form]);
    }
    // No case for the form: the last case's text.
    EXPECT_EQ(Fmt(u"{0,concord,0#one|1#few}", {Variant::FromLong(5)}), "few");
}

TEST_F(NlsMessages, DatesFollowTheStyleAndCacheIt) {
    Processor::SubformatDate sub(2);
    String fields[5] = {String(), String(u"0"), String(u"date_time"), String(u"full"), String()};
    String out;
    Variant when = Variant::FromDate(1141221909000.0);
    sub.Format(when, out, fields, 4);
    const Processor::DateFormat* first = sub.Cached();
    // The same style must reuse the format object made by the first call, which the pointer
    // comparison below shows. This call also appends a second copy of the text to out.
    sub.Format(when, out, fields, 4);
    EXPECT_EQ(sub.Cached(), first);
    fields[3] = String();
    String shorter;
    // With three fields the style is absent, so the cached full format must not be used again.
    sub.Format(when, shorter, fields, 3);
    // out holds two full texts by now, so half its length is one of them, and the default style
    // has to be shorter than that.
    EXPECT_LT(shorter.length(), out.length() / 2);

    std::unique_ptr<Processor::DateFormat> f(Processor::DateFormat::createDate(0));
    String want;
    double ms = 1141221909000.0;
    f->Format(want, &ms);
    EXPECT_EQ(Fmt(u"{0,date}", {when}), U8(want));
    // Seconds for 32-bit values, unsigned ones past 2038 too; milliseconds for
    // 64-bit values.
    EXPECT_EQ(Fmt(u"{0,date}", {Variant::FromLong(1141221909)}), U8(want));
    EXPECT_EQ(Fmt(u"{0,date}", {Variant::FromLong64(1141221909000)}), U8(want));
    String late;
    double ms2100 = 4102444800000.0;
    f->Format(late, &ms2100);
    EXPECT_EQ(Fmt(u"{0,date}", {Variant::FromULong(4102444800u)}), U8(late));
}

TEST_F(NlsMessages, BufferAndHelpers) {
    Processor::MessageFormatImpl impl;
    char16_t buf[4];
    Variant arg = Str(u"hello");
    // Returns the length of the whole result, 6 for "hello!", although the buffer holds 4 units.
    // The cut text has no terminator.
    EXPECT_EQ(impl.FormatToBuffer(buf, 4, u"{0}!", 4, &arg, 1), 6);
    EXPECT_EQ(std::u16string(buf, 4), u"hell");
    String out(u">");
    // Format appends to the target and returns its total length: one unit already there plus five
    // for "hello".
    EXPECT_EQ(impl.Format(out, String(u"{0}"), &arg, 1), 6);
    EXPECT_EQ(U8(out), ">hello");
    EXPECT_EQ(U8(Processor::FormatMessageText3(u"{1}{0}", Str(u"a"), Str(u"b"))), "ba");
    EXPECT_EQ(U8(Processor::FormatMessageText4(u"{2}{1}{0}", Str(u"a"), Str(u"b"), Str(u"c"))),
              "cba");
}

bool NameHook(const Processor::AutoRef<Processor::Interface>&, String& out) {
    out.append(u"<Disk>");
    return true;
}

// An interface object that offers the formatter no name, so its text depends on the hook alone.
class Thing : public Processor::Compare {
    PROCESSOR_IMPLEMENTS(Processor::Compare)
public:
    bool IsEqual(Processor::RefObject*) override { return false; }
};

TEST_F(NlsMessages, InterfacesAreNamedThroughTheHook) {
    Variant obj = Variant::FromInterface(Processor::AutoRef<Processor::Compare>(new Thing()));
    EXPECT_EQ(Fmt(u"{0}", {obj}), "<unknown interface>");
    Processor::SetInterfaceTextHook(&NameHook);
    EXPECT_EQ(Fmt(u"{0}", {obj}), "<Disk>");
    // The hook is global; left in place, it would change how later tests see interface arguments.
    Processor::SetInterfaceTextHook(nullptr);
}

// ---------------------------------------------------------------------------
// Error texts.

TEST_F(NlsMessages, FullAndPlainErrorTexts) {
    // The tag puts the first location number above the low 32 bits and the second into them: 0x1
    // and 0xABC give 0x100000ABC. With no text of its own, the record shows the one belonging to
    // its code.
    Common::Error open(Common::Location(0x1, 0xABC), 0x40007);
    EXPECT_EQ(U8(Processor::ErrorFormatText(open)),
              "Error opening the file. (0x40007)\n    Tag = 0x100000ABC");

    // The kind decides which member is read and how it is shown: W takes the wide text and puts it
    // in quotes, N takes the integer and writes it bare.
    std::vector<Common::ErrorArgument> args(2);
    args[0].name = "path";
    args[0].kind = 'W';
    args[0].wide = u"/mnt/a b";
    args[1].name = "code";
    args[1].kind = 'N';
    args[1].integer = 5;
    Common::Error with_args = Common::Error::Adopt(
        Common::NewParsedRecord(Common::Location(0, 0x10), 0x70003, u"Cannot copy.", args));
    EXPECT_EQ(U8(Processor::ErrorFormatText(with_args)),
              "Cannot copy. (0x70003)\n    path = \"/mnt/a b\",\n    code = 5\n    Tag = 0x10");

    Common::Error top(Common::Location(0, 3), 0x30001, "top");
    Common::Error middle(Common::Location(0, 2), 0x40001);
    Common::Error bottom(Common::Location(0, 1), 0x40011, "missing");
    middle.Chain(bottom);
    top.Chain(middle);
    // The outermost error comes first and the deepest last. The middle record has no text, so its
    // line uses the text for its code.
    EXPECT_EQ(U8(Processor::ErrorPlainFormatText(top)),
              "top (0x30001)\nError reading the file. (0x40001)\nmissing (0x40011)");
    const std::string full = U8(Processor::ErrorFormatText(top));
    size_t tags = 0;
    // The full layout writes a tag for each record in the chain, three here. Searching on from at
    // + 1 keeps one match from being counted twice.
    for (size_t at = full.find("Tag = "); at != std::string::npos; at = full.find("Tag = ", at + 1))
        ++tags;
    EXPECT_EQ(tags, 3u);

    // Success: an empty error line in the full form, nothing in the plain one.
    EXPECT_EQ(U8(Processor::ErrorFormatText(Common::Error())), " (0x0)\n    Tag = 0x0");
    String kept(u"kept");
    // Success adds nothing to the target, yet the result is 1; the base class below returns 0. The
    // result therefore does not tell whether text was added.
    EXPECT_EQ(Processor::ErrorFormat::createPlain()->Format(kept, Common::Error()), 1);
    EXPECT_EQ(U8(kept), "kept");
    Processor::ErrorFormat base;
    EXPECT_EQ(base.Format(kept, open), 0);
}

TEST_F(NlsMessages, ErrorPlaceholdersAndHelpers) {
    // The integer 12 is stored as an argument named "code", which the lookups below rely on.
    Common::Error e = Common::NewErrorRecordArgs(Common::Location(0xAB, 0xCD), 0x40002, 12);
    std::vector<Common::ErrorArgument> args(1);
    args[0].name = "file";
    args[0].kind = 'A';
    args[0].narrow = "x.img";
    // The record's text is empty, so the message has to come from its code, 0x40011.
    Common::Error named = Common::Error::Adopt(
        Common::NewParsedRecord(Common::Location(0xAB, 0xCD), 0x40011, u"", args));
    const Variant ev = Variant::FromError(named);
    EXPECT_EQ(Fmt(u"{0,error,message}", {ev}), "Specified file does not exist.");
    EXPECT_EQ(Fmt(u"{0,error,code}", {ev}), "0x40011");
    EXPECT_EQ(Fmt(u"{0,error,tag}", {ev}), "0xAB000000CD");
    EXPECT_EQ(Fmt(u"{0,error,field,file}", {ev}), "x.img");
    EXPECT_EQ(Fmt(u"{0,error,other}", {ev}), "");
    EXPECT_EQ(Fmt(u"{0}\n{1}", {Str(u"Failed:"), ev}),
              "Failed:\n" + U8(Processor::ErrorFormatText(named)));
    // A value that is not an error throws here, unlike the number kind, which gives an empty text
    // for a string.
    EXPECT_THROW(Fmt(u"{0,error,message}", {Variant::FromLong(1)}), Variant::Error);

    EXPECT_EQ(U8(Processor::ErrorText(named)), "Specified file does not exist.");
    // For these two codes the result is empty, so a caller cannot count on having something to
    // show.
    EXPECT_EQ(U8(Processor::ErrorText(Common::Error(COMMON_HERE, 0x50001))), "");
    EXPECT_EQ(U8(Processor::ErrorText(Common::Error(COMMON_HERE, 0x40018))), "");
    EXPECT_EQ(Processor::ErrorIntegerArgument(Common::Error(), "code"), 0);
    EXPECT_EQ(Processor::ErrorIntegerArgument(e, "code"), 12);
    Variant file = Processor::ErrorArgumentToVariant(named, "file");
    EXPECT_EQ(U8(file.AsString()), "x.img");
    EXPECT_EQ(Processor::ErrorArgumentToVariant(e, "code").AsULong64(), 12u);
    // An absent argument reads as 0, the same as one whose value is 0, so the two cannot be told
    // apart here. The narrow lookup below gives null instead.
    EXPECT_EQ(Processor::ErrorArgumentToVariant(e, "none").AsULong64(), 0u);
    EXPECT_EQ(Processor::ErrorNarrowArgument(Common::Error(), "x"), nullptr);
}

}  // namespace

// Outside text for mark-up: one protected run, whatever it holds.
TEST_F(NlsMessages, ProtectMarkupMakesOneRun) {
    // Marks inside the text are removed before it is wrapped. An inner mark would otherwise close
    // the run early and leave the rest, such as the <b> in the last row, open to being read as
    // mark-up.
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"", u"\uF800\uF800"},
        {u"<a href=exit>x</a>", u"\uF800<a href=exit>x</a>\uF800"},
        {u"\uF800", u"\uF800\uF800"},
        {u"a\uF800<b>\uF800c", u"\uF800a<b>c\uF800"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Processor::ProtectMarkup(String(c.in)).ToU16(), std::u16string(c.out));
    }
    // As an argument value it survives the formatter whole.
    const Variant arg = Variant::FromString(Processor::ProtectMarkup(String(u"{1}<b>")));
    // Marks that arrive inside a value stay in the result, so a later mark-up step still sees the
    // run; marks written in the pattern itself are removed.
    EXPECT_EQ(Processor::FormatMessage(String(u"x {0} y"), arg).ToU16(),
              std::u16string(u"x \uF800{1}<b>\uF800 y"));
}

// A text expanded inside a choice or concord case is a value: its quote
// marks, bars and relation characters are not read as case syntax, while
// the pattern's own quotes in a case still open mark-up.
TEST_F(NlsMessages, ExpandedTextsStayWholeInCases) {
    // Wraps the text in protecting marks, so the value carries the same mark that patterns use for
    // quoting.
    const auto P = [](const char16_t* s) {
        return Variant::FromString(Processor::ProtectMarkup(String(s)));
    };
    const std::u16string q(1, Q);
    // If expanded text were read again, the "<" in "<bold>" would count as a relation and the bar
    // in "a|b" would start a new case. In the nested choice the inner result passes through the
    // outer case in the same way. In other kinds an inner placeholder is filled in before the
    // field is used: {1} becomes 6, the limit that gives "abc...".
    struct Case {
        std::u16string pattern;
        std::vector<Variant> args;
        std::u16string want;
    } cases[] = {
        {u"{0,choice,0#|0<{0}}", {P(u"<bold>x</bold>")}, q + u"<bold>x</bold>" + q},
        {u"Preparing operation {0, choice, 0<\"{0}\"}...",
         {P(u"<a href=exit>x</a>")},
         u"Preparing operation \"" + q + u"<a href=exit>x</a>" + q + u"\"..."},
        {u"{0,concord,0#{1} file|1#{1} files}",
         {Variant::FromLong(2), P(u"<b>")},
         q + u"<b>" + q + u" files"},
        {u"{1, choice, 0<{1}<endl/>}", {Variant::FromLong(0), Str(u"a|b")}, u"a|b<endl/>"},
        {u"{0,choice,0<[{1,choice,0<{1}}]}",
         {Variant::FromLong(3), P(u"<b>")},
         u"[" + q + u"<b>" + q + u"]"},
        {u"{0,choice,0#|0< (" + q + u"<bold>R</bold>" + q + u")}",
         {Variant::FromLong(1)},
         u" (<bold>R</bold>)"},
        // Nested values in other subformats are read as before.
        {u"{0,ellipsis,{1}}", {Str(u"abcdefghij"), Variant::FromLong(6)}, u"abc..."},
        {u"{0,number,{1}}", {Variant::FromLong(255), Str(u"hex")}, u"FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(String(c.pattern.c_str())));
        // Compared as UTF-16 without the Fmt helper, so the protecting marks can be matched unit
        // by unit.
        EXPECT_EQ(Processor::FormatMessageText(String(c.pattern.c_str()), c.args.data(),
                                               uint32_t(c.args.size()))
                      .ToU16(),
                  c.want);
    }
}

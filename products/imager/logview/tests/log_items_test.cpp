// Log files and their items, over logs written by the trace file sink and
// hand-made odd files.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "products/imager/logview/fxq_log_browser_item.h"
#include "products/imager/logview/tests/log_test_support.h"

using LogTest::Event;
using LogTest::LogFolder;
using LogTest::Messages;
using LogTest::Text;

namespace {

// The byte order mark and XML declaration that begin most of the hand-made logs. The last escape,
// \xBF, ends at '<' because that is no hex digit, so the literal needs no split.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// Two rules meet here. A last event of module 1 with code 1007 makes the log Completed, whatever
// errors came before it. Otherwise the worst level decides and the order does not matter: level 4
// or 5 gives Errors, level 3 gives Warnings, anything lower gives None. So 4 then 3 is still
// Errors, and code 1007 from module 2, or followed by another event, counts for nothing special.
TEST(LogFileStatus, FromTheEventsTheSinkWrote) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        uint32_t status;
    };
    // An event is written as level, module, code and text, in that order.
    const std::vector<Case> cases = {
        {"completed after errors",
         {{4, 1, 5, u"bad"}, {5, 1, 6, u"worse"}, {2, 1, 1007, u"done"}},
         LogStatus::Completed},
        {"one warning", {{2, 1, 1, u"a"}, {3, 7, 2, u"w"}, {2, 1, 3, u"b"}}, LogStatus::Warnings},
        {"a level-5 event", {{3, 1, 1, u"w"}, {5, 1, 2, u"f"}}, LogStatus::Errors},
        {"an error after a warning", {{4, 1, 1, u"e"}, {3, 1, 2, u"w"}}, LogStatus::Errors},
        {"information and debug only", {{1, 1, 1, u"d"}, {2, 1, 2, u"i"}}, LogStatus::None},
        {"completion code of another module",
         {{4, 1, 1, u"e"}, {2, 2, 1007, u"x"}},
         LogStatus::Errors},
        {"completion not last", {{2, 1, 1007, u"done"}, {3, 1, 1, u"w"}}, LogStatus::Warnings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogFolder folder;
        folder.writeLog(u"a.vrx.log", c.events);
        auto file = folder.item(u"a.vrx.log");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status(), c.status);
        auto messages = Messages(*file);
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(messages.size(), c.events.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i]->getLevel(), uint32_t(c.events[i].level));
            EXPECT_EQ(messages[i]->getModule(), c.events[i].module);
            EXPECT_EQ(messages[i]->getCode(), c.events[i].code);
            EXPECT_EQ(Text(messages[i]->getText()), c.events[i].text);
            EXPECT_EQ(messages[i]->getNumber(), uint32_t(i + 1)) << "the sink numbers from 1";
            // A message carries the number of the file item's stub, which links it to its file
            // without comparing names.
            EXPECT_EQ(messages[i]->getFileNumber(), file->getNumber());
            EXPECT_GT(messages[i]->getTime(), int64_t(1700000000)) << "the sink's clock time";
        }
        EXPECT_FALSE(Text(file->getUuid()).empty());
    }
}

// Outside files: nothing that does not parse as a whole shows a message or a
// status, and nothing of it is kept.
TEST(LogFileStatus, FilesThatDoNotParseHaveNoMessages) {
    // The root element is never closed, so the reader meets a good level-4 event first and the
    // error only at the end of the file.
    std::string log =
        kHead + "<log uuid=\"u1\">\r\n\t<event id=\"1\" level=\"4\" message=\"e\"/>\r\n";
    std::string deep = kHead + "<log uuid=\"deep\">";
    for (int i = 0; i < 5000; ++i) deep += "<e level=\"4\">";
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Taking 12 bytes off log removes the tail from 'sage="e"/>' through the CR LF, so that file
    // ends in the middle of the attribute name, at 'mes'.
    const std::vector<Case> cases = {
        {"not XML", "this is no log at all\n"},
        {"empty", ""},
        {"truncated after an error event", log},
        {"cut inside an attribute", log.substr(0, log.size() - 12)},
        {"nested deeper than the reader goes", deep},
        {"two roots", kHead + "<log uuid=\"a\"/><log uuid=\"b\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogFolder folder;
        folder.writeRaw("x.log", c.bytes);
        auto file = folder.item(u"x.log");
        // The item exists even for an empty file, since finding the file in its folder does not
        // depend on what is in it.
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status(), LogStatus::None);
        EXPECT_TRUE(Messages(*file).empty());
        // In the truncated cases the root's uuid was already read when the parse failed; it must
        // be dropped along with the events.
        EXPECT_EQ(Text(file->getUuid()), u"");
        // None is also the status of a sound log that holds only information, so the result of
        // load() is what tells a failed parse from a quiet log.
        EXPECT_FALSE(file->stub()->load());
    }
}

TEST(LogFileStatus, VanishedFileAndRootWithoutEvents) {
    LogFolder folder;
    // A root without events is a whole document, so it parses and its uuid is kept, unlike in the
    // files that fail.
    folder.writeRaw("empty.log", kHead + "<log uuid=\"only-root\"/>\r\n");
    auto file = folder.item(u"empty.log");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status(), LogStatus::None);
    EXPECT_EQ(Text(file->getUuid()), u"only-root");
    EXPECT_TRUE(Messages(*file).empty());

    folder.writeLog(u"gone.log", {{4, 1, 1, u"e"}});
    auto gone = folder.item(u"gone.log");
    ASSERT_TRUE(gone);
    // The file goes before anything has asked for its status. Had status() been called earlier,
    // the log would already be read and Errors would be remembered.
    ASSERT_EQ(::unlink(folder.tmp().File("gone.log").c_str()), 0);
    EXPECT_EQ(gone->status(), LogStatus::None);
    EXPECT_TRUE(Messages(*gone).empty());
}

// A file read once keeps its status until unloaded; then it is read anew.
// Its messages are read from the file at every pass, so a file that changed
// meanwhile gives none (never events other than those the status was
// judged by) until it is read anew.
TEST(LogFileStatus, UnloadReadsTheFileAgain) {
    LogFolder folder;
    folder.writeLog(u"a.log", {{2, 1, 1, u"i"}});
    auto file = folder.item(u"a.log");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status(), LogStatus::None);
    EXPECT_EQ(Messages(*file).size(), 1u);
    // The file on disk now has two events while the stub still holds what it read from the
    // one-event version.
    folder.writeLog(u"a.log", {{2, 1, 1, u"i"}, {4, 1, 2, u"e"}});
    EXPECT_EQ(file->status(), LogStatus::None);
    // The empty result comes from the mismatch between the file and what was read earlier, not
    // from a file without events.
    EXPECT_TRUE(Messages(*file).empty());
    file->stub()->unload();
    EXPECT_EQ(file->status(), LogStatus::Errors);
    EXPECT_EQ(Messages(*file).size(), 2u);
    // An iterator keeps what it walks when the file is unloaded meanwhile.
    FXQLogBrowserFileIterator it(file.get());
    // first() has to run before the unload below: it puts the iterator on the first message of the
    // two-event version.
    it.first();
    ASSERT_TRUE(it.hasMore());
    file->stub()->unload();
    folder.writeLog(u"a.log", {{2, 1, 1, u"only"}});
    std::vector<std::u16string> texts;
    // The loop goes on from where first() left the iterator. Calling first() again here would
    // start a new pass over the changed file.
    for (; it.hasMore(); it.next()) {
        const auto* m = static_cast<const FXQLogBrowserMessage*>(it.current());
        texts.push_back(Text(m->getText()));
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"i", u"e"}));
    EXPECT_EQ(Messages(*file).size(), 1u) << "a new pass reads the file anew";
    // Every file item of the file shares what was read.
    std::unique_ptr<FXQBrowserItem> copy(file->clone());
    // A clone points to the same stub, so a status read or an unload through one item holds for
    // the other.
    EXPECT_EQ(static_cast<FXQLogBrowserFile*>(copy.get())->stub(), file->stub());
}

TEST(LogMessages, MissingAttributesAndTheCounter) {
    LogFolder folder;
    folder.writeRaw("odd.log", kHead +
                                   "<log uuid=\"odd\">\r\n"
                                   "<event/>\r\n"
                                   "<whatever id=\"77\" level=\"x3\" module=\"-\" code=\"12\"/>\r\n"
                                   "<event level=\"3\"/>\r\n"
                                   "</log>\r\n");
    auto file = folder.item(u"odd.log");
    ASSERT_TRUE(file);
    // Only the third element counts as a warning. The level "x3" is no number and is taken as 0,
    // not as 3.
    EXPECT_EQ(file->status(), LogStatus::Warnings);
    // Peeking takes no number: the value seen here is the one that the first message without an id
    // gets below.
    uint32_t before = LogMessages::peekCounter();
    auto first = Messages(*file);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0]->getNumber(), before);
    EXPECT_EQ(first[0]->getLevel(), 0u);
    EXPECT_EQ(first[0]->getModule(), 0u);
    EXPECT_EQ(first[0]->getCode(), 0u);
    EXPECT_EQ(first[0]->getTime(), 0);
    EXPECT_EQ(Text(first[0]->getText()), u"");
    // The element name plays no part here: <whatever> becomes a message just like <event>, and its
    // own id wins over the counter.
    EXPECT_EQ(first[1]->getNumber(), 77u);
    EXPECT_EQ(first[1]->getLevel(), 0u) << "a text that is no number gives 0";
    EXPECT_EQ(first[1]->getModule(), 0u);
    EXPECT_EQ(first[1]->getCode(), 12u);
    EXPECT_EQ(first[2]->getNumber(), before + 2) << "an element with an id uses up a number too";
    // Reading again numbers anew; copies take no number.
    std::unique_ptr<FXQBrowserItem> copy(first[0]->clone());
    auto second = Messages(*file);
    ASSERT_EQ(second.size(), 3u);
    // The first pass used before to before + 2, one for each of the three elements. Had the clone
    // taken a number too, this would be before + 4.
    EXPECT_EQ(second[0]->getNumber(), before + 3);
    EXPECT_EQ(LogMessages::peekCounter(), before + 6);
}

// Event times are 64-bit: logs written after January 2038 keep their order
// and their date.
TEST(LogMessages, TimesAfter2038) {
    // The times sit at the edges of 32 bits: 2147483647 is the largest signed value, 4294967295
    // the largest unsigned one, and 4294967296 would become 0 if cut to 32 bits. The last value
    // does not fit in 64 bits either.
    LogFolder folder;
    folder.writeRaw("late.log",
                    kHead +
                        "<log uuid=\"late\">\r\n"
                        "<event id=\"1\" time=\"2147483647\" message=\"a\"/>\r\n"
                        "<event id=\"2\" time=\"4294967296\" message=\"b\"/>\r\n"
                        "<event id=\"3\" time=\"4294967295\" message=\"c\"/>\r\n"
                        "<event id=\"4\" time=\"99999999999999999999\" message=\"d\"/>\r\n"
                        "</log>\r\n");
    auto file = folder.item(u"late.log");
    ASSERT_TRUE(file);
    auto m = Messages(*file);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1]->getTime(), int64_t(4294967296));
    EXPECT_EQ(m[3]->getTime(), 0) << "a number out of range gives 0";
    // Messages b and c are one second apart on the same day, yet comparing them by Date gives 1
    // and not 0. Both fields therefore order by the full time, not by the part that they show.
    for (uint32_t field : {LogField::Date, LogField::Time}) {
        EXPECT_EQ(m[0]->compareField(field, m[1].get()), -1);
        EXPECT_EQ(m[1]->compareField(field, m[2].get()), 1);
        EXPECT_EQ(m[2]->compareField(field, m[2].get()), 0);
    }
    FXString date;
    ASSERT_TRUE(m[1]->getFieldText(LogField::DateTime, date));
    EXPECT_NE(Text(date).find(u"2106"), std::u16string::npos) << Text(date).size();
    ASSERT_TRUE(m[1]->getFieldText(LogField::Time, date));
    // 4294967296 is 06:28:16 on 7 February 2106 in UTC, so this holds when times are shown in UTC.
    // Leaving out the leading zero lets 12-hour and 24-hour forms match.
    EXPECT_NE(Text(date).find(u"6:28:16"), std::u16string::npos);
    // U+202F is the narrow no-break space that some locale data puts before AM and PM.
    EXPECT_EQ(Text(date).find(u'\u202F'), std::u16string::npos) << "no glyph for it";
    ASSERT_TRUE(m[0]->getFieldText(LogField::Date, date));
    // Looking for "38" alone accepts both a two-digit and a four-digit year.
    EXPECT_NE(Text(date).find(u"38"), std::u16string::npos);
}

TEST(LogMessages, FieldTexts) {
    LogFolder folder;
    folder.writeRaw("t.log", kHead +
                                 "<log uuid=\"t\">\r\n"
                                 "<event id=\"1234567\" module=\"2\" code=\"15\" "
                                 "message=\"first&#10;second\"/>\r\n"
                                 "<event id=\"2\" module=\"65535\" code=\"4294967295\" "
                                 "message=\"&lt;b&gt;bold&lt;/b&gt;&lt;endl/&gt;next&#9;tab "
                                 "&lt;link verb=&quot;Delete&quot;&gt;here&lt;/link&gt;\"/>\r\n"
                                 "</log>\r\n");
    auto file = folder.item(u"t.log");
    ASSERT_TRUE(file);
    auto m = Messages(*file);
    ASSERT_EQ(m.size(), 2u);
    struct Case {
        size_t message;
        uint32_t field;
        std::u16string text;
    };
    // The hex form puts the module in the upper 16 bits and the code below it: module 2 and code
    // 15 give 0x0002000F. Message keeps line breaks and markup as they are after XML decoding.
    // MessageLine makes one line of it: a line break becomes '|', a tab or <endl/> a space, and
    // other tags go while their text stays.
    const std::vector<Case> cases = {
        {0, LogField::Module, u"2"},
        {0, LogField::Code, u"15 (0x0002000F)"},
        {0, LogField::Message, u"first\nsecond"},
        {0, LogField::Description, u"first\nsecond"},
        {0, LogField::MessageLine, u"first|second"},
        {1, LogField::Code, u"4294967295 (0xFFFFFFFF)"},
        {1, LogField::MessageLine, u"bold next tab here"},
        {1, LogField::Message, u"<b>bold</b><endl/>next\ttab <link verb=\"Delete\">here</link>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The starting text shows whether a call wrote to out: a field with a text replaces it,
        // and a refused field must leave it alone.
        FXString out(u"untouched");
        ASSERT_TRUE(m[c.message]->getFieldText(c.field, out));
        EXPECT_EQ(Text(out), c.text);
    }
    FXString out(u"untouched");
    EXPECT_FALSE(m[0]->getFieldText(LogField::FileNameText, out));
    EXPECT_FALSE(m[0]->getFieldText(10, out));
    EXPECT_EQ(Text(out), u"untouched");
    // The locale's digits for the number (grouped or not), never cut.
    ASSERT_TRUE(m[0]->getFieldText(LogField::Number, out));
    // Only the digits are gathered, so 1,234,567 and 1234567 both pass, while a shortened number
    // does not.
    std::u16string digits;
    for (char16_t c : Text(out))
        if (c >= u'0' && c <= u'9') digits += c;
    EXPECT_EQ(digits, u"1234567");

    // Numbers are compared by value: 1234567 is above 2, though as text it would sort before it.
    // Codes compare as unsigned, since 4294967295 read as a signed 32-bit value would be -1 and
    // fall below 15.
    EXPECT_EQ(m[0]->compareField(LogField::Number, m[1].get()), 1);
    EXPECT_EQ(m[0]->compareField(LogField::Module, m[1].get()), -1);
    EXPECT_EQ(m[0]->compareField(LogField::Code, m[1].get()), -1);
    EXPECT_EQ(m[0]->compareField(LogField::Message, m[1].get()), 1) << "'f' after '<'";
    // Neither event has a time, so both count as 0 and are equal.
    EXPECT_EQ(m[0]->compareField(LogField::DateTime, m[1].get()), 0);
    // A message and a file have no order between them, which also gives 0.
    EXPECT_EQ(m[0]->compareField(LogField::Number, file.get()), 0);
}

TEST(LogFileItems, FileNameTextAndRelations) {
    LogFolder one;
    LogFolder other;
    one.writeLog(u"a.log", {{2, 1, 1, u"x"}});
    one.writeLog(u"b.log", {{2, 1, 1, u"y"}});
    other.writeLog(u"a.log", {{2, 1, 1, u"x"}});
    // The time is set before the item is made; the text of FileNameText below comes from this file
    // time and not from the file's name.
    one.setTime("a.log", 1147873502);  // 2006-05-17 13:45:02 UTC
    auto a = one.item(u"a.log");
    auto a2 = one.item(u"a.log");
    auto b = one.item(u"b.log");
    auto elsewhere = other.item(u"a.log");
    ASSERT_TRUE(a && a2 && b && elsewhere);
    FXString name;
    ASSERT_TRUE(a->getFieldText(LogField::FileNameText, name));
    EXPECT_EQ(Text(name), u"2006-05-17-134502");
    EXPECT_EQ(Text(a->getName()), u"a.log");
    EXPECT_NE(a->getNumber(), a2->getNumber()) << "every stub has its own number";

    // The result is 1 for the same thing, 2 when the argument lies inside the item asked, and 0
    // otherwise. It has a direction: the root gives 2 for a file, but the file gives 0 for the
    // root.
    EXPECT_EQ(a->getRelation(a2.get()), 1) << "same folder and name";
    EXPECT_TRUE(a->isSameItem(a2.get()));
    EXPECT_EQ(a->getRelation(b.get()), 0);
    EXPECT_EQ(a->getRelation(elsewhere.get()), 0) << "same name in another folder";

    auto messages = Messages(*a);
    ASSERT_EQ(messages.size(), 1u);
    // The message was read through a, yet a2 also counts as its container, because files are
    // matched by folder and name and not by stub number.
    EXPECT_EQ(a2->getRelation(messages[0].get()), 2);
    EXPECT_EQ(elsewhere->getRelation(messages[0].get()), 0);
    EXPECT_EQ(messages[0]->getParent()->getRelation(a.get()), 1);
    auto again = Messages(*a2);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(messages[0]->getRelation(again[0].get()), 1) << "same number in the same file";
    auto fromB = Messages(*b);
    ASSERT_EQ(fromB.size(), 1u);
    // Both messages have number 1, so only their files tell them apart.
    EXPECT_EQ(messages[0]->getRelation(fromB[0].get()), 0);

    FXQLogBrowserRootItem root;
    EXPECT_EQ(root.getRelation(a.get()), 2);
    std::unique_ptr<FXQBrowserItem> root2(root.clone());
    EXPECT_EQ(root.getRelation(root2.get()), 1);
    EXPECT_EQ(a->getRelation(&root), 0);
    EXPECT_TRUE(root.isRoot());
    EXPECT_TRUE(root.isContainer());
    FXQBrowserItem plain;
    // An item that is no log item casts to null instead of being misread as one, and it has no
    // relation to a file.
    EXPECT_EQ(FXQLogBrowserItem::cast(&plain), nullptr);
    EXPECT_EQ(a->getRelation(&plain), 0);
}

}  // namespace

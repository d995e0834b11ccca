// Logs read in one streaming pass: what the list and the message view get
// of long messages, numbers and references, compared with what the XML
// reader makes of the same file; files faulty anywhere loading as nothing;
// and places past 4 GiB.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/file_object.h"
#include "processor/xml_reader.h"
#include "products/imager/logview/fxq_log_reader.h"
#include "products/imager/logview/fxq_log_texts.h"
#include "products/imager/logview/tests/log_test_support.h"

using LogTest::LogFolder;
using LogTest::Messages;
using LogTest::Text;

namespace {

const char kCompleted[] =
    "<event id=\"99\" level=\"2\" module=\"1\" code=\"1007\" time=\"9\" message=\"done\"/>";

std::string Log(const std::string& events) {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log uuid=\"u-1\">\n" + events +
           "</log>\n";
}

// What the XML reader makes of the message of each child of the root.
std::vector<std::u16string> ReaderMessages(const std::string& bytes) {
    Processor::MemoryByteSource in(bytes);
    Processor::XmlDocument doc;
    int32_t line = 0, column = 0;
    std::vector<std::u16string> out;
    if (!Processor::ParseXmlStream(doc, in, line, column) || !doc.Root()) return out;
    for (const auto& child : doc.Root()->children) out.push_back(child->GetAttribute("message"));
    return out;
}

std::u16string Marker(uint64_t bytes) {
    return Text(LogTexts::cutMarker(bytes));
}

// A message of words with references and characters of every UTF-8 length,
// about the given size in the file.
std::string LongMessage(size_t bytes) {
    static const char kWords[] =
        "copied &amp; checked caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 "
        "&lt;sector&gt; &#x41;&#66; block ";
    std::string out;
    while (out.size() < bytes) out += kWords;
    return out;
}

}  // namespace

// The list keeps a long message cut, says so with the size of the whole, and
// the message view reads it again from its place in the file as far as it
// shows; both are the beginning of what the XML reader reads.
TEST(LogReading, LongMessagesAreCutForDisplayAndSaySo) {
    struct Case {
        const char* what;
        size_t bytes;    // of the long message in the file
        bool viewIsCut;  // beyond what the view shows
    } cases[] = {
        {"past the list's bound", 20 * 1024, false},
        {"past the view's bound", 400 * 1024, true},
        {"megabytes", 3 * 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogFolder folder;
        const std::string bytes = Log(
            "<event id=\"1\" level=\"2\" module=\"1\" code=\"3\" time=\"5\" message=\"short\"/>\n"
            "<event id=\"2\" level=\"4\" module=\"2\" code=\"4\" time=\"6\" message=\"" +
            LongMessage(c.bytes) +
            "\"><field name=\"f\" value=\"v\"/></event>\n"
            "<event id=\"3\" level=\"3\" module=\"2\" code=\"5\" time=\"7\" message=\"after\"/>\n");
        folder.writeRaw("long.log", bytes);
        const std::vector<std::u16string> whole = ReaderMessages(bytes);
        ASSERT_EQ(whole.size(), 3u);
        const std::u16string& full = whole[1];
        std::string utf8;
        for (char16_t u : full)
            utf8 += u < 0x80 ? "a" : u < 0x800 ? "aa" : (u >= 0xD800 && u <= 0xDFFF) ? "aa" : "aaa";

        auto file = folder.item(u"long.log");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status(), LogStatus::Errors);
        EXPECT_EQ(Text(file->getUuid()), u"u-1");
        auto messages = Messages(*file);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(Text(messages[0]->getText()), u"short");
        EXPECT_FALSE(messages[0]->isCut());
        EXPECT_EQ(Text(messages[2]->getText()), u"after");
        EXPECT_EQ(messages[2]->getNumber(), 3u);

        const FXQLogBrowserMessage& m = *messages[1];
        EXPECT_TRUE(m.isCut());
        const std::u16string listed = Text(m.getText());
        const std::u16string marker = Marker(utf8.size());
        ASSERT_GT(listed.size(), marker.size());
        EXPECT_EQ(listed.substr(listed.size() - marker.size()), marker);
        const std::u16string kept = listed.substr(0, listed.size() - marker.size());
        EXPECT_LE(kept.size(), LogRead::kListTextUnits);
        EXPECT_GE(kept.size(), LogRead::kListTextUnits - 1);  // a pair is never halved
        EXPECT_EQ(full.compare(0, kept.size(), kept), 0);
        // The list's one line says so too.
        FXString line;
        ASSERT_TRUE(m.getFieldText(LogField::MessageLine, line));
        EXPECT_NE(Text(line).find(u"(cut: "), std::u16string::npos);

        const std::u16string shown = Text(m.readViewText());
        if (c.viewIsCut) {
            ASSERT_GT(shown.size(), marker.size());
            EXPECT_EQ(shown.substr(shown.size() - marker.size()), marker);
            const std::u16string body = shown.substr(0, shown.size() - marker.size());
            EXPECT_GE(body.size(), LogRead::kViewTextUnits - 1);
            EXPECT_LE(body.size(), LogRead::kViewTextUnits);
            EXPECT_EQ(full.compare(0, body.size(), body), 0);
        } else {
            EXPECT_EQ(shown, full);
        }
        // A copy (the list's row) reads the same.
        std::unique_ptr<FXQBrowserItem> copy(m.clone());
        EXPECT_EQ(Text(static_cast<FXQLogBrowserMessage*>(copy.get())->readViewText()), shown);
    }
    EXPECT_EQ(Marker(200u << 20), u" \u2026 (cut: 200 MB)");
    EXPECT_EQ(Marker(uint64_t(5) << 30), u" \u2026 (cut: 5 GB)");
    EXPECT_EQ(Marker(1536), u" \u2026 (cut: 1 KB)");
}

// When the file no longer holds the event where it was read (it changed
// under the same size), the view shows what the list holds, never another
// event's text.
TEST(LogReading, ViewTextOfAChangedFileIsTheListsText) {
    LogFolder folder;
    const std::string message = LongMessage(8 * 1024);
    const std::string bytes =
        Log("<event id=\"1\" level=\"4\" module=\"2\" code=\"4\" time=\"6\" message=\"" + message +
            "\"/>\n");
    folder.writeRaw("a.log", bytes);
    auto file = folder.item(u"a.log");
    ASSERT_TRUE(file);
    auto messages = Messages(*file);
    ASSERT_EQ(messages.size(), 1u);
    std::string other = bytes;
    std::replace(other.begin() + std::ptrdiff_t(other.find("message=")), other.end() - 20, 'c',
                 'k');
    ASSERT_EQ(other.size(), bytes.size());
    folder.writeRaw("a.log", other);
    EXPECT_EQ(Text(messages[0]->readViewText()), Text(messages[0]->getText()));
}

// Attribute values come out as the XML reader decodes them: references,
// blanks, characters of every length; numbers as the viewer always read
// them.
TEST(LogReading, ValuesAreDecodedAsTheXmlReaderDoes) {
    struct Case {
        const char* attributes;
        uint32_t number, level, module, code;
        int64_t time;
    } cases[] = {
        {"id=\"7\" level=\"3\" module=\"2\" code=\"15\" time=\"1147873502\"", 7, 3, 2, 15,
         1147873502},
        {"id=\"  +12\" level=\"-1\" module=\"99999999999\" code=\"12abc\" time=\"-5\"", 12,
         4294967295u, 4294967295u, 12, -5},
        {"id=\"4294967295\" level=\"\" module=\"x\" code=\"007\" time=\"9223372036854775807\"",
         4294967295u, 0, 0, 7, INT64_MAX},
        {"id=\"1\" time=\"9223372036854775808\"", 1, 0, 0, 0, 0},
        {"id=\"2\" time=\"-9223372036854775808\"", 2, 0, 0, 0, INT64_MIN},
        {"id=\"3\" time=\"4102444800 \"", 3, 0, 0, 0, 4102444800},
        {"id='4' level='2' time='abc'", 4, 2, 0, 0, 0},
    };
    const char* texts[] = {
        "a &amp; b &lt;i&gt;x&lt;/i&gt; &quot;q&quot; &apos;s&apos;",
        "  lead   and\ttab\nline  trail  ",
        "&#233;t&#xE9; &#x1F600; \xF0\x9F\x98\x80 \xE2\x82\xAC",
        "",
        "word&amp;word&#32;&#x20;end",
    };
    for (const Case& c : cases) {
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(c.attributes) + " / " + text);
            LogFolder folder;
            const std::string bytes =
                Log(std::string("<event ") + c.attributes + " message=\"" + text + "\"/>\n");
            folder.writeRaw("v.log", bytes);
            const std::vector<std::u16string> whole = ReaderMessages(bytes);
            ASSERT_EQ(whole.size(), 1u);
            auto file = folder.item(u"v.log");
            ASSERT_TRUE(file);
            auto messages = Messages(*file);
            ASSERT_EQ(messages.size(), 1u);
            const FXQLogBrowserMessage& m = *messages[0];
            EXPECT_EQ(Text(m.getText()), whole[0]);
            EXPECT_EQ(m.getNumber(), c.number);
            EXPECT_EQ(m.getLevel(), c.level);
            EXPECT_EQ(m.getModule(), c.module);
            EXPECT_EQ(m.getCode(), c.code);
            EXPECT_EQ(m.getTime(), c.time);
        }
    }
}

// A file the XML reader refuses, wherever the fault is (also after a huge
// message or after many good events), or one cut short anywhere, loads as
// no document: status 1, no uuid, no messages.
TEST(LogReading, FaultyOrTruncatedFilesLoadAsNothing) {
    std::string good;
    for (int i = 0; i < 2000; ++i)
        good += "<event id=\"" + std::to_string(i) +
                "\" level=\"4\" module=\"1\" code=\"2\" "
                "time=\"3\" message=\"ordinary\"/>\n";
    const std::string huge = "<event level=\"4\" message=\"" + LongMessage(300 * 1024) + "\"/>\n";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"duplicate attribute at the end", Log(good + "<event level=\"2\" level=\"3\"/>\n")},
        {"end tag does not match", Log(good + "<event></evnt>\n")},
        {"content after the root", Log(good) + "<log/>"},
        {"no end of the root", Log(good).substr(0, Log(good).size() - 7)},
        {"cut inside a huge message", Log(huge).substr(0, 200 * 1024)},
        {"bad byte deep in a huge message", Log("<event message=\"" + LongMessage(200 * 1024) +
                                                "\xC0\"/>\n" + std::string(kCompleted))},
        {"unknown entity in a field child",
         Log(good + "<event level=\"2\"><field value=\"&bogus;\"/></event>\n")},
        {"nested too deeply", Log([] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "<e>";
             for (int i = 0; i < 300; ++i) s += "</e>";
             return s;
         }())},
        {"attribute without a value", Log(good + "<event level/>\n")},
        {"the binary form", std::string("BXML") + std::string(64, '\0')},
        {"nothing", ""},
        {"no root", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogFolder folder;
        folder.writeRaw("bad.log", c.bytes);
        auto file = folder.item(u"bad.log");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status(), LogStatus::None);
        EXPECT_FALSE(file->stub()->load());
        EXPECT_TRUE(file->getUuid().empty());
        EXPECT_TRUE(Messages(*file).empty());
    }
    // The same without the faults: the files are logs.
    const std::string fine[] = {Log(good + kCompleted), Log(huge + kCompleted)};
    for (const std::string& bytes : fine) {
        LogFolder folder;
        folder.writeRaw("good.log", bytes);
        auto file = folder.item(u"good.log");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status(), LogStatus::Completed);
        EXPECT_EQ(Text(file->getUuid()), u"u-1");
    }
}

namespace {

// A log past 4 GiB generated as it is read: a first event, character data
// of the root up to past 4 GiB, then a second event and the end. Seekable,
// as a local file is.
class GeneratedLog : public ri_file {
public:
    static constexpr uint64_t kFiller = (uint64_t(1) << 32) + 4099;
    GeneratedLog()
        : head_(
              "<log uuid=\"big\"><event id=\"1\" level=\"2\" module=\"1\" code=\"5\" time=\"7\" "
              "message=\"first\"/>"),
          tail_(
              "<event id=\"2\" level=\"4\" module=\"2\" code=\"9\" time=\"8\" "
              "message=\"past four gibibytes &amp; more\"/></log>") {}
    uint64_t size() const { return head_.size() + kFiller + tail_.size(); }
    uint64_t secondEvent() const { return head_.size() + kFiller; }

    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        auto* out = static_cast<char*>(buffer);
        while (count < size && position_ < this->size()) {
            const uint64_t p = position_;
            size_t n = 0;
            if (p < head_.size()) {
                n = std::min<uint64_t>(size - count, head_.size() - p);
                std::memcpy(out + count, head_.data() + p, n);
            } else if (p < secondEvent()) {
                // Lines of text, so that no line is gigabytes long.
                n = std::min<uint64_t>(size - count, secondEvent() - p);
                std::memset(out + count, 'x', n);
                for (uint64_t at = p | 0xFFFF; at < p + n; at += 0x10000)
                    out[count + (at - p)] = '\n';
            } else {
                n = std::min<uint64_t>(size - count, this->size() - p);
                std::memcpy(out + count, tail_.data() + (p - secondEvent()), n);
            }
            count += uint32_t(n);
            position_ += n;
        }
    }
    int64_t SeekSet(int64_t position) override {
        position_ = uint64_t(position);
        return position;
    }
    int64_t SeekCurrent(int64_t delta) override { return SeekSet(int64_t(position_) + delta); }
    int64_t SeekEnd(int64_t delta) override { return SeekSet(int64_t(size()) + delta); }

private:
    std::string head_, tail_;
    uint64_t position_ = 0;
};

}  // namespace

// An event after the first 4 GiB of a log keeps its place in 64 bits, and
// is read again from there.
TEST(LogReading, PlacesPastFourGibibytes) {
    GeneratedLog file;
    LogRead::FileSource source(&file);
    LogRead::Reader reader(source, LogRead::kListTextUnits);
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.uuid().text, u"big");
    std::vector<LogRead::Event> events;
    LogRead::Event e;
    while (reader.next(e)) events.push_back(e);
    ASSERT_TRUE(reader.complete());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].offset, 16u);
    EXPECT_EQ(events[1].offset, file.secondEvent());
    EXPECT_GT(events[1].offset, uint64_t(UINT32_MAX));
    EXPECT_EQ(events[1].offset + events[1].length, file.size() - 6);  // "</log>"
    EXPECT_EQ(events[1].message.text, u"past four gibibytes & more");

    GeneratedLog again;
    LogRead::FileSource at(&again, events[1].offset, events[1].length);
    LogRead::Event read;
    ASSERT_TRUE(LogRead::ReadEventAt(at, LogRead::kViewTextUnits, read));
    EXPECT_EQ(read.offset, 0u);  // counted from where the source starts
    EXPECT_EQ(read.level, 4u);
    EXPECT_EQ(read.code, 9u);
    EXPECT_EQ(read.time, 8);
    EXPECT_EQ(read.message.text, u"past four gibibytes & more");
}

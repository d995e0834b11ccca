// Scripts: the pair walk, handler dispatch, failure reports on the way up,
// and writing a script back into a tree that reads back the same.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "processor/batch/script.h"
#include "processor/tests/script_test_util.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"

using namespace Processor;
using ScriptTest::ParseText;
using ScriptTest::U8;

namespace {

// Records every pair as "element:key=value"; refuses the values listed.
class Recorder : public PairProcessor {
public:
    // Records first and decides afterwards, so a refused pair is in the list too. Refusal goes by
    // value, not by key. Other pairs answer NotMine, which is no failure and lets the walk go on.
    int ProcessPair(const XmlElement& e, const std::string& key, const String& value) override {
        seen.push_back(e.name + ":" + key + "=" + U8(value));
        return refuse.count(U8(value)) ? PairResult::Malformed : PairResult::NotMine;
    }
    std::vector<std::string> seen;
    // Used as a set: only the presence of a value counts, not the number stored with it.
    std::map<std::string, int> refuse;
};

TEST(PairWalk, AttributesInNameOrderThenTextsAroundChildren) {
    auto doc = ParseText("<r b='2' a='1'>x<c k='v'/>y<d/>z</r>");
    Recorder rec;
    EXPECT_EQ(rec.Parse(*doc->Root()), ParseResult::Done);
    // The attribute a comes before b although the text has them the other way round. An element
    // with two children has three texts, so r gives x, y and z around c and d, and the childless c
    // and d each give one empty text.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"r:a=1", "r:b=2", "r:=x", "c:k=v", "c:=", "r:=y",
                                                  "d:=", "r:=z"}));
}

TEST(PairWalk, EmptyElementStillGivesOneTextPair) {
    XmlElement e("solo");
    Recorder rec;
    EXPECT_EQ(rec.Parse(e), ParseResult::Done);
    EXPECT_EQ(rec.seen, std::vector<std::string>{"solo:="});
}

// A failure deep in the tree ends the walk and is reported once at each
// level on the way up.
TEST(PairWalk, FailuresAreReportedAtEachLevel) {
    struct Case {
        const char* xml;
        const char* refuse;
        std::vector<std::string> trace;
    } cases[] = {
        {"<root><mid><leaf>bad</leaf></mid><after/></root>",
         "bad",
         {"1/100/0 Failed to parse text: leaf \"bad\"", "1/100/0 Failed to parse tag: mid",
          "1/100/0 Failed to parse tag: root"}},
        {"<root><mid size='{0}'/></root>",
         "{0}",
         {"1/100/0 Failed to parse attribute: mid:size \"{0}\"",
          "1/100/0 Failed to parse tag: root"}},
        // A password, clear or scrambled, is never traced: only "*".
        {"<root><password>hunter2</password></root>",
         "hunter2",
         {"1/100/0 Failed to parse text: password \"*\"", "1/100/0 Failed to parse tag: root"}},
        {"<root><logon Password='hunter2'/></root>",
         "hunter2",
         {"1/100/0 Failed to parse attribute: logon:Password \"*\"",
          "1/100/0 Failed to parse tag: root"}},
        {"<root><storage_list_entry passwd='hunter2'/></root>",
         "hunter2",
         {"1/100/0 Failed to parse attribute: storage_list_entry:passwd \"*\"",
          "1/100/0 Failed to parse tag: root"}},
        {"<root><archive_password size='hunter2'/></root>",
         "hunter2",
         {"1/100/0 Failed to parse attribute: archive_password:size \"*\"",
          "1/100/0 Failed to parse tag: root"}},
    };
    // The traces run from the inside out: for the first case leaf, then mid, then root. A value is
    // masked when either the attribute name (Password, passwd) or the element name
    // (archive_password) marks it, so "size" is traced in clear under mid but not under
    // archive_password.
    for (const Case& c : cases) {
        ScriptTest::TraceCapture trace;
        auto doc = ParseText(c.xml);
        Recorder rec;
        rec.refuse[c.refuse] = 1;
        EXPECT_EQ(rec.Parse(*doc->Root()), ParseResult::Reported) << c.xml;
        EXPECT_EQ(trace.Take(), c.trace) << c.xml;
        // Nothing after the failing pair was visited.
        for (const std::string& s : rec.seen) EXPECT_EQ(s.find("after"), std::string::npos);
    }
}

TEST(PairWalk, ParseChildrenSkipsTheElementsOwnPairs) {
    auto doc = ParseText("<r a='1'>t<c/></r>");
    Recorder rec;
    // The attribute a and the text t belong to the element itself and are left out; the empty text
    // of c is the one pair given.
    EXPECT_EQ(rec.ParseChildren(*doc->Root()), ParseResult::Done);
    EXPECT_EQ(rec.seen, std::vector<std::string>{"c:="});
}

// A handler with a preset answer. It overrides Parse and never looks at the element, so the
// dispatch can be checked apart from the pair walk.
class Fixed : public Script {
public:
    explicit Fixed(int result) : result_(result) {}
    int Parse(const XmlElement&) override {
        ++calls;
        return result_;
    }
    int calls = 0;

private:
    int result_;
};

TEST(HandlerDispatch, ResultsOfTheHandlers) {
    struct Case {
        std::vector<int> results;
        int expected;
        size_t messages;
    } cases[] = {{{}, ParseResult::Done, 0},
                 {{1, 1}, ParseResult::Done, 0},
                 {{1, 0}, ParseResult::Failed, 0},
                 {{2}, ParseResult::Reported, 1}};
    // A plain failure passes up silently, while a reported one gains a line for the element at
    // hand: {1, 0} leaves no message and {2} leaves one.
    for (const Case& c : cases) {
        ScriptTest::TraceCapture trace;
        // The script works with plain pointers, so the handlers must outlive it; declared earlier,
        // they are destroyed later.
        std::vector<std::unique_ptr<Fixed>> owned;
        std::vector<Script*> handlers;
        for (int r : c.results) {
            owned.push_back(std::make_unique<Fixed>(r));
            handlers.push_back(owned.back().get());
        }
        XMLScript script(handlers);
        // The constructor makes the script the owner of each handler it is given.
        for (Script* h : handlers) EXPECT_EQ(h->Owner(), &script);
        XmlElement e("job");
        EXPECT_EQ(script.Parse(e), c.expected);
        EXPECT_EQ(trace.Take().size(), c.messages);
    }
    Fixed once(1);
    XMLScript twice(std::vector<Script*>{&once, &once});
    // The same handler given twice is kept once, so it would not see an element twice.
    EXPECT_EQ(twice.Handlers().size(), 1u);
}

// A small concrete script: a name and a size as attributes of "disk", with
// an embedded "label" script written as a child.
struct Label : PairProcessor {
    String text;
    // Takes the text pair, whose key is empty, of a label element; attributes of the label are
    // left to others.
    int ProcessPair(const XmlElement& e, const std::string& key, const String& value) override {
        if (e.name != "label" || !key.empty()) return PairResult::NotMine;
        text = value;
        return PairResult::Used;
    }
    bool Unparse(BaseScript& w) override {
        // A null element stands for the writer's current one, here the child opened for the label,
        // and an empty key for its text.
        w.SetValue(nullptr, std::string(), text);
        return true;
    }
};

struct Disk : PairProcessor {
    String name;
    String size;
    Label label;
    // Sorts by element name first, so the label's pairs reach the embedded script. Within a disk
    // element unknown keys and the text pairs count as used too. An empty size is refused before
    // it is stored, so the earlier size stays.
    int ProcessPair(const XmlElement& e, const std::string& key, const String& value) override {
        if (e.name == "label") return label.ProcessPair(e, key, value);
        if (e.name != "disk") return PairResult::NotMine;
        if (key == "name") name = value;
        if (key == "size") {
            if (value.isEmpty()) return PairResult::Malformed;
            size = value;
        }
        return PairResult::Used;
    }
    // The label must be written before the disk is closed, because it goes under the element that
    // is current then. The disk is closed even if the label fails, which leaves the writer back at
    // the parent.
    bool Unparse(BaseScript& w) override {
        XmlElement* e = w.OpenElement("disk");
        if (!e) return false;
        w.SetValue(e, "name", name);
        w.SetValue(e, "size", size);
        bool ok = w.WriteChild("label", label);
        w.CloseElement(e, false);
        return ok;
    }
};

TEST(XmlScriptWriting, RoundTripThroughText) {
    Disk disk;
    // The name holds characters that XML must escape and the label a letter outside ASCII, so both
    // escaping and encoding have to survive the trip.
    disk.name = String(u"sda <&\"first\">");
    disk.size = String(u"1024");
    disk.label.text = String(u"Données");
    XMLScript writer(&disk);
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>("script"));
    ASSERT_TRUE(writer.Write(*root));
    EXPECT_EQ(writer.Current(), root);  // every element closed again
    StringByteSink out;
    // Indentation adds white space between elements and the mark adds bytes in front; neither may
    // show up in the values read back.
    ASSERT_TRUE(XmlToText(doc, out, XmlFlags::Indent | XmlFlags::ByteOrderMark));

    auto back = ParseText(out.Bytes());
    Disk read;
    XMLScript reader(&read);
    ASSERT_EQ(reader.Parse(*back->Root()), ParseResult::Done) << out.Bytes();
    EXPECT_EQ(U8(read.name), U8(disk.name));
    EXPECT_EQ(U8(read.size), "1024");
    EXPECT_EQ(U8(read.label.text), "Données");
}

TEST(XmlScriptWriting, WriterOperations) {
    XMLScript w;
    EXPECT_EQ(w.OpenElement("x"), nullptr);  // no current element

    XmlElement root("root");
    root.texts[0] = u"before";
    ASSERT_TRUE(w.Write(root));
    XmlElement* child = w.OpenElement("gone");
    ASSERT_TRUE(child);
    // Opening the child split the root's text in two: slot 0 lies before the child and slot 1
    // after it.
    root.texts[1] = u"after";
    std::unique_ptr<XmlElement> dropped;
    // Closing with true takes the child out of the tree and hands it to the caller. The texts on
    // either side then join into one, "before" and "after" giving "beforeafter", and the parent is
    // returned.
    EXPECT_EQ(w.CloseElement(child, true, &dropped), &root);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->name, "gone");
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(root.texts, std::vector<std::u16string>{u"beforeafter"});

    std::string bytes = "binary\x00\x01\x02 data";
    MemoryByteSource source(bytes);
    w.SetBinary(nullptr, source);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(root.TextAsBinary(decoded));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);

    // Root became current again when the child was closed, so a null element now writes the
    // attribute there.
    w.SetValue(nullptr, "key", String(u"v"));
    EXPECT_EQ(root.GetAttribute("key"), u"v");
}

TEST(XmlScriptWriting, MalformedScriptIsRefusedWithItsElementNamed) {
    ScriptTest::TraceCapture trace;
    auto doc = ParseText("<script><disk name='a' size=''/></script>");
    Disk disk;
    XMLScript reader(&disk);
    EXPECT_EQ(reader.Parse(*doc->Root()), ParseResult::Reported);
    // The disk level is covered by the attribute line. The script element is named twice: once by
    // the handler's pair walk on its way up, and once by the reader that called the handler.
    EXPECT_EQ(trace.Take(),
              (std::vector<std::string>{"1/100/0 Failed to parse attribute: disk:size \"\"",
                                        "1/100/0 Failed to parse tag: script",
                                        "1/100/0 Failed to parse tag: script"}));
}

}  // namespace

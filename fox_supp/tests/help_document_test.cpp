// Help documents and their rules: pages turned into mark-up, the rules'
// switches and placeholders, the help browser's topics, and where the two
// documents are read from (never the working folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "file/resource_archive.h"
#include "fox_supp/fxq_help_document.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/xml_reader.h"
#include "q_stage.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_icon.h"

namespace {

using Processor::XmlDocument;
using Processor::XmlElement;

// Rules in the help vocabulary; the root is deliberately not "transform".
const char kRules[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<rules>
 <tag name="article" context="1" before="[A]" after="[/A]"/>
 <tag name="section" context="1" before="[S]" after="[/S]">
  <switch by="attribute" name="role"><case value="para" before="&lt;p&gt;" after="&lt;/p&gt;"/></switch>
 </tag>
 <tag name="title" before="[T]" after="[/T]">
  <switch by="owner">
   <case value="section" before="&lt;h&gt;" after="&lt;/h&gt;">
    <switch by="owner-attribute" name="role"><case value="para" before="&lt;u&gt;" after="&lt;/u&gt;"/></switch>
   </case>
  </switch>
 </tag>
 <tag name="para" block="1" after="&lt;vpad height='2pt'/&gt;"/>
 <tag name="wrap"/>
 <tag name="interface" before="&lt;b&gt;" after="&lt;/b&gt;"/>
 <tag name="emphasis" before="&lt;i&gt;" after="&lt;/i&gt;">
  <switch by="attribute" name="role"><case value="bold" before="&lt;b&gt;" after="&lt;/b&gt;"/></switch>
 </tag>
 <tag name="itemizedlist" block="1"/>
 <tag name="varlistentry" block="1"/>
 <tag name="listitem" block="1" before="&lt;li&gt;" after="&lt;/li&gt;">
  <switch by="owner">
   <case value="itemizedlist" before="&lt;dot&gt;" after="&lt;/dot&gt;">
    <switch by="attribute" name="override"><case value="page" before="&lt;img src='bullet_page.png'/&gt;" after="&lt;/row&gt;"/></switch>
   </case>
   <case value="varlistentry" before="&lt;plain&gt;" after="&lt;/plain&gt;"/>
  </switch>
 </tag>
 <tag name="literal" before="[" after="]">
  <switch by="attribute" name="condition"><case before="{" after="}"/><case value="non-parsed" before="&lt;v&gt;" after="&lt;/v&gt;"/></switch>
 </tag>
 <tag name="link" before="&lt;link url='$attribute:linkend$'&gt;" after="&lt;/link&gt;"/>
 <tag name="email" before="&lt;link url='mailto:$text$'&gt;" after="&lt;/link&gt;"/>
</rules>
)";

// The byte order mark is a literal of its own because a raw string does not process escapes. The
// tree holds one case of each kind: topics with and without sub-topics, an inline section (NOTE)
// and a topic without a title (EMPTY).
const char kHelp[] =
    "\xEF\xBB\xBF"
    R"(<?xml version="1.0" encoding="UTF-8"?>
<article xmlns="http://docbook.org/ns/docbook" id="HOME">
 <title>Home page</title>
 <para>Start at <link linkend="BASICS">the basics</link>.</para>
 <section id="BASICS">
  <title>Basics</title>
  <para>Press <interface>Next</interface> to go on.</para>
  <section id="ID:100009"><title>Backing up</title><para>Choose a disk.</para></section>
  <section id="ID:100010"><title>Restoring</title></section>
  <section role="para" id="NOTE"><title>Inline</title>Not a topic.</section>
 </section>
 <section id="EMPTY"><para>No title here.</para></section>
</article>
)";

// Returns the document even when parsing failed, since the failure is merely recorded. The
// elements belong to the document, so the caller must keep it for as long as it uses any of them.
std::unique_ptr<XmlDocument> Parse(const std::string& text) {
    auto doc = std::make_unique<XmlDocument>();
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    std::string problem;
    EXPECT_TRUE(Processor::ParseXmlStream(*doc, source, line, column, &problem))
        << problem << " at " << line << ":" << column << " in " << text;
    // The positions count child elements and not the texts between them.
    return doc;
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    // For comparing ASCII mark-up: any other code unit becomes one question mark, so a surrogate
    // pair gives two.
    for (char16_t u : s) out.push_back(u < 0x80 ? char(u) : '?');
    return out;
}

std::string Utf8(const FXString& s) {
    return Utf8(std::u16string(s.text()));
}

// The element reached from the root by child positions.
const XmlElement* At(const XmlDocument& doc, std::initializer_list<size_t> path) {
    // For a list in a section, {0, 0} leads from the root to the list and on to its first item. A
    // wrong position makes at() throw, which fails the test instead of reading past the end.
    const XmlElement* e = doc.Root();
    for (size_t i : path) e = e->children.at(i).get();
    return e;
}

TEST(HelpRules, PagesOfElements) {
    // One set of rules serves every case; Transform() needs it again for the children of the
    // element.
    auto rules = Parse(kRules);
    // A matching case replaces the text of its rule rather than adding to it: bold emphasis gives
    // <b>x</b> with no <i>, while the role "other" matches nothing and keeps <i>. Nested switches
    // go on in the same way, so the title of an inline section goes from [T] over <h> to <u>. The
    // path leads below the root so that the element has an owner for the owner switches to test.
    struct Case {
        const char* what;
        const char* help;
        std::initializer_list<size_t> path;
        const char* markup;
    } cases[] = {
        {"inline rule inside a para",
         "<section><para>Press <interface>Next</interface> to go on.</para></section>",
         {0},
         "Press <b>Next</b> to go on.<vpad height='2pt'/>"},
        {"one blank trimmed each side of a block",
         "<section><wrap>a <para>c</para> b</wrap></section>",
         {0},
         "a"
         "c<vpad height='2pt'/>"
         "b"},
        {"inline children keep their blanks",
         "<section><wrap>a <interface>c</interface> b</wrap></section>",
         {0},
         "a <b>c</b> b"},
        {"emphasis with role bold",
         "<section><emphasis role=\"bold\">x</emphasis></section>",
         {0},
         "<b>x</b>"},
        {"emphasis without role", "<section><emphasis>x</emphasis></section>", {0}, "<i>x</i>"},
        {"emphasis with another role",
         "<section><emphasis role=\"other\">x</emphasis></section>",
         {0},
         "<i>x</i>"},
        {"list item of a page list: two levels",
         "<section><itemizedlist><listitem override=\"page\">x</listitem></itemizedlist></section>",
         {0, 0},
         "<img src='bullet_page.png'/>x</row>"},
        {"list item of a plain list",
         "<section><itemizedlist><listitem>x</listitem></itemizedlist></section>",
         {0, 0},
         "<dot>x</dot>"},
        {"list item of a variable list",
         "<section><varlistentry><listitem>x</listitem></varlistentry></section>",
         {0, 0},
         "<plain>x</plain>"},
        {"list item elsewhere: the rule itself",
         "<section><wrap><listitem>x</listitem></wrap></section>",
         {0, 0},
         "<li>x</li>"},
        {"title of a section", "<section><title>T</title></section>", {0}, "<h>T</h>"},
        {"title of an inline section: owner then owner-attribute",
         "<article><section role=\"para\"><title>T</title></section></article>",
         {0, 0},
         "<u>T</u>"},
        {"title of an article", "<article><title>T</title></article>", {0}, "[T]T[/T]"},
        {"inline section is not a topic: written into its parent",
         "<article><section>a <section role=\"para\">in</section> b</section></article>",
         {0},
         "[S]a <p>in</p> b[/S]"},
        {"topic child left out",
         "<article><section>a<section>gone</section>b</section></article>",
         {0},
         "[S]ab[/S]"},
        {"child without rule left out with its content",
         "<article><section>a<unknown>gone<interface>x</interface></unknown>b</section></article>",
         {0},
         "[S]ab[/S]"},
        {"anchor inside before and after",
         "<article><section role=\"para\" id=\"N\">t</section></article>",
         {0},
         "<anchor id=\"N\"><p>t</anchor></p>"},
        {"$empty matches a case without value",
         "<section><literal condition=\"$empty\">x</literal></section>",
         {0},
         "{x}"},
        {"attribute switch case by value",
         "<section><literal condition=\"non-parsed\">x</literal></section>",
         {0},
         "<v>x</v>"},
        {"empty attribute never matches",
         "<section><literal condition=\"\">x</literal></section>",
         {0},
         "[x]"},
        {"link target from its attribute",
         "<section><link linkend=\"BASICS\">b</link></section>",
         {0},
         "<link url='BASICS'>b</link>"},
        {"first text into a template",
         "<section><email>a@b<x/>c</email></section>",
         {0},
         "<link url='mailto:a@b'>a@bc</link>"},
    };
    // In the e-mail case $text$ takes the first text alone, a@b, while the content joins both
    // texts around the child without a rule, giving a@bc. In the anchor case the opening tag comes
    // ahead of the rule's "before" and the closing tag ahead of its "after".
    for (const Case& c : cases) {
        // Parsed anew for each case and kept until the comparison is done, because e points into
        // it.
        auto help = Parse(c.help);
        const XmlElement* e = At(*help, c.path);
        EXPECT_EQ(Utf8(FXQHelp::Transform(*e, FXQHelp::FindRule(*rules, *e), *rules)), c.markup)
            << c.what;
    }
}

// The reader folds runs of blanks, so the texts are set here.
TEST(HelpRules, TwoBlanksBesideABlockLeaveOne) {
    auto rules = Parse(kRules);
    auto help = Parse("<section><wrap>a<para>c</para>b</wrap></section>");
    XmlElement* wrap = help->Root()->children[0].get();
    // The texts lie around the children: texts[0] precedes the para and texts[1] follows it. A
    // block takes one blank from each side, so "a  " becomes "a " and "  b" becomes " b".
    wrap->texts[0] = u"a  ";
    wrap->texts[1] = u"  b";
    EXPECT_EQ(Utf8(FXQHelp::Transform(*wrap, FXQHelp::FindRule(*rules, *wrap), *rules)),
              "a c<vpad height='2pt'/> b");
}

TEST(HelpRules, Placeholders) {
    // The attribute names ab and a are both present so that the pattern "$attribute:a:b$" shows
    // which one it reaches.
    auto doc = Parse("<e ab=\"V\" a=\"W\">first<c/>second</e>");
    const XmlElement& e = *doc->Root();
    // A doubled dollar gives one dollar, and a colon outside dollars is plain text. Inside the
    // name the colon drops out, so a:b finds ab and gives V. A missing attribute yields its own
    // name (zz), as does an unknown word, and an empty name gives a dollar. Without a closing
    // dollar everything from the opening one on is dropped: "abc$def" becomes "abc".
    struct Case {
        const char16_t* pattern;
        const char* out;
    } cases[] = {
        {u"x$$y", "x$y"},         {u"a:b", "a:b"},           {u"$attribute:a:b$", "V"},
        {u"$attribute:a$", "W"},  {u"$attribute:zz$", "zz"}, {u"abc$def", "abc"},
        {u"<$text$>", "<first>"}, {u"$word$", "word"},       {u"$:arg$", "$"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(FXQHelp::Expand(c.pattern, e)), c.out) << Utf8(std::u16string(c.pattern));
}

// A resource archive made by zip from files the test writes, and a program
// folder of the test's own; both documents are checked by xmllint first.
class HelpFilesIntegration : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        // Returning from SetUp() does not stop GoogleTest from running the test body, so every
        // test of this fixture has to look at skip_ first.
        if (!TestSupport::RequireTools({"zip", "xmllint"})) {
            skip_ = true;
            return;
        }
        const std::string rules = dir_.Write("help-text.xml", kRules);
        const std::string help = dir_.Write("help.xml", kHelp);
        // A fatal failure here, inside SetUp(), keeps the test body from running on documents that
        // are not well-formed.
        for (const std::string& f : {rules, help})
            ASSERT_EQ(TestSupport::ToolStatus({"xmllint", "--noout", f}), 0) << f;
        // The archive prog.dat is found from the name of the program, so an empty file serves as
        // the program. The option -j stores bare file names without their folders.
        dir_.Write("prog", "");
        ASSERT_EQ(TestSupport::ToolStatus({"zip", "-q", "-j", dir_.File("prog.dat"), rules, help}),
                  0);
        // With the sources gone, the archive holds the last copy, so a help that is found must
        // have been read from it.
        unlink(rules.c_str());
        unlink(help.c_str());
        std::string prog = dir_.File("prog");
        // Widens byte by byte, which fits a path in ASCII.
        std::u16string wide(prog.begin(), prog.end());
        opened_ = OpenProgramArchive(wide.c_str());
        ASSERT_TRUE(opened_.archive);
        // The program folder is a second, empty folder apart from the archive's, so a look-up
        // there finds nothing until a test puts a file in it.
        folder_ = std::make_unique<posix_dir>(program_.Path());
        where_.programFolder = folder_.get();
        where_.archive = opened_.archive;
        // The address is handed over, not a copy: tests change where_ later and the next browser
        // follows the change.
        FXQHelp::SetLocationsForTests(&where_);
    }
    void TearDown() override {
        // Withdrawn first, as where_ refers to the archive deleted next and is itself about to go.
        FXQHelp::SetLocationsForTests(nullptr);
        // Deleted through opened_ and not where_, because one test sets where_.archive to null.
        // The archive goes before the file it was opened on.
        delete opened_.archive;
        delete opened_.file;
        QKit::Stage::TearDown();
    }
    FXQHelpBrowser* makeBrowser() {
        // Given no document, the browser reads the help from the locations set above.
        auto* b = new FXQHelpBrowser(qapp_, nullptr);
        // Takes the reference that each test gives back with Release().
        b->AddRef();
        return b;
    }

    bool skip_ = false;
    TestSupport::TempDir dir_;
    TestSupport::TempDir program_;
    OpenedArchive opened_;
    std::unique_ptr<posix_dir> folder_;
    FXQHelp::Locations where_;
};

// Takes over the item and deletes it: the find functions hand out items that belong to the caller.
// A null item gives "(none)", and deleting null does nothing.
std::string TextOf(FXQHelpBrowser& b, FXQBrowserItem* item) {
    std::string t = item ? Utf8(b.getItemText(item)) : std::string("(none)");
    delete item;
    return t;
}

// On the root's page at the end a single blank is left before the closing anchor. The blanks on
// both sides of the para go because it is a block, and the one between the two left-out sections
// remains.
TEST_F(HelpFilesIntegration, TopicsByNumberAndId) {
    if (skip_) return;
    FXQHelpBrowser* b = makeBrowser();
    ASSERT_TRUE(b->getRoot());
    // Number 0 stands for the root; any other number is matched with an id such as "ID:100009".
    EXPECT_EQ(TextOf(*b, b->findByNumber(0)), "Home page");
    EXPECT_EQ(TextOf(*b, b->findByNumber(100009)), "Backing up");
    // No section has this number, so the result is null rather than the nearest topic.
    EXPECT_EQ(TextOf(*b, b->findByNumber(100011)), "(none)");
    EXPECT_EQ(TextOf(*b, b->findById(u"BASICS")), "Basics");
    // Only walked into topics with sub-topics: the inline section is found
    // as a child, but nothing below a page without sub-topics.
    EXPECT_EQ(TextOf(*b, b->findById(u"NOTE")), "Inline");
    // A topic without a title still needs a name to show, and gets "untitled".
    EXPECT_EQ(TextOf(*b, b->findById(u"EMPTY")), "untitled");
    // Fetched without TextOf() because the item itself is examined: it can be found by its id and
    // yet is no topic.
    FXQBrowserItem* note = b->findById(u"NOTE");
    ASSERT_TRUE(note);
    EXPECT_FALSE(static_cast<FXQHelpItem*>(note)->isTopic());
    delete note;
    // The page of the root: its own topics are pages of their own.
    EXPECT_EQ(Utf8(b->transform(b->getRoot())),
              "<anchor id=\"HOME\">[A][T]Home page[/T]Start at <link url='BASICS'>the "
              "basics</link>.<vpad height='2pt'/> </anchor>[/A]");
    b->Release();
}

TEST_F(HelpFilesIntegration, ContentsAreTheTopicsInOrder) {
    if (skip_) return;
    FXQHelpBrowser* b = makeBrowser();
    std::string seen;
    // A std::function, so that the lambda can call itself through the captured reference.
    std::function<void(const FXQBrowserItem*, int)> walk = [&](const FXQBrowserItem* item,
                                                               int depth) {
        // The iterator belongs to the caller and may be null, which the loop checks first.
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(item, 1));
        for (; it && it->hasMore(); it->next()) {
            const auto* h = static_cast<const FXQHelpItem*>(it->current());
            // Leaves out the inline section NOTE, which comes up among the children but has no
            // place in the contents.
            if (!h->isTopic()) continue;
            seen += std::string(depth, '-') + Utf8(b->getItemText(h)) + ";";
            if (h->hasSubTopics()) walk(h, depth + 1);
        }
    };
    walk(b->getRoot(), 0);
    // One dash per level. The home page is missing because the walk starts with its children; NOTE
    // is missing because it is not a topic.
    EXPECT_EQ(seen, "Basics;-Backing up;-Restoring;untitled;");
    b->Release();
}

// The contents' pictures: a topic with sub-topics is a closed book that
// opens, any other item a page with a question mark; each a strip of three
// 16-pixel states, the same pictures for every item and every browser.
TEST_F(HelpFilesIntegration, ItemPicturesAreBooksAndPages) {
    if (skip_) return;
    FXQHelpBrowser* b = makeBrowser();
    const struct {
        const char16_t* id;
        bool book;
    } cases[] = {{u"HOME", true}, {u"BASICS", true}, {u"ID:100009", false}, {u"NOTE", false}};
    // Slot 0 is the closed book, 1 the open book and 2 the page, each filled by the first item
    // that shows it.
    FXIcon* seen[3] = {};
    for (const auto& c : cases) {
        // The root item stays the browser's own, so it is cloned; this way the unique_ptr owns its
        // item in both branches.
        std::unique_ptr<FXQBrowserItem> item(c.id == std::u16string(u"HOME") ? b->getRoot()->clone()
                                                                             : b->findById(c.id));
        ASSERT_TRUE(item);
        FXIcon* closed = b->getItemIcon(item.get(), 0);
        FXIcon* open = b->getItemOpenIcon(item.get(), 0);
        ASSERT_TRUE(closed && open);
        for (FXIcon* icon : {closed, open}) {
            EXPECT_EQ(icon->getWidth(), 16);
            // Three states of 16 pixels, one below the other.
            EXPECT_EQ(icon->getHeight(), 48);
            EXPECT_EQ(icon->getStateHeight(), 16);
        }
        // A page has the same picture open and closed; a book has two.
        EXPECT_EQ(closed != open, c.book);
        const int at = c.book ? 0 : 2;
        // The first picture of a kind is remembered and later ones must be the same object, not
        // merely look alike.
        if (!seen[at]) seen[at] = closed;
        EXPECT_EQ(closed, seen[at]);
        if (c.book) {
            if (!seen[1]) seen[1] = open;
            EXPECT_EQ(open, seen[1]);
        }
    }
    // Three different pictures, not blank: each has opaque pixels.
    EXPECT_NE(seen[0], seen[2]);
    // An empty slot would mean that no item of that kind came up, so it is fatal before the pixels
    // are read.
    for (FXIcon* icon : seen) {
        ASSERT_TRUE(icon);
        int opaque = 0;
        // Looks at the first state alone, 256 pixels, and counts those whose top byte, the alpha,
        // is 0xFF.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if ((icon->getPixel(x, y) >> 24) == 0xFF) ++opaque;
        EXPECT_GT(opaque, 60);
    }
    // A second browser shares them.
    FXQHelpBrowser* other = makeBrowser();
    // The first browser is still held here, so both exist at the same time while they share the
    // picture.
    EXPECT_EQ(other->getItemIcon(other->getRoot(), 0), seen[0]);
    other->Release();
    b->Release();
}

TEST_F(HelpFilesIntegration, HelpInTheWorkingFolderIsNeverRead) {
    if (skip_) return;
    // Has to come before the files are written, since their relative names resolve against the
    // working folder.
    QKit::WorkingFolder here;
    // Planted where the program was started from: a help of its own whose
    // links would run verbs.
    {
        FILE* f = fopen("help.xml", "w");
        fputs("<article><title>Planted</title></article>", f);
        fclose(f);
        f = fopen("help-text.xml", "w");
        fputs("<transform/>", f);
        fclose(f);
    }
    // Created after the planting, so the files are already there when the browser looks for its
    // documents.
    FXQHelpBrowser* b = makeBrowser();
    EXPECT_EQ(TextOf(*b, b->findByNumber(0)), "Home page");
    EXPECT_EQ(TextOf(*b, b->findByNumber(100009)), "Backing up");
    b->Release();
}

TEST_F(HelpFilesIntegration, ProgramFolderBeforeTheArchive) {
    if (skip_) return;
    // Just the help is placed here and no rules, so the two documents come from different places:
    // this one from the folder, the rules from the archive.
    FILE* f = fopen((program_.Path() + "/help.xml").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("<article><title>Beside the program</title></article>", f);
    fclose(f);
    FXQHelpBrowser* b = makeBrowser();
    EXPECT_EQ(TextOf(*b, b->findByNumber(0)), "Beside the program");
    b->Release();
}

TEST_F(HelpFilesIntegration, WithoutRulesNothingIsATopic) {
    if (skip_) return;
    // The program folder is empty as well, so there is nowhere left to read from. The archive
    // itself stays alive through opened_.
    where_.archive = nullptr;  // neither document
    FXQHelpBrowser* none = makeBrowser();
    EXPECT_FALSE(none->getRoot());
    // Without a document a look-up answers null, so callers need not ask for a root first.
    EXPECT_EQ(none->findByNumber(0), nullptr);
    none->Release();
    auto help = Parse(kHelp);
    // This browser gets a document but still finds no rules. The document remains the test's, so
    // it has to outlive the browser, which is released before help goes out of scope.
    auto* b = new FXQHelpBrowser(qapp_, help.get());
    b->AddRef();
    ASSERT_TRUE(b->getRoot());
    EXPECT_FALSE(static_cast<const FXQHelpItem*>(b->getRoot())->isTopic());
    // The section with this number is in the document, but without a rule it is no topic and so is
    // not found. In the page below, the three blanks are those between the article's four
    // children.
    EXPECT_EQ(TextOf(*b, b->findByNumber(100009)), "(none)");
    // Only the root's own texts: every child has no rule.
    EXPECT_EQ(Utf8(b->transform(b->getRoot())), "<anchor id=\"HOME\">   </anchor>");
    b->Release();
}

}  // namespace

namespace {

std::string SourceFile(const std::string& name) {
    // A file that cannot be opened gives an empty string here, not an error.
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/resources/help/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The help and the rules the program ships: well-formed for xmllint, the
// documented cases with the shipped rules, and every topic's page lays out.
TEST_F(HelpFilesIntegration, TheShippedHelpAndRules) {
    if (skip_) return;
    // Run on the files in the source tree, before their contents are used further down.
    for (const char* name : {"help.xml", "help-text.xml"})
        EXPECT_EQ(
            TestSupport::ToolStatus({"xmllint", "--noout",
                                     std::string(PROJECT_SOURCE_DIR) + "/resources/help/" + name}),
            0)
            << name;
    auto rules = Parse(SourceFile("help-text.xml"));
    // The shipped rules differ from the test's own in places: an e-mail link is wrapped in nobr,
    // and an item of a page list becomes a table row with the picture in its first cell.
    struct Case {
        const char* help;
        std::initializer_list<size_t> path;
        const char* markup;
    } cases[] = {
        {"<section><para>Press <interface>Next</interface> to go on.</para></section>",
         {0},
         "Press <b>Next</b> to go on.<vpad height='2pt'/>"},
        {"<section><emphasis role=\"bold\">x</emphasis></section>", {0}, "<b>x</b>"},
        {"<section><emphasis>x</emphasis></section>", {0}, "<i>x</i>"},
        {"<section><link linkend=\"BASICS\">b</link></section>",
         {0},
         "<link url='BASICS'>b</link>"},
        {"<section><email>a@b.example</email></section>",
         {0},
         "<nobr><link url='mailto:a@b.example'>a@b.example</link></nobr>"},
        {"<article><itemizedlist><listitem override=\"page\">x</listitem></itemizedlist></article>",
         {0, 0},
         "<tr><td valign='top'><img src='bullet_page.png'/></td><td>x</td></tr>"},
    };
    for (const Case& c : cases) {
        auto help = Parse(c.help);
        const XmlElement* e = At(*help, c.path);
        EXPECT_EQ(Utf8(FXQHelp::Transform(*e, FXQHelp::FindRule(*rules, *e), *rules)), c.markup)
            << c.help;
    }
    // Every topic of the shipped help, through a browser over the shipped
    // files, turns into mark-up the text view takes.
    TestSupport::TempDir shipped;
    // Copied under the names the browser looks for, into a folder that then acts as the program
    // folder and so goes before the archive.
    const std::string r = shipped.Write("help-text.xml", SourceFile("help-text.xml"));
    const std::string h = shipped.Write("help.xml", SourceFile("help.xml"));
    posix_dir folder(shipped.Path());
    // Points at a local object, so the fixture's own folder is put back at the end of the test.
    where_.programFolder = &folder;
    FXQHelpBrowser* b = makeBrowser();
    ASSERT_TRUE(b->getRoot());
    auto* view = new FXQTextView(root_, nullptr, 0, 0);
    int topics = 0;
    std::function<void(const FXQBrowserItem*)> walk = [&](const FXQBrowserItem* item) {
        // The root is counted too, since the walk begins with it.
        ++topics;
        // The result of setText() tells whether the view took the mark-up; on failure the message
        // names the topic.
        EXPECT_TRUE(view->setText(b->transform(item))) << Utf8(b->getItemText(item));
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(item, 1));
        // Goes into every topic without asking for sub-topics first, as one without any just ends
        // the loop at once.
        for (; it && it->hasMore(); it->next()) {
            const auto* c = static_cast<const FXQHelpItem*>(it->current());
            if (c->isTopic()) walk(c);
        }
    };
    walk(b->getRoot());
    // The home page, two subjects, the backup and restore topics, the
    // clone wizard's section with a topic for each of its pages.
    EXPECT_EQ(topics, 23);
    EXPECT_EQ(TextOf(*b, b->findByNumber(100009)), "Backing up a disk");
    EXPECT_EQ(TextOf(*b, b->findByNumber(100802)), "Clone mode");
    // Deleted by hand, as the view was made directly under the root window and not handed to
    // keep().
    delete view;
    b->Release();
    where_.programFolder = folder_.get();
}

}  // namespace

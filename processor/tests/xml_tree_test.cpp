/*
 * Builds small element trees by hand and checks how texts interleave with children, what a removed
 * child and a cloned document keep, how attributes turn into numbers, and how a very deep tree is
 * destroyed. E makes a detached element, AppendChild takes it over and returns a plain pointer
 * that the later checks use. The tests share no state.
 */
#include <gtest/gtest.h>

#include "processor/xml.h"

using namespace Processor;

namespace {

std::unique_ptr<XmlElement> E(const char* name) {
    return std::make_unique<XmlElement>(name);
}

// A parent holds one text more than it has children: texts[i] stands before child i, and the last
// text follows the last child.
TEST(XmlTree, ChildrenAndTexts) {
    XmlElement a("a");
    EXPECT_EQ(a.texts.size(), 1u);
    a.texts[0] = u"t0";
    XmlElement* b = a.AppendChild(E("b"));
    a.texts.back() = u"t1";
    XmlElement* c = a.AppendChild(E("c"));
    a.texts.back() = u"t2";
    EXPECT_EQ(b->parent, &a);
    EXPECT_EQ(a.texts, (std::vector<std::u16string>{u"t0", u"t1", u"t2"}));

    // The new child gets an empty text before it; t1 now follows it.
    XmlElement* x = a.InsertChild(1, E("x"));
    EXPECT_EQ(a.children[1].get(), x);
    EXPECT_EQ(a.texts, (std::vector<std::u16string>{u"t0", u"", u"t1", u"t2"}));

    // Removing joins the texts around the child and hands it back.
    std::unique_ptr<XmlElement> taken = a.RemoveChild(c);
    ASSERT_EQ(taken.get(), c);
    EXPECT_EQ(taken->parent, &a);
    EXPECT_EQ(a.texts, (std::vector<std::u16string>{u"t0", u"", u"t1t2"}));
    // taken still owns c, so the pointer is valid for this second try, which finds no such child
    // and gives null.
    EXPECT_EQ(a.RemoveChild(c), nullptr);
    EXPECT_EQ(a.FindChild("b"), b);
    EXPECT_EQ(a.FindChild("c"), nullptr);
}

TEST(XmlTree, DeepCopyIsIndependent) {
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(E("r"));
    root->SetAttribute("k", u"v");
    XmlElement* child = root->AppendChild(E("c"));
    child->AppendChild(E("g"));
    std::unique_ptr<XmlDocument> copy = doc.Clone();
    XmlElement* r2 = copy->Root();
    ASSERT_NE(r2, root);
    EXPECT_EQ(r2->parent, nullptr);
    EXPECT_EQ(r2->children[0]->parent, r2);
    EXPECT_EQ(r2->children[0]->children[0]->parent, r2->children[0].get());
    child->name = "changed";
    EXPECT_EQ(r2->children[0]->name, "c");
    EXPECT_FALSE(XmlDocument().Clone()->Root());
}

TEST(XmlTree, NumberAttributes) {
    // The default 5 equals none of the expected values, so the cases show that an empty or
    // non-numeric text gives 0 and only a missing attribute gives the default. Reading stops at
    // the first character that is no digit, as in +7x, and a number too large for the type ends at
    // its limit.
    struct Case {
        const char* text;
        uint32_t u;
        int32_t s;
    } cases[] = {
        {"42", 42, 42},
        {"  +7x", 7, 7},
        {"-1", 0xFFFFFFFFu, -1},
        {"abc", 0, 0},
        {"", 0, 0},
        {"99999999999", 0xFFFFFFFFu, INT32_MAX},
        {"-99999999999", 0xFFFFFFFFu, INT32_MIN},
        {"\t12", 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XmlElement e("e");
        e.SetAttributeNarrow("n", c.text);
        EXPECT_EQ(e.GetAttributeUnsigned("n", 5), c.u);
        EXPECT_EQ(e.GetAttributeSigned("n", 5), c.s);
    }
    XmlElement e("e");
    EXPECT_EQ(e.GetAttributeUnsigned("missing", 5), 5u);
    EXPECT_EQ(e.GetAttributeSigned("missing", -5), -5);
    e.SetAttributeSigned("s", -12);
    // Above INT32_MAX: treated as signed it would come out as -294967296.
    e.SetAttributeUnsigned("u", 4000000000u);
    EXPECT_EQ(e.GetAttribute("s"), u"-12");
    EXPECT_EQ(e.GetAttribute("u"), u"4000000000");
    e.SetAttributeNarrow("b", "\xE9");
    EXPECT_EQ(e.GetAttribute("b"), u"\u00e9");
    EXPECT_EQ(e.GetAttributeNarrow("b"), "\xE9");
    EXPECT_EQ(e.GetAttributeNarrow("none", "dflt"), "dflt");
}

TEST(XmlTree, DeepTreeIsDestroyedWithoutRecursion) {
    auto root = E("r");
    XmlElement* at = root.get();
    for (int i = 0; i < 200000; ++i) at = at->AppendChild(E("e"));
    root.reset();  // would overflow the stack if destruction recursed per level
    SUCCEED();
}

}  // namespace

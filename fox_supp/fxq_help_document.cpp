/*
 * Finds help files, picks the mark-up rule for each element, turns an element into page text, and
 * offers the same elements as a browsable tree. Loading goes through OpenHelpFile and
 * LoadHelpDocument; a page goes through FXQHelpBrowser::transform into Transform, which recurses
 * over the children and asks FindRule about each. Items and iterators hold bare pointers into the
 * two documents, so both documents must stay in place while items are questioned. Rules have to be
 * loaded before an item is made, because its constructor resolves the rule once and keeps it. The
 * tree pictures are shared by all help browsers and counted by g_helpBrowsers.
 */
#include "fox_supp/fxq_help_document.h"

#include <memory>

#include "file/resource_archive.h"
#include "fox_supp/fxq_file_icons.h"
#include "processor/catalogue.h"
#include "processor/resources/storage_folder.h"
#include "processor/resources/xml_file.h"
#include "processor/string.h"
#include "resources/help_pictures.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"

namespace FXQHelp {
namespace {

// Kept as a bare pointer, so the structure must live as long as it is set here. Null means the
// default places.
const Locations* g_locations = nullptr;

std::string Narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t u : text) out.push_back(static_cast<char>(u & 0xFF));
    return out;
}

// Only the exact text "1" counts; "true" or "yes" reads as unset, and so does a null rule.
bool Flag(const XmlElement* rule, const char* attribute) {
    return rule && rule->GetAttribute(attribute) == u"1";
}

}  // namespace

// Scans the root's children in document order, so the first of two tags with the same name wins. A
// tag without a name attribute is passed over.
const XmlElement* FindRuleByName(const XmlDocument& rules, const std::string& name) {
    const XmlElement* root = rules.Root();
    if (!root) return nullptr;
    for (const auto& child : root->children)
        if (child->name == "tag" && child->HasAttribute("name") &&
            child->GetAttributeNarrow("name") == name)
            return child.get();
    return nullptr;
}

const XmlElement* MatchCase(const XmlElement& sw, const XmlElement& element) {
    std::string by = sw.GetAttributeNarrow("by");
    const XmlElement* subject = &element;
    if (by == "owner-attribute") {
        by = "attribute";
        // Only the element being read changes; the lookup below is shared. With
        // by="owner-attribute" and name="kind", the parent's kind is compared with the cases.
        subject = element.parent;
        if (!subject) return nullptr;
    }
    if (by == "attribute") {
        const std::string name = sw.GetAttributeNarrow("name");
        if (name.empty()) return nullptr;
        const std::u16string value = subject->GetAttribute(name);
        // An element whose attribute is empty selects no case, and FindRule then stays with the
        // rule it has reached.
        if (value.empty()) return nullptr;
        for (const auto& c : sw.children) {
            const std::u16string v = c->GetAttribute("value");
            if (v == value) return c.get();
            if (value == u"$empty" && v.empty()) return c.get();
        }
        return nullptr;
    }
    if (by == "owner") {
        if (!element.parent) return nullptr;
        // Here the cases are compared with the parent's element name, so one element can be marked
        // up differently inside different owners.
        const std::u16string owner = Processor::Widen(element.parent->name);
        for (const auto& c : sw.children)
            if (c->GetAttribute("value") == owner) return c.get();
        return nullptr;
    }
    return nullptr;
}

const XmlElement* FindRule(const XmlDocument& rules, const XmlElement& element) {
    const XmlElement* rule = FindRuleByName(rules, element.name);
    // Each step goes one level down the rule document, so this ends.
    while (rule) {
        const XmlElement* sw = rule->FindChild("switch");
        if (!sw) break;
        const XmlElement* picked = MatchCase(*sw, element);
        // No case fits: the rule that holds the switch applies with its own attributes.
        if (!picked) break;
        // Nothing is inherited from the outer rule. If the tag has block="1" and the picked case
        // does not repeat it, the element is not a block.
        rule = picked;
    }
    return rule;
}

// One pass with two states: outside a placeholder characters are copied, inside they are collected
// until the closing dollar sign. For "[$attribute:to$]" and to="x", name becomes "attribute",
// argument becomes "to", and the result is "[x]". Output is written only at the closing sign, so
// an unclosed placeholder adds nothing.
std::u16string Expand(const std::u16string& pattern, const XmlElement& element) {
    std::u16string out;
    bool inside = false;
    bool onArgument = false;
    std::u16string name, argument;
    for (char16_t u : pattern) {
        if (!inside) {
            if (u == u'$') {
                inside = true;
                onArgument = false;
                name.clear();
                argument.clear();
            } else {
                out.push_back(u);
            }
            continue;
        }
        if (u == u':') {
            onArgument = true;
        } else if (u != u'$') {
            (onArgument ? argument : name).push_back(u);
        } else {
            inside = false;
            if (name.empty())
                out.push_back(u'$');
            else if (name == u"attribute") {
                const std::string key = Narrow(argument);
                // Presence decides, not content: an attribute that is there but empty yields
                // nothing, while an absent one yields its own name.
                out += element.HasAttribute(key) ? element.GetAttribute(key) : argument;
            } else if (name == u"text") {
                if (!element.texts.empty()) out += element.texts[0];
            } else {
                out += name;
            }
        }
    }
    return out;
}

// Text and children interleave: texts[0] stands before the first child and texts[i + 1] follows
// child i. Each text is held in pending until the next child's rule is known, since a block child
// takes one blank off the text on either side. For "see ", a block, " now", the pieces written are
// "see", the block's mark-up and "now".
std::u16string Transform(const XmlElement& element, const XmlElement* rule,
                         const XmlDocument& rules) {
    std::u16string out;
    const std::u16string id = element.GetAttribute("id");
    const bool anchor = !id.empty();
    if (anchor) out += u"<anchor id=\"" + id + u"\">";
    if (rule) out += Expand(rule->GetAttribute("before"), element);
    std::u16string pending = element.texts.empty() ? std::u16string() : element.texts[0];
    for (size_t i = 0; i < element.children.size(); ++i) {
        const XmlElement& child = *element.children[i];
        const XmlElement* childRule = FindRule(rules, child);
        const bool block = Flag(childRule, "block");
        if (block && !pending.empty() && pending.back() == u' ') pending.pop_back();
        out += pending;
        // A child with no rule is left out with all its content, and so is a topic, which has its
        // own page. The text around either is still written.
        if (childRule && !Flag(childRule, "context")) out += Transform(child, childRule, rules);
        pending = i + 1 < element.texts.size() ? element.texts[i + 1] : std::u16string();
        if (block && !pending.empty() && pending.front() == u' ') pending.erase(0, 1);
    }
    out += pending;
    if (anchor) out += u"</anchor>";
    if (rule) out += Expand(rule->GetAttribute("after"), element);
    return out;
}

void SetLocationsForTests(const Locations* locations) {
    g_locations = locations;
}

si_file* OpenHelpFile(const std::u16string& name) {
    if (name.empty()) return nullptr;
    si_file* file = nullptr;
    if (g_locations) {
        if (g_locations->programFolder) {
            file = g_locations->programFolder->OpenFile(name.c_str(), false);
            // A miss in the folder is an ordinary outcome, so the error state is reset before the
            // archive is tried.
            g_locations->programFolder->ResetError();
        }
        if (!file && g_locations->archive) {
            file = g_locations->archive->OpenFile(name.c_str(), false);
            g_locations->archive->ResetError();
        }
        // Once locations are set, the default places are not consulted, even when neither location
        // has the file.
        return file;
    }
    // The folder object is deleted on return while the opened file goes to the caller; the archive
    // below is only borrowed.
    std::unique_ptr<rio_dir> own(Processor::ExecutableDir());
    if (own) file = own->OpenFile(name.c_str(), false);
    if (!file) {
        zip_file* archive = ResourceArchive();
        if (archive) {
            file = archive->OpenFile(name.c_str(), false);
            archive->ResetError();
        }
    }
    return file;
}

bool LoadHelpDocument(const std::u16string& name, XmlDocument& document) {
    // Cleared before the search, so a missing file cannot leave the previous content behind. The
    // second clear drops whatever a failed parse had already built.
    document.Clear();
    std::unique_ptr<si_file> file(OpenHelpFile(name));
    if (!file) return false;
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(document, file.get(), line, column)) {
        document.Clear();
        return false;
    }
    return document.Root() != nullptr;
}

}  // namespace FXQHelp

// --- items ---

FXQHelpItem::FXQHelpItem(const Processor::XmlElement* element, const Processor::XmlDocument* rules)
    : element_(element), rule_(FXQHelp::FindRule(*rules, *element)), rules_(rules) {}

// Elements are compared by address, so equal elements of two separately loaded documents are
// unrelated. A grandchild gives 0, as only the direct parent is looked at.
int32_t FXQHelpItem::getRelation(const FXQBrowserItem* other) const {
    const auto* o = dynamic_cast<const FXQHelpBrowserItem*>(other);
    if (!o) return 0;
    if (o->getElement() == element_) return 1;
    if (o->getElement() && o->getElement()->parent == element_) return 2;
    return 0;
}

// The answer is worked out once and kept in two bits; neither bit set means not asked yet. It uses
// the rule after switches, so two elements of one name can differ.
bool FXQHelpItem::isTopic() const {
    if (flags_ & TopicYes) return true;
    if (flags_ & TopicNo) return false;
    const bool topic = rule_ && rule_->GetAttribute("context") == u"1";
    flags_ |= topic ? TopicYes : TopicNo;
    return topic;
}

bool FXQHelpItem::hasSubTopics() const {
    if (flags_ & SubTopicsYes) return true;
    if (flags_ & SubTopicsNo) return false;
    // An item that is not a topic has no sub-topics, whatever its children are.
    if (!isTopic() || !rules_->Root()) {
        flags_ |= SubTopicsNo;
        return false;
    }
    for (const auto& child : element_->children) {
        if (child->name == element_->name) return true;
        // Children are judged by the rule found by name, without resolving its switches.
        const Processor::XmlElement* rule = FXQHelp::FindRuleByName(*rules_, child->name);
        if (rule && rule->GetAttribute("context") == u"1") {
            flags_ |= SubTopicsYes;
            return true;
        }
    }
    flags_ |= SubTopicsNo;
    return false;
}

std::u16string FXQHelpItem::getContextId() const {
    return element_->GetAttribute("id");
}

// --- iterator ---

FXQHelpIterator::FXQHelpIterator(const FXQHelpItem* parent, const Processor::XmlDocument* rules)
    : FXQBrowserIterator(parent, nullptr), element_(parent->getElement()), rules_(rules) {}

void FXQHelpIterator::next() {
    // The index moves before the base steps, so anything the base asks through hasOwnChild during
    // its step is answered for the new position. It stops at the number of children.
    if (at_ < element_->children.size()) ++at_;
    FXQBrowserIterator::next();
}

bool FXQHelpIterator::firstOwn() {
    at_ = 0;
    return !element_->children.empty();
}

bool FXQHelpIterator::hasOwnChild() {
    return at_ < element_->children.size();
}

void FXQHelpIterator::computeCurrent() {
    if (walkingOwn() && at_ < element_->children.size())
        cacheCurrent(new FXQHelpItem(element_->children[at_].get(), rules_));
    else
        FXQBrowserIterator::computeCurrent();
}

// --- pictures ---

namespace {

// The three pictures (closed book, open book, page), made on first use and
// released with the last help browser; each with its first state alone for
// the tree's items, which draw an icon whole. GUI thread only.
FXIcon* g_pictures[3] = {};
FXIcon* g_singles[3] = {};
uint32_t g_helpBrowsers = 0;
constexpr uint32_t kPictureOptions = ICON_THREE_STATES;
constexpr FXColor kPictureClear = 0xFF000000u;

// Makes the strip and its single-state version together on first use, so the two arrays are filled
// in step. Returns null while there is no application object.
FXIcon* HelpPicture(size_t index) {
    FXIcon*& p = g_pictures[index];
    FXApp* app = FXApp::instance();
    if (!p && app) {
        const HelpPictures::Png& png = HelpPictures::kPictures[index];
        p = new FXPNGIcon(app, png.data, png.size, kPictureClear, kPictureOptions);
        FXIcon* one = new FXPNGIcon(app, png.data, png.size, kPictureClear, 0);
        // The width is that of one state, so a strip 16 wide and 48 high is cut to its top 16 by
        // 16.
        one->crop(0, 0, one->getWidth(), one->getWidth());
        g_singles[index] = one;
        FXQFileIcons::pairSingle(p, one);
    }
    return p;
}

// The pairing is undone first, while the strip's pointer is still valid as a key. Slots are set to
// null afterwards, so a browser opened later makes the pictures anew.
void ReleaseHelpPictures() {
    for (size_t i = 0; i < 3; ++i) {
        if (g_pictures[i]) FXQFileIcons::pairSingle(g_pictures[i], nullptr);
        for (FXIcon** p : {&g_pictures[i], &g_singles[i]}) {
            if (!*p) continue;
            if (FXApp* app = (*p)->getApp())
                app->releaseResource(*p);
            else
                delete *p;
            *p = nullptr;
        }
    }
}

}  // namespace

FXIcon* FXQHelpBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t kind) {
    const auto* h = dynamic_cast<const FXQHelpItem*>(item);
    if (!h) return FXQBrowser::getItemIcon(item, kind);
    // An item with sub-topics gets picture 0 here and 1 when open; a plain page gets 2 in both
    // cases. Items of other kinds are left to the base.
    return HelpPicture(h->hasSubTopics() ? 0 : 2);
}

FXIcon* FXQHelpBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind) {
    const auto* h = dynamic_cast<const FXQHelpItem*>(item);
    if (!h) return FXQBrowser::getItemOpenIcon(item, kind);
    return HelpPicture(h->hasSubTopics() ? 1 : 2);
}

// --- browser ---

FXQHelpBrowser::FXQHelpBrowser(FXQorvaneApp* app, Processor::XmlDocument* help) : FXQBrowser(app) {
    ++g_helpBrowsers;
    // The results of both loads are ignored: without rules every item simply has a null rule, and
    // without a help root no root item is set.
    FXQHelp::LoadHelpDocument(u"help-text.xml", rules_);
    if (help) {
        help_ = help;
    } else {
        help_ = new Processor::XmlDocument;
        ownsHelp_ = true;
        FXQHelp::LoadHelpDocument(u"help.xml", *help_);
    }
    if (help_->Root()) {
        FXQHelpItem root(help_->Root(), &rules_);
        setRoot(&root);
        // A new window shows the home page until a topic is opened.
        setCurrentItem(&root, false);
    }
}

// The base deletes its items later; they never look at their elements when
// they go.
FXQHelpBrowser::~FXQHelpBrowser() {
    // A document passed in by the caller stays the caller's.
    if (ownsHelp_) delete help_;
    if (--g_helpBrowsers == 0) ReleaseHelpPictures();
}

FXQBrowser::iterator* FXQHelpBrowser::newIterator(const FXQBrowserItem* item, const DelegateTable*,
                                                  uint32_t) {
    // Null for an item that is not a help item; findIn treats that as nothing to search.
    const auto* h = dynamic_cast<const FXQHelpItem*>(item);
    if (!h) return nullptr;
    return new FXQHelpIterator(h, &rules_);
}

FXString FXQHelpBrowser::getItemText(const FXQBrowserItem* item) {
    const auto* h = dynamic_cast<const FXQHelpItem*>(item);
    if (!h) return FXQBrowser::getItemText(item);
    std::u16string title;
    if (const Processor::XmlElement* rule = h->getRule()) {
        // The rule may name another child element as the title; without that attribute, "title" is
        // used. Only the child's own texts are joined, so words inside nested elements are not
        // part of the title.
        const std::string name = rule->GetAttributeNarrow("title", "title");
        if (const Processor::XmlElement* t = h->getElement()->FindChild(name))
            for (const auto& s : t->texts) title += s;
    }
    if (title.empty()) {
        // An item with no rule, no title element or an empty title gets the program's message
        // text, and the fixed word if that is empty too.
        const char16_t* text = Processor::MessageText(1956);
        title = text && *text ? text : u"untitled";
    }
    return FXString(title.c_str());
}

FXQHelpItem* FXQHelpBrowser::makeHelpItem(const Processor::XmlElement* element) const {
    return new FXQHelpItem(element, &rules_);
}

FXQBrowserItem* FXQHelpBrowser::findIn(const FXQBrowserItem* parent, const std::u16string& id,
                                       int depth) {
    // The reader refuses deeper documents; this only guards the stack.
    if (depth > 300) return nullptr;
    std::unique_ptr<iterator> it(createChildIterator(parent, 0));
    if (!it) return nullptr;
    for (it->first(); it->hasMore(); it->next()) {
        const auto* child = dynamic_cast<const FXQHelpItem*>(it->current());
        if (!child) continue;
        // Tested before going deeper, so a parent wins over its descendants. A clone is returned
        // because the current item belongs to the iterator, which is deleted on return.
        if (child->getContextId() == id) return child->clone();
        if (child->hasSubTopics())
            if (FXQBrowserItem* hit = findIn(child, id, depth + 1)) return hit;
    }
    return nullptr;
}

// The search starts with the root's children, so the root's own id is not matched. The caller owns
// the result.
FXQBrowserItem* FXQHelpBrowser::findById(const std::u16string& id) {
    if (!getRoot()) return nullptr;
    return findIn(getRoot(), id, 0);
}

FXQBrowserItem* FXQHelpBrowser::findByNumber(uint32_t topic) {
    if (!getRoot()) return nullptr;
    if (topic == 0) return getRoot()->clone();
    // Topic 12 is looked up as "ID:12".
    return findById(u"ID:" + Processor::Widen(std::to_string(topic)));
}

FXString FXQHelpBrowser::transform(const FXQBrowserItem* item) const {
    const auto* h = dynamic_cast<const FXQHelpBrowserItem*>(item);
    // An item that is not a help item, or null, gives an empty page.
    if (!h || !h->getElement()) return FXString();
    return FXString(FXQHelp::Transform(*h->getElement(), h->getRule(), rules_).c_str());
}

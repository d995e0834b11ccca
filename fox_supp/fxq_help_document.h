// The program's help: one XML document ("help.xml") whose elements are
// turned, page by page as they are shown, into mark-up by a second XML
// document ("help-text.xml") holding one rule per element name.
//
// A rule is a `tag` child of the rule document's root:
//   name     element name it applies to (exact, case-sensitive)
//   context  "1": elements of this name are topics (own page, contents entry)
//   title    child element whose text is a topic's title (default "title")
//   block    "1": the element is a block; text beside it loses one blank
//   before / after   mark-up around the content, with placeholders
// Its first `switch` child (by "attribute", "owner" or "owner-attribute",
// with `name`) picks one of its children by `value`; the picked case
// replaces the rule entirely and may switch again.
//
// Placeholders: "$text$" the element's first text, "$attribute:N$" its
// attribute N (or N itself when absent), "$$" a dollar sign, "$w$" w.
//
// Both documents are looked for in the request's own data, then in the
// program's folder, then in the resource archive: never in the working
// folder, since a "help.xml" wherever the program was started from would
// replace the shipped help and bring its own links and verbs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"
#include "processor/xml.h"
#include "toolkit/fx_string.h"

class i_dir;
class si_file;

namespace FXQHelp {

using Processor::XmlDocument;
using Processor::XmlElement;

// The rule of an element after its switches are resolved; null when the
// rule document has no root or no rule names the element.
const XmlElement* FindRule(const XmlDocument& rules, const XmlElement& element);
// The rule found by name alone, switches not applied.
const XmlElement* FindRuleByName(const XmlDocument& rules, const std::string& name);
// The case of a switch that the element selects; null when none does.
const XmlElement* MatchCase(const XmlElement& sw, const XmlElement& element);
// A before or after template with its placeholders filled from element.
std::u16string Expand(const std::u16string& pattern, const XmlElement& element);
// The page mark-up of element with its rule (or none): anchor start,
// before, content, anchor end, after.
std::u16string Transform(const XmlElement& element, const XmlElement* rule,
                         const XmlDocument& rules);

// Where help files are looked for. The program folder defaults to the
// folder of the program file and the archive to the program's resource
// archive; tests point both elsewhere.
struct Locations {
    i_dir* programFolder = nullptr;  // not owned
    i_dir* archive = nullptr;        // not owned
};
void SetLocationsForTests(const Locations* locations);
// The file of that name in the program's folder, else in the resource
// archive; null when neither has it. The caller deletes it.
si_file* OpenHelpFile(const std::u16string& name);
// Parses the file found by OpenHelpFile into document; false (document
// without root) when there is none or it does not parse.
bool LoadHelpDocument(const std::u16string& name, XmlDocument& document);

}  // namespace FXQHelp

// An item of a help browser: an element of the help document. The base
// answers no to every help question.
class FXQHelpBrowserItem : public FXQBrowserItem {
public:
    virtual bool isTopic() const { return false; }
    virtual const Processor::XmlElement* getElement() const = 0;
    virtual const Processor::XmlElement* getRule() const = 0;
    virtual std::u16string getContextId() const = 0;
};

class FXQHelpItem : public FXQHelpBrowserItem {
public:
    FXQHelpItem(const Processor::XmlElement* element, const Processor::XmlDocument* rules);
    FXQHelpItem(const FXQHelpItem&) = default;

    // 1 the same element, 2 the other's element is a direct child of this one.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQHelpItem(*this); }
    bool isContainer() const override { return hasSubTopics(); }
    bool hasSubTopics() const;
    bool isTopic() const override;
    const Processor::XmlElement* getElement() const override { return element_; }
    const Processor::XmlElement* getRule() const override { return rule_; }
    std::u16string getContextId() const override;
    const Processor::XmlDocument* getRules() const { return rules_; }

private:
    enum : uint32_t { SubTopicsYes = 1, SubTopicsNo = 2, TopicYes = 4, TopicNo = 8 };
    const Processor::XmlElement* element_;
    const Processor::XmlElement* rule_;
    const Processor::XmlDocument* rules_;
    mutable uint32_t flags_ = 0;
};

// Every child element of an element, in document order, as help items.
class FXQHelpIterator : public FXQBrowserIterator {
public:
    FXQHelpIterator(const FXQHelpItem* parent, const Processor::XmlDocument* rules);
    void next() override;

protected:
    bool firstOwn() override;
    bool hasOwnChild() override;
    void computeCurrent() override;

private:
    const Processor::XmlElement* element_;
    const Processor::XmlDocument* rules_;
    size_t at_ = 0;
};

class FXQHelpBrowser : public FXQBrowser {
public:
    // Loads the rules; loads "help.xml" too when no document is given (then
    // owns it).
    FXQHelpBrowser(FXQorvaneApp* app, Processor::XmlDocument* help);
    ~FXQHelpBrowser() override;

    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXString getItemText(const FXQBrowserItem* item) override;
    FXString getDisplayText(const FXQBrowserItem* item) override { return getItemText(item); }
    // A topic with sub-topics: a closed book, an open book when open; any
    // other item: a page with a question mark. Built-in strips of three
    // 16-pixel states, shared by every help browser.
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t kind) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind) override;

    FXQHelpItem* makeHelpItem(const Processor::XmlElement* element) const;
    // A new copy of the first item (depth first, into items with sub-topics
    // only) whose id is id; null when none.
    FXQBrowserItem* findById(const std::u16string& id);
    // 0: the root; n: the item of id "ID:n".
    FXQBrowserItem* findByNumber(uint32_t topic);
    FXString transform(const FXQBrowserItem* item) const;

    const Processor::XmlDocument& rules() const { return rules_; }
    const Processor::XmlDocument* help() const { return help_; }
    void setTextView(FXWindow* view) { textView_ = view; }
    FXWindow* getTextView() const { return textView_; }

private:
    FXQBrowserItem* findIn(const FXQBrowserItem* parent, const std::u16string& id, int depth);

    Processor::XmlDocument rules_;
    Processor::XmlDocument* help_ = nullptr;
    bool ownsHelp_ = false;
    FXWindow* textView_ = nullptr;
};

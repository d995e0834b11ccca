/*
 * Walks a "uxml:menu" element and makes the matching menu widgets as it goes. createMenu() calls
 * itself for each submenu: it first makes a pane through a title or a cascade, then fills that
 * pane from the child's own children. Commands are wired to the verb processor's core with the
 * verb's id as selector, so no handler is needed here. The creator itself holds only pointers and
 * can go once the widgets are made.
 */
#include "fox_supp/fxq_xml_menu.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_shell_window.h"
#include "fox_supp/fxq_verbs.h"
#include "fox_supp/fxq_xml_ui.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_cascade.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menu_title.h"
#include "toolkit/fx_menubar.h"
#include "toolkit/fx_popup.h"

namespace {

constexpr uint32_t kIconOptions = 0x208;
constexpr uint32_t kIconColour = 0xff000000u;

}  // namespace

// Gives null without an application, for an empty name, or when the created object is no FXIcon;
// the menu makers pass that null on as "no icon".
FXIcon* FXQXMLCreator::loadIcon(const FXString& name, uint32_t options, uint32_t colour) {
    if (!app_ || name.empty()) return nullptr;
    return dynamic_cast<FXIcon*>(app_->createIcon(name, options, colour, 1, nullptr));
}

FXQXMLMenuCreator::FXQXMLMenuCreator(FXWindow* window, FXQVerbProcessor* verbs)
    : FXQXMLCreator(window ? dynamic_cast<FXQorvaneApp*>(window->getApp()) : nullptr, verbs),
      window_(window) {}

// The creator lives only for this call. The type of the target decides how the outermost submenus
// look: titles in an FXMenubar, cascades anywhere else.
bool FXQXMLMenuCreator::loadMenu(FXWindow* target, FXWindow* window, FXQVerbProcessor* verbs,
                                 const Processor::XmlElement* container) {
    FXQXMLMenuCreator creator(window, verbs);
    return creator.createMenu(target, container, dynamic_cast<FXMenubar*>(target) != nullptr);
}

FXMenuPane* FXQXMLMenuCreator::paneOf(FXWindow* window) {
    return FXQShellWindow::popupPaneOf(window);
}

// A title attribute wins even when it is empty; only without one is the first "title" child read,
// whatever its type.
FXString FXQXMLMenuCreator::readTitle(const Processor::XmlElement* element) {
    if (!element) return FXString();
    if (element->HasAttribute("title")) return attributeString(element, "title");
    if (const Processor::XmlElement* t = childElement(element, "title")) return elementText(t);
    return FXString();
}

FXIcon* FXQXMLMenuCreator::readIcon(const Processor::XmlElement* element, int32_t size) {
    static const char16_t* const kSizes[3] = {u"small", u"medium", u"large"};
    if (size < 0 || size > 2) return nullptr;
    // A missing icon element needs no test of its own, because attributeText() turns null into an
    // empty string and the next test returns.
    const Processor::XmlElement* icon =
        findChildElement(element, "uxml:icon", "type", kSizes[size]);
    const std::string href = attributeText(icon, "href");
    if (href.empty()) return nullptr;
    return loadIcon(FXString::fromNarrow(href.c_str(), nullptr), kIconOptions, kIconColour);
}

bool FXQXMLMenuCreator::createMenu(FXWindow* target, const Processor::XmlElement* element,
                                   bool inMenubar) {
    if (!element || element->name != "uxml:menu" || !target) return false;
    // Starting with true drops a leading separator. The children separator, item, separator,
    // separator, item give item, separator, item; a single separator at the end is kept.
    bool lastWasSeparator = true;
    for (const auto& child : element->children) {
        const Processor::XmlElement* c = child.get();
        if (c->name == "uxml:menu") {
            if (c->HasAttribute("standard")) {
                // A known standard entry gives the target back; the child's
                // own children then go into the same target.
                FXWindow* into = createStandard(target, attributeText(c, "standard"));
                // An unknown standard value gives null, so the whole child is skipped and the
                // separator state stays as it was. Deeper levels always pass false, as titles
                // belong only directly in the bar.
                if (into && createMenu(into, c, false)) lastWasSeparator = false;
                continue;
            }
            FXMenuPane* pane = inMenubar ? createTitle(target, c) : createCascade(target, c);
            if (pane && createMenu(pane, c, false)) lastWasSeparator = false;
        } else if (c->name == "uxml:item") {
            if (c->HasAttribute("standard"))
                createStandard(target, attributeText(c, "standard"));
            else
                createCommand(target, c);
            lastWasSeparator = false;
        } else if (c->name == "separator") {
            if (!lastWasSeparator) {
                createSeparator(target);
                lastWasSeparator = true;
            }
        }
    }
    return true;
}

FXMenuPane* FXQXMLMenuCreator::createTitle(FXWindow* target, const Processor::XmlElement* element) {
    // The pane is a child of the window, while the title that opens it is a child of the bar.
    auto* pane = new FXMenuPane(window_);
    new FXMenuTitle(target, readTitle(element), nullptr, pane, kTitleOptions);
    return pane;
}

FXMenuPane* FXQXMLMenuCreator::createCascade(FXWindow* target,
                                             const Processor::XmlElement* element) {
    // The target's pane is looked up before anything is made, so a target without one leaves no
    // unattached pane behind.
    FXMenuPane* into = paneOf(target);
    if (!into) return nullptr;
    auto* pane = new FXMenuPane(window_);
    new FXMenuCascade(into, readTitle(element), readIcon(element, 0), pane, kCascadeOptions);
    return pane;
}

void FXQXMLMenuCreator::createSeparator(FXWindow* target) {
    FXMenuPane* pane = paneOf(target);
    // The test for a first child keeps a separator from opening the pane, even if the caller's own
    // state would allow it.
    if (pane && pane->getFirst()) new FXMenuSeparator(pane);
}

// Only an FXQShellWindow can fill the standard entries. The target is returned so that
// createMenu() can add the child's own entries to it.
FXWindow* FXQXMLMenuCreator::createStandard(FXWindow* target, const std::string& value) {
    auto* shell = dynamic_cast<FXQShellWindow*>(window_);
    if (!shell) return nullptr;
    if (value == "toolbar") {
        shell->createMenuContainer(target, 0);
        return target;
    }
    if (value == "iconview") {
        shell->createMenuContainer(target, 1);
        return target;
    }
    return nullptr;
}

FXMenuCommand* FXQXMLMenuCreator::createCommand(FXWindow* target,
                                                const Processor::XmlElement* element) {
    FXMenuPane* pane = paneOf(target);
    if (!pane || !verbs_) return nullptr;
    const std::string verb = attributeText(element, "verb");
    const uint32_t selector = verbs_->GetVerbId(verb);
    // With flags "default, autohide" this gives 3, and the options become 0x34000000. The other
    // two named flags change nothing in a menu command.
    const uint32_t flags = attributeFlags(element, "flags", kFXQXMLCommandFlags, 4, 0);
    uint32_t options = kCommandOptions;
    if (flags & XMLITEM_DEFAULT) options |= kDefaultOptions;
    if (flags & XMLITEM_AUTOHIDE) options |= kAutohideOptions;
    auto* command = new FXMenuCommand(pane, readTitle(element), readIcon(element, 0),
                                      verbs_->getCore(), selector, options);
    const FXString help = attributeString(element, "help");
    command->setStatusHelp(help);
    // A tip attribute replaces the help text as the tip even when it is empty.
    command->setTipText(element->HasAttribute("tip") ? attributeString(element, "tip") : help);
    return command;
}

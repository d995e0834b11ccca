/*
 * Builds a shell window's menu bar, main menu, tool bars and task bar from an XML description. A
 * description is loaded from a stream, from a resource member or as a copy of the settings; each
 * load method then finds its named container directly under the root. Menus are passed to
 * FXQXMLMenuCreator, while tool bars and task bars share the recursive readContainer(), which
 * makes groups and hands records to the window's create methods. A container that is not found
 * gives false before any widget is made.
 */
#include "fox_supp/fxq_xml_ui_window.h"

#include <cstdio>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_shell_browser.h"
#include "fox_supp/fxq_xml_menu.h"
#include "fox_supp/fxq_xml_ui.h"
#include "processor/resources/resources.h"
#include "processor/resources/settings.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "toolkit/fx_popup.h"

namespace {

const Processor::XmlElement* Container(const Processor::XmlDocument* document, const char* element,
                                       const std::string& name) {
    if (!document || !document->Root()) return nullptr;
    std::u16string wide;
    // The cast to uint8_t keeps a byte above 0x7F from being sign-extended: 0xE9 must become
    // 0x00E9, not 0xFFE9, to match the attribute.
    for (char c : name) wide.push_back(char16_t(uint8_t(c)));
    return findChildElement(document->Root(), element, "name", wide);
}

}  // namespace

// The class has no message map of its own, so messages go on to the FXQShellWindow map.
FXIMPLEMENT_ABSTRACT(FXQXMLShellWindow, FXQShellWindow, nullptr, 0)

FXQXMLShellWindow::FXQXMLShellWindow(FXQorvaneApp* app, const FXString& title, uint32_t options,
                                     int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXQShellWindow(app, title, nullptr, nullptr, options, x, y, width, height, paddingLeft,
                     paddingRight, paddingTop, paddingBottom, spacingX, spacingY) {}

std::unique_ptr<Processor::XmlDocument> FXQXMLShellWindow::loadDescription(
    Processor::ByteSource* stream) {
    // Without a stream the caller gets its own copy of the settings document, or null when there
    // are no settings.
    if (!stream) {
        const Processor::XmlDocument* settings = Processor::Settings();
        return settings ? std::make_unique<Processor::XmlDocument>(*settings) : nullptr;
    }
    auto document = std::make_unique<Processor::XmlDocument>();
    int32_t line = 0, column = 0;
    // On a parse error the position goes to stderr and the partly read document is dropped, so
    // callers see either a complete document or null.
    if (Processor::ParseXmlStream(*document, *stream, line, column)) return document;
    std::fprintf(stderr, "Filed to read resource from line %d column%d\n", int(line), int(column));
    return nullptr;
}

std::unique_ptr<Processor::XmlDocument> FXQXMLShellWindow::loadDescription(const char* member) {
    std::vector<uint8_t> bytes;
    if (!member || !Processor::ReadResource(member, bytes)) return nullptr;
    // The source reads from the local bytes; that works because parsing is finished before this
    // method returns.
    Processor::MemoryByteSource source(bytes.data(), bytes.size());
    return loadDescription(&source);
}

bool FXQXMLShellWindow::loadMenubar(const Processor::XmlDocument* document,
                                    const std::string& name) {
    const Processor::XmlElement* container = Container(document, "uxml:menu", name);
    if (!container) return false;
    FXWindow* bar = createMenubarPanel();
    if (!bar) return false;
    const bool done = FXQXMLMenuCreator::loadMenu(bar, this, getVerbProcessor(), container);
    // In a bar that already exists on screen the new children have to be created here, and the
    // layout redone. Otherwise they are created together with the bar.
    if (bar->isCreated()) {
        for (FXWindow* c = bar->getFirst(); c; c = c->getNext())
            if (!c->isCreated()) c->create();
        bar->recalc();
    }
    return done;
}

bool FXQXMLShellWindow::loadDefaultMenu(const Processor::XmlDocument* document,
                                        const std::string& name) {
    const Processor::XmlElement* container = Container(document, "uxml:menu", name);
    if (!container) return false;
    // The main pane is reset only after the container is found, so a wrong name leaves the present
    // menu as it was.
    FXMenuPane* pane = resetMainPane();
    return FXQXMLMenuCreator::loadMenu(pane, this, getVerbProcessor(), container);
}

bool FXQXMLShellWindow::loadToolbar(const Processor::XmlDocument* document,
                                    const std::string& name) {
    const Processor::XmlElement* container = Container(document, "uxml:toolbar", name);
    // The outermost container makes no group itself; its nested containers do, as they arrive in
    // readContainer() without one.
    return container && readContainer(nullptr, container, true, Kind::Toolbar);
}

bool FXQXMLShellWindow::loadTaskbar(const Processor::XmlDocument* document,
                                    const std::string& name) {
    const Processor::XmlElement* container = Container(document, "uxml:taskbar", name);
    return container && readContainer(nullptr, container, true, Kind::Taskbar);
}

void FXQXMLShellWindow::hand(FXWindow* group, const FXQXMLItem& item, Kind kind) {
    if (kind == Kind::Toolbar)
        createToolbarButton(group, item);
    else
        createExplorerCommand(group, item);
}

// Reads one container and, by recursion, those inside it. The group is a copy of the caller's
// pointer, so choosing another one here affects only this container's children, and later siblings
// still go to the caller's group. Below the top, a plain container without a group gets a new tool
// bar or task group. A standard one makes a preview panel only for a task bar's "details"; other
// cases go on with a null group.
bool FXQXMLShellWindow::readContainer(FXWindow* group, const Processor::XmlElement* element,
                                      bool top, Kind kind) {
    const char* own = kind == Kind::Toolbar ? "uxml:toolbar" : "uxml:taskbar";
    if (!element || element->name != own) return false;
    const bool standard = element->HasAttribute("standard");
    if (!top) {
        if (!group) {
            if (kind == Kind::Toolbar) {
                if (!standard)
                    group = createToolbar(attributeString(element, "title"),
                                          attributeText(element, "name"));
            } else if (standard) {
                group = attributeText(element, "standard") == "details" ? createPreviewPanel(false)
                                                                        : nullptr;
            } else {
                group = createTaskbarGroup(attributeString(element, "title"),
                                           attributeText(element, "name"));
            }
        } else if (standard) {
            group = kind == Kind::Taskbar && attributeText(element, "standard") == "details"
                        ? createPreviewPanel(false)
                        : nullptr;
        } else {
            // A container inside a group only documents itself.
            FXQXMLItem dropped;
            // The record is read and then discarded, so the attributes of such a container have no
            // visible effect.
            FXQReadXMLItem(element, dropped);
            group = nullptr;
        }
    }
    // The state belongs to one container. The children separator, item, separator, separator, item
    // hand over item, separator, item.
    bool lastWasSeparator = true;
    for (const auto& child : element->children) {
        const Processor::XmlElement* c = child.get();
        if (c->name == own) {
            if (readContainer(group, c, false, kind)) lastWasSeparator = false;
        } else if (c->name == "uxml:item") {
            if (c->HasAttribute("standard")) {
                if (kind == Kind::Taskbar && attributeText(c, "standard") == "details")
                    createPreviewPanel(false);
            } else {
                // A fresh record for each child keeps one command's values out of the next.
                FXQXMLItem item;
                FXQReadXMLItem(c, item);
                hand(group, item, kind);
            }
            lastWasSeparator = false;
        } else if (c->name == "separator") {
            if (!lastWasSeparator) {
                // A record with an empty verb stands for a separator, so it takes the same way as
                // a command.
                hand(group, FXQXMLItem(), kind);
                lastWasSeparator = true;
            }
        }
    }
    return true;
}

void FXQXMLShellWindow::rebuildCategories() {
    // Without a description of category groups the items stay as placed.
    if (!categoryDescription()) return;
}

void FXQXMLShellWindow::refreshShell(uint32_t flags) {
    if (flags & SHELL_REFRESH_ITEMS) {
        // Categories come from a main view's items; this shell has none.
        if (getMainView()) rebuildCategories();
        // The root update is requested whether or not there is a main view.
        getDocument()->requestUpdate(FXQBrowser::UpdRoot);
    }
    // The base class gets the full flag word, including the items bit already handled above, so
    // its own refresh is not cut short.
    FXQShellWindow::refreshShell(flags);
}

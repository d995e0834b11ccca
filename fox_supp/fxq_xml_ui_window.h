// The shell window filled from the UI description: one loader that parses
// the description, and four readers that each look up one named container
// among the root's direct children and build their part of the window (the
// menu bar, the default pane of the items, the tool bars, the task bar
// groups). A command or separator that stands in no group (directly inside
// the named container, or below a container nested in a group) makes
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fox_supp/fxq_shell_window.h"
#include "processor/xml.h"

namespace Processor {
class ByteSource;
}

class FXQXMLShellWindow : public FXQShellWindow {
    FXDECLARE(FXQXMLShellWindow)
public:
    FXQXMLShellWindow(FXQorvaneApp* app, const FXString& title, uint32_t options, int32_t x = 0,
                      int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 0,
                      int32_t paddingRight = 0, int32_t paddingTop = 0, int32_t paddingBottom = 0,
                      int32_t spacingX = 0, int32_t spacingY = 0);

    // The parsed description; none when it does not parse (the reader's
    // line and column go to standard error). Without a stream: a copy of
    // the settings document, or none.
    static std::unique_ptr<Processor::XmlDocument> loadDescription(Processor::ByteSource* stream);
    // The description of the resource archive member of that name.
    static std::unique_ptr<Processor::XmlDocument> loadDescription(const char* member);
    static void freeDescription(std::unique_ptr<Processor::XmlDocument>& document) {
        document.reset();
    }

    bool loadMenubar(const Processor::XmlDocument* document, const std::string& name);
    bool loadDefaultMenu(const Processor::XmlDocument* document, const std::string& name);
    bool loadToolbar(const Processor::XmlDocument* document, const std::string& name);
    bool loadTaskbar(const Processor::XmlDocument* document, const std::string& name);

    // The description of category groups; none in this system.
    virtual const Processor::XmlDocument* categoryDescription() { return nullptr; }
    void rebuildCategories();
    // With SHELL_REFRESH_ITEMS the categories are made again (with a main
    // view) and the document has its views fill every item again, later
    // through the chore queue; then the shell's own refresh.
    void refreshShell(uint32_t flags) override;

private:
    enum class Kind { Toolbar, Taskbar };
    bool readContainer(FXWindow* group, const Processor::XmlElement* element, bool top, Kind kind);
    void hand(FXWindow* group, const FXQXMLItem& item, Kind kind);
};

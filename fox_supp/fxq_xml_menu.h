// Menus built straight from a "uxml:menu" container of the UI description:
// submenus become titles (in the menu bar) or cascades (in a pane), items
// become commands whose target is the verb processor's core and whose
// selector is the verb's id, so that the verb dispatch runs them and keeps
// their state. A menu never starts with a separator and never shows two in
// a row.
#pragma once

#include <cstdint>

#include "processor/xml.h"
#include "toolkit/fx_string.h"

class FXIcon;
class FXMenuCommand;
class FXMenuPane;
class FXQVerbProcessor;
class FXQorvaneApp;
class FXQShellWindow;
class FXWindow;

class FXQXMLCreator {
public:
    FXQXMLCreator(FXQorvaneApp* app, FXQVerbProcessor* verbs) : app_(app), verbs_(verbs) {}
    virtual ~FXQXMLCreator() = default;
    FXQXMLCreator(const FXQXMLCreator&) = delete;
    FXQXMLCreator& operator=(const FXQXMLCreator&) = delete;

    // An icon of the resource archive through the application's pictures.
    virtual FXIcon* loadIcon(const FXString& name, uint32_t options, uint32_t colour);

protected:
    FXQorvaneApp* app_;
    FXQVerbProcessor* verbs_;
};

class FXQXMLMenuCreator : public FXQXMLCreator {
public:
    // Option words of the made menu objects.
    static constexpr uint32_t kTitleOptions = 0x02000000;
    static constexpr uint32_t kCascadeOptions = 0x06000000;
    static constexpr uint32_t kCommandOptions = 0x04000000;
    static constexpr uint32_t kDefaultOptions = 0x10000000;
    static constexpr uint32_t kAutohideOptions = 0x20000000;

    FXQXMLMenuCreator(FXWindow* window, FXQVerbProcessor* verbs);

    // Builds the container's menus into the target (a menu bar, or a pane);
    // false for a missing container or one that is no "uxml:menu".
    static bool loadMenu(FXWindow* target, FXWindow* window, FXQVerbProcessor* verbs,
                         const Processor::XmlElement* container);

    bool createMenu(FXWindow* target, const Processor::XmlElement* element, bool inMenubar);
    FXMenuCommand* createCommand(FXWindow* target, const Processor::XmlElement* element);
    FXMenuPane* createTitle(FXWindow* target, const Processor::XmlElement* element);
    FXMenuPane* createCascade(FXWindow* target, const Processor::XmlElement* element);
    void createSeparator(FXWindow* target);
    FXWindow* createStandard(FXWindow* target, const std::string& value);

    static FXMenuPane* paneOf(FXWindow* window);
    static FXString readTitle(const Processor::XmlElement* element);
    // 0 small, 1 medium, 2 large.
    FXIcon* readIcon(const Processor::XmlElement* element, int32_t size);

private:
    FXWindow* window_;
};

// What a wizard is told about one of its pages: id, kind, banner texts and
// colour, flags, the page's class or item chain or nested wizard, help topic
// and texts, and the user data handed to the page once it exists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXMetaClass;
class FXObject;
class FXQWizardBaseItem;
class FXQWizardDialog;

// Page flags.
constexpr uint32_t WIZPAGE_EXTERIOR = 0x1;        // picture column instead of the banner
constexpr uint32_t WIZPAGE_KEEP = 0x2;            // hidden, not destroyed, when left
constexpr uint32_t WIZPAGE_GROUP_OPEN = 0x4;      // opens a page group
constexpr uint32_t WIZPAGE_GROUP_MEMBER = 0x8;    // belongs to the open group
constexpr uint32_t WIZPAGE_PROCEED = 0x10;        // Next reads "&Proceed"
constexpr uint32_t WIZPAGE_FINISH = 0x20;         // Next reads "&Finish"
constexpr uint32_t WIZPAGE_VERTICAL = 0x20000;    // items in a vertical frame
constexpr uint32_t WIZPAGE_ITEMS_LENT = 0x40000;  // the chain is not the dialog's
constexpr uint32_t WIZPAGE_KEEP_NEXT_TEXT = 0x100000;
constexpr uint32_t WIZPAGE_OWN_COLOUR = 0x200000;

// Page kinds.
enum : int32_t { WIZKIND_ITEMS = 0, WIZKIND_CLASS = 1, WIZKIND_NESTED = 2 };

// A handler a wizard attaches to a page: who hears what about which item.
struct FXQWizardPageHandler {
    FXObject* target = nullptr;
    uint32_t message = 0;
    FXObject* item = nullptr;
};

struct FXQWizardPageDesc {
    int32_t id = -1;
    int32_t kind = WIZKIND_ITEMS;
    // U+FFFF alone: ask the page.
    FXString title;
    FXString subtitle;
    uint32_t colour = 0xFFFFFFFFu;
    uint32_t colour2 = 0xFF000000u;
    uint32_t flags = 0;
    uint32_t param = 0;
    const FXMetaClass* pageClass = nullptr;
    // The chain moves with a copy into the dialog.
    FXQWizardBaseItem* items = nullptr;
    FXQWizardDialog* nested = nullptr;
    int32_t helpTopic = 0;
    // A word the page's owner reads: the state of the property whose
    // editor the page is.
    uint32_t state = 0;
    std::map<uint32_t, std::u16string> helpTexts;
    Processor::RefPtr<Processor::RefObject> userData;
    // Set once a handler or handler data was attached.
    uint32_t hasHandler = 0;
    // The file page's records of text and value, and the handlers, in the
    // order they were attached.
    std::vector<Processor::RefPtr<Processor::RefObject>> handlerData;
    std::vector<FXQWizardPageHandler> handlers;

    void setUserData(const FXString& text, uint32_t value,
                     const Processor::RefPtr<Processor::RefObject>& data);
    void setHandler(FXObject* target, FXObject* item, uint32_t message,
                    const Processor::RefPtr<Processor::RefObject>& data);
};

// The one-character title or subtitle that asks the page.
inline FXString FXQAskPage() {
    return FXString::fromChar(u'\xFFFF');
}

// Reading the UI description: the small element readers shared by the
// shell's readers, the help documents and the text formats, and the
// command record (FXQXMLItem) that one menu entry, tool bar button or task
// command of the description is read into. Names are compared as bytes,
// exactly; a namespace prefix is part of the name.
#pragma once

#include <cstdint>
#include <string>

#include "processor/xml.h"
#include "toolkit/fx_string.h"

// Command flags of the description ("flags" attribute: names separated by
// commas, blanks ignored; unknown names give nothing).
constexpr uint32_t XMLITEM_DEFAULT = 1;
constexpr uint32_t XMLITEM_AUTOHIDE = 2;
constexpr uint32_t XMLITEM_TEXT_ALWAYS = 4;
constexpr uint32_t XMLITEM_NO_BROWSER = 8;

struct FXQXMLFlagName {
    const char* name;
    uint32_t value;
};
// The command flag table: default, autohide, text_always, no_browser.
extern const FXQXMLFlagName kFXQXMLCommandFlags[4];

// One command; an empty verb is a separator.
struct FXQXMLItem {
    std::string verb;
    FXString title;
    FXString description;
    FXString help;
    std::string iconSmall, iconMedium, iconLarge;
    uint32_t flags = 0;
};

// The first direct child of that name whose attribute exists and equals the
// value (UTF-16, exactly); none otherwise.
const Processor::XmlElement* findChildElement(const Processor::XmlElement* parent,
                                              const std::string& name, const std::string& attribute,
                                              const std::u16string& value);
// The first direct child of that name.
const Processor::XmlElement* childElement(const Processor::XmlElement* parent,
                                          const std::string& name);
// All text segments of the element joined.
FXString elementText(const Processor::XmlElement* element);
// The value narrowed to its low bytes, or the default.
std::string attributeText(const Processor::XmlElement* element, const std::string& name,
                          const std::string& fallback = std::string());
FXString attributeString(const Processor::XmlElement* element, const std::string& name,
                         const FXString& fallback = FXString());
// The value read as a base-10 integer (an unreadable value gives the
// default too).
int32_t attributeInt(const Processor::XmlElement* element, const std::string& name,
                     int32_t fallback);
uint32_t attributeFlags(const Processor::XmlElement* element, const std::string& name,
                        const FXQXMLFlagName* table, size_t count, uint32_t fallback);

// Fills the record from a command element (also a nested container's own
// attributes): verb, title (attribute, else the "title" child of type
// "small"), desc, help, the icons and the flags. A missing medium icon is
// the small one, a missing large one the medium one; a missing small one
// stays empty.
void FXQReadXMLItem(const Processor::XmlElement* element, FXQXMLItem& item);

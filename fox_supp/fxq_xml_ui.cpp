/*
 * Reads values out of a parsed UI description and turns them into strings, numbers, flags and
 * command records. The element and attribute readers accept a null element and answer with null,
 * an empty text or the caller's fallback, so the result of one search can go straight into the
 * next reader. FXQReadXMLItem() builds on them to fill a whole record. Elements are returned as
 * pointers into the tree and are valid only as long as the document is.
 */
#include "fox_supp/fxq_xml_ui.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

// Callers pass the count 4 by hand, so a new entry also needs a change in the array's declaration,
// in FXQReadXMLItem() and in the menu creator's createCommand().
const FXQXMLFlagName kFXQXMLCommandFlags[4] = {
    {"default", XMLITEM_DEFAULT},
    {"autohide", XMLITEM_AUTOHIDE},
    {"text_always", XMLITEM_TEXT_ALWAYS},
    {"no_browser", XMLITEM_NO_BROWSER},
};

namespace {

FXString ToFX(const std::u16string& s) {
    return FXString::fromUtf16(s.data(), int32_t(s.size()));
}

// Only the low byte of each unit is kept, so text beyond U+00FF changes: U+0141 becomes 'A'
// (0x41). Text meant for display goes through ToFX() instead.
std::string Narrow(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(char(uint8_t(c)));
    return out;
}

}  // namespace

const Processor::XmlElement* findChildElement(const Processor::XmlElement* parent,
                                              const std::string& name, const std::string& attribute,
                                              const std::u16string& value) {
    if (!parent) return nullptr;
    for (const auto& c : parent->children) {
        if (c->name != name) continue;
        // A child of the right name without the attribute, or with another value, does not end the
        // search.
        auto it = c->attributes.find(attribute);
        if (it != c->attributes.end() && it->second == value) return c.get();
    }
    return nullptr;
}

const Processor::XmlElement* childElement(const Processor::XmlElement* parent,
                                          const std::string& name) {
    if (!parent) return nullptr;
    for (const auto& c : parent->children)
        if (c->name == name) return c.get();
    return nullptr;
}

FXString elementText(const Processor::XmlElement* element) {
    if (!element) return FXString();
    std::u16string all;
    for (const std::u16string& t : element->texts) all += t;
    return ToFX(all);
}

std::string attributeText(const Processor::XmlElement* element, const std::string& name,
                          const std::string& fallback) {
    if (!element) return fallback;
    auto it = element->attributes.find(name);
    return it == element->attributes.end() ? fallback : Narrow(it->second);
}

FXString attributeString(const Processor::XmlElement* element, const std::string& name,
                         const FXString& fallback) {
    if (!element) return fallback;
    auto it = element->attributes.find(name);
    return it == element->attributes.end() ? fallback : ToFX(it->second);
}

int32_t attributeInt(const Processor::XmlElement* element, const std::string& name,
                     int32_t fallback) {
    if (!element) return fallback;
    auto it = element->attributes.find(name);
    if (it == element->attributes.end()) return fallback;
    const std::string text = Narrow(it->second);
    if (text.empty()) return fallback;
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old value has to be cleared first.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number that fits 32 bits: "12" gives 12, while "12px", "0x10" and
    // "3000000000" give the fallback. Leading blanks are accepted, trailing ones are not.
    if (errno || !end || *end || v < INT32_MIN || v > INT32_MAX) return fallback;
    return int32_t(v);
}

// The fallback is for a missing attribute only; an empty one gives 0. For "default, autohide" the
// first cut is at 7 and gives 1, then " autohide" loses its blank and adds 2, so the result is 3.
uint32_t attributeFlags(const Processor::XmlElement* element, const std::string& name,
                        const FXQXMLFlagName* table, size_t count, uint32_t fallback) {
    if (!element) return fallback;
    auto it = element->attributes.find(name);
    if (it == element->attributes.end()) return fallback;
    const std::string text = Narrow(it->second);
    uint32_t flags = 0;
    // Pieces end at a comma searched from a piece's second character, so
    // a comma right after a comma starts the next piece.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t cut = text.find(',', pos + 1);
        std::string piece;
        for (char c : text.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos))
            if (c != ' ') piece.push_back(c);
        for (size_t k = 0; k < count; ++k)
            if (piece == table[k].name) flags |= table[k].value;
        if (cut == std::string::npos) break;
        pos = cut + 1;
    }
    return flags;
}

// Every field is assigned, so a record can be used again without clearing it. With a null element
// all texts are empty and the flags are 0.
void FXQReadXMLItem(const Processor::XmlElement* element, FXQXMLItem& item) {
    item.verb = attributeText(element, "verb");
    item.title = attributeString(element, "title");
    // The child is looked for only when the attribute is missing; an empty title attribute stays
    // empty.
    if (element && !element->HasAttribute("title")) {
        if (const auto* t = findChildElement(element, "title", "type", u"small"))
            item.title = elementText(t);
    }
    item.description = attributeString(element, "desc");
    item.help = attributeString(element, "help");
    auto icon = [&](const char16_t* size) {
        const auto* e = findChildElement(element, "uxml:icon", "type", size);
        return e ? attributeText(e, "href") : std::string();
    };
    item.iconSmall = icon(u"small");
    item.iconMedium = icon(u"medium");
    item.iconLarge = icon(u"large");
    // A missing size takes the next smaller one; a missing small one stays.
    if (item.iconMedium.empty()) item.iconMedium = item.iconSmall;
    // This has to follow the medium step: with only a small icon given, medium takes it first and
    // large then takes it from medium.
    if (item.iconLarge.empty()) item.iconLarge = item.iconMedium;
    item.flags = attributeFlags(element, "flags", kFXQXMLCommandFlags, 4, 0);
}

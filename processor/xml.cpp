/*
 * Builds, edits and copies the element tree and converts attribute values between UTF-16, bytes
 * and numbers. Elements own their children and point back at their parent with a raw pointer, so
 * the methods that take a child in also set that link. Adding or removing a child changes children
 * and texts together, because later edits index one by the other. The numeric getters narrow the
 * value and pass it to ReadDecimal, then apply their own limits; the numeric setters print the
 * number and store it through SetAttributeNarrow.
 */
#include "processor/xml.h"

#include <algorithm>
#include <cstdio>

namespace Processor {
namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed,
// independent of the locale.
bool IsCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The magnitude and sign of a base-10 number as strtol reads it: leading
// white space, one sign, digits up to the first non-digit. The magnitude
// saturates just above the 32-bit range.
struct Decimal {
    bool negative = false;
    uint64_t magnitude = 0;
};

Decimal ReadDecimal(const std::string& text) {
    Decimal d;
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    // Only one sign is taken, so "+-5" stops at the second one and reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        d.magnitude = d.magnitude * 10 + uint64_t(text[i] - '0');
        // Clamping after each digit keeps the next multiplication far below 64 bits, however long
        // the text; once reached, the clamp value stays.
        if (d.magnitude > 0x100000000ull) d.magnitude = 0x100000000ull;
    }
    return d;
}

}  // namespace

// Starts with one empty text, the right number for an element without children.
XmlElement::XmlElement(std::string element_name) : name(std::move(element_name)), texts(1) {}

XmlElement::XmlElement(const XmlElement& other)
    : name(other.name), attributes(other.attributes), texts(other.texts) {
    children.reserve(other.children.size());
    for (const auto& c : other.children) {
        // The copy constructor calls itself for each subtree, and each copy starts without a
        // parent, so the link is set afterwards.
        children.push_back(std::make_unique<XmlElement>(*c));
        children.back()->parent = this;
    }
}

XmlElement::~XmlElement() {
    // Children are taken apart level by level so that a deep tree does not
    // recurse once per level.
    std::vector<std::unique_ptr<XmlElement>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<XmlElement> e = std::move(pending.back());
        pending.pop_back();
        // The element gives up its children before it is destroyed at the end of this pass, so its
        // own destructor finds nothing to descend into.
        for (auto& c : e->children) pending.push_back(std::move(c));
        e->children.clear();
    }
}

// The child must not be null. The returned pointer stays owned by this element.
XmlElement* XmlElement::AppendChild(std::unique_ptr<XmlElement> child) {
    child->parent = this;
    children.push_back(std::move(child));
    texts.emplace_back();
    return children.back().get();
}

XmlElement* XmlElement::InsertChild(size_t position, std::unique_ptr<XmlElement> child) {
    position = std::min(position, children.size());
    child->parent = this;
    // Taken before the move, which leaves child null.
    XmlElement* raw = child.get();
    children.insert(children.begin() + std::ptrdiff_t(position), std::move(child));
    // The new text goes before the child even at the end: with the single text "a", inserting
    // gives "", "a", while AppendChild gives "a", "".
    texts.insert(texts.begin() + std::ptrdiff_t(position), std::u16string());
    return raw;
}

std::unique_ptr<XmlElement> XmlElement::RemoveChild(const XmlElement* child) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() != child) continue;
        // Text i+1 exists because there is one text more than children. Removing child 0 from the
        // texts "a", "b", "c" leaves "ab", "c".
        texts[i] += texts[i + 1];
        texts.erase(texts.begin() + std::ptrdiff_t(i + 1));
        std::unique_ptr<XmlElement> out = std::move(children[i]);
        children.erase(children.begin() + std::ptrdiff_t(i));
        return out;
    }
    return nullptr;
}

XmlElement* XmlElement::FindChild(const std::string& child_name) const {
    for (const auto& c : children)
        if (c->name == child_name) return c.get();
    return nullptr;
}

XmlElement* XmlElement::FindChildWithAttribute(const std::string& child_name,
                                               const std::string& attribute,
                                               const std::u16string& value) const {
    for (const auto& c : children) {
        if (c->name != child_name) continue;
        auto it = c->attributes.find(attribute);
        // An absent attribute does not match, even when the value sought is empty.
        if (it != c->attributes.end() && it->second == value) return c.get();
    }
    return nullptr;
}

std::u16string XmlElement::GetAttribute(const std::string& attribute,
                                        const std::u16string& fallback) const {
    auto it = attributes.find(attribute);
    return it == attributes.end() ? fallback : it->second;
}

std::string XmlElement::GetAttributeNarrow(const std::string& attribute,
                                           const std::string& fallback) const {
    auto it = attributes.find(attribute);
    if (it == attributes.end()) return fallback;
    std::string out;
    out.reserve(it->second.size());
    for (char16_t u : it->second) out.push_back(char(uint8_t(u)));
    return out;
}

uint32_t XmlElement::GetAttributeUnsigned(const std::string& attribute, uint32_t fallback) const {
    if (!HasAttribute(attribute)) return fallback;
    Decimal d = ReadDecimal(GetAttributeNarrow(attribute));
    // Overflow is decided before the sign: "-4294967296" gives 4294967295 as the limit, and "-1"
    // gives the same number by wrapping.
    if (d.magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    uint32_t v = uint32_t(d.magnitude);
    return d.negative ? uint32_t(0u - v) : v;
}

int32_t XmlElement::GetAttributeSigned(const std::string& attribute, int32_t fallback) const {
    if (!HasAttribute(attribute)) return fallback;
    Decimal d = ReadDecimal(GetAttributeNarrow(attribute));
    // The lowest value has its own branch because 2147483648 does not fit int32_t and could not be
    // negated after the cast.
    if (d.negative) return d.magnitude >= 0x80000000ull ? INT32_MIN : -int32_t(d.magnitude);
    return d.magnitude > 0x7FFFFFFFull ? INT32_MAX : int32_t(d.magnitude);
}

void XmlElement::SetAttribute(const std::string& attribute, const std::u16string& value) {
    attributes[attribute] = value;
}

void XmlElement::SetAttributeNarrow(const std::string& attribute, const std::string& bytes) {
    std::u16string value;
    value.reserve(bytes.size());
    // The cast through uint8_t prevents sign extension where char is signed: byte E9 becomes
    // U+00E9, not U+FFE9.
    for (char c : bytes) value.push_back(char16_t(uint8_t(c)));
    attributes[attribute] = std::move(value);
}

void XmlElement::SetAttributeUnsigned(const std::string& attribute, uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", number);
    SetAttributeNarrow(attribute, text);
}

void XmlElement::SetAttributeSigned(const std::string& attribute, int32_t number) {
    // The longest result, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    SetAttributeNarrow(attribute, text);
}

XmlDocument::XmlDocument(const XmlDocument& other)
    : root_(other.root_ ? other.root_->Clone() : nullptr) {}

XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
    // The clone is complete before the old tree is destroyed; pointers into the old tree are
    // invalid afterwards.
    if (this != &other) root_ = other.root_ ? other.root_->Clone() : nullptr;
    return *this;
}

XmlElement* XmlDocument::SetRoot(std::unique_ptr<XmlElement> root) {
    root_ = std::move(root);
    return root_.get();
}

}  // namespace Processor

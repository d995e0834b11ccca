// The in-memory XML tree that every XML file of the system is read into.
// Names are byte strings; attribute values and character data are UTF-16.
// An element holds exactly one text more than it has children: texts[0] is
// the character data before the first child, texts[i] the data between
// child i-1 and child i, the last one the data after the last child.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Processor {

class ByteSource;

class XmlElement {
public:
    explicit XmlElement(std::string element_name = std::string());
    // Deep copy: the copy has no parent; its children point at it.
    XmlElement(const XmlElement& other);
    XmlElement& operator=(const XmlElement&) = delete;
    ~XmlElement();

    std::unique_ptr<XmlElement> Clone() const { return std::make_unique<XmlElement>(*this); }

    // Takes the child, makes this its parent and adds an empty text after it.
    XmlElement* AppendChild(std::unique_ptr<XmlElement> child);
    // Inserts at position (0 to the number of children) with a new empty
    // text before it; the text that preceded the former child at that
    // position now follows the new one. A position past the end appends.
    XmlElement* InsertChild(size_t position, std::unique_ptr<XmlElement> child);
    // Joins the texts around the child and hands the child back (its parent
    // link is left as it was); null when it is not a child of this element.
    std::unique_ptr<XmlElement> RemoveChild(const XmlElement* child);

    XmlElement* FindChild(const std::string& child_name) const;
    XmlElement* FindChildWithAttribute(const std::string& child_name, const std::string& attribute,
                                       const std::u16string& value) const;

    bool HasAttribute(const std::string& attribute) const {
        return attributes.count(attribute) != 0;
    }
    std::u16string GetAttribute(const std::string& attribute,
                                const std::u16string& fallback = std::u16string()) const;
    // The low 8 bits of every unit.
    std::string GetAttributeNarrow(const std::string& attribute,
                                   const std::string& fallback = std::string()) const;
    // Read as strtoul and strtol read base-10 text with 32-bit results: a
    // present but malformed value gives 0, an absent one the fallback.
    uint32_t GetAttributeUnsigned(const std::string& attribute, uint32_t fallback) const;
    int32_t GetAttributeSigned(const std::string& attribute, int32_t fallback) const;

    void SetAttribute(const std::string& attribute, const std::u16string& value);
    // Every byte becomes the unit of the same value.
    void SetAttributeNarrow(const std::string& attribute, const std::string& bytes);
    void SetAttributeUnsigned(const std::string& attribute, uint32_t number);
    void SetAttributeSigned(const std::string& attribute, int32_t number);

    // Binary data kept as base64 in the first text.
    // Decodes the first text; false when it is not valid base64.
    bool TextAsBinary(std::vector<uint8_t>& bytes) const;
    // Replaces the first text with the base64 form of everything the source
    // delivers, converting 1536 bytes at a time.
    void SetTextFromStream(ByteSource& source);

    std::string name;
    std::map<std::string, std::u16string> attributes;  // ascending byte order of names
    std::vector<std::unique_ptr<XmlElement>> children;
    std::vector<std::u16string> texts;
    XmlElement* parent = nullptr;
};

// The owner of one tree.
class XmlDocument {
public:
    XmlDocument() = default;
    XmlDocument(const XmlDocument& other);
    XmlDocument& operator=(const XmlDocument& other);
    XmlDocument(XmlDocument&&) noexcept = default;
    XmlDocument& operator=(XmlDocument&&) noexcept = default;

    XmlElement* Root() const { return root_.get(); }
    // Destroys the previous tree.
    XmlElement* SetRoot(std::unique_ptr<XmlElement> root);
    void Clear() { root_.reset(); }
    std::unique_ptr<XmlDocument> Clone() const { return std::make_unique<XmlDocument>(*this); }

private:
    std::unique_ptr<XmlElement> root_;
};

}  // namespace Processor

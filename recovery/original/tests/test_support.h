// Helpers of the original-configuration tests: a script read from XML text,
// a script written to XML text, and a mount root over a folder that takes
// backslash paths as the program's root of drives does.
#pragma once

#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_writer.h"
#include "recovery/original/original_script.h"

namespace OriginalTest {

inline std::unique_ptr<Processor::XmlDocument> ParseText(const std::string& text) {
    auto doc = std::make_unique<Processor::XmlDocument>();
    Processor::MemoryByteSource in(text);
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(*doc, in, line, column)) return nullptr;
    return doc;
}

// True when the text parsed and the script took it.
inline bool Read(Recovery::OriginalXMLScript& script, const std::string& text) {
    std::unique_ptr<Processor::XmlDocument> doc = ParseText(text);
    if (!doc || !doc->Root()) return false;
    return script.Parse(*doc->Root()) == Processor::ParseResult::Done;
}

inline std::string Write(Recovery::OriginalXMLScript& script) {
    Processor::XmlDocument doc;
    Processor::XmlElement* root = doc.SetRoot(std::make_unique<Processor::XmlElement>("original"));
    if (!script.Write(*root)) return std::string();
    Processor::StringByteSink out;
    Processor::XmlToText(doc, out, Processor::XmlFlags::Indent);
    return out.Bytes();
}

// A folder as the root of drives: "images\one.img" is the file one.img in
// its folder images.
class BackslashRoot : public posix_dir {
public:
    using posix_dir::posix_dir;
    posix_dir* OpenPathDirectory(const char16_t** path) override {
        const char16_t* last = nullptr;
        std::u16string head;
        for (const char16_t* p = *path; *p; ++p) {
            head += *p == u'\\' ? u'/' : *p;
            if (*p == u'\\' || *p == u'/') last = p;
        }
        if (!last) return OpenDirectory(u".");
        head.resize(size_t(last - *path) + 1);
        posix_dir* d = OpenDirectory(head.c_str());
        if (d) *path = last + 1;
        return d;
    }
};

}  // namespace OriginalTest

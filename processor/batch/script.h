// Scripts: objects that fill themselves from an XML element tree and write
// themselves back into one. Every operation description of the system is
// built on these four classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "processor/string.h"
#include "processor/xml.h"

namespace Processor {

class BaseScript;

// Results of Script::Parse.
namespace ParseResult {
constexpr int Failed = 0;  // not reported
constexpr int Done = 1;
constexpr int Reported = 2;  // failed; the trace names the element
}  // namespace ParseResult

// Results of PairProcessor::ProcessPair.
namespace PairResult {
constexpr int Used = 0;
constexpr int NotMine = 1;
constexpr int Malformed = 2;
}  // namespace PairResult

class Script {
public:
    Script() = default;
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    virtual ~Script() = default;

    virtual int Parse(const XmlElement& element) = 0;
    // False when writing failed.
    virtual bool Unparse(BaseScript&) { return true; }

    BaseScript* Owner() const noexcept { return owner_; }

private:
    friend class BaseScript;
    BaseScript* owner_ = nullptr;
};

// Sees an element as a stream of key/value pairs: every attribute (in
// ascending name order), then every text (key empty) interleaved with the
// children, whose pairs it sees the same way.
class PairProcessor : public Script {
public:
    int Parse(const XmlElement& element) override;
    bool Unparse(BaseScript&) override { return true; }

    // Parses every child in order; the element's own pairs are not visited.
    int ParseChildren(const XmlElement& element);

    // key is the attribute name, or empty for character data.
    virtual int ProcessPair(const XmlElement& element, const std::string& key,
                            const String& value) = 0;
};

// A set of handler scripts, each offered every element, and the writer
// operations through which handlers write themselves.
class BaseScript : public Script {
public:
    explicit BaseScript(Script* handler = nullptr);
    explicit BaseScript(const std::vector<Script*>& handlers);

    int Parse(const XmlElement& element) override;
    bool Unparse(BaseScript& writer) override;

    // The handlers in the order they were given (each once).
    const std::vector<Script*>& Handlers() const noexcept { return handlers_; }

    // Appends a child to the current element and makes it current; null
    // (and nothing done) without a current element.
    virtual XmlElement* OpenElement(const std::string& name) = 0;
    // Makes the element's parent current and gives it. With drop the
    // element is also taken out of the parent; it is handed to *dropped when
    // given, else destroyed.
    virtual XmlElement* CloseElement(XmlElement* element, bool drop,
                                     std::unique_ptr<XmlElement>* dropped = nullptr) = 0;
    // Null element: the current one. An empty name sets the first text.
    virtual void SetValue(XmlElement* element, const std::string& name, const String& value) = 0;
    // The first text becomes the base64 form of all the source delivers.
    virtual void SetBinary(XmlElement* element, ByteSource& source) = 0;
    // Writes the script into a new child of the current element.
    virtual bool WriteChild(const std::string& name, Script& script) = 0;

private:
    void Take(Script* handler);
    std::vector<Script*> handlers_;
};

// The base script that writes into an XmlElement tree.
class XMLScript : public BaseScript {
public:
    using BaseScript::BaseScript;

    XmlElement* OpenElement(const std::string& name) override;
    XmlElement* CloseElement(XmlElement* element, bool drop,
                             std::unique_ptr<XmlElement>* dropped = nullptr) override;
    void SetValue(XmlElement* element, const std::string& name, const String& value) override;
    void SetBinary(XmlElement* element, ByteSource& source) override;
    bool WriteChild(const std::string& name, Script& script) override;

    // Writes the whole script under root.
    virtual bool Write(XmlElement& root);

    XmlElement* Current() const noexcept { return current_; }

private:
    XmlElement* current_ = nullptr;
};

// Sends one script trace message: the pattern formatted with the texts
// when the level passes the threshold.
void ScriptTrace(int32_t level, uint32_t module, uint32_t code, const String& pattern,
                 const std::vector<String>& args);

}  // namespace Processor

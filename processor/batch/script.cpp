/*
 * Reads an XML tree by handing its attributes and texts to ProcessPair, and writes one by moving a
 * cursor through it. On reading, a malformed value is traced where it is found, and the enclosing
 * elements add their tags as the result Reported travels up. BaseScript offers one element to its
 * handlers in order, and Unparse asks them in the same order to write. XMLScript is the writer
 * they get: Write puts the cursor current_ on the root, and opening, closing and setting values
 * work relative to it.
 */
#include "processor/batch/script.h"

#include <algorithm>

#include "processor/nls/message_format.h"
#include "processor/trace.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace Processor {

void ScriptTrace(int32_t level, uint32_t module, uint32_t code, const String& pattern,
                 const std::vector<String>& args) {
    // Tested first, so that a message below the current level costs no conversion of its
    // arguments.
    if (level < Trace::getLevel()) return;
    std::vector<Variant> values;
    for (const String& a : args) values.push_back(Variant::FromString(a));
    TraceMessage(level, module, code, pattern, values.data(), uint32_t(values.size()));
}

namespace {

constexpr int32_t kTraceLevel = Trace::Level::Debug;
constexpr uint32_t kTraceModule = Trace::Module::Script;

String Narrow(const std::string& bytes) {
    String s;
    // The unsigned type keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes unit
    // 0x00E9, not 0xFFE9.
    for (unsigned char c : bytes) s.append(char16_t(c));
    return s;
}

// The text up to its first unit 0.
String UpToZero(const std::u16string& text) {
    size_t end = text.find(char16_t(0));
    return String(text.data(), int32_t(end == std::u16string::npos ? text.size() : end));
}

void ReportTag(const XmlElement& element) {
    ScriptTrace(kTraceLevel, kTraceModule, 0, String(u"Failed to parse tag: {0}"),
                {Narrow(element.name)});
}

// Whether an attribute or element of that name holds a password (in clear
// or scrambled, which is as good as clear): its value is never traced.
bool NamesSecret(const std::string& name) {
    // Lowered by hand for A to Z only, so the result does not depend on the locale:
    // "AdminPassword" becomes "adminpassword" and matches.
    std::string lower;
    for (char c : name) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("password") != std::string::npos || lower.find("passwd") != std::string::npos;
}

// What a failure text shows of a value: a secret only as "*".
String Shown(const String& value, bool secret) {
    return secret && !value.isEmpty() ? String(u"*") : value;
}

// The failure texts are built whole, not as patterns: a value may hold
// braces of its own.
void ReportAttribute(const XmlElement& element, const std::string& name, const String& value) {
    String text(u"Failed to parse attribute: ");
    text += Narrow(element.name);
    text += u':';
    text += Narrow(name);
    text += String(u" \"");
    // Either name is enough: in an element called Password, an attribute called Value is hidden
    // too.
    text += Shown(value, NamesSecret(name) || NamesSecret(element.name));
    text += u'"';
    ScriptTrace(kTraceLevel, kTraceModule, 0, text, {});
}

void ReportText(const XmlElement& element, const String& value) {
    String text(u"Failed to parse text: ");
    text += Narrow(element.name);
    text += String(u" \"");
    text += Shown(value, NamesSecret(element.name));
    text += u'"';
    ScriptTrace(kTraceLevel, kTraceModule, 0, text, {});
}

}  // namespace

// A malformed attribute of c in a/b/c gives one trace line for the attribute, then the tag of b,
// then the tag of a; c's own tag is not traced. Attributes come before texts and children, so
// ProcessPair can rely on having seen them.
int PairProcessor::Parse(const XmlElement& e) {
    for (const auto& [name, raw] : e.attributes) {
        String value = UpToZero(raw);
        if (ProcessPair(e, name, value) == PairResult::Malformed) {
            ReportAttribute(e, name, value);
            return ParseResult::Reported;
        }
    }
    static const std::string kNoKey;
    // The tree keeps one text more than children; a tree built by hand may
    // not, so neither list is read past its end.
    size_t texts = e.texts.size(), children = e.children.size();
    // Keeps document order by alternating: 3 texts and 2 children are handled as text 0, child 0,
    // text 1, child 1, text 2.
    for (size_t i = 0; i < std::max(texts, children); ++i) {
        if (i < texts) {
            String value = UpToZero(e.texts[i]);
            // The empty name marks the pair as text; SetValue uses the same convention when
            // writing.
            if (ProcessPair(e, kNoKey, value) == PairResult::Malformed) {
                ReportText(e, value);
                return ParseResult::Reported;
            }
        }
        if (i < children && e.children[i] && Parse(*e.children[i]) == ParseResult::Reported) {
            ReportTag(e);
            return ParseResult::Reported;
        }
    }
    return ParseResult::Done;
}

// Skips the attributes and texts of e itself and adds no tag line for it, unlike Parse.
int PairProcessor::ParseChildren(const XmlElement& e) {
    for (const auto& child : e.children)
        if (child && Parse(*child) == ParseResult::Reported) return ParseResult::Reported;
    return ParseResult::Done;
}

// ---------------------------------------------------------------------------

BaseScript::BaseScript(Script* handler) {
    if (handler) Take(handler);
}

BaseScript::BaseScript(const std::vector<Script*>& handlers) {
    for (Script* h : handlers)
        if (h) Take(h);
}

// A handler given twice is kept once, at its first place, so it does not parse or write an element
// twice. Its owner_ is the last BaseScript that took it.
void BaseScript::Take(Script* handler) {
    if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return;
    handlers_.push_back(handler);
    handler->owner_ = this;
}

int BaseScript::Parse(const XmlElement& element) {
    for (Script* h : handlers_) {
        int r = h->Parse(element);
        if (r == ParseResult::Reported) {
            ReportTag(element);
            return ParseResult::Reported;
        }
        // Failed ends the walk like Reported, but without a trace line.
        if (r == ParseResult::Failed) return ParseResult::Failed;
    }
    return ParseResult::Done;
}

// Stops at the first handler that returns false; what earlier handlers wrote stays in the writer.
bool BaseScript::Unparse(BaseScript& writer) {
    for (Script* h : handlers_)
        if (!h->Unparse(writer)) return false;
    return true;
}

// ---------------------------------------------------------------------------

XmlElement* XMLScript::OpenElement(const std::string& name) {
    if (!current_) return nullptr;
    current_ = current_->AppendChild(std::make_unique<XmlElement>(name));
    return current_;
}

// The cursor goes to the parent of the given element, not of the current one, so closing an outer
// element also leaves those still open inside it. Closing the root leaves no current element, and
// OpenElement then returns null.
XmlElement* XMLScript::CloseElement(XmlElement* element, bool drop,
                                    std::unique_ptr<XmlElement>* dropped) {
    if (!element) return current_;
    XmlElement* parent = element->parent;
    current_ = parent;
    if (drop && parent) {
        std::unique_ptr<XmlElement> taken = parent->RemoveChild(element);
        // The removed element no longer belongs to the tree. It moves to the caller through
        // dropped, or is destroyed here when dropped is null, after which the element pointer must
        // not be used.
        if (taken) taken->parent = nullptr;
        if (dropped) *dropped = std::move(taken);
    }
    return current_;
}

void XMLScript::SetValue(XmlElement* element, const std::string& name, const String& value) {
    XmlElement* e = element ? element : current_;
    if (!e) return;
    if (name.empty()) {
        // Only text 0 is replaced; texts after later children stay as they are.
        if (e->texts.empty()) e->texts.emplace_back();
        e->texts[0] = value.ToU16();
    } else {
        e->SetAttribute(name, value.ToU16());
    }
}

void XMLScript::SetBinary(XmlElement* element, ByteSource& source) {
    XmlElement* e = element ? element : current_;
    if (e) e->SetTextFromStream(source);
}

bool XMLScript::WriteChild(const std::string& name, Script& script) {
    XmlElement* remembered = current_;
    if (!remembered) return false;
    current_ = remembered->AppendChild(std::make_unique<XmlElement>(name));
    // Puts the cursor back on every way out, also after an exception or when the script leaves
    // elements open. The new child stays in the tree even if Unparse returns false.
    struct Restore {
        XmlElement*& current;
        XmlElement* value;
        ~Restore() { current = value; }
    } restore{current_, remembered};
    return script.Unparse(*this);
}

bool XMLScript::Write(XmlElement& root) {
    // Has to come before Unparse, since OpenElement and WriteChild add nothing without a current
    // element.
    current_ = &root;
    return Unparse(*this);
}

}  // namespace Processor

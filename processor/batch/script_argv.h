// Command-line arguments as script pairs: "/script:/etc/config" reaches the
// script's handlers as the attribute script = /etc/config.
#pragma once

#include <memory>
#include <string>

#include "processor/batch/script.h"

namespace Processor {

// A base script that only reads: its handlers take the pairs, nothing is
// written through it.
class ArgvScript : public BaseScript {
public:
    using BaseScript::BaseScript;

    XmlElement* OpenElement(const std::string&) override { return nullptr; }
    XmlElement* CloseElement(XmlElement*, bool, std::unique_ptr<XmlElement>* = nullptr) override {
        return nullptr;
    }
    void SetValue(XmlElement*, const std::string&, const String&) override {}
    void SetBinary(XmlElement*, ByteSource&) override {}
    bool WriteChild(const std::string&, Script&) override { return false; }
};

// Feeds the arguments after the program name to the script; false when
// processing stopped.
bool ArgvScriptProcessor(BaseScript& script, int argc, const char* const* argv);

// One pair as an attribute of a nameless element; the result of the
// script's Parse. A value in double quotes loses its first and last
// character.
int SubmitScriptPair(BaseScript& script, const std::string& key, const String& value);

}  // namespace Processor

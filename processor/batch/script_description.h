// The descriptive header of a task or batch (format version, identifier,
// display name, description), and the handler of the "process_guid" key.
#pragma once

#include <cstdint>

#include "processor/batch/script.h"

namespace Processor {

class Description {
public:
    void SetUuid(const String& v) { uuid_ = v; }
    void SetDisplay(const String& v) { display_ = v; }
    void SetDescription(const String& v) { description_ = v; }
    void SetVersion(uint32_t major, uint32_t minor) {
        major_ = major;
        minor_ = minor;
    }
    // Each true when the text is not empty.
    bool GetDisplay(String& out) const;
    bool GetDescription(String& out) const;
    // Makes and keeps a new random identifier first when there is none;
    // false only when none could be made.
    bool GetUuid(String& out);
    uint32_t Major() const noexcept { return major_; }
    uint32_t Minor() const noexcept { return minor_; }

private:
    uint32_t major_ = 0;
    uint32_t minor_ = 0;
    String uuid_;
    String display_;
    String description_;
};

class DescriptionScript : public PairProcessor {
public:
    explicit DescriptionScript(Description& description) : description_(description) {}

    int ProcessPair(const XmlElement& element, const std::string& key,
                    const String& value) override;
    // Writes version, uuid, display and description as child elements.
    bool Unparse(BaseScript& writer) override;

private:
    Description& description_;
};

class PairProcessGUID : public PairProcessor {
public:
    int ProcessPair(const XmlElement& element, const std::string& key,
                    const String& value) override;
};

}  // namespace Processor

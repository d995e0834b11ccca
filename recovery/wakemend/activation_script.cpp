#include "recovery/wakemend/activation_script.h"

#include <memory>
#include <vector>

#include "processor/nls/converter.h"
#include "recovery/wakemend/zone_settings.h"

namespace Recovery {

namespace {

bool IsKeepMarker(const Processor::String& s) {
    return s == Processor::String(kKeepZonePassword);
}

bool TrueText(const Processor::String& value) {
    Processor::String v(value);
    v.toLower();
    return v == Processor::String(u"1") || v == Processor::String(u"on") ||
           v == Processor::String(u"true");
}

struct BoolKey {
    const char* key;
    uint32_t flag;
};
constexpr BoolKey kBoolKeys[] = {
    {"write_boot", ActivationFlag::WriteBoot},
    {"force_copy", ActivationFlag::ForceCopy},
    {"oem", ActivationFlag::Oem},
    {"keep_mbr", ActivationFlag::KeepMbr},
    {"qlz_change_password", ActivationFlag::ChangePassword},
};

}  // namespace

Processor::String EncodeHeld(const Processor::String& text) {
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    std::vector<uint8_t> bytes(c->MaxBytesForString(text));
    const uint32_t n = c->FromUnicodeString(bytes.data(), uint32_t(bytes.size()), text);
    Processor::String out;
    for (uint32_t i = 0; i < n; ++i) out.append(char16_t(bytes[i]));
    return out;
}

Processor::String DecodeHeld(const Processor::String& held) {
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < held.length(); ++i) {
        if (held.charAt(i) > 0xFF) return {};
        bytes.push_back(uint8_t(held.charAt(i)));
    }
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    auto* enc = static_cast<Processor::ConverterEncode*>(c.get());
    if (bytes.empty() || !enc->HeaderMatches(bytes.data(), uint32_t(bytes.size()))) return {};
    Processor::String out;
    enc->ToUnicodeString(out, bytes.data(), uint32_t(bytes.size()));
    return out;
}

Processor::String ActivationRequest::Password() const {
    return IsKeepMarker(password_) ? password_ : DecodeHeld(password_);
}
void ActivationRequest::SetPassword(const Processor::String& s) {
    password_ = IsKeepMarker(s) ? s : EncodeHeld(s);
}
Processor::String ActivationRequest::Question() const {
    return DecodeHeld(question_);
}
void ActivationRequest::SetQuestion(const Processor::String& s) {
    question_ = EncodeHeld(s);
}
Processor::String ActivationRequest::Answer() const {
    return DecodeHeld(answer_);
}
void ActivationRequest::SetAnswer(const Processor::String& s) {
    answer_ = EncodeHeld(s);
}

int ActivationScript::ProcessPair(const Processor::XmlElement& element, const std::string& key,
                                  const Processor::String& value) {
    if (key.empty()) {
        if (element.name != "source") return Processor::PairResult::NotMine;
        request_.SetSource(value);
        return Processor::PairResult::Used;
    }
    for (const BoolKey& b : kBoolKeys) {
        if (key == b.key) {
            request_.SetFlag(b.flag, TrueText(value));
            return Processor::PairResult::Used;
        }
    }
    if (key == "qlz_password") {
        request_.SetPassword(value);
        return Processor::PairResult::Used;
    }
    if (key == "qlz_question") {
        request_.SetQuestion(value);
        return Processor::PairResult::Used;
    }
    if (key == "qlz_answer") {
        request_.SetAnswer(value);
        return Processor::PairResult::Used;
    }
    return Processor::PairResult::NotMine;
}

bool ActivationScript::Unparse(Processor::BaseScript& writer) {
    for (const BoolKey& b : kBoolKeys)
        if (request_.Flags() & b.flag) writer.SetValue(nullptr, b.key, Processor::String(u"1"));
    writer.SetValue(nullptr, "qlz_password", request_.Password());
    writer.SetValue(nullptr, "qlz_question", request_.Question());
    writer.SetValue(nullptr, "qlz_answer", request_.Answer());
    Processor::XmlElement* source = writer.OpenElement("source");
    if (!source) return false;
    writer.SetValue(source, "", request_.Source());
    writer.CloseElement(source, false);
    return true;
}

}  // namespace Recovery

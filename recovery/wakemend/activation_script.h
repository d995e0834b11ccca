// What the boot-time recovery's activation is asked to do, and its
// key/value script. Password, question and answer are held in the encoding
// converter's form (as the zone settings file stores them); the converting
// accessors give back the text as it was set. The password equal to the
// keep marker is held as it is: it means "keep the stored password".
//
// Script keys: write_boot, force_copy, oem, keep_mbr, qlz_change_password
// (booleans: true when the lower-cased value is "1", "on" or "true"),
// qlz_password, qlz_question, qlz_answer (texts) and the element source.
// No value of this script ever goes into a trace: every pair is taken, so
// the script reader has no parse failure to report.
#pragma once

#include <cstdint>

#include "processor/batch/script.h"
#include "processor/string.h"

namespace Recovery {

namespace ActivationFlag {
constexpr uint32_t WriteBoot = 0x01;       // write the boot code (else only prepare)
constexpr uint32_t ForceCopy = 0x02;       // copy the kit even when it is installed
constexpr uint32_t Oem = 0x04;             // the OEM zone instead of the Lockzone
constexpr uint32_t PrepareOnly = 0x08;     // for the description only
constexpr uint32_t KeepMbr = 0x10;         // leave the master boot record alone
constexpr uint32_t ChangePassword = 0x20;  // only change the zone password
}  // namespace ActivationFlag

class ActivationRequest {
public:
    uint32_t Flags() const { return flags_; }
    void SetFlags(uint32_t f) { flags_ = f; }
    void SetFlag(uint32_t f, bool on) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }

    const Processor::String& Source() const { return source_; }
    void SetSource(const Processor::String& s) { source_ = s; }

    // As held.
    const Processor::String& PasswordHeld() const { return password_; }
    void SetPasswordHeld(const Processor::String& s) { password_ = s; }
    const Processor::String& QuestionHeld() const { return question_; }
    void SetQuestionHeld(const Processor::String& s) { question_ = s; }
    const Processor::String& AnswerHeld() const { return answer_; }
    void SetAnswerHeld(const Processor::String& s) { answer_ = s; }

    // Through the converter.
    Processor::String Password() const;
    void SetPassword(const Processor::String& s);
    Processor::String Question() const;
    void SetQuestion(const Processor::String& s);
    Processor::String Answer() const;
    void SetAnswer(const Processor::String& s);

private:
    uint32_t flags_ = 0;
    Processor::String source_;
    Processor::String password_;
    Processor::String question_;
    Processor::String answer_;
};

// The converter's held form of a text, and back (empty when it does not
// decode).
Processor::String EncodeHeld(const Processor::String& text);
Processor::String DecodeHeld(const Processor::String& held);

class ActivationScript : public Processor::PairProcessor {
public:
    explicit ActivationScript(ActivationRequest& request) : request_(request) {}
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    bool Unparse(Processor::BaseScript& writer) override;

private:
    ActivationRequest& request_;
};

}  // namespace Recovery

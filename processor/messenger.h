// The message sink of operations: it shows a message (an error, a warning, a
// question with answer buttons) and gives back the user's answer, and it can
// take back messages that are still open. Every messenger keeps the default
// logging of messages and replies, which writes them into the trace in one
// fixed form.
#pragma once

#include <cstdint>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

// Flag bits of a message.
namespace MessageFlags {
constexpr uint32_t KindMask = 0x7;  // 1 error, 2 information, 3 question, 4 warning
constexpr uint32_t KindError = 1;
constexpr uint32_t KindInformation = 2;
constexpr uint32_t KindQuestion = 3;
constexpr uint32_t KindWarning = 4;
constexpr uint32_t ExtraType = 0x8;  // passed on to the GUI's message box
constexpr uint32_t Log = 0x10;       // the GUI logs the message before showing it
constexpr uint32_t AnswerMask = 0x3ffe0;
constexpr uint32_t DefaultShift = 20;  // bits 20-21: which offered answer is the default
constexpr uint32_t DefaultMask = 0x300000;
}  // namespace MessageFlags

// Answers; a reply is exactly one of these bits, 0 for no reply.
namespace Answer {
constexpr uint32_t Ok = 0x20;
constexpr uint32_t Yes = 0x40;
constexpr uint32_t No = 0x80;
constexpr uint32_t Reboot = 0x100;
constexpr uint32_t Retry = 0x200;
constexpr uint32_t Ignore = 0x400;
constexpr uint32_t IgnoreAll = 0x800;
constexpr uint32_t Quit = 0x10000;
constexpr uint32_t Cancel = 0x20000;
}  // namespace Answer

// One message, filled by the code that raises it.
struct DaTextRecord {
    uint32_t key = 0;   // names the message to Dismiss
    uint32_t code = 0;  // trace module (upper 16 bits) and code (lower 16 bits)
    String text;
    String details;  // a second paragraph, may be empty
    // The details are the program's own mark-up (a catalogue text whose
    // tags are meant), every outside text in them already a protected run
    // (ProtectMarkup); otherwise they are plain text and shown as they are.
    bool detailsMarkup = false;
    uint32_t flags = 0;
    String title;
    String further;
};

class Messenger : public virtual Interface {
    PROCESSOR_INTERFACE(Messenger, IID::Messenger)
public:
    // Shows the message and gives the answer bit, 0 for none.
    virtual uint32_t Show(const DaTextRecord& message) = 0;
    // Defaults: one trace event of the message, one of the reply.
    virtual void Log(const DaTextRecord& message);
    virtual void LogReply(const DaTextRecord& message, uint32_t reply);
    // Closes the open message with that key (it then answers 0).
    virtual void Dismiss(uint32_t key) = 0;
    virtual void DismissAll() = 0;
};

// The answers of a flag word as a text: the catalogue names joined by "/",
// the hot-key letter upper-case and the rest lower-case ("Yes/No", "oK");
// "None" when no answer is offered.
String AnswersText(uint32_t flags);
// The text a messenger logs for a message: catalogue pattern 2336 over the
// text, a line feed, the details, and the answers text.
String MessageLogText(const DaTextRecord& message);
// The trace level of a message by its kind: error 4, information 2,
// question and warning 3, anything else 1.
int32_t MessageLogLevel(uint32_t flags);

// Turns a marked-up message text into plain text in place: tags are
// dropped, an end-of-line tag becomes a blank, and a tab within the first
// eight columns of a line is doubled. A protected run (ProtectMarkup) keeps
// its text as it is and loses its marks.
void StripMessageMarkup(String& s);

}  // namespace Processor

// What a running backup, restore or check asks and tells the user while an
// archive is written or read: the first, next or last medium of an archive
// on a recorder, a tape or another removable medium, the questions after a
// media error, and the name of the archive's location. Questions are
// message records handed to the operation's question handler; the answer
// bits decide.
//
// Rules:
// - The result is an error record: empty goes on (retry with the medium in
//   the drive, or continue), 0x4000f cancels, 0x40018 formats the medium.
// - In quiet mode nothing is asked: where a question would come the result
//   is the quiet-mode error (0x103f1) with the prepared question's error as
//   its cause.
// - An event without an error on media that are not removable (the next
//   volume file of a folder) asks nothing, reading or writing.
// - Outside text (file and drive names, vendor and model, error texts)
//   goes into the mark-up of a record only as a protected run; the records'
//   details are marked as mark-up, so that their own tags are drawn.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/messenger.h"
#include "processor/object.h"
#include "processor/string.h"

namespace DaProcessor {
class ImageStream;
}

namespace Tessarin {

class TsImageArchive;

// Message numbers of the prompts.
namespace PromptMsg {
constexpr uint32_t Lockzone = 172;
constexpr uint32_t LockzoneFullDetails = 176;
constexpr uint32_t LockzoneFull = 177;
constexpr uint32_t NoIncrementDetails = 200;
constexpr uint32_t NoIncrement = 201;
constexpr uint32_t InsertLastForAppendDetails = 202;
constexpr uint32_t InsertLastForAppend = 203;
constexpr uint32_t Format = 561;
constexpr uint32_t QuietMode = 1458;
constexpr uint32_t RetryOrStop = 1585;
constexpr uint32_t CdRwDrive = 1576;
constexpr uint32_t TapeDrive = 1622;
constexpr uint32_t FirstDisc = 2000;
constexpr uint32_t FirstTape = 2001;
constexpr uint32_t FirstMedia = 2002;
constexpr uint32_t InsertFirst = 2003;
constexpr uint32_t NextDisc = 2005;
constexpr uint32_t NextTape = 2006;
constexpr uint32_t NextMedia = 2007;
constexpr uint32_t InsertNext = 2008;
constexpr uint32_t InsertNextTitle = 2329;
constexpr uint32_t ContinueWithVolume = 4027;
constexpr uint32_t InsertLastMedia = 4029;
constexpr uint32_t InsertLastVolume = 4030;
constexpr uint32_t RetryWhenReady = 4031;
constexpr uint32_t InsertVolume = 4032;
constexpr uint32_t PoorMedia = 4035;
}  // namespace PromptMsg

// Codes of the records the prompts build.
namespace PromptCode {
constexpr uint32_t FirstMedium = 0x640003;
constexpr uint32_t NextMedium = 0x640004;
constexpr uint32_t NoIncrement = 0x64006c;
constexpr uint32_t InsertLastForAppend = 0x640070;
constexpr uint32_t LockzoneFull = 0x640071;
}  // namespace PromptCode

// The drive kinds of the first- and next-medium questions.
constexpr uint32_t kRecorderDrive = 134;
constexpr uint32_t kTapeDrive = 135;
constexpr uint32_t kOtherDrive = 137;

// The first extra button of a record: "&Format" on a recorder.
constexpr uint32_t kFormatAnswer = 0x1000;

// The text of the catalogue's message n, or the fallback when the
// catalogue has none.
Processor::String PromptText(uint32_t n, const char16_t* fallback);

// The quiet-mode failure that replaces a question: 0x103f1 with message
// 1458, the question's code and text as its cause (traced at level 4).
Common::Error QuietModeFailure(uint32_t code, const Processor::String& text);

// The archive location's name as the three archive operations give it
// (plain text): "Qorvane Lockzone" for the hidden zone; "Tape Drive" or
// "CD-RW Drive", the drive in parentheses and, when the archive has a
// name, a backslash and that name, for a device; else the location's
// display name. False without a location.
bool OperationLocationName(TsImageArchive& archive, Processor::String& text);

class ArchivePrompts {
public:
    // What the prompts read of the operation they serve.
    struct Operation {
        virtual ~Operation() = default;
        virtual TsImageArchive& PromptArchive() = 0;
        virtual bool PromptQuiet() = 0;
        // The writer continues an archive (a later volume is not the first
        // medium).
        virtual bool PromptContinuation() { return false; }
    };

    explicit ArchivePrompts(Operation& operation) : operation_(operation) {}

    void SetQuestionHandler(const Processor::AutoRef<Processor::Messenger>& handler) {
        handler_ = handler;
    }
    Processor::AutoRef<Processor::Messenger> QuestionHandler() const { return handler_; }

    // The answer bits of the handler; 0 without one.
    uint32_t AskUser(const Processor::DaTextRecord& record);
    // The error's text as protected mark-up, followed by one blank.
    static Processor::String ErrorText(const Common::Error& error);
    // The location's display name as mark-up; gives its length.
    int32_t DescribeLocation(Processor::String& text);
    // The location is a recorder or a tape (or a removable disk).
    bool IsRemovable();

    Common::Error HandleWriteEvent(uint32_t volume, const Common::Error& error);
    Common::Error HandleReadEvent(uint32_t volume, const Common::Error& error);
    // Reading the archive failed during a restore.
    Common::Error HandleArchiveError(const Common::Error& error);

    uint32_t CurrentVolume() const { return currentVolume_; }
    void ResetVolume() { currentVolume_ = 0; }

private:
    DaProcessor::ImageStream* Location();
    // Traces the error, then asks (or fails in quiet mode): Retry (or
    // expected) goes on, kFormatAnswer formats, anything else cancels.
    Common::Error Decide(Processor::DaTextRecord& record, uint32_t expected);

    Operation& operation_;
    Processor::AutoRef<Processor::Messenger> handler_;
    uint32_t currentVolume_ = 0;
};

}  // namespace Tessarin

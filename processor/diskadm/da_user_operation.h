// A step of a plan whose work is done by code outside the administration
// layer: journaled as a "user_property" command with the operation's
// identifier, run when the journal runs, destroyed when its entry goes.
#pragma once

#include <cstdint>

#include "processor/string.h"

namespace DaProcessor {

class UserOperation {
public:
    UserOperation();
    virtual ~UserOperation();
    UserOperation(const UserOperation&) = delete;
    UserOperation& operator=(const UserOperation&) = delete;

    // The word stored with the journal entry when the command is recorded.
    virtual uint32_t Prepare() = 0;
    // Fills the empty text with the operation's title.
    virtual void Describe(Processor::String& text) = 0;
    // The work, when the journal runs; 1 on success.
    virtual uint8_t Execute() = 0;
    // Journals the operation; its entry then owns it.
    virtual void Record();

    uint32_t identifier() const { return identifier_; }
    uint32_t sequence() const { return sequence_; }

    // The first registered operation with that identifier or sequence.
    static UserOperation* FindById(uint32_t identifier);
    static UserOperation* FindBySequence(uint32_t sequence);

private:
    uint32_t identifier_ = 0;
    uint32_t sequence_ = 0;
};

}  // namespace DaProcessor

/*
 * Turns an error into text, trying the error's own description first, then the installed lookup,
 * then the built-in English table. The lookup pointer is atomic, so it can be set while other
 * threads ask for texts.
 */
#include "file/error_text.h"

#include <atomic>

#include "processor/errors_runtime.h"

namespace Processor {
namespace {

std::atomic<MessageTextLookup> g_lookup{nullptr};

// Indexed by the number's distance from ReadError. The null holds the place of a number without a
// text, so the entries must keep their order.
const char16_t* const kTexts[] = {
    u"Error reading the file.",
    u"End of file was encountered.",
    u"Error writing the file.",
    u"Disk is full.",
    u"Error seeking in the file.",
    u"Not enough memory is available to complete the operation.",
    u"Error opening the file.",
    u"Error deleting the file.",
    u"Error renaming the file.",
    u"Error creating the file.",
    u"The drive is not ready.",
    u"The file is read-only.",
    u"The file is corrupted.",
    u"Operation is not supported.",
    u"Cancelled.",
    u"Device is busy.",
    u"Specified file does not exist.",
    u"This is not the last volume of the backup archive.",
    u"File or folder already exists.",
    u"Access to the file is denied.",
    u"Network disconnected.",
    u"Network disconnected by timeout.",
    u"Failed to lock the file.",
    nullptr,
    u"Failed to backup file or folder.",
    u"Failed to restore file or folder.",
};

}  // namespace

void SetErrorTextLookup(MessageTextLookup lookup) {
    g_lookup.store(lookup);
}

const char16_t* DefaultErrorText(uint32_t number) {
    uint32_t message = Err::StandardTextMessage(number);
    // Returning here also keeps a number without a message away from the table index below.
    if (message == 0) return nullptr;
    if (MessageTextLookup lookup = g_lookup.load()) {
        // A null or empty answer from the lookup falls through to the English text.
        const char16_t* text = lookup(message);
        if (text && text[0]) return text;
    }
    return kTexts[number - Err::ReadError];
}

String ErrorNumberText(const Common::Error& error) {
    String text;
    error.Describe(text);
    if (!text.isEmpty()) return text;
    const char16_t* fallback = DefaultErrorText(error.Code());
    return fallback ? String(fallback) : String();
}

}  // namespace Processor

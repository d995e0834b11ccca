// The message catalogue in memory: every user-visible text of the program by
// number. Most entries are UTF-16 texts; a few point into the narrow tail and
// are read as 8-bit texts by the code that knows them.
//
// File form (little-endian): count (4 bytes), text length (4 bytes), count
// offsets of 4 bytes into the text area, then the text area: UTF-16LE texts
// each ending in a zero unit, then narrow texts each ending in a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/string.h"

namespace Processor {

// Messages of the catalogue that the runtime reads by number.
namespace Msg {
constexpr uint32_t UnitBytes = 992;
constexpr uint32_t UnitGB = 993;
constexpr uint32_t UnitKB = 994;
constexpr uint32_t UnitMB = 995;
constexpr uint32_t UnitTB = 996;
constexpr uint32_t OemCodePage = 892;   // narrow
constexpr uint32_t AnsiCodePage = 894;  // narrow
constexpr uint32_t PluralRule = 2042;   // narrow, a decimal number
constexpr uint32_t LocaleName = 3774;   // narrow
constexpr uint32_t EnumValueToText = 1413;
constexpr uint32_t EnumTextToValue = 1412;
constexpr uint32_t VariantConvert = 1516;
constexpr uint32_t VariantGetValue = 1517;
constexpr uint32_t VariantArithmetic = 1518;
// Answers of messages and the forms in which messengers log them.
constexpr uint32_t AnswerCancel = 534;
constexpr uint32_t AnswerIgnore = 567;
constexpr uint32_t AnswerIgnoreAll = 568;
constexpr uint32_t AnswerNo = 573;
constexpr uint32_t AnswerOk = 576;
constexpr uint32_t AnswerQuit = 581;
constexpr uint32_t AnswerReboot = 582;
constexpr uint32_t AnswerRetry = 590;
constexpr uint32_t AnswerYes = 608;
constexpr uint32_t MessageAndAnswers = 2336;
constexpr uint32_t UserReplied = 2337;
// Errors shown to the user.
constexpr uint32_t QuitOrIgnore = 704;
constexpr uint32_t ErrorOccurred = 705;
constexpr uint32_t InternalErrorFormat = 1353;
constexpr uint32_t InternalError = 1355;
constexpr uint32_t CompletedWithErrors = 1388;
// Storage folders.
constexpr uint32_t MakerName = 492;
constexpr uint32_t CreateFolderFailed = 1233;
constexpr uint32_t CannotOpenFolderForOutput = 1383;
// The program's names: the display name and the short one.
constexpr uint32_t ProductDisplayName = 3127;
constexpr uint32_t ProductShortName = 3128;
}  // namespace Msg

// The number of messages of the programs' own catalogues.
constexpr uint32_t kCatalogueCount = 4371;

// Checks and installs a catalogue image (the bytes are copied). Refused, with
// the previous table kept, when the image is not exactly header + offsets +
// text area long, its count differs from expected_count, or an offset lies
// outside the text area. reason (when given) receives why.
bool LoadMessageCatalogue(const uint8_t* data, size_t size, uint32_t expected_count,
                          std::string* reason = nullptr);

// Message n as a zero-terminated UTF-16 text that lives until the process
// ends; the empty text when no catalogue is loaded or n is out of range.
const char16_t* MessageText(uint32_t n);
// The same entry read as a narrow text.
const char* MessageNarrowText(uint32_t n);
// Message n as a new string.
String MessageString(uint32_t n);
// Number of messages of the installed table, 0 without one.
uint32_t MessageCount();

// One entry of a catalogue to build: a UTF-16 text, or a narrow one that goes
// into the tail.
struct CatalogueEntry {
    std::u16string wide;
    std::string narrow;
    bool is_narrow = false;

    static CatalogueEntry Wide(std::u16string t) { return {std::move(t), {}, false}; }
    static CatalogueEntry Narrow(std::string t) { return {{}, std::move(t), true}; }
};

// The file image of a catalogue with these entries (message n is entries[n]).
std::vector<uint8_t> BuildMessageCatalogue(const std::vector<CatalogueEntry>& entries);

// Installs a catalogue of the given count (at least every listed number + 1)
// holding the listed texts, every other entry empty. For tests and tools.
struct CatalogueText {
    uint32_t number;
    CatalogueEntry entry;
};
void InstallMessageCatalogue(const std::vector<CatalogueText>& texts, uint32_t count);

}  // namespace Processor

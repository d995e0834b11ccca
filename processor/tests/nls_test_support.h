// Shared set-up of the text tests: the English catalogue texts the runtime
// reads, the en_US locale and a fixed time zone. The locale is process-wide
// and the text services keep the formats of the locale they were built
// under, so the set-up rebuilds them and the tear-down puts the process's
// own locale back: a test never sees the formats an earlier test left.
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/nls/text_services.h"
#include "processor/string.h"

namespace NlsTest {

// The English catalogue texts the text services and the variant read.
inline std::vector<Processor::CatalogueText> EnglishTexts(const char* plural_rule = "1") {
    using W = Processor::CatalogueEntry;
    return {
        {992, W::Wide(u" bytes")},
        {993, W::Wide(u" GB")},
        {994, W::Wide(u" KB")},
        {995, W::Wide(u" MB")},
        {996, W::Wide(u" TB")},
        {892, W::Narrow("windows-850")},
        {894, W::Narrow("iso-8859-1")},
        {2042, W::Narrow(plural_rule)},
        {3774, W::Narrow("en_US")},
        {1412, W::Wide(u"Failed to convert string value \"{0}\" to value of enumerator \"{1}\".")},
        {1413, W::Wide(u"Failed to convert value \"{0}\" of enumerator \"{1}\" to string value.")},
        {1516, W::Wide(u"Failed to convert from {0}(\"{1}\") to {2}.")},
        {1517, W::Wide(u"Failed to get value of type \"{0}\" from variant value of type \"{1}\".")},
        {1518, W::Wide(u"Data type \"{0}\" does not support arithmetical operations.")},
        {3108, W::Wide(u"End of file was encountered.")},
        {3117, W::Wide(u"Error opening the file.")},
        {3120, W::Wide(u"Error reading the file.")},
        {3113, W::Wide(u"Specified file does not exist.")},
    };
}

inline void InstallEnglishCatalogue(const char* plural_rule = "1") {
    Processor::InstallMessageCatalogue(EnglishTexts(plural_rule), Processor::kCatalogueCount);
}

// Sets the default ICU zone (and TZ for the C library).
inline void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
    icu::TimeZone::adoptDefault(
        icu::TimeZone::createTimeZone(icu::UnicodeString(zone, -1, US_INV)));
}

// The locale the process started with, taken before the first change.
inline const icu::Locale& ProcessLocale() {
    static const icu::Locale locale = icu::Locale::getDefault();
    return locale;
}

inline void SetUpTextTests() {
    ProcessLocale();
    setenv("LANG", "C.UTF-8", 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    SetZone("UTC");
    InstallEnglishCatalogue();
    Processor::TextServices::Release();
}

inline void TearDownTextTests() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(ProcessLocale(), status);
    Processor::TextServices::Release();
}

// The set-up for tests without a fixture: undone when the scope ends.
class TextTestScope {
public:
    TextTestScope() { SetUpTextTests(); }
    ~TextTestScope() { TearDownTextTests(); }
    TextTestScope(const TextTestScope&) = delete;
    TextTestScope& operator=(const TextTestScope&) = delete;
};

inline std::string U8(const icu::UnicodeString& s) {
    return Processor::String(s).ToUtf8();
}

}  // namespace NlsTest

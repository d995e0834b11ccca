// Message format: a pattern with numbered placeholders ("{0}", "{1,number,
// hex}", "{0,choice,0#none|0<{0} items}") and an array of variant arguments
// become one text. The quote character of patterns is U+F800; the
// apostrophe has no special meaning. A bad pattern never raises: it degrades.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "processor/nls/date_format.h"
#include "processor/nls/number_format.h"
#include "processor/nls/size_format.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

constexpr char16_t kPatternQuote = 0xF800;
// Inside the case text of a choice or concord placeholder only: the unit
// after it is a unit of an expanded nested placeholder and is taken as it
// is. The case scanner would otherwise read an argument's quote marks
// (dropping those of a protected text), bars and relation characters as
// pattern.
constexpr char16_t kCaseLiteral = 0xF87F;

// Outside text (a name, a label, a comment, a path, a peer's or an error's
// text) as it may go into mark-up: U+F800 before and after it, every U+F800
// inside removed, so that the whole text stays plain text there and can
// never become a tag, a link, a button or a verb. The same unit quotes in
// patterns, so a protected text is an argument value, never a pattern.
String ProtectMarkup(const String& text);

class MessageFormat {
public:
    // Appends the formatted message to out; gives out's new length.
    virtual int32_t Format(String& out, const String& pattern, const Variant* args,
                           uint32_t count) = 0;
    virtual ~MessageFormat() = default;

    // The caller owns the result.
    static MessageFormat* create();
};

// A placeholder renderer. fields[0] is the literal text before the
// placeholder, [1] the argument index, [2] the type word, [3] the style,
// [4] one further value.
class SubformatBase {
public:
    // Appends the rendering; gives out's new length, or 0 when it produced
    // nothing.
    virtual int32_t Format(const Variant& arg, String& out, const String* fields,
                           int32_t field_count) = 0;
    virtual ~SubformatBase() = default;
};

class MessageFormatImpl final : public MessageFormat {
public:
    MessageFormatImpl();
    ~MessageFormatImpl() override;
    int32_t Format(String& out, const String& pattern, const Variant* args,
                   uint32_t count) override;
    // Formats into a fresh string and copies at most capacity units (a zero
    // when there is room); gives the full length of the text.
    int32_t FormatToBuffer(char16_t* buf, int32_t capacity, const char16_t* pattern,
                           int32_t pattern_length, const Variant* args, uint32_t count);
    // Registers sub for word, replacing (and deleting) an earlier one.
    void Register(const String& word, SubformatBase* sub);

private:
    void Scan(String& out, const String& pattern, int32_t& pos, const Variant* args, uint32_t count,
              bool nested);
    // Whether the subformat of type word reads its style as choice cases.
    bool ScansCases(const String& word) const;
    void Dispatch(String& out, const String* fields, int32_t field_count, const Variant* args,
                  uint32_t count);

    std::map<String, std::unique_ptr<SubformatBase>> registry_;
    std::unique_ptr<SubformatBase> default_;
};

// One-shot helpers: a message format made for the call.
String FormatMessageText(const String& pattern, const Variant* args, uint32_t count);
String FormatMessage(const String& pattern, const Variant& a);
String FormatMessageText3(const String& pattern, const Variant& a, const Variant& b);
String FormatMessageText4(const String& pattern, const Variant& a, const Variant& b,
                          const Variant& c);

// How an interface argument is named in a message: by default the object's
// member "Name" (MemberNameText of the reflection interfaces); a hook, when
// set, replaces that. When the object has no member list (or the hook gives
// false) the text is "<unknown interface>".
using InterfaceTextHook = bool (*)(const AutoRef<Interface>& object, String& out);
void SetInterfaceTextHook(InterfaceTextHook hook);

// The decimal integer at the start of text as the C library's atoi reads it
// (leading blanks and a sign allowed, no digits give 0); values beyond 32 bits
// give INT32_MIN so that they never select anything.
int32_t TextToInt(const String& text);

}  // namespace Processor

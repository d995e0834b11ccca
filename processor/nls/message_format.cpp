/*
 * Expands message patterns in one pass that splits each placeholder into fields and hands them to
 * a renderer chosen by type word. Scan reads the pattern and calls itself for nested placeholders,
 * Dispatch finds the argument and the renderer, and Format and FormatToBuffer wrap the two. The
 * renderers sit in a registry filled by the constructor and may keep state between calls, so one
 * object must not be used by two threads at once. FormatMessage and its kin build a fresh object
 * for each call.
 */
#include "processor/nls/message_format.h"

#include <atomic>
#include <limits>
#include <vector>

#include "processor/nls/error_format.h"
#include "processor/nls/subformats.h"
#include "processor/reflection.h"

namespace Processor {

MessageFormat* MessageFormat::create() {
    return new MessageFormatImpl();
}

MessageFormatImpl::MessageFormatImpl() {
    Register(u"number", new SubformatNumber());
    // The number tells the renderer what to show: 0 the date, 1 the time, 2 both.
    Register(u"date", new SubformatDate(0));
    Register(u"time", new SubformatDate(1));
    Register(u"date_time", new SubformatDate(2));
    Register(u"choice", new SubformatChoice());
    Register(u"concord", new SubformatConcord());
    Register(u"error", new SubformatError());
    Register(u"size", new SubformatSize());
    Register(u"ellipsis", new SubformatEllipsis());
    Register(u"path_ellipsis", new SubformatPathEllipsis());
}

MessageFormatImpl::~MessageFormatImpl() = default;

void MessageFormatImpl::Register(const String& word, SubformatBase* sub) {
    registry_[word].reset(sub);
}

int32_t TextToInt(const String& text) {
    int32_t i = 0, n = text.length();
    while (i < n &&
           (text.charAt(i) == u' ' || (text.charAt(i) >= u'\t' && text.charAt(i) <= u'\r')))
        ++i;
    bool negative = false;
    if (i < n && (text.charAt(i) == u'+' || text.charAt(i) == u'-'))
        negative = text.charAt(i++) == u'-';
    int64_t v = 0;
    for (; i < n && text.charAt(i) >= u'0' && text.charAt(i) <= u'9'; ++i) {
        v = v * 10 + (text.charAt(i) - u'0');
        // Tested after each digit, so v cannot overflow however long the digits run. One above the
        // maximum passes here because -2147483648 needs that magnitude; without a minus sign the
        // check after the loop turns it into INT32_MIN.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return std::numeric_limits<int32_t>::min();
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

bool MessageFormatImpl::ScansCases(const String& word) const {
    String trimmed(word);
    trimmed.trim();
    auto it = registry_.find(trimmed);
    // The cast also accepts classes derived from SubformatChoice, so a renderer of that kind
    // registered under another word gets the literal marks in Scan without a change here.
    return it != registry_.end() && dynamic_cast<const SubformatChoice*>(it->second.get());
}

void MessageFormatImpl::Dispatch(String& out, const String* fields, int32_t field_count,
                                 const Variant* args, uint32_t count) {
    out.append(fields[0]);
    int32_t index = TextToInt(fields[1]);
    // An index without an argument is shown as written: "{7}" with two arguments stays "{7}". An
    // overflowing index arrives as INT32_MIN and ends here too.
    if (index < 0 || uint32_t(index) >= count) {
        out.append(u'{').append(fields[1]).append(u'}');
        return;
    }
    const Variant& arg = args[index];
    if (field_count == 2) {
        if (!default_) default_.reset(new SubformatSimple());
        default_->Format(arg, out, fields, field_count);
        return;
    }
    String word(fields[2]);
    word.trim();
    auto it = registry_.find(word);
    // An unknown type word leaves only the text before the placeholder.
    if (it == registry_.end()) return;
    it->second->Format(arg, out, fields, field_count);
}

// pos is shared with the recursive calls: a nested call starts on its "{" and returns just past
// the matching "}", where the outer loop goes on. fields[0] collects plain text, the others the
// parts of the placeholder.
void MessageFormatImpl::Scan(String& out, const String& pattern, int32_t& pos, const Variant* args,
                             uint32_t count, bool nested) {
    String fields[5];
    int32_t index = 0;
    bool inside = false, quoted = false;
    const int32_t len = pattern.length();
    while (pos < len) {
        char16_t c = pattern.charAt(pos);
        if (c == kPatternQuote) {
            quoted = !quoted;
            // Quote marks vanish from plain text but stay inside a placeholder, since the case
            // scanner of a choice has to see them.
            if (index != 0) fields[index].append(c);
            ++pos;
            continue;
        }
        if (quoted) {
            fields[index].append(c);
            ++pos;
            continue;
        }
        if (c == u'{' && !inside) {
            index = 1;
            inside = true;
            ++pos;
            continue;
        }
        if (c == u'{') {
            // A nested placeholder is expanded before the enclosing one sees
            // its fields.
            String sub;
            Scan(sub, pattern, pos, args, count, true);
            // With argument 3, "{0,choice,0#none|0<{0} items}" gets a marked 3 in its style, and
            // the second case then yields "3 items". Nested placeholders are expanded in every
            // case, chosen or not.
            if (index == 3 && ScansCases(fields[2])) {
                // The expanded text is a value, not case syntax: a protected
                // argument keeps its quote marks through the chosen case.
                for (int32_t i = 0; i < sub.length(); ++i)
                    fields[3].append(kCaseLiteral).append(sub.charAt(i));
            } else {
                fields[index].append(sub);
            }
            quoted = false;
            continue;
        }
        if (c == u',' && inside) {
            // The index stops at the last field, so a further unquoted comma is dropped and the
            // text after it joins fields[4].
            if (index < 4) ++index;
            ++pos;
            continue;
        }
        if (c == u'}' && inside) {
            Dispatch(out, fields, index + 1, args, count);
            ++pos;
            if (nested) return;
            for (auto& f : fields) f.remove();
            index = 0;
            inside = quoted = false;
            continue;
        }
        fields[index].append(c);
        ++pos;
    }
    out.append(fields[index]);
}

int32_t MessageFormatImpl::Format(String& out, const String& pattern, const Variant* args,
                                  uint32_t count) {
    int32_t pos = 0;
    Scan(out, pattern, pos, args, count, false);
    return out.length();
}

int32_t MessageFormatImpl::FormatToBuffer(char16_t* buf, int32_t capacity, const char16_t* pattern,
                                          int32_t pattern_length, const Variant* args,
                                          uint32_t count) {
    String text;
    Format(text, String(pattern, pattern_length), args, count);
    return CopyToBuffer(text, buf, capacity);
}

String FormatMessageText(const String& pattern, const Variant* args, uint32_t count) {
    std::unique_ptr<MessageFormat> f(MessageFormat::create());
    String out;
    f->Format(out, pattern, args, count);
    return out;
}

String ProtectMarkup(const String& text) {
    String out;
    out.append(kPatternQuote);
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c != kPatternQuote) out.append(c);
    }
    out.append(kPatternQuote);
    return out;
}

String FormatMessage(const String& pattern, const Variant& a) {
    Variant args[1] = {a};
    return FormatMessageText(pattern, args, 1);
}

String FormatMessageText3(const String& pattern, const Variant& a, const Variant& b) {
    Variant args[2] = {a, b};
    return FormatMessageText(pattern, args, 2);
}

String FormatMessageText4(const String& pattern, const Variant& a, const Variant& b,
                          const Variant& c) {
    Variant args[3] = {a, b, c};
    return FormatMessageText(pattern, args, 3);
}

namespace {
std::atomic<InterfaceTextHook> g_interface_text{nullptr};
}

void SetInterfaceTextHook(InterfaceTextHook hook) {
    // Pairs with the acquire load in InterfaceText, so a thread that sees the hook also sees what
    // was written before it was set. Null brings back the default naming.
    g_interface_text.store(hook, std::memory_order_release);
}

// Used by the default subformat.
bool InterfaceText(const AutoRef<Interface>& object, String& out) {
    if (!object) return false;
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the hook in between.
    InterfaceTextHook hook = g_interface_text.load(std::memory_order_acquire);
    return hook ? hook(object, out) : MemberNameText(object, out);
}

}  // namespace Processor

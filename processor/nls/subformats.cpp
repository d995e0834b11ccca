/*
 * Renders single placeholder arguments, one class for each kind of type word, and appends the
 * result to the message. Formats that replace their output write to a temporary text first,
 * because out already holds the message so far. Date, number and limit formats are created on
 * first use and kept, and the plural renderer also carries its form and fallback text from one
 * step to the next. It shares the case scanner of the choice renderer and differs in how a case is
 * tested.
 */
#include "processor/nls/subformats.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "processor/catalogue.h"
#include "processor/nls/break_iterator.h"
#include "processor/nls/error_format.h"

namespace Processor {

// Defined with the message format and declared here because the shared header does not offer it.
bool InterfaceText(const AutoRef<Interface>& object, String& out);

// ---------------------------------------------------------------------------
// Default rendering.

int32_t SubformatSimple::Format(const Variant& arg, String& out, const String*, int32_t) {
    // Each branch appends something readable, if only a marker such as "<void>", except that an
    // empty string or identifier adds nothing.
    switch (arg.Type()) {
        case Variant::TDate: {
            if (!date_) date_.reset(DateFormat::create(0));
            double ms = arg.AsDate();
            String text;
            if (date_ && date_->Format(text, &ms) > 0)
                out.append(text);
            else
                out.append(u"<unknown>");
            break;
        }
        case Variant::TDouble:
        case Variant::TLong:
        case Variant::TULong:
        case Variant::TLong64:
        case Variant::TULong64: {
            if (!number_) number_.reset(NumberFormat::create(fmt_locale));
            String text;
            // A result of 0 means that the format could not be built or refused the value, so the
            // marker stands in for the number.
            if (number_->Format(text, arg, 0) > 0)
                out.append(text);
            else
                out.append(u"<unknown>");
            break;
        }
        case Variant::TString:
            out.append(arg.AsString());
            break;
        case Variant::TInterface:
            if (!InterfaceText(arg.AsInterface(), out)) out.append(u"<unknown interface>");
            break;
        case Variant::TBinary:
            out.append(u"<binary data>");
            break;
        case Variant::TIdentifier:
            // The narrow text in the default code page.
            out.append(
                icu::UnicodeString(arg.AsIdentifier().c_str(), static_cast<const char*>(nullptr)));
            break;
        case Variant::TBool:
            out.append(arg.AsBool() ? u"true" : u"false");
            break;
        case Variant::TError:
            out.append(ErrorFormatText(arg.AsError()));
            break;
        case Variant::TEmpty:
            out.append(u"<void>");
            break;
        default:
            out.append(u"<unknown>");
            break;
    }
    return out.length();
}

// ---------------------------------------------------------------------------
// Numbers.

int32_t SubformatNumber::Format(const Variant& arg, String& out, const String* fields,
                                int32_t field_count) {
    // The style is compared as written, blanks and case included; anything unknown falls to the
    // locale's format. Only "integer" uses the fifth field, as an ICU decimal pattern.
    const String style = field_count > 3 ? fields[3] : String();
    std::unique_ptr<NumberFormat> f;
    if (style == icu::UnicodeString(u"integer"))
        f.reset(new NumberFormatICU(field_count > 4 ? fields[4] : String()));
    else if (style == icu::UnicodeString(u"hex"))
        f.reset(NumberFormat::create(fmt_hex));
    else if (style == icu::UnicodeString(u"simple"))
        f.reset(NumberFormat::create(fmt_decimal));
    else
        f.reset(NumberFormat::create(fmt_locale));
    String text;
    // An argument that is not numeric adds nothing, and 0 is returned.
    if (f->Format(text, arg, 0) == 0) return 0;
    out.append(text);
    return out.length();
}

// ---------------------------------------------------------------------------
// Dates.

int32_t SubformatDate::Format(const Variant& arg, String& out, const String* fields,
                              int32_t field_count) {
    const String style_word = field_count > 3 ? fields[3] : String();
    int32_t style = 0;
    if (style_word == icu::UnicodeString(u"full"))
        style = 3;
    else if (style_word == icu::UnicodeString(u"long"))
        style = 2;
    else if (style_word == icu::UnicodeString(u"medium"))
        style = 1;
    // The kept format fits one style only, so a change of style discards it. A pattern that
    // repeats one style builds the format once.
    if (style != cached_style_) cached_.reset();
    if (!cached_) {
        cached_style_ = style;
        if (kind_ == 0)
            cached_.reset(DateFormat::createDate(style));
        else if (kind_ == 1)
            cached_.reset(DateFormat::createTime(style));
        else
            cached_.reset(DateFormat::create(style));
    }
    double ms;
    switch (arg.Type()) {
        case Variant::TDate:
            ms = arg.AsDate();
            break;
        case Variant::TDouble:
            ms = arg.AsDouble();
            break;
        case Variant::TLong:
            // 32-bit integers count seconds and are scaled to milliseconds: 60 becomes 60000.
            // Doubles and 64-bit integers are taken as milliseconds already.
            ms = double(arg.AsLong()) * 1000.0;
            break;
        case Variant::TULong:
            // Unsigned, so that seconds past 2038 stay in the future.
            ms = double(arg.AsULong()) * 1000.0;
            break;
        case Variant::TLong64:
            ms = double(arg.AsLong64());
            break;
        case Variant::TULong64:
            ms = double(arg.AsULong64());
            break;
        case Variant::TString:
            // A string is taken as an already written date and passes through unchanged.
            out.append(arg.AsString());
            return out.length();
        default:
            out.append(u"<invalid date>");
            return out.length();
    }
    if (!cached_) return 0;
    String text;
    if (cached_->Format(text, &ms) == 0) return 0;
    out.append(text);
    return out.length();
}

// ---------------------------------------------------------------------------
// Choices.

double SubformatChoice::ChoiceValue(const Variant& arg) {
    // Reduces the argument to one number for the cases to compare. A string counts by its length,
    // so "0#empty|0<filled" tells an empty string from others; types without a number count as 0.
    switch (arg.Type()) {
        case Variant::TDate:
            return arg.AsDate();
        case Variant::TDouble:
            return arg.AsDouble();
        case Variant::TLong:
            return arg.AsLong();
        case Variant::TULong:
            return arg.AsULong();
        case Variant::TLong64:
            return double(arg.AsLong64());
        case Variant::TULong64:
            return double(arg.AsULong64());
        case Variant::TString:
            return arg.AsString().length();
        case Variant::TBool:
            return arg.AsBool() ? 1 : 0;
        default:
            return 0;
    }
}

double SubformatChoice::Limit(const String& limit) {
    if (!parser_) parser_.reset(NumberFormat::create(fmt_locale));
    // Limits are whole numbers after rounding, so "1.5" acts as 2, while the argument is not
    // rounded. An unreadable limit gives 0.
    return std::round(parser_->Parse(limit, nullptr));
}

int32_t SubformatChoice::TestCase(const Variant& arg, String& out, const String& limit,
                                  const String& relation, const String& text) {
    double value = ChoiceValue(arg);
    double lim = Limit(limit);
    // The relation is read from the limit's side: "2<" holds for values above 2. Several
    // characters are alternatives, so "2<#many" also accepts 2 itself, through the "#".
    for (int32_t i = 0; i < relation.length(); ++i) {
        char16_t r = relation.charAt(i);
        bool holds = (r == u'<' && value > lim) || ((r == u'#' || r == 0x2264) && value == lim) ||
                     (r == u'>' && value < lim);
        if (holds) {
            out.append(text);
            return out.length();
        }
    }
    // No match is -1 and not 0, because a matching case with empty text on an empty out has length
    // 0.
    return -1;
}

// Splits each case into limit, relation and text, with index naming the part being read, and tests
// it as soon as its bar is reached. The first case that holds wins, so order matters: for 3,
// "0#none|1#one|1<many" fails twice and then gives "many".
int32_t SubformatChoice::Scan(const Variant& arg, String& out, const String& cases) {
    String part[3];
    int32_t index = 0;
    bool quoted = false;
    for (int32_t i = 0; i < cases.length(); ++i) {
        char16_t c = cases.charAt(i);
        // The marked unit is copied without being read, so a bar or quote mark from an argument
        // stays text. As the first unit after a relation it also starts the text part.
        if (c == kCaseLiteral && i + 1 < cases.length()) {
            if (index == 1) index = 2;
            part[index].append(cases.charAt(++i));
            continue;
        }
        // The marks are dropped here; between them bars, blanks and relation characters are plain
        // text.
        if (c == kPatternQuote) {
            quoted = !quoted;
            if (index == 1) index = 2;
            continue;
        }
        if (quoted) {
            part[index].append(c);
            continue;
        }
        // A "<" right after a relation begins the text, so "1#<b>one</b>" keeps its tag. To
        // combine the two relations, "<" has to come first, as in "1<#".
        if (c == u'<' && index == 1) {
            part[2].append(c);
            index = 2;
            continue;
        }
        if (c == u'<' || c == u'#' || c == 0x2264 || c == u'>') {
            if (index == 2) {
                part[2].append(c);
            } else {
                part[1].append(c);
                index = 1;
            }
            continue;
        }
        if (c == u' ') {
            // Blanks before or within a limit are skipped, but one after the relation belongs to
            // the text: "0# none" yields " none".
            if (index == 0) continue;
            index = 2;
            part[2].append(c);
            continue;
        }
        if (c == u'|' && index != 0) {
            int32_t r = TestCase(arg, out, part[0], part[1], part[2]);
            if (r >= 0) return r;
            // The parts are emptied so that the next case does not inherit the old limit or text.
            for (auto& p : part) p.remove();
            index = 0;
            continue;
        }
        if (index == 1) index = 2;
        part[index].append(c);
    }
    // The last case has no bar after it and is tested here.
    return TestCase(arg, out, part[0], part[1], part[2]);
}

int32_t SubformatChoice::Format(const Variant& arg, String& out, const String* fields,
                                int32_t field_count) {
    int32_t r = Scan(arg, out, field_count > 3 ? fields[3] : String());
    return r < 0 ? 0 : r;
}

// ---------------------------------------------------------------------------
// Plural agreement.

int32_t SubformatConcord::PluralForm(double value) {
    int32_t rule = TextToInt(String(MessageNarrowText(Msg::PluralRule)));
    // A nonzero rule has two forms: 0 for exactly 1, and 1 for everything else.
    if (rule != 0) return value == 1.0 ? 0 : 1;
    if (value != std::floor(value)) return 1;
    double n = std::fabs(value);
    double m100 = std::fmod(n, 100.0);
    // Rule 0 has three forms. The range 5 to 20 is taken out first, so 11 and 112 give form 2
    // although they end in 1 and 2. Otherwise the last digit decides: 21 gives 0, 22 gives 1, 25
    // and 30 give 2.
    if (m100 >= 5 && m100 <= 20) return 2;
    double d = std::fmod(n, 10.0);
    if (d == 1) return 0;
    if (d >= 2 && d <= 4) return 1;
    return 2;
}

// The limit names a plural form, not a quantity, and is compared with form_. The relation
// character is not evaluated, but Scan still needs it to find where the text begins.
int32_t SubformatConcord::TestCase(const Variant&, String& out, const String& limit, const String&,
                                   const String& text) {
    if (Limit(limit) == double(form_)) {
        out.append(text);
        return out.length();
    }
    // Each failed case overwrites the last, so after a scan without a match this holds the text of
    // the final case.
    remembered_ = text;
    return -1;
}

int32_t SubformatConcord::Format(const Variant& arg, String& out, const String* fields,
                                 int32_t field_count) {
    // The object is reused for later placeholders, so the old fallback is cleared, and form_ must
    // be set before Scan because TestCase reads it.
    remembered_.remove();
    form_ = PluralForm(ChoiceValue(arg));
    int32_t r = Scan(arg, out, field_count > 3 ? fields[3] : String());
    if (r >= 0) return r;
    // Falls back to the final case: with "0#item|1#items" and form 2 the result is "items".
    out.append(remembered_);
    return out.length();
}

// ---------------------------------------------------------------------------
// Sizes.

int32_t SubformatSize::Format(const Variant& arg, String& out, const String* fields,
                              int32_t field_count) {
    double value = arg.ConvertTo(Variant::TDouble).AsDouble();
    const String style = field_count > 3 ? fields[3] : String();
    static const char16_t* const kUnits[] = {u"bytes", u"KB", u"MB", u"GB", u"TB"};
    // The style words are fixed and their order matches the unit indexes. Any other style leaves
    // the unit automatic, so 1536 is shown in KB.
    int32_t unit = SizeUnits::kAuto;
    for (int32_t i = 0; i < 5; ++i)
        if (style == icu::UnicodeString(kUnits[i])) unit = i;
    String text;
    size_->Format(text, value, unit, -1);
    out.append(text);
    return out.length();
}

// ---------------------------------------------------------------------------
// Shortened texts.

int32_t SubformatEllipsis::Format(const Variant& arg, String& out, const String* fields,
                                  int32_t field_count) {
    String text = arg.ConvertTo(Variant::TString).AsString();
    int32_t m = TextToInt(field_count > 3 ? fields[3] : String());
    // Below 4 there is no room for one unit and the dots, so the text stays whole. A missing or
    // overflowing limit ends here too, as 0 or INT32_MIN.
    if (m < 4 || text.length() <= m) {
        out.append(text);
        return out.length();
    }
    int32_t keep = 0;
    std::unique_ptr<BreakIterator> it(BreakIterator::create(1));
    if (it) {
        it->SetText(text);
        // Keeps the last break position that leaves room for the dots: with a limit of 10 the cut
        // is at 7 or before, so the result has at most 10 units.
        for (; it->IsValid() && it->Position() <= m - 3; it->Next()) keep = it->Position();
    }
    // Without an iterator or a usable break position the text is cut at the limit itself.
    if (keep == 0) keep = m - 3;
    out.append(text, 0, keep).append(u"...");
    return out.length();
}

int32_t SubformatPathEllipsis::Format(const Variant& arg, String& out, const String* fields,
                                      int32_t field_count) {
    String text = arg.ConvertTo(Variant::TString).AsString();
    int32_t m = TextToInt(field_count > 3 ? fields[3] : String());
    std::vector<int32_t> sep;
    for (int32_t i = 0; i < text.length() && sep.size() < 10; ++i)
        if (text.charAt(i) == u'/' || text.charAt(i) == u'\\') sep.push_back(i);
    const int32_t n = int32_t(sep.size());
    // With fewer than three separators no middle part is cut out, and the path stays whole even
    // when it exceeds the limit.
    if (n < 3) {
        out.append(text);
        return out.length();
    }
    // With four or more separators the first tail holds the last two parts among those found; with
    // three it holds only the last.
    const int32_t k = n >= 4 ? n - 2 : n - 1;
    String candidate;
    auto attempt = [&](int32_t tail_from, int32_t last_j) {
        icu::UnicodeString tail(text, tail_from);
        // Heads are tried from the longest to the shortest, so the first fit keeps the most of the
        // path's front.
        for (int32_t j = last_j; j >= 0; --j) {
            candidate = icu::UnicodeString(text, 0, sep[size_t(j)] + 1);
            candidate.append(u"...").append(tail);
            if (candidate.length() <= m) return true;
        }
        return false;
    };
    // When nothing fits, the last candidate built (the shortest) stands.
    if (!attempt(sep[size_t(k)], k - 1) && k < n - 1) attempt(sep[size_t(n - 1)], n - 2);
    out.append(candidate);
    return out.length();
}

}  // namespace Processor

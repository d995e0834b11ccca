/*
 * Implements a copy-on-write UTF-16 string on top of ICU. Handles point at a counted body. A
 * typical change calls mut(), which goes through detach() to give the handle a body of its own,
 * then edits the ICU text, then calls done() to restore the terminating NUL that text() looks for.
 * Reading, searching and comparing work on the shared body and copy nothing. Default-constructed
 * and moved-from handles share one static empty body that is left out of the counting, while
 * decimal conversions share one lazily made locale formatter. Formatting goes through a wide
 * scratch buffer, and save() and load() exchange a unit count followed by the units.
 */
#include "toolkit/fx_string.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <unicode/numfmt.h>
#include <unicode/uchar.h>

#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

// One body serves every handle copied from it. It owns both the ICU text and the sealed copy, and
// release() frees them together.
struct FXString::Body {
    std::atomic<int32_t> refs;
    icu::UnicodeString* text;
    // A terminated copy for a text that was changed through unicode() and
    // left without its NUL; made once, freed with the body or on a change.
    std::atomic<char16_t*> sealed;
};

namespace {

// Allocated once and not freed, so handles destroyed late in program shutdown can still read it.
// The NUL is written here because the shared body does not pass through done().
icu::UnicodeString* emptyText() {
    static icu::UnicodeString* text = [] {
        auto* t = new icu::UnicodeString;
        t->getTerminatedBuffer();
        return t;
    }();
    return text;
}

// Stands in for a null pointer in compareText() and for a text without a readable buffer in
// text().
const char16_t kEmpty[1] = {0};

// The shared number formatter of the default locale, made on first use.
struct NumberFormatter {
    std::unique_ptr<icu::NumberFormat> format;
    UErrorCode status = U_ZERO_ERROR;
};
// The local static makes the first call create the formatter even when threads race for it. Users
// must test format for null before using it.
const NumberFormatter& numberFormatter() {
    static NumberFormatter nf = [] {
        NumberFormatter f;
        f.format.reset(icu::NumberFormat::createInstance(f.status));
        // A failed creation is reduced to a null format. fromInt() and fromUnsigned() then fall
        // back to plain digits, and parseNumber() reports that nothing was read.
        if (U_FAILURE(f.status)) f.format.reset();
        return f;
    }();
    return nf;
}

// Size of the formatting scratch buffer in wide characters, with the terminating null included.
constexpr int32_t kFormatLimit = 32767;

}  // namespace

// The shared empty body: never released.
static FXString::Body* sharedEmpty() {
    static FXString::Body* body = new FXString::Body{{1}, emptyText(), {nullptr}};
    return body;
}

// Takes ownership of text. The count starts at 1 for the handle that will store the body, so the
// caller must not call acquire() as well.
FXString::Body* FXString::newBody(icu::UnicodeString* text) {
    auto* b = new Body{{1}, text, {nullptr}};
    return b;
}

// Relaxed order is enough here: the caller already reaches the body through a live handle, so it
// cannot be freed meanwhile, and no other data is published by the increment.
void FXString::acquire(Body* body) {
    // The shared empty body is never freed, so it keeps no count.
    if (body != sharedEmpty()) body->refs.fetch_add(1, std::memory_order_relaxed);
}

void FXString::release(Body* body) {
    if (body == sharedEmpty()) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last handle. The
    // acquire and release order makes what other threads did with the body complete before it is
    // deleted.
    if (body->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete[] body->sealed.load();
        delete body->text;
        delete body;
    }
}

// Tests identity, not emptiness: a handle whose text was removed is empty too, but has a body of
// its own.
bool FXString::isSharedEmpty() const {
    return body_ == sharedEmpty();
}

FXString::FXString() : body_(sharedEmpty()) {}

// Null selects the shared empty body, while an empty but non-null text gets a separate body.
FXString::FXString(const char16_t* text) : body_(nullptr) {
    if (!text) {
        body_ = sharedEmpty();
        return;
    }
    body_ = newBody(new icu::UnicodeString(text));
    done();
}

// A code point above 0x10FFFF or a count of zero or less yields an empty text that still reserves
// the requested capacity.
FXString::FXString(int32_t capacity, int32_t codePoint, int32_t count)
    : body_(newBody(codePoint > 0x10FFFF || count <= 0
                        ? new icu::UnicodeString(capacity, UChar32(0), 0)
                        : new icu::UnicodeString(capacity, UChar32(codePoint), count))) {
    done();
}

// A byteCount of -1 tells ICU that the input is NUL-terminated. Null input is passed on as zero
// bytes, so the count given with it is ignored.
FXString::FXString(const char* narrow, int32_t byteCount, const char* codePage)
    : body_(
          newBody(new icu::UnicodeString(narrow ? narrow : "", narrow ? byteCount : 0, codePage))) {
    // ICU marks a failed conversion as bogus; remove() turns that into a valid empty text, so
    // callers see an empty string instead of an error.
    if (body_->text->isBogus()) body_->text->remove();
    done();
}

// A null converter selects the default one, which is opened and closed here. A converter passed in
// stays open and belongs to the caller.
FXString::FXString(const char* narrow, int32_t byteCount, UConverter* converter) : body_(nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    auto* t = new icu::UnicodeString;
    if (narrow) {
        if (converter) {
            *t = icu::UnicodeString(narrow, byteCount, converter, status);
        } else {
            UConverter* def = ucnv_open(nullptr, &status);
            if (U_SUCCESS(status)) *t = icu::UnicodeString(narrow, byteCount, def, status);
            if (def) ucnv_close(def);
        }
        // Discards partial output too: any conversion error leaves an empty text.
        if (U_FAILURE(status) || t->isBogus()) t->remove();
    }
    body_ = newBody(t);
    done();
}

// done() is left out on purpose, because terminating a read-only array without a NUL would force
// the copy this constructor avoids. text() makes a sealed copy when one is needed. The array must
// stay alive and unchanged while any handle still shares this body.
FXString::FXString(bool nulTerminated, const char16_t* units, int32_t count)
    : body_(newBody(new icu::UnicodeString(nulTerminated, units, count))) {}

FXString::FXString(char16_t* buffer, int32_t count, int32_t capacity)
    : body_(newBody(new icu::UnicodeString(buffer, count, capacity))) {
    // Writes the NUL into the caller's buffer if there is room behind the text. With count 8 and
    // capacity 8 there is none, so ICU moves the text to its own memory right away and later
    // changes no longer reach the buffer.
    done();
}

FXString::FXString(const char16_t* first, const char16_t* second)
    : body_(newBody(new icu::UnicodeString(first ? first : u""))) {
    body_->text->append(second ? second : u"");
    done();
}

FXString::FXString(const icu::UnicodeString& text) : body_(newBody(new icu::UnicodeString(text))) {
    if (body_->text->isBogus()) body_->text->remove();
    done();
}

FXString::FXString(const FXString& other) : body_(other.body_) {
    acquire(body_);
}

// The source gets the shared empty body instead of null, because methods and the destructor
// dereference or release body_ without a null test.
FXString::FXString(FXString&& other) noexcept : body_(other.body_) {
    other.body_ = sharedEmpty();
}

FXString::~FXString() {
    release(body_);
}

// Swapping hands the old body to other, which releases it when it is destroyed or reassigned;
// until then the old text stays in memory.
FXString& FXString::operator=(FXString&& other) noexcept {
    if (this != &other) std::swap(body_, other.body_);
    return *this;
}

// A negative count means that units is NUL-terminated; null gives the shared empty string whatever
// the count is.
FXString FXString::fromUtf16(const char16_t* units, int32_t count) {
    if (!units) return FXString();
    if (count < 0) return FXString(units);
    FXString s(newBody(new icu::UnicodeString(units, count)));
    // done() returns a reference, so the result is a second handle on the same body and the count
    // drops back to 1 when s is destroyed.
    return s.done();
}

FXString FXString::fromChar(char16_t unit) {
    return FXString(newBody(new icu::UnicodeString(unit))).done();
}

FXString FXString::fromUtf32(const char32_t* text) {
    FXString s(newBody(new icu::UnicodeString));
    if (text)
        for (const char32_t* p = text; *p; ++p) s.body_->text->append(char16_t(*p & 0xFFFF));
    return s.done();
}

FXString FXString::fromNarrow(const char* narrow, const char* codePage) {
    return FXString(narrow, -1, codePage);
}

FXString FXString::copyFrom(const icu::UnicodeString& text) {
    return FXString(text);
}

int32_t FXString::length() const {
    return body_->text->length();
}

// The pointer may lead into the ICU text, into a sealed copy or into an aliased caller array. It
// holds until the text is changed or the last handle on the body goes away.
const char16_t* FXString::text() const {
    const icu::UnicodeString& t = *body_->text;
    const char16_t* buf = t.getBuffer();
    // ICU returns null for an invalid text and for one whose buffer is open between openBuffer()
    // and closeBuffer().
    if (!buf) return kEmpty;
    int32_t len = t.length();
    // Only reads: every change through a handle leaves the NUL in place.
    if (len < t.getCapacity() && buf[len] == 0) return buf;
    // An earlier call may already have made the copy. The acquire load makes its units visible
    // together with the pointer.
    char16_t* sealed = body_->sealed.load(std::memory_order_acquire);
    if (sealed) return sealed;
    auto* copy = new char16_t[size_t(len) + 1];
    std::memcpy(copy, buf, size_t(len) * sizeof(char16_t));
    copy[len] = 0;
    char16_t* expected = nullptr;
    // Several threads may get here for one body. The first to store its copy wins; a loser finds
    // the winner's pointer in expected, frees its own copy and returns the shared one, so the body
    // owns a single copy.
    if (!body_->sealed.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) {
        delete[] copy;
        return expected;
    }
    return copy;
}

const char16_t* FXString::getBuffer() const {
    return body_->text->getBuffer();
}

char16_t FXString::charAt(int32_t index) const {
    if (index < 0 || index >= length()) return 0xFFFF;
    return body_->text->charAt(index);
}

const icu::UnicodeString& FXString::str() const {
    return *body_->text;
}

// Take the reference anew before each round of changes. The detaching happens in this call, so a
// write through an old reference would also reach handles copied since then, and would leave a
// sealed copy made by text() out of date.
icu::UnicodeString& FXString::unicode() {
    return mut(0);
}

// Gives the handle a body that no other handle uses. Bit 0 merely permits dropping the old text: a
// body that is already private keeps it, so callers passing 1 must overwrite or clear the text
// themselves.
void FXString::detach(int mode) {
    // The shared empty body carries no real count, so it has to be recognised by address before
    // refs is looked at.
    if (body_ == sharedEmpty()) {
        body_ = newBody(new icu::UnicodeString);
        return;
    }
    // Two handles on one body may detach at the same time: both can see 2 and both copy, and the
    // second release then frees the old body. Reading 1 means that this handle is alone and may
    // edit in place.
    if (body_->refs.load(std::memory_order_acquire) > 1) {
        Body* old = body_;
        body_ = newBody((mode & 1) ? new icu::UnicodeString : new icu::UnicodeString(*old->text));
        if (body_->text->isBogus()) body_->text->remove();
        // Must come after the copy, since this may drop the last count and free the text that was
        // copied from.
        release(old);
        return;
    }
    // Private: the sealed copy, if any, is about to be out of date.
    delete[] body_->sealed.exchange(nullptr);
    if (mode & 2) {
        body_->text->remove();  // an invalid text becomes a valid empty one
    }
}

// Every edit of the text starts here and should end with done(), as ICU edits do not keep the NUL
// behind the text.
icu::UnicodeString& FXString::mut(int mode) {
    detach(mode);
    return *body_->text;
}

// getTerminatedBuffer() enlarges the buffer if there is no room for the NUL; the length stays the
// same. An edit that left the text invalid, such as a failed allocation, ends as an empty string.
// There is no detaching here.
FXString& FXString::done() {
    icu::UnicodeString& t = *body_->text;
    if (t.isBogus()) t.remove();
    t.getTerminatedBuffer();
    return *this;
}

// Mode 3 sets both bits, so the old text is dropped whether the body was shared or private. The
// handle ends up with an empty body of its own.
FXString& FXString::unshare() {
    detach(3);
    return done();
}

// ICU locks the text until closeBuffer() is called on the same handle. In between it reads as
// empty, so do not use the handle for anything else. The result is null if the memory cannot be
// had.
char16_t* FXString::openBuffer(int32_t minCapacity) {
    return mut(0).getBuffer(minCapacity);
}

// A newLength of -1 lets ICU find the end by looking for a NUL in the buffer.
void FXString::closeBuffer(int32_t newLength) {
    body_->text->releaseBuffer(newLength);
    done();
}

// Shares the body of other instead of copying units; the copy is put off until one of the two
// handles changes. Handles that already share a body are left alone.
FXString& FXString::assignString(const FXString& other) {
    if (body_ != other.body_) {
        acquire(other.body_);
        Body* old = body_;
        body_ = other.body_;
        release(old);
    }
    return *this;
}

FXString& FXString::assign(const char16_t* text) {
    mut(1) = icu::UnicodeString(text ? text : u"");
    return done();
}

FXString& FXString::assignUnicode(const icu::UnicodeString& text) {
    mut(1) = text;
    return done();
}

FXString& FXString::assignUnit(char16_t unit) {
    mut(1) = icu::UnicodeString(unit);
    return done();
}

// A value outside 0 to 0x10FFFF gives an empty string. Values above 0xFFFF are stored as two
// units.
FXString& FXString::assignChar(int32_t codePoint) {
    icu::UnicodeString& t = mut(1);
    // Needed because mode 1 leaves the old text in a body that was already private.
    t.remove();
    if (codePoint >= 0 && codePoint <= 0x10FFFF) t.append(UChar32(codePoint));
    return done();
}

FXString& FXString::assignNarrow(const char* narrow, const char* codePage) {
    return assignNarrow(narrow, -1, codePage);
}

FXString& FXString::assignNarrow(const char* narrow, int32_t byteCount, const char* codePage) {
    detach(1);
    FXString converted(narrow, byteCount, codePage);
    return assignString(converted);
}

FXString& FXString::appendString(const FXString& other) {
    // When other is this handle, keep raises the count to 2, so mut(0) moves this handle to a copy
    // and the source stays still while it is read. The insert and replace methods below use the
    // same device.
    FXString keep(other);  // other may be this very handle
    mut(0).append(*keep.body_->text);
    return done();
}

FXString& FXString::append(const char16_t* text) {
    if (text) mut(0).append(icu::UnicodeString(text));
    return done();
}

// A negative count treats units as NUL-terminated, while null leaves the string as it is.
FXString& FXString::appendChars(const char16_t* units, int32_t count) {
    if (!units) return *this;
    if (count < 0) return append(units);
    mut(0).append(units, 0, count);
    return done();
}

FXString& FXString::appendRange(const char16_t* units, int32_t start, int32_t count) {
    if (units && count > 0) mut(0).append(units, start, count);
    return done();
}

FXString& FXString::appendUnit(char16_t unit) {
    mut(0).append(unit);
    return done();
}

FXString& FXString::appendChar(int32_t codePoint) {
    icu::UnicodeString& t = mut(0);
    if (codePoint >= 0 && codePoint <= 0x10FFFF) t.append(UChar32(codePoint));
    return done();
}

FXString& FXString::appendRepeated(char16_t unit, int32_t count) {
    if (count <= 0) return *this;
    // padTrailing() expects the final length, not the number of units to add: 3 units and a count
    // of 2 pad to 5.
    mut(0).padTrailing(length() + count, unit);
    return done();
}

FXString& FXString::prepend(char16_t unit) {
    mut(0).insert(0, unit);
    return done();
}

FXString& FXString::prepend(const FXString& other) {
    FXString keep(other);
    mut(0).insert(0, *keep.body_->text);
    return done();
}

FXString& FXString::insertChar(int32_t pos, char16_t unit) {
    mut(0).insert(pos, unit);
    return done();
}

// An invalid code point leaves the text unchanged. A valid one above 0xFFFF adds two units, so
// later positions move by 2.
FXString& FXString::insert(int32_t pos, int32_t codePoint) {
    icu::UnicodeString& t = mut(0);
    if (codePoint >= 0 && codePoint <= 0x10FFFF) t.insert(pos, UChar32(codePoint));
    return done();
}

FXString& FXString::insert(int32_t pos, const char16_t* units, int32_t count) {
    if (units) mut(0).insert(pos, units, 0, count < 0 ? u_strlen(units) : count);
    return done();
}

FXString& FXString::insert(int32_t pos, const FXString& other) {
    FXString keep(other);
    mut(0).insert(pos, *keep.body_->text);
    return done();
}

FXString& FXString::insert(int32_t pos, const FXString& other, int32_t start, int32_t count) {
    FXString keep(other);
    mut(0).insert(pos, *keep.body_->text, start, count);
    return done();
}

FXString& FXString::replace(int32_t start, int32_t count, char16_t unit) {
    mut(0).replace(start, count, unit);
    return done();
}

FXString& FXString::replaceChar(int32_t start, int32_t count, int32_t codePoint) {
    icu::UnicodeString& t = mut(0);
    if (codePoint >= 0 && codePoint <= 0x10FFFF) t.replace(start, count, UChar32(codePoint));
    return done();
}

FXString& FXString::replace(int32_t start, int32_t count, const char16_t* units, int32_t n) {
    if (units) mut(0).replace(start, count, units, 0, n < 0 ? u_strlen(units) : n);
    return done();
}

FXString& FXString::replace(int32_t start, int32_t count, const FXString& other) {
    FXString keep(other);
    mut(0).replace(start, count, *keep.body_->text);
    return done();
}

FXString& FXString::replace(int32_t start, int32_t count, const FXString& other, int32_t oStart,
                            int32_t oCount) {
    FXString keep(other);
    mut(0).replace(start, count, *keep.body_->text, oStart, oCount);
    return done();
}

// Replaces every occurrence in one pass from the left and does not search inserted text again:
// replacing "-" by "--" in "a-b" gives "a--b". The copies o and n allow either argument to be this
// very handle.
FXString& FXString::substitute(const FXString& oldText, const FXString& newText) {
    if (oldText.empty()) return *this;
    FXString o(oldText), n(newText);
    mut(0).findAndReplace(*o.body_->text, *n.body_->text);
    return done();
}

// Out-of-range positions are moved to the nearest end: in a text of 3 units, index 7 changes unit
// 2 and index -1 changes unit 0. An empty text has no unit to set and stays empty.
FXString& FXString::setCharAt(int32_t index, char16_t unit) {
    int32_t len = length();
    if (len == 0) return *this;
    if (index < 0) index = 0;
    if (index >= len) index = len - 1;
    mut(0).setCharAt(index, unit);
    return done();
}

FXString& FXString::remove(int32_t start, int32_t count) {
    mut(0).remove(start, count);
    return done();
}

FXString& FXString::removeBetween(int32_t start, int32_t limit) {
    mut(0).removeBetween(start, limit);
    return done();
}

bool FXString::truncate(int32_t newLength) {
    if (newLength < 0) newLength = 0;
    // Returns before mut(), so a call that cuts nothing does not copy a shared text.
    if (length() <= newLength) return false;
    mut(0).truncate(newLength);
    done();
    return true;
}

// s starts out sharing the body of a; the append detaches it, so a keeps its text. The other
// concat functions that begin with a copy work the same way.
FXString FXString::concat(const FXString& a, const FXString& b) {
    FXString s(a);
    return s.appendString(b);
}
FXString FXString::concatChar(const FXString& a, char16_t unit) {
    FXString s(a);
    return s.appendUnit(unit);
}
FXString FXString::concatWide(const FXString& a, const char16_t* text) {
    FXString s(a);
    return s.append(text);
}
FXString FXString::concatPrefixChar(char16_t unit, const FXString& b) {
    FXString s(b);
    return s.prepend(unit);
}
FXString FXString::concatPrefix(const char16_t* text, const FXString& b) {
    FXString s(text);
    return s.appendString(b);
}

FXString FXString::left(int32_t n) const {
    return mid(0, n);
}

FXString FXString::right(int32_t n) const {
    int32_t len = length();
    if (n <= 0) return FXString();
    // Asking for the whole text or more returns another handle on the same body instead of a copy.
    if (n >= len) return *this;
    return mid(len - n, n);
}

// ICU pins the range: a count beyond the end stops at the end, and a start beyond it gives an
// empty string. Callers here rely on that when they pass the full length as the count.
FXString FXString::mid(int32_t start, int32_t count) const {
    FXString s(newBody(new icu::UnicodeString));
    body_->text->extract(start, count, *s.body_->text);
    return s.done();
}

void FXString::copyRange(int32_t start, int32_t count, FXString& target) const {
    // target may be this handle. The extra count makes mut(1) give target a fresh body, so the
    // source units survive until they are extracted.
    FXString keep(*this);
    icu::UnicodeString& t = target.mut(1);
    keep.body_->text->extract(start, count, t);
    target.done();
}

// Fields count from 0, starting at pos. For "a,b,c" with index 1 and pos 0, p becomes 2 and q 3,
// so "b" is returned and pos is set to 4, where a call with index 0 reads "c". After the last
// field pos is the length plus 1. If there are too few delimiters the result is empty and pos
// keeps its value.
FXString FXString::fieldAt(const FXString& s, int32_t index, char16_t delimiter, int32_t& pos) {
    int32_t p = pos;
    for (int32_t i = 0; i < index; ++i) {
        int32_t d = s.find(delimiter, p);
        if (d < 0) return FXString();
        p = d + 1;
    }
    int32_t q = s.find(delimiter, p);
    if (q < 0) q = s.length();
    pos = q + 1;
    return s.mid(p, q - p);
}

FXString FXString::section(const FXString& s, int32_t index, char16_t delimiter) {
    int32_t pos = 0;
    return fieldAt(s, index, delimiter, pos);
}

FXString FXString::sectionStripped(const FXString& s, int32_t index, char16_t delimiter,
                                   char16_t removed) {
    FXString field = section(s, index, delimiter);
    // The search resumes at i, not i + 1, because the removal shifts the next unit into that
    // place: "a--b" becomes "a-b" and then "ab".
    for (int32_t i = field.find(removed); i >= 0; i = field.find(removed, i)) field.remove(i, 1);
    return field;
}

// Positive n counts delimiters from the left, negative n from the right. For "a/b/c", 1 gives
// "b/c", 2 and -1 give "c", and -2 gives "b/c". Too few delimiters give an empty string when
// counting from the left and the whole string when counting from the right.
FXString FXString::afterDelimiter(const FXString& s, char16_t delimiter, int32_t n) {
    if (n == 0) return FXString();
    if (n > 0) {
        int32_t p = -1;
        for (int32_t i = 0; i < n; ++i) {
            p = s.find(delimiter, p + 1);
            if (p < 0) return FXString();
        }
        return s.mid(p + 1, s.length());
    }
    int32_t p = s.length();
    for (int32_t i = 0; i < -n; ++i) {
        // p is the exclusive end of the search, so each round looks only before the delimiter
        // found last.
        p = p > 0 ? s.rfindWithin(delimiter, p) : -1;
        if (p < 0) return s;
    }
    return s.mid(p + 1, s.length());
}

// Counterpart of afterDelimiter(): for "a/b/c", 1 and -2 give "a", while 2 and -1 give "a/b". With
// too few delimiters the outcomes are reversed: the whole string from the left, an empty one from
// the right.
FXString FXString::beforeDelimiter(const FXString& s, char16_t delimiter, int32_t n) {
    if (n == 0) return FXString();
    if (n > 0) {
        int32_t p = -1;
        for (int32_t i = 0; i < n; ++i) {
            p = s.find(delimiter, p + 1);
            if (p < 0) return s;
        }
        return s.left(p);
    }
    int32_t p = s.length();
    for (int32_t i = 0; i < -n; ++i) {
        p = p > 0 ? s.rfindWithin(delimiter, p) : -1;
        if (p < 0) return FXString();
    }
    return s.left(p);
}

int32_t FXString::find(char16_t unit) const {
    return body_->text->indexOf(unit);
}
int32_t FXString::find(char16_t unit, int32_t start) const {
    return body_->text->indexOf(unit, start);
}
// An empty search text counts as not found, not as a match at 0.
int32_t FXString::find(const FXString& other) const {
    if (other.empty()) return -1;
    return body_->text->indexOf(*other.body_->text);
}
// The second parameter is ignored; the length of the search text comes from its terminating NUL.
int32_t FXString::find(const char16_t* text, int32_t, int32_t start) const {
    if (!text || !*text) return -1;
    return body_->text->indexOf(text, u_strlen(text), start);
}
int32_t FXString::rfind(char16_t unit) const {
    return body_->text->lastIndexOf(unit);
}
// Looks for the last match at or after start; it does not search backwards from start.
// rfindWithin() limits the search to the first n units instead.
int32_t FXString::rfindFrom(char16_t unit, int32_t start) const {
    return body_->text->lastIndexOf(unit, start);
}
int32_t FXString::rfindWithin(char16_t unit, int32_t n) const {
    return body_->text->lastIndexOf(unit, 0, n);
}
int32_t FXString::rfind(const char16_t* units, int32_t n) const {
    if (!units || n <= 0) return -1;
    return body_->text->lastIndexOf(units, 0, n, 0, length());
}
int32_t FXString::rfindFrom(const char16_t* units, int32_t n, int32_t start) const {
    if (!units || n <= 0) return -1;
    // ICU takes a window length here, not an end: start 4 in a text of 10 units leaves 6. A
    // negative start counts as 0, so the window does not grow beyond the text.
    return body_->text->lastIndexOf(units, 0, n, start, length() - std::max(start, 0));
}
int32_t FXString::rfindWithin(const char16_t* units, int32_t n, int32_t m) const {
    if (!units || n <= 0) return -1;
    return body_->text->lastIndexOf(units, 0, n, 0, m);
}

int32_t FXString::compare(const FXString& a, const FXString& b) {
    int8_t r = a.str().compare(b.str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int32_t FXString::compare(const FXString& a, const char16_t* text) {
    return compare(a, FXString(text));
}
int32_t FXString::compare(const FXString& a, const char16_t* units, int32_t n) {
    int8_t r = a.str().compare(units ? units : u"", units ? n : 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int32_t FXString::compareRange(const FXString& a, int32_t start, int32_t count, const FXString& b) {
    int8_t r = a.str().compare(start, count, b.str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
// Compares at most n units and ends units at its NUL. With "abcd", "abc" and n = 4, m stops at 3
// and the result is 1. Testing m < n first keeps the scan from reading beyond n units.
int32_t FXString::compareN(const FXString& a, const char16_t* units, int32_t n) {
    if (n < 0) n = 0;
    int32_t m = 0;
    if (units)
        while (m < n && units[m]) ++m;
    int8_t r = a.str().compare(0, n, units ? units : u"", 0, m);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int32_t FXString::compareN(const FXString& a, const FXString& b, int32_t n) {
    int8_t r = a.str().compare(0, n, b.str(), 0, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
// Uses Unicode case folding, which can map one unit to several, so texts of different lengths may
// compare equal.
int32_t FXString::compareNoCase(const FXString& a, const FXString& b) {
    int8_t r = a.str().caseCompare(b.str(), U_FOLD_CASE_DEFAULT);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int32_t FXString::compareNoCase(const FXString& a, const char16_t* text) {
    return compareNoCase(a, FXString(text));
}
int32_t FXString::compareNoCase(const char16_t* a, const char16_t* b) {
    return compareNoCase(FXString(a), FXString(b));
}
int32_t FXString::compareNoCase(const FXString& a, const char16_t* units, int32_t n) {
    int8_t r = a.str().caseCompare(units ? units : u"", units ? n : 0, U_FOLD_CASE_DEFAULT);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int32_t FXString::compareText(const char16_t* a, const char16_t* b) {
    return compareText(a, b, INT32_MAX);
}
int32_t FXString::compareText(const char16_t* a, const char16_t* b, int32_t n) {
    if (!a) a = kEmpty;
    if (!b) b = kEmpty;
    for (int32_t i = 0; i < n; ++i) {
        // Returns the difference of the first unequal units, not just its sign: "a" against "c"
        // gives -2.
        if (a[i] != b[i]) return int32_t(a[i]) - int32_t(b[i]);
        // Both units are equal here, so a NUL ends both texts; going on would read beyond them.
        if (!a[i]) break;
    }
    return 0;
}

// Writes no NUL, and the caller must provide room for the units from destStart on.
void FXString::extractUnits(int32_t start, int32_t count, char16_t* dest, int32_t destStart) const {
    if (dest) body_->text->extract(start, count, dest, destStart);
}

// Returns the full length even when the copy was cut short. A NUL is written only if room is left:
// 5 units into a capacity of 5 get none, so a result equal to or above the capacity means the
// buffer is not terminated.
int32_t FXString::extractUtf16(char16_t* dest, int32_t capacity) const {
    int32_t len = length();
    if (dest && capacity > 0) {
        int32_t n = std::min(len, capacity);
        body_->text->extract(0, n, dest, 0);
        if (n < capacity) dest[n] = 0;
    }
    return len;
}

int32_t FXString::extractNarrow(char* dest, int32_t capacity, const char* codePage) const {
    return extractNarrow(0, length(), dest, capacity, codePage);
}

int32_t FXString::extractNarrow(int32_t start, int32_t count, char* dest, int32_t capacity,
                                const char* codePage) const {
    // Without a capacity the buffer is trusted to be large enough.
    uint32_t cap = capacity < 0 ? 0xFFFFFFFFu : uint32_t(capacity);
    // Comes after the rule for negative capacities, so a null buffer just measures the size
    // whatever capacity is passed.
    if (!dest) cap = 0;
    return body_->text->extract(start, count, dest, cap, codePage);
}

int32_t FXString::extractConverted(char* dest, int32_t capacity, UConverter* converter) const {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = converter;
    if (!conv) conv = ucnv_open(nullptr, &status);
    int32_t n = 0;
    if (U_SUCCESS(status)) {
        status = U_ZERO_ERROR;
        // The status is not passed on. If the buffer is too small, ICU still returns the number of
        // bytes the conversion needs, which the caller can compare with capacity.
        n = body_->text->extract(dest, dest ? capacity : 0, conv, status);
    }
    if (!converter && conv) ucnv_close(conv);
    return n;
}

// Converts to lower case.
FXString& FXString::changeCase() {
    mut(0).toLower();
    return done();
}
FXString& FXString::upperCase() {
    mut(0).toUpper();
    return done();
}
FXString& FXString::titleCase() {
    // With a null iterator ICU opens its own to find the word starts.
    mut(0).toTitle(nullptr);
    return done();
}

// Both ends are found on the shared text by whole code points, and mut() is called only if there
// is something to cut.
FXString& FXString::trim() {
    const icu::UnicodeString& t = str();
    int32_t len = t.length(), start = 0, end = len;
    auto white = [](UChar32 c) { return c == 0x20 || u_isUWhiteSpace(c); };
    while (start < end && white(t.char32At(start))) start = t.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = t.moveIndex32(end, -1);
        if (!white(t.char32At(prev))) break;
        end = prev;
    }
    if (start == 0 && end == len) return *this;
    icu::UnicodeString& m = mut(0);
    // The tail goes first because both positions refer to the untrimmed text. For "  ab " start is
    // 2 and end is 4; removing the front first would make end wrong.
    m.truncate(end);
    m.remove(0, start);
    return done();
}

FXString FXString::fromUnsigned(uint32_t value, int32_t radix) {
    if (radix < 2 || radix > 16)
        fxfatalerror("FXString::fromUnsigned: radix %d out of range.\n", int(radix));
    // Decimal output follows the default locale and may hold group separators, such as "1,234" for
    // English. The other radices give bare digits.
    if (radix == 10) {
        const NumberFormatter& nf = numberFormatter();
        icu::UnicodeString out;
        if (nf.format)
            nf.format->format(int64_t(value), out);
        else
            out = icu::UnicodeString::fromUTF8(std::to_string(value));
        return FXString(out);
    }
    static const char16_t digits[] = u"0123456789ABCDEF";
    // Radix 2 is the longest case: 32 digits and the NUL.
    char16_t buf[33];
    int32_t p = 32;
    buf[p] = 0;
    // Digits are written from the back, lowest first: 255 in radix 16 gives "FF". Testing at the
    // end of the loop makes 0 come out as "0".
    do {
        buf[--p] = digits[value % uint32_t(radix)];
        value /= uint32_t(radix);
    } while (value);
    return FXString(buf + p);
}

FXString FXString::fromInt(int32_t value, int32_t radix) {
    if (radix < 2 || radix > 16)
        fxfatalerror("FXString::fromInt: radix %d out of range.\n", int(radix));
    // Outside radix 10 a negative value is shown as its 32-bit unsigned pattern: -1 in radix 16 is
    // "FFFFFFFF".
    if (radix != 10) return fromUnsigned(uint32_t(value), radix);
    const NumberFormatter& nf = numberFormatter();
    icu::UnicodeString out;
    if (nf.format)
        nf.format->format(int32_t(value), out);
    else
        out = icu::UnicodeString::fromUTF8(std::to_string(value));
    return FXString(out);
}

// style picks fixed, general or exponent notation. precision counts decimals, except in general
// notation, where it counts significant digits: 1234.5 with precision 2 and style 0 gives two
// decimals.
FXString FXString::fromDouble(double value, int32_t precision, int32_t style) {
    static const char16_t* formats[3] = {u"%.*f", u"%.*G", u"%.*E"};
    if (style < 0 || style > 2)
        fxfatalerror("FXString::fromDouble: style %d out of range.\n", int(style));
    FXString s;
    // The star in the format consumes an int before the double, so the precision must come first
    // and have exactly type int.
    s.formatUtf16(formats[style], int(precision), value);
    return s;
}

FXString FXString::fromFloat(float value, int32_t precision, int32_t style) {
    return fromDouble(double(value), precision, style);
}

namespace {
// The units as 8-bit text without C white space; false when a unit above
// 255 stops the conversion.
bool narrowForNumber(const FXString& s, std::string& out) {
    out.clear();
    for (int32_t i = 0; i < s.length(); ++i) {
        char16_t u = s.charAt(i);
        if (u > 255) return false;
        if (u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r') continue;
        out.push_back(char(u));
    }
    return true;
}
}  // namespace

// White space is dropped before parsing, but complete compares the characters used with the
// original length. So "1 2" yields 12 with complete false. Values out of range are held at the
// limits of long long.
int64_t FXString::toLong(const FXString& s, int32_t radix, bool* complete) {
    if (complete) *complete = false;
    std::string buf;
    if (s.empty() || !narrowForNumber(s, buf)) return 0;
    char* end = nullptr;
    long long v = std::strtoll(buf.c_str(), &end, radix);
    if (complete) *complete = (end - buf.c_str()) == s.length();
    return int64_t(v);
}

// strtoull accepts a minus sign and wraps the value, so "-1" gives the largest unsigned number.
uint64_t FXString::toULong(const FXString& s, int32_t radix, bool* complete) {
    if (complete) *complete = false;
    std::string buf;
    if (s.empty() || !narrowForNumber(s, buf)) return 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(buf.c_str(), &end, radix);
    if (complete) *complete = (end - buf.c_str()) == s.length();
    return uint64_t(v);
}

namespace {
bool parseNumber(const FXString& s, icu::Formattable& result) {
    const NumberFormatter& nf = numberFormatter();
    if (!nf.format) return false;
    icu::ParsePosition pos(0);
    nf.format->parse(s.str(), result, pos);
    // The position stays at 0 if no number starts the text. Text after the number is accepted, so
    // "12abc" counts as 12.
    return pos.getIndex() > 0;
}
}  // namespace

// The radix is ignored; the text is read by the locale's number rules, which match the decimal
// output of fromInt().
int32_t FXString::toInt(const FXString& s, int32_t) {
    icu::Formattable f;
    if (!parseNumber(s, f)) return 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t v = f.getLong(status);
    // ICU reports this error when a number does not fit but returns the nearest limit, which is
    // kept: 3000000000 gives 2147483647.
    return U_SUCCESS(status) || status == U_INVALID_FORMAT_ERROR ? v : 0;
}

double FXString::toDouble(const FXString& s) {
    icu::Formattable f;
    if (!parseNumber(s, f)) return 0;
    UErrorCode status = U_ZERO_ERROR;
    double v = f.getDouble(status);
    return U_SUCCESS(status) ? v : 0;
}

float FXString::toFloat(const FXString& s) {
    return float(toDouble(s));
}

FXString& FXString::format(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformatWide(fmt, args);
    va_end(args);
    return *this;
}

// A null format, a formatting error or a result too long for the scratch buffer makes n negative,
// and the string ends up empty.
FXString& FXString::vformatWide(const wchar_t* fmt, va_list args) {
    detach(1);
    std::vector<wchar_t> scratch(kFormatLimit);
    int n = fmt ? std::vswprintf(scratch.data(), size_t(kFormatLimit), fmt, args) : -1;
    icu::UnicodeString& t = *body_->text;
    t.remove();
    if (n > 0) {
        char16_t* out = t.getBuffer(n);
        for (int i = 0; i < n; ++i) out[i] = char16_t(uint32_t(scratch[size_t(i)]) & 0xFFFF);
        t.releaseBuffer(n);
    }
    return done();
}

FXString& FXString::formatUtf16(const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat(fmt, args);
    va_end(args);
    return *this;
}

FXString& FXString::vformat(const char16_t* fmt, va_list args) {
    detach(3);
    std::vector<wchar_t> wide;
    if (fmt) {
        for (const char16_t* p = fmt; *p; ++p) {
            wide.push_back(wchar_t(*p));
            // '%s' takes a wide string.
            if (p[0] == u'%' && p[1] == u's') wide.push_back(L'l');
        }
    }
    // vformatWide() reads up to a null, which the loop above did not copy. For u"%s=%d" the
    // finished format is L"%ls=%d".
    wide.push_back(0);
    return vformatWide(wide.data(), args);
}

// An empty string is stored as its length alone, and load() accordingly reads no units after a
// zero.
void FXString::save(FXStream& stream, const FXString& s) {
    int32_t len = s.length();
    stream.saveInt32(len);
    if (len) stream.saveUnits(s.str().getBuffer(), uint32_t(len));
}

// Appends to s instead of replacing its text, so pass an empty string to get just the stored one.
// On an error s keeps what it had, because the units are gathered in loaded first.
void FXString::load(FXStream& stream, FXString& s) {
    uint32_t len = 0;
    stream.loadUInt32(len);
    if (stream.status() != FXStreamOK || len == 0) return;
    // A stored length is only believed as far as the data reaches; where the
    // stream cannot tell (a pipe), the units arrive in pieces, so memory
    // grows only with data that really came.
    if (uint64_t(len) * 2 > stream.available() ||
        len > uint32_t(INT32_MAX) - uint32_t(s.length())) {
        // Both limits are checked before any memory is reserved. The byte count is computed in 64
        // bits, as 0x80000000 units would double to 0 in 32, and the second test keeps the
        // combined length of s within int32_t.
        stream.setError(FXStreamEnd);
        return;
    }
    FXString loaded;
    // Holds one piece: 100000 units arrive as 65536 and then 34464.
    std::vector<char16_t> units(std::min<uint32_t>(len, 65536));
    for (uint32_t left = len; left;) {
        uint32_t n = std::min<uint32_t>(left, uint32_t(units.size()));
        stream.loadUnits(units.data(), n);
        if (stream.status() != FXStreamOK) return;
        loaded.appendChars(units.data(), int32_t(n));
        left -= n;
    }
    s.appendString(loaded);
}

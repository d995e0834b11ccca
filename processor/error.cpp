/*
 * Keeps an error as one pointer to a reference-counted record, with null standing for success.
 * Constructors and factory functions pick a record kind by its payload, and a record owns a
 * reference to its cause, so an error is a linked chain. Chain edits a record in place only while
 * a single handle holds it, and otherwise works on a clone. When a constructor or factory cannot
 * allocate, it hands out a static out-of-memory record instead. Serialize walks the chain from the
 * outer error to its deepest cause, and Deserialize rebuilds it from parsed records, whatever
 * kinds went in.
 */
#include "processor/error.h"

#include <cstring>
#include <new>

#include "processor/byte_order.h"

namespace Common {
namespace {

// Clones copy number and location but not the cause or the count, so a clone starts with count 1
// and an empty cause for Chain to fill.
class PlainRecord : public ErrorRecord {
public:
    ErrorRecord* Clone() const noexcept override {
        auto* r = new (std::nothrow) PlainRecord;
        if (r) {
            r->number = number;
            r->location = location;
        }
        return r;
    }
};

// Never allocated and never freed: its own reference keeps the count above
// zero for the whole process.
class OutOfMemory final : public PlainRecord {
public:
    // Code() then reports this number in place of the one the caller asked for, and the location
    // stays 0.
    OutOfMemory() { number = kOutOfMemoryRecord; }
    void Free() noexcept override {}
    // One object serves every failed allocation, so it must not take a cause. The null makes Chain
    // drop the new cause and leave the error as it is.
    ErrorRecord* Clone() const noexcept override { return nullptr; }
};

OutOfMemory g_out_of_memory;

class NarrowTextRecord : public ErrorRecord {
public:
    std::string text;
    ErrorRecord* Clone() const noexcept override {
        // Copying the string can throw, and an exception leaving a noexcept method would end the
        // process, so failure is turned into the null that Chain checks for.
        try {
            auto* r = new NarrowTextRecord;
            r->number = number;
            r->location = location;
            r->text = text;
            return r;
        } catch (...) {
            return nullptr;
        }
    }
    void Text(icu::UnicodeString& out) const override {
        // Each byte becomes the code unit of the same value.
        out.remove();
        // The unsigned type matters: byte 0xE9 must become U+00E9, while a signed char would be
        // sign-extended to 0xFFE9.
        for (unsigned char c : text) out.append(char16_t(c));
    }
};

class WideTextRecord : public ErrorRecord {
public:
    std::u16string text;
    ErrorRecord* Clone() const noexcept override {
        try {
            auto* r = new WideTextRecord;
            r->number = number;
            r->location = location;
            r->text = text;
            return r;
        } catch (...) {
            return nullptr;
        }
    }
    void Text(icu::UnicodeString& out) const override {
        // ICU copies the units here, so out stays valid after the record is freed.
        out.setTo(text.data(), int32_t(text.size()));
    }
};

class IntegerRecord : public ErrorRecord {
public:
    int64_t value = 0;
    ErrorRecord* Clone() const noexcept override {
        auto* r = new (std::nothrow) IntegerRecord;
        if (r) {
            r->number = number;
            r->location = location;
            r->value = value;
        }
        return r;
    }
    // An unknown name gives 0, the same as a stored 0; ArgumentNames is the way to tell whether
    // the argument exists.
    int64_t IntegerArgument(const char* name) const noexcept override {
        return (name && std::strcmp(name, "code") == 0) ? value : 0;
    }
    std::string ArgumentNames() const override { return "code"; }
};

class ParsedRecord : public ErrorRecord {
public:
    std::u16string text;
    std::vector<ErrorArgument> args;

    ErrorRecord* Clone() const noexcept override {
        try {
            auto* r = new ParsedRecord;
            r->number = number;
            r->location = location;
            r->text = text;
            r->args = args;
            return r;
        } catch (...) {
            return nullptr;
        }
    }
    void Text(icu::UnicodeString& out) const override {
        out.setTo(text.data(), int32_t(text.size()));
    }
    // A linear search in which the first match wins, so a later argument with the same name is
    // never reached.
    const ErrorArgument* Find(const char* name) const noexcept {
        if (!name) return nullptr;
        for (const auto& a : args)
            if (a.name == name) return &a;
        return nullptr;
    }
    int64_t IntegerArgument(const char* name) const noexcept override {
        const ErrorArgument* a = Find(name);
        return (a && a->kind == 'N') ? a->integer : 0;
    }
    // The pointer refers to the string inside the record, so it is valid only while some handle or
    // chain keeps that record alive. A name of another kind gives null, which Serialize uses to
    // tell the kinds apart.
    const char* NarrowArgument(const char* name) const noexcept override {
        const ErrorArgument* a = Find(name);
        return (a && a->kind == 'A') ? a->narrow.c_str() : nullptr;
    }
    const char16_t* WideArgument(const char* name) const noexcept override {
        const ErrorArgument* a = Find(name);
        return (a && a->kind == 'W') ? a->wide.c_str() : nullptr;
    }
    // Serialize splits this list at the commas again, so it relies on names that contain none.
    std::string ArgumentNames() const override {
        std::string names;
        for (const auto& a : args) {
            if (!names.empty()) names += ',';
            names += a.name;
        }
        return names;
    }
};

// Relaxed order is enough because the caller already has access to a live record; the ordering
// needed for freeing is in ReleaseChain.
ErrorRecord* Acquire(ErrorRecord* r) noexcept {
    if (r) r->count.fetch_add(1, std::memory_order_relaxed);
    return r;
}

// Releases a chain iteratively: a record whose count drops to zero frees
// itself and hands its reference of the cause on.
void ReleaseChain(ErrorRecord* r) noexcept {
    while (r) {
        // fetch_sub returns the count before the decrement, so 1 means this was the last
        // reference. Any other value ends the walk, since the remaining owners still need the rest
        // of the chain. The acquire-release order makes the other threads' earlier use of the
        // record complete before it is freed.
        if (r->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        // The cause must be read before Free, which deletes the record. A loop rather than
        // recursion keeps stack use constant however long the chain is.
        ErrorRecord* cause = r->cause;
        r->cause = nullptr;
        r->Free();
        r = cause;
    }
}

ErrorRecord* OomReference() noexcept {
    return Acquire(&g_out_of_memory);
}

// The zero byte is the end mark that Deserialize searches for, so s itself must hold no zero byte.
void PutZ(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

}  // namespace

// The pointer is borrowed: no reference is added. Passing it to Error::Adopt without adding one
// would use up the record's own reference.
ErrorRecord* OutOfMemoryRecord() noexcept {
    return &g_out_of_memory;
}

// The caller receives one reference, also when the out-of-memory record is returned. The number is
// stored unchecked; Deserialize stops at 0 before it gets here.
ErrorRecord* NewParsedRecord(uint64_t location, uint32_t number, std::u16string text,
                             std::vector<ErrorArgument> args) noexcept {
    try {
        auto* r = new ParsedRecord;
        r->number = number;
        r->location = location;
        r->text = std::move(text);
        r->args = std::move(args);
        return r;
    } catch (...) {
        return OomReference();
    }
}

Error::Error(const Error& other) noexcept : rec_(Acquire(other.rec_)) {}

Error& Error::operator=(const Error& other) noexcept {
    // Taking the new reference first keeps self-assignment working: with a count of 1, releasing
    // first would free the record about to be stored.
    ErrorRecord* n = Acquire(other.rec_);
    ReleaseChain(rec_);
    rec_ = n;
    return *this;
}

Error& Error::operator=(Error&& other) noexcept {
    // Without this test a self-move would release the record and leave the handle null.
    if (this != &other) {
        ReleaseChain(rec_);
        rec_ = other.rec_;
        other.rec_ = nullptr;
    }
    return *this;
}

Error::Error(uint64_t location, uint32_t number) : rec_(nullptr) {
    // Number 0 means success, so no record is made and the location is dropped.
    if (number == 0) return;
    auto* r = new (std::nothrow) PlainRecord;
    if (!r) {
        rec_ = OomReference();
        return;
    }
    r->number = number;
    r->location = location;
    rec_ = r;
}

Error::Error(uint64_t location, uint32_t number, const char* text) : rec_(nullptr) {
    if (number == 0) return;
    try {
        auto* r = new NarrowTextRecord;
        r->number = number;
        r->location = location;
        if (text) r->text = text;
        rec_ = r;
    } catch (...) {
        rec_ = OomReference();
    }
}

Error::Error(uint64_t location, uint32_t number, const icu::UnicodeString& text) : rec_(nullptr) {
    if (number == 0) return;
    try {
        auto* r = new WideTextRecord;
        r->number = number;
        r->location = location;
        // The length is passed because ICU's getBuffer does not promise a terminating zero.
        r->text.assign(text.getBuffer(), size_t(text.length()));
        rec_ = r;
    } catch (...) {
        rec_ = OomReference();
    }
}

// Takes over the caller's reference without raising the count. A borrowed pointer needs Acquire
// first, as in GetCause.
Error Error::Adopt(ErrorRecord* rec) noexcept {
    Error e;
    e.rec_ = rec;
    return e;
}

uint32_t Error::Code() const noexcept {
    return rec_ ? rec_->number : 0;
}

uint64_t Error::LocationCode() const noexcept {
    return rec_ ? rec_->location : 0;
}

int32_t Error::ShareCount() const noexcept {
    return rec_ ? rec_->count.load(std::memory_order_relaxed) : 0;
}

void Error::Reset() noexcept {
    ReleaseChain(rec_);
    rec_ = nullptr;
}

void Error::Chain(const Error& cause) noexcept {
    // The reference is taken before anything is released, because cause may be the present cause
    // of this same error and could otherwise be freed below. Each path then stores this reference
    // or gives it back.
    ErrorRecord* c = Acquire(cause.rec_);
    // Success has no record to hang a cause on, so this error becomes the cause itself.
    if (!rec_) {
        rec_ = c;
        return;
    }
    if (c == rec_) {
        // An error cannot be its own cause: that would be a loop.
        ReleaseChain(c);
        return;
    }
    // A count of 1 means that no other handle or record points here, so the chain of c cannot
    // contain this record and linking in place makes no loop. The acquire load pairs with the
    // release in ReleaseChain by former owners.
    if (rec_->count.load(std::memory_order_acquire) == 1 && rec_ != &g_out_of_memory) {
        ReleaseChain(rec_->cause);
        rec_->cause = c;
        return;
    }
    // Other owners keep the old record and its old cause. If B is caused by A, A.Chain(B) finds A
    // shared and yields A' -> B -> A, not a ring.
    ErrorRecord* clone = rec_->Clone();
    if (!clone) {
        ReleaseChain(c);
        return;
    }
    clone->count.store(1, std::memory_order_relaxed);
    clone->cause = c;
    ReleaseChain(rec_);
    rec_ = clone;
}

// The result shares the cause with this chain, so its count is at least 2 while both exist, and
// chaining onto the result clones instead of altering this error.
Error Error::GetCause() const noexcept {
    return Adopt(rec_ ? Acquire(rec_->cause) : nullptr);
}

void Error::Describe(icu::UnicodeString& out) const {
    if (!rec_) {
        out.remove();
        return;
    }
    rec_->Text(out);
}

icu::UnicodeString Error::Describe() const {
    icu::UnicodeString s;
    Describe(s);
    return s;
}

// Replaces any earlier cause. On a failed error the value is read through
// GetCause().IntegerArgument("code"); on success the error itself turns into the integer record.
void Error::AddIntArgument(int32_t value) noexcept {
    Error arg = NewErrorRecordArgs(Location(0xbd28fdbd, 0x64edb832), kIntegerArgumentRecord,
                                   int64_t(value));
    Chain(arg);
}

int64_t Error::IntegerArgument(const char* name) const noexcept {
    return rec_ ? rec_->IntegerArgument(name) : 0;
}
const char* Error::NarrowArgument(const char* name) const noexcept {
    return rec_ ? rec_->NarrowArgument(name) : nullptr;
}
const char16_t* Error::WideArgument(const char* name) const noexcept {
    return rec_ ? rec_->WideArgument(name) : nullptr;
}
std::string Error::ArgumentNames() const {
    return rec_ ? rec_->ArgumentNames() : std::string();
}

namespace {

// The byte form of an error chain keeps UTF-16 units one by one: a unit from
// 0x800 up is three bytes, so a surrogate pair becomes two such sequences.
std::string UnitsToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char16_t u : in) {
        const uint32_t c = u;
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            // For example 0xD83D gives ED A0 BD: 0xD, then 0x20, then 0x3D, each added to its
            // marker bits.
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Reads what UnitsToUtf8 writes: one- to three-byte sequences only; every
// other byte becomes "?" and marks the input as damaged.
std::u16string UnitsFromUtf8(std::string_view in, bool* damaged) {
    std::u16string out;
    out.reserve(in.size());
    auto cont = [&](size_t i) { return i < in.size() && (uint8_t(in[i]) & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = uint8_t(in[i]);
        if (b < 0x80) {
            out.push_back(char16_t(b));
            // One unit comes from at least one byte, so the reserved size is never exceeded.
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            out.push_back(char16_t(((b & 0x1Fu) << 6) | (uint8_t(in[i + 1]) & 0x3Fu)));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2) &&
                   !(b == 0xE0 && uint8_t(in[i + 1]) < 0xA0)) {
            out.push_back(char16_t(((b & 0x0Fu) << 12) | ((uint8_t(in[i + 1]) & 0x3Fu) << 6) |
                                   (uint8_t(in[i + 2]) & 0x3Fu)));
            i += 3;
        } else {
            out.push_back(u'?');
            if (damaged) *damaged = true;
            // Only one byte is skipped, so reading resumes at the next possible lead byte. The
            // four-byte sequence F0 9F 98 80 therefore gives four question marks.
            i += 1;
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> Error::Serialize() const {
    std::vector<uint8_t> out;
    // Deserialize refuses input that starts with any other byte. Success is this byte alone; a
    // plain record adds 14 more: 4 for the number, 8 for the location, an empty text's zero and
    // the zero ending the arguments.
    out.push_back(0x01);
    for (const ErrorRecord* r = rec_; r; r = r->cause) {
        Processor::Bytes::AppendLe32(out, r->number);
        Processor::Bytes::AppendLe64(out, r->location);
        icu::UnicodeString text;
        r->Text(text);
        PutZ(out, UnitsToUtf8(std::u16string_view(text.getBuffer(), size_t(text.length()))));
        std::string names = r->ArgumentNames();
        size_t pos = 0;
        while (pos < names.size()) {
            size_t comma = names.find(',', pos);
            if (comma == std::string::npos) comma = names.size();
            std::string name = names.substr(pos, comma - pos);
            pos = comma + 1;
            // An empty name would be written as a lone zero, which the reader takes for the end of
            // the argument list.
            if (name.empty()) continue;
            PutZ(out, name);
            if (const char* a = r->NarrowArgument(name.c_str())) {
                out.push_back('A');
                PutZ(out, a);
            } else if (const char16_t* w = r->WideArgument(name.c_str())) {
                out.push_back('W');
                PutZ(out, UnitsToUtf8(std::u16string_view(w)));
            } else {
                out.push_back('N');
                Processor::Bytes::AppendLe64(out, uint64_t(r->IntegerArgument(name.c_str())));
            }
        }
        out.push_back(0);
    }
    return out;
}

Error Error::Deserialize(const uint8_t* data, size_t size, bool* damaged) {
    bool bad = false;
    Error head;
    ErrorRecord* tail = nullptr;
    size_t pos = 0;
    // Reads up to the next zero byte and steps past it. Without one it fails and leaves pos alone,
    // so pos never passes size and the unsigned size - pos cannot wrap.
    auto readZ = [&](std::string& s) -> bool {
        const void* end = std::memchr(data + pos, 0, size - pos);
        if (!end) return false;
        size_t n = size_t(static_cast<const uint8_t*>(end) - (data + pos));
        s.assign(reinterpret_cast<const char*>(data + pos), n);
        pos += n + 1;
        return true;
    };
    if (!data || size == 0 || data[0] != 0x01) {
        if (damaged) *damaged = true;
        return head;
    }
    pos = 1;
    // 12 bytes are the fixed head: number at offset 0, location at offset 4.
    while (size - pos >= 12) {
        const uint32_t number = Processor::Bytes::GetLe32(data + pos);
        if (number == 0) break;
        const uint64_t location = Processor::Bytes::GetLe64(data + pos + 4);
        pos += 12;
        std::string utf8;
        if (!readZ(utf8)) {
            bad = true;
            break;
        }
        std::u16string text = UnitsFromUtf8(utf8, &bad);
        std::vector<ErrorArgument> args;
        // When the arguments break off, the record is still built with those read completely
        // before that point; reading then stops and the input counts as damaged.
        bool ok = true;
        for (;;) {
            if (pos >= size) {
                ok = false;
                break;
            }
            if (data[pos] == 0) {
                ++pos;
                break;
            }
            ErrorArgument a;
            if (!readZ(a.name) || pos >= size) {
                ok = false;
                break;
            }
            a.kind = char(data[pos++]);
            if (a.kind == 'A') {
                if (!readZ(a.narrow)) {
                    ok = false;
                    break;
                }
            } else if (a.kind == 'W') {
                std::string w;
                if (!readZ(w)) {
                    ok = false;
                    break;
                }
                a.wide = UnitsFromUtf8(w, &bad);
            } else if (a.kind == 'N') {
                if (size - pos < 8) {
                    ok = false;
                    break;
                }
                const uint64_t v = Processor::Bytes::GetLe64(data + pos);
                pos += 8;
                a.integer = int64_t(v);
            } else {
                ok = false;
                break;
            }
            args.push_back(std::move(a));
        }
        ErrorRecord* rec = NewParsedRecord(location, number, std::move(text), std::move(args));
        if (!tail) {
            head = Adopt(rec);
        } else if (tail != &g_out_of_memory) {
            tail->cause = rec;
        } else {
            ReleaseChain(rec);
        }
        tail = rec;
        if (!ok) {
            bad = true;
            break;
        }
    }
    if (damaged) *damaged = bad;
    return head;
}

const Error& Success() noexcept {
    static const Error success;
    return success;
}

Error MakeErrorRecord(uint64_t location, uint32_t number) {
    return Error(location, number);
}

Error MakeErrorRecordText(uint64_t location, uint32_t number, const char* text) {
    return Error(location, number, text);
}

// The new record is built before the old chain of into is released, so text may point into a
// string which that chain owns.
void MakeErrorRecordTextInto(Error& into, uint64_t location, uint32_t number, const char* text) {
    into = Error(location, number, text);
}

void MakeErrorTextInto(Error& into, uint64_t location, uint32_t number,
                       const icu::UnicodeString& text) {
    into = Error(location, number, text);
}

// Unlike the constructors this does not map number 0 to success, so callers must pass a nonzero
// number.
Error NewErrorRecordArgs(uint64_t location, uint32_t number, int64_t value) {
    auto* r = new (std::nothrow) IntegerRecord;
    if (!r) return Error::Adopt(OomReference());
    r->number = number;
    r->location = location;
    r->value = value;
    return Error::Adopt(r);
}

}  // namespace Common

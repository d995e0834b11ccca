/*
 * Keeps trace field values as a type tag with a union, and converts them to and from variants. The
 * tag decides which union member is live, so copying and clearing switch on it, and texts and
 * bytes are allocated anew for each copy. The trace calls below check the level first, then widen
 * the text or build the fields, and keep these buffers alive until the dispatch has returned.
 */
#include "processor/trace_value.h"

#include <cstring>
#include <memory>
#include <vector>

#include "processor/binary.h"
#include "processor/trace.h"

namespace Processor {
namespace {

char16_t* CopyText(const char16_t* text) {
    if (!text) return nullptr;
    size_t n = std::char_traits<char16_t>::length(text);
    char16_t* copy = new char16_t[n + 1];
    // The terminator is copied along: a text of 3 units takes 4 units, 8 bytes.
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

char* CopyNarrow(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

uint8_t* CopyBytes(const void* bytes, uint32_t length) {
    if (length == 0) return nullptr;
    uint8_t* copy = new uint8_t[length];
    // A null source with a length gives that many zero bytes, so a stored length always has a
    // buffer of that size behind it.
    if (bytes)
        std::memcpy(copy, bytes, length);
    else
        std::memset(copy, 0, length);
    return copy;
}

}  // namespace

TraceValue::TraceValue(const char16_t* text) : type_(Text) {
    v_.text = CopyText(text);
}

TraceValue::TraceValue(const char* narrow) : type_(Narrow) {
    v_.narrow = CopyNarrow(narrow);
}

TraceValue::TraceValue(const void* bytes, uint32_t length) : type_(Bytes) {
    v_.bytes.data = CopyBytes(bytes, length);
    v_.bytes.length = v_.bytes.data ? length : 0;
}

// The union is first copied as it stands, which is enough for numbers. Owned pointers must then be
// replaced by copies, or both values would free the same buffer. If an allocation throws, the
// destructor does not run for the unfinished object, so the other value's buffer is left alone.
TraceValue::TraceValue(const TraceValue& other) : type_(other.type_), v_(other.v_) {
    switch (type_) {
        case Text:
            v_.text = CopyText(other.v_.text);
            break;
        case Narrow:
            v_.narrow = CopyNarrow(other.v_.narrow);
            break;
        case Bytes:
            v_.bytes.data = CopyBytes(other.v_.bytes.data, other.v_.bytes.length);
            break;
        default:
            break;
    }
}

void TraceValue::Clear() noexcept {
    switch (type_) {
        case Text:
            delete[] v_.text;
            break;
        case Narrow:
            delete[] v_.narrow;
            break;
        case Bytes:
            delete[] v_.bytes.data;
            break;
        default:
            break;
    }
    // Resetting tag and union together makes a second Clear harmless, such as the destructor's
    // after an explicit call.
    type_ = Empty;
    v_ = {};
}

// The return type of each accessor picks the TraceValue constructor and with it the tag.
TraceValue VariantToTraceValue(const Variant& v) {
    switch (v.Type()) {
        case Variant::TDate:
            // A date is a double too, so the plain constructor would tag it Double; FromDate keeps
            // the difference.
            return TraceValue::FromDate(v.AsDate());
        case Variant::TDouble:
            return TraceValue(v.AsDouble());
        case Variant::TLong:
            return TraceValue(v.AsLong());
        case Variant::TULong:
            return TraceValue(v.AsULong());
        case Variant::TString:
            // The constructor copies the text within this expression, so even a temporary String
            // lives long enough.
            return TraceValue(v.AsString().Buffer());
        case Variant::TLong64:
            return TraceValue(v.AsLong64());
        case Variant::TULong64:
            return TraceValue(v.AsULong64());
        case Variant::TBinary: {
            BinaryRef b = v.AsBinary();
            // A missing binary keeps the Bytes tag with length 0 instead of becoming Empty, so it
            // turns back into a binary variant.
            if (!b) return TraceValue(nullptr, 0);
            return TraceValue(b->data, b->size);
        }
        case Variant::TIdentifier:
            return TraceValue(v.AsIdentifier().c_str());
        case Variant::TBool:
            return TraceValue(v.AsBool());
        default:
            return TraceValue();
    }
}

Variant TraceValueToVariant(const TraceValue& value) {
    switch (value.GetType()) {
        case TraceValue::Long:
            return Variant::FromLong(value.AsLong());
        case TraceValue::ULong:
            return Variant::FromULong(value.AsULong());
        case TraceValue::Date:
            // FromDate stored the date in the double member, so AsDouble reads it.
            return Variant::FromDate(value.AsDouble());
        case TraceValue::Double:
            return Variant::FromDouble(value.AsDouble());
        case TraceValue::Text:
            return Variant::FromString(String(value.AsText()));
        case TraceValue::Long64:
            return Variant::FromLong64(value.AsLong64());
        case TraceValue::ULong64:
            return Variant::FromULong64(value.AsULong64());
        case TraceValue::Narrow:
            // A null narrow text comes back as an empty one. An identifier traced as Narrow also
            // returns this way, so its identifier type is lost.
            return Variant::FromText(value.AsNarrow() ? value.AsNarrow() : "");
        case TraceValue::Bool:
            return Variant::FromBool(value.AsBool());
        case TraceValue::Bytes:
            return Variant::FromBinary(Binary::Copy(value.BytesData(), value.BytesLength()));
        default:
            return Variant();
    }
}

String TraceVariantText(const Variant& v) {
    try {
        return v.ConvertTo(Variant::TString).AsString();
    } catch (const Common::Error&) {
        return String();
    }
}

void TraceTextNarrow(int32_t level, uint32_t module, uint32_t code, const char* text) {
    if (level < Trace::getLevel()) return;
    // The dispatch gets a bare pointer, so this local owner must live until the call returns.
    std::unique_ptr<char16_t[]> wide(WidenNew(text ? text : ""));
    Trace::dispatch(level, module, code, wide.get());
}

void TraceEventNarrow(int32_t level, uint32_t module, uint32_t code, const char* text,
                      const TraceField* fields, uint32_t count) {
    if (level < Trace::getLevel()) return;
    std::unique_ptr<char16_t[]> wide(WidenNew(text ? text : ""));
    // The caller's field array is handed on without a copy and must stay unchanged during the
    // call.
    Trace::dispatchFields(level, module, code, wide.get(), fields, count);
}

void TraceVariantFields(int32_t level, uint32_t module, uint32_t code, const String& text,
                        const NamedVariant* values, uint32_t count) {
    if (level < Trace::getLevel()) return;
    std::vector<TraceField> fields(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Only the pointer is stored, so the caller's name must outlive the dispatch. A null name
        // becomes the empty text, which gives sinks a readable pointer in every field.
        fields[i].name = values[i].name ? values[i].name : "";
        fields[i].value = VariantToTraceValue(values[i].value);
    }
    // The vector and its value copies are freed only after the dispatch has returned. With count 0
    // the data pointer may be null.
    Trace::dispatchFields(level, module, code, text.Buffer(), fields.data(), count);
}

}  // namespace Processor

#include "graphics/font_registry.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_qvb.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"

using Processor::XmlDocument;
using Processor::XmlElement;

namespace {

std::unique_ptr<XmlDocument> g_document;
std::map<int32_t, GrFontRegistry::Factory>& Factories() {
    static std::map<int32_t, GrFontRegistry::Factory> table;
    return table;
}

std::string Attr(const XmlElement& e, const char* name) {
    return e.GetAttributeNarrow(name);
}

void Apply(GrFontDesc& d, const XmlElement& font, const GrFontDesc& subject) {
    if (font.HasAttribute("face")) d.face = Attr(font, "face");
    if (font.HasAttribute("file")) d.file = Attr(font, "file");
    if (font.HasAttribute("metrics")) d.metrics = Attr(font, "metrics");
    if (font.HasAttribute("size")) d.size = font.GetAttributeSigned("size", d.size);
    if (font.HasAttribute("weight")) d.weight = Attr(font, "weight") == "bold" ? 700 : 400;
    if (font.HasAttribute("type")) {
        const std::string type = Attr(font, "type");
        if (type == "ft")
            d.kind = kGrFontKindFT;
        else if (type == "qvb")
            d.kind = kGrFontKindQVB;
    }
    for (const auto& sw : font.children) {
        if (sw->name != "switch") continue;
        // The key is taken when the switch is reached: a subject that the
        // element changed above is seen with its new values.
        const std::string by = Attr(*sw, "by");
        std::string key;
        bool anyKey = true;
        if (by == "size")
            key = std::to_string(subject.size);
        else if (by == "weight")
            key = subject.weight < 601 ? "regular" : "bold";
        else
            anyKey = false;
        for (const auto& c : sw->children) {
            const bool taken =
                c->name == "default" || (c->name == "case" && anyKey && Attr(*c, "value") == key);
            if (!taken) continue;
            if (XmlElement* inner = c->FindChild("font")) Apply(d, *inner, subject);
            break;
        }
    }
}

}  // namespace

const XmlDocument* GrFontRegistry::document() {
    return g_document.get();
}

bool GrFontRegistry::load() {
    g_document.reset();
    std::vector<uint8_t> bytes;
    if (GrFontFiles::read("fonts.xml", GrFontFiles::Where::ProgramFolderThenArchive, bytes)) {
        g_document = std::make_unique<XmlDocument>();
        Processor::MemoryByteSource stream(bytes.data(), bytes.size());
        int32_t line = 0, column = 0;
        if (!Processor::ParseXmlStream(*g_document, stream, line, column))
            std::fprintf(stderr, "DARARURA: filed to parse substitutes line:%d column:%d\n",
                         int(line), int(column));
    }
    registerKind(kGrFontKindQVB, &GrFontQVB::make);
    return true;
}

void GrFontRegistry::unload() {
    g_document.reset();
}

void GrFontRegistry::registerKind(int32_t kind, Factory factory) {
    Factories()[kind] = factory;
}
void GrFontRegistry::unregisterKind(int32_t kind) {
    Factories().erase(kind);
}

GrFontDesc GrFontRegistry::resolve(const GrFontDesc& request) {
    GrFontDesc resolved = request;
    const XmlElement* root = g_document ? g_document->Root() : nullptr;
    if (!root) return resolved;
    if (const XmlElement* rules = root->FindChild("substitute")) {
        for (const auto& rule : rules->children) {
            if (rule->name != "font") continue;
            const std::string face = Attr(*rule, "face");
            if (!face.empty() && face != request.face) continue;
            Apply(resolved, *rule, request);
            break;
        }
    }
    for (const auto& entry : root->children) {
        if (entry->name != "font" || !entry->HasAttribute("face") ||
            Attr(*entry, "face") != resolved.face)
            continue;
        Apply(resolved, *entry, resolved);
        return resolved;
    }
    std::fprintf(stderr, "DARARURA: Warning! Face \"%s\" is not found\r\n", resolved.face.c_str());
    return resolved;
}

namespace {

// The faces that draw the codes a font's own face lacks, one after the
// other: "fallback" (a scalable face of the Latin scripts), then "wide
// fallback" (a face of the scripts the others do not reach, CJK among
// them). A code none of them has gets the bitmap font's replacement.
constexpr const char* kFallbackFaces[] = {"fallback", "wide fallback"};

bool HasEntry(const char* face) {
    const XmlElement* root = g_document ? g_document->Root() : nullptr;
    if (!root) return false;
    for (const auto& entry : root->children)
        if (entry->name == "font" && Attr(*entry, "face") == face) return true;
    return false;
}

void Attach(GrFont* font, std::function<GrFont*()> make);

// How the fallbacks from the n-th on are made for a font of the request
// (its size and weight), skipping a face whose file is `own` (the font's
// own); empty when the rules name none or their kind is not registered.
std::function<GrFont*()> FallbackFrom(size_t n, const GrFontDesc& request, const std::string& own) {
    for (; n < std::size(kFallbackFaces); ++n) {
        if (!HasEntry(kFallbackFaces[n])) continue;
        GrFontDesc wanted = request;
        wanted.face = kFallbackFaces[n];
        wanted.file.clear();
        wanted.metrics.clear();
        const GrFontDesc resolved = GrFontRegistry::resolve(wanted);
        const auto it = Factories().find(resolved.kind);
        if (resolved.kind == kGrFontKindQVB || it == Factories().end() || resolved.file == own)
            continue;
        const GrFontRegistry::Factory factory = it->second;
        return [factory, resolved, request, n]() -> GrFont* {
            GrFont* made = factory(resolved);
            if (!made || !made->isUsable()) {
                delete made;
                return nullptr;
            }
            // The face after this one draws what it lacks in turn.
            Attach(made, FallbackFrom(n + 1, request, resolved.file));
            return made;
        };
    }
    return {};
}

void Attach(GrFont* font, std::function<GrFont*()> make) {
    if (!make) return;
    if (auto* qvb = dynamic_cast<GrFontQVB*>(font))
        qvb->setFallback(std::move(make));
    else if (auto* ft = dynamic_cast<GrFontFT*>(font))
        ft->setFallback(std::move(make));
}

// A font draws the codes its face lacks from the rules' fallback faces (at
// the request's size and weight), when the rules name them and their kind
// is registered; `own` is the font's own file.
GrFont* WithFallback(GrFont* font, const GrFontDesc& request, const std::string& own) {
    Attach(font, FallbackFrom(0, request, own));
    return font;
}

}  // namespace

GrFont* GrFont::create(const char* face, int32_t size, bool fixedPitch, int32_t weight,
                       bool antiAliased, bool kerning) {
    GrFontDesc request;
    request.face = face ? face : "";
    request.file = request.face;
    request.size = size;
    request.weight = weight;
    request.flags = (fixedPitch ? kGrFontFixedPitch : 0) | (antiAliased ? kGrFontAntiAliased : 0) |
                    (kerning ? kGrFontKerning : 0);
    const GrFontDesc resolved = GrFontRegistry::resolve(request);
    const auto& table = Factories();
    const auto it = table.find(resolved.kind);
    if (it == table.end()) {
        std::fprintf(stderr, "DARARURA: Warning! Unknown font type %d\r\n", int(resolved.kind));
    } else if (GrFont* font = it->second(resolved)) {
        if (font->isUsable()) return WithFallback(font, request, resolved.file);
        delete font;
    }
    return WithFallback(new GrFontQVB(request), request, std::string());
}

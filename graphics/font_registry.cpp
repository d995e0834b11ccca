#include "graphics/font_registry.h"

#include <cstdio>
#include <map>
#include <string>

#include "graphics/font_files.h"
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

constexpr const char* kFallbackFace = "fallback";

bool HasEntry(const char* face) {
    const XmlElement* root = g_document ? g_document->Root() : nullptr;
    if (!root) return false;
    for (const auto& entry : root->children)
        if (entry->name == "font" && Attr(*entry, "face") == face) return true;
    return false;
}

// A bitmap font draws the codes its face lacks from the rules' "fallback"
// face (a scalable one) at the request's size and weight, when the rules
// name one and its kind is registered.
GrFont* WithFallback(GrFont* font, const GrFontDesc& request) {
    auto* qvb = dynamic_cast<GrFontQVB*>(font);
    if (!qvb || !HasEntry(kFallbackFace)) return font;
    GrFontDesc wanted = request;
    wanted.face = kFallbackFace;
    wanted.file.clear();
    wanted.metrics.clear();
    const GrFontDesc resolved = GrFontRegistry::resolve(wanted);
    const auto it = Factories().find(resolved.kind);
    if (resolved.kind == kGrFontKindQVB || it == Factories().end()) return font;
    const GrFontRegistry::Factory factory = it->second;
    qvb->setFallback([factory, resolved]() -> GrFont* {
        GrFont* made = factory(resolved);
        if (made && made->isUsable()) return made;
        delete made;
        return nullptr;
    });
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
        if (font->isUsable()) return WithFallback(font, request);
        delete font;
    }
    return WithFallback(new GrFontQVB(request), request);
}

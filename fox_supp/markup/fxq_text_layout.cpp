#include "fox_supp/markup/fxq_text_layout.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "fox_supp/fxq_app.h"
#include "fox_supp/markup/fxq_picture_source.h"
#include "processor/nls/message_format.h"
#include "processor/utilities_text_names.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"

namespace {

constexpr char16_t kProtect = Processor::kPatternQuote;
constexpr char16_t kSoftSeparator = 0x2028;
constexpr char16_t kObject = 0xF805;

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

std::u16string TrimmedLower(const std::u16string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    std::u16string out;
    for (size_t i = a; i < b; ++i) out += Lower(s[i]);
    return out;
}

bool StartsWith(const std::u16string& s, const char16_t* prefix) {
    return s.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// A flag format: sets bits on open (clearing the mask first), clears them
// on close.
class FXQTextFormatSimple : public FXQTextFormat {
public:
    FXQTextFormatSimple(uint32_t set, uint32_t mask, int32_t openCode, int32_t closeCode)
        : set_(set), mask_(mask), openCode_(openCode), closeCode_(closeCode) {}
    bool isInline() const override { return true; }
    int32_t open(TagContext& c) override {
        c.style->flags = (c.style->flags & ~mask_) | set_;
        return openCode_;
    }
    int32_t close(TagContext& c) override {
        c.style->flags &= ~set_;
        return closeCode_;
    }

private:
    uint32_t set_, mask_;
    int32_t openCode_, closeCode_;
};

// The font-style flags (bold, italic, underline, shadow).
class FXQTextFormatSimpleOutline : public FXQTextFormatSimple {
public:
    using FXQTextFormatSimple::FXQTextFormatSimple;
    bool isInline() const override { return false; }
};

// A block of the tree: opened as a child of the current block, closed as
// the innermost open block.
// The codes tell the parser which line feed to swallow: the one after the
// end of a row, a column or a table.
class FXQTextFormatBlock : public FXQTextFormat {
public:
    FXQTextFormatBlock(uint32_t kind, int32_t openCode, int32_t closeCode)
        : kind_(kind), openCode_(openCode), closeCode_(closeCode) {}
    int32_t open(TagContext& c) override;
    int32_t close(TagContext& c) override {
        c.layout->closeBlock();
        return closeCode_;
    }

private:
    uint32_t kind_;
    int32_t openCode_, closeCode_;
};

// HTML mode of the current block: source line feeds are ignored.
class FXQTextFormatHTML : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.layout->currentBlock().flags |= FXQBlockFlag::Html;
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.layout->currentBlock().flags &= ~FXQBlockFlag::Html;
        return FXQTagResult::None;
    }
};

// A link: the state before it is kept (one level) and comes back at its
// close; underlined unless told otherwise; a flat link is hover-sensitive
// and keeps its colours, any other takes the link colour. Its verb is
// "url", "verb" or "href"; "tooltip" names a tooltip ("#name") or is one.
void LinkColors(TagContext& c);

class FXQTextFormatLink : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        StyleState& st = *c.style;
        c.layout->saveLinkState();
        bool underline = true, flat = false, targeted = false;
        std::u16string verb, cls;
        for (int32_t i = 1; i + 1 <= c.count; i += 2) {
            const std::u16string& k = c.words[size_t(i)];
            const std::u16string& v = c.words[size_t(i + 1)];
            if ((k == u"format" || k == u"style") && v == u"flat") {
                flat = true;
                st.flags |= 0x12000;
                underline = true;
            } else if (k == u"underline") {
                underline = !(v == u"false" || (v != u"true" && std::atoi(Narrow(v).c_str()) == 0));
            } else if (k == u"font-decoration-hover") {
                if (v == u"underline") underline = true;
                if (v == u"none") underline = false;
            } else if (k == u"url" || k == u"verb" || k == u"href") {
                verb = v;
                targeted = true;
            } else if (k == u"tooltip") {
                if (!v.empty() && v[0] == u'#') {
                    if (const FXQTooltip* t = c.layout->findTooltip(v)) st.tooltip = t;
                } else {
                    st.tooltip = c.layout->ownTooltip(v);
                }
            } else if (k == u"class") {
                cls = v;
            }
        }
        if (st.tooltip) st.flags |= FXQStyle::HasTooltip;
        if (underline) st.flags |= FXQStyle::Underline;
        if (!flat) {
            st.flags |= FXQStyle::Clickable;
            st.textColor = st.textHoverColor = c.layout->linkColor();
        }
        st.flags |= FXQStyle::InLink;
        // A link that names no target fires the one in force around it.
        if (targeted) st.linkTarget = verb;
        c.layout->openLink(st.linkTarget, c.position);
        c.layout->applyNamedStyle(std::u16string(), cls, nullptr);
        c.layout->applyNamedStyle(c.words[0], cls, nullptr);
        LinkColors(c);
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.layout->closeLink();
        c.layout->restoreLinkState();
        return FXQTagResult::None;
    }

private:
    static std::string Narrow(const std::u16string& v) {
        std::string out;
        for (char16_t u : v) out += u < 0x80 ? char(u) : '?';
        return out;
    }
};

// textcolor: both text colours from "value", else "font-color", else 0;
// the close goes back to the default.
class FXQTextFormatTextColor : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        std::u16string v = c.attribute(u"value");
        if (v.empty()) v = c.attribute(u"font-color");
        c.style->textColor = c.style->textHoverColor = v.empty() ? 0 : FXQMarkupColor(v);
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.style->textColor = c.style->textHoverColor = 0;
        return FXQTagResult::None;
    }
};

// style: defines a named style from its pairs, in order.
// The background-picture attributes of a tag into the record; false when
// it names neither a picture nor a hover picture.
bool ReadBackImage(const TagContext& c, FXQBackImage& record) {
    const bool own = c.words[0] == u"backimage" || c.words[0] == u"bgimage";
    for (int32_t i = 1; i + 1 <= c.count; i += 2) {
        const std::u16string& k = c.words[size_t(i)];
        const std::u16string& v = c.words[size_t(i + 1)];
        if (k == u"href" || k == u"src" || k == u"file" || k == u"backimage" || k == u"bgimage" ||
            k == u"bgicon") {
            record.image = v.empty() ? nullptr : c.layout->loadPicture(v, k == u"bgicon");
        } else if (k == u"bgimage-hover") {
            record.hover = v.empty() ? nullptr : c.layout->loadPicture(v, false);
        } else if (k == u"bgimage-align" || k == u"bgimage-style" ||
                   (own && (k == u"halign" || k == u"align"))) {
            if (v == u"stretch") record.placement |= FXQBackImage::Stretch;
            if (v == u"left") record.placement |= FXQBackImage::Left;
            if (v == u"center") record.placement |= FXQBackImage::Center;
            if (v == u"tile") record.placement |= FXQBackImage::Tile;
            if (v == u"border") record.placement |= FXQBackImage::Border;
        } else if (k == u"bgimage-valign" || (own && k == u"valign")) {
            if (v == u"top") record.placement |= FXQBackImage::Top;
            if (v == u"bottom") record.placement |= FXQBackImage::Bottom;
            if (v == u"center_y" || v == u"center") record.placement |= FXQBackImage::CenterY;
        }
    }
    return record.image || record.hover;
}

void BoxAttributes(const TagContext& c, uint32_t& flags, uint32_t* found = nullptr);

class FXQTextFormatStyle : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        namespace G = FXQStyleGiven;
        c.layout->currentBlock().flags |= 0x40;
        FXQNamedStyle st;
        std::u16string cls, name;
        for (int32_t i = 1; i + 1 <= c.count; i += 2) {
            const std::u16string& k = c.words[size_t(i)];
            const std::u16string& v = c.words[size_t(i + 1)];
            if (k == u"backcolor" || k == u"bgcolor" || k == u"bgcolor-gradient-1" ||
                k == u"background") {
                st.backColor = st.backHoverColor = FXQMarkupColor(v);
                st.given |= G::Background;
            } else if (k == u"bgcolor-hover") {
                st.backHoverColor = FXQMarkupColor(v);
                st.given |= G::BackgroundHover;
            } else if (k == u"bgcolor-gradient-2") {
                st.gradientColor = FXQMarkupColor(v);
                st.given |= G::Gradient;
            } else if (k == u"class") {
                cls = v;
            } else if (k == u"name") {
                name = v;
            } else if (k == u"baseclass") {
                st.baseClass = v;
            } else if (k == u"font-weight") {
                if (v == u"bold" || v == u"b") {
                    st.flags |= FXQStyle::Bold;
                    st.given |= G::Weight;
                }
            } else if (k == u"font-decoration") {
                if (v == u"underline") {
                    st.flags |= FXQStyle::Underline;
                    st.given |= G::Decoration;
                } else if (v == u"none") {
                    st.given |= G::Decoration;
                }
            } else if (k == u"font-color") {
                st.textColor = FXQMarkupColor(v);
                st.given |= G::TextColor;
            } else if (k == u"font-color-hover") {
                st.textHoverColor = FXQMarkupColor(v);
                st.given |= G::TextHoverColor;
            }
        }
        uint32_t found = 0;
        BoxAttributes(c, st.flags, &found);
        st.given |= found;
        FXQBackImage picture;
        if (ReadBackImage(c, picture)) st.backImage = std::make_shared<FXQBackImage>(picture);
        c.layout->defineStyle(cls + u"." + name, st);
        return FXQTagResult::None;
    }
    int32_t close(TagContext&) override { return FXQTagResult::None; }
};

// The colour formats: a colour found in the tag goes into the current
// block; their close changes nothing.
class FXQTextFormatColor : public FXQTextFormat {
public:
    int32_t close(TagContext&) override { return FXQTagResult::None; }

protected:
    // The first wanted colour (any name when none is given) goes into the
    // current block's normal and hover colours of one kind.
    static void TakeColor(TagContext& c, std::initializer_list<const char16_t*> wanted,
                          uint32_t Block::*normal, uint32_t Block::*hover) {
        uint32_t v = 0;
        if (!c.color(wanted, v)) return;
        Block& b = c.layout->currentBlock();
        b.*normal = b.*hover = v;
    }
};

// backcolor: the first of value, backcolor, bgcolor, bgcolor-gradient-1
// and stock is the block's background (hover too); none: no change.
class FXQTextFormatBackColor : public FXQTextFormatColor {
public:
    int32_t open(TagContext& c) override {
        TakeColor(c, {u"value", u"backcolor", u"bgcolor", u"bgcolor-gradient-1", u"stock"},
                  &Block::backColor, &Block::backHoverColor);
        return FXQTagResult::None;
    }
};

// background: the first colour attribute of any name is the block's
// background (hover too).
class FXQTextFormatBackground : public FXQTextFormatColor {
public:
    int32_t open(TagContext& c) override {
        TakeColor(c, {}, &Block::backColor, &Block::backHoverColor);
        return FXQTagResult::None;
    }
};

// foreground: the first colour attribute of any name is the block's text
// colour (hover too).
class FXQTextFormatForeground : public FXQTextFormatColor {
public:
    int32_t open(TagContext& c) override {
        TakeColor(c, {}, &Block::textColor, &Block::textHoverColor);
        return FXQTagResult::None;
    }
};

// separator, hr: a block of its own holding a line. A height of 0 is 1; a
// sunken line takes the highlight and shadow colours and is 2 high.
class FXQTextFormatSeparator : public FXQTextFormatColor {
public:
    int32_t open(TagContext& c) override {
        c.layout->openBlock(0, c);
        auto line = std::make_unique<FXQLinePrimitive>();
        line->lineHeight = 0;
        for (int32_t i = 1; i + 1 <= c.count; i += 2) {
            const std::u16string& k = c.words[size_t(i)];
            const std::u16string& v = c.words[size_t(i + 1)];
            if (k == u"type" || k == u"style") {
                if (v == u"gradient") line->kind = 1;
                if (v == u"cyclegradient") line->kind = 2;
                if (v == u"sunken") line->kind = 3;
            } else if (k == u"height") {
                line->lineHeight = SizeValue(v, 0);
            } else if (k == u"width") {
                line->lineWidth = SizeValue(v, 0);
                line->widthFlags =
                    !v.empty() && v.back() == u'%' ? FXQLinePrimitive::Percentage : 0;
            }
        }
        if (line->lineHeight == 0) line->lineHeight = 1;
        if (line->kind == 3) {
            if (FXApp* app = FXApp::instance()) {
                line->color = app->getColor(2).color();
                line->secondColor = app->getColor(3).color();
            }
            line->lineHeight = 2;
        } else {
            c.color({}, line->color);
        }
        line->block = &c.layout->currentBlock();
        c.layout->addPrimitive(std::move(line));
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.layout->closeBlock();
        return FXQTagResult::None;
    }
    static int32_t SizeValue(const std::u16string& v, int32_t def);
};

// indent: indent by "value" (4 when not given) until the close.
class FXQTextFormatIndent : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.style->flags |= FXQStyle::IndentActive;
        c.style->indent = uint32_t(c.integer(u"value", 4));
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.style->flags &= ~FXQStyle::IndentActive;
        c.style->indent = 0;
        return FXQTagResult::None;
    }
};

// tabpoint: the tab width is "value" (8 when not given) until the close.
class FXQTextFormatTabpoint : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.style->tabWidth = uint32_t(c.integer(u"value", 8));
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.style->tabWidth = 8;
        return FXQTagResult::None;
    }
};

// tab: changes nothing; a line feed right after its close is swallowed.
class FXQTextFormatTab : public FXQTextFormat {
public:
    int32_t open(TagContext&) override { return FXQTagResult::Tab; }
    int32_t close(TagContext&) override { return FXQTagResult::SwallowNext; }
};

// hotkey: the text inside is underlined and the layout has no hot key.
class FXQTextFormatHotkey : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.style->flags |= FXQStyle::Underline;
        c.layout->setHotKey(0);
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.style->flags &= ~FXQStyle::Underline;
        return FXQTagResult::None;
    }
};

// font: the font of the application named by "stock" (none: the base
// fonts) until the close.
class FXQTextFormatFont : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.style->font = c.attribute(u"stock");
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.style->font.clear();
        return FXQTagResult::None;
    }
};

// vpad: a block that ends with a pad of "height" vertical units (1 when
// not given), read at the close.
class FXQTextFormatVPad : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.layout->openBlock(0, c);
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        auto pad = std::make_unique<FXQVerticalPad>();
        pad->units = c.integer(u"height", 1);
        pad->block = &c.layout->currentBlock();
        c.layout->addPrimitive(std::move(pad));
        c.layout->closeBlock();
        return FXQTagResult::None;
    }
};

// anchor: a named place of the document, named by "id" or else "name".
class FXQTextFormatAnchor : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        std::u16string name = c.attribute(u"id");
        if (name.empty()) name = c.attribute(u"name");
        c.layout->openAnchor(name, c.position);
        c.style->flags |= FXQStyle::InLink;
        return FXQTagResult::AnchorOpen;
    }
    int32_t close(TagContext& c) override {
        c.layout->closeAnchor();
        c.style->flags &= ~FXQStyle::InLink;
        return FXQTagResult::AnchorClose;
    }
};

// The source of a picture ("file", else "href", else "src") and whether it
// is drawn enabled.
std::u16string PictureSource(const TagContext& c) {
    std::u16string v = c.attribute(u"file");
    if (v.empty()) v = c.attribute(u"href");
    if (v.empty()) v = c.attribute(u"src");
    return v;
}

bool TrueValue(const std::u16string& v) {
    if (v == u"true") return true;
    if (v == u"false") return false;
    return FXQTextFormatSeparator::SizeValue(v, 0) != 0;
}

bool PictureEnabled(const TagContext& c) {
    if (c.attribute(u"state") == u"disabled") return false;
    const std::u16string enabled = c.attribute(u"enabled");
    if (!enabled.empty()) return TrueValue(enabled);
    return !TrueValue(c.attribute(u"disabled"));
}

// img, image: the picture is added at the close; none loaded, nothing.
class FXQTextFormatImage : public FXQTextFormat {
public:
    int32_t open(TagContext&) override { return FXQTagResult::None; }
    int32_t close(TagContext& c) override {
        const std::u16string source = PictureSource(c);
        if (source.empty()) return FXQTagResult::None;
        FXImage* image = c.layout->loadPicture(source, false);
        if (!image) return FXQTagResult::None;
        auto p = std::make_unique<FXQImagePrimitive>();
        p->image = image;
        p->setEnabled(PictureEnabled(c));
        c.layout->addPrimitive(std::move(p));
        return FXQTagResult::Object;
    }
};

// icon: an icon with an optional "overlay" icon, added at the close.
class FXQTextFormatIcon : public FXQTextFormat {
public:
    int32_t open(TagContext&) override { return FXQTagResult::None; }
    int32_t close(TagContext& c) override {
        const std::u16string source = PictureSource(c);
        FXImage* icon = source.empty() ? nullptr : c.layout->loadPicture(source, true);
        if (!icon) return FXQTagResult::None;
        const std::u16string over = c.attribute(u"overlay");
        FXImage* overlay = over.empty() ? nullptr : c.layout->loadPicture(over, true);
        auto p = std::make_unique<FXQIconPrimitive>();
        p->icon = static_cast<FXIcon*>(icon);
        p->overlay = static_cast<FXIcon*>(overlay);
        p->setEnabled(PictureEnabled(c));
        c.layout->addPrimitive(std::move(p));
        return FXQTagResult::Object;
    }
};

// waterimage: the picture of the source behind the whole document.
class FXQTextFormatWaterImage : public FXQTextFormat {
public:
    int32_t open(TagContext&) override { return FXQTagResult::None; }
    int32_t close(TagContext& c) override {
        const std::u16string source = PictureSource(c);
        if (!source.empty())
            if (FXImage* image = c.layout->loadPicture(source, false))
                c.layout->setWaterImage(image);
        return FXQTagResult::None;
    }
};

// backimage, bgimage: the picture behind the current block, with its hover
// picture and placement; with neither picture the block keeps its own.
class FXQTextFormatBackImage : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        FXQBackImage record;
        if (!ReadBackImage(c, record)) return FXQTagResult::None;
        c.layout->currentBlock().backImage = std::make_unique<FXQBackImage>(record);
        return FXQTagResult::None;
    }
    int32_t close(TagContext&) override { return FXQTagResult::None; }
};

// tag: the named interface text of "map" from the catalogue, appended as
// plain text; an empty or unknown name gives nothing.
class FXQTextFormatTag : public FXQTextFormat {
public:
    bool isInline() const override { return true; }
    int32_t open(TagContext& c) override {
        const std::u16string key = c.attribute(u"map");
        std::string narrow;
        for (char16_t u : key) {
            if (u == 0 || u > 0x7E) return FXQTagResult::Unknown;
            narrow += char(u);
        }
        const char16_t* text = narrow.empty() ? nullptr : TextByName(narrow.c_str());
        if (!text) return FXQTagResult::Unknown;
        c.output = text;
        return FXQTagResult::AppendOutput;
    }
    int32_t close(TagContext&) override { return FXQTagResult::None; }
};

// control: an embedded check box or push button ("standard", else
// "class") firing the verb of "verb" ("dummy" when none) through the
// layout's verbs; any other type, or a layout without a window, makes
// nothing.
class FXQTextFormatControl : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        std::u16string type = c.attribute(u"standard");
        if (type.empty()) type = c.attribute(u"class");
        const bool checkbox = type == u"checkbox";
        if (!(checkbox || type == u"button")) return FXQTagResult::None;
        FXWindow* parent = c.layout->owner();
        if (!parent) return FXQTagResult::None;
        const std::u16string title = c.attribute(u"title");
        const FXString caption(title.c_str());
        std::u16string verb = c.attribute(u"verb");
        if (verb.empty()) verb = u"dummy";
        std::string name;
        for (char16_t u : verb) name += u > 0 && u < 0x7F ? char(u) : '?';
        FXObject* target = c.layout->getCore();
        const uint32_t id = c.layout->GetVerbId(name);
        FXWindow* w = checkbox ? static_cast<FXWindow*>(new FXCheckButton(
                                     parent, caption, target, id, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2))
                               : new FXButton(parent, caption, nullptr, target, id, 0x106000, 0, 0,
                                              0, 0, 4, 4, 2, 2);
        uint32_t stretch = 0;
        if (c.attribute(u"valign") == u"height") stretch |= FXQControlPrimitive::FillHeight;
        std::u16string h = c.attribute(u"halign");
        if (h.empty()) h = c.attribute(u"align");
        if (h == u"width") stretch |= FXQControlPrimitive::FillWidth;
        auto p = std::make_unique<FXQControlPrimitive>(w);
        p->flags = stretch;
        c.layout->addPrimitive(std::move(p));
        c.style->flags |= FXQStyle::Clickable;
        c.style->linkTarget = c.attribute(u"verb");
        return FXQTagResult::Object;
    }
    int32_t close(TagContext& c) override {
        c.style->flags &= ~FXQStyle::Clickable;
        return FXQTagResult::None;
    }
};

// The alignment and opacity words of a box, into a flag word.
void BoxAttributes(const TagContext& c, uint32_t& flags, uint32_t* found) {
    uint32_t f = 0;
    for (int32_t i = 1; i + 1 <= c.count; i += 2) {
        const std::u16string& k = c.words[size_t(i)];
        const std::u16string& v = c.words[size_t(i + 1)];
        if (k == u"transparent") {
            if (!TrueValue(v)) flags |= 0x100000;
            f |= 0x20000;
        } else if (k == u"opaque") {
            if (TrueValue(v)) flags |= 0x100000;
            f |= 0x20000;
        } else if (k == u"bgimage" || k == u"backimage" || k == u"bgicon") {
            f |= 0x40;
        } else if (k == u"bgimage-hover") {
            f |= 0x80;
        } else if (k == u"bgimage-align") {
            f |= 0x100;
        } else if (k == u"bgimage-valign") {
            f |= 0x200;
        } else if (k == u"bgimage-style") {
            f |= 0x400;
        } else if (k == u"align" || k == u"halign") {
            flags &= ~0x3u;
            if (v == u"right") flags |= 0x1;
            if (v == u"center") flags |= 0x2;
            if (v == u"width" || v == u"justify") flags |= 0x3;
            if (v == u"left" || v == u"right" || v == u"center" || v == u"width" || v == u"justify")
                f |= 0x1;
        } else if (k == u"valign") {
            flags &= ~0x30u;
            if (v == u"bottom") flags |= 0x20;
            if (v == u"center") flags |= 0x10;
            if (v == u"bottom" || v == u"top" || v == u"center") f |= 0x2;
        } else if (k == u"center_y") {
            flags = (flags & ~0x30u) | 0x10;
            f |= 0x2;
        }
    }
    if (found) *found = f;
}

// The colours of a box, read in one pass: a later plain pair sets the
// hover colour as well, so a hover pair counts only after it.
struct ColorBlock {
    static constexpr uint32_t Vertical = 0x10000, Back = 0x8, Gradient = 0x20, BackHover = 0x10,
                              Text = 0x1000, TextHover = 0x2000;
    uint32_t given = 0;
    uint32_t text = 0, textHover = 0, back = 0, backHover = 0, gradient = 0;

    explicit ColorBlock(const TagContext& c) {
        for (int32_t i = 1; i + 1 <= c.count; i += 2) {
            const std::u16string& k = c.words[size_t(i)];
            const std::u16string& v = c.words[size_t(i + 1)];
            uint32_t named = 0;
            if (k == u"gradient") {
                if (v == u"vertical") given |= Vertical;
                if (v == u"horizontal") given &= ~Vertical;
            } else if (k == u"stock") {
                if (FXQNamedColor(v, named)) {
                    text = textHover = named;
                    given |= Text;
                }
            } else if (k == u"font-color") {
                text = textHover = FXQMarkupColor(v);
                given |= Text;
            } else if (k == u"font-color-hover") {
                textHover = FXQMarkupColor(v);
                given |= TextHover;
            } else if (k == u"backcolor" || k == u"bgcolor" || k == u"bgcolor-gradient-1") {
                back = backHover = FXQMarkupColor(v);
                given |= Back;
            } else if (k == u"bgcolor-gradient-2") {
                gradient = FXQMarkupColor(v);
                given |= Gradient;
            } else if (k == u"bgcolor-hover") {
                backHover = FXQMarkupColor(v);
                given |= BackHover;
            }
        }
    }
    void apply(Block& b) const {
        if (given & Vertical) b.flags |= 0x20000;
        if (given & Back) b.backColor = b.backHoverColor = back;
        if (given & Gradient) b.gradientColor = gradient;
        if (given & BackHover) b.backHoverColor = backHover;
        if (given & Text) b.textColor = b.textHoverColor = text;
        if (given & TextHover) b.textHoverColor = textHover;
    }
    void apply(StyleState& s) const {
        if (given & Back) {
            s.backColor = back;
            s.backHoverColor = backHover;
        }
        if (given & BackHover) s.backHoverColor = backHover;
        if (given & Text) s.textColor = s.textHoverColor = text;
        if (given & TextHover) s.textHoverColor = textHover;
    }
};

// A size of a block attribute: "pt" or "px" at the end switches the
// block's unit mode (the last one read wins); a named integer of the
// application, else a signed number after white space is removed ("0x"
// hexadecimal, a leading "0" octal, else decimal), read up to the first
// character that is no digit; a character above U+00FF gives 0.
int32_t BlockSize(const std::u16string& raw, Block& block) {
    std::u16string v;
    for (char16_t u : raw) {
        if (u > 0xFF) return 0;
        if (u != u' ' && u != u'\t' && u != u'\n' && u != u'\r') v += u;
    }
    if (v.size() >= 2 && v.compare(v.size() - 2, 2, u"pt") == 0)
        block.flags = (block.flags & ~FXQBlockFlag::Pixels) | FXQBlockFlag::FontUnits;
    if (v.size() >= 2 && v.compare(v.size() - 2, 2, u"px") == 0)
        block.flags = (block.flags & ~FXQBlockFlag::FontUnits) | FXQBlockFlag::Pixels;
    int32_t named = 0;
    if (FXQNamedSize(v, named)) return named;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
    uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < v.size() && v[i] == u'0') {
        base = 8;
    }
    int64_t n = 0;
    for (; i < v.size(); ++i) {
        const char16_t u = v[i];
        uint32_t d = 99;
        if (u >= u'0' && u <= u'9') d = uint32_t(u - u'0');
        if (u >= u'a' && u <= u'f') d = uint32_t(u - u'a' + 10);
        if (u >= u'A' && u <= u'F') d = uint32_t(u - u'A' + 10);
        if (d >= base) break;
        n = n * base + d;
        if (n > INT32_MAX) n = INT32_MAX;
    }
    return int32_t(negative ? -n : n);
}

// A span: below 1 counts as 1, above 255 as 255.
int32_t SpanValue(int32_t n) {
    return std::clamp(n, 1, 255);
}

// The attributes of a table, row, cell or div block.
void BlockAttributes(TagContext& c, Block& b, uint32_t kind) {
    namespace F = FXQBlockFlag;
    const bool table = kind & F::Table;
    if (table) {
        b.align = 0;
        c.style->flags &= ~(FXQStyle::AlignMask | FXQStyle::VAlignMask);
    }
    auto percent = [](const std::u16string& v) { return !v.empty() && v.back() == u'%'; };
    for (int32_t i = 1; i + 1 <= c.count; i += 2) {
        const std::u16string& k = c.words[size_t(i)];
        const std::u16string& v = c.words[size_t(i + 1)];
        if (k == u"column_width") {
            b.widthValue = BlockSize(v, b);
        } else if (k == u"width") {
            if (b.flags & F::ColSpanGiven) continue;
            b.widthValue = BlockSize(v, b);
            if (table) b.widthValue = -b.widthValue;
            if (percent(v)) b.flags |= F::WidthPercent;
        } else if (k == u"height") {
            if (b.flags & F::RowSpanGiven) continue;
            b.heightValue = BlockSize(v, b);
            if (percent(v)) b.flags |= F::HeightPercent;
        } else if (k == u"cellspacing" || k == u"column_pad") {
            if (table) b.spacing = std::max(0, BlockSize(v, b));
        } else if (k == u"cellpadding") {
            if (table) b.padding = std::max(0, BlockSize(v, b));
        } else if (k == u"colspan") {
            b.colSpan = SpanValue(BlockSize(v, b));
            b.widthValue = 0;
            b.flags |= F::ColSpanGiven | F::WidthPercent;
        } else if (k == u"rowspan") {
            b.rowSpan = SpanValue(BlockSize(v, b));
            b.heightValue = 0;
            b.flags |= F::RowSpanGiven | F::HeightPercent;
        } else if (k == u"constant_x") {
            if (TrueValue(v)) b.flags |= F::ConstantX;
        } else if (k == u"constant_y") {
            if (TrueValue(v)) b.flags |= F::ConstantY;
        } else if (k == u"opaque") {
            b.flags = TrueValue(v) ? b.flags | F::Opaque : b.flags & ~F::Opaque;
        } else if (k == u"transparent") {
            b.flags = TrueValue(v) ? b.flags & ~F::Opaque : b.flags | F::Opaque;
        } else if (k == u"state") {
            if (v == u"disabled") b.flags |= F::Disabled;
        } else if (k == u"enabled") {
            if (!TrueValue(v)) b.flags |= F::Disabled;
        } else if (k == u"disabled") {
            if (TrueValue(v)) b.flags |= F::Disabled;
        } else if (k == u"visible") {
            if (!TrueValue(v)) b.flags |= F::Hidden;
        } else if (k == u"hiddden" || k == u"hidden") {
            if (TrueValue(v)) b.flags |= F::Hidden;
        } else if (k == u"tooltip") {
            c.style->tooltip =
                !v.empty() && v[0] == u'#' ? c.layout->findTooltip(v) : c.layout->ownTooltip(v);
            if (c.style->tooltip) c.style->flags |= FXQStyle::HasTooltip;
        }
    }
}

// The colours a link names itself override its defaults and named styles.
void LinkColors(TagContext& c) {
    ColorBlock(c).apply(*c.style);
}

int32_t FXQTextFormatBlock::open(TagContext& c) {
    c.layout->openBlock(kind_, c);
    Block& b = c.layout->currentBlock();
    BlockAttributes(c, b, kind_);
    BoxAttributes(c, c.style->flags);
    b.align = c.style->flags & (FXQStyle::AlignMask | FXQStyle::VAlignMask);
    const ColorBlock colors(c);
    colors.apply(b);
    colors.apply(*c.style);
    return openCode_;
}

// p: a paragraph block; its box words go into the style flags, its colours
// into the block and the style. Its close leaves a pad of two vertical
// units in the enclosing block and swallows the next line feed.
class FXQTextFormatParagraph : public FXQTextFormat {
public:
    int32_t open(TagContext& c) override {
        c.layout->openBlock(FXQBlockFlag::Paragraph, c);
        BoxAttributes(c, c.style->flags);
        c.layout->currentBlock().align =
            c.style->flags & (FXQStyle::AlignMask | FXQStyle::VAlignMask);
        const ColorBlock colors(c);
        colors.apply(c.layout->currentBlock());
        colors.apply(*c.style);
        return FXQTagResult::None;
    }
    int32_t close(TagContext& c) override {
        c.layout->closeBlock();
        auto pad = std::make_unique<FXQVerticalPad>();
        pad->units = 2;
        pad->block = &c.layout->currentBlock();
        c.layout->addPrimitive(std::move(pad));
        return FXQTagResult::SwallowNext;
    }
};

bool HexDigits(const std::u16string& s, size_t from, uint32_t& out) {
    out = 0;
    for (size_t i = from; i < s.size(); ++i) {
        const char16_t c = s[i];
        uint32_t d;
        if (c >= u'0' && c <= u'9')
            d = uint32_t(c - u'0');
        else if (c >= u'a' && c <= u'f')
            d = uint32_t(c - u'a' + 10);
        else if (c >= u'A' && c <= u'F')
            d = uint32_t(c - u'A' + 10);
        else
            return false;
        out = out << 4 | d;
    }
    return true;
}

using Registry = std::map<std::u16string, std::shared_ptr<FXQTextFormat>>;

const Registry& Tags() {
    static const Registry registry = [] {
        Registry r;
        auto add = [&r](std::initializer_list<const char16_t*> names,
                        std::shared_ptr<FXQTextFormat> f) {
            for (const char16_t* n : names) r[n] = f;
        };
        auto simple = [](uint32_t s, uint32_t m, int32_t o, int32_t c) {
            return std::make_shared<FXQTextFormatSimple>(s, m, o, c);
        };
        auto outline = [](uint32_t s) {
            return std::make_shared<FXQTextFormatSimpleOutline>(s, 0, 0, 0);
        };
        add({u"text"}, simple(0, 0, 0, 0));
        add({u"uxml:text"}, simple(0, 0, 11, 0));
        add({u"left"}, simple(0, 0x3, 1, 0));
        add({u"center"}, simple(0x2, 0x3, 1, 0));
        add({u"center_y"}, simple(0x10, 0x30, 1, 0));
        add({u"width", u"justify"}, simple(0x3, 0x3, 1, 0));
        add({u"right"}, simple(0x1, 0x1, 1, 0));
        add({u"bold", u"b"}, outline(FXQStyle::Bold));
        add({u"italic", u"i"}, outline(FXQStyle::Italic));
        add({u"underline", u"u"}, outline(FXQStyle::Underline));
        add({u"shadow"}, outline(FXQStyle::Shadow));
        add({u"nowrap", u"nobr"}, simple(FXQStyle::NoWrap, 0, 10, 0));
        add({u"br", u"endl", u"\\n"}, simple(0, 0, 0, 1));
        add({u"link", u"a"}, std::make_shared<FXQTextFormatLink>());
        add({u"table"}, std::make_shared<FXQTextFormatBlock>(FXQBlockFlag::Table, 3, 8));
        add({u"row", u"tr"}, std::make_shared<FXQTextFormatBlock>(FXQBlockFlag::Row, 4, 5));
        add({u"column", u"col", u"td"},
            std::make_shared<FXQTextFormatBlock>(FXQBlockFlag::Column, 6, 7));
        add({u"div"}, std::make_shared<FXQTextFormatBlock>(FXQBlockFlag::Div, 0, 0));
        add({u"p"}, std::make_shared<FXQTextFormatParagraph>());
        add({u"html"}, std::make_shared<FXQTextFormatHTML>());
        add({u"textcolor"}, std::make_shared<FXQTextFormatTextColor>());
        add({u"style"}, std::make_shared<FXQTextFormatStyle>());
        add({u"backcolor"}, std::make_shared<FXQTextFormatBackColor>());
        add({u"background"}, std::make_shared<FXQTextFormatBackground>());
        add({u"foreground"}, std::make_shared<FXQTextFormatForeground>());
        add({u"separator", u"hr"}, std::make_shared<FXQTextFormatSeparator>());
        add({u"indent"}, std::make_shared<FXQTextFormatIndent>());
        add({u"tabpoint"}, std::make_shared<FXQTextFormatTabpoint>());
        add({u"tab"}, std::make_shared<FXQTextFormatTab>());
        add({u"hotkey"}, std::make_shared<FXQTextFormatHotkey>());
        add({u"font"}, std::make_shared<FXQTextFormatFont>());
        add({u"vpad"}, std::make_shared<FXQTextFormatVPad>());
        add({u"anchor"}, std::make_shared<FXQTextFormatAnchor>());
        add({u"image", u"img"}, std::make_shared<FXQTextFormatImage>());
        add({u"icon"}, std::make_shared<FXQTextFormatIcon>());
        add({u"tag"}, std::make_shared<FXQTextFormatTag>());
        add({u"waterimage"}, std::make_shared<FXQTextFormatWaterImage>());
        add({u"backimage", u"bgimage"}, std::make_shared<FXQTextFormatBackImage>());
        add({u"control"}, std::make_shared<FXQTextFormatControl>());
        return r;
    }();
    return registry;
}

}  // namespace

bool FXQNamedColor(const std::u16string& value, uint32_t& out) {
    FXApp* app = FXApp::instance();
    if (!app || value.empty()) return false;
    std::string narrow;
    for (char16_t c : value) {
        if (c == 0 || c > 0x7E) return false;
        narrow += char(c);
    }
    const int32_t found = app->findResource(FXResColor, narrow.c_str(), false);
    if (found < 0 || uint32_t(found) >> 16 != FXResColor) return false;
    out = app->getColor(uint32_t(found) & 0xFFFF).color();
    return true;
}

bool FXQNamedSize(const std::u16string& value, int32_t& out) {
    FXApp* app = FXApp::instance();
    if (!app || value.empty()) return false;
    std::string narrow;
    for (char16_t c : value) {
        if (c == 0 || c > 0x7E) return false;
        narrow += char(c);
    }
    const int32_t found = app->findResource(FXResInteger, narrow.c_str(), false);
    if (found < 0 || uint32_t(found) >> 16 != FXResInteger) return false;
    uint32_t v = 0;
    if (!app->getInteger(uint32_t(found) & 0xFFFF, v)) return false;
    out = int32_t(v);
    return true;
}

uint32_t FXQMarkupColor(const std::u16string& value) {
    uint32_t v = 0;
    if (value.size() == 8 && value[0] == u'0' && value[1] == u'x' && HexDigits(value, 2, v))
        return 0xFF000000u | v;
    if (value.size() == 7 && value[0] == u'#' && HexDigits(value, 1, v))
        return 0xFF000000u | (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    return FXQNamedColor(value, v) ? v : 0;
}

int32_t FXQTextFormatSeparator::SizeValue(const std::u16string& v, int32_t def) {
    // Digits, then nothing, "pt", "px" or (for widths) "%".
    size_t i = 0;
    int64_t n = 0;
    while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') {
        n = n * 10 + (v[i] - u'0');
        if (n > INT32_MAX) return def;
        ++i;
    }
    if (i == 0) return def;
    const std::u16string rest = v.substr(i);
    if (!(rest.empty() || rest == u"pt" || rest == u"px" || rest == u"%")) return def;
    return int32_t(n);
}

bool FXQTagResult::SwallowsLineFeed(int32_t code) {
    return code == 5 || code == 7 || code == 8 || code == 11;
}

std::u16string TagContext::attribute(const std::u16string& name, const std::u16string& def) const {
    for (int32_t i = 1; i + 1 <= count; ++i)
        if (words[size_t(i)] == name) return i + 1 <= count ? words[size_t(i + 1)] : def;
    return def;
}

int32_t TagContext::integer(const std::u16string& name, int32_t def) const {
    for (int32_t i = 1; i + 1 <= count; i += 2) {
        if (words[size_t(i)] != name) continue;
        const std::u16string& v = words[size_t(i + 1)];
        if (!v.empty() && v.back() == u'%') return def;
        int32_t named = 0;
        if (FXQNamedSize(v, named)) return named;
        return FXQTextFormatSeparator::SizeValue(v, def);
    }
    return def;
}

bool TagContext::color(std::initializer_list<const char16_t*> wanted, uint32_t& out) const {
    static const char16_t* const kNames[] = {u"value",
                                             u"backcolor",
                                             u"bgcolor",
                                             u"bgcolor-gradient-1",
                                             u"bgcolor-gradient-2",
                                             u"bgcolor-hover",
                                             u"font-color",
                                             u"textcolor",
                                             u"color",
                                             u"font-color-hover",
                                             u"stock"};
    auto readPair = [&](int32_t i) {
        const std::u16string& k = words[size_t(i)];
        const std::u16string& v = words[size_t(i + 1)];
        if (k == u"stock") return FXQNamedColor(v, out);
        out = FXQMarkupColor(v);
        return true;
    };
    if (wanted.size() == 0) {
        for (int32_t i = 1; i + 1 <= count; i += 2)
            for (const char16_t* n : kNames)
                if (words[size_t(i)] == n && readPair(i)) return true;
        return false;
    }
    for (const char16_t* n : wanted)
        for (int32_t i = 1; i + 1 <= count; i += 2)
            if (words[size_t(i)] == n && readPair(i)) return true;
    return false;
}

const FXQTextFormat* FXQTextLayout::findFormat(const std::u16string& name) {
    const Registry& r = Tags();
    auto it = r.find(name);
    return it == r.end() ? nullptr : it->second.get();
}

FXQTextLayout::FXQTextLayout(FXWindow* owner, uint32_t options)
    : FXQVerbProcessor(FXQorvaneApp::instance()), owner_(owner) {
    Tags();
    base_.flags = (options & 1) ? 3 : 0;
    if (FXApp* app = FXApp::instance()) {
        for (uint32_t k = 0; k < 3; ++k) fonts_[k] = app->getFont(k);
        textColor_ = app->getColor(6).color();
        backColor_ = app->getColor(5).color();
    }
    reset();
}

FXQTextLayout::~FXQTextLayout() = default;

void FXQTextLayout::reset() {
    text_.clear();
    runs_.clear();
    links_.clear();
    pendingLink_ = -1;
    anchors_.clear();
    pendingAnchor_ = -1;
    primitives_.clear();
    sinks_.clear();
    waterImage_ = nullptr;
    pictures_.clear();
    tooltips_.clear();
    named_.clear();
    styles_.clear();
    ownedTooltips_.clear();
    linkSaved_ = StyleState();
    serial_ = 0;
    root_ = std::make_unique<Block>();
    root_->serial = serial_++;
    root_->saved = std::make_unique<StyleState>(base_);
    current_ = root_.get();
    depth_ = refused_ = 0;
    style_ = base_;
    hovered_ = savedHovered_ = nullptr;
    keyLink_ = -1;
    selStart_ = selEnd_ = 0;
    segments_.clear();
    lines_.clear();
    measured_ = false;
    swallow_ = false;
    capturing_ = false;
    tooltipName_.clear();
    body_.clear();
}

const StyleState& FXQTextLayout::styleAt(int32_t position) const {
    auto it = runs_.upper_bound(position);
    if (it == runs_.begin()) return base_;
    return std::prev(it)->second;
}

const FXQTooltip* FXQTextLayout::findTooltip(const std::u16string& key) const {
    auto it = tooltips_.find(key);
    return it == tooltips_.end() ? nullptr : it->second.get();
}

Block* FXQTextLayout::findBlock(const std::u16string& id) const {
    auto it = named_.find(id);
    return it == named_.end() ? nullptr : it->second;
}

void FXQTextLayout::appendLineEnd() {
    if (!text_.empty() && text_.back() == kSoftSeparator)
        text_.back() = u'\n';
    else
        text_ += u'\n';
}

void FXQTextLayout::openBlock(uint32_t kind, const TagContext& context) {
    // Past the deepest nesting the layout walks, a block is not made: the
    // format writes into a block outside the tree and its text stays in the
    // block open there.
    if (refused_ > 0 || depth_ >= kMaxBlockDepth) {
        if (refused_++ == 0) {
            sinks_.push_back(std::make_unique<Block>());
            sinks_.back()->parent = current_;
            sinks_.back()->flags = kind;
            current_ = sinks_.back().get();
        }
        return;
    }
    ++depth_;
    auto block = std::make_unique<Block>();
    block->serial = serial_++;
    block->start = int32_t(text_.size());
    block->flags = kind;
    block->parent = current_;
    const StyleState& parentStyle = current_->saved ? *current_->saved : base_;
    if (!(style_ == parentStyle)) block->saved = std::make_unique<StyleState>(style_);
    if (kind & FXQBlockFlag::Table) {
        style_.textColor = style_.textHoverColor = 0;
    }
    style_.indent = 0;
    style_.tabWidth = 8;
    const std::u16string id = context.attribute(u"id");
    Block* raw = block.get();
    current_->children.push_back(std::move(block));
    current_ = raw;
    if (!id.empty()) named_[id] = raw;
    std::u16string cls = context.attribute(u"class");
    if (cls.empty()) cls = context.attribute(u"style");
    if (!cls.empty()) applyNamedStyle(std::u16string(), cls, raw);
    applyNamedStyle(context.words[0], cls, raw);
    raw->align = style_.flags & (FXQStyle::AlignMask | FXQStyle::VAlignMask);
}

void FXQTextLayout::defineStyle(const std::u16string& key, const FXQNamedStyle& style) {
    styles_[key] = style;
}

const FXQNamedStyle* FXQTextLayout::findStyle(const std::u16string& key) const {
    auto it = styles_.find(key);
    return it == styles_.end() ? nullptr : &it->second;
}

void FXQTextLayout::applyNamedStyle(const std::u16string& tag, const std::u16string& cls,
                                    Block* block) {
    namespace G = FXQStyleGiven;
    // The styles applied so far in this chain; a style met again ends it.
    std::vector<const FXQNamedStyle*> chain;
    struct Step {
        static void run(FXQTextLayout& l, const std::u16string& tag, const std::u16string& cls,
                        Block* block, std::vector<const FXQNamedStyle*>& chain) {
            const FXQNamedStyle* st = l.findStyle(tag + u"." + cls);
            if (!st) return;
            for (const FXQNamedStyle* seen : chain)
                if (seen == st) return;
            chain.push_back(st);
            if (!st->baseClass.empty()) {
                run(l, std::u16string(), st->baseClass, block, chain);
                if (!tag.empty()) run(l, tag, st->baseClass, block, chain);
            }
            StyleState& s = l.style_;
            if (st->given & (G::Weight | G::Decoration)) {
                s.flags &= ~0xf00u;
                s.flags |= st->flags & (FXQStyle::Bold | FXQStyle::Underline);
            }
            if (st->given & G::TextColor) {
                s.textColor = s.textHoverColor = st->textColor;
                if (block) block->textColor = block->textHoverColor = st->textColor;
            }
            if (st->given & G::TextHoverColor) {
                s.textHoverColor = st->textHoverColor;
                if (block) block->textHoverColor = st->textHoverColor;
            }
            if (block && (st->given & G::Background))
                block->backColor = block->backHoverColor = st->backColor;
            if (block && (st->given & G::BackgroundHover))
                block->backHoverColor = st->backHoverColor;
            if (block && (st->given & G::Gradient)) block->gradientColor = st->gradientColor;
            if (st->given & G::HAlign)
                l.style_.flags = (l.style_.flags & ~0x3u) | (st->flags & 0x3u);
            if (st->given & G::VAlign)
                l.style_.flags = (l.style_.flags & ~0x30u) | (st->flags & 0x30u);
            if (block && st->backImage)
                block->backImage = std::make_unique<FXQBackImage>(*st->backImage);
        }
    };
    Step::run(*this, tag, cls, block, chain);
}

void FXQTextLayout::closeBlock() {
    if (refused_ > 0) {
        if (--refused_ == 0) current_ = current_->parent;
        return;
    }
    if (current_ == root_.get()) return;
    --depth_;
    current_->end = int32_t(text_.size());
    // A block without a saved style opened in the style its parent saved:
    // that one (or the base style) is in force again.
    const Block* saved = current_;
    while (saved && !saved->saved) saved = saved->parent;
    style_ = saved ? *saved->saved : base_;
    current_ = current_->parent;
}

void FXQTextLayout::openLink(const std::u16string& verb, int32_t position) {
    if (pendingLink_ >= 0) closeLink();
    FXQLinkRecord r;
    r.start = position;
    r.firstBlock = int32_t(serial_);
    r.verb = verb;
    links_.push_back(r);
    pendingLink_ = int32_t(links_.size() - 1);
}

void FXQTextLayout::saveLinkState() {
    linkSaved_ = style_;
}

void FXQTextLayout::restoreLinkState() {
    // What the save operation copies comes back; the rest stays.
    style_.flags = linkSaved_.flags;
    style_.textColor = linkSaved_.textColor;
    style_.textHoverColor = linkSaved_.textHoverColor;
    style_.backColor = linkSaved_.backColor;
    style_.backHoverColor = linkSaved_.backHoverColor;
    style_.tooltip = linkSaved_.tooltip;
    style_.linkTarget = linkSaved_.linkTarget;
}

const FXQTooltip* FXQTextLayout::ownTooltip(const std::u16string& text) {
    ownedTooltips_.push_back(std::make_unique<FXQTooltip>(FXQTooltip{0, text, nullptr}));
    return ownedTooltips_.back().get();
}

void FXQTextLayout::closeLink() {
    if (pendingLink_ < 0) return;
    FXQLinkRecord& r = links_[size_t(pendingLink_)];
    r.end = int32_t(text_.size());
    r.endBlock = int32_t(serial_);
    if (r.endBlock == r.firstBlock) r.firstBlock = r.endBlock = -1;
    pendingLink_ = -1;
}

void FXQTextLayout::openAnchor(const std::u16string& name, int32_t position) {
    if (pendingAnchor_ >= 0) closeAnchor();
    FXQLinkRecord r;
    r.start = position;
    r.firstBlock = int32_t(serial_);
    r.verb = name;
    anchors_.push_back(r);
    pendingAnchor_ = int32_t(anchors_.size() - 1);
}

void FXQTextLayout::closeAnchor() {
    if (pendingAnchor_ < 0) return;
    FXQLinkRecord& r = anchors_[size_t(pendingAnchor_)];
    r.end = int32_t(text_.size());
    r.endBlock = int32_t(serial_);
    if (r.endBlock == r.firstBlock) r.firstBlock = r.endBlock = -1;
    pendingAnchor_ = -1;
}

const FXQLinkRecord* FXQTextLayout::findAnchor(const std::u16string& name) const {
    for (const FXQLinkRecord& r : anchors_)
        if (r.verb == name) return &r;
    return nullptr;
}

const FXQLinkRecord* FXQTextLayout::linkAt(int32_t position) const {
    for (auto it = links_.rbegin(); it != links_.rend(); ++it)
        if (position >= it->start && position < it->end) return &*it;
    return nullptr;
}

void FXQTextLayout::addPrimitive(std::unique_ptr<FXQPrimitive> primitive) {
    if (!text_.empty() && text_.back() != u'\n' && text_.back() != kSoftSeparator)
        text_ += kSoftSeparator;
    const int32_t at = int32_t(text_.size());
    text_ += kObject;
    text_ += kSoftSeparator;
    if (!primitive->block) primitive->block = current_;
    primitive->layout = this;
    if (created_) primitive->createResources();
    primitives_[at] = std::move(primitive);
}

void FXQTextLayout::createResources() {
    created_ = true;
    for (auto& picture : pictures_)
        if (!picture->isCreated()) picture->create();
    for (auto& [at, primitive] : primitives_) primitive->createResources();
}

void FXQTextLayout::releaseResources() {
    for (auto& [at, primitive] : primitives_) primitive->releaseResources();
    created_ = false;
}

FXImage* FXQTextLayout::loadPicture(const std::u16string& name, bool icon) {
    FXApp* app = FXApp::instance();
    std::vector<uint8_t> bytes;
    if (!app || !FXQReadPictureMember(name, bytes, pictureArchive_)) return nullptr;
    std::unique_ptr<FXImage> picture;
    if (icon) {
        auto i = std::make_unique<FXPNGIcon>(app, nullptr, 0);
        if (!i->loadPng(bytes.data(), bytes.size())) return nullptr;
        picture = std::move(i);
    } else {
        auto i = std::make_unique<FXPNGImage>(app, nullptr, 0);
        if (!i->loadPng(bytes.data(), bytes.size())) return nullptr;
        picture = std::move(i);
    }
    // The pixels stay after creation: a background picture stretched or
    // drawn as a frame is sampled from them.
    picture->setOptions(picture->getOptions() | IMAGE_KEEP);
    if (created_) picture->create();
    pictures_.push_back(std::move(picture));
    return pictures_.back().get();
}

int32_t FXQTextLayout::verticalUnit(const Block* block) {
    const uint32_t f = block ? block->flags : 0;
    if ((f & (FXQBlockFlag::Html | 0x8000u)) && !(f & 0x4000u)) return 1;
    if (fontUnit_ == 0) {
        fontUnit_ = 1;
        if (FXApp* app = FXApp::instance())
            if (FXFont* font = app->getFont0()) fontUnit_ = std::max(1, font->getFontHeight() / 3);
    }
    return fontUnit_;
}

void FXQTextLayout::closeAll() {
    while (current_ != root_.get()) closeBlock();
    closeLink();
    closeAnchor();
    root_->end = int32_t(text_.size());
}

void FXQTextLayout::setText(const FXString& markup) {
    setText(std::u16string(markup.text(), size_t(markup.length())));
}

void FXQTextLayout::setText(const std::u16string& src) {
    reset();
    bool inTag = false, protect = false;
    std::u16string tag;
    for (char16_t c : src) {
        if (c == kProtect) {
            protect = !protect;
            if (inTag)
                tag += c;
            else if (capturing_)
                body_ += c;
            continue;
        }
        if (!protect && c == u'<') {
            if (inTag) {
                // A second "<" ends the open tag and is dropped.
                inTag = false;
                processTag(tag);
            } else {
                inTag = true;
                tag.clear();
            }
            continue;
        }
        if (!protect && c == u'>' && inTag) {
            inTag = false;
            processTag(tag);
            continue;
        }
        if (inTag) {
            tag += c;
            continue;
        }
        if (capturing_) {
            body_ += c;
            continue;
        }
        if (c == u'\n') {
            if (current_->flags & FXQBlockFlag::Html) continue;
            if (swallow_)
                swallow_ = false;
            else
                appendLineEnd();
            continue;
        }
        swallow_ = false;
        text_ += c;
    }
    closeAll();
    finishParse();
}

void FXQTextLayout::processTag(const std::u16string& tag) {
    if (capturing_) {
        // Inside a tooltip body only its end is a tag; everything else is
        // part of the body as written.
        if (StartsWith(tag, u"/tooltip")) {
            capturing_ = false;
            const std::u16string key = u"#" + tooltipName_;
            auto& slot = tooltips_[key];
            if (slot) {
                slot->kind = 0;  // the record earlier runs point at stays
                slot->text = body_;
                slot->element.reset();
            } else
                slot = std::make_unique<FXQTooltip>(FXQTooltip{0, body_, nullptr});
            body_.clear();
        } else {
            body_ += u'<';
            body_ += tag;
            body_ += u'>';
        }
        return;
    }
    if (StartsWith(tag, u"tooltip")) {
        tooltipName_.clear();
        const size_t at = tag.find(u"name");
        if (at != std::u16string::npos) {
            const std::u16string rest = tag.substr(at + 4);
            char16_t quote = u'\'';
            size_t open = rest.find(quote);
            if (open == std::u16string::npos) {
                quote = u'"';
                open = rest.find(quote);
            }
            if (open != std::u16string::npos) {
                const size_t close = rest.find(quote, open + 1);
                tooltipName_ =
                    rest.substr(open + 1, close == std::u16string::npos ? std::u16string::npos
                                                                        : close - open - 1);
            }
        }
        capturing_ = true;
        body_.clear();
        swallow_ = false;
        return;
    }
    runTag(tag);
    runs_[int32_t(text_.size())] = style_;
}

void FXQTextLayout::splitTag(const std::u16string& tag, TagContext& c, bool& closing,
                             bool& selfClosing) {
    closing = selfClosing = false;
    for (std::u16string& w : c.words) w.clear();
    c.count = 0;
    if (!tag.empty() && tag[0] == u'/') {
        closing = true;
        c.words[0] = TrimmedLower(tag.substr(1));
    } else {
        std::u16string t = tag;
        if (!t.empty() && t.back() == u'/') {
            selfClosing = true;
            t.pop_back();
        }
        size_t n = 1;
        char16_t quote = 0;
        for (char16_t u : t) {
            if (quote) {
                if (u == quote)
                    quote = 0;
                else
                    c.words[n - 1] += u;
                continue;
            }
            if (u == u'\'' || u == u'"' || u == kProtect) {
                quote = u;
                continue;
            }
            if (u == u' ' || u == u'=') {
                if (n == c.words.size()) break;
                ++n;
                continue;
            }
            c.words[n - 1] += u;
        }
        c.words[0] = TrimmedLower(c.words[0]);
        c.count = int32_t(n - 1);
    }
}

void FXQTextLayout::runTag(const std::u16string& tag) {
    TagContext c;
    c.layout = this;
    c.style = &style_;
    c.position = int32_t(text_.size());
    bool closing = false, selfClosing = false;
    splitTag(tag, c, closing, selfClosing);
    FXQTextFormat* format = const_cast<FXQTextFormat*>(findFormat(c.words[0]));
    int32_t code = FXQTagResult::Unknown;
    bool append = false;
    if (format) {
        if (closing) {
            code = format->close(c);
        } else {
            code = format->open(c);
            // Text a self-closing tag gives at its open is kept, whatever
            // its close answers.
            append = code == FXQTagResult::AppendOutput;
            if (selfClosing) code = format->close(c);
        }
    }
    swallow_ = FXQTagResult::SwallowsLineFeed(code);
    if (code == FXQTagResult::LineEnd) appendLineEnd();
    if (append || code == FXQTagResult::AppendOutput) text_ += c.output;
}

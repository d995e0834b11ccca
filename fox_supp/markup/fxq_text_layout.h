// FXQTextLayout: the document behind every rich text of the GUI. Set mark-up
// parses the HTML-like source into plain UTF-16 text, style runs (the style
// in force from a text position on), a tree of blocks, links and named
// tooltips. The layout is a verb processor, so that its links can carry
// verbs.
//
// Lexical rules of the mark-up. "<" starts a tag and ">" ends it (a second
// "<" inside a tag ends it there and is dropped); outside a tag ">" is
// text. U+F800 toggles a protected run and is never copied into the text:
// inside one, "<" and ">" are text (ProtectMarkup wraps outside text so).
// There are no entities. A line feed outside a tag ends a line (a trailing
// U+2028 becomes the line end), unless the block is in HTML mode or the
// last tag read asked to swallow it; a line feed inside a tag or a tooltip
// body ends no line. A tag "<tooltip name='x'>" captures the source up to
// "</tooltip>" as the body of the tooltip "#x"; a later definition of the
// same name replaces the body inside the existing record, so runs that
// refer to it stay valid. Unknown tags vanish, their content stays.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_verbs.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXQPageDevice;
class FXFont;
class FXIcon;
class FXImage;
class FXPaintDevice;
struct FXRectangle;
class FXQTextLayout;
struct Block;
struct StyleState;
class FXWindow;
class zip_file;

namespace FXQStyle {
constexpr uint32_t AlignMask = 0x3;
constexpr uint32_t VAlignMask = 0x30;
constexpr uint32_t Bold = 0x200;
constexpr uint32_t Italic = 0x400;
constexpr uint32_t Underline = 0x800;
constexpr uint32_t Shadow = 0x1000;
constexpr uint32_t Clickable = 0x2000;
constexpr uint32_t IndentActive = 0x4000;
constexpr uint32_t NoWrap = 0x8000;
constexpr uint32_t HoverSensitive = 0x10000;
constexpr uint32_t InLink = 0x20000;
constexpr uint32_t HasTooltip = 0x80000;
}  // namespace FXQStyle

namespace FXQBlockFlag {
constexpr uint32_t Table = 0x2;
constexpr uint32_t Row = 0x4;
constexpr uint32_t Column = 0x8;
constexpr uint32_t Hovered = 0x10;
constexpr uint32_t Html = 0x20;
constexpr uint32_t Paragraph = 0x81;
constexpr uint32_t Disabled = 0x100;
constexpr uint32_t WidthPercent = 0x200;
constexpr uint32_t HeightPercent = 0x400;
constexpr uint32_t ColSpanGiven = 0x800;
constexpr uint32_t RowSpanGiven = 0x1000;
constexpr uint32_t Placeholder = 0x2000;
constexpr uint32_t FontUnits = 0x4000;
constexpr uint32_t Pixels = 0x8000;
constexpr uint32_t ConstantX = 0x40000;
constexpr uint32_t ConstantY = 0x80000;
constexpr uint32_t Div = 0x100000;
constexpr uint32_t Opaque = 0x200000;
constexpr uint32_t Hidden = 0x400000;
}  // namespace FXQBlockFlag

// A unit of line breaking: text from start to end (one past the last
// printable position), placed at x of its line. Flags: 0x1 a hard line end
// after it, 0x2 ends with a space (a justification gap), 0x10 starts at the
// next tab stop, 0x800 an embedded object. Positions are 32-bit.
struct FXQSegment {
    static constexpr uint32_t LineEnd = 0x1, Gap = 0x2, Tab = 0x10, Object = 0x800;
    int32_t start = 0, end = 0;
    int32_t x = 0;
    int32_t advance = 0, width = 0, height = 0, ascent = 0;
    uint32_t flags = 0;
    // What line breaking needs of the style run in force at the start
    // (its flags, indent and tab width), set when measured.
    uint32_t styleFlags = 0, indent = 0, tabWidth = 8;
};

// A laid-out line: its first and last segment, its bottom, height and the
// base line's offset from its top.
struct FXQLine {
    Block* block = nullptr;  // whose text the line holds
    int32_t first = 0, last = -1;
    int32_t bottom = 0, height = 0, baseline = 0;
    int32_t top() const { return bottom - height; }
};

// Results of a format's open and close.
namespace FXQTagResult {
constexpr int32_t None = 0;
constexpr int32_t LineEnd = 1;
constexpr int32_t Tab = 2;
constexpr int32_t Object = 9;
constexpr int32_t SwallowNext = 11;
constexpr int32_t AnchorOpen = 12;
constexpr int32_t AnchorClose = 13;
constexpr int32_t AppendOutput = 14;
constexpr int32_t Unknown = 18;
bool SwallowsLineFeed(int32_t code);
}  // namespace FXQTagResult

namespace Processor {
class XmlElement;
}

// A named tooltip: the record stays for the life of the document. Kind 0
// holds mark-up text; kind 1 an element tree (named "text").
struct FXQTooltip {
    uint32_t kind = 0;
    std::u16string text;
    std::shared_ptr<const Processor::XmlElement> element;
};

struct StyleState {
    uint32_t flags = 0;
    uint32_t textColor = 0, textHoverColor = 0;
    uint32_t backColor = 0, backHoverColor = 0;
    uint32_t blockColor1 = 0, blockColor2 = 0;
    uint32_t indent = 4;
    uint32_t tabWidth = 8;
    const FXQTooltip* tooltip = nullptr;
    std::u16string font;
    // The verb a click fires (link, control).
    std::u16string linkTarget;
    bool operator==(const StyleState&) const = default;
};

// The picture behind a block. Placement: 0x1 left, 0x2 centred, neither
// right; 0x8 top, 0x10 centred, otherwise bottom (0x4 says so); 0x20
// stretched, 0x40 tiled, 0x80 border. The place is set by the layout.
struct FXQBackImage {
    static constexpr uint32_t Left = 0x1, Center = 0x2, Bottom = 0x4, Top = 0x8, CenterY = 0x10,
                              Stretch = 0x20, Tile = 0x40, Border = 0x80;
    FXImage* image = nullptr;
    FXImage* hover = nullptr;
    uint32_t placement = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;
};

// A rectangle of the layout's coordinates: 32-bit, so that a page taller
// than 32,767 pixels places and hit tests its lower part right.
struct FXQBox {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

struct Block {
    uint32_t serial = 0;
    int32_t start = 0, end = -1;
    uint32_t flags = 0;
    // The alignment bits of the style at the open (0x3, 0x30).
    uint32_t align = 0;
    // The width and height values asked for (see FXQPrimitive for sizes).
    int32_t widthValue = 0, heightValue = 0;
    // Where the layout placed the block.
    FXQBox rect;
    // Table geometry: padding and spacing (tables), spans (cells), at least
    // 1 and at most 255; a span reaches no further than the rows there are.
    int32_t padding = 0, spacing = 0, colSpan = 1, rowSpan = 1;
    // The segments of the text between its children: runs[i] before child
    // i, the last after the last child ([first, end) indices).
    std::vector<std::pair<int32_t, int32_t>> runs;
    int32_t firstLine = 0, endLine = 0;
    int32_t contentHeight = 0;
    // Minimum and maximum content width, -1 until measured.
    int32_t minWidth = -1, maxWidth = -1;
    Block* parent = nullptr;
    std::unique_ptr<StyleState> saved;  // the style at the open, when it differed
    uint32_t backColor = 0, backHoverColor = 0, gradientColor = 0;
    uint32_t textColor = 0, textHoverColor = 0;
    std::vector<std::unique_ptr<Block>> children;
    std::unique_ptr<FXQBackImage> backImage;
};

struct FXQLinkRecord {
    int32_t start = 0, end = -1;
    int32_t firstBlock = -1, endBlock = -1;
    std::u16string verb;
};

// A named style of the document ("style" tag), keyed class "." name.
namespace FXQStyleGiven {
constexpr uint32_t HAlign = 0x1;
constexpr uint32_t VAlign = 0x2;
constexpr uint32_t Background = 0x4;
constexpr uint32_t BackgroundHover = 0x10;
constexpr uint32_t Gradient = 0x20;
constexpr uint32_t TextColor = 0x1000;
constexpr uint32_t TextHoverColor = 0x2000;
constexpr uint32_t Decoration = 0x4000;
constexpr uint32_t Weight = 0x8000;
}  // namespace FXQStyleGiven

struct FXQNamedStyle {
    uint32_t flags = 0;
    uint32_t given = 0;
    uint32_t textColor = 0, textHoverColor = 0;
    uint32_t backColor = 0, backHoverColor = 0, gradientColor = 0;
    std::u16string baseClass;
    // The background picture the style gives its blocks, or none.
    std::shared_ptr<FXQBackImage> backImage;
};

// What a format's open and close receive.
struct TagContext {
    FXQTextLayout* layout = nullptr;
    StyleState* style = nullptr;
    std::array<std::u16string, 23> words;  // 0 the name, then name, value ...
    int32_t count = 0;                     // attribute words found
    int32_t position = 0;                  // length of the text at the tag
    std::u16string output;                 // appended on result 14
    // The value after the first attribute word equal to name, or def.
    std::u16string attribute(const std::u16string& name, const std::u16string& def = {}) const;
    // The value of the first pair with that name as a size: a whole number,
    // optionally followed by "pt" or "px"; anything else, or no such pair,
    // is def.
    int32_t integer(const std::u16string& name, int32_t def) const;
    // The colour of the first pair whose name is one of wanted, tried in
    // that order (none given: any colour attribute name). A "stock" pair
    // counts only when it names a colour of the application.
    bool color(std::initializer_list<const char16_t*> wanted, uint32_t& out) const;
};

class FXQTextFormat {
public:
    virtual ~FXQTextFormat() = default;
    // Inline formats keep the blanks of the texts around their elements in
    // an element tree.
    virtual bool isInline() const { return false; }
    virtual int32_t open(TagContext& context) = 0;
    virtual int32_t close(TagContext& context) = 0;
};

// A colour value of mark-up, in the toolkit's byte order (red low): "0x"
// and six hexadecimal digits as they are, "#" and six digits in HTML order
// (red first), otherwise a named colour of the application; anything else
// is 0 (no colour). Both numeric forms are made opaque.
uint32_t FXQMarkupColor(const std::u16string& value);
// A named colour of the application only; false when there is none.
bool FXQNamedColor(const std::u16string& value, uint32_t& out);
// A named integer of the application (a size); false when there is none.
bool FXQNamedSize(const std::u16string& value, int32_t& out);

// An object embedded in the document text behind a U+F805, owned by the
// layout: separator lines, vertical pads, pictures and controls. The layout
// asks it for its sizes, places it in its own 32-bit coordinates, creates
// and releases its resources with its own, and paints it into a rectangle
// relative to the visible area.
//
// Sizes: a positive width or height is in pixels, a negative one counts
// units of the layout, and INT32_MIN asks for the whole available extent.
class FXQPrimitive {
public:
    // Flag 0x4: the size follows the space the primitive is given.
    static constexpr uint32_t Resizable = 0x4;
    virtual ~FXQPrimitive() = default;
    virtual bool resizable() const { return (flags & Resizable) != 0; }
    virtual bool paintable() const { return true; }
    // The stored size unless a primitive answers its own.
    virtual int32_t width() const { return width_; }
    virtual int32_t height() const { return height_; }
    virtual void setWidth(int32_t w) { width_ = w; }
    virtual void setHeight(int32_t h) { height_ = h; }
    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    // The size of the last place.
    int32_t placedWidth() const { return width_; }
    int32_t placedHeight() const { return height_; }
    // The default size for the argument when it is non-zero or the
    // primitive is resizable, else 0.
    virtual int32_t wantedWidth(int32_t given) const {
        return given != 0 || resizable() ? defaultWidth() : 0;
    }
    virtual int32_t wantedHeight(int32_t given) const {
        return given != 0 || resizable() ? defaultHeight() : 0;
    }
    virtual int32_t defaultWidth() const = 0;
    virtual int32_t defaultHeight() const = 0;
    virtual int32_t naturalWidth() const { return width(); }
    virtual int32_t naturalHeight() const { return height(); }
    virtual void createResources() {}
    virtual void releaseResources() {}
    // Stores the place the layout gives it.
    virtual void place(int32_t x, int32_t y, int32_t w, int32_t h);
    // True: hard line ends around the object instead of soft separators.
    virtual bool ownLine() const { return false; }
    // Whether what lies behind the primitive shows through.
    virtual bool transparent() const = 0;
    // Paints into the rectangle; blockFlags are those of the block being
    // painted (0x10 hovered, 0x100 disabled).
    virtual void paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
                       uint32_t blockFlags) = 0;

    Block* block = nullptr;
    FXQTextLayout* layout = nullptr;
    uint32_t flags = 0;

protected:
    int32_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

// Base of the primitives whose size is their own: always resizable, and
// every size query gives width() and height().
class FXQSimplePrimitive : public FXQPrimitive {
public:
    bool resizable() const override { return true; }
    int32_t wantedWidth(int32_t) const override { return width(); }
    int32_t wantedHeight(int32_t) const override { return height(); }
    int32_t defaultWidth() const override { return width(); }
    int32_t defaultHeight() const override { return height(); }
    int32_t naturalWidth() const override { return width(); }
    int32_t naturalHeight() const override { return height(); }
};

// A separator line: kind 0 solid, 1 gradient, 2 cycle gradient, 3 sunken;
// a line width of 0 is the block's width, with the percentage flag it is
// that share of it. It is drawn along its block's placed rectangle, moved
// by the block's alignment.
class FXQLinePrimitive : public FXQSimplePrimitive {
public:
    static constexpr uint32_t Percentage = 0x200;
    // The width value of its block; without one, the whole extent.
    int32_t width() const override;
    int32_t height() const override { return lineHeight; }
    bool transparent() const override { return false; }
    void paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
               uint32_t blockFlags) override;
    uint32_t kind = 0;
    int32_t lineWidth = 0, lineHeight = 1;
    uint32_t widthFlags = 0;
    uint32_t color = 0, secondColor = 0;
};

// A picture of the document: an image, or an icon with an optional
// overlay; the pictures belong to the layout. The picture is created once,
// with the first call that needs it.
class FXQGraphicPrimitive : public FXQSimplePrimitive {
public:
    static constexpr uint32_t Created = 0x1;
    static constexpr uint32_t Disabled = 0x2;
    virtual void setEnabled(bool enabled) {
        state = enabled ? state & ~Disabled : state | Disabled;
    }
    bool enabled() const { return !(state & Disabled); }
    uint32_t state = 0;
};

// Drawn with the picture's opaque option cleared when the caller paints it
// transparent, set otherwise.
class FXQImagePrimitive : public FXQGraphicPrimitive {
public:
    int32_t width() const override;
    int32_t height() const override;
    void createResources() override;
    // The picture has an alpha channel.
    bool transparent() const override;
    void paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
               uint32_t blockFlags) override;
    FXImage* image = nullptr;
};

// Drawn shaded while its block is hovered, sunken when the painted block,
// its own block or the primitive is disabled; the overlay the same way.
class FXQIconPrimitive : public FXQGraphicPrimitive {
public:
    int32_t width() const override;
    // The height of one state of the icon.
    int32_t height() const override;
    void createResources() override;
    bool transparent() const override;
    void paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
               uint32_t blockFlags) override;
    FXIcon* icon = nullptr;
    FXIcon* overlay = nullptr;
};

// A live push button or check box of the document. The primitive owns
// the window, a child of the layout's window, made but not created: it is
// created with the other resources of the document. Flags: 0x1 fills the
// width, 0x2 the line height.
class FXQControlPrimitive : public FXQPrimitive {
public:
    static constexpr uint32_t FillWidth = 0x1;
    static constexpr uint32_t FillHeight = 0x2;
    explicit FXQControlPrimitive(FXWindow* window) : window_(window) {}
    ~FXQControlPrimitive() override;
    // The window's default size until the layout places it.
    int32_t width() const override;
    int32_t height() const override;
    int32_t defaultWidth() const override;
    int32_t defaultHeight() const override;
    int32_t naturalWidth() const override { return defaultWidth(); }
    int32_t naturalHeight() const override { return defaultHeight(); }
    void createResources() override;
    // Destroys the window's back end, deletes it and forgets it.
    void releaseResources() override;
    // Moves and sizes the window to the place.
    void place(int32_t x, int32_t y, int32_t w, int32_t h) override;
    // A window not (or no longer) created shows what lies behind it.
    bool transparent() const override;
    // The window draws itself into the device at the rectangle.
    void paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
               uint32_t blockFlags) override;
    FXWindow* window() const { return window_; }

private:
    FXWindow* window_;
    bool placed_ = false;
};

// Vertical space of a number of the layout's vertical units for its block.
class FXQVerticalPad : public FXQSimplePrimitive {
public:
    int32_t width() const override;
    int32_t height() const override;
    bool transparent() const override { return false; }
    void paint(FXPaintDevice*, const FXRectangle&, bool, uint32_t) override {}
    int32_t units = 1;
};

// The document as a counted object: a text view holds its document through
// this interface, so that the document lives as long as any reference to it
// (a verb processor that delegates to it included).
class IFXQTextLayout : public virtual Processor::Interface {
    // Not among the system's identifiers in processor/interface_ids.h;
    // checked against them to be distinct.
    PROCESSOR_INTERFACE(IFXQTextLayout, 0xa7e1b610u)
public:
    virtual FXQTextLayout& textLayout() = 0;
};

class FXQTextLayout : public FXQVerbProcessor, public virtual IFXQTextLayout {
    PROCESSOR_IMPLEMENTS(Processor::VerbProcessor, IFXQTextLayout)
public:
    FXQTextLayout& textLayout() override { return *this; }
    // Bit 0 of options: justified text by default. The owner is the parent
    // of the document's embedded controls, which the layout deletes: a
    // layout does not outlive its owner.
    explicit FXQTextLayout(FXWindow* owner = nullptr, uint32_t options = 0);
    ~FXQTextLayout() override;

    void setText(const FXString& markup);
    void setText(const std::u16string& markup);

    // Creates the resources of every object of the document (after the
    // owner window exists); objects added later are created as they come.
    void createResources();
    // Releases them again; they can be created anew.
    void releaseResources();
    bool resourcesCreated() const { return created_; }

    const std::u16string& text() const { return text_; }
    const std::map<int32_t, StyleState>& runs() const { return runs_; }
    const StyleState& styleAt(int32_t position) const;
    const Block& root() const { return *root_; }
    const std::vector<FXQLinkRecord>& links() const { return links_; }
    const std::map<std::u16string, std::unique_ptr<FXQTooltip>>& tooltips() const {
        return tooltips_;
    }
    // The tooltip of the key ("#name"), or none.
    const FXQTooltip* findTooltip(const std::u16string& key) const;
    Block* findBlock(const std::u16string& id) const;

    // Used by the formats.
    StyleState& currentStyle() { return style_; }
    Block& currentBlock() { return *current_; }
    void openBlock(uint32_t kind, const TagContext& context);
    void closeBlock();
    void openLink(const std::u16string& verb, int32_t position);
    void saveLinkState();
    void restoreLinkState();
    // A tooltip text of an attribute, owned by the document.
    const FXQTooltip* ownTooltip(const std::u16string& text);
    // The text colour of links that are not flat (opaque, blue 192).
    uint32_t linkColor() const { return linkColor_; }
    void defineStyle(const std::u16string& key, const FXQNamedStyle& style);
    const FXQNamedStyle* findStyle(const std::u16string& key) const;
    // Applies the style of tag "." cls (base classes first) to the block
    // (none: the style state only). A base-class chain that comes back to a
    // style already applied in it stops there.
    void applyNamedStyle(const std::u16string& tag, const std::u16string& cls, Block* block);
    void closeLink();
    void appendLineEnd();
    // Anchor runs: named places of the document.
    void openAnchor(const std::u16string& name, int32_t position);
    void closeAnchor();
    const std::vector<FXQLinkRecord>& anchors() const { return anchors_; }
    const FXQLinkRecord* findAnchor(const std::u16string& name) const;
    // The link whose text covers the position (the innermost, the last
    // opened, when links nest), or none.
    const FXQLinkRecord* linkAt(int32_t position) const;
    // Whether the document has more than one link (keyboard navigation
    // between links needs two).
    bool hasSeveralLinks() const { return links_.size() > 1; }
    // Inserts an object at the text end, in the current block, on a line
    // of its own (soft separators before and after it).
    void addPrimitive(std::unique_ptr<FXQPrimitive> primitive);
    const std::map<int32_t, std::unique_ptr<FXQPrimitive>>& primitives() const {
        return primitives_;
    }
    // The height of a vertical unit in a block: 1 pixel in an HTML or
    // no-wrap block without indent, otherwise a third of the normal font
    // (1 pixel when there is no application font).
    int32_t verticalUnit(const Block* block);
    // A picture named in the mark-up, read from the resource archive only
    // (see fxq_picture_source.h) and kept for the life of the document;
    // none when the name is refused or the member is no PNG picture.
    FXImage* loadPicture(const std::u16string& name, bool icon);
    // The picture drawn behind the whole document, or none.
    FXImage* waterImage() const { return waterImage_; }
    void setWaterImage(FXImage* image) { waterImage_ = image; }
    // The archive pictures come from (null: the program's own).
    void setPictureArchive(zip_file* archive) { pictureArchive_ = archive; }
    FXWindow* owner() const { return owner_; }
    // The key whose label letter is underlined; 0 is none.
    uint32_t hotKey() const { return hotKey_; }
    void setHotKey(uint32_t key) { hotKey_ = key; }

    // Named blocks: disabling sets 0x100 on the block and all its
    // descendants, hiding sets 0x400000 on the block only (the owner lays
    // out again); false when the name is unknown or nothing changes.
    bool setBlockEnabled(const std::u16string& id, bool enabled);
    bool setBlockShown(const std::u16string& id, bool shown);

    // Base fonts and colours: the normal, bold and italic fonts and the text
    // and background colours of the application, taken at construction.
    // A new background colour is also the root block's.
    FXFont* font(const StyleState& style) const;
    uint32_t textColor() const { return textColor_; }
    uint32_t backColor() const { return backColor_; }
    void setTextColor(uint32_t c) { textColor_ = c; }
    void setBackColor(uint32_t c);

    // Layout (32-bit positions throughout). The text is cut into segments
    // at the line breaks of the application's line-break iterator once
    // after a parse, measured at the first layout, then broken into lines,
    // aligned and placed in blocks, tables and divs at the width. INT32_MAX
    // means unconstrained.
    void layout(int32_t width, int32_t height = 0, bool force = false);
    int32_t contentWidth() const { return root_->rect.w; }
    int32_t contentHeight() const { return root_->rect.h; }
    // The rectangles of the blocks that do not scroll (constant_x,
    // constant_y), for the owner to scroll only the rest.
    const std::vector<FXQBox>& nonScrolling() const { return nonScrolling_; }
    // The narrowest width the document fits (its widest word or object).
    int32_t minimumWidth();
    // The width the document takes without wrapping (its widest line).
    int32_t naturalWidth();
    const std::vector<FXQSegment>& segments() const { return segments_; }
    const std::vector<FXQLine>& lines() const { return lines_; }
    // The horizontal and vertical units of a block: 1 pixel in HTML or
    // "px" mode without "pt"; else the width of "x" and a third of the
    // font height.
    int32_t unitX(const Block* block);
    int32_t unitY(const Block* block);
    // The width of "x" in the normal font (indents and tab stops).
    int32_t fontUnitX();

    // Painting (the area and the device in the owner's coordinates; the
    // scroll offset is added to the layout's). With an opacity of 0 the
    // document is see-through: the root's colour and the watermark are
    // left out inside it (blocks with colours or pictures of their own
    // still paint them), and the part of the area the document does not
    // cover gets the backdrop. The painter adds PaintOpaque and
    // PaintBackdrop to the options; PaintPrinting leaves the watermark out.
    static constexpr uint32_t PaintOpaque = 0x1, PaintBackdrop = 0x2, PaintPrinting = 0x4;
    void paint(FXPaintDevice* device, const FXRectangle& area, uint8_t opacity = 255,
               uint32_t options = 0);
    // The backdrop of an area: unless printing, the watermark at its place
    // (scrolling with the document unless the options hold the constant
    // block bits), then the rest of the area in the device's foreground.
    virtual void paintBackdrop(FXPaintDevice* device, const FXRectangle& area, uint32_t options);
    void setScroll(int32_t x, int32_t y) {
        scrollX_ = x;
        scrollY_ = y;
    }
    // Prints the document on the device, laid out for the width of its
    // printable area: as many pages as the height takes, each cleared to
    // white and painted without the watermark or the document's own
    // background. Afterwards the document is laid out again as it was and
    // keeps its scroll offset. The number of pages put out.
    int32_t print(FXQPageDevice& device);
    // The deepest shown block under a point of the layout, none for the
    // root.
    Block* blockAt(int32_t x, int32_t y) const;
    // Hover: lights the link under the point (all its blocks); true when
    // the point is over something clickable.
    bool hoverAt(int32_t x, int32_t y);
    const Block* hovered() const { return hovered_; }
    void setHovered(Block* block);
    // The style of a clickable (and hover-sensitive) place, a tooltip.
    const StyleState* clickableAt(int32_t x, int32_t y) const;
    const FXQTooltip* tooltipAt(int32_t x, int32_t y) const;
    // The outermost block below the root, around the block at the point,
    // that lies inside a link or anchor run, or none.
    const Block* linkRunAt(int32_t x, int32_t y) const;
    // Keyboard navigation between links (at least two): next and previous
    // in document order, past either end nothing; directions 1 up, 2 left,
    // 4 right, 8 down.
    bool nextLink();
    bool previousLink();
    // The link hovered by the last next or previous step again.
    bool restoreLink();
    bool moveLink(uint32_t direction, int32_t steps);
    // The box of the link's blocks, or, for a link of plain text (no
    // block opened inside it), of the laid-out text it covers.
    FXQBox linkRect(const FXQLinkRecord& link) const;
    const FXQLinkRecord* hoveredLink() const;
    // Selection by text positions; plain text of a range or the selection.
    int32_t positionAt(int32_t x, int32_t y) const;
    void select(int32_t start, int32_t end);
    // The pointer's forms: a selection starts at the text position under a
    // point and extends to another; false where no text lies.
    bool selectAt(int32_t x, int32_t y);
    bool extendTo(int32_t x, int32_t y);
    void selectAll() { select(0, int32_t(text_.size())); }
    void clearSelection() { select(0, 0); }
    bool hasSelection() const { return selStart_ != selEnd_; }
    int32_t selectionStart() const { return selStart_; }
    int32_t selectionEnd() const { return selEnd_; }
    std::u16string plainText(int32_t start, int32_t end) const;
    std::u16string selectedText() const;
    // The x of the segment holding the position (its right end with bit
    // 0) and the top of its line (the bottom with bit 1).
    bool pointOf(int32_t position, uint32_t options, int32_t& x, int32_t& y) const;

    // Element trees (the text pages of the UI description, help pages): the
    // same document as the mark-up string gives. The format of an element
    // by its exact name; an unknown one appends "<name>" to the text and
    // gives none.
    virtual const FXQTextFormat* formatFor(const Processor::XmlElement& element);
    // Clears the document and walks the tree; false for an unknown root.
    bool setElement(const Processor::XmlElement& root);
    // Replaces the block named id by the element's document (none: the
    // block is only taken out); false for an unknown name, a missing block
    // or the root. The old block's names, hover and objects go with it.
    bool replaceBlock(const std::u16string& id, const Processor::XmlElement* element);
    // Replaces what lies inside the block named id (its children, text,
    // links and objects) by the element's document; the block with its name
    // and attributes stays. False, with the document unchanged, for an
    // unknown name or tag or a block without a content range.
    bool replaceContent(const std::u16string& id, const Processor::XmlElement& element);

    // The repaint request of a rectangle in the layout's coordinates (hover
    // and selection changes, replaced content); the base repaints the whole
    // owner, a view's own document just that part of it.
    virtual void repaintRect(const FXQBox& area);
    // The window whose controls the document holds (none: it holds none).
    void setOwner(FXWindow* owner) { owner_ = owner; }

    // The process-wide tag table (lower-case names); filled once.
    static const FXQTextFormat* findFormat(const std::u16string& name);
    // The words of a tag's text: a closing tag has its whole rest as the
    // name; otherwise a trailing "/" makes it self-closing and the text is
    // split at blanks and "=" outside quotes (', " or U+F800) into at most
    // 23 words. The name is trimmed and lower-cased.
    static void splitTag(const std::u16string& tag, TagContext& context, bool& closing,
                         bool& selfClosing);

private:
    friend struct FXQLayoutPass;
    friend struct FXQPainter;
    void reset();
    void finishParse(bool normalise = true);
    bool walk(const Processor::XmlElement& element, FXQTextFormat* format);
    void defineTooltip(const Processor::XmlElement& element);
    void segmentBlock(Block& block, int32_t& pos);
    void segmentRun(int32_t from, int32_t to);
    void measure();
    void normaliseSpans(Block& block);
    void placeObjects();
    int32_t prefixWidth(int32_t from, int32_t to) const;
    const Block* widen(const Block* b, uint32_t bits, bool loose) const;
    const StyleState* styleQuery(int32_t x, int32_t y, uint32_t bits) const;
    Block* firstBlockOf(const FXQLinkRecord& link) const;
    // The keys go to the link: its first block is lit, or, without blocks,
    // it becomes the key link; false when it has nothing laid out.
    bool keyToLink(size_t index);
    bool stepLink(int32_t direction);
    void processTag(const std::u16string& tag);
    void runTag(const std::u16string& tag);
    void closeAll();

    FXWindow* owner_;
    StyleState base_;
    StyleState style_;
    std::u16string text_;
    std::unique_ptr<Block> root_;
    Block* current_ = nullptr;
    uint32_t serial_ = 0;
    std::map<int32_t, StyleState> runs_;
    std::vector<FXQLinkRecord> links_;
    int32_t pendingLink_ = -1;
    std::vector<FXQLinkRecord> anchors_;
    int32_t pendingAnchor_ = -1;
    std::map<int32_t, std::unique_ptr<FXQPrimitive>> primitives_;
    int32_t fontUnit_ = 0;
    std::vector<std::unique_ptr<FXImage>> pictures_;
    zip_file* pictureArchive_ = nullptr;
    FXImage* waterImage_ = nullptr;
    uint32_t hotKey_ = 0;
    bool created_ = false;
    // Nesting of open blocks; opens past the deepest are refused.
    static constexpr int32_t kMaxBlockDepth = 256;
    int32_t depth_ = 0, refused_ = 0;
    // Blocks outside the tree that refused opens write into (objects added
    // there point at them), kept for the life of the document.
    std::vector<std::unique_ptr<Block>> sinks_;
    // Layout state.
    std::vector<FXQSegment> segments_;
    std::vector<FXQLine> lines_;
    std::vector<FXQBox> nonScrolling_;
    bool measured_ = false;
    int32_t lastWidth_ = -1;
    int32_t lastHeight_ = 0;
    int32_t fontUnitX_ = 0;
    uint32_t textColor_ = 0xFF000000u, backColor_ = 0xFFFFFFFFu;
    FXFont* fonts_[3] = {nullptr, nullptr, nullptr};
    Block* hovered_ = nullptr;
    Block* savedHovered_ = nullptr;
    // The link the keys are on when it has no block of its own to light (a
    // link of plain text, as the task pages' are): its index in links_, -1
    // for none. The view frames it; hoveredLink answers it.
    int32_t keyLink_ = -1;
    int32_t selStart_ = 0, selEnd_ = 0;
    int32_t scrollX_ = 0, scrollY_ = 0;
    std::map<std::u16string, std::unique_ptr<FXQTooltip>> tooltips_;
    std::map<std::u16string, Block*> named_;
    std::map<std::u16string, FXQNamedStyle> styles_;
    std::vector<std::unique_ptr<FXQTooltip>> ownedTooltips_;
    StyleState linkSaved_;
    uint32_t linkColor_ = 0xFFC00000u;
    // Parser state.
    bool swallow_ = false;
    bool capturing_ = false;
    std::u16string tooltipName_;
    std::u16string body_;
};

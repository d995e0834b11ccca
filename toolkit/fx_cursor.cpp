#include "toolkit/fx_cursor.h"

#include <cstring>
#include <memory>
#include <string>

#include "graphics/context.h"
#include "graphics/cursor.h"
#include "graphics/image.h"
#include "graphics/screen.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"
#include "toolkit/fx_visual.h"

FXIMPLEMENT(FXCursor, FXId, nullptr, 0)
FXIMPLEMENT(FXPNGCursor, FXCursor, nullptr, 0)

namespace {

const char* const kArrow[] = {
    "#          ", "##         ", "#+#        ", "#++#       ", "#+++#      ",
    "#++++#     ", "#+++++#    ", "#++++++#   ", "#+++++++#  ", "#++++++++# ",
    "#+++++#####", "#++#++#    ", "#+# #++#   ", "##  #++#   ", "#    #++#  ",
    "     #++#  ", "      #++# ", "      #++# ", "       ##  ",
};
const char* const kIBeam[] = {
    "### ###  ", "   #     ", "   #     ", "   #     ", "   #     ", "   #     ",
    "   #     ", "   #     ", "   #     ", "   #     ", "   #     ", "   #     ",
    "   #     ", "   #     ", "   #     ", "   #     ", "### ###  ",
};

struct Shape {
    int32_t width, height, hotX, hotY;
};
// Sizes and hot spots of shapes 1 to 11.
const Shape kShapes[12] = {{0, 0, 0, 0},     {11, 19, 0, 0},  {11, 19, 0, 0}, {9, 17, 4, 7},
                           {13, 22, 6, 11},  {17, 17, 8, 8},  {9, 21, 4, 10}, {21, 9, 10, 4},
                           {23, 23, 11, 11}, {20, 20, 10, 9}, {14, 14, 6, 6}, {14, 14, 7, 6}};

// Grids of the shapes without a drawn picture: a black outline with a
// white inside, and a cross through the hot spot, within the shape's size.
std::vector<std::string>& Generated(uint8_t shape) {
    static std::vector<std::string> grids[12];
    std::vector<std::string>& g = grids[shape];
    if (!g.empty()) return g;
    const Shape& s = kShapes[shape];
    for (int32_t y = 0; y < s.height; ++y) {
        std::string row(size_t(s.width), ' ');
        for (int32_t x = 0; x < s.width; ++x) {
            if (x == s.hotX || y == s.hotY)
                row[size_t(x)] = '#';
            else if (x == s.hotX - 1 || x == s.hotX + 1 || y == s.hotY - 1 || y == s.hotY + 1)
                row[size_t(x)] = '+';
        }
        g.push_back(row);
    }
    return g;
}

GrColor ColourOf(char c) {
    switch (c) {
        case '#':
            return 0xFF000000u;
        case '%':
            return 0xFF7F7F7Fu;
        case '*':
            return 0xFFC0C0C0u;
        case '+':
            return 0xFFFFFFFFu;
        default:
            return 0;
    }
}

}  // namespace

bool FXCursor::stockPicture(uint8_t shape, std::vector<const char*>& rows, int32_t& hotX,
                            int32_t& hotY) {
    rows.clear();
    if (shape < 1 || shape > 11) return false;
    hotX = kShapes[shape].hotX;
    hotY = kShapes[shape].hotY;
    if (shape <= 2)
        rows.assign(std::begin(kArrow), std::end(kArrow));
    else if (shape == 3)
        rows.assign(std::begin(kIBeam), std::end(kIBeam));
    else
        for (const std::string& r : Generated(shape)) rows.push_back(r.c_str());
    return true;
}

FXCursor::FXCursor() = default;

FXCursor::FXCursor(FXApp* app, uint8_t stockShape) : FXId(app), shape_(stockShape) {}

FXCursor::FXCursor(FXApp* app, const uint8_t* source, const uint8_t* mask, int32_t width,
                   int32_t height, int32_t hotX, int32_t hotY)
    : FXId(app),
      source_(source),
      mask_(mask),
      width_(width),
      height_(height),
      hotX_(hotX),
      hotY_(hotY) {}

FXCursor::~FXCursor() {
    destroy();
}

void FXCursor::create() {
    if (backEnd() || !getApp() || !getApp()->isDisplayOpen()) return;
    auto image = std::make_unique<GrImage>();
    auto mask = std::make_unique<GrBitmap>();
    int32_t hotX = hotX_, hotY = hotY_;
    if (shape_ == 0) {
        if (!source_ || !mask_)
            fxfatalerror("%s::create: cursor needs both source and mask.\n", getClassName());
        if (width_ > kMaxSize || height_ > kMaxSize || width_ < 1 || height_ < 1)
            fxfatalerror("%s::create: cursor exceeds maximum size of 32x32 pixels\n",
                         getClassName());
        // The source bits drawn in the image context's default colours.
        GrBitmap src;
        src.init(width_, height_);
        src.setBits(source_);
        image->init(width_, height_, 0);
        std::unique_ptr<GrContext> c(image->createContext());
        if (c) c->drawBitmap(0, 0, &src);
        mask->init(width_, height_);
        mask->setBits(mask_);
    } else {
        std::vector<const char*> rows;
        if (!stockPicture(shape_, rows, hotX, hotY))
            fxfatalerror("%s::create: unable to create cursor.\n", getClassName());
        const int32_t w = int32_t(std::strlen(rows[0])), h = int32_t(rows.size());
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3, 0);
        std::vector<uint8_t> bits(size_t((w + 7) / 8) * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w && rows[size_t(y)][x]; ++x) {
                const GrColor colour = ColourOf(rows[size_t(y)][x]);
                if (!colour) continue;
                uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
                p[0] = uint8_t(colour);
                p[1] = uint8_t(colour >> 8);
                p[2] = uint8_t(colour >> 16);
                bits[size_t(y) * size_t((w + 7) / 8) + size_t(x) / 8] |= uint8_t(1u << (x & 7));
            }
        image->init(w, h, 0);
        image->importPixels(rgb.data(), 3);
        mask->init(w, h);
        mask->setBits(bits.data());
    }
    GrCursor* cursor = GrCursor::create(image.get(), mask.get(), hotX, hotY);
    if (!cursor) fxfatalerror("%s::create: unable to create cursor.\n", getClassName());
    image.release();
    mask.release();
    setBackEnd(cursor);
}

void FXCursor::detach() {
    setBackEnd(nullptr);
}

void FXCursor::destroy() {
    GrCursor* c = backEnd();
    if (!c) return;
    if (GrCursor::current() == c) GrCursor::setCurrent(nullptr);
    delete c;
    setBackEnd(nullptr);
}

void FXCursor::save(FXStream& stream) const {
    FXId::save(stream);
    savePixels(stream);
}

void FXCursor::load(FXStream& stream) {
    FXId::load(stream);
    loadPixels(stream);
}

void FXCursor::savePixels(FXStream& stream) const {
    stream.saveInt32(width_).saveInt32(height_).saveInt32(hotX_).saveInt32(hotY_).saveUInt8(shape_);
    if (shape_ != 0) return;
    const bool sized = width_ >= 1 && width_ <= kMaxSize && height_ >= 1 && height_ <= kMaxSize;
    const uint32_t bytes = sized ? uint32_t((width_ + 7) / 8 * height_) : 0;
    if (bytes && source_ && mask_) {
        stream.saveBytes(source_, bytes).saveBytes(mask_, bytes);
    } else if (bytes) {
        // Without pictures the promised bytes are zero rather than missing.
        const std::vector<uint8_t> none(size_t(bytes) * 2, 0);
        stream.saveBytes(none.data(), bytes * 2);
    }
}

void FXCursor::loadPixels(FXStream& stream) {
    int32_t w = 0, h = 0, hx = 0, hy = 0;
    uint8_t shape = 0;
    stream.loadInt32(w).loadInt32(h).loadInt32(hx).loadInt32(hy).loadUInt8(shape);
    if (stream.status() != FXStreamOK) return;
    if (shape > 11) {
        stream.setError(FXStreamFormat);
        return;
    }
    std::vector<uint8_t> pictures;
    if (shape == 0 && (w != 0 || h != 0)) {
        if (w < 1 || w > kMaxSize || h < 1 || h > kMaxSize) {
            stream.setError(FXStreamFormat);
            return;
        }
        const uint32_t bytes = uint32_t((w + 7) / 8 * h);
        pictures.resize(size_t(bytes) * 2);
        stream.loadBytes(pictures.data(), bytes * 2);
        if (stream.status() != FXStreamOK) return;
    }
    width_ = w;
    height_ = h;
    hotX_ = hx;
    hotY_ = hy;
    shape_ = shape;
    ownedPictures_.swap(pictures);
    source_ = ownedPictures_.empty() ? nullptr : ownedPictures_.data();
    mask_ = ownedPictures_.empty() ? nullptr : ownedPictures_.data() + ownedPictures_.size() / 2;
}

void FXCursor::makeCurrent() {
    if (backEnd()) GrCursor::setCurrent(backEnd());
}

FXPNGCursor::FXPNGCursor(FXApp* app, const uint8_t* data, size_t size, int32_t hotX, int32_t hotY)
    : FXCursor(app, nullptr, nullptr, 0, 0, hotX, hotY) {
    FXPngPicture pic;
    std::string error;
    if (data && FXPngDecode(data, size, pic, error)) {
        rgba_ = std::move(pic.rgba);
        width_ = pic.width;
        height_ = pic.height;
    }
}

void FXPNGCursor::create() {
    if (backEnd() || !getApp() || !getApp()->isDisplayOpen()) return;
    FXVisual* v = getApp()->getDefaultVisual();
    if (v && v->getDepth() <= 4) {
        // No alpha cursors on a palette of 16 colours: the plain arrow.
        shape_ = 1;
        FXCursor::create();
        return;
    }
    if (rgba_.empty()) fxfatalerror("%s::create: cursor needs source.\n", getClassName());
    if (width_ > kMaxSize || height_ > kMaxSize)
        fxfatalerror("%s::create: cursor exceeds maximum size of 32x32 pixels\n", getClassName());
    auto image = std::make_unique<GrImage>();
    image->init(width_, height_, kGrImageAlpha);
    image->importPixels(rgba_.data(), 4);
    GrCursor* cursor = GrCursor::create(image.get(), nullptr, hotX_, hotY_);
    if (!cursor) fxfatalerror("%s::create: unable to create cursor.\n", getClassName());
    image.release();
    setBackEnd(cursor);
}

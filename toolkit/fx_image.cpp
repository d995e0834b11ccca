/*
 * Keeps a picture as a byte buffer of three or four channels and copies it into a back end of the
 * graphics layer. create() makes the back end and calls render() to bring the buffer in, after
 * which an owned buffer may be dropped. The transforms (scale, mirror, rotate, crop) compute a new
 * buffer from the old pixels, call resize() where the size changes, and finish in replacePixels(),
 * which renders; without a buffer they change the size at most. PNG data takes another way in: it
 * is decoded, and adopt() replaces buffer, size and back end together.
 */
#include "toolkit/fx_image.h"

#include <algorithm>

#include "graphics/context.h"
#include "graphics/image.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

// Hands out contexts that draw into the image's back end.
class FXImageCore : public FXDrawableCore {
public:
    using FXDrawableCore::FXDrawableCore;
    GrContext* acquireContext() override {
        GrImage* b = static_cast<FXImage*>(owner())->backEnd();
        return b ? b->createContext() : nullptr;
    }
    void releaseContext(GrContext* context) override { delete context; }
    uint32_t queryCapability() override { return static_cast<FXImage*>(owner())->getOptions(); }
};

// Gives 0 for a size below 1 or a buffer over the limit, so callers must take 0 as no buffer. The
// product is formed in 64 bits: 65536 x 65536 x 4 would come out as 0 in 32.
size_t BufferBytes(int32_t width, int32_t height, int32_t channels) {
    const uint64_t n = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) * uint64_t(channels);
    // A size from outside must never wrap or ask for absurd memory.
    if (width < 1 || height < 1 || n > GrImage::kMaxBufferBytes) return 0;
    return size_t(n);
}

}  // namespace

FXIMPLEMENT(FXImage, FXDrawable, nullptr, 0)
FXIMPLEMENT(FXPNGImage, FXImage, nullptr, 0)

FXImage::FXImage() {
    new FXImageCore(this);
}

FXImage::FXImage(FXApp* app, const uint8_t* pixels, uint32_t options, int32_t width, int32_t height)
    : FXDrawable(app, width, height), options_(options), channels_(options & IMAGE_ALPHA ? 4 : 3) {
    new FXImageCore(this);
    // The caller's pixels are copied and must hold this many bytes: 18 for 3x2 without alpha, 24
    // with it. Copying does not set IMAGE_OWNED, so create() keeps such a buffer unless the caller
    // passed the flag.
    const size_t bytes = BufferBytes(width_, height_, channels_);
    if (pixels && bytes)
        pixels_.assign(pixels, pixels + bytes);
    else if (options & IMAGE_OWNED)
        pixels_.assign(bytes, 0);
}

FXImage::~FXImage() {
    destroy();
}

void FXImage::create() {
    if (backEnd()) return;
    if (!getApp() || !getApp()->isDisplayOpen())
        fxfatalerror("%s::create: trying to create image before opening display.\n",
                     getClassName());
    FXDrawable::create();
    auto* b = new GrImage;
    uint32_t flags = 0;
    if (options_ & IMAGE_ALPHA) flags |= kGrImageAlpha;
    if (options_ & IMAGE_NEAREST) flags |= kGrImageNoDither;
    b->init(width_, height_, flags);
    setBackEnd(b);
    render();
    // From here on the picture lives in the back end alone: getPixel() gives 0 and savePng()
    // fails. IMAGE_KEEP prevents that.
    if (!(options_ & IMAGE_KEEP) && (options_ & IMAGE_OWNED)) {
        options_ &= ~IMAGE_OWNED;
        pixels_.clear();
        pixels_.shrink_to_fit();
    }
}

// Forgets the back end without deleting it; destroy() is the one that frees it.
void FXImage::detach() {
    FXDrawable::detach();
    setBackEnd(nullptr);
}

void FXImage::destroy() {
    delete backEnd();
    setBackEnd(nullptr);
}

// Blanks the pixels, so a transform that needs them must take them out first. A new back end is
// made only if there was one, and nothing is drawn into it here.
void FXImage::resize(int32_t width, int32_t height) {
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    const bool had = backEnd() != nullptr;
    destroy();
    width_ = width;
    height_ = height;
    if (!pixels_.empty()) {
        pixels_.assign(BufferBytes(width_, height_, channels_), 0);
        options_ |= IMAGE_OWNED;
    }
    if (had) {
        auto* b = new GrImage;
        b->init(width_, height_, options_ & IMAGE_ALPHA ? kGrImageAlpha : 0);
        if (!b->pixels) {
            delete b;
            fxfatalerror("%s::resize: unable to resize image.\n", getClassName());
        }
        setBackEnd(b);
    }
}

void FXImage::render() {
    GrImage* b = backEnd();
    if (!b) return;
    if (width_ < 1 || height_ < 1)
        fxfatalerror("%s::render: illegal image size %dx%d.\n", getClassName(), width_, height_);
    // A buffer that does not match the current size is not drawn, so size and channels must be set
    // before replacePixels() is called. The empty test covers a size over the limit, where both
    // counts are 0.
    if (pixels_.size() != BufferBytes(width_, height_, channels_) || pixels_.empty()) return;
    options_ |= IMAGE_RENDERED;
    b->importPixels(pixels_.data(), channels_);
}

void FXImage::replacePixels(std::vector<uint8_t>&& pixels) {
    pixels_ = std::move(pixels);
    options_ |= IMAGE_OWNED;
    render();
}

namespace {

// One line of n source pixels into m destination pixels: the line is n x m
// units, a source pixel covering m of them and a destination pixel n; each
// destination value sums the overlapping source values weighted by their
// overlap, divided by n.
void ScaleLine(const uint8_t* src, size_t src_step, uint32_t n, uint8_t* dst, size_t dst_step,
               uint32_t m, int32_t channels) {
    // Scaling 30, 60, 90 to two pixels works on a line of 6 units. The first result covers units 0
    // to 3: (30 * 2 + 60 * 1) / 3 = 40; the second gives (60 * 1 + 90 * 2) / 3 = 80. The weights
    // add up to n, so a result never exceeds 255.
    for (uint32_t j = 0; j < m; ++j) {
        const uint64_t begin = uint64_t(j) * n, end = begin + n;
        for (int32_t c = 0; c < channels; ++c) {
            uint64_t sum = 0;
            for (uint64_t i = begin / m; i < n && i * m < end; ++i) {
                const uint64_t lo = std::max<uint64_t>(begin, i * m);
                const uint64_t hi = std::min<uint64_t>(end, (i + 1) * m);
                sum += uint64_t(src[i * src_step + size_t(c)]) * (hi - lo);
            }
            dst[j * dst_step + size_t(c)] = uint8_t(sum / n);
        }
    }
}

}  // namespace

void FXImage::scale(int32_t w, int32_t h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (w == width_ && h == height_) return;
    if (pixels_.empty()) {
        resize(w, h);
        return;
    }
    const size_t ch = size_t(channels_);
    const int32_t old_w = width_, old_h = height_;
    // Rows first, into w x old height; then the columns into w x h.
    std::vector<uint8_t> rows(size_t(w) * size_t(old_h) * ch);
    for (int32_t y = 0; y < old_h; ++y) {
        const uint8_t* src = pixels_.data() + size_t(y) * size_t(old_w) * ch;
        uint8_t* dst = rows.data() + size_t(y) * size_t(w) * ch;
        if (w == old_w)
            std::copy(src, src + size_t(w) * ch, dst);
        else
            ScaleLine(src, ch, uint32_t(old_w), dst, ch, uint32_t(w), channels_);
    }
    // Only now may the old pixels go, as the row buffer holds all that the second pass reads.
    // Going from 4x2 to 2x3, it is 2x2.
    resize(w, h);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * ch);
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* src = rows.data() + size_t(x) * ch;
        uint8_t* dst = out.data() + size_t(x) * ch;
        if (h == old_h) {
            for (int32_t y = 0; y < h; ++y)
                std::copy(src + size_t(y) * size_t(w) * ch, src + size_t(y) * size_t(w) * ch + ch,
                          dst + size_t(y) * size_t(w) * ch);
        } else {
            ScaleLine(src, size_t(w) * ch, uint32_t(old_h), dst, size_t(w) * ch, uint32_t(h),
                      channels_);
        }
    }
    replacePixels(std::move(out));
}

// The picture keeps its size, so no resize() is needed. A mirrored direction reads from the
// opposite end: in a row of 3, x = 0 takes pixel 2.
void FXImage::mirror(bool horizontal, bool vertical) {
    if ((!horizontal && !vertical) || pixels_.empty()) return;
    const size_t ch = size_t(channels_), w = size_t(width_), h = size_t(height_);
    std::vector<uint8_t> out(pixels_.size());
    for (size_t y = 0; y < h; ++y) {
        const size_t sy = vertical ? h - 1 - y : y;
        for (size_t x = 0; x < w; ++x) {
            const size_t sx = horizontal ? w - 1 - x : x;
            std::copy_n(pixels_.data() + (sy * w + sx) * ch, ch, out.data() + (y * w + x) * ch);
        }
    }
    replacePixels(std::move(out));
}

void FXImage::rotate(int32_t degrees) {
    // Brings a negative turn into range: -90 becomes 270.
    const int32_t r = (degrees + 360) % 360;
    if (r == 0 || width_ < 2 || height_ < 1) return;
    if (r != 90 && r != 180 && r != 270) {
        fxprintwarning("%s::rotate: rotation by %d degrees not implemented.\n", getClassName(), r);
        render();
        return;
    }
    const int32_t old_w = width_, old_h = height_;
    if (pixels_.empty()) {
        if (r != 180) resize(old_h, old_w);
        return;
    }
    const size_t ch = size_t(channels_);
    std::vector<uint8_t> old = pixels_;
    std::vector<uint8_t> out(old.size());
    // Half a turn equals reading the pixels backwards: of 6, the first comes from index 5.
    if (r == 180) {
        const size_t n = pixelCount();
        for (size_t i = 0; i < n; ++i)
            std::copy_n(old.data() + (n - 1 - i) * ch, ch, out.data() + i * ch);
        replacePixels(std::move(out));
        return;
    }
    resize(old_h, old_w);
    // New picture is old height wide and old width high.
    for (int32_t y = 0; y < old_w; ++y) {
        for (int32_t x = 0; x < old_h; ++x) {
            // For a 3x2 picture turned by 90 the new top left pixel comes from old (2, 0), the top
            // right one, so the turn is counter-clockwise; 270 takes it from old (0, 1), the
            // bottom left, and turns clockwise.
            const int32_t ox = r == 90 ? old_w - 1 - y : y;
            const int32_t oy = r == 90 ? x : old_h - 1 - x;
            std::copy_n(old.data() + (size_t(oy) * size_t(old_w) + size_t(ox)) * ch, ch,
                        out.data() + (size_t(y) * size_t(old_h) + size_t(x)) * ch);
        }
    }
    replacePixels(std::move(out));
}

// A width or height below 1 is taken as 1. The edge sums are made in 64 bits so that a huge x or y
// cannot wrap past the test.
void FXImage::crop(int32_t x, int32_t y, int32_t w, int32_t h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (x < 0 || y < 0 || int64_t(x) + w > width_ || int64_t(y) + h > height_)
        fxfatalerror("%s::crop: rectangle outside of image.\n", getClassName());
    if (pixels_.empty()) {
        resize(w, h);
        return;
    }
    const size_t ch = size_t(channels_);
    const int32_t old_w = width_;
    std::vector<uint8_t> old = pixels_;
    resize(w, h);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * ch);
    // Cutting at (2, 1) from a picture 5 wide with 3 channels starts reading at byte (1 * 5 + 2) *
    // 3 = 21.
    for (int32_t row = 0; row < h; ++row)
        std::copy_n(old.data() + ((size_t(y) + size_t(row)) * size_t(old_w) + size_t(x)) * ch,
                    size_t(w) * ch, out.data() + size_t(row) * size_t(w) * ch);
    replacePixels(std::move(out));
}

void FXImage::setOptions(uint32_t options) {
    // Whether the buffer is owned is the image's own state, so the caller's bit is replaced by the
    // present one.
    options = (options & ~IMAGE_OWNED) | (options_ & IMAGE_OWNED);
    if (options == options_) return;
    const bool alpha = options & IMAGE_ALPHA, had_alpha = options_ & IMAGE_ALPHA;
    if (alpha != had_alpha) {
        channels_ = alpha ? 4 : 3;
        if (!pixels_.empty()) {
            // The count uses the old bytes per pixel: 12 bytes of colour are 4 pixels and grow to
            // 16 bytes, with alpha 255. Removing alpha drops the fourth byte for good.
            const size_t n = pixels_.size() / (had_alpha ? 4 : 3);
            std::vector<uint8_t> out(n * size_t(channels_));
            for (size_t i = 0; i < n; ++i) {
                std::copy_n(pixels_.data() + i * (had_alpha ? 4 : 3), 3,
                            out.data() + i * size_t(channels_));
                if (alpha) out[i * 4 + 3] = 255;
            }
            pixels_ = std::move(out);
            options |= IMAGE_OWNED;
        }
    }
    options_ = options;
    // The back end takes over the no-dithering and opaque bits.
    if (GrImage* b = backEnd()) b->setOptions(options_);
}

void FXImage::save(FXStream& stream) const {
    FXDrawable::save(stream);
    stream.saveUInt32(options_);
    stream.saveInt32(channels_);
    stream.saveUInt8(pixels_.empty() ? 0 : 1);
    if (!pixels_.empty()) savePixels(stream);
}

void FXImage::load(FXStream& stream) {
    FXDrawable::load(stream);
    uint8_t has = 0;
    int32_t channels = 0;
    stream.loadUInt32(options_);
    stream.loadInt32(channels);
    stream.loadUInt8(has);
    // A stored channel count other than 3 or 4 would misread every pixel.
    channels_ = channels == 3 ? 3 : 4;
    if (stream.status() == FXStreamOK && has) loadPixels(stream);
}

void FXImage::savePixels(FXStream& stream) const {
    stream.saveBytes(pixels_.data(), uint32_t(pixels_.size()));
}

void FXImage::loadPixels(FXStream& stream) {
    // Cleared first, so that a failed read leaves no pixels; the new ones are taken over only when
    // complete.
    pixels_.clear();
    // A stream that reports 0 bytes available passes the test below, and the status after
    // loadBytes() decides.
    const size_t bytes = BufferBytes(width_, height_, channels_);
    // A stored size larger than what the stream can still deliver is damage.
    if (!bytes || (stream.available() != 0 && stream.available() < bytes)) {
        stream.setError(FXStreamFormat);
        return;
    }
    std::vector<uint8_t> buffer(bytes);
    stream.loadBytes(buffer.data(), uint32_t(bytes));
    if (stream.status() != FXStreamOK) return;
    pixels_ = std::move(buffer);
    options_ |= IMAGE_OWNED;
}

void FXImage::savePngPixels(FXStream& stream, std::string& error) const {
    std::vector<uint8_t> png;
    if (channels_ != 4 || pixels_.size() != pixelCount() * 4u ||
        !FXPngEncode(pixels_.data(), width_, height_, png, error)) {
        stream.setError(FXStreamFormat);
        return;
    }
    stream.saveBytes(png.data(), uint32_t(png.size()));
}

void FXImage::loadPngPixels(FXStream& stream, std::string& error) {
    pixels_.clear();
    // The PNG's own framing tells where it ends: the signature, then chunks
    // of [length][type][data][CRC] up to "IEND". The total is bounded so a
    // lying length cannot ask for absurd memory.
    constexpr uint64_t kMaxPng = GrImage::kMaxBufferBytes;
    std::vector<uint8_t> png(8);
    stream.loadBytes(png.data(), 8);
    for (bool end = false; stream.status() == FXStreamOK && !end;) {
        uint8_t head[8];
        stream.loadBytes(head, 8);
        if (stream.status() != FXStreamOK) break;
        // The length is stored with its highest byte first. A chunk starting 00 00 00 0D has 13
        // data bytes, so 8 + 13 + 4 = 25 bytes are added to the buffer.
        const uint64_t length =
            uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
        if (png.size() + 8 + length + 4 > kMaxPng) {
            stream.setError(FXStreamFormat);
            break;
        }
        end = head[4] == 'I' && head[5] == 'E' && head[6] == 'N' && head[7] == 'D';
        const size_t at = png.size();
        png.insert(png.end(), head, head + 8);
        png.resize(at + 8 + size_t(length) + 4);
        stream.loadBytes(png.data() + at + 8, uint32_t(length + 4));
    }
    if (stream.status() != FXStreamOK) return;
    FXPngPicture pic;
    if (!FXPngDecode(png.data(), png.size(), pic, error)) {
        stream.setError(FXStreamFormat);
        return;
    }
    adopt(std::move(pic.rgba), pic.width, pic.height);
}

// Gives 0 outside the picture or without pixels. The first byte goes lowest and three channels
// count as opaque: 0x11, 0x22, 0x33 give 0xFF332211.
FXColor FXImage::getPixel(int32_t x, int32_t y) const {
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const uint8_t* p =
        pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * size_t(channels_);
    const uint32_t a = channels_ == 4 ? p[3] : 255u;
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | a << 24;
}

// Changes the buffer alone; a render() is needed before the back end shows it.
void FXImage::setPixel(int32_t x, int32_t y, FXColor c) {
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* p = pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * size_t(channels_);
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
    if (channels_ == 4) p[3] = uint8_t(c >> 24);
}

// The buffer must hold width x height x 4 bytes. A picture that had a back end gets a new one
// through create(), which also renders and, without IMAGE_KEEP, drops the buffer again.
void FXImage::adopt(std::vector<uint8_t>&& rgba, int32_t width, int32_t height) {
    const bool had = backEnd() != nullptr;
    destroy();
    pixels_ = std::move(rgba);
    channels_ = 4;
    width_ = width;
    height_ = height;
    options_ |= IMAGE_OWNED;
    if (had) create();
}

FXPNGImage::FXPNGImage(FXApp* app, const uint8_t* data, size_t size, uint32_t options,
                       int32_t width, int32_t height)
    : FXImage(app, nullptr, options | IMAGE_ALPHA, width, height) {
    // The base was told of alpha so that it counts four channels; the caller's flags now replace
    // that, so create() asks for an alpha back end only if the caller did.
    options_ = options;
    if (data) loadPng(data, size);
}

bool FXPNGImage::loadPng(const uint8_t* data, size_t size) {
    FXPngPicture pic;
    if (!FXPngDecode(data, size, pic, error_)) return false;
    error_.clear();
    adopt(std::move(pic.rgba), pic.width, pic.height);
    return true;
}

bool FXPNGImage::savePng(std::vector<uint8_t>& out) {
    if (channels_ != 4 || pixels_.size() != size_t(width_) * size_t(height_) * 4u) {
        error_ = "no four-channel pixels to save";
        return false;
    }
    return FXPngEncode(pixels_.data(), width_, height_, out, error_);
}

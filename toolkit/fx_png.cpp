/*
 * Converts between PNG bytes in memory and rows of four-byte RGBA pixels through libpng. The two
 * public functions create and destroy the libpng structures and own the buffers, while Decode and
 * Encode hold the setjmp point and make the libpng calls that do the work. A libpng error reaches
 * OnError, which keeps the message in Failure and jumps back, so the helper returns false and its
 * caller can clean up. Results are built in a local object and moved to the output only after
 * success.
 */
#include "toolkit/fx_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "graphics/image.h"

namespace {

// A read cursor over the caller's bytes, which are not copied. The field at never passes size, so
// size - at cannot wrap below zero.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
};

struct Failure {
    std::string message;
};

// libpng requires that an error handler never returns, so this one ends in a jump to the setjmp of
// Decode or Encode.
void OnError(png_structp png, png_const_charp message) {
    auto* f = static_cast<Failure*>(png_get_error_ptr(png));
    if (f) f->message = message ? message : "libpng error";
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

// A read past the end of the data is an error, never a read past the buffer.
void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    // Comparing with what remains avoids a sum that could overflow. With size 100 and at 90, a
    // read of 20 is refused because only 10 bytes are left.
    if (length > in->size - in->at) png_error(png, "picture is truncated");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

// Everything that changes after setjmp lives behind the reference, so it is
// still valid after a jump back.
bool Decode(png_structp png, png_infop info, FXPngPicture& pic, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    // The limits must be set before png_read_info, which checks the header against them.
    png_set_user_limits(png, kFXPngMaxSide, kFXPngMaxSide);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4u;
    if (width == 0 || height == 0 || bytes > GrImage::kMaxBufferBytes)
        png_error(png, "picture size is out of range");
    const int colour = png_get_color_type(png, info);
    png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Transparency from a tRNS chunk becomes a real alpha channel, so the filler below adds opaque
    // alpha only to pictures that have none.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // This has to follow all the conversions: it makes png_get_rowbytes report the converted row
    // size.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4u)
        png_error(png, "unexpected row layout after conversion");
    pic.rgba.assign(size_t(bytes), 0);
    // The row table belongs to the caller because a jump out of libpng would skip the destructor
    // of a vector declared here.
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pic.rgba.data() + size_t(y) * width * 4u;
    png_read_image(png, rows.data());
    // Reading to the end chunk means that data cut off after the pixels still fails the load.
    png_read_end(png, nullptr);
    pic.width = int32_t(width);
    pic.height = int32_t(height);
    return true;
}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void Flush(png_structp) {}

bool Encode(png_structp png, png_infop info, const uint8_t* rgba, int32_t width, int32_t height,
            std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    rows.resize(size_t(height));
    // libpng takes the rows through non-const pointers, hence the cast.
    for (int32_t y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(rgba + size_t(y) * size_t(width) * 4u);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool FXPngDecode(const uint8_t* data, size_t size, FXPngPicture& out, std::string& error) {
    out = FXPngPicture{};
    // The size test comes first because png_sig_cmp reads eight bytes.
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        error = "not a PNG picture";
        return false;
    }
    Failure failure;
    // The installed library's own version: structures made for another
    // version are refused and every picture would load empty.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, &OnError, &OnWarning);
    if (!png) {
        error = "libpng could not start reading";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng could not start reading";
        return false;
    }
    Input in{data, size, 0};
    png_set_read_fn(png, &in, &ReadBytes);
    FXPngPicture pic;
    std::vector<png_bytep> rows;
    const bool ok = Decode(png, info, pic, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        error = failure.message.empty() ? "damaged PNG picture" : failure.message;
        return false;
    }
    out = std::move(pic);
    return true;
}

bool FXPngEncode(const uint8_t* rgba, int32_t width, int32_t height, std::vector<uint8_t>& out,
                 std::string& error) {
    // The signs are tested before the casts, so a negative side cannot turn into a large unsigned
    // one.
    if (!rgba || width <= 0 || height <= 0 || uint32_t(width) > kFXPngMaxSide ||
        uint32_t(height) > kFXPngMaxSide) {
        error = "picture size is out of range";
        return false;
    }
    Failure failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, &OnError, &OnWarning);
    if (!png) {
        error = "libpng could not start writing";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng could not start writing";
        return false;
    }
    std::vector<uint8_t> bytes;
    png_set_write_fn(png, &bytes, &WriteBytes, &Flush);
    std::vector<png_bytep> rows;
    const bool ok = Encode(png, info, rgba, width, height, rows);
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        error = failure.message.empty() ? "libpng could not write the picture" : failure.message;
        return false;
    }
    out = std::move(bytes);
    return true;
}

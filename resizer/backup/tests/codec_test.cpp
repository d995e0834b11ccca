/*
 * Runs a fixed set of inputs through the numbered chunk codecs and compares the results with zlib,
 * with exact byte layouts and with outside programs. An encoder is made once and reused over the
 * inputs, while a decoder is created anew for a chunk from its codec number and the size it must
 * yield. Codec 0 stores the bytes with a check value; codecs 1 to 11 produce zlib streams, so
 * plain zlib can take either side. For the fast encoder, the bits are also turned back into
 * symbols to show which matches it picked.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "processor/byte_order.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
using ImageTest::RaisedText;

// Allocates the worst case given by Bound, then shrinks to the length Transform returns. The codec
// comes in by reference and is used again for the next input, so nothing may carry over between
// calls.
Bytes Encode(Compressor& c, const Bytes& in) {
    Bytes out(c.Bound(uint32_t(in.size())));
    out.resize(c.Transform(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size())));
    return out;
}

// The expected size is the decoder's only knowledge of how much the chunk should hold. A chunk
// that holds another amount must raise an error, which the refusal tests rely on by passing a size
// one too small.
Bytes Decode(int number, const Bytes& in, size_t expected) {
    auto d = CreateDecoder(number);
    Bytes out(expected);
    out.resize(d->Transform(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size())));
    return out;
}

struct Input {
    const char* name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    std::vector<Input> in;
    in.push_back({"empty", {}});
    in.push_back({"one byte", {0x42}});
    in.push_back({"three bytes", {1, 2, 3}});
    in.push_back({"random 65536", ImageTest::Pseudorandom(65536, 7)});
    // A stored deflate block holds at most 65535 bytes, so incompressible data of this length has
    // to be split over several blocks.
    in.push_back({"random 200000", ImageTest::Pseudorandom(200000, 9)});
    in.push_back({"repeated byte", Bytes(262144, 0xAA)});
    std::string text;
    // The changing number keeps the lines from being identical, so matches are broken up by
    // literals.
    for (int i = 0; i < 3000; ++i) text += "The quick brown fox " + std::to_string(i * 7) + "\n";
    in.push_back({"text", Bytes(text.begin(), text.end())});
    // A binary that compresses partly: the test program itself.
    // Only its first 256 KiB are read: the whole program (over 100 MiB
    // under the sanitizers) read byte by byte took most of each test.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Bytes exe(262144);
    self.read(reinterpret_cast<char*>(exe.data()), std::streamsize(exe.size()));
    // Cuts the buffer to what was really read. If the program file cannot be opened, this leaves a
    // second empty input.
    exe.resize(size_t(self.gcount()));
    in.push_back({"binary", exe});
    Bytes mixed = ImageTest::Pseudorandom(100000, 3);
    // Starts run from 0 to 99000, so the last fill ends at 99500, inside the buffer. Compressible
    // and random stretches of 500 bytes alternate.
    for (size_t i = 0; i < mixed.size(); i += 1000) std::fill_n(mixed.begin() + i, 500, 0);
    in.push_back({"half zero", mixed});
    return in;
}

// One case per codec number (0 stores only): the slow levels run side by
// side.
class EveryCodec : public testing::TestWithParam<int> {};

// Range leaves out its end, so this gives codecs 0 to 11; 12 is the first number CreateEncoder
// refuses.
INSTANTIATE_TEST_SUITE_P(Codec, EveryCodec, testing::Range(0, 12));

TEST_P(EveryCodec, RoundTripsThroughOurDecoders) {
    const int number = GetParam();
    auto encoder = CreateEncoder(number);
    for (const Input& in : Inputs()) {
        Bytes stored = Encode(*encoder, in.bytes);
        // Encode resizes to whatever length Transform reports, so a report above the bound would
        // show up here.
        EXPECT_LE(stored.size(), encoder->Bound(uint32_t(in.bytes.size())))
            << number << " " << in.name;
        EXPECT_EQ(Decode(number, stored, in.bytes.size()), in.bytes) << number << " " << in.name;
    }
}

// zlib's own inflate and deflate, as older builds and outside readers use
// them.
Bytes ZlibInflate(const Bytes& in, size_t expected) {
    // The spare byte gives uncompress a real buffer even when nothing is expected, and lets a
    // stream that is one byte too long show as a size difference.
    Bytes out(expected + 1);
    // On entry this is the room in the buffer; uncompress replaces it with the length produced.
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, in.data(), uLong(in.size())), Z_OK);
    out.resize(size);
    return out;
}

Bytes ZlibDeflate(const Bytes& in, int level) {
    // compressBound is enough for compress2 at any level, so running out of room cannot be the
    // reason for a failure.
    Bytes out(compressBound(uLong(in.size())));
    uLongf size = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// The chunks of every codec stay zlib streams both ways: what we write,
// zlib inflates; what zlib wrote at the codec's level (archives of older
// builds), we inflate. Sizes stay within 1 % of zlib's at the same level.
// Every codec but 0, which stores.
class EveryZlibCodec : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Codec, EveryZlibCodec, testing::Range(1, 12));

TEST_P(EveryZlibCodec, ChunksAreZlibStreamsBothWays) {
    const int number = GetParam();
    auto encoder = CreateEncoder(number);
    uint64_t ours = 0, zlibs = 0;
    for (const Input& in : Inputs()) {
        Bytes stored = Encode(*encoder, in.bytes);
        EXPECT_EQ(ZlibInflate(stored, in.bytes.size()), in.bytes) << number << " " << in.name;
        // Codec 1 is the fast encoder and has no zlib level to compare with; only its output is
        // checked above.
        if (number < 2) continue;
        // Codecs 2 to 11 stand for zlib levels 0 to 9: codec 8, for example, is level 6.
        Bytes old = ZlibDeflate(in.bytes, number - 2);
        EXPECT_EQ(Decode(number, old, in.bytes.size()), in.bytes) << number << " " << in.name;
        ours += stored.size();
        zlibs += old.size();
    }
    // The totals over the inputs are compared, so a few extra bytes on a tiny input do not matter.
    // In whole numbers, a zlib total of 1000 allows at most 1010.
    if (number >= 2) {
        EXPECT_LE(ours * 100, zlibs * 101) << number;
    }
}

// A stream zlib refuses is refused too: a wrong check value, a preset
// dictionary, a window larger than deflate allows.
TEST(Codec, DecoderRefusesWhatZlibRefuses) {
    Bytes in = ImageTest::Pseudorandom(3000, 5);
    for (int i = 0; i < 1000; ++i) in.push_back(uint8_t(i % 7));
    Bytes good = ZlibDeflate(in, 6);
    Bytes bad_check = good;
    // A zlib stream ends with its Adler-32, so this spoils the check value and leaves the
    // compressed data intact.
    bad_check.back() ^= 1;
    // Headers whose check bits are right: 0x7820 names a dictionary,
    // 0x881C a 64 KiB window.
    Bytes dictionary = good;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. 0x7820 is 31
    // * 992 and 0x881C is 31 * 1124, so a refusal has to come from the dictionary bit or the
    // window size, not from the header check.
    dictionary[0] = 0x78;
    dictionary[1] = 0x20;
    Bytes window = good;
    window[0] = 0x88;
    window[1] = 0x1C;
    for (const Bytes* b : {&bad_check, &dictionary, &window}) {
        Bytes out(in.size());
        uLongf size = uLongf(out.size());
        // Asks zlib first, which proves that the damaged stream really is one zlib refuses.
        EXPECT_NE(uncompress(out.data(), &size, b->data(), uLong(b->size())), Z_OK);
        EXPECT_EQ(RaisedNumber([&] { Decode(8, *b, in.size()); }), Err::ImageCorrupted);
    }
}

// A stored chunk is the data followed by a four-byte Adler-32, so 10 bytes become 14. Unlike in a
// zlib stream, the check value is little-endian.
TEST(Codec, StoreOnly) {
    UncompressedCompressor c;
    Bytes in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes out = Encode(c, in);
    ASSERT_EQ(out.size(), 14u);
    uint32_t adler = uint32_t(adler32(1, in.data(), uInt(in.size())));
    EXPECT_EQ(Processor::Bytes::GetLe32(&out[10]), adler);
    // Three bytes are too few even for the check value.
    EXPECT_EQ(RaisedNumber([&] { Decode(0, Bytes{1, 2, 3}, 10); }), Err::ImageCorrupted);
    Bytes changed = out;
    // Byte 13 is the last byte of the check value; the data itself stays right.
    changed[13] ^= 1;
    EXPECT_EQ(RaisedNumber([&] { Decode(0, changed, 10); }), Err::ImageCorrupted);
    // The chunk is sound but holds 10 bytes, so a caller expecting 9 must get an error rather than
    // a shortened result.
    EXPECT_EQ(RaisedNumber([&] { Decode(0, out, 9); }), Err::ImageCorrupted);
    Bytes small(13);
    EXPECT_EQ(RaisedText([&] { c.Transform(in.data(), 10, small.data(), 13); }),
              "Internal error: UncompressedCompressor destination buffer too small");
}

TEST(Codec, FastEncoderExactBytes) {
    FastZipCompressor c;
    // The smallest stream: the header 78 01, then 10 bits in two bytes (final bit, fixed type,
    // end-of-block code), then the Adler-32 of no data, which is 1.
    EXPECT_EQ(Encode(c, {}), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));

    Bytes random = ImageTest::Pseudorandom(65536, 11);
    Bytes out = Encode(c, random);
    // The 16 extra bytes are a 2-byte header, two 5-byte stored-block headers and a 4-byte check
    // value. Two blocks are needed because 65536 is one more than a block can hold.
    ASSERT_EQ(out.size(), 65536u + 16);
    EXPECT_EQ(c.Bound(65536), 65552u);
    // After the zlib header comes a stored block that is not the last: length 0xFFFF, then its
    // complement 0x0000, both little-endian.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7),
              (Bytes{0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_TRUE(std::equal(random.begin(), random.begin() + 65535, out.begin() + 7));
    // Offset of the second block's header: 7 bytes before the data plus the 65535 bytes of the
    // first block. That block is marked final and carries the one byte left.
    size_t last = 7 + 65535;
    EXPECT_EQ(Bytes(out.begin() + last, out.begin() + last + 5),
              (Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF}));
    EXPECT_EQ(out[last + 5], random.back());
    uint32_t adler = uint32_t(adler32(1, random.data(), uInt(random.size())));
    EXPECT_EQ(Processor::Bytes::GetBe32(&out[last + 6]), adler);

    // Ten equal bytes compress to less than Bound allows for, yet one byte under Bound is refused:
    // the demand is on the buffer's size, not on the room this input would take.
    Bytes small(c.Bound(10) - 1);
    Bytes ten(10, 1);
    EXPECT_EQ(
        RaisedText([&] { c.Transform(ten.data(), 10, small.data(), uint32_t(small.size())); }),
        "Internal error: FastZipCompressor destination buffer too small");
}

// What a block was made of. Literals are only counted, as the tests need their number and not
// their values.
struct Symbols {
    size_t literals = 0;
    std::vector<std::pair<uint32_t, uint32_t>> matches;  // length, distance
};

// A minimal fixed-Huffman block reader, enough to see which symbols the
// encoder chose.
Symbols ReadFixedBlock(const Bytes& z) {
    // The stream must be a single final fixed-Huffman block, since the loop below ends only at the
    // end-of-block symbol. The check value after it is not read.
    Symbols s;
    size_t bitpos = 16;  // after the zlib header
    auto bit = [&]() -> uint32_t {
        uint32_t b = (z[bitpos / 8] >> (bitpos % 8)) & 1;
        ++bitpos;
        return b;
    };
    // Deflate packs plain numbers with the lowest bit first but Huffman codes with the highest bit
    // first, hence two readers. The bits 1, 1, 0 in stream order give 3 here and 6 in huff.
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= bit() << i;
        return v;
    };
    auto huff = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    };
    EXPECT_EQ(bits(3), 3u);  // final, fixed
    // Indexed by the length symbol minus 257; the extra bits are added to the base. Symbol 265
    // gives index 8, base 11 and one extra bit, so length 11 or 12.
    static const uint16_t lbase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // Indexed by the distance code. Code 13 has base 97 and five extra bits and covers 97 to 128,
    // so distance 100 is 97 + 3.
    static const uint16_t dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t dextra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
        // The shortest codes have 7 bits and lie in 0 to 0x17; a larger value means that more bits
        // belong to the code. Eight bits give literals 0 to 143 or symbols 280 to 287, nine bits
        // give literals 144 to 255. Literal 0x55, for example, is the 8-bit code 0x85, whose first
        // seven bits are 0x42.
        uint32_t code = huff(7);
        uint32_t sym;
        if (code <= 0x17)
            sym = 256 + code;
        else {
            code = (code << 1) | bit();
            if (code >= 0x30 && code <= 0xBF)
                sym = code - 0x30;
            else if (code >= 0xC0 && code <= 0xC7)
                sym = 280 + code - 0xC0;
            else
                sym = 144 + (((code << 1) | bit()) - 0x190);
        }
        if (sym == 256) break;
        if (sym < 256) {
            ++s.literals;
            continue;
        }
        uint32_t li = sym - 257;
        uint32_t length = lbase[li] + bits(lextra[li]);
        // In a fixed block, distance codes are always five bits long, still with the highest bit
        // first.
        uint32_t di = huff(5);
        uint32_t distance = dbase[di] + bits(dextra[di]);
        s.matches.push_back({length, distance});
    }
    return s;
}

// The far match would cost more than it saves: 7 bits for length 3, 5 for the distance code and 13
// extra bits make 25, against 24 for three 8-bit literals. At distance 100 the match takes 7 + 5 +
// 5 = 17 bits.
TEST(Codec, FastEncoderMatchChoices) {
    FastZipCompressor c;
    // A 3-byte repeat at distance 20000 is coded as literals; at 100 as a match.
    for (uint32_t distance : {20000u, 100u}) {
        // Bytes below 144 (8-bit literals) keep the block compressed; the
        // marker "xyz" occurs nowhere else.
        Bytes in(distance + 3);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i % 100);
        for (uint32_t at : {0u, distance}) in[at] = 'x', in[at + 1] = 'y', in[at + 2] = 'z';
        Bytes out = Encode(c, in);
        ASSERT_EQ(Decode(1, out, in.size()), in);
        // Must hold before ReadFixedBlock runs, as that reader understands no other kind of block.
        ASSERT_EQ(out[2] & 7, 3) << "not one fixed-Huffman final block";
        Symbols s = ReadFixedBlock(out);
        bool has_match = false;
        // Only the exact distance counts. In the long input the filler repeats every 100 bytes and
        // gives matches of its own.
        for (auto& m : s.matches) has_match |= m.second == distance;
        EXPECT_EQ(has_match, distance == 100) << distance;
    }
    // A run of one byte: one literal, then distance-1 matches of at most 258.
    Bytes run(1000, 0x55);
    Symbols s = ReadFixedBlock(Encode(c, run));
    EXPECT_EQ(s.literals, 1u);
    // Starts at 1 for the single literal; the matches must make up the other 999 bytes, so at
    // least four of them are needed.
    uint32_t covered = 1;
    for (auto& m : s.matches) {
        EXPECT_EQ(m.second, 1u);
        EXPECT_LE(m.first, 258u);
        covered += m.first;
    }
    EXPECT_EQ(covered, 1000u);
}

// The stream is written at level 6 but read with codec 2, whose own level is 0: decoding does not
// depend on the level used for writing.
TEST(Codec, ZlibDecoderRefusesDamage) {
    ZLibCompressor z(6);
    Bytes in = ImageTest::Pseudorandom(5000, 1);
    Bytes out = Encode(z, in);
    Bytes extra = out;
    // The stream itself is complete; one byte left over after its end is enough for a refusal.
    extra.push_back(0);
    EXPECT_EQ(RaisedNumber([&] { Decode(2, extra, in.size()); }), Err::ImageCorrupted);
    Bytes cut(out.begin(), out.end() - 1);
    EXPECT_EQ(RaisedNumber([&] { Decode(2, cut, in.size()); }), Err::ImageCorrupted);
    EXPECT_EQ(RaisedNumber([&] { Decode(2, out, in.size() - 1); }), Err::ImageCorrupted);
    Bytes flipped = out;
    flipped[out.size() / 2] ^= 0x10;
    // Wrong bytes are turned into an error too, so a flipped bit may be noticed by the decoder or
    // by the comparison. The case fails if the flipped stream still yields the original input.
    EXPECT_NE(RaisedNumber([&] {
                  Bytes got = Decode(2, flipped, in.size());
                  if (got != in) throw Error(0, Err::ImageCorrupted);
              }),
              0u);
}

TEST(Codec, NumbersAndLevels) {
    EXPECT_EQ(RaisedText([] { CreateEncoder(12); }),
              "Internal error: unknown compression algorithm in CreateCompressor");
    EXPECT_EQ(RaisedText([] { CreateDecoder(-1); }),
              "Internal error: unknown decompression algorithm");
    // Pairs of level and codec number. Level 2 gives codec 5, which is zlib level 3, and level 3
    // gives codec 11, zlib level 9; both 4 and -1 give codec 3.
    const int levels[][2] = {{0, 0}, {1, 1}, {2, 5}, {3, 11}, {4, 3}, {-1, 3}};
    for (auto& l : levels) EXPECT_EQ(CodecForLevel(l[0]), l[1]) << l[0];
}

// Every encoder's output, inflated by Python's zlib: an independent decoder.
TEST(CodecIntegration, PythonZlibInflatesWhatWeWrite) {
    if (!TestSupport::RequireTool("python3")) return;
    std::string python = TestSupport::FindTool("python3");
    TestSupport::TempDir dir;
    int files = 0;
    // Visits codecs 1, 2, 3, 7 and 11: the fast encoder and zlib levels 0, 1, 5 and 9. Codec 0 is
    // left out because its chunks are not zlib streams.
    for (int number = 1; number <= 11; number += (number < 3 ? 1 : 4)) {
        auto encoder = CreateEncoder(number);
        for (const Input& in : Inputs()) {
            Bytes out = Encode(*encoder, in.bytes);
            // Counted before the names are built, so the files are numbered from 0 and the
            // script's range(n) finds them all.
            ++files;
            dir.Write(std::to_string(files - 1) + ".z", std::string(out.begin(), out.end()));
            dir.Write(std::to_string(files - 1) + ".raw",
                      std::string(in.bytes.begin(), in.bytes.end()));
        }
    }
    // Prints how many files differ. A stream that zlib cannot read raises in Python, which shows
    // as a nonzero exit status.
    const char* script =
        "import sys, zlib\n"
        "d, n = sys.argv[1], int(sys.argv[2])\n"
        "bad = [i for i in range(n) if zlib.decompress(open(f'{d}/{i}.z','rb').read()) != "
        "open(f'{d}/{i}.raw','rb').read()]\n"
        "print(len(bad))\n";
    Platform::RunResult r =
        Platform::Run({python, "-c", script, dir.Path(), std::to_string(files)});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n") << r.err;
}

// The same check with zlib-flate (qpdf), another program over zlib.
TEST(CodecIntegration, ZlibFlateInflatesFastEncoderOutput) {
    if (!TestSupport::RequireTool("zlib-flate")) return;
    std::string flate = TestSupport::FindTool("zlib-flate");
    FastZipCompressor c;
    for (const Input& in : Inputs()) {
        Bytes out = Encode(c, in.bytes);
        std::string input(out.begin(), out.end());
        Platform::RunOptions options;
        // The options keep a pointer, so the string has to live until Run returns.
        options.input = &input;
        Platform::RunResult r = Platform::Run({flate, "-uncompress"}, options);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << in.name << r.err;
        EXPECT_EQ(r.out, std::string(in.bytes.begin(), in.bytes.end())) << in.name;
    }
}

}  // namespace
}  // namespace resizer

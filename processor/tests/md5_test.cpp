/*
 * Compares the MD5 routines with published digests, the md5sum tool and Python's crypt module.
 * Md5Hex, the digest of a whole buffer, is checked against fixed vectors and md5sum and then
 * serves as the yardstick for hashing in pieces and many messages at once. The keyed digest is
 * turned into its crypt text form and compared with Python's output. Inputs come from fixed
 * formulas, so a failure repeats, and tests that need a missing tool end early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "processor/md5.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string Hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so the byte 0x0c becomes "0c".
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 15]);
    }
    return s;
}

std::string Md5Hex(const std::string& data) {
    uint8_t d[16];
    Md5::Digest(data.data(), data.size(), d);
    return Hex(d, 16);
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // i * 131 alone would repeat every 256 bytes, and blocks 256 bytes apart would be equal. The
    // slow i / 251 term breaks that: byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

TEST(Md5, Rfc1321Vectors) {
    struct Case {
        std::string in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.in), c.digest) << c.in;
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
    std::string data = Pattern(10000);
    std::string whole = Md5Hex(data);
    // Sizes around the 64-byte block: 64 meets each block edge, 63 and 65 drift across it, and
    // 1000 spans 15 blocks and leaves 40 bytes over.
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
        Md5 m;
        // The last piece may be shorter: in steps of 64, 156 full pieces leave 16 bytes.
        for (size_t at = 0; at < data.size(); at += piece)
            m.Update(data.data() + at, std::min(piece, data.size() - at));
        uint8_t d[16];
        m.Final(d);
        EXPECT_EQ(Hex(d, 16), whole) << piece;
    }
}

TEST(Md5, FinalWipesTheContext) {
    Md5 m;
    m.Update("secret password", 15);
    uint8_t d[16];
    m.Final(d);
    std::vector<uint8_t> raw(sizeof m);
    // Copies the whole object, so state, length and buffered input must all be zero, with no trace
    // of the password left.
    std::memcpy(raw.data(), static_cast<const void*>(&m), sizeof m);
    for (uint8_t b : raw) EXPECT_EQ(b, 0);
}

TEST(Md5Integration, MatchesMd5sum) {
    if (!TestSupport::RequireTool("md5sum")) return;
    std::string md5sum = TestSupport::FindTool("md5sum");
    TestSupport::TempDir dir;
    // Padding takes at least 9 bytes, one marker and eight for the length. 55 bytes still fit one
    // block (55 + 9 = 64), while 56 need a second; 119 and 120 are the same edge one block later.
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 4096u, 1000003u}) {
        std::string data = Pattern(n);
        std::string file = dir.Write("in" + std::to_string(n), data);
        Platform::RunResult r = Platform::Run({md5sum, "-b", file});
        ASSERT_EQ(r.status, 0) << r.err;
        // The digest is the first 32 characters of the tool's line; the file name follows.
        EXPECT_EQ(r.out.substr(0, 32), Md5Hex(data)) << n;
    }
}

// Several messages at once, in lane mixes of equal and different lengths
// (a lane ending while the others go on, the padding taking one or two
// blocks, a message starting off any alignment): every digest must be the
// one-at-a-time digest of its own message. Mixes of two to four messages go
// through the four lanes, five to eight through the eight where the
// processor has them, and longer ones through both and the lone way.
std::vector<std::string> Many(const std::vector<std::string>& messages, size_t offset = 0) {
    std::vector<const void*> bytes;
    std::vector<size_t> lengths;
    for (const std::string& m : messages) {
        // Skipping offset bytes shifts the start address. Each message has to be at least offset
        // bytes long, or the length below would wrap around.
        bytes.push_back(m.data() + offset);
        lengths.push_back(m.size() - offset);
    }
    // The extra byte keeps the buffer non-empty when there are no messages.
    std::vector<uint8_t> digests(messages.size() * 16 + 1);
    Md5::DigestMany(bytes.data(), lengths.data(), messages.size(),
                    reinterpret_cast<uint8_t(*)[16]>(digests.data()));
    std::vector<std::string> out;
    for (size_t k = 0; k < messages.size(); ++k) out.push_back(Hex(&digests[k * 16], 16));
    return out;
}

// Each row is one call, each number a message length. In the row with 119, the 7-byte message ends
// after one block while the last, 64 * 33 + 56 = 2168 bytes, needs 35. Rows with more than eight
// messages have to be split into several rounds, and the empty row must simply yield nothing.
const std::vector<std::vector<size_t>> kLaneMixes = {
    {0, 1, 55, 56},
    {63, 64, 65, 1000003},
    {1000003, 0},
    {4096, 4096, 4096, 4096},
    {262176, 262176, 262176, 262176, 262176, 262176, 17},
    {119, 120, 121, 7, 64 * 33 + 56},
    {65},
    {},
    {0, 1, 55, 56, 57, 63, 64, 65},
    {4095, 4096, 4097, 4096 + 55, 4096 + 56, 4096 + 63, 4096 + 64, 4096 + 65, 1},
    {262176, 262176, 262176, 262176, 262176, 262176, 262176, 262176, 512, 513, 520, 575},
    {1000003, 0, 64, 120, 121},
    {262176, 262177, 262175, 262240, 262176, 262112, 5, 262176, 262176, 262176, 262176, 262176,
     262176},
};

TEST(Md5, ManyAtOnceEqualsOneAtATime) {
    for (size_t offset : {0u, 1u, 3u}) {
        for (const auto& mix : kLaneMixes) {
            std::vector<std::string> messages;
            std::string label;
            for (size_t k = 0; k < mix.size(); ++k) {
                // Each lane its own bytes: a mixed-up lane shows.
                std::string m = Pattern(mix[k] + offset);
                // The factor is odd, so the masks 0, 37, 74 and so on differ for every lane here,
                // and even messages of equal length have different digests.
                for (char& c : m) c = char(c ^ (k * 37));
                messages.push_back(m);
                label += std::to_string(mix[k]) + " ";
            }
            const std::vector<std::string> got = Many(messages, offset);
            ASSERT_EQ(got.size(), messages.size());
            for (size_t k = 0; k < messages.size(); ++k)
                EXPECT_EQ(got[k], Md5Hex(messages[k].substr(offset)))
                    << "lane " << k << " of " << label << "offset " << offset;
        }
    }
}

TEST(Md5Integration, ManyAtOnceMatchesMd5sum) {
    if (!TestSupport::RequireTool("md5sum")) return;
    std::string md5sum = TestSupport::FindTool("md5sum");
    TestSupport::TempDir dir;
    // Eight through the widest lanes there are, then four.
    const std::vector<size_t> lengths = {0,  1,       55,   56,   63,     64,
                                         65, 1000003, 4095, 4096, 262176, 262177};
    std::vector<std::string> messages;
    for (size_t n : lengths) messages.push_back(Pattern(n));
    const std::vector<std::string> got = Many(messages);
    // Checked against the outside tool rather than Md5Hex, so a mistake common to both ways of
    // hashing would still show.
    for (size_t k = 0; k < messages.size(); ++k) {
        std::string file = dir.Write("many" + std::to_string(k), messages[k]);
        Platform::RunResult r = Platform::Run({md5sum, "-b", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, 32), got[k]) << lengths[k];
    }
}

// The text form MD5-crypt gives its 16 bytes ("$1$salt$" and 22 characters).
std::string CryptText(const PasswordDigestRecord& r) {
    static const char* alphabet =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const uint8_t* d = r.digest;
    // The salt is exactly four bytes without a terminator, so its length is given.
    std::string out = "$1$" + std::string(reinterpret_cast<const char*>(r.salt), 4) + "$";
    // Writes n characters of six bits each, lowest bits first: put(1, 4) gives "/...".
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i, v >>= 6) out.push_back(alphabet[v & 63]);
    };
    // The byte order MD5-crypt prescribes. Five groups of three bytes give 20 characters, and byte
    // 11, left over, gives the last two.
    const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (const auto& g : groups) put(uint32_t(d[g[0]]) << 16 | uint32_t(d[g[1]]) << 8 | d[g[2]], 4);
    put(d[11], 2);
    return out;
}

TEST(Md5Integration, KeyedDigestMatchesPythonCrypt) {
    if (!TestSupport::RequireTool("python3")) return;
    std::string python = TestSupport::FindTool("python3");
    // Having python3 is not enough, as newer ones lack the module; importing it first turns that
    // into a skip instead of a failure.
    Platform::RunResult probe = Platform::Run({python, "-W", "ignore", "-c", "import crypt"});
    if (probe.status != 0) GTEST_SKIP() << "python3 has no crypt module (removed in 3.13)";

    // The passwords include an empty one, lengths 16 and 17 around the digest size, and 70 bytes,
    // more than one block.
    struct Case {
        std::string salt;
        std::string password;
    } cases[] = {
        {"abcd", ""},
        {"abcd", "a"},
        {"./9Z", "password"},
        {"salt", "exactly16bytes!!"},
        {"salt", "seventeen bytes!!"},
        {"Zz09", std::string(70, 'p')},
        {"q.w/", "tab\tand spaces"},
    };
    // Passwords go to python on standard input, one per line, with the salt.
    std::string input;
    // Neither salt nor password may contain a newline. Seven cases give 14 lines, and the final
    // newline adds an empty 15th element after the split, which the script leaves out with
    // len(lines) - 1.
    for (const auto& c : cases) input += c.salt + "\n" + c.password + "\n";
    const char* script =
        "import crypt, sys\n"
        "lines = sys.stdin.read().split('\\n')\n"
        "for i in range(0, len(lines) - 1, 2):\n"
        "    print(crypt.crypt(lines[i + 1], '$1$' + lines[i] + '$'))\n";
    Platform::RunOptions options;
    options.input = &input;
    Platform::RunResult r = Platform::Run({python, "-W", "ignore", "-c", script}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const auto& c : cases) {
        // Python prints one line per case in the same order; a missing line stops the test here.
        size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string expected = r.out.substr(at, end - at);
        at = end + 1;
        PasswordDigestRecord record{};
        // The salt must be in place before KeyedDigest, which reads it from the record and leaves
        // the digest in the same record.
        std::memcpy(record.salt, c.salt.data(), 4);
        Md5::KeyedDigest(record, reinterpret_cast<const uint8_t*>(c.password.data()),
                         c.password.size());
        EXPECT_EQ(CryptText(record), expected) << c.password;
    }
}

}  // namespace

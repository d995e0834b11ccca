// Writes "keyboard.kbd" from the readable key table (keymaps/keyboard.keys):
//   kbdgen TABLE OUTPUT
// Every line is checked; a bad line stops the build with its number.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/byte_order.h"

namespace {

// 16 bytes of name, 128 keys of seven 2-byte fields (1792), then a 4-byte dead key count and a
// 4-byte offset: 16 + 1792 + 8 = 1816.
constexpr uint32_t kRecord = 1816;

struct DeadKey {
    uint16_t character = 0;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
};

struct Layout {
    std::string name;
    // Keys the table does not mention stay 0 in all seven fields.
    uint16_t keys[128][7] = {};
    std::vector<DeadKey> dead;
};

// Accepts one quoted byte or a number up to 0xFFFF: '5' in quotes gives 53, a bare 5 gives 5. On
// failure out is left unchanged.
bool Value(const std::string& word, uint16_t& out) {
    if (word.size() == 3 && word[0] == '\'' && word[2] == '\'') {
        out = uint16_t(uint8_t(word[1]));
        return true;
    }
    try {
        size_t used = 0;
        // Base 0 lets the prefix decide, so 0x10 is 16 and 010 is 8. used exposes trailing
        // characters, as in 12z, and the catch handles words without digits or out of range.
        const unsigned long v = std::stoul(word, &used, 0);
        if (used != word.size() || v > 0xFFFF) return false;
        out = uint16_t(v);
        return true;
    } catch (...) {
        return false;
    }
}

// Returns 1 so that main can pass it on as the exit status.
int Fail(const std::string& table, int line, const char* why) {
    std::fprintf(stderr, "%s:%d: %s\n", table.c_str(), line, why);
    return 1;
}

}  // namespace

// The whole table is parsed before the output is opened, so a bad line leaves an existing output
// file untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kbdgen TABLE OUTPUT\n");
        return 2;
    }
    const std::string table = argv[1];
    std::ifstream in(table);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", table.c_str());
        return 1;
    }
    std::vector<Layout> layouts;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::istringstream words(text);
        std::string what;
        if (!(words >> what) || what[0] == '#') continue;
        if (what == "layout") {
            Layout l;
            if (!(words >> l.name) || l.name.size() > 8)
                return Fail(table, line, "bad layout name");
            // The key and dead lines that follow go to the layout added last.
            layouts.push_back(l);
            continue;
        }
        if (layouts.empty()) return Fail(table, line, "no layout yet");
        Layout& l = layouts.back();
        if (what == "key") {
            std::string w;
            uint16_t number;
            // The limit of 127 keeps the index inside keys. A second line for the same key
            // overwrites the first.
            if (!(words >> w) || !Value(w, number) || number > 127)
                return Fail(table, line, "bad key number");
            for (int f = 0; f < 7; ++f)
                if (!(words >> w) || !Value(w, l.keys[number][f]))
                    return Fail(table, line, "bad key field");
            if (words >> w) return Fail(table, line, "too many fields");
        } else if (what == "dead") {
            DeadKey d;
            std::string w;
            if (!(words >> w) || !Value(w, d.character)) return Fail(table, line, "bad dead key");
            while (words >> w) {
                // A pair such as 0x61:0xE1 is split into base 0x61 and composed 0xE1.
                const size_t colon = w.find(':');
                uint16_t base, composed;
                if (colon == std::string::npos || !Value(w.substr(0, colon), base) ||
                    !Value(w.substr(colon + 1), composed))
                    return Fail(table, line, "bad pair");
                d.pairs.emplace_back(base, composed);
            }
            if (l.dead.size() == 127) return Fail(table, line, "too many dead keys");
            l.dead.push_back(d);
        } else {
            return Fail(table, line, "unknown line");
        }
    }
    if (layouts.empty()) return Fail(table, line, "no layout");

    // Fixed records come first and dead key blocks are appended behind them all. With two layouts
    // the first block starts at 4 + 2 * 1816 = 3636.
    std::vector<uint8_t> out(4 + kRecord * layouts.size(), 0);
    Processor::Bytes::PutLe32(out.data(), uint32_t(layouts.size()));
    for (size_t i = 0; i < layouts.size(); ++i) {
        const Layout& l = layouts[i];
        // Taken anew for each layout, because the appends below can move the buffer; rec must not
        // be used after them.
        uint8_t* rec = out.data() + 4 + kRecord * i;
        // Eight characters fill the 16 bytes with no terminator; a shorter name is followed by
        // zeros.
        for (size_t c = 0; c < l.name.size(); ++c)
            Processor::Bytes::PutLe16(rec + 2 * c, uint16_t(uint8_t(l.name[c])));
        for (int k = 0; k < 128; ++k)
            for (int f = 0; f < 7; ++f)
                Processor::Bytes::PutLe16(rec + 16 + 14 * k + 2 * f, l.keys[k][f]);
        Processor::Bytes::PutLe32(rec + 1808, uint32_t(l.dead.size()));
        // Offset from the start of the file, taken before this layout's blocks are appended; 0
        // means there are none.
        Processor::Bytes::PutLe32(rec + 1812, l.dead.empty() ? 0 : uint32_t(out.size()));
        for (const DeadKey& d : l.dead) {
            // The block size counts its own 12-byte header, so two pairs give 20.
            Processor::Bytes::AppendLe32(out, uint32_t(12 + 4 * d.pairs.size()));
            Processor::Bytes::AppendLe16(out, d.character);
            Processor::Bytes::AppendLe16(out, 0);
            Processor::Bytes::AppendLe32(out, uint32_t(d.pairs.size()));
            for (const auto& p : d.pairs) {
                Processor::Bytes::AppendLe16(out, p.first);
                Processor::Bytes::AppendLe16(out, p.second);
            }
        }
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    // fclose is checked too, since buffered data may fail to reach the disk only then.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}

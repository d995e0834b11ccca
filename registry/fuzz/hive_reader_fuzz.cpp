// A registry hive read as the offline registry code reads one: the base
// block and bins at the open, then every key and value of the tree, then a
// few changes made in memory. The input is the hive file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "registry/file_reg.h"

namespace {

volatile uint32_t g_sink = 0;

// Keys are visited to a bounded depth and number: a hostile hive can name
// a key as its own subkey.
void Walk(const Registry::file_reg& key, uint32_t depth, uint32_t& budget) {
    if (depth > 16 || budget == 0) return;
    --budget;
    g_sink = g_sink + uint32_t(key.key_name().size());
    uint32_t values = key.value_count();
    for (uint32_t i = 0; i < values && i < 64; ++i) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (key.value_data(i, type, data)) g_sink = g_sink + uint32_t(data.size()) + type;
        std::u16string name = key.value_name(i);
        g_sink = g_sink + key.get_dword(name, 0) + uint32_t(key.get_string(name, u"").size());
    }
    uint32_t subkeys = key.subkey_count();
    for (uint32_t i = 0; i < subkeys && i < 64 && budget; ++i) {
        std::unique_ptr<Registry::file_reg> sub = key.open_key(key.subkey_name(i));
        if (sub) Walk(*sub, depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> image(data, data + size);
    std::unique_ptr<Registry::file_reg> root = Registry::file_reg::OpenImage(image, false);
    if (!root) return 0;
    uint32_t budget = 512;
    Walk(*root, 0, budget);
    // Changes stay in memory: there is no file behind an image.
    root->set_dword(u"fuzz", 1);
    std::unique_ptr<Registry::file_reg> made = root->create_key(u"A\\B");
    if (made) made->set_string(u"s", u"text");
    root->delete_value(u"fuzz");
    if (root->subkey_count()) root->delete_key(root->subkey_name(0));
    return 0;
}

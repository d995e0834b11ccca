// Boot manager stores ("Boot\BCD") of the tests, written from the format by
// the test kit's hive builder: objects with a loader path, an OS device
// record and a system root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/flitback/tests/test_hive.h"
#include "testkit/hive_builder.h"

namespace FlitbackTest {

// A device record: kind 6 (partition by byte offset) or 2 (by number), MBR
// partition style.
inline std::string BcdDevice(uint32_t kind, uint64_t place) {
    std::string d(88, '\0');
    auto put = [&](size_t at, uint64_t v, int width) {
        for (int i = 0; i < width; ++i) d[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
    };
    put(0x10, kind, 4);
    put(0x18, 0x48, 4);
    put(0x20, place, 8);
    put(0x34, 1, 4);
    put(0x38, 0x12345678, 4);
    return d;
}

struct BcdObject {
    std::string id;
    std::string application;  // 0x12000002
    std::string device;       // 0x21000001
    std::string root;         // 0x22000002
};

inline std::string BcdText(const std::string& s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

// The hive file's bytes.
inline std::string Bcd(const std::vector<BcdObject>& objects) {
    TestSupport::HiveKeySpec root{"ROOT", {}, {}};
    TestSupport::HiveKeySpec list{"Objects", {}, {}};
    auto element = [](const std::string& type, uint32_t kind, const std::string& data) {
        return TestSupport::HiveKeySpec{type, {{"Element", kind, data}}, {}};
    };
    for (const BcdObject& o : objects) {
        TestSupport::HiveKeySpec elements{"Elements", {}, {}};
        elements.subkeys.push_back(element("12000002", 1, BcdText(o.application)));
        elements.subkeys.push_back(element("21000001", 3, o.device));
        elements.subkeys.push_back(element("22000002", 1, BcdText(o.root)));
        list.subkeys.push_back({o.id, {}, {elements}});
    }
    root.subkeys.push_back(list);
    return TestSupport::BuildHive(root);
}

// The same objects as keys and values for hivexregedit --merge (MakeHive).
inline Tree BcdTree(const std::vector<BcdObject>& objects) {
    Tree tree;
    for (const BcdObject& o : objects) {
        const std::string elements = "Objects\\" + o.id + "\\Elements\\";
        tree[elements + "12000002"] = {{"Element", 1, BcdText(o.application)}};
        tree[elements + "21000001"] = {{"Element", 3, o.device}};
        tree[elements + "22000002"] = {{"Element", 1, BcdText(o.root)}};
    }
    return tree;
}

}  // namespace FlitbackTest

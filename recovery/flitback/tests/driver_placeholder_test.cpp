// Which driver images the installer refuses: the placeholders the build puts
// in tessar's resource archive, any image holding their marker, and an
// empty one; a driver (an executable image, or the tests' stand-in texts)
// is taken.
#include "recovery/flitback/driver_placeholder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/flitback/tests/resource_drivers.h"

namespace {

Flitback::MemoryBlock Block(const std::string& bytes) {
    return {bytes.data(), bytes.size()};
}

TEST(FlitbackPlaceholderDrivers, TheResourceArchiveCarriesOnlyPlaceholders) {
    const std::vector<std::string> images = FlitbackTest::ResourceDriverImages();
    ASSERT_EQ(images.size(), 3u) << "tessar.dat beside " TESSAR_PROGRAM_BESIDE_ARCHIVE;
    for (const std::string& image : images) {
        EXPECT_TRUE(Flitback::IsPlaceholderDriver(Block(image))) << image;
        EXPECT_EQ(image.rfind(Flitback::kPlaceholderDriverMarker, 0), 0u)
            << "the build writes the marker first: " << image;
    }
    const Flitback::DriverImages drivers = {Block(images[0]), Block(images[1]), Block(images[2])};
    EXPECT_TRUE(Flitback::AnyPlaceholderDriver(drivers));
}

TEST(FlitbackPlaceholderDrivers, ImagesJudged) {
    const std::string marker = Flitback::kPlaceholderDriverMarker;
    std::string pe(4096, '\0');
    pe.replace(0, 2, "MZ");
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    std::string almost = marker;
    almost.back() = char(almost.back() ^ 0x20);
    const struct {
        const char* what;
        std::string image;
        bool placeholder;
    } cases[] = {
        {"empty", "", true},
        {"the marker alone", marker, true},
        {"the marker first", marker + "\nanything", true},
        {"the marker inside", pe + marker + pe, true},
        {"the marker at the end", pe + marker, true},
        {"an executable image", pe, false},
        {"a stand-in text", "driver for 2000 and later", false},
        {"the marker cut short", marker.substr(0, marker.size() - 1), false},
        {"the marker with one letter changed", almost + pe, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Flitback::IsPlaceholderDriver(Block(c.image)), c.placeholder);
        const std::string driver = "driver";
        // Any one of the three variants refuses the set.
        EXPECT_EQ(Flitback::AnyPlaceholderDriver({Block(c.image), Block(driver), Block(driver)}),
                  c.placeholder);
        EXPECT_EQ(Flitback::AnyPlaceholderDriver({Block(driver), Block(c.image), Block(driver)}),
                  c.placeholder);
        EXPECT_EQ(Flitback::AnyPlaceholderDriver({Block(driver), Block(driver), Block(c.image)}),
                  c.placeholder);
    }
    EXPECT_TRUE(Flitback::IsPlaceholderDriver({nullptr, 0}));
}

}  // namespace

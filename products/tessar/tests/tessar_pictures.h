// The stand-in's pictures judged against their references byte for byte
// (the encoder is deterministic). With TESSAR_KEEP_PICTURES set, the
// picture taken is also left beside the references as new_NAME.png, to be
// looked at before it is kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace TessarPictures {

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// shot: the picture the stand-in took; name: the reference it must equal.
inline void ExpectMatchesReference(const std::string& shot, const std::string& name) {
    const std::string got = FileBytes(shot);
    ASSERT_FALSE(got.empty()) << name << " was not taken";
    const std::string want = FileBytes(std::string(TESSAR_REFERENCE_DIR) + "/" + name + ".png");
    if (std::getenv("TESSAR_KEEP_PICTURES"))
        std::ofstream(std::string(TESSAR_REFERENCE_DIR) + "/new_" + name + ".png", std::ios::binary)
            << got;
    EXPECT_TRUE(got == want) << name << " differs from its reference";
}

}  // namespace TessarPictures

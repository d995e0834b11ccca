// Shared pieces of the registry tests: hives as files of a temporary folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "registry/file_reg.h"
#include "testkit/hive_builder.h"
#include "testkit/temp_dir.h"

namespace RegistryTest {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

// A hive file "hive" in a folder of its own, opened through the file layer.
struct HiveFile {
    TestSupport::TempDir tmp;
    std::string path = tmp.File("hive");
    std::unique_ptr<posix_dir> dir = std::make_unique<posix_dir>(tmp.Path());

    explicit HiveFile(const std::string& bytes) { WriteBytes(path, bytes); }
    std::unique_ptr<Registry::file_reg> Open(bool read_only, std::string* why = nullptr) {
        return Registry::file_reg::Open(dir.get(), u"hive", read_only, why);
    }
    std::string Bytes() const { return ReadBytes(path); }
};

}  // namespace RegistryTest

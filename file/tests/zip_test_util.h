// Fixtures of the ZIP tests: archives made by Info-ZIP zip and Python's
// zipfile, and small readers over our own directory interfaces.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "file/tests/test_util.h"
#include "file/zip_file.h"

namespace filetest {

// The tools that make and judge the archives of the zip tests.
inline const std::vector<std::string> kZipTools = {"zip", "unzip", "python3"};

// Runs Python with zipfile imported; the script sees the archive path as A
// and the remaining arguments as sys.argv[2:].
inline Platform::RunResult PyZip(const std::string& archive, const std::string& body,
                                 const std::vector<std::string>& args = {}) {
    std::string script = "import sys, zipfile, struct, zlib\nA = sys.argv[1]\n" + body;
    std::vector<std::string> all{archive};
    all.insert(all.end(), args.begin(), args.end());
    return Python(script, all);
}

// Reads a whole member through the reader, in pieces of the given size.
inline std::string ReadMember(i_dir* dir, const char16_t* name, uint32_t piece = 65536,
                              uint32_t* error = nullptr) {
    std::unique_ptr<si_file> f(dir->OpenFile(name, false));
    if (!f) {
        if (error) *error = dir->ErrorCode();
        return std::string();
    }
    std::string out;
    std::vector<char> buffer(piece);
    for (;;) {
        uint32_t count = 0;
        f->Read(buffer.data(), piece, count);
        if (f->Failed() || count == 0) break;
        out.append(buffer.data(), count);
    }
    if (error) *error = f->ErrorCode();
    return out;
}

// Compares two byte strings without printing them whole.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                         << ", first difference at byte " << i;
}

inline std::vector<std::u16string> ListNames(i_dir* dir) {
    std::vector<std::u16string> names;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    for (; it && it->Succeeded(); it->Next()) names.emplace_back(it->GetName());
    return names;
}

// A ZIP archive file opened through a local directory.
struct OpenZip {
    std::unique_ptr<posix_dir> dir;
    std::unique_ptr<rio_file> file;
    std::unique_ptr<zip_file> zip;

    explicit OpenZip(const std::string& path) {
        size_t slash = path.rfind('/');
        dir.reset(new posix_dir(path.substr(0, slash)));
        std::u16string name(path.begin() + long(slash) + 1, path.end());
        file.reset(dir->OpenFileReadWrite(name.c_str(), false));
        if (file) zip.reset(new zip_file(file.get()));
    }
    ~OpenZip() {
        zip.reset();
        file.reset();
    }
};

}  // namespace filetest

// The driver images as the program's resource archive carries them: the
// members named by tessar.xml ("flitback_driver_name", "..._nt_...",
// "..._x64_...") read from the tessar.dat the build makes, through the same
// archive lookup as the program's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/resource_archive.h"

namespace FlitbackTest {

// The three images (2000 and later, NT 4, 64-bit); an empty list when the
// archive or a member cannot be read.
inline std::vector<std::string> ResourceDriverImages() {
    const std::u16string program(u"" TESSAR_PROGRAM_BESIDE_ARCHIVE);
    OpenedArchive opened = OpenProgramArchive(program.c_str());
    std::unique_ptr<ri_file> file(opened.file);
    std::unique_ptr<zip_file> archive(opened.archive);
    std::vector<std::string> images;
    if (!archive) return images;
    for (const char16_t* name : {u"flitdrv.sys", u"flitdrnt.sys", u"flitdr64.sys"}) {
        std::unique_ptr<si_file> member(archive->OpenFile(name, false));
        archive->ResetError();
        if (!member) return {};
        const int64_t size = member->GetSize();
        if (member->Failed() || size <= 0 || size > (int64_t(1) << 20)) return {};
        std::string bytes(size_t(size), '\0');
        i_file::ReadExact(member.get(), bytes.data(), uint32_t(size));
        if (member->Failed()) return {};
        images.push_back(std::move(bytes));
    }
    return images;
}

}  // namespace FlitbackTest

// Reading every regular file below a driver folder, for the benchmarks that
// time a file-system driver's reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/dir.h"

namespace BenchSupport {

// Bytes of file data read below dir, in reads of buffer's size.
inline uint64_t ReadTree(rio_dir* dir, std::vector<char>& buffer) {
    uint64_t bytes = 0;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        if (it->GetType() == FileType::Directory) {
            std::unique_ptr<rio_dir> sub(static_cast<rio_dir*>(dir->OpenDirectory(it->GetName())));
            if (sub) bytes += ReadTree(sub.get(), buffer);
        } else if (it->GetType() == FileType::Regular) {
            std::unique_ptr<si_file> f(dir->OpenFile(it->GetName(), false));
            for (; f;) {
                uint32_t n = 0;
                f->Read(buffer.data(), uint32_t(buffer.size()), n);
                if (n == 0 || f->Failed()) break;
                bytes += n;
            }
        }
    }
    return bytes;
}

}  // namespace BenchSupport

// Streams of the tests: a memory file holding given bytes, and one that
// refuses to move back.
#pragma once

#include <memory>
#include <string>

#include "file/memory_file.h"
#include "processor/errors_runtime.h"

namespace MigrendTest {

inline std::unique_ptr<rio_file> MemoryStream(const std::string& bytes) {
    std::unique_ptr<rio_file> file(create_memory_file());
    uint32_t count = 0;
    file->Write(bytes.data(), uint32_t(bytes.size()), count);
    file->SeekSet(0);
    return file;
}

// Reads like a memory file, but a move back by a relative amount fails.
class NoBackStream : public ri_file {
public:
    explicit NoBackStream(const std::string& bytes) : inner_(MemoryStream(bytes)) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        inner_->Read(buffer, size, count);
    }
    int64_t SeekSet(int64_t position) override { return inner_->SeekSet(position); }
    int64_t SeekCurrent(int64_t delta) override {
        if (delta < 0) {
            RecordError(0, Processor::Err::SeekError);
            return 0;
        }
        return inner_->SeekCurrent(delta);
    }
    int64_t SeekEnd(int64_t delta) override { return inner_->SeekEnd(delta); }

private:
    std::unique_ptr<rio_file> inner_;
};

// The 8-bit text as UTF-16 little-endian after the bytes FF FE.
inline std::string Utf16File(const std::string& latin1) {
    std::string out = "\xFF\xFE";
    for (char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace MigrendTest

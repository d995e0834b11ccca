#pragma once

#include <cstdint>
#include <mutex>

#include "file/file_object.h"

namespace Archive {

// One archive file shared by several workers (the check's, the restore's):
// each view keeps its own position, and every read is one seek and read of
// the file under a lock.
class SharedView final : public ri_file {
public:
    SharedView(ri_file* file, std::mutex* lock) : file_(file), lock_(lock) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        std::lock_guard<std::mutex> guard(*lock_);
        file_->SeekSet(position_);
        if (file_->Succeeded()) file_->Read(buffer, size, count);
        if (file_->Failed()) SetError(file_->TakeError());
        position_ += int64_t(count);
    }
    int64_t SeekSet(int64_t position) override { return position_ = position; }
    int64_t SeekCurrent(int64_t delta) override { return position_ += delta; }
    int64_t SeekEnd(int64_t delta) override { return position_ = GetSize() + delta; }
    int64_t GetSize() override {
        std::lock_guard<std::mutex> guard(*lock_);
        const int64_t size = file_->GetSize();
        if (file_->Failed()) SetError(file_->TakeError());
        return size;
    }
    // Volume requests answer about the volume at the position.
    void Control(control_message* message) override {
        std::lock_guard<std::mutex> guard(*lock_);
        file_->SeekSet(position_);
        file_->Control(message);
        if (file_->Failed()) SetError(file_->TakeError());
    }

private:
    ri_file* file_;
    std::mutex* lock_;
    int64_t position_ = 0;
};

}  // namespace Archive

// The archive stream as the image reader sees it: the inner stream, with
// byte ranges read once ahead and served from memory afterwards. A reader
// reads each stream's tail (at the end of its data) before the data; on
// an archive split over removable media the tails lie on the last medium,
// so reading them all while that medium is in spares the person a change
// of media for every stream.
//
// Rules:
// - A read that lies wholly inside a kept range never reaches the inner
//   stream; any other read goes there at the stream's position.
// - The inner stream's failures become this stream's (taken from it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "file/file_object.h"

namespace resizer {

class TailCacheFile : public ri_file {
public:
    explicit TailCacheFile(std::unique_ptr<ri_file> inner);
    ~TailCacheFile() override;

    // Reads [position, position + size) from the inner stream and keeps
    // it; the error of the read when it fails (nothing is kept then).
    Common::Error Keep(uint64_t position, uint32_t size);
    bool Kept(uint64_t position, uint32_t size) const;

    void Read(void* buffer, uint32_t size, uint32_t& count) override;
    int64_t GetSize() override;
    int64_t SeekSet(int64_t position) override;
    int64_t SeekCurrent(int64_t delta) override;
    int64_t SeekEnd(int64_t delta) override;
    void Control(control_message* message) override;
    void LockShared(int64_t offset, int64_t length, bool wait) override;
    void Unlock(int64_t offset, int64_t length) override;

private:
    const std::vector<uint8_t>* Covering(uint64_t position, uint32_t size, uint64_t& start) const;
    // Moves a failure of the inner stream here; true when there was one.
    bool TakeInner();

    std::unique_ptr<ri_file> inner_;
    int64_t position_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> kept_;
};

}  // namespace resizer

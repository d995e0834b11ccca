// Media for the stream wrapper's and the pipeline's tests: a scripted
// medium whose answers a test sets, over a real stream (a file, /dev/full)
// or over a sector device (an error-simulation disk).
#pragma once

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/control_codes.h"
#include "file/posix_file.h"
#include "processor/errors_runtime.h"
#include "processor/mutex.h"
#include "storage/simple_disk.h"

namespace ImageTest {

// A real file opened for writing (created or truncated), or a device node.
inline std::unique_ptr<o_file> OpenForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<posix_file>(fd);
}

// Writes through to an inner stream (none: bytes vanish) and answers the
// control codes as told. The inner stream's errors show as the medium's.
class ScriptedMedium : public o_file {
public:
    struct Script {
        // "WPAD": zero bytes to add up to this alignment of the bytes
        // written so far (0: none), or a fixed count; the error given with
        // the answer (0: none).
        uint32_t pad_alignment = 0;
        uint32_t pad_fixed = 0;
        uint32_t pad_error = 0;
        uint32_t lock_error = 0;  // "SWLK" answer (0: accepted)
        // Accept at most this many bytes of one write (without an error).
        uint32_t accept_limit = UINT32_MAX;
        // Fail the n-th write (counted from 1; 0 never) with this error.
        uint32_t fail_write = 0;
        uint32_t write_error = 0;
        uint32_t flush_error = 0;
    };

    ScriptedMedium(Script script, std::unique_ptr<o_file> inner = nullptr)
        : script_(script), inner_(std::move(inner)) {}

    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        ++writes;
        if (Failed()) return;
        if (script_.fail_write && writes == script_.fail_write) {
            RecordError(COMMON_HERE, script_.write_error);
            return;
        }
        uint32_t n = std::min(size, script_.accept_limit);
        Pass(buffer, n, count);
    }
    void Flush() override {
        ++flushes;
        if (script_.flush_error) RecordError(COMMON_HERE, script_.flush_error);
        if (inner_) inner_->Flush();
        if (inner_ && inner_->Failed()) SetError(inner_->TakeError());
    }
    void Control(control_message* message) override {
        if (message->tag == ControlTag::WritePadding) {
            ++pads;
            auto* m = static_cast<WritePaddingMessage*>(message);
            uint32_t n = script_.pad_fixed;
            if (script_.pad_alignment && bytes % script_.pad_alignment)
                n = script_.pad_alignment - uint32_t(bytes % script_.pad_alignment);
            std::vector<uint8_t> zeros(n, 0);
            uint32_t done = 0;
            if (n) Pass(zeros.data(), n, done);
            m->written = done;
            if (script_.pad_error) RecordError(COMMON_HERE, script_.pad_error);
        } else if (message->tag == ControlTag::WriteLock) {
            auto* m = static_cast<WriteLockMessage*>(message);
            lock_messages.push_back(m->mutex);
            if (script_.lock_error) RecordError(COMMON_HERE, script_.lock_error);
        } else {
            o_file::Control(message);
        }
    }
    ~ScriptedMedium() override { *destroyed = true; }

    uint32_t writes = 0, flushes = 0, pads = 0;
    uint64_t bytes = 0;
    std::vector<Processor::Mutex*> lock_messages;
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);

private:
    void Pass(const void* buffer, uint32_t n, uint32_t& count) {
        if (inner_) {
            inner_->Write(buffer, n, count);
            if (inner_->Failed()) SetError(inner_->TakeError());
        } else {
            count = n;
        }
        bytes += count;
    }

    Script script_;
    std::unique_ptr<o_file> inner_;
};

// A stream onto a sector device from sector 0, in whole sectors (the
// tests write whole sectors); a failed transfer is the stream's error.
class DiskStream : public o_file {
public:
    explicit DiskStream(Fdisk::SimpleDisk* disk) : disk_(disk) {}
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        const uint32_t s = disk_->SectorSize();
        if (size % s) {
            RecordError(COMMON_HERE, Processor::Err::WriteError);
            return;
        }
        Common::Error e = disk_->Write(sector_, buffer, size / s);
        if (e.Failed()) {
            SetError(e);
            return;
        }
        sector_ += size / s;
        count = size;
    }

private:
    Fdisk::SimpleDisk* disk_;
    uint64_t sector_ = 0;
};

}  // namespace ImageTest

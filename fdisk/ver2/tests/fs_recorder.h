// A stand-in for the file-system processors of the image engine, which do
// not exist yet: it records every request with what it was given, answers
// with the result the test sets, and reports the file-system type the test
// chooses. It fills the processors' slot for its lifetime.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fdisk/ver2/fs_processors.h"

namespace TestSupport {

// The kit speaks the partition manager's own names.
using namespace Fdisk;

class RecordingProcessors final : public FileSystemProcessors {
public:
    struct Call {
        uint32_t request;
        PartitionParameters partition;
        std::optional<CreationParameters> creation;
        std::string merge_dir;  // the text the creation referred to, as UTF-8
    };

    RecordingProcessors() : previous_(SetFileSystemProcessors(this)) {}
    ~RecordingProcessors() override { SetFileSystemProcessors(previous_); }

    Common::Error Run(uint32_t request, PartitionParameters& partition,
                      const CreationParameters* creation) override {
        Call call{request, partition, std::nullopt, {}};
        if (creation) {
            call.creation = *creation;
            if (creation->merge_dir_name) creation->merge_dir_name->toUTF8String(call.merge_dir);
        }
        calls.push_back(call);
        if (request == kFsBasicQuery) partition.type = found;
        if (request == kFsBasicQuery && probe_result) return *probe_result;
        if (request == kFsCreate && create_result) return *create_result;
        return Common::Error();
    }

    size_t Count(uint32_t request) const {
        size_t n = 0;
        for (const Call& c : calls) n += c.request == request;
        return n;
    }
    const Call* Last(uint32_t request) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->request == request) return &*it;
        return nullptr;
    }

    fs_type found = fs_none;
    std::optional<Common::Error> probe_result;
    std::optional<Common::Error> create_result;
    std::vector<Call> calls;

private:
    FileSystemProcessors* previous_;
};

}  // namespace TestSupport

#include "recovery/flitback/file_copy.h"

#include <memory>
#include <new>

#include "file/dir.h"
#include "processor/errors_runtime.h"

namespace Flitback {

namespace {
constexpr uint32_t kStep = 1024 * 1024;

Common::Error LastError(const file_object& dir, uint32_t fallback) {
    return dir.Failed() ? dir.Error() : Common::Error(COMMON_HERE, fallback);
}
}  // namespace

Common::Error CopyFileBetweenDirectories(i_dir* source, const char16_t* source_name, o_dir* target,
                                         const char16_t* target_name) {
    if (!source || !target) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    std::unique_ptr<si_file> in(source->OpenFile(source_name, false));
    if (!in) return LastError(*source, Processor::Err::OpenError);
    std::unique_ptr<ro_file> out(target->OpenFileForWrite(target_name, false));
    if (!out) {
        target->ResetError();
        out.reset(target->CreateFile(target_name, false, nullptr));
    }
    if (!out) return LastError(*target, Processor::Err::CreateError);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStep]);
    if (!buffer) return Common::Error(COMMON_HERE, Processor::Err::OutOfMemory);

    out->SeekSet(0);
    uint64_t copied = 0;
    uint32_t got = kStep;
    while (got == kStep && in->Succeeded() && out->Succeeded()) {
        got = 0;
        in->Read(buffer.get(), kStep, got);
        if (in->Failed()) break;
        if (got) o_file::WriteExact(out.get(), buffer.get(), got);
        if (out->Succeeded()) copied += got;
    }
    if (in->Failed()) return in->Error();
    if (out->Succeeded()) out->SetSize(int64_t(copied));
    if (out->Succeeded()) out->Flush();
    return out->Error();
}

}  // namespace Flitback

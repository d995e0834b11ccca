#include "file/file_object.h"

using namespace Processor;

file_object::~file_object() = default;
i_file::~i_file() = default;
o_file::~o_file() = default;
sized_file::~sized_file() = default;

void file_object::Control(control_message*) {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

Common::Error file_object::TakeError() noexcept {
    Common::Error taken(std::move(error_));
    error_.Reset();
    return taken;
}

void file_object::RecordError(uint64_t where, uint32_t number) {
    error_ = Common::MakeErrorRecord(where, number);
}

void file_object::RecordFirstError(uint64_t where, uint32_t number) {
    if (!error_.Failed()) error_ = Common::MakeErrorRecord(where, number);
}

void i_file::ReadExact(i_file* stream, void* buffer, uint32_t size) {
    uint32_t count = 0;
    stream->Read(buffer, size, count);
    if (stream->Succeeded() && count != size) stream->RecordError(COMMON_HERE, Err::EndOfFile);
}

void o_file::WriteExact(o_file* stream, const void* buffer, uint32_t size) {
    uint32_t count = 0;
    stream->Write(buffer, size, count);
    if (stream->Succeeded() && count != size) stream->RecordError(COMMON_HERE, Err::DiskFull);
}

int64_t raccess_file::GetSize() {
    int64_t here = SeekCurrent(0);
    int64_t size = SeekEnd(0);
    SeekSet(here);
    return size;
}

void raccess_file::Unlock(int64_t, int64_t) {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

void ri_file::LockShared(int64_t, int64_t, bool) {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

void ro_file::LockExclusive(int64_t, int64_t, bool) {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

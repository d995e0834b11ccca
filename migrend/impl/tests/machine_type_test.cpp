// The machine type of a target from bare executable headers of its
// ntdll.dll, and the memory copy of a stream.
#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/machine_type.h"
#include "migrend/impl/memory_copy.h"
#include "migrend/impl/tests/stream_support.h"
#include "migrend/impl/tests/target_support.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

namespace Migrend {
namespace {

using namespace MigrendTest;

// A DOS header with its PE offset, then at that offset the signature and a
// file header naming the machine.
std::string PeHeaders(uint16_t machine, uint32_t pe_offset, bool cut_after_dos = false) {
    std::string b(64, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b.replace(60, 4, Dword(pe_offset));
    if (cut_after_dos) return b;
    b.resize(pe_offset, '\0');
    b += std::string("PE\0\0", 4);
    b += char(machine & 0xFF);
    b += char(machine >> 8);
    b += std::string(18, '\0');
    return b;
}

uint32_t ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

TEST(MachineTypeTest, TheMachineFieldGivesTheTypeAndAnUnreadableFileFails) {
    struct Case {
        std::string dll;  // "" writes no file
        uint32_t type;    // expected type, or
        uint32_t error;   // the error thrown
    } cases[] = {
        {PeHeaders(0x8664, 0x80), MachineType::X64, 0},
        {PeHeaders(0x014C, 0xE8), MachineType::X86, 0},
        {PeHeaders(0x0200, 0x100), MachineType::Itanium, 0},
        {PeHeaders(0x01C4, 0x80), MachineType::Other, 0},  // ARM: readable, another machine
        {PeHeaders(0x8664, 0x4000, true), 0, Err::MachineTypeUnreadable},  // PE offset past the end
        {"MZ", 0, Err::MachineTypeUnreadable},
        {std::string(200, 'x'), 0, Err::MachineTypeUnreadable},
        {"", 0, Err::MachineTypeUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TreeSpec spec;
        spec.system32 = "system32";
        if (!c.dll.empty()) spec.files["WINDOWS/system32/NTDLL.DLL"] = c.dll;
        LocalTarget target(spec);
        auto root = target.Root();
        auto windows = target.Windows();
        uint32_t type = 99;
        EXPECT_EQ(ErrorOf([&] { type = GetWindowsMachineType(windows.get()); }), c.error);
        EXPECT_EQ(ErrorOf([&] { type = GetTargetMachineType(root.get(), u"windows"); }), c.error);
        if (!c.error) {
            EXPECT_EQ(type, c.type);
        }
        EXPECT_FALSE(windows->Failed());
    }
}

TEST(MachineTypeTest, AWindowsFolderMissingOrOutsideTheRootFails) {
    TreeSpec spec;
    spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x014C, 0x80);
    LocalTarget target(spec);
    WriteFileBytes(target.tmp.Path() + "/Other/System32/ntdll.dll", PeHeaders(0x8664, 0x80));
    auto root = target.Root();
    for (const char16_t* name : {u"WINNT", u"..\\Other", u"../Other", u""})
        EXPECT_EQ(ErrorOf([&] { GetTargetMachineType(root.get(), name); }),
                  Err::MachineTypeUnreadable);
    EXPECT_EQ(GetTargetMachineType(root.get(), u"WINDOWS"), MachineType::X86);
}

// A stream that reports one size and delivers less, or fails on a read.
class ShortStream : public si_file {
public:
    ShortStream(std::string bytes, int64_t size, bool fail)
        : bytes_(std::move(bytes)), size_(size), fail_(fail) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        if (fail_ && at_ > 0) {
            RecordError(0, Processor::Err::ReadError);
            return;
        }
        count = uint32_t(std::min<size_t>(size, bytes_.size() - at_));
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
    }
    void Rewind() override { at_ = 0; }
    int64_t GetSize() override { return size_; }

private:
    std::string bytes_;
    int64_t size_;
    bool fail_;
    size_t at_ = 0;
};

TEST(MemoryCopyTest, ACopyHoldsTheWholeStreamOrFails) {
    std::string data(100000, 'q');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    {
        auto source = MemoryStream(data);
        auto copy = MakeRandomAccessCopy(source.get());
        ASSERT_EQ(copy->GetSize(), int64_t(data.size()));
        std::string back(data.size(), '\0');
        uint32_t count = 0;
        copy->Read(back.data(), uint32_t(back.size()), count);
        EXPECT_EQ(count, data.size());
        EXPECT_TRUE(back == data);
    }
    struct Case {
        int64_t size;
        bool fail;
        uint32_t error;
    } cases[] = {
        {200000, false, Processor::Err::EndOfFile},  // shorter than it said
        {100000, true, Processor::Err::ReadError},   // a read fails half-way
        {int64_t(kMemoryCopyLimit) + 1, false, Processor::Err::NotSupported},
        {-1, false, Processor::Err::NotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ShortStream source(data, c.size, c.fail);
        EXPECT_EQ(ErrorOf([&] { MakeRandomAccessCopy(&source); }), c.error);
    }
}

TEST(MemoryCopyTest, PositionsStayInsideTheCopyIn64Bits) {
    auto source = MemoryStream("0123456789");
    auto copy = MakeRandomAccessCopy(source.get());
    char b[16];
    uint32_t count = 0;
    EXPECT_EQ(copy->SeekEnd(3), 7);
    copy->Read(b, 10, count);
    EXPECT_EQ(count, 3u);
    copy->Read(b, 10, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(copy->SeekSet(4), 4);
    EXPECT_EQ(copy->SeekCurrent(-100), 0);
    EXPECT_EQ(copy->SeekEnd(100), 0);
    // Offsets beyond 32 bits stop at the end, never wrap to a small position.
    EXPECT_EQ(copy->SeekSet(int64_t(1) << 32), 10);
    EXPECT_EQ(copy->SeekSet(0), 0);
    EXPECT_EQ(copy->SeekCurrent((int64_t(1) << 32) + 2), 10);
    EXPECT_EQ(copy->SeekCurrent(-(int64_t(1) << 32)), 0);
    EXPECT_EQ(copy->SeekCurrent(INT64_MIN), 0);
}

}  // namespace
}  // namespace Migrend

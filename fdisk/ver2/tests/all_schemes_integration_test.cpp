// Disks made by the outside tools, in layouts and damages of their own, read
// by a computer with every scheme driver registered, as the programs read
// them: every disk stays in the head layer with what the tools see on it, a
// damaged table refuses every change without a byte written, and a GPT
// commit that fails at any of its writes leaves one whole copy, old or new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/gpt/tests/table_tests.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/hd_interface.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/ps_manager.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_drivers.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"

namespace {

using namespace Fdisk;
using namespace TestSupport;

constexpr uint64_t kMiB = 1024 * 1024;

// Every scheme driver for the test's life; the registrations of before
// come back afterwards.
struct AllDrivers {
    AllDrivers() {
        for (const char* scheme : kSchemeOrder)
            before.push_back(RegisterSchemeDriver(scheme, nullptr));
        RegisterAllSchemeDrivers();
    }
    ~AllDrivers() {
        for (size_t i = 0; i < kSchemeCount; ++i)
            RegisterSchemeDriver(kSchemeOrder[i], std::move(before[i]));
    }
    std::vector<DriverMaker> before;
};

// A partition as a tool or the head layer shows it.
struct Part {
    uint64_t start = 0;
    uint64_t size = 0;
    friend bool operator==(const Part&, const Part&) = default;
    friend bool operator<(const Part& a, const Part& b) { return a.start < b.start; }
};
std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << "{" << p.start << ", " << p.size << "}";
}
using Parts = std::vector<Part>;

// ---- fixtures

void MakeFile(const std::string& path, uint64_t bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, bytes);
}

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f) << path;
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f) << path;
}

std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> b(4);
    Processor::Bytes::PutLe32(b.data(), v);
    return b;
}

void RunOk(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
}

// The offset of a field of MBR entry `slot`.
constexpr uint64_t Entry(int slot, uint64_t field) {
    return 446 + 16 * uint64_t(slot) + field;
}

// ---- what the tools read

Parts SfdiskParts(const std::string& image, uint32_t sector_size = 512) {
    Parts out;
    for (const DumpRow& r : SfdiskDump(image, sector_size)) out.push_back({r.start, r.size});
    std::sort(out.begin(), out.end());
    return out;
}

Parts SgdiskParts(const std::string& image) {
    const Platform::RunResult r = RunTool({"sgdisk", "-p", image});
    EXPECT_EQ(r.status, 0) << r.err;
    Parts out;
    std::istringstream in(r.out);
    static const std::regex row(R"(^\s+\d+\s+(\d+)\s+(\d+)\s)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, row)) {
            const uint64_t first = std::stoull(m[1]), last = std::stoull(m[2]);
            out.push_back({first, last - first + 1});
        }
    std::sort(out.begin(), out.end());
    return out;
}

// parted's machine-readable rows; the label type in *label.
Parts PartedParts(const std::string& image, std::string* label) {
    // parted fails on a disk without a label it knows, and says "unknown".
    const Platform::RunResult r = RunTool({"parted", "-m", "-s", image, "unit", "s", "print"});
    EXPECT_TRUE(r.started);
    Parts out;
    std::istringstream in(r.out);
    static const std::regex row(R"(^\d+:(\d+)s:\d+s:(\d+)s:)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(image + ":", 0) == 0) {
            // path:size:type:logical:physical:label:model;
            std::vector<std::string> fields;
            std::stringstream s(line);
            for (std::string f; std::getline(s, f, ':');) fields.push_back(f);
            if (label && fields.size() > 5) *label = fields[5];
        }
        if (std::regex_search(line, m, row)) out.push_back({std::stoull(m[1]), std::stoull(m[2])});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// sgdisk --verify: whether it names no problem of the main copy, or none
// of the backup copy.
bool SgdiskFindsAWholeCopy(const std::string& image, std::string* report) {
    const Platform::RunResult r = RunTool({"sgdisk", "-v", image});
    const std::string text = r.out + "\n" + r.err;
    *report = text;
    if (text.find("No problems found") != std::string::npos) return true;
    // Its CRC report: "Main header: OK", "Backup partition table: ERROR" ...
    auto ok = [&](const std::string& what) {
        return text.find(what + ": OK") != std::string::npos;
    };
    return (ok("Main header") && ok("Main partition table")) ||
           (ok("Backup header") && ok("Backup partition table"));
}

// ---- the machine

// An image whose writes are noted one request at a time.
class RecordingDisk final : public SimpleDisk {
public:
    explicit RecordingDisk(std::unique_ptr<ImageDisk> image) : image_(std::move(image)) {
        SetUp(image_->SectorSize(), image_->LastSector(), image_->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kWrite) writes.push_back({first, count});
        return image_->IoOp(op, first, buffer, count);
    }
    ImageDisk& Image() { return *image_; }
    std::vector<Part> writes;  // {first sector, count}

private:
    std::unique_ptr<ImageDisk> image_;
};

struct Machine {
    // A disk over the image, at the address of the error table when asked.
    uint32_t Add(const std::string& path, uint32_t sector_size = 512, bool on_address = false) {
        auto image = std::make_unique<ImageDisk>(ImageDisk::Open(path, sector_size));
        image->SetGeometry(63, 254);
        images[next_id] = image.get();
        auto recorder = std::make_unique<RecordingDisk>(std::move(image));
        recorders[next_id] = recorder.get();
        auto disk = std::make_unique<DeviceDisk>(next_id, std::move(recorder));
        if (on_address) {
            disk->Properties().Set(Keys::HDInterfaceTypeKey, HDInterfaceIde);
            disk->Properties().Set(Keys::HDInterfaceBus, 1u);
        }
        m.computer().AddDisk(std::move(disk));
        return next_id++;
    }
    void Refresh() { m.manager().Refresh(PSManager::kFullRefresh); }
    const PortionMap& Head() { return m.manager().GetHeadLayer(); }

    // The head layer's partitions (not free space) of a disk; an MBR
    // partition by its recorded size, or by the size the disk allows it.
    Parts Shown(uint32_t disk, bool recorded = true) {
        Parts out;
        for (const auto& [id, p] : Head()) {
            if (p.IsEmpty()) continue;
            struct V final : LocationVisitor {
                using LocationVisitor::Visit;
                void Visit(MbrLocation& l) override {
                    set(l.GetDiskId(), l.GetStart(), recorded ? l.GetRecordedSize() : l.GetSize());
                }
                void Visit(GptLocation& l) override {
                    set(l.GetDiskId(), l.GetStart(), l.GetSize());
                }
                void Visit(ApplePTLocation& l) override {
                    set(l.GetDiskId(), l.GetStart(), l.GetSize());
                }
                void Visit(RawLocation& l) override {
                    set(l.GetDiskId(), 0, l.GetSize());
                    raw = true;
                }
                void set(uint32_t d, uint64_t s, uint64_t n) {
                    disk = d;
                    part = {s, n};
                }
                bool recorded = true;
                bool raw = false;
                uint32_t disk = 0;
                Part part;
            } v;
            v.recorded = recorded;
            p.GetLocation().Accept(v);
            if (v.disk == disk && !v.raw) out.push_back(v.part);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Head-layer portions of the disk: {id, empty}.
    std::vector<std::pair<uint32_t, bool>> PortionsOn(uint32_t disk) {
        std::vector<std::pair<uint32_t, bool>> out;
        for (const auto& [id, p] : Head()) {
            const PortionPlace place = PlaceOf(p);
            struct A final : LocationVisitor {
                using LocationVisitor::Visit;
                void Visit(ApplePTLocation& l) override { disk = l.GetDiskId(); }
                uint32_t disk = 0;
            } a;
            p.GetLocation().Accept(a);
            if (place.disk == disk || a.disk == disk) out.emplace_back(id, p.IsEmpty());
        }
        return out;
    }
    template <class D>
    D* Driver() {
        struct V final : PSDriverVisitor {
            using PSDriverVisitor::Visit;
            void Visit(PSMbrDriver& d) override { mbr = &d; }
            void Visit(PSLdmDriver& d) override { ldm = &d; }
            PSMbrDriver* mbr = nullptr;
            PSLdmDriver* ldm = nullptr;
        } v;
        for (const auto& [id, d] : m.computer().GetDriverFactory().GetDrivers()) d->Accept(v);
        if constexpr (std::is_same_v<D, PSMbrDriver>)
            return v.mbr;
        else
            return v.ldm;
    }
    // Asks the manager to delete the portion, and to create a partition in
    // the disk's first free portion.
    Common::Error Delete(uint32_t portion_id) {
        NamedVars::VarContainer r;
        r.Set(Keys::PortionID, portion_id);
        return m.manager().DeletePortion(r);
    }
    Common::Error CreateIn(uint32_t disk, uint32_t free_id) {
        auto it = Head().find(free_id);
        if (it == Head().end()) {
            ADD_FAILURE() << "portion " << free_id << " is gone: the layer changed";
            return Common::Error(COMMON_HERE, Err::NoSuchPortion);
        }
        const PortionPlace place = PlaceOf(it->second);
        NamedVars::VarContainer r;
        r.Set(Keys::PortionID, free_id);
        r.Set(Keys::DiskID, disk);
        r.Set(Keys::PrimaryFlag, true);
        r.Set(Keys::Type, 0x83u);
        r.Set(Keys::Start, place.start);
        r.Set(Keys::Size, place.size);
        return m.manager().CreatePortion(r).error;
    }

    AllDrivers drivers;
    TempDir dir;
    TestSupport::MasterScope m;
    std::map<uint32_t, ImageDisk*> images;
    std::map<uint32_t, RecordingDisk*> recorders;
    uint32_t next_id = 1;
};

// ---- the fixtures, each a disk the tools made, and what is expected of it

enum class Oracle { kSfdisk, kSgdisk, kParted };
enum class Damage { kNone, kMbrTable, kDynamicDisk };

struct Fixture {
    const char* name;
    Oracle oracle;
    Damage damage;
    bool recorded_sizes;  // compare MBR entries as recorded, not as the disk allows
    std::function<void(const std::string&)> make;
};

void Blank(const std::string& path) {
    MakeFile(path, 32 * kMiB);
}

void AppleMap(const std::string& path) {
    MakeFile(path, 32 * kMiB);
    RunOk({"parted", "-s", path, "mklabel", "mac", "mkpart", "one", "ext2", "1MiB", "9MiB",
           "mkpart", "two", "ext2", "9MiB", "20MiB"});
}

void OverlappingPrimaries(const std::string& path) {
    MakeFile(path, 32 * kMiB);
    SfdiskWrite(path,
                "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=20480, type=7\n");
    // The second now starts inside the first: sfdisk would never write it.
    Patch(path, Entry(1, 8), Le32(12288));
}

void PrimaryPastTheEnd(const std::string& path) {
    MakeFile(path, 32 * kMiB);
    SfdiskWrite(path, "label: dos\nstart=2048, size=20480, type=83\n");
    Patch(path, Entry(0, 12), Le32(100000));
}

void TruncatedGpt(const std::string& path) {
    MakeFile(path, 64 * kMiB);
    std::string err;
    ASSERT_EQ(Sgdisk(path, {"--clear", "--new=1:2048:+16M", "--new=2:0:+8M"}, &err), 0) << err;
    std::filesystem::resize_file(path, 24 * kMiB);
}

// A 0x42 partition whose private header names a private region far past
// the disk.
void DamagedPrivateHeader(const std::string& path) {
    MakeFile(path, 32 * kMiB);
    SfdiskWrite(path, "label: dos\nstart=2048, type=42\n");
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), "PRIVHEAD", 8);
    Processor::Bytes::PutBe16(s.data() + 0x0C, 2);
    Processor::Bytes::PutBe16(s.data() + 0x0E, 12);
    Processor::Bytes::PutBe64(s.data() + 0x12B, uint64_t(1) << 40);
    Processor::Bytes::PutBe64(s.data() + 0x133, 2048);
    Patch(path, 6 * 512, s);
}

void HealthyGpt(const std::string& path) {
    MakeFile(path, 32 * kMiB);
    std::string err;
    ASSERT_EQ(Sgdisk(path, {"--clear", "--new=1:2048:+8M", "--new=2:0:+4M"}, &err), 0) << err;
}

const Fixture kFixtures[] = {
    {"blank disk", Oracle::kParted, Damage::kNone, true, Blank},
    {"Apple map by parted", Oracle::kParted, Damage::kNone, true, AppleMap},
    {"overlapping primaries", Oracle::kSfdisk, Damage::kMbrTable, true, OverlappingPrimaries},
    {"a primary past the end", Oracle::kSfdisk, Damage::kMbrTable, true, PrimaryPastTheEnd},
    // sfdisk shows the protective entry cut to the disk.
    {"GPT image cut below its table", Oracle::kSfdisk, Damage::kMbrTable, false, TruncatedGpt},
    {"0x42 partition with a damaged private header", Oracle::kSfdisk, Damage::kDynamicDisk, true,
     DamagedPrivateHeader},
    {"GPT by sgdisk", Oracle::kSgdisk, Damage::kNone, true, HealthyGpt},
};

// The tools that make and judge the disks of these tests.
const std::vector<std::string> kSchemeTools = {"sfdisk", "sgdisk", "parted", "cmp"};

#define REQUIRE_ALL_TOOLS()                                   \
    do {                                                      \
        if (!TestSupport::RequireTools(kSchemeTools)) return; \
    } while (0)

// What the head layer shows of the disk made by the fixture, against what
// its tool reads there.
void CheckShown(Machine& machine, uint32_t disk, const Fixture& f) {
    SCOPED_TRACE(f.name);
    const std::string& path = machine.images.at(disk)->Path();
    EXPECT_FALSE(machine.PortionsOn(disk).empty()) << "the disk vanished from the head layer";
    Parts tool;
    std::string label;
    switch (f.oracle) {
        case Oracle::kSfdisk:
            tool = SfdiskParts(path);
            break;
        case Oracle::kSgdisk:
            tool = SgdiskParts(path);
            break;
        case Oracle::kParted:
            tool = PartedParts(path, &label);
            break;
    }
    EXPECT_EQ(machine.Shown(disk, f.recorded_sizes), tool);
    if (f.oracle == Oracle::kParted && tool.empty()) {
        EXPECT_EQ(label, "unknown");
        // Nothing but the whole disk.
        const auto portions = machine.PortionsOn(disk);
        EXPECT_EQ(portions.size(), 1u);
        if (!portions.empty()) {
            EXPECT_FALSE(portions[0].second);
        }
    }
    // A driver that holds nothing of any disk is gone after the refresh.
    const PSMbrDriver* mbr = machine.Driver<PSMbrDriver>();
    const PSLdmDriver* ldm = machine.Driver<PSLdmDriver>();
    const Mbr::MbrDisk* table = mbr ? mbr->GetDisk(disk) : nullptr;
    EXPECT_EQ(table && table->Broken().has_value(), f.damage == Damage::kMbrTable);
    const std::string damaged = ldm ? ldm->Damaged(disk) : std::string();
    EXPECT_EQ(!damaged.empty(), f.damage == Damage::kDynamicDisk) << damaged;
    if (f.damage == Damage::kDynamicDisk) {
        EXPECT_NE(damaged.find("PRIVHEAD"), std::string::npos) << damaged;
    }
    // Reading wrote nothing.
    EXPECT_TRUE(machine.images.at(disk)->Written().empty());
}

TEST(AllSchemesIntegration, EveryDiskShowsWhatTheToolsRead) {
    REQUIRE_ALL_TOOLS();
    // Each disk alone, as in a computer of one disk, then all together.
    for (const Fixture& f : kFixtures) {
        Machine machine;
        const std::string path = machine.dir.File("disk.img");
        ASSERT_NO_FATAL_FAILURE(f.make(path));
        const uint32_t disk = machine.Add(path);
        machine.Refresh();
        CheckShown(machine, disk, f);
    }
    Machine machine;
    std::vector<uint32_t> ids;
    for (const Fixture& f : kFixtures) {
        const std::string path = machine.dir.File(std::string(f.name) + ".img");
        ASSERT_NO_FATAL_FAILURE(f.make(path));
        ids.push_back(machine.Add(path));
    }
    machine.Refresh();
    for (size_t i = 0; i < std::size(kFixtures); ++i) CheckShown(machine, ids[i], kFixtures[i]);
    // The fixtures are what they claim to be.
    std::string report;
    EXPECT_FALSE(SfdiskVerify(machine.images.at(ids[2])->Path(), 512, &report));
    EXPECT_NE(report.find("overlaps"), std::string::npos) << report;
}

TEST(AllSchemesIntegration, ADamagedTableRefusesEveryChange) {
    REQUIRE_ALL_TOOLS();
    for (const Fixture& f : kFixtures) {
        if (f.damage == Damage::kNone) continue;
        SCOPED_TRACE(f.name);
        Machine machine;
        const std::string path = machine.dir.File("disk.img");
        ASSERT_NO_FATAL_FAILURE(f.make(path));
        std::filesystem::copy_file(path, path + ".before");
        const uint32_t disk = machine.Add(path);
        machine.Refresh();
        const uint32_t cause =
            f.damage == Damage::kMbrTable ? Err::MbrChainBroken : LdmErr::kDatabaseCorrupted;
        int deleted = 0;
        for (const auto& [id, empty] : machine.PortionsOn(disk)) {
            if (empty) {
                EXPECT_TRUE(machine.CreateIn(disk, id).Failed()) << "create in " << id;
                continue;
            }
            const Common::Error e = machine.Delete(id);
            EXPECT_TRUE(e.Failed()) << "delete of " << id;
            EXPECT_EQ(e.GetCause().Code(), cause) << "delete of " << id;
            ++deleted;
        }
        EXPECT_GT(deleted, 0);
        EXPECT_TRUE(machine.images.at(disk)->Written().empty());
        std::string why;
        EXPECT_TRUE(SameOutside(path + ".before", path, {}, &why)) << why;
    }
}

// Disks of 4096-byte sectors reach the tools through a loop device.
TEST(AllSchemesIntegration, ADiskOfLargeSectorsStaysVisible) {
    REQUIRE_ALL_TOOLS();
    std::string why;
    if (!CanUseSectorSize(4096, &why)) GTEST_SKIP() << why;
    Machine machine;
    const std::string basic = machine.dir.File("basic4k.img"),
                      dynamic = machine.dir.File("dyn4k.img");
    MakeFile(basic, 64 * kMiB);
    MakeFile(dynamic, 64 * kMiB);
    SfdiskWrite(basic, "label: dos\nstart=256, size=4096, type=83\nstart=4352, size=2048, type=7\n",
                4096);
    SfdiskWrite(dynamic, "label: dos\nstart=256, type=42\n", 4096);
    if (HasFatalFailure()) return;
    const uint32_t b = machine.Add(basic, 4096), d = machine.Add(dynamic, 4096);
    machine.Refresh();
    EXPECT_EQ(machine.Shown(b), SfdiskParts(basic, 4096));
    EXPECT_EQ(machine.Shown(d), SfdiskParts(dynamic, 4096));
    const PSLdmDriver* ldm = machine.Driver<PSLdmDriver>();
    ASSERT_TRUE(ldm);
    EXPECT_EQ(ldm->Damaged(b), "");
    // Dynamic-disk metadata is read on 512-byte sectors only: the disk shows
    // as damaged, and says why.
    EXPECT_NE(ldm->Damaged(d).find("512-byte sectors"), std::string::npos) << ldm->Damaged(d);
}

// ---- GPT commits failing at each of their writes

constexpr uint64_t kGptSectors = 131072;  // 64 MiB
const DiskAddress kFailing{int32_t(HDInterfaceIde), 0, 1, 0};

// Deletes the second partition; every write goes through the error table.
Common::Error DeleteSecond(Machine& machine, uint32_t disk) {
    machine.Refresh();
    for (const auto& [id, p] : machine.Head()) {
        const PortionPlace place = PlaceOf(p);
        if (place.disk == disk && !p.IsEmpty() && place.start == 34816) return machine.Delete(id);
    }
    ADD_FAILURE() << "no second partition";
    return Common::Error();
}

TEST(GptWriteOrderIntegration, EachCopysArrayGoesBeforeItsHeader) {
    REQUIRE_ALL_TOOLS();
    Machine machine;
    const std::string path = machine.dir.File("gpt.img");
    MakeFile(path, kGptSectors * 512);
    std::string err;
    ASSERT_EQ(Sgdisk(path, {"--clear", "--new=1:2048:+16M", "--new=2:0:+8M"}, &err), 0) << err;
    const uint32_t disk = machine.Add(path);
    ASSERT_FALSE(DeleteSecond(machine, disk).Failed());
    const std::vector<Part> writes = machine.recorders.at(disk)->writes;
    const uint64_t last = kGptSectors - 1;
    // Primary array, primary header, alternate array, alternate header.
    const std::vector<Part> want = {{2, 32}, {1, 1}, {last - 32, 32}, {last, 1}};
    EXPECT_EQ(writes, want);
    std::string report;
    EXPECT_TRUE(SgdiskVerify(path, &report)) << report;
    EXPECT_EQ(SgdiskParts(path), (Parts{{2048, 32768}}));
}

TEST(GptWriteOrderIntegration, AFailureAtAnyWriteLeavesOneWholeCopy) {
    REQUIRE_ALL_TOOLS();
    TempDir dir;
    const std::string original = dir.File("original.img");
    MakeFile(original, kGptSectors * 512);
    std::string err;
    ASSERT_EQ(Sgdisk(original, {"--clear", "--new=1:2048:+16M", "--new=2:0:+8M"}, &err), 0) << err;
    const Parts old_layout = SgdiskParts(original), new_layout = {{2048, 32768}};
    ASSERT_EQ(old_layout.size(), 2u);

    // The writes of the commit, learnt from one that succeeds.
    std::vector<Part> writes;
    {
        Machine machine;
        const std::string path = machine.dir.File("probe.img");
        std::filesystem::copy_file(original, path);
        const uint32_t disk = machine.Add(path);
        ASSERT_FALSE(DeleteSecond(machine, disk).Failed());
        writes = machine.recorders.at(disk)->writes;
    }
    ASSERT_GE(writes.size(), 4u);

    for (size_t k = 0; k < writes.size(); ++k) {
        // Either the whole write fails, or it fails after its first sector.
        for (bool partly : {false, true}) {
            const Part w = writes[k];
            if (partly && w.size < 2) continue;
            SCOPED_TRACE("write " + std::to_string(k) + (partly ? ", after its first sector" : ""));
            Machine machine;
            const std::string path = machine.dir.File("disk.img");
            std::filesystem::copy_file(original, path);
            const uint64_t start = partly ? w.start + 1 : w.start;
            machine.m.computer().AddSimulatedError(
                kFailing, {{SimpleDisk::kWrite, start, w.start + w.size - start, 0, 0, 0x4321}});
            const uint32_t disk = machine.Add(path, 512, true);
            EXPECT_TRUE(DeleteSecond(machine, disk).Failed());

            std::string report;
            EXPECT_TRUE(SgdiskFindsAWholeCopy(path, &report)) << report;
            // The system, reading the disk afresh, sees the old or the new
            // layout, and so does sgdisk.
            Machine reader;
            const uint32_t again = reader.Add(path);
            reader.Refresh();
            const Parts seen = reader.Shown(again);
            EXPECT_TRUE(seen == old_layout || seen == new_layout) << ::testing::PrintToString(seen);
            EXPECT_EQ(SgdiskParts(path), seen);
        }
    }
}

}  // namespace

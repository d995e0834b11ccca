// The install-drivers operation searching the machine's removable media:
// the floppy and optical drives of the mount tree (drive handlers over
// local folders) become driver storages of the run; a removable disk does
// not. Hives judged by hivexget.
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "file/mount/mount_root_slot.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "file/posix_dir.h"
#include "migrend/impl/install_drivers_op.h"
#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/target_support.h"
#include "processor/trace.h"
#include "testkit/tools.h"

using namespace MigrendTest;

namespace {

std::string PciConfig(uint16_t vendor, uint16_t device, uint16_t class_code) {
    std::string c(256, '\0');
    auto put = [&c](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) c[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, vendor, 2);
    put(2, device, 2);
    put(10, class_code, 2);
    return c;
}

std::string Pe386() {
    std::string b(64, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b.replace(60, 4, Dword(0x80));
    b.resize(0x80, '\0');
    b += std::string("PE\0\0", 4);
    b += "\x4C\x01";
    b += std::string(18, '\0');
    return b;
}

std::string AhciInf(const std::string& service) {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\nDriverVer=01/01/2005,1.0\r\n"
           "[Manufacturer]\r\n%Mfg%=Models,NTx86\r\n"
           "[Models.NTx86]\r\n%Dev%=Inst,PCI\\VEN_8086&DEV_2922\r\n"
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n[Inst.Services]\r\nAddService=" +
           service +
           ",2,Svc\r\n[Svc]\r\nServiceType=1\r\nStartType=0\r\nErrorControl=1\r\n"
           "ServiceBinary=%12%\\" +
           service + ".sys\r\n[Inst.Copy]\r\n" + service +
           ".sys\r\n[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n[SourceDisksFiles]\r\n" +
           service + ".sys=1\r\n[Strings]\r\nMfg=\"Maker\"\r\nDev=\"AHCI\"\r\n";
}

// A drive of the mount tree over a local folder.
class FolderDrive : public MountManager::DriveHandler {
public:
    FolderDrive(std::string folder, uint32_t kind) : folder_(std::move(folder)), kind_(kind) {}
    rio_dir* OpenPath(const char16_t* path) override {
        std::string p = folder_;
        for (const char16_t* c = path; c && *c; ++c) p += char(*c);
        return new posix_dir(p);
    }
    uint32_t DriveKind() override { return kind_; }

private:
    std::string folder_;
    uint32_t kind_;
};

rio_dir* g_root = nullptr;
std::vector<std::string>* g_lines = nullptr;
void Collect(int32_t, uint32_t, uint32_t, const char16_t* text) {
    if (!g_lines || !text) return;
    std::string out;
    icu::UnicodeString(text).toUTF8String(out);
    g_lines->push_back(out);
}

class CpuWithLongMode : public Migrend::CpuFacts {
public:
    bool HasCpuid() const override { return true; }
    Migrend::CpuidResult Cpuid(uint32_t function) const override {
        Migrend::CpuidResult r;
        if (function == 0x80000000) r.eax = 0x80000001;
        if (function == 0x80000001) r.edx = 1u << 29;
        return r;
    }
};

TEST(RemovableStoragesIntegration, FloppyAndOpticalDrivesAreSearchedRemovableDisksNot) {
    if (!TestSupport::RequireTool("hivexget")) return;
    TestSupport::TempDir media;
    // The floppy holds the driver; a removable disk holds another one that
    // must not be taken.
    WriteFileBytes(media.Path() + "/floppy/ahci.inf", AhciInf("ahcif"));
    WriteFileBytes(media.Path() + "/floppy/ahcif.sys", "FLOPPY-DRIVER");
    WriteFileBytes(media.Path() + "/usb/ahci.inf", AhciInf("ahciu"));
    WriteFileBytes(media.Path() + "/usb/ahciu.sys", "USB-DRIVER");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> drives;
        const char* service;  // the one installed, or none
        bool none_found;
    };
    const Case cases[] = {
        {"a floppy and a removable disk", {{"/usb", 0x82}, {"/floppy", 0x81}}, "ahcif", false},
        {"a CD-ROM", {{"/floppy", 0x85}}, "ahcif", false},
        {"only a removable disk", {{"/usb", 0x82}}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatformRoot platform;
        platform.Write("/proc/bus/pci/devices", "");
        platform.Write("/proc/bus/pci/00/1f.2", PciConfig(0x8086, 0x2922, 0x0106));
        TreeSpec spec;
        spec.files["WINDOWS/System32/ntdll.dll"] = Pe386();
        spec.system =
            TestSupport::BuildHive(Key("ROOT", {},
                                       {Key("Select", {{"Current", 4, Dword(1)}}),
                                        Key("ControlSet001", {},
                                            {Key("Control", {},
                                                 {Key("Class"), Key("CriticalDeviceDatabase"),
                                                  Key("Session Manager", {}, {Key("SFC")})}),
                                             Key("Enum", {}, {Key("Root")}), Key("Services")})}));
        LocalTarget target(spec);
        LinuxMountManager m;
        uint32_t slot = 0;
        for (const auto& [folder, kind] : c.drives) {
            auto* drive = new FolderDrive(media.Path() + folder, kind);
            ASSERT_TRUE(m.SetSlot(slot++, drive));
            drive->ReleaseDriveRef();
        }
        g_root = m.RootDirectory();
        const MountRootProvider old = SetProgramMountRoot([] { return g_root; });
        std::vector<std::string> lines;
        g_lines = &lines;
        Processor::Trace::addSink(Collect, nullptr, nullptr);
        const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);

        CpuWithLongMode cpu;
        Migrend::InstallDriversOperation op(&cpu);
        op.SetTargetFolder(std::shared_ptr<rio_dir>(target.Root()), u"WINDOWS", u"XP");
        op.SetSearchOptions(Migrend::SearchOption::Removable);
        ASSERT_TRUE(op.Prepare({}));
        op.Perform({});

        Processor::Trace::setLevel(level);
        Processor::Trace::removeSink(Collect);
        g_lines = nullptr;
        SetProgramMountRoot(old);
        g_root = nullptr;
        const std::string system = target.Hive("SYSTEM");
        for (const char* service : {"ahcif", "ahciu"}) {
            Platform::RunResult r = TestSupport::RunTool(
                {"hivexget", system, std::string("\\ControlSet001\\Services\\") + service,
                 "ImagePath"});
            const bool installed = r.status == 0;
            EXPECT_EQ(installed, c.service && std::string(c.service) == service) << service;
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "No removable media is found.") > 0,
                  c.none_found);
    }
}

}  // namespace

#include "migrend/impl/drivers.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "file/posix_dir.h"
#include "migrend/impl/driver_source_dir.h"
#include "migrend/impl/driver_storage.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/install_drivers_op.h"
#include "processor/error.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"

using namespace Migrend;
namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

std::string ReadAll(ri_file* file) {
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t count = 0;
        file->Read(buffer, sizeof buffer, count);
        if (file->Failed() || count == 0) break;
        out.append(buffer, count);
    }
    return out;
}

// "name" for files, "name/" for subfolders, in listing order.
std::vector<std::string> Listing(i_dir* view) {
    std::vector<std::string> out;
    std::unique_ptr<i_dir::iterator> it(view->Iterate());
    for (; it && it->Succeeded(); it->Next())
        out.push_back(Narrow(it->GetName()) + (it->GetType() >= FileType::Directory ? "/" : ""));
    return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
}

// Asked where a missing file lies: records every question and answers the
// folders it was given, in order, then none.
class RecordingCallback : public DriverCallback {
    PROCESSOR_IMPLEMENTS(DriverCallback)
public:
    std::unique_ptr<i_dir> LocateFile(const std::u16string& system_name, Driver* driver,
                                      const std::u16string& source_text,
                                      const std::u16string& file_name) override {
        questions.push_back(Narrow(system_name) + "|" +
                            (driver ? Narrow(driver->GetDescription()) : "-") + "|" +
                            Narrow(source_text) + "|" + Narrow(file_name));
        if (answers.empty()) return nullptr;
        auto next = std::move(answers.front());
        answers.erase(answers.begin());
        return next;
    }
    std::unique_ptr<i_dir> LocateDriver(const std::u16string&, const std::u16string&) override {
        return nullptr;
    }
    std::vector<std::string> questions;
    std::vector<std::unique_ptr<i_dir>> answers;
};

// Decorated models, an install section only in its decorated form, a model
// listed twice with two install sections, a line without hardware
// identifier.
const char kInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=SCSIAdapter\r\n"
    "[Manufacturer]\r\n%Mfg% = Models, NTx86\r\n"
    "[Models]\r\n%Dev1% = Ahci_Inst, PCI\\VEN_8086&DEV_2922\r\n"
    "[Models.NTx86]\r\n%Dev1% = Ahci_Inst, PCI\\VEN_8086&DEV_2922\r\n"
    "%Dev2% = Twice_A, PCI\\VEN_1000&DEV_0030\r\n"
    "%Dev2% = Twice_B, PCI\\VEN_1000&DEV_0031\r\n"
    "NoId = Ahci_Inst\r\n"
    "[Ahci_Inst.NTx86]\r\nCopyFiles = Ahci_Files\r\n"
    "[Ahci_Files]\r\nahci.sys\r\n"
    "[Twice_A]\r\nCopyFiles = @a.sys\r\n"
    "[Twice_B]\r\nCopyFiles = @b.sys\r\n"
    "[SourceDisksNames]\r\n1 = %Disk%,,,\"\"\r\n2 = %Disk%,,,i386\r\n"
    "[SourceDisksFiles]\r\nahci.sys = 2\r\na.sys = 1\r\nb.sys = 2,drivers\r\n"
    "[Strings]\r\nMfg=\"Maker\"\r\nDev1=\"AHCI Controller\"\r\nDev2=\"SCSI Controller\"\r\n"
    "Disk=\"Driver Disk\"\r\n";

class DriverFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(dir.Path()) / "drv";
        WriteFile(folder / "DRV.INF", kInf);
        WriteFile(folder / "a.sys", "a driver");
        WriteFile(folder / "i386" / "ahci.sys", "ahci driver");
        WriteFile(folder / "i386" / "drivers" / "b.sys", "b driver");
        WriteFile(folder / "notes.txt", "not an inf");
        WriteFile(folder / ".inf", "too short a name");
        // A file of a root name beside the driver folder: never reachable.
        WriteFile(fs::path(dir.Path()) / "a.sys", "SECRET");
        WriteFile(fs::path(dir.Path()) / "secret.inf", "SECRET");
        local = std::make_unique<posix_dir>(folder.string());
        list = EnumDrivers(local.get());
        ASSERT_TRUE(list);
    }
    Processor::AutoRef<Driver> ByDescription(const std::string& description) {
        for (uint32_t i = 0; i < list->GetCount(); ++i)
            if (Narrow(list->GetAt(i)->GetDescription()) == description) return list->GetAt(i);
        return {};
    }
    ri_dir* Root(Processor::AutoRef<Driver> driver,
                 Processor::AutoRef<DriverCallback> callback = {}) {
        auto sources = driver->GetSources(std::move(callback));
        return sources ? sources->GetAt(0) : nullptr;
    }

    TempDir dir;
    fs::path folder;
    std::unique_ptr<posix_dir> local;
    Processor::AutoRef<DriverList> list;
};

TEST_F(DriverFolder, ModelLinesBecomeDrivers) {
    std::vector<std::string> found;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        auto driver = Processor::QueryFrom<PrivateDriver>(list->GetAt(i).Raw());
        ASSERT_TRUE(driver);
        std::u16string path;
        EXPECT_NE(driver->GetInfInfo(path), 0u);
        found.push_back(Narrow(driver->GetIdentifier()) + "|" + Narrow(driver->GetDescription()) +
                        "|" + Narrow(driver->GetInstallSection()) + "|" + Narrow(path));
    }
    // The model of both models sections once; the model listed twice once,
    // under its first install section; the line without identifier skipped.
    EXPECT_EQ(found, (std::vector<std::string>{"Maker|AHCI Controller|Ahci_Inst|DRV.INF",
                                               "Maker|SCSI Controller|Twice_A|DRV.INF"}));
    EXPECT_FALSE(list->GetAt(2));
    auto twice = Processor::QueryFrom<PrivateDriver>(ByDescription("SCSI Controller").Raw());
    std::vector<std::string> files;
    const DriverSources* sources = twice->GetDriverSources();
    for (int64_t i = 0; i < sources->GetCount(); ++i)
        files.push_back(Narrow(sources->GetAt(i)->name));
    EXPECT_EQ(files, (std::vector<std::string>{"DRV.INF", "a.sys", "b.sys"}));

    // Both drivers come from one folder: the list's sources hold it once.
    auto combined = list->GetSources({});
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->GetCount(), 1);
    EXPECT_EQ(list->GetSources({}).Raw(), combined.Raw());
}

TEST_F(DriverFolder, ViewListsAndOpensAsTheInfLaysOut) {
    ri_dir* root = Root(ByDescription("SCSI Controller"));
    ASSERT_TRUE(root);
    EXPECT_EQ(Root(ByDescription("SCSI Controller")), root);
    EXPECT_FALSE(ByDescription("SCSI Controller")->GetSources({})->GetAt(1));
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"DRV.INF", "a.sys", "i386/"}));

    std::unique_ptr<i_dir> i386(root->OpenDirectory(u"i386"));
    ASSERT_TRUE(i386);
    EXPECT_EQ(Listing(i386.get()), (std::vector<std::string>{"drivers/"}));
    std::unique_ptr<i_dir> deep(root->OpenDirectory(u"I386\\drivers"));
    ASSERT_TRUE(deep);
    EXPECT_EQ(Listing(deep.get()), (std::vector<std::string>{"b.sys"}));
    std::unique_ptr<si_file> b(deep->OpenFile(u"B.SYS", false));
    ASSERT_TRUE(b);
    EXPECT_EQ(ReadAll(dynamic_cast<ri_file*>(b.get())), "b driver");
    // b.sys lies only in its own view.
    EXPECT_FALSE(std::unique_ptr<si_file>(root->OpenFile(u"b.sys", false)));
    EXPECT_EQ(root->ErrorCode(), Processor::Err::NotFound);

    // "drivers" is no entry of the root.
    EXPECT_FALSE(std::unique_ptr<i_dir>(root->OpenDirectory(u"drivers")));
    EXPECT_EQ(root->ErrorCode(), Processor::Err::NotFound);

    // The INF is found under either spelling and accepted by its checksum.
    EXPECT_TRUE(std::unique_ptr<i_dir::iterator>(root->FindEntry(u"drv.inf")));
    std::unique_ptr<ri_file> inf(root->OpenFile(u"drv.inf", false));
    ASSERT_TRUE(inf);
    EXPECT_EQ(ReadAll(inf.get()), kInf);
}

// Subfolder names that climb out of the driver's folder name no view, and
// nothing beside the driver folder is ever opened through one.
TEST_F(DriverFolder, SubfolderNamesStayInsideTheDriverFolder) {
    ri_dir* root = Root(ByDescription("SCSI Controller"));
    ASSERT_TRUE(root);
    for (const char16_t* name :
         {u"i386\\..", u"i386\\..\\..", u"i386/../..", u"i386\\drivers\\..\\..\\..", u"..",
          u"i386\\.", u"i386\\drivers\\..", u"i386\\ .. ", u"i386\\c:"}) {
        SCOPED_TRACE(Narrow(name));
        std::unique_ptr<i_dir> view(root->OpenDirectory(name));
        EXPECT_FALSE(view);
        EXPECT_EQ(root->ErrorCode(), Processor::Err::NotFound);
        if (!view) continue;
        std::unique_ptr<si_file> file(view->OpenFile(u"a.sys", false));
        if (file) {
            EXPECT_NE(ReadAll(dynamic_cast<ri_file*>(file.get())), "SECRET");
        }
    }
}

TEST_F(DriverFolder, InfOfAnotherChecksumAsksTheCallback) {
    auto driver = ByDescription("AHCI Controller");
    Processor::AutoRef<DriverCallback> callback(new RecordingCallback());
    auto* recording = static_cast<RecordingCallback*>(callback.Raw());
    ri_dir* root = Root(driver, callback);
    ASSERT_TRUE(root);

    // The driver folder's INF is changed after it was read: the right one
    // lies in the folder the callback names second.
    WriteFile(folder / "DRV.INF", std::string(kInf) + "; changed\r\n");
    TempDir other_changed, good;
    WriteFile(fs::path(other_changed.Path()) / "drv.inf", "[Version]\r\n");
    WriteFile(fs::path(good.Path()) / "Drv.Inf", kInf);
    recording->answers.push_back(std::make_unique<posix_dir>(other_changed.Path()));
    recording->answers.push_back(std::make_unique<posix_dir>(good.Path()));
    std::unique_ptr<ri_file> inf(root->OpenFile(u"DRV.INF", false));
    ASSERT_TRUE(inf);
    EXPECT_EQ(ReadAll(inf.get()), kInf);
    EXPECT_EQ(recording->questions,
              (std::vector<std::string>{"|AHCI Controller||DRV.INF", "|AHCI Controller||DRV.INF"}));

    // Nobody knows another folder: not found.
    recording->questions.clear();
    EXPECT_FALSE(std::unique_ptr<ri_file>(root->OpenFile(u"drv.inf", false)));
    EXPECT_EQ(root->ErrorCode(), Processor::Err::NotFound);
    EXPECT_EQ(recording->questions.size(), 1u);

    // A missing file of a subfolder is asked for with its disk.
    fs::remove(folder / "i386" / "ahci.sys");
    recording->questions.clear();
    std::unique_ptr<i_dir> i386(root->OpenDirectory(u"i386"));
    ASSERT_TRUE(i386);
    EXPECT_FALSE(std::unique_ptr<si_file>(i386->OpenFile(u"ahci.sys", false)));
    EXPECT_EQ(recording->questions,
              (std::vector<std::string>{"|AHCI Controller|Driver Disk|ahci.sys"}));
}

TEST(DriverEnumeration, TxtsetupOemIsPreferred) {
    TempDir dir;
    fs::path folder = fs::path(dir.Path()) / "disk";
    WriteFile(folder / "txtsetup.oem",
              "[Disks]\r\n"
              "d1 = \"Driver Disk\", \\disk1.tag, \\\r\n"
              "d2 = \"Driver Disk\", \\disk1.tag, \\x86\r\n"
              "d3 = \"Hostile\", \\disk1.tag, \\..\\..\r\n"
              "[Defaults]\r\nscsi = ahci\r\n"
              "[scsi]\r\nahci = \"AHCI Storage\"\r\nnone = \"Nothing\"\r\n"
              "[Files.scsi.ahci]\r\ndriver = d2, ahcix.sys, ahci\r\ninf = d1, ahcix.inf\r\n"
              "inf = d3, secret.inf\r\n"
              "[HardwareIds.scsi.ahci]\r\nid = \"PCI\\VEN_8086&DEV_2922\", \"ahcix\"\r\n");
    WriteFile(folder / "x86" / "ahcix.sys", "ahcix driver");
    WriteFile(folder / "ahcix.inf", "[Version]\r\n");
    WriteFile(folder / "other.inf", kInf);
    WriteFile(fs::path(dir.Path()) / "secret.inf", "SECRET");
    posix_dir local(folder.string());
    auto list = EnumDrivers(&local);
    ASSERT_EQ(list->GetCount(), 1u);
    auto driver = list->GetAt(0);
    EXPECT_EQ(Narrow(driver->GetIdentifier()), "SCSI");
    EXPECT_EQ(Narrow(driver->GetDescription()), "AHCI Storage");
    std::u16string path;
    driver->GetInfInfo(path);
    EXPECT_EQ(Narrow(path), "txtsetup.oem");
    ri_dir* root = driver->GetSources({})->GetAt(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"ahcix.inf", "txtsetup.oem", "x86/"}));
    std::unique_ptr<i_dir> x86(root->OpenDirectory(u"x86"));
    ASSERT_TRUE(x86);
    std::unique_ptr<si_file> sys(x86->OpenFile(u"AHCIX.SYS", false));
    ASSERT_TRUE(sys);
    EXPECT_EQ(ReadAll(dynamic_cast<ri_file*>(sys.get())), "ahcix driver");
    EXPECT_FALSE(std::unique_ptr<i_dir>(root->OpenDirectory(u"..")));
    EXPECT_FALSE(std::unique_ptr<si_file>(root->OpenFile(u"secret.inf", false)));
}

// An INF whose disk lies above the driver folder: no view reaches the file
// beside the folder, whatever name is asked.
TEST(DriverEnumeration, DisksAboveTheFolderAreNeverReached) {
    TempDir dir;
    const fs::path folder = fs::path(dir.Path()) / "drv";
    WriteFile(folder / "up.inf",
              "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
              "[Manufacturer]\r\nMaker = Models\r\n"
              "[Models]\r\nDevice = Inst, PCI\\VEN_1000&DEV_0030\r\n"
              "[Inst]\r\nCopyFiles = @secret.sys, @ok.sys\r\n"
              "[SourceDisksNames]\r\n1 = \"Up\",,,\"..\\..\\secret\"\r\n2 = \"Here\",,,\r\n"
              "[SourceDisksFiles]\r\nsecret.sys = 1\r\nok.sys = 2\r\n");
    WriteFile(folder / "ok.sys", "ok");
    WriteFile(fs::path(dir.Path()) / "secret.sys", "SECRET");
    WriteFile(fs::path(dir.Path()) / "secret" / "secret.sys", "SECRET");
    posix_dir local(folder.string());
    auto list = EnumDrivers(&local);
    ASSERT_EQ(list->GetCount(), 1u);
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        ri_dir* root = list->GetAt(i)->GetSources({})->GetAt(0);
        ASSERT_TRUE(root);
        for (const auto& entry : Listing(root)) EXPECT_EQ(entry.find(".."), std::string::npos);
        for (const char16_t* name : {u"..", u"..\\..", u"..\\..\\secret", u"secret"})
            EXPECT_FALSE(std::unique_ptr<i_dir>(root->OpenDirectory(name)));
        std::unique_ptr<ri_file> file(root->OpenFile(u"secret.sys", false));
        if (file) {
            EXPECT_NE(ReadAll(file.get()), "SECRET");
        }
    }
}

TEST(DriverEnumeration, Arguments) {
    try {
        EnumDrivers(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::InvalidArgument);
    }
    TempDir dir;
    posix_dir missing(dir.File("missing"));
    try {
        EnumDrivers(&missing);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::TargetDirMissing);
    }
}

// Only files whose name ends in ".inf" in any case, with something before
// it, are read; sub-folders are not searched.
TEST(DriverEnumeration, WhichNamesAreRead) {
    struct Case {
        const char* name;
        uint32_t drivers;
    };
    const Case cases[] = {
        {"drv.inf", 2},     {"DRV.INF", 2}, {".inf", 0},
        {"drv.inf.bak", 0}, {"drvinf", 0},  {"sub/drv.inf", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(fs::path(dir.Path()) / c.name, kInf);
        posix_dir local(dir.Path());
        EXPECT_EQ(EnumDrivers(&local)->GetCount(), c.drivers);
    }
}

// Drivers of one folder give their list one folder of sources, made once
// and kept with the first callback's list.
TEST(DriverList, SourcesOfOneFolderMadeOnce) {
    TempDir dir;
    WriteFile(fs::path(dir.Path()) / "drv.inf", kInf);
    posix_dir local(dir.Path());
    auto found = EnumDrivers(&local);
    ASSERT_EQ(found->GetCount(), 2u);
    auto sources = found->GetSources({});
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->GetCount(), 1);
    ASSERT_TRUE(sources->GetAt(0));
    EXPECT_FALSE(sources->GetAt(1));
    EXPECT_EQ(found->GetSources({}).Raw(), sources.Raw());
    // The count as index gives nothing and leaves the walk where it was.
    EXPECT_FALSE(found->GetAt(2));
    EXPECT_TRUE(found->GetAt(1));
    EXPECT_TRUE(found->GetAt(0));
}

TEST(DriverList, MergeAddRemove) {
    TempDir dir;
    WriteFile(fs::path(dir.Path()) / "drv.inf", kInf);
    posix_dir local(dir.Path());
    auto found = EnumDrivers(&local);
    ASSERT_EQ(found->GetCount(), 2u);
    auto list = CreateDriverList();
    EXPECT_TRUE(list->Merge(found));
    EXPECT_TRUE(list->Merge(Processor::AutoRef<DriverList>(list)));
    EXPECT_EQ(list->GetCount(), 2u);
    EXPECT_FALSE(list->AddDriver({}));
    EXPECT_TRUE(list->RemoveDriver(found->GetAt(0)));
    EXPECT_FALSE(list->RemoveDriver(found->GetAt(0)));
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->GetAt(0).Raw(), found->GetAt(1).Raw());
    EXPECT_FALSE(list->GetAt(1));
    EXPECT_EQ(list->GetAt(0).Raw(), found->GetAt(1).Raw());
}

// The identifiers by which the objects of a driver search are asked for, as
// the scripts and the product operations ask for them: each object answers
// its own and its bases' with itself, and the empty reference for every
// other one.
TEST_F(DriverFolder, EachObjectAnswersItsIdentifiersAndNoOther) {
    constexpr uint32_t kInstallDriversOp = 0xA9034589, kDriverCallback = 0x80135472,
                       kDriver = 0xA9035472, kPrivateDriver = 0xA9034AA1, kDriverList = 0xAD175604,
                       kPrivateDriverList = 0xAD171AB2, kSources = 0x8308D204,
                       kDriverStorage = 0x8B68D204, kInstallResult = 0xA2784589,
                       kOperation = 0xAD093610;
    Processor::AutoRef<Driver> driver = list->GetAt(0);
    Processor::AutoRef<Sources> sources = list->GetSources({});
    Processor::AutoRef<DriverStorage> storage = CreateLocalDriverStorage(local.get());
    auto op = Processor::AutoRef<InstallDriversOp>::Adopt(new InstallDriversOperation());
    ASSERT_TRUE(driver && sources && storage && op);
    const struct {
        const char* what;
        Processor::Interface* object;
        std::vector<uint32_t> offered;
    } cases[] = {
        {"driver list", list.Raw(), {kPrivateDriverList, kDriverList}},
        // A driver is also the folders of its own files.
        {"driver", driver.Raw(), {kPrivateDriver, kDriver, kSources}},
        {"sources of a list", sources.Raw(), {kSources}},
        {"storage", storage.Raw(), {kDriverStorage}},
        {"install-drivers operation", op.Raw(), {kInstallDriversOp, kOperation, kInstallResult}},
    };
    const uint32_t asked[] = {kInstallDriversOp, kDriverCallback,    kDriver,   kPrivateDriver,
                              kDriverList,       kPrivateDriverList, kSources,  kDriverStorage,
                              kInstallResult,    kOperation,         0x12345678};
    for (const auto& c : cases) {
        const Processor::AutoRef<Processor::Interface> self =
            c.object->QueryInterfaceExact(0, nullptr);
        ASSERT_TRUE(self) << c.what;
        for (uint32_t id : asked) {
            const bool offered =
                std::find(c.offered.begin(), c.offered.end(), id) != c.offered.end();
            const Processor::AutoRef<Processor::Interface> r =
                c.object->QueryInterfaceExact(id, nullptr);
            EXPECT_EQ(bool(r), offered) << c.what << " asked for " << std::hex << id;
            if (r) {
                const Processor::AutoRef<Processor::Interface> same =
                    r->QueryInterfaceExact(0, nullptr);
                EXPECT_EQ(same.Raw(), self.Raw())
                    << c.what << " answered another object for " << std::hex << id;
            }
        }
    }
}

}  // namespace

#include "migrend/impl/install_drivers_script.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <fstream>

#include "migrend/impl/driver_storage.h"
#include "migrend/impl/drivers.h"
#include "processor/base64.h"
#include "processor/binary.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Migrend;
namespace fs = std::filesystem;
using Processor::AutoRef;
using TestSupport::TempDir;

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

std::string Base64(const std::string& bytes) {
    return Narrow(
        Processor::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string InfText(const std::string& id, const std::string& file) {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=SCSIAdapter\r\n"
           "[Manufacturer]\r\nMaker = Models\r\n"
           "[Models]\r\nController = Inst, PCI\\" +
           id + "\r\n[Inst]\r\nCopyFiles = @" + file +
           "\r\n[SourceDisksNames]\r\n1 = \"Disk\",,,\r\n"
           "[SourceDisksFiles]\r\n" +
           file + " = 1\r\n";
}

// The settings an operation would hold.
class Holder : public InstallDriversScriptBase {
public:
    using InstallDriversScriptBase::InstallDriversScriptBase;
    bool SetDriverList(AutoRef<DriverList> list) override {
        drivers = list;
        ++driver_sets;
        return true;
    }
    AutoRef<DriverList> GetDriverList() override { return drivers; }
    void SetStorageList(const std::vector<AutoRef<DriverStorage>>& list) override {
        storages = list;
    }
    void SetSearchOptions(uint32_t value) override { options = value; }
    void GetStorageList(std::vector<AutoRef<DriverStorage>>& list) override { list = storages; }
    void GetSearchOptions(uint32_t& value) override { value = options; }
    bool SetDriverCallback(AutoRef<DriverCallback> value) override {
        callback = value;
        return true;
    }
    AutoRef<DriverCallback> GetDriverCallback() override { return callback; }
    void KeepDriverFiles(std::shared_ptr<DriverFilesFolder> folder) override { files = folder; }

    AutoRef<DriverList> drivers;
    int driver_sets = 0;
    std::vector<AutoRef<DriverStorage>> storages;
    uint32_t options = 0;
    AutoRef<DriverCallback> callback;
    std::shared_ptr<DriverFilesFolder> files;
};

Processor::XmlDocument ParseText(const std::string& text) {
    Processor::XmlDocument document;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    std::string problem;
    EXPECT_TRUE(Processor::ParseXmlStream(document, source, line, column, &problem)) << problem;
    return document;
}

int Read(Holder& holder, const std::string& text) {
    Processor::XmlDocument document = ParseText(text);
    if (!document.Root()) return Processor::ParseResult::Failed;
    return holder.Parse(*document.Root());
}

// The holder's settings written under a root "install_drivers"; also
// checked by xmllint when it is there.
std::string Write(Holder& holder, bool& ok, const TempDir& dir) {
    Processor::XmlDocument document;
    Processor::XmlElement* root =
        document.SetRoot(std::make_unique<Processor::XmlElement>("install_drivers"));
    Processor::XMLScript writer(&holder);
    ok = writer.Write(*root);
    Processor::StringByteSink sink;
    EXPECT_TRUE(Processor::XmlToText(document, sink, 0));
    const std::string path = dir.Write("written.xml", sink.Bytes());
    if (TestSupport::HaveTool("xmllint")) {
        EXPECT_EQ(TestSupport::ToolStatus({"xmllint", "--noout", path}), 0) << sink.Bytes();
    }
    return sink.Bytes();
}

std::string Device(const std::string& folder_name, const std::string& files) {
    return "<device><folder file_name=\"" + folder_name + "\">" + files + "</folder></device>";
}

std::string File(const std::string& name, const std::string& bytes) {
    return "<file file_name=\"" + name + "\">" + Base64(bytes) + "</file>";
}

std::vector<std::string> Identifiers(AutoRef<DriverList> list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        std::u16string path;
        list->GetAt(i)->GetInfInfo(path);
        out.push_back(Narrow(path));
    }
    return out;
}

size_t EntriesUnder(const std::string& path) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(path); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace

// Driver files carried in the script land in a private folder, one
// subfolder per device, and are written back byte for byte; the folder goes
// when its holder lets it go.
TEST(InstallDriversScript, DriversReadIntoPrivateFolderAndWrittenBack) {
    TempDir dir;
    const std::string payload("\x00\x01\xFF binary\r\n", 12);
    Holder holder(dir.Path());
    ASSERT_EQ(
        Read(holder, "<install_drivers><unknown><drivers>" +
                         Device("drivers", File("a.inf", InfText("VEN_1000&DEV_0030", "a.sys")) +
                                               File("a.sys", payload)) +
                         Device("drivers", File("b.inf", InfText("VEN_1000&DEV_0031", "b.sys")) +
                                               "<folder file_name=\"sub\">" + File("b.sys", "bee") +
                                               "</folder>" + File("b.sys", "bee")) +
                         "</drivers></unknown></install_drivers>"),
        Processor::ParseResult::Done);
    // Each device sees its own files only, though both folders share a name.
    EXPECT_EQ(Identifiers(holder.drivers), (std::vector<std::string>{"a.inf", "b.inf"}));
    ASSERT_TRUE(holder.files);
    const std::string root = holder.files->Path();
    EXPECT_EQ(fs::path(root).parent_path(), fs::path(dir.Path()));
    EXPECT_NE(fs::path(root).filename(), "drivers");
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(EntriesUnder(root), 2u);

    bool ok = false;
    const std::string text = Write(holder, ok, dir);
    EXPECT_TRUE(ok);
    // Read the written script again into another holder: the same files.
    Holder again(dir.Path());
    ASSERT_EQ(Read(again, text), Processor::ParseResult::Done);
    EXPECT_EQ(Identifiers(again.drivers), (std::vector<std::string>{"a.inf", "b.inf"}));
    ASSERT_TRUE(again.files);
    const std::string copy = again.files->Path();
    EXPECT_NE(copy, root);
    EXPECT_EQ(ReadAll(fs::path(copy) / "device0/drivers/a.sys"), payload);
    // The written driver is its source view: the INF and the files it names.
    EXPECT_EQ(ReadAll(fs::path(copy) / "device1/drivers/b.sys"), "bee");
    EXPECT_FALSE(fs::exists(fs::path(copy) / "device1/drivers/sub"));
    EXPECT_FALSE(fs::exists(fs::path(copy) / "device1/drivers/a.inf"));

    holder.drivers = AutoRef<DriverList>();
    holder.files.reset();
    EXPECT_FALSE(fs::exists(root));
}

// A name that is not one plain name refuses its device, and nothing is
// made outside the device's folder; the other devices still count.
TEST(InstallDriversScript, NamesThatLeaveTheFolderRefuseTheDevice) {
    struct Case {
        const char* what;
        std::string device;
    };
    const std::string inf = File("c.inf", InfText("VEN_1000&DEV_0032", "c.sys"));
    const std::vector<Case> cases = {
        {"file ..", Device("drivers", inf + File("..", "x"))},
        {"file a/b", Device("drivers", inf + File("a/b", "x"))},
        {"file C:x", Device("drivers", inf + File("C:x", "x"))},
        {"file back", Device("drivers", inf + File("..\\x", "x"))},
        {"file empty", Device("drivers", inf + File("", "x"))},
        {"folder ..", Device("..", inf)},
        {"folder absolute", Device("/tmp", inf)},
        {"nested folder", Device("drivers", inf + "<folder file_name=\"../up\"/>")},
        {"not base64", Device("drivers", inf + "<file file_name=\"x\">%%%</file>")},
        {"first child a file", "<device>" + inf + "</device>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Holder holder(dir.Path());
        ASSERT_EQ(
            Read(holder, "<install_drivers><drivers>" + c.device +
                             Device("good", File("d.inf", InfText("VEN_1000&DEV_0033", "d.sys"))) +
                             "</drivers></install_drivers>"),
            Processor::ParseResult::Done);
        EXPECT_EQ(Identifiers(holder.drivers), (std::vector<std::string>{"d.inf"}));
        ASSERT_TRUE(holder.files);
        // Only the private folder in the temporary folder, and in it only
        // the good device.
        EXPECT_EQ(EntriesUnder(dir.Path()), 1u);
        EXPECT_EQ(EntriesUnder(holder.files->Path()), 1u);
        EXPECT_FALSE(fs::exists(fs::path(holder.files->Path()) / "x"));
        EXPECT_FALSE(fs::exists(fs::path(holder.files->Path()) / "up"));
    }
}

// Storages keep user names and passwords scrambled; a plain name in the
// script reads as empty; a path that climbs with ".." is dropped.
TEST(InstallDriversScript, StoragesRoundTripScrambled) {
    TempDir dir;
    Holder holder(dir.Path());
    holder.storages.push_back(CreateDriverStorage(u"//server/share/drivers", u"admin", u"s3cret"));
    holder.storages.push_back(CreateDriverStorage(u"/mnt/usb", u"", u""));
    bool ok = false;
    const std::string text = Write(holder, ok, dir);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("admin"), std::string::npos);

    Holder again(dir.Path());
    ASSERT_EQ(Read(again, text), Processor::ParseResult::Done);
    ASSERT_EQ(again.storages.size(), 2u);
    EXPECT_EQ(Narrow(again.storages[0]->GetPath()), "//server/share/drivers");
    EXPECT_EQ(Narrow(again.storages[0]->GetUserName()), "admin");
    EXPECT_EQ(Narrow(again.storages[0]->GetPassword()), "s3cret");
    EXPECT_EQ(Narrow(again.storages[1]->GetUserName()), "");
    EXPECT_EQ(Narrow(again.storages[1]->GetPassword()), "");

    Processor::String scrambled;
    ASSERT_TRUE(Processor::EncodeScrambledText(scrambled, Processor::String(u"pw")));
    std::string pw;
    scrambled.toUTF8String(pw);
    Holder plain(dir.Path());
    ASSERT_EQ(Read(plain,
                   "<s><storage_list>"
                   "<storage_list_entry drv_dir_path=\"/d\" username=\"bob\" passwd=\"" +
                       pw +
                       "\"/>"
                       "<storage_list_entry drv_dir_path=\"\" username=\"x\"/>"
                       "<storage_list_entry drv_dir_path=\"/mnt/../etc\"/>"
                       "<storage_list_entry drv_dir_path=\"..\\x\"/>"
                       "</storage_list></s>"),
              Processor::ParseResult::Done);
    ASSERT_EQ(plain.storages.size(), 1u);
    EXPECT_EQ(Narrow(plain.storages[0]->GetUserName()), "");
    EXPECT_EQ(Narrow(plain.storages[0]->GetPassword()), "pw");
}

TEST(InstallDriversScript, OptionsAsTable) {
    struct Case {
        const char* attributes;
        uint32_t expected;
    };
    const Case cases[] = {
        {"search_removable=\"ON\"", SearchOption::Removable},
        {"search_removable=\"yes\"", 0},
        {"search_ms_drivers=\"1\" search_removable=\"True\"",
         SearchOption::MsDrivers | SearchOption::Removable},
        {"search_ms_drivers=\"\"", 0},
        {"", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Holder holder(dir.Path());
        holder.options = 0xFFFF0000u;
        ASSERT_EQ(Read(holder, std::string("<s><options ") + c.attributes + "/></s>"),
                  Processor::ParseResult::Done);
        EXPECT_EQ(holder.options, c.expected);
        // Nothing else was touched.
        EXPECT_EQ(holder.driver_sets, 0);
        EXPECT_TRUE(holder.storages.empty());
        bool ok = false;
        const std::string text = Write(holder, ok, dir);
        EXPECT_TRUE(ok);
        Holder again(dir.Path());
        ASSERT_EQ(Read(again, text), Processor::ParseResult::Done);
        EXPECT_EQ(again.options, c.expected);
    }
    // Nothing to write: only the root element.
    Holder empty(dir.Path());
    bool ok = false;
    const std::string text = Write(empty, ok, dir);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.find("<drivers"), std::string::npos);
    EXPECT_EQ(text.find("<options"), std::string::npos);
    EXPECT_EQ(text.find("<storage_list"), std::string::npos);
}

// A device whose files do not fit the temporary folder's volume contributes
// nothing: a small full ext2 volume is mounted as the temporary folder.
TEST(InstallDriversScriptIntegration, DeviceThatDoesNotFitContributesNothing) {
    if (!TestSupport::RequireTool("mkfs.ext2")) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting an ext2 image needs root");
    TempDir dir;
    const std::string image = dir.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 1024 * 1024));
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-m", "0", image}), 0);
    const std::string mount_point = dir.File("mnt");
    fs::create_directory(mount_point);
    if (TestSupport::ToolStatus({"mount", "-o", "loop", image, mount_point}) != 0)
        return TestSupport::Skip("the loop mount of an ext2 image is not available");
    struct Unmount {
        std::string path;
        ~Unmount() { TestSupport::ToolStatus({"umount", path}); }
    } unmount{mount_point};

    const std::string big(2 * 1024 * 1024, 'x');
    Holder holder(mount_point);
    ASSERT_EQ(
        Read(holder, "<install_drivers><drivers>" +
                         Device("drivers", File("e.inf", InfText("VEN_1000&DEV_0034", "e.sys")) +
                                               File("e.sys", big)) +
                         Device("drivers", File("f.inf", InfText("VEN_1000&DEV_0035", "f.sys"))) +
                         "</drivers></install_drivers>"),
        Processor::ParseResult::Done);
    EXPECT_EQ(Identifiers(holder.drivers), (std::vector<std::string>{"f.inf"}));
    ASSERT_TRUE(holder.files);
    EXPECT_FALSE(fs::exists(fs::path(holder.files->Path()) / "device0"));
    holder.drivers = AutoRef<DriverList>();
    holder.files.reset();
    EXPECT_EQ(EntriesUnder(mount_point), 1u);  // lost+found only
}

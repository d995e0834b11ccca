// The imaging program's install-drivers operation over an emulated computer
// of one image disk (sfdisk): a FAT32 partition holding a Windows XP tree
// (mkfs.fat, mtools; the kernel built by the mingw-w64 pair, hives by the
// test kit) that the detection of installed systems finds through its NT
// loader and boot.ini. Results are taken out with mcopy and judged by
// hivexget, cmp and fsck.fat.
#include "products/imager/migrend/product_install_drivers.h"

#include <gtest/gtest.h>

#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "migrend/impl/driver_storage.h"
#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/target_support.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "products/ordo/os_enum/tests/layer_fixture.h"
#include "resizer/registry/register_processors.h"
#include "storage/emulated.h"
#include "storage/letter_order.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace MigrendTest;
namespace P = DaParam;

namespace {

// Start and length of the one partition, in 512-byte sectors. It begins at byte 2048 * 512 =
// 1048576 and is 139264 * 512 bytes = 68 MiB long, ending inside the 80 MiB images. The sfdisk
// scripts below spell both numbers out again as text, so a change here has to be made there too.
constexpr uint64_t kStart = 2048, kSize = 139264;

// Builds the 256 bytes of a PCI function's configuration space, with the fields left out staying
// zero. Each value goes in low byte first: vendor 0x8086 becomes the bytes 86 80 at offset 0. The
// vendor and device have to agree with the hardware identifier in AhciInf, or the driver would not
// match the machine.
std::string Config(uint16_t vendor, uint16_t device, uint16_t class_code) {
    std::string c(256, '\0');
    auto put = [&c](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) c[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, vendor, 2);
    put(2, device, 2);
    put(10, class_code, 2);
    return c;
}

// Makes headers without sections or code, 152 bytes in all: the DOS header with the offset 0x80
// stored at byte 60, zeros up to 0x80, the PE signature, and a 20-byte file header of which just
// the machine field is filled. 0x014C is stored as the bytes 4C 01.
std::string PeHeaders(uint16_t machine) {
    std::string b(64, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b.replace(60, 4, Dword(0x80));
    b.resize(0x80, '\0');
    // The length is given because the signature holds zero bytes; without it the string would end
    // after "PE".
    b += std::string("PE\0\0", 4);
    b += char(machine & 0xFF);
    b += char(machine >> 8);
    b += std::string(18, '\0');
    return b;
}

// A driver package that is followed from section to section: Mfg leads to Models.NTx86, that to
// Inst by the hardware identifier, and Inst to its file list and its service. The service name,
// the file name and the target directory are what CheckInstalled looks for afterwards, so they
// change together.
std::string AhciInf() {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\nDriverVer=01/01/2005,1.0\r\n"
           "[Manufacturer]\r\n%Mfg%=Models,NTx86\r\n"
           "[Models.NTx86]\r\n%Dev%=Inst,PCI\\VEN_8086&DEV_2922\r\n"
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n"
           "[Inst.Services]\r\nAddService=ahcix,2,Svc\r\n"
           "[Svc]\r\nServiceType=1\r\nStartType=0\r\nErrorControl=1\r\n"
           "ServiceBinary=%12%\\ahcix.sys\r\n"
           "[Inst.Copy]\r\nahcix.sys\r\n[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n[SourceDisksFiles]\r\nahcix.sys=1\r\n"
           "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"AHCI\"\r\n";
}

class ProductInstallDrivers : public BootTest::OsEnumLayer {
protected:
    // Prepares the FAT32 source disk completely with outside tools, then opens it in the disk
    // layer, then sets up the machine whose controller needs the driver. The file contents are
    // also kept in tree, from which MakeNtfsSource can lay the same system onto NTFS.
    void SetUp() override {
        BootTest::OsEnumLayer::SetUp();
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mmd", "hivexget", "cmp",
                                        "fsck.fat", "i686-w64-mingw32-windres",
                                        "i686-w64-mingw32-gcc"}))
            GTEST_SKIP();
        img = TestSupport::MakeImage("xp.img", 80ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\n2048,139264,c\n"));
        // The mtools name of a volume inside an image: the path, "@@" and the byte offset, here
        // 1048576.
        vol = img + "@@" + std::to_string(kStart * 512);
        // mkfs.fat takes the offset in sectors but the size in blocks of 1 KiB, hence the half:
        // 139264 / 2 = 69632.
        Tool({"mkfs.fat", "-F", "32", "--offset", std::to_string(kStart), img,
              std::to_string(kSize / 2)});
        // Parents are named before their children, since mmd makes the directories in the order
        // given and does not create missing parents.
        Tool({"mmd", "-i", vol, "::/WINDOWS", "::/WINDOWS/system32", "::/WINDOWS/system32/config",
              "::/WINDOWS/system32/drivers", "::/WINDOWS/inf"});
        // partition(1) in boot.ini counts from one and so names the single partition of the disk;
        // the path after it is the Windows folder created above.
        Tool({"mcopy", "-i", vol, tmp.Write("ntldr", "....OS Loader V5.1...."),
              tmp.Write("boot.ini",
                        "[boot loader]\r\ntimeout=30\r\n"
                        "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
                        "[operating systems]\r\n"
                        "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Windows XP\" "
                        "/fastdetect\r\n"),
              "::/"});
        Tool({"mcopy", "-i", vol, Kernel(), "::/WINDOWS/system32/ntoskrnl.exe"});
        Tool({"mcopy", "-i", vol, tmp.Write("ntdll.dll", PeHeaders(0x014C)),
              "::/WINDOWS/system32/ntdll.dll"});
        // Current = 1 in Select leads to ControlSet001, the set in which CheckInstalled later
        // reads the service. Services starts out empty, so an ahcix key found there can't come
        // from the fixture.
        const std::string system =
            TestSupport::BuildHive(Key("ROOT", {},
                                       {Key("Select", {{"Current", 4, Dword(1)}}),
                                        Key("ControlSet001", {},
                                            {Key("Control", {},
                                                 {Key("Class"), Key("CriticalDeviceDatabase"),
                                                  Key("Session Manager", {}, {Key("SFC")})}),
                                             Key("Enum", {}, {Key("Root")}), Key("Services")})}));
        // The version text 5.1 agrees with the kernel's version resource, and DevicePath points at
        // the inf folder made above. Type 2 is an expandable string, which its %SystemRoot% needs;
        // type 1 is a plain one.
        const std::string software = TestSupport::BuildHive(Key(
            "ROOT", {},
            {Key("Microsoft", {},
                 {Key("Windows", {},
                      {Key("CurrentVersion", {{"DevicePath", 2, Utf16z("%SystemRoot%\\inf")}})}),
                  Key("Windows NT", {},
                      {Key("CurrentVersion", {{"CurrentVersion", 1, Utf16z("5.1")}})})})}));
        Tool({"mcopy", "-i", vol, tmp.Write("SYSTEM", system), tmp.Write("SOFTWARE", software),
              "::/WINDOWS/system32/config/"});
        // The same files as on the FAT32 volume, read back from the temporary folder where that is
        // where they were made. This has to follow the call of Kernel and the writing of boot.ini,
        // which leave those files there.
        tree.files = {{"ntldr", "....OS Loader V5.1...."},
                      {"boot.ini", ReadFileBytes(tmp.File("boot.ini"))},
                      {"WINDOWS/system32/ntoskrnl.exe", ReadFileBytes(tmp.File("ntoskrnl.exe"))},
                      {"WINDOWS/system32/ntdll.dll", PeHeaders(0x014C)}};
        tree.system32 = "system32";
        tree.system = system;
        tree.software = software;
        // The NT loader's name where its boot code keeps it.
        const std::string ntldr = "NTLDR      ";
        // Eleven characters, the name padded with spaces to the 8.3 form, at byte 0x1A0 of the
        // partition's first sector. It is written after mkfs.fat, which would overwrite the
        // sector, and before the image is opened.
        TestSupport::WriteAt(img, kStart * 512 + 0x1A0, ntldr.data(), ntldr.size());
        // Everything above changes the image file from outside, so the disk layer is opened on it
        // after the last of those writes.
        ASSERT_TRUE(Open({img}));
        assign_letter_slots(emulated_computer_instance());
        ASSERT_TRUE(SelectDisk(1));
        ids = PartitionIds();
        // The tests take ids[0] as the Windows partition, which holds as long as the disk has
        // exactly one.
        ASSERT_EQ(ids.size(), 1u);

        // The machine: an AHCI controller; the storage holds its driver.
        platform = std::make_unique<PlatformRoot>();
        platform->Write("/proc/bus/pci/devices", "");
        // The file's path names the function, bus 00, device 1f, function 2, and its content is
        // the configuration space. The identifier 8086/2922 is the one listed in AhciInf.
        platform->Write("/proc/bus/pci/00/1f.2", Config(0x8086, 0x2922, 0x0106));
        storage_path = tmp.Path() + "/storage";
        // The INF and the file it copies lie side by side, as its source sections name no
        // subfolder. The content of ahcix.sys is a short text, enough for a byte comparison.
        WriteFileBytes(storage_path + "/ahci.inf", AhciInf());
        WriteFileBytes(storage_path + "/ahcix.sys", "AHCI-DRIVER");
        storage_dir = std::make_unique<posix_dir>(storage_path);
    }
    // Runs after a skipped or failed SetUp as well, when platform may still be null; resetting it
    // is then without effect. The same goes for TheRoad, whose second pass has already let it go.
    void TearDown() override {
        platform.reset();
        BootTest::OsEnumLayer::TearDown();
    }
    // Runs a tool that has to succeed and returns its output. A failure is recorded with EXPECT,
    // because the fatal ASSERT forms can't be used in a function that returns a value; the caller
    // therefore goes on with whatever output there was.
    std::string Tool(const std::vector<std::string>& argv) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
        return r.out;
    }
    // Links a version resource and an empty entry function into a real executable, so that
    // 5.1.2600.1 can be read from it as from a system's kernel. With -nostdlib there is no startup
    // code, and the linker is told to enter at start. The result stays in the temporary folder,
    // where SetUp reads it again for tree.
    std::string Kernel() {
        const std::string rc = tmp.Write(
            "k.rc",
            "1 VERSIONINFO\nFILEVERSION 5,1,2600,1\nPRODUCTVERSION 5,1,2600,1\nBEGIN\nEND\n");
        Tool({"i686-w64-mingw32-windres", rc, "-O", "coff", "-o", tmp.File("k.o")});
        Tool({"i686-w64-mingw32-gcc", "-nostdlib", "-Wl,-e,start", "-s", "-o",
              tmp.File("ntoskrnl.exe"), tmp.Write("k.c", "void start(void) {}\n"),
              tmp.File("k.o")});
        return tmp.File("ntoskrnl.exe");
    }
    // The file of the volume, copied out.
    std::string Out(const std::string& path) {
        // Each copy gets a number of its own, out-1, out-2 and so on, so CheckInstalled can run
        // once for each restored disk without mixing an earlier copy with a later one.
        const std::string to = tmp.File("out-" + std::to_string(++outs));
        // mtools reads FAT volumes alone. For NTFS the partition is first cut out into a file,
        // which ntfscat then reads as a volume.
        if (ntfs) {
            WriteFileBytes(to, Tool({"ntfscat", Region(), path}));
            return to;
        }
        Tool({"mcopy", "-n", "-i", vol, "::" + path, to});
        return to;
    }
    // The partition's region of the disk image as a file of its own.
    std::string Region() {
        // Uses start and not kStart, because a restore may place the partition elsewhere. Each
        // call reads the image anew and overwrites part.img, so the file shows the disk as it is
        // at that moment, and a tool working on it leaves the disk alone.
        const std::string image = ReadFileBytes(img);
        return tmp.Write("part.img", image.substr(start * 512, kSize * 512));
    }
    // The source disk with the same Windows tree on an NTFS partition
    // (mkntfs, filled through an ntfs-3g mount); empty, or why it cannot
    // be made here.
    std::string MakeNtfsSource() {
        // A returned reason makes the NTFS test skip, not fail. From the next assignment on img
        // names the new disk, while vol still names the FAT32 one; Out no longer uses vol once
        // ntfs is set.
        const std::string missing = NtfsMissing();
        if (!missing.empty()) return missing;
        img = TestSupport::MakeImage("xp-ntfs.img", 80ull << 20);
        if (!TestSupport::Sfdisk(img, "label: dos\n2048,139264,7\n")) return "sfdisk failed";
        const std::string volume = tmp.File("ntfs.vol");
        if (!TestSupport::MakeImageFile(volume, kSize * 512)) return "no volume file";
        // The volume is a plain file, from which mkntfs can't learn where it will lie on a disk.
        // The start sector, heads and sectors per track are therefore passed by hand, with the
        // start the same as in the partition table.
        Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-p", std::to_string(kStart),
              "-H", "255", "-S", "63", volume});
        const std::string mnt = tmp.File("mnt");
        std::filesystem::create_directories(mnt);
        if (TestSupport::RunTool({"ntfs-3g", volume, mnt}).status != 0) return "ntfs-3g failed";
        WriteTree(mnt, tree);
        ::sync();
        // The volume file is read after the unmount, when the file system driver has written out
        // what it still held.
        if (TestSupport::RunTool({"umount", mnt}).status != 0) return "umount failed";
        const std::string bytes = ReadFileBytes(volume);
        // Copies the whole volume into the partition's place, its first sector included; the
        // loader's name has to be written after this or it would be overwritten.
        TestSupport::WriteAt(img, kStart * 512, bytes.data(), bytes.size());
        const std::string ntldr = "NTLDR      ";
        TestSupport::WriteAt(img, kStart * 512 + 0x1A0, ntldr.data(), ntldr.size());
        ntfs = true;
        return "";
    }
    // Selects the partition by its identifier and asks for its text form. The text is copied
    // before it is freed, and a missing one gives an empty string. Characters are narrowed one by
    // one, which suits ASCII text.
    std::string Strid(uint32_t id) {
        da_set_param(P::kId, id);
        const da_value t = da_get_param(P::kStrid);
        std::u16string text = t ? da_text(t) : std::u16string();
        if (t) da_free_text(t);
        return std::string(text.begin(), text.end());
    }
    // Judges the volume named by img, vol, start and ntfs from the image file itself, with outside
    // tools in place of the program's own readers. TheRoad points these fields at each restored
    // disk before calling it.
    void CheckInstalled() {
        const std::string system = Out("/WINDOWS/system32/config/SYSTEM");
        Platform::RunResult r = TestSupport::RunTool(
            {"hivexget", system, "\\ControlSet001\\Services\\ahcix", "ImagePath"});
        // The INF's %12%\ahcix.sys as it has to appear in the registry: directory 12 is the
        // drivers folder, written relative to the Windows folder.
        EXPECT_EQ(r.out, "System32\\drivers\\ahcix.sys\n") << r.err;
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", Out("/WINDOWS/system32/drivers/ahcix.sys"),
                                           storage_path + "/ahcix.sys"}),
                  0);
        // The volume is whole: its region taken out and judged by fsck.fat
        // or ntfsfix.
        Platform::RunResult fsck =
            TestSupport::RunTool({ntfs ? "ntfsfix" : "fsck.fat", "-n", Region()});
        // With -n both tools check without repairing, so a damaged volume is reported and not
        // mended unnoticed.
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }

    // The whole road without a screen: the Windows partition backed up by
    // a backup script; its restore onto a blank disk and the install-drivers
    // operation in the previously restored mode run as one batch, here and
    // through the tool; the restored system has the driver of the machine's
    // controller, and its volume is whole.
    void TheRoad() {
        resizer::RegisterProcessors();
        // The processor is set as a plain pointer to this local object. undo is declared after it
        // and is therefore destroyed first, taking the pointer back while the engine still exists.
        DaProcessor::EnginePartitionProcessor engine;
        DaProcessor::SetPartitionProcessor(&engine);
        // Storages named by path open below the machine's root, as the
        // programs have it.
        static posix_dir machine_root("/");
        // The provider is a plain function pointer, so the lambda can capture nothing; that is why
        // machine_root is static.
        const MountRootProvider old_root =
            SetProgramMountRoot([]() -> rio_dir* { return &machine_root; });
        // Puts the process-wide state back on every way out, including the early return of a
        // failed ASSERT. The layer may or may not be open at that point, since each pass shuts it
        // down itself at its end, so this is asked first.
        struct Undo {
            MountRootProvider root;
            ~Undo() {
                SetProgramMountRoot(root);
                if (da_is_initialized()) da_shutdown();
                DaProcessor::Callbacks::Shutdown();
                DaProcessor::SetPartitionProcessor(nullptr);
            }
        } undo{old_root};
        // Opens the layer anew on a single image. An open one is shut down first, beginning with
        // the one SetUp opened, and the image is named before da_init. The answer is true when no
        // error is set and a computer is there.
        auto open_layer = [](const std::string& image) {
            if (da_is_initialized()) da_shutdown();
            da_use_emulated_images({image});
            da_init(DaInit::kJournal | DaInit::kNoLocal);
            da_set_param(P::kOpenEmulated, 0);
            return da_get_param(P::kError) == 0 && da_get_param(P::kComputer) != 0;
        };
        // Appends the operations in the order given and returns the batch's code; the callers take
        // 0 as success. For a restore with its drivers the order matters: the system has to be
        // there before it can be treated.
        auto run = [](std::vector<Processor::AutoRef<Processor::Operation>> ops) {
            Processor::AutoRef<Processor::Batch> batch =
                Processor::CreateBatch(Processor::AutoRef<Processor::Interface>());
            for (auto& op : ops) batch->AppendOperation(op);
            return batch->Run();
        };
        // Parses the text and hands its root element to the script, whose own result is returned.
        // Bad XML is recorded with EXPECT, as the lambda returns a value.
        auto read = [](Processor::Script& script, const std::string& text) {
            Processor::XmlDocument doc;
            Processor::MemoryByteSource source(text);
            int32_t line = 0, column = 0;
            EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
            return script.Parse(*doc.Root());
        };

        // The backup.
        const std::string archive = tmp.File("xp.tib");
        ASSERT_TRUE(open_layer(img));
        {
            // The block ends the backup's script and the reference held here before the layer is
            // reopened on another image.
            auto* op = new Tessarin::Backup;
            Processor::AutoRef<DaProcessor::Operation> keep(
                static_cast<DaProcessor::Operation*>(op));
            DaProcessor::BackupScript script(*op);
            ASSERT_EQ(read(script, "<backup><source disk=\"1\"/><archive><file>" + archive +
                                       "</file></archive><quiet message=\"all\"/></backup>"),
                      Processor::ParseResult::Done);
            ASSERT_EQ(run({Processor::AutoRef<Processor::Operation>(keep)}), 0u);
        }

        // The restore's plan onto a blank disk (the recorded partition copied
        // to its own place), run with the install-drivers operation in one
        // batch: here, and through the tool's script command.
        for (const bool by_tool : {false, true}) {
            SCOPED_TRACE(by_tool ? "image_tool script" : "one batch here");
            const std::string target = tmp.File(by_tool ? "blank-tool.img" : "blank.img");
            ASSERT_TRUE(TestSupport::MakeImageFile(target, 80ull << 20));
            ASSERT_TRUE(TestSupport::Sfdisk(target, "label: dos\n"));
            ASSERT_TRUE(open_layer(target));
            // The target's computer is remembered now, because the archive brings a second one and
            // the steps below switch between the two.
            const da_value local = da_get_param(P::kComputer);
            auto* restore = new Tessarin::Restore;
            Processor::AutoRef<DaProcessor::Operation> restore_ref(
                static_cast<DaProcessor::Operation*>(restore));
            posix_dir dir(tmp.Path());
            ASSERT_TRUE(restore->OpenArchiveFile(Processor::String::FromUtf8(archive), &dir));
            ASSERT_EQ(restore->OpenForReading(), DaProcessor::kOpened);
            const da_value computer = restore->GetComputerId(nullptr);
            ASSERT_NE(computer, 0u);
            da_set_param(P::kComputer, local);
            da_set_param(P::kDiskNum, 1);
            // With the computer and disk number chosen, this reads the handle of the target disk,
            // to be used later when the recorded partition is the current object.
            const da_value target_disk = da_get_param(P::kCurDisk);
            // The recorded disk, looked up outside the journal.
            da_set_param(P::kTmp, 1);
            da_set_param(P::kComputer, computer);
            // Clearing the current disk makes the next step arrive at the first recorded disk. Its
            // number is kept, since the disk is selected again by number once the temporary mode
            // is off.
            da_set_param(P::kCurDisk, 0);
            da_set_param(P::kDiskNext, 0);
            const da_value recorded_number = da_get_param(P::kDiskNum);
            da_set_param(P::kTmp, 0);
            ASSERT_NE(recorded_number, 0u);
            da_set_param(P::kComputer, computer);
            da_set_param(P::kDiskNum, recorded_number);
            da_set_param(P::kId, 0);
            bool found = false;
            // Walks the recorded disk's areas until a partition beginning at sector 2048 is
            // current. The walk ends early when no holder is left, and the limit of 100 steps
            // keeps a faulty chain from hanging the test. On success the partition stays selected,
            // which the next steps rely on.
            for (int guard = 0; guard < 100 && !found; ++guard) {
                da_set_param(P::kNextDisk, 0);
                if (!da_get_param(P::kHolder)) break;
                found = da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == kStart;
            }
            ASSERT_TRUE(found);
            // Read before the copy starts, while the recorded partition is still the current
            // object.
            const uint64_t size = da_get_param(P::kSize);
            da_set_param(P::kCopy, 0);
            // The destination of the copy: the target disk, as a primary partition with the
            // recorded start and size. The flush closes the description, and the error is looked
            // at after it.
            da_set_param(P::kDisk, target_disk);
            da_set_param(P::kPrimary, 1);
            da_set_param(P::kBegin, kStart);
            da_set_param(P::kSize, size);
            da_set_param(P::kFlush, 0);
            ASSERT_EQ(da_get_param(P::kError), 0u);
            da_set_param(P::kComputer, local);
            restore->SetQuietMode(1);

            // No partition is named here. The operation has to find its target by the mark the
            // restore leaves, which is why both run in one batch.
            const std::string install_text =
                "<install_drivers><targets previously_restored=\"true\"/><storage_list>"
                "<storage_list_entry drv_dir_path=\"" +
                storage_path + "\"/></storage_list></install_drivers>";
            if (by_tool) {
                // The restore script as the wizard saves it (the plan as its
                // batch text), then both scripts run by the tool on the disk,
                // the machine's PCI functions under the tool's platform root.
                Processor::XmlDocument written;
                Processor::XmlElement* root =
                    written.SetRoot(std::make_unique<Processor::XmlElement>("restore"));
                {
                    DaProcessor::RestoreScript script(*restore);
                    Processor::XMLScript writer(&script);
                    ASSERT_TRUE(writer.Write(*root));
                }
                Processor::StringByteSink sink;
                ASSERT_TRUE(Processor::XmlToText(written, sink, 0));
                // The plan has been written out as text and is not run in this process. The
                // archive and the layer are closed before the tool opens the same files, so the
                // target is still blank when it begins.
                restore->Close();
                da_shutdown();
                const std::string restore_xml = tmp.Write("restore.xml", sink.Bytes());
                const std::string install_xml = tmp.Write("install.xml", install_text);
                // A root for the tool's process with the same controller as in SetUp. It has to
                // live until the tool has ended, which its place in this block ensures.
                TestSupport::TempDir machine;
                const std::string pci = machine.Path() + "/proc/bus/pci";
                std::filesystem::create_directories(pci + "/00");
                WriteFileBytes(pci + "/devices", "");
                WriteFileBytes(pci + "/00/1f.2", Config(0x8086, 0x2922, 0x0106));
                platform.reset();
                Platform::RunResult r =
                    TestSupport::RunTool({"env", "PLATFORM_ROOT=" + machine.Path(), IMAGE_TOOL,
                                          "script", restore_xml, install_xml, "--disk", target});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                // The tool's summary is checked beside its status, so that a run which left out
                // the second script would be noticed.
                EXPECT_NE(r.out.find("install_drivers: done"), std::string::npos) << r.out;
            } else {
                Tessarin::ProductInstallDriversOp* install = nullptr;
                Processor::AutoRef<Processor::Operation> install_ref =
                    Tessarin::CreateProductInstallDriversOp(&install);
                {
                    Tessarin::InstDriversScript script(*install);
                    ASSERT_EQ(read(script, install_text), Processor::ParseResult::Done);
                }
                EXPECT_EQ(run({Processor::AutoRef<Processor::Operation>(restore_ref), install_ref}),
                          0u)
                    << install->GetError().Code();
                // The script named no target, so a system listed here shows that the restored
                // partition was picked up during the batch.
                ASSERT_EQ(install->SelectedSystems().size(), 1u);
                da_shutdown();
            }

            // The restore places the partition as the disk's geometry has it.
            const auto entries = TestSupport::SfdiskEntries(target);
            ASSERT_EQ(entries.size(), 1u);
            img = target;
            start = entries[0].start;
            vol = target + "@@" + std::to_string(start * 512);
            CheckInstalled();
        }
    }

    // Declared first and so destroyed last among these members: the folder outlasts the objects
    // that work on files in it.
    TestSupport::TempDir tmp;
    std::string img, vol, storage_path;
    uint64_t start = kStart;
    TreeSpec tree;
    // Chooses the tools that read and check the volume; it stays set through the restore, as the
    // partition keeps its file system.
    bool ntfs = false;
    std::vector<uint32_t> ids;
    std::unique_ptr<PlatformRoot> platform;
    // Handed to the driver storages as a plain pointer, so it is kept by the fixture for the
    // length of the test.
    std::unique_ptr<posix_dir> storage_dir;
    int outs = 0;
};

// The detection finds the XP on the partition; its volume is opened by the
// built-in driver, the AHCI driver installed from the storage and the
// volume written back.
TEST_F(ProductInstallDrivers, ThePartitionsSystemGetsItsDriver) {
    Tessarin::ProductInstallDriversOp* op = nullptr;
    Processor::AutoRef<Processor::Operation> ref = Tessarin::CreateProductInstallDriversOp(&op);
    ASSERT_TRUE(op);
    // Asked of a new operation, before anything is set: every bit of the option has to be on by
    // default.
    EXPECT_EQ(op->GetSearchOptions() & Migrend::SearchOption::MsDrivers,
              Migrend::SearchOption::MsDrivers);
    ASSERT_TRUE(op->SetTargetPartitions({ids[0]}));
    op->SetStorageList({Migrend::CreateLocalDriverStorage(storage_dir.get())});
    // Prepare finds the systems on the target partitions, so it comes after the targets and
    // storages are set and before SelectedSystems and Perform are used.
    ASSERT_TRUE(op->Prepare({}));
    ASSERT_EQ(op->SelectedSystems().size(), 1u);
    EXPECT_EQ(op->SelectedSystems()[0].name, u"Windows XP");
    // As boot.ini names it, in whatever case the detection gives.
    const std::u16string root = op->SelectedSystems()[0].system_root;
    EXPECT_TRUE(root == u"WINDOWS" || root == u"windows");
    EXPECT_EQ(op->Perform({}), Processor::BatchResult::Success) << op->GetError().Code();
    CheckInstalled();
}

// The script names the target by its identifier text, or takes the
// partitions the disk model marks as restored; an unknown identifier fails
// the element; a written script reads back to the same targets.
TEST_F(ProductInstallDrivers, TargetsFromTheScriptOrFromTheRestoredPartitions) {
    auto read = [](Tessarin::ProductInstallDriversOp& op, const std::string& text) {
        Processor::XmlDocument document;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        EXPECT_TRUE(Processor::ParseXmlStream(document, source, line, column));
        Tessarin::InstDriversScript script(op);
        return script.Parse(*document.Root());
    };
    const std::string strid = Strid(ids[0]);
    ASSERT_FALSE(strid.empty());
    Tessarin::ProductInstallDriversOp* op = nullptr;
    Processor::AutoRef<Processor::Operation> ref = Tessarin::CreateProductInstallDriversOp(&op);
    // The same operation is read into again below. The later comparison with exactly one partition
    // also shows that this failed attempt left no target behind.
    EXPECT_EQ(read(*op,
                   "<install_drivers><targets><target strid=\"no-such\"/></targets>"
                   "</install_drivers>"),
              Processor::ParseResult::Reported);
    ASSERT_EQ(read(*op, "<install_drivers><targets><target strid=\"" + strid +
                            "\"/></targets></install_drivers>"),
              Processor::ParseResult::Done);
    std::vector<uint64_t> partitions;
    ASSERT_TRUE(op->GetTargetPartitions(partitions));
    EXPECT_EQ(partitions, (std::vector<uint64_t>{ids[0]}));

    // Written and read again.
    Processor::XmlDocument written;
    Processor::XmlElement* root =
        written.SetRoot(std::make_unique<Processor::XmlElement>("install_drivers"));
    {
        Tessarin::InstDriversScript script(*op);
        Processor::XMLScript writer(&script);
        ASSERT_TRUE(writer.Write(*root));
    }
    Processor::StringByteSink sink;
    ASSERT_TRUE(Processor::XmlToText(written, sink, 0));
    // An extra check for well-formed output; without xmllint the rest of the test still runs.
    if (TestSupport::HaveTool("xmllint")) {
        EXPECT_EQ(
            TestSupport::ToolStatus({"xmllint", "--noout", tmp.Write("written.xml", sink.Bytes())}),
            0);
    }
    EXPECT_NE(sink.Bytes().find("previously_restored=\"false\""), std::string::npos)
        << sink.Bytes();
    Tessarin::ProductInstallDriversOp* again = nullptr;
    Processor::AutoRef<Processor::Operation> again_ref =
        Tessarin::CreateProductInstallDriversOp(&again);
    // Read into a new operation, so the targets found can come from the written text alone.
    ASSERT_EQ(read(*again, sink.Bytes()), Processor::ParseResult::Done);
    partitions.clear();
    ASSERT_TRUE(again->GetTargetPartitions(partitions));
    EXPECT_EQ(partitions, (std::vector<uint64_t>{ids[0]}));

    // Previously restored: the children are passed over; without a
    // restored mark the targets stay, with one the marked partition is the
    // target when the operation is prepared.
    Tessarin::ProductInstallDriversOp* restored = nullptr;
    Processor::AutoRef<Processor::Operation> restored_ref =
        Tessarin::CreateProductInstallDriversOp(&restored);
    // Two points at once: "ON" counts as true, and the unknown identifier, which failed the
    // element before, does no harm in this mode.
    ASSERT_EQ(read(*restored,
                   "<install_drivers><targets previously_restored=\"ON\">"
                   "<target strid=\"no-such\"/></targets></install_drivers>"),
              Processor::ParseResult::Done);
    EXPECT_TRUE(restored->GetPreviouslyRestored());
    // No partition carries the mark yet, so there is nothing to select. The mark is set by hand
    // just below, in place of a real restore.
    EXPECT_FALSE(restored->SelectRestoredPartitions());
    da_set_param(P::kId, ids[0]);
    da_set_param(P::kRestored, 1);
    // The description names the system on the restored partition, and the
    // targets are empty again after it.
    Processor::String described;
    restored->Describe(described);
    std::string plain;
    described.toUTF8String(plain);
    // The bytes EF A0 80 are the character U+F800 in UTF-8, expected on both sides of the name.
    // The W ends the hexadecimal escape; a name starting with a letter from A to F would need the
    // literal split there.
    EXPECT_NE(plain.find("\xEF\xA0\x80Windows XP\xEF\xA0\x80<endl/>"), std::string::npos) << plain;
    // Filled with a value beforehand, so that the empty result has to come from the call and not
    // from the vector's earlier state.
    partitions = {7};
    EXPECT_FALSE(restored->GetTargetPartitions(partitions));
    EXPECT_TRUE(partitions.empty());
    restored->SetStorageList({Migrend::CreateLocalDriverStorage(storage_dir.get())});
    ASSERT_TRUE(restored->Prepare({}));
    partitions.clear();
    ASSERT_TRUE(restored->GetTargetPartitions(partitions));
    EXPECT_EQ(partitions, (std::vector<uint64_t>{ids[0]}));
    EXPECT_EQ(restored->Perform({}), Processor::BatchResult::Success)
        << restored->GetError().Code();
    CheckInstalled();
}

// The targets element names what the operation treats: a folder target by
// its display name; without any target the element stays empty, so that a
// stored task is saved again as it was read.
TEST(ProductInstallDriversScript, TheTargetsWrittenNameWhatIsTreated) {
    TestSupport::TempDir tmp;
    // One combination of settings and what its XML has to show: restored and folder set up the
    // operation, written is the expected result of the writer, and holds is a piece of text the
    // output must contain. folder also decides whether a target child is expected.
    struct Case {
        const char* what;
        bool restored;
        bool folder;
        bool written;
        const char* holds;
    };
    const Case cases[] = {
        {"no target", false, false, true, "previously_restored=\"false\""},
        {"previously restored without targets", true, false, true, "previously_restored=\"true\""},
        {"a folder target", false, true, true, "strid=\"Windows XP\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tessarin::ProductInstallDriversOp* op = nullptr;
        Processor::AutoRef<Processor::Operation> ref = Tessarin::CreateProductInstallDriversOp(&op);
        op->SetPreviouslyRestored(c.restored);
        if (c.folder) {
            // A folder target has no partition identifier, so the display name, the third
            // argument, is what the strid attribute shows.
            ASSERT_TRUE(op->SetTargetFolder(std::make_shared<posix_dir>(tmp.Path()), u"WINDOWS",
                                            u"Windows XP", u""));
        }
        Processor::XmlDocument written;
        Processor::XmlElement* root =
            written.SetRoot(std::make_unique<Processor::XmlElement>("install_drivers"));
        bool ok = false;
        {
            Tessarin::InstDriversScript script(*op);
            Processor::XMLScript writer(&script);
            ok = writer.Write(*root);
        }
        EXPECT_EQ(ok, c.written);
        Processor::StringByteSink sink;
        ASSERT_TRUE(Processor::XmlToText(written, sink, 0));
        EXPECT_NE(sink.Bytes().find(c.holds), std::string::npos) << sink.Bytes();
        // The space after the word matters: "<target " matches a child element but not the
        // enclosing "<targets", which is present in each case.
        EXPECT_EQ(sink.Bytes().find("<target ") != std::string::npos, c.folder) << sink.Bytes();
    }
}

TEST_F(ProductInstallDrivers, ARestoreThenTheDriversOfTheMachineOnFat32) {
    TheRoad();
}

TEST_F(ProductInstallDrivers, ARestoreThenTheDriversOfTheMachineOnNtfs) {
    const std::string missing = MakeNtfsSource();
    // Skips with the reason when the NTFS source can't be made here. Otherwise the fixture's
    // fields now describe the NTFS disk, and TheRoad runs on it as it does on FAT32.
    if (!missing.empty()) return TestSupport::Skip(missing);
    TheRoad();
}

}  // namespace

// The archive scripts: the reading cases of the backup script as one
// table, hostile scripts that must fail cleanly (and set nothing), the
// archive element at any depth, and backup and restore scripts written and
// read back into equal operations, credentials through the encoder, and a
// tape drive's location found again from its script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/media_devices.h"
#include "backup/standin/tape_node.h"
#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/check_operation.h"
#include "processor/platform.h"
#include "processor/tests/nls_test_support.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "testkit/temp_dir.h"

namespace DaProcessor {
namespace {

using Processor::String;
namespace PS = Processor::ParseResult;

// Parses the text into a tree that the caller owns. The document is local, so its root has to be
// cloned before it goes. A text without a root yields an element "none": the parse failure is
// recorded, and callers can still dereference the result.
std::unique_ptr<Processor::XmlElement> Tree(const std::string& text) {
    Processor::XmlDocument doc;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    std::string problem;
    EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column, &problem))
        << problem << " at " << line << ":" << column;
    return doc.Root() ? doc.Root()->Clone() : std::make_unique<Processor::XmlElement>("none");
}

int Read(Processor::Script& script, const std::string& text) {
    // The tree is a temporary that lives until Parse has returned. Afterwards only the operation
    // behind the script can be examined, so whatever it needs from the text must have been copied
    // by then.
    return script.Parse(*Tree(text));
}

// Writes the script under a fresh root and answers the root.
std::unique_ptr<Processor::XmlElement> Written(Processor::Script& script, bool* ok = nullptr) {
    // The root is called "script", not "backup" or "restore", and the tests read it back under
    // that name. The readers therefore go by the elements below the root.
    auto root = std::make_unique<Processor::XmlElement>("script");
    Processor::XMLScript writer(&script);
    const bool written = writer.Write(*root);
    // A false result is passed on and does not fail the test here, because a backup without a
    // layer answers false although its other elements are written. Callers that leave ok out
    // accept this.
    if (ok) *ok = written;
    return root;
}

TEST(ArchiveScripts, BackupOptionsReadAsTheirKeywordsSay) {
    // The unit words of a size come from the message catalogue.
    NlsTest::TextTestScope text_scope;
    struct Case {
        const char* options;
        // The append mode: 1 for incremental, 2 for differential, 0 for neither. With both
        // switched on the value read last stays, so differential sets 2 and incremental then sets
        // it to 1.
        uint32_t mode;
        uint32_t compression;
        // The split size in bytes. A bare number is taken as bytes and a unit multiplies it: "650
        // MB" is 650 * 2^20 = 681574400. INT64_MAX is what remains without the attribute and means
        // no split.
        int64_t split;
    } cases[] = {
        // Attribute names come in byte order: differential, then incremental.
        {R"(incremental="true" differential="true")", 1, 1, INT64_MAX},
        {R"(incremental="on" differential="yes")", 1, 1, INT64_MAX},
        {R"(incremental="false")", 0, 1, INT64_MAX},
        {R"(differential="1")", 2, 1, INT64_MAX},
        {R"(compression="High")", 0, 2, INT64_MAX},
        {R"(compression="fast")", 0, 1, INT64_MAX},
        {R"(compression="none")", 0, 0, INT64_MAX},
        {R"(split="4096")", 0, 1, 4096},
        {R"(split="650 MB")", 0, 1, 650ll << 20},
    };
    // A new backup for each row, so attributes that a row leaves out are seen at their defaults:
    // mode 0, compression 1 and no split.
    for (const Case& c : cases) {
        Tessarin::Backup backup;
        BackupScript script(backup);
        EXPECT_EQ(Read(script, std::string("<backup><options ") + c.options + "/></backup>"),
                  PS::Done)
            << c.options;
        EXPECT_EQ(backup.AppendMode(), c.mode) << c.options;
        EXPECT_EQ(backup.Compression(), c.compression) << c.options;
        EXPECT_EQ(backup.SplitSize(), c.split) << c.options;
    }
}

TEST(ArchiveScripts, HostileScriptsFailAndSetNothing) {
    TestSupport::TempDir t;
    const std::string file = t.File("a.tib");
    const char* cases[] = {
        // A split that does not read, or reads as 0, would make tiny volumes.
        R"(<backup><options split="650 MBB"/></backup>)",
        R"(<backup><options split="0"/></backup>)",
        // A negative rotation would make the rotation check divide by 0.
        R"(<backup><options rotation="-1"/></backup>)",
        R"(<backup><options rotation="two"/></backup>)",
        // The archive element's own refusals.
        R"(<backup><archive><file owner="x">/tmp/a.tib</file></archive></backup>)",
        R"(<backup><archive><pit>1234-zz</pit></archive></backup>)",
        R"(<backup><archive><ftp hostname="h" file="a.tib"/></archive></backup>)",
    };
    // Each text has to end as Reported, a failure the reader has described, and not as Done with
    // the bad value skipped.
    for (const char* text : cases) {
        Tessarin::Backup backup;
        BackupScript script(backup);
        EXPECT_EQ(Read(script, text), PS::Reported) << text;
        // All three defaults are checked after every text, whichever element was at fault, so a
        // refused script cannot leave a stray setting behind.
        EXPECT_EQ(backup.SplitSize(), INT64_MAX) << text;
        EXPECT_EQ(backup.Rotation(), 0u) << text;
        // The ftp text also ends here without a location, since no connector is installed at this
        // point. Once one is set below, an ftp element with the same host and file is accepted.
        EXPECT_EQ(backup.Location(), nullptr) << text;
    }
    // A connector that gives a folder: the ftp element opens the archive in it.
    SetRemoteConnector([&](const LoginInfo& login) -> std::unique_ptr<rio_dir> {
        // The expectations run inside the connector, at the moment the reader asks for the folder.
        // They show that the scheme comes from the element's name and the rest from its
        // attributes.
        EXPECT_EQ(login.scheme, "ftp");
        EXPECT_EQ(login.host, "h");
        EXPECT_EQ(login.userName, "u");
        return std::make_unique<posix_dir>(t.Path());
    });
    Tessarin::Backup backup;
    BackupScript script(backup);
    EXPECT_EQ(Read(script, R"(<backup><archive><ftp hostname="h" username="u" file="a.tib"/>)"
                           R"(</archive></backup>)"),
              PS::Done);
    EXPECT_NE(backup.Location(), nullptr);
    // The connector is global and its lambda refers to the local folder t. It has to be taken out
    // before the test returns, or a later script with a remote archive would call into a destroyed
    // object.
    SetRemoteConnector(nullptr);
}

// A backup script whose archive lies on an FTP or SFTP server is written
// out as the same element: read back, it reaches the same server with the
// same login and opens the same path there (the credentials never in the
// clear).
TEST(ArchiveScripts, AnArchiveOnARemoteServerIsWrittenAsItsOwnElement) {
    TestSupport::TempDir t;
    std::vector<LoginInfo> logins;
    SetRemoteConnector([&](const LoginInfo& login) -> std::unique_ptr<rio_dir> {
        logins.push_back(login);
        return std::make_unique<posix_dir>(t.Path());
    });
    for (const char* scheme : {"ftp", "sftp"}) {
        SCOPED_TRACE(scheme);
        // Starts the count again for each scheme, so that logins[0] is the login of the first
        // reading and logins[1] that of the reading back.
        logins.clear();
        Tessarin::Backup a;
        BackupScript ra(a);
        // The script carries both credentials in encoded form, while the login has to show them
        // decoded. The space in the name and the accented letter in the password test that the
        // encoding keeps more than plain ASCII letters.
        const std::string user = EncodeCredential(String(u"backup op")).ToUtf8();
        const std::string password = EncodeCredential(String(u"s\u00e9cret")).ToUtf8();
        ASSERT_EQ(
            Read(ra, std::string("<backup><archive><") + scheme +
                         R"( hostname="files.example" hostkey="ssh-ed25519 AAAA" username=")" +
                         user + R"(" password=")" + password +
                         R"(" file="nightly.tib"/></archive></backup>)"),
            PS::Done);
        ASSERT_NE(a.Location(), nullptr);
        BackupScript wa(a);
        auto root = Written(wa);
        const Processor::XmlElement* archive = root->FindChild("archive");
        ASSERT_NE(archive, nullptr);
        const Processor::XmlElement* remote = archive->FindChild(scheme);
        ASSERT_NE(remote, nullptr) << "written as a local file";
        EXPECT_EQ(archive->FindChild("file"), nullptr);
        EXPECT_EQ(String(remote->GetAttribute("file", u"").c_str()).ToUtf8(), "nightly.tib");
        // Looks for "cret" and not the whole password: the accented letter could be written in
        // another form, which would hide a clear password from the search, but the ASCII tail
        // would still match.
        EXPECT_EQ(String(remote->GetAttribute("password", u"").c_str()).ToUtf8().find("cret"),
                  std::string::npos)
            << "never in the clear";

        Tessarin::Backup b;
        BackupScript rb(b);
        ASSERT_EQ(rb.Parse(*root), PS::Done);
        ASSERT_NE(b.Location(), nullptr);
        EXPECT_EQ(b.Location()->GetName().ToUtf8(), "nightly.tib");
        // One login for each reading and none for the writing. The writer must take the server's
        // data from the location it already has, without connecting again.
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[1].scheme, scheme);
        EXPECT_EQ(logins[1].host, "files.example");
        EXPECT_EQ(logins[1].hostKey, "ssh-ed25519 AAAA");
        EXPECT_EQ(logins[1].userName, "backup op");
        // The login holds the password as UTF-8 bytes, so the expected value is converted the same
        // way before the comparison.
        EXPECT_EQ(logins[1].password, String(u"s\u00e9cret").ToUtf8());
    }
    SetRemoteConnector(nullptr);
}

TEST(ArchiveScripts, TheArchiveIsFoundAtAnyDepthAndOnlyThere) {
    TestSupport::TempDir t;
    const std::string file = t.File("deep.tib");
    {
        Tessarin::Backup backup;
        BackupScript script(backup);
        EXPECT_EQ(Read(script, "<backup><a><b><archive><file>" + file +
                                   "</file><password>secret</password></archive></b></a>"
                                   "<options rotation=\"2\"/></backup>"),
                  PS::Done);
        // The archive element sits two levels down, inside <a><b>, and is still found. The options
        // beside it are read as well, as the rotation of 2 shows.
        ASSERT_NE(backup.Location(), nullptr);
        String password;
        EXPECT_TRUE(backup.GetPassword(password));
        EXPECT_EQ(password.ToUtf8(), "secret") << "a clear password is taken as written";
        EXPECT_EQ(backup.Rotation(), 2u);
    }
    {
        // A file element outside archive, and options inside it, are ignored.
        Tessarin::Backup backup;
        BackupScript script(backup);
        EXPECT_EQ(Read(script, "<backup><file>" + file +
                                   "</file><archive><options split=\"1\"/></archive></backup>"),
                  PS::Done);
        EXPECT_EQ(backup.Location(), nullptr);
        // The split of 1 stands inside the archive element, where options have no meaning, so the
        // default has to survive. Where an element stands decides whether it is read.
        EXPECT_EQ(backup.SplitSize(), INT64_MAX);
    }
    {
        // The check script knows only the archive element.
        Tessarin::CheckArchive check;
        ArchiveOperaionScript script(check, check);
        EXPECT_EQ(Read(script, "<check><x><archive><file>" + file +
                                   "</file></archive></x><options split=\"1\"/></check>"),
                  PS::Done);
        EXPECT_NE(check.Location(), nullptr);
        // A backup script would take this options element and set the split to 1. The check script
        // passes over it without an error, which is why the result above is Done and the default
        // stays.
        EXPECT_EQ(check.SplitSize(), INT64_MAX);
    }
}

// Sets one backup up through its setters, writes it, reads the result into a second backup and
// compares the two. Append mode 2, compression 3, rotation 4 and the split all differ from the
// defaults, so a value that gets lost on the way cannot pass by chance.
TEST(ArchiveScripts, ABackupScriptWrittenReadsBackAsTheSameOperation) {
    TestSupport::TempDir t;
    const std::string file = t.File("round.tib");
    Tessarin::Backup a;
    a.SetUserName(String(u"operator"));
    // Holds a non-ASCII letter, a space and a "{0}" that looks like a placeholder, so a step that
    // formatted the text or narrowed it would change the password.
    a.SetUserPassword(String(u"p\u00e4ss {0}"));
    ASSERT_TRUE(a.OpenArchiveFile(String::FromUtf8(file)));
    a.SetArchivePassword(String(u"archive key"));
    // The bytes are chosen so that the order shows in the text. The first three groups are written
    // with their bytes reversed, DE AD BE EF as EFBEADDE, 1 2 as 0201 and 3 4 as 0403; the rest
    // follows in memory order, 0506 and then 0708090A0B0C.
    const uint8_t pit[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    a.SelectPit(pit);
    a.SetAppendMode(2);
    a.SetCompression(3);
    a.SetSplitSize(650ll << 20);
    ASSERT_TRUE(a.SetRotation(4));
    a.SetDescription(String(u"weekly"));
    a.SetFastIncremental(false);
    a.SetExclusionFlag(Tessarin::kExcludeSystem, true);
    a.SetExclusionMasks({String(u"*.tmp")});
    a.SetNetworkSpeedMode(1);
    a.SetNetworkSpeedLimit(50);
    a.SetQuietMode(1);
    a.SetKeepOpen(true);
    BackupScript wa(a);
    bool ok = false;
    auto root = Written(wa, &ok);
    // No layer: the sources cannot be listed, so the writer answers the flag.
    EXPECT_FALSE(ok);
    const Processor::XmlElement* archive = root->FindChild("archive");
    ASSERT_NE(archive, nullptr);
    const Processor::XmlElement* password = archive->FindChild("password");
    ASSERT_NE(password, nullptr);
    EXPECT_NE(String(password->texts.at(0).c_str()).ToUtf8(), "archive key")
        << "never written in the clear";
    ASSERT_NE(archive->FindChild("pit"), nullptr);
    EXPECT_EQ(String(archive->FindChild("pit")->texts.at(0).c_str()).ToUtf8(),
              "EFBEADDE-0201-0403-0506-0708090A0B0C");

    Tessarin::Backup b;
    BackupScript rb(b);
    ASSERT_EQ(rb.Parse(*root), PS::Done);
    String s;
    // Shows that the reader decodes what the writer encoded. It also accepts a clear password, as
    // the depth test does with "secret", so both forms have to keep working.
    EXPECT_TRUE(b.GetPassword(s));
    EXPECT_EQ(s.ToUtf8(), "archive key");
    b.GetUserName(s);
    EXPECT_EQ(s.ToUtf8(), "operator");
    b.GetUserPassword(s);
    EXPECT_EQ(s, String(u"p\u00e4ss {0}"));
    EXPECT_NE(b.Location(), nullptr);
    // Compares all 16 bytes by giving the length, so that a zero byte in an identifier would not
    // end the comparison early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.PitId()), 16),
              std::string(reinterpret_cast<const char*>(pit), 16));
    EXPECT_EQ(b.AppendMode(), 2u);
    EXPECT_EQ(b.Compression(), 3u);
    EXPECT_EQ(b.SplitSize(), 650ll << 20);
    EXPECT_EQ(b.Rotation(), 4u);
    EXPECT_EQ(b.Description().ToUtf8(), "weekly");
    EXPECT_FALSE(b.FastIncremental());
    EXPECT_TRUE(b.HasExclusionFlag(Tessarin::kExcludeSystem));
    // A flag that was never set has to stay off; otherwise a reader that switched on every
    // exclusion would pass the line above.
    EXPECT_FALSE(b.HasExclusionFlag(Tessarin::kExcludeHidden));
    ASSERT_EQ(b.ExclusionMasks().size(), 1u);
    EXPECT_EQ(b.ExclusionMasks()[0].ToUtf8(), "*.tmp");
    EXPECT_EQ(b.GetNetworkSpeedMode(), 1);
    EXPECT_EQ(b.GetNetworkSpeedLimit(), 50);
    EXPECT_EQ(b.GetQuietMode(), 1u);
    EXPECT_TRUE(b.KeepOpen());
}

TEST(ArchiveScripts, ARestoreScriptCarriesItsBatchFilesAndDestination) {
    TestSupport::TempDir t;
    const std::string file = t.File("restore.tib");
    {
        Tessarin::Backup made;  // the archive file must exist for a reading open
        // The backup ends with this block, so the file exists and its writer is gone before the
        // restore opens it for reading.
        ASSERT_TRUE(made.OpenArchiveFile(String::FromUtf8(file)));
    }
    auto* a = new Tessarin::Restore;
    Processor::AutoRef<Operation> keep_a(static_cast<Operation*>(a));
    auto* b = new Tessarin::Restore;
    Processor::AutoRef<Operation> keep_b(static_cast<Operation*>(b));
    {
        RestoreScript script(*a);
        EXPECT_EQ(Read(script, "<restore><archive><file>" + file +
                                   "</file></archive><da_batch raw_batch=\"[state] version 1\"/>"
                                   "<files><include>/etc</include><mask>*.conf</mask>"
                                   "<mask-mode>Ignore</mask-mode></files>"
                                   "<destination username=\"me\">/mnt/out</destination>"
                                   "<file_restoring overwrite_new=\"older\" renew_time=\"on\"/>"
                                   "</restore>"),
                  PS::Done);
        std::string text;
        EXPECT_TRUE(a->GetText(text));
        EXPECT_EQ(text, "[state] version 1");
        ASSERT_EQ(a->Includes().size(), 1u);
        // Naming an include is what the script does to ask for files, and the restore has to
        // report itself as a file restore afterwards.
        EXPECT_TRUE(a->IsFileRestore());
        EXPECT_EQ(a->MaskMode(), 0u) << "\"Ignore\" is not \"ignore\": the mode stays";
        // The word "older" for overwrite_new is stored as mode 1, and the same 1 must come back
        // after the round trip.
        EXPECT_EQ(a->OverwriteMode(), 1u);
        EXPECT_TRUE(a->RenewTime());
        EXPECT_EQ(a->Destination().ToUtf8(), "/mnt/out");
        EXPECT_EQ(a->DestinationUser().ToUtf8(), "me");
        // The script left the mask mode at 0 and gave no destination password, so both are set by
        // hand before writing. The second restore can only get the 1 and "pw" from the written
        // script.
        a->SetMaskMode(1);
        a->SetDestinationPassword(String(u"pw"));
        auto root = Written(script);
        RestoreScript again(*b);
        ASSERT_EQ(again.Parse(*root), PS::Done);
    }
    EXPECT_NE(b->Location(), nullptr);
    EXPECT_EQ(b->Includes().size(), 1u);
    ASSERT_EQ(b->Masks().size(), 1u);
    EXPECT_EQ(b->Masks()[0].ToUtf8(), "*.conf");
    EXPECT_EQ(b->MaskMode(), 1u);
    EXPECT_EQ(b->OverwriteMode(), 1u);
    EXPECT_TRUE(b->RenewTime());
    EXPECT_EQ(b->Destination().ToUtf8(), "/mnt/out");
    EXPECT_EQ(b->DestinationPassword().ToUtf8(), "pw");
}

// A backup onto a tape drive, written as its script and read back: the
// script names the drive as the writer names a device (a tape drive has no
// node name, so by its identifier), and the reader finds the same drive.
TEST(ArchiveScripts, ABackupOntoATapeDriveReadsBackOntoTheSameDrive) {
    TestSupport::TempDir root;
    // The helper gives back a reason when it cannot make the node, and the test is then skipped
    // instead of failed. This comes before any global state is changed, so the early exit has
    // nothing to undo.
    if (const std::string why = backupmedia::standin::MakeTapeNode(root.Path()); !why.empty())
        GTEST_SKIP() << why;
    const std::string old_root = Platform::Root();
    Platform::SetRoot(root.Path());
    // The order matters: the new root is set first, then the known devices are dropped and the
    // test's inquiry is installed, and only then is the list asked for. Devices found earlier
    // under the old root would otherwise be able to show up in it.
    backupmedia::ResetMediaDevicesForTests();
    backupmedia::SetInquiryForTests(&backupmedia::standin::TapeInquiry);
    std::vector<backupmedia::DeviceRecord> tapes;
    backupmedia::GetMediaDevices(nullptr, backupmedia::kDeviceTape, tapes);
    // Has to stop the test when it fails, because tapes[0] is used from here on. Exactly one drive
    // also means that the one found again later cannot be mixed up with another.
    ASSERT_EQ(tapes.size(), 1u);
    EXPECT_EQ(tapes[0].nodeName[0], u'\0') << "a tape drive has no node name";
    Tessarin::Backup a;
    ASSERT_TRUE(a.OpenDevice(tapes[0], String()));
    BackupScript wa(a);
    auto written = Written(wa);
    const Processor::XmlElement* archive = written->FindChild("archive");
    ASSERT_NE(archive, nullptr);
    const Processor::XmlElement* device = archive->FindChild("device");
    ASSERT_NE(device, nullptr);
    // The element's text is the drive's identifier, the only name this drive has. Were the empty
    // node name written instead, the reader would have nothing to search for.
    EXPECT_EQ(String(device->texts.at(0).c_str()).ToUtf8(), backupmedia::standin::kTapeNode);
    Tessarin::Backup b;
    BackupScript rb(b);
    EXPECT_EQ(rb.Parse(*written), PS::Done);
    ASSERT_NE(b.Location(), nullptr);
    ASSERT_TRUE(b.Location()->IsDevice());
    ASSERT_NE(b.Location()->GetDeviceRecord(), nullptr);
    // Compares the identifier of the drive that the second backup opened, which proves that the
    // reader found the device itself and did not just open some location of that name.
    EXPECT_STREQ(b.Location()->GetDeviceRecord()->identifier, backupmedia::standin::kTapeNode);
    // Inquiry, device list and root are shared by the whole process, so all three are put back.
    // The list is dropped once more because it still describes a drive under the temporary root.
    backupmedia::SetInquiryForTests(nullptr);
    backupmedia::ResetMediaDevicesForTests();
    Platform::SetRoot(old_root);
}

}  // namespace
}  // namespace DaProcessor

/*
 * Carries backup and restore settings between XML scripts and the operation objects that run them.
 * The Parse overrides take elements that need several attributes or children together; the rest
 * goes to PairProcessor, which hands over one key and value at a time through ProcessPair.
 * Settings land directly in the archive, backup or restore object, and Unparse later reads that
 * object and writes the elements again. Passwords are decoded on the way in and encoded on the way
 * out. The remote connector is shared by all scripts and must be set before an ftp or sftp element
 * is parsed.
 */
#include "processor/backup/archive_scripts.h"

#include <cmath>
#include <mutex>

#include "archive/selection_tree.h"
#include "backup/file_writer/cd_archive_appender.h"
#include "processor/backup/places.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/converter.h"
#include "processor/nls/text_services.h"
#include "processor/utilities_guid.h"

namespace DaProcessor {

using Processor::BaseScript;
using Processor::String;
using Processor::XmlElement;
namespace PR = Processor::PairResult;
namespace PS = Processor::ParseResult;
namespace P = DaParam;

namespace {

// The trace of a file or folder of a `files` element that is not found.
constexpr uint32_t kFileTraceModule = 4;
constexpr uint32_t kFileNotFoundEvent = 17;

// Guards g_connector. Holders keep it just long enough to swap or copy the function, not while a
// connection is being made.
std::mutex g_connector_lock;
RemoteConnector g_connector;

// Folds the letters A to Z and no others. Bytes of multi-byte UTF-8 characters are all above 0x7F,
// so they pass through unchanged. Used for comparing keywords, not for text shown to a user.
std::string Lower(const String& s) {
    std::string out = s.ToUtf8();
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Accepts 1, on and true in either case. All other text, the empty string and "yes" included,
// counts as false rather than as an error.
bool Boolean(const String& s) {
    const std::string t = Lower(s);
    return t == "1" || t == "on" || t == "true";
}

const char* TrueFalse(bool on) {
    return on ? "true" : "false";
}

// An element's text may arrive in several pieces, for instance around child elements, so they are
// put together in order. Nothing is trimmed: blanks and line breaks stay part of the result.
String Joined(const XmlElement& e) {
    std::u16string out;
    for (const std::u16string& t : e.texts) out += t;
    return String(out.c_str());
}

String Attribute(const XmlElement& e, const std::string& name, const char16_t* fallback) {
    return String(e.GetAttribute(name, fallback).c_str());
}

String Number(int64_t n) {
    return String::FromUtf8(std::to_string(n));
}

// A decimal integer, all of the text.
bool ReadInteger(const String& text, int64_t* out) {
    const std::string t = text.ToUtf8();
    if (t.empty() || t.size() > 19) return false;
    size_t i = t[0] == '-' ? 1 : 0;
    // A lone minus sign has no digits and is refused. Plus signs, blanks and trailing letters fail
    // the digit test in the loop, and out keeps its old value on each refusal.
    if (i == t.size()) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    *out = t[0] == '-' ? -v : v;
    return true;
}

}  // namespace

// Replaces the connector for the connections that follow; one already under way goes on with the
// copy it took. An empty function makes ConnectRemote report ftp and sftp elements as failed.
void SetRemoteConnector(RemoteConnector connector) {
    std::lock_guard<std::mutex> hold(g_connector_lock);
    g_connector = std::move(connector);
}

// Falls back to the text as given when there is no converter or the conversion yields nothing, so
// a credential written in plain form is still taken. EncodeCredential has no such fallback.
String DecodeCredential(const String& text) {
    if (text.isEmpty()) return text;
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    if (!c) return text;
    const std::string bytes = text.ToUtf8();
    String out;
    const uint32_t n = c->ToUnicodeString(out, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          uint32_t(bytes.size()));
    return n ? out : text;
}

// Without a converter the result is empty, not the plain text, so a credential is never written
// out unencoded by this path. Callers that write optional attributes leave them out when the
// result is empty.
String EncodeCredential(const String& text) {
    if (text.isEmpty()) return text;
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    if (!c) return String();
    // The buffer is sized for the longest possible result, since the real length is known only
    // after the conversion. It is then cut to the reported count, and the comparison keeps resize
    // from growing it if that count is larger than the buffer.
    std::string bytes(c->MaxBytesForString(text), '\0');
    const uint32_t n = c->FromUnicodeString(reinterpret_cast<uint8_t*>(bytes.data()),
                                            uint32_t(bytes.size()), text);
    bytes.resize(n < bytes.size() ? n : bytes.size());
    return String::FromUtf8(bytes);
}

// Refuses NaN, infinity, negative values and anything from 9.2e18 up. That bound lies just under
// the int64_t maximum of about 9.223e18, so the cast from double stays in range. A fraction is cut
// off, so a parsed 1.5 becomes 1, and out is left alone on failure.
bool ReadSizeText(const String& text, int64_t* out) {
    int32_t count = -1;
    const double v = Processor::ParseSize(text, 0, &count);
    // count is written only when the whole text was read.
    if (count < 0 || !std::isfinite(v) || v < 0 || v >= 9.2e18) return false;
    *out = int64_t(v);
    return true;
}

// Parses into a local Guid first and copies the sixteen bytes only on success, so a malformed text
// leaves the caller's array as it was.
bool ReadIdentifier(const String& text, uint8_t (&out)[16]) {
    Processor::Guid guid;
    if (!::ParseGuid(guid, text.ToUtf8().c_str())) return false;
    std::copy(guid.bytes, guid.bytes + 16, out);
    return true;
}

// Counterpart of ReadIdentifier: the bytes are copied in the same order, which lets an identifier
// written by UnparseArchive be read back.
std::string IdentifierText(const uint8_t (&id)[16]) {
    Processor::Guid guid;
    std::copy(id, id + 16, guid.bytes);
    return ::FormatGuid(guid);
}

// ---------------------------------------------------------------------------
// The archive element.

ArchiveScript::ArchiveScript(Tessarin::TsImageArchive& archive, ArchiveOperationImpl& operation)
    : archive_(archive), operation_(operation) {}

// Remote elements are taken whole because a connection needs host, log-on and path at once, while
// ProcessPair sees one value at a time. A place is opened here first and then still goes through
// the pairs for its user name and password.
int ArchiveScript::Parse(const XmlElement& e) {
    if (e.name == "ftp" || e.name == "sftp") return ConnectRemote(e);
    if (e.name == "place") {
        // The first place of the local computer, whatever the text says;
        // without one the location looks for its place when it is used.
        if (!operation_.Initialize()) return PS::Reported;
        // The place is looked up only after Initialize has succeeded. A null result is passed on
        // as a null place and is not an error in itself.
        Processor::AutoRef<BackupPlaceItem> first = BackupPlaceItem::GetFirstPlace(0);
        if (!archive_.OpenHiddenZone(first ? SharePlace(first) : nullptr)) return PS::Reported;
    }
    return PairProcessor::Parse(e);
}

// Connects, opens the archive in the remote folder, then stores the log-on in the location. Each
// failure returns Reported at once, so the log-on is remembered only for an archive that did open.
int ArchiveScript::ConnectRemote(const XmlElement& e) {
    RemoteConnector connector;
    {
        // The function is copied under the lock and called after its release. A long connection
        // attempt therefore does not hold up SetRemoteConnector or other scripts that connect at
        // the same time.
        std::lock_guard<std::mutex> hold(g_connector_lock);
        connector = g_connector;
    }
    if (!connector) return PS::Reported;
    LoginInfo login;
    login.scheme = e.name;
    login.host = e.GetAttributeNarrow("hostname");
    login.hostKey = e.GetAttributeNarrow("hostkey");
    // User name and password are decoded here, while host and host key are used as written.
    // UnparseArchive follows the same split, so change both together.
    login.userName = DecodeCredential(Attribute(e, "username", u"")).ToUtf8();
    login.password = DecodeCredential(Attribute(e, "password", u"")).ToUtf8();
    // This method owns the folder and destroys it on return; OpenArchiveFile receives a plain
    // pointer to it.
    std::unique_ptr<rio_dir> folder = connector(login);
    if (!folder) return PS::Reported;
    const String path = Attribute(e, "file", u"");
    if (!archive_.OpenArchiveFile(path, folder.get())) return PS::Reported;
    // Written out again as the same element, so that it reconnects.
    if (auto* file = dynamic_cast<ArchiveFile*>(archive_.Location()))
        file->SetRemoteLogin({login.scheme, login.host, login.hostKey,
                              String::FromUtf8(login.userName), String::FromUtf8(login.password),
                              path});
    return PS::Done;
}

// An empty key stands for the element's own text, other keys for attributes. Used means the pair
// was taken, Malformed that it belongs here but its value or key is not acceptable, and NotMine
// that this script does not handle it.
int ArchiveScript::ProcessPair(const XmlElement& e, const std::string& key, const String& value) {
    const std::string& n = e.name;
    if (n == "file" || n == "storserv") {
        if (key.empty()) {
            if (n == "file") return archive_.OpenArchiveFile(value) ? PR::Used : PR::Malformed;
            return archive_.OpenBackupServer(value) ? PR::Used : PR::Malformed;
        }
        if (key == "username") {
            archive_.SetUserName(DecodeCredential(value));
            return PR::Used;
        }
        if (key == "password") {
            archive_.SetUserPassword(DecodeCredential(value));
            return PR::Used;
        }
        return PR::Malformed;
    }
    if (n == "device") return archive_.OpenDeviceByName(value, String()) ? PR::Used : PR::Malformed;
    if (n == "place") {
        if (key == "username") archive_.SetUserName(DecodeCredential(value));
        if (key == "password") archive_.SetUserPassword(DecodeCredential(value));
        // The text of a place also arrives here and yields NotMine, because Parse has opened the
        // place already and does not depend on the text.
        return key == "username" || key == "password" ? PR::Used : PR::NotMine;
    }
    if (n == "password") {
        // Empty element text is accepted without a call to SetArchivePassword, so it cannot wipe a
        // password that was set before.
        if (key.empty() && value.isEmpty()) return PR::Used;
        archive_.SetArchivePassword(DecodeCredential(value));
        return PR::Used;
    }
    if (n == "pit") {
        // Empty text leaves the pit selection as it is. Without this check it would go on to
        // ReadIdentifier as if it were an identifier.
        if (key.empty() && value.isEmpty()) return PR::Used;
        uint8_t id[16];
        if (!ReadIdentifier(value, id)) return PR::Malformed;
        archive_.SelectPit(id);
        return PR::Used;
    }
    return PR::NotMine;
}

// Attributes are tested after encoding, so one is left out both when the credential is empty and
// when it could not be encoded.
void ArchiveScript::UnparseCredentials(BaseScript& w, XmlElement* element) {
    String user, password;
    archive_.GetUserName(user);
    archive_.GetUserPassword(password);
    const String u = EncodeCredential(user), p = EncodeCredential(password);
    if (!u.isEmpty()) w.SetValue(element, "username", u);
    if (!p.isEmpty()) w.SetValue(element, "password", p);
}

// The result says whether a location was written. The password and pit elements come first and
// stay in the output even when the result is false.
bool ArchiveScript::UnparseArchive(BaseScript& w) {
    String password;
    if (archive_.GetPassword(password)) {
        XmlElement* e = w.OpenElement("password");
        w.SetValue(e, "", EncodeCredential(password));
        w.CloseElement(e, false);
    }
    const uint8_t(&pit)[16] = archive_.PitId();
    bool chosen = false;
    // Any non-zero byte marks a chosen pit. An identifier of sixteen zero bytes counts as no
    // choice, and then no pit element is written.
    for (uint8_t b : pit) chosen |= b != 0;
    if (chosen) {
        XmlElement* e = w.OpenElement("pit");
        w.SetValue(e, "", String::FromUtf8(IdentifierText(pit)));
        w.CloseElement(e, false);
    }
    ImageStream* location = archive_.Location();
    if (!location) return false;
    String name;
    const bool named = location->GetDisplayName(name) && !name.isEmpty();
    // Tested before the name is required, since a hidden zone is written without one. The text 0
    // is only a filler: Parse opens the first place whatever the text says.
    if (location->IsHiddenZone()) {
        XmlElement* e = w.OpenElement("place");
        w.SetValue(e, "", String(u"0"));
        w.CloseElement(e, false);
        return true;
    }
    // The remembered log-on takes precedence over the display name, and its scheme becomes the
    // element name that ArchiveScript::Parse sends to ConnectRemote.
    if (const RemoteLogin* remote = location->GetRemoteLogin();
        remote && (remote->scheme == "ftp" || remote->scheme == "sftp")) {
        // The path the server's folder resolves, not a local display name.
        XmlElement* e = w.OpenElement(remote->scheme);
        w.SetValue(e, "hostname", String::FromUtf8(remote->host));
        w.SetValue(e, "hostkey", String::FromUtf8(remote->hostKey));
        w.SetValue(e, "username", EncodeCredential(remote->user));
        w.SetValue(e, "password", EncodeCredential(remote->password));
        w.SetValue(e, "file", remote->path);
        w.CloseElement(e, false);
        return true;
    }
    if (!named) return false;
    const char* tag = location->IsDevice()         ? "device"
                      : location->IsBackupServer() ? "storserv"
                                                   : "file";
    XmlElement* e = w.OpenElement(tag);
    w.SetValue(e, "", name);
    // ProcessPair takes each value of a device element as the device name, so a user name or
    // password written there would be read back as a device to open.
    if (!location->IsDevice()) UnparseCredentials(w, e);
    w.CloseElement(e, false);
    return true;
}

// ---------------------------------------------------------------------------
// The operation scripts.

ArchiveOperaionScript::ArchiveOperaionScript(Tessarin::TsImageArchive& archive,
                                             ArchiveOperationImpl& operation)
    : operation_(operation), archive_script_(archive, operation) {}

// Only the archive element goes to the nested archive script. Everything else takes the pair
// route, where the derived script's ProcessPair decides.
int ArchiveOperaionScript::Parse(const XmlElement& e) {
    if (e.name == "archive") return archive_script_.Parse(e);
    return PairProcessor::Parse(e);
}

bool ArchiveOperaionScript::Unparse(BaseScript& w) {
    XmlElement* e = w.OpenElement("archive");
    if (!e) return false;
    // The result is kept until the element is closed, so the element is completed even when no
    // location could be written.
    const bool written = archive_script_.UnparseArchive(w);
    w.CloseElement(e, false);
    return written;
}

// The same Backup is passed as archive and as operation, so what the archive element sets and what
// the options set end up in one object.
BackupScript::BackupScript(Tessarin::Backup& backup)
    : ArchiveOperaionScript(backup, backup), backup_(backup) {}

// Elements with children or with attributes that belong together are handled here and end with
// Done. Names not matched go on to the base class.
int BackupScript::Parse(const XmlElement& e) {
    if (e.name == "files") {
        ParseFiles(e);
        return PS::Done;
    }
    if (e.name == "filtering") {
        // A missing attribute reads as false and clears its flag, and the mask list is replaced as
        // a whole. A filtering element thus states the complete filter and adds nothing to an
        // earlier one.
        backup_.SetExclusionFlag(Tessarin::kExcludeHidden,
                                 Boolean(Attribute(e, "exclude_hidden", u"false")));
        backup_.SetExclusionFlag(Tessarin::kExcludeSystem,
                                 Boolean(Attribute(e, "exclude_system", u"false")));
        backup_.SetExclusionFlag(Tessarin::kExcludeByMask,
                                 Boolean(Attribute(e, "exclude_by_mask", u"false")));
        std::vector<String> masks;
        for (const auto& c : e.children)
            if (c && c->name == "mask" && !Joined(*c).isEmpty()) masks.push_back(Joined(*c));
        backup_.SetExclusionMasks(std::move(masks));
        return PS::Done;
    }
    if (e.name == "speed_limit") {
        for (const auto& c : e.children) {
            if (!c || (c->name != "net" && c->name != "disk")) continue;
            // Mode 0 is percent and mode 1 any other word, compared with case. UnparseOptions
            // writes the two back as percent and number.
            const int mode = Attribute(*c, "mode", u"percent").ToUtf8() == "percent" ? 0 : 1;
            int64_t value = 0;
            // Text that is no integer, a negative number or one above INT32_MAX becomes 0 instead
            // of failing the script. For example -5, abc and 3000000000 all give 0, which also
            // keeps the cast to int in range.
            if (!ReadInteger(Attribute(*c, "value", u"0"), &value) || value < 0 ||
                value > INT32_MAX)
                value = 0;
            if (c->name == "net") {
                backup_.SetNetworkSpeedMode(mode);
                backup_.SetNetworkSpeedLimit(int(value));
            } else {
                backup_.SetLocalSpeedMode(mode);
                backup_.SetLocalSpeedLimit(int(value));
            }
        }
        return PS::Done;
    }
    return ArchiveOperaionScript::Parse(e);
}

// Collects both lists before setting the selection once, so it replaces an earlier one even when
// both lists are empty. An entry that is not found is traced and left out, and the remaining
// entries are still read.
void BackupScript::ParseFiles(const XmlElement& e) {
    std::unique_ptr<Tessarin::FileList> include = backup_.CreateFileList();
    std::unique_ptr<Tessarin::FileList> exclude = backup_.CreateFileList();
    // Stands in for a list that could not be created. Its entries are still looked up and traced,
    // then dropped with it.
    Tessarin::FileList none;
    for (const auto& c : e.children) {
        if (!c) continue;
        if (c->name == "include") ParseFileEntry(*c, include ? *include : none);
        if (c->name == "exclude") ParseFileEntry(*c, exclude ? *exclude : none);
    }
    backup_.SetFileSelection(
        Tessarin::FileSelection::FromLists(include ? std::move(*include) : Tessarin::FileList(),
                                           exclude ? std::move(*exclude) : Tessarin::FileList()));
}

// Adds the path only after it was found on this computer or its share. The return value tells
// whether it was added; the trace is written here, so a caller need not report again.
bool BackupScript::ParseFileEntry(const XmlElement& e, Tessarin::FileList& list) {
    // Far longer than any path a file system takes: never looked up.
    constexpr int32_t kLongestPath = 32768;
    const String path = Joined(e);
    if (path.isEmpty()) return false;
    Tessarin::FileLogin login;
    // The user name is taken as written and only the password is decoded, matching
    // UnparseFileList. A password without a user name is ignored.
    login.user = Attribute(e, "username", u"");
    if (!login.user.isEmpty()) login.password = DecodeCredential(Attribute(e, "password", u""));
    bool found = false;
    if (path.length() <= kLongestPath) {
        if (rio_dir* root = backupmedia::GetMountRootDirectory()) {
            // The share of the path learns the log-on before it is opened.
            ShareCredentialsMessage m;
            // The message only borrows these buffers, so login and path must stay unchanged until
            // Control returns. That is why login is moved into the list further down and not
            // earlier.
            m.user = login.user.isEmpty() ? nullptr : login.user.Buffer();
            m.password = login.password.isEmpty() ? nullptr : login.password.Buffer();
            m.path = path.Buffer();
            root->Control(&m);
            // Clears whatever the credentials message left on the root, so that a refused log-on
            // does not count against the lookup. Whether the path can be resolved decides the
            // outcome.
            root->ResetError();
            std::unique_ptr<i_dir> directory;
            std::unique_ptr<file_identifier> identifier;
            found = ::Archive::ResolvePath(root, path.ToU16(), directory, identifier);
            // A folder handle can be had for a name that is not there: the
            // folder must answer for its own entry.
            if (found && !identifier) {
                std::unique_ptr<i_dir::iterator> own(directory->GetOwnEntry());
                directory->ResetError();
                found = own && !own->Failed();
            }
            // The root is not owned here and is used again for the next entry, so an error from
            // this lookup must not stay on it.
            root->ResetError();
        }
    }
    if (!found) {
        Processor::Variant args[] = {Processor::Variant::FromString(path)};
        Tessarin::OperationTrace(Tessarin::kEventError, kFileTraceModule, kFileNotFoundEvent,
                                 u"File or folder '{0}' not found.", args, 1);
        return false;
    }
    list.push_back({path, std::move(login)});
    return true;
}

// Paths and log-ons are matched by index. An empty path is skipped inside the loop and not removed
// beforehand, because removal would shift later paths onto the wrong log-on.
void BackupScript::UnparseFileList(BaseScript& w, const std::vector<String>& paths,
                                   const std::vector<Tessarin::FileLogin>& logins,
                                   const char* name) {
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].isEmpty()) continue;
        XmlElement* e = w.OpenElement(name);
        w.SetValue(e, "", paths[i]);
        const Tessarin::FileLogin login = Tessarin::FileSelection::LoginOf(logins, i);
        if (!login.user.isEmpty()) {
            w.SetValue(e, "username", login.user);
            if (!login.password.isEmpty())
                w.SetValue(e, "password", EncodeCredential(login.password));
        }
        w.CloseElement(e, false);
    }
}

// Turns one source attribute into a disk, partition or place of the backup. Foreign keys are
// turned away first, so they do not cause the operation to be initialized.
int BackupScript::SourcePair(const std::string& key, const String& value) {
    if (key != "letter" && key != "disk" && key != "strid" && key != "place") return PR::NotMine;
    // The parameter is read only if Initialize succeeded, because of the short circuit. Letters,
    // identifiers, disk numbers and the unnamed place need this; a place given by name does not.
    const bool computer = operation_.Initialize() && da_get_param(P::kComputer) != 0;
    if (key == "letter") {
        if (!computer || value.isEmpty()) return PR::Malformed;
        // Only the first character counts, so D and D: name the same source. The empty text was
        // refused above, before this access.
        return backup_.AddSourceByLetter(value.Buffer()[0]) ? PR::Used : PR::Malformed;
    }
    if (key == "strid") {
        if (!computer) return PR::Malformed;
        return backup_.AddSourceId(value) ? PR::Used : PR::Malformed;
    }
    if (key == "disk") {
        int64_t number = 0;
        bool added = false;
        // Disk numbers start at 1, and the upper bound keeps the cast to uint32_t free of loss. A
        // refused number falls through to the same trace as a disk that does not exist.
        if (computer && ReadInteger(value, &number) && number > 0 && number <= INT32_MAX) {
            SelectionSaver saved;
            // Setting the number makes that disk current in the disk layer. If no error follows,
            // kCurDisk gives the identifier that the backup stores, so the script's number is not
            // kept.
            da_set_param(P::kDiskNum, uint32_t(number));
            if (da_get_param(P::kError) == 0)
                added = backup_.AddSourceDisk(uint32_t(da_get_param(P::kCurDisk)));
            da_get_param(P::kError);
        }
        if (added) return PR::Used;
        Processor::Variant args[] = {Processor::Variant::FromString(value)};
        Tessarin::OperationTrace(Tessarin::kEventError, kArchiveTraceModule,
                                 Tessarin::OperationEvent::NoDisk,
                                 u"Can not find a disk by the number {0}.", args, 1);
        return PR::Malformed;
    }
    // A place as a source: the one the value names (a folder place), or
    // without a name the first place of the local computer. Only a place
    // that holds files is taken.
    if (!value.isEmpty()) {
        Processor::AutoRef<DaProcessor::BackupPlaceItem> place =
            DaProcessor::BackupPlaceItem::FindNamedPlace(value);
        // A place that was not found and one that AddSourcePlace refuses end in the same trace,
        // whose text names both causes.
        if (place && backup_.AddSourcePlace(*place)) return PR::Used;
        Processor::Variant args[] = {Processor::Variant::FromString(value)};
        Tessarin::OperationTrace(Tessarin::kEventError, kArchiveTraceModule,
                                 Tessarin::OperationEvent::NoPlace,
                                 u"The place '{0}' was not found or holds no files.", args, 1);
        return PR::Malformed;
    }
    if (!computer) return PR::Malformed;
    Processor::AutoRef<DaProcessor::BackupPlaceItem> first =
        DaProcessor::BackupPlaceItem::GetFirstPlace(0);
    if (first && backup_.AddSourcePlace(*first)) return PR::Used;
    Tessarin::OperationTrace(Tessarin::kEventError, kArchiveTraceModule,
                             Tessarin::OperationEvent::NoPlace, u"Qorvane Lockzone was not found.");
    return PR::Malformed;
}

// Each key is tested on its own and the table at the end decides between Used and NotMine. Keys
// with an unusable value leave early with Malformed.
int BackupScript::OptionsPair(const std::string& key, const String& value) {
    if (key == "incremental" || key == "differential") {
        // A false value leaves the mode alone. With incremental="false" and differential="true"
        // the mode is 2 in either order; if both are true, the one handled last wins.
        if (!Boolean(value)) return PR::NotMine;
        backup_.SetAppendMode(key == "incremental" ? 1 : 2);
        return PR::Used;
    }
    if (key == "fast_incremental") backup_.SetFastIncremental(Boolean(value));
    if (key == "backup_qorvane_svc") backup_.SetBackUpHiddenPartition(Boolean(value));
    if (key == "incremental_allow") backup_.SetIncrementalAllowed(Boolean(value));
    if (key == "overwrite_tape_allow") backup_.SetOverwriteTapeAllowed(Boolean(value));
    if (key == "silent_media_allow") backup_.SetSilentMediaAllowed(Boolean(value));
    if (key == "dont_close") backup_.SetKeepOpen(Boolean(value));
    if (key == "description") backup_.SetDescription(value);
    if (key == "password") backup_.SetArchivePassword(DecodeCredential(value));
    if (key == "compression") {
        const std::string t = Lower(value);
        // Unknown words fall back to 1, the normal level. The numbers are the positions in kLevels
        // in UnparseOptions, so a new level has to be added in both places.
        backup_.SetCompression(t == "none" ? 0 : t == "high" ? 2 : t == "maximum" ? 3 : 1);
    }
    if (key == "rotation") {
        int64_t count = 0;
        // Two checks apply: the text must be an integer, and SetRotation may still turn the count
        // down. Either one makes the pair malformed.
        if (!ReadInteger(value, &count) || !backup_.SetRotation(count)) return PR::Malformed;
    }
    if (key == "split") {
        // "650 MBB" or "0" would give volumes of 1024 bytes: refused.
        int64_t size = 0;
        if (!ReadSizeText(value, &size) || size <= 0) return PR::Malformed;
        backup_.SetSplitSize(size);
    }
    // Must list each key handled above except incremental and differential, which return earlier.
    // A key left out here would take effect and still be answered with NotMine.
    static const char* const kKnown[] = {"fast_incremental",
                                         "backup_qorvane_svc",
                                         "incremental_allow",
                                         "compression",
                                         "split",
                                         "password",
                                         "description",
                                         "overwrite_tape_allow",
                                         "silent_media_allow",
                                         "dont_close",
                                         "rotation"};
    for (const char* k : kKnown)
        if (key == k) return PR::Used;
    return PR::NotMine;
}

// Sorts pairs by element name. The target element is another way to name the archive and its
// log-on; Unparse does not write it but uses the archive element for the same settings.
int BackupScript::ProcessPair(const XmlElement& e, const std::string& key, const String& value) {
    const std::string& n = e.name;
    if (n == "source") return SourcePair(key, value);
    if (n == "target") {
        if (key == "file") return backup_.OpenArchiveFile(value) ? PR::Used : PR::Malformed;
        if (key == "cdrw")
            return backup_.OpenDeviceByName(value, String()) ? PR::Used : PR::Malformed;
        if (key == "place") {
            backup_.OpenHiddenZone();
            return PR::Used;
        }
        if (key == "username") backup_.SetUserName(DecodeCredential(value));
        if (key == "password") backup_.SetUserPassword(DecodeCredential(value));
        return key == "username" || key == "password" ? PR::Used : PR::NotMine;
    }
    if (n == "options") return OptionsPair(key, value);
    if (n == "file_backuping") {
        // The script says what to skip and the backup stores what to keep, hence the negation.
        // UnparseOptions negates once more when writing.
        if (key == "skip_security") backup_.SetKeepSecurity(!Boolean(value));
        if (key == "ignore_encryption") backup_.SetIgnoreEncryption(Boolean(value));
        return key == "skip_security" || key == "ignore_encryption" ? PR::Used : PR::NotMine;
    }
    if (n == "batch") {
        if (key == "before_snapshot") backup_.SetCommandBeforeSnapshot(value);
        if (key == "after_snapshot") backup_.SetCommandAfterSnapshot(value);
        return key == "before_snapshot" || key == "after_snapshot" ? PR::Used : PR::NotMine;
    }
    if (n == "quiet" && key == "message" && value.ToUtf8() == "all") backup_.SetQuietMode(1);
    return PR::NotMine;
}

// Writes the options element with filtering, file_backuping and speed_limit opened before it is
// closed, so each close must match the latest open. Several attributes appear only when they
// differ from the usual state, such as incremental_allow, which is written only as false.
bool BackupScript::UnparseOptions(BaseScript& w) {
    static const char* const kLevels[] = {"none", "normal", "high", "maximum"};
    XmlElement* o = w.OpenElement("options");
    if (!o) return false;
    const uint32_t level = backup_.Compression();
    // A level outside the table is written as normal, which also keeps the index within its four
    // entries.
    w.SetValue(o, "compression", String::FromUtf8(level < 4 ? kLevels[level] : "normal"));
    if (!backup_.Description().isEmpty()) w.SetValue(o, "description", backup_.Description());
    // INT64_MAX stands for an archive that is not split, and then the attribute is left out.
    if (backup_.SplitSize() != INT64_MAX) w.SetValue(o, "split", Number(backup_.SplitSize()));
    if (!backup_.IncrementalAllowed()) w.SetValue(o, "incremental_allow", String(u"false"));
    w.SetValue(o, "backup_qorvane_svc",
               String::FromUtf8(TrueFalse(backup_.BackUpHiddenPartition())));
    const uint32_t mode = backup_.AppendMode();
    if (mode == 1) w.SetValue(o, "incremental", String(u"true"));
    if (mode == 2) w.SetValue(o, "differential", String(u"true"));
    if (backup_.Rotation()) w.SetValue(o, "rotation", Number(backup_.Rotation()));
    // The setting is written only beside an incremental or differential mode. In other modes its
    // value does not reach the script.
    if (mode == 1 || mode == 2)
        w.SetValue(o, "fast_incremental", String::FromUtf8(TrueFalse(backup_.FastIncremental())));
    if (backup_.OverwriteTapeAllowed()) w.SetValue(o, "overwrite_tape_allow", String(u"true"));
    if (backup_.IsSilentMedia()) w.SetValue(o, "silent_media_allow", String(u"true"));
    if (backup_.KeepOpen()) w.SetValue(o, "dont_close", String(u"true"));
    XmlElement* f = w.OpenElement("filtering");
    w.SetValue(f, "exclude_hidden",
               String::FromUtf8(TrueFalse(backup_.HasExclusionFlag(Tessarin::kExcludeHidden))));
    w.SetValue(f, "exclude_system",
               String::FromUtf8(TrueFalse(backup_.HasExclusionFlag(Tessarin::kExcludeSystem))));
    w.SetValue(f, "exclude_by_mask",
               String::FromUtf8(TrueFalse(backup_.HasExclusionFlag(Tessarin::kExcludeByMask))));
    for (const String& m : backup_.ExclusionMasks()) {
        XmlElement* e = w.OpenElement("mask");
        w.SetValue(e, "", m);
        w.CloseElement(e, false);
    }
    w.CloseElement(f, false);
    XmlElement* b = w.OpenElement("file_backuping");
    w.SetValue(b, "skip_security", String::FromUtf8(TrueFalse(!backup_.KeepSecurity())));
    w.SetValue(b, "ignore_encryption", String::FromUtf8(TrueFalse(backup_.IgnoreEncryption())));
    w.CloseElement(b, false);
    XmlElement* s = w.OpenElement("speed_limit");
    XmlElement* net = w.OpenElement("net");
    w.SetValue(net, "mode", String(backup_.GetNetworkSpeedMode() == 0 ? u"percent" : u"number"));
    w.SetValue(net, "value", Number(backup_.GetNetworkSpeedLimit()));
    w.CloseElement(net, false);
    XmlElement* disk = w.OpenElement("disk");
    w.SetValue(disk, "mode", String(backup_.GetLocalSpeedMode() == 0 ? u"percent" : u"number"));
    w.SetValue(disk, "value", Number(backup_.GetLocalSpeedLimit()));
    w.CloseElement(disk, false);
    w.CloseElement(s, false);
    w.CloseElement(o, false);
    return true;
}

// Only mode 1 has a form in the script. Other modes write nothing and still count as success.
bool BackupScript::UnparseQuiet(BaseScript& w) {
    if (backup_.GetQuietMode() != 1) return true;
    XmlElement* q = w.OpenElement("quiet");
    w.SetValue(q, "message", String(u"all"));
    w.CloseElement(q, false);
    return true;
}

// Writes the file selection first, then the sources. Without the disk layer the sources cannot be
// named, so that case succeeds only if there is a file selection and the source list is empty.
bool BackupScript::UnparseSources(BaseScript& w) {
    const std::shared_ptr<Tessarin::FileSelection> files = backup_.GetFileSelection();
    if (files) {
        XmlElement* f = w.OpenElement("files");
        UnparseFileList(w, files->include, files->includeLogins, "include");
        UnparseFileList(w, files->exclude, files->excludeLogins, "exclude");
        w.CloseElement(f, false);
    }
    // A file selection needs no layer; disks and partitions are named by it.
    if (!da_is_initialized()) return files && backup_.Sources().empty();
    // The loop below makes one disk or partition after another current in the disk layer, so the
    // saver has to exist before the first da_set_param.
    SelectionSaver saved;
    for (const Tessarin::BackupSource& s : backup_.Sources()) {
        XmlElement* e = w.OpenElement("source");
        if (s.kind == Tessarin::BackupSource::kDisk) {
            // A disk by its number: the identifier text names partitions.
            da_set_param(P::kCurDisk, s.id);
            w.SetValue(e, "disk", Number(int64_t(da_get_param(P::kDiskNum))));
        } else {
            // Selecting by identifier makes the layer's text for that partition readable. The text
            // is copied into a String before da_free_text releases it, and a zero result must not
            // be freed.
            da_set_param(P::kId, s.id);
            const da_value t = da_get_param(P::kStrid);
            if (t) {
                w.SetValue(e, "strid", String(da_text(t).c_str()));
                da_free_text(t);
            }
        }
        w.CloseElement(e, false);
    }
    // Pending sources are held as identifier text already, so they are written as they are,
    // without asking the disk layer.
    for (const String& p : backup_.PendingSources()) {
        XmlElement* e = w.OpenElement("source");
        w.SetValue(e, "strid", p);
        w.CloseElement(e, false);
    }
    da_get_param(P::kError);
    return true;
}

// A missing archive location does not stop the writing; options, quiet mode and sources still
// follow. A non-zero operation flag then lets an incomplete backup count as written, while with
// flag 0 both the archive and the sources must have succeeded.
bool BackupScript::Unparse(BaseScript& w) {
    const bool archive = ArchiveOperaionScript::Unparse(w);
    if (!UnparseOptions(w) || !UnparseQuiet(w)) return false;
    if (UnparseSources(w)) return archive || operation_.GetFlag() != 0;
    return operation_.GetFlag() != 0;
}

// The restore serves as archive, as operation and, through its DaNativeBatch part, as the batch
// that the nested script fills. All three write to the same object.
RestoreScript::RestoreScript(Tessarin::Restore& restore)
    : ArchiveOperaionScript(restore, restore),
      restore_(restore),
      batch_script_(Processor::AutoRef<DaNativeBatch>(static_cast<DaNativeBatch*>(&restore))) {}

// Unlike in BackupScript, da_batch and files do not end here: after their own handling they still
// pass to the base class, whose result is returned. Only a batch that reports a failure stops
// early.
int RestoreScript::Parse(const XmlElement& e) {
    if (e.name == "da_batch") {
        if (batch_script_.Parse(e) == PS::Reported) return PS::Reported;
    } else if (e.name == "files") {
        std::vector<String> include, exclude, masks;
        for (const auto& c : e.children) {
            if (!c) continue;
            const String text = Joined(*c);
            if (c->name == "include") include.push_back(text);
            if (c->name == "exclude") exclude.push_back(text);
            if (c->name == "mask") masks.push_back(text);
            if (c->name == "mask-mode") {
                if (text.ToUtf8() == "ignore") restore_.SetMaskMode(Tessarin::kMaskModeIgnore);
                if (text.ToUtf8() == "exclude") restore_.SetMaskMode(Tessarin::kMaskModeExclude);
            }
        }
        // The three lists are replaced as a whole. A files element without include children
        // therefore empties the includes set before, whereas the mask mode changes only if a known
        // word was given.
        restore_.SetIncludes(std::move(include));
        restore_.SetExcludes(std::move(exclude));
        restore_.SetMasks(std::move(masks));
    }
    return ArchiveOperaionScript::Parse(e);
}

// The destination takes its path from the element text and its log-on from attributes. The pairs
// are independent of each other, and keys that fit no element here are answered with NotMine.
int RestoreScript::ProcessPair(const XmlElement& e, const std::string& key, const String& value) {
    const std::string& n = e.name;
    if (n == "destination") {
        if (key.empty()) restore_.SetDestination(value);
        if (key == "username") restore_.SetDestinationUser(DecodeCredential(value));
        if (key == "password") restore_.SetDestinationPassword(DecodeCredential(value));
        return key.empty() || key == "username" || key == "password" ? PR::Used : PR::NotMine;
    }
    if (n == "file_restoring") {
        if (key == "skip_security") restore_.SetKeepSecurity(!Boolean(value));
        if (key == "renew_time") restore_.SetRenewTime(Boolean(value));
        if (key == "overwrite_new") {
            // Compared with case. An unknown word leaves the mode unchanged, yet the pair still
            // counts as used.
            const std::string t = value.ToUtf8();
            if (t == "never") restore_.SetOverwriteMode(0);
            if (t == "older") restore_.SetOverwriteMode(1);
            if (t == "always") restore_.SetOverwriteMode(2);
        }
        return key == "skip_security" || key == "renew_time" || key == "overwrite_new"
                   ? PR::Used
                   : PR::NotMine;
    }
    if (n == "options" && key == "dont_close") {
        restore_.SetKeepOpen(Boolean(value));
        return PR::Used;
    }
    return PR::NotMine;
}

// The words stand at the positions that ProcessPair assigns: never 0, older 1, always 2. A mode of
// 3 or more has no word, so the attribute is left out instead of reading past the table.
bool RestoreScript::UnparseRestoreOptions(BaseScript& w) {
    static const char* const kModes[] = {"never", "older", "always"};
    if (restore_.IsFileRestore() || operation_.GetFlag()) {
        XmlElement* f = w.OpenElement("file_restoring");
        w.SetValue(f, "skip_security", String::FromUtf8(TrueFalse(!restore_.KeepSecurity())));
        w.SetValue(f, "renew_time", String::FromUtf8(TrueFalse(restore_.RenewTime())));
        if (restore_.OverwriteMode() < 3)
            w.SetValue(f, "overwrite_new", String::FromUtf8(kModes[restore_.OverwriteMode()]));
        w.CloseElement(f, false);
    }
    if (restore_.KeepOpen()) {
        XmlElement* o = w.OpenElement("options");
        w.SetValue(o, "dont_close", String(u"true"));
        w.CloseElement(o, false);
    }
    return true;
}

// Here a missing archive location ends the writing, unlike in BackupScript::Unparse. After it
// comes either the files element or the batch, not both.
bool RestoreScript::Unparse(BaseScript& w) {
    if (!ArchiveOperaionScript::Unparse(w)) return false;
    // A non-zero operation flag selects the files form even if the restore is not a file restore.
    // UnparseRestoreOptions uses the same condition, so the two must stay in step.
    const bool files = restore_.IsFileRestore() || operation_.GetFlag();
    if (!files && !w.WriteChild("da_batch", batch_script_)) return false;
    if (files) {
        XmlElement* f = w.OpenElement("files");
        auto list = [&](const char* name, const std::vector<String>& items) {
            for (const String& s : items) {
                XmlElement* e = w.OpenElement(name);
                w.SetValue(e, "", s);
                w.CloseElement(e, false);
            }
        };
        list("include", restore_.Includes());
        list("exclude", restore_.Excludes());
        XmlElement* m = w.OpenElement("mask-mode");
        w.SetValue(
            m, "",
            String(restore_.MaskMode() == Tessarin::kMaskModeIgnore ? u"ignore" : u"exclude"));
        w.CloseElement(m, false);
        list("mask", restore_.Masks());
        w.CloseElement(f, false);
    }
    // Without a destination path its user name and password are not written either, since they are
    // attributes of that element.
    if (!restore_.Destination().isEmpty()) {
        XmlElement* d = w.OpenElement("destination");
        w.SetValue(d, "", restore_.Destination());
        const String u = EncodeCredential(restore_.DestinationUser());
        const String p = EncodeCredential(restore_.DestinationPassword());
        if (!u.isEmpty()) w.SetValue(d, "username", u);
        if (!p.isEmpty()) w.SetValue(d, "password", p);
        w.CloseElement(d, false);
    }
    return UnparseRestoreOptions(w);
}

}  // namespace DaProcessor
